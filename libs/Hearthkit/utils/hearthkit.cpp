// The per-frame tick.
#include "hearthkit.h"

#include <windows.h>

#include "ThreadManager.h"
#include "debugstate.h"
#include "earray.h"
#include "error.h"
#include "threadutil.h"
#include "timing.h"

uint64_t hearthkitFrameCount = 1;
uint64_t hearthkitFrameTimestamp;

static DWORD s_previousTickMs; // 0 before the first tick
static float s_lastFrameSeconds, s_lastTimeScale;

static void **sExtraTickFunctions; // HearthkitTickFunction values
static CRITICAL_SECTION sExtraTickFunctionCritSec;
static volatile int32_t sExtraTickFunctionGuard;

typedef DWORD(WINAPI *TimeGetTimeFn)(void);

static DWORD hkMultimediaMs(void)
{
	static TimeGetTimeFn s_timeGetTime;
	static int s_looked;
	if (!s_looked) {
		HMODULE winmm = LoadLibraryA("winmm.dll");
		s_timeGetTime = winmm ? (TimeGetTimeFn)(void *)GetProcAddress(winmm, "timeGetTime") : NULL;
		s_looked = 1;
	}
	return s_timeGetTime ? s_timeGetTime() : GetTickCount();
}

static void hkExtraTickInit(void)
{
	if (sExtraTickFunctionGuard >= 0 && onceGuardBegin(&sExtraTickFunctionGuard)) {
		InitializeCriticalSection(&sExtraTickFunctionCritSec);
		onceGuardEnd(&sExtraTickFunctionGuard);
	}
}

void hearthkitAddExtraTickFunction(HearthkitTickFunction fn)
{
	hkExtraTickInit();
	CS_ENTER_TIMED(&sExtraTickFunctionCritSec);
	bool found = false;
	for (int i = 0; i < eaSize(&sExtraTickFunctions); i++)
		found = found || sExtraTickFunctions[i] == (void *)fn;
	if (!found)
		eaPush(&sExtraTickFunctions, (void *)fn);
	LeaveCriticalSection(&sExtraTickFunctionCritSec);
}

static void hearthkitRunExtraTickFunctions(void)
{
	if (!eaSize(&sExtraTickFunctions))
		return;
	CS_ENTER_TIMED(&sExtraTickFunctionCritSec);
	for (int i = 0; i < eaSize(&sExtraTickFunctions); i++)
		((HearthkitTickFunction)sExtraTickFunctions[i])();
	LeaveCriticalSection(&sExtraTickFunctionCritSec);
}

void hearthkitOncePerFrame(float frameSeconds, float timeScale)
{
	PERFINFO_AUTO_START("hearthkitOncePerFrame");
	PERFINFO_AUTO_START("early");
	DWORD now = hkMultimediaMs();
	if (frameSeconds == -1 && timeScale == -1) {
		if (s_previousTickMs) {
			frameSeconds = (float)(now - s_previousTickMs) / 1000.0f;
			timeScale = 1;
		} else {
			frameSeconds = 0;
			timeScale = 0;
		}
	}
	s_lastFrameSeconds = frameSeconds;
	s_lastTimeScale = timeScale;
	ErrorOncePerFrame();
	dbgFlickerTick();
	PERFINFO_AUTO_STOP_START("late");
	tmCheckForDebugger();
	timeSecondsSince2000Update();
	hearthkitRunExtraTickFunctions();
	hearthkitFrameCount++;
	s_previousTickMs = now ? now : 1;
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_STOP();
}

void hearthkitGetLastTickTimes(float *frameSeconds, float *timeScale)
{
	if (frameSeconds)
		*frameSeconds = s_lastFrameSeconds;
	if (timeScale)
		*timeScale = s_lastTimeScale;
}
