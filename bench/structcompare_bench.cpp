// StructCompare of two equal 200-field structs beside memcmp of their
// bytes (ratio memcmp time / ours).
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "parsetableinfo.h"
#include "structcompare.h"

extern int giCurAutoRunStep;

namespace {

const int kFields = 200;

// 200 columns: INT, F32 and U8 in turn (U8 padded to 4), as a generated
// table of plain values would be.
struct Wide {
	uint32_t words[kFields];
};

std::vector<ParseTable> &wideTable()
{
	static std::vector<ParseTable> table;
	static std::vector<std::string> names;
	if (!table.empty())
		return table;
	names.reserve(kFields);
	table.push_back({"Wide", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Wide), 0, NULL, 0, NULL});
	for (int i = 0; i < kFields; i++) {
		names.push_back("f" + std::to_string(i));
		uint64_t type = i % 3 == 0 ? TOK_INT_X : i % 3 == 1 ? TOK_F32_X : TOK_U8_X;
		table.push_back({names.back().c_str(), type, (uint32_t)(i * 4), 0, NULL, 0, NULL});
	}
	table.push_back({"", 0, 0, 0, NULL, 0, NULL});
	Earray_InitSystem();
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(table.data(), sizeof(Wide), "Wide", nullptr, __FILE__, 0);
	return table;
}

void fill(Wide *w)
{
	for (int i = 0; i < kFields; i++)
		w->words[i] = i % 3 == 1 ? 0x3F800000u + (uint32_t)i : (i % 3 == 2 ? (uint32_t)(i & 0xFF) : (uint32_t)i * 7);
}

void BM_StructCompareEqual200(benchmark::State &state)
{
	ParseTable *pti = wideTable().data();
	static Wide a, b;
	fill(&a);
	fill(&b);
	for (auto _ : state)
		benchmark::DoNotOptimize(StructCompare(pti, &a, &b, 0, 0, 0));
}
BENCHMARK(BM_StructCompareEqual200);

void BM_MemcmpEqual200(benchmark::State &state)
{
	static Wide a, b;
	fill(&a);
	fill(&b);
	const void *pa = &a, *pb = &b;
	for (auto _ : state) {
		benchmark::DoNotOptimize(pa);
		benchmark::DoNotOptimize(pb);
		benchmark::DoNotOptimize(memcmp(pa, pb, sizeof(Wide)));
	}
}
BENCHMARK(BM_MemcmpEqual200);

} // namespace

BENCHMARK_MAIN();
