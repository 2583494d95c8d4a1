// Start-up seeding in a process that drew from the fixed-seed table first:
// that table stays seeded with 0, so its sequences differ from a process
// that drew nothing before randomInitSeeds.
#include <windows.h>

#include "hk_test.h"
#include "rand.h"

TEST(RandSeedOrder, DrawBeforeSeedingKeepsSeedZero)
{
	MersenneTable *ref = mersenneTableCreate(0);
	// A draw before start-up seeds the fixed-seed table with 0.
	EXPECT_EQ(randomU32Seeded(nullptr, RandType_MersenneStatic), randomMersenneU32(ref));

	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t100 = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	uint32_t before = (uint32_t)(t100 / 10000000u - 11644473600ull);
	randomInitSeeds();

	// Start-up only regenerated it: the 16384 table words continue the
	// seed-0 sequence at the next generation (word 0 skipped, 623 draws each).
	for (int i = 1; i < 623; i++)
		randomMersenneU32(ref);
	uint32_t c = 16383;
	EXPECT_EQ(randomU32Seeded(&c, RandType_TableStatic), randomMersenneU32(ref));
	c = 0;
	EXPECT_EQ(randomU32Seeded(&c, RandType_TableStatic), randomMersenneU32(ref));
	mersenneTableDestroy(ref);

	// A fresh table of the start-up seed gives other values.
	MersenneTable *fresh = mersenneTableCreate(341421005u);
	c = 16383;
	EXPECT_NE(randomU32Seeded(&c, RandType_TableStatic), randomMersenneU32(fresh));
	mersenneTableDestroy(fresh);

	// The LCG default state and the table-2 counter hold the time in seconds.
	uint32_t s = randomU32Seeded(nullptr, RandType_LCG);
	bool matched = false;
	for (uint32_t t = before; t <= before + 3 && !matched; t++) {
		uint32_t st = t;
		matched = randomU32Seeded(&st, RandType_LCG) == s;
	}
	EXPECT_TRUE(matched);
	uint32_t counter = before;
	uint32_t viaProcess = randomU32Seeded(nullptr, RandType_Table);
	bool counterMatched = false;
	for (uint32_t t = before; t <= before + 3 && !counterMatched; t++) {
		counter = t;
		counterMatched = randomU32Seeded(&counter, RandType_Table) == viaProcess;
	}
	EXPECT_TRUE(counterMatched);
}
