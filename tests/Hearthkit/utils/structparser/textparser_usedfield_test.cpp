// The used-field bit array belongs to its struct: destroy and reset free it,
// a copy or clone gets one of its own (also inside embedded sub-structs).
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include "earray.h"
#include "memtrack.h"
#include "textparser.h"
#include "textparserclone.h"
#include "tokenstore.h"

extern int giCurAutoRunStep;

namespace {

struct UfPart {
	int x;
	uint32_t *used;
	int usedSize;
};
struct UfRec {
	int a;
	int b;
	UfPart part; // embedded, with bits of its own
	uint32_t *used;
	int usedSize;
};
// clang-format off
ParseTable parse_UfPart[] = {
	{ "UfPart", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(UfPart), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(UfPart, x), 0, NULL, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(UfPart, used), offsetof(UfPart, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_UfRec[] = {
	{ "UfRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(UfRec), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(UfRec, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(UfRec, b), 0, NULL, 0, NULL },
	{ "part", TOK_STRUCT_X, offsetof(UfRec, part), sizeof(UfPart), parse_UfPart, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(UfRec, used), offsetof(UfRec, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int64_t liveBlocks()
{
	int64_t n = 0;
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++)
		if (MemTrackCounts *t = memTrackGetThreadTotals(slot))
			n += t->count;
	return n;
}

UfRec *marked(int a, int column)
{
	UfRec *r = (UfRec *)StructCreate(parse_UfRec);
	r->a = a;
	TokenSetSpecified(parse_UfRec, column, r, -1, 1);
	TokenSetSpecified(parse_UfPart, 1, &r->part, -1, 1);
	return r;
}

} // namespace

TEST(UsedFieldBits, DestroyResetCopyAndCloneLeaveNoBlocks)
{
	Earray_InitSystem();
	giCurAutoRunStep = 7;
	ParserSetTableInfoEx(parse_UfPart, sizeof(UfPart), "UfPart", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_UfRec, sizeof(UfRec), "UfRec", NULL, __FILE__, 0);
	StructDestroyVoid(parse_UfRec, marked(0, 1)); // first-use tables and plans are not the structs' blocks
	UfRec *warm = (UfRec *)StructClone(parse_UfRec, marked(0, 1));
	StructDestroyVoid(parse_UfRec, warm);

	int64_t start = liveBlocks();
	// Destroy frees both arrays.
	StructDestroyVoid(parse_UfRec, marked(1, 1));
	EXPECT_EQ(liveBlocks(), start);

	// Reset frees them and leaves nothing marked.
	UfRec *r = marked(2, 2);
	StructResetVoid(parse_UfRec, r);
	EXPECT_EQ(r->used, nullptr);
	EXPECT_EQ(r->usedSize, 0);
	EXPECT_FALSE(TokenIsSpecified(parse_UfRec, 2, r, -1, 0));
	StructDestroyVoid(parse_UfRec, r);
	EXPECT_EQ(liveBlocks(), start);

	// A copy over a marked struct: the old arrays are freed, the new ones
	// are the destination's own with the source's bits.
	UfRec *src = marked(3, 1);
	UfRec *dst = marked(4, 2);
	StructCopyVoid(parse_UfRec, src, dst, 0, 0, 0);
	ASSERT_NE(dst->used, nullptr);
	EXPECT_NE(dst->used, src->used);
	EXPECT_NE(dst->part.used, src->part.used);
	EXPECT_EQ(dst->usedSize, src->usedSize);
	EXPECT_TRUE(TokenIsSpecified(parse_UfRec, 1, dst, -1, 0));
	EXPECT_FALSE(TokenIsSpecified(parse_UfRec, 2, dst, -1, 0));
	EXPECT_TRUE(TokenIsSpecified(parse_UfPart, 1, &dst->part, -1, 0));
	TokenSetSpecified(parse_UfRec, 3, dst, -1, 1); // the source does not see it
	EXPECT_FALSE(TokenIsSpecified(parse_UfRec, 3, src, -1, 0));
	// A clone; an unmarked source leaves the destination without arrays.
	UfRec *clone = (UfRec *)StructClone(parse_UfRec, src);
	ASSERT_NE(clone, nullptr);
	EXPECT_NE(clone->used, src->used);
	EXPECT_TRUE(TokenIsSpecified(parse_UfRec, 1, clone, -1, 0));
	UfRec *plain = (UfRec *)StructCreate(parse_UfRec);
	StructCopyVoid(parse_UfRec, plain, dst, 0, 0, 0);
	EXPECT_EQ(dst->used, nullptr);
	EXPECT_EQ(dst->part.used, nullptr);
	StructDestroyVoid(parse_UfRec, plain);
	StructDestroyVoid(parse_UfRec, clone);
	StructDestroyVoid(parse_UfRec, dst);
	StructDestroyVoid(parse_UfRec, src);
	EXPECT_EQ(liveBlocks(), start);
}
