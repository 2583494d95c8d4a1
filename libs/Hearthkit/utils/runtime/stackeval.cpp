// Stack expression evaluator: typed value stack, variables, built-ins,
// conditional skips and label jumps under a step budget.
#include "stackeval.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"

// Runs expressions given as arrays of words in postfix order. evalRun takes the words in turn: a
// word naming a registered function calls it, an @ or $ prefix leads to a variable lookup, and the
// rest are pushed as float, integer or string. Functions exchange operands and results over the
// context's stack and steer the run through iPosition and bStop. Variables live in separate
// integer, float and string tables. evalReset creates the tables and installs the built-ins, so it
// comes before any other use of a context; evalValidate checks operand counts without running
// anything.
#define EVAL_VALIDATE_MESSAGE_SIZE 512

// ---- value stack -------------------------------------------------------------

static uint32_t floatBits(float f)
{
	// The bit pattern is kept, not the number, so a float passes through the 32-bit stack slot
	// unchanged: 1.0f is stored as 0x3F800000.
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

static float bitsFloat(uint32_t u)
{
	float f;
	memcpy(&f, &u, 4);
	return f;
}

static int stackSize(EvalContext *pcontext)
{
	return eaSize(&pcontext->piValues);
}

static void pushRaw(EvalContext *pcontext, uint32_t value, EvalKind kind)
{
	// piValues and piKinds are parallel arrays and must always have the same length. stackSize()
	// looks at piValues alone, so a push or pop on one without the other would give values the
	// wrong kinds.
	eaPush(&pcontext->piValues, (void *)(uintptr_t)value);
	ea32Push(&pcontext->piKinds, (int32_t)kind);
}

// The kind and value i places below the top (0: the top); kind 0 past the bottom.
static EvalKind kindAt(EvalContext *pcontext, int depth)
{
	int n = stackSize(pcontext);
	return depth < n ? (EvalKind)pcontext->piKinds[n - 1 - depth] : EVAL_KIND_NONE;
}

static uint32_t valueAt(EvalContext *pcontext, int depth)
{
	// There is no bounds check here: callers first make sure through kindAt() that the entry
	// exists.
	return (uint32_t)(uintptr_t)pcontext->piValues[stackSize(pcontext) - 1 - depth];
}

static void dropTop(EvalContext *pcontext)
{
	eaPop(&pcontext->piValues);
	ea32Pop(&pcontext->piKinds);
}

void evalPushInt(EvalContext *pcontext, int i)
{
	pushRaw(pcontext, (uint32_t)i, EVAL_KIND_INT);
}

void evalPushFloat(EvalContext *pcontext, float f)
{
	pushRaw(pcontext, floatBits(f), EVAL_KIND_FLOAT);
}

void evalPushString(EvalContext *pcontext, const char *pch)
{
	// The stack holds the address, not a copy, so the text must outlive its entry. For words of an
	// expression that means the caller's word array.
	pushRaw(pcontext, (uint32_t)(uintptr_t)pch, EVAL_KIND_STRING);
}

void evalPushBool(EvalContext *pcontext, int b)
{
	evalPushInt(pcontext, b ? 1 : 0);
}

int evalStackEmpty(EvalContext *pcontext)
{
	return stackSize(pcontext) == 0;
}

void evalClearStack(EvalContext *pcontext)
{
	eaClear(&pcontext->piValues);
	ea32Clear(&pcontext->piKinds);
}

EvalKind evalPeekKind(EvalContext *pcontext)
{
	return kindAt(pcontext, 0);
}

static EvalFuncDesc *findFunc(EvalContext *pcontext, const char *pchName)
{
	void *p = NULL;
	if (!pchName || !stashFindPointer(pcontext->hashFuncs, pchName, &p))
		return NULL;
	return (EvalFuncDesc *)p;
}

// A converter that itself pops a number would call itself again.
static thread_local int tConvertDepth;

// A top that is neither integer nor float goes through the first registered
// of "num>", "int>" and "float>".
static void convertTopToNumber(EvalContext *pcontext)
{
	EvalKind kind = kindAt(pcontext, 0);
	// Numbers and an empty stack need no conversion. Inside a running converter nothing is
	// converted either, which ends the recursion; a pop of a non-number there sets bError instead.
	if (kind == EVAL_KIND_NONE || kind == EVAL_KIND_INT || kind == EVAL_KIND_FLOAT || tConvertDepth)
		return;
	static const char *const kConverters[] = {"num>", "int>", "float>"};
	for (const char *name : kConverters) {
		EvalFuncDesc *pdesc = findFunc(pcontext, name);
		if (!pdesc)
			continue;
		if (pcontext->bDebug) {
			printf_timed("  (convert to number)\n");
			printf_timed("  {\n");
			printf_timed("    (%s)\n", name);
		}
		tConvertDepth++;
		pdesc->pfn(pcontext);
		tConvertDepth--;
		if (pcontext->bDebug) {
			printf_timed("    Result:\n");
			evalDumpStack(pcontext);
			printf_timed("  }\n");
		}
		// Only the first converter found runs, whether or not it leaves a number. numberTop()
		// looks at the kind again afterwards.
		return;
	}
}

// Reads the top as both int and float and optionally removes it. A missing or unconvertible top
// sets bError and reads as 0; an unconvertible one is still removed when pop is set. Even a peek
// may change the stack, because the converter replaces the top in place.
static int numberTop(EvalContext *pcontext, int pop, int *piOut, float *pfOut)
{
	convertTopToNumber(pcontext);
	EvalKind kind = kindAt(pcontext, 0);
	int i = 0;
	float f = 0.0f;
	if (kind == EVAL_KIND_INT) {
		i = (int)valueAt(pcontext, 0);
		// Integers beyond 24 bits can lose precision here: 16777217 becomes 16777216.0f.
		f = (float)i;
	} else if (kind == EVAL_KIND_FLOAT) {
		f = bitsFloat(valueAt(pcontext, 0));
		// Truncation, without the undefined conversion of what no int holds.
		if (f != f)
			i = 0;
		else if (f >= 2147483648.0f)
			i = INT32_MAX;
		else if (f <= -2147483648.0f)
			i = INT32_MIN;
		else
			i = (int)f;
	} else {
		pcontext->bError = 1;
	}
	if (pop && kind != EVAL_KIND_NONE)
		dropTop(pcontext);
	if (piOut)
		*piOut = i;
	if (pfOut)
		*pfOut = f;
	return kind == EVAL_KIND_INT || kind == EVAL_KIND_FLOAT;
}

int evalPopInt(EvalContext *pcontext)
{
	int i;
	numberTop(pcontext, 1, &i, NULL);
	return i;
}

float evalPopFloat(EvalContext *pcontext)
{
	float f;
	numberTop(pcontext, 1, NULL, &f);
	return f;
}

int evalPeekInt(EvalContext *pcontext)
{
	// Peeking at an empty stack is not an error, so this returns before numberTop() could set
	// bError.
	if (evalStackEmpty(pcontext))
		return 0;
	int i;
	numberTop(pcontext, 0, &i, NULL);
	return i;
}

float evalPeekFloat(EvalContext *pcontext)
{
	if (evalStackEmpty(pcontext))
		return 0.0f;
	float f;
	numberTop(pcontext, 0, NULL, &f);
	return f;
}

// Never returns null: an empty stack, a number or a null string gives a placeholder text instead.
// The first two also set bError, the null string does not.
static const char *stringTop(EvalContext *pcontext, int pop)
{
	EvalKind kind = kindAt(pcontext, 0);
	const char *result;
	switch (kind) {
	case EVAL_KIND_NONE:
		pcontext->bError = 1;
		return "*empty stack*";
	case EVAL_KIND_INT:
		pcontext->bError = 1;
		result = "*integer*";
		break;
	case EVAL_KIND_FLOAT:
		pcontext->bError = 1;
		result = "*float*";
		break;
	default:
		result = (const char *)(uintptr_t)valueAt(pcontext, 0);
		if (!result)
			result = "*null*";
		break;
	}
	if (pop)
		dropTop(pcontext);
	return result;
}

const char *evalPopString(EvalContext *pcontext)
{
	return stringTop(pcontext, 1);
}

const char *evalPeekString(EvalContext *pcontext)
{
	return stringTop(pcontext, 0);
}

// Unlike the number calls, this converts nothing and tests the value by its kind. 0.5 is true, and
// so is the string "0", since a string is false only when null or empty. On an empty stack only a
// pop sets bError.
static int boolTop(EvalContext *pcontext, int pop)
{
	EvalKind kind = kindAt(pcontext, 0);
	if (kind == EVAL_KIND_NONE) {
		if (pop)
			pcontext->bError = 1;
		return 0;
	}
	uint32_t v = valueAt(pcontext, 0);
	int b;
	if (kind == EVAL_KIND_INT)
		b = v != 0;
	else if (kind == EVAL_KIND_FLOAT)
		b = bitsFloat(v) != 0.0f;
	else
		b = v && ((const char *)(uintptr_t)v)[0];
	if (pop)
		dropTop(pcontext);
	return b;
}

int evalPopBool(EvalContext *pcontext)
{
	return boolTop(pcontext, 1);
}

int evalPeekBool(EvalContext *pcontext)
{
	return boolTop(pcontext, 0);
}

void evalDumpStack(EvalContext *pcontext)
{
	// Prints from the top down; the index shown counts from the bottom, so the entry numbered 0
	// comes last.
	for (int i = stackSize(pcontext) - 1; i >= 0; i--) {
		uint32_t v = (uint32_t)(uintptr_t)pcontext->piValues[i];
		switch (pcontext->piKinds[i]) {
		case EVAL_KIND_INT:
			printf_timed("    %2d: int: %d\n", i, (int)v);
			break;
		case EVAL_KIND_STRING:
			printf_timed("    %2d: str: <%s>\n", i, v ? (const char *)(uintptr_t)v : "(null)");
			break;
		case EVAL_KIND_FLOAT:
			printf_timed("    %2d: flt: %f\n", i, (double)bitsFloat(v));
			break;
		default:
			printf_timed("    %2d: ???: <%08x>\n", i, v);
			break;
		}
	}
}

// ---- variables ------------------------------------------------------------------

void evalSetIntVar(EvalContext *pcontext, const char *pchName, int i)
{
	stashAddInt(pcontext->hashInts, pchName, i, true);
}

int evalGetIntVar(EvalContext *pcontext, const char *pchName, int *piOut)
{
	int i;
	// When the name is unknown the output is left untouched. storeVar() relies on this, as its old
	// value then stays 0.
	if (!pchName || !stashFindInt(pcontext->hashInts, pchName, &i))
		return 0;
	if (piOut)
		*piOut = i;
	return 1;
}

void evalRemoveIntVar(EvalContext *pcontext, const char *pchName)
{
	stashRemoveInt(pcontext->hashInts, pchName, NULL);
}

void evalSetStringVar(EvalContext *pcontext, const char *pchName, const char *pch)
{
	stashAddPointer(pcontext->hashStrings, pchName, (void *)pch, true);
}

int evalGetStringVar(EvalContext *pcontext, const char *pchName, const char **ppchOut)
{
	void *p;
	if (!pchName || !stashFindPointer(pcontext->hashStrings, pchName, &p))
		return 0;
	if (ppchOut)
		*ppchOut = (const char *)p;
	return 1;
}

void evalRemoveStringVar(EvalContext *pcontext, const char *pchName)
{
	stashRemovePointer(pcontext->hashStrings, pchName, NULL);
}

void evalSetFloatVar(EvalContext *pcontext, const char *pchName, float f)
{
	stashAddFloat(pcontext->hashFloats, pchName, f, true);
}

int evalGetFloatVar(EvalContext *pcontext, const char *pchName, float *pfOut)
{
	float f;
	if (!pchName || !stashFindFloat(pcontext->hashFloats, pchName, &f))
		return 0;
	if (pfOut)
		*pfOut = f;
	return 1;
}

void evalRemoveFloatVar(EvalContext *pcontext, const char *pchName)
{
	stashRemoveFloat(pcontext->hashFloats, pchName, NULL);
}

void evalClearVariables(EvalContext *pcontext)
{
	stashTableClear(pcontext->hashInts);
	stashTableClear(pcontext->hashStrings);
	stashTableClear(pcontext->hashFloats);
}

// ---- functions --------------------------------------------------------------------

void evalRegisterFunction(EvalContext *pcontext, const char *pchName, EvalFunc pfn, int iNumIn, int iNumOut)
{
	if (!pcontext || !pchName)
		return;
	EvalFuncDesc *pdesc = (EvalFuncDesc *)hkCalloc(1, sizeof(EvalFuncDesc));
	pdesc->pchName = pchName;
	pdesc->pfn = pfn;
	pdesc->iNumIn = iNumIn;
	pdesc->iNumOut = iNumOut;
	// A name already present is a development assertion; the new descriptor
	// takes the name and the old one is freed. The add below reports false
	// for such a name so that the assertion names the call.
	auto stashAddPointer = [](StashTable table, const char *key, void *value, bool overwrite) {
		void *old = NULL;
		bool existed = ::stashFindPointer(table, key, &old);
		::stashAddPointer(table, key, value, overwrite);
		if (existed)
			hkFree(old);
		return !existed;
	};
	devassert(stashAddPointer(pcontext->hashFuncs, pchName, pdesc, true));
}

void evalUnregisterFunction(EvalContext *pcontext, const char *pchName)
{
	void *p = NULL;
	if (pcontext && pchName && stashRemovePointer(pcontext->hashFuncs, pchName, &p))
		hkFree(p);
}

void evalReplaceFunction(EvalContext *pcontext, const char *pchName, EvalFunc pfn, int iNumIn, int iNumOut)
{
	// Removing the name first keeps the duplicate assertion in evalRegisterFunction quiet; a name
	// not yet registered is fine too.
	evalUnregisterFunction(pcontext, pchName);
	evalRegisterFunction(pcontext, pchName, pfn, iNumIn, iNumOut);
}

// ---- built-ins ------------------------------------------------------------------------

static int wrapAdd(int a, int b) { return (int)((uint32_t)a + (uint32_t)b); }
static int wrapSub(int a, int b) { return (int)((uint32_t)a - (uint32_t)b); }
static int wrapMul(int a, int b) { return (int)((uint32_t)a * (uint32_t)b); }

static void fnAnd(EvalContext *c)
{
	// The top of the stack is the right operand. Both are popped before the test, so && cannot
	// skip a pop and leave a value behind. Floats are truncated on the way: 0.5 counts as 0 here,
	// though boolTop() takes it as true.
	int b = evalPopInt(c);
	int a = evalPopInt(c);
	evalPushBool(c, a && b);
}

static void fnOr(EvalContext *c)
{
	int b = evalPopInt(c);
	int a = evalPopInt(c);
	evalPushBool(c, a || b);
}

static void fnNot(EvalContext *c)
{
	evalPushBool(c, evalPopInt(c) == 0);
}

// Integers when both operands are (or fewer than two values are there).
static int operandsAreInts(EvalContext *c)
{
	// With too few values the integer path is taken, where the pop from the empty stack sets
	// bError.
	if (stackSize(c) < 2)
		return 1;
	return kindAt(c, 0) == EVAL_KIND_INT && kindAt(c, 1) == EVAL_KIND_INT;
}

enum { CMP_GT, CMP_LT, CMP_GE, CMP_LE, CMP_EQ };

static void compare(EvalContext *c, int op)
{
	int r;
	if (operandsAreInts(c)) {
		int b = evalPopInt(c);
		int a = evalPopInt(c);
		r = op == CMP_GT ? a > b : op == CMP_LT ? a < b : op == CMP_GE ? a >= b : op == CMP_LE ? a <= b : a == b;
	} else {
		// One operand that is not an integer is enough to compare as floats, so 3 > 2.5 holds.
		// Strings get here as well and go through the number converters.
		float b = evalPopFloat(c);
		float a = evalPopFloat(c);
		r = op == CMP_GT ? a > b : op == CMP_LT ? a < b : op == CMP_GE ? a >= b : op == CMP_LE ? a <= b : a == b;
	}
	evalPushBool(c, r);
}

static void fnGt(EvalContext *c) { compare(c, CMP_GT); }
static void fnLt(EvalContext *c) { compare(c, CMP_LT); }
static void fnGe(EvalContext *c) { compare(c, CMP_GE); }
static void fnLe(EvalContext *c) { compare(c, CMP_LE); }

static void fnEq(EvalContext *c)
{
	// With fewer than two values the stack stays as it is and no error is set.
	if (stackSize(c) < 2)
		return;
	if (kindAt(c, 0) == EVAL_KIND_STRING && kindAt(c, 1) == EVAL_KIND_STRING) {
		const char *b = evalPopString(c);
		const char *a = evalPopString(c);
		evalPushBool(c, utils_stricmp(a, b) == 0);
		return;
	}
	if (c->bDebug)
		printf_timed("Found an eq comparing two non-strings.\n");
	// A pair that is not two strings compares as unequal, even two equal integers. Both are
	// dropped unread, so no converter runs and bError stays clear.
	dropTop(c);
	dropTop(c);
	evalPushInt(c, 0);
}

static void fnEqEq(EvalContext *c)
{
	if (kindAt(c, 0) == EVAL_KIND_STRING && kindAt(c, 1) == EVAL_KIND_STRING) {
		if (c->bDebug)
			printf_timed("Found a == comparing two strings. Using eq instead.\n");
		fnEq(c);
		return;
	}
	compare(c, CMP_EQ);
}

enum { ARITH_ADD, ARITH_SUB, ARITH_MUL };

static void arith(EvalContext *c, int op)
{
	// Only two integers give an integer; any other pair is computed and pushed as float. "2 3 +"
	// gives integer 5, "2 3.0 +" gives 5.0.
	if (kindAt(c, 0) == EVAL_KIND_INT && kindAt(c, 1) == EVAL_KIND_INT) {
		int b = evalPopInt(c);
		int a = evalPopInt(c);
		evalPushInt(c, op == ARITH_ADD ? wrapAdd(a, b) : op == ARITH_SUB ? wrapSub(a, b) : wrapMul(a, b));
	} else {
		float b = evalPopFloat(c);
		float a = evalPopFloat(c);
		evalPushFloat(c, op == ARITH_ADD ? a + b : op == ARITH_SUB ? a - b : a * b);
	}
}

static void fnAdd(EvalContext *c) { arith(c, ARITH_ADD); }
static void fnSub(EvalContext *c) { arith(c, ARITH_SUB); }
static void fnMul(EvalContext *c) { arith(c, ARITH_MUL); }

static void fnDiv(EvalContext *c)
{
	float b = evalPopFloat(c);
	float a = evalPopFloat(c);
	// The result is a float even for two integers: "7 2 /" gives 3.5. A zero divisor gives 0 and
	// no error.
	evalPushFloat(c, b == 0.0f ? 0.0f : a / b);
}

static void fnMod(EvalContext *c)
{
	int b = evalPopInt(c);
	int a = evalPopInt(c);
	// x % -1 is 0; computing INT_MIN % -1 traps on x86.
	evalPushInt(c, (b == 0 || b == -1) ? 0 : a % b);
}

static void fnPow(EvalContext *c)
{
	float b = evalPopFloat(c);
	float a = evalPopFloat(c);
	evalPushFloat(c, powf(a, b));
}

static void fnNegate(EvalContext *c)
{
	EvalKind kind = kindAt(c, 0);
	// An empty stack yields 0.0 without an error; evalPopFloat would have set bError.
	if (kind == EVAL_KIND_NONE)
		evalPushFloat(c, 0.0f);
	else if (kind == EVAL_KIND_INT)
		evalPushInt(c, wrapSub(0, evalPopInt(c)));
	else
		evalPushFloat(c, -evalPopFloat(c));
}

// One generator state for the whole process, shared by every context. Saving and restoring it
// through the two calls below repeats a sequence.
static volatile uint32_t sRandState = 0xF244F343u;

uint32_t evalRandGetState(void)
{
	return sRandState;
}

void evalRandSetState(uint32_t s)
{
	sRandState = s;
}

static void fnRand(EvalContext *c)
{
	uint32_t s = sRandState;
	uint32_t rotl = (s << 1) | (s >> 31);
	uint32_t rotr = (s >> 1) | (s << 31);
	// A state of 0 maps to 0 again, so after evalRandSetState(0) each call yields 1.
	s = (s | rotl) ^ rotr;
	sRandState = s;
	// s / 2^31 - 1 lies between -1 and just under 1, and fabs folds it into 0 to 1: s = 0x80000000
	// gives 0, s = 0xC0000000 gives 0.5.
	evalPushFloat(c, (float)fabs((double)s / 2147483648.0 - 1.0));
}

static void fnMinMax(EvalContext *c)
{
	// The operands were pushed as value, minimum, maximum, so they come off in reverse. "12 0 10
	// minmax" gives 10. The minimum is tested first and wins if the bounds are crossed.
	float fmax = evalPopFloat(c);
	float fmin = evalPopFloat(c);
	float value = evalPopFloat(c);
	evalPushFloat(c, fmin > value ? fmin : fmax < value ? fmax : value);
}

static void fnDate(EvalContext *c)
{
	// Anything but a string stays on the stack untouched, without an error.
	if (kindAt(c, 0) != EVAL_KIND_STRING)
		return;
	const char *text = evalPopString(c);
	evalPushInt(c, (int)timeGetSecondsSince2000FromDateString(text));
}

static void storeVar(EvalContext *c, int add)
{
	// The name is on top with the value below it, as in "5 count >var". The kind of the value
	// selects the table.
	const char *name = evalPopString(c);
	EvalKind kind = kindAt(c, 0);
	if (kind == EVAL_KIND_NONE) {
		c->bError = 1;
		return;
	}
	if (kind == EVAL_KIND_INT) {
		int v = evalPopInt(c), old = 0;
		if (add)
			evalGetIntVar(c, name, &old);
		evalSetIntVar(c, name, wrapAdd(old, v));
	} else if (kind == EVAL_KIND_FLOAT) {
		float v = evalPopFloat(c), old = 0.0f;
		if (add)
			evalGetFloatVar(c, name, &old);
		evalSetFloatVar(c, name, old + v);
	} else {
		// Adding does not apply to strings: >var+ replaces the old text just as >var does.
		evalSetStringVar(c, name, evalPopString(c));
	}
}

static void fnStoreVar(EvalContext *c) { storeVar(c, 0); }
static void fnStoreVarAdd(EvalContext *c) { storeVar(c, 1); }

static void fnVar(EvalContext *c)
{
	const char *name = evalPopString(c);
	int i;
	float f;
	const char *s;
	// Integers are searched first, then floats, then strings. An unknown name is pushed back as a
	// string, so the function leaves a value in every case.
	if (evalGetIntVar(c, name, &i))
		evalPushInt(c, i);
	else if (evalGetFloatVar(c, name, &f))
		evalPushFloat(c, f);
	else if (evalGetStringVar(c, name, &s))
		evalPushString(c, s);
	else
		evalPushString(c, name);
}

static void fnForget(EvalContext *c)
{
	evalPopString(c);
}

static void fnDup(EvalContext *c)
{
	EvalKind kind = kindAt(c, 0);
	if (kind != EVAL_KIND_NONE)
		pushRaw(c, valueAt(c, 0), kind);
}

static void fnDrop(EvalContext *c)
{
	if (evalStackEmpty(c))
		c->bError = 1;
	else
		dropTop(c);
}

// "if" and "endif" do nothing when run, but they must be registered: an unknown word would be
// pushed as a string.
static void fnNothing(EvalContext *c)
{
	(void)c;
}

static void fnThen(EvalContext *c)
{
	if (evalPopBool(c))
		return;
	// On a false condition the run continues at the next "endif" from here on, which then executes
	// as a no-op. If there is none, the rest of the expression is skipped by stopping the run, and
	// the stack stays as it is.
	for (int i = c->iPosition; i < c->iNumWords; i++) {
		if (c->ppchWords[i] && utils_stricmp(c->ppchWords[i], "endif") == 0) {
			c->iPosition = i;
			return;
		}
	}
	c->bStop = 1;
}

static void fnLabel(EvalContext *c)
{
	// The label's name is an ordinary word and was pushed just before. It is removed here so that
	// passing a label leaves the stack unchanged.
	evalPopString(c);
}

static void jumpTo(EvalContext *c, const char *label)
{
	// The search starts at the first word and the first match wins. In "top label ... top goto"
	// the jump lands on the first "top", which is pushed again and then removed by "label". An
	// unknown label changes nothing and the run goes on with the next word.
	for (int i = 0; i < c->iNumWords; i++) {
		if (c->ppchWords[i] && utils_stricmp(c->ppchWords[i], label) == 0) {
			c->iPosition = i;
			return;
		}
	}
}

static void fnGoto(EvalContext *c)
{
	jumpTo(c, evalPopString(c));
}

static void fnGotoIf(EvalContext *c)
{
	// The label is on top and the condition below it. Both are popped whether or not the jump is
	// taken.
	const char *label = evalPopString(c);
	if (evalPopBool(c))
		jumpTo(c, label);
}

// The two numbers are the values a function takes and leaves. Only evalValidate reads them;
// evalRun calls the function without checking, so a wrong count here misjudges expressions but
// does not change their results.
static const EvalFuncDesc kBuiltins[] = {
	{"&&", fnAnd, 2, 1},
	{"||", fnOr, 2, 1},
	{"!", fnNot, 1, 1},
	{">", fnGt, 2, 1},
	{"<", fnLt, 2, 1},
	{">=", fnGe, 2, 1},
	{"<=", fnLe, 2, 1},
	{"==", fnEqEq, 2, 1},
	{"eq", fnEq, 2, 1},
	{"+", fnAdd, 2, 1},
	{"-", fnSub, 2, 1},
	{"*", fnMul, 2, 1},
	{"/", fnDiv, 2, 1},
	{"%", fnMod, 2, 1},
	{"pow", fnPow, 2, 1},
	{"negate", fnNegate, 1, 1},
	{"rand", fnRand, 0, 1},
	{"minmax", fnMinMax, 3, 1},
	{"date>", fnDate, 1, 1},
	{">var", fnStoreVar, 2, 0},
	{">var+", fnStoreVarAdd, 2, 0},
	{"var>", fnVar, 1, 1},
	{"auto>", fnVar, 1, 1},
	{"forget", fnForget, 1, 0},
	{"dup", fnDup, 1, 2},
	{"drop", fnDrop, 1, 0},
	{"if", fnNothing, 0, 0},
	{"endif", fnNothing, 0, 0},
	{"then", fnThen, 1, 0},
	{"label", fnLabel, 1, 0},
	{":", fnLabel, 1, 0},
	{"goto", fnGoto, 1, 0},
	{"gotoif", fnGotoIf, 2, 0},
};

// ---- lifecycle ----------------------------------------------------------------------

static void freeDesc(void *p)
{
	hkFree(p);
}

void evalReset(EvalContext *pcontext)
{
	if (!pcontext)
		return;
	// A zero-filled context gets its arrays and tables on the first call; later calls reuse them.
	if (!pcontext->hashFuncs) {
		eaCreate(&pcontext->piValues);
		ea32Create(&pcontext->piKinds);
		pcontext->hashInts = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		pcontext->hashStrings = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		pcontext->hashFloats = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		pcontext->hashFuncs = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);
	}
	evalClearStack(pcontext);
	evalClearVariables(pcontext);
	// Built-ins that were replaced are restored. Functions registered under other names survive
	// the reset, as do the debug flag, the step budget and the file context.
	for (const EvalFuncDesc &d : kBuiltins)
		evalReplaceFunction(pcontext, d.pchName, d.pfn, d.iNumIn, d.iNumOut);
}

EvalContext *evalCreate(void)
{
	EvalContext *pcontext = (EvalContext *)hkCalloc(1, sizeof(EvalContext));
	evalReset(pcontext);
	return pcontext;
}

void evalDestroy(EvalContext *pcontext)
{
	if (!pcontext)
		return;
	eaDestroy(&pcontext->piValues);
	ea32Destroy(&pcontext->piKinds);
	stashTableDestroy(pcontext->hashInts);
	stashTableDestroy(pcontext->hashStrings);
	stashTableDestroy(pcontext->hashFloats);
	// Only the function table owns its values, the descriptors from evalRegisterFunction. String
	// variables point to text owned by the caller and are not freed.
	stashTableDestroyEx(pcontext->hashFuncs, NULL, freeDesc);
	hkFree(pcontext);
}

void evalSetDebug(EvalContext *pcontext, int on)
{
	pcontext->bDebug = on ? 1 : 0;
}

void evalSetFileContext(EvalContext *pcontext, const char *pchFileName, int iLine)
{
	// Only the pointer is kept, and evalRun uses it when it reports an error, so the name must
	// stay valid until then.
	pcontext->pchFileName = pchFileName;
	pcontext->iFileLine = iLine;
}

void evalSetStepBudget(EvalContext *pcontext, int iSteps)
{
	pcontext->iStepBudget = iSteps;
}

// ---- running ------------------------------------------------------------------------

// [+-]digits, within 32 bits.
static int parseInt(const char *s, int *out)
{
	const char *p = s;
	int neg = 0;
	if (*p == '+' || *p == '-')
		neg = *p++ == '-';
	if (!*p)
		return 0;
	int64_t v = 0;
	for (; *p; p++) {
		if (*p < '0' || *p > '9')
			return 0;
		v = v * 10 + (*p - '0');
		// Checking at every digit keeps v from overflowing on long input. One more than INT32_MAX
		// is let through because -2147483648 needs it; the check after the sign refuses it for
		// positive numbers.
		if (v > (int64_t)INT32_MAX + 1)
			return 0;
	}
	if (neg)
		v = -v;
	if (v > INT32_MAX || v < INT32_MIN)
		return 0;
	*out = (int)v;
	return 1;
}

// [+-]digits.digits[e[+-]digits], at least one mantissa digit.
static int parseFloat(const char *s, float *out)
{
	const char *p = s;
	if (*p == '+' || *p == '-')
		p++;
	int digits = 0;
	while (*p >= '0' && *p <= '9')
		p++, digits++;
	if (*p == '.')
		p++;
	while (*p >= '0' && *p <= '9')
		p++, digits++;
	// ".5" and "5." pass, a lone "." does not. Checking the whole shape before strtof also keeps
	// out forms that strtof itself would take, such as hexadecimal floats.
	if (!digits)
		return 0;
	if (*p == 'e' || *p == 'E') {
		p++;
		if (*p == '+' || *p == '-')
			p++;
		if (*p < '0' || *p > '9')
			return 0;
		while (*p >= '0' && *p <= '9')
			p++;
	}
	if (*p)
		return 0;
	*out = strtof(s, NULL);
	return 1;
}

static void runPrefixed(EvalContext *pcontext, const char *rest, const char *funcName, const char *trace)
{
	evalPushString(pcontext, rest);
	if (pcontext->bDebug) {
		printf_timed("%s", trace);
		printf_timed("  (post func)\n");
		printf_timed("  {\n");
		printf_timed("    stack on entry:\n");
		evalDumpStack(pcontext);
		printf_timed("  }\n");
	}
	// The function is looked up by name on each use, so a replaced "var>" also changes what
	// "@name" does. If it is not registered, the pushed name stays as the result.
	EvalFuncDesc *pdesc = findFunc(pcontext, funcName);
	if (pdesc)
		pdesc->pfn(pcontext);
}

float evalRun(EvalContext *pcontext, char **ppchWords)
{
	if (!pcontext)
		return 0.0f;
	// The stack is not cleared, so values pushed before the run serve as operands. The words are
	// borrowed for the run and released at the end.
	pcontext->bError = 0;
	pcontext->bStop = 0;
	pcontext->iPosition = 0;
	pcontext->ppchWords = ppchWords;
	pcontext->iNumWords = eaSize(&ppchWords);
	if (pcontext->bDebug)
		printf_timed("------\n");
	int budget = pcontext->iStepBudget > 0 ? pcontext->iStepBudget : EVAL_DEFAULT_STEP_BUDGET;
	int steps = 0;
	while (pcontext->iPosition < pcontext->iNumWords && !pcontext->bStop) {
		// The budget counts executed words, including those repeated by jumps. With a budget of 3
		// the fourth word is not run and bError is set.
		if (steps++ >= budget) {
			// A loop that never ends: stop here and report the run.
			pcontext->bError = 1;
			break;
		}
		int pos = pcontext->iPosition;
		const char *word = pcontext->ppchWords[pos];
		if (!word)
			word = "";
		if (pcontext->bDebug)
			printf_timed("--> %s\n", word);
		EvalFuncDesc *pdesc;
		// The prefixes are tested before the function table, so a function whose name begins with
		// @ or $ cannot be called from an expression.
		if (word[0] == '@') {
			pcontext->iPosition++;
			runPrefixed(pcontext, word + 1, "var>", "  (var)\n");
		} else if (word[0] == '$') {
			pcontext->iPosition++;
			runPrefixed(pcontext, word + 1, "auto>", "  (auto)\n");
		} else if ((pdesc = findFunc(pcontext, word)) != NULL) {
			if (pcontext->bDebug)
				printf_timed("  (func)\n");
			// The position moves on before the call, because "goto" and "then" overwrite it;
			// advancing afterwards would skip their target word.
			pcontext->iPosition++;
			pdesc->pfn(pcontext);
		} else {
			int i;
			float f;
			// Functions were tried first, so "-" subtracts while "-5" is a number. The dot decides
			// between the number forms: "1e5" has none, fails as an integer and is pushed as a
			// string.
			if (strchr(word, '.') && parseFloat(word, &f)) {
				if (pcontext->bDebug)
					printf_timed("  (float)\n");
				evalPushFloat(pcontext, f);
			} else if (!strchr(word, '.') && parseInt(word, &i)) {
				if (pcontext->bDebug)
					printf_timed("  (int)\n");
				evalPushInt(pcontext, i);
			} else {
				if (pcontext->bDebug)
					printf_timed("  (string)\n");
				evalPushString(pcontext, word);
			}
			pcontext->iPosition++;
		}
		if (pcontext->bDebug)
			evalDumpStack(pcontext);
	}

	float result = 0.0f;
	if (!evalStackEmpty(pcontext))
		numberTop(pcontext, 0, NULL, &result);

	// An error does not end the run by itself; it is reported once here, with all the words of the
	// expression.
	if (pcontext->bError) {
		char *text = NULL;
		estrConcatf(&text, "Error evaluating expression:\n");
		for (int i = 0; i < pcontext->iNumWords; i++)
			estrConcatf(&text, "%s ", pcontext->ppchWords[i] ? pcontext->ppchWords[i] : "");
		if (pcontext->pchFileName)
			ErrorFilenamef(__FILE__, __LINE__, pcontext->pchFileName, "%s", text);
		else
			Errorf(1, __FILE__, __LINE__, "%s", text);
		estrDestroy(&text);
	}
	pcontext->ppchWords = NULL;
	pcontext->iNumWords = 0;
	return result;
}

static thread_local char tValidateMessage[EVAL_VALIDATE_MESSAGE_SIZE];

// Follows only the stack depth, word by word from an assumed empty stack; jumps and skipped "then"
// parts are not traced. "1 2 +" goes 1, 2, 1 and passes, "1 +" lacks an operand. An unknown name
// counts as a pushed string, so a misspelt function usually shows up as leftover items.
int evalValidate(EvalContext *pcontext, const char *pchName, char **ppchWords, const char **ppchMessageOut)
{
	const char *name = pchName ? pchName : "";
	int depth = 0;
	int n = eaSize(&ppchWords);
	int ok = 1;
	for (int i = 0; i < n && ok; i++) {
		const char *word = ppchWords[i] ? ppchWords[i] : "";
		EvalFuncDesc *pdesc = findFunc(pcontext, word);
		if (!pdesc || word[0] == '@' || word[0] == '$') {
			depth++;
			continue;
		}
		if (depth < pdesc->iNumIn) {
			quick_sprintf(tValidateMessage, sizeof(tValidateMessage), "Bad eval for %s: Not enough operands for %s!\n", name, word);
			ok = 0;
			break;
		}
		depth += pdesc->iNumOut - pdesc->iNumIn;
	}
	if (ok && depth < 1) {
		quick_sprintf(tValidateMessage, sizeof(tValidateMessage), "Bad eval for %s: No result!\n", name);
		ok = 0;
	} else if (ok && depth > 1) {
		quick_sprintf(tValidateMessage, sizeof(tValidateMessage),
			"Bad eval for %s: Multiple items (%d) left on stack! (probably means invalid function name)\n", name, depth);
		ok = 0;
	}
	if (!ok)
		printf_timed("%s", tValidateMessage);
	// The message lives in a buffer of this thread and is overwritten by the next failed
	// validation on it.
	if (ppchMessageOut)
		*ppchMessageOut = ok ? NULL : tValidateMessage;
	return ok;
}
