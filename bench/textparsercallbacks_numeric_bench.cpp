// INT fields written as struct text through the INT writetext slot, beside
// {fmt}'s format_to and the C library's snprintf writing the same names and
// numbers; and integer parameters read by ParseIntParam beside
// std::from_chars. Counter allocs_per_field: the tracked allocator's calls
// per field written or parameter read (goal 0).
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <stdio.h>
#include <string.h>
#include <vector>

#include <fmt/format.h>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_bench.h"
#include "parsetableinfo.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_helpers.h"

namespace {

// Raising this needs a name more in kNames: an array given too few names fills up with null
// pointers, and they would reach the table and both peers' format calls.
constexpr int kColumns = 10;
const int kStructs = hkBenchN(100000, 1000); // 10^6 fields per run

struct Row {
	int32_t v[kColumns];
};

const char *const kNames[kColumns] = {"Health", "MaxHealth", "Level", "Experience", "Gold", "PosX", "PosY", "Flags2",
	"ZoneId", "Timer"};

struct Data {
	// Rows 0 and 1 are the info and start rows, 2 to 11 the columns, 12 the end row; row 13 keeps
	// the zeros of the memset.
	ParseTable table[kColumns + 4];
	std::vector<Row> rows;
	std::vector<std::string> texts; // the same numbers as text, for parsing
	Data()
	{
		Earray_InitSystem();
		memset(table, 0, sizeof(table));
		table[0] = {"BenchRow", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Row), 0, NULL, 0, NULL};
		table[1] = {"{", TOK_START, 0, 0, NULL, 0, NULL};
		for (int c = 0; c < kColumns; c++)
			table[2 + c] = {kNames[c], TOK_INT_X, (uint32_t)(4 * c), 0, NULL, 0, NULL};
		table[2 + kColumns] = {"}", TOK_END, 0, 0, NULL, 0, NULL};
		ParserSetTableInfoEx(table, sizeof(Row), "BenchRow", NULL, "bench.h", 0);
		// The fixed seed gives the same numbers in every run, so timings of different runs
		// compare.
		std::mt19937 rng(46);
		rows.resize(kStructs);
		for (auto &r : rows)
			for (int c = 0; c < kColumns; c++) {
				// Mostly small numbers, some large and negative ones.
				uint32_t x = rng();
				// Three values in four lie between -50000 and 99999: x = 5 has bit 2 set and gives
				// 5 - 50000 = -49995. When the two low bits are clear, all 32 bits are kept.
				r.v[c] = (x & 3) == 0 ? (int32_t)x : (int32_t)(x % 100000) - ((x & 4) ? 50000 : 0);
				// Only x = 0 gets here: the other branch gives 0 just for multiples of 50000,
				// which are multiples of 4 and so took the first one.
				if (!r.v[c])
					r.v[c] = 1;
			}
		// One text per row, its column moving on with the row: text 0 is column 0 of row 0, text
		// 13 is column 3 of row 13.
		for (int i = 0; i < kStructs; i++)
			texts.push_back(std::to_string(rows[i].v[i % kColumns]));
	}
};

// Built on the first call and then shared; each benchmark calls it ahead of its loop, so building
// is never timed.
Data &data()
{
	static Data d;
	return d;
}

benchmark::Counter allocsPerField(const benchmark::State &state, long allocs, int64_t fields)
{
	return benchmark::Counter((double)allocs / ((double)state.iterations() * (double)fields));
}

void BM_IntFieldsWritetext(benchmark::State &state)
{
	Data &d = data();
	char *text = NULL;
	estrReserveCapacity(&text, 24u * kColumns * kStructs);
	FileWrapper *out = fileOpenEString(&text);
	// Made after the reserve and the open, so that their allocations stay out of the count.
	HkAllocCounter counter;
	for (auto _ : state) {
		estrClear(&text);
		for (auto &r : d.rows)
			for (int c = 0; c < kColumns; c++)
				int_writetext(out, d.table, 2 + c, &r, 0, 1, 0, 0, 0, 0, 0, NULL, NULL);
		benchmark::DoNotOptimize(text);
	}
	state.counters["allocs_per_field"] = allocsPerField(state, counter.stop(), (int64_t)kColumns * kStructs);
	state.SetItemsProcessed(state.iterations() * kColumns * kStructs);
	// The file writes into text, so it is closed before the string is destroyed.
	x_fclose(out);
	estrDestroy(&text);
}
BENCHMARK(BM_IntFieldsWritetext)->Unit(benchmark::kMillisecond);

void BM_IntFieldsFmtFormatTo(benchmark::State &state)
{
	Data &d = data();
	fmt::memory_buffer buf;
	buf.reserve(24u * kColumns * kStructs);
	for (auto _ : state) {
		buf.clear();
		for (auto &r : d.rows)
			for (int c = 0; c < kColumns; c++)
				fmt::format_to(std::back_inserter(buf), "\t{} {}\r\n", kNames[c], r.v[c]);
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetItemsProcessed(state.iterations() * kColumns * kStructs);
}
BENCHMARK(BM_IntFieldsFmtFormatTo)->Unit(benchmark::kMillisecond);

void BM_IntFieldsSnprintf(benchmark::State &state)
{
	Data &d = data();
	// Enough for the longest rows: 59 characters of names, ten numbers of up to 11 and 40 of tabs,
	// blanks and line ends make 209 of the 240 bytes per row.
	std::vector<char> buf(24u * kColumns * kStructs + 64);
	for (auto _ : state) {
		size_t at = 0;
		// Each call starts on the terminating zero of the one before, so the fields join into one
		// text.
		for (auto &r : d.rows)
			for (int c = 0; c < kColumns; c++)
				at += (size_t)snprintf(buf.data() + at, buf.size() - at, "\t%s %d\r\n", kNames[c], r.v[c]);
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetItemsProcessed(state.iterations() * kColumns * kStructs);
}
BENCHMARK(BM_IntFieldsSnprintf)->Unit(benchmark::kMillisecond);

void BM_IntParamParse(benchmark::State &state)
{
	Data &d = data();
	HkAllocCounter counter;
	for (auto _ : state) {
		int status = 1;
		int64_t sum = 0;
		for (auto &t : d.texts)
			sum += ParseIntParam(NULL, t.c_str(), &status);
		benchmark::DoNotOptimize(sum);
	}
	state.counters["allocs_per_field"] = allocsPerField(state, counter.stop(), (int64_t)d.texts.size());
	state.SetItemsProcessed(state.iterations() * (int64_t)d.texts.size());
}
BENCHMARK(BM_IntParamParse)->Unit(benchmark::kMillisecond);

void BM_IntFromChars(benchmark::State &state)
{
	Data &d = data();
	for (auto _ : state) {
		int64_t sum = 0;
		for (auto &t : d.texts) {
			// from_chars leaves v untouched when it finds no number, so it starts at 0 for each
			// text.
			int v = 0;
			std::from_chars(t.data(), t.data() + t.size(), v);
			sum += v;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)d.texts.size());
}
BENCHMARK(BM_IntFromChars)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
