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

#include "hk_readall.h"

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

// A child run with its standard output and error captured.
struct HkChildOutput {
	bool started;
	DWORD code; // 0xFFFFFFFF when it did not start
	std::string out;
};

// Runs a command line in a child with envName (when given) set to envValue,
// reads all it writes to standard output and error, then waits up to
// timeoutMs for its exit code.
inline HkChildOutput hkRunCommandCapturing(std::wstring cmd, const char *envName = nullptr,
                                           const char *envValue = nullptr, DWORD timeoutMs = INFINITE)
{
	HkChildOutput r = {false, 0xFFFFFFFFu, ""};
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	HANDLE readEnd, writeEnd;
	if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
		return r;
	SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdOutput = writeEnd;
	si.hStdError = writeEnd;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	PROCESS_INFORMATION pi = {};
	if (envName)
		SetEnvironmentVariableA(envName, envValue);
	r.started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
	if (envName)
		SetEnvironmentVariableA(envName, nullptr);
	CloseHandle(writeEnd);
	if (r.started) {
		r.out = hkReadAll(readEnd);
		WaitForSingleObject(pi.hProcess, timeoutMs);
		GetExitCodeProcess(pi.hProcess, &r.code);
		CloseHandle(pi.hProcess);
		CloseHandle(pi.hThread);
	}
	CloseHandle(readEnd);
	return r;
}

// Runs testName of exePath (the calling program when null) in a child with
// envName set to envValue, reads all it writes, then waits up to timeoutMs
// for its exit code.
inline HkChildOutput hkRunChildCapturing(const char *testName, const char *envName, const char *envValue,
                                         const wchar_t *exePath = nullptr, DWORD timeoutMs = INFINITE)
{
	wchar_t exe[MAX_PATH];
	if (exePath)
		lstrcpynW(exe, exePath, MAX_PATH);
	else if (!GetModuleFileNameW(nullptr, exe, MAX_PATH))
		return HkChildOutput{false, 0xFFFFFFFFu, ""};
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=";
	for (const char *p = testName; *p; p++)
		cmd += (wchar_t)(unsigned char)*p;
	return hkRunCommandCapturing(cmd, envName, envValue, timeoutMs);
}
