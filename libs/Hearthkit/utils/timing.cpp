// Ticks, the profiled wrappers of system calls and the console print sink.
#include "timing.h"

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "quickprintf.h"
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
// from the process heap; returns the text (free with fmtFree) and its length.
static char *fmtFormat(char *small, int size, int *len, const char *format, va_list args)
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

static void fmtFree(char *text, char *small)
{
	if (text != small)
		HeapFree(GetProcessHeap(), 0, text);
}

int vprintf_timed(const char *format, va_list args)
{
	char small[1024];
	int n = 0;
	char *text = fmtFormat(small, sizeof(small), &n, format, args);
	int r = writeConsoleText(text, n);
	if (IsDebuggerPresent())
		OutputDebugStringA(text);
	fmtFree(text, small);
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
