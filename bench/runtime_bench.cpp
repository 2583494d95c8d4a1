// Costs of the runtime primitives on hot paths: the tick read against the
// bare performance counter, the event lock against a critical section, the
// once-guard fast path and a thread-local read.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "locks.h"
#include "threadutil.h"
#include "timing.h"

static void BM_QueryPerformanceCounter(benchmark::State &state)
{
	LARGE_INTEGER v;
	for (auto _ : state) {
		QueryPerformanceCounter(&v);
		benchmark::DoNotOptimize(v);
	}
}
BENCHMARK(BM_QueryPerformanceCounter);

static void BM_timerCpuTicks64(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(timerCpuTicks64());
}
BENCHMARK(BM_timerCpuTicks64);

static void BM_EnterLeaveCriticalSection(benchmark::State &state)
{
	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	for (auto _ : state) {
		EnterCriticalSection(&cs);
		LeaveCriticalSection(&cs);
	}
	DeleteCriticalSection(&cs);
}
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

static void BM_csEnterLeave(benchmark::State &state)
{
	static EventCriticalSection cs;
	for (auto _ : state) {
		csEnter(&cs);
		csLeave(&cs);
	}
}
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
