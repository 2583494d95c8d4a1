// Ticks and the profiled wrappers (profiler off: they behave as the calls).
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "timing.h"

static std::string hexOf(int v)
{
	const char *digits = "0123456789abcdef";
	std::string out;
	unsigned u = (unsigned)v;
	do {
		out.insert(out.begin(), digits[u % 16]);
		u /= 16;
	} while (u);
	return out;
}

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

TEST(Stopwatch, PausedTimeIsNotCountedAndStaleHandlesAreRejected)
{
	TimerHandle t = timerAlloc();
	ASSERT_GE(t, 0);
	timerAddSeconds(t, 2.0f);
	EXPECT_GE(timerElapsed(t), 2.0f);
	timerPause(t);
	timerPause(t); // twice: still one pause
	float paused = timerElapsed(t);
	Sleep(20);
	EXPECT_EQ(timerElapsed(t), paused); // no time passes while paused
	timerUnpause(t);
	timerStart(t);
	EXPECT_LT(timerElapsed(t), 1.0f);
	timerFree(t);

	TimerHandle again = timerAlloc(); // the same slot, a new generation
	EXPECT_EQ(again & 0xFFFF, t & 0xFFFF);
	EXPECT_NE(again, t);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(timerElapsed(t), 0.0f);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().text, ("Bad timer handle 0x" + hexOf(t) + ".").c_str());
	}
	timerFree(again);
}

TEST(Stopwatch, ThePoolRunsOutOnceFatallyThenGivesMinusOne)
{
	std::vector<TimerHandle> held;
	HkAssertRecorder rec;
	TimerHandle h;
	while ((h = timerAlloc()) >= 0)
		held.push_back(h);
	EXPECT_EQ(held.size(), 128u);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "ran out of timers!");
	EXPECT_EQ(timerAlloc(), -1);
	EXPECT_EQ(rec.count(), 1); // reported only the first time
	for (TimerHandle x : held)
		timerFree(x);
}

TEST(WallClock, SecondsSince2000MatchTheSystemClock)
{
	SYSTEMTIME st;
	GetSystemTime(&st);
	uint32_t s = timeSecondsSince2000();
	// Whole days since 2000-01-01 from the calendar, compared in days.
	FILETIME ft;
	SystemTimeToFileTime(&st, &ft);
	uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	uint64_t days = (ticks / 10000000ull - 12591158400ull) / 86400;
	EXPECT_EQ(s / 86400, days);
	SYSTEMTIME y2k = {2000, 1, 6, 1, 0, 0, 0, 0};
	SystemTimeToFileTime(&y2k, &ft);
	EXPECT_EQ(((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime), 125911584000000000ull);
	timeSecondsSince2000EnableCache(1);
	uint32_t cached = timeSecondsSince2000();
	EXPECT_GE(cached, s);
	timeSecondsSince2000EnableCache(0);
}
