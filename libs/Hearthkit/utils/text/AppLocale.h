// Locales: the fixed table of the 13 locales the system knows and the
// process-wide current locale, the English-only switch, the supported
// languages of the application, the per-product "implemented" flags and the
// options that ask for translation files of chosen locales to be made.
//
// A locale index is 0..12 into the table; 0 is English.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;

#define LOCALE_ID_COUNT 13

// The enum "Language"; its keys are the names without "LANGUAGE_" ("ENGLISH").
typedef enum Language {
	LANGUAGE_DEFAULT = 0,
	LANGUAGE_ENGLISH = 1,
	LANGUAGE_JAPANESE = 2,
	LANGUAGE_GERMAN = 3,
	LANGUAGE_FRENCH = 4,
	LANGUAGE_SPANISH = 5,
	LANGUAGE_ITALIAN = 6,
	LANGUAGE_KOREAN = 7,
	LANGUAGE_TCHINESE = 8,
	LANGUAGE_PORTUGUESE = 9,
	LANGUAGE_SCHINESE = 10,
	LANGUAGE_POLISH = 11,
	LANGUAGE_RUSSIAN = 12,
	LANGUAGE_CZECH = 13,
	LANGUAGE_DUTCH = 14,
	LANGUAGE_NORWEGIAN = 15,
	LANGUAGE_TURKISH = 16,
	LANGUAGE_NONE = 17,
	LANGUAGE_MAX = 18,
} Language;
AUTO_ENUM AEN_PREFIX(LANGUAGE_);

// One row of the locale table.
typedef struct LocaleInfo {
	const char *name;         // in commands and files
	const char *code;         // two letters
	const char *nativeName;   // UTF-8, shown to users
	uint32_t windowsLocaleId;
	int32_t language;         // Language
	uint8_t implemented;      // translations exist for this product
	int32_t fallback;         // Language of a missing translation: DEFAULT or NONE
	const char *products;     // word list of products ("!name" excludes), or null
	const char *cultureName;
} LocaleInfo;

int getCurrentLocale(void);
// Refused in English-only mode for a non-zero index (Errorf "Setting
// non-default locales is not valid in englishOnly mode."); the locale
// then stays.
void setCurrentLocale(int index);

// Out of range (outside 0..12): row 0.
Language locGetLanguage(int index);
uint32_t locGetWindowsLocaleID(int index);
const char *locGetDisplayName(int index);
const char *locGetCultureName(int index);
// When locIsValid: the row's value; else null, false, 0.
const char *locGetName(int index);
const char *locGetCode(int index);
int locIsImplemented(int index);
Language locGetFallbackLanguage(int index);
// English-only mode: index == 0; otherwise 0 <= index < 13.
int locIsValid(int index);
// 1 in English-only mode, else 13.
int locGetCount(void);

// 0 (English) when nothing matches; names and codes compare without regard
// to ASCII case.
int locGetIndexByName(const char *name);
int locGetIndexByCode(const char *code);
int locGetIndexByLanguage(Language language);
int locGetIndexByWindowsLocaleID(uint32_t id);
// All digits: the decimal value when locIsValid, else 0; otherwise by name.
int locGetIndexByNameOrNumber(const char *text);
Language locGetFallbackLanguageByLanguage(Language language);

// Appends a heap copy of the name of every valid, implemented locale.
void locGetImplementedNames(char ***names);

// False while one locale's files or the bin files are made and in programs
// that serve every language (the check below); else englishOnly, or, when
// it was not given, development mode.
int locIsEnglishOnly(void);
// Installs the check that this program serves every language (the gateway
// server and the gateway login launcher); null: no program does.
void locSetServesEveryLanguageCheck(int (*check)(void));

// The application's supported languages: a copy of the EArray32, kept sorted
// ascending, and a flag given with it.
void locSetSupportedLanguages(const int *languages, int flag);
int locGetSupportedLanguagesFlag(void);
// Asserts when never set, unless allowUnset.
const int *locGetSupportedLanguages(int allowUnset);
// English-only mode: only LANGUAGE_ENGLISH; else membership of the list.
int locIsLanguageSupported(Language language);

// Marks implemented every row whose product list names product as a word,
// and not implemented every row whose list holds "!" and the name.
void locApplyProductName(const char *product);

// The int preference "Locale" (default -1); when -1, the registry value
// "InstallLanguage" of the application's key read as a decimal Windows
// locale id. 0 unless the result is valid.
int locGetInstallLocale(void);
// Stores the preference "Locale".
void locStoreLocale(int index);
// The game preferences these two read and store, installed from above
// (the preferences sit on the struct parser, which sits on this module).
// Until then the value lives in memory only.
typedef int (*LocPrefGetInt)(const char *name, int defaultValue);
typedef void (*LocPrefStoreInt)(const char *name, int value);
void locSetPrefCalls(LocPrefGetInt getInt, LocPrefStoreInt storeInt);

// Settings and commands of the module (the command system calls them).
extern uint8_t englishOnly;          // "Only loads english dictionaries"
extern uint8_t englishOnlyGiven;     // the option was given explicitly
extern int *eaLocalesToMake;         // EArray32 of locale indexes
extern int makeOneLocaleIndex;       // 0 = not in that mode
extern char HoggFilenameForPOFileExport[260];
void locEnglishOnlyChanged(Cmd *cmd, CmdContext *cmd_context);
void locHoggFilenameChanged(Cmd *cmd, CmdContext *cmd_context);
void SetLocaleIsImplemented(const char *name, int value);
void AddLocaleToMake(const char *localeNameOrNumber);
void MakeOneLocaleOPFilesAndExit(const char *localeNameOrNumber);
