// The generation's check of expression code: operand kinds and their exact
// messages, folding (division by zero folds, a constant result is marked
// static), every branch examined, function names, argument counts, pointer
// arguments and the static-check types of text arguments, placeholder
// answers, static-check functions and their answer entry, and the had-error
// flag of each run.
#include <stddef.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "ExpressionStaticCheck.h"
#include "MultiVal.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "expressionlocation.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"

namespace {

// A message without text is stored as an empty one, so that it still counts in the size tests
// below. Destroying the object pops the callback, also when a failing ASSERT leaves a test early.
struct Errors {
	std::vector<std::string> messages;
	Errors()
	{
		errorfPushCallback([](ErrorMessage *em, void *self) { ((Errors *)self)->messages.emplace_back(em->estrMsg ? em->estrMsg : ""); },
			this);
	}
	~Errors() { errorfPopCallback(); }
};

// Found by name first, so the tests share one table and it is created once. The tag "util" opens
// the library's functions and "Error" the test functions registered below.
ExprFuncTable *table()
{
	ExprFuncTable *t = exprFuncTableGetByName("StaticCheckTest");
	if (!t) {
		t = exprFuncTableCreate("StaticCheckTest");
		exprFuncTableAddTag(t, "util");
		exprFuncTableAddTag(t, "Error");
	}
	return t;
}

// Frees its context at the end of the test, even after a failed ASSERT. The conversion lets it
// stand wherever a context pointer is expected; a copy would destroy the same context a second
// time.
struct Context {
	ExprContext *cx;
	Context()
	{
		cx = exprContextCreate(0);
		exprContextSetFuncTable(cx, table());
	}
	~Context() { exprContextDestroy(cx); }
	operator ExprContext *() { return cx; }
};

// The generation's result and its error text (empty when it passed).
struct Generated {
	int ok;
	std::string error;
	bool isStatic;
};

Generated generate(ExprContext *cx, const char *text)
{
	Expression *expr = exprCreateFromString(text, "data/check.expr");
	char *error = nullptr;
	Generated g;
	g.ok = exprGenerate_dbg(expr, cx, &error, __FILE__, __LINE__);
	g.error = error ? error : "";
	g.isStatic = exprContextGenerateResultIsStatic(cx, expr) != 0;
	estrDestroy(&error);
	exprDestroy(expr);
	return g;
}

// Adds the heading that the generation puts before a message, so that the tables can hold the
// message alone.
std::string headed(const char *message) { return std::string("Expression generated an error:\n") + message; }

TEST(ExpressionStaticCheck, OperandKindsAreCheckedWithTheirMessages)
{
	Context cx;
	// Variables give operands whose kind is known to the check but whose value is no constant of
	// the text: n is an int and s a string.
	exprContextSetIntVar(cx, "n", 1, nullptr);
	exprContextSetStringVar(cx, "s", "text", nullptr);
	const struct {
		// Each message is matched as a prefix. The row -2 ^ 0.5 is refused for its values, not its
		// kinds: the negation is applied first, so the base is -2 and the exponent has a fraction.
		// The accepted -2 ^ 2 shows that a negative base passes with a whole exponent.
		const char *text, *message;
	} refused[] = {
		{"\"a\" + 1", "Add only supports two numbers or two strings"},
		{"s - 1", "Subtract only supports numbers"},
		{"-\"a\"", "Negate only supports numbers"},
		{"s * 2", "Multiply only supports numbers"},
		{"1 / s", "Divide only supports numbers"},
		{"s ^ 2", "Exponent only supports numbers"},
		{"1.5 & 1", "Bitwise AND only supports integers"},
		{"1 | 2.5", "Bitwise OR only supports integers"},
		{"~1.5", "Bitwise NOT only supports integers"},
		{"\"a\" = 1", "Equality only supports comparisons between two identical types"},
		{"s < 1", "Less than only supports numbers"},
		{"s <= 1", "Less than or equals only supports numbers"},
		{"s > 1", "Greater than only supports numbers"},
		{"s >= 1", "Greater than or equals only supports numbers"},
		{"1.5 and 1", "AND only supports integers and pointers"},
		{"s or 1", "OR only supports integers and pointers"},
		{"not 2.5", "NOT only supports integers and pointers"},
		{"-2 ^ 0.5", "Exponentiation only supports positive bases with fractional exponents"},
		{"if (2.5) 1 endif", "Can only do conditionals on boolean values or pointers"},
		// Every branch is examined, the one not taken too.
		{"if (1) 2 else \"a\" + 1 endif", "Add only supports two numbers or two strings"},
		{"if (0) s * 2 endif; 1", "Multiply only supports numbers"},
		{"undefinedThing + 1", "Variable undefinedThing not found on context"},
		{"Target", "Target is used in an expression for which the context does not have the variable"},
	};
	for (const auto &c : refused) {
		Errors errors;
		Generated g = generate(cx, c.text);
		EXPECT_EQ(g.ok, 0) << c.text;
		EXPECT_EQ(g.error.rfind(headed(c.message), 0), 0u) << c.text << " gave " << g.error;
		ASSERT_EQ(errors.messages.size(), 1u) << c.text;
		EXPECT_NE(errors.messages[0].find("\nExpression body:\n " + std::string(c.text)), std::string::npos);
		// The flag stays up after a failed run, so the first run of the loop below really has
		// something to clear.
		EXPECT_TRUE(exprContextHadError(cx));
	}
	// Ints and floats count as one kind in an equality, so 1 = 1.0 passes where "a" = 1 does not.
	const char *const accepted[] = {"1 + 2.5", "\"a\" + s", "1 = 1.0", "s = \"TEXT\"", "n & 3", "not n",
		"-2 ^ 2", "2 ^ -1", "if (n) 1 elif (n = 2) 2 else 3 endif",
		// Texts that read whole as numbers are numbers (values written into
		// expressions as quoted literals).
		"\"5\" > 3", "\"7\" = 7", "\" 2.5 \" * 2"};
	for (const char *text : accepted) {
		Errors errors;
		EXPECT_EQ(generate(cx, text).ok, 1) << text;
		EXPECT_TRUE(errors.messages.empty()) << text << ": " << (errors.messages.empty() ? "" : errors.messages[0]);
		EXPECT_FALSE(exprContextHadError(cx)) << "each run starts with had-error cleared";
	}
}

TEST(ExpressionStaticCheck, ConstantsFoldAndMarkTheResultStatic)
{
	Context cx;
	// With n at 4, n + 1 answers INT:5 in the check, yet the result is not static: a variable can
	// differ at the next run.
	exprContextSetIntVar(cx, "n", 4, nullptr);
	const struct {
		// Division by zero folds to 1, as an int when both sides are ints and as a float when
		// either side is a float. StrLength("abc") answers 1 and not 3, because the check puts a
		// placeholder where the function's answer would be.
		const char *text;
		const char *answer;
		bool isStatic;
	} cases[] = {
		{"1 / 0", "INT:1", true},
		{"1.0 / 0", "FLT:1", true},
		{"1 / 0.0", "FLT:1", true},
		{"1.0 / 0.0", "FLT:1", true},
		{"2 * 3 + 1", "INT:7", true},
		{"\"a\" + \"b\"", nullptr, true}, // the joined text is gone with the check's scratch memory
		{"n + 1", "INT:5", false},
		{"StrLength(\"abc\")", "INT:1", false}, // a placeholder answer
		{"StringConcat(\"a\", \"b\")", "STR:DummyMultiValString", false},
	};
	for (const auto &c : cases) {
		Expression *expr = exprCreateFromString(c.text, nullptr);
		ASSERT_EQ(exprGenerate(expr, cx), 1) << c.text;
		EXPECT_EQ(exprContextGenerateResultIsStatic(cx, expr) != 0, c.isStatic) << c.text;
		// Quiet while the check is run a second time by hand, and loud again before the next row
		// generates.
		exprContextSetQuietErrors(cx, true);
		MultiVal answer = {};
		exprPrepareEvaluation(expr, cx);
		// Generation reports success or failure alone, so the check is called directly to see the
		// value it arrives at.
		EXPECT_TRUE(exprEvaluateStaticCheck(expr, cx, &answer, __FILE__, __LINE__));
		std::string got;
		switch (MULTI_FLAGLESS_TYPE(answer.type)) {
		case MULTI_INT: got = "INT:" + std::to_string(answer.intval); break;
		case MULTI_FLOAT: got = "FLT:" + std::to_string((int)answer.floatval); break;
		case MULTI_STRING: got = std::string("STR:") + (answer.str ? answer.str : ""); break;
		default: got = MultiValTypeToString(answer.type); break;
		}
		if (c.answer) {
			EXPECT_EQ(got, c.answer) << c.text;
		}
		exprContextSetQuietErrors(cx, false);
		exprDestroy(expr);
	}
}

// Test functions under the tag "Error".
int gScCalls;
// The status that checkedStatus answers: 1 goes with an error text, 2 sets off the asserts tested
// below, and 0 is success. The test that changes it puts it back to 0.
int gScStatus;
int32_t lengthOf(const char *text) { return text ? (int32_t)strlen(text) : 0; }
// Adds 40 so that its answer differs from that of lengthOf: "abc" gives 43 here and 3 there. The
// counter shows whether the check called it.
int32_t checkedLength(const char *text)
{
	gScCalls++;
	return 40 + lengthOf(text);
}
int checkedStatus(ExprContext *, const char **out, const char *text, char **error)
{
	gScCalls++;
	if (gScStatus == 1)
		estrPrintf(error, "refused %s", text);
	*out = "fine";
	return gScStatus;
}

StaticDefine kMoods[] = {{DEFINE_INT, 0}, {"Happy", 1}, {"Calm", 2}, {DEFINE_END, 0}};

struct Pet {
	int Age;
};
// clang-format off
ParseTable parse_ScPet[] = {
	{ "ScPet", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pet), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Age", TOK_INT_X, offsetof(Pet, Age), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Same fields and struct as parse_ScPet, so a refusal between the two must come from the table's
// identity and not from the layout.
ParseTable parse_ScRock[] = {
	{ "ScRock", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pet), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Age", TOK_INT_X, offsetof(Pet, Age), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
int32_t petAge(Pet *pet) { return pet ? pet->Age : -1; }

// Passes texts of up to three characters; a null text is refused like a long one. What is put in
// error appears in parentheses in the reported message.
bool shortText(ExprContext *, MultiVal *value, char **error)
{
	if (value->str && strlen(value->str) < 4)
		return true;
	estrPrintf(error, "longer than 3");
	return false;
}

// Builds the record of a one-argument function under the tag "Error", which the shared table
// carries. For a function that is really called, the code string has to fit its signature: S32_STR
// goes with lengthOf, which takes a text and returns an int32_t.
ExprFuncDesc *describe(const char *name, void *function, const char *code, uint32_t result, uint32_t argType,
	const char *scType = nullptr, ExprStaticCheckCategory category = ExprStaticCheckCat_None)
{
	ExprFuncDesc *desc = new ExprFuncDesc();
	desc->funcName = name;
	desc->function = function;
	desc->ExprCodeName = code;
	desc->returnType.type = result;
	desc->args[0].type = argType;
	desc->args[0].name = "arg";
	desc->args[0].staticCheckType = scType;
	desc->args[0].scTypeCategory = category;
	desc->tags[0] = "Error";
	return desc;
}

void registerFunctions()
{
	// Several tests call this, but the registrations are global, so the flag lets the first call
	// do the work and turns the others into no-ops.
	static bool done;
	if (done)
		return;
	done = true;
	StaticDefineRegisterNamed(kMoods, "ScMood");
	ParserSetTableInfoEx(parse_ScPet, sizeof(Pet), "ScPet", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_ScRock, sizeof(Pet), "ScRock", NULL, __FILE__, 0);
	exprRegisterCustomStaticCheck("ScShort", "Short text", shortText);
	exprRegisterFunction(describe("ScMoodLength", (void *)lengthOf, "S32_STR", MULTI_INT, MULTI_STRING, "ScMood",
							 ExprStaticCheckCat_Enum),
		1, 0);
	exprRegisterFunction(describe("ScShortLength", (void *)lengthOf, "S32_STR", MULTI_INT, MULTI_STRING, "ScShort",
							 ExprStaticCheckCat_Custom),
		1, 0);
	// No dictionary of this name is set up here, so the constant "Sword" is not found in it, while
	// the placeholder text passes.
	exprRegisterFunction(describe("ScItemLength", (void *)lengthOf, "S32_STR", MULTI_INT, MULTI_STRING, "ScNoSuchDict",
							 ExprStaticCheckCat_Resource),
		1, 0);
	ExprFuncDesc *checked = describe("ScChecked", (void *)lengthOf, "S32_STR", MULTI_INT, MULTI_STRING);
	// Takes the function's place in the check, so it has the same signature as the function.
	checked->staticCheckFunction = (void *)checkedLength;
	checked->cost = 7.5f;
	exprRegisterFunction(checked, 1, 0);
	ExprFuncDesc *status = describe("ScStatus", (void *)checkedStatus, "FRETV_EXPRCX_STROUT_STR_ERRSTR", MULTI_STRING,
		MULTI_STRING);
	status->staticCheckFunction = (void *)checkedStatus;
	exprRegisterFunction(status, 1, 0);
	// Only checked here, never called: any one-argument signature does.
	ExprFuncDesc *pet = describe("ScPetAge", (void *)petAge, "S32_STR", MULTI_INT, MULTI_NP_POINTER);
	// The check compares this table with the one the variable was set with. ScUntyped below leaves
	// it out, and a call to that function is refused as a programmer error.
	pet->args[0].ptrTable = parse_ScPet;
	exprRegisterFunction(pet, 1, 0);
	ExprFuncDesc *untyped = describe("ScUntyped", (void *)petAge, "S32_STR", MULTI_INT, MULTI_NP_POINTER);
	exprRegisterFunction(untyped, 1, 0);
}

TEST(ExpressionStaticCheck, FunctionCallsAndTheirArguments)
{
	registerFunctions();
	Context cx;
	Pet pet = {3};
	// The 1 after the table lets expressions use the variable; Secretpet, set with 0 there, is
	// refused by name.
	exprContextSetPointerVar(cx, "pet", &pet, parse_ScPet, 1, 0, nullptr);
	exprContextSetPointerVar(cx, "Stonething", &pet, parse_ScRock, 1, 0, nullptr);
	exprContextSetPointerVar(cx, "Secretpet", &pet, parse_ScPet, 0, 0, nullptr);
	const struct {
		// Constant text arguments are tested against their check type. StringConcat answers a
		// placeholder in the check, so its text passes as an enum name, and the placeholder's own
		// word passes too, even in capitals.
		const char *text, *message; // null: accepted
	} cases[] = {
		{"NoSuchFunction(1)", "Invalid function name NoSuchFunction"},
		{"StrLength(1)", "Incompatible type for function parameter (int:1) (expected str in function StrLength). arg s"},
		{"StrLength()", "Function StrLength called with 0 arguments, but it takes 1"},
		{"StrLength(\"a\", \"b\")", "Too many parameters passed in to function StrLength"},
		{"ScMoodLength(\"Happy\")", nullptr},
		{"ScMoodLength(\"DUMMYMULTIVALSTRING\")", nullptr},
		{"ScMoodLength(StringConcat(\"x\", \"y\"))", nullptr}, // a placeholder text passes
		{"ScMoodLength(\"Sleepy\")", "Parameter (str:\"Sleepy\") not found in enum ScMood"},
		{"ScShortLength(\"abc\")", nullptr},
		{"ScShortLength(\"abcd\")", "Parameter (str:\"abcd\") did not pass static checking (longer than 3)"},
		{"ScItemLength(\"Sword\")", "String parameter Sword was not found in Dictionary ScNoSuchDict"},
		{"ScItemLength(\"DummyMultiValString\")", nullptr},
		{"ScPetAge(pet)", nullptr},
		{"ScPetAge(Stonething)",
			"Pointer is not of the correct type for function ScPetAge (function requires ScPet, argument Stonething is of type "
			"ScRock)"},
		{"ScPetAge(Secretpet)", "Not allowed to use variable Secretpet in expressions"},
		{"ScUntyped(pet)",
			"Programmer error for function ScUntyped: Only allowed to have a pointer as function argument if you "
			"specify a parse table for it with ACMD_EXPR_POINTER_TYPE"},
	};
	for (const auto &c : cases) {
		Errors errors;
		Generated g = generate(cx, c.text);
		if (!c.message) {
			EXPECT_EQ(g.ok, 1) << c.text << ": " << g.error;
			EXPECT_TRUE(errors.messages.empty()) << c.text << ": " << (errors.messages.empty() ? "" : errors.messages[0]);
			continue;
		}
		EXPECT_EQ(g.ok, 0) << c.text;
		EXPECT_EQ(g.error.rfind(headed(c.message), 0), 0u) << c.text << " gave " << g.error;
		EXPECT_EQ(errors.messages.size(), 1u) << c.text;
	}
	// The value is not tested, only what is known of it: the pointer may be
	// null when the code runs.
	exprContextSetPointerVar(cx, "pet", nullptr, parse_ScPet, 1, 0, nullptr);
	EXPECT_EQ(generate(cx, "ScPetAge(pet)").ok, 1);
}

TEST(ExpressionStaticCheck, StaticCheckFunctionsAnswerInPlaceOfTheFunction)
{
	registerFunctions();
	Context cx;
	gScCalls = 0;
	Expression *expr = exprCreateFromString("ScChecked(\"abc\") + 1", nullptr);
	ASSERT_EQ(exprGenerate(expr, cx), 1);
	EXPECT_EQ(gScCalls, 1) << "called once, by the check";
	EXPECT_FLOAT_EQ(exprGetCost(expr), 7.5f) << "the cost of the most expensive call";
	EXPECT_EQ(exprContextGenerateResultIsStatic(cx, expr), 0) << "a function's answer is never constant";
	exprDestroy(expr);

	gScStatus = 1;
	{
		Errors errors;
		Generated g = generate(cx, "ScStatus(\"q\")");
		EXPECT_EQ(g.ok, 0);
		EXPECT_EQ(g.error.rfind(headed("Function ScStatus returned an error (refused q)"), 0), 0u) << g.error;
	}
	gScStatus = 2;
	{
		// Status 2 leads to a continuation, which the asserts rule out during a check. The
		// recorder catches them so that the test can look for them, and the generation's result is
		// left uncompared.
		HkAssertRecorder rec;
		Errors errors;
		generate(cx, "ScStatus(\"q\")");
		EXPECT_EQ(rec.contains("!IS_STATIC_CHECK()"), 1);
		EXPECT_EQ(rec.contains("answer->type != MULTIOP_CONTINUATION"), 1);
	}
	gScStatus = 0;
	Errors errors;
	EXPECT_EQ(generate(cx, "ScStatus(\"q\")").ok, 1);
}

TEST(ExpressionStaticCheck, BlocksPathsAndLocations)
{
	Context cx;
	Pet pet = {3};
	// Repeated from registerFunctions, which this test does not call, so that it works when run
	// alone.
	ParserSetTableInfoEx(parse_ScPet, sizeof(Pet), "ScPet", NULL, __FILE__, 0);
	exprContextSetPointerVar(cx, "pet", &pet, parse_ScPet, 1, 0, nullptr);
	const struct {
		// pet.Age is an int in the table, so adding 1 passes; Agee is no field of it, and the path
		// fails. The coord text is accepted both alone and as a point argument.
		const char *text, *message;
	} cases[] = {
		{"pet.Age + 1", nullptr},
		{"pet.Agee", "Failed to resolve object path: .Agee (Error was: "},
		{"\"coord:1,2,3\"", nullptr},
		{"PointGetX(\"coord:1,2,3\")", nullptr},
		{"{1; 2}", nullptr},
	};
	for (const auto &c : cases) {
		Errors errors;
		Generated g = generate(cx, c.text);
		if (!c.message) {
			EXPECT_EQ(g.ok, 1) << c.text << ": " << g.error;
			continue;
		}
		EXPECT_EQ(g.ok, 0) << c.text;
		EXPECT_EQ(g.error.rfind(headed(c.message), 0), 0u) << c.text << " gave " << g.error;
	}
	// A null object still has its table: the path is checked against it.
	exprContextSetPointerVar(cx, "pet", nullptr, parse_ScPet, 1, 0, nullptr);
	EXPECT_EQ(generate(cx, "pet.Age + 1").ok, 1);
	Errors errors;
	EXPECT_EQ(generate(cx, "pet.Agee").ok, 0);
}

TEST(ExpressionStaticCheck, SetAllowMarksAreReportedWithoutFailing)
{
	// A table whose tag carries partition functions needs the context's
	// allow mark; the report does not fail the generation.
	static ExprFuncDesc desc;
	// The record is static and starts zeroed, so a null name means that it has not been registered
	// yet.
	if (!desc.funcName) {
		desc.funcName = "ScNeedsPartition";
		desc.function = (void *)lengthOf;
		desc.ExprCodeName = "S32_STR";
		desc.args[0].type = MULTI_STRING;
		desc.returnType.type = MULTI_INT;
		desc.tags[0] = "encounter";
		desc.funcFlags = EXPRFUNC_PARTITION;
		exprRegisterFunction(&desc, 1, 0);
	}
	// A table of its own, since adding "encounter" to the shared one would bring the report into
	// the other tests.
	ExprFuncTable *t = exprFuncTableCreate("ScPartitionTable");
	exprFuncTableAddTag(t, "encounter");
	ExprContext *cx = exprContextCreate(0);
	exprContextSetFuncTable(cx, t);
	{
		Errors errors;
		// The text calls nothing, so the report comes from the table's tag and not from a call.
		EXPECT_EQ(generate(cx, "1").ok, 1);
		ASSERT_EQ(errors.messages.size(), 1u);
		EXPECT_EQ(errors.messages[0].rfind("Partition required but not marked SetAllow on context during expression "
										   "generate (file: ",
					  0),
			0u)
			<< errors.messages[0];
		EXPECT_NE(errors.messages[0].find("because of tag encounter)"), std::string::npos);
	}
	exprContextSetAllowPartition(cx);
	Errors errors;
	EXPECT_EQ(generate(cx, "1").ok, 1);
	EXPECT_TRUE(errors.messages.empty());
	exprContextDestroy(cx);
}

TEST(ExpressionStaticCheck, ExternVariablesAreApprovedByTheirCategory)
{
	Context cx;
	// Static so that the lambda can reach it without a capture. It is reset below in case the test
	// runs more than once.
	static int sAsked;
	sAsked = 0;
	exprContextAddExternVarCategory(
		cx, "ScStats",
		[](ExprContext *, const char *, const char *name, MultiValType type, ExprVar **) -> bool {
			sAsked++;
			// Both the name and the type have to fit. The type follows from the getter:
			// GetExternFloatVar asks for Level as a float and is refused.
			return !strcmp(name, "Level") && type == MULTI_INT;
		},
		[](ExprContext *, const char *) -> MultiVal * {
			// Answers 30 for whatever name, so the refusals below are due to the approval callback
			// or to a missing category.
			static MultiVal level;
			MultiValSetInt(&level, 30);
			return &level;
		},
		nullptr);
	{
		Errors errors;
		Generated g = generate(cx, "GetExternIntVar(\"ScStats\", \"Level\") + 1");
		EXPECT_EQ(g.ok, 1) << g.error;
		EXPECT_EQ(sAsked, 1) << "asked at generation";
	}
	const struct {
		const char *text, *message;
	} refused[] = {
		{"GetExternIntVar(\"ScStats\", \"Mana\")", "Function GetExternIntVar returned an error (Couldn't register extern var)"},
		{"GetExternFloatVar(\"ScStats\", \"Level\")",
			"Function GetExternFloatVar returned an error (Couldn't register extern var)"},
		{"GetExternIntVar(\"NoCategory\", \"Level\")",
			"Function GetExternIntVar returned an error (Trying to do lookup in unknown extern var category)"},
	};
	for (const auto &c : refused) {
		Errors errors;
		Generated g = generate(cx, c.text);
		EXPECT_EQ(g.ok, 0) << c.text;
		EXPECT_EQ(g.error.rfind(headed(c.message), 0), 0u) << c.text << " gave " << g.error;
	}
}

TEST(ExpressionStaticCheck, DeclareTypeGivesAVariableItsStructType)
{
	registerFunctions();
	Context cx;
	// An int to begin with, so Thing.Age can pass just because DeclareType gives the variable a
	// struct type during generation.
	exprContextSetIntVar(cx, "Thing", 1, nullptr);
	Pet pet = {4};
	exprContextSetPointerVar(cx, "Kept", &pet, parse_ScPet, 1, 0, nullptr);
	const struct {
		// DeclareType needs both a variable that exists on the context and a struct name that is
		// registered; each of the failing rows breaks one of the two.
		const char *text, *message; // null: accepted
	} cases[] = {
		{"DeclareType(\"Thing\", \"ScPet\"); Thing.Age + 1", nullptr},
		{"DeclareType(\"Nothing\", \"ScPet\"); 1", "Function DeclareType returned an error (Invalid variable name: Nothing.)"},
		{"DeclareType(\"Thing\", \"NoSuchStruct\"); 1",
			"Function DeclareType returned an error (Invalid object type: NoSuchStruct.)"},
	};
	for (const auto &c : cases) {
		Errors errors;
		Generated g = generate(cx, c.text);
		if (!c.message) {
			EXPECT_EQ(g.ok, 1) << c.text << ": " << g.error;
			continue;
		}
		EXPECT_EQ(g.ok, 0) << c.text;
		EXPECT_EQ(g.error.rfind(headed(c.message), 0), 0u) << c.text << " gave " << g.error;
	}
	// A variable already of the type keeps its object.
	EXPECT_EQ(generate(cx, "DeclareType(\"Kept\", \"ScPet\"); Kept.Age").ok, 1);
	ParseTable *table = nullptr;
	EXPECT_EQ(exprContextGetPointerVar(cx, "Kept", &table), &pet);
	EXPECT_EQ(table, parse_ScPet);
}

} // namespace
