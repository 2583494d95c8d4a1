// Random draws: the LCG beside std::minstd_rand, a Mersenne draw beside
// std::mt19937, and a precomputed-table draw. 1024 draws per iteration,
// summed so none is dropped.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>

#include "rand.h"

namespace {

constexpr int kDraws = 1024;

// kDraws draws of draw() per iteration, summed.
template <class Draw> void sumDraws(benchmark::State &state, Draw draw)
{
	for (auto _ : state) {
		uint32_t sum = 0;
		for (int i = 0; i < kDraws; i++)
			sum += draw();
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_LcgDraw_Ours(benchmark::State &state)
{
	uint32_t s = 12345;
	sumDraws(state, [&] { return randomU32Seeded(&s, RandType_LCG); });
}

void BM_LcgDraw_MinstdRand(benchmark::State &state)
{
	std::minstd_rand g(12345);
	sumDraws(state, [&] { return (uint32_t)g(); });
}

void BM_MersenneDraw_Ours(benchmark::State &state)
{
	MersenneTable *t = mersenneTableCreate(5489);
	sumDraws(state, [&] { return randomMersenneU32(t); });
	mersenneTableDestroy(t);
}

void BM_MersenneDraw_Mt19937(benchmark::State &state)
{
	std::mt19937 g(5489);
	sumDraws(state, [&] { return (uint32_t)g(); });
}

void BM_TableDraw_Ours(benchmark::State &state)
{
	randomInitSeeds();
	uint32_t c = 0;
	sumDraws(state, [&] { return randomU32Seeded(&c, RandType_TableStatic); });
}

} // namespace

BENCHMARK(BM_LcgDraw_Ours);
BENCHMARK(BM_LcgDraw_MinstdRand);
BENCHMARK(BM_MersenneDraw_Ours);
BENCHMARK(BM_MersenneDraw_Mt19937);
BENCHMARK(BM_TableDraw_Ours);

BENCHMARK_MAIN();
