// The recursive event lock: recursion, contention, and a foreign leave.
#include "hk_test.h"

#include <windows.h>

#include "hk_asserthook.h"
#include "locks.h"

namespace {

EventCriticalSection g_staticLock; // zero-filled: valid and unentered

struct Contention {
	EventCriticalSection *cs;
	volatile LONG inside;    // threads inside the lock right now
	volatile LONG maxInside; // most ever inside at once
	long long counter;       // unprotected except by the lock
	int rounds;
};

DWORD WINAPI hammer(void *p)
{
	Contention *c = (Contention *)p;
	for (int i = 0; i < c->rounds; i++) {
		csEnter(c->cs);
		csEnter(c->cs); // recursive entry by the holder
		LONG now = InterlockedIncrement(&c->inside);
		if (now > c->maxInside)
			c->maxInside = now;
		long long v = c->counter;
		if ((i & 63) == 0)
			Sleep(0); // let others pile up on the event
		c->counter = v + 1;
		InterlockedDecrement(&c->inside);
		csLeave(c->cs);
		csLeave(c->cs);
	}
	return 0;
}

struct WaitProbe {
	EventCriticalSection *cs;
	volatile LONG got;
};

DWORD WINAPI enterAndLeave(void *p)
{
	WaitProbe *w = (WaitProbe *)p;
	csEnter(w->cs);
	w->got = 1;
	csLeave(w->cs);
	return 0;
}

DWORD WINAPI leaveWithoutHolding(void *p)
{
	csLeave((EventCriticalSection *)p);
	return 0;
}

} // namespace

TEST(EventCriticalSection, ZeroFilledRecordIsUsableAndRecursive)
{
	EXPECT_EQ(csEnterIsOutermost(&g_staticLock), 1);
	EXPECT_EQ(csEnterIsOutermost(&g_staticLock), 0);
	EXPECT_EQ(g_staticLock.ownerEnterCount, 2u);
	csLeave(&g_staticLock);
	EXPECT_EQ(g_staticLock.ownerThreadID, GetCurrentThreadId()); // still held
	csLeave(&g_staticLock);
	EXPECT_EQ(g_staticLock.ownerThreadID, 0u);
	EXPECT_EQ(g_staticLock.sharedEnterCount, 0);
	EXPECT_EQ(g_staticLock.eventWait, nullptr); // no contention, no event
}

TEST(EventCriticalSection, ContendedLockAdmitsOneThreadAtATime)
{
	EventCriticalSection cs = {};
	Contention c = {&cs, 0, 0, 0, 2000};
	HANDLE threads[4];
	for (HANDLE &h : threads)
		h = CreateThread(NULL, 0, hammer, &c, 0, NULL);
	WaitForMultipleObjects(4, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	EXPECT_EQ(c.counter, 4 * 2000);
	EXPECT_EQ(c.maxInside, 1);
	EXPECT_EQ(cs.ownerThreadID, 0u);
	EXPECT_EQ(cs.sharedEnterCount, 0);
	if (cs.eventWait)
		CloseHandle(cs.eventWait);
}

TEST(EventCriticalSection, WaiterSleepsOnTheEventUntilTheHolderLeaves)
{
	EventCriticalSection cs = {};
	csEnter(&cs);
	WaitProbe w = {&cs, 0};
	HANDLE t = CreateThread(NULL, 0, enterAndLeave, &w, 0, NULL);
	while (cs.sharedEnterCount < 2) // the waiter has counted itself in
		Sleep(1);
	while (!cs.eventWait)
		Sleep(1);
	EXPECT_EQ(w.got, 0);
	EXPECT_EQ(cs.ownerThreadID, GetCurrentThreadId());
	csLeave(&cs); // wakes exactly that waiter
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(w.got, 1);
	EXPECT_EQ(cs.ownerThreadID, 0u);
	EXPECT_EQ(cs.sharedEnterCount, 0);
	CloseHandle(cs.eventWait);
}

TEST(EventCriticalSection, LeaveByANonHolderChangesNothing)
{
	EventCriticalSection cs = {};
	csEnter(&cs);
	{
		HkAssertRecorder rec;
		HANDLE t = CreateThread(NULL, 0, leaveWithoutHolding, &cs, 0, NULL);
		WaitForSingleObject(t, INFINITE);
		CloseHandle(t);
		ASSERT_EQ(rec.count(), 1);
		// Development mode: an assertion quoting the check.
		EXPECT_STREQ(rec.last().expr, "cs->ownerThreadID == GetCurrentThreadId()");
	}
	EXPECT_EQ(cs.ownerThreadID, GetCurrentThreadId());
	EXPECT_EQ(cs.ownerEnterCount, 1u);
	EXPECT_EQ(cs.sharedEnterCount, 1);
	csLeave(&cs);
	EXPECT_EQ(cs.ownerThreadID, 0u);
}
