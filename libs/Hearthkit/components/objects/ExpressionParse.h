// The expression parser: a token list into the postfix operations the
// evaluator runs, and the pass that tidies them.
//
// Minimal: declared for the expression core that generates expressions;
// the grammar and the finishing pass come later in this file. Until then
// every parse fails (false, the tokens left where they are, nothing
// appended) and the finishing pass leaves the list as it is.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MultiVal MultiVal;
typedef struct Expression Expression;

// Consumes the token list and appends the statements in postfix order to
// the postfix list (MultiVal operations); true when no parse error was
// reported. Tokens it did not use stay in the token list.
bool exprParseTokens(MultiVal ***tokens, MultiVal ***postfix, Expression *expr);
// Rewrites the postfix list in place: redundant statement separators go
// (jump targets behind them move down), identifiers naming static
// variables or global roots are resolved, jumps past the end become
// returns.
void exprOptimizePostfix(MultiVal ***postfix);

#ifdef __cplusplus
}
#endif
