// Sorted inserts into a folder node list beside a std::map of the same
// names, in one run: 100,000 names added in ascending order below one
// folder (the tail test answers each), and the same names inserted into a
// std::map<std::string, int> with the same case-folding compare; then the
// same names matched again from a second data directory.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "earray.h"
#include "hk_bench.h"
#include "quickprintf.h"
#include "stringcache.h"

namespace {

const std::vector<std::string> &sortedNames()
{
	static std::vector<std::string> names = [] {
		Earray_InitSystem();
		std::vector<std::string> v;
		int n = hkBenchN(100000, 1000);
		char buf[32];
		for (int i = 0; i < n; i++) {
			quick_sprintf(buf, sizeof(buf), "file%07d.dat", i);
			v.push_back(buf);
		}
		// Pool the names once, as the folder cache's scans find them pooled.
		for (const std::string &s : v)
			allocAddString_dbg(s.c_str(), 0, 0, 0, __FILE__, __LINE__);
		return v;
	}();
	return names;
}

void BM_SortedInserts_FolderNode(benchmark::State &state)
{
	const std::vector<std::string> &names = sortedNames();
	for (auto _ : state) {
		FolderCache *cache = FolderCacheCreate();
		FolderNode *dir =
			FolderNodeAdd(&cache->root, &cache->root_tail, nullptr, "dir/", 0, 0, 0, -1, nullptr, 0, nullptr);
		FolderNodeLock();
		for (const std::string &s : names)
			FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, s.c_str(), 1, 1, 0, -1, nullptr, 1, nullptr);
		FolderNodeUnlock();
		benchmark::DoNotOptimize(dir->contents_tail);
		state.PauseTiming();
		FolderCacheDestroy(cache);
		state.ResumeTiming();
	}
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)names.size());
}
BENCHMARK(BM_SortedInserts_FolderNode)->Unit(benchmark::kMillisecond);

// A second data directory with the same files, added in order below the
// folder: every name matches an existing node and the search starts at the
// last match (the per-depth insertion cache), so the time per add stays flat
// as the folder grows.
void BM_SortedRematch_FolderNode(benchmark::State &state)
{
	const std::vector<std::string> &all = sortedNames();
	size_t n = std::min(all.size(), (size_t)state.range(0));
	FolderCache *cache = FolderCacheCreate();
	FolderNode *dir = FolderNodeAdd(&cache->root, &cache->root_tail, nullptr, "dir/", 0, 0, 0, -1, nullptr, 0, nullptr);
	FolderNodeLock();
	for (size_t i = 0; i < n; i++)
		FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, all[i].c_str(), 1, 1, 0, -1, nullptr, 1, nullptr);
	for (auto _ : state) {
		for (size_t i = 0; i < n; i++)
			FolderNodeAdd(&dir->contents, &dir->contents_tail, dir, all[i].c_str(), 1, 1, 1, -1, nullptr, 1, nullptr);
	}
	FolderNodeUnlock();
	FolderCacheDestroy(cache);
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_SortedRematch_FolderNode)->Apply(hkBenchSizes<10000, 100000>)->Unit(benchmark::kMillisecond);

struct FoldLess {
	bool operator()(const std::string &a, const std::string &b) const
	{
		return FolderNodeNameCompare(a.c_str(), b.c_str()) < 0;
	}
};

void BM_SortedInserts_StdMap(benchmark::State &state)
{
	const std::vector<std::string> &names = sortedNames();
	for (auto _ : state) {
		std::map<std::string, int, FoldLess> m;
		for (const std::string &s : names)
			m.emplace(s, 1);
		benchmark::DoNotOptimize(m.size());
		state.PauseTiming();
		m.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)names.size());
}
BENCHMARK(BM_SortedInserts_StdMap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
