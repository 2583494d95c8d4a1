// The profiler's start-up: its own state, then the cleanup thread and the
// process server, with the services its first stream needs installed.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Once; also declared in timing_profiler.h.
void autoTimerInit(void);

#ifdef __cplusplus
}
#endif
