// The library's main module: start-up, tool defaults, the per-frame tick,
// frame statistics and the event-flood detectors.
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_child.h"
#include "hk_asserthook.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "hearthkit.h"
#include "ThreadManager.h"
#include "logging.h"
#include "logwriter.h"
#include "timedcallback.h"
#include "process_util.h"
#include "superassert.h"
#include <stdlib.h>
#include "FolderCache.h"
#include "file.h"
#include "timing.h"
#include "tivvoDLL.h"
#include "autorun.h"
#include "cmdread.h"
#include "FileVersionList.h"
#include "latelink.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {
int g_ticksA, g_ticksB;
void tickA(void) { g_ticksA++; }
void tickB(void) { g_ticksB++; }
} // namespace

// Runs in a child: the first tick of the process measures no time.
TEST(HearthkitTick, FirstMeasuredTickIsZeroThenRealTime)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("HearthkitTick.FirstMeasuredTickIsZeroThenRealTime"), 0u);
		return;
	}
	Earray_InitSystem();
	float fs = -2, scale = -2;
	uint64_t count = hearthkitFrameCount;
	hearthkitOncePerFrame(-1, -1);
	hearthkitGetLastTickTimes(&fs, &scale);
	EXPECT_EQ(fs, 0.0f);
	EXPECT_EQ(scale, 0.0f);
	EXPECT_EQ(hearthkitFrameCount, count + 1);
	Sleep(30);
	hearthkitOncePerFrame(-1, -1);
	hearthkitGetLastTickTimes(&fs, &scale);
	EXPECT_GT(fs, 0.0f);
	EXPECT_EQ(scale, 1.0f);
	hearthkitOncePerFrame(0.25f, 2.0f); // given times are used as they are
	hearthkitGetLastTickTimes(&fs, &scale);
	EXPECT_EQ(fs, 0.25f);
	EXPECT_EQ(scale, 2.0f);
	EXPECT_EQ(hearthkitFrameCount, count + 3);
}

namespace {
std::string g_tickSteps;
void recordTickStep(const char *step)
{
	g_tickSteps += step;
	g_tickSteps += ' ';
}
void tickStepInExtra(void) { g_tickSteps += "(extra) "; }
void timedStep(TimedCallback *, float, void *) { g_tickSteps += "(timed) "; }
} // namespace

TEST(HearthkitTick, StepsRunInOrder)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	hearthkitAddExtraTickFunction(tickStepInExtra);
	while (hearthkitFrameCount <= 60)
		hearthkitOncePerFrame(0.01f, 1.0f);
	TimedCallback_Run(timedStep, NULL, 0.0f, "timedStep");
	g_tickSteps.clear();
	hearthkitSetTickTraceForTest(recordTickStep);
	hearthkitOncePerFrame(0.01f, 1.0f);
	hearthkitSetTickTraceForTest(nullptr);
	EXPECT_EQ(g_tickSteps,
		"DoConsoleDebugMenu memMonitorResetFrameCounters ErrorOncePerFrame TimedCallback_Tick (timed) "
		"dbgFlickerTick dynamicCacheCheckAll prefsFlushDirty fileLoaderCheck fileCachePurge "
		"resSearchClearTagCache ParserValidateDictionariesForReload mpCompactPools ScratchStackCompactPools "
		"hearthkitFrameTimerTick "
		"etlSetFrameMarker tmCheckForDebugger httpClientOncePerFrame zippingThreadMonitor "
		"objNonBlockingIteratorsTick timeSecondsSince2000Update cmdParseOncePerFrame hearthkitRunExtraTickFunctions (extra) "
		"hearthkitLogFramePerf ");
}

TEST(HearthkitTick, ExtraTickFunctionsRunOncePerTickAndAreKeptUnique)
{
	Earray_InitSystem();
	hearthkitAddExtraTickFunction(tickA);
	hearthkitAddExtraTickFunction(tickB);
	hearthkitAddExtraTickFunction(tickA); // already there
	hearthkitOncePerFrame(0.1f, 1.0f);
	hearthkitOncePerFrame(0.1f, 1.0f);
	EXPECT_EQ(g_ticksA, 2);
	EXPECT_EQ(g_ticksB, 2);
}

namespace {
std::string g_order;
float g_cbFrameSeconds = -5;
void orderTimed(TimedCallback *, float elapsed, void *)
{
	g_order += "T";
	g_cbFrameSeconds = elapsed;
}
uint64_t g_stampSeenByExtra;
void orderExtra(void)
{
	g_order += "X";
	g_stampSeenByExtra = hearthkitFrameTimestamp;
}
} // namespace

TEST(HearthkitTick, TimedCallbacksRunBeforeFrameTimerAndExtraTickFunctions)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	hearthkitAddExtraTickFunction(orderExtra);
	g_order.clear();
	TimedCallback_Run(orderTimed, NULL, 0, "orderTimed");
	uint64_t before = hearthkitFrameTimestamp;
	hearthkitOncePerFrame(0.02f, 1.0f);
	EXPECT_EQ(g_order, "TX");
	// the frame timer ran before the extra tick functions; a frame adds at
	// least one unit
	EXPECT_GE(g_stampSeenByExtra, before + 1);
	EXPECT_EQ(g_stampSeenByExtra, hearthkitFrameTimestamp);
	hearthkitOncePerFrame(0.02f, 1.0f);
	EXPECT_EQ(g_order, "TXX"); // one-shot gone
}

TEST(HearthkitTick, FrameTimerAddsAtLeastOneUnit)
{
	for (int i = 0; i < 3; i++) {
		uint64_t before = hearthkitFrameTimestamp;
		hearthkitFrameTimerTick(1.0f); // back to back: 0 or 1 units count as 1
		EXPECT_GE(hearthkitFrameTimestamp, before + 1);
	}
	uint64_t before = gAbsTime; // the absolute time is this counter
	Sleep(100);
	hearthkitFrameTimerTick(1.0f);
	uint64_t units = gAbsTime - before;
	EXPECT_EQ(&gAbsTime, &hearthkitFrameTimestamp);
	EXPECT_GE(units, 200u); // 3000 units a second
	EXPECT_LE(units, 30000u); // generous: a loaded machine may oversleep
}

namespace {
std::string g_perfLines;
int perfOutput(int category, const char *line)
{
	if (category == LOG_FRAMEPERF)
		g_perfLines += line;
	return 1;
}
} // namespace

TEST(HearthkitFramePerf, LongestFrameFpsAndLongFrameLines)
{
	Earray_InitSystem();
	tmRegisterMainThread();
	logStartBackgroundWriter();
	LogOutputFunc prevOutput = logSetOutputFunc(perfOutput);
	uint64_t savedCount = hearthkitFrameCount;
	// Off by default: only the longest frame is kept.
	giLogFramePerf = -1;
	hearthkitSetLogFramePerfDefault(0);
	g_perfLines.clear();
	hearthkitLogFramePerf(100000, 105000);
	EXPECT_GE(hearthkitLongestFrameMs(), 5000u);
	EXPECT_EQ(g_perfLines, "");

	giLogFramePerf = 1;
	giLongFrameThresholdMs = 1000;
	hearthkitFrameCount = 500;
	hearthkitLogFramePerf(200000, 202000); // first Fps point only; a long frame
	hearthkitFrameCount = 530;
	hearthkitLogFramePerf(202000, 202500); // within a second: no Fps line
	hearthkitFrameCount = 560;
	hearthkitLogFramePerf(202500, 203100); // 1100 ms later: 60 frames
	EXPECT_NE(g_perfLines.find("duration 2000"), std::string::npos) << g_perfLines;
	EXPECT_EQ(g_perfLines.find("duration 500"), std::string::npos) << g_perfLines;
	EXPECT_NE(g_perfLines.find("fps 60"), std::string::npos) << g_perfLines;
	EXPECT_EQ(g_perfLines.find("fps 30"), std::string::npos) << g_perfLines;

	giLongFrameThresholdMs = 0; // no long-frame line
	g_perfLines.clear();
	hearthkitLogFramePerf(300000, 305000);
	EXPECT_EQ(g_perfLines.find("duration"), std::string::npos) << g_perfLines;

	giLogFramePerf = -1; // program default on
	giLongFrameThresholdMs = 1000;
	hearthkitSetLogFramePerfDefault(1);
	g_perfLines.clear();
	hearthkitLogFramePerf(400000, 401500);
	EXPECT_NE(g_perfLines.find("duration 1500"), std::string::npos) << g_perfLines;
	hearthkitSetLogFramePerfDefault(0);
	hearthkitFrameCount = savedCount;
	logSetOutputFunc(prevOutput);
}

namespace {
int g_toolCbCalls;
void countingErrorCallback(ErrorMessage *, void *) { g_toolCbCalls++; }
std::string *g_capture;
int captureHook(const char *format, va_list args)
{
	char buf[2048];
	int n = vsprintf_timed(buf, sizeof(buf), format, args);
	*g_capture += buf;
	return n;
}
void printfSetHookForCapture(std::string *out)
{
	g_capture = out;
	printfSetHook(out ? captureHook : nullptr);
}
} // namespace

TEST(HearthkitStartup, RunsOnceAndToolDefaultsPrintErrorsOnly)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	timeSecondsSince2000Update(); // as the start-up's auto-run does before any tick
	EXPECT_TRUE(hearthkitStartupNormal());
	EXPECT_FALSE(hearthkitStartupNormal());
	EXPECT_FALSE(hearthkitStartupMinimal());
	hearthkitOncePerFrame(0.02f, 1.0f); // the tick runs with the start-up's timer

	errorfSetCallback(countingErrorCallback, NULL);
	// (The source-control wrapper is off here in any case: no client DLL is
	// installed on the test machine.)
	EXPECT_FALSE(fileAllPathsAbsolute());
	hearthkitSetToolDefaults();
	EXPECT_TRUE(errorGetPrintOnlyMode());
	EXPECT_TRUE(fileAllPathsAbsolute());
	EXPECT_TRUE(fileGameDataDirSearchDisabled());
	EXPECT_EQ(FolderCacheGetMode(), FOLDER_CACHE_MODE_FS_ONLY);
	EXPECT_FALSE(tivvoDLLIsEnabled());
	// Errorf only prints; the alert family does nothing at all.
	std::string out;
	printfSetHookForCapture(&out);
	Errorf(1, __FILE__, __LINE__, "tool default error %d", 1);
	ErrorOrAlert("KEY", __FILE__, __LINE__, "an alert %d", 2);
	ErrorOrCriticalAlert("KEY", __FILE__, __LINE__, "a critical alert %d", 3);
	printfSetHookForCapture(nullptr);
	EXPECT_EQ(g_toolCbCalls, 0);
	EXPECT_EQ(out, "tool default error 1\n");
	errorSetPrintOnlyMode(0);
	errorfSetCallback(defaultErrorCallback, NULL);
	EXPECT_EQ(hearthkitPendingFileOperationCount(), 0);
}

TEST(HearthkitFlood, TextFloodDetectorReportsOldestFirstAndThrottles)
{
	EventTextFloodDetector *d = EventTextFloodDetectorCreate(3, 10, 30);
	ASSERT_TRUE(d);
	char *out = NULL;
	EXPECT_FALSE(EventTextFloodDetectorCheck(d, 1000, "a", &out));
	EXPECT_FALSE(EventTextFloodDetectorCheck(d, 1001, "b", &out));
	EXPECT_TRUE(EventTextFloodDetectorCheck(d, 1002, "c", &out));
	EXPECT_STREQ(out, "a\nb\nc\n");
	EXPECT_FALSE(EventTextFloodDetectorCheck(d, 1003, "d", &out)); // throttled
	EXPECT_FALSE(EventTextFloodDetectorCheck(d, 1100, "e", &out)); // spread out
	EXPECT_FALSE(EventTextFloodDetectorCheck(d, 1200, "f", &out));
	EXPECT_FALSE(EventTextFloodDetectorCheck(d, 1201, "g", NULL)); // 1100 is at most 1191
	estrClear(&out);
	EXPECT_TRUE(EventTextFloodDetectorCheck(d, 1202, "h", &out));
	EXPECT_STREQ(out, "f\ng\nh\n");
	estrDestroy(&out);
	EventTextFloodDetectorDestroy(&d);
	EXPECT_EQ(d, nullptr);
}

namespace {
// Start-up steps 0 to 6 (commands registered, overridable defaults in place).
void registerLibraryCommandsOnce(void)
{
	hearthkitDoAutoRuns();
}
} // namespace

TEST(HearthkitCommands, ModuleCommandsAndVariablesAreRegisteredAsDeclared)
{
	registerLibraryCommandsOnce();
	// clang-format off
	struct { const char *name; bool early; int access; uint32_t flags; int returns; bool handler; } cases[] = {
		{"SVNVersion", false, 9, 0x0, MULTI_STRING, true},
		{"ProdVersion", false, 9, 0x0, MULTI_STRING, true},
		{"GetShardInfoString", false, 9, 0x0, MULTI_STRING, true},
		{"SetShardInfoString", false, 9, 0x14, 0, true},
		{"SetShardCategoryManually", false, 9, 0x14, 0, true},
		{"SetSharedMachineIndex", true, 0, 0x1c, 0, true},
		{"KillMeWhenAnotherProcessDies", false, 9, 0x0, 0, true},
		{"SetTalbrix", false, 9, 0x0, 0, true},
		{"BeginSpammingPrintfs", false, 9, 0x0, 0, true},
		{"MemCorruptionFishing", true, 0, 0x1e, 0, false},
		{"LogFramePerf", false, 9, 0x2, 0, false},
		{"LongFrameThresholdMs", false, 9, 0x2, 0, false},
		{"noSetErrorMode", true, 0, 0x1e, 0, false},
	};
	// clang-format on
	for (auto &c : cases) {
		Cmd *cmd = cmdListFindCmd(c.early ? &gEarlyCmdList : &gGlobalCmdList, c.name);
		ASSERT_NE(cmd, nullptr) << c.name;
		EXPECT_EQ(cmdListFindCmd(c.early ? &gGlobalCmdList : &gEarlyCmdList, c.name), nullptr) << c.name;
		EXPECT_EQ(cmd->access_level, c.access) << c.name;
		EXPECT_EQ(cmd->flags, c.flags) << c.name;
		EXPECT_EQ(cmd->return_data.type, c.returns) << c.name;
		EXPECT_EQ(cmd->handler != nullptr, c.handler) << c.name;
	}
	for (const char *name : {"SVNVersion", "ProdVersion", "GetShardInfoString"})
		EXPECT_STREQ(cmdListFindCmd(&gGlobalCmdList, name)->categories, " debug ") << name;
}

TEST(HearthkitCommands, TextCommandsReplaceTheOutputAndReturnTheirText)
{
	registerLibraryCommandsOnce();
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "GetShardInfoString");
	ASSERT_NE(cmd, nullptr);
	char *output = nullptr;
	estrCopy2(&output, "earlier text");
	CmdContext context;
	memset(&context, 0, sizeof(context));
	context.output_msg = &output;
	SetShardInfoString("name (Alpha)");
	cmd->handler(cmd, &context);
	EXPECT_STREQ(output, "name (Alpha)");                    // replaced, not appended
	EXPECT_EQ(context.return_val.str, GetShardInfoString()); // the text itself
	context.output_msg = nullptr;                            // no output: only the return value
	SetShardInfoString(NULL);
	cmd->handler(cmd, &context);
	EXPECT_STREQ(context.return_val.str, "none");
	EXPECT_STREQ(output, "name (Alpha)");

	// Through the command text, as the console runs them.
	EXPECT_TRUE(CmdParseFunc("GetShardInfoString", &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr));
	EXPECT_STREQ(output, "none");
	ProdVersion()[0] = 0;
	EXPECT_TRUE(ProdVersionSetDefault());
	EXPECT_TRUE(CmdParseFunc("ProdVersion", &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr));
	EXPECT_STREQ(output, "none");
	strcpy(ProdVersion(), "Veldane 2.1");
	EXPECT_FALSE(ProdVersionSetDefault()); // a set text stays
	EXPECT_TRUE(CmdParseFunc("ProdVersion", &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr));
	EXPECT_STREQ(output, "Veldane 2.1");
	ProdVersion()[0] = 0;

	// The module's settings through the same path.
	EXPECT_TRUE(CmdParseFunc("LongFrameThresholdMs 250", &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr));
	EXPECT_EQ(giLongFrameThresholdMs, 250);
	EXPECT_FALSE(CmdParseFunc("LongFrameThresholdMs", &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr));
	EXPECT_STREQ(output, "LongFrameThresholdMs  250");
	giLongFrameThresholdMs = 1000;

	int revision = gBuildRevision;
	gBuildRevision = 4242;
	EXPECT_TRUE(CmdParseFunc("SVNVersion", &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr));
	EXPECT_EQ(std::string(output), std::string("SVN Rev: 4242 (") + GetSVNBranchString() + ")");
	gBuildRevision = revision;
	estrDestroy(&output);
}

TEST(HearthkitCommands, SvnVersionTextIsCutAt127Characters)
{
	if (!GetSVNBranchString()[0]) // a fresh process: a branch of 127 characters
		RegisterSVNBranch(("svn://" + std::string(200, 'b')).c_str());
	int revision = gBuildRevision;
	gBuildRevision = 2147483647;
	std::string full = "SVN Rev: 2147483647 (" + std::string(GetSVNBranchString()) + ")";
	EXPECT_EQ(std::string(SVNVersion()), full.substr(0, 127));
	gBuildRevision = revision;
}

TEST(HearthkitMachineIndex, AbsentOptionGivesZeroAndIsKept)
{
	EXPECT_EQ(GetSharedMachineIndex(), 0);
	EXPECT_EQ(GetSharedMachineIndex(), 0);
}

TEST(HearthkitShard, ValueFromShardInfoString)
{
	// clang-format off
	struct { const char *text, *key, *expect; } cases[] = {
		{"x (a (b) c) y", "x", "a (b) c"},
		{"name (Alpha) category (Live)", "category", "Live"},
		{"name (Alpha)", "missing", nullptr},
		{"x (a (b c", "x", nullptr},            // unbalanced: no matching ")"
		{"x (a) (", "x", "a"},
		{"x ()", "x", ""},
	};
	// clang-format on
	for (auto &c : cases) {
		const char *got = GetValueFromShardInfoString(c.text, c.key);
		if (!c.expect)
			EXPECT_EQ(got, nullptr) << c.text;
		else
			EXPECT_STREQ(got, c.expect) << c.text;
	}
	std::string longValue = "k (" + std::string(100, 'v') + ")";
	EXPECT_EQ(strlen(GetValueFromShardInfoString(longValue.c_str(), "k")), 63u);
}

TEST(HearthkitShard, InfoStringNameCategoryAndShardWord)
{
	registerLibraryCommandsOnce(); // the overridable defaults
	SetShardInfoString(NULL);
	EXPECT_FALSE(ShardInfoStringIsSet());
	EXPECT_STREQ(GetShardInfoString(), "none");
	EXPECT_STRNE(GetShardNameFromShardInfoString(), ""); // the computer name

	SetShardInfoString("name (Beacon) category (Live) controllertracker (127.0.0.1)");
	EXPECT_TRUE(ShardInfoStringIsSet());
	EXPECT_STREQ(GetShardNameFromShardInfoString(), "Beacon");
	EXPECT_STREQ(GetShardCategoryFromShardInfoString(), "Live");
	EXPECT_STREQ(GetControllerTrackerFromShardInfoString(), "127.0.0.1");
	SetShardInfoString("category (Other)");
	EXPECT_STREQ(GetShardCategoryFromShardInfoString(), "Live"); // computed once
	SetShardCategoryManually("Manual");
	EXPECT_STREQ(GetShardCategoryFromShardInfoString(), "Manual");
	SetShardInfoString("name (Unclosed");
	EXPECT_STRNE(GetShardNameFromShardInfoString(), "Unclosed"); // falls back to the computer name
	SetShardInfoString("");
	EXPECT_STREQ(GetShardInfoString(), "none");

	EXPECT_STREQ(GetNameBeforeShardWord("Beacon shard 2"), "Beacon");
	EXPECT_EQ(GetNameBeforeShardWord("Beacon"), nullptr);
	EXPECT_STREQ(GetNameBeforeShardWord(" shard"), "");

	SetTalbrix("supervisor");
	EXPECT_STREQ(GetTalbrix(), "supervisor");
	SetTalbrix("");
	EXPECT_EQ(GetTalbrix(), nullptr);
}

namespace {
int g_talbrixNotices;
void countTalbrix(void) { g_talbrixNotices++; }
const char *programShardName(void) { return "ProgramShard"; }
} // namespace

TEST(HearthkitShard, DefaultsOfTheLibraryOnlyOverridablesReport)
{
	registerLibraryCommandsOnce();
	HkAssertRecorder rec;
	char *text = nullptr;
	XMLRPC_WriteSimpleStructResponse(&text, nullptr, nullptr);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Someone calling WriteSimpleStructResponse without httplib, that won't work");
	EXPECT_EQ(text, nullptr);
	rec.clear();
	PCLStatusMonitoringUpdate **statuses = nullptr;
	PCLStatusMonitoring_GetAllStatuses(&statuses);
	PCLStatusMonitoring_GetAllStatuses(&statuses);
	ASSERT_EQ(rec.count(), 1) << "reported on the first call only";
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().msg, "PCLStatusMonitoring_GetAllStatuses called in a program without the patch client library");
	EXPECT_EQ(statuses, nullptr);
}

TEST(HearthkitShard, ProgramsReplaceTheOverridables)
{
	registerLibraryCommandsOnce();
	const LateLinkInfo *talbrix = lateLinkFind("TalbrixWasJustSet");
	const LateLinkInfo *name = lateLinkFind("GetShardNameFromShardInfoString");
	ASSERT_NE(talbrix, nullptr);
	ASSERT_NE(name, nullptr);
	EXPECT_NE(lateLinkFind("ShardCommon_GetClusterName"), nullptr);
	void *oldTalbrix = *talbrix->impl, *oldName = *name->impl;
	*talbrix->impl = (void *)countTalbrix;
	*name->impl = (void *)programShardName;
	SetTalbrix("host");
	SetTalbrix("");
	EXPECT_EQ(g_talbrixNotices, 2); // after every change, a clear included
	SetShardInfoString("name (Beacon)");
	EXPECT_STREQ(GetShardNameFromShardInfoString(), "ProgramShard");
	*talbrix->impl = oldTalbrix;
	*name->impl = oldName;
	EXPECT_STREQ(GetShardNameFromShardInfoString(), "Beacon");
	SetShardInfoString(NULL);
}

// ---- Watching another process (two Wine processes) --------------------------------

namespace {
std::string envText(const char *name)
{
	char buf[512];
	DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
	return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

// Starts this test program again on one test, in a child mode, without waiting.
PROCESS_INFORMATION startChild(const char *testName, const char *mode)
{
	wchar_t exe[MAX_PATH];
	GetModuleFileNameW(nullptr, exe, MAX_PATH);
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=";
	for (const char *p = testName; *p; p++)
		cmd += (wchar_t)(unsigned char)*p;
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	SetEnvironmentVariableA("HK_TEST_CHILD", "1");
	SetEnvironmentVariableA("HK_KILLME_MODE", mode);
	BOOL ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
	SetEnvironmentVariableA("HK_TEST_CHILD", nullptr);
	SetEnvironmentVariableA("HK_KILLME_MODE", nullptr);
	EXPECT_TRUE(ok);
	return pi;
}

struct FindExe {
	DWORD pid;
	std::string name;
};
int findExeCb(ForEachProcessInfo *info)
{
	FindExe *f = (FindExe *)info->userData;
	if (info->pid != f->pid)
		return 1;
	f->name = info->exeName ? info->exeName : "";
	return 0;
}

void endChild(PROCESS_INFORMATION &pi)
{
	if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
		TerminateProcess(pi.hProcess, 99);
	WaitForSingleObject(pi.hProcess, INFINITE);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
}
} // namespace

TEST(HearthkitKillMe, ExitsWithZeroOnceTheWatchedProcessIsGone)
{
	if (hkInChild()) {
		std::string mode = envText("HK_KILLME_MODE");
		if (mode == "sleep") {
			Sleep(60000);
			ExitProcess(4);
		}
		hearthkitDoAutoRuns();
		KillMeWhenAnotherProcessDies(envText("HK_KILLME_EXE").c_str(), atoi(envText("HK_KILLME_PID").c_str()));
		Sleep(30000);
		ExitProcess(3); // not ended by the watcher
	}
	PROCESS_INFORMATION sleeper = startChild("HearthkitKillMe.ExitsWithZeroOnceTheWatchedProcessIsGone", "sleep");
	FindExe f = {sleeper.dwProcessId, ""};
	forEachProcess(findExeCb, &f);
	ASSERT_FALSE(f.name.empty());
	EXPECT_TRUE(isProcessNamed(f.name.c_str(), sleeper.dwProcessId));
	EXPECT_FALSE(isProcessNamed("notTheSleeper.exe", sleeper.dwProcessId));

	SetEnvironmentVariableA("HK_KILLME_EXE", f.name.c_str());
	SetEnvironmentVariableA("HK_KILLME_PID", std::to_string(sleeper.dwProcessId).c_str());
	PROCESS_INFORMATION watcher = startChild("HearthkitKillMe.ExitsWithZeroOnceTheWatchedProcessIsGone", "watch");
	// The same pid under another name counts as gone.
	SetEnvironmentVariableA("HK_KILLME_EXE", "notTheSleeper.exe");
	PROCESS_INFORMATION wrongName = startChild("HearthkitKillMe.ExitsWithZeroOnceTheWatchedProcessIsGone", "watch");
	SetEnvironmentVariableA("HK_KILLME_EXE", nullptr);
	SetEnvironmentVariableA("HK_KILLME_PID", nullptr);

	DWORD code = 1;
	EXPECT_EQ(WaitForSingleObject(wrongName.hProcess, 20000), WAIT_OBJECT_0);
	GetExitCodeProcess(wrongName.hProcess, &code);
	EXPECT_EQ(code, 0u);
	// While the sleeper lives the watcher stays.
	EXPECT_EQ(WaitForSingleObject(watcher.hProcess, 2500), (DWORD)WAIT_TIMEOUT);
	TerminateProcess(sleeper.hProcess, 5);
	WaitForSingleObject(sleeper.hProcess, INFINITE);
	EXPECT_EQ(WaitForSingleObject(watcher.hProcess, 20000), WAIT_OBJECT_0);
	GetExitCodeProcess(watcher.hProcess, &code);
	EXPECT_EQ(code, 0u);
	endChild(wrongName);
	endChild(watcher);
	endChild(sleeper);
}

namespace {
std::string g_shellLog;
HINSTANCE recordingOverride(HWND, const char *verb, const char *file, const char *, const char *, INT)
{
	g_shellLog += std::string("override ") + verb + " " + file + ";";
	return (HINSTANCE)42;
}
HINSTANCE recordingCallbackOverride(HWND, const char *verb, const char *file, const char *, const char *, INT,
	ShellExecuteCompletionFn)
{
	g_shellLog += std::string("callbackOverride ") + verb + " " + file + ";";
	return (HINSTANCE)43;
}
} // namespace

TEST(HearthkitShell, OverridesTakeTheCalls)
{
	SetShellExecuteOverrides(recordingOverride, recordingCallbackOverride);
	EXPECT_EQ(ShellExecuteWithOverride(NULL, "open", "a.txt", NULL, NULL, SW_SHOW), (HINSTANCE)42);
	EXPECT_EQ(ShellExecuteWithCallback(NULL, "edit", "b.txt", NULL, NULL, SW_SHOW, NULL), (HINSTANCE)43);
	EXPECT_EQ(g_shellLog, "override open a.txt;callbackOverride edit b.txt;");
	SetShellExecuteOverrides(NULL, NULL);
}

TEST(HearthkitFacts, ServerConfigDirAndSmallServices)
{
	// Development mode without a data folder here: "server", computed once.
	EXPECT_STREQ(GetServerConfigDir(), isProductionMode() ? "server/config" : "server");
	EXPECT_EQ(GetServerConfigDir(), GetServerConfigDir());
	for (int i = 0; i < 200; i++) {
		int v = randomIntBetween(-3, 3);
		EXPECT_GE(v, -3);
		EXPECT_LE(v, 3);
	}
	(void)randomIntBetween(INT32_MIN, INT32_MAX); // the full span
	registerLibraryCommandsOnce();
	EXPECT_EQ(ShardCommon_GetClusterName(), nullptr);
}
