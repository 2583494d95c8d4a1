// Ticks and the profiled wrappers (profiler off: they behave as the calls).
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "autorun.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "hk_printcapture.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"

// Gives the bits of v as lower-case hex without leading zeros, building the text from the last
// digit forward. The cast to unsigned keeps the remainder in 0 to 15 for a negative v, and the
// do-while lets 0 produce "0" instead of an empty text. For 26, the loop puts 'a' first and then
// '1' in front of it: "1a". The stopwatch test uses it to build the expected handle text.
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

// Reads the ticks again; counts the read in *backwards when it is below *prev.
void readTickAfter(int64_t *prev, volatile LONG *backwards)
{
	// Each caller keeps its own prev, so the comparison covers the reads of one thread and says
	// nothing about the order between threads. An equal value is accepted, because two reads may
	// fall on the same tick.
	int64_t now = timerCpuTicks64();
	if (now < *prev)
		InterlockedIncrement(backwards);
	*prev = now;
}

// State shared by the three reader threads. The running previous value stays a local of each
// thread, so only the count of failures needs interlocked access.
struct TickRun {
	volatile LONG backwards;
};

DWORD WINAPI readTicks(void *p)
{
	TickRun *r = (TickRun *)p;
	int64_t prev = timerCpuTicks64();
	for (int i = 0; i < 20000; i++)
		readTickAfter(&prev, &r->backwards);
	return 0;
}

} // namespace

// Starts three threads that read the tick clock at the same time and expects that none of them saw
// its own sequence go down. It then ties ticks to seconds: as many ticks as timerCpuSpeed64()
// reports must convert to 1.0 second.
TEST(Ticks, NeverDecreaseOnAThreadAndConvertBySpeed)
{
	TickRun r = {0};
	HANDLE threads[3];
	for (HANDLE &h : threads)
		h = CreateThread(NULL, 0, readTicks, &r, 0, NULL);
	// The threads write to r on this stack frame, so the test must wait for all three before it
	// reads the count or returns.
	WaitForMultipleObjects(3, threads, TRUE, INFINITE);
	for (HANDLE h : threads)
		CloseHandle(h);
	EXPECT_EQ(r.backwards, 0);
	int64_t f = timerCpuSpeed64();
	ASSERT_GT(f, 0);
	EXPECT_DOUBLE_EQ(timerSeconds64(f), 1.0);
	// f / 2 * 3 is integer arithmetic, so the expected value repeats the same truncated product
	// and does not assume 1.5. With f = 10,000,000 the argument is 15,000,000 ticks, which is 1.5
	// seconds.
	EXPECT_DOUBLE_EQ(timerSeconds64(f / 2 * 3), (double)(f / 2 * 3) / (double)f);
}

TEST(TimedWrappers, PassResultsThrough)
{
	// A manual-reset event, initially not signalled. It stays signalled after a successful wait,
	// so the two waits after SetEvent_timed both succeed. An auto-reset event would be consumed by
	// the first one and the second would time out.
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
	// Two enters and one successful try make three levels of ownership, so three leaves must
	// follow before the section is deleted. The timed and plain leave calls are mixed, which works
	// only if the wrappers act on the same section object as the Win32 calls.
	CS_ENTER_TIMED(&cs);
	CS_ENTER_TIMED(&cs); // recursive like the plain call
	EXPECT_TRUE(TryEnterCriticalSection_timed(&cs));
	LeaveCriticalSection_timed(&cs);
	LeaveCriticalSection(&cs);
	LeaveCriticalSection(&cs);
	DeleteCriticalSection(&cs);
}

// Walks one stopwatch through add, pause, unpause, start and free, then allocates again to look at
// how handles are built. The low 16 bits of a handle choose the slot and the rest change with each
// reuse, so a handle kept after timerFree no longer matches its slot.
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
	// An exact float comparison is right here: a paused timer must return the stored value itself,
	// while even a small amount of counted time from the 20 ms sleep could change it.
	EXPECT_EQ(timerElapsed(t), paused); // no time passes while paused
	timerUnpause(t);
	timerStart(t);
	// timerStart begins again from zero. The two seconds added earlier must be gone, otherwise the
	// result would still be at least 2.
	EXPECT_LT(timerElapsed(t), 1.0f);
	timerFree(t);

	TimerHandle again = timerAlloc(); // the same slot, a new generation
	EXPECT_EQ(again & 0xFFFF, t & 0xFFFF);
	EXPECT_NE(again, t);
	{
		// The recorder is scoped to this block, so it collects just the report raised by the stale
		// handle. The call itself must still return 0 and leave the new owner of the slot alone.
		HkAssertRecorder rec;
		EXPECT_EQ(timerElapsed(t), 0.0f);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().text, ("Bad timer handle 0x" + hexOf(t) + ".").c_str());
	}
	timerFree(again);
}

// Allocates until timerAlloc returns a negative handle. The count of 128 holds only if no other
// stopwatch is in use when the test starts, so a test that forgets timerFree would make this one
// fail.
TEST(Stopwatch, ThePoolRunsOutOnceFatallyThenGivesMinusOne)
{
	std::vector<TimerHandle> held;
	HkAssertRecorder rec;
	TimerHandle h;
	// The call that ends this loop is the first failing one, and it raises the fatal assert that
	// the recorder catches. Without a recorder in place before the loop, that assert would not be
	// captured.
	while ((h = timerAlloc()) >= 0)
		held.push_back(h);
	EXPECT_EQ(held.size(), 128u);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "ran out of timers!");
	EXPECT_EQ(timerAlloc(), -1);
	EXPECT_EQ(rec.count(), 1); // reported only the first time
	// The pool is shared by the process, so the slots are given back for whatever runs next.
	for (TimerHandle x : held)
		timerFree(x);
}

// Checks the seconds clock against Win32 time by two routes: the current date reduced to whole
// days, and the fixed FILETIME of the 2000 epoch. It ends with the cache switched off again,
// because that setting outlives the test.
TEST(WallClock, SecondsSince2000MatchTheSystemClock)
{
	SYSTEMTIME st;
	GetSystemTime(&st);
	uint32_t s = timeSecondsSince2000();
	// Whole days since 2000-01-01 from the calendar, compared in days.
	FILETIME ft;
	SystemTimeToFileTime(&st, &ft);
	uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	// FILETIME counts 100 ns units from 1601, so dividing by 10,000,000 gives seconds, and
	// 12,591,158,400 is the number of seconds from 1601 to 2000. Comparing days instead of seconds
	// tolerates the short gap between the two clock reads.
	uint64_t days = (ticks / 10000000ull - 12591158400ull) / 86400;
	EXPECT_EQ(s / 86400, days);
	// SYSTEMTIME puts the weekday between month and day, so 6, 1 means a Saturday, the first. The
	// same order applies to the other SYSTEMTIME initialisers here.
	SYSTEMTIME y2k = {2000, 1, 6, 1, 0, 0, 0, 0};
	SystemTimeToFileTime(&y2k, &ft);
	EXPECT_EQ(((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime), 125911584000000000ull);
	timeSecondsSince2000EnableCache(1);
	uint32_t cached = timeSecondsSince2000();
	EXPECT_GE(cached, s);
	timeSecondsSince2000EnableCache(0);
}

// ---------------------------------------------------------------------------
// Ticks: the shift rule, the 32-bit tick and tick texts
// ---------------------------------------------------------------------------

TEST(Ticks, ShiftRuleOverATableOfFrequencies)
{
	// The expected shift is the smallest one that brings the frequency down to 20,000 or less. For
	// 10,000,000 a shift of 8 still leaves 39,062, while 9 gives 19,531. The limit applies to the
	// truncated result: 40,001 >> 1 is exactly 20,000, so one shift is enough.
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
	// The lower bound follows from the rule: shifting stops at the first value not above 20,000,
	// and halving anything above 20,000 leaves at least 10,000. It holds for a counter of at least
	// 10,000 Hz.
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
	// The table divides the frequency by up to 200,000 and expects exact texts. With whole MHz
	// these divisions have no remainder: at 10,000,000 Hz, f / 200000 is 50 ticks, exactly 5.00
	// microseconds. Other frequencies would truncate and could print a different last digit.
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
	// One estring serves every row. It starts as NULL, each call must replace the previous text
	// and not append to it, and a single estrDestroy at the end releases it.
	char *text = NULL;
	for (const Case &c : cases) {
		timerTicksToEString(c.ticks, &text);
		EXPECT_EQ(std::string(text), std::to_string(c.ticks) + c.tail);
	}
	estrDestroy(&text);
}

// ---------------------------------------------------------------------------
// The fallback clock: forced switch and a wrapping millisecond source
// ---------------------------------------------------------------------------

namespace {

// Volatile because the test thread moves it while the watcher threads read it through fakeMs. An
// unsigned long has 32 bits on Windows, so additions wrap just as the real millisecond timer does.
volatile unsigned long g_fakeMs = 0xFFFFF000ul; // 4,096 ms before the wrap
unsigned long fakeMs(void)
{
	return g_fakeMs;
}

// Passed to the switching thread and later to the two watchers. The reads are filled by one thread
// and examined only after that thread has ended, so they need no locking; stop and backwards are
// used while threads are running.
struct SwitchRun {
	int64_t reads[6];
	volatile LONG stop;
	volatile LONG backwards;
};

DWORD WINAPI switchThread(void *p)
{
	SwitchRun *r = (SwitchRun *)p;
	r->reads[0] = timerCpuTicks64(); // first read on this thread: the counter
	// Lets the performance counter move on between the two reads. That makes the later equality of
	// reads[0] and reads[1] meaningful: the second value has to come from the switch and not from
	// a counter that simply had not advanced.
	Sleep(2);
	r->reads[1] = timerCpuTicks64(); // second read with force_bad_cpu: switches
	r->reads[2] = timerCpuTicks64(); // frozen source: no progress
	return 0;
}

// Polls the clock without a pause until stop is set, so every step of the fake source and the
// return to the real one happens while other threads are reading.
DWORD WINAPI watchThread(void *p)
{
	SwitchRun *r = (SwitchRun *)p;
	int64_t prev = timerCpuTicks64();
	while (!r->stop)
		readTickAfter(&prev, &r->backwards);
	return 0;
}

} // namespace

// Forces the tick clock off the performance counter and onto a millisecond source that the test
// controls, then moves that source by known amounts. The order matters: install the source, set
// force_bad_cpu, let one thread perform the switch, clear the flag, and only then start the
// watchers. Clearing the flag does not undo the switch, as the later reads on this thread follow
// the fake source.
TEST(Ticks, ForcedSwitchAndAWrappingMillisecondSourceStayMonotonic)
{
	int64_t f = timerCpuSpeed64();
	// The expected values use f / 1000 ticks per millisecond, which must be a whole number. At
	// 10,000,000 Hz it is 10,000 ticks, so 10,000 ms are 100,000,000 ticks.
	if (f % 1000)
		GTEST_SKIP() << "counter frequency " << f << " is not a whole number of kHz";
	SwitchRun r = {};
	int64_t mainBefore = timerCpuTicks64();

	// No other thread reads while force_bad_cpu is set, so the switch is this
	// thread's second read.
	timerSetFallbackMsecSource(fakeMs);
	force_bad_cpu = 1;
	HANDLE t = CreateThread(NULL, 0, switchThread, &r, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	force_bad_cpu = 0;

	// The switch read is the last good tick plus the milliseconds since the
	// switch (none): the thread's previous value. It gave the new counter
	// value, which the never-step-back clamp then held.
	EXPECT_EQ(r.reads[1], r.reads[0]);
	EXPECT_EQ(r.reads[2], r.reads[1]); // now on the frozen fallback clock
	EXPECT_GE(timerCpuTicks64(), mainBefore);

	HANDLE watchers[2];
	for (HANDLE &h : watchers)
		h = CreateThread(NULL, 0, watchThread, &r, 0, NULL);
	// The shared clock advances by the source's milliseconds, across the
	// 32-bit wrap (4,096 ms away) and a day beyond it.
	struct Step {
		unsigned long advanceMs;
		int64_t totalMs;
	} steps[] = {{10000, 10000}, {4000, 14000}, {86400000, 86414000}};
	// Tick value at which the fallback clock started, worked out backwards from the first step.
	// That step therefore only sets the base, the later steps check the growth from it, and the
	// comparison with reads[0] after the loop checks the base itself.
	int64_t first = 0;
	for (const Step &s : steps) {
		// The first step already crosses the wrap: 4,096 ms reach zero and the remaining 5,904
		// become the new source value. The clock must still report 10,000 ms of progress, so
		// differences have to be taken modulo 32 bits and summed in 64.
		g_fakeMs = g_fakeMs + s.advanceMs;
		int64_t v = timerCpuTicks64();
		if (!first)
			first = v - s.totalMs * (f / 1000);
		EXPECT_EQ(v - first, s.totalMs * (f / 1000)) << s.totalMs;
		// Gives the watchers time to read the clock at this step before the source moves again.
		Sleep(5);
	}
	EXPECT_LT((unsigned long)g_fakeMs, 0xFFFFF000ul); // it did wrap
	EXPECT_EQ(first, r.reads[0]); // continued from the last good tick

	// Back to the real multimedia timer: the clock goes on from here.
	int64_t beforeReal = timerCpuTicks64();
	timerSetFallbackMsecSource(NULL);
	Sleep(20);
	EXPECT_GT(timerCpuTicks64(), beforeReal);

	// The watchers are stopped only after the change back to the real timer, so they have observed
	// that change too. The wait that follows must finish before r leaves scope.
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
	// Writes the entries directly because timingHistoryPush stamps the current time, which a test
	// cannot choose. A new history has newest at capacity - 1, so the first entry goes to slot 0,
	// and filled stops growing at the capacity while newest keeps going round.
	for (float t : times) {
		h->newest = (h->newest + 1) % h->capacity;
		h->times[h->newest] = t;
		if (h->filled < h->capacity)
			h->filled++;
	}
}

} // namespace

// Puts chosen times into a small ring and checks each statistic for NULL, for too few entries, for
// a wrapped ring and for intervals that land exactly on an entry. Later expectations build on the
// entries left by the earlier steps, so the order of the blocks matters.
TEST(TimingHistory, StatisticsAtTheirEdges)
{
	EXPECT_EQ(timingHistoryAverageInInterval(NULL, 1), 0.0f);
	EXPECT_EQ(timingHistoryMostInInterval(NULL, 1), 0);
	EXPECT_EQ(timingHistoryCountInLast(NULL, 1), 0);
	timingHistoryPush(NULL);

	TimingHistory *h = timingHistoryCreate(4);
	// newest starts at the last slot, so that advancing it by one modulo four puts the first entry
	// at index 0.
	EXPECT_EQ(h->newest, 3);
	EXPECT_EQ(timingHistoryAverageInInterval(h, 1), 0.0f); // empty
	EXPECT_EQ(timingHistoryShortestSpan(h, 2), 0.0f);
	fillHistory(h, {7.0f});
	EXPECT_EQ(timingHistoryAverageInInterval(h, 1), 0.0f); // one entry
	EXPECT_EQ(timingHistorySpanOfLast(h, 3), 0.0f);

	// A ring of four that has wrapped: 0.5, 1.0, 3.0 and 3.5 remain, oldest
	// first (7.0 and 0.0 pushed out... 7.0 only).
	timingHistoryClear(h);
	// Five entries in four slots: 9.0 goes to slot 0 and is overwritten by 3.5, so the oldest
	// entry is now in slot 1. A statistic that started at slot 0 instead of the oldest entry would
	// see the times out of order.
	fillHistory(h, {9.0f, 0.5f, 1.0f, 3.0f, 3.5f});
	EXPECT_EQ(h->filled, 4);
	// Windows of 1 s: {0.5, 1.0} 2, {1.0} 1, {3.0, 3.5} 2 (reaches the newest).
	EXPECT_FLOAT_EQ(timingHistoryAverageInInterval(h, 1), 5.0f / 3.0f);
	// The largest of the window counts 2, 1 and 2. No window is opened at 3.5, since the one from
	// 3.0 has already reached the newest entry; a fourth window would change the average from 5/3
	// to 1.5.
	EXPECT_EQ(timingHistoryMostInInterval(h, 1), 2);
	EXPECT_FLOAT_EQ(timingHistoryAverageInInterval(h, 0), 1.0f);
	EXPECT_EQ(timingHistoryMostInInterval(h, 0), 1);
	EXPECT_EQ(timingHistoryAverageInInterval(h, -1), 0.0f);
	EXPECT_EQ(timingHistoryMostInInterval(h, -1), 0);
	// The first window reaches the newest: one window of four.
	EXPECT_FLOAT_EQ(timingHistoryAverageInInterval(h, 10), 4.0f);

	// The interval is measured back from the newest entry, not from the current time, and its far
	// end is included. With 0.5 the entry at 3.0 lies exactly on the edge and counts; with 2.5 the
	// entry at 1.0 does as well.
	EXPECT_EQ(timingHistoryCountInLast(h, 0), 1);
	EXPECT_EQ(timingHistoryCountInLast(h, 0.5f), 2);
	EXPECT_EQ(timingHistoryCountInLast(h, 2.5f), 3);
	EXPECT_EQ(timingHistoryCountInLast(h, 100), 4);

	// Spans of runs of two: 0.5, 2.0, 0.5.
	EXPECT_FLOAT_EQ(timingHistoryShortestSpan(h, 2), 0.5f);
	// The mean of the three spans is (0.5 + 2.0 + 0.5) / 3 = 1.0. A run longer than the history
	// shrinks to the entries present, which leaves the single span 3.5 - 0.5 = 3.0, and a run of
	// one has no span and gives 0.
	EXPECT_FLOAT_EQ(timingHistoryAverageSpan(h, 2), 1.0f);
	EXPECT_FLOAT_EQ(timingHistoryShortestSpan(h, 10), 3.0f); // clamped to four
	EXPECT_FLOAT_EQ(timingHistoryAverageSpan(h, 10), 3.0f);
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
	// Less-or-equal, because two pushes in a row can receive the same time.
	EXPECT_LE(h->times[0], h->times[1]);
	timingHistoryDestroy(h);
}

static std::string readWholeFile(const char *path)
{
	std::string out;
	HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	// A marker text instead of an empty one, so that a file that cannot be opened does not look
	// like a file that was written empty.
	if (f == INVALID_HANDLE_VALUE)
		return "<missing>";
	char buf[512];
	DWORD n;
	// Ends on a read error as well as at the end of the file, where ReadFile succeeds with zero
	// bytes. The bytes are taken unchanged, so the expected "\n" line ends must be in the file as
	// they stand, without a carriage return.
	while (ReadFile(f, buf, sizeof(buf), &n, NULL) && n)
		out.append(buf, n);
	CloseHandle(f);
	return out;
}

// Writes histories to a temporary file and compares the whole text. The function returns 0 for
// good and for refused calls alike, so the contents of the file are the only evidence of what
// happened.
TEST(TimingHistory, WritesBucketCountsFromTheOldestEntry)
{
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	GetTempFileNameA(dir, "thw", 0, path);
	TimingHistory *h = timingHistoryCreate(8);
	fillHistory(h, {1.2f, 1.4f, 2.5f, 4.9f});
	EXPECT_EQ(timingHistoryWriteFile(h, 1, path), 0);
	// Each line is a bucket's start and its count. 1.2 and 1.4 share bucket 1, 2.5 is in 2, and
	// 4.9 is in 4; the empty bucket 3 is still written. With a width of 2 the first bucket takes
	// three entries and the next one takes 4.9.
	EXPECT_EQ(readWholeFile(path), "1,2\n2,1\n3,0\n4,1\n");
	EXPECT_EQ(timingHistoryWriteFile(h, 2, path), 0);
	EXPECT_EQ(readWholeFile(path), "1,3\n3,1\n");
	// Refused: a negative or zero bucket, a path that cannot be opened.
	EXPECT_EQ(timingHistoryWriteFile(h, -1, path), 0);
	EXPECT_EQ(timingHistoryWriteFile(h, 0, path), 0);
	// The text from the last accepted call must survive, so a bad bucket width has to be refused
	// before the file is opened for writing and truncated.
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
	// 60 units a second with one unit to a frame, so the frame and unit counts below agree.
	frameLockedTimerCreate(&timer, 60, 1);
	ASSERT_NE(timer, nullptr);
	// Two seconds pass before the first frame.
	timer->scaledClock -= 2 * f;
	timer->lastRealTick -= 2 * f;
	frameLockedTimerStartNewFrame(timer, 1.0f);
	float seconds = -1, real = -1;
	frameLockedTimerGetFrameTime(timer, &seconds, NULL, NULL);
	frameLockedTimerGetFrameTimeReal(timer, &real);
	EXPECT_FLOAT_EQ(seconds, 0.5f);
	EXPECT_GE(real, 2.0f);
	EXPECT_LT(real, 3.0f);
	uint32_t total = 0, thisTick = 0, units = 0, count = 0;
	frameLockedTimerGetFrames(timer, &total, &thisTick, NULL, NULL);
	frameLockedTimerGetUnits(timer, &units);
	frameLockedTimerGetFrameCount(timer, &count);
	// The capped half second at 60 units a second gives 30 units, hence 30 frames, although the
	// real frame time reports the full two seconds or more.
	EXPECT_EQ(thisTick, 30u);
	EXPECT_EQ(total, 30u);
	EXPECT_EQ(units, 30u);
	EXPECT_EQ(count, 1u);
	// The scaled clock followed real time: the next frame is short again.
	frameLockedTimerStartNewFrame(timer, 1.0f);
	frameLockedTimerGetFrameTime(timer, &seconds, NULL, NULL);
	// If the stall were merely spread over several frames, 1.5 seconds would be left over and this
	// frame would be capped at 0.5 again.
	EXPECT_LT(seconds, 0.5f);
	float soFar = -1;
	frameLockedTimerGetSecondsSoFar(timer, &soFar);
	EXPECT_GE(soFar, 0.0f);
	frameLockedTimerDestroy(&timer);
	EXPECT_EQ(timer, nullptr);
	// Destroying clears the caller's pointer, and a second destroy through the cleared pointer
	// must do nothing. Starting a frame on a NULL timer is accepted in the same way.
	frameLockedTimerDestroy(&timer);
	frameLockedTimerStartNewFrame(NULL, 1.0f);
}

// Runs the timer with a fixed 0.1 seconds a tick and follows how units left over from one tick
// carry into the next. The results do not depend on how fast the test runs.
TEST(FrameLockedTimer, FixedFramesCountWholeFramesAndFractions)
{
	int64_t f = timerCpuSpeed64();
	if (f % 1000000)
		GTEST_SKIP() << "counter frequency " << f << " is not a whole number of MHz";
	FrameLockedTimer *timer = NULL;
	frameLockedTimerCreate(&timer, 60, 4); // 15 frames a second
	frameLockedTimerSetFixedFrameSeconds(timer, 0.1f); // 6 units a tick
	// Each tick adds 0.1 * 60 = 6 units and a frame takes 4. Tick one gives one frame with 2 units
	// left, a fraction of 0.5; tick two has 2 + 6 = 8 units, which gives two frames and no
	// remainder. The pattern repeats, and 66 units after eleven ticks make 16 frames and a half.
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
		EXPECT_EQ(prevTotal, total - thisTick);
		EXPECT_FLOAT_EQ(seconds, 0.1f);
		EXPECT_EQ(scaledMs, 100u);
	}
	// Eleven ticks add 66 units, more than the 60 of one second, so the field must have been
	// brought back below 60 while the totals above carried on without a jump.
	EXPECT_LT(timer->unitsConsumed, 60u);
	frameLockedTimerSetFramesThisTick(timer, 9);
	uint32_t thisTick = 0;
	frameLockedTimerGetFrames(timer, NULL, &thisTick, NULL, NULL);
	EXPECT_EQ(thisTick, 9u);
	frameLockedTimerDestroy(&timer);
}

// ---------------------------------------------------------------------------
// Wall clock: cache, server offset
// ---------------------------------------------------------------------------

TEST(WallClock, TheCacheReadsTheClockEveryThousandthCall)
{
	// Takes a real reading first. The test then plants values straight into ss2000, the
	// process-wide cache record, so it can tell a cached answer from a fresh one.
	timeSecondsSince2000Update();
	timeSecondsSince2000EnableCache(1);
	ss2000.secondsCached = 12345;
	// The count has to start at zero for the loop to be exact: calls 1 to 999 return the planted
	// 12345, and the 1,000th reads the clock and stores the result.
	ss2000.callCount = 0;
	for (int i = 1; i < 1000; i++)
		ASSERT_EQ(timeSecondsSince2000(), 12345u) << i;
	uint32_t fresh = timeSecondsSince2000(); // the 1,000th
	// 700,000,000 seconds is a little over 22 years after 2000, so the value cannot be the planted
	// one and must come from the system clock.
	EXPECT_GT(fresh, 700000000u);
	EXPECT_EQ(ss2000.secondsCached, fresh);

	// Caching on before the first update: warned once, then updated.
	ss2000.secondsCached = 0;
	{
		HkAssertRecorder rec;
		EXPECT_GT(timeSecondsSince2000(), 700000000u);
		// Clearing the cached value again recreates the state that raised the warning. The second
		// call must update once more but stay silent, which is why the recorder holds one report
		// after two such calls.
		ss2000.secondsCached = 0;
		timeSecondsSince2000();
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "ss2000.secondsCached");
		EXPECT_STREQ(rec.last().msg, "Called timeSecondsSince2000() before it got its initial update, call timeSecondsSince2000Update() earlier");
	}
	timeSecondsSince2000EnableCache(0);
	EXPECT_EQ(timeSecondsSince2000(), timeSecondsSince2000Uncached());
	int64_t ms = timeMsecsSince2000();
	EXPECT_LE(ms / 1000 - (int64_t)timeSecondsSince2000Uncached(), 1);
	// The microsecond clock counts from 1601, like FILETIME. Adding the seconds between 1601 and
	// 2000 to the other clock puts both on one scale, and whole days absorb the time between the
	// reads.
	EXPECT_EQ(timeGetSystemMicroseconds() / 1000000 / 86400, ((int64_t)timeFileTimeOf2000() / 10000000 + timeSecondsSince2000()) / 86400);
}

TEST(WallClock, TheServerOffsetMovesOnlyBeyondOneSecond)
{
	// Holds the local clock at 1,000,000 through the cache. Resetting the call count keeps it
	// there, since the few calls below stay well short of the 1,000th that would read the real
	// time.
	timeSecondsSince2000EnableCache(1);
	ss2000.secondsCached = 1000000;
	ss2000.callCount = 0;
	// Each server time is compared with the offset in force, not with zero. 1,000,002 differs by 2
	// and sets the offset to 2; 1,000,003 and 1,000,001 are then each one second away from that
	// and change nothing; 1,000,000 is two away and brings it back to 0. Offsets are unsigned, so
	// -10 is kept as its 32-bit wrap and still adds up correctly.
	struct Step {
		uint32_t server;
		uint32_t offset;
	} steps[] = {{1000001, 0}, {1000002, 2}, {1000003, 2}, {1000001, 2}, {1000000, (uint32_t)-0}, {999990, (uint32_t)-10}};
	for (const Step &s : steps) {
		timeSetServerSecondsSince2000(s.server);
		// Converting local time 0 returns the offset by itself, so it can be checked without a
		// separate accessor.
		EXPECT_EQ(timeServerSecondsFromLocal(0), s.offset) << s.server;
	}
	EXPECT_EQ(timeServerSecondsSince2000(), 1000000u - 10);
	EXPECT_EQ(timeLocalSecondsFromServer(999990), 1000000u);
	ss2000.callCount = 0;
	// Puts the offset back to 0 for later tests. This takes effect because the current -10 is more
	// than one second away.
	timeSetServerSecondsSince2000(1000000);
	EXPECT_EQ(timeServerSecondsFromLocal(0), 0u);
	timeSecondsSince2000EnableCache(0);
}

// ---------------------------------------------------------------------------
// Wall clock: conversions and formatters
// ---------------------------------------------------------------------------

static const uint32_t T_JUL = 773150400; // 2024-07-01 12:00:00 UTC, a Monday
static const uint32_t T_JAN = 758635200; // 2024-01-15 12:00:00 UTC, a Monday
// Seconds from 1970-01-01 to 2000-01-01, which is 10,957 days. Adding it turns a count since 2000
// into a time_t.
static const int64_t UNIX_2000 = 946684800;

// The test command pins TZ to Newfoundland rules: -3:30, daylight -2:30 from
// the second Sunday of March to the first Sunday of November.
static bool pinnedZone()
{
	TIME_ZONE_INFORMATION tz;
	GetTimeZoneInformation(&tz);
	// Win32 gives the bias as UTC minus local time in minutes. 210 is therefore 3:30 behind UTC,
	// and the daylight bias of -60 makes it 150, or 2:30 behind.
	return tz.Bias == 210 && tz.DaylightBias == -60;
}
// A macro and not a function, because ASSERT_TRUE returns from the function it is written in.
// Expanded in the test body it ends the test; inside a helper it would only end the helper.
#define EXPECT_PINNED_ZONE() ASSERT_TRUE(pinnedZone()) << "run the tests through tools/with-wine.sh, which pins TZ"

static std::string sysTimeText(const SYSTEMTIME &st)
{
	// NULL and 0 select the formatter's static buffer. Copying the text into a std::string lets
	// two results be compared in one expression, where two raw pointers to that buffer would show
	// the same text.
	return timeMakeDateStringFromSystemTime(&st, NULL, 0);
}

TEST(WallClock, ConversionsBetweenSecondsAndCalendarRecords)
{
	EXPECT_PINNED_ZONE();
	SYSTEMTIME st;
	// Rows at the edges: the first second, the last second of a day, the day after a leap day in
	// 2000, the first time_t that no longer fits in a signed 32-bit value (2,147,483,648 -
	// 946,684,800 = 1,200,798,848), and the largest 32-bit count. Weekdays run from 0 for Sunday.
	struct Case {
		uint32_t t;
		const char *utc;
		int weekday;
	} cases[] = {
		{0, "2000-01-01 00:00:00", 6},
		{1, "2000-01-01 00:00:01", 6},
		{86399, "2000-01-01 23:59:59", 6},
		{5184000, "2000-03-01 00:00:00", 3},
		{762566399, "2024-02-29 23:59:59", 4},
		{T_JUL, "2024-07-01 12:00:00", 1},
		{1200798848, "2038-01-19 03:14:08", 2},
		{4294967295u, "2136-02-07 06:28:15", 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.utc);
		timeSystemTimeFromSecondsSince2000(&st, c.t);
		EXPECT_EQ(sysTimeText(st), c.utc);
		EXPECT_EQ(st.wDayOfWeek, c.weekday);
		EXPECT_EQ(timeGetSecondsSince2000FromSystemTime(&st), c.t);
		// The same as Win32's own conversion.
		FILETIME ft;
		ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
		EXPECT_EQ(timeGetSecondsSince2000FromFileTime(&ft), c.t);
		EXPECT_EQ(timeFileTimeFromSecondsSince2000(c.t), ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
		EXPECT_EQ(timeSecondsSince2000FromFileTimeValue(timeFileTimeFromSecondsSince2000(c.t)), c.t);
		struct tm tm;
		timeGetTmFromSecondsSince2000(c.t, &tm);
		EXPECT_EQ(timeGetSecondsSince2000FromTm(&tm), c.t);
		EXPECT_EQ(tm.tm_wday, c.weekday);
		// -1 tells the C library that it is not known whether daylight time applies, so it has to
		// decide for itself.
		EXPECT_EQ(tm.tm_isdst, -1);
		EXPECT_EQ(timeGetTimeTFromSecondsSince2000(c.t), (int64_t)c.t + UNIX_2000); // 64-bit past 2038
		EXPECT_EQ(timeGetSecondsSince2000FromTimeT(timeGetTimeTFromSecondsSince2000(c.t)), c.t);
		EXPECT_EQ(timeTimeTFromSecondsSince2000Utc(c.t), (int64_t)c.t + UNIX_2000);
		EXPECT_EQ(timeSecondsSince2000FromTimeTUtc((int64_t)c.t + UNIX_2000), c.t);
	}
	// Before 2000: 0.
	SYSTEMTIME y1999 = {1999, 12, 5, 31, 23, 59, 59, 0};
	// Times before the epoch give 0. Without that rule the unsigned subtraction would wrap to a
	// date near 2136.
	EXPECT_EQ(timeGetSecondsSince2000FromSystemTime(&y1999), 0u);
	EXPECT_EQ(timeGetSecondsSince2000FromTimeT(UNIX_2000 - 1), 0u);
	EXPECT_EQ(timeSecondsSince2000FromFileTimeValue(timeFileTimeOf2000() - 1), 0u);

	// Local time with that date's rules (daylight in July, standard in January).
	struct LocalCase {
		uint32_t t;
		const char *local;
		int offset;
	} locals[] = {
		{T_JUL, "2024-07-01 09:30:00", -9000},
		{T_JAN, "2024-01-15 08:30:00", -12600},
	};
	for (const LocalCase &c : locals) {
		timeLocalSystemTimeFromSecondsSince2000Tz(&st, c.t);
		EXPECT_EQ(sysTimeText(st), c.local);
		EXPECT_EQ(timeLocalOffsetSecondsAt(c.t), c.offset);
		struct tm tm;
		int64_t mk = timeGetLocalTmFromSecondsSince2000Tz(c.t, &tm);
		EXPECT_EQ(mk, (int64_t)c.t + UNIX_2000); // the local fields read back as local
		EXPECT_EQ(tm.tm_hour * 100 + tm.tm_min, c.offset == -9000 ? 930 : 830);
	}
	// The UTC fields read as local: 12:00 NDT is 14:30 UTC.
	EXPECT_EQ(timeGetTimeTFromSecondsSince2000Utc(T_JUL), (int64_t)T_JUL + UNIX_2000 + 9000);

	// Today's bias: the same shift for every date.
	int now = timeLocalOffsetSeconds();
	EXPECT_TRUE(now == -12600 || now == -9000) << now;
	for (uint32_t t : {T_JUL, T_JAN}) {
		timeLocalSystemTimeFromSecondsSince2000(&st, t);
		SYSTEMTIME shifted;
		// now is negative, and the sum is reduced to 32 bits by the cast, so adding it moves the
		// time back by 12,600 or 9,000 seconds.
		timeSystemTimeFromSecondsSince2000(&shifted, (uint32_t)(t + now));
		EXPECT_EQ(sysTimeText(st), sysTimeText(shifted));
		EXPECT_EQ(timeGetSecondsSince2000FromLocalSystemTime(&st), t);
		struct tm tm;
		timeGetLocalTmFromSecondsSince2000(t, &tm);
		EXPECT_EQ(timeGetSecondsSince2000FromLocalTm(&tm), t);
	}
	char offset[16] = "unchanged";
	EXPECT_STREQ(timeMakeUTCOffsetString(offset, sizeof(offset)), now == -12600 ? "-03:30" : "-02:30");
	// "-03:30" needs seven bytes with its NUL, so a buffer of six is exactly one too small.
	char small[6] = "keep";
	timeMakeUTCOffsetString(small, sizeof(small)); // does not fit: untouched
	EXPECT_STREQ(small, "keep");

	// Invalid local fields: reported, 0.
	struct tm bad = {};
	bad.tm_year = 124;
	bad.tm_mon = 12; // month 13
	bad.tm_mday = 1;
	HkAssertRecorder rec;
	EXPECT_EQ(timeGetSecondsSince2000FromLocalTm(&bad), 0u);
	ASSERT_EQ(rec.errors(), 1);
	// A match at position 0 is a prefix test. What follows the prefix is left open, so the check
	// does not depend on the rest of the message.
	EXPECT_EQ(std::string(rec.lastKind(HK_RAISED_ERROR).msg).rfind("SystemTimeToFileTime failure: ", 0), 0u);
}

TEST(WallClock, FormattersFromSystemTime)
{
	SYSTEMTIME st = {2024, 7, 1, 1, 13, 5, 9, 0};
	char buf[64];
	// These formatters share one signature, so one loop can try each with a caller's buffer and
	// with the static one. The weekday in st is 1, which the HTTP form prints as "Mon".
	struct Case {
		char *(*fn)(const SYSTEMTIME *, char *, int);
		const char *text;
	} cases[] = {
		{timeMakeDateStringFromSystemTime, "2024-07-01 13:05:09"},
		{timeMakeIso8601StringFromSystemTime, "20240701T13:05:09"},
		{timeMakeFilenameDateStringFromSystemTime, "2024-07-01_13-05-09"},
		{timeMakeDateOnlyStringFromSystemTime, "2024-07-01"},
		{timeMakeTivvoDateStringFromSystemTime, "07012413:05:09"},
		{timeMakeTimeOnlyStringFromSystemTime, "13:05:09"},
		{timeMakeLogDateStringFromSystemTime, "240701 13:05:09"},
		{timeMakeHttpDateStringFromSystemTime, "Mon, 01 Jul 2024 13:05:09 GMT"},
	};
	for (const Case &c : cases) {
		EXPECT_STREQ(c.fn(&st, buf, sizeof(buf)), c.text);
		EXPECT_STREQ(c.fn(&st, NULL, 0), c.text); // the static buffer
	}
	// Twelve-hour clock: 0 and 12 stay, 13 to 23 lose 12.
	struct Clock {
		int hour;
		int withSeconds, twentyFour;
		const char *text;
	} clocks[] = {{0, 0, 0, "00:30"}, {12, 0, 0, "12:30"}, {13, 0, 0, "01:30"}, {23, 1, 0, "11:30:09"},
		{13, 0, 1, "13:30"}, {13, 1, 1, "13:30:09"}};
	for (const Clock &c : clocks) {
		SYSTEMTIME t = {2024, 7, 1, 1, (WORD)c.hour, 30, 9, 0};
		EXPECT_STREQ(timeMakeClockStringFromSystemTime(&t, buf, sizeof(buf), c.withSeconds, c.twentyFour), c.text);
	}
	// Too small: asserted with the size, nothing written past it.
	struct Small {
		char *(*fn)(const SYSTEMTIME *, char *, int);
		int size;
		const char *expr;
	} smalls[] = {{timeMakeDateStringFromSystemTime, 19, "datestr_size >= 20"},
		{timeMakeIso8601StringFromSystemTime, 17, "datestr_size >= 18"},
		{timeMakeHttpDateStringFromSystemTime, 29, "datestr_size >= 30"}};
	for (const Small &s : smalls) {
		HkAssertRecorder rec;
		// The known fill makes a stray write visible. A refused call may still end the buffer with
		// a NUL at index 0, so the check looks at index 1.
		memset(buf, 'x', sizeof(buf));
		EXPECT_STREQ(s.fn(&st, buf, s.size), "");
		EXPECT_EQ(buf[1], 'x');
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, s.expr);
	}
	EXPECT_STREQ(timeMakeIso8601StringFromSystemTime(&st, buf, 18), "20240701T13:05:09");
}

TEST(WallClock, FormattersFromSecondsAndZones)
{
	EXPECT_PINNED_ZONE();
	char buf[64];
	EXPECT_STREQ(timeMakeDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "2024-07-01 12:00:00");
	EXPECT_STREQ(timeMakeFilenameDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "2024-07-01_12-00-00");
	EXPECT_STREQ(timeMakeDateOnlyStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "2024-07-01");
	EXPECT_STREQ(timeMakeTimeOnlyStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "12:00:00");
	EXPECT_STREQ(timeMakeHttpDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "Mon, 01 Jul 2024 12:00:00 GMT");
	EXPECT_STREQ(timeMakeHttpDateStringFromSecondsSince2000(buf, sizeof(buf), 0), "Sat, 01 Jan 2000 00:00:00 GMT");
	EXPECT_STREQ(timeMakeIso8601StringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "20240701T12:00:00");
	// The ISO forms print time 0 as all zeros, meaning no date, while the HTTP form above prints
	// the real start of 2000. A caller that stores 0 for an unset time sees the difference only in
	// the ISO texts.
	EXPECT_STREQ(timeMakeIso8601StringFromSecondsSince2000(buf, sizeof(buf), 0), "00000000T00:00:00");
	EXPECT_STREQ(timeMakeLocalIso8601StringFromSecondsSince2000(buf, sizeof(buf), 0), "00000000T00:00:00");
	EXPECT_STREQ(timeMakeLogDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), "240701 12:00:00");
	EXPECT_STREQ(timeMakeTivvoDateStringFromSecondsSince2000(T_JUL), "07012412:00:00");

	// Local (today's bias) is UTC shifted by the current offset.
	uint32_t shifted = (uint32_t)(T_JUL + timeLocalOffsetSeconds());
	// Kept as a std::string because the next call writes its own result into the same buf.
	std::string utcShifted = timeMakeDateStringFromSecondsSince2000(buf, sizeof(buf), shifted);
	EXPECT_EQ(timeMakeLocalDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL), utcShifted);
	// One text goes to buf and the other to the static buffer, so both still exist when they are
	// compared. Using buf for both would compare a text with itself.
	EXPECT_EQ(timeMakeLocalFilenameDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL),
		std::string(timeMakeFilenameDateStringFromSecondsSince2000(NULL, 0, shifted)));
	EXPECT_EQ(std::string(timeMakeLocalDateOnlyStringFromSecondsSince2000(buf, sizeof(buf), T_JUL)), utcShifted.substr(0, 10));
	EXPECT_EQ(std::string(timeMakeLocalTimeOnlyStringFromSecondsSince2000(buf, sizeof(buf), T_JUL)), utcShifted.substr(11));
	EXPECT_EQ(std::string(timeMakeLocalTivvoDateStringFromSecondsSince2000(T_JUL)), timeMakeTivvoDateStringFromSecondsSince2000(shifted));
	EXPECT_EQ(std::string(timeMakeLocalIso8601StringFromSecondsSince2000(buf, sizeof(buf), T_JUL)),
		std::string(timeMakeIso8601StringFromSecondsSince2000(NULL, 0, shifted)));
	// ctime form, local: "Mon Jul 01 08:30:00 2024" or 09:30 by today's bias.
	EXPECT_STREQ(timeMakeCTimeStringFromSecondsSince2000(T_JUL), timeMakeLocalDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL)[12] == '8'
		? "Mon Jul 01 08:30:00 2024" : "Mon Jul 01 09:30:00 2024");
	// Now: well-formed texts of the right lengths.
	EXPECT_EQ(strlen(timeMakeLocalDateString(buf, sizeof(buf))), 19u);
	EXPECT_EQ(strlen(timeMakeLocalDateOnlyString(buf, sizeof(buf))), 10u);
	EXPECT_EQ(strlen(timeMakeLocalTimeOnlyString(buf, sizeof(buf))), 8u);
	EXPECT_EQ(strlen(timeMakeLocalTivvoDateString(buf, sizeof(buf))), 14u);
	EXPECT_EQ(strlen(timeMakeLocalClockString(buf, sizeof(buf), 0, 1)), 5u);
	EXPECT_EQ(strlen(timeMakeLogDateString(buf, sizeof(buf))), 15u);

	// Pacific rules built by code, whatever the machine's zone.
	struct Pac {
		uint32_t t;
		const char *text;
	} pacs[] = {
		{T_JUL, "2024-07-01 05:00:00"},
		{T_JAN, "2024-01-15 04:00:00"},
		{763379999, "2024-03-10 01:59:59"}, // the last second of standard time
		{763380000, "2024-03-10 03:00:00"}, // 02:00 PST becomes 03:00 PDT
	};
	// Each time is formatted and the text is parsed back to the same second. The last two rows are
	// one second apart in UTC but an hour and a second apart on the clock, so both directions must
	// change their offset at the same moment.
	for (const Pac &p : pacs) {
		EXPECT_STREQ(timeMakePacificDateStringFromSecondsSince2000(buf, sizeof(buf), p.t), p.text);
		EXPECT_EQ(timeGetSecondsSince2000FromPacificDateString(p.text), p.t);
	}
	TIME_ZONE_INFORMATION pac;
	timeFillPacificTimeZone(&pac);
	EXPECT_EQ(pac.Bias, 480);
	EXPECT_EQ(pac.DaylightBias, -60);
	EXPECT_EQ(pac.DaylightDate.wMonth, 3);
	// In a recurring time zone rule, wDay is the occurrence of the weekday within the month and
	// not a date: 2 in March is the second one, 1 in November the first.
	EXPECT_EQ(pac.DaylightDate.wDay, 2);
	EXPECT_EQ(pac.StandardDate.wMonth, 11);
	EXPECT_EQ(pac.StandardDate.wDay, 1);

	// Zone modes.
	EXPECT_STREQ(timeGetShardTimeZoneMode(), "PAC");
	// Zone names are matched without regard to case. In July, Pacific is seven hours behind UTC,
	// "Rus" four ahead and "chn" eight ahead; "shd" follows the shard mode, which is PAC at this
	// point. An unknown or empty name falls back to UTC when formatting.
	struct Zone {
		const char *zone;
		const char *text;
	} zones[] = {
		{"utc", "2024-07-01 12:00:00"}, {"PAC", "2024-07-01 05:00:00"}, {"Rus", "2024-07-01 16:00:00"},
		{"chn", "2024-07-01 20:00:00"}, {"shd", "2024-07-01 05:00:00"}, {"xyz", "2024-07-01 12:00:00"},
		{"", "2024-07-01 12:00:00"},
	};
	for (const Zone &z : zones)
		EXPECT_STREQ(timeMakeZoneDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL, z.zone), z.text) << z.zone;
	// Just the first three characters are kept. The mode belongs to the process and changes what
	// "shd" means in both directions, so it is set back to PAC at the end.
	timeSetShardTimeZoneMode("CHN mode");
	EXPECT_STREQ(timeGetShardTimeZoneMode(), "CHN");
	EXPECT_STREQ(timeMakeZoneDateStringFromSecondsSince2000(buf, sizeof(buf), T_JUL, "SHD"), "2024-07-01 20:00:00");
	EXPECT_EQ(timeGetSecondsSince2000FromZoneDateString("shd2024-07-01 20:00:00"), T_JUL);
	timeSetShardTimeZoneMode("PAC");
}

// ---------------------------------------------------------------------------
// Parsers
// ---------------------------------------------------------------------------

TEST(DateParsers, TextToSecondsTables)
{
	EXPECT_PINNED_ZONE();
	// A parser returns 0 for a text it rejects, and 0 is also the valid start of 2000, so the two
	// cannot be told apart by the result. Zone offsets are subtracted with the same floor: 03:00
	// in a zone four hours ahead would fall before 2000 and gives 0, while 08:00:01 at eight hours
	// ahead gives 1.
	struct Case {
		uint32_t (*fn)(const char *);
		const char *text;
		uint32_t t;
	} cases[] = {
		{timeGetSecondsSince2000FromDateString, "2000-01-01 00:00:00", 0},
		{timeGetSecondsSince2000FromDateString, "2000-01-01 00:00:01", 1},
		{timeGetSecondsSince2000FromDateString, "1999-12-31 23:59:59", 0},
		{timeGetSecondsSince2000FromDateString, "2024-07-01 12:00:00", T_JUL},
		{timeGetSecondsSince2000FromDateString, "2024-07-01", T_JUL - 43200}, // no time: midnight
		{timeGetSecondsSince2000FromDateString, "2024-07-01 12", T_JUL},
		{timeGetSecondsSince2000FromDateString, "2024-13-01 12:00:00", 0},
		{timeGetSecondsSince2000FromDateString, "2024-02-30 12:00:00", 0},
		{timeGetSecondsSince2000FromDateString, "0000-07-01 12:00:00", 0},
		{timeGetSecondsSince2000FromDateString, "2024", 0},
		{timeGetSecondsSince2000FromDateString, "", 0},
		{timeGetSecondsSince2000FromDateString, "abcdefghijklmnopqrs", 0},
		{timeGetSecondsSince2000FromZoneDateString, "2024-07-01 12:00:00", T_JUL},
		{timeGetSecondsSince2000FromZoneDateString, "utc2024-07-01 12:00:00", T_JUL},
		{timeGetSecondsSince2000FromZoneDateString, "PAC2024-07-01 05:00:00", T_JUL},
		{timeGetSecondsSince2000FromZoneDateString, "rus2024-07-01 16:00:00", T_JUL},
		{timeGetSecondsSince2000FromZoneDateString, "CHN 2024-07-01 20:00:00", T_JUL},
		{timeGetSecondsSince2000FromZoneDateString, "rus2000-01-01 03:00:00", 0}, // below the offset
		{timeGetSecondsSince2000FromZoneDateString, "chn2000-01-01 08:00:00", 0},
		{timeGetSecondsSince2000FromZoneDateString, "chn2000-01-01 08:00:01", 1},
		{timeGetSecondsSince2000FromZoneDateString, "xyz2024-07-01 12:00:00", 0},
		{timeGetSecondsSince2000FromZoneDateString, "utc", 0},
		{timeGetSecondsSince2000FromLogDateString, "240701 12:00:00", T_JUL},
		{timeGetSecondsSince2000FromLogDateString, "240701 12:00:00 trailing text", T_JUL},
		{timeGetSecondsSince2000FromLogDateString, "240701-12:00:00", 0},
		{timeGetSecondsSince2000FromLogDateString, "24070 12:00:00", 0},
		{timeGetSecondsSince2000FromLogDateString, "2407a1 12:00:00", 0},
		{timeGetSecondsSince2000FromCTimeString, "Mon Jul 01 12:00:00 2024", T_JUL},
		{timeGetSecondsSince2000FromCTimeString, "Mon jul  1 12:00:00 2024", T_JUL},
		{timeGetSecondsSince2000FromCTimeString, "Sat Jan 01 00:00:01 2000", 0}, // before 2001
		{timeGetSecondsSince2000FromCTimeString, "Mon Jux 01 12:00:00 2024", 0},
		{timeGetSecondsSince2000FromCTimeString, "Mon Jul 01 12:00:00 202", 0},
		{timeGetSecondsSince2000FromTivvoDateString, "07012412:00:00", T_JUL},
		{timeGetSecondsSince2000FromTivvoDateString, "  07012412:30  ", T_JUL + 1800},
		{timeGetSecondsSince2000FromTivvoDateString, "07012412", T_JUL},
		{timeGetSecondsSince2000FromTivvoDateString, "070124", 0},
		{timeGetSecondsSince2000FromTivvoDateString, "0701241x", 0},
		{timeGetSecondsSince2000FromTivvoDateString, "07012412-30", 0},
		{timeGetSecondsSince2000FromTivvoDateString, "13012412", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.fn(c.text), c.t) << '"' << c.text << '"';

	// Local forms: today's bias.
	int now = timeLocalOffsetSeconds();
	// Local to UTC subtracts the offset. now is negative, so noon local lies later in UTC: with
	// -9000 it is T_JUL + 9000, or 14:30.
	EXPECT_EQ(timeGetSecondsSince2000FromLocalDateString("2024-07-01 12:00:00"), (uint32_t)(T_JUL - now));
	EXPECT_EQ(timeGetSecondsSince2000FromCompactLocalDateString("20240701 12:00:00"), (uint32_t)(T_JUL - now));
	EXPECT_EQ(timeGetSecondsSince2000FromCompactLocalDateString("20240701 12:00:0"), 0u); // 16 characters
	EXPECT_EQ(timeGetSecondsSince2000FromCompactLocalDateString("00000701 12:00:00"), 0u);
	EXPECT_EQ(timeGetSecondsSince2000FromCompactLocalDateString("20240001 12:00:00"), 0u);
	EXPECT_EQ(timeGetSecondsSince2000FromLocalTivvoDateString("07012412:00:00"), (uint32_t)(T_JUL - now));
	EXPECT_EQ(timeGetSecondsSince2000FromTivvoDateStringEx("07012412:00:00", 0), T_JUL);

	// time_t of date and time texts, local with that date's rules (NDT).
	const int64_t noonLocal = (int64_t)T_JUL + UNIX_2000 + 9000;
	EXPECT_EQ(timeGetTimeTFromDateStrings("2024-07-01", "12:00:00"), noonLocal);
	EXPECT_EQ(timeGetTimeTFromDateStrings("1924-07-01", "12:00:00"), noonLocal); // the century is 2000
	EXPECT_EQ(timeGetTimeTFromDateStrings("07-01-2024", "12:00:00"), noonLocal);
	EXPECT_EQ(timeGetTimeTFromDateStrings("240701", NULL), noonLocal - 43200);
	EXPECT_EQ(timeGetTimeTFromDateStrings("240701", ""), noonLocal - 43200);
	EXPECT_EQ(timeGetTimeTFromDateStrings("2024/07/01", NULL), 0);
	EXPECT_EQ(timeGetTimeTFromDateStrings("240732", NULL), 0);
	EXPECT_EQ(timeGetTimeTFromDateStrings("240701", "12-00-00"), 0);
}

TEST(DateParsers, HttpDatesInThreeFormsWithZones)
{
	// The zone in the text decides the shift, even where it does not fit the season: 08:00 EST in
	// July is 13:00 UTC, an hour later than 08:00 EDT. Numeric zones are subtracted, so 14:00
	// +0200 is 12:00. Rejected rows differ from accepted ones in small ways, such as a trailing
	// space, a one-digit day or a zone of three digits.
	struct Case {
		const char *text;
		uint32_t t;
	} cases[] = {
		{"Mon, 01 Jul 2024 12:00:00 GMT", T_JUL},
		{"Mon, 01 Jul 2024 12:00:00 UTC", T_JUL},
		{"Mon, 01 Jul 2024 12:00:00 UT", T_JUL},
		{"Mon, 01 Jul 2024 08:00:00 EST", T_JUL + 3600}, // 08:00 EST is 13:00 UTC
		{"Mon, 01 Jul 2024 08:00:00 EDT", T_JUL},
		{"Mon, 01 Jul 2024 06:00:00 CST", T_JUL},
		{"Mon, 01 Jul 2024 07:00:00 CDT", T_JUL},
		{"Mon, 01 Jul 2024 05:00:00 MST", T_JUL},
		{"Mon, 01 Jul 2024 06:00:00 MDT", T_JUL},
		{"Mon, 01 Jul 2024 04:00:00 PST", T_JUL},
		{"Mon, 01 Jul 2024 05:00:00 PDT", T_JUL},
		{"Mon, 01 Jul 2024 14:00:00 +0200", T_JUL},
		{"Mon, 01 Jul 2024 08:30:00 -0330", T_JUL},
		{"Tue, 02 Jul 2024 02:00:00 +1400", T_JUL},
		{"Mon, 01 Jul 2024 12:00:00 +1500", 0},
		{"Mon, 01 Jul 2024 12:00:00 +0060", 0},
		{"Mon, 01 Jul 2024 12:00:00 +02", 0},
		{"Mon, 01 Jul 2024 12:00:00 +02000", 0},
		{"Mon, 01 Jul 2024 12:00:00 XYZ", 0},
		{"Mon, 01 Jul 2024 12:00:00 GMT ", 0},
		{"Mon, 01 Jul 2024 12:00:00", 0},
		{"Mon, 1 Jul 2024 12:00:00 GMT", 0},
		{"Mon, 01 Jul 2024 24:00:00 GMT", 0},
		{"Mon, 01 Jul 2024 12:60:00 GMT", 0},
		{"Mon, 01 Jul 2024 23:59:60 GMT", T_JUL + 43200}, // a leap second
		{"Mon, 31 Jun 2024 12:00:00 GMT", 0},
		{"Mon, 32 Jul 2024 12:00:00 GMT", 0},
		{"Mon, 01 Jul 1899 12:00:00 GMT", 0},
		{"Sun, 06 Nov 1994 08:49:37 GMT", 0}, // before 2000
		{"Xyz, 01 Jul 2024 12:00:00 GMT", 0},
		{"Monday, 01-Jul-24 12:00:00 GMT", T_JUL},
		{"Monday, 01-Jul-24 08:00:00 EDT", T_JUL},
		{"Monday, 01-Jul-2024 12:00:00 GMT", 0},
		{"Monday, 01-Jul-99 12:00:00 GMT", 0}, // 1999
		{"Mon Jul  1 12:00:00 2024", T_JUL},
		{"Mon Jul 01 12:00:00 2024", T_JUL},
		{"Mon Jul 1 12:00:00 2024", 0},
		{"Mon Jul  1 12:00:00 2024 GMT", 0},
		{"Mon Jul  1 12:00:00", 0},
		{"", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(timeGetSecondsSince2000FromHttpDateString(c.text), c.t) << '"' << c.text << '"';
	EXPECT_EQ(timeGetSecondsSince2000FromHttpDateString(NULL), 0u);

	// RFC 850's two-digit year: the latest year, not after this one.
	SYSTEMTIME now;
	GetSystemTime(&now);
	char text[64], date[32];
	// The weekday stays "Monday" although 1 January falls on other days in most years, so the test
	// relies on the parser not comparing weekday and date.
	quick_sprintf(text, sizeof(text), "Monday, 01-Jan-%02d 00:00:00 GMT", now.wYear % 100);
	quick_sprintf(date, sizeof(date), "%04d-01-01 00:00:00", now.wYear);
	EXPECT_EQ(timeGetSecondsSince2000FromHttpDateString(text), timeGetSecondsSince2000FromDateString(date));
	// Next year's two digits must be read as a century earlier. If this year were 2030, "30" would
	// mean 2030 and "31" would mean 1931, which lies before 2000, so both parsers give 0.
	quick_sprintf(text, sizeof(text), "Monday, 01-Jan-%02d 00:00:00 GMT", (now.wYear + 1) % 100);
	quick_sprintf(date, sizeof(date), "%04d-01-01 00:00:00", now.wYear - 99);
	EXPECT_EQ(timeGetSecondsSince2000FromHttpDateString(text), timeGetSecondsSince2000FromDateString(date));

	// Our own HTTP dates read back.
	char buf[64];
	for (uint32_t t : {0u, 1u, T_JAN, T_JUL, 4294967295u})
		EXPECT_EQ(timeGetSecondsSince2000FromHttpDateString(timeMakeHttpDateStringFromSecondsSince2000(buf, sizeof(buf), t)), t);
}

namespace {

typedef uint32_t (*DateParser)(const char *);

// Adapts the two-argument parser to the DateParser signature, with 1 selecting local time, so that
// it can sit in the table below.
uint32_t localTivvo(const char *text)
{
	return timeGetSecondsSince2000FromTivvoDateStringEx(text, 1);
}

// One row for each parser that the random test drives. yearAt and yearDigits locate the year
// inside sample, for example offset 20 in the ctime form. The rows without a sample are formats
// with a two-digit year, where a year such as 1999 cannot be written.
struct ParserInfo {
	const char *name;
	DateParser fn;
	size_t minLength; // shorter texts give 0
	const char *sample; // a valid text whose year field a pre-2000 year replaces
	int yearAt, yearDigits;
} kParsers[] = {
	{"date", timeGetSecondsSince2000FromDateString, 1, "2024-07-01 12:00:00", 0, 4},
	{"local date", timeGetSecondsSince2000FromLocalDateString, 1, "2024-07-01 12:00:00", 0, 4},
	{"pacific date", timeGetSecondsSince2000FromPacificDateString, 1, "2024-07-01 12:00:00", 0, 4},
	{"zone date", timeGetSecondsSince2000FromZoneDateString, 1, "utc2024-07-01 12:00:00", 3, 4},
	{"log date", timeGetSecondsSince2000FromLogDateString, 15, NULL, 0, 0},
	{"compact local", timeGetSecondsSince2000FromCompactLocalDateString, 17, "20240701 12:00:00", 0, 4},
	{"ctime", timeGetSecondsSince2000FromCTimeString, 24, "Mon Jul 01 12:00:00 2024", 20, 4},
	{"tivvo", timeGetSecondsSince2000FromTivvoDateString, 8, NULL, 0, 0},
	{"local tivvo", localTivvo, 8, NULL, 0, 0},
	{"http", timeGetSecondsSince2000FromHttpDateString, 24, "Mon, 01 Jul 2024 12:00:00 GMT", 12, 4},
	{"asctime", timeGetSecondsSince2000FromHttpDateString, 24, "Mon Jul  1 12:00:00 2024", 20, 4},
};

} // namespace

TEST(DateParsers, RandomInputNeverReadsPastTheEndAndRejectsBadTexts)
{
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	// Pre-2000 years in every format that carries a full year: 0.
	for (const ParserInfo &p : kParsers) {
		if (!p.sample)
			continue;
		for (int year : {1601, 1900, 1999}) {
			std::string text = p.sample;
			char digits[8];
			quick_sprintf(digits, sizeof(digits), "%04d", year);
			text.replace(p.yearAt, p.yearDigits, digits);
			// The unchanged sample must be accepted first. Otherwise a parser that refused
			// everything would also pass the check on the next line.
			EXPECT_NE(p.fn(p.sample), 0u) << p.name;
			EXPECT_EQ(p.fn(text.c_str()), 0u) << p.name << ": " << text;
		}
	}
	// Random texts from date characters, each ending at the guard page (a
	// read past the NUL faults): short and digit-free texts give 0.
	static const char alphabet[] = "0123456789 :-,+TJanFebMrpyulgSOctNovDecMonTuWdhFriSatGMTUESTPDC\t";
	// A fixed seed with a xorshift step gives the same texts in each run, so a failure can be
	// repeated.
	uint32_t seed = 0x2545F491u;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	int accepted = 0;
	for (int i = 0; i < 60000; i++) {
		size_t len = next() % 34;
		// Asks for exactly len + 1 bytes, so that the NUL is the last readable byte before the
		// guard page.
		char *text = guard.tail((uint32_t)len + 1);
		bool hasDigit = false;
		for (size_t k = 0; k < len; k++) {
			text[k] = alphabet[next() % (sizeof(alphabet) - 1)];
			hasDigit |= text[k] >= '0' && text[k] <= '9';
		}
		text[len] = 0;
		for (const ParserInfo &p : kParsers) {
			uint32_t v = p.fn(text);
			// Random characters can happen to form a valid date, so only the sure cases are
			// asserted: a text without a digit, or one shorter than the format's minimum.
			if (!hasDigit || len < p.minLength) {
				ASSERT_EQ(v, 0u) << p.name << ": \"" << text << '"';
			}
			accepted += v != 0;
		}
		// The same text with a valid date in front of its tail.
		if (len >= 4) {
			char *mixed = guard.tail((uint32_t)len + 20);
			memcpy(mixed, "2024-07-01 12:00:00", 19);
			// Both blocks end at the guard page, so mixed + 19 is the address of text itself, and
			// the 19 characters of the date go in just before it. memmove permits that source and
			// destination coincide, which memcpy does not.
			memmove(mixed + 19, text, len + 1);
			// The results are not compared here. What counts is that no parser reads beyond the
			// NUL when a valid start leads it deep into the text.
			for (const ParserInfo &p : kParsers)
				p.fn(mixed);
		}
	}
	(void)accepted;
	// The last byte before the guard page still holds the NUL written in the loop, so this is an
	// empty text with nothing readable after it.
	EXPECT_EQ(timeGetTimeTFromDateStrings(guard.tail(1) /* "" */, NULL), 0);
}

// ---------------------------------------------------------------------------
// Durations
// ---------------------------------------------------------------------------

TEST(Durations, TextsBySize)
{
	// The long and short forms show the two largest units and drop the rest: 3,661 seconds is "1
	// hour 1 minute" without its last second. Only a count of 1 is singular, so zero reads "0
	// hours". The clock form keeps every second and lets hours run past a day: 90,061 is 25:01:01.
	struct Case {
		int seconds;
		const char *text, *shortText, *clock;
	} cases[] = {
		{0, "0 seconds", "00", "0:00"},
		{1, "1 second", "1s", "0:01"},
		{2, "2 seconds", "2s", "0:02"},
		{59, "59 seconds", "59s", "0:59"},
		{60, "1 minute 0 seconds", "1m0s", "1:00"},
		{61, "1 minute 1 second", "1m1s", "1:01"},
		{122, "2 minutes 2 seconds", "2m2s", "2:02"},
		{3599, "59 minutes 59 seconds", "59m59s", "59:59"},
		{3600, "1 hour 0 minutes", "1h0m", "1:00:00"},
		{3661, "1 hour 1 minute", "1h1m", "1:01:01"},
		{86399, "23 hours 59 minutes", "23h59m", "23:59:59"},
		{86400, "1 day 0 hours", "1d0h", "24:00:00"},
		{90061, "1 day 1 hour", "1d1h", "25:01:01"},
		{180000, "2 days 2 hours", "2d2h", "50:00:00"},
	};
	char *text = NULL;
	char buf[32];
	for (const Case &c : cases) {
		timeMakeDurationString(c.seconds, &text);
		EXPECT_STREQ(text, c.text);
		EXPECT_STREQ(timeMakeDurationStringStatic(c.seconds), c.text);
		timeMakeShortDurationString(c.seconds, &text);
		EXPECT_STREQ(text, c.shortText);
		EXPECT_STREQ(timeMakeClockDurationString(buf, sizeof(buf), c.seconds), c.clock);
	}
	estrDestroy(&text);

	// With stopEarly set, only the largest unit that is not zero is kept: 3,661 gives one hour and
	// nothing else, and 61 gives one minute. The parts are hours, minutes and seconds.
	struct Split {
		int seconds, stopEarly;
		int parts[3];
	} splits[] = {{3661, 0, {1, 1, 1}}, {3661, 1, {1, 0, 0}}, {61, 1, {0, 1, 0}}, {5, 1, {0, 0, 5}}, {7322, 0, {2, 2, 2}}};
	for (const Split &s : splits) {
		// Starting from -1 shows whether all three parts are written, including those that should
		// be 0.
		int out[3] = {-1, -1, -1};
		timeSplitSeconds(s.seconds, out, s.stopEarly);
		EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(s.parts, s.parts + 3)) << s.seconds;
	}
}

// ---------------------------------------------------------------------------
// Calendar arithmetic and time-axis labels
// ---------------------------------------------------------------------------

TEST(Calendar, ArithmeticTable)
{
	EXPECT_PINNED_ZONE();
	struct Dow {
		int y, m, d, w;
	} dows[] = {{2000, 1, 1, 6}, {2000, 2, 29, 2}, {2024, 7, 1, 1}, {1900, 1, 1, 1}, {2100, 12, 31, 5}, {2024, 3, 10, 0}};
	for (const Dow &d : dows)
		EXPECT_EQ(timeDayOfWeek(d.y, d.m, d.d), d.w) << d.y << "-" << d.m << "-" << d.d;
	// The month counts from 0 here, so 1 is February and 10 is November, while timeDayOfWeek and
	// timeGetMonthName count from 1. The years cover the century rule: 1900 has no leap day, 2000
	// has one.
	EXPECT_EQ(timeDaysInMonth(1, 1900), 28);
	EXPECT_EQ(timeDaysInMonth(1, 2000), 29);
	EXPECT_EQ(timeDaysInMonth(1, 2024), 29);
	EXPECT_EQ(timeDaysInMonth(1, 2023), 28);
	EXPECT_EQ(timeDaysInMonth(0, 2023), 31);
	EXPECT_EQ(timeDaysInMonth(10, 2023), 30);
	SYSTEMTIME leap = {2024, 3, 5, 1, 0, 0, 0, 0}, common = {2023, 7, 0, 2, 12, 0, 0, 0};
	EXPECT_TRUE(timeIsLeapYear(&leap));
	EXPECT_FALSE(timeIsLeapYear(&common));
	// The days before the given date over the length of that year: 60 days of 366 for 1 March
	// 2024. For 2 July 2023 at noon it is 181 full days to 1 July, one more day and 12 hours, over
	// 365 days.
	EXPECT_DOUBLE_EQ(timeFractionOfYear(&leap), (31.0 + 29.0) * 86400 / 31622400);
	EXPECT_DOUBLE_EQ(timeFractionOfYear(&common), (15638400.0 + 86400 + 43200) / 31536000);
	EXPECT_DOUBLE_EQ(timeDecimalYearNumber(284083200), 86605.4765625); // 2009-01-01
	// A year counts 1,000 on this scale. T_JUL lies 15 years after 2009 plus 182.5 of 366 days, so
	// the result is the 2009 value plus 15,000 and about 498.6.
	EXPECT_DOUBLE_EQ(timeDecimalYearNumber(T_JUL), (((31 + 29 + 31 + 30 + 31 + 30) * 86400.0 + 43200) / 31622400 + 15) * 1000 + 86605.4765625);

	EXPECT_STREQ(timeGetMonthName(1), "Jan");
	EXPECT_STREQ(timeGetMonthName(12), "Dec");
	{
		HkAssertRecorder rec;
		timeGetMonthName(13);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "iMonthNum >= 1 && iMonthNum <= 12");
	}
	EXPECT_EQ(timeGetMonthFromName("jan"), 1);
	EXPECT_EQ(timeGetMonthFromName("DEC"), 12);
	EXPECT_EQ(timeGetMonthFromName("Janu"), 0);
	EXPECT_EQ(timeGetMonthFromName(""), 0);

	// Local clock (NDT in July): 10:15 local is 12:45 UTC.
	const uint32_t at1015 = T_JUL + 2700;
	// Clock times are written as hour * 100 + minute. The result is strictly later than the given
	// time, so asking for 10:15 at 10:15 gives tomorrow. 9:14 is 61 minutes back, hence a day less
	// 3,660 seconds.
	EXPECT_EQ(timeNextLocalClockTime(at1015, 1015), at1015 + 86400);
	EXPECT_EQ(timeNextLocalClockTime(at1015, 1016), at1015 + 60);
	EXPECT_EQ(timeNextLocalClockTime(at1015, 914), at1015 + 86400 - 3660);
	// The next Sunday, local midnight (02:30 UTC): from a Wednesday, from a Sunday.
	EXPECT_EQ(timeStartOfNextWeek(773323200), 773634600u);
	EXPECT_EQ(timeStartOfNextWeek(773668800), 773634600u + 7 * 86400);
	EXPECT_EQ(timeStartOfHourSecondsSince2000(T_JUL + 3599, 0), T_JUL);
	// The last argument turns on rounding up near the end of the hour. The boundary lies at 30
	// seconds: 12:59:31 goes to 13:00, while 12:59:30 still goes down to 12:00.
	EXPECT_EQ(timeStartOfHourSecondsSince2000(T_JUL + 3571, 1), T_JUL + 3600);
	EXPECT_EQ(timeStartOfHourSecondsSince2000(T_JUL + 3570, 1), T_JUL);
	EXPECT_EQ(timeStartOfMinutesSecondsSince2000(773153253, 15), T_JUL + 45 * 60); // 12:47:33 -> 12:45
	EXPECT_EQ(timeStartOfMinutesSecondsSince2000(773153253, 1), T_JUL + 47 * 60);
	// An interval of 0 minutes behaves like 1, so it cannot lead to a division by zero.
	EXPECT_EQ(timeStartOfMinutesSecondsSince2000(773153253, 0), T_JUL + 47 * 60);
	const int64_t tt = (int64_t)T_JUL + UNIX_2000; // 09:30 local
	EXPECT_EQ(timeTimeTStartOfMinute(tt + 59), tt);
	// The half-hour zone separates local from UTC truncation. tt is 12:00 UTC, already a full UTC
	// hour, yet the local time is 09:30, so the start of the hour is 1,800 seconds earlier.
	EXPECT_EQ(timeTimeTStartOfHour(tt + 59), tt - 1800); // 09:00 local
	EXPECT_EQ(timeTimeTStartOfDay(tt), tt - 34200);      // 00:00 local
}

TEST(Calendar, RangeTestOnSelectedFields)
{
	TimeCalendarMask mask;
	// Fills the mask with ones first, so the next check passes only if timeCalendarMaskClear
	// really resets the fields.
	memset(&mask, 0xFF, sizeof(mask));
	timeCalendarMaskClear(&mask);
	SYSTEMTIME start = {2024, 3, 1, 15, 9, 30, 0, 0}, end = {2024, 6, 5, 10, 17, 0, 0, 0};
	SYSTEMTIME any = {1990, 1, 0, 1, 0, 0, 0, 0};
	EXPECT_TRUE(timeIsInCalendarRange(&any, &start, &end, &mask)); // nothing selected

	// Date, clock and weekday are judged as separate ranges. On 1 April at 10:00 the day number is
	// below the 15 of the start, but the month lies inside, so the date matches. The clock range
	// 9:30 to 17:00 includes both ends and applies to each day, and weekdays run from Monday to
	// Friday.
	struct Case {
		int y, mo, wd, d, h, mi;
		bool date, clock, weekday;
	} cases[] = {
		{2024, 3, 4, 14, 12, 0, false, true, true},
		{2024, 3, 5, 15, 9, 29, true, false, true},
		{2024, 3, 5, 15, 9, 30, true, true, true},
		{2024, 4, 1, 1, 10, 0, true, true, true},   // a later month: day 1 is inside
		{2024, 6, 1, 10, 17, 0, true, true, true},
		{2024, 6, 2, 11, 17, 1, false, false, true},
		{2024, 6, 6, 9, 16, 59, true, true, false},
		{2024, 6, 0, 9, 8, 45, true, false, false},
		{2023, 5, 3, 1, 12, 0, false, true, true},   // year outside
		{2024, 7, 1, 1, 12, 0, false, true, true},
	};
	for (const Case &c : cases) {
		SYSTEMTIME st = {(WORD)c.y, (WORD)c.mo, (WORD)c.wd, (WORD)c.d, (WORD)c.h, (WORD)c.mi, 0, 0};
		SCOPED_TRACE(sysTimeText(st));
		TimeCalendarMask dateMask = {}, clockMask = {}, weekdayMask = {};
		dateMask.year = dateMask.month = dateMask.day = 1;
		clockMask.hour = clockMask.minute = 1;
		weekdayMask.dayOfWeek = 1;
		// The double negation reduces any non-zero int to true before it is compared with a bool.
		EXPECT_EQ(!!timeIsInCalendarRange(&st, &start, &end, &dateMask), c.date);
		EXPECT_EQ(!!timeIsInCalendarRange(&st, &start, &end, &clockMask), c.clock);
		EXPECT_EQ(!!timeIsInCalendarRange(&st, &start, &end, &weekdayMask), c.weekday);
		TimeCalendarMask all = dateMask;
		all.hour = all.minute = all.dayOfWeek = 1;
		// Selecting all fields must act as the logical AND of the three separate tests.
		EXPECT_EQ(!!timeIsInCalendarRange(&st, &start, &end, &all), c.date && c.clock && c.weekday);
	}
	// Applied to the local time of t.
	TimeCalendarMask hourOnly = {};
	hourOnly.hour = 1;
	SYSTEMTIME local;
	timeLocalSystemTimeFromSecondsSince2000(&local, T_JUL);
	SYSTEMTIME lo = local, hi = local;
	EXPECT_TRUE(timeIsLocalTimeInCalendarRange(T_JUL, &lo, &hi, &hourOnly));
	// Both ends are set to the hour after the local one, wrapped at midnight, so the range holds a
	// single hour that cannot contain the tested time.
	lo.wHour = hi.wHour = (WORD)((local.wHour + 1) % 24);
	EXPECT_FALSE(timeIsLocalTimeInCalendarRange(T_JUL, &lo, &hi, &hourOnly));
}

static void freeLabels(TimeAxisLabel ***labels)
{
	// The labels are separate heap blocks owned by the caller, so they are freed one by one before
	// the array that holds the pointers goes away.
	for (int i = 0; i < eaSize(labels); i++)
		free((*labels)[i]);
	eaDestroy(labels);
}

TEST(Calendar, TimeAxisIntervalsSnapsAndLabels)
{
	EXPECT_PINNED_ZONE();
	// count is a minimum number of intervals. Hours fit 24 times into 86,400 seconds, so 24
	// selects index 8, but 25 needs the next finer step, index 7. When even the finest step is too
	// coarse for the request, index 0 is used.
	struct Pick {
		uint32_t range;
		int count, index;
	} picks[] = {{86400, 24, 8}, {86400, 25, 7}, {86400, 1000000, 0}, {10, 1, 1}, {4000000000u, 1, 19}, {60, 4, 2}};
	for (const Pick &p : picks)
		EXPECT_EQ(timeAxisPickInterval(p.range, p.count), p.index) << p.range << "/" << p.count;

	Earray_InitSystem();
	// One local day (2024-07-01 00:00 NDT is 02:30 UTC): hour ticks, "%d:%02d".
	const uint32_t day = 773116200;
	TimeAxisLabel **labels = NULL;
	timeAxisMakeLabels(day, day + 86400, 24, &labels);
	// Both ends of the range get a label, so 24 hours give 25 of them, and the last one reads
	// "0:00" of the next day.
	ASSERT_EQ(eaSize(&labels), 25);
	EXPECT_STREQ(labels[0]->text, "0:00");
	EXPECT_STREQ(labels[13]->text, "13:00");
	EXPECT_EQ(labels[13]->t, day + 13 * 3600);
	EXPECT_STREQ(labels[24]->text, "0:00");
	freeLabels(&labels);

	// Months of 2024, local month starts (standard time before 10 March).
	timeAxisMakeLabels(T_JAN, T_JAN + 340 * 86400, 10, &labels);
	ASSERT_EQ(eaSize(&labels), 12);
	static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	for (int i = 0; i < 12; i++)
		EXPECT_STREQ(labels[i]->text, months[i]);
	EXPECT_EQ(labels[0]->t, 757395000u); // 2024-01-01 03:30 UTC
	EXPECT_EQ(labels[6]->t, day);
	freeLabels(&labels);

	// Snapping: the last tick before t, or the first one.
	struct Snap {
		int index;
		uint32_t t, tick;
	} snaps[] = {
		{1, T_JUL + 7, T_JUL + 5},
		{1, T_JUL + 5, T_JUL},          // on a tick: the one before it
		{4, T_JUL + 59, T_JUL},
		{5, T_JUL + 1000, T_JUL + 900},
		{8, T_JUL + 100, T_JUL},        // 12:00 UTC is 09:30 local: hour 09:00 local
		{12, T_JUL, day},
		{16, T_JUL, day},
		{19, T_JUL, 757395000u},
	};
	// Index 8 is worked out here and does not use the table's tick. Its t is 100 seconds after
	// noon UTC, which is 09:31:40 local, so going back 100 and 1,800 seconds reaches 09:00 local.
	// A UTC hour would give noon instead.
	for (const Snap &s : snaps)
		EXPECT_EQ(timeAxisSnapToInterval(s.index, s.t), s.index == 8 ? s.t - 100 - 1800 : s.tick) << s.index;

	// Label forms by interval index (local 2024-07-01 09:30:05, a Monday).
	struct Label {
		int index;
		const char *text;
	} forms[] = {{0, "9:30:05"}, {3, "9:30:05"}, {4, "9:30"}, {8, "9:30"}, {9, "Mon 9:00"}, {11, "Mon 9:00"},
		{12, "Mon"}, {13, "Mon, Jul 1"}, {15, "Mon, Jul 1"}, {16, "Jul"}, {17, "Jul"}, {18, "Jul '24"}, {19, "2024"}};
	char buf[128];
	for (const Label &l : forms)
		EXPECT_STREQ(timeAxisMakeLabel(T_JUL + 5, buf, sizeof(buf), l.index), l.text) << l.index;
}


// The time print of the clock update: only with an interval, once per
// interval, as the local date text of the clock's reading.
TEST(WallClock, TimePrintfIntervalPrintsTheLocalTimeOncePerInterval)
{
	// The start-up steps run in this order before the test issues its first command through
	// CmdParseFunc.
	hearthkitEarlyInit();
	hearthkitAutoRunStep0();
	hearthkitAutoRunStep1();
	hearthkitAutoRunStep2();
	printfSetHook(capturePrint);
	gPrinted.clear();
	// With a next print time of 0 a print is already due. The empty output after the first update
	// therefore shows that interval 0 turns printing off, not that the time had not come.
	ss2000.nextPrintTime = 0;
	ASSERT_TRUE(CmdParseFunc("TimePrintfInterval 0", nullptr, 0, 9, 0, nullptr));
	timeSecondsSince2000Update();
	EXPECT_EQ(gPrinted, "");

	ASSERT_TRUE(CmdParseFunc("TimePrintfInterval 60", nullptr, 0, 9, 0, nullptr));
	uint32_t t = timeSecondsSince2000Update();
	char buf[32];
	std::string expected = std::string(timeMakeLocalDateStringFromSecondsSince2000(buf, sizeof(buf), t)) + "\n";
	// 19 characters of date and time plus the newline.
	EXPECT_EQ(gPrinted.size(), 20u) << gPrinted; // yyyy-mm-dd hh:mm:ss
	EXPECT_EQ(gPrinted, expected);
	EXPECT_EQ(ss2000.nextPrintTime, t + 60);
	EXPECT_EQ(gPrinted[4], '-');
	EXPECT_EQ(gPrinted[10], ' ');
	EXPECT_EQ(gPrinted[13], ':');

	// Before the next print time: nothing; once it is reached: the next print.
	gPrinted.clear();
	timeSecondsSince2000Update();
	EXPECT_EQ(gPrinted, "");
	// Makes the next print due at once instead of waiting a minute. The limit equals the last
	// reading, so reaching it is enough and passing it is not required.
	ss2000.nextPrintTime = ss2000.secondsCached;
	t = timeSecondsSince2000Update();
	EXPECT_EQ(gPrinted, std::string(timeMakeLocalDateStringFromSecondsSince2000(buf, sizeof(buf), t)) + "\n");
	EXPECT_EQ(ss2000.nextPrintTime, t + 60);

	// The interval, the next print time and the print hook belong to the process. Leaving them set
	// would let later clock updates print into this test's capture.
	ASSERT_TRUE(CmdParseFunc("TimePrintfInterval 0", nullptr, 0, 9, 0, nullptr));
	ss2000.nextPrintTime = 0;
	printfSetHook(nullptr);
}
