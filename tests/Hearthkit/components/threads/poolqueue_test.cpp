// PoolQueue: wrapped growth, push, pop and peek, iteration both ways,
// aligned storage, the fatal size check.
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "poolqueue.h"

namespace {

// Pushes small structs, numbered in their first field, through a fixed-size ring, so that walk can
// show the queue's order as a plain list of numbers. The main test fills the ring, removes two
// elements and adds one to make it wrap, then grows it and checks that the order survived. The
// size checks run under a recorder, which lets the test continue after a failed check.
class PoolQueueTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

struct Elem { uint32_t a, b, c; };

std::vector<uint32_t> walk(PoolQueue *q, bool reverse)
{
	std::vector<uint32_t> out;
	PoolQueueIterator it;
	void *p;
	if (reverse)
		poolQueueGetReverseIterator(q, &it);
	else
		poolQueueGetIterator(q, &it);
	// Iterating removes nothing, so the same queue can be walked in both directions between
	// changes.
	while (poolQueueGetNext(&it, &p))
		out.push_back(((Elem *)p)->a);
	return out;
}

TEST_F(PoolQueueTest, WrappedGrowthAndBothIterations)
{
	PoolQueue *q = poolQueueCreate();
	poolQueueInit(q, sizeof(Elem), 4, 16);
	EXPECT_EQ((uintptr_t)q->pStorage % 16, 0u);
	for (uint32_t i = 1; i <= 4; i++) {
		Elem e = {i, i * 2, i * 3};
		ASSERT_TRUE(poolQueuePushCopy(q, &e));
	}
	Elem e = {9, 9, 9};
	EXPECT_FALSE(poolQueuePushCopy(q, &e));
	EXPECT_EQ(poolQueuePushSlot(q), nullptr);
	EXPECT_TRUE(poolQueueIsFull(q));
	EXPECT_EQ(walk(q, false), (std::vector<uint32_t>{1, 2, 3, 4}));
	EXPECT_EQ(walk(q, true), (std::vector<uint32_t>{4, 3, 2, 1}));
	Elem out;
	ASSERT_TRUE(poolQueuePop(q, &out));
	EXPECT_EQ(out.c, 3u);
	// A null destination still removes the element although the call returns false, so false does
	// not prove that the queue was empty.
	EXPECT_FALSE(poolQueuePop(q, nullptr)); // discards 2
	Elem *slot = (Elem *)poolQueuePushSlot(q);
	ASSERT_NE(slot, nullptr);
	*slot = {5, 10, 15}; // wrapped: head 2, tail 1
	EXPECT_EQ(walk(q, false), (std::vector<uint32_t>{3, 4, 5}));
	EXPECT_EQ(walk(q, true), (std::vector<uint32_t>{5, 4, 3}));
	void *p;
	ASSERT_TRUE(poolQueuePeekTail(q, &p));
	EXPECT_EQ(((Elem *)p)->a, 5u);
	poolQueueGrow(q, 8);
	// Growing straightens the ring: the three elements that began at slot 2 now fill slots 0 to 2,
	// so the tail is 3.
	EXPECT_EQ(q->head, 0);
	EXPECT_EQ(q->tail, 3);
	EXPECT_EQ((uintptr_t)q->pStorage % 16, 0u);
	EXPECT_EQ(walk(q, false), (std::vector<uint32_t>{3, 4, 5}));
	ASSERT_TRUE(poolQueuePeekHead(q, &p));
	EXPECT_EQ(((Elem *)p)->b, 6u);
	// Three elements are waiting; the call fails only because there is nowhere to put the pointer.
	EXPECT_FALSE(poolQueuePeekHead(q, nullptr));
	EXPECT_EQ(poolQueueGetCount(q), 3);
	EXPECT_EQ(poolQueueGetElementSize(q), (int)sizeof(Elem));
	poolQueueClear(q);
	EXPECT_FALSE(poolQueuePop(q, &out));
	EXPECT_TRUE(walk(q, true).empty());
	poolQueueDestroy(q);
}

TEST_F(PoolQueueTest, SizeChecks)
{
	HkAssertRecorder rec;
	PoolQueue *q = poolQueueCreate();
	poolQueueInit(q, 0, 4, 0);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ERROR), 1);
	EXPECT_EQ(q->pStorage, nullptr);
	poolQueueInit(q, 4, 2, 0);
	rec.clear();
	// The new size must be strictly larger, so growing from 2 to 2 is refused.
	poolQueueGrow(q, 2);
	EXPECT_STREQ(rec.last().expr, "iMaxElements > pQueue->iMaxElements");
	poolQueueDeinit(q);
	EXPECT_EQ(q->pStorage, nullptr);
	rec.clear();
	// The first call cleared the storage, so a second one trips the check.
	poolQueueDeinit(q);
	EXPECT_STREQ(rec.last().expr, "pQueue->pStorage");
	poolQueueDestroy(q);
}

} // namespace
