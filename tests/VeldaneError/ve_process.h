// Test helper: runs the reporter and the fake failing program as processes
// of their own (paths from the build, handed over as DOS paths).
#pragma once

#include <windows.h>

#include <string>

// "/a/b" -> "Z:\a\b".
inline std::string veDosPath(const char *unixPath)
{
	std::string s = std::string("Z:") + unixPath;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

inline bool veHaveFailer()
{
	return VE_FAILER[0] != 0;
}

// Starts "exe" args; false when it does not start.
inline bool veStart(const char *unixExe, const std::string &args, PROCESS_INFORMATION *pi)
{
	std::string line = "\"" + veDosPath(unixExe) + "\" " + args;
	STARTUPINFOA si = {};
	si.cb = sizeof(si);
	*pi = {};
	return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != 0;
}

#define VE_NOT_STARTED 0xFFFFFFF0u
#define VE_TIMED_OUT 0xFFFFFFFEu

// The exit code, VE_NOT_STARTED, or VE_TIMED_OUT after timeoutMs (the
// process is then ended).
inline DWORD veRun(const char *unixExe, const std::string &args, DWORD timeoutMs = 60000)
{
	PROCESS_INFORMATION pi;
	if (!veStart(unixExe, args, &pi))
		return VE_NOT_STARTED;
	DWORD code = VE_TIMED_OUT;
	if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
		TerminateProcess(pi.hProcess, VE_TIMED_OUT);
		WaitForSingleObject(pi.hProcess, INFINITE);
	} else {
		GetExitCodeProcess(pi.hProcess, &code);
	}
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return code;
}
