// Table facts through the header row against a locked hash-map lookup, and
// per-type dispatch through TYPE_INFO against a switch on the type code.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string.h>

#include <absl/container/flat_hash_map.h>

#include "earray.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "textparsercallbacks.h"

namespace {

// Compares two ways of finding a table's size, name and fixup, and two ways of reaching a type's
// interpretfield routine. The lookup pair goes round the same registered tables, one per
// iteration. The dispatch pair runs over equal rows, one through TokenInterpretField and the other
// through a hand-written switch. Tables and rows are built once in static objects.
constexpr int kTables = 64;

// Never called by these benchmarks; only its address is stored and read back.
int fixup(void *, int, void *) { return 0; }

// Registers its own rows and names by address, so the object must not be moved or copied. Each
// table has a header, two columns and a last row left zeroed.
struct Tables {
	ParseTable rows[kTables][4];
	char names[kTables][16];
	Tables()
	{
		Earray_InitSystem();
		memset(rows, 0, sizeof(rows));
		for (int i = 0; i < kTables; i++) {
			quick_sprintf(names[i], sizeof(names[i]), "BenchT%d", i);
			rows[i][0].name = names[i];
			rows[i][0].type = TOK_IGNORE | TOK_PARSETABLE_INFO;
			rows[i][0].storeoffset = 8;
			rows[i][1].name = "a";
			rows[i][1].type = TOK_INT_X;
			rows[i][2].name = "b";
			rows[i][2].type = TOK_F32_X;
			rows[i][2].storeoffset = 4;
			// Sizes differ from table to table, 8 + 4 * 5 = 28 for table 5, and
			// BM_AbslMapUnderMutex fills its map with the same formula.
			ParserSetTableInfoEx(rows[i], 8 + 4 * i, names[i], fixup, "bench.h", 0);
		}
	}
};
Tables &tables()
{
	static Tables t;
	return t;
}

struct Facts {
	int size;
	const char *name;
	ParseTableFixupFunc fixup;
};

void BM_HeaderSizeNameFixup(benchmark::State &state)
{
	Tables &t = tables();
	int i = 0;
	for (auto _ : state) {
		ParseTable *pti = t.rows[i];
		benchmark::DoNotOptimize(ParserGetTableSize(pti));
		benchmark::DoNotOptimize(ParserGetTableName(pti));
		benchmark::DoNotOptimize(ParserGetTableFixupFunc(pti));
		// The mask works as a modulo only while kTables is a power of two: (63 + 1) & 63 = 0.
		i = (i + 1) & (kTables - 1);
	}
}
BENCHMARK(BM_HeaderSizeNameFixup);

void BM_AbslMapUnderMutex(benchmark::State &state)
{
	Tables &t = tables();
	absl::flat_hash_map<const ParseTable *, Facts> map;
	for (int i = 0; i < kTables; i++)
		map[t.rows[i]] = Facts{8 + 4 * i, t.names[i], fixup};
	std::mutex mu;
	int i = 0;
	for (auto _ : state) {
		const ParseTable *pti = t.rows[i];
		// Held until the end of the iteration, so the three reads through the iterator are covered
		// as well as the lookup.
		std::lock_guard<std::mutex> hold(mu);
		auto it = map.find(pti);
		benchmark::DoNotOptimize(it->second.size);
		benchmark::DoNotOptimize(it->second.name);
		benchmark::DoNotOptimize(it->second.fixup);
		i = (i + 1) & (kTables - 1);
	}
}
BENCHMARK(BM_AbslMapUnderMutex);

// One row of every type code with a routine, and codes of 26 and more.
struct DispatchRows {
	ParseTable rows[64];
	DispatchRows()
	{
		memset(rows, 0, sizeof(rows));
		for (int i = 0; i < 63; i++) {
			rows[i].name = "f";
			// 7 and 30 share no factor, so the codes 0 to 29 come up in scattered order (0, 7, 14,
			// 21, 28, 5) and each at least twice in 63 rows. Odd rows always get odd codes, so
			// only those carry TOK_FIXED_ARRAY.
			rows[i].type = (uint64_t)((i * 7) % 30) | ((i & 1) ? TOK_FIXED_ARRAY : 0);
		}
	}
};

void BM_DispatchTypeInfo(benchmark::State &state)
{
	static DispatchRows d;
	for (auto _ : state) {
		int sum = 0;
		for (int c = 0; c < 63; c++)
			sum += TokenInterpretField(d.rows, c, c & 1);
		benchmark::DoNotOptimize(sum);
	}
}
BENCHMARK(BM_DispatchTypeInfo);

// Hand-kept counterpart of the TYPE_INFO dispatch: a type that gets another routine there must be
// changed here too, or the two benchmarks stop doing equal work. Codes without a case fall to the
// ignore routine.
int interpretBySwitch(ParseTable *tpi, int column, int which)
{
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_IGNORE:
	case TOK_START:
	case TOK_END:
	case TOK_FUNCTIONCALL_X:
	case TOK_STASHTABLE_X:
		return ignore_interpretfield(tpi, column, which);
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
	case TOK_F32_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X:
	case TOK_QUATPYR_X:
	case TOK_MATPYR_X:
	case TOK_MULTIVAL_X:
		return u8_interpretfield(tpi, column, which);
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X:
		return string_interpretfield(tpi, column, which);
	case TOK_REFERENCE_X:
		return reference_interpretfield(tpi, column, which);
	case TOK_STRUCT_X:
		return struct_interpretfield(tpi, column, which);
	case TOK_POLYMORPH_X:
		return poly_interpretfield(tpi, column, which);
	case TOK_BIT:
		return bit_interpretfield(tpi, column, which);
	case TOK_COMMAND:
		return command_interpretfield(tpi, column, which);
	case TOK_UNUSED1_X:
		return 0;
	default:
		return ignore_interpretfield(tpi, column, which);
	}
}

void BM_DispatchSwitch(benchmark::State &state)
{
	// A separate object from the one in BM_DispatchTypeInfo, but the constructor gives it
	// identical rows.
	static DispatchRows d;
	for (auto _ : state) {
		int sum = 0;
		for (int c = 0; c < 63; c++)
			sum += interpretBySwitch(d.rows, c, c & 1);
		benchmark::DoNotOptimize(sum);
	}
}
BENCHMARK(BM_DispatchSwitch);

} // namespace

BENCHMARK_MAIN();
