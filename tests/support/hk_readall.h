// Reading a whole handle or file in tests (pipes until the writer closes,
// files to their end), through Win32 like the library.
#pragma once

#include <windows.h>

#include <string>

// Everything left to read on h (a pipe: until every write end is closed).
inline std::string hkReadAll(HANDLE h)
{
	std::string out;
	char buf[4096];
	DWORD got;
	while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got)
		out.append(buf, got);
	return out;
}

// Everything in the file opened as h, then h closed; missing when h did not open.
inline std::string hkReadAllAndClose(HANDLE h, const char *missing)
{
	if (h == INVALID_HANDLE_VALUE)
		return missing;
	std::string out = hkReadAll(h);
	CloseHandle(h);
	return out;
}

// The whole file at path; missing (the text given) when it cannot be opened.
inline std::string hkReadWholeFile(const wchar_t *path, const char *missing = "")
{
	return hkReadAllAndClose(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr), missing);
}

inline std::string hkReadWholeFile(const char *path, const char *missing = "")
{
	return hkReadAllAndClose(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr), missing);
}
