// Folder cache tree: data directories merged by location, archives against
// the disk per mode, filters, core exclusions, requested folders, queries,
// real paths, the mode stack and the tools' printouts.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_foldertree.h"
#include "hk_printcapture.h"
#include "hk_rolechild.h"

#include <string>
#include <vector>

#include "FilespecMap.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "file.h"
#include "filewrapper.h"
#include "logwriter.h"
#include "mspace.h"
#include "piglib.h"
#include "sharedheap.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "timing.h"
#include "winutil.h"
#include "error.h"

namespace {


// Tests place files at this time or a few seconds or an hour from it, so the difference alone
// tells copies apart. It also fits the 32-bit times that the archive entries are cast to.
const int64_t T = 1600000000; // a file time (seconds since 1970)

// Sets the global mode without the process cache's rescan.
void setMode(FolderCacheMode mode)
{
	FolderCache *keep = folder_cache;
	folder_cache = nullptr;
	FolderCacheSetMode(mode);
	folder_cache = keep;
}

// The member initializer reads the old mode before the constructor body sets the new one. The
// destructor puts that mode back, but the production override, core exclusions and filters go to
// fixed neutral values, whatever they were before. Tests declare the guard ahead of their tree, so
// the tree is torn down first, still in the test's mode.
struct ModeGuard {
	FolderCacheMode old = FolderCacheGetMode();
	explicit ModeGuard(FolderCacheMode mode) { setMode(mode); }
	~ModeGuard()
	{
		setMode(old);
		fileSetForceProductionMode(-1);
		FolderCacheAllowCoreExclusions(0);
		FolderCacheSetFolderFilter(FOLDER_FILTER_NONE, nullptr);
		FolderCacheClearNameFilters();
	}
};

// The unlock follows whether or not a node was found, so a caller must not unlock again. The
// pointer is used after the lock is gone, which holds only while nothing else changes the tree.
FolderNode *find(FolderCache *c, const char *path)
{
	FolderNode *n = FolderCacheQuery(c, path, 0, 1);
	FolderNodeUnlock();
	return n;
}

TEST(FolderCacheTree, DataDirectoriesMergeByLocationWithFiltersAndTheTodoRule)
{
	struct Case {
		int production;
		bool todo;
	} cases[] = {{0, true}, {1, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.production);
		ModeGuard mode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
		fileSetForceProductionMode(c.production);
		PigSetDestroy();
		// The filters go in before the folders are added, because in this mode adding a folder
		// scans it. The extension is given in capitals to show that it still drops skip.tmp.
		FolderCacheExcludePrefix("_");
		FolderCacheExcludeExtension(".TMP");
		HkFolderTree t("hk_fctree_");
		t.write("low/a/same.txt", "low", T);
		t.write("low/a/only_low.txt", "x", T);
		t.write("low/TODO/x.txt", "x", T);
		t.write("low/skip.tmp", "x", T);
		t.write("low/_hidden.txt", "x", T);
		// This copy differs from the low one in size (5 bytes against 3) and in time (50 seconds
		// later), so the checks on the merged node show which copy it describes.
		t.write("high/a/same.txt", "high!", T + 50);
		t.write("high/b/c.txt", "c", T);
		FolderCacheAddFolder(t.cache, t.dir("low").c_str(), 0, "Low", 0);
		// The trailing slash is deliberate: the path read back for location 1 below has none.
		FolderCacheAddFolder(t.cache, t.dir("high/").c_str(), 1, "High", 0);

		FolderNode *same = find(t.cache, "a/same.txt");
		ASSERT_NE(same, nullptr);
		EXPECT_EQ(same->virtual_location, 1);
		EXPECT_EQ(same->seen_in_fs_virtual_location, 1);
		EXPECT_EQ(same->size, 5);
		EXPECT_EQ(same->timestamp, T + 50);
		EXPECT_EQ(t.real("a/same.txt"), t.dir("high/a/same.txt"));
		// Every spelling must give the very same node, not just an equal one: backslashes, leading
		// and doubled slashes and capitals all come down to a/same.txt.
		for (const char *alias : {"a\\same.txt", "/a/same.txt", "//a//same.txt", "\\a\\same.txt", "A/SAME.TXT"})
			EXPECT_EQ(find(t.cache, alias), same) << alias;
		FolderNode *low = find(t.cache, "a/only_low.txt");
		ASSERT_NE(low, nullptr);
		EXPECT_EQ(low->virtual_location, 0);
		EXPECT_NE(find(t.cache, "b/c.txt"), nullptr);
		EXPECT_EQ(find(t.cache, "skip.tmp"), nullptr);
		EXPECT_EQ(find(t.cache, "_hidden.txt"), nullptr);
		EXPECT_EQ(find(t.cache, "nothere.txt"), nullptr);
		EXPECT_EQ(find(t.cache, "TODO/x.txt") != nullptr, c.todo);
		EXPECT_EQ(FolderCacheGetNumGameDataDirs(t.cache), 2);
		const char *kind = nullptr;
		EXPECT_EQ(std::string(FolderCacheGetDirPath(t.cache, 1, &kind)), t.dir("high"));
		EXPECT_STREQ(kind, "High");
		HkAssertRecorder rec;
		FolderCacheVerifyIntegrity(t.cache);
		EXPECT_EQ(rec.count(), 0);
		// Location 1 is already taken, so this second add must raise the report. It comes after
		// the check for zero reports because the same recorder is still collecting.
		FolderCacheAddFolder(t.cache, t.dir("high").c_str(), 1, NULL, 0);
		EXPECT_TRUE(rec.raised("0", "Two folders with the same virtual_location!"));
	}
}

TEST(FolderCacheTree, FolderFiltersSkipOneFolderOrKeepOnlyOne)
{
	struct Case {
		int mode;
		const char *folder;
		// The file other/keep/b.txt needs both deep_keep and other. With the ONLY filter deep_keep
		// is true, but the folder "other" is dropped at the top, so the file is expected to be
		// missing all the same.
		bool keep, deep_keep, other;
	} cases[] = {
		{FOLDER_FILTER_NONE, nullptr, true, true, true},
		{FOLDER_FILTER_EXCLUDE, "KEEP", false, false, true}, // at every depth
		{FOLDER_FILTER_ONLY, "keep", true, true, false},     // only at the top
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		ModeGuard mode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
		// The filter must be set before the folder is added below, since the scan that applies it
		// runs then.
		FolderCacheSetFolderFilter(c.mode, c.folder);
		HkFolderTree t("hk_fcfilter_");
		t.write("d/keep/a.txt", "a", T);
		t.write("d/other/keep/b.txt", "b", T);
		t.write("d/other/c.txt", "c", T);
		FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
		EXPECT_EQ(find(t.cache, "keep/a.txt") != nullptr, c.keep);
		EXPECT_EQ(find(t.cache, "other/keep/b.txt") != nullptr, c.deep_keep && c.other);
		EXPECT_EQ(find(t.cache, "other/c.txt") != nullptr, c.other);
	}
	// A folder name makes no sense with the NONE filter and must assert. The expected text holds
	// the expanded form of NULL, as the assert prints its condition after macro expansion.
	HkAssertRecorder rec;
	FolderCacheSetFolderFilter(FOLDER_FILTER_NONE, "x");
	EXPECT_TRUE(rec.raised("folder==((void *)0)"));
	FolderCacheSetFolderFilter(FOLDER_FILTER_NONE, nullptr);
}

// An archive beside a data directory: (name, disk time or 0 for none,
// archive time or 0 for none).
struct Entry {
	const char *name;
	int64_t disk, archive;
};
// The notes on the rows hold for the first two modes tested below. Development differs for
// earlier.txt, where an hour either way still gives the archive copy, and for arch_only.txt, which
// it hides.
const Entry kEntries[] = {
	{"eq.txt", T, T},               // equal times: the archive copy
	{"later.txt", T, T + 3600},     // one hour later: the archive copy
	{"earlier.txt", T, T - 3600},   // one hour earlier: the disk copy
	{"diff.txt", T, T + 5},         // different: the disk copy
	{"arch_only.txt", 0, T},        // only in the archive
	{"nonmirror.txt", 0, T},        // only in the archive, not mirrored
	{"disk_only.txt", T, 0},
};

// Builds a data directory and an archive inside it from kEntries. The disk files and the mirror
// list are written first, then the directory is added at location 0 and the archive at -1. A
// location below zero therefore means an archive here, and zero or above a directory.
struct ArchiveSetUp {
	HkFolderTree t{"hk_fcpig_"};
	HogFile *h = nullptr;
	explicit ArchiveSetUp(bool mirror_list)
	{
		std::vector<std::pair<std::string, std::pair<std::string, uint32_t>>> entries;
		// This entry takes the archive's first place, so none of the names under test sits there.
		entries.push_back({"first.bin", {"padding", (uint32_t)T}});
		for (const Entry &e : kEntries) {
			// Both copies hold the same four bytes, so size and content cannot decide between them
			// and only the times are left to do so.
			if (e.disk)
				t.write(std::string("game/data/") + e.name, "same", e.disk);
			if (e.archive)
				entries.push_back({e.name, {"same", (uint32_t)e.archive}});
		}
		if (mirror_list)
			t.write("game/.patch/MirrorFilespec.txt", "Exclude: data/nonmirror.txt\nInclude: *\n");
		h = t.archive("game/data/piggs/a.hogg", entries);
		FolderCacheAddFolder(t.cache, t.dir("game/data").c_str(), 0, NULL, 0);
		FolderCacheAddPig(t.cache, h, -1);
		// The table is built once both the directory and the archive are in the tree, starting at
		// the root with an empty path prefix.
		FolderCacheBuildHashTable(t.cache, t.cache->root, "");
	}
	int location(const char *name)
	{
		FolderNode *n = find(t.cache, name);
		// The value 100 stands for "not found". It cannot be mistaken for a result, as the nodes
		// here have location 0 or -1.
		return n ? n->virtual_location : 100;
	}
};

TEST(FolderCacheTree, ArchivesAgainstTheDiskPerMode)
{
	struct Case {
		FolderCacheMode mode;
		int eq, later, earlier, diff, arch_only, nonmirror, disk_only; // 100: not found
	} cases[] = {
		{FOLDER_CACHE_MODE_SEMI_PRODUCTION, -1, -1, 0, 0, -1, -1, 0},
		{FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS, -1, -1, 0, 0, 100, 100, 0},
		// Development: archive nodes are checked on disk (an hour apart either
		// way counts as the same file); the archive-only entry is hidden
		// unless it is not mirrored.
		{FOLDER_CACHE_MODE_DEVELOPMENT, -1, -1, -1, 0, 100, -1, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		ModeGuard mode(c.mode);
		ArchiveSetUp s(true);
		EXPECT_EQ(s.location("eq.txt"), c.eq);
		EXPECT_EQ(s.location("later.txt"), c.later);
		EXPECT_EQ(s.location("earlier.txt"), c.earlier);
		EXPECT_EQ(s.location("diff.txt"), c.diff);
		EXPECT_EQ(s.location("arch_only.txt"), c.arch_only);
		EXPECT_EQ(s.location("nonmirror.txt"), c.nonmirror);
		EXPECT_EQ(s.location("disk_only.txt"), c.disk_only);
		EXPECT_EQ(FolderCacheGetNumPigs(s.t.cache), 1);
		// The archive's own path ends in a colon and an entry's path follows with a slash, so
		// eq.txt becomes ".../a.hogg:/eq.txt".
		std::string pig = s.t.dir("game/data/piggs/a.hogg:");
		EXPECT_EQ(std::string(FolderCache_GetFromVirtualLocation(s.t.cache, -1)), pig);
		EXPECT_EQ(s.t.real("eq.txt"), pig + "/eq.txt");
		EXPECT_EQ(s.t.real("diff.txt"), s.t.dir("game/data/diff.txt"));
		FolderNode *eq = find(s.t.cache, "eq.txt");
		ASSERT_NE(eq, nullptr);
		EXPECT_EQ(FolderNodeGetPigIndex(eq), 0);
		char buf[600];
		// The disk copy seen for an archive node.
		ASSERT_NE(FolderCacheGetFileSystemPath(s.t.cache, eq, buf, sizeof(buf)), nullptr);
		EXPECT_EQ(std::string(buf), s.t.dir("game/data/eq.txt"));
		// The mode left out here does not find nonmirror.txt at all (its row says 100), so there
		// is no node to look at.
		if (c.mode != FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS) {
			FolderNode *nm = find(s.t.cache, "nonmirror.txt");
			ASSERT_NE(nm, nullptr);
			EXPECT_TRUE(nm->non_mirrored_file);
			EXPECT_TRUE(nm->seen_in_fs);
		}
	}
}

TEST(FolderCacheTree, CoreExclusionsHideCoreFilesOnly)
{
	ModeGuard mode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	HkFolderTree t("hk_fccore_");
	t.write("core/defs/keep.def", "k", T);
	t.write("core/defs/drop.def", "d", T);
	t.write("core/art/x.png", "x", T);
	t.write("core/defs2", "f", T);
	t.write("game/defs/mine.def", "m", T);
	t.write("game/art/own.png", "o", T);
	// Incl names the core files to keep within the enclosing folder. The folder art has no rule,
	// so its core file goes, while defs2 is given a folder rule although core holds a plain file
	// of that name.
	t.write("game/CoreExclude.txt", "Folder defs\n\tIncl keep.def\nEndFolder\nFolder defs2\n\tIncl *\nEndFolder\n"
									"Incl CoreExclude.txt\n");
	// The last argument marks the directory as core. The game directory below passes 0 and so
	// keeps its files even where a rule matches their path.
	FolderCacheAddFolder(t.cache, t.dir("core").c_str(), 0, "Core", 1);
	FolderCacheAddFolder(t.cache, t.dir("game").c_str(), 1, NULL, 0);
	FolderCacheLoadCoreExclusions(t.cache);
	ASSERT_NE(t.cache->core_exclusions, nullptr);

	// Loading the rules is not enough: until exclusions are allowed, no path counts as excluded.
	EXPECT_FALSE(FolderCacheIsCoreExcluded(t.cache, "defs/drop.def")) << "not allowed yet";
	FolderCacheAllowCoreExclusions(1);
	HkAssertRecorder rec;
	FolderCacheApplyCoreExclusions(t.cache, NULL);
	EXPECT_EQ(rec.contains("CoreExclude.txt references a folder named \"defs2\" but a file exists named \"defs2\"."), 1);
	// The two flags answer different questions. "excluded" goes by the path and the rules alone,
	// while "present" depends also on where the node came from. So defs/mine.def is both excluded
	// and present, as it belongs to location 1.
	struct Case {
		const char *path;
		bool present, excluded;
	} cases[] = {
		{"defs/keep.def", true, false},
		{"defs/drop.def", false, true},
		{"art/x.png", false, true},
		{"defs/mine.def", true, true},  // not core: stays
		{"art/own.png", true, true},    // not core: stays
		{"defs2", true, false},         // a folder rule against a file: reported, kept
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(find(t.cache, c.path) != nullptr, c.present);
		EXPECT_EQ(FolderCacheIsCoreExcluded(t.cache, c.path) != 0, c.excluded);
	}
	// The disk lookup stops at a core location that excludes the path.
	EXPECT_EQ(FolderCacheFileSystemLookup(t.cache, "defs/drop.def"), nullptr);
	FolderNode *keep = FolderCacheFileSystemLookup(t.cache, "defs/keep.def");
	ASSERT_NE(keep, nullptr);
	EXPECT_EQ(keep->virtual_location, 0);
	// A node from the disk lookup carries the full disk path as its name, not just the last part.
	EXPECT_STREQ(keep->name, t.dir("core/defs/keep.def").c_str());
}

// The log writer locates its files through the data directories: while they
// count as unloaded it would load them on its own thread (and destroy the
// cache in use). It has nothing to write while this lives.
struct LogWriterIdle {
	int wasDisabled;
	LogWriterIdle()
	{
		// Lines already queued are written out first, and only then is logging turned off, so
		// nothing is left for the writer to do.
		logWaitForQueueToEmpty();
		wasDisabled = logIsLoggingDisabled();
		logDisableLogging(1);
	}
	~LogWriterIdle() { logDisableLogging(wasDisabled); }
};

struct BoxCall {
	std::string text, caption;
	int guard; // the data-directory load guard while the box was up
};
// The hooks get no user pointer, so what they record goes into globals. The test clears these at
// the start of each case.
std::vector<BoxCall> gBoxes;
struct ColoredPrint {
	std::string text;
	int color;
};
std::vector<ColoredPrint> gColoredPrints;

// Stands in for the message box and answers IDOK at once, so the test never waits for a click. The
// load guard is read at this moment because the reader lowers it again before it returns.
int recordBox(HWND, const char *text, const char *caption, unsigned)
{
	gBoxes.push_back({text, caption, fileDataDirsLoaded()});
	return IDOK;
}

int capturePrintWithColor(const char *format, va_list args)
{
	// capturePrint appends to gPrinted, so whatever lies beyond the old length is the text of this
	// one print. The colour is read at once, before the caller can set it back.
	size_t before = gPrinted.size();
	int n = capturePrint(format, args);
	gColoredPrints.push_back({gPrinted.substr(before), consoleGetForegroundColor()});
	return n;
}

TEST(FolderCacheTree, ACoreExcludeReadReportsInRedAndShowsShownErrorsInABox)
{
	const char *sixBad = "Wrong 1\nWrong 2\nWrong 3\nWrong 4\nWrong 5\nWrong 6\n";
	struct Case {
		const char *name;
		const char *text; // CoreExclude.txt
		int production;   // production counts the source position of shown errors
		bool loaded;      // a tree comes out
		// Printed lines and boxes are counted apart. The six bad lines are all printed in both
		// modes, but with production forced on only four of them also open a box, against six
		// without it.
		int lines, boxes;
	} cases[] = {
		{"unknown keyword", "Bogus a.txt\nIncl b.txt\n", 0, false, 1, 1},
		{"unclosed folder", "Folder defs\n\tIncl keep.def\n", 0, false, 1, 1},
		{"six bad lines, counted", sixBad, 1, false, 6, 4},
		{"six bad lines, uncounted", sixBad, 0, false, 6, 6},
		{"good file", "Folder defs\n\tIncl keep.def\nEndFolder\n", 0, true, 0, 0},
	};
	ModeGuard mode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	LogWriterIdle idle; // the data directories count as unloaded below
	FolderCacheSetMessageBoxHookForTest(recordBox);
	printfSetHook(capturePrintWithColor);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gBoxes.clear();
		gPrinted.clear();
		gColoredPrints.clear();
		// The counts of shown errors would otherwise carry over from one case to the next and
		// change how many boxes appear.
		errorResetCounts();
		fileSetForceProductionMode(c.production);
		HkFolderTree t("hk_fcbadcore_");
		t.write("game/CoreExclude.txt", c.text, T);
		FolderCacheAddFolder(t.cache, t.dir("game").c_str(), 0, NULL, 0);
		// Makes the data directories count as not loaded for the read. The former value is put
		// back right after it, once the test has seen that the reader left the guard at 0.
		int wasLoaded = fileDataDirsSetLoadGuard(0);
		HkAssertRecorder rec; // a report while the list counts as unloaded asserts
		FolderCacheLoadCoreExclusions(t.cache);
		EXPECT_EQ(fileDataDirsLoaded(), 0) << "the guard is lowered again";
		fileDataDirsSetLoadGuard(wasLoaded);
		EXPECT_EQ(rec.asserts(), 0);
		EXPECT_EQ(rec.errors(), 0) << "the read's reports go to its own callback";
		EXPECT_EQ(t.cache->core_exclusions != nullptr, c.loaded);

		std::vector<std::string> errorLines;
		for (size_t i = 0; i < gColoredPrints.size(); i++) {
			const ColoredPrint &p = gColoredPrints[i];
			// Searching backwards from position 0 can match only at the very start, so this is a
			// "starts with" test. Other prints, such as the lone line breaks, are skipped.
			if (p.text.rfind("ERROR: ", 0) != 0)
				continue;
			errorLines.push_back(p.text);
			EXPECT_EQ(p.color, 12) << p.text;
			EXPECT_EQ(p.text.back(), '\n');
			// Without a console the cursor never counts as on the left edge.
			ASSERT_GT(i, 0u);
			EXPECT_EQ(gColoredPrints[i - 1].text, "\n");
		}
		EXPECT_EQ((int)errorLines.size(), c.lines) << gPrinted;
		// This must stop the test on a mismatch, because the loop below indexes errorLines by box
		// number. Box i is compared with printed line i, so in the counted case the boxes have to
		// belong to the first four errors.
		ASSERT_EQ((int)gBoxes.size(), c.boxes);
		for (size_t i = 0; i < gBoxes.size(); i++) {
			EXPECT_EQ(gBoxes[i].caption, "Error");
			EXPECT_EQ(gBoxes[i].guard, 1);
			EXPECT_EQ("ERROR: " + gBoxes[i].text + "\n", errorLines[i]);
		}
		if (c.lines) {
			EXPECT_NE(errorLines[0].find("CoreExclude.txt, line "), std::string::npos) << errorLines[0];
		}
	}
	fileSetForceProductionMode(-1);
	printfSetHook(nullptr);
	FolderCacheSetMessageBoxHookForTest(nullptr);

	// Reports after the read go to the callback in place before it.
	HkAssertRecorder after;
	// The recorder was made after the read, so this report reaches it only if the reader put the
	// previous error callback back.
	Errorf(1, __FILE__, __LINE__, "after the read");
	EXPECT_EQ(after.contains("after the read"), 1);
}

// The monitor's changes stay unapplied while it lives: another thread's
// query (the log writer's, say) would apply them at any moment.
struct DirMonUpdatesOff {
	int was = FolderCacheDirMonUpdatesEnabled();
	DirMonUpdatesOff() { FolderCacheEnableDirMonUpdates(0); }
	~DirMonUpdatesOff() { FolderCacheEnableDirMonUpdates(was); }
};

TEST(FolderCacheTree, RequestedFoldersAreScannedOnceAndQueriesCheckTheDisk)
{
	ModeGuard mode(FOLDER_CACHE_MODE_DEVELOPMENT);
	DirMonUpdatesOff updatesOff; // b.txt below is written to a watched folder
	HkFolderTree t("hk_fcreq_");
	t.write("d/req/a.txt", "a", T);
	t.write("d/req/sub/s.txt", "s", T);
	FolderCacheAddFolder(t.cache, t.dir("d").c_str(), 0, NULL, 0);
	EXPECT_EQ(t.cache->root, nullptr) << "development mode scans nothing when a folder is added";
	FolderCacheRequestTree(t.cache, "");
	EXPECT_EQ(t.cache->root, nullptr) << "the empty path does nothing";

	FolderCacheRequestTree(t.cache, "req");
	// FolderNodeFind searches the tree alone, unlike find(), which may fall back to the disk. The
	// test reads the tree directly here and so holds the node lock itself.
	FolderNodeLock();
	EXPECT_NE(FolderNodeFind(t.cache->root, "req/a.txt"), nullptr);
	EXPECT_NE(FolderNodeFind(t.cache->root, "req/sub/s.txt"), nullptr);
	FolderNodeUnlock();
	t.write("d/req/b.txt", "b", T);
	// The slashes do not make this a new request: it is still the folder "req". No second scan
	// takes place, and b.txt, written after the first one, stays out of the tree.
	FolderCacheRequestTree(t.cache, "/req/");
	FolderNodeLock();
	EXPECT_EQ(FolderNodeFind(t.cache->root, "req/b.txt"), nullptr) << "requested once per process";
	FolderNodeUnlock();

	// Not in the tree: the disk answers, and the answer is kept.
	FolderNode *b = find(t.cache, "req\\b.txt");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->virtual_location, 0);
	EXPECT_EQ(t.real("req/b.txt"), t.dir("d/req/b.txt"));
	// Getting the same pointer for the other spelling shows that the node made from the disk
	// answer was stored.
	EXPECT_EQ(find(t.cache, "req/b.txt"), b);
	EXPECT_EQ(find(t.cache, "req/none.txt"), nullptr);
}

TEST(FolderCacheTree, FileSystemOnlyModeLooksFromTheHighestLocationDown)
{
	ModeGuard mode(FOLDER_CACHE_MODE_FS_ONLY);
	HkFolderTree t("hk_fcfs_");
	t.write("low/x.txt", "low", T);
	t.write("low/y.txt", "y", T);
	t.write("high/x.txt", "high", T);
	FolderCacheAddFolder(t.cache, t.dir("low").c_str(), 0, NULL, 0);
	FolderCacheAddFolder(t.cache, t.dir("high").c_str(), 1, NULL, 0);
	EXPECT_EQ(t.real("x.txt"), t.dir("high/x.txt"));
	EXPECT_EQ(t.real("/y.txt"), t.dir("low/y.txt"));
	FolderNode *abs = find(t.cache, t.dir("low/y.txt").c_str());
	ASSERT_NE(abs, nullptr);
	// An absolute path is answered too, but its node carries -99 instead of the location of a data
	// directory, even though the file lies in one.
	EXPECT_EQ(abs->virtual_location, -99);
	EXPECT_EQ(find(t.cache, "z.txt"), nullptr);
	EXPECT_EQ(t.cache->root, nullptr);
}

// Another thread queries the process's cache as it reads it, the way the log
// writer locates its files, while this one replaces the cache and its
// monitor round after round.
struct OtherQueries {
	// Set before the thread starts and left alone while it runs. The thread shares stop and
	// queries with the test as it goes, while found and wrong are written by the thread and read
	// by the test only after it has ended.
	std::string dir; // the data directory, '/' apart
	volatile LONG stop = 0;
	volatile LONG queries = 0;
	LONG found = 0, wrong = 0;
};

DWORD WINAPI queryTheProcessCache(void *arg)
{
	OtherQueries *q = (OtherQueries *)arg;
	const std::string want = q->dir + "/x.txt";
	while (!q->stop) {
		char buf[600];
		// The global is read once, so that the query and the real path use the same cache even if
		// the other thread replaces it in between. It can be null here, or point to a cache about
		// to be destroyed.
		FolderCache *fc = folder_cache;
		FolderNode *n = FolderCacheQuery(fc, "x.txt", 1, 1);
		// Finding nothing is no error, since there are moments without a cache or before its
		// folder is added. Only a path other than the expected one counts as wrong.
		if (n) {
			q->found++;
			if (!FolderCacheGetRealPath(fc, n, buf, sizeof(buf)) || want != buf)
				q->wrong++;
		}
		// The lock is released only after the real path was built, so the node stays valid while
		// it is read.
		FolderNodeUnlock();
		char places[8][520];
		int k = FolderCacheFileSystemPlaces(folder_cache, "x.txt", places, 8);
		// There is one data directory at most, so one place is the limit, and none is fine while
		// no cache is set.
		if (k > 1 || (k == 1 && want != places[0]))
			q->wrong++;
		if (fileLocateRead("x.txt", buf, sizeof(buf)) && want != buf)
			q->wrong++;
		// Counted at the end of a pass, so a value above zero means that all three kinds of lookup
		// have run at least once.
		InterlockedIncrement(&q->queries);
	}
	return 0;
}

TEST(FolderCacheTree, QueriesOfAnotherThreadOutliveTheCachesAndMonitorsTheyRead)
{
	for (FolderCacheMode m : {FOLDER_CACHE_MODE_SEMI_PRODUCTION, FOLDER_CACHE_MODE_FS_ONLY}) {
		SCOPED_TRACE(m);
		ModeGuard mode(m);
		HkFolderTree t("hk_fcrounds_");
		t.write("d/x.txt", "x", T);
		OtherQueries q;
		q.dir = t.dir("d");
		HANDLE th = CreateThread(NULL, 0, queryTheProcessCache, &q, 0, NULL);
		ASSERT_NE(th, nullptr);
		// Exchanging 0 for 0 changes nothing and serves as an atomic read.
		while (!InterlockedCompareExchange(&q.queries, 0, 0)) // the thread is under way
			Sleep(1);
		for (int round = 0; round < 100; round++) {
			// Each round sets up the monitor, then the cache, and takes them down in reverse. Both
			// are taken out of the globals before they are destroyed, so the other thread can at
			// worst still hold a pointer it read earlier, which is the case under test.
			DirMonitor *monitor = dirMonCreate();
			FolderCacheSetDirMonitor(monitor);
			FolderCache *c = FolderCacheCreate();
			FolderCacheAddFolder(c, q.dir.c_str(), 0, NULL, 0);
			folder_cache = c;
			// Gives up the rest of the time slice, so the other thread has a chance to meet the
			// new cache while it is in place.
			Sleep(0);
			folder_cache = nullptr;
			FolderCacheDestroy(c);
			FolderCacheSetDirMonitor(nullptr);
			dirMonDestroy(monitor);
		}
		InterlockedExchange(&q.stop, 1);
		// The thread uses q, which lives on this stack, so it must have ended before q goes out of
		// scope and before its plain counters are read.
		WaitForSingleObject(th, INFINITE);
		CloseHandle(th);
		// The tree's own monitor and cache go back into the globals before the tree is torn down
		// at the end of the round.
		FolderCacheSetDirMonitor(t.monitor);
		folder_cache = t.cache;
		EXPECT_GT(q.queries, 0);
		EXPECT_EQ(q.wrong, 0) << q.found << " of " << q.queries << " found";
	}
}

DWORD WINAPI otherThreadMode(void *arg)
{
	*(FolderCacheMode *)arg = FolderCacheGetEffectiveMode();
	return 0;
}

TEST(FolderCacheTree, ModeStackIsPerThreadAndBounded)
{
	{
		ModeGuard mode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
		FolderCacheModePush(FOLDER_CACHE_MODE_FS_ONLY);
		EXPECT_EQ(FolderCacheGetEffectiveMode(), FOLDER_CACHE_MODE_SEMI_PRODUCTION) << "pushes need mode 1";
		FolderCacheModePop();
	}
	ModeGuard mode(FOLDER_CACHE_MODE_DEVELOPMENT);
	FolderCacheModePush(FOLDER_CACHE_MODE_FS_ONLY);
	FolderCacheModePush(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	EXPECT_EQ(FolderCacheGetEffectiveMode(), FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	// Starts as a mode that is not the expected answer, so a thread that never ran would make the
	// check fail.
	FolderCacheMode other = FOLDER_CACHE_MODE_FS_ONLY;
	HANDLE th = CreateThread(NULL, 0, otherThreadMode, &other, 0, NULL);
	WaitForSingleObject(th, INFINITE);
	CloseHandle(th);
	EXPECT_EQ(other, FOLDER_CACHE_MODE_DEVELOPMENT) << "another thread sees the global mode";
	FolderCacheModePop();
	EXPECT_EQ(FolderCacheGetEffectiveMode(), FOLDER_CACHE_MODE_FS_ONLY);
	FolderCacheModePop();
	EXPECT_EQ(FolderCacheGetEffectiveMode(), FOLDER_CACHE_MODE_DEVELOPMENT);

	HkAssertRecorder rec;
	FolderCacheModePop();
	EXPECT_TRUE(rec.raised("0", "FolderCache Stack underflow"));
	// Eight pushes fit on the stack and the ninth raises the overflow. Eight pops are then enough
	// to come back to the global mode.
	for (int i = 0; i < 9; i++)
		FolderCacheModePush(FOLDER_CACHE_MODE_FS_ONLY);
	EXPECT_TRUE(rec.raised("0", "FolderCache stack overflow"));
	for (int i = 0; i < 8; i++)
		FolderCacheModePop();
	EXPECT_EQ(FolderCacheGetEffectiveMode(), FOLDER_CACHE_MODE_DEVELOPMENT);
}

TEST(FolderCacheTree, ChoosingTheModeRaisesTheFlag)
{
	ModeGuard guard(FOLDER_CACHE_MODE_FS_ONLY);
	// No piggs/data.hogg under the working directory here.
	struct Case {
		int production;
		bool dev_fs_only;
		FolderCacheMode expect;
	} cases[] = {
		{0, false, FOLDER_CACHE_MODE_DEVELOPMENT},
		{0, true, FOLDER_CACHE_MODE_FS_ONLY},
		{1, true, FOLDER_CACHE_MODE_DEVELOPMENT},
	};
	// Choosing a mode while a cache exists is reported as too early, as the end of this test
	// shows, so the process's cache is set aside for the cases.
	FolderCache *keep = folder_cache;
	folder_cache = nullptr;
	for (const Case &c : cases) {
		fileSetForceProductionMode(c.production);
		// Cleared every time, so that the flag seen afterwards was raised by this call and not by
		// an earlier one.
		gbFolderCacheModeChosen = 0;
		if (c.dev_fs_only)
			FolderCacheChooseModeDevFileSystemOnly();
		else
			FolderCacheChooseMode();
		EXPECT_EQ(FolderCacheGetMode(), c.expect);
		EXPECT_EQ(gbFolderCacheModeChosen, 1);
	}
	FolderCache *other = FolderCacheCreate();
	folder_cache = other;
	HkAssertRecorder rec;
	FolderCacheChooseMode();
	EXPECT_EQ(rec.contains("File access happened before FolderCacheChooseMode() (perhaps in an AUTO_RUN?)!  Not "
						   "allowed, and will not work in production."),
		1);
	folder_cache = keep;
	FolderCacheDestroy(other);
}

TEST(FolderCacheTree, ToolsPrintTheDirectoriesStatisticsAndCoreMapping)
{
	ModeGuard mode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	HkFolderTree t("hk_fctools_");
	for (const char *f : {"ui/a.def", "ui/b.def", "ui/c.def", "ui/sub/d.txt", "ui/sub/e.txt", "ui/sub/f.txt",
			 "maps/m.txt"})
		t.write(std::string("core/") + f, "x", T);
	t.write("game/ui/sub/own.txt", "x", T);
	FolderCacheAddFolder(t.cache, t.dir("core").c_str(), 0, "Core", 1);
	FolderCacheAddFolder(t.cache, t.dir("game").c_str(), 1, NULL, 0);
	HkCapturedOutput out;
	// Drops what was captured so far, so that each later take returns the text of one tool only.
	out.take();
	FolderCachePrintGameDataDirs(t.cache);
	EXPECT_EQ(out.take(), "  GameDataDirs:\n   *" + t.dir("game") + "\n    " + t.dir("core") + "\n");
	FolderCacheAnalyze();
	// The counts include the folder itself: ui/sub is 1 + 4 files = 5, and ui is 1 + 3 .def files
	// + those 5 = 9. The folder maps, with just two nodes, is not listed, though its m.txt counts
	// among the five .txt files.
	EXPECT_EQ(out.take(), "FOLDER CACHE ANALYZE\n"
						  "     9 ui\n"
						  "\t     5 ui/sub\n"
						  "\nBY EXT\n"
						  "     5 .txt\n"
						  "     3 .def\n");
	// A file is listed when its folder came from a core location.
	FolderCacheGenCoreMapping("u");
	EXPECT_EQ(out.take(), "  Folder ui\n"
						  "    Incl a.def\n"
						  "    Incl b.def\n"
						  "    Incl c.def\n"
						  "    Folder sub\n"
						  "      Incl d.txt\n"
						  "      Incl e.txt\n"
						  "      Incl f.txt\n"
						  "      Incl own.txt\n"
						  "    EndFolder\n"
						  "  EndFolder\n");
	// The text must be the start of a top-level folder's name. "u" matches ui, but "maps/" is
	// longer than "maps" and so matches nothing.
	FolderCacheGenCoreMapping("maps/");
	EXPECT_EQ(out.take(), "") << "no top-level folder starts with the text";
	EXPECT_GT(FolderCacheGetMemorySize(t.cache), sizeof(FolderCache));
}

} // namespace

namespace {

void makeArchive(const std::string &path, const char *name)
{
	HogFile *h = hogFileReadEx(path.c_str(), NULL, 1, NULL, HOG_NO_MUTEX, 1024);
	// A failed ASSERT returns from this helper only. The calling test goes on and fails later,
	// where it misses the archive.
	ASSERT_NE(h, nullptr);
	hogFileModifyUpdateNamedSync(h, name, hkDupBytes("pig"), 3, (uint32_t)T, NULL);
	hogFileDestroy(h, 1);
}

TEST(FolderCacheTree, LoadingTheDataDirectoriesMountsThePigSetWithoutExcludedArchives)
{
	ModeGuard mode(FOLDER_CACHE_MODE_FS_ONLY);
	LogWriterIdle idle; // the data directories are reset below
	std::string dir = hkTestFolder("hk_fcload_");
	char oldCwd[MAX_PATH];
	GetCurrentDirectoryA(MAX_PATH, oldCwd);
	CreateDirectoryA((dir + "data").c_str(), NULL);
	CreateDirectoryA((dir + "data/piggs").c_str(), NULL);
	hkWriteBytes(dir + "data/disk.txt", "disk");
	CreateDirectoryA((dir + "data/ns").c_str(), NULL);
	CreateDirectoryA((dir + "data/ns/mine").c_str(), NULL);
	hkWriteBytes(dir + "data/ns/mine/x.txt", "ns");
	makeArchive(dir + "data/piggs/a.hogg", "pig.txt");
	makeArchive(dir + "data/piggs/_skip.hogg", "skip.txt");
	// Archives and data are found from this folder, so the working directory changes before the
	// load. It must change back before the clean-up, because Windows does not remove a process's
	// current directory.
	ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
	if (folder_cache)
		FolderCacheDestroy(folder_cache);
	PigSetDestroy();
	// The prefix filter applies to archives as well as files: it must be in place before the load,
	// so that _skip.hogg is not mounted and one archive remains.
	FolderCacheExcludePrefix("_");
	setMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	// Without the reset the directories could count as loaded already. The override then points
	// the load at the test's data folder.
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride((dir + "data").c_str());
	fileLoadDataDirs(0);
	ASSERT_NE(folder_cache, nullptr);
	EXPECT_EQ(FolderCacheGetNumPigs(folder_cache), 1);
	FolderNode *pig = find(folder_cache, "pig.txt");
	ASSERT_NE(pig, nullptr);
	EXPECT_EQ(pig->virtual_location, -1);
	EXPECT_EQ(find(folder_cache, "skip.txt"), nullptr);
	FolderNode *disk = find(folder_cache, "disk.txt");
	ASSERT_NE(disk, nullptr);
	EXPECT_GE(disk->virtual_location, 0);
	// The real path of an archive node opens as the archive's entry.
	char real[600];
	ASSERT_NE(FolderCacheGetRealPath(folder_cache, pig, real, sizeof(real)), nullptr);
	EXPECT_EQ(std::string(real), dir + "data/piggs/a.hogg:/pig.txt");
	FileWrapper *fw = x_fopen(real, "rb");
	ASSERT_NE(fw, nullptr);
	// Zeroed and larger than the entry: the read asks for 8 bytes and gets 3, and the zero after
	// them ends the string for the comparison below.
	char bytes[8] = {};
	EXPECT_EQ(x_fread(bytes, 1, sizeof(bytes), fw), 3u);
	EXPECT_STREQ(bytes, "pig");
	x_fclose(fw);
	{
		// A real path the folder cache does not know is a broken invariant.
		HkAssertRecorder rec;
		EXPECT_EQ(x_fopen((dir + "data/piggs/a.hogg:/none.txt").c_str(), "rb"), nullptr);
		EXPECT_TRUE(rec.raised("node"));
	}
	// A namespaced name finds the node of its data-relative path.
	FolderNode *ns = find(folder_cache, "ns/mine/x.txt");
	ASSERT_NE(ns, nullptr);
	// The name before the colon is a folder under ns, so "mine:/x.txt" leads to ns/mine/x.txt and
	// must give that same node.
	EXPECT_EQ(find(folder_cache, "mine:/x.txt"), ns);
	EXPECT_EQ(find(folder_cache, "mine:/none.txt"), nullptr);

	FolderCacheDestroy(folder_cache);
	PigSetDestroy();
	setMode(FOLDER_CACHE_MODE_FS_ONLY);
	fileDataDirsResetForTest();
	SetCurrentDirectoryA(oldCwd);
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

// ---- The shared-memory copy (in a child: it destroys the node pool) -----------------

int s_ownMachineIndex;
int ownMachineIndex() { return s_ownMachineIndex; }

size_t sharedInUse()
{
	// The heap is shared, so its lock is held while the statistics are read. Callers compare two
	// readings, not the absolute value.
	sharedHeapMemoryManagerLock("test");
	MSpaceStats st = {};
	mspaceGetStats(sharedHeapGetManager()->sharedMSpace, &st);
	sharedHeapMemoryManagerUnlock();
	return st.inUse;
}

void someHook(FolderCache *, FolderNode *) {}
bool somePatchHook(FolderCache *, FolderNode *, const char *, PigFileDescriptor *, int) { return false; }

// Has to run on a thread of its own: a critical section can be entered again by its owner, so a
// try on the owning thread would succeed even while it is held. The answer comes back as the exit
// code.
DWORD WINAPI tryLockElsewhere(void *cs)
{
	if (!TryEnterCriticalSection((CRITICAL_SECTION *)cs))
		return 0;
	LeaveCriticalSection((CRITICAL_SECTION *)cs);
	return 1;
}

struct NodeFacts {
	int location, size, timestamp, is_dir;
	std::string real;
};

NodeFacts factsOf(FolderCache *c, const char *path)
{
	FolderNode *n = FolderCacheQuery(c, path, 0, 1);
	// Location -1000 stands for "not found", as no real location has that value. Everything is
	// copied out under the lock, so the facts outlive the node and can be compared after the
	// source cache is gone.
	NodeFacts f = {-1000, 0, 0, 0, ""};
	char buf[600];
	if (n) {
		f = {n->virtual_location, n->size, n->timestamp, (int)n->is_dir, ""};
		if (FolderCacheGetRealPath(c, n, buf, sizeof(buf)))
			f.real = buf;
	}
	FolderNodeUnlock();
	return f;
}

TEST(FolderCacheSharedChild, Role)
{
	char flag[8];
	if (!GetEnvironmentVariableA("HK_FC_SHARED", flag, sizeof(flag)))
		GTEST_SKIP() << "runs in children only";
	// A heap of this child alone.
	SharedMemoryServices svc = *sharedMemoryGetServices();
	// Gives every child its own index. Process 123456, for example, gets 2000 + 23456 = 25456. It
	// is set before the services that read it are installed.
	s_ownMachineIndex = 2000 + (int)(GetCurrentProcessId() % 100000);
	svc.sharedMachineIndex = ownMachineIndex;
	sharedMemorySetServices(&svc);
	char mutexName[64];
	snprintf(mutexName, sizeof(mutexName), "hk_fcshared_%lu", (unsigned long)GetCurrentProcessId());
	// The name must be in place before the heap manager is set up, which is the next call.
	sharedHeapSetMutexNameForTest(mutexName);
	initSharedHeapMemoryManager();
	ASSERT_TRUE(sharedHeapIsEnabled());

	setMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	PigSetDestroy();
	HkFolderTree *t = new HkFolderTree("hk_fcshared_"); // the child ends with it
	t->write("low/a/same.txt", "low", T);
	t->write("low/a/b/deep.txt", "deep", T + 1);
	t->write("high/a/same.txt", "high!", T + 50);
	t->write("high/top.txt", "t", T + 2);
	FolderCacheAddFolder(t->cache, t->dir("low").c_str(), 0, "Low", 0);
	FolderCacheAddFolder(t->cache, t->dir("high").c_str(), 1, "High", 0);
	const char *paths[] = {"a", "a/same.txt", "a/b", "a/b/deep.txt", "top.txt"};
	std::vector<NodeFacts> before;
	for (const char *p : paths)
		before.push_back(factsOf(t->cache, p));
	ASSERT_EQ(before[1].location, 1);
	ASSERT_EQ(before[3].size, 4);
	ASSERT_TRUE(before[2].is_dir);
	FolderCache *src = t->cache;
	src->created_hook = src->freed_hook = someHook;
	src->patch_hook = somePatchHook;
	// A made-up pointer that no code may follow. It is taken out again before the source cache is
	// destroyed.
	FilespecTree *exclusions = (FilespecTree *)&before; // only compared, never used
	src->core_exclusions = exclusions;
	// A tree node missing from the table must move too (the pool goes).
	ASSERT_TRUE(stashRemovePointer(src->htAllFiles, "top.txt", nullptr));
	// Measured after the hooks, exclusions and table were changed, so it describes the source
	// exactly as it is copied.
	size_t want = FolderCacheGetMemorySize(src);
	int entries = (int)stashGetCount(src->htAllFiles);
	EXPECT_EQ(entries, 4);
	size_t used0 = sharedInUse();

	FolderCache *sc = FolderCacheCopyToSharedMemory(src, nullptr);
	ASSERT_NE(sc, nullptr);
	size_t used = sharedInUse() - used0;
	EXPECT_TRUE(sharedMemoryIsPointerShared(sc));
	EXPECT_EQ(folder_cache, sc);
	// What was put in the heap is what the size said, plus the chunks' own
	// headers (record, table, nodes and the four texts).
	EXPECT_GE(used, want);
	// The slack is 32 bytes for each of 2 + 4 + 4 = 10 chunks, or 320 bytes, and room for one node
	// more, as the tree holds one node that the table lacks.
	EXPECT_LE(used, want + 32 * (size_t)(2 + entries + 4) + sizeof(FolderNode));
	// The copy answers every path of its table, with the same node.
	for (size_t i = 0; i < before.size() - 1; i++) {
		// The loop ends before the last path, top.txt: its table entry was removed above, so it is
		// checked in the tree walk instead.
		SCOPED_TRACE(paths[i]);
		FolderNode *n = find(sc, paths[i]);
		ASSERT_NE(n, nullptr);
		EXPECT_TRUE(sharedMemoryIsPointerShared(n));
		NodeFacts f = factsOf(sc, paths[i]);
		EXPECT_EQ(f.location, before[i].location);
		EXPECT_EQ(f.size, before[i].size);
		EXPECT_EQ(f.timestamp, before[i].timestamp);
		EXPECT_EQ(f.is_dir, before[i].is_dir);
		EXPECT_EQ(f.real, before[i].real);
	}
	EXPECT_EQ(find(sc, "a/none.txt"), nullptr);
	// The tree's every link is in the heap and consistent.
	ASSERT_TRUE(sc->root && sc->root_tail);
	// Each stack item is the head of a list of siblings. The walk follows next along the list and
	// pushes the contents of every folder it meets, so no recursion is needed.
	std::vector<FolderNode *> stack = {sc->root};
	int walked = 0;
	FolderNode *top = nullptr;
	while (!stack.empty()) {
		FolderNode *n = stack.back();
		stack.pop_back();
		for (; n; n = n->next, walked++) {
			EXPECT_TRUE(sharedMemoryIsPointerShared(n)) << n->name;
			// Names pooled in this process's own string cache move too.
			EXPECT_TRUE(sharedMemoryIsPointerShared(n->name)) << n->name;
			if (!strcmp(n->name, "top.txt"))
				top = n;
			if (n->contents)
				stack.push_back(n->contents);
		}
	}
	// Four table entries and top.txt make five nodes. A smaller count would mean that the copy
	// followed the table and not the tree.
	EXPECT_EQ(walked, entries + 1);
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(top->size, 1);
	EXPECT_EQ(top->timestamp, before[4].timestamp);
	EXPECT_TRUE(sharedMemoryIsPointerShared(sc->root_tail));
	EXPECT_EQ(sc->root_tail->next, nullptr);
	{
		HkAssertRecorder rec;
		FolderCacheVerifyIntegrity(sc);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_TRUE(sharedMemoryIsPointerShared(sc->htAllFiles));
	{
		StashTableIterator it;
		StashElement e;
		stashGetIterator(sc->htAllFiles, &it);
		while (stashGetNextElementFull(&it, &e))
			EXPECT_TRUE(sharedMemoryIsPointerShared(e->pKey)) << (const char *)e->pKey;
	}
	for (int v : {0, 1}) {
		EXPECT_TRUE(sharedMemoryIsPointerShared(sc->gamedatadirs[v]));
		EXPECT_TRUE(sharedMemoryIsPointerShared(sc->gamedatadir_companions[v]));
	}
	EXPECT_STREQ(sc->gamedatadir_companions[1], "High");
	// Hooks and exclusions stay behind; the lock is not the source's, which
	// was held during the copy.
	EXPECT_EQ(sc->created_hook, nullptr);
	EXPECT_EQ(sc->freed_hook, nullptr);
	EXPECT_EQ(sc->patch_hook, nullptr);
	EXPECT_EQ(sc->core_exclusions, nullptr);
	// The copied lock must be free: a lock copied byte for byte while held would name an owner
	// that never releases it. The thread below then proves that it can really be taken.
	EXPECT_EQ(sc->critSecAllFiles.RecursionCount, 0);
	EXPECT_EQ(sc->critSecAllFiles.OwningThread, nullptr);
	HANDLE th = CreateThread(nullptr, 0, tryLockElsewhere, &sc->critSecAllFiles, 0, nullptr);
	WaitForSingleObject(th, 30000);
	DWORD got = 0;
	GetExitCodeThread(th, &got);
	CloseHandle(th);
	EXPECT_EQ(got, 1u);
	// The source is left empty: destroying it keeps the copy whole.
	EXPECT_EQ(src->root, nullptr);
	EXPECT_EQ(src->htAllFiles, nullptr);
	EXPECT_EQ(src->gamedatadirs[0], nullptr);
	EXPECT_EQ(src->core_exclusions, exclusions);
	src->core_exclusions = nullptr;
	FolderCacheDestroy(src);
	// Read again after the source was destroyed, so a link or text still pointing into the
	// source's memory would show up here.
	EXPECT_EQ(factsOf(sc, "a/b/deep.txt").real, before[3].real);
	// Nodes made later come from a pool made anew.
	FolderNode *fresh = FolderNodeAlloc();
	EXPECT_FALSE(sharedMemoryIsPointerShared(fresh));
	hkEmit("done", HasFailure() ? "0" : "1");
	// TerminateProcess does not flush the C library's buffers, so without this the parent could
	// miss the result line.
	fflush(stdout);
	// Ends here: the tree's teardown would hand the shared nodes to the pool.
	hkClearFolder(t->root);
	RemoveDirectoryA(t->root.c_str());
	TerminateProcess(GetCurrentProcess(), HasFailure() ? 1 : 0);
}

TEST(FolderCacheShared, TheCopyAnswersFromSharedMemoryAndLeavesHooksLockAndExclusionsBehind)
{
	HkRoleChild c = hkStartRoleChild("FolderCacheSharedChild.Role", {{"HK_FC_SHARED", "1"}});
	HkRoleResult r = hkFinishRoleChild(c);
	EXPECT_EQ(r.code, 0u) << r.out;
	// The exit code alone is not enough: a child that skipped its role would also end with 0, but
	// it would not print this field.
	EXPECT_EQ(hkField(r.out, "done"), "1") << r.out;
}

} // namespace
