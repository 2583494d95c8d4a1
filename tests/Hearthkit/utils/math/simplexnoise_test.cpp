// Simplex noise over random byte tables.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "hk_asserthook.h"
#include "hk_test.h"
#include "simplexnoise.h"

namespace {

// A recorder is made for each row before the create call, so error counts and message indices
// start from zero every time.
TEST(SimplexNoise, TableSizesAndTheRoundingReport)
{
	struct Case {
		uint32_t ask, size;
		int reported;
	};
	// Exact powers of two pass silently, while 300 is raised to 512 and reported. Both 0 and
	// 0x80000001 have a next power of two of 0 (see BitHelpers), yet the table must still hold one
	// entry, which gives mask 0.
	const Case cases[] = {{256, 256, 0}, {1, 1, 0}, {300, 512, 1}, {5, 8, 1}, {0, 1, 1}, {0x80000001u, 1, 1}};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		SimplexNoiseTable *t = simplexNoiseTableCreate(c.ask);
		EXPECT_EQ(t->size, c.size) << c.ask;
		EXPECT_EQ(t->mask, c.size - 1) << c.ask;
		ASSERT_EQ(rec.errors(), c.reported) << c.ask;
		if (c.reported) {
			// The message prints the request as a signed int, so 0x80000001 appears as
			// -2147483647. The cast is needed to match it.
			const std::string want = "simplexNoiseTableCreate requires the parameter uiTableSize to be a power of 2, "
				"which is not true of " + std::to_string((int)c.ask) + "!";
			EXPECT_EQ(std::string(rec.at(0).msg), want);
		}
		// Every evaluation stays inside the table.
		EXPECT_LE(fabsf(simplexNoise3(t, 1.3f, -2.7f, 0.4f)), 1.0f);
		simplexNoiseTableDestroy(t);
	}
}

TEST(SimplexNoise, OriginIsZeroAndRangeAboutOne)
{
	SimplexNoiseTable *t = simplexNoiseTableCreate(256);
	EXPECT_EQ(simplexNoise2(t, 0, 0), 0.0f);
	EXPECT_EQ(simplexNoise3(t, 0, 0, 0), 0.0f);
	EXPECT_EQ(simplexNoise4(t, 0, 0, 0, 0), 0.0f);
	uint32_t words[256];
	simplexNoiseFillWords256(words);
	// Channels 0 to 2 hold the 2D, 3D and 4D noise, and 3 to 6 the four outputs of
	// simplexNoise3x4. The starting bounds lie outside the accepted range, so the first sample
	// replaces both.
	float lo[7] = {9, 9, 9, 9, 9, 9, 9}, hi[7] = {-9, -9, -9, -9, -9, -9, -9};
	uint32_t s = 99;
	auto rnd = [&s]() {
		s = s * 1664525u + 1013904223u;
		// Dropping 8 bits leaves 24, which a float holds exactly. The quotient is in [0, 1), so s
		// >> 8 = 8388608 gives 0.5 and a coordinate of 0.
		return -50.0f + 100.0f * (float)(s >> 8) / 16777216.0f;
	};
	for (int n = 0; n < 20000; n++) {
		const float x = rnd(), y = rnd(), z = rnd(), w = rnd();
		float v[7];
		v[0] = simplexNoise2(t, x, y);
		v[1] = simplexNoise3(t, x, y, z);
		v[2] = simplexNoise4(t, x, y, z, w);
		simplexNoise3x4(words, x, y, z, v + 3);
		for (int k = 0; k < 7; k++) {
			ASSERT_LE(fabsf(v[k]), 1.05f) << k;
			lo[k] = fminf(lo[k], v[k]);
			hi[k] = fmaxf(hi[k], v[k]);
		}
	}
	for (int k = 0; k < 7; k++) {
		// Without this lower limit on the spread, a field stuck at zero would pass the range check
		// above.
		EXPECT_LT(lo[k], -0.5f) << k;
		EXPECT_GT(hi[k], 0.5f) << k;
	}
	simplexNoiseTableDestroy(t);
}

TEST(SimplexNoise, TwoTablesGiveDifferentFields)
{
	SimplexNoiseTable *a = simplexNoiseTableCreate(256), *b = simplexNoiseTableCreate(256);
	int differ = 0;
	for (int n = 0; n < 100; n++) {
		const float x = 0.37f * n, y = 0.11f * n + 0.5f;
		differ += simplexNoise2(a, x, y) != simplexNoise2(b, x, y);
	}
	// Some samples may coincide by chance, so a majority of differing values is enough.
	EXPECT_GT(differ, 50);
	simplexNoiseTableDestroy(a);
	simplexNoiseTableDestroy(b);
}

// Adjacent samples stay close everywhere, negative coordinates included (the
// cell is the floor of the skewed coordinate).
TEST(SimplexNoise, ContinuousAcrossZeroAndCellBorders)
{
	SimplexNoiseTable *t = simplexNoiseTableCreate(64);
	uint32_t words[256];
	simplexNoiseFillWords256(words);
	// A power-of-two step is exact in float, so u runs from -4 to 4 without drift over 4097
	// samples.
	const float step = 1.0f / 512.0f;
	float prev[7];
	for (int n = 0; n <= 4096; n++) {
		const float u = -4.0f + n * step;
		// Each coordinate has its own slope and offset, so they change sign at different samples:
		// x at u = 0, w at u = 0.2.
		const float x = u, y = 0.7f * u + 0.05f, z = -0.3f * u + 0.2f, w = 0.5f * u - 0.1f;
		float v[7];
		v[0] = simplexNoise2(t, x, y);
		v[1] = simplexNoise3(t, x, y, z);
		v[2] = simplexNoise4(t, x, y, z, w);
		simplexNoise3x4(words, x, y, z, v + 3);
		if (n) {
			for (int k = 0; k < 7; k++)
				ASSERT_LT(fabsf(v[k] - prev[k]), 0.05f) << "channel " << k << " at " << u;
		}
		memcpy(prev, v, sizeof v);
	}
	simplexNoiseTableDestroy(t);
}

TEST(SimplexNoise, BitHelpers)
{
	const struct {
		uint32_t v;
		int lz;
		uint32_t next;
	} cases[] = {{0, 32, 0}, {1, 31, 1}, {5, 29, 8}, {8, 28, 8}, {0x80000000u, 0, 0x80000000u}, {0x80000001u, 0, 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(leadingZeros32(c.v), c.lz) << c.v;
		EXPECT_EQ(nextPowerOfTwo(c.v), c.next) << c.v;
	}
	// Truncation goes toward zero: -1.7 gives -1, where a floor would give -2.
	EXPECT_EQ(truncFloatToInt(-1.7f), -1);
	EXPECT_EQ(truncFloatToInt(2.9f), 2);
}

} // namespace
