// Writing a tree of structs as struct text against RapidJSON's Writer
// writing the same data as JSON: 2000 records (integers, a 64-bit value, a
// float, three texts of which some need quotes or escapes, an embedded and
// an optional sub-struct, eight items each) into one reused output.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "earray.h"
#include "estring.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserwrite.h"

// Times two writers over the same in-memory tree. initData builds gRoot once, on the first call
// from either benchmark, so both rows serialize identical records. The parse tables tell
// StructCreate and ParserWriteText how the structs are laid out, while the RapidJSON row walks the
// same structs by hand. A field added to a struct therefore needs both a table row and a matching
// writer call, or the two rows stop doing equal work.
extern int giCurAutoRunStep;

namespace {

const int kRecords = 2000;
const int kItems = 8;

struct BenchItem {
	int id;
	float weight;
	char *name;
};
struct BenchPos {
	int x;
	int y;
};
// pos lies inside the record, while extra and the elements of items are separate StructCreate
// allocations. note is set only when r is a multiple of 4 and extra only when r is odd, so no
// record has both.
struct BenchRec {
	int id;
	int64_t big;
	float ratio;
	char *title;
	char *path;
	char *note;
	BenchPos pos;
	BenchPos *extra;
	BenchItem **items;
};
struct BenchRoot {
	BenchRec **recs;
};

// clang-format off
ParseTable parse_BenchItem[] = {
	{ "BenchItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BenchItem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(BenchItem, id), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(BenchItem, weight), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(BenchItem, name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BenchPos[] = {
	{ "BenchPos", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BenchPos), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(BenchPos, x), 0, NULL, 0, NULL },
	{ "y", TOK_INT_X, offsetof(BenchPos, y), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// A row binds a text name to a field by its offset. extra adds TOK_INDIRECT because the field is a
// pointer, and items adds TOK_EARRAY for an array of pointers; its name in the text is the
// singular item. offsetof follows a moved field, but a changed type needs a changed token here.
ParseTable parse_BenchRec[] = {
	{ "BenchRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BenchRec), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(BenchRec, id), 0, NULL, 0, NULL },
	{ "big", TOK_INT64_X, offsetof(BenchRec, big), 0, NULL, 0, NULL },
	{ "ratio", TOK_F32_X, offsetof(BenchRec, ratio), 0, NULL, 0, NULL },
	{ "title", TOK_STRING_X | TOK_INDIRECT, offsetof(BenchRec, title), 0, NULL, 0, NULL },
	{ "path", TOK_STRING_X | TOK_INDIRECT, offsetof(BenchRec, path), 0, NULL, 0, NULL },
	{ "note", TOK_STRING_X | TOK_INDIRECT, offsetof(BenchRec, note), 0, NULL, 0, NULL },
	{ "pos", TOK_STRUCT_X, offsetof(BenchRec, pos), sizeof(BenchPos), parse_BenchPos, 0, NULL },
	{ "extra", TOK_STRUCT_X | TOK_INDIRECT, offsetof(BenchRec, extra), sizeof(BenchPos), parse_BenchPos, 0, NULL },
	{ "item", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(BenchRec, items), sizeof(BenchItem), parse_BenchItem, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BenchRoot[] = {
	{ "BenchRoot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BenchRoot), 0, NULL, 0, NULL },
	{ "rec", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(BenchRoot, recs), sizeof(BenchRec), parse_BenchRec, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

BenchRoot gRoot;

uint32_t gSeed = 0x2545F491u;
// A xorshift step from a fixed seed, so every run draws the same sequence. The state must never be
// zero, since zero maps to itself. An extra call shifts all values drawn after it.
uint32_t next()
{
	gSeed ^= gSeed << 13;
	gSeed ^= gSeed >> 17;
	gSeed ^= gSeed << 5;
	return gSeed;
}

std::string word(int length)
{
	std::string s;
	for (int i = 0; i < length; i++)
		s += (char)('a' + next() % 26);
	return s;
}

void initData()
{
	// The first eaPush onto recs makes this non-null, so the repeated calls the benchmark library
	// makes to a row do not build the tree again.
	if (gRoot.recs)
		return;
	Earray_InitSystem();
	TextParserInitValueClasses();
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_BenchItem, sizeof(BenchItem), "BenchItem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BenchPos, sizeof(BenchPos), "BenchPos", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BenchRec, sizeof(BenchRec), "BenchRec", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BenchRoot, sizeof(BenchRoot), "BenchRoot", NULL, __FILE__, 0);
	for (int r = 0; r < kRecords; r++) {
		BenchRec *rec = (BenchRec *)StructCreate(parse_BenchRec);
		// The cast comes before the subtraction so that ids can go negative: the range is -5000 to
		// 94999.
		rec->id = (int)(next() % 100000) - 5000;
		// Widening before the shift keeps the upper bits; the sum is never negative and at most
		// just above 2^52.
		rec->big = ((int64_t)next() << 20) + next();
		// Dividing by 64 is exact in a float, for example 9999 / 64 = 156.234375, so widening to
		// double for the JSON row adds no stray digits.
		rec->ratio = (float)(next() % 10000) / 64.0f;
		rec->title = StructAllocString((word(6) + " " + word(8)).c_str()); // quoted
		rec->path = StructAllocString(("data/" + word(10) + "/" + word(5) + ".txt").c_str());
		if (r % 4 == 0)
			rec->note = StructAllocString((word(12) + "\n\"" + word(4) + "\"").c_str()); // escaped
		rec->pos.x = (int)(next() % 2000);
		rec->pos.y = -(int)(next() % 2000);
		if (r % 2) {
			rec->extra = (BenchPos *)StructCreate(parse_BenchPos);
			rec->extra->x = r;
			rec->extra->y = r * 3;
		}
		for (int i = 0; i < kItems; i++) {
			BenchItem *it = (BenchItem *)StructCreate(parse_BenchItem);
			it->id = i + 1;
			it->weight = (float)(next() % 4096) / 16.0f + 1.0f;
			it->name = StructAllocString(word(4 + (int)(next() % 12)).c_str());
			eaPush(&rec->items, it);
		}
		eaPush(&gRoot.recs, rec);
	}
}

void BM_StructText_Write(benchmark::State &state)
{
	initData();
	char *out = NULL;
	// Reserved outside the loop, so output up to 4 MiB needs no growth while timed.
	estrReserveCapacity(&out, 4 << 20);
	size_t bytes = 0;
	for (auto _ : state) {
		estrClear(&out);
		ParserWriteText(&out, parse_BenchRoot, &gRoot, 0, 0, 0, 0, 0, NULL);
		bytes = estrLength(&out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
	state.counters["bytes"] = (double)bytes;
	estrDestroy(&out);
}
BENCHMARK(BM_StructText_Write)->Unit(benchmark::kMillisecond);

void jsonPos(rapidjson::Writer<rapidjson::StringBuffer> &w, const BenchPos *p)
{
	w.StartObject();
	w.Key("x", 1);
	w.Int(p->x);
	w.Key("y", 1);
	w.Int(p->y);
	w.EndObject();
}

void BM_RapidJson_Write(benchmark::State &state)
{
	initData();
	rapidjson::StringBuffer sb;
	size_t bytes = 0;
	for (auto _ : state) {
		sb.Clear();
		// A Writer accepts one complete root value, so each pass needs a fresh one; the buffer
		// behind it keeps its memory across Clear.
		rapidjson::Writer<rapidjson::StringBuffer> w(sb);
		w.StartObject();
		w.Key("rec", 3);
		w.StartArray();
		for (int r = 0; r < eaSize(&gRoot.recs); r++) {
			const BenchRec *rec = gRoot.recs[r];
			w.StartObject();
			w.Key("id", 2);
			w.Int(rec->id);
			w.Key("big", 3);
			w.Int64(rec->big);
			w.Key("ratio", 5);
			w.Double(rec->ratio);
			w.Key("title", 5);
			w.String(rec->title);
			w.Key("path", 4);
			w.String(rec->path);
			// An optional member is left out whole, key included, when its pointer is null.
			if (rec->note) {
				w.Key("note", 4);
				w.String(rec->note);
			}
			w.Key("pos", 3);
			jsonPos(w, &rec->pos);
			if (rec->extra) {
				w.Key("extra", 5);
				jsonPos(w, rec->extra);
			}
			w.Key("item", 4);
			w.StartArray();
			for (int i = 0; i < eaSize(&rec->items); i++) {
				const BenchItem *it = rec->items[i];
				w.StartObject();
				w.Key("id", 2);
				w.Int(it->id);
				w.Key("weight", 6);
				w.Double(it->weight);
				w.Key("name", 4);
				w.String(it->name);
				w.EndObject();
			}
			w.EndArray();
			w.EndObject();
		}
		w.EndArray();
		w.EndObject();
		bytes = sb.GetSize();
		benchmark::DoNotOptimize(sb.GetString());
	}
	// The rate counts this format's own bytes, and JSON and struct text differ in length, so
	// compare the rows by time.
	state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
	state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_RapidJson_Write)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
