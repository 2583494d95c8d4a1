// Thread-exit callbacks: order, arguments, the thread-local value, and the
// FlsAlloc hook firing for plain CreateThread threads.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "AtExit.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "earray.h"
#include "superassert.h"
#include "threadutil.h"
#include "timedcallback.h"

namespace {

struct Call {
	int which;
	void *user;
	uint32_t threadId;
	void *tlsValue;
};

CRITICAL_SECTION g_lock;
std::vector<Call> g_calls;

void record(int which, void *user, uint32_t threadId, void *tlsValue)
{
	EnterCriticalSection(&g_lock);
	g_calls.push_back({which, user, threadId, tlsValue});
	LeaveCriticalSection(&g_lock);
}

void first(void *user, uint32_t tid, void *v) { record(1, user, tid, v); }
void second(void *user, uint32_t tid, void *v) { record(2, user, tid, v); }
void counter(void *user, uint32_t, void *) { InterlockedIncrement((volatile LONG *)user); }
DWORD g_deferredRanOn;
void deferred(void *user, uint32_t tid, void *v)
{
	g_deferredRanOn = GetCurrentThreadId();
	record(3, user, tid, v);
}

uint32_t g_slot = THREADLOCAL_INVALID;
volatile LONG g_fillerCalls;

struct Registered {
	Registered()
	{
		InitializeCriticalSection(&g_lock);
		g_slot = threadLocalAlloc();
		atExitRegister(first, (void *)0xA1, (int)g_slot);
		atExitRegisterSimple(second, (void *)0xB2);
		Earray_InitSystem();
		TimedCallback_Startup();
		atExitRegisterDeferredTls(deferred, (void *)0xC3, (int)g_slot);
	}
};

void registerOnce()
{
	static Registered r;
}

DWORD WINAPI setsSlotThenEnds(void *value)
{
	threadLocalSet(g_slot, value);
	return 0;
}

DWORD WINAPI plainThread(void *)
{
	atExitArmThread();
	return 0;
}

std::vector<Call> callsOf(DWORD tid)
{
	std::vector<Call> out;
	EnterCriticalSection(&g_lock);
	for (const Call &c : g_calls)
		if (c.threadId == tid)
			out.push_back(c);
	LeaveCriticalSection(&g_lock);
	return out;
}

DWORD runThread(LPTHREAD_START_ROUTINE fn, void *arg)
{
	DWORD tid = 0;
	HANDLE h = CreateThread(NULL, 0, fn, arg, 0, &tid);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	return tid;
}

} // namespace

TEST(AtExit, RunsInOrderWithUserValueThreadIdAndSlotValue)
{
	registerOnce();
	DWORD tid = runThread(setsSlotThenEnds, (void *)0x5150);
	std::vector<Call> calls = callsOf(tid);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].which, 1);
	EXPECT_EQ(calls[0].user, (void *)0xA1);
	EXPECT_EQ(calls[0].tlsValue, (void *)0x5150); // the ending thread's own value
	EXPECT_EQ(calls[1].which, 2);
	EXPECT_EQ(calls[1].user, (void *)0xB2);
	EXPECT_EQ(calls[1].tlsValue, nullptr); // registered without a slot
}

TEST(AtExit, ArmedThreadWithoutSlotValueGetsNull)
{
	registerOnce();
	DWORD tid = runThread(plainThread, NULL);
	std::vector<Call> calls = callsOf(tid);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].tlsValue, nullptr);
}

TEST(AtExit, DisableAtExitRunsNothing)
{
	registerOnce();
	DisableAtExit = 1;
	DWORD tid = runThread(setsSlotThenEnds, (void *)1);
	DisableAtExit = 0;
	EXPECT_TRUE(callsOf(tid).empty());
}

TEST(AtExit, NothingRunsWhileACrashReportIsInProgress)
{
	registerOnce();
	int previous = superassertSetInProgress(1);
	DWORD tid = runThread(setsSlotThenEnds, (void *)1);
	superassertSetInProgress(previous);
	EXPECT_TRUE(callsOf(tid).empty());
	TimedCallback_Tick(0, 1);
	EXPECT_TRUE(callsOf(tid).empty()) << "nor deferred";
}

TEST(AtExit, DeferredCallRunsAtTheNextTickWithTheEndedThreadsValues)
{
	registerOnce();
	TimedCallback_Tick(0, 1); // what earlier tests queued
	DWORD tid = runThread(setsSlotThenEnds, (void *)0x77);
	EXPECT_EQ(callsOf(tid).size(), 2u) << "the deferred call waits for the tick";
	TimedCallback_Tick(0, 1);
	std::vector<Call> calls = callsOf(tid);
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[2].which, 3);
	EXPECT_EQ(calls[2].user, (void *)0xC3);
	EXPECT_EQ(calls[2].tlsValue, (void *)0x77);
	EXPECT_EQ(g_deferredRanOn, GetCurrentThreadId()) << "runs on the ticking thread";
	TimedCallback_Tick(0, 1);
	EXPECT_EQ(callsOf(tid).size(), 3u) << "once";
}

namespace {

// What another thread holds when the process ends: it is ended there and
// never lets go.
volatile int32_t g_heldGuard;
CRITICAL_SECTION g_heldLock;
HANDLE g_holding;

DWORD WINAPI holdsGuardAndLock(void *)
{
	onceGuardBegin(&g_heldGuard);
	EnterCriticalSection(&g_heldLock);
	SetEvent(g_holding);
	Sleep(INFINITE);
	return 0;
}

void waitsOnTheGuard(void *, uint32_t, void *) { onceGuardBegin(&g_heldGuard); }
void waitsOnTheLock(void *, uint32_t, void *)
{
	EnterCriticalSection(&g_heldLock);
	LeaveCriticalSection(&g_heldLock);
}

} // namespace

// The child's main thread is armed and its callbacks wait on what a thread
// ended by the exit held: the process must still end, with its tests' code.
TEST(AtExit, TheProcessEndsThoughAnEndedThreadHeldWhatACallbackWaitsOn)
{
	if (hkInChild()) {
		InitializeCriticalSection(&g_heldLock);
		g_holding = CreateEventA(NULL, TRUE, FALSE, NULL);
		HANDLE h = CreateThread(NULL, 0, holdsGuardAndLock, NULL, 0, NULL);
		ASSERT_NE(h, nullptr);
		CloseHandle(h);
		ASSERT_EQ(WaitForSingleObject(g_holding, INFINITE), WAIT_OBJECT_0);
		ASSERT_TRUE(atExitRegisterSimple(waitsOnTheGuard, NULL));
		ASSERT_TRUE(atExitRegisterSimple(waitsOnTheLock, NULL));
		atExitArmThread();
		return;
	}
	EXPECT_EQ(hkRunInChild("AtExit.TheProcessEndsThoughAnEndedThreadHeldWhatACallbackWaitsOn"), 0u);
}

// Last in this program: fills the table.
TEST(AtExit, ThirtyThirdRegistrationIsRefused)
{
	registerOnce();
	HkAssertRecorder rec;
	int accepted = 0;
	for (int i = 0; i < 40; i++)
		accepted += atExitRegisterSimple(counter, (void *)&g_fillerCalls);
	EXPECT_EQ(accepted, AT_EXIT_MAX_CALLBACKS - 3);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 40 - (AT_EXIT_MAX_CALLBACKS - 3));
	runThread(plainThread, NULL);
	EXPECT_EQ(g_fillerCalls, AT_EXIT_MAX_CALLBACKS - 3);
	// A refused deferred registration gives its pair back.
	EXPECT_EQ(atExitRegisterDeferred(deferred, NULL), 0);
}
