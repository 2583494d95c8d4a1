// Benchmarks shared by several benchmark programs: each program registers
// the ones it reports with BENCHMARK(name).
#pragma once

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <initializer_list>

#include <windows.h>

#include "locks.h"
#include "memtrack.h"
#include "timing.h"

// Every benchmark program also runs once as a CTest (label "bench") with
// HK_BENCH_SMOKE set and one iteration a row: data sizes shrink to
// hkBenchN's second value so the pass takes seconds. Results are not judged.
inline bool hkBenchSmoke()
{
	static const bool on = GetEnvironmentVariableA("HK_BENCH_SMOKE", nullptr, 0) != 0;
	return on;
}

inline int hkBenchN(int full, int smoke)
{
	return hkBenchSmoke() ? smoke : full;
}

// The sizes of a sized row: all of them, or only the first in a smoke pass.
template <int64_t... Sizes> void hkBenchSizes(benchmark::internal::Benchmark *b)
{
	for (int64_t n : {Sizes...}) {
		b->Arg(n);
		if (hkBenchSmoke())
			break;
	}
}

// Counts the tracked allocator's allocating calls (operator new included)
// while it lives or until stop(). Each hook counts, then allocates through
// the tracked heap unhooked, so every block keeps its header and may be
// freed at any time later. One thread at a time: the counts of other threads
// are approximate.
class HkAllocCounter {
public:
	HkAllocCounter()
	{
		calls() = 0;
		hook(true);
	}
	~HkAllocCounter() { stop(); }
	// Ends the count and returns it. Call it before writing state.counters:
	// the counter map allocates too.
	long stop()
	{
		if (on_) {
			hook(false);
			on_ = false;
			total_ = calls();
		}
		return total_;
	}

private:
	bool on_ = true;
	long total_ = 0;
	static long &calls()
	{
		static long n;
		return n;
	}
	static void hook(bool on)
	{
		if (on)
			memTrackSetHooks(onMalloc, onCalloc, onRealloc, nullptr);
		else
			memTrackSetHooks(nullptr, nullptr, nullptr, nullptr);
	}
	static void *onMalloc(size_t size, int blockType, const char *file, int line)
	{
		calls()++;
		hook(false);
		void *p = memTrackMalloc(size, blockType, file, line);
		hook(true);
		return p;
	}
	static void *onCalloc(size_t count, size_t size, int blockType, const char *file, int line)
	{
		calls()++;
		hook(false);
		void *p = memTrackCalloc(count, size, blockType, file, line);
		hook(true);
		return p;
	}
	static void *onRealloc(void *address, size_t size, int blockType, const char *file, int line)
	{
		calls()++;
		hook(false);
		void *p = memTrackRealloc(address, size, blockType, file, line);
		hook(true);
		return p;
	}
};

// The allocations per iteration as a benchmark counter.
inline benchmark::Counter hkAllocsPerIteration(long allocs)
{
	return benchmark::Counter((double)allocs, benchmark::Counter::kAvgIterations);
}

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
