// Production mode rules, the log folder, data-relative paths and file times.
#include "hk_test.h"

#include <string.h>
#include <windows.h>

#include <string>

#include "autorun.h"
#include "file.h"
#include "hk_asserthook.h"
#include "latelink.h"

#include <vector>

TEST(ProductionMode, ForcedSettingWinsAndUnsetFallsBackToTheArchiveRule)
{
	// The test runs in its build folder, where piggs/data.hogg does not exist.
	fileSetForceProductionMode(-1);
	EXPECT_FALSE(isProductionMode());
	EXPECT_TRUE(isDevelopmentMode());
	fileSetForceProductionMode(1);
	EXPECT_TRUE(isProductionMode());
	EXPECT_FALSE(isDevelopmentMode());
	EXPECT_EQ(fileCalcProductionMode(), 1);
	EXPECT_FALSE(isDevelopmentModeInternal());
	fileSetForceProductionMode(0);
	EXPECT_FALSE(isProductionMode());
	EXPECT_TRUE(isDevelopmentModeInternal());
	fileSetForceProductionMode(-1);
	// Nothing forced: the tests and the reporter run without a packed data
	// archive, so the mode is development every time.
	EXPECT_EQ(fileCalcProductionMode(), 0);
	EXPECT_EQ(fileCalcProductionMode(), 0);
	setProductionModeDefault(1);
	EXPECT_TRUE(isProductionMode());
	setProductionModeDefault(0);
	EXPECT_FALSE(isProductionMode());
}

TEST(FileLogDir, IsTheLogsSiblingOfTheGameFolder)
{
	EXPECT_STREQ(fileLogDir(), "./logs");
}

TEST(FileRelativePath, CurrentDirectoryPrefixAndLeadingSlashesGo)
{
	// The working directory as the one data directory.
	char cwd[260], in[400], out[260];
	fileGetcwd(cwd, sizeof(cwd));
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride(cwd);
	fileLoadDataDirs(0);
	struct {
		std::string path, expect;
	} cases[] = {
		{std::string(cwd) + "/defs/a.def", "defs/a.def"},
		{std::string(cwd) + "\\defs\\b.def", "defs/b.def"},
		{"/defs\\c.def", "defs/c.def"},
		{"defs/e.def", "defs/e.def"},
		{"Q:/elsewhere/f.def", "Q:/elsewhere/f.def"}, // outside the data directory: as it is
		{"piggs/data.pigg:/defs/g.def", "defs/g.def"},
	};
	for (auto &c : cases) {
		strcpy(in, c.path.c_str());
		EXPECT_STREQ(fileRelativePath(in, out, sizeof(out)), c.expect.c_str()) << c.path;
	}
	// Bounded by the caller's size.
	char small[5];
	EXPECT_STREQ(fileRelativePath("abcdefgh", small, sizeof(small)), "abcd");
	fileDataDirsResetForTest();
}

TEST(FileLastChanged, TimesAndChecksumsOfFilesOnDisk)
{
	wchar_t w[MAX_PATH];
	GetTempPathW(MAX_PATH, w);
	char dir[MAX_PATH * 3];
	WideCharToMultiByte(CP_UTF8, 0, w, -1, dir, sizeof(dir), NULL, NULL);
	std::string p = std::string(dir) + "hk_lastchanged_" + std::to_string(GetCurrentProcessId()) + ".txt";
	HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	DWORD n;
	WriteFile(h, "abc", 3, &n, NULL);
	// 2020-01-01 00:00:00 UTC.
	FILETIME ft;
	ULARGE_INTEGER t;
	t.QuadPart = (1577836800ull + 11644473600ull) * 10000000ull;
	ft.dwLowDateTime = t.LowPart;
	ft.dwHighDateTime = t.HighPart;
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
	EXPECT_EQ(fileLastChanged(p.c_str(), 1), 1577836800);
	// MD5("abc") = 90 01 50 98 ...: its first word, little-endian.
	EXPECT_EQ(fileCachedChecksum(p.c_str()), 0x98500190u);
	DeleteFileA(p.c_str());
	EXPECT_EQ(fileLastChanged(p.c_str(), 1), 0);
	EXPECT_EQ(fileCachedChecksum(p.c_str()), 0u);
	EXPECT_EQ(fileLastChanged(nullptr, 1), 0);
}

TEST(FileGetcwd, CachingKeepsTheFirstDirectory)
{
	char before[MAX_PATH], cached[MAX_PATH], small[4];
	fileGetcwd(before, sizeof(before));
	ASSERT_TRUE(before[0]);
	EXPECT_EQ(strchr(before, '\\'), nullptr); // forward slashes
	fileSetCwdCaching(1);
	fileGetcwd(cached, sizeof(cached));
	EXPECT_STREQ(cached, before);
	char temp[MAX_PATH];
	GetTempPathA(MAX_PATH, temp);
	ASSERT_TRUE(SetCurrentDirectoryA(temp));
	fileGetcwd(cached, sizeof(cached));
	EXPECT_STREQ(cached, before); // filled once
	EXPECT_STREQ(fileGetcwd(small, sizeof(small)), std::string(before, 3).c_str()); // cut, terminated
	fileSetCwdCaching(0);
	fileGetcwd(cached, sizeof(cached));
	EXPECT_STRNE(cached, before);
	SetCurrentDirectoryA(before);
}

TEST(FileWakeDrive, OnlyOtherDrivesAreSelectedAndTheDirectoryStays)
{
	char before[MAX_PATH], after[MAX_PATH];
	fileGetcwd(before, sizeof(before));
	// clang-format off
	struct { const char *path; int result; } cases[] = {
		{ "C:/data/file.txt", 0 },  // an upper-case C is never woken
		{ "relative/file.txt", 0 },
		{ "", 0 },
		{ "c:/data/file.txt", (before[0] & ~0x20) != 'C' }, // lower case goes on
		{ "q:/none", 0 },           // no such drive
	};
	// clang-format on
	for (const auto &c : cases) {
		EXPECT_EQ(fileWakeDrive(c.path), c.result) << c.path;
		fileGetcwd(after, sizeof(after));
		EXPECT_STREQ(after, before) << c.path;
	}
}

namespace {
std::vector<std::string> gRelative;
void recordRelative(const char *path) { gRelative.push_back(path ? path : ""); }
const char *platformOfProgram(void) { return "xbox"; }
} // namespace

// The overridable hooks of the paths: fileHandleRelativePath sees each path
// found relative (never an absolute one), and the platform name comes from
// the program once start-up step 0 has run (the test hook's before).
TEST(FileOverridables, RelativePathsAndThePlatformName)
{
	HkAssertRecorder rec;
	fileSetPlatformNameForTest("early");
	EXPECT_FALSE(fileIsAbsolutePath("texts/a.txt")); // before step 0: no call, no report
	EXPECT_STREQ(filePlatformNameOrDefault(), "early");
	hearthkitAutoRunStep0();
	EXPECT_STREQ(filePlatformNameOrDefault(), "early"); // the default answers the test hook's name
	const LateLinkInfo *relative = lateLinkFind("fileHandleRelativePath");
	const LateLinkInfo *platform = lateLinkFind("filePlatformName");
	ASSERT_TRUE(relative && platform);
	void *keepRelative = *relative->impl, *keepPlatform = *platform->impl;
	*relative->impl = (void *)recordRelative;
	*platform->impl = (void *)platformOfProgram;
	gRelative.clear();
	struct {
		const char *path;
		bool absolute;
	} cases[] = {{"texts/a.txt", false}, {"c:/game/x", true}, {"x", false}, {"#a#b", true}, {"./x", true}};
	std::vector<std::string> want;
	for (auto &c : cases) {
		EXPECT_EQ(fileIsAbsolutePath(c.path) != 0, c.absolute) << c.path;
		if (!c.absolute)
			want.push_back(c.path);
	}
	EXPECT_EQ(gRelative, want);
	EXPECT_STREQ(filePlatformNameOrDefault(), "xbox");
	*relative->impl = keepRelative;
	*platform->impl = keepPlatform;
	fileSetPlatformNameForTest(NULL);
	EXPECT_EQ(rec.count(), 0);
}
