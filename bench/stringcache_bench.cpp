// String cache hits: 10^6 lookups of 10^5 pooled names (queries are other
// buffers in another letter case), through allocAddString (lockless reads)
// and through the locked core add, beside std::unordered_set<std::string>
// ::find with a case-insensitive hash and compare. Then lockless lookups on
// 1, 2, 4 and 8 threads (items per second should grow near-linearly), and
// the counter "resized" says whether the set grew after
// stringCacheSetInitialSize (goal 0). Ratio = unordered_set / ours.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "earray.h"
#include "hk_bench.h"
#include "quickprintf.h"
#include "stashset.h"
#include "stringcache.h"

namespace {

const int kNames = hkBenchN(100000, 1000);
const int kLookups = hkBenchN(1000000, 10000);

static inline unsigned char lowerAscii(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c;
}

struct CaseInsensitiveHash {
	size_t operator()(const std::string &s) const
	{
		uint32_t h = 2166136261u; // FNV-1a over the folded bytes
		for (unsigned char c : s)
			h = (h ^ lowerAscii(c)) * 16777619u;
		return h;
	}
};

struct CaseInsensitiveEqual {
	bool operator()(const std::string &a, const std::string &b) const
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
			if (lowerAscii((unsigned char)a[i]) != lowerAscii((unsigned char)b[i]))
				return false;
		return true;
	}
};

struct Fixture {
	std::vector<std::string> queries; // lookup order, other case than pooled
	std::unordered_set<std::string, CaseInsensitiveHash, CaseInsensitiveEqual> peer;
	uint32_t slotsAfterFill = 0;
	uint32_t slotsNow() const { return stashSetGetMaxSize(stringCacheGetStashSet()); }

	Fixture()
	{
		Earray_InitSystem();
		stringCacheEnableLocklessRead();
		stringCacheSetInitialSize(kNames + 1000);
		char name[96];
		std::vector<std::string> lower;
		for (int i = 0; i < kNames; i++) {
			quick_sprintf(name, (int)sizeof(name), "Entity_%05d.FieldName%d", i, i % 37);
			allocAddString(name);
			peer.insert(name);
			for (char *p = name; *p; p++)
				*p = (char)lowerAscii((unsigned char)*p);
			lower.push_back(name);
		}
		slotsAfterFill = slotsNow();
		uint32_t x = 12345;
		queries.reserve(kLookups);
		for (int i = 0; i < kLookups; i++) {
			x = x * 1664525u + 1013904223u;
			queries.push_back(lower[(x >> 8) % kNames]);
		}
	}
};

Fixture &fixture()
{
	static Fixture f;
	return f;
}

void BM_allocAddStringHits(benchmark::State &state)
{
	Fixture &f = fixture();
	for (auto _ : state)
		for (const std::string &q : f.queries)
			benchmark::DoNotOptimize(allocAddString(q.c_str()));
	state.SetItemsProcessed(state.iterations() * kLookups);
	state.counters["resized"] = f.slotsNow() != f.slotsAfterFill;
}
BENCHMARK(BM_allocAddStringHits)->Unit(benchmark::kMillisecond);

void BM_lockedCoreAddHits(benchmark::State &state)
{
	Fixture &f = fixture();
	for (auto _ : state)
		for (const std::string &q : f.queries) {
			stringCacheLock();
			benchmark::DoNotOptimize(allocAddStringWhileLocked(q.c_str(), 1, 0));
			stringCacheUnlock();
		}
	state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_lockedCoreAddHits)->Unit(benchmark::kMillisecond);

void BM_unorderedSetFindCaseInsensitive(benchmark::State &state)
{
	Fixture &f = fixture();
	for (auto _ : state)
		for (const std::string &q : f.queries)
			benchmark::DoNotOptimize(f.peer.find(q));
	state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_unorderedSetFindCaseInsensitive)->Unit(benchmark::kMillisecond);

struct ReaderArg {
	const std::vector<std::string> *queries;
	int begin;
	int window; // queries cycled through (0: all)
	HANDLE go;
};

DWORD WINAPI locklessReader(void *p)
{
	ReaderArg *a = (ReaderArg *)p;
	WaitForSingleObject(a->go, INFINITE);
	const std::vector<std::string> &q = *a->queries;
	size_t n = q.size(), w = a->window ? (size_t)a->window : n;
	for (size_t i = 0; i < n; i++)
		benchmark::DoNotOptimize(allocFindString(q[(i % w + (size_t)a->begin) % n].c_str()));
	return 0;
}

// Each thread makes 10^6 lookups: items per second over all threads.
// window 0 spreads them over all 10^6 queries (a working set far above the
// caches); 4096 keeps each thread on its own few thousand names.
void locklessReads(benchmark::State &state, int window)
{
	Fixture &f = fixture();
	int threads = (int)state.range(0);
	for (auto _ : state) {
		state.PauseTiming();
		HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
		std::vector<ReaderArg> args((size_t)threads);
		std::vector<HANDLE> h((size_t)threads);
		for (int t = 0; t < threads; t++) {
			args[(size_t)t] = ReaderArg {&f.queries, t * (kLookups / 8), window, go};
			h[(size_t)t] = CreateThread(nullptr, 0, locklessReader, &args[(size_t)t], 0, nullptr);
		}
		Sleep(20);
		state.ResumeTiming();
		SetEvent(go);
		WaitForMultipleObjects((DWORD)threads, h.data(), TRUE, INFINITE);
		state.PauseTiming();
		for (HANDLE x : h)
			CloseHandle(x);
		CloseHandle(go);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)kLookups * threads);
}

void BM_locklessReadsThreads(benchmark::State &state)
{
	locklessReads(state, 0);
}
BENCHMARK(BM_locklessReadsThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_locklessReadsThreadsHotSet(benchmark::State &state)
{
	locklessReads(state, 4096);
}
BENCHMARK(BM_locklessReadsThreadsHotSet)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
