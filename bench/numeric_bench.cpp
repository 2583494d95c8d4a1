// Bit count beside the compiler's builtin (no hardware popcount: the
// builtin is the library routine) and float-to-half conversion.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "numeric.h"

namespace {

// Runs popCount32, the compiler's builtin and floatToHalf over arrays of kCount generated values.
// Fixed seeds give both bit-count benchmarks the same words, and an item is one value converted or
// counted.
constexpr int kCount = 1024;

std::vector<uint32_t> words()
{
	std::vector<uint32_t> w(kCount);
	uint32_t s = 1;
	for (uint32_t &x : w) {
		s = s * 1664525u + 1013904223u;
		x = s;
	}
	return w;
}

void BM_PopCount32_Ours(benchmark::State &state)
{
	std::vector<uint32_t> w = words();
	for (auto _ : state) {
		int sum = 0;
		for (uint32_t x : w)
			sum += popCount32(x);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PopCount32_Builtin(benchmark::State &state)
{
	std::vector<uint32_t> w = words();
	for (auto _ : state) {
		int sum = 0;
		for (uint32_t x : w) {
			// Makes the compiler treat each word as unknown, which keeps it from folding or
			// vectorising the builtin's loop.
			benchmark::DoNotOptimize(x);
			sum += __builtin_popcount(x);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_FloatToHalf(benchmark::State &state)
{
	std::vector<float> f(kCount);
	uint32_t s = 7;
	for (float &x : f) {
		s = s * 1664525u + 1013904223u;
		// The signed cast gives values of both signs: 0x00018000 becomes 98304 / 65536 = 1.5, and
		// 0x80000000 becomes -32768.
		x = ((int32_t)s) * (1.0f / 65536.0f); // up to ±32768: the half range
	}
	std::vector<uint16_t> out(kCount);
	for (auto _ : state) {
		for (int i = 0; i < kCount; i++)
			out[i] = floatToHalf(f[i]);
		benchmark::DoNotOptimize(out.data());
		// Tells the compiler that memory may be read here, so the stores into out cannot be
		// dropped.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

BENCHMARK(BM_PopCount32_Ours);
BENCHMARK(BM_PopCount32_Builtin);
BENCHMARK(BM_FloatToHalf);

BENCHMARK_MAIN();
