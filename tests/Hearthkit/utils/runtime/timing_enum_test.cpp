// Enum-named profiler zones: names, statics and the values that have none.
#include "hk_test.h"

#include "structdefines.h"
#include "timing_enum.h"

TEST(EnumZones, NamesStaticsAndBadValues)
{
	// clang-format off
	static const StaticDefine colours[] = {
		{DEFINE_INT, 0}, {"Red", 10}, {"Blue", 12}, {"Green", 13}, {DEFINE_END, 0},
	};
	static const StaticDefine empty[] = {{DEFINE_INT, 0}, {DEFINE_END, 0}};
	static const StaticDefine huge[] = {{DEFINE_INT, 0}, {"Low", -10}, {"High", 4090}, {DEFINE_END, 0}};
	// clang-format on
	static PerfInfoStaticData *table;
	static int lo, hi;
	struct Case {
		int value;
		int code;
		int index;
		const char *name;
	};
	// clang-format off
	const Case cases[] = {
		{10, 0, 0, "Red"},
		{13, 0, 3, "Green"},
		{11, 2, 1, nullptr},   // inside the range, no name
		{9,  3, 4, nullptr},   // below: the spare static
		{14, 3, 4, nullptr},   // above
		{-2147483647 - 1, 3, 4, nullptr},
	};
	// clang-format on
	for (const Case &c : cases) {
		const char *name = "unset";
		int index = -1;
		EXPECT_EQ(timerZoneForEnumValue(&table, &name, c.value, &lo, &hi, colours, &index), c.code) << c.value;
		EXPECT_EQ(index, c.index) << c.value;
		if (c.name) {
			EXPECT_STREQ(name, c.name);
		} else {
			EXPECT_EQ(name, nullptr);
		}
	}
	EXPECT_EQ(lo, 10);
	EXPECT_EQ(hi, 13);
	static PerfInfoStaticData *emptyTable, *hugeTable;
	int elo = 0, ehi = 0, index = -1;
	const char *name = nullptr;
	EXPECT_EQ(timerZoneForEnumValue(&emptyTable, &name, 0, &elo, &ehi, empty, &index), 1);
	EXPECT_EQ(emptyTable, nullptr);
	EXPECT_EQ(timerZoneForEnumValue(&hugeTable, &name, 0, &elo, &ehi, huge, &index), 1); // 4,101 values
	EXPECT_EQ(hugeTable, nullptr);
}
