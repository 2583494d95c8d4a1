// Benchmarks shared by several benchmark programs: each program registers
// the ones it reports with BENCHMARK(name).
#pragma once

#include <benchmark/benchmark.h>

#include <windows.h>

#include "locks.h"
#include "timing.h"

inline void BM_QueryPerformanceCounter(benchmark::State &state)
{
	LARGE_INTEGER v;
	for (auto _ : state) {
		QueryPerformanceCounter(&v);
		benchmark::DoNotOptimize(v);
	}
}

inline void BM_timerCpuTicks64(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(timerCpuTicks64());
}

inline void BM_EnterLeaveCriticalSection(benchmark::State &state)
{
	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	for (auto _ : state) {
		EnterCriticalSection(&cs);
		LeaveCriticalSection(&cs);
	}
	DeleteCriticalSection(&cs);
}

inline void BM_csEnterLeave(benchmark::State &state)
{
	static EventCriticalSection cs;
	for (auto _ : state) {
		csEnter(&cs);
		csLeave(&cs);
	}
}
