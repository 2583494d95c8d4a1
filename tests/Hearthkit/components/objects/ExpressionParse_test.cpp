// The parser's entry points fail cleanly until the grammar is built: the
// caller's lists are left as they were.
#include "hk_test.h"

#include "ExpressionParse.h"
#include "ExpressionTokenize.h"
#include "MultiVal.h"
#include "earray.h"

TEST(ExpressionEntryPoints, FailWithoutTouchingTheLists)
{
	Earray_InitSystem();
	MultiVal token = {};
	MultiVal **tokens = nullptr;
	MultiVal **postfix = nullptr;
	EXPECT_FALSE(exprTokenizeString("1 + 2", &tokens, nullptr));
	EXPECT_EQ(tokens, nullptr) << "nothing appended";
	eaPush(&tokens, &token);
	EXPECT_FALSE(exprTokenizeString("x", &tokens, nullptr));
	EXPECT_EQ(eaSize(&tokens), 1);
	EXPECT_FALSE(exprParseTokens(&tokens, &postfix, nullptr));
	EXPECT_EQ(eaSize(&tokens), 1) << "unused tokens stay";
	EXPECT_EQ(postfix, nullptr);
	eaPush(&postfix, &token);
	exprOptimizePostfix(&postfix);
	ASSERT_EQ(eaSize(&postfix), 1);
	EXPECT_EQ(postfix[0], &token);
	eaDestroy(&tokens);
	eaDestroy(&postfix);
}
