// The per-frame tick: measured frame times and the extra tick functions.
#include "hk_test.h"

#include <windows.h>

#include "earray.h"
#include "hearthkit.h"

namespace {
// Zero at program start and not reset between tests, so the totals checked below count every call
// since the process began.
int g_ticksA, g_ticksB;
void tickA(void) { g_ticksA++; }
void tickB(void) { g_ticksB++; }
} // namespace

TEST(HearthkitTick, FirstMeasuredTickIsZeroThenRealTime)
{
	Earray_InitSystem();
	// Neither value is an expected result, so a getter that wrote nothing would fail the checks.
	float fs = -2, scale = -2;
	// The counter is global and may already have advanced, so the checks compare against this
	// starting value.
	uint64_t count = hearthkitFrameCount;
	hearthkitOncePerFrame(-1, -1);
	hearthkitGetLastTickTimes(&fs, &scale);
	EXPECT_EQ(fs, 0.0f);
	EXPECT_EQ(scale, 0.0f);
	EXPECT_EQ(hearthkitFrameCount, count + 1);
	Sleep(30);
	hearthkitOncePerFrame(-1, -1);
	hearthkitGetLastTickTimes(&fs, &scale);
	EXPECT_GT(fs, 0.0f);
	EXPECT_EQ(scale, 1.0f);
	hearthkitOncePerFrame(0.25f, 2.0f); // given times are used as they are
	hearthkitGetLastTickTimes(&fs, &scale);
	EXPECT_EQ(fs, 0.25f);
	EXPECT_EQ(scale, 2.0f);
	EXPECT_EQ(hearthkitFrameCount, count + 3);
}

TEST(HearthkitTick, ExtraTickFunctionsRunOncePerTickAndAreKeptUnique)
{
	Earray_InitSystem();
	hearthkitAddExtraTickFunction(tickA);
	hearthkitAddExtraTickFunction(tickB);
	hearthkitAddExtraTickFunction(tickA); // already there
	hearthkitOncePerFrame(0.1f, 1.0f);
	hearthkitOncePerFrame(0.1f, 1.0f);
	// Two ticks, one call each; had the repeated add been stored, this would be 4.
	EXPECT_EQ(g_ticksA, 2);
	EXPECT_EQ(g_ticksB, 2);
}
