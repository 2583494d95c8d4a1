// Expressions of the expression language: one compiled expression, made of
// its source lines (statements), the data file they came from and the
// compiled postfix code (an array of MultiVal instructions: the low byte of
// the type word is the value kind, the second byte the operation).
//
// Generation (text to code) is in ExpressionGenerate.h, evaluation in
// ExpressionEval.h. An expression whose generation failed holds exactly one
// instruction, the integer 0.
//
// Minimal: the pools come later; expressions and lines are struct memory.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct MultiVal MultiVal;
typedef struct ParseTable ParseTable;

// Setting: every generation prints its first line and function table.
extern uint8_t PrintAllExprGenerates;

// One source statement.
typedef struct ExprLine {
	char *DescStr; // description (may be null)
	char *OrigStr; // the statement text as written
} ExprLine;

// A new empty expression.
Expression *exprCreate(void);
// An expression holding the text as one line (exprSetText).
Expression *exprCreateFromString(const char *text, const char *fileName);
// Frees the expression with everything it owns; null does nothing.
void exprDestroy(Expression *expr);

// Destroys the code and the lines; a non-null text becomes the one line;
// the file name (pooled) becomes the blame file of every error.
void exprSetText(Expression *expr, const char *text, const char *fileName);
// exprSetText without touching the file name.
void exprSetSingleLine(Expression *expr, const char *text);
// Appends lines cut at newlines and at ";" outside double quotes (quotes
// stay in the line; leading spaces are dropped; a non-empty rest after the
// last separator is a last line).
void exprSplitLines(Expression *expr, const char *text);

// The lines and their count.
int exprGetLineCount(const Expression *expr);
const char *exprGetLineText(const Expression *expr, int index);

// The lines as one text, "; " between them ("(null)" for a line without
// text); an expression without lines gives its code (exprPrintCode). Into
// an EString (emptied first), or a shared buffer that the next call
// overwrites (null for a null expression).
void exprGetTextInto(const Expression *expr, char **text);
const char *exprGetText(const Expression *expr);
// The code rendered as statements (ExpressionText.h), appended to *text;
// exprPrintCode adds the header and the instruction listing.
void exprRenderCode(const Expression *expr, char **text, bool withHeader);
void exprPrintCode(const Expression *expr, char **text);
// exprGetText for messages: never null.
const char *exprGetFullText(const Expression *expr);
// The data file the expression came from (pooled), or null.
const char *exprGetFilename(const Expression *expr);
float exprGetCost(const Expression *expr);
void exprSetCost(Expression *expr, float cost);

// True for a null expression or one without lines.
bool exprIsEmpty(const Expression *expr);
// True when the expression is non-null and its code is empty.
bool exprHasNoCode(const Expression *expr);
// Whether the last generation succeeded.
bool exprIsGenerated(const Expression *expr);

// The compiled code (instructions stored inline) and its length.
MultiVal *exprGetCode(const Expression *expr, int *count);
// Replaces the code with copies of the count instructions (an owned text
// is copied, a borrowed one kept); generated marks the result.
void exprSetCode(Expression *expr, MultiVal *const *ops, int count, bool generated);
// Destroys the compiled code and clears the file name.
void exprClearCode(Expression *expr);

// True when the code holds a logical NOT instruction.
bool exprUsesNot(const Expression *expr);

// ---- Inspection ----------------------------------------------------------------------
// Whether any line matches *pattern* (case-insensitive, both slashes alike,
// "*" any run); false for a null or empty pattern or an empty expression.
bool exprMatchesWildcard(const Expression *expr, const char *pattern);
// The constant of a one-line expression: its one instruction converted to a
// float, or (without code) its text read whole as a number.
bool exprGetConstantFloat(const Expression *expr, float *out);
// True for an empty expression or one whose constant is 0.
bool exprIsZero(const Expression *expr);
// Total order: null first, then by line count, then line by line by text
// ignoring case; 0 when equal.
int exprCompare(const Expression *a, const Expression *b);
// Appends (EArray32) the index of every call of the function name (any
// case; every call for a null or empty name).
void exprFindFunctionCalls(const Expression *expr, const char *name, int **indicesOut);
// The instruction of the argument number of the call at callIndex (one
// instruction per argument), or null.
const MultiVal *exprGetCallArgument(const Expression *expr, int callIndex, int argument);
// Copies the lines, file name, cost and code of src over dst; nothing when
// either is null. exprClone: a new copy.
void exprCopy(Expression *dst, const Expression *src);
Expression *exprClone(const Expression *expr);

// ---- Field tables ----------------------------------------------------------------------
// "Expression" (a block of Statement lines), "ExprLine", and the one-line
// forms "Expression_StructParam" / "ExprLine_StructParam" in which a parent's
// field gives the statement on its own line. The generated code is not read
// or written: an expression read from text is generated by its user.
extern ParseTable parse_Expression[];
extern ParseTable parse_ExprLine[];
extern ParseTable parse_Expression_StructParam[];
extern ParseTable parse_ExprLine_StructParam[];
// Registers the four tables by name (start-up step 5; idempotent).
void exprRegisterFieldTables(void);

#ifdef __cplusplus
}
#endif
