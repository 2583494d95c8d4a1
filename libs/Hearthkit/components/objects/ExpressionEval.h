// The expression evaluator: runs an expression's compiled code in a context
// on the context's value stack and gives one MultiVal answer. Failed
// evaluations answer the error type 0xFFFF with the reported text.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct ExprFuncTable ExprFuncTable;
typedef struct MultiVal MultiVal;

// Evaluates into answer (which must be given); a null expression leaves the
// answer untouched. file and line name the caller.
void exprEvaluate_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line);
#define exprEvaluate(expr, context, answer) exprEvaluate_dbg((expr), (context), (answer), __FILE__, __LINE__)

// Generates and evaluates a text in one call with the shared "RawString"
// context and function table (tag "util"), and answers its integer result;
// a result that is not an integer is the development assertion "Non-int
// type accessed as int" and gives 0.
int exprEvaluateRawString_dbg(const char *text, const char *file, int line);
#define exprEvaluateRawString(text) exprEvaluateRawString_dbg((text), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
