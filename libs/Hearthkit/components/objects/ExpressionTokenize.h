// The expression tokenizer: the text of one expression line into tokens,
// each a MultiVal whose type word is the token's kind (the operator number
// in the second byte, the payload kind in the low byte) and whose payload
// holds the number or the pooled text where there is one.
//
// Words "and", "or", "not", "if", "else", "elif" and "endif" (any case) are
// operators; numbers take the unit suffixes kb, mb, gb, s, min and hr; a
// quoted string whose text starts with a registered literal prefix and a
// colon is a location string. Errors go to the expression's data file.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MultiVal MultiVal;
typedef struct Expression Expression;

// The longest token accepted (longer ones are refused with an error).
#define EXPR_MAX_TOKEN_LENGTH 60000

// Appends the tokens of one line to the token array (an EArray of MultiVal
// values from MultiValCreate); 0 on success, non-zero on a tokenizing error.
// The tokens appended before the error stay in the array. expr (may be
// null) names the data file and the full text used in the messages.
int exprTokenize(const char *text, MultiVal ***tokens, Expression *expr);

// Destroys every token of the array and the array itself.
void exprTokensDestroy(MultiVal ***tokens);

#ifdef __cplusplus
}
#endif
