// Character classes from ".charset" files and reduced text from a
// ".reduxmap" set: loading, the class table and its one-class check, range
// and value mappings with their chains and cycles, reduced compare and
// search, the set's self-test and the ambiguity reports.
#include "hk_test.h"

#include <string.h>
#include <string>

#include <windows.h>

#include "AppLocale.h"
#include "alerts.h"
#include "charreduction.h"
#include "charreduction_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "timing.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparserload.h"
#include "ThreadManager.h"
#include "textparserread.h"

// Exercises code-point classes and text reduction through two process-wide tables, one for classes
// and one for mappings, which the queries read without being handed a table. Tests fill them
// either from a fixture directory or from set text parsed in memory, then check queries against
// small case lists. A global environment prepares the parser and the supported languages once, and
// the shared fixture empties both tables around its tests, because a table left over would change
// later results. Expected failures are caught by a recorder that lets the test run on and inspect
// the expression, message and data file.
extern int giCurAutoRunStep;

namespace {

struct ReductionEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		tmRegisterMainThread();
		// English is the only supported language for the whole run, and the charset choices
		// expected below rest on that.
		int *languages = NULL;
		ea32Push(&languages, (int)LANGUAGE_ENGLISH);
		locSetSupportedLanguages(languages, 0);
		ea32Destroy(&languages);
	}
};
// The namespace-scope initializer registers the environment before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ReductionEnv);

// A fixture's path in the drive form the file layer takes as absolute.
std::string fixture(const char *name)
{
	std::string unixPath = std::string(HK_TEST_FIXTURES) + "/charreduction/" + name;
	char full[MAX_PATH];
	// GetFullPathNameA returns 0 on failure and the needed size when the buffer is too small, so n
	// counts as a good length only when it is non-zero and below MAX_PATH. Otherwise the
	// unconverted path is returned.
	DWORD n = GetFullPathNameA(unixPath.c_str(), MAX_PATH, full, NULL);
	return n && n < MAX_PATH ? std::string(full) : unixPath;
}

// Both tables are cleared before a test as well as after it, so a test does not depend on what ran
// earlier, even outside this fixture.
struct Tables : testing::Test {
	void SetUp() override
	{
		CharSetDestroyClassTable();
		ReductionSetDestroyTable();
	}
	void TearDown() override
	{
		CharSetDestroyClassTable();
		ReductionSetDestroyTable();
		// The data directory is global too. Resetting it keeps a later load from reading this
		// test's fixture files.
		UTF8ReductionSetDataDir(NULL);
	}
};

// A reduction set list holding one set "name" with the given body.
ReductionSetList *listFromText(const char *body, const char *name = "Test")
{
	// The closing brace follows the body directly, so a body has to end with a newline. The caller
	// owns the returned list and must destroy it. The checks below are non-fatal, so a list comes
	// back even when parsing failed or gave no set.
	std::string text = std::string("ReductionSet ") + name + "\n{\n" + body + "}\n";
	ReductionSetList *list = (ReductionSetList *)StructCreate(parse_ReductionSetList);
	EXPECT_TRUE(ParserReadText(text.c_str(), parse_ReductionSetList, list, 0, "test", __FUNCTION__, __LINE__)) << text;
	EXPECT_EQ(eaSize(&list->eaReductionSets), 1);
	return list;
}

void buildFrom(const char *body)
{
	ReductionSetList *list = listFromText(body);
	// A failed parse has already been reported, and the size test keeps index 0 from being read in
	// an empty list.
	if (eaSize(&list->eaReductionSets))
		ReductionSetBuildTable(list->eaReductionSets[0]);
	// The list goes away as soon as the table is built, so later reductions run on the table
	// alone. An earlier table is not cleared here; callers that build several in a row do that
	// themselves.
	StructDestroy(parse_ReductionSetList, list);
}

std::string reduce(const char *text)
{
	char *e = NULL;
	UTF8ReduceString(text, &e);
	// "(null)" tells a string that was never created from an empty one. Reducing "" must give "",
	// so the marker would make that case fail.
	std::string s = e ? e : "(null)";
	estrDestroy(&e);
	return s;
}

TEST_F(Tables, FilesLoadAndTheFirstSupportedCharsetDecides)
{
	UTF8ReductionSetDataDir(fixture("basic").c_str());
	gPrinted.clear();
	printfSetHook(capturePrint);
	LoadLanguageCharset();
	printfSetHook(NULL);
	EXPECT_STREQ(gpcLoadedCharSetName, "Latin");
	// Other output during the load is tolerated here, while the PrintCharSetName check further
	// down compares everything printed.
	EXPECT_NE(gPrinted.find("LoadLanguageCharset - charset=Latin\n"), std::string::npos) << gPrinted;
	struct Case {
		const char *ch;
		int basic, extended, punctuation, separator;
	};
	// clang-format off
	const Case cases[] = {
		{"a", 1, 0, 0, 0}, {"m", 1, 0, 0, 0}, {"Z", 1, 0, 0, 0}, {"7", 1, 0, 0, 0},
		{"\xC3\x80", 0, 1, 0, 0}, {"\xC3\x84", 0, 1, 0, 0}, {"\xC3\x96", 0, 1, 0, 0}, {"\xC3\x9F", 0, 1, 0, 0},
		{"\xC3\x97", 0, 0, 0, 0},                      // one past the range
		{"-", 0, 0, 1, 0}, {"'", 0, 0, 1, 0}, {".", 0, 0, 1, 0},
		{" ", 0, 0, 0, 1}, {"\xE3\x80\x80", 0, 0, 0, 1},
		{"\xD0\xB1", 0, 0, 0, 0},                      // Cyrillic: another charset's
		{"!", 0, 0, 0, 0},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.ch);
		int cp = UTF8CodepointAt(c.ch, NULL);
		// Each class is tested separately, so a code point that wrongly gained a second class
		// fails even if its own class is right.
		EXPECT_EQ(UTF8CodepointIsBasic(cp), c.basic);
		EXPECT_EQ(UTF8CodepointIsExtended(cp), c.extended);
		EXPECT_EQ(UTF8CodepointIsPunctuation(cp), c.punctuation);
		EXPECT_EQ(UTF8CodepointIsSeparator(cp), c.separator);
	}
	gPrinted.clear();
	printfSetHook(capturePrint);
	PrintCharSetName();
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted, "Charset = Latin\n");
}

TEST_F(Tables, ClassTestsLoadOnFirstUse)
{
	UTF8ReductionSetDataDir(fixture("basic").c_str());
	// No load is called first. SetUp left the class table empty, so this query must trigger the
	// load itself, and the charset name is checked only afterwards.
	EXPECT_TRUE(UTF8CodepointIsBasic('q'));
	EXPECT_STREQ(gpcLoadedCharSetName, "Latin");
}

TEST_F(Tables, ACodepointInTwoClassesIsADevassertAndKeepsBothBits)
{
	CharSetList *list = (CharSetList *)StructCreate(parse_CharSetList);
	ASSERT_TRUE(ParserReadTextFile(fixture("ambiguous/Two.charset").c_str(), parse_CharSetList, list, 0));
	ASSERT_EQ(eaSize(&list->eaCharSets), 2);
	HkAssertRecorder rec;
	// The second set is built directly, which bypasses the choice by language.
	CharSetBuildClassTable(list->eaCharSets[1]);
	ASSERT_EQ(rec.count(), 1);
	// The texts show the order of work: 'x', code point 120, already has its basic bit when the
	// punctuation bit is added, and the check then sees both set.
	EXPECT_STREQ(rec.last().expr, "!pCharSetInfo->bIsBasic && !pCharSetInfo->bIsExtended && "
								  "pCharSetInfo->bIsPunctuation && !pCharSetInfo->bIsSeparator");
	EXPECT_STREQ(rec.last().msg, "AddBasicCodepointToStashTable - codePt 120 can only be in one character class. "
								 "IsBasic=1, IsExtended=0, IsPunctuation=1, IsSeparator=0");
	EXPECT_TRUE(UTF8CodepointIsBasic('x'));
	EXPECT_TRUE(UTF8CodepointIsPunctuation('x'));
	EXPECT_FALSE(UTF8CodepointIsPunctuation('y'));
	StructDestroy(parse_CharSetList, list);
}

TEST_F(Tables, ASecondMatchingCharsetIsReportedAndTheFirstStays)
{
	UTF8ReductionSetDataDir(fixture("ambiguous").c_str());
	{
		// The inner scopes give each load its own recorder, so the error counts do not add up
		// across the three loads.
		HkAssertRecorder rec;
		LoadLanguageCharset();
		EXPECT_STREQ(gpcLoadedCharSetName, "First");
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0); // the second is not built
		ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
		EXPECT_STREQ(rec.last().msg,
			"Ambiguous Charset choice First or Second: You need to pick some supported languages if you're going to "
			"use -englishOnly 0. Try adding '-?EmergencyAutoSettingOverride SupportedLanguages \"EN\"' to your Korvel "
			"shared commandline.");
		EXPECT_NE(strstr(rec.last().datafile, "Two.charset"), nullptr);
		EXPECT_FALSE(UTF8CodepointIsPunctuation('x'));
	}
	CharSetDestroyClassTable();
	// Production: the error and the alert, unless suppressed.
	struct Seen {
		std::string key, text;
		int level = 0, n = 0;
	} seen;
	// A lambda without captures is needed to convert to a plain function pointer, so the results
	// travel through the user pointer. The hook must be removed before seen goes out of scope,
	// which the last line of the test does.
	alertsSetTestHook(
		[](const char *key, int level, int, const char *text, void *user) {
			Seen *s = (Seen *)user;
			s->key = key, s->text = text, s->level = level, s->n++;
		},
		&seen);
	fileSetForceProductionMode(1);
	const char *production =
		"Ambiguous Charset choice First or Second: You need to set the LoginServer SupportedLanguages AUTO_SETTING to "
		"something that doesn't cause a conflict between charsets. For Halvarn Europe/NorthAmerica, we use "
		"\"EN,DE,FR,IT,PL,TR,PT\". For Halvarn Russia, we use \"RU\". For Halvarn China, \"ZH\".";
	{
		HkAssertRecorder rec;
		LoadLanguageCharset();
		ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
		EXPECT_STREQ(rec.last().msg, production);
		EXPECT_EQ(seen.n, 1);
		EXPECT_EQ(seen.key, "LOC_BAD_SUPPORTED_LANGUAGES_VALUE");
		EXPECT_EQ(seen.text, production);
		EXPECT_EQ(seen.level, 2);
	}
	// Each further load starts from an empty class table, so the choice between the two charsets
	// is made afresh.
	CharSetDestroyClassTable();
	giSuppressAmbiguousCharsetReport = 1;
	{
		HkAssertRecorder rec;
		LoadLanguageCharset();
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 0);
		// The alert count runs on over the blocks: still 1 means that the suppressed load sent no
		// second alert.
		EXPECT_EQ(seen.n, 1);
	}
	// The flag and the forced mode are global and are put back for the tests that follow.
	giSuppressAmbiguousCharsetReport = 0;
	fileSetForceProductionMode(-1);
	alertsSetTestHook(NULL, NULL);
}

TEST_F(Tables, NoCharsetOfThisLanguageIsAnAssertion)
{
	UTF8ReductionSetDataDir(fixture("filter").c_str()); // no .charset there
	HkAssertRecorder rec;
	LoadLanguageCharset();
	EXPECT_TRUE(rec.raised("pCharSetFound"));
	EXPECT_STREQ(rec.last().msg, "UTF8ReduceString needs a .charset file before it can be used. Make sure you have "
								 "\"data/server/config/AllCharsets.charset\".");
}

TEST_F(Tables, MappingsRangesValuesChainsAndRemoval)
{
	UTF8ReductionSetDataDir(fixture("basic").c_str());
	HkAssertRecorder rec;
	LoadReductionMap(); // development mode: the set's own cases are checked too
	// A count of zero covers the load itself and the cases stored in the set.
	EXPECT_EQ(rec.count(), 0);
	struct Case {
		const char *in, *out;
	};
	// clang-format off
	const Case cases[] = {
		{"HeLLo", "hello"},                       // a range maps y to Y's partner
		{"C0DE", "code"},                         // a value
		{"cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "creme br\xC3\xBBlee"}, // MapRangeTo: e-grave to e-diaeresis, not u-circumflex
		{"\xC3\xA0 la", "a la"},
		{"soft\xC2\xADhyphen", "softhyphen"},     // an empty target removes
		{"", ""},
		{"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},      // no entry: the bytes stay
		{"a\xC3", "a\xC3"},                       // cut at the end: the byte stays, nothing read past it
		{"\x80z", "\x80z"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(reduce(c.in), c.out);
	}
	EXPECT_EQ(UTF8ReduceCodepoint('Q'), 'q');
	EXPECT_EQ(UTF8ReduceCodepoint('q'), 'q');
	// Zero stands for a removed code point, while one that needs no change, such as 'q', comes
	// back as itself.
	EXPECT_EQ(UTF8ReduceCodepoint(0xAD), 0);
}

TEST_F(Tables, ChainsAndCyclesEnd)
{
	struct Case {
		// The target comes first and the source second: "MapValueTo b a" turns a into b.
		const char *mapping; // MapValueTo lines
		const char *in, *out;
	};
	// clang-format off
	const Case cases[] = {
		{"MapValueTo b a\nMapValueTo c b\n", "abc", "ccc"},          // a to b, b to c
		{"MapValueTo c b\nMapValueTo b a\n", "abc", "ccc"},          // the other order
		{"MapValueTo b a\nMapValueTo a b\n", "ab", "bb"},            // a to b and back
		{"MapValueTo y x\nMapValueTo z y\nMapValueTo x z\n", "xyzw", "yyyw"}, // three in a cycle
		{"MapValueTo b a\nMapValueTo c b\nMapValueTo d c\nMapValueTo a d\n", "abcd", "bbbb"},
		{"MapValueTo q q\n", "q", "q"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mapping);
		std::string text = std::string("ReductionMapping\n{\n") + c.mapping + "}\n";
		buildFrom(text.c_str());
		// Chains are followed to their end whatever the line order: a goes to b and on to c, so
		// "abc" gives "ccc". In the cycles listed, every member ends on the target of the first
		// line, as x, y and z all become y.
		EXPECT_EQ(reduce(c.in), c.out);
		// Emptying the table keeps one case's mappings from joining the next case's chains.
		ReductionSetDestroyTable();
	}
}

TEST_F(Tables, MalformedPairsAreAssertions)
{
	struct Case {
		const char *text, *expr;
	};
	// clang-format off
	const Case cases[] = {
		{"ReductionMapping\n{\nSourceRange a c\n}\n", "eaSize(&m->SourceRange) == eaSize(&m->TargetRange)"},
		{"ReductionMapping\n{\nSourceValue a\n}\n", "eaSize(&m->SourceValue) == eaSize(&m->TargetValue)"},
		{"ReductionMapping\n{\nSourceRange a c\nTargetRange x y\n}\n",
			"(codePtSourceEnd - codePtSourceStart) == (codePtTargetEnd - codePtTargetStart)"},
		{"ReductionMapping\n{\nMapRangeTo x c a\n}\n", "codePtSourceStart <= codePtSourceEnd"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// A recorder per case ties the expression to the text just built.
		HkAssertRecorder rec;
		buildFrom(c.text);
		EXPECT_TRUE(rec.raised(c.expr));
		ReductionSetDestroyTable();
	}
}

TEST_F(Tables, ReducedCompareAndSearch)
{
	buildFrom("ReductionMapping\n{\nSourceValue 0\nTargetValue o\nSourceRange A Z\nTargetRange a z\n}\n");
	struct Cmp {
		const char *a, *b;
		int sign;
	};
	// clang-format off
	const Cmp cmps[] = {
		{"c0de", "code", 0}, {"C0DE", "code", 0}, {"", "", 0},
		{"abc", "abd", -1}, {"abd", "ABC", 1},
		{"ab", "abc", -1}, {"abc", "ab", 1},
		{"ab", "ab\xC3\xA9", 1},                  // a high byte sorts first (signed)
		{NULL, "", -1}, {"", NULL, 1}, {NULL, NULL, 0},
	};
	// clang-format on
	for (const Cmp &c : cmps) {
		// Building a std::string from a null pointer is undefined, so the trace replaces NULL with
		// a word.
		SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " / " + (c.b ? c.b : "NULL"));
		int r = UTF8ReducedStrCmp(c.a, c.b);
		// Only the sign is compared, since the size of the result is not fixed. For "ab" against
		// "ab\xC3\xA9", the terminator 0 meets byte 0xC3, which is -61 as a signed char, so "ab"
		// is the greater.
		EXPECT_EQ((r > 0) - (r < 0), c.sign);
	}
	const char *hay = "xc0dey";
	// The result must point into the original text, not into a reduced copy: "c0de" begins at
	// offset 1 of "xc0dey".
	EXPECT_EQ(UTF8ReducedStrStr(hay, "code"), hay + 1);
	EXPECT_EQ(UTF8ReducedStrStr(hay, "CODEY"), hay + 1);
	EXPECT_EQ(UTF8ReducedStrStr(hay, "codez"), nullptr);
	EXPECT_EQ(UTF8ReducedStrStr(hay, ""), hay);
	const char *accents = "\xC3\xA9t\xC3\xA9";
	// Offsets are bytes, not code points: the first letter takes two bytes, so the match starts at
	// 2.
	EXPECT_EQ(UTF8ReducedStrStr(accents, "t\xC3\xA9"), accents + 2);
	EXPECT_EQ(UTF8ReducedStrStr("", "a"), nullptr);
}

TEST_F(Tables, TextsThatAreNotNfcAreDevasserts)
{
	buildFrom("ReductionMapping\n{\nSourceValue 0\nTargetValue o\n}\n");
	HkAssertRecorder rec;
	// NFC joins these two code points into U+00E9, so the normalized copy differs from the input.
	// The other argument "x" is unchanged by NFC, so each of the four calls can trip only the
	// check of one parameter.
	const char *decomposed = "e\xCC\x81"; // e and a combining acute
	UTF8ReducedStrCmp(decomposed, "x");
	EXPECT_TRUE(rec.raised("!strcmp(pA, estrTmp)"));
	UTF8ReducedStrCmp("x", decomposed);
	EXPECT_TRUE(rec.raised("!strcmp(pB, estrTmp)"));
	UTF8ReducedStrStr(decomposed, "x");
	EXPECT_TRUE(rec.raised("!strcmp(pString1, estrTmp)"));
	UTF8ReducedStrStr("x", decomposed);
	EXPECT_TRUE(rec.raised("!strcmp(pString2, estrTmp)"));
	EXPECT_NE(rec.contains("UTF8ReducedStrCmp() - pA wasn't pre-normalized. pA=\"e\xCC\x81\""), 0);
}

TEST_F(Tables, TheSelfTestReportsMismatchesAgainstTheSetsFile)
{
	// Equals 0 means that the two sides should match. "c0de" passes and "b" against "c" is
	// expected to differ. "c0dx" becomes "codx", which departs from "code" at index 3, and "a"
	// sorts before "b" although 1 is expected, so two of the five entries are reported.
	ReductionSetList *list = listFromText("ReductionMapping\n{\nSourceValue 0\nTargetValue o\n}\n"
									"TestCase\n{\nBefore \"c0de\"\nAfter \"code\"\nEquals 0\n}\n"
									"TestCase\n{\nBefore \"c0dx\"\nAfter \"code\"\nEquals 0\n}\n"
									"TestCase\n{\nBefore \"b\"\nAfter \"c\"\nEquals 1\n}\n"
									"TestCompare\n{\nString1 \"c0de\"\nString2 \"code\"\nEquals 0\n}\n"
									"TestCompare\n{\nString1 \"a\"\nString2 \"b\"\nEquals 1\n}\n",
		"Check");
	ASSERT_EQ(eaSize(&list->eaReductionSets), 1);
	const ReductionSet *set = list->eaReductionSets[0];
	// The table has to be built from the same set first, because the self-test reduces its texts
	// through it.
	ReductionSetBuildTable(set);
	HkAssertRecorder rec;
	TestReduction(set);
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 2);
	EXPECT_EQ(rec.contains("TestReduction - mismatch for charset Check at index 3 in \"c0dx\" ==> \"codx\" != \"code\""), 1);
	EXPECT_EQ(rec.contains("TestReduction - compare mismatch for charset Check in \"a\" 1 \"b\""), 1);
	// The set was parsed from memory and may have no file name; an empty data file is then
	// expected.
	EXPECT_STREQ(rec.last().datafile, set->Filename ? set->Filename : "");
	// The set points into the list, so the list must live until the last check.
	StructDestroy(parse_ReductionSetList, list);
}

TEST_F(Tables, RandomInputStaysInsideTheText)
{
	// Besides the range, x is removed, so the output can also be shorter than the input.
	buildFrom("ReductionMapping\n{\nSourceRange A Z\nTargetRange a z\nMapValueTo \"\" x\n}\n");
	// The fixed seed gives the same 2000 texts on every run, so a failure can be repeated.
	uint32_t seed = 12345;
	char text[64];
	for (int round = 0; round < 2000; round++) {
		int n = 0;
		for (; n < 63; n++) {
			seed = seed * 1103515245u + 12345u;
			// The top byte is used because the low bits of such a generator repeat after short
			// periods. The unsigned product wraps by definition.
			char c = (char)(seed >> 24);
			if (!c)
				break;
			text[n] = c;
		}
		// The loop stops at 63 at the latest, which leaves room for the terminator. A zero byte
		// ends a text early, so empty texts can occur too.
		text[n] = 0;
		char *e = NULL;
		UTF8ReduceString(text, &e);
		// The bound also covers the empty text, whose result must have length 0.
		ASSERT_LE(estrLength(&e), (uint32_t)n * 2);
		estrDestroy(&e);
		// A walk over the same bytes never passes the terminator.
		int count = 0;
		// Each step must advance by at least one byte, so n bytes allow at most n steps. A step
		// over the terminator would go on into bytes left by earlier rounds and could push the
		// count past n.
		for (const char *p = text; *p; UTF8CodepointAt(p, &p))
			count++;
		ASSERT_LE(count, n);
	}
}

} // namespace
