// The counting semaphore under contention, lowering and raising its maximum,
// the checks of its destruction, and the wrapped critical section.
#include "hk_test.h"

#include <windows.h>

#include "hk_asserthook.h"
#include "hk_threads.h"
#include "synchronization.h"

namespace {

// Sleeps until cond holds (the test's time-out catches a hang).
template <class Cond> void waitUntil(Cond cond)
{
	while (!cond())
		Sleep(1);
}

struct Waiter {
	Semaphore *sem;
	volatile LONG got;
};

DWORD WINAPI waitOnce(void *arg)
{
	Waiter *w = (Waiter *)arg;
	semaphoreWaitFast(w->sem);
	InterlockedExchange(&w->got, 1);
	return 0;
}

// The state of a semaphore nobody holds or waits for.
void expectAtRest(Semaphore *sem)
{
	EXPECT_EQ(sem->iFastCount, sem->iMaxCount - 1);
	EXPECT_EQ(sem->iWaiters, 0);
}

} // namespace

TEST(Semaphore, InitIsIdempotentAndChecksItsArguments)
{
	Semaphore *sem = nullptr;
	semaphoreInit(&sem, 3, 0);
	ASSERT_TRUE(sem);
	EXPECT_EQ(sem->iMaxCount, 3);
	EXPECT_EQ(sem->spinCount, 100);
	expectAtRest(sem);
	Semaphore *first = sem;
	semaphoreInit(&sem, 7, 5);
	EXPECT_EQ(sem, first);
	EXPECT_EQ(sem->iMaxCount, 3);
	semaphoreDestroy(&sem);
	EXPECT_EQ(sem, nullptr);

	semaphoreInit(&sem, 2, 5);
	EXPECT_EQ(sem->spinCount, 4);
	semaphoreDestroy(&sem);

	HkAssertRecorder rec;
	semaphoreInit(&sem, 0, 0);
	EXPECT_TRUE(rec.raised("iMaxCount > 0"));
	EXPECT_EQ(sem, nullptr);
}

// With a maximum of n, n holders never block; holder n + 1 waits until one
// of them signals, and the semaphore is back at rest afterwards.
TEST(Semaphore, OneHolderMoreThanTheMaximumWaitsForASignal)
{
	for (int max : {1, 3, 5}) {
		SCOPED_TRACE(max);
		Semaphore *sem = nullptr;
		semaphoreInit(&sem, max, 0);
		for (int i = 0; i < max; i++)
			semaphoreWaitFast(sem);
		// The last of the holds came from the kernel object's one count.
		EXPECT_EQ(sem->iWaiters, 1);
		Waiter w = {sem, 0};
		HANDLE t = CreateThread(nullptr, 0, waitOnce, &w, 0, nullptr);
		waitUntil([&] { return sem->iWaiters == 2; });
		EXPECT_EQ(w.got, 0);
		semaphoreSignal(sem);
		EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
		CloseHandle(t);
		EXPECT_EQ(w.got, 1);
		for (int i = 0; i < max; i++)
			semaphoreSignal(sem);
		expectAtRest(sem);
		HkAssertRecorder rec;
		semaphoreDestroy(&sem);
		EXPECT_EQ(rec.count(), 0);
	}
}

TEST(Semaphore, SignalCountWakesEveryWaiterAndReturnsTheRest)
{
	Semaphore *sem = nullptr;
	semaphoreInit(&sem, 2, 1);
	semaphoreWaitFast(sem);
	semaphoreWaitFast(sem);
	Waiter w[3] = {{sem, 0}, {sem, 0}, {sem, 0}};
	HANDLE t[3];
	for (int i = 0; i < 3; i++)
		t[i] = CreateThread(nullptr, 0, waitOnce, &w[i], 0, nullptr);
	waitUntil([&] { return sem->iWaiters == 4; });
	// Four kernel holds are matched (the threads' three and the one taken
	// here from the kernel object's count); the fifth goes to the fast path.
	semaphoreSignalCount(sem, 5);
	EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, INFINITE), WAIT_OBJECT_0);
	for (int i = 0; i < 3; i++) {
		CloseHandle(t[i]);
		EXPECT_EQ(w[i].got, 1);
	}
	// Five holds taken (two here, three by the threads), five given back.
	expectAtRest(sem);
	semaphoreDestroy(&sem);
}

struct Worker {
	Semaphore *sem;
	volatile LONG *inside;
	volatile LONG *most;
	int rounds;
};

DWORD WINAPI holdAndRelease(void *arg)
{
	Worker *w = (Worker *)arg;
	for (int i = 0; i < w->rounds; i++) {
		semaphoreWaitFast(w->sem);
		LONG now = InterlockedIncrement(w->inside);
		LONG seen = *w->most;
		while (now > seen && InterlockedCompareExchange(w->most, now, seen) != seen)
			seen = *w->most;
		if (i % 8 == 0)
			Sleep(0);
		InterlockedDecrement(w->inside);
		semaphoreSignal(w->sem);
	}
	return 0;
}

// Many threads through a semaphore of a small maximum: never more holders
// than the maximum, no hold lost (everybody finishes) and at rest at the end.
TEST(Semaphore, ContendedHoldersNeverExceedTheMaximum)
{
	for (int max : {1, 3}) {
		SCOPED_TRACE(max);
		Semaphore *sem = nullptr;
		semaphoreInit(&sem, max, 0);
		volatile LONG inside = 0, most = 0;
		Worker workers[8];
		for (Worker &w : workers)
			w = {sem, &inside, &most, 3000};
		std::vector<DWORD> codes = hkRunThreadsOver(8, holdAndRelease, workers);
		for (DWORD c : codes)
			EXPECT_EQ(c, 0u);
		EXPECT_LE(most, max);
		EXPECT_GE(most, 1);
		expectAtRest(sem);
		HkAssertRecorder rec;
		semaphoreDestroy(&sem);
		EXPECT_EQ(rec.count(), 0);
	}
}

namespace {

struct ReadWrite {
	Semaphore *sem;
	int units;
	volatile LONG stop;
	volatile LONG readers;
	volatile LONG writerInside;
	volatile LONG overlaps;
	volatile LONG reads;
};

DWORD WINAPI readOften(void *arg)
{
	ReadWrite *rw = (ReadWrite *)arg;
	while (!rw->stop) {
		semaphoreWaitFast(rw->sem);
		InterlockedIncrement(&rw->readers);
		if (rw->writerInside)
			InterlockedIncrement(&rw->overlaps);
		InterlockedDecrement(&rw->readers);
		semaphoreSignal(rw->sem);
		InterlockedIncrement(&rw->reads);
	}
	return 0;
}

} // namespace

// A reader/writer lock made of one semaphore: readers take one hold each, the
// writer takes them all one at a time and gives them back in one call. No
// reader is inside while the writer is, and the counts are at rest after.
TEST(Semaphore, AWriterTakingEveryHoldAgainstFastReaders)
{
	for (int units : {2, 8, 120}) {
		SCOPED_TRACE(units);
		ReadWrite rw = {};
		rw.units = units;
		semaphoreInit(&rw.sem, units, 0);
		// The counter pair is one interlocked word: across two cache lines
		// every exchange would be a split lock.
		EXPECT_EQ((uintptr_t)&rw.sem->iFastCount % 64, 0u);
		HANDLE t[6];
		for (HANDLE &h : t)
			h = CreateThread(nullptr, 0, readOften, &rw, 0, nullptr);
		for (int round = 0; round < 2000; round++) {
			for (int i = 0; i < units; i++)
				semaphoreWait(rw.sem);
			InterlockedExchange(&rw.writerInside, 1);
			if (rw.readers)
				InterlockedIncrement(&rw.overlaps);
			InterlockedExchange(&rw.writerInside, 0);
			semaphoreSignalCount(rw.sem, units);
			if (round % 64 == 0)
				Sleep(0);
		}
		InterlockedExchange(&rw.stop, 1);
		ASSERT_EQ(WaitForMultipleObjects(6, t, TRUE, INFINITE), WAIT_OBJECT_0);
		for (HANDLE h : t)
			CloseHandle(h);
		EXPECT_EQ(rw.overlaps, 0);
		EXPECT_GT(rw.reads, 0);
		expectAtRest(rw.sem);
		HkAssertRecorder rec;
		semaphoreDestroy(&rw.sem);
		EXPECT_EQ(rec.count(), 0);
	}
}

TEST(Semaphore, LoweringTheMaximumCompletesOnlyAfterHoldersSignal)
{
	Semaphore *sem = nullptr;
	semaphoreInit(&sem, 4, 0);
	for (int i = 0; i < 4; i++)
		semaphoreWaitFast(sem);
	semaphoreSetMax(sem, 2); // returns at once: the lowering runs on its own thread
	waitUntil([&] { return sem->iWaiters == 2; });
	EXPECT_EQ(sem->iMaxCount, 4);
	semaphoreSignal(sem);
	waitUntil([&] { return sem->iMaxCount == 3 && sem->iWaiters == 2; });
	semaphoreSignal(sem);
	waitUntil([&] { return sem->iMaxCount == 2; });
	// The lowering kept the two holds it took; the two remaining holders
	// give theirs back and the semaphore is at rest at its new maximum.
	semaphoreSignal(sem);
	semaphoreSignal(sem);
	waitUntil([&] { return sem->iWaiters == 0; });
	expectAtRest(sem);
	HkAssertRecorder rec;
	semaphoreDestroy(&sem);
	EXPECT_EQ(rec.count(), 0);
}

TEST(Semaphore, RaisingTheMaximumLetsMoreHoldersIn)
{
	for (bool wait : {false, true}) {
		SCOPED_TRACE(wait);
		Semaphore *sem = nullptr;
		semaphoreInit(&sem, 1, 0);
		semaphoreWaitFast(sem);
		if (wait)
			semaphoreSetMaxAndWait(sem, 3);
		else
			semaphoreSetMax(sem, 3);
		EXPECT_EQ(sem->iMaxCount, 3);
		semaphoreWaitFast(sem); // neither blocks
		semaphoreWaitFast(sem);
		for (int i = 0; i < 3; i++)
			semaphoreSignal(sem);
		expectAtRest(sem);
		semaphoreSetMaxAndWait(sem, 3); // equal: nothing
		expectAtRest(sem);
		// Lowering an idle one takes a hold for good: at rest at the new
		// maximum.
		semaphoreSetMaxAndWait(sem, 2);
		EXPECT_EQ(sem->iMaxCount, 2);
		expectAtRest(sem);
		semaphoreDestroy(&sem);
	}
}

// Destroying a semaphore that is not idle reports what is wrong and still
// frees it.
TEST(Semaphore, DestroyChecksThatTheSemaphoreIsIdle)
{
	struct Case {
		const char *name;
		void (*spoil)(Semaphore *);
		const char *expected;
	};
	const Case cases[] = {
		{"a waiter", [](Semaphore *s) { s->iWaiters = 1; }, "semaphore->iWaiters == 0"},
		{"a hold taken", [](Semaphore *s) { semaphoreWaitFast(s); },
			"semaphore->iFastCount == semaphore->iMaxCount - 1"},
		{"the kernel count taken", [](Semaphore *s) { WaitForSingleObject(s->semaphore, 0); },
			"success && previous == 1"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Semaphore *sem = nullptr;
		semaphoreInit(&sem, 2, 0);
		c.spoil(sem);
		HkAssertRecorder rec;
		semaphoreDestroy(&sem);
		EXPECT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.contains(c.expected), 1);
		EXPECT_EQ(sem, nullptr);
	}
}

struct Counting {
	CritSectWrapper *cs;
	int *counter;
};

DWORD WINAPI countUnderLock(void *arg)
{
	Counting *c = (Counting *)arg;
	for (int i = 0; i < 20000; i++) {
		critSectWrapperEnter(c->cs);
		int v = *c->counter;
		if (i % 64 == 0)
			Sleep(0);
		*c->counter = v + 1;
		critSectWrapperLeave(c->cs);
	}
	return 0;
}

TEST(CritSectWrapper, SerialisesItsHoldersAndIsFreedThroughItsPointer)
{
	CritSectWrapper *cs = nullptr;
	critSectWrapperCreate(&cs);
	ASSERT_TRUE(cs);
	int counter = 0;
	Counting args[4] = {{cs, &counter}, {cs, &counter}, {cs, &counter}, {cs, &counter}};
	hkRunThreadsOver(4, countUnderLock, args);
	EXPECT_EQ(counter, 80000);
	critSectWrapperDestroy(&cs);
	EXPECT_EQ(cs, nullptr);

	HkAssertRecorder rec;
	critSectWrapperCreate(nullptr);
	EXPECT_TRUE(rec.raised("wrapper"));
}
