// 10^6 trivial tasks run by 4 workers and the owner: a MultiThreadJobQueue
// job (the owner helps) beside a std::vector of tasks behind a std::mutex
// that the same 5 threads pop from.
#include <windows.h>
#include <stdint.h>
#include <mutex>
#include <vector>
#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "MultiThreadJobQueue.h"
#include "memtrack.h"

namespace {

// Measures the cost of handing out tasks, as the tasks themselves do almost nothing. Both rows
// pass the integers 1 to n as task pointers to trivialTask, and create their threads outside the
// timed loop. In the peer row the workers sleep on an event, then drain one shared vector together
// with the owner, who waits for the count of finished tasks before it begins another round.
const int kWorkers = 4;

int taskCount()
{
	return hkBenchN(1000000, 20000);
}

volatile LONG gSum;

void trivialTask(void *task, void *)
{
	// Tasks are numbered from 1, so this branch is not taken; the test is the whole work of a
	// task.
	if ((uintptr_t)task == 0)
		InterlockedIncrement(&gSum);
}

void BM_MultiThreadJobQueue_1MTrivialTasks(benchmark::State &state)
{
	memTrackInit();
	const int n = taskCount();
	MultiThreadJobQueue *q = mtJobQueueCreate(n, kWorkers, nullptr, 0, "bench");
	for (auto _ : state) {
		int job = mtJobQueueStartJob(q, trivialTask, nullptr, nullptr, 1);
		for (intptr_t i = 1; i <= n; i++)
			mtJobQueueAddTask(q, job, (void *)i);
		mtJobQueueSetReadyForProcessing(q, job);
		mtJobQueueFinishJob(q, job);
	}
	state.SetItemsProcessed(state.iterations() * n);
	mtJobQueueDestroy(q);
}
BENCHMARK(BM_MultiThreadJobQueue_1MTrivialTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

struct VecJob {
	std::mutex m;
	std::vector<void *> tasks;
	// Tells a vector that is empty for good from one the owner is still filling.
	bool inputDone = false;
	bool stop = false;
	volatile LONG done = 0;
	HANDLE start;
};

// Pops until the input is complete and the vector is empty.
void drain(VecJob *v)
{
	for (;;) {
		void *t;
		{
			std::lock_guard<std::mutex> l(v->m);
			if (v->tasks.empty()) {
				if (v->inputDone)
					return;
				// Null can mean "nothing yet" because no task has the value 0; the thread then
				// yields and looks again.
				t = nullptr;
			} else {
				t = v->tasks.back();
				v->tasks.pop_back();
			}
		}
		if (t) {
			trivialTask(t, nullptr);
			// Raised after the task has run, so done == n means finished, not merely popped.
			InterlockedIncrement(&v->done);
		} else
			Sleep(0);
	}
}

DWORD WINAPI vecWorker(void *arg)
{
	VecJob *v = (VecJob *)arg;
	for (;;) {
		WaitForSingleObject(v->start, INFINITE);
		if (v->stop)
			return 0;
		drain(v);
	}
}

void BM_MutexTaskVector_1MTrivialTasks(benchmark::State &state)
{
	const int n = taskCount();
	VecJob *v = new VecJob();
	// Manual reset, so one SetEvent lets all the workers through and the event stays set until the
	// round ends.
	v->start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	HANDLE th[kWorkers];
	for (int i = 0; i < kWorkers; i++)
		th[i] = CreateThread(nullptr, 0, vecWorker, v, 0, nullptr);
	for (auto _ : state) {
		v->done = 0;
		{
			std::lock_guard<std::mutex> l(v->m);
			// Must come before SetEvent: a worker that woke to the last round's true would find
			// the vector empty and leave drain early.
			v->inputDone = false;
		}
		SetEvent(v->start);
		for (intptr_t i = 1; i <= n; i++) {
			std::lock_guard<std::mutex> l(v->m);
			v->tasks.push_back((void *)i);
		}
		{
			std::lock_guard<std::mutex> l(v->m);
			v->inputDone = true;
		}
		drain(v); // the owner helps too
		// drain returns once the vector is empty, while workers may still be running their last
		// tasks. Without this wait their increments could land after the next round's reset of
		// done.
		while (v->done != n)
			YieldProcessor();
		ResetEvent(v->start);
	}
	state.SetItemsProcessed(state.iterations() * n);
	// Set before the event, since a worker reads stop only after its wait returns.
	v->stop = true;
	SetEvent(v->start);
	// The workers use v and its event, so they must have ended before either goes.
	WaitForMultipleObjects(kWorkers, th, TRUE, INFINITE);
	for (int i = 0; i < kWorkers; i++)
		CloseHandle(th[i]);
	CloseHandle(v->start);
	delete v;
}
BENCHMARK(BM_MutexTaskVector_1MTrivialTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
