// The touched-files file and the deletion of untouched bin files, in a data
// folder of a temporary tree.
#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "binning.h"
#include "bintouchedfiles.h"
#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "timing.h"
#include "autorun.h"

namespace {

// Google Test runs SetUp of a registered environment before the first test, so the auto-run work
// is done by the time a BinTree calls into the library.
struct BinTouchedEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Initialised before main, so the environment is registered in time for RUN_ALL_TESTS. Google Test
// takes ownership of the object; it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new BinTouchedEnv);

// A tree with "data" as the data folder and "tmp" beside it; the bin files
// given are made under data, every one written now.
struct BinTree {
	// Absolute path with forward slashes and no trailing one; path() adds the separator.
	std::string root;
	char cwd[MAX_PATH];
	explicit BinTree(const std::vector<std::string> &files)
	{
		// Process id and counter together keep roots apart, between test processes running at once
		// and between trees of one run: the second tree of process 4321 ends in
		// "hk_bintouched_4321_2".
		static int sCount;
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_bintouched_" + std::to_string(GetCurrentProcessId()) + "_" +
			std::to_string(++sCount);
		for (char &c : root)
			if (c == '\\')
				c = '/';
		makeDirectories(path("data").c_str());
		makeDirectories(path("tmp").c_str());
		for (const std::string &f : files) {
			makeDirectoriesForFile(path("data/" + f).c_str());
			// Share mode 0 locks the file while the handle is open, so it is closed at once;
			// otherwise the deletions under test would fail.
			HANDLE h = CreateFileA(path("data/" + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
			CloseHandle(h);
		}
		// The working directory belongs to the whole process, so the old one is saved before the
		// move for the destructor to restore.
		GetCurrentDirectoryA(sizeof(cwd), cwd);
		SetCurrentDirectoryA(root.c_str());
		fileDataDirsResetForTest();
		fileSetGameDataDirSearchDisabledFlag(1);
		binClearTouchedFiles();
		binSetMakeBinsMode(1);
	}
	~BinTree()
	{
		// The table, mode, filter and leave flag are process-wide; they are reset here so that
		// nothing a test set reaches the next one.
		binClearTouchedFiles();
		binSetMakeBinsMode(0);
		binSetNameSpaceFilter(NULL);
		binLeaveUntouchedFiles = 0;
		// Must come before the tree is deleted: Windows does not remove a directory that is a
		// process's current one.
		SetCurrentDirectoryA(cwd);
		fileSetGameDataDirSearchDisabledFlag(0);
		fileDataDirsResetForTest();
		// The deletion is recursive, so it runs only on a root that carries this fixture's own
		// name.
		if (root.find("hk_bintouched_") != std::string::npos)
			deleteDirectoryTree(root.c_str(), 1);
	}
	std::string path(const std::string &rel) const { return root + "/" + rel; }
	bool has(const std::string &rel) const { return GetFileAttributesA(path("data/" + rel).c_str()) != INVALID_FILE_ATTRIBUTES; }
};

// Captures printed text for the length of a scope. The destructor clears the hook instead of
// restoring an earlier one, so two of these must not be nested.
struct Quiet {
	Quiet()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~Quiet() { printfSetHook(NULL); }
};

// Pooled paths take the pool's case form: compare without regard to case.
std::string lower(std::string s)
{
	// The unsigned char parameter matters: tolower is undefined for negative values other than
	// EOF, which a plain char can hold.
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
	return s;
}

const std::vector<std::string> kBins = {"bin/a.bin", "bin/sub/b.bin", "server/bin/c.bin", "tempbin/d.bin",
	"bin/e.bin.old", "other/f.bin"};

} // namespace

TEST(BinTouchedFiles, ListIsSavedReloadedAndRemovedWhenEmpty)
{
	BinTree tree({});
	std::string file = tree.path("tmp/touched_bin_files.txt");
	// Recorded with a leading slash but looked up without it below, so both spellings must name
	// one entry.
	binRecordTouchedFile("/bin/a.bin");
	binRecordTouchedFile("server/bin/c.bin");
	binSetTouchedStartTime(123456);
	ASSERT_EQ(binWriteTouchedFiles(NULL), 1);
	std::string text = lower(hkReadWholeFile(file.c_str(), "(missing)"));
	EXPECT_NE(text.find("bin/a.bin"), std::string::npos) << text;
	EXPECT_NE(text.find("123456"), std::string::npos) << text;

	// Emptied first, so the count and start time checked below can only come from the file.
	binClearTouchedFiles();
	ASSERT_EQ(binLoadTouchedFiles(), 1);
	EXPECT_EQ(binTouchedFileCount(), 2);
	EXPECT_TRUE(binIsTouchedFile("bin/a.bin"));
	EXPECT_TRUE(binIsTouchedFile("server/bin/c.bin"));
	EXPECT_EQ(binTouchedStartTime(), 123456u) << "the file's start time is taken";

	// Outside make-bins mode the file is not read.
	binClearTouchedFiles();
	binSetMakeBinsMode(0);
	EXPECT_EQ(binLoadTouchedFiles(), 0);
	EXPECT_EQ(binTouchedFileCount(), 0);
	binSetMakeBinsMode(1);

	// Nothing touched: the old file goes.
	EXPECT_EQ(binWriteTouchedFiles(NULL), 1);
	EXPECT_EQ(hkReadWholeFile(file.c_str(), "(missing)"), "(missing)");
	EXPECT_EQ(binLoadTouchedFiles(), 0) << "no file: the table stays as it was";
	EXPECT_EQ(binTouchedFileCount(), 0);
}

TEST(BinTouchedFiles, UntouchedBinsAreDeleted)
{
	BinTree tree(kBins);
	Quiet quiet;
	HkAssertRecorder rec;
	binRecordTouchedFile("bin/a.bin");
	binRecordTouchedFile("\\tempbin/d.bin");
	binSetTouchedStartTime(timeSecondsSince2000() + 3600); // every file older than the run
	// Six files, less the two recorded and other/f.bin, which is outside the bin folders: three
	// go.
	EXPECT_EQ(binDeleteUntouchedFiles(), 3);
	EXPECT_EQ(rec.count(), 0);
	for (const char *kept : {"bin/a.bin", "tempbin/d.bin", "other/f.bin"})
		EXPECT_TRUE(tree.has(kept)) << kept;
	for (const char *gone : {"bin/sub/b.bin", "server/bin/c.bin", "bin/e.bin.old"})
		EXPECT_FALSE(tree.has(gone)) << gone;
	EXPECT_NE(lower(gPrinted).find("deleting server/bin/c.bin\n"), std::string::npos) << gPrinted;
	EXPECT_EQ(binTouchedFileCount(), 0) << "the table is destroyed";
}

// An untouched bin newer than the start of the run was written outside the
// bookkeeping: an assertion, except for ".old" files; deleted either way.
TEST(BinTouchedFiles, NewerUntouchedBinAssertsUnlessOld)
{
	BinTree tree({"bin/new.bin", "bin/new.bin.old", "bin/NEW2.OLD"});
	Quiet quiet;
	HkAssertRecorder rec;
	binRecordTouchedFile("bin/other.bin");
	// An hour back, so all three files just made count as newer than the run; only bin/new.bin
	// lacks the old suffix, which matches in either case.
	binSetTouchedStartTime(timeSecondsSince2000() - 3600);
	EXPECT_EQ(binDeleteUntouchedFiles(), 3);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "file_timestamp < touched_bin_timestamp");
	std::string msg = rec.last().msg;
	// Stops the test before substr(20), which throws on a shorter string. The offsets are 9
	// characters of "Bin file " plus 11 of "bin/new.bin".
	ASSERT_GT(msg.size(), 20u);
	EXPECT_EQ(msg.substr(0, 9), "Bin file ");
	EXPECT_EQ(lower(msg.substr(9, 11)), "bin/new.bin");
	EXPECT_EQ(msg.substr(20),
		" did not get marked as touched during makeBinsAndExit but its timestamp is newer than "
		"when makeBinsAndExit started.  All bin files need to be written by either the game server, game client, "
		"or queue server.");
	EXPECT_FALSE(tree.has("bin/new.bin"));
	EXPECT_FALSE(tree.has("bin/new.bin.old"));
}

TEST(BinTouchedFiles, LeaveSettingDeletesNothing)
{
	struct Case {
		int continuous;
		int asserts;
	} cases[] = {{0, 0}, {1, 1}};
	for (const Case &c : cases) {
		BinTree tree(kBins);
		Quiet quiet;
		HkAssertRecorder rec;
		binLeaveUntouchedFiles = 1;
		int wasContinuous = IsContinuousBuilder;
		IsContinuousBuilder = c.continuous;
		EXPECT_EQ(binDeleteUntouchedFiles(), 0);
		// Restored before the checks, since a failing ASSERT_EQ returns from the test at once.
		IsContinuousBuilder = wasContinuous;
		// Compares the whole captured text, so a "deleting" line would fail it too.
		EXPECT_EQ(gPrinted, "Warning: Leaving untouched bin files behind because -binLeaveUntouchedFiles is set\n");
		ASSERT_EQ(rec.count(), c.asserts);
		if (c.asserts) {
			EXPECT_STREQ(rec.last().expr, "!g_isContinuousBuilder");
		}
		for (const std::string &f : kBins)
			EXPECT_TRUE(tree.has(f)) << f;
	}
}

TEST(BinTouchedFiles, NameSpaceFilterLimitsTheDeletion)
{
	BinTree tree({"bin/ns/Foo/x.bin", "bin/ns/foo/y.bin", "bin/ns/Bar/z.bin", "bin/plain.bin"});
	Quiet quiet;
	binSetTouchedStartTime(timeSecondsSince2000() + 3600);
	binRecordTouchedFile("bin/unrelated.bin");
	binSetTouchedStartTime(timeSecondsSince2000() + 3600);
	// Differs in case from both Foo and foo, and both files go. Bar and plain.bin are just as
	// untouched but stay, being outside the filter.
	binSetNameSpaceFilter("FOO");
	EXPECT_EQ(binDeleteUntouchedFiles(), 2);
	EXPECT_FALSE(tree.has("bin/ns/Foo/x.bin"));
	EXPECT_FALSE(tree.has("bin/ns/foo/y.bin"));
	EXPECT_TRUE(tree.has("bin/ns/Bar/z.bin"));
	EXPECT_TRUE(tree.has("bin/plain.bin"));
}
