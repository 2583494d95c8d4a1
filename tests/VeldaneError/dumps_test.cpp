// Dumps of the fake failing program (a real PE), their names, uploads and
// cleanup, against a Razir Oderure of the test's choosing.
#include <windows.h>

#include "hk_test.h"

#include "MachineMonitorSupport.h"
#include "VeldaneError.h"
#include "autorun.h"
#include "dumps.h"
#include "estring.h"
#include "harvest.h"
#include "notify.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "ve_faketracker.h"
#include "ve_heldfailer.h"
#include "winesupport.h"

#include <string.h>

#include <string>

namespace {

struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

std::string tempDir()
{
	char *temp = nullptr;
	GetTempPath_UTF8(&temp);
	std::string dir = std::string(temp) + "ve_dumps_" + std::to_string(GetCurrentProcessId());
	estrDestroy(&temp);
	return dir;
}

bool fileExists(const std::string &path) { return GetFileAttributes_UTF8(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The first four bytes of a dump file: "MDMP".
std::string fileHead(const std::string &path)
{
	HANDLE f = CreateFile_UTF8(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (f == INVALID_HANDLE_VALUE)
		return "";
	char buf[4] = {};
	DWORD got = 0;
	ReadFile(f, buf, 4, &got, nullptr);
	CloseHandle(f);
	return std::string(buf, got);
}

// A run attached to a held failing program, in the given report mode.
struct DumpRun {
	HeldFailer failer;
	FakeTracker tracker;
	explicit DumpRun(int mode, const std::string &args = "-i k 1") : failer(args)
	{
		harvestRunResetForTest();
		dumpsResetForTest();
		gReportMode = mode;
		gWqProcessId = (int)failer.pi.dwProcessId;
		gWqThreadId = 0;
		gDontSendDumps = 0;
		gFailingProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, failer.pi.dwProcessId);
		failer.read(); // the facts and the process name
	}
	~DumpRun()
	{
		if (gMiniDumpName[0])
			DeleteFile_UTF8(gMiniDumpName);
		if (gFullDumpName[0])
			DeleteFile_UTF8(gFullDumpName);
		harvestRunResetForTest();
		dumpsResetForTest();
		strcpy(gDumpDir, "c:\\dumps");
	}
};

} // namespace

#define SKIP_WITHOUT_FAILER_HERE()                                               \
	do {                                                                         \
		if (!veHaveFailer())                                                     \
			GTEST_SKIP() << "no mingw-w64 compiler: the failing program is missing"; \
	} while (0)

// What is requested and written: the answer's dump flags ORed with the
// caller's extra; production-server mode always both.
TEST(Dumps, RequestedAndWritten)
{
	SKIP_WITHOUT_FAILER_HERE();
	struct Case {
		int mode, flags, extra;
		int written; // DUMP_ bits
		const char *heading;
	} cases[] = {
		{REPORT_MODE_DEVELOPER_SERVER, 0, 0, 0, nullptr},
		{REPORT_MODE_DEVELOPER_SERVER, 0x1 | 0x4, 0, DUMP_MINI, "Preparing Diagnostic Information..."},
		{REPORT_MODE_DEVELOPER_SERVER, 0x2, 0, DUMP_FULL, "Preparing Diagnostic Information..."},
		{REPORT_MODE_DEVELOPER_SERVER, 0x2, DUMP_MINI, DUMP_MINI | DUMP_FULL, "Preparing Diagnostic Information..."},
		{REPORT_MODE_CUSTOMER, 0, DUMP_MINI, DUMP_MINI, "Preparing Diagnostic Information..."},
		{REPORT_MODE_PRODUCTION_SERVER, 0, 0, DUMP_MINI | DUMP_FULL, "Preparing Diagnostic Information..."},
	};
	std::string dir = tempDir() + "_req";
	for (const Case &c : cases) {
		DumpRun run(c.mode);
		ASSERT_TRUE(run.failer.ready);
		strcpy(gDumpDir, dir.c_str());
		gFake.dumpFlags = c.flags;
		gFake.uniqueId = 77;
		EXPECT_TRUE(writeDumps(gFailingProcess, c.extra)) << c.mode << " " << c.flags;
		EXPECT_EQ(gDumpsWrittenBits, c.written);
		EXPECT_TRUE(gDumpsWritten);
		EXPECT_FALSE(gDumpsBeingWritten);
		EXPECT_EQ(hasLine("Preparing Diagnostic Information..."), c.heading != nullptr);
		EXPECT_EQ(hasLine("Writing Mini Dump..."), (c.written & DUMP_MINI) != 0);
		EXPECT_EQ(hasLine("Writing Full Dump..."), (c.written & DUMP_FULL) != 0);
		if (c.written & DUMP_MINI) {
			EXPECT_EQ(fileHead(gMiniDumpName), "MDMP") << gMiniDumpName;
			EXPECT_EQ(gFake.miniName, gMiniDumpName); // registered for the upload
		}
		if (c.written & DUMP_FULL) {
			EXPECT_EQ(fileHead(gFullDumpName), "MDMP") << gFullDumpName;
		}
		if (c.mode == REPORT_MODE_PRODUCTION_SERVER) {
			// "%s\%s.T%d.ET%d.mdmp" in the dump directory, with the unique id.
			std::string mini = gMiniDumpName, full = gFullDumpName;
			EXPECT_EQ(mini.rfind(dir + "\\failer.exe.T", 0), 0u) << mini;
			EXPECT_NE(mini.find(".ET77.mdmp"), std::string::npos) << mini;
			EXPECT_NE(full.find(".ET77.dmp"), std::string::npos) << full;
			EXPECT_TRUE(hasLine(std::string("Wrote: ") + mini));
		} else if (c.written) {
			EXPECT_FALSE(hasLine(std::string("Wrote: ") + gMiniDumpName));
		}
	}
	RemoveDirectory_UTF8(dir.c_str());
}

// A full dump holds the process's memory: it is much larger than the mini
// dump of the same process.
TEST(Dumps, FullDumpHoldsTheMemory)
{
	SKIP_WITHOUT_FAILER_HERE();
	DumpRun run(REPORT_MODE_DEVELOPER_SERVER);
	ASSERT_TRUE(run.failer.ready);
	gFake.dumpFlags = 3;
	ASSERT_TRUE(writeDumps(gFailingProcess, 0));
	WIN32_FILE_ATTRIBUTE_DATA mini, full;
	ASSERT_TRUE(GetFileAttributesExA(gMiniDumpName, GetFileExInfoStandard, &mini));
	ASSERT_TRUE(GetFileAttributesExA(gFullDumpName, GetFileExInfoStandard, &full));
	EXPECT_GT(full.nFileSizeLow, mini.nFileSizeLow + (1u << 20)); // the failer's 1 MB arena at least
}

// Mended: a dump whose file could not be created is not written, and the
// run is told so (the requested-versus-written check fails).
TEST(Dumps, UncreatableFileIsNotWritten)
{
	SKIP_WITHOUT_FAILER_HERE();
	DumpRun run(REPORT_MODE_PRODUCTION_SERVER);
	ASSERT_TRUE(run.failer.ready);
	// A dump directory below a plain file cannot be made.
	std::string blocker = tempDir() + "_blocker";
	HANDLE f = CreateFile_UTF8(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	CloseHandle(f);
	strcpy(gDumpDir, (blocker + "\\sub").c_str());
	EXPECT_FALSE(writeDumps(gFailingProcess, 0));
	EXPECT_EQ(gDumpsWrittenBits, 0);
	bool errorLine = false;
	for (auto &l : gLines)
		if (l.first == LOG_ERROR && l.second.rfind("Error Writing Dump: 0x", 0) == 0)
			errorLine = true;
	EXPECT_TRUE(errorLine);
	// Nothing to upload: no dump counts as written.
	EXPECT_TRUE(sendDiagnostics());
	for (auto &c : gFake.calls)
		EXPECT_EQ(c.rfind("dump", 0), std::string::npos) << c;
	DeleteFile_UTF8(blocker.c_str());
	gMiniDumpName[0] = gFullDumpName[0] = 0;
}

TEST(Dumps, ProcessAlreadyDone)
{
	SKIP_WITHOUT_FAILER_HERE();
	DumpRun run(REPORT_MODE_DEVELOPER_SERVER);
	gProcessDone = true;
	gFake.dumpFlags = 3;
	EXPECT_FALSE(writeDumps(gFailingProcess, 0));
	EXPECT_TRUE(hasLine("Skipping dump writes, process is gone..."));
	EXPECT_FALSE(gMiniDumpName[0]);
}

// Uploads: what is sent for which answer, DontSendDumps, failures.
TEST(Dumps, SendDiagnostics)
{
	SKIP_WITHOUT_FAILER_HERE();
	struct Case {
		int flags;
		int dumpResult;
		uint8_t dontSend;
		bool result;
		const char *calls; // in order, joined by ";"
	} cases[] = {
		{0x3, 0, 0, true, "memory 5 6;dump 1;dump 2"},
		{0x1, 0, 0, true, "memory 5 6;dump 1"},
		// Written (extra) but not asked for: no upload, success.
		{0x0, 0, 0, true, "memory 5 6"},
		{0x3, 10, 0, false, "memory 5 6;dump 1;dump 2"},
		{0x3, 0, 1, true, ""},
	};
	for (const Case &c : cases) {
		DumpRun run(REPORT_MODE_DEVELOPER_SERVER, "-s memorydump hello");
		ASSERT_TRUE(run.failer.ready);
		gFake.dumpFlags = c.flags;
		gFake.uniqueId = 5;
		gFake.dumpResult = c.dumpResult;
		gDontSendDumps = c.dontSend;
		ASSERT_TRUE(writeDumps(gFailingProcess, DUMP_MINI | DUMP_FULL));
		EXPECT_EQ(sendDiagnostics(), c.result);
		std::string calls;
		for (auto &s : gFake.calls)
			if (s != "error")
				calls += (calls.empty() ? "" : ";") + s;
		EXPECT_EQ(calls, c.calls) << c.flags;
		EXPECT_FALSE(gUploading);
		if (c.dumpResult) {
			EXPECT_TRUE(hasLine("Dump send FAILED: No receipt"));
		} else if (!c.dontSend && c.flags) {
			EXPECT_TRUE(hasLine("Dump send succeeded."));
		}
		if (!c.dontSend) {
			EXPECT_EQ(gFake.miniName, ""); // registrations cleared after the uploads
		}
		gDontSendDumps = 0;
	}
}

// Cleanup deletes the files outside production-server mode; after a report
// that never reached the Razir Oderure they are kept and named.
TEST(Dumps, CleanUp)
{
	SKIP_WITHOUT_FAILER_HERE();
	struct Case {
		int mode;
		bool keep;
		bool remain;
	} cases[] = {
		{REPORT_MODE_DEVELOPER_SERVER, false, false},
		{REPORT_MODE_DEVELOPER_SERVER, true, true},
		{REPORT_MODE_CUSTOMER, true, true},
		{REPORT_MODE_PRODUCTION_SERVER, false, true},
	};
	std::string dir = tempDir() + "_clean";
	for (const Case &c : cases) {
		DumpRun run(c.mode);
		ASSERT_TRUE(run.failer.ready);
		strcpy(gDumpDir, dir.c_str());
		gFake.dumpFlags = 3;
		ASSERT_TRUE(writeDumps(gFailingProcess, 0));
		std::string mini = gMiniDumpName, full = gFullDumpName;
		cleanUpDumps(c.keep);
		EXPECT_TRUE(hasLine("Cleaning up..."));
		EXPECT_EQ(fileExists(mini), c.remain) << c.mode << c.keep;
		EXPECT_EQ(fileExists(full), c.remain);
		EXPECT_EQ(hasLine("Deleting Mini Dump..."), !c.remain);
		EXPECT_EQ(hasLine("Mini Dump kept: " + mini), c.keep && c.mode != REPORT_MODE_PRODUCTION_SERVER);
	}
	RemoveDirectory_UTF8(dir.c_str());
}

TEST(Dumps, ResultTexts)
{
	const char *expected[] = {"Success", "Recursive failure", "Connect timeout", "Nothing to send", "Deflate init",
		"No dump file on disk", "Cannot open dump file", "Send cancelled", "Link dropped",
		"Deflate error during send", "No receipt", "Unknown failure", "Unknown failure"};
	for (int code = 0; code < 13; code++)
		EXPECT_STREQ(dumpResultText(code == 12 ? -1 : code), expected[code]) << code;
	showUploadProgress(16384, 1000000);
	EXPECT_STREQ(uiStatusText(), "Sending: 16384 / 1000000 bytes");
}

// Mended: the porting layer's crash files a block names are sent and
// deleted only inside the "crash" folder beside the failing executable.
TEST(Dumps, PortingLayerCrashFilesStayInTheCrashFolder)
{
	struct Case {
		const char *exe, *path;
		bool allowed;
	} cases[] = {
		{"C:\\game\\bin\\game.exe", "C:\\game\\bin\\crash\\report.txt", true},
		{"C:\\game\\bin\\game.exe", "c:/GAME/bin/Crash/report.txt", true},
		{"C:\\game\\bin\\game.exe", "C:\\game\\bin\\report.txt", false},
		{"C:\\game\\bin\\game.exe", "C:\\game\\bin\\crash\\..\\game.exe", false},
		{"C:\\game\\bin\\game.exe", "C:\\game\\bin\\crash\\sub\\x.txt", false},
		{"C:\\game\\bin\\game.exe", "C:\\game\\bin\\crash\\", false},
		{"C:\\game\\bin\\game.exe", "C:\\windows\\system32\\config\\sam", false},
		{"C:\\game\\bin\\game.exe", "C:\\game\\bin\\crashes\\x.txt", false},
		{"", "C:\\game\\bin\\crash\\x.txt", false},
		{"game.exe", "crash\\x.txt", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(portingLayerCrashFileAllowed(c.exe, c.path), c.allowed) << c.exe << " " << c.path;
}

// Under the porting layer, with a dump index in the answer, the crash files
// the block names are sent and deleted; one outside the crash folder beside
// the failing executable is refused and left where it is (mended).
TEST(Dumps, PortingLayerCrashFilesSentFromTheCrashFolderOnly)
{
	SKIP_WITHOUT_FAILER_HERE();
	std::string exeDir = veDosPath(VE_FAILER);
	exeDir = exeDir.substr(0, exeDir.rfind('\\'));
	std::string crashDir = exeDir + "\\crash";
	CreateDirectoryA(crashDir.c_str(), nullptr);
	std::string inside = crashDir + "\\report.txt";
	std::string outside = tempDir() + "_outside.txt";
	struct Case {
		int dumpIndex;
		bool sent;
	} cases[] = {{4, true}, {-1, false}};
	for (const Case &c : cases) {
		for (const std::string &p : {inside, outside}) {
			HANDLE f = CreateFile_UTF8(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
			CloseHandle(f);
		}
		DumpRun run(REPORT_MODE_DEVELOPER_SERVER, "-s macreport " + inside + " -s macinfo " + outside);
		ASSERT_TRUE(run.failer.ready);
		int savedFake = fakeTransgaming;
		fakeTransgaming = 1;
		gFake.dumpIndex = c.dumpIndex;
		gFake.uniqueId = 9;
		EXPECT_TRUE(sendDiagnostics());
		fakeTransgaming = savedFake;
		bool sentInside = false, sentOutside = false;
		for (auto &call : gFake.calls) {
			if (call == "file " + inside + " 4 TransgamingReport.txt")
				sentInside = true;
			if (call.find(outside) != std::string::npos)
				sentOutside = true;
		}
		EXPECT_EQ(sentInside, c.sent);
		EXPECT_FALSE(sentOutside);
		EXPECT_EQ(fileExists(inside), !c.sent);
		EXPECT_TRUE(fileExists(outside));
		if (c.sent) {
			EXPECT_TRUE(hasLine("Refused crash file outside the crash folder: " + outside));
		}
	}
	DeleteFile_UTF8(outside.c_str());
	DeleteFile_UTF8(inside.c_str());
	RemoveDirectoryA(crashDir.c_str());
}

// The machine monitor hears the report: the error report (4) before the
// Razir Oderure is asked, the report began with the unique id and whether
// dumps follow (5), a status line per upload step (6) and the end of the
// dumps with its result (7), in that order.
TEST(Dumps, TheMachineMonitorHearsTheReportInOrder)
{
	SKIP_WITHOUT_FAILER_HERE();
	MachineMonitor_SetLinkStarter(nullptr); // the records stay in this process
	MachineMonitor_ForceStart();
	ASSERT_TRUE(MachineMonitor_IsActive());
	struct Case {
		int mode, flags, uid, dumpResult;
		uint8_t dontSend;
		const char *expect; // records joined by ";": "<command> <text>", 7 adds " ok" with SUCCESS
	} cases[] = {
		{REPORT_MODE_PRODUCTION_SERVER, 0x3, 42, 0, 0,
			"4 boom;5 42 1;6 Sending memory dump.;6 Memory dump send complete.;6 Sending mini dump.;"
			"6 Mini dump send complete.;6 Sending full dump.;6 Full dump send complete.;7 All dump sending complete. ok"},
		{REPORT_MODE_PRODUCTION_SERVER, 0x3, 42, 8, 0,
			"4 boom;5 42 1;6 Sending memory dump.;6 Memory dump send complete.;6 Sending mini dump.;"
			"6 Mini dump send failed.;6 Sending full dump.;6 Full dump send failed.;7 All dump sending complete."},
		// No dump asked for: the update says so; the production dumps still go up
		// as far as the answer asked (not at all), and the end is still told.
		{REPORT_MODE_PRODUCTION_SERVER, 0x0, 42, 0, 0,
			"4 boom;5 42 0;6 Sending memory dump.;6 Memory dump send complete.;6 Sending mini dump.;"
			"6 Mini dump send complete.;6 Sending full dump.;6 Full dump send complete.;7 All dump sending complete. ok"},
		// Without a unique id nothing says a dump follows.
		{REPORT_MODE_PRODUCTION_SERVER, 0x3, 0, 0, 1, "4 boom;5 0 0"},
		// Not reporting through the monitor: no summaries, but the monitor
		// still hears the uploads.
		{REPORT_MODE_DEVELOPER_SERVER, 0x1, 42, 0, 0,
			"6 Sending memory dump.;6 Memory dump send complete.;6 Sending mini dump.;"
			"6 Mini dump send complete.;7 All dump sending complete. ok"},
		{REPORT_MODE_PRODUCTION_SERVER, 0x3, 42, 0, 1, "4 boom;5 42 1"},
	};
	std::string dir = tempDir() + "_mm";
	for (const Case &c : cases) {
		DumpRun run(c.mode, "-s memorydump hello -s errortext boom");
		ASSERT_TRUE(run.failer.ready);
		strcpy(gDumpDir, dir.c_str());
		gFake.dumpFlags = c.flags;
		gFake.uniqueId = c.uid;
		gFake.dumpResult = c.dumpResult;
		gDontSendDumps = c.dontSend;
		MachineMonitor_FreeRecords(MachineMonitor_TakeOutgoing());
		sendErrorData();
		notifyReportBegan();
		writeDumps(gFailingProcess, 0);
		sendDiagnostics();
		const std::string pid = "(PID " + std::to_string(gWqProcessId) + ") ";
		std::string got;
		MachineMonitor_ServerToMonitor_CommandStruct *all = MachineMonitor_TakeOutgoing();
		for (auto *r = all; r; r = r->next) {
			std::string one = std::to_string((int)r->Command);
			const VeldaneError_SummaryForMachineMonitor *s = r->VeldaneErrorSummary;
			if (r->Command == MACHINEMONITOR_VELDANEERROR_SUMMARY) {
				ASSERT_TRUE(s && s->Data);
				EXPECT_EQ(s->CrashedPID, gWqProcessId);
				one += std::string(" ") + (s->Data->ErrorString ? s->Data->ErrorString : "");
			} else if (r->Command == MACHINEMONITOR_VELDANEERROR_SUMMARY_UPDATE) {
				ASSERT_TRUE(s);
				EXPECT_EQ(s->CrashedPID, gWqProcessId);
				one += " " + std::to_string(s->uETID) + " " + std::to_string((int)s->GoingToDoADump);
			} else if (r->Command == MACHINEMONITOR_VELDANEERROR_DUMPUPDATE ||
				r->Command == MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE) {
				std::string text = MachineMonitor_RecordText(r);
				EXPECT_EQ(text.rfind(pid, 0), 0u) << text;
				one += " " + text.substr(text.rfind(pid, 0) == 0 ? pid.size() : 0);
				EXPECT_EQ((int)text.size(), r->Size);
				if (r->Flags & MACHINEMONITOR_SUCCESS)
					one += " ok";
			} else {
				continue; // console prints of the run
			}
			got += (got.empty() ? "" : ";") + one;
		}
		MachineMonitor_FreeRecords(all);
		EXPECT_EQ(got, c.expect) << "mode " << c.mode << " flags " << c.flags << " result " << c.dumpResult;
		gDontSendDumps = 0;
	}
	RemoveDirectory_UTF8(dir.c_str());
}
