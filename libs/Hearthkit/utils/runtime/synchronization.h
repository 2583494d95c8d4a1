// A counting semaphore that stays in user mode while it is not contended
// (interlocked counters, a spin phase, a Windows semaphore only for real
// waits) and a critical section held through one pointer.
//
// The thread-local-storage and last-error wrappers live in threadutil.
#pragma once

#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Semaphore {
	// Holds that can still be taken without the kernel object; starts at
	// iMaxCount - 1. Changed only by interlocked operations. iFastCount and
	// iWaiters form one 64-bit word for the signal's compare-exchange.
	alignas(8) volatile LONG iFastCount;
	// Threads that went to the kernel object and were not yet matched by a
	// release.
	volatile LONG iWaiters;
	// Initial count 1, maximum 2048: its one count is the last of the
	// iMaxCount holds.
	HANDLE semaphore;
	int iMaxCount;
	// Extra fast attempts before a thread waits.
	int spinCount;
	// Serialises releases to the kernel object.
	CRITICAL_SECTION mutex;
} Semaphore;

// Creates the semaphore into *semaphorePtr unless it is set already (under a
// process-wide lock). maxCount > 0 simultaneous holders; spinCount 0 means
// 100 extra attempts, any other value spinCount - 1.
void semaphoreInit_dbg(Semaphore **semaphorePtr, int maxCount, int spinCount, const char *file, int line);
#define semaphoreInit(semaphorePtr, maxCount, spinCount) \
	semaphoreInit_dbg((semaphorePtr), (maxCount), (spinCount), __FILE__, __LINE__)

// Takes one hold: fast attempts (one plus the spin count), then the kernel
// object. Returns once the hold is taken.
void semaphoreWait(Semaphore *semaphore);
// Gives count holds back: to the fast count while nobody waits, else through
// semaphoreRelease.
void semaphoreSignalCount(Semaphore *semaphore, int count);

// One fast attempt: takes a hold while iFastCount is positive. A
// compare-exchange, not a decrement that is undone on failure: a transient
// negative count would fail other threads' attempts while holds are free,
// and all of them could end up waiting on the kernel object for good.
static inline bool semaphoreTryTake(Semaphore *semaphore)
{
	LONG fast = semaphore->iFastCount;
	while (fast > 0) {
		LONG seen = InterlockedCompareExchange(&semaphore->iFastCount, fast - 1, fast);
		if (seen == fast)
			return true;
		fast = seen;
	}
	return false;
}

// Takes one hold: the fast path inline, semaphoreWait when it fails.
static inline void semaphoreWaitFast(Semaphore *semaphore)
{
	if (!semaphoreTryTake(semaphore))
		semaphoreWait(semaphore);
}

// Gives one hold back: one compare-exchange of the pair inline while nobody
// waits, semaphoreSignalCount otherwise.
static inline void semaphoreSignal(Semaphore *semaphore)
{
	// Two plain reads: a torn pair only fails the exchange.
	LONG waiters = semaphore->iWaiters;
	LONG fast = semaphore->iFastCount;
	if (!waiters) {
		LONG64 expected = (LONG64)(((ULONG64)(ULONG)waiters << 32) | (ULONG)fast);
		LONG64 wanted = (LONG64)(ULONG)(fast + 1);
		if (InterlockedCompareExchange64((volatile LONG64 *)&semaphore->iFastCount, wanted, expected) == expected)
			return;
	}
	semaphoreSignalCount(semaphore, 1);
}
// Wakes up to count kernel waiters; the rest of count goes back to the fast
// count.
void semaphoreRelease(Semaphore *semaphore, int count);

// Raising signals the new holds at once. Lowering takes the surplus holds on
// a thread of its own (semaphoreSetMaxAndWait), so the caller does not block.
void semaphoreSetMax(Semaphore *semaphore, int newMax);
// Lowering takes one hold per step until iMaxCount equals newMax (the taken
// holds are never given back); raising as semaphoreSetMax.
void semaphoreSetMaxAndWait(Semaphore *semaphore, int newMax);

// The semaphore must be idle (checked); frees it and sets *semaphorePtr to
// null.
void semaphoreDestroy(Semaphore **semaphorePtr);

typedef struct CritSectWrapper {
	CRITICAL_SECTION criticalSection;
} CritSectWrapper;

// Allocates a zeroed block with an initialised critical section into
// *wrapperPtr.
void critSectWrapperCreate(CritSectWrapper **wrapperPtr);
void critSectWrapperEnter(CritSectWrapper *wrapper);
void critSectWrapperLeave(CritSectWrapper *wrapper);
// Deletes the section, frees the block, sets *wrapperPtr to null.
void critSectWrapperDestroy(CritSectWrapper **wrapperPtr);

#ifdef __cplusplus
}
#endif
