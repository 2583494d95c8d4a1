// Red-black tree beside std::map<int, void *>: insert, find and erase of
// 10^6 integer keys in a shuffled order.
#include <windows.h>
#include <stdint.h>
#include <algorithm>
#include <map>
#include <vector>
#include <benchmark/benchmark.h>

#include "earray.h"
#include "hk_bench.h"
#include "memtrack.h"
#include "redblacktree.h"

namespace {

const int kKeys = hkBenchN(1000000, 10000);

// The first call also starts the memory tracker and the array system. Both benchmarks call this
// ahead of their timed loop, so the setup is finished before a tree is created and is not
// measured.
const std::vector<int> &keys()
{
	static std::vector<int> k;
	if (k.empty()) {
		memTrackInit();
		Earray_InitSystem();
		k.resize(kKeys);
		// Multiples of 7 are all distinct, so each insert adds a new node.
		for (int i = 0; i < kKeys; i++)
			k[i] = i * 7;
		uint32_t s = 99;
		// Fisher-Yates shuffle from the end: slot i swaps with one of 0 to i. The fixed seed gives
		// both containers the same order.
		for (int i = kKeys - 1; i > 0; i--) {
			s = s * 1664525u + 1013904223u;
			std::swap(k[i], k[s % (uint32_t)(i + 1)]);
		}
	}
	return k;
}

void BM_Rbt_InsertFindErase(benchmark::State &state)
{
	const std::vector<int> &k = keys();
	for (auto _ : state) {
		RedBlackTree *t = rbtCreate(rbtCompareInt);
		for (int x : k)
			rbtInsert(t, (void *)(intptr_t)x, (void *)(intptr_t)x, 0, nullptr, nullptr);
		intptr_t sum = 0;
		// The result is used without a null check, which holds because every key was inserted just
		// above.
		for (int x : k)
			sum += (intptr_t)rbtFind(t, (void *)(intptr_t)x)->value;
		benchmark::DoNotOptimize(sum);
		for (int x : k)
			rbtRemoveNode(t, rbtFind(t, (void *)(intptr_t)x));
		rbtDestroy(t, nullptr, nullptr);
	}
}
BENCHMARK(BM_Rbt_InsertFindErase)->Unit(benchmark::kMillisecond);

void BM_StdMap_InsertFindErase(benchmark::State &state)
{
	const std::vector<int> &k = keys();
	for (auto _ : state) {
		std::map<int, void *> m;
		for (int x : k)
			m.emplace(x, (void *)(intptr_t)x);
		intptr_t sum = 0;
		for (int x : k)
			sum += (intptr_t)m.find(x)->second;
		benchmark::DoNotOptimize(sum);
		// Found first and then erased by iterator, to match the find and node removal of the tree.
		for (int x : k)
			m.erase(m.find(x));
	}
}
BENCHMARK(BM_StdMap_InsertFindErase)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
