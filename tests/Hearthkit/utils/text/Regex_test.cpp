#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "Regex.h"
#include "autorun.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "textparser.h"

namespace {
struct RegexEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7; // structs are made after start-up
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RegexEnv);
} // namespace

TEST(Regex, GoodPatternIsCompiledOnceAndKept)
{
	const char *err = "stale";
	pcre2_code *a = getCompiledRegex("cache-(\\d+)-once", &err);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(err, nullptr);
	int size = regexCacheSize();
	for (int i = 0; i < 50; i++) {
		EXPECT_EQ(getCompiledRegex("cache-(\\d+)-once", &err), a);
		int ov[6];
		EXPECT_EQ(regexMatch_s("cache-(\\d+)-once", "cache-7-once", ov, 6, NULL), 2);
	}
	EXPECT_EQ(regexCacheSize(), size);
	// Neighbours in sort order find their own records.
	pcre2_code *b = getCompiledRegex("cache-(\\d+)-oncd", NULL);
	pcre2_code *c = getCompiledRegex("cache-(\\d+)-oncf", NULL);
	EXPECT_EQ(regexCacheSize(), size + 2 < REGEX_CACHE_LIMIT ? size + 2 : REGEX_CACHE_LIMIT);
	EXPECT_TRUE(a != b && b != c && a != c);
	EXPECT_EQ(getCompiledRegex("cache-(\\d+)-once", NULL), a);
	EXPECT_EQ(getCompiledRegex("cache-(\\d+)-oncd", NULL), b);
	EXPECT_EQ(getCompiledRegex("cache-(\\d+)-oncf", NULL), c);
}

// Texts that share a long prefix, differ in one byte anywhere (below and
// above in byte order, bytes past 127 too) or end early each find their own
// record, also when a text ends on the last byte before a page no one may
// read.
TEST(Regex, LookupsTellApartTextsThatDifferInAnyOneByte)
{
	const std::string base = "lookup abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";
	std::vector<std::string> texts = {base};
	for (size_t k = 0; k < base.size(); k++) {
		for (char c : {'!', '\xe9'}) {
			std::string t = base;
			t[k] = c;
			texts.push_back(t);
		}
		if (k + 1 < base.size())
			texts.push_back(base.substr(0, k + 1));
		if (k % 3 == 0)
			texts.push_back(base + std::string(k / 3 + 1, 'z'));
	}
	ASSERT_LT(texts.size(), (size_t)REGEX_CACHE_LIMIT);
	std::vector<pcre2_code *> codes;
	for (const std::string &t : texts) {
		codes.push_back(getCompiledRegex(t.c_str(), NULL));
		ASSERT_NE(codes.back(), nullptr) << t;
	}
	char *pages = (char *)VirtualAlloc(NULL, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	ASSERT_NE(pages, nullptr);
	DWORD old;
	ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old));
	for (size_t i = 0; i < texts.size(); i++) {
		for (size_t j = 0; j < i; j++)
			ASSERT_NE(codes[i], codes[j]) << texts[i] << " / " << texts[j];
		EXPECT_EQ(getCompiledRegex(texts[i].c_str(), NULL), codes[i]) << texts[i];
		// The same text ending at the page's end.
		char *at = pages + 4096 - (texts[i].size() + 1);
		memcpy(at, texts[i].c_str(), texts[i].size() + 1);
		EXPECT_EQ(getCompiledRegex(at, NULL), codes[i]) << texts[i];
		EXPECT_TRUE(regexCacheHolds(at));
	}
	VirtualFree(pages, 0, MEM_RELEASE);
}

// Patterns from outside cannot grow the cache without limit: past its bound
// the least recently used pattern makes room, a pattern in use stays
// compiled, and a dropped one compiles again on its next use.
TEST(Regex, CacheIsBoundedAndDropsTheLeastRecentlyUsed)
{
	auto pattern = [](int i) { return "lru-" + std::to_string(i) + "-(a|b)*"; };
	const char *kept = "kept-(\\d+)-always";
	pcre2_code *k = getCompiledRegex(kept, NULL);
	ASSERT_NE(k, nullptr);
	const int n = 800;
	for (int i = 0; i < n; i++) {
		ASSERT_NE(getCompiledRegex(pattern(i).c_str(), NULL), nullptr) << i;
		int ov[6];
		ASSERT_EQ(regexMatch_s(kept, "KEPT-12-always", ov, 6, NULL), 2);
		ASSERT_LE(regexCacheSize(), REGEX_CACHE_LIMIT);
	}
	EXPECT_EQ(regexCacheSize(), REGEX_CACHE_LIMIT);
	EXPECT_EQ(getCompiledRegex(kept, NULL), k);
	// The kept pattern and the latest others fill it.
	EXPECT_TRUE(regexCacheHolds(pattern(n - 1).c_str()));
	EXPECT_TRUE(regexCacheHolds(pattern(n - (REGEX_CACHE_LIMIT - 1)).c_str()));
	EXPECT_FALSE(regexCacheHolds(pattern(n - REGEX_CACHE_LIMIT).c_str()));
	EXPECT_FALSE(regexCacheHolds(pattern(0).c_str()));
	int ov[6];
	EXPECT_EQ(regexMatch_s(pattern(0).c_str(), "LRU-0-abba", ov, 6, NULL), 2);
	EXPECT_TRUE(regexCacheHolds(pattern(0).c_str()));
	EXPECT_FALSE(regexCacheHolds(pattern(n - (REGEX_CACHE_LIMIT - 1)).c_str())); // the oldest made room
	EXPECT_EQ(regexCacheSize(), REGEX_CACHE_LIMIT);
	EXPECT_FALSE(regexCacheHolds(NULL));
}

TEST(Regex, BadPatternGivesMinus100AndTheLibraryText)
{
	int size = regexCacheSize();
	const char *err = NULL;
	int ov[6];
	EXPECT_EQ(regexMatch_s("a(b", "ab", ov, 6, &err), REGEX_ERROR_BAD_PATTERN);
	ASSERT_NE(err, nullptr);
	EXPECT_STREQ(err, "missing closing parenthesis");
	EXPECT_EQ(getCompiledRegex("a(b", &err), nullptr);
	EXPECT_STREQ(err, "missing closing parenthesis");
	EXPECT_EQ(regexCacheSize(), size); // never cached
	EXPECT_EQ(regexMatch_s(NULL, "ab", ov, 6, &err), REGEX_ERROR_BAD_PATTERN);
	EXPECT_NE(err, nullptr);
	EXPECT_EQ(regexCacheSize(), size);
	// A good pattern clears the error output.
	EXPECT_EQ(regexMatch_s("ab", "ab", ov, 6, &err), 1);
	EXPECT_EQ(err, nullptr);
}

TEST(Regex, MatchIsCaselessAndReportsPairs)
{
	int ov[6];
	EXPECT_EQ(regexMatch_s("abc", "ABC", ov, 6, NULL), 1);
	EXPECT_EQ(regexMatch_s("abc", "abc", ov, 6, NULL), 1);
	EXPECT_EQ(regexMatch_s("abc", "xAbCx", ov, 6, NULL), 1);
	EXPECT_EQ(ov[0], 1);
	EXPECT_EQ(ov[1], 4);
	EXPECT_EQ(regexMatch_s("abc", "abd", ov, 6, NULL), PCRE2_ERROR_NOMATCH);
	// An unset group reads (-1, -1); the result counts up to the highest set.
	EXPECT_EQ(regexMatch_s("(x)?(b)", "ab", ov, 6, NULL), 3);
	EXPECT_EQ(ov[2], -1);
	EXPECT_EQ(ov[3], -1);
	EXPECT_EQ(ov[4], 1);
	EXPECT_EQ(ov[5], 2);
}

TEST(Regex, SmallVectorGivesZeroAndThePairsThatFit)
{
	int ov[8] = {9, 9, 9, 9, 9, 9, 9, 9};
	// Three pairs needed, two fit.
	EXPECT_EQ(regexMatch_s("(a)(b)", "ab", ov, 4, NULL), 0);
	EXPECT_EQ(ov[0], 0);
	EXPECT_EQ(ov[1], 2);
	EXPECT_EQ(ov[2], 0);
	EXPECT_EQ(ov[3], 1);
	EXPECT_EQ(ov[4], 9); // nothing written beyond the vector
	// An odd count holds count / 2 pairs.
	EXPECT_EQ(regexMatch_s("(a)(b)", "ab", ov, 5, NULL), 0);
	EXPECT_EQ(ov[4], 9);
	EXPECT_EQ(regexMatch_s("(a)(b)", "ab", ov, 6, NULL), 3);
	EXPECT_EQ(regexMatch_s("(a)(b)", "ab", NULL, 0, NULL), 0);
	EXPECT_EQ(regexMatch_s("(a)(b)", "zz", NULL, 0, NULL), PCRE2_ERROR_NOMATCH);
	EXPECT_LT(regexMatch_s("a", NULL, ov, 6, NULL), 0);
}

TEST(Regex, ExtractCases)
{
	struct {
		const char *regex, *input, *def, *want;
	} cases[] = {
		{"id=(\\d+)", "id=42", "none", "42"},
		{"id=(\\d+)", "nothing", "none", "none"},
		{"(id)=(\\d+)", "id=42", "none", "none"},     // result 3
		{"(i)(d)(=)(\\d+)", "id=42", "none", "i"},    // result 0: group 1 of two pairs
		{"id=(\\d*)", "id=", "none", "none"},          // empty group
		{"id=(\\d+)", "id=42", NULL, "42"},
		{"id=(\\d+)", "nothing", NULL, ""},
		{"id=(\\d+)", NULL, "none", "none"},
		{"(", "x", "bad", "bad"},
	};
	for (auto &c : cases)
		EXPECT_STREQ(RegexExtract(c.regex, c.input, c.def), c.want) << c.regex << " / " << (c.input ? c.input : "null");

	// A group longer than the buffer gives the default; the default is cut.
	char longText[1500];
	memset(longText, 'q', sizeof(longText) - 1);
	longText[sizeof(longText) - 1] = 0;
	EXPECT_STREQ(RegexExtract("(q+)", longText, "d"), "d");
	EXPECT_EQ(strlen(RegexExtract("zzz", "a", longText)), 1023u);
}

// The command gives the same text as the call, through the command line's
// quoting of its three words.
TEST(Regex, ExtractAsACommand)
{
	hearthkitDoAutoRuns();
	struct {
		const char *text, *want;
	} cases[] = {
		{"RegexExtract \"id=(\\d+)\" id=42 none", "42"},
		{"RegexExtract \"id=(\\d+)\" nothing none", "none"},
		{"RegexExtract \"(i)d=(\\d+)\" id=42 none", "none"},       // two groups: result 3
		{"RegexExtract \"(i)(d)(=)(\\d+)\" id=42 none", "i"},      // more pairs than room: result 0
	};
	char *out = nullptr;
	for (auto &c : cases) {
		EXPECT_TRUE(cmdParseDefault(c.text, &out, 0, 9, 0, nullptr)) << c.text;
		EXPECT_EQ(std::string(out ? out : ""), c.want) << c.text;
	}
	estrDestroy(&out);
}

extern "C" ParseTable parse_CompiledRegex[];

// A cached pattern is a struct of the "CompiledRegex" table: its Pattern is
// the one column, whatever else the record holds.
TEST(Regex, CacheRecordsHaveTheirFieldTable)
{
	ASSERT_NE(getCompiledRegex("table-(\\w+)", NULL), nullptr);
	EXPECT_STREQ(ParserGetTableName(parse_CompiledRegex), "CompiledRegex");
	int columns = 0;
	for (int i = 0; parse_CompiledRegex[i].name && parse_CompiledRegex[i].name[0]; i++)
		if (TOK_GET_TYPE(parse_CompiledRegex[i].type) == TOK_STRING_X) {
			EXPECT_STREQ(parse_CompiledRegex[i].name, "Pattern");
			columns++;
		}
	EXPECT_EQ(columns, 1);
}

TEST(Regex, FancyReplace)
{
	struct {
		const char *pattern, *tmpl, *text, *want;
	} cases[] = {
		{"<(\\w+)>", "[[replace]]", "a <b> c <b>", "a [b] c [b]"},
		{"<(\\w+)>", "[[replace]]", "a <b> c <d>", "a [b] c <d>"},   // one match only
		{"<\\w+>", "[[replace]]", "a <b> c <b>", "a [] c []"},        // no group: empty group text
		{"(<)(\\w+)>", "#[replace]", "x <y>", "x #<"},                // pair 2 ("y") searched with an empty pair 3
		{"x*", "!", "abc", "abc"},                                     // empty match: nothing to search
		{"(z)", "[replace][replace]", "zaz", "zzazz"},
		{"nomatch", "!", "abc", "abc"},
		{"(", "!", "abc", "abc"},
	};
	for (auto &c : cases) {
		char *text = estrCreateFromStr(c.text);
		EXPECT_EQ(regexFancyReplace(&text, c.pattern, c.tmpl), 0);
		EXPECT_STREQ(text, c.want) << c.pattern << " on " << c.text;
		estrDestroy(&text);
	}
	char *none = NULL;
	EXPECT_EQ(regexFancyReplace(&none, "a", "b"), 0);
	EXPECT_EQ(none, nullptr);
}

TEST(Regex, FancyReplaceOddPairCountReadsNoUnsetOffsets)
{
	// Two groups: result 3, pairs (0, 1) and then pair 2 with no pair 3.
	// Pair 2 ("b") is searched and replaced by the template with an empty
	// group text.
	char *text = estrCreateFromStr("ab b");
	regexFancyReplace(&text, "(a)(b)", "<[replace]>");
	EXPECT_STREQ(text, "<a> <>");
	estrDestroy(&text);
}

TEST(Regex, FindFirstMatchingString)
{
	char **strings = NULL, **patterns = NULL;
	eaPush(&strings, "alpha");
	eaPush(&strings, "BETA");
	eaPush(&strings, "gamma");
	EXPECT_EQ(regexFindFirstMatchingString(strings, patterns), -1);
	eaPush(&patterns, "^gam");
	EXPECT_EQ(regexFindFirstMatchingString(strings, patterns), 2);
	eaPush(&patterns, "eta$");
	EXPECT_EQ(regexFindFirstMatchingString(strings, patterns), 1);
	eaClear(&patterns);
	eaPush(&patterns, "zeta");
	eaPush(&patterns, "(");
	EXPECT_EQ(regexFindFirstMatchingString(strings, patterns), -1);
	eaDestroy(&strings);
	eaDestroy(&patterns);
}
