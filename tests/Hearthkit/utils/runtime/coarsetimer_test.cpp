// Coarse timers: tag identity, nesting and self times, pruning, the printed
// tree and the slow-frame check (report interval, ignore flag, alert key).
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "alerts.h"
#include "coarsetimer.h"
#include "earray.h"
#include "estring.h"

namespace {

// The tests move this clock by hand, so the expected times are exact.
unsigned long gNow = 1000;
unsigned long fakeMs(void) { return gNow; }

// Being a scoped object, it restores the clock source even when an ASSERT leaves the test early.
struct FakeClock {
	FakeClock() { gNow = 1000; coarseTimerSetMsecSource(fakeMs); }
	~FakeClock() { coarseTimerSetMsecSource(nullptr); }
};

// Takes over the string: it is copied, then destroyed. A null string, left when nothing was
// printed, becomes an empty one.
std::string takeEstr(char **e)
{
	std::string s = *e ? *e : "";
	estrDestroy(e);
	return s;
}

// Without `worst` the print call gets a null pointer for that output, so this also covers leaving
// it out.
std::string printTree(CoarseTimerManager *m, std::string *worst = nullptr)
{
	char *details = nullptr, *w = nullptr;
	coarseTimerPrint(m, &details, worst ? &w : nullptr);
	if (worst)
		*worst = takeEstr(&w);
	return takeEstr(&details);
}

TEST(CoarseTimer, TagsAreComparedByAddress)
{
	FakeClock clock;
	CoarseTimerManager *m = coarseTimerManagerCreate(0);
	// Two named arrays are certain to have different addresses, whereas equal string literals may
	// be merged into one.
	static const char tagA[] = "load";
	static const char tagB[] = "load"; // equal text, another address
	coarseTimerAddInstance(m, tagA, nullptr);
	{
		HkAssertRecorder rec;
		coarseTimerStopInstance(m, tagB, nullptr);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "timer && timer->tag == tag");
		EXPECT_STREQ(rec.last().text, "Timer stop for load does not match current tag of load");
	}
	// The refused stop leaves the timer open and current, so the right tag can still close it
	// below with the full 7 ms.
	EXPECT_EQ(m->cur, m->start);
	EXPECT_TRUE(m->start->unfinished);
	gNow += 7;
	coarseTimerStopInstance(m, tagA, nullptr);
	EXPECT_EQ(m->cur, nullptr);
	EXPECT_FALSE(m->start->unfinished);
	EXPECT_EQ(m->start->time, 7u);
	coarseTimerManagerDestroy(m);
}

TEST(CoarseTimer, NestingSelfTimesAndWorstNode)
{
	FakeClock clock;
	CoarseTimerManager *m = coarseTimerManagerCreate(0);
	coarseTimerAddInstance(m, "frame", nullptr);
	gNow += 2;
	coarseTimerAddInstance(m, "draw", "sky");
	gNow += 10;
	coarseTimerStopInstance(m, "draw", nullptr);
	coarseTimerAddInstance(m, "net", nullptr);
	gNow += 3;
	// Trivia may come with the start, as for "draw", or with the stop, as here. Both print alike.
	coarseTimerStopInstance(m, "net", "recv");
	gNow += 1;
	coarseTimerStopInstance(m, "frame", nullptr);
	ASSERT_EQ(eaSize(&m->start->children), 2);
	EXPECT_EQ(m->start->children[0]->parent, m->start);
	std::string worst;
	// The frame's 16 ms are 2 before "draw", 10 in it, 3 in "net" and 1 at the end. The worst node
	// is picked by self time: "draw" with 10 beats the frame, which keeps only 3 of its own.
	EXPECT_EQ(printTree(m, &worst), "16 frame\n  10 draw(sky)\n  3 net(recv)\n");
	EXPECT_EQ(worst, "draw (sky)");
	EXPECT_EQ(m->start->selfTime, 3u); // 16 - 10 - 3
	EXPECT_EQ(m->start->children[0]->selfTime, 10u);

	// Trivia at both ends is reported.
	coarseTimerClear(m);
	coarseTimerAddInstance(m, "a", "first");
	{
		HkAssertRecorder rec;
		coarseTimerStopInstance(m, "a", "second");
		EXPECT_TRUE(rec.raised("!timer->trivia"));
	}
	coarseTimerManagerDestroy(m);
}

TEST(CoarseTimer, PruneKeepsZeroNodesWithChildren)
{
	FakeClock clock;
	CoarseTimerManager *m = coarseTimerManagerCreate(0);
	// frame 5 { a 0 { b 0 { c 2 } }, d 0, e 3 { f 0 } }
	coarseTimerAddInstance(m, "frame", nullptr);
	coarseTimerAddInstance(m, "a", nullptr);
	coarseTimerAddInstance(m, "b", nullptr);
	coarseTimerAddInstance(m, "c", nullptr);
	gNow += 2;
	coarseTimerStopInstance(m, "c", nullptr);
	coarseTimerStopInstance(m, "b", nullptr);
	coarseTimerStopInstance(m, "a", nullptr);
	// a and b took 2 ms through c: give them 0 by their own clock
	m->start->children[0]->time = 0;
	m->start->children[0]->children[0]->time = 0;
	coarseTimerAddInstance(m, "d", nullptr);
	coarseTimerStopInstance(m, "d", nullptr);
	coarseTimerAddInstance(m, "e", nullptr);
	coarseTimerAddInstance(m, "f", nullptr);
	coarseTimerStopInstance(m, "f", nullptr);
	gNow += 3;
	coarseTimerStopInstance(m, "e", nullptr);
	coarseTimerStopInstance(m, "frame", nullptr);
	int freeBefore = eaSize(&m->freeList);
	// With a minimum of 0 only the 0 ms leaves d and f go. Nodes a and b also show 0, but they
	// lead to c with its 2 ms and must stay, or c would lose its place in the tree.
	coarseTimerPrune(m, 0);
	EXPECT_EQ(printTree(m), "5 frame\n  0 a\n    0 b\n      2 c\n  3 e\n");
	EXPECT_EQ(eaSize(&m->freeList), freeBefore + 2); // d and f recycled

	// With min 2, c goes; then b and a are empty 0 ms leaves and go too.
	coarseTimerPrune(m, 2);
	EXPECT_EQ(printTree(m), "5 frame\n  3 e\n");

	// Inside a frame nothing is pruned.
	coarseTimerClear(m);
	coarseTimerAddInstance(m, "frame", nullptr);
	coarseTimerAddInstance(m, "x", nullptr);
	coarseTimerStopInstance(m, "x", nullptr);
	{
		HkAssertRecorder rec;
		// A minimum of 100 would remove x if the prune ran. The frame is still open, so the call
		// raises an assert and leaves the tree as it was.
		coarseTimerPrune(m, 100);
		EXPECT_TRUE(rec.contains("prune inside an actual frame"));
	}
	EXPECT_EQ(eaSize(&m->start->children), 1);
	// The frame is still unfinished, which the plain clear reports with an assert.
	coarseTimerClearEx(m, 1);
	coarseTimerManagerDestroy(m);
}

TEST(CoarseTimer, NodesComeInBlocksAndAreRecycled)
{
	FakeClock clock;
	CoarseTimerManager *m = coarseTimerManagerCreate(0);
	coarseTimerAddInstance(m, "frame", nullptr);
	// A block holds 100 nodes, and the frame took one of them.
	EXPECT_EQ(eaSize(&m->freeList), 99);
	EXPECT_EQ(eaSize(&m->blocks), 1);
	coarseTimerStopInstance(m, "frame", nullptr);
	// Each round needs 1 + 150 = 151 nodes, which is two blocks. Five rounds would need 755
	// without reuse, so the block count below shows that clearing hands the nodes back.
	for (int frame = 0; frame < 5; frame++) {
		coarseTimerClear(m);
		coarseTimerAddInstance(m, "frame", nullptr);
		for (int i = 0; i < 150; i++) {
			coarseTimerAddInstance(m, "step", nullptr);
			coarseTimerStopInstance(m, "step", nullptr);
		}
		coarseTimerStopInstance(m, "frame", nullptr);
	}
	EXPECT_EQ(eaSize(&m->blocks), 2); // 151 nodes at most at once
	{
		HkAssertRecorder rec;
		coarseTimerAddInstance(m, "open", nullptr);
		coarseTimerClear(m);
		EXPECT_TRUE(rec.contains("Clearing with unfinished timers"));
	}
	EXPECT_EQ(m->start, nullptr);
	// All nodes of both blocks are free again, including the one that was still open when the
	// clear raised its assert.
	EXPECT_EQ(eaSize(&m->freeList), 200);
	coarseTimerManagerDestroy(m);
}

TEST(CoarseTimer, GlobalManagerAndDisabling)
{
	FakeClock clock;
	CoarseTimerManager *g = coarseTimerManagerCreate(1);
	CoarseTimerManager *out = nullptr;
	ASSERT_EQ(coarseTimerGetGlobalManager(&out), 1);
	EXPECT_EQ(out, g);
	{
		HkAssertRecorder rec;
		// A second global manager raises an assert but still takes the global slot.
		CoarseTimerManager *second = coarseTimerManagerCreate(1);
		EXPECT_TRUE(rec.contains("There can be only one... globalCoarseTimerManager"));
		EXPECT_EQ(globalCoarseTimerManager, second);
		coarseTimerManagerDestroy(second);
	}
	// Destroying the manager in the slot empties it. The one it had replaced does not come back.
	EXPECT_EQ(globalCoarseTimerManager, nullptr);
	g = coarseTimerManagerCreate(1);
	EXPECT_EQ(coarseTimerAddInstance(nullptr, "frame", nullptr), 1); // null: the global one
	EXPECT_EQ(g->cur->tag, std::string("frame"));

	coarseTimerEnable(0);
	CoarseTimerManager *m2 = nullptr;
	EXPECT_EQ(coarseTimerManagerCreate(0), nullptr);
	EXPECT_EQ(coarseTimerGetGlobalManager(&m2), 0);
	CoarseTimerManager *fresh = nullptr;
	coarseTimerEnable(1);
	// Creation returns null while timers are disabled, so this manager has to be made in a short
	// enabled spell to test the calls below on a real one.
	fresh = coarseTimerManagerCreate(0);
	coarseTimerEnable(0);
	EXPECT_EQ(coarseTimerAddInstance(fresh, "x", nullptr), 0);
	EXPECT_EQ(coarseTimerStopInstance(nullptr, "frame", nullptr), 0);
	EXPECT_EQ(coarseTimerClear(nullptr), 0);
	EXPECT_EQ(coarseTimerPrint(fresh, nullptr, nullptr), 0);
	EXPECT_EQ(coarseTimerCheckSlowFrame(0.f, 0, 0, 7, nullptr), 0);
	EXPECT_EQ(fresh->start, nullptr);
	EXPECT_EQ(eaSize(&fresh->blocks), 0); // nothing allocated
	coarseTimerEnable(1);
	// The tree that was open before disabling is still there, with the same current node.
	EXPECT_EQ(g->cur->tag, std::string("frame"));
	coarseTimerManagerDestroy(fresh);
	// This only empties the global slot. The manager itself lives on and is destroyed through g
	// below.
	coarseTimerClearGlobalManager();
	EXPECT_EQ(coarseTimerAddInstance(nullptr, "x", nullptr), 0); // no manager at all
	coarseTimerManagerDestroy(g);
}

struct Raised {
	std::vector<std::string> keys, texts;
	std::vector<uint32_t> callbackMs;
	std::vector<std::string> callbackDetails;
};
// onSlow has no user pointer, so the callbacks reach the record through this global. It points to
// a local of the test and must be set before any report and cleared before that local goes.
Raised *gRaised;

void onAlert(const AlertRaised *a, void *)
{
	gRaised->keys.push_back(a->key);
	gRaised->texts.push_back(a->text);
}
void onSlow(uint32_t ms, const char *details)
{
	gRaised->callbackMs.push_back(ms);
	gRaised->callbackDetails.push_back(details);
}

// One frame of `ms` with a nested part of `innerMs` tagged `tag`/`trivia`.
void runFrame(unsigned long ms, const char *tag, const char *trivia, unsigned long innerMs, int flags,
	uint32_t interval)
{
	// The frame node is already open from the previous check, so this part nests under it. The
	// check at the end closes that frame, reports it if slow, and opens the next. `ms` must not be
	// less than `innerMs`, or the unsigned subtraction wraps.
	coarseTimerAddInstance(nullptr, tag, trivia);
	gNow += innerMs;
	coarseTimerStopInstance(nullptr, tag, nullptr);
	gNow += ms - innerMs;
	coarseTimerCheckSlowFrame(0.1f, interval, 2, flags, onSlow);
}

TEST(CoarseTimer, SlowFrameReports)
{
	FakeClock clock;
	Raised raised;
	gRaised = &raised;
	// Forgets frames counted earlier, so that the two skipped ones below are counted from zero.
	coarseTimerSlowFrameReset();
	alertsSetRaiseHook(onAlert, nullptr);
	const int flags = COARSE_SLOW_FRAME_ALERT | COARSE_SLOW_FRAME_ALWAYS;

	// Two skipped frames, then the first counted one starts the "frame" node.
	coarseTimerCheckSlowFrame(0.1f, 0, 2, flags, onSlow);
	coarseTimerCheckSlowFrame(0.1f, 0, 2, flags, onSlow);
	EXPECT_EQ(globalCoarseTimerManager, nullptr);
	coarseTimerCheckSlowFrame(0.1f, 0, 2, flags, onSlow);
	ASSERT_NE(globalCoarseTimerManager, nullptr);
	EXPECT_EQ(globalCoarseTimerManager->cur->tag, std::string("frame"));

	// The threshold of 0.1 is in seconds, so 50 ms passes and the 300 ms frame below is reported.
	runFrame(50, "physics", nullptr, 40, flags, 0);    // under the threshold
	EXPECT_TRUE(raised.keys.empty());
	runFrame(300, "load level", "maps/A-1.txt", 250, flags, 0);
	ASSERT_EQ(raised.keys.size(), 1u);
	// The key is built from the worst node, "load level (maps/A-1.txt)", in capitals with other
	// characters turned into underscores. The space and the bracket after "level" give two in a
	// row, and the closing bracket leaves none at the end.
	EXPECT_EQ(raised.keys[0], "COARSE_SLOW_FRAME_LOAD_LEVEL__MAPS_A_1_TXT");
	EXPECT_NE(raised.texts[0].find(" had a 300 ms frame. Coarse details: 300 frame\n  250 load level(maps/A-1.txt)\n\n"),
		std::string::npos);
	ASSERT_EQ(raised.callbackMs, (std::vector<uint32_t>{300}));
	EXPECT_EQ(raised.callbackDetails[0], "300 frame\n  250 load level(maps/A-1.txt)\n");

	// A 0 ms leaf is pruned from the report; the frame itself is the worst.
	coarseTimerAddInstance(nullptr, "tiny", nullptr);
	coarseTimerStopInstance(nullptr, "tiny", nullptr);
	gNow += 200;
	coarseTimerCheckSlowFrame(0.1f, 0, 2, flags, onSlow);
	ASSERT_EQ(raised.keys.size(), 2u);
	EXPECT_EQ(raised.keys[1], "COARSE_SLOW_FRAME_FRAME");
	EXPECT_EQ(raised.callbackDetails[1], "200 frame\n");

	// The ignore flag skips one report only.
	coarseTimerIgnoreThisFrame();
	runFrame(400, "x", nullptr, 1, flags, 0);
	EXPECT_EQ(raised.keys.size(), 2u);
	// The interval of 3600 does not hold back this report, although another came shortly before
	// with an interval of 0. It holds back the next one.
	runFrame(400, "x", nullptr, 1, flags, 3600);
	EXPECT_EQ(raised.keys.size(), 3u);
	// Inside the interval after a report nothing is reported.
	runFrame(400, "x", nullptr, 1, flags, 3600);
	EXPECT_EQ(raised.keys.size(), 3u);
	EXPECT_EQ(raised.callbackMs.size(), 3u);

	// Without the alert flag the callback still runs (after the interval).
	coarseTimerSlowFrameReset();
	// With no frames to skip, this first check already opens the frame, and the second closes it
	// at 500 ms.
	coarseTimerCheckSlowFrame(0.1f, 0, 0, COARSE_SLOW_FRAME_ALWAYS, onSlow);
	gNow += 500;
	coarseTimerCheckSlowFrame(0.1f, 0, 0, COARSE_SLOW_FRAME_ALWAYS, onSlow);
	EXPECT_EQ(raised.keys.size(), 3u);
	EXPECT_EQ(raised.callbackMs.size(), 4u);

	// The hook must go before `raised` leaves scope, since onAlert writes to it through gRaised.
	alertsSetRaiseHook(nullptr, nullptr);
	// The reset also removes the global manager that the checks created, so later tests start
	// without one.
	coarseTimerSlowFrameReset();
	EXPECT_EQ(globalCoarseTimerManager, nullptr);
	gRaised = nullptr;
}

} // namespace
