// Zone profiler: call-site gating, zone trees, depth cut and forced flags,
// frames and their records, with-id and value zones, rebalancing, reset,
// recursion control, remote flags, the public-state list, the profiled
// system-call wrappers and forwarding to a host table; readers and streams:
// switching, hand-over, waiting, the cut-off and dead threads.
#include "hk_test.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "earray.h"
#include "fragmentedbuffer.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "locks.h"
#include "memtrack.h"
#include "packet.h"
#include "profilerrecord.h"
#include "profilerstats.h"
#include "quickprintf.h"
#include "timing.h"
#include "timing_profiler.h"

namespace {

// The profiler's clock in these tests: advanced by hand.
uint64_t g_cycles = 1000;
uint64_t fakeCycles(void)
{
	return g_cycles;
}

// ---- A decoder of frame records (bits least significant first) ---------------------

struct BitReader {
	const uint8_t *data;
	uint32_t bits;
	uint32_t pos = 0;
	bool overrun = false;
	uint32_t bit()
	{
		if (pos >= bits) {
			overrun = true;
			return 0;
		}
		uint32_t b = (data[pos >> 3] >> (pos & 7)) & 1;
		pos++;
		return b;
	}
	uint64_t u(int n)
	{
		uint64_t v = 0;
		for (int i = 0; i < n; i++)
			v |= (uint64_t)bit() << i;
		return v;
	}
	std::string str()
	{
		uint32_t len = (uint32_t)u(32);
		std::string s;
		for (uint32_t i = 0; i < len && !overrun; i++)
			s += (char)u(8);
		return s;
	}
	uint32_t packed32()
	{
		if (bit())
			return (uint32_t)u(3);
		if (bit())
			return (uint32_t)u(8);
		if (bit())
			return (uint32_t)u(10);
		if (bit())
			return (uint32_t)u(16);
		return (uint32_t)u(32);
	}
	uint64_t packed64()
	{
		uint32_t c = (uint32_t)u(3);
		return u((int)(c + 1) * 8);
	}
};

struct DecZone {
	std::string name;
	int kind = 0;
	int blocking = 0;
	uint64_t key = 0;
	uint32_t id = 0;
	uint32_t count = 0; // of the last frame read
	uint64_t total = 0;
	std::vector<DecZone> children;
};

struct DecFrame {
	uint32_t threadId = 0;
	bool full = false;
	uint64_t begin[2] = {};
	uint64_t duration[2] = {};
	std::string threadName;
	int maxDepth = -1;
	std::vector<std::pair<uint32_t, int>> flags; // zone id, bits (bp | fo << 1 | fc << 2)
	bool ok = false;
};

// Keeps the zones already seen, as a reader of incremental frames must.
struct Decoder {
	uint32_t onlyThread = GetCurrentThreadId();
	DecZone roots[2];
	std::vector<DecFrame> frames;

	void readZone(BitReader &br, DecZone &z, bool header, bool full, bool hasNew)
	{
		if (header) {
			z.name = br.str();
			z.kind = (int)br.u(3);
			z.blocking = z.kind == 0 ? (int)br.bit() : 0;
			z.key = br.u(64);
			z.id = br.packed32();
		}
		z.count = br.packed32();
		z.total = br.packed64();
		readList(br, z, full, hasNew);
	}
	void clearCounts(DecZone &z)
	{
		for (auto &c : z.children) {
			c.count = 0;
			c.total = 0;
			clearCounts(c);
		}
	}
	void readList(BitReader &br, DecZone &parent, bool full, bool hasNew)
	{
		if (full) {
			parent.children.clear();
			while (br.bit() && !br.overrun) {
				parent.children.emplace_back();
				readZone(br, parent.children.back(), true, true, true);
			}
			return;
		}
		for (auto &c : parent.children) {
			if (br.bit()) {
				readZone(br, c, false, false, hasNew);
			} else {
				c.count = 0;
				c.total = 0;
				clearCounts(c);
			}
		}
		if (hasNew) {
			while (br.bit() && !br.overrun) {
				parent.children.emplace_back();
				readZone(br, parent.children.back(), true, false, true);
			}
		}
	}
	void decode(const uint8_t *bytes, uint32_t byteCount)
	{
		BitReader br{bytes, byteCount * 8};
		DecFrame f;
		if (br.str() != "Frame1")
			return;
		f.threadId = (uint32_t)br.u(32);
		if (f.threadId != onlyThread)
			return; // the profiler's own threads write frames too
		f.full = frames.empty();
		bool hasNew = true;
		if (!f.full)
			hasNew = br.bit() != 0;
		for (int r = 0; r < 2; r++) {
			if (!br.bit())
				return;
			if (br.bit()) {
				f.begin[r] = br.u(64);
				f.duration[r] = br.packed64();
				for (int i = 0; i < 3; i++)
					if (br.bit())
						br.packed64();
			}
			if (f.full && br.str() != (r ? "Frames" : "Non-Frames"))
				return;
			readList(br, roots[r], f.full, hasNew);
		}
		if (br.bit())
			return;
		if (br.bit()) {
			if (br.bit())
				f.threadName = br.str();
			if (br.bit()) {
				while (br.bit()) {
					uint32_t id = (uint32_t)br.u(32);
					int bits = (int)br.bit();
					bits |= (int)br.bit() << 1;
					bits |= (int)br.bit() << 2;
					f.flags.push_back({id, bits});
				}
			}
			if (br.bit())
				f.maxDepth = (int)br.u(32);
			br.bit(); // dead
		}
		// The end tag, then at most the padding of the last byte.
		f.ok = br.str() == "FrameEnd" && !br.overrun && br.pos + 8 > byteCount * 8;
		frames.push_back(f);
	}
	const DecZone *find(int root, const std::vector<std::string> &path) const
	{
		const DecZone *z = &roots[root];
		for (const auto &name : path) {
			const DecZone *next = nullptr;
			for (const auto &c : z->children)
				if (c.name == name)
					next = &c;
			if (!next)
				return nullptr;
			z = next;
		}
		return z;
	}
};

void onFrame(void *user, const uint8_t *bytes, uint32_t byteCount)
{
	((Decoder *)user)->decode(bytes, byteCount);
}

// Child of parent (or top-level zone of the root) with this key and kind.
PerformanceInfo *childOf(PerformanceInfo *parent, int rootIndex, PerfInfoStaticData *key, int kind = AUTO_TIMER_KIND_CYCLES)
{
	PerformanceInfo *pi = parent ? parent->firstChild : autoTimerThreadFirstZone(rootIndex);
	for (; pi; pi = pi->nextSibling)
		if (pi->key == key && (pi->info & AUTO_TIMER_INFO_KIND_MASK) == kind)
			return pi;
	return nullptr;
}

int treeHeight(const PerformanceInfo *n)
{
	if (!n)
		return 0;
	int a = treeHeight(n->lower), b = treeHeight(n->higher);
	return 1 + (a > b ? a : b);
}

bool treeOrdered(const PerformanceInfo *n, uintptr_t lo, uintptr_t hi)
{
	if (!n)
		return true;
	uintptr_t k = (uintptr_t)n->key;
	return k >= lo && k <= hi && treeOrdered(n->lower, lo, k) && treeOrdered(n->higher, k, hi);
}

// Every test runs with one reader attached (the profiler on) and the hand
// clock; the reader leaves at the end, which resets each thread's counters.
class Profiler : public ::testing::Test {
protected:
	Decoder dec;
	AutoTimerFrameReader *reader = nullptr;
	void SetUp() override
	{
		Earray_InitSystem(); // the zone pool's chunk list
		autoTimerInit();
		autoTimerSetCycleSource(fakeCycles);
		timerSetMaxDepth(30);
		reader = autoTimerFrameReaderAttach(onFrame, &dec);
		ASSERT_TRUE(reader);
		ASSERT_EQ(autoTimersPublicState.enabled, 1u);
	}
	void TearDown() override
	{
		autoTimerFrameReaderDetach(&reader);
		EXPECT_EQ(autoTimersPublicState.enabled, 0u);
		autoTimerSetCycleSource(nullptr);
		timerSetMaxDepth(30);
	}
};

std::vector<std::string> g_printed;
int capturePrint(const char *format, va_list args)
{
	char buf[1024];
	quick_vsprintf(buf, sizeof(buf), format, args);
	g_printed.push_back(buf);
	return (int)strlen(buf);
}

// Stop-side misuse is printed once per process and otherwise ignored, never
// raised through the assert handler: this case runs in a child.
TEST_F(Profiler, NameMismatchIsPrintedOnceAndTheZoneStillCloses)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Profiler.NameMismatchIsPrintedOnceAndTheZoneStillCloses"), 0u);
		return;
	}
	HkAssertRecorder rec;
	g_printed.clear();
	printfSetHook(capturePrint);
	static PerfInfoStaticData site;
	autoTimerStart("mismatchStart", &site);
	autoTimerStopChecked("mismatchStop");
	ASSERT_EQ(g_printed.size(), 1u);
	EXPECT_EQ(g_printed[0], "AutoTimer start/stop location mismatch:\n\nSTART: \"mismatchStart\"\n\nSTOP:  \"mismatchStop\"\n");
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	autoTimerStart("mismatchStart", &site);
	autoTimerStopChecked("another");
	EXPECT_EQ(g_printed.size(), 1u); // never again
	PerformanceInfo *pi = childOf(nullptr, 0, &site);
	ASSERT_TRUE(pi);
	EXPECT_EQ(pi->count, 2u);
	// A matching checked stop compares the text, not the pointer.
	char same[] = "mismatchStart";
	autoTimerStart("mismatchStart", &site);
	autoTimerStopChecked(same);
	EXPECT_EQ(pi->count, 3u);
	printfSetHook(nullptr);
	EXPECT_EQ(g_printed.size(), 1u);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(Profiler, CallSitesOffWhileDisabledAndALateStopIsIgnored)
{
	HkAssertRecorder rec;
	autoTimerFrameReaderDetach(&reader); // off
	for (int i = 0; i < 2; i++) {
		PERFINFO_AUTO_START("gatedZone");
		if (!reader)
			reader = autoTimerFrameReaderAttach(onFrame, &dec); // on between start and stop
		PERFINFO_AUTO_STOP();
		EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	}
	// The first pass made no start, so its stop was a stop without start;
	// the second pass recorded one run.
	PerformanceInfo *pi = autoTimerThreadFirstZone(0);
	int found = 0;
	for (; pi; pi = pi->nextSibling)
		if (!strcmp(pi->locName, "gatedZone")) {
			found++;
			EXPECT_EQ(pi->count, 1u);
		}
	EXPECT_EQ(found, 1);
	// Inside a thread frame the stop without start is noted silently.
	autoTimerThreadFrameBegin(nullptr);
	autoTimerStop();
	autoTimerStop();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerThreadFrameEnd();
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(Profiler, CyclesCountsAndMaxAccumulate)
{
	static PerfInfoStaticData outer, inner;
	autoTimerThreadFrameBegin(nullptr);
	uint64_t runs[3] = {50, 200, 120};
	for (uint64_t r : runs) {
		autoTimerStart("outer", &outer);
		g_cycles += 1;
		autoTimerStart("inner", &inner);
		g_cycles += r;
		autoTimerStop();
		autoTimerStop();
	}
	PerformanceInfo *o = childOf(nullptr, 1, &outer);
	ASSERT_TRUE(o);
	PerformanceInfo *in = childOf(o, 1, &inner);
	ASSERT_TRUE(in);
	EXPECT_EQ(in->parent, o);
	EXPECT_EQ(o->count, 3u);
	EXPECT_EQ(o->total, 373u);
	EXPECT_EQ(o->max, 201u);
	EXPECT_EQ(in->count, 3u);
	EXPECT_EQ(in->total, 370u);
	EXPECT_EQ(in->max, 200u);
	EXPECT_STREQ(in->locName, "inner");
	EXPECT_EQ(in->threadID, GetCurrentThreadId());
	EXPECT_EQ((uintptr_t)o & 63, 0u);
	EXPECT_EQ((uintptr_t)in & 63, 0u);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerThreadFrameEnd();
}

// One table: how deep starts are recorded under the depth limit and the
// forced flags of the innermost recorded zone.
TEST_F(Profiler, DepthCutAndForcedFlags)
{
	static PerfInfoStaticData site[8];
	struct Case {
		const char *what;
		int maxDepth;
		int flagDepth;   // depth (1-based) of the zone that gets the flag, 0 none
		uint8_t flag;
		int starts;
		int recorded;    // recorded depth with all starts open
	};
	// clang-format off
	const Case cases[] = {
		{"below the limit",         30, 0, 0,                             6, 6},
		{"cut at the limit",         3, 0, 0,                             6, 3},
		{"forced open passes one",   3, 3, AUTO_TIMER_FLAG_FORCED_OPEN,   6, 4},
		{"forced closed at 2",      30, 2, AUTO_TIMER_FLAG_FORCED_CLOSED, 6, 2},
		{"depth 1",                  1, 0, 0,                             3, 1},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		timerSetMaxDepth(c.maxDepth);
		// Open once fully (limit 30) so that the zones exist, then flag.
		if (c.flagDepth) {
			timerSetMaxDepth(30);
			for (int i = 0; i < c.flagDepth; i++)
				autoTimerStart("depthZone", &site[i]);
			PerformanceInfo *pi = autoTimerThreadTopZone();
			ASSERT_TRUE(pi);
			for (int i = 0; i < c.flagDepth; i++)
				autoTimerStop();
			autoTimerSetForcedOpen(GetCurrentThreadId(), pi->zoneId, c.flag == AUTO_TIMER_FLAG_FORCED_OPEN);
			EXPECT_TRUE(pi->debugFlags & c.flag);
			timerSetMaxDepth(c.maxDepth);
		}
		for (int i = 0; i < c.starts; i++)
			autoTimerStart("depthZone", &site[i]);
		EXPECT_EQ(autoTimerThreadCallDepth(), c.starts);
		EXPECT_EQ(autoTimerThreadRecordedDepth(), c.recorded);
		for (int i = 0; i < c.starts; i++)
			autoTimerStop();
		EXPECT_EQ(autoTimerThreadCallDepth(), 0);
		EXPECT_EQ(autoTimerThreadRecordedDepth(), 0);
		// Clear the flags for the next case.
		PerformanceInfo *pi = childOf(nullptr, 0, &site[0]);
		while (pi) {
			autoTimerSetForcedOpen(GetCurrentThreadId(), pi->zoneId, 1);
			pi->debugFlags &= (uint8_t)~(AUTO_TIMER_FLAG_FORCED_OPEN | AUTO_TIMER_FLAG_FORCED_CLOSED);
			pi = pi->firstChild;
		}
	}
	// The cut left no zone below depth 3 of the first chain except where a
	// forced-open flag let one more in.
	PerformanceInfo *pi = childOf(nullptr, 0, &site[0]);
	int depth = 0;
	while (pi) {
		depth++;
		pi = pi->firstChild;
	}
	EXPECT_EQ(depth, 6);
}

// The library's own zones (allocator, event locks and their hold-time value
// zones, pools) on several threads with the real counter and real frames:
// nothing recurses, deadlocks or asserts, and each thread's tree is its own.
struct Busy {
	EventCriticalSection *cs;
	volatile LONG *shared;
	int rounds;
	volatile LONG sawHeap;
};

DWORD WINAPI busyThread(void *p)
{
	Busy *b = (Busy *)p;
	autoTimerThreadFrameBegin("busy");
	for (int i = 0; i < b->rounds; i++) {
		PERFINFO_AUTO_START("busyRound");
		void *block = hkMalloc(16 + (i & 255));
		csEnter(b->cs);
		InterlockedIncrement(b->shared);
		csLeave(b->cs);
		hkFree(block);
		PERFINFO_AUTO_STOP();
		if ((i & 63) == 63) {
			autoTimerThreadFrameEnd();
			autoTimerThreadFrameBegin(nullptr);
		}
	}
	autoTimerThreadFrameEnd();
	// The allocator's zone sits under the round's zone of this thread.
	int sawHeap = 0;
	for (PerformanceInfo *z = autoTimerThreadFirstZone(1); z; z = z->nextSibling)
		if (!strcmp(z->locName, "busyRound"))
			for (PerformanceInfo *c = z->firstChild; c; c = c->nextSibling)
				sawHeap |= !strcmp(c->locName, "heap") && c->threadID == GetCurrentThreadId();
	if (sawHeap)
		InterlockedIncrement(&b->sawHeap);
	return 0;
}

void countFrames(void *user, const uint8_t *, uint32_t)
{
	InterlockedIncrement((volatile LONG *)user);
}

TEST(ProfilerThreads, LibraryZonesOnSeveralThreadsWithRealFrames)
{
	Earray_InitSystem();
	autoTimerInit();
	HkAssertRecorder rec;
	volatile LONG frames = 0, shared = 0;
	AutoTimerFrameReader *r = autoTimerFrameReaderAttach(countFrames, (void *)&frames);
	static EventCriticalSection cs;
	Busy b = {&cs, &shared, 4000, 0};
	HANDLE h[4];
	for (auto &t : h)
		t = CreateThread(NULL, 0, busyThread, &b, 0, NULL);
	WaitForMultipleObjects(4, h, TRUE, INFINITE);
	for (auto &t : h)
		CloseHandle(t);
	autoTimerFrameReaderDetach(&r);
	EXPECT_EQ(shared, 4 * 4000);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(b.sawHeap, 4);
	(void)frames;
}

TEST(ProfilerCommands, MaxDepthIsClamped)
{
	// clang-format off
	const int cases[][2] = {{0, 1}, {-5, 1}, {1, 1}, {30, 30}, {100, 100}, {101, 100}, {500, 100}};
	// clang-format on
	for (const auto &c : cases) {
		timerSetMaxDepth(c[0]);
		EXPECT_EQ(autoTimerGetMaxDepth(), c[1]) << c[0];
	}
	timerSetMaxDepth(30);
}

TEST_F(Profiler, TestStartWithoutStopOpensAtMostAHundred)
{
	timerSetMaxDepth(100);
	timerTestStartWithoutStop(500);
	EXPECT_EQ(autoTimerThreadCallDepth(), 100);
	for (int i = 0; i < 100; i++)
		autoTimerStop();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
}

TEST_F(Profiler, ImplicitFrameIsWrittenAtTwentyMillionCycles)
{
	static PerfInfoStaticData site;
	g_cycles = 1000000000;
	autoTimerStart("frameEdge", &site);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES - 1;
	autoTimerStop();
	EXPECT_EQ(dec.frames.size(), 0u); // 19,999,999 cycles: continues
	autoTimerStart("frameEdge", &site);
	g_cycles += 1;
	autoTimerStop();
	ASSERT_EQ(dec.frames.size(), 1u); // 20,000,000: written
	const DecFrame &f = dec.frames[0];
	EXPECT_TRUE(f.ok);
	EXPECT_EQ(f.threadId, GetCurrentThreadId());
	EXPECT_EQ(f.begin[0], 1000000000u);
	EXPECT_EQ(f.duration[0], AUTO_TIMER_FRAME_MIN_CYCLES);
	EXPECT_EQ(f.maxDepth, 30);
	const DecZone *z = dec.find(0, {"frameEdge"});
	ASSERT_TRUE(z);
	EXPECT_EQ(z->count, 2u);
	EXPECT_EQ(z->total, AUTO_TIMER_FRAME_MIN_CYCLES);
	EXPECT_EQ(z->key, (uint64_t)(uintptr_t)&site);
	// Written counters were cleared; the next frame is incremental and
	// carries the zone again only when it ran.
	PerformanceInfo *pi = childOf(nullptr, 0, &site);
	ASSERT_TRUE(pi);
	EXPECT_EQ(pi->count, 0u);
	EXPECT_EQ(pi->total, 0u);
	static PerfInfoStaticData other;
	autoTimerStart("frameOther", &other);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerStop();
	ASSERT_EQ(dec.frames.size(), 2u);
	EXPECT_TRUE(dec.frames[1].ok);
	EXPECT_FALSE(dec.frames[1].full);
	EXPECT_EQ(dec.find(0, {"frameEdge"})->count, 0u);
	ASSERT_TRUE(dec.find(0, {"frameOther"}));
	EXPECT_EQ(dec.find(0, {"frameOther"})->count, 1u);
}

TEST_F(Profiler, ThreadFramesMergeShortPasses)
{
	static PerfInfoStaticData work;
	g_cycles = 5000000000ull;
	for (int pass = 0; pass < 3; pass++) {
		autoTimerThreadFrameBegin("mergeThread");
		autoTimerStart("work", &work);
		g_cycles += 9000000; // three passes of 9,000,000 cycles
		autoTimerStop();
		autoTimerThreadFrameEnd();
		EXPECT_EQ(dec.frames.size(), pass < 2 ? 0u : 1u) << pass;
	}
	ASSERT_EQ(dec.frames.size(), 1u);
	EXPECT_EQ(dec.frames[0].begin[1], 5000000000ull);
	EXPECT_EQ(dec.frames[0].duration[1], 27000000u);
	EXPECT_EQ(dec.frames[0].threadName, "mergeThread");
	const DecZone *z = dec.find(1, {"work"});
	ASSERT_TRUE(z);
	EXPECT_EQ(z->count, 3u);
	EXPECT_EQ(z->total, 27000000u);
	// Frame end closes zones left open (a run each, no max).
	static PerfInfoStaticData open;
	autoTimerThreadFrameBegin(nullptr);
	autoTimerStart("leftOpen", &open);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerThreadFrameEnd();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	ASSERT_EQ(dec.frames.size(), 2u);
	EXPECT_EQ(dec.find(1, {"leftOpen"})->count, 1u);
	EXPECT_EQ(dec.find(1, {"leftOpen"})->total, AUTO_TIMER_FRAME_MIN_CYCLES);
}

TEST_F(Profiler, WithIdZonesCloseOnlyByTheirId)
{
	static PerfInfoStaticData a, b, c;
	autoTimerStart("a", &a);
	autoTimerStartWithID("b", &b, 0x1234);
	autoTimerStop(); // leaves the with-id zone open
	EXPECT_EQ(autoTimerThreadCallDepth(), 2);
	autoTimerStart("c", &c);
	g_cycles += 10;
	autoTimerStopWithID(0x9999); // unknown: nothing changes
	EXPECT_EQ(autoTimerThreadCallDepth(), 3);
	autoTimerStopWithID(0x1234); // closes c and b
	EXPECT_EQ(autoTimerThreadCallDepth(), 1);
	PerformanceInfo *pa = autoTimerThreadTopZone();
	ASSERT_TRUE(pa);
	EXPECT_EQ(pa->key, &a);
	PerformanceInfo *pb = childOf(pa, 0, &b);
	PerformanceInfo *pc = childOf(pb, 0, &c);
	ASSERT_TRUE(pb && pc);
	EXPECT_EQ(pb->count, 1u);
	EXPECT_EQ(pc->count, 1u);
	EXPECT_EQ(pc->total, 10u);
	EXPECT_EQ(pb->startId, 0);
	autoTimerStop();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	// Blocking with id: the same rules and the blocking bit.
	autoTimerStartBlockingWithID("b", &b, 7);
	autoTimerStopWithID(7);
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
}

TEST_F(Profiler, CycleAndValueZonesOfOneSiteAreTwoZones)
{
	static PerfInfoStaticData parent, site;
	autoTimerStart("parent", &parent);
	autoTimerStart("site", &site);
	g_cycles += 40;
	autoTimerStop();
	autoTimerStartValue("site", &site, 100);
	autoTimerStopValue(175);
	autoTimerStartValue("site", &site, 1000);
	autoTimerAddValue(5);
	autoTimerStopValue(1010);
	autoTimerStartBlocking("site", &site); // blocking is not part of the identity
	autoTimerStop();
	PerformanceInfo *p = autoTimerThreadTopZone();
	ASSERT_TRUE(p);
	PerformanceInfo *cyc = childOf(p, 0, &site, AUTO_TIMER_KIND_CYCLES);
	PerformanceInfo *val = childOf(p, 0, &site, AUTO_TIMER_KIND_VALUE);
	ASSERT_TRUE(cyc && val);
	EXPECT_NE(cyc, val);
	EXPECT_EQ(cyc->count, 2u);
	EXPECT_EQ(cyc->total, 40u);
	EXPECT_TRUE(cyc->info & AUTO_TIMER_INFO_BLOCKING);
	EXPECT_EQ(val->count, 2u);
	EXPECT_EQ(val->total, 75u + 15u);
	int children = 0;
	for (PerformanceInfo *k = p->firstChild; k; k = k->nextSibling)
		children++;
	EXPECT_EQ(children, 2);
	autoTimerStop();
}

// A packet zone adds how far the packet's cursor moved, times 1,000,000: the
// bytes written to a packet being built, the bytes read from a received one;
// a zone over which the cursor did not move adds nothing but its run.
TEST_F(Profiler, PacketZonesAddTheBytesTheCursorMoved)
{
	static PerfInfoStaticData parent, written, read, still;
	uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	Packet *out = pktCreate(NULL, 7);
	Packet *in = pktCreateWithData(bytes, (int)sizeof(bytes));
	ASSERT_TRUE(out && in);
	autoTimerStart("parent", &parent);
	autoTimerStartPacket(out, "written", &written);
	pktPutBytesRaw(out, bytes, 10);
	autoTimerStopPacket(out);
	autoTimerStartPacket(in, "read", &read);
	pktGetBytes(in, 6, NULL);
	autoTimerStopPacket(in);
	autoTimerStartPacket(in, "read", &read);
	pktGetBytes(in, 3, NULL);
	autoTimerStopPacket(in);
	autoTimerStartPacket(out, "still", &still);
	autoTimerStopPacket(out);
	PerformanceInfo *p = autoTimerThreadTopZone();
	ASSERT_TRUE(p);
	struct {
		PerfInfoStaticData *site;
		uint64_t count, total;
	} zones[] = {{&written, 1, 10000000u}, {&read, 2, 9000000u}, {&still, 1, 0}};
	for (const auto &z : zones) {
		PerformanceInfo *pi = childOf(p, 0, z.site, AUTO_TIMER_KIND_PACKET);
		ASSERT_TRUE(pi);
		EXPECT_EQ(pi->count, z.count);
		EXPECT_EQ(pi->total, z.total);
	}
	autoTimerStop();
	pktFree(&out);
	pktFree(&in);
}

// One shape, two sizes: the array path (at most 1000) and the in-place path.
TEST_F(Profiler, ManyChildrenStayBalanced)
{
	static PerfInfoStaticData parents[2];
	static PerfInfoStaticData keys[1500];
	const int sizes[2] = {700, 1500};
	for (int s = 0; s < 2; s++) {
		autoTimerStart("parent", &parents[s]);
		// Keys in an order that would make a plain tree a list.
		for (int i = 0; i < sizes[s]; i++) {
			autoTimerStart("child", &keys[i]);
			autoTimerStop();
		}
		for (int i = sizes[s] - 1; i >= 0; i--) {
			autoTimerStart("child", &keys[i]);
			autoTimerStop();
		}
		PerformanceInfo *p = autoTimerThreadTopZone();
		ASSERT_TRUE(p);
		int n = 0, minHeight = 0;
		for (PerformanceInfo *k = p->firstChild; k; k = k->nextSibling) {
			n++;
			EXPECT_EQ(k->count, 2u);
		}
		while ((1 << minHeight) - 1 < n)
			minHeight++;
		EXPECT_EQ(n, sizes[s]);
		EXPECT_EQ(treeHeight(p->childTree), minHeight) << sizes[s];
		EXPECT_TRUE(treeOrdered(p->childTree, 0, UINTPTR_MAX));
		autoTimerStop();
	}
}

TEST_F(Profiler, LastReaderLeavingResetsAtTheNextCall)
{
	static PerfInfoStaticData site, inner;
	autoTimerThreadFrameBegin(nullptr);
	autoTimerStart("resetMe", &site);
	autoTimerStart("resetInner", &inner);
	g_cycles += 30;
	PerformanceInfo *top = autoTimerThreadTopZone();
	ASSERT_TRUE(top);
	autoTimerFrameReaderDetach(&reader);
	// The stop on this thread performs the reset instead of closing.
	autoTimerStop();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	EXPECT_EQ(autoTimerThreadTopZone(), nullptr);
	EXPECT_EQ(top->count, 0u);
	EXPECT_EQ(top->total, 0u);
	// The tree itself is kept.
	EXPECT_EQ(childOf(nullptr, 1, &site)->firstChild, top);
	reader = autoTimerFrameReaderAttach(onFrame, &dec);
	// Root 0 is current again (no frame open).
	autoTimerStart("afterReset", &site);
	autoTimerStop();
	EXPECT_TRUE(childOf(nullptr, 0, &site));
}

TEST_F(Profiler, DisabledRecursionIgnoresZones)
{
	static PerfInfoStaticData site, hidden;
	autoTimerStart("visible", &site);
	int did = 0;
	autoTimerDisableRecursion(&did);
	EXPECT_EQ(did, 1);
	autoTimerStart("hidden", &hidden);
	autoTimerStop();
	autoTimerAddValue(99);
	autoTimerEnableRecursion(did);
	PerformanceInfo *p = autoTimerThreadTopZone();
	ASSERT_TRUE(p);
	EXPECT_EQ(p->firstChild, nullptr);
	EXPECT_EQ(p->total, 0u);
	autoTimerStop();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	autoTimerEnableRecursion(0); // nothing
	// A thread that never entered a zone has nothing to disable.
	struct T {
		static DWORD WINAPI run(void *p)
		{
			int d = 5;
			autoTimerDisableRecursion(&d);
			*(int *)p = d;
			return 0;
		}
	};
	int fromThread = -1;
	HANDLE h = CreateThread(NULL, 0, T::run, &fromThread, 0, NULL);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_EQ(fromThread, 0);
}

TEST_F(Profiler, BreakpointIsRaisedOnceAndFlagsTravelInTheFrame)
{
	HkAssertRecorder rec;
	static PerfInfoStaticData site;
	autoTimerStart("bpZone", &site);
	autoTimerStop();
	PerformanceInfo *pi = childOf(nullptr, 0, &site);
	ASSERT_TRUE(pi);
	autoTimerSetBreakPoint(GetCurrentThreadId(), pi->zoneId, 1);
	autoTimerSetBreakPoint(GetCurrentThreadId(), 0x7fffffff, 1); // unknown zone: nothing
	autoTimerSetBreakPoint(0, pi->zoneId, 1);                    // unknown thread: nothing
	EXPECT_TRUE(pi->debugFlags & AUTO_TIMER_FLAG_BREAKPOINT);
	autoTimerStart("bpZone", &site);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Hey, you hit an auto timer breakpoint (timer \"bpZone\").\n\nClick DEBUG to do debug it.\n\nClick IGNORE to continue running normally.\n");
	EXPECT_FALSE(pi->debugFlags & AUTO_TIMER_FLAG_BREAKPOINT);
	autoTimerStop();
	autoTimerStart("bpZone", &site);
	autoTimerStop();
	EXPECT_EQ(rec.count(), 1);
	// A forced-open flag shows in the next frame's flags section.
	autoTimerSetForcedOpen(GetCurrentThreadId(), pi->zoneId, 1);
	autoTimerStart("bpZone", &site);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerStop();
	ASSERT_FALSE(dec.frames.empty());
	bool seen = false;
	for (auto &fl : dec.frames.back().flags)
		if (fl.first == pi->zoneId)
			seen = fl.second == 2;
	EXPECT_TRUE(seen);
	pi->debugFlags = 0;
}

TEST_F(Profiler, ZonesOfAnotherThreadAreItsOwn)
{
	static PerfInfoStaticData site;
	struct T {
		static DWORD WINAPI run(void *p)
		{
			autoTimerStart("threadZone", &site);
			autoTimerStop();
			PerformanceInfo *pi = autoTimerThreadFirstZone(0);
			*(PerformanceInfo **)p = pi;
			return 0;
		}
	};
	PerformanceInfo *theirs = nullptr;
	HANDLE h = CreateThread(NULL, 0, T::run, &theirs, 0, NULL);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	ASSERT_TRUE(theirs);
	EXPECT_EQ(theirs->key, &site);
	EXPECT_NE(theirs->threadID, GetCurrentThreadId());
	EXPECT_EQ(childOf(nullptr, 0, &site), nullptr);
}

TEST(ProfilerPublicState, RegisteredStatesFollowAndANinthAsserts)
{
	static AutoTimersPublicState states[9];
	HkAssertRecorder rec;
	for (int i = 0; i < 8; i++)
		autoTimerRegisterPublicState(&states[i]);
	EXPECT_EQ(rec.count(), 0);
	autoTimerRegisterPublicState(&states[8]);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "autoTimersPublicStateSize < sizeof(autoTimersPublicStateList)/sizeof(autoTimersPublicStateList[0])");
	Decoder dec;
	AutoTimerFrameReader *r = autoTimerFrameReaderAttach(onFrame, &dec);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(states[i].enabled, 1u);
	EXPECT_EQ(states[8].enabled, 0u);
	autoTimerFrameReaderDetach(&r);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(states[i].enabled, 0u);
}

TEST(ProfilerFunctionTable, OwnTableHasEveryEntryAndIsNotInstalledOverItself)
{
	const AutoTimerFunctionTable *t = autoTimerGetFunctionTable();
	ASSERT_TRUE(t);
	EXPECT_EQ(t->version, 1u);
	EXPECT_EQ(t->start, autoTimerStart);
	EXPECT_EQ(t->stopValue, autoTimerStopValue);
	EXPECT_EQ(t->registerPublicState, autoTimerRegisterPublicState);
	autoTimerSetFunctionTable(t); // its own entries: ignored
	AutoTimerFunctionTable bad = *t;
	bad.version = 2;
	autoTimerSetFunctionTable(&bad);
	EXPECT_EQ(autoTimerGetFunctionTable(), t);
}

// While the profiler runs, each wrapper brackets its call in a blocking zone
// named after the call site.
TEST_F(Profiler, WrappersOpenBlockingZonesNamedAfterTheSite)
{
	static PerfInfoStaticData parent;
	HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
	CRITICAL_SECTION cs;
	InitializeCriticalSection(&cs);
	autoTimerStart("wrapperParent", &parent);
	EXPECT_EQ(WAIT_TIMED(ev, 0), WAIT_OBJECT_0);
	CS_ENTER_TIMED(&cs);
	LeaveCriticalSection_timed(&cs);
	EXPECT_TRUE(SetEvent_timed(ev));
	HANDLE both[1] = {ev};
	EXPECT_EQ(WaitForMultipleObjects_timed(1, both, FALSE, 0), WAIT_OBJECT_0);
	PerformanceInfo *p = autoTimerThreadTopZone();
	ASSERT_TRUE(p);
	std::vector<std::string> names;
	// The tracked heap's own zones ("heap") sit beside them, not blocking.
	for (PerformanceInfo *c = p->firstChild; c; c = c->nextSibling) {
		if (!(c->info & AUTO_TIMER_INFO_BLOCKING))
			continue;
		names.push_back(c->locName);
		EXPECT_EQ(c->count, 1u) << c->locName;
	}
	ASSERT_EQ(names.size(), 4u);
	EXPECT_EQ(names[0].rfind("WaitForSingleObject(ev, ", 0), 0u) << names[0];
	EXPECT_NE(names[0].find("timing_profiler_test.cpp:"), std::string::npos) << names[0];
	EXPECT_EQ(names[0].back(), ')');
	EXPECT_EQ(names[1], "EnterCriticalSection(&cs)");
	EXPECT_EQ(names[2], "SetEvent");
	EXPECT_EQ(names[3], "WaitForMultipleObjects");
	autoTimerStop();
	DeleteCriticalSection(&cs);
	CloseHandle(ev);
}

// A module with a host table forwards every zone call to the host and keeps
// no zones of its own (a child: the table cannot be removed again).
int g_hostStarts, g_hostStops, g_hostRegistered;
AutoTimersPublicState *g_hostState;
void hostRegister(AutoTimersPublicState *s)
{
	g_hostRegistered++;
	g_hostState = s;
}
void hostStart(const char *, PerfInfoStaticData *)
{
	g_hostStarts++;
}
void hostStop(void)
{
	g_hostStops++;
}

TEST(ProfilerHostTable, CallsAreForwardedToTheHost)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("ProfilerHostTable.CallsAreForwardedToTheHost"), 0u);
		return;
	}
	static AutoTimerFunctionTable host;
	host = *autoTimerGetFunctionTable();
	host.registerPublicState = hostRegister;
	host.start = hostStart;
	host.stop = hostStop;
	autoTimerSetFunctionTable(&host);
	EXPECT_EQ(g_hostRegistered, 1);
	EXPECT_EQ(g_hostState, &autoTimersPublicState);
	EXPECT_EQ(autoTimerGetFunctionTable(), &host); // the host's table is handed on
	static PerfInfoStaticData site;
	autoTimersPublicState.enabled = 1; // the host switches this module's word
	PERFINFO_AUTO_START("forwarded");
	PERFINFO_AUTO_STOP();
	autoTimersPublicState.enabled = 0;
	autoTimerStart("forwarded", &site);
	autoTimerStop();
	EXPECT_EQ(g_hostStarts, 2);
	EXPECT_EQ(g_hostStops, 2);
	EXPECT_EQ(autoTimerThreadFirstZone(0), nullptr);
}

// ---- Readers and streams ---------------------------------------------------------

struct ReadLog {
	struct Got {
		std::string kind;
		uint32_t threadId; // Frame1 only
		std::vector<uintptr_t> streams;
		uint32_t bytes;
	};
	std::vector<Got> got;
	int waits = 0;
	volatile LONG available = 0;
	int stopAfter = 0; // stop the read after this many records (0: never)
};

void logRead(const AutoTimerReaderMsg *msg)
{
	ReadLog *log = (ReadLog *)msg->userData;
	if (msg->msgType == AUTO_TIMER_READER_MSG_WAIT) {
		log->waits++;
		return;
	}
	if (msg->msgType == AUTO_TIMER_READER_MSG_BUFFER_AVAILABLE) {
		InterlockedIncrement(&log->available);
		return;
	}
	ReadLog::Got g = {};
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, msg->buffer, 0);
	char kind[32] = "";
	fbReadString(&fbr, kind, sizeof(kind));
	g.kind = kind;
	if (g.kind == "Frame1")
		fbReadBits32(&fbr, 32, &g.threadId);
	fbReaderDetach(&fbr);
	fbGetSizeBytes(msg->buffer, &g.bytes);
	for (uint32_t i = 0; i < msg->streamCount; i++)
		g.streams.push_back((uintptr_t)msg->streamUserData[i]);
	log->got.push_back(g);
	if (log->stopAfter && (int)log->got.size() >= log->stopAfter)
		*msg->stop = 1;
}

// A record of the kind and exactly totalBytes bytes (at least the kind's).
FragmentedBuffer *recordOfBytes(const char *kind, uint32_t totalBytes)
{
	FragmentedBuffer *fb = nullptr;
	fbCreate(&fb, 0);
	fbWriteString(fb, kind);
	uint32_t left = totalBytes - 4 - (uint32_t)strlen(kind);
	for (; left >= 8; left -= 8)
		fbWriteBits64(fb, 64, left);
	for (; left; left--)
		fbWriteBits32(fb, 8, left);
	return fb;
}

TEST(ProfilerReaders, FirstStreamSwitchesOnLastSwitchesOffAndResets)
{
	Earray_InitSystem();
	autoTimerInit();
	ASSERT_EQ(autoTimersPublicState.enabled, 0u);
	ReadLog log;
	AutoTimerReader *r = nullptr;
	ASSERT_TRUE(autoTimerReaderCreate(&r, logRead, &log));
	AutoTimerReaderStream *a = nullptr, *b = nullptr;
	ASSERT_TRUE(autoTimerReaderStreamCreate(r, &a, (void *)1));
	EXPECT_EQ(autoTimersPublicState.enabled, 1u);
	uint32_t stats = autoTimerSystemStatsThreadId();
	EXPECT_NE(stats, 0u);
	ASSERT_TRUE(autoTimerReaderStreamCreate(r, &b, (void *)2));
	EXPECT_EQ(autoTimerReaderGetStreamCount(), 2u);
	autoTimerReaderStreamDestroy(&a);
	EXPECT_EQ(autoTimersPublicState.enabled, 1u);
	// Two zones open when the last stream goes: the next call resets them.
	static PerfInfoStaticData s1, s2;
	autoTimerStart("r1", &s1);
	autoTimerStart("r2", &s2);
	ASSERT_EQ(autoTimerThreadCallDepth(), 2);
	autoTimerReaderStreamDestroy(&b);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(autoTimersPublicState.enabled, 0u);
	autoTimerStop();
	EXPECT_EQ(autoTimerThreadCallDepth(), 0);
	// Again on and off: the statistics thread was started once.
	ASSERT_TRUE(autoTimerReaderStreamCreate(r, &a, (void *)3));
	EXPECT_EQ(autoTimerSystemStatsThreadId(), stats);
	autoTimerReaderStreamDestroy(&a);
	autoTimerReaderStreamDestroy(&a); // null stream ignored
	autoTimerReaderStreamDestroy(nullptr);
	EXPECT_EQ(autoTimersPublicState.enabled, 0u);
	// Records meant only for streams that left are dropped with them.
	EXPECT_EQ(autoTimerReaderGetUnreadCount(r), 0u);
	autoTimerReaderDestroy(&r);
	EXPECT_EQ(r, nullptr);
}

TEST(ProfilerReaders, EachStreamSeesEachRecordOnce)
{
	Earray_InitSystem();
	autoTimerInit();
	ReadLog log;
	AutoTimerReader *r = nullptr;
	autoTimerReaderCreate(&r, logRead, &log);
	AutoTimerReaderStream *a = nullptr, *b = nullptr;
	autoTimerReaderStreamCreate(r, &a, (void *)11);
	autoTimerReaderStreamCreate(r, &b, (void *)22);
	autoTimerDistributeBuffer(recordOfBytes("ForAll", 16), 1, 0, 0);
	static PerfInfoStaticData site;
	g_cycles = 1000;
	autoTimerSetCycleSource(fakeCycles);
	autoTimerStart("frameZone", &site);
	g_cycles += AUTO_TIMER_FRAME_MIN_CYCLES;
	autoTimerStop();
	autoTimerSetCycleSource(nullptr);
	autoTimerReaderRead(r);
	std::map<uintptr_t, int> firstInfo, forAll, frames;
	for (auto &g : log.got) {
		for (uintptr_t id : g.streams) {
			if (g.kind == "FirstInfo")
				firstInfo[id]++;
			else if (g.kind == "ForAll")
				forAll[id]++;
			else if (g.kind == "Frame1" && g.threadId == GetCurrentThreadId())
				frames[id]++;
		}
	}
	EXPECT_EQ(firstInfo, (std::map<uintptr_t, int>{{11, 1}, {22, 1}}));
	EXPECT_EQ(forAll, (std::map<uintptr_t, int>{{11, 1}, {22, 1}}));
	EXPECT_EQ(frames, (std::map<uintptr_t, int>{{11, 1}, {22, 1}}));
	ASSERT_FALSE(log.got.empty());
	EXPECT_EQ(log.got[0].kind, "FirstInfo");
	EXPECT_EQ(log.got[0].streams, (std::vector<uintptr_t>{11}));
	// Nothing left: the consumer is told to wait, and a record arriving then
	// is announced once.
	EXPECT_EQ(log.waits, 1);
	autoTimerDistributeBuffer(recordOfBytes("ForAll", 12), 1, 0, 0);
	autoTimerDistributeBuffer(recordOfBytes("ForAll", 12), 1, 0, 0);
	EXPECT_EQ(log.available, 1);
	// A callback that stops the read leaves the rest unread. (The statistics
	// thread the first stream started may add frames of its own meanwhile:
	// only this test's records are counted.)
	size_t before = log.got.size();
	log.stopAfter = (int)before + 1;
	autoTimerReaderRead(r);
	EXPECT_EQ(log.got.size(), before + 1) << "the read stopped after one record";
	EXPECT_GE(autoTimerReaderGetUnreadCount(r), 1u);
	log.stopAfter = 0;
	autoTimerReaderRead(r);
	int lateForAll = 0;
	for (size_t i = before; i < log.got.size(); i++)
		lateForAll += log.got[i].kind == "ForAll";
	EXPECT_EQ(lateForAll, 2) << "each arrived once, one before the stop and one after";
	autoTimerReaderStreamDestroy(&a);
	autoTimerReaderStreamDestroy(&b);
	autoTimerReaderDestroy(&r);
}

TEST(ProfilerReaders, AReaderThatStopsReadingIsCutOffAtFiftyMillionBytes)
{
	Earray_InitSystem();
	autoTimerInit();
	ReadLog log;
	AutoTimerReader *r = nullptr;
	autoTimerReaderCreate(&r, logRead, &log);
	AutoTimerReaderStream *a = nullptr;
	autoTimerReaderStreamCreate(r, &a, (void *)1);
	// 49 records of 1,000,000 bytes stay below the mark with the first info.
	for (int i = 0; i < 49; i++)
		autoTimerDistributeBuffer(recordOfBytes("Big", 1000000), 1, 0, 0);
	EXPECT_LT(autoTimerReaderGetUnreadBytes(r), (uint64_t)AUTO_TIMER_READER_CUTOFF_BYTES);
	EXPECT_FALSE(autoTimerReaderIsCutOff(r));
	// The 50th reaches 50,000,000 unread bytes: cut off, and nothing more.
	autoTimerDistributeBuffer(recordOfBytes("Big", 1000000), 1, 0, 0);
	EXPECT_TRUE(autoTimerReaderIsCutOff(r));
	uint32_t kept = autoTimerReaderGetUnreadCount(r); // the profiler's own threads add small records
	autoTimerDistributeBuffer(recordOfBytes("Big", 1000000), 1, 0, 0);
	EXPECT_EQ(autoTimerReaderGetUnreadCount(r), kept);
	// What it has is still read.
	autoTimerReaderRead(r);
	int big = 0;
	for (auto &g : log.got)
		big += g.kind == "Big";
	EXPECT_EQ(big, 50);
	autoTimerReaderStreamDestroy(&a);
	autoTimerReaderDestroy(&r);
}

struct DeadLog {
	std::vector<uint32_t> dead;
	std::vector<uint32_t> listed; // threads of the last FirstInfo
	bool inFirstInfo = false;
};

void onDeadDecoded(const AutoTimerDecoderMsg *msg, void *user)
{
	DeadLog *log = (DeadLog *)user;
	if (msg->msgType == ATD_MSG_THREAD_DEAD)
		log->dead.push_back(autoTimerDecodedThreadGetId(msg->thread));
}

DWORD WINAPI zoneThenExit(LPVOID)
{
	autoTimerThreadFrameBegin("shortLived");
	PERFINFO_AUTO_START("shortLivedZone");
	PERFINFO_AUTO_STOP();
	return 0;
}

// The thread ids a "FirstInfo" record lists.
std::vector<uint32_t> firstInfoThreads(FragmentedBuffer *fb)
{
	std::vector<uint32_t> ids;
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, fb, 0);
	char kind[32];
	fbReadString(&fbr, kind, sizeof(kind));
	uint32_t more = 0;
	while (fbReadBit(&fbr, &more) && more) {
		uint32_t id;
		char name[100];
		fbReadBits32(&fbr, 32, &id);
		fbReadString(&fbr, name, sizeof(name));
		ids.push_back(id);
	}
	fbReaderDetach(&fbr);
	return ids;
}

struct DeadReader {
	AutoTimerDecoder *dec;
	std::vector<std::vector<uint32_t>> firstInfos;
};

void deadRead(const AutoTimerReaderMsg *msg)
{
	DeadReader *dr = (DeadReader *)msg->userData;
	if (msg->msgType != AUTO_TIMER_READER_MSG_NEW_BUFFER)
		return;
	autoTimerDecoderDecode(dr->dec, msg->buffer);
	FragmentedBufferReader fbr = {};
	fbReaderAttach(&fbr, msg->buffer, 0);
	char kind[32] = "";
	fbReadString(&fbr, kind, sizeof(kind));
	fbReaderDetach(&fbr);
	if (!strcmp(kind, "FirstInfo"))
		dr->firstInfos.push_back(firstInfoThreads(msg->buffer));
}

TEST(ProfilerReaders, ADeadThreadWritesItsLastFrameAndLeavesFirstInfo)
{
	Earray_InitSystem();
	autoTimerInit();
	DeadLog log;
	DeadReader dr = {};
	autoTimerDecoderCreate(&dr.dec, onDeadDecoded, &log);
	AutoTimerReader *r = nullptr;
	autoTimerReaderCreate(&r, deadRead, &dr);
	AutoTimerReaderStream *a = nullptr;
	autoTimerReaderStreamCreate(r, &a, (void *)1);
	DWORD tid = 0;
	HANDLE h = CreateThread(NULL, 0, zoneThenExit, NULL, 0, &tid);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	bool sawDead = false;
	for (int i = 0; i < 1000 && !sawDead; i++) {
		autoTimerReaderRead(r);
		for (uint32_t d : log.dead)
			sawDead |= d == tid;
		if (!sawDead)
			Sleep(10);
	}
	EXPECT_TRUE(sawDead);
	EXPECT_FALSE(autoTimerIsThreadKnown(tid));
	AutoTimerReaderStream *b = nullptr;
	autoTimerReaderStreamCreate(r, &b, (void *)2);
	autoTimerReaderRead(r);
	ASSERT_EQ(dr.firstInfos.size(), 2u);
	const std::vector<uint32_t> &later = dr.firstInfos.back();
	EXPECT_TRUE(std::find(later.begin(), later.end(), GetCurrentThreadId()) != later.end());
	EXPECT_TRUE(std::find(later.begin(), later.end(), (uint32_t)tid) == later.end());
	autoTimerReaderStreamDestroy(&a);
	autoTimerReaderStreamDestroy(&b);
	autoTimerReaderDestroy(&r);
	autoTimerDecoderDestroy(&dr.dec);
}

TEST(ProfilerReaders, DestroyingAReaderWithStreamsAsserts)
{
	Earray_InitSystem();
	autoTimerInit();
	ReadLog log;
	AutoTimerReader *r = nullptr;
	autoTimerReaderCreate(&r, logRead, &log);
	AutoTimerReaderStream *a = nullptr;
	autoTimerReaderStreamCreate(r, &a, nullptr);
	{
		HkAssertRecorder rec;
		autoTimerReaderDestroy(&r);
		EXPECT_TRUE(rec.raised("!r->streams"));
	}
	ASSERT_TRUE(r);
	autoTimerReaderStreamDestroy(&a);
	autoTimerReaderDestroy(&r);
}

} // namespace
