// Messages: user-visible texts by key, with an English default and a
// translation per language.
//
// The messages live in the self-defining reference dictionary "Message"
// (also a resource dictionary, so clients ask a server for what they lack);
// translations live apart, one dictionary per locale in gTranslationDicts.
// Loading message and translation files (msgLoadTranslations) is the
// loader's: until one is installed nothing loads, and a lookup finds no
// translation. Code that owns a message key without a message file may file
// its English default (langAddMessageKeyDefault); such a default stands in
// for a message the dictionary lacks.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "AppLocale.h"
#include "ReferenceSystem.h"
#include "StringFormat.h"
#include "parsetable.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Message {
	const char *MessageKey; AST(NAME(MessageKey, MessageKeyVer3) KEY POOL_STRING)
	const char *Filename; AST(CURRENTFILE)        // the file it was read from
	const char *Scope; AST(POOL_STRING SERVER_ONLY) // a key scope, checked at load
	char *Description; AST(SERVER_ONLY CASE_SENSITIVE) // a note for translators
	char *DefaultString; AST(CASE_SENSITIVE)      // the English text (see LocallyTranslated)
	int LineNum; AST(LINENUM)
	uint32_t Final : 1; AST(SERVER_ONLY)
	uint32_t DoNotTranslate : 1; AST(SERVER_ONLY)
	uint32_t LocallyTranslated : 1; AST(NO_TEXT_SAVE)      // DefaultString holds the text of the locale loaded for
	uint32_t FailedLocalTranslation : 1; AST(NO_TEXT_SAVE) // with the bit above: none was found, DefaultString is the fallback
	uint32_t scratchMarks : 2; AST(NO_AST)                 // the PO export's marks
} Message;
AUTO_STRUCT;

// One translation of a message. DefaultString, the English text it was
// translated from, is read only while the loader checks for changed English
// texts; otherwise that column is read and dropped like the others of
// translation files.
typedef struct TranslatedMessage {
	const char *MessageKey; AST(NAME(MessageKey, MessageKeyVer3) KEY POOL_STRING)
	char *TranslatedString; AST(CASE_SENSITIVE)
	AST_IGNORE(Scope, Description)
	char *DefaultString; AST(CASE_SENSITIVE)
	AST_IGNORE(Updated, ClientMsg, CoreMsg, Duplicate, MsgFileName)
} TranslatedMessage;
AUTO_STRUCT;

// The translations of one locale; sLookupTable maps the pooled key (by
// address) to its TranslatedMessage and is rebuilt after every load.
typedef struct TranslatedMessageDictionary {
	TranslatedMessage **Message; AST(FORMATSTRING("MAX_ARRAY_SIZE = 2000000"))
	StashTable sLookupTable; AST(NO_AST)
} TranslatedMessageDictionary;
AUTO_STRUCT;

// A message field of another struct: a handle into "Message" and an
// editor's working copy (old files' voice-over columns are dropped).
typedef struct DisplayMessage {
	RefHandle Message; AST(DICTIONARYNAME("Message") VITAL_REF)
	uint8_t EditorCopyIsServer; AST(NO_TEXT_SAVE)
	struct Message *EditorCopy; AST(NO_TEXT_SAVE)
	AST_IGNORE(LegacyAudioEvent, HasVO)
} DisplayMessage;
AUTO_STRUCT;

// A message field with its voice-over: the DisplayMessage's columns inline,
// then the legacy audio event and whether the text has a voice-over.
typedef struct DisplayMessageWithVO {
	DisplayMessage Msg; AST(EMBEDDED_FLAT)
	const char *LegacyAudioEvent; AST(POOL_STRING)
	uint8_t HasVO;
} DisplayMessageWithVO;
AUTO_STRUCT;

typedef struct DisplayMessageList {
	DisplayMessage **Messages; AST(NAME(Messages, Message))
} DisplayMessageList;
AUTO_STRUCT;

// The top level of a message file.
typedef struct MessageList {
	struct Message **Message;
} MessageList;
AUTO_STRUCT;

// A key with named arguments, formatted in the receiver's language.
typedef struct MessageStruct {
	char *Key;
	StrFmtParam **Params;
	int LangSendRestriction; // Language
} MessageStruct;
AUTO_STRUCT;

// The answers of the ".message" monitor pages.
typedef struct MessageHttpWrapper {
	char *MessageKey;
	int Language; // Language
	char *Translated;
} MessageHttpWrapper;
AUTO_STRUCT;

typedef struct SingleMessageNameValuePair {
	const char *Name; AST(KEY POOL_STRING)
	char *Value;
} SingleMessageNameValuePair;
AUTO_STRUCT;

typedef struct AllMessagesList {
	SingleMessageNameValuePair **Messages;
} AllMessagesList;
AUTO_STRUCT;

// Per locale index (LOCALE_ID_COUNT), null until that locale is loaded.
extern TranslatedMessageDictionary **gTranslationDicts;

// Settable switches (off by default): every text is its key; a missing
// translation shows the key.
extern uint8_t gbDisableTranslation;
extern uint8_t gbShowKeyIfNoTranslation;
// Settable "quickLoadMessages": message files are not loaded and missing
// messages are not reported. Only with the default locale: setting it under
// another reports "-quickLoadMessages may not be used with a non-default
// locale." and clears it.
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

// The translation of the message's key in a language, or null. Outside a
// client, a locale whose dictionary is missing is loaded first (tried again
// on every lookup while it stays missing).
TranslatedMessage *langFindTranslatedMessage(Language language, const Message *message);

// The translation loader: fills gTranslationDicts[localeIndex] (the message
// loader installs itself at start-up; with none installed nothing loads).
typedef void (*MsgLoadTranslationsFn)(int localeIndex);
// Returns the loader installed before.
MsgLoadTranslationsFn msgSetTranslationsLoader(MsgLoadTranslationsFn loader);
void msgLoadTranslations(int localeIndex);
// Called with the language of a locale that a lookup has just loaded on
// demand (the command translation builds the main list's names there; it
// installs itself at start-up). Not called in login, auction and UGC search
// servers.
typedef void (*MsgLocaleLoadedFn)(Language language);
void msgSetLocaleLoadedCallback(MsgLocaleLoadedFn callback);
// Rebuilds the lookup table of a translation dictionary from its array.
void msgRebuildTranslationLookup(TranslatedMessageDictionary *dict);

// Files the English default text of a message key for code without a message
// file (first filing wins; the texts must outlive the process).
void langAddMessageKeyDefault(const char *key, const char *defaultText);

// Formatting appends to *estr. The argument list is strfmt_FromListEx's:
// (name, type letter, value) triples ended by a null name (STRFMT_END).
// By key: the key's text (the dictionary's message, else a filed default,
// else defaultText); none: nothing for a language that falls back to NONE,
// else "[UNTRANSLATED]" and the key, reported through Errorf unless
// quickLoadMessages is on. The result is the formatter's (0 for nothing).
int langFormatMessageKey(Language language, char **estr, const char *key, ...);
int langFormatMessageKeyV(Language language, char **estr, const char *key, va_list args);
int langFormatMessageKeyDefault(Language language, char **estr, const char *key, const char *defaultText, ...);
int langFormatMessageKeyDefaultV(Language language, char **estr, const char *key, const char *defaultText,
	va_list args);
// The message's text formatted; nothing appended and 0 when it has none.
int langFormatMessage(Language language, char **estr, const Message *message, ...);
// The text of the struct's Key formatted with its Params; a missing message
// as langFormatMessageKeyDefault with defaultText.
int langFormatMessageStruct(Language language, char **estr, const MessageStruct *msgStruct, const char *defaultText);

// Appends the text of a message-valued column: a DisplayMessage, a reference
// into "Message" ("[UNTRANSLATED: name]" for a named but absent one) or a
// Message struct, translated ("(null)" for none); any other column as its
// plain text. True.
bool langTranslateStructMessageField(Language language, ParseTable *tpi, int column, void *structptr, int index,
	char **out, int writeFlags, const char *file, int line);

// Translated enum names: the message "StaticDefine_<enum>_<value name>"
// (keys cut to 2047 characters). An unknown or null enum gives "Invalid
// StaticDefine/Key"; a value without a message, null.
const char *langTranslateStaticDefineKey(Language language, const char *enumName, const char *valueName);
const char *langTranslateStaticDefineValue(Language language, const struct StaticDefine *enumList,
	const char *valueName);
const char *langTranslateStaticDefineInt(Language language, const char *enumName, int value);
const char *langTranslateStaticDefineIntByDefine(Language language, const struct StaticDefine *enumList, int value);

// Messages and keys.
bool msgKeyExists(const char *key);
// A non-empty key and a non-empty, well-formed UTF-8 DefaultString.
bool isValidMessage(const Message *message);
// prefix "." base-36 Adler-32 of the seed (behind the seed's name space and
// ":"), counted up past keys other messages hold; currentKey (case ignored)
// is kept. Pooled.
const char *msgCreateUniqueKey(const char *prefix, const char *seed, const char *currentKey);
// prefix "." base-36 Adler-32 of the seed, pooled; no uniqueness test.
const char *msgCreateTerseKey(const char *prefix, const char *seed);
Message *msgCreate(const char *key, const char *description, const char *scope, const char *defaultText);
Message *msgCreateDefaultOnly(const char *defaultText);
Message *msgCreateFromSeed(const char *prefix, const char *seed, const char *description, const char *defaultText,
	const char *scope);
// Sets the key when it differs (case ignored); the description and scope
// when the key changed or the message has none. Returns the scope.
const char *msgUpdateKey(Message *message, const char *key, const char *description, const char *scope);
const char *msgUpdateKeyFromSeed(Message *message, const char *prefix, const char *seed, const char *description,
	const char *scope);
const char *msgUpdateKeyFromSeedAndFilename(Message *message, const char *filename, const char *prefix,
	const char *seed, const char *description, const char *scope);

// Accessors; null or false for a null message.
const char *msgGetFilename(const Message *message);
void msgSetFilename(Message *message, const char *filename);
const char *msgGetScope(const Message *message);
void msgSetScope(Message *message, const char *scope);
const char *msgGetDescription(const Message *message);
void msgSetDescription(Message *message, const char *description);
bool msgGetFinal(const Message *message);
void msgSetFinal(Message *message, bool value);
bool msgGetDoNotTranslate(const Message *message);
void msgSetDoNotTranslate(Message *message, bool value);
bool msgGetLocallyTranslated(const Message *message);
void msgSetLocallyTranslated(Message *message, bool value);

// Start-up (step 5): the "Message" pool, dictionary and translation slots.
void msgRegisterDictionary(void);
// Hands the "Message" pool to the pools' compaction (after loading).
void msgPoolQueueCompaction(void);
// Scope, description, Final and DoNotTranslate travel to clients too.
void msgClearServerOnlyColumns(void);
// The server-monitor domain ".message" (start-up step 5).
void msgRegisterMonitorXPath(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The change callback of quickLoadMessages (the command records' types are
// cmdparse.h's).
void quickLoadMessagesChanged(struct Cmd *cmd, struct CmdContext *cmd_context);
#endif
