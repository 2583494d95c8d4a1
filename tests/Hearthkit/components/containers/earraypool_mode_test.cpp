// Arrays in pooled mode end to end: -PoolEArrays 1 before the array system
// starts, then real arrays move between the pools and the heap.
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "cmdparse.h"
#include "earray.h"
#include "earraypool.h"
#include "memtrack.h"
#include "threadsafememorypool.h"

namespace {

// An array pointer addresses the first slot, so the block's header begins 12 bytes before it and
// the pool prefix 8 bytes before that.
int poolOf(void **a) { return ((const EArrayPoolPrefix *)((const char *)a - 12 - 8))->iPoolNum; }

struct PooledModeTest : testing::Test
{
	static void SetUpTestSuite()
	{
		cmdLineSetForTest("test.exe -PoolEArrays 1");
		cmdLinePushEarlyOptions();
		Earray_InitSystem();
		cmdLineSetForTest(nullptr);
	}
};

TEST_F(PooledModeTest, GrowthMovesThroughPoolsAndHeap)
{
	// Stop here if pooling did not take hold: the poolOf reads below rely on a prefix lying in
	// front of the block.
	ASSERT_NE(eaPoolGet(0), nullptr);
	void **a = nullptr;
	for (uintptr_t i = 0; i < 16; i++)
		eaPush(&a, (void *)(i + 1));
	EXPECT_EQ(eaCapacity(&a), 16);
	EXPECT_EQ(poolOf(a), 0);
	// The 17th push outgrows 16 slots and reallocates, so its line must be the one booked; keep
	// this statement directly above it.
	const int line = __LINE__ + 1;
	eaPush(&a, (void *)17);
	EXPECT_EQ(eaCapacity(&a), 32);
	EXPECT_EQ(poolOf(a), 1);
	int site = ((const EArrayPoolPrefix *)((const char *)a - 20))->site;
	EXPECT_STREQ(memTrackSiteFile(site), __FILE__);
	EXPECT_EQ(memTrackSiteLineOf(site), line);
	for (uintptr_t i = 17; i < 600; i++)
		eaPush(&a, (void *)(i + 1));
	EXPECT_EQ(poolOf(a), 6); // past 512 slots: the tracked heap
	for (int i = 0; i < 600; i++)
		ASSERT_EQ((uintptr_t)a[i], (uintptr_t)i + 1);
	eaSetCapacity(&a, 16);
	EXPECT_EQ(poolOf(a), 0);
	EXPECT_EQ(eaSize(&a), 16);
	for (int i = 0; i < 16; i++)
		ASSERT_EQ((uintptr_t)a[i], (uintptr_t)i + 1);
	const int live = eaPoolGet(0)->allocationCount;
	eaDestroy(&a);
	EXPECT_EQ(eaPoolGet(0)->allocationCount, live - 1);

	int *v = nullptr;
	for (int i = 0; i < 20; i++)
		ea32Push(&v, i); // capacity 32: 8 + 128 bytes
	// An int array has an 8-byte header instead of 12; its 136 bytes exceed pool 0's limit of 76
	// but fit pool 1's 140.
	EXPECT_EQ(((const EArrayPoolPrefix *)((const char *)v - 8 - 8))->iPoolNum, 1);
	ea32Destroy(&v);
}

} // namespace
