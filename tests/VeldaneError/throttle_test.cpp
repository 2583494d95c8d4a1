// The upload throttle against a clock of the test's own: sleeps move the
// clock, so every figure is exact and nothing depends on the machine's speed.
#include <windows.h>

#include "hk_test.h"

#include "VeldaneError.h"
#include "autorun.h"
#include "throttle.h"
#include "ui.h"

#include <string>
#include <vector>

namespace {

struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

double gNow, gStartedAt;
std::vector<unsigned> gSleeps;
void fakeRestart() { gStartedAt = gNow; }
float fakeElapsed() { return (float)(gNow - gStartedAt); }
void fakeSleep(unsigned ms)
{
	gSleeps.push_back(ms);
	gNow += ms / 1000.0;
}

struct FakeClock {
	FakeClock()
	{
		gNow = 100.0;
		gStartedAt = 0;
		gSleeps.clear();
		static const ThrottleClock clock = {fakeRestart, fakeElapsed, fakeSleep};
		throttleSetClockForTest(&clock);
		throttleResetForTest();
		gSkipUserInput = 0;
		setProgressPosition(0);
		setTimeText("");
	}
	~FakeClock() { throttleSetClockForTest(nullptr); }
};

} // namespace

// The rate is half the first 3 seconds' throughput, never below 5120.
TEST(Throttle, RateFromTheFirstThreeSeconds)
{
	struct Case {
		double bytesPerSecond;
		float rate;
	} cases[] = {{100000, 50000}, {20000, 10000}, {10240, 5120}, {4000, 5120}, {0, 5120}};
	for (const Case &c : cases) {
		FakeClock clock;
		throttleStart(1000000);
		EXPECT_EQ(throttleState(), THROTTLE_ESTIMATING);
		EXPECT_STREQ(uiStatusText(), "Estimating available bandwidth...");
		// Updates every 0.5 s; the rate is set on the first one past 3 s.
		for (int i = 1; i <= 7; i++) {
			gNow += 0.5;
			throttleUpdate((size_t)(c.bytesPerSecond * 0.5 * i));
		}
		EXPECT_EQ(throttleState(), THROTTLE_THROTTLING);
		EXPECT_FLOAT_EQ(throttleRate(), c.rate) << c.bytesPerSecond;
	}
}

// A first upload that ends within 3 s sets no rate; the next one measures
// again, and once measured every later upload is throttled at once.
TEST(Throttle, OnlyAMeasuredUploadSetsTheRate)
{
	FakeClock clock;
	throttleStart(30000);
	gNow += 2.0;
	throttleUpdate(30000);
	EXPECT_EQ(throttleRate(), 0.0f);
	throttleStart(1000000);
	EXPECT_EQ(throttleState(), THROTTLE_ESTIMATING);
	gNow += 3.5;
	throttleUpdate(70000);
	EXPECT_FLOAT_EQ(throttleRate(), 10000.0f);
	throttleStart(500000);
	EXPECT_EQ(throttleState(), THROTTLE_THROTTLING);
	EXPECT_FLOAT_EQ(throttleRate(), 10000.0f);
}

// Throttling sleeps what the bytes since the base should have taken at the
// rate, less the time already passed, truncated to whole milliseconds.
TEST(Throttle, SleepsTheDifference)
{
	FakeClock clock;
	throttleStart(10000000);
	gNow += 4.0;
	throttleUpdate(80000); // rate 10000, base 80000, timer restarted
	ASSERT_FLOAT_EQ(throttleRate(), 10000.0f);
	struct Step {
		double advance; // seconds passed before the update
		size_t done;
		unsigned sleep; // 0: none
	} steps[] = {
		{0.0, 80000 + 16384, 1638},  // 1.6384 s owed, none passed
		{0.0, 80000 + 32768, 1638},  // 3.2768 owed, 1.638 passed
		{5.0, 80000 + 49152, 0},     // ahead of the rate: no sleep
		{0.0, 80000 + 200000, 11723}, // 20 s owed, 8.2768 passed
	};
	for (const Step &s : steps) {
		gSleeps.clear();
		gNow += s.advance;
		throttleUpdate(s.done);
		if (s.sleep) {
			ASSERT_EQ(gSleeps.size(), 1u) << s.done;
			EXPECT_NEAR((double)gSleeps[0], (double)s.sleep, 1.0) << s.done;
		} else {
			EXPECT_TRUE(gSleeps.empty()) << s.done;
		}
	}
	// Held to the rate overall: 200000 bytes take 20 s of the clock.
	EXPECT_NEAR(fakeElapsed(), 20.0, 0.01);
}

// Progress is shown on the first update and then only once more than a
// second has passed since the last display.
TEST(Throttle, DisplayAtLeastASecondApart)
{
	FakeClock clock;
	throttleStart(1000);
	int shown = 0;
	const double times[] = {0.2, 0.6, 1.1, 1.15, 1.25, 1.8, 2.2, 2.3};
	const bool expect[] = {true, false, false, false, true, false, false, true};
	for (size_t i = 0; i < sizeof(times) / sizeof(times[0]); i++) {
		gNow = 100.0 + times[i];
		setProgressPosition(-1); // a display sets it again
		throttleUpdate(10 * (i + 1));
		bool displayed = uiProgressPosition() != 0;
		EXPECT_EQ(displayed, expect[i]) << times[i];
		shown += displayed;
	}
	EXPECT_EQ(shown, 3);
}

// Mended: the first display comes before any time has passed; its rate is
// 0 (no division by zero), so the remaining time reads 0 seconds.
TEST(Throttle, NoTimePassedGivesRateZero)
{
	FakeClock clock;
	throttleStart(100000);
	throttleUpdate(16384);
	EXPECT_EQ(uiProgressPosition(), 16);
	EXPECT_STREQ(uiTimeText(), "0 seconds");
}

TEST(Throttle, ShowProgress)
{
	struct Case {
		size_t remaining, total;
		float rate;
		int percent;
		const char *time;
	} cases[] = {
		{0, 100, 1, 100, "0 seconds"},            // after a dump upload
		{0, 0, 0, 0, "0 seconds"},                // total 0
		{500000, 1000000, 10, 50, "50 seconds"},  // 500000 / 10000
		{1, 3, 0, 66, "0 seconds"},
		{9000000, 10000000, 5, 10, "30 minutes 0 seconds"},
	};
	for (const Case &c : cases) {
		FakeClock clock;
		showProgress(c.remaining, c.total, c.rate);
		EXPECT_EQ(uiProgressPosition(), c.percent) << c.remaining << "/" << c.total;
		EXPECT_STREQ(uiTimeText(), c.time);
	}
	// Nothing without windows.
	FakeClock clock;
	gSkipUserInput = 1;
	showProgress(0, 100, 1);
	EXPECT_EQ(uiProgressPosition(), 0);
	gSkipUserInput = 0;
}
