/*
 * Checks how colour sets pass through the text parser and where single colours are allocated. One
 * test reads a set from text, writes it out and reads that again, and the two structs must compare
 * equal. The other creates and destroys one colour and watches the count of its memory pool.
 */
#include "hk_test.h"
#include "hk_autoruns.h"

#include <string>

#include "UIColor.h"
#include "UIColor_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "memorypool.h"
#include "parsetableinfo.h"
#include "structcompare.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

// The set's name stands on its opening line; a colour is one line, its
// weight may be left out.
const char *kSet = "Warm\n"
				   "{\n"
				   "\tColor 1 0.5 0 1 2\n"
				   "\tColor 0.25 0.25 0.25 1\n"
				   "\tRowSize 2\n"
				   "}\n";

TEST(UIColor, ASetReadsOneLineColoursAndWritesThemBack)
{
	UIColorSet *set = (UIColorSet *)StructCreate(parse_UIColorSet);
	ASSERT_EQ(ParserReadText(kSet, parse_UIColorSet, set, 0, "warm.txt", __FUNCTION__, __LINE__), 1);
	EXPECT_STREQ(set->Name, "Warm");
	EXPECT_EQ(set->RowSize, 2);
	// The file name comes from the argument of the read, not from the text.
	EXPECT_STREQ(set->Filename, "warm.txt");
	ASSERT_EQ(eaSize(&set->Color), 2);
	const UIColor *a = set->Color[0], *b = set->Color[1];
	EXPECT_FLOAT_EQ(a->color[0], 1.0f);
	EXPECT_FLOAT_EQ(a->color[1], 0.5f);
	EXPECT_FLOAT_EQ(a->color[2], 0.0f);
	EXPECT_FLOAT_EQ(a->color[3], 1.0f);
	EXPECT_FLOAT_EQ(a->RandomWeight, 2.0f);
	EXPECT_FLOAT_EQ(b->color[0], 0.25f);
	// The second colour line has no fifth number, so its weight stays 0.
	EXPECT_FLOAT_EQ(b->RandomWeight, 0.0f);

	char *s = NULL;
	ParserWriteText(&s, parse_UIColorSet, set, 0, 0, 0, 0, 0, NULL);
	UIColorSet *back = (UIColorSet *)StructCreate(parse_UIColorSet);
	// The written text is printed on failure, since it shows which field was lost.
	EXPECT_EQ(ParserReadText(s, parse_UIColorSet, back, 0, "warm.txt", __FUNCTION__, __LINE__), 1) << s;
	EXPECT_EQ(StructCompare(parse_UIColorSet, set, back, 0, 0, 0), 0) << s;
	estrDestroy(&s);
	StructDestroy(parse_UIColorSet, back);
	StructDestroy(parse_UIColorSet, set);
}

TEST(UIColor, ColoursComeFromTheirOwnPool)
{
	MemoryPool *pool = ParserGetTableMemPool(parse_UIColor);
	ASSERT_TRUE(pool);
	// Only the difference is checked, as other colours may already be in the pool.
	int before = mpGetAllocatedCount(pool);
	UIColor *c = (UIColor *)StructCreate(parse_UIColor);
	ASSERT_TRUE(c);
	EXPECT_EQ(mpGetAllocatedCount(pool), before + 1);
	StructDestroy(parse_UIColor, c);
	EXPECT_EQ(mpGetAllocatedCount(pool), before);
	EXPECT_FALSE(ParserGetTableMemPool(parse_UIColorSet));
}

} // namespace
