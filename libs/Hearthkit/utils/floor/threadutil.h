// Once guards, thread-local storage and the last system error.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Once guard: a caller-owned 32-bit integer, 0 at start; negative once done.
// onceGuardBegin returns 1 to exactly one caller, which runs the one-time
// work and then calls onceGuardEnd; every other caller gets 0, after waiting
// in 1 ms sleeps until the guard is done (at once when it already is).
int onceGuardBegin(volatile int32_t *guard);
void onceGuardEnd(volatile int32_t *guard);

// TlsAlloc / TlsGetValue / TlsSetValue. threadLocalAlloc gives 0xFFFFFFFF
// on failure. threadLocalSet also arms the thread's exit callbacks
// (AtExit.h); returns non-zero on success.
uint32_t threadLocalAlloc(void);
void *threadLocalGet(uint32_t index);
int threadLocalSet(uint32_t index, void *value);

#define THREADLOCAL_INVALID 0xFFFFFFFFu

// Suspends (resume 0) or resumes every other thread of the process, the
// calling thread never; a thread for which skip (may be null) returns
// non-zero is left alone. openThread is the OpenThread to use (null: the
// system's).
typedef void *(__stdcall *ThreadOpenFn)(unsigned long access, int inherit, unsigned long threadId);
void threadSuspendOthers(int resume, int (*skip)(unsigned long threadId), ThreadOpenFn openThread);

// GetLastError of the calling thread.
uint32_t VeldaneGetLastError(void);

#ifdef __cplusplus
}
#endif
