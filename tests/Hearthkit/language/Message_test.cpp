// Translating a message: the switches, locally translated messages and the
// locale's fallback language (no translation is loaded).
#include "hk_test.h"

#include "Message.h"
#include "GlobalTypes.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "AppLocale_h_enums.h"
#include "Message_h_ast.h"
#include "ResourceInfo.h"
#include "StringFormat.h"
#include "httpxpathsupport.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "textparserread.h"
#include "textparserclone.h"
#include "parsetable.h"
#include "earray.h"

#include <string>
#include "estring.h"

namespace {

// Every locale of the table is valid (development mode would read English
// only), and no translation files are read: the start-up's loader is taken
// out (after the start-up, whose environment comes first).
struct AllLocales : testing::Environment {
	void SetUp() override
	{
		englishOnly = 0;
		englishOnlyGiven = 1;
		// With no loader, a locale without translations goes straight to its fallback.
		msgSetTranslationsLoader(nullptr);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new AllLocales);

// Sets both translation switches for a scope. The initializer list saves the old values before the
// body overwrites them, and the destructor puts them back even when a failed assertion leaves the
// test early.
struct Switches {
	uint8_t disable, showKey;
	Switches(uint8_t d, uint8_t s) : disable(gbDisableTranslation), showKey(gbShowKeyIfNoTranslation)
	{
		gbDisableTranslation = d;
		gbShowKeyIfNoTranslation = s;
	}
	~Switches()
	{
		gbDisableTranslation = disable;
		gbShowKeyIfNoTranslation = showKey;
	}
};

// Builds a message on the stack that borrows its strings. It is neither filed in the dictionary
// nor owner of its text, so it must not go through StructDestroy.
Message makeMessage(const char *key, const char *defaultString, bool local, bool failed)
{
	Message m = {};
	m.MessageKey = key;
	m.DefaultString = (char *)defaultString;
	m.LocallyTranslated = local;
	m.FailedLocalTranslation = failed;
	return m;
}

} // namespace

TEST(Message, TranslateByTheRules)
{
	Message plain = makeMessage("Msg_Apple", "Apple", false, false);
	Message noText = makeMessage("Msg_Empty", nullptr, false, false);
	Message noKey = makeMessage(nullptr, "Keyless", false, false);
	Message local = makeMessage("Msg_Local", "Pomme", true, false);
	Message failed = makeMessage("Msg_Failed", "Apple", true, true);

	struct Case {
		const char *what;
		const Message *message;
		Language language;
		uint8_t disable, showKey;
		// The caller's text, used when there is no message or when a key is wanted and the message
		// has none. It does not replace a missing translation: with fallback NONE the result is an
		// empty string, not "dflt".
		const char *defaultText;
		const char *expected;
	};
	// clang-format off
	const Case cases[] = {
		{"no message",                 nullptr, LANGUAGE_ENGLISH, 0, 0, "dflt", "dflt"},
		{"no message, no default",     nullptr, LANGUAGE_ENGLISH, 0, 0, nullptr, nullptr},
		{"English",                    &plain,  LANGUAGE_ENGLISH, 0, 0, "dflt", "Apple"},
		{"fallback DEFAULT",           &plain,  LANGUAGE_GERMAN, 0, 0, "dflt", "Apple"},
		{"fallback NONE",              &plain,  LANGUAGE_TCHINESE, 0, 0, "dflt", ""},
		{"no locale row reads English", &plain, LANGUAGE_CZECH, 0, 0, "dflt", "Apple"},
		{"no DefaultString",           &noText, LANGUAGE_ENGLISH, 0, 0, "dflt", ""},
		{"disabled: the key",          &plain,  LANGUAGE_GERMAN, 1, 0, "dflt", "Msg_Apple"},
		{"disabled, no key",           &noKey,  LANGUAGE_GERMAN, 1, 0, "dflt", "dflt"},
		{"disabled before local",      &local,  LANGUAGE_GERMAN, 1, 0, "dflt", "Msg_Local"},
		{"locally translated",         &local,  LANGUAGE_TCHINESE, 0, 0, "dflt", "Pomme"},
		{"local, keys shown",          &local,  LANGUAGE_GERMAN, 0, 1, "dflt", "Pomme"},
		{"failed local",               &failed, LANGUAGE_GERMAN, 0, 0, "dflt", "Apple"},
		{"failed local, keys shown",   &failed, LANGUAGE_GERMAN, 0, 1, "dflt", "Msg_Failed"},
		{"untranslated, keys shown",   &plain,  LANGUAGE_FRENCH, 0, 1, "dflt", "Msg_Apple"},
		{"keys shown, no key",         &noKey,  LANGUAGE_FRENCH, 0, 1, "dflt", "dflt"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Lives for one pass of the loop, so no case sees the switches of the one before.
		Switches sw(c.disable, c.showKey);
		const char *text = langTranslateMessageDefault(c.language, c.message, c.defaultText);
		if (!c.expected) {
			EXPECT_EQ(text, nullptr);
		} else {
			EXPECT_STREQ(text, c.expected);
		}
	}
}

TEST(Message, TranslateWithoutDefault)
{
	Message plain = makeMessage("Msg_Apple", "Apple", false, false);
	Message noKey = makeMessage(nullptr, "Keyless", false, false);
	EXPECT_STREQ(langTranslateMessage(LANGUAGE_SPANISH, &plain), "Apple");
	EXPECT_EQ(langTranslateMessage(LANGUAGE_SPANISH, nullptr), nullptr);
	// Translation is disabled from here to the end of the test. A message without a key then has
	// nothing to show, and with no default text the answer is null.
	Switches sw(1, 0);
	EXPECT_EQ(langTranslateMessage(LANGUAGE_SPANISH, &noKey), nullptr);
	// Asks for the loaded translation alone; the fallback to English is not part of this lookup.
	EXPECT_EQ(langFindTranslatedMessage(LANGUAGE_GERMAN, &plain), nullptr) << "no translation is loaded";
}

TEST(Message, EnglishOnlyReadsEveryLanguageAsEnglish)
{
	Message plain = makeMessage("Msg_Apple", "Apple", false, false);
	// Traditional Chinese has fallback NONE and normally gives an empty text. With English only
	// its locale row does not count, and the message reads as English. The flag is cleared again
	// because it is global and the other tests need all locales.
	englishOnly = 1;
	EXPECT_STREQ(langTranslateMessage(LANGUAGE_TCHINESE, &plain), "Apple") << "no valid locale row: English";
	englishOnly = 0;
	EXPECT_STREQ(langTranslateMessage(LANGUAGE_TCHINESE, &plain), "");
}

TEST(Message, FormatMessageKeyFillsNamedArguments)
{
	// The first text filed for a key stays, so the second call changes nothing.
	langAddMessageKeyDefault("Test_Took", "{Who} took {Count} of {Count} {What}");
	langAddMessageKeyDefault("Test_Took", "second filing is ignored");
	// Takes up the report that the missing key causes; its content is checked in a later test.
	HkAssertRecorder rec;
	struct Case {
		const char *key;
		const char *expected;
	} cases[] = {
		{"Test_Took", "pre:Ann took 3 of 3 {Unknown Token What}"},
		{"Test_Missing", "pre:[UNTRANSLATED]Test_Missing"},
	};
	for (const Case &c : cases) {
		// Starts with some text to show that formatting appends and does not overwrite.
		char *text = estrCreateFromStr("pre:");
		langFormatMessageKey(LANGUAGE_ENGLISH, &text, c.key, STRFMT_STRING("Who", "Ann"), STRFMT_INT("Count", 3),
			STRFMT_END);
		EXPECT_STREQ(text, c.expected);
		estrDestroy(&text);
	}
}

TEST(Message, QuickLoadOnlyWithTheDefaultLocale)
{
	HkAssertRecorder rec;
	EXPECT_EQ(quickLoadMessages, 0) << "off by default";
	quickLoadMessages = 1;
	// Called by hand in place of the command that changes the flag. It inspects the current value
	// and the locale, and turns the flag off again if the two do not go together.
	quickLoadMessagesChanged(NULL, NULL);
	EXPECT_EQ(quickLoadMessages, 1);
	EXPECT_EQ(rec.count(), 0);
	setCurrentLocale(3);
	quickLoadMessagesChanged(NULL, NULL);
	EXPECT_EQ(quickLoadMessages, 0);
	// Must hold before the last report is read.
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "-quickLoadMessages may not be used with a non-default locale.");
	// The previous call has already turned the flag off, so the same locale now gives no second
	// report.
	quickLoadMessagesChanged(NULL, NULL); // off: nothing to say
	EXPECT_EQ(rec.count(), 1);
	setCurrentLocale(0);
}

namespace {

// A message of the "Message" dictionary for the test's life.
struct Filed {
	Message *m;
	// Files the message under the key pointer the message itself holds. The local flag is set
	// first, so the message is complete when it becomes visible.
	Filed(const char *key, const char *text, bool local = false)
	{
		m = msgCreate(key, nullptr, nullptr, text);
		m->LocallyTranslated = local;
		RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "test");
	}
	// Takes out its own message and no other, so several of these can be alive in one test.
	~Filed() { RefSystem_RemoveReferentWithReason(m, 1, "test"); }
};

// A translation dictionary standing in a locale's slot for the test's life.
struct Translations {
	// The locale's slot in gTranslationDicts, looked up from the language.
	int index;
	// The global slot points straight at this member, so the object must stay where it is while it
	// is in use.
	TranslatedMessageDictionary dict = {};
	std::vector<TranslatedMessage> rows;
	Translations(Language language, std::initializer_list<std::pair<const char *, const char *>> texts)
		: index(locGetIndexByLanguage(language))
	{
		rows.reserve(texts.size());
		for (const auto &t : texts)
			rows.push_back(TranslatedMessage{t.first, (char *)t.second});
		// Pointers into the vector are taken after all rows are in; a vector that still grew could
		// move them.
		for (TranslatedMessage &r : rows)
			eaPush(&dict.Message, &r);
		// The lookup table is built from the array, so this comes after the rows are pushed and
		// before the dictionary goes into its slot.
		msgRebuildTranslationLookup(&dict);
		gTranslationDicts[index] = &dict;
	}
	// The slot is emptied first, so no lookup can reach the dictionary while its parts are freed.
	// It is set to null, not to an earlier dictionary, so the locale should have none loaded
	// beforehand. The rows themselves belong to the vector.
	~Translations()
	{
		gTranslationDicts[index] = nullptr;
		eaDestroy(&dict.Message);
		stashTableDestroy(dict.sLookupTable);
	}
};

} // namespace

TEST(Message, FormatByKeyDefaultAndMissing)
{
	// Just one of the keys below is in the dictionary; the others test what stands in for a
	// message.
	Filed hello("Msg_Test_Hello", "Hello {Who}");
	struct Case {
		const char *what;
		Language language;
		const char *key, *defaultText;
		uint8_t quick;
		// A key that is not found uses the default text, and without one a placeholder with the
		// key. Such a placeholder is reported, except when messages were skipped on purpose. A
		// language with fallback NONE appends nothing and reports nothing.
		const char *expected;
		const char *report; // null: nothing reported
	};
	// clang-format off
	const Case cases[] = {
		{"message of the dictionary", LANGUAGE_ENGLISH, "Msg_Test_Hello", "ignored {Who}", 0, "pre:Hello xyz", nullptr},
		{"default stands in", LANGUAGE_ENGLISH, "CmdParse_UnknownCommand_Test", "Unknown Command: {Command}", 0,
			"pre:Unknown Command: xyz", nullptr},
		{"missing key", LANGUAGE_ENGLISH, "Msg_Test_Nowhere", nullptr, 0, "pre:[UNTRANSLATED]Msg_Test_Nowhere",
			"Invalid message key Msg_Test_Nowhere.  Putting '[UNTRANSLATED]Msg_Test_Nowhere' in the text as placeholder."},
		{"missing key, messages skipped", LANGUAGE_ENGLISH, "Msg_Test_Nowhere", nullptr, 1,
			"pre:[UNTRANSLATED]Msg_Test_Nowhere", nullptr},
		{"missing key, fallback NONE", LANGUAGE_TCHINESE, "Msg_Test_Nowhere", nullptr, 0, "pre:", nullptr},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		HkAssertRecorder rec;
		quickLoadMessages = c.quick;
		char *text = estrCreateFromStr("pre:");
		int result = langFormatMessageKeyDefault(c.language, &text, c.key, c.defaultText, STRFMT_STRING("Who", "xyz"),
			STRFMT_STRING("Command", "xyz"), STRFMT_END);
		// Reset right after the call, before any check, so the flag does not reach other tests.
		quickLoadMessages = 0;
		EXPECT_STREQ(text, c.expected);
		// The call returns 1 when a real text was appended. "pre:Hello xyz" expects 1; "pre:"
		// alone and the [UNTRANSLATED] placeholder expect 0.
		EXPECT_EQ(result, strcmp(c.expected, "pre:") && !strstr(c.expected, "UNTRANSLATED") ? 1 : 0);
		if (c.report) {
			EXPECT_EQ(rec.contains(c.report), 1);
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
		estrDestroy(&text);
	}
	// A message struct: its key with its parameters.
	StrFmtParam who = {(char *)"Who", (char *)"Bo", 0, 0, 's'};
	MessageStruct ms = {};
	ms.Key = (char *)"Msg_Test_Hello";
	eaPush(&ms.Params, &who);
	// A null string is a valid start; the call creates it.
	char *text = nullptr;
	EXPECT_EQ(langFormatMessageStruct(LANGUAGE_ENGLISH, &text, &ms, nullptr), 1);
	EXPECT_STREQ(text, "Hello Bo");
	// Frees the array; the parameter in it is a local variable.
	eaDestroy(&ms.Params);
	estrClear(&text);
	EXPECT_EQ(langFormatMessage(LANGUAGE_ENGLISH, &text, nullptr, STRFMT_END), 0) << "no message appends nothing";
	EXPECT_STREQ(text, "");
	estrDestroy(&text);
}

TEST(Message, TranslationsAndTheirFallbacks)
{
	Filed apple("Msg_Test_Apple", "Apple");
	Filed blank("Msg_Test_Blank", "Blank");
	Filed local("Msg_Test_Local", "Pomme locale", true);
	// "Msg_Test_Local" has a German entry on purpose: if the dictionary were asked, "Apfel" would
	// come back instead of the message's own text.
	Translations german(LANGUAGE_GERMAN, {{"Msg_Test_Apple", "Apfel"}, {"Msg_Test_Blank", ""},
											 {"Msg_Test_Local", "Apfel"}});
	struct Case {
		Language language;
		const char *key, *expected;
	} cases[] = {
		{LANGUAGE_GERMAN, "Msg_Test_Apple", "Apfel"},
		{LANGUAGE_GERMAN, "Msg_Test_Blank", ""},             // an empty translation is the text, not the default
		{LANGUAGE_GERMAN, "Msg_Test_Local", "Pomme locale"}, // locally translated: no dictionary asked
		{LANGUAGE_CZECH, "Msg_Test_Apple", "Apple"},         // no locale row: English
		{LANGUAGE_FRENCH, "Msg_Test_Apple", "Apple"},        // not loaded: fallback DEFAULT
		{LANGUAGE_GERMAN, "Msg_Test_Nowhere", "dflt"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.key);
		EXPECT_STREQ(langTranslateMessageKeyDefault(c.language, c.key, "dflt"), c.expected);
	}
	// Declared after the loop, so the cases above run with keys hidden. French has no dictionary
	// here, and the key now replaces the English fallback.
	Switches keys(0, 1);
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Msg_Test_Apple"), "Msg_Test_Apple");
}

namespace {
int gLoads;
Translations *gLoaded;
// Stands in for the real loader. The first call leaves the slot empty, like a load that found
// nothing, the second fills it, and later calls merely count.
void countingLoader(int localeIndex)
{
	gLoads++;
	if (gLoads == 2)
		gLoaded = new Translations(locGetLanguage(localeIndex), {{"Msg_Test_Pear", "Poire"}});
}
} // namespace

TEST(Message, MissingLocaleLoadsOnDemandUntilItLoads)
{
	Filed pear("Msg_Test_Pear", "Pear");
	msgSetTranslationsLoader(countingLoader);
	gLoads = 0;
	// The first lookup calls the loader, finds the slot still empty and falls back to English. The
	// second calls it again and gets "Poire". The third finds the slot filled, so the count stays
	// at 2.
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Msg_Test_Pear"), "Pear"); // the load left nothing
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Msg_Test_Pear"), "Poire"); // tried again
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_FRENCH, "Msg_Test_Pear"), "Poire");
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_ENGLISH, "Msg_Test_Pear"), "Pear");
	EXPECT_EQ(gLoads, 2) << "loaded once it is there; English never loads";
	// A client loads its locale at start-up or not at all.
	GlobalType own = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_CLIENT);
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Msg_Test_Pear"), "Pear");
	EXPECT_EQ(gLoads, 2);
	SetAppGlobalType(own);
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_GERMAN, "Msg_Test_Pear"), "Pear");
	EXPECT_EQ(gLoads, 3) << "any other process loads the missing locale";
	// The loader is taken out before the French slot is emptied; otherwise a lookup in a later
	// test would call it again.
	msgSetTranslationsLoader(nullptr);
	delete gLoaded;
}

TEST(Message, EnumNamesTranslate)
{
	// Enum names are messages with the key StaticDefine_, the enum's name, an underscore and the
	// entry's name. The calls below reach this one message by enum name or table and by value or
	// entry name.
	Filed german("StaticDefine_Language_GERMAN", "Deutsch");
	std::string longName(3000, 'v');
	// The lookup cuts the key it builds to 2047 characters. The prefix takes 22, so 2025 of the
	// 3000 letters remain, and the message is filed under exactly that cut key.
	std::string longKey = ("StaticDefine_Language_" + longName).substr(0, 2047);
	Filed cut(longKey.c_str(), "cut");
	EXPECT_STREQ(langTranslateStaticDefineInt(LANGUAGE_ENGLISH, "Language", LANGUAGE_GERMAN), "Deutsch");
	EXPECT_STREQ(langTranslateStaticDefineIntByDefine(LANGUAGE_ENGLISH, LanguageEnum, LANGUAGE_GERMAN), "Deutsch");
	EXPECT_STREQ(langTranslateStaticDefineValue(LANGUAGE_ENGLISH, LanguageEnum, "GERMAN"), "Deutsch");
	EXPECT_STREQ(langTranslateStaticDefineKey(LANGUAGE_ENGLISH, "Language", "GERMAN"), "Deutsch");
	EXPECT_STREQ(langTranslateStaticDefineKey(LANGUAGE_ENGLISH, "Language", longName.c_str()), "cut");
	EXPECT_STREQ(StaticDefineTranslate(LANGUAGE_ENGLISH, LanguageEnum, LANGUAGE_GERMAN), "Deutsch");
	EXPECT_EQ(StaticDefineGetMessage(LanguageEnum, LANGUAGE_GERMAN), german.m);
	// FRENCH is a valid entry without a message, which gives null. An unknown enum or a null table
	// gives the fixed error text instead.
	EXPECT_EQ(langTranslateStaticDefineInt(LANGUAGE_ENGLISH, "Language", LANGUAGE_FRENCH), nullptr);
	EXPECT_STREQ(langTranslateStaticDefineInt(LANGUAGE_ENGLISH, "NoSuchEnumAnywhere", 1), "Invalid StaticDefine/Key");
	EXPECT_STREQ(langTranslateStaticDefineIntByDefine(LANGUAGE_ENGLISH, nullptr, 1), "Invalid StaticDefine/Key");
	EXPECT_STREQ(langTranslateStaticDefineValue(LANGUAGE_ENGLISH, nullptr, "GERMAN"), "Invalid StaticDefine/Key");
}

TEST(Message, UniqueAndTerseKeys)
{
	// Adler-32 of "Wikipedia" is 0x11E60398: "4ys6u0" in base 36.
	EXPECT_STREQ(msgCreateTerseKey("Msg", "Wikipedia"), "Msg.4ys6u0");
	EXPECT_STREQ(msgCreateUniqueKey("Msg", "Wikipedia", nullptr), "Msg.4ys6u0");
	// The checksum covers the whole seed with its name space: "ns:Wikipedia" sums to 0x1E4604B3,
	// or 8ee65v. The unique key then carries the name space in front of the prefix.
	EXPECT_STREQ(msgCreateUniqueKey("Msg", "ns:Wikipedia", nullptr), "ns:Msg.8ee65v");
	EXPECT_STREQ(msgCreateTerseKey("Msg", "ns:Wikipedia"), "Msg.8ee65v") << "terse keys carry no name space";
	{
		// With the keys ending in 0 and 1 taken, the unique key counts on to the first free one,
		// ending in 2.
		Filed taken("Msg.4ys6u0", "one");
		Filed next("Msg.4ys6u1", "two");
		EXPECT_STREQ(msgCreateUniqueKey("Msg", "Wikipedia", nullptr), "Msg.4ys6u2");
		// The third argument is a key the caller already holds. It is compared without case and
		// does not count as taken, and the result has the computed spelling.
		EXPECT_STREQ(msgCreateUniqueKey("Msg", "Wikipedia", "MSG.4YS6U1"), "Msg.4ys6u1") << "the caller's own key";
		// Terse keys are not checked against the dictionary, so the taken key comes back.
		EXPECT_STREQ(msgCreateTerseKey("Msg", "Wikipedia"), "Msg.4ys6u0");
		Message *m = msgCreateFromSeed("Msg", "Wikipedia", "a note", "text", "Scope");
		EXPECT_STREQ(m->MessageKey, "Msg.4ys6u2");
		// The seed leads to the key the message already has, so its scope and description stay and
		// the old scope is returned. A different key, as in the next call, replaces both and
		// returns the new scope.
		EXPECT_STREQ(msgUpdateKeyFromSeed(m, "Msg", "Wikipedia", "other note", "Other"), "Scope");
		EXPECT_STREQ(m->Description, "a note") << "the key did not change";
		EXPECT_STREQ(msgUpdateKey(m, "Msg.New", "new note", "New"), "New");
		EXPECT_STREQ(m->Description, "new note");
		// This message was not filed in the dictionary, so the test frees it.
		StructDestroy(parse_Message, m);
	}
	struct Bad {
		// An empty seed gives an empty key, and an empty prefix gives the seed unchanged; both are
		// reported.
		const char *prefix, *seed, *result, *report;
	} bad[] = {
		{"Msg", "", "", "Null or empty message key seed used with msgCreateUniqueKey()!"},
		{"", "Seed", "Seed", "Null or empty prefix used with msgCreateUniqueKey()!"},
	};
	for (const Bad &b : bad) {
		HkAssertRecorder rec;
		EXPECT_STREQ(msgCreateUniqueKey(b.prefix, b.seed, nullptr), b.result);
		EXPECT_EQ(rec.contains(b.report), 1) << b.report;
	}
	HkAssertRecorder rec;
	// The results are not looked at; these two calls are made for their reports.
	msgCreateTerseKey(nullptr, "Seed");
	msgCreateTerseKey("Msg", nullptr);
	EXPECT_EQ(rec.contains("Null or empty prefix used with msgCreateTerseKey()!"), 1);
	EXPECT_EQ(rec.contains("Null or empty message key seed used with msgCreateTerseKey()!"), 1);
}

TEST(Message, ValidMessagesAndAccessors)
{
	Message m = {};
	// A message with neither key nor text is not valid.
	EXPECT_FALSE(isValidMessage(&m));
	m.MessageKey = "Msg_Test_Valid";
	m.DefaultString = (char *)"ok";
	EXPECT_TRUE(isValidMessage(&m));
	// C3 opens a two-byte sequence, and "(" cannot be its second byte.
	m.DefaultString = (char *)"\xC3(";
	EXPECT_FALSE(isValidMessage(&m)) << "malformed UTF-8";
	EXPECT_EQ(msgGetScope(nullptr), nullptr);
	EXPECT_FALSE(msgGetFinal(nullptr));
	msgSetFinal(&m, true);
	msgSetDoNotTranslate(&m, true);
	// The three flags are independent: setting two leaves the third clear.
	EXPECT_TRUE(msgGetFinal(&m) && msgGetDoNotTranslate(&m) && !msgGetLocallyTranslated(&m));
}

TEST(Message, MessageFieldsOfOtherStructs)
{
	Filed apple("Msg_Test_FieldApple", "Apple");
	struct Holder {
		DisplayMessage shown;
		RefHandle ref;
		int count;
	} h = {};
	// Columns are addressed by their index in this table, counting the two header rows: 2 is the
	// embedded message, 3 the reference by name and 4 a plain number.
	ParseTable table[] = {
		{"Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL},
		{"{", TOK_START, 0, 0, NULL, 0, NULL},
		{"Shown", TOK_STRUCT_X, offsetof(Holder, shown), sizeof(DisplayMessage), parse_DisplayMessage, 0, NULL},
		{"Ref", TOK_REFERENCE_X, offsetof(Holder, ref), 0, (void *)"Message", 0, NULL},
		{"Count", TOK_INT_X, offsetof(Holder, count), 0, NULL, 0, NULL},
		{"}", TOK_END, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	h.count = 7;
	h.shown.Message = apple.m;
	h.ref = (RefHandle)1; // named, not present
	// A reference to a message that is not in the dictionary still knows its key, which is what
	// the [UNTRANSLATED: ...] text shows.
	RefSystem_SetHandleFromStringWithReason("Message", "Msg_Test_FieldAbsent", &h.ref, "test");
	char *out = nullptr;
	struct Case {
		int column;
		const char *expected;
	} cases[] = {{2, "Apple"}, {3, "[UNTRANSLATED: Msg_Test_FieldAbsent]"}, {4, "7"}};
	for (const Case &c : cases) {
		// Emptied between cases, so the comparison sees the text of one column.
		estrClear(&out);
		EXPECT_TRUE(langTranslateStructMessageField(LANGUAGE_ENGLISH, table, c.column, &h, 0, &out, 0, __FILE__,
			__LINE__));
		EXPECT_STREQ(out, c.expected);
	}
	// An embedded message without a pointer prints "(null)", unlike the absent reference above,
	// which has a key to show.
	h.shown.Message = nullptr;
	estrClear(&out);
	langTranslateStructMessageField(LANGUAGE_ENGLISH, table, 2, &h, 0, &out, 0, __FILE__, __LINE__);
	EXPECT_STREQ(out, "(null)");
	// The reference system was given the address of this local handle, so it must be removed
	// before the struct goes out of scope.
	RefSystem_RemoveHandleWithReason(&h.ref, "test");
	estrDestroy(&out);
}

TEST(Message, DictionaryAsksTheServerOutsideServers)
{
	const ResourceDictionarySettings *s = resDictGetSettings("Message");
	ASSERT_NE(s, nullptr) << "registered at start-up";
	// This process asks for missing messages and does not provide them to others.
	EXPECT_TRUE(s->bRequestMissingData);
	EXPECT_FALSE(s->bProvideMissingData);
	EXPECT_TRUE(s->bNamesAreKeys);
	EXPECT_EQ(resGetDictionary("Message")->iMaxUnreferenced, 100);
	ASSERT_NE(gTranslationDicts, nullptr);
}

TEST(Message, MonitorPages)
{
	Filed apple("Msg_Test_PageApple", "Apple");
	const CustomXPathDomain *domain = xpathFindCustomDomain(".message");
	ASSERT_NE(domain, nullptr);
	// The hint that ends the errors about the bracketed form. The error for a path without
	// brackets carries its own hint, so the loop does not add this one there.
	const char *const help = " (format should be .message[messagekey].language)";
	struct Case {
		const char *path, *error;
	} cases[] = {
		{".message[Msg_Test_PageApple", "Error - expected ]"},
		{".message[Msg_Test_PageApple]ENGLISH", "Error - expected . after ]"},
		{".message[Msg_Test_PageApple].KLINGON", "Error - didn't recognize language KLINGON"},
		{".message[Msg_Test_Nowhere].ENGLISH", "Error - didn't recognize message key Msg_Test_Nowhere"},
		{".message.KLINGON", "Error - expected [ or .Language (format should be .message[messagekey].language or "
							 "message.language)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		// A fresh record for each path; an error string left in it belongs to the caller and is
		// freed at the end of the pass.
		StructInfoForHttpXpath record = {};
		domain->immediate(c.path, nullptr, 9, &record, (GetHttpFlags)0);
		std::string want = c.error;
		if (!strstr(c.error, "or message.language"))
			want += help;
		EXPECT_STREQ(record.ErrorString, want.c_str());
		estrDestroy(&record.ErrorString);
	}
	StructInfoForHttpXpath record = {};
	domain->immediate(".message[Msg_Test_PageApple].ENGLISH", nullptr, 9, &record, (GetHttpFlags)0);
	// The record names the type of its struct through this table, so it is checked before the
	// cast.
	ASSERT_EQ(record.pLocalTPI, (void *)parse_MessageHttpWrapper);
	MessageHttpWrapper *w = (MessageHttpWrapper *)record.pLocalStruct;
	EXPECT_STREQ(w->Translated, "Apple");
	EXPECT_EQ(w->Language, LANGUAGE_ENGLISH);
	// The page made this struct for the caller, who has to destroy it.
	StructDestroy(parse_MessageHttpWrapper, w);
	record = {};
	domain->immediate(".message.ENGLISH", nullptr, 9, &record, (GetHttpFlags)0);
	ASSERT_EQ(record.pLocalTPI, (void *)parse_AllMessagesList);
	AllMessagesList *all = (AllMessagesList *)record.pLocalStruct;
	// The page lists the whole dictionary, which may hold more than this test's message, so the
	// test searches for its own entry instead of counting.
	bool found = false;
	for (int i = 0; i < eaSize(&all->Messages); i++)
		found |= !strcmp(all->Messages[i]->Name, "Msg_Test_PageApple") && !strcmp(all->Messages[i]->Value, "Apple");
	EXPECT_TRUE(found);
	StructDestroy(parse_AllMessagesList, all);
}

TEST(Message, VoiceOverColumns)
{
	// Filed before the parsing, so that the key in the text resolves to this message.
	Filed pear("Msg_Test_VoPear", "Pear");
	// A DisplayMessage accepts the old voice-over columns and drops them.
	DisplayMessage plain = {};
	EXPECT_TRUE(ParserReadText("{\r\n\tMessage Msg_Test_VoPear\r\n\tLegacyAudioEvent Vo/Pear\r\n\tHasVO 1\r\n}\r\n",
		parse_DisplayMessage, &plain, 0, "plain", __FUNCTION__, __LINE__));
	EXPECT_EQ((const void *)plain.Message, (const void *)pear.m);
	// DisplayMessageWithVO keeps them beside the message's own columns.
	DisplayMessageWithVO vo = {};
	EXPECT_TRUE(ParserReadText("{\r\n\tMessage Msg_Test_VoPear\r\n\tLegacyAudioEvent Vo/Pear\r\n\tHasVO 1\r\n}\r\n",
		parse_DisplayMessageWithVO, &vo, 0, "vo", __FUNCTION__, __LINE__));
	EXPECT_EQ((const void *)vo.Msg.Message, (const void *)pear.m);
	EXPECT_STREQ(vo.LegacyAudioEvent, "Vo/Pear");
	EXPECT_EQ(vo.HasVO, 1);
	char *text = nullptr;
	ParserWriteText(&text, parse_DisplayMessageWithVO, &vo, 0, 0, 0, 0, 0, nullptr);
	ASSERT_TRUE(text);
	// The embedded message's columns are written at the outer level, without a column of their
	// own. The tab in the search keeps the key, which also begins with Msg, from matching.
	EXPECT_EQ(std::string(text).find("\tMsg"), std::string::npos) << "the marker column writes nothing: " << text;
	EXPECT_NE(std::string(text).find("Msg_Test_VoPear"), std::string::npos) << text;
	EXPECT_NE(std::string(text).find("HasVO 1"), std::string::npos) << text;
	estrDestroy(&text);
	// Both structs are on the stack: this releases what the parser put in them, not the structs
	// themselves.
	StructDeInitVoid(parse_DisplayMessage, &plain);
	StructDeInitVoid(parse_DisplayMessageWithVO, &vo);
}

// The file name column owns its text: a message whose file was set, copied
// or replaced is freed without complaint.
TEST(Message, FileNamesAreOwnedByTheMessage)
{
	// Covers the whole life of both messages and is read after they are destroyed, so a bad free
	// of a file name would show.
	HkAssertRecorder rec;
	Message *m = msgCreate("FileOwned.Key", nullptr, nullptr, "text");
	msgSetFilename(m, "messages/a.ms");
	// Replaces a name that is already set, which has to release the earlier text.
	msgSetFilename(m, "messages/b.ms");
	EXPECT_STREQ(msgGetFilename(m), "messages/b.ms");
	Message *copy = (Message *)StructClone(parse_Message, m);
	EXPECT_STREQ(msgGetFilename(copy), "messages/b.ms");
	// The copy has its own file name: clearing it and destroying the copy must leave the original
	// fit to be destroyed after it.
	msgSetFilename(copy, nullptr);
	EXPECT_EQ(msgGetFilename(copy), nullptr);
	StructDestroy(parse_Message, copy);
	StructDestroy(parse_Message, m);
	EXPECT_EQ(rec.asserts(), 0);
}
