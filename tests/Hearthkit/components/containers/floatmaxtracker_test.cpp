// FloatMaxTracker: the list of decreasing maxima and the answer per time.
#include <stdint.h>

#include "hk_test.h"
#include "blockearray.h"
#include "earray.h"
#include "floatmaxtracker.h"

namespace {

TEST(FloatMaxTracker, MaximaSinceTime)
{
	Earray_InitSystem();
	FloatMaxTracker *t = FloatMaxTracker_Create();
	EXPECT_EQ(beaCapacity((void **)&t->entries), 32);
	EXPECT_EQ(FloatMaxTracker_GetMax(t, 0), 0.0f);
	FloatMaxTracker_AddSample(t, 5, 1);
	FloatMaxTracker_AddSample(t, 3, 2);
	FloatMaxTracker_AddSample(t, 4, 3);
	EXPECT_EQ(beaSize((void **)&t->entries), 2);
	struct { uint32_t minTime; float max; } cases[] = {{0, 5}, {1, 5}, {2, 4}, {3, 4}, {4, 0}};
	for (const auto &c : cases)
		EXPECT_EQ(FloatMaxTracker_GetMax(t, c.minTime), c.max) << c.minTime;
	// An equal value replaces the last entry; a new top replaces all.
	FloatMaxTracker_AddSample(t, 2, 4);
	FloatMaxTracker_AddSample(t, 2, 5);
	EXPECT_EQ(beaSize((void **)&t->entries), 3);
	EXPECT_EQ(t->entries[2].time, 5u);
	FloatMaxTracker_AddSample(t, 4.5f, 6);
	EXPECT_EQ(beaSize((void **)&t->entries), 2);
	EXPECT_EQ(FloatMaxTracker_GetMax(t, 2), 4.5f);
	FloatMaxTracker_AddSample(t, 5, 7);
	EXPECT_EQ(beaSize((void **)&t->entries), 1);
	EXPECT_EQ(FloatMaxTracker_GetMax(t, 0), 5.0f);
	// Many decreasing samples keep growing the list in order.
	for (int i = 0; i < 100; i++)
		FloatMaxTracker_AddSample(t, 4.0f - i * 0.01f, 8 + i);
	EXPECT_EQ(beaSize((void **)&t->entries), 101);
	EXPECT_FLOAT_EQ(FloatMaxTracker_GetMax(t, 58), 4.0f - 50 * 0.01f);
	FloatMaxTracker_Destroy(&t);
	EXPECT_EQ(t, nullptr);
	FloatMaxTracker_Destroy(&t);
	FloatMaxTracker_Destroy(NULL);
}

} // namespace
