// Starting children and walking the machine's processes.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "process_util.h"
#include "sysutil.h"
#include "estring.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "quickprintf.h"
#include "hk_printcapture.h"
#include "timing.h"
#include "hk_profilerzones.h"

#include <algorithm>
#include <stdlib.h>

namespace {
// What collect gathers during one walk, passed through userData. A stopAfter of 0 sets no limit.
struct Seen {
	std::vector<DWORD> pids;
	std::string ownName;
	DWORD ownParent = 0;
	int stopAfter = 0;
};
int collect(ForEachProcessInfo *info)
{
	Seen *seen = (Seen *)info->userData;
	seen->pids.push_back(info->pid);
	if (info->pid == GetCurrentProcessId()) {
		seen->ownName = info->exeName;
		seen->ownParent = info->parentPid;
	}
	// Nonzero continues the walk, 0 ends it. With stopAfter 2 the first call gives 1 < 2 and goes
	// on, the second gives 2 < 2 and stops, so exactly two pids are kept.
	return seen->stopAfter == 0 || (int)seen->pids.size() < seen->stopAfter;
}
} // namespace

TEST(ProcessUtil, ForEachProcessSeesThisProcessAndStopsWhenAsked)
{
	Seen all;
	EXPECT_EQ(forEachProcess(collect, &all), 0);
	EXPECT_GT(all.pids.size(), 1u);
	EXPECT_EQ(all.ownName, "process_util_test.exe");
	Seen two;
	two.stopAfter = 2;
	forEachProcess(collect, &two);
	EXPECT_EQ(two.pids.size(), 2u);
	// A null callback is accepted and gives the same 0 as a finished walk, so the result does not
	// tell the two apart.
	EXPECT_EQ(forEachProcess(nullptr, nullptr), 0);
}

TEST(ProcessUtil, ChildrenStartAndAreWaitedFor)
{
	char sys[MAX_PATH];
	GetSystemDirectoryA(sys, MAX_PATH);
	std::string cmd = std::string("\"") + sys + "\\cmd.exe\" /c exit 3";
	// Positive only says that the child was started and waited for. It is not the exit code:
	// DotSlashCommandsAreRetriedWithoutThePrefix expects a positive result from a child that exits
	// with 0.
	EXPECT_GT(system_wait(cmd.c_str(), 0, 1), 0);
	EXPECT_EQ(system_detach("C:\\no\\such\\program.exe", 0, 0), 0);
	// Output to a handle: the child's text lands in the file.
	char tmp[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	GetTempFileNameA(tmp, "pu", 0, path);
	// The TRUE makes the file handle inheritable; a child can only write to a handle that it is
	// able to inherit.
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	HANDLE out = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(out, INVALID_HANDLE_VALUE);
	std::string echo = std::string("\"") + sys + "\\cmd.exe\" /c echo hello";
	int pid = systemStartProcessWithOutput(nullptr, echo.c_str(), nullptr, out);
	// Closes this process's copy only. The child writes through its own, so the text still
	// arrives.
	CloseHandle(out);
	ASSERT_GT(pid, 0);
	HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
	// Opening by pid fails when the child is already gone, and then there is nothing left to wait
	// for.
	if (child) {
		WaitForSingleObject(child, 10000);
		CloseHandle(child);
	}
	HANDLE in = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	char buf[64] = {0};
	DWORD got = 0;
	ReadFile(in, buf, sizeof(buf) - 1, &got, nullptr);
	CloseHandle(in);
	DeleteFileA(path);
	// rfind with position 0 is a "starts with" test, which leaves room for the line break that
	// echo adds.
	EXPECT_EQ(std::string(buf).rfind("hello", 0), 0u) << buf;
}

// ---- Children of this test program: a tree that sleeps, for the time-outs ----

namespace {
// Unset and too long both give an empty string: for a buffer that is too small the system returns
// the size needed, which fails the n < sizeof(v) check.
std::string envText(const char *name)
{
	char v[MAX_PATH] = {0};
	DWORD n = GetEnvironmentVariableA(name, v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v) : std::string();
}

// Command line that runs one test of this same program in a new process. The path is quoted
// because it may hold spaces.
std::string selfCommand(const char *filter)
{
	char exe[MAX_PATH];
	GetModuleFileNameA(nullptr, exe, MAX_PATH);
	return std::string("\"") + exe + "\" --gtest_filter=" + filter;
}

// Parent and child of a tree add to the same file. Append access puts each write at the current
// end, so neither overwrites the other, and the share flags let both have it open.
void appendPid(const std::string &path)
{
	HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
		nullptr);
	std::string line = std::to_string(GetCurrentProcessId()) + "\n";
	DWORD put = 0;
	WriteFile(f, line.data(), (DWORD)line.size(), &put, nullptr);
	CloseHandle(f);
}

// A missing file gives an empty list, so callers can poll before the first child has written. At
// most 255 bytes are read, enough for the few pids a test starts.
std::vector<DWORD> readPids(const std::string &path)
{
	std::vector<DWORD> pids;
	HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
		nullptr);
	if (f == INVALID_HANDLE_VALUE)
		return pids;
	char buf[256] = {0};
	DWORD got = 0;
	ReadFile(f, buf, sizeof(buf) - 1, &got, nullptr);
	CloseHandle(f);
	for (const char *p = buf; *p;) {
		// strtoul stores the end of the number back into p, so "12\n34\n" gives 12, skips the line
		// break and then gives 34.
		pids.push_back((DWORD)strtoul(p, (char **)&p, 10));
		while (*p == '\n')
			p++;
	}
	return pids;
}

int collectPids(ForEachProcessInfo *info)
{
	((std::vector<DWORD> *)info->userData)->push_back(info->pid);
	return 1;
}

// Takes a new walk of the processes for each question, so the answer does not depend on
// processIsRunning, which is itself under test further down.
bool running(DWORD pid)
{
	std::vector<DWORD> all;
	forEachProcess(collectPids, &all);
	return std::find(all.begin(), all.end(), pid) != all.end();
}

void writeText(const std::string &path, const std::string &text)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD put = 0;
	WriteFile(f, text.data(), (DWORD)text.size(), &put, nullptr);
	CloseHandle(f);
}

// Reads until a read returns no bytes. A missing file gives the same empty text as an empty one,
// which the polling loops rely on.
std::string readText(const std::string &path)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
		nullptr);
	if (f == INVALID_HANDLE_VALUE)
		return "";
	std::string text;
	char buf[4096];
	DWORD got = 0;
	while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got)
		text.append(buf, got);
	CloseHandle(f);
	return text;
}

// GetTempFileNameA with 0 also creates the file, empty. The caller has to delete it, and must do
// so first where its mere existence would matter.
std::string tempName(const char *prefix)
{
	char tmp[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	GetTempFileNameA(tmp, prefix, 0, path);
	return path;
}
} // namespace

// Role "tree": starts a "leaf" copy of itself, then sleeps; "leaf" sleeps.
// Each writes its pid to HK_PU_PIDS. Without a role it does nothing.
TEST(ProcessUtilChild, Role)
{
	// In a normal run of the whole program no role is set, so this test passes without doing
	// anything.
	std::string role = envText("HK_PU_ROLE");
	if (role.empty())
		return;
	// Comes before the choice of role, so each test that starts a child with a role also sets
	// HK_PU_PIDS and removes that file.
	appendPid(envText("HK_PU_PIDS"));
	if (role == "tree") {
		// The new process inherits this environment. If the role stayed "tree", each copy would
		// start another one without end.
		SetEnvironmentVariableA("HK_PU_ROLE", "leaf");
		STARTUPINFOA si = {};
		si.cb = sizeof(si);
		PROCESS_INFORMATION pi = {};
		// CreateProcessA takes a writable command line, hence a local string and &cmd[0] rather
		// than c_str().
		std::string cmd = selfCommand("ProcessUtilChild.Role");
		if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
			// Closing the handles does not end the grandchild; it lives on by itself, which is
			// what the tree tests need.
			CloseHandle(pi.hThread);
			CloseHandle(pi.hProcess);
		}
	}
	if (role == "stdin") { // standard input into HK_PU_OUT; the exit code is its length
		std::string in;
		char buf[4096];
		DWORD got = 0;
		// The loop ends when the parent closes its end of the pipe, because the read then fails or
		// returns 0 bytes.
		while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof(buf), &got, nullptr) && got)
			in.append(buf, got);
		writeText(envText("HK_PU_OUT"), in);
		ExitProcess((UINT)in.size());
	}
	if (role == "where") { // working folder, program and arguments into HK_PU_OUT
		char cwd[MAX_PATH] = {0}, exe[MAX_PATH] = {0};
		GetCurrentDirectoryA(MAX_PATH, cwd);
		GetModuleFileNameA(nullptr, exe, MAX_PATH);
		// The arguments come last and without a line break, so a test can cut them out after the
		// last '\n'.
		writeText(envText("HK_PU_OUT"), std::string(cwd) + "\n" + exe + "\n" + getCommandLineArguments());
		ExitProcess(5);
	}
	if (role == "print") {
		HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
		DWORD put = 0;
		// Written straight to the handles, with no buffer of the C runtime in between. When both
		// streams lead to one pipe or file, the text is therefore "to-out;to-err;" in that order.
		WriteFile(out, "to-out;", 7, &put, nullptr);
		WriteFile(err, "to-err;", 7, &put, nullptr);
		ExitProcess(7);
	}
	// Reached by "tree" and "leaf". The sleep is far longer than the limits set on these children,
	// and the 9 would show that a child ran to its end instead of being stopped.
	Sleep(60000);
	ExitProcess(9);
}

TEST(ProcessUtil, TimeOutEndsTheWholeTree)
{
	std::string pids = tempName("pt");
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "tree");
	// The child would sleep for 60 seconds, so only the limit can end this call; -1 reports that,
	// where a child left alone would give 9.
	int code = system_withTimeout(selfCommand("ProcessUtilChild.Role").c_str(), nullptr, 2, 0, 1);
	// Cleared straight after the start, since any later child of this process would inherit the
	// role.
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	EXPECT_EQ(code, -1);
	std::vector<DWORD> seen = readPids(pids);
	// Both pids must be in the file. With an empty list the loop below would check nothing and
	// still pass.
	ASSERT_EQ(seen.size(), 2u) << "child and grandchild both started";
	for (DWORD pid : seen)
		EXPECT_FALSE(running(pid)) << pid;
	DeleteFileA(pids.c_str());
	// A command that cannot start, and one that ends in time.
	EXPECT_NE(system_withTimeout("C:\\no\\such\\program.exe", nullptr, 5, 0, 1), 0);
	// "exit" is a command of the interpreter, not a program, so this 4 also shows that the command
	// line goes through the interpreter.
	EXPECT_EQ(system_withTimeout("exit 4", nullptr, 30, 0, 1), 4);
}

TEST(ProcessUtil, QueryableProcessCapturesBothStreamsIntoAFile)
{
	std::string pids = tempName("pq");
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string out = std::string(tmp) + "hk_pu_capture\\sub\\out.txt"; // folders are made
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "print");
	int pid = 0;
	HkCapturedOutput console; // the output thread echoes to the console
	QueryableProcessHandle *h =
		StartQueryableProcessEx(selfCommand("ProcessUtilChild.Role").c_str(), nullptr, 1, 0, 1, out.c_str(), &pid);
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	ASSERT_NE(h, nullptr);
	EXPECT_GT(pid, 0);
	int code = 0;
	// Polls for the end, with a sleep of 1 ms and at most 60000 rounds. The call that finds the
	// child finished stores its exit code and sets h to null, which the next check confirms.
	for (int i = 0; i < 60000 && !QueryableProcessComplete(&h, &code); i++)
		Sleep(1);
	EXPECT_EQ(h, nullptr);
	EXPECT_EQ(code, 7);
	const std::string echoed = console.take();
	// Searched for rather than compared whole, as the console may carry more than the child's
	// text. The file below has to match exactly.
	EXPECT_NE(echoed.find("to-out;to-err;"), std::string::npos) << echoed;
	HANDLE f = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	char buf[64] = {0};
	DWORD got = 0;
	ReadFile(f, buf, sizeof(buf) - 1, &got, nullptr);
	CloseHandle(f);
	EXPECT_EQ(std::string(buf), "to-out;to-err;");
	DeleteFileA(out.c_str());
	DeleteFileA(pids.c_str());
	// Completed (null) handle: finished, exit code -1.
	code = 0;
	EXPECT_TRUE(QueryableProcessComplete(&h, &code));
	EXPECT_EQ(code, -1);
	// An output file that cannot be opened: no handle.
	EXPECT_EQ(StartQueryableProcessEx("exit 0", nullptr, 1, 0, 1, "Z:\\dev\\null\\no\\x.txt", nullptr), nullptr);
}

TEST(ProcessUtil, KillQueryableProcessEndsTheTreeAndFreesTheHandle)
{
	std::string pids = tempName("pk");
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "tree");
	QueryableProcessHandle *h =
		StartQueryableProcessEx(selfCommand("ProcessUtilChild.Role").c_str(), nullptr, 1, 0, 1, nullptr, nullptr);
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	ASSERT_NE(h, nullptr);
	// Waits up to 200 x 50 ms for the grandchild. A kill before it had started would not show that
	// the whole tree is ended.
	for (int i = 0; i < 200 && readPids(pids).size() < 2; i++)
		Sleep(50);
	std::vector<DWORD> seen = readPids(pids);
	ASSERT_EQ(seen.size(), 2u);
	// Takes the address of the handle so that it can free it and leave null behind, which makes
	// the second call below harmless.
	KillQueryableProcess(&h);
	EXPECT_EQ(h, nullptr);
	for (DWORD pid : seen)
		EXPECT_FALSE(running(pid)) << pid;
	KillQueryableProcess(&h); // null: nothing
	DeleteFileA(pids.c_str());
	// Pid 0 and the calling process itself are refused with 0. If the second were carried out,
	// this test program would end here.
	EXPECT_EQ(killProcessTree(0), 0);
	EXPECT_EQ(killProcessTree(GetCurrentProcessId()), 0);
}

TEST(ProcessUtil, GetOutputCollectsBothStreamsAndTheExitCode)
{
	std::string pids = tempName("po");
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "print");
	char *output = nullptr;
	// Returns the child's exit code and leaves both streams in one string, which the caller frees
	// with estrDestroy.
	int code = system_getOutput(selfCommand("ProcessUtilChild.Role").c_str(), &output);
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	EXPECT_EQ(code, 7);
	ASSERT_NE(output, nullptr);
	EXPECT_NE(std::string(output).find("to-out;to-err;"), std::string::npos) << output;
	estrDestroy(&output);
	DeleteFileA(pids.c_str());
	// A command that cannot start gives -1, clearly apart from the 7 of a child that ran.
	EXPECT_EQ(system_getOutput("C:\\no\\such\\program.exe", &output), -1);
}

TEST(ProcessUtil, SystemRunReturnsTheInterpretersResult)
{
	// As "exit" exists only inside the interpreter, the result is the interpreter's own exit code,
	// passed on unchanged.
	EXPECT_EQ(system_run("exit 5"), 5);
	EXPECT_EQ(system_run("exit 0"), 0);
}

// ---- Kill by name: copies of this program under two names ----

namespace {
// Owns the process handle until finish closes it. While the handle is open, Windows does not give
// the pid to another process, so the checks by pid cannot hit a stranger.
struct NamedChild {
	HANDLE process = nullptr;
	DWORD pid = 0;
};

// Sets the role only around the start, where the child inherits it. When the start fails, process
// stays null, which the caller has to check.
NamedChild startCopy(const std::string &exe)
{
	NamedChild c;
	SetEnvironmentVariableA("HK_PU_ROLE", "leaf");
	STARTUPINFOA si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	std::string cmd = "\"" + exe + "\" --gtest_filter=ProcessUtilChild.Role";
	if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
		CloseHandle(pi.hThread);
		c.process = pi.hProcess;
		c.pid = pi.dwProcessId;
	}
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	return c;
}

// Waits up to five seconds, since a killed process may take a moment to go. A child that is meant
// to survive costs that whole time before the answer is false.
bool ended(const NamedChild &c)
{
	return WaitForSingleObject(c.process, 5000) == WAIT_OBJECT_0;
}

// Also used on children that were already killed: the terminate then fails without effect and the
// wait returns at once. Waiting before closing matters because a running program's file cannot be
// deleted.
void finish(NamedChild &c)
{
	TerminateProcess(c.process, 0);
	WaitForSingleObject(c.process, 5000);
	CloseHandle(c.process);
}
} // namespace

TEST(ProcessUtil, KillByNameHonoursFDPrefixAndExclusion)
{
	char tmp[MAX_PATH], self[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	GetModuleFileNameA(nullptr, self, MAX_PATH);
	std::string dir = std::string(tmp) + "hkpu_kill";
	CreateDirectoryA(dir.c_str(), nullptr);
	std::string plain = dir + "\\hkpukill.exe", fd = dir + "\\hkpukillFD.exe";
	// The kill goes by program name, so the children run under names of their own; killing by this
	// program's name would take the test down too.
	ASSERT_TRUE(CopyFileA(self, plain.c_str(), FALSE));
	ASSERT_TRUE(CopyFileA(self, fd.c_str(), FALSE));
	std::string pids = tempName("pn");
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());

	// One call and its outcome for the two copies. The first row names "hkpukill" without the FD
	// flag, so hkpukill.exe ends and hkpukillFD.exe lives on; the third has the flag, but its
	// folder prefix fits neither copy, so both live.
	struct Case {
		const char *name;
		uint8_t alsoFD, compareMode;
		const char *prefix; // "@" stands for the copies' folder
		bool excludePlain;
		bool plainEnds, fdEnds;
	} cases[] = {
		{"hkpukill", 0, 0, nullptr, false, true, false},    // ".exe" added, FD variant spared
		{"hkpukill.exe", 1, 0, nullptr, false, true, true}, // with the FD flag
		{"HKPUKILL", 1, 0, "C:\\nowhere\\", false, false, false},
		{"hkpukill", 1, 0, "@", false, true, true},
		{"hkpukill", 1, 0, nullptr, true, false, true},
		{"hkpukillX64", 0, 1, nullptr, false, true, true}, // name equivalence
	};
	for (const Case &c : cases) {
		// Each row starts a fresh pair, because the row before may have ended one or both.
		NamedChild a = startCopy(plain), b = startCopy(fd);
		ASSERT_TRUE(a.process && b.process);
		for (int i = 0; i < 200 && readPids(pids).size() < 2; i++) // both are up
			Sleep(20);
		// Stays null when nothing is excluded; the first push creates the array, and it is
		// destroyed after each row.
		int *excluded = nullptr;
		if (c.excludePlain)
			ea32Push(&excluded, (int)a.pid);
		// Kept in a variable of its own because the options hold only a pointer to its text, which
		// must stay valid during the call.
		std::string prefix = c.prefix && c.prefix[0] == '@' ? dir : (c.prefix ? c.prefix : "");
		KillProcessOptions o = {c.name, 1, excluded, c.alsoFD, c.compareMode, c.prefix ? prefix.c_str() : nullptr};
		// More than 2 is expected even in the row where neither copy ends, so this result is not
		// the number of processes killed. What was really killed is decided by ended() below.
		EXPECT_GT(killAllProcessesEx(&o), 2) << c.name;
		EXPECT_EQ(ended(a), c.plainEnds) << c.name;
		EXPECT_EQ(ended(b), c.fdEnds) << c.name;
		ea32Destroy(&excluded);
		finish(a);
		finish(b);
		// Removes the two pids of this row. If they stayed, the next row's wait for two entries
		// would be over before its children were up.
		DeleteFileA(pids.c_str());
	}
	// Without the FD flag the plain name alone.
	NamedChild a = startCopy(plain), b = startCopy(fd);
	for (int i = 0; i < 200 && readPids(pids).size() < 2; i++)
		Sleep(20);
	// The last argument is the FD flag again: with 0 the FD copy does not count as "hkpukill",
	// with 1 it does.
	EXPECT_TRUE(processIsNamedEx(a.pid, "hkpukill", 0));
	EXPECT_FALSE(processIsNamedEx(b.pid, "hkpukill", 0));
	EXPECT_TRUE(processIsNamedEx(b.pid, "hkpukill", 1));
	// Counting and finding by name include the FD copy, while killAllProcessesNamed below spares
	// it. The two must not be taken to cover the same processes.
	EXPECT_EQ(countProcessesNamed("hkpukill"), 2);
	int *found = nullptr;
	findProcessesNamed("hkpukill", &found);
	EXPECT_EQ(ea32Size(&found), 2);
	ea32Destroy(&found);
	EXPECT_GT(killAllProcessesNamed("hkpukill"), 2);
	EXPECT_TRUE(ended(a));
	EXPECT_FALSE(ended(b));
	// Ends the FD copy by pid, which no name rule protects. The finish(b) below then only has its
	// handle to close.
	EXPECT_EQ(killProcessById(b.pid), 1);
	EXPECT_TRUE(ended(b));
	finish(a);
	finish(b);
	// A process that cannot be opened is not reported as ended.
	EXPECT_EQ(killProcessById(0xFFFFFFF0u), 0);
	SetEnvironmentVariableA("HK_PU_PIDS", nullptr);
	DeleteFileA(pids.c_str());
	// Possible only now that both finish calls have waited for the children, as a running
	// program's file cannot be deleted.
	DeleteFileA(plain.c_str());
	DeleteFileA(fd.c_str());
	RemoveDirectoryA(dir.c_str());
}

TEST(ProcessUtil, ThreadAndModuleWalksSeeThisProcess)
{
	int threads = 0;
	// The lambda captures nothing, so it converts to a plain callback, and its counter travels
	// through userData. Returning 1 keeps the walk going.
	forEachThread([](ForEachThreadInfo *i) { (*(int *)i->userData)++; return 1; }, GetCurrentProcessId(), &threads);
	EXPECT_GE(threads, 1);
	std::vector<std::string> paths;
	forEachModule([](ForEachModuleInfo *i) { ((std::vector<std::string> *)i->userData)->push_back(i->path); return 1; },
		GetCurrentProcessId(), &paths);
	ASSERT_FALSE(paths.empty());
	// The program itself comes first in the module walk, before its libraries.
	EXPECT_NE(paths[0].find("process_util_test.exe"), std::string::npos) << paths[0];
	EXPECT_EQ(forEachThread(nullptr, 0, nullptr), 0);
	EXPECT_EQ(forEachModule(nullptr, 0, nullptr), 0);
}

// ---- Output with a time-out, input from buffers, pipes ----

TEST(ProcessUtil, GetOutputExCollectsOutputOrGivesUpLeavingTheChildAlive)
{
	// One pid file serves both halves; it is deleted in between so that the second half finds
	// exactly one entry, its own child.
	std::string pids = tempName("px");
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "print");
	char *output = nullptr;
	EXPECT_EQ(system_getOutputEx(selfCommand("ProcessUtilChild.Role").c_str(), &output, 60), 7);
	ASSERT_NE(output, nullptr);
	EXPECT_NE(std::string(output).find("to-out;to-err;"), std::string::npos) << output;
	estrClear(&output);
	DeleteFileA(pids.c_str());

	// A child that writes nothing and sleeps: -1 after the limit, still running.
	SetEnvironmentVariableA("HK_PU_ROLE", "leaf");
	// The child sleeps much longer than the limit, so the call gives up with -1. Unlike
	// system_withTimeout it leaves the child running, and the test has to end it further down.
	EXPECT_EQ(system_getOutputEx(selfCommand("ProcessUtilChild.Role").c_str(), &output, 1), -1);
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	std::vector<DWORD> seen = readPids(pids);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_TRUE(processIsRunning(seen[0]));
	// The name is compared as a whole and without regard to case, with ".exe" left out. An empty
	// name fits any running process, but the mere beginning "process_util" does not fit.
	EXPECT_TRUE(processIsRunningWithName(seen[0], "process_util_test"));
	EXPECT_TRUE(processIsRunningWithName(seen[0], "PROCESS_UTIL_TEST"));
	EXPECT_TRUE(processIsRunningWithName(seen[0], ""));
	EXPECT_FALSE(processIsRunningWithName(seen[0], "process_util"));
	// 1 means that the tree was ended, against the 0 for refused pids in the kill test above. It
	// also cleans up the child left running by the time-out.
	EXPECT_EQ(killProcessTree(seen[0]), 1);
	EXPECT_FALSE(processIsRunning(seen[0]));
	EXPECT_FALSE(processIsRunning(0xFFFFFFF0u));
	EXPECT_TRUE(processIsRunning(GetCurrentProcessId()));
	estrDestroy(&output);
	DeleteFileA(pids.c_str());
	EXPECT_EQ(system_getOutputEx("C:\\no\\such\\program.exe", &output, 5), -1);
	// output was destroyed just before, and a start that fails must not leave a new string in it.
	EXPECT_EQ(output, nullptr);
}

TEST(ProcessUtil, OverlappedPipesCarryBytesAndRefuseOtherFlags)
{
	HANDLE r = nullptr, w = nullptr;
	SetLastError(0);
	EXPECT_FALSE(createOverlappedPipe(&r, &w, nullptr, 0, FILE_FLAG_WRITE_THROUGH, 0));
	EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
	// One flag besides FILE_FLAG_OVERLAPPED is enough to refuse the pipe, even when the overlapped
	// flag is there too. The handles are left as they were.
	EXPECT_FALSE(createOverlappedPipe(&r, &w, nullptr, 0, 0, FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING));
	EXPECT_EQ(r, nullptr);
	// Two pipes at once (each name is new), the first one overlapped.
	HANDLE r2 = nullptr, w2 = nullptr;
	// Only the read end is overlapped here, so reads from r need an OVERLAPPED structure, while
	// writes to w stay plain.
	ASSERT_TRUE(createOverlappedPipe(&r, &w, nullptr, 0, FILE_FLAG_OVERLAPPED, 0));
	ASSERT_TRUE(createOverlappedPipe(&r2, &w2, nullptr, 64, 0, 0));
	DWORD put = 0, got = 0;
	ASSERT_TRUE(WriteFile(w, "overlapped", 10, &put, nullptr));
	OVERLAPPED ol = {};
	ol.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	char buf[32] = {0};
	// Either outcome is right: the read may finish at once, or report ERROR_IO_PENDING and be
	// waited for. Both paths leave the byte count in got.
	if (!ReadFile(r, buf, sizeof(buf), &got, &ol)) {
		ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
		ASSERT_TRUE(GetOverlappedResult(r, &ol, &got, TRUE));
	}
	EXPECT_EQ(std::string(buf, got), "overlapped");
	ASSERT_TRUE(WriteFile(w2, "plain", 5, &put, nullptr));
	// Neither end of the second pipe is overlapped, so an ordinary read without the structure must
	// work.
	EXPECT_TRUE(ReadFile(r2, buf, sizeof(buf), &got, nullptr));
	EXPECT_EQ(std::string(buf, got), "plain");
	CloseHandle(ol.hEvent);
	for (HANDLE h : {r, w, r2, w2})
		CloseHandle(h);
}

TEST(ProcessUtil, SendInputFeedsTheWholeBufferToTheChild)
{
	std::string pids = tempName("pi"), out = tempName("pj");
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_OUT", out.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "stdin");
	std::string small = "hello input";
	// The "stdin" child exits with the number of bytes it read, so a result equal to the size
	// shows that none were lost. The file comparison then checks their content and order.
	EXPECT_EQ(system_sendInput(selfCommand("ProcessUtilChild.Role").c_str(), small.data(), (int)small.size(), 0, 1),
		(int)small.size());
	EXPECT_EQ(readText(out), small);
	// More than any pipe buffer holds: every byte arrives, in order.
	std::string big(300000, 'x');
	// A running alphabet instead of one letter, so that a block written twice or in the wrong
	// place can show up in the comparison.
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)('a' + i % 26);
	EXPECT_EQ(system_sendInput(selfCommand("ProcessUtilChild.Role").c_str(), big.data(), (int)big.size(), 0, 1),
		(int)big.size());
	EXPECT_EQ(readText(out), big);
	// Detached: 259 at once; the child still gets the bytes.
	DeleteFileA(out.c_str());
	// The output file is deleted as well, so the loop below cannot mistake the text of the
	// previous run for a new one.
	DeleteFileA(pids.c_str());
	EXPECT_EQ(system_sendInput(selfCommand("ProcessUtilChild.Role").c_str(), "later", 5, 1, 1), 259);
	// The detached call returns before the child has written, so the file is polled, for up to
	// 1000 x 10 ms.
	for (int i = 0; i < 1000 && readText(out) != "later"; i++)
		Sleep(10);
	EXPECT_EQ(readText(out), "later");
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	EXPECT_EQ(system_sendInput("C:\\no\\such\\program.exe", "x", 1, 0, 1), -1);
	DeleteFileA(out.c_str());
	DeleteFileA(pids.c_str());
}

TEST(ProcessUtil, PipesFromBuffersGiveTheirBytesBack)
{
	std::string data(5000, 0);
	// As 7 is odd, the low byte of i * 7 runs through all 256 values, zero included, which shows
	// that the bytes are not treated as text. At i = 37 the product 259 wraps to 3.
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7);
	HANDLE r = pipeFromBuffer(data.data(), (int)data.size());
	ASSERT_NE(r, nullptr);
	// Ten bytes longer than the data, so the result must be the number of bytes read and not the
	// size of the buffer.
	std::string back(data.size() + 10, 0);
	EXPECT_EQ(pipeReadAndClose(&back[0], (int)back.size(), r), (int)data.size());
	back.resize(data.size());
	EXPECT_EQ(back, data);
	// A shorter read leaves the rest; an empty buffer reads nothing.
	r = pipeFromBuffer("abcdef", 6);
	char four[4];
	// The handle is closed by this call, so the last two bytes, "ef", are gone and the next case
	// needs a new pipe.
	EXPECT_EQ(pipeReadAndClose(four, 4, r), 4);
	EXPECT_EQ(std::string(four, 4), "abcd");
	r = pipeFromBuffer("", 0);
	// A size of 0 is valid and gives a pipe that is at its end at once; a negative size gives no
	// pipe at all.
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(pipeReadAndClose(four, 4, r), 0);
	EXPECT_EQ(pipeFromBuffer("x", -1), nullptr);
}

// ---- The full-debug rewrite ----

namespace {
// Creates an empty file and moves its last write time back, so that a test can decide which of two
// files is newer without waiting.
void touchAt(const std::string &path, int secondsAgo)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	FILETIME now;
	GetSystemTimeAsFileTime(&now);
	// The two halves are joined into one 64-bit number so that the subtraction can borrow from the
	// high half.
	ULARGE_INTEGER t;
	t.LowPart = now.dwLowDateTime;
	t.HighPart = now.dwHighDateTime;
	// File times count steps of 100 ns, ten million to the second: 3600 seconds are 36,000,000,000
	// steps.
	t.QuadPart -= (ULONGLONG)secondsAgo * 10000000ull;
	FILETIME at = {t.LowPart, t.HighPart};
	SetFileTime(f, nullptr, nullptr, &at);
	CloseHandle(f);
}
} // namespace

TEST(ProcessUtil, FullDebugRewritePrefersANewerFDBuild)
{
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = std::string(tmp) + "hkpu_fd";
	CreateDirectoryA(dir.c_str(), nullptr);
	std::string d = dir + "\\";
	touchAt(d + "tool.exe", 3600);
	touchAt(d + "toolFD.exe", 60);   // newer: taken
	touchAt(d + "stale.exe", 60);
	touchAt(d + "staleFD.exe", 3600); // older: not taken
	// Only the program name may change. The arguments and the quotes around the name stay as
	// written, and a name with no FD file, or with an older one, is left alone.
	struct {
		std::string in, out;
	} cases[] = {
		{"\"" + d + "tool.exe\" -a \"b c\"", "\"" + d + "toolFD.exe\" -a \"b c\""},
		{"  \"" + d + "tool\" -x  ", "\"" + d + "toolFD.exe\" -x"}, // ".exe" added, trimmed
		{d + "tool.exe -a", d + "toolFD.exe -a"},
		{d + "tool", d + "toolFD.exe"},
		{d + "stale.exe -a", d + "stale.exe -a"},
		{"\"" + d + "stale.exe\"", "\"" + d + "stale.exe\""},
		{d + "missing.exe -a", d + "missing.exe -a"},
	};
	for (const auto &c : cases) {
		char *cmd = nullptr;
		estrCopy2(&cmd, c.in.c_str());
		// Takes the address of the string because the rewrite makes it longer, which may move it.
		fixupEntireCommandStringForFullDebugFixup(&cmd);
		EXPECT_EQ(std::string(cmd), c.out) << c.in;
		estrDestroy(&cmd);
	}
	// A quote without its end, or an empty quoted name: reported, only trimmed.
	for (const char *bad : {" \"C:\\tool.exe -a ", "\"\" -a"}) {
		HkAssertRecorder rec;
		char *cmd = nullptr;
		estrCopy2(&cmd, bad);
		fixupEntireCommandStringForFullDebugFixup(&cmd);
		// Builds the expected text by cutting spaces at both ends: the first input becomes
		// "C:\tool.exe -a with its single quote still in front.
		std::string trimmed(bad);
		trimmed.erase(0, trimmed.find_first_not_of(' '));
		trimmed.erase(trimmed.find_last_not_of(' ') + 1);
		EXPECT_EQ(std::string(cmd), trimmed);
		EXPECT_EQ(rec.contains(("fixupEntireCommandStringForFullDebugFixup called with input string <<" + trimmed +
					   ">>, which is improperly formatted").c_str()),
			1) << bad;
		estrDestroy(&cmd);
	}
	// Detached starts with the rewrite (development mode here) start the FD build.
	ASSERT_FALSE(utilsIsProductionMode());
	// Static because the hook is a plain function without captures and can only reach variables of
	// static storage.
	static std::string sStarted;
	// Stands in for the real start, since toolFD.exe is an empty file that could not run. The 1234
	// must come back as the result of the detach call.
	systemSetStartHookForTest([](const SystemStartRequest *r) {
		sStarted = r->commandLine;
		return 1234;
	});
	EXPECT_EQ(system_detach_with_fulldebug_fixup(("\"" + d + "tool.exe\" -a").c_str(), 0, 1), 1234);
	EXPECT_EQ(sStarted, "\"" + d + "toolFD.exe\" -a");
	// Must be taken out again, or later tests would get 1234 instead of a running child.
	systemSetStartHookForTest(nullptr);

	char *exe = nullptr;
	// The name is given in capitals while the files are in small letters: the lookup ignores case,
	// and FD goes in before the extension without changing the rest.
	estrCopy2(&exe, (d + "TOOL.EXE").c_str());
	fixupExeNameForFullDebug(&exe);
	EXPECT_EQ(std::string(exe), d + "TOOLFD.EXE");
	estrDestroy(&exe);
	for (const char *f : {"tool.exe", "toolFD.exe", "stale.exe", "staleFD.exe"})
		DeleteFileA((d + f).c_str());
	RemoveDirectoryA(dir.c_str());
}

// ---- Other starts and this process's arguments ----

TEST(ProcessUtil, CommandLineArgumentsFollowTheProgram)
{
	// After an unquoted program the blanks are skipped, so "prog.exe    -a" gives "-a". After a
	// quoted one the text starts right behind the closing quote, so the blank is kept and the
	// result is " -a ...".
	struct {
		const char *line, *args;
	} cases[] = {
		{"prog.exe", ""},
		{"\"C:\\Program Files\\prog.exe\"", ""},
		{"prog.exe -a -b", "-a -b"},
		{"prog.exe    -a", "-a"},
		{" \t\r\nprog.exe -a", "-a"},
		{"\"C:\\Program Files\\prog.exe\" -a \"b c\"", " -a \"b c\""},
		{"\"C:\\x.exe\"-a", "-a"},
		{"\"unterminated -a", ""},
		{"", ""},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(commandLineArgumentsOf(c.line), c.args) << c.line;
	// Null gives an empty string, not null, so the result can be used without a check.
	EXPECT_STREQ(commandLineArgumentsOf(nullptr), "");
	// This test program runs with its filter option at least.
	EXPECT_NE(std::string(getCommandLineArguments()).find("--gtest"), std::string::npos) << getCommandLineArguments();
}

TEST(ProcessUtil, DetachInDirectoryFindsTheProgramThere)
{
	char tmp[MAX_PATH], self[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	GetModuleFileNameA(nullptr, self, MAX_PATH);
	std::string dir = std::string(tmp) + "hkpu_indir";
	CreateDirectoryA(dir.c_str(), nullptr);
	std::string copy = dir + "\\hkpuwhere.exe";
	// The copy's name exists only in this folder, so a successful start shows that the program was
	// looked up there.
	ASSERT_TRUE(CopyFileA(self, copy.c_str(), FALSE));
	std::string out = tempName("pw"), pids = tempName("pv");
	SetEnvironmentVariableA("HK_PU_OUT", out.c_str());
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "where");
	// tempName has already created this file. With it removed, any text found later can only come
	// from the child.
	DeleteFileA(out.c_str());
	EXPECT_EQ(system_detachInDirectory("  hkpuwhere.exe --gtest_filter=ProcessUtilChild.Role ", dir.c_str()), 0);
	std::string text;
	// Each round reads the file again into text and stops at the first content, after 10 seconds
	// at the latest.
	for (int i = 0; i < 1000 && (text = readText(out)).empty(); i++)
		Sleep(10);
	// The first content may be seen while the child is still writing, so the file is read once
	// more after a short pause.
	Sleep(50);
	text = readText(out);
	EXPECT_EQ(text.substr(0, text.find('\n')), dir) << text;
	EXPECT_NE(text.find("hkpuwhere.exe\n--gtest_filter=ProcessUtilChild.Role"), std::string::npos) << text;
	// Not in the folder: nothing to start.
	EXPECT_EQ(system_detachInDirectory("hkpu_not_there.exe", dir.c_str()), -1);
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	// The detached call gives no handle to wait on, and the file cannot be deleted while the child
	// runs. The delete is therefore repeated until it succeeds.
	for (int i = 0; i < 500 && !DeleteFileA(copy.c_str()); i++)
		Sleep(10);
	RemoveDirectoryA(dir.c_str());
	DeleteFileA(out.c_str());
	DeleteFileA(pids.c_str());
}

TEST(ProcessUtil, SpawnProcessPassesTheArgumentsAsWritten)
{
	char self[MAX_PATH];
	GetModuleFileNameA(nullptr, self, MAX_PATH);
	std::string out = tempName("ps"), pids = tempName("pt");
	SetEnvironmentVariableA("HK_PU_OUT", out.c_str());
	SetEnvironmentVariableA("HK_PU_PIDS", pids.c_str());
	SetEnvironmentVariableA("HK_PU_ROLE", "where");
	std::string cmd = std::string("\"") + self + "\" --gtest_filter=ProcessUtilChild.Role \"two words\" plain";
	// With HK_P_WAIT the result is the exit code, 5 from the "where" role.
	EXPECT_EQ(spawnProcess(cmd.c_str(), HK_P_WAIT), 5);
	std::string text = readText(out);
	// The arguments are the last line of the child's report. The quotes around "two words" must
	// still be there; without them the child would see two arguments.
	EXPECT_EQ(text.substr(text.rfind('\n') + 1), "--gtest_filter=ProcessUtilChild.Role \"two words\" plain") << text;
	// No wait: the process handle.
	DeleteFileA(out.c_str());
	// Without waiting the result is a process handle, which the caller has to wait on and close.
	intptr_t h = spawnProcess(cmd.c_str(), HK_P_NOWAIT);
	ASSERT_NE(h, -1);
	ASSERT_NE(h, 0);
	EXPECT_EQ(WaitForSingleObject((HANDLE)h, 30000), WAIT_OBJECT_0);
	DWORD code = 0;
	GetExitCodeProcess((HANDLE)h, &code);
	EXPECT_EQ(code, 5u);
	CloseHandle((HANDLE)h);
	SetEnvironmentVariableA("HK_PU_ROLE", nullptr);
	DeleteFileA(out.c_str());
	DeleteFileA(pids.c_str());

	// The program and 99 arguments make 100 words, which is refused; the expected message repeats
	// the whole line.
	std::string many = "prog";
	for (int i = 0; i < 99; i++)
		many += " a";
	const std::string tooMany = "Too many args in " + many + " passed in to spawnProcess";
	struct {
		std::string line;
		int mode;
		const char *expr, *msg;
	} failures[] = {
		{"C:\\no\\such\\program.exe -a", HK_P_WAIT, "\"Could not find process\"==0", nullptr},
		{"", HK_P_WAIT, "wideArgs[0]", nullptr},
		{"   ", HK_P_WAIT, "wideArgs[0]", nullptr},
		{many, HK_P_WAIT, "iArgCount > 0", tooMany.c_str()},
		{cmd, 9, "\"Invalid mode specified\"==0", nullptr},
	};
	// A recorder for each row, so the count of one assertion belongs to that call alone. Each
	// failure gives -1, which for HK_P_NOWAIT is also never a handle to close.
	for (const auto &f : failures) {
		HkAssertRecorder rec;
		EXPECT_EQ(spawnProcess(f.line.c_str(), f.mode), -1) << f.line;
		EXPECT_TRUE(rec.raised(f.expr, f.msg)) << f.line;
		EXPECT_EQ(rec.asserts(), 1) << f.line;
	}
}

TEST(ProcessUtil, PrivateWorkingSetIsWholePagesOrNothing)
{
	SYSTEM_INFO info;
	GetSystemInfo(&info);
	uint64_t bytes = getProcessPrivateWorkingSet(GetCurrentProcess());
	// A result of 0 passes as well, as 0 is a multiple of any page size, so systems that cannot
	// tell are covered.
	EXPECT_EQ(bytes % info.dwPageSize, 0u); // Wine cannot read working sets: 0 here
	EXPECT_EQ(getProcessPrivateWorkingSet(NULL), 0u);
}

// A command written with "./" or ".\" that exists only without it starts on
// the second try; one that exists under neither name does not.
TEST(ProcessUtil, DotSlashCommandsAreRetriedWithoutThePrefix)
{
	char sys[MAX_PATH];
	GetSystemDirectoryA(sys, MAX_PATH);
	for (const char *prefix : {"./", ".\\"}) {
		// The system folder is a full path, so putting "./" in front makes something like
		// ./C:\Windows\system32\cmd.exe, which names no file. Only the second try, without the
		// prefix, can start it.
		std::string cmd = std::string(prefix) + sys + "\\cmd.exe /c exit 0";
		EXPECT_GT(system_wait(cmd.c_str(), 0, 1), 0) << cmd;
	}
	EXPECT_EQ(system_wait("./hk_no_such_program.exe", 0, 1), 0);
}

// Pipes squatting on the names a pipe of this process would have had without
// its random part take nothing: the new pipe is a pipe of its own.
TEST(ProcessUtil, OverlappedPipeNamesCannotBeTakenFirst)
{
	std::vector<HANDLE> squatters;
	// Takes the names for this process's pid with the counters 0 to 299, in case earlier tests
	// have already used up some of them.
	for (unsigned counter = 0; counter < 300; counter++) {
		char name[MAX_PATH];
		quick_sprintf(name, sizeof(name), "\\\\.\\Pipe\\RemoteExeAnon.%08x.%08x", (unsigned)GetCurrentProcessId(), counter);
		HANDLE h = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
			4096, 0, nullptr);
		if (h != INVALID_HANDLE_VALUE)
			squatters.push_back(h);
	}
	// Some names may be impossible to take, so not all 300 are required, only enough for the check
	// to mean something.
	ASSERT_GT(squatters.size(), 200u);
	HANDLE r = nullptr, w = nullptr;
	ASSERT_TRUE(createOverlappedPipe(&r, &w, nullptr, 0, 0, 0));
	DWORD put = 0, got = 0;
	// The text written to w has to come out of r. Had either end been joined to a squatter, it
	// would not arrive here.
	ASSERT_TRUE(WriteFile(w, "mine", 4, &put, nullptr));
	char buf[8] = {0};
	ASSERT_TRUE(ReadFile(r, buf, sizeof(buf), &got, nullptr));
	EXPECT_EQ(std::string(buf, got), "mine");
	CloseHandle(r);
	CloseHandle(w);
	for (HANDLE h : squatters)
		CloseHandle(h);
}

// While the profiler records, each walk runs in its zone with the system
// calls and the callbacks in zones inside it.
TEST(ProcessUtil, WalksRunInProfilerZones)
{
	autoTimerInit();
	// The reader must be attached before the walks and stay until the zones have been looked at,
	// as the zones are recorded for it.
	AutoTimerFrameReader *reader = autoTimerFrameReaderAttach(hkIgnoreFrame, nullptr);
	ASSERT_TRUE(reader);
	int seen = 0;
	forEachProcess([](ForEachProcessInfo *i) { (*(int *)i->userData)++; return 1; }, &seen);
	forEachThread([](ForEachThreadInfo *i) { (*(int *)i->userData)++; return 1; }, GetCurrentProcessId(), &seen);
	// Returns 0 and so stops at the first module, while the two walks before it run to their end.
	// Zones must be closed on this early way out too.
	forEachModule([](ForEachModuleInfo *i) { (*(int *)i->userData)++; return 0; }, GetCurrentProcessId(), &seen);
	EXPECT_EQ(autoTimerThreadCallDepth(), 0) << "every zone closed";
	PerformanceInfo *processes = hkZoneNamed(autoTimerThreadFirstZone(0), "forEachProcess");
	ASSERT_NE(processes, nullptr);
	// Searched among the children of the walk's zone, so a zone of the same name elsewhere does
	// not count.
	for (const char *name : {"CreateToolhelp32Snapshot", "Process32First", "Process32Next", "callback", "CloseHandle"})
		EXPECT_NE(hkZoneNamed(processes->firstChild, name), nullptr) << name;
	PerformanceInfo *threads = hkZoneNamed(autoTimerThreadFirstZone(0), "forEachThread");
	ASSERT_NE(threads, nullptr);
	for (const char *name : {"CreateToolhelp32Snapshot", "Thread32First", "Thread32Next", "callback", "CloseHandle"})
		EXPECT_NE(hkZoneNamed(threads->firstChild, name), nullptr) << name;
	PerformanceInfo *modules = hkZoneNamed(autoTimerThreadFirstZone(0), "forEachModule");
	ASSERT_NE(modules, nullptr);
	EXPECT_NE(hkZoneNamed(modules->firstChild, "callback"), nullptr);
	autoTimerFrameReaderDetach(&reader);
	// All three walks add to one counter: at least one process, one thread and one module make 3.
	EXPECT_GT(seen, 2);
}

// The redirection switches succeed exactly in a 32-bit process on a 64-bit
// system; elsewhere they give 0.
TEST(ProcessUtil, Wow64SwitchesAnswerWhetherThereIsRedirection)
{
	BOOL wow64 = FALSE;
	IsWow64Process(GetCurrentProcess(), &wow64);
	// Disabling comes first, so that the second call turns redirection back on for whatever this
	// process does afterwards.
	EXPECT_EQ(wow64DisableFsRedirection(), wow64 ? 1 : 0);
	EXPECT_EQ(wow64EnableFsRedirection(), wow64 ? 1 : 0);
}
