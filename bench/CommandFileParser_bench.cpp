// A 100,000-line definition file (groups of items with an integer, a float,
// a text and a flag each) read into pooled structs: CommandFileParser beside
// a reader of fgets, strtok_r, strtol and strtof filling the same structs
// from the same pools (glibc). Ratio: baseline time / ours.
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <benchmark/benchmark.h>

#include "CommandFileParser.h"
#include "earray.h"
#include "faststring.h"
#include "filewrapper.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"

namespace {

struct Item {
	int id;
	float weight;
	char *name;
	uint8_t on;
};

// The pool holds only the struct; name and the items array are separate allocations that freeAll
// has to release first. Neither reader sets items before its first push, so a Group has to leave
// the pool with items zero.
struct Group {
	char *name;
	Item **items;
	MemoryPool *itemPool;
};

MemoryPool *gGroupPool, *gItemPool;
Group **gGroups; // EArray

const char kFile[] = "CommandFileParser_bench.txt";

// Runs as the second command of a Group line, when the parser's state is already the new Group.
// itemPool has to be set here, because the Item word takes its pool from that field.
int initGroup(CommandFileParser *parser, const char *)
{
	Group *g = (Group *)CommandFileParserGetState(parser);
	g->itemPool = gItemPool;
	eaPush(&gGroups, g);
	return 0;
}

// clang-format off
const CommandFileWord kItemWords[] = {
	{"Id", {{CFA_INT, offsetof(Item, id)}}},
	{"Weight", {{CFA_FLOAT, offsetof(Item, weight)}}},
	{"Name", {{CFA_STRING, offsetof(Item, name)}}},
	{"On", {{CFA_BOOL, offsetof(Item, on)}}},
	{"EndItem", {{CFA_POP_STATE, offsetof(Group, items)}, {CFA_POP_WORDS, 0}}},
	{NULL, {}},
};
// Group passes the address of gGroupPool, not its value, because the pool is still null when this
// table is initialised. Item switches to kItemWords until EndItem, which appends the finished item
// to the items array of its group.
const CommandFileWord kGroupWords[] = {
	{"Group", {{CFA_ALLOC_FROM_POOL, (intptr_t)&gGroupPool}, {CFA_CALL, (intptr_t)initGroup},
		{CFA_STRING, offsetof(Group, name)}}},
	{"Item", {{CFA_ALLOC_FROM_STATE, offsetof(Group, itemPool)}, {CFA_PUSH_WORDS, (intptr_t)kItemWords}}},
	{"EndGroup", {{CFA_POP_STATE, 0}}},
	{NULL, {}},
};
// clang-format on

void setUp()
{
	// The library can enter a benchmark function several times while it settles on an iteration
	// count, so the pools and the file are made once.
	static bool done;
	if (done)
		return;
	done = true;
	memTrackInit();
	Earray_InitSystem();
	gGroupPool = createMemoryPoolNamed("BenchGroup");
	initMemoryPool(gGroupPool, sizeof(Group), 1024);
	mpSetMode(gGroupPool, 1);
	gItemPool = createMemoryPoolNamed("BenchItem");
	initMemoryPool(gItemPool, sizeof(Item), 1024);
	mpSetMode(gItemPool, 1);
	std::string text;
	char line[128];
	// 12,500 groups of 8 lines: 100,000 lines.
	for (int g = 0; g < 12500; g++) {
		quick_sprintf(line, sizeof(line), "Group group %d # a comment\nItem\n", g);
		text += line;
		// Group 3 gets one item with Id 21, Weight 3.25, Name "item name 3" and On true; even
		// groups write On 0, so both spellings of the flag are read.
		quick_sprintf(line, sizeof(line), "\tId %d\n\tWeight %d.25\n\tName item name %d\n\tOn %s\nEndItem\nEndGroup\n",
			g * 7, g % 100, g, g % 2 ? "true" : "0");
		text += line;
	}
	FileWrapper *f = x_fopen(kFile, "wb");
	x_fwrite(text.data(), 1, text.size(), f);
	x_fclose(f);
}

// Names and item arrays are reached through the pooled structs, so they go before mpFreeAll.
// gGroups is emptied too, or the next pass would count and free the old groups again.
void freeAll()
{
	for (int i = 0; i < eaSize(&gGroups); i++) {
		Group *g = gGroups[i];
		for (int k = 0; k < eaSize(&g->items); k++)
			hkFree(g->items[k]->name);
		eaDestroy(&g->items);
		hkFree(g->name);
	}
	eaClear(&gGroups);
	mpFreeAll(gGroupPool);
	mpFreeAll(gItemPool);
}

void BM_DefinitionFile_CommandFileParser(benchmark::State &state)
{
	setUp();
	for (auto _ : state) {
		CommandFileParserParseFile(kFile, kGroupWords);
		benchmark::DoNotOptimize(eaSize(&gGroups));
		state.PauseTiming();
		freeAll();
		state.ResumeTiming();
	}
}

// Returns a heap copy without blanks at either end, which freeAll later releases. A value of
// blanks only gives an empty string, not null. For "Group group 3 # a comment" the value arrives
// as "group 3 " and leaves as "group 3".
char *dupTrimmed(const char *v)
{
	while (*v == ' ' || *v == '\t')
		v++;
	size_t n = strlen(v);
	while (n && (v[n - 1] == ' ' || v[n - 1] == '\t' || v[n - 1] == '\r' || v[n - 1] == '\n'))
		n--;
	char *copy = (char *)hkMalloc(n + 1);
	memcpy(copy, v, n);
	copy[n] = 0;
	return copy;
}

// The same file through fgets: "#" cut, the word by strtok_r, the value up
// to the line end, strtol and strtof, the same pools and the same structs.
void BM_DefinitionFile_fgets_strtok(benchmark::State &state)
{
	setUp();
	for (auto _ : state) {
		FILE *f = fopen(kFile, "r");
		char line[1024];
		Group *group = nullptr;
		Item *item = nullptr;
		while (fgets(line, sizeof(line), f)) {
			char *hash = strchr(line, '#');
			if (hash)
				*hash = 0;
			char *save = nullptr;
			char *word = strtok_r(line, " \t\n", &save);
			if (!word)
				continue;
			// Space is not a separator here, so "item name 3" stays one value; null means the word
			// stood alone on its line.
			char *value = strtok_r(nullptr, ",\t\n", &save);
			if (!strcmp(word, "Group")) {
				group = (Group *)mpAlloc(gGroupPool);
				group->itemPool = gItemPool;
				group->name = value ? dupTrimmed(value) : nullptr;
				eaPush(&gGroups, group);
			} else if (!strcmp(word, "Item") && group) {
				item = (Item *)mpAlloc(group->itemPool);
			} else if (!strcmp(word, "Id") && item) {
				item->id = value ? (int)strtol(value, nullptr, 10) : 0;
			} else if (!strcmp(word, "Weight") && item) {
				item->weight = value ? strtof(value, nullptr) : 0.0f;
			} else if (!strcmp(word, "Name") && item) {
				item->name = value ? dupTrimmed(value) : nullptr;
			} else if (!strcmp(word, "On") && item) {
				item->on = value && (!fast_strnicmp(value, "true", 4) || strtol(value, nullptr, 10));
			} else if (!strcmp(word, "EndItem") && item) {
				eaPush(&group->items, item);
				// With item back at null, field words are skipped until the next Item line.
				item = nullptr;
			} else if (!strcmp(word, "EndGroup")) {
				group = nullptr;
			}
		}
		fclose(f);
		benchmark::DoNotOptimize(eaSize(&gGroups));
		state.PauseTiming();
		freeAll();
		state.ResumeTiming();
	}
}

} // namespace

BENCHMARK(BM_DefinitionFile_CommandFileParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionFile_fgets_strtok)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
