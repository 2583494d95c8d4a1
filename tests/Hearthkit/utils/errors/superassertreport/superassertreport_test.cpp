#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_scriptpeer.h"
#include "quickprintf.h"
#include "hk_test.h"
#include "hk_startup.h"
#include "superassert.h"
#include "errortracker.h"
#include "superassertdumps.h"
#include "superassertreport.h"
#include "trivia.h"

namespace {

std::string dosPath(const char *unixPath)
{
	std::string s = std::string("Z:") + unixPath;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

bool haveFakeReporter()
{
	return HK_FAKE_REPORTER[0] != 0;
}

std::string tempFile(const char *name)
{
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	return std::string(dir) + name;
}

std::string readFile(const std::string &path)
{
	std::string text;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
		nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return text;
	char buf[4096];
	DWORD got;
	while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got)
		text.append(buf, got);
	CloseHandle(h);
	return text;
}

struct FamilyRun {
	DWORD code = 0xFFFFFFFFu;
	std::string out;      // the family program's standard output and error
	std::string reporter; // what the stand-in reporter logged, one entry per start
	int reporterStarts() const
	{
		int n = 0;
		for (size_t at = reporter.find("CMD:"); at != std::string::npos; at = reporter.find("CMD:", at + 4))
			n++;
		return n;
	}
};

// The local Razir Oderure (the reporter-tracker peer CTest starts around
// this program; absent when the program runs alone).
HkScriptPeer &tracker()
{
	static HkScriptPeer peer("reportertracker.ports");
	return peer;
}

int trackerPort()
{
	static int port = atoi(tracker().ask("PORT").c_str());
	return port;
}

// Runs the family program with args; the stand-in reporter does what
// `reporter` says. The program is ended after timeoutMs (code 0xFFFFFFFE).
// The program and what it starts (the reporter) run in one job: the run is
// over when the last of them has ended, so the reporter's log is whole.
// Its reports go to the local tracker (without one to a closed port), unless
// the arguments name one with the library's option "SetErrorTracker".
FamilyRun runFamily(const std::string &args, const char *reporter, DWORD timeoutMs = 60000)
{
	FamilyRun r;
	std::string outPath = tempFile("hk_family_out.txt");
	std::string logPath = tempFile("hk_family_reporter.txt");
	DeleteFileA(outPath.c_str());
	DeleteFileA(logPath.c_str());
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	HANDLE outFile = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
		CREATE_ALWAYS, 0, nullptr);
	STARTUPINFOA si = {};
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdOutput = outFile;
	si.hStdError = outFile;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	SetEnvironmentVariableA("HK_FAKE_REPORTER", reporter);
	SetEnvironmentVariableA("HK_FAKE_REPORTER_LOG", logPath.c_str());
	std::string cmd = "\"" + dosPath(HK_FAMILY_PROGRAM) + "\" " + args;
	if (args.find("-SetErrorTracker") == std::string::npos)
		cmd += " -tracker 127.0.0.1:" + std::to_string(trackerPort() ? trackerPort() : 9);
	HANDLE job = CreateJobObjectA(nullptr, nullptr);
	HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
	JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {job, port};
	bool jobReady = job && port &&
		SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link, sizeof(link));
	PROCESS_INFORMATION pi = {};
	BOOL started = jobReady &&
		CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
	SetEnvironmentVariableA("HK_FAKE_REPORTER", nullptr);
	SetEnvironmentVariableA("HK_FAKE_REPORTER_LOG", nullptr);
	CloseHandle(outFile);
	if (started && !AssignProcessToJobObject(job, pi.hProcess)) {
		TerminateProcess(pi.hProcess, 0xFFFFFFFFu);
		WaitForSingleObject(pi.hProcess, INFINITE);
		CloseHandle(pi.hProcess);
		CloseHandle(pi.hThread);
		started = FALSE;
	}
	if (!started) {
		if (job)
			CloseHandle(job);
		if (port)
			CloseHandle(port);
		return r;
	}
	ResumeThread(pi.hThread);
	DWORD start = GetTickCount();
	if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
		TerminateJobObject(job, 0xFFFFFFFEu);
		WaitForSingleObject(pi.hProcess, INFINITE);
	}
	GetExitCodeProcess(pi.hProcess, &r.code);
	CloseHandle(pi.hProcess);
	CloseHandle(pi.hThread);
	// The reporter may still be writing its log after the program ended:
	// wait for the job's last process, within what is left of timeoutMs.
	for (;;) {
		DWORD message = 0, elapsed = GetTickCount() - start;
		ULONG_PTR key = 0;
		OVERLAPPED *ov = nullptr;
		if (elapsed >= timeoutMs ||
			!GetQueuedCompletionStatus(port, &message, &key, &ov, timeoutMs - elapsed)) {
			TerminateJobObject(job, 0xFFFFFFFEu);
			break;
		}
		if (key == (ULONG_PTR)job && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
			break;
	}
	CloseHandle(job);
	CloseHandle(port);
	r.out = readFile(outPath);
	r.reporter = readFile(logPath);
	DeleteFileA(outPath.c_str());
	DeleteFileA(logPath.c_str());
	return r;
}

bool has(const std::string &text, const char *part)
{
	return text.find(part) != std::string::npos;
}

} // namespace

// ---- Access-violation trivia -------------------------------------------------------

TEST(SuperassertReport, AccessViolationTrivia)
{
	static const struct {
		uintptr_t kind, address;
		const char *type, *text;
	} cases[] = {
		{ 0, 0x8000, "Read", "Near NULL [0-64k]" },
		{ 1, 0xFFFF, "Write", "Near NULL [0-64k]" },
		{ 8, 0x10000, "DEM", "Non-NULL" },
		{ 0, 0, "Read", "0x0" },
		{ 1, 0xCDCDCDCD, "Write", "0xcdcdcdcd" },
		{ 0, 0xFEFEFEFE, "Read", "0xfefefefe" },
		{ 0, 0xBAADF00D, "Read", "0xbaadf00d" },
		{ 0, 0x4BADBEEF, "Read", "0x4badbeef" },
		{ 0, 0x7FFE0000, "Read", "Non-NULL" },
		{ 3, 0x12345678, nullptr, "Non-NULL" }, // no type for other kinds
	};
	for (const auto &c : cases) {
		triviaRemove("ExceptionAccess:Type");
		triviaRemove("ExceptionAccess:Address");
		superassertRecordAccessTrivia(c.kind, c.address);
		const char *type = triviaGetValue("ExceptionAccess:Type");
		if (c.type)
			EXPECT_STREQ(type, c.type) << c.address;
		else
			EXPECT_EQ(type, nullptr) << c.address;
		EXPECT_STREQ(triviaGetValue("ExceptionAccess:Address"), c.text) << c.address;
	}
	EXPECT_TRUE(superassertIsFillPattern(0xFDFDFDFD));
	EXPECT_TRUE(superassertIsFillPattern(0xDDDDDDDD));
	EXPECT_TRUE(superassertIsFillPattern(0xFEEEFEEE));
	EXPECT_TRUE(superassertIsFillPattern(0xFAFAFAFA));
	EXPECT_TRUE(superassertIsFillPattern(0xFBFBFBFB));
	EXPECT_FALSE(superassertIsFillPattern(0xFEFEFEFF));
	EXPECT_FALSE(superassertIsFillPattern(0xCDCDCDCC));
}

// ---- The whole road, in the family program --------------------------------------------

TEST(SuperassertRoad, AnswerOneDebugsAndPassesTheNextException)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("assert", "1");
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_TRUE(has(r.out, "ANSWER:0\n")) << r.out;
	// The debug break's exception goes to the debugger, unreported.
	EXPECT_TRUE(has(r.out, "NEXT:0\n")) << r.out;
	EXPECT_EQ(r.reporterStarts(), 1) << r.reporter;
	EXPECT_TRUE(has(r.reporter, " -WQCrash 1")) << r.reporter;
	EXPECT_TRUE(has(r.reporter, "-SetSharedMachineIndex ")) << r.reporter;
}

TEST(SuperassertRoad, AnswerTwoIgnoresAndTheNextCrashIsReported)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("assert", "2");
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_TRUE(has(r.out, "ANSWER:-1\n")) << r.out;
	EXPECT_TRUE(has(r.out, "NEXT:-1\n")) << r.out;
	EXPECT_EQ(r.reporterStarts(), 2) << r.reporter;
	EXPECT_TRUE(has(r.reporter, "Exception caught: EXCEPTION_ACCESS_VIOLATION\nProgram: ")) << r.reporter;
}

TEST(SuperassertRoad, ReportTextReachesTheReporter)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("assert", "2");
	size_t at = r.reporter.find("ASSERTBUF-BEGIN\n");
	ASSERT_NE(at, std::string::npos) << r.reporter;
	std::string text = r.reporter.substr(at + 16);
	EXPECT_EQ(text.compare(0, 27, "Assertion failed\n\nProgram: "), 0) << text;
	EXPECT_TRUE(has(text, "\nSVN Revision: ")) << text;
	EXPECT_TRUE(has(text, "\nTime: ")) << text;
	EXPECT_TRUE(has(text, "\nProcess ID: ")) << text;
	EXPECT_TRUE(has(text, "\nFile: ")) << text;
	EXPECT_TRUE(has(text, "\nExpression: x == 1\n\nError Message: family assert\n\n")) << text;
	EXPECT_TRUE(has(text, "Heap is NOT corrupted\nLast windows SYSTEM error: ")) << text;
	// The stack part: frames numbered from 0 with their lines.
	EXPECT_TRUE(has(text, "\n  0 ")) << text;
	EXPECT_TRUE(has(text, "\t\tModule: ")) << text;
}

TEST(SuperassertRoad, NoAnswerTakesTheRoadWithoutReporter)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	// A garbage answer word, a reporter that exits without answering and one
	// that dies: the program does not wait for ever, it reports alone and
	// ends with the abort's exit code.
	static const char *const reporters[] = { "7", "-1", "exit", "die" };
	for (const char *rep : reporters) {
		FamilyRun r = runFamily("assert", rep);
		EXPECT_EQ(r.code, 3u) << rep << "\n" << r.out;
		EXPECT_FALSE(has(r.out, "ANSWER:")) << rep;
		EXPECT_EQ(r.reporterStarts(), 1) << rep;
		EXPECT_TRUE(has(r.out, " PROGRAM ASSERT OCCURRED! family assert\n")) << r.out;
		EXPECT_TRUE(has(r.out, "Expression: x == 1\n\nError Message: family assert\n")) << r.out;
	}
}

TEST(SuperassertRoad, NestedReportersLaunchNothing)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	static const char *const levels[] = { "2", "5" };
	for (const char *level : levels) {
		FamilyRun r = runFamily(std::string("assert -WQCrash ") + level, "2");
		EXPECT_EQ(r.code, 3u) << level << "\n" << r.out;
		EXPECT_EQ(r.reporterStarts(), 0) << level;
	}
	// WQCrash 1 still launches, and passes 2 on.
	FamilyRun r = runFamily("assert -WQCrash 1", "2");
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_TRUE(has(r.reporter, " -WQCrash 2")) << r.reporter;
}

TEST(SuperassertRoad, WithoutTheReporterBitNothingIsLaunched)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("assert -mode 4", "2");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_EQ(r.reporterStarts(), 0);
}

TEST(SuperassertRoad, CrashNearNullIsReportedAndContinued)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("crash-at 8000", "2");
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_TRUE(has(r.out, "VERDICT:-1\n")) << r.out;
	EXPECT_TRUE(has(r.out, "ADDRESS:Near NULL [0-64k]\n")) << r.out;
	EXPECT_EQ(r.reporterStarts(), 1);
	EXPECT_TRUE(has(r.out, " PROGRAM CRASH OCCURRED!\n")) << r.out;
}

TEST(SuperassertRoad, CrashDuringShutdownIsSilent)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("shutdown", "2");
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_TRUE(has(r.out, "VERDICT:1\n")) << r.out;
	EXPECT_FALSE(has(r.out, "PROGRAM CRASH OCCURRED")) << r.out;
	EXPECT_EQ(r.reporterStarts(), 0);
}

TEST(SuperassertRoad, AssertionInsideTheStackWalker)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("walker-assert", "2");
	EXPECT_EQ(r.code, 0u) << r.out;
	// The walker's own assertion gets the recursion text as its stack; the
	// walk it interrupted goes on.
	EXPECT_EQ(r.reporterStarts(), 1) << r.reporter;
	EXPECT_TRUE(has(r.reporter,
		"\nCouldn't generate stack - stackWalkDumpStackToBuffer was called recursively\n")) << r.reporter;
	EXPECT_TRUE(has(r.out, "WALK:  0 ")) << r.out;
}

TEST(SuperassertRoad, StackOverflowIsWalkedFromTheParkedThread)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	FamilyRun r = runFamily("overflow", "2");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_FALSE(has(r.out, "OVERFLOW-RETURNED")) << r.out;
	ASSERT_EQ(r.reporterStarts(), 1) << r.out;
	EXPECT_TRUE(has(r.reporter, "Exception caught: EXCEPTION_STACK_OVERFLOW\n")) << r.reporter;
	EXPECT_TRUE(has(r.reporter, "recurse")) << r.reporter;
}

// ---- Crash test commands and in-process dumps ---------------------------------------------

TEST(CrashCommands, FailAsNamed)
{
	// Without the reporter bit (mode 0) each takes the road without a
	// reporter: the report is printed and the program ends with 3.
	static const struct {
		const char *command;
		const char *head;
		const char *code;
	} cases[] = {
		{"crashNow", " PROGRAM CRASH OCCURRED!\n", "EXCEPTION_INT_DIVIDE_BY_ZERO"},
		{"\"assertNow \\\"by command\\\"\"", " PROGRAM ASSERT OCCURRED! by command\n", "Expression: 0\n"},
		{"\"fatalErrorfNow \\\"fatal by command\\\"\"", " PROGRAM ASSERT OCCURRED! ", "fatal by command"},
		// Marks the thread as loading the file, then writes to address 0.
		{"\"errorIsDuringDataLoadingTest defs/broken.def\"", " PROGRAM CRASH OCCURRED!\n", "EXCEPTION_ACCESS_VIOLATION"},
	};
	for (const auto &c : cases) {
		FamilyRun r = runFamily(std::string("cmd ") + c.command + " -mode 0", "");
		EXPECT_EQ(r.code, 3u) << c.command << "\n" << r.out;
		EXPECT_TRUE(has(r.out, c.head)) << c.command << "\n" << r.out;
		EXPECT_TRUE(has(r.out, c.code)) << c.command << "\n" << r.out;
		EXPECT_FALSE(has(r.out, "CMD-RETURNED")) << c.command;
	}
	// Floating-point faults are masked: the results are printed.
	FamilyRun r = runFamily("cmd crashDivZero -mode 0", "");
	EXPECT_TRUE(has(r.out, "crashDivZero: Did 1.000000 / 0.000000, got ")) << r.out;
	EXPECT_TRUE(has(r.out, "CMD-RETURNED")) << r.out;
	EXPECT_EQ(r.code, 0u) << r.out;
}

TEST(SuperassertDumpsRoad, WithoutAReporterTheModesMiniDumpIsWritten)
{
	// Mode 4: the mini dump beside the program, named after it.
	std::string dump = dosPath(HK_FAMILY_PROGRAM) + ".mdmp";
	DeleteFileA(dump.c_str());
	FamilyRun r = runFamily("assert -mode 4", "");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_EQ(readFile(dump).substr(0, 4), "MDMP") << dump;
	DeleteFileA(dump.c_str());
	// Mode 0 writes none.
	r = runFamily("assert -mode 0", "");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_EQ(GetFileAttributesA(dump.c_str()), INVALID_FILE_ATTRIBUTES);
}

namespace {

// The production logs beside the family program ("<exe>_<stamp>.log").
std::vector<std::string> productionLogs()
{
	std::string head = dosPath(HK_FAMILY_PROGRAM);
	std::string dir = head.substr(0, head.find_last_of('\\') + 1);
	std::vector<std::string> found;
	WIN32_FIND_DATAA fd;
	HANDLE h = FindFirstFileA((head + "_*.log").c_str(), &fd);
	if (h == INVALID_HANDLE_VALUE)
		return found;
	do
		found.push_back(dir + fd.cFileName);
	while (FindNextFileA(h, &fd));
	FindClose(h);
	return found;
}

} // namespace

TEST(SuperassertRoad, ProductionProgramsLogTheReportText)
{
	struct Case {
		const char *args;
		bool logged;
		const char *part; // in the log
	} cases[] = {
		{"assert -mode 0 -production", true, "Error Message: family assert\n"},
		{"cmd crashNow -mode 0 -production", true, "Exception caught: EXCEPTION_INT_DIVIDE_BY_ZERO\n"},
		{"assert -mode 4000 -production -cancel none", false, ""}, // its users describe the crash
		{"assert -mode 0", false, ""},                // development
	};
	for (const Case &c : cases) {
		for (const std::string &old : productionLogs())
			DeleteFileA(old.c_str());
		FamilyRun r = runFamily(c.args, "");
		EXPECT_EQ(r.code, 3u) << c.args << "\n" << r.out;
		std::vector<std::string> logs = productionLogs();
		EXPECT_EQ(logs.size(), c.logged ? 1u : 0u) << c.args;
		if (c.logged && logs.size() == 1) {
			std::string text = readFile(logs[0]);
			std::string plain;
			for (char ch : text)
				if (ch != '\r')
					plain += ch;
			EXPECT_TRUE(has(plain, c.part)) << c.args << "\n" << plain;
			// The same report text the program printed.
			ASSERT_GT(plain.size(), 100u) << plain;
			EXPECT_TRUE(has(r.out, plain.c_str())) << c.args << "\n" << plain << "\n---\n" << r.out;
		}
		for (const std::string &log : logs)
			DeleteFileA(log.c_str());
	}
}

// ---- Dumps the Razir Oderure asked for ------------------------------------------------------

namespace {

std::vector<int> gUploads;
std::vector<std::string> gBoxes; // title: text
int gBoxAnswer = IDYES;
int gFailKinds; // 1 mini writes fail, 2 full writes fail

int recordUpload(const char *, const char *, const char *, int which)
{
	gUploads.push_back(which);
	return 0;
}

int recordBox(const char *text, const char *caption, unsigned type)
{
	gBoxes.push_back(std::string(caption) + ": " + text);
	return gBoxAnswer;
}

BOOL WINAPI kindWriter(HANDLE, DWORD, HANDLE, DWORD type, void *, void *, void *)
{
	int kind = superassertLastDumpType() == 0x101 ? 1 : 2;
	return !(gFailKinds & kind);
}

} // namespace

TEST(SuperassertWriteAndSendDumps, WritesUploadsAndAsks)
{
	const char *fail =
		"No dumps were sent to Razir Oderure. Please leave the error dialog up and find a programmer to look at the crash.";
	const char *confirm = "Confirm Extra Debugging Information: This bug may require an additional few hundred MBs "
						  "of debugging information to help fix the issue.\nUploading this may take a while. Do you "
						  "wish to continue?";
	static const struct {
		int flags;
		uint32_t mode;
		int answer;
		int failKinds;
		std::vector<int> uploads;
		std::vector<std::string> boxes;
	} cases[] = {
		{0x1, 0, IDYES, 0, {1}, {}},
		{0x2, 0, IDYES, 0, {1, 2}, {}},
		{0x22, 0x4000, IDNO, 0, {1}, {confirm}},
		{0x22, 0x4000, IDYES, 0, {1, 2}, {confirm}},
		{0x22, 0xC000, IDNO, 0, {1, 2}, {}}, // 0x8000: no question
		{0x2, 0, IDYES, 2, {1}, {std::string("Failed to Write Full Dump: ") + fail}},
		{0x1, 0, IDYES, 1, {}, {std::string("Failed to Write Mini Dump: ") + fail}},
		{0x21, 0, IDYES, 1, {}, {}}, // the user's choice: no box
		{0x0, 0, IDYES, 0, {}, {}},
	};
	std::string mini = tempFile("hk_sawd.mdmp"), full = tempFile("hk_sawd.dmp");
	superassertSetMiniDumpName(mini.c_str());
	superassertSetFullDumpName(full.c_str());
	superassertSetDumpWriter(kindWriter);
	SuperassertMessageBoxFn savedBox = superassertSetMessageBox(recordBox);
	const ErrorTrackerLinkOps *savedOps = errorTrackerLinkOps();
	ErrorTrackerLinkOps ops = {};
	if (savedOps)
		ops = *savedOps;
	ops.sendDump = recordUpload;
	errorTrackerInstallLinkOps(&ops);
	uint32_t savedMode = superassertGetMode();
	int i = 0;
	for (const auto &c : cases) {
		errorTrackerAnswer()->dumpFlags = c.flags;
		superassertSetMode(c.mode);
		superassertClearDumpsWritten();
		gUploads.clear();
		gBoxes.clear();
		gBoxAnswer = c.answer;
		gFailKinds = c.failKinds;
		superassertWriteAndSendDumps("report", nullptr);
		EXPECT_EQ(gUploads, c.uploads) << "case " << i;
		EXPECT_EQ(gBoxes, c.boxes) << "case " << i;
		i++;
	}
	superassertSetMode(savedMode);
	errorTrackerInstallLinkOps(savedOps);
	errorTrackerAnswer()->dumpFlags = 0;
	superassertSetMessageBox(savedBox);
	superassertSetDumpWriter(nullptr);
	superassertSetMiniDumpName(nullptr);
	superassertSetFullDumpName(nullptr);
	superassertClearDumpsWritten();
	DeleteFileA(mini.c_str());
	DeleteFileA(full.c_str());
}

// ---- The Razir Oderure's answer without a reporter ------------------------------------------

namespace {

std::string hexOf(const std::string &text)
{
	if (text.empty())
		return "-";
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : text) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

std::string unhex(const std::string &hex)
{
	std::string out;
	if (hex == "-")
		return out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
	return out;
}

// What reached the tracker since the last reset: one entry per line, its
// words, the texts decoded.
std::vector<std::vector<std::string>> trackerLog(const char *kind)
{
	std::vector<std::vector<std::string>> found;
	std::string log = tracker().ask("LOG");
	size_t at = 0;
	while (at < log.size()) {
		size_t end = log.find('\n', at);
		std::string line = log.substr(at, end - at);
		at = end == std::string::npos ? log.size() : end + 1;
		std::vector<std::string> words;
		size_t w = 0;
		while (w < line.size()) {
			size_t e = line.find(' ', w);
			words.push_back(line.substr(w, e - w));
			w = e == std::string::npos ? line.size() : e + 1;
		}
		if (words.empty() || words[0] != kind)
			continue;
		// report <Type> <ticket> <ErrorString> <StackData> <text>; memory <uid> <length> <data>;
		// dump <flags> <id> <description> <size>; description <cmd> <text>
		if (kind == std::string("report")) {
			words[3] = unhex(words[3]);
			words[4] = unhex(words[4]);
			words[5] = unhex(words[5]);
		} else if (kind == std::string("memory") || kind == std::string("dump")) {
			words[3] = unhex(words[3]);
		} else if (kind == std::string("description")) {
			words[2] = unhex(words[2]);
		}
		found.push_back(words);
	}
	return found;
}

bool haveTracker()
{
	return trackerPort() != 0;
}

// The answer of the next reports (a control line of the peer, after RESET).
void trackerAnswers(const std::string &answer)
{
	ASSERT_EQ(tracker().ask("RESET"), "OK\n");
	if (!answer.empty()) {
		ASSERT_EQ(tracker().ask("ANSWER " + answer), "OK\n") << answer;
	}
}

} // namespace

TEST(SuperassertRoad, TheTrackersAnswerGoesIntoTheReport)
{
	if (!haveTracker())
		GTEST_SKIP() << "no reporter-tracker peer (runs under CTest)";
	// The id lines follow the head and come before the stack part; an
	// answer without the id flag, or none at all, adds none.
	struct Case {
		const char *args;
		const char *answer;
		int type;
		const char *idLines; // null: none expected
		const char *before;  // the head's last line, which the id lines follow
	} cases[] = {
		{"assert -startup -mode 0", "0x4 4321 none", 2,
			"Unique Error ID: 4321\nhttp://127.0.0.1/detail?id=4321\n\n  0 ", "Error Message: family assert\n"},
		{"crash-at 0 -startup -mode 0", "0x5 98765 none", 3,
			"Unique Error ID: 98765\nhttp://127.0.0.1/detail?id=98765\n\n  0 ", "Process ID: "},
		{"assert -startup -mode 0", "0x1 17 none", 2, nullptr, nullptr},
		// No answer at all: the report waits out its (shortened) answer wait.
		{"assert -startup -mode 0 -answerwait 300", "none", 2, nullptr, nullptr},
	};
	for (const Case &c : cases) {
		trackerAnswers(c.answer);
		FamilyRun r = runFamily(c.args, "");
		EXPECT_EQ(r.code, 3u) << c.args << "\n" << r.out;
		auto reports = trackerLog("report");
		ASSERT_EQ(reports.size(), 1u) << c.answer;
		EXPECT_EQ(reports[0][1], std::to_string(c.type)) << c.answer;
		EXPECT_EQ(reports[0][3], c.type == 2 ? "family assert" : "Exception caught: EXCEPTION_ACCESS_VIOLATION\n");
		// The trivia go with it as records.
		EXPECT_TRUE(has(reports[0][5], "NumCrashes")) << reports[0][5].substr(0, 2000);
		if (c.type == 3) {
			EXPECT_TRUE(has(reports[0][5], "ExceptionAccess:Address")) << reports[0][5].substr(0, 2000);
		}
		if (c.idLines) {
			size_t at = r.out.find(c.idLines);
			ASSERT_NE(at, std::string::npos) << c.answer << "\n" << r.out;
			size_t head = r.out.rfind(c.before, at);
			ASSERT_NE(head, std::string::npos) << r.out;
			// Only the rest of that line (the crash head's process id and its
			// empty line) stands between.
			std::string between = r.out.substr(head + strlen(c.before), at - head - strlen(c.before));
			EXPECT_EQ(between.find_first_not_of(c.type == 3 ? "0123456789\n" : ""), std::string::npos)
				<< "[" << between << "]";
			if (c.type == 3) {
				EXPECT_EQ(between.substr(between.size() - 2), "\n\n") << between;
			}
			// Exactly one id line.
			EXPECT_EQ(r.out.find("Unique Error ID: ", at + 1), std::string::npos) << r.out;
		} else {
			EXPECT_FALSE(has(r.out, "Unique Error ID: ")) << c.answer << "\n" << r.out;
			EXPECT_TRUE(has(r.out, "Heap is NOT corrupted\n")) << r.out; // the stack part still follows
		}
	}
	trackerAnswers("");
}

TEST(SuperassertRoad, TheTrackersStackTextReplacesAnUnsymbolizedOne)
{
	if (!haveTracker())
		GTEST_SKIP() << "no reporter-tracker peer (runs under CTest)";
	// The assertion's frames have no symbols ("(...)", from the fallback
	// walker): response 0 with a text takes their place. Another code, an
	// empty text, or a symbolized stack (the crash's, named by the debug
	// help library) keeps the walk's text.
	const std::string text = "  0 game.exe!crashHere() Line: 12\n  1 game.exe!main() Line: 40";
	struct Case {
		const char *args;
		std::string answer;
		bool replaced;
	} cases[] = {
		{"assert -startup -mode 0", "0x4 55 0 " + hexOf(text), true},
		{"assert -startup -mode 0", "0x0 0 0 " + hexOf(text), true}, // also without an id
		{"assert -startup -mode 0", "0x4 55 1 " + hexOf(text), false},
		{"assert -startup -mode 0", "0x4 55 0 -", false},
		{"crash-at 0 -startup -mode 0", "0x4 55 0 " + hexOf(text), false},
	};
	for (const Case &c : cases) {
		trackerAnswers(c.answer);
		FamilyRun r = runFamily(c.args, "");
		EXPECT_EQ(r.code, 3u) << r.out;
		EXPECT_EQ(has(r.out, ("\n\n" + text + "\nHeap is NOT corrupted\n").c_str()), c.replaced)
			<< c.args << " " << c.answer << "\n" << r.out;
		EXPECT_EQ(has(r.out, "\t\tModule: "), !c.replaced) << c.answer << "\n" << r.out;
		auto reports = trackerLog("report");
		ASSERT_EQ(reports.size(), 1u);
		// The tracker got the walk's own record: the report for frames
		// without symbols, else the stack text.
		bool symbolized = !strncmp(c.args, "crash", 5);
		EXPECT_EQ(has(reports[0][4], "Modules:\n"), !symbolized) << reports[0][4];
	}
	trackerAnswers("");
}

TEST(SuperassertRoad, AnAssertionUploadsTheMemoryReportUnderItsId)
{
	if (!haveTracker())
		GTEST_SKIP() << "no reporter-tracker peer (runs under CTest)";
	struct Case {
		const char *args;
		const char *answer;
		const char *uid; // null: no upload
	} cases[] = {
		{"assert -startup -oom -mode 0", "0x4 2468 none", "2468"},
		{"assert -startup -oom -mode 0", "0x0 0 none", nullptr},   // no id to file it under
		{"crash-at 0 -startup -oom -mode 0", "0x4 2469 none", nullptr}, // a crash sends none
		{"assert -startup -mode 0", "0x4 2470 none", nullptr},     // no memory report
	};
	for (const Case &c : cases) {
		trackerAnswers(c.answer);
		FamilyRun r = runFamily(c.args, "");
		EXPECT_EQ(r.code, 3u) << c.args << "\n" << r.out;
		auto memory = trackerLog("memory");
		if (!c.uid) {
			EXPECT_TRUE(memory.empty()) << c.args << " " << c.answer;
			continue;
		}
		ASSERT_EQ(memory.size(), 1u) << c.args;
		EXPECT_EQ(memory[0][1], c.uid);
		// The whole text with its terminator, as the length says.
		const std::string &data = memory[0][3];
		EXPECT_EQ(memory[0][2], std::to_string(data.size()));
		ASSERT_GT(data.size(), 100u);
		EXPECT_EQ(data.back(), '\0');
		EXPECT_EQ(data.find('\0'), data.size() - 1);
		// The report the memory system printed line by line.
		std::string firstLine = data.substr(0, data.find('\n'));
		EXPECT_TRUE(has(r.out, firstLine.c_str())) << firstLine;
		// The address space's state follows it.
		size_t vm = data.find("  Mapped memory:          ");
		ASSERT_NE(vm, std::string::npos) << data.substr(data.size() > 1500 ? data.size() - 1500 : 0);
		EXPECT_TRUE(has(data.substr(vm), "\n  Largest free:\n    ")) << data.substr(vm);
		EXPECT_EQ(data.find("  Mapped memory: ", vm + 1), std::string::npos) << "appended twice";
	}
	trackerAnswers("");
}

TEST(SuperassertRoad, EndUserProgramsAskForADescription)
{
	if (!haveTracker())
		GTEST_SKIP() << "no reporter-tracker peer (runs under CTest)";
	// Production with mode 0x4000: the dialog opens when the tracker gave no
	// id or wants a description (0x20); what the user typed goes with the
	// dump it asked for. "Cancel" sends an empty description.
	struct Case {
		const char *args;
		const char *answer;
		bool dialog;
		const char *titleEnd;  // after the product name
		const char *dumpDescription; // null: no dump upload
	} cases[] = {
		{"assert -startup -mode 4000 -production -describe \"I pressed jump twice\"", "0x25 3131 none", true,
			" Crash- ID #3131", "I pressed jump twice"},
		{"crash-at 0 -startup -mode 4000 -production -describe \"crashed in the menu\"", "0x25 3132 none", true,
			" Crash- ID #3132", "crashed in the menu"},
		{"assert -startup -mode 4000 -production -cancel \"typed then cancelled\"", "0x25 3133 none", true,
			" Crash- ID #3133", ""},
		{"assert -startup -mode 4000 -production -describe words", "0x0 0 none", true, " Crash", nullptr},
		{"assert -startup -mode 4000 -production -answerwait 300 -describe words", "none", true, " Crash", nullptr},
		// An id without the description flag: no dialog, the stack part.
		{"assert -startup -mode 4000 -production -describe words", "0x4 3134 none", false, nullptr, nullptr},
		// Development programs never ask.
		{"assert -startup -mode 4000 -describe words", "0x20 0 none", false, nullptr, nullptr},
	};
	// A wanted dump that cannot be written: the description goes alone
	// (command 17), without the failure box (the choice is the user's).
	std::string dump = dosPath(HK_FAMILY_PROGRAM) + ".mdmp";
	for (const Case &c : cases) {
		trackerAnswers(c.answer);
		FamilyRun r = runFamily(c.args, "");
		EXPECT_EQ(r.code, 3u) << c.args << "\n" << r.out;
		size_t t = r.out.find("DIALOG-TITLE:");
		EXPECT_EQ(t != std::string::npos, c.dialog) << c.args << "\n" << r.out;
		if (c.dialog && t != std::string::npos) {
			std::string title = r.out.substr(t + 13, r.out.find('\n', t) - t - 13);
			std::string end = c.titleEnd;
			ASSERT_GT(title.size(), end.size()) << title;
			EXPECT_EQ(title.substr(title.size() - end.size()), end) << title;
			std::string product = title.substr(0, title.size() - end.size());
			EXPECT_TRUE(has(r.out, ("\nDIALOG-HEADLINE:" + product + " has encountered an unexpected crash\n").c_str()))
				<< r.out;
			EXPECT_TRUE(has(r.out, "\nDIALOG-FONT:15 700\n")) << r.out;
			// The stack part is left out of the report then.
			EXPECT_FALSE(has(r.out, "Heap is NOT corrupted")) << r.out;
		} else {
			EXPECT_TRUE(has(r.out, "Heap is NOT corrupted")) << r.out;
		}
		auto dumps = trackerLog("dump");
		if (c.dumpDescription) {
			ASSERT_EQ(dumps.size(), 1u) << c.args << "\n" << r.out;
			EXPECT_EQ(dumps[0][3], c.dumpDescription);
			EXPECT_GT(atoi(dumps[0][4].c_str()), 0) << "an empty dump";
		} else {
			EXPECT_TRUE(dumps.empty()) << c.args;
		}
		DeleteFileA(dump.c_str());
	}
	trackerAnswers("0x25 3135 none");
	FamilyRun r = runFamily("assert -startup -mode 4000 -production -dumpfail -describe \"no dump for this one\"", "");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_TRUE(has(r.out, " Crash- ID #3135\n")) << r.out;
	EXPECT_TRUE(trackerLog("dump").empty());
	auto descriptions = trackerLog("description");
	ASSERT_EQ(descriptions.size(), 1u) << r.out;
	EXPECT_EQ(descriptions[0][1], "17");
	EXPECT_EQ(descriptions[0][2], "no dump for this one");
	trackerAnswers("");
}

TEST(SuperassertRoad, ErrorWebLink)
{
	char saved[128];
	quick_sprintf(saved, sizeof(saved), "%s", superassertGetErrorTrackerHost());
	static const struct {
		const char *host, *base;
		int id;
		const char *link;
	} cases[] = {
		{"errors.example.invalid", "", 12, "http://errors.example.invalid/detail?id=12"},
		{"127.0.0.1:7300", "", 7, "http://127.0.0.1/detail?id=7"}, // the host without the tracker's port
		{"127.0.0.1:7300", "https://tickets.example.invalid/view/", 99, "https://tickets.example.invalid/view/99"},
		{"localhost", "x?id=", -5, "x?id=-5"},
	};
	for (const auto &c : cases) {
		setErrorTracker(c.host);
		superassertSetErrorTrackerWebLink(c.base);
		char link[512];
		superassertErrorWebLink(c.id, link, sizeof(link));
		EXPECT_STREQ(link, c.link) << c.host << " " << c.base;
	}
	superassertSetErrorTrackerWebLink(nullptr);
	setErrorTracker(saved);
}

TEST(SuperassertRoad, ACrashAfterStartUpLetsTheLogWriterDrain)
{
	// The crash road stops the other threads again before its end waits for
	// the log writer: the writer keeps running, so the wait ends with the
	// queue drained instead of at its 30-second guard (the bound below).
	std::string log = tempFile("hk_family_burst.log");
	DeleteFileA(log.c_str());
	FamilyRun r = runFamily("crash-at 0 -startup -mode 0 -logburst \"" + log + "\" 20000", "", 20000);
	EXPECT_EQ(r.code, 3u) << r.out;
	std::string text = readFile(log);
	EXPECT_TRUE(has(text, "burst line 0\n")) << text.size();
	EXPECT_TRUE(has(text, "burst line 19999\n")) << text.size();
	DeleteFileA(log.c_str());
}

TEST(SuperassertRoad, TheTrackerComesFromTheCommandLine)
{
	if (!haveTracker())
		GTEST_SKIP() << "no reporter-tracker peer (runs under CTest)";
	// Read in the first start-up step: a report before any other step
	// already goes there.
	trackerAnswers("0x4 8642 none");
	FamilyRun r = runFamily("assert -mode 0 -SetErrorTracker 127.0.0.1:" + std::to_string(trackerPort()), "");
	EXPECT_EQ(r.code, 3u) << r.out;
	EXPECT_TRUE(has(r.out, "Unique Error ID: 8642\nhttp://127.0.0.1/detail?id=8642\n")) << r.out;
	EXPECT_EQ(trackerLog("report").size(), 1u);
	trackerAnswers("");
}

TEST(SuperassertRoad, UnderThePortingLayerItsCrashFilesGoWithTheReport)
{
	if (!haveFakeReporter())
		GTEST_SKIP() << "no mingw-w64 compiler for the stand-in reporter";
	// Three fresh files in the program's "crash" folder; the layer (absent
	// here) writes no memory map, so "macvmmap" is left out.
	std::string exe = dosPath(HK_FAMILY_PROGRAM);
	std::string crashDir = exe.substr(0, exe.find_last_of('\\') + 1) + "crash\\";
	FamilyRun r = runFamily("assert -cider", "2");
	EXPECT_EQ(r.code, 0u) << r.out;
	std::vector<std::string> files;
	for (const char *key : {"ARG:macreport=", "ARG:macinfo="}) {
		size_t at = r.reporter.find(key);
		ASSERT_NE(at, std::string::npos) << key << "\n" << r.reporter.substr(0, 3000);
		std::string path = r.reporter.substr(at + strlen(key), r.reporter.find('\n', at) - at - strlen(key));
		std::string lower = path, dir = crashDir;
		for (char &ch : lower)
			ch = (char)tolower((unsigned char)ch);
		for (char &ch : dir)
			ch = (char)tolower((unsigned char)ch);
		EXPECT_EQ(lower.compare(0, dir.size() + 3, dir + "tdf"), 0) << path << " in " << crashDir;
		EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
		files.push_back(path);
	}
	ASSERT_EQ(files.size(), 2u);
	EXPECT_NE(files[0], files[1]);
	EXPECT_FALSE(has(r.reporter, "ARG:macvmmap=")) << r.reporter.substr(0, 3000);
	// Off the layer: none of them.
	FamilyRun plain = runFamily("assert", "2");
	EXPECT_FALSE(has(plain.reporter, "ARG:macreport=")) << plain.reporter.substr(0, 3000);
	WIN32_FIND_DATAA fd;
	HANDLE h = FindFirstFileA((crashDir + "*").c_str(), &fd);
	if (h != INVALID_HANDLE_VALUE) {
		do
			DeleteFileA((crashDir + fd.cFileName).c_str());
		while (FindNextFileA(h, &fd));
		FindClose(h);
	}
	RemoveDirectoryA(crashDir.c_str());
}
