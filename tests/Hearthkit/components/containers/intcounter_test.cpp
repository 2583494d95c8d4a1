// The integer histogram and the integer pair.
#include "hk_test.h"

#include "earray.h"
#include "intcounter.h"
#include "utils.h"

class IntCounterTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(IntCounterTest, CountsAndTopN)
{
	IntCounter **counts = nullptr;
	const int keys[] = {3, 1, 3, 7, 3, 1, 9};
	for (int k : keys)
		intCounterAdd(&counts, k, 1);
	// Returns the stored record itself: 9 was counted once above, so 10 more make 11.
	IntCounter *r = intCounterAdd(&counts, 9, 10);
	EXPECT_EQ(r->key, 9);
	EXPECT_EQ(r->count, 11);
	// The distinct keys are 3, 1, 7 and 9.
	ASSERT_EQ(eaSize(&counts), 4);
	IntCounter **top = nullptr;
	intCounterTopN(&counts, 2, &top);
	ASSERT_EQ(eaSize(&top), 2);
	EXPECT_EQ(top[0]->key, 9);
	EXPECT_EQ(top[0]->count, 11);
	EXPECT_EQ(top[1]->key, 3);
	EXPECT_EQ(top[1]->count, 3);
	EXPECT_NE(top[0], r); // copies
	// top is not emptied first: the two records of the last call stay, and all four counters
	// follow.
	intCounterTopN(&counts, 10, &top); // appended, at most what there is
	EXPECT_EQ(eaSize(&top), 6);
	intCounterDestroy(&counts);
	// Both arrays are destroyed because top owns its copies.
	intCounterDestroy(&top);
	EXPECT_EQ(counts, nullptr);
	EXPECT_EQ(top, nullptr);
}

TEST_F(IntCounterTest, PairsAndZeroedInts)
{
	IntPair *p = nullptr;
	EXPECT_EQ(intPairCreate(&p, 4, -5), p);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->a, 4);
	EXPECT_EQ(p->b, -5);
	intPairDestroy(&p);
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(intPairCreate(nullptr, 1, 2), nullptr);
	int32_t *z = intAllocZero();
	EXPECT_EQ(*z, 0);
	// The caller owns the integer and frees it.
	utilsFreeMem(z);
}
