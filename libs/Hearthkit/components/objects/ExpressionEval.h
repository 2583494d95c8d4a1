// The expression evaluator: runs an expression's compiled code in a context
// on the context's 32-entry value stack and gives one MultiVal answer.
// Plain values are pushed, operators pop their operands and push the
// result, calls pop their arguments and push the function's answer, jumps
// move the instruction index. A function may ask to be resumed: the answer
// is then MULTIOP_CONTINUATION and the next evaluation of the same
// expression in the same context calls it again with the same arguments.
//
// A failed evaluation answers the type word 0xFFFF with the reported text;
// errors are reported with the heading "Expression generated an error:"
// against the expression's data file (unless the context is quiet).
// Temporaries (joined texts, variable records) live in the context's
// scratch memory until the evaluation ends; a text answer is copied into
// the context's stringResult and lives until the next text answer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct ExprFuncDesc ExprFuncDesc;
typedef struct ExprFuncTable ExprFuncTable;
typedef struct MultiVal MultiVal;
typedef struct ParseTable ParseTable;

// Evaluates into answer (which must be given); a null expression leaves the
// answer untouched. file and line name the caller.
void exprEvaluate_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line);
#define exprEvaluate(expr, context, answer) exprEvaluate_dbg((expr), (context), (answer), __FILE__, __LINE__)
// exprEvaluate with a deep copy of the answer (it owns its payload).
void exprEvaluateDeepCopy_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line);
#define exprEvaluateDeepCopy(expr, context, answer) exprEvaluateDeepCopy_dbg((expr), (context), (answer), __FILE__, __LINE__)
// exprEvaluate with funcTable searched before the context's tables.
void exprEvaluateWithFuncTable_dbg(Expression *expr, ExprContext *context, ExprFuncTable *funcTable, MultiVal *answer,
	const char *file, int line);
#define exprEvaluateWithFuncTable(expr, context, funcTable, answer) \
	exprEvaluateWithFuncTable_dbg((expr), (context), (funcTable), (answer), __FILE__, __LINE__)

// Runs exactly the one instruction at the resume index; the stack and the
// index stay in the context and the evaluation is never finished (the
// expression debugger's step).
void exprEvaluateDebugStep_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line);
#define exprEvaluateDebugStep(expr, context, answer) exprEvaluateDebugStep_dbg((expr), (context), (answer), __FILE__, __LINE__)

// The machine: runs count instructions of code from *indexInOut (0 when
// null) on the stack whose top is stackTop. stackTopOut and indexInOut get
// the end state (written only when both are given); answer may be null.
void exprEvaluateInternal(const MultiVal *code, ExprContext *context, ExprFuncTable *extraFuncTable, MultiVal *answer,
	int count, MultiVal *stack, int stackTop, int *stackTopOut, int *indexInOut, bool deepCopy, const char *file,
	int line);

// The instruction count of the expression's code; resets the context's
// resume state unless the same expression is being resumed.
int exprPrepareEvaluation(Expression *expr, ExprContext *context);
// Frees the evaluation's scratch memory and clears the current expression.
void exprFinishEvaluation(ExprContext *context);

// One operator (ADD .. NOT) over its operands as the evaluator computes it;
// right is null for the one-operand operators (NEG, BNT, NOT). A text that
// reads whole as a number counts as that number, any other text as 0; two
// texts added are joined in the context's scratch memory. False with the
// message in *errorOut (may be null) for a division by zero.
bool exprApplyOperator(ExprContext *context, uint32_t op, const MultiVal *left, const MultiVal *right,
	MultiVal *out, const char **errorOut);
// INT, FLT, or a text that reads whole as a number.
bool exprValueIsNumber(const MultiVal *value);
// The function of the name in extra (may be null), then in the tables of the
// context and its parents; null when none has it.
ExprFuncDesc *exprFindContextFunction(ExprContext *context, ExprFuncTable *extra, const char *name);

// The process-wide current expression.
void exprSetCurrentExpression(Expression *expr);
Expression *exprGetCurrentExpression(void);
void exprClearCurrentExpression(void);

// Builds the error report ("Expression generated an error:\n" unless
// noHeading, the message, " called from %s:%d (exprcontext from %s:%d)",
// "\nExpression body:\n %s") and reports it unless the context is quiet,
// noBlameReport is set or no expression runs (against the expression's
// data file when withBlameFile). Returns the report text (shared buffer).
const char *exprReportError(ExprContext *context, bool noBlameReport, bool noHeading, bool withBlameFile,
	const char *format, ...);

// The one-call evaluations below generate their text first (they live with
// the generation, ExpressionGenerate.cpp).
//
// Generates and evaluates a text in one call with the shared "RawString"
// context and function table (tag "util"), and answers its integer result;
// a result that is not an integer is the development assertion "Non-int
// type accessed as int" and gives 0.
int exprEvaluateRawString_dbg(const char *text, const char *file, int line);
#define exprEvaluateRawString(text) exprEvaluateRawString_dbg((text), __FILE__, __LINE__)

// The same with the context and table "RawStringSafe"; the result as a
// float (0 when it cannot be converted).
float exprEvaluateRawStringSafe_dbg(const char *text, const char *file, int line);
#define exprEvaluateRawStringSafe(text) exprEvaluateRawStringSafe_dbg((text), __FILE__, __LINE__)

// Evaluates text with the table "RawStringWithObject" (tag "util") and the
// pointer variables "me" and (when given) objectName set to pointer of the
// table's type; the integer result, 0 when it is not an integer. cached:
// one expression and context per text address (callers pass the same
// string each time); a cached text that does not generate is fatal.
int exprEvaluateRawStringWithObject_dbg(const char *text, const char *objectName, void *pointer, ParseTable *table,
	int cached, const char *file, int line);
#define exprEvaluateRawStringWithObject(text, objectName, pointer, table, cached) \
	exprEvaluateRawStringWithObject_dbg((text), (objectName), (pointer), (table), (cached), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
