// Throughput of 64-byte commands handed to 4 workers: a GenericWorkerThread
// (one command ring read by all workers) beside a std::mutex +
// std::condition_variable queue served by 4 CreateThread workers. Each
// iteration queues a batch and waits until every command was handled.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "GenericWorkerThread.h"
#include "ThreadManager.h"
#include "earray.h"
#include "memtrack.h"

namespace {

struct Cmd64 {
	uint32_t w[16];
};

const int kWorkers = 4;

void setUpOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	Earray_InitSystem();
	tmRegisterMainThread();
}

int batch()
{
	return hkBenchN(100000, 2000);
}

// Trivial work on the payload, so the command is read.
inline uint32_t work(const Cmd64 &c)
{
	return c.w[0] + c.w[15];
}

// ---- GenericWorkerThread -------------------------------------------------------

struct GwtState {
	volatile LONG handled;
	volatile LONG sum;
};

// Counts the command last, so once handled reaches the target all the work is done. With w[0] = 1
// and w[15] = 0 the sum is 1, so the comparison never holds and only makes the result used.
void gwtCmd(void *user, void *payload, GWTThreadContext *)
{
	GwtState *s = (GwtState *)user;
	Cmd64 c;
	memcpy(&c, payload, sizeof(c));
	if (work(c) == 0xFFFFFFFFu)
		InterlockedIncrement(&s->sum);
	InterlockedIncrement(&s->handled);
}

void gwtThroughput(benchmark::State &state, int workers)
{
	setUpOnce();
	GwtState s = {0, 0};
	GenericWorkerThread *wt = gwtCreate(4096, 64, workers, &s, "bench", GWT_LOCKSTYLE_DEFAULT);
	gwtSetThreaded(wt, 1, 0, 1);
	gwtRegisterCmdDispatch(wt, 3, gwtCmd);
	gwtStart(wt, 0);
	Cmd64 c = {};
	c.w[0] = 1;
	const int n = batch();
	for (auto _ : state) {
		// handled stands still here, since the previous pass waited for its whole batch. With
		// 100,000 commands the third pass starts at 200,000 and waits for 300,000.
		LONG want = s.handled + n;
		for (int i = 0; i < n; i++)
			gwtQueueCmd(wt, 3, &c, sizeof(c));
		while (s.handled != want)
			YieldProcessor();
	}
	state.SetItemsProcessed(state.iterations() * n);
	// s lives in this stack frame and the workers hold its address, so the thread object has to go
	// before the function returns.
	gwtDestroy(&wt, 0);
}

void BM_GenericWorkerThread_4Workers_64B(benchmark::State &state)
{
	gwtThroughput(state, kWorkers);
}
// Wall time is used because the commands are handled on other threads than the one running the
// loop.
BENCHMARK(BM_GenericWorkerThread_4Workers_64B)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same with 1 worker: the ring's cost without reader contention.
void BM_GenericWorkerThread_1Worker_64B(benchmark::State &state)
{
	gwtThroughput(state, 1);
}
BENCHMARK(BM_GenericWorkerThread_1Worker_64B)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- std::mutex + std::condition_variable ------------------------------------------

struct CvState {
	// Guards q and stop; the two counters are changed by interlocked operations outside it.
	std::mutex m;
	std::condition_variable cv;
	std::deque<Cmd64> q;
	bool stop = false;
	volatile LONG handled = 0;
	volatile LONG sum = 0;
};

DWORD WINAPI cvWorker(void *arg)
{
	CvState *s = (CvState *)arg;
	for (;;) {
		Cmd64 c;
		{
			std::unique_lock<std::mutex> l(s->m);
			// Waking needs a command or stop. An empty queue after the wait therefore means stop,
			// so commands still queued are handled before a worker leaves.
			s->cv.wait(l, [s] { return s->stop || !s->q.empty(); });
			if (s->q.empty())
				return 0;
			c = s->q.front();
			s->q.pop_front();
		}
		if (work(c) == 0xFFFFFFFFu)
			InterlockedIncrement(&s->sum);
		InterlockedIncrement(&s->handled);
	}
}

void BM_MutexCondvarQueue_4Workers_64B(benchmark::State &state)
{
	setUpOnce();
	CvState *s = new CvState();
	HANDLE th[kWorkers];
	for (int i = 0; i < kWorkers; i++)
		th[i] = CreateThread(nullptr, 0, cvWorker, s, 0, nullptr);
	Cmd64 c = {};
	c.w[0] = 1;
	const int n = batch();
	for (auto _ : state) {
		LONG want = s->handled + n;
		for (int i = 0; i < n; i++) {
			{
				std::lock_guard<std::mutex> l(s->m);
				s->q.push_back(c);
			}
			// Signalled after the lock is released, so the woken worker need not wait for a mutex
			// still held here.
			s->cv.notify_one();
		}
		while (s->handled != want)
			YieldProcessor();
	}
	state.SetItemsProcessed(state.iterations() * n);
	{
		std::lock_guard<std::mutex> l(s->m);
		// Set under the mutex: otherwise a worker between its test and its sleep could miss the
		// wake-up, and the wait below would never end.
		s->stop = true;
	}
	s->cv.notify_all();
	// Every worker must have ended before s is deleted, since each one uses its mutex and queue.
	WaitForMultipleObjects(kWorkers, th, TRUE, INFINITE);
	for (int i = 0; i < kWorkers; i++)
		CloseHandle(th[i]);
	delete s;
}
BENCHMARK(BM_MutexCondvarQueue_4Workers_64B)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
