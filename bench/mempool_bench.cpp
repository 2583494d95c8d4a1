// Pools beside the tracked heap and HeapAlloc (process heap), one thread and
// four CreateThread threads, and with frees on another thread than the
// allocation; the lock-free queue beside a mutex-guarded std::deque with four
// producers and four consumers.
#include <windows.h>
#include <stdint.h>
#include <atomic>
#include <deque>
#include <mutex>
#include <benchmark/benchmark.h>

#include "earray.h"
#include "hk_bench.h"
#include "memorypool.h"
#include "memtrack.h"
#include "threadsafememorypool.h"
#include "threadsafequeue.h"

namespace {

const int kBatch = 64;        // nodes live at once per round
const int kNodeSize = 32;
const int kRoundsPerThread = hkBenchN(4000, 40); // 4000 x 64 alloc/free pairs per thread

// Shared by the worker and hand-off threads. It is set up once and kept until the process ends,
// since benchmarks registered later use it too.
ThreadSafeMemoryPool g_tsmp;

// The flag is a plain bool, so this is called on the benchmark's own thread before it starts
// workers. Repeat calls return at once, which matters because the library may run a benchmark
// function several times while it settles on an iteration count.
void setUpOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	Earray_InitSystem();
	tsmpInit(&g_tsmp, 1024, kNodeSize, 0, "benchTSMP", __FILE__);
}

enum Kind { POOL, TSMP, TRACKED, HEAPALLOC };

// pool is set for POOL and null for the other kinds. rounds is read by workerMain; the one-thread
// benchmark calls round itself.
struct Worker {
	Kind kind;
	MemoryPool *pool;
	int rounds;
};

// One round: kBatch nodes allocated, touched, then freed.
inline void round(Worker *w, void **nodes)
{
	HANDLE heap = GetProcessHeap();
	// The kind is chosen once per round, outside the loops, so the 64 allocations and 64 frees
	// carry no dispatch cost. Allocating the whole batch before the first free makes the allocator
	// hand out 64 nodes that are live together instead of recycling one. The frees go in
	// allocation order.
	switch (w->kind) {
	case POOL:
		for (int i = 0; i < kBatch; i++)
			nodes[i] = mpAlloc_dbg(w->pool, 0, __FILE__, __LINE__);
		for (int i = 0; i < kBatch; i++)
			mpFree_dbg(w->pool, nodes[i], __FILE__, __LINE__);
		break;
	case TSMP:
		for (int i = 0; i < kBatch; i++)
			nodes[i] = tsmpAlloc(&g_tsmp);
		for (int i = 0; i < kBatch; i++)
			tsmpFree(&g_tsmp, nodes[i]);
		break;
	case TRACKED:
		for (int i = 0; i < kBatch; i++)
			nodes[i] = memTrackMalloc(kNodeSize, 1, __FILE__, __LINE__);
		for (int i = 0; i < kBatch; i++)
			memTrackFree(nodes[i], 1);
		break;
	case HEAPALLOC:
		for (int i = 0; i < kBatch; i++)
			nodes[i] = HeapAlloc(heap, 0, kNodeSize);
		for (int i = 0; i < kBatch; i++)
			HeapFree(heap, 0, nodes[i]);
		break;
	}
	benchmark::DoNotOptimize(nodes[0]);
}

DWORD WINAPI workerMain(void *p)
{
	Worker *w = (Worker *)p;
	void *nodes[kBatch];
	for (int r = 0; r < w->rounds; r++)
		round(w, nodes);
	return 0;
}

// The caller owns the pool and passes it to destroyMemoryPool after the timed loop.
MemoryPool *makePool()
{
	MemoryPool *p = createMemoryPoolNamed("benchPool");
	initMemoryPool(p, kNodeSize, 256);
	mpSetMode(p, 0); // raw speed: no zero/0xFA fills
	return p;
}

void BM_AllocFree1Thread(benchmark::State &state, Kind kind)
{
	setUpOnce();
	Worker w = { kind, kind == POOL ? makePool() : nullptr, 1 };
	void *nodes[kBatch];
	for (auto _ : state)
		round(&w, nodes);
	state.SetItemsProcessed(state.iterations() * kBatch); // alloc/free pairs
	if (w.pool)
		destroyMemoryPool(w.pool);
}

// Four threads each run kRoundsPerThread rounds; a MemoryPool is per thread
// (one thread at a time per pool), the others are shared.
void BM_AllocFree4Threads(benchmark::State &state, Kind kind)
{
	setUpOnce();
	Worker w[4];
	for (int i = 0; i < 4; i++)
		w[i] = { kind, kind == POOL ? makePool() : nullptr, kRoundsPerThread };
	// An iteration times thread creation, the rounds and the join. The registrations ask for real
	// time because the work runs on other threads, whose CPU time the main thread's clock does not
	// see.
	for (auto _ : state) {
		HANDLE h[4];
		for (int i = 0; i < 4; i++)
			h[i] = CreateThread(nullptr, 0, workerMain, &w[i], 0, nullptr);
		// TRUE waits for all four threads, so the handles can be closed and w handed to the next
		// iteration's threads.
		WaitForMultipleObjects(4, h, TRUE, INFINITE);
		for (HANDLE x : h)
			CloseHandle(x);
	}
	// With 4000 rounds, one iteration is 4 * 4000 * 64 = 1,024,000 pairs.
	state.SetItemsProcessed(state.iterations() * 4 * kRoundsPerThread * kBatch);
	for (auto &x : w)
		if (x.pool)
			destroyMemoryPool(x.pool);
}

BENCHMARK_CAPTURE(BM_AllocFree1Thread, MemoryPool, POOL);
BENCHMARK_CAPTURE(BM_AllocFree1Thread, TSMP, TSMP);
BENCHMARK_CAPTURE(BM_AllocFree1Thread, TrackedHeap, TRACKED);
BENCHMARK_CAPTURE(BM_AllocFree1Thread, HeapAlloc, HEAPALLOC);
BENCHMARK_CAPTURE(BM_AllocFree4Threads, MemoryPoolPerThread, POOL)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AllocFree4Threads, TSMP, TSMP)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AllocFree4Threads, TrackedHeap, TRACKED)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AllocFree4Threads, HeapAlloc, HEAPALLOC)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Cross-thread frees: two pairs of threads; in each pair one allocates and
// hands every node over a private single-producer ring, the other frees it.

const int kHandOffNodes = hkBenchN(200000, 2000); // per pair and iteration
const int kRingSize = 1024;

// tail counts nodes put in and is advanced by the allocator thread; head counts nodes taken out
// and is advanced by the freer. Both run freely and are reduced modulo kRingSize at the slot
// access. As 1024 divides 2^32, the slot order survives a wrap of the counters.
struct HandOff {
	Kind kind;
	void *ring[kRingSize];
	std::atomic<uint32_t> head{0}, tail{0};
};

DWORD WINAPI handOffAllocator(void *p)
{
	HandOff *h = (HandOff *)p;
	HANDLE heap = GetProcessHeap();
	for (int i = 0; i < kHandOffNodes; i++) {
		void *node = h->kind == TSMP ? tsmpAlloc(&g_tsmp) : HeapAlloc(heap, 0, kNodeSize);
		uint32_t t = h->tail.load(std::memory_order_relaxed);
		// The ring is full when the difference is 1024, for example tail 1024 and head 0; the
		// unsigned subtraction holds across a wrap. The acquire load pairs with the freer's
		// release store, so a slot is overwritten after its old node was read.
		while (t - h->head.load(std::memory_order_acquire) == kRingSize)
			YieldProcessor();
		h->ring[t % kRingSize] = node;
		// Stored after the slot is written; the release order lets the freer see the node once it
		// sees the new tail.
		h->tail.store(t + 1, std::memory_order_release);
	}
	return 0;
}

DWORD WINAPI handOffFreer(void *p)
{
	HandOff *h = (HandOff *)p;
	HANDLE heap = GetProcessHeap();
	for (int i = 0; i < kHandOffNodes; i++) {
		uint32_t hd = h->head.load(std::memory_order_relaxed);
		while (h->tail.load(std::memory_order_acquire) == hd)
			YieldProcessor();
		// The slot is read before head moves on, because after that store the allocator may reuse
		// it.
		void *node = h->ring[hd % kRingSize];
		h->head.store(hd + 1, std::memory_order_release);
		if (h->kind == TSMP)
			tsmpFree(&g_tsmp, node);
		else
			HeapFree(heap, 0, node);
	}
	return 0;
}

void BM_CrossThreadFree(benchmark::State &state, Kind kind)
{
	setUpOnce();
	static HandOff pairs[2];
	for (auto _ : state) {
		HANDLE h[4];
		for (int i = 0; i < 2; i++) {
			pairs[i].kind = kind;
			// The previous iteration's threads have been joined, so nothing else touches the
			// counters here. Equal counters mean an empty ring, and old pointers left in the slots
			// are not read.
			pairs[i].head = 0;
			pairs[i].tail = 0;
			h[2 * i] = CreateThread(nullptr, 0, handOffAllocator, &pairs[i], 0, nullptr);
			h[2 * i + 1] = CreateThread(nullptr, 0, handOffFreer, &pairs[i], 0, nullptr);
		}
		WaitForMultipleObjects(4, h, TRUE, INFINITE);
		for (HANDLE x : h)
			CloseHandle(x);
	}
	state.SetItemsProcessed(state.iterations() * 2 * kHandOffNodes);
}
BENCHMARK_CAPTURE(BM_CrossThreadFree, TSMP, TSMP)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrossThreadFree, HeapAlloc, HEAPALLOC)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Queues: 4 producers, 4 consumers, kQueueValues values per iteration.

const int kQueueValues = hkBenchN(400000, 4000);

struct MutexQueue {
	std::mutex mu;
	std::deque<void *> q;
	size_t limit = 1024;
	bool add(void *v)
	{
		std::lock_guard<std::mutex> l(mu);
		if (q.size() >= limit)
			return false;
		q.push_back(v);
		return true;
	}
	bool remove(void **v)
	{
		std::lock_guard<std::mutex> l(mu);
		if (q.empty())
			return false;
		*v = q.front();
		q.pop_front();
		return true;
	}
};

// One of lf and mq is set and the other null; producers and consumers test lf to pick the queue.
struct QueueRun {
	XLFQueue *lf;
	MutexQueue *mq;
	volatile LONG remaining; // values not consumed (0 after the run)
	int perProducer;
	volatile LONG producersLeft;
};

// The same polite retry for both queues (full or empty): an exponential
// spin of up to kMaxBackOff pauses.
const int kMaxBackOff = 64;
inline void backOff(int n)
{
	for (int i = 0; i < n; i++)
		YieldProcessor();
}

DWORD WINAPI queueProducer(void *p)
{
	QueueRun *r = (QueueRun *)p;
	// The values are the numbers 1 to perProducer cast to pointers; they are counted and not
	// dereferenced, and none is null. The wait starts again at 1 for each value and doubles up to
	// 64 while the queue refuses it.
	for (int i = 1; i <= r->perProducer; i++) {
		void *v = (void *)(uintptr_t)i;
		for (int wait = 1;; wait = wait < kMaxBackOff ? wait * 2 : kMaxBackOff) {
			if (r->lf ? XLFQueueAdd(r->lf, v) == XLFQUEUE_OK : r->mq->add(v))
				break;
			backOff(wait);
		}
	}
	InterlockedDecrement(&r->producersLeft);
	return 0;
}

DWORD WINAPI queueConsumer(void *p)
{
	QueueRun *r = (QueueRun *)p;
	void *v;
	int wait = 1;
	LONG taken = 0;
	for (;;) {
		bool got = r->lf ? XLFQueueRemove(r->lf, &v) == XLFQUEUE_OK : r->mq->remove(&v);
		if (got) {
			taken++;
			wait = 1;
		} else if (r->producersLeft == 0) {
			break; // all produced and the queue is empty
		} else {
			backOff(wait);
			wait = wait < kMaxBackOff ? wait * 2 : kMaxBackOff;
		}
	}
	// Each consumer keeps its tally local and subtracts it once, so counting adds no shared write
	// per value.
	InterlockedExchangeAdd(&r->remaining, -taken);
	return 0;
}

// Args: producers, consumers (equal numbers of values per producer).
void BM_Queue(benchmark::State &state, bool lockFree)
{
	setUpOnce();
	const int producers = (int)state.range(0), consumers = (int)state.range(1);
	XLFQueueCreationInfo info = { 0, 1025, nullptr, nullptr };
	XLFQueue *lf = nullptr;
	XLFQueueCreate(&info, &lf);
	MutexQueue mq;
	for (auto _ : state) {
		// perProducer is an integer quotient while remaining starts at the full count, so the
		// number of producers must divide kQueueValues. 400000 / 4 gives 100000 each, but three
		// producers would send 399999 and leave remaining at 1.
		QueueRun run = { lockFree ? lf : nullptr, lockFree ? nullptr : &mq, kQueueValues, kQueueValues / producers, producers };
		// Producers plus consumers must stay within 16; the largest registered pair uses 8.
		HANDLE h[16];
		int n = 0;
		for (int i = 0; i < producers; i++)
			h[n++] = CreateThread(nullptr, 0, queueProducer, &run, 0, nullptr);
		for (int i = 0; i < consumers; i++)
			h[n++] = CreateThread(nullptr, 0, queueConsumer, &run, 0, nullptr);
		WaitForMultipleObjects(n, h, TRUE, INFINITE);
		for (int i = 0; i < n; i++)
			CloseHandle(h[i]);
		if (run.remaining != 0)
			state.SkipWithError("values lost");
	}
	state.SetItemsProcessed(state.iterations() * kQueueValues);
	XLFQueueDestroy(lf);
}

BENCHMARK_CAPTURE(BM_Queue, XLFQueue, true)->Args({ 4, 4 })->Args({ 1, 1 })->Args({ 4, 1 })->Args({ 1, 4 })->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Queue, MutexDeque, false)->Args({ 4, 4 })->Args({ 1, 1 })->Args({ 4, 1 })->Args({ 1, 4 })->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
