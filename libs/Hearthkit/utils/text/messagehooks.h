// The message layer (language/, above the core) as the core reaches it: a
// table that Message.cpp fills from a global constructor that runs before
// the other constructors (the library's link options keep that module in
// every program). With an entry unset the untranslated forms hold: a null
// text, no default filed, the default text as written, else "[UNTRANSLATED]"
// and the key.
#pragma once

#include <stdarg.h>
#include <stdbool.h>

#include "AppLocale.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Message Message;
typedef struct ParseTable ParseTable;

typedef struct HkMessageHooks {
	const char *(*translateMessage)(Language language, const Message *message);
	const char *(*translateMessageKey)(Language language, const char *key);
	const char *(*translateMessageKeyDefault)(Language language, const char *key, const char *defaultText);
	void (*addMessageKeyDefault)(const char *key, const char *defaultText);
	int (*formatMessageKeyDefaultV)(Language language, char **estr, const char *key, const char *defaultText,
		va_list args);
	void (*translateStructMessageField)(Language language, ParseTable *tpi, int column, void *structptr, int index,
		char **out, bool notStruct);
} HkMessageHooks;

extern HkMessageHooks hkMessageHooks;

// langTranslateMessage and langAddMessageKeyDefault (Message.h) through the
// table.
const char *msgTranslateMessage(Language language, const Message *message);
// langTranslateMessageKey, else the key's filed default: the text of a key
// in a language, or null.
const char *msgTranslateMessageKey(Language language, const char *key);
// langTranslateMessageKeyDefault: the text of the key's message, or
// defaultText.
const char *msgTranslateMessageKeyDefault(Language language, const char *key, const char *defaultText);
void msgAddMessageKeyDefault(const char *key, const char *defaultText);
// langFormatMessageKey and langFormatMessageKeyDefault: append to *estr;
// the arguments are (name, type letter, value) triples ended by STRFMT_END.
void msgFormatMessageKey(Language language, char **estr, const char *key, ...);
void msgFormatMessageKeyDefault(Language language, char **estr, const char *key, const char *defaultText, ...);
// langTranslateStructMessageField through the table; false (nothing
// appended) while it is unset.
bool msgTranslateStructField(Language language, ParseTable *tpi, int column, void *structptr, int index, char **out,
	bool notStruct);

#ifdef __cplusplus
}
#endif
