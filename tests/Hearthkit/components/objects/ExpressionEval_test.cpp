// The evaluator: a table of expressions with their answers (arithmetic,
// exact and inexact division, comparisons, logic, texts, jumps, blocks,
// variables up the parent chain), the error answers and their reports,
// function calls with argument checks, continuations and the error limits.
#include <stddef.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_latelink.h"
#include "hk_test.h"

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionEvaluateSC.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "file.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"

namespace {

// Expression texts are generated, evaluated and compared as short strings such as "INT:7" or
// "ERR:...", which describe makes from the answer. Going through eval applies the static check
// against the context, while evalUnchecked generates without a context and so shows the
// evaluator's own behaviour. An Errors object collects the reports made while it is in scope, and
// a Context owns one evaluation context bound to the shared function table EvalTest. Functions
// registered by the tests carry the tag "test", which that table includes, and testResumable is
// steered by globals that a test sets before evaluating.
struct Errors {
	// The callback adds one entry to each vector per report, so the same index in both belongs to
	// the same error; a missing text or file name is stored as "".
	std::vector<std::string> messages, files;
	Errors()
	{
		// The callback captures nothing and gets the object back through the user pointer. The
		// registered address is this, so an Errors object must stay where it was built and must
		// not be copied.
		errorfPushCallback(
			[](ErrorMessage *em, void *self) {
				((Errors *)self)->messages.emplace_back(em->estrMsg ? em->estrMsg : "");
				((Errors *)self)->files.emplace_back(em->filename ? em->filename : "");
			},
			this);
	}
	// Pops the latest callback, whichever it is, so Errors objects must end in the reverse order
	// of their creation, as nested scopes ensure.
	~Errors() { errorfPopCallback(); }
};

std::string describe(const MultiVal &v)
{
	std::ostringstream out;
	// Flags are masked off first, so a string that owns its text (MULTI_OWNED) reads "STR:" just
	// like one that does not.
	switch (MULTI_FLAGLESS_TYPE(v.type)) {
	case MULTI_NONE: out << "NON"; break;
	case MULTI_INT: out << "INT:" << v.intval; break;
	// The stream's default of six significant digits shapes the expected texts: the square root of
	// 2 reads 1.41421.
	case MULTI_FLOAT: out << "FLT:" << v.floatval; break;
	case MULTI_STRING: out << "STR:" << (v.str ? v.str : "(null)"); break;
	case MULTI_INVALID: out << "ERR:" << (v.str ? v.str : "(null)"); break;
	default: out << MultiValTypeToString(v.type); break;
	}
	return out.str();
}

ExprFuncTable *utilTable()
{
	// Looks the table up before making it, since it is registered by name and outlives the test
	// that first asked for it.
	ExprFuncTable *table = exprFuncTableGetByName("EvalTest");
	if (!table) {
		table = exprFuncTableCreate("EvalTest");
		exprFuncTableAddTag(table, "util");
		exprFuncTableAddTag(table, "test");
	}
	return table;
}

// Ties an ExprContext to a scope, so that it is destroyed on every way out of a test, a failed
// ASSERT included. Copying one would destroy the same cx twice.
struct Context {
	ExprContext *cx;
	Context()
	{
		cx = exprContextCreate(0);
		exprContextSetFuncTable(cx, utilTable());
	}
	~Context() { exprContextDestroy(cx); }
	// Lets a Context be passed directly where the expression calls take an ExprContext pointer;
	// fields need cx.cx.
	operator ExprContext *() { return cx; }
};

// Generated without the static check (no context), evaluated in cx: what
// the evaluator itself does with code the check refuses.
std::string evalUnchecked(ExprContext *cx, const char *text)
{
	// The file name given here is the one error reports must carry, which the error test compares.
	Expression *expr = exprCreateFromString(text, "data/eval.expr");
	EXPECT_EQ(exprGenerate(expr, nullptr), 1) << text;
	MultiVal answer = {};
	exprEvaluate(expr, cx, &answer);
	// Turned into an own string before the expression is destroyed, so the result does not depend
	// on where the answer's text was stored.
	std::string d = describe(answer);
	exprDestroy(expr);
	return d;
}

std::string eval(ExprContext *cx, const char *text)
{
	Expression *expr = exprCreateFromString(text, "data/eval.expr");
	// Passing cx lets the check see the context's variables and functions, so they must be set up
	// before this call.
	EXPECT_EQ(exprGenerate(expr, cx), 1) << text;
	MultiVal answer = {};
	exprEvaluate(expr, cx, &answer);
	std::string d = describe(answer);
	exprDestroy(expr);
	return d;
}

TEST(ExpressionEval, Answers)
{
	Context cx;
	exprContextSetIntVar(cx, "n", 7, nullptr);
	exprContextSetFloatVar(cx, "f", 0.5, nullptr);
	exprContextSetStringVar(cx, "s", "Text", nullptr);
	// Created after the variables are set; none of the texts in the first table may report
	// anything.
	Errors errors;
	// Several rows fix rules that are easy to upset. Division stays an integer only when exact: 8
	// / 2 gives 4, 7 / 2 gives 3.5. Powers group from the left, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64, and
	// the minus binds tighter, so -2 ^ 2 is 4. An integer power stays an integer, so 2 ^ -1 is 0.5
	// cut to 0. Floats 0.000005 apart are equal, 0.00002 apart are not. Two texts compare as
	// texts, hence "1.0" differs from "1", while "7" = 7 compares numbers.
	const struct {
		const char *text, *answer;
	} cases[] = {
		{"1 + 2 * 3", "INT:7"},
		{"(1 + 2) * 3", "INT:9"},
		{"10 - 4 - 3", "INT:3"},
		{"7 / 2", "FLT:3.5"},
		{"8 / 2", "INT:4"},
		{"-8 / 2", "INT:-4"},
		{"1 + 2.5", "FLT:3.5"},
		{"2 ^ 3", "INT:8"},
		{"2 ^ 3 ^ 2", "INT:64"},
		{"-2 ^ 2", "INT:4"},
		{"2.0 ^ 0.5", "FLT:1.41421"},
		{"2 ^ -1", "INT:0"},
		{"-n", "INT:-7"},
		{"-f", "FLT:-0.5"},
		{"6 & 3", "INT:2"},
		{"6 | 3", "INT:7"},
		{"~0", "INT:-1"},
		{"1.0 = 1.000005", "INT:1"},
		{"1.0 = 1.00002", "INT:0"},
		{"3 = 3", "INT:1"},
		{"\"ABC\" = \"abc\"", "INT:1"},
		{"\"ABC\" = \"abd\"", "INT:0"},
		{"2 < 3", "INT:1"},
		{"3 <= 3", "INT:1"},
		{"2.5 > 3", "INT:0"},
		{"3 >= 4", "INT:0"},
		{"1 and 0", "INT:0"},
		{"1 and 2", "INT:1"},
		{"0 or 3", "INT:1"},
		{"not 0", "INT:1"},
		{"not 5", "INT:0"},
		{"\"ab\" + \"cd\"", "STR:abcd"},
		{"s + \"!\"", "STR:Text!"},
		{"n * f", "FLT:3.5"},
		{"1; 2; 3", "INT:3"},
		{"if (n > 5) 1 else 2 endif", "INT:1"},
		{"if (n > 9) 1 else 2 endif", "INT:2"},
		{"if (n > 9) 1 elif (n = 7) 3 else 2 endif", "INT:3"},
		{"if (0) 1 endif", "NON"},
		{"if (1) 1 endif; 5", "INT:5"},
		{"if (0) 1 endif; 5", "INT:5"},
		{"{1; 2; 3}", "INT:5"}, // a block answers its start and its instruction count
		{"1kb + 1", "INT:1025"},
		// Texts that read whole as numbers count as numbers; other texts as 0.
		{"\"5\" > 3", "INT:1"},
		{"\" 2.5 \" * 2", "FLT:5"},
		{"\"7\" = 7", "INT:1"},
		{"\"1.0\" = \"1\"", "INT:0"},
		{"5min", "INT:300"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(eval(cx, c.text), c.answer) << c.text;
	// The message part runs only when the expectation fails, so messages[0] is not read from an
	// empty vector.
	EXPECT_TRUE(errors.messages.empty()) << errors.messages[0];
	// Other texts count as 0 when the code runs (generation refuses them).
	const struct {
		const char *text, *answer;
	} unchecked[] = {
		{"\"7x\" = 7", "INT:0"},
		{"\"abc\" + 1", "INT:1"},
		{"not \"\"", "INT:1"},
	};
	// Here "7x" does not read whole as a number and becomes 0, so it differs from 7; "abc" + 1 is
	// 0 + 1; and not "" is not 0, which is 1.
	for (const auto &c : unchecked)
		EXPECT_EQ(evalUnchecked(cx, c.text), c.answer) << c.text;
	EXPECT_TRUE(errors.messages.empty()) << errors.messages[0];
}

TEST(ExpressionEval, ErrorAnswersAreReportedAgainstTheDataFile)
{
	Context cx;
	const struct {
		const char *text, *message;
	} cases[] = {
		{"1 / 0", "Cannot divide by zero!"},
		{"1.0 / 0.0", "Cannot divide by zero!"},
		{"undefinedThing + 1", "Variable undefinedThing not found on context"},
		{"Target", "Target is used in an expression for which the context does not have the variable"},
		{"NoSuchFunction(1)", "Invalid function name NoSuchFunction"},
		{"StrLength(1)",
			"Incompatible type for function parameter (int:1) (expected str in function StrLength). arg s"},
		{"StrLength()", "Function StrLength called with 0 arguments, but it takes 1"},
	};
	// The generation's check refuses these texts: the evaluator's own
	// answers are seen on code generated without it.
	for (const auto &c : cases) {
		// One collector per case, so the count of exactly one report below belongs to this text
		// alone.
		Errors errors;
		std::string answer = evalUnchecked(cx, c.text);
		std::string expected = std::string("Expression generated an error:\n") + c.message;
		// Only the beginning is compared, because the report goes on after the message, with the
		// expression's body among other things.
		EXPECT_EQ(answer.rfind("ERR:" + expected, 0), 0u) << c.text << " gave " << answer;
		ASSERT_EQ(errors.messages.size(), 1u) << c.text;
		EXPECT_EQ(errors.messages[0].rfind(expected, 0), 0u) << errors.messages[0];
		EXPECT_NE(errors.messages[0].find("\nExpression body:\n " + std::string(c.text)), std::string::npos);
		EXPECT_EQ(errors.files[0], "data/eval.expr");
	}
	// A failed evaluation leaves the context usable.
	EXPECT_EQ(eval(cx, "2 + 2"), "INT:4");
}

TEST(ExpressionEval, EmptyAndFailedExpressions)
{
	Context cx;
	Errors errors;
	Expression *expr = exprCreate();
	MultiVal answer = {};
	// A value that no evaluation here would produce: it tells an untouched answer from one set to
	// 0.
	MultiValSetInt(&answer, 99);
	exprEvaluate(nullptr, cx, &answer);
	EXPECT_EQ(describe(answer), "INT:99") << "a null expression leaves the answer";
	exprGenerate(expr, cx); // no lines: empty code
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(describe(answer).rfind("ERR:Expression generated an error:\nTrying to execute empty expression! "
									 "(Expression not generated?)",
				  0),
		0u);
	// Reuses the expression and the answer, which still holds the previous error; reading INT:0
	// afterwards proves that the evaluation wrote it.
	exprSetText(expr, "1 + (", nullptr);
	EXPECT_EQ(exprGenerate(expr, cx), 0);
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(describe(answer), "INT:0") << "a failed generation evaluates to 0";
	exprDestroy(expr);
}

TEST(ExpressionEval, VariablesThroughTheParentChain)
{
	// The parent is declared first and so destroyed last: the child refers to it until its own
	// end.
	Context parent, child;
	exprContextSetParent(child, parent);
	exprContextSetIntVar(parent, "Depth", 1, nullptr);
	exprContextSetIntVar(parent, "HP", 50, nullptr);
	EXPECT_EQ(eval(child, "Depth + HP"), "INT:51");
	// Differs from the parent's "Depth" only in case and still hides it, as names are looked up
	// without regard to case.
	exprContextSetIntVar(child, "depth", 2, nullptr);
	EXPECT_EQ(eval(child, "Depth"), "INT:2") << "the child's variable hides the parent's";
	EXPECT_EQ(eval(parent, "Depth"), "INT:1");
	// Takes the child's own depth of 2 out of sight, so the lookup goes on to the parent and finds
	// 1.
	exprContextHideAllVars(child);
	EXPECT_EQ(eval(child, "Depth"), "INT:1");
	EXPECT_EQ(eval(child, "SetIntVar(\"Made\", 4); GetIntVar(\"made\") * 2"), "INT:8");
	// The joined text is a temporary of this evaluation, and the variable is read in a separate
	// one, after that temporary has had its chance to be reused.
	EXPECT_EQ(eval(child, "SetStringVar(\"Joined\", StringConcat(\"a\", \"b\")); 0"), "INT:0");
	EXPECT_EQ(eval(child, "GetStringVar(\"Joined\")"), "STR:ab") << "the variable keeps its own copy";
}

TEST(ExpressionEval, DebugStepRunsOneInstructionAtATime)
{
	Context cx;
	Expression *expr = exprCreateFromString("2 * 3 + 1", nullptr);
	ASSERT_EQ(exprGenerate(expr, cx), 1);
	MultiVal answer = {};
	// Top of the stack after each instruction of 2, 3, *, 1, +: the multiplication replaces 2 and
	// 3 with 6, and the addition replaces 6 and 1 with 7.
	const char *const tops[] = {"INT:2", "INT:3", "INT:6", "INT:1", "INT:7"};
	for (int i = 0; i < 5; i++) {
		exprEvaluateDebugStep(expr, cx, &answer);
		EXPECT_EQ(describe(answer), tops[i]) << "step " << i;
		// The index names the next instruction to run, so it is one ahead of the step just made.
		EXPECT_EQ(cx.cx->resumeIndex, i + 1);
	}
	// The index stands at 5, one past the last instruction; the sixth step runs instruction 0
	// again and pushes 2.
	exprEvaluateDebugStep(expr, cx, &answer);
	EXPECT_EQ(describe(answer), "INT:2") << "past the end it starts again";
	exprDestroy(expr);
}

TEST(ExpressionEval, StringAnswersOutliveTheEvaluation)
{
	Context cx;
	Expression *expr = exprCreateFromString("StringConcat(\"left\", \"right\")", nullptr);
	ASSERT_EQ(exprGenerate(expr, cx), 1);
	MultiVal answer = {};
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(describe(answer), "STR:leftright");
	// The answer points at the context's own buffer, not at a copy: the caller must not free it
	// and must not use it after the context is gone.
	EXPECT_EQ(answer.str, cx.cx->stringResult);
	exprDestroy(expr);
}

// Test functions registered under "test".
int gCalls;
// Number of calls answered with a continuation before one finishes. The count is raised before the
// comparison, so with 2 the calls 1 and 2 pause and call 3 delivers.
int gResumeAfter;
int gFailWith; // 0 none, 1 error text, 2 no text

// Fails, pauses or finishes as the globals say, with failure tested first: gFailWith wins over
// gResumeAfter. The output is written only when the call finishes.
int testResumable(ExprContext *, const char **out, const char *text, char **error)
{
	gCalls++;
	if (gFailWith == 1) {
		estrPrintf(error, "bad %s", text);
		return ExprFuncReturnError;
	}
	if (gFailWith == 2)
		return ExprFuncReturnError;
	if (gCalls <= gResumeAfter)
		return ExprFuncReturnContinuation;
	*out = text;
	return ExprFuncReturnFinished;
}

void registerTestFunctions()
{
	// Static, so that a filled funcName marks the work as done and later tests can call this again
	// without registering twice.
	static ExprFuncDesc desc;
	if (desc.funcName)
		return;
	desc.funcName = "TestResumable";
	desc.function = (void *)testResumable;
	// The function is stored as a plain void pointer, so this code is what describes its
	// signature; it has to agree with testResumable's parameters and their order.
	desc.ExprCodeName = "FRETV_EXPRCX_STROUT_STR_ERRSTR";
	desc.args[0].type = MULTI_STRING;
	desc.args[0].name = "text";
	desc.returnType.type = MULTI_STRING;
	// Must be one of the tags that utilTable gives to EvalTest, or expressions in a Context would
	// not find the function.
	desc.tags[0] = "test";
	exprRegisterFunction(&desc, 1, 0);
}

TEST(ExpressionEval, ContinuationsResumeAtTheCall)
{
	registerTestFunctions();
	Context cx;
	// Puts a finished operand before the pausing call: the 2 from "ab" has to survive both pauses
	// to give 2 + 3 = 5.
	Expression *expr = exprCreateFromString("StrLength(\"ab\") + StrLength(TestResumable(\"xyz\"))", nullptr);
	ASSERT_EQ(exprGenerate(expr, cx), 1);
	gCalls = 0;
	gResumeAfter = 2;
	gFailWith = 0;
	MultiVal answer = {};
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(answer.type, (MultiValType)MULTIOP_CONTINUATION);
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(answer.type, (MultiValType)MULTIOP_CONTINUATION);
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(describe(answer), "INT:5") << "the earlier operands stayed on the stack";
	// Two paused calls and one that finished: each evaluation entered the function once.
	EXPECT_EQ(gCalls, 3);
	// Evaluating another expression in between starts afresh.
	gCalls = 0;
	gResumeAfter = 1;
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(answer.type, (MultiValType)MULTIOP_CONTINUATION);
	// Running another expression in the same context drops the paused state. The next run of expr
	// then starts from its first instruction, and its call is number 2, above the limit of 1, so
	// it finishes with 5.
	EXPECT_EQ(eval(cx, "1"), "INT:1");
	exprEvaluate(expr, cx, &answer);
	EXPECT_EQ(describe(answer), "INT:5");
	exprDestroy(expr);
}

TEST(ExpressionEval, FunctionErrorsAndTheirLimit)
{
	// Needs a context of its own, because errors are counted per context and the limit below
	// depends on the exact number.
	registerTestFunctions();
	Context cx;
	Errors errors;
	gResumeAfter = 0;
	gFailWith = 1;
	EXPECT_EQ(eval(cx, "TestResumable(\"q\")").rfind("ERR:Expression generated an error:\nFunction TestResumable "
													 "returned an error (bad q)",
				  0),
		0u);
	gFailWith = 2;
	EXPECT_EQ(eval(cx, "TestResumable(\"q\")").rfind(
				  "ERR:Expression generated an error:\nFunction TestResumable returned an error called from", 0),
		0u);
	// Eight more after the two above make ten, the last number still reported in full and not yet
	// marking the context.
	for (int i = 0; i < 8; i++)
		eval(cx, "TestResumable(\"q\")");
	EXPECT_FALSE(exprContextHadError(cx));
	size_t reported = errors.messages.size();
	EXPECT_EQ(reported, 10u);
	// Beyond the limit the answer shrinks to a fixed short text, and only now does
	// exprContextHadError turn true.
	EXPECT_EQ(eval(cx, "TestResumable(\"q\")"), "ERR:Called function returned an error") << "the 11th";
	EXPECT_EQ(errors.messages.size(), reported) << "not reported";
	EXPECT_TRUE(exprContextHadError(cx));
	// The switch is global, so it is put back for whichever test calls TestResumable next.
	gFailWith = 0;
}

// A small record that object paths such as Target.Power read through parse_Unit. The table finds
// the fields by offset and kind, so a field changed here needs its row changed too.
struct Unit {
	int Power;
	char *Name;
};
// clang-format off
ParseTable parse_Unit[] = {
	{ "Unit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Unit), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Power", TOK_INT_X, offsetof(Unit, Power), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(Unit, Name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(ExpressionEval, ObjectPathsAndObjects)
{
	// Gives the table its size and the name "Unit", which DeclareType looks up further down; done
	// before anything uses the table.
	ParserSetTableInfoEx(parse_Unit, sizeof(Unit), "Unit", NULL, __FILE__, 0);
	Unit unit = {7, (char *)"Scout"};
	// With no name given, the object is reachable as "me": 7 * 2 is 14. The next call names it
	// "unit" instead.
	EXPECT_EQ(exprEvaluateRawStringWithObject("me.Power * 2", nullptr, &unit, parse_Unit, 0), 14);
	EXPECT_EQ(exprEvaluateRawStringWithObject("unit.Name = \"scout\"", "unit", &unit, parse_Unit, 0), 1);
	// The same pointer goes to both cached calls, whose last argument is 1.
	static const char *const kCachedText = "me.Power > 5";
	EXPECT_EQ(exprEvaluateRawStringWithObject(kCachedText, nullptr, &unit, parse_Unit, 1), 1);
	Unit weak = {2, (char *)"Pawn"};
	// The second object has Power 2, so 2 > 5 gives 0; had the cached expression held on to the
	// first object, the answer would be 1.
	EXPECT_EQ(exprEvaluateRawStringWithObject(kCachedText, nullptr, &weak, parse_Unit, 1), 0)
		<< "the cached expression sees the new object";

	Context cx;
	exprContextSetPointerVar(cx, "Target", &unit, parse_Unit, 1, 0, nullptr);
	EXPECT_EQ(eval(cx, "Target.Name"), "STR:Scout");
	EXPECT_EQ(eval(cx, "StrLength(Target.Name) + Target.Power"), "INT:12");
	{
		Errors errors;
		// A path that does not resolve is refused by the generation; the
		// evaluator's answers show on code generated without the check.
		EXPECT_EQ(evalUnchecked(cx, "Target.Missing").rfind("ERR:Expression generated an error:\nFailed to resolve object path:.Missing", 0), 0u);
		// With this on, the same unresolved path gives an empty text instead of an error; it is
		// switched off again so that the next check sees errors.
		exprContextSetEmptyForUnresolvedPaths(cx, true);
		EXPECT_EQ(evalUnchecked(cx, "Target.Missing"), "STR:");
		exprContextSetEmptyForUnresolvedPaths(cx, false);
		// Clears the object but keeps its table, so the static check can still resolve .Power and
		// only the run finds the null base.
		exprContextSetPointerVar(cx, "Target", nullptr, parse_Unit, 1, 0, nullptr);
		EXPECT_EQ(eval(cx, "Target.Power").rfind("ERR:Expression generated an error:\nObject path base Target is NULL", 0), 0u);
	}
	exprContextSetPointerVar(cx, "Target", &unit, parse_Unit, 1, 0, nullptr);
	EXPECT_EQ(eval(cx, "DeclareType(\"Target\", \"Unit\"); 1"), "INT:1");
	// The run-time check of declared types is expected only in development mode, so other runs
	// skip this part.
	if (isDevelopmentMode()) {
		Errors errors;
		// (the generation refuses the unknown type; this is the run-time check)
		EXPECT_EQ(evalUnchecked(cx, "DeclareType(\"Target\", \"NoSuchType\"); 1")
					  .rfind("ERR:Expression generated an error:\nFunction DeclareType returned an error (Target: "
							 "Declared as No Table but is actually Unit)",
						  0),
			0u);
	}
	// Makes weak the default object, so a path without a root reads its Power: 2 + 1 is 3.
	exprContextSetUserPtr(cx, &weak, parse_Unit);
	exprContextSetUserPtrIsDefault(cx, true);
	EXPECT_EQ(eval(cx, ".Power + 1"), "INT:3") << "an empty root is the user pointer";
}

// Entity arguments: a function taking an entity array given a pointer, and
// one taking a pointer given an entity array, convert the value through the
// program's overridable conversions; with the defaults (no entities) the
// value keeps its kind and fails the argument's check.
int countEntities(void ***entities)
{
	// The parameter already is the address of the array, the form eaSize takes.
	return eaSize(entities);
}
// A null or empty name adds nothing and still finishes, which gives the test its empty array.
int findUnits(ExprContext *, int, void ***out, const char *name, const char **)
{
	// Static because the array receives its address, which has to stay valid after the function
	// returns.
	static Unit found = {3, (char *)"Found"};
	if (name && *name)
		eaPush(out, (void *)&found);
	return ExprFuncReturnFinished;
}
// Depends on allowNULLPtr in its descriptor: without it a null argument would fail the check
// before reaching the "(none)" branch.
int unitName(ExprContext *, const char **out, void *unit, char **)
{
	*out = unit ? ((Unit *)unit)->Name : "(none)";
	return ExprFuncReturnFinished;
}
// Passes the Unit off as an Entity for the length of the call. The pointer is only handed on,
// never read as an Entity, and the return value tells whether the table was one it handles.
int entityOfRecord(ParseTable *table, void *object, Entity **entityOut)
{
	*entityOut = table == parse_Unit ? (Entity *)object : NULL;
	return table == parse_Unit;
}
// Takes the first element. For an empty array it still reports success but hands out null, so the
// call goes ahead with a null unit.
int objectOfEntities(Entity **entities, ParseTable *table, Entity **objectOut)
{
	*objectOut = table == parse_Unit && eaSize(&entities) ? entities[0] : NULL;
	return table == parse_Unit;
}

TEST(ExpressionEval, EntityArgumentsConvertThroughTheProgramsCalls)
{
	ParserSetTableInfoEx(parse_Unit, sizeof(Unit), "Unit", NULL, __FILE__, 0);
	static ExprFuncDesc descs[3];
	// The descriptors are static and registered once per process; a filled first name shows that
	// it has been done.
	if (!descs[0].funcName) {
		descs[0].funcName = "TestCountEnts";
		descs[0].function = (void *)countEntities;
		descs[0].ExprCodeName = "S32_ENTAI";
		descs[0].args[0] = {MULTI_NP_ENTITYARRAY, "ents"};
		descs[0].returnType.type = MULTI_INT;
		descs[1].funcName = "TestFindUnits";
		descs[1].function = (void *)findUnits;
		descs[1].ExprCodeName = "FRETV_EXPRCX_EXPRPRT_ENTAO_STR_ERRSST";
		descs[1].args[0] = {MULTI_STRING, "name"};
		descs[1].returnType.type = MULTI_NP_ENTITYARRAY;
		descs[2].funcName = "TestUnitName";
		descs[2].function = (void *)unitName;
		descs[2].ExprCodeName = "FRETV_EXPRCX_STROUT_STRUCT_ERRSTR";
		descs[2].args[0] = {MULTI_NP_POINTER, "unit"};
		descs[2].args[0].ptrTable = parse_Unit;
		descs[2].args[0].allowNULLPtr = 1;
		descs[2].returnType.type = MULTI_STRING;
		for (ExprFuncDesc &d : descs) {
			d.tags[0] = "test";
			exprRegisterFunction(&d, 1, 0);
		}
	}
	Unit unit = {7, (char *)"Scout"};
	Context cx;
	exprContextSetPointerVar(cx, "Target", &unit, parse_Unit, 1, 0, nullptr);
	{
		Errors errors;
		// Without overrides no conversion takes place, so the value keeps its kind and the
		// argument check refuses it.
		EXPECT_EQ(evalUnchecked(cx, "TestCountEnts(Target)").rfind("ERR:Expression generated an error:\nIncompatible type", 0), 0u);
		EXPECT_EQ(evalUnchecked(cx, "TestUnitName(TestFindUnits(\"a\"))").rfind("ERR:Expression generated an error:\nIncompatible type", 0), 0u);
	}
	// Has to come after the block above, which relies on the default conversions.
	HkLateLinkOverride toEntities("exprEvaluateRuntimeEntArrayFromLookupEntry", exprEvaluateRuntimeEntArrayFromLookupEntry,
		entityOfRecord);
	HkLateLinkOverride toObject("exprEvaluateRuntimeEntFromEntArray", exprEvaluateRuntimeEntFromEntArray, objectOfEntities);
	// Target becomes an array of one entity, so the count is 1; the next line goes the other way
	// and takes the first entity of the array found.
	EXPECT_EQ(evalUnchecked(cx, "TestCountEnts(Target)"), "INT:1");
	EXPECT_EQ(evalUnchecked(cx, "TestUnitName(TestFindUnits(\"a\"))"), "STR:Found");
	EXPECT_EQ(evalUnchecked(cx, "TestUnitName(TestFindUnits(\"\"))"), "STR:(none)") << "an empty array gives no object";
}

// Random texts from the language's pieces generate or fail cleanly, and
// evaluate to a value, nothing, a continuation or an error answer: never
// past the stack or the code.
TEST(ExpressionEval, RandomTextsEvaluateCleanly)
{
	Context cx;
	exprContextSetIntVar(cx, "n", 3, nullptr);
	exprContextSetQuietErrors(cx, true);
	Errors errors;
	const char *pieces[] = {"1", "2.5", "n", "\"t\"", "+", "-", "*", "/", "^", "&", "|", "~", "=", "<", ">=", "(", ")",
		"{", "}", ",", ";", "and", "or", "not", "if", "elif", "else", "endif", "StrLength(", "mod(", "Max(",
		"StringConcat(", ".x", "me", "#", "\n"};
	// A fixed seed, used with plain remainders and no library distribution, yields the same texts
	// on every run and platform, so a failure can be repeated and the counts at the end hold.
	std::mt19937 rng(1202);
	int generated = 0, checkedOk = 0;
	for (int round = 0; round < 3000; round++) {
		std::string text;
		int n = 1 + (int)(rng() % 14);
		for (int i = 0; i < n; i++) {
			text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
			// The space keeps neighbouring pieces apart as tokens: "1" followed by "2.5" must not
			// merge into 12.5.
			text += ' ';
		}
		// The generation's check runs over every text; the machine runs the
		// code generated without it, which more of the texts reach.
		Expression *checked = exprCreateFromString(text.c_str(), nullptr);
		// Generation returns 1 or 0, so adding up the results counts the texts that passed.
		checkedOk += exprGenerate(checked, cx);
		exprDestroy(checked);
		Expression *expr = exprCreateFromString(text.c_str(), nullptr);
		generated += exprGenerate(expr, nullptr);
		MultiVal answer = {};
		// Runs even when generation failed, as evaluating such an expression must be harmless too.
		exprEvaluate(expr, cx, &answer);
		MultiValType kind = MULTI_FLAGLESS_TYPE(answer.type);
		// Only the kind of answer is tested, since a random text has no value known beforehand; a
		// failure prints the text that caused it.
		EXPECT_TRUE(kind == MULTI_NONE || kind == MULTI_INT || kind == MULTI_FLOAT || kind == MULTI_STRING ||
			kind == MULTI_INVALID || kind == MULTI_NP_POINTER || kind == MULTIOP_STATICINFO || kind == 0x2809 ||
			kind == MULTIOP_PAREN_OPEN || kind == MULTIOP_PAREN_CLOSE)
			<< text << " gave " << MultiValTypeToString(answer.type);
		exprDestroy(expr);
	}
	// Guards the test itself: if nearly all texts failed to compile, the loop would pass without
	// exercising the evaluator.
	EXPECT_GT(generated, 300) << "enough of the texts compile to exercise the machine";
	EXPECT_GT(checkedOk, 0);
	EXPECT_LT(checkedOk, generated) << "the check refuses some code that compiles";
}

TEST(ExpressionEval, RawStrings)
{
	Errors errors;
	EXPECT_EQ(exprEvaluateRawString("2 + 3 * 4"), 14);
	EXPECT_EQ(exprEvaluateRawString("StrContains(\"Hello\", \"ELL\")"), 1);
	// The remainder takes the sign of the left operand: -7 is -2 * 3 - 1, so the answer is -1 and
	// not 2.
	EXPECT_EQ(exprEvaluateRawString("mod(-7, 3)"), -1);
	// This call returns a float and keeps the fraction; a text answer, as on the next line, counts
	// as 0.
	EXPECT_FLOAT_EQ(exprEvaluateRawStringSafe("7 / 2"), 3.5f);
	EXPECT_FLOAT_EQ(exprEvaluateRawStringSafe("\"text\""), 0.0f);
	{
		Context cx;
		Expression *expr = exprCreateFromString("StringConcat(\"a\", \"b\")", nullptr);
		ASSERT_EQ(exprGenerate(expr, cx), 1);
		MultiVal answer = {};
		exprEvaluateDeepCopy(expr, cx, &answer);
		EXPECT_EQ(describe(answer), "STR:ab");
		EXPECT_TRUE(answer.type & MULTI_OWNED) << "the deep copy owns its text";
		// An owned text has to be released by the holder of the answer, unlike the result of
		// exprEvaluate, which stays with the context.
		MultiValClear(&answer);
		EXPECT_EQ(exprContextGenerateResultIsStatic(cx, expr), 0);
		Expression *other = exprCreate();
		// This expression was never generated in cx, whose last one is expr, so the question is
		// answered with 0 and an error report.
		EXPECT_EQ(exprContextGenerateResultIsStatic(cx, other), 0);
		EXPECT_EQ(errors.messages.back(),
			"You seem to be checking the result of a generate after already running or executing a different expression");
		exprDestroy(other);
		exprDestroy(expr);
	}
	{
		HkAssertRecorder rec;
		// The integer call also turns a text into 0, but raises an assert on the way, so the
		// recorder has to be in place first.
		EXPECT_EQ(exprEvaluateRawString("\"text\""), 0);
		EXPECT_EQ(rec.contains("Non-int type accessed as int"), 1);
	}
}

} // namespace
