// Event counting: one event a call with the clock moving a second every 16
// events (so roll-overs and the cascade are paid for), beside keeping every
// event's time in a std::deque and trimming it to the last hour, the plain
// way to answer the same question. Heat-map events beside a plain grid
// increment.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <deque>
#include <vector>

#include "EventCountingHeatMap.h"
#include "earray.h"

namespace {

void BM_EventCounterCount_Ours(benchmark::State &state)
{
	Earray_InitSystem();
	EventCounter *c = eventCounterCreate(1000);
	uint32_t i = 0;
	for (auto _ : state) {
		eventCounterCount(c, 1000 + (i >> 4));
		i++;
	}
	benchmark::DoNotOptimize(eventCounterGetTotal(c));
	eventCounterDestroy(c);
}

void BM_EventCounterCount_DequeOfTimes(benchmark::State &state)
{
	std::deque<uint32_t> times;
	uint32_t i = 0;
	for (auto _ : state) {
		uint32_t t = 1000 + (i >> 4);
		times.push_back(t);
		while (times.front() + 3600 <= t)
			times.pop_front();
		i++;
	}
	benchmark::DoNotOptimize(times.size());
}

void BM_HeatMapAddEvent_Ours(benchmark::State &state)
{
	Earray_InitSystem();
	HeatMap *m = heatMapCreate("bench", HEATMAP_SINGLEBUFFERED, 0, 1024, 0, 1024, 4);
	uint32_t i = 0;
	for (auto _ : state) {
		heatMapAddEvent(m, (float)(i * 7 % 1024), (float)(i * 13 % 1024), 0, i, 0);
		i++;
	}
	benchmark::DoNotOptimize(m->pCells[0]);
	heatMapDestroy(m);
}

void BM_HeatMapAddEvent_PlainGrid(benchmark::State &state)
{
	std::vector<uint32_t> cells(256 * 256);
	uint32_t i = 0;
	for (auto _ : state) {
		float x = (float)(i * 7 % 1024), y = (float)(i * 13 % 1024);
		int c = (int)(x / 4), r = (int)(y / 4);
		cells[(size_t)r * 256 + c]++;
		i++;
	}
	benchmark::DoNotOptimize(cells[0]);
}

} // namespace

BENCHMARK(BM_EventCounterCount_Ours);
BENCHMARK(BM_EventCounterCount_DequeOfTimes);
BENCHMARK(BM_HeatMapAddEvent_Ours);
BENCHMARK(BM_HeatMapAddEvent_PlainGrid);

BENCHMARK_MAIN();
