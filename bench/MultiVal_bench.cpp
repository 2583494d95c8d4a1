// MultiVal pool: MultiValCreate/MultiValDestroy beside glibc malloc/free of
// 16 bytes, one thread and four CreateThread threads sharing the pool.
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <benchmark/benchmark.h>

#include "MultiVal.h"
#include "earray.h"
#include "memtrack.h"

namespace {

// Times creating and destroying small values in batches, so that many are live at once instead of
// one being recycled. Each row goes through round(), where the kind picks the pool or the C heap;
// the threaded rows repeat it in workerMain. setUpOnce prepares the pool before any round runs.
const int kBatch = 64;             // values live at once per round
const int kRoundsPerThread = 4000; // 4000 x 64 create/destroy pairs per thread

void setUpOnce()
{
	// A plain flag is enough, as only the benchmark functions call this, before they start
	// threads. It is needed because the library may call a benchmark function several times while
	// it settles the iteration count.
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	Earray_InitSystem();
	MultiValInitPool();
}

enum Kind { POOL, MALLOC };

inline void round(Kind kind, void **vals)
{
	if (kind == POOL) {
		for (int i = 0; i < kBatch; i++)
			vals[i] = MultiValCreate();
		for (int i = 0; i < kBatch; i++)
			MultiValDestroy((MultiVal *)vals[i]);
	} else {
		// The same work as a created value: 16 zero bytes, then freed.
		for (int i = 0; i < kBatch; i++)
			vals[i] = calloc(1, 16);
		for (int i = 0; i < kBatch; i++)
			free(vals[i]);
	}
	benchmark::DoNotOptimize(vals[0]);
}

struct Worker {
	Kind kind;
	int rounds;
};

DWORD WINAPI workerMain(void *p)
{
	Worker *w = (Worker *)p;
	// On each thread's own stack, so the workers share the allocator but not this array.
	void *vals[kBatch];
	for (int r = 0; r < w->rounds; r++)
		round(w->kind, vals);
	return 0;
}

void BM_CreateDestroy1Thread(benchmark::State &state, Kind kind)
{
	setUpOnce();
	void *vals[kBatch];
	for (auto _ : state)
		round(kind, vals);
	state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CreateDestroy4Threads(benchmark::State &state, Kind kind)
{
	setUpOnce();
	Worker w[4];
	for (auto &x : w)
		x = {kind, kRoundsPerThread};
	for (auto _ : state) {
		HANDLE h[4];
		for (int i = 0; i < 4; i++)
			h[i] = CreateThread(nullptr, 0, workerMain, &w[i], 0, nullptr);
		// Starting and joining the threads is inside the timing; the many rounds spread that cost.
		// The join also keeps w valid while workers read it.
		WaitForMultipleObjects(4, h, TRUE, INFINITE);
		for (HANDLE x : h)
			CloseHandle(x);
	}
	// One iteration is 4 x 4000 x 64 = 1,024,000 pairs.
	state.SetItemsProcessed(state.iterations() * 4 * kRoundsPerThread * kBatch);
}

BENCHMARK_CAPTURE(BM_CreateDestroy1Thread, MultiValPool, POOL);
BENCHMARK_CAPTURE(BM_CreateDestroy1Thread, GlibcMalloc16, MALLOC);
// Wall time, because the main thread mostly waits and its own CPU time would miss the workers'
// work.
BENCHMARK_CAPTURE(BM_CreateDestroy4Threads, MultiValPool, POOL)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateDestroy4Threads, GlibcMalloc16, MALLOC)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
