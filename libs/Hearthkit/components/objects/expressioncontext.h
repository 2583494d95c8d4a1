// Expression contexts: what an expression is generated and evaluated in.
//
// Minimal: creation, destruction and the context's scratch memory (the
// allocation calls the variant value uses). The stack, variables, function
// tables, self and user pointers and error state come with the expression
// language, behind the same names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExprContext ExprContext;

// A new zero-filled context whose input is "No Input Given". With a non-zero
// scratch size it gets a scratch stack of that size named "ExprContext: %s %d"
// (the caller's file and line); without one, scratch memory comes from a
// pooled stack made on first use.
ExprContext *exprContextCreate_dbg(uint32_t scratchSize, const char *file, int line);
#define exprContextCreate(scratchSize) exprContextCreate_dbg((scratchSize), __FILE__, __LINE__)
// Frees the context with its scratch memory; null does nothing.
void exprContextDestroy(ExprContext *context);

// Input description ("No Input Given" after creation).
const char *exprContextGetInput(const ExprContext *context);

// Zeroed, aligned scratch memory of the context.
void *exprContextAllocScratch(ExprContext *context, size_t size);
// A copy of text in scratch memory; a null text gives the empty string
// constant.
const char *exprContextAllocString(ExprContext *context, const char *text);
// Returns a block to the context's scratch stack.
void exprContextFreeScratch(ExprContext *context, void *block);

// The function table the context generates with (minimal: kept for the
// expression core).
typedef struct ExprFuncTable ExprFuncTable;
typedef struct ParseTable ParseTable;
void exprContextSetFuncTable(ExprContext *context, ExprFuncTable *table);
ExprFuncTable *exprContextGetFuncTable(const ExprContext *context);
// Declares or updates the named pointer variable (a struct of the table).
void exprContextSetPointerVar_dbg(ExprContext *context, const char *name, void *pointer, ParseTable *table,
	int allowAsArgument, int callerFlag, const char *file, int line);
#define exprContextSetPointerVar(context, name, pointer, table, allowAsArgument, callerFlag) \
	exprContextSetPointerVar_dbg((context), (name), (pointer), (table), (allowAsArgument), (callerFlag), __FILE__, __LINE__)
// The pointer of the named variable, null when it is not declared.
void *exprContextGetPointerVar(const ExprContext *context, const char *name, ParseTable **tableOut);

#ifdef __cplusplus
}
#endif
