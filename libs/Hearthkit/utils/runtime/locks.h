// Lock kinds beside plain critical sections (which are entered through
// EnterCriticalSection_timed): the recursive event lock, the one-word and the
// event reader/writer locks (eventlocks.h), lazily created critical sections,
// per-process marker mutexes, thread-agnostic named mutexes.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "eventlocks.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Lazy critical section: initialised at first use under global_VeldaneLock ----
typedef struct LazyCriticalSection {
	CRITICAL_SECTION *volatile cs_ptr; // null until initialised
	CRITICAL_SECTION cs;
} LazyCriticalSection;

extern CRITICAL_SECTION global_VeldaneLock;

static inline CRITICAL_SECTION *InternalCs(LazyCriticalSection *lock)
{
	return &lock->cs;
}
void lazyCsInit(LazyCriticalSection *lock);
// Non-zero when entered at once, 0 when it had to wait.
int lazyCsEnter(LazyCriticalSection *lock);
int lazyCsTryEnter(LazyCriticalSection *lock);
void lazyCsLeave(LazyCriticalSection *lock);
// Deletes an initialised section (a later enter initialises it again).
LazyCriticalSection *lazyCsDelete(LazyCriticalSection *lock);

// ---- Named mutexes -------------------------------------------------------------
// Copies name (at most 259 bytes; out holds 260) with every byte that is not
// an ASCII letter, digit or "_" made "_".
void mutexMakeLegalName(char *out, const char *name);
// Creates and owns "Global\" prefix pid suffix (pid < 0: this process);
// the handle when the mutex was new, else null.
HANDLE processMutexCreate(const char *prefix, int pid, const char *suffix);
// The number of running processes whose marker (prefix, pid, suffix) exists.
int processMutexCountHolders(const char *prefix, const char *suffix);

// ---- Thread-agnostic named mutexes ----------------------------------------------
// Named Win32 mutexes held by one mutex thread of the process on the
// callers' behalf, so one thread may take a mutex and another release it.
// Names compare without case from the first "\" on (the whole name when it
// has none). Two holders of one name in one process exclude each other too.
typedef struct ThreadAgnosticMutex {
	HANDLE hMutex;
	HANDLE hEvent;    // auto reset: set by the mutex thread after acting
	const char *name; // the caller's, not copied
	char foldedName[260]; // the name as the system sees it
} ThreadAgnosticMutex;

// Blocks until the mutex thread holds the mutex of that name. A mutex whose
// holder died counts as acquired (logged to "mutex.log").
ThreadAgnosticMutex *threadAgnosticMutexCreate(const char *name);
// Releases the mutex and frees the record; any thread may call it.
void threadAgnosticMutexDestroy(ThreadAgnosticMutex *mutex);
// Development test: mode 1 starts three detached copies of the program
// (arguments 0, 1, 2); any other mode runs three threads that take
// "TTAM_0"/"TTAM_1" at random for ever and prints their elapsed seconds
// every 500 ms.
void threadAgnosticMutexTest(int mode);
DWORD WINAPI threadAgnosticMutexTestThread(void *index);

#ifdef __cplusplus
}
#endif
