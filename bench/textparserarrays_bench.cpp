// A whole INT EArray read from its one-line text: TokenReadText of 10^5
// mixed numbers ("12, -7, 40312, ...") beside RapidJSON parsing the same
// numbers as a JSON array and copying them into a std::vector<int>.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "earray.h"
#include "textparserarrays.h"
#include "textparserdispatch.h"

namespace {

const int kCount = 100000;

struct BenchArr {
	int32_t *ints;
};
ParseTable gBenchTable[] = {
	{"Ints", TOK_INT_X | TOK_EARRAY, 0, 0, NULL, 0, NULL},
	{NULL, 0, 0, 0, NULL, 0, NULL},
};

std::string gText; // "a, b, c"
std::string gJson; // "[a,b,c]"

void initTexts()
{
	if (!gText.empty())
		return;
	Earray_InitSystem();
	uint32_t s = 0x2545F491u;
	gJson.push_back('[');
	for (int i = 0; i < kCount; i++) {
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		// Small, large and negative values.
		int32_t v = (int32_t)s;
		if (i % 3 == 0)
			v %= 100;
		else if (i % 3 == 1)
			v %= 100000;
		std::string d = std::to_string(v);
		if (i) {
			gText += ", ";
			gJson += ",";
		}
		gText += d;
		gJson += d;
	}
	gJson += "]";
}

void BM_TokenReadText_IntEArray(benchmark::State &state)
{
	initTexts();
	BenchArr rec = {NULL};
	for (auto _ : state) {
		int r = TokenReadText(gBenchTable, 0, &rec, gText.c_str());
		benchmark::DoNotOptimize(r);
		benchmark::DoNotOptimize(rec.ints);
		// Kept between rounds as a reader reusing its struct would: the
		// elements are overwritten in place.
	}
	if (TokenFieldNumElems(gBenchTable, 0, &rec) != kCount)
		state.SkipWithError("wrong count");
	earray_destroystruct(gBenchTable, &gBenchTable[0], 0, &rec, 0);
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TokenReadText_IntEArray)->Unit(benchmark::kMillisecond);

void BM_TokenReadText_IntEArrayFresh(benchmark::State &state)
{
	initTexts();
	for (auto _ : state) {
		BenchArr rec = {NULL};
		int r = TokenReadText(gBenchTable, 0, &rec, gText.c_str());
		benchmark::DoNotOptimize(r);
		earray_destroystruct(gBenchTable, &gBenchTable[0], 0, &rec, 0);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TokenReadText_IntEArrayFresh)->Unit(benchmark::kMillisecond);

void BM_RapidJson_IntArrayToVector(benchmark::State &state)
{
	initTexts();
	for (auto _ : state) {
		rapidjson::Document doc;
		doc.Parse(gJson.c_str(), gJson.size());
		std::vector<int> out;
		const rapidjson::Value &a = doc;
		out.reserve(a.Size());
		for (const rapidjson::Value &v : a.GetArray())
			out.push_back(v.GetInt());
		benchmark::DoNotOptimize(out.data());
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RapidJson_IntArrayToVector)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
