// fast_atof against the runtime's strtod over the number texts of struct
// files and command lines: short fractions, integers, 15-digit values, and
// forms both hand to the full conversion (long fractions, exponents).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "faststring.h"

// None of these has more than six significant digits.
static const char *const kShort[] = {
	"0.75", "-1.25", "3.14159", "1024", "0.3", "-0.0625", "12.5", "100.001",
	"0.5", "255", "-7.125", "0.01", "60.0", "1.5", "-0.9", "2048.25",
};
// At most 15 significant digits each. A whole number of that length is below 2^53, so a double
// holds it exactly.
static const char *const kLong[] = {
	"0.123456789012345", "-98765.4321098765", "123456789012345", "0.000123456789012",
	"3.14159265358979", "-2.71828182845904", "1.41421356237309", "6378137.00000001",
};
// The 19-digit integer is beyond 2^53. "+4.5" is in this list for its leading sign alone, having
// neither a long fraction nor an exponent.
static const char *const kHandedOver[] = {
	"0.30000000000000004", "1234567890123456789", "2.5e2", "-1.5e-7",
	"6.02214076e23", "0.1000000000000000055511151231257827", "1e23", "+4.5",
};

// N is deduced from the array, so a list can grow without other changes. An item is one text,
// which keeps the rates of the 16-entry and 8-entry lists comparable.
template <size_t N>
static void runFast(benchmark::State &state, const char *const (&texts)[N])
{
	for (auto _ : state)
		for (const char *t : texts)
			benchmark::DoNotOptimize(fast_atof(t));
	state.SetItemsProcessed(state.iterations() * (int64_t)N);
}

template <size_t N>
static void runStrtod(benchmark::State &state, const char *const (&texts)[N])
{
	// Each result is kept separately, as in runFast, so both loops carry the same overhead.
	for (auto _ : state)
		for (const char *t : texts)
			benchmark::DoNotOptimize(strtod(t, nullptr));
	state.SetItemsProcessed(state.iterations() * (int64_t)N);
}

static void BM_fast_atof_Short(benchmark::State &state) { runFast(state, kShort); }
static void BM_strtod_Short(benchmark::State &state) { runStrtod(state, kShort); }
static void BM_fast_atof_15Digits(benchmark::State &state) { runFast(state, kLong); }
static void BM_strtod_15Digits(benchmark::State &state) { runStrtod(state, kLong); }
static void BM_fast_atof_HandedOver(benchmark::State &state) { runFast(state, kHandedOver); }
static void BM_strtod_HandedOver(benchmark::State &state) { runStrtod(state, kHandedOver); }
// Each fast_atof row is followed by the strtod row over the same list.
BENCHMARK(BM_fast_atof_Short);
BENCHMARK(BM_strtod_Short);
BENCHMARK(BM_fast_atof_15Digits);
BENCHMARK(BM_strtod_15Digits);
BENCHMARK(BM_fast_atof_HandedOver);
BENCHMARK(BM_strtod_HandedOver);

BENCHMARK_MAIN();
