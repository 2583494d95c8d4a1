// Ticks, the profiled wrappers of system calls and the console print sink.
#include "timing.h"

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------

uint8_t force_bad_cpu;
AUTO_CMD_INT(force_bad_cpu, force_bad_cpu) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Forces the timing code to use the code that gets ran on bad multi-core/cpu systems whose timers drift per-core");

static volatile int32_t s_freqGuard;
static int64_t s_frequency;

// Drifting-counter state: switches once for the process.
static volatile LONG s_useFallbackClock;
static int64_t s_fallbackBase;
static DWORD s_fallbackStartMs;
static volatile int32_t s_fallbackGuard;

// Last tick read by this thread (the per-thread guard against a counter
// that runs backwards). thread_local rather than an allocated TLS block:
// the allocator times itself with these ticks, so this path must not
// allocate.
static thread_local int64_t t_lastTick;
static thread_local bool t_hasLastTick;

typedef DWORD(WINAPI *TimeGetTimeFn)(void);
typedef UINT(WINAPI *TimeBeginPeriodFn)(UINT);
static TimeGetTimeFn s_timeGetTime;

static DWORD multimediaMs(void)
{
	return s_timeGetTime ? s_timeGetTime() : GetTickCount();
}

static void initFrequency(void)
{
	if (onceGuardBegin(&s_freqGuard)) {
		LARGE_INTEGER f;
		QueryPerformanceFrequency(&f);
		s_frequency = f.QuadPart > 0 ? f.QuadPart : 1000;
		HMODULE winmm = LoadLibraryA("winmm.dll");
		if (winmm)
			s_timeGetTime = (TimeGetTimeFn)(void *)GetProcAddress(winmm, "timeGetTime");
		onceGuardEnd(&s_freqGuard);
	}
}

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

static int64_t fallbackTicks(void)
{
	if (onceGuardBegin(&s_fallbackGuard)) {
		HMODULE winmm = LoadLibraryA("winmm.dll");
		TimeBeginPeriodFn begin = winmm ? (TimeBeginPeriodFn)(void *)GetProcAddress(winmm, "timeBeginPeriod") : NULL;
		if (begin)
			begin(1);
		s_fallbackStartMs = multimediaMs();
		onceGuardEnd(&s_fallbackGuard);
	}
	DWORD ms = multimediaMs() - s_fallbackStartMs;
	return s_fallbackBase + (int64_t)ms * s_frequency / 1000;
}

int64_t timerCpuTicks64(void)
{
	if (s_freqGuard >= 0)
		initFrequency();
	if (!s_useFallbackClock) {
		LARGE_INTEGER now;
		QueryPerformanceCounter(&now);
		int64_t v = now.QuadPart;
		if (t_hasLastTick && (v < t_lastTick || force_bad_cpu)) {
			// Store the base before publishing the switch.
			if (InterlockedCompareExchange(&s_useFallbackClock, 2, 0) == 0) {
				s_fallbackBase = t_lastTick;
				MemoryBarrier();
				s_useFallbackClock = 1;
			}
		}
		t_lastTick = v;
		t_hasLastTick = true;
		if (!s_useFallbackClock)
			return v;
	}
	while (s_useFallbackClock == 2)
		Sleep(0);
	int64_t v = fallbackTicks();
	// The fallback continues from the last good tick; never step back.
	if (t_hasLastTick && v < t_lastTick)
		v = t_lastTick;
	t_lastTick = v;
	t_hasLastTick = true;
	return v;
}

// ---------------------------------------------------------------------------
// Stopwatches
// ---------------------------------------------------------------------------

typedef struct TimerInfo {
	int64_t startTick;   // at the last start or resume
	int64_t elapsed;     // banked by pauses
	uint8_t paused;
	uint8_t inUse;
	uint32_t generation; // shifted left by 16, compares with the handle
	const char *file;
	int line;
	DWORD threadId;
} TimerInfo;

static TimerInfo *timerInfos;
static int s_maxTimers = 128;
static uint32_t s_timerGeneration;
static int s_timersRanOut;
static CRITICAL_SECTION s_timerPoolCs;
static volatile int32_t s_timerPoolGuard;

static TimerInfo *timerGet(TimerHandle handle)
{
	int index = handle & 0xFFFF;
	if (handle >= 0 && timerInfos && index < s_maxTimers && timerInfos[index].inUse &&
		timerInfos[index].generation == ((uint32_t)handle & 0x7FFF0000u))
		return &timerInfos[index];
	devassertmsgf(0, "Bad timer handle 0x%x.", handle);
	return NULL;
}

TimerHandle timerAlloc_dbg(const char *file, int line)
{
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
		if (++s_timerGeneration > 0x7FFF)
			s_timerGeneration = 1;
		generation = s_timerGeneration;
		timerInfos[index].inUse = 1;
	}
	LeaveCriticalSection(&s_timerPoolCs);
	if (index < 0) {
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
	t->generation = generation << 16;
	TimerHandle h = index | (TimerHandle)(generation << 16);
	timerStart(h);
	return h;
}

void timerFree(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (t)
		t->inUse = 0;
}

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
	t->startTick = timerCpuTicks64();
	t->paused = 0;
}

float timerElapsed(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (!t)
		return 0;
	int64_t ticks = t->elapsed;
	if (!t->paused)
		ticks += timerCpuTicks64() - t->startTick;
	return (float)((double)ticks / (double)timerCpuSpeed64());
}

float timerElapsedAndStart(TimerHandle handle)
{
	TimerInfo *t = timerGet(handle);
	if (!t)
		return 0;
	int64_t now = timerCpuTicks64();
	int64_t ticks = t->elapsed;
	if (!t->paused) {
		ticks += now - t->startTick;
		t->startTick = now;
	}
	return (float)((double)ticks / (double)timerCpuSpeed64());
}

void timerAddSeconds(TimerHandle handle, float seconds)
{
	TimerInfo *t = timerGet(handle);
	if (t)
		t->elapsed += (int64_t)((double)seconds * (double)timerCpuSpeed64());
}

void timerSetMaxTimers(int count)
{
	devassert(timerInfos == NULL);
	s_maxTimers = count;
}

// ---------------------------------------------------------------------------
// Wall clock
// ---------------------------------------------------------------------------

static volatile uint32_t s_secondsCached;
static volatile int s_secondsCacheOn;
static volatile LONG s_secondsCalls;

uint32_t timeSecondsSince2000Update(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t now = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	const uint64_t epoch2000 = 125911584000000000ull; // 2000-01-01 in FILETIME units
	uint32_t t = (uint32_t)((now - epoch2000) / 10000000ull);
	s_secondsCached = t;
	return t;
}

uint32_t timeSecondsSince2000(void)
{
	if (s_secondsCacheOn) {
		if (!s_secondsCached)
			timeSecondsSince2000Update();
		if (InterlockedIncrement(&s_secondsCalls) % 1000)
			return s_secondsCached;
	}
	return timeSecondsSince2000Update();
}

void timeSecondsSince2000EnableCache(int enable)
{
	s_secondsCacheOn = enable;
	if (enable)
		timeSecondsSince2000Update();
}

// ---------------------------------------------------------------------------
// Profiled wrappers
// ---------------------------------------------------------------------------

#define TIMED_BEGIN(text, site)                      \
	int profiling_ = autoTimersPublicState.enabled;  \
	if (profiling_)                                  \
		autoTimerStartBlocking((text), (site))
#define TIMED_END() \
	if (profiling_) \
		autoTimerStop()

void EnterCriticalSection_timed(CRITICAL_SECTION *cs, const char *text, PerfInfoStaticData *site)
{
	TIMED_BEGIN(text, site);
	EnterCriticalSection(cs);
	TIMED_END();
}

BOOL TryEnterCriticalSection_timed(CRITICAL_SECTION *cs)
{
	static PerfInfoStaticData s_site;
	TIMED_BEGIN("TryEnterCriticalSection", &s_site);
	BOOL r = TryEnterCriticalSection(cs);
	TIMED_END();
	return r;
}

void LeaveCriticalSection_timed(CRITICAL_SECTION *cs)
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

// ---------------------------------------------------------------------------
// Console print sink
// ---------------------------------------------------------------------------

static HANDLE s_stdout;
static volatile LONG s_useWriteFile; // console writes failed once: stay on WriteFile

static int writeConsoleText(const char *text, int len)
{
	if (!s_stdout)
		s_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
	HANDLE out = s_stdout;
	if (!out || out == INVALID_HANDLE_VALUE || len <= 0)
		return 0;
	if (!s_useWriteFile) {
		wchar_t small[1024];
		int wlen = MultiByteToWideChar(CP_UTF8, 0, text, len, NULL, 0);
		wchar_t *wide = wlen <= 1024 ? small : (wchar_t *)malloc(sizeof(wchar_t) * wlen);
		DWORD written = 0;
		BOOL ok = FALSE;
		if (wide && wlen > 0) {
			MultiByteToWideChar(CP_UTF8, 0, text, len, wide, wlen);
			ok = WriteConsoleW(out, wide, (DWORD)wlen, &written, NULL);
		}
		if (wide != small)
			free(wide);
		if (ok)
			return len;
		OutputDebugStringA("WriteConsole() failed, reverting to CRT printf (expected if writing to a pipe).\n");
		s_useWriteFile = 1;
	}
	DWORD written = 0;
	if (!WriteFile(out, text, (DWORD)len, &written, NULL))
		return 0;
	return (int)written;
}

// Formats into small (size bytes) or, when the text is longer, into a block
// from the process heap; returns the text (free with printfFreeTemp) and its length.
char *printfFormatTemp(char *small, int size, int *len, const char *format, va_list args)
{
	va_list copy;
	va_copy(copy, args);
	int n = quick_vsprintf(small, size, format, copy);
	va_end(copy);
	if (n >= 0) {
		*len = n;
		return small;
	}
	va_copy(copy, args);
	int need = quick_vscprintf(format, copy);
	va_end(copy);
	int cap = need >= size ? need + 1 : size * 2;
	for (;;) {
		char *big = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)cap);
		if (!big)
			break;
		va_copy(copy, args);
		n = quick_vsprintf(big, cap, format, copy);
		va_end(copy);
		if (n >= 0) {
			*len = n;
			return big;
		}
		HeapFree(GetProcessHeap(), 0, big);
		cap *= 2;
	}
	*len = (int)strlen(small);
	return small;
}

void printfFreeTemp(char *text, char *small)
{
	if (text != small)
		HeapFree(GetProcessHeap(), 0, text);
}

int vprintf_timed(const char *format, va_list args)
{
	char small[1024];
	int n = 0;
	char *text = printfFormatTemp(small, sizeof(small), &n, format, args);
	int r = writeConsoleText(text, n);
	if (IsDebuggerPresent())
		OutputDebugStringA(text);
	printfFreeTemp(text, small);
	return r;
}

int printf_timed(const char *format, ...)
{
	static PerfInfoStaticData s_site;
	int profiling = autoTimersPublicState.enabled;
	if (profiling)
		autoTimerStart("printf", &s_site);
	va_list ap;
	va_start(ap, format);
	int r = vprintf_timed(format, ap);
	va_end(ap);
	if (profiling)
		autoTimerStop();
	return r;
}
