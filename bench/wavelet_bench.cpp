// The 9/7 wavelet at n = 1024, forward and inverse, each beside two memcpys
// of the signal (the least data movement of a transform into another
// buffer: the copy in and the packed copy out).
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "earray.h"
#include "wavelet.h"

namespace {

constexpr int kN = 1024;

std::vector<float> makeSignal()
{
	std::vector<float> v(kN);
	for (int i = 0; i < kN; i++)
		v[i] = sinf((float)i * 0.05f) + 0.25f * cosf((float)i * 0.9f);
	return v;
}

void BM_WaveletForward97(benchmark::State &state)
{
	Earray_InitSystem();
	std::vector<float> x = makeSignal(), out(kN);
	for (auto _ : state) {
		waveletForward97(x.data(), kN, out.data());
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kN);
}

void BM_WaveletInverse97(benchmark::State &state)
{
	Earray_InitSystem();
	std::vector<float> x = makeSignal(), coeffs(kN), out(kN);
	waveletForward97(x.data(), kN, coeffs.data());
	for (auto _ : state) {
		waveletInverse97(coeffs.data(), kN, out.data());
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kN);
}

void BM_TwoMemcpys(benchmark::State &state)
{
	std::vector<float> x = makeSignal(), tmp(kN), out(kN);
	for (auto _ : state) {
		memcpy(tmp.data(), x.data(), kN * sizeof(float));
		benchmark::ClobberMemory();
		memcpy(out.data(), tmp.data(), kN * sizeof(float));
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kN);
}

} // namespace

BENCHMARK(BM_WaveletForward97);
BENCHMARK(BM_WaveletInverse97);
BENCHMARK(BM_TwoMemcpys);

BENCHMARK_MAIN();
