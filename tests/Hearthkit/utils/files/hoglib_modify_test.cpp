// Changing open .hogg archives by name: adds, replacements and deletes,
// synchronous and asynchronous; list growth with the entries in the way
// moved first; time stamps; the walks, verification and upgrade; another
// process's changes seen through a reload; and archives that survive a
// writer killed at any moment.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_noise.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "hogg.h"
#include "logging.h"
#include "logwriter.h"
#include "memtrack.h"
#include "threadedfilecopy.h"
#include "ThreadManager.h"
#include "timing.h"

namespace {

HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_hogmod_logs_");

std::vector<uint64_t> sWrites;
bool noteWrite(HogFile *, uint64_t position, int)
{
	sWrites.push_back(position);
	return false;
}

struct HogModifyTest : testing::Test {
	std::string dir;
	HogFile *h = nullptr;
	void SetUp() override
	{
		dir = hkTestFolder("hk_hogmod_");
		printfSetHook(capturePrint);
		gPrinted.clear();
	}
	void TearDown() override
	{
		hogSetWriteFailHookForTest(NULL);
		if (h)
			hogFileDestroy(h, 1);
		printfSetHook(NULL);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	HogFile *open(const char *name, uint32_t flags = 0, int *code = NULL)
	{
		return hogFileReadEx((dir + name).c_str(), NULL, 1, code, flags, 1024);
	}
	int put(const std::string &name, const std::string &data, uint32_t timestamp = 7)
	{
		return hogFileModifyUpdateNamedSync(h, name.c_str(), hkDupBytes(data), (uint32_t)data.size(), timestamp, NULL);
	}
	std::string get(const char *name, HogFile *from = NULL)
	{
		from = from ? from : h;
		int i = hogFileFind(from, name);
		if (i < 0)
			return "<absent>";
		uint32_t n = 0;
		bool crc = false;
		char *p = (char *)hogFileExtract(from, i, &n, &crc);
		std::string s = p ? std::string(p, n) : std::string("<none>");
		hkFree(p);
		return crc ? s : s + "<bad crc>";
	}
	void reopen(uint32_t flags = 0)
	{
		hogFileDestroy(h, 1);
		int code = -1;
		h = open("a.hogg", flags, &code);
		ASSERT_NE(h, nullptr);
		ASSERT_EQ(code, 0);
	}
};

std::string body(int i, int round) { return "entry " + std::to_string(i) + " round " + std::to_string(round) + std::string(i * 13, '#'); }
// The same sizes in bytes that stay uncompressed: tests that damage stored
// bytes on purpose use them.
std::string noisy(int i, int round) { return hkNoise(32 + i * 13, 100 * round + i + 1); }

} // namespace

// ---- By name ----------------------------------------------------------------------------------

TEST_F(HogModifyTest, AddReplaceAndDeleteByName)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(put("one.txt", "first"), 0);
	EXPECT_EQ(put("dir/two.txt", std::string("tw\0o", 4), 9), 0);
	EXPECT_EQ(get("ONE.TXT"), "first");
	EXPECT_EQ(put("one.txt", "first, longer now"), 0);

	// No data for a missing name: nothing, nothing written.
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	sWrites.clear();
	hogSetWriteFailHookForTest(noteWrite);
	EXPECT_EQ(hogFileModifyUpdateNamedSync(h, "none.txt", NULL, 0, 1, NULL), 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_TRUE(sWrites.empty());
	hogSetWriteFailHookForTest(NULL);

	// No data for an existing name deletes it.
	EXPECT_EQ(put("three.txt", "3"), 0);
	EXPECT_EQ(hogFileModifyUpdateNamedSync(h, "three.txt", NULL, 0, 1, NULL), 0);
	EXPECT_EQ(hogFileFind(h, "three.txt"), -1);

	// Adding an existing name by the add-new call leaves it alone.
	NewPigEntry e = {};
	e.fname = "one.txt";
	e.data = hkDupBytes("other");
	e.size = 5;
	hogEnterDataAccess(h);
	EXPECT_EQ(hogFileModifyAddNew(&e, h), -1);
	hogLeaveDataAccess(h);
	hkFree(e.data);

	reopen();
	EXPECT_EQ(get("one.txt"), "first, longer now");
	EXPECT_EQ(get("dir/two.txt"), std::string("tw\0o", 4));
	EXPECT_EQ(hogFileGetFileTimestamp(h, hogFileFind(h, "dir/two.txt")), 9u);
	EXPECT_EQ(hogFileGetNumUserFiles(h), 2);
	char *text = NULL;
	EXPECT_TRUE(hogFileVerifyToEstr(h, &text, false));
	EXPECT_STREQ(text, "All files verified OK!");
	estrDestroy(&text);
}

TEST_F(HogModifyTest, ListsGrowWithTheirFloorsAndTheEAListCovered)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(hogFileGetNumFiles(h), 1); // only "?DataList"
	std::vector<uint32_t> counts = {(uint32_t)hogFileGetNumFiles(h)};
	for (int i = 0; i < 60; i++) {
		ASSERT_EQ(put("f" + std::to_string(i), body(i, 0)), 0);
		if ((uint32_t)hogFileGetNumFiles(h) != counts.back())
			counts.push_back((uint32_t)hogFileGetNumFiles(h));
	}
	EXPECT_EQ(counts, (std::vector<uint32_t>{1, 17, 33, 50, 75}));
	EXPECT_EQ(hogFileGetNumEAs(h), 75);
	reopen();
	EXPECT_EQ(hogFileGetNumFiles(h), 75);
	for (int i = 0; i < 60; i++)
		ASSERT_EQ(get(("f" + std::to_string(i)).c_str()), body(i, 0)) << i;
}

TEST_F(HogModifyTest, AFullListOfTwentyWithAnEightHundredByteEAListGrowsToFortyFive)
{
	// 16 entries and "?DataList": 20 slots (17 + 17/5); the EA list holds 50.
	HogFile *b = (HogFile *)hkCalloc(1, sizeof(HogFile));
	hogFileInit(1024, b, 1, 1, HOG_NO_MUTEX);
	b->ealist_min_count = 50;
	hogEnterDataAccess(b);
	for (int i = 0; i < 16; i++) {
		std::string d = body(i, 0);
		hogFileAddFileDuringCreate(b, ("f" + std::to_string(i)).c_str(), hkDupBytes(d), (uint32_t)d.size(), 1, NULL, 0, 0,
			NULL);
	}
	hogLeaveDataAccess(b);
	ASSERT_TRUE(hogFileWriteFresh(b, (dir + "a.hogg").c_str()));
	hogFileDestroy(b, 1);
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(hogFileGetNumFiles(h), 20);
	ASSERT_EQ(hogFileGetNumEAs(h), 50);
	for (int i = 16; i < 19; i++)
		ASSERT_EQ(put("f" + std::to_string(i), body(i, 0)), 0);
	ASSERT_EQ(hogFileGetNumFiles(h), 20);
	uint64_t first_data = hogFileGetOffset(h, 0);
	ASSERT_EQ(put("f19", body(19, 0)), 0);
	EXPECT_EQ(hogFileGetNumFiles(h), 45);
	EXPECT_EQ(hogFileGetNumEAs(h), 50);
	// The first entries lay where the lists now end: they were moved out.
	EXPECT_GE(hogFileGetOffset(h, 0), hogFileDataStartPos(h));
	EXPECT_GT(hogFileGetOffset(h, 0), first_data);
	reopen();
	EXPECT_EQ(hogFileGetNumFiles(h), 45);
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(get(("f" + std::to_string(i)).c_str()), body(i, 0)) << i;
}

TEST_F(HogModifyTest, AsyncAddsOfOneNameAreCountedAndVisibleAtOnce)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	int mods = hogPoolAllocationCount(0), queued = hogPoolAllocationCount(1);
	// The asynchronous thread takes file_access first: holding it keeps
	// both updates queued.
	hogEnterFileAccess(h);
	EXPECT_EQ(hogFileModifyUpdateNamedAsync(h, "new.txt", hkDupBytes("one"), 3, 1, NULL), 0);
	EXPECT_EQ(hogFileModifyUpdateNamedAsync(h, "new.txt", hkDupBytes("two!"), 4, 2, NULL), 0);
	EXPECT_EQ(hogFileGetAsyncNewFileCount(h, "new.txt"), 2);
	EXPECT_TRUE(hogFileExistsNoChangeCheck(h, "NEW.TXT"));
	EXPECT_FALSE(hogFileExistsNoChangeCheck(h, "other.txt"));
	hogLeaveFileAccess(h);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(hogFileGetAsyncNewFileCount(h, "new.txt"), 0);
	EXPECT_EQ(get("new.txt"), "two!");
	// An asynchronous replacement of an existing entry.
	EXPECT_EQ(hogFileModifyUpdateNamedAsync(h, "new.txt", hkDupBytes("three"), 5, 3, NULL), 0);
	EXPECT_EQ(get("new.txt"), "three"); // the read waits for it
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	// Every record went back to its pool (the async thread returns its
	// record just after the change it queued counts as done).
	for (int i = 0; i < 500 && hogPoolAllocationCount(1) != queued; i++)
		Sleep(10);
	EXPECT_EQ(hogPoolAllocationCount(1), queued);
	EXPECT_EQ(hogPoolAllocationCount(0), mods);
	reopen();
	EXPECT_EQ(get("new.txt"), "three");
	EXPECT_EQ(hogFileGetFileTimestamp(h, hogFileFind(h, "new.txt")), 3u);
}

// A queued add's bytes count as being written (the threaded file copier's
// in-flight count) until the modification thread has written them, under
// the file-write lock the copier takes too; replacements and time stamps
// count nothing, so the count comes back to where it was.
TEST_F(HogModifyTest, QueuedAddsCountAsBytesInFlightUntilWritten)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	const uint64_t before = tfcMemoryInFlight();
	const std::string first = noisy(20, 1), second = noisy(30, 2);
	ASSERT_EQ(put("a.bin", first), 0);
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(tfcMemoryInFlight(), before);

	tfcFileWriteLock();
	ASSERT_EQ(put("b.bin", second), 0);
	ASSERT_EQ(put("a.bin", noisy(25, 3)), 0); // a replacement
	ASSERT_EQ(hogFileModifyUpdateTimestamp(h, hogFileFind(h, "a.bin"), 99), 0);
	// Held here, the lock keeps the add's data unwritten.
	Sleep(50);
	EXPECT_EQ(tfcMemoryInFlight(), before + second.size());
	tfcFileWriteUnlock();
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(tfcMemoryInFlight(), before);
	reopen();
	EXPECT_EQ(get("b.bin"), second);
	EXPECT_EQ(get("a.bin"), noisy(25, 3));
}

struct BurstArgs {
	HogFile *h;
	int thread;
};
DWORD WINAPI writeBurst(void *p)
{
	BurstArgs *a = (BurstArgs *)p;
	for (int i = 0; i < 150; i++) {
		std::string name = "t" + std::to_string(a->thread) + "/" + std::to_string(i);
		std::string d = body(i, a->thread);
		if (i % 2)
			hogFileModifyUpdateNamedAsync(a->h, name.c_str(), hkDupBytes(d), (uint32_t)d.size(), (uint32_t)i, NULL);
		else
			hogFileModifyUpdateNamedSync(a->h, name.c_str(), hkDupBytes(d), (uint32_t)d.size(), (uint32_t)i, NULL);
	}
	return 0;
}

// The modification thread is woken once per burst: changes queued from
// several threads while it works are all carried out, and a flush (here the
// destroy's) returns only after the last one.
TEST_F(HogModifyTest, BurstsFromSeveralThreadsAreAllWrittenBeforeTheDestroyReturns)
{
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		h = open("a.hogg");
		ASSERT_NE(h, nullptr);
		BurstArgs args[4];
		HANDLE threads[4];
		for (int t = 0; t < 4; t++) {
			args[t] = {h, t + 4 * round};
			threads[t] = CreateThread(NULL, 0, writeBurst, &args[t], 0, NULL);
			ASSERT_NE(threads[t], nullptr);
		}
		WaitForMultipleObjects(4, threads, TRUE, INFINITE);
		for (HANDLE t : threads)
			CloseHandle(t);
		hogFileDestroy(h, 1);
		h = open("a.hogg");
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(hogFileGetNumUserFiles(h), 600 * (round + 1));
		for (int t = 4 * round; t < 4 * round + 4; t++)
			for (int i = 0; i < 150; i += 37)
				EXPECT_EQ(get(("t" + std::to_string(t) + "/" + std::to_string(i)).c_str()), body(i, t));
		hogFileDestroy(h, 1);
		h = NULL;
	}
}

TEST_F(HogModifyTest, TimestampUpdatesWriteOnlyWhenTheValueChanges)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(put("t.txt", "time", 100), 0);
	int i = hogFileFind(h, "t.txt");
	ASSERT_GE(i, 0);
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	hogSetWriteFailHookForTest(noteWrite);
	struct Case {
		int index;
		uint32_t timestamp;
		int code;
		bool writes;
	} cases[] = {{i, 100, 0, false}, {i, 200, 0, true}, {i, 200, 0, false}, {999, 5, 1, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.timestamp);
		sWrites.clear();
		EXPECT_EQ(hogFileModifyUpdateTimestamp(h, c.index, c.timestamp), c.code);
		EXPECT_EQ(hogFileModifyFlush(h), 0);
		EXPECT_EQ(!sWrites.empty(), c.writes);
	}
	hogSetWriteFailHookForTest(NULL);
	EXPECT_EQ(h->mutex.reference_count, 0);
	reopen();
	EXPECT_EQ(hogFileGetFileTimestamp(h, hogFileFind(h, "t.txt")), 200u);
	EXPECT_EQ(get("t.txt"), "time");
}

TEST_F(HogModifyTest, TruncateCutsOnlyWhatLiesBeyondTheLastEntry)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(put("a", std::string(1000, 'a')), 0);
	ASSERT_EQ(put("b", std::string(100, 'b')), 0);
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	sWrites.clear();
	EXPECT_EQ(hogFileModifyTruncate(h), 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	uint64_t size = hogFileGetArchiveSize(h);
	EXPECT_EQ(size, (uint64_t)fileSize64((dir + "a.hogg").c_str()));
	// A larger file than its entries: truncate brings it back.
	hogFileModifyGrowToAtLeast(h, size + 5000);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ((uint64_t)fileSize64((dir + "a.hogg").c_str()), size + 5000);
	EXPECT_EQ(hogFileModifyTruncate(h), 0);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ((uint64_t)fileSize64((dir + "a.hogg").c_str()), size);
	EXPECT_EQ(h->mutex.reference_count, 0);
}

// ---- Walks ------------------------------------------------------------------------------------

namespace {
std::vector<std::string> sSeen;
int sStopAfter;
bool collect(HogFile *, int, const char *name, void *)
{
	sSeen.push_back(name);
	return (int)sSeen.size() != sStopAfter;
}
} // namespace

TEST_F(HogModifyTest, WalksVerificationAndDeleteAll)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(put("w" + std::to_string(i), noisy(i, 1)), 0);
	sSeen.clear();
	sStopAfter = 0;
	hogScanAllFiles(h, collect, NULL);
	EXPECT_EQ(sSeen, (std::vector<std::string>{"w0", "w1", "w2", "w3"})); // never "?DataList"
	sSeen.clear();
	sStopAfter = 2;
	hogScanAllFiles(h, collect, NULL);
	EXPECT_EQ(sSeen.size(), 2u);

	// One damaged byte in w2's data.
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	int bad = hogFileFind(h, "w2");
	uint64_t at = hogFileGetOffset(h, bad);
	hogFileDestroy(h, 1);
	h = NULL;
	std::string bytes = hkReadWholeFile((dir + "a.hogg").c_str());
	bytes[(size_t)at + 3] ^= 0x55;
	ASSERT_TRUE(hkWriteBytes(dir + "a.hogg", bytes));
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	char *text = NULL;
	EXPECT_FALSE(hogFileVerifyToEstr(h, &text, false));
	EXPECT_EQ(std::string(text), std::to_string(bad) + ":w2: Checksum on file data is invalid\n");
	EXPECT_FALSE(hogFileVerifyToEstr(h, &text, true)); // and deleted
	EXPECT_EQ(hogFileFind(h, "w2"), -1);
	EXPECT_TRUE(hogFileVerifyToEstr(h, &text, false));
	EXPECT_STREQ(text, "All files verified OK!");
	estrDestroy(&text);

	hogDeleteAllFiles(h);
	EXPECT_EQ(hogFileGetNumUserFiles(h), 0);
	reopen();
	EXPECT_EQ(hogFileGetNumUserFiles(h), 0);
	EXPECT_EQ(hogFileGetNumUsedFiles(h), 1);
}

TEST_F(HogModifyTest, UpgradeRewritesKeepsTheOriginalOnALossAndStopsOnLeftovers)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	for (int i = 0; i < 12; i++)
		ASSERT_EQ(put("u" + std::to_string(i), noisy(i, 2), 50 + i), 0);
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	std::string p = dir + "a.hogg";

	// A ".upgrade_temp" that cannot be removed: 2, nothing changed.
	CreateDirectoryA((p + ".upgrade_temp").c_str(), NULL);
	ASSERT_TRUE(hkWriteBytes(p + ".upgrade_temp/x", "x"));
	std::string before = hkReadWholeFile(p.c_str());
	EXPECT_EQ(hogFileUpgrade(h), 2);
	EXPECT_EQ(hkReadWholeFile(p.c_str()), before);
	DeleteFileA((p + ".upgrade_temp/x").c_str());
	RemoveDirectoryA((p + ".upgrade_temp").c_str());

	// A sound archive: rewritten, no side files left.
	EXPECT_EQ(hogFileUpgrade(h), 0); // the handle is gone
	h = NULL;
	EXPECT_FALSE(hkPathExists(p + ".bak"));
	EXPECT_FALSE(hkPathExists(p + ".upgrade_temp"));
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	for (int i = 0; i < 12; i++) {
		ASSERT_EQ(get(("u" + std::to_string(i)).c_str()), noisy(i, 2));
		EXPECT_EQ(hogFileGetFileTimestamp(h, hogFileFind(h, ("u" + std::to_string(i)).c_str())), 50u + i);
	}

	// An entry that cannot be read back: left out, and the original kept.
	int bad = hogFileFind(h, "u5");
	uint64_t at = hogFileGetOffset(h, bad);
	hogFileDestroy(h, 1);
	h = NULL;
	std::string bytes = hkReadWholeFile(p.c_str());
	bytes[(size_t)at] ^= 0x01;
	ASSERT_TRUE(hkWriteBytes(p, bytes));
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(hogFileUpgrade(h), 3);
		EXPECT_TRUE(rec.contains("Error extracting file u5 for hog file version upgrade"));
	}
	h = NULL;
	EXPECT_EQ(hkReadWholeFile((p + ".bak").c_str()), bytes);
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(hogFileFind(h, "u5"), -1);
	EXPECT_EQ(get("u6"), noisy(6, 2));
	EXPECT_EQ(hogFileGetNumUserFiles(h), 11);
}

// ---- Another process --------------------------------------------------------------------------

namespace {
std::vector<std::string> sCalls;
void recordCall(void *, const char *name, uint32_t size, uint32_t timestamp, int index)
{
	std::string lower = name;
	for (char &c : lower)
		c = (char)tolower((unsigned char)c);
	sCalls.push_back(lower + " " + std::to_string(size) + " " + std::to_string(timestamp) + " " +
		std::to_string(index));
}
} // namespace

// The child of ReloadAfterAnotherProcessChangedTheArchive and of
// FindsKeepHeldReferencesAndReloadWithoutOne.
TEST(HogOtherProcess, ChangesTheArchive)
{
	if (!hkInChild())
		GTEST_SKIP() << "runs in the child of ReloadAfterAnotherProcessChangedTheArchive";
	char path[MAX_PATH];
	ASSERT_GT(GetEnvironmentVariableA("HK_HOG_PATH", path, sizeof(path)), 0u);
	int code = -1;
	HogFile *h = hogFileReadEx(path, NULL, 1, &code, HOG_MUST_EXIST, 1024);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(hogFileModifyUpdateNamedSync(h, "a.txt", hkDupBytes("A, changed"), 10, 77, NULL), 0);
	EXPECT_EQ(hogFileModifyUpdateNamedSync(h, "b.txt", NULL, 0, 0, NULL), 0);
	EXPECT_EQ(hogFileModifyUpdateNamedSync(h, "new.txt", hkDupBytes("newcomer"), 8, 78, NULL), 0);
	hogFileDestroy(h, 1);
}

TEST_F(HogModifyTest, ReloadAfterAnotherProcessChangedTheArchive)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(put("a.txt", "A", 1), 0);
	ASSERT_EQ(put("b.txt", "B", 2), 0);
	ASSERT_EQ(put("c.txt", "C", 3), 0);
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	hogFileSetCallbacks(h, NULL, recordCall);
	sCalls.clear();
	SetEnvironmentVariableA("HK_HOG_PATH", (dir + "a.hogg").c_str());
	EXPECT_EQ(hkRunInChild("HogOtherProcess.ChangesTheArchive"), 0u);
	SetEnvironmentVariableA("HK_HOG_PATH", NULL);
	hogFileCheckForModifications(h);
	// Slot by slot: 0 "?DataList" (not reported), a, b, c. The child's add
	// takes b's slot (2) when its background writer carried out the delete
	// first, else the next free one (4): either way it is reported once.
	ASSERT_EQ(sCalls.size(), 3u);
	EXPECT_EQ(sCalls[0], "a.txt 10 77 1");
	EXPECT_EQ(sCalls[1], "b.txt 0 0 -1");
	EXPECT_TRUE(sCalls[2] == "new.txt 8 78 2" || sCalls[2] == "new.txt 8 78 4") << sCalls[2];
	EXPECT_EQ(get("a.txt"), "A, changed");
	EXPECT_EQ(get("b.txt"), "<absent>");
	EXPECT_EQ(get("new.txt"), "newcomer");
	EXPECT_EQ(get("c.txt"), "C");
	// Nothing changed since: no reload, no calls.
	sCalls.clear();
	hogFileCheckForModifications(h);
	EXPECT_TRUE(sCalls.empty());
	ASSERT_EQ(put("d.txt", "D", 4), 0); // still writable after the reload
	reopen();
	EXPECT_EQ(get("d.txt"), "D");
}

// A find takes and gives back a reference of its own: with references
// held by the caller it leaves their count as it was; with none it takes
// the archive's mutex and picks up another process's change first. No find
// leaves data_access held.
TEST_F(HogModifyTest, FindsKeepHeldReferencesAndReloadWithoutOne)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(put("a.txt", "A", 1), 0);
	ASSERT_EQ(put("b.txt", "B", 2), 0);
	ASSERT_EQ(hogFileModifyFlush(h), 0);
	int a = hogFileFind(h, "a.txt");
	ASSERT_GE(a, 0);
	hogFileLock(h);
	hogFileLock(h);
	struct Step {
		int unlocks;           // references given back before the finds
		bool child;            // another process changes the archive first
		bool new_seen, b_seen; // it adds new.txt and deletes b.txt
	} steps[] = {{0, false, false, true}, {1, false, false, true}, {1, true, true, false}};
	for (const Step &s : steps) {
		for (int k = 0; k < s.unlocks; k++)
			hogFileUnlock(h);
		if (s.child) {
			SetEnvironmentVariableA("HK_HOG_PATH", (dir + "a.hogg").c_str());
			EXPECT_EQ(hkRunInChild("HogOtherProcess.ChangesTheArchive"), 0u);
			SetEnvironmentVariableA("HK_HOG_PATH", NULL);
		}
		int held = h->mutex.reference_count;
		SCOPED_TRACE(held);
		EXPECT_EQ(hogFileFind(h, "a.txt"), a);
		EXPECT_EQ(hogFileFind(h, "new.txt") >= 0, s.new_seen);
		EXPECT_EQ(hogFileFind(h, "B.TXT") >= 0, s.b_seen);
		EXPECT_EQ(hogFileFind(h, "none.txt"), -1);
		EXPECT_EQ(h->mutex.reference_count, held);
		EXPECT_EQ(h->data_access.debug_count, 0);
	}
	EXPECT_EQ(get("a.txt"), "A, changed");
	EXPECT_EQ(get("new.txt"), "newcomer");
}

// The child of ArchivesSurviveAWriterKilledMidWrite: changes the archive
// until it is killed.
TEST(HogOtherProcess, WritesUntilKilled)
{
	if (!hkInChild())
		GTEST_SKIP() << "runs in the child of ArchivesSurviveAWriterKilledMidWrite";
	char path[MAX_PATH], seed[32];
	ASSERT_GT(GetEnvironmentVariableA("HK_HOG_PATH", path, sizeof(path)), 0u);
	ASSERT_GT(GetEnvironmentVariableA("HK_HOG_SEED", seed, sizeof(seed)), 0u);
	srand((unsigned)atoi(seed));
	HogFile *h = hogFileReadEx(path, NULL, 1, NULL, HOG_MUST_EXIST, 1024);
	ASSERT_NE(h, nullptr);
	HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "HkHogKillReady");
	if (ready) {
		SetEvent(ready);
		CloseHandle(ready);
	}
	for (int round = 1;; round++) {
		int i = rand() % 12;
		std::string name = "k" + std::to_string(i);
		if (rand() % 5 == 0) {
			hogFileModifyUpdateNamedSync(h, name.c_str(), NULL, 0, 0, NULL);
		} else {
			std::string d = body(i, round) + std::string(rand() % 3000, 'x');
			hogFileModifyUpdateNamedSync(h, name.c_str(), hkDupBytes(d), (uint32_t)d.size(), (uint32_t)round, NULL);
		}
	}
}

TEST_F(HogModifyTest, ArchivesSurviveAWriterKilledMidWrite)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	for (int i = 0; i < 12; i++)
		ASSERT_EQ(put("k" + std::to_string(i), body(i, 0)), 0);
	hogFileDestroy(h, 1);
	h = NULL;
	HANDLE ready = CreateEventA(NULL, TRUE, FALSE, "HkHogKillReady");
	ASSERT_NE(ready, nullptr);
	wchar_t exe[MAX_PATH];
	ASSERT_TRUE(GetModuleFileNameW(nullptr, exe, MAX_PATH));
	for (int kill = 0; kill < 6; kill++) {
		SCOPED_TRACE(kill);
		ResetEvent(ready);
		SetEnvironmentVariableA("HK_HOG_PATH", (dir + "a.hogg").c_str());
		SetEnvironmentVariableA("HK_HOG_SEED", std::to_string(kill + 1).c_str());
		SetEnvironmentVariableA("HK_TEST_CHILD", "1");
		std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=HogOtherProcess.WritesUntilKilled";
		STARTUPINFOW si = {};
		si.cb = sizeof(si);
		PROCESS_INFORMATION pi = {};
		ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
		SetEnvironmentVariableA("HK_TEST_CHILD", NULL);
		ASSERT_EQ(WaitForSingleObject(ready, 60000), (DWORD)WAIT_OBJECT_0);
		Sleep(20 + 37 * kill); // somewhere in the middle of its writes
		TerminateProcess(pi.hProcess, 9);
		WaitForSingleObject(pi.hProcess, INFINITE);
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);

		// The archive opens (replaying or repairing) and every entry left is
		// whole: one of the versions the writer made.
		int code = -1;
		h = open("a.hogg", 0, &code);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(code, 0);
		char *text = NULL;
		EXPECT_TRUE(hogFileVerifyToEstr(h, &text, false)) << text;
		estrDestroy(&text);
		for (int i = 0; i < 12; i++) {
			std::string got = get(("k" + std::to_string(i)).c_str());
			if (got == "<absent>")
				continue;
			std::string prefix = "entry " + std::to_string(i) + " round ";
			EXPECT_EQ(got.compare(0, prefix.size(), prefix), 0) << got.substr(0, 40);
		}
		hogFileDestroy(h, 1);
		h = NULL;
	}
	SetEnvironmentVariableA("HK_HOG_PATH", NULL);
	SetEnvironmentVariableA("HK_HOG_SEED", NULL);
	CloseHandle(ready);
}

TEST_F(HogModifyTest, AddFolderAddsEachFileUnderItsBaseName)
{
	h = open("a.hogg");
	ASSERT_NE(h, nullptr);
	std::string folder = dir + "in";
	CreateDirectoryA(folder.c_str(), NULL);
	ASSERT_TRUE(hkWriteBytes(folder + "/x.txt", "ex"));
	ASSERT_TRUE(hkWriteBytes(folder + "/y.dat", std::string(300, 'y')));
	hogFileAddFolder(h, folder.c_str(), true);
	EXPECT_EQ(hogFileModifyFlush(h), 0);
	EXPECT_EQ(get("x.txt"), "ex");
	EXPECT_EQ(get("y.dat"), std::string(300, 'y'));
	EXPECT_EQ(hogFileGetFileTimestamp(h, hogFileFind(h, "x.txt")), 0u);
	EXPECT_FALSE(hkPathExists(folder));
	EXPECT_NE(gPrinted.find("Adding " + folder + "/x.txt\n"), std::string::npos) << gPrinted;
}
