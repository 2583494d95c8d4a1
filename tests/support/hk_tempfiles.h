// Test helper: files and folders of a test run under the temporary folder,
// named for the process and the test, and the log writer started into a
// folder of the run (the archive tests read the error logs it writes).
#pragma once

#include <windows.h>

#include <string.h>

#include <string>

#include "hk_test.h"

#include "earray.h"
#include "logwriter.h"
#include "memtrack.h"
#include "ThreadManager.h"

// The path with every back slash turned into a forward slash.
inline std::string hkForwardSlashes(std::string s)
{
	for (char &c : s)
		if (c == '\\')
			c = '/';
	return s;
}

// The temporary folder in UTF-8 with forward slashes, ending in '/'.
inline std::string hkTempDirUtf8()
{
	wchar_t w[MAX_PATH];
	DWORD n = GetTempPathW(MAX_PATH, w);
	int len = WideCharToMultiByte(CP_UTF8, 0, w, (int)n, NULL, 0, NULL, NULL);
	std::string s(len, '\0');
	WideCharToMultiByte(CP_UTF8, 0, w, (int)n, &s[0], len, NULL, NULL);
	return hkForwardSlashes(s);
}

// A library-heap copy of the bytes, for calls that take ownership of data.
inline void *hkDupBytes(const std::string &s)
{
	void *p = hkMalloc(s.size() ? s.size() : 1);
	memcpy(p, s.data(), s.size());
	return p;
}

// Writes the file anew with exactly these bytes; false when it cannot be created.
inline bool hkWriteBytes(const std::string &path, const std::string &bytes)
{
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return false;
	DWORD done = 0;
	bool ok = bytes.empty() || (WriteFile(f, bytes.data(), (DWORD)bytes.size(), &done, NULL) && done == bytes.size());
	CloseHandle(f);
	return ok;
}

inline bool hkPathExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deletes everything inside the folder d (ending in '/'), sub-folders too; d stays.
inline void hkClearFolder(const std::string &d)
{
	WIN32_FIND_DATAA fd;
	HANDLE f = FindFirstFileA((d + "*").c_str(), &fd);
	if (f == INVALID_HANDLE_VALUE)
		return;
	do {
		std::string name = fd.cFileName;
		if (name == "." || name == "..")
			continue;
		if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
			hkClearFolder(d + name + "/");
			RemoveDirectoryA((d + name).c_str());
		} else {
			DeleteFileA((d + name).c_str());
		}
	} while (FindNextFileA(f, &fd));
	FindClose(f);
}

// A new, empty folder "<temp><prefix><pid>_<current test's name>/" for one
// test. Wine reuses process ids, so a folder an earlier, killed run left
// behind under the same id is emptied first.
inline std::string hkTestFolder(const char *prefix)
{
	std::string dir = hkTempDirUtf8() + prefix + std::to_string(GetCurrentProcessId()) + "_" +
		testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
	if (!CreateDirectoryA(dir.c_str(), NULL))
		hkClearFolder(dir);
	return dir;
}

// Before the first test: arrays and the main thread set up, and the log
// writer running into "<temp><prefix><pid>".
struct HkLogWriterIn : testing::Environment {
	const char *prefix;
	std::string dir;
	explicit HkLogWriterIn(const char *p) : prefix(p) {}
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
		dir = hkTempDirUtf8() + prefix + std::to_string(GetCurrentProcessId());
		CreateDirectoryA(dir.c_str(), NULL);
		logSetDir(dir.c_str());
		logStartBackgroundWriter();
	}
};

// Registers the environment above; its dir is the log folder once tests run.
inline HkLogWriterIn *hkLogWriterIn(const char *prefix)
{
	HkLogWriterIn *e = new HkLogWriterIn(prefix);
	testing::AddGlobalTestEnvironment(e);
	return e;
}

// A new folder "<temp><prefix><tag>_<pid>_<tick count>" (no trailing '/').
inline std::string hkMakeTempRoot(const char *prefix, const char *tag)
{
	std::string root = hkTempDirUtf8() + prefix + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
		std::to_string(GetTickCount());
	CreateDirectoryA(root.c_str(), NULL);
	return root;
}

// Arrays set up before the first test, for programs that need nothing else.
struct HkEarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
