// Once guards and thread-local storage across CreateThread threads.
#include "hk_test.h"

#include <windows.h>

#include "threadutil.h"

namespace {

struct OnceRace {
	volatile int32_t guard;
	volatile LONG winners;
	volatile LONG workDone;     // set by the winner before onceGuardEnd
	volatile LONG sawUnfinished; // a loser returned before the work was done
	HANDLE go;
};

DWORD WINAPI onceRaceThread(void *p)
{
	OnceRace *r = (OnceRace *)p;
	WaitForSingleObject(r->go, INFINITE);
	if (onceGuardBegin(&r->guard)) {
		InterlockedIncrement(&r->winners);
		Sleep(30); // the others arrive meanwhile and must wait
		InterlockedExchange(&r->workDone, 1);
		onceGuardEnd(&r->guard);
	} else if (!r->workDone) {
		InterlockedIncrement(&r->sawUnfinished);
	}
	return 0;
}

} // namespace

TEST(OnceGuard, ExactlyOneWinnerAndLosersWaitForTheEnd)
{
	OnceRace r = {};
	r.go = CreateEventA(NULL, TRUE, FALSE, NULL);
	HANDLE threads[8];
	for (HANDLE &h : threads)
		h = CreateThread(NULL, 0, onceRaceThread, &r, 0, NULL);
	SetEvent(r.go);
	WaitForMultipleObjects(8, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	CloseHandle(r.go);
	EXPECT_EQ(r.winners, 1);
	EXPECT_EQ(r.sawUnfinished, 0);
	EXPECT_LT(r.guard, 0); // done
	// A done guard answers 0 at once, forever.
	EXPECT_EQ(onceGuardBegin(&r.guard), 0);
}

TEST(OnceGuard, FreshGuardGoesToTheFirstCaller)
{
	volatile int32_t g = 0;
	EXPECT_EQ(onceGuardBegin(&g), 1);
	EXPECT_EQ(g, 1);
	onceGuardEnd(&g);
	EXPECT_LT(g, 0);
	EXPECT_EQ(onceGuardBegin(&g), 0);
}

namespace {

struct TlsProbe {
	uint32_t slot;
	void *seenBefore;
	void *seenAfter;
};

DWORD WINAPI tlsThread(void *p)
{
	TlsProbe *t = (TlsProbe *)p;
	t->seenBefore = threadLocalGet(t->slot);
	threadLocalSet(t->slot, (void *)0x1234);
	t->seenAfter = threadLocalGet(t->slot);
	return 0;
}

} // namespace

TEST(ThreadLocal, EachThreadHasItsOwnValue)
{
	uint32_t slot = threadLocalAlloc();
	ASSERT_NE(slot, THREADLOCAL_INVALID);
	EXPECT_EQ(threadLocalSet(slot, (void *)0x42), 1);
	TlsProbe probe = {slot, (void *)1, NULL};
	HANDLE h = CreateThread(NULL, 0, tlsThread, &probe, 0, NULL);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_EQ(probe.seenBefore, nullptr); // a new thread starts empty
	EXPECT_EQ(probe.seenAfter, (void *)0x1234);
	EXPECT_EQ(threadLocalGet(slot), (void *)0x42); // untouched by the other thread
}

TEST(ThreadLocal, LastErrorIsTheThreadsOwn)
{
	SetLastError(1234);
	EXPECT_EQ(VeldaneGetLastError(), 1234u);
}
