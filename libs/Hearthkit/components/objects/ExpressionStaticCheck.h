// The static check of generated expression code: generation runs the new
// code once through this second build of the evaluator before accepting it.
// It walks every instruction in order without taking jumps (every branch is
// examined), checks the kinds of operator operands and every function
// argument against its description (kinds, pointer tables, nullability and
// the static-check type of text arguments), folds constants, gives function
// results placeholder values (or calls a function's static-check function),
// raises the expression's cost to its most expensive function and records
// the functions and struct types the data being validated depends on.
//
// Every problem is reported like an evaluation error (against the
// expression's data file) and sets the context's had-error flag; the
// generation fails when it is set. A text that reads whole as a number
// counts as a number, as it does when the code runs.
#pragma once

#include <stdbool.h>

#include "expressionlocation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct ExprFuncTable ExprFuncTable;
typedef struct MultiVal MultiVal;

// ---- Static-check types (expressionlocation.h) -------------------------------------------
// Whether the dictionary, reference dictionary or enum a type names exists
// (development assertions name the ones that do not); custom registrations
// pass.
bool exprValidateStaticCheckType(const ExprStaticCheckType *type);
void exprVerifyStaticCheckTypes(void);
// The start-up tasks around it ("ExpressionSCRegister", "Expression"): the
// first orders the modules' custom-check registrations before the
// verification, the second follows it; both do nothing themselves.
void exprExpressionSCRegisterDummy(void);
void exprStartupLimits(void);
// The check of one constant argument against its type; 1 when it passes.
// Failures are reported against blameFile.
int exprStaticCheckStringArg(ExprContext *context, MultiVal *value, const char *typeName,
	ExprStaticCheckCategory category, const char *blameFile);
// Whether text names an object of the dictionary (reference system, or the
// dictionary's resource information). Found names are recorded as
// references of the data being validated.
bool exprStaticCheckDictionaryHas(const char *dictName, const char *text);
// Production mode without production-edit mode: dictionary checks pass
// without a look-up.
bool exprStaticChecksSkipDictionaries(void);
// The process's production-mode flag, read once.
int exprIsProductionMode(void);


// ---- The check of generated code ----------------------------------------------------------

// Checks the expression's code in the context; true when it found no error.
// answer (may be null) gets the value the code leaves (an error answer,
// type 0xFFFF, on failure). A result known at generation time sets the
// context's static-result flag (exprContextGenerateResultIsStatic).
bool exprEvaluateStaticCheck(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line);

// The checking machine, with the parameters of exprEvaluateInternal.
void exprEvaluateInternalSC(const MultiVal *code, ExprContext *context, ExprFuncTable *extraFuncTable, MultiVal *answer,
	int count, MultiVal *stack, int stackTop, int *stackTopOut, int *indexInOut, bool deepCopy, const char *file,
	int line);

// Checks a sub-expression block on a fresh stack, in context, on behalf of
// the caller context's current expression. block: the two values the block
// instruction leaves (its first instruction, then its instruction count).
void exprEvaluateSubExprStaticCheck_dbg(const MultiVal *block, ExprContext *callerContext, ExprContext *context,
	MultiVal *answer, bool deepCopy, const char *file, int line);
#define exprEvaluateSubExprStaticCheck(block, callerContext, context, answer, deepCopy) \
	exprEvaluateSubExprStaticCheck_dbg((block), (callerContext), (context), (answer), (deepCopy), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
