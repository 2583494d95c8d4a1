// Simple state machines: a type is a list of states (by index), each with
// optional enter, tick and exit callbacks and a field table of per-state
// data; instances of a type each have a current state, user data and the
// data of that state. Running instances are ticked one by one or through
// their type; transitions are requested by index. Handles observe an
// instance: they hear of its state changes and its death, and request
// transitions that a stale handle cannot make.
//
// Broken caller contracts are assertions "Failed precondition: <condition>";
// the call then does nothing.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "embeddedlist.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// No state: before the first transition, past the last state, dying.
#define SSM_STATE_NONE (-2)
// The next defined state after the current one (from the first one when in
// no state), or SSM_STATE_NONE; in ssmTypeAddState: append.
#define SSM_STATE_AUTO (-1)

// One processing call keeps performing transitions while one is pending.
#define SSM_TYPE_CHAIN_TRANSITIONS 1
// A new instance is not put on its type's Running list.
#define SSM_TYPE_START_STOPPED 2

typedef enum SSMHandleEvent {
	SSM_HANDLE_INSTANCE_DESTROYED = 0, // the handle is unlinked, its instance null
	SSM_HANDLE_STATE_CHANGED = 1,      // after the enter callbacks of a transition
	SSM_HANDLE_REQUEST_REFUSED = 2,
	SSM_HANDLE_REQUEST = 3, // a request through the handle is about to be made
} SSMHandleEvent;

typedef struct SSMInstance SSMInstance;
typedef struct SSMInstanceHandle SSMInstanceHandle;
typedef struct StaticDefine StaticDefine;

typedef void (*SSMInstanceCallback)(SSMInstance *instance, void *userData);
typedef void (*SSMStateCallback)(SSMInstance *instance, void *userData, void *stateData);
typedef void (*SSMHandleCallback)(SSMHandleEvent event, SSMInstanceHandle *handle, SSMInstance *instance);

typedef struct SSMStateType {
	char *name; AST(KEY)
	ParseTable *stateDataTPI; AST(NO_AST)
	SSMStateCallback onEnter; AST(NO_AST)
	SSMStateCallback onTick; AST(NO_AST)
	SSMStateCallback onExit; AST(NO_AST)
	int numInstances; // instances whose current state this is
} SSMStateType;
AUTO_STRUCT;

typedef struct SSMType {
	char *name; AST(KEY)
	uint32_t flags; AST(NO_AST)
	ParseTable *userDataTPI; AST(NO_AST)
	SSMInstanceCallback onInstanceCreate; AST(NO_AST)
	SSMInstanceCallback onInstanceDestroy; AST(NO_AST)
	SSMStateCallback onEnterBefore; AST(NO_AST)
	SSMStateCallback onEnterAfter; AST(NO_AST)
	SSMStateCallback onTickBefore; AST(NO_AST)
	SSMStateCallback onTickAfter; AST(NO_AST)
	SSMStateCallback onExitBefore; AST(NO_AST)
	SSMStateCallback onExitAfter; AST(NO_AST)
	SSMStateType **states; // index = state id; empty slots are null
	EmbeddedList runningList; AST(NO_AST)
	SSMInstance *tickAllNext; AST(NO_AST) // the next instance of a running ssmTypeTickAll
} SSMType;
AUTO_STRUCT;

struct SSMInstance {
	SSMType *type;
	void *userData;
	void *stateData;     // of the current state, owned
	void *nextStateData; // handed over with the pending transition, owned
	int32_t prevState, currState, nextState; // a transition is pending while next != curr
	EmbeddedList handleList;                 // the All list of handles
	uint8_t isRunning, isDestroying, ownsUserData, inCallback;
	SSMInstance *Running_prev, *Running_next;
};

struct SSMInstanceHandle {
	SSMInstance *instance; // null once the instance died
	SSMHandleCallback callback;
	ParseTable *userDataTPI;
	void *userData;
	uint8_t ownsUserData;
	int32_t state;     // the instance's state the handle last saw
	int32_t nextState; // the state it requests (SSM_STATE_AUTO: the next one)
	uint8_t *destroyedFlag; // set to 1 when the handle is destroyed
	SSMInstanceHandle *All_prev, *All_next;
};

// One row of ssmTypeAddStates; a null name is looked up by the state id in
// the enum table given there.
typedef struct SSMStateDef {
	int state;
	const char *name;
	ParseTable *stateDataTPI;
	SSMStateCallback onEnter, onTick, onExit;
} SSMStateDef;

// Every type, in creation order (the dictionary "SimpleStateMachines").
extern SSMType **gSimpleStateMachineTypes;

// ---- Types ---------------------------------------------------------------------

SSMType *ssmTypeCreate(const char *name, uint32_t flags, ParseTable *userDataTPI);
// The type-level callbacks wrap each state's own callback of the same kind.
void ssmTypeSetCallbacks(SSMType *type, SSMStateCallback onEnterBefore, SSMStateCallback onEnterAfter,
	SSMStateCallback onTickBefore, SSMStateCallback onTickAfter, SSMStateCallback onExitBefore,
	SSMStateCallback onExitAfter);
void ssmTypeSetInstanceCallbacks(SSMType *type, SSMInstanceCallback onInstanceCreate,
	SSMInstanceCallback onInstanceDestroy);
// state -1 appends; an id past the end leaves the slots between empty; an id
// below the end must name an empty slot. Returns the state id.
int ssmTypeAddState(SSMType *type, int state, const char *stateName, ParseTable *stateDataTPI, SSMStateCallback onEnter,
	SSMStateCallback onTick, SSMStateCallback onExit);
void ssmTypeAddStates(SSMType *type, const SSMStateDef *rows, int count, const StaticDefine *stateNames);
// Exact (case-sensitive) names.
SSMType *ssmTypeFind(const char *name);
int ssmTypeFindState(SSMType *type, const char *stateName); // SSM_STATE_NONE when none
// "NONE" for SSM_STATE_NONE.
const char *ssmTypeGetStateName(SSMType *type, int state);
const char *ssmTypeGetName(SSMType *type);
int ssmTypeGetNumStates(SSMType *type); // slots, empty ones included
// Ticks every instance on the Running list, from its head; instances that
// leave the list meanwhile (stopped or destroyed by a tick) are skipped.
void ssmTypeTickAll(SSMType *type);

// ---- Instances -----------------------------------------------------------------

// Null when the instance was destroyed while entering its first state.
SSMInstance *ssmInstanceCreate(SSMType *type, int initialState, void *userData, bool ownsUserData);
// Deferred to the caller of the running callback when called inside one.
void ssmInstanceDestroy(SSMInstance *instance);
// False when the instance was destroyed during the tick.
bool ssmInstanceTick(SSMInstance *instance);
// The instance takes stateData (only with a real state). False when the
// instance was destroyed while transitioning.
bool ssmInstanceSetNextState(SSMInstance *instance, int state, void *stateData);
// Data for a current state without a data table; the old pointer is not
// freed.
void ssmInstanceSetStateData(SSMInstance *instance, void *stateData);
void ssmInstanceStart(SSMInstance *instance);
void ssmInstanceStop(SSMInstance *instance);
bool ssmInstanceIsRunning(SSMInstance *instance);
int ssmInstanceGetAutoState(SSMInstance *instance);
SSMType *ssmInstanceGetType(SSMInstance *instance);
void *ssmInstanceGetUserData(SSMInstance *instance);
void *ssmInstanceGetStateData(SSMInstance *instance);
int ssmInstanceGetPrevState(SSMInstance *instance);
int ssmInstanceGetCurrState(SSMInstance *instance);
int ssmInstanceGetNextState(SSMInstance *instance);
const char *ssmInstanceGetCurrStateName(SSMInstance *instance);
bool ssmInstanceIsInCallback(SSMInstance *instance);
bool ssmInstanceIsDestroying(SSMInstance *instance);

// ---- Handles -------------------------------------------------------------------

SSMInstanceHandle *ssmHandleCreate(SSMInstance *instance, SSMHandleCallback callback);
void ssmHandleDestroy(SSMInstanceHandle *handle);
void ssmHandleSetUserData(SSMInstanceHandle *handle, void *userData, bool ownData);
void ssmHandleSetUserStruct(SSMInstanceHandle *handle, ParseTable *tpi, void *userData);
SSMInstance *ssmHandleGetInstance(SSMInstanceHandle *handle);
void *ssmHandleGetUserData(SSMInstanceHandle *handle);
int ssmHandleGetState(SSMInstanceHandle *handle);
int ssmHandleGetNextState(SSMInstanceHandle *handle);
void ssmHandleSetState(SSMInstanceHandle *handle, int state);
void ssmHandleSetNextState(SSMInstanceHandle *handle, int nextState);
void ssmHandleSyncState(SSMInstanceHandle *handle);
bool ssmHandleIsStale(SSMInstanceHandle *handle);
// True when the request went through (or became unnecessary), false when it
// was refused or the handle was destroyed meanwhile.
bool ssmHandleRequestTransition(SSMInstanceHandle *handle, void *stateData, void *userData);
// The same in the shape of a callback with one data pointer; the AndDestroy
// forms then destroy the handle (unless the request did).
void ssmHandleRequestCB(void *ignored, SSMInstanceHandle *handle);
void ssmHandleRequestWithStateDataCB(void *stateData, SSMInstanceHandle *handle);
void ssmHandleRequestWithUserDataCB(void *userData, SSMInstanceHandle *handle);
void ssmHandleRequestAndDestroyCB(void *ignored, SSMInstanceHandle *handle);
void ssmHandleRequestWithStateDataAndDestroyCB(void *stateData, SSMInstanceHandle *handle);
void ssmHandleRequestWithUserDataAndDestroyCB(void *userData, SSMInstanceHandle *handle);

// Start-up (step 5): the dictionary and the pools "SSMInstance" and
// "SSMInstanceHandle" (1024 per chunk, zero-filled).
void ssmStartupRegister(void);
struct MemoryPool *ssmInstancePool(void);
struct MemoryPool *ssmInstanceHandlePool(void);

#ifdef __cplusplus
}
#endif
