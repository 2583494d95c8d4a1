// The shared heap's allocation calls (sharedHeapMalloc / sharedHeapFree
// under the manager lock) beside HeapAlloc / HeapFree on the process heap:
// batches of 16 to 256 bytes in a mixed order, allocated, touched and freed
// in a shuffled order. Ratio = HeapAlloc time / shared heap time.
#include <windows.h>
#include <stdint.h>
#include <benchmark/benchmark.h>

#include "error.h"
#include "hk_bench.h"
#include "sharedheap.h"
#include "sharedmemory.h"

namespace {

const int kBatch = 256;

struct Plan {
	uint32_t size[kBatch];
	int order[kBatch]; // free order
};

const Plan &plan()
{
	static Plan p;
	static bool done;
	if (!done) {
		uint32_t seed = 12345;
		for (int i = 0; i < kBatch; i++) {
			seed = seed * 214013 + 2531011;
			p.size[i] = 16 + ((seed >> 16) % 241); // 16 to 256
			p.order[i] = i;
		}
		for (int i = kBatch - 1; i > 0; i--) {
			seed = seed * 214013 + 2531011;
			int j = (int)((seed >> 16) % (uint32_t)(i + 1));
			int t = p.order[i];
			p.order[i] = p.order[j];
			p.order[j] = t;
		}
		done = true;
	}
	return p;
}

bool sharedHeapReady()
{
	static int ready = -1;
	if (ready < 0) {
		char name[64];
		wsprintfA(name, "hk_bench_sharedheap_%lu", GetCurrentProcessId());
		sharedHeapSetMutexNameForTest(name);
		errorAssumeFileSystemReady(1); // a disabling report may come early
		initSharedHeapMemoryManager();
		ready = sharedHeapIsEnabled() && sharedHeapGetManager() && sharedHeapGetManager()->sharedMSpace;
	}
	return ready != 0;
}

void BM_SharedHeapMallocFree(benchmark::State &state)
{
	if (!sharedHeapReady()) {
		state.SkipWithError("no shared heap here");
		return;
	}
	const Plan &p = plan();
	void *ptrs[kBatch];
	sharedHeapMemoryManagerLock("bench");
	for (auto _ : state) {
		for (int i = 0; i < kBatch; i++) {
			ptrs[i] = sharedHeapMalloc(p.size[i]);
			*(volatile char *)ptrs[i] = 1;
		}
		for (int i = 0; i < kBatch; i++)
			sharedHeapFree(ptrs[p.order[i]]);
	}
	sharedHeapMemoryManagerUnlock();
	state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SharedHeapMallocFree);

void BM_HeapAllocFree(benchmark::State &state)
{
	const Plan &p = plan();
	void *ptrs[kBatch];
	HANDLE heap = GetProcessHeap();
	for (auto _ : state) {
		for (int i = 0; i < kBatch; i++) {
			ptrs[i] = HeapAlloc(heap, 0, p.size[i]);
			*(volatile char *)ptrs[i] = 1;
		}
		for (int i = 0; i < kBatch; i++)
			HeapFree(heap, 0, ptrs[p.order[i]]);
	}
	state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HeapAllocFree);

} // namespace

BENCHMARK_MAIN();
