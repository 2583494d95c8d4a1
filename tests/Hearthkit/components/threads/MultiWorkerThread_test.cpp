// MultiWorkerThread: every item reaches a worker, outputs with and without a
// limit, a full input queue, destroy waiting for busy workers, and the
// queue-length floor.
#include <windows.h>
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "ThreadManager.h"
#include "earray.h"
#include "MultiWorkerThread.h"

namespace {

// Drives a worker pool through the file-level pointer gMwt, because the callbacks receive only the
// item and must reach the pool and the counters through globals. Each test resets the counters it
// checks before it creates a pool. Where a check needs finished work, the owner first waits for an
// empty input queue, then for the workers to finish, and only then reads the counters.
class MultiWorkerThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
	}
};

MultiWorkerThread *gMwt;
volatile LONG gInputs, gOutputs, gOutputSum;
DWORD gMainThread;
volatile LONG gOnMain;

void countInput(void *item)
{
	InterlockedIncrement(&gInputs);
	if (GetCurrentThreadId() == gMainThread)
		InterlockedIncrement(&gOnMain);
	// A full output queue makes the worker yield and try again, so no result is dropped.
	while (!mwtQueueOutput(gMwt, item))
		Sleep(0); // the owner drains below
}

void countOutput(void *item)
{
	InterlockedIncrement(&gOutputs);
	InterlockedExchangeAdd(&gOutputSum, (LONG)(intptr_t)item);
}

TEST_F(MultiWorkerThreadTest, EveryItemIsProcessedAndOutputsRespectMaxCount)
{
	gInputs = 0;
	gOutputs = 0;
	gOutputSum = 0;
	gOnMain = 0;
	gMainThread = GetCurrentThreadId();
	int prio[3] = {0, 0, 0};
	// The owner takes outputs only after mwtWaitForProcessed, so the 4096 output slots must hold
	// all 1000 results; with too few, workers would still be retrying in countInput during that
	// wait.
	gMwt = mwtCreate(64, 4096, 3, nullptr, prio, countInput, countOutput, "mwtTest");
	ASSERT_NE(gMwt, nullptr);
	ASSERT_NE(gMwt->outputQueue, nullptr);
	EXPECT_STREQ(tmGetThreadName(gMwt->workers[2].pManagedThread), "mwtTest:2");
	const int n = 1000;
	for (intptr_t i = 1; i <= n; i++)
		ASSERT_TRUE(mwtQueueInput(gMwt, (void *)i, 1));
	// An empty input queue shows only that the items were taken; the last ones may still be inside
	// countInput, which the next wait covers.
	while (!mwtInputQueueIsEmpty(gMwt))
		Sleep(1);
	mwtWaitForProcessed(gMwt);
	EXPECT_EQ(gInputs, n);
	EXPECT_EQ(gOnMain, 0);
	EXPECT_EQ(mwtProcessOutputQueueEx(gMwt, 3), 3);
	EXPECT_EQ(gOutputs, 3);
	// A limit of 0 means no limit, so this call takes the remaining 997.
	EXPECT_EQ(mwtProcessOutputQueueEx(gMwt, 0), n - 3);
	// The sum, 500500 for 1 to 1000, also catches one item lost and another delivered twice, which
	// the count alone would miss.
	EXPECT_EQ(gOutputSum, n * (n + 1) / 2);
	EXPECT_EQ(mwtProcessOutputQueueEx(gMwt, 0), 0);
	mwtDestroy(gMwt);
}

TEST_F(MultiWorkerThreadTest, NoWorkersTheOwnerTakesInputItself)
{
	gInputs = 0;
	gMwt = mwtCreate(8, 8, 0, nullptr, nullptr, countInput, countOutput, "none");
	mwtQueueInput(gMwt, (void *)5, 0);
	// With no workers the callback runs inside this call on the owner's thread, and its output
	// waits in the queue until it is processed below.
	EXPECT_TRUE(mwtProcessOneInput(gMwt));
	EXPECT_FALSE(mwtProcessOneInput(gMwt));
	EXPECT_EQ(gInputs, 1);
	EXPECT_EQ(mwtProcessOutputQueueEx(gMwt, 0), 1);
	mwtDestroy(gMwt);
}

TEST_F(MultiWorkerThreadTest, QueueLengthsBelowTwoGiveTwo)
{
	for (int len : {0, 1, 2}) {
		MultiWorkerThread *m = mwtCreate(len, len, 0, nullptr, nullptr, countInput, countOutput, "len");
		EXPECT_EQ(m->inputQueue->maximumLength, 2u) << len;
		EXPECT_EQ(m->outputQueue->maximumLength, 2u) << len;
		EXPECT_EQ(XLFQueueAdd(m->inputQueue, (void *)1), XLFQUEUE_OK);
		// One slot of the ring stays free, so a length of 2 holds a single item.
		EXPECT_EQ(XLFQueueAdd(m->inputQueue, (void *)1), XLFQUEUE_FULL);
		mwtDestroy(m);
	}
	HkAssertRecorder rec;
	MultiWorkerThread *m = mwtCreate(4, 4, 0, nullptr, nullptr, nullptr, nullptr, "noinput");
	EXPECT_TRUE(rec.raised("pProcessInputFunc"));
	mwtDestroy(m);
}

// One worker blocks on the first item until released.
HANDLE gRelease;
volatile LONG gSeen;
volatile LONG gFinished;

void blockingInput(void *)
{
	// Only the first item gets 1 back and waits; later items pass straight through.
	if (InterlockedIncrement(&gSeen) == 1)
		WaitForSingleObject(gRelease, INFINITE);
	Sleep(5);
	InterlockedIncrement(&gFinished);
}

DWORD WINAPI queueThird(void *)
{
	mwtQueueInput(gMwt, (void *)3, 1);
	return 0;
}

TEST_F(MultiWorkerThreadTest, AFullInputQueueReturnsOnlyAfterAWorkerMadeRoom)
{
	gSeen = 0;
	gFinished = 0;
	gRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	gMwt = mwtCreate(2, 0, 1, nullptr, nullptr, blockingInput, nullptr, "full");
	mwtQueueInput(gMwt, (void *)1, 1);
	// Item 1 must have left the queue before item 2 goes in, so that item 2 fills the slot and
	// item 3 finds no room.
	while (gSeen == 0)
		Sleep(1);
	mwtQueueInput(gMwt, (void *)2, 1); // the one free slot
	HANDLE th = CreateThread(nullptr, 0, queueThird, nullptr, 0, nullptr);
	EXPECT_EQ(WaitForSingleObject(th, 100), (DWORD)WAIT_TIMEOUT) << "blocked while the queue is full";
	SetEvent(gRelease);
	EXPECT_EQ(WaitForSingleObject(th, 10000), (DWORD)WAIT_OBJECT_0);
	CloseHandle(th);
	while (!mwtInputQueueIsEmpty(gMwt))
		Sleep(1);
	mwtWaitForProcessed(gMwt);
	EXPECT_EQ(gFinished, 3);
	mwtDestroy(gMwt);
	CloseHandle(gRelease);
}

void slowInput(void *)
{
	Sleep(20);
	InterlockedIncrement(&gFinished);
}

TEST_F(MultiWorkerThreadTest, DestroyWaitsForBusyWorkers)
{
	for (int round = 0; round < 3; round++) {
		gFinished = 0;
		MultiWorkerThread *m = mwtCreate(64, 0, 4, nullptr, nullptr, slowInput, nullptr, "busy");
		for (int i = 0; i < 4; i++)
			mwtQueueInput(m, (void *)1, 1);
		// Each item takes 20 ms, so after 5 ms the workers are normally still busy with theirs.
		Sleep(5);
		mwtDestroy(m); // workers are inside slowInput
		LONG atDestroy = gFinished;
		// A worker still inside slowInput would raise gFinished within 20 ms, so 50 ms is enough
		// to expose one that outlived the destroy.
		Sleep(50);
		EXPECT_EQ(gFinished, atDestroy) << "no worker ran after destroy returned";
	}
}

} // namespace
