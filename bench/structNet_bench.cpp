// Struct sends into a reused packet.
//
// 1. A struct of 100 INT fields: the difference of one changed INT against
//    the whole struct. The packet rounds every bits field up to whole bytes,
//    so the difference is 7 bytes: allowDiffs, hasMore, the index, the
//    changed and sign bits, the magnitude, done.
// 2. A struct of 50 numeric fields (INT of every packed width, U8, INT16,
//    INT64, F32) sent whole against msgpack-c packing the same values as a
//    map from field number to value (the form that, like the struct send,
//    names each field); the array form's size is reported beside it.
// Items are structs sent; counters hold the bytes of one send.
#include <stdint.h>
#include <string.h>

#include <vector>

// msgpack's Windows branch takes ntohl and ntohs from Winsock.
#include <winsock2.h>

#include <benchmark/benchmark.h>
#include <msgpack.h>

#include "hk_bench.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "structNet.h"
#include "textparser.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// ---- 100 INT fields -------------------------------------------------------------------

struct Hundred {
	int v[100];
};
ParseTable gHundred[104];

void buildHundred()
{
	static char names[100][8];
	gHundred[0] = {"Hundred", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Hundred), 0, NULL, 0, NULL};
	gHundred[1] = {"{", TOK_START, 0, 0, NULL, 0, NULL};
	for (int i = 0; i < 100; i++) {
		names[i][0] = 'v';
		names[i][1] = (char)('0' + i / 10);
		names[i][2] = (char)('0' + i % 10);
		gHundred[2 + i] = {names[i], TOK_INT_X, (uint32_t)(offsetof(Hundred, v) + 4 * i), 0, NULL, 0, NULL};
	}
	gHundred[102] = {"}", TOK_END, 0, 0, NULL, 0, NULL};
	gHundred[103] = {"", 0, 0, 0, NULL, 0, NULL};
	ParserSetTableInfoEx(gHundred, sizeof(Hundred), "Hundred", NULL, __FILE__, 0);
}

Packet *benchPacket()
{
	Packet *pak = pktCreateRawSize(NULL, 4096);
	pktSetVerifyData(pak, false);
	pktSetAssertOnError(pak, false);
	return pak;
}

void fillHundred(Hundred *h)
{
	for (int i = 0; i < 100; i++)
		h->v[i] = (int)(2654435761u * (uint32_t)(i + 1));
}

void BM_Hundred_FullSend(benchmark::State &state)
{
	Hundred *h = (Hundred *)StructCreate(gHundred);
	fillHundred(h);
	Packet *pak = benchPacket();
	for (auto _ : state) {
		pktSetSize(pak, 0);
		ParserSend(gHundred, pak, NULL, h, forceFull, 0, 0, NULL);
		benchmark::DoNotOptimize(pak->data);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["bytes"] = pktGetSize(pak);
	pktFree(&pak);
	StructDestroy(gHundred, h);
}
BENCHMARK(BM_Hundred_FullSend);

void BM_Hundred_DiffOneInt(benchmark::State &state)
{
	Hundred *o = (Hundred *)StructCreate(gHundred);
	Hundred *n = (Hundred *)StructCreate(gHundred);
	fillHundred(o);
	fillHundred(n);
	n->v[57] += 3;
	Packet *pak = benchPacket();
	for (auto _ : state) {
		pktSetSize(pak, 0);
		ParserSend(gHundred, pak, o, n, allowDiffs, 0, 0, NULL);
		benchmark::DoNotOptimize(pak->data);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["bytes"] = pktGetSize(pak);
	pktFree(&pak);
	StructDestroy(gHundred, o);
	StructDestroy(gHundred, n);
}
BENCHMARK(BM_Hundred_DiffOneInt);

// ---- 50 numeric fields ------------------------------------------------------------------

struct Fifty {
	int ints[20];
	uint8_t bytes[8];
	int16_t shorts[8];
	int64_t wide[4];
	float floats[10];
};
ParseTable gFifty[54];

void buildFifty()
{
	static char names[50][8];
	gFifty[0] = {"Fifty", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Fifty), 0, NULL, 0, NULL};
	gFifty[1] = {"{", TOK_START, 0, 0, NULL, 0, NULL};
	int row = 2;
	auto add = [&row](uint64_t type, size_t offset) {
		int k = row - 2;
		names[k][0] = 'f';
		names[k][1] = (char)('0' + k / 10);
		names[k][2] = (char)('0' + k % 10);
		gFifty[row++] = {names[k], type, (uint32_t)offset, 0, NULL, 0, NULL};
	};
	for (int i = 0; i < 20; i++)
		add(TOK_INT_X, offsetof(Fifty, ints) + 4 * i);
	for (int i = 0; i < 8; i++)
		add(TOK_U8_X, offsetof(Fifty, bytes) + i);
	for (int i = 0; i < 8; i++)
		add(TOK_INT16_X, offsetof(Fifty, shorts) + 2 * i);
	for (int i = 0; i < 4; i++)
		add(TOK_INT64_X, offsetof(Fifty, wide) + 8 * i);
	for (int i = 0; i < 10; i++)
		add(TOK_F32_X, offsetof(Fifty, floats) + 4 * i);
	gFifty[52] = {"}", TOK_END, 0, 0, NULL, 0, NULL};
	gFifty[53] = {"", 0, 0, 0, NULL, 0, NULL};
	ParserSetTableInfoEx(gFifty, sizeof(Fifty), "Fifty", NULL, __FILE__, 0);
}

// Values of every width: small counters, ids, hashes, negatives.
void fillFifty(Fifty *f)
{
	static const int kInts[20] = {1, 7, 63, 64, 100, 1000, 16383, 16384, 70000, 4194303, 4194304, 123456789,
		-1, -64, -1000, 2147483647, 5, 42, 300, 99999};
	memcpy(f->ints, kInts, sizeof(kInts));
	for (int i = 0; i < 8; i++)
		f->bytes[i] = (uint8_t)(i * 37 + 1);
	for (int i = 0; i < 8; i++)
		f->shorts[i] = (int16_t)(i * 4111 - 9000);
	f->wide[0] = 1;
	f->wide[1] = 1234567890123ll;
	f->wide[2] = -5;
	f->wide[3] = 1ll << 40;
	for (int i = 0; i < 10; i++)
		f->floats[i] = 0.25f * (float)(i + 1) - 1.0f;
}

void packMsgpack(msgpack_packer *pk, const Fifty *f, bool asMap)
{
	if (asMap)
		msgpack_pack_map(pk, 50);
	else
		msgpack_pack_array(pk, 50);
	int key = 0;
	auto k = [&]() {
		if (asMap)
			msgpack_pack_int(pk, key);
		key++;
	};
	for (int i = 0; i < 20; i++) {
		k();
		msgpack_pack_int32(pk, f->ints[i]);
	}
	for (int i = 0; i < 8; i++) {
		k();
		msgpack_pack_uint8(pk, f->bytes[i]);
	}
	for (int i = 0; i < 8; i++) {
		k();
		msgpack_pack_int16(pk, f->shorts[i]);
	}
	for (int i = 0; i < 4; i++) {
		k();
		msgpack_pack_int64(pk, f->wide[i]);
	}
	for (int i = 0; i < 10; i++) {
		k();
		msgpack_pack_float(pk, f->floats[i]);
	}
}

void BM_Fifty_FullSend(benchmark::State &state)
{
	Fifty *f = (Fifty *)StructCreate(gFifty);
	fillFifty(f);
	Packet *pak = benchPacket();
	for (auto _ : state) {
		pktSetSize(pak, 0);
		ParserSend(gFifty, pak, NULL, f, forceFull, 0, 0, NULL);
		benchmark::DoNotOptimize(pak->data);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["bytes"] = pktGetSize(pak);
	pktFree(&pak);
	StructDestroy(gFifty, f);
}
BENCHMARK(BM_Fifty_FullSend);

void runMsgpack(benchmark::State &state, bool asMap)
{
	Fifty f;
	fillFifty(&f);
	msgpack_sbuffer buf;
	msgpack_sbuffer_init(&buf);
	msgpack_packer pk;
	msgpack_packer_init(&pk, &buf, msgpack_sbuffer_write);
	for (auto _ : state) {
		msgpack_sbuffer_clear(&buf);
		packMsgpack(&pk, &f, asMap);
		benchmark::DoNotOptimize(buf.data);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["bytes"] = (double)buf.size;
	msgpack_sbuffer_destroy(&buf);
}

void BM_Fifty_MsgpackMap(benchmark::State &state) { runMsgpack(state, true); }
BENCHMARK(BM_Fifty_MsgpackMap);

void BM_Fifty_MsgpackArray(benchmark::State &state) { runMsgpack(state, false); }
BENCHMARK(BM_Fifty_MsgpackArray);

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	buildHundred();
	buildFifty();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
