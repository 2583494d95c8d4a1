// The free thread: freeing on the calling thread when it is off, the
// input-queue floor, and frees and destructors through a queue of 2.
#include <windows.h>
#include <stdint.h>

#include "hk_test.h"
#include "ThreadManager.h"
#include "earray.h"
#include "memtrack.h"
#include "FreeThread.h"
#include "MultiWorkerThread.h"

namespace {

class FreeThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
	}
};

volatile LONG gDestroyed;
volatile DWORD gDestroyThread;

void destroyInt(void *p)
{
	gDestroyThread = GetCurrentThreadId();
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	InterlockedIncrement(&gDestroyed);
}

TEST_F(FreeThreadTest, OffRunsTheDestructorBeforeReturning)
{
	EXPECT_FALSE(freeThreadQueue(nullptr, destroyInt, "destroyInt", nullptr));
	setUseFreeThread(0);
	gDestroyed = 0;
	void *p = memTrackMalloc(16, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	EXPECT_TRUE(freeThreadQueue(p, destroyInt, "destroyInt", nullptr));
	EXPECT_EQ(gDestroyed, 1);
	EXPECT_EQ(gDestroyThread, GetCurrentThreadId());
	EXPECT_TRUE(freeThreadQueue(memTrackMalloc(8, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__), nullptr, nullptr, nullptr));
	EXPECT_EQ(freeThreadGet(), nullptr) << "no free thread when it is off";
	setUseFreeThread(1);
}

TEST_F(FreeThreadTest, InputQueueSizesBelowThreeGiveTwo)
{
	struct Case { int set, length; } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {16384, 16384}};
	int saved = gFreeThreadInputQueueSize;
	for (const Case &c : cases) {
		setFreeThreadInputQueueSize(c.set);
		EXPECT_EQ(freeThreadInputQueueLength(), c.length) << c.set;
	}
	setFreeThreadInputQueueSize(saved);
}

TEST_F(FreeThreadTest, AQueueOfTwoStillFreesEverythingOnTheFreeThread)
{
	if (freeThreadGet())
		GTEST_SKIP() << "the free thread already exists in this process";
	setFreeThreadInputQueueSize(0);
	gDestroyed = 0;
	const int n = 200;
	for (int i = 0; i < n; i++) {
		void *p = memTrackMalloc(32, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		ASSERT_TRUE(freeThreadQueue(p, i % 2 ? destroyInt : nullptr, "destroyInt", nullptr));
	}
	MultiWorkerThread *ft = freeThreadGet();
	ASSERT_NE(ft, nullptr);
	EXPECT_EQ(ft->inputQueue->maximumLength, 2u);
	EXPECT_EQ(ft->workerCount, 1);
	EXPECT_STREQ(tmGetThreadName(ft->workers[0].pManagedThread), "FreeThread:0");
	while (!mwtInputQueueIsEmpty(ft))
		Sleep(1);
	mwtWaitForProcessed(ft);
	EXPECT_EQ(gDestroyed, n / 2);
	EXPECT_NE(gDestroyThread, GetCurrentThreadId());
	setFreeThreadInputQueueSize(16384);
}

} // namespace
