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

TEST(StuffBuff, FormattedRecordsStandNulSeparated)
{
	StuffBuff sb;
	initStuffBuff(&sb, 4);
	addToStuffBuff(&sb, "%s=%d", "alpha", 12);     // 8 + NUL: 4 -> 8 -> 16
	EXPECT_EQ(sb.idx, 9);
	EXPECT_EQ(sb.size, 16);
	addToStuffBuff(&sb, "%I64d", (long long)-5000000000LL);
	addToStuffBuff(&sb, "");
	EXPECT_EQ(sb.idx, 9 + 12 + 1);
	// Records one after another, each with its NUL.
	const char *p = sb.buff;
	EXPECT_STREQ(p, "alpha=12");
	p += strlen(p) + 1;
	EXPECT_STREQ(p, "-5000000000");
	p += strlen(p) + 1;
	EXPECT_STREQ(p, "");
	// A long record doubles until it fits.
	char big[300];
	memset(big, 'q', sizeof(big) - 1);
	big[sizeof(big) - 1] = 0;
	addToStuffBuff(&sb, "[%s]", big);
	EXPECT_EQ(sb.size, 512);
	EXPECT_EQ(sb.idx, 22 + 302);
	EXPECT_EQ(sb.buff[22], '[');
	EXPECT_EQ(sb.buff[22 + 300], ']');
	EXPECT_EQ(sb.buff[22 + 301], 0);
	freeStuffBuff(&sb);

	// From a record with no storage at all.
	StuffBuff empty;
	initStuffBuff(&empty, 0);
	addToStuffBuff(&empty, "%05x", 255);
	EXPECT_EQ(empty.idx, 6);
	EXPECT_STREQ(empty.buff, "000ff");
	freeStuffBuff(&empty);
}

TEST(StuffBuff, IntegersAppendAsDecimalText)
{
	StuffBuff sb;
	initStuffBuff(&sb, 1);
	const int values[] = {0, 7, -1, 2147483647, (int)0x80000000u};
	for (int v : values)
		addIntToStuffBuff(&sb, v);
	EXPECT_STREQ(sb.buff, "07-12147483647-2147483648");
	EXPECT_EQ(sb.idx, 25);
	freeStuffBuff(&sb);
}
