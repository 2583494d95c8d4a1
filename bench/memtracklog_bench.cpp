// Heap check over a million tracked blocks beside a bare HeapWalk loop over
// the same heap.
#include <windows.h>
#include <string.h>
#include <vector>
#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "memtrack.h"
#include "memtracklog.h"

namespace {

const int kBlocks = hkBenchN(1000000, 10000);

void setUpOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	// The blocks are kept for the life of the process, so both benchmarks work on the same
	// population, whichever runs first. Reserving up front keeps the vector from growing between
	// the block allocations.
	static std::vector<void *> blocks;
	blocks.reserve(kBlocks);
	uint32_t s = 12345;
	for (int i = 0; i < kBlocks; i++) {
		s = s * 1103515245u + 12345u;
		blocks.push_back(hkMalloc((s >> 16) % 50));
	}
}

void BM_ValidateHeap(benchmark::State &state)
{
	setUpOnce();
	for (auto _ : state) {
		int ok = memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1);
		benchmark::DoNotOptimize(ok);
		if (!ok)
			state.SkipWithError("heap check failed");
	}
	state.counters["blocks"] = memtrack_heap_check.small + memtrack_heap_check.large;
}
BENCHMARK(BM_ValidateHeap)->Unit(benchmark::kMillisecond);

void BM_BareHeapWalk(benchmark::State &state)
{
	setUpOnce();
	for (auto _ : state) {
		PROCESS_HEAP_ENTRY e;
		// A zeroed entry starts the walk at the beginning of the heap, and HeapWalk resumes from
		// the entry on each call until it returns FALSE. Regions and uncommitted ranges are
		// entries too, so n can exceed the number of blocks.
		memset(&e, 0, sizeof(e));
		size_t n = 0;
		while (HeapWalk((HANDLE)memtrack_main_heap, &e))
			n++;
		benchmark::DoNotOptimize(n);
		state.counters["entries"] = (double)n;
	}
}
BENCHMARK(BM_BareHeapWalk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
