// The programmer's expression debugging: the state of a paused evaluation
// (the text, the code listing, what remains to run and the stack), a small
// console that steps, prints and runs an expression or takes new text, and
// the language's regression test.
//
// Minimal: the regression test runs the constant cases and the partition
// case; the cases over polymorphic test structs come with those structs.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct MultiVal MultiVal;

// "Expression is empty\n" for empty code; otherwise "Original Expression:
// %s\n", the code listing, "\nRemaining Expr: " (the instructions from the
// context's resume index) and "\nStack: " (the stack slots). Printed too
// when print is set; a shared buffer that the next call overwrites.
const char *exprDebugState(Expression *expr, ExprContext *context, bool print);
// The same facts one instruction (or stack slot) a line, ">>" marking the
// resume index and "[%d:]" the jump targets.
const char *exprDebugStateListing(const MultiVal *code, int count, ExprContext *context, bool print);

// The console: "!k" or a single character k runs the command of key k
// ("?" lists them); longer input is expression text, generated into the
// expression ("Generated\n"). A null expression or context is the
// console's own (table "ExprDebug", tag "test"). Returns the output (a
// shared buffer).
const char *exprDebugRT(const char *input, Expression *expr, ExprContext *context);

// Generates text with genContext and, when generated, evaluates it with
// evalContext: holds when the static-result flag equals requireStatic and
// the answer has the expected type word and (unless it is 65535, any) the
// same 8-byte payload. assertOnError raises the failures as development
// assertions.
bool exprDebugTestExpr(const char *text, ExprContext *genContext, ExprContext *evalContext, const MultiVal *expected,
	bool assertOnError, bool requireStatic);

// The regression test (command, access level 9): 1 when every case held.
int exprDebugRegressionTest(int assertOnError);
// Generates and destroys an expression of 66 ones added up (command,
// access level 9), for leak checks.
void exprDebugDestroyLeak(void);

#ifdef __cplusplus
}
#endif
