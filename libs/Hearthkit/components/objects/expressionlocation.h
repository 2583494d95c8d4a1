// Location prefixes and static-check types of the expression language.
//
// A location is written as a prefix, a colon and the rest ("coord:1,2,3"); a
// handler registered per prefix turns the rest into a position matrix (12
// floats: three rotation rows, then the translation row). Quoted strings
// with a registered prefix tokenize as location strings.
//
// A static-check type names what a constant text argument of a function must
// be: an object of a resource or reference dictionary, a key of an enum, or
// what a custom check function accepts. Generation checks constant texts
// against it (ExpressionStaticCheck.h).
//
// The checks that look into dictionaries and enums are with the checker
// (ExpressionStaticCheck.h). "coord" is registered at start-up step 5 (or
// on the first use of the registry before it); the types are verified by
// the start-up task "ExpressionSC".
#pragma once

#include <stdbool.h>
#include <stdint.h>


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

// ---- Static-check types -------------------------------------------------------------------
typedef enum ExprStaticCheckCategory {
	ExprStaticCheckCat_None = 0,
	ExprStaticCheckCat_Resource = 1,
	ExprStaticCheckCat_Reference = 2,
	ExprStaticCheckCat_Enum = 3,
	ExprStaticCheckCat_Custom = 4,
} ExprStaticCheckCategory;

// check(context, value, error text (an EString)): true when the value passes.
typedef bool (*ExprStaticCheckFunc)(ExprContext *context, MultiVal *value, char **errorText);

typedef struct ExprStaticCheckType {
	char *name;
	char *description;
	ExprStaticCheckFunc check;
	ExprStaticCheckCategory category;
	uint32_t flags; // EXPR_SCTYPE_CUSTOM_REGISTERED
} ExprStaticCheckType;

// Registered through exprRegisterCustomStaticCheck: not verified.
#define EXPR_SCTYPE_CUSTOM_REGISTERED 0x1

// The text static checks leave unexamined: what generation gives arguments
// it cannot know.
#define EXPR_DUMMY_STRING "DummyMultiValString"

// The type named by a function argument or result. A Custom record asked for
// with another category becomes that category; any other difference is the
// development assertion "Found conflicting category defintions for
// registrations for %s".
void exprRegisterStaticCheckType(const char *name, ExprStaticCheckCategory category);
// A Custom type with its check (also sets the registered flag of a record of
// another category).
void exprRegisterCustomStaticCheck(const char *name, const char *description, ExprStaticCheckFunc check);
// The record of the name, or null.
ExprStaticCheckType *exprFindStaticCheckType(const char *name);
// The records in registration order.
int exprStaticCheckTypeCount(void);
ExprStaticCheckType *exprStaticCheckTypeAt(int index);
// The check of a Custom type; an unknown name is the error "Couldn't find
// static checking function for specified argument type %s" (null).
ExprStaticCheckFunc exprGetCustomStaticCheckFunc(const char *name);
// A pooled display name of an examined text: "Res.%s.%s", "Ref.%s.%s",
// "Enum.%s.%s", "%s.%s" (custom: description, text), the description alone
// for a type of category None; for an unregistered type by kind "Int.%s",
// "Float.%s", "String.%s"; null otherwise.
const char *exprStaticCheckTypeDisplayName(uint32_t valueKind, const char *typeName, const char *text);
#ifdef __cplusplus
}
#endif
