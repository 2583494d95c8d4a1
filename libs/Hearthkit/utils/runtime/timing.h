// Timers and CPU ticks, stopwatches, timing histories and the frame-locked
// timer; wall-clock time (seconds since 2000) with its date texts, parsers
// and durations; calendar arithmetic and time-axis labels; the profiled
// (_timed) wrappers of the system's wait, sleep, lock and event calls; the
// library's console print sink.
//
// The wrappers open their blocking zones only while the profiler runs. The
// print sink's functions declared here are defined in printsink.cpp.
//
// The header does not include windows.h: Win32 records appear as their
// struct tags (struct _SYSTEMTIME is SYSTEMTIME, struct _RTL_CRITICAL_SECTION
// is CRITICAL_SECTION), handles as void *, DWORD as unsigned long.
//
// time_t values are 64-bit (int64_t) here whatever the C runtime's time_t:
// Unix seconds, local calendar fields converted through the Win32 zone.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "timing_profiler.h"

struct _SYSTEMTIME;
struct _TIME_ZONE_INFORMATION;
struct _RTL_CRITICAL_SECTION;
struct tm;

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------

// The 64-bit performance-counter tick; never decreases on a thread. A
// counter that runs backwards on a thread (or force_bad_cpu) switches the
// whole process to a multimedia-timer clock continuing from the last tick.
int64_t timerCpuTicks64(void);
// Ticks per second of timerCpuTicks64 (queried once).
int64_t timerCpuSpeed64(void);
// ticks / frequency.
double timerSeconds64(int64_t ticks);
// timerCpuTicks64 >> the tick shift; never 0. 10,000 to 20,000 a second.
uint32_t timerCpuTicks(void);
// Ticks per second of timerCpuTicks.
uint32_t timerCpuSpeed(void);
float timerSeconds(uint32_t ticks);
// Whole seconds of timerCpuTicks64; never 0.
uint32_t timerWholeSeconds(void);
// The multimedia timer's milliseconds, 1 in place of 0.
unsigned long timeGetTimeNonZero(void);
// "~MHz" of the first processor from the registry, in Hz (cached once read;
// 0 when the key cannot be opened).
int64_t timerGetCpuHzFromRegistry(void);
// Replaces the text of *estr with a readable form of a tick count.
void timerTicksToEString(int64_t ticks, char **estr);
// Reads timerCpuTicks64 1,000,000 times and prints the seconds it took.
void timerCpuTicks64SpeedTest(void);

// The shift of the 32-bit tick for a counter frequency: the base-2
// logarithm, rounded up, of frequency / 20,000 (0 below 40,000).
int timerTickShiftForFrequency(int64_t frequency);

// Test hook: the millisecond source of the drifting-counter fallback clock
// (the multimedia timer when NULL).
typedef unsigned long (*TimerMsecSource)(void);
void timerSetFallbackMsecSource(TimerMsecSource source);

// Settable: forces the drifting-counter fallback on the next read of a
// thread that has read a tick before.
extern uint8_t force_bad_cpu;

// The bit operations (countLeadingZeros32, log2Ceil) are hashfunctions.h's.

// ---------------------------------------------------------------------------
// Stopwatches: handles from a fixed pool (128 unless timerSetMaxTimers ran
// first). A handle is index | generation << 16; a freed and re-allocated
// slot gets a new generation, so stale handles are rejected ("Bad timer
// handle 0x%x.", a development assertion) and the call does nothing.
// A handle belongs to one user; its operations take no lock.
// ---------------------------------------------------------------------------
typedef int32_t TimerHandle;

// A started timer; the first exhaustion of the pool is the fatal assertion
// "ran out of timers!", later ones give -1.
TimerHandle timerAlloc_dbg(const char *file, int line);
#define timerAlloc() timerAlloc_dbg(__FILE__, __LINE__)
void timerFree(TimerHandle handle);
void timerStart(TimerHandle handle);   // elapsed 0, running
void timerPause(TimerHandle handle);
void timerUnpause(TimerHandle handle);
float timerElapsed(TimerHandle handle); // seconds; 0 for a bad handle
// As timerElapsed; a running timer restarts its running interval (the total
// banked by earlier pauses stays).
float timerElapsedAndStart(TimerHandle handle);
void timerAddSeconds(TimerHandle handle, float seconds);
void timerSetMaxTimers(int count);

// ---------------------------------------------------------------------------
// Timing histories: a ring of event times (seconds since creation). One
// thread owns a history.
// ---------------------------------------------------------------------------
typedef struct TimingHistory {
	float *times;
	int capacity;
	int newest;  // capacity - 1 when empty
	int filled;  // at most capacity
	TimerHandle timer;
} TimingHistory;

TimingHistory *timingHistoryCreate(int capacity);
void timingHistoryDestroy(TimingHistory *history);
void timingHistoryClear(TimingHistory *history);
void timingHistoryPush(TimingHistory *history);
// Windows start at each entry from the oldest on; each counts the entries at
// most x seconds after its start; the last window is the first that reaches
// the newest entry. Average and largest count; 0 for null, empty, one entry
// or x < 0, 1 for x = 0.
float timingHistoryAverageInInterval(const TimingHistory *history, float x);
int timingHistoryMostInInterval(const TimingHistory *history, float x);
// Newest entries within x seconds of the newest (1 for x = 0).
int timingHistoryCountInLast(const TimingHistory *history, float x);
// Over every run of n consecutive entries (n clamped to the filled count):
// the smallest span, the average span; 0 when n <= 1 or empty.
float timingHistoryShortestSpan(const TimingHistory *history, int n);
float timingHistoryAverageSpan(const TimingHistory *history, int n);
// Newest time minus the time n - 1 entries before it.
float timingHistorySpanOfLast(const TimingHistory *history, int n);
// Lines "start,count\n" per bucket of x seconds from the oldest entry
// (rounded down); the close result, or 0 when the file cannot be opened or
// x <= 0.
int timingHistoryWriteFile(const TimingHistory *history, float x, const char *path);
// The i-th filled entry, oldest first.
float timingHistoryTimeAt(const TimingHistory *history, int i);

// ---------------------------------------------------------------------------
// Frame-locked timer: whole frames of a fixed number of units, driven by
// scaled real time. One thread owns it.
// ---------------------------------------------------------------------------
typedef struct FrameLockedTimerFrame {
	float fraction;          // of a frame reached
	float frameSeconds;      // scaled seconds of this frame
	float frameSecondsReal;  // real seconds since the previous frame
	uint32_t units;          // the frame's length in units
	uint32_t msClock;        // scaled millisecond clock
	uint32_t scaledMs;       // scaled milliseconds of this frame
	uint32_t totalFrames;
	uint32_t framesThisTick;
} FrameLockedTimerFrame;

typedef struct FrameLockedTimer {
	uint32_t frameCount;
	uint32_t unitsPerSecond;
	uint32_t unitsPerFrame;
	uint32_t unitsConsumed;    // below unitsPerSecond
	float fixedFrameSeconds;   // 0: measured
	int64_t remainder;         // sub-second scaled ticks
	int64_t scaledClock;       // ticks
	int64_t lastRealTick;
	FrameLockedTimerFrame cur;
	FrameLockedTimerFrame prev;
} FrameLockedTimer;

void frameLockedTimerCreate(FrameLockedTimer **out, uint32_t unitsPerSecond, uint32_t unitsPerFrame);
void frameLockedTimerDestroy(FrameLockedTimer **timer);
// Scales below 0.00001 count as 0.00001; a frame is capped at 0.5 s.
void frameLockedTimerStartNewFrame(FrameLockedTimer *timer, float scale);
void frameLockedTimerGetSecondsSoFar(const FrameLockedTimer *timer, float *secondsSoFarOut);
void frameLockedTimerSetFixedFrameSeconds(FrameLockedTimer *timer, float seconds);
// Getters ignore null outputs.
void frameLockedTimerGetFrameCount(const FrameLockedTimer *timer, uint32_t *frameCount);
void frameLockedTimerGetFrameTime(const FrameLockedTimer *timer, float *frameSeconds, uint32_t *msClock, uint32_t *scaledMs);
void frameLockedTimerGetFrameTimeReal(const FrameLockedTimer *timer, float *frameSecondsReal);
void frameLockedTimerGetPrevFrameTime(const FrameLockedTimer *timer, float *frameSeconds, uint32_t *msClock, uint32_t *scaledMs);
void frameLockedTimerGetPrevFrameTimeReal(const FrameLockedTimer *timer, float *frameSecondsReal);
void frameLockedTimerGetFraction(const FrameLockedTimer *timer, float *curFraction, float *prevFraction);
void frameLockedTimerGetFrames(const FrameLockedTimer *timer, uint32_t *curTotal, uint32_t *curThisTick, uint32_t *prevTotal, uint32_t *prevThisTick);
void frameLockedTimerGetUnits(const FrameLockedTimer *timer, uint32_t *units);
void frameLockedTimerSetFramesThisTick(FrameLockedTimer *timer, uint32_t frames);

// ---------------------------------------------------------------------------
// Wall clock: whole seconds since 2000-01-01 00:00:00 UTC (t below). Every
// conversion that produces t gives 0 for instants before 2000.
// ---------------------------------------------------------------------------

// The cache of timeSecondsSince2000 (one word written whole; the counter is
// changed only by interlocked increment).
typedef struct SecondsSince2000Cache {
	volatile uint32_t secondsCached;
	volatile int cacheEnabled;
	volatile long callCount;
	uint32_t nextPrintTime; // TimePrintfInterval
} SecondsSince2000Cache;
extern SecondsSince2000Cache ss2000;

// Cached while caching is on (every 1,000th call reads the clock), else read
// from the clock.
uint32_t timeSecondsSince2000(void);
// Reads the clock and stores the cache.
uint32_t timeSecondsSince2000Update(void);
uint32_t timeSecondsSince2000Uncached(void);
int64_t timeMsecsSince2000(void);
void timeSecondsSince2000EnableCache(int enable);
// FILETIME / 10.
int64_t timeGetSystemMicroseconds(void);

// Server clock: the offset (server minus local) changes only when it moves by
// more than one second.
void timeSetServerSecondsSince2000(uint32_t serverSeconds);
uint32_t timeServerSecondsSince2000(void);
uint32_t timeServerSecondsFromLocal(uint32_t t);
uint32_t timeLocalSecondsFromServer(uint32_t t);

// Local minus UTC, seconds: now (cached), and at t with that date's rules.
int timeLocalOffsetSeconds(void);
int timeLocalOffsetSecondsAt(uint32_t t);
// The cached offset as "+hh:mm" / "-hh:mm", copied only when it fits.
char *timeMakeUTCOffsetString(char *buf, int size);

// Conversions. "Local" is the machine's zone with today's daylight bias,
// "Tz" with the rules of the date converted.
uint64_t timeFileTimeOf2000(void);
void timeSystemTimeFromSecondsSince2000(struct _SYSTEMTIME *st, uint32_t t);
void timeLocalSystemTimeFromSecondsSince2000(struct _SYSTEMTIME *st, uint32_t t);
void timeLocalSystemTimeFromSecondsSince2000Tz(struct _SYSTEMTIME *st, uint32_t t);
uint64_t timeFileTimeFromSecondsSince2000(uint32_t t);
uint32_t timeSecondsSince2000FromFileTimeValue(uint64_t fileTime);
uint32_t timeGetSecondsSince2000FromFileTime(const struct _FILETIME *ft);
uint32_t timeGetSecondsSince2000FromSystemTime(const struct _SYSTEMTIME *st);
uint32_t timeGetSecondsSince2000FromLocalSystemTime(const struct _SYSTEMTIME *st);
// "Sat, 01 Jan 2000 00:00:00 GMT" (UTC). A null buf uses one static 30-byte
// buffer, which is not thread-safe: two threads formatting at once can mix
// their texts. A buffer under 30 bytes asserts ("datestr_size >= 30") and
// gets "". Returns the text.
char *timeMakeRFC822StringFromSecondsSince2000(char *buf, int size, uint32_t t);
// Compact ISO 8601 local time "20000101T00:00:00"; 0 gives
// "00000000T00:00:00"; buf holds at least 18 bytes (else "").
char *timeMakeISO8601StringFromSecondsSince2000(char *buf, int size, uint32_t t);
// Broken-down time (weekday set, tm_isdst -1); each returns the 64-bit
// mktime of the result (the fields read as local time).
int64_t timeGetTmFromSecondsSince2000(uint32_t t, struct tm *out);
int64_t timeGetLocalTmFromSecondsSince2000(uint32_t t, struct tm *out);
int64_t timeGetLocalTmFromSecondsSince2000Tz(uint32_t t, struct tm *out);
uint32_t timeGetSecondsSince2000FromTm(const struct tm *tm);
// Invalid fields report "SystemTimeToFileTime failure: %s" and give 0.
uint32_t timeGetSecondsSince2000FromLocalTm(const struct tm *tm);
uint32_t timeGetSecondsSince2000FromTimeT(int64_t tt);
int64_t timeGetTimeTFromSecondsSince2000(uint32_t t);
// The UTC calendar fields of t read as local time.
int64_t timeGetTimeTFromSecondsSince2000Utc(uint32_t t);
uint32_t timeSecondsSince2000FromTimeTUtc(int64_t tt);
int64_t timeTimeTFromSecondsSince2000Utc(uint32_t t);

// The Pacific zone, built by code: bias 480 min, daylight -60 min from the
// second Sunday of March 02:00 to the first Sunday of November 02:00.
void timeFillPacificTimeZone(struct _TIME_ZONE_INFORMATION *tz);

// Formatters from a SYSTEMTIME. Each returns buf; a null buf writes the
// formatter's own static buffer (not thread-safe: one thread at a time); a
// buf below the minimum size (in brackets) asserts and gets "".
char *timeMakeDateStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);          // yyyy-mm-dd hh:mm:ss [20]
char *timeMakeIso8601StringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);       // yyyymmddThh:mm:ss [18]
char *timeMakeFilenameDateStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);  // yyyy-mm-dd_hh-mm-ss [20]
char *timeMakeDateOnlyStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);      // yyyy-mm-dd [20]
char *timeMakeTivvoDateStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);     // mmddyyhh:mm:ss [20]
char *timeMakeClockStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size, int withSeconds, int twentyFourHour); // hh:mm[:ss] [20]
char *timeMakeTimeOnlyStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);      // hh:mm:ss [20]
char *timeMakeLogDateStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);       // yymmdd hh:mm:ss [20]
char *timeMakeHttpDateStringFromSystemTime(const struct _SYSTEMTIME *st, char *buf, int size);      // Sun, 06 Nov 1994 08:49:37 GMT [30]

// Formatters from t or from now (null buf: the formatter's static buffer,
// not thread-safe).
char *timeMakeDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLocalDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakePacificDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
// zone: "shd" (the shard mode), "pac", "rus" (UTC + 4 h), "chn" (UTC + 8 h),
// anything else UTC; without regard to case.
char *timeMakeZoneDateStringFromSecondsSince2000(char *buf, int size, uint32_t t, const char *zone);
char *timeMakeFilenameDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLocalFilenameDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeDateOnlyStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLocalDateOnlyStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeTimeOnlyStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLocalTimeOnlyStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeHttpDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
// t = 0 writes "00000000T00:00:00".
char *timeMakeIso8601StringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLocalIso8601StringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLogDateStringFromSecondsSince2000(char *buf, int size, uint32_t t);
char *timeMakeLogDateString(char *buf, int size);
char *timeMakeLocalDateString(char *buf, int size);
char *timeMakeLocalDateOnlyString(char *buf, int size);
char *timeMakeLocalTimeOnlyString(char *buf, int size);
char *timeMakeLocalTivvoDateString(char *buf, int size);
char *timeMakeLocalClockString(char *buf, int size, int withSeconds, int twentyFourHour);
// Into a static 20-byte buffer (not thread-safe).
const char *timeMakeTivvoDateStringFromSecondsSince2000(uint32_t t);
const char *timeMakeLocalTivvoDateStringFromSecondsSince2000(uint32_t t);
// "Sat Jan 01 00:00:00 2000", local, into a static 26-byte buffer (not
// thread-safe).
const char *timeMakeCTimeStringFromSecondsSince2000(uint32_t t);

// Parsers to t: 0 for text they do not accept and for instants before 2000.
// They never read past the terminating NUL.
uint32_t timeGetSecondsSince2000FromDateString(const char *text);        // UTC yyyy-mm-dd hh:mm:ss
uint32_t timeGetSecondsSince2000FromLocalDateString(const char *text);
uint32_t timeGetSecondsSince2000FromPacificDateString(const char *text);
// "utc", "pac", "rus", "chn" or "shd" before the date; a leading digit: UTC.
uint32_t timeGetSecondsSince2000FromZoneDateString(const char *text);
uint32_t timeGetSecondsSince2000FromLogDateString(const char *text);    // UTC yymmdd hh:mm:ss
uint32_t timeGetSecondsSince2000FromCompactLocalDateString(const char *text); // local yyyymmdd hh:mm:ss
uint32_t timeGetSecondsSince2000FromCTimeString(const char *text);      // UTC www mmm dd hh:mm:ss yyyy
// mmddyyhh[:mm[:ss]], trimmed.
uint32_t timeGetSecondsSince2000FromTivvoDateStringEx(const char *text, int local);
uint32_t timeGetSecondsSince2000FromTivvoDateString(const char *text);
uint32_t timeGetSecondsSince2000FromLocalTivvoDateString(const char *text);
// RFC 1123, RFC 850 or asctime; zones GMT, UTC, UT, EST .. PDT and +hhmm /
// -hhmm (hours up to 14, minutes up to 59).
uint32_t timeGetSecondsSince2000FromHttpDateString(const char *text);
// Local time_t of yyyy-mm-dd, mm-dd-yyyy or yymmdd and an optional hh:mm:ss
// (time may be NULL); 0 for a date it cannot read.
int64_t timeGetTimeTFromDateStrings(const char *date, const char *time);

// Durations. The EString forms replace the text of *estr.
void timeMakeDurationString(int seconds, char **estr);       // "1 minute 1 second"
const char *timeMakeDurationStringStatic(int seconds);       // static EString: not thread-safe
void timeMakeShortDurationString(int seconds, char **estr);  // "1m1s"
char *timeMakeClockDurationString(char *buf, int size, int seconds); // "1:02:03", "2:03"
// out: hours, minutes, seconds; stopEarly leaves the parts after the first
// non-zero one (hours, then minutes) 0.
void timeSplitSeconds(int seconds, int out[3], int stopEarly);

// Shard time-zone mode ("PAC" at start; one of UTC, PAC, RUS, CHN).
const char *timeGetShardTimeZoneMode(void);
void timeSetShardTimeZoneMode(const char *name);

// ---------------------------------------------------------------------------
// Calendar arithmetic and time-axis labels
// ---------------------------------------------------------------------------

int timeDayOfWeek(int year, int month, int day);           // 0 Sunday .. 6
int timeDaysInMonth(int monthIndex, int year);             // monthIndex 0-11
int timeIsLeapYear(const struct _SYSTEMTIME *st);
const char *timeGetMonthName(int iMonthNum);               // 1-12: "Jan" .. "Dec"
int timeGetMonthFromName(const char *name);                // 1-12, 0 when none
double timeFractionOfYear(const struct _SYSTEMTIME *st);
double timeDecimalYearNumber(uint32_t t);
// The next t at which the local clock shows hhmm (equal counts as passed).
uint32_t timeNextLocalClockTime(uint32_t t, int hhmm);
// Local 00:00:00 of the next Sunday after t's day.
uint32_t timeStartOfNextWeek(uint32_t t);
uint32_t timeStartOfHourSecondsSince2000(uint32_t t, int add29);
uint32_t timeStartOfMinutesSecondsSince2000(uint32_t t, int minutes);
int64_t timeTimeTStartOfMinute(int64_t tt);
int64_t timeTimeTStartOfHour(int64_t tt);
int64_t timeTimeTStartOfDay(int64_t tt);

// One flag per SYSTEMTIME field: the fields the range test compares.
typedef struct TimeCalendarMask {
	uint8_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
} TimeCalendarMask;
void timeCalendarMaskClear(TimeCalendarMask *mask);
int timeIsInCalendarRange(const struct _SYSTEMTIME *st, const struct _SYSTEMTIME *start, const struct _SYSTEMTIME *end, const TimeCalendarMask *mask);
int timeIsLocalTimeInCalendarRange(uint32_t t, const struct _SYSTEMTIME *start, const struct _SYSTEMTIME *end, const TimeCalendarMask *mask);

typedef struct TimeAxisLabel {
	char text[128];
	uint32_t t;
} TimeAxisLabel;
#define TIME_AXIS_INTERVAL_COUNT 20
extern const uint32_t timeAxisIntervals[TIME_AXIS_INTERVAL_COUNT];
int timeAxisPickInterval(uint32_t rangeSeconds, int count);
uint32_t timeAxisSnapToInterval(int index, uint32_t t);
char *timeAxisMakeLabel(uint32_t t, char *buf, int size, int index);
// The tick after tick on the axis of interval index.
uint32_t timeAxisNextTick(int index, uint32_t tick);
// Pushes TimeAxisLabel records (free each with free()) onto the EArray
// *outLabels.
void timeAxisMakeLabels(uint32_t start, uint32_t end, int count, TimeAxisLabel ***outLabels);

// ---------------------------------------------------------------------------
// Profiled wrappers. Each returns what the wrapped call returns; `text`
// names the call site and `site` is a zero-initialised static whose address
// identifies its zone. Call them through the macros below, which supply
// both.
// ---------------------------------------------------------------------------

void EnterCriticalSection_timed(struct _RTL_CRITICAL_SECTION *cs, const char *text, PerfInfoStaticData *site);
int TryEnterCriticalSection_timed(struct _RTL_CRITICAL_SECTION *cs);
void(LeaveCriticalSection_timed)(struct _RTL_CRITICAL_SECTION *cs);
void Sleep_timed(unsigned long ms, const char *text, PerfInfoStaticData *site);
unsigned long SleepEx_timed(unsigned long ms, int alertable, const char *text, PerfInfoStaticData *site);
unsigned long WaitForSingleObject_timed(void *h, unsigned long ms, const char *text, PerfInfoStaticData *site);
unsigned long WaitForSingleObjectEx_timed(void *h, unsigned long ms, int alertable, const char *text, PerfInfoStaticData *site);
unsigned long MsgWaitForMultipleObjects_timed(unsigned long count, void *const *handles, int waitAll, unsigned long ms,
	unsigned long wakeMask);
unsigned long MsgWaitForMultipleObjectsEx_timed(unsigned long count, void *const *handles, unsigned long ms,
	unsigned long wakeMask, unsigned long flags);
unsigned long WaitForMultipleObjects_timed(unsigned long count, void *const *handles, int waitAll, unsigned long ms);
unsigned long WaitForMultipleObjectsEx_timed(unsigned long count, void *const *handles, int waitAll, unsigned long ms,
	int alertable);
int SetEvent_timed(void *event);
int ResetEvent_timed(void *event);

// Profiled text calls (ordinary zones "sprintf", "vsprintf", "_vscprintf"):
// the printf engine into a sized buffer; the length of a formatted text,
// counted under the print lock.
int sprintf_timed(char *buffer, int size, const char *format, ...);
int vsprintf_timed(char *buffer, int size, const char *format, va_list args);
int _vscprintf_timed(const char *format, va_list args);

// Enum-named zones (timing_enum.h names them): the site statics of the
// values lo..hi, one per value plus a spare, allocated into *table unless
// another thread was first; *min and *max get lo and hi. False when the block
// cannot be had.
bool timerZoneStaticsForRange(PerfInfoStaticData **table, int lo, int hi, int *min, int *max);

#define HK_TIMED_STR2(x) #x
#define HK_TIMED_STR(x) HK_TIMED_STR2(x)
#define HK_TIMED_WHERE __FILE__ ":" HK_TIMED_STR(__LINE__) ")"

// The macros below test the profiler's running flag once at the call site:
// while it is off they make the bare system call (the caller includes
// windows.h), so a wrapped call costs what the call costs.

// Critical sections: the zone is the source expression,
// CS_ENTER_TIMED(&tm_critical_section) -> "EnterCriticalSection(&tm_critical_section)".
#define CS_ENTER_TIMED(pcs)                                                                \
	do {                                                                                   \
		if (!PERFINFO_ENABLED_) {                                                          \
			EnterCriticalSection((pcs));                                                   \
		} else {                                                                           \
			static PerfInfoStaticData s_pi_cs;                                             \
			EnterCriticalSection_timed((pcs), "EnterCriticalSection(" #pcs ")", &s_pi_cs); \
		}                                                                                  \
	} while (0)
// The same with a text of the caller's choice.
#define CS_ENTER_TIMED_TEXT(pcs, text)                           \
	do {                                                         \
		if (!PERFINFO_ENABLED_) {                                \
			EnterCriticalSection((pcs));                         \
		} else {                                                 \
			static PerfInfoStaticData s_pi_cs;                   \
			EnterCriticalSection_timed((pcs), (text), &s_pi_cs); \
		}                                                        \
	} while (0)
// Leaving opens no zone: the bare call.
#define LeaveCriticalSection_timed(pcs) LeaveCriticalSection((pcs))

// Sleeps and waits: the zone is the call up to its last argument, then
// file:line, e.g. "WaitForSingleObject(h, c:/src/x.cpp:12)".
// A sleep costs far more than the wrapper's test, so these always call it.
#define SLEEP_TIMED(ms)                                           \
	do {                                                          \
		static PerfInfoStaticData s_pi_sl;                        \
		Sleep_timed((ms), "Sleep(" HK_TIMED_WHERE, &s_pi_sl);     \
	} while (0)
#define SLEEP_TIMED_TEXT(ms, text)               \
	do {                                         \
		static PerfInfoStaticData s_pi_sl;       \
		Sleep_timed((ms), (text), &s_pi_sl);     \
	} while (0)
// The value-returning ones are expressions: an immediately invoked lambda
// holds the site's static record (one per expansion) and returns the call's
// result, e.g. `if (WAIT_TIMED(h, 0) == WAIT_OBJECT_0)`. C++ only (no C file
// includes this header).
#define SLEEPEX_TIMED(ms, alertable)                                                            \
	([&]() -> unsigned long {                                                                   \
		static PerfInfoStaticData s_pi_sl;                                                      \
		return SleepEx_timed((ms), (alertable), "SleepEx(" #ms ", " HK_TIMED_WHERE, &s_pi_sl);  \
	}())
#define WAIT_TIMED(h, ms)                                                                                   \
	([&]() -> unsigned long {                                                                               \
		if (!PERFINFO_ENABLED_)                                                                             \
			return WaitForSingleObject((h), (ms));                                                          \
		static PerfInfoStaticData s_pi_w;                                                                   \
		return WaitForSingleObject_timed((h), (ms), "WaitForSingleObject(" #h ", " HK_TIMED_WHERE, &s_pi_w); \
	}())
#define WAIT_TIMED_TEXT(h, ms, text)                                  \
	([&]() -> unsigned long {                                         \
		if (!PERFINFO_ENABLED_)                                       \
			return WaitForSingleObject((h), (ms));                    \
		static PerfInfoStaticData s_pi_w;                             \
		return WaitForSingleObject_timed((h), (ms), (text), &s_pi_w); \
	}())
#define WAITEX_TIMED(h, ms, alertable)                                          \
	([&]() -> unsigned long {                                                   \
		if (!PERFINFO_ENABLED_)                                                 \
			return WaitForSingleObjectEx((h), (ms), (alertable));               \
		static PerfInfoStaticData s_pi_w;                                       \
		return WaitForSingleObjectEx_timed((h), (ms), (alertable),              \
			"WaitForSingleObjectEx(" #h ", " #ms ", " HK_TIMED_WHERE, &s_pi_w); \
	}())

// ---------------------------------------------------------------------------
// Console print sink (printsink.cpp): the library's printf. Each print is
// formatted once into the thread's scratch string, then goes to the hook
// when one is installed (and to the copy file), else to the machine monitor,
// the console (unless DisablePrintf), the copy file, the debugger, the
// memory log (unless blank) and the network print target.
// ---------------------------------------------------------------------------
int printf_timed(const char *format, ...);
// The count the console output (or the hook) reported.
int vprintf_timed(const char *format, va_list args);

typedef int (*VprintfFunc)(const char *format, va_list args);
// Installs (null: removes) the print hook; vprintf_timed itself asserts.
void printfSetHook(VprintfFunc fn);
int printfGetDisabled(void);
void printfSetDisabled(int bDisable);
// The print lock: taken only while SerializePrintf is on.
void printfEnterCS(void);
void printfLeaveCS(void);
// Seconds the print lock has been held.
float printf_time(void);
// Copies all console output to the file at path from now on (not with a
// hook installed); its writer thread writes blocks at most 100 ms late.
void ForkPrintfsToFile(const char *path);

// Formats into small (size bytes) or, when the text is longer, into a block
// from the process heap; returns the text and its length in *len. Release
// with printfFreeTemp(text, small).
char *printfFormatTemp(char *small, int size, int *len, const char *format, va_list args);
void printfFreeTemp(char *text, char *small);

#ifdef __cplusplus
}
#endif
