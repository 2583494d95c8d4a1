// Translating a message: the switches, locally translated messages and the
// locale's fallback language (no translation is loaded).
#include "hk_test.h"

#include "Message.h"
#include "hk_asserthook.h"
#include "estring.h"

namespace {

// Every locale of the table is valid (development mode would read English only).
struct AllLocales : testing::Environment {
	void SetUp() override
	{
		englishOnly = 0;
		englishOnlyGiven = 1;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new AllLocales);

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
	Switches sw(1, 0);
	EXPECT_EQ(langTranslateMessage(LANGUAGE_SPANISH, &noKey), nullptr);
	EXPECT_EQ(langFindTranslatedMessage(LANGUAGE_GERMAN, &plain), nullptr) << "no translation is loaded";
}

TEST(Message, EnglishOnlyReadsEveryLanguageAsEnglish)
{
	Message plain = makeMessage("Msg_Apple", "Apple", false, false);
	englishOnly = 1;
	EXPECT_STREQ(langTranslateMessage(LANGUAGE_TCHINESE, &plain), "Apple") << "no valid locale row: English";
	englishOnly = 0;
	EXPECT_STREQ(langTranslateMessage(LANGUAGE_TCHINESE, &plain), "");
}

TEST(Message, FormatMessageKeyFillsNamedArguments)
{
	langAddMessageKeyDefault("Test_Took", "{Who} took {Count} of {Count} {What}");
	langAddMessageKeyDefault("Test_Took", "second filing is ignored");
	char *text = nullptr;
	struct Case {
		const char *key;
		const char *expected;
	} cases[] = {
		{"Test_Took", "Ann took 3 of 3 {What}"}, // an argument nobody gave stays as written
		{"Test_Missing", "[UNTRANSLATED]Test_Missing"},
	};
	for (const Case &c : cases) {
		langFormatMessageKey(LANGUAGE_ENGLISH, &text, c.key, "Who", "Ann", "Count", "3", (const char *)nullptr);
		EXPECT_STREQ(text, c.expected);
	}
	langAddMessageKeyDefault("Test_Braces", "{ {Who}} {");
	langFormatMessageKey(LANGUAGE_ENGLISH, &text, "Test_Braces", "Who", "x", (const char *)nullptr);
	EXPECT_STREQ(text, "{ x} {");
	estrDestroy(&text);
}

TEST(Message, QuickLoadOnlyWithTheDefaultLocale)
{
	HkAssertRecorder rec;
	EXPECT_EQ(quickLoadMessages, 0) << "off by default";
	quickLoadMessages = 1;
	quickLoadMessagesChanged(NULL, NULL);
	EXPECT_EQ(quickLoadMessages, 1);
	EXPECT_EQ(rec.count(), 0);
	setCurrentLocale(3);
	quickLoadMessagesChanged(NULL, NULL);
	EXPECT_EQ(quickLoadMessages, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "-quickLoadMessages may not be used with a non-default locale.");
	quickLoadMessagesChanged(NULL, NULL); // off: nothing to say
	EXPECT_EQ(rec.count(), 1);
	setCurrentLocale(0);
}
