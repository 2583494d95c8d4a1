// Ticks, stopwatches, timing histories, the frame-locked timer, wall-clock
// time and date texts, calendar arithmetic, the profiled wrappers of system
// calls and the console print sink.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "timing.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "autorun.h"
#include "faststring.h"
#include "floorhooks.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"

AUTO_MEMBUDGET("EngineMisc");

// Errorf through the floor table's error entry, which the error layer fills
// at start-up: timing sits below the error layer.
static void timingError(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	hkFloorHooks.errorv(1, file, line, fmt, ap);
	va_end(ap);
}

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------

uint8_t force_bad_cpu;
// Acts only once a thread already has an earlier tick: its next timerCpuTicks64 call then switches
// the whole process to the fallback clock. Clearing the flag afterwards does not switch back,
// because s_useFallbackClock is not returned to 0.
AUTO_CMD_INT(force_bad_cpu, force_bad_cpu) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Forces the timing code to use the code that gets ran on bad multi-core/cpu systems whose timers drift per-core");

// A negative guard value means the one-time setup is done. Readers test for that first, so the
// once call is skipped on the hot path.
static volatile int32_t s_freqGuard;
static int64_t s_frequency;

// Drifting-counter state: 0 counter, 2 switching, 1 fallback (for good).
static volatile LONG s_useFallbackClock;
// Tick value that the fallback clock counts on from. The one thread that wins the switch writes it
// before s_useFallbackClock becomes 1, and after that it is only read.
static int64_t s_fallbackBase;

// The fallback clock's milliseconds, accumulated into 64 bits from the
// 32-bit multimedia timer (which wraps after 49.7 days), under a spin lock.
static volatile LONG s_fallbackLock;
// This flag, the last raw reading, the accumulated milliseconds and the source belong together and
// are used under s_fallbackLock. Changing one without the others would make the next delta wrong.
static int s_fallbackStarted;
static uint32_t s_fallbackLastRaw;
static uint64_t s_fallbackMs;
static TimerMsecSource s_fallbackSource;

// Last tick read by this thread (0: none yet). A thread_local word rather
// than an allocated TLS block: the allocator times itself with these ticks,
// so this path must not allocate.
static thread_local int64_t t_lastTick;

typedef DWORD(WINAPI *TimeGetTimeFn)(void);
typedef UINT(WINAPI *TimeBeginPeriodFn)(UINT);
static TimeGetTimeFn s_timeGetTime;
static TimeBeginPeriodFn s_timeBeginPeriod;
static volatile int32_t s_winmmGuard;

// winmm's timer calls, looked up once (GetTickCount when winmm is missing).
static void loadWinmm(void)
{
	// The two pointers stay in use for the life of the process, so the module is not released. A
	// thread that arrives during the lookup goes through the same guard, and the pointers are not
	// read before this function returns.
	if (s_winmmGuard >= 0 && onceGuardBegin(&s_winmmGuard)) {
		HMODULE winmm = LoadLibraryA("winmm.dll");
		if (winmm) {
			s_timeGetTime = (TimeGetTimeFn)(void *)GetProcAddress(winmm, "timeGetTime");
			s_timeBeginPeriod = (TimeBeginPeriodFn)(void *)GetProcAddress(winmm, "timeBeginPeriod");
		}
		onceGuardEnd(&s_winmmGuard);
	}
}

static DWORD multimediaMs(void)
{
	loadWinmm();
	// Both sources count 32-bit milliseconds since the machine started and both wrap. GetTickCount
	// advances in coarser steps, typically 10 to 16 ms.
	return s_timeGetTime ? s_timeGetTime() : GetTickCount();
}

// A reading of exactly 0 is reported as 1, so a caller may keep 0 for "no time stored". The cost
// is an error of one millisecond once per wrap.
unsigned long timeGetTimeNonZero(void)
{
	DWORD ms = multimediaMs();
	return ms ? ms : 1;
}

static void initFrequency(void)
{
	if (onceGuardBegin(&s_freqGuard)) {
		LARGE_INTEGER f;
		QueryPerformanceFrequency(&f);
		// The frequency is a divisor throughout the tick code, so it must not be 0. A counter that
		// reports nothing usable is treated as counting milliseconds.
		s_frequency = f.QuadPart > 0 ? f.QuadPart : 1000;
		onceGuardEnd(&s_freqGuard);
	}
}

// Ticks per second of timerCpuTicks64. The same figure holds after a switch to the fallback clock,
// because fallbackTicks scales its milliseconds to this frequency, so tick differences taken
// across the switch still convert correctly.
int64_t timerCpuSpeed64(void)
{
	if (s_freqGuard >= 0)
		initFrequency();
	return s_frequency;
}

double timerSeconds64(int64_t ticks)
{
	return (double)ticks / (double)timerCpuSpeed64();
}

static void fallbackLock(void)
{
	// A plain spin lock that is not recursive. The fallback source is called while it is held, so
	// a source must not read ticks itself: after the switch that would come back here and spin for
	// good.
	while (InterlockedExchange(&s_fallbackLock, 1))
		YieldProcessor();
}

static void fallbackUnlock(void)
{
	InterlockedExchange(&s_fallbackLock, 0);
}

static DWORD fallbackRawMs(void)
{
	return s_fallbackSource ? (DWORD)s_fallbackSource() : multimediaMs();
}

// Replaces the millisecond source without a jump in the clock. Two sources may count from
// different origins, so the old one is read a last time to bank its progress, and the new one's
// reading only becomes the next starting point.
void timerSetFallbackMsecSource(TimerMsecSource source)
{
	fallbackLock();
	if (s_fallbackStarted) {
		// Continue from the milliseconds counted so far.
		DWORD raw = fallbackRawMs();
		// The unsigned 32-bit difference stays right across a wrap: from 0xFFFFFFF0 to 0x10 it
		// gives 0x20, that is 32 ms. It fails only if more than 49.7 days pass between two
		// readings.
		s_fallbackMs += (uint32_t)(raw - s_fallbackLastRaw);
		s_fallbackSource = source;
		s_fallbackLastRaw = (uint32_t)fallbackRawMs();
	} else {
		// The fallback clock has not run yet, so there is nothing to bank. fallbackTicks takes its
		// first reading from this source.
		s_fallbackSource = source;
	}
	fallbackUnlock();
}

// The shared clock after a switch: the last good tick plus the multimedia
// milliseconds since the switch.
static int64_t fallbackTicks(void)
{
	// Fetched before the lock is taken, so the one-time frequency setup does not run while other
	// threads spin.
	int64_t freq = timerCpuSpeed64();
	fallbackLock();
	if (!s_fallbackStarted) {
		loadWinmm();
		// Asks Windows for 1 ms timer resolution. The request is made once, on the first fallback
		// reading, and stays in force afterwards.
		if (s_timeBeginPeriod)
			s_timeBeginPeriod(1);
		s_fallbackLastRaw = (uint32_t)fallbackRawMs();
		s_fallbackMs = 0;
		s_fallbackStarted = 1;
	} else {
		// Read inside the lock, so a delta is never taken backwards.
		uint32_t raw = (uint32_t)fallbackRawMs();
		s_fallbackMs += (uint32_t)(raw - s_fallbackLastRaw);
		s_fallbackLastRaw = raw;
	}
	uint64_t ms = s_fallbackMs;
	fallbackUnlock();
	// Whole seconds and the remaining milliseconds are scaled apart, which keeps the products far
	// below the 64-bit limit and loses no precision. With a frequency of 10,000,000 and 2500 ms
	// this adds 20,000,000 + 5,000,000 ticks to the base.
	return s_fallbackBase + (int64_t)(ms / 1000) * freq + (int64_t)(ms % 1000) * freq / 1000;
}

// Several threads may notice drift at once, but the exchange from 0 to 2 lets one of them through.
// The others' last ticks are dropped here, and the clamp in timerCpuTicks64 keeps those threads
// from stepping back.
static void switchToFallback(int64_t previous)
{
	// Store the base before publishing the switch.
	if (InterlockedCompareExchange(&s_useFallbackClock, 2, 0) == 0) {
		s_fallbackBase = previous;
		// Without the barrier another thread could see state 1 and still read the old base, and
		// its clock would start from a wrong tick.
		MemoryBarrier();
		s_useFallbackClock = 1;
	}
}

// Gives 64-bit ticks that do not decrease within one thread. It reads the performance counter
// until some thread sees it run backwards; from then on the whole process uses the fallback clock,
// since a counter that drifts between cores cannot be trusted again.
int64_t timerCpuTicks64(void)
{
	if (HK_LIKELY(!s_useFallbackClock)) {
		LARGE_INTEGER now;
		QueryPerformanceCounter(&now);
		int64_t v = now.QuadPart;
		int64_t last = t_lastTick;
		// A last tick of 0 means this is the thread's first reading and there is nothing to
		// compare with. The thread's last good tick, not the suspicious new value, becomes the
		// base of the fallback clock.
		if (HK_UNLIKELY(last && (v < last || force_bad_cpu)))
			switchToFallback(last);
		// After a switch the counter value is not kept: the fallback clock
		// continues from the last good tick, and the clamp below must not
		// hold it at a value it never returned.
		if (HK_LIKELY(!s_useFallbackClock)) {
			t_lastTick = v;
			return v;
		}
	}
	// State 2 means that another thread is still storing the base. That takes a few instructions,
	// so giving up the time slice is enough of a wait.
	while (s_useFallbackClock == 2)
		Sleep(0);
	// The base comes from the thread that switched, and this thread may already have read a higher
	// tick. With a base of 1000 and a last tick here of 1200, the clock stays at 1200 until the
	// fallback has caught up.
	int64_t v = fallbackTicks();
	// Never step back on this thread.
	if (v < t_lastTick)
		v = t_lastTick;
	t_lastTick = v;
	return v;
}

// Finds the smallest shift whose power of two reaches frequency / 20000, so 32-bit ticks run
// slowly enough to last for days. For 10,000,000 the quotient is 500 and the shift 9 (512), giving
// 19,531 ticks per second and a wrap after about 61 hours.
int timerTickShiftForFrequency(int64_t frequency)
{
	int64_t q = frequency / 20000;
	if (q <= 1)
		return 0;
	int shift = 0;
	while (((int64_t)1 << shift) < q)
		shift++;
	return shift;
}

static volatile int32_t s_shiftGuard;
static int s_tickShift;
static uint32_t s_cpuSpeed32;

static void initTickShift(void)
{
	// The shift and the shifted speed are set under one guard because they must match:
	// timerCpuTicks uses the first, and timerSeconds divides by the second.
	if (s_shiftGuard >= 0 && onceGuardBegin(&s_shiftGuard)) {
		int64_t f = timerCpuSpeed64();
		s_tickShift = timerTickShiftForFrequency(f);
		s_cpuSpeed32 = (uint32_t)(f >> s_tickShift);
		onceGuardEnd(&s_shiftGuard);
	}
}

uint32_t timerCpuTicks(void)
{
	PERFINFO_AUTO_START("timerCpuTicks");
	initTickShift();
	// The shifted value is cut to 32 bits and wraps. Intervals should be taken as unsigned
	// differences, which stay right across one wrap.
	uint32_t v = (uint32_t)(timerCpuTicks64() >> s_tickShift);
	PERFINFO_AUTO_STOP();
	// 0 is kept out of the results, so a stored 0 can mean "no tick yet".
	return v ? v : 1;
}

uint32_t timerCpuSpeed(void)
{
	initTickShift();
	return s_cpuSpeed32;
}

float timerSeconds(uint32_t ticks)
{
	// A float holds 24 significant bits, so tick counts above 16,777,216 are rounded. The function
	// suits intervals better than absolute tick values.
	return (float)ticks / (float)timerCpuSpeed();
}

uint32_t timerWholeSeconds(void)
{
	// Whole seconds on the tick clock, not wall-clock time. Seconds 0 and 1 both come out as 1,
	// because 0 is kept out of the results.
	uint32_t s = (uint32_t)(timerCpuTicks64() / timerCpuSpeed64());
	return s ? s : 1;
}

static int64_t s_cpuHz;

int64_t timerGetCpuHzFromRegistry(void)
{
	// Only a non-zero speed counts as cached, so a failed lookup is tried again on the next call.
	if (s_cpuHz)
		return s_cpuHz;
	HKEY key;
	if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\Description\\System\\CentralProcessor\\0", 0, KEY_READ, &key) != ERROR_SUCCESS)
		return 0;
	DWORD mhz = 0, size = sizeof(mhz), type = 0;
	// The value is accepted only as a DWORD. A missing value or another type leaves 0, which
	// callers receive as "unknown".
	if (RegQueryValueExA(key, "~MHz", NULL, &type, (BYTE *)&mhz, &size) != ERROR_SUCCESS || type != REG_DWORD)
		mhz = 0;
	RegCloseKey(key);
	// Widened before the multiplication: 3600 MHz is 3,600,000,000 Hz, which does not fit in a
	// signed 32-bit number.
	s_cpuHz = (int64_t)mhz * 1000000;
	return s_cpuHz;
}


// Times one million tick reads, including the storing of their results. The printed seconds
// therefore equal the microseconds per read: 0.025 means 25 ns for each.
void timerCpuTicks64SpeedTest(void)
{
	enum { COUNT = 1000000 };
	int64_t *values = (int64_t *)malloc(sizeof(int64_t) * COUNT);
	if (!values)
		return;
	int64_t start = timerCpuTicks64();
	for (int i = 0; i < COUNT; i++)
		values[i] = timerCpuTicks64();
	double seconds = timerSeconds64(timerCpuTicks64() - start);
	free(values);
	printf_timed("%f\n", seconds);
}

// Samples the multimedia timer and prints the average step between
// differing readings; gives the average in whole milliseconds.
AUTO_COMMAND;
// The loop is bounded by its number of reads and not by time, so on a fast machine with a coarse
// timer it can end without seeing a step; both results are then 0. Steps that sum to 47 over 3
// changes print as 15.7 and return 15.
unsigned int timeGetTimeTestResolution(void)
{
	DWORD prev = multimediaMs();
	uint64_t steps = 0, changes = 0;
	for (int i = 0; i < 100000; i++) {
		DWORD now = multimediaMs();
		if (now != prev) {
			steps += now - prev;
			changes++;
			prev = now;
		}
	}
	printf_timed("timeGetTime() avg resolution: %.1f\n", changes ? (double)steps / (double)changes : 0.0);
	return changes ? (unsigned int)(steps / changes) : 0;
}

// ---------------------------------------------------------------------------
// Stopwatches
// ---------------------------------------------------------------------------

typedef struct TimerInfo {
	// While the stopwatch runs, the elapsed time is the banked part plus the ticks since
	// startTick. While it is paused, startTick means nothing and the banked part alone counts.
	int64_t startTick;   // at the last start or resume
	int64_t elapsed;     // banked by pauses
	uint8_t paused;
	uint8_t inUse;
	uint32_t generation; // shifted left by 16, compares with the handle
	// The pointer is stored, not the text, so the string passed to timerAlloc_dbg must outlive the
	// timer, as a __FILE__ literal does.
	const char *file;
	int line;
	DWORD threadId;
} TimerInfo;

// One table for all stopwatches, created by the first timerAlloc_dbg and neither moved nor grown
// after that. Pointers from timerGet therefore stay valid, and the size must be chosen before the
// first allocation.
static TimerInfo *timerInfos;
static int s_maxTimers = 128;
static uint32_t s_timerGeneration;
static int s_timersRanOut;
static CRITICAL_SECTION s_timerPoolCs;
static volatile int32_t s_timerPoolGuard;

// Splits a handle into its slot (low 16 bits) and its generation (bits 16 to 30): 0x00030005 is
// slot 5, generation 3. A handle kept after its slot was given out again carries an older
// generation and is refused, and so is the -1 of a failed allocation.
static TimerInfo *timerGet(TimerHandle handle)
{
	int index = handle & 0xFFFF;
	if (handle >= 0 && timerInfos && index < s_maxTimers && timerInfos[index].inUse &&
		timerInfos[index].generation == ((uint32_t)handle & 0x7FFF0000u))
		return &timerInfos[index];
	devassertmsgf(0, "Bad timer handle 0x%x.", handle);
	return NULL;
}

// Hands out the first free slot together with a fresh generation. Only the search and the
// reservation happen under the lock; once inUse is set, no other allocation can take the slot, so
// the remaining fields are filled in outside it.
TimerHandle timerAlloc_dbg(const char *file, int line)
{
	// The critical section has no static initialiser, so the first caller creates it under the
	// once guard before anyone can enter it.
	if (s_timerPoolGuard >= 0 && onceGuardBegin(&s_timerPoolGuard)) {
		InitializeCriticalSection(&s_timerPoolCs);
		onceGuardEnd(&s_timerPoolGuard);
	}
	CS_ENTER_TIMED(&s_timerPoolCs);
	if (!timerInfos) {
		timerInfos = (TimerInfo *)calloc((size_t)s_maxTimers, sizeof(TimerInfo));
		devassert(timerInfos);
	}
	int index = -1;
	for (int i = 0; timerInfos && i < s_maxTimers; i++) {
		if (!timerInfos[i].inUse) {
			index = i;
			break;
		}
	}
	uint32_t generation = 0;
	if (index >= 0) {
		// Generations run from 1 to 0x7FFF and then start again at 1. The limit keeps the sign bit
		// of the handle clear, so a valid handle is not negative and cannot be mistaken for the -1
		// of a failure.
		if (++s_timerGeneration > 0x7FFF)
			s_timerGeneration = 1;
		generation = s_timerGeneration;
		timerInfos[index].inUse = 1;
	}
	LeaveCriticalSection(&s_timerPoolCs);
	if (index < 0) {
		// The assertion is raised the first time only. Later failures just return -1, which the
		// other stopwatch calls report as a bad handle.
		if (!s_timersRanOut) {
			s_timersRanOut = 1;
			superassert("ran out of timers!", NULL, 1, __FILE__, __LINE__);
		}
		return -1;
	}
	TimerInfo *t = &timerInfos[index];
	t->file = file;
	t->line = line;
	t->threadId = GetCurrentThreadId();
	// Must be stored before timerStart, which looks the slot up by handle and would refuse it
	// while the generation of the previous owner is still there.
	t->generation = generation << 16;
	TimerHandle h = index | (TimerHandle)(generation << 16);
	timerStart(h);
	return h;
}

// Releases the slot and leaves the rest of it as it was. Using or freeing the handle again trips
// the assertion in timerGet, both while the slot is free and after it has a new owner.
void timerFree(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (t)
		t->inUse = 0;
}

// Restarts from zero: banked time, including that from timerAddSeconds, is discarded and a pause
// is lifted.
void timerStart(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (!t)
		return;
	t->elapsed = 0;
	t->paused = 0;
	t->startTick = timerCpuTicks64();
}

void timerPause(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	// A second pause is ignored. Without this test the time since startTick would be banked twice.
	if (!t || t->paused)
		return;
	t->elapsed += timerCpuTicks64() - t->startTick;
	t->paused = 1;
}

void timerUnpause(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (!t || !t->paused)
		return;
	// The paused stretch is left out by moving the start to now. Two seconds banked before a pause
	// and three seconds run since the resume read as five, however long the pause was.
	t->startTick = timerCpuTicks64();
	t->paused = 0;
}

// Reads the stopwatch without changing it. A bad handle gives 0 after the assertion in timerGet.
float timerElapsed(TimerHandle handle)
{
	PERFINFO_AUTO_START("timerElapsed");
	TimerInfo *t = timerGet(handle);
	float r = 0;
	if (t) {
		int64_t ticks = t->elapsed;
		if (!t->paused)
			ticks += timerCpuTicks64() - t->startTick;
		r = (float)((double)ticks / (double)timerCpuSpeed64());
	}
	PERFINFO_AUTO_STOP();
	return r;
}

float timerElapsedAndStart(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (!t)
		return 0;
	// One reading both closes the interval that ends here and opens the next, so no time falls
	// between them. timerElapsed followed by timerStart would lose the ticks between the two
	// calls.
	int64_t now = timerCpuTicks64();
	int64_t ticks = t->elapsed;
	if (!t->paused) {
		ticks += now - t->startTick;
		t->startTick = now;
	}
	return (float)((double)ticks / (double)timerCpuSpeed64());
}

// Moves the reading by changing the banked part, so it works for a running and a paused stopwatch
// alike. Negative seconds move it back.
void timerAddSeconds(TimerHandle handle, float seconds)
{
	TimerInfo *t = timerGet(handle);
	if (t)
		t->elapsed += (int64_t)((double)seconds * (double)timerCpuSpeed64());
}

void timerSetMaxTimers(int count)
{
	// The table is allocated once with s_maxTimers entries, and timerGet checks indexes against
	// the same number. Raising it afterwards would let lookups run past the end of the table. The
	// index has 16 bits in a handle, so 65,536 is the most that can be addressed.
	devassert(timerInfos == NULL);
	s_maxTimers = count;
}

// ---------------------------------------------------------------------------
// Timing histories
// ---------------------------------------------------------------------------

TimingHistory *timingHistoryCreate(int capacity)
{
	if (capacity < 1)
		capacity = 1;
	TimingHistory *h = (TimingHistory *)calloc(1, sizeof(TimingHistory));
	h->times = (float *)calloc((size_t)capacity, sizeof(float));
	h->capacity = capacity;
	// timingHistoryPush steps forward before it writes, so starting on the last slot puts the
	// first entry into slot 0.
	h->newest = capacity - 1;
	h->filled = 0;
	// The history owns this stopwatch and frees it in timingHistoryDestroy. Entries are seconds on
	// it, so they compare with each other but not with those of another history.
	h->timer = timerAlloc();
	return h;
}

void timingHistoryDestroy(TimingHistory *history)
{
	if (!history)
		return;
	free(history->times);
	// The handle is -1 when the stopwatch pool was full at creation, and passing that to timerFree
	// would trip its assertion.
	if (history->timer >= 0)
		timerFree(history->timer);
	free(history);
}

// Forgets the entries but leaves the stopwatch running, so later entries keep counting from the
// creation of the history.
void timingHistoryClear(TimingHistory *history)
{
	if (!history)
		return;
	memset(history->times, 0, sizeof(float) * (size_t)history->capacity);
	history->newest = history->capacity - 1;
	history->filled = 0;
}

void timingHistoryPush(TimingHistory *history)
{
	PERFINFO_AUTO_START("timingHistoryPush");
	if (history) {
		// The times form a ring: once it is full, the oldest entry is overwritten and filled stays
		// at the capacity.
		history->newest = (history->newest + 1) % history->capacity;
		history->times[history->newest] = timerElapsed(history->timer);
		if (history->filled < history->capacity)
			history->filled++;
	}
	PERFINFO_AUTO_STOP();
}

// Maps i to the ring, 0 being the oldest entry and filled - 1 the newest; i must lie in that
// range. With capacity 4, newest 1 and 4 entries, index 0 gives -2, which the correction turns
// into slot 2, the one that will be overwritten next.
float timingHistoryTimeAt(const TimingHistory *h, int i)
{
	int index = (h->newest - h->filled + 1 + i) % h->capacity;
	if (index < 0)
		index += h->capacity;
	return h->times[index];
}

// Counts of the interval windows: sum and largest; the number of windows.
static int historyWindows(const TimingHistory *h, float x, int *sum, int *most)
{
	int windows = 0;
	*sum = 0;
	*most = 0;
	// Opens a window at each entry in turn and extends it over the later entries within x seconds.
	// Times 0, 1, 2, 5 with x = 2 give windows of 3, 2, 1 and 1 entries: sum 7, largest 3, four
	// windows.
	for (int start = 0; start < h->filled; start++) {
		float t0 = timingHistoryTimeAt(h, start);
		int end = start;
		while (end + 1 < h->filled && timingHistoryTimeAt(h, end + 1) - t0 <= x)
			end++;
		int count = end - start + 1;
		*sum += count;
		if (count > *most)
			*most = count;
		windows++;
		// This window already reaches the newest entry, so later starts could only give smaller
		// parts of it and would pull the average down.
		if (end == h->filled - 1)
			break;
	}
	return windows;
}

// Average number of entries in a window of x seconds, 1.75 for times 0, 1, 2, 5 and x = 2. Fewer
// than two entries or a negative x give 0, and an x of exactly 0 gives 1 without looking at the
// times. At least one window exists past these tests, so the division is defined.
float timingHistoryAverageInInterval(const TimingHistory *history, float x)
{
	PERFINFO_AUTO_START("timingHistoryAverageInInterval");
	float r;
	if (!history || history->filled <= 1 || x < 0)
		r = 0;
	else if (x == 0)
		r = 1;
	else {
		int sum, most;
		int windows = historyWindows(history, x, &sum, &most);
		r = (float)sum / (float)windows;
	}
	PERFINFO_AUTO_STOP();
	return r;
}

int timingHistoryMostInInterval(const TimingHistory *history, float x)
{
	if (!history || history->filled <= 1 || x < 0)
		return 0;
	if (x == 0)
		return 1;
	int sum, most;
	historyWindows(history, x, &sum, &most);
	return most;
}

// Counts back from the newest entry, not from the present moment, so the answer does not shrink
// while nothing is pushed. For times 0, 1, 2, 5 and x = 3 it is 2.
int timingHistoryCountInLast(const TimingHistory *history, float x)
{
	if (!history || !history->filled || x < 0)
		return 0;
	if (x == 0)
		return 1;
	float newest = timingHistoryTimeAt(history, history->filled - 1);
	int count = 0;
	for (int i = history->filled - 1; i >= 0 && newest - timingHistoryTimeAt(history, i) <= x; i--)
		count++;
	return count;
}

// Spans of every run of n consecutive entries: smallest and sum; the runs.
static int historySpans(const TimingHistory *h, int n, float *shortest, float *sum)
{
	*shortest = 0;
	*sum = 0;
	if (!h || !h->filled || n <= 1)
		return 0;
	// Asking for more entries than there are measures the whole history as a single run.
	if (n > h->filled)
		n = h->filled;
	// Runs overlap, one starting at each entry that has n - 1 entries after it. Times 0, 1, 2, 5
	// with n = 2 give spans 1, 1 and 3, so the shortest is 1 and the average about 1.67.
	int runs = h->filled - n + 1;
	for (int i = 0; i < runs; i++) {
		float span = timingHistoryTimeAt(h, i + n - 1) - timingHistoryTimeAt(h, i);
		if (i == 0 || span < *shortest)
			*shortest = span;
		*sum += span;
	}
	return runs;
}

float timingHistoryShortestSpan(const TimingHistory *history, int n)
{
	float shortest, sum;
	historySpans(history, n, &shortest, &sum);
	return shortest;
}

// No runs, because the history is null or empty or n is below 2, gives 0 instead of a division by
// zero.
float timingHistoryAverageSpan(const TimingHistory *history, int n)
{
	float shortest, sum;
	int runs = historySpans(history, n, &shortest, &sum);
	return runs ? sum / (float)runs : 0;
}

// Seconds between the newest entry and the one n - 1 places before it. A single entry spans 0.
float timingHistorySpanOfLast(const TimingHistory *history, int n)
{
	if (!history || !history->filled || n <= 0)
		return 0;
	if (n > history->filled)
		n = history->filled;
	return timingHistoryTimeAt(history, history->filled - 1) - timingHistoryTimeAt(history, history->filled - n);
}


// ---------------------------------------------------------------------------
// Frame-locked timer
// ---------------------------------------------------------------------------

void frameLockedTimerCreate(FrameLockedTimer **out, uint32_t unitsPerSecond, uint32_t unitsPerFrame)
{
	FrameLockedTimer *timer = (FrameLockedTimer *)calloc(1, sizeof(FrameLockedTimer));
	timer->unitsPerSecond = unitsPerSecond;
	// A frame size of 0 would make the frame loop in frameLockedTimerStartNewFrame endless and its
	// fraction a division by zero, so 1 takes its place.
	timer->unitsPerFrame = unitsPerFrame ? unitsPerFrame : 1;
	timer->scaledClock = timerCpuTicks64();
	timer->lastRealTick = timer->scaledClock;
	// The millisecond clock starts at now, so the first frame's milliseconds
	// are the time since creation rather than since the machine started.
	timer->cur.msClock = (uint32_t)multimediaMs();
	*out = timer;
}

void frameLockedTimerDestroy(FrameLockedTimer **timer)
{
	if (!timer || !*timer)
		return;
	free(*timer);
	*timer = NULL;
}

// Turns the time since the previous call into a whole number of fixed frames plus a fraction.
// Measured or fixed time is scaled, capped at half a second, converted to units and divided into
// frames; the leftover stays for the next call. The getters return what this call stored, so it
// belongs at the start of each frame.
void frameLockedTimerStartNewFrame(FrameLockedTimer *timer, float scale)
{
	PERFINFO_AUTO_START("frameLockedTimerStartNewFrame");
	if (timer) {
		int64_t freq = timerCpuSpeed64();
		// The floor keeps the later divisions by scale defined. A scale of 0 or below thus runs
		// almost, but not quite, at a standstill.
		if (scale < 0.00001f)
			scale = 0.00001f;
		int64_t now = timerCpuTicks64();
		// scaledClock is the real tick up to which time has been handed out, so this is the real
		// time not yet used. Under a fixed frame length the clock can run ahead of now, and the
		// difference then counts as 0.
		int64_t rawDelta = now > timer->scaledClock ? now - timer->scaledClock : 0;
		uint32_t msDelta = (uint32_t)multimediaMs() - timer->cur.msClock;

		int64_t scaledTicks;
		uint32_t scaledMs;
		// A non-zero fixed length replaces the measured time, and scale does not change the amount
		// handed out. It still affects how far the two clocks advance below.
		if (timer->fixedFrameSeconds) {
			scaledTicks = (int64_t)((double)timer->fixedFrameSeconds * (double)freq);
			scaledMs = (uint32_t)(timer->fixedFrameSeconds * 1000);
		} else {
			scaledTicks = (int64_t)((double)rawDelta * scale);
			scaledMs = (uint32_t)((double)msDelta * scale);
		}

		timer->frameCount++;
		// Saved before any field changes, which is what the Prev getters return. msClock and
		// totalFrames also continue from the copied values.
		timer->prev = timer->cur;

		// Advances by the uncapped time, before the half-second limit is applied. After a stall of
		// 3 seconds the clock moves on by all 3 while the frame gets 0.5, so the excess is dropped
		// and not replayed over the following frames.
		timer->scaledClock += (int64_t)((double)scaledTicks / scale);
		if (scaledTicks > freq / 2)
			scaledTicks = freq / 2;

		// Whole seconds of units, then the units inside the current second;
		// frames are taken from what lies beyond the units consumed so far.
		timer->remainder += scaledTicks;
		// remainder keeps the scaled ticks within the current second and unitsConsumed the units
		// already used of it. At 3000 units per second, 100 per frame and 2900 consumed, a
		// remainder of 1.04 seconds gives 3000 + 120 units: 220 are available, two frames come out
		// and 20 units are left.
		int64_t units = 0;
		while (timer->remainder >= freq) {
			timer->remainder -= freq;
			units += timer->unitsPerSecond;
		}
		// Computed from the whole remainder each time and not added up frame by frame, so the
		// rounding of one frame does not build up into drift.
		units += timer->remainder * timer->unitsPerSecond / freq;
		int64_t avail = units - timer->unitsConsumed;
		uint32_t frames = 0;
		int64_t consumed = timer->unitsConsumed;
		while (avail >= timer->unitsPerFrame) {
			avail -= timer->unitsPerFrame;
			consumed += timer->unitsPerFrame;
			frames++;
		}
		// Brings the consumed count back into the second that remainder now describes; in the
		// example 3100 becomes 100. The test for zero units per second prevents an endless loop.
		while (timer->unitsPerSecond && consumed >= timer->unitsPerSecond)
			consumed -= timer->unitsPerSecond;
		timer->unitsConsumed = (uint32_t)consumed;

		// The part of a frame left over, in the example 20 / 100 = 0.2, as used for interpolating
		// between two fixed frames.
		timer->cur.fraction = (float)avail / (float)timer->unitsPerFrame;
		timer->cur.totalFrames += frames;
		timer->cur.framesThisTick = frames;
		timer->cur.scaledMs = scaledMs;
		// Advances by the milliseconds that were really handed out, converted back to real time.
		// Rounding losses are not lost: at scale 0.5 a delta of 33 gives 16 and moves the clock by
		// 32, and the missing millisecond is part of the next delta.
		timer->cur.msClock += (uint32_t)((double)scaledMs / scale);
		timer->cur.frameSeconds = (float)((double)scaledTicks / (double)freq);
		// Real time between two calls, without scale, cap or fixed length, unlike frameSeconds
		// just above.
		timer->cur.frameSecondsReal = (float)((double)(now - timer->lastRealTick) / (double)freq);
		timer->lastRealTick = now;
		timer->cur.units = (uint32_t)(scaledTicks * timer->unitsPerSecond / freq);

		assert(timer->cur.frameSeconds >= 0.f);
		assert(timer->cur.frameSecondsReal >= 0.f);
		assert(timer->prev.frameSeconds >= 0.f);
		assert(timer->prev.frameSecondsReal >= 0.f);
	}
	PERFINFO_AUTO_STOP();
}

void frameLockedTimerGetSecondsSoFar(const FrameLockedTimer *timer, float *secondsSoFarOut)
{
	// Measures real time since the last frameLockedTimerStartNewFrame, or since creation before
	// the first one. Scale and a fixed frame length have no influence.
	if (!timer || !secondsSoFarOut)
		return;
	*secondsSoFarOut = (float)((double)(timerCpuTicks64() - timer->lastRealTick) / (double)timerCpuSpeed64());
	assert(*secondsSoFarOut >= 0);
}

// Takes effect at the next new frame; 0 returns to measured time.
void frameLockedTimerSetFixedFrameSeconds(FrameLockedTimer *timer, float seconds)
{
	if (timer)
		timer->fixedFrameSeconds = seconds;
}

void frameLockedTimerGetFrameCount(const FrameLockedTimer *timer, uint32_t *frameCount)
{
	if (timer && frameCount)
		*frameCount = timer->frameCount;
}

// Shared by the current and previous getters. Null outputs are skipped, and with a null timer the
// callers leave the outputs untouched, so a caller that may pass one should initialise them.
static void frameTimeOf(const FrameLockedTimerFrame *f, float *frameSeconds, uint32_t *msClock, uint32_t *scaledMs)
{
	if (frameSeconds)
		*frameSeconds = f->frameSeconds;
	if (msClock)
		*msClock = f->msClock;
	if (scaledMs)
		*scaledMs = f->scaledMs;
}

void frameLockedTimerGetFrameTime(const FrameLockedTimer *timer, float *frameSeconds, uint32_t *msClock, uint32_t *scaledMs)
{
	if (timer)
		frameTimeOf(&timer->cur, frameSeconds, msClock, scaledMs);
}

void frameLockedTimerGetFrameTimeReal(const FrameLockedTimer *timer, float *frameSecondsReal)
{
	if (timer && frameSecondsReal)
		*frameSecondsReal = timer->cur.frameSecondsReal;
}

void frameLockedTimerGetPrevFrameTime(const FrameLockedTimer *timer, float *frameSeconds, uint32_t *msClock, uint32_t *scaledMs)
{
	if (timer)
		frameTimeOf(&timer->prev, frameSeconds, msClock, scaledMs);
}

void frameLockedTimerGetPrevFrameTimeReal(const FrameLockedTimer *timer, float *frameSecondsReal)
{
	if (timer && frameSecondsReal)
		*frameSecondsReal = timer->prev.frameSecondsReal;
}

// The fractions of the current and previous frame come from one stored snapshot, so they belong
// together even if time has passed since the frame began.
void frameLockedTimerGetFraction(const FrameLockedTimer *timer, float *curFraction, float *prevFraction)
{
	if (!timer)
		return;
	if (curFraction)
		*curFraction = timer->cur.fraction;
	if (prevFraction)
		*prevFraction = timer->prev.fraction;
}

void frameLockedTimerGetFrames(const FrameLockedTimer *timer, uint32_t *curTotal, uint32_t *curThisTick, uint32_t *prevTotal, uint32_t *prevThisTick)
{
	if (!timer)
		return;
	if (curTotal)
		*curTotal = timer->cur.totalFrames;
	if (curThisTick)
		*curThisTick = timer->cur.framesThisTick;
	if (prevTotal)
		*prevTotal = timer->prev.totalFrames;
	if (prevThisTick)
		*prevThisTick = timer->prev.framesThisTick;
}

void frameLockedTimerGetUnits(const FrameLockedTimer *timer, uint32_t *units)
{
	if (timer && units)
		*units = timer->cur.units;
}

// Overrides the count of this frame only. The running total and the consumed units stay as
// computed, and the next new frame moves the override into the previous frame's record.
void frameLockedTimerSetFramesThisTick(FrameLockedTimer *timer, uint32_t frames)
{
	if (timer)
		timer->cur.framesThisTick = frames;
}

// ---------------------------------------------------------------------------
// Wall clock
// ---------------------------------------------------------------------------

// 2000-01-01 00:00:00 UTC in FILETIME units (100 ns since 1601), and in Unix
// seconds.
static const uint64_t kFileTimeOf2000 = 125911584000000000ull;
static const int64_t kUnixOf2000 = 946684800;
// The two epoch constants agree: 10957 days of 86,400 seconds are 946,684,800. The day count
// serves the calendar functions and the second count the Unix conversions.
static const int64_t kDaysFrom1970To2000 = 10957;

SecondsSince2000Cache ss2000;
static volatile int32_t s_notUpdatedWarning;
// Server time minus local time in seconds, negative when the server is behind.
static int s_serverOffset;
// The value 0 doubles as "not computed", so on a machine whose offset really is 0 it is simply
// worked out again on each call.
static int s_localOffset; // 0: not computed yet
static char s_shardTimeZoneMode[64] = "PAC";
static int s_timePrintfInterval;

AUTO_CMD_STRING(s_shardTimeZoneMode, SetShardTimeZoneMode)
	ACMD_COMMENT("TimeZone Mode of the shard. Used for date loading and shard timing. Should be one of [UTC, PAC, RUS, CHN]");
AUTO_CMD_INT(s_timePrintfInterval, TimePrintfInterval)
	ACMD_COMMENT("if you add -TimePrintfInterval 60 to the command line, the server will printf the time every 60 seconds") ACMD_FLAGS(0x2);

static uint64_t fileTimeNow(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

uint64_t timeFileTimeOf2000(void)
{
	return kFileTimeOf2000;
}

// Whole seconds, rounded down. Times before 2000 and those beyond 32 bits (from February 2136)
// give 0, so 0 serves as "no valid time" throughout the conversions, at the price of the first
// second of 2000.
uint32_t timeSecondsSince2000FromFileTimeValue(uint64_t v)
{
	if (v < kFileTimeOf2000)
		return 0;
	uint64_t s = (v - kFileTimeOf2000) / 10000000ull;
	return s > 0xFFFFFFFFull ? 0 : (uint32_t)s;
}

uint32_t timeGetSecondsSince2000FromFileTime(const FILETIME *ft)
{
	return timeSecondsSince2000FromFileTimeValue(((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime);
}

uint64_t timeFileTimeFromSecondsSince2000(uint32_t t)
{
	return kFileTimeOf2000 + (uint64_t)t * 10000000ull;
}

uint32_t timeSecondsSince2000Uncached(void)
{
	return timeSecondsSince2000FromFileTimeValue(fileTimeNow());
}

// Reads the system clock and refreshes the cache even when caching is off. With a print interval
// set, the first call prints the local time, and later calls print once the next due time is
// reached.
uint32_t timeSecondsSince2000Update(void)
{
	uint32_t t = timeSecondsSince2000Uncached();
	ss2000.secondsCached = t;
	if (s_timePrintfInterval && (!ss2000.nextPrintTime || t >= ss2000.nextPrintTime)) {
		ss2000.nextPrintTime = t + (uint32_t)s_timePrintfInterval;
		char text[32];
		printf_timed("%s\n", timeMakeLocalDateStringFromSecondsSince2000(text, sizeof(text), t));
	}
	return t;
}

static void secondsSince2000StartupUpdate(void)
{
	timeSecondsSince2000Update();
}
AUTO_RUN(secondsSince2000StartupUpdate, 740);

// With the cache on this returns the stored second, which can be old: the clock is read again on
// every 1000th call, or when someone calls timeSecondsSince2000Update. With the cache off each
// call reads the clock.
uint32_t timeSecondsSince2000(void)
{
	if (ss2000.cacheEnabled) {
		// 0 means that no update has run yet. The assertion is raised once, but the missing update
		// is made up for in any case.
		if (HK_UNLIKELY(!ss2000.secondsCached)) {
			if (s_notUpdatedWarning >= 0 && onceGuardBegin(&s_notUpdatedWarning)) {
				devassertmsg(ss2000.secondsCached, "Called timeSecondsSince2000() before it got its initial update, call timeSecondsSince2000Update() earlier");
				onceGuardEnd(&s_notUpdatedWarning);
			}
			timeSecondsSince2000Update();
		}
		// The counter is shared by all threads, so the interlocked increment makes exactly one of
		// each thousand calls fall through to the update.
		if (InterlockedIncrement(&ss2000.callCount) % 1000)
			return ss2000.secondsCached;
	}
	return timeSecondsSince2000Update();
}

void timeSecondsSince2000EnableCache(int enable)
{
	ss2000.cacheEnabled = enable;
}

int64_t timeMsecsSince2000(void)
{
	return (int64_t)((fileTimeNow() - kFileTimeOf2000) / 10000ull);
}

int64_t timeGetSystemMicroseconds(void)
{
	// Counts from 1601, the start of FILETIME, and not from 2000 like its neighbours. Use it for
	// differences, or convert the epoch first.
	return (int64_t)(fileTimeNow() / 10);
}

void timeSetServerSecondsSince2000(uint32_t serverSeconds)
{
	// The unsigned difference read as signed gives a negative offset when the server is behind.
	// Changes of one second are ignored, since rounding to whole seconds alone can cause them: at
	// an offset of 10 a new difference of 11 is dropped and 12 is taken.
	int d = (int)(serverSeconds - timeSecondsSince2000());
	int change = d - s_serverOffset;
	if (change > 1 || change < -1)
		s_serverOffset = d;
}

uint32_t timeServerSecondsSince2000(void)
{
	// Adding a negative offset works through unsigned wrap-around: -5 becomes 4294967291, and the
	// sum is the local time minus 5.
	return timeSecondsSince2000() + (uint32_t)s_serverOffset;
}

uint32_t timeServerSecondsFromLocal(uint32_t t)
{
	return t + (uint32_t)s_serverOffset;
}

uint32_t timeLocalSecondsFromServer(uint32_t t)
{
	return t - (uint32_t)s_serverOffset;
}

// ---- Calendar fields ------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
static int64_t daysFromCivil(int64_t y, int m, int d)
{
	// January and February count as the end of the previous year, which puts the leap day last, so
	// month lengths need no special case. Eras of 400 years have 146,097 days. For 2000-01-01 the
	// year is 1999, era 4, day 306 of its year and day 146,037 of the era, which yields 10957.
	y -= m <= 2;
	int64_t era = (y >= 0 ? y : y - 399) / 400;
	int64_t yoe = y - era * 400;
	int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + doe - 719468;
}

static void civilFromDays(int64_t z, int *y, int *m, int *d)
{
	z += 719468;
	// Plain division rounds towards zero, so the correction makes days before the era's start fall
	// into the era below.
	int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	int64_t doe = z - era * 146097;
	// The corrections take out the leap days, so that dividing by 365 finds the year. Day 10957
	// gives 146,037 - 100 + 3, divided by 365 = 399, then day 306 and month slot 10, which is 1
	// January of the year 2000.
	int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	int64_t mp = (5 * doy + 2) / 153;
	*d = (int)(doy - (153 * mp + 2) / 5 + 1);
	*m = (int)(mp < 10 ? mp + 3 : mp - 9);
	*y = (int)(yoe + era * 400 + (*m <= 2));
}

static int isLeap(int year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static const int kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static int fieldsValid(int y, int mo, int d, int h, int mi, int s)
{
	// 1601 to 30827 is the year range Win32 accepts in a SYSTEMTIME. The month is checked here
	// before it is used as an index below, and second 60 is refused.
	if (y < 1601 || y > 30827 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
		return 0;
	return d <= kDaysPerMonth[mo - 1] + (mo == 2 && isLeap(y));
}

// Seconds since 2000 of UTC fields (may be negative or beyond 32 bits).
static int64_t secondsOfUtcFields(int y, int mo, int d, int h, int mi, int s)
{
	// Does no checking, so callers validate the fields first. 2000-01-02 00:00:01 gives 86401.
	return (daysFromCivil(y, mo, d) - kDaysFrom1970To2000) * 86400 + h * 3600 + mi * 60 + s;
}

static uint32_t clampSince2000(int64_t v)
{
	return v < 0 || v > 0xFFFFFFFFll ? 0 : (uint32_t)v;
}

static void systemTimeFromUnixSeconds(SYSTEMTIME *st, int64_t unixSeconds)
{
	// Rounds down for negative times, so that rest stays between 0 and 86399. One second before
	// 1970 gives day -1 and rest 86399, that is 23:59:59 on 31 December 1969.
	int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : -((-unixSeconds + 86399) / 86400);
	int64_t rest = unixSeconds - days * 86400;
	int y, m, d;
	civilFromDays(days, &y, &m, &d);
	st->wYear = (WORD)y;
	st->wMonth = (WORD)m;
	st->wDay = (WORD)d;
	// Day 0 gives 11 % 7 = 4, Thursday. The 11 also lifts the negative remainder of days before
	// 1970: day -1 gives 10 % 7 = 3, Wednesday.
	st->wDayOfWeek = (WORD)(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
	st->wHour = (WORD)(rest / 3600);
	st->wMinute = (WORD)(rest / 60 % 60);
	st->wSecond = (WORD)(rest % 60);
	st->wMilliseconds = 0;
}

void timeSystemTimeFromSecondsSince2000(SYSTEMTIME *st, uint32_t t)
{
	systemTimeFromUnixSeconds(st, (int64_t)t + kUnixOf2000);
}

static int64_t fileTimeValueOf(const FILETIME *ft)
{
	return (int64_t)(((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime);
}

static FILETIME fileTimeOfValue(uint64_t v)
{
	FILETIME ft;
	ft.dwLowDateTime = (DWORD)v;
	ft.dwHighDateTime = (DWORD)(v >> 32);
	return ft;
}

void timeLocalSystemTimeFromSecondsSince2000(SYSTEMTIME *st, uint32_t t)
{
	// FileTimeToLocalFileTime applies the offset in force now, not the one of the date, so a
	// winter time shown in summer is an hour off the clock of that day.
	// timeLocalSystemTimeFromSecondsSince2000Tz follows the date's own rules. If a conversion
	// fails, the UTC fields are returned.
	FILETIME utc = fileTimeOfValue(timeFileTimeFromSecondsSince2000(t)), local;
	if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, st))
		timeSystemTimeFromSecondsSince2000(st, t);
}

// UTC fields to local fields with the rules of that date in zone tz (NULL:
// the machine's zone).
static void localFieldsTz(const TIME_ZONE_INFORMATION *tz, SYSTEMTIME *st, uint32_t t)
{
	SYSTEMTIME utc;
	timeSystemTimeFromSecondsSince2000(&utc, t);
	if (!SystemTimeToTzSpecificLocalTime(tz, &utc, st))
		*st = utc;
}

void timeLocalSystemTimeFromSecondsSince2000Tz(SYSTEMTIME *st, uint32_t t)
{
	localFieldsTz(NULL, st, t);
}

// Reads the fields as UTC and ignores the milliseconds. Invalid fields and times outside the
// 32-bit range both give 0.
uint32_t timeGetSecondsSince2000FromSystemTime(const SYSTEMTIME *st)
{
	if (!fieldsValid(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond))
		return 0;
	return clampSince2000(secondsOfUtcFields(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond));
}

uint32_t timeGetSecondsSince2000FromLocalSystemTime(const SYSTEMTIME *st)
{
	FILETIME local, utc;
	// Uses the offset in force now, the counterpart of timeLocalSystemTimeFromSecondsSince2000. A
	// value goes through both unchanged as long as that offset does not change in between; mixing
	// either with the Tz functions can shift it by an hour.
	if (!SystemTimeToFileTime(st, &local) || !LocalFileTimeToFileTime(&local, &utc))
		return 0;
	return timeGetSecondsSince2000FromFileTime(&utc);
}

// Local fields (with the rules of that date in zone tz; NULL: the machine's)
// to Unix seconds; 0 for invalid fields.
static int localTzFieldsToUnix(const TIME_ZONE_INFORMATION *tz, const SYSTEMTIME *local, int64_t *out)
{
	SYSTEMTIME utc;
	// The fields are checked before Windows sees them. On failure the output stays unwritten, so
	// callers must look at the result first.
	if (!fieldsValid(local->wYear, local->wMonth, local->wDay, local->wHour, local->wMinute, local->wSecond) ||
		!TzSpecificLocalTimeToSystemTime(tz, local, &utc))
		return 0;
	*out = (daysFromCivil(utc.wYear, utc.wMonth, utc.wDay)) * 86400 + utc.wHour * 3600 + utc.wMinute * 60 + utc.wSecond;
	return 1;
}

static uint32_t localTzFieldsToSince2000(const TIME_ZONE_INFORMATION *tz, const SYSTEMTIME *local)
{
	int64_t u;
	if (!localTzFieldsToUnix(tz, local, &u))
		return 0;
	return clampSince2000(u - kUnixOf2000);
}

// The weekday is left at 0 because SystemTimeToFileTime ignores it. A negative argument turns into
// a large WORD, -1 into 65535, which fieldsValid then refuses.
static SYSTEMTIME systemTimeOfFields(int y, int mo, int d, int h, int mi, int s)
{
	SYSTEMTIME st;
	st.wYear = (WORD)y;
	st.wMonth = (WORD)mo;
	st.wDayOfWeek = 0;
	st.wDay = (WORD)d;
	st.wHour = (WORD)h;
	st.wMinute = (WORD)mi;
	st.wSecond = (WORD)s;
	st.wMilliseconds = 0;
	return st;
}

// Local minus UTC in seconds, for example 7200 two hours east. Once a non-zero offset has been
// found it is kept, so a later daylight-saving change does not show; timeLocalOffsetSecondsAt
// works it out for a given time.
int timeLocalOffsetSeconds(void)
{
	if (!s_localOffset) {
		FILETIME utc = fileTimeOfValue(fileTimeNow()), local;
		if (FileTimeToLocalFileTime(&utc, &local))
			s_localOffset = (int)((fileTimeValueOf(&local) - fileTimeValueOf(&utc)) / 10000000);
	}
	return s_localOffset;
}

int timeLocalOffsetSecondsAt(uint32_t t)
{
	SYSTEMTIME local;
	localFieldsTz(NULL, &local, t);
	// Reading the local fields as though they were UTC gives local seconds, and their distance
	// from t is the offset on that date.
	int64_t localSeconds = secondsOfUtcFields(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
	return (int)(localSeconds - (int64_t)t);
}

char *timeMakeUTCOffsetString(char *buf, int size)
{
	int offset = timeLocalOffsetSeconds();
	long hours = offset / 3600;
	// The sign is carried by the hours, so the minutes come from the absolute value: -12600 gives
	// -3 and 30, written as -03:30.
	unsigned long minutes = (unsigned long)((offset < 0 ? -offset : offset) % 3600 / 60);
	char text[16];
	int n = quick_sprintf(text, sizeof(text), "%+03ld:%02lu", hours, minutes);
	// A text that does not fit with its terminator is not copied at all, and the buffer keeps its
	// old contents.
	if (buf && n >= 0 && n < size)
		memcpy(buf, text, (size_t)n + 1);
	return buf;
}

// ---- time_t and broken-down time -------------------------------------------

static void tmFromSystemTime(struct tm *out, const SYSTEMTIME *st)
{
	memset(out, 0, sizeof(*out));
	out->tm_year = st->wYear - 1900;
	out->tm_mon = st->wMonth - 1;
	out->tm_mday = st->wDay;
	out->tm_hour = st->wHour;
	out->tm_min = st->wMinute;
	out->tm_sec = st->wSecond;
	// Worked out from the date, so the caller's SYSTEMTIME need not have its weekday filled in.
	out->tm_wday = timeDayOfWeek(st->wYear, st->wMonth, st->wDay);
	out->tm_yday = (int)(daysFromCivil(st->wYear, st->wMonth, st->wDay) - daysFromCivil(st->wYear, 1, 1));
	// A negative value is the C library's way of saying that daylight saving is unknown.
	out->tm_isdst = -1;
}

static SYSTEMTIME systemTimeOfTm(const struct tm *tm)
{
	return systemTimeOfFields(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

// mktime in 64 bits through the Win32 zone: the fields as local time with
// the rules of their date; -1 for fields it cannot convert.
static int64_t mktime64(const struct tm *tm)
{
	SYSTEMTIME st = systemTimeOfTm(tm);
	int64_t u;
	return localTzFieldsToUnix(NULL, &st, &u) ? u : -1;
}

// Fills out with UTC fields. The return value comes from reading those fields as local time, as
// mktime does, so it equals the Unix time of t only where the local offset is 0;
// timeGetTimeTFromSecondsSince2000 gives that time directly.
int64_t timeGetTmFromSecondsSince2000(uint32_t t, struct tm *out)
{
	SYSTEMTIME st;
	timeSystemTimeFromSecondsSince2000(&st, t);
	tmFromSystemTime(out, &st);
	return mktime64(out);
}

int64_t timeGetLocalTmFromSecondsSince2000(uint32_t t, struct tm *out)
{
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, t);
	tmFromSystemTime(out, &st);
	return mktime64(out);
}

// The fields and mktime64 both follow the rules of the date here, so the two steps agree about
// daylight saving.
int64_t timeGetLocalTmFromSecondsSince2000Tz(uint32_t t, struct tm *out)
{
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000Tz(&st, t);
	tmFromSystemTime(out, &st);
	return mktime64(out);
}

uint32_t timeGetSecondsSince2000FromTm(const struct tm *tm)
{
	SYSTEMTIME st = systemTimeOfTm(tm);
	return timeGetSecondsSince2000FromSystemTime(&st);
}

uint32_t timeGetSecondsSince2000FromLocalTm(const struct tm *tm)
{
	SYSTEMTIME st = systemTimeOfTm(tm);
	FILETIME local, utc;
	if (!SystemTimeToFileTime(&st, &local)) {
		char text[256];
		// Fetched at once, because FormatMessageA may replace the thread's last error.
		DWORD err = GetLastError();
		if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0, text, sizeof(text), NULL))
			quick_sprintf(text, sizeof(text), "error %u", (unsigned)err);
		timingError(__FILE__, __LINE__, "SystemTimeToFileTime failure: %s", text);
		return 0;
	}
	if (!LocalFileTimeToFileTime(&local, &utc))
		return 0;
	return timeGetSecondsSince2000FromFileTime(&utc);
}

// An instant is the same in both worlds: converting through local fields and
// back is exact, so these are plain offsets.
uint32_t timeGetSecondsSince2000FromTimeT(int64_t tt)
{
	return clampSince2000(tt - kUnixOf2000);
}

int64_t timeGetTimeTFromSecondsSince2000(uint32_t t)
{
	return (int64_t)t + kUnixOf2000;
}

int64_t timeGetTimeTFromSecondsSince2000Utc(uint32_t t)
{
	// The fields are needed only as a step towards the return value, which reads UTC fields as
	// local time. timeTimeTFromSecondsSince2000Utc, despite its similar name, is the plain epoch
	// shift.
	struct tm tm;
	return timeGetTmFromSecondsSince2000(t, &tm);
}

uint32_t timeSecondsSince2000FromTimeTUtc(int64_t tt)
{
	return clampSince2000(tt - kUnixOf2000);
}

int64_t timeTimeTFromSecondsSince2000Utc(uint32_t t)
{
	return (int64_t)t + kUnixOf2000;
}

// ---- Zones -------------------------------------------------------------------

void timeFillPacificTimeZone(TIME_ZONE_INFORMATION *tz)
{
	memset(tz, 0, sizeof(*tz));
	// Minutes to add to local time to reach UTC, so 480 puts standard time 8 hours behind. In
	// summer DaylightBias lowers that to 420.
	tz->Bias = 480;
	static const char standard[] = "Pacific Standard Time", daylightName[] = "Pacific Daylight Time";
	// No terminator is written, as the structure was zeroed above.
	for (int i = 0; standard[i]; i++)
		tz->StandardName[i] = (WCHAR)standard[i];
	for (int i = 0; daylightName[i]; i++)
		tz->DaylightName[i] = (WCHAR)daylightName[i];
	// With the year left at 0, Windows reads these as yearly rules: wDay is then the occurrence of
	// the weekday in the month, not a day number.
	tz->StandardDate.wMonth = 11; // first Sunday of November, 02:00
	tz->StandardDate.wDayOfWeek = 0;
	tz->StandardDate.wDay = 1;
	tz->StandardDate.wHour = 2;
	tz->StandardBias = 0;
	tz->DaylightDate.wMonth = 3; // second Sunday of March, 02:00
	tz->DaylightDate.wDayOfWeek = 0;
	tz->DaylightDate.wDay = 2;
	tz->DaylightDate.wHour = 2;
	tz->DaylightBias = -60;
}

// The zone is built in and not taken from the system, so Pacific dates come out the same whatever
// zone the machine is set to. It is filled once, then shared read-only.
static const TIME_ZONE_INFORMATION *pacificZone(void)
{
	static TIME_ZONE_INFORMATION s_pacific;
	static volatile int32_t s_guard;
	if (s_guard >= 0 && onceGuardBegin(&s_guard)) {
		timeFillPacificTimeZone(&s_pacific);
		onceGuardEnd(&s_guard);
	}
	return &s_pacific;
}

typedef enum ShardZone { ZONE_UTC, ZONE_PAC, ZONE_RUS, ZONE_CHN, ZONE_NONE } ShardZone;

// A zone name's first three characters, without regard to case; "shd" is
// the shard mode's zone.
static ShardZone zoneOfName(const char *name, int allowShard)
{
	if (!name)
		return ZONE_NONE;
	// The inner call does not allow "shd" again, so a shard mode that is itself "shd" ends as
	// ZONE_NONE instead of recursing for good.
	if (allowShard && !fast_strnicmp(name, "shd", 3))
		return zoneOfName(s_shardTimeZoneMode, 0);
	if (!fast_strnicmp(name, "utc", 3))
		return ZONE_UTC;
	if (!fast_strnicmp(name, "pac", 3))
		return ZONE_PAC;
	if (!fast_strnicmp(name, "rus", 3))
		return ZONE_RUS;
	if (!fast_strnicmp(name, "chn", 3))
		return ZONE_CHN;
	return ZONE_NONE;
}

const char *timeGetShardTimeZoneMode(void)
{
	return s_shardTimeZoneMode;
}

// Keeps at most three characters, which is all zoneOfName compares. An unknown name is stored as
// it is and acts as ZONE_NONE later.
void timeSetShardTimeZoneMode(const char *name)
{
	int i = 0;
	for (; name && i < 3 && name[i]; i++)
		s_shardTimeZoneMode[i] = name[i];
	s_shardTimeZoneMode[i] = 0;
}

// ---- Formatters from a SYSTEMTIME ----------------------------------------------

static const char *const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const kWeekdayLongNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
static const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A null buffer takes the formatter's static one; one below the minimum size
// asserts (naming the size) and gets "".
#define DATE_BUFFER(buf, size, minSize, expr)                   \
	static char s_static[(minSize) < 32 ? 32 : (minSize)];     \
	if (!(buf)) {                                               \
		(buf) = s_static;                                       \
		(size) = (int)sizeof(s_static);                         \
	} else if (!HK_CHECK((size) >= (minSize), expr, NULL)) {    \
		if ((size) > 0)                                         \
			(buf)[0] = 0;                                       \
		return (buf);                                           \
	}

// Static buffer when buf is null; not thread-safe.
char *timeMakeDateStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	// The text has 19 characters and needs one more for the terminator. The macro may return from
	// the function, and because it expands inside each formatter, each one has a static buffer of
	// its own.
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	quick_sprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeIso8601StringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 18, "datestr_size >= 18");
	quick_sprintf(buf, size, "%04d%02d%02dT%02d:%02d:%02d", st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeFilenameDateStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	// Dashes replace the colons of the clock, which Windows does not allow in file names.
	quick_sprintf(buf, size, "%04d-%02d-%02d_%02d-%02d-%02d", st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeDateOnlyStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	quick_sprintf(buf, size, "%04d-%02d-%02d", st->wYear, st->wMonth, st->wDay);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeTivvoDateStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	// Month first, with a two-digit year: mmddyyhh:mm:ss.
	// timeGetSecondsSince2000FromTivvoDateString reads this form back.
	quick_sprintf(buf, size, "%02d%02d%02d%02d:%02d:%02d", st->wMonth, st->wDay, st->wYear - 2000, st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeClockStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size, int withSeconds, int twentyFourHour)
{
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	int hour = st->wHour;
	// Hours 13 to 23 become 1 to 11, while 12 stays and midnight stays 0. No morning or afternoon
	// mark is written.
	if (!twentyFourHour && hour > 12)
		hour -= 12;
	if (withSeconds)
		quick_sprintf(buf, size, "%02d:%02d:%02d", hour, st->wMinute, st->wSecond);
	else
		quick_sprintf(buf, size, "%02d:%02d", hour, st->wMinute);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeTimeOnlyStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	quick_sprintf(buf, size, "%02d:%02d:%02d", st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeLogDateStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 20, "datestr_size >= 20");
	quick_sprintf(buf, size, "%02d%02d%02d %02d:%02d:%02d", st->wYear % 100, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// Static buffer when buf is null; not thread-safe.
char *timeMakeHttpDateStringFromSystemTime(const SYSTEMTIME *st, char *buf, int size)
{
	DATE_BUFFER(buf, size, 30, "datestr_size >= 30");
	// Some SYSTEMTIMEs carry a weekday outside 0 to 6. It is an index into the name table here, so
	// such a value is replaced by the one computed from the date.
	int wday = st->wDayOfWeek <= 6 ? st->wDayOfWeek : timeDayOfWeek(st->wYear, st->wMonth, st->wDay);
	const char *month = st->wMonth >= 1 && st->wMonth <= 12 ? kMonthNames[st->wMonth - 1] : "Jan";
	quick_sprintf(buf, size, "%s, %02d %s %d %02d:%02d:%02d GMT", kWeekdayNames[wday], st->wDay, month, st->wYear, st->wHour, st->wMinute, st->wSecond);
	return buf;
}

// ---- Formatters from t or now ------------------------------------------------------

// Each uses its formatter's static buffer when buf is null (not thread-safe).
#define FROM_UTC(fn, formatter)                                   \
	char *fn(char *buf, int size, uint32_t t)                     \
	{                                                             \
		SYSTEMTIME st;                                            \
		timeSystemTimeFromSecondsSince2000(&st, t);               \
		return formatter(&st, buf, size);                         \
	}
// Local here means the offset in force now, as in timeLocalSystemTimeFromSecondsSince2000.
#define FROM_LOCAL(fn, formatter)                                 \
	char *fn(char *buf, int size, uint32_t t)                     \
	{                                                             \
		SYSTEMTIME st;                                            \
		timeLocalSystemTimeFromSecondsSince2000(&st, t);          \
		return formatter(&st, buf, size);                         \
	}

FROM_UTC(timeMakeDateStringFromSecondsSince2000, timeMakeDateStringFromSystemTime)
FROM_LOCAL(timeMakeLocalDateStringFromSecondsSince2000, timeMakeDateStringFromSystemTime)
FROM_UTC(timeMakeFilenameDateStringFromSecondsSince2000, timeMakeFilenameDateStringFromSystemTime)
FROM_LOCAL(timeMakeLocalFilenameDateStringFromSecondsSince2000, timeMakeFilenameDateStringFromSystemTime)
FROM_UTC(timeMakeDateOnlyStringFromSecondsSince2000, timeMakeDateOnlyStringFromSystemTime)
FROM_LOCAL(timeMakeLocalDateOnlyStringFromSecondsSince2000, timeMakeDateOnlyStringFromSystemTime)
FROM_UTC(timeMakeTimeOnlyStringFromSecondsSince2000, timeMakeTimeOnlyStringFromSystemTime)
FROM_LOCAL(timeMakeLocalTimeOnlyStringFromSecondsSince2000, timeMakeTimeOnlyStringFromSystemTime)
FROM_UTC(timeMakeHttpDateStringFromSecondsSince2000, timeMakeHttpDateStringFromSystemTime)
FROM_UTC(timeMakeLogDateStringFromSecondsSince2000, timeMakeLogDateStringFromSystemTime)

static char *zeroIso8601(char *buf, int size)
{
	// Used when t is 0, which stands for "no time": the text is all zeros instead of 1 January
	// 2000. It follows the buffer rules of the other formatters, with 17 characters and a
	// terminator.
	static char s_static[32];
	if (!buf) {
		buf = s_static;
		size = (int)sizeof(s_static);
	}
	if (HK_CHECK(size >= 18, "datestr_size >= 18", NULL))
		memcpy(buf, "00000000T00:00:00", 18);
	else if (size > 0)
		buf[0] = 0;
	return buf;
}

char *timeMakeIso8601StringFromSecondsSince2000(char *buf, int size, uint32_t t)
{
	if (!t)
		return zeroIso8601(buf, size);
	SYSTEMTIME st;
	timeSystemTimeFromSecondsSince2000(&st, t);
	return timeMakeIso8601StringFromSystemTime(&st, buf, size);
}

char *timeMakeLocalIso8601StringFromSecondsSince2000(char *buf, int size, uint32_t t)
{
	if (!t)
		return zeroIso8601(buf, size);
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, t);
	return timeMakeIso8601StringFromSystemTime(&st, buf, size);
}

char *timeMakePacificDateStringFromSecondsSince2000(char *buf, int size, uint32_t t)
{
	SYSTEMTIME st;
	localFieldsTz(pacificZone(), &st, t);
	return timeMakeDateStringFromSystemTime(&st, buf, size);
}

char *timeMakeZoneDateStringFromSecondsSince2000(char *buf, int size, uint32_t t, const char *zone)
{
	// The Russian and Chinese zones are fixed shifts of 4 and 8 hours without daylight saving,
	// made by formatting a shifted time as UTC. UTC and unknown names share the default.
	// timeGetSecondsSince2000FromZoneDateString takes the same shifts off again.
	switch (zoneOfName(zone, 1)) {
	case ZONE_PAC:
		return timeMakePacificDateStringFromSecondsSince2000(buf, size, t);
	case ZONE_RUS:
		return timeMakeDateStringFromSecondsSince2000(buf, size, t + 14400);
	case ZONE_CHN:
		return timeMakeDateStringFromSecondsSince2000(buf, size, t + 28800);
	default:
		return timeMakeDateStringFromSecondsSince2000(buf, size, t);
	}
}

char *timeMakeLogDateString(char *buf, int size)
{
	// The current time comes through timeSecondsSince2000, so with the cache on the text may lag
	// behind the clock. The other "now" formatters below share this.
	return timeMakeLogDateStringFromSecondsSince2000(buf, size, timeSecondsSince2000());
}

char *timeMakeLocalDateString(char *buf, int size)
{
	return timeMakeLocalDateStringFromSecondsSince2000(buf, size, timeSecondsSince2000());
}

char *timeMakeLocalDateOnlyString(char *buf, int size)
{
	return timeMakeLocalDateOnlyStringFromSecondsSince2000(buf, size, timeSecondsSince2000());
}

char *timeMakeLocalTimeOnlyString(char *buf, int size)
{
	return timeMakeLocalTimeOnlyStringFromSecondsSince2000(buf, size, timeSecondsSince2000());
}

char *timeMakeLocalTivvoDateString(char *buf, int size)
{
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, timeSecondsSince2000());
	return timeMakeTivvoDateStringFromSystemTime(&st, buf, size);
}

char *timeMakeLocalClockString(char *buf, int size, int withSeconds, int twentyFourHour)
{
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, timeSecondsSince2000());
	return timeMakeClockStringFromSystemTime(&st, buf, size, withSeconds, twentyFourHour);
}

// Static 20-byte buffer; not thread-safe.
const char *timeMakeTivvoDateStringFromSecondsSince2000(uint32_t t)
{
	// The next call overwrites the text, so two results cannot be used in one statement without
	// copying the first.
	static char s_text[20];
	SYSTEMTIME st;
	timeSystemTimeFromSecondsSince2000(&st, t);
	return timeMakeTivvoDateStringFromSystemTime(&st, s_text, sizeof(s_text));
}

// Static 20-byte buffer; not thread-safe.
const char *timeMakeLocalTivvoDateStringFromSecondsSince2000(uint32_t t)
{
	static char s_text[20];
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, t);
	return timeMakeTivvoDateStringFromSystemTime(&st, s_text, sizeof(s_text));
}

// Static 26-byte buffer; not thread-safe.
const char *timeMakeCTimeStringFromSecondsSince2000(uint32_t t)
{
	static char s_text[26];
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, t);
	// Unlike the C library's ctime, the day is padded with a zero and no newline follows. The
	// modulo on the weekday and month keeps odd fields inside the name tables; month 1 gives index
	// 0 and month 12 gives 11.
	quick_sprintf(s_text, sizeof(s_text), "%s %s %02d %02d:%02d:%02d %04d", kWeekdayNames[st.wDayOfWeek % 7], kMonthNames[(st.wMonth + 11) % 12],
		st.wDay, st.wHour, st.wMinute, st.wSecond, st.wYear);
	return s_text;
}

// ---- Parsers ---------------------------------------------------------------------------

static int isDigit(char c)
{
	return c >= '0' && c <= '9';
}

// The decimal number at offset off of a text of length len (blanks before
// it skipped, at most 9 digits); 0 when off is not inside the text.
static int numberAt(const char *text, size_t len, size_t off)
{
	if (off >= len)
		return 0;
	const char *p = text + off;
	// Skipping blanks lets a padded field such as " 6" be read as 6. Nine digits at most keep the
	// value inside an int, and the text's terminator ends the scan.
	while (*p == ' ' || *p == '\t')
		p++;
	int v = 0;
	for (int n = 0; n < 9 && isDigit(*p); n++, p++)
		v = v * 10 + (*p - '0');
	return v;
}

// Exactly count digits at text + off (inside len); -1 otherwise.
static int digitsAt(const char *text, size_t len, size_t off, int count)
{
	// The strict counterpart of numberAt: a blank or a missing digit makes the whole field -1,
	// which callers test before using the values.
	if (off + (size_t)count > len)
		return -1;
	int v = 0;
	for (int i = 0; i < count; i++) {
		char c = text[off + i];
		if (!isDigit(c))
			return -1;
		v = v * 10 + (c - '0');
	}
	return v;
}

typedef enum DateKind { DATE_UTC, DATE_LOCAL, DATE_PACIFIC } DateKind;

static uint32_t since2000OfFields(DateKind kind, int y, int mo, int d, int h, int mi, int s)
{
	if (!fieldsValid(y, mo, d, h, mi, s))
		return 0;
	SYSTEMTIME st = systemTimeOfFields(y, mo, d, h, mi, s);
	switch (kind) {
	// Plain local dates use the offset in force now, while Pacific dates follow the rules of the
	// date itself.
	case DATE_LOCAL:
		return timeGetSecondsSince2000FromLocalSystemTime(&st);
	case DATE_PACIFIC:
		return localTzFieldsToSince2000(pacificZone(), &st);
	default:
		return clampSince2000(secondsOfUtcFields(y, mo, d, h, mi, s));
	}
}

// yyyy-mm-dd hh:mm:ss, fields at offsets 0, 5, 8, 11, 14 and 17 (missing
// ones 0).
static uint32_t parseDateString(const char *text, DateKind kind)
{
	if (!text)
		return 0;
	size_t len = strlen(text);
	int year = numberAt(text, len, 0);
	if (!year)
		return 0;
	// The offsets are fixed and the separators are not looked at, so the year needs four digits
	// and the other fields two. A date without a clock means midnight, but a missing month or day
	// reads as 0 and makes the whole result 0.
	return since2000OfFields(kind, year, numberAt(text, len, 5), numberAt(text, len, 8), numberAt(text, len, 11),
		numberAt(text, len, 14), numberAt(text, len, 17));
}

uint32_t timeGetSecondsSince2000FromDateString(const char *text)
{
	return parseDateString(text, DATE_UTC);
}

uint32_t timeGetSecondsSince2000FromLocalDateString(const char *text)
{
	return parseDateString(text, DATE_LOCAL);
}

uint32_t timeGetSecondsSince2000FromPacificDateString(const char *text)
{
	return parseDateString(text, DATE_PACIFIC);
}

uint32_t timeGetSecondsSince2000FromZoneDateString(const char *text)
{
	if (!text)
		return 0;
	// A text that starts with a digit has no zone prefix and is taken as UTC.
	if (isDigit(text[0]))
		return timeGetSecondsSince2000FromDateString(text);
	if (strlen(text) < 4)
		return 0;
	const char *date = text + 3;
	while (*date == ' ' || *date == '\t')
		date++;
	uint32_t v;
	switch (zoneOfName(text, 1)) {
	case ZONE_UTC:
		return timeGetSecondsSince2000FromDateString(date);
	case ZONE_PAC:
		return timeGetSecondsSince2000FromPacificDateString(date);
	case ZONE_RUS:
		v = timeGetSecondsSince2000FromDateString(date);
		// The comparison covers a failed parse, which is 0, as well as a time that would wrap
		// below zero. "RUS 2024-01-01 04:00:00" gives midnight UTC of that day.
		return v < 14400 ? 0 : v - 14400;
	case ZONE_CHN:
		v = timeGetSecondsSince2000FromDateString(date);
		return v < 28800 ? 0 : v - 28800;
	default:
		return 0;
	}
}

uint32_t timeGetSecondsSince2000FromLogDateString(const char *text)
{
	if (!text)
		return 0;
	size_t len = strlen(text);
	// Reads the yymmdd hh:mm:ss made by timeMakeLogDateStringFromSystemTime. Text after the first
	// 15 characters is ignored, so a whole log line can be passed.
	if (len < 15 || text[6] != ' ' || text[9] != ':' || text[12] != ':')
		return 0;
	int yy = digitsAt(text, len, 0, 2), mo = digitsAt(text, len, 2, 2), d = digitsAt(text, len, 4, 2);
	int h = digitsAt(text, len, 7, 2), mi = digitsAt(text, len, 10, 2), s = digitsAt(text, len, 13, 2);
	if (yy < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
		return 0;
	return since2000OfFields(DATE_UTC, 2000 + yy, mo, d, h, mi, s);
}

uint32_t timeGetSecondsSince2000FromCompactLocalDateString(const char *text)
{
	if (!text)
		return 0;
	size_t len = strlen(text);
	if (len <= 16)
		return 0;
	// Expects yyyymmdd, one separator and hh:mm:ss, 17 characters or more. The day is read up to
	// the first non-digit, so the separator must not be a digit.
	int y = digitsAt(text, len, 0, 4), mo = digitsAt(text, len, 4, 2), d = numberAt(text, len, 6);
	if (y <= 0 || mo <= 0 || d <= 0)
		return 0;
	return since2000OfFields(DATE_LOCAL, y, mo, d, numberAt(text, len, 9), numberAt(text, len, 12), numberAt(text, len, 15));
}

// The index of a three-letter month name at p (without regard to case), or -1.
static int monthAt(const char *p)
{
	for (int i = 0; i < 12; i++)
		if (!fast_strnicmp(p, kMonthNames[i], 3))
			return i;
	return -1;
}

uint32_t timeGetSecondsSince2000FromCTimeString(const char *text)
{
	if (!text)
		return 0;
	size_t len = strlen(text);
	if (len < 24)
		return 0;
	int month = monthAt(text + 4);
	// In this layout the month name is at 4, the day at 8, the clock at 11, 14 and 17 and the year
	// at 20. numberAt accepts a day padded with a blank. The fields are read as UTC.
	int year = numberAt(text, len, 20);
	if (month < 0 || year < 2001)
		return 0;
	return since2000OfFields(DATE_UTC, year, month + 1, numberAt(text, len, 8), numberAt(text, len, 11), numberAt(text, len, 14),
		numberAt(text, len, 17));
}

static int isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

uint32_t timeGetSecondsSince2000FromTivvoDateStringEx(const char *text, int local)
{
	if (!text)
		return 0;
	while (isBlank(*text))
		text++;
	size_t len = strlen(text);
	// Trailing blanks are cut by shortening len, without touching the caller's text. digitsAt
	// respects that length, so the blanks are not seen again.
	while (len && isBlank(text[len - 1]))
		len--;
	// The three lengths are mmddyyhh, the same with :mm, and the same with :mm:ss. Missing minutes
	// or seconds count as 0, but a wrong separator gives -1 and refuses the text.
	if (len != 8 && len != 11 && len != 14)
		return 0;
	int mo = digitsAt(text, len, 0, 2), d = digitsAt(text, len, 2, 2), yy = digitsAt(text, len, 4, 2), h = digitsAt(text, len, 6, 2);
	int mi = 0, s = 0;
	if (len >= 11) {
		mi = text[8] == ':' ? digitsAt(text, len, 9, 2) : -1;
		if (len == 14)
			s = text[11] == ':' ? digitsAt(text, len, 12, 2) : -1;
	}
	if (mo < 0 || d < 0 || yy < 0 || h < 0 || mi < 0 || s < 0)
		return 0;
	return since2000OfFields(local ? DATE_LOCAL : DATE_UTC, 2000 + yy, mo, d, h, mi, s);
}

uint32_t timeGetSecondsSince2000FromTivvoDateString(const char *text)
{
	return timeGetSecondsSince2000FromTivvoDateStringEx(text, 0);
}

uint32_t timeGetSecondsSince2000FromLocalTivvoDateString(const char *text)
{
	return timeGetSecondsSince2000FromTivvoDateStringEx(text, 1);
}

// ---- HTTP dates ---------------------------------------------------------------

static int eatLiteral(const char **p, const char *lit)
{
	// The eat helpers move the position forward on success and leave it alone on failure. That
	// lets a caller chain them with && or try alternatives at the same place.
	size_t n = strlen(lit);
	if (strncmp(*p, lit, n))
		return 0;
	*p += n;
	return 1;
}

// Between minCount and maxCount digits.
static int eatDigits(const char **p, int minCount, int maxCount, int *out)
{
	int v = 0, n = 0;
	while (n < maxCount && isDigit((*p)[n])) {
		v = v * 10 + ((*p)[n] - '0');
		n++;
	}
	if (n < minCount)
		return 0;
	*p += n;
	*out = v;
	return 1;
}

static int eatName(const char **p, const char *const *names, int count)
{
	// The first name that matches wins, and case matters. The index returned counts from 0, so a
	// month needs 1 added.
	for (int i = 0; i < count; i++)
		if (eatLiteral(p, names[i]))
			return i;
	return -1;
}

// hh:mm:ss with hours 0-23, minutes 0-59, seconds 0-60.
static int eatTime(const char **p, int *h, int *mi, int *s)
{
	// Second 60 is allowed for leap seconds, and httpResult deals with it.
	return eatDigits(p, 2, 2, h) && *h <= 23 && eatLiteral(p, ":") && eatDigits(p, 2, 2, mi) && *mi <= 59 &&
		eatLiteral(p, ":") && eatDigits(p, 2, 2, s) && *s <= 60;
}

// A zone name or +hhmm / -hhmm (hours up to 14, minutes up to 59); the
// offset from UTC in minutes.
static int eatZone(const char **p, int *minutes)
{
	static const struct {
		const char *name;
		int minutes;
	} kZones[] = {{"GMT", 0}, {"UTC", 0}, {"UT", 0}, {"EST", -300}, {"EDT", -240}, {"CST", -360}, {"CDT", -300},
		{"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
	// The first matching prefix is taken, so UTC must stand before UT: the other way round "UTC"
	// would leave a C behind, and the check for the end of the text would fail.
	for (const auto &z : kZones) {
		if (eatLiteral(p, z.name)) {
			*minutes = z.minutes;
			return 1;
		}
	}
	char sign = **p;
	if (sign == '+' || sign == '-') {
		// Works on a copy of the position, so a half-matched offset leaves the caller's position
		// alone. "-0330" gives -210 minutes.
		const char *q = *p + 1;
		int hh, mm;
		if (eatDigits(&q, 2, 2, &hh) && eatDigits(&q, 2, 2, &mm) && hh <= 14 && mm <= 59) {
			*minutes = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
			*p = q;
			return 1;
		}
	}
	return 0;
}

static uint32_t httpResult(int y, int mo, int d, int h, int mi, int s, int zoneMinutes)
{
	// Second 60 is checked as 59 because fieldsValid refuses it, but the sum uses 60, so 23:59:60
	// becomes midnight of the next day.
	if (y < 1900 || mo < 1 || d < 1 || d > 31 || !fieldsValid(y, mo, d, h, mi, s == 60 ? 59 : s))
		return 0;
	// Subtracting the zone gives UTC: 08:00 with EST (-300 minutes) becomes 13:00. Dates before
	// 2000 are well-formed but still end as 0.
	return clampSince2000(secondsOfUtcFields(y, mo, d, h, mi, s) - (int64_t)zoneMinutes * 60);
}

// Tries the three HTTP date forms in turn, starting again from the beginning of the text for each.
// A form has to match up to the end, so trailing text refuses it.
uint32_t timeGetSecondsSince2000FromHttpDateString(const char *text)
{
	if (!text)
		return 0;
	int d, mo, y, h, mi, s, zone;
	// RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT
	const char *p = text;
	if (eatName(&p, kWeekdayNames, 7) >= 0 && eatLiteral(&p, ", ") && eatDigits(&p, 2, 2, &d) && eatLiteral(&p, " ") &&
		(mo = eatName(&p, kMonthNames, 12)) >= 0 && eatLiteral(&p, " ") && eatDigits(&p, 1, 4, &y) && eatLiteral(&p, " ") &&
		eatTime(&p, &h, &mi, &s) && eatLiteral(&p, " ") && eatZone(&p, &zone) && !*p)
		return httpResult(y, mo + 1, d, h, mi, s, zone);
	// RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
	p = text;
	if (eatName(&p, kWeekdayLongNames, 7) >= 0 && eatLiteral(&p, ", ") && eatDigits(&p, 2, 2, &d) && eatLiteral(&p, "-") &&
		(mo = eatName(&p, kMonthNames, 12)) >= 0 && eatLiteral(&p, "-") && eatDigits(&p, 2, 2, &y) && eatLiteral(&p, " ") &&
		eatTime(&p, &h, &mi, &s) && eatLiteral(&p, " ") && eatZone(&p, &zone) && !*p) {
		// The latest year, not after this one, that ends in those digits.
		SYSTEMTIME now;
		timeSystemTimeFromSecondsSince2000(&now, timeSecondsSince2000());
		// In 2024 the digits 94 lie 30 years back and give 1994, 24 gives 2024 itself, and 25 lies
		// 99 years back and gives 1925. The result therefore depends on the current clock.
		int year = now.wYear - ((now.wYear % 100 - y + 100) % 100);
		return httpResult(year, mo + 1, d, h, mi, s, zone);
	}
	// asctime: Sun Nov  6 08:49:37 1994
	p = text;
	// The first blank ends the month; a second one means a padded one-digit day, otherwise two
	// digits must follow. This form has no zone and counts as UTC.
	if (eatName(&p, kWeekdayNames, 7) >= 0 && eatLiteral(&p, " ") && (mo = eatName(&p, kMonthNames, 12)) >= 0 &&
		eatLiteral(&p, " ") && (eatLiteral(&p, " ") ? eatDigits(&p, 1, 1, &d) : eatDigits(&p, 2, 2, &d)) &&
		eatLiteral(&p, " ") && eatTime(&p, &h, &mi, &s) && eatLiteral(&p, " ") && eatDigits(&p, 1, 4, &y) && !*p)
		return httpResult(y, mo + 1, d, h, mi, s, 0);
	return 0;
}

int64_t timeGetTimeTFromDateStrings(const char *date, const char *time)
{
	if (!date)
		return 0;
	size_t len = strlen(date);
	int yy, mo, d;
	// The position of the dash, or a length of six, selects the form. In the four-digit years the
	// first two digits are only checked to be digits; the last two are added to 2000.
	if (len >= 10 && date[4] == '-') { // yyyy-mm-dd
		yy = digitsAt(date, len, 2, 2);
		mo = digitsAt(date, len, 5, 2);
		d = digitsAt(date, len, 8, 2);
		if (digitsAt(date, len, 0, 2) < 0)
			yy = -1;
	} else if (len >= 10 && date[2] == '-') { // mm-dd-yyyy
		mo = digitsAt(date, len, 0, 2);
		d = digitsAt(date, len, 3, 2);
		yy = digitsAt(date, len, 8, 2);
		if (digitsAt(date, len, 6, 2) < 0)
			yy = -1;
	} else if (len == 6) { // yymmdd
		yy = digitsAt(date, len, 0, 2);
		mo = digitsAt(date, len, 2, 2);
		d = digitsAt(date, len, 4, 2);
	} else
		return 0;
	int h = 0, mi = 0, s = 0;
	// A missing or empty time means midnight. A time that is given needs hours, minutes and
	// seconds, since a missing part becomes -1 and refuses the input.
	if (time && *time) {
		size_t tlen = strlen(time);
		h = digitsAt(time, tlen, 0, 2);
		mi = tlen > 2 && time[2] == ':' ? digitsAt(time, tlen, 3, 2) : -1;
		s = tlen > 5 && time[5] == ':' ? digitsAt(time, tlen, 6, 2) : -1;
	}
	if (yy < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
		return 0;
	SYSTEMTIME local = systemTimeOfFields(2000 + yy, mo, d, h, mi, s);
	int64_t u;
	// Returns Unix seconds, not seconds since 2000, with the fields taken as local time under the
	// rules of their date. Failure is 0 here, while mktime64 uses -1.
	return localTzFieldsToUnix(NULL, &local, &u) ? u : 0;
}

// ---- Durations -------------------------------------------------------------------


char *timeMakeClockDurationString(char *buf, int size, int seconds)
{
	// The hours appear only when there are some: 3725 gives 1:02:05 and 125 gives 2:05.
	if (seconds >= 3600)
		quick_sprintf(buf, size, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
	else
		quick_sprintf(buf, size, "%d:%02d", seconds / 60, seconds % 60);
	return buf;
}

// Splits into hours, minutes and seconds. With stopEarly only the largest non-zero unit is filled:
// 3725 gives 1, 0, 0 instead of 1, 2, 5, and 125 gives 0, 2, 0.
void timeSplitSeconds(int seconds, int out[3], int stopEarly)
{
	out[0] = seconds / 3600;
	out[1] = 0;
	out[2] = 0;
	if (stopEarly && out[0])
		return;
	out[1] = seconds / 60 % 60;
	if (stopEarly && out[1])
		return;
	out[2] = seconds % 60;
}

// ---------------------------------------------------------------------------
// Calendar arithmetic and time-axis labels
// ---------------------------------------------------------------------------

static const uint32_t kSecondsBeforeMonth[12] = {0, 2678400, 5097600, 7776000, 10368000, 13046400, 15638400, 18316800,
	20995200, 23587200, 26265600, 28857600};

int timeDayOfWeek(int year, int month, int day)
{
	// January and February belong to the previous year, so a leap day counts from March on. For
	// 2000-01-01 a is 1999 and the sum is 28 + 4 + 1999 + 499 + 1 - 19 = 2512, which leaves 6,
	// Saturday. Sunday is 0, as in SYSTEMTIME.
	int a = year - (14 - month) / 12;
	int w = ((372 - ((14 - month) % 12) * 31) / 12 + a / 400 + a + a / 4 + day - a / 100) % 7;
	return w < 0 ? w + 7 : w;
}

int timeDaysInMonth(int monthIndex, int year)
{
	// The month counts from 0 here, while timeGetMonthName and timeGetMonthFromName count from 1.
	if (monthIndex < 0 || monthIndex > 11)
		return 0;
	return kDaysPerMonth[monthIndex] + (monthIndex == 1 && isLeap(year));
}

int timeIsLeapYear(const SYSTEMTIME *st)
{
	return isLeap(st->wYear);
}

const char *timeGetMonthName(int iMonthNum)
{
	if (!HK_CHECK(iMonthNum >= 1 && iMonthNum <= 12, "iMonthNum >= 1 && iMonthNum <= 12", NULL))
		return "";
	return kMonthNames[iMonthNum - 1];
}

int timeGetMonthFromName(const char *name)
{
	if (!name)
		return 0;
	// Compares whole names with the three-letter forms, so "January" is not found and gives 0.
	for (int i = 0; i < 12; i++)
		if (!fast_stricmp(name, kMonthNames[i]))
			return i + 1;
	return 0;
}

double timeFractionOfYear(const SYSTEMTIME *st)
{
	int leap = isLeap(st->wYear);
	int month = st->wMonth >= 1 && st->wMonth <= 12 ? st->wMonth : 1;
	// The table holds a common year, so a leap year adds its day from March on. Noon on 2 July of
	// a common year is 15,768,000 of 31,536,000 seconds, exactly 0.5. A month out of range counts
	// as January to keep the index valid.
	double seconds = (double)kSecondsBeforeMonth[month - 1] + (leap && month > 2 ? 86400.0 : 0.0) +
		(double)(st->wDay - 1) * 86400.0 + st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond;
	return seconds / (leap ? 31622400.0 : 31536000.0);
}

double timeDecimalYearNumber(uint32_t t)
{
	SYSTEMTIME st;
	timeSystemTimeFromSecondsSince2000(&st, t);
	return (timeFractionOfYear(&st) + (st.wYear - 2009)) * 1000.0 + 86605.4765625;
}

uint32_t timeNextLocalClockTime(uint32_t t, int hhmm)
{
	SYSTEMTIME local;
	timeLocalSystemTimeFromSecondsSince2000Tz(&local, t);
	// The time is written as a decimal number: 1830 means 18:30.
	int hour = hhmm / 100, minute = hhmm % 100;
	uint32_t dayStart = t - (uint32_t)(local.wHour * 3600 + local.wMinute * 60 + local.wSecond);
	uint32_t next = dayStart + (uint32_t)(hour * 3600 + minute * 60);
	// The current minute counts as already past: at 18:30:10, and also at 18:30:00, asking for
	// 1830 gives tomorrow.
	if (hour < local.wHour || (hour == local.wHour && minute <= local.wMinute))
		next += 86400;
	return next;
}

// Local midnight of the day of t (that date's rules).
static uint32_t localDayStart(uint32_t t, SYSTEMTIME *local)
{
	timeLocalSystemTimeFromSecondsSince2000Tz(local, t);
	SYSTEMTIME midnight = systemTimeOfFields(local->wYear, local->wMonth, local->wDay, 0, 0, 0);
	return localTzFieldsToSince2000(NULL, &midnight);
}

uint32_t timeStartOfNextWeek(uint32_t t)
{
	SYSTEMTIME local;
	localDayStart(t, &local);
	// Weeks start on Sunday. On a Sunday this adds 7 days and on a Saturday 1, so the result lies
	// after today. Adding calendar days and converting midnight back keeps the result at local
	// midnight even when daylight saving changes within the week.
	int64_t days = daysFromCivil(local.wYear, local.wMonth, local.wDay) + (7 - local.wDayOfWeek);
	int y, m, d;
	civilFromDays(days, &y, &m, &d);
	SYSTEMTIME midnight = systemTimeOfFields(y, m, d, 0, 0, 0);
	return localTzFieldsToSince2000(NULL, &midnight);
}

uint32_t timeStartOfHourSecondsSince2000(uint32_t t, int add29)
{
	// A time within 29 seconds before the hour is counted to that hour: 10:59:31 becomes 11:00:00.
	// The hours are those of UTC.
	if (add29)
		t += 29;
	return t - t % 3600;
}

uint32_t timeStartOfMinutesSecondsSince2000(uint32_t t, int minutes)
{
	if (minutes < 1)
		minutes = 1;
	uint32_t hourStart = t - t % 3600;
	uint32_t minute = t % 3600 / 60;
	// Steps are counted from the start of the hour: with 15, 10:47 becomes 10:45. With 60 or more
	// only the start of the hour remains.
	return hourStart + (minute - minute % (uint32_t)minutes) * 60;
}

// Local start of the minute, hour or day of a time_t (that date's rules).
static int64_t timeTStartOf(int64_t tt, int keepHour, int keepMinute)
{
	SYSTEMTIME utc, local;
	systemTimeFromUnixSeconds(&utc, tt);
	if (!SystemTimeToTzSpecificLocalTime(NULL, &utc, &local))
		local = utc;
	SYSTEMTIME start = systemTimeOfFields(local.wYear, local.wMonth, local.wDay, keepHour ? local.wHour : 0, keepMinute ? local.wMinute : 0, 0);
	int64_t u;
	// When the local start cannot be converted, the time is returned unchanged.
	return localTzFieldsToUnix(NULL, &start, &u) ? u : tt;
}

int64_t timeTimeTStartOfMinute(int64_t tt)
{
	return timeTStartOf(tt, 1, 1);
}

int64_t timeTimeTStartOfHour(int64_t tt)
{
	return timeTStartOf(tt, 1, 0);
}

int64_t timeTimeTStartOfDay(int64_t tt)
{
	return timeTStartOf(tt, 0, 0);
}

void timeCalendarMaskClear(TimeCalendarMask *mask)
{
	memset(mask, 0, sizeof(*mask));
}

// The selected fields of v compared as one tuple with start and end: a
// field may lie below start's only once an earlier one lies above, and above
// end's only once an earlier one lies below.
static int tupleInRange(const int *v, const int *lo, const int *hi, const uint8_t *selected, int count)
{
	int aboveStart = 0, belowEnd = 0;
	for (int i = 0; i < count; i++) {
		if (!selected[i])
			continue;
		// For the range 2023-11-20 to 2024-02-10, 2024-01-05 passes: its year lies above the
		// start, which frees the later fields from that bound, and its month lies below the end,
		// which frees the day from the other. With no field selected everything passes.
		if (!aboveStart && v[i] < lo[i])
			return 0;
		if (!belowEnd && v[i] > hi[i])
			return 0;
		if (v[i] > lo[i])
			aboveStart = 1;
		if (v[i] < hi[i])
			belowEnd = 1;
	}
	return 1;
}

int timeIsInCalendarRange(const SYSTEMTIME *st, const SYSTEMTIME *start, const SYSTEMTIME *end, const TimeCalendarMask *mask)
{
	// The weekday, the date and the clock are three separate tests, so a clock range applies to
	// each day of the date range and is not one continuous span. Ranges do not wrap: hours 22 to
	// 6, or Friday to Monday, match nothing.
	if (mask->dayOfWeek && (st->wDayOfWeek < start->wDayOfWeek || st->wDayOfWeek > end->wDayOfWeek))
		return 0;
	const int date[3] = {st->wYear, st->wMonth, st->wDay};
	const int dateLo[3] = {start->wYear, start->wMonth, start->wDay};
	const int dateHi[3] = {end->wYear, end->wMonth, end->wDay};
	const uint8_t dateSel[3] = {mask->year, mask->month, mask->day};
	if (!tupleInRange(date, dateLo, dateHi, dateSel, 3))
		return 0;
	const int clock[4] = {st->wHour, st->wMinute, st->wSecond, st->wMilliseconds};
	const int clockLo[4] = {start->wHour, start->wMinute, start->wSecond, start->wMilliseconds};
	const int clockHi[4] = {end->wHour, end->wMinute, end->wSecond, end->wMilliseconds};
	const uint8_t clockSel[4] = {mask->hour, mask->minute, mask->second, mask->milliseconds};
	return tupleInRange(clock, clockLo, clockHi, clockSel, 4);
}

int timeIsLocalTimeInCalendarRange(uint32_t t, const SYSTEMTIME *start, const SYSTEMTIME *end, const TimeCalendarMask *mask)
{
	SYSTEMTIME local;
	timeLocalSystemTimeFromSecondsSince2000(&local, t);
	return timeIsInCalendarRange(&local, start, end, mask);
}

// From index 16 on, the steps are a little longer than the longest one, two, six and twelve
// months. Added to the first day of a month, they land just inside the wanted later month, and
// axisReset then pulls the tick back to its first day.
const uint32_t timeAxisIntervals[TIME_AXIS_INTERVAL_COUNT] = {1, 5, 15, 30, 60, 300, 900, 1800, 3600, 7200, 21600,
	43200, 86400, 172800, 432000, 1296000, 2678410, 5356810, 16070410, 31708810};

int timeAxisPickInterval(uint32_t rangeSeconds, int count)
{
	int picked = 0;
	for (int i = 0; i < TIME_AXIS_INTERVAL_COUNT; i++) {
		// Picks the longest interval that still fits count times into the range: 3600 seconds and
		// 10 ticks give 300 seconds, since 900 would need 9000. The 64-bit product avoids
		// overflow. A range too short for any interval gives index 0, and a count of 0 or less
		// gives the last index.
		if ((uint64_t)rangeSeconds >= (uint64_t)timeAxisIntervals[i] * (uint64_t)(count > 0 ? count : 0))
			picked = i;
		else
			break;
	}
	return picked;
}

// Local fields of t reset below the unit of interval index (day 1 from 16,
// January from 19), back to t.
static uint32_t axisReset(int index, uint32_t t)
{
	SYSTEMTIME local;
	timeLocalSystemTimeFromSecondsSince2000Tz(&local, t);
	int y = local.wYear, mo = local.wMonth, d = local.wDay, h = local.wHour, mi = local.wMinute;
	// From the five-minute interval on the minutes are cleared, and from two hours on the hour
	// too, so ticks are counted from a full hour or from local midnight. Seconds are cleared for
	// all intervals.
	if (index >= 5)
		mi = 0;
	if (index >= 9)
		h = 0;
	if (index >= 16)
		d = 1;
	if (index >= 19)
		mo = 1;
	SYSTEMTIME st = systemTimeOfFields(y, mo, d, h, mi, 0);
	return localTzFieldsToSince2000(NULL, &st);
}

uint32_t timeAxisNextTick(int index, uint32_t tick)
{
	// The index is used without a check, so it must lie inside the table. Steps shorter than a
	// month are plain additions; the longer ones need realigning because months differ in length.
	uint32_t next = tick + timeAxisIntervals[index];
	return index >= 16 ? axisReset(index, next) : next;
}

uint32_t timeAxisSnapToInterval(int index, uint32_t t)
{
	if (index < 0)
		index = 0;
	if (index >= TIME_AXIS_INTERVAL_COUNT)
		index = TIME_AXIS_INTERVAL_COUNT - 1;
	// Starts at a round local time not after t and steps towards it. For 10:07 at five minutes it
	// goes from 10:00 to 10:05 and stops there, as the next tick would reach past t.
	uint32_t tick = axisReset(index, t);
	for (;;) {
		uint32_t next = timeAxisNextTick(index, tick);
		// The second test ends the loop when the addition wraps past 32 bits, or when the
		// conversion fails and gives 0.
		if (next >= t || next <= tick)
			return tick;
		tick = next;
	}
}

char *timeAxisMakeLabel(uint32_t t, char *buf, int size, int index)
{
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000Tz(&st, t);
	const char *wday = kWeekdayNames[st.wDayOfWeek % 7];
	const char *month = kMonthNames[(st.wMonth + 11) % 12];
	// The thresholds follow timeAxisIntervals: clock with seconds below one minute, then hours and
	// minutes, weekday with hour, weekday, date, month, month with year, and the year alone. A
	// change to that table must be carried over here and to axisReset.
	if (index <= 3)
		quick_sprintf(buf, size, "%d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
	else if (index <= 8)
		quick_sprintf(buf, size, "%d:%02d", st.wHour, st.wMinute);
	else if (index <= 11)
		quick_sprintf(buf, size, "%s %d:00", wday, st.wHour);
	else if (index == 12)
		quick_sprintf(buf, size, "%s", wday);
	else if (index <= 15)
		quick_sprintf(buf, size, "%s, %s %d", wday, month, st.wDay);
	else if (index <= 17)
		quick_sprintf(buf, size, "%s", month);
	else if (index == 18)
		quick_sprintf(buf, size, "%s '%02d", month, st.wYear % 100);
	else
		quick_sprintf(buf, size, "%d", st.wYear);
	return buf;
}


// ---------------------------------------------------------------------------
// Profiled wrappers
// ---------------------------------------------------------------------------

#define TIMED_BEGIN(text, site)                      \
	int profiling_ = autoTimersPublicState.enabled;  \
	if (profiling_)                                  \
		autoTimerStartBlocking((text), (site))
// Tests the flag saved at the start, not the current one. If profiling is switched on or off while
// the call blocks, a timer is still stopped exactly when one was started.
#define TIMED_END() \
	if (profiling_) \
		autoTimerStop()

// The timer covers the wait for the section, not the time it is held, and stops once the section
// has been entered.
void EnterCriticalSection_timed(CRITICAL_SECTION *cs, const char *text, PerfInfoStaticData *site)
{
	TIMED_BEGIN(text, site);
	EnterCriticalSection(cs);
	TIMED_END();
}

BOOL TryEnterCriticalSection_timed(CRITICAL_SECTION *cs)
{
	// The record belongs to this function, so calls from different places are counted together.
	// The variants that take a site let the caller keep them apart.
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("TryEnterCriticalSection", &s_site);
	BOOL r = TryEnterCriticalSection(cs);
	TIMED_END();
	return r;
}

// The parentheses around the name keep a function-like macro of the same name from expanding here.
void(LeaveCriticalSection_timed)(CRITICAL_SECTION *cs)
{
	LeaveCriticalSection(cs);
}

void Sleep_timed(DWORD ms, const char *text, PerfInfoStaticData *site)
{
	TIMED_BEGIN(text, site);
	Sleep(ms);
	TIMED_END();
}

DWORD SleepEx_timed(DWORD ms, BOOL alertable, const char *text, PerfInfoStaticData *site)
{
	TIMED_BEGIN(text, site);
	DWORD r = SleepEx(ms, alertable);
	TIMED_END();
	return r;
}

DWORD WaitForSingleObject_timed(HANDLE h, DWORD ms, const char *text, PerfInfoStaticData *site)
{
	TIMED_BEGIN(text, site);
	// The result is held until the timer has stopped, so the timed zone is closed before control
	// returns to the caller.
	DWORD r = WaitForSingleObject(h, ms);
	TIMED_END();
	return r;
}

DWORD WaitForSingleObjectEx_timed(HANDLE h, DWORD ms, BOOL alertable, const char *text, PerfInfoStaticData *site)
{
	TIMED_BEGIN(text, site);
	DWORD r = WaitForSingleObjectEx(h, ms, alertable);
	TIMED_END();
	return r;
}

BOOL SetEvent_timed(HANDLE event)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("SetEvent", &s_site);
	BOOL r = SetEvent(event);
	TIMED_END();
	return r;
}

BOOL ResetEvent_timed(HANDLE event)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("ResetEvent", &s_site);
	BOOL r = ResetEvent(event);
	TIMED_END();
	return r;
}

DWORD MsgWaitForMultipleObjects_timed(DWORD count, void *const *handles, BOOL waitAll, DWORD ms, DWORD wakeMask)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("MsgWaitForMultipleObjects", &s_site);
	// HANDLE is itself a void pointer, so the cast changes only how the parameter is spelled.
	DWORD r = MsgWaitForMultipleObjects(count, (const HANDLE *)handles, waitAll, ms, wakeMask);
	TIMED_END();
	return r;
}

DWORD MsgWaitForMultipleObjectsEx_timed(DWORD count, void *const *handles, DWORD ms, DWORD wakeMask, DWORD flags)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("MsgWaitForMultipleObjectsEx", &s_site);
	DWORD r = MsgWaitForMultipleObjectsEx(count, (const HANDLE *)handles, ms, wakeMask, flags);
	TIMED_END();
	return r;
}

DWORD WaitForMultipleObjects_timed(DWORD count, void *const *handles, BOOL waitAll, DWORD ms)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("WaitForMultipleObjects", &s_site);
	DWORD r = WaitForMultipleObjects(count, (const HANDLE *)handles, waitAll, ms);
	TIMED_END();
	return r;
}

DWORD WaitForMultipleObjectsEx_timed(DWORD count, void *const *handles, BOOL waitAll, DWORD ms, BOOL alertable)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("WaitForMultipleObjectsEx", &s_site);
	DWORD r = WaitForMultipleObjectsEx(count, (const HANDLE *)handles, waitAll, ms, alertable);
	TIMED_END();
	return r;
}

int vsprintf_timed(char *buffer, int size, const char *format, va_list args)
{
	PERFINFO_AUTO_START("vsprintf");
	va_list copy;
	// Formatting uses up a va_list, so a copy is formatted and the caller can go on using its own.
	va_copy(copy, args);
	int r = quick_vsprintf(buffer, size, format, copy);
	va_end(copy);
	PERFINFO_AUTO_STOP();
	return r;
}

int sprintf_timed(char *buffer, int size, const char *format, ...)
{
	PERFINFO_AUTO_START("sprintf");
	va_list ap;
	va_start(ap, format);
	int r = quick_vsprintf(buffer, size, format, ap);
	va_end(ap);
	PERFINFO_AUTO_STOP();
	return r;
}

// ---------------------------------------------------------------------------
// Enum-named zones
// ---------------------------------------------------------------------------

bool timerZoneStaticsForRange(PerfInfoStaticData **table, int lo, int hi, int *min, int *max)
{
	// Holds a zeroed record for each value from lo to hi inclusive, plus one more.
	PerfInfoStaticData *statics = (PerfInfoStaticData *)hkCalloc((size_t)(hi - lo) + 2, sizeof(PerfInfoStaticData));
	if (!statics)
		return false;
	*min = lo;
	*max = hi;
	// The bounds are stored before the table is published, so a thread that sees the table also
	// finds them set. Of two threads arriving together one installs its table and the other frees
	// its own, and both report success.
	if (InterlockedCompareExchangePointer((void *volatile *)table, statics, NULL) != NULL)
		hkFree(statics); // another thread was first
	return true;
}

// ---------------------------------------------------------------------------
// Temporary formatting
// ---------------------------------------------------------------------------

// Formats into small (size bytes) or, when the text is longer, into one
// block from the process heap; returns the text (free with printfFreeTemp)
// and its length. A refused format gives an empty text (raised once); a text
// beyond QUICK_PRINTF_MAX_RESULT is refused with an Errorf; when the block
// cannot be had, the cut text in small is what remains.
char *printfFormatTemp(char *small, int size, int *len, const char *format, va_list args)
{
	// Up to three kinds of pass read the arguments: the first try, the measuring and the
	// formatting into a block. Each works on its own copy, because a va_list cannot be read twice.
	va_list copy;
	va_copy(copy, args);
	int refused = 0;
	int n = quick_vsnprintf_ex(small, (unsigned)size, format, copy, &refused);
	va_end(copy);
	if (n >= 0) {
		*len = n;
		// Getting the small buffer back is how the caller, and later printfFreeTemp, can tell that
		// no block was allocated.
		return small;
	}
	*len = 0;
	if (refused)
		return small;
	va_copy(copy, args);
	int64_t need = quick_vscprintf64(format, copy);
	va_end(copy);
	if (need < 0)
		return small;
	if (need > (int64_t)QUICK_PRINTF_MAX_RESULT) {
		timingError(__FILE__, __LINE__, "printf: the formatted text needs %I64d characters, more than the %u allowed",
			(long long)need, QUICK_PRINTF_MAX_RESULT);
		small[0] = 0;
		return small;
	}
	// The measure is the runtime formatter's count and the engine's text may
	// be longer ("%f" of 1e23: 31 characters, 30 counted): a cut pass
	// doubles the block and formats again.
	for (;;) {
		char *big = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)need + 1);
		if (!big)
			break;
		va_copy(copy, args);
		n = quick_vsprintf(big, (int)need + 1, format, copy);
		va_end(copy);
		if (n >= 0) {
			*len = n;
			return big;
		}
		HeapFree(GetProcessHeap(), 0, big);
		if (need >= (int64_t)QUICK_PRINTF_MAX_RESULT)
			break;
		// Grows past double, for example from 30 to 76, and is capped at the limit. A try at the
		// limit is the last one, so the loop ends.
		need = need < (int64_t)QUICK_PRINTF_MAX_RESULT / 2 ? need * 2 + 16 : (int64_t)QUICK_PRINTF_MAX_RESULT;
	}
	*len = (int)strlen(small);
	return small;
}

void printfFreeTemp(char *text, char *small)
{
	// Must be given the same small buffer that went to printfFormatTemp. Comparing the addresses
	// decides whether there is a heap block to free.
	if (text != small)
		HeapFree(GetProcessHeap(), 0, text);
}

char *timeMakeRFC822StringFromSecondsSince2000(char *buf, int size, uint32_t t)
{
	static char shared[30];
	if (!buf) {
		buf = shared;
		size = sizeof(shared);
	}
	// The text has 29 characters and a terminator, the same form as the HTTP date. Too small a
	// buffer asserts and becomes an empty text, if it has room for even that.
	if (size < 30) {
		assertmsg(0, "datestr_size >= 30");
		if (size > 0)
			buf[0] = 0;
		return buf;
	}
	static const char *const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	static const char *const months[12] = {
		"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	SYSTEMTIME st;
	timeSystemTimeFromSecondsSince2000(&st, t);
	quick_sprintf(buf, size, "%s, %02d %s %d %02d:%02d:%02d GMT", days[st.wDayOfWeek % 7], st.wDay,
		months[(st.wMonth + 11) % 12], st.wYear, st.wHour, st.wMinute, st.wSecond);
	return buf;
}

char *timeMakeISO8601StringFromSecondsSince2000(char *buf, int size, uint32_t t)
{
	// Differs from timeMakeIso8601StringFromSecondsSince2000 by more than the capitals in its
	// name: it writes local time, has no static buffer, so null comes back as null, and empties a
	// buffer that is too small without asserting.
	if (!buf || size < 18) {
		if (buf && size > 0)
			buf[0] = 0;
		return buf;
	}
	if (!t) {
		fast_strcpy_s(buf, size, "00000000T00:00:00");
		return buf;
	}
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, t);
	quick_sprintf(buf, size, "%04d%02d%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
		st.wSecond);
	return buf;
}
