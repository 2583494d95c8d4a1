// Load file lists: sorted, interned, one entry per path, the freshness
// checks and their texts.
#include "hk_test.h"

#include <windows.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "error.h"
#include "hk_asserthook.h"
#include "quickprintf.h"
#include "structinternals.h"
#include "timing.h"

namespace {

struct FileListEnv : testing::Environment {
	// FileList is an earray underneath, so the earray system is brought up here, before the first
	// test touches a list.
	void SetUp() override { Earray_InitSystem(); }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS; gtest takes ownership of the
// object, so it is not deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new FileListEnv);

std::vector<std::string> g_printed;
// Print hook: formats into a local buffer and appends one string per call to g_printed, so a test
// can compare messages in order. Whoever installs it clears g_printed first.
int capturePrint(const char *format, va_list args)
{
	char buf[1024];
	quick_vsprintf(buf, sizeof(buf), format, args);
	g_printed.push_back(buf);
	return (int)strlen(buf);
}

std::vector<std::string> paths(FileList *list)
{
	std::vector<std::string> out;
	for (int i = 0; i < FileListGetCount(list); i++)
		out.push_back(FileListGetPath(list, i));
	return out;
}

// Empty until the first makeFile call, which creates the folder and fills this in. Code that
// builds a path from it, such as gone.txt, must come after such a call.
std::string g_dir;

// Writes an empty file whose last-write time is unixTime and returns its path with forward
// slashes. Calling it again with the same name replaces the file, which is how a test changes a
// date.
std::string makeFile(const char *name, uint64_t unixTime)
{
	if (g_dir.empty()) {
		wchar_t w[MAX_PATH];
		GetTempPathW(MAX_PATH, w);
		// One UTF-16 unit takes at most three bytes in UTF-8, hence the factor.
		char u[MAX_PATH * 3];
		WideCharToMultiByte(CP_UTF8, 0, w, -1, u, sizeof(u), NULL, NULL);
		// The process id keeps two test runs at the same time out of each other's folder.
		g_dir = std::string(u) + "hk_filelist_" + std::to_string(GetCurrentProcessId());
		for (char &c : g_dir)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(g_dir.c_str(), NULL);
	}
	std::string p = g_dir + "/" + name;
	HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	FILETIME ft;
	ULARGE_INTEGER t;
	// FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before 1970. For
	// 1577836800 that gives 13222310400 seconds, or 132223104000000000 ticks.
	t.QuadPart = (unixTime + 11644473600ull) * 10000000ull;
	ft.dwLowDateTime = t.LowPart;
	ft.dwHighDateTime = t.HighPart;
	// Only the last-write time is set; the two nulls leave the creation and access times alone.
	// The handle must still be open.
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
	return p;
}

} // namespace

TEST(FileList, SortedWithoutCaseAndOneEntryPerPath)
{
	FileList list = NULL;
	EXPECT_EQ(FileListAdd(&list, "defs/b.def", 5), 0);
	EXPECT_EQ(FileListAdd(&list, "Defs/Ab.def", 6), 0); // a path no other case pools: the first spelling stays
	// '_' is 0x5F, between 'A' (0x41) and 'a' (0x61). Index 0 therefore shows that letters fold to
	// lower case; folded to upper case it would land at index 2.
	EXPECT_EQ(FileListAdd(&list, "defs/_c.def", 7), 0);  // '_' sorts before the folded letters
	EXPECT_EQ(FileListAdd(&list, "defs\\b.def", 99), 2); // the same file: first index, value kept
	EXPECT_EQ(paths(&list), (std::vector<std::string>{"defs/_c.def", "Defs/Ab.def", "defs/b.def"}));
	EXPECT_EQ(FileListFind(&list, "defs/b.def")->date, 5);
	EXPECT_EQ(FileListFind(&list, "DEFS\\AB.DEF")->date, 6);
	EXPECT_EQ(FileListFindIndex(&list, "defs\\_c.def"), 0);
	EXPECT_EQ(FileListFindIndex(&list, "defs/none.def"), -1);
	EXPECT_EQ(FileListFind(&list, "defs/none.def"), nullptr);
	EXPECT_EQ(FileListFindExact(&list, FileListGetPath(&list, 1)), list[1]);
	// The list has three entries, so 3 is the first index past the end; both out-of-range sides
	// give null instead of reading the array.
	EXPECT_EQ(FileListGetPath(&list, 3), nullptr);
	EXPECT_EQ(FileListGetPath(&list, -1), nullptr);
	// Paths are interned: the same text is the same pointer.
	FileList other = NULL;
	FileListAdd(&other, "defs/b.def", 1);
	EXPECT_EQ(FileListGetPath(&other, 0), FileListGetPath(&list, 2));
	FileListDestroy(&other);
	EXPECT_EQ(other, nullptr);

	// Checksums carry bit 31; 0 asks for the file's own checksum (0 when
	// it is missing).
	FileListAddChecksum(&list, "defs/sum.def", 0x1234);
	// 0x1234 with bit 31 added is 0x80001234.
	EXPECT_EQ((uint32_t)FileListFind(&list, "defs/sum.def")->date, 0x80001234u);
	FileListAddChecksum(&list, "defs/missing.def", 0);
	EXPECT_EQ((uint32_t)FileListFind(&list, "defs/missing.def")->date, 0x80000000u);
	FileListDestroy(&list);
}

TEST(FileList, TimesComeFromTheFilesAndTooLateOnesAreCapped)
{
	HkAssertRecorder rec;
	FileList list = NULL;
	std::string a = makeFile("a.txt", 1577836800);          // 2020
	std::string late = makeFile("late.txt", 2300000000ull); // 2042: past 31 bits
	FileListAddDate(&list, a.c_str(), 0);
	EXPECT_EQ(FileListFind(&list, a.c_str())->date, 1577836800);
	EXPECT_EQ(rec.asserts(), 0);
	FileListAddDate(&list, late.c_str(), 0);
	// 2300000000 is above 2147483647, so the stored date is the largest 31-bit value and one
	// assertion is raised.
	EXPECT_EQ(FileListFind(&list, late.c_str())->date, 0x7FFFFFFF);
	EXPECT_EQ(rec.asserts(), 1);
	FileListAddDate(&list, (g_dir + "/gone.txt").c_str(), 0);
	// A missing file still gets an entry, with date 0, and raises no assertion: the count below
	// goes from 1 to 2 through the bit 31 case alone.
	EXPECT_EQ(FileListFind(&list, (g_dir + "/gone.txt").c_str())->date, 0);
	// A time with bit 31 set is a development assertion.
	FileListAddDate(&list, "defs/x.def", (int)0x80000001u);
	EXPECT_EQ(rec.asserts(), 2);
	FileListDestroy(&list);

	FileListAddDate(&list, a.c_str(), 0);
	EXPECT_TRUE(FileListCheckDates(&list));
	// The newest time comes back on the seconds-since-2000 scale while the entry's date stays in
	// Unix seconds, so the expected value needs the conversion.
	EXPECT_EQ(FileListGetNewest(&list), timeGetSecondsSince2000FromTimeT(1577836800));
	// One second later is already enough for the list to count as out of date.
	makeFile("a.txt", 1577836801);
	EXPECT_FALSE(FileListCheckDates(&list));
	FileListDestroy(&list);
	EXPECT_EQ(FileListGetNewest(&list), 0u);
	DeleteFileA(a.c_str());
	DeleteFileA(late.c_str());
	// RemoveDirectory works on empty folders only, so both files are deleted first.
	RemoveDirectoryA(g_dir.c_str());
}

TEST(FileList, BinListsAreUpToDateOnlyWhenEveryFileMatches)
{
	FileList bin = NULL, disk = NULL;
	FileListAdd(&bin, "defs/a.def", 10);
	FileListAdd(&bin, "defs/b.def", 20);
	FileListAdd(&disk, "defs/a.def", 10);
	EXPECT_FALSE(FileListIsBinUpToDate(&bin, &disk)); // counts differ
	FileListAdd(&disk, "defs/b.def", 20);
	EXPECT_TRUE(FileListIsBinUpToDate(&bin, &disk));

	verboseSetLevel(1);
	// Installed after the comparisons above, so g_printed holds only what the three failing ones
	// below print.
	printfSetHook(capturePrint);
	g_printed.clear();
	FileList changed = NULL, renamed = NULL;
	FileListAdd(&changed, "defs/a.def", 10);
	FileListAdd(&changed, "defs/b.def", 21);
	// Same paths and same count, but b.def has 21 against 20: the date message.
	EXPECT_FALSE(FileListIsBinUpToDate(&bin, &changed));
	FileListAdd(&renamed, "defs/a.def", 10);
	FileListAdd(&renamed, "defs/c.def", 20);
	// The count still matches, but b.def has no partner in the list: the message about a file that
	// no longer exists.
	EXPECT_FALSE(FileListIsBinUpToDate(&bin, &renamed));
	// A path that differs in case only: hand-made, since pooled paths keep
	// the first form seen.
	FileEntry upper = {"DEFS/Q.DEF", 10, 0};
	FileEntry *cased[] = {&upper};
	FileList casedList = NULL;
	eaPush(&casedList, cased[0]);
	FileList oneBin = NULL;
	FileListAdd(&oneBin, "defs/q.def", 10);
	EXPECT_FALSE(FileListIsBinUpToDate(&oneBin, &casedList));
	// The hook goes before the results are compared, so nothing printed later can be added to
	// g_printed.
	printfSetHook(nullptr);
	verboseSetLevel(0);
	EXPECT_EQ(g_printed,
		(std::vector<std::string>{"defs/b.def in bin file has different date than one on disk\n",
			"defs/b.def in bin file no longer exists on disk\n", "defs/q.def in bin file has wrong case\n"}));
	// Its single entry lives on the stack, so this list is released as a plain array and not with
	// FileListDestroy.
	eaDestroy(&casedList);
	FileListDestroy(&oneBin);
	FileListDestroy(&changed);
	FileListDestroy(&renamed);
	FileListDestroy(&bin);
	FileListDestroy(&disk);
}
