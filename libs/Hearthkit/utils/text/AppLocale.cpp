// Locales: the locale table and the process-wide locale choice.
#include <stdlib.h>
#include <string.h>

#include "AppLocale.h"
#include "RegistryReader.h"
#include "binning.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textutil.h"

AUTO_MEMBUDGET("EngineMisc");

// clang-format off
static LocaleInfo s_locales[LOCALE_ID_COUNT] = {
	{ "English",            "EN", "English",            0x409, LANGUAGE_ENGLISH,    1, LANGUAGE_DEFAULT, NULL,    "en-US" },
	{ "ChineseTraditional", "ZI", "中文",               0x404, LANGUAGE_TCHINESE,   0, LANGUAGE_NONE,    "Vespr", "zh-TW" },
	{ "Korean",             "KO", "한국어",             0x412, LANGUAGE_KOREAN,     0, LANGUAGE_DEFAULT, NULL,    "ko-KR" },
	{ "Japanese",           "JA", "日本語",             0x411, LANGUAGE_JAPANESE,   0, LANGUAGE_DEFAULT, "Vespr", "ja-JP" },
	{ "German",             "DE", "Deutsch",            0x407, LANGUAGE_GERMAN,     1, LANGUAGE_DEFAULT, NULL,    "de-DE" },
	{ "French",             "FR", "Français",           0x40c, LANGUAGE_FRENCH,     1, LANGUAGE_DEFAULT, NULL,    "fr-FR" },
	{ "Spanish",            "ES", "Español",            0x40a, LANGUAGE_SPANISH,    0, LANGUAGE_DEFAULT, NULL,    "es-ES" },
	{ "Italian",            "IT", "Italiano",           0x410, LANGUAGE_ITALIAN,    0, LANGUAGE_DEFAULT, "Vespr", "it-IT" },
	// The first letter is the Latin P.
	{ "Russian",            "RU", "P" "усский язык",    0x419, LANGUAGE_RUSSIAN,    0, LANGUAGE_DEFAULT, "Vespr", "ru-RU" },
	{ "Polish",             "PL", "Polski",             0x415, LANGUAGE_POLISH,     0, LANGUAGE_DEFAULT, "Vespr", "pl-PL" },
	{ "ChineseSimplified",  "ZH", "中文",               0x804, LANGUAGE_SCHINESE,   0, LANGUAGE_DEFAULT, "Vespr", "zh-CN" },
	{ "Turkish",            "TR", "Türkçe",             0x41f, LANGUAGE_TURKISH,    0, LANGUAGE_DEFAULT, "Vespr", "tr-TR" },
	{ "Portuguese",         "PT", "Português",          0x416, LANGUAGE_PORTUGUESE, 0, LANGUAGE_DEFAULT, "Vespr", "pt-BR" },
};
// clang-format on

static int s_currentLocale;

uint8_t englishOnly;
uint8_t englishOnlyGiven;
int *eaLocalesToMake;
int makeOneLocaleIndex;
char HoggFilenameForPOFileExport[260];

static int *s_eaSupportedLanguages;
static uint8_t s_supportedLanguagesFlag;
static bool s_supportedLanguagesSet;

static inline int locInRange(int index)
{
	return index >= 0 && index < LOCALE_ID_COUNT;
}

static inline const LocaleInfo *locRowOr0(int index)
{
	return &s_locales[locInRange(index) ? index : 0];
}

int getCurrentLocale(void)
{
	return s_currentLocale;
}

void setCurrentLocale(int index)
{
	if (index != 0 && locIsEnglishOnly()) {
		Errorf(1, __FILE__, __LINE__, "Setting non-default locales is not valid in englishOnly mode.");
		return;
	}
	s_currentLocale = index;
}

Language locGetLanguage(int index)
{
	return (Language)locRowOr0(index)->language;
}

uint32_t locGetWindowsLocaleID(int index)
{
	return locRowOr0(index)->windowsLocaleId;
}

const char *locGetDisplayName(int index)
{
	return locRowOr0(index)->nativeName;
}

const char *locGetCultureName(int index)
{
	return locRowOr0(index)->cultureName;
}

const char *locGetName(int index)
{
	return locIsValid(index) ? s_locales[index].name : NULL;
}

const char *locGetCode(int index)
{
	return locIsValid(index) ? s_locales[index].code : NULL;
}

int locIsImplemented(int index)
{
	return locIsValid(index) ? s_locales[index].implemented : 0;
}

Language locGetFallbackLanguage(int index)
{
	return locIsValid(index) ? (Language)s_locales[index].fallback : LANGUAGE_DEFAULT;
}

int locIsValid(int index)
{
	if (locIsEnglishOnly())
		return index == 0;
	return locInRange(index);
}

int locGetCount(void)
{
	return locIsEnglishOnly() ? 1 : LOCALE_ID_COUNT;
}

// The row whose name matches without regard to case, or -1.
static int locFindByName(const char *name)
{
	for (int i = 0; name && i < LOCALE_ID_COUNT; i++)
		if (fast_stricmp(s_locales[i].name, name) == 0)
			return i;
	return -1;
}

int locGetIndexByName(const char *name)
{
	int i = locFindByName(name);
	return i < 0 ? 0 : i;
}

int locGetIndexByCode(const char *code)
{
	for (int i = 0; code && i < LOCALE_ID_COUNT; i++)
		if (fast_stricmp(s_locales[i].code, code) == 0)
			return i;
	return 0;
}

int locGetIndexByLanguage(Language language)
{
	for (int i = 0; i < LOCALE_ID_COUNT; i++)
		if (s_locales[i].language == (int32_t)language)
			return i;
	return 0;
}

int locGetIndexByWindowsLocaleID(uint32_t id)
{
	for (int i = 0; i < LOCALE_ID_COUNT; i++)
		if (s_locales[i].windowsLocaleId == id)
			return i;
	return 0;
}

static int locTextIsAllDigits(const char *text)
{
	if (!text || !*text)
		return 0;
	for (; *text; text++)
		if (*text < '0' || *text > '9')
			return 0;
	return 1;
}

int locGetIndexByNameOrNumber(const char *text)
{
	if (locTextIsAllDigits(text)) {
		int value;
		if (!StringToIntStrict(text, &value))
			return 0;
		return locIsValid(value) ? value : 0;
	}
	return locGetIndexByName(text);
}

Language locGetFallbackLanguageByLanguage(Language language)
{
	return locGetFallbackLanguage(locGetIndexByLanguage(language));
}

void locGetImplementedNames(char ***names)
{
	for (int i = 0; i < LOCALE_ID_COUNT; i++)
		if (locIsValid(i) && s_locales[i].implemented)
			eaPush(names, strdup(s_locales[i].name));
}

static int (*s_servesEveryLanguage)(void);

void locSetServesEveryLanguageCheck(int (*check)(void))
{
	s_servesEveryLanguage = check;
}

int locIsEnglishOnly(void)
{
	// Making one locale's files, making bin files and the gateway programs
	// (which serve every language) never run English-only.
	if (makeOneLocaleIndex || binIsMakeBinsMode() || (s_servesEveryLanguage && s_servesEveryLanguage()))
		return 0;
	if (englishOnly)
		return 1;
	return !englishOnlyGiven && isDevelopmentMode();
}

static int locCompareInts(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

void locSetSupportedLanguages(const int *languages, int flag)
{
	ea32Clear(&s_eaSupportedLanguages);
	for (int i = 0; i < ea32Size(&languages); i++)
		ea32Push(&s_eaSupportedLanguages, languages[i]);
	if (ea32Size(&s_eaSupportedLanguages) > 1)
		qsort(s_eaSupportedLanguages, (size_t)ea32Size(&s_eaSupportedLanguages), sizeof(int), locCompareInts);
	s_supportedLanguagesFlag = (uint8_t)flag;
	s_supportedLanguagesSet = true;
}

int locGetSupportedLanguagesFlag(void)
{
	return s_supportedLanguagesFlag;
}

const int *locGetSupportedLanguages(int allowUnset)
{
	if (!allowUnset)
		assertmsg(s_supportedLanguagesSet,
			"Trying to get supported languages array, it is not set. Either you or doing this way too early in "
			"startup, or else either the SupportedLanguages AUTO_SETTING is not being set, or the "
			"langSupportedLanguagesInit AUTO_STARTUP is not happening, or both.");
	return s_eaSupportedLanguages;
}

int locIsLanguageSupported(Language language)
{
	if (!s_supportedLanguagesSet)
		assert(s_eaSupportedLanguages);
	if (locIsEnglishOnly())
		return language == LANGUAGE_ENGLISH;
	return ea32Find(&s_eaSupportedLanguages, (int)language) >= 0;
}

void locApplyProductName(const char *product)
{
	if (!product)
		return;
	char excluded[256];
	quick_sprintf(excluded, sizeof(excluded), "!%s", product);
	for (int i = 0; i < LOCALE_ID_COUNT; i++) {
		const char *products = s_locales[i].products;
		if (!products)
			continue;
		if (StringFindWord(products, product))
			s_locales[i].implemented = 1;
		if (StringFindWord(products, excluded))
			s_locales[i].implemented = 0;
	}
}

static int s_memoryLocalePref = -1;

static int memoryPrefGetInt(const char *name, int defaultValue)
{
	(void)name;
	return s_memoryLocalePref == -1 ? defaultValue : s_memoryLocalePref;
}

static void memoryPrefStoreInt(const char *name, int value)
{
	(void)name;
	s_memoryLocalePref = value;
}

static LocPrefGetInt s_prefGetInt = memoryPrefGetInt;
static LocPrefStoreInt s_prefStoreInt = memoryPrefStoreInt;

void locSetPrefCalls(LocPrefGetInt getInt, LocPrefStoreInt storeInt)
{
	s_prefGetInt = getInt ? getInt : memoryPrefGetInt;
	s_prefStoreInt = storeInt ? storeInt : memoryPrefStoreInt;
}

int locGetInstallLocale(void)
{
	int locale = s_prefGetInt("Locale", -1);
	if (locale == -1) {
		locale = 0;
		RegReader *reader = rrCreate();
		char text[256];
		int id;
		if (rrInitForKey(reader, appRegGetKeyPath()) && rrReadString(reader, "InstallLanguage", text, sizeof(text)) &&
			StringToIntStrict(text, &id))
			locale = locGetIndexByWindowsLocaleID((uint32_t)id);
		rrDestroy(reader);
	}
	return locIsValid(locale) ? locale : 0;
}

void locStoreLocale(int index)
{
	s_prefStoreInt("Locale", index);
}

void locEnglishOnlyChanged(Cmd *cmd, CmdContext *cmd_context)
{
	(void)cmd;
	(void)cmd_context;
	englishOnlyGiven = 1;
	if (englishOnly && s_currentLocale != 0) {
		Errorf(1, __FILE__, __LINE__, "-englishOnly may not be used with a non-default locale.");
		englishOnly = 0;
	}
}
AUTO_CMD_INT(englishOnly, englishOnly) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0) ACMD_CALLBACK(locEnglishOnlyChanged)
	ACMD_COMMENT("Only loads english dictionaries");

void locHoggFilenameChanged(Cmd *cmd, CmdContext *cmd_context)
{
	(void)cmd;
	(void)cmd_context;
	pathForwardSlashes(HoggFilenameForPOFileExport);
}
AUTO_CMD_STRING(HoggFilenameForPOFileExport, HoggFilenameForPOFileExport) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_CALLBACK(locHoggFilenameChanged) ACMD_COMMENT("If set, then use this hogg for additional PO file generation");

AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0);
void SetLocaleIsImplemented(const char *name, int value)
{
	for (int i = 0; name && i < LOCALE_ID_COUNT; i++) {
		if (fast_stricmp(s_locales[i].name, name) == 0) {
			s_locales[i].implemented = value ? 1 : 0;
			s_locales[i].products = NULL;
		}
	}
}

// A decimal locale index 0..12 or a locale name; anything else is a fatal
// assertion (-1 when the handler continues).
static int locParseLocaleToMake(const char *text)
{
	int value;
	if (text && StringToIntStrict(text, &value)) {
		if (locInRange(value))
			return value;
	} else {
		int i = locFindByName(text);
		if (i >= 0)
			return i;
	}
	superassertf("0", "Unrecognized locale name or number: %s\n", 1, __FILE__, __LINE__, text ? text : "");
	return -1;
}

AUTO_COMMAND ACMD_FLAGS(0x1d) ACMD_ACCESSLEVEL(0) ACMD_COMMENT("supports both int and locale name");
void AddLocaleToMake(const char *localeNameOrNumber)
{
	int index = locParseLocaleToMake(localeNameOrNumber);
	if (index >= 0)
		ea32Push(&eaLocalesToMake, index);
}

AUTO_COMMAND ACMD_FLAGS(0x1d) ACMD_ACCESSLEVEL(0);
void MakeOneLocaleOPFilesAndExit(const char *localeNameOrNumber)
{
	int index = locParseLocaleToMake(localeNameOrNumber);
	if (index < 0)
		return;
	if (index == 0) {
		superassertf("0", "This locale is not supported for OP file generation: %s\n", 0, __FILE__, __LINE__,
			localeNameOrNumber);
		return;
	}
	ea32Push(&eaLocalesToMake, index);
	if (!makeOneLocaleIndex)
		makeOneLocaleIndex = index;
}
