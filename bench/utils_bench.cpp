// Decimal parsing: fastStrtol and fastAtoi64 beside the run time's strtol and
// strtoll and std::from_chars on the same texts. Two sets of 1024 numbers:
// "mixed" (1 to 10 digits for 32 bits, 1 to 19 for 64, a quarter negative)
// and "short" (1 to 4 digits, as most field values are).
#include <windows.h>

#include <benchmark/benchmark.h>
#include <charconv>
#include <stdlib.h>
#include <string>
#include <vector>

#include "utils.h"

namespace {

// begins and ends point into the strings owned by texts, so an object must stay where it was
// built: a copy would still point into the original's strings. The accessors below hand out const
// references to statics for that reason.
struct Numbers {
	std::vector<std::string> texts;
	std::vector<const char *> begins, ends;
	Numbers(int maxDigits, bool wide)
	{
		// The fixed seed gives each parser the same texts on each run.
		uint32_t seed = 0x5EED1234u;
		auto next = [&seed]() {
			seed = seed * 1664525u + 1013904223u;
			// Drops the lowest four bits, which repeat after very short cycles in a generator of
			// this kind and would show up in the remainders taken below.
			return seed >> 4;
		};
		for (int i = 0; i < 1024; i++) {
			int digits = 1 + (int)(next() % (uint32_t)maxDigits);
			std::string s = next() % 4 == 0 ? "-" : "";
			// The first digit is 1 to 9, so there is no leading zero and the text has exactly the
			// chosen number of digits.
			s += (char)('1' + next() % 9);
			for (int d = 1; d < digits; d++)
				s += (char)('0' + next() % 10);
			// Ten digits starting with 1 reach at most 1999999999, below the 32-bit limit of
			// 2147483647. The index skips a sign: "-7345678901" becomes "-1345678901".
			if (!wide && digits == 10)
				s[s[0] == '-' ? 1 : 0] = '1'; // stays inside 32 bits
			texts.push_back(s);
		}
		// Runs after texts is complete. Taking pointers while still appending would leave them
		// dangling once the vector grew and moved its strings, since short strings keep their
		// characters inside the object.
		for (const std::string &s : texts) {
			begins.push_back(s.c_str());
			ends.push_back(s.c_str() + s.size());
		}
	}
};

const Numbers &mixed32()
{
	static Numbers n(10, false);
	return n;
}
const Numbers &short32()
{
	static Numbers n(4, false);
	return n;
}
const Numbers &mixed64()
{
	static Numbers n(19, true);
	return n;
}

// Benchmark argument 0 selects the mixed set, any other value the short one.
const Numbers &set32(benchmark::State &state)
{
	return state.range(0) ? short32() : mixed32();
}

void BM_Strtol_Ours(benchmark::State &state)
{
	const Numbers &n = set32(state);
	for (auto _ : state) {
		int32_t sum = 0;
		char *end;
		for (const char *p : n.begins)
			sum += fastStrtol(p, &end, 10);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_Strtol_Ours)->Arg(0)->Arg(1);

void BM_Strtol_Runtime(benchmark::State &state)
{
	const Numbers &n = set32(state);
	for (auto _ : state) {
		int32_t sum = 0;
		char *end;
		for (const char *p : n.begins)
			sum += (int32_t)strtol(p, &end, 10);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_Strtol_Runtime)->Arg(0)->Arg(1);

void BM_Strtol_FromChars(benchmark::State &state)
{
	const Numbers &n = set32(state);
	for (auto _ : state) {
		int32_t sum = 0;
		for (size_t i = 0; i < 1024; i++) {
			// from_chars leaves its target unchanged when it fails, so v needs a starting value.
			// It takes the end from the stored pointer and does not look for a terminator.
			int32_t v = 0;
			std::from_chars(n.begins[i], n.ends[i], v);
			sum += v;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_Strtol_FromChars)->Arg(0)->Arg(1);

void BM_Atoi64_Ours(benchmark::State &state)
{
	// The short set is the 32-bit one here too, so argument 1 parses the same texts in both
	// widths.
	const Numbers &n = state.range(0) ? short32() : mixed64();
	for (auto _ : state) {
		int64_t sum = 0;
		for (const char *p : n.begins)
			sum += fastAtoi64(p);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_Atoi64_Ours)->Arg(0)->Arg(1);

void BM_Atoi64_Strtoll(benchmark::State &state)
{
	const Numbers &n = state.range(0) ? short32() : mixed64();
	for (auto _ : state) {
		int64_t sum = 0;
		char *end;
		for (const char *p : n.begins)
			sum += strtoll(p, &end, 10);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_Atoi64_Strtoll)->Arg(0)->Arg(1);

void BM_Atoi64_FromChars(benchmark::State &state)
{
	const Numbers &n = state.range(0) ? short32() : mixed64();
	for (auto _ : state) {
		int64_t sum = 0;
		for (size_t i = 0; i < 1024; i++) {
			int64_t v = 0;
			std::from_chars(n.begins[i], n.ends[i], v);
			sum += v;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_Atoi64_FromChars)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
