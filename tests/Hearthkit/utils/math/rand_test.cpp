#include <math.h>
#include <string.h>

#include <limits>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "rand.h"

// The cases that rely on the process-wide generators being untouched run in a
// child.

TEST(Rand, LcgDefaultStateSequence)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Rand.LcgDefaultStateSequence"), 0u);
		return;
	}
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_LCG), 0x22463449u);
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_LCG), 0xDC1280B9u);
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_LCG), 0xD84B3635u);
	// The state holds the last output: a caller state of that value continues.
	uint32_t s = 0xD84B3635u;
	uint32_t next = randomU32Seeded(&s, RandType_LCG);
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_LCG), next);
	EXPECT_EQ(s, next);

	uint32_t zero = 0;
	EXPECT_EQ(randomU32Seeded(&zero, RandType_LCG), 0x00261E27u);
	EXPECT_EQ(zero, 0x00261E27u);
}

TEST(Rand, RandIntBelowParkMiller)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Rand.RandIntBelowParkMiller"), 0u);
		return;
	}
	// From state 0: 48270, then 48271 * 48271 mod (2^31 - 1) - 1.
	EXPECT_EQ(randIntBelow(0x7FFFFFFF), 48270);
	EXPECT_EQ(randIntBelow(0), 0);  // does not advance
	EXPECT_EQ(randIntBelow(-5), 0);
	EXPECT_EQ(randIntBelow(0x7FFFFFFF), 182605793);
	// n = 1 gives 0 and advances: the next full-range value is the third step.
	EXPECT_EQ(randIntBelow(1), 0);
	EXPECT_EQ(randIntBelow(0x7FFFFFFF), (int)((48271ull * 182605794ull) % 2147483647ull * 48271ull % 2147483647ull - 1));
	for (int i = 0; i < 1000; i++) {
		int v = randIntBelow(6);
		ASSERT_GE(v, 0);
		ASSERT_LT(v, 6);
	}
}

TEST(Rand, MersenneTableSequences)
{
	struct Case { uint32_t seed; uint32_t first[3]; } cases[] = {
		{ 341421005u, { 2191631517u, 1858357892u, 3492363875u } },
		{ 0u, { 878314910u, 1456644717u, 1825201040u } },
	};
	for (const Case &c : cases) {
		MersenneTable *t = mersenneTableCreate(c.seed);
		ASSERT_TRUE(t);
		for (uint32_t v : c.first)
			EXPECT_EQ(randomMersenneU32(t), v) << c.seed;
		mersenneTableDestroy(t);
	}

	// 623 draws per generation: word 0 is skipped and the 624th draw regenerates.
	MersenneTable *t = mersenneTableCreate(7);
	for (int i = 0; i < 623; i++)
		randomMersenneU32(t);
	EXPECT_EQ(t->index, 0u);
	uint32_t word1Before = t->words[1];
	randomMersenneU32(t);
	EXPECT_EQ(t->index, 2u);
	EXPECT_NE(t->words[1], word1Before);
	mersenneTableDestroy(t);
}

TEST(Rand, LatticeTablesOfAFreshProcess)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Rand.LatticeTablesOfAFreshProcess"), 0u);
		return;
	}
	// Before latticeNoiseInit every table entry is 0, and so is the noise.
	EXPECT_EQ(gLatticeP[5], 0);
	EXPECT_EQ(gLatticeG[5], 0.0f);
	EXPECT_EQ(latticeNoise2(1.3f, 2.7f, 1.0f), 0.0f);
	latticeNoiseInit();
	const int p[8] = {0, 6, 21, 23, 50, 44, 27, 27};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(gLatticeP[i], p[i]) << i;
	EXPECT_NEAR(gLatticeG[0], 0.9544383f, 1e-7f);
	EXPECT_NEAR(gLatticeG[1], -0.7280554f, 1e-7f);
	for (int i = 0; i < 64; i++) {
		EXPECT_GE(gLatticeP[i], 0);
		EXPECT_LE(gLatticeP[i], 63);
		EXPECT_GE(gLatticeG[i], -1.0f);
		EXPECT_LT(gLatticeG[i], 1.0f);
	}
	// The same generator: the first value is one LCG step from 0.
	uint32_t s = 0;
	float first = randomPositiveF32Seeded(&s, RandType_LCG);
	EXPECT_EQ(gLatticeP[0], (int)(first * 64));
	EXPECT_EQ(gLatticeG[0], randomF32Seeded(&s, RandType_LCG));
}

TEST(Rand, StaticSourcesRepeatInEveryProcess)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Rand.StaticSourcesRepeatInEveryProcess"), 0u);
		return;
	}
	randomInitSeeds();
	// The fixed-seed table was never drawn from, so start-up seeded it with
	// 341421005: its draws after the 16384 table words and the counter word
	// continue the same sequence as a fresh table of that seed.
	MersenneTable *ref = mersenneTableCreate(341421005u);
	uint32_t tableWords[16384];
	for (uint32_t &w : tableWords)
		w = randomMersenneU32(ref);
	uint32_t counter = randomMersenneU32(ref);
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_MersenneStatic), randomMersenneU32(ref));

	// TableStatic with the process counter: table[(counter + 1) & 0x3FFF].
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_TableStatic), tableWords[(counter + 1) & 0x3FFF]);
	// A caller counter of 16383 reads table[0] and is left at 16384.
	uint32_t c = 16383;
	EXPECT_EQ(randomU32Seeded(&c, RandType_TableStatic), tableWords[0]);
	EXPECT_EQ(c, 16384u);
	mersenneTableDestroy(ref);

	// The clock-seeded table of type 2 reads the same way.
	uint32_t a = 0xFFFFFFFFu, b = 16383;
	EXPECT_EQ(randomU32Seeded(&a, RandType_Table), randomU32Seeded(&b, RandType_Table));
}

TEST(Rand, BadSourcesReportAndGiveZero)
{
	HkAssertRecorder rec;
	uint32_t s = 5;
	EXPECT_EQ(randomU32Seeded(&s, (RandType)5), 0u);
	EXPECT_STREQ(rec.last().text, "Unsupported RandType: 5\n");
	EXPECT_EQ(randomU32Seeded(&s, (RandType)-1), 0u);
	EXPECT_STREQ(rec.last().text, "Unsupported RandType: -1\n");
	EXPECT_EQ(s, 5u);

	EXPECT_EQ(randomU32Seeded(&s, RandType_Mersenne), 0u);
	EXPECT_STREQ(rec.last().text, "You can't pass a seed with RandType_Mersenne! Instead, use mersenneTableCreate() to create a mersenne table, and then pass that pointer to randomMersenneX()!");
	EXPECT_EQ(randomU32Seeded(&s, RandType_MersenneStatic), 0u);
	EXPECT_EQ(s, 5u);
	EXPECT_EQ(rec.errors(), 4);
}

TEST(Rand, Conversions)
{
	// From the initial LCG state 0x8F8F8F8F.
	uint32_t s = 0x8F8F8F8Fu;
	EXPECT_NEAR(randomPositiveF32Seeded(&s, RandType_LCG), 0.1338836f, 1e-7f);
	EXPECT_EQ(s, 0x22463449u);
	s = 0x8F8F8F8Fu;
	EXPECT_FLOAT_EQ(randomF32Seeded(&s, RandType_LCG), (float)0x22463449 / 2147483648.0f);

	// The positive conversion stays in [0, 0.99999899]: one rounding of
	// the exact product, never 1.
	for (uint32_t n = 0; n < 200000; n++) {
		uint32_t st = n * 2654435761u, copy = st;
		float f = randomPositiveF32Seeded(&st, RandType_LCG);
		ASSERT_GE(f, 0.0f);
		ASSERT_LE(f, 0.99999899f);
		// Reference: the draw times the constant, in double (exact to 53
		// bits), rounded to float: equal except on a double-rounding tie.
		uint32_t r = st;
		double ref = (double)r * (double)0.99999899f * (1.0 / 4294967296.0);
		ASSERT_NEAR(f, (float)ref, 6e-8f * f + 1e-30f) << copy;
	}
}

TEST(Rand, RangesAndFloats)
{
	for (int i = 0; i < 2000; i++) {
		int v = randomIntInRange(-5, 5);
		ASSERT_GE(v, -5);
		ASSERT_LE(v, 5);
		float f = randomFloatInRange(2.0f, 3.0f);
		ASSERT_GE(f, 2.0f);
		ASSERT_LT(f, 3.0f);
	}
	// min + draw mod span, in unsigned arithmetic.
	uint32_t a = 1234, b = 1234;
	int v = randomIntInRangeSeeded(&a, RandType_LCG, 10, 19);
	EXPECT_EQ(v, 10 + (int)(randomU32Seeded(&b, RandType_LCG) % 10));
	EXPECT_EQ(a, b);
	// A span of all 2^32 values: the plain draw (no division by zero).
	a = 99;
	b = 99;
	EXPECT_EQ((uint32_t)randomIntInRangeSeeded(&a, RandType_LCG, INT32_MIN, INT32_MAX), randomU32Seeded(&b, RandType_LCG));
	a = 5;
	b = 5;
	EXPECT_EQ((uint32_t)randomIntInRangeSeeded(&a, RandType_LCG, 5, 4), randomU32Seeded(&b, RandType_LCG));
	(void)randomIntInRange(INT32_MIN, INT32_MAX);
	EXPECT_EQ(randomIntInRange(7, 7), 7);

	// Sphere points lie on the sphere and cover it.
	uint32_t st = 42;
	double mean[3] = {0, 0, 0};
	for (int i = 0; i < 5000; i++) {
		Vec3 p;
		randomSpherePointSeeded(&st, RandType_LCG, 2.5f, p);
		ASSERT_NEAR(lengthVec3(p), 2.5f, 1e-5f);
		for (int k = 0; k < 3; k++)
			mean[k] += p[k] / 5000;
	}
	for (int k = 0; k < 3; k++)
		EXPECT_NEAR(mean[k], 0, 0.12) << k;
}

TEST(Rand, WeightedChoiceAndDice)
{
	const float w[2] = {0.25f, 0.25f};
	for (int i = 0; i < 200; i++) {
		// The state holds the last output: predict the next positive draw.
		uint32_t s = randomU32Seeded(nullptr, RandType_LCG);
		float next = randomPositiveF32Seeded(&s, RandType_LCG);
		uint32_t idx = randomWeightedIndex(w, 2);
		EXPECT_EQ(idx, next <= 0.25f ? 0u : 1u) << next;
	}
	const float w3[3] = {0.5f, 0.3f, 0.2f};
	int hits[3] = {};
	for (int i = 0; i < 10000; i++)
		hits[randomWeightedIndex(w3, 3)]++;
	EXPECT_NEAR(hits[0], 5000, 300);
	EXPECT_NEAR(hits[1], 3000, 300);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(randomWeightedIndex(w3, 0), 0u);
		EXPECT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "uiWeightCount > 0");
	}

	EXPECT_EQ(randomDiceRoll(0, 6), 0);
	EXPECT_EQ(randomDiceRoll(3, 0), 0);
	EXPECT_EQ(randomDiceRoll(-1, 6), 0);
	for (int i = 0; i < 500; i++) {
		int r = randomDiceRoll(3, 6);
		ASSERT_GE(r, 3);
		ASSERT_LE(r, 18);
	}
	EXPECT_EQ(randomDiceRoll(4, 1), 4);

	// Table dice read the fixed-seed table through the counter.
	uint32_t c = 16383, read = 16383;
	uint32_t word0 = randomU32Seeded(&read, RandType_TableStatic);
	uint32_t word1 = randomU32Seeded(&read, RandType_TableStatic);
	EXPECT_EQ(randomDiceRollTable(&c, 2, 6), (int)(word0 % 6 + 1 + word1 % 6 + 1));
	EXPECT_EQ(c, 16385u);
	EXPECT_EQ(randomDiceRollTable(&c, 0, 6), 0);
	EXPECT_EQ(randomDiceRollTable(&c, 2, -1), 0);
	EXPECT_EQ(c, 16385u);
	for (int i = 0; i < 100; i++) {
		int r = randomDiceRollTable(nullptr, 2, 10);
		ASSERT_GE(r, 2);
		ASSERT_LE(r, 20);
	}
}

TEST(Rand, SpreadSpherePoints)
{
	const int n = 40;
	Vec3 a[n], b[n], c[n];
	uint32_t s1 = 7, s2 = 7, s3 = 7;
	randomSpreadSpherePoints(&s1, RandType_LCG, 1.0f, n, 5.0f, a); // clamped to 0.9
	randomSpreadSpherePoints(&s2, RandType_LCG, 1.0f, n, 0.9f, b);
	EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
	randomSpreadSpherePoints(&s3, RandType_LCG, 3.0f, n, 0.9f, c);
	for (int i = 0; i < n; i++) {
		EXPECT_NEAR(lengthVec3(a[i]), 1.0f, 1e-5f);
		for (int k = 0; k < 3; k++)
			EXPECT_FLOAT_EQ(c[i][k], a[i][k] * 3.0f);
	}
	// Kept apart: with room on the sphere (spread 0.4) no pair is closer
	// than the threshold angle; at 0.9 the later points run out of room and
	// take their 60000th candidate.
	Vec3 d[n];
	uint32_t s4 = 11;
	randomSpreadSpherePoints(&s4, RandType_LCG, 1.0f, n, 0.4f, d);
	double threshold = cos(sqrt(4.0 / n) * 2 * 0.4);
	for (int i = 1; i < n; i++)
		for (int j = 0; j < i; j++)
			EXPECT_LE(dotVec3(d[i], d[j]), threshold + 1e-6) << i << " " << j;
	randomSpreadSpherePoints(&s1, RandType_LCG, 1.0f, 0, 0.5f, a);

	const int cols = 8, rows = 5;
	Vec3 g[cols * rows], g2[cols * rows];
	uint32_t t1 = 3, t2 = 3;
	randomSpreadSpherePointsGrid(&t1, RandType_LCG, 1.0f, cols, rows, g);
	randomSpreadSpherePointsGrid(&t2, RandType_LCG, 2.0f, cols, rows, g2);
	for (int i = 0; i < cols * rows; i++) {
		EXPECT_NEAR(lengthVec3(g[i]), 1.0f, 1e-5f);
		EXPECT_FLOAT_EQ(g2[i][1], g[i][1] * 2.0f);
	}
	// Neighbours in the grid are not the same point.
	for (int i = 1; i < cols * rows; i++)
		EXPECT_LT(dotVec3(g[i], g[i - 1]), 0.9999f);
}

TEST(Rand, LatticeNoise)
{
	// Tables were filled by the tests above; the field is mirrored,
	// repeats every 64 cells and meets the corner values at lattice points.
	const float scales[] = {1.0f, 3.5f, 0.25f};
	for (float sc : scales) {
		for (int i = 0; i < 50; i++) {
			float x = i * 0.37f - 9.0f, y = i * 0.61f - 3.0f, z = i * 0.13f;
			EXPECT_EQ(latticeNoise2(x, y, sc), latticeNoise2(-x, y, sc));
			EXPECT_EQ(latticeNoise2(x, y, sc), latticeNoise2(x, -y, sc));
			EXPECT_EQ(latticeNoise3(x, y, z, sc), latticeNoise3(-x, -y, -z, sc));
			EXPECT_NEAR(latticeNoise2(x, y, sc), latticeNoise2(fabsf(x) + 64 * sc, y, sc), 2e-3f);
			float v = latticeNoise2(x, y, sc);
			EXPECT_GE(v, -1.0f);
			EXPECT_LE(v, 1.0f);
		}
	}
	for (int ix = 0; ix < 70; ix += 3)
		for (int iy = 0; iy < 70; iy += 5) {
			float v = latticeNoise2((float)ix, (float)iy, 1.0f);
			EXPECT_EQ(v, gLatticeG[latticeHash2(ix, iy)]) << ix << " " << iy;
			EXPECT_EQ(latticeNoise3((float)ix, (float)iy, 2.0f, 1.0f), gLatticeG[latticeHash3(ix, iy, 2)]);
		}
	EXPECT_EQ(latticeHash2(3, 5), gLatticeP[(gLatticeP[5] + 3) & 63]);
	EXPECT_EQ(latticeHash3(-1, 70, 64), gLatticeP[(gLatticeP[(gLatticeP[0] + 70) & 63] - 1) & 63]);
	// Huge coordinates keep their exact cell; non-finite ones give defined values.
	EXPECT_EQ(latticeNoise2(64.0f * 1e6f, 0.0f, 1.0f), gLatticeG[latticeHash2(0, 0)]);
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	EXPECT_EQ(latticeNoise2(inf, 1.0f, 1.0f), latticeNoise2(0.0f, 1.0f, 1.0f));
	EXPECT_EQ(latticeNoise2(nan, 1.0f, 1.0f), latticeNoise2(0.0f, 1.0f, 1.0f));
	(void)latticeNoise2(1.0f, 1.0f, 0.0f);

	EXPECT_EQ(noiseFade(0), 0.0f);
	EXPECT_EQ(noiseFade(1), 1.0f);
	EXPECT_EQ(noiseFade(0.5f), 0.5f);
	const float c4[4] = {1, 2, 3, 4};
	EXPECT_EQ(noiseLerp2(c4, 0, 0), 1.0f);
	EXPECT_EQ(noiseLerp2(c4, 1, 0), 2.0f);
	EXPECT_EQ(noiseLerp2(c4, 0, 1), 3.0f);
	EXPECT_EQ(noiseLerp2(c4, 0.5f, 0.5f), 2.5f);
	const float c8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(noiseLerp3(c8, 0, 0, 1), 5.0f);
	EXPECT_EQ(noiseLerp3(c8, 1, 1, 1), 8.0f);
	EXPECT_EQ(noiseLerp3(c8, 0.5f, 0.5f, 0.5f), 4.5f);

	// Octaves: none when maxScale ≤ minScale; a minScale ≤ 0 still ends.
	EXPECT_EQ(latticeNoiseFractal2(1.5f, 2.5f, 4.0f, 4.0f, 1.0f), 0.0f);
	float one = latticeNoiseFractal2(1.5f, 2.5f, 2.0f, 4.0f, 1.0f);
	EXPECT_EQ(one, latticeNoise2(1.5f, 2.5f, 4.0f));
	float two = latticeNoiseFractal3(1.5f, 2.5f, 0.5f, 1.0f, 4.0f, 2.0f);
	EXPECT_FLOAT_EQ(two, latticeNoise3(1.5f, 2.5f, 0.5f, 4.0f) + latticeNoise3(1.5f, 2.5f, 0.5f, 2.0f) / 4.0f);
	EXPECT_TRUE(std::isfinite(latticeNoiseFractal2(1.5f, 2.5f, -1.0f, 4.0f, 1.0f)));

	struct R {
		float x;
		int r;
	} rounds[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {0.49f, 0}, {-7.6f, -8}, {1e9f, 1000000000}};
	for (const R &r : rounds)
		EXPECT_EQ(roundFloatToInt(r.x), r.r) << r.x;
}

TEST(Rand, RacingDrawsStayInsideTheTables)
{
	// A caller table with a corrupt index is reduced, not read past its end.
	MersenneTable *t = mersenneTableCreate(5);
	t->index = 0xFFFFFFF0u;
	randomMersenneU32(t);
	EXPECT_LT(t->index, 624u);
	mersenneTableDestroy(t);
	uint32_t c = 0xFFFFFFFFu;
	randomU32Seeded(&c, RandType_Table);
	EXPECT_EQ(c, 0u);
}
