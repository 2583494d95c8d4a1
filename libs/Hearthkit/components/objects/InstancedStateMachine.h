// Instanced state machines: machine types whose every owner has a state
// stack of its own.
//
// Minimal: the type record and the dictionary of types; declaring states,
// creating and ticking machines come later behind these names.
#pragma once

#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InstancedState {
	char name[64]; AST(KEY)
	int hHandle;
} InstancedState;
AUTO_STRUCT;

typedef struct StateMachineType {
	char stateMachineName[64]; AST(KEY)
	int hHandle; // position in the list of types plus one
	InstancedState **states;
} StateMachineType;
AUTO_STRUCT;

// Every type (the dictionary "InstancedStateMachines").
extern StateMachineType **gInstancedStateMachineTypes;

// Start-up (step 5): the resource dictionary "InstancedStateMachines" of
// category "System".
void ismStartupRegister(void);

#ifdef __cplusplus
}
#endif
