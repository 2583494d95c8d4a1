// The profiler's statistics thread (value zones of machine figures, scans
// of threads that write no frames), process times and the thread sampler.
#include "hk_test.h"

#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "earray.h"
#include "fragmentedbuffer.h"
#include "hk_printcapture.h"
#include "printsink.h"
#include "timing.h"
#include "profilerrecord.h"
#include "profilerstats.h"
#include "timing_profiler.h"

namespace {

// Spinners run while this is 0. Each test sets it to 0 before creating its thread, since an
// earlier test may have left it at 1.
volatile LONG g_spin;

DWORD WINAPI spinner(LPVOID)
{
	// Volatile keeps the compiler from dropping the additions, so the thread really uses processor
	// time.
	volatile uint64_t x = 0;
	while (!g_spin)
		x = x + 1;
	return 0;
}

struct StatsLog {
	std::set<std::string> zones;         // zones of the statistics thread
	std::set<uint32_t> scanned;          // thread ids of scan entries
	uint32_t statsThread = 0;
};

// Runs while the reader is being read. Zones count only if they come from the statistics thread,
// scans from whichever thread they concern.
void onStats(const AutoTimerDecoderMsg *msg, void *user)
{
	StatsLog *log = (StatsLog *)user;
	if (msg->msgType == ATD_MSG_NEW_ZONE && autoTimerDecodedThreadGetId(msg->thread) == log->statsThread)
		log->zones.insert(msg->newZone.name);
	if (msg->msgType == ATD_MSG_SCAN)
		log->scanned.insert(autoTimerDecodedThreadGetId(msg->thread));
}

void decodeAll(const AutoTimerReaderMsg *msg)
{
	// userData is the decoder that was handed to autoTimerReaderCreate.
	if (msg->msgType == AUTO_TIMER_READER_MSG_NEW_BUFFER)
		autoTimerDecoderDecode((AutoTimerDecoder *)msg->userData, msg->buffer);
}

uint64_t threadTime(HANDLE h)
{
	FILETIME c, e, k, u;
	if (!GetThreadTimes(h, &c, &e, &k, &u))
		return 0;
	// User plus kernel time in units of 100 ns. Each FILETIME is joined from two halves: high 1
	// and low 5 give 4294967301. A failed query gives 0.
	return (((uint64_t)u.dwHighDateTime << 32) | u.dwLowDateTime) + (((uint64_t)k.dwHighDateTime << 32) | k.dwLowDateTime);
}

TEST(ProfilerStats, TheStatisticsThreadReportsMachineFiguresAndScansQuietThreads)
{
	Earray_InitSystem();
	autoTimerInit();
	g_spin = 0;
	DWORD spinId = 0;
	HANDLE spin = CreateThread(NULL, 0, spinner, NULL, 0, &spinId);
	StatsLog log;
	AutoTimerDecoder *dec = nullptr;
	autoTimerDecoderCreate(&dec, onStats, &log);
	AutoTimerReader *r = nullptr;
	autoTimerReaderCreate(&r, decodeAll, dec);
	AutoTimerReaderStream *st = nullptr;
	autoTimerReaderStreamCreate(r, &st, nullptr);
	// Must be known before the first read, or onStats would drop the zones of the statistics
	// thread.
	log.statsThread = autoTimerSystemStatsThreadId();
	ASSERT_NE(log.statsThread, 0u);
	// The baseline that shows, some three seconds into the loop, whether this platform counts
	// thread times at all.
	uint64_t spunFrom = threadTime(spin);
	bool haveZones = false, haveScan = false;
	for (int i = 0; i < 1000 && !(haveZones && haveScan); i++) {
		Sleep(10);
		autoTimerReaderRead(r);
		haveZones = log.zones.count("unqueryable processes") &&
			(log.zones.count("this process cycles") || log.zones.count("this process ticks"));
		haveScan = log.scanned.count(spinId) != 0;
		// Without thread times on this platform a scan has nothing to say.
		if (i == 300 && threadTime(spin) == spunFrom)
			haveScan = true;
	}
	EXPECT_TRUE(haveZones);
	EXPECT_TRUE(haveScan);
	EXPECT_TRUE(autoTimerIsThreadKnown(spinId)); // found by the enumeration
	g_spin = 1;
	WaitForSingleObject(spin, INFINITE);
	CloseHandle(spin);
	autoTimerReaderStreamDestroy(&st);
	// The reader feeds the decoder, so it is destroyed first.
	autoTimerReaderDestroy(&r);
	autoTimerDecoderDestroy(&dec);
	// Without streams the thread idles: no pass ends while none exists.
	Sleep(300);
	uint32_t passes = autoTimerSystemStatsPassCount();
	Sleep(300);
	// One more is allowed for a pass that was still under way when the first count was taken.
	EXPECT_LE(autoTimerSystemStatsPassCount(), passes + 1);
}

TEST(ProfilerStats, ProcessTimesOfThisProcessGrow)
{
	Earray_InitSystem();
	autoTimerInit();
	AutoTimerOSTimes a = {}, b = {};
	autoTimerGetProcessOSTimes(GetCurrentProcess(), &a);
	volatile uint64_t x = 0;
	DWORD began = GetTickCount();
	// The unsigned difference stays right even if the tick count wraps during the loop.
	while (GetTickCount() - began < 100)
		x = x + 1;
	autoTimerGetProcessOSTimes(GetCurrentProcess(), &b);
	EXPECT_GT(b.user + b.kernel, a.user + a.kernel);
	// Equality is allowed, so cycles that stay at 0 in both readings pass too.
	EXPECT_GE(b.cycles, a.cycles);
	// Filled with nonzero values so that the zeros below can only come from the call.
	AutoTimerOSTimes none = {1, 2, 3};
	autoTimerGetProcessOSTimes(NULL, &none); // a bad handle gives zeros
	EXPECT_EQ(none.user, 0u);
	EXPECT_EQ(none.kernel, 0u);
	EXPECT_EQ(none.cycles, 0u);
}

TEST(ProfilerStats, TheSamplerTakesTheRequestedSamplesAndPrintsAHistogram)
{
	Earray_InitSystem();
	g_spin = 0;
	DWORD spinId = 0;
	HANDLE spin = CreateThread(NULL, 0, spinner, NULL, 0, &spinId);
	ThreadSampler *ts = nullptr;
	ASSERT_TRUE(threadSamplerCreate(&ts, 200));
	EXPECT_FALSE(threadSamplerStart(ts)); // no target yet
	ASSERT_TRUE(threadSamplerSetThread(ts, spinId));
	ASSERT_TRUE(threadSamplerStart(ts));
	for (int i = 0; i < 2000 && threadSamplerGetSampleCount(ts) < 200; i++)
		Sleep(5);
	threadSamplerStop(ts);
	// Exactly 200: the sampler must not run past the number given at creation.
	EXPECT_EQ(threadSamplerGetSampleCount(ts), 200u);
	gPrinted.clear();
	printfSetHook(capturePrint);
	threadSamplerPrintResults(ts);
	printfSetHook(NULL);
	// "Total: 200\n" has 11 characters; with shorter output the subtraction below would wrap.
	ASSERT_GE(gPrinted.size(), 11u);
	EXPECT_EQ(gPrinted.substr(gPrinted.size() - 11), "Total: 200\n");
	EXPECT_NE(gPrinted.find("max run, (0x"), std::string::npos) << gPrinted;
	threadSamplerDestroy(&ts);
	EXPECT_EQ(ts, nullptr);
	// The spinner ends only after the sampler is destroyed, so the sampled thread is alive all the
	// while.
	g_spin = 1;
	WaitForSingleObject(spin, INFINITE);
	CloseHandle(spin);
}

} // namespace
