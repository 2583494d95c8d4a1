// Profiler and print-sink costs beside their peers: an idle frame record
// of 1,000 zones beside packing its bits by hand, a disabled call site
// beside an empty call and a call that reads one data word, start and stop
// of an existing zone beside a bare time-stamp-counter pair, the _timed
// wrappers beside the bare calls, and printf_timed to a redirected output
// beside glibc printf of the same line.
// Counter tracked_allocs: the tracked allocator's calls per iteration (the
// zone rows after their warm-up pass; goal 0).
#include <benchmark/benchmark.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "fragmentedbuffer.h"
#include "hk_bench.h"
#include "intrinsics.h"
#include "printsink.h"
#include "quickprintf.h"
#include "timing.h"
#include "timing_profiler.h"

namespace {

__attribute__((noinline)) void emptyFunction(void)
{
	__asm__ volatile("");
}

void BM_EmptyCall(benchmark::State &state)
{
	for (auto _ : state)
		emptyFunction();
}
BENCHMARK(BM_EmptyCall);

__attribute__((noinline)) void disabledSite(void)
{
	PERFINFO_AUTO_START("disabledSite");
	__asm__ volatile("");
	PERFINFO_AUTO_STOP();
}

// The profiler off: the site's two tests of the enabled word, in a call of
// its own so that the loop cannot hoist them.
void BM_DisabledSiteCall(benchmark::State &state)
{
	HkAllocCounter counter;
	for (auto _ : state)
		disabledSite();
	state.counters["tracked_allocs"] = hkAllocsPerIteration(counter.stop());
}
BENCHMARK(BM_DisabledSiteCall);

volatile uint32_t gWordOfThisProgram;

// The floor a disabled site stands on: a call of a function that reads one
// word of the program's data. Under i386 position-independent code any such
// function first finds its data (a call to the PC thunk and an add), which
// the empty call never pays; the site's own cost is its difference to this.
__attribute__((noinline)) uint32_t readOneWord(void)
{
	return gWordOfThisProgram;
}

void BM_DataWordReadCall(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(readOneWord());
}
BENCHMARK(BM_DataWordReadCall);

void BM_RdtscPair(benchmark::State &state)
{
	for (auto _ : state) {
		uint64_t a = hkRdtsc();
		uint64_t b = hkRdtsc();
		benchmark::DoNotOptimize(b - a);
	}
}
BENCHMARK(BM_RdtscPair);

void ignoreFrame(void *, const uint8_t *, uint32_t) {}

// The profiler on, the zone existing, inside an open outer zone (so no
// implicit frame ends here).
void BM_ZoneStartStop(benchmark::State &state)
{
	Earray_InitSystem();
	autoTimerInit();
	AutoTimerFrameReader *r = autoTimerFrameReaderAttach(ignoreFrame, nullptr);
	static PerfInfoStaticData outer, site;
	autoTimerStart("outer", &outer);
	autoTimerStart("zone", &site);
	autoTimerStop();
	HkAllocCounter counter;
	for (auto _ : state) {
		autoTimerStart("zone", &site);
		autoTimerStop();
	}
	long allocs = counter.stop();
	autoTimerStop();
	autoTimerFrameReaderDetach(&r);
	state.counters["tracked_allocs"] = hkAllocsPerIteration(allocs);
}
BENCHMARK(BM_ZoneStartStop);

// Among 64 siblings: the balanced lookup.
void BM_ZoneStartStopAmong64(benchmark::State &state)
{
	Earray_InitSystem();
	autoTimerInit();
	AutoTimerFrameReader *r = autoTimerFrameReaderAttach(ignoreFrame, nullptr);
	static PerfInfoStaticData outer, sites[64];
	autoTimerStart("outer64", &outer);
	for (auto &s : sites) {
		autoTimerStart("zone", &s);
		autoTimerStop();
	}
	unsigned i = 0;
	HkAllocCounter counter;
	for (auto _ : state) {
		autoTimerStart("zone", &sites[i++ & 63]);
		autoTimerStop();
	}
	long allocs = counter.stop();
	autoTimerStop();
	autoTimerFrameReaderDetach(&r);
	state.counters["tracked_allocs"] = hkAllocsPerIteration(allocs);
}
BENCHMARK(BM_ZoneStartStopAmong64);

BENCHMARK(BM_EnterLeaveCriticalSection);

void BM_EnterLeaveCriticalSection_timed(benchmark::State &state)
{
	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	for (auto _ : state) {
		CS_ENTER_TIMED(&cs);
		LeaveCriticalSection_timed(&cs);
	}
	DeleteCriticalSection(&cs);
}
BENCHMARK(BM_EnterLeaveCriticalSection_timed);

void BM_SetEvent(benchmark::State &state)
{
	HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
	for (auto _ : state)
		SetEvent(e);
	CloseHandle(e);
}
BENCHMARK(BM_SetEvent);

void BM_SetEvent_timed(benchmark::State &state)
{
	HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
	for (auto _ : state)
		SetEvent_timed(e);
	CloseHandle(e);
}
BENCHMARK(BM_SetEvent_timed);

void BM_WaitForSingleObject(benchmark::State &state)
{
	HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
	for (auto _ : state)
		benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
	CloseHandle(e);
}
BENCHMARK(BM_WaitForSingleObject);

void BM_WaitForSingleObject_timed(benchmark::State &state)
{
	HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
	for (auto _ : state)
		benchmark::DoNotOptimize(WAIT_TIMED(e, 0));
	CloseHandle(e);
}
BENCHMARK(BM_WaitForSingleObject_timed);

void BM_Sleep0(benchmark::State &state)
{
	for (auto _ : state)
		Sleep(0);
}
BENCHMARK(BM_Sleep0);

void BM_Sleep0_timed(benchmark::State &state)
{
	for (auto _ : state)
		SLEEP_TIMED(0);
}
BENCHMARK(BM_Sleep0_timed);

// One line printed to a file standing in for a redirected output (deleted
// when closed).
const char kLine[] = "frame %d: %s took %.2f ms\n";

HANDLE redirectedFile(void)
{
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	GetTempFileNameA(dir, "hkb", 0, path);
	return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

void BM_printf_timed_redirected(benchmark::State &state)
{
	HANDLE f = redirectedFile();
	printfSetOutputHandleForTest(f);
	int i = 0;
	for (auto _ : state)
		printf_timed(kLine, i++, "update", 1.25);
	printfSetOutputHandleForTest(nullptr);
	CloseHandle(f);
}
BENCHMARK(BM_printf_timed_redirected);

// The parts of one print: the console write alone, and everything else.
void BM_WriteFile_line(benchmark::State &state)
{
	HANDLE f = redirectedFile();
	char line[64];
	int n = quick_sprintf(line, sizeof(line), kLine, 1, "update", 1.25);
	DWORD w;
	for (auto _ : state)
		WriteFile(f, line, (DWORD)n, &w, nullptr);
	CloseHandle(f);
}
BENCHMARK(BM_WriteFile_line);

void BM_printf_timed_disabled(benchmark::State &state)
{
	printfSetDisabled(1);
	int i = 0;
	for (auto _ : state)
		printf_timed(kLine, i++, "update", 1.25);
	printfSetDisabled(0);
}
BENCHMARK(BM_printf_timed_disabled);

void BM_quick_sprintf_line(benchmark::State &state)
{
	char line[64];
	int i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(quick_sprintf(line, sizeof(line), kLine, i++, "update", 1.25));
}
BENCHMARK(BM_quick_sprintf_line);

// glibc's printf engine into a redirected (fully buffered) output, and
// flushed after every line as the console path writes every line. (fprintf
// to a file is printf to a redirected stdout; stdout itself keeps the
// benchmark's report.)
void BM_glibc_printf_redirected(benchmark::State &state)
{
	FILE *f = tmpfile();
	int i = 0;
	for (auto _ : state)
		fprintf(f, kLine, i++, "update", 1.25);
	fclose(f);
}
BENCHMARK(BM_glibc_printf_redirected);

void BM_glibc_printf_redirected_flushed(benchmark::State &state)
{
	FILE *f = tmpfile();
	int i = 0;
	for (auto _ : state) {
		fprintf(f, kLine, i++, "update", 1.25);
		fflush(f);
	}
	fclose(f);
}
BENCHMARK(BM_glibc_printf_redirected_flushed);

} // namespace


// ---- An idle frame of 1,000 zones ----
// Every zone was written to the reader before and ran 0 times since: each
// costs one bit, so the whole record stays under 200 bytes. The row times
// one frame write (begin and end of a thread frame with the clock moved past
// the frame minimum); the peer packs the same number of bits into a plain
// byte array with a bit loop. Counter record_bytes: the size of the last
// record.

namespace {

uint64_t g_benchCycles = 1;
uint64_t benchCycles(void)
{
	return g_benchCycles;
}

struct IdleSink {
	uint32_t lastBytes = 0;
};

void idleSinkRead(const AutoTimerReaderMsg *msg)
{
	if (msg->msgType == AUTO_TIMER_READER_MSG_NEW_BUFFER)
		fbGetSizeBytes(msg->buffer, &((IdleSink *)msg->userData)->lastBytes);
}

PerfInfoStaticData g_idleSites[1000];

// The frame end as a whole: under Wine the thread's operating-system times
// are two wineserver round trips per frame edge, most of the time here.
void idleFrameOf1000Zones(benchmark::State &state);
void BM_IdleFrameOf1000Zones(benchmark::State &state)
{
	idleFrameOf1000Zones(state);
}
BENCHMARK(BM_IdleFrameOf1000Zones);

// The encoding alone: the same frames with the thread times from a stand-in
// source instead of the system (the profiler's own work per frame).
void fixedThreadTimes(uint64_t *cycles, uint64_t *user, uint64_t *kernel)
{
	static uint64_t t;
	t += 1000;
	*cycles = t * 3;
	*user = t;
	*kernel = t / 2;
}
void BM_IdleFrameOf1000Zones_Encoding(benchmark::State &state)
{
	autoTimerSetThreadTimesSource(fixedThreadTimes);
	idleFrameOf1000Zones(state);
	autoTimerSetThreadTimesSource(nullptr);
}
BENCHMARK(BM_IdleFrameOf1000Zones_Encoding);

void idleFrameOf1000Zones(benchmark::State &state)
{
	Earray_InitSystem();
	autoTimerInit();
	IdleSink sink;
	AutoTimerReader *r = nullptr;
	AutoTimerReaderStream *st = nullptr;
	autoTimerReaderCreate(&r, idleSinkRead, &sink);
	autoTimerReaderStreamCreate(r, &st, nullptr);
	autoTimerSetCycleSource(benchCycles);
	// Two frames: the first creates and writes the zones in full, the second
	// clears their counts.
	for (int pass = 0; pass < 2; pass++) {
		autoTimerThreadFrameBegin("idleFrameBench");
		if (!pass) {
			for (auto &site : g_idleSites) {
				autoTimerStart("idleZone", &site);
				autoTimerStop();
			}
		}
		g_benchCycles += AUTO_TIMER_FRAME_MIN_CYCLES;
		autoTimerThreadFrameEnd();
	}
	autoTimerReaderRead(r);
	int n = 0;
	for (auto _ : state) {
		autoTimerThreadFrameBegin("idleFrameBench");
		g_benchCycles += AUTO_TIMER_FRAME_MIN_CYCLES;
		autoTimerThreadFrameEnd();
		if (++n == 256) {
			state.PauseTiming();
			autoTimerReaderRead(r);
			n = 0;
			state.ResumeTiming();
		}
	}
	autoTimerReaderRead(r);
	state.counters["record_bytes"] = sink.lastBytes;
	autoTimerSetCycleSource(nullptr);
	autoTimerReaderStreamDestroy(&st);
	autoTimerReaderDestroy(&r);
}

// The peer: 1,000 zero bits and a 200-bit header into a zeroed byte array.
void BM_IdleFrameOf1000Zones_PlainBits(benchmark::State &state)
{
	uint8_t *bytes = (uint8_t *)malloc(256);
	for (auto _ : state) {
		memset(bytes, 0, 256);
		uint32_t pos = 0;
		for (int i = 0; i < 200; i++, pos++)
			bytes[pos >> 3] |= (uint8_t)((i & 1) << (pos & 7));
		for (int i = 0; i < 1000; i++, pos++)
			bytes[pos >> 3] &= (uint8_t)~(1u << (pos & 7));
		benchmark::DoNotOptimize(bytes);
		benchmark::ClobberMemory();
	}
	free(bytes);
}
BENCHMARK(BM_IdleFrameOf1000Zones_PlainBits);

} // namespace

BENCHMARK_MAIN();
