// The global state machine: a stack of named states, root first, that all
// run every frame of a program's main loop. States are declared at start-up;
// GSM_Execute runs frames until no state is left. Callbacks change the stack
// only by requests, which take effect at the end of the frame.
//
// Every call that takes a state takes a handle or a name in the same
// argument: a value not above the number of declared states is a handle
// (GSM_STATE_HANDLE(h) passes one), anything else a name, compared without
// regard to case.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;

typedef const char *GSMStateHandleOrName;
#define GSM_STATE_HANDLE(h) ((GSMStateHandleOrName)(intptr_t)(h))

typedef void (*GSMStateCB)(void);
// entering is 1 before a state's enter callbacks, 0 after its leave callbacks.
typedef void (*GSMEnterLeaveCB)(int entering, int hState);
// Gets the full state string after each change.
typedef void (*GSMStateChangeCB)(const char *fullStateString);
// The factor by which state-machine time runs against real time.
typedef float (*GSMTimeScaleCB)(void);

// The callback kinds, in slot order; each has its profiler zone per state.
typedef enum GlobalStateCallbackType {
	GSCT_ENTER_LIB,
	GSCT_ENTER_APP,
	GSCT_BEGIN_LIB,
	GSCT_BEGIN_APP,
	GSCT_END_LIB,
	GSCT_END_APP,
	GSCT_LEAVE_LIB,
	GSCT_LEAVE_APP,
	GSCT_COUNT
} GlobalStateCallbackType;

// ---- Declaration (start-up) --------------------------------------------------

// Declares the state (created when needed) and returns its handle (its
// position plus one). A second declaration of a state is an assertion
// ("GSM_AddGlobalState called twice for state %s"); a name of 63 characters
// or more too ("State name %s is too long").
int GSM_AddGlobalState(const char *name);
// Creates the state when needed (without declaring it) and stores each
// non-null callback in the App (fromApp) or the Lib slot of its kind; a slot
// already set is an assertion ("State %s already has pEnterStateCB_FromApp"
// and so on) and keeps its callback.
void GSM_SetStateCallbacks(GSMStateHandleOrName state, GSMStateCB enter, GSMStateCB beginFrame, GSMStateCB endFrame,
	GSMStateCB leave, int fromApp);
// Replacing an installed callback by another non-null one is an assertion
// ("Overriding preexisting enterLeave CB..."); null removes it.
void GSM_SetEnterLeaveCallback(GSMEnterLeaveCB callback);
void GSM_SetStateChangeCallback(GSMStateChangeCB callback);
void GSM_SetTimeScaleCallback(GSMTimeScaleCB callback);

// ---- Running -----------------------------------------------------------------

// Runs frames from the start state until the state list is empty.
void GSM_Execute(GSMStateHandleOrName startState);
int GSM_IsRunning(void);
int GSM_IsQuitting(void);

// ---- Transition requests -----------------------------------------------------
// Each rebuilds the pending list from the current one (the last request of a
// frame wins); a refused request leaves the pending list as it was. The
// calling state is the one whose callback runs (none outside callbacks).

// Pending = current up to and including the calling state, then the state.
// Without anyCaller the calling state must be the top state.
void GSM_AddChildState_int(GSMStateHandleOrName state, int anyCaller, const char *file, int line);
#define GSM_AddChildState(state, anyCaller) GSM_AddChildState_int((state), (anyCaller), __FILE__, __LINE__)
// Pending = current up to the calling state's parent, then the state.
void GSM_SwitchToSibling_int(GSMStateHandleOrName state, int anyCaller, const char *file, int line);
#define GSM_SwitchToSibling(state, anyCaller) GSM_SwitchToSibling_int((state), (anyCaller), __FILE__, __LINE__)
// Pending = current up to the calling state's parent.
void GSM_CloseCurState_int(int anyCaller, const char *file, int line);
#define GSM_CloseCurState(anyCaller) GSM_CloseCurState_int((anyCaller), __FILE__, __LINE__)
// Pending = current up to and including the calling state.
void GSM_KillAllChildStates_int(const char *file, int line);
#define GSM_KillAllChildStates() GSM_KillAllChildStates_int(__FILE__, __LINE__)
// The state (when active) and those above it are left at the end of the
// frame and entered again in the next one.
void GSM_ResetState_int(GSMStateHandleOrName state, const char *file, int line);
#define GSM_ResetState(state) GSM_ResetState_int((state), __FILE__, __LINE__)
// Pending = current.
void GSM_CancelRequestedTransitions_int(const char *file, int line);
#define GSM_CancelRequestedTransitions() GSM_CancelRequestedTransitions_int(__FILE__, __LINE__)
// Path of names apart by "/": a leading "/" starts from nothing, ".." from the
// states below the calling state, "." from the calling state and those below,
// a state name from that active state (the states above it removed); then
// "/" and a name pushes, "/" and ".." pops, a trailing "/" ends.
void GSM_SwitchToState_Complex_int(const char *path, const char *file, int line);
#define GSM_SwitchToState_Complex(path) GSM_SwitchToState_Complex_int((path), __FILE__, __LINE__)
void GSM_SwitchToState(const char *pchNewState);
// At the end of a frame whose current states end with from (any, when null)
// and whose pending states end with to, the to part of the pending states
// is replaced by newTo. Each is a state string of names apart by "/". Set
// inside a callback it belongs to the calling state (and goes when the state
// is left); outside every callback it is global.
void SetTransitionOverride(const char *from, const char *to, const char *newTo);
// Sent (and the queue emptied) after the next frame that entered a state.
void GSM_QueuePacketForStateChange(Packet *pak);
void GSM_FreeQueuedPackets(void);
// The network layer installs how queued packets are sent and freed.
typedef int (*GSMPacketSend)(Packet **pak);
typedef void (*GSMPacketFree)(Packet **pak);
void GSM_SetPacketCalls(GSMPacketSend send, GSMPacketFree freePacket);
// Logs the reason ("GSM_Quit(). Reason: %s", to the log and "Shutdown.log"),
// flushes the logs, requests the path "/" and sets the quitting flag.
void GSM_Quit(const char *format, ...);

// ---- Queries -----------------------------------------------------------------
// "State or none": null means the calling state, valid only in a callback.

// "/A/B" for A then B; "" for no state. A shared buffer.
const char *GSM_GetFullStateString(void);
void GSM_FillFullStateString(char **estr);
void GSM_FillNextStateString(char **estr);
int GSM_FullStateStringContains(const char *text);
// The state whose callback runs, null outside callbacks.
const char *GSM_GetCurrentStateName(void);
// The handle of a state by name (case ignored), 0 when none.
int GSM_GetStateHandle(const char *name);
// The name of a handle, or null.
const char *GSM_GetStateName(int handle);
int GSM_GetStateCount(void);
int GSM_TransitionPending(void);
int GSM_IsStateActive(GSMStateHandleOrName state);
int GSM_IsStateActiveByName(const char *name);
int GSM_IsStateActiveOrPending(GSMStateHandleOrName state);
int GSM_IsStateActiveBelowTop(GSMStateHandleOrName stateOrNull);
// -1 when the state is not active.
int GSM_FramesInState(GSMStateHandleOrName stateOrNull);
float GSM_TimeInState(GSMStateHandleOrName stateOrNull);
float GSM_TimeInStateInterpolated(GSMStateHandleOrName stateOrNull);
void GSM_ResetStateTimer(GSMStateHandleOrName stateOrNull);
// The profiler zone name of a state's callback kind ("Name_EnterLib", ...),
// made on first use.
const char *GSM_MakePerfInfoName(GSMStateHandleOrName state, int type);

// Start-up (step 5): the marker state "__EMPTY__", only ever part of a
// pending list.
void GSM_AddEmptyState(void);
// Its handle (0 before start-up).
int GSM_GetEmptyStateHandle(void);

// Options: print the enter, leave and switch lines; print every change.
extern int gsmPrintStateChanges;
extern int DumpGSMTransitions;

#ifdef __cplusplus
}
#endif
