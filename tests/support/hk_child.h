// Test helper: runs one test of the calling test program again in a child
// process, so that a crash, a stack overflow or a hang there fails the
// parent's test instead of ending the whole program.
//
//   TEST(Printf, HugePrecision)
//   {
//       if (hkInChild()) {              // the child: the risky part
//           EXPECT_EQ(quick_sprintf(b, 64, "%.2147483647f", 1.5), -1);
//           return;
//       }
//       EXPECT_EQ(hkRunInChild("Printf.HugePrecision"), 0u);
//   }
//
// hkRunInChild returns the child's exit code (0 when its test passed), or
// HK_CHILD_TIMED_OUT after timeoutMs (the child is then ended).
#pragma once

#include <windows.h>

#include <string>

#define HK_CHILD_TIMED_OUT 0xFFFFFFFEu

inline bool hkInChild()
{
	char v[4];
	return GetEnvironmentVariableA("HK_TEST_CHILD", v, sizeof(v)) > 0;
}

inline DWORD hkRunInChild(const char *testName, DWORD timeoutMs = 60000)
{
	wchar_t exe[MAX_PATH];
	if (!GetModuleFileNameW(nullptr, exe, MAX_PATH))
		return 0xFFFFFFFFu;
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=";
	for (const char *p = testName; *p; p++)
		cmd += (wchar_t)(unsigned char)*p;
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi = {};
	SetEnvironmentVariableA("HK_TEST_CHILD", "1");
	BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
	SetEnvironmentVariableA("HK_TEST_CHILD", nullptr);
	if (!started)
		return 0xFFFFFFFFu;
	DWORD code = 0xFFFFFFFFu;
	if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
		TerminateProcess(pi.hProcess, HK_CHILD_TIMED_OUT);
		WaitForSingleObject(pi.hProcess, INFINITE);
		code = HK_CHILD_TIMED_OUT;
	} else {
		GetExitCodeProcess(pi.hProcess, &code);
	}
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return code;
}
