// The master disk layout over layouts written by the tests: chunk files and
// a "masterdisk/foldercache.bin" made here, with and without a clump list,
// stored and compressed files, loose files; lookups, synchronous and
// background reads, the ring of 256 clumps, the layout's file handles, and
// x_fopen while the layout is active.
#include <windows.h>
#include <zlib.h>

#include "hk_test.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FolderCache.h"
#include "MasterDiskLayout.h"
#include "MasterDiskLayout_h_ast.h"
#include "earray.h"
#include "fileCache.h"
#include "hogg.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "timing.h"

// Writes small master disk layouts into a temporary folder, loads them through the real loader and
// compares what each reading route returns with the bytes that went in. The fixture's build() lays
// out the chunk, loose files and binary layout, destroys its own structure and calls
// masterDiskLayoutInitFrom, so the tests see what the loader made. The active layout,
// folder_cache, the captured print text and the handle table belong to the process, so SetUp and
// TearDown set aside and restore what one test could pass on to the next. Background loads report
// through onLoaded, which runs on the thread that started them, and that thread must wait
// alertably.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registered while statics are initialised, so the auto-runs happen once, before the first fixture
// touches the parser tables or the folder cache.
testing::Environment *const sEnv = testing::AddGlobalTestEnvironment(new Env);

// One file to put in a layout. bytes is the plain content; build() deflates it when compress is
// set. With a clump list a file that is not loose needs clump 0 or higher, because the number
// indexes clumpBytes.
struct Spec {
	std::string path;
	std::string bytes;
	bool compress = false;
	int clump = -1;     // with a clump list: the clump of the file
	bool loose = false; // stored in the loose directory instead
};

// compressBound gives the worst-case length for the buffer; compress2 then replaces n with the
// real length, and the resize cuts the tail off. Without it packed_size would count the padding.
std::string deflated(const std::string &s)
{
	uLongf n = compressBound((uLong)s.size());
	std::string out(n, '\0');
	compress2((Bytef *)&out[0], &n, (const Bytef *)s.data(), (uLong)s.size(), 9);
	out.resize(n);
	return out;
}

// The ASSERT leaves only this function, so a caller goes on after a failed create with the test
// already marked as failed.
void writeAll(const std::string &path, const std::string &bytes)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD w = 0;
	// Empty content skips the write and still leaves a file of length zero, as CREATE_ALWAYS has
	// made or emptied it.
	if (!bytes.empty())
		WriteFile(h, bytes.data(), (DWORD)bytes.size(), &w, nullptr);
	CloseHandle(h);
}

struct Layout : testing::Test {
	std::string game;
	FolderCache *savedCache = nullptr;

	void SetUp() override
	{
		// Capturing starts before any build(), because the loader's own messages are among the
		// things checked.
		gPrinted.clear();
		printfSetHook(capturePrint);
		// Process id and test name together keep the folder apart from those of other tests and of
		// other test processes running at the same time.
		game = hkTempDirUtf8() + "hkmdl_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		CreateDirectoryA(game.c_str(), nullptr);
		CreateDirectoryA((game + "/masterdisk").c_str(), nullptr);
		CreateDirectoryA((game + "/loose").c_str(), nullptr);
		fileDataDir(); // loading makes the process's folder cache: set it aside
		savedCache = folder_cache;
		folder_cache = nullptr;
	}
	// The layout goes first, while folder_cache still points at what the layout installed; only
	// then does the process's own cache come back.
	void TearDown() override
	{
		masterDiskLayoutDestroy();
		// Undoes the short limit of the eviction test, which would otherwise stay in force for
		// later tests.
		masterDiskLayoutSetTriesForTest(0, 0);
		folder_cache = savedCache;
		printfSetHook(nullptr);
	}

	// Writes the chunk file and the layout; clumps: with a clump list.
	// Files must come sorted by path. Returns whether the layout loaded.
	// packed: the layout as the entry "foldercacheClumps.bin" of
	// "masterdisk/gmasterDisk.hogg", chunk names relative to "masterdisk".
	bool build(const std::vector<Spec> &specs, bool clumps, const char *chunkName = nullptr, bool packed = false)
	{
		// Filled by hand in the parser's own structure, so that the ordinary binary writer can
		// produce the file the loader expects.
		MasterDiskLayout *l = (MasterDiskLayout *)StructCreate(parse_MasterDiskLayout);
		// A caller's chunkName is used as it stands and no chunk is written for it, which is how a
		// test gets a layout whose chunk file does not exist.
		std::string chunkPath = chunkName ? std::string(chunkName) : game + "/masterdisk/chunk0.bin";
		eaPush(&l->hogOrChunkName, StructAllocString(packed ? "chunk0.bin" : chunkPath.c_str()));
		eaPush(&l->looseDirs, StructAllocString((game + "/loose").c_str()));
		std::string chunk;
		int clumpCount = 0;
		// Highest clump number plus one: clumps 0, 0 and 1 give 2. Files left at -1 add nothing.
		for (const Spec &s : specs)
			clumpCount = std::max(clumpCount, s.clump + 1);
		std::vector<std::string> clumpBytes((size_t)clumpCount);
		for (size_t i = 0; i < specs.size(); i++) {
			const Spec &s = specs[i];
			std::string stored = s.compress ? deflated(s.bytes) : s.bytes;
			MasterDiskFileLocation *loc = (MasterDiskFileLocation *)StructCreate(parse_MasterDiskFileLocation);
			loc->path = StructAllocString(s.path.c_str());
			// node.size is the unpacked length and packed_size the stored one; they differ only
			// for compressed files.
			loc->node.size = (int)s.bytes.size();
			loc->node.file_index = -1;
			loc->packed_size = (int)stored.size();
			// All files are linked as one flat list of siblings in array order, with no nodes for
			// folders. Three files get next 1, 2, -1 and prev -1, 0, 1, where -1 means no link.
			loc->next_index = i + 1 < specs.size() ? (int)i + 1 : -1;
			loc->prev_index = (int)i - 1;
			loc->contents_index = loc->contents_tail_index = loc->parent_index = -1;
			if (s.loose) {
				// CreateDirectoryA makes only the last part of a path, so a loose file can sit
				// just one folder deep: "data/d.txt" needs "loose/data".
				CreateDirectoryA((game + "/loose/" + s.path.substr(0, s.path.rfind('/'))).c_str(), nullptr);
				writeAll(game + "/loose/" + s.path, stored);
				// -1 marks a file that lies in no chunk; with a clump list the later loop replaces
				// it by the number of the file's own clump.
				loc->pig_index = -1;
				loc->offset = 0;
			} else if (clumps) {
				// With a clump list pig_index is a clump number and the offset counts from the
				// start of that clump. After "one" in clump 0, the next file of clump 0 starts at
				// 3.
				loc->pig_index = s.clump;
				loc->offset = (int64_t)clumpBytes[(size_t)s.clump].size();
				clumpBytes[(size_t)s.clump] += stored;
			} else {
				// Without a list pig_index is the place in hogOrChunkName, and the offset counts
				// from the start of the chunk file: "alpha" at 0, the next file at 5.
				loc->pig_index = 0;
				loc->offset = (int64_t)chunk.size();
				chunk += stored;
			}
			eaPush(&l->files, loc);
		}
		// The clumps are laid end to end in the chunk. The offset must be taken before the clump's
		// bytes are appended, or it would point behind them.
		for (int c = 0; c < clumpCount; c++) {
			MasterDiskClump *mc = (MasterDiskClump *)StructCreate(parse_MasterDiskClump);
			mc->chunkid = 0;
			mc->offset = (int64_t)chunk.size();
			mc->size = (int)clumpBytes[(size_t)c].size();
			chunk += clumpBytes[(size_t)c];
			eaPush(&l->clump, mc);
		}
		// A loose file with a clump list gets a clump of its own.
		for (size_t i = 0; i < specs.size(); i++) {
			// This runs after the clumps of the chunk are in the list, as pushing earlier would
			// shift the numbers the files already hold.
			if (!clumps || !specs[i].loose)
				continue;
			MasterDiskClump *mc = (MasterDiskClump *)StructCreate(parse_MasterDiskClump);
			mc->chunkid = -1;
			mc->offset = 0;
			mc->size = l->files[i]->packed_size;
			// The size before the push is the index the new clump is about to get.
			l->files[i]->pig_index = eaSize(&l->clump);
			eaPush(&l->clump, mc);
		}
		l->root.node.is_dir = 1;
		// With no files both ends of the root's list become -1: the head by the test here, the
		// tail because 0 - 1 is -1.
		l->root.contents_index = specs.empty() ? -1 : 0;
		l->root.contents_tail_index = (int)specs.size() - 1;
		l->root.next_index = l->root.prev_index = l->root.parent_index = -1;
		l->root_tail = l->root;
		if (!chunkName)
			writeAll(chunkPath, chunk);
		// The packed form writes its layout outside "masterdisk" as a mere stopover, so no plain
		// foldercache.bin lies there that could be loaded in place of the archive entry.
		std::string bin = game + (packed ? "/packed_layout.bin" : "/masterdisk/foldercache.bin");
		EXPECT_EQ(ParserWriteBinaryFile(bin.c_str(), NULL, parse_MasterDiskLayout, l, NULL, NULL, NULL, NULL, 0, 0, 0,
					  0, NULL, 0, 0),
			1);
		StructDestroy(parse_MasterDiskLayout, l);
		if (packed) {
			int len = 0;
			void *bytes = fileAlloc(bin.c_str(), &len);
			EXPECT_NE(bytes, nullptr);
			int err = 0;
			HogFile *hog = hogFileRead((game + "/masterdisk/gmasterDisk.hogg").c_str(), NULL, 2, &err, 0);
			EXPECT_NE(hog, nullptr) << err;
			if (!hog || !bytes)
				return false;
			hogFileModifyUpdateNamedSync(hog, "foldercacheClumps.bin", bytes, (uint32_t)len, 1700000000u, NULL);
			// The archive is closed before the loader below opens it by name.
			hogFileDestroy(hog, 1);
		}
		return masterDiskLayoutInitFrom(game.c_str(), packed ? 1 : 0) != 0;
	}

	// Gives "<null>" when there are no bytes, which keeps a failed read apart from an empty file.
	// The string ends at the first zero byte, so this suits text contents only. The returned block
	// belongs to the caller.
	static std::string read(const char *name)
	{
		char *bytes = masterDiskLayoutReadFile(name);
		if (!bytes)
			return "<null>";
		std::string s(bytes);
		hkFree(bytes);
		return s;
	}
};

// Steps of 7 through 26 letters visit each letter before repeating: pattern(n, 1) starts "bip".
// The text deflates well, differs by seed, and has no zero byte that would cut read() short.
std::string pattern(int n, int seed)
{
	std::string s((size_t)n, '\0');
	for (int i = 0; i < n; i++)
		s[(size_t)i] = (char)('a' + (i * 7 + seed) % 26);
	return s;
}

TEST_F(Layout, WithoutAClumpListEveryFileIsAClumpOfItsOwn)
{
	std::vector<Spec> specs = {
		{"data/a.txt", "alpha", false, -1, false},
		{"data/b.txt", pattern(5000, 1), true, -1, false},
		{"data/c.txt", "charlie", false, -1, false},
		{"data/d.txt", "loose one", false, -1, true},
	};
	ASSERT_TRUE(build(specs, false));
	EXPECT_NE(gPrinted.find("MASTER DISK LAYOUT INITED"), std::string::npos);
	EXPECT_TRUE(gMasterDiskLayoutInited);
	MasterDiskLayout *l = masterDiskLayoutGet();
	ASSERT_NE(l, nullptr);
	// The written layout had no clumps; the loader made one for each file, the loose one included.
	EXPECT_EQ(eaSize(&l->runtimeClumps), 4);
	for (int i = 0; i < 4; i++) {
		// In the file "data/b.txt" was at offset 5 of the chunk. The loader moves that offset into
		// the clump, so within its own clump each file starts at 0.
		EXPECT_EQ(l->files[i]->offset, 0) << i;
		EXPECT_EQ(l->files[i]->clump, l->runtimeClumps[i]) << i;
	}
	EXPECT_EQ(read("data/a.txt"), "alpha");
	EXPECT_EQ(read("data/b.txt"), pattern(5000, 1));
	EXPECT_EQ(read("data/c.txt"), "charlie");
	EXPECT_EQ(read("data/d.txt"), "loose one");
	// The unpacked size, not the length stored in the chunk.
	EXPECT_EQ(masterDiskLayoutFileSize("data/b.txt"), 5000);
	EXPECT_EQ(masterDiskLayoutFileSize("data/none.txt"), 0);
	// The tree: the folder cache's roots are the layout's, the links follow
	// the indices.
	EXPECT_EQ(folder_cache->root, &l->root.node);
	EXPECT_EQ(l->root.node.contents, &l->files[0]->node);
	EXPECT_EQ(l->files[0]->node.next, &l->files[1]->node);
	EXPECT_EQ(l->files[1]->node.prev, &l->files[0]->node);
	EXPECT_EQ(l->files[3]->node.next, nullptr);
}

// The packed form: the layout is an entry of the masterdisk archive and the
// chunk names are relative to the masterdisk folder.
TEST_F(Layout, ThePackedFormReadsTheLayoutFromTheArchive)
{
	std::vector<Spec> specs = {
		{"data/a.txt", "alpha", false, 0, false},
		{"data/b.txt", pattern(3000, 2), true, 0, false},
		{"data/c.txt", "charlie", false, 1, false},
	};
	ASSERT_TRUE(build(specs, true, nullptr, true));
	EXPECT_TRUE(gMasterDiskLayoutInited);
	EXPECT_EQ(read("data/a.txt"), "alpha");
	EXPECT_EQ(read("data/b.txt"), pattern(3000, 2));
	EXPECT_EQ(read("data/c.txt"), "charlie");
	// The first layout is dropped so that the second attempt starts from an inactive state and
	// cannot succeed on what is already loaded.
	masterDiskLayoutDestroy();
	// Without the archive the packed form stays inactive.
	DeleteFileA((game + "/masterdisk/gmasterDisk.hogg").c_str());
	HkAssertRecorder rec;
	EXPECT_EQ(masterDiskLayoutInitFrom(game.c_str(), 1), 0);
	EXPECT_TRUE(rec.raised("0 && \"Could not initialize masterdisklayout\""));
	EXPECT_FALSE(gMasterDiskLayoutInited);
}

TEST_F(Layout, NamesAreNormalisedBeforeTheLookup)
{
	ASSERT_TRUE(
		build({{"data/x.bin", "x", false, -1, false}, {"piggs/data.hogg/y.txt", "y", false, -1, false}}, false));
	MasterDiskFileLocation *x = masterDiskLayoutFind("data/x.bin");
	ASSERT_NE(x, nullptr);
	// Case, leading dots, backslashes and doubled slashes all have to fold to the one listed name,
	// and to the very same location.
	for (const char *name : {"DATA/X.BIN", "./data/x.bin", "..//data\\x.bin", "\\\\data//x.bin", "data\\\\x.bin"}) {
		EXPECT_EQ(masterDiskLayoutFind(name), x) << name;
	}
	// '#' is accepted both in front and as the separator behind an archive name, and reads like a
	// slash.
	EXPECT_NE(masterDiskLayoutFind("#piggs/data.hogg#y.txt"), nullptr);
	EXPECT_EQ(masterDiskLayoutFind("data/x.bi"), nullptr);
	EXPECT_EQ(masterDiskLayoutFindIndex("DATA/x.bin"), 0);
	EXPECT_EQ(masterDiskLayoutFindIndex("piggs/data.hogg/y.txt"), 1);
	// This name sorts between the two entries, so the search ends inside the list. A miss is -1,
	// since 0 is a valid index.
	EXPECT_EQ(masterDiskLayoutFindIndex("data/y"), -1);
	HkAssertRecorder rec;
	// An overlong name raises an assert and finds nothing.
	std::string longName(300, 'a');
	EXPECT_EQ(masterDiskLayoutFind(longName.c_str()), nullptr);
	EXPECT_TRUE(rec.raised("0"));
}

// The file cache takes a listed file's checksum from the layout, without
// reading the file.
TEST_F(Layout, TheFileCacheTakesChecksumsFromTheLayout)
{
	ASSERT_TRUE(build({{"data/sum.txt", "summed", false, -1, false}}, false));
	MasterDiskFileLocation *loc = masterDiskLayoutFind("data/sum.txt");
	ASSERT_NE(loc, nullptr);
	// A made-up value, so a sum taken from the file's bytes would hardly match it. Its top bit is
	// set, which makes the stored int32_t negative and checks that it comes back unsigned.
	loc->checksum = (int32_t)0x9ABCDEF1u;
	int reads = masterDiskLayoutOutstandingReads();
	EXPECT_EQ(fileCachedChecksum("data/sum.txt"), 0x9ABCDEF1u);
	EXPECT_EQ(fileCachedChecksum("DATA\\sum.txt"), 0x9ABCDEF1u);
	EXPECT_EQ(masterDiskLayoutOutstandingReads(), reads);
	int loaded = 0;
	int64_t held = 0;
	masterDiskLayoutRingStats(&loaded, &held);
	EXPECT_EQ(loaded, 0) << "no clump was read for the checksum";
}

TEST_F(Layout, FilesOfOneClumpShareItsRead)
{
	ASSERT_TRUE(build({{"a/1.txt", "one", false, 0, false}, {"a/2.txt", pattern(3000, 2), true, 0, false},
						  {"a/3.txt", "three", false, 1, false}},
		true));
	MasterDiskLayout *l = masterDiskLayoutGet();
	// The layout brought its own clump list, so the loader has none to make.
	EXPECT_EQ(eaSize(&l->runtimeClumps), 0);
	EXPECT_EQ(l->files[0]->clump, l->files[1]->clump);
	EXPECT_EQ(read("a/2.txt"), pattern(3000, 2));
	int loaded = 0;
	int64_t held = 0;
	masterDiskLayoutRingStats(&loaded, &held);
	EXPECT_EQ(loaded, 1);
	// The held total counts 20 bytes on top of the size of each clump in the ring.
	EXPECT_EQ(held, l->clump[0]->size + 20);
	EXPECT_EQ(read("a/1.txt"), "one");
	EXPECT_EQ(read("a/2.txt"), pattern(3000, 2)); // inflated again from the clump
	masterDiskLayoutRingStats(&loaded, nullptr);
	EXPECT_EQ(loaded, 1);
	// The third file lies in clump 1, so only now does the count of reads go up.
	EXPECT_EQ(read("a/3.txt"), "three");
	masterDiskLayoutRingStats(&loaded, nullptr);
	EXPECT_EQ(loaded, 2);
}

TEST_F(Layout, TheTwoHundredFiftySeventhClumpEvictsTheFirst)
{
	std::vector<Spec> specs;
	char name[32];
	for (int i = 0; i < 257; i++) {
		// The zero padding keeps the names sorted, as build() requires; unpadded, "f/10.txt" would
		// come before "f/2.txt".
		quick_sprintf(name, sizeof(name), "f/%03d.txt", i);
		specs.push_back({name, "file " + std::to_string(i), false, -1, false});
	}
	ASSERT_TRUE(build(specs, false));
	MasterDiskLayout *l = masterDiskLayoutGet();
	// Fills all 256 slots in order, which leaves the clump of file 0 as the oldest.
	for (int i = 0; i < 256; i++) {
		quick_sprintf(name, sizeof(name), "f/%03d.txt", i);
		ASSERT_EQ(read(name), "file " + std::to_string(i));
	}
	EXPECT_NE(l->files[0]->clump->raw_data, nullptr);
	EXPECT_EQ(read("f/256.txt"), "file 256");
	EXPECT_EQ(l->files[0]->clump->raw_data, nullptr);
	EXPECT_NE(l->files[1]->clump->raw_data, nullptr);
	EXPECT_NE(l->files[256]->clump->raw_data, nullptr);
	int loaded = 0;
	int64_t held = 0;
	masterDiskLayoutRingStats(&loaded, &held);
	// This counter adds up clump reads and does not fall on eviction: 257 were read while 256 are
	// held.
	EXPECT_EQ(loaded, 257);
	int64_t want = 0;
	for (int i = 1; i <= 256; i++)
		want += l->files[i]->clump->size + 20;
	EXPECT_EQ(held, want);
	// The evicted file reads again (and evicts the next oldest).
	EXPECT_EQ(read("f/000.txt"), "file 0");
	// File 0 has taken the slot that was oldest by then, the one of file 1.
	EXPECT_EQ(l->files[1]->clump->raw_data, nullptr);
}

// The two lists run in parallel: entry i of bytes belongs to the path in entry i of order.
struct Calls {
	std::vector<std::string> order;
	std::vector<std::string> bytes;
};

// Copies the bytes and leaves the block with the location, where a later synchronous read takes it
// or the test frees it. A load that failed arrives here too, with a null pointer.
void onLoaded(MasterDiskFileLocation *loc, void *user)
{
	Calls *c = (Calls *)user;
	c->order.push_back(loc->path);
	c->bytes.push_back(loc->async_read_data ? loc->async_read_data : "<null>");
}

// SleepEx with TRUE is an alertable wait, without which Windows would not deliver the completion
// routines to this thread. After 100 quick rounds each waits about 1 ms, so a load that never ends
// costs some twenty seconds and gives false.
bool waitCalls(const Calls &c, size_t n)
{
	for (int i = 0; i < 20000 && c.order.size() < n; i++)
		SleepEx(i < 100 ? 0 : 1, TRUE);
	return c.order.size() >= n;
}

TEST_F(Layout, ABackgroundLoadWaitsOnTheClumpReadUnderWay)
{
	ASSERT_TRUE(build({{"s/1.txt", "first", false, 0, false}, {"s/2.txt", pattern(2000, 3), true, 0, false},
						  {"s/3.txt", "third", false, 1, false}},
		true));
	MasterDiskLayout *l = masterDiskLayoutGet();
	Calls c;
	masterDiskLayoutLoadAsync("s/2.txt", &c, onLoaded);
	// The block is there as soon as the read has started, so a non-null raw_data does not mean
	// that its bytes have arrived.
	ASSERT_NE(l->clump[0]->raw_data, nullptr);
	masterDiskLayoutLoadAsync("s/1.txt", &c, onLoaded); // waits in the clump's list
	// The load that only waits on the clump counts as outstanding as well.
	EXPECT_EQ(masterDiskLayoutOutstandingReads(), 2);
	EXPECT_TRUE(c.order.empty()); // completion routines run only in alertable waits
	ASSERT_TRUE(waitCalls(c, 2));
	// The load that started the read is served first, then those waiting on it.
	EXPECT_EQ(c.order, (std::vector<std::string>{"s/2.txt", "s/1.txt"}));
	EXPECT_EQ(c.bytes, (std::vector<std::string>{pattern(2000, 3), "first"}));
	EXPECT_EQ(masterDiskLayoutOutstandingReads(), 0);
	// The bytes wait for the next synchronous read, which takes them.
	MasterDiskFileLocation *one = masterDiskLayoutFind("s/1.txt");
	EXPECT_NE(one->async_read_data, nullptr);
	EXPECT_EQ(read("s/1.txt"), "first");
	// The synchronous read handed the waiting block to its caller, so the location must no longer
	// point at it.
	EXPECT_EQ(one->async_read_data, nullptr);
	// A read clump serves a later background load at once.
	masterDiskLayoutLoadAsync("s/1.txt", &c, onLoaded);
	// No wait comes between the call and this check: the callback ran inside the load call.
	ASSERT_EQ(c.order.size(), 3u);
	EXPECT_EQ(c.bytes[2], "first");
	// No synchronous read follows to take this block, so the test frees it and clears the pointer
	// against a second use.
	hkFree(one->async_read_data);
	one->async_read_data = nullptr;
}

TEST_F(Layout, ABackgroundReadThatCannotStartEndsWithoutBytes)
{
	HkAssertRecorder rec;
	std::string missing = game + "/masterdisk/missing.bin";
	// Loading succeeds although the chunk cannot be opened; that is only printed, and the failure
	// shows up at the first read.
	ASSERT_TRUE(
		build({{"m/1.txt", "one", false, 0, false}, {"m/2.txt", "two", false, 0, false}}, true, missing.c_str()));
	EXPECT_NE(gPrinted.find("Opening (" + missing + ") Error "), std::string::npos);
	Calls c;
	masterDiskLayoutLoadAsync("m/1.txt", &c, onLoaded);
	ASSERT_TRUE(waitCalls(c, 1));
	EXPECT_EQ(c.bytes[0], "<null>");
	EXPECT_EQ(masterDiskLayoutOutstandingReads(), 0);
	// The failed read leaves no block behind, so the clump does not look loaded to the next
	// reader.
	EXPECT_EQ(masterDiskLayoutGet()->clump[0]->raw_data, nullptr);
	EXPECT_EQ(read("m/2.txt"), "<null>");
	EXPECT_TRUE(rec.raised("0"));
}

// Shared by the test and its second thread. Both events are manual-reset and start unsignalled.
// The test looks at calls only after the thread has ended, so the lists need no lock.
struct Holder {
	Calls calls;
	HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// A completion routine is delivered only to the thread that issued the read. While this one waits
// non-alertably on go, its clump stays pending; waitCalls then lets the routine run.
DWORD WINAPI holderThread(void *p)
{
	Holder *h = (Holder *)p;
	masterDiskLayoutLoadAsync("h/000.txt", &h->calls, onLoaded);
	SetEvent(h->started);
	WaitForSingleObject(h->go, INFINITE); // not alertable: the routine waits
	waitCalls(h->calls, 1);
	return 0;
}

TEST_F(Layout, AnEvictionThatWouldWaitOnAnotherThreadGivesUp)
{
	std::vector<Spec> specs;
	char name[32];
	for (int i = 0; i < 257; i++) {
		quick_sprintf(name, sizeof(name), "h/%03d.txt", i);
		specs.push_back({name, "held " + std::to_string(i), false, -1, false});
	}
	ASSERT_TRUE(build(specs, false));
	// A small limit on the tries makes the blocked eviction give up soon.
	masterDiskLayoutSetTriesForTest(0, 50);
	Holder h;
	HANDLE t = CreateThread(nullptr, 0, holderThread, &h, 0, nullptr);
	// The other thread's read must be in the ring before the loop starts, or its clump would not
	// be the oldest.
	WaitForSingleObject(h.started, INFINITE);
	// Files 1 to 255 take the other 255 slots, so the next new clump needs the slot of
	// "h/000.txt".
	for (int i = 1; i < 256; i++) {
		quick_sprintf(name, sizeof(name), "h/%03d.txt", i);
		ASSERT_EQ(read(name), "held " + std::to_string(i));
	}
	// The oldest slot holds the other thread's read: no bytes, no hang.
	EXPECT_EQ(read("h/256.txt"), "<null>");
	Calls mine;
	masterDiskLayoutLoadAsync("h/256.txt", &mine, onLoaded);
	// The background route gives up as well, and reports it from inside the call.
	ASSERT_EQ(mine.order.size(), 1u);
	EXPECT_EQ(mine.bytes[0], "<null>");
	SetEvent(h.go);
	// The thread must be finished before its results are read and before h, which lives on this
	// stack, goes away.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	ASSERT_EQ(h.calls.order.size(), 1u);
	EXPECT_EQ(h.calls.bytes[0], "held 0");
	// Once served, the block is evicted as usual.
	EXPECT_EQ(read("h/256.txt"), "held 256");
	MasterDiskFileLocation *zero = masterDiskLayoutFind("h/000.txt");
	hkFree(zero->async_read_data);
	zero->async_read_data = nullptr;
	CloseHandle(h.go);
	CloseHandle(h.started);
}

TEST_F(Layout, FileHandlesReadSeekAndWriteTheirOwnCopy)
{
	ASSERT_TRUE(build(
		{{"t/lines.txt", "one\r\ntwo\nthree", false, -1, false}, {"t/z.bin", std::string("a\0b", 3), false, -1, false}},
		false));
	MdlFileHandle *h = mdl_fopen(nullptr, masterDiskLayoutFind("t/lines.txt"), "rb");
	ASSERT_NE(h, nullptr);
	// 5 bytes for "one\r\n", 4 for "two\n" and 5 for "three" make 14; the lines start at 0, 5 and
	// 9.
	EXPECT_EQ(mdl_fsize(h), 14);
	char buf[32];
	ASSERT_NE(mdl_fgets(h, buf, sizeof(buf)), nullptr);
	// The carriage return is dropped from the line but still counts in the position.
	EXPECT_STREQ(buf, "one\n");
	ASSERT_NE(mdl_fgets(h, buf, 3), nullptr); // length - 1 bytes at most
	EXPECT_STREQ(buf, "tw");
	ASSERT_NE(mdl_fgets(h, buf, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "o\n");
	EXPECT_EQ(mdl_fgetc(h), 't');
	EXPECT_EQ(mdl_ftell(h), 10);
	// Origins are those of C: 0 start, 1 current, 2 end. The rows build on one another and
	// positions are held within 0 to 14: 2, then 2+3=5, 14-1=13, 24 cut to 14, 14-20 raised to 0,
	// 100 cut to 14.
	struct Seek {
		int32_t dist;
		int origin;
		int32_t at;
	} seeks[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 13}, {10, 2, 14}, {-20, 1, 0}, {100, 0, 14}};
	for (const Seek &s : seeks) {
		EXPECT_EQ(mdl_fseek(h, s.dist, s.origin), 0);
		EXPECT_EQ(mdl_ftell(h), s.at) << s.dist << " " << s.origin;
	}
	// The last seek left the handle at the end, where the three reads answer null, -1 and 0.
	EXPECT_EQ(mdl_fgets(h, buf, sizeof(buf)), nullptr);
	EXPECT_EQ(mdl_fgetc(h), -1);
	EXPECT_EQ(mdl_fread(h, buf, 4), 0);
	mdl_fseek(h, 0, 0);
	EXPECT_EQ(mdl_fwrite(h, "ONE", 3), 3);
	mdl_fseek(h, 0, 0);
	EXPECT_EQ(mdl_fread(h, buf, 100), 14);
	EXPECT_EQ(std::string(buf, 14), "ONE\r\ntwo\nthree");
	{
		HkAssertRecorder rec;
		mdl_fseek(h, 12, 0);
		// Position 12 plus 3 bytes would pass the end at 14, so the write is refused whole instead
		// of storing the two that fit.
		EXPECT_EQ(mdl_fwrite(h, "xyz", 3), 0);
		EXPECT_TRUE(rec.raised("0"));
		EXPECT_EQ(mdl_fread(h, buf, -1), 0);
		EXPECT_TRUE(rec.raised("size >= 0"));
		mdl_fseek(h, 0, 7);
		// Still 12: neither the refused write, the negative read nor the unknown origin moved the
		// position.
		EXPECT_EQ(mdl_ftell(h), 12);
	}
	EXPECT_EQ(mdl_fclose(h), 0);
	// The layout's bytes are untouched by the handle's writes.
	EXPECT_EQ(read("t/lines.txt"), "one\r\ntwo\nthree");
	// A zero byte ends a line.
	h = mdl_fopen(nullptr, masterDiskLayoutFind("t/z.bin"), "r");
	ASSERT_NE(mdl_fgets(h, buf, sizeof(buf)), nullptr);
	// The zero byte is kept in the line, as a newline would be; the next call returning "b" shows
	// that the line ended there.
	EXPECT_EQ(memcmp(buf, "a\0", 2), 0);
	ASSERT_NE(mdl_fgets(h, buf, sizeof(buf)), nullptr);
	EXPECT_STREQ(buf, "b");
	mdl_fclose(h);
	// Seek warnings only with the debug switch.
	gPrinted.clear();
	h = mdl_fopen(nullptr, masterDiskLayoutFind("t/z.bin"), "rw+");
	EXPECT_NE(gPrinted.find("Warning Write accessed asked for on a master disk layout file!"), std::string::npos);
	mdl_fseek(h, 9, 0);
	EXPECT_EQ(gPrinted.find("warning: seek"), std::string::npos);
	masterDiskLayoutSetDebug(1);
	mdl_fseek(h, 9, 0);
	// The seek before stopped at 3, the file's length, so 9 back would be -6 and brings the other
	// warning.
	mdl_fseek(h, -9, 1);
	masterDiskLayoutSetDebug(0);
	EXPECT_NE(gPrinted.find("warning: seek past end of file (t/z.bin)\n"), std::string::npos);
	EXPECT_NE(gPrinted.find("warning: seek past begining of file (t/z.bin)\n"), std::string::npos);
	mdl_fclose(h);
}

TEST_F(Layout, TheHandleTableHoldsTwoThousandFortyEight)
{
	ASSERT_TRUE(build({{"q/a", "q", false, -1, false}}, false));
	MasterDiskFileLocation *loc = masterDiskLayoutFind("q/a");
	std::vector<MdlFileHandle *> open;
	// The same file is opened each time: every open takes a slot of its own, even for one
	// location.
	for (int i = 0; i < MDL_FILE_HANDLES; i++) {
		MdlFileHandle *h = mdl_fopen(nullptr, loc, "rb");
		ASSERT_NE(h, nullptr) << i;
		open.push_back(h);
	}
	HkAssertRecorder rec;
	EXPECT_EQ(mdl_fopen(nullptr, loc, "rb"), nullptr);
	EXPECT_TRUE(rec.raised("!\"Ran out of mdl_file_handles!\""));
	mdl_fclose(open[17]);
	MdlFileHandle *again = mdl_fopen(nullptr, loc, "rb");
	EXPECT_EQ(again, open[17]); // the first free slot
	// Slot 17 is back in the list once, so the loop below closes each handle exactly once and
	// empties the table for later tests.
	open[17] = again;
	for (MdlFileHandle *h : open)
		mdl_fclose(h);
}

TEST_F(Layout, XfopenOpensEveryFileOfTheLayoutThroughIt)
{
	std::string onDisk = game + "/plain.txt";
	writeAll(onDisk, "from disk");
	ASSERT_TRUE(build({{"data/config.txt", "key 1\r\nkey 2\n", false, -1, false},
						  {"data/packed.bin", pattern(10000, 5), true, -1, false}},
		false));
	FileWrapper *f = x_fopen("data/config.txt", "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_MASTER_DISK_LAYOUT);
	// Bytes as stored: 7 for "key 1\r\n" and 6 for "key 2\n".
	EXPECT_EQ(fileGetSize(f), 13);
	char line[64];
	ASSERT_NE(x_fgets(line, sizeof(line), f), nullptr);
	EXPECT_STREQ(line, "key 1\n");
	// 7 and not 6, because the dropped carriage return was consumed too.
	EXPECT_EQ(x_ftell(f), 7);
	EXPECT_EQ(x_fgetc(f), 'k');
	EXPECT_EQ(x_fseek(f, 0, 2), 0);
	// True straight after the seek, with no read in between, unlike feof of the C library.
	EXPECT_TRUE(x_feof(f));
	EXPECT_EQ(x_fclose(f), 0);

	f = x_fopen("#data#packed.bin", "r");
	ASSERT_NE(f, nullptr);
	std::string back(10000, '\0');
	// Asked for 20000, the read stops at the file's 10000 bytes, just what back can hold.
	EXPECT_EQ(x_fread(&back[0], 1, 20000, f), 10000u);
	EXPECT_EQ(back, pattern(10000, 5));
	x_fseek(f, 0, 0);
	// The result counts elements, 3 of 4 bytes each, not the 12 bytes.
	EXPECT_EQ(x_fread(&back[0], 4, 3, f), 3u); // whole elements
	x_fclose(f);

	// Not in the layout: reported, then opened as usual.
	gPrinted.clear();
	f = x_fopen(onDisk.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_NE(fileWrapperGetMode(f), IO_MASTER_DISK_LAYOUT);
	x_fclose(f);
	EXPECT_NE(gPrinted.find("Error, Could not find " + onDisk + " in master disk layout from "), std::string::npos);
	EXPECT_NE(gPrinted.find(" x_fopen_dbg "), std::string::npos);
	// Writes and logs and programs are not reported.
	gPrinted.clear();
	f = x_fopen((game + "/out.txt").c_str(), "wb");
	ASSERT_NE(f, nullptr);
	x_fclose(f);
	// Neither file exists, so both opens fail; what matters is that these kinds of name fail
	// without a message.
	EXPECT_EQ(x_fopen((game + "/Logs/none.log").c_str(), "rb"), nullptr);
	EXPECT_EQ(x_fopen((game + "/tool.exe").c_str(), "rb"), nullptr);
	EXPECT_EQ(gPrinted.find("Error, Could not find"), std::string::npos);

	// Inactive again: names of the layout are no longer found.
	masterDiskLayoutDestroy();
	EXPECT_FALSE(gMasterDiskLayoutInited);
	EXPECT_EQ(x_fopen("data/config.txt", "rb"), nullptr);
}

TEST_F(Layout, TheFileLayerAnswersFromTheLayoutFirst)
{
	std::string onDisk = game + "/plain.txt";
	writeAll(onDisk, "from disk");
	ASSERT_TRUE(build({{"data/config.txt", "key 1\r\nkey 2\n", false, -1, false},
						  {"data/packed.bin", pattern(10000, 5), true, -1, false}},
		false));
	// build() sets no time, so one is planted in the loaded location for fileLastChanged to find.
	masterDiskLayoutFind("data/config.txt")->node.timestamp = 1234567;
	gPrinted.clear();
	// Files of the layout: its sizes and times, always read-only.
	EXPECT_EQ(fileSize("data/config.txt", 0), 13);
	EXPECT_EQ(fileSize64("data/packed.bin"), 10000);
	EXPECT_TRUE(fileExistsEx("data/packed.bin", 0));
	EXPECT_TRUE(fileIsReadOnly("data/config.txt"));
	EXPECT_EQ(fileLastChanged("data/config.txt", 0), 1234567);
	int len = -1;
	char *bytes = (char *)fileAlloc("data/packed.bin", &len);
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(len, 10000);
	EXPECT_EQ(std::string(bytes, (size_t)len), pattern(10000, 5));
	// fileAlloc puts a zero byte behind the contents that len does not count.
	EXPECT_EQ(bytes[len], 0);
	fileFree(bytes);
	FileWrapper *f = fileOpen("data/config.txt", "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_MASTER_DISK_LAYOUT);
	x_fclose(f);
	// Nothing was printed since the clear above, so files found in the layout raise no miss
	// message on any of these routes.
	EXPECT_EQ(gPrinted, "");

	// Elsewhere: the miss is told, then the usual sources answer.
	EXPECT_EQ(fileSize(onDisk.c_str(), 0), 9);
	EXPECT_NE(gPrinted.find("Warning, file not in master disk layout " + onDisk + "\n"), std::string::npos);
	EXPECT_FALSE(fileIsReadOnly(onDisk.c_str()));
	gPrinted.clear();
	bytes = (char *)fileAlloc(onDisk.c_str(), &len);
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(std::string(bytes, (size_t)len), "from disk");
	fileFree(bytes);
	EXPECT_NE(gPrinted.find("Error, Could not find " + onDisk + " in master disk layout from "), std::string::npos);
	// The message names the function that missed, which tells the allocating route from the
	// opening one below.
	EXPECT_NE(gPrinted.find(" fileAlloc_dbg "), std::string::npos);
	gPrinted.clear();
	f = fileOpen(onDisk.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_NE(fileWrapperGetMode(f), IO_MASTER_DISK_LAYOUT);
	x_fclose(f);
	EXPECT_NE(gPrinted.find(" fileOpen_dbg "), std::string::npos);
}

TEST_F(Layout, TheFolderCacheAnswersFromTheLayout)
{
	ASSERT_TRUE(build({{"data/config.txt", "key 1\n", false, -1, false},
						  {"data/sub/deep.bin", pattern(100, 1), false, -1, false}},
		false));
	ASSERT_NE(folder_cache, nullptr);
	// The mode the start-up chooses when the layout is asked for.
	FolderCacheMode oldMode = FolderCacheGetMode();
	// The mode outlasts the test, so the old one is kept and put back at the end.
	FolderCacheSetMode(FOLDER_CACHE_MODE_MASTER_DISK_LAYOUT);
	// Any form of a path finds the layout's own location; its real path is
	// the layout's path, which the layout opens again.
	struct {
		const char *query, *found;
	} cases[] = {
		{"data/config.txt", "data/config.txt"},
		{"\\data\\config.txt", "data/config.txt"},
		{"/data//sub/deep.bin", "data/sub/deep.bin"},
		{"data/none.txt", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.query);
		FolderNode *n = FolderCacheQuery(folder_cache, c.query, 0, 0);
		if (!c.found) {
			EXPECT_EQ(n, nullptr);
			continue;
		}
		// The very node inside the layout's location, not a copy made for the folder cache.
		ASSERT_EQ(n, &masterDiskLayoutFind(c.found)->node);
		char real[260] = "";
		EXPECT_STREQ(FolderCacheGetRealPath(folder_cache, n, real, sizeof(real)), c.found);
		char located[260] = "";
		EXPECT_STREQ(fileLocateRead(c.query, located, sizeof(located)), c.found);
		// Character 5 follows "data/": 'c' for config.txt and 's' for sub/deep.bin, which picks
		// the expected contents.
		EXPECT_EQ(read(real), c.found[5] == 'c' ? std::string("key 1\n") : pattern(100, 1));
	}
	// The tree is the layout's: scans leave it alone and report it, requests
	// do nothing, and only the process cache is asked.
	gPrinted.clear();
	FolderCacheAddFolderToNode(folder_cache, &folder_cache->root, &folder_cache->root_tail, NULL, game.c_str(), 0, 0);
	EXPECT_NE(gPrinted.find("Error, changing folder cache when it is read only\n"), std::string::npos);
	FolderCacheRequestTree(folder_cache, "data");
	EXPECT_EQ(FolderCacheQuery(folder_cache, "data/sub/deep.bin", 0, 0), &masterDiskLayoutFind("data/sub/deep.bin")->node);
	EXPECT_EQ(FolderCacheQuery(nullptr, "data/config.txt", 0, 0), nullptr);
	HkAssertRecorder rec;
	// A second cache beside the process's own: asking it raises an assert and finds nothing,
	// though the layout lists the path.
	FolderCache *other = FolderCacheCreate();
	EXPECT_EQ(FolderCacheQuery(other, "data/config.txt", 0, 0), nullptr);
	EXPECT_TRUE(rec.raised("folder_cache == fc"));
	FolderCacheDestroy(other);
	FolderCacheSetMode(oldMode);
}

TEST_F(Layout, ALayoutThatCannotBeReadLeavesItInactive)
{
	HkAssertRecorder rec;
	// Nothing was built, so the "masterdisk" folder is there but holds no layout file.
	EXPECT_EQ(masterDiskLayoutInitFrom(game.c_str(), 0), 0);
	EXPECT_NE(gPrinted.find("FAILED TO INIT MASTER DISK LAYOUT\n"), std::string::npos);
	EXPECT_TRUE(rec.raised("0 && \"Could not initialize masterdisklayout\""));
	EXPECT_FALSE(gMasterDiskLayoutInited);
	EXPECT_EQ(masterDiskLayoutGet(), nullptr);
	// Still the null that SetUp stored: a failed load installs no cache.
	EXPECT_EQ(folder_cache, nullptr);
}

} // namespace
