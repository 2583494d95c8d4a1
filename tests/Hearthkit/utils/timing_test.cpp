// Ticks and the profiled wrappers (profiler off: they behave as the calls).
#include "hk_test.h"

#include <windows.h>

#include "timing.h"

namespace {

struct TickRun {
	volatile LONG backwards;
};

DWORD WINAPI readTicks(void *p)
{
	TickRun *r = (TickRun *)p;
	int64_t prev = timerCpuTicks64();
	for (int i = 0; i < 20000; i++) {
		int64_t now = timerCpuTicks64();
		if (now < prev)
			InterlockedIncrement(&r->backwards);
		prev = now;
	}
	return 0;
}

} // namespace

TEST(Ticks, NeverDecreaseOnAThreadAndConvertBySpeed)
{
	TickRun r = {0};
	HANDLE threads[3];
	for (HANDLE &h : threads)
		h = CreateThread(NULL, 0, readTicks, &r, 0, NULL);
	WaitForMultipleObjects(3, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	EXPECT_EQ(r.backwards, 0);
	int64_t f = timerCpuSpeed64();
	ASSERT_GT(f, 0);
	EXPECT_DOUBLE_EQ(timerSeconds64(f), 1.0);
	EXPECT_DOUBLE_EQ(timerSeconds64(f / 2 * 3), (double)(f / 2 * 3) / (double)f);
}

TEST(Ticks, ForcedFallbackClockContinuesWithoutSteppingBack)
{
	int64_t a = timerCpuTicks64(); // this thread has read a tick
	force_bad_cpu = 1;
	int64_t b = timerCpuTicks64(); // switches the process
	force_bad_cpu = 0;
	int64_t c = timerCpuTicks64();
	Sleep(20);
	int64_t d = timerCpuTicks64();
	EXPECT_GE(b, a);
	EXPECT_GE(c, b);
	EXPECT_GT(d, c); // the fallback clock advances
}

TEST(TimedWrappers, PassResultsThrough)
{
	HANDLE ev = CreateEventA(NULL, TRUE, FALSE, NULL);
	EXPECT_EQ(WAIT_TIMED(ev, 0), (DWORD)WAIT_TIMEOUT);
	EXPECT_TRUE(SetEvent_timed(ev));
	EXPECT_EQ(WAIT_TIMED(ev, INFINITE), (DWORD)WAIT_OBJECT_0);
	EXPECT_EQ(WAITEX_TIMED(ev, 0, FALSE), (DWORD)WAIT_OBJECT_0);
	EXPECT_TRUE(ResetEvent_timed(ev));
	EXPECT_EQ(WAIT_TIMED_TEXT(ev, 0, "WaitForSingleObject(ev)"), (DWORD)WAIT_TIMEOUT);
	CloseHandle(ev);
	EXPECT_EQ(SLEEPEX_TIMED(0, FALSE), 0u);
	SLEEP_TIMED(0);

	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	CS_ENTER_TIMED(&cs);
	CS_ENTER_TIMED(&cs); // recursive like the plain call
	EXPECT_TRUE(TryEnterCriticalSection_timed(&cs));
	LeaveCriticalSection_timed(&cs);
	LeaveCriticalSection(&cs);
	LeaveCriticalSection(&cs);
	DeleteCriticalSection(&cs);
}
