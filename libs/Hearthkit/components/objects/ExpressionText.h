// Compiled expression code as text: the code renderer, which rebuilds infix
// operators, calls and if/elif/else/endif blocks from the postfix code and
// its jumps (one statement per line, a tab per block level), and the code
// listing with its jump targets. Works on the instruction array; the forms
// that take an Expression are in Expression.h.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MultiVal MultiVal;

// Appends the code rendered as text to *text (an EString); with the header
// "Decompiled Expression (not necessarily same as the original
// expression):\n" first. A null text is the development assertion "estr".
void exprRenderCodeArray(const MultiVal *code, int count, char **text, bool withHeader);

// The rendering with its header, then "Postfix EArray: " and every
// instruction printed ("[%d:]" before a jump target), or "(empty)".
void exprPrintCodeArray(const MultiVal *code, int count, char **text);

// Whether some jump of the code lands on the instruction.
bool exprCodeIsJumpTarget(const MultiVal *code, int count, int index);

#ifdef __cplusplus
}
#endif
