// The message layer's table (messagehooks.h).
#include "messagehooks.h"

#include "estring.h"

HkMessageHooks hkMessageHooks;

const char *msgTranslateMessage(Language language, const Message *message)
{
	return hkMessageHooks.translateMessage ? hkMessageHooks.translateMessage(language, message) : nullptr;
}

const char *msgTranslateMessageKey(Language language, const char *key)
{
	return hkMessageHooks.translateMessageKey ? hkMessageHooks.translateMessageKey(language, key) : nullptr;
}

void msgAddMessageKeyDefault(const char *key, const char *defaultText)
{
	if (hkMessageHooks.addMessageKeyDefault)
		hkMessageHooks.addMessageKeyDefault(key, defaultText);
}

void msgFormatMessageKey(Language language, char **estr, const char *key, ...)
{
	if (!hkMessageHooks.formatMessageKeyv) {
		if (estr) {
			estrClear(estr);
			estrConcatf(estr, "[UNTRANSLATED]%s", key ? key : "");
		}
		return;
	}
	va_list args;
	va_start(args, key);
	hkMessageHooks.formatMessageKeyv(language, estr, key, args);
	va_end(args);
}

bool msgTranslateStructField(Language language, ParseTable *tpi, int column, void *structptr, int index, char **out,
	bool notStruct)
{
	if (!hkMessageHooks.translateStructMessageField)
		return false;
	hkMessageHooks.translateStructMessageField(language, tpi, column, structptr, index, out, notStruct);
	return true;
}
