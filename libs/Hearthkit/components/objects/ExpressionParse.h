// The expression parser: a token array (ExpressionTokenize.h) into the
// postfix operations the evaluator runs, and the pass that tidies them.
//
// Recursive descent with one token of look-ahead (two for calls). Operands
// come first, the operator after them; calls are "(" arguments ")" FUN;
// if-statements become jumps (JZ_ / J__, or RZ_ / RET when they end the
// expression). Parse errors are reported against the expression's data
// file and the parse goes on with a placeholder operation (type 0xFFFF,
// text "Parse Error").
#pragma once

#include <stdbool.h>

#include "MultiVal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;

// Operation type words the parser adds to the token kinds.
#define EXPR_OP_PARSE_ERROR ((MultiValType)0xFFFF)

// Parses the whole token array as a statement list, appending operations to
// ops; true when no error was reported. Tokens the grammar does not take
// stay at the front of the token array (the caller reports them); taken
// tokens are moved into ops or destroyed.
bool exprParse(MultiVal ***ops, MultiVal ***tokens, Expression *expr);

// The finishing pass: redundant statement separators go (jump targets
// behind them move down), identifiers naming static variables become S_V
// and those naming a global root RP_, jumps to the end become returns, and
// jumps to a return (or a jump-if-zero to a return-if-zero) are returns.
void exprParseFinalize(MultiVal ***ops);

#ifdef __cplusplus
}
#endif
