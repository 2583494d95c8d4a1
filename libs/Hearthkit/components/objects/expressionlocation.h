// Location prefixes of the expression language: a location is written as a
// prefix, a colon and the rest ("coord:1,2,3"); a handler registered per
// prefix turns the rest into a position matrix (12 floats: three rotation
// rows, then the translation row). Quoted strings with a registered prefix
// tokenize as location strings.
//
// Minimal: the prefix registry and resolution; "coord" is registered on
// first use of the registry. The static-check type registry comes later.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExprContext ExprContext;
typedef struct MultiVal MultiVal;

#define EXPR_LOCATION_MAX_PREFIX_SIZE 16

// handler(context, rest, matrix out, blame file): 1 when resolved.
typedef int (*ExprLocationHandler)(ExprContext *context, const char *rest, float *matrix, const char *blameFile);

// Adds or replaces the handler of a prefix shorter than 16 characters; a
// longer one is a development assertion and is refused. staticCheck: the
// handler may also run during a static check.
void exprRegisterLocationPrefix(const char *prefix, ExprLocationHandler handler, int staticCheck);

// Resolves "prefix:rest" into the matrix (set to the identity first); 0 when
// there is no colon, the prefix is too long or unregistered, or nothing
// follows the colon, else the handler's result. staticCheckOnly: a prefix
// without the static-check flag is accepted without running its handler.
int exprResolveLocation(ExprContext *context, const char *text, float *matrix, int staticCheckOnly, const char *blameFile);

// Whether text is "prefix:rest" with a registered prefix under 16 characters
// and a non-empty rest; checkOnly: only the form is checked, otherwise a
// prefix with a check (static-check flag) must also resolve. value (may be
// null) is not written by the check.
bool exprCheckStringLiteralPrefix(ExprContext *context, const char *text, MultiVal *value, int checkOnly);

#ifdef __cplusplus
}
#endif
