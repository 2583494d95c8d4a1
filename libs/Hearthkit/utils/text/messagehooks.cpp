// The message layer's table (messagehooks.h).
#include "messagehooks.h"

#include "estring.h"

// Forwards translation requests to function pointers in this one shared table and supplies the
// untranslated result when the needed entry is null. The table has static storage and no
// initializer, so it starts zeroed before global constructors run, and calls made before it is
// filled take the fallbacks. The two variadic functions meet in formatKey, which works on a
// started va_list.
HkMessageHooks hkMessageHooks;

const char *msgTranslateMessage(Language language, const Message *message)
{
	return hkMessageHooks.translateMessage ? hkMessageHooks.translateMessage(language, message) : nullptr;
}

const char *msgTranslateMessageKey(Language language, const char *key)
{
	return hkMessageHooks.translateMessageKey ? hkMessageHooks.translateMessageKey(language, key) : nullptr;
}

const char *msgTranslateMessageKeyDefault(Language language, const char *key, const char *defaultText)
{
	return hkMessageHooks.translateMessageKeyDefault
		? hkMessageHooks.translateMessageKeyDefault(language, key, defaultText)
		: defaultText;
}

void msgAddMessageKeyDefault(const char *key, const char *defaultText)
{
	if (hkMessageHooks.addMessageKeyDefault)
		hkMessageHooks.addMessageKeyDefault(key, defaultText);
}

// Appends to *estr in the fallback, so earlier text stays. With no hook, a null default and key
// "Foo", it adds "[UNTRANSLATED]Foo"; a null key leaves the bare marker.
static void formatKey(Language language, char **estr, const char *key, const char *defaultText, va_list args)
{
	if (hkMessageHooks.formatMessageKeyDefaultV) {
		hkMessageHooks.formatMessageKeyDefaultV(language, estr, key, defaultText, args);
		return;
	}
	if (!estr)
		return;
	(void)language, (void)args;
	if (defaultText)
		estrAppend2(estr, defaultText); // unformatted: the formatter sits above this table
	else
		estrConcatf(estr, "[UNTRANSLATED]%s", key ? key : "");
}

void msgFormatMessageKey(Language language, char **estr, const char *key, ...)
{
	va_list args;
	va_start(args, key);
	// The null default selects the marker-and-key fallback.
	formatKey(language, estr, key, nullptr, args);
	va_end(args);
}

void msgFormatMessageKeyDefault(Language language, char **estr, const char *key, const char *defaultText, ...)
{
	va_list args;
	va_start(args, defaultText);
	formatKey(language, estr, key, defaultText, args);
	va_end(args);
}

bool msgTranslateStructField(Language language, ParseTable *tpi, int column, void *structptr, int index, char **out,
	bool notStruct)
{
	if (!hkMessageHooks.translateStructMessageField)
		return false;
	hkMessageHooks.translateStructMessageField(language, tpi, column, structptr, index, out, notStruct);
	// True means the hook was called; it returns nothing, so whether text was appended is not
	// reported.
	return true;
}
