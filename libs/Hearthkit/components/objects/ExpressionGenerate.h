// Generation of expressions: the lines of an expression are tokenized into
// one token array (a statement separator between lines), parsed, tidied and
// copied into the expression's code. A failed generation leaves the single
// instruction integer 0, so the expression still evaluates (to 0).
//
// With a context the new code is then checked against it (function names
// and argument kinds, operand kinds, static-check types:
// ExpressionStaticCheck.h); a check that fails fails the generation, and
// the context is recorded as the last generator.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;

// Compiles the lines against the context (may be null); 1 on success, 0 on
// failure. errorOut (an EString, may be null) receives the error text of a
// failed generation. file and line name the caller.
int exprGenerate_dbg(Expression *expr, ExprContext *context, char **errorOut, const char *file, int line);
#define exprGenerate(expr, context) exprGenerate_dbg((expr), (context), NULL, __FILE__, __LINE__)

// Sets the text when the expression has no lines or its text differs from
// text ignoring case, then generates; returns the result of the generation.
int exprGenerateFromString_dbg(Expression *expr, ExprContext *context, const char *text, const char *fileName,
	const char *file, int line);
#define exprGenerateFromString(expr, context, text, fileName) \
	exprGenerateFromString_dbg((expr), (context), (text), (fileName), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
