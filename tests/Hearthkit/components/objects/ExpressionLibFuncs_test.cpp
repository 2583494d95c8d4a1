// The library's expression functions, called through expressions: a table
// of calls with their answers (arithmetic, strings, lists, variables).
#include <string.h>

#include <sstream>
#include <vector>
#include <string>

#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "hk_test.h"

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "ExpressionLibFuncs.h"
#include "structdefines.h"
#include "timing.h"

namespace {

// checked: generated with cx (and its check); otherwise generated without
// a context, for what the functions do with values the check refuses.
std::string eval(ExprContext *cx, const char *text, bool checked = true)
{
	Expression *expr = exprCreateFromString(text, nullptr);
	EXPECT_EQ(exprGenerate(expr, checked ? cx : nullptr), 1) << text;
	MultiVal answer = {};
	exprEvaluate(expr, cx, &answer);
	std::ostringstream out;
	// Flags are stripped first, because a flagged type would match none of the plain case labels
	// and fall through to the bare type name in default.
	switch (MULTI_FLAGLESS_TYPE(answer.type)) {
	case MULTI_INT: out << answer.intval; break;
	// A stream prints a float with six significant digits and no trailing zeros: 3.0 comes out as
	// "3" and a number above a million as "1.43166e+06". The float answers in the tables are
	// written in that form.
	case MULTI_FLOAT: out << answer.floatval; break;
	case MULTI_STRING: out << '"' << answer.str << '"'; break;
	case MULTI_INVALID: out << "ERR " << answer.str; break;
	default: out << MultiValTypeToString(answer.type); break;
	}
	exprDestroy(expr);
	return out.str();
}

TEST(ExpressionLibFuncs, Calls)
{
	// One context serves the whole test. Variables, the extern category and the partition set on
	// it stay until they are changed, so the order of the sections matters.
	ExprContext *cx = exprContextCreate(0);
	ExprFuncTable *table = exprFuncTableCreate("LibFuncsTest");
	exprFuncTableAddTag(table, "util");
	exprContextSetFuncTable(cx, table);
	const struct {
		// LerpBetween maps 5, halfway through 0 to 10, to 150, halfway through 100 to 200; an
		// input of 50 stops at 200 and an empty input range gives 0. RangeInEx takes its lower
		// bound in and leaves its upper bound out. RGBAIntSwapBytes turns 0x01020304 into
		// 0x04030201. StrSubPart stops before its last argument, and a negative end counts from
		// the back: for "hello", -1 is 4, so characters 1 to 3 give "ell". The list functions wrap
		// round at both ends.
		const char *text, *answer;
	} cases[] = {
		{"mod(7, 3)", "1"},
		{"mod(-7, 3)", "-1"},
		{"mod(7, 0)", "0"},
		{"modfloat(7.5, 2)", "1.5"},
		{"modfloat(1, 0)", "0"},
		{"SquareRoot(16)", "4"},
		{"SquareRoot(-4)", "-1"},
		{"Sine(90)", "1"},
		{"Cosine(0)", "1"},
		{"ArcTan2(1, 1)", "45"},
		{"Abs(-2.5)", "2.5"},
		{"Ceil(1.2)", "2"},
		{"Floor(-1.2)", "-2"},
		{"Min(3, 2)", "2"},
		{"Max(3, 2)", "3"},
		{"Clamp(5, 0, 3)", "3"},
		{"Clamp(-1, 0, 3)", "0"},
		{"RangeInEx(3, 0, 3)", "0"},
		{"RangeInEx(0, 0, 3)", "1"},
		{"LerpBetween(5, 0, 10, 100, 200)", "150"},
		{"LerpBetween(50, 0, 10, 100, 200)", "200"},
		{"LerpBetween(5, 10, 10, 100, 200)", "0"},
		{"Bit(33)", "2"},
		{"Bit(-1)", "0"},
		{"RGBAIntSwapBytes(16909060)", "67305985"},
		{"ChooseInt(1, 5, 6)", "5"},
		{"ChooseString(0, \"a\", \"b\")", "\"b\""},
		{"StringConcat(\"ab\", \"cd\")", "\"abcd\""},
		{"StringLength(\"hello\")", "5"},
		{"StringToFloat(\"2.5x\")", "2.5"},
		{"StringToInt(\"12\")", "12"},
		{"StringToInt(\"12x\")", "-1"},
		{"StringToInt64(\"123456789012\")", "123456789012"},
		{"FloatToString(2.5)", "\"2.50\""},
		{"IntToString(-42)", "\"-42\""},
		{"IntToStringWithZeros(7, 3)", "\"007\""},
		{"IntToStringWithZeros(7, 0)", "\"7\""},
		{"ToUpper(\"abc1\")", "\"ABC1\""},
		{"StrContains(\"Hello\", \"LL\")", "1"},
		{"StrContains(\"Hello\", \"x\")", "0"},
		{"StrFind(\"abcb\", \"B\")", "1"},
		{"StrFind(\"abc\", \"z\")", "-1"},
		{"StrFindLast(\"abc\", \"a\")", "0"},
		{"StrFindLast(\"abcb\", \"b\")", "3"},
		{"StrFindPrevious(\"abcb\", \"b\", 2)", "1"},
		{"StrFindPrevious(\"abcb\", \"b\", -1)", "-1"},
		{"StrTrim(\"  a b \")", "\"a b\""},
		{"StrTrimHead(\"  a b \")", "\"a b \""},
		{"StrSubString(\"hello\", -2)", "\"lo\""},
		{"StrSubString(\"hello\", -9)", "\"hello\""},
		{"StrSubString(\"hello\", 9)", "\"\""},
		{"StrSubPart(\"hello\", 1, -1)", "\"ell\""},
		{"StrSubPart(\"hello\", 3, 3)", "\"\""},
		{"StrSubPart(\"hello\", -9, 2)", "\"he\""},
		{"NextStringInList(\"c\", \"a b c\")", "\"a\""},
		{"NextStringInList(\"A\", \"a, b, c\")", "\"b\""},
		{"NextStringInList(\"zz\", \"a b c\")", "\"a\""},
		{"PreviousStringInList(\"a\", \"a,b,c\")", "\"c\""},
		{"PreviousStringInList(\"x\", \"\")", "\"\""},
		{"Int(2.7)", "2"},
		{"Int(\"41\") + 1", "42"},
		{"SetFloatVar(\"speed\", 1.5); GetFloatVar(\"speed\") * 2", "3"},
		{"GetIntVar(\"missing\")", "0"},
		{"GetStringVar(\"missing\")", "\"\""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(eval(cx, c.text), c.answer) << c.text;
	// Points: the translation row, through values and variables.
	const struct {
		// Random calls become exact by closing the range of the coordinate that is read: x between
		// 2 and 2 is 2, and an x offset of 0 leaves 5.
		const char *text, *answer;
	} points[] = {
		{"PointGetY(MakePointFromCoords(1, 2, 3))", "2"},
		{"PointGetZ(PointAddOffset(Vec(1, 2, 3), 1, 1, 1))", "4"},
		{"PointGetX(PointFromString(StringConcat(\"coord:\", \"4,5,6\")))", "4"},
		{"PointGetX(\"coord:7,8,9\")", "7"},
		{"SetPointVar(\"spot\", Vec(1, 2, 3)); PointGetZ(GetPointVar(\"spot\"))", "3"},
		{"PointGetX(RandomPoint(2, 2, 0, 1, 0, 1))", "2"},
		{"PointGetX(PointAddRandomOffset(Vec(5, 0, 0), 0, 1, 1))", "5"},
	};
	for (const auto &c : points)
		EXPECT_EQ(eval(cx, c.text), c.answer) << c.text;
	// rfind with position 0 matches at the start alone, so this tests a prefix and leaves whatever
	// follows the message uncompared. The text "coord:1" has one number where the points above
	// have three.
	EXPECT_EQ(eval(cx, "PointFromString(StringConcat(\"coord:\", \"1\"))").rfind("ERR Expression generated an error:\nFunction PointFromString "
															 "returned an error (Unable to resolve point: coord:1)",
				  0),
		0u);
	// A missing point variable is an error, whereas the missing int variable above answers 0.
	EXPECT_EQ(eval(cx, "GetPointVar(\"nowhere\")").rfind("ERR Expression generated an error:\nFunction GetPointVar returned "
														  "an error (Point Variable nowhere not found or not a point)",
				  0),
		0u);
	// Extern variables through a category on the context.
	exprContextAddExternVarCategory(
		cx, "Stats", nullptr,
		[](ExprContext *, const char *name) -> MultiVal * {
			// Static because the caller receives a pointer to one of them after the lambda has
			// returned.
			static MultiVal level, ratio, title, spot;
			// Each lookup writes the values afresh, so a number stored through the pointer in
			// level would last until the next lookup at most.
			MultiValSetInt(&level, 30);
			MultiValSetFloat(&ratio, 0.25);
			MultiValSetString(&title, "Captain");
			MultiValSetString(&spot, "coord:3,2,1");
			if (!strcmp(name, "Level"))
				return &level;
			if (!strcmp(name, "Ratio"))
				return &ratio;
			if (!strcmp(name, "Title"))
				return &title;
			return !strcmp(name, "Spot") ? &spot : nullptr;
		},
		nullptr);
	const struct {
		// Level gives 30 + 1 = 31 and Ratio 0.25 * 4 = 1, while Spot is a text that the point
		// getter resolves. The override row stands last: a row after it that reads Level could not
		// count on 30.
		const char *text, *answer;
	} externs[] = {
		{"GetExternIntVar(\"Stats\", \"Level\") + 1", "31"},
		{"GetExternFloatVar(\"Stats\", \"Ratio\") * 4", "1"},
		{"GetExternStringVar(\"Stats\", \"Title\")", "\"Captain\""},
		{"PointGetX(GetExternPointVar(\"Stats\", \"Spot\"))", "3"},
		{"OverrideExternIntVar(\"Stats\", \"Level\", 5); GetExternIntVar(\"Stats\", \"Level\")", "5"},
	};
	for (const auto &c : externs)
		EXPECT_EQ(eval(cx, c.text), c.answer) << c.text;
	EXPECT_EQ(eval(cx, "GetExternIntVar(\"Stats\", \"Title\")")
				  .rfind("ERR Expression generated an error:\nFunction GetExternIntVar returned an error (Extern var "
						 "returned non-expected type)",
					  0),
		0u);
	// Timestamps: the process's time, or a partition's through the callback.
	EXPECT_EQ(eval(cx, "TimeSince(0)"), "1.43166e+06");
	EXPECT_EQ(eval(cx, "GetCurTimeStamp() >= 0"), "1");
	// The callback is set without a context, so it serves the whole process until it is reset
	// below. Partition 2 is at 9000 and any other at 0.
	exprSetTimeStampCallback([](int partition) -> int64_t { return partition == 2 ? 9000 : 0; });
	exprContextSetPartition(cx, 2);
	EXPECT_EQ(eval(cx, "GetCurTimeStamp()"), "9000");
	// From 3000 to 9000 is 6000 stamps and the answer is 2, so 3000 stamps make one second.
	EXPECT_EQ(eval(cx, "TimeSince(3000)"), "2");
	exprContextSetPartition(cx, 1);
	EXPECT_EQ(eval(cx, "TimeSince(3000)"), "1.43166e+06") << "a callback answer of 0 is an unknown time";
	// Both settings are undone so that later time calls, in other tests too, do not meet the fake
	// clock.
	exprContextClearPartition(cx);
	exprSetTimeStampCallback(nullptr);
	// Time: seconds since 2000.
	EXPECT_EQ(eval(cx, "TimeSecondsSince2000(\"2000-01-01 00:01:40\")"), "100");
	// 800000000 seconds are a little over 25 years, so the machine's clock must be at least that
	// far past 2000 for this to pass.
	EXPECT_EQ(eval(cx, "TimeSecondsSince2000(\"NOW\") > 800000000"), "1");
	EXPECT_EQ(eval(cx, "TimeSinceSS2000(TimeSecondsSince2000(\"now\")) < 5"), "1");
	EXPECT_EQ(eval(cx, "TimeSecondsSince2000(\"yesterday\")"), "0");
	// Tags and enums.
	static StaticDefine sMood[] = {{DEFINE_INT, 0}, {"Calm", 1}, {"Angry", 7}, {DEFINE_END, 0}};
	StaticDefineRegisterNamed(sMood, "ExprTestMood");
	const struct {
		// Colours have red in the highest byte and alpha in the lowest: "#FF0000" gets a full
		// alpha, 0xFF0000FF, and prints as 4278190335, while "#FF000080" brings its own alpha of
		// 0x80.
		const char *text, *answer;
		// Rows that leave this out run with the check. The rows marked false hold constant names
		// that the check refuses, and show what the functions answer when called anyway.
		bool checked = true;
	} more[] = {
		{"StringStripTags(\"a<b>bold</b>c\", 0)", "\"aboldc\""},
		{"StringStripFontTags(\"<font color=red>x</font>\")", "\"x</font>\""},
		{"StaticDefineIntGetKey(\"ExprTestMood\", 7)", "\"Angry\""},
		{"StaticDefineIntGetKey(\"ExprTestMood\", 3)", "\"Invalid StaticDefine/Key\""},
		{"StaticDefineIntGetKey(\"NoEnum\", 1)", "\"Invalid StaticDefine/Key\"", false},
		{"StaticDefineIntGetInt(\"ExprTestMood\", \"calm\")", "1"},
		{"StaticDefineIntGetInt(\"NoEnum\", \"calm\")", "-1", false},
		{"StaticDefineIntGetIntDefault(\"ExprTestMood\", \"Sleepy\", 4)", "4", false},
		{"StaticDefineIntGetIntDefault(\"ExprTestMood\", \"Angry\", 4)", "7"},
		{"Color(\"#FF0000\")", "4278190335"},
		{"Color(\"#FF000080\")", "4278190208"},
		{"Color(\"NotAColourAtAll\")", "4294967295", false},
	};
	for (const auto &c : more)
		EXPECT_EQ(eval(cx, c.text, c.checked), c.answer) << c.text;
	// Constant enum names, keys and colour names are checked when the text is
	// generated; texts made at run time pass.
	const struct {
		const char *text, *error; // null: generates
	} checks[] = {
		{"StaticDefineIntGetKey(\"NoEnum\", 1)", "Invalid StaticDefine Name: NoEnum"},
		{"StaticDefineIntGetInt(\"NoEnum\", \"calm\")",
			"Expression generated an error:\nFunction StaticDefineIntGetInt returned an error (Invalid StaticDefine Name: "
			"NoEnum)"},
		{"StaticDefineIntGetIntDefault(\"ExprTestMood\", \"Sleepy\", 4)",
			"Expression generated an error:\nFunction StaticDefineIntGetIntDefault returned an error (Invalid "
			"StaticDefine Key 'Sleepy' for 'ExprTestMood')"},
		{"Color(\"NotAColourAtAll\")", "Invalid color name: NotAColourAtAll"},
		{"StaticDefineIntGetInt(\"ExprTestMood\", StringConcat(\"a\", \"b\"))", nullptr},
		{"StaticDefineIntGetKey(\"ExprTestMood\", 2)", nullptr},
		{"Color(StringConcat(\"#\", \"FF\")) + Color(\"#12\")", nullptr},
	};
	for (const auto &c : checks) {
		// The callback writes into this vector through a plain pointer, so it has to outlive the
		// pop below. A fresh one for each row keeps the messages apart.
		std::vector<std::string> messages;
		errorfPushCallback([](ErrorMessage *em, void *self) {
			((std::vector<std::string> *)self)->emplace_back(em->estrMsg ? em->estrMsg : "");
		}, &messages);
		Expression *expr = exprCreateFromString(c.text, nullptr);
		EXPECT_EQ(exprGenerate(expr, cx), c.error ? 0 : 1) << c.text;
		// Popped before the assertions: a failing ASSERT leaves the test at once and would
		// otherwise leave a callback pointing at a destroyed vector.
		errorfPopCallback();
		exprDestroy(expr);
		if (c.error) {
			ASSERT_FALSE(messages.empty()) << c.text;
			EXPECT_EQ(messages[0].rfind(c.error, 0), 0u) << messages[0];
		} else {
			EXPECT_TRUE(messages.empty()) << c.text << ": " << messages[0];
		}
	}
	// Without the check the same unknown key fails at evaluation; the variant with a default
	// answers 4 for it above.
	EXPECT_EQ(eval(cx, "StaticDefineIntGetInt(\"ExprTestMood\", \"Sleepy\")", false)
				  .rfind("ERR Expression generated an error:\nFunction StaticDefineIntGetInt returned an error (Invalid "
						 "StaticDefine Key 'Sleepy' for 'ExprTestMood')",
					  0),
		0u);
	// Random numbers stay in their ranges; a seed repeats its draw.
	for (int i = 0; i < 200; i++) {
		// The two sides of the "and" draw separately, so each draw is tested against one bound.
		EXPECT_EQ(eval(cx, "RandomInt(3, 5) >= 3 and RandomInt(3, 5) <= 5"), "1");
		EXPECT_EQ(eval(cx, "RandomFloat(-1, 1) >= -1 and RandomFloat(-1, 1) < 1"), "1");
		EXPECT_EQ(eval(cx, "RandomInt(4, 4)"), "4");
	}
	EXPECT_EQ(eval(cx, "RandomIntSeeded(0, 1000000, 77) = RandomIntSeeded(0, 1000000, 77)"), "1");
	EXPECT_EQ(eval(cx, "RandomIntFullRange() >= 0"), "1");
	// From -2147483648 to 2147483647 there are 4294967296 values, a count that becomes 0 in 32
	// bits. No answer is compared: finishing is the test.
	eval(cx, "RandomInt(-2147483647 - 1, 2147483647)"); // the whole range: no division by 0
	// GenFloatToInt carries only "UIGen": not callable through "util", so
	// the generation refuses it.
	Expression *uiGen = exprCreateFromString("GenFloatToInt(2.5)", nullptr);
	char *error = nullptr;
	EXPECT_EQ(exprGenerate_dbg(uiGen, cx, &error, __FILE__, __LINE__), 0);
	EXPECT_EQ(std::string(error ? error : "").rfind("Expression generated an error:\nInvalid function name", 0), 0u);
	estrDestroy(&error);
	exprDestroy(uiGen);
	exprContextDestroy(cx);
}

TEST(ExpressionLibFuncs, ConsolePrintAndGenerationTraceFollowTheirSettings)
{
	ExprContext *cx = exprContextCreate(0);
	ExprFuncTable *table = exprFuncTableCreate("PrintTest");
	exprFuncTableAddTag(table, "util");
	exprContextSetFuncTable(cx, table);
	// The hook is process-wide and diverts printed text to gPrinted, so it must be removed before
	// the test ends.
	printfSetHook(capturePrint);
	gPrinted.clear();
	eval(cx, "ConsolePrint(\"quiet\"); 1");
	EXPECT_EQ(gPrinted, "");
	// Switched on around a single evaluation, because the setting is global and would make later
	// tests print.
	enableExprConsolePrint = 1;
	eval(cx, "ConsolePrint(\"loud\"); 1");
	enableExprConsolePrint = 0;
	EXPECT_EQ(gPrinted, "loud\n");
	gPrinted.clear();
	PrintAllExprGenerates = 1;
	eval(cx, "2 + 2");
	PrintAllExprGenerates = 0;
	printfSetHook(nullptr);
	EXPECT_NE(gPrinted.find("ExprGenerate called with expr string 2 + 2 and func table PrintTest\n"), std::string::npos)
		<< gPrinted;
	exprContextDestroy(cx);
}

} // namespace
