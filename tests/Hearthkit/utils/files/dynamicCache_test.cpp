// Dynamic caches: the open rules, the item kinds and their dependency
// checks, asynchronous reads through the loader, and pruning by age and
// size, by used marks and from the per-frame check.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_memsites.h"
#include "hk_threads.h"
#include "hk_noise.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "dynamicCache.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "hogg.h"
#include "memlog.h"
#include "memtrack.h"
#include "structinternals.h"
#include "timing.h"

// Runs the cache against real archives in a temporary folder that the fixture makes and clears for
// each test. Entries go in either through the cache's own update call or as raw bytes, which lets
// malformed and linked items be read back. Changes to an archive are queued, so the tests flush it
// before they look at what was written or deleted. Ages are measured on a fake clock that the
// tests move by hand, and the asynchronous tests need the job pool that the suite starts once.
extern "C" void autoRun5_dynamicCacheInitJobPool(void);

namespace {

HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_dcache_logs_");

// The fixture installs this clock but does not set it back between tests, so a test either moves
// it by steps or first sets a value of its own, as the one with 5000 does.
uint32_t gNow = 1000000000;
uint32_t testClock(void) { return gNow; }

// A file list of the caller's (paths must outlive it).
struct Deps {
	// Starts null, and the first push creates the array. The entries belong to this struct, so it
	// has to live until the update that uses the list has returned.
	FileList list = NULL;
	std::vector<std::string> paths;
	Deps &add(const std::string &path, uint32_t date)
	{
		paths.push_back(path);
		FileEntry *e = (FileEntry *)hkCalloc(1, sizeof(FileEntry));
		e->path = paths.back().c_str();
		e->date = (int)date;
		eaPush(&list, e);
		return *this;
	}
	~Deps()
	{
		// The entries are reached through the array, so they are freed before it goes.
		for (int i = 0; i < eaSize(&list); i++)
			hkFree(list[i]);
		eaDestroy(&list);
	}
};

// The default memory log's lines holding text.
int memlogCount(const std::string &text)
{
	// The count can exceed the number of lines kept, so it is capped at the capacity of the
	// entries array. The order of the lines does not matter for counting.
	int n = 0, lines = memlog_default.count < MEMLOG_NUM_LINES ? memlog_default.count : MEMLOG_NUM_LINES;
	for (int i = 0; i < lines; i++)
		if (strstr(memlog_default.entries[i].text, text.c_str()))
			n++;
	return n;
}

// The explicit length of 4 keeps zero bytes, which a plain C string would end at. The bytes are in
// memory order, little-endian on Windows.
std::string u32(uint32_t v) { return std::string((const char *)&v, 4); }
std::string counted(const std::string &s)
{
	uint16_t n = (uint16_t)s.size();
	// Zero padding brings length, text and padding to a multiple of 4. "Files1" has n = 6, so (2 -
	// 6) & 3 = 0 and the total is 8 bytes; "own.dcache2" has n = 11, so (2 - 11) & 3 = 3 and the
	// total is 16.
	return std::string((const char *)&n, 2) + s + std::string((2 - n) & 3, '\0');
}
// A file list as written in the archive.
std::string fileList(const std::vector<std::pair<std::string, uint32_t>> &files)
{
	// The body is the file count, then a counted path and a 32-bit date for each file. One file
	// with a 10-character path gives 4 + 12 + 4 = 20 bytes, and with the 8-byte tag and the 4-byte
	// body size the list takes 32.
	std::string body = u32((uint32_t)files.size());
	for (const auto &f : files)
		body += counted(f.first) + u32(f.second);
	return counted("Files1") + u32((uint32_t)body.size()) + body;
}

struct DynamicCacheTest : testing::Test {
	std::string dir;
	// The caches that teardown has to close. One that a test closes itself must leave this list
	// first, or it would be closed twice.
	std::vector<DynamicCache *> open;
	static void SetUpTestSuite() { autoRun5_dynamicCacheInitJobPool(); }
	void SetUp() override
	{
		dir = hkTestFolder("hk_dcache_");
		dynamicCacheSetClockForTest(testClock);
		// With random misses off, a miss in a test has a cause that the test set up.
		dynamicCacheSetRandomMissRate(0);
	}
	void TearDown() override
	{
		// Caches close before the folder is cleared, so no archive is still in use when its file
		// is deleted. The calls after that undo process-wide settings that single tests change.
		for (DynamicCache *c : open)
			dynamicCacheClose(&c);
		dynamicCacheSetClockForTest(NULL);
		dynamicCacheSetPruneIntervalForTest(60);
		fileSetForceProductionMode(-1);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	DynamicCache *create(const char *name, int version = 3, int maxAge = 100, uint32_t flags = 0,
		uint32_t minSize = 0, uint32_t maxSize = 1u << 30)
	{
		// The order of the arguments differs from this helper's own: here the sizes come before
		// the age and the flags. The cache is recorded even if its archive failed to open, so it
		// is still closed at the end.
		DynamicCache *c = dynamicCacheCreate((dir + name).c_str(), version, minSize, maxSize, maxAge, flags);
		open.push_back(c);
		return c;
	}
	void close(DynamicCache *c)
	{
		for (size_t i = 0; i < open.size(); i++)
			if (open[i] == c)
				open.erase(open.begin() + (long)i);
		// Only the parameter's address is passed, so the caller's own pointer still holds the old
		// value and must be assigned again before use.
		dynamicCacheClose(&c);
	}
	// Writes an entry's raw bytes straight into the archive.
	void raw(DynamicCache *c, const std::string &name, const std::string &bytes, uint32_t timestamp = 0)
	{
		// A failed assertion here leaves only this helper; the calling test carries on.
		ASSERT_EQ(hogFileModifyUpdateNamedSync(c->hog, name.c_str(), hkDupBytes(bytes), (uint32_t)bytes.size(),
					  timestamp, NULL),
			0);
	}
	std::string get(DynamicCache *c, const char *key)
	{
		// Preset to a value that is not zero, so the check below proves that a miss sets the size
		// to 0 itself.
		uint32_t size = 99;
		char *p = (char *)dynamicCacheGetFile(c, key, &size);
		if (!p) {
			EXPECT_EQ(size, 0u);
			// A text of its own keeps a miss apart from a hit with an empty payload. On a hit the
			// block belongs to the caller and is freed after copying.
			return "<miss>";
		}
		std::string s(p, size);
		hkFree(p);
		return s;
	}
	void put(DynamicCache *c, const char *key, const std::string &data, FileList *deps = NULL)
	{
		dynamicCacheUpdateFile(c, key, data.data(), (uint32_t)data.size(), deps);
		// Without the flush the change could still be queued when the test reads the entry or
		// looks at its timestamp.
		hogFileModifyFlush(c->hog);
	}
	std::string file(const char *name, const std::string &bytes)
	{
		std::string path = dir + name;
		hkWriteBytes(path, bytes);
		return path;
	}
	uint32_t mtime(const std::string &path) { return (uint32_t)fileLastChanged(path.c_str(), 1); }
};

} // namespace

// ---- Opening --------------------------------------------------------------------------------

TEST_F(DynamicCacheTest, OpenRules)
{
	fileSetForceProductionMode(1); // open failures report without ending the test
	HkAssertRecorder rec;

	// A writable cache over a file that is no archive: deleted and made anew.
	std::string junk = file("junk.hogg", std::string(300, 'x'));
	memlog_clear(NULL);
	DynamicCache *c = create("junk.hogg");
	EXPECT_EQ(memlogCount("dynamicCacheCreate(" + junk +
				  "): hog file failed to open the first time, deleting and retrying"),
		1);
	EXPECT_EQ(memlogCount("failed to open, failing"), 0);
	ASSERT_NE(c->hog, nullptr);
	EXPECT_GE(hogFileFind(c->hog, "2_3.version"), 0);
	// The version entry is in the archive already, yet the count is 0: it covers items only.
	EXPECT_EQ(dynamicCacheGetNumFiles(c), 0);
	put(c, "item", "payload");
	EXPECT_EQ(dynamicCacheGetNumFiles(c), 1);
	close(c);

	// Another data version: everything goes, the new version entry is written.
	memlog_clear(NULL);
	c = create("junk.hogg", 4);
	ASSERT_NE(c->hog, nullptr);
	EXPECT_EQ(memlogCount("dynamicCacheCreate(" + junk + "): did not find correct version file, deleting all"), 1);
	EXPECT_EQ(hogFileFind(c->hog, "2_3.version"), -1);
	int v = hogFileFind(c->hog, "2_4.version");
	// Fatal on failure, because the index is used in the next two calls.
	ASSERT_GE(v, 0);
	EXPECT_EQ(hogFileGetFileSize(c->hog, v), 1u);
	EXPECT_EQ(hogFileGetFileTimestamp(c->hog, v), 0u);
	EXPECT_EQ(get(c, "item"), "<miss>");
	close(c);

	// Read-only: the version must be there already, the file must exist.
	struct {
		const char *name;
		int version;
		bool opens;
		const char *logged;
	} cases[] = {
		{"junk.hogg", 4, true, NULL},
		{"junk.hogg", 3, false, "): read-only and did not find correct version file, failing"},
		{"none.hogg", 4, false, "): hog file failed to open, failing"},
	};
	for (const auto &k : cases) {
		memlog_clear(NULL);
		// The maximum age of -1 is what makes the cache read-only. The archive was left at version
		// 4 above, so asking for version 3 must fail and leave it alone.
		c = create(k.name, k.version, -1);
		EXPECT_EQ(c->hog != nullptr, k.opens) << k.name << " " << k.version;
		if (k.logged) {
			EXPECT_EQ(memlogCount("dynamicCacheCreate(" + dir + k.name + k.logged), 1) << k.name;
		}
		EXPECT_EQ(memlogCount("deleting"), 0) << k.name; // read-only: nothing is deleted
		// A failed open still returns a cache object; the null archive is the sign of failure.
		// Lookups on such a cache must answer as if it were empty.
		if (!c->hog) {
			EXPECT_FALSE(dynamicCacheFileExists(c, "item"));
			EXPECT_EQ(get(c, "item"), "<miss>");
			EXPECT_EQ(dynamicCacheGetNumFiles(c), 0);
		}
		close(c);
	}
	EXPECT_FALSE(hkPathExists(dir + "none.hogg"));
}

// ---- Items and their dependencies -----------------------------------------------------

TEST_F(DynamicCacheTest, ItemKindsAndLinks)
{
	std::string src = file("src.txt", "source");
	uint32_t t = mtime(src);
	DynamicCache *c = create("kinds.hogg");
	raw(c, "?global_deps", fileList({{src, t}}));
	// The list was written past the cache, so the cache is closed and opened again to pick it up.
	close(c);
	c = create("kinds.hogg");
	ASSERT_EQ(eaSize(&c->global_deps), 1);

	std::string own = fileList({{src, t}});
	// The first word is the offset of the payload: its own 4 bytes plus the list. A first word of
	// 0 means that the item has no list of its own, and a second word gives its kind, 1 for a
	// payload and 2 for a link to another entry.
	raw(c, "own.dcache2", u32(4 + (uint32_t)own.size()) + own + "mine");
	raw(c, "shared.dcache2", u32(0) + u32(1) + "shared payload");
	raw(c, "link.dcache2", u32(0) + u32(2) + counted("own.dcache2"));
	raw(c, "dangling.dcache2", u32(0) + u32(2) + counted("gone.dcache2"));
	raw(c, "linklink.dcache2", u32(0) + u32(2) + counted("link.dcache2"));
	raw(c, "kind3.dcache2", u32(0) + u32(3) + "x");
	// Two bytes cannot hold even the first word. The explicit length is needed because both bytes
	// are zero.
	raw(c, "short.dcache2", std::string("\0\0", 2));
	// The offset of 99 points far past the end of this 7-byte entry.
	raw(c, "oversize.dcache2", u32(99) + "abc");
	// The offset is right, 4 + 8 = 12, but the 8 bytes between do not form a file list, so the
	// list itself is what fails.
	raw(c, "badlist.dcache2", u32(12) + "Filexxxx" + "p");

	struct {
		const char *key;
		const char *want;
	} cases[] = {
		{"own", "mine"},
		{"shared", "shared payload"},
		{"link", "mine"},       // the linked item's payload
		{"dangling", "<miss>"}, // the linked entry is missing
		{"linklink", "<miss>"}, // one link is followed at most
		{"kind3", "<miss>"},
		{"short", "<miss>"},
		{"oversize", "<miss>"},
		{"badlist", "<miss>"},
		{"absent", "<miss>"},
	};
	for (const auto &k : cases)
		EXPECT_EQ(get(c, k.key), k.want) << k.key;
	EXPECT_TRUE(dynamicCacheIsFileUpToDate(c, "shared"));

	// While merging, links count as stale.
	c->merging = 1;
	EXPECT_EQ(get(c, "link"), "<miss>");
	c->merging = 0;

	// Items that rely on the shared list miss while it is empty.
	FileListDestroy(&c->global_deps);
	EXPECT_EQ(get(c, "shared"), "<miss>");
	EXPECT_EQ(get(c, "link"), "<miss>");
	EXPECT_EQ(get(c, "own"), "mine");
}

TEST_F(DynamicCacheTest, DependencyChecks)
{
	std::string src = file("src.txt", "source text");
	uint32_t t = mtime(src);
	// The date field of a dependency holds either a time or a checksum, and this bit marks the
	// checksum. Flipping a low bit, as with sum ^ 1, gives a wrong checksum that is still taken as
	// one.
	uint32_t sum = fileCachedChecksum(src.c_str()) | FILELIST_CHECKSUM_BIT;
	std::string missing = dir + "missing.txt";
	DynamicCache *c = create("deps.hogg");
	// A time passes when it is equal or exactly 3600 s off in either direction. This is no
	// tolerance: 3599 s is nearer than 3600 s and still fails.
	struct {
		const char *label;
		std::string path;
		uint32_t date;
		int production;
		bool passes;
	} cases[] = {
		{"same time", src, t, 0, true},
		{"an hour later", src, t + 3600, 0, true},
		{"an hour earlier", src, t - 3600, 0, true},
		{"3599 s", src, t + 3599, 0, false},
		{"3601 s", src, t + 3601, 0, false},
		{"3601 s earlier", src, t - 3601, 0, false},
		{"checksum", src, sum, 0, true},
		{"other checksum", src, sum ^ 1, 0, false},
		{"checksum of a missing file", missing, 0x80001234u, 0, true},
		{"time of a missing file", missing, t, 0, false},
		{"time of a missing file in production", missing, t, 1, true},
	};
	for (const auto &k : cases) {
		fileSetForceProductionMode(k.production ? 1 : 0);
		Deps deps;
		// The first dependency matches by itself, so the result turns on the second. One stale
		// file anywhere in the list makes the item a miss.
		deps.add(src, t).add(k.path, k.date);
		put(c, "item", "data", &deps.list);
		EXPECT_EQ(get(c, "item"), k.passes ? "data" : "<miss>") << k.label;
	}
	fileSetForceProductionMode(-1);

	// The master disk layout skips time checks, not checksums.
	gMasterDiskLayoutInited = 1;
	{
		Deps deps;
		deps.add(src, t + 5);
		put(c, "timed", "t", &deps.list);
		Deps sums;
		sums.add(src, sum ^ 1);
		put(c, "summed", "s", &sums.list);
	}
	EXPECT_EQ(get(c, "timed"), "t");
	EXPECT_EQ(get(c, "summed"), "<miss>");
	// The fixture does not restore this flag. Only non-fatal checks stand between setting and
	// clearing it, so the test cannot leave early with it set.
	gMasterDiskLayoutInited = 0;
	// The same entry now misses, which shows that its hit above came from the skipped time check.
	EXPECT_EQ(get(c, "timed"), "<miss>");

	// An item without a list always passes; null data deletes it.
	put(c, "free", "x");
	EXPECT_EQ(get(c, "free"), "x");
	dynamicCacheUpdateFile(c, "free", NULL, 0, NULL);
	hogFileModifyFlush(c->hog);
	EXPECT_FALSE(dynamicCacheFileExists(c, "free"));
}

TEST_F(DynamicCacheTest, FailureMessagesNameAPathOnce)
{
	// Names of their own: the path reported last is remembered process-wide.
	std::string tag = std::to_string(GetTickCount());
	std::string src = file(("msg" + tag).c_str(), "source"), other = file(("sum" + tag).c_str(), "other");
	uint32_t t = mtime(src);
	uint32_t sum = fileCachedChecksum(other.c_str()) | FILELIST_CHECKSUM_BIT;
	DynamicCache *c = create("msg.hogg");
	Deps timed, summed;
	timed.add(src, t + 1);
	summed.add(other, sum ^ 2);
	put(c, "timed", "t", &timed.list);
	put(c, "summed", "s", &summed.list);

	int oldVerbose = verbose;
	verbose = 1;
	printfSetHook(capturePrint);
	gPrinted.clear();
	get(c, "timed");
	get(c, "timed"); // the same path again: not repeated
	std::string once = gPrinted;
	gPrinted.clear();
	dynamicCacheIsFileUpToDate(c, "summed");
	std::string sumText = gPrinted;
	// The print hook and the verbose level are process-wide, so both are put back before the
	// results are compared.
	printfSetHook(NULL);
	verbose = oldVerbose;
	EXPECT_EQ(once, "Source file \"" + src + "\" failed timestamp check.\n");
	EXPECT_EQ(sumText, "Source file \"" + other + "\" failed checksum check.\n");
}

namespace {
std::vector<std::string> gFailed;
// The callback takes only a path and no user pointer, so the results go to a global that the test
// clears before use.
void noteFailed(const char *path) { gFailed.push_back(path); }
} // namespace

TEST_F(DynamicCacheTest, SharedListFailureCallsBackAndIsCheckedOnceAWhile)
{
	std::string src = file("src.txt", "source");
	uint32_t t = mtime(src);
	DynamicCache *c = create("shared.hogg");
	raw(c, "?global_deps", fileList({{src, t}}));
	close(c);
	c = create("shared.hogg");
	raw(c, "a.dcache2", u32(0) + u32(1) + "A");
	dynamicCacheSetDependencyCallback(c, noteFailed);
	gFailed.clear();

	EXPECT_EQ(get(c, "a"), "A");
	EXPECT_TRUE(c->globalDepsVerified);
	// A change right after a passed check goes unseen for 2 s.
	file("src.txt", "changed source, longer");
	HANDLE h = CreateFileA(src.c_str(), FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
	FILETIME ft;
	// A FILETIME counts 100 ns units from 1601, which is 11644473600 s before the Unix epoch. For
	// t = 1000000000 the sum is 12644473700 s, or 126444737000000000 units. The extra 100 s is
	// neither 0 nor 3600, so the time check is bound to fail.
	uint64_t later = ((uint64_t)t + 11644473600ull + 100) * 10000000ull;
	ft.dwLowDateTime = (DWORD)later;
	ft.dwHighDateTime = (DWORD)(later >> 32);
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
	EXPECT_EQ(get(c, "a"), "A");
	// Moves the last check back by 2500 ms, past the 2 s window, so that the next read checks the
	// files again without the test having to sleep.
	c->globalDepsVerifyTime -= 2500;
	EXPECT_EQ(get(c, "a"), "<miss>");
	ASSERT_EQ(gFailed.size(), 1u);
	EXPECT_EQ(gFailed[0], src);

	// Own lists do not call back.
	Deps deps;
	// The file is now 100 s newer than t, so this list fails as well, and the number of callbacks
	// must stay at 1.
	deps.add(src, t);
	put(c, "own", "o", &deps.list);
	EXPECT_EQ(get(c, "own"), "<miss>");
	EXPECT_EQ(gFailed.size(), 1u);
}

TEST_F(DynamicCacheTest, RandomMissRateAndRAMCache)
{
	DynamicCache *c = create("rate.hogg");
	put(c, "k", "v");
	dynamicCacheSetRandomMissRate(5); // clamped to 1: every read misses
	EXPECT_EQ(get(c, "k"), "<miss>");
	// A rate below zero acts as no random misses at all.
	dynamicCacheSetRandomMissRate(-1);
	EXPECT_EQ(get(c, "k"), "v");
	close(c);

	c = create("rate.hogg", 3, 100, DYNAMIC_CACHE_RAM_CACHED);
	ASSERT_NE(c->hog, nullptr);
	EXPECT_EQ(get(c, "k"), "v");
	EXPECT_TRUE(c->flags & DYNAMIC_CACHE_RAM_CACHED);
	put(c, "k2", "w"); // the first write gives the RAM copy up
	EXPECT_FALSE(c->flags & DYNAMIC_CACHE_RAM_CACHED);
	// The write has already given the copy up, so there is nothing left to release and the call
	// answers false.
	EXPECT_FALSE(dynamicCacheGiveUpRAMCache(c));
	EXPECT_EQ(get(c, "k2"), "w");
	close(c);

	// Without timestamps entries are stamped 0, and reads and touches keep 0.
	c = create("rate.hogg", 3, 100, DYNAMIC_CACHE_NO_TIMESTAMPS);
	put(c, "k3", "u");
	EXPECT_EQ(get(c, "k3"), "u");
	dynamicCacheTouchFile(c, "k3");
	hogFileModifyFlush(c->hog);
	EXPECT_EQ(hogFileGetFileTimestamp(c->hog, hogFileFind(c->hog, "k3.dcache2")), 0u);
	// This entry was written with timestamps on, and the clock has not moved in this test. Opening
	// the cache without timestamps must not restamp it.
	EXPECT_EQ(hogFileGetFileTimestamp(c->hog, hogFileFind(c->hog, "k.dcache2")), gNow);
}

// ---- Asynchronous reads -------------------------------------------------------------------

namespace {
struct Seen {
	std::vector<std::string> data;
	int misses = 0;
	bool accept = true;
};
bool onData(DynamicCacheElement *e, void *user)
{
	Seen *s = (Seen *)user;
	// Copied by size, so that zero bytes in the data survive and the text outlives the element.
	s->data.push_back(std::string((const char *)dynamicCacheElementGetData(e), dynamicCacheElementGetDataSize(e)));
	// The answer decides the fate of the entry: false has it deleted and the miss callback run as
	// well.
	return s->accept;
}
void onMiss(DynamicCacheElement *e, void *user)
{
	// A miss comes with a null element, so a miss callback must not read from it.
	EXPECT_EQ(e, nullptr);
	((Seen *)user)->misses++;
}
// Stealing the data hands the block over to the test, which has to free it.
bool keepData(DynamicCacheElement *e, void *user)
{
	*(void **)user = dynamicCacheElementStealData(e);
	return true;
}
} // namespace

TEST_F(DynamicCacheTest, AsyncReads)
{
	DynamicCache *c = create("async.hogg");
	put(c, "a", "alpha");
	put(c, "b", "beta");
	Seen seen;
	dynamicCacheGetFileAsync(c, "a", onData, onMiss, &seen);
	dynamicCacheGetFileAsync(c, "absent", onData, onMiss, &seen);
	// Both requests stay counted until their callbacks have been delivered, the one for the absent
	// key too. The wait below delivers them.
	EXPECT_EQ(c->pendingJobs, 2);
	EXPECT_GE(dynamicCacheNumPendingJobs(), 2);
	dynamicCacheWaitForJobs(c);
	EXPECT_EQ(seen.data, std::vector<std::string>{"alpha"});
	EXPECT_EQ(seen.misses, 1);
	EXPECT_EQ(dynamicCacheNumPendingJobs(), 0);
	EXPECT_EQ(dynamicCachePendingCount(), 0);

	// A data callback that refuses: the entry is deleted and it is a miss.
	seen = Seen();
	seen.accept = false;
	// This form has run the callbacks by the time it returns, so the results can be checked at
	// once.
	dynamicCacheGetFileViaJob(c, "b", onData, onMiss, &seen);
	EXPECT_EQ(seen.data, std::vector<std::string>{"beta"});
	EXPECT_EQ(seen.misses, 1);
	// The deletion is queued like any other change, so it shows only after a flush.
	hogFileModifyFlush(c->hog);
	EXPECT_FALSE(dynamicCacheFileExists(c, "b"));

	// The callback may keep the data.
	void *kept = NULL;
	dynamicCacheGetFileViaJob(c, "a", keepData, NULL, &kept);
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(memcmp(kept, "alpha", 5), 0);
	hkFree(kept);

	// A corrupt item: a miss, and the loader deletes it.
	raw(c, "bad.dcache2", u32(0) + u32(7));
	seen = Seen();
	dynamicCacheGetFileViaJob(c, "bad", onData, onMiss, &seen);
	EXPECT_EQ(seen.misses, 1);
	hogFileModifyFlush(c->hog);
	EXPECT_FALSE(dynamicCacheFileExists(c, "bad"));

	// No archive: a miss at once, delivered by the per-frame check.
	fileSetForceProductionMode(1);
	DynamicCache *none = create("none.hogg", 3, -1);
	ASSERT_EQ(none->hog, nullptr);
	seen = Seen();
	dynamicCacheGetFileAsync(none, "a", onData, onMiss, &seen);
	EXPECT_EQ(seen.misses, 0);
	dynamicCacheCheckAll(0.01f);
	EXPECT_EQ(seen.misses, 1);
	EXPECT_EQ(none->pendingJobs, 0);
}

// ---- Pruning --------------------------------------------------------------------------------

TEST_F(DynamicCacheTest, PruneByAgeAndSize)
{
	// Maximum age 1 s, minimum size 1024 and maximum size 2048 bytes. With items of about 800
	// bytes, one is below the minimum, two lie between the limits and three exceed the maximum.
	DynamicCache *c = create("prune.hogg", 3, 1, 0, 1024, 2048);
	std::string item = hkNoise(800); // stored as is: the sizes below count it whole
	// Moves the clock, writes, prunes and returns how many entries went. The flush before pruning
	// matters because queued changes would make the prune do nothing; the one after it carries out
	// the deletions.
	auto step = [&](std::vector<const char *> writes, uint32_t wait) {
		gNow += wait;
		for (const char *k : writes)
			put(c, k, item);
		hogFileModifyFlush(c->hog);
		dynamicCachePrune(c);
		int pruned = dynamic_cache_debug_num_pruned;
		hogFileModifyFlush(c->hog);
		return pruned;
	};
	EXPECT_EQ(step({"one"}, 0), 0);
	EXPECT_EQ(step({}, 2), 0); // old, but below the minimum
	// The total is about 1600 bytes, above the minimum, so the old item goes while the new one
	// stays.
	EXPECT_EQ(step({"two"}, 0), 1);
	EXPECT_FALSE(dynamicCacheFileExists(c, "one"));
	EXPECT_EQ(step({}, 2), 0);
	EXPECT_EQ(step({"one", "two"}, 0), 0); // both new, below the maximum
	// Both are old, but removing one brings the total to about 800 bytes, below the minimum, and
	// pruning stops there.
	EXPECT_EQ(step({}, 2), 1);
	int first = step({"one", "two", "three"}, 0);
	EXPECT_GE(first, 1); // the total reached the maximum
	// However the removals split between the two steps, they add up to two of the three items,
	// since the last one alone is below the minimum.
	EXPECT_EQ(first + step({}, 2), 2);

	// Queued changes put pruning off.
	gNow += 10;
	put(c, "x", item);
	put(c, "y", item);
	gNow += 10;
	// Called directly instead of through the helper, so that the change is not flushed before the
	// prune.
	dynamicCacheUpdateFile(c, "z", "z", 1, NULL);
	dynamicCachePrune(c);
	EXPECT_EQ(dynamic_cache_debug_num_pruned, 0);
	hogFileModifyFlush(c->hog);
}

TEST_F(DynamicCacheTest, PruneUnmarkedAndTouch)
{
	DynamicCache *c = create("marks.hogg");
	gNow = 5000;
	put(c, "old", "1");
	put(c, "kept", "2");
	put(c, "kept2", "3");
	gNow = 6000;
	put(c, "new", "4");
	dynamicCacheMarkUsed(c, "kept");
	dynamicCacheMarkUsed(c, "kept2.dcache2"); // a full entry name is taken as it is
	// Entries stamped before 5500 go unless they are marked: "old" at 5000 is deleted, the two
	// marked ones survive with the same stamp, and "new" at 6000 is recent enough.
	dynamicCachePruneUnmarked(c, 5500);
	hogFileModifyFlush(c->hog);
	EXPECT_FALSE(dynamicCacheFileExists(c, "old"));
	EXPECT_TRUE(dynamicCacheFileExists(c, "kept"));
	EXPECT_TRUE(dynamicCacheFileExists(c, "kept2"));
	EXPECT_TRUE(dynamicCacheFileExists(c, "new"));
	// This entry is stamped 0 and was not marked, yet it has to survive: without it the next
	// opening would delete everything.
	EXPECT_GE(hogFileFind(c->hog, "2_3.version"), 0);

	dynamicCacheClearUsed(c);
	gNow = 7000;
	dynamicCacheTouchFile(c, "kept");
	hogFileModifyFlush(c->hog);
	EXPECT_EQ(hogFileGetFileTimestamp(c->hog, hogFileFind(c->hog, "kept.dcache2")), 7000u);
	// With the marks gone only the stamps count. The touch moved "kept" to 7000, past the limit,
	// while "kept2" at 5000 and "new" at 6000 fall below it.
	dynamicCachePruneUnmarked(c, 6500);
	hogFileModifyFlush(c->hog);
	EXPECT_TRUE(dynamicCacheFileExists(c, "kept"));
	EXPECT_FALSE(dynamicCacheFileExists(c, "kept2"));
	EXPECT_FALSE(dynamicCacheFileExists(c, "new"));
}

TEST_F(DynamicCacheTest, FrameCheckPrunesRoundRobin)
{
	dynamicCacheSetPruneIntervalForTest(1);
	// A minimum size of 0 lets age alone decide, so even a single small item can be pruned.
	DynamicCache *a = create("a.hogg", 3, 1, 0, 0, 1u << 30);
	DynamicCache *b = create("b.hogg", 3, 1, 0, 0, 1u << 30);
	put(a, "x", "x");
	put(b, "x", "x");
	gNow += 10; // both old now
	// The time passed in adds up: 0.6 s is short of the 1 s interval, and the second call brings
	// it to 1.2 s. Each time the interval is reached, one cache is pruned and the next has its
	// turn later.
	dynamicCacheCheckAll(0.6f);
	hogFileModifyFlush(a->hog);
	EXPECT_TRUE(dynamicCacheFileExists(a, "x"));
	dynamicCacheCheckAll(0.6f); // the first cache's turn
	hogFileModifyFlush(a->hog);
	EXPECT_FALSE(dynamicCacheFileExists(a, "x"));
	EXPECT_TRUE(dynamicCacheFileExists(b, "x"));
	dynamicCacheCheckAll(1.0f); // the second's
	hogFileModifyFlush(b->hog);
	EXPECT_FALSE(dynamicCacheFileExists(b, "x"));

}

namespace {
DWORD WINAPI pruneElsewhere(void *p)
{
	dynamicCachePrune((DynamicCache *)p);
	return 0;
}
} // namespace

// A thread that opens and closes its caches leaves nothing of its list of
// them behind when it ends.
namespace {

struct CacheOpener {
	std::string path;
	bool opened;
};

// Runs on whichever thread calls it, and both caches are opened and closed there, because a cache
// may be used only by the thread that opened it.
DWORD WINAPI openAndCloseACache(void *p)
{
	CacheOpener *o = (CacheOpener *)p;
	DynamicCache *a = dynamicCacheCreate((o->path + "a.hogg").c_str(), 3, 0, 1u << 30, 100, 0);
	DynamicCache *b = dynamicCacheCreate((o->path + "b.hogg").c_str(), 3, 0, 1u << 30, 100, 0);
	o->opened = a && b;
	dynamicCacheClose(&b);
	dynamicCacheClose(&a);
	return 0;
}

} // namespace

TEST_F(DynamicCacheTest, AThreadsListOfCachesGoesWhenItsLastCacheCloses)
{
	CacheOpener mine = {dir + "mine_", false};
	openAndCloseACache(&mine); // anything made once for the first cache
	ASSERT_TRUE(mine.opened);
	// The number of live memory blocks charged to that source file, taken after the first use so
	// that lasting one-time allocations are part of the baseline.
	const int before = hkLiveBlocksOf("dynamicCache.cpp");
	for (int i = 0; i < 2; i++) {
		// Each round has its own file prefix and starts from new archives. A block left behind by
		// either thread would raise the count above the baseline.
		CacheOpener o = {dir + "t" + std::to_string(i) + "_", false};
		ASSERT_EQ(hkRunOneThread(openAndCloseACache, &o), 0u);
		EXPECT_TRUE(o.opened) << i;
		EXPECT_EQ(hkLiveBlocksOf("dynamicCache.cpp"), before) << i;
	}
}

TEST_F(DynamicCacheTest, WrongThreadAsserts)
{
	DynamicCache *c = create("thread.hogg");
	HkAssertRecorder rec;
	HANDLE t = CreateThread(NULL, 0, pruneElsewhere, c, 0, NULL);
	// The other thread uses the cache and may raise the assertion, so it must have ended before
	// the result is read and both objects go away.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	// Matches the text of the asserted expression, so rewording that condition in the cache breaks
	// this test.
	EXPECT_TRUE(rec.raised("cache->threadId == GetCurrentThreadId()"));
}
