#include <windows.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "memtracklog.h"

namespace {

struct MemTrackLog : ::testing::Test {
	// A walk skips the first busy entry of the heap (on Windows a heap
	// block of its own): keep one in front of the blocks under test.
	static void SetUpTestSuite()
	{
		memTrackInit();
		static void *first = hkMalloc(16);
		(void)first;
	}
};

struct Seen {
	int blocks = 0;
	int marked = 0;
	void *mark = nullptr;
};
void countBlock(void *user, void *data, size_t size, const char *file, int line, int, void *)
{
	Seen *s = (Seen *)user;
	s->blocks++;
	if (data == s->mark) {
		s->marked++;
		EXPECT_EQ(size, 300u);
		EXPECT_STREQ(file, __FILE__);
		EXPECT_GT(line, 0);
	}
}

TEST_F(MemTrackLog, SoundHeapInOneWalkWithEveryBlockSeen)
{
	void *small = hkMalloc(40);
	void *big = hkMalloc(300);
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 3, 1));
	EXPECT_EQ(memtrack_heap_check.walks, 1);
	EXPECT_EQ(memtrack_heap_check.badBlock, nullptr);
	EXPECT_GT(memtrack_heap_check.small, 0);
	EXPECT_GT(memtrack_heap_check.large, 0);
	Seen seen;
	seen.mark = big;
	EXPECT_TRUE(memTrackValidateHeap(nullptr, countBlock, &seen, 0, 1));
	EXPECT_EQ(seen.marked, 1);
	EXPECT_EQ(seen.blocks, memtrack_heap_check.small + memtrack_heap_check.large);
	EXPECT_EQ(memtrack_heap_walk, 0);
	EXPECT_TRUE(memTrackValidateAllHeaps());
	hkFree(small);
	hkFree(big);
}

TEST_F(MemTrackLog, BrokenTrailerIsReportedOnEveryRetry)
{
	uint8_t *p = (uint8_t *)hkMalloc(100);
	uint8_t saved = p[100];
	p[100] ^= 0x5A; // first trailer byte
	EXPECT_FALSE(memTrackValidateHeap(nullptr, nullptr, nullptr, 3, 1));
	EXPECT_EQ(memtrack_heap_check.walks, 4);
	EXPECT_EQ(memtrack_heap_check.badBlock, (void *)(p - 8));
	EXPECT_EQ(memtrack_heap_walk, 0);
	// Without the guard check the walk sees nothing wrong.
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 0));
	p[100] = saved;
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
	hkFree(p);
}

TEST_F(MemTrackLog, FailedValidationClearsTheWalkFlag)
{
	// Not a heap: HeapValidate refuses it.
	static uint8_t notAHeap[4096];
	EXPECT_FALSE(memTrackValidateHeap(notAHeap, nullptr, nullptr, 0, 1));
	EXPECT_EQ(memtrack_heap_walk, 0);
	void *p = hkMalloc(10); // takes no walk lock
	hkFree(p);
	HkAssertRecorder rec;
	Seen seen;
	memTrackValidateHeap(nullptr, countBlock, &seen, 1, 1);
	ASSERT_GE(rec.asserts(), 1);
	EXPECT_STREQ(rec.at(0).expr, "!callback || retry_count == 0");
}

TEST_F(MemTrackLog, SlowAllocationAlertFromTheCriticalCount)
{
	HkAssertRecorder rec;
	AllocationTimeAlertEnabled = 1;
	DebugForceSlowAllocation = 1;
	AllocationTimeAlertCriticalThreshold = 10;
	memTrackSlowAllocationReset();
	for (int i = 1; i <= 9; i++)
		memTrackSlowAllocationCheck(0, 0.0f);
	int before = rec.count();
	memTrackSlowAllocationCheck(0, 0.0f);
	EXPECT_GT(rec.count(), before); // the 10th raises it
	std::string text = rec.last().text;
	EXPECT_NE(text.find("Many slow allocations on heap "), std::string::npos) << text;
	int at10 = rec.count();
	memTrackSlowAllocationCheck(0, 0.0f);
	EXPECT_GT(rec.count(), at10); // and every later one
	// A fast measurement resets the count.
	DebugForceSlowAllocation = 0;
	memTrackSlowAllocationCheck(0, 0.0f);
	int after = rec.count();
	memTrackSlowAllocationCheck(0, 0.0f);
	EXPECT_EQ(rec.count(), after);
	AllocationTimeAlertEnabled = 0;
	EXPECT_GE(memTrackMeasureAllocation(0), 0.0f);
	EXPECT_EQ(memTrackGetSegmentCount(0), -5);
	memTrackGetInternalLargestFreeBlockSize(0); // Wine's HeapCompact gives 0
	HeapCounters c = {};
	memTrackGetWin7InternalHeapData(0, &c); // Wine's heap has another layout: any answer, no fault
}

} // namespace
