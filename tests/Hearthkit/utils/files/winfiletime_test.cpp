// File times in UTC: conversions, the daylight-saving rule comparison and
// zone bias, modes, UNC and drive roots, and the stat replacement on real
// files.
#include "hk_test.h"
#include "hk_startup.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <windows.h>

#include "hk_asserthook.h"
#include "memtrack.h"
#include "winfiletime.h"

namespace {

SYSTEMTIME date(int year, int month, int day, int weekday, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
	SYSTEMTIME st = {};
	st.wYear = (WORD)year;
	st.wMonth = (WORD)month;
	st.wDay = (WORD)day;
	st.wDayOfWeek = (WORD)weekday;
	st.wHour = (WORD)hour;
	st.wMinute = (WORD)minute;
	st.wSecond = (WORD)second;
	st.wMilliseconds = (WORD)ms;
	return st;
}

// A rule: month, weekday (0 Sunday), week 1..5, time.
SYSTEMTIME rule(int month, int weekday, int week, int hour)
{
	return date(0, month, week, weekday, hour);
}

FILETIME fileTimeOf(const SYSTEMTIME &st)
{
	FILETIME ft;
	EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
	return ft;
}

std::string tempDir()
{
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	std::string d = std::string(dir) + "hk_winfiletime";
	CreateDirectoryA(d.c_str(), nullptr);
	return d;
}

std::string makeFile(const char *name, const char *text)
{
	std::string p = tempDir() + "\\" + name;
	HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD n = 0;
	WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
	CloseHandle(h);
	return p;
}

} // namespace

TEST(FileTime, ConvertsToAndFromSecondsSince1970)
{
	struct Case {
		SYSTEMTIME when;
		int32_t seconds;
	};
	const Case cases[] = {
		{date(1970, 1, 1, 4), 0},
		{date(1970, 1, 2, 5), 86400},
		{date(2000, 1, 1, 6), 946684800},
		{date(2010, 3, 14, 0, 2, 0, 1), 1268532001},
		{date(1969, 12, 31, 3, 23, 59, 59), -1},
		{date(2038, 1, 19, 2, 3, 14, 7), INT32_MAX},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.seconds);
		FILETIME ft = fileTimeOf(c.when);
		int32_t out = 12345;
		EXPECT_EQ(fileTimeToTimeT(&ft, &out, 0), 1);
		EXPECT_EQ(out, c.seconds);
		FILETIME back;
		EXPECT_EQ(timeTToFileTime(c.seconds, &back), 1);
		EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
		EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
	}
	// Outside the 32-bit range: refused rather than wrapped.
	for (const SYSTEMTIME &st : {date(2038, 1, 19, 2, 3, 14, 8), date(1601, 1, 1, 1)}) {
		FILETIME ft = fileTimeOf(st);
		int32_t out = 5;
		EXPECT_EQ(fileTimeToTimeT(&ft, &out, 0), 0);
		EXPECT_EQ(out, -1);
	}
}

TEST(FileTime, ConvertsOnlyTheTimesAskedFor)
{
	FILETIME a = fileTimeOf(date(1970, 1, 1, 4, 0, 0, 10));
	FILETIME w = fileTimeOf(date(1970, 1, 1, 4, 0, 0, 20));
	FILETIME bad = fileTimeOf(date(1601, 1, 1, 1));
	int32_t ao = 0, wo = 0, co = 77;
	EXPECT_EQ(fileTimesToTimeT("x", &a, &w, &bad, &ao, &wo, nullptr), 1);
	EXPECT_EQ(ao, 10);
	EXPECT_EQ(wo, 20);
	EXPECT_EQ(co, 77);
	EXPECT_EQ(fileTimesToTimeT("x", &a, &w, &bad, &ao, &wo, &co), 0);
}

TEST(FileTime, ComparesDatesWithDaylightSavingRules)
{
	const SYSTEMTIME secondSundayOfMarch = rule(3, 0, 2, 2);
	const SYSTEMTIME lastSundayOfOctober = rule(10, 0, 5, 3);
	struct Case {
		const char *what;
		SYSTEMTIME when;
		SYSTEMTIME r;
		int expected;
	};
	const Case cases[] = {
		{"the rule's day and time", date(2010, 3, 14, 0, 2), secondSundayOfMarch, 0},
		{"one hour later", date(2010, 3, 14, 0, 3), secondSundayOfMarch, 1},
		{"one millisecond earlier", date(2010, 3, 14, 0, 1, 59, 59, 999), secondSundayOfMarch, -1},
		{"one week earlier", date(2010, 3, 7, 0, 2), secondSundayOfMarch, -2},
		{"the next day", date(2010, 3, 15, 1), secondSundayOfMarch, 2},
		{"an earlier month", date(2010, 2, 28, 0), secondSundayOfMarch, -4},
		{"a later month", date(2010, 4, 1, 4), secondSundayOfMarch, 4},
		{"week 5 is the month's last Sunday", date(2010, 10, 31, 0, 3), lastSundayOfOctober, 0},
		{"the Sunday before it", date(2010, 10, 24, 0, 3), lastSundayOfOctober, -2},
		{"week 5 in a four-Sunday month", date(2012, 10, 28, 0, 3), lastSundayOfOctober, 0},
		{"29 February of a leap year", date(2012, 2, 29, 3), rule(2, 3, 5, 0), 0},
		{"a non-leap February", date(2011, 2, 23, 3), rule(2, 3, 5, 0), 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(systemTimeCompareToRule(&c.when, &c.r), c.expected);
	}
}

TEST(FileTime, RuleMonthOutsideTheYearAsserts)
{
	HkAssertRecorder rec;
	SYSTEMTIME bad = rule(13, 0, 1, 0);
	SYSTEMTIME when = date(2010, 13, 1, 0);
	systemTimeCompareToRule(&when, &bad);
	EXPECT_TRUE(rec.raised("(target_st->wMonth > 0) && (target_st->wMonth <= 12)"));
}

TEST(FileTime, LeapYears)
{
	const struct {
		int year;
		int leap;
	} cases[] = {{1900, 0}, {2000, 1}, {2004, 1}, {2010, 0}, {2100, 0}, {2400, 1}};
	for (const auto &c : cases)
		EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
}

TEST(FileTime, ZoneBiasFollowsTheDaylightSavingRules)
{
	// A northern zone (UTC-5, daylight from the second Sunday of March to the
	// first Sunday of November) and a southern one (UTC+10, daylight from the
	// first Sunday of October to the first Sunday of April).
	TIME_ZONE_INFORMATION north = {};
	north.Bias = 300;
	north.StandardDate = rule(11, 0, 1, 2);
	north.DaylightDate = rule(3, 0, 2, 2);
	north.DaylightBias = -60;
	TIME_ZONE_INFORMATION south = {};
	south.Bias = -600;
	south.StandardDate = rule(4, 0, 1, 3);
	south.DaylightDate = rule(10, 0, 1, 2);
	south.DaylightBias = -60;
	TIME_ZONE_INFORMATION none = {};
	none.Bias = -60;
	struct Case {
		const char *what;
		const TIME_ZONE_INFORMATION *zone;
		SYSTEMTIME when;
		int bias;
	};
	const Case cases[] = {
		{"north, winter", &north, date(2010, 1, 15, 5), 300},
		{"north, just before the change", &north, date(2010, 3, 14, 0, 1, 59), 300},
		{"north, at the change", &north, date(2010, 3, 14, 0, 2), 240},
		{"north, summer", &north, date(2010, 7, 1, 4), 240},
		{"north, after the return", &north, date(2010, 11, 7, 0, 3), 300},
		{"south, summer in January", &south, date(2010, 1, 15, 5), -660},
		{"south, winter in July", &south, date(2010, 7, 1, 4), -600},
		{"south, summer in December", &south, date(2010, 12, 1, 3), -660},
		{"no daylight saving", &none, date(2010, 7, 1, 4), -60},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(timeZoneBiasForDateEx(&c.when, c.zone), c.bias);
	}
}

TEST(FileTime, LocalFileTimesGetTheZoneBiasOfTheirDate)
{
	SYSTEMTIME st = date(2010, 7, 1, 4, 12);
	FILETIME ft = fileTimeOf(st);
	int32_t plain = 0, local = 0;
	ASSERT_EQ(fileTimeToTimeT(&ft, &plain, 0), 1);
	ASSERT_EQ(fileTimeToTimeT(&ft, &local, 1), 1);
	EXPECT_EQ(local - plain, timeZoneBiasForDate(&st) * 60);
}

TEST(FileTime, ModesFromAttributes)
{
	struct Case {
		DWORD attributes;
		const char *name;
		int altMode, findMode;
	};
	const Case cases[] = {
		{FILE_ATTRIBUTE_NORMAL, "c:\\dir\\a.txt", 0x81B6, 0x81B6},
		{FILE_ATTRIBUTE_READONLY, "c:\\dir\\a.txt", 0x8124, 0x8124},
		{FILE_ATTRIBUTE_DIRECTORY, "c:\\dir", 0x41FF, 0x41FF},
		{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, "c:\\dir", 0x416D, 0x416D},
		{FILE_ATTRIBUTE_NORMAL, "run.EXE", 0x81FF, 0x81FF},
		{FILE_ATTRIBUTE_NORMAL, "run.bat", 0x81FF, 0x81FF},
		{FILE_ATTRIBUTE_NORMAL, "run.com", 0x81FF, 0x81FF},
		{FILE_ATTRIBUTE_NORMAL, "run.cmd", 0x81FF, 0x81FF}, // NT
		{FILE_ATTRIBUTE_READONLY, "run.exe", 0x816D, 0x816D},
		{FILE_ATTRIBUTE_NORMAL, "exe", 0x81B6, 0x81B6},
		// The root of a drive is a directory by its name alone.
		{FILE_ATTRIBUTE_NORMAL, "c:\\", 0x81B6, 0x41FF},
		{FILE_ATTRIBUTE_NORMAL, "/", 0x81B6, 0x41FF},
		{FILE_ATTRIBUTE_NORMAL, "c:", 0x81B6, 0x41FF},
		// A file below a root is not.
		{FILE_ATTRIBUTE_NORMAL, "\\dir\\a.txt", 0x81B6, 0x81B6},
	};
	ASSERT_TRUE(isWindowsNT());
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(fileAttributesToMode(c.attributes, c.name), c.altMode);
		EXPECT_EQ(findDataToMode(c.attributes, c.name), c.findMode);
	}
}

TEST(FileTime, UNCRoots)
{
	const struct {
		const char *path;
		int root;
	} cases[] = {
		{"\\\\server\\share", 1}, {"\\\\server\\share\\", 1}, {"//server/share/", 1}, {"\\\\a\\b", 1},
		{"\\/a/b", 1}, {"\\\\server\\share\\dir", 0}, {"\\\\server", 0}, {"\\\\server\\", 0},
		{"\\\\\\server\\share", 0}, {"\\\\server\\\\share", 0}, {"c:\\", 0}, {"\\\\a\\", 0}, {"", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(isUNCRoot(c.path), c.root) << c.path;
	EXPECT_EQ(isUNCRoot(nullptr), 0);
}

TEST(FileTime, FullPathGrowsIntoAnAllocatedBlock)
{
	char small[4], *allocated = (char *)1;
	errno = 1234;
	char *full = fullPathAlloc(small, "c:\\some\\dir\\file.txt", sizeof(small), &allocated);
	ASSERT_TRUE(full);
	EXPECT_EQ(full, allocated);
	EXPECT_STREQ(full, "c:\\some\\dir\\file.txt");
	EXPECT_EQ(errno, 1234);
	hkFree(allocated);
	char big[MAX_PATH];
	full = fullPathAlloc(big, "c:\\x\\..\\y", sizeof(big), &allocated);
	EXPECT_EQ(full, big);
	EXPECT_EQ(allocated, nullptr);
	EXPECT_STREQ(big, "c:\\y");
}

TEST(FileTime, FindDataRecordTakesItsTimesAndFallsBackToTheWriteTime)
{
	WIN32_FIND_DATAW found = {};
	found.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
	found.ftLastWriteTime = fileTimeOf(date(1970, 1, 1, 4, 0, 1, 40));
	found.ftLastAccessTime = fileTimeOf(date(1970, 1, 1, 4, 0, 1, 50));
	found.nFileSizeHigh = 1;
	found.nFileSizeLow = 5;
	VeldaneStat32i64 st;
	memset(&st, 0xCC, sizeof(st));
	ASSERT_EQ(statFromFindData(&found, "d:\\a.txt", 4, &st), 1);
	EXPECT_EQ(st.st_mtime, 100);
	EXPECT_EQ(st.st_atime, 110);
	EXPECT_EQ(st.st_ctime, 100); // a zero creation time
	EXPECT_EQ(st.st_size, 0x100000005LL);
	EXPECT_EQ(st.st_mode, 0x81B6);
	EXPECT_EQ(st.st_nlink, 1);
	EXPECT_EQ(st.st_dev, 3u);
	EXPECT_EQ(st.st_rdev, 3u);
	EXPECT_EQ(st.st_ino, 0);
	EXPECT_EQ(st.st_uid, 0);
	EXPECT_EQ(st.st_gid, 0);

	found.ftLastWriteTime = FILETIME{};
	found.ftLastAccessTime = FILETIME{};
	ASSERT_EQ(statFromFindData(&found, "d:\\a.txt", 4, &st), 1);
	EXPECT_EQ(st.st_mtime, 0);
	EXPECT_EQ(st.st_atime, 0);
	EXPECT_EQ(st.st_ctime, 0);
}

TEST(FileTime, StatOfRealFilesAndRoots)
{
	std::string file = makeFile("stat.txt", "hello");
	ASSERT_EQ(_SetUTCFileTimes(file.c_str(), 1000000000, 1100000000, 1200000000), 1);
	VeldaneStat32i64 st;
	ASSERT_EQ(veldane_stat32i64_utc(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 5);
	EXPECT_EQ(st.st_mtime, 1100000000);
	EXPECT_EQ(st.st_atime, 1200000000);
	EXPECT_EQ(st.st_mode & 0xF000, VSTAT_IFREG);
	int32_t a = 0, w = 0, c = 0;
	EXPECT_EQ(_GetUTCFileTimes(file.c_str(), &a, &w, &c), 1);
	EXPECT_EQ(w, 1100000000);
	EXPECT_EQ(a, 1200000000);
	VeldaneStat32i64 alt;
	ASSERT_EQ(_AltStat(file.c_str(), &alt), 0);
	EXPECT_EQ(alt.st_mtime, 1100000000);
	EXPECT_EQ(alt.st_size, 5);
	EXPECT_EQ(alt.st_mode, 0x81B6);

	// A zero time leaves that time as it was.
	ASSERT_EQ(_SetUTCFileTimes(file.c_str(), 0, 1300000000, 0), 1);
	EXPECT_EQ(_GetUTCFileTimes(file.c_str(), &a, &w, nullptr), 1);
	EXPECT_EQ(w, 1300000000);
	EXPECT_EQ(a, 1200000000);

	// A directory, through the stat replacement and the handle.
	std::string dir = tempDir();
	ASSERT_EQ(veldane_stat32i64_utc(dir.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0xF000, VSTAT_IFDIR);
	ASSERT_EQ(_AltStat(dir.c_str(), &alt), 0);
	EXPECT_EQ(alt.st_mode & 0xF000, VSTAT_IFDIR);
	EXPECT_EQ(_SetUTCFileTimes(dir.c_str(), 0, 1100000000, 0), 1);
	EXPECT_EQ(_GetUTCFileTimes(dir.c_str(), nullptr, &w, nullptr), 1);
	EXPECT_EQ(w, 1100000000);

	// The drive's root is a directory with size and times 0; the drive alone
	// is refused.
	memset(&st, 0x55, sizeof(st));
	ASSERT_EQ(veldane_stat32i64_utc("C:\\", &st), 0);
	EXPECT_EQ(st.st_mode, 0x41FF);
	EXPECT_EQ(st.st_size, 0);
	EXPECT_EQ(st.st_mtime, 0);
	EXPECT_EQ(st.st_atime, 0);
	EXPECT_EQ(st.st_ctime, 0);
	EXPECT_EQ(st.st_dev, 2u);
	struct Refused {
		const char *path;
		int err;
	};
	std::string missing = tempDir() + "\\missing.txt";
	const Refused refused[] = {{"C:", ENOENT}, {"c:\\*.txt", ENOENT}, {"c:\\a?.txt", ENOENT},
		{missing.c_str(), ENOENT}, {"Q:\\", ENOENT}};
	for (const Refused &r : refused) {
		SCOPED_TRACE(r.path);
		errno = 0;
		EXPECT_EQ(veldane_stat32i64_utc(r.path, &st), -1);
		EXPECT_EQ(errno, r.err);
	}
	errno = 0;
	EXPECT_EQ(veldane_stat32i64_utc(nullptr, &st), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(veldane_stat32i64_utc(file.c_str(), nullptr), -1);
	EXPECT_EQ(_AltStat(missing.c_str(), &alt), -1);
	// Times of a path that cannot be read are 0.
	a = w = c = 9;
	EXPECT_EQ(_GetUTCFileTimes(missing.c_str(), &a, &w, &c), 1);
	EXPECT_EQ(a + w + c, 0);
	EXPECT_EQ(_SetUTCFileTimes(missing.c_str(), 1, 1, 1), 0);
	DeleteFileA(file.c_str());
}
