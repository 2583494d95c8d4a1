// Struct lifecycle and copy through their plans: a 10-int struct created and
// destroyed beside malloc, memset and free; a struct of two texts and an int
// array created, copied and destroyed beside the equivalent protobuf message
// (New, CopyFrom, delete). Plans are built before the timed loops and never
// again (the build hook counts them). To split the create/destroy cost: the
// same struct from a table memory pool, init and de-init alone (no memory),
// the tracked heap alone (calloc and free of the struct's size charged as a
// struct is) and the Win32 heap alone.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "memorypool.h"
#include "memtrack.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparser_bench.pb.h"

extern int giCurAutoRunStep;

namespace {

struct Ten {
	int v[10];
};
struct TwoTexts {
	char *first;
	char *second;
	int *values; // EArray32
};

// clang-format off
ParseTable parse_Ten[] = {
	{ "Ten", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Ten), 0, NULL, 0, NULL },
	{ "v0", TOK_INT_X, 0, 0, NULL, 0, NULL }, { "v1", TOK_INT_X, 4, 1, NULL, 0, NULL },
	{ "v2", TOK_INT_X, 8, 2, NULL, 0, NULL }, { "v3", TOK_INT_X, 12, 3, NULL, 0, NULL },
	{ "v4", TOK_INT_X, 16, 4, NULL, 0, NULL }, { "v5", TOK_INT_X, 20, 5, NULL, 0, NULL },
	{ "v6", TOK_INT_X, 24, 6, NULL, 0, NULL }, { "v7", TOK_INT_X, 28, 7, NULL, 0, NULL },
	{ "v8", TOK_INT_X, 32, 8, NULL, 0, NULL }, { "v9", TOK_INT_X, 36, 9, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_TenPooled[] = {
	{ "TenPooled", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Ten), 0, NULL, 0, NULL },
	{ "v0", TOK_INT_X, 0, 0, NULL, 0, NULL }, { "v1", TOK_INT_X, 4, 1, NULL, 0, NULL },
	{ "v2", TOK_INT_X, 8, 2, NULL, 0, NULL }, { "v3", TOK_INT_X, 12, 3, NULL, 0, NULL },
	{ "v4", TOK_INT_X, 16, 4, NULL, 0, NULL }, { "v5", TOK_INT_X, 20, 5, NULL, 0, NULL },
	{ "v6", TOK_INT_X, 24, 6, NULL, 0, NULL }, { "v7", TOK_INT_X, 28, 7, NULL, 0, NULL },
	{ "v8", TOK_INT_X, 32, 8, NULL, 0, NULL }, { "v9", TOK_INT_X, 36, 9, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_TwoTexts[] = {
	{ "TwoTexts", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TwoTexts), 0, NULL, 0, NULL },
	{ "first",  TOK_STRING_X | TOK_INDIRECT, offsetof(TwoTexts, first), 0, NULL, 0, NULL },
	{ "second", TOK_STRING_X | TOK_INDIRECT, offsetof(TwoTexts, second), 0, NULL, 0, NULL },
	{ "values", TOK_INT_X | TOK_EARRAY, offsetof(TwoTexts, values), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int gPlanBuilds;
void countBuilds(ParseTable *, int)
{
	gPlanBuilds++;
}

struct Setup {
	TwoTexts *source;
	hkbench::TwoTextsAndInts proto;
	Setup()
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		ParserSetTableInfoEx(parse_Ten, sizeof(Ten), "Ten", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_TwoTexts, sizeof(TwoTexts), "TwoTexts", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_TenPooled, sizeof(Ten), "TenPooled", NULL, __FILE__, 0);
		static MemoryPool *pool = createMemoryPoolNamed("TenPooled");
		initMemoryPool(pool, sizeof(Ten), 64);
		ParserSetTableMemPool(parse_TenPooled, &pool);
		StructDestroy(parse_TenPooled, StructCreate(parse_TenPooled));
		source = (TwoTexts *)StructCreate(parse_TwoTexts);
		StructSetString(&source->first, "the first text of the struct");
		StructSetString(&source->second, "a second, somewhat longer text of the same struct");
		for (int i = 0; i < 16; i++)
			ea32Push(&source->values, i * 7);
		proto.set_first(source->first);
		proto.set_second(source->second);
		for (int i = 0; i < 16; i++)
			proto.add_values(i * 7);
		// Every plan the loops use, built now.
		StructDestroy(parse_Ten, StructCreate(parse_Ten));
		TwoTexts *t = (TwoTexts *)StructCreate(parse_TwoTexts);
		StructCopyVoid(parse_TwoTexts, source, t, 0, 0, 0);
		StructDestroy(parse_TwoTexts, t);
		StructSetPlanBuildHook(countBuilds);
	}
};
Setup &setup()
{
	static Setup s;
	return s;
}

void BM_MallocMemsetFree(benchmark::State &state)
{
	for (auto _ : state) {
		void *p = malloc(sizeof(Ten));
		memset(p, 0, sizeof(Ten));
		benchmark::DoNotOptimize(p);
		free(p);
	}
}
BENCHMARK(BM_MallocMemsetFree);

void BM_StructCreateDestroyTenInts(benchmark::State &state)
{
	setup();
	for (auto _ : state) {
		void *p = StructCreate(parse_Ten);
		benchmark::DoNotOptimize(p);
		StructDestroy(parse_Ten, p);
	}
	state.counters["plan_builds"] = gPlanBuilds;
}
BENCHMARK(BM_StructCreateDestroyTenInts);

void BM_StructCreateDestroyTenIntsPooled(benchmark::State &state)
{
	setup();
	for (auto _ : state) {
		void *p = StructCreate(parse_TenPooled);
		benchmark::DoNotOptimize(p);
		StructDestroy(parse_TenPooled, p);
	}
	state.counters["plan_builds"] = gPlanBuilds;
}
BENCHMARK(BM_StructCreateDestroyTenIntsPooled);

// The plan work alone: init and de-init of a struct on the stack.
void BM_StructInitDeInitTenInts(benchmark::State &state)
{
	setup();
	Ten t;
	for (auto _ : state) {
		StructInit(parse_Ten, &t);
		benchmark::DoNotOptimize(&t);
		StructDeInitVoid(parse_Ten, &t);
	}
	state.counters["plan_builds"] = gPlanBuilds;
}
BENCHMARK(BM_StructInitDeInitTenInts);

void BM_TrackedCallocFree(benchmark::State &state)
{
	setup();
	for (auto _ : state) {
		void *p = memTrackCalloc(1, sizeof(Ten), MEMTRACK_BLOCK_ORDINARY, "Ten", __LINE__);
		benchmark::DoNotOptimize(p);
		memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	}
}
BENCHMARK(BM_TrackedCallocFree);

void BM_Win32HeapZeroAllocFree(benchmark::State &state)
{
	HANDLE heap = GetProcessHeap();
	for (auto _ : state) {
		void *p = HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Ten) + 16);
		benchmark::DoNotOptimize(p);
		HeapFree(heap, 0, p);
	}
}
BENCHMARK(BM_Win32HeapZeroAllocFree);

void BM_StructCreateCopyDestroy(benchmark::State &state)
{
	Setup &s = setup();
	for (auto _ : state) {
		TwoTexts *t = (TwoTexts *)StructCreate(parse_TwoTexts);
		StructCopyVoid(parse_TwoTexts, s.source, t, 0, 0, 0);
		benchmark::DoNotOptimize(t);
		StructDestroy(parse_TwoTexts, t);
	}
	state.counters["plan_builds"] = gPlanBuilds;
}
BENCHMARK(BM_StructCreateCopyDestroy);

void BM_ProtobufNewCopyDelete(benchmark::State &state)
{
	Setup &s = setup();
	for (auto _ : state) {
		google::protobuf::Message *m = s.proto.New();
		m->CopyFrom(s.proto);
		benchmark::DoNotOptimize(m);
		delete m;
	}
}
BENCHMARK(BM_ProtobufNewCopyDelete);

} // namespace

BENCHMARK_MAIN();
