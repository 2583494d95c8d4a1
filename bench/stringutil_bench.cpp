// The hot text tests against glibc: utils_stricmp / strcasecmp,
// strStartsWith / strncasecmp, strEndsWith / strcasecmp of the tail and
// strFindNoCase / strcasestr, on texts of 8 to 64 bytes. Both sides run over
// the same pairs (equal up to a late difference, differing case).
#include <string.h>
#include <strings.h>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "stringutil.h"

namespace {

// The five vectors run in parallel: index i in each belongs to one generated text. a holds the
// lowercase original, b its mixed-case twin, and prefix, suffix and needle are cut from that twin.
struct Pairs {
	std::vector<std::string> a, b, prefix, suffix, needle;
};

// The seed is fixed, so both sides of a comparison get identical pairs for a given length. len
// must be at least 2 because of the write at len - 2.
Pairs makePairs(int len)
{
	Pairs p;
	uint32_t seed = 99;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		// The lowest bit of this generator merely alternates from step to step. Without the shift,
		// next() & 1 below would change the case of every second letter instead of a random half.
		return seed >> 8;
	};
	for (int i = 0; i < 64; i++) {
		std::string s;
		for (int k = 0; k < len; k++)
			s += (char)('a' + next() % 26);
		std::string t = s;
		for (char &c : t)
			if (next() & 1)
				c = (char)(c - 'a' + 'A');
		// A difference near the end for half of the pairs.
		if (i & 1)
			t[len - 2] = t[len - 2] == 'z' ? 'y' : 'z';
		p.a.push_back(s);
		p.b.push_back(t);
		// With len 8, prefix covers characters 0 to 5, suffix 2 to 7 and needle 4 to 5. The
		// altered character 6 is in suffix alone, so prefix and needle match in all 64 pairs while
		// suffix tests can fail for odd i.
		p.prefix.push_back(t.substr(0, len - len / 4));
		p.suffix.push_back(t.substr(len / 4));
		p.needle.push_back(t.substr(len / 2, len / 4 > 2 ? len / 4 : 2));
	}
	return p;
}

void BM_Stricmp_Ours(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(utils_stricmp(p.a[i].c_str(), p.b[i].c_str()));
		// The mask wraps 63 back to 0, so it has to stay in step with the 64 pairs built by
		// makePairs.
		i = (i + 1) & 63;
	}
}

void BM_Stricmp_Glibc(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(strcasecmp(p.a[i].c_str(), p.b[i].c_str()));
		i = (i + 1) & 63;
	}
}

void BM_StartsWith_Ours(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(strStartsWith(p.a[i].c_str(), p.prefix[i].c_str()));
		i = (i + 1) & 63;
	}
}

void BM_StartsWith_Glibc(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		// The strlen belongs in the timed part, since strStartsWith is given no length either.
		const char *pre = p.prefix[i].c_str();
		benchmark::DoNotOptimize(strncasecmp(p.a[i].c_str(), pre, strlen(pre)) == 0);
		i = (i + 1) & 63;
	}
}

void BM_EndsWith_Ours(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(strEndsWith(p.a[i].c_str(), p.suffix[i].c_str()));
		i = (i + 1) & 63;
	}
}

void BM_EndsWith_Glibc(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		const char *s = p.a[i].c_str(), *x = p.suffix[i].c_str();
		size_t ls = strlen(s), lx = strlen(x);
		// The length test comes first so that s + ls - lx cannot point before s. With lengths 8
		// and 6 the comparison starts at s + 2.
		benchmark::DoNotOptimize(lx <= ls && strcasecmp(s + ls - lx, x) == 0);
		i = (i + 1) & 63;
	}
}

void BM_FindNoCase_Ours(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(strFindNoCase(p.a[i].c_str(), p.needle[i].c_str()));
		i = (i + 1) & 63;
	}
}

void BM_FindNoCase_Glibc(benchmark::State &state)
{
	Pairs p = makePairs((int)state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(strcasestr(p.a[i].c_str(), p.needle[i].c_str()));
		i = (i + 1) & 63;
	}
}

} // namespace

// Arg is the text length that makePairs receives through state.range(0).
BENCHMARK(BM_Stricmp_Ours)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_Stricmp_Glibc)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_StartsWith_Ours)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_StartsWith_Glibc)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_EndsWith_Ours)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_EndsWith_Glibc)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_FindNoCase_Ours)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_FindNoCase_Glibc)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

BENCHMARK_MAIN();
