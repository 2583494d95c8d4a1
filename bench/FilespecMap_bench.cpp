// A file-spec map of 1,000 rules (exact names, folder prefixes, suffixes
// and one-star specs, 250 of each) matched against 100,000 paths, beside
// PCRE2 matching the same rules joined into one caseless pattern
// ("^(?:r1|r2|...)$" from filespecToRegex), interpreted and JIT-compiled.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#ifndef PCRE2_CODE_UNIT_WIDTH
// pcre2.h needs the width before it is included; 8 maps its generic names to the functions that
// take byte strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include "FilespecMap.h"
#include "earray.h"
#include "hk_bench.h"
#include "quickprintf.h"

namespace {

struct Data {
	std::vector<std::string> rules;
	std::vector<std::string> paths;
	FilespecMap *map = nullptr;
	pcre2_code *re = nullptr;
	pcre2_code *reJit = nullptr;
	int expectedHits = 0;
	Data()
	{
		Earray_InitSystem();
		char buf[96];
		for (int i = 0; i < 250; i++) {
			quick_sprintf(buf, sizeof(buf), "exact%03d/file%03d.bin", i, i);
			rules.push_back(buf);
			quick_sprintf(buf, sizeof(buf), "pre%03d/*", i);
			rules.push_back(buf);
			quick_sprintf(buf, sizeof(buf), "*.x%03d", i);
			rules.push_back(buf);
			quick_sprintf(buf, sizeof(buf), "lev%03d/*.map", i);
			rules.push_back(buf);
		}
		// The fixed start value gives the same paths in every run. It must not be zero, since the
		// xorshift steps turn zero into zero.
		unsigned x = 2463534242u;
		int n = hkBenchN(100000, 2000);
		for (int i = 0; i < n; i++) {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			// k runs from 0 to 399 but the rules stop at 249, so about 5 in 8 paths of the first
			// four kinds match and none of the fifth: around half of all paths hit.
			int k = (int)(x % 400), m = (int)((x >> 9) % 1000);
			switch ((x >> 20) % 5) {
			case 0: quick_sprintf(buf, sizeof(buf), "exact%03d/file%03d.bin", k, k); break;
			case 1: quick_sprintf(buf, sizeof(buf), "pre%03d/sub/f%03d.txt", k, m); break;
			case 2: quick_sprintf(buf, sizeof(buf), "data/sub/f%03d.x%03d", m, k); break;
			case 3: quick_sprintf(buf, sizeof(buf), "lev%03d/zone%03d.map", k, m); break;
			default: quick_sprintf(buf, sizeof(buf), "other/dir%03d/f%03d.dat", k, m);
			}
			paths.push_back(buf);
		}
		map = filespecMapCreate();
		for (const std::string &r : rules)
			filespecMapAdd(map, r.c_str(), (void *)1);
		// The group makes ^ and $ apply to every alternative; without it they would bind to the
		// first and the last rule only.
		std::string joined = "^(?:";
		for (size_t i = 0; i < rules.size(); i++) {
			char one[256];
			filespecToRegex(rules[i].c_str(), one, sizeof(one));
			std::string body(one + 1, strlen(one) - 2); // without ^ and $
			if (i)
				joined += "|";
			joined += body;
		}
		joined += ")$";
		int err = 0;
		PCRE2_SIZE off = 0;
		re = pcre2_compile((PCRE2_SPTR)joined.c_str(), joined.size(), PCRE2_CASELESS, &err, &off, nullptr);
		// Compiled a second time, because pcre2_jit_compile attaches its machine code to the
		// pattern and pcre2_match then uses it; re has to stay interpreted.
		reJit = pcre2_compile((PCRE2_SPTR)joined.c_str(), joined.size(), PCRE2_CASELESS, &err, &off, nullptr);
		// Zero means success. On failure the null pointer makes runPcre report an error instead of
		// timing the interpreter under the JIT name.
		if (reJit && pcre2_jit_compile(reJit, PCRE2_JIT_COMPLETE) != 0) {
			pcre2_code_free(reJit);
			reJit = nullptr;
		}
		for (const std::string &p : paths)
			expectedHits += filespecMapGet(map, p.c_str(), nullptr);
	}
};

Data &data()
{
	static Data d;
	return d;
}

void BM_FilespecMatch_Map(benchmark::State &state)
{
	Data &d = data();
	int hits = 0;
	for (auto _ : state) {
		// Counted afresh in each pass, so the counter shows the hits of one pass and can be
		// compared between the matchers.
		hits = 0;
		for (const std::string &p : d.paths) {
			void *v;
			hits += filespecMapGet(d.map, p.c_str(), &v);
		}
		benchmark::DoNotOptimize(hits);
	}
	state.counters["hits"] = hits;
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)d.paths.size());
}
BENCHMARK(BM_FilespecMatch_Map)->Unit(benchmark::kMillisecond);

void runPcre(benchmark::State &state, pcre2_code *re)
{
	Data &d = data();
	if (!re) {
		state.SkipWithError("pattern did not compile");
		return;
	}
	// One match block sized for the pattern serves every call, which keeps its allocation out of
	// the timed loop.
	pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
	int hits = 0;
	for (auto _ : state) {
		hits = 0;
		// pcre2_match returns a negative code for no match and for errors, so both count as a
		// miss.
		for (const std::string &p : d.paths)
			hits += pcre2_match(re, (PCRE2_SPTR)p.c_str(), p.size(), 0, 0, md, nullptr) >= 0;
		benchmark::DoNotOptimize(hits);
	}
	pcre2_match_data_free(md);
	state.counters["hits"] = hits;
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)d.paths.size());
}

void BM_FilespecMatch_Pcre2(benchmark::State &state) { runPcre(state, data().re); }
BENCHMARK(BM_FilespecMatch_Pcre2)->Unit(benchmark::kMillisecond);

void BM_FilespecMatch_Pcre2Jit(benchmark::State &state) { runPcre(state, data().reJit); }
BENCHMARK(BM_FilespecMatch_Pcre2Jit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
