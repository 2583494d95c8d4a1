// The cached table layout checksum against its peer, an
// absl::flat_hash_map lookup of (table, flags) under a std::mutex; and the
// crypto wrappers' Adler-32 (whole buffer and the per-thread stream)
// against zlib's adler32 over the same bytes.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <zlib.h>

#include "crypt.h"
#include "earray.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"

// Times three things: the layout checksum of a parse table, the checksum of a struct's contents
// through its table, and raw Adler-32 over byte buffers. Every table is built and registered on
// first use and kept in static storage, because registration and later calls go by its address.
// numericTextTable builds on numericTable, which in turn calls setUp. The zlib and hash-map
// benchmarks give the reference cost for each group.
extern int giCurAutoRunStep;

namespace {

// A brace list, so it serves both as an array initialiser and as the argument of push_back.
#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

// clang-format off
ParseTable parse_BenchLeaf[] = {
	{ "x", TOK_F32_X, 0, 0, NULL, 0, NULL },
	{ "y", TOK_F32_X, 4, 0, NULL, 0, NULL },
	END_ROW,
};
// There is no C struct behind this table, so the offsets are literals: id at 0, name at 4 with 32
// bytes, pos at 36 with 8, flags at 44. Only the table is checksummed, never an instance.
ParseTable parse_BenchTable[] = {
	{ "BenchTable", TOK_IGNORE | TOK_PARSETABLE_INFO, 64, 0, NULL, 0, NULL },
	{ "{",     TOK_START, 0, 0, NULL, 0, NULL },
	{ "id",    TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X, 4, 32, NULL, 0, NULL },
	{ "pos",   TOK_STRUCT_X, 36, 8, parse_BenchLeaf, 0, NULL },
	{ "flags", TOK_BIT, 44, 1 << 16, NULL, 0, NULL },
	{ "}",     TOK_END, 0, 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

void setUp()
{
	// Several benchmarks call this in whatever order the run selects them, so the work happens
	// once.
	static bool done;
	if (!done) {
		Earray_InitSystem();
		// The caching flag belongs to what BM_ParseTableCRCCached measures; the numeric tables
		// below are registered with 0.
		ParserSetTableInfoEx(parse_BenchTable, 64, "BenchTable", nullptr, __FILE__, PARSETABLEINFO_ALLOW_CRC_CACHING);
		done = true;
	}
}

void BM_ParseTableCRCCached(benchmark::State &state)
{
	setUp();
	// Computes the checksum once before timing, so the loop measures the cached answer.
	ParseTableCRC(parse_BenchTable, nullptr, 0);
	for (auto _ : state)
		benchmark::DoNotOptimize(ParseTableCRC(parse_BenchTable, nullptr, 0));
}
BENCHMARK(BM_ParseTableCRCCached);

struct KeyHash {
	size_t operator()(const std::pair<const ParseTable *, int> &k) const
	{
		// Both halves go into the hash, as the same table with other flags is a different key.
		return absl::HashOf(k.first, k.second);
	}
};

void BM_AbslMapUnderMutex(benchmark::State &state)
{
	setUp();
	absl::flat_hash_map<std::pair<const ParseTable *, int>, uint32_t, KeyHash> map;
	std::mutex mu;
	map[{ parse_BenchTable, 1 }] = ParseTableCRC(parse_BenchTable, nullptr, 0);
	for (auto _ : state) {
		std::lock_guard<std::mutex> hold(mu);
		// The key was inserted above, so the lookup hits and the iterator is used without a test.
		// The lock is taken anew each iteration but never contended.
		auto it = map.find({ parse_BenchTable, 1 });
		benchmark::DoNotOptimize(it->second);
	}
}
BENCHMARK(BM_AbslMapUnderMutex);

// The uncached walk, for scale.
void BM_ParseTableCRCWalk(benchmark::State &state)
{
	setUp();
	for (auto _ : state)
		benchmark::DoNotOptimize(ParseTableCRCWithDefines(parse_BenchTable, nullptr, 0));
}
BENCHMARK(BM_ParseTableCRCWalk);

// One shared buffer, refilled only when the size changes. Byte i is (i * 31 + 7) mod 256: byte 1
// is 38 and byte 9 is 286 - 256 = 30. A call with another size resizes the buffer behind
// references handed out earlier.
std::vector<unsigned char> &bytes(size_t n)
{
	static std::vector<unsigned char> b;
	if (b.size() != n) {
		b.resize(n);
		for (size_t i = 0; i < n; i++)
			b[i] = (unsigned char)(i * 31 + 7);
	}
	return b;
}

void BM_CryptAdler32(benchmark::State &state)
{
	auto &b = bytes((size_t)state.range(0));
	for (auto _ : state)
		benchmark::DoNotOptimize(cryptAdler32(b.data(), (int)b.size()));
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_CryptAdler32)->Arg(1024)->Arg(65536);

void BM_CryptAdler32Stream(benchmark::State &state)
{
	auto &b = bytes((size_t)state.range(0));
	for (auto _ : state) {
		// The running sum is kept between calls, so each iteration must start it again; Update and
		// Final then continue from it.
		cryptAdler32Init();
		cryptAdler32Update(b.data(), (int)b.size());
		benchmark::DoNotOptimize(cryptAdler32Final());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_CryptAdler32Stream)->Arg(1024)->Arg(65536);

void BM_ZlibAdler32(benchmark::State &state)
{
	auto &b = bytes((size_t)state.range(0));
	for (auto _ : state)
		benchmark::DoNotOptimize(adler32(1, b.data(), (uInt)b.size()));
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_ZlibAdler32)->Arg(1024)->Arg(65536);

// A 1 KB numeric struct: 256 columns, INT and F32 in turn.
const int kNumericFields = 256;
struct Numeric1K {
	uint32_t words[kNumericFields];
};

// Builds the table at run time, and a filled vector marks it as done. The rows hold pointers into
// names, so both vectors are static.
ParseTable *numericTable()
{
	static std::vector<ParseTable> table;
	static std::vector<std::string> names;
	if (!table.empty())
		return table.data();
	setUp();
	// BENCHMARK_MAIN supplies a main that performs no auto-runs, so the step is set by hand before
	// this table is registered.
	giCurAutoRunStep = 7;
	// Needed for correctness: short strings keep their characters inside the string object, so a
	// reallocation would move them and leave the name pointers in earlier rows dangling.
	names.reserve(kNumericFields);
	table.push_back({"Numeric1K", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Numeric1K), 0, NULL, 0, NULL});
	for (int i = 0; i < kNumericFields; i++) {
		names.push_back("n" + std::to_string(i));
		// Even columns are INT and odd ones F32, four bytes apart: n3 is an F32 at offset 12.
		table.push_back({names.back().c_str(), i % 2 ? TOK_F32_X : TOK_INT_X, (uint32_t)(i * 4), 0, NULL, 0, NULL});
	}
	table.push_back(END_ROW);
	// Comes after the last push_back, since growth would move the rows away from the registered
	// address.
	ParserSetTableInfoEx(table.data(), sizeof(Numeric1K), "Numeric1K", nullptr, __FILE__, 0);
	return table.data();
}

void fillNumeric(Numeric1K *n)
{
	for (int i = 0; i < kNumericFields; i++) {
		float f = 0.5f * (float)i + 1.0f;
		uint32_t bits;
		memcpy(&bits, &f, 4);
		// Matches the column types: word 3 holds the bits of 0.5 * 3 + 1 = 2.5, while word 2 holds
		// 2 * 2654435761 wrapped to 1013904226.
		n->words[i] = i % 2 ? bits : (uint32_t)i * 2654435761u;
	}
}

void BM_StructCalcCRC1K(benchmark::State &state)
{
	ParseTable *pti = numericTable();
	static Numeric1K n;
	fillNumeric(&n);
	for (auto _ : state)
		benchmark::DoNotOptimize(StructCalcCRC(pti, &n));
}
BENCHMARK(BM_StructCalcCRC1K);

// The same numbers and one text pointer after them: the stream path (the
// numbers as one run through the thread's Crypto++ object, the text through
// its slot).
struct Numeric1KText {
	// Must stay first and laid out as in Numeric1K: fillNumeric writes through a cast pointer, and
	// the copied rows keep their offsets.
	uint32_t words[kNumericFields];
	const char *text;
};

ParseTable *numericTextTable()
{
	static std::vector<ParseTable> table;
	if (!table.empty())
		return table.data();
	ParseTable *numeric = numericTable();
	for (int i = 0; !ParseTableRowIsTerminator(&numeric[i]); i++)
		table.push_back(numeric[i]);
	// The copied header describes Numeric1K, so a fresh one with this struct's name and size
	// replaces it before registration.
	table[0] = {"Numeric1KText", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Numeric1KText), 0, NULL, 0, NULL};
	table.push_back({"text", TOK_STRING_X | TOK_INDIRECT, offsetof(Numeric1KText, text), 0, NULL, 0, NULL});
	table.push_back(END_ROW);
	ParserSetTableInfoEx(table.data(), sizeof(Numeric1KText), "Numeric1KText", nullptr, __FILE__, 0);
	return table.data();
}

void BM_StructCalcCRC1KAndText(benchmark::State &state)
{
	ParseTable *pti = numericTextTable();
	static Numeric1KText n;
	fillNumeric((Numeric1K *)&n);
	n.text = "sixteen letters.";
	for (auto _ : state)
		benchmark::DoNotOptimize(StructCalcCRC(pti, &n));
}
BENCHMARK(BM_StructCalcCRC1KAndText);

// Reads the same 1024 bytes as BM_StructCalcCRC1K in one call, without any table, which shows what
// walking the columns adds.
void BM_ZlibAdler32Struct1K(benchmark::State &state)
{
	static Numeric1K n;
	fillNumeric(&n);
	for (auto _ : state)
		benchmark::DoNotOptimize(adler32(1, (const Bytef *)&n, sizeof(n)));
}
BENCHMARK(BM_ZlibAdler32Struct1K);

} // namespace

BENCHMARK_MAIN();
