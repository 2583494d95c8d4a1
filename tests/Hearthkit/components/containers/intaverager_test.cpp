// IntAverager windows and chains, IntAverageCounter.
#include <stdint.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "intaverager.h"

namespace {

class IntAveragerTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

// Samples carry explicit times counted from this base, so no result depends on the real clock.
const uint32_t T0 = 1000000;

TEST_F(IntAveragerTest, MinuteWindowFigures)
{
	IntAverager *av = IntAverager_Create(INTAVERAGER_MINUTE);
	ASSERT_NE(av, nullptr);
	EXPECT_EQ(av->capacity, 64);
	EXPECT_EQ(av->next, nullptr);
	for (int q = 1; q <= 6; q++)
		EXPECT_EQ(IntAverager_GetValue(av, q), 0) << q;
	IntAverager_AddSampleAtTime(av, 5, T0);
	IntAverager_AddSampleAtTime(av, 7, T0 + 30);
	// The cut-off is T0 + 61 - 59 = T0 + 2, which drops the sample of T0 and keeps the one of T0 +
	// 30.
	IntAverager_AddSampleAtTime(av, 1, T0 + 61);   // 5 leaves
	// 7 and 1 remain, so the average is 8 / 2 = 4. This averager has no hour or day window, so
	// those queries fall back to the minute.
	struct { int query, value; } cases[] = {
		{INTAVERAGER_INSTANTANEOUS, 1}, {INTAVERAGER_MAX, 7}, {INTAVERAGER_MIN, 1},
		{INTAVERAGER_MINUTE, 4}, {INTAVERAGER_HOUR, 4}, {INTAVERAGER_DAY, 4},
	};
	for (const auto &c : cases)
		EXPECT_EQ(IntAverager_GetValue(av, c.query), c.value) << c.query;
	EXPECT_EQ(IntAverager_GetSum(av, INTAVERAGER_MINUTE), 8);
	EXPECT_EQ(IntAverager_GetBlendedAverage(av, INTAVERAGER_DAY), 4);
	// Counts samples since creation, including the one that has left the window.
	EXPECT_EQ(IntAverager_GetTotalSamples(av), 3u);
	// The cut-off is time - 59: a sample of T0 + 30 stays at T0 + 89.
	IntAverager_AddSampleAtTime(av, 3, T0 + 89);
	EXPECT_EQ(av->count, 3);
	IntAverager_AddSampleAtTime(av, 3, T0 + 90);
	// The cut-off is now T0 + 31, so 7 leaves as the new 3 enters: 1, 3, 3.
	EXPECT_EQ(av->count, 3);
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_MAX), 3);   // newest of the ties
	// head is the oldest sample, so head + 2 is the newest of three. Of equal maxima the newest
	// leaves the window last, so its slot stays valid longest.
	EXPECT_EQ(av->maxSlot, (av->head + 2) % av->capacity);

	IntAverager_Reset(av);
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_MAX), 0);
	// A negative first sample shows that the extremes start from the sample itself and not from a
	// leftover 0.
	IntAverager_AddSampleAtTime(av, -9, T0 + 100);
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_MAX), -9);
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_MIN), -9);
	EXPECT_EQ(av->capacity, 64);
	IntAverager_Destroy(av);
	IntAverager_Destroy(NULL);
}

TEST_F(IntAveragerTest, RingDoublesAndKeepsExtremes)
{
	IntAverager *av = IntAverager_Create(INTAVERAGER_MINUTE);
	// Shift the head first so the copy has to unwrap the ring.
	for (int i = 0; i < 10; i++)
		IntAverager_AddSampleAtTime(av, 1000, T0);
	// The cut-off of T0 + 1 drops all ten samples of 1000. The new values lie between -50 and 50,
	// so an old one surviving the copy would show in the maximum. The 65th value no longer fits in
	// 64 slots and doubles the ring.
	for (int i = 0; i < 65; i++)
		IntAverager_AddSampleAtTime(av, (i * 37) % 101 - 50, T0 + 60);
	EXPECT_EQ(av->capacity, 128);
	EXPECT_EQ(av->count, 65);
	// The copy lays the samples out from slot 0, oldest first.
	EXPECT_EQ(av->head, 0);
	int mx = -1000, mn = 1000;
	int64_t sum = 0;
	for (int i = 0; i < 65; i++) {
		int v = (i * 37) % 101 - 50;
		mx = v > mx ? v : mx;
		mn = v < mn ? v : mn;
		sum += v;
	}
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_MAX), mx);
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_MIN), mn);
	EXPECT_EQ(IntAverager_GetSum(av, INTAVERAGER_MINUTE), sum);
	// The newest sample: 2368 % 101 is 45, so the value is -5.
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_INSTANTANEOUS), (64 * 37) % 101 - 50);
	IntAverager_Destroy(av);
}

TEST_F(IntAveragerTest, ChainFeedsAndDelegates)
{
	// A day averager is a chain of minute, hour and day windows. Samples enter at the minute, and
	// each window passes its average on to the next.
	IntAverager *av = IntAverager_Create(INTAVERAGER_DAY);
	ASSERT_NE(av->next, nullptr);
	ASSERT_NE(av->next->next, nullptr);
	EXPECT_EQ(av->next->kind, INTAVERAGER_HOUR);
	EXPECT_EQ(av->next->next->capacity, 32);
	// No hour samples yet: the hour query answers the minute average.
	IntAverager_AddSampleAtTime(av, 10, T0);
	// Set one second before the first sample, so the first feed falls due at T0 + 59, when the
	// minute spans T0 to T0 + 59 inclusive.
	EXPECT_EQ(av->lastFeed, T0 - 1);
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_HOUR), 10);
	IntAverager_AddSampleAtTime(av, 20, T0 + 30);
	EXPECT_EQ(av->next->totalSamples, 0u);
	// 60 s after the last feed the minute average (truncated) moves up.
	IntAverager_AddSampleAtTime(av, 31, T0 + 59);
	EXPECT_EQ(av->next->totalSamples, 1u);
	EXPECT_EQ(av->lastFeed, T0 + 59);
	EXPECT_EQ(IntAverager_GetValue(av->next, INTAVERAGER_INSTANTANEOUS), 20); // 61 / 3
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_HOUR), 20);
	// The hour sums the averages fed to it, here a single 20, and not the raw samples, whose sum
	// is 61.
	EXPECT_EQ(IntAverager_GetSum(av, INTAVERAGER_HOUR), 20);
	EXPECT_EQ(IntAverager_GetSum(av, INTAVERAGER_MINUTE), 61);
	// The day window has no samples: the day query stops at the hour.
	EXPECT_EQ(IntAverager_GetValue(av, INTAVERAGER_DAY), 20);
	// Weight: 3 minute samples + 60 x (1 hour sample + 24 x 0) = 63.
	// Blended day: the hour blends its 20 with the empty day's 0 at its
	// weight 1 (10), the minute its 20 with that 10 at weight 63.
	EXPECT_EQ(IntAverager_GetWeight(av), 63);
	EXPECT_EQ(IntAverager_GetBlendedAverage(av->next, INTAVERAGER_DAY), 10);
	// 650 / 64, truncated to 10.
	EXPECT_EQ(IntAverager_GetBlendedAverage(av, INTAVERAGER_DAY), (20 + 10 * 63) / 64);
	// 10 of T0 leaves the minute: 20, 31, 1000.
	IntAverager_AddSampleAtTime(av, 1000, T0 + 60);
	// Only one second has passed since the last feed, so nothing new reaches the hour.
	EXPECT_EQ(av->next->totalSamples, 1u);
	// 1051 / 3 is 350, and (350 + 1260) / 64 truncates to 25.
	EXPECT_EQ(IntAverager_GetBlendedAverage(av, INTAVERAGER_HOUR), (1051 / 3 + 20 * 63) / 64);
	IntAverager_Destroy(av);
}

TEST_F(IntAveragerTest, UnsupportedKindsAndQueriesAssert)
{
	HkAssertRecorder rec;
	EXPECT_EQ(IntAverager_Create(7), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "Unsupported type passed to IntAverager_Create");
	// The counter keeps its figures in such a chain, so it cannot exist without one.
	EXPECT_EQ(IntAverageCounter_Create(0), nullptr);
	IntAverager *av = IntAverager_Create(INTAVERAGER_MINUTE);
	IntAverager_AddSampleAtTime(av, 4, T0);
	rec.clear();
	EXPECT_EQ(IntAverager_GetSum(av, INTAVERAGER_INSTANTANEOUS), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Getting an INSTANTANEOUS sum from an int averager has no meaning");
	// The day is the last window of the chain, so there is no next window to count periods for.
	EXPECT_EQ(IntAverager_PeriodsPerNextWindow(INTAVERAGER_DAY), 0);
	EXPECT_STREQ(rec.last().msg, "Unsupported IntAverager query");
	IntAverager_Destroy(av);
}

// Events gather in current for as long as the clock stays in second. When a later time is seen,
// that count goes into the chain as one sample, with a 0 for each second skipped.
TEST_F(IntAveragerTest, CounterFeedsPerSecond)
{
	IntAverageCounter *c = IntAverageCounter_Create(INTAVERAGER_MINUTE);
	EXPECT_EQ(IntAverageCounter_GetValueAtTime(c, INTAVERAGER_MINUTE, T0), 0);
	for (int i = 0; i < 3; i++)
		IntAverageCounter_CountEventAtTime(c, T0);
	IntAverageCounter_CountEventAtTime(c, T0 + 2);
	IntAverager *av = c->chain;
	// The step from T0 to T0 + 2 closes two seconds: T0 with 3 events and T0 + 1 with none.
	ASSERT_EQ(av->count, 2);
	EXPECT_EQ(av->ring[0].value, 3);
	EXPECT_EQ(av->ring[1].value, 0);
	EXPECT_EQ(c->current, 1);
	EXPECT_EQ(c->second, T0 + 2);
	// Includes the event of the second still open, which the chain has not seen yet.
	EXPECT_EQ(IntAverageCounter_GetTotalEvents(c), 4u);
	// Reading at T0 + 4 closes seconds T0 + 2 and T0 + 3.
	EXPECT_EQ(IntAverageCounter_GetValueAtTime(c, INTAVERAGER_INSTANTANEOUS, T0 + 4), 0);
	EXPECT_EQ(av->count, 4);
	EXPECT_EQ(av->ring[2].value, 1);
	// The closed seconds hold 3, 0, 1 and 0.
	EXPECT_EQ(IntAverageCounter_GetValueAtTime(c, INTAVERAGER_MINUTE, T0 + 4), 1);  // 4 / 4
	EXPECT_EQ(IntAverageCounter_GetValueAtTime(c, INTAVERAGER_MAX, T0 + 4), 3);

	IntAverageCounter_Reset(c);
	EXPECT_EQ(IntAverageCounter_GetTotalEvents(c), 0u);
	EXPECT_EQ(IntAverageCounter_GetValueAtTime(c, INTAVERAGER_MAX, T0 + 5), 0);
	IntAverageCounter_Destroy(c);
	IntAverageCounter_Destroy(NULL);
}

TEST_F(IntAveragerTest, CounterClockSteppingBack)
{
	IntAverageCounter *c = IntAverageCounter_Create(INTAVERAGER_DAY);
	IntAverageCounter_CountEventAtTime(c, T0);
	// Earlier times are counted into the open second. Taken as an unsigned difference, the step
	// back would look like billions of seconds to fill with zeros; the empty ring at its first
	// capacity shows that none were fed.
	IntAverageCounter_CountEventAtTime(c, T0 - 3600);   // the clock went back an hour
	IntAverageCounter_CountEventAtTime(c, T0 - 3599);
	EXPECT_EQ(c->current, 3);
	EXPECT_EQ(c->second, T0);
	EXPECT_EQ(c->chain->count, 0);
	EXPECT_EQ(c->chain->capacity, 64);
	EXPECT_EQ(IntAverageCounter_GetTotalEvents(c), 3u);
	// The first time past the open second closes it with all three events.
	IntAverageCounter_CountEventAtTime(c, T0 + 1);
	EXPECT_EQ(c->chain->count, 1);
	EXPECT_EQ(c->chain->ring[0].value, 3);
	// A read with an earlier clock closes nothing.
	EXPECT_EQ(IntAverageCounter_GetValueAtTime(c, INTAVERAGER_MINUTE, T0 - 100), 3);
	EXPECT_EQ(c->chain->count, 1);
	IntAverageCounter_Destroy(c);
}

} // namespace
