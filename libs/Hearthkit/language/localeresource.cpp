// "Messages" resources of the program's module (see localeresource.h).
#include <windows.h>

#include <string.h>

#include "AppLocale.h"
#include "autorun.h"
#include "localeresource.h"
#include "stashtable.h"
#include "superassert.h"

static const char *sEnglishData;
static int sEnglishDataSize;
static const char *sMessagesData;
static int sMessagesDataSize;
static int sCurrentLocale;
static StashTable sTranslations; // English text -> localized text; absent for English

// Locale -1 loads as English. Any locale outside the table does so here
// whether it is set or not: an invalid locale never indexes the tables.
int force_invalid_locale;
AUTO_CMD_INT(force_invalid_locale, force_invalid_locale) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9);

void *localeResourceFind(int locale, int resourceId)
{
	DWORD id = locGetWindowsLocaleID(locale);
	WORD language = (WORD)(id == 2052 ? 2052 : ((id & 0x3FF) | 0x400));
	return FindResourceExW(GetModuleHandleW(NULL), L"Messages", MAKEINTRESOURCEW(resourceId), language);
}

// The list's address and size, null and 0 when missing.
static const char *loadList(int locale, int resourceId, int *size)
{
	*size = 0;
	HRSRC res = (HRSRC)localeResourceFind(locale, resourceId);
	if (!res)
		return NULL;
	HGLOBAL handle = LoadResource(GetModuleHandleW(NULL), res);
	const char *data = handle ? (const char *)LockResource(handle) : NULL;
	if (data)
		*size = (int)SizeofResource(GetModuleHandleW(NULL), res);
	return data;
}

void localeResourceLoadEnglish(int resourceId)
{
	sEnglishData = loadList(0, resourceId, &sEnglishDataSize);
	assertmsg(sEnglishData, "Unable to load English message data");
}

// The text at str within a list of size bytes: its length up to the NUL or
// the list's end.
static size_t textLength(const char *str, const char *end) { return strnlen(str, (size_t)(end - str)); }

void localeResourceLoadLocale(int locale, int resourceId)
{
	// The program's lists do not depend on the library's English-only mode.
	if (locale < 0 || locale >= LOCALE_ID_COUNT)
		locale = 0;
	if (locale == sCurrentLocale)
		return;
	if (sTranslations) {
		stashTableDestroy(sTranslations);
		sTranslations = NULL;
	}
	sMessagesData = NULL;
	sMessagesDataSize = 0;
	sCurrentLocale = 0;
	if (locale == 0)
		return;
	int size;
	const char *data = loadList(locale, resourceId, &size);
	if (!localeResourceFind(locale, resourceId))
		return; // an accepted language without a list of its own shows English
	sMessagesData = data;
	sMessagesDataSize = data ? size : 0;
	// clang-format off
	assertmsgf(sMessagesDataSize, "Unable to load message data for locale %d", locale);
	// clang-format on
	if (!sMessagesDataSize || !sEnglishData)
		return;
	sCurrentLocale = locale;
	sTranslations = stashTableCreateWithStringKeys(64, StashDefault);
	const char *english = sEnglishData, *englishEnd = sEnglishData + sEnglishDataSize;
	const char *str = sMessagesData, *end = sMessagesData + sMessagesDataSize;
	while (english < englishEnd) {
		// clang-format off
		if (!(str < sMessagesData + sMessagesDataSize)) {
			assertmsg(str < sMessagesData + sMessagesDataSize, "Localized message data exhausted before English?");
			break;
		}
		// clang-format on
		size_t englishLength = textLength(english, englishEnd);
		size_t length = textLength(str, end);
		// A list whose last text lacks its NUL is used up to its end; the
		// table needs terminated texts, so such a text is left out.
		if (english + englishLength < englishEnd && str + length < end)
			stashAddPointer(sTranslations, english, (void *)str, true);
		english += englishLength + 1;
		str += length + 1;
	}
}

const char *localeResourceTranslate(const char *english)
{
	void *translated;
	if (english && sTranslations && stashFindPointer(sTranslations, english, &translated))
		return (const char *)translated;
	return english;
}

int localeResourceCurrentLocale(void) { return sCurrentLocale; }

const char *localeResourceEnglishText(int index)
{
	const char *str = sEnglishData, *end = sEnglishData + sEnglishDataSize;
	for (int i = 0; str && str < end; i++) {
		size_t length = textLength(str, end);
		if (str + length >= end)
			return NULL; // unterminated
		if (i == index)
			return str;
		str += length + 1;
	}
	return NULL;
}

int localeResourceEnglishSize(void) { return sEnglishDataSize; }
