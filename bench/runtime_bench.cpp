// Costs of the runtime primitives on hot paths: the tick read against the
// bare performance counter, the event lock against a critical section, the
// once-guard fast path and a thread-local read.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "locks.h"
#include "threadutil.h"
#include "timing.h"
#include "hk_bench.h"

BENCHMARK(BM_QueryPerformanceCounter);

BENCHMARK(BM_timerCpuTicks64);

BENCHMARK(BM_EnterLeaveCriticalSection);

static void BM_EnterCriticalSection_timed(benchmark::State &state)
{
	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	for (auto _ : state) {
		CS_ENTER_TIMED(&cs);
		LeaveCriticalSection(&cs);
	}
	DeleteCriticalSection(&cs);
}
BENCHMARK(BM_EnterCriticalSection_timed);

BENCHMARK(BM_csEnterLeave);

static void BM_onceGuardDone(benchmark::State &state)
{
	static volatile int32_t guard;
	if (onceGuardBegin(&guard))
		onceGuardEnd(&guard);
	for (auto _ : state)
		benchmark::DoNotOptimize(onceGuardBegin(&guard));
}
BENCHMARK(BM_onceGuardDone);

static void BM_threadLocalGet(benchmark::State &state)
{
	uint32_t slot = threadLocalAlloc();
	threadLocalSet(slot, &slot);
	for (auto _ : state)
		benchmark::DoNotOptimize(threadLocalGet(slot));
}
BENCHMARK(BM_threadLocalGet);

BENCHMARK_MAIN();
