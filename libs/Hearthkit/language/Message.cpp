// Minimal: see Message.h.
#include <windows.h>

#include "Message.h"

#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "autorun.h"
#include "error.h"
#include "estring.h"
#include "messagehooks.h"
#include "textparserarrays.h"

#include <stdarg.h>
#include <string.h>

// The command callback's record types (cmdparse.h).
typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;

uint8_t gbDisableTranslation;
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

TranslatedMessage *langFindTranslatedMessage(Language language, const Message *message)
{
	// The translation dictionaries come with their loading; none is loaded.
	(void)language;
	(void)message;
	return nullptr;
}

// Steps 4-6 of the lookup: the translation, the key, or the fallback
// language's text; null when none applies.
static const char *translatedOrFallback(Language language, const Message *message)
{
	if (const TranslatedMessage *tm = langFindTranslatedMessage(language, message))
		return tm->TranslatedString ? tm->TranslatedString : "";
	if (gbShowKeyIfNoTranslation)
		return message->MessageKey;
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
	if (gbDisableTranslation)
		text = message->MessageKey;
	else if (message->LocallyTranslated)
		text = (message->FailedLocalTranslation && gbShowKeyIfNoTranslation)
			? message->MessageKey
			: (message->DefaultString ? message->DefaultString : "");
	else
		text = translatedOrFallback(language, message);
	return text ? text : defaultText;
}

const char *langTranslateMessage(Language language, const Message *message)
{
	return langTranslateMessageDefault(language, message, nullptr);
}

const char *langTranslateMessageKeyDefault(Language language, const char *key, const char *defaultText)
{
	const Message *message = key ? (const Message *)RefSystem_ReferentFromString("Message", key) : nullptr;
	return langTranslateMessageDefault(language, message, defaultText);
}

const char *langTranslateMessageKey(Language language, const char *key)
{
	return langTranslateMessageKeyDefault(language, key, nullptr);
}

// ---- Message keys (minimal) -------------------------------------------------------

enum { MESSAGE_KEY_DEFAULTS_MAX = 256 };
static struct {
	const char *key;
	const char *text;
} sKeyDefaults[MESSAGE_KEY_DEFAULTS_MAX];
static volatile long sKeyDefaultsCount;
static volatile int32_t sKeyDefaultsLock;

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
	while (InterlockedCompareExchange((volatile LONG *)&sKeyDefaultsLock, 1, 0) != 0)
		Sleep(0);
	if (!findKeyDefault(key) && sKeyDefaultsCount < MESSAGE_KEY_DEFAULTS_MAX) {
		sKeyDefaults[sKeyDefaultsCount].key = key;
		sKeyDefaults[sKeyDefaultsCount].text = defaultText;
		// readers see the entry complete before the count covers it
		InterlockedIncrement(&sKeyDefaultsCount);
	}
	InterlockedExchange((volatile LONG *)&sKeyDefaultsLock, 0);
}

void langFormatMessageKeyv(Language language, char **estr, const char *key, va_list args)
{
	(void)language; // no translations are loaded yet
	if (!estr)
		return;
	estrClear(estr);
	const char *text = key ? findKeyDefault(key) : nullptr;
	if (!text) {
		estrConcatf(estr, "[UNTRANSLATED]%s", key ? key : "");
		return;
	}
	const char *names[16];
	const char *values[16];
	int count = 0;
	va_list va;
	va_copy(va, args);
	for (const char *name; count < 16 && (name = va_arg(va, const char *)) != nullptr; count++) {
		names[count] = name;
		values[count] = va_arg(va, const char *);
	}
	va_end(va);
	for (const char *p = text; *p;) {
		const char *open = strchr(p, '{');
		if (!open) {
			estrAppend2(estr, p);
			break;
		}
		estrConcat(estr, p, (uint32_t)(open - p));
		const char *close = strchr(open + 1, '}');
		int found = -1;
		if (close)
			for (int i = 0; i < count && found < 0; i++)
				if (strlen(names[i]) == (size_t)(close - open - 1) && !strncmp(names[i], open + 1, close - open - 1))
					found = i;
		if (found >= 0) {
			estrAppend2(estr, values[found] ? values[found] : "");
			p = close + 1;
		} else {
			estrConcat(estr, open, 1);
			p = open + 1;
		}
	}
}

void langFormatMessageKey(Language language, char **estr, const char *key, ...)
{
	va_list args;
	va_start(args, key);
	langFormatMessageKeyv(language, estr, key, args);
	va_end(args);
}

void langTranslateStructMessageField(Language language, ParseTable *tpi, int column, void *structptr, int index,
	char **out, bool notStruct)
{
	(void)language, (void)notStruct;
	FieldWriteText(tpi, column, structptr, index, out, 0);
}

// The core reaches this layer through its table (messagehooks.h), filled
// before the other constructors run; the library's link options name
// hkMessageHooksInstalled, which keeps this module in every program.
extern "C" int hkMessageHooksInstalled;
int hkMessageHooksInstalled;

// The core's key lookup: the dictionary's message, else the key's filed
// default (what langFormatMessageKey formats), else null.
static const char *langTranslateMessageKeyOrFiled(Language language, const char *key)
{
	const char *text = langTranslateMessageKey(language, key);
	return text ? text : key ? findKeyDefault(key) : nullptr;
}

static int langQuickLoadMessagesOn(void)
{
	return quickLoadMessages;
}

__attribute__((constructor(101))) static void langInstallMessageHooks(void)
{
	hkMessageHooks.translateMessage = langTranslateMessage;
	hkMessageHooks.translateMessageKey = langTranslateMessageKeyOrFiled;
	hkMessageHooks.addMessageKeyDefault = langAddMessageKeyDefault;
	hkMessageHooks.formatMessageKeyv = langFormatMessageKeyv;
	hkMessageHooks.translateStructMessageField = langTranslateStructMessageField;
	hkMessageHooksInstalled = 1;
	errorSetQuickLoadMessagesQuery(langQuickLoadMessagesOn);
}

// Declared in GlobalTypes.h: the product's display name is a message.
const char *GetProductDisplayName(Language language)
{
	return langTranslateMessageKey(language, GetProductDisplayNameKey());
}
