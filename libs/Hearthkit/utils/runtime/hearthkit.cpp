// The library's main module: start-up, tool defaults, the per-frame tick,
// frame statistics and the event-flood detectors.
#include "hearthkit.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "ConsoleDebug.h"
#include "FolderCache.h"
#include "Prefs.h"
#include "ReferenceSystem.h"
#include "ReferenceSystemFiles.h"
#include "ResourceSearch.h"
#include "dynamicCache.h"
#include "file.h"
#include "fileCache.h"
#include "fileLoader.h"
#include "hogg.h"
#include "osutil.h"
#include "process_util.h"
#include "utf8wrappers.h"
#include "objContainer.h"
#include "scratchstack.h"
#include "textparserreload.h"
#include "tivvoDLL.h"
#include "zippingthread.h"
#include "EventTimingLog.h"
#include "ThreadManager.h"
#include "DebugState.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "logging.h"
#include "memorypool.h"
#include "memreport.h"
#include "memtrack.h"
#include "numeric.h"
#include "quickprintf.h"
#include "rand.h"
#include "simdfeatures.h"
#include "sysutil.h"
#include "superassert.h"
#include "threadutil.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("EngineMisc")
	MB_KEY("ThreadStack:Hearthkit_KillMeWhenAnotherProcessDiesThread")
	MB_KEY("ThreadStack:AssertCompletesThread");

uint64_t hearthkitFrameCount = 1;
uint64_t hearthkitFrameTimestamp;

// The per-frame command queue (cmdParseOncePerFrame), which the library's
// installer sets: the command layer sits above the tick.
static void (*sFrameCommands)(void);

// Passing null switches the queue off again, since the tick tests the pointer before it calls it.
void hearthkitSetFrameCommands(void (*run)(void))
{
	sFrameCommands = run;
}

// The HTTP clients' time-out pass (httpClientOncePerFrame), set by the
// client layer when it makes its first client: it sits on the links above.
static void (*sHttpClientTick)(void);

void hearthkitSetHttpClientTick(void (*run)(void))
{
	sHttpClientTick = run;
}

static DWORD s_previousTickMs; // 0 before the first tick
// Created by whichever comes first, hearthkitStartup or hearthkitFrameTimerTick; both test for
// null, so they share one timer.
static FrameLockedTimer *s_frameTimer; // 3000 units a second, 50 a frame
static int s_startupDone;
static int s_syncPrefsWrites;

// Frame statistics.
static uint32_t s_longestFrameMs;
static uint32_t s_lastFpsLineMs;
// 0 means that no baseline has been taken yet, so the first pass through the Fps branch stores the
// count without printing a line.
static uint64_t s_fpsLineFrameCount;
static int s_logFramePerfDefault;

// Above 0 logs, 0 stays silent, and -1 follows the default set with
// hearthkitSetLogFramePerfDefault.
int giLogFramePerf = -1;
AUTO_CMD_INT(giLogFramePerf, LogFramePerf)
ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2) ACMD_COMMENT("If true, log frame performance information in LOG_FRAMEPERF.");
// 0 turns off the LongFrame line alone; the Fps line does not depend on it.
int giLongFrameThresholdMs = 1000;
AUTO_CMD_INT(giLongFrameThresholdMs, LongFrameThresholdMs)
ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2) ACMD_COMMENT("Threshold for logging long frames.");
// Non-zero makes hearthkitStartup leave the process's error mode as it finds it.
int noSetErrorMode;
AUTO_CMD_INT(noSetErrorMode, noSetErrorMode) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
static float s_lastFrameSeconds, s_lastTimeScale;

static void **sExtraTickFunctions; // HearthkitTickFunction values
static CRITICAL_SECTION sExtraTickFunctionCritSec;
// hkExtraTickInit takes a negative value to mean that the critical section is ready.
static volatile int32_t sExtraTickFunctionGuard;

typedef DWORD(WINAPI *TimeGetTimeFn)(void);
typedef UINT(WINAPI *TimeBeginPeriodFn)(UINT);
static TimeGetTimeFn s_timeGetTime;
static TimeBeginPeriodFn s_timeBeginPeriod;
static int s_winmmLooked;

// Finds the two timer functions at run time. The module handle is not released, so the DLL stays
// loaded and the stored pointers stay valid.
static void hkLoadWinmm(void)
{
	if (!s_winmmLooked) {
		HMODULE winmm = LoadLibraryA("winmm.dll");
		if (winmm) {
			s_timeGetTime = (TimeGetTimeFn)(void *)GetProcAddress(winmm, "timeGetTime");
			s_timeBeginPeriod = (TimeBeginPeriodFn)(void *)GetProcAddress(winmm, "timeBeginPeriod");
		}
		// Set even when the DLL or a function was not found, so a failed lookup is not repeated on
		// every tick.
		s_winmmLooked = 1;
	}
}

// The clock is chosen once, at the first lookup, and kept. Readings can therefore be subtracted
// from each other, which would not hold if calls switched between the two sources.
static DWORD hkMultimediaMs(void)
{
	hkLoadWinmm();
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
	// The search and the push happen under one lock, so two threads adding the same function
	// cannot both miss it and store it twice.
	bool found = false;
	for (int i = 0; i < eaSize(&sExtraTickFunctions); i++)
		found = found || sExtraTickFunctions[i] == (void *)fn;
	if (!found)
		eaPush(&sExtraTickFunctions, (void *)fn);
	LeaveCriticalSection(&sExtraTickFunctionCritSec);
}

static void hearthkitRunExtraTickFunctions(void)
{
	// The critical section is initialised by the first hearthkitAddExtraTickFunction. While the
	// list is empty it may not exist yet, so this return has to come before entering it.
	if (!eaSize(&sExtraTickFunctions))
		return;
	CS_ENTER_TIMED(&sExtraTickFunctionCritSec);
	// The lock is held during the calls, so an add from another thread waits until the pass ends.
	// The ticking thread itself would not be stopped, because a critical section lets its owner in
	// again, and the list would then change in the middle of this walk.
	for (int i = 0; i < eaSize(&sExtraTickFunctions); i++)
		((HearthkitTickFunction)sExtraTickFunctions[i])();
	LeaveCriticalSection(&sExtraTickFunctionCritSec);
}

// Test hook: every step of the tick is named to it in order.
static HearthkitTickTraceFn s_tickTrace;
// The do/while wrapper makes the macro a single statement, so it takes a semicolon like a call.
#define HK_TICK_STEP(name)           \
	do {                             \
		if (s_tickTrace)             \
			s_tickTrace(name);       \
	} while (0)

void hearthkitSetTickTraceForTest(HearthkitTickTraceFn fn)
{
	s_tickTrace = fn;
}

// Settles the frame's length first, then runs the steps in a fixed order on the calling thread,
// and only afterwards advances the frame count and the previous tick time. Each step is announced
// through HK_TICK_STEP just before it runs, so a new step needs its own name at its place.
void hearthkitOncePerFrame(float frameSeconds, float timeScale)
{
	PERFINFO_AUTO_START("hearthkitOncePerFrame");
	PERFINFO_AUTO_START("early");
	DWORD now = hkMultimediaMs();
	// Both values must be -1 to ask for a measured frame; a single -1 is used as given. With the
	// previous tick at 5000 and now at 5016 the frame is 0.016 seconds. The subtraction is
	// unsigned, so it stays right when the millisecond clock wraps to 0.
	if (frameSeconds == -1 && timeScale == -1) {
		if (s_previousTickMs) {
			frameSeconds = (float)(now - s_previousTickMs) / 1000.0f;
			timeScale = 1;
		} else {
			frameSeconds = 0;
			timeScale = 0;
		}
	}
	// Stored before the steps run, so a step that calls hearthkitGetLastTickTimes gets the values
	// of the current tick, with a measured length already in place of -1.
	s_lastFrameSeconds = frameSeconds;
	s_lastTimeScale = timeScale;
	HK_TICK_STEP("DoConsoleDebugMenu");
	DoConsoleDebugMenu(consoleDebugMenuGetList());
	HK_TICK_STEP("memMonitorResetFrameCounters");
	memMonitorResetFrameCounters();
	HK_TICK_STEP("ErrorOncePerFrame");
	ErrorOncePerFrame();
	HK_TICK_STEP("TimedCallback_Tick");
	TimedCallback_Tick(frameSeconds, timeScale);
	HK_TICK_STEP("dbgFlickerTick");
	dbgFlickerTick();
	HK_TICK_STEP("dynamicCacheCheckAll");
	dynamicCacheCheckAll(frameSeconds);
	HK_TICK_STEP("prefsFlushDirty");
	prefsFlushDirty();
	HK_TICK_STEP("fileLoaderCheck");
	fileLoaderCheck();
	HK_TICK_STEP("fileCachePurge");
	fileCachePurge();
	HK_TICK_STEP("resSearchClearTagCache");
	resSearchClearTagCache();
	HK_TICK_STEP("ParserValidateDictionariesForReload");
	ParserValidateDictionariesForReload();
	// Closes the "early" section and opens "late" at the same depth, which is why two stops at the
	// end are enough.
	PERFINFO_AUTO_STOP_START("late");
	HK_TICK_STEP("mpCompactPools");
	mpCompactPools();
	HK_TICK_STEP("ScratchStackCompactPools");
	ScratchStackCompactPools();
	HK_TICK_STEP("hearthkitFrameTimerTick");
	hearthkitFrameTimerTick(timeScale);
	HK_TICK_STEP("etlSetFrameMarker");
	etlInit(); // once; programs without the start-up steps tick too
	etlSetFrameMarker();
	HK_TICK_STEP("tmCheckForDebugger");
	tmCheckForDebugger();
	HK_TICK_STEP("httpClientOncePerFrame");
	// The step is named even when no client layer has set a function, so a trace shows the same
	// sequence either way.
	if (sHttpClientTick)
		sHttpClientTick();
	HK_TICK_STEP("zippingThreadMonitor");
	zippingThreadMonitor();
	HK_TICK_STEP("objNonBlockingIteratorsTick");
	objNonBlockingIteratorsTick();
	HK_TICK_STEP("timeSecondsSince2000Update");
	timeSecondsSince2000Update();
	HK_TICK_STEP("cmdParseOncePerFrame");
	if (sFrameCommands)
		sFrameCommands();
	HK_TICK_STEP("hearthkitRunExtraTickFunctions");
	hearthkitRunExtraTickFunctions();
	// Raised after the steps, so all of them see the number of the tick they belong to, starting
	// with 1.
	hearthkitFrameCount++;
	// The count is 61 after the 60th tick, so the statistics begin there and the uneven frames of
	// the first 59 ticks never reach the longest-frame value.
	if (hearthkitFrameCount > 60) {
		HK_TICK_STEP("hearthkitLogFramePerf");
		hearthkitLogFramePerf(s_previousTickMs, now);
	}
	// 0 is reserved for "no tick yet". A clock reading of exactly 0 is stored as 1, which shifts
	// the next measured frame by one millisecond at most.
	s_previousTickMs = now ? now : 1;
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_STOP();
}

// Either pointer may be null when the caller wants just one of the values.
void hearthkitGetLastTickTimes(float *frameSeconds, float *timeScale)
{
	if (frameSeconds)
		*frameSeconds = s_lastFrameSeconds;
	if (timeScale)
		*timeScale = s_lastTimeScale;
}

// ---- Frame timer and statistics ------------------------------------------------

void hearthkitFrameTimerTick(float timeScale)
{
	if (!s_frameTimer)
		frameLockedTimerCreate(&s_frameTimer, 3000, 50);
	frameLockedTimerStartNewFrame(s_frameTimer, timeScale);
	uint32_t units = 0;
	frameLockedTimerGetUnits(s_frameTimer, &units);
	// This changes only 0, so the timestamp moves forward on every tick, even with a time scale of
	// 0.
	if (units < 2)
		units = 1;
	hearthkitFrameTimestamp += units;
}

void hearthkitLogFramePerf(uint32_t previousMs, uint32_t nowMs)
{
	uint32_t duration = nowMs - previousMs;
	// Updated before the logging test, so hearthkitLongestFrameMs also works while logging is off.
	if (duration > s_longestFrameMs)
		s_longestFrameMs = duration;
	if (!(giLogFramePerf > 0 || (giLogFramePerf == -1 && s_logFramePerfDefault)))
		return;
	// The figure is the number of frames since the last line, at steady rates a span of just over
	// a second. With a stored count of 61 and a current count of 121 the line reads "fps 60".
	if (nowMs - s_lastFpsLineMs > 1000) {
		if (s_fpsLineFrameCount)
			servLog(LOG_FRAMEPERF, "Fps", "fps %I64u", hearthkitFrameCount - s_fpsLineFrameCount);
		s_fpsLineFrameCount = hearthkitFrameCount;
		s_lastFpsLineMs = nowMs;
	}
	// The comparison is strict: with the threshold at 1000, a frame of 1000 ms is not logged and
	// one of 1001 ms is.
	if (giLongFrameThresholdMs && duration > (uint32_t)giLongFrameThresholdMs)
		servLog(LOG_FRAMEPERF, "LongFrame", "duration %lu", (unsigned long)duration);
}

uint32_t hearthkitLongestFrameMs(void)
{
	return s_longestFrameMs;
}

void hearthkitSetLogFramePerfDefault(int flag)
{
	s_logFramePerfDefault = flag ? 1 : 0;
}

void hearthkitSetSyncPrefsWrites(int flag)
{
	s_syncPrefsWrites = flag ? 1 : 0;
}

int hearthkitGetSyncPrefsWrites(void)
{
	return s_syncPrefsWrites;
}

// ---- Start-up ------------------------------------------------------------------

// The memory checker starts with the first early initialisation, so tools
// that never run the start-up have it too.
AUTO_RUN_EARLYINIT(memReportInit);

// The file system's periodic housekeeping, once a second.
static void fileTimedCallback(TimedCallback *callback, float elapsedSeconds, void *userData)
{
	(void)callback;
	(void)elapsedSeconds;
	(void)userData;
	PERFINFO_AUTO_START("fileTimedCallback");
	fileTick();
	PERFINFO_AUTO_STOP();
}

// ---- Memory-corruption fishing --------------------------------------------------

int gbMemCorruptionFishing;
// Read once, in hearthkitStartup; setting it after that starts no threads.
AUTO_CMD_INT(gbMemCorruptionFishing, MemCorruptionFishing) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;

#define FISHING_BLOCKS 3
// Three blocks of this size make 24,000,000 bytes for each thread, and hearthkitStartup starts two
// threads.
#define FISHING_BLOCK_SIZE 8000000

// Byte k of a block must hold k mod 256, so offset 300 holds 44. The text in when names the action
// that came just before the check.
static void fishingCheck(uint8_t *block, const char *when)
{
	for (int k = 0; k < FISHING_BLOCK_SIZE; k++) {
		uint8_t expected = (uint8_t)(k % 256);
		if (block[k] != expected) {
			printf_timed("POST-%s Corruption at %p (%d/%d). Expected %d. Found %d.\n", when, (void *)&block[k], k,
				FISHING_BLOCK_SIZE, expected, block[k]);
			// Repaired after the report has read the wrong value, so the same damage is not
			// reported again by later checks.
			block[k] = expected;
		}
	}
}

// Keeps three filled blocks and checks them around moves, increments and
// sleeps, reporting and repairing every byte found changed.
static DWORD WINAPI MemCorruptionFishingThread(void *arg)
{
	(void)arg;
	// The blocks belong to this thread alone and every action below restores the pattern, so a
	// mismatch means that something else wrote there.
	uint8_t *blocks[FISHING_BLOCKS] = {NULL, NULL, NULL};
	for (;;) {
		for (int b = 0; b < FISHING_BLOCKS; b++) {
			uint8_t *block = blocks[b];
			// The first round only allocates and fills; checking starts with the second round.
			if (!block) {
				block = blocks[b] = (uint8_t *)memTrackCalloc(1, FISHING_BLOCK_SIZE, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
				for (int k = 0; k < FISHING_BLOCK_SIZE; k++)
					block[k] = (uint8_t)(k % 256);
				continue;
			}
			// Covers the time since this block was last checked, including the sleep at the end of
			// the previous round.
			fishingCheck(block, "SLEEP");
			const char *action;
			switch (randomIntBetween(0, 2)) {
			case 0:
				// Moving a block onto itself reads and writes the memory but leaves its contents
				// as they were.
				memmove(block, block, FISHING_BLOCK_SIZE);
				action = "MEMMOVE";
				break;
			case 1:
				// The bytes wrap, so 255 becomes 0 and then 255 again; the two passes together
				// restore the pattern.
				for (int k = 0; k < FISHING_BLOCK_SIZE; k++)
					block[k]++;
				for (int k = 0; k < FISHING_BLOCK_SIZE; k++)
					block[k]--;
				action = "INCDEC";
				break;
			default:
				SLEEP_TIMED(0);
				action = "SLEEPAGAIN";
				break;
			}
			fishingCheck(block, action);
		}
		SLEEP_TIMED(1);
	}
}

int hearthkitStartup(int minimal)
{
	if (s_startupDone)
		return 0;
	// Set before the work, so a call made from inside one of the steps returns 0 instead of
	// starting over.
	s_startupDone = 1;
	// With these flags Windows returns critical errors and failed file opens to the caller instead
	// of stopping the process with a message box.
	if (!noSetErrorMode)
		SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
	hkLoadWinmm();
	// Without the finer period a sleep of one millisecond can last a whole default timer tick,
	// commonly about 15 ms.
	if (s_timeBeginPeriod)
		s_timeBeginPeriod(1);
	cpuHasSSE();
	// Has to come before the fishing threads are started below, because they draw from
	// randomIntBetween.
	randomInitSeeds();
	initSinCosTables();
	timeSecondsSince2000EnableCache(1);
	RefSystem_Init();
	TimedCallback_Add(fileTimedCallback, NULL, 1.0f, "Add:fileTimedCallback");
	// A tick may have run before start-up and created the timer already.
	if (!s_frameTimer)
		frameLockedTimerCreate(&s_frameTimer, 3000, 50);
	if (!minimal)
		RefSystem_LoadStashTableSizes();
	mpCompactPools();
	autoTimerInit();
	if (gbMemCorruptionFishing) {
		for (int i = 0; i < 2; i++) {
			ManagedThread *t = tmCreateThread(MemCorruptionFishingThread, NULL, 0, -1, "MemCorruptionFishingThread");
			devassertmsg(t, "tmCreateThread(MemCorruptionFishingThread, NULL, 0, -1, \"MemCorruptionFishingThread\")");
		}
	}
	return 1;
}

int hearthkitStartupNormal(void)
{
	return hearthkitStartup(0);
}

int hearthkitStartupMinimal(void)
{
	return hearthkitStartup(1);
}

void hearthkitSetToolDefaults(void)
{
	errorSetPrintOnlyMode(1);
	fileSetAllPathsAbsolute(1);
	fileDisableGameDataDirSearch();
	FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY);
	tivvoDLLDisable(1);
}

// The three counts are read one after another, so while background work goes on the sum is an
// estimate and not the state at one instant.
int hearthkitPendingFileOperationCount(void)
{
	return dynamicCachePendingCount() + fileLoaderPendingCount() + hogTotalPendingOperationCount();
}

// ---- Versions -------------------------------------------------------------------

static char s_productVersion[256]; // "none" from step 0 on until a program sets it

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
char *ProdVersion(void) { return s_productVersion; }

// The text is written again into the same static buffer on each call, so callers should copy it if
// they need to keep or change it.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
const char *SVNVersion(void)
{
	static char text[128];
	quick_sprintf(text, sizeof(text), "SVN Rev: %d (%s)", gBuildRevision, GetSVNBranchString());
	return text;
}

// ---- Shared machine index ------------------------------------------------------

static int s_sharedMachineIndex = -1;

AUTO_COMMAND ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_EXTERN_C;
void SetSharedMachineIndex(int index)
{
	(void)index; // read from the command line by GetSharedMachineIndex
}

int GetSharedMachineIndex(void)
{
	// -1 means not read yet. The result is stored even when it is 0, so the command line is
	// searched once.
	if (s_sharedMachineIndex < 0) {
		char value[33]; // at most 32 characters
		int index = 0;
		if (cmdLineGetOptionValue("SetSharedMachineIndex", value, sizeof(value))) {
			const char *p = value;
			// The bound keeps the next step inside an int: 214748363 * 10 + 9 is 2147483639. A
			// larger number leaves digits unread, and the test below then treats it like "12a" and
			// gives 0.
			while (*p >= '0' && *p <= '9' && index <= 214748363)
				index = index * 10 + (*p++ - '0');
			if (*p)
				index = 0; // not a decimal number
		}
		s_sharedMachineIndex = index;
	}
	return s_sharedMachineIndex;
}

// ---- Shard facts ------------------------------------------------------------------

static char *s_shardInfoString; // EString, null until set
static char s_shardName[64];
static char s_shardCategory[64];
static char s_controllerTracker[64];
// Separate flags are needed because an empty text is a valid stored result and cannot stand for
// "not looked up yet".
static int s_shardCategoryDone, s_controllerTrackerDone;
static char *s_talbrix; // EString, null when unset

// dst must have room for 64 bytes. The source needs no terminator, since the length alone decides
// how much is copied.
static void copyBounded(char *dst, const char *src, size_t srcLen)
{
	if (srcLen > 63)
		srcLen = 63;
	memcpy(dst, src, srcLen);
	dst[srcLen] = 0;
}

// The text between "<prefix>" and the next ")" of the shard info string into
// dst (64 bytes); false when absent.
static int shardInfoSimpleValue(const char *prefix, char *dst)
{
	// Whenever this returns 0, dst is left untouched; the callers either fill in a default or keep
	// what the buffer held.
	if (!ShardInfoStringIsSet())
		return 0;
	const char *p = strstr(s_shardInfoString, prefix);
	if (!p)
		return 0;
	p += strlen(prefix);
	// Stops at the first ")" without counting nested ones, unlike GetValueFromShardInfoString:
	// "name (A (B))" gives "A (B".
	const char *close = strchr(p, ')');
	if (!close)
		return 0;
	copyBounded(dst, p, (size_t)(close - p));
	return 1;
}

// When the string is set, the pointer leads into the EString itself, so it must not be kept across
// a call of SetShardInfoString.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
const char *GetShardInfoString(void)
{
	return ShardInfoStringIsSet() ? s_shardInfoString : "none";
}

int ShardInfoStringIsSet(void)
{
	return s_shardInfoString && s_shardInfoString[0];
}

// Call this before the category or the controller tracker is first asked for: both are looked up
// once and kept, so a later change does not reach them. The shard name is searched for on every
// call and does follow.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE ACMD_EXTERN_C;
void SetShardInfoString(const char *text)
{
	if (text && text[0])
		estrCopy2(&s_shardInfoString, text);
	else
		estrDestroy(&s_shardInfoString);
}

const char *GetValueFromShardInfoString(const char *text, const char *key)
{
	static char value[64];
	if (!text || !key)
		return NULL;
	char pattern[256];
	quick_sprintf(pattern, sizeof(pattern), "%s (", key);
	const char *p = strstr(text, pattern);
	if (!p)
		return NULL;
	p += strlen(pattern);
	// Starts at 1 for the parenthesis that the pattern has already consumed. In "name (A (B)) x"
	// the depth goes 1, 2, 1, 0, and the value is "A (B)".
	int depth = 1;
	const char *q = p;
	for (; *q; q++) {
		if (*q == '(')
			depth++;
		else if (*q == ')' && --depth == 0)
			break;
	}
	if (!*q)
		return NULL; // no matching closing parenthesis
	// The buffer is shared by all calls, so the next successful one overwrites this value.
	copyBounded(value, p, (size_t)(q - p));
	return value;
}

const char *DEFAULT_LATELINK_GetShardNameFromShardInfoString(void)
{
	if (!shardInfoSimpleValue("name (", s_shardName)) {
		const char *computer = getComputerNameUTF8();
		// A missing computer name gives an empty text, so callers do not have to test for null.
		copyBounded(s_shardName, computer ? computer : "", computer ? strlen(computer) : 0);
	}
	return s_shardName;
}

const char *GetShardCategoryFromShardInfoString(void)
{
	if (!s_shardCategoryDone) {
		s_shardCategoryDone = 1;
		if (!shardInfoSimpleValue("category (", s_shardCategory))
			copyBounded(s_shardCategory, "Dev", 3);
	}
	return s_shardCategory;
}

// Replaces a category that was already looked up and marks it as done, so the shard info string is
// not searched afterwards. A null text gives an empty category, not "Dev".
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("usually not used, because it gets set in the shard info string");
void SetShardCategoryManually(const char *text)
{
	copyBounded(s_shardCategory, text ? text : "", text ? strlen(text) : 0);
	s_shardCategoryDone = 1;
}

const char *GetControllerTrackerFromShardInfoString(void)
{
	if (!s_controllerTrackerDone) {
		s_controllerTrackerDone = 1;
		// The result is not needed: without an entry the zero-initialised buffer stays empty, and
		// the flag set above prevents another search.
		shardInfoSimpleValue("controllertracker (", s_controllerTracker);
	}
	return s_controllerTracker;
}

const char *GetNameBeforeShardWord(const char *name)
{
	static char before[64];
	if (!name)
		return NULL;
	// The space is part of the match. "Alpha shard 2" gives "Alpha", "shard 2" gives null, and a
	// name that begins with " shard" gives an empty text.
	const char *p = strstr(name, " shard");
	if (!p)
		return NULL;
	copyBounded(before, name, (size_t)(p - name));
	return before;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void SetTalbrix(const char *text)
{
	if (text && text[0])
		estrCopy2(&s_talbrix, text);
	else
		estrDestroy(&s_talbrix);
	// Called after the text is stored, so an override can read the new value with GetTalbrix. It
	// also runs when the text has been cleared.
	TalbrixWasJustSet();
}

// The pointer belongs to the module and is valid until the next SetTalbrix.
const char *GetTalbrix(void)
{
	return s_talbrix;
}

// ---- Event-flood detectors -------------------------------------------------------

struct EventTextFloodDetector {
	int32_t count;
	uint32_t window;
	uint32_t throttle;
	uint32_t lastReport;
	// The slot for the next event. Once the ring has filled, it is also the slot of the oldest
	// event kept.
	int32_t index;
	// Parallel to texts, with count entries each; entries not used yet are 0 here and null there.
	uint32_t *times;
	char **texts; // EStrings
};

EventTextFloodDetector *EventTextFloodDetectorCreate(int count, uint32_t windowSeconds, uint32_t throttleSeconds)
{
	if (!HK_CHECK(count > 0, "count > 0", "A text-flood detector watches at least one event"))
		return NULL;
	EventTextFloodDetector *d =
		(EventTextFloodDetector *)memTrackCalloc(1, sizeof(*d), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	d->count = count;
	d->window = windowSeconds;
	d->throttle = throttleSeconds;
	d->times = (uint32_t *)memTrackCalloc((size_t)count, sizeof(uint32_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	d->texts = (char **)memTrackCalloc((size_t)count, sizeof(char *), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return d;
}

// Stores the event and moves index on, so that index then points at the oldest of the last count
// events. A flood means that even this one lies inside the window, so the whole ring does. Events
// are recorded whether or not a report follows.
int EventTextFloodDetectorCheck(EventTextFloodDetector *d, uint32_t now, const char *text, char **output)
{
	d->times[d->index] = now;
	estrCopy2(&d->texts[d->index], text ? text : "");
	d->index = (d->index + 1) % d->count;
	// With count 3, window 10 and events at 100, 104 and 109, the oldest is 100 and the limit 99,
	// so it is a flood; a third event at 110 makes the limit 100 and it is not. An unused slot
	// holds 0, which is never above the unsigned limit, so nothing is reported before the ring is
	// full.
	if (d->times[d->index] <= now - d->window)
		return 0;
	// With a throttle of 60 and a report at 100, the next one can come at 160. A throttle of 0
	// lets every detected flood through.
	if (d->throttle && now < d->lastReport + d->throttle)
		return 0;
	d->lastReport = now;
	if (output) {
		// Starting at index gives the oldest text first. The texts are appended, so anything
		// already in *output stays in front of them.
		for (int i = 0; i < d->count; i++) {
			const char *t = d->texts[(d->index + i) % d->count];
			estrAppend2(output, t ? t : "");
			estrAppend2(output, "\n");
		}
	}
	return 1;
}

void EventTextFloodDetectorDestroy(EventTextFloodDetector **pd)
{
	if (!pd || !*pd)
		return;
	EventTextFloodDetector *d = *pd;
	// The strings go before the array, which holds the only pointers to them.
	for (int i = 0; i < d->count; i++)
		estrDestroy(&d->texts[i]);
	memTrackFree(d->texts, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(d->times, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(d, MEMTRACK_BLOCK_ORDINARY);
	*pd = NULL;
}

// ---- Server configuration folder ------------------------------------------------

static char *s_serverConfigDir; // EString, computed once

const char *GetServerConfigDir(void)
{
	// The answer is kept for the life of the process, so a folder created after the first call is
	// not noticed.
	if (!s_serverConfigDir) {
		const char *dir = "server";
		if (isProductionMode()) {
			dir = "server/config";
		} else {
			char path[260];
			quick_sprintf(path, sizeof(path), "%s/server/config", fileDataDir());
			if (dirExists(path))
				dir = "server/config";
		}
		estrCopy2(&s_serverConfigDir, dir);
	}
	return s_serverConfigDir;
}

// ---- Watching another process ----------------------------------------------------

// The watched process: a copy of its executable name and its id (each call
// watches with a thread of its own).
typedef struct WatchedProcess {
	// A copy, so the caller's string does not have to outlive the call.
	char *exeName;
	// Checked together with the name, because Windows may give the id of an ended process to a new
	// one.
	DWORD pid;
} WatchedProcess;

static DWORD WINAPI killMeWhenAnotherProcessDiesThread(void *arg)
{
	const WatchedProcess *watched = (const WatchedProcess *)arg;
	for (;;) {
		// The first check comes before any sleep, so if the process is already gone this one ends
		// at once.
		if (!isProcessNamed(watched->exeName, watched->pid)) {
			// Has to come before ExitProcess, which does not return.
			setShuttingDown(1, __FILE__, __LINE__);
			ExitProcess(0);
		}
		SLEEP_TIMED(1000);
	}
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void KillMeWhenAnotherProcessDies(const char *exeName, int pid)
{
	if (!HK_CHECK(exeName && exeName[0], "exeName", "KillMeWhenAnotherProcessDies needs an executable name"))
		return;
	WatchedProcess *watched =
		(WatchedProcess *)memTrackCalloc(1, sizeof(*watched), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	watched->exeName = strdup(exeName);
	watched->pid = (DWORD)pid;
	// Once the thread has started, it uses the record for as long as the process lives, so the
	// record is released here only when no thread was created.
	if (!tmCreateThread(killMeWhenAnotherProcessDiesThread, watched, 0, -1,
			"Hearthkit_KillMeWhenAnotherProcessDiesThread")) {
		hkFree(watched->exeName);
		hkFree(watched);
	}
}

// ---- Shell execution ------------------------------------------------------------

static ShellExecuteWithCallbackOverrideFn s_shellExecuteWithCallbackOverride;

void SetShellExecuteOverrides(ShellExecuteOverrideFn override, ShellExecuteWithCallbackOverrideFn callbackOverride)
{
	shellExecuteSetOverride(override);
	s_shellExecuteWithCallbackOverride = callbackOverride;
}

HINSTANCE ShellExecuteWithCallback(HWND window, const char *verb, const char *file, const char *parameters,
	const char *directory, INT show, ShellExecuteCompletionFn callback)
{
	// The override is handed the callback and takes over completely: nothing here calls the
	// callback afterwards.
	if (s_shellExecuteWithCallbackOverride)
		return s_shellExecuteWithCallbackOverride(window, verb, file, parameters, directory, show, callback);
	HINSTANCE result = ShellExecute_UTF8(window, verb, file, parameters, directory, show);
	// The callback runs whether or not the launch succeeded and has to judge that from result; its
	// own return value replaces the result.
	if (callback)
		return callback(result, window, verb, file, parameters, directory, show);
	return result;
}

// ---- Small services -------------------------------------------------------------

int randomIntBetween(int min, int max)
{
	// min + draw mod (max - min + 1); the full 32-bit span takes the plain draw
	return randomIntInRange(min, max);
}

int AddAuditingToFile(const char *path)
{
	return fileAddAuditAce(path);
}

static void spamPrintfs(TimedCallback *callback, float elapsedSeconds, void *userData)
{
	(void)callback;
	(void)elapsedSeconds;
	(void)userData;
	// Room for up to 99 characters and the terminator.
	char line[101];
	int n = randomIntBetween(0, 99);
	// Gives codes 32 to 125, from the space to "}", so the line has no control characters.
	for (int i = 0; i < n; i++)
		line[i] = (char)(32 + randomIntBetween(0, 93));
	line[n] = 0;
	// Printed through "%s" because the random text may itself contain "%".
	printf_timed("%s\n", line);
	char title[64];
	quick_sprintf(title, sizeof(title), "Here is a number: %d\n", randomIntBetween(0, 100));
	SetConsoleTitle_UTF8(title);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C ACMD_COMMENT("Periodically print random strings to the console.");
void BeginSpammingPrintfs(void)
{
	TimedCallback_Add(spamPrintfs, NULL, 0.1f, "Add:spamPrintfs");
}

// ---- Overridable defaults -------------------------------------------------------

const char *DEFAULT_LATELINK_ShardCommon_GetClusterName(void)
{
	return NULL;
}

void DEFAULT_LATELINK_TalbrixWasJustSet(void)
{
}

void DEFAULT_LATELINK_XMLRPC_WriteSimpleStructResponse(char **text, void *structPtr, ParseTable *table)
{
	(void)text;
	(void)structPtr;
	(void)table;
	assertmsg(0, "Someone calling WriteSimpleStructResponse without httplib, that won't work");
}

void DEFAULT_LATELINK_PCLStatusMonitoring_GetAllStatuses(PCLStatusMonitoringUpdate ***statuses)
{
	static int s_reported;
	(void)statuses;
	// Programs may ask for the statuses repeatedly; the flag keeps that to one report per process.
	if (!s_reported) {
		s_reported = 1;
		ErrorOrAlert("NO_PCL_LINKED", __FILE__, __LINE__,
			"PCLStatusMonitoring_GetAllStatuses called in a program without the patch client library");
	}
}
