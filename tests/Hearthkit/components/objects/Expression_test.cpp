// Expressions: lines and their text, generation into code (one program
// for several lines, the failure program, the error texts), function tables
// by name and context variables.
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "Expression.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"

namespace {

struct Errors {
	std::vector<std::string> messages, files;
	Errors()
	{
		// A missing message or file name is stored as "", so both vectors grow together and the
		// same index belongs to the same report.
		errorfPushCallback(
			[](ErrorMessage *em, void *self) {
				((Errors *)self)->messages.emplace_back(em->estrMsg ? em->estrMsg : "");
				((Errors *)self)->files.emplace_back(em->filename ? em->filename : "");
			},
			this);
	}
	~Errors() { errorfPopCallback(); }
};

// Gives the kinds of the code in stored order. The code is postfix, so operands come before their
// operator: 1 + 2 reads "INT INT ADD".
std::string codeKinds(const Expression *expr)
{
	int n = 0;
	MultiVal *code = exprGetCode(expr, &n);
	std::string out;
	for (int i = 0; i < n; i++)
		out += std::string(i ? " " : "") + MultiValTypeToString(code[i].type);
	return out;
}

TEST(Expression, LinesAndText)
{
	Expression *expr = exprCreate();
	// Without lines the text is the (here empty) code.
	EXPECT_STREQ(exprGetText(expr),
		"Decompiled Expression (not necessarily same as the original expression):\nPostfix EArray: (empty)");
	EXPECT_TRUE(exprIsEmpty(expr));
	EXPECT_TRUE(exprIsEmpty(nullptr));
	EXPECT_EQ(exprGetText(nullptr), nullptr);
	// The semicolon outside the quotes and the two newlines make three separators and so four
	// lines. Blanks around a line are dropped, and the empty one still counts, which keeps the
	// indexes of those after it.
	exprSplitLines(expr, "a = 1;  \"x;y\"\n\n b");
	ASSERT_EQ(exprGetLineCount(expr), 4);
	EXPECT_STREQ(exprGetLineText(expr, 0), "a = 1");
	EXPECT_STREQ(exprGetLineText(expr, 1), "\"x;y\"") << "a quoted separator stays in the line";
	EXPECT_EQ(exprGetLineText(expr, 2), nullptr) << "an empty line has no text";
	EXPECT_STREQ(exprGetLineText(expr, 3), "b");
	// The lines are joined with "; ", and a line without text appears as "(null)".
	EXPECT_STREQ(exprGetText(expr), "a = 1; \"x;y\"; (null); b");
	// Setting a text replaces all four lines with one and sets the file name. Setting a single
	// line, further down, replaces the text but keeps the file name.
	exprSetText(expr, "1 + 1", "data/x.txt");
	EXPECT_EQ(exprGetLineCount(expr), 1);
	EXPECT_STREQ(exprGetFilename(expr), "data/x.txt");
	exprSetSingleLine(expr, "2");
	EXPECT_STREQ(exprGetFilename(expr), "data/x.txt");
	exprDestroy(expr);
	exprDestroy(nullptr);
}

TEST(Expression, Generation)
{
	ExprContext *context = exprContextCreateWithEmptyTable(0);
	Errors errors;
	Expression *expr = exprCreate();
	EXPECT_EQ(exprGenerateFromString(expr, context, "1 + 2", "data/x.txt"), 1);
	EXPECT_TRUE(exprIsGenerated(expr));
	EXPECT_EQ(codeKinds(expr), "INT INT ADD");
	EXPECT_EQ(context->lastGenerated, expr);

	// The same text in another case keeps the line as first given.
	EXPECT_EQ(exprGenerateFromString(expr, context, "1 + 2", nullptr), 1);
	EXPECT_STREQ(exprGetText(expr), "1 + 2");
	// The second call passed no file name, and the one from the first call stays.
	EXPECT_STREQ(exprGetFilename(expr), "data/x.txt");

	// Two lines make one program with one separator between them.
	exprContextSetIntVar(context, "x", 1, nullptr);
	exprSetText(expr, nullptr, "data/two.txt");
	exprSplitLines(expr, "x = 1\n2");
	EXPECT_EQ(exprGenerate(expr, context), 1);
	// The separator STM stands only between the two programs and not after the last. "x = 1" gives
	// IDS INT EQU, then comes STM, then the INT of the second line.
	EXPECT_EQ(codeKinds(expr), "IDS INT EQU STM INT");
	EXPECT_TRUE(errors.messages.empty());

	// Each row fails at another stage: the parser misses a closing bracket, the parser ends with a
	// token left over, and the tokenizer meets an unknown character.
	const struct {
		const char *text, *message;
	} failures[] = {
		{"1 + (", "Expression generated an error: Token NONE does not match type )\n Expression Body: \n1 + ("},
		{"1 2", "Leftover tokens after parsing 1 2"},
		{"1 ! 2", "Error tokenizing:\n1 ! 2\nToken not recognized (got ! expected an operator)"},
	};
	for (const auto &f : failures) {
		Errors e;
		EXPECT_EQ(exprGenerateFromString(expr, context, f.text, "data/bad.txt"), 0) << f.text;
		EXPECT_FALSE(exprIsGenerated(expr));
		int n = 0;
		MultiVal *code = exprGetCode(expr, &n);
		// A failed generation replaces the code with the single constant 0, although the
		// expression does not count as generated. The assertion also guards the reads of code[0]
		// below.
		ASSERT_EQ(n, 1) << "the failure program";
		EXPECT_EQ(code[0].type, MULTI_INT);
		EXPECT_EQ(code[0].intval, 0);
		ASSERT_EQ(e.messages.size(), 1u) << f.text;
		EXPECT_EQ(e.messages[0], f.message);
		EXPECT_EQ(e.files[0], "data/bad.txt");
	}

	{
		Errors e;
		Expression *empty = exprCreate();
		char *errorText = nullptr;
		// The variant with an error argument hands the message back as an estring that the caller
		// must destroy, besides reporting it. Unlike the failures above, an expression without
		// lines gets no constant 0 as its code.
		EXPECT_EQ(exprGenerate_dbg(empty, nullptr, &errorText, __FILE__, __LINE__), 0);
		EXPECT_TRUE(exprHasNoCode(empty)) << "an empty expression keeps empty code";
		ASSERT_EQ(e.messages.size(), 1u);
		EXPECT_EQ(e.messages[0], "Empty Expression");
		EXPECT_STREQ(errorText, "Empty Expression");
		estrDestroy(&errorText);
		exprDestroy(empty);
	}
	exprDestroy(expr);
	exprContextDestroy(context);
}

TEST(Expression, Inspection)
{
	Expression *expr = exprCreateFromString("2.5", nullptr);
	float v = 0;
	EXPECT_TRUE(exprGetConstantFloat(expr, &v)) << "without code the text is read";
	EXPECT_FLOAT_EQ(v, 2.5f);
	// The whole text has to be a number; a valid start such as 2.5 is not enough.
	exprSetText(expr, "2.5x", nullptr);
	EXPECT_FALSE(exprGetConstantFloat(expr, &v));
	exprSetText(expr, "0", nullptr);
	EXPECT_TRUE(exprIsZero(expr));
	exprSetText(expr, "4", nullptr);
	ASSERT_EQ(exprGenerate(expr, nullptr), 1);
	EXPECT_TRUE(exprGetConstantFloat(expr, &v));
	EXPECT_FLOAT_EQ(v, 4.0f);
	EXPECT_FALSE(exprIsZero(expr));
	// A null expression counts as zero here, just as it counts as empty in exprIsEmpty.
	EXPECT_TRUE(exprIsZero(nullptr));
	exprSetText(expr, nullptr, nullptr);
	exprSplitLines(expr, "1; 2");
	EXPECT_FALSE(exprGetConstantFloat(expr, &v)) << "two lines";

	exprSetText(expr, "Me.Power > 1 and not f(x, 2) or F(3)", "data/a.expr");
	// The pattern may match a part of the text and ignores case. An empty pattern matches nothing.
	EXPECT_TRUE(exprMatchesWildcard(expr, "me.power"));
	EXPECT_FALSE(exprMatchesWildcard(expr, "you"));
	EXPECT_FALSE(exprMatchesWildcard(expr, ""));
	ASSERT_EQ(exprGenerate(expr, nullptr), 1);
	EXPECT_TRUE(exprUsesNot(expr));
	int *calls = nullptr;
	exprFindFunctionCalls(expr, "f", &calls);
	// Function names are compared without case, so both f(x, 2) and F(3) are found. Each entry is
	// a position that exprGetCallArgument takes; arguments count from 0, so argument 1 of the
	// first call is the constant 2.
	ASSERT_EQ(ea32Size(&calls), 2);
	const MultiVal *arg = exprGetCallArgument(expr, calls[0], 1);
	ASSERT_NE(arg, nullptr);
	EXPECT_EQ(arg->type, (MultiValType)MULTI_INT);
	EXPECT_EQ(arg->intval, 2);
	EXPECT_EQ(exprGetCallArgument(expr, calls[0], 50), nullptr) << "past the code";
	ea32Destroy(&calls);

	Expression *copy = exprClone(expr);
	EXPECT_EQ(exprCompare(copy, expr), 0);
	int n = 0, m = 0;
	exprGetCode(copy, &n);
	exprGetCode(expr, &m);
	// The clone carries the generated code along and not only the lines.
	EXPECT_EQ(n, m);
	exprSetText(copy, "ME.POWER > 1 AND NOT F(X, 2) OR F(3)", nullptr);
	EXPECT_EQ(exprCompare(copy, expr), 0) << "texts compare without case";
	Expression *two = exprCreate();
	exprSplitLines(two, "a\nb");
	EXPECT_LT(exprCompare(nullptr, expr), 0);
	EXPECT_GT(exprCompare(expr, nullptr), 0);
	// The number of lines decides before the text does: by text alone "Me.Power..." would sort
	// after "a", yet the one-line expression comes first.
	EXPECT_LT(exprCompare(expr, two), 0) << "fewer lines first";
	exprSetText(copy, "a", nullptr);
	EXPECT_LT(exprCompare(copy, expr), 0);
	exprDestroy(two);
	exprDestroy(copy);
	exprDestroy(expr);
}

TEST(Expression, FunctionTablesByName)
{
	ExprFuncTable *table = exprFuncTableCreate("ExprTestTable");
	exprFuncTableAddTag(table, "util");
	// Adding the same tag twice is accepted without a complaint. A second table with the same
	// name, further down, raises an assertion.
	exprFuncTableAddTag(table, "util");
	EXPECT_EQ(exprFuncTableGetByName("exprtesttable"), table);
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
	exprContextDestroy(context);
}

} // namespace
