// The debugger stops on one table's structs: asked only once start-up step 0
// put the overridable functions in, and only for the table named.
#include "hk_test.h"

#include "autorun.h"
#include "hk_asserthook.h"
#include "latelink.h"
#include "structinit.h"
#include "textparser.h"

namespace {

// clang-format off
ParseTable parse_BreakOne[] = {
	{ "BreakOne", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_BreakOther[] = {
	{ "BreakOther", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

ParseTable *breakOnOne(void) { return parse_BreakOne; }

} // namespace

TEST(StructBreak, OnlyTheNamedTableAndOnlyAfterStepZero)
{
	HkAssertRecorder rec;
	// Before step 0 nothing is asked (a call would be reported).
	EXPECT_FALSE(StructBreakTableIs(parse_BreakOne, 0));
	EXPECT_EQ(rec.count(), 0);
	hearthkitDoAutoRuns();
	EXPECT_FALSE(StructBreakTableIs(parse_BreakOne, 0)); // the defaults name none
	EXPECT_FALSE(StructBreakTableIs(parse_BreakOne, 1));
	const LateLinkInfo *create = lateLinkFind("GetParseTableForCreateBreak");
	ASSERT_NE(create, nullptr);
	void *keep = *create->impl;
	*create->impl = (void *)breakOnOne;
	struct {
		ParseTable *pti;
		int destroying, is;
	} cases[] = {
		{parse_BreakOne, 0, 1}, {parse_BreakOther, 0, 0}, {parse_BreakOne, 1, 0}, {nullptr, 0, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(StructBreakTableIs(c.pti, c.destroying), c.is) << (c.pti ? c.pti[0].name : "null") << c.destroying;
	// No debugger attached: creating and destroying go on.
	ParserSetTableInfoEx(parse_BreakOne, 4, "BreakOne", NULL, __FILE__, 0);
	void *s = StructCreate(parse_BreakOne);
	EXPECT_NE(s, nullptr);
	StructDestroyVoid(parse_BreakOne, s);
	*create->impl = keep;
	EXPECT_EQ(rec.count(), 0);
}
