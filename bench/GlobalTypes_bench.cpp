// Global type lookup by name: NameToGlobalType and the second trie (names
// and short names) over every registered name and short name, against
// std::unordered_map<std::string, int> with a case-folding hash and a
// case-insensitive compare (looked up by string_view, no allocation).
// Counter allocs_per_lookup: allocations through the tracked heap.
#include <stdint.h>
#include <string.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <benchmark/benchmark.h>

#include "hk_foldkeys.h"

#include "GlobalTypes.h"
#include "memtrack.h"

// Allocations through the tracked heap (operator new included) while a
// lookup loop runs: each hook counts, then allocates unhooked.
static long gNews;

static void *countMalloc(size_t size, int blockType, const char *file, int line);
static void *countCalloc(size_t count, size_t size, int blockType, const char *file, int line);
static void *countRealloc(void *address, size_t size, int blockType, const char *file, int line);

static void countHooks(bool on)
{
	if (on)
		memTrackSetHooks(countMalloc, countCalloc, countRealloc, nullptr);
	else
		memTrackSetHooks(nullptr, nullptr, nullptr, nullptr);
}

static void *countMalloc(size_t size, int blockType, const char *file, int line)
{
	gNews++;
	countHooks(false);
	void *p = memTrackMalloc(size, blockType, file, line);
	countHooks(true);
	return p;
}

static void *countCalloc(size_t count, size_t size, int blockType, const char *file, int line)
{
	gNews++;
	countHooks(false);
	void *p = memTrackCalloc(count, size, blockType, file, line);
	countHooks(true);
	return p;
}

static void *countRealloc(void *address, size_t size, int blockType, const char *file, int line)
{
	gNews++;
	countHooks(false);
	void *p = memTrackRealloc(address, size, blockType, file, line);
	countHooks(true);
	return p;
}

namespace {

struct Fixture {
	std::vector<std::string> keys;    // every name and short name
	std::vector<std::string> queries; // the same keys in other case
	std::unordered_map<std::string, int, HkFoldHash, HkFoldEq> map;

	Fixture()
	{
		GlobalTypesInit();
		for (int t = 1; t < GLOBALTYPE_MAXTYPES; t++) {
			const char *name = GlobalTypeToName((GlobalType)t);
			if (!name[0])
				continue;
			keys.push_back(name);
			map.emplace(name, t);
			const char *shortName = GlobalTypeToShortName((GlobalType)t);
			if (strcmp(shortName, name) != 0) {
				keys.push_back(shortName);
				map.emplace(shortName, t);
			}
		}
		for (const std::string &k : keys) {
			std::string q = k;
			for (char &c : q)
				c = (c >= 'a' && c <= 'z') ? (char)(c - 32) : hkFoldAscii(c);
			queries.push_back(q);
		}
	}
};

Fixture &fixture()
{
	static Fixture f;
	return f;
}

const int kLookups = 1000000;

void BM_Lookup_Trie(benchmark::State &state)
{
	Fixture &f = fixture();
	const std::vector<std::string> &q = state.range(0) ? f.queries : f.keys;
	const GlobalTypeTrie *trie = GlobalTypeNameAndShortNameTrie();
	long news = 0;
	for (auto _ : state) {
		long before = gNews;
		countHooks(true);
		size_t n = q.size();
		for (int i = 0; i < kLookups; i++)
			benchmark::DoNotOptimize(GlobalTypeTrieFind(trie, q[i % n].c_str()));
		countHooks(false);
		news += gNews - before;
	}
	state.SetItemsProcessed(state.iterations() * kLookups);
	state.counters["allocs_per_lookup"] = (double)news / ((double)state.iterations() * kLookups);
}

void BM_Lookup_UnorderedMap(benchmark::State &state)
{
	Fixture &f = fixture();
	const std::vector<std::string> &q = state.range(0) ? f.queries : f.keys;
	long news = 0;
	for (auto _ : state) {
		long before = gNews;
		countHooks(true);
		size_t n = q.size();
		for (int i = 0; i < kLookups; i++) {
			// The caller has a C string, as the trie's callers do.
			auto it = f.map.find(std::string_view(q[i % n].c_str()));
			benchmark::DoNotOptimize(it == f.map.end() ? 0 : it->second);
		}
		countHooks(false);
		news += gNews - before;
	}
	state.SetItemsProcessed(state.iterations() * kLookups);
	state.counters["allocs_per_lookup"] = (double)news / ((double)state.iterations() * kLookups);
}

// Arg 0: the keys as registered; 1: the same keys in other case.
BENCHMARK(BM_Lookup_Trie)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_UnorderedMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
