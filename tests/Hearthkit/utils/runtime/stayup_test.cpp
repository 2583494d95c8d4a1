// The stay-up watchdog: the child's command line and the failure count.
#include "hk_test.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "stayup.h"

namespace {
std::wstring widen(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
	std::wstring w(n, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
	w.resize(n - 1);
	return w;
}

std::vector<std::string> splitLikeWindows(const char *cmd)
{
	int n = 0;
	LPWSTR *args = CommandLineToArgvW(widen(cmd).c_str(), &n);
	std::vector<std::string> out;
	for (int i = 0; i < n; i++) {
		char buf[1024];
		WideCharToMultiByte(CP_UTF8, 0, args[i], -1, buf, sizeof(buf), nullptr, nullptr);
		out.push_back(buf);
	}
	LocalFree(args);
	return out;
}
} // namespace

TEST(StayUp, CommandLineRoundTripsThroughCommandLineToArgvW)
{
	stayUpSetHooksForTest(nullptr, nullptr, 1);
	std::vector<std::string> given = {"-x", "a b", "C:\\Program Files\\dir\\", "say \"hi\"", "", "tab\there",
		"back\\\\slash", "trail\\", "q\\\"x", "-StayUp"};
	std::vector<char *> argv = {(char *)"self.exe"};
	for (auto &a : given)
		argv.push_back(&a[0]);
	argv.push_back((char *)"-stayup"); // any case is dropped
	std::vector<std::string> got = splitLikeWindows(stayUpBuildCommandLine((int)argv.size(), argv.data()));
	char exe[MAX_PATH];
	GetModuleFileNameA(nullptr, exe, MAX_PATH);
	const char *file = strrchr(exe, '\\') ? strrchr(exe, '\\') + 1 : exe;
	std::vector<std::string> want = {exe, "-StartedByStayUp", "-StayupCount", "1", "-StayUpParentPid",
		std::to_string(GetCurrentProcessId()), "-StayUpParentExeName", file};
	want.insert(want.end(), given.begin(), given.end() - 1);
	EXPECT_EQ(got, want);
	got = splitLikeWindows(stayUpBuildCommandLine(1, argv.data()));
	ASSERT_GE(got.size(), 4u);
	EXPECT_EQ(got[3], "2");
	// Arguments alone.
	struct {
		const char *arg, *quoted;
	} cases[] = {
		{"plain", "plain"},
		{"a b", "\"a b\""},
		{"", "\"\""},
		{"dir\\ x\\", "\"dir\\ x\\\\\""},
		{"say \"hi\"", "\"say \\\"hi\\\"\""},
		{"no\\space", "no\\space"},
	};
	for (auto &c : cases)
		EXPECT_STREQ(stayUpQuoteArg(c.arg), c.quoted) << c.arg;
	stayUpSetHooksForTest(nullptr, nullptr, 1);
}

namespace {
bool gAliveNext;
DWORD gClock;
int gLaunches;
HANDLE launchHook(const char *)
{
	gLaunches++;
	HANDLE h = nullptr;
	if (gAliveNext) {
		DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &h, 0, FALSE,
			DUPLICATE_SAME_ACCESS);
		return h;
	}
	// A child that has already ended.
	char sys[MAX_PATH];
	GetSystemDirectoryA(sys, MAX_PATH);
	std::string cmd = std::string("\"") + sys + "\\cmd.exe\" /c exit 0";
	STARTUPINFOA si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
		return INVALID_HANDLE_VALUE;
	WaitForSingleObject(pi.hProcess, INFINITE);
	CloseHandle(pi.hThread);
	return pi.hProcess;
}
DWORD clockHook() { return gClock; }
HANDLE failLaunch(const char *) { return INVALID_HANDLE_VALUE; }

std::string stderrOf(HANDLE readEnd)
{
	std::string s;
	DWORD avail = 0;
	while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail) {
		char buf[256];
		DWORD got = 0;
		ReadFile(readEnd, buf, sizeof(buf), &got, nullptr);
		s.append(buf, got);
	}
	return s;
}
} // namespace

TEST(StayUp, FourthFailureStopsAndALongRunResetsTheCount)
{
	HANDLE r, w;
	ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 65536));
	HANDLE oldErr = GetStdHandle(STD_ERROR_HANDLE);
	SetStdHandle(STD_ERROR_HANDLE, w);
	char *argv[] = {(char *)"self.exe", (char *)"-StayUp"};
	stayUpSetHooksForTest(launchHook, clockHook, 1);
	gLaunches = 0;
	gClock = 1000;
	HANDLE child = INVALID_HANDLE_VALUE;
	// First launch, then three failed runs relaunch; one that stays up for
	// more than ten minutes clears the count.
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 1);
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 1);
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 1);
	gAliveNext = true;
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 1); // third failure, alive child
	gClock += 600001;
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 1); // still up: count cleared
	EXPECT_EQ(gLaunches, 4);
	gAliveNext = false;
	CloseHandle(child);
	child = launchHook(nullptr);
	for (int failure = 1; failure <= 3; failure++)
		EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 1) << failure;
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 0); // the fourth
	std::string err = stderrOf(r);
	EXPECT_NE(err.find("Started new child process [pid:"), std::string::npos) << err;
	EXPECT_NE(err.find("FAiled too many times, aborting STAYUP\n"), std::string::npos) << err;
	CloseHandle(child);
	// A child that cannot start stops the watchdog; canRelaunch holds it back.
	stayUpSetHooksForTest(failLaunch, clockHook, 1);
	child = INVALID_HANDLE_VALUE;
	EXPECT_EQ(stayUpTick(2, argv, &child, [](void *) { return 0; }, nullptr), 1);
	EXPECT_EQ(stayUpTick(2, argv, &child, nullptr, nullptr), 0);
	EXPECT_NE(stderrOf(r).find("Could not launch child process!\n"), std::string::npos);
	SetStdHandle(STD_ERROR_HANDLE, oldErr);
	CloseHandle(r);
	CloseHandle(w);
	stayUpSetHooksForTest(nullptr, nullptr, 1);
	// Not asked to stay up: the caller runs normally.
	char *plain[] = {(char *)"self.exe", (char *)"-x"};
	EXPECT_EQ(stayUpRun(2, plain, nullptr, nullptr, nullptr, nullptr), 0);
	EXPECT_FALSE(stayUpWasStartedByStayUp());
	EXPECT_EQ(stayUpGetCount(), 0);
}
