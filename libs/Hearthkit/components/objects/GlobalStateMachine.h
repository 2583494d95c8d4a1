// The global state machine: the named states that drive a program's main
// loop.
//
// Minimal: declaring states and naming them; running frames, transitions
// and the callbacks come later behind these names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Declares the state (created when needed) and returns its handle (its
// position plus one). A second declaration of a state is an assertion
// ("GSM_AddGlobalState called twice for state %s"); a name of 63 characters
// or more too ("State name %s is too long").
int GSM_AddGlobalState(const char *name);
// The handle of a state by name (case ignored), 0 when none.
int GSM_GetStateHandle(const char *name);
// The name of a handle, or null.
const char *GSM_GetStateName(int handle);
int GSM_GetStateCount(void);
// Start-up (step 5): the marker state "__EMPTY__", only ever part of a
// pending list.
void GSM_AddEmptyState(void);
// Its handle (0 before start-up).
int GSM_GetEmptyStateHandle(void);

#ifdef __cplusplus
}
#endif
