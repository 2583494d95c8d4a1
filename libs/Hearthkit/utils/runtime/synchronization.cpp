// The counting semaphore and the wrapped critical section.
#include "synchronization.h"

#include "autorun.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"

// Hands out a limited number of holds, mostly with interlocked counters, and sends threads to a
// Windows semaphore when the fast count is used up. One hold lives in the kernel object and the
// remaining iMaxCount - 1 in iFastCount; iWaiters tells a signaller which of the two to refill.
// Waits try the fast count, spin, then register and block, while signals and releases pass
// leftover holds to each other until all are placed. The wrapper functions at the end only put a
// critical section behind a pointer.
AUTO_MEMBUDGET("EngineMisc");

static_assert(offsetof(Semaphore, iWaiters) == offsetof(Semaphore, iFastCount) + 4,
	"the fast count and the waiters form one 64-bit word");
static_assert(offsetof(Semaphore, iFastCount) % 8 == 0, "the pair is 8-byte aligned");

static CRITICAL_SECTION global_semaphore_init;
static volatile int32_t s_globalInitGuard;

#define SEMAPHORE_KERNEL_MAX 2048
#define SEMAPHORE_DEFAULT_SPIN 100

// Creates the process-wide lock once, however many threads call semaphoreInit_dbg first.
static void semaphoreGlobalInit(void)
{
	if (onceGuardBegin(&s_globalInitGuard)) {
		InitializeCriticalSection(&global_semaphore_init);
		onceGuardEnd(&s_globalInitGuard);
	}
}

void semaphoreInit_dbg(Semaphore **semaphorePtr, int maxCount, int spinCount, const char *file, int line)
{
	// clang-format off
	if (!HK_CHECK(maxCount > 0, "iMaxCount > 0", NULL))
		return;
	// clang-format on
	PERFINFO_AUTO_START_FUNC();
	semaphoreGlobalInit();
	CS_ENTER_TIMED(&global_semaphore_init);
	// Tested under the lock, so two threads racing to initialise the same pointer end up sharing
	// one semaphore.
	if (!*semaphorePtr) {
		// The fast count and the waiters are one 64-bit word: a tracked block
		// is only 4-byte aligned, and a pair across two cache lines makes
		// every exchange a split lock. A line of its own.
		Semaphore *semaphore = (Semaphore *)memTrackAlignedCalloc(sizeof(Semaphore), 64, file, line);
		semaphore->iMaxCount = maxCount;
		// The missing hold is the kernel object's initial count: with maxCount 4, three holds are
		// fast and one is in the kernel.
		semaphore->iFastCount = maxCount - 1;
		semaphore->iWaiters = 0;
		// Callers pass the wanted spins plus one because 0 selects the default; 1 therefore means
		// no spinning at all.
		semaphore->spinCount = spinCount ? spinCount - 1 : SEMAPHORE_DEFAULT_SPIN;
		InitializeCriticalSection(&semaphore->mutex);
		semaphore->semaphore = CreateSemaphoreA(NULL, 1, SEMAPHORE_KERNEL_MAX, NULL);
		if (!semaphore->semaphore)
			superassertf("semaphore->semaphore",
				"Thread synchronization failure: CreateSemaphore() has failed (GetLastError() = %d)", 0, __FILE__,
				__LINE__, (int)GetLastError());
		*semaphorePtr = semaphore;
	}
	LeaveCriticalSection(&global_semaphore_init);
	PERFINFO_AUTO_STOP_FUNC();
}

void semaphoreWait(Semaphore *semaphore)
{
	if (semaphoreTryTake(semaphore))
		return;
	for (int i = 0; i < semaphore->spinCount; i++) {
		if (semaphoreTryTake(semaphore))
			return;
		YieldProcessor();
	}
	// Registered before blocking, so a signaller sees the waiter and refills the kernel object. A
	// thread that takes the kernel's own idle hold at once stays counted too, which steers the
	// matching signal back there. With maxCount 1: waiters 0 to 1 and kernel 1 to 0 on the wait,
	// both reversed on the signal.
	InterlockedIncrement(&semaphore->iWaiters);
	DWORD result = WAIT_TIMED_TEXT(semaphore->semaphore, INFINITE, "WaitForSingleObject(semaphore->semaphore)");
	if (result != WAIT_OBJECT_0) {
		// clang-format off
		superassertf("result == ((((DWORD )0x00000000L) ) + 0 )",
			"Thread synchronization failure: WaitForSingleObject() has returned %u (GetLastError() = %d)", 0,
			__FILE__, __LINE__, (unsigned)result, (int)GetLastError());
		// clang-format on
	}
}

// Packs the fast count into the low half and the waiters into the high half, matching the struct
// layout. The cast to uint32_t keeps a negative fast count from spilling its sign into the
// waiters.
static inline int64_t semaphoreMakePair(int32_t fast, int32_t waiters)
{
	return (int64_t)(((uint64_t)(uint32_t)waiters << 32) | (uint32_t)fast);
}

void semaphoreSignalCount(Semaphore *semaphore, int count)
{
	if (count <= 0)
		return;
	for (;;) {
		// Two plain reads: a torn pair only fails the exchange.
		int32_t waiters = semaphore->iWaiters;
		int32_t fast = semaphore->iFastCount;
		int64_t pair = semaphoreMakePair(fast, waiters);
		if (waiters) {
			semaphoreRelease(semaphore, count);
			return;
		}
		// Succeeds only if the fast count is unchanged and there is still no waiter. A thread
		// registering in between makes it fail, and the next round goes through semaphoreRelease
		// instead.
		if (InterlockedCompareExchange64((volatile LONG64 *)&semaphore->iFastCount,
				semaphoreMakePair(fast + count, 0), pair) == pair)
			return;
	}
}

void semaphoreRelease(Semaphore *semaphore, int count)
{
	// Without the lock two releases could read the same waiter count and both subtract it, driving
	// iWaiters below zero.
	CS_ENTER_TIMED(&semaphore->mutex);
	// One read: waiters arriving meanwhile must not raise the release above
	// count (holds would be made out of nothing).
	int waiters = (int)semaphore->iWaiters;
	int waiters_to_release = waiters < count ? waiters : count;
	assert(waiters_to_release >= 0);
	if (waiters_to_release > 0) {
		InterlockedExchangeAdd(&semaphore->iWaiters, -waiters_to_release);
		if (!ReleaseSemaphore(semaphore->semaphore, waiters_to_release, NULL))
			superassertf("0", "Thread synchronization failure: ReleaseSemaphore() has failed (GetLastError() = %d)",
				0, __FILE__, __LINE__, (int)GetLastError());
	} else
		waiters_to_release = 0;
	LeaveCriticalSection(&semaphore->mutex);
	// Holds without a waiter go on to the fast count: count 3 with one waiter wakes one thread and
	// signals the other two. The lock is already left, since semaphoreSignalCount may come back
	// here.
	if (count > waiters_to_release)
		semaphoreSignalCount(semaphore, count - waiters_to_release);
}

static void semaphoreRaiseMax(Semaphore *semaphore, int newMax)
{
	// One new hold per step, so the holds handed out match the rise in iMaxCount.
	while (semaphore->iMaxCount < newMax) {
		semaphoreSignal(semaphore);
		InterlockedIncrement((volatile LONG *)&semaphore->iMaxCount);
	}
}

void semaphoreSetMaxAndWait(Semaphore *semaphore, int newMax)
{
	PERFINFO_AUTO_START_FUNC();
	if (newMax < semaphore->iMaxCount) {
		while (semaphore->iMaxCount > newMax) {
			// Blocks until a current holder gives its hold back. Going from 4 to 2 takes two
			// holds, and iMaxCount drops after each one is really taken.
			semaphoreWaitFast(semaphore);
			InterlockedDecrement((volatile LONG *)&semaphore->iMaxCount);
		}
	} else if (newMax > semaphore->iMaxCount)
		semaphoreRaiseMax(semaphore, newMax);
	PERFINFO_AUTO_STOP_FUNC();
}

// Arguments for the lowering thread, allocated by semaphoreSetMax and freed by the thread, or by
// the caller if the thread cannot be created.
typedef struct SemaphoreSetMaxJob {
	Semaphore *semaphore;
	int newMax;
} SemaphoreSetMaxJob;

static DWORD WINAPI semaphoreSetMaxThread(void *arg)
{
	SemaphoreSetMaxJob job = *(SemaphoreSetMaxJob *)arg;
	// Copied and freed first, because the wait that follows can last as long as other threads keep
	// their holds.
	hkFree(arg);
	semaphoreSetMaxAndWait(job.semaphore, job.newMax);
	return 0;
}

// On lowering this returns before iMaxCount has reached newMax, and the worker goes on using the
// semaphore, which must stay alive until then.
void semaphoreSetMax(Semaphore *semaphore, int newMax)
{
	PERFINFO_AUTO_START_FUNC();
	if (newMax > semaphore->iMaxCount)
		semaphoreRaiseMax(semaphore, newMax);
	else if (newMax < semaphore->iMaxCount) {
		SemaphoreSetMaxJob *job = (SemaphoreSetMaxJob *)hkCalloc(1, sizeof(SemaphoreSetMaxJob));
		job->semaphore = semaphore;
		job->newMax = newMax;
		// A short-lived worker of its own: the caller does not block.
		HANDLE thread = CreateThread(NULL, 0, semaphoreSetMaxThread, job, 0, NULL);
		if (thread)
			CloseHandle(thread);
		else {
			hkFree(job);
			superassertf("0", "Thread synchronization failure: _beginthread() has failed (errno() = %d)", 0, __FILE__,
				__LINE__, (int)GetLastError());
		}
	}
	PERFINFO_AUTO_STOP_FUNC();
}

void semaphoreDestroy(Semaphore **semaphorePtr)
{
	Semaphore *semaphore = *semaphorePtr;
	if (!semaphore)
		return;
	PERFINFO_AUTO_START_FUNC();
	// The kernel object keeps its one count while idle: a release of 1 finds
	// a previous count of 1.
	BOOL entered = TryEnterCriticalSection(&semaphore->mutex);
	HK_DEVCHECK(entered, "success", NULL);
	// All holds must be back: the fast ones in iFastCount, the last in the kernel object, which
	// the release below probes through its previous count.
	devassert(semaphore->iFastCount == semaphore->iMaxCount - 1);
	devassert(semaphore->iWaiters == 0);
	LONG previous = -1;
	BOOL released = ReleaseSemaphore(semaphore->semaphore, 1, &previous);
	HK_DEVCHECK(released && previous == 1, "success && previous == 1", NULL);
	if (entered)
		LeaveCriticalSection(&semaphore->mutex);
	if (!CloseHandle(semaphore->semaphore))
		devassertmsgf(0, "CloseHandle() err = %d", (int)GetLastError());
	DeleteCriticalSection(&semaphore->mutex);
	hkFree(semaphore);
	*semaphorePtr = NULL;
	PERFINFO_AUTO_STOP_FUNC();
}

// Unlike semaphoreInit_dbg this does not look at the old pointer: each call makes a new block.
void critSectWrapperCreate(CritSectWrapper **wrapperPtr)
{
	CritSectWrapper **wrapper = wrapperPtr;
	if (!HK_CHECK(wrapper, "wrapper", NULL))
		return;
	CritSectWrapper *block = (CritSectWrapper *)hkCalloc(1, sizeof(CritSectWrapper));
	InitializeCriticalSection(&block->criticalSection);
	*wrapperPtr = block;
}

// The same thread may enter again, but needs one leave for each enter.
void critSectWrapperEnter(CritSectWrapper *wrapper)
{
	CS_ENTER_TIMED(&wrapper->criticalSection);
}

void critSectWrapperLeave(CritSectWrapper *wrapper)
{
	LeaveCriticalSection(&wrapper->criticalSection);
}

void critSectWrapperDestroy(CritSectWrapper **wrapperPtr)
{
	if (!wrapperPtr || !*wrapperPtr)
		return;
	DeleteCriticalSection(&(*wrapperPtr)->criticalSection);
	hkFree(*wrapperPtr);
	*wrapperPtr = NULL;
}
