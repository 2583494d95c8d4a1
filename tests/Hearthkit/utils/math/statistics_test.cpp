// Summaries, percentiles, histograms, the normal distribution and its
// inverse, and the self-test command.
#include <math.h>
#include <stdint.h>

#include <limits>
#include <string>
#include <vector>

#include "blockearray.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "statistics.h"

namespace {

// Runs the earray start-up before each test body, ahead of any array call.
struct Statistics : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

// Owns a block array filled from a vector. Callers pass the address of h because the statistics
// functions take a pointer to the handle, and the destructor must free with the same element size
// used to allocate.
template <class T> struct Sample {
	T *h = nullptr;
	explicit Sample(std::vector<T> v)
	{
		beaSetSize(&h, sizeof(T), (int)v.size());
		for (size_t i = 0; i < v.size(); i++)
			h[i] = v[i];
	}
	~Sample() { beaDestroy(&h, sizeof(T)); }
	std::vector<T> values() const { return std::vector<T>(h, h + beaSize((void **)&h)); }
};

// Starts as a null estring, so the first append has to create it. str() maps null to "", which
// lets a test compare text that was never written.
struct Text {
	char *s = nullptr;
	~Text() { estrDestroy(&s); }
	std::string str() const { return s ? s : ""; }
};

TEST_F(Statistics, SummariesOfEachElementType)
{
	{
		// Sorted, the sample is 1 2 3 4, and the quartiles are picked elements, not interpolated
		// values: indices 1, 2 and 2. The array itself is left sorted, as the check on values()
		// shows.
		Sample<float> s({4, 1, 3, 2});
		Text t;
		statisticsAppendF32(&t.s, &s.h, "x", __FILE__, __LINE__);
		EXPECT_EQ(t.str(), " x_n 4 x_sum 10.000000 x_min 1.000000 x_max 4.000000 x_q1 2.000000 x_med 3.000000 x_q3 3.000000");
		EXPECT_EQ(s.values(), (std::vector<float>{1, 2, 3, 4}));
	}
	{
		Sample<float> s({-2.5f});
		Text t;
		// Appending must keep text that is already there. With one element, every statistic is
		// that element.
		estrCopy2(&t.s, "before:");
		statisticsAppendF32(&t.s, &s.h, "one", __FILE__, __LINE__);
		EXPECT_EQ(t.str(), "before: one_n 1 one_sum -2.500000 one_min -2.500000 one_max -2.500000 one_q1 -2.500000"
			" one_med -2.500000 one_q3 -2.500000");
	}
	{
		// Sorted, this is 1 3 7 9 12 20 5000000000 and the 64-bit maximum, so the quartiles sit at
		// indices 2, 4 and 5.
		Sample<uint64_t> s({5000000000ull, 7, 18446744073709551615ull, 3, 12, 9, 1, 20});
		Text t;
		statisticsAppendU64(&t.s, &s.h, "bytes", __FILE__, __LINE__);
		// Sum wraps in 64 bits: 5000000052 + (2^64 - 1) = 5000000051.
		EXPECT_EQ(t.str(), " bytes_n 8 bytes_sum 5000000051 bytes_min 1 bytes_max 18446744073709551615 bytes_q1 7"
			" bytes_med 12 bytes_q3 20");
	}
	{
		Sample<uint32_t> s({4000000000u, 300000000u, 5, 2});
		Text t;
		statisticsAppendU32(&t.s, &s.h, "t", __FILE__, __LINE__);
		// 4300000007 wraps to 5032711 in 32 bits; sorted unsigned.
		EXPECT_EQ(t.str(), " t_n 4 t_sum 5032711 t_min 2 t_max 4000000000 t_q1 5 t_med 300000000 t_q3 300000000");
	}
	{
		// An array of size zero and a null handle are treated alike: neither adds any text.
		Sample<uint32_t> empty({});
		Text t;
		statisticsAppendU32(&t.s, &empty.h, "none", __FILE__, __LINE__);
		uint32_t *absent = nullptr;
		statisticsAppendU32(&t.s, &absent, "none", __FILE__, __LINE__);
		EXPECT_EQ(t.str(), "");
	}
}

TEST_F(Statistics, PercentileClampsTheFraction)
{
	const float v[] = {1, 2, 3, 4};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case { float fraction; float want; };
	// The results match an index of fraction * 4 cut to an integer and held within 0 to 3. So 0.99
	// gives index 3, and 1.0, which would give 4, also takes the last element. NaN falls to the
	// first element.
	const Case cases[] = {{0.0f, 1}, {0.25f, 2}, {0.5f, 3}, {0.99f, 4}, {1.0f, 4}, {-0.5f, 1}, {7.0f, 4},
		{-INFINITY, 1}, {INFINITY, 4}, {nan, 1}};
	for (const Case &c : cases)
		EXPECT_EQ(statisticsSortedF32Percentile(v, 4, c.fraction), c.want) << c.fraction;
	// With no elements or no array there is nothing to pick, and INFINITY marks that.
	EXPECT_EQ(statisticsSortedF32Percentile(v, 0, 0.5f), INFINITY);
	EXPECT_EQ(statisticsSortedF32Percentile(nullptr, 4, 0.5f), INFINITY);
	EXPECT_EQ(statisticsSortedF32Percentile(v, 1, 1.0f), 1.0f);
}

TEST_F(Statistics, HistogramBucketsAndOverride)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		std::vector<float> values;
		int buckets;
		float maxOverride;
		std::vector<float> centres;
		std::vector<int> counts;
	};
	// An override of 0 means the sample's own maximum is the upper end. For 0 1 2 3 in two buckets
	// the width is 1.5, giving centres 0.75 and 2.25, and the maximum counts in the last bucket.
	// With an override of 2 the width is 1 and the values 2 and 3 are left out. NaN is not
	// counted. Equal values give zero width and all land in the last bucket.
	const Case cases[] = {
		{{0, 1, 2, 3}, 2, 0.0f, {0.75f, 2.25f}, {2, 2}},
		{{0, 1, 2, 3}, 2, 2.0f, {0.5f, 1.5f}, {1, 1}},
		{{3, 0, 2, 1, nan}, 3, 0.0f, {0.5f, 1.5f, 2.5f}, {1, 1, 2}},
		{{5, 5, 5}, 1, 0.0f, {5.0f}, {3}},
		{{5, 5, 5}, 2, 0.0f, {5.0f, 5.0f}, {0, 3}},
		{{0, 10}, 4, 0.0f, {1.25f, 3.75f, 6.25f, 8.75f}, {1, 0, 0, 1}},
		// An override below the minimum: the buckets run backwards and only
		// the first one (open below) takes values under its upper edge.
		{{2, 4}, 2, 1.0f, {1.75f, 1.25f}, {0, 0}},
	};
	for (const Case &c : cases) {
		float *values = nullptr;
		for (float v : c.values)
			ea32Push(&values, v);
		float *centres = nullptr;
		int *counts = nullptr;
		statisticsHistogramF32(&centres, &counts, &values, c.buckets, c.maxOverride);
		// Sizes are asserted first because the loop below indexes both arrays.
		ASSERT_EQ(ea32Size(&centres), c.buckets);
		ASSERT_EQ(ea32Size(&counts), c.buckets);
		for (int i = 0; i < c.buckets; i++) {
			EXPECT_FLOAT_EQ(centres[i], c.centres[i]) << i;
			EXPECT_EQ(counts[i], c.counts[i]) << i;
		}
		ea32Destroy(&values);
		ea32Destroy(&centres);
		ea32Destroy(&counts);
	}
	// Nothing for an empty sample or no buckets.
	float *values = nullptr;
	float *centres = nullptr;
	int *counts = nullptr;
	// values is still null here, which is the empty sample. The push that follows gives the next
	// two calls data, so they test the bucket count alone.
	statisticsHistogramF32(&centres, &counts, &values, 3, 0.0f);
	ea32Push(&values, 1.0f);
	statisticsHistogramF32(&centres, &counts, &values, 0, 0.0f);
	statisticsHistogramF32(&centres, &counts, &values, -2, 0.0f);
	EXPECT_EQ(centres, nullptr);
	EXPECT_EQ(counts, nullptr);
	ea32Destroy(&values);
}

TEST_F(Statistics, NormalDistributionAndItsInverse)
{
	struct Case { float x; float want; float tol; };
	// Rows with zero tolerance must match exactly: the midpoint 0.5, and the tails, which have
	// settled at 0 or 1 by 12.5 and 13.
	const Case cases[] = {{-1.96f, 0.025f, 1e-3f}, {1.96f, 0.975f, 1e-3f}, {0.0f, 0.5f, 0.0f}, {13.0f, 1.0f, 0.0f},
		{-13.0f, 0.0f, 0.0f}, {12.5f, 1.0f, 0.0f}, {1.0f, 0.8413447f, 1e-5f}, {-3.0f, 0.0013499f, 1e-5f}};
	for (const Case &c : cases)
		EXPECT_NEAR(statisticsNormalDist(c.x), c.want, c.tol) << c.x;
	// 0.5 * erfc(-x / sqrt(2)) is the standard normal distribution function, used here as an
	// independent reference.
	for (float x = -6.0f; x <= 6.0f; x += 0.125f)
		EXPECT_NEAR(statisticsNormalDist(x), 0.5 * erfc(-x / sqrt(2.0)), 2e-5) << x;

	EXPECT_EQ(statisticsPNormalDist(0.5f), 0.0f);
	// Each x goes through the reference distribution to a probability, and the inverse must bring
	// it back. The tolerance absorbs the rounding of p to float as well as the error of the
	// inverse.
	for (float x = -3.0f; x <= 3.0f; x += 0.25f) {
		float p = (float)(0.5 * erfc(-x / sqrt(2.0)));
		EXPECT_NEAR(statisticsPNormalDist(p), x, 0.01) << x;
	}

	// Installed only now, so the count of 3 covers just the out-of-range calls. Both 0 and 1 are
	// outside the domain; each bad call reports an error and returns 0.
	HkAssertRecorder rec;
	EXPECT_EQ(statisticsPNormalDist(1.0f), 0.0f);
	EXPECT_EQ(statisticsPNormalDist(-0.25f), 0.0f);
	EXPECT_EQ(statisticsPNormalDist(0.0f), 0.0f);
	ASSERT_EQ(rec.errors(), 3);
	EXPECT_STREQ(rec.at(0).msg, "qn <= 0 or qn >= 1 in statisticsPNormalDist_dbg: qn = 1.000000");
	EXPECT_STREQ(rec.at(1).msg, "qn <= 0 or qn >= 1 in statisticsPNormalDist_dbg: qn = -0.250000");
	// The report names the calling file, so a bad argument can be traced to its caller.
	EXPECT_STREQ(rec.at(0).file, __FILE__);
}

TEST_F(Statistics, SelfTestCommandPasses)
{
	HkAssertRecorder rec;
	// Success is silent: the self-test passes when nothing at all is recorded.
	StatisticsTest();
	EXPECT_EQ(rec.count(), 0);
}

} // namespace
