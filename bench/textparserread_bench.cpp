// Reading struct text into structs against parsing the same data as JSON:
// a generated tree of about 10 MB (items with a name, numbers, a value
// array and child records) read with ParserReadText into a fresh root, and
// the same tree as JSON through RapidJSON's Document::Parse and nlohmann's
// json::parse (and, for their shares, the tokenizer alone over the struct
// text and its window alone, the read with the structs from memory pools or
// with every value through its type's parse step, and the tracked
// allocations a read makes, without any text).
// Every row frees what it made inside the timed loop (the peers destroy
// their documents there). Ratios are peer time / our time.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "earray.h"
#include "hk_bench.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparserread.h"

extern int giCurAutoRunStep;

namespace {

struct BSub {
	char *key;
	int value;
};
struct BItem {
	char *name;
	int id;
	float weight;
	int flags;
	int *tags;
	BSub **children;
};
struct BRoot {
	BItem **items;
};

// clang-format off
ParseTable parse_BSub[] = {
	{ "BSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BSub), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Key", TOK_STRING_X | TOK_INDIRECT, offsetof(BSub, key), 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(BSub, value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BItem[] = {
	{ "BItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BItem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(BItem, name), 0, NULL, 0, NULL },
	{ "Id", TOK_INT_X, offsetof(BItem, id), 0, NULL, 0, NULL },
	{ "Weight", TOK_F32_X, offsetof(BItem, weight), 0, NULL, 0, NULL },
	{ "Flags", TOK_INT_X, offsetof(BItem, flags), 0, NULL, 0, NULL },
	{ "Tags", TOK_INT_X | TOK_EARRAY, offsetof(BItem, tags), 0, NULL, 0, NULL },
	{ "Child", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(BItem, children), sizeof(BSub), parse_BSub, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BRoot[] = {
	{ "BRoot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BRoot), 0, NULL, 0, NULL },
	{ "Item", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(BRoot, items), sizeof(BItem), parse_BItem, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// The same tables with their structs from memory pools.
ParseTable parse_BSubP[6], parse_BItemP[10], parse_BRootP[3];

std::string gText, gJson;
size_t gItems;

// Per item what the read allocates: name and key lengths, tag count.
struct BShape {
	int nameLength;
	int tags;
	std::vector<int> keyLengths;
};
std::vector<BShape> gShapes;

void build()
{
	if (!gText.empty())
		return;
	Earray_InitSystem();
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_BSub, sizeof(BSub), "BSub", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BItem, sizeof(BItem), "BItem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BRoot, sizeof(BRoot), "BRoot", NULL, __FILE__, 0);
	memcpy(parse_BSubP, parse_BSub, sizeof(parse_BSub));
	memcpy(parse_BItemP, parse_BItem, sizeof(parse_BItem));
	memcpy(parse_BRootP, parse_BRoot, sizeof(parse_BRoot));
	parse_BSubP[0].name = parse_BItemP[0].name = parse_BRootP[0].name = NULL;
	parse_BSubP[0].subtable = parse_BItemP[0].subtable = parse_BRootP[0].subtable = NULL;
	parse_BItemP[7].subtable = parse_BSubP;
	parse_BRootP[1].subtable = parse_BItemP;
	ParserSetTableInfoEx(parse_BSubP, sizeof(BSub), "BSubP", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BItemP, sizeof(BItem), "BItemP", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_BRootP, sizeof(BRoot), "BRootP", NULL, __FILE__, 0);
	static MemoryPool *subPool = createMemoryPoolNamed("BSubP");
	static MemoryPool *itemPool = createMemoryPoolNamed("BItemP");
	initMemoryPool(subPool, sizeof(BSub), 4096);
	initMemoryPool(itemPool, sizeof(BItem), 4096);
	ParserSetTableMemPool(parse_BSubP, &subPool);
	ParserSetTableMemPool(parse_BItemP, &itemPool);
	uint32_t s = 0x2545F491u;
	auto next = [&s]() {
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	};
	auto word = [&](int n) {
		std::string w;
		for (int i = 0; i < n; i++)
			w += (char)('a' + next() % 26);
		return w;
	};
	gJson = "{\"Item\":[";
	char num[64];
	while (gText.size() < (size_t)hkBenchN(10 * 1024 * 1024, 100 * 1024)) {
		std::string name = word(6 + (int)(next() % 10));
		gShapes.push_back(BShape{(int)name.size(), 0, {}});
		int id = (int)(next() % 1000000);
		int weight = (int)(next() % 100000);
		int flags = (int)(next() % 256);
		if (gItems)
			gJson += ",";
		gItems++;
		gText += "Item\r\n{\r\n\tName " + name + "\r\n";
		quick_sprintf(num, (int)sizeof(num), "\tId %d\r\n\tWeight %d.%02d\r\n\tFlags %d\r\n\tTags", id, weight / 100,
			weight % 100, flags);
		gText += num;
		gJson += "{\"Name\":\"" + name + "\"";
		quick_sprintf(num, (int)sizeof(num), ",\"Id\":%d,\"Weight\":%d.%02d,\"Flags\":%d,\"Tags\":[", id, weight / 100,
			weight % 100, flags);
		gJson += num;
		int ntags = 1 + (int)(next() % 6);
		gShapes.back().tags = ntags;
		for (int t = 0; t < ntags; t++) {
			int v = (int)(next() % 5000);
			quick_sprintf(num, (int)sizeof(num), " %d", v);
			gText += num;
			quick_sprintf(num, (int)sizeof(num), "%s%d", t ? "," : "", v);
			gJson += num;
		}
		gText += "\r\n";
		gJson += "],\"Child\":[";
		int nchild = (int)(next() % 4);
		for (int c = 0; c < nchild; c++) {
			std::string key = word(4 + (int)(next() % 6));
			gShapes.back().keyLengths.push_back((int)key.size());
			int v = (int)(next() % 100000) - 50000;
			quick_sprintf(num, (int)sizeof(num), "\t\tValue %d\r\n", v);
			gText += "\tChild\r\n\t{\r\n\t\tKey " + key + "\r\n" + num + "\t}\r\n";
			quick_sprintf(num, (int)sizeof(num), ",\"Value\":%d}", v);
			gJson += std::string(c ? "," : "") + "{\"Key\":\"" + key + "\"" + num;
		}
		gJson += "]}";
		gText += "}\r\n";
	}
	gJson += "]}";
}

void BM_ParserReadText(benchmark::State &state)
{
	build();
	for (auto _ : state) {
		BRoot *root = (BRoot *)StructCreate(parse_BRoot);
		int ok = ParserReadText(gText.c_str(), parse_BRoot, root, 0, "bench", NULL, 0);
		if (!ok || eaSize(&root->items) != (int)gItems)
			state.SkipWithError("read failed");
		benchmark::DoNotOptimize(root);
		StructDestroy(parse_BRoot, root); // timed, as the peers' document destructors are
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gText.size());
}
BENCHMARK(BM_ParserReadText)->Unit(benchmark::kMillisecond);


void BM_ParserReadTextNoFill(benchmark::State &state)
{
	int keep = fill_on_free;
	fill_on_free = 0;
	BM_ParserReadText(state);
	fill_on_free = keep;
}
BENCHMARK(BM_ParserReadTextNoFill)->Unit(benchmark::kMillisecond);

// The same read with every value through its type's parse step.
void BM_ParserReadTextTypeSteps(benchmark::State &state)
{
	int keep = ParserReadUsePlainRows(0);
	BM_ParserReadText(state);
	ParserReadUsePlainRows(keep);
}
BENCHMARK(BM_ParserReadTextTypeSteps)->Unit(benchmark::kMillisecond);

// The same read with items and children from memory pools.
void BM_ParserReadTextPooled(benchmark::State &state)
{
	build();
	for (auto _ : state) {
		BRoot *root = (BRoot *)StructCreate(parse_BRootP);
		int ok = ParserReadText(gText.c_str(), parse_BRootP, root, 0, "bench", NULL, 0);
		if (!ok || eaSize(&root->items) != (int)gItems)
			state.SkipWithError("read failed");
		benchmark::DoNotOptimize(root);
		StructDestroy(parse_BRootP, root); // timed, as the peers' document destructors are
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gText.size());
}
BENCHMARK(BM_ParserReadTextPooled)->Unit(benchmark::kMillisecond);

// The share of the tokenizer alone: every token of the same text, consumed.
void BM_TokenizeOnly(benchmark::State &state)
{
	build();
	for (auto _ : state) {
		Tokenizer *tok = TokenizerCreateString(gText.c_str(), "bench", 0);
		int err = 1, n = 0;
		while (TokenizerGetToken(tok, TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA, &err))
			n++;
		TokenizerDestroy(tok);
		benchmark::DoNotOptimize(n);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gText.size());
}
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);

// The floor the struct memory sets: the structs (created and initialised),
// strings and arrays a read of the same text makes, with no text read.
void BM_AllocationsOnly(benchmark::State &state)
{
	build();
	static const char letters[] = "abcdefghijklmnop";
	for (auto _ : state) {
		BRoot *root = (BRoot *)StructCreate(parse_BRoot);
		for (const BShape &shape : gShapes) {
			BItem *item = (BItem *)StructCreate(parse_BItem);
			item->name = StructAllocStringLen(letters, (size_t)shape.nameLength);
			for (int t = 0; t < shape.tags; t++)
				ea32Push(&item->tags, t);
			for (int keyLength : shape.keyLengths) {
				BSub *sub = (BSub *)StructCreate(parse_BSub);
				sub->key = StructAllocStringLen(letters, (size_t)keyLength);
				eaPush(&item->children, sub);
			}
			eaPush(&root->items, item);
		}
		benchmark::DoNotOptimize(root);
		StructDestroy(parse_BRoot, root); // timed, as the peers' document destructors are
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gText.size());
}
BENCHMARK(BM_AllocationsOnly)->Unit(benchmark::kMillisecond);

// The share of the tokenizer's window: a tokenizer over the same text made,
// its first token read (the window filled) and destroyed.
void BM_TokenizerWindowOnly(benchmark::State &state)
{
	build();
	for (auto _ : state) {
		Tokenizer *tok = TokenizerCreateString(gText.c_str(), "bench", 0);
		int err = 1;
		benchmark::DoNotOptimize(TokenizerReadToken(tok, 0, &err));
		TokenizerDestroy(tok);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gText.size());
}
BENCHMARK(BM_TokenizerWindowOnly)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParse(benchmark::State &state)
{
	build();
	for (auto _ : state) {
		rapidjson::Document doc;
		doc.Parse(gJson.c_str());
		if (doc.HasParseError() || doc["Item"].Size() != gItems)
			state.SkipWithError("parse failed");
		benchmark::DoNotOptimize(doc);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gJson.size());
}
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State &state)
{
	build();
	for (auto _ : state) {
		nlohmann::json j = nlohmann::json::parse(gJson);
		if (j["Item"].size() != gItems)
			state.SkipWithError("parse failed");
		benchmark::DoNotOptimize(j);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gJson.size());
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
