// Packing 10^5 similar records (20 fields, mostly at their defaults, three
// texts from a pool of 50) into one packed struct stream and unpacking each
// from its kept position, against protobuf serializing each record and
// parsing it back. Counters give both encodings' sizes; the records and
// messages to pack exist before timing, the unpacked ones are freed outside
// the timed part.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "hk_bench.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structPack.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "tokenstore.h"
#include "structPack_bench.pb.h"

extern int giCurAutoRunStep;

namespace {

// parse_Rec describes this layout by offset, and Data copies the fields one by one into the
// protobuf message. A field added here needs a table row and a setter call too, or the two
// encodings stop carrying the same data.
struct Rec {
	int id, level, hp, mp, xp, gold;
	float x, y, z, w;
	uint8_t f1, f2, f3, f4, f5, f6;
	const char *name, *zone, *kind;
	int64_t created;
};

// Marks the text columns as pooled string pointers, which fits the allocAddString results that
// Data stores in them.
#define POOLED (TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING)
// clang-format off
ParseTable parse_Rec[] = {
	{ "Rec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rec), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(Rec, id), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(Rec, level), 0, NULL, 0, NULL },
	{ "hp", TOK_INT_X, offsetof(Rec, hp), 0, NULL, 0, NULL },
	{ "mp", TOK_INT_X, offsetof(Rec, mp), 0, NULL, 0, NULL },
	{ "xp", TOK_INT_X, offsetof(Rec, xp), 0, NULL, 0, NULL },
	{ "gold", TOK_INT_X, offsetof(Rec, gold), 0, NULL, 0, NULL },
	{ "x", TOK_F32_X, offsetof(Rec, x), 0, NULL, 0, NULL },
	{ "y", TOK_F32_X, offsetof(Rec, y), 0, NULL, 0, NULL },
	{ "z", TOK_F32_X, offsetof(Rec, z), 0, NULL, 0, NULL },
	{ "w", TOK_F32_X, offsetof(Rec, w), 0, NULL, 0, NULL },
	{ "f1", TOK_U8_X, offsetof(Rec, f1), 0, NULL, 0, NULL },
	{ "f2", TOK_U8_X, offsetof(Rec, f2), 0, NULL, 0, NULL },
	{ "f3", TOK_U8_X, offsetof(Rec, f3), 0, NULL, 0, NULL },
	{ "f4", TOK_U8_X, offsetof(Rec, f4), 0, NULL, 0, NULL },
	{ "f5", TOK_U8_X, offsetof(Rec, f5), 0, NULL, 0, NULL },
	{ "f6", TOK_U8_X, offsetof(Rec, f6), 0, NULL, 0, NULL },
	{ "name", POOLED, offsetof(Rec, name), 0, NULL, 0, NULL },
	{ "zone", POOLED, offsetof(Rec, zone), 0, NULL, 0, NULL },
	{ "kind", POOLED, offsetof(Rec, kind), 0, NULL, 0, NULL },
	{ "created", TOK_INT64_X, offsetof(Rec, created), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Data {
	// recs[i] and msgs[i] hold the same values, so both encoders work on equal input. The records
	// stay alive for all benchmarks, which read them and leave them unchanged.
	std::vector<Rec *> recs;
	std::vector<hkbench::PackRec> msgs;
	int count = 0;
	Data()
	{
		// BENCHMARK_MAIN supplies main, so the library setup happens here. It has to precede the
		// first StructCreate, which needs the registered parse_Rec.
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		ParserSetTableInfoEx(parse_Rec, sizeof(Rec), "Rec", NULL, __FILE__, 0);
		count = hkBenchN(100000, 2000);
		const char *pool[50];
		for (int i = 0; i < 50; i++) {
			char buf[32];
			// Produces pooled_text_00 to pooled_text_49: 14 characters and a terminator, well
			// within buf.
			wsprintfA(buf, "pooled_text_%02d", i);
			pool[i] = allocAddString(buf);
		}
		uint32_t seed = 12345;
		// Returns 0 to n - 1, so n must not be 0. All fields draw from one sequence with a fixed
		// seed, which makes the data repeatable; adding or removing a draw shifts every value
		// after it.
		auto rnd = [&seed](uint32_t n) {
			seed = seed * 1103515245u + 12345u;
			return (seed >> 8) % n;
		};
		for (int i = 0; i < count; i++) {
			Rec *r = (Rec *)StructCreate(parse_Rec);
			r->id = i;
			r->level = 1 + (int)rnd(60);
			// Fields skipped by these draws keep what StructCreate gave them. hp and gold are
			// drawn in about one record in ten, x and y together in half, f2 in one of eight and
			// created in one of four; mp, xp, z, w and the other small bytes are not written at
			// all.
			if (rnd(10) == 0)
				r->hp = (int)rnd(5000);
			if (rnd(10) == 0)
				r->gold = (int)rnd(100000);
			if (rnd(2) == 0) {
				// Quarter steps from 0 to 1023.75, which a float holds exactly.
				r->x = (float)rnd(4096) * 0.25f;
				r->y = (float)rnd(4096) * 0.25f;
			}
			if (rnd(8) == 0)
				r->f2 = (uint8_t)(1 + rnd(3));
			r->name = pool[rnd(50)];
			r->zone = pool[rnd(50)];
			r->kind = pool[rnd(50)];
			if (rnd(4) == 0)
				r->created = 1700000000 + (int64_t)rnd(1000000);
			recs.push_back(r);
			hkbench::PackRec m;
			m.set_id(r->id);
			m.set_level(r->level);
			m.set_hp(r->hp);
			m.set_mp(r->mp);
			m.set_xp(r->xp);
			m.set_gold(r->gold);
			m.set_x(r->x);
			m.set_y(r->y);
			m.set_z(r->z);
			m.set_w(r->w);
			m.set_f1(r->f1);
			m.set_f2(r->f2);
			m.set_f3(r->f3);
			m.set_f4(r->f4);
			m.set_f5(r->f5);
			m.set_f6(r->f6);
			// The message takes its own copy of the text, where the record holds just a pointer
			// into the pool.
			m.set_name(r->name);
			m.set_zone(r->zone);
			m.set_kind(r->kind);
			m.set_created(r->created);
			msgs.push_back(m);
		}
	}
};

Data &data()
{
	// Built on the first call and shared afterwards. The benchmarks call data() before their
	// loops, so the construction is not timed.
	static Data d;
	return d;
}

void BM_StructPackUnpack(benchmark::State &state)
{
	Data &d = data();
	// Stays in force until the matching call after the loop, which turns checksums back on for
	// whatever runs next.
	disableStructPackCRCs(1);
	std::vector<uint32_t> at(d.recs.size());
	std::vector<void *> back(d.recs.size());
	size_t bytes = 0;
	for (auto _ : state) {
		// A new stream per iteration, so its setup and growth are part of the measured time.
		PackedStructStream pack = {};
		StructPackInit(&pack, STRUCTPACK_BITPACK);
		pack.flags = STRUCTPACK_DEFAULT; // protobuf carries no checksum either
		for (size_t i = 0; i < d.recs.size(); i++)
			at[i] = StructPack(parse_Rec, d.recs[i], &pack);
		StructPackFinish(&pack);
		// StructUnpack finds a record by the position StructPack returned for it, so at[i] must
		// come from this same stream, and the stream must be finished first.
		for (size_t i = 0; i < d.recs.size(); i++)
			back[i] = StructUnpack(parse_Rec, &pack, at[i]);
		state.PauseTiming();
		// Both the size and the string table have to be read before StructPackDestroy. The texts
		// are added because protobuf's buffer contains them too, repeated in each record; here a
		// text such as pooled_text_07 counts 15 bytes once.
		bytes = StructPackGetSize(&pack);
		for (int i = 0; i < eaSize(&pack.globalStringTable); i++)
			bytes += strlen(pack.globalStringTable[i]) + 1; // the texts themselves, once each
		// The next iteration overwrites back, so the unpacked records have to be released here.
		for (void *r : back)
			StructDestroyVoid(parse_Rec, r);
		StructPackDestroy(&pack);
		state.ResumeTiming();
	}
	disableStructPackCRCs(0);
	state.counters["records"] = (double)d.recs.size();
	state.counters["bytes"] = (double)bytes;
}
// The iteration count is set explicitly, so the library does not search for one by running this
// long benchmark repeatedly.
BENCHMARK(BM_StructPackUnpack)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

// The two halves alone.
void BM_StructPackOnly(benchmark::State &state)
{
	Data &d = data();
	for (auto _ : state) {
		PackedStructStream pack = {};
		StructPackInit(&pack, STRUCTPACK_BITPACK);
		pack.flags = STRUCTPACK_DEFAULT;
		// The returned positions are dropped because nothing is unpacked here.
		for (size_t i = 0; i < d.recs.size(); i++)
			StructPack(parse_Rec, d.recs[i], &pack);
		StructPackFinish(&pack);
		state.PauseTiming();
		StructPackDestroy(&pack);
		state.ResumeTiming();
	}
}
BENCHMARK(BM_StructPackOnly)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

void BM_StructUnpackOnly(benchmark::State &state)
{
	Data &d = data();
	std::vector<uint32_t> at(d.recs.size());
	std::vector<void *> back(d.recs.size());
	// Packed once ahead of the loop. Every iteration reads the same finished stream through the
	// kept positions, so it is destroyed only after the last one.
	PackedStructStream pack = {};
	StructPackInit(&pack, STRUCTPACK_BITPACK);
	pack.flags = STRUCTPACK_DEFAULT;
	for (size_t i = 0; i < d.recs.size(); i++)
		at[i] = StructPack(parse_Rec, d.recs[i], &pack);
	StructPackFinish(&pack);
	for (auto _ : state) {
		for (size_t i = 0; i < d.recs.size(); i++)
			back[i] = StructUnpack(parse_Rec, &pack, at[i]);
		state.PauseTiming();
		for (void *r : back)
			StructDestroyVoid(parse_Rec, r);
		state.ResumeTiming();
	}
	StructPackDestroy(&pack);
}
BENCHMARK(BM_StructUnpackOnly)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

void BM_ProtobufSerializeParse(benchmark::State &state)
{
	Data &d = data();
	// One entry more than there are messages: protobuf messages do not record their own length, so
	// message i is the span from at[i] to at[i + 1], and the last one needs the end of the buffer.
	// Starts at 0 and 60 with an end of 118 give lengths 60 and 58.
	std::vector<size_t> at(d.msgs.size() + 1);
	std::vector<hkbench::PackRec *> back(d.msgs.size());
	size_t bytes = 0;
	for (auto _ : state) {
		std::string buf;
		for (size_t i = 0; i < d.msgs.size(); i++) {
			at[i] = buf.size();
			d.msgs[i].AppendToString(&buf);
		}
		at[d.msgs.size()] = buf.size();
		for (size_t i = 0; i < d.msgs.size(); i++) {
			// A new message per record mirrors StructUnpack, which also returns a separate object
			// for each one.
			back[i] = new hkbench::PackRec;
			// A failed parse marks the benchmark as an error, so its time is not reported as a
			// valid result.
			if (!back[i]->ParseFromArray(buf.data() + at[i], (int)(at[i + 1] - at[i])))
				state.SkipWithError("protobuf parse failed");
		}
		state.PauseTiming();
		bytes = buf.size();
		for (hkbench::PackRec *m : back)
			delete m;
		state.ResumeTiming();
	}
	state.counters["records"] = (double)d.msgs.size();
	state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_ProtobufSerializeParse)->Unit(benchmark::kMillisecond)->Iterations(hkBenchN(5, 1));

} // namespace
BENCHMARK_MAIN();
