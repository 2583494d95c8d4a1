// The programmer's expression debugging (see ExpressionDebug.h).
#include "ExpressionDebug.h"

#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "ExpressionText.h"
#include "MultiVal.h"
#include "autorun.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"

// Renders the state of an expression evaluation as text, offers a one-key console over it and
// checks the language against a table of known results. The console falls back to its own
// expression and context for null arguments, then either generates the input or runs a command
// from kCommands. State text is built in sState, apart from sOutput, because the console commands
// append it to sOutput. Both buffers are emptied and refilled by later calls, so a returned
// pointer holds its text only until then.
static char *sState;  // EString of the debug state
static char *sOutput; // EString of the console
// Switched by the console's v key and kept between calls; it also makes exprDebugTestExpr print
// each generated expression before evaluating it.
static bool sVerbose;

static void printIfAsked(const char *text, bool print)
{
	if (print)
		printf_timed("%s", text);
}

const char *exprDebugState(Expression *expr, ExprContext *context, bool print)
{
	estrCopy2(&sState, "");
	int count = 0;
	MultiVal *code = exprGetCode(expr, &count);
	if (!expr || !count) {
		estrCopy2(&sState, "Expression is empty\n");
		printIfAsked(sState, print);
		return sState;
	}
	estrConcatf(&sState, "Original Expression: %s\n", exprGetFullText(expr));
	exprPrintCode(expr, &sState);
	estrConcatf(&sState, "\nRemaining Expr: ");
	// Without a context the whole code counts as remaining. The i >= 0 test makes a negative
	// resume index print nothing instead of reading before the array.
	for (int i = context ? context->resumeIndex : 0; i >= 0 && i < count; i++)
		estrConcatf(&sState, "%s ", MultiValPrint(&code[i]));
	estrConcatf(&sState, "\nStack: ");
	// A stackTop of -1 means an empty stack and prints none; the size test keeps the loop inside
	// the array whatever stackTop holds.
	for (int i = 0; context && i <= context->stackTop && i < EXPR_STACK_SIZE; i++)
		estrConcatf(&sState, "%s ", MultiValPrint(&context->stack[i]));
	printIfAsked(sState, print);
	return sState;
}

// Appends to sState without emptying it, so exprDebugStateListing can call it twice for one
// report: with count 5 and resume 3 the first call lists 0 to 4 with >> before 3, the second lists
// 3 and 4.
static void listInstructions(const MultiVal *code, int count, int from, int resume)
{
	for (int i = from; i < count; i++) {
		estrConcatf(&sState, "%s", i == resume ? ">>" : "  ");
		if (exprCodeIsJumpTarget(code, count, i))
			estrConcatf(&sState, "[%d:]", i);
		estrConcatf(&sState, "%s\n", MultiValPrint(&code[i]));
	}
}

const char *exprDebugStateListing(const MultiVal *code, int count, ExprContext *context, bool print)
{
	estrCopy2(&sState, "");
	if (!code || count <= 0) {
		estrCopy2(&sState, "Expression is empty\n");
		printIfAsked(sState, print);
		return sState;
	}
	int resume = context ? context->resumeIndex : 0;
	estrConcatf(&sState, "\nExpression: ");
	listInstructions(code, count, 0, resume);
	estrConcatf(&sState, "\nRemaining Expr: ");
	listInstructions(code, count, resume < 0 ? 0 : resume, resume);
	estrConcatf(&sState, "\nStack: ");
	for (int i = 0; context && i <= context->stackTop && i < EXPR_STACK_SIZE; i++)
		estrConcatf(&sState, "%s\n", MultiValPrint(&context->stack[i]));
	printIfAsked(sState, print);
	return sState;
}

// ---- The console ------------------------------------------------------------------------------

typedef void (*ExprDebugCommandFn)(Expression *expr, ExprContext *context);

typedef struct ExprDebugCommand {
	char key;
	const char *functionName;
	const char *description;
	ExprDebugCommandFn fn;
} ExprDebugCommand;

static void exprDebugRTDebugStep(Expression *expr, ExprContext *context)
{
	MultiVal answer = {};
	exprEvaluateDebugStep(expr, context, &answer);
	estrConcatf(&sOutput, "%s\n", exprDebugState(expr, context, false));
}

static void exprDebugRTPrint(Expression *expr, ExprContext *context)
{
	estrConcatf(&sOutput, "%s\n", exprDebugState(expr, context, false));
}

static void exprDebugRTRegressionTest(Expression *expr, ExprContext *context)
{
	(void)expr, (void)context;
	exprDebugRegressionTest(0);
}

// Continues where earlier steps stopped: exprPrepareEvaluation keeps the stack and resume index
// while the context is still on this expression and the index lies inside its code. Otherwise the
// run starts at instruction 0.
static void exprDebugRTRun(Expression *expr, ExprContext *context)
{
	MultiVal answer = {};
	exprEvaluate(expr, context, &answer);
	estrConcatf(&sOutput, "\nResult: %s\n", MultiValPrint(&answer));
}

static void exprDebugRTToggleVerbose(Expression *expr, ExprContext *context)
{
	(void)expr, (void)context;
	sVerbose = !sVerbose;
	estrConcatf(&sOutput, "ExprDebug verbose state: %s\n", sVerbose ? "on" : "off");
}

// Declared ahead because kCommands names it while its body walks kCommands.
static void exprDebugRTPrintCommandTable(Expression *expr, ExprContext *context);

static const ExprDebugCommand kCommands[] = {
	{'s', "exprDebugRTDebugStep", "Debug Step", exprDebugRTDebugStep},
	{'p', "exprDebugRTPrint", "Print Debug State", exprDebugRTPrint},
	{'R', "exprDebugRTRegressionTest", "Run Regression Test", exprDebugRTRegressionTest},
	{'r', "exprDebugRTRun", "Run Debug Expression", exprDebugRTRun},
	{'v', "exprDebugRTToggleVerbose", "Toggle Verbose Mode", exprDebugRTToggleVerbose},
	{'?', "exprDebugRTPrintCommandTable", "Print a List of Commands", exprDebugRTPrintCommandTable},
};
#define COMMAND_COUNT ((int)(sizeof(kCommands) / sizeof(kCommands[0])))

static void exprDebugRTPrintCommandTable(Expression *expr, ExprContext *context)
{
	(void)expr, (void)context;
	estrConcatf(&sOutput, "Command list:\n");
	for (int i = 0; i < COMMAND_COUNT; i++) {
		estrConcatf(&sOutput, "'%c'\t", kCommands[i].key);
		if (sVerbose)
			estrConcatf(&sOutput, "%-35s", kCommands[i].functionName);
		estrConcatf(&sOutput, "%s\n", kCommands[i].description);
	}
}

// Looks the table up before creating it, so the regression test and the leak command, which both
// ask for ExprDebugInit, share one table.
static ExprFuncTable *testTable(const char *name)
{
	ExprFuncTable *table = exprFuncTableGetByName(name);
	if (!table) {
		table = exprFuncTableCreate(name);
		exprFuncTableAddTag(table, "test");
	}
	return table;
}

const char *exprDebugRT(const char *input, Expression *expr, ExprContext *context)
{
	// Made on the first call and kept, so text generated by one call can be stepped or run by the
	// next when the caller passes null for both.
	static Expression *sExpr;
	static ExprContext *sContext;
	if (!sContext) {
		sContext = exprContextCreate(0);
		exprContextSetFuncTable(sContext, testTable("ExprDebug"));
		sExpr = exprCreate();
	}
	if (!expr)
		expr = sExpr;
	if (!context)
		context = sContext;
	estrCopy2(&sOutput, "");
	const char *in = input ? input : "";
	size_t n = strlen(in);
	char key = 0;
	// Only the character after ! is read, so !s and !step both pick s. A lone ! has length 1 and
	// becomes the key itself in the next test.
	if (in[0] == '!' && n >= 2)
		key = in[1];
	else if (n == 1)
		key = in[0];
	// No key means empty input, which gives empty output, or text of two or more characters that
	// doesn't start with !. One-character text such as 7 is taken as a key.
	if (!key) {
		if (n) {
			exprGenerateFromString(expr, context, in, NULL);
			estrConcatf(&sOutput, "Generated\n");
		}
		return sOutput;
	}
	for (int i = COMMAND_COUNT - 1; i >= 0; i--)
		if (kCommands[i].key == key) {
			kCommands[i].fn(expr, context);
			return sOutput;
		}
	estrConcatf(&sOutput, "Invalid command %c, press ? for a list of commands\n", key);
	return sOutput;
}

// ---- The regression test -------------------------------------------------------------------------

// Test functions of the tag "test".
AUTO_EXPR_FUNC(test) ACMD_NAME(ExprDebugIncrement);
int32_t exprDebugIncrement(ExprContext *context, int32_t value) { return value + 1; }

// 1 while the context has a partition.
AUTO_EXPR_FUNC(test) ACMD_NAME(ExprDebugTestPartition);
int64_t exprDebugTestPartition(ExprContext *context)
{
	return context && (context->flags & EXPRCONTEXT_PARTITION_SET) ? 1 : 0;
}

bool exprDebugTestExpr(const char *text, ExprContext *genContext, ExprContext *evalContext, const MultiVal *expected,
	bool assertOnError, bool requireStatic)
{
	Expression *expr = exprCreateFromString(text, NULL);
	bool generated = exprGenerate(expr, genContext) != 0;
	bool holds = true;
	bool isStatic = exprContextGenerateResultIsStatic(genContext, expr) != 0;
	if (isStatic != requireStatic) {
		holds = false;
		if (assertOnError && requireStatic)
			devassertmsgf(0, "%s is required to return a static result but didn't", text);
	}
	if (!generated) {
		holds = false;
		if (assertOnError)
			devassertmsgf(0, "Generation failed for %s", text);
	} else {
		if (sVerbose)
			exprDebugState(expr, evalContext, true);
		MultiVal answer = {};
		exprEvaluate(expr, evalContext, &answer);
		// Payloads are compared as raw 64-bit integers, so a float has to match bit for bit; 2.5
		// from 5/2 is exact in binary and passes.
		bool same = expected && answer.type == expected->type &&
			(expected->type == 65535u || answer.intval == expected->intval);
		if (!same) {
			holds = false;
			if (assertOnError)
				devassertmsgf(0, "%s does not match required result", text);
		}
	}
	exprDestroy(expr);
	return holds;
}

// The type picks the value field that counts: floatValue for MULTI_FLOAT, intValue for the others.
typedef struct RegressionCase {
	const char *text;
	uint32_t type;
	int64_t intValue;
	double floatValue;
	bool isStatic;
} RegressionCase;

// The cases pin down rules as well as sums: 5/2 becomes a float because 2 doesn't divide 5, 16mb
// is 16 * 1024 * 1024, and "not 0 and 0" gives 0 because it is read as (not 0) and 0, where not (0
// and 0) would give 1.
static const RegressionCase kCases[] = {
	{"-1", MULTI_INT, -1, 0, true},
	{"1=1", MULTI_INT, 1, 0, true},
	{"1=0", MULTI_INT, 0, 0, true},
	{"1+1", MULTI_INT, 2, 0, true},
	{"2*3", MULTI_INT, 6, 0, true},
	{"6/3", MULTI_INT, 2, 0, true},
	{"5/2", MULTI_FLOAT, 0, 2.5, true},
	{"2&1", MULTI_INT, 0, 0, true},
	{"2|1", MULTI_INT, 3, 0, true},
	{"not 0 and 0", MULTI_INT, 0, 0, true},
	{"16mb", MULTI_INT, 16777216, 0, true},
	{"ExprDebugTestPartition() = 1", MULTI_INT, 1, 0, false},
};

int exprDebugRegressionTest(int assertOnError)
{
	static ExprContext *sEval, *sGen;
	if (!sEval) {
		ExprFuncTable *table = testTable("ExprDebugInit");
		sEval = exprContextCreate(0);
		exprContextSetFuncTable(sEval, table);
		exprContextSetQuietErrors(sEval, true);
		exprContextSetAllowPartition(sEval);
		sGen = exprContextCreate(0);
		exprContextSetFuncTable(sGen, table);
		exprContextSetAllowPartition(sGen);
	}
	// Set for each run because the end of the function clears it; the case
	// ExprDebugTestPartition() = 1 holds only while the evaluating context has a partition.
	exprContextSetPartition(sEval, 1);
	exprContextSetPartition(sGen, 1);
	bool all = true;
	for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); i++) {
		const RegressionCase *c = &kCases[i];
		MultiVal expected = {};
		if (c->type == MULTI_FLOAT)
			MultiValSetFloat(&expected, c->floatValue);
		else
			MultiValSetInt(&expected, c->intValue);
		// The test call stands left of &&, so the remaining cases still run after one has failed.
		all = exprDebugTestExpr(c->text, sGen, sEval, &expected, assertOnError != 0, c->isStatic) && all;
	}
	exprContextClearPartition(sEval);
	exprContextClearPartition(sGen);
	return all ? 1 : 0;
}

AUTO_COMMAND ACMD_NAME(exprDebugRegressionTest) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);
int exprDebugRegressionTestCmd(int assertOnError) { return exprDebugRegressionTest(assertOnError); }

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
void exprDebugDestroyLeak(void)
{
	char *text = NULL;
	// Builds 1+1+...+1 with 66 ones: the first pass adds 1, the other 65 add +1.
	for (int i = 0; i < 66; i++)
		estrConcatf(&text, i ? "+1" : "1");
	static ExprContext *sContext;
	if (!sContext) {
		sContext = exprContextCreate(0);
		exprContextSetFuncTable(sContext, testTable("ExprDebugInit"));
	}
	Expression *expr = exprCreateFromString(text, NULL);
	exprGenerate(expr, sContext);
	exprDestroy(expr);
	estrDestroy(&text);
}
