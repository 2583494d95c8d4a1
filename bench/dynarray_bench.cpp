// dynArrayAddSmall_dbg appending 32-bit elements beside
// std::vector::push_back, and memIsZero beside memcmp against a zero page.
// Ratio: peer time / ours. Two rows split the add's cost: adds into reserved
// room (no growth) and the tracked reallocations of a doubling block alone.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "dynarray.h"
#include "hk_bench.h"
#include "memtrack.h"
#include "utils.h"

namespace {

void BM_DynArrayAddSmall(benchmark::State &state)
{
	const int n = (int)state.range(0);
	for (auto _ : state) {
		int32_t *base = nullptr;
		int32_t count = 0, capacity = 0;
		for (int i = 0; i < n; i++)
			*(int32_t *)dynArrayAddSmall_dbg((void **)&base, (int)sizeof(int32_t), &count, &capacity, 1, __FILE__, __LINE__) = i;
		benchmark::DoNotOptimize(base);
		memTrackFree(base, MEMTRACK_BLOCK_ORDINARY);
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DynArrayAddSmall)->Apply(hkBenchSizes<100000, 100>);

// The adds alone, into room reserved up front (no growth).
void BM_DynArrayAddSmallReserved(benchmark::State &state)
{
	const int n = (int)state.range(0);
	int32_t *base = nullptr;
	int32_t count = 0, capacity = 0;
	dynArrayReserveSmall_dbg((void **)&base, (int)sizeof(int32_t), &capacity, n, __FILE__, __LINE__);
	for (auto _ : state) {
		count = 0;
		for (int i = 0; i < n; i++)
			*(int32_t *)dynArrayAddSmall_dbg((void **)&base, (int)sizeof(int32_t), &count, &capacity, 1, __FILE__, __LINE__) = i;
		benchmark::DoNotOptimize(base);
	}
	memTrackFree(base, MEMTRACK_BLOCK_ORDINARY);
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DynArrayAddSmallReserved)->Apply(hkBenchSizes<100000, 100>);

// The growth alone: the tracked reallocations of a doubling array.
void BM_TrackedReallocDoubling(benchmark::State &state)
{
	const int n = (int)state.range(0);
	for (auto _ : state) {
		void *p = nullptr;
		for (int cap = 2; cap / 2 < n; cap *= 2)
			p = memTrackRealloc(p, (size_t)cap * 4, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		benchmark::DoNotOptimize(p);
		memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	}
}
BENCHMARK(BM_TrackedReallocDoubling)->Apply(hkBenchSizes<100000, 100>);

void BM_VectorPushBack(benchmark::State &state)
{
	const int n = (int)state.range(0);
	for (auto _ : state) {
		std::vector<int32_t> v;
		for (int i = 0; i < n; i++)
			v.push_back(i);
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorPushBack)->Apply(hkBenchSizes<100000, 100>);

alignas(4096) unsigned char gBlock[1 << 16];
alignas(4096) unsigned char gZeroPage[1 << 16];

void BM_MemIsZero(benchmark::State &state)
{
	const size_t n = (size_t)state.range(0);
	for (auto _ : state) {
		benchmark::DoNotOptimize(gBlock);
		bool z = memIsZero(gBlock, n);
		benchmark::DoNotOptimize(z);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MemIsZero)->Apply(hkBenchSizes<4096, 65536>);

void BM_MemcmpZeroPage(benchmark::State &state)
{
	const size_t n = (size_t)state.range(0);
	for (auto _ : state) {
		benchmark::DoNotOptimize(gBlock);
		bool z = memcmp(gBlock, gZeroPage, n) == 0;
		benchmark::DoNotOptimize(z);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MemcmpZeroPage)->Apply(hkBenchSizes<4096, 65536>);

} // namespace

BENCHMARK_MAIN();
