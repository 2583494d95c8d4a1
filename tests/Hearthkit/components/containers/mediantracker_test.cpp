// MedianTracker: compaction by merging neighbours and percentiles.
#include <math.h>
#include <stdint.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "estring.h"
#include "mediantracker.h"
#include "mediantracker_h_ast.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

#include <string>

extern "C" void hearthkitDoAutoRuns(void);

namespace {

class MedianTrackerTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(MedianTrackerTest, CompactsWhenFull)
{
	MedianTracker *mt = MedianTracker_Create(3);
	// The bound is rounded up to an even number, so a full tracker merges in pairs with no value
	// left over.
	EXPECT_EQ(mt->MaxSize, 4);
	for (float v : {4.0f, 2.0f, 3.0f})
		MedianTracker_AddValue(mt, v);
	EXPECT_EQ(ea32Size(&mt->Vals), 3);
	EXPECT_FALSE(mt->Sorted);
	// The fourth value reaches the bound: 1 2 3 4 is sorted and each pair becomes its mean, 1.5
	// and 3.5.
	MedianTracker_AddValue(mt, 1.0f);
	ASSERT_EQ(ea32Size(&mt->Vals), 2);
	EXPECT_TRUE(mt->Sorted);
	EXPECT_EQ(mt->Vals[0], 1.5f);
	EXPECT_EQ(mt->Vals[1], 3.5f);
	// x is clamped to 0..1 and interpolated between neighbours: 0.25 gives 1.5 + 0.25 * 2 = 2.
	struct { float x, value; } cases[] = {
		{0.5f, 2.5f}, {0.0f, 1.5f}, {-1.0f, 1.5f}, {1.0f, 3.5f}, {2.0f, 3.5f}, {0.25f, 2.0f},
	};
	for (const auto &c : cases)
		EXPECT_FLOAT_EQ(MedianTracker_GetPercentile(mt, c.x), c.value) << c.x;
	// NaN fails every ordered comparison and would slip through a plain clamp into the index; it
	// has to end at the lowest value.
	EXPECT_FLOAT_EQ(MedianTracker_GetPercentile(mt, NAN), 1.5f);
	MedianTracker_Destroy(mt);
}

TEST_F(MedianTrackerTest, PercentilesOfUnsortedValues)
{
	MedianTracker *mt = MedianTracker_Create(100);
	EXPECT_EQ(MedianTracker_GetPercentile(mt, 0.5f), 0.0f);
	MedianTracker_AddValue(mt, 7);
	EXPECT_EQ(MedianTracker_GetPercentile(mt, 0.9f), 7.0f);
	for (int i = 10; i >= 2; i--)
		MedianTracker_AddValue(mt, (float)i);
	// 2..10 and 7: sorted 2 3 4 5 6 7 7 8 9 10
	EXPECT_FLOAT_EQ(MedianTracker_GetPercentile(mt, 0.5f), 6.5f);
	// The position is x * (count - 1): 1/9 of 9 is 1, the second value, while 0.5 gives 4.5,
	// halfway between 6 and 7.
	EXPECT_FLOAT_EQ(MedianTracker_GetPercentile(mt, 1.0f / 9.0f), 3.0f);
	// 1000 values through a tracker of 100 keep the median near the middle.
	MedianTracker *big = MedianTracker_Create(100);
	// 617 shares no factor with 1000, so each of 0 to 999 comes up once, in scattered order. The
	// true median is 499.5; the tolerance allows for what merging loses.
	for (int i = 0; i < 1000; i++)
		MedianTracker_AddValue(big, (float)((i * 617) % 1000));
	EXPECT_LT(ea32Size(&big->Vals), 100);
	EXPECT_NEAR(MedianTracker_GetPercentile(big, 0.5f), 500.0f, 30.0f);
	MedianTracker_Destroy(big);
	MedianTracker_Destroy(mt);
	MedianTracker_Destroy(NULL);
	EXPECT_EQ(MedianTracker_GetPercentile(NULL, 0.5f), 0.0f);
}

TEST_F(MedianTrackerTest, NonPositiveSizeAsserts)
{
	HkAssertRecorder rec;
	EXPECT_EQ(MedianTracker_Create(0), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "iMaxValsToStore > 0");
}

TEST_F(MedianTrackerTest, WritesAndReadsThroughItsFieldTable)
{
	hearthkitDoAutoRuns();
	EXPECT_STREQ(ParserGetTableName(parse_MedianTracker), "MedianTracker");
	MedianTracker *mt = MedianTracker_Create(5);
	for (float v : {2.5f, -1.0f, 8.0f})
		MedianTracker_AddValue(mt, v);
	char *text = nullptr;
	ParserWriteText(&text, parse_MedianTracker, mt, 0, 0, 0, 0, 0, NULL);
	// The samples appear in the order they were added, and the text has no Sorted field, so the
	// tracker read back has to sort for itself before it answers.
	EXPECT_EQ(std::string(text ? text : ""), "\r\n{\r\n\tMaxSize 6\r\n\tVals 2.500000, -1.000000, 8.000000\r\n}\r\n");

	// The copy read back is the same tracker: same bound, same samples, and
	// it still compacts at the bound.
	MedianTracker *back = (MedianTracker *)StructCreate(parse_MedianTracker);
	ASSERT_TRUE(ParserReadText(text, parse_MedianTracker, back, 0, "mt", __FUNCTION__, __LINE__)) << text;
	EXPECT_EQ(back->MaxSize, 6);
	for (float x : {0.0f, 0.5f, 0.75f, 1.0f})
		EXPECT_EQ(MedianTracker_GetPercentile(back, x), MedianTracker_GetPercentile(mt, x)) << x;
	for (float v : {1.0f, 1.0f, 1.0f})
		MedianTracker_AddValue(back, v);
	// Three read and three added reach the bound of 6, and merging halves them.
	EXPECT_EQ(ea32Size(&back->Vals), 3);
	estrDestroy(&text);
	// Created through the field table, so it is destroyed through it as well.
	StructDestroy(parse_MedianTracker, back);
	MedianTracker_Destroy(mt);
}

} // namespace
