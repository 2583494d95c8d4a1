// Name and description checks: the rule codes in their order, the character
// classes, punctuation runs, reserved and restricted names by access level,
// the charset form and the rule messages.
#include "hk_test.h"

#include <string>

#include <windows.h>

#include "AppLocale.h"
#include "charreduction.h"
#include "charreduction_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "messagehooks.h"
#include "namevalidation.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserload.h"
#include "ThreadManager.h"
#include "wordfilter.h"

extern int giCurAutoRunStep;

namespace {

struct NameEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		tmRegisterMainThread();
		int *languages = NULL;
		ea32Push(&languages, (int)LANGUAGE_ENGLISH);
		locSetSupportedLanguages(languages, 0);
		ea32Destroy(&languages);
		char full[MAX_PATH];
		GetFullPathNameA(HK_TEST_FIXTURES "/charreduction/basic", MAX_PATH, full, NULL);
		UTF8ReductionSetDataDir(full);
		// The word lists: "darn" profane anywhere, "villain" restricted as a word.
		g_pProfanityFilterSet = FilterSet_Create();
		FilterSet_AddWord(g_pProfanityFilterSet, FilterSetMode_Substring, "darn", 0);
		g_pRestrictedFilterSet = FilterSet_Create();
		FilterSet_AddWord(g_pRestrictedFilterSet, FilterSetMode_Tokenized, "villain", 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new NameEnv);

const char *const kPunct = "-' ";

int name(const char *text, const char *punct = kPunct, bool runs = true, bool ascii = false, int access = 0,
	int minLength = 1, int maxLength = 20)
{
	return StringValidateName(text, punct, minLength, maxLength, true, runs, true, true, true, ascii, access);
}

TEST(NameValidation, RuleCodes)
{
	struct Case {
		const char *text;
		int want, wantRunsAllowed;
	};
	// clang-format off
	const Case cases[] = {
		{"Mary-Ann", 0, 0}, {"Mary - Ann", 0, 0}, {"Mary -Ann", 0, 0}, {"Mary- Ann", 0, 0}, {"O'Neil", 0, 0},
		{"Mary--Ann", 1, 0}, {"Mary  Ann", 1, 0}, {"Mary - - Ann", 1, 0}, {"Mary -- Ann", 1, 0},
		{"Mary_Ann", 1, 1},         // not an allowed mark
		{"--", 1, 1}, {"-", 1, 1},  // nothing but punctuation
		{" Ann", 4, 4}, {"Ann ", 4, 4},
		{"Zo\xC3\xAB", 0, 0},       // Latin-1 letters are name characters
		{"\xE4\xB8\xAD\xE6\x96\x87", 0, 0},
		{"A\xC3\x97" "B", 1, 1},    // the multiplication sign is not
		{"Ann\xE3\x80\x80", 1, 1},  // ideographic space: white space, but no allowed mark
		{"Darnell", 5, 5},          // profane anywhere
		{"The villain", 7, 7},      // restricted word
		{"GM_Bob", 7, 7},           // reserved at access 0
		{"gm bob", 7, 7},
		{"Administrator", 7, 7},
		{"Ab\xC3", 1, 1},           // cut short: not UTF-8
		{"\x80" "Ab", 1, 1},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(name(c.text), c.want);
		EXPECT_EQ(name(c.text, kPunct, false), c.wantRunsAllowed);
	}
	EXPECT_EQ(name("GM_Bob", "-' _", true, false, 4), 0); // access 4 passes the reserved test
	EXPECT_EQ(name("Zo\xC3\xAB", kPunct, true, true), 1);  // ASCII only
	EXPECT_EQ(name("Zo\xC3\xAB", NULL, true, true), 0);    // characters not examined
	EXPECT_EQ(name("Mary_Ann", NULL), 0);
	EXPECT_EQ(StringValidateName("Ab", kPunct, 3, 10, true, true, true, true, true, false, 0), 2);
	EXPECT_EQ(StringValidateName("Ann", kPunct, 1, 2, true, true, true, true, true, false, 0), 3);
	EXPECT_EQ(StringValidateName(NULL, kPunct, 1, 2, true, true, true, true, true, false, 0), 2);
	EXPECT_EQ(StringValidateName(NULL, kPunct, 0, 2, true, true, true, true, true, false, 0), 0);
	// Without the restricted check, reserved names pass too.
	EXPECT_EQ(StringValidateName("GM_Bob", "_", 1, 20, true, true, true, true, false, false, 0), 0);
	// Length counts code points, before anything else.
	EXPECT_EQ(StringValidateName("\xC3\xA9\xC3\xA9", kPunct, 2, 2, true, true, true, true, true, false, 0), 0);
	EXPECT_EQ(StringValidateName("darn", kPunct, 5, 9, true, true, true, true, true, false, 0), 2);
}

TEST(NameValidation, ReservedPrefixes)
{
	for (const char *t : {"Admin", "admin123", "CS Rep", "cs-x", "GameMaster", "tester", "QA_1", "Customer Support"})
		EXPECT_TRUE(StringStartsWithReservedName(t)) << t;
	for (const char *t : {"Adm", "CS", "GMx", "Bob GM_", "", "Gamemast"})
		EXPECT_FALSE(StringStartsWithReservedName(t)) << t;
	EXPECT_FALSE(StringStartsWithReservedName(NULL));
	int n = 0;
	while (g_ppchReservedNames[n])
		n++;
	EXPECT_EQ(n, 33);
}

TEST(NameValidation, CharsetForm)
{
	struct Case {
		const char *text;
		bool runs;
		int want;
	};
	// clang-format off
	const Case cases[] = {
		{"Mary-Ann", true, 0}, {"Mary Ann", true, 0}, {"Stra\xC3\x9F" "e", true, 0},
		{"Mary--Ann", true, 1}, {"Mary  Ann", true, 1}, {"Mary- Ann", true, 0},
		{"Mary - Ann", true, 1},    // a third in a row
		{"Mary--Ann", false, 0},
		{"Mary!", true, 1},         // neither punctuation nor separator here
		{" Ann", true, 4}, {"Ann\xE3\x80\x80", true, 4},
		{"\xD0\xB1\xD0\xBE\xD0\xB1", true, 1},  // another charset's letters
		{"", true, 2},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(StringValidateNameCharset(c.text, 1, 20, true, c.runs, true, true, true, 0), c.want);
	}
	EXPECT_EQ(StringValidateNameCharset("", 0, 20, true, true, true, true, true, 0), 0);
	EXPECT_EQ(StringValidateNameCharset("GM_Bob", 1, 20, true, true, true, true, true, 0), 7);
}

TEST(NameValidation, RuleMessages)
{
	msgAddMessageKeyDefault("NameFormat_MinLengthError", "At least {value} characters.");
	msgAddMessageKeyDefault("NameFormat_MaxLengthError", "At most {value} characters.");
	msgAddMessageKeyDefault("NameFormat_Profanity", "Not that word.");
	msgAddMessageKeyDefault("DescriptionFormat_MaxLengthError", "Up to {value}.");
	msgAddMessageKeyDefault("DescriptionFormat_MinLengthError", "From {value}.");
	struct Case {
		bool description;
		int rule, minLength, maxLength;
		const char *want;
	};
	// clang-format off
	const Case cases[] = {
		{false, 2, -1, 0, "At least 3 characters."},
		{false, 2, 4, 0, "At least 4 characters."},
		{false, 3, 0, -1, "At most 50 characters."},
		{false, 3, 0, 12, "At most 12 characters."},
		{false, 5, 0, 0, "Not that word."},
		{false, 6, 0, 0, "[UNTRANSLATED]NameFormat_Reserved"},
		{true, 3, 0, 0, "Up to 10000."},
		{true, 2, 0, 0, "From 0."},
		{true, 1, 0, 0, "[UNTRANSLATED]DescriptionFormat_NoValidCharacters"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		char *e = estrCreateFromStr("old");
		if (c.description)
			StringGetDescriptionRuleMessage(&e, c.rule, LANGUAGE_ENGLISH);
		else
			StringGetNameRuleMessage(&e, c.rule, LANGUAGE_ENGLISH, c.minLength, c.maxLength);
		EXPECT_STREQ(e, c.want);
		estrDestroy(&e);
	}
	HkAssertRecorder rec;
	char *e = estrCreateFromStr("old");
	StringGetNameRuleMessage(&e, 8, LANGUAGE_ENGLISH, 0, 0);
	EXPECT_STREQ(e, "");
	StringGetDescriptionRuleMessage(&e, -1, LANGUAGE_ENGLISH);
	EXPECT_EQ(rec.contains("Invalid name formatting rule: 8"), 1);
	EXPECT_EQ(rec.contains("Invalid description formatting rule: -1"), 1);
	estrDestroy(&e);
}

} // namespace
