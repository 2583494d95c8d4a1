// Message expressions: the tokens of texts shown from expressions (keys,
// variables, object paths), the translate calls, the static checks, the
// enum translations and the expression functions themselves.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <stddef.h>
#include <string.h>

#include <sstream>
#include <string>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "Message.h"
#include "MessageExpressions.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "autorun.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "structdefines.h"

// Declared by hand so that the last test can call these two without going through the compiler.
// The parameters have to match the definitions, or the test will not link.
ExprFuncReturnVal exprTranslateMessage(ExprContext *context, const char **out, void *pMessage, char **error);
ExprFuncReturnVal exprTranslateDisplayMessage(ExprContext *context, const char **out, void *pDisplayMessage,
	char **error);

namespace {

// Runs once before the first test of the program, unlike the fixture's SetUp, which runs for each
// test.
struct MeEnv : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		msgSetTranslationsLoader(nullptr);
	}
};
// The variable exists for its initializer, which registers the environment before main starts the
// tests. The framework takes ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new MeEnv);

struct MePlayer {
	char *name;
	int level;
};
// clang-format off
ParseTable parse_MePlayer[] = {
	{ "MePlayer", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MePlayer), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(MePlayer, name), 0, NULL, 0, NULL },
	{ "Level", TOK_INT_X, offsetof(MePlayer, level), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Two values on purpose: the enum test files a message for Happy and none for Grumpy, which
// separates a known value from a translatable one.
StaticDefine sMeMood[] = {
	{DEFINE_INT, 0}, {"Happy", 1}, {"Grumpy", 2}, {DEFINE_END, 0},
};
// clang-format on

// A message of the "Message" dictionary for the test's life.
struct Filed {
	// Lent to tests that need the message itself; the pointer is good until the Filed leaves its
	// scope.
	Message *m;
	Filed(const char *key, const char *text)
	{
		m = msgCreate(key, nullptr, nullptr, text);
		RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "test");
	}
	// The fixture below does not clear the dictionary, so this removal is what keeps one test's
	// keys from being found by the next.
	~Filed() { RefSystem_RemoveReferentWithReason(m, 1, "test"); }
};

// A context with Player (a struct), Count (an integer) and Title (a text),
// whose functions are the UIGen and util ones.
struct MsgExpr : testing::Test {
	// The name is a literal with its const cast away, so this struct must not be passed to code
	// that frees its strings.
	MePlayer player = {(char *)"Ann", 7};
	ExprContext *cx = nullptr;
	// Holds the switch's value from before the test. The 1 is a mere start value, overwritten in
	// SetUp.
	uint8_t debug = 1;
	void SetUp() override
	{
		ParserSetTableInfoEx(parse_MePlayer, sizeof(MePlayer), "MePlayer", NULL, __FILE__, 0);
		debug = MessageExpressionDebug;
		cx = exprContextCreate(0);
		// Built once and shared by the tests of this fixture, while the context is new for each of
		// them.
		static ExprFuncTable *table;
		if (!table) {
			table = exprFuncTableCreate("MsgExprTest");
			exprFuncTableAddTag(table, "UIGen");
			exprFuncTableAddTag(table, "util");
		}
		exprContextSetFuncTable(cx, table);
		// The context gets the address of the fixture's own member together with its table. That
		// is how Player.Level finds the Level column and reads 7.
		exprContextSetPointerVar(cx, "Player", &player, parse_MePlayer, 1, 0, nullptr);
		exprContextSetIntVar(cx, "Count", 3, nullptr);
		exprContextSetStringVar(cx, "Title", "Captain", nullptr);
	}
	void TearDown() override
	{
		exprContextDestroy(cx);
		// TokensNameKeysVariablesAndPaths flips this global switch, so it is put back for whatever
		// runs next.
		MessageExpressionDebug = debug;
	}
	// A null result becomes an empty string, and the text is copied before the estring is
	// destroyed.
	std::string format(const char *text)
	{
		char *out = nullptr;
		msgExprFormat(&out, text, cx, LANGUAGE_ENGLISH, "defs/test.def");
		std::string s = out ? out : "";
		estrDestroy(&out);
		return s;
	}
	// Compiles, then runs. The static checks act in the first step, so a constant that fails them
	// gives "NOT GENERATED" and is never evaluated.
	std::string eval(const char *text)
	{
		Expression *expr = exprCreateFromString(text, nullptr);
		std::string s;
		if (exprGenerate(expr, cx) != 1) {
			s = "NOT GENERATED";
		} else {
			MultiVal answer = {};
			exprEvaluate(expr, cx, &answer);
			// The type may carry flags, which are masked off before the comparison. The text is
			// copied into s because the expression is destroyed before the return.
			s = MULTI_FLAGLESS_TYPE(answer.type) == MULTI_STRING ? answer.str : "not a text";
		}
		exprDestroy(expr);
		return s;
	}
};

} // namespace

TEST_F(MsgExpr, TokensNameKeysVariablesAndPaths)
{
	// The braces in this text are the point: a k: token inserts the other message as it stands, so
	// {Count} comes out as written and not as 3.
	Filed other("MeOther.Key", "embedded {Count}");
	struct {
		const char *text, *out;
		int reports; // with the debug switch on
		const char *report;
	} cases[] = {
		{"{Player.Name} has {Count} as {Title}", "Ann has 3 as Captain", 0, nullptr},
		{"Level {Player.Level}", "Level 7", 0, nullptr},
		{"{k:MeOther.Key}!", "embedded {Count}!", 0, nullptr},
		{"[{k:MeNo.Such.Key}]", "[]", 1, "Invalid message key replacement k:MeNo.Such.Key"},
		{"{Nobody.Name}", "(null)", 1, "Unknown/null variable Nobody.Name in message key"},
		{"{Nobody}", "(null)", 1, "Unknown/null variable Nobody in message key"},
		{"{Player.NoColumn}", "[Invalid Object Path]", 1, "Invalid object path Player.NoColumn in message"},
	};
	for (const auto &c : cases) {
		// Each text runs with the debug switch on and then off. The output has to be the same both
		// times; only the number of reports may differ.
		for (int on = 1; on >= 0; on--) {
			MessageExpressionDebug = (uint8_t)on;
			// A new recorder for each pass, so the counts start from zero.
			HkAssertRecorder rec;
			EXPECT_EQ(format(c.text), c.out) << c.text;
			// 19 is the length of "Invalid message key". It picks out the one case that is
			// reported with the switch off as well; the unknown variables and the bad path then
			// expect 0 reports.
			bool alwaysReported = c.report && !strncmp(c.report, "Invalid message key", 19);
			EXPECT_EQ(rec.errors(), on || alwaysReported ? c.reports : 0) << c.text << " debug " << on;
			if (c.report && (on || alwaysReported)) {
				EXPECT_EQ(rec.contains(c.report), 1) << c.text;
			}
		}
	}
}

TEST_F(MsgExpr, TranslatingKeysAndMessages)
{
	Filed hello("MeHello", "Hello {Player.Name}");
	char *out = nullptr;
	msgExprTranslateKey(&out, cx, LANGUAGE_ENGLISH, "MeHello", nullptr);
	EXPECT_STREQ(out, "Hello Ann");
	// The same estring serves all the calls without being cleared. A call replaces the old text,
	// or this result would start with "Hello Ann".
	msgExprTranslateKey(&out, cx, LANGUAGE_ENGLISH, "MeMissing", nullptr);
	EXPECT_STREQ(out, "[UNTRANSLATED: MeMissing]");
	msgExprTranslateKeyDefault(&out, cx, LANGUAGE_ENGLISH, "MeMissing", "MeHello", nullptr);
	EXPECT_STREQ(out, "Hello Ann");
	// When both keys are missing, the placeholder names the default key and not the one asked for
	// first.
	msgExprTranslateKeyDefault(&out, cx, LANGUAGE_ENGLISH, "MeMissing", "MeAlsoMissing", nullptr);
	EXPECT_STREQ(out, "[UNTRANSLATED: MeAlsoMissing]");
	msgExprTranslateMessage(cx, &out, hello.m);
	EXPECT_STREQ(out, "Hello Ann");
	msgExprTranslateMessage(cx, &out, nullptr);
	EXPECT_STREQ(out, "[NULL MESSAGE]");
	estrDestroy(&out);

	EXPECT_EQ(eval("Translate(\"MeHello\")"), "Hello Ann");
	EXPECT_EQ(eval("LangTranslate(1, \"MeHello\")"), "Hello Ann");
}

TEST_F(MsgExpr, StaticChecksOfKeysAndTokens)
{
	// The message names itself through a k: token. That ends well because the inserted text is not
	// expanded again.
	Filed good("MeGood", "{Player.Name} and {Count} and {k:MeGood}");
	Filed ghost("MeGhost", "{Ghost.Name} was here");
	char *out = nullptr, *error = nullptr;
	EXPECT_FALSE(msgExprCheckKey(cx, &out, LANGUAGE_ENGLISH, "MeGood", &error));
	// The checks return true for a fault and describe it in error. The fault found here names only
	// the first part of the path, "Ghost.", and the key.
	EXPECT_TRUE(msgExprCheckKey(cx, &out, LANGUAGE_ENGLISH, "MeGhost", &error));
	EXPECT_STREQ(error, "Invalid variable name: Ghost. in key: MeGhost");
	// Accepted although no message has this key, and it yields no text. It stands in for a key
	// whose value is not known until the expression runs.
	EXPECT_FALSE(msgExprCheckKey(cx, &out, LANGUAGE_ENGLISH, "DummyMultiValString", &error));
	EXPECT_STREQ(out ? out : "", "");
	EXPECT_TRUE(msgExprCheckKey(cx, &out, LANGUAGE_ENGLISH, "MeNope", &error));
	EXPECT_STREQ(error, "Message key must be either valid or 'DummyMultiValString', got 'MeNope'");
	estrDestroy(&out);
	estrDestroy(&error);

	// Through the compiler: a constant bad key fails, a computed one passes.
	EXPECT_EQ(eval("Translate(\"MeNope\")"), "NOT GENERATED");
	EXPECT_EQ(eval("Translate(\"MeGhost\")"), "NOT GENERATED");
	// The key is put together at run time, so the compiler cannot check it. The first two tokens
	// give Ann and 3; the third inserts MeGood's own text, whose braces stay as they are.
	EXPECT_EQ(eval("Translate(StringConcat(\"Me\", \"Good\"))"), "Ann and 3 and {Player.Name} and {Count} and {k:MeGood}");
}

TEST_F(MsgExpr, EnumValuesTranslateThroughTheirMessages)
{
	StaticDefineRegisterNamed(sMeMood, "MeMood");
	// The key is made of StaticDefine, the enum's name and the value's name. Value 1 of MeMood is
	// Happy, which leads to this message.
	Filed happy("StaticDefine_MeMood_Happy", "Joyful {Player.Name}");
	char *out = nullptr, *error = nullptr;
	msgExprTranslateStaticDefineInt(cx, &out, "MeMood", 1);
	EXPECT_STREQ(out, "Joyful Ann");
	struct {
		const char *name;
		int value;
	} invalid[] = {{"MeMood", 2}, {"MeMood", 9}, {"MeNoSuchEnum", 1}};
	for (const auto &c : invalid) {
		msgExprTranslateStaticDefineInt(cx, &out, c.name, c.value);
		EXPECT_STREQ(out, "Invalid StaticDefine/Key") << c.name << " " << c.value;
	}
	msgExprTranslateStaticDefineKey(cx, &out, "MeMood", "Happy");
	EXPECT_STREQ(out, "Joyful Ann");
	msgExprTranslateStaticDefineKey(cx, &out, "MeMood", "Grumpy");
	EXPECT_STREQ(out, "Invalid StaticDefine/Key");

	// Checking by number asks only for a name in the enum, so 2 passes without a message. Checking
	// by key, below, also wants the message, so Grumpy fails there.
	EXPECT_FALSE(msgExprCheckStaticDefineInt("MeMood", 2, &error));
	EXPECT_TRUE(msgExprCheckStaticDefineInt("MeMood", 9, &error));
	EXPECT_STREQ(error, "Invalid MeMood Value: 9 / (null)");
	EXPECT_TRUE(msgExprCheckStaticDefineInt("MeNoSuchEnum", 1, &error));
	EXPECT_STREQ(error, "Invalid StaticDefine Name: MeNoSuchEnum");
	EXPECT_FALSE(msgExprCheckStaticDefineKey("MeMood", "Happy", &error));
	EXPECT_FALSE(msgExprCheckStaticDefineKey("MeMood", "DummyMultiValString", &error));
	EXPECT_TRUE(msgExprCheckStaticDefineKey("MeMood", "Grumpy", &error));
	EXPECT_STREQ(error, "Invalid MeMood Message Key: StaticDefine_MeMood_Grumpy");
	estrDestroy(&out);
	estrDestroy(&error);

	EXPECT_EQ(eval("TranslateStaticDefineInt(\"MeMood\", 1)"), "Joyful Ann");
	EXPECT_EQ(eval("TranslateStaticDefineIntKey(\"MeMood\", \"Happy\")"), "Joyful Ann");
	EXPECT_EQ(eval("TranslateStaticDefineInt(\"MeMood\", 9)"), "NOT GENERATED");
}

// The message functions take a Message or a DisplayMessage; a handle named
// but absent (1) counts as no message.
TEST_F(MsgExpr, MessagesAndDisplayMessages)
{
	Filed shown("MeShown", "Hi {Title}");
	// Read after each call and never destroyed here, unlike the estrings in the tests above.
	const char *out = nullptr;
	char *error = nullptr;
	EXPECT_EQ(exprTranslateMessage(cx, &out, shown.m, &error), ExprFuncReturnFinished);
	EXPECT_STREQ(out, "Hi Captain");
	EXPECT_EQ(exprTranslateMessage(cx, &out, nullptr, &error), ExprFuncReturnFinished);
	EXPECT_STREQ(out, "[NULL MESSAGE]");
	DisplayMessage dm = {};
	dm.Message = (RefHandle)shown.m;
	exprTranslateDisplayMessage(cx, &out, &dm, &error);
	EXPECT_STREQ(out, "Hi Captain");
	// Not null, yet no address of a message. Testing the handle against null alone would let it
	// through to be read as one.
	dm.Message = (RefHandle)1;
	exprTranslateDisplayMessage(cx, &out, &dm, &error);
	EXPECT_STREQ(out, "[NULL MESSAGE]");
	exprTranslateDisplayMessage(cx, &out, nullptr, &error);
	EXPECT_STREQ(out, "[NULL MESSAGE]");
	estrDestroy(&error);
}
