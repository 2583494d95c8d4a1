// Whole dynamic caches: consistify, merges, the quick merge from a prebuilt
// cache, link resolution and the entry and file copies.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "dynamicCache.h"
#include "dynamicCacheMaint.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memlog.h"
#include "memtrack.h"
#include "structinternals.h"
#include "timing.h"

// Builds cache archives from hand-made raw entries, runs one maintenance operation on them and
// checks the result from two sides: the raw bytes of the entries and the payloads the cache
// serves. The source files an item depends on really exist in a temporary folder, and a recorded
// timestamp that equals the file's own makes the item current, while a shifted one makes it stale.
// The fixture writes and reads the raw entries through the hog layer, and the small helpers above
// it encode and decode the item format. Caches are closed before another operation opens their
// file by path.
extern "C" void autoRun5_dynamicCacheInitJobPool(void);

namespace {

HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_dcmaint_logs_");

// Copies the four bytes as they lie in memory; the explicit length keeps zero bytes, which a C
// string would stop at.
std::string u32(uint32_t v) { return std::string((const char *)&v, 4); }
// Uses memcpy because a field may start at any offset; four bytes must be left from at onwards.
uint32_t getU32(const std::string &s, size_t at)
{
	uint32_t v;
	memcpy(&v, s.data() + at, 4);
	return v;
}
// A two-byte length, the characters, then zeros up to a multiple of four. "Files1" takes 2 + 6 = 8
// bytes and needs no padding; "w.dcache2" takes 2 + 9 = 11 and gets (2 - 9) & 3 = 1 zero. The
// length field limits s to 65535 characters.
std::string counted(const std::string &s)
{
	uint16_t n = (uint16_t)s.size();
	return std::string((const char *)&n, 2) + s + std::string((2 - n) & 3, '\0');
}
typedef std::vector<std::pair<std::string, uint32_t>> Files;
// The size field counts the body only: the number of files, then each padded path with its
// timestamp. One file with a five-character path gives 4 + 8 + 4 = 16.
std::string fileList(const Files &files)
{
	std::string body = u32((uint32_t)files.size());
	for (const auto &f : files)
		body += counted(f.first) + u32(f.second);
	return counted("Files1") + u32((uint32_t)body.size()) + body;
}
// Reads a file list back (the section as written).
Files parseList(const std::string &s)
{
	Files out;
	size_t at = 8 + 4; // "Files1" counted, then the size
	uint32_t n = getU32(s, at);
	at += 4;
	for (uint32_t i = 0; i < n; i++) {
		uint16_t len;
		memcpy(&len, s.data() + at, 2);
		std::string path = s.substr(at + 2, len);
		// Steps over the length, the characters and the same padding that counted adds, so at is
		// again on a four-byte boundary.
		at += 2 + len + ((2 - len) & 3);
		out.push_back({path, getU32(s, at)});
		at += 4;
	}
	return out;
}
// An item with its own dependency list. The first word counts itself and the list, so it is also
// the offset of the payload: with no files the list is 8 + 4 + 4 = 16 bytes and the word is 20.
// Items that use the shared list start with 0 instead, followed by 1 and the payload, or by 2 and
// the counted name of the entry they link to.
std::string ownItem(const Files &deps, const std::string &payload)
{
	std::string list = fileList(deps);
	return u32(4 + (uint32_t)list.size()) + list + payload;
}

struct DynamicCacheMaintTest : testing::Test {
	std::string dir;
	static void SetUpTestSuite() { autoRun5_dynamicCacheInitJobPool(); }
	void SetUp() override { dir = hkTestFolder("hk_dcmaint_"); }
	void TearDown() override
	{
		// The write hook and the production mode are global, so both are reset even when a test
		// has left early through a failed ASSERT.
		dynamicCacheSetCopyWriteForTest(NULL);
		fileSetForceProductionMode(-1);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	std::string file(const char *name, const std::string &bytes)
	{
		std::string path = dir + name;
		hkWriteBytes(path, bytes);
		return path;
	}
	// Cut to 32 bits, the width in which timestamps are stored in the file lists and archive
	// entries.
	uint32_t mtime(const std::string &path) { return (uint32_t)fileLastChanged(path.c_str(), 1); }
	// A cache file holding exactly these raw entries (besides its version).
	std::string makeCache(const char *name, const std::map<std::string, std::string> &entries)
	{
		std::string path = dir + name;
		DynamicCache *c = dynamicCacheCreate(path.c_str(), 3, 0, 1u << 30, 100, 0);
		EXPECT_NE(c->hog, nullptr);
		// Goes straight to the archive, past the cache's own store path, so links, stale items and
		// conflicting lists can be set up at will. The names therefore need the full ".dcache2"
		// ending, which the cache calls take without.
		for (const auto &e : entries)
			EXPECT_EQ(hogFileModifyUpdateNamedSync(c->hog, e.first.c_str(), hkDupBytes(e.second),
						  (uint32_t)e.second.size(), 0, NULL),
				0);
		dynamicCacheClose(&c);
		return path;
	}
	std::map<std::string, std::string> entries(const std::string &path)
	{
		std::map<std::string, std::string> out;
		int err = 0;
		// Read-only and must-exist: a missing archive fails the test here instead of being created
		// empty.
		HogFile *h = hogFileRead(path.c_str(), NULL, 1, &err, HOG_MUST_EXIST | HOG_READONLY);
		EXPECT_NE(h, nullptr);
		if (!h)
			return out;
		for (int i = 0; i < hogFileGetNumFiles(h); i++) {
			const char *name = hogFileGetFileName(h, i);
			// Slots without a name and the archive's own special files are not entries.
			if (!name || hogFileIsSpecialFile(h, i))
				continue;
			uint32_t n = 0;
			bool crc = false;
			char *p = (char *)hogFileExtract(h, i, &n, &crc);
			out[name] = p ? std::string(p, n) : std::string();
			hkFree(p);
		}
		hogFileDestroy(h, 1);
		return out;
	}
	// Looks up by bare key and returns the payload without its header, following links on the way.
	// A miss gives a marker, so it differs from an empty payload.
	std::string get(DynamicCache *c, const char *key)
	{
		uint32_t size = 0;
		char *p = (char *)dynamicCacheGetFile(c, key, &size);
		if (!p)
			return "<miss>";
		std::string s(p, size);
		hkFree(p);
		return s;
	}
};

} // namespace

// ---- Consistify -----------------------------------------------------------------------------

TEST_F(DynamicCacheMaintTest, ConsistifySharesDependenciesAndPayloads)
{
	std::string a = file("a.txt", "A"), b = file("b.txt", "B"), c = file("c.txt", "C");
	uint32_t ta = mtime(a), tb = mtime(b), tc = mtime(c);
	// y names b.txt in capitals while x does not. The two must fold into one dependency, or the
	// shared list would have four files instead of three.
	std::string upperB = b;
	for (char &ch : upperB)
		if (ch >= 'a' && ch <= 'z')
			ch = (char)(ch - 32);
	// w and x have the same payload under different dependencies, y has one of its own, and z is
	// already a link to y. notes.txt is no cache item and has to pass through untouched.
	std::string path = makeCache("cons.hogg", {
		{"x.dcache2", ownItem({{a, ta}, {b, tb}}, "same payload")},
		{"y.dcache2", ownItem({{upperB, tb}, {c, tc}}, "other payload")},
		{"w.dcache2", ownItem({{c, tc}}, "same payload")},
		{"z.dcache2", u32(0) + u32(2) + counted("y.dcache2")},
		{"notes.txt", "kept as it is"},
	});
	dynamicCacheConsistify(path.c_str());
	EXPECT_FALSE(hkPathExists(dir + "cons.tmp"));

	auto got = entries(path);
	EXPECT_EQ(got["notes.txt"], "kept as it is");
	EXPECT_EQ(got.count("2_3.version"), 1u);
	// Sorted order: w first, so x becomes a link to w; z's payload is y's.
	EXPECT_EQ(got["w.dcache2"], u32(0) + u32(1) + "same payload");
	EXPECT_EQ(got["x.dcache2"], u32(0) + u32(2) + counted("w.dcache2"));
	EXPECT_EQ(got["y.dcache2"], u32(0) + u32(1) + "other payload");
	EXPECT_EQ(got["z.dcache2"], u32(0) + u32(2) + counted("y.dcache2"));
	Files shared = parseList(got["?global_deps"]);
	ASSERT_EQ(shared.size(), 3u);
	std::vector<std::string> lowered;
	// Either spelling of b.txt may be the one kept, so the paths are compared in lower case.
	for (auto &f : shared) {
		std::string s = f.first;
		for (char &ch : s)
			if (ch >= 'A' && ch <= 'Z')
				ch = (char)(ch + 32);
		lowered.push_back(s);
	}
	std::vector<std::string> want = {a, b, c};
	for (std::string &s : want)
		for (char &ch : s)
			if (ch >= 'A' && ch <= 'Z')
				ch = (char)(ch + 32);
	EXPECT_EQ(lowered, want);

	// The rewritten cache serves every item.
	DynamicCache *cache = dynamicCacheCreate(path.c_str(), 3, 0, 1u << 30, 100, 0);
	EXPECT_EQ(get(cache, "x"), "same payload");
	EXPECT_EQ(get(cache, "w"), "same payload");
	EXPECT_EQ(get(cache, "y"), "other payload");
	EXPECT_EQ(get(cache, "z"), "other payload");
	dynamicCacheClose(&cache);
}

TEST_F(DynamicCacheMaintTest, ConsistifyAssertsOnConflictingSharedList)
{
	std::string a = file("a.txt", "A");
	uint32_t ta = mtime(a);
	// The shared list dates a.txt seven later than own.dcache2 does, so adding that item's list to
	// the shared one hits a conflict.
	std::string path = makeCache("conflict.hogg", {
		{"?global_deps", fileList({{a, ta + 7}})},
		{"k1.dcache2", u32(0) + u32(1) + "one"},
		{"own.dcache2", ownItem({{a, ta}}, "two")},
	});
	HkAssertRecorder rec;
	dynamicCacheConsistify(path.c_str());
	// The item's own date comes first in the message and the date already in the shared list
	// second.
	std::string want = "Found mismatched date while consistifying \"" + path + "\": \"" + a + "\" (" +
		std::to_string(ta) + " vs " + std::to_string(ta + 7) + ") (source: \"own.dcache2\")";
	EXPECT_EQ(rec.contains(want.c_str()), 1);
	// The file is still replaced, holding both items.
	auto got = entries(path);
	EXPECT_EQ(got["k1.dcache2"], u32(0) + u32(1) + "one");
	EXPECT_EQ(got["own.dcache2"], u32(0) + u32(1) + "two");
}

TEST_F(DynamicCacheMaintTest, ConsistifyKeepsTheSharedListOfSharedItems)
{
	std::string a = file("a.txt", "A"), b = file("b.txt", "B");
	uint32_t ta = mtime(a), tb = mtime(b);
	std::map<std::string, std::string> items = {{"?global_deps", fileList({{a, ta}})}};
	// Six shared items, one more than the log limit: s0 to s4 are logged and s5 passes silently.
	for (int i = 0; i < 6; i++)
		items["s" + std::to_string(i) + ".dcache2"] = u32(0) + u32(1) + "shared " + std::to_string(i);
	items["t.dcache2"] = ownItem({{b, tb}}, "own");
	std::string path = makeCache("shared.hogg", items);
	// Clears the log first, so the count below covers this run alone.
	memlog_clear(NULL);
	dynamicCacheConsistify(path.c_str());
	// Logged five times, the fifth saying so.
	int logged = 0, last = 0;
	// count is checked against the number of slots as well, so the loop stays inside the entries
	// array.
	for (int i = 0; i < memlog_default.count && i < MEMLOG_NUM_LINES; i++) {
		const char *text = memlog_default.entries[i].text;
		if (strstr(text, "dynamicCacheConsistify: ")) {
			logged++;
			last = i;
		}
	}
	EXPECT_EQ(logged, 5);
	EXPECT_TRUE(strstr(memlog_default.entries[last].text,
		"dynamicCacheConsistify: (stopping logging) using global deps because of s4.dcache2"));

	auto got = entries(path);
	Files shared = parseList(got["?global_deps"]);
	// The new list joins the old shared one with t's own: a.txt from the first, b.txt from the
	// second, with their dates unchanged.
	ASSERT_EQ(shared.size(), 2u);
	EXPECT_EQ(shared[0].second, ta);
	EXPECT_EQ(shared[1].second, tb);
	DynamicCache *c = dynamicCacheCreate(path.c_str(), 3, 0, 1u << 30, 100, 0);
	EXPECT_EQ(get(c, "s5"), "shared 5");
	EXPECT_EQ(get(c, "t"), "own");
	dynamicCacheClose(&c);
}

// ---- Merges ---------------------------------------------------------------------------------

TEST_F(DynamicCacheMaintTest, MergeCopiesStaleItemsOnce)
{
	std::string a = file("a.txt", "A");
	uint32_t ta = mtime(a);
	// Against mine.hogg, fresh is outdated here and current there, so it is copied. stale is out
	// of date in the other cache and stays out although it is absent here; same is current on both
	// sides. That makes one copy.
	std::string other = makeCache("other.hogg", {
		{"fresh.dcache2", ownItem({{a, ta}}, "new data")},
		{"stale.dcache2", ownItem({{a, ta + 1}}, "old there")},
		{"same.dcache2", ownItem({{a, ta}}, "theirs")},
	});
	std::string mine = makeCache("mine.hogg", {
		{"fresh.dcache2", ownItem({{a, ta + 1}}, "outdated")},
		{"same.dcache2", ownItem({{a, ta}}, "ours")},
		{"only.dcache2", ownItem({{a, ta}}, "only here")},
	});
	DynamicCache *c = dynamicCacheCreate(mine.c_str(), 3, 0, 1u << 30, 100, 0);
	int oldVerbose = verbose;
	verbose = 1;
	printfSetHook(capturePrint);
	gPrinted.clear();
	EXPECT_EQ(dynamicCacheMerge(c, other.c_str(), false), 1);
	printfSetHook(NULL);
	verbose = oldVerbose;
	EXPECT_NE(gPrinted.find("Merged 1 files between caches.\n"), std::string::npos) << gPrinted;
	EXPECT_EQ(get(c, "fresh"), "new data");
	EXPECT_EQ(get(c, "same"), "ours"); // up to date here: kept
	EXPECT_EQ(get(c, "stale"), "<miss>");
	// The marker entry carries the other file's timestamp, and by it the next merge sees that this
	// file has been taken in already.
	int m = hogFileFind(c->hog, "merged.version");
	ASSERT_GE(m, 0);
	EXPECT_EQ(hogFileGetFileTimestamp(c->hog, m), mtime(other));
	// The same file again: nothing, not even the deletes.
	EXPECT_EQ(dynamicCacheMerge(c, other.c_str(), true), 0);
	EXPECT_EQ(get(c, "only"), "only here");
	dynamicCacheClose(&c);

	// With the delete flag, what the other cache lacks goes.
	mine = makeCache("mine2.hogg", {{"only.dcache2", ownItem({{a, ta}}, "only here")}});
	c = dynamicCacheCreate(mine.c_str(), 3, 0, 1u << 30, 100, 0);
	// only is deleted because the other cache lacks it, and fresh and same are copied, as neither
	// exists here. stale is again left out.
	EXPECT_EQ(dynamicCacheMerge(c, other.c_str(), true), 3); // one delete, two copies
	EXPECT_FALSE(dynamicCacheFileExists(c, "only"));
	EXPECT_EQ(get(c, "same"), "theirs");
	EXPECT_EQ(dynamicCacheMerge(c, (dir + "absent.hogg").c_str(), true), 0);
	dynamicCacheClose(&c);
}

TEST_F(DynamicCacheMaintTest, MergeReplacesLinksInItsSecondPass)
{
	std::string a = file("a.txt", "A");
	uint32_t ta = mtime(a);
	// Here l is a link to t, while the other cache has an item of its own under that name. With
	// fresh this makes two copies.
	std::string other = makeCache("other.hogg", {
		{"fresh.dcache2", ownItem({{a, ta}}, "new data")},
		{"l.dcache2", ownItem({{a, ta}}, "own copy")},
	});
	std::string mine = makeCache("mine.hogg", {
		{"?global_deps", fileList({{a, ta}})},
		{"fresh.dcache2", ownItem({{a, ta + 1}}, "outdated")},
		{"t.dcache2", u32(0) + u32(1) + "target"},
		{"l.dcache2", u32(0) + u32(2) + counted("t.dcache2")},
	});
	DynamicCache *c = dynamicCacheCreate(mine.c_str(), 3, 0, 1u << 30, 100, 0);
	EXPECT_EQ(get(c, "l"), "target");
	EXPECT_EQ(dynamicCacheMerge(c, other.c_str(), false), 2);
	EXPECT_EQ(get(c, "l"), "own copy");
	// The link was replaced, not written through: its old target keeps its payload.
	EXPECT_EQ(get(c, "t"), "target");
	EXPECT_EQ(c->merging, 0);
	dynamicCacheClose(&c);
}

// ---- Quick merge ----------------------------------------------------------------------------

TEST_F(DynamicCacheMaintTest, QuickMergeCopiesWhenMostPrebuiltItemsPass)
{
	fileSetForceProductionMode(0);
	std::string a = file("a.txt", "A");
	uint32_t ta = mtime(a);
	// The limit lies between these two values: 16 of 21 is about 76 percent and 17 about 81. Below
	// it nothing is copied; above it the whole file is taken, so copied is 21 and the four stale
	// items come along.
	for (int passing : {16, 17}) {
		std::map<std::string, std::string> items;
		for (int i = 0; i < 21; i++) {
			// Pads to two digits, so the names sort in number order.
			std::string key = std::string("item") + (i < 10 ? "0" : "") + std::to_string(i) + ".dcache2";
			items[key] = ownItem({{a, i < passing ? ta : ta + 5}}, "payload");
		}
		std::string name = "prebuilt" + std::to_string(passing) + ".hogg";
		std::string prebuilt = makeCache(name.c_str(), items);
		std::string work = dir + "work" + std::to_string(passing) + ".hogg";
		// Creates an empty working cache and closes it, so the quick merge finds a valid file with
		// no record of an earlier merge.
		DynamicCache *w = dynamicCacheCreate(work.c_str(), 3, 0, 1u << 30, 100, 0);
		dynamicCacheClose(&w);

		int copied = 0;
		DynamicCache *c = dynamicCacheMergeQuick(work.c_str(), 3, 0, 1u << 30, 100, 0, prebuilt.c_str(), &copied);
		ASSERT_NE(c->hog, nullptr);
		bool copiedIn = passing == 17;
		EXPECT_EQ(copied, copiedIn ? 21 : 0) << passing;
		EXPECT_EQ(dynamicCacheFileExists(c, "item00"), copiedIn) << passing;
		// A run that copied returns a cache with a very large maxAge; otherwise it is the 100 that
		// was passed in. The reopening below has the 100 again, so the raised value does not
		// outlast that run.
		EXPECT_EQ(c->maxAge, copiedIn ? 1000000 : 100);
		// Either way the prebuilt file counts as merged now.
		int m = hogFileFind(c->hog, "merged.version");
		ASSERT_GE(m, 0);
		EXPECT_EQ(hogFileGetFileTimestamp(c->hog, m), mtime(prebuilt));
		dynamicCacheClose(&c);

		// Up to date: nothing is checked or copied again.
		copied = 0;
		c = dynamicCacheMergeQuick(work.c_str(), 3, 0, 1u << 30, 100, 0, prebuilt.c_str(), &copied);
		EXPECT_EQ(copied, 0);
		EXPECT_EQ(c->maxAge, 100);
		dynamicCacheClose(&c);
	}
}

TEST_F(DynamicCacheMaintTest, QuickMergeWithoutPrebuiltOrWorkingCache)
{
	fileSetForceProductionMode(1);
	std::string prebuilt = makeCache("pre.hogg", {{"k.dcache2", ownItem({}, "v")}});
	// In production the prebuilt file is copied without checks, here over a
	// working cache whose file was no archive.
	std::string work = file("work.hogg", "not an archive");
	int copied = 0;
	DynamicCache *c = dynamicCacheMergeQuick(work.c_str(), 3, 0, 1u << 30, 100, DYNAMIC_CACHE_RAM_CACHED,
		prebuilt.c_str(), &copied);
	ASSERT_NE(c->hog, nullptr);
	EXPECT_EQ(copied, 1);
	EXPECT_EQ(get(c, "k"), "v");
	EXPECT_TRUE(c->flags & DYNAMIC_CACHE_RAM_CACHED); // reopened as asked
	dynamicCacheClose(&c);

	// Neither file exists, and the call still gives a usable empty cache. copied comes in as 1
	// from the call above, so the check would fail if this path reset it to zero.
	c = dynamicCacheMergeQuick((dir + "fresh.hogg").c_str(), 3, 0, 1u << 30, 100, 0, (dir + "none.hogg").c_str(),
		&copied);
	ASSERT_NE(c->hog, nullptr);
	EXPECT_EQ(copied, 1);
	EXPECT_EQ(dynamicCacheGetNumFiles(c), 0);
	dynamicCacheClose(&c);
}

// ---- Links and copies -----------------------------------------------------------------------

TEST_F(DynamicCacheMaintTest, ResolveLinksAndCopyEntry)
{
	// 20 bytes of header for an empty dependency list and 200 of payload. The size check below
	// expects the link to grow to all 220 of them.
	std::string big = ownItem({}, std::string(200, 'b'));
	std::string path = makeCache("links.hogg", {
		{"target.dcache2", big},
		{"link.dcache2", u32(0) + u32(2) + counted("target.dcache2")},
	});
	DynamicCache *c = dynamicCacheCreate(path.c_str(), 3, 0, 1u << 30, 100, 0);
	int t = hogFileFind(c->hog, "target.dcache2");
	// A made-up timestamp shows that the resolved link and the copied entry take the source's time
	// and not the time of writing. The flush gets it into place before the links are resolved.
	hogFileModifyUpdateTimestamp(c->hog, t, 4242);
	hogFileModifyFlush(c->hog);
	dynamicCacheResolveLinks(c);
	hogFileModifyFlush(c->hog);
	int l = hogFileFind(c->hog, "link.dcache2");
	ASSERT_GE(l, 0);
	EXPECT_EQ(hogFileGetFileSize(c->hog, l), (uint32_t)big.size());
	EXPECT_EQ(hogFileGetFileChecksum(c->hog, l), hogFileGetFileChecksum(c->hog, t));
	EXPECT_EQ(hogFileGetFileTimestamp(c->hog, l), 4242u);
	EXPECT_EQ(get(c, "link"), std::string(200, 'b'));

	// Into another archive under the source's name.
	int err = 0;
	// No must-exist flag this time, so the archive is created.
	HogFile *dst = hogFileRead((dir + "dst.hogg").c_str(), NULL, 1, &err, 0);
	ASSERT_NE(dst, nullptr);
	EXPECT_EQ(dynamicCacheCopyEntry(c->hog, t, dst, -1), 0);
	int d = hogFileFind(dst, "target.dcache2");
	ASSERT_GE(d, 0);
	EXPECT_EQ(hogFileGetFileTimestamp(dst, d), 4242u);
	EXPECT_TRUE(hogFileVerifyFileCRC(dst, d));
	hogFileDestroy(dst, 1);
	dynamicCacheClose(&c);
}

namespace {
// Bytes that shortWrite may still pass on; a test sets it before installing the hook.
size_t gWriteBudget;
// Acts like a disk that fills up: writes what the budget still allows and returns that count,
// which the caller sees as a short write. With the budget at zero nothing more is written.
size_t shortWrite(const void *data, size_t size, FileWrapper *fw)
{
	size_t n = size < gWriteBudget ? size : gWriteBudget;
	gWriteBudget -= n;
	return x_fwrite(data, 1, n, fw);
}
} // namespace

TEST_F(DynamicCacheMaintTest, CopyFileWholeOrNothing)
{
	std::string bytes;
	for (int i = 0; i < 200000; i++)
		bytes += (char)(i * 7);
	std::string src = file("src.bin", bytes);
	std::string dst = dir + "dst.bin";
	EXPECT_TRUE(dynamicCacheCopyFile(src.c_str(), dst.c_str()));
	std::string back;
	{
		HANDLE h = CreateFileA(dst.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		// Larger than the source, so extra bytes at the end of the copy would show up too.
		std::vector<char> buf(300000);
		DWORD n = 0;
		ReadFile(h, buf.data(), (DWORD)buf.size(), &n, NULL);
		CloseHandle(h);
		back.assign(buf.data(), n);
	}
	EXPECT_EQ(back, bytes);

	gWriteBudget = 100000; // the disk fills up in the second block
	dynamicCacheSetCopyWriteForTest(shortWrite);
	EXPECT_FALSE(dynamicCacheCopyFile(src.c_str(), dst.c_str()));
	// The good copy from the first call was at this path, so a failed copy leaves no file at all,
	// not even the earlier one.
	EXPECT_FALSE(hkPathExists(dst));
	EXPECT_FALSE(dynamicCacheCopyFile((dir + "absent").c_str(), dst.c_str()));
}
