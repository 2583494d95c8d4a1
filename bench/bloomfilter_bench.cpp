// Bloom filter beside std::unordered_set<uint32_t>: adding n keys, then n
// lookups of which half are present, at 10^5 and 10^6 keys (rate 0.01).
// Counters: bytes held by the structure and, for the filter, the measured
// false-positive rate of the absent half beside the requested one and the
// one the sized table predicts, (1 - e^(-k n / bits))^k. The sizing halves
// the rounded-up table (at least m / 2, below m bits), so at 10^5 keys the
// table of 2^19 bits with k = 4 predicts 8 %, at 10^6 keys 2^23 bits with
// k = 6 predict 1.8 %.
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <unordered_set>
#include <vector>
#include <benchmark/benchmark.h>

#include "bloomfilter.h"
#include "earray.h"
#include "hk_bench.h"
#include "memtrack.h"

namespace {

size_t gSetBytes = 0;

template <class T> struct CountingAllocator {
	typedef T value_type;
	CountingAllocator() = default;
	template <class U> CountingAllocator(const CountingAllocator<U> &) {}
	T *allocate(size_t n)
	{
		gSetBytes += n * sizeof(T);
		return std::allocator<T>().allocate(n);
	}
	void deallocate(T *p, size_t n)
	{
		gSetBytes -= n * sizeof(T);
		std::allocator<T>().deallocate(p, n);
	}
	template <class U> bool operator==(const CountingAllocator<U> &) const { return true; }
	template <class U> bool operator!=(const CountingAllocator<U> &) const { return false; }
};

typedef std::unordered_set<uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>, CountingAllocator<uint32_t>> CountedSet;

struct Keys {
	std::vector<uint32_t> added, probes;
};

const Keys &keys(uint32_t n)
{
	static Keys k5, k6;
	Keys &k = n <= 100000 ? k5 : k6;
	if (k.added.empty()) {
		memTrackInit();
		Earray_InitSystem();
		uint32_t s = 12345;
		for (uint32_t i = 0; i < n; i++) {
			s = s * 1664525u + 1013904223u;
			k.added.push_back(s | 1u);        // odd keys are added
		}
		for (uint32_t i = 0; i < n; i++)
			k.probes.push_back(i & 1 ? k.added[i] : (k.added[i] ^ 1u)); // even keys are absent
	}
	return k;
}

void BM_Bloom_AddAndFind(benchmark::State &state)
{
	uint32_t n = (uint32_t)state.range(0);
	const Keys &k = keys(n);
	const float requested = 0.01f;
	uint32_t hits = 0, tableBits = 0, probes = 0;
	size_t bytes = 0;
	for (auto _ : state) {
		BloomFilter *bf = bloomFilterCreate(n, requested);
		for (uint32_t key : k.added)
			bloomAddIntKey(bf, key);
		hits = 0;
		for (uint32_t key : k.probes)
			hits += bloomFindIntKey(bf, key);
		benchmark::DoNotOptimize(hits);
		bytes = sizeof(BloomFilter) + baGetCapacityBits(bf->bits) / 8 + 8;
		tableBits = bf->uiBitTableSize;
		probes = bf->k;
		bloomFilterDestroy(bf);
	}
	state.counters["bytes"] = (double)bytes;
	state.counters["fp_rate"] = (double)(hits - n / 2) / (n - n / 2);
	state.counters["fp_requested"] = (double)requested;
	state.counters["fp_predicted"] = pow(1.0 - exp(-(double)probes * n / tableBits), (double)probes);
	state.counters["k"] = (double)probes;
	state.counters["table_bits"] = (double)tableBits;
	state.SetItemsProcessed(state.iterations() * 2 * (int64_t)n);
}

void BM_UnorderedSet_AddAndFind(benchmark::State &state)
{
	uint32_t n = (uint32_t)state.range(0);
	const Keys &k = keys(n);
	size_t bytes = 0;
	for (auto _ : state) {
		CountedSet set;
		set.reserve(n);
		for (uint32_t key : k.added)
			set.insert(key);
		uint32_t hits = 0;
		for (uint32_t key : k.probes)
			hits += set.count(key) ? 1 : 0;
		benchmark::DoNotOptimize(hits);
		bytes = gSetBytes;
	}
	state.counters["bytes"] = (double)bytes;
	state.SetItemsProcessed(state.iterations() * 2 * (int64_t)n);
}

BENCHMARK(BM_Bloom_AddAndFind)->Apply(hkBenchSizes<100000, 1000000>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedSet_AddAndFind)->Apply(hkBenchSizes<100000, 1000000>)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
