// Timers and CPU ticks; the profiled (_timed) wrappers of the system's
// wait, sleep, lock and event calls; the library's console print sink.
//
// Minimal: the stopwatch pool, timing histories, frame-locked timer, print
// hooks, copy file and print lock come later; the wrappers open their
// blocking zones once the profiler runs.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <windows.h>

#include "timing_profiler.h"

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

// Settable: forces the drifting-counter fallback on the next read of a
// thread that has read a tick before.
extern uint8_t force_bad_cpu;

// ---------------------------------------------------------------------------
// Stopwatches: handles from a fixed pool (128 unless timerSetMaxTimers ran
// first). A handle is index | generation << 16; a freed and re-allocated
// slot gets a new generation, so stale handles are rejected ("Bad timer
// handle 0x%x.", a development assertion) and the call does nothing.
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
float timerElapsedAndStart(TimerHandle handle);
void timerAddSeconds(TimerHandle handle, float seconds);
void timerSetMaxTimers(int count);

// ---------------------------------------------------------------------------
// Wall clock: whole seconds since 2000-01-01 00:00:00 UTC.
// ---------------------------------------------------------------------------
// Cached once caching is on (the library tick refreshes it; every 1,000th
// call reads the clock); otherwise read from the clock every call.
uint32_t timeSecondsSince2000(void);
// Reads the system clock and stores the cache; returns the value.
uint32_t timeSecondsSince2000Update(void);
void timeSecondsSince2000EnableCache(int enable);

// ---------------------------------------------------------------------------
// Profiled wrappers. Each returns what the wrapped call returns; `text`
// names the call site and `site` is a zero-initialised static whose address
// identifies its zone. Call them through the macros below, which supply
// both.
// ---------------------------------------------------------------------------

void EnterCriticalSection_timed(CRITICAL_SECTION *cs, const char *text, PerfInfoStaticData *site);
BOOL TryEnterCriticalSection_timed(CRITICAL_SECTION *cs);
void LeaveCriticalSection_timed(CRITICAL_SECTION *cs);
void Sleep_timed(DWORD ms, const char *text, PerfInfoStaticData *site);
DWORD SleepEx_timed(DWORD ms, BOOL alertable, const char *text, PerfInfoStaticData *site);
DWORD WaitForSingleObject_timed(HANDLE h, DWORD ms, const char *text, PerfInfoStaticData *site);
DWORD WaitForSingleObjectEx_timed(HANDLE h, DWORD ms, BOOL alertable, const char *text, PerfInfoStaticData *site);
BOOL SetEvent_timed(HANDLE event);
BOOL ResetEvent_timed(HANDLE event);

#define HK_TIMED_STR2(x) #x
#define HK_TIMED_STR(x) HK_TIMED_STR2(x)
#define HK_TIMED_WHERE __FILE__ ":" HK_TIMED_STR(__LINE__) ")"

// Critical sections: the zone is the source expression,
// CS_ENTER_TIMED(&tm_critical_section) -> "EnterCriticalSection(&tm_critical_section)".
#define CS_ENTER_TIMED(pcs)                                                        \
	do {                                                                           \
		static PerfInfoStaticData s_pi_cs;                                         \
		EnterCriticalSection_timed((pcs), "EnterCriticalSection(" #pcs ")", &s_pi_cs); \
	} while (0)
// The same with a text of the caller's choice.
#define CS_ENTER_TIMED_TEXT(pcs, text)                \
	do {                                              \
		static PerfInfoStaticData s_pi_cs;            \
		EnterCriticalSection_timed((pcs), (text), &s_pi_cs); \
	} while (0)

// Sleeps and waits: the zone is the call up to its last argument, then
// file:line, e.g. "WaitForSingleObject(h, c:/src/x.cpp:12)".
#define SLEEP_TIMED(ms)                                               \
	do {                                                              \
		static PerfInfoStaticData s_pi_sl;                            \
		Sleep_timed((ms), "Sleep(" HK_TIMED_WHERE, &s_pi_sl);          \
	} while (0)
// The value-returning ones are expressions: an immediately invoked lambda
// holds the site's static record (one per expansion) and returns the call's
// result, e.g. `if (WAIT_TIMED(h, 0) == WAIT_OBJECT_0)`. C++ only (no C file
// includes this header).
#define SLEEPEX_TIMED(ms, alertable)                                                        \
	([&]() -> DWORD {                                                                       \
		static PerfInfoStaticData s_pi_sl;                                                  \
		return SleepEx_timed((ms), (alertable), "SleepEx(" #ms ", " HK_TIMED_WHERE, &s_pi_sl); \
	}())
#define WAIT_TIMED(h, ms)                                                                          \
	([&]() -> DWORD {                                                                              \
		static PerfInfoStaticData s_pi_w;                                                          \
		return WaitForSingleObject_timed((h), (ms), "WaitForSingleObject(" #h ", " HK_TIMED_WHERE, &s_pi_w); \
	}())
#define WAIT_TIMED_TEXT(h, ms, text)                                   \
	([&]() -> DWORD {                                                  \
		static PerfInfoStaticData s_pi_w;                              \
		return WaitForSingleObject_timed((h), (ms), (text), &s_pi_w);  \
	}())
#define WAITEX_TIMED(h, ms, alertable)                                         \
	([&]() -> DWORD {                                                          \
		static PerfInfoStaticData s_pi_w;                                      \
		return WaitForSingleObjectEx_timed((h), (ms), (alertable),             \
			"WaitForSingleObjectEx(" #h ", " #ms ", " HK_TIMED_WHERE, &s_pi_w); \
	}())

// ---------------------------------------------------------------------------
// Console print sink: the library's printf. Formats with the library's
// printf engine, then writes to the console (standard output).
// ---------------------------------------------------------------------------
int printf_timed(const char *format, ...);
int vprintf_timed(const char *format, va_list args);

// Formats into small (size bytes) or, when the text is longer, into a block
// from the process heap; returns the text and its length in *len. Release
// with printfFreeTemp(text, small).
char *printfFormatTemp(char *small, int size, int *len, const char *format, va_list args);
void printfFreeTemp(char *text, char *small);

#ifdef __cplusplus
}
#endif
