#include "hk_test.h"
#include "hk_asserthook.h"
#include "rand.h"

// The first tests rely on the process-wide generators being untouched: they
// run first in this program.

TEST(Rand, LcgDefaultStateSequence)
{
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

TEST(Rand, StaticSourcesRepeatInEveryProcess)
{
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
