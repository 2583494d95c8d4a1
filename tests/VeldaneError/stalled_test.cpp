// Stalled process and manual dump mode against the held fake failing
// program: the manual-dump record, both dumps kept in production-server
// mode, the freeze only between the answer and the end of the dump writes,
// the chooser road, and the failures that end the run.
#include "hk_test.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "VeldaneError.h"
#include "dumps.h"
#include "estring.h"
#include "harvest.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "stalled.h"
#include "progresswindow.h"
#include "ui.h"
#include "utf8wrappers.h"
#include "ve_faketracker.h"
#include "ve_heldfailer.h"
#include "ve_uirun.h"
#include "winesupport.h"

namespace {

// Whether every thread of the process is suspended (true), none (false);
// the answer comes from suspending each once more and reading the count.
int suspendedThreads(DWORD pid, int *threads)
{
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	int suspended = 0;
	*threads = 0;
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
		if (entry.th32OwnerProcessID != pid)
			continue;
		HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
		if (!t)
			continue;
		(*threads)++;
		DWORD before = SuspendThread(t);
		if (before != (DWORD)-1) {
			if (before > 0)
				suspended++;
			ResumeThread(t);
		}
		CloseHandle(t);
	}
	CloseHandle(snapshot);
	return suspended;
}

DWORD gWatchedPid;
struct FrozenAt {
	std::string line;
	int suspended, threads;
};
std::vector<FrozenAt> gFrozenAt;

void watchLine(int style, const char *text)
{
	recordLine(style, text);
	FrozenAt f{text, 0, 0};
	f.suspended = suspendedThreads(gWatchedPid, &f.threads);
	gFrozenAt.push_back(f);
}

int gUploadSuspended = -1;
int watchedSendDump(const char *, const char *, int which)
{
	int threads;
	gUploadSuspended = suspendedThreads(gWatchedPid, &threads);
	gFake.calls.push_back("dump " + std::to_string(which));
	return 0;
}

int gReportSuspended = -1;
int watchedSendError(ErrorData *e)
{
	int threads;
	gReportSuspended = suspendedThreads(gWatchedPid, &threads);
	return fakeSendError(e);
}

std::string tempDir(const char *name)
{
	char *temp = nullptr;
	GetTempPath_UTF8(&temp);
	std::string dir = std::string(temp) + name + std::to_string(GetCurrentProcessId());
	estrDestroy(&temp);
	CreateDirectoryA(dir.c_str(), nullptr);
	return dir;
}

bool fileExists(const std::string &path) { return GetFileAttributes_UTF8(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A stalled-mode run without windows.
struct StalledRun {
	FakeTracker tracker;
	std::string dumpDir;
	char savedDumpDir[261];
	StalledRun()
	{
		uiStopForTest();
		harvestRunResetForTest();
		harvestResetForTest();
		dumpsResetForTest();
		gSkipUserInput = 1;
		gForceAutoClose = 1;
		gWqArgs[0] = 0;
		gStalledErrorWaitMs = 0;
		strcpy(savedDumpDir, gDumpDir);
		dumpDir = tempDir("ve_stalled_");
		strcpy(gDumpDir, dumpDir.c_str());
		gFrozenAt.clear();
		gUploadSuspended = gReportSuspended = -1;
		reporterSetLogHook(watchLine);
		gReporterTracker.sendDump = watchedSendDump;
		gReporterTracker.sendError = watchedSendError;
	}
	~StalledRun()
	{
		gSkipUserInput = 0;
		gForceAutoClose = 0;
		gManualDump[0] = 0;
		gWqProcessId = 0;
		strcpy(gDumpDir, savedDumpDir);
		gStalledErrorWaitMs = 5000;
		if (gFailingProcess)
			CloseHandle(gFailingProcess);
		gFailingProcess = nullptr;
		dumpsResetForTest();
		gReportMode = REPORT_MODE_CUSTOMER;
	}
};

} // namespace

TEST(StalledProcess, ManualDumpOfAGivenProcess)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer failer("-threads 2");
	ASSERT_TRUE(failer.ready);
	StalledRun run;
	gWatchedPid = failer.pi.dwProcessId;
	strcpy(gManualDump, "x");
	gWqProcessId = (int)failer.pi.dwProcessId;
	gFake.uniqueId = 31337;
	gFake.dumpFlags = DUMP_MINI | DUMP_FULL;
	EXPECT_TRUE(stalledProcessReport());
	// The record.
	EXPECT_EQ(gFake.lastType, 5);
	EXPECT_EQ(gFake.lastExpression, "Manual UserDumps");
	EXPECT_EQ(gFake.lastErrorString, "x");
	EXPECT_EQ(gFake.lastPlatform, "PC");
	EXPECT_EQ(gFake.lastExecutable, "failer.exe");
	EXPECT_EQ(gReportMode, REPORT_MODE_PRODUCTION_SERVER);
	EXPECT_TRUE(hasLine("Stalled Process mode."));
	EXPECT_TRUE(hasLine("Communicating with Veldane Razir Oderure..."));
	EXPECT_TRUE(hasLine("Complete!"));
	// Both dumps written into the dump directory, uploaded and kept.
	EXPECT_EQ(gDumpsWrittenBits, DUMP_MINI | DUMP_FULL);
	EXPECT_TRUE(fileExists(gMiniDumpName)) << gMiniDumpName;
	EXPECT_TRUE(fileExists(gFullDumpName)) << gFullDumpName;
	EXPECT_EQ(std::string(gFullDumpName).rfind(run.dumpDir, 0), 0u);
	int dumpCalls = 0;
	for (auto &c : gFake.calls)
		dumpCalls += c == "dump 1" || c == "dump 2";
	EXPECT_EQ(dumpCalls, 2);
	// Frozen only between the answer and the end of the dump writes.
	EXPECT_EQ(gReportSuspended, 0);
	EXPECT_EQ(gUploadSuspended, 0);
	bool sawFreeze = false, sawThaw = false, sawWrite = false;
	for (auto &f : gFrozenAt) {
		SCOPED_TRACE(f.line);
		// Each line is shown before its step runs: frozen from the line after
		// "Freezing Process ..." up to "Thawing Process ..." itself.
		bool frozen = sawFreeze && !sawThaw;
		if (f.line == "Writing Full Dump..." || f.line == "Writing Mini Dump...") {
			sawWrite = true;
			EXPECT_TRUE(frozen);
		}
		if (frozen) {
			EXPECT_GT(f.threads, 1);
			EXPECT_EQ(f.suspended, f.threads);
		} else {
			EXPECT_EQ(f.suspended, 0);
		}
		if (f.line == "Freezing Process ...")
			sawFreeze = true;
		else if (f.line == "Thawing Process ...")
			sawThaw = true;
	}
	EXPECT_TRUE(sawFreeze && sawThaw && sawWrite);
	int threads;
	EXPECT_EQ(suspendedThreads(gWatchedPid, &threads), 0);
	// The process lives on.
	EXPECT_EQ(WaitForSingleObject(failer.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
	DeleteFileA(gMiniDumpName);
	DeleteFileA(gFullDumpName);
}

TEST(StalledProcess, FailuresEndTheRun)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer failer("");
	ASSERT_TRUE(failer.ready);
	struct Case {
		const char *name;
		bool gonePid;
		bool sendOk;
		int uniqueId;
		const char *line;
	};
	const Case cases[] = {
		{"no such process", true, true, 5, "Couldn't attach to selected process!"},
		{"no answer", false, false, 5, "Failed to talk to ErrorTracker."},
		{"answer without a unique id", false, true, 0, "Failed to talk to ErrorTracker."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		StalledRun run;
		gWatchedPid = failer.pi.dwProcessId;
		strcpy(gManualDump, "hang");
		gWqProcessId = c.gonePid ? 0x7FFFFFF0 : (int)failer.pi.dwProcessId;
		gFake.sendOk = c.sendOk;
		gFake.uniqueId = c.uniqueId;
		gFake.dumpFlags = DUMP_FULL;
		EXPECT_FALSE(stalledProcessReport());
		EXPECT_TRUE(hasLine(c.line));
		EXPECT_EQ(gDumpsWrittenBits, 0);
		EXPECT_FALSE(hasLine("Freezing Process ..."));
		EXPECT_EQ(gFake.calls.size(), c.gonePid ? 0u : 1u);
		int threads;
		EXPECT_EQ(suspendedThreads(failer.pi.dwProcessId, &threads), 0);
	}
}

TEST(StalledProcess, NothingUnderThePortingLayer)
{
	StalledRun run;
	fakeTransgaming = 1;
	strcpy(gManualDump, "x");
	gWqProcessId = (int)GetCurrentProcessId();
	EXPECT_FALSE(stalledProcessReport());
	fakeTransgaming = 0;
	EXPECT_TRUE(gFake.calls.empty());
	EXPECT_TRUE(gLines.empty());
}

TEST(StalledProcess, FreezeAndThaw)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer failer("-threads 3");
	ASSERT_TRUE(failer.ready);
	int threads = 0;
	EXPECT_TRUE(freezeProcess((int)failer.pi.dwProcessId, true));
	EXPECT_EQ(suspendedThreads(failer.pi.dwProcessId, &threads), threads);
	EXPECT_GE(threads, 4);
	EXPECT_TRUE(freezeProcess((int)failer.pi.dwProcessId, false));
	EXPECT_EQ(suspendedThreads(failer.pi.dwProcessId, &threads), 0);
	// The calling thread is never suspended, even in its own process.
	EXPECT_TRUE(freezeProcess((int)GetCurrentProcessId(), true));
	EXPECT_TRUE(freezeProcess((int)GetCurrentProcessId(), false));
}

TEST(StalledProcess, ProcessName)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer failer("");
	ASSERT_TRUE(failer.ready);
	FakeTracker tracker;
	gHarvestProcessName[0] = 0;
	HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, failer.pi.dwProcessId);
	readProcessName(h);
	CloseHandle(h);
	EXPECT_STREQ(gHarvestProcessName, "failer.exe");
	// A handle without the rights: the error line with the code.
	h = OpenProcess(SYNCHRONIZE, FALSE, failer.pi.dwProcessId);
	readProcessName(h);
	CloseHandle(h);
	ASSERT_FALSE(gLines.empty());
	EXPECT_EQ(gLines.back().first, LOG_ERROR);
	EXPECT_EQ(gLines.back().second.rfind("EnumProcessModules failed: ", 0), 0u) << gLines.back().second;
	gHarvestProcessName[0] = 0;
}

// Without options: the chooser, then the report as the customer; Quit or a
// Send without a selection ends the run without any report.
TEST(StalledProcess, ChooserRoad)
{
	SKIP_WITHOUT_FAILER();
	if (!haveDisplay())
		GTEST_SKIP() << "no display";
	HeldFailer failer("");
	ASSERT_TRUE(failer.ready);
	char savedTools[260];
	strcpy(savedTools, gReporterToolsDir);
	char temp[MAX_PATH];
	GetTempPathA(MAX_PATH, temp);
	strcpy(gReporterToolsDir, temp);
	isGameProcessResetForTest();
	std::string item = std::to_string(failer.pi.dwProcessId) + " - failer.exe";
	struct Case {
		const char *name;
		bool select;
		int button;
		bool reported;
	};
	const Case cases[] = {
		{"Send", true, IDOK, true},
		{"Send without a selection", false, IDOK, false},
		{"Quit", true, IDCANCEL, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		StalledRun run;
		gSkipUserInput = 0; // the chooser is a window
		reporterDialogsResetForTest();
		gWatchedPid = failer.pi.dwProcessId;
		gFake.uniqueId = 808;
		gFake.dumpFlags = DUMP_FULL;
		DialogDriver driver(L"Veldane Error: Choose Process", [&](HWND d) {
			HWND list = GetDlgItem(d, 1010);
			wchar_t *wide = UTF8ToWideStrDup(item.c_str());
			LRESULT at = SendMessageW(list, LB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)wide);
			hkFree(wide);
			if (c.select)
				SendMessageW(list, LB_SETCURSEL, at, 0);
			setItem(d, 1007, "Stuck on the loading screen");
			PostMessageW(d, WM_COMMAND, c.button, 0);
		});
		bool result = stalledProcessReport();
		driver.join();
		EXPECT_TRUE(driver.found);
		EXPECT_EQ(result, c.reported);
		if (c.reported) {
			EXPECT_EQ(gReportMode, REPORT_MODE_CUSTOMER);
			EXPECT_EQ(gWqProcessId, (int)failer.pi.dwProcessId);
			EXPECT_EQ(gFake.lastType, 5);
			EXPECT_EQ(gFake.lastExecutable, "failer.exe");
			EXPECT_EQ(gFake.lastErrorString, "Stuck on the loading screen");
			EXPECT_FALSE(hasLine("Stalled Process mode."));
			// Customer mode: the full dump only, deleted after its upload.
			EXPECT_EQ(gDumpsWrittenBits, DUMP_FULL);
			EXPECT_FALSE(fileExists(gFullDumpName));
		} else {
			EXPECT_TRUE(gFake.calls.empty());
			EXPECT_TRUE(gLines.empty());
		}
	}
	// With SkipUserInput nobody can choose: no chooser, no report.
	{
		StalledRun run;
		DialogDriver driver(
			L"Veldane Error: Choose Process", [](HWND d) { PostMessageW(d, WM_COMMAND, IDCANCEL, 0); }, 1000);
		EXPECT_FALSE(stalledProcessReport());
		driver.join();
		EXPECT_FALSE(driver.found);
		EXPECT_TRUE(gFake.calls.empty());
	}
	strcpy(gReporterToolsDir, savedTools);
	isGameProcessResetForTest();
}
