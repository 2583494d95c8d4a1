/*
 * Checks the table of 13 locales and the settings built on it: the current locale, English-only
 * mode, supported languages, locales to make files for and the installed locale. A locale is an
 * index from 0 to 12, with English at 0, and the lookups by name, code, language or Windows id all
 * lead to that index. The Locale fixture resets the English-only switches and the current locale
 * around each case. It does not reset the supported-language list or the implemented flags, so the
 * case that needs an unset list comes first and the one that edits flags runs in a child process.
 */
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include "AppLocale.h"
#include "GlobalTypes.h"
#include "binning.h"
#include "Prefs.h"
#include "RegistryReader.h"
#include "earray.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "memtrack.h"

namespace {

struct LocaleEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The variable exists only so that the registration runs before main. The test framework owns the
// object, deletes it, and calls its SetUp ahead of the first case, before any earray is used.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new LocaleEnv);

// Every case starts outside English-only mode (the option given as 0) at
// locale 0.
struct Locale : testing::Test {
	void SetUp() override
	{
		englishOnly = 0;
		// Marks the 0 above as given by the user; otherwise English-only mode would follow
		// development mode.
		englishOnlyGiven = 1;
		makeOneLocaleIndex = 0;
		setCurrentLocale(0);
	}
	// Resets again afterwards, so cases outside this fixture also start from the defaults.
	void TearDown() override { SetUp(); }
	// Writes the switch directly, without locEnglishOnlyChanged, which would turn it off again
	// under a non-default locale.
	void setEnglishOnly(int on) { englishOnly = (uint8_t)on; }
};

} // namespace

TEST_F(Locale, SupportedLanguagesAssertUntilSet)
{
	// First case of the program: nothing has set the list yet.
	HkAssertRecorder rec;
	// Argument 1 means an unset list is acceptable: null comes back without a report. With 0 the
	// same state asserts.
	EXPECT_EQ(locGetSupportedLanguages(1), nullptr);
	EXPECT_EQ(rec.count(), 0);
	locGetSupportedLanguages(0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Trying to get supported languages array, it is not set. Either you or doing this way too early in startup, "
		"or else either the SupportedLanguages AUTO_SETTING is not being set, or the langSupportedLanguagesInit "
		"AUTO_STARTUP is not happening, or both.");
	rec.clear();
	// The language check has its own assert on the list, and under a recorder it goes on to answer
	// false.
	EXPECT_FALSE(locIsLanguageSupported(LANGUAGE_GERMAN));
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "s_eaSupportedLanguages");

	int *langs = NULL;
	ea32Push(&langs, (int)LANGUAGE_FRENCH);
	ea32Push(&langs, (int)LANGUAGE_ENGLISH);
	ea32Push(&langs, (int)LANGUAGE_GERMAN);
	locSetSupportedLanguages(langs, 1);
	// The array is destroyed before the list is read back, so the setter must have kept its own
	// copy.
	ea32Destroy(&langs);
	rec.clear();
	const int *got = locGetSupportedLanguages(0);
	EXPECT_EQ(rec.count(), 0);
	ASSERT_EQ(ea32Size(&got), 3);
	// The languages were pushed as French, English, German, so callers cannot rely on getting
	// their own order back.
	EXPECT_EQ(got[0], (int)LANGUAGE_ENGLISH);
	EXPECT_EQ(got[1], (int)LANGUAGE_GERMAN);
	EXPECT_EQ(got[2], (int)LANGUAGE_FRENCH);
	EXPECT_EQ(locGetSupportedLanguagesFlag(), 1);
	EXPECT_TRUE(locIsLanguageSupported(LANGUAGE_GERMAN));
	EXPECT_FALSE(locIsLanguageSupported(LANGUAGE_SPANISH));
	setEnglishOnly(1);
	// The list still holds German; the mode alone rules it out.
	EXPECT_FALSE(locIsLanguageSupported(LANGUAGE_GERMAN));
	EXPECT_TRUE(locIsLanguageSupported(LANGUAGE_ENGLISH));
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(Locale, TableRows)
{
	// clang-format off
	struct { const char *name, *code; uint32_t id; Language lang; int implemented; Language fallback; const char *culture; } rows[] = {
		{ "English",            "EN", 0x409, LANGUAGE_ENGLISH,    1, LANGUAGE_DEFAULT, "en-US" },
		{ "ChineseTraditional", "ZI", 0x404, LANGUAGE_TCHINESE,   0, LANGUAGE_NONE,    "zh-TW" },
		{ "Korean",             "KO", 0x412, LANGUAGE_KOREAN,     0, LANGUAGE_DEFAULT, "ko-KR" },
		{ "Japanese",           "JA", 0x411, LANGUAGE_JAPANESE,   0, LANGUAGE_DEFAULT, "ja-JP" },
		{ "German",             "DE", 0x407, LANGUAGE_GERMAN,     1, LANGUAGE_DEFAULT, "de-DE" },
		{ "French",             "FR", 0x40c, LANGUAGE_FRENCH,     1, LANGUAGE_DEFAULT, "fr-FR" },
		{ "Spanish",            "ES", 0x40a, LANGUAGE_SPANISH,    0, LANGUAGE_DEFAULT, "es-ES" },
		{ "Italian",            "IT", 0x410, LANGUAGE_ITALIAN,    0, LANGUAGE_DEFAULT, "it-IT" },
		{ "Russian",            "RU", 0x419, LANGUAGE_RUSSIAN,    0, LANGUAGE_DEFAULT, "ru-RU" },
		{ "Polish",             "PL", 0x415, LANGUAGE_POLISH,     0, LANGUAGE_DEFAULT, "pl-PL" },
		{ "ChineseSimplified",  "ZH", 0x804, LANGUAGE_SCHINESE,   0, LANGUAGE_DEFAULT, "zh-CN" },
		{ "Turkish",            "TR", 0x41f, LANGUAGE_TURKISH,    0, LANGUAGE_DEFAULT, "tr-TR" },
		{ "Portuguese",         "PT", 0x416, LANGUAGE_PORTUGUESE, 0, LANGUAGE_DEFAULT, "pt-BR" },
	};
	// clang-format on
	ASSERT_EQ(locGetCount(), 13);
	// Each row is read by index and then looked up by each of its keys, so a name, code, id or
	// language shared by two rows would fail here: the later row would get the earlier one's
	// index, or the reverse.
	for (int i = 0; i < 13; i++) {
		SCOPED_TRACE(rows[i].name);
		EXPECT_STREQ(locGetName(i), rows[i].name);
		EXPECT_STREQ(locGetCode(i), rows[i].code);
		EXPECT_EQ(locGetWindowsLocaleID(i), rows[i].id);
		EXPECT_EQ(locGetLanguage(i), rows[i].lang);
		EXPECT_EQ(locIsImplemented(i), rows[i].implemented);
		EXPECT_EQ(locGetFallbackLanguage(i), rows[i].fallback);
		EXPECT_STREQ(locGetCultureName(i), rows[i].culture);
		EXPECT_EQ(locGetIndexByName(rows[i].name), i);
		EXPECT_EQ(locGetIndexByCode(rows[i].code), i);
		EXPECT_EQ(locGetIndexByLanguage(rows[i].lang), i);
		EXPECT_EQ(locGetIndexByWindowsLocaleID(rows[i].id), i);
		EXPECT_EQ(locGetFallbackLanguageByLanguage(rows[i].lang), rows[i].fallback);
	}
	// The literal is split because a hex escape takes in every hex digit that follows, and the "a"
	// of "ais" would be read as part of it.
	EXPECT_STREQ(locGetDisplayName(5), "Fran\xc3\xa7" "ais");
	EXPECT_STREQ(locGetDisplayName(8), "P\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9 \xd1\x8f\xd0\xb7\xd1\x8b\xd0\xba");
	EXPECT_STREQ(locGetDisplayName(1), locGetDisplayName(10)); // both Chinese rows
}

// An index out of range reads as English for language, id, display name and culture, but gives
// null for the name and 0 for implemented. An unknown name, code or id gives index 0, which a
// caller cannot tell from English. A number counts only when the whole text is one, so "7x" is
// treated as an unknown name.
TEST_F(Locale, EdgeCases)
{
	// clang-format off
	struct { const char *what; int got, want; } cases[] = {
		{ "language of -1",              locGetLanguage(-1),                 LANGUAGE_ENGLISH },
		{ "language of 13",              locGetLanguage(13),                 LANGUAGE_ENGLISH },
		{ "locale id of 99",             (int)locGetWindowsLocaleID(99),     0x409 },
		{ "index of german",             locGetIndexByName("german"),        4 },
		{ "index of GERMAN",             locGetIndexByName("GERMAN"),        4 },
		{ "index of an unknown name",    locGetIndexByName("Klingon"),       0 },
		{ "index of null",               locGetIndexByName(NULL),            0 },
		{ "index of code fr",            locGetIndexByCode("fr"),            5 },
		{ "index of code XX",            locGetIndexByCode("XX"),            0 },
		{ "index of language CZECH",     locGetIndexByLanguage(LANGUAGE_CZECH), 0 },
		{ "index of locale id 0x413",    locGetIndexByWindowsLocaleID(0x413), 0 },
		{ "name or number 7",            locGetIndexByNameOrNumber("7"),     7 },
		{ "name or number 12",           locGetIndexByNameOrNumber("12"),    12 },
		{ "name or number 13",           locGetIndexByNameOrNumber("13"),    0 },
		{ "name or number french",       locGetIndexByNameOrNumber("french"), 5 },
		{ "name or number 7x",           locGetIndexByNameOrNumber("7x"),    0 },
		{ "name or number empty",        locGetIndexByNameOrNumber(""),      0 },
		{ "valid 12",                    locIsValid(12),                     1 },
		{ "valid 13",                    locIsValid(13),                     0 },
		{ "valid -1",                    locIsValid(-1),                     0 },
		{ "name of 13 is null",          locGetName(13) == NULL,             1 },
		{ "implemented 13",              locIsImplemented(13),               0 },
		{ "fallback of 13",              locGetFallbackLanguage(13),         0 },
		{ "display name of 99",          strcmp(locGetDisplayName(99), "English"), 0 },
		{ "culture of -5",               strcmp(locGetCultureName(-5), "en-US"), 0 },
	};
	// clang-format on
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;

	setEnglishOnly(1);
	EXPECT_TRUE(locIsEnglishOnly());
	EXPECT_EQ(locGetCount(), 1);
	EXPECT_TRUE(locIsValid(0));
	EXPECT_FALSE(locIsValid(1));
	// Row 7 exists, but in this mode only index 0 is valid, so the number is refused and falls
	// back to English.
	EXPECT_EQ(locGetIndexByNameOrNumber("7"), 0);
	EXPECT_EQ(locGetName(4), nullptr);
	EXPECT_EQ(locGetCode(4), nullptr);
	EXPECT_EQ(locIsImplemented(4), 0);
	EXPECT_EQ(locGetLanguage(4), LANGUAGE_GERMAN); // row getters ignore the mode
	char **names = NULL;
	locGetImplementedNames(&names);
	ASSERT_EQ(eaSize(&names), 1);
	EXPECT_STREQ(names[0], "English");
	// The names are copies that belong to the caller, so each string is freed along with the
	// array.
	eaDestroyEx(&names, [](void *p) { hkFree(p); });
}

TEST_F(Locale, EnglishOnlyFollowsTheModeUnlessGiven)
{
	englishOnlyGiven = 0;
	EXPECT_EQ(locIsEnglishOnly(), isDevelopmentMode());
	englishOnlyGiven = 1;
	EXPECT_FALSE(locIsEnglishOnly());
	setEnglishOnly(1);
	EXPECT_TRUE(locIsEnglishOnly());
	// Overrules the switch even though it was given as 1.
	makeOneLocaleIndex = 3; // making one locale's files is never English-only
	EXPECT_FALSE(locIsEnglishOnly());
	makeOneLocaleIndex = 0;
	// Nor is making bin files, nor a program that serves every language (the
	// gateway server and login launcher); other programs follow the switch.
	EXPECT_TRUE(locIsEnglishOnly());
	binSetMakeBinsMode(1);
	EXPECT_FALSE(locIsEnglishOnly());
	binSetMakeBinsMode(0);
	// The application type belongs to the whole process, so it is saved here and put back after
	// the loop.
	GlobalType saved = GetAppGlobalType();
	struct {
		GlobalType type;
		int englishOnly;
	} types[] = {{GLOBALTYPE_GATEWAYSERVER, 0}, {GLOBALTYPE_GATEWAYLOGINLAUNCHER, 0}, {GLOBALTYPE_GAMESERVER, 1},
		{GLOBALTYPE_GATEWAYGAMEDATA, 1}};
	for (const auto &t : types) {
		SetAppGlobalType(t.type);
		EXPECT_EQ(locIsEnglishOnly(), t.englishOnly) << t.type;
	}
	SetAppGlobalType(saved);
}

TEST_F(Locale, SetCurrentLocaleRefusedInEnglishOnlyMode)
{
	HkAssertRecorder rec;
	setCurrentLocale(4);
	EXPECT_EQ(getCurrentLocale(), 4);
	EXPECT_EQ(rec.count(), 0);
	setCurrentLocale(0);
	setEnglishOnly(1);
	setCurrentLocale(5);
	// The refused call leaves the locale as it was and raises an error, not an assert. Setting 0,
	// as below, stays allowed in this mode.
	EXPECT_EQ(getCurrentLocale(), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().msg, "Setting non-default locales is not valid in englishOnly mode.");
	setCurrentLocale(0);
	EXPECT_EQ(rec.count(), 1);
}

TEST_F(Locale, EnglishOnlyOptionWithANonDefaultLocaleIsTurnedOff)
{
	HkAssertRecorder rec;
	setCurrentLocale(4);
	englishOnly = 1;
	// The option's change callback is called by hand after the variable is written. It looks at
	// the current locale: with 4 it turns the option back off, with 0 it leaves it on.
	locEnglishOnlyChanged(NULL, NULL);
	EXPECT_EQ(englishOnly, 0);
	EXPECT_EQ(englishOnlyGiven, 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "-englishOnly may not be used with a non-default locale.");
	setCurrentLocale(0);
	englishOnly = 1;
	locEnglishOnlyChanged(NULL, NULL);
	EXPECT_EQ(englishOnly, 1);
	EXPECT_EQ(rec.count(), 1);
}

// Runs in a child: SetLocaleIsImplemented drops a row's product list for the
// rest of the process, and the rows' flags are shared by every case.
TEST_F(Locale, ProductFilterAndSetLocaleIsImplemented)
{
	// The parent starts this same case in a child and only checks its exit code; the child skips
	// this block and does the work. The text must match the case's name exactly.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("Locale.ProductFilterAndSetLocaleIsImplemented"), 0u);
		return;
	}
	locApplyProductName("Other");
	// These rows have a product list that lacks the applied name, so they stop counting as
	// implemented.
	for (int i : {1, 3, 7, 8, 9, 10, 11, 12})
		EXPECT_FALSE(locIsImplemented(i)) << i;
	locApplyProductName("Vespr");
	for (int i = 0; i < 13; i++)
		EXPECT_EQ(locIsImplemented(i), i != 2 && i != 6) << i; // Korean, Spanish have no product list
	// A row whose list was removed no longer follows the product.
	SetLocaleIsImplemented("japanese", 0);
	EXPECT_FALSE(locIsImplemented(3));
	locApplyProductName("Vespr");
	// Applying the listed product again would have turned this row back on if its list were still
	// there.
	EXPECT_FALSE(locIsImplemented(3));
	SetLocaleIsImplemented("Spanish", 1);
	EXPECT_TRUE(locIsImplemented(6));
	SetLocaleIsImplemented("Spanish", 0);
	SetLocaleIsImplemented("Japanese", 1);
}

TEST_F(Locale, LocalesToMake)
{
	HkAssertRecorder rec;
	// This list is global and the fixture does not reset it, so the case empties it before and
	// after use.
	ea32Clear(&eaLocalesToMake);
	AddLocaleToMake("German");
	AddLocaleToMake("0");
	AddLocaleToMake("12");
	EXPECT_EQ(rec.count(), 0);
	ASSERT_EQ(ea32Size(&eaLocalesToMake), 3);
	EXPECT_EQ(eaLocalesToMake[0], 4);
	EXPECT_EQ(eaLocalesToMake[1], 0);
	EXPECT_EQ(eaLocalesToMake[2], 12);
	// An unknown name looks up as index 0, the same as English, yet "0" was accepted above, so the
	// function has to tell the two apart and not judge by the index alone.
	for (const char *bad : {"13", "Klingon", "-1"}) {
		rec.clear();
		AddLocaleToMake(bad);
		ASSERT_EQ(rec.count(), 1) << bad;
		EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
		EXPECT_EQ(std::string(rec.last().msg), std::string("Unrecognized locale name or number: ") + bad + "\n");
	}
	// The recorder lets the calls return after their fatal asserts, which shows that no bad entry
	// was added.
	EXPECT_EQ(ea32Size(&eaLocalesToMake), 3);

	rec.clear();
	MakeOneLocaleOPFilesAndExit("English");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "This locale is not supported for OP file generation: English\n");
	// Index 0 also stands for making no single locale, the state in which English-only mode
	// follows its switch.
	EXPECT_EQ(makeOneLocaleIndex, 0);
	MakeOneLocaleOPFilesAndExit("French");
	MakeOneLocaleOPFilesAndExit("3");
	// The first locale, French at 5, stays; the second call does not replace it, but both are
	// appended to the list.
	EXPECT_EQ(makeOneLocaleIndex, 5);
	ASSERT_EQ(ea32Size(&eaLocalesToMake), 5);
	EXPECT_EQ(eaLocalesToMake[3], 5);
	EXPECT_EQ(eaLocalesToMake[4], 3);
	ea32Clear(&eaLocalesToMake);
}

TEST_F(Locale, HoggFilenameTurnsToForwardSlashes)
{
	strcpy(HoggFilenameForPOFileExport, "c:\\data\\extra.hogg");
	locHoggFilenameChanged(NULL, NULL);
	EXPECT_STREQ(HoggFilenameForPOFileExport, "c:/data/extra.hogg");
	HoggFilenameForPOFileExport[0] = 0;
}

namespace {

const wchar_t kTestKey[] = L"SOFTWARE\\Veldane\\HkLocaleTest";

void writeInstallLanguage(const wchar_t *text)
{
	HKEY key;
	// Opens the key if it already exists. A failed ASSERT_ leaves only this helper, and the
	// calling case runs on.
	ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL), ERROR_SUCCESS);
	// The registry wants the size in bytes with the terminator included: "1031" takes 5
	// characters, or 10 bytes.
	ASSERT_EQ(RegSetValueExW(key, L"InstallLanguage", 0, REG_SZ, (const BYTE *)text,
				  (DWORD)((wcslen(text) + 1) * sizeof(wchar_t))),
		ERROR_SUCCESS);
	RegCloseKey(key);
}

} // namespace

TEST_F(Locale, InstallLocalePrecedence)
{
	// The name becomes the last part of the registry path, so the lookup reads kTestKey and not
	// the real settings.
	appRegSetAppName("HkLocaleTest");
	RegDeleteKeyW(HKEY_CURRENT_USER, kTestKey);
	gamePrefRemove("Locale");
	EXPECT_EQ(locGetInstallLocale(), 0); // neither the preference nor the key

	// clang-format off
	struct { const wchar_t *registry; int pref; int want; } cases[] = {
		{ L"1031",  -1, 4 },   // German, decimal id
		{ L"1036",  -1, 5 },
		{ L"2052",  -1, 10 },
		{ L"0x407", -1, 0 },   // not decimal
		{ L"407",   -1, 0 },   // decimal 407 is no locale id
		{ L"",      -1, 0 },
		{ L"1031",   5, 5 },   // the preference wins
		{ L"1031",   0, 0 },
		{ L"1031",  13, 0 },   // an invalid preference gives English
	};
	// clang-format on
	for (auto &c : cases) {
		// The registry holds a Windows locale id in decimal: 1031 is 0x407, the German row at
		// index 4, and 2052 is 0x804, the simplified Chinese row at 10. In the table a preference
		// of -1 means that none is stored.
		writeInstallLanguage(c.registry);
		if (c.pref == -1)
			gamePrefRemove("Locale");
		else
			locStoreLocale(c.pref);
		EXPECT_EQ(locGetInstallLocale(), c.want) << "pref " << c.pref;
	}
	// The invalid 13 was stored as it came; it is checked only when the install locale is read.
	EXPECT_EQ(gamePrefGetInt("Locale", -1), 13);

	setEnglishOnly(1);
	gamePrefRemove("Locale");
	writeInstallLanguage(L"1031");
	// In English-only mode the German id in the registry is ignored.
	EXPECT_EQ(locGetInstallLocale(), 0);

	gamePrefRemove("Locale");
	RegDeleteKeyW(HKEY_CURRENT_USER, kTestKey);
	// The registry case below expects this name in the key path.
	appRegSetAppName("Core");
}

TEST(RegistryReader, RootsAndMissingKeys)
{
	EXPECT_EQ(rrFindRootKey("HKEY_NOWHERE\\x"), nullptr);
	EXPECT_EQ(rrFindRootKey("hkey_current_user\\SOFTWARE"), (void *)HKEY_CURRENT_USER);
	EXPECT_EQ(rrFindRootKey("HKEY_LOCAL_MACHINE\\SOFTWARE"), (void *)HKEY_LOCAL_MACHINE);
	RegReader *r = rrCreate();
	EXPECT_EQ(rrInitForKey(r, "HKEY_NOWHERE\\x"), 0);
	// Only the root has to be known here. A missing key is accepted now and shows up as a failed
	// read.
	EXPECT_EQ(rrInitForKey(r, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\HkNoSuchKey"), 1);
	char buf[16] = "x";
	EXPECT_EQ(rrReadString(r, "InstallLanguage", buf, sizeof(buf)), 0);
	rrDestroy(r);
	// Destroying null is allowed.
	rrDestroy(NULL);
	EXPECT_STREQ(appRegGetKeyPath(), "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\Core");
}
