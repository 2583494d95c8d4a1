// Thread-exit callbacks: up to 32 functions that run on every thread of the
// process when it ends, each called as fn(user data, thread id, the ending
// thread's value of its thread-local slot or null).
//
// The hook is an FlsAlloc callback (the platform has no PE TLS callbacks):
// it fires for every thread that has called atExitArmThread, which the
// library's thread starts (tmCreateThreadDebug) and threadLocalSet do.
// The thread that ends the process (ExitProcess) runs none: by then the
// other threads were ended, maybe holding what a callback needs.
//
// The deferred forms carry each call to the next library tick (a timed
// callback with delay 0), where fn runs on the ticking thread with the
// ended thread's id and value.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*AtExitFunc)(void *userData, uint32_t threadId, void *tlsValue);

#define AT_EXIT_MAX_CALLBACKS 32

// tlsIndex: a slot from threadLocalAlloc, or -1 for none. A 33rd
// registration is refused (assert); returns 1 when registered.
int atExitRegister(AtExitFunc fn, void *userData, int tlsIndex);
int atExitRegisterSimple(AtExitFunc fn, void *userData);
int atExitRegisterDeferredTls(AtExitFunc fn, void *userData, int tlsIndex);
int atExitRegisterDeferred(AtExitFunc fn, void *userData);
// The deferred calls run at the next tick as timed callbacks: the runner
// queues atExitRunDeferredCall(call) there and returns false when it cannot
// (the library's installer sets it before the other constructors run; unset,
// nothing is queued).
typedef int (*AtExitTickRunner)(void *call);
void atExitSetTickRunner(AtExitTickRunner runner);
void atExitRunDeferredCall(void *call);

// Makes sure the calling thread runs the table when it ends. Cheap after the
// first call on a thread.
void atExitArmThread(void);

// Runs the table on the calling thread now (what the hook does).
void atExitRunForThread(void);

// Settable: when set no thread-exit function runs.
extern uint8_t DisableAtExit;

#ifdef __cplusplus
}
#endif
