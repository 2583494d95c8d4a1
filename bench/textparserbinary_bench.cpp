// Reading a binary struct file of about 50 MB (an EArray of items: two
// texts, numbers and an int array each) against reading the same structs
// from their struct text, and against protobuf parsing the same data from
// its binary form. Each read fills a fresh struct (message) that is freed
// outside the timed part; the file bytes are in memory for all three.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_bench.h"
#include "memtrack.h"
#include "serialize.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparsercallbacks_string.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "textparserbinary_bench.pb.h"

// Data builds one set of pseudo-random records and keeps it in three serialized forms. data()
// constructs it on first use, and every benchmark calls it ahead of its loop, so the building is
// never timed. A round parses one form into a new root object, then checks the item count with the
// timer paused. The same parse tables drive the writing and the reading of the binary and text
// forms.
extern int giCurAutoRunStep;

namespace {

// parse_Item finds these fields through offsetof, so reordering them is harmless, but a new field
// needs its own row there and a matching protobuf setter in Data.
struct Item {
	char *name;
	int id;
	float x, y, z;
	int64_t stamp;
	int *values;
	char *note;
};
struct Items {
	Item **items;
};

// clang-format off
ParseTable parse_Item[] = {
	{ "Item", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(Item, name), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(Item, id), 0, NULL, 0, NULL },
	{ "x", TOK_F32_X, offsetof(Item, x), 0, NULL, 0, NULL },
	{ "y", TOK_F32_X, offsetof(Item, y), 0, NULL, 0, NULL },
	{ "z", TOK_F32_X, offsetof(Item, z), 0, NULL, 0, NULL },
	{ "stamp", TOK_INT64_X, offsetof(Item, stamp), 0, NULL, 0, NULL },
	{ "values", TOK_INT_X | TOK_EARRAY, offsetof(Item, values), 0, NULL, 0, NULL },
	{ "note", TOK_STRING_X | TOK_INDIRECT, offsetof(Item, note), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Items[] = {
	{ "Items", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Items), 0, NULL, 0, NULL },
	{ "Item", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(Items, items), sizeof(Item), parse_Item, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Data {
	std::string bin;   // the bin file's bytes
	std::string text;  // the struct text of the same structs
	std::string proto; // the protobuf form
	int count = 0;
	Data()
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		ParserSetTableInfoEx(parse_Item, sizeof(Item), "Item", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_Items, sizeof(Items), "Items", NULL, __FILE__, 0);
		// About 160 bytes an item in the bin: 330000 items make 50 MB.
		count = hkBenchN(330000, 2000);
		Items *all = (Items *)StructCreate(parse_Items);
		hkbench::BinItems msg;
		uint32_t seed = 12345;
		for (int i = 0; i < count; i++) {
			// Unsigned arithmetic wraps at 32 bits, and the fixed start makes the data the same on
			// each run. From 12345 the first step gives 87628868, so item 0 is named
			// "item_0_28868", its id is 10953608 and its x is 868 * 0.25 = 217.
			seed = seed * 1664525u + 1013904223u;
			Item *it = (Item *)StructCreate(parse_Item);
			char name[64];
			sprintf_timed(name, sizeof(name), "item_%d_%u", i, seed % 100000);
			it->name = StructAllocString(name);
			it->id = (int)(seed >> 3);
			it->x = (float)(seed % 1000) * 0.25f;
			it->y = (float)((seed >> 10) % 1000) * 0.5f;
			it->z = -(float)((seed >> 20) % 1000);
			// The cast comes before the multiplication, which would otherwise wrap at 32 bits.
			it->stamp = (int64_t)seed * 1000003;
			// The shift runs through 0 to 7 twice, so values k and k + 8 differ by exactly 8.
			for (int k = 0; k < 16; k++)
				ea32Push(&it->values, (int)(seed >> (k & 7)) + k);
			it->note = StructAllocString("a short note about this item, the same length for every item");
			eaPush(&all->items, it);
			hkbench::BinItem *p = msg.add_items();
			p->set_name(it->name);
			p->set_id(it->id);
			p->set_x(it->x);
			p->set_y(it->y);
			p->set_z(it->z);
			p->set_stamp(it->stamp);
			for (int k = 0; k < 16; k++)
				p->add_values(it->values[k]);
			p->set_note(it->note);
		}
		SimpleBuf *buf = SerializeWriteOpen("", "ParseN", 0, NULL, 0, 1, 0);
		FileListWrite(NULL, buf, NULL, "main");
		FileListWrite(NULL, buf, NULL, "filesWithErrors");
		DependencyListWrite(NULL, buf, NULL);
		int size = 0;
		ParserWriteBinaryStruct(buf, NULL, NULL, parse_Items, all, &size, 0, 0, 0, 0);
		int n = 0;
		const char *bytes = (const char *)SimpleBufGetData(buf, &n);
		// The bytes are copied while buf is still open, and with an explicit length, since binary
		// data may contain zeros.
		bin.assign(bytes, (size_t)n);
		SimpleBufClose(buf);
		char *t = NULL;
		ParserWriteText(&t, parse_Items, all, 0, 0, 0, 0, 0, NULL);
		text.assign(t, estrLength(&t));
		msg.SerializeToString(&proto);
		StructDestroy(parse_Items, all);
	}
};
Data &data()
{
	static Data d;
	return d;
}

// The rate is based on the size of the form being read, so a more compact form can show fewer
// bytes per second at the same time per item. Compare times, not rates, across the three.
void setSizes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
	state.counters["items"] = data().count;
	state.counters["MB"] = (double)bytes / 1e6;
}

void BM_BinRead(benchmark::State &state)
{
	Data &d = data();
	for (auto _ : state) {
		state.PauseTiming();
		// Each round reads its own copy and leaves d.bin untouched. The loop does not free the
		// copy itself after handing it to the SimpleBuf.
		void *copy = memTrackMalloc(d.bin.size(), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(copy, d.bin.data(), d.bin.size());
		state.ResumeTiming();
		SimpleBuf *buf = SimpleBufCreateFromMemory(copy, (int)d.bin.size());
		SimpleBufSeek(buf, 24, 0);
		Items *all = (Items *)StructCreate(parse_Items);
		int ok = ParserReadBinaryFile(buf, parse_Items, all, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0);
		state.PauseTiming();
		SimpleBufClose(buf); // the input is the caller's, as for the other two
		// The count check catches a read that reports success but yields too few or too many
		// items.
		bool good = ok && eaSize(&all->items) == d.count;
		StructDestroy(parse_Items, all);
		if (!good) {
			state.SkipWithError("bin read failed");
			break;
		}
		state.ResumeTiming();
	}
	setSizes(state, d.bin.size());
}
// With no buffer, GetEnvironmentVariableA returns the size needed, or 0 if the variable is unset.
// Any value, even "0", therefore multiplies the iterations by ten.
BENCHMARK(BM_BinRead)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(3, 1) * (GetEnvironmentVariableA("HK_BIN_BENCH_LONG", nullptr, 0) ? 10 : 1));

void BM_TextRead(benchmark::State &state)
{
	Data &d = data();
	for (auto _ : state) {
		Items *all = (Items *)StructCreate(parse_Items);
		int ok = ParserReadText(d.text.c_str(), parse_Items, all, 0, "items.txt", __FUNCTION__, __LINE__);
		state.PauseTiming();
		bool good = ok && eaSize(&all->items) == d.count;
		StructDestroy(parse_Items, all);
		// SkipWithError does not leave the loop, hence the break; the structs are already
		// destroyed by then.
		if (!good) {
			state.SkipWithError("text read failed");
			break;
		}
		state.ResumeTiming();
	}
	setSizes(state, d.text.size());
}
BENCHMARK(BM_TextRead)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ProtobufParse(benchmark::State &state)
{
	Data &d = data();
	for (auto _ : state) {
		hkbench::BinItems *msg = new hkbench::BinItems;
		bool ok = msg->ParseFromArray(d.proto.data(), (int)d.proto.size());
		state.PauseTiming();
		bool good = ok && msg->items_size() == d.count;
		delete msg;
		if (!good) {
			state.SkipWithError("protobuf parse failed");
			break;
		}
		state.ResumeTiming();
	}
	setSizes(state, d.proto.size());
}
BENCHMARK(BM_ProtobufParse)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
