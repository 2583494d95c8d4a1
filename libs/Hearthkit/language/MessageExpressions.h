// Message expressions: message texts shown from expressions. A {token}
// names a message key to embed ("k:" + key), a variable of the expression
// context, or an object path into a struct variable. Six expression
// functions (LangTranslate, Translate, TranslateMessage,
// TranslateDisplayMessage, TranslateStaticDefineInt,
// TranslateStaticDefineIntKey) translate inside an expression context, with
// static checks that validate keys and tokens when the expression compiles.
//
// Formatting uses module scratch texts: one thread at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "AppLocale.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExprContext ExprContext;
struct Message;

// Settable (on by default): unknown variables and unusable paths are
// reported.
extern uint8_t MessageExpressionDebug;

// Formats text into *out (emptied first) with the context's variables.
void msgExprFormat(char **out, const char *text, ExprContext *context, Language language, const char *blameFile);
void msgExprFormatCurrent(char **out, const char *text, ExprContext *context, const char *blameFile);
// The key's text formatted, or "[UNTRANSLATED: key]".
void msgExprTranslateKey(char **out, ExprContext *context, Language language, const char *key, const char *blameFile);
void msgExprTranslateKeyCurrent(char **out, ExprContext *context, const char *key, const char *blameFile);
// The first key's text formatted, else msgExprTranslateKey of the fallback.
void msgExprTranslateKeyDefault(char **out, ExprContext *context, Language language, const char *key,
	const char *fallbackKey, const char *blameFile);
// The message's text in the current locale's language, formatted; "[NULL
// MESSAGE]" for no message or no text.
void msgExprTranslateMessage(ExprContext *context, char **out, const struct Message *message);
// Static check of a key: *out the text formatted with the checking
// callback; true when an error was found (*error holds it).
bool msgExprCheckKey(ExprContext *context, char **out, Language language, const char *key, char **error);
bool msgExprCheckKeyCurrent(ExprContext *context, char **out, const char *key, char **error);
// False when the enum exists and has the value / the value's message.
bool msgExprCheckStaticDefineInt(const char *enumName, int value, char **error);
bool msgExprCheckStaticDefineKey(const char *enumName, const char *valueName, char **error);
// The enum value's message "StaticDefine_<enum>_<value>" formatted, or
// "Invalid StaticDefine/Key".
void msgExprTranslateStaticDefineInt(ExprContext *context, char **out, const char *enumName, int value);
void msgExprTranslateStaticDefineKey(ExprContext *context, char **out, const char *enumName, const char *valueName);

#ifdef __cplusplus
}
#endif
