// Messages: user-visible texts by key, with an English default and a
// translation per language.
//
// Minimal: the message record, the two translation switches and the lookup
// with its fallbacks. The "Message" dictionary and its registration, the
// translation dictionaries and their loading come later in this file; until
// translations are loaded none is found, so a message reads as its fallback
// gives. Message keys are minimal: a key's English default is filed by the
// code that owns the message (langAddMessageKeyDefault) until the dictionary
// holds them.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "AppLocale.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Message {
	const char *MessageKey; // pooled; the key
	const char *Filename;   // pooled; the file it was read from
	const char *Scope;      // pooled
	char *Description;      // a note for translators
	char *DefaultString;    // the English text (see LocallyTranslated)
	int LineNum;
	uint32_t Final : 1;
	uint32_t DoNotTranslate : 1;
	uint32_t LocallyTranslated : 1;      // DefaultString holds the text of the locale loaded for
	uint32_t FailedLocalTranslation : 1; // with the bit above: none was found, DefaultString is the fallback
	uint32_t scratchMarks : 2;
} Message;

// One translation of a message.
typedef struct TranslatedMessage {
	const char *MessageKey; // pooled
	char *TranslatedString;
} TranslatedMessage;

// Settable switches (off by default): every text is its key; a missing
// translation shows the key.
extern uint8_t gbDisableTranslation;
extern uint8_t gbShowKeyIfNoTranslation;
// Settable "quickLoadMessages": message files are not loaded and missing
// messages are not reported. Only with the default locale: setting it under
// another reports "-quickLoadMessages may not be used with a non-default
// locale." and clears it. Minimal: nothing loads message files yet.
extern uint8_t quickLoadMessages;

// The text of a message in a language (no row in the locale table: English):
// the key when translation is disabled; DefaultString of a locally
// translated message (the key for a failed one when keys are shown); else
// its translation, the key when keys are shown, or by the locale's fallback
// language DefaultString (DEFAULT), the empty text (NONE) or that language's
// translation. defaultText when the message is null or nothing applies.
const char *langTranslateMessageDefault(Language language, const Message *message, const char *defaultText);
const char *langTranslateMessage(Language language, const Message *message);
// The text of the message filed under key in the "Message" dictionary, by
// the rules above; defaultText (null) when there is none.
const char *langTranslateMessageKeyDefault(Language language, const char *key, const char *defaultText);
const char *langTranslateMessageKey(Language language, const char *key);

// The translation of the message's key in a language, or null.
TranslatedMessage *langFindTranslatedMessage(Language language, const Message *message);

// Minimal: files the English default text of a message key (first filing
// wins; the texts must outlive the process).
void langAddMessageKeyDefault(const char *key, const char *defaultText);
// *estr receives the text of a key in a language with named arguments:
// (name, value text) pairs ending with a null name; each "{Name}" of the text
// becomes its value, other braces stay. An unknown key gives "[UNTRANSLATED]"
// and the key.
void langFormatMessageKey(Language language, char **estr, const char *key, ...);
void langFormatMessageKeyv(Language language, char **estr, const char *key, va_list args);

// Appends a struct field as text in a language (notStruct: the column is not
// a sub-struct). Minimal: the message-reference columns come with the
// "Message" dictionary; until then every field is written as its text.
void langTranslateStructMessageField(Language language, struct ParseTable *tpi, int column, void *structptr, int index,
	char **out, bool notStruct);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The change callback of quickLoadMessages (the command records' types are
// cmdparse.h's).
void quickLoadMessagesChanged(struct Cmd *cmd, struct CmdContext *cmd_context);
#endif

