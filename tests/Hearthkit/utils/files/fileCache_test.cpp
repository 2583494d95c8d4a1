// The file cache (sticky wanted parts, reloads on a new time stamp only,
// the five-second purge, held contents across purges and reloads on another
// thread) and the timestamp cache on its directory monitors.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "cmdlineopts.h"
#include "FolderCache.h"
#include "file.h"
#include "fileCache.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "hogg.h"
#include "piglib.h"
#include "memlog.h"
#include "memtrack.h"
#include "memtracklog.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// MD5("abc") = 90 01 50 98 ...: its first word, little-endian.
const uint32_t kAbcChecksum = 0x98500190u;
// MD5("") = d4 1d 8c d9 ...
const uint32_t kEmptyChecksum = 0xd98c1dd4u;

void setTime(const std::string &path, int64_t unixSeconds)
{
	HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
		OPEN_EXISTING, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	ULARGE_INTEGER t;
	t.QuadPart = ((uint64_t)unixSeconds + 11644473600ull) * 10000000ull;
	FILETIME ft = {t.LowPart, t.HighPart};
	SetFileTime(h, NULL, NULL, &ft);
	CloseHandle(h);
}

void writeAt(const std::string &path, const std::string &bytes, int64_t unixSeconds)
{
	ASSERT_TRUE(hkWriteBytes(path, bytes)) << path;
	setTime(path, unixSeconds);
}

std::string contentsOf(const char *name)
{
	int size = -1;
	const char *p = (const char *)fileCachedAlloc(name, &size);
	return p ? std::string(p, (size_t)size) : std::string("<null>");
}

int64_t g_fakeTicks;
int64_t fakeTicks() { return g_fakeTicks; }
int64_t seconds(double s) { return (int64_t)(s * (double)timerCpuSpeed64()); }

struct CacheTest : testing::Test {
	std::string root, data;
	void SetUp() override
	{
		HkTempDataDir dirs = hkStartWithTempDataDir("hk_fcache_", "c");
		root = dirs.root;
		data = dirs.data;
		fileCacheSetTrustTimestamps(0);
		// Empty the cache: every record is older than five seconds from here
		// (the fake clock only moves forward).
		int64_t now = timerCpuTicks64();
		g_fakeTicks = (g_fakeTicks > now ? g_fakeTicks : now) + seconds(3600);
		fileCacheSetTickSourceForTest(fakeTicks);
		fileCachePurge();
	}
	void TearDown() override
	{
		g_fakeTicks += seconds(3600);
		fileCachePurge();
		fileCacheSetTickSourceForTest(NULL);
		fileCacheSetTrustTimestamps(0);
		fileDataDirsResetForTest();
		cmdLineSetForTest(NULL);
		hkClearFolder(root + "/");
		RemoveDirectoryA(root.c_str());
	}
};

} // namespace

TEST_F(CacheTest, WantedPartsStickAndOnlyANewTimeStampReloads)
{
	writeAt(data + "/a.txt", "abc", 1600000000);
	struct FileCacheData *rec = FileCacheData("a.txt", FILECACHE_WANT_CONTENTS, 0);
	ASSERT_NE(rec->data, nullptr);
	EXPECT_EQ(std::string((const char *)rec->data, rec->size), "abc");
	EXPECT_EQ(rec->checksum, 0u); // not asked for yet
	EXPECT_EQ(rec->timestamp, 1600000000);
	// The same record by any spelling of the name; asking for the checksum
	// keeps the contents.
	EXPECT_EQ(FileCacheData("A.TXT", FILECACHE_WANT_CHECKSUM, 0), rec);
	EXPECT_EQ(FileCacheData((data + "/a.txt").c_str(), FILECACHE_WANT_CHECKSUM, 0), rec);
	EXPECT_EQ(rec->checksum, kAbcChecksum);
	EXPECT_NE(rec->data, nullptr);

	// New bytes under the same time stamp: nothing is read again.
	writeAt(data + "/a.txt", "xyz!", 1600000000);
	FileCacheData("a.txt", FILECACHE_WANT_CHECKSUM, 0);
	EXPECT_EQ(std::string((const char *)rec->data, rec->size), "abc");
	EXPECT_EQ(rec->checksum, kAbcChecksum);

	// A new time stamp: a checksum request refreshes both parts.
	writeAt(data + "/a.txt", "", 1600000100);
	FileCacheData("a.txt", FILECACHE_WANT_CHECKSUM, 0);
	EXPECT_EQ(rec->size, 0u);
	EXPECT_EQ(rec->checksum, kEmptyChecksum);
	EXPECT_EQ(rec->timestamp, 1600000100);

	// A given time stamp stands for the file system's answer.
	writeAt(data + "/a.txt", "abc", 1600000100);
	int size = 0;
	EXPECT_EQ(fileCachedAllocAtTime("a.txt", &size, 1600000100), rec->data);
	EXPECT_EQ(size, 0);
	const char *again = (const char *)fileCachedAllocAtTime("a.txt", &size, 5);
	EXPECT_EQ(std::string(again, (size_t)size), "abc");
	EXPECT_EQ(rec->checksum, kAbcChecksum);
}

TEST_F(CacheTest, TrustedTimeStampsAreNotAskedAgain)
{
	writeAt(data + "/t.txt", "abc", 1600000000);
	EXPECT_EQ(fileCachedChecksum("t.txt"), kAbcChecksum);
	fileCacheSetTrustTimestamps(1);
	writeAt(data + "/t.txt", "", 1600000200);
	EXPECT_EQ(fileCachedChecksum("t.txt"), kAbcChecksum);
	fileCacheSetTrustTimestamps(0);
	EXPECT_EQ(fileCachedChecksum("t.txt"), kEmptyChecksum);
}

TEST_F(CacheTest, ChecksumsOfMissingAndOutsideFiles)
{
	struct {
		const char *what;
		std::string name;
		std::string bytes; // empty name: no file
		uint32_t want;
	} cases[] = {
		{"missing", "none/here.txt", "", 0},
		{"in a folder", "sub/b.txt", "abc", kAbcChecksum},
		{"outside the data directories", root + "/outside.txt", "abc", kAbcChecksum},
		{"missing outside", root + "/nothing.txt", "", 0},
	};
	CreateDirectoryA((data + "/sub").c_str(), NULL);
	writeAt(data + "/sub/b.txt", "abc", 1600000000);
	writeAt(root + "/outside.txt", "abc", 1600000000);
	for (auto &c : cases)
		EXPECT_EQ(fileCachedChecksum(c.name.c_str()), c.want) << c.what;
	EXPECT_EQ(contentsOf("none/here.txt"), "<null>");
}

TEST_F(CacheTest, RecordsUnusedForFiveSecondsArePurged)
{
	writeAt(data + "/a.txt", "a", 1600000000);
	writeAt(data + "/b.txt", "b", 1600000000);
	const int64_t t0 = g_fakeTicks + seconds(100);
	// Each step: the time, a file requested then ("" none), the records left
	// after the purge.
	struct {
		double at;
		const char *request;
		int left;
	} steps[] = {
		{0, "a.txt", 2},  // b too, below; both used now
		{3, "b.txt", 2},  // within five seconds of the last purge: no purge
		{6, "", 1},       // a unused since 0
		{9, "", 1},       // too soon again
		{11.5, "", 0},    // b unused since 3
	};
	for (auto &s : steps) {
		g_fakeTicks = t0 + seconds(s.at);
		if (s.request[0])
			fileCachedAlloc(s.request, NULL);
		if (s.at == 0)
			fileCachedAlloc("b.txt", NULL);
		fileCachePurge();
		EXPECT_EQ(fileCacheCount(), s.left) << "at " << s.at;
	}
}

TEST_F(CacheTest, ArchivedChecksumsComeFromTheIndex)
{
	// An archive entry whose stored checksum is not its contents' MD5: the
	// cache answers the stored one, so it never read the data.
	CreateDirectoryA((data + "/piggs").c_str(), NULL);
	{
		HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
		hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
		hogEnterDataAccess(h);
		NewPigEntry n = {};
		n.fname = "arch/x.txt";
		n.size = 3;
		n.data = hkMalloc(3);
		memcpy(n.data, "abc", 3);
		pigChecksumAndPackEntry(&n, 0);
		n.checksum[0] = 0x12345678u;
		hogFileAddFileDuringCreate(h, n.fname, n.data, n.pack_size ? n.pack_size : n.size, 5, NULL, 0,
			n.pack_size ? n.size : 0, n.checksum);
		hogLeaveDataAccess(h);
		ASSERT_TRUE(hogFileWriteFresh(h, (data + "/piggs/a.hogg").c_str()));
		hogFileDestroy(h, 1);
	}
	FolderCacheSetMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
	fileDataDirsResetForTest();
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	EXPECT_EQ(fileCachedChecksum("arch/x.txt"), 0x12345678u);
	writeAt(data + "/plain.txt", "abc", 1600000000);
	EXPECT_EQ(fileCachedChecksum("plain.txt"), kAbcChecksum);
	fileDataDirsResetForTest();
	FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY);
}

namespace {

struct Reader {
	const void *data = nullptr;
	int size = 0;
	std::string want;
	HANDLE got = nullptr, go = nullptr;
	bool intact = false;
};

DWORD WINAPI readHeld(void *p)
{
	Reader *r = (Reader *)p;
	r->data = fileCachedAllocHeld("big.bin", &r->size);
	bool ok = r->data && r->size == (int)r->want.size() && !memcmp(r->data, r->want.data(), r->want.size());
	SetEvent(r->got);
	// The other thread reloads the file and purges the record meanwhile.
	WaitForSingleObject(r->go, 10000);
	r->intact = ok && memcmp(r->data, r->want.data(), r->want.size()) == 0;
	fileCachedRelease(r->data);
	return 0;
}

} // namespace

TEST_F(CacheTest, HeldContentsOutliveReloadsAndPurgesOnAnotherThread)
{
	const int savedFill = fill_on_free;
	fill_on_free = 1; // a freed block would read back as fill
	std::string big(65536, 0);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + 3);
	writeAt(data + "/big.bin", big, 1600000000);

	Reader r;
	r.want = big;
	r.got = CreateEventW(NULL, TRUE, FALSE, NULL);
	r.go = CreateEventW(NULL, TRUE, FALSE, NULL);
	HANDLE th = CreateThread(NULL, 0, readHeld, &r, 0, NULL);
	ASSERT_EQ(WaitForSingleObject(r.got, 10000), WAIT_OBJECT_0);
	// A new version is loaded in place of the held one, and the record is
	// purged, while the reader holds the old one.
	writeAt(data + "/big.bin", std::string(100, 'n'), 1600000500);
	EXPECT_EQ(contentsOf("big.bin"), std::string(100, 'n'));
	fileCachePurge();
	g_fakeTicks += seconds(60);
	fileCachePurge();
	EXPECT_EQ(fileCacheCount(), 0);
	SetEvent(r.go);
	WaitForSingleObject(th, 10000);
	CloseHandle(th);
	EXPECT_TRUE(r.intact);
	fileCachePurge();
	EXPECT_EQ(memTrackValidateAllHeaps(), 1);

	// Contents handed out without a hold stay readable until the next purge
	// even when another request loads a newer version.
	writeAt(data + "/big.bin", big, 1600000600);
	int size = 0;
	const char *old = (const char *)fileCachedAlloc("big.bin", &size);
	writeAt(data + "/big.bin", "new", 1600000700);
	EXPECT_EQ(contentsOf("big.bin"), "new");
	EXPECT_EQ(memcmp(old, big.data(), big.size()), 0);
	fileCachePurge();
	EXPECT_EQ(memTrackValidateAllHeaps(), 1);
	fill_on_free = savedFill;
	CloseHandle(r.got);
	CloseHandle(r.go);
}

TEST_F(CacheTest, ReleasingContentsNotHeldIsReported)
{
	HkAssertRecorder rec;
	int x = 0;
	fileCachedRelease(&x);
	EXPECT_TRUE(rec.raised("0"));
}

TEST_F(CacheTest, DumpListsRecordsAndSizes)
{
	writeAt(data + "/a.txt", std::string(2048, 'a'), 1600000000);
	writeAt(data + "/b.txt", "b", 1600000000);
	fileCachedAlloc("a.txt", NULL);
	fileCachedAlloc("b.txt", NULL);
	gPrinted.clear();
	printfSetHook(capturePrint);
	fileCacheDump();
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted.find("File Cache (2 elements):\n"), 0u) << gPrinted;
	EXPECT_NE(gPrinted.find("  a.txt                                    : 2.0K\n"), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("  b.txt                                    : 1B\n"), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find("Total size: 2.0K\n"), std::string::npos) << gPrinted;
}

// ---- Timestamp cache ---------------------------------------------------------------

namespace {

struct StampTest : testing::Test {
	std::string dir;
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		dir = hkTestFolder("hk_fstamp_");
	}
	void TearDown() override
	{
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
};

bool waitForStamp(const std::string &path, int64_t want)
{
	for (int i = 0; i < 400; i++) {
		if (fileCachedTimestamp(path.c_str()) == want)
			return true;
		Sleep(5);
	}
	return false;
}

} // namespace

TEST_F(StampTest, TimesFollowTheFolderMonitorAndTheLastReleaseRemovesIt)
{
	const int folders = fileCacheTimestampFolderCount();
	std::string a = dir + "a.hogg", b = dir + "b.lock", c = dir + "c.hogg";
	writeAt(a, "a", 1500000000);
	writeAt(b, "b", 1500000100);
	EXPECT_EQ(fileCachedTimestamp(a.c_str()), 1500000000);
	EXPECT_EQ(fileCachedTimestamp(b.c_str()), 1500000100);
	EXPECT_EQ(fileCachedTimestamp(c.c_str()), -1); // not there yet
	EXPECT_EQ(fileCacheTimestampFolderCount(), folders + 1);
	EXPECT_GE(fileCacheTimestampFileCount(), 3);

	// Changes reach the cache through the monitor, a file that appears too.
	setTime(a, 1500000500);
	EXPECT_TRUE(waitForStamp(a, 1500000500));
	writeAt(c, "c", 1500000900);
	EXPECT_TRUE(waitForStamp(c, 1500000900));
	EXPECT_EQ(fileCachedTimestamp(b.c_str()), 1500000100);
	DeleteFileA(b.c_str());
	EXPECT_TRUE(waitForStamp(b, -1));

	// Backslashes and a doubled slash name the same file.
	std::string back = a;
	for (char &ch : back)
		if (ch == '/')
			ch = '\\';
	EXPECT_EQ(fileCachedTimestamp(back.c_str()), 1500000500);

	fileCacheTimestampRelease(a.c_str());
	fileCacheTimestampRelease(b.c_str());
	EXPECT_EQ(fileCacheTimestampFolderCount(), folders + 1);
	fileCacheTimestampRelease(c.c_str());
	EXPECT_EQ(fileCacheTimestampFolderCount(), folders);
	// Asked again, the file is stat'ed anew under a new monitor.
	EXPECT_EQ(fileCachedTimestamp(a.c_str()), 1500000500);
	EXPECT_EQ(fileCacheTimestampFolderCount(), folders + 1);
	fileCacheTimestampRelease(a.c_str());
	EXPECT_EQ(fileCacheTimestampFolderCount(), folders);
}

TEST_F(StampTest, OverflowRescansAndBadPathsAnswerMinusOne)
{
	std::string a = dir + "a.hogg";
	writeAt(a, "a", 1500000000);
	EXPECT_EQ(fileCachedTimestamp(a.c_str()), 1500000000);
	// A batch of changes lost by the monitor (its buffer overflowed): the
	// cache logs it and stats every file of the folder again.
	memlog_clear(&memlog_default);
	fileCacheTimestampLoseChangesForTest(a.c_str());
	EXPECT_EQ(fileCachedTimestamp(a.c_str()), 1500000000);
	// (the log keeps the line without its newline)
	std::string want = "Buffer overrun in fileCache for " + dir.substr(0, dir.size() - 1) + ": rescanning.";
	bool logged = false;
	int n = memlog_default.count < 256 ? memlog_default.count : 256;
	for (int i = 0; i < n; i++)
		if (want == memlog_default.entries[i].text)
			logged = true;
	EXPECT_TRUE(logged) << want;
	fileCacheTimestampRelease(a.c_str());

	HkAssertRecorder rec;
	EXPECT_EQ(fileCachedTimestamp((dir + std::string(300, 'x')).c_str()), -1);
	EXPECT_EQ(fileCachedTimestamp(""), -1);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(StampTest, DumpCountsFoldersAndFiles)
{
	std::string a = dir + "a.hogg", b = dir + "b.hogg";
	writeAt(a, "a", 1500000000);
	writeAt(b, "b", 1500000000);
	const int folders = fileCacheTimestampFolderCount(), files = fileCacheTimestampFileCount();
	fileCachedTimestamp(a.c_str());
	fileCachedTimestamp(b.c_str());
	gPrinted.clear();
	printfSetHook(capturePrint);
	fileCacheTimestampDump();
	printfSetHook(NULL);
	std::string folder = dir.substr(0, dir.size() - 1);
	std::string line = "  " + folder + std::string(folder.size() < 40 ? 40 - folder.size() : 0, ' ') + " : 2 files\n";
	EXPECT_EQ(gPrinted.find("File Timestamp Cache (" + std::to_string(folders + 1) + " elements):\n"), 0u) << gPrinted;
	EXPECT_NE(gPrinted.find(line), std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find(std::to_string(files + 2) + " total files\n"), std::string::npos) << gPrinted;
	fileCacheTimestampRelease(a.c_str());
	fileCacheTimestampRelease(b.c_str());
}
