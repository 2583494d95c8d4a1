// The static check of generated expression code (see ExpressionStaticCheck.h).
#include "ExpressionStaticCheck.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionLibFuncs.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "expressionlocation.h"
#include "faststring.h"
#include "file.h"
#include "objectpath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparserfield.h"
#include "timing_profiler.h"

// Runs generated expression code once on sample values, to report wrong kinds, names, paths and
// arguments before the code is used. exprEvaluateStaticCheck prepares the context and calls
// exprEvaluateInternalSC, which steps through the operations in order without following jumps, so
// both branches of a condition are examined. Each step pops its operands, checks them and pushes
// an answer of a fitting kind; a parallel entry per stack slot notes what is known of the value.
// The first fail() marks the context and stops the run. Block bodies are only pushed as values, to
// be checked through exprEvaluateSubExprStaticCheck_dbg. Error texts and one error count are
// static and shared by all runs.
#define SC_PATH_FLAGS 0x69
#define SC_TEXT_CUT 4000

// Inside the checking machine: names the assertions as the code reads.
#define IS_STATIC_CHECK() true

static char *sFuncErrorText;   // EString the ERRSTR static-check functions fill
// Not reset between runs, so function errors of earlier expressions count towards the limit in
// reportFunctionError.
static int sProcessFuncErrors; // the check's own process-wide count
static char *sCustomErrorText; // EString of the custom checks

static const char *orEmpty(const char *s) { return s ? s : ""; }

// The state of one run. stack and entries are indexed by the same top, which is -1 when the stack
// is empty; answer may be null.
typedef struct Checker {
	ExprContext *context;
	MultiVal *stack;
	ExprStaticCheckEntry *entries;
	int top;
	MultiVal *answer;
	bool stopped;
} Checker;

// Stores the pointer without copying, so the text must outlive the answer.
static void setErrorAnswer(Checker *c, const char *text)
{
	if (c->answer) {
		MultiValClear(c->answer);
		c->answer->type = MULTI_INVALID;
		c->answer->str = text;
	}
}

// Reports, sets had-error and stops the run.
static void fail(Checker *c, const char *format, ...)
{
	char *message = NULL;
	va_list args;
	va_start(args, format);
	estrConcatfv(&message, format, args);
	va_end(args);
	// The answer takes the text returned here, because the local message is destroyed on the next
	// line.
	const char *text = exprReportError(c->context, false, false, true, "%s", orEmpty(message));
	estrDestroy(&message);
	c->context->flags |= EXPRCONTEXT_HAD_ERROR;
	setErrorAnswer(c, text);
	c->stopped = true;
}

// keepEntry: the entry was prepared for this value (a function's answer).
static void push(Checker *c, MultiValType type, const MultiVal *payload, bool constant, bool keepEntry)
{
	// Slots 0 to EXPR_STACK_SIZE - 1 are usable; a push on a full stack fails and leaves top
	// unchanged.
	if (c->top + 1 >= EXPR_STACK_SIZE) {
		fail(c, "Expression stack overflow (more than %d values)", EXPR_STACK_SIZE);
		return;
	}
	MultiVal *slot = &c->stack[++c->top];
	slot->intval = payload ? payload->intval : 0;
	// The slot only borrows its payload. Without the owned flag nobody frees it through the stack,
	// so whoever pushes must keep the memory alive.
	slot->type = type & ~MULTI_OWNED;
	// Lets later steps read a text slot without testing for null.
	if (MULTI_KIND(slot->type) == MULTI_STRING && !slot->str)
		slot->str = "";
	ExprStaticCheckEntry *entry = &c->entries[c->top];
	// Wipes what an earlier value in this slot left behind. A function's answer keeps its entry,
	// as the function filled it before the push.
	if (!keepEntry)
		memset(entry, 0, sizeof(*entry));
	if (constant)
		entry->flags |= EXPR_SCENTRY_CONSTANT;
	else
		entry->flags &= ~(uint32_t)EXPR_SCENTRY_CONSTANT;
}

static void pushPointer(Checker *c, MultiValType type, const void *p, bool constant)
{
	MultiVal value;
	// Clears the whole payload first, since push copies it through intval.
	value.intval = 0;
	value.ptr = (void *)p;
	push(c, type, &value, constant, false);
}

// The answer points into the stack and holds only until the next push reuses the slot; copy the
// value if it is needed longer.
static MultiVal *pop(Checker *c)
{
	if (c->top < 0) {
		fail(c, "Expression stack underflow (an operator without its operands)");
		return NULL;
	}
	return &c->stack[c->top--];
}

static bool isConstant(const Checker *c, int slot) { return (c->entries[slot].flags & EXPR_SCENTRY_CONSTANT) != 0; }

// ---- Static-check types ----------------------------------------------------------------------

bool exprValidateStaticCheckType(const ExprStaticCheckType *type)
{
	// A type with a registered custom check needs no dictionary or enum behind it.
	if (!type || (type->flags & EXPR_SCTYPE_CUSTOM_REGISTERED))
		return true;
	switch (type->category) {
	case ExprStaticCheckCat_Reference:
		if (RefSystem_DoesDictionaryExist(type->name))
			return true;
		devassertmsgf(0, "Reference Dictionary %s is not registered yet or is a typo, but is listed as a static check type",
			type->name);
		return false;
	case ExprStaticCheckCat_Resource:
		if (resGetDictionary(type->name))
			return true;
		devassertmsgf(0, "Resource Dictionary %s is not registered yet or is a typo, but is listed as a static check type",
			type->name);
		return false;
	case ExprStaticCheckCat_Enum:
		if (FindNamedStaticDefine(type->name))
			return true;
		devassertmsgf(0, "Enum %s is not registered yet or is a typo, but is listed as a static check type", type->name);
		return false;
	default:
		devassertmsgf(0, "Found unregistered scType %s", type->name);
		return false;
	}
}

void exprExpressionSCRegisterDummy(void) {}

void exprStartupLimits(void) {}

// Run it once dictionaries and enums are registered. The results are ignored because each failure
// raises its own assertion.
void exprVerifyStaticCheckTypes(void)
{
	for (int i = 0; i < exprStaticCheckTypeCount(); i++)
		exprValidateStaticCheckType(exprStaticCheckTypeAt(i));
}

// The mode is asked once and kept, so the first call must come after the mode is settled; a later
// change is not noticed.
int exprIsProductionMode(void)
{
	static int sMode = -1;
	if (sMode < 0)
		sMode = isProductionMode() ? 1 : 0;
	return sMode;
}

bool exprStaticChecksSkipDictionaries(void) { return exprIsProductionMode() && !isProductionEditMode(); }

// A dictionary that skips reference validation accepts any text. During validation a found name is
// also recorded as a reference.
bool exprStaticCheckDictionaryHas(const char *dictName, const char *text)
{
	bool found = (RefSystem_DoesDictionaryExist(dictName) && RefSystem_ReferentFromString(dictName, text)) ||
		resDictInfoHasName(dictName, text) || RefSystem_DictionarySkipsRefValidation(dictName);
	if (found && resIsValidating())
		resValidateAddReference(dictName, text, REFERENCE_TO, NULL);
	return found;
}

// Answers 1 for a pass and 0 for a failure. Problems go to the error reporter with blameFile and
// leave the context's had-error flag alone, unlike the checks made through fail().
int exprStaticCheckStringArg(ExprContext *context, MultiVal *value, const char *typeName,
	ExprStaticCheckCategory category, const char *blameFile)
{
	if (!value)
		return 1;
	switch (category) {
	case ExprStaticCheckCat_Resource:
	case ExprStaticCheckCat_Reference: {
		if (MULTI_FLAGLESS_TYPE(value->type) != MULTI_STRING) {
			devassertmsg(0, "MULTI_FLAGLESS_TYPE(val->type) == MULTI_STRING");
			return 1;
		}
		// A null or dummy text stands for no particular name, so it cannot be looked up.
		if (!value->str || !strcmp(value->str, EXPR_DUMMY_STRING) || exprStaticChecksSkipDictionaries())
			return 1;
		if (exprStaticCheckDictionaryHas(typeName, value->str))
			return 1;
		char *message = NULL;
		estrPrintf(&message, "String parameter %s was not found in Dictionary %s", value->str, typeName ? typeName : "");
		int passes = 0;
		// While validating, the missing name is handed over as a reference and counts as a pass,
		// so that it is not reported twice.
		if (resIsValidating()) {
			// Reported with the validation's other reference errors.
			resValidateAddReference(typeName, value->str, REFERENCE_TO, NULL);
			passes = 1;
		} else {
			ErrorFilenamef(__FILE__, __LINE__, blameFile, "%s", message);
		}
		estrDestroy(&message);
		return passes;
	}
	case ExprStaticCheckCat_Enum: {
		if (MULTI_FLAGLESS_TYPE(value->type) != MULTI_STRING) {
			devassertmsg(0, "MULTI_FLAGLESS_TYPE(val->type) == MULTI_STRING");
			return 1;
		}
		StaticDefine *list = FindNamedStaticDefine(typeName);
		// An enum that is not registered cannot be judged, so its texts go unreported. A miss is
		// reported, but the answer stays 1.
		if (list && value->str && !StaticDefineLookup(list, value->str) && fast_stricmp(value->str, EXPR_DUMMY_STRING))
			ErrorFilenamef(__FILE__, __LINE__, blameFile, "String parameter %s not found in enum %s", value->str,
				typeName ? typeName : "");
		return 1;
	}
	case ExprStaticCheckCat_Custom: {
		ExprStaticCheckFunc check = exprGetCustomStaticCheckFunc(typeName);
		// A custom type without a registered check answers 0 here, whereas checkTypedArgument lets
		// it pass.
		if (!check)
			return 0;
		char *error = NULL;
		estrReserveCapacity(&error, 1010);
		int passes = 1;
		if (!check(context, value, &error)) {
			ErrorFilenamef(__FILE__, __LINE__, blameFile, "Parameter %s did not pass static checking (%s)",
				MultiValPrint(value), error ? error : "");
			passes = 0;
		}
		estrDestroy(&error);
		return passes;
	}
	default: return 1;
	}
}


// ---- Kinds --------------------------------------------------------------------------------

static bool isText(const MultiVal *v) { return MULTI_FLAGLESS_TYPE(v->type) == MULTI_STRING; }
static bool isPtr(const MultiVal *v) { return MULTI_FLAGLESS_TYPE(v->type) == MULTI_NP_POINTER; }
static bool isNumber(const MultiVal *v) { return exprValueIsNumber(v); }

// INT, or a text that reads whole as a whole number.
static bool isInteger(const MultiVal *v)
{
	if (MULTI_KIND(v->type) == MULTI_INT)
		return true;
	// "12" passes; "1.5" and "1e3" are refused for their "." and "e", even where the value is
	// whole.
	return isText(v) && exprValueIsNumber(v) && !strpbrk(orEmpty(v->str), ".eE");
}

// Meant for operands already known to be numbers: a failed conversion gives 0.0, which
// checkOperator would read as a zero divisor.
static double numberOf(const MultiVal *v)
{
	MultiVal out;
	MultiVal zero = {};
	zero.type = MULTI_INT;
	// x + 0 through the evaluator's own conversion.
	if (!exprApplyOperator(NULL, MULTIOP_ADD, v, &zero, &out, NULL))
		return 0.0;
	return MULTI_KIND(out.type) == MULTI_FLOAT ? out.floatval : (double)out.intval;
}

// What each operand must be by itself. Numbers include texts that read as numbers; whether two
// operands suit each other is tested in checkOperator.
typedef enum OperandRule {
	RULE_NUMBERS,
	RULE_NUMBERS_OR_TEXTS,
	RULE_INTEGERS,
	RULE_EQUALITY,
	RULE_INTEGERS_OR_POINTERS,
} OperandRule;

// The operand count and messages for one operator. An operator has one or two operands, and
// checkOperator relies on that.
typedef struct OperatorRule {
	uint32_t op;
	int operands;
	OperandRule rule;
	const char *notEnough;
	const char *wrongKinds;
} OperatorRule;

// Operations listed here go to checkOperator; all others go to the opcode switch of the machine.
static const OperatorRule kOperators[] = {
	{MULTIOP_ADD, 2, RULE_NUMBERS_OR_TEXTS, "Add requires two arguments", "Add only supports two numbers or two strings"},
	{MULTIOP_SUBTRACT, 2, RULE_NUMBERS, "Subtract requires two arguments", "Subtract only supports numbers"},
	{MULTIOP_NEGATE, 1, RULE_NUMBERS, "Negate requires one argument", "Negate only supports numbers"},
	{MULTIOP_MULTIPLY, 2, RULE_NUMBERS, "Multiply requires two arguments", "Multiply only supports numbers"},
	{MULTIOP_DIVIDE, 2, RULE_NUMBERS, "Divide requires two arguments", "Divide only supports numbers"},
	{MULTIOP_EXPONENT, 2, RULE_NUMBERS, "Exponent requires two arguments", "Exponent only supports numbers"},
	{MULTIOP_BIT_AND, 2, RULE_INTEGERS, "Bitwise AND requires two arguments", "Bitwise AND only supports integers"},
	{MULTIOP_BIT_OR, 2, RULE_INTEGERS, "Bitwise OR requires two arguments", "Bitwise OR only supports integers"},
	{MULTIOP_BIT_NOT, 1, RULE_INTEGERS, "Bitwise NOT requires one argument", "Bitwise NOT only supports integers"},
	{MULTIOP_EQUALITY, 2, RULE_EQUALITY, "Equality requires two arguments",
		"Equality only supports numbers and strings and pointers"},
	{MULTIOP_LESSTHAN, 2, RULE_NUMBERS, "Less than requires two arguments", "Less than only supports numbers"},
	{MULTIOP_NOTGREATERTHAN, 2, RULE_NUMBERS, "Less than or equals requires two arguments",
		"Less than or equals only supports numbers"},
	{MULTIOP_GREATERTHAN, 2, RULE_NUMBERS, "Greater than requires two arguments", "Greater than only supports numbers"},
	{MULTIOP_NOTLESSTHAN, 2, RULE_NUMBERS, "Greater than or equals requires two arguments",
		"Greater than or equals only supports numbers"},
	{MULTIOP_AND, 2, RULE_INTEGERS_OR_POINTERS, "Logical AND requires two arguments",
		"AND only supports integers and pointers"},
	{MULTIOP_OR, 2, RULE_INTEGERS_OR_POINTERS, "Logical OR requires two arguments", "OR only supports integers and pointers"},
	{MULTIOP_NOT, 1, RULE_INTEGERS_OR_POINTERS, "Logical NOT requires one argument",
		"NOT only supports integers and pointers"},
};

static const OperatorRule *operatorRule(uint32_t op)
{
	for (size_t i = 0; i < sizeof(kOperators) / sizeof(kOperators[0]); i++)
		if (kOperators[i].op == op)
			return &kOperators[i];
	return NULL;
}

static bool equalityKind(const MultiVal *v) { return isNumber(v) || isText(v) || isPtr(v); }

static bool operandFits(OperandRule rule, const MultiVal *v)
{
	switch (rule) {
	case RULE_NUMBERS: return isNumber(v);
	case RULE_NUMBERS_OR_TEXTS: return isNumber(v) || isText(v);
	case RULE_INTEGERS: return isInteger(v);
	case RULE_EQUALITY: return equalityKind(v);
	case RULE_INTEGERS_OR_POINTERS: return isInteger(v) || isPtr(v);
	}
	return false;
}

static void checkOperator(Checker *c, const OperatorRule *rule)
{
	if (c->top + 1 < rule->operands) {
		fail(c, "%s", rule->notEnough);
		return;
	}
	// Read before the pops, which move top away from the operands. The answer is constant only if
	// every operand is.
	bool constant = isConstant(c, c->top) && (rule->operands == 1 || isConstant(c, c->top - 1));
	// The right operand was pushed last, so it comes off first. Both are copied because the
	// answer's push reuses a slot.
	MultiVal right = *pop(c);
	MultiVal left = {};
	if (rule->operands == 2)
		left = *pop(c);
	// For a single operand, right holds it and left stays empty.
	const MultiVal *operands[2] = {rule->operands == 2 ? &left : &right, rule->operands == 2 ? &right : NULL};
	for (int i = 0; i < rule->operands; i++)
		if (!operandFits(rule->rule, operands[i])) {
			fail(c, "%s", rule->wrongKinds);
			return;
		}
	// Mixed kinds are accepted only if both read as numbers: the text "5" plus 3 passes, "abc"
	// plus 3 does not.
	if (rule->rule == RULE_NUMBERS_OR_TEXTS && isText(&left) != isText(&right) && !(isNumber(&left) && isNumber(&right))) {
		fail(c, "%s", rule->wrongKinds);
		return;
	}
	// Two numbers may differ in form, such as 3 and "3"; otherwise text goes with text and pointer
	// with pointer.
	if (rule->rule == RULE_EQUALITY && !(isNumber(&left) && isNumber(&right)) &&
		(isText(&left) != isText(&right) || isPtr(&left) != isPtr(&right))) {
		fail(c, "Equality only supports comparisons between two identical types");
		return;
	}
	MultiVal result = {};
	if (rule->op == MULTIOP_DIVIDE && numberOf(&right) == 0.0) {
		// Not an error here: the divisor may be anything when the code runs.
		// The answer has the kind the division would have.
		if (MULTI_KIND(right.type) == MULTI_INT && MULTI_KIND(left.type) == MULTI_INT) {
			// Answering 1 rather than 0 also keeps an enclosing division from meeting a zero: in 6
			// / (4 / 0) the outer step computes 6 / 1.
			result.type = MULTI_INT;
			result.intval = 1;
		} else {
			result.type = MULTI_FLOAT;
			result.floatval = 1.0;
		}
		push(c, result.type, &result, constant, false);
		return;
	}
	if (rule->op == MULTIOP_EXPONENT && numberOf(&left) < 0 && numberOf(&right) < 1) {
		fail(c, "Exponentiation only supports positive bases with fractional exponents");
		return;
	}
	const char *error = NULL;
	// A single operand is passed in the first place, with null for the second.
	bool ok = rule->operands == 2 ? exprApplyOperator(c->context, rule->op, &left, &right, &result, &error)
								  : exprApplyOperator(c->context, rule->op, &right, NULL, &result, &error);
	if (!ok) {
		fail(c, "%s", orEmpty(error));
		return;
	}
	push(c, result.type, &result, constant, false);
}

// ---- Variables and paths ---------------------------------------------------------------------

static ExprVar *tempRecord(ExprContext *context, const char *name, void *pointer, ParseTable *table, uint8_t flags)
{
	// Pointer slots hold an ExprVar record rather than the object, so that table and flags travel
	// with it for later path and argument checks. The record lives in the context's scratch memory
	// and borrows its name.
	ExprVar *var = (ExprVar *)exprContextAllocScratch(context, sizeof(ExprVar));
	var->name = name;
	var->pointer = pointer;
	var->table = table;
	var->flags = flags;
	return var;
}

// A variable with a typed value is pushed as that value; without one the record itself is pushed,
// so paths can start from it. Neither is constant, since the value may differ when the code runs.
static void pushVariable(Checker *c, ExprVar *var)
{
	if (var->value.type)
		push(c, var->value.type, &var->value, false, false);
	else
		pushPointer(c, MULTI_NP_POINTER, var, false);
}

static void rootPath(Checker *c, const char *text)
{
	ParseTable *table = NULL;
	void *object = NULL;
	int index = -1;
	const char *rest = NULL;
	char *error = NULL;
	ParserResolveGlobalRoot(text, &rest, &table, &index, &object, &error, 0);
	estrDestroy(&error);
	// The table decides success. A root without an object still passes, because paths can be
	// checked from the table.
	if (!table) {
		fail(c, "%s does not resolve to a valid object path base or variable (did you forget the quotes around a string?)",
			text);
		return;
	}
	pushPointer(c, MULTI_NP_POINTER, tempRecord(c->context, "RootPath", object, table, EXPRVAR_CALLER | EXPRVAR_ARGUMENT),
		false);
}

// At most SC_TEXT_CUT bytes of a text, in scratch memory.
static const char *cut(ExprContext *context, const char *text)
{
	text = orEmpty(text);
	size_t n = strlen(text);
	// A text of 4000 bytes comes back as it is, a longer one as a copy of its first 4000. The
	// short case borrows the caller's text, so use the answer before destroying that text.
	if (n <= SC_TEXT_CUT)
		return text;
	char *copy = (char *)exprContextAllocScratch(context, SC_TEXT_CUT + 1);
	memcpy(copy, text, SC_TEXT_CUT);
	copy[SC_TEXT_CUT] = 0;
	return copy;
}

// Records every parse table the path runs through as a dependency of the resource being validated.
// An error here is dropped, as the path itself has already resolved.
static void recordPathTables(ObjectPath *compiled, void *object)
{
	ParseTable **tables = NULL;
	char *error = NULL;
	ObjectPathGetTableChain(compiled, object, &tables, &error, 0);
	for (int i = 0; i < eaSize(&tables); i++)
		resAddParseTableDependency(tables[i]);
	eaDestroy(&tables);
	estrDestroy(&error);
}

// Replaces the base on top of the stack by the field the path leads to.
static void objectPath(Checker *c, const char *path)
{
	MultiVal *baseSlot = pop(c);
	if (!baseSlot)
		return;
	if (!isPtr(baseSlot) || !baseSlot->ptr) {
		fail(c, "Can't use a relative object path without a path base");
		return;
	}
	// base->pointer may be null while base->table is set, as in placeholder answers of functions;
	// object can then be null after a successful resolve.
	ExprVar *base = (ExprVar *)baseSlot->ptr;
	ParseTable *table = NULL;
	void *object = NULL;
	int column = -1, index = 0;
	char *error = NULL;
	ObjectPath *compiled = NULL;
	// A compiled path is requested only while validating, for its dependencies. If one was made it
	// must be released on the failure route too.
	bool validating = resIsValidating() != 0;
	int ok = base->table && ParserResolvePath(path, base->table, base->pointer, &table, &column, &object, &index,
		validating ? &compiled : NULL, &error, NULL, NULL, SC_PATH_FLAGS | (validating ? PATHFLAG_ADDREF : 0));
	if (ok) {
		estrDestroy(&error);
		if (compiled) {
			recordPathTables(compiled, base->pointer);
			ObjectPathRelease(compiled);
		}
		MultiVal value = {};
		if (!FieldToMultiVal(table, column, object, index, &value, 0, object ? 0 : 1)) {
			fail(c, "Failed FieldToMultiVal on succeeded ParserResolvePath for %s", path);
			return;
		}
		if (MULTI_KIND(value.type) == MULTI_NP_POINTER) {
			// The field's subtable becomes the type of the new record, so a following path or
			// argument check knows what the pointer leads to. A null value marks the record as
			// possibly null.
			ParseTable *sub = column >= 0 ? (ParseTable *)table[column].subtable : NULL;
			uint8_t flags = EXPRVAR_ARGUMENT | (value.ptr ? 0 : EXPRVAR_MAY_BE_NULL);
			ExprVar *record = tempRecord(c->context, "ObjPathReturnPtr", value.ptr, sub, flags);
			MultiValClear(&value);
			pushPointer(c, MULTI_NP_POINTER, record, false);
			return;
		}
		if (value.type & MULTI_OWNED) {
			if (MULTI_KIND(value.type) == MULTI_STRING) {
				// The text is copied to context memory before MultiValClear frees it, because push
				// would drop the owned flag and leave nobody to free it.
				const char *text = exprContextAllocString(c->context, value.str);
				MultiValClear(&value);
				pushPointer(c, MULTI_STRING, text, false);
			} else {
				// Owned values other than texts have no such copy, so they are refused.
				MultiValClear(&value);
				fail(c, "Failed FieldToMultiVal on succeeded ParserResolvePath for %s", path);
			}
			return;
		}
		push(c, value.type, &value, false, false);
		return;
	}
	if (compiled)
		ObjectPathRelease(compiled);
	// This route does not call fail(), so had-error stays clear. Either an empty text stands in
	// and the run goes on, or the run ends quietly with an empty answer.
	if (error && !fast_stricmp(error, "SPECIAL_NULL_POLY_ERROR")) {
		estrDestroy(&error);
		if (c->context->flags & EXPRCONTEXT_EMPTY_FOR_UNRESOLVED) {
			pushPointer(c, MULTI_STRING, "", false);
		} else {
			// A null polymorphic struct on the way: nothing more can be known.
			c->stopped = true;
			if (c->answer)
				MultiValClear(c->answer);
		}
		return;
	}
	char *suggestion = NULL, *fuzzyError = NULL;
	// Resolves a second time with fuzzy field names, only to get a suggestion for the message.
	// Without a table there is nothing to search.
	if (base->table)
		ParserResolvePath(path, base->table, base->pointer, NULL, NULL, NULL, NULL, NULL, &fuzzyError, &suggestion, NULL,
			SC_PATH_FLAGS | PATHFLAG_FUZZY_FIELDS);
	fail(c, "Failed to resolve object path: %s (Error was: %s; Suggestion: %s)", cut(c->context, path),
		cut(c->context, error), cut(c->context, suggestion));
	// Destroyed only after fail(), since cut may return these very texts.
	estrDestroy(&error);
	estrDestroy(&suggestion);
	estrDestroy(&fuzzyError);
}

// ---- Function calls ---------------------------------------------------------------------------

static bool kindFits(const ExprFuncArg *arg, const MultiVal *value)
{
	// An INT is accepted where a FLOAT is wanted, but not the reverse.
	uint32_t kind = MULTI_KIND(value->type);
	return arg->type == EXPR_ARG_ANY || kind == MULTI_KIND(arg->type) ||
		(MULTI_KIND(arg->type) == MULTI_FLOAT && kind == MULTI_INT);
}

// The checks of a text argument by its static-check type; false when the
// run has failed.
static bool checkTypedArgument(Checker *c, const ExprFuncArg *arg, const ExprStaticCheckEntry *entry, MultiVal *value)
{
	// The hook can only come from the static-check function that produced this value, as push
	// wipes other entries. It learns which type the value is finally used as, and it runs even
	// when the type check is skipped.
	if (entry->finish)
		entry->finish(c->context, entry->data, arg->staticCheckType, (int)arg->scTypeCategory);
	if (entry->flags & EXPR_SCENTRY_SKIP_TYPE_CHECK)
		return true;
	switch (arg->scTypeCategory) {
	case ExprStaticCheckCat_Resource:
	case ExprStaticCheckCat_Reference: {
		devassertmsg(MULTI_FLAGLESS_TYPE(value->type) == MULTI_STRING, "param->type == MULTI_STRING");
		if (!isText(value) || !strcmp(orEmpty(value->str), EXPR_DUMMY_STRING) || exprStaticChecksSkipDictionaries())
			return true;
		if (exprStaticCheckDictionaryHas(arg->staticCheckType, orEmpty(value->str)))
			return true;
		// Passing here keeps the run going, so one missing reference does not hide later errors.
		if (resIsValidating()) {
			// The validation reports it with its other reference errors.
			resValidateAddReference(arg->staticCheckType, orEmpty(value->str), REFERENCE_TO, NULL);
			return true;
		}
		fail(c, "String parameter %s was not found in Dictionary %s", orEmpty(value->str), arg->staticCheckType);
		return false;
	}
	case ExprStaticCheckCat_Enum: {
		StaticDefine *list = FindNamedStaticDefine(arg->staticCheckType);
		devassertmsg(MULTI_FLAGLESS_TYPE(value->type) == MULTI_STRING, "param->type == MULTI_STRING");
		if (!list || !isText(value))
			return true;
		if (StaticDefineLookup(list, orEmpty(value->str)) || !fast_stricmp(orEmpty(value->str), EXPR_DUMMY_STRING))
			return true;
		fail(c, "Parameter %s not found in enum %s", MultiValPrint(value), arg->staticCheckType);
		return false;
	}
	case ExprStaticCheckCat_Custom: {
		ExprStaticCheckFunc check = exprGetCustomStaticCheckFunc(arg->staticCheckType);
		// Without a registered check there is nothing to test the value with.
		if (!check)
			return true;
		// The text is shared by all custom checks, so an earlier message has to go first.
		estrClear(&sCustomErrorText);
		if (!check(c->context, value, &sCustomErrorText)) {
			fail(c, "Parameter %s did not pass static checking (%s)", MultiValPrint(value), orEmpty(sCustomErrorText));
			return false;
		}
		return true;
	}
	default: return true;
	}
}

// Checks in turn that the function declares a table, that the variable may be used as an argument,
// that the tables match, and that a possible null is allowed. The first miss fails the run.
static bool checkPointerArgument(Checker *c, const ExprFuncDesc *desc, const ExprFuncArg *arg, const MultiVal *value)
{
	if (!arg->ptrTable) {
		fail(c,
			"Programmer error for function %s: Only allowed to have a pointer as function argument if you specify a "
			"parse table for it with ACMD_EXPR_POINTER_TYPE",
			desc->funcName);
		return false;
	}
	// A slot without a record has no flags or table to compare, so it passes whatever the argument
	// allows.
	const ExprVar *var = (const ExprVar *)value->ptr;
	if (!var)
		return true;
	if (!(var->flags & EXPRVAR_ARGUMENT)) {
		fail(c, "Not allowed to use variable %s in expressions", orEmpty(var->name));
		return false;
	}
	// Tables are compared by address, so only the very same type matches.
	if (var->table != arg->ptrTable) {
		fail(c, "Pointer is not of the correct type for function %s (function requires %s, argument %s is of type %s)",
			desc->funcName, orEmpty(ParserGetTableName(arg->ptrTable)), orEmpty(var->name),
			var->table ? orEmpty(ParserGetTableName(var->table)) : "");
		return false;
	}
	if (!arg->allowNULLPtr && (var->flags & EXPRVAR_MAY_BE_NULL)) {
		fail(c,
			"Passing in a might-be-NULL pointer to a variable argument that doesn't allow NULL during static checking of "
			"function %s (argument %s)",
			desc->funcName, orEmpty(arg->name));
		return false;
	}
	return true;
}

// The answer of a function without a static-check function.
static void placeholderAnswer(Checker *c, const ExprFuncDesc *desc, MultiVal *result)
{
	const ExprFuncArg *ret = &desc->returnType;
	uint32_t kind = MULTI_KIND(ret->type);
	MultiValClear(result);
	// Tested first and on the full type, before the branches that compare only the kind.
	if (ret->type == EXPR_LOC_MATRIX_TYPE) {
		static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
		float *m = (float *)exprContextAllocScratch(c->context, sizeof(kIdentity));
		memcpy(m, kIdentity, sizeof(kIdentity));
		result->type = EXPR_LOC_MATRIX_TYPE;
		result->vec = m;
	} else if (kind == MULTI_NP_ENTITYARRAY) {
		result->type = MULTI_NP_ENTITYARRAY;
		result->ptr = exprContextGetFreeEntArray(c->context);
	} else if (kind == MULTI_NP_POINTER) {
		// The pointer is null but carries the declared table, so paths on the answer can still be
		// checked. If the function may return null, passing the answer to an argument that forbids
		// null fails in checkPointerArgument.
		uint8_t flags = EXPRVAR_CALLER | EXPRVAR_ARGUMENT | (ret->allowNULLPtr ? EXPRVAR_MAY_BE_NULL : 0);
		result->type = MULTI_NP_POINTER;
		result->ptr = tempRecord(c->context, desc->funcName, NULL, ret->ptrTable, flags);
	} else if (ret->type) {
		MultiValSetDummy(result, ret->type);
	}
}

static void reportFunctionError(Checker *c, const ExprFuncDesc *desc, const MultiVal *result)
{
	c->context->funcErrorCount++;
	sProcessFuncErrors++;
	// From the 11th function error in a context, or the 21st in the process, no message is
	// written; the flag, answer and stop that fail() would set are set by hand.
	if (c->context->funcErrorCount > 10 || sProcessFuncErrors > 20) {
		c->context->flags |= EXPRCONTEXT_HAD_ERROR;
		setErrorAnswer(c, "Called function returned an error");
		c->stopped = true;
	} else if (sFuncErrorText && sFuncErrorText[0]) {
		fail(c, "Function %s returned an error (%s)", desc->funcName, sFuncErrorText);
	} else if (result->type == MULTI_INVALID && result->str && result->str[0]) {
		fail(c, "Function %s returned an error (%s)", desc->funcName, result->str);
	} else {
		fail(c, "Function %s returned an error", desc->funcName);
	}
}

// Handles the call whose markers and arguments lie on the stack. For "(" a b ")" F it pops ")", b,
// a and "(", and the answer takes the slot where "(" was.
static void checkCall(Checker *c, ExprFuncTable *extra, const char *name, bool *continuation)
{
	int startTop = c->top;
	if (!pop(c)) // ")"
		return;
	ExprFuncDesc *desc = exprFindContextFunction(c->context, extra, name);
	if (!desc) {
		fail(c, "Invalid function name %s", name);
		return;
	}
	resAddExprFuncDependency(desc->funcName);
	Expression *expr = c->context->curExpr;
	// The expression's cost ends up as the highest cost among the functions it calls, not their
	// sum.
	if (expr && desc->cost > exprGetCost(expr))
		exprSetCost(expr, desc->cost);
	// The values since the call's "(" (nested calls have taken theirs).
	int open = c->top;
	while (open >= 0 && c->stack[open].type != MULTIOP_PAREN_OPEN)
		open--;
	// With "(" at slot 0 and two arguments at 1 and 2, top is 2 once ")" is gone, so given is 2 -
	// 0 = 2.
	int given = c->top - open;
	if (open >= 0 && given > desc->argc) {
		fail(c, "Too many parameters passed in to function %s", desc->funcName);
		return;
	}
	// The exact count matters because the loop below pops argc values and must stop right above
	// the "(" marker.
	if (open < 0 || given < desc->argc) {
		fail(c, "Function %s called with %d arguments, but it takes %d", desc->funcName, open < 0 ? 0 : given,
			desc->argc);
		return;
	}
	MultiVal *args[EXPR_MAX_ARGS] = {};
	// The last argument lies on top, so the array is filled from the back.
	for (int i = desc->argc - 1; i >= 0; i--) {
		// Copied before the pop, while top still points at this argument.
		ExprStaticCheckEntry entry = c->entries[c->top];
		MultiVal *value = pop(c);
		const ExprFuncArg *arg = &desc->args[i];
		if (!kindFits(arg, value)) {
			fail(c, "Incompatible type for function parameter %s (expected %s in function %s). arg %s",
				MultiValPrint(value), MultiValTypeToReadableString(arg->type), desc->funcName, orEmpty(arg->name));
			return;
		}
		if (MULTI_KIND(value->type) == MULTI_NP_POINTER && arg->type == MULTI_NP_POINTER &&
			!checkPointerArgument(c, desc, arg, value))
			return;
		if (arg->staticCheckType && arg->staticCheckType[0] && !checkTypedArgument(c, arg, &entry, value))
			return;
		// Points at a popped slot, which keeps its value because nothing is pushed on this stack
		// before the function is called.
		args[i] = value;
	}
	MultiVal *marker = pop(c);
	if (!marker)
		return;
	if (marker->type != MULTIOP_PAREN_OPEN) {
		fail(c, "Too many parameters passed in to function %s", desc->funcName);
		return;
	}
	// The string is shared by all calls; an old message would otherwise be blamed on this
	// function.
	estrClear(&sFuncErrorText);
	MultiVal result = {};
	int status = ExprFuncReturnFinished;
	// The entry of the slot the answer will take. It is cleared first so the function starts
	// without flags or a hook from an earlier value.
	ExprStaticCheckEntry *answerEntry = &c->entries[c->top + 1 < EXPR_STACK_SIZE ? c->top + 1 : EXPR_STACK_SIZE - 1];
	memset(answerEntry, 0, sizeof(*answerEntry));
	if (desc->staticCheckFunction) {
		// Open to the function only during its call, so that it can set flags or a finish hook for
		// its own answer.
		c->context->scEntry = answerEntry;
		status = exprCallFuncByCode(args, &result, c->context, &sFuncErrorText, desc, desc->staticCheckFunction);
		c->context->scEntry = NULL;
	} else {
		placeholderAnswer(c, desc, &result);
	}
	switch (status) {
	case ExprFuncReturnFinished:
		// Pushed as not constant even if all arguments were, and with the entry the function
		// prepared.
		if (result.type)
			push(c, result.type, &result, false, true);
		return;
	case ExprFuncReturnContinuation:
		devassertmsg(!IS_STATIC_CHECK(), "What does it even mean for a static checking function to return "
										 "ExprFuncReturnContinuation?");
		// Puts the stack back as it was before the call, with its markers and arguments.
		c->top = startTop;
		*continuation = true;
		c->stopped = true;
		return;
	case ExprFuncReturnError:
		reportFunctionError(c, desc, &result);
		return;
	default:
		devassertmsg(0, "Unrecognized return value");
		setErrorAnswer(c, "Function returned unrecognized return value");
		c->stopped = true;
		return;
	}
}

// ---- The machine --------------------------------------------------------------------------------

static void checkRequirements(ExprContext *context, const char *file, int line)
{
	// The table's flags tell whether any of its functions needs a self pointer or a partition. A
	// missing permission is reported, but the run goes on.
	uint32_t needs = exprFuncTableGetFlags(context->funcTable);
	if ((needs & EXPRFUNC_SELFPTR) && !(context->flags & EXPRCONTEXT_ALLOW_SELF))
		exprReportError(context, false, true, false,
			"Self Pointer required but not marked SetAllow on context during expression generate (file: %s:%d, because "
			"of tag %s)",
			orEmpty(file), line, orEmpty(exprFuncTableGetSelfPtrTag(context->funcTable)));
	if ((needs & EXPRFUNC_PARTITION) && !(context->flags & EXPRCONTEXT_ALLOW_PARTITION))
		exprReportError(context, false, true, false,
			"Partition required but not marked SetAllow on context during expression generate (file: %s:%d, because of "
			"tag %s)",
			orEmpty(file), line, orEmpty(exprFuncTableGetPartitionTag(context->funcTable)));
}

// Takes the condition off the stack, as the conditional jumps do. A FLOAT or a text that is no
// whole number fails.
static void checkCondition(Checker *c)
{
	if (c->top < 0) {
		fail(c, "Conditional requires value");
		return;
	}
	MultiVal *v = pop(c);
	if (!isInteger(v) && !isPtr(v))
		fail(c, "Can only do conditionals on boolean values or pointers");
}

// Runs count operations on the given stack, where a stackTop of -1 means empty. Without indexInOut
// it starts at the first operation; the final top and index are handed back only if both out
// pointers are given.
void exprEvaluateInternalSC(const MultiVal *code, ExprContext *context, ExprFuncTable *extraFuncTable, MultiVal *answer,
	int count, MultiVal *stack, int stackTop, int *stackTopOut, int *indexInOut, bool deepCopy, const char *file,
	int line)
{
	// Programs that skip the regular start-up would otherwise fail on the library's own functions.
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
	ExprStaticCheckEntry localEntries[EXPR_STACK_SIZE];
	// scArea belongs to the context's own stack. A run on another stack, such as a block's, needs
	// separate entries, or it would overwrite those of the run that called it.
	ExprStaticCheckEntry *entries = context->scArea && stack == context->stack ? context->scArea : localEntries;
	if (entries == localEntries)
		memset(localEntries, 0, sizeof(localEntries));
	Checker c = {context, stack, entries, stackTop, answer, false};
	if (!count) {
		fail(&c, "Trying to execute empty expression! (Expression not generated?)");
		return;
	}
	int i = indexInOut ? *indexInOut : 0;
	bool continuation = false;
	for (; !c.stopped && i < count; i++) {
		const MultiVal *op = &code[i];
		MultiValType type = MULTI_FLAGLESS_TYPE(op->type);
		// The operator bits as a small number, for the operations without a rule.
		uint32_t opcode = (type & MULTI_OP_MASK) >> 8;
		const OperatorRule *rule = operatorRule(type & MULTI_OP_MASK);
		if (rule) {
			checkOperator(&c, rule);
			continue;
		}
		switch (opcode) {
		case 0:
		case 11: // "(" and ")" call markers
		case 12:
			// Literals and call markers are the only values pushed as constant from the start;
			// operators pass the mark on.
			push(&c, op->type, op, true, false);
			break;
		case 13: { // a block: its start and length
			int start = i + 1, n = 0;
			// For "{" at index 4 and "}" at 7, start is 5 and n is 2. i ends on the brace, and the
			// loop's own step moves past it.
			while (i + 1 < count && code[i + 1].type != MULTIOP_BRACE_CLOSE) {
				i++;
				n++;
			}
			if (i + 1 >= count) {
				fail(&c, "Closing brace not found");
				break;
			}
			i++;
			// A block occupies two slots, its first operation and its length, so a function takes
			// it as two arguments. The body is not examined here.
			pushPointer(&c, MULTIOP_STATICINFO, &code[start], false);
			MultiVal length = {};
			length.intval = n;
			push(&c, MULTI_INT, &length, false, false);
			break;
		}
		case 20:
			checkCall(&c, extraFuncTable, orEmpty(op->str), &continuation);
			break;
		case 22: {
			const char *name = orEmpty(op->str);
			// An empty name comes from a path with a leading dot, such as ".x", which then starts
			// at the user pointer.
			if (!name[0] && (context->flags & EXPRCONTEXT_USERPTR_IS_DEFAULT) && context->userTable) {
				pushPointer(&c, MULTI_NP_POINTER,
					tempRecord(context, "userPtr", context->userPtr, context->userTable, EXPRVAR_CALLER | EXPRVAR_ARGUMENT),
					false);
				break;
			}
			ExprVar *var = exprContextFindVar(context, name);
			if (!var)
				fail(&c, "Variable %s not found on context", name);
			else
				pushVariable(&c, var);
			break;
		}
		case 23: {
			// The index exprParseFinalize stored when it recognised the name.
			int slot = (int)op->intval;
			ExprVar *var = exprContextFindStaticVar(context, slot);
			if (!var)
				fail(&c, "%s is used in an expression for which the context does not have the variable",
					orEmpty(exprStaticVarName(slot)));
			else
				pushVariable(&c, var);
			break;
		}
		case 32: // RET and J__: every instruction is examined
		case 34:
			// Both branches share one stack, so the values of the first stay below those of the
			// second.
			break;
		case 33:
		case 35:
			checkCondition(&c);
			break;
		case 37:
			// A separator drops the values of the statement before it, so only the last statement
			// can give the answer.
			c.top = -1;
			break;
		case 38:
			rootPath(&c, orEmpty(op->str));
			break;
		case 39:
			objectPath(&c, orEmpty(op->str));
			break;
		case 40: {
			// Room for the 12 floats of a location matrix. It comes from the context because the
			// stack slot only borrows the pointer.
			float *matrix = (float *)exprContextAllocScratch(context, 12 * sizeof(float));
			if (exprResolveLocation(context, op->str, matrix, 1, orEmpty(context->curExprFilename)))
				pushPointer(&c, EXPR_LOC_MATRIX_TYPE, matrix, false);
			else
				fail(&c, "%s is not a valid location", orEmpty(op->str));
			break;
		}
		default:
			devassertmsg(0, "Unsupported MultiVal Operator in exprEvaluate");
			break;
		}
	}
	if (continuation) {
		if (answer) {
			MultiValClear(answer);
			answer->type = MULTIOP_CONTINUATION;
		}
	} else if (!c.stopped && answer) {
		// Cleared even when the stack is empty, so code without a value gives an empty answer
		// rather than an old one.
		MultiValClear(answer);
		if (c.top >= 0) {
			if (deepCopy) {
				// Needed when the stack or the memory behind it ends before the answer is used;
				// the plain copy shares its payload.
				MultiValDeepCopy(answer, &stack[c.top]);
			} else {
				*answer = stack[c.top];
				// Tells the code generator that the whole answer is constant.
				if (isConstant(&c, c.top))
					context->lastGenerateResult |= 1u;
			}
		}
	}
	if (stackTopOut && indexInOut) {
		*stackTopOut = c.top;
		*indexInOut = i;
	}
}

// Checks a whole expression in its context and answers true if no error was marked. A null
// expression or context answers false.
bool exprEvaluateStaticCheck(Expression *expr, ExprContext *context, MultiVal *answerOut, const char *file, int line)
{
	if (!expr || !context)
		return false;
	// The flag is up only for the length of the run, and had-error is cleared so that the answer
	// speaks of this run alone.
	context->flags |= EXPRCONTEXT_STATIC_CHECK;
	context->flags &= ~(uint32_t)EXPRCONTEXT_HAD_ERROR;
	// A paused evaluation in this context is not resumed into the new code.
	context->curExpr = NULL;
	int count = exprPrepareEvaluation(expr, context);
	context->scArea =
		(ExprStaticCheckEntry *)exprContextAllocScratch(context, EXPR_STACK_SIZE * sizeof(ExprStaticCheckEntry));
	// Stands in when the caller wants no answer, because the type is inspected below in either
	// case.
	MultiVal local = {};
	MultiVal *answer = answerOut ? answerOut : &local;
	PERFINFO_AUTO_START("exprEvaluateInternalSC");
	exprEvaluateInternalSC(exprGetCode(expr, NULL), context, NULL, answer, count, context->stack, context->stackTop,
		&context->stackTop, &context->resumeIndex, false, file, line);
	PERFINFO_AUTO_STOP();
	devassertmsg(answer->type != MULTIOP_CONTINUATION, "Cannot return continuation from static check run");
	if (answer->type == MULTIOP_CONTINUATION)
		MultiValClear(answer);
	context->flags &= ~(uint32_t)EXPRCONTEXT_STATIC_CHECK;
	// Both point at data of this run, so they must not outlast it.
	context->scArea = NULL;
	context->scEntry = NULL;
	exprFinishEvaluation(context);
	return !(context->flags & EXPRCONTEXT_HAD_ERROR);
}

// Lets a static-check function examine a block argument: block[0] holds the code and block[1] its
// length, as the machine pushed them. Errors are marked on context, which need not be the
// caller's.
void exprEvaluateSubExprStaticCheck_dbg(const MultiVal *block, ExprContext *callerContext, ExprContext *context,
	MultiVal *answer, bool deepCopy, const char *file, int line)
{
	if (!block || !context)
		return;
	PERFINFO_AUTO_START("exprEvaluateSubExprStaticCheck_dbg");
	// For the run, context takes the caller's expression, so that function costs found in the
	// block are charged to it; the former one is put back afterwards.
	Expression *previous = context->curExpr;
	if (callerContext)
		context->curExpr = callerContext->curExpr;
	// A fresh stack keeps the caller's values out of reach. It ends with this function, so pass
	// deepCopy if the answer must outlive it.
	MultiVal stack[EXPR_STACK_SIZE] = {};
	exprEvaluateInternalSC((const MultiVal *)block[0].ptr, context, NULL, answer, (int)block[1].intval, stack, -1, NULL,
		NULL, deepCopy, file, line);
	context->curExpr = previous;
	PERFINFO_AUTO_STOP();
}
