// Tracked allocator (with and without its thread caches) against raw
// HeapAlloc/HeapFree on a heap of the same kind and against glibc
// malloc/free; one thread and four (CreateThread).
#include <windows.h>
#include <stdlib.h>
#include <benchmark/benchmark.h>

#include "memtrack.h"
#include "speedtests.h"
#include "timing.h"

namespace {

const int kBlocks = 100;
size_t g_sizes[kBlocks];
HANDLE g_rawHeap;

void setUpOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	uint32_t s = 12345;
	for (int i = 0; i < kBlocks; i++) {
		// The fixed seed gives the same sizes in each run. The high bits are used because the low
		// bits of such a generator repeat quickly. The first step gives s = 3554416254, whose top
		// half 54236 leaves size 36.
		s = s * 1103515245u + 12345u;
		g_sizes[i] = (s >> 16) % 50; // the speed test's sizes: 0 to 49
	}
	g_rawHeap = HeapCreate(0, 0, 0);
	// Compatibility value 2 asks for the low-fragmentation heap.
	ULONG lfh = 2;
	HeapSetInformation(g_rawHeap, HeapCompatibilityInformation, &lfh, sizeof(lfh));
}

// One round: 100 blocks allocated, then freed (200 operations).
enum Kind { TRACKED, RAW, GLIBC, TRACKED_UNCACHED };
// Both tracked kinds take the same path; the difference between them lies in the globals that
// applyMode sets beforehand. The raw heap and malloc get 1 byte for a size of 0, while the tracked
// allocator is passed the 0 itself.
void round(Kind kind, void **blocks)
{
	switch (kind) {
	case TRACKED:
	case TRACKED_UNCACHED:
		for (int i = 0; i < kBlocks; i++)
			blocks[i] = memTrackMalloc(g_sizes[i], 1, __FILE__, __LINE__);
		for (int i = 0; i < kBlocks; i++)
			memTrackFree(blocks[i], 1);
		break;
	case RAW:
		for (int i = 0; i < kBlocks; i++)
			blocks[i] = HeapAlloc(g_rawHeap, 0, g_sizes[i] ? g_sizes[i] : 1);
		for (int i = 0; i < kBlocks; i++)
			HeapFree(g_rawHeap, 0, blocks[i]);
		break;
	case GLIBC:
		for (int i = 0; i < kBlocks; i++)
			blocks[i] = malloc(g_sizes[i] ? g_sizes[i] : 1);
		for (int i = 0; i < kBlocks; i++)
			free(blocks[i]);
		break;
	}
	benchmark::ClobberMemory();
}

// Fills of the run mode; the thread caches on or off (limit 0: every
// block goes back to the heap).
void applyMode(Kind kind, int production)
{
	// These are process-wide settings, so they are changed before worker threads start.
	// BM_OneThread and BM_FourThreads end with applyMode(TRACKED, 0), so later benchmarks do not
	// inherit their mode.
	fill_on_free = production ? 0 : 1;
	clear_guardbands = 1;
	memtrack_thread_cache_limit = kind == TRACKED_UNCACHED ? 0 : MEMTRACK_THREAD_CACHE_DEFAULT_LIMIT;
	memTrackThreadCacheTrim();
}

const char *label(Kind kind, int production)
{
	switch (kind) {
	case TRACKED: return production ? "tracked, production fills" : "tracked, development fills";
	case TRACKED_UNCACHED: return production ? "tracked, no cache, production fills" : "tracked, no cache, development fills";
	case RAW: return "raw HeapAlloc";
	default: return "glibc malloc";
	}
}

void BM_OneThread(benchmark::State &state)
{
	setUpOnce();
	// range(0) is the Kind and range(1) picks the production fills. The raw and malloc kinds are
	// registered with 0 alone, as the tracked heap's fills do not concern them.
	Kind kind = (Kind)state.range(0);
	applyMode(kind, (int)state.range(1));
	void *blocks[kBlocks];
	for (auto _ : state)
		round(kind, blocks);
	state.SetItemsProcessed(state.iterations() * 2 * kBlocks);
	state.SetLabel(label(kind, (int)state.range(1)));
	applyMode(TRACKED, 0);
}
BENCHMARK(BM_OneThread)
	->Args({TRACKED, 0})
	->Args({TRACKED, 1})
	->Args({TRACKED_UNCACHED, 0})
	->Args({TRACKED_UNCACHED, 1})
	->Args({RAW, 0})
	->Args({GLIBC, 0});

// Four threads started with CreateThread; wall time of all rounds.
struct ThreadJob {
	// One job is shared by the four threads, which just read it.
	Kind kind;
	int rounds;
	HANDLE start;
};
DWORD WINAPI threadMain(void *arg)
{
	ThreadJob *job = (ThreadJob *)arg;
	void *blocks[kBlocks];
	WaitForSingleObject(job->start, INFINITE);
	for (int r = 0; r < job->rounds; r++)
		round(job->kind, blocks);
	return 0;
}

void BM_FourThreads(benchmark::State &state)
{
	setUpOnce();
	Kind kind = (Kind)state.range(0);
	applyMode(kind, (int)state.range(1));
	const int threads = 4, rounds = 500;
	int64_t ops = 0;
	for (auto _ : state) {
		// The manual-reset event stays signalled after one SetEvent, so it frees all four threads,
		// and one that reaches its wait late passes straight through. An auto-reset event would
		// release a single thread.
		ThreadJob job = {kind, rounds, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
		HANDLE h[threads];
		for (int t = 0; t < threads; t++)
			h[t] = CreateThread(nullptr, 0, threadMain, &job, 0, nullptr);
		Sleep(1);
		// The short sleep gives the threads time to reach their wait. The clock is read before
		// SetEvent so that no work falls outside the interval, and creating and closing the
		// threads is left out of the reported time.
		int64_t begin = timerCpuTicks64();
		SetEvent(job.start);
		WaitForMultipleObjects(threads, h, TRUE, INFINITE);
		state.SetIterationTime(timerSeconds64(timerCpuTicks64() - begin));
		for (int t = 0; t < threads; t++)
			CloseHandle(h[t]);
		CloseHandle(job.start);
		// 4 * 500 * 2 * 100 = 400,000 operations per iteration.
		ops += (int64_t)threads * rounds * 2 * kBlocks;
	}
	state.SetItemsProcessed(ops);
	state.SetLabel(label(kind, (int)state.range(1)));
	applyMode(TRACKED, 0);
}
BENCHMARK(BM_FourThreads)
	->Args({TRACKED, 0})
	->Args({TRACKED, 1})
	->Args({TRACKED_UNCACHED, 0})
	->Args({RAW, 0})
	->Args({GLIBC, 0})
	->UseManualTime()
	->Unit(benchmark::kMillisecond);

// The booking alone: one allocation and one free booked to a site.
void BM_BookingPair(benchmark::State &state)
{
	setUpOnce();
	alignas(8) static uint8_t block[64];
	// The static buffer takes the place of a heap block, so the loop itself asks for no block. The
	// free gets its site number back from the two header parts: site_hi 1 and site_lo 44 give 300.
	MemTrackBlockHeader *h = (MemTrackBlockHeader *)block;
	for (auto _ : state) {
		memTrackBookAlloc(24, 1, __FILE__, __LINE__, h);
		memTrackBookFree((h->site_hi << 8) | h->site_lo, 24, h);
	}
	state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BookingPair);

// Exact heap bytes per block: requested length less the caller's size.
size_t g_lastRequest;
// Forwards to HeapAlloc and records the size asked for, which includes what the tracked allocator
// adds to the caller's size.
void *recAlloc(void *heap, uint32_t flags, size_t bytes)
{
	g_lastRequest = bytes;
	return HeapAlloc(heap, flags, bytes);
}

void BM_PerBlockOverhead(benchmark::State &state)
{
	setUpOnce();
	static const MemTrackHeapOps ops = {recAlloc, nullptr, nullptr, nullptr};
	size_t size = (size_t)state.range(0);
	int blockType = (int)state.range(1);
	memTrackSetHeapOps(&ops);
	for (auto _ : state) {
		void *p = memTrackMalloc(size, blockType, __FILE__, __LINE__);
		memTrackFree(p, blockType);
	}
	memTrackSetHeapOps(nullptr);
	// If a 254-byte block reached the heap as a request for 264, this would show 10.
	state.counters["overhead_bytes"] = (double)(g_lastRequest - size);
}
BENCHMARK(BM_PerBlockOverhead)->Args({254, 1})->Args({255, 1})->Args({254, 12})->Args({255, 12});

// The allocator's own speed test, printed once.
void BM_SpeedTest(benchmark::State &state)
{
	setUpOnce();
	applyMode(TRACKED, 0);
	for (auto _ : state)
		memTrackSpeedTest();
	state.SetItemsProcessed(state.iterations() * 2000000);
}
// One iteration keeps the library from repeating the test, and its printout, to fill a minimum
// time.
BENCHMARK(BM_SpeedTest)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
