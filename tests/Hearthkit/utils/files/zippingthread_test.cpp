// "ZippingThread": jobs run in queue order on the worker; their callbacks
// run on the thread that calls zippingThreadMonitor.
#include "hk_test.h"
#include "hk_child.h"
#include "hk_asserthook.h"

#include <string.h>
#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "ThreadManager.h"
#include "earray.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "workerthread.h"
#include "zippingthread.h"
#include "zutils.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The callbacks fill this record without a lock because they run on the test's own thread, which
// the first test checks through the thread field. Assigning a new Done wipes it between phases.
struct Done
{
	std::vector<int> order; // user data tags in callback order
	DWORD thread = 0;
	// Indexed by the job's tag, so a tag used with onZipped or onFile must stay in 0 to 7.
	Bytes zipped[8];
	unsigned int fileLen = 0;
	uint32_t adler = 0;
	bool fileNull = false;
	bool unzipOk = false;
	unsigned int produced = 0;
};
Done sDone;

// The tag travels as an integer inside the user data pointer. The compressed block belongs to the
// callback, which copies it into the tag's slot and then frees it.
void onZipped(void *zipped, unsigned int len, void *userData)
{
	int tag = (int)(intptr_t)userData;
	sDone.order.push_back(tag);
	sDone.thread = GetCurrentThreadId();
	sDone.zipped[tag].assign((unsigned char *)zipped, (unsigned char *)zipped + len);
	memTrackFree(zipped, MEMTRACK_BLOCK_ORDINARY);
}

// fileNull, fileLen and adler are overwritten by each call, so after several jobs they describe
// the last one. Only the compressed bytes are kept per tag.
void onFile(void *zipped, unsigned int len, unsigned int fileLen, uint32_t adler, void *userData)
{
	int tag = (int)(intptr_t)userData;
	sDone.order.push_back(tag);
	sDone.fileNull = zipped == nullptr;
	sDone.fileLen = fileLen;
	sDone.adler = adler;
	if (zipped)
		sDone.zipped[tag].assign((unsigned char *)zipped, (unsigned char *)zipped + len);
	memTrackFree(zipped, MEMTRACK_BLOCK_ORDINARY);
}

// Nothing is freed here: dst is the test's own vector, passed to unzipDataAsync.
void onUnzipped(bool success, const void *src, unsigned int srcLen, void *dst, unsigned int cap, unsigned int produced,
	void *userData)
{
	sDone.order.push_back((int)(intptr_t)userData);
	sDone.unzipOk = success;
	sDone.produced = produced;
}

// Pumps the monitor until count callbacks have arrived, giving up after 2000 rounds of 5 ms, about
// ten seconds. A timeout is silent, so callers must check the order list afterwards.
void waitFor(size_t count)
{
	for (int i = 0; i < 2000 && sDone.order.size() < count; i++)
	{
		zippingThreadMonitor();
		if (sDone.order.size() < count)
			Sleep(5);
	}
}

class ZippingThread : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
		sDone = Done();
	}
};

} // namespace

// Runs in a child: the worker is made by the process's first request.
TEST_F(ZippingThread, JobsRunInOrderAndCallbacksComeOnTheMonitoringThread)
{
	// The parent only starts the child and checks its exit code. The null check below needs a
	// process in which no job has been queued yet.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("ZippingThread.JobsRunInOrderAndCallbacksComeOnTheMonitoringThread"), 0u);
		return;
	}
	zippingThreadMonitor(); // nothing before the first request
	EXPECT_EQ(zippingThreadGet(), nullptr);

	// The first job is forty times larger than the second, so a small job overtaking a large one
	// would show in the order.
	Bytes a(200000, 'a'), b(5000);
	for (size_t i = 0; i < b.size(); i++)
		b[i] = (unsigned char)(i * 7);
	zipDataAsync(a.data(), (unsigned)a.size(), onZipped, (void *)1);
	zipDataAsync(b.data(), (unsigned)b.size(), onZipped, (void *)2);
	ASSERT_NE(zippingThreadGet(), nullptr);
	EXPECT_STREQ(wtGetName(zippingThreadGet()), "ZippingThread");
	waitFor(2);
	ASSERT_EQ(sDone.order, (std::vector<int>{1, 2}));
	EXPECT_EQ(sDone.thread, GetCurrentThreadId());
	unsigned int l = 0;
	void *ref = zipDataEx(b.data(), (unsigned)b.size(), &l, 9, false, 0);
	EXPECT_EQ(sDone.zipped[2], Bytes((unsigned char *)ref, (unsigned char *)ref + l)) << "level 9, rsync off";
	memTrackFree(ref, MEMTRACK_BLOCK_ORDINARY);

	// Unzip back on the worker, then a too-small destination.
	const Bytes &z = sDone.zipped[1];
	Bytes out(a.size());
	unzipDataAsync(z.data(), (unsigned)z.size(), out.data(), (unsigned)out.size(), onUnzipped, (void *)3);
	waitFor(3);
	ASSERT_EQ(sDone.order.size(), 3u);
	EXPECT_TRUE(sDone.unzipOk);
	EXPECT_EQ(sDone.produced, a.size());
	EXPECT_EQ(out, a);
	// With room for 100 of the 200000 bytes the job reports failure, yet still says how many bytes
	// it wrote.
	unzipDataAsync(z.data(), (unsigned)z.size(), out.data(), 100, onUnzipped, (void *)4);
	waitFor(4);
	EXPECT_FALSE(sDone.unzipOk);
	EXPECT_EQ(sDone.produced, 100u);

	// The library's frame tick runs the callbacks too.
	zipDataAsync(b.data(), (unsigned)b.size(), onZipped, (void *)5);
	// waitFor is not used here because it calls zippingThreadMonitor itself and would hide a frame
	// tick that runs no callbacks.
	for (int i = 0; i < 2000 && sDone.order.size() < 5; i++)
	{
		hearthkitOncePerFrame(-1, -1);
		if (sDone.order.size() < 5)
			Sleep(5);
	}
	EXPECT_EQ(sDone.order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(ZippingThread, ZipsAFileWithItsChecksumAndReportsAMissingOne)
{
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	std::string path = std::string(dir) + "zippingthread_test.bin";
	Bytes content(30000);
	// Each block of 1000 bytes shifts the text by one more, from 0 up to 29, so blocks swapped or
	// lost in reading would change the result.
	for (size_t i = 0; i < content.size(); i++)
		content[i] = (unsigned char)("zipping "[i % 8] + (i / 1000));
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	DWORD written = 0;
	WriteFile(h, content.data(), (DWORD)content.size(), &written, nullptr);
	CloseHandle(h);

	zipFileAsync(path.c_str(), onFile, (void *)5);
	zipFileAsync("no such file here.bin", onFile, (void *)6);
	waitFor(2);
	// Both jobs have reported by now, so the three checks below see the values of job 6, while job
	// 5's bytes are still in their own slot.
	ASSERT_EQ(sDone.order, (std::vector<int>{5, 6}));
	EXPECT_TRUE(sDone.fileNull) << "the missing file";
	EXPECT_EQ(sDone.fileLen, 0u);
	EXPECT_EQ(sDone.adler, 0u);
	const Bytes &z = sDone.zipped[5];
	Bytes back(content.size());
	uLongf len = (uLongf)back.size();
	ASSERT_EQ(uncompress(back.data(), &len, z.data(), (uLong)z.size()), Z_OK);
	EXPECT_EQ(back, content);

	// Job 5 runs again alone because job 6 overwrote its length and checksum. This also empties
	// the vector that z refers to.
	sDone = Done();
	zipFileAsync(path.c_str(), onFile, (void *)5);
	waitFor(1);
	EXPECT_FALSE(sDone.fileNull);
	EXPECT_EQ(sDone.fileLen, content.size());
	// The checksum covers the file's original bytes, not the compressed ones, and starts from 1 as
	// Adler-32 does.
	EXPECT_EQ(sDone.adler, (uint32_t)adler32(1, content.data(), (uInt)content.size()));
	DeleteFileA(path.c_str());

	sDone = Done();
	std::string tooLong(300, 'x');
	// The recorder must exist before the call. The path is refused with one assert and the
	// callback runs before zipFileAsync returns, so there is no waitFor.
	HkAssertRecorder rec;
	zipFileAsync(tooLong.c_str(), onFile, (void *)7);
	EXPECT_EQ(rec.count(), 1u);
	EXPECT_EQ(sDone.order, (std::vector<int>{7})) << "refused at once";
	EXPECT_TRUE(sDone.fileNull);
}
