// Messages and translations (see Message.h).
#include <windows.h>

#include "Message.h"

#include "GlobalTypes.h"
#include "AppLocale_h_enums.h"
#include "Message_h_ast.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceServer.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "httpxpathsupport.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "messagehooks.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "tokenstore.h"
#include "timing_profiler.h"
#include "utf8.h"
#include "faststring.h"

#include <stdarg.h>
#include <string.h>

// The command callback's record types (cmdparse.h).
typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;

// While set, a message yields its key in place of any text; only the null-message test in
// langTranslateMessageDefault comes earlier.
uint8_t gbDisableTranslation;
// While set, a message without a row in the language shows its key. This covers English too, which
// has no rows, so English text then appears as keys.
uint8_t gbShowKeyIfNoTranslation;
AUTO_CMD_INT(gbDisableTranslation, DisableTranslation);
AUTO_CMD_INT(gbShowKeyIfNoTranslation, ShowKeyIfNoTranslation);

uint8_t quickLoadMessages;
// Only with the default locale; a second locale turns it off again.
void quickLoadMessagesChanged(Cmd *cmd, CmdContext *cmd_context)
{
	(void)cmd;
	(void)cmd_context;
	if (quickLoadMessages && getCurrentLocale() != 0) {
		Errorf(1, __FILE__, __LINE__, "-quickLoadMessages may not be used with a non-default locale.");
		quickLoadMessages = 0;
	}
}
AUTO_CMD_INT(quickLoadMessages, quickLoadMessages) ACMD_CALLBACK(quickLoadMessagesChanged)
	ACMD_COMMENT("Disables loading of messages for faster startup in development");

// ---- Translation dictionaries ------------------------------------------------------

TranslatedMessageDictionary **gTranslationDicts;
// Null until a loader is installed. msgLoadTranslations then does nothing and a lookup finds no
// dictionary.
static MsgLoadTranslationsFn sLoadTranslations;

// Hands back the loader it replaces, so a caller can put it back later.
MsgLoadTranslationsFn msgSetTranslationsLoader(MsgLoadTranslationsFn loader)
{
	MsgLoadTranslationsFn previous = sLoadTranslations;
	sLoadTranslations = loader;
	return previous;
}

// A single callback, run by langFindTranslatedMessage after a load on demand. Calling
// msgLoadTranslations directly does not run it.
static MsgLocaleLoadedFn sLocaleLoaded;

void msgSetLocaleLoadedCallback(MsgLocaleLoadedFn callback)
{
	sLocaleLoaded = callback;
}

void msgLoadTranslations(int localeIndex)
{
	if (sLoadTranslations)
		sLoadTranslations(localeIndex);
}

// Files each row under the address of its pooled key, so a lookup must pool its key through the
// same case-sensitive call. The table points at the dictionary's own rows and has to be rebuilt
// whenever rows are added, removed or replaced.
void msgRebuildTranslationLookup(TranslatedMessageDictionary *dict)
{
	if (!dict)
		return;
	if (!dict->sLookupTable)
		dict->sLookupTable = stashTableCreateAddress(128);
	else
		stashTableClear(dict->sLookupTable);
	for (int i = 0; i < eaSize(&dict->Message); i++) {
		TranslatedMessage *tm = dict->Message[i];
		if (tm && tm->MessageKey)
			stashAddPointer(dict->sLookupTable, allocAddCaseSensitiveString(tm->MessageKey), tm, true);
	}
}

// Folds an unknown or out-of-range index to 0, the locale without translations. Other results are
// therefore valid indexes into gTranslationDicts, which has LOCALE_ID_COUNT slots.
static int localeOfLanguage(Language language)
{
	int index = locGetIndexByLanguage(language);
	return index < 0 || index >= LOCALE_ID_COUNT ? 0 : index;
}

// Finds the message's row in the language, loading the language first if needed. Null means there
// is no row, which is always so for locale index 0.
TranslatedMessage *langFindTranslatedMessage(Language language, const Message *message)
{
	if (!message || !message->MessageKey)
		return nullptr;
	int index = localeOfLanguage(language);
	if (index == 0 || !gTranslationDicts)
		return nullptr;
	if (!gTranslationDicts[index] && !IsClient()) {
		msgLoadTranslations(index); // a client loads its locale at start-up or not at all
		// The command names of the loaded language; only once it loaded, so
		// that a later load still finds no table built empty.
		if (sLocaleLoaded && gTranslationDicts[index] && !IsLoginServer() && !IsAuctionServer() &&
			!IsUGCSearchManager()) {
			PERFINFO_AUTO_START("GenerateMapForLanguage");
			// The callback translates messages and so comes back into this function. By now the
			// dictionary slot is filled, so that inner lookup neither loads nor calls back again.
			sLocaleLoaded(locGetLanguage(index));
			PERFINFO_AUTO_STOP();
		}
	}
	// Read again because the load may have filled the slot. If it is still null, the next lookup
	// outside a client tries the load once more.
	TranslatedMessageDictionary *dict = gTranslationDicts[index];
	if (!dict || !dict->sLookupTable)
		return nullptr;
	void *found = nullptr;
	// The table compares addresses, not text, so an equal but unpooled key would not be found.
	stashFindPointer(dict->sLookupTable, allocAddCaseSensitiveString(message->MessageKey), &found);
	return (TranslatedMessage *)found;
}

// ---- Translating -------------------------------------------------------------------

// The translation, the key, or the fallback language's text; null when none
// applies.
static const char *translatedOrFallback(Language language, const Message *message)
{
	// English (and every language without a row) has no translations and
	// falls back to DefaultString.
	if (localeOfLanguage(language) == 0 && !gbShowKeyIfNoTranslation)
		return message->DefaultString ? message->DefaultString : "";
	// A row without text still counts as a translation and gives "", not the fallback language's
	// text.
	if (const TranslatedMessage *tm = langFindTranslatedMessage(language, message))
		return tm->TranslatedString ? tm->TranslatedString : "";
	if (gbShowKeyIfNoTranslation)
		return message->MessageKey;
	// The fallback goes one step only: the fallback language's own fallback is not followed. When
	// that language has no row either, the result is null and the caller's default text is used,
	// not DefaultString.
	Language fallback = locGetFallbackLanguageByLanguage(language);
	if (fallback == LANGUAGE_DEFAULT)
		return message->DefaultString ? message->DefaultString : "";
	if (fallback == LANGUAGE_NONE)
		return "";
	if (const TranslatedMessage *tm = langFindTranslatedMessage(fallback, message))
		return tm->TranslatedString ? tm->TranslatedString : "";
	return nullptr;
}

const char *langTranslateMessageDefault(Language language, const Message *message, const char *defaultText)
{
	if (!message)
		return defaultText;
	const char *text;
	// A locally translated message already carries its text in DefaultString, put there by
	// msgLocalizeForSend, so the translation dictionaries are not asked. With the show-key setting
	// its failure mark brings out the key instead.
	if (gbDisableTranslation)
		text = message->MessageKey;
	else if (message->LocallyTranslated)
		text = (message->FailedLocalTranslation && gbShowKeyIfNoTranslation)
			? message->MessageKey
			: (message->DefaultString ? message->DefaultString : "");
	else
		text = translatedOrFallback(language, message);
	// Only null is replaced; an empty string is a valid text and is returned as it is.
	return text ? text : defaultText;
}

// Returns null for a null message, or when neither the language nor its fallback language has a
// row.
const char *langTranslateMessage(Language language, const Message *message)
{
	return langTranslateMessageDefault(language, message, nullptr);
}

// The dictionary's handle once registered: lookups skip finding it by name.
static DictionaryHandle sMessageDict;

static DWORD sOwnerThread; // the thread that registered the dictionary

// Messages by key, and keys no message has (ASCII case folded, as the dictionary's names are
// compared), for the owning thread: open addressing, each slot valid only
// while the reference system's change count is the one it was filled under,
// so any referent change empties the cache at once.
namespace {
// The hash is compared before the text, and it lets growth move a slot without hashing its key
// again.
struct KeySlot {
	const char *key; // the dictionary's pooled name of the message
	const Message *message;
	uint32_t hash;
	uint32_t stamp;
};
KeySlot *sKeySlots;
// The table size is a power of two and sKeyMask is that size less one. sKeyCount covers only the
// slots filled under sKeyStamp.
uint32_t sKeyMask, sKeyCount, sKeyStamp;

// 32-bit FNV-1a with A-Z folded to lower case. The folding must match keyEqual, or two keys that
// compare equal would start probing at different slots and miss each other.
inline uint32_t keyHash(const char *k)
{
	uint32_t h = 2166136261u;
	for (; *k; k++) {
		unsigned char c = (unsigned char)*k;
		if (c >= 'A' && c <= 'Z')
			c += 32;
		h = (h ^ c) * 16777619u;
	}
	return h;
}

// Folds only A-Z; bytes above 127 must match exactly. The end is reached only when both strings
// end together.
inline bool keyEqual(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
		if (x >= 'A' && x <= 'Z')
			x += 32;
		if (y >= 'A' && y <= 'Z')
			y += 32;
		if (x != y)
			return false;
		if (!x)
			return true;
	}
}

// Does not look for an equal key, so the caller must have missed in keyCacheGet first.
void keyCachePut(const char *key, const Message *message, uint32_t hash)
{
	// At most half of the slots are in use: with 1024 slots the 512th entry still fits (512 x 2 =
	// 1024) and the 513th doubles the table. A free slot therefore always remains, which is what
	// ends the probe loops.
	if (!sKeySlots || (sKeyCount + 1) * 2 > sKeyMask + 1) {
		uint32_t size = sKeySlots ? (sKeyMask + 1) * 2 : 1024;
		KeySlot *old = sKeySlots;
		uint32_t oldSize = old ? sKeyMask + 1 : 0;
		sKeySlots = (KeySlot *)calloc(size, sizeof(KeySlot));
		sKeyMask = size - 1;
		sKeyCount = 0;
		// Only entries of the current stamp move over. They fill at most a quarter of the doubled
		// table, so these nested calls cannot make it grow again.
		for (uint32_t i = 0; i < oldSize; i++)
			if (old[i].key && old[i].stamp == sKeyStamp)
				keyCachePut(old[i].key, old[i].message, old[i].hash);
		free(old);
	}
	for (uint32_t i = hash & sKeyMask;; i = (i + 1) & sKeyMask) {
		KeySlot *slot = &sKeySlots[i];
		// A stale slot is taken like an empty one. Since an insert uses the first such slot, the
		// current entries of a probe run have no stale slot between them.
		if (!slot->key || slot->stamp != sKeyStamp) {
			*slot = KeySlot{key, message, hash, sKeyStamp};
			sKeyCount++;
			return;
		}
	}
}

// True with *out the message (null: none has the key) when cached.
bool keyCacheGet(const char *key, uint32_t hash, const Message **out)
{
	if (!sKeySlots)
		return false;
	for (uint32_t i = hash & sKeyMask;; i = (i + 1) & sKeyMask) {
		const KeySlot *slot = &sKeySlots[i];
		// The search can stop here, because keyCachePut would have used this slot for the key.
		if (!slot->key || slot->stamp != sKeyStamp)
			return false;
		if (slot->hash == hash && keyEqual(slot->key, key)) {
			*out = slot->message;
			return true;
		}
	}
}
} // namespace

// Finds the message of a key, through the cache on the owning thread. Null for a null, empty or
// unknown key.
static const Message *messageOfKey(const char *key)
{
	if (!key || !*key)
		return nullptr;
	DictionaryHandleOrName dict = sMessageDict ? (DictionaryHandleOrName)(intptr_t)sMessageDict : "Message";
	// The cache has no lock, so other threads go straight to the reference system. So does any
	// call made before the dictionary is registered, which then finds it by name.
	if (!sMessageDict || GetCurrentThreadId() != sOwnerThread)
		return (const Message *)RefSystem_ReferentFromString(dict, key);
	// The count must be checked before probing: a pointer cached under an older count could belong
	// to a message that has since been removed.
	uint32_t stamp = RefSystem_GetReferentChangeCount();
	if (stamp != sKeyStamp) {
		sKeyStamp = stamp; // every slot is stale now
		sKeyCount = 0;
	}
	uint32_t hash = keyHash(key);
	const Message *cached;
	if (keyCacheGet(key, hash, &cached))
		return cached;
	const Message *message = (const Message *)RefSystem_ReferentFromString(dict, key);
	if (message) {
		const char *name = RefSystem_StringFromReferent(message);
		// The dictionary's own name is stored instead of the caller's key, which may be a stack
		// buffer, as in langTranslateStaticDefineKey. If that name is not the key asked for, the
		// result is returned uncached.
		if (name && keyEqual(name, key))
			keyCachePut(name, message, hash);
	} else {
		keyCachePut(allocAddCaseSensitiveString(key), nullptr, hash); // a key asked for again and again
	}
	return message;
}

const char *langTranslateMessageKeyDefault(Language language, const char *key, const char *defaultText)
{
	return langTranslateMessageDefault(language, messageOfKey(key), defaultText);
}

const char *langTranslateMessageKey(Language language, const char *key)
{
	return langTranslateMessageKeyDefault(language, key, nullptr);
}

// ---- Filed defaults ----------------------------------------------------------------

enum { MESSAGE_KEY_DEFAULTS_MAX = 256 };
// Holds the caller's pointers without copying them, so key and text must stay valid as long as
// lookups can happen, as string literals do.
static struct {
	const char *key;
	const char *text;
} sKeyDefaults[MESSAGE_KEY_DEFAULTS_MAX];
static volatile long sKeyDefaultsCount;
static volatile int32_t sKeyDefaultsLock;

// Reads without the lock: the count is taken once, and entries below it do not change again.
// Unlike message keys, these are compared with case.
static const char *findKeyDefault(const char *key)
{
	long n = sKeyDefaultsCount;
	for (long i = 0; i < n; i++)
		if (!strcmp(sKeyDefaults[i].key, key))
			return sKeyDefaults[i].text;
	return nullptr;
}

void langAddMessageKeyDefault(const char *key, const char *defaultText)
{
	if (!key || !defaultText)
		return;
	// Writers exclude each other with this lock, giving up their time slice while it is held.
	while (InterlockedCompareExchange((volatile LONG *)&sKeyDefaultsLock, 1, 0) != 0)
		Sleep(0);
	// The first text filed for a key wins. Once 256 keys are held, further ones are ignored and
	// have no filed default.
	if (!findKeyDefault(key) && sKeyDefaultsCount < MESSAGE_KEY_DEFAULTS_MAX) {
		sKeyDefaults[sKeyDefaultsCount].key = key;
		sKeyDefaults[sKeyDefaultsCount].text = defaultText;
		// readers see the entry complete before the count covers it
		InterlockedIncrement(&sKeyDefaultsCount);
	}
	InterlockedExchange((volatile LONG *)&sKeyDefaultsLock, 0);
}

// ---- Formatting --------------------------------------------------------------------

// The text a key formats: its message, else its filed default, else the
// caller's default.
static const char *textOfKey(Language language, const char *key, const char *defaultText)
{
	// Null is passed here rather than defaultText, since otherwise the caller's default would hide
	// the filed one.
	const char *text = langTranslateMessageDefault(language, messageOfKey(key), nullptr);
	if (!text && key)
		text = findKeyDefault(key);
	return text ? text : defaultText;
}

// No text for key: nothing where the language falls back to NONE, else the
// placeholder (reported unless messages are not loaded on purpose).
static void appendMissing(Language language, char **estr, const char *key)
{
	if (locGetFallbackLanguageByLanguage(language) == LANGUAGE_NONE)
		return;
	if (!quickLoadMessages)
		Errorf(1, __FILE__, __LINE__, "Invalid message key %s.  Putting '[UNTRANSLATED]%s' in the text as placeholder.",
			key ? key : "", key ? key : "");
	estrConcatf(estr, "[UNTRANSLATED]%s", key ? key : "");
}

// Returns 1 when a text was formatted and 0 otherwise. With 0 the string may still have changed,
// because a missing key can leave its placeholder there.
int langFormatMessageKeyDefaultV(Language language, char **estr, const char *key, const char *defaultText,
	va_list args)
{
	if (!estr)
		return 0;
	const char *text = textOfKey(language, key, defaultText);
	if (!text) {
		appendMissing(language, estr, key);
		return 0;
	}
	strfmt_FromListExV(estr, text, true, language, args);
	return 1;
}

int langFormatMessageKeyDefault(Language language, char **estr, const char *key, const char *defaultText, ...)
{
	va_list args;
	va_start(args, defaultText);
	int result = langFormatMessageKeyDefaultV(language, estr, key, defaultText, args);
	va_end(args);
	return result;
}

int langFormatMessageKeyV(Language language, char **estr, const char *key, va_list args)
{
	return langFormatMessageKeyDefaultV(language, estr, key, nullptr, args);
}

int langFormatMessageKey(Language language, char **estr, const char *key, ...)
{
	va_list args;
	va_start(args, key);
	int result = langFormatMessageKeyDefaultV(language, estr, key, nullptr, args);
	va_end(args);
	return result;
}

// Works on the message alone: no filed default is tried, and a missing text returns 0 without
// adding a placeholder.
int langFormatMessage(Language language, char **estr, const Message *message, ...)
{
	const char *text = langTranslateMessage(language, message);
	if (!estr || !text)
		return 0;
	va_list args;
	va_start(args, message);
	strfmt_FromListExV(estr, text, true, language, args);
	va_end(args);
	return 1;
}

int langFormatMessageStruct(Language language, char **estr, const MessageStruct *msgStruct, const char *defaultText)
{
	if (!estr)
		return 0;
	// A null struct counts as a null key without parameters, so defaultText can still be
	// formatted.
	const char *key = msgStruct ? msgStruct->Key : nullptr;
	const char *text = textOfKey(language, key, defaultText);
	if (!text) {
		appendMissing(language, estr, key);
		return 0;
	}
	strfmt_FromStructEx(estr, text, true, language, msgStruct ? msgStruct->Params : nullptr);
	return 1;
}

// ---- Message-valued fields -------------------------------------------------------

static bool isMessageDictionary(const ParseTable *column)
{
	// A reference column keeps its dictionary's name in subtable, where a struct column keeps a
	// table pointer. The column type must therefore be checked before this is called.
	return column->subtable && !utils_stricmp((const char *)column->subtable, "Message");
}

// Appends a field's text in the language. A DisplayMessage and a reference lead to the message
// through a handle, while an embedded Message is used directly; other columns are written by the
// ordinary field writer. Returns true on every path, so null and unresolved messages show up only
// in the text.
bool langTranslateStructMessageField(Language language, ParseTable *tpi, int column, void *structptr, int index,
	char **out, int writeFlags, const char *file, int line)
{
	(void)file, (void)line;
	ParseTable *col = &tpi[column];
	int type = (int)TOK_GET_TYPE(col->type);
	const RefHandle *handle = nullptr;
	const Message *message = nullptr;
	if (type == TOK_STRUCT_X && col->subtable == parse_DisplayMessage) {
		const DisplayMessage *dm = (const DisplayMessage *)TokenStoreGetPointer(tpi, column, structptr, index, nullptr);
		handle = dm ? &dm->Message : nullptr;
		if (!handle) {
			estrAppend2(out, "(null)");
			return true;
		}
	} else if (type == TOK_REFERENCE_X && isMessageDictionary(col)) {
		handle = (const RefHandle *)((const char *)structptr + col->storeoffset);
	} else if (type == TOK_STRUCT_X && col->subtable == parse_Message) {
		message = (const Message *)TokenStoreGetPointer(tpi, column, structptr, index, nullptr);
	} else {
		FieldWriteText(tpi, column, structptr, index, out, (uint32_t)writeFlags);
		return true;
	}
	if (handle) {
		// The value 1 is a mark, not a pointer, and must be caught before the cast below. The
		// handle still gives the key, so "Foo.Bar" appears as "[UNTRANSLATED: Foo.Bar]".
		if (*handle == (RefHandle)1) {
			estrConcatf(out, "[UNTRANSLATED: %s]", RefSystem_StringFromHandle(handle));
			return true;
		}
		message = (const Message *)*handle;
	}
	if (!message) {
		estrAppend2(out, "(null)");
		return true;
	}
	// The empty default keeps a null from reaching estrAppend2 when no translation applies.
	estrAppend2(out, langTranslateMessageDefault(language, message, ""));
	return true;
}

// ---- Translated enum names -------------------------------------------------------

static const char kInvalidStaticDefine[] = "Invalid StaticDefine/Key";

// Enum "Color" and value "Red" look up "StaticDefine_Color_Red"; null parts count as empty.
// Returns null when no text is found.
const char *langTranslateStaticDefineKey(Language language, const char *enumName, const char *valueName)
{
	char key[2048];
	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "StaticDefine_%s_%s", enumName ? enumName : "",
		valueName ? valueName : "");
	return langTranslateMessageKey(language, key);
}

// A null list gives the fixed invalid text, while a missing message gives null, so callers meet
// two different failure results.
const char *langTranslateStaticDefineValue(Language language, const StaticDefine *enumList, const char *valueName)
{
	if (!enumList)
		return kInvalidStaticDefine;
	return langTranslateStaticDefineKey(language, StaticDefineGetName(enumList), valueName);
}

const char *langTranslateStaticDefineIntByDefine(Language language, const StaticDefine *enumList, int value)
{
	if (!enumList)
		return kInvalidStaticDefine;
	return langTranslateStaticDefineValue(language, enumList, StaticDefineIntRevLookup(enumList, value));
}

// An unknown or null enum name leaves the list null and so ends in the fixed invalid text.
const char *langTranslateStaticDefineInt(Language language, const char *enumName, int value)
{
	StaticDefine *list = enumName ? FindNamedStaticDefine(enumName) : nullptr;
	return langTranslateStaticDefineIntByDefine(language, list, value);
}

// ---- Keys --------------------------------------------------------------------------

bool msgKeyExists(const char *key)
{
	// A key that has only a filed default does not count as existing.
	return messageOfKey(key) != nullptr;
}

bool isValidMessage(const Message *message)
{
	return message && message->MessageKey && *message->MessageKey && message->DefaultString &&
		*message->DefaultString && UTF8StringIsValid(message->DefaultString, nullptr);
}

// The Adler-32 checksum. For "a" (97) both sums become 98, giving (98 << 16) | 98 = 6422626. Bytes
// are read as unsigned, so the result does not depend on whether char is signed.
static uint32_t adler32Of(const char *text)
{
	uint32_t a = 1, b = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		a = (a + *p) % 65521;
		b = (b + a) % 65521;
	}
	return (b << 16) | a;
}

// prefix "." and h in base 36 (no digits for 0), behind "nameSpace:" when
// given.
static void keyCandidate(char *buffer, size_t size, const char *nameSpace, const char *prefix, uint32_t h)
{
	static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
	char digits[16];
	int n = 0;
	// Digits come out lowest first and are reversed below: 98 gives 26 ('q'), then 2, so prefix
	// "Foo" makes "Foo.2q". A 32-bit value needs at most 7 digits, well within the 16 bytes.
	for (; h; h /= 36)
		digits[n++] = kDigits[h % 36];
	char reversed[16];
	for (int i = 0; i < n; i++)
		reversed[i] = digits[n - 1 - i];
	reversed[n] = 0;
	if (nameSpace && *nameSpace)
		quick_snprintf(buffer, size, size - 1, "%s:%s.%s", nameSpace, prefix, reversed);
	else
		quick_snprintf(buffer, size, size - 1, "%s.%s", prefix, reversed);
}

static bool checkKeyArgs(const char *prefix, const char *seed, const char *caller)
{
	if (!seed || !*seed) {
		devassertmsgf(0, "Null or empty message key seed used with %s()!", caller);
		return false;
	}
	if (!prefix || !*prefix) {
		devassertmsgf(0, "Null or empty prefix used with %s()!", caller);
		return false;
	}
	return true;
}

const char *msgCreateUniqueKey(const char *prefix, const char *seed, const char *currentKey)
{
	// With a usable seed but no prefix, the seed itself is returned as the key; without a seed the
	// result is "".
	if (!checkKeyArgs(prefix, seed, "msgCreateUniqueKey"))
		return seed && *seed ? seed : "";
	char nameSpace[256];
	// A name space found in the seed is put in front of the prefix, so the new key belongs to the
	// same name space. The checksum below still covers the whole seed.
	if (!resExtractNameSpace(seed, nameSpace, sizeof(nameSpace), nullptr, 0))
		nameSpace[0] = 0;
	uint32_t h = adler32Of(seed);
	char candidate[2048];
	// Counts the checksum up until a key is free, so if "Foo.2q" is taken "Foo.2r" is tried next.
	// The current key is accepted although it exists; otherwise updating a message from an
	// unchanged seed would move it to a new key each time.
	for (;; h++) {
		keyCandidate(candidate, sizeof(candidate), nameSpace, prefix, h);
		if ((currentKey && !utils_stricmp(candidate, currentKey)) || !msgKeyExists(candidate))
			return allocAddCaseSensitiveString(candidate);
	}
}

// Depends on prefix and seed alone: nothing checks whether the key is in use, and a name space in
// the seed is not carried over. Two seeds with the same checksum get the same key.
const char *msgCreateTerseKey(const char *prefix, const char *seed)
{
	if (!checkKeyArgs(prefix, seed, "msgCreateTerseKey"))
		return seed && *seed ? seed : "";
	char candidate[2048];
	keyCandidate(candidate, sizeof(candidate), nullptr, prefix, adler32Of(seed));
	return allocAddCaseSensitiveString(candidate);
}

// ---- Creating and updating ---------------------------------------------------------

static const char *pooledOrNull(const char *text)
{
	return text ? allocAddCaseSensitiveString(text) : nullptr;
}

// Key and scope are pooled strings, while description and default text are set as the message's
// own strings. Null arguments leave their fields as StructCreate made them. The caller must
// destroy the message.
Message *msgCreate(const char *key, const char *description, const char *scope, const char *defaultText)
{
	Message *m = (Message *)StructCreate(parse_Message);
	m->MessageKey = pooledOrNull(key);
	m->Scope = pooledOrNull(scope);
	if (description)
		StructSetString(&m->Description, description);
	if (defaultText)
		StructSetString(&m->DefaultString, defaultText);
	return m;
}

Message *msgCreateDefaultOnly(const char *defaultText)
{
	return msgCreate(nullptr, nullptr, nullptr, defaultText);
}

Message *msgCreateFromSeed(const char *prefix, const char *seed, const char *description, const char *defaultText,
	const char *scope)
{
	return msgCreate(msgCreateUniqueKey(prefix, seed, nullptr), description, scope, defaultText);
}

// Description and scope are replaced only when the key changes or the field is still null, so
// edited values survive repeated calls with the same key. The result is the message's scope, not
// its key.
const char *msgUpdateKey(Message *message, const char *key, const char *description, const char *scope)
{
	if (!message)
		return nullptr;
	bool changed = false;
	// Compared without case: "foo.bar" does not replace "Foo.Bar".
	if (key && (!message->MessageKey || utils_stricmp(message->MessageKey, key))) {
		message->MessageKey = allocAddCaseSensitiveString(key);
		changed = true;
	}
	if (description && (changed || !message->Description))
		StructSetString(&message->Description, description);
	if (scope && (changed || !message->Scope))
		message->Scope = allocAddCaseSensitiveString(scope);
	return message->Scope;
}

const char *msgUpdateKeyFromSeed(Message *message, const char *prefix, const char *seed, const char *description,
	const char *scope)
{
	if (!message)
		return nullptr;
	// Passing the current key lets the message keep it when the seed still leads to it.
	return msgUpdateKey(message, msgCreateUniqueKey(prefix, seed, message->MessageKey), description, scope);
}

const char *msgUpdateKeyFromSeedAndFilename(Message *message, const char *filename, const char *prefix,
	const char *seed, const char *description, const char *scope)
{
	msgSetFilename(message, filename);
	return msgUpdateKeyFromSeed(message, prefix, seed, description, scope);
}

const char *msgGetFilename(const Message *message)
{
	return message ? message->Filename : nullptr;
}

void msgSetFilename(Message *message, const char *filename)
{
	// The column owns its text (it is freed with the message).
	if (message)
		StructSetString((char **)&message->Filename, filename);
}

const char *msgGetScope(const Message *message)
{
	return message ? message->Scope : nullptr;
}

// A null scope clears the field here, whereas msgUpdateKey takes null to mean no change.
void msgSetScope(Message *message, const char *scope)
{
	if (message)
		message->Scope = pooledOrNull(scope);
}

const char *msgGetDescription(const Message *message)
{
	return message ? message->Description : nullptr;
}

void msgSetDescription(Message *message, const char *description)
{
	if (message)
		StructSetString(&message->Description, description);
}

bool msgGetFinal(const Message *message)
{
	return message && message->Final;
}

void msgSetFinal(Message *message, bool value)
{
	if (message)
		message->Final = value;
}

bool msgGetDoNotTranslate(const Message *message)
{
	return message && message->DoNotTranslate;
}

void msgSetDoNotTranslate(Message *message, bool value)
{
	if (message)
		message->DoNotTranslate = value;
}

bool msgGetLocallyTranslated(const Message *message)
{
	return message && message->LocallyTranslated;
}

void msgSetLocallyTranslated(Message *message, bool value)
{
	if (message)
		message->LocallyTranslated = value;
}

// ---- Registration ------------------------------------------------------------------

MP_DEFINE(Message);

void msgPoolQueueCompaction(void)
{
	// The pool is created when the dictionary is registered; before that there is nothing to
	// compact.
	if (memPoolMessage)
		mpQueueCompaction(memPoolMessage);
}

void msgRegisterDictionary(void)
{
	memBudgetAddStructMappingIfNew("Message", __FILE__);
	MP_CREATE(Message, 2000);
	ParserSetTableMemPool(parse_Message, &memPoolMessage);
	// The registering thread becomes the only one that uses the key cache.
	sOwnerThread = GetCurrentThreadId();
	sMessageDict = RefSystem_RegisterDictionary("Message", 0, parse_Message, 1, 0, nullptr, __FILE__, __LINE__);
	// One slot per locale index, zeroed so that each language starts as not loaded. An array that
	// already exists is kept with its contents.
	if (!gTranslationDicts)
		gTranslationDicts = (TranslatedMessageDictionary **)calloc(LOCALE_ID_COUNT, sizeof(*gTranslationDicts));
	resDictSetNamesAreKeys("Message");
	// The loader (MessageLoad) installs the validation of loaded messages
	// right after this, in the same step.
	if (!IsServer()) {
		// A program that is not a server asks for the messages it lacks. Servers go on below to
		// supply them, taking those they lack from the resource database where possible.
		resDictRequestMissingData("Message", 100, 0, resClientRequestCB);
		return;
	}
	if (IsGameServerBasedType() && isDevelopmentMode())
		resDictMaintainInfoIndex("Message", ".Name", ".Scope", nullptr, nullptr, nullptr);
	resDictProvideMissingData("Message");
	resDictGetMissingResourceFromResourceDBIfPossible("Message");
}
AUTO_RUN(msgRegisterDictionary, 200);

void msgClearServerOnlyColumns(void)
{
	// Changes the shared table itself, so the columns stay unmarked for all later use in this
	// process. The loop ends at the first unnamed or TOK_END column.
	for (ParseTable *col = parse_Message; col->name && col->type != TOK_END; col++)
		col->type &= ~TOK_SERVER_ONLY;
}

// ---- The ".message" pages ----------------------------------------------------------

static const char kFormatHelp[] = "(format should be .message[messagekey].language)";

static bool languageOfName(const char *name, Language *out)
{
	int value = StaticDefineIntGetInt(LanguageEnum, name);
	if (value < 0 || !name || !*name)
		return false;
	*out = (Language)value;
	return true;
}

// Serves one message for "[key].Language" and all messages for ".Language", either with or without
// a leading ".message". Returns true for malformed requests too; the failure is reported in
// ErrorString and no struct is set.
static bool msgMonitorMessageXPath(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	(void)args, (void)accessLevel, (void)flags;
	const char *p = rest ? rest : "";
	if (!utils_strnicmp(p, ".message", 8))
		p += 8;
	Language language;
	if (*p == '[') {
		const char *close = strchr(p + 1, ']');
		if (!close) {
			estrConcatf(&record->ErrorString, "Error - expected ] %s", kFormatHelp);
			return true;
		}
		if (close[1] != '.') {
			estrConcatf(&record->ErrorString, "Error - expected . after ] %s", kFormatHelp);
			return true;
		}
		char *key = nullptr;
		estrConcat(&key, p + 1, (uint32_t)(close - p - 1));
		// Skips "]" and ".", both checked above. For "[Foo.Bar].English" the key is "Foo.Bar" and
		// this points at "English"; the dot inside the key does no harm because the split is made
		// at the bracket.
		const char *langName = close + 2;
		if (!languageOfName(langName, &language))
			estrConcatf(&record->ErrorString, "Error - didn't recognize language %s %s", langName, kFormatHelp);
		else if (!msgKeyExists(key))
			estrConcatf(&record->ErrorString, "Error - didn't recognize message key %s %s", key, kFormatHelp);
		else {
			MessageHttpWrapper *w = (MessageHttpWrapper *)StructCreate(parse_MessageHttpWrapper);
			StructSetString(&w->MessageKey, key);
			w->Language = language;
			StructSetString(&w->Translated, langTranslateMessageKey(language, key));
			record->pLocalStruct = w;
			record->pLocalTPI = parse_MessageHttpWrapper;
			record->IsRootStruct = 1;
		}
		// Reached by the two error cases as well as by success, so the temporary key is freed in
		// each of them.
		estrDestroy(&key);
		return true;
	}
	if (*p == '.' && languageOfName(p + 1, &language)) {
		AllMessagesList *list = (AllMessagesList *)StructCreate(parse_AllMessagesList);
		RefDictIterator it;
		RefSystem_InitRefDictIterator("Message", &it);
		while (const Message *m = (const Message *)RefSystem_GetNextReferent(&it)) {
			SingleMessageNameValuePair *pair =
				(SingleMessageNameValuePair *)StructCreate(parse_SingleMessageNameValuePair);
			// The name is shared with the message, while the value is set as a string of the
			// pair's own.
			pair->Name = m->MessageKey;
			StructSetString(&pair->Value, langTranslateMessage(language, m));
			eaPush(&list->Messages, pair);
		}
		record->pLocalStruct = list;
		record->pLocalTPI = parse_AllMessagesList;
		record->IsRootStruct = 1;
		return true;
	}
	estrConcatf(&record->ErrorString,
		"Error - expected [ or .Language (format should be .message[messagekey].language or message.language)");
	return true;
}

void msgRegisterMonitorXPath(void)
{
	RegisterCustomXPathDomain(".message", msgMonitorMessageXPath, nullptr);
}
AUTO_RUN(msgRegisterMonitorXPath, 510);

// ---- The core's table ----------------------------------------------------------------

// The core reaches this layer through its table (messagehooks.h), filled
// before the other constructors run; the library's link options name
// hkMessageHooksInstalled, which keeps this module in every program.
extern "C" int hkMessageHooksInstalled;
int hkMessageHooksInstalled;

// The core's key lookup: the dictionary's message, else the key's filed
// default, else null.
static const char *langTranslateMessageKeyOrFiled(Language language, const char *key)
{
	return textOfKey(language, key, nullptr);
}

static int langQuickLoadMessagesOn(void)
{
	return quickLoadMessages;
}

static void langTranslateStructFieldHook(Language language, ParseTable *tpi, int column, void *structptr, int index,
	char **out, bool notStruct)
{
	(void)notStruct;
	langTranslateStructMessageField(language, tpi, column, structptr, index, out, 0, __FILE__, __LINE__);
}

// A message sent to a client outside edit mode: a copy holding only its key
// and, as DefaultString, the text for the client's language (its own
// translation; else by the locale's fallback: nothing for NONE, that
// language's translation or the English text; without a fallback the
// English text), marked locally translated.
static void *msgLocalizeForSend(ParseTable *table, const void *object, int languageContext)
{
	if (table != parse_Message || !object)
		return nullptr;
	const Message *m = (const Message *)object;
	Language language = (Language)languageContext;
	const char *text = nullptr;
	// A row without text counts as no translation here and goes on to the fallback, unlike in
	// translatedOrFallback, where it gives "".
	if (const TranslatedMessage *tm = langFindTranslatedMessage(language, m))
		text = tm->TranslatedString;
	// Settled before the fallback is tried: text from another language or from English is sent,
	// yet the copy is still marked as a failed translation.
	int found = text != nullptr;
	if (!found) {
		Language fallback = locGetFallbackLanguageByLanguage(language);
		if (fallback == LANGUAGE_NONE) {
			// DefaultString stays unset in the copy, which langTranslateMessageDefault reads as
			// "".
			text = nullptr;
		} else if (fallback != LANGUAGE_DEFAULT) {
			const TranslatedMessage *ft = langFindTranslatedMessage(fallback, m);
			// A fallback language without a text gives the English one here, where
			// translatedOrFallback would return null.
			text = ft && ft->TranslatedString ? ft->TranslatedString : m->DefaultString;
		} else {
			text = m->DefaultString;
		}
	}
	Message *copy = (Message *)StructCreate(parse_Message);
	copy->MessageKey = m->MessageKey;
	if (text)
		StructSetString(&copy->DefaultString, text);
	copy->LocallyTranslated = 1;
	copy->FailedLocalTranslation = found ? 0 : 1;
	if (!found && isDevelopmentMode() && errorOnSendMissingMessageTranslations) {
		const char *langName = locGetName(locGetIndexByLanguage(language));
		char file[300];
		quick_snprintf(file, sizeof(file), (unsigned)-1, "defs/ServerMessages.%s.translation", langName ? langName : "");
		ErrorFilenamef(__FILE__, __LINE__, file, "Failed to find translation in lang=%s  for message key=%s   default=%s",
			langName ? langName : "", m->MessageKey ? m->MessageKey : "", m->DefaultString ? m->DefaultString : "");
	}
	return copy;
}

// Priority 101 is the earliest that GCC and Clang leave to programs, so the table is filled before
// constructors of default priority run. For that reason the function must not rely on anything
// those constructors set up.
__attribute__((constructor(101))) static void langInstallMessageHooks(void)
{
	resServerSetSendLocalizer(msgLocalizeForSend);
	hkMessageHooks.translateMessage = langTranslateMessage;
	// The core's key lookup also finds filed defaults, while langTranslateMessageKey, called
	// directly, does not.
	hkMessageHooks.translateMessageKey = langTranslateMessageKeyOrFiled;
	hkMessageHooks.translateMessageKeyDefault = langTranslateMessageKeyDefault;
	hkMessageHooks.addMessageKeyDefault = langAddMessageKeyDefault;
	hkMessageHooks.formatMessageKeyDefaultV = langFormatMessageKeyDefaultV;
	hkMessageHooks.translateStructMessageField = langTranslateStructFieldHook;
	hkMessageHooksInstalled = 1;
	errorSetQuickLoadMessagesQuery(langQuickLoadMessagesOn);
}

// Declared in GlobalTypes.h: the product's display name is a message.
const char *GetProductDisplayName(Language language)
{
	// No default is passed, so the result is null when the product's key has no message.
	return langTranslateMessageKey(language, GetProductDisplayNameKey());
}
