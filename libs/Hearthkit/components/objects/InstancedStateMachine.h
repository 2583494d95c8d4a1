// Instanced state machines: a machine type declares named states with the
// global state machine's callbacks (enter, begin frame, end frame, leave;
// each from the library and from the application), and each owner (any
// object, by its address) gets a machine of the type: a stack of states of
// its own that the owner's code ticks. A transition requested now is carried
// out at the start of the machine's next tick.
//
// Types and states are named by handle (position plus one) or by name in
// the same argument (ISM_HANDLE(h) passes a handle); names are compared with
// regard to case.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *ISMHandleOrName;
#define ISM_HANDLE(h) ((ISMHandleOrName)(intptr_t)(h))

// Every state callback gets the type's handle, the owner and the tick's
// argument.
typedef void (*ISMStateCB)(int typeHandle, void *owner, void *argument);
typedef void (*ISMStateChangeCB)(void *owner, const char *fullStateString);
// Appends a description of the owner to *estr.
typedef void (*ISMDebugTextCB)(void *owner, char **estr);

typedef struct InstancedState {
	char stateName[64]; AST(KEY)
	int hHandle; AST(NO_AST)
	ISMStateCB pEnterStateCB_FromLib; AST(NO_AST)
	ISMStateCB pEnterStateCB_FromApp; AST(NO_AST)
	ISMStateCB pBeginFrameCB_FromLib; AST(NO_AST)
	ISMStateCB pBeginFrameCB_FromApp; AST(NO_AST)
	ISMStateCB pEndFrameCB_FromLib; AST(NO_AST)
	ISMStateCB pEndFrameCB_FromApp; AST(NO_AST)
	ISMStateCB pLeaveStateCB_FromLib; AST(NO_AST)
	ISMStateCB pLeaveStateCB_FromApp; AST(NO_AST)
	int MachinesInState; // machines that have this state in their current list
} InstancedState;
AUTO_STRUCT;

typedef struct StateMachineType {
	char stateMachineName[64]; AST(KEY)
	int hHandle; AST(NO_AST)
	InstancedState **AllStateList; // state handle = position plus one
	StashTable ownerTable; AST(NO_AST)
	ISMStateChangeCB stateChangeCB; AST(NO_AST)
} StateMachineType;
AUTO_STRUCT;

// Every type (the dictionary "InstancedStateMachines").
extern StateMachineType **gInstancedStateMachineTypes;

// Creates the type and the state when missing and stores each non-null
// callback in its App (fromApp) or Lib slot ("State %s in machine %s already
// has pEnterStateCB_FromApp" and so on for a slot already set). Returns the
// state's handle.
int ISM_SetStateCallbacks(ISMHandleOrName type, ISMHandleOrName state, ISMStateCB enter, ISMStateCB beginFrame,
	ISMStateCB endFrame, ISMStateCB leave, int fromApp);
// Called with the owner and its full state string after each change.
void ISM_SetStateChangeCallback(const char *typeName, ISMStateChangeCB callback);
int ISM_GetTypeHandle(const char *typeName); // 0 when unknown
int ISM_GetStateHandle(ISMHandleOrName type, const char *stateName);

// False when the type or the state is unknown or the owner has a machine of
// the type already. The first tick enters the state.
int ISM_CreateMachine(ISMHandleOrName type, void *owner, ISMHandleOrName firstState);
// No leave callback runs. False when the owner had no machine.
int ISM_DestroyMachine(ISMHandleOrName type, void *owner);
void ISM_Tick(ISMHandleOrName type, void *owner, void *argument);
void ISM_TickAll(ISMHandleOrName type, void *argument);

// Requests; false when the owner has no machine. The calling state is the
// one whose callback runs (none outside ticks).
int ISM_SwitchToState(ISMHandleOrName type, void *owner, const char *path);
int ISM_SwitchToSibling(ISMHandleOrName type, void *owner, ISMHandleOrName state);
int ISM_CancelRequestedTransitions(ISMHandleOrName type, void *owner);

int ISM_IsStateActive(ISMHandleOrName type, void *owner, ISMHandleOrName state);
int ISM_IsStateActiveOrPending(ISMHandleOrName type, void *owner, ISMHandleOrName state);
int ISM_TransitionPending(ISMHandleOrName type, void *owner);
// "/A/B" for A then B into *estr; false when the owner has no machine.
int ISM_FillCurrentStateString(ISMHandleOrName type, void *owner, char **estr);
int ISM_FillNextStateString(ISMHandleOrName type, void *owner, char **estr);
// Seconds since 2000 of the last change (0 when none); the current state
// string into *estr when given.
uint32_t ISM_GetStateChangeTime(ISMHandleOrName type, void *owner, char **estr);
// Prints and logs every change of the owner's machine with the description.
void ISM_SetDebugTextCallback(ISMHandleOrName type, void *owner, ISMDebugTextCB callback);

// Start-up (step 5): the resource dictionary "InstancedStateMachines" of
// category "System".
void ismStartupRegister(void);

#ifdef __cplusplus
}
#endif
