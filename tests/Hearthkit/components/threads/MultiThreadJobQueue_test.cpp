// MultiThreadJobQueue: the owner alone, the limit of three jobs, feeding an
// idle queue only from queues with more than 2 tasks left, output order per
// queue, jobs back to back, and destroy stopping the workers.
#include <windows.h>
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "MultiThreadJobQueue.h"

namespace {

struct JobRun {
	MultiThreadJobQueue *q = nullptr;
	int job = -1;
	int nTasks = 0;
	int outputsPerTask = 0;
	int blockingTask = -1;
	std::vector<DWORD> ranOn;
	volatile LONG ran = 0;
	std::vector<intptr_t> outputs;
};
JobRun *gRun;

void task(void *t, void *)
{
	intptr_t id = (intptr_t)t - 1;
	gRun->ranOn[(size_t)id] = GetCurrentThreadId();
	if (id == gRun->blockingTask)
		Sleep(100); // the finisher rebalances meanwhile
	for (int k = 0; k < gRun->outputsPerTask; k++)
		mtJobQueueAddOutput(gRun->q, gRun->job, (void *)(id * 16 + k + 1));
	InterlockedIncrement(&gRun->ran);
}

void output(void *o)
{
	gRun->outputs.push_back((intptr_t)o - 1);
}

// Starts a job, adds n tasks, marks it ready and (unless the owner helps)
// its input complete, then finishes it.
void runJob(JobRun &r, int n, int ownerHelps)
{
	gRun = &r;
	r.nTasks = n;
	r.ranOn.assign((size_t)n, 0);
	r.job = mtJobQueueStartJob(r.q, task, output, nullptr, ownerHelps);
	ASSERT_GE(r.job, 0);
	for (intptr_t i = 0; i < n; i++)
		mtJobQueueAddTask(r.q, r.job, (void *)(i + 1));
	mtJobQueueSetReadyForProcessing(r.q, r.job);
	if (!ownerHelps)
		mtJobQueueInputComplete(r.q, r.job);
	mtJobQueueFinishJob(r.q, r.job);
}

TEST(MultiThreadJobQueueTest, WithoutWorkersTheOwnerRunsEveryTaskInsideFinish)
{
	JobRun r;
	r.q = mtJobQueueCreate(0, 0, nullptr, 0, "alone");
	r.outputsPerTask = 2;
	EXPECT_EQ(mtJobQueueGetNumQueues(r.q), 1);
	gRun = &r;
	r.ranOn.assign(50, 0);
	r.job = mtJobQueueStartJob(r.q, task, output, nullptr, 0); // owner help forced on
	for (intptr_t i = 0; i < 50; i++)
		mtJobQueueAddTask(r.q, r.job, (void *)(i + 1));
	mtJobQueueSetReadyForProcessing(r.q, r.job);
	EXPECT_EQ(r.ran, 0) << "nothing runs before the finish";
	mtJobQueueFinishJob(r.q, r.job);
	EXPECT_EQ(r.ran, 50);
	for (DWORD t : r.ranOn)
		EXPECT_EQ(t, GetCurrentThreadId());
	ASSERT_EQ(r.outputs.size(), 100u);
	for (size_t i = 0; i < r.outputs.size(); i++)
		EXPECT_EQ(r.outputs[i], (intptr_t)((i / 2) * 16 + i % 2)) << i;
	{
		HkAssertRecorder rec;
		mtJobQueueAddTask(r.q, r.job, (void *)1);
		EXPECT_TRUE(rec.contains("!pJob->bInputQueueingComplete"));
		mtJobQueueAddTask(r.q, r.job, nullptr);
		EXPECT_TRUE(rec.contains("pData"));
	}
	mtJobQueueDestroy(r.q);
}

TEST(MultiThreadJobQueueTest, AFourthJobInProgressIsRefused)
{
	JobRun r;
	r.q = mtJobQueueCreate(0, 2, nullptr, 0, "four");
	gRun = &r;
	r.ranOn.assign(30, 0);
	int jobs[3];
	for (int j = 0; j < 3; j++) {
		jobs[j] = mtJobQueueStartJob(r.q, task, output, nullptr, 1);
		EXPECT_EQ(jobs[j], j);
	}
	{
		HkAssertRecorder rec;
		EXPECT_EQ(mtJobQueueStartJob(r.q, task, output, nullptr, 1), -1);
		EXPECT_TRUE(rec.contains("pManager->iNumJobsInProgress < MAX_SIMULTANEOUS_JOBS && \"You're doing it wrong\""));
	}
	// The three run one after another, each finished in turn.
	for (int j = 0; j < 3; j++) {
		for (intptr_t i = 0; i < 10; i++)
			mtJobQueueAddTask(r.q, jobs[j], (void *)(j * 10 + i + 1));
		mtJobQueueSetReadyForProcessing(r.q, jobs[j]);
	}
	for (int j = 0; j < 3; j++) {
		r.job = jobs[j];
		mtJobQueueFinishJob(r.q, jobs[j]);
		EXPECT_EQ(r.ran, (j + 1) * 10);
	}
	EXPECT_EQ(r.q->iNumJobsInProgress, 0);
	mtJobQueueDestroy(r.q);
}

TEST(MultiThreadJobQueueTest, OnlyQueuesWithMoreThanTwoTasksLeftFeedAnIdleOne)
{
	// Two workers, the owner does not help: worker 0 finishes (and feeds),
	// tasks alternate between queue 0 and queue 1. Task 1 (queue 1's first)
	// takes 100 ms; queue 0's tasks are done long before.
	struct Case { int tasks; bool moved; } cases[] = {{4, false}, {6, true}, {12, true}};
	for (const Case &c : cases) {
		JobRun r;
		r.q = mtJobQueueCreate(0, 2, nullptr, 0, "feed");
		r.blockingTask = 1;
		runJob(r, c.tasks, 0);
		EXPECT_EQ(r.ran, c.tasks);
		DWORD w1 = r.q->threads[1].threadId;
		bool moved = false;
		for (int i = 1; i < c.tasks; i += 2)
			moved |= r.ranOn[(size_t)i] != w1;
		EXPECT_EQ(moved, c.moved) << c.tasks << " tasks: queue 1 had " << c.tasks / 2 << " left";
		for (int i = 0; i < c.tasks; i += 2)
			EXPECT_EQ(r.ranOn[(size_t)i], r.q->threads[0].threadId);
		mtJobQueueDestroy(r.q);
	}
}

TEST(MultiThreadJobQueueTest, OutputsOfOneTaskQueueArriveInTheOrderAdded)
{
	JobRun r;
	r.q = mtJobQueueCreate(40000, 3, nullptr, 0, "outputs");
	r.outputsPerTask = 3;
	for (int round = 0; round < 20; round++) {
		r.outputs.clear();
		r.ran = 0;
		runJob(r, 2000, round % 2);
		ASSERT_EQ(r.ran, 2000);
		ASSERT_EQ(r.outputs.size(), 6000u);
		// Per task the outputs come as added (a task runs on one queue).
		std::vector<int> next(2000, 0);
		int bad = 0;
		for (intptr_t o : r.outputs) {
			size_t id = (size_t)(o / 16);
			bad += (o % 16) != next[id]++;
		}
		EXPECT_EQ(bad, 0) << round;
	}
	mtJobQueueDestroy(r.q);
}

TEST(MultiThreadJobQueueTest, DestroyStopsIdleWorkers)
{
	for (int i = 0; i < 5; i++) {
		MultiThreadJobQueue *q = mtJobQueueCreate(100, 4, nullptr, 0, "destroy");
		std::vector<HANDLE> handles;
		for (int t = 0; t < 4; t++) {
			HANDLE h;
			DuplicateHandle(GetCurrentProcess(), q->threads[t].threadHandle, GetCurrentProcess(), &h, 0, FALSE,
				DUPLICATE_SAME_ACCESS);
			handles.push_back(h);
		}
		mtJobQueueDestroy(q);
		for (HANDLE h : handles) {
			EXPECT_EQ(WaitForSingleObject(h, 0), (DWORD)WAIT_OBJECT_0) << "the worker ended";
			CloseHandle(h);
		}
	}
}

} // namespace
