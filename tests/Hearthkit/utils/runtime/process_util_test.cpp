// Starting children and walking the machine's processes.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "process_util.h"
#include "sysutil.h"

namespace {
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
	EXPECT_EQ(forEachProcess(nullptr, nullptr), 0);
}

TEST(ProcessUtil, ChildrenStartAndAreWaitedFor)
{
	char sys[MAX_PATH];
	GetSystemDirectoryA(sys, MAX_PATH);
	std::string cmd = std::string("\"") + sys + "\\cmd.exe\" /c exit 3";
	EXPECT_GT(system_wait(cmd.c_str(), 0, 1), 0);
	EXPECT_EQ(system_detach("C:\\no\\such\\program.exe", 0, 0), 0);
	// Output to a handle: the child's text lands in the file.
	char tmp[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	GetTempFileNameA(tmp, "pu", 0, path);
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	HANDLE out = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(out, INVALID_HANDLE_VALUE);
	std::string echo = std::string("\"") + sys + "\\cmd.exe\" /c echo hello";
	int pid = systemStartProcessWithOutput(nullptr, echo.c_str(), nullptr, out);
	CloseHandle(out);
	ASSERT_GT(pid, 0);
	HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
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
	EXPECT_EQ(std::string(buf).rfind("hello", 0), 0u) << buf;
}
