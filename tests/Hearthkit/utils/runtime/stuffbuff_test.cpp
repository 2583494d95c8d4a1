// StuffBuff growth: doubling, or what is needed plus one; texts stay
// terminated without counting the terminator.
#include "hk_test.h"

#include <string.h>

#include "hk_asserthook.h"
#include "stuffbuff.h"

TEST(StuffBuff, BinaryAppendsGrowByDoublingOrByWhatIsNeeded)
{
	StuffBuff sb;
	initStuffBuff(&sb, 4);
	EXPECT_EQ(sb.size, 4);
	EXPECT_EQ(sb.idx, 0);
	EXPECT_STREQ(sb.file, __FILE__);
	addBinaryDataToStuffBuff(&sb, "abc", 3);
	EXPECT_EQ(sb.size, 4);
	addBinaryDataToStuffBuff(&sb, "de", 2); // 5 > 4: doubled
	EXPECT_EQ(sb.size, 8);
	char big[40];
	memset(big, 'x', sizeof(big));
	addBinaryDataToStuffBuff(&sb, big, 40); // doubling is not enough: 45 + 1
	EXPECT_EQ(sb.size, 46);
	EXPECT_EQ(sb.idx, 45);
	EXPECT_EQ(memcmp(sb.buff, "abcdex", 6), 0);
	clearStuffBuff(&sb);
	EXPECT_EQ(sb.idx, 0);
	EXPECT_EQ(sb.buff[0], 0);
	EXPECT_EQ(sb.size, 46);
	freeStuffBuff(&sb);
	EXPECT_EQ(sb.buff, nullptr);
	EXPECT_EQ(sb.size, 0);
	EXPECT_EQ(sb.file, nullptr);
}

TEST(StuffBuff, StringAppendsStayTerminated)
{
	StuffBuff sb;
	initStuffBuff(&sb, 2);
	addStringToStuffBuff(&sb, "hello");
	addStringToStuffBuff(&sb, " world");
	EXPECT_EQ(sb.idx, 11);
	EXPECT_STREQ(sb.buff, "hello world");
	stuffBuffSetCapacity(&sb, 5); // below the used length minus one: kept
	EXPECT_GE(sb.size, 12);
	{
		HkAssertRecorder rec;
		addStringToStuffBuff(&sb, NULL);
		EXPECT_TRUE(rec.raised("s"));
	}
	EXPECT_EQ(sb.idx, 11);
	freeStuffBuff(&sb);
}
