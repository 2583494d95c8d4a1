// Enum-table lookups on a 200-key enum, both ways, beside an
// absl::flat_hash_map<std::string, int> with a case-folding hash (key to
// value) and an absl::flat_hash_map<int, const char *> (value to key).
// Allocations per lookup are counted through the tracked heap.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <string_view>
#include <vector>

// Debian's absl was built for Linux: include it without the Windows branch.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "hk_foldkeys.h"
#pragma pop_macro("_WIN32")

#include "earray.h"
#include "memtrack.h"
#include "structdefines.h"

static const int kKeys = 200;

struct Enum200 {
	std::vector<std::string> names;
	std::vector<StaticDefine> list;
	Enum200()
	{
		for (int i = 0; i < kKeys; i++)
			names.push_back("ENUM_KEY_NUMBER_" + std::to_string(i * 7 + 3));
		list.push_back({DEFINE_INT, 0});
		for (int i = 0; i < kKeys; i++)
			list.push_back({names[i].c_str(), (intptr_t)(i * 3 + 100)});
		list.push_back({DEFINE_END, 0});
	}
};

static Enum200 &enum200()
{
	static Enum200 *e;
	if (!e) {
		Earray_InitSystem();
		e = new Enum200;
		StaticDefineRegisterNamed(e->list.data(), "BenchEnum200");
	}
	return *e;
}

// The folded hash mixed once more, as absl's open addressing wants.
struct AbslFoldHash {
	using is_transparent = void;
	size_t operator()(std::string_view s) const { return absl::Hash<size_t>()(HkFoldHash()(s)); }
};

// Lookup keys in mixed case, as text from a data file would be.
static std::vector<std::string> queries()
{
	std::vector<std::string> q;
	const Enum200 &e = enum200();
	for (int i = 0; i < kKeys; i++) {
		std::string s = e.names[(i * 37) % kKeys];
		for (size_t j = 0; j < s.size(); j += 2)
			s[j] = (char)(s[j] >= 'A' && s[j] <= 'Z' ? s[j] + 32 : s[j]);
		q.push_back(s);
	}
	return q;
}

// Tracked blocks ever allocated on the calling thread.
static size_t memTrackAllocationCount()
{
	MemTrackCounts *c = memTrackGetThreadTotals(memTrackGetThreadSlot());
	return c ? (size_t)c->total : 0;
}

static void countAllocations(benchmark::State &state, size_t before)
{
	state.counters["allocs/lookup"] =
		benchmark::Counter((double)(memTrackAllocationCount() - before) / (double)state.iterations());
}

static void BM_StaticDefineIntLookupInt(benchmark::State &state)
{
	StaticDefine *list = enum200().list.data();
	std::vector<std::string> q = queries();
	StaticDefineIntLookupInt(list, q[0].c_str(), -1);
	size_t before = memTrackAllocationCount();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(StaticDefineIntLookupInt(list, q[i].c_str(), -1));
		i = i + 1 == q.size() ? 0 : i + 1;
	}
	countAllocations(state, before);
}
BENCHMARK(BM_StaticDefineIntLookupInt);

static void BM_AbslFoldedKeyToInt(benchmark::State &state)
{
	absl::flat_hash_map<std::string, int, AbslFoldHash, HkFoldEq> map;
	const Enum200 &e = enum200();
	for (int i = 0; i < kKeys; i++)
		map.emplace(e.names[i], i * 3 + 100);
	std::vector<std::string> q = queries();
	size_t i = 0;
	for (auto _ : state) {
		auto it = map.find(std::string_view(q[i].c_str()));
		benchmark::DoNotOptimize(it == map.end() ? -1 : it->second);
		i = i + 1 == q.size() ? 0 : i + 1;
	}
}
BENCHMARK(BM_AbslFoldedKeyToInt);

static void BM_StaticDefineIntRevLookup(benchmark::State &state)
{
	StaticDefine *list = enum200().list.data();
	std::vector<int> values;
	for (int i = 0; i < kKeys; i++)
		values.push_back(((i * 37) % kKeys) * 3 + 100);
	size_t before = memTrackAllocationCount();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(StaticDefineIntRevLookup(list, values[i]));
		i = i + 1 == values.size() ? 0 : i + 1;
	}
	countAllocations(state, before);
}
BENCHMARK(BM_StaticDefineIntRevLookup);

static void BM_AbslIntToKey(benchmark::State &state)
{
	absl::flat_hash_map<int, const char *> map;
	const Enum200 &e = enum200();
	for (int i = 0; i < kKeys; i++)
		map.emplace(i * 3 + 100, e.names[i].c_str());
	std::vector<int> values;
	for (int i = 0; i < kKeys; i++)
		values.push_back(((i * 37) % kKeys) * 3 + 100);
	size_t i = 0;
	for (auto _ : state) {
		auto it = map.find(values[i]);
		benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
		i = i + 1 == values.size() ? 0 : i + 1;
	}
}
BENCHMARK(BM_AbslIntToKey);

// The text lookup: the value printed into the thread's buffer.
static void BM_StaticDefineLookup(benchmark::State &state)
{
	StaticDefine *list = enum200().list.data();
	std::vector<std::string> q = queries();
	StaticDefineLookup(list, q[0].c_str());
	size_t before = memTrackAllocationCount();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(StaticDefineLookup(list, q[i].c_str()));
		i = i + 1 == q.size() ? 0 : i + 1;
	}
	countAllocations(state, before);
}
BENCHMARK(BM_StaticDefineLookup);

BENCHMARK_MAIN();
