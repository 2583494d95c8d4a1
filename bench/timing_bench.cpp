// The tick read beside the bare performance counter and the standard
// library's steady clock; the UTC date text beside gmtime and strftime.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <chrono>
#include <time.h>

#include "timing.h"
#include "hk_bench.h"

BENCHMARK(BM_QueryPerformanceCounter);

static void BM_steady_clock_now(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_steady_clock_now);

BENCHMARK(BM_timerCpuTicks64);

static void BM_timerCpuTicks(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(timerCpuTicks());
}
BENCHMARK(BM_timerCpuTicks);

// Seconds since 2000 spread over 24 years, so the calendar work differs.
static uint32_t dateAt(uint32_t i)
{
	return 773150400u - (i * 2654435761u) % 757382400u;
}

static void BM_timeMakeDateStringFromSecondsSince2000(benchmark::State &state)
{
	char buf[32];
	uint32_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(timeMakeDateStringFromSecondsSince2000(buf, sizeof(buf), dateAt(i++)));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_timeMakeDateStringFromSecondsSince2000);

static void BM_gmtime_strftime(benchmark::State &state)
{
	char buf[32];
	uint32_t i = 0;
	for (auto _ : state) {
		time_t tt = (time_t)(dateAt(i++) + 946684800u);
		struct tm tm;
		gmtime_r(&tt, &tm);
		benchmark::DoNotOptimize(strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_gmtime_strftime);

static void BM_timeGetSecondsSince2000FromDateString(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(timeGetSecondsSince2000FromDateString("2024-07-01 12:34:56"));
}
BENCHMARK(BM_timeGetSecondsSince2000FromDateString);

BENCHMARK_MAIN();
