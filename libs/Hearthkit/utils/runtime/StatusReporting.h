// Status reporting to the program's ControllerTracker hosts.
//
// minimal: only the state query; the links, the reported values and the
// commands come later behind the same names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 not reporting status, 1 reporting, 2 reporting with the link up.
int StatusReporting_GetState(void);
// Sets the state (the reporting link does; tests too).
void StatusReporting_SetState(int state);

#ifdef __cplusplus
}
#endif
