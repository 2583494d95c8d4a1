// Handle-addressed search tree beside std::multimap<int, void *>: insert
// 10^6 keys, 10^5 range queries of about 70 nodes each, remove everything.
#include <windows.h>
#include <stdint.h>
#include <algorithm>
#include <map>
#include <vector>
#include <benchmark/benchmark.h>

#include "binarysearchtree.h"
#include "earray.h"
#include "hk_bench.h"
#include "memtrack.h"

namespace {

const int kKeys = hkBenchN(1000000, 20000);
const int kQueries = hkBenchN(100000, 2000);

const std::vector<int> &keys()
{
	static std::vector<int> k;
	if (k.empty()) {
		memTrackInit();
		Earray_InitSystem();
		k.resize(kKeys);
		uint32_t s = 7;
		for (int i = 0; i < kKeys; i++) {
			s = s * 1664525u + 1013904223u;
			k[i] = (int)(s >> 4) % 10000000;
		}
	}
	return k;
}

void BM_Bst_InsertRangeRemove(benchmark::State &state)
{
	const std::vector<int> &k = keys();
	static BSTHandle out[4096];
	std::vector<BSTHandle> handles(kKeys);
	for (auto _ : state) {
		BinarySearchTree t = {BST_INVALID_HANDLE, 0};
		for (int i = 0; i < kKeys; i++)
			handles[i] = bstInsert(&t, nullptr, k[i]);
		long found = 0;
		for (int q = 0; q < kQueries; q++) {
			int lo = k[q];
			found += bstFindRange(t.root, lo, lo + 700, out, 4096);
		}
		benchmark::DoNotOptimize(found);
		for (int i = 0; i < kKeys; i++)
			bstRemove(&t, handles[i]);
	}
}
BENCHMARK(BM_Bst_InsertRangeRemove)->Unit(benchmark::kMillisecond);

void BM_StdMultimap_InsertRangeRemove(benchmark::State &state)
{
	const std::vector<int> &k = keys();
	static void *out[4096];
	std::vector<std::multimap<int, void *>::iterator> its(kKeys);
	for (auto _ : state) {
		std::multimap<int, void *> m;
		for (int i = 0; i < kKeys; i++)
			its[i] = m.emplace(k[i], nullptr);
		long found = 0;
		for (int q = 0; q < kQueries; q++) {
			int lo = k[q], n = 0;
			for (auto it = m.lower_bound(lo); it != m.end() && it->first < lo + 700 && n < 4096; ++it)
				out[n++] = it->second;
			found += n;
		}
		benchmark::DoNotOptimize(found);
		benchmark::DoNotOptimize(out[0]);
		for (int i = 0; i < kKeys; i++)
			m.erase(its[i]);
	}
}
BENCHMARK(BM_StdMultimap_InsertRangeRemove)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
