// The expression tokenizer: the text of one statement into tokens, each a
// MultiVal whose type word is the token's kind.
//
// Minimal: declared for the expression core that generates expressions;
// the scanner itself comes later in this file. Until then every text fails
// to tokenize: false, and nothing is appended.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MultiVal MultiVal;
typedef struct Expression Expression;

// Appends the tokens of one statement text to the token list (an EArray of
// MultiVal values); false on a tokenizing error, which is reported against
// the expression's data file.
bool exprTokenizeString(const char *text, MultiVal ***tokens, Expression *expr);

#ifdef __cplusplus
}
#endif
