// The library tick with nothing to do (goal: 20 µs or less) and an enabled
// event-timing event beside a std::vector push under a lock (goal: within 2
// times).
#include <benchmark/benchmark.h>

#include <windows.h>

#include <vector>

#include "EventTimingLog.h"
#include "earray.h"
#include "hearthkit.h"
#include "timedcallback.h"

static void BM_IdleTick(benchmark::State &state)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	for (auto _ : state)
		hearthkitOncePerFrame(0.016f, 1.0f);
}
BENCHMARK(BM_IdleTick);

static void BM_EtlInstantEvent(benchmark::State &state)
{
	Earray_InitSystem();
	etlInit();
	etlSetEnabled(1);
	EventOwner *o = etlCreateEventOwner("bench", "", "Bench");
	int n = 0;
	for (auto _ : state) {
		etlAddEventInternal(o, "pktSendThreadQueue", 1, ETL_EVENT_INSTANT);
		if (++n == 1000) { // a frame of 1000 events
			state.PauseTiming();
			etlSetFrameMarker();
			n = 0;
			state.ResumeTiming();
		}
	}
	etlSetEnabled(0);
	etlSetFrameMarker();
	etlSetFrameMarker();
	etlFreeEventOwner(o);
}
BENCHMARK(BM_EtlInstantEvent);

struct PeerEvent {
	long long start, end;
	unsigned value, threadId;
};

static void BM_VectorPushUnderLock(benchmark::State &state)
{
	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	std::vector<PeerEvent> v;
	LARGE_INTEGER t;
	int n = 0;
	for (auto _ : state) {
		EnterCriticalSection(&cs);
		QueryPerformanceCounter(&t);
		v.push_back(PeerEvent{t.QuadPart, t.QuadPart, 1, GetCurrentThreadId()});
		LeaveCriticalSection(&cs);
		if (++n == 1000) {
			state.PauseTiming();
			v.clear();
			n = 0;
			state.ResumeTiming();
		}
	}
	DeleteCriticalSection(&cs);
}
BENCHMARK(BM_VectorPushUnderLock);

BENCHMARK_MAIN();
