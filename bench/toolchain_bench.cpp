// Baseline of the benchmark harness: cost of a Win32 call through Wine.
#include <windows.h>
#include <benchmark/benchmark.h>

static void BM_GetTickCount(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(GetTickCount());
}
BENCHMARK(BM_GetTickCount);

static void BM_HeapAllocFree64(benchmark::State &state)
{
	HANDLE heap = GetProcessHeap();
	for (auto _ : state) {
		void *p = HeapAlloc(heap, 0, 64);
		benchmark::DoNotOptimize(p);
		HeapFree(heap, 0, p);
	}
}
BENCHMARK(BM_HeapAllocFree64);

BENCHMARK_MAIN();
