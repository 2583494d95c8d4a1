// Test helper for tests whose cases start copies of their own program: a
// child runs one test (its "role" case) with environment variables set for
// it alone, and reports "key=value" lines on its standard output.
//
//   HkRoleChild c = hkStartRoleChild("HeapChild.Role", {{"HK_ROLE", "writer"}});
//   ... (the parent works while the child runs)
//   HkRoleResult r = hkFinishRoleChild(c);
//   EXPECT_EQ(hkField(r.out, "count"), "3");      // the child: hkEmit("count", "3")
#pragma once

#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "hk_readall.h"

struct HkRoleChild {
	PROCESS_INFORMATION pi = {};
	HANDLE rd = nullptr;
	bool started = false;
};

struct HkRoleResult {
	DWORD code = 0xFFFFFFFFu; // when the child did not start
	std::string out;
};

// Starts this program with --gtest_filter=testName and extraArgs; env names
// the variables the child sees (they are unset again in this process).
inline HkRoleChild hkStartRoleChild(const char *testName,
	std::initializer_list<std::pair<const char *, std::string>> env, const char *extraArgs = "")
{
	HkRoleChild c;
	wchar_t exe[MAX_PATH];
	GetModuleFileNameW(nullptr, exe, MAX_PATH);
	std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=";
	for (const char *p = testName; *p; p++)
		cmd += (wchar_t)(unsigned char)*p;
	if (*extraArgs)
		cmd += L' ';
	for (const char *p = extraArgs; *p; p++)
		cmd += (wchar_t)(unsigned char)*p;
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	HANDLE wr;
	if (!CreatePipe(&c.rd, &wr, &sa, 0))
		return c;
	SetHandleInformation(c.rd, HANDLE_FLAG_INHERIT, 0);
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdOutput = wr;
	si.hStdError = wr;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	for (const auto &v : env)
		SetEnvironmentVariableA(v.first, v.second.c_str());
	c.started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &c.pi) != 0;
	for (const auto &v : env)
		SetEnvironmentVariableA(v.first, nullptr);
	CloseHandle(wr);
	return c;
}

// Reads all the child writes, then waits up to timeoutMs for its exit code.
inline HkRoleResult hkFinishRoleChild(HkRoleChild &c, DWORD timeoutMs = 120000)
{
	HkRoleResult r;
	if (!c.started)
		return r;
	r.out = hkReadAll(c.rd);
	WaitForSingleObject(c.pi.hProcess, timeoutMs);
	GetExitCodeProcess(c.pi.hProcess, &r.code);
	CloseHandle(c.pi.hProcess);
	CloseHandle(c.pi.hThread);
	CloseHandle(c.rd);
	return r;
}

// The value of a "key=value" line of out ("" when there is none).
inline std::string hkField(const std::string &out, const char *key)
{
	std::string k = std::string("\n") + key + "=";
	std::string text = "\n" + out;
	size_t at = text.find(k);
	if (at == std::string::npos)
		return "";
	at += k.size();
	size_t end = text.find_first_of("\r\n", at);
	return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Writes a "key=value" line to standard output (a child's report).
inline void hkEmit(const char *key, const std::string &value)
{
	std::string line = std::string("\n") + key + "=" + value + "\n";
	DWORD put;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), (DWORD)line.size(), &put, nullptr);
}

inline std::string hkHex(const void *p)
{
	char b[32];
	snprintf(b, sizeof(b), "%08lx", (unsigned long)(uintptr_t)p);
	return b;
}
