// Minimal: see Message.h.
#include "Message.h"

#include "autorun.h"

uint8_t gbDisableTranslation;
uint8_t gbShowKeyIfNoTranslation;
AUTO_CMD_INT(gbDisableTranslation, DisableTranslation);
AUTO_CMD_INT(gbShowKeyIfNoTranslation, ShowKeyIfNoTranslation);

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
