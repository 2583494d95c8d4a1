// qsortG beside std::sort and the C library's qsort: 10^6 uint32_t (the
// stock cmpU32, which qsortG compiles in; std::sort with operator<) and 10^6
// 16-byte records under a caller's comparison function (every sort calls it
// through a pointer the compiler cannot see through), on random keys and on
// adversarial ones: an organ pipe and a median-of-three killer sequence.
// Each iteration copies the unsorted input back first (the same cost on
// every side).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hk_bench.h"
#include "qsortG.h"

namespace {

const uint32_t kCount = (uint32_t)hkBenchN(1000000, 10000);

enum Input { kRandom, kOrganPipe, kMedian3Killer };

std::vector<uint32_t> makeKeys(Input in)
{
	std::vector<uint32_t> k(kCount);
	uint32_t s = 12345;
	for (uint32_t i = 0; i < kCount; i++) {
		s = s * 1664525u + 1013904223u;
		if (in == kRandom)
			k[i] = s;
		else if (in == kOrganPipe)
			k[i] = i < kCount / 2 ? i : kCount - i;
	}
	if (in == kMedian3Killer) {
		// Musser's sequence: defeats median-of-three pivots at every level.
		uint32_t half = kCount / 2;
		for (uint32_t i = 0; i < half; i++) {
			k[i] = (i & 1) ? half + i : i + 1;
			k[half + i] = 2 * (i + 1);
		}
	}
	return k;
}

struct Rec16 {
	uint32_t key;
	uint32_t payload[3];
};
static_assert(sizeof(Rec16) == 16, "16-byte records");

int cmpRec16(const void *a, const void *b)
{
	uint32_t x = ((const Rec16 *)a)->key, y = ((const Rec16 *)b)->key;
	return x < y ? -1 : x > y;
}
// Read through a volatile so no sort gets the comparison inlined.
QSortGCompare volatile gRecCompare = cmpRec16;
QSortGCompare volatile gU32Compare = cmpU32;

std::vector<Rec16> makeRecords(Input in)
{
	std::vector<uint32_t> k = makeKeys(in);
	std::vector<Rec16> r(kCount);
	for (uint32_t i = 0; i < kCount; i++)
		r[i] = Rec16{k[i], {i, ~i, k[i] ^ i}};
	return r;
}

template <class T, class Sort> void runSort(benchmark::State &state, const std::vector<T> &input, Sort sort)
{
	std::vector<T> v(input.size());
	for (auto _ : state) {
		memcpy(v.data(), input.data(), input.size() * sizeof(T));
		sort(v.data(), (uint32_t)v.size());
		benchmark::DoNotOptimize(v.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * input.size());
}

void BM_U32_QsortG(benchmark::State &state)
{
	runSort(state, makeKeys((Input)state.range(0)), [](uint32_t *p, uint32_t n) { qsortG(p, n, 4, cmpU32); });
}
void BM_U32_StdSort(benchmark::State &state)
{
	runSort(state, makeKeys((Input)state.range(0)), [](uint32_t *p, uint32_t n) { std::sort(p, p + n); });
}
void BM_U32_Qsort(benchmark::State &state)
{
	runSort(state, makeKeys((Input)state.range(0)), [](uint32_t *p, uint32_t n) { qsort(p, n, 4, gU32Compare); });
}

void BM_Rec16_QsortG(benchmark::State &state)
{
	runSort(state, makeRecords((Input)state.range(0)), [](Rec16 *p, uint32_t n) { qsortG(p, n, 16, gRecCompare); });
}
void BM_Rec16_StdSort(benchmark::State &state)
{
	runSort(state, makeRecords((Input)state.range(0)), [](Rec16 *p, uint32_t n) {
		QSortGCompare cmp = gRecCompare;
		std::sort(p, p + n, [cmp](const Rec16 &a, const Rec16 &b) { return cmp(&a, &b) < 0; });
	});
}
void BM_Rec16_Qsort(benchmark::State &state)
{
	runSort(state, makeRecords((Input)state.range(0)), [](Rec16 *p, uint32_t n) { qsort(p, n, 16, gRecCompare); });
}

} // namespace

// Argument: 0 random, 1 organ pipe, 2 median-of-three killer.
BENCHMARK(BM_U32_QsortG)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_U32_StdSort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_U32_Qsort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rec16_QsortG)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rec16_StdSort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rec16_Qsort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
