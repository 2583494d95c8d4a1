// Stack expression evaluator: built-ins, variables, jumps and the step
// budget, the debug trace, evalValidate's messages, the "rand" sequence,
// error reports, function registration, and bounded random programs.
#include "hk_test.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "hk_asserthook.h"
#include "quickprintf.h"
#include "stackeval.h"
#include "timing.h"

namespace {

// An EArray of words over strings it owns.
struct Words {
	std::vector<std::string> parts;
	char **ea = nullptr;
	explicit Words(const char *text)
	{
		std::string cur;
		for (const char *p = text;; p++) {
			if (*p == ' ' || !*p) {
				if (!cur.empty())
					parts.push_back(cur);
				cur.clear();
				if (!*p)
					break;
			} else {
				cur += *p;
			}
		}
		build();
	}
	Words(std::initializer_list<const char *> list)
	{
		for (const char *w : list)
			parts.push_back(w);
		build();
	}
	void build()
	{
		for (std::string &s : parts)
			eaPush(&ea, (char *)s.c_str());
	}
	~Words() { eaDestroy(&ea); }
};

std::string gPrinted;

int capturePrint(const char *format, va_list args)
{
	char buf[2048];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gPrinted += buf;
	return (int)strlen(buf);
}

struct PrintCapture {
	PrintCapture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintCapture() { printfSetHook(nullptr); }
};

class StackEval : public testing::Test {
  protected:
	void SetUp() override { Earray_InitSystem(); }
};

float run(EvalContext *c, const char *text)
{
	Words w(text);
	return evalRun(c, w.ea);
}

} // namespace

// First in the file: the generator starts from its fixed state.
TEST_F(StackEval, RandSequenceFromItsFixedStart)
{
	EXPECT_EQ(evalRandGetState(), 0xF244F343u);
	EvalContext *c = evalCreate();
	// s = (s | rotl(s, 1)) ^ rotr(s, 1); |s / 2^31 - 1|.
	const struct {
		uint32_t state;
		double value;
	} kSeq[] = {
		{0x0fef8e66u, 0.8755018236115575},
		{0x180859ddu, 0.8122451468370855},
		{0xb41cd711u, 0.4071301301009953},
		{0x263394bbu, 0.7015508734621108},
		{0xfd6e77a2u, 0.9799336949363351},
		{0x8149c436u, 0.010063673369586468},
		{0xc37f2e64u, 0.5273187626153231},
		{0xa640e9dfu, 0.2988560046069324},
	};
	for (const auto &k : kSeq) {
		EXPECT_FLOAT_EQ(run(c, "rand"), (float)k.value);
		EXPECT_EQ(evalRandGetState(), k.state);
	}
	// The same sequence again from the same state, several draws in one run.
	evalRandSetState(0xF244F343u);
	EXPECT_FLOAT_EQ(run(c, "rand rand +"), (float)(kSeq[0].value + kSeq[1].value));
	evalDestroy(c);
}

TEST_F(StackEval, BuiltInsGiveTheirResults)
{
	const struct {
		const char *words;
		float result;
		int error;
	} kCases[] = {
		{"3 4 +", 7.0f, 0},
		{"3 4.5 +", 7.5f, 0},
		{"10 4 -", 6.0f, 0},
		{"2.5 4 *", 10.0f, 0},
		{"7 2 /", 3.5f, 0},
		{"1 0 /", 0.0f, 0},
		{"7 2 %", 1.0f, 0},
		{"-7 2 %", -1.0f, 0},
		{"5 0 %", 0.0f, 0},
		{"-2147483648 -1 %", 0.0f, 0}, // traps when computed
		{"2147483647 1 +", -2147483648.0f, 0}, // wraps
		{"2 10 pow", 1024.0f, 0},
		{"3 negate", -3.0f, 0},
		{"2.5 negate", -2.5f, 0},
		{"negate", 0.0f, 0},
		{"1 5 &&", 1.0f, 0},
		{"1 0 &&", 0.0f, 0},
		{"0 3 ||", 1.0f, 0},
		{"0 0 ||", 0.0f, 0},
		{"0 !", 1.0f, 0},
		{"4 !", 0.0f, 0},
		{"4 3 >", 1.0f, 0},
		{"3 4 >", 0.0f, 0},
		{"3 3.5 <", 1.0f, 0},
		{"3 3 >=", 1.0f, 0},
		{"2 1 <=", 0.0f, 0},
		{"2 2.0 ==", 1.0f, 0},
		{"2 3 ==", 0.0f, 0},
		{"abc ABC ==", 1.0f, 0},
		{"abc ABC eq", 1.0f, 0},
		{"abc abd eq", 0.0f, 0},
		{"1 2 eq", 0.0f, 0},
		{"abc 2 eq", 0.0f, 0},
		{"5 1 10 minmax", 5.0f, 0},
		{"-5 1 10 minmax", 1.0f, 0},
		{"50 1 10 minmax", 10.0f, 0},
		{"3 date>", 3.0f, 0},
		{"3 dup *", 9.0f, 0},
		{"1 2 drop", 1.0f, 0},
		{"1 2 name forget", 2.0f, 0},
		{"0 then 99 endif 1", 1.0f, 0},
		{"1 then 99 endif", 99.0f, 0},
		{"1 if then 5 ENDIF", 5.0f, 0},
		{"0 then 5", 0.0f, 0}, // no endif: the run ends
		{"abc then 4 endif", 4.0f, 0},
		{"0.0 then 4 endif 2", 2.0f, 0},
		{"", 0.0f, 0},
		{"1e3.", 0.0f, 1}, // neither number: a string on top
		{"1.5e2", 150.0f, 0},
		{"-.5", -0.5f, 0},
		{"12x", 0.0f, 1},
		{"99999999999", 0.0f, 1}, // no 32-bit integer: a string
		{"abc", 0.0f, 1},
		{"drop", 0.0f, 1},
		{"+", 0.0f, 1},
		{"@nothere", 0.0f, 1},
	};
	HkAssertRecorder rec;
	EvalContext *c = evalCreate();
	for (const auto &k : kCases) {
		SCOPED_TRACE(k.words);
		EXPECT_FLOAT_EQ(run(c, k.words), k.result);
		EXPECT_EQ(c->bError, k.error);
		evalClearStack(c);
	}
	Words date({"2000-01-02 00:01:00", "date>"});
	EXPECT_FLOAT_EQ(evalRun(c, date.ea), 86460.0f);
	EXPECT_EQ(evalPeekKind(c), EVAL_KIND_INT);
	evalDestroy(c);
}

TEST_F(StackEval, VariablesLoopsAndTheStepBudget)
{
	HkAssertRecorder rec;
	EvalContext *c = evalCreate();
	const struct {
		const char *words;
		float result;
		int error;
	} kCases[] = {
		{"5 x >var @x", 5.0f, 0},
		{"5 x >var $X", 5.0f, 0},
		{"2.5 f >var @f", 2.5f, 0},
		{"1 n >var 2 n >var+ @n", 3.0f, 0},
		{"1.5 g >var+ @g", 1.5f, 0},
		{"hello s >var @s", 0.0f, 1}, // a string result
		{"0 i >var top label @i 1 + i >var @i 5 < top gotoif @i", 5.0f, 0},
		{"3 k >var again : @k 1 - k >var @k again gotoif @k 10 +", 10.0f, 0},
	};
	for (const auto &k : kCases) {
		SCOPED_TRACE(k.words);
		EXPECT_FLOAT_EQ(run(c, k.words), k.result);
		EXPECT_EQ(c->bError, k.error);
		evalClearStack(c);
	}
	EXPECT_EQ(evalGetStringVar(c, "S", nullptr), 1);
	int n = 0;
	ASSERT_EQ(evalGetIntVar(c, "I", &n), 1);
	EXPECT_EQ(n, 5);

	// A forward goto finds its own label word first and never ends: the
	// budget stops it and the run is reported.
	rec.clear();
	evalSetStepBudget(c, 500);
	run(c, "1 end goto 99 end label 2");
	EXPECT_EQ(c->bError, 1);
	EXPECT_EQ(rec.errors(), 1);
	EXPECT_LE(eaSize(&c->piValues), 2); // stopped after at most 500 words
	EXPECT_EQ(eaSize(&c->piValues) ? c->piKinds[0] : 0, EVAL_KIND_INT);
	evalClearStack(c);
	// Within the budget a loop runs to its end.
	evalSetStepBudget(c, 0);
	EXPECT_FLOAT_EQ(run(c, "0 i >var top label @i 1 + i >var @i 100 < top gotoif @i"), 100.0f);
	EXPECT_EQ(c->bError, 0);
	evalDestroy(c);
}

TEST_F(StackEval, StackCallsAndVariableTables)
{
	HkAssertRecorder rec;
	EvalContext *c = evalCreate();
	EXPECT_STREQ(evalPopString(c), "*empty stack*");
	EXPECT_EQ(c->bError, 1);
	c->bError = 0;
	evalPushInt(c, 4);
	EXPECT_STREQ(evalPopString(c), "*integer*");
	EXPECT_TRUE(evalStackEmpty(c)); // removed all the same
	EXPECT_EQ(c->bError, 1);
	c->bError = 0;
	evalPushFloat(c, 1.0f);
	EXPECT_STREQ(evalPopString(c), "*float*");
	c->bError = 0;
	evalPushString(c, nullptr);
	EXPECT_STREQ(evalPopString(c), "*null*");
	EXPECT_EQ(c->bError, 0);
	EXPECT_FLOAT_EQ(evalPeekFloat(c), 0.0f);
	EXPECT_EQ(c->bError, 0);

	// Truth of every kind.
	evalPushString(c, "");
	evalPushString(c, "x");
	evalPushFloat(c, 0.0f);
	evalPushFloat(c, -0.5f);
	evalPushInt(c, 0);
	evalPushInt(c, 7);
	const int kTruth[] = {1, 0, 1, 0, 1, 0};
	for (int t : kTruth)
		EXPECT_EQ(evalPopBool(c), t);
	EXPECT_EQ(evalPopBool(c), 0);

	// Conversions between the numbers; a float truncates.
	evalPushFloat(c, -2.75f);
	EXPECT_EQ(evalPeekInt(c), -2);
	EXPECT_EQ(evalPopInt(c), -2);
	evalPushFloat(c, 3.0e10f);
	EXPECT_EQ(evalPopInt(c), INT32_MAX);
	evalPushInt(c, 9);
	EXPECT_FLOAT_EQ(evalPopFloat(c), 9.0f);
	evalPushString(c, "12");
	c->bError = 0;
	EXPECT_EQ(evalPopInt(c), 0); // no converter registered
	EXPECT_EQ(c->bError, 1);
	EXPECT_TRUE(evalStackEmpty(c));

	// One name in the three tables: "var>" takes the integer, then the float.
	evalSetIntVar(c, "v", 1);
	evalSetFloatVar(c, "V", 2.5f);
	evalSetStringVar(c, "v", "text");
	EXPECT_FLOAT_EQ(run(c, "@v"), 1.0f);
	evalRemoveIntVar(c, "v");
	EXPECT_FLOAT_EQ(run(c, "@v"), 2.5f);
	evalRemoveFloatVar(c, "v");
	run(c, "@v");
	EXPECT_STREQ(evalPeekString(c), "text");
	evalRemoveStringVar(c, "v");
	int i;
	EXPECT_EQ(evalGetIntVar(c, "v", &i), 0);
	evalSetIntVar(c, "w", 3);
	evalClearVariables(c);
	EXPECT_EQ(evalGetIntVar(c, "w", &i), 0);
	evalDestroy(c);
}

TEST_F(StackEval, DebugTraceTexts)
{
	HkAssertRecorder rec;
	EvalContext *c = evalCreate();
	evalSetDebug(c, 1);
	{
		PrintCapture cap;
		run(c, "3 4 +");
		EXPECT_EQ(gPrinted, "------\n"
							"--> 3\n"
							"  (int)\n"
							"     0: int: 3\n"
							"--> 4\n"
							"  (int)\n"
							"     1: int: 4\n"
							"     0: int: 3\n"
							"--> +\n"
							"  (func)\n"
							"     0: int: 7\n");
	}
	evalClearStack(c);
	{
		PrintCapture cap;
		run(c, "1.5 @x");
		EXPECT_EQ(gPrinted, "------\n"
							"--> 1.5\n"
							"  (float)\n"
							"     0: flt: 1.500000\n"
							"--> @x\n"
							"  (var)\n"
							"  (post func)\n"
							"  {\n"
							"    stack on entry:\n"
							"     1: str: <x>\n"
							"     0: flt: 1.500000\n"
							"  }\n"
							"     1: str: <x>\n"
							"     0: flt: 1.500000\n");
	}
	evalClearStack(c);
	const struct {
		const char *words;
		const char *line;
	} kLines[] = {
		{"a b ==", "Found a == comparing two strings. Using eq instead.\n"},
		{"1 b eq", "Found an eq comparing two non-strings.\n"},
		{"$y", "  (auto)\n"},
		{"word", "  (string)\n"},
	};
	for (const auto &k : kLines) {
		SCOPED_TRACE(k.words);
		PrintCapture cap;
		run(c, k.words);
		EXPECT_NE(gPrinted.find(k.line), std::string::npos) << gPrinted;
		evalClearStack(c);
	}
	{
		PrintCapture cap;
		evalPushInt(c, 42);
		evalPushString(c, "s");
		c->piKinds[0] = 9;
		evalDumpStack(c);
		EXPECT_EQ(gPrinted, "     1: str: <s>\n     0: ???: <0000002a>\n");
	}
	evalDestroy(c);
}

namespace {
// "num>": a text holding digits becomes their integer.
void numConvert(EvalContext *c)
{
	const char *s = evalPopString(c);
	evalPushInt(c, atoi(s));
}
void pushFortyTwo(EvalContext *c)
{
	evalPushInt(c, 42);
}
void pushSeven(EvalContext *c)
{
	evalPushInt(c, 7);
}
} // namespace

TEST_F(StackEval, FunctionsConvertersAndReset)
{
	HkAssertRecorder rec;
	EvalContext *c = evalCreate();
	evalRegisterFunction(c, "answer", pushFortyTwo, 0, 1);
	EXPECT_FLOAT_EQ(run(c, "answer 1 +"), 43.0f);
	evalClearStack(c);
	evalRegisterFunction(c, "ANSWER", pushSeven, 0, 1);
	EXPECT_TRUE(rec.raised("stashAddPointer(pcontext->hashFuncs, pchName, pdesc, true)"));
	EXPECT_FLOAT_EQ(run(c, "answer"), 7.0f); // the later one holds the name
	evalClearStack(c);
	evalReplaceFunction(c, "answer", pushFortyTwo, 0, 1);
	EXPECT_FLOAT_EQ(run(c, "answer"), 42.0f);
	evalClearStack(c);
	evalUnregisterFunction(c, "answer");
	EXPECT_FLOAT_EQ(run(c, "answer"), 0.0f); // a plain string now
	EXPECT_EQ(c->bError, 1);
	evalClearStack(c);

	// A converter turns text on top into a number, traced in debug mode.
	evalRegisterFunction(c, "num>", numConvert, 1, 1);
	evalPushString(c, "30");
	EXPECT_EQ(evalPopInt(c), 30);
	evalSetDebug(c, 1);
	{
		PrintCapture cap;
		evalPushString(c, "5");
		EXPECT_FLOAT_EQ(evalPeekFloat(c), 5.0f);
		EXPECT_EQ(gPrinted, "  (convert to number)\n"
							"  {\n"
							"    (num>)\n"
							"    Result:\n"
							"     0: int: 5\n"
							"  }\n");
	}
	evalSetDebug(c, 0);

	// Reset: stack and variables go, built-ins come back, own functions stay.
	evalReplaceFunction(c, "+", pushSeven, 2, 1);
	evalSetIntVar(c, "a", 1);
	evalReset(c);
	EXPECT_TRUE(evalStackEmpty(c));
	int i;
	EXPECT_EQ(evalGetIntVar(c, "a", &i), 0);
	EXPECT_FLOAT_EQ(run(c, "2 2 +"), 4.0f);
	evalClearStack(c);
	EXPECT_FLOAT_EQ(run(c, "5a 1 +"), 6.0f); // "num>" is still registered
	evalDestroy(c);
}

TEST_F(StackEval, ValidateMessages)
{
	EvalContext *c = evalCreate();
	const struct {
		const char *words;
		const char *message; // null: valid
	} kCases[] = {
		{"3 +", "Bad eval for e1: Not enough operands for +!\n"},
		{"1 2", "Bad eval for e1: Multiple items (2) left on stack! (probably means invalid function name)\n"},
		{"1 2 nosuchfunction +", "Bad eval for e1: Multiple items (2) left on stack! (probably means invalid function name)\n"},
		{"", "Bad eval for e1: No result!\n"},
		{"5 x >var", "Bad eval for e1: No result!\n"},
		{"@a @b + 2 *", nullptr},
		{"1 then 2 endif", nullptr},
		{"rand", nullptr},
		{"1 dup +", nullptr},
	};
	for (const auto &k : kCases) {
		SCOPED_TRACE(k.words);
		Words w(k.words);
		const char *msg = "untouched";
		PrintCapture cap;
		int ok = evalValidate(c, "e1", w.ea, &msg);
		if (k.message) {
			EXPECT_EQ(ok, 0);
			ASSERT_NE(msg, nullptr);
			EXPECT_STREQ(msg, k.message);
			EXPECT_EQ(gPrinted, k.message);
		} else {
			EXPECT_EQ(ok, 1);
			EXPECT_EQ(msg, nullptr);
			EXPECT_EQ(gPrinted, "");
		}
	}
	evalDestroy(c);
}

TEST_F(StackEval, ErrorsAreReportedWithTheWords)
{
	HkAssertRecorder rec;
	EvalContext *c = evalCreate();
	run(c, "1 abc +");
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).msg, "Error evaluating expression:\n1 abc + ");
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).datafile, "");
	evalClearStack(c);
	rec.clear();
	evalSetFileContext(c, "defs/powers.def", 12);
	run(c, "drop");
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).msg, "Error evaluating expression:\ndrop ");
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).datafile, "defs/powers.def");
	rec.clear();
	run(c, "1 2 +");
	EXPECT_EQ(rec.errors(), 0);
	evalDestroy(c);
}

// Random programs over every built-in, literals, variables and labels: no
// crash, every run ends within its budget, the stacks stay parallel.
TEST_F(StackEval, BoundedRandomProgramsEnd)
{
	static const char *const kVocab[] = {
		"&&", "||", "!", ">", "<", ">=", "<=", "==", "eq", "+", "-", "*", "/", "%", "pow", "negate", "rand",
		"minmax", "date>", ">var", ">var+", "var>", "auto>", "forget", "dup", "drop", "if", "endif", "then",
		"label", ":", "goto", "gotoif", "0", "1", "-1", "2147483647", "-2147483648", "2.5", "-0.0", "1e38.",
		"3.4e38", "x", "y", "L", "@x", "@y", "$x", "@", "$", "", "abc", "2000-01-01 00:00:00",
	};
	const int kVocabSize = (int)(sizeof(kVocab) / sizeof(kVocab[0]));
	HkAssertRecorder rec;
	PrintCapture cap;
	EvalContext *c = evalCreate();
	evalSetStepBudget(c, 300);
	uint32_t seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		return seed >> 8;
	};
	for (int program = 0; program < 3000; program++) {
		char **words = nullptr;
		int n = (int)(next() % 17);
		for (int i = 0; i < n; i++)
			eaPush(&words, (char *)kVocab[next() % kVocabSize]);
		const char *msg;
		evalValidate(c, "fuzz", words, &msg);
		if (program % 7 == 0)
			evalClearStack(c); // otherwise the last run's values stay below
		int before = eaSize(&c->piValues);
		evalRun(c, words);
		ASSERT_EQ(eaSize(&c->piValues), ea32Size(&c->piKinds));
		ASSERT_LE(eaSize(&c->piValues), before + 300 * 2);
		if (eaSize(&c->piValues) > 1000)
			evalClearStack(c);
		if (program % 101 == 0)
			evalReset(c);
		rec.clear();
		gPrinted.clear();
		eaDestroy(&words);
	}
	evalDestroy(c);
}
