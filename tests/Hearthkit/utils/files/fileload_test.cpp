// Opening data files and whole-file loads.
#include "hk_test.h"

#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cmdlineopts.h"
#include "estring.h"
#include "earray.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_archivewriter.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"
#include "hogg.h"
#include "memtrack.h"
#include "pigfilewrapper.h"
#include "piglib.h"
#include "timing.h"

namespace {

const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new HkEarrayEnv);
// A checksum mismatch of an archive entry is logged ("hog_errors.log").
HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_load_logs_");

std::string makeRoot(const char *tag) { return hkMakeTempRoot("hk_load_", tag); }

void writeFile(const std::string &path, const std::string &text) { ASSERT_TRUE(hkWriteBytes(path, text)) << path; }

struct Loads : testing::Test
{
	std::string r, data;
	void SetUp() override
	{
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		r = makeRoot("l");
		data = r + "/data";
		CreateDirectoryA(data.c_str(), NULL);
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
	}
	void TearDown() override
	{
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
	}
};

std::vector<std::pair<int, int>> gProgress;
int recordProgress(int done, int total)
{
	gProgress.push_back({done, total});
	return 1;
}
int abortAtOnce(int, int)
{
	return 0;
}

} // namespace

TEST_F(Loads, WholeFilesByDataRelativeAndAbsoluteName)
{
	writeFile(data + "/a.txt", "hello");
	writeFile(data + "/empty.txt", "");
	struct {
		std::string name;
		const char *text;
		int len;
	} cases[] = {
		{"a.txt", "hello", 5}, {"/a.txt", "hello", 5}, {data + "/a.txt", "hello", 5}, {"empty.txt", "", 0},
		{"missing.txt", NULL, 0}, {data + "/missing.txt", NULL, 0},
	};
	for (auto &c : cases) {
		int len = -7;
		char *buf = (char *)fileAlloc(c.name.c_str(), &len);
		if (!c.text) {
			EXPECT_EQ(buf, nullptr) << c.name;
			EXPECT_EQ(len, 0) << c.name;
			continue;
		}
		ASSERT_NE(buf, nullptr) << c.name;
		EXPECT_EQ(len, c.len) << c.name;
		EXPECT_EQ(memcmp(buf, c.text, (size_t)c.len + 1), 0) << c.name << ": data and its zero byte";
		fileFree(buf);
	}
	int len = 0;
	EXPECT_EQ(fileAlloc(NULL, &len), nullptr);
}

TEST_F(Loads, ALoadReadsTheFileTheDiskLookupFinds)
{
	// Two data directories: the first listed is asked first. A load by name
	// reads what locating the name gives, whichever directory holds it.
	std::string first = r + "/first", second = r + "/second";
	for (const std::string &d : {first, second, first + "/sub", second + "/sub", first + "/shadow.txt"})
		CreateDirectoryA(d.c_str(), NULL);
	writeFile(first + "/both.txt", "from first");
	writeFile(second + "/both.txt", "from second");
	writeFile(first + "/sub/deep.txt", "deep first");
	writeFile(second + "/second.txt", "only second");
	writeFile(second + "/shadow.txt", "behind a folder");
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride(first.c_str());
	fileAddGameDataDirOverride(second.c_str());
	fileLoadDataDirs(0);
	ASSERT_EQ(FolderCacheGetMode(), FOLDER_CACHE_MODE_FS_ONLY);
	struct {
		const char *name;
		const char *text; // null: nothing is loaded
		const char *place; // where locating it points
	} cases[] = {
		{"both.txt", "from first", "first/both.txt"},
		{"/both.txt", "from first", "first/both.txt"},
		{"sub\\deep.txt", "deep first", "first/sub/deep.txt"},
		{"second.txt", "only second", "second/second.txt"},
		{"shadow.txt", nullptr, "first/shadow.txt"}, // the folder comes first, and is no file
		{"none.txt", nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		char where[260];
		const char *loc = fileLocateRead(c.name, where, sizeof(where));
		EXPECT_EQ(loc ? std::string(loc) : "", c.place ? r + "/" + c.place : "");
		int len = -1;
		char *d = (char *)fileAlloc(c.name, &len);
		if (!c.text) {
			EXPECT_EQ(d, nullptr);
			EXPECT_EQ(len, 0);
			continue;
		}
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(std::string(d, (size_t)len), c.text);
		EXPECT_EQ(d[len], 0);
		fileFree(d);
	}
}

TEST_F(Loads, RetriesGiveUpWithLengthZero)
{
	int len = 9;
	EXPECT_EQ(fileAllocWithRetries("missing.txt", &len, 3), nullptr);
	EXPECT_EQ(len, 0);
	writeFile(data + "/r.txt", "abc");
	char *buf = (char *)fileAllocWithRetries("r.txt", &len, 3);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(len, 3);
	fileFree(buf);
	int checked = 0;
	buf = (char *)fileAllocOrExtract("r.txt", &len, &checked);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(checked, 1);
	fileFree(buf);
}

TEST_F(Loads, ProgressReadsInChunksAndGrowsForCompressedStreams)
{
	std::string big(200000, 'x');
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)('a' + i % 7);
	writeFile(data + "/big.txt", big);
	gProgress.clear();
	int len = 0;
	char *buf = (char *)fileAllocWithProgress("big.txt", &len, "rb", recordProgress);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(len, 200000);
	EXPECT_EQ(memcmp(buf, big.data(), big.size()), 0);
	fileFree(buf);
	EXPECT_EQ(gProgress, (std::vector<std::pair<int, int>>{{0, 200000}, {65536, 200000}, {131072, 200000},
							 {196608, 200000}, {200000, 200000}}));

	// A stream that inflates to far more than 11 times its file: the total
	// starts at 11 times the file size and grows by half each time.
	std::string zeros(400000, '\0');
	FileWrapper *w = x_fopen((data + "/z.gz").c_str(), "wbz");
	ASSERT_NE(w, nullptr);
	x_fwrite(zeros.data(), 1, zeros.size(), w);
	x_fclose(w);
	int zsize = fileSize("z.gz", 0);
	ASSERT_GT(zsize, 0);
	ASSERT_LT(zsize * 11, 400000);
	gProgress.clear();
	buf = (char *)fileAllocWithProgress("z.gz", &len, "rbz", recordProgress);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(len, 400000);
	EXPECT_EQ(memcmp(buf, zeros.data(), zeros.size()), 0);
	fileFree(buf);
	ASSERT_FALSE(gProgress.empty());
	int expect = zsize * 11;
	EXPECT_EQ(gProgress[0].second, expect);
	for (auto &p : gProgress) {
		while (p.second > expect)
			expect = expect * 3 / 2;
		EXPECT_EQ(p.second, expect) << p.first;
	}
	EXPECT_GE(gProgress.back().second, 400000);

	// A callback that says no frees the buffer.
	EXPECT_EQ(fileAllocWithProgress("big.txt", &len, "rb", abortAtOnce), nullptr);
	EXPECT_EQ(fileLoadProgressPrint(0, 0), 1);
}

TEST_F(Loads, ViaTempCopyWithoutAShell)
{
	// A name a command interpreter would split or expand.
	std::string odd = data + "/a & b %PATH%.txt";
	writeFile(odd, "copied");
	int len = 0;
	char *buf = (char *)fileAllocViaTempCopy(odd.c_str(), &len, 10000);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(len, 6);
	EXPECT_STREQ(buf, "copied");
	fileFree(buf);
	EXPECT_EQ(fileAllocViaTempCopy((data + "/missing.txt").c_str(), &len, 10000), nullptr);
	EXPECT_EQ(len, 0);
}

TEST_F(Loads, OpenChoosesTheLocationByMode)
{
	FileWrapper *f = fileOpen("new/w.txt", "wb");
	EXPECT_EQ(f, nullptr) << "the folder does not exist";
	CreateDirectoryA((data + "/new").c_str(), NULL);
	f = fileOpen("new/w.txt", "wb");
	ASSERT_NE(f, nullptr);
	x_fwrite("line one\nline two", 1, 17, f);
	x_fclose(f);
	EXPECT_EQ(fileOpen("new/missing.txt", "rb"), nullptr);
	// Lines are read from a text handle (x_fgets refuses binary ones).
	f = fileOpen("new/w.txt", "rt");
	ASSERT_NE(f, nullptr);
	char *line = NULL;
	EXPECT_TRUE(fileGetEStringLine(&line, f));
	EXPECT_STREQ(line, "line one\n");
	EXPECT_TRUE(fileGetEStringLine(&line, f));
	EXPECT_STREQ(line, "line two");
	EXPECT_FALSE(fileGetEStringLine(&line, f));
	EXPECT_STREQ(line, "");
	x_fclose(f);
	EXPECT_FALSE(fileGetEStringLine(&line, NULL));
	estrDestroy(&line);
	f = fileOpenf("new/%s.txt", "rb", "w");
	ASSERT_NE(f, nullptr);
	x_fclose(f);
}

namespace {

// An archive under data/piggs: entries whose stored checksums are right,
// and one whose stored checksum is not its contents'.
void writeArchive(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries,
	const char *badChecksumEntry)
{
	hkWriteArchive(path, entries, badChecksumEntry);
}

// Data directory with a mounted archive (the folder cache indexes disk and
// archives alike).
struct ArchivedLoads : testing::Test
{
	std::string r, data, hogg;
	std::string packed = std::string(3000, 'p') + "end\n";
	void SetUp() override
	{
		fileDataDirsResetForTest();
		PigSetDestroy();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		r = makeRoot("arch");
		data = r + "/data";
		CreateDirectoryA(data.c_str(), NULL);
		CreateDirectoryA((data + "/piggs").c_str(), NULL);
		CreateDirectoryA((data + "/texts").c_str(), NULL);
		hogg = data + "/piggs/a.hogg";
		writeArchive(hogg, {{"texts/packed.txt", packed}, {"texts/bad.txt", "bad bytes"}, {"texts/empty.txt", ""}},
			"texts/bad.txt");
		writeFile(data + "/texts/disk.txt", "on disk");
		writeFile(data + "/texts/grow.txt", "12345");
		FolderCacheSetMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
	}
	void TearDown() override
	{
		fileDataDirsResetForTest();
		PigSetDestroy();
		FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY);
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
	}
};

} // namespace

TEST_F(ArchivedLoads, ArchivedFilesAreLocatedSizedOpenedAndLoaded)
{
	ASSERT_NE(folder_cache, nullptr);
	ASSERT_EQ(FolderCacheGetNumPigs(folder_cache), 1);
	char buf[260];
	std::string real = hogg + ":/texts/packed.txt";
	ASSERT_NE(fileLocateRead("texts/packed.txt", buf, sizeof(buf)), nullptr);
	EXPECT_EQ(std::string(buf), real);
	EXPECT_TRUE(is_pigged_path(buf));
	// Writes go beside the archive, into the data directory, also when the
	// name given is the archive's real path.
	EXPECT_EQ(std::string(fileLocateWrite("texts/packed.txt", buf, sizeof(buf))), data + "/texts/packed.txt");
	EXPECT_EQ(std::string(fileLocateWrite(real.c_str(), buf, sizeof(buf))), data + "/texts/packed.txt");
	EXPECT_EQ(std::string(fileLocateWrite("texts/disk.txt", buf, sizeof(buf))), data + "/texts/disk.txt");

	EXPECT_EQ(fileSize("texts/packed.txt", 0), (int)packed.size());
	EXPECT_TRUE(fileExistsEx("texts/packed.txt", 0));
	EXPECT_EQ(fileSize("texts/empty.txt", 0), 0);

	FileWrapper *f = fileOpen("texts/packed.txt", "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_PIG);
	EXPECT_STREQ(fileWrapperGetName(f), "texts/packed.txt"); // the path inside the archive
	std::string back(packed.size() + 10, '\0');
	EXPECT_EQ(x_fread(&back[0], 1, back.size(), f), packed.size());
	back.resize(packed.size());
	EXPECT_EQ(back, packed);
	x_fclose(f);

	struct {
		const char *name;
		std::string bytes;
		int checked;
	} cases[] = {
		{"texts/packed.txt", packed, 1},
		{"texts/empty.txt", "", 1},
		{"texts/disk.txt", "on disk", 1},
		{"texts/bad.txt", "bad bytes", 0}, // the stored checksum does not match
	};
	for (auto &c : cases) {
		int len = -1;
		char *d = (char *)fileAlloc(c.name, &len);
		ASSERT_NE(d, nullptr) << c.name;
		EXPECT_EQ(std::string(d, (size_t)len), c.bytes) << c.name;
		EXPECT_EQ(d[len], 0) << c.name;
		fileFree(d);
		int checked = -1;
		len = -1;
		HkAssertRecorder rec;
		d = (char *)fileAllocOrExtract(c.name, &len, &checked);
		EXPECT_EQ(rec.contains("File read from disk has bad CRC") > 0, !c.checked) << c.name;
		ASSERT_NE(d, nullptr) << c.name;
		EXPECT_EQ(std::string(d, (size_t)len), c.bytes) << c.name;
		EXPECT_EQ(d[len], 0) << c.name;
		EXPECT_EQ(checked, c.checked) << c.name;
		fileFree(d);
	}
}

TEST_F(ArchivedLoads, NamedArchiveEntries)
{
	std::string name = "#" + hogg + "#texts/packed.txt";
	EXPECT_EQ(fileSize(name.c_str(), 0), (int)packed.size());
	int len = -1;
	char *d = (char *)fileAlloc(name.c_str(), &len);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(std::string(d, (size_t)len), packed);
	fileFree(d);
	FileWrapper *f = fileOpen(name.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileGetSize(f), (int)packed.size());
	EXPECT_STREQ(fileWrapperGetName(f), "texts/packed.txt");
	x_fclose(f);

	// A missing entry or archive: no size (reported), no data, length 0.
	for (std::string missing : {"#" + hogg + "#texts/none.txt", "#" + data + "/piggs/none.hogg#texts/packed.txt"}) {
		HkAssertRecorder rec;
		EXPECT_EQ(fileSize(missing.c_str(), 0), -1) << missing;
		std::string text = "fileSize() called on a file in a dynamic hogg which does not exist : " + missing;
		EXPECT_EQ(rec.contains(text.c_str()), 1) << missing;
		len = -1;
		EXPECT_EQ(fileAlloc(missing.c_str(), &len), nullptr) << missing;
		EXPECT_EQ(len, 0) << missing;
	}
	EXPECT_FALSE(hogFileIsOpenInMyProcess((data + "/piggs/none.hogg").c_str()));
}

TEST_F(ArchivedLoads, CachedCopiesOfOpenHandlesAreReleased)
{
	// An archive entry read in part keeps its inflated copy until released;
	// reading goes on from the archive afterwards.
	FileWrapper *f = fileOpen("texts/packed.txt", "rb");
	ASSERT_NE(f, nullptr);
	PigFileHandle *pig = (PigFileHandle *)((FileWrapperHead *)f)->fptr;
	char part[16] = {};
	ASSERT_EQ(x_fread(part, 1, 10, f), 10u);
	EXPECT_NE(pig->buffer, nullptr);
	fileReleaseCachedData(f);
	EXPECT_EQ(pig->buffer, nullptr);
	std::string rest(packed.size(), '\0');
	EXPECT_EQ(x_fread(&rest[0], 1, rest.size(), f), packed.size() - 10);
	EXPECT_EQ(std::string(part, 10) + rest.substr(0, packed.size() - 10), packed);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(fileWrapperBackingFile(f), nullptr);
		EXPECT_EQ(fileWrapperBackingHandle(f), nullptr);
		EXPECT_EQ(rec.count(), 2); // the archive layer hands out neither
	}
	x_fclose(f);
	fileTick();

	// A RAM-cached file drops its copy and reads on from the file, once.
	std::string disk = data + "/texts/disk.txt";
	f = fileOpenRAMCached(disk.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(fileRAMCachedHoldsOwnCopy(f));
	ASSERT_EQ(x_fread(part, 1, 3, f), 3u);
	fileReleaseCachedData(f);
	EXPECT_FALSE(fileRAMCachedHoldsOwnCopy(f));
	fileReleaseCachedData(f); // nothing left to release: no complaint
	char tail[16] = {};
	EXPECT_EQ(x_fread(tail, 1, sizeof(tail), f), 4u);
	EXPECT_STREQ(tail, "disk");
	x_fclose(f);

	// Other handles: the stream behind, and the handle itself.
	f = x_fopen(disk.c_str(), "!rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperBackingFile(f), fileRealPointer(f));
	EXPECT_NE(fileWrapperBackingFile(f), nullptr);
	EXPECT_EQ(fileWrapperBackingHandle(f), (void *)f);
	fileReleaseCachedData(f);
	x_fclose(f);
}

TEST_F(ArchivedLoads, AFileThatGrewSinceTheScanIsReadWholeAndReported)
{
	// The folder cache knows the size of its scan (no change notices here);
	// the file has grown since.
	FolderCacheEnableDirMonUpdates(0);
	EXPECT_EQ(fileSize("texts/grow.txt", 0), 5);
	writeFile(data + "/texts/grow.txt", "1234567890");
	gPrinted.clear();
	printfSetHook(capturePrint);
	int len = -1;
	char *d = (char *)fileAlloc("texts/grow.txt", &len);
	printfSetHook(nullptr);
	FolderCacheEnableDirMonUpdates(1);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(std::string(d, (size_t)len), "1234567890");
	EXPECT_EQ(d[len], 0);
	fileFree(d);
	EXPECT_NE(gPrinted.find("FolderCache file size was incorrect on \"texts/grow.txt\", thought 5, actual 10.  Sudden "
						   "change, or FileWatcher gone bad?\n"),
		std::string::npos)
		<< gPrinted;
	EXPECT_EQ(fileSize("texts/grow.txt", 0), 10); // the folder cache has it now
}

namespace {

// A patcher's calls, and what it answers: the descriptor of another entry
// of the archive (fill), or nothing.
struct PatchCall {
	std::string relpath;
	bool pfd, hidden, locked;
};
std::vector<PatchCall> gPatchCalls;
const char *gPatchFillWith; // entry whose descriptor the patcher gives; null: none
bool gPatchAnswer;

bool testPatcher(FolderCache *, FolderNode *, const char *relpath, PigFileDescriptor *pfd, int hidden)
{
	gPatchCalls.push_back({relpath ? relpath : "", pfd != nullptr, hidden != 0, FolderNodeIsLockedByMe() != 0});
	if (pfd && gPatchFillWith) {
		HogFile *hog = PigSetGetHogFile(0);
		PigSetGetFileDescriptor(pfd, 0, hogFileFind(hog, gPatchFillWith));
	}
	return gPatchAnswer;
}

std::string readAll(FileWrapper *f)
{
	std::string s(64, '\0');
	s.resize(x_fread(&s[0], 1, s.size(), f));
	return s;
}

} // namespace

TEST_F(ArchivedLoads, ANodeThatNeedsPatchingGoesToThePatcherWhichMayGiveTheEntry)
{
	FolderNode *node = FolderCacheQuery(folder_cache, "texts/empty.txt", 0, 0);
	ASSERT_NE(node, nullptr);
	node->needs_patching = 1;
	folder_cache->patch_hook = testPatcher;
	struct {
		const char *mode;
		const char *fillWith;
		bool answer;
		const char *bytes; // null: the open fails with "pfd.parent_hog"
		bool hidden;
	} cases[] = {
		{"rb", "texts/bad.txt", true, "bad bytes", false},  // the patcher's entry is opened
		{"rbh", "texts/bad.txt", true, "bad bytes", true},  // and learns the open is hidden
		{"rb", "texts/bad.txt", false, "", false},          // not taken: the node's own entry
		{"rb", nullptr, true, nullptr, false},              // taken, but names no archive
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.mode) + " " + (c.fillWith ? c.fillWith : "-") + (c.answer ? " true" : " false"));
		gPatchCalls.clear();
		gPatchFillWith = c.fillWith;
		gPatchAnswer = c.answer;
		HkAssertRecorder rec;
		FileWrapper *f = fileOpen("texts/empty.txt", c.mode);
		ASSERT_EQ(gPatchCalls.size(), 1u);
		EXPECT_EQ(gPatchCalls[0].relpath, "texts/empty.txt");
		EXPECT_TRUE(gPatchCalls[0].pfd);
		EXPECT_EQ(gPatchCalls[0].hidden, c.hidden);
		EXPECT_TRUE(gPatchCalls[0].locked);
		if (!c.bytes) {
			EXPECT_EQ(f, nullptr);
			EXPECT_TRUE(rec.raised("pfd.parent_hog"));
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(fileWrapperGetMode(f), IO_PIG);
		EXPECT_EQ(readAll(f), c.bytes);
		x_fclose(f);
		EXPECT_EQ(rec.count(), 0);
	}
	// A load that checks the stored checksum only has the node brought up to
	// date: no descriptor, not hidden; the node's entry is extracted.
	gPatchCalls.clear();
	gPatchFillWith = "texts/bad.txt";
	gPatchAnswer = true;
	int len = -1, checked = -1;
	char *d = (char *)fileAllocOrExtract("texts/empty.txt", &len, &checked);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(len, 0);
	EXPECT_EQ(checked, 1);
	fileFree(d);
	ASSERT_EQ(gPatchCalls.size(), 1u);
	EXPECT_EQ(gPatchCalls[0].relpath, "texts/empty.txt");
	EXPECT_FALSE(gPatchCalls[0].pfd);
	EXPECT_FALSE(gPatchCalls[0].hidden);
	// Nodes without the mark never reach it.
	gPatchCalls.clear();
	FileWrapper *f = fileOpen("texts/packed.txt", "rb");
	ASSERT_NE(f, nullptr);
	x_fclose(f);
	EXPECT_TRUE(gPatchCalls.empty());
	folder_cache->patch_hook = nullptr;
	node->needs_patching = 0;
}
