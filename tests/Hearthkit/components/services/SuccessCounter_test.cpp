// Success counters: totals, the ring's recent outcomes (an old outcome
// falls out as the ring wraps), rings of odd sizes and none.
#include "hk_test.h"

#include "SuccessCounter.h"
#include "hk_autoruns.h"

TEST(SuccessCounter, RingAndTotals)
{
	SuccessCounter *c = SuccessCounter_Create(4);
	ASSERT_NE(c, nullptr);
	for (bool ok : {true, false, true, true, false})
		SuccessCounter_Record(c, ok);
	EXPECT_EQ(c->NumInRing, 4);
	EXPECT_EQ(c->NumSucceededInRing, 2) << "the first success fell out";
	EXPECT_EQ(SuccessCounter_GetTotal(c), 5);
	EXPECT_EQ(SuccessCounter_GetTotalSuccess(c), 3);
	EXPECT_EQ(SuccessCounter_GetTotalFailure(c), 2);
	EXPECT_EQ(SuccessCounter_GetRecentPercent(c), 50);
	EXPECT_EQ(SuccessCounter_GetTotalPercent(c), 60);
	EXPECT_EQ(c->IndexOfNextInRing, 1);
	SuccessCounter_Destroy(&c);
	EXPECT_EQ(c, nullptr);
	SuccessCounter_Destroy(&c);
	SuccessCounter_Destroy(nullptr);
}

TEST(SuccessCounter, NoRingAndOddSizes)
{
	SuccessCounter *none = SuccessCounter_Create(0);
	SuccessCounter_Record(none, true);
	EXPECT_EQ(SuccessCounter_GetRecentPercent(none), 0);
	EXPECT_EQ(SuccessCounter_GetTotalPercent(none), 100);
	SuccessCounter_Destroy(&none);
	// Ten slots use two bytes; slot 9 is bit 1 of the second byte. Twelve
	// successes then ten failures turn every slot to failure.
	SuccessCounter *ten = SuccessCounter_Create(10);
	for (int i = 0; i < 12; i++)
		SuccessCounter_Record(ten, true);
	EXPECT_EQ(ten->NumSucceededInRing, 10);
	EXPECT_EQ(ten->ring[1], 0x03);
	for (int i = 0; i < 10; i++)
		SuccessCounter_Record(ten, false);
	EXPECT_EQ(ten->NumSucceededInRing, 0);
	EXPECT_EQ(ten->ring[0], 0);
	EXPECT_EQ(ten->ring[1], 0);
	EXPECT_EQ(SuccessCounter_GetRecentPercent(ten), 0);
	SuccessCounter_Destroy(&ten);
}
