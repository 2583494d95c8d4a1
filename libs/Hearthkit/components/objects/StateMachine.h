// Data-defined state machines (FSM files): the dictionaries of machines and
// of their states.
//
// Minimal: the records' names and the start-up registration; loading
// groups, generating and running machines come later behind these names.
#pragma once

#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FSMState {
	const char *name; AST(NAME(Name, "Name:") KEY POOL_STRING) // the full name, machine and state
} FSMState;
AUTO_STRUCT;

typedef struct FSM {
	const char *name; AST(NAME(Name, "Name:") KEY POOL_STRING)
	const char *fileName; AST(CURRENTFILE)
	const char *group; AST(NAME(Group) POOL_STRING)
	const char *scope; AST(NAME(Scope) POOL_STRING)
	FSMState **states; AST(NAME(State, "State:"))
} FSM;
AUTO_STRUCT;

// Start-up (step 5): the dictionaries "FSM" and "FSMStateDict"; a client
// asks the server for missing machines, a server provides them.
void fsmStartupRegister(void);
// Start-up (step 5): pools the name "CurStateTracker".
void fsmStartupCacheNames(void);
// The pooled "CurStateTracker" (null before start-up).
const char *fsmCurStateTrackerName(void);

#ifdef __cplusplus
}
#endif
