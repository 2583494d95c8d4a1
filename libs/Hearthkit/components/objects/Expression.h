// Expressions of the expression language: one compiled expression (its
// source text and its code), generated against a context and evaluated into
// a MultiVal.
//
// Minimal: an expression keeps its text; generation runs the tokenizer and
// the parser, which refuse every text until the expression core comes, so
// generation fails and a failed expression evaluates to the integer 0. The
// lines, code, static checks and the evaluator come later behind the same
// names.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct MultiVal MultiVal;

// A new empty expression.
Expression *exprCreate(void);
// Frees the expression with everything it owns; null does nothing.
void exprDestroy(Expression *expr);

// The expression's text (empty when none was set).
const char *exprGetText(const Expression *expr);
// Replaces the text and drops the code; fileName names the data file.
void exprSetText(Expression *expr, const char *text, const char *fileName);

// Compiles the expression against the context; 1 on success, 0 on failure.
int exprGenerate_dbg(Expression *expr, ExprContext *context, char **errorOut, const char *file, int line);
// Sets the text when the expression has none or its text differs from text
// ignoring case, then generates; returns the result of the generation.
int exprGenerateFromString_dbg(Expression *expr, ExprContext *context, const char *text, const char *fileName,
	const char *file, int line);
#define exprGenerateFromString(expr, context, text, fileName) \
	exprGenerateFromString_dbg((expr), (context), (text), (fileName), __FILE__, __LINE__)
// Whether the last generation succeeded.
bool exprIsGenerated(const Expression *expr);

// Evaluates into answer; a null expression leaves the answer untouched, an
// expression that did not generate gives the integer 0.
void exprEvaluate_dbg(Expression *expr, ExprContext *context, MultiVal *answer, const char *file, int line);
#define exprEvaluate(expr, context, answer) exprEvaluate_dbg((expr), (context), (answer), __FILE__, __LINE__)

// Generates and evaluates a text in one call and answers its integer result
// (0 for a text that does not generate). Minimal: without the expression
// core the shared "RawString" context and function table are not made yet,
// so every text evaluates to 0.
int exprEvaluateRawString_dbg(const char *text, const char *file, int line);
#define exprEvaluateRawString(text) exprEvaluateRawString_dbg((text), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
