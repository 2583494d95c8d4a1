// The expression debugging console: its commands, input of expression text,
// stepping and the state it prints; the regression test of the language and
// its single-case check.
#include <string>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "Expression.h"
#include "ExpressionDebug.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "expressioncontext.h"
#include "expressionfunc.h"

namespace {

// Drives the debugging console through exprDebugRT and compares the text it prints, then calls the
// state listing and the regression helpers directly. The console keeps its verbose switch and its
// current expression between calls: single characters are taken as commands, longer text such as
// "2 * 3 + 1" becomes the expression that 'r' runs and 's' steps. The order of calls in the first
// test therefore matters.
TEST(ExpressionDebug, ConsoleCommandsAndInput)
{
	const std::string list = exprDebugRT("?", nullptr, nullptr);
	EXPECT_EQ(list, "Command list:\n's'\tDebug Step\n'p'\tPrint Debug State\n'R'\tRun Regression Test\n"
					"'r'\tRun Debug Expression\n'v'\tToggle Verbose Mode\n'?'\tPrint a List of Commands\n");
	EXPECT_EQ(std::string(exprDebugRT("!?", nullptr, nullptr)), list);
	EXPECT_EQ(std::string(exprDebugRT("x", nullptr, nullptr)), "Invalid command x, press ? for a list of commands\n");
	EXPECT_EQ(std::string(exprDebugRT("v", nullptr, nullptr)), "ExprDebug verbose state: on\n");
	// The name column is 35 wide and the function's name has 20 characters, which leaves 15
	// spaces.
	EXPECT_NE(std::string(exprDebugRT("?", nullptr, nullptr)).find("'s'\texprDebugRTDebugStep" + std::string(35 - 20, ' ') + "Debug Step\n"),
		std::string::npos)
		<< "verbose mode names the functions";
	// Switching back matters because the setting lasts beyond this call.
	EXPECT_EQ(std::string(exprDebugRT("v", nullptr, nullptr)), "ExprDebug verbose state: off\n");

	EXPECT_EQ(std::string(exprDebugRT("p", nullptr, nullptr)), "Expression is empty\n\n");
	EXPECT_EQ(std::string(exprDebugRT("2 * 3 + 1", nullptr, nullptr)), "Generated\n");
	EXPECT_EQ(std::string(exprDebugRT("r", nullptr, nullptr)), "\nResult: (int:7)\n");
	// Two steps: two values on the stack, the rest still to run.
	exprDebugRT("s", nullptr, nullptr);
	std::string state = exprDebugRT("s", nullptr, nullptr);
	// An rfind limited to position 0 is a test for a prefix.
	EXPECT_EQ(state.rfind("Original Expression: 2 * 3 + 1\nDecompiled Expression", 0), 0u) << state;
	// The code runs in the order 2, 3, *, 1, +, so two steps push 2 and 3 and leave the other
	// three.
	EXPECT_NE(state.find("\nRemaining Expr: (*) (int:1) (+) \nStack: (int:2) (int:3) \n"), std::string::npos) << state;
}

TEST(ExpressionDebug, StateListingMarksTheResumePoint)
{
	ExprContext *cx = exprContextCreateWithEmptyTable(0);
	Expression *expr = exprCreateFromString("if (1) 2 endif; 3", nullptr);
	ASSERT_EQ(exprGenerate(expr, cx), 1);
	int count = 0;
	MultiVal *code = exprGetCode(expr, &count);
	// Set by hand, without running anything, to give the listing a resume point after the first
	// instruction.
	cx->resumeIndex = 1;
	std::string listing = exprDebugStateListing(code, count, cx, false);
	EXPECT_EQ(listing.rfind("\nExpression: ", 0), 0u);
	EXPECT_NE(listing.find("\n>>"), std::string::npos);
	EXPECT_NE(listing.find(":]"), std::string::npos) << "the jump target is marked";
	EXPECT_NE(listing.find("\nRemaining Expr: >>"), std::string::npos) << listing;
	EXPECT_EQ(std::string(exprDebugStateListing(code, 0, cx, false)), "Expression is empty\n");
	exprDestroy(expr);
	exprContextDestroy(cx);
}

TEST(ExpressionDebug, RegressionTestAndItsCases)
{
	EXPECT_EQ(exprDebugRegressionTest(1), 1);
	ExprContext *cx = exprContextCreateWithEmptyTable(0);
	MultiVal two = {};
	MultiValSetInt(&two, 2);
	EXPECT_TRUE(exprDebugTestExpr("1+1", cx, cx, &two, false, true));
	EXPECT_FALSE(exprDebugTestExpr("1+2", cx, cx, &two, false, true)) << "another value";
	MultiVal any = {};
	any.type = 65535;
	EXPECT_FALSE(exprDebugTestExpr("3", cx, cx, &any, false, true)) << "65535 matches the type word of an error only";
	{
		HkAssertRecorder rec;
		// With the fifth argument true, where the calls above passed false, a mismatch is also
		// raised as an assert naming the expression.
		EXPECT_FALSE(exprDebugTestExpr("1+2", cx, cx, &two, true, true));
		EXPECT_EQ(rec.contains("1+2 does not match required result"), 1);
		EXPECT_FALSE(exprDebugTestExpr("1 +", cx, cx, &two, true, false));
		EXPECT_EQ(rec.contains("Generation failed for 1 +"), 1);
	}
	exprDebugDestroyLeak();
	exprContextDestroy(cx);
}

} // namespace
