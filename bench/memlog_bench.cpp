// The memory log's write beside a ring guarded by a critical section that
// formats with the same engine (the lock-free claim against a lock), and the
// global allocation operators beside the C run-time's malloc and free.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <benchmark/benchmark.h>

#include "memcheck.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"

namespace {

MemLog benchLog;

void BM_MemlogPrintf(benchmark::State &state)
{
	int i = 0;
	for (auto _ : state)
		memlog_printf(&benchLog, "frame %d: %s %d", i++, "entity", 42);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemlogPrintf);

struct LockedRing {
	CRITICAL_SECTION cs;
	char lines[256][256];
	int count;
	LockedRing() { InitializeCriticalSection(&cs); }
} lockedRing;

void BM_LockedRingPrintf(benchmark::State &state)
{
	int i = 0;
	for (auto _ : state) {
		EnterCriticalSection(&lockedRing.cs);
		int slot = lockedRing.count++ & 255;
		quick_sprintf(lockedRing.lines[slot], 256, "frame %d: %s %d", i++, "entity", 42);
		LeaveCriticalSection(&lockedRing.cs);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedRingPrintf);

void BM_OperatorNewDelete(benchmark::State &state)
{
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void *p = ::operator new(size);
		benchmark::DoNotOptimize(p);
		::operator delete(p);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OperatorNewDelete)->Arg(16)->Arg(200)->Arg(4000);

// The same with the production fills (no pattern written on allocation or
// release).
void BM_OperatorNewDeleteProductionFills(benchmark::State &state)
{
	size_t size = (size_t)state.range(0);
	int savedAlloc = fill_on_alloc, savedFree = fill_on_free;
	fill_on_alloc = 0;
	fill_on_free = 0;
	for (auto _ : state) {
		void *p = ::operator new(size);
		benchmark::DoNotOptimize(p);
		::operator delete(p);
	}
	fill_on_alloc = savedAlloc;
	fill_on_free = savedFree;
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OperatorNewDeleteProductionFills)->Arg(16)->Arg(200)->Arg(4000);

void BM_CrtMallocFree(benchmark::State &state)
{
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void *p = malloc(size);
		benchmark::DoNotOptimize(p);
		free(p);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrtMallocFree)->Arg(16)->Arg(200)->Arg(4000);

void BM_HeapValidateAllPeriodic100(benchmark::State &state)
{
	memTrackInit();
	for (auto _ : state)
		benchmark::DoNotOptimize(heapValidateAllPeriodic(100));
}
BENCHMARK(BM_HeapValidateAllPeriodic100);

} // namespace

BENCHMARK_MAIN();
