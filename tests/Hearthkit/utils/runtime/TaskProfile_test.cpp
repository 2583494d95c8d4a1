// Task profile ticks and the two registered profile tables.
#include "hk_test.h"
#include "hk_startup.h"

#include <windows.h>

#include "TaskProfile.h"
#include "TaskProfile_h_ast.h"
#include "parsetableinfo.h"

// Checks the tick clock, the field tables that describe the two profile structs, and the start,
// stop and byte-count helpers. Ticks are those of the performance counter, so multiplying the
// milliseconds per tick by its frequency has to give 1000.
TEST(TaskProfile, MillisecondsPerTickTimesTheFrequencyIsOneSecond)
{
	LARGE_INTEGER frequency;
	ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
	EXPECT_DOUBLE_EQ(taskProfileMsPerTick() * (double)frequency.QuadPart, 1000.0);
	int64_t a = taskProfileReadTicks();
	int64_t b = taskProfileReadTicks();
	EXPECT_GT(a, 0);
	// Two reads in a row may fall on the same tick, so equality is allowed.
	EXPECT_GE(b, a);
}

TEST(TaskProfile, TablesRegisterOnceWithTheirSizesAndNames)
{
	parseTableRegister_TaskProfileTime();
	parseTableRegister_TaskProfile();
	// Registering a second time must leave the table as it was.
	parseTableRegister_TaskProfile();
	struct Case {
		ParseTable *table;
		const char *name;
		int size;
	};
	const Case cases[] = {{parse_TaskProfileTime, "TaskProfileTime", 16}, {parse_TaskProfile, "TaskProfile", 32}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_STREQ(ParserGetTableName(c.table), c.name);
		EXPECT_EQ(ParserGetTableSize(c.table), c.size);
		EXPECT_STREQ(ParserGetTableHeaderFile(c.table), "TaskProfile.h");
	}
	// The embedded time and the two byte counts, in order.
	EXPECT_STREQ(parse_TaskProfile[2].name, "totalTaskTime");
	EXPECT_EQ(parse_TaskProfile[2].subtable, parse_TaskProfileTime);
	// Pooled as "BytesRead": the library's progress records declare that
	// form, which start-up registration meets first.
	EXPECT_STREQ(parse_TaskProfile[3].name, "BytesRead");
	EXPECT_STREQ(parse_TaskProfile[4].name, "bytesWrite");
	EXPECT_STREQ(parse_TaskProfileTime[2].name, "totalTimeAccum");
	EXPECT_STREQ(parse_TaskProfileTime[3].name, "startTimeMarker");
}

TEST(TaskProfile, StartStopAccumulatesAndWritesCountAsReads)
{
	TaskProfile p = {};
	// Starting from 5 rather than 0 shows that stop adds to the total instead of overwriting it.
	p.totalTaskTime.totalTimeAccum = 5;
	taskProfileStart(&p);
	int64_t marker = p.totalTaskTime.startTimeMarker;
	EXPECT_GT(marker, 0);
	taskProfileStop(&p);
	// Stop clears the marker that start had set.
	EXPECT_EQ(p.totalTaskTime.startTimeMarker, 0);
	EXPECT_GE(p.totalTaskTime.totalTimeAccum, 5);
	taskProfileAddRead(&p, 10);
	taskProfileAddWrite(&p, 3);
	// A write counts in both fields: 10 read plus 3 written gives 13.
	EXPECT_EQ(p.bytesRead, 13);
	EXPECT_EQ(p.bytesWrite, 3);
}
