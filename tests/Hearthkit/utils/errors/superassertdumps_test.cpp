// In-process dumps: the path forms by assert mode, fixed names, real writes
// (the provoked fault and given exception pointers), the fallback type, the
// once-per-report record, the re-entry guard, the dump thread outliving its
// wait (the library unloaded only after it ended), the zip of a written
// dump by mode, and the log file name.
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"
#include "estring.h"
#include "fileutil.h"
#include "superassert.h"
#include "superassertdumps.h"
#include "utf8wrappers.h"

namespace {

std::string exePath()
{
	char *e = nullptr;
	GetModuleFileName_UTF8(NULL, &e);
	std::string s = e ? e : "";
	estrDestroy(&e);
	return s;
}

std::string tempPath()
{
	char *e = nullptr;
	GetTempPath_UTF8(&e);
	std::string s = e ? e : "";
	estrDestroy(&e);
	return s;
}

// "YYYY-MM-DD_hh_mm_ss": the date and time with "_" for ":" and the blank.
bool isStamp(const std::string &s)
{
	const char *shape = "dddd-dd-dd_dd_dd_dd";
	if (s.size() != strlen(shape))
		return false;
	for (size_t i = 0; i < s.size(); i++)
		if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i])
			return false;
	return true;
}

struct ModeScope {
	uint32_t saved = superassertGetMode();
	explicit ModeScope(uint32_t mode)
	{
		superassertSetMode(mode);
		superassertResetDumpPaths();
	}
	~ModeScope()
	{
		superassertSetMode(saved);
		superassertResetDumpPaths();
	}
};

TEST(SuperassertDumps, PathFormsByMode)
{
	const std::string exe = exePath(), temp = tempPath();
	ASSERT_FALSE(exe.empty());
	ASSERT_FALSE(temp.empty());
	std::string exeName = exe.substr(exe.find_last_of("\\/") + 1);
	struct Case {
		uint32_t mode;
		std::string head; // before any stamp
		bool stamped;
	} cases[] = {
		{0, exe, false},
		{0x10, exe, true},
		{0x2000, temp + exeName, true},
		{0x2010, temp + exeName, true},
		{0x4, exe, false}, // other bits do not matter
	};
	for (const Case &c : cases) {
		ModeScope scope(c.mode);
		for (int full = 0; full < 2; full++) {
			std::string path = full ? getFullDumpPathUTF8() : getMiniDumpPathUTF8();
			std::string suffix = full ? ".dmp" : ".mdmp";
			ASSERT_GE(path.size(), c.head.size() + suffix.size()) << path;
			EXPECT_EQ(path.substr(0, c.head.size()), c.head) << std::hex << c.mode;
			EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix) << path;
			std::string middle = path.substr(c.head.size(), path.size() - c.head.size() - suffix.size());
			if (c.stamped) {
				ASSERT_FALSE(middle.empty()) << path;
				EXPECT_EQ(middle[0], '.') << path;
				EXPECT_TRUE(isStamp(middle.substr(1))) << path;
			} else {
				EXPECT_EQ(middle, "") << path;
			}
			// The wide form is the same path.
			const wchar_t *w = full ? getFullDumpPath() : getMiniDumpPath();
			std::string back;
			for (; *w; w++)
				back += (char)*w;
			EXPECT_EQ(back, path);
		}
	}
}

TEST(SuperassertDumps, FixedNamesAreUsedUnchanged)
{
	ModeScope scope(0x2010);
	superassertSetFullDumpName("C:\\dumps\\reporter_full");
	superassertSetMiniDumpName("C:\\dumps\\reporter mini.mdmp");
	EXPECT_STREQ(getFullDumpPathUTF8(), "C:\\dumps\\reporter_full");
	EXPECT_STREQ(getMiniDumpPathUTF8(), "C:\\dumps\\reporter mini.mdmp");
	superassertResetDumpPaths(); // fixed names stay
	EXPECT_STREQ(getFullDumpPathUTF8(), "C:\\dumps\\reporter_full");
	// Clearing one computes the path again.
	superassertSetFullDumpName(nullptr);
	superassertSetMiniDumpName("");
	EXPECT_EQ(std::string(getFullDumpPathUTF8()).rfind(tempPath(), 0), 0u);
	EXPECT_EQ(std::string(getMiniDumpPathUTF8()).find("reporter"), std::string::npos);
}

std::string readHead(const std::string &path, size_t n)
{
	HANDLE f = CreateFile_UTF8(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return "";
	std::string s(n, 0);
	DWORD got = 0;
	ReadFile(f, &s[0], (DWORD)n, &got, NULL);
	CloseHandle(f);
	s.resize(got);
	return s;
}

struct DumpFiles {
	std::string dir = hkTestFolder("superassertdumps");
	std::string mini = dir + "test.mdmp", full = dir + "test.dmp";
	DumpFiles()
	{
		superassertSetMiniDumpName(mini.c_str());
		superassertSetFullDumpName(full.c_str());
		superassertClearDumpsWritten();
	}
	~DumpFiles()
	{
		superassertSetMiniDumpName(nullptr);
		superassertSetFullDumpName(nullptr);
		superassertClearDumpsWritten();
		superassertSetDumpWriter(nullptr);
		superassertSetDumpUnload(nullptr);
		superassertSetDumpWaitMs(60000);
	}
};

TEST(SuperassertDumps, WritesAMiniDumpOncePerReport)
{
	DumpFiles files;
	// No exception pointers: the dump holds a provoked fault of this thread.
	ASSERT_TRUE(writeMiniDump(nullptr));
	EXPECT_EQ(readHead(files.mini, 4), "MDMP");
	EXPECT_EQ(superassertDumpsWritten(), 1);
	EXPECT_EQ(superassertLastDumpType(), 0x101u);
	// Written in this report: true at once, nothing written again.
	DeleteFile_UTF8(files.mini.c_str());
	EXPECT_TRUE(writeMiniDump(nullptr));
	EXPECT_FALSE(hkPathExists(files.mini));
	// A new report writes again.
	superassertClearDumpsWritten();
	EXPECT_TRUE(writeMiniDump(nullptr));
	EXPECT_EQ(readHead(files.mini, 4), "MDMP");
}

// Records the types asked for; fails the first call when told so.
std::vector<DWORD> gTypes;
int gFailFirst;
BOOL WINAPI recordingWriter(HANDLE, DWORD, HANDLE file, DWORD type, void *exceptionParam, void *, void *)
{
	gTypes.push_back(type);
	if (gFailFirst-- > 0)
		return FALSE;
	DWORD n;
	WriteFile(file, "fake", 4, &n, NULL);
	return TRUE;
}

TEST(SuperassertDumps, FallbackTypeAfterAFailedWrite)
{
	DumpFiles files;
	superassertSetDumpWriter(recordingWriter);
	struct Case {
		bool full;
		int failFirst;
		bool ok;
		std::vector<DWORD> types;
	} cases[] = {
		{false, 0, true, {0x101}},
		{false, 1, true, {0x101, 1}},
		{true, 1, true, {0x102, 1}},
		{true, 2, false, {0x102, 1}},
		{false, 2, false, {0x101, 1}},
	};
	for (const Case &c : cases) {
		superassertClearDumpsWritten();
		gTypes.clear();
		gFailFirst = c.failFirst;
		bool ok = c.full ? writeFullDump(nullptr) : writeMiniDump(nullptr);
		EXPECT_EQ(ok, c.ok);
		EXPECT_EQ(gTypes, c.types);
		EXPECT_EQ(superassertDumpsWritten(), c.ok ? (c.full ? 2 : 1) : 0);
		// The file holds the last write only.
		if (c.ok) {
			EXPECT_EQ(readHead(c.full ? files.full : files.mini, 16), "fake");
		}
	}
}

TEST(SuperassertDumps, WritesByMode)
{
	DumpFiles files;
	superassertSetDumpWriter(recordingWriter);
	struct Case {
		uint32_t mode;
		int written;
		std::vector<DWORD> types;
	} cases[] = {
		{0, 0, {}},
		{0x4, 1, {0x101}},
		{0x20, 2, {0x102}},
		{0x24, 3, {0x102, 0x101}},
	};
	for (const Case &c : cases) {
		uint32_t saved = superassertGetMode();
		superassertSetMode(c.mode);
		superassertClearDumpsWritten();
		gTypes.clear();
		gFailFirst = 0;
		superassertWriteDumpsByMode(nullptr);
		superassertSetMode(saved);
		EXPECT_EQ(superassertDumpsWritten(), c.written) << c.mode;
		EXPECT_EQ(gTypes, c.types) << c.mode;
	}
}

// A real full dump with the pointers of a caught fault.
EXCEPTION_POINTERS gCaught;
EXCEPTION_RECORD gRecord;
CONTEXT gContext;
LONG WINAPI keepPointers(EXCEPTION_POINTERS *info)
{
	gRecord = *info->ExceptionRecord;
	gContext = *info->ContextRecord;
	gCaught.ExceptionRecord = &gRecord;
	gCaught.ContextRecord = &gContext;
	return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(SuperassertDumps, WritesWithGivenExceptionPointers)
{
	DumpFiles files;
	gRecord.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
	gRecord.ExceptionAddress = (void *)&keepPointers;
	RtlCaptureContext(&gContext);
	gCaught.ExceptionRecord = &gRecord;
	gCaught.ContextRecord = &gContext;
	ASSERT_TRUE(writeMiniDump(&gCaught));
	EXPECT_EQ(readHead(files.mini, 4), "MDMP");
}

// The re-entry guard: a write of the same kind from inside the writer.
int gNested = -1;
BOOL WINAPI nestingWriter(HANDLE, DWORD, HANDLE, DWORD, void *, void *, void *)
{
	gNested = writeMiniDump(nullptr) ? 1 : 0;
	return TRUE;
}

TEST(SuperassertDumps, SecondWriteOfAKindDuringAWriteFails)
{
	DumpFiles files;
	superassertSetDumpWriter(nestingWriter);
	gNested = -1;
	EXPECT_TRUE(writeMiniDump(nullptr));
	EXPECT_EQ(gNested, 0);
	// The guard is released afterwards.
	superassertClearDumpsWritten();
	superassertSetDumpWriter(recordingWriter);
	gFailFirst = 0;
	EXPECT_TRUE(writeMiniDump(nullptr));
}

// A writer that stays inside until released; the unload records whether
// the writer had returned by then.
HANDLE gRelease, gUnloaded;
volatile LONG gWriterReturned, gUnloadAfterReturn = -1, gUnloadCount;
BOOL WINAPI slowWriter(HANDLE, DWORD, HANDLE, DWORD, void *, void *, void *)
{
	WaitForSingleObject(gRelease, INFINITE);
	InterlockedExchange(&gWriterReturned, 1);
	return TRUE;
}
void recordUnload(HMODULE module)
{
	InterlockedExchange(&gUnloadAfterReturn, gWriterReturned);
	InterlockedIncrement(&gUnloadCount);
	FreeLibrary(module);
	SetEvent(gUnloaded);
}

TEST(SuperassertDumps, LibraryUnloadedOnlyAfterTheDumpThreadEnded)
{
	DumpFiles files;
	gRelease = CreateEventA(NULL, TRUE, FALSE, NULL);
	gUnloaded = CreateEventA(NULL, TRUE, FALSE, NULL);
	gWriterReturned = 0;
	gUnloadCount = 0;
	superassertSetDumpWriter(slowWriter);
	superassertSetDumpUnload(recordUnload);
	superassertSetDumpWaitMs(100);
	// The wait ends first: the write counts as failed, the library stays.
	EXPECT_FALSE(writeMiniDump(nullptr));
	EXPECT_EQ(gUnloadCount, 0);
	EXPECT_EQ(superassertDumpsWritten(), 0);
	// Released, the thread finishes and unloads the library itself.
	SetEvent(gRelease);
	ASSERT_EQ(WaitForSingleObject(gUnloaded, 30000), WAIT_OBJECT_0);
	EXPECT_EQ(gUnloadCount, 1);
	EXPECT_EQ(gUnloadAfterReturn, 1);
	// A write that ends in time unloads once, on the caller's side.
	gUnloadCount = 0;
	ResetEvent(gUnloaded);
	superassertSetDumpWaitMs(60000);
	EXPECT_TRUE(writeMiniDump(nullptr));
	EXPECT_EQ(gUnloadCount, 1);
	CloseHandle(gRelease);
	CloseHandle(gUnloaded);
}

// The external tool runs recorded instead of started.
std::vector<std::string> gToolRuns;
int gToolExit;
int recordToolRun(const char *app, const char *commandLine, char **)
{
	gToolRuns.push_back(std::string(app) + "|" + commandLine);
	return gToolExit;
}

TEST(SuperassertDumps, ModeBit0x80ZipsAWrittenDump)
{
	DumpFiles files;
	superassertSetDumpWriter(recordingWriter);
	fileSetRunProgramHookForTest(recordToolRun);
	const std::string zip = fileZipExe();
	struct Case {
		uint32_t mode;
		bool full;
		int failFirst; // 2: the write and its fallback fail
		int toolExit;
		bool zipped;
	} cases[] = {
		{0x80, false, 0, 0, true},
		{0x80, true, 0, 0, true},
		{0x80 | 0x2010, true, 1, 0, true}, // written by the fallback type
		{0x80, false, 2, 0, false},      // nothing written, nothing zipped
		{0x80, true, 0, 9, true},        // a failing tool keeps the dump written
		{0x24, false, 0, 0, false},
		{0, true, 0, 0, false},
	};
	for (const Case &c : cases) {
		uint32_t saved = superassertGetMode();
		superassertSetMode(c.mode);
		superassertClearDumpsWritten();
		gToolRuns.clear();
		gToolExit = c.toolExit;
		gFailFirst = c.failFirst;
		bool ok = c.full ? writeFullDump(nullptr) : writeMiniDump(nullptr);
		// Already written in this report: not zipped again.
		if (ok) {
			EXPECT_TRUE(c.full ? writeFullDump(nullptr) : writeMiniDump(nullptr));
		}
		superassertSetMode(saved);
		const std::string &path = c.full ? files.full : files.mini;
		EXPECT_EQ(ok, c.failFirst < 2) << std::hex << c.mode;
		EXPECT_EQ(superassertDumpsWritten(), ok ? (c.full ? 2 : 1) : 0);
		if (c.zipped) {
			ASSERT_EQ(gToolRuns.size(), 1u) << std::hex << c.mode;
			EXPECT_EQ(gToolRuns[0], zip + "|\"" + fileNamePart(zip.c_str()) + "\" \"" + path + "\"");
		} else {
			EXPECT_TRUE(gToolRuns.empty()) << std::hex << c.mode << " " << (gToolRuns.empty() ? "" : gToolRuns[0]);
		}
	}
	fileSetRunProgramHookForTest(nullptr);
}

TEST(SuperassertDumps, UnwritablePathFails)
{
	DumpFiles files;
	superassertSetMiniDumpName("C:\\no such folder here\\x.mdmp");
	EXPECT_FALSE(writeMiniDump(nullptr));
	EXPECT_EQ(superassertDumpsWritten(), 0);
	EXPECT_FALSE(writeDumpFile("", nullptr));
}

TEST(SuperassertDumps, LogFileNameIsExecutableAndStamp)
{
	superassertResetDumpPaths();
	std::string name = superassertGetLogFileName();
	std::string exe = exePath();
	ASSERT_EQ(name.rfind(exe + "_", 0), 0u) << name;
	ASSERT_EQ(name.substr(name.size() - 4), ".log");
	EXPECT_TRUE(isStamp(name.substr(exe.size() + 1, name.size() - exe.size() - 5))) << name;
	// Computed once.
	EXPECT_EQ(std::string(superassertGetLogFileName()), name);
}

} // namespace
