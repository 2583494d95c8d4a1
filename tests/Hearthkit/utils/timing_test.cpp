// Ticks and the profiled wrappers (profiler off: they behave as the calls).
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "estring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "timing.h"

// Lower-case hex without leading zeros, built from the last digit: 26 gives "a", then "1a". The
// unsigned conversion makes negative handles print as their bit pattern, and the do loop gives "0"
// for zero.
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

// Several threads share one record, so the count is raised with an interlocked increment.
struct TickRun {
	volatile LONG backwards;
};

// Compares a reading only with the one before it on the same thread, so the order between threads
// is not tested.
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
	// The expected value is formed from the same integer expression, so an odd f that loses half a
	// tick in f / 2 does no harm.
	EXPECT_DOUBLE_EQ(timerSeconds64(f / 2 * 3), (double)(f / 2 * 3) / (double)f);
}

TEST(TimedWrappers, PassResultsThrough)
{
	// A manual-reset event, initially unset. It stays signalled through both successful waits
	// until ResetEvent_timed; an auto-reset event would be used up by the first.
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
	// Two enters and one successful try make three holds, so three leaves must follow before the
	// section is deleted. Timed and plain calls may be mixed.
	LeaveCriticalSection_timed(&cs);
	LeaveCriticalSection(&cs);
	LeaveCriticalSection(&cs);
	DeleteCriticalSection(&cs);
}

TEST(Stopwatch, PausedTimeIsNotCountedAndStaleHandlesAreRejected)
{
	TimerHandle t = timerAlloc();
	ASSERT_GE(t, 0);
	// Moves the elapsed time forward without sleeping.
	timerAddSeconds(t, 2.0f);
	EXPECT_GE(timerElapsed(t), 2.0f);
	timerPause(t);
	timerPause(t); // twice: still one pause
	float paused = timerElapsed(t);
	Sleep(20);
	EXPECT_EQ(timerElapsed(t), paused); // no time passes while paused
	timerUnpause(t);
	// Starting again drops the two added seconds, which is why less than one second is expected
	// next.
	timerStart(t);
	EXPECT_LT(timerElapsed(t), 1.0f);
	timerFree(t);

	TimerHandle again = timerAlloc(); // the same slot, a new generation
	// The low 16 bits are the slot and the rest changes with each reuse, which lets the old handle
	// be recognised as stale.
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
	// Has to exist before the loop, because the allocation that ends it raises a fatal assert.
	HkAssertRecorder rec;
	TimerHandle h;
	while ((h = timerAlloc()) >= 0)
		held.push_back(h);
	// Holds only if no timer is still allocated when the loop begins, so a test that forgets
	// timerFree makes this one fail.
	EXPECT_EQ(held.size(), 128u);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "ran out of timers!");
	EXPECT_EQ(timerAlloc(), -1);
	EXPECT_EQ(rec.count(), 1); // reported only the first time
	// The slots go back to the pool for the tests that follow.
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
	// A FILETIME counts 100 ns units from 1601, so ten million make a second, and 12591158400
	// seconds lie between 1601 and 2000.
	uint64_t days = (ticks / 10000000ull - 12591158400ull) / 86400;
	EXPECT_EQ(s / 86400, days);
	// The fields are year, month, day of week, day: 1 January 2000, a Saturday. The result
	// confirms the offset used above, multiplied by ten million.
	SYSTEMTIME y2k = {2000, 1, 6, 1, 0, 0, 0, 0};
	SystemTimeToFileTime(&y2k, &ft);
	EXPECT_EQ(((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime), 125911584000000000ull);
	timeSecondsSince2000EnableCache(1);
	uint32_t cached = timeSecondsSince2000();
	EXPECT_GE(cached, s);
	// The cache is a global switch, turned off again so that later calls read the clock.
	timeSecondsSince2000EnableCache(0);
}

// ---------------------------------------------------------------------------
// Ticks: the shift rule, the 32-bit tick and tick texts
// ---------------------------------------------------------------------------

TEST(Ticks, ShiftRuleOverATableOfFrequencies)
{
	// The shift is the smallest that brings the speed down to 20000 or less: 3579545 >> 7 is
	// 27965, still too high, and >> 8 is 13982. The limit applies to the shifted value, so 40001
	// >> 1 = 20000 passes.
	struct Case {
		int64_t frequency;
		int shift;
		uint32_t speed;
	} cases[] = {
		{3579545, 8, 13982},         // ACPI timer
		{10000000, 9, 19531},        // 100 ns units (Wine)
		{1000000000, 16, 15258},     // nanoseconds
		{2500000000ll, 17, 19073},   // a 2.5 GHz time-stamp counter
		{20000, 0, 20000},
		{40000, 1, 20000},
		{40001, 1, 20000},
		{1000, 0, 1000},             // slower than the range: shift 0
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.frequency);
		int shift = timerTickShiftForFrequency(c.frequency);
		EXPECT_EQ(shift, c.shift);
		EXPECT_EQ((uint32_t)(c.frequency >> shift), c.speed);
	}
	// This machine's counter gets the same rule, and lands in the range.
	EXPECT_EQ(timerCpuSpeed(), (uint32_t)(timerCpuSpeed64() >> timerTickShiftForFrequency(timerCpuSpeed64())));
	// A value above 20000 is halved at least to 10000, so a faster counter lands between the two
	// limits.
	EXPECT_GE(timerCpuSpeed(), 10000u);
	EXPECT_LE(timerCpuSpeed(), 20000u);
	EXPECT_NE(timerCpuTicks(), 0u);
	EXPECT_NE(timerWholeSeconds(), 0u);
	EXPECT_NE(timeGetTimeNonZero(), 0ul);
	EXPECT_FLOAT_EQ(timerSeconds(timerCpuSpeed()), 1.0f);
	EXPECT_GE(timerGetCpuHzFromRegistry(), 0);
}

TEST(Ticks, TickTextsByMagnitude)
{
	int64_t f = timerCpuSpeed64();
	// The fractions of f below must be exact, down to f / 200000, or the printed amounts would
	// differ from the table.
	if (f % 1000000)
		GTEST_SKIP() << "counter frequency " << f << " is not a whole number of MHz";
	struct Case {
		int64_t ticks;
		const char *tail;
	} cases[] = {
		{61 * f, " ticks - 1 minute 1 second"},
		{f * 5 / 2, " ticks - 2.50 seconds"},
		{f, " ticks - 1.00 seconds"},
		{f / 2, " ticks - 500 mSecs"},
		{f / 200, " ticks - 5.00 mSecs"},
		{f / 2000, " ticks - 500 uSecs"},
		{f / 200000, " ticks - 5.00 uSecs"},
		{0, " ticks (< 1 uSec)"},
	};
	char *text = NULL;
	for (const Case &c : cases) {
		timerTicksToEString(c.ticks, &text);
		// The text is not cleared between rows, so an exact match also shows that the call
		// replaces the old contents.
		EXPECT_EQ(std::string(text), std::to_string(c.ticks) + c.tail);
	}
	estrDestroy(&text);
}

// ---------------------------------------------------------------------------
// The fallback clock: forced switch and a wrapping millisecond source
// ---------------------------------------------------------------------------

namespace {

// unsigned long has 32 bits on Windows, so adding to it wraps by itself. volatile because other
// threads read it through fakeMs.
volatile unsigned long g_fakeMs = 0xFFFFF000ul; // 4,096 ms before the wrap
unsigned long fakeMs(void)
{
	return g_fakeMs;
}

struct SwitchRun {
	int64_t reads[6];
	volatile LONG stop;
	volatile LONG backwards;
};

DWORD WINAPI switchThread(void *p)
{
	SwitchRun *r = (SwitchRun *)p;
	// Gives the last value of the counter, from which the fallback clock is later shown to
	// continue.
	r->reads[0] = timerCpuTicks64(); // first read on this thread: the counter
	Sleep(2);
	r->reads[1] = timerCpuTicks64(); // second read with force_bad_cpu: switches
	r->reads[2] = timerCpuTicks64(); // frozen source: no progress
	return 0;
}

// Reads until told to stop, so that steps, the wrap and the change of source all happen while
// other threads are using the clock.
DWORD WINAPI watchThread(void *p)
{
	SwitchRun *r = (SwitchRun *)p;
	int64_t prev = timerCpuTicks64();
	while (!r->stop) {
		int64_t now = timerCpuTicks64();
		if (now < prev)
			InterlockedIncrement(&r->backwards);
		prev = now;
	}
	return 0;
}

} // namespace

TEST(Ticks, ForcedSwitchAndAWrappingMillisecondSourceStayMonotonic)
{
	int64_t f = timerCpuSpeed64();
	// Milliseconds are turned into ticks as ms * (f / 1000), which is exact only for whole kHz.
	if (f % 1000)
		GTEST_SKIP() << "counter frequency " << f << " is not a whole number of kHz";
	SwitchRun r = {};
	int64_t mainBefore = timerCpuTicks64();

	// No other thread reads while force_bad_cpu is set, so the switch is this
	// thread's second read.
	timerSetFallbackMsecSource(fakeMs);
	// Set after the source is in place, so that the switch starts from the fake milliseconds and
	// not from the real timer.
	force_bad_cpu = 1;
	HANDLE t = CreateThread(NULL, 0, switchThread, &r, 0, NULL);
	// The thread must have finished its second read before the flag is cleared, or the switch
	// would not take place.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	force_bad_cpu = 0;

	EXPECT_GT(r.reads[1], r.reads[0]); // the first read did not switch
	EXPECT_EQ(r.reads[2], r.reads[1]); // now on the frozen fallback clock
	// The main thread last read the original counter, and its first reading after the switch must
	// not go back.
	EXPECT_GE(timerCpuTicks64(), mainBefore);

	HANDLE watchers[2];
	for (HANDLE &h : watchers)
		h = CreateThread(NULL, 0, watchThread, &r, 0, NULL);
	// The shared clock advances by the source's milliseconds, across the
	// 32-bit wrap (4,096 ms away) and a day beyond it.
	struct Step {
		// advanceMs is the step from the previous row and totalMs the sum so far. The first 10000
		// ms already cross the wrap and leave the source at 5904.
		unsigned long advanceMs;
		int64_t totalMs;
	} steps[] = {{10000, 10000}, {4000, 14000}, {86400000, 86414000}};
	int64_t first = 0;
	for (const Step &s : steps) {
		g_fakeMs = g_fakeMs + s.advanceMs;
		int64_t v = timerCpuTicks64();
		// The first step works the starting point out backwards, so its own check cannot fail; the
		// later steps and the comparison with reads[0] do the testing.
		if (!first)
			first = v - s.totalMs * (f / 1000);
		EXPECT_EQ(v - first, s.totalMs * (f / 1000)) << s.totalMs;
		// Gives the watching threads time to read the new value before the next jump.
		Sleep(5);
	}
	EXPECT_LT((unsigned long)g_fakeMs, 0xFFFFF000ul); // it did wrap
	EXPECT_EQ(first, r.reads[0]); // continued from the last good tick

	// Back to the real multimedia timer: the clock goes on from here.
	int64_t beforeReal = timerCpuTicks64();
	timerSetFallbackMsecSource(NULL);
	Sleep(20);
	EXPECT_GT(timerCpuTicks64(), beforeReal);

	// Stopped only after the return to the real timer, so the watchers cover that change too.
	r.stop = 1;
	WaitForMultipleObjects(2, watchers, TRUE, INFINITE);
	for (HANDLE h : watchers)
		CloseHandle(h);
	EXPECT_EQ(r.backwards, 0);
}

// ---------------------------------------------------------------------------
// Timing histories
// ---------------------------------------------------------------------------

namespace {

// Stores times as successive pushes would.
void fillHistory(TimingHistory *h, std::initializer_list<float> times)
{
	// Known times replace clock readings so that results can be exact. newest moves on before the
	// store, and filled stops at the capacity once the ring overwrites old entries.
	for (float t : times) {
		h->newest = (h->newest + 1) % h->capacity;
		h->times[h->newest] = t;
		if (h->filled < h->capacity)
			h->filled++;
	}
}

} // namespace

TEST(TimingHistory, StatisticsAtTheirEdges)
{
	EXPECT_EQ(timingHistoryAverageInInterval(NULL, 1), 0.0f);
	EXPECT_EQ(timingHistoryMostInInterval(NULL, 1), 0);
	EXPECT_EQ(timingHistoryCountInLast(NULL, 1), 0);
	timingHistoryPush(NULL);

	TimingHistory *h = timingHistoryCreate(4);
	// An empty ring of four points at its last slot, so the first push lands in slot 0.
	EXPECT_EQ(h->newest, 3);
	EXPECT_EQ(timingHistoryAverageInInterval(h, 1), 0.0f); // empty
	EXPECT_EQ(timingHistoryShortestSpan(h, 2), 0.0f);
	fillHistory(h, {7.0f});
	EXPECT_EQ(timingHistoryAverageInInterval(h, 1), 0.0f); // one entry
	EXPECT_EQ(timingHistorySpanOfLast(h, 3), 0.0f);

	// A ring of four that has wrapped: 0.5, 1.0, 3.0 and 3.5 remain, oldest
	// first (7.0 and 0.0 pushed out... 7.0 only).
	timingHistoryClear(h);
	// The fifth time goes into slot 0 over 9.0, so the oldest entry is in slot 1 and the newest in
	// slot 0; reading from slot 0 up would be out of order.
	fillHistory(h, {9.0f, 0.5f, 1.0f, 3.0f, 3.5f});
	EXPECT_EQ(h->filled, 4);
	// Windows of 1 s: {0.5, 1.0} 2, {1.0} 1, {3.0, 3.5} 2 (reaches the newest).
	EXPECT_FLOAT_EQ(timingHistoryAverageInInterval(h, 1), 5.0f / 3.0f);
	EXPECT_EQ(timingHistoryMostInInterval(h, 1), 2);
	// With a length of zero a window holds just its own entry, which gives four windows of one.
	EXPECT_FLOAT_EQ(timingHistoryAverageInInterval(h, 0), 1.0f);
	EXPECT_EQ(timingHistoryMostInInterval(h, 0), 1);
	EXPECT_EQ(timingHistoryAverageInInterval(h, -1), 0.0f);
	EXPECT_EQ(timingHistoryMostInInterval(h, -1), 0);
	// The first window reaches the newest: one window of four.
	EXPECT_FLOAT_EQ(timingHistoryAverageInInterval(h, 10), 4.0f);

	EXPECT_EQ(timingHistoryCountInLast(h, 0), 1);
	// Counted back from the newest entry, 3.5, with the edge included: 0.5 reaches 3.0, and 2.5
	// reaches 1.0 for three entries.
	EXPECT_EQ(timingHistoryCountInLast(h, 0.5f), 2);
	EXPECT_EQ(timingHistoryCountInLast(h, 2.5f), 3);
	EXPECT_EQ(timingHistoryCountInLast(h, 100), 4);

	// Spans of runs of two: 0.5, 2.0, 0.5.
	EXPECT_FLOAT_EQ(timingHistoryShortestSpan(h, 2), 0.5f);
	// (0.5 + 2.0 + 0.5) / 3 is 1.0.
	EXPECT_FLOAT_EQ(timingHistoryAverageSpan(h, 2), 1.0f);
	EXPECT_FLOAT_EQ(timingHistoryShortestSpan(h, 10), 3.0f); // clamped to four
	EXPECT_FLOAT_EQ(timingHistoryAverageSpan(h, 10), 3.0f);
	// A run of one entry has no span, so the answer is 0.
	EXPECT_EQ(timingHistoryShortestSpan(h, 1), 0.0f);
	EXPECT_EQ(timingHistoryAverageSpan(h, 1), 0.0f);
	EXPECT_FLOAT_EQ(timingHistorySpanOfLast(h, 2), 0.5f);
	EXPECT_FLOAT_EQ(timingHistorySpanOfLast(h, 3), 2.5f);
	EXPECT_FLOAT_EQ(timingHistorySpanOfLast(h, 9), 3.0f);

	timingHistoryClear(h);
	EXPECT_EQ(h->filled, 0);
	EXPECT_EQ(h->newest, 3);
	timingHistoryPush(h);
	timingHistoryPush(h);
	EXPECT_EQ(h->filled, 2);
	// Real pushes store clock readings, so only their order can be checked; two quick pushes may
	// be equal.
	EXPECT_LE(h->times[0], h->times[1]);
	timingHistoryDestroy(h);
}

static std::string readWholeFile(const char *path)
{
	std::string out;
	HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	// A marker instead of "", so that a file that cannot be opened differs from an empty one.
	if (f == INVALID_HANDLE_VALUE)
		return "<missing>";
	char buf[512];
	DWORD n;
	while (ReadFile(f, buf, sizeof(buf), &n, NULL) && n)
		out.append(buf, n);
	CloseHandle(f);
	return out;
}

TEST(TimingHistory, WritesBucketCountsFromTheOldestEntry)
{
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	// With 0 as the number the call picks a unique name and creates the file, so the first write
	// meets an existing one.
	GetTempFileNameA(dir, "thw", 0, path);
	TimingHistory *h = timingHistoryCreate(8);
	fillHistory(h, {1.2f, 1.4f, 2.5f, 4.9f});
	EXPECT_EQ(timingHistoryWriteFile(h, 1, path), 0);
	// Buckets begin at the whole second of the oldest entry, 1. Both 1.2 and 1.4 fall there, and
	// the empty bucket 3 is still listed with 0.
	EXPECT_EQ(readWholeFile(path), "1,2\n2,1\n3,0\n4,1\n");
	EXPECT_EQ(timingHistoryWriteFile(h, 2, path), 0);
	// Two-second buckets from 1 to 3 and from 3 to 5: three entries, then 4.9 alone.
	EXPECT_EQ(readWholeFile(path), "1,3\n3,1\n");
	// Refused: a negative or zero bucket, a path that cannot be opened.
	EXPECT_EQ(timingHistoryWriteFile(h, -1, path), 0);
	EXPECT_EQ(timingHistoryWriteFile(h, 0, path), 0);
	// Success and refusal both return 0, so the unchanged file is what shows that the two calls
	// wrote nothing.
	EXPECT_EQ(readWholeFile(path), "1,3\n3,1\n");
	EXPECT_EQ(timingHistoryWriteFile(h, 1, "Z:\\no\\such\\dir\\x.csv"), 0);
	DeleteFileA(path);
	timingHistoryDestroy(h);
}

// ---------------------------------------------------------------------------
// Frame-locked timer
// ---------------------------------------------------------------------------

TEST(FrameLockedTimer, AStallIsCappedAtHalfASecond)
{
	int64_t f = timerCpuSpeed64();
	FrameLockedTimer *timer = NULL;
	frameLockedTimerCreate(&timer, 60, 1);
	ASSERT_NE(timer, nullptr);
	// Two seconds pass before the first frame.
	timer->scaledClock -= 2 * f;
	// Moving both clocks back makes the frame see two seconds without sleeping; with one of them
	// left alone, scaled and real time would disagree.
	timer->lastRealTick -= 2 * f;
	frameLockedTimerStartNewFrame(timer, 1.0f);
	float seconds = -1, real = -1;
	frameLockedTimerGetFrameTime(timer, &seconds, NULL, NULL);
	frameLockedTimerGetFrameTimeReal(timer, &real);
	EXPECT_FLOAT_EQ(seconds, 0.5f);
	// The cap applies to the frame time only, and the real time still reports the whole stall.
	EXPECT_GE(real, 2.0f);
	EXPECT_LT(real, 3.0f);
	uint32_t total = 0, thisTick = 0, units = 0, count = 0;
	frameLockedTimerGetFrames(timer, &total, &thisTick, NULL, NULL);
	frameLockedTimerGetUnits(timer, &units);
	frameLockedTimerGetFrameCount(timer, &count);
	// Half a second at 60 units a second is 30 units, and with one unit to a frame that is 30
	// frames.
	EXPECT_EQ(thisTick, 30u);
	EXPECT_EQ(total, 30u);
	EXPECT_EQ(units, 30u);
	EXPECT_EQ(count, 1u);
	// The scaled clock followed real time: the next frame is short again.
	frameLockedTimerStartNewFrame(timer, 1.0f);
	frameLockedTimerGetFrameTime(timer, &seconds, NULL, NULL);
	EXPECT_LT(seconds, 0.5f);
	float soFar = -1;
	frameLockedTimerGetSecondsSoFar(timer, &soFar);
	EXPECT_GE(soFar, 0.0f);
	frameLockedTimerDestroy(&timer);
	EXPECT_EQ(timer, nullptr);
	// Destroying clears the caller's pointer, so a second call meets null and must accept it, as
	// must starting a frame.
	frameLockedTimerDestroy(&timer);
	frameLockedTimerStartNewFrame(NULL, 1.0f);
}

TEST(FrameLockedTimer, FixedFramesCountWholeFramesAndFractions)
{
	int64_t f = timerCpuSpeed64();
	if (f % 1000000)
		GTEST_SKIP() << "counter frequency " << f << " is not a whole number of MHz";
	FrameLockedTimer *timer = NULL;
	frameLockedTimerCreate(&timer, 60, 4); // 15 frames a second
	frameLockedTimerSetFixedFrameSeconds(timer, 0.1f); // 6 units a tick
	// A frame takes 4 units. The first tick's 6 units give 1 frame and leave 2, a fraction of 0.5;
	// the next 6 make 8, which is 2 frames and no rest, and the pattern repeats.
	struct Expect {
		uint32_t thisTick, total;
		float fraction;
	} expect[] = {{1, 1, 0.5f}, {2, 3, 0.0f}, {1, 4, 0.5f}, {2, 6, 0.0f}, {1, 7, 0.5f},
		{2, 9, 0.0f}, {1, 10, 0.5f}, {2, 12, 0.0f}, {1, 13, 0.5f}, {2, 15, 0.0f}, {1, 16, 0.5f}};
	int tick = 0;
	for (const Expect &e : expect) {
		SCOPED_TRACE(tick++);
		frameLockedTimerStartNewFrame(timer, 0.5f); // fixed seconds ignore the scale
		uint32_t total = 0, thisTick = 0, prevTotal = 0;
		float cur = -1, prev = -1, seconds = 0;
		uint32_t scaledMs = 0;
		frameLockedTimerGetFrames(timer, &total, &thisTick, &prevTotal, NULL);
		frameLockedTimerGetFraction(timer, &cur, &prev);
		frameLockedTimerGetFrameTime(timer, &seconds, NULL, &scaledMs);
		EXPECT_EQ(thisTick, e.thisTick);
		EXPECT_EQ(total, e.total);
		EXPECT_FLOAT_EQ(cur, e.fraction);
		// The previous total is the one from before this tick, so the frames just counted are the
		// difference.
		EXPECT_EQ(prevTotal, total - thisTick);
		EXPECT_FLOAT_EQ(seconds, 0.1f);
		EXPECT_EQ(scaledMs, 100u);
	}
	// The 16 frames used 64 units in all, yet the stored count is below 60, so it does not grow
	// without limit.
	EXPECT_LT(timer->unitsConsumed, 60u);
	// Overrides the count for the current tick, which was 1 after the last row.
	frameLockedTimerSetFramesThisTick(timer, 9);
	uint32_t thisTick = 0;
	frameLockedTimerGetFrames(timer, NULL, &thisTick, NULL, NULL);
	EXPECT_EQ(thisTick, 9u);
	frameLockedTimerDestroy(&timer);
}
