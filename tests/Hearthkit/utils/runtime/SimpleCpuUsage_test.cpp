// CPU usage capture: what a report keeps, the cap, and the switch.
#include "hk_test.h"
#include "hk_asserthook.h"

#include "SimpleCpuUsage.h"
#include "earray.h"

namespace {

// Records start and end tick pairs and checks which of them a capture hands out as per-thread
// samples. Capturing is a global switch, so the fixture turns it off on both sides of a test,
// which also drops samples left over. A test switches it on, reports some pairs, then calls take,
// which moves the collected list to the caller, who frees it.
struct Capture : testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		simpleCpu_SetCapturing(false);
	}
	void TearDown() override { simpleCpu_SetCapturing(false); }
	static SimpleCpuThreadData **take()
	{
		SimpleCpuThreadData **samples = nullptr;
		simpleCpu_CaptureFrames(&samples);
		return samples;
	}
};

} // namespace

TEST_F(Capture, ReportsKeptOnlyWhileCapturing)
{
	simpleCpuUsageRecord(SIMPLECPU_PKTSEND, 10, 20); // off: dropped
	EXPECT_FALSE(simpleCpu_IsCapturing());
	simpleCpu_SetCapturing(true);
	EXPECT_TRUE(simpleCpu_IsCapturing());
	// A pair is refused when its end lies before its start or when its start is 0, as in {0, 5}.
	struct Case {
		uint64_t start, end;
		bool kept;
	} cases[] = {
		{100, 350, true}, {7, 7, true}, // equal: kept with 0 cycles
		{8, 7, false}, {0, 5, false}, {5, 0, false},
		{1, 0x100000001ull, true}, // beyond 32 bits
	};
	for (const Case &c : cases)
		simpleCpuUsageRecord(SIMPLECPU_MMBG_MAIN, c.start, c.end);
	SimpleCpuThreadData **samples = take();
	ASSERT_EQ(eaSize(&samples), 3);
	EXPECT_EQ(samples[0]->eThread, SIMPLECPU_MMBG_MAIN);
	// 350 - 100 = 250. The last kept pair gives 0x100000001 - 1 = 0x100000000, which a 32-bit
	// difference would turn into 0.
	EXPECT_EQ(samples[0]->iTimerCpuTicks64, 250);
	EXPECT_EQ(samples[1]->iTimerCpuTicks64, 0);
	EXPECT_EQ(samples[2]->iTimerCpuTicks64, 0x100000000ll);
	simpleCpuFreeSamples(&samples);
	EXPECT_EQ(samples, nullptr);
	EXPECT_EQ(take(), nullptr) << "a capture starts a new list";
}

TEST_F(Capture, AtMost512AndSwitchingOffDrops)
{
	simpleCpu_SetCapturing(true);
	for (int i = 0; i < 513; i++)
		simpleCpuUsageRecord(SIMPLECPU_GAMESERVER_MAIN, 1, 2 + i);
	SimpleCpuThreadData **samples = take();
	ASSERT_EQ(eaSize(&samples), 512);
	// Sample i holds (2 + i) - 1 ticks, so index 511 holds 512. The report past the cap, with 513
	// ticks, is the one dropped; the older ones stay.
	EXPECT_EQ(samples[511]->iTimerCpuTicks64, 512);
	simpleCpuFreeSamples(&samples);

	simpleCpuUsageRecord(SIMPLECPU_GAMESERVER_MAIN, 1, 3);
	simpleCpu_SetCapturing(true); // no change: kept
	simpleCpu_SetCapturing(false);
	simpleCpu_SetCapturing(true);
	EXPECT_EQ(take(), nullptr) << "off and on again discards what was collected";
}

TEST_F(Capture, IntoAFullListIsRefused)
{
	simpleCpu_SetCapturing(true);
	simpleCpuUsageRecord(SIMPLECPU_PKTSEND, 1, 2);
	SimpleCpuThreadData **mine = nullptr;
	// One null element is enough to make the array count as already filled.
	eaPush(&mine, (SimpleCpuThreadData *)nullptr);
	HkAssertRecorder rec;
	simpleCpu_CaptureFrames(&mine);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().text, "simpleCpu_CaptureFramesCapturing data into an already existing array?");
	EXPECT_EQ(eaSize(&mine), 1);
	eaDestroy(&mine);
	SimpleCpuThreadData **samples = take();
	EXPECT_EQ(eaSize(&samples), 1) << "the collected sample is still there";
	simpleCpuFreeSamples(&samples);
}
