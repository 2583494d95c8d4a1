// Recursive name lists: files and folders by flags, '.' and '_' names, the
// stored forms.
#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "fileutil2.h"

namespace {
// A small tree under the temporary folder, removed entry by entry.
struct ScanTree {
	std::string root;
	std::vector<std::string> files, folders;
	// Folders are made before files and parents before children, because CreateDirectoryA makes
	// one level and CreateFileA makes none. The call with an empty name creates the root that the
	// rest hangs from.
	ScanTree()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_scan_" + std::to_string(GetCurrentProcessId());
		// GetTempPathA answers with backslashes. The tests build the expected names as root plus
		// "/sub/...", so the root must use forward slashes to compare equal.
		std::replace(root.begin(), root.end(), '\\', '/');
		folder("");
		for (const char *f : {"sub", "sub/deeper", "_hidden", ".dot"})
			folder(f);
		for (const char *f : {"top.txt", "sub/mid.cfg", "sub/deeper/low.txt", "_hidden/skip.txt", ".dot/skip.txt", "sub/_under.txt"})
			file(f);
	}
	void folder(const std::string &rel)
	{
		CreateDirectoryA((root + (rel.empty() ? "" : "/" + rel)).c_str(), nullptr);
		// Inserting at the front turns creation order round, so a walk from the start meets
		// "sub/deeper" before "sub" and the root, stored as the empty name, last.
		folders.insert(folders.begin(), rel);
	}
	void file(const std::string &rel)
	{
		HANDLE h = CreateFileA((root + "/" + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		CloseHandle(h);
		files.push_back(rel);
	}
	// Files go first because RemoveDirectoryA takes only an empty folder. A file that a test adds
	// without recording it in files would leave its folder and the root behind.
	~ScanTree()
	{
		for (const std::string &f : files)
			DeleteFileA((root + "/" + f).c_str());
		for (const std::string &f : folders) // deepest first
			RemoveDirectoryA((root + (f.empty() ? "" : "/" + f)).c_str());
	}
};

// Runs one recursive scan and returns plain strings. The names are copied before the list is
// freed, and sorted because the tests compare sets of names, not the order of the listing.
std::vector<std::string> scan(const std::string &folder, int flags)
{
	char **names = fileScanDirRecurseNames(folder.c_str(), flags);
	std::vector<std::string> v(names, names + eaSize(&names));
	fileScanDirFreeNames(names);
	std::sort(v.begin(), v.end());
	return v;
}
} // namespace

TEST(FileUtil2, RecursiveNamesByFlags)
{
	Earray_InitSystem();
	ScanTree tree;
	const std::string &r = tree.root;
	typedef std::vector<std::string> Names;
	// Bit 0x01 asks for files and the higher bits choose the stored form: 0x10 gives the name
	// without its extension, 0x20 the name with it, and neither of them the full path. So 0x11
	// turns sub/mid.cfg into "mid" and 0x21 into "mid.cfg".
	EXPECT_EQ(scan(r, 0x11), (Names{"low", "mid", "top"}));
	EXPECT_EQ(scan(r, 0x21), (Names{"low.txt", "mid.cfg", "top.txt"}));
	EXPECT_EQ(scan(r, 0x01), (Names{r + "/sub/deeper/low.txt", r + "/sub/mid.cfg", r + "/top.txt"}));
	EXPECT_EQ(scan(r + "/", 0x01).size(), 3u); // a trailing '/' is not doubled
	EXPECT_EQ(scan(r + "/", 0x01)[2], r + "/top.txt");
	// Adding 0x04 lets in names that begin with '_', both the file _under.txt and what lies inside
	// _hidden. One skip.txt is expected although the tree has two, since the one in .dot stays
	// out.
	EXPECT_EQ(scan(r, 0x25), (Names{"_under.txt", "low.txt", "mid.cfg", "skip.txt", "top.txt"}));
	// 0x62 is 0x02, 0x20 and 0x40 together: folders, as bare names, with a '/' behind them.
	// _hidden and .dot are missing because 0x04 is not set and '.' names are not listed.
	EXPECT_EQ(scan(r, 0x62), (Names{"deeper/", "sub/"}));
	EXPECT_EQ(scan(r + "/nowhere", 0x11), Names{});
}

// ---- More name lists, walks, purges, junctions, snapshots ---------------------------------

#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "fileutil2_h_ast.h"

namespace {
// A folder of the test's own under the temporary folder, removed whole.
struct Dir {
	std::string root;
	Dir()
	{
		static int n;
		// The counter keeps folders apart within one process, which matters where a test holds
		// several Dir objects at once, as the snapshot test does with three.
		root = hkTempDirUtf8() + "hk_fu2_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
		CreateDirectoryA(root.c_str(), nullptr);
	}
	~Dir() { deleteDirectoryTree(root.c_str(), 1); }
	std::string p(const std::string &rel) const { return root + "/" + rel; }
	// Makes one level, so a test has to create "a" before "a/deep".
	void mk(const std::string &rel) const { CreateDirectoryA(p(rel).c_str(), nullptr); }
	void put(const std::string &rel, const std::string &bytes = "") const { hkWriteBytes(p(rel), bytes); }
	// Sets the file's times to seconds before now (negative: in the future).
	void age(const std::string &rel, int64_t secondsAgo) const
	{
		FILETIME ft;
		GetSystemTimeAsFileTime(&ft);
		// A FILETIME counts steps of 100 nanoseconds from 1601. Dividing by 10000000 gives
		// seconds, and 11644473600 is the number of seconds from 1601 to 1970, which leaves a Unix
		// time.
		int64_t now = (int64_t)((((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime) / 10000000ull) - 11644473600ll;
		fileSetTimes(p(rel).c_str(), now - secondsAgo, now - secondsAgo);
	}
};

// Takes over the list: the names are copied into strings and the list is freed, so the caller must
// not touch the pointer afterwards.
std::vector<std::string> sortedNames(char **names)
{
	std::vector<std::string> v(names, names + eaSize(&names));
	fileScanDirFreeNames(names);
	std::sort(v.begin(), v.end());
	return v;
}

std::string readText(const std::string &path)
{
	std::string s;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	// An absent file gives a text of its own, so a comparison can tell it from a file that exists
	// and is empty.
	if (h == INVALID_HANDLE_VALUE)
		return "(missing)";
	char buf[4096];
	DWORD n;
	while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n)
		s.append(buf, n);
	CloseHandle(h);
	return s;
}

// The stand-in tools beside the test programs' folder.
std::string standIn(const char *tool)
{
	char exe[MAX_PATH];
	GetModuleFileNameA(nullptr, exe, MAX_PATH);
	std::string d = exe;
	// The first cut drops the program's file name and the second the folder it lies in:
	// C:\t\bin\x.exe becomes C:\t\bin, then C:\t, and the tool is looked for in C:\t\toolstandin.
	d = d.substr(0, d.find_last_of("\\/"));
	d = d.substr(0, d.find_last_of("\\/"));
	return d + "\\toolstandin\\" + tool;
}
} // namespace

TEST(FileUtil2, NameListFormsAndFlags)
{
	Earray_InitSystem();
	Dir d;
	for (const char *f : {"a", "_b", ".git", "a/deep", "h"})
		d.mk(f);
	for (const char *f : {"a/x.txt", "a/deep/y.txt", "_b/z.txt", ".git/config", ".hidden", "h/s.txt", "top.c"})
		d.put(f);
	SetFileAttributesA(d.p("h").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
	typedef std::vector<std::string> Names;
	// Without 0x20 the full path is stored, and 0x40 puts the '/' behind it. The folder h appears
	// although it has the hidden attribute, because that attribute matters only when 0x08 is
	// given, as the next check shows.
	EXPECT_EQ(sortedNames(fileScanDirNames(d.root.c_str(), 0x02 | 0x40)), (Names{d.p("a") + "/", d.p("h") + "/"}));
	EXPECT_EQ(sortedNames(fileScanDirNames(d.root.c_str(), 0x02 | 0x08 | 0x20)), (Names{"a"}));
	EXPECT_EQ(sortedNames(fileScanDirNames(d.root.c_str(), 0x01 | 0x20)), (Names{"top.c"})) << ".hidden never listed";
	EXPECT_EQ(sortedNames(fileScanDirRecurseNames(d.root.c_str(), 0x01 | 0x08 | 0x20)), (Names{"top.c", "x.txt", "y.txt"}))
		<< ".git is never entered; the hidden folder is skipped and not entered";
	// 0x04 brings in _b, and without 0x08 the hidden h is listed too. "deep" shows that the scan
	// went below the first level.
	EXPECT_EQ(sortedNames(fileScanDirRecurseNames(d.root.c_str(), 0x02 | 0x04 | 0x20)), (Names{"_b", "a", "deep", "h"}));
	EXPECT_EQ(sortedNames(fileScanDirFiles(d.root.c_str())), (Names{d.p("top.c")}));
	// Depth 1 reaches top.c, a/x.txt, _b/z.txt and h/s.txt, which makes 4. The unlimited scan
	// below adds a/deep/y.txt for 5. The '.' names count in neither.
	EXPECT_EQ(sortedNames(fileScanDirFilesToDepth(d.root.c_str(), 1)).size(), 4u);
	EXPECT_EQ(sortedNames(fileScanDirRecurseFiles(d.root.c_str())).size(), 5u);

	// The callback is a lambda without captures, as a plain function pointer requires, so it can
	// reach this vector only because it is static. It is cleared because static data outlives the
	// test body.
	static std::vector<std::pair<int, int>> progress;
	progress.clear();
	sortedNames(fileScanDirRecurseNamesProgress(d.root.c_str(), 0x01 | 0x02, [](int stored, int opened) {
		progress.push_back({stored, opened});
	}));
	ASSERT_FALSE(progress.empty());
	// The last count of stored names equals the number of calls, so progress is reported once for
	// each stored name.
	EXPECT_EQ(progress.back().first, (int)progress.size());
	EXPECT_EQ(progress.front().second, 1) << "the listed folder counts as opened";

	HkAssertRecorder rec;
	EXPECT_EQ(fileScanDirNames("relative/folder", 0x01), nullptr);
	EXPECT_EQ(rec.count(), 1);
}

TEST(FileUtil2, DirHasFilesAtAnyDepth)
{
	Dir d;
	d.mk("a");
	d.mk("a/b");
	// Two nested folders alone count as no files. The files added below lie two levels down, so
	// finding them takes a walk through both.
	EXPECT_FALSE(dirHasFiles(d.root.c_str()));
	for (int i = 0; i < 256; i++)
		d.put("a/b/f" + std::to_string(i));
	EXPECT_TRUE(dirHasFiles(d.root.c_str()));
}

TEST(FileUtil2, PurgesKeepFutureAndNewFiles)
{
	Dir d;
	d.mk("sub");
	d.mk("empty");
	d.put("old.log");
	d.put("sub/old.txt");
	d.put("new.log");
	d.put("future.log");
	// The limit used below is 3600 seconds: 7200 lies beyond it, 10 well inside it, and -7200 puts
	// the time two hours ahead of now.
	d.age("old.log", 7200);
	d.age("sub/old.txt", 7200);
	d.age("new.log", 10);
	d.age("future.log", -7200);
	// The old files were written without content, so their sizes add up to 0 even though two of
	// them are past the limit.
	EXPECT_EQ(fileSizeOfOldFiles(d.root.c_str(), 3600, nullptr), 0);
	// Just old.log is both old enough and matched by ".log". new.log is 10 seconds old, future.log
	// lies ahead, and sub/old.txt has another ending, hence a count of 1.
	EXPECT_EQ(filePurgeOldFiles(d.root.c_str(), 3600, ".log", 1), 1);
	EXPECT_FALSE(hkPathExists(d.p("old.log")));
	EXPECT_TRUE(hkPathExists(d.p("sub/old.txt"))) << "the name must match";
	EXPECT_TRUE(hkPathExists(d.p("empty"))) << "files only";
	// Criteria: SecondsOld 0 takes every file older than now, never one from the future.
	PurgeDirectoryCriterion all = {nullptr, 0};
	PurgeDirectoryCriterion *criteria[] = {&all};
	PurgeDirectoryCriterion **list = nullptr;
	eaPush(&list, criteria[0]);
	// A criterion with a null name takes any name, so new.log and sub/old.txt go, which makes 2.
	// Removed folders are not part of the count.
	EXPECT_EQ(filePurgeDirectoryByCriteria(d.root.c_str(), list), 2);
	eaDestroy(&list);
	EXPECT_TRUE(hkPathExists(d.p("future.log")));
	EXPECT_FALSE(hkPathExists(d.p("sub/old.txt")));
	EXPECT_FALSE(hkPathExists(d.p("empty"))) << "empty folders go afterwards";
	EXPECT_FALSE(hkPathExists(d.p("sub")));
}

TEST(FileUtil2, PurgeAllButTheNewest)
{
	// The counts lie below, at and above the five files. Each round starts from a fresh folder,
	// since the purge has already eaten into the one before.
	for (int keep : {3, 5, 7}) {
		Dir d;
		for (int i = 0; i < 5; i++) {
			d.put("f" + std::to_string(i));
			// Ages run from 1000 to 5000 seconds in steps wide enough to give a clear order.
			// Keeping 3 therefore leaves f0 to f2 and removes f3 and f4.
			d.age("f" + std::to_string(i), 1000 * (i + 1)); // f0 newest
		}
		filePurgeAllButNewest(d.root.c_str(), keep);
		int left = 0;
		for (int i = 0; i < 5; i++)
			left += hkPathExists(d.p("f" + std::to_string(i)));
		EXPECT_EQ(left, keep < 5 ? keep : 5) << keep;
		EXPECT_TRUE(hkPathExists(d.p("f0")));
		if (keep == 3) {
			EXPECT_FALSE(hkPathExists(d.p("f4")));
			EXPECT_FALSE(hkPathExists(d.p("f3")));
		}
	}
}

TEST(FileUtil2, ReplaceStringsGuards)
{
	char buf[64] = "a $DATA$ b $DATA$";
	// The replacement contains the searched text, so the search must go on behind what was just
	// inserted or it would never end. The last argument, 1, turns the slashes of the inserted text
	// into backslashes.
	ReplaceStrings(buf, sizeof(buf), "$DATA$", "x/$DATA$/y", 1);
	EXPECT_STREQ(buf, "a x\\$DATA$\\y b x\\$DATA$\\y") << "each occurrence present before the call, once";
	char same[16] = "keep";
	ReplaceStrings(same, sizeof(same), "keep", "keep", 0);
	EXPECT_STREQ(same, "keep");
	{
		HkAssertRecorder rec;
		char small[14] = "ab ab ab";
		// Every replacement makes the text 2 longer, from 8 to 10 to 12 to 14. The asserted limit
		// is 14 - 1 = 13, so the first two pass and the third is refused.
		ReplaceStrings(small, sizeof(small), "ab", "abcd", 0);
		EXPECT_TRUE(rec.raised("iWorkLen + iReplaceLen - iLookLen < iWorkStringBufferSize - 1"));
		EXPECT_STREQ(small, "abcd abcd ab") << "the replacement that does not fit is not made";
	}
	{
		HkAssertRecorder rec;
		std::string many(1100, 'q');
		std::vector<char> big(many.begin(), many.end());
		big.resize(many.size() + 16, 0);
		ReplaceStrings(big.data(), (int)big.size(), "q", "r", 0);
		EXPECT_TRUE(rec.raised("iCount < 1000"));
		EXPECT_STREQ(rec.last().msg, "Presumed infinite recursion in ReplaceStrings, replacing q with r");
		// The guard stops after 1000 replacements, so positions 0 to 999 hold 'r' and the first
		// 'q' left of the 1100 is at index 1000.
		EXPECT_EQ(std::string(big.data()).find('q'), 1000u);
	}
}

TEST(FileUtil2, JunctionsThroughTheToolAskedOnce)
{
	Dir d;
	std::string log = d.p("tool.log");
	// The tool reads its log file and its table of links from the environment, so both have to be
	// set before the first question starts it.
	SetEnvironmentVariableA("HK_TOOL_LOG", log.c_str());
	SetEnvironmentVariableA("HK_JUNCTIONS", "C:\\hkj\\link=D:\\real\\place");
	fileSetJunctionToolPath(standIn("junction.exe").c_str());
	fileJunctionCacheResetForTest();
	// The tool is asked about the whole path and then about its parents until one is a link. The
	// part below the link, \sub\x, is put behind the target. Asking again must leave the log as it
	// is.
	EXPECT_STRCASEEQ(GetJunctionNameFromFolderName("C:/hkj/link/sub/x"), "D:\\real\\place\\sub\\x");
	std::string first = readText(log);
	EXPECT_NE(first.find("junction.exe|-accepteula|C:\\hkj\\link\\sub\\x\n"), std::string::npos) << first;
	EXPECT_NE(first.find("junction.exe|-accepteula|C:\\hkj\\link\n"), std::string::npos) << first;
	EXPECT_STRCASEEQ(GetJunctionNameFromFolderName("C:/hkj/link/sub/x"), "D:\\real\\place\\sub\\x");
	EXPECT_EQ(readText(log), first) << "the second question is answered from the cache";
	EXPECT_STREQ(GetJunctionNameFromFolderName("relative/no/drive"), "relative/no/drive");
	EXPECT_EQ(readText(log), first) << "no tool for a path without a drive";
	EXPECT_STRCASEEQ(GetJunctionNameFromFolderName("C:/plain"), "C:/plain");

	char **parts = nullptr;
	// A '/' and a double backslash split the text, while the single backslash in "c:\a" does not.
	// Spaces around a part are trimmed and the empty part at the end is dropped.
	pathSplitComponents(" c:\\a / b\\\\c ", &parts);
	EXPECT_EQ(std::vector<std::string>(parts, parts + eaSize(&parts)), (std::vector<std::string>{"c:\\a", "b", "c"}));
	eaDestroyEx(&parts, nullptr);

	fileSetJunctionToolPath("c:/hk_nowhere/junction.exe");
	{
		HkAssertRecorder rec;
		EXPECT_EQ(junctionQuery("c:/x"), nullptr);
		EXPECT_TRUE(rec.contains("Couldn't get junction information for c:\\x"));
	}
	EXPECT_EQ(junctionQuery("  \\\\ "), nullptr);
	// The tool path, the cache and the environment belong to the whole process, so they are put
	// back for the tests that follow.
	fileSetJunctionToolPath(nullptr);
	fileJunctionCacheResetForTest();
	SetEnvironmentVariableA("HK_TOOL_LOG", nullptr);
	SetEnvironmentVariableA("HK_JUNCTIONS", nullptr);
}

TEST(FileUtil2, SnapshotsCompareAndWriteInside)
{
	Dir a, b, out;
	for (const Dir *d : {&a, &b})
		d->mk("s");
	a.put("same.txt", "1");
	b.put("same.txt", "1");
	a.put("s/changed.txt", "old");
	b.put("s/changed.txt", "new!");
	a.put("gone.txt", "12345");
	b.put("added.txt", "xy");
	TPFileList *la = TPFileListLoad(a.root.c_str());
	// The same folder named with a trailing slash must give the same relative names, or the
	// comparison below would report every file twice.
	TPFileList *la2 = TPFileListLoad((a.root + "/").c_str());
	TPFileList *lb = TPFileListLoad(b.root.c_str());
	ASSERT_TRUE(la && lb && la2);
	ASSERT_NE(TPFileListFind(la->Files, "s/changed.txt"), nullptr);

	char *report = nullptr;
	EXPECT_FALSE(TPFileListCompare(la, la2, &report, nullptr));
	EXPECT_STREQ(report, "ALL FILES IDENTICAL\n");
	estrClear(&report);
	EXPECT_TRUE(TPFileListCompare(la, lb, &report, nullptr));
	std::string r = report;
	EXPECT_NE(r.find("FILES DIFFER: s/changed.txt (current: 3 bytes. New: 4 bytes)\n"), std::string::npos) << r;
	EXPECT_NE(r.find("TO BE DELETED: gone.txt (5 bytes)\n"), std::string::npos) << r;
	EXPECT_NE(r.find("TO BE ADDED: added.txt (2 bytes)\n"), std::string::npos) << r;
	EXPECT_EQ(r.find("same.txt"), std::string::npos);
	estrClear(&report);
	// The callback answers nonzero for a file that must not be reported for deletion, which takes
	// gone.txt out of the report.
	TPFileListCompare(la, lb, &report, [](const char *name) -> int { return !strcmp(name, "gone.txt"); });
	EXPECT_EQ(std::string(report).find("TO BE DELETED"), std::string::npos);

	// Only the asked-for files carry their contents.
	TPFileList *some = TPFileListLoadSome(b.root.c_str(), la->Files);
	// The second argument of the load lists the names whose bytes are wanted. added.txt is not in
	// la, so its entry has a null Data and keeps just the size.
	TPFileListEntry *added = TPFileListFind(some->Files, "added.txt");
	ASSERT_NE(added, nullptr);
	EXPECT_EQ(added->Data, nullptr);
	EXPECT_EQ(added->SizeOfNonLoadedFile, 2);
	EXPECT_NE(TPFileListFind(some->Files, "same.txt")->Data, nullptr);
	estrClear(&report);
	// A comparison must also cope with entries that hold no bytes: the 2 in the report comes from
	// SizeOfNonLoadedFile.
	TPFileListCompare(la, some, &report, nullptr);
	EXPECT_NE(std::string(report).find("TO BE ADDED: added.txt (2 bytes)\n"), std::string::npos);

	// Written back; names leaving the folder are refused and reported.
	std::string outside = out.p("../hk_fu2_escape_" + std::to_string(GetCurrentProcessId()));
	TPFileListEntry *bad[3];
	// Three ways out of the folder: a leading "..", an absolute path with a drive, and a path that
	// goes down one level and then up two.
	const char *badNames[] = {"../escape.txt", "c:/abs.txt", "s/../../x.txt"};
	for (int i = 0; i < 3; i++) {
		bad[i] = (TPFileListEntry *)StructCreate(parse_TPFileListEntry);
		bad[i]->Name = StructAllocString(badNames[i]);
		eaPush(&lb->Files, bad[i]);
	}
	{
		HkAssertRecorder rec;
		EXPECT_EQ(TPFileListWrite(out.root.c_str(), lb), 3);
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 3);
	}
	// The refused names do not stop the others. The folder "s" was made in a and b but not in out,
	// so the write has to create it.
	EXPECT_EQ(readText(out.p("s/changed.txt")), "new!");
	EXPECT_EQ(readText(out.p("added.txt")), "xy");
	EXPECT_FALSE(hkPathExists(hkTempDirUtf8() + "escape.txt"));
	estrDestroy(&report);
	for (TPFileList *l : {la, la2, lb, some})
		TPFileListDestroy(l);
}

TEST(FileUtil2, PrependZippedAndTimes)
{
	Dir d;
	std::string f = d.p("log.txt");
	// The first line goes in without a line end. The second call puts one between the new text and
	// the old, but only because the new text brings none.
	filePrependLine(f.c_str(), "first", 0);
	EXPECT_EQ(readText(f), "first");
	filePrependLine(f.c_str(), "second", 0);
	EXPECT_EQ(readText(f), "second\nfirst");
	// The last argument limits how many old lines stay: with 1 "second" is kept and "first" is
	// dropped, while 0 above kept everything.
	filePrependLine(f.c_str(), "third\n", 1);
	EXPECT_EQ(readText(f), "third\nsecond\n");

	std::string z = d.p("data.gz");
	std::string payload;
	for (int i = 0; i < 40000; i++)
		payload += (char)('a' + i % 23);
	FileWrapper *fw = x_fopen(z.c_str(), "wbz");
	ASSERT_NE(fw, nullptr);
	x_fwrite(payload.data(), 1, payload.size(), fw);
	x_fclose(fw);
	int size = 0;
	char *back = (char *)fileAllocZipped(z.c_str(), &size);
	ASSERT_NE(back, nullptr);
	// The length comes from size, not from a terminator, and the buffer belongs to the caller, who
	// releases it with hkFree.
	EXPECT_EQ(std::string(back, size), payload);
	hkFree(back);
	EXPECT_EQ(fileAllocZipped(d.p("none.gz").c_str(), &size), nullptr);
	EXPECT_EQ(size, 0);

	d.put("t.txt", "x");
	SetFileAttributesA(d.p("t.txt").c_str(), FILE_ATTRIBUTE_READONLY);
	struct _stat64 before, after;
	ASSERT_EQ(_stat64_UTF8(d.p("t.txt").c_str(), &before), 0);
	fileBumpModifiedTime(d.p("t.txt").c_str());
	ASSERT_EQ(_stat64_UTF8(d.p("t.txt").c_str(), &after), 0);
	// The bump is 100 seconds. The file is read-only at that moment, so the attribute has to be
	// lifted for the change and set again after it.
	EXPECT_EQ(after.st_mtime, before.st_mtime + 100);
	EXPECT_TRUE(GetFileAttributesA(d.p("t.txt").c_str()) & FILE_ATTRIBUTE_READONLY) << "its permission comes back";
	SetFileAttributesA(d.p("t.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}
