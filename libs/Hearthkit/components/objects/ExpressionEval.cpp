// The expression evaluator (see ExpressionEval.h).
#include "ExpressionEval.h"

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "Expression.h"
#include "ExpressionEvaluateSC.h"
#include "ExpressionLibFuncs.h"
#include "MultiVal.h"
#include "error.h"
#include "earray.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "expressionlocation.h"
#include "faststring.h"
#include "memtrack.h"
#include "objectpath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparserfield.h"
#include "timing_profiler.h"

// Runs compiled postfix code on a stack of MultiVal slots and turns the last value into the
// caller's answer. An evaluation first resumes or resets the context in exprPrepareEvaluation,
// then enters the loop of exprEvaluateInternal, which hands instructions to helpers that pop and
// push on a Machine. A stack value of kind MULTI_NP_POINTER points at an ExprVar record, not at
// the object itself. Errors fill the answer and set m->failed, which the loop checks after each
// instruction. Records and joined text live in the context's scratch memory, which
// exprFinishEvaluation frees once the answer has been taken out.
#define EXPR_LOC_MATRIX ((MultiValType)0x2809)
#define EXPR_PATH_FLAGS 0x69

static Expression *sCurrentExpression;
static char *sFuncErrorText; // EString the ERRSTR functions fill
// Process-wide count of failed function calls; together with the context's own count it decides
// when callFunction stops reporting them. Nothing here sets it back.
static int sProcessFuncErrors;
static char *sReport; // EString of exprReportError

void exprSetCurrentExpression(Expression *expr) { sCurrentExpression = expr; }
Expression *exprGetCurrentExpression(void) { return sCurrentExpression; }
void exprClearCurrentExpression(void) { sCurrentExpression = NULL; }

static const char *orEmpty(const char *s) { return s ? s : ""; }

// Builds the report in the shared sReport buffer and returns it in every case; the flags decide
// only on the heading and the ErrorFilenamef call. Without a context there is no caller or body to
// add, and nothing is sent. The text lasts until the next report.
static const char *reportv(ExprContext *context, bool noBlameReport, bool noHeading, bool withBlameFile,
	const char *format, va_list args)
{
	estrClear(&sReport);
	if (!noHeading)
		estrConcatf(&sReport, "Expression generated an error:\n");
	estrConcatfv(&sReport, format, args);
	if (context) {
		estrConcatf(&sReport, " called from %s:%d (exprcontext from %s:%d)", orEmpty(context->evalFile),
			context->evalLine, orEmpty(context->creationFile), context->creationLine);
		estrConcatf(&sReport, "\nExpression body:\n %s", exprGetFullText(context->curExpr));
	}
	if (context && !(context->flags & EXPRCONTEXT_QUIET_ERRORS) && !noBlameReport && context->curExpr)
		ErrorFilenamef(__FILE__, __LINE__, withBlameFile ? context->curExprFilename : NULL, "%s", sReport);
	return sReport;
}

const char *exprReportError(ExprContext *context, bool noBlameReport, bool noHeading, bool withBlameFile,
	const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const char *text = reportv(context, noBlameReport, noHeading, withBlameFile, format, args);
	va_end(args);
	return text;
}

// ---- Values ------------------------------------------------------------------------------

// A text operand that reads whole as a decimal number (values put into
// expressions as quoted literals) counts as that number; any other text as 0.
static bool textNumber(const char *text, double *number, bool *isFloatOut)
{
	if (!text)
		return false;
	const char *p = text;
	while (*p == ' ' || *p == '\t')
		p++;
	if (!*p)
		return false;
	// strtod leaves end at p when it read nothing and at the first unread character otherwise; the
	// tests below depend on both.
	char *end = NULL;
	double d = strtod(p, &end);
	if (end == p)
		return false;
	while (*end == ' ' || *end == '\t')
		end++;
	// Anything but blanks after the number rejects the text: "12 " passes, "12mb" does not.
	if (*end)
		return false;
	*number = d;
	*isFloatOut = strpbrk(p, ".eE") != NULL;
	return true;
}

// Kinds without a numeric reading, pointers among them, give 0.0, so the operators need no type
// check of their own.
static double valueFloat(const MultiVal *v)
{
	double d;
	bool f;
	switch (MULTI_KIND(v->type)) {
	case MULTI_INT: return (double)v->intval;
	case MULTI_FLOAT: return v->floatval;
	case MULTI_STRING: return textNumber(v->str, &d, &f) ? d : 0.0;
	default: return 0.0;
	}
}

// A pointer counts as true when its record points at an object.
static int64_t valueInt(const MultiVal *v)
{
	double d;
	bool f;
	switch (MULTI_KIND(v->type)) {
	case MULTI_INT: return v->intval;
	// The cast cuts toward zero: 0.9 gives 0 and -1.5 gives -1. The logical operators and
	// conditional jumps work on this result.
	case MULTI_FLOAT: return (int64_t)v->floatval;
	case MULTI_NP_POINTER: return v->ptr && ((const ExprVar *)v->ptr)->pointer ? 1 : 0;
	case MULTI_STRING:
		// The bounds are tested before the cast because converting a double outside the int64_t
		// range is undefined; such text counts as 0.
		return textNumber(v->str, &d, &f) && d > -9.2233720368547758e18 && d < 9.2233720368547758e18 ? (int64_t)d : 0;
	default: return 0;
	}
}

// Numeric text takes the type it is written in: "5" works as an integer, "5.0" and "1e3" as
// floats.
static bool isFloat(const MultiVal *v)
{
	double d;
	bool f = false;
	if (MULTI_KIND(v->type) == MULTI_STRING)
		return textNumber(v->str, &d, &f) && f;
	return MULTI_KIND(v->type) == MULTI_FLOAT;
}

// The operation byte takes part in the comparison, so a marker or operator whose low byte equals
// the string kind is not taken for text.
static bool isString(const MultiVal *v) { return MULTI_FLAGLESS_TYPE(v->type) == MULTI_STRING; }
static bool isPointer(const MultiVal *v) { return MULTI_FLAGLESS_TYPE(v->type) == MULTI_NP_POINTER; }

// A scratch variable record of a pointer (flags 0x2 and the given extra).
static ExprVar *tempRecord(ExprContext *context, const char *name, void *pointer, ParseTable *table, uint8_t flags)
{
	// The record lasts only until the scratch memory is freed, so whoever needs the object for
	// longer has to keep var->pointer, not the record.
	ExprVar *var = (ExprVar *)exprContextAllocScratch(context, sizeof(ExprVar));
	var->name = name;
	var->pointer = pointer;
	var->table = table;
	var->flags = flags;
	return var;
}

// ---- The machine ---------------------------------------------------------------------------

typedef struct Machine {
	ExprContext *context;
	MultiVal *stack;
	// Index of the topmost value, -1 for an empty stack.
	int top;
	MultiVal *answer;
	// Once set, the helpers return normally and the main loop ends the run.
	bool failed;
} Machine;

// The answer's str points into the shared report buffer, so it holds this message only until the
// next report. Nothing is unwound here: the calling helper has to return by itself.
static void fail(Machine *m, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const char *text = reportv(m->context, false, false, true, format, args);
	va_end(args);
	if (m->answer) {
		MultiValClear(m->answer);
		m->answer->type = MULTI_INVALID;
		m->answer->str = text;
	}
	m->failed = true;
}

// Copies the 64-bit payload but not what it refers to, so a string or record has to outlive its
// slot. A null payload counts as 0.
static void push(Machine *m, MultiValType type, const MultiVal *payload)
{
	// The variable top is the index of a used slot, so the stack is full when top is
	// EXPR_STACK_SIZE - 1.
	if (m->top + 1 >= EXPR_STACK_SIZE) {
		fail(m, "Expression stack overflow (more than %d values)", EXPR_STACK_SIZE);
		return;
	}
	MultiVal *slot = &m->stack[++m->top];
	if (payload)
		slot->intval = payload->intval;
	else
		slot->intval = 0;
	slot->type = type & ~MULTI_OWNED; // stack entries never own their payload
	// Null text becomes empty text, so code that reads a string slot can use str directly.
	if (MULTI_KIND(slot->type) == MULTI_STRING && !slot->str)
		slot->str = "";
}

static void pushInt(Machine *m, int64_t v)
{
	MultiVal value;
	value.intval = v;
	push(m, MULTI_INT, &value);
}

static void pushPointer(Machine *m, MultiValType type, const void *p)
{
	MultiVal value;
	value.intval = 0;
	value.ptr = (void *)p;
	push(m, type, &value);
}

// Returns the slot itself, which keeps its content until a later push writes over it. The
// operators and callFunction depend on this, since they read their operands after popping them.
static MultiVal *pop(Machine *m)
{
	if (m->top < 0) {
		fail(m, "Expression stack underflow (an operator without its operands)");
		return NULL;
	}
	return &m->stack[m->top--];
}

// A variable with a value type is pushed by value; type 0 marks one that stands for an object, and
// then the record itself goes on the stack.
static void pushVariable(Machine *m, ExprVar *var)
{
	if (var->value.type)
		push(m, var->value.type, &var->value);
	else
		pushPointer(m, MULTI_NP_POINTER, var);
}

static void setInt(MultiVal *out, int64_t v)
{
	out->type = MULTI_INT;
	out->intval = v;
}

static void setFloat(MultiVal *out, double v)
{
	out->type = MULTI_FLOAT;
	out->floatval = v;
}

bool exprValueIsNumber(const MultiVal *v)
{
	double d;
	bool f;
	uint32_t kind = MULTI_KIND(v->type);
	return kind == MULTI_INT || kind == MULTI_FLOAT ||
		(MULTI_FLAGLESS_TYPE(v->type) == MULTI_STRING && textNumber(v->str, &d, &f));
}

// Leaves the stack alone, so it works without a running machine. A missing operand counts as a
// zeroed value. False comes back only for a division by zero, with the message in *errorOut when
// the caller passes one.
bool exprApplyOperator(ExprContext *context, uint32_t op, const MultiVal *leftIn, const MultiVal *rightIn,
	MultiVal *out, const char **errorOut)
{
	op = MULTI_FLAGLESS_TYPE(op);
	// Written before the operands are copied, so out must not be the same object as leftIn or
	// rightIn.
	out->type = MULTI_NONE;
	out->intval = 0;
	MultiVal left = {}, right = {};
	if (leftIn)
		left = *leftIn;
	if (rightIn)
		right = *rightIn;
	switch (op) {
	case MULTIOP_NEGATE:
		// Integers are negated in unsigned arithmetic because the negative of INT64_MIN doesn't
		// fit and signed overflow is undefined; here it wraps back to INT64_MIN.
		if (isFloat(&left))
			setFloat(out, valueFloat(&left) * -1.0);
		else
			setInt(out, (int64_t)((uint64_t)valueInt(&left) * (uint64_t)-1));
		return true;
	case MULTIOP_BIT_NOT: setInt(out, ~valueInt(&left)); return true;
	case MULTIOP_NOT: setInt(out, valueInt(&left) == 0); return true;
	case MULTIOP_BIT_AND: setInt(out, valueInt(&left) & valueInt(&right)); return true;
	case MULTIOP_BIT_OR: setInt(out, valueInt(&left) | valueInt(&right)); return true;
	case MULTIOP_AND: setInt(out, valueInt(&left) != 0 && valueInt(&right) != 0); return true;
	case MULTIOP_OR: setInt(out, valueInt(&left) != 0 || valueInt(&right) != 0); return true;
	// The order of the tests decides how mixed operands compare: two texts ignore case, a float on
	// either side brings a tolerance of about 0.00001, two pointers compare the objects behind
	// their records, and the rest compares as integers. Thus 0.1 + 0.2 = 0.3 holds although the
	// doubles differ.
	case MULTIOP_EQUALITY: {
		int result;
		if (isString(&left) && isString(&right)) {
			result = !utils_stricmp(orEmpty(left.str), orEmpty(right.str));
		} else if (isFloat(&left) || isFloat(&right)) {
			double d = valueFloat(&left) - valueFloat(&right);
			result = d >= -9.999999747378752e-06 && d <= 9.999999747378752e-06;
		} else if (isPointer(&left) && isPointer(&right)) {
			const ExprVar *a = (const ExprVar *)left.ptr, *b = (const ExprVar *)right.ptr;
			result = (a ? a->pointer : NULL) == (b ? b->pointer : NULL);
		} else {
			result = valueInt(&left) == valueInt(&right);
		}
		setInt(out, result);
		return true;
	}
	case MULTIOP_LESSTHAN:
	case MULTIOP_NOTGREATERTHAN:
	case MULTIOP_GREATERTHAN:
	case MULTIOP_NOTLESSTHAN: {
		int result;
		// Unlike equality this has no tolerance: for 1.0 and 1.000001 both = and < hold.
		if (isFloat(&left) || isFloat(&right)) {
			double a = valueFloat(&left), b = valueFloat(&right);
			result = op == MULTIOP_LESSTHAN ? a < b : op == MULTIOP_NOTGREATERTHAN ? a <= b : op == MULTIOP_GREATERTHAN ? a > b : a >= b;
		} else {
			int64_t a = valueInt(&left), b = valueInt(&right);
			result = op == MULTIOP_LESSTHAN ? a < b : op == MULTIOP_NOTGREATERTHAN ? a <= b : op == MULTIOP_GREATERTHAN ? a > b : a >= b;
		}
		setInt(out, result);
		return true;
	}
	default: break;
	}
	// Two texts are joined even when both read as numbers: "1" + "2" gives "12", while "1" + 2
	// falls through to the integer sum 3.
	if (op == MULTIOP_ADD && isString(&left) && isString(&right)) {
		size_t nl = strlen(orEmpty(left.str)), nr = strlen(orEmpty(right.str));
		// The extra byte is for the terminator, which the second memcpy brings along with its nr +
		// 1 bytes.
		char *joined = (char *)exprContextAllocScratch(context, nl + nr + 1);
		memcpy(joined, orEmpty(left.str), nl);
		memcpy(joined + nl, orEmpty(right.str), nr + 1);
		out->type = MULTI_STRING;
		out->str = joined;
		return true;
	}
	if (op == MULTIOP_DIVIDE) {
		bool zero = isFloat(&right) ? valueFloat(&right) == 0.0 : valueInt(&right) == 0;
		if (zero) {
			if (errorOut)
				*errorOut = "Cannot divide by zero!";
			return false;
		}
		// Whole quotients stay integers: 6/3 gives 2, while 5/2 leaves a remainder of 1 and goes
		// on to the float 2.5.
		if (!isFloat(&left) && !isFloat(&right)) {
			int64_t a = valueInt(&left), b = valueInt(&right);
			// INT64_MIN / -1 overflows: it is exact only as a float.
			if (!(b == -1 && a == INT64_MIN) && a % b == 0) {
				setInt(out, a / b);
				return true;
			}
		}
		setFloat(out, valueFloat(&left) / valueFloat(&right));
		return true;
	}
	if (op == MULTIOP_EXPONENT) {
		// Two integers give an integer cut toward zero: 2 to the power 3 gives 8, 2 to the power
		// -1 gives 0. Results outside the int64_t range and NaN, which p != p detects, become 0
		// instead of reaching an undefined cast.
		double p = pow(valueFloat(&left), valueFloat(&right));
		if (isFloat(&left) || isFloat(&right))
			setFloat(out, p);
		else
			setInt(out, p >= 9.2233720368547758e18 || p < -9.2233720368547758e18 || p != p ? 0 : (int64_t)p);
		return true;
	}
	if (isFloat(&left) || isFloat(&right)) {
		double a = valueFloat(&left), b = valueFloat(&right);
		setFloat(out, op == MULTIOP_ADD ? a + b : op == MULTIOP_SUBTRACT ? a - b : a * b);
		return true;
	}
	// Unsigned arithmetic makes an overflow wrap around instead of being undefined. Whatever is
	// neither ADD nor SUBTRACT is multiplied, here and in the float branch, so a new operator
	// needs its own case above.
	uint64_t a = (uint64_t)valueInt(&left), b = (uint64_t)valueInt(&right);
	setInt(out, (int64_t)(op == MULTIOP_ADD ? a + b : op == MULTIOP_SUBTRACT ? a - b : a * b));
	return true;
}

// Pops the operands of the operator (one or two) and pushes its result.
static void operate(Machine *m, MultiValType op, int operands)
{
	// The right operand was pushed last and comes off first. The result is held in a local, since
	// push then reuses the slot of the first operand.
	MultiVal *rightSlot = pop(m), *leftSlot = rightSlot && operands == 2 ? pop(m) : NULL;
	if (!rightSlot || (operands == 2 && !leftSlot))
		return;
	MultiVal result;
	const char *error = NULL;
	bool ok = operands == 2 ? exprApplyOperator(m->context, op, leftSlot, rightSlot, &result, &error)
							: exprApplyOperator(m->context, op, rightSlot, NULL, &result, &error);
	if (!ok)
		fail(m, "%s", error);
	else
		push(m, result.type, &result);
}

static void objectPath(Machine *m, const char *path)
{
	MultiVal *baseSlot = pop(m);
	if (!baseSlot)
		return;
	ExprVar *base = isPointer(baseSlot) ? (ExprVar *)baseSlot->ptr : NULL;
	if (!base || !base->pointer) {
		fail(m, "Object path base %s is NULL", base && base->name ? base->name : MultiValPrint(baseSlot));
		return;
	}
	ParseTable *table = NULL;
	void *object = NULL;
	int column = -1, index = 0;
	char *error = NULL;
	// A base without a table can't be walked and counts as unresolved, like a path the resolver
	// refuses.
	int ok = base->table && ParserResolvePath(path, base->table, base->pointer, &table, &column, &object, &index, NULL,
		&error, NULL, NULL, EXPR_PATH_FLAGS);
	estrDestroy(&error);
	if (!ok) {
		if (m->context->flags & EXPRCONTEXT_EMPTY_FOR_UNRESOLVED)
			pushPointer(m, MULTI_STRING, "");
		else
			fail(m, "Failed to resolve object path:%s", path);
		return;
	}
	MultiVal value = {};
	if (!FieldToMultiVal(table, column, object, index, &value, 0, 0)) {
		fail(m, "Failed FieldToMultiVal on succeeded ParserResolvePath for %s", path);
		return;
	}
	// An object found by the path is wrapped in a new record with its own table, so a further path
	// step or a function call can treat it like any other pointer. The record takes value.ptr
	// before the value is cleared.
	if (MULTI_KIND(value.type) == MULTI_NP_POINTER) {
		ParseTable *sub = column >= 0 ? (ParseTable *)table[column].subtable : NULL;
		ExprVar *record = tempRecord(m->context, "ObjPathReturnPtr", value.ptr, sub, EXPRVAR_ARGUMENT);
		MultiValClear(&value);
		pushPointer(m, MULTI_NP_POINTER, record);
		return;
	}
	if (value.type & MULTI_OWNED) {
		// A copy made for the value lives in scratch memory for the evaluation.
		if (MULTI_KIND(value.type) == MULTI_STRING) {
			// The text is copied first because value owns it and is cleared on the next line.
			const char *text = exprContextAllocString(m->context, value.str);
			MultiValClear(&value);
			pushPointer(m, MULTI_STRING, text);
		} else {
			MultiValClear(&value);
			fail(m, "Failed FieldToMultiVal on succeeded ParserResolvePath for %s", path);
		}
		return;
	}
	push(m, value.type, &value);
}

static void rootPath(Machine *m, const char *text)
{
	ParseTable *table = NULL;
	void *object = NULL;
	int index = -1;
	const char *rest = NULL;
	char *error = NULL;
	// A root without a table is refused too, because objectPath needs the table to go further.
	bool ok = ParserResolveGlobalRoot(text, &rest, &table, &index, &object, &error, 0) && table;
	estrDestroy(&error);
	if (!ok) {
		fail(m, "%s does not resolve to a valid object path base or variable (did you forget the quotes around a string?)",
			text);
		return;
	}
	pushPointer(m, MULTI_NP_POINTER, tempRecord(m->context, "RootPath", object, table, EXPRVAR_CALLER | EXPRVAR_ARGUMENT));
}

// The extra table wins over the context's functions, and a context's table over those of its
// parents, so the nearest definition of a name is the one called.
ExprFuncDesc *exprFindContextFunction(ExprContext *context, ExprFuncTable *extra, const char *name)
{
	if (extra) {
		ExprFuncDesc *desc = exprFuncTableFind(extra, name);
		if (desc)
			return desc;
	}
	for (ExprContext *c = context; c; c = c->parent) {
		ExprFuncDesc *desc = exprFuncTableFind(c->funcTable, name);
		if (desc)
			return desc;
	}
	return NULL;
}

// Returns false when the machine stops (error or continuation).
// An entity-array argument given a pointer, or a pointer argument given an
// entity array: the program's conversion (ExpressionEvaluateSC.h) may turn
// the value into the argument's kind.
static void convertEntityArgument(Machine *m, const ExprFuncArg *arg, MultiVal *value)
{
	// The slot is changed in place, so the kind check in callFunction sees the converted value.
	// When the conversion declines, the value stays as it was and that check decides.
	uint32_t want = MULTI_KIND(arg->type), kind = MULTI_KIND(value->type);
	if (want == MULTI_NP_ENTITYARRAY && kind == MULTI_NP_POINTER) {
		const ExprVar *var = (const ExprVar *)value->ptr;
		Entity *entity = NULL;
		if (!exprEvaluateRuntimeEntArrayFromLookupEntry(var ? var->table : NULL, var ? var->pointer : NULL, &entity))
			return;
		void ***entities = exprContextGetFreeEntArray(m->context);
		if (entity)
			eaPush(entities, (void *)entity);
		value->type = MULTI_NP_ENTITYARRAY;
		value->ptr = entities;
	} else if (want == MULTI_NP_POINTER && kind == MULTI_NP_ENTITYARRAY) {
		void ***entities = (void ***)value->ptr;
		Entity *object = NULL;
		if (!exprEvaluateRuntimeEntFromEntArray(entities ? (Entity **)*entities : NULL, arg->ptrTable, &object))
			return;
		value->type = MULTI_NP_POINTER;
		value->ptr = tempRecord(m->context, arg->name, object, arg->ptrTable, EXPRVAR_ARGUMENT);
	}
}

// Checks the call against the function's description, calls it and pushes its result. On a
// continuation the stack index goes back to where it was, so arguments and markers are in place
// when the same instruction runs again. A finished call still returns false when pushing its
// result overflowed the stack.
static bool callFunction(Machine *m, ExprFuncTable *extra, const char *name, bool *continuation)
{
	int startTop = m->top;
	ExprFuncDesc *desc = exprFindContextFunction(m->context, extra, name);
	if (!desc) {
		fail(m, "Invalid function name %s", name);
		return false;
	}
	// The values between the call's markers; the parser emits one "(" per
	// call, and nested calls have taken theirs.
	int open = m->top - 1;
	// For ( 1 2 ) in slots 0 to 3, top is 3, the search runs from 2 down to 0 and given is 3 - 1 -
	// 0 = 2.
	while (open >= 0 && m->stack[open].type != MULTIOP_PAREN_OPEN)
		open--;
	int given = m->top - 1 - open;
	// The test for a missing opening marker comes first: on an empty stack top is -1, and reading
	// that slot would leave the array.
	if (open < 0 || m->stack[m->top].type != MULTIOP_PAREN_CLOSE || given != desc->argc) {
		fail(m, "Function %s called with %d arguments, but it takes %d", desc->funcName, open < 0 ? 0 : given,
			desc->argc);
		return false;
	}
	pop(m); // ")"
	// The entries point at popped stack slots, which stay intact because nothing is pushed here
	// until the function has returned.
	MultiVal *args[EXPR_MAX_ARGS] = {};
	for (int i = desc->argc - 1; i >= 0; i--) {
		MultiVal *value = pop(m);
		const ExprFuncArg *arg = &desc->args[i];
		convertEntityArgument(m, arg, value);
		uint32_t kind = MULTI_KIND(value->type);
		// Apart from EXPR_ARG_ANY, the one mix let through is an integer for a float parameter;
		// the slot keeps its integer type.
		bool compatible = arg->type == EXPR_ARG_ANY || kind == MULTI_KIND(arg->type) ||
			(MULTI_KIND(arg->type) == MULTI_FLOAT && kind == MULTI_INT);
		if (!compatible) {
			fail(m, "Incompatible type for function parameter %s (expected %s in function %s). arg %s",
				MultiValPrint(value), MultiValTypeToReadableString(arg->type), desc->funcName, orEmpty(arg->name));
			return false;
		}
		// A parameter that names a table accepts only a record with that very table, compared by
		// address. A null object passes only where the parameter allows it.
		if (kind == MULTI_NP_POINTER && arg->type == MULTI_NP_POINTER) {
			ExprVar *var = (ExprVar *)value->ptr;
			if (arg->ptrTable && (!var || var->table != arg->ptrTable)) {
				fail(m, "Pointer is not of the correct type for function %s (function requires %s, argument %s is of type %s)",
					desc->funcName, ParserGetTableName(arg->ptrTable), var ? orEmpty(var->name) : "",
					var && var->table ? ParserGetTableName(var->table) : "");
				return false;
			}
			if (!arg->allowNULLPtr && (!var || !var->pointer)) {
				fail(m,
					"Passing in a NULL (currently not valid) pointer to a function that requires a valid pointer "
					"(function %s needs a valid pointer for arg %d, %s points to a NULL variable)",
					desc->funcName, i + 1, var ? orEmpty(var->name) : "");
				return false;
			}
		}
		args[i] = value;
	}
	pop(m); // "("
	// Emptied so that text from an earlier call isn't taken for this function's error.
	estrClear(&sFuncErrorText);
	MultiVal result = {};
	int status = exprCallFuncByCode(args, &result, m->context, &sFuncErrorText, desc, desc->function);
	switch (status) {
	case ExprFuncReturnFinished:
		// A function without a result leaves type 0, and then nothing goes on the stack.
		if (result.type)
			push(m, result.type, &result);
		return !m->failed;
	case ExprFuncReturnContinuation:
		m->top = startTop;
		*continuation = true;
		return false;
	case ExprFuncReturnError: {
		m->context->funcErrorCount++;
		sProcessFuncErrors++;
		// Both counts are raised first, so the 11th error of a context or the 21st of the process
		// is the first to go unreported. It still fails the evaluation, with a fixed text as the
		// answer.
		if (m->context->funcErrorCount > 10 || sProcessFuncErrors > 20) {
			m->context->flags |= EXPRCONTEXT_HAD_ERROR;
			if (m->answer) {
				MultiValClear(m->answer);
				m->answer->type = MULTI_INVALID;
				m->answer->str = "Called function returned an error";
			}
			m->failed = true;
		} else if (sFuncErrorText && sFuncErrorText[0]) {
			fail(m, "Function %s returned an error (%s)", desc->funcName, sFuncErrorText);
		} else if (result.type == MULTI_INVALID && result.str && result.str[0]) {
			fail(m, "Function %s returned an error (%s)", desc->funcName, result.str);
		} else {
			fail(m, "Function %s returned an error", desc->funcName);
		}
		return false;
	}
	default:
		devassertmsg(0, "Unrecognized return value");
		if (m->answer) {
			MultiValClear(m->answer);
			m->answer->type = MULTI_INVALID;
			m->answer->str = "Function returned unrecognized return value";
		}
		m->failed = true;
		return false;
	}
}

// A missing self pointer or partition is only reported; the evaluation goes on.
static void checkRequirements(ExprContext *context, const char *file, int line)
{
	uint32_t needs = exprFuncTableGetFlags(context->funcTable);
	if ((needs & EXPRFUNC_SELFPTR) && !context->selfPtr)
		exprReportError(context, false, true, false,
			"Self Pointer required but not set during expression evaluate (file: %s:%d, because of tag %s)", orEmpty(file),
			line, orEmpty(exprFuncTableGetSelfPtrTag(context->funcTable)));
	if ((needs & EXPRFUNC_PARTITION) && !(context->flags & EXPRCONTEXT_PARTITION_SET))
		exprReportError(context, false, true, false,
			"Partition required but not set during expression evaluate (file: %s:%d, because of tag %s)", orEmpty(file),
			line, orEmpty(exprFuncTableGetPartitionTag(context->funcTable)));
}

// Executes from *indexInOut, or 0 without one, up to count. Index and stack top are written back
// only when no failure cut the run short and both out pointers are given.
void exprEvaluateInternal(const MultiVal *code, ExprContext *context, ExprFuncTable *extraFuncTable, MultiVal *answer,
	int count, MultiVal *stack, int stackTop, int *stackTopOut, int *indexInOut, bool deepCopy, const char *file,
	int line)
{
	PERFINFO_AUTO_START("exprEvaluateInternal");
	exprLibraryFunctionsRegister();
	context->evalFile = file;
	context->evalLine = line;
	if (!context->funcTable)
		Errorf(0, __FILE__, __LINE__,
			"exprEvaluateInternal called from %s:%d without a funcTable specified called from %s:%d (exprcontext from "
			"%s:%d)",
			orEmpty(file), line, orEmpty(context->evalFile), context->evalLine, orEmpty(context->creationFile),
			context->creationLine);
	else
		checkRequirements(context, file, line);
	Machine m = {context, stack, stackTop, answer, false};
	if (!count) {
		fail(&m, "Trying to execute empty expression! (Expression not generated?)");
		PERFINFO_AUTO_STOP();
		return;
	}
	int i = indexInOut ? *indexInOut : 0;
	bool running = true, continuation = false;
	for (; running && i < count; i++) {
		const MultiVal *op = &code[i];
		// Drops the flags but keeps the kind and operation bytes; the operation byte picks the
		// case.
		MultiValType type = MULTI_FLAGLESS_TYPE(op->type);
		uint32_t opcode = (type & MULTI_OP_MASK) >> 8;
		switch (opcode) {
		case 0:
		case 11: // "(" and ")" call markers
		case 12:
			push(&m, op->type, op);
			break;
		case 1:
		case 2:
		case 4:
		case 5:
		case 6:
		case 7:
		case 8:
		case 15:
		case 16:
		case 17:
		case 18:
		case 19:
		case 25:
		case 26:
			operate(&m, type, 2);
			break;
		case 3:
		case 9:
		case 27:
			operate(&m, type, 1);
			break;
		case 13: { // a block: its start and length
			// The block's instructions are skipped; their address and number are pushed instead.
			// With { at 4 and } at 7, start is 5, n is 2 and i ends at 7, so the loop goes on at
			// 8. The scan stops at the first }.
			int start = i + 1, n = 0;
			while (i + 1 < count && code[i + 1].type != MULTIOP_BRACE_CLOSE) {
				i++;
				n++;
			}
			if (i + 1 < count)
				i++; // the loop's increment steps past the "}"
			pushPointer(&m, MULTIOP_STATICINFO, &code[start]);
			pushInt(&m, n);
			break;
		}
		case 20:
			running = callFunction(&m, extraFuncTable, orEmpty(op->str), &continuation);
			if (continuation)
				i--; // resume at the call
			break;
		case 22: {
			const char *name = orEmpty(op->str);
			// An empty name stands for the user pointer when the context's flag asks for it;
			// otherwise it is looked up like any other name.
			if (!name[0] && (context->flags & EXPRCONTEXT_USERPTR_IS_DEFAULT) && context->userPtr) {
				pushPointer(&m, MULTI_NP_POINTER,
					tempRecord(context, "userPtr", context->userPtr, context->userTable, EXPRVAR_CALLER | EXPRVAR_ARGUMENT));
				break;
			}
			ExprVar *var = exprContextFindVar(context, name);
			if (!var)
				fail(&m, "Variable %s not found on context", name);
			else
				pushVariable(&m, var);
			break;
		}
		case 23: {
			int slot = (int)op->intval;
			ExprVar *var = exprContextFindStaticVar(context, slot);
			if (!var)
				fail(&m, "%s is used in an expression for which the context does not have the variable",
					orEmpty(exprStaticVarName(slot)));
			else
				pushVariable(&m, var);
			break;
		}
		case 32:
			running = false;
			break;
		case 33: {
			MultiVal *v = pop(&m);
			// Zero ends the run, and what lies below the popped value becomes the answer; a
			// nonzero value lets the code go on.
			if (v && !valueInt(v))
				running = false;
			break;
		}
		case 34:
			m.top = -1;
			// One less than the target because the loop's increment follows: for target 7, i
			// becomes 6 and instruction 7 runs next.
			i = (int)op->intval - 1;
			break;
		case 35: {
			MultiVal *v = pop(&m);
			// Only a taken jump empties the stack; otherwise the values below the condition stay
			// for the next instruction.
			if (v && !valueInt(v)) {
				m.top = -1;
				i = (int)op->intval - 1;
			}
			break;
		}
		case 37:
			// Drops the values so far, so that only later ones can become the answer.
			m.top = -1;
			break;
		case 38:
			rootPath(&m, orEmpty(op->str));
			break;
		case 39:
			objectPath(&m, orEmpty(op->str));
			break;
		case 40: {
			float *matrix = (float *)exprContextAllocScratch(context, 12 * sizeof(float));
			if (exprResolveLocation(context, op->str, matrix, 0, orEmpty(context->curExprFilename)))
				pushPointer(&m, EXPR_LOC_MATRIX, matrix);
			else
				fail(&m, "%s is not a valid location", orEmpty(op->str));
			break;
		}
		default:
			devassertmsg(0, "Unsupported MultiVal Operator in exprEvaluate");
			break;
		}
		// Leaves before the answer is filled in below, since the failure has already put its error
		// there.
		if (m.failed) {
			PERFINFO_AUTO_STOP();
			return;
		}
	}
	if (answer) {
		MultiValClear(answer);
		if (continuation) {
			answer->type = MULTIOP_CONTINUATION;
		} else if (m.top >= 0) {
			MultiVal *top = &stack[m.top];
			if (deepCopy) {
				MultiValDeepCopy(answer, top);
			} else if (isString(top)) {
				// Text on the stack may be scratch memory that is freed right after the run, so it
				// moves to the context's stringResult. The answer holds it until a later text
				// answer on the same context overwrites it.
				estrCopy2(&context->stringResult, orEmpty(top->str));
				answer->type = MULTI_STRING;
				answer->str = context->stringResult;
			} else if (isPointer(top)) {
				answer->type = MULTI_NP_POINTER;
				// The caller gets the object and not the record, which may be scratch memory.
				answer->ptr = top->ptr ? ((ExprVar *)top->ptr)->pointer : NULL;
			} else {
				*answer = *top;
			}
		}
	}
	if (stackTopOut && indexInOut) {
		*stackTopOut = m.top;
		*indexInOut = i;
	}
	PERFINFO_AUTO_STOP();
}

int exprPrepareEvaluation(Expression *expr, ExprContext *context)
{
	int count = 0;
	exprGetCode(expr, &count);
	// A context still on this expression with an index inside its code is resumed, with its stack
	// and entity arrays kept. Otherwise, as for another expression or after debug steps have
	// reached the end, it starts over with an empty stack.
	if (context->curExpr != expr || context->resumeIndex < 0 || context->resumeIndex >= count) {
		context->stackTop = -1;
		context->resumeIndex = 0;
		context->curExpr = expr;
		for (int i = 0; i < EXPR_NUM_ENT_ARRAYS; i++)
			context->entArrayInUse[i] = false;
	}
	context->curExprFilename = exprGetFilename(expr);
	return count;
}

// Clearing curExpr makes the next exprPrepareEvaluation start over even for the same expression.
void exprFinishEvaluation(ExprContext *context)
{
	exprContextFreeAllScratch(context);
	context->curExpr = NULL;
	context->resumeIndex = 0;
	context->stackTop = -1;
}

static void evaluate(Expression *expr, ExprContext *context, ExprFuncTable *extra, MultiVal *answer, bool setCurrent,
	bool deepCopy, const char *file, int line)
{
	if (!expr || !context || !answer)
		return;
	if (setCurrent)
		exprSetCurrentExpression(expr);
	int count = exprPrepareEvaluation(expr, context);
	int count2 = 0;
	MultiVal *code = exprGetCode(expr, &count2);
	exprEvaluateInternal(code, context, extra, answer, count, context->stack, context->stackTop, &context->stackTop,
		&context->resumeIndex, deepCopy, file, line);
	// A continuation keeps the stack, scratch memory and resume index, so the next evaluation of
	// this expression repeats the pending call. Every other end, errors included, resets the
	// context.
	if (answer->type != MULTIOP_CONTINUATION)
		exprFinishEvaluation(context);
	if (setCurrent)
		exprClearCurrentExpression();
}

void exprEvaluate_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line)
{
	evaluate(expr, context, NULL, answer, true, false, file, line);
}

void exprEvaluateDeepCopy_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line)
{
	evaluate(expr, context, NULL, answer, true, true, file, line);
}

void exprEvaluateDebugStep_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line)
{
	if (!expr || !context || !answer)
		return;
	int count = exprPrepareEvaluation(expr, context);
	// The length is cut to one past the resume index: at index 3 it is 4, and the loop ends once i
	// passes 3. An empty expression keeps length 0, which exprEvaluateInternal reports as an
	// error.
	int step = context->resumeIndex + 1 < count ? context->resumeIndex + 1 : count;
	exprEvaluateInternal(exprGetCode(expr, NULL), context, NULL, answer, step, context->stack, context->stackTop,
		&context->stackTop, &context->resumeIndex, false, file, line);
}

// Functions in funcTable are found before the context's own. The current expression is left as it
// was, unlike in the two evaluations above that also go through evaluate.
void exprEvaluateWithFuncTable_dbg(Expression *expr, ExprContext *context, ExprFuncTable *funcTable, MultiVal *answer,
	const char *file, int line)
{
	evaluate(expr, context, funcTable, answer, false, false, file, line);
}

