// Expressions in their present form: texts kept and compared without case,
// generation refused until the tokenizer and parser come, failed expressions
// evaluating to the integer 0; function tables by name; context variables.
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "Expression.h"
#include "MultiVal.h"
#include "expressioncontext.h"
#include "expressionfunc.h"

TEST(Expression, GenerationAndEvaluation)
{
	ExprContext *context = exprContextCreate(0);
	Expression *expr = exprCreate();
	EXPECT_STREQ(exprGetText(expr), "");
	EXPECT_EQ(exprGenerateFromString(expr, context, "1 + 1", "data/x.txt"), 0);
	EXPECT_STREQ(exprGetText(expr), "1 + 1");
	EXPECT_FALSE(exprIsGenerated(expr));
	// The same text in another case keeps the text as first given.
	exprGenerateFromString(expr, context, "1 + 1", nullptr);
	EXPECT_STREQ(exprGetText(expr), "1 + 1");
	exprGenerateFromString(expr, context, "2 + 2", nullptr);
	EXPECT_STREQ(exprGetText(expr), "2 + 2");

	MultiVal answer = {};
	MultiValSetInt(&answer, 99);
	exprEvaluate(expr, context, &answer);
	uint8_t ok = 0;
	EXPECT_EQ(answer.type, MULTI_INT);
	EXPECT_EQ(MultiValGetInt(&answer, &ok), 0);
	MultiValSetInt(&answer, 99);
	exprEvaluate(nullptr, context, &answer);
	EXPECT_EQ(MultiValGetInt(&answer, &ok), 99);
	exprDestroy(expr);
	exprDestroy(nullptr);
	exprContextDestroy(context);
}

TEST(Expression, FunctionTablesAndVariables)
{
	ExprFuncTable *table = exprFuncTableCreate("ExprTestTable");
	exprFuncTableAddTag(table, "util");
	exprFuncTableAddTag(table, "util");
	EXPECT_EQ(exprFuncTableFind("exprtesttable"), table);
	EXPECT_TRUE(exprFuncTableHasTag(table, "UTIL"));
	EXPECT_FALSE(exprFuncTableHasTag(table, "player"));
	{
		HkAssertRecorder rec;
		exprFuncTableCreate("ExprTestTable");
		EXPECT_EQ(rec.contains("Two Function tables named ExprTestTable"), 1);
	}
	ExprContext *context = exprContextCreate(0);
	exprContextSetFuncTable(context, table);
	EXPECT_EQ(exprContextGetFuncTable(context), table);
	int a = 1, b = 2;
	exprContextSetPointerVar(context, "me", &a, nullptr, 1, 0);
	exprContextSetPointerVar(context, "ME", &b, nullptr, 1, 0);
	EXPECT_EQ(exprContextGetPointerVar(context, "me", nullptr), &b);
	EXPECT_EQ(exprContextGetPointerVar(context, "other", nullptr), nullptr);
	exprContextDestroy(context);
}
