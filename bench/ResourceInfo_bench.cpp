// Resource statuses: resGetStatus over 100,000 statuses keyed by their
// pooled names, looked up in shuffled order with the pooled pointer, beside
// a peer std::unordered_map<const void *, Status *> keyed by the same
// pointers; and lookups of names that were never pooled (a miss costs one
// pointer probe and one hash of the text).
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ResourceInfo.h"
#include "earray.h"
#include "hk_bench.h"
#include "quickprintf.h"
#include "stringcache.h"

namespace {

void *benchGet(const void *, const char *, void *) { return nullptr; }

int statusCount() { return hkBenchN(100000, 1000); }

struct Statuses {
	ResourceDictionary *dict = nullptr;
	std::vector<const char *> pooled;   // in shuffled order
	std::vector<std::string> unpooled; // never pooled
	std::unordered_map<const void *, ResourceStatus *> peer;
};

Statuses &statuses()
{
	static Statuses s;
	if (s.dict)
		return s;
	s.dict = resRegisterDictionary("BenchStatuses", "Bench", 0, NULL, benchGet, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	int n = statusCount();
	s.peer.reserve(n);
	for (int i = 0; i < n; i++) {
		char text[32];
		quick_sprintf(text, sizeof(text), "BenchStatus%d", i);
		ResourceStatus *status = resGetOrCreateStatus(s.dict, text);
		s.pooled.push_back(status->pResourceName);
		s.peer[status->pResourceName] = status;
		quick_sprintf(text, sizeof(text), "BenchNeverPooled%d", i);
		s.unpooled.push_back(text);
	}
	std::shuffle(s.pooled.begin(), s.pooled.end(), std::mt19937(7));
	return s;
}

void BM_GetStatus_Pooled(benchmark::State &state)
{
	Statuses &s = statuses();
	for (auto _ : state)
		for (const char *name : s.pooled)
			benchmark::DoNotOptimize(resGetStatus(s.dict, name));
	state.SetItemsProcessed(state.iterations() * (int64_t)s.pooled.size());
}
BENCHMARK(BM_GetStatus_Pooled);

void BM_GetStatus_PeerUnorderedMap(benchmark::State &state)
{
	Statuses &s = statuses();
	for (auto _ : state)
		for (const char *name : s.pooled) {
			auto it = s.peer.find(name);
			benchmark::DoNotOptimize(it == s.peer.end() ? nullptr : it->second);
		}
	state.SetItemsProcessed(state.iterations() * (int64_t)s.pooled.size());
}
BENCHMARK(BM_GetStatus_PeerUnorderedMap);

void BM_GetStatus_NeverPooled(benchmark::State &state)
{
	Statuses &s = statuses();
	for (auto _ : state)
		for (const std::string &name : s.unpooled)
			benchmark::DoNotOptimize(resGetStatus(s.dict, name.c_str()));
	state.SetItemsProcessed(state.iterations() * (int64_t)s.unpooled.size());
}
BENCHMARK(BM_GetStatus_NeverPooled);

} // namespace

int main(int argc, char **argv)
{
	Earray_InitSystem();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
