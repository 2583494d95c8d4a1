// The summary of 10^6 floats (sort in place, sum, extremes, quartiles and
// the seven formatted appends) beside std::sort of the same values plus the
// sum and the indexing. Each iteration copies the unsorted sample back first
// (the same cost on both sides).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "blockearray.h"
#include "earray.h"
#include "estring.h"
#include "statistics.h"

namespace {

constexpr int kCount = 1000000;

std::vector<float> makeSample()
{
	std::vector<float> v(kCount);
	uint32_t s = 777;
	for (float &x : v) {
		s = s * 1664525u + 1013904223u;
		x = (float)(s >> 8) * (1.0f / 65536.0f);
	}
	return v;
}

void BM_SummaryF32_Ours(benchmark::State &state)
{
	Earray_InitSystem();
	std::vector<float> in = makeSample();
	float *sample = nullptr;
	beaSetSize(&sample, sizeof(float), kCount);
	char *text = nullptr;
	for (auto _ : state) {
		memcpy(sample, in.data(), kCount * sizeof(float));
		estrClear(&text);
		statisticsAppendF32(&text, &sample, "x", __FILE__, __LINE__);
		benchmark::DoNotOptimize(text);
	}
	estrDestroy(&text);
	beaDestroy(&sample, sizeof(float));
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SummaryF32_StdSort(benchmark::State &state)
{
	std::vector<float> in = makeSample();
	std::vector<float> v(kCount);
	for (auto _ : state) {
		memcpy(v.data(), in.data(), kCount * sizeof(float));
		std::sort(v.begin(), v.end());
		float sum = 0;
		for (float x : v)
			sum += x;
		float r[6] = {sum, v[0], v[kCount - 1], v[kCount / 4], v[kCount / 2], v[kCount - kCount / 4 - 1]};
		benchmark::DoNotOptimize(r);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

BENCHMARK(BM_SummaryF32_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryF32_StdSort)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
