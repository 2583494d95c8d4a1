// Synchronizing, comparing and defragmenting .hogg archives: copies that
// make a second run a no-op, every kind of outdated entry copied again,
// numbered destinations under a size limit, checksums repaired in the copy,
// entries that cannot be read failing the run, back-pressure under a small
// memory cap, the comparison's lines, and a defragmentation that never
// leaves the name without an archive, even when its process is killed.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "estring.h"
#include "file.h"
#include "hogg.h"
#include "hogsync.h"
#include "logging.h"
#include "logwriter.h"
#include "memtrack.h"
#include "timing.h"
#include "zutils.h"

namespace {

// Each test builds small archives with generated contents in a folder of its own, runs hogSync,
// hogDiff or hogDefrag on them by path, and judges the result from the return code, the
// statistics, the printed text and the archives read back. The fixture turns entries into archives
// and archives back into sorted entries, so two archives compare position by position. The print
// hook, the sleep and allocation hooks, the memory cap and gPrinted are shared by the whole
// process, so tests run one after another and TearDown resets the hooks and the cap. The kill test
// also starts this executable again as a child that runs one test.
HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_hogsync_logs_");
// Before the first synchronization of the program.
const int kWorkers = (hogSyncSetThreadCount(4), 4);

// Repeatable noise: the same i gives the same bytes, and a shorter body is a prefix of a longer
// one with that i. Tests rely on this to rebuild the expected contents instead of keeping them.
std::string body(int i, size_t n)
{
	std::string s(n, '\0');
	uint32_t x = 2166136261u ^ (uint32_t)i;
	for (size_t k = 0; k < n; k++) {
		// The unsigned product wraps modulo 2^32. The low bits of such a sequence repeat after few
		// steps, which is why the next line takes the top byte.
		x = x * 16777619u + 12345u;
		s[k] = (char)(x >> 24); // every byte value: deflate cannot shrink it
	}
	return s;
}

// Gives 0 when the file cannot be queried, so a missing file passes an upper limit. Check that it
// exists first where that matters.
uint64_t fileSizeOf(const std::string &p)
{
	WIN32_FILE_ATTRIBUTE_DATA fa;
	if (!GetFileAttributesExA(p.c_str(), GetFileExInfoStandard, &fa))
		return 0;
	// The high half is widened before the shift; shifting the 32-bit value by 32 would be
	// undefined.
	return (uint64_t)fa.nFileSizeHigh << 32 | fa.nFileSizeLow;
}

// One archive entry as the tests see it. The data is the uncompressed contents either way; zipped
// asks put for compressed storage, and in a result of contents tells how the entry was stored.
struct Entry {
	std::string name, data;
	uint32_t timestamp;
	bool zipped;
};

struct HogSyncTest : testing::Test {
	std::string dir;
	void SetUp() override
	{
		dir = hkTestFolder("hk_hogsync_");
		printfSetHook(capturePrint);
		gPrinted.clear();
	}
	// Runs after a failed assertion too, so hooks and a small cap set by one test do not reach the
	// next. The folder is emptied first because RemoveDirectoryA only removes an empty one.
	void TearDown() override
	{
		hogSyncSetSleepHookForTest(NULL);
		hogSyncSetAllocHookForTest(NULL);
		hogSyncSetMaxMemory(0x40000000ull);
		printfSetHook(NULL);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	// No separator is added: dir has to end with one for the file to lie inside the folder.
	std::string path(const char *name) { return dir + name; }
	// Without flags a missing archive is created, which build relies on. A wrong code is only
	// recorded as a failure and the handle is still returned, so callers check it for null.
	HogFile *open(const std::string &p, uint32_t flags = 0)
	{
		int code = -1;
		HogFile *h = hogFileReadEx(p.c_str(), NULL, 1, &code, flags, 1024);
		EXPECT_EQ(code, 0) << p;
		return h;
	}
	// Stores one entry, either as plain bytes or as a stream compressed here. A failure ends only
	// this helper, and the caller carries on with its next entry.
	static void put(HogFile *h, const Entry &e)
	{
		NewPigEntry n = {};
		n.fname = e.name.c_str();
		n.timestamp = e.timestamp;
		n.size = (uint32_t)e.data.size();
		if (e.zipped) {
			// The checksum of a compressed entry covers its uncompressed bytes, which the archive
			// is not given here. A second entry over the raw data, marked to stay uncompressed, is
			// used just to compute it.
			NewPigEntry sum = {};
			sum.data = (void *)e.data.data();
			sum.size = n.size;
			sum.flags = PIG_ENTRY_STORE_UNCOMPRESSED;
			hogChecksumAndPackEntry(&sum);
			memcpy(n.checksum, sum.checksum, sizeof(n.checksum));
			unsigned int packed = 0;
			n.data = zipDataEx(e.data.data(), n.size, &packed, 9, false, 0);
			n.pack_size = packed;
			// Marks the data as already compressed: size is then the unpacked length and pack_size
			// the length of the stream.
			n.flags = PIG_ENTRY_KEEP_COMPRESSED;
		} else {
			// A heap copy is passed instead of the string's own buffer, and nothing here frees it
			// after the call.
			n.data = hkDupBytes(e.data);
		}
		ASSERT_EQ(hogFileModifyUpdateNamedSync2(h, &n), 0) << e.name;
	}
	void build(const std::string &p, const std::vector<Entry> &entries)
	{
		HogFile *h = open(p);
		ASSERT_NE(h, nullptr);
		for (const Entry &e : entries)
			put(h, e);
		hogFileDestroy(h, 1);
	}
	// name -> contents, time stamp and whether stored compressed.
	std::vector<Entry> contents(const std::string &p)
	{
		// An archive that does not open gives an empty list on top of the failure open records, so
		// callers need no check of their own.
		std::vector<Entry> out;
		HogFile *h = open(p, HOG_READONLY | HOG_MUST_EXIST);
		if (!h)
			return out;
		for (int i = 0; i < hogFileGetNumFiles(h); i++) {
			const char *name = hogFileGetFileName(h, i);
			// Indexes without a name and the archive's special files are passed over, leaving
			// entries of the kind put adds.
			if (!name || hogFileIsSpecialFile(h, i))
				continue;
			uint32_t n = 0;
			bool crc = false;
			char *d = (char *)hogFileExtract(h, i, &n, &crc);
			// A failed checksum is written into the contents, so a comparison with the expected
			// bytes fails even when the bytes themselves are right.
			Entry e = {name, std::string(d ? d : "", n) + (crc ? "" : "<bad crc>"), hogFileGetFileTimestamp(h, i),
				hogFileIsZipped(h, i)};
			hkFree(d);
			out.push_back(e);
		}
		hogFileDestroy(h, 1);
		// Sorted by name as text, so file12 comes before file3. expectSame needs both lists in one
		// order, whatever index each entry has in its archive.
		std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
		return out;
	}
	// Reports the verifier's text as a test failure itself and also returns the result, so a
	// wrapping EXPECT_TRUE adds only the caller's line.
	bool verifies(const std::string &p)
	{
		HogFile *h = open(p, HOG_READONLY | HOG_MUST_EXIST);
		if (!h)
			return false;
		char *text = NULL;
		bool ok = hogFileVerifyToEstr(h, &text, false);
		EXPECT_TRUE(ok) << text;
		estrDestroy(&text);
		hogFileDestroy(h, 1);
		return ok;
	}
	// Overwrites one stored byte of an entry in the file itself.
	void damage(const std::string &p, const char *name, uint32_t at)
	{
		HogFile *h = open(p, HOG_READONLY | HOG_MUST_EXIST);
		ASSERT_NE(h, nullptr);
		int i = hogFileFind(h, name);
		ASSERT_GE(i, 0);
		// The offset is read while the archive is open, and the archive is closed before the file
		// is opened below.
		uint64_t offset = hogFileGetOffset(h, i);
		hogFileDestroy(h, 1);
		// Share mode 0 asks for sole access, so the open fails while another handle to the file
		// exists.
		HANDLE f = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
		ASSERT_NE(f, INVALID_HANDLE_VALUE);
		LARGE_INTEGER pos;
		// The position counts stored bytes. For a compressed entry it therefore falls into the
		// compressed stream, not into the contents.
		pos.QuadPart = (LONGLONG)(offset + at);
		SetFilePointerEx(f, pos, NULL, FILE_BEGIN);
		char c = 0;
		DWORD n = 0;
		ReadFile(f, &c, 1, &n, NULL);
		// XOR with a nonzero value always changes the byte, and a test can apply the same XOR to
		// its expected contents.
		c ^= 0x5A;
		// Reading moved the file position on by one, so it is set back; otherwise the following
		// byte would be overwritten.
		SetFilePointerEx(f, pos, NULL, FILE_BEGIN);
		WriteFile(f, &c, 1, &n, NULL);
		CloseHandle(f);
	}
	// "name size time checksum" of every entry, sorted.
	std::vector<std::string> summary(const std::string &p)
	{
		// Asks only for sizes, times and checksums and extracts nothing, which keeps it cheap for
		// the 250 MB of the splitting test.
		std::vector<std::string> out;
		HogFile *h = open(p, HOG_READONLY | HOG_MUST_EXIST);
		if (!h)
			return out;
		for (int i = 0; i < hogFileGetNumFiles(h); i++) {
			const char *name = hogFileGetFileName(h, i);
			if (!name || hogFileIsSpecialFile(h, i))
				continue;
			out.push_back(std::string(name) + " " + std::to_string(hogFileGetFileSize(h, i)) + " " +
				std::to_string(hogFileGetFileTimestamp(h, i)) + " " + std::to_string(hogFileGetFileChecksum(h, i)));
		}
		hogFileDestroy(h, 1);
		std::sort(out.begin(), out.end());
		return out;
	}
	// A copy of the numbers of the latest run. Fetch it again after each hogSync, as an earlier
	// copy does not change.
	HogSyncStats stats()
	{
		HogSyncStats s;
		hogSyncGetLastStats(&s);
		return s;
	}
};

// The 41 entries most tests start from. Sizes run from 0 to below 20000: file3 has 3 * 997 = 2991
// bytes, file21 has 20937 % 20000 = 937. Each i with i % 4 == 1 is compressed, such as file1,
// file5 and file13. Tests name these entries and repeat their sizes and times, so changing the
// formula means changing them too.
std::vector<Entry> mixedEntries()
{
	std::vector<Entry> v;
	for (int i = 0; i < 40; i++)
		v.push_back({"dir" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".txt", body(i, (size_t)(i * 997) % 20000),
			(uint32_t)(1000 + i), i % 4 == 1});
	v.push_back({"empty.bin", "", 5, false});
	return v;
}

// Both lists must be sorted alike. Pass false for compare_zipped where the copy is meant to be
// stored differently, as after HOGSYNC_UNPACK.
void expectSame(const std::vector<Entry> &a, const std::vector<Entry> &b, bool compare_zipped = true)
{
	// Stops here on different lengths, as the loop indexes b by the size of a.
	ASSERT_EQ(a.size(), b.size());
	for (size_t i = 0; i < a.size(); i++) {
		EXPECT_EQ(a[i].name, b[i].name);
		// Compared inside EXPECT_TRUE so that a failure prints the entry's name and not thousands
		// of binary bytes.
		EXPECT_TRUE(a[i].data == b[i].data) << a[i].name;
		EXPECT_EQ(a[i].timestamp, b[i].timestamp) << a[i].name;
		if (compare_zipped) {
			EXPECT_EQ(a[i].zipped, b[i].zipped) << a[i].name;
		}
	}
}

} // namespace

// ---- Synchronization --------------------------------------------------------------------------

TEST_F(HogSyncTest, CopiesEverythingIntoAnEmptyDestinationThenIsANoOp)
{
	std::vector<Entry> entries = mixedEntries();
	build(path("src.hogg"), entries);
	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
	HogSyncStats s = stats();
	EXPECT_EQ(s.pruned, 0);
	EXPECT_EQ(s.copied, (int)entries.size());
	EXPECT_EQ(s.not_copied, 0);
	// The copy is compared with the source as read back, because entries is still in build order
	// and not sorted.
	expectSame(contents(path("dst.hogg")), contents(path("src.hogg")));
	EXPECT_TRUE(verifies(path("dst.hogg")));
	for (const char *text : {"Opening source (", "Opening output...", "Pruning orphaned and outdated files...",
			 "done (0 pruned).", "Determining diff...", " done (41 to sync).", "Sorting...", "Copying files...",
			 "41/41  (", "done (41 copied, ", "Closing...", "done ("})
		EXPECT_NE(gPrinted.find(text), std::string::npos) << text << "\n" << gPrinted;

	gPrinted.clear();
	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
	s = stats();
	EXPECT_EQ(s.pruned, 0);
	EXPECT_EQ(s.to_copy, 0);
	EXPECT_NE(gPrinted.find(" done (0 to sync)."), std::string::npos) << gPrinted;
	expectSame(contents(path("dst.hogg")), contents(path("src.hogg")));
}

// Each case changes one thing in a source that is already synchronized. A changed entry counts
// twice, as pruned and as copied; a removed one is only pruned and a new one only copied.
TEST_F(HogSyncTest, OutdatedAndOrphanedEntriesAreReplacedOrRemoved)
{
	struct Case {
		const char *what;
		void (*change)(HogFile *src);
		int pruned, copied;
	} cases[] = {
		{"time stamp", [](HogFile *h) { hogFileModifyUpdateTimestamp(h, hogFileFind(h, "dir1/file1.txt"), 77); }, 1, 1},
		{"same size, other bytes",
			[](HogFile *h) {
				// Length 997 and time 1001 are those file1 already has, so neither gives the
				// change away and only the contents do.
				std::string d = body(1, 997);
				d[10] ^= 1;
				hogFileModifyUpdateNamedSync(h, "dir1/file1.txt", hkDupBytes(d), (uint32_t)d.size(), 1001, NULL);
			},
			1, 1},
		{"other size",
			[](HogFile *h) { hogFileModifyUpdateNamedSync(h, "dir1/file1.txt", hkDupBytes("short"), 5, 1001, NULL); }, 1, 1},
		{"removed from the source",
			[](HogFile *h) { hogFileModifyUpdateNamedSync(h, "dir2/file2.txt", NULL, 0, 0, NULL); }, 1, 0},
		{"new in the source",
			[](HogFile *h) { hogFileModifyUpdateNamedSync(h, "new.txt", hkDupBytes("new"), 3, 9, NULL); }, 0, 1},
		{"compressed entry replaced",
			[](HogFile *h) { hogFileModifyUpdateNamedSync(h, "dir2/file5.txt", hkDupBytes("plain"), 5, 1005, NULL); }, 1,
			1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		hkClearFolder(dir);
		build(path("src.hogg"), mixedEntries());
		ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
		// The first run above filled the destination. The source is now changed and closed again,
		// and the statistics read below belong to the second run alone.
		HogFile *src = open(path("src.hogg"));
		ASSERT_NE(src, nullptr);
		c.change(src);
		hogFileDestroy(src, 1);
		ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
		HogSyncStats s = stats();
		EXPECT_EQ(s.pruned, c.pruned);
		EXPECT_EQ(s.copied, c.copied);
		expectSame(contents(path("dst.hogg")), contents(path("src.hogg")));
		EXPECT_TRUE(verifies(path("dst.hogg")));
	}
}

TEST_F(HogSyncTest, UnpackWritesEveryEntryUncompressed)
{
	std::vector<Entry> entries = mixedEntries();
	build(path("src.hogg"), entries);
	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, HOGSYNC_UNPACK), 0);
	std::vector<Entry> got = contents(path("dst.hogg"));
	expectSame(got, contents(path("src.hogg")), false);
	for (const Entry &e : got)
		EXPECT_FALSE(e.zipped) << e.name;
	EXPECT_TRUE(verifies(path("dst.hogg")));
	// The copy's checksums match the source's: nothing to do the next time.
	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, HOGSYNC_UNPACK), 0);
	EXPECT_EQ(stats().to_copy, 0);
}

// Each archive has some overhead of its own, so ten entries of 10 MB go over the 100 MB limit and
// at most nine fit. Two archives hold 18 at most and three hold 27, so 25 entries need exactly
// three.
TEST_F(HogSyncTest, MaxSizeSplitsTheDestinationIntoNumberedArchives)
{
	const uint64_t kMB = 1000000;
	HogFile *h = open(path("src.hogg"));
	ASSERT_NE(h, nullptr);
	// Entries are put one at a time instead of through build, which would need a vector holding
	// all 250 MB.
	for (int i = 0; i < 25; i++)
		put(h, {"big" + std::to_string(i), body(i, (size_t)(10 * kMB)), 100u + i, false});
	hogFileDestroy(h, 1);
	ASSERT_EQ(hogSync(path("base.hogg").c_str(), path("src.hogg").c_str(), 100 * kMB, 0, 0, 0), 0);
	EXPECT_TRUE(hkPathExists(path("base.hogg")));
	EXPECT_TRUE(hkPathExists(path("base1.hogg")));
	EXPECT_TRUE(hkPathExists(path("base2.hogg")));
	EXPECT_FALSE(hkPathExists(path("base3.hogg")));
	std::vector<std::string> all;
	for (const char *name : {"base.hogg", "base1.hogg", "base2.hogg"}) {
		SCOPED_TRACE(name);
		EXPECT_LE(fileSizeOf(path(name)), 100 * kMB);
		EXPECT_TRUE(verifies(path(name)));
		std::vector<std::string> part = summary(path(name));
		all.insert(all.end(), part.begin(), part.end());
	}
	std::sort(all.begin(), all.end());
	// The parts together equal the source, so no entry was lost, stored in two archives or given
	// another checksum.
	EXPECT_EQ(all, summary(path("src.hogg")));

	// A second run takes every numbered archive into account.
	ASSERT_EQ(hogSync(path("base.hogg").c_str(), path("src.hogg").c_str(), 100 * kMB, 0, 0, 0), 0);
	EXPECT_EQ(stats().pruned, 0);
	EXPECT_EQ(stats().to_copy, 0);
}

// Wrong checksums are reported but do not fail the run: the bytes are copied as they stand and the
// copy gets a checksum that fits them. One entry has changed bytes under a right checksum, the
// other right bytes under a wrong one.
TEST_F(HogSyncTest, AChecksumMismatchInTheSourceIsRepairedInTheCopy)
{
	std::vector<Entry> entries = mixedEntries();
	build(path("src.hogg"), entries);
	damage(path("src.hogg"), "dir0/file3.txt", 100); // stored uncompressed
	// A compressed entry whose stored checksum is not its contents'.
	HogFile *h = open(path("src.hogg"));
	ASSERT_NE(h, nullptr);
	NewPigEntry n = {};
	std::string raw = body(99, 5000);
	unsigned int packed = 0;
	n.fname = "wrongsum.z";
	n.timestamp = 3;
	n.size = (uint32_t)raw.size();
	n.data = zipDataEx(raw.data(), n.size, &packed, 9, false, 0);
	n.pack_size = packed;
	// Deliberately not the checksum of raw; the same value is expected in the printed message
	// after "header:".
	n.checksum[0] = 0x12345678;
	n.flags = PIG_ENTRY_KEEP_COMPRESSED;
	ASSERT_EQ(hogFileModifyUpdateNamedSync2(h, &n), 0);
	hogFileDestroy(h, 1);

	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
	EXPECT_NE(gPrinted.find("Checksum failure on dir0/file3.txt  (header:"), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Checksum failure on wrongsum.z  (header:12345678 data:"), std::string::npos) << gPrinted;
	EXPECT_TRUE(verifies(path("dst.hogg")));
	std::vector<Entry> got = contents(path("dst.hogg"));
	// The same change damage made to the file. As contents marks a bad checksum in the data,
	// equality below also shows that the copy's checksum fits.
	std::string damaged = body(3, 3 * 997);
	damaged[100] ^= 0x5A;
	for (const Entry &e : got) {
		if (e.name == "dir0/file3.txt") {
			EXPECT_TRUE(e.data == damaged);
		}
		if (e.name == "wrongsum.z") {
			EXPECT_TRUE(e.data == raw);
			// The repair must not turn a compressed entry into an uncompressed one.
			EXPECT_TRUE(e.zipped);
		}
	}
}

// Goes by the entry's name and not by its size: this one entry never gets a buffer, however often
// it is asked for, and every other name gets a tracked block.
void *refuseBig(const char *name, size_t bytes)
{
	if (!strcmp(name, "dir1/file13.txt"))
		return NULL;
	return memTrackAllocInternal(bytes, MEMTRACK_BLOCK_ORDINARY, 1, __FILE__, __LINE__);
}
// Stands in for the pauses between attempts, so the out-of-memory case need not sit through them.
void noSleep(DWORD) {}

// One bad entry makes the result 1, but the rest are still copied: 40 of 41 arrive and the failed
// one is absent from the destination, not half written.
TEST_F(HogSyncTest, AnEntryThatCannotBeReadFailsTheSynchronization)
{
	struct Case {
		const char *what, *name, *line;
		bool compressed_stream;
	} cases[] = {
		{"stream that does not inflate", "dir2/file5.txt", "Data corruption in source hogg file, cannot unzip data.\n", true},
		{"no memory for the buffer", "dir1/file13.txt", "Out of memory, did not recover in 60 seconds\n", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		hkClearFolder(dir);
		gPrinted.clear();
		build(path("src.hogg"), mixedEntries());
		if (c.compressed_stream)
			damage(path("src.hogg"), c.name, 2);
		else {
			hogSyncSetAllocHookForTest(refuseBig);
			hogSyncSetSleepHookForTest(noSleep);
		}
		HkAssertRecorder rec;
		EXPECT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 1);
		// The hooks are taken out right after the run, before any check, so that they touch
		// neither the reading below nor the next case.
		hogSyncSetAllocHookForTest(NULL);
		hogSyncSetSleepHookForTest(NULL);
		EXPECT_NE(gPrinted.find(c.line), std::string::npos) << gPrinted;
		HogSyncStats s = stats();
		EXPECT_EQ(s.not_copied, 1);
		EXPECT_EQ(s.copied, (int)mixedEntries().size() - 1);
		std::vector<Entry> got = contents(path("dst.hogg"));
		EXPECT_EQ(got.size(), mixedEntries().size() - 1);
		for (const Entry &e : got)
			EXPECT_NE(e.name, c.name);
		EXPECT_TRUE(verifies(path("dst.hogg")));
	}
}

// Atomic because the hook may be called from several worker threads at once.
std::atomic<int> sSleeps;
// Ignores the time asked for and sleeps one millisecond, which keeps the test short yet lets other
// threads run and release memory.
void countSleep(DWORD)
{
	sSleeps++;
	Sleep(1);
}

TEST_F(HogSyncTest, WorkersWaitForMemoryUnderASmallCap)
{
	std::vector<Entry> entries;
	// Each entry is 1 MiB and uncompressed. With the cap below, 1.5 MiB remain beyond the part
	// kept free: room for one entry but not for two, so workers have to wait.
	for (int i = 0; i < 30; i++)
		entries.push_back({"m" + std::to_string(i), body(i, 1 << 20), 1u, false});
	build(path("src.hogg"), entries);
	// Enough for about one entry beyond the 8 MiB kept free.
	hogSyncSetMaxMemory((8u << 20) + (3u << 19));
	sSleeps = 0;
	hogSyncSetSleepHookForTest(countSleep);
	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
	HogSyncStats s = stats();
	EXPECT_EQ(s.copied, 30);
	EXPECT_GT(s.memory_waits, 0);
	EXPECT_GT(sSleeps.load(), 0);
	// No worker starts a read beyond its own entry while another is in flight
	// (but a few may pass the check together).
	EXPECT_LE(s.peak_bytes_in_flight, (int64_t)kWorkers << 20);
	EXPECT_LE(s.peak_waiting, 2 * kWorkers + 100);
	expectSame(contents(path("dst.hogg")), contents(path("src.hogg")));

	// Under the default cap nobody waits.
	hkClearFolder(dir);
	// The folder was cleared, so the source is built again and all 30 entries are copied anew;
	// with the old destination there would be nothing to copy.
	build(path("src.hogg"), entries);
	hogSyncSetMaxMemory(0x40000000ull);
	ASSERT_EQ(hogSync(path("dst.hogg").c_str(), path("src.hogg").c_str(), 0, 0, 0, 0), 0);
	EXPECT_EQ(stats().memory_waits, 0);
}

// A source that does not open gives -1, unlike the 1 for entries that failed, and no destination
// file may be left behind.
TEST_F(HogSyncTest, AMissingSourceGivesMinusOne)
{
	HkAssertRecorder rec;
	EXPECT_EQ(hogSync(path("dst.hogg").c_str(), path("none.hogg").c_str(), 0, 0, 0, 0), -1);
	EXPECT_NE(gPrinted.find(" failed."), std::string::npos) << gPrinted;
	EXPECT_GE(rec.contains("Error opening source file for syncing : \""), 1);
	EXPECT_FALSE(hkPathExists(path("dst.hogg")));
}

// ---- Comparison --------------------------------------------------------------------------------

TEST_F(HogSyncTest, DiffReportsEveryDifference)
{
	build(path("a.hogg"), mixedEntries());
	EXPECT_EQ(hogDiff(path("a.hogg").c_str(), path("a.hogg").c_str(), 0, 0), 0);
	EXPECT_EQ(gPrinted, "");

	struct Case {
		const char *what;
		void (*change)(HogFile *second);
		uint32_t flags;
		int result;
		const char *line;
	} cases[] = {
		{"time stamp", [](HogFile *h) { hogFileModifyUpdateTimestamp(h, hogFileFind(h, "dir0/file0.txt"), 55); }, 0, -1,
			"dir0/file0.txt: Different timestamps - first:1000  second:55\n"},
		{"time stamp ignored", [](HogFile *h) { hogFileModifyUpdateTimestamp(h, hogFileFind(h, "dir0/file0.txt"), 55); },
			HOGDIFF_IGNORE_TIMESTAMPS, 0, ""},
		{"bytes",
			[](HogFile *h) {
				// Size and time 1003 stay as they were, so only the comparison of the bytes can
				// find this change.
				std::string d = body(3, 3 * 997);
				d[0] ^= 1;
				hogFileModifyUpdateNamedSync(h, "dir0/file3.txt", hkDupBytes(d), (uint32_t)d.size(), 1003, NULL);
			},
			0, -1, "dir0/file3.txt: data differs between two hogs\n"},
		{"size", [](HogFile *h) { hogFileModifyUpdateNamedSync(h, "dir0/file3.txt", hkDupBytes("abc"), 3, 1003, NULL); },
			0, -1, "dir0/file3.txt: Different sizes - first:2991/0  second:3/0\n"},
		{"only in the first", [](HogFile *h) { hogFileModifyUpdateNamedSync(h, "empty.bin", NULL, 0, 0, NULL); }, 0, -1,
			"empty.bin: Exists in first hog only\n"},
		{"only in the second", [](HogFile *h) { hogFileModifyUpdateNamedSync(h, "z.txt", hkDupBytes("z"), 1, 1, NULL); },
			0, -1, "z.txt: Exists in second hog only\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// FALSE lets the copy overwrite b.hogg, so every case starts from an unchanged duplicate
		// of a.hogg.
		ASSERT_TRUE(CopyFileA(path("a.hogg").c_str(), path("b.hogg").c_str(), FALSE));
		HogFile *h = open(path("b.hogg"));
		ASSERT_NE(h, nullptr);
		c.change(h);
		hogFileDestroy(h, 1);
		gPrinted.clear();
		EXPECT_EQ(hogDiff(path("a.hogg").c_str(), path("b.hogg").c_str(), 0, c.flags), c.result);
		EXPECT_EQ(gPrinted, c.line);
	}
	gPrinted.clear();
	// The result is the same -1 as for a difference; only the printed line tells the two apart.
	EXPECT_EQ(hogDiff(path("a.hogg").c_str(), path("missing.hogg").c_str(), 0, 0), -1);
	EXPECT_EQ(gPrinted, "Failed to open " + path("missing.hogg") + "\n");
}

// Equal bytes under unequal checksums do not count as a difference: the result stays 0 at each
// level. Level 1 adds the progress text and level 2 the warning.
TEST_F(HogSyncTest, DiffWarnsOfChecksumsOnlyAtVerboseTwo)
{
	build(path("a.hogg"), {{"x", "same bytes", 1, false}});
	// The same bytes under another stored checksum.
	HogFile *h = open(path("b.hogg"));
	ASSERT_NE(h, nullptr);
	NewPigEntry n = {};
	n.fname = "x";
	n.timestamp = 1;
	n.data = hkDupBytes("same bytes");
	n.size = 10;
	n.checksum[0] = 0xABCD;
	ASSERT_EQ(hogFileModifyUpdateNamedSync2(h, &n), 0);
	hogFileDestroy(h, 1);
	for (int level : {0, 1, 2}) {
		SCOPED_TRACE(level);
		gPrinted.clear();
		EXPECT_EQ(hogDiff(path("a.hogg").c_str(), path("b.hogg").c_str(), level, 0), 0);
		EXPECT_EQ(gPrinted.find("Warning:x: Different checksums - first:0x") != std::string::npos, level == 2)
			<< gPrinted;
		EXPECT_EQ(gPrinted.find("1/1 (100.0%)    \r") != std::string::npos, level >= 1) << gPrinted;
	}
}

// ---- Defragmentation -----------------------------------------------------------------------------

// An archive with holes: entries deleted and grown after they were written.
static void fragment(HogSyncTest *t, const std::string &p)
{
	t->build(p, mixedEntries());
	HogFile *h = t->open(p);
	ASSERT_NE(h, nullptr);
	// Steps of three touch 14 entries, all in dir0. The seven odd ones are deleted; the seven even
	// ones grow to 30000 bytes, more than any original entry, so their old space is too small for
	// them.
	for (int i = 0; i < 40; i += 3) {
		std::string name = "dir" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".txt";
		if (i % 2)
			hogFileModifyUpdateNamedSync(h, name.c_str(), NULL, 0, 0, NULL);
		else {
			std::string d = body(i, 30000);
			hogFileModifyUpdateNamedSync(h, name.c_str(), hkDupBytes(d), (uint32_t)d.size(), 2000u + i, NULL);
		}
	}
	hogFileDestroy(h, 1);
}

// The temporary name is reported even when that file has already replaced the archive. With a
// master disk layout the call still returns 0 but changes nothing and reports no name.
TEST_F(HogSyncTest, DefragReplacesKeepsOrLeavesTheArchive)
{
	struct Case {
		const char *what;
		uint32_t flags;
		bool layout;
		bool replaced, temp_kept;
	} cases[] = {
		{"plain", 0, false, true, false},
		{"verified", HOGSYNC_VERIFY, false, true, false},
		{"keep both", HOGSYNC_KEEP_BOTH, false, false, true},
		{"skip mutex, verified", HOGSYNC_SKIP_MUTEX | HOGSYNC_VERIFY, false, true, false},
		{"master disk layout", 0, true, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		hkClearFolder(dir);
		fragment(this, path("arch.hogg"));
		// Kept for hogDiff, since the archive itself may be replaced by the call.
		ASSERT_TRUE(CopyFileA(path("arch.hogg").c_str(), path("orig.hogg").c_str(), FALSE));
		std::string before = hkReadWholeFile(path("arch.hogg").c_str());
		char temp[MAX_PATH] = "";
		gMasterDiskLayoutInited = c.layout;
		int r = hogDefrag(path("arch.hogg").c_str(), 0, c.flags, temp, sizeof(temp));
		// A global of the program, so it is reset before the first check and cannot affect later
		// cases or tests.
		gMasterDiskLayoutInited = 0;
		EXPECT_EQ(r, 0);
		std::string after = hkReadWholeFile(path("arch.hogg").c_str());
		EXPECT_EQ(after != before, c.replaced);
		EXPECT_EQ(hkPathExists(path("arch.temp.hogg")), c.temp_kept);
		if (c.layout) {
			EXPECT_STREQ(temp, "");
			continue;
		}
		EXPECT_EQ(std::string(temp), path("arch.temp.hogg"));
		std::string result = c.temp_kept ? path("arch.temp.hogg") : path("arch.hogg");
		// Strictly smaller, which relies on the holes fragment left.
		EXPECT_LT(fileSizeOf(result), before.size());
		EXPECT_EQ(hogDiff(path("orig.hogg").c_str(), result.c_str(), 0, 0), 0) << gPrinted;
		EXPECT_TRUE(verifies(result));
	}
}

TEST_F(HogSyncTest, DefragKeepsTheOriginalWhenAnEntryCannotBeCopied)
{
	fragment(this, path("arch.hogg"));
	// Since 5 is no multiple of 3, fragment left this entry alone, and 5 % 4 == 1 makes it a
	// compressed one.
	damage(path("arch.hogg"), "dir2/file5.txt", 2); // a compressed stream
	std::string before = hkReadWholeFile(path("arch.hogg").c_str());
	HkAssertRecorder rec;
	EXPECT_EQ(hogDefrag(path("arch.hogg").c_str(), 0, 0, NULL, 0), 1);
	// The whole file must match byte for byte, damage included: a rewrite lacking one entry must
	// not take its place.
	EXPECT_TRUE(hkReadWholeFile(path("arch.hogg").c_str()) == before);
	EXPECT_FALSE(hkPathExists(path("arch.temp.hogg")));
}

// The child of ADefragKilledAtAnyMomentLeavesAnArchiveUnderTheName:
// defragments the archive over and over until it is killed.
TEST(HogSyncChild, DefragsUntilKilled)
{
	// In an ordinary run of all tests this one has to be skipped, because the loop at its end
	// never returns.
	if (!hkInChild())
		GTEST_SKIP() << "runs in the child of ADefragKilledAtAnyMomentLeavesAnArchiveUnderTheName";
	char path[MAX_PATH];
	ASSERT_GT(GetEnvironmentVariableA("HK_HOGSYNC_PATH", path, sizeof(path)), 0u);
	// Tells the parent that start-up is over, so its delay is measured from the first
	// defragmentation and not from the creation of the process.
	HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "HkHogSyncKillReady");
	if (ready) {
		SetEvent(ready);
		CloseHandle(ready);
	}
	for (;;)
		hogDefrag(path, 0, 0, NULL, 0);
}

TEST_F(HogSyncTest, ADefragKilledAtAnyMomentLeavesAnArchiveUnderTheName)
{
	std::vector<Entry> entries;
	// Sizes go from 2000 to 41169 bytes, about 6.5 MB in all, with every fifth entry compressed.
	for (int i = 0; i < 300; i++)
		entries.push_back({"k" + std::to_string(i), body(i, 2000 + (size_t)(i * 131) % 40000), (uint32_t)i, i % 5 == 0});
	build(path("arch.hogg"), entries);
	ASSERT_TRUE(CopyFileA(path("arch.hogg").c_str(), path("orig.hogg").c_str(), FALSE));
	// A manual-reset event stays set once signalled. Without the ResetEvent in each round, later
	// rounds would not wait for their own child.
	HANDLE ready = CreateEventA(NULL, TRUE, FALSE, "HkHogSyncKillReady");
	ASSERT_NE(ready, nullptr);
	wchar_t exe[MAX_PATH];
	ASSERT_TRUE(GetModuleFileNameW(nullptr, exe, MAX_PATH));
	for (int kill = 0; kill < 8; kill++) {
		SCOPED_TRACE(kill);
		ResetEvent(ready);
		SetEnvironmentVariableA("HK_HOGSYNC_PATH", path("arch.hogg").c_str());
		// The child inherits the environment as it is at its creation. The variable is removed
		// from this process straight afterwards, so that the parent does not pass for a child.
		SetEnvironmentVariableA("HK_TEST_CHILD", "1");
		// The quotes keep a path with spaces in one piece. CreateProcessW may write into the
		// command line, so it gets a modifiable buffer.
		std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=HogSyncChild.DefragsUntilKilled";
		STARTUPINFOW si = {};
		si.cb = sizeof(si);
		PROCESS_INFORMATION pi = {};
		ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
		SetEnvironmentVariableA("HK_TEST_CHILD", NULL);
		ASSERT_EQ(WaitForSingleObject(ready, 60000), (DWORD)WAIT_OBJECT_0);
		// The delay grows from 30 ms in the first round to 30 + 61 * 7 = 457 ms in the last, so
		// the kills fall at different stages.
		Sleep(30 + 61 * kill); // somewhere in a defragmentation
		TerminateProcess(pi.hProcess, 9);
		// TerminateProcess only starts the end of the process. Waiting for it makes sure its file
		// handles are closed before the archive is opened here.
		WaitForSingleObject(pi.hProcess, INFINITE);
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);

		// The name holds the original or a complete rewrite of it.
		EXPECT_TRUE(verifies(path("arch.hogg")));
		gPrinted.clear();
		// The original is compared after every kill. Nothing is cleaned up between rounds, so the
		// next child starts from whatever files this one left behind.
		EXPECT_EQ(hogDiff(path("orig.hogg").c_str(), path("arch.hogg").c_str(), 0, 0), 0) << gPrinted;
	}
	SetEnvironmentVariableA("HK_HOGSYNC_PATH", NULL);
	CloseHandle(ready);
}
