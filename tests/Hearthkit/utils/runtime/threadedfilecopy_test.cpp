// Threaded file copy: the synchronous mode's results (empty, missing,
// folder, read only, too large), a locked executable moved aside, the
// in-flight admission rule, the write lock, and many copies on four threads.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_autoruns.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "threadedfilecopy.h"

namespace {

struct Done {
	std::string source;
	int success;
	uint32_t total;
	std::string data; // what the request held at its completion
};
std::vector<Done> gDone;
std::vector<std::pair<uint32_t, uint32_t>> gProgress;
DWORD gOwner;
int gCompletionOffOwner;

std::mutex gProgressLock; // progress comes from the copy threads
void onProgress(TFCRequest *, uint32_t done, uint32_t total)
{
	std::lock_guard<std::mutex> hold(gProgressLock);
	gProgress.push_back({done, total});
}
void onDone(TFCRequest *r, int success, uint32_t total)
{
	if (GetCurrentThreadId() != gOwner)
		gCompletionOffOwner++;
	gDone.push_back({r->source, success, total, r->data ? std::string((const char *)r->data, r->size) : ""});
}

std::string pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		s[i] = (char)(seed >> 16);
	}
	return s;
}

struct TfcTest : testing::Test {
	std::string dir;
	void SetUp() override
	{
		dir = hkTestFolder("tfc");
		gDone.clear();
		gProgress.clear();
		gOwner = GetCurrentThreadId();
		gCompletionOffOwner = 0;
	}
	void TearDown() override { hkClearFolder(dir); }
	std::string path(const char *name) { return dir + name; }
	TFCRequest *request(const std::string &src, const std::string &dst, uint32_t flags = 0)
	{
		return tfcRequestCreate(src.c_str(), dst.c_str(), flags, onProgress, onDone, nullptr);
	}
};

TEST_F(TfcTest, SynchronousResults)
{
	tfcInit(0);
	ASSERT_TRUE(hkWriteBytes(path("empty.bin"), ""));
	std::string big = pattern(200000, 7); // four pieces: 3 x 65536 + 3392
	ASSERT_TRUE(hkWriteBytes(path("big.bin"), big));
	CreateDirectoryA(path("folder").c_str(), nullptr);
	CreateDirectoryA(path("out").c_str(), nullptr);
	ASSERT_TRUE(hkWriteBytes(path("out/longer.bin"), pattern(300000, 9))); // overwritten and cut
	const struct {
		const char *src;
		const char *dst;
		uint32_t flags;
		int success;
		uint32_t total;
		bool written;
	} cases[] = {
		{"empty.bin", "out/empty.bin", 0, 1, 0, true},
		{"big.bin", "out/sub/big.bin", 0, 1, 200000, true},
		{"big.bin", "out/longer.bin", 0, 1, 200000, true},
		{"empty.bin", "out/longer.bin", 0, 1, 0, true},
		{"big.bin", "out/ro.bin", TFC_READ_ONLY, 1, 200000, false},
		{"missing.bin", "out/missing.bin", 0, 0, 1, false},
		{"folder", "out/folder.bin", 0, 0, 1, false},
	};
	uint64_t inFlight = tfcMemoryInFlight();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.src);
		gDone.clear();
		gProgress.clear();
		tfcQueueRequest(request(path(c.src), path(c.dst), c.flags));
		EXPECT_TRUE(gDone.empty()); // completions come from tfcProcessResults
		EXPECT_EQ(tfcPendingCount(), 1);
		tfcProcessResults(nullptr);
		ASSERT_EQ(gDone.size(), 1u);
		EXPECT_EQ(gDone[0].success, c.success);
		EXPECT_EQ(gDone[0].total, c.total);
		EXPECT_EQ(tfcPendingCount(), 0);
		EXPECT_EQ(tfcMemoryInFlight(), inFlight);
		EXPECT_EQ(hkPathExists(path(c.dst)), c.written);
		if (c.written) {
			EXPECT_EQ(hkReadWholeFile(path(c.dst).c_str(), "?"), std::string(pattern(c.total, 7)));
		}
		if (c.success) {
			EXPECT_EQ(gDone[0].data, pattern(c.total, 7));
		}
	}
	// The read-only request reported its progress piece by piece.
	gProgress.clear();
	tfcQueueRequest(request(path("big.bin"), path("out/ro2.bin"), TFC_READ_ONLY));
	tfcWaitForAll(nullptr);
	EXPECT_EQ(gProgress, (std::vector<std::pair<uint32_t, uint32_t>>{
		{0, 200000}, {65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}));
}

TEST_F(TfcTest, FilesOfFourGiBAreRefused)
{
	tfcInit(0);
	const struct {
		uint64_t size;
		int success;
	} cases[] = {
		{0x100000000ull, 0},
		{0x100000000ull + 10, 0},
	};
	for (const auto &c : cases) {
		HANDLE h = CreateFileA(path("huge.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		LARGE_INTEGER at;
		at.QuadPart = (LONGLONG)c.size;
		ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
		ASSERT_TRUE(SetEndOfFile(h)); // sparse where the disk allows
		CloseHandle(h);
		gDone.clear();
		uint64_t inFlight = tfcMemoryInFlight();
		tfcQueueRequest(request(path("huge.bin"), path("huge_out.bin")));
		tfcProcessResults(nullptr);
		ASSERT_EQ(gDone.size(), 1u);
		EXPECT_EQ(gDone[0].success, c.success);
		EXPECT_EQ(gDone[0].total, 1u);
		EXPECT_FALSE(hkPathExists(path("huge_out.bin")));
		EXPECT_EQ(tfcMemoryInFlight(), inFlight);
		DeleteFileA(path("huge.bin").c_str());
	}
}

TEST_F(TfcTest, LockedExecutableIsMovedToItsBackupName)
{
	tfcInit(0);
	ASSERT_TRUE(hkWriteBytes(path("new.EXE"), "new program"));
	CreateDirectoryA(path("bin").c_str(), nullptr);
	ASSERT_TRUE(hkWriteBytes(path("bin/game.EXE"), "old program"));
	ASSERT_TRUE(hkWriteBytes(path("bin/game.EXE.bak"), "older backup"));
	// A running program: readable, renameable, not writable.
	HANDLE running = CreateFileA(path("bin/game.EXE").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
		nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(running, INVALID_HANDLE_VALUE);
	tfcQueueRequest(request(path("new.EXE"), path("bin/game.EXE")));
	tfcProcessResults(nullptr);
	ASSERT_EQ(gDone.size(), 1u);
	EXPECT_EQ(gDone[0].success, 1);
	EXPECT_EQ(hkReadWholeFile(path("bin/game.EXE").c_str(), "?"), "new program");
	EXPECT_EQ(hkReadWholeFile(path("bin/game.EXE.bak").c_str(), "?"), "old program");

	// A locked file of another kind is not moved: the copy fails.
	ASSERT_TRUE(hkWriteBytes(path("bin/data.txt"), "old data"));
	HANDLE locked = CreateFileA(path("bin/data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
		nullptr, OPEN_EXISTING, 0, nullptr);
	gDone.clear();
	tfcQueueRequest(request(path("new.EXE"), path("bin/data.txt")));
	tfcProcessResults(nullptr);
	ASSERT_EQ(gDone.size(), 1u);
	EXPECT_EQ(gDone[0].success, 0);
	EXPECT_EQ(gDone[0].total, 1u);
	EXPECT_EQ(hkReadWholeFile(path("bin/data.txt").c_str(), "?"), "old data");
	CloseHandle(locked);
	CloseHandle(running);
}

struct Admit {
	uint64_t size;
	volatile LONG admitted;
};
DWORD WINAPI admitThread(void *arg)
{
	Admit *a = (Admit *)arg;
	tfcMemoryInFlightWaitAndAdd(a->size);
	InterlockedExchange(&a->admitted, 1);
	return 0;
}

TEST_F(TfcTest, InFlightAdmission)
{
	const uint64_t MiB = 1048576;
	uint64_t base = tfcMemoryInFlight();
	ASSERT_EQ(base, 0u);
	// Admitted: at most 150 MiB in flight, or the total stays <= 300 MiB.
	const struct {
		uint64_t inFlight, size;
		bool admitted;
	} cases[] = {
		{100 * MiB, 200 * MiB, true},
		{150 * MiB, 1000 * MiB, true},
		{160 * MiB, 140 * MiB, true},
		{160 * MiB, 200 * MiB, false},
		{301 * MiB, 1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.inFlight / MiB);
		tfcMemoryInFlightAdd(c.inFlight);
		Admit a = {c.size, 0};
		HANDLE h = CreateThread(nullptr, 0, admitThread, &a, 0, nullptr);
		bool done = WaitForSingleObject(h, c.admitted ? 5000 : 400) == WAIT_OBJECT_0;
		EXPECT_EQ(done, c.admitted);
		tfcMemoryInFlightRemove(c.inFlight); // lets a waiting one in
		ASSERT_EQ(WaitForSingleObject(h, 5000), (DWORD)WAIT_OBJECT_0);
		CloseHandle(h);
		EXPECT_EQ(a.admitted, 1);
		EXPECT_EQ(tfcMemoryInFlight(), c.size);
		tfcMemoryInFlightRemove(c.size);
	}
}

struct Status {
	int calls = 0, lastRings = 0, maxTotal = 0;
};
Status gStatus;
void onStatus(int total, int rings, const int *perRing)
{
	gStatus.calls++;
	gStatus.lastRings = rings;
	int sum = 0;
	for (int i = 0; i < rings; i++)
		sum += perRing[i];
	EXPECT_EQ(sum, total);
	if (total > gStatus.maxTotal)
		gStatus.maxTotal = total;
}

std::string srcName(int i) { return "src" + std::to_string(i) + ".bin"; }
std::string dstName(int i) { return "dst/" + std::to_string(i) + ".bin"; }

TEST_F(TfcTest, ManyFilesOnFourThreads)
{
	tfcInit(4);
	const int n = 60;
	for (int i = 0; i < n; i++) {
		ASSERT_TRUE(hkWriteBytes(path(srcName(i).c_str()), pattern(1000 + i * 7919, i)));
	}
	// The write lock held here holds back every destination write.
	tfcFileWriteLock();
	for (int i = 0; i < n; i++) {
		tfcQueueRequest(request(path(srcName(i).c_str()), path(dstName(i).c_str())));
	}
	Sleep(200);
	tfcProcessResults(nullptr);
	EXPECT_TRUE(gDone.empty());
	EXPECT_FALSE(hkPathExists(path("dst/0.bin")) && hkReadWholeFile(path("dst/0.bin").c_str()).size() > 0);
	tfcFileWriteUnlock();
	gStatus = Status();
	tfcWaitForAll(onStatus);
	EXPECT_EQ(tfcPendingCount(), 0);
	EXPECT_GE(tfcThreadCount(), 1);
	EXPECT_LE(tfcThreadCount(), 4);
	EXPECT_EQ(gStatus.lastRings, tfcThreadCount() + 1);
	EXPECT_GT(gStatus.calls, 0);
	EXPECT_EQ(gCompletionOffOwner, 0);
	ASSERT_EQ(gDone.size(), (size_t)n);
	for (const Done &d : gDone)
		EXPECT_EQ(d.success, 1) << d.source;
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(hkReadWholeFile(path(dstName(i).c_str()).c_str(), "?"), pattern(1000 + i * 7919, i)) << i;
	}
	EXPECT_EQ(tfcMemoryInFlight(), 0u);
	std::lock_guard<std::mutex> hold(gProgressLock);
	EXPECT_GE(gProgress.size(), (size_t)n * 2); // a start and an end per file at least
}

} // namespace
