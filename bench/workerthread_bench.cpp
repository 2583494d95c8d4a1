// One command round trip (owner queues a 16-byte command, the worker's
// handler sends a 16-byte message back, the owner runs its handler) through
// a WorkerThread, beside the same exchange over two std::mutex +
// std::condition_variable queues served by a CreateThread worker.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <benchmark/benchmark.h>

#include "ThreadManager.h"
#include "earray.h"
#include "memtrack.h"
#include "workerthread.h"

namespace {

struct Cmd16 {
	uint32_t w[4];
};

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

// ---- WorkerThread ------------------------------------------------------------

struct WtState {
	WorkerThread *wt;
	volatile uint32_t replies;
};

void echoCmd(void *user, void *data, WTCmdPacket *pkt)
{
	WtState *s = (WtState *)user;
	wtQueueMsg(s->wt, 4, data, sizeof(Cmd16));
}

void replyMsg(void *user, void *data, WTCmdPacket *pkt)
{
	WtState *s = (WtState *)user;
	s->replies = s->replies + 1; // written here only
}

WtState *makeWorker(int blocks = 256)
{
	WtState *s = new WtState();
	s->wt = wtCreate(blocks, blocks, s, "bench", 0);
	wtSetThreaded(s->wt, 1, 0, 1);
	wtRegisterCmdDispatch(s->wt, 3, echoCmd);
	wtRegisterMsgDispatch(s->wt, 4, replyMsg);
	wtStart(s->wt, 0);
	return s;
}

// One command out and its reply back per iteration; wait(wt) runs until the
// reply has been dispatched.
template <class Wait> void workerRoundTrip(benchmark::State &state, Wait wait)
{
	setUpOnce();
	WtState *s = makeWorker();
	Cmd16 c = {{1, 2, 3, 4}};
	for (auto _ : state) {
		uint32_t want = s->replies + 1;
		wtQueueCmd(s->wt, 3, &c, sizeof(c));
		while (s->replies != want)
			wait(s->wt);
	}
	wtDestroy(s->wt);
	delete s;
}

// The owner waits with wtMonitorAndWait (woken by the idle worker).
void BM_WorkerThreadRoundTrip_Wait(benchmark::State &state)
{
	workerRoundTrip(state, [](WorkerThread *wt) { wtMonitorAndWait(wt); });
}
BENCHMARK(BM_WorkerThreadRoundTrip_Wait)->UseRealTime();

// The owner polls its message ring (no system call on the owner's side).
void BM_WorkerThreadRoundTrip_Poll(benchmark::State &state)
{
	workerRoundTrip(state, [](WorkerThread *wt) {
		wtDispatchMessages(wt);
		YieldProcessor();
	});
}
BENCHMARK(BM_WorkerThreadRoundTrip_Poll)->UseRealTime();

// Throughput: 256 commands queued (3 blocks each: rings of 1024 blocks
// hold them all), then all replies collected.
void BM_WorkerThreadBatch256(benchmark::State &state)
{
	setUpOnce();
	WtState *s = makeWorker(1024);
	Cmd16 c = {{1, 2, 3, 4}};
	for (auto _ : state) {
		uint32_t want = s->replies + 256;
		for (int i = 0; i < 256; i++)
			wtQueueCmd(s->wt, 3, &c, sizeof(c));
		while (s->replies != want)
			wtMonitorAndWait(s->wt);
	}
	state.SetItemsProcessed(state.iterations() * 256);
	wtDestroy(s->wt);
	delete s;
}
BENCHMARK(BM_WorkerThreadBatch256)->UseRealTime();

// ---- std::mutex + std::condition_variable ---------------------------------------

struct CvQueue {
	std::mutex m;
	std::condition_variable cv;
	std::deque<Cmd16> q;
	void push(const Cmd16 &c)
	{
		{
			std::lock_guard<std::mutex> l(m);
			q.push_back(c);
		}
		cv.notify_one();
	}
	Cmd16 pop()
	{
		std::unique_lock<std::mutex> l(m);
		cv.wait(l, [this] { return !q.empty(); });
		Cmd16 c = q.front();
		q.pop_front();
		return c;
	}
};

struct CvState {
	CvQueue cmds, replies;
};

DWORD WINAPI cvWorker(void *arg)
{
	CvState *s = (CvState *)arg;
	for (;;) {
		Cmd16 c = s->cmds.pop();
		if (c.w[0] == 0)
			return 0;
		s->replies.push(c);
	}
}

// Ends cvWorker on h (an all-zero command) and frees its state.
void stopCvWorker(CvState *s, HANDLE h)
{
	Cmd16 stop = {{0, 0, 0, 0}};
	s->cmds.push(stop);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	delete s;
}

void BM_MutexCondvarRoundTrip(benchmark::State &state)
{
	setUpOnce();
	CvState *s = new CvState();
	HANDLE h = CreateThread(nullptr, 0, cvWorker, s, 0, nullptr);
	Cmd16 c = {{1, 2, 3, 4}};
	for (auto _ : state) {
		s->cmds.push(c);
		benchmark::DoNotOptimize(s->replies.pop());
	}
	stopCvWorker(s, h);
}
BENCHMARK(BM_MutexCondvarRoundTrip)->UseRealTime();

void BM_MutexCondvarBatch256(benchmark::State &state)
{
	setUpOnce();
	CvState *s = new CvState();
	HANDLE h = CreateThread(nullptr, 0, cvWorker, s, 0, nullptr);
	Cmd16 c = {{1, 2, 3, 4}};
	for (auto _ : state) {
		for (int i = 0; i < 256; i++)
			s->cmds.push(c);
		for (int i = 0; i < 256; i++)
			benchmark::DoNotOptimize(s->replies.pop());
	}
	state.SetItemsProcessed(state.iterations() * 256);
	stopCvWorker(s, h);
}
BENCHMARK(BM_MutexCondvarBatch256)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
