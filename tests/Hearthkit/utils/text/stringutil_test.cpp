/*
 * Runs the string helpers over tables of inputs and exact results: comparing, searching, copying,
 * escaping, tokenizing and splitting. Most tokenizers cut their input by writing NULs into it, so
 * the tests hand them writable arrays or private copies and copy tokens out before the text goes
 * away. Some helpers take a cursor from the caller, while the argTok functions and the static
 * tokenizers remember their place between calls and so need one text finished before the next. The
 * random tests at the end use fixed seeds and buffers that end at a no-access page, and check
 * either a round trip or a plain byte-by-byte reference.
 */
#include "hk_test.h"

#include <string.h>
#include <string>
#include <vector>

#include "earray.h"
#include "earraystrings.h"
#include "estring.h"
#include "hk_guardpage.h"
#include "memtrack.h"
#include "hk_asserthook.h"
#include "stringcache.h"
#include "stringutil.h"

// Several cases make earrays: the system is set up before any of them runs.
namespace {
struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The constant exists so that registration happens during static initialization, before the test
// runner starts. googletest owns the registered environment and deletes it, so nothing here may
// free it.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);
} // namespace

// The compare functions return byte differences of varying size; tables that only fix the order
// reduce them to -1, 0 or 1 first.
static int sign(int v)
{
	return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(StringUtil, StricmpOrderNullsAndSignedBytes)
{
	struct Case { const char *a, *b; int expected; } cases[] = {
		{nullptr, nullptr, 0},
		{nullptr, "", -1},
		{"", nullptr, 1},
		{"abc", "ABD", -1},
		{"ABC", "abc", 0},
		{"abc", "ab", 1},
		{"ab", "abc", -1},
		{"[", "a", -1},      // '[' (0x5B) is below 'a' once 'A'..'Z' fold
		{"\xE9", "a", -1},   // bytes from 128 compare as signed: before ASCII
	};
	for (const Case &c : cases)
		EXPECT_EQ(sign(utils_stricmp(c.a, c.b)), c.expected) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
	// The value itself is fixed here, not just its sign: 'B' folds to 'b', giving 97 - 98 = -1.
	// Without folding, 'a' - 'B' would be 31 and the order would turn round.
	EXPECT_EQ(utils_stricmp("a", "B"), 'a' - 'b');
}

TEST(StringUtil, PrefixSuffixAndSearch)
{
	EXPECT_TRUE(strStartsWith("Hello", ""));
	EXPECT_TRUE(strStartsWith("Hello", "hEL"));
	EXPECT_FALSE(strStartsWith("He", "Hello"));
	// Null on either side is no match, while an empty prefix of a real string is one. The suffix
	// test follows the same rule for null text, even with an empty suffix.
	EXPECT_FALSE(strStartsWith(nullptr, "a"));
	EXPECT_FALSE(strStartsWith("a", nullptr));
	EXPECT_TRUE(strEndsWith("file.TXT", ".txt"));
	EXPECT_FALSE(strEndsWith("txt", "a.txt"));
	EXPECT_FALSE(strEndsWith(nullptr, ""));

	const char *hay = "The Quick brown fox";
	EXPECT_EQ(strFindNoCase(hay, "quick"), hay + 4);
	EXPECT_EQ(strFindNoCase(hay, ""), hay);
	EXPECT_EQ(strFindNoCase(hay, "FOXES"), nullptr);
	// The first 'a' starts a match that fails on the second, so the search must try again from
	// index 1. The result points into the searched text and therefore shows that text's case, not
	// the pattern's.
	EXPECT_STREQ(strFindNoCase("aab", "AB"), "ab");
	EXPECT_STREQ(strFindNoCase("aaB", "AB"), "aB");
	// Bytes above 127 are compared unsigned and only A-Z fold.
	EXPECT_STREQ(strFindNoCase("x\xC9y", "\xC9Y"), "\xC9y");
	// 0xC9 and 0xE9 lie 32 apart, just as 'A' and 'a' do, yet they must stay different because
	// folding ends at 'Z'.
	EXPECT_EQ(strFindNoCase("x\xC9y", "\xE9y"), nullptr);
}

TEST(StringUtil, CopyAppendAndFit)
{
	char buf[8];
	EXPECT_STREQ(strncpyTruncate(buf, "abcdefghij", sizeof(buf)), "abcdefg");
	EXPECT_STREQ(strncpyTruncate(buf, "ab", sizeof(buf)), "ab");

	char line[16] = "n=";
	strcatf(line, sizeof(line), "%d,%s", 42, "xy");
	EXPECT_STREQ(line, "n=42,xy");
	// A cut append returns -1 but keeps what fits. "n=42,xy" already takes 7 of the 15 usable
	// characters, so 8 more are stored, "01234567", followed by the NUL.
	EXPECT_EQ(strcatf(line, sizeof(line), "%s", "0123456789abc"), -1);
	EXPECT_EQ(strlen(line), sizeof(line) - 1u);
	EXPECT_STREQ(line, "n=42,xy01234567");

	// Text that is too long keeps its end, not its start: at width 6 "Everything" becomes three
	// dots and its last three letters. The fourth number puts the padding on the left when it is
	// 1.
	struct Case { const char *s; int width; int outSize; int right; const char *expected; } cases[] = {
		{"abc", 6, 32, 0, "abc   "},
		{"abc", 6, 32, 1, "   abc"},
		{"abcdef", 6, 32, 0, "abcdef"},
		{"Everything", 6, 32, 0, "...ing"},
		{"Everything", 20, 8, 1, "...hing"}, // width capped at outSize - 1
	};
	for (const Case &c : cases)
	{
		char out[32];
		EXPECT_STREQ(strFitToWidth(c.s, c.width, out, c.outSize, c.right), c.expected) << c.s << " " << c.width;
	}
}

// Takes the text by value because the tokenizer writes into it. The first call passes the text and
// the later ones null, with the cursor carrying the position; each token is copied into the result
// while the text is still alive.
static std::vector<std::string> tokens(char *(*next)(char *, const char *, char **), std::string text, const char *delims)
{
	std::vector<std::string> out;
	char *cursor = nullptr;
	for (char *t = next(text.data(), delims, &cursor); t; t = next(nullptr, delims, &cursor))
		out.push_back(t);
	return out;
}

TEST(StringUtil, TokenizersSkipOrKeepEmptyFields)
{
	EXPECT_EQ(tokens(strTokWithCursor, ",,a,,b,", ","), (std::vector<std::string>{"a", "b"}));

	std::string text = ",,a,,b,";
	char *cursor = text.data();
	std::vector<std::string> fields;
	while (char *f = strSepNext(&cursor, ","))
		fields.push_back(f);
	// The trailing comma ends the field "b" but opens no sixth, empty field. The two leading
	// commas do give two empty ones.
	EXPECT_EQ(fields, (std::vector<std::string>{"", "", "a", "", "b"}));
}

TEST(StringUtil, TokRestoringGivesTheTextBackWhole)
{
	const char *samples[] = {"a b  c", "  lead and trail  ", "one", "", "x,y;z", ";;;"};
	for (const char *sample : samples)
	{
		std::string text = sample;
		char *cursor = nullptr, saved = 0;
		std::vector<std::string> got;
		// Each call puts back the delimiter that the previous call overwrote, kept in saved. A
		// token is therefore only terminated until the next call and must be copied at once, and
		// the loop must run to null before the text is whole again.
		for (char *t = strTokRestoring(text.data(), " ,;", &cursor, &saved); t; t = strTokRestoring(nullptr, " ,;", &cursor, &saved))
			got.push_back(t);
		// The length includes the terminator, so a NUL left behind inside the text and a damaged
		// end both show up.
		EXPECT_EQ(memcmp(text.c_str(), sample, strlen(sample) + 1), 0) << sample;
		std::string text2 = sample;
		EXPECT_EQ(got, tokens(strTokWithCursor, text2, " ,;")) << sample;
	}
}

TEST(StringUtil, EscapeLettersAreExact)
{
	const char src[] = "\t\n\r\"$%'\\x";
	char out[64];
	// With a length of 0 and the last argument 1, the input runs to its NUL. Eight of the nine
	// bytes become pairs and 'x' stays single: 8 * 2 + 1 = 17.
	int n = strEscapeToBuffer(src, 0, out, sizeof(out), 1);
	EXPECT_STREQ(out, "\\t\\n\\r\\q\\d\\p\\s\\\\x");
	EXPECT_EQ(n, 17);

	const char withNul[] = {'a', 0, 'b'};
	// An explicit length lets a NUL inside the data through as the pair \0, so three bytes become
	// four.
	n = strEscapeToBuffer(withNul, 3, out, sizeof(out), 0);
	EXPECT_EQ(n, 4);
	EXPECT_EQ(std::string(out, n), std::string("a\\0b"));

	char back[64];
	n = strUnescapeToBuffer("\\q\\d\\p\\s\\t\\n\\r\\\\\\z\\0", 0, back, sizeof(back), 0);
	EXPECT_EQ(n, 0) << "srcLen 0 without terminated is an empty input";
	// An unknown escape such as \z gives the bare letter, so nine pairs turn into nine characters.
	const char esc[] = "\\q\\d\\p\\s\\t\\n\\r\\\\\\z";
	n = strUnescapeToBuffer(esc, 0, back, sizeof(back), 1);
	EXPECT_STREQ(back, "\"$%'\t\n\r\\z");
	EXPECT_EQ(n, 9);
	// A lone backslash at the end is dropped.
	EXPECT_EQ(strUnescapeToBuffer("ab\\", 3, back, sizeof(back), 0), 2);
	EXPECT_EQ(strEscapeToBuffer(nullptr, 3, out, sizeof(out), 1), 0);
}

TEST(StringUtil, EscapeStopsAtWholeEscapesWithinTheBuffer)
{
	char out[6];
	memset(out, 'X', sizeof(out));
	// "ab", then "\q" fits with the NUL; a second "\q" would not, and no
	// half escape is written.
	int n = strEscapeToBuffer("ab\"\"", 0, out, sizeof(out), 1);
	// Two letters, one pair and the NUL use 5 of the 6 bytes. The second pair would need 7, so the
	// output stops at 4 characters and stays terminated.
	EXPECT_EQ(n, 4);
	EXPECT_STREQ(out, "ab\\q");
	// Without terminated the whole buffer is usable and no NUL is written.
	memset(out, 'X', sizeof(out));
	n = strEscapeToBuffer("ab\"\"", 4, out, 6, 0);
	EXPECT_EQ(n, 6);
	EXPECT_EQ(std::string(out, 6), "ab\\q\\q");
	memset(out, 'X', sizeof(out));
	// One byte is left after "ab" and the first pair. It is not filled with half an escape, which
	// the 'X' still in out[4] proves.
	n = strEscapeToBuffer("ab\"\"", 4, out, 5, 0);
	EXPECT_EQ(n, 4);
	EXPECT_EQ(out[4], 'X');

	char back[3];
	n = strUnescapeToBuffer("abcd", 0, back, sizeof(back), 1);
	EXPECT_EQ(n, 2);
	EXPECT_STREQ(back, "ab");
}

TEST(StringUtil, EscapeRoundTripOfEveryByte)
{
	std::string all;
	for (int i = 0; i < 256; i++)
		all.push_back((char)i);
	// Adds text that already looks like escapes and ends in a lone backslash. The data is now 260
	// bytes, at most 520 when escaped, so both buffers have room and nothing may be cut.
	all += "\\\\q\\";
	char esc[1024], back[600];
	int n = strEscapeToBuffer(all.data(), (int)all.size(), esc, sizeof(esc), 0);
	int m = strUnescapeToBuffer(esc, n, back, sizeof(back), 0);
	ASSERT_EQ(m, (int)all.size());
	EXPECT_EQ(memcmp(back, all.data(), m), 0);
}

// The position lives behind the argTok functions, so the order is begin, next until null, then
// end. The text is taken by reference because it is cut in place and has to outlive the loop.
static std::vector<std::string> argTokens(std::string &text)
{
	std::vector<std::string> out;
	argTokBegin(text.data());
	while (char *t = argTokNext())
		out.push_back(t);
	argTokEnd();
	return out;
}

TEST(ArgTok, QuotesSpacesAndTheEnd)
{
	// Blanks are not treated alike: two spaces between plain words give an empty token, but a run
	// of spaces after a closing quote is skipped, and a trailing space adds nothing. A quote left
	// open takes the rest of the text.
	struct Case { const char *text; std::vector<std::string> expected; } cases[] = {
		{"a b \"c d\" e", {"a", "b", "c d", "e"}},
		{"\"c d\"   e", {"c d", "e"}},
		{"a \"unterminated rest", {"a", "unterminated rest"}},
		{"a  b", {"a", "", "b"}},
		{"a b ", {"a", "b"}},
		{"", {}},
	};
	for (const Case &c : cases)
	{
		std::string text = c.text;
		EXPECT_EQ(argTokens(text), c.expected) << c.text;
	}
	EXPECT_EQ(argTokNext(), nullptr) << "after argTokEnd";
}

TEST(ArgTok, NonEmptyIntFloat)
{
	std::string text = "a   b \"  c  \"";
	argTokBegin(text.data());
	char *tok;
	std::vector<std::string> got;
	// This form passes over the empty tokens that the double spaces produce and also trims what it
	// returns, so the quoted "  c  " arrives as "c".
	while (argTokNextNonEmpty(&tok))
		got.push_back(tok);
	EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));

	std::string nums = "12 -3 2.5";
	argTokBegin(nums.data());
	int i1 = 0, i2 = 0;
	float f = 0;
	EXPECT_TRUE(argTokNextInt(&i1));
	EXPECT_TRUE(argTokNextInt(&i2));
	EXPECT_TRUE(argTokNextFloat(&f));
	// With no token left the read fails and must leave its target alone; i1 still holding 12 below
	// checks that.
	EXPECT_FALSE(argTokNextInt(&i1));
	EXPECT_EQ(i2, -3);
	EXPECT_EQ(i1, 12);
	EXPECT_FLOAT_EQ(f, 2.5f);
	argTokEnd();
}

TEST(ArgTok, WhitespaceHelpers)
{
	EXPECT_STREQ(StringSkipWhitespace(" \t\r\nx y"), "x y");
	char t[] = "abc \t\r\n";
	StringTrimTrailingWhitespace(t);
	EXPECT_STREQ(t, "abc");
	// The helpers differ on missing input: null counts as blank, and an empty string counts as
	// alphanumeric because no character breaks the rule.
	EXPECT_TRUE(StringIsBlank(nullptr));
	EXPECT_TRUE(StringIsBlank(" \t"));
	EXPECT_FALSE(StringIsBlank(" a"));
	EXPECT_TRUE(StringIsAlnum(""));
	EXPECT_TRUE(StringIsAlnum("abc123"));
	EXPECT_FALSE(StringIsAlnum("abc 123"));
}

TEST(StringUtil, TokRestoringAssertsWhenItsNulWasOverwritten)
{
	HkAssertRecorder rec;
	char text[] = "a,b";
	char *cursor = nullptr, saved = 0;
	EXPECT_STREQ(strTokRestoring(text, ",", &cursor, &saved), "a");
	// After the first token the cursor stands just behind the NUL that replaced the comma, so this
	// overwrites that NUL. The next call checks for it before restoring, raises the assert and
	// still goes on to "b".
	cursor[-1] = 'X';
	EXPECT_STREQ(strTokRestoring(nullptr, ",", &cursor, &saved), "b");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "(*last)[-1]=='\\0'");
}

// The array is a reference to the caller's pointer, so the caller can see that destroying it set
// the pointer back to null. The pieces are copied into strings before that.
static std::vector<std::string> split(const char *text, const char *delims, int flags, char **&arr)
{
	Earray_InitSystem();
	strSplitToEArray(text, delims, &arr, flags);
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(&arr); i++)
		out.push_back(arr[i]);
	eaDestroyEx(&arr, nullptr);
	return out;
}

TEST(StringUtil, SplitToEArrayFlags)
{
	using V = std::vector<std::string>;
	// The rows show how the flags combine. Trimming comes before the empty test, so with 0x4 | 0x8
	// a piece of blanks disappears, while with 0x4 alone it stays as "". With 0x20 the pair "\r\n"
	// is one break; without it an empty piece appears between the two characters. With 0x40 a
	// comma inside quotes does not split, and a quote that never closes stays in the text.
	struct Case { const char *text, *delims; int flags; V expected; } cases[] = {
		{"a,,b,", ",", 0, V{"a", "", "b", ""}},
		{"a,,b,", ",", 0x8, V{"a", "b"}},
		{" a , \tb\r\n,  ,", ",", 0x4 | 0x8, V{"a", "b"}},
		{" a ,  ,", ",", 0x4, V{"a", "", ""}},
		{"x\\y/z", ";", 0x1, V{"x/y/z"}},
		{"x\\y/z", ";", 0x2, V{"x\\y\\z"}},
		{"a;b;a;c;b", ";", 0x10, V{"a", "b", "c"}},
		// Uniqueness compares the pieces after their slashes were turned.
		{"a\\b;a\\b;a/b", ";", 0x10 | 0x1, V{"a/b"}},
		{"a/b;a\\b;a/b", ";", 0x10 | 0x2, V{"a\\b"}},
		{"l1\r\nl2\rl3\n\nl4", "\r\n", 0x20, V{"l1", "l2", "l3", "", "l4"}},
		{"l1\r\nl2", "\r\n", 0, V{"l1", "", "l2"}},
		{"a, \"b, c\" ,\"\",\"d", ",", 0x40, V{"a", "b, c", "", "\"d"}},
		{"", ",", 0, V{""}},
		{"", ",", 0x8, V{}},
	};
	for (const Case &c : cases)
	{
		char **arr = nullptr;
		EXPECT_EQ(split(c.text, c.delims, c.flags, arr), c.expected) << c.text << " flags " << c.flags;
		EXPECT_EQ(arr, nullptr);
	}
	// Pieces are appended to what the array already holds.
	char **arr = nullptr;
	Earray_InitSystem();
	eaPush(&arr, (char *)"keep");
	strSplitToEArray("x y", " ", &arr, 0);
	ASSERT_EQ(eaSize(&arr), 3);
	EXPECT_STREQ(arr[2], "y");
	// Only the two split pieces were allocated; "keep" is a literal and must not be freed. That is
	// why they are released one by one and the array is then destroyed without touching its
	// elements.
	memTrackFree(arr[1], MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(arr[2], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&arr);
}

// ---- Comparison family ---------------------------------------------------------------

TEST(StringUtil, StrnicmpAndTheOtherTests)
{
	// A count of 0 makes any two strings equal, and a count past the end stops at the shorter
	// string's NUL. "abcd" and "ABCE" agree over 3 characters and differ at the fourth.
	struct Case { const char *a, *b; int n, expected; } cases[] = {
		{"abc", "xyz", 0, 0}, {"abcd", "ABCE", 3, 0}, {"abcd", "ABCE", 4, -1},
		{"ab", "abc", 5, -1}, {"abc", "ab", 5, 1}, {"\xE9", "a", 1, -1}, {"", "", 3, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(sign(utils_strnicmp(c.a, c.b, c.n)), c.expected) << c.a << " / " << c.b << " / " << c.n;

	// Underscores are passed over in the text and in the prefix, so a prefix made of nothing else
	// matches as an empty one does. Text that runs out first, as "fo_" against "foo", is no match.
	EXPECT_TRUE(strStartsWithIgnoreUnderscores("Foo_Bar_baz", "foobar"));
	EXPECT_TRUE(strStartsWithIgnoreUnderscores("x", "___"));
	EXPECT_TRUE(strStartsWithIgnoreUnderscores("x", ""));
	EXPECT_FALSE(strStartsWithIgnoreUnderscores("fo_", "foo"));
	EXPECT_FALSE(strStartsWithIgnoreUnderscores(nullptr, ""));
	EXPECT_TRUE(strEndsWithExact("a.txt", ".txt"));
	EXPECT_FALSE(strEndsWithExact("a.TXT", ".txt"));
	EXPECT_FALSE(strEndsWithExact("t", "at"));

	// The list forms need the closing null to know where to stop. The earray forms take their
	// count from the array, and a null earray holds nothing to match.
	const char *list[] = {"abc", "X", nullptr};
	char **ea = nullptr;
	eaPush(&ea, (char *)"zz");
	eaPush(&ea, (char *)".Txt");
	EXPECT_TRUE(strStartsWithAnyList("xylophone", list));
	EXPECT_FALSE(strStartsWithAnyList("ab", list));
	EXPECT_TRUE(strStartsWithAny("ZZtop", ea));
	EXPECT_FALSE(strStartsWithAny("ZZtop", nullptr));
	EXPECT_TRUE(strEndsWithAnyEArray("a.txt", ea));
	EXPECT_TRUE(strEndsWithAny("the ABC", list));
	EXPECT_FALSE(strEndsWithAny("the AB", list));
	eaDestroy(&ea);

	EXPECT_TRUE(strIsNumeric(""));
	EXPECT_TRUE(strIsNumeric("0123"));
	EXPECT_FALSE(strIsNumeric("12a"));
	EXPECT_FALSE(strIsNumeric(nullptr));
	EXPECT_TRUE(strIsAlpha("abZ"));
	EXPECT_FALSE(strIsAlpha("ab1"));
	EXPECT_TRUE(strIsAlphaNumeric("ab1"));
	EXPECT_FALSE(strIsAlphaNumeric("a b"));
	EXPECT_EQ(strCountChar("a,b,,c", ','), 3);
	EXPECT_EQ(strLength("abc"), 3);
	EXPECT_STREQ(strFindNoCaseConst("xAbc", "ab"), "Abc");
}

// ---- Editing family -------------------------------------------------------------------

TEST(StringUtil, EditingFunctions)
{
	char shift[] = "xxabc";
	// Source and destination overlap, with the source two bytes further on. This works only if the
	// copy runs forward; from the end it would overwrite letters before reading them.
	strcpyUnsafe(shift, shift + 2);
	EXPECT_STREQ(shift, "abc");

	char *dup = strdupPrintf("%s-%d", "n", 42);
	EXPECT_STREQ(dup, "n-42");
	// The formatted copy belongs to the caller and goes back through hkFree.
	hkFree(dup);

	char trim[] = "  a b \t ";
	// Only spaces are trimmed. The last space goes, and the tab before it stops the trimming and
	// stays.
	EXPECT_STREQ(strTrimSpaces(trim), "a b \t");
	char allSpaces[] = "   ";
	EXPECT_STREQ(strTrimSpaces(allSpaces), "");
	char rep[] = "a.b.c";
	EXPECT_STREQ(strReplaceChar(rep, '.', '/'), "a/b/c");

	char buf[16] = "Hello World";
	EXPECT_EQ(strReplaceFirstNoCase(buf, sizeof(buf), "WORLD", "there"), 1);
	EXPECT_STREQ(buf, "Hello there");
	EXPECT_EQ(strReplaceFirstNoCase(buf, sizeof(buf), "absent", "x"), 0);
	EXPECT_STREQ(buf, "Hello there");
	char small[12] = "ab-cd";
	EXPECT_EQ(strReplaceFirstNoCase(small, sizeof(small), "-", "0123456789"), 1);
	EXPECT_STREQ(small, "ab012345678"); // bounded by the size, tail cut off

	EXPECT_STREQ(strReplaceAllNoCase("aXbxc", "x", "--"), "a--b--c");
	EXPECT_STREQ(strReplaceAllNoCase("", "x", "y"), "");
	// An empty pattern leaves the text as it is.
	EXPECT_STREQ(strReplaceAllNoCase("abc", "", "y"), "abc");
	EXPECT_STREQ(strInsertAfterEachChar("a,b,", "_", ','), "a,_b,_");
	const char *s = "abcdef";
	EXPECT_STREQ(strInsertStatic(s, s + 2, "XY"), "abXYcdef");
	// The second argument is a position inside the first. Pointing at the terminator, index 6 of
	// "abcdef", appends.
	EXPECT_STREQ(strInsertStatic(s, s + 6, "!"), "abcdef!");
	EXPECT_EQ(strInsertStatic(nullptr, s, "x"), nullptr);
	EXPECT_EQ(strInsertStatic(s, s, nullptr), nullptr);
}

TEST(StringUtil, FitToWidthTable)
{
	struct Case { const char *s; int width, outSize, right; const char *expected; } cases[] = {
		{"abcdefghij", 6, 32, 0, "...hij"},
		{"abc", 6, 32, 0, "abc   "},
		{"abc", 6, 32, 1, "   abc"},
		{"abcdef", 6, 32, 0, "abcdef"},
		{"abcdefghij", 20, 8, 0, "...ghij"}, // width limited to outSize - 1
		{"abcdefghij", 2, 32, 0, ".."},
		{"", 3, 32, 1, "   "},
	};
	for (const Case &c : cases)
	{
		char out[32];
		memset(out, 0x5A, sizeof(out));
		EXPECT_STREQ(strFitToWidth(c.s, c.width, out, c.outSize, c.right), c.expected) << c.s << " " << c.width;
		// Bytes from outSize on must still hold the fill value. Only the row with outSize 8 has
		// such bytes; for the others the loop is empty.
		for (int i = c.outSize; i < 32; i++)
			EXPECT_EQ(out[i], 0x5A);
	}
}

TEST(StringUtil, IncrementTrailingNumberTable)
{
	// The limit counts characters without the NUL, and the name gives way to the number. "abc99"
	// with 5 needs three digits for 100, so 'c' is dropped and "ab100" remains. Leading zeros keep
	// their width: 099 becomes 100.
	struct Case { const char *in; int maxLen; const char *expected; } cases[] = {
		{"name9", 32, "name10"},
		{"name", 32, "name1"},
		{"name", 4, "nam1"},
		{"a099", 32, "a100"},
		{"abc99", 5, "ab100"},
		{"99", 2, "0"},       // the number alone no longer fits
		{"", 5, "1"},
		{"x5", 32, "x6"},
	};
	for (const Case &c : cases)
	{
		char buf[40];
		strcpy(buf, c.in);
		strIncrementTrailingNumber(buf, c.maxLen);
		EXPECT_STREQ(buf, c.expected) << c.in << " max " << c.maxLen;
		EXPECT_LE((int)strlen(buf), c.maxLen);
	}
}

// ---- Tokenizer family ------------------------------------------------------------------

static std::vector<std::string> drain(char *(*next)(char *s, char **cursor), char *text)
{
	// A lambda that captures nothing converts to the plain function pointer, so each caller fixes
	// its delimiters there and shares this one loop.
	std::vector<std::string> out;
	char *cursor = nullptr;
	for (char *t = next(text, &cursor); t; t = next(nullptr, &cursor))
		out.push_back(t);
	return out;
}

TEST(StringUtil, CursorTokenizersTable)
{
	using V = std::vector<std::string>;
	{
		char t[] = ",,a,,b,";
		EXPECT_EQ(drain([](char *s, char **c) { return strTokWithCursor(s, ",", c); }, t), (V {"a", "b"}));
	}
	{
		char t[] = "f(a,b),g,(x,(y,z)),h";
		// Commas split only outside parentheses, and nesting is counted: in "(x,(y,z))" the inner
		// ')' does not yet allow a split. In the next block a parenthesis that never closes keeps
		// the rest together.
		EXPECT_EQ(drain([](char *s, char **c) { return strTokParenAware(s, ",", c); }, t), (V {"f(a,b)", "g", "(x,(y,z))", "h"}));
	}
	{
		char t[] = "a,(b,c";
		EXPECT_EQ(drain([](char *s, char **c) { return strTokParenAware(s, ",", c); }, t), (V {"a", "(b,c"}));
	}
	{
		char t[] = "  key=value  x=y";
		// The two sets have separate jobs: spaces are skipped only in front of a token, and only
		// '=' ends one. So the blanks inside "value  x" survive.
		EXPECT_EQ(drain([](char *s, char **c) { return strTokSkipThenCut(s, " ", "=", c); }, t), (V {"key", "value  x", "y"}));
	}
	{
		char t[] = "  a \"b c\" d \"\"";
		// The empty quotes give an empty token, not null; otherwise a loop would take it for the
		// end of the text.
		EXPECT_EQ(drain([](char *s, char **c) { return strTokQuoted(s, " ", " ", c); }, t), (V {"a", "b c", "d", ""}));
	}
	{
		char t[] = "one \"two three";
		EXPECT_EQ(drain([](char *s, char **c) { return strTokQuoted(s, " ", " ", c); }, t), (V {"one", "two three"}));
	}
	// strsep forms keep empty fields.
	char t[] = ",,a,,b,";
	char *cursor = t;
	V got;
	char found = 'x';
	std::string delimsSeen;
	for (char *f; (f = strSepWithDelimiter(&cursor, ",", &found)) != nullptr;)
	{
		got.push_back(f);
		delimsSeen += found ? found : '0';
	}
	EXPECT_EQ(got, (V {"", "", "a", "", "b"}));
	// Five fields, each ended by a comma. The last call, which returns null, sets found to 0, and
	// that is what the check after this one sees.
	EXPECT_EQ(delimsSeen, ",,,,,");
	EXPECT_EQ(found, 0);
	char t2[] = "a;b";
	cursor = t2;
	strSepWithDelimiter(&cursor, ";", &found);
	EXPECT_EQ(found, ';');
	EXPECT_STREQ(strSepWithDelimiter(&cursor, ";", nullptr), "b");
	EXPECT_EQ(strSepWithDelimiter(&cursor, ";", &found), nullptr);
}

TEST(StringUtil, StaticTokenizers)
{
	char t[] = "x \"a b\" c";
	std::vector<std::string> got;
	for (char *s = strTokQuotedStatic(t, " ", " "); s; s = strTokQuotedStatic(nullptr, " ", " "))
		got.push_back(s);
	EXPECT_EQ(got, (std::vector<std::string> {"x", "a b", "c"}));

	const char *text = "f(a, b)=c";
	got.clear();
	// The same text is passed on each call, unlike the cursor forms, and it is const, so it is not
	// cut. Delimiters come back as tokens of their own, while the space only separates.
	for (char *s = tokenizeNextWithDelims(text, "(),="); s; s = tokenizeNextWithDelims(text, "(),="))
		got.push_back(s);
	EXPECT_EQ(got, (std::vector<std::string> {"f", "(", "a", ",", "b", ")", "=", "c"}));
	tokenizeNextWithDelims(nullptr, "");

	std::string longTok(200, 'q');
	std::string longText = longTok + " z";
	HkAssertRecorder rec;
	char *first = tokenizeNextWithDelims(longText.c_str(), ",");
	ASSERT_TRUE(first);
	// A token of 200 characters is cut to 127 with one assert. The remaining 73 are skipped and
	// not returned as another token, so the next call gives "z".
	EXPECT_EQ(strlen(first), 127u);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iBytesRead < 128 - 1");
	EXPECT_EQ(std::string(rec.last().msg), "Token overflow while tokenizing " + longText);
	EXPECT_STREQ(tokenizeNextWithDelims(longText.c_str(), ","), "z");
	EXPECT_EQ(tokenizeNextWithDelims(longText.c_str(), ","), nullptr);
	tokenizeNextWithDelims(nullptr, "");
}

TEST(StringUtil, TokenizeLineQuotedTable)
{
	char line[] = "a \"b c\" d\r\nmore text";
	char *args[8];
	char *rest = nullptr;
	ASSERT_EQ(tokenizeLineQuoted(line, args, 8, &rest), 3);
	EXPECT_STREQ(args[0], "a");
	EXPECT_STREQ(args[1], "b c");
	EXPECT_STREQ(args[2], "d");
	// The slot behind the last token is set to null when there is room for it, so the array can
	// also be walked without the count.
	EXPECT_EQ(args[3], nullptr);
	EXPECT_STREQ(rest, "more text");

	char open[] = "a \"b c\nnext";
	// A value that is not null beforehand, so the check below proves the call wrote to it. A quote
	// still open at the line's end rejects the whole line: not even the "a" before it is counted.
	rest = (char *)1;
	EXPECT_EQ(tokenizeLineQuoted(open, args, 8, &rest), 0);
	EXPECT_EQ(rest, nullptr);
	EXPECT_EQ(tokenizeLineQuoted(nullptr, args, 8, &rest), 0);

	char last[] = "  x\ty  ";
	EXPECT_EQ(tokenizeLineQuoted(last, args, 8, &rest), 2);
	EXPECT_EQ(rest, nullptr);
	char many[] = "1 2 3 4";
	// Here the count stops at the array size, and the rest pointer may be null.
	EXPECT_EQ(tokenizeLineQuoted(many, args, 2, nullptr), 2);
	EXPECT_STREQ(args[1], "2");
	char empty[] = "";
	EXPECT_EQ(tokenizeLineQuoted(empty, args, 8, &rest), 0);
	EXPECT_EQ(args[0], nullptr);

	char keep[] = "prog \"a b\" \"\" plain \"c\"\nx";
	ASSERT_EQ(tokenizeLineQuotedKeepQuotes(keep, args, 8, &rest), 5);
	EXPECT_STREQ(args[0], "prog");
	EXPECT_STREQ(args[1], "\"a b\"");
	EXPECT_STREQ(args[2], "\"\"");
	EXPECT_STREQ(args[3], "plain");
	EXPECT_STREQ(args[4], "c");
	EXPECT_STREQ(rest, "x");

	char stat[] = "k \"v 1\" v2 v3\nrest";
	char *vals[2];
	// This form counts the whole line: four tokens are reported although only the first two were
	// stored. The return value must therefore not be used as a bound for vals.
	EXPECT_EQ(tokenizeLineQuotedStatic(stat, vals, 2, &rest, " ", " "), 4);
	EXPECT_STREQ(vals[0], "k");
	EXPECT_STREQ(vals[1], "v 1");
	EXPECT_STREQ(rest, "rest");
}

TEST(StringUtil, GetLineValueTable)
{
	const char *text = "first 1\n\t  Name \"John Smith\" tail\nEmpty \"\"\nlong 0123456789\nNameX no\n";
	// The key is looked for at the start of a line, behind any indent and without regard to case.
	// Quotes delimit a value with blanks, and what follows them is ignored. A missing key and an
	// empty value both give 0 and "", so the result cannot tell them apart.
	struct Case { const char *key; int dstSize; int expectedLen; const char *expected; } cases[] = {
		{"first", 32, 1, "1"},
		{"name", 32, 10, "John Smith"},
		{"EMPTY", 32, 0, ""},
		{"long", 5, 10, "0123"},   // full length returned, only what fits stored
		{"absent", 32, 0, ""},
		{"Nam", 32, 0, ""},         // the key must be followed by a space
	};
	for (const Case &c : cases)
	{
		char dst[32];
		memset(dst, 'z', sizeof(dst));
		EXPECT_EQ(strGetLineValue(text, c.key, dst, c.dstSize), c.expectedLen) << c.key;
		EXPECT_STREQ(dst, c.expected) << c.key;
	}
	// A null destination of size 0 only measures, so a caller can find the needed length first.
	EXPECT_EQ(strGetLineValue(text, "long", nullptr, 0), 10);

	std::string big = "k " + std::string(1500, 'v') + "\n";
	const char *v = strGetLineValueStatic(big.c_str(), "k");
	EXPECT_EQ(strlen(v), 1500u);
	EXPECT_STREQ(strGetLineValueStatic("a b\n", "a"), "b");
}

TEST(StringUtil, IdentifiersAndCommonPrefix)
{
	char **ids = nullptr;
	// The last argument names extra characters that belong to an identifier: with "." the text
	// "d.e" stays one piece. Null adds none.
	strExtractIdentifiers("a1 + b_c*(d.e)-", &ids, ".");
	ASSERT_EQ(eaSize(&ids), 3);
	EXPECT_STREQ(ids[0], "a1");
	EXPECT_STREQ(ids[1], "b_c");
	EXPECT_STREQ(ids[2], "d.e");
	eaDestroyEx(&ids, nullptr);
	strExtractIdentifiers("x y", &ids, nullptr);
	EXPECT_EQ(eaSize(&ids), 2);
	eaDestroyEx(&ids, nullptr);

	char **strs = nullptr;
	eaPush(&strs, (char *)"prefix_one");
	eaPush(&strs, (char *)"prefix_two");
	eaPush(&strs, (char *)"prefab");
	char *out = nullptr;
	strCommonPrefix(&out, strs);
	// Three strings agree on "pref"; "prefab" ends the longer match "prefix_" that the first two
	// share.
	EXPECT_STREQ(out, "pref");
	eaDestroy(&strs);
	HkAssertRecorder rec;
	strCommonPrefix(&out, nullptr);
	EXPECT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iSize");
	estrDestroy(&out);
}

TEST(StringUtil, EscapeStringAndStatics)
{
	char dst[8];
	// The returned count leaves out the NUL: 'a', the pair \q and 'b' make 4. In the next call a
	// fourth pair would need 9 bytes with the NUL, so it stops after three.
	EXPECT_EQ(strEscapeString("a\"b", dst, sizeof(dst)), 4);
	EXPECT_STREQ(dst, "a\\qb");
	EXPECT_EQ(strEscapeString("\t\t\t\t", dst, sizeof(dst)), 6); // three pairs and the NUL
	EXPECT_STREQ(dst, "\\t\\t\\t");
	char un[8];
	EXPECT_EQ(strUnescapeString("\\q\\d\\x\\", un, sizeof(un)), 3);
	EXPECT_STREQ(un, "\"$x");
	std::string big(1000, '%');
	const char *esc = strEscapeStatic(big.c_str());
	EXPECT_EQ(strlen(esc), 2000u);
	// The input is the other function's static result, so it has to stay intact while this one
	// builds its own.
	EXPECT_EQ(std::string(strUnescapeStatic(esc)), big);
}

TEST(StringUtil, SplitIntoEStrings)
{
	char **parts = nullptr;
	// The pieces are made as estrings here, which is why their length can be asked with estrLength
	// and why the array is released with eaDestroyEString.
	strSplitToEArray("a\\b, c ,", ",", &parts, 0x40000 | 0x4 | 0x1);
	ASSERT_EQ(eaSize(&parts), 3);
	EXPECT_STREQ(parts[0], "a/b");
	EXPECT_STREQ(parts[1], "c");
	EXPECT_STREQ(parts[2], "");
	EXPECT_EQ(estrLength(&parts[0]), 3u);
	eaDestroyEString(&parts);
}

// Escape then unescape gives any byte string back; no write past the
// output, no read past the input (both end at a no-access page).
TEST(StringUtil, EscapeRoundTripRandomBytes)
{
	HkGuardedBuffer<char> in, out, back;
	ASSERT_TRUE(in.base && out.base && back.base);
	// The fixed seed repeats the same sequence on each run, so a reported round can be reached
	// again. The shift drops the low bits, which repeat after short periods in this kind of
	// generator.
	uint32_t seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int round = 0; round < 20000; round++)
	{
		int n = (int)(next() % 200);
		char *src = in.tail(n);
		for (int i = 0; i < n; i++)
		{
			uint32_t r = next();
			// Mostly the escaped bytes, so every escape appears often.
			static const char special[] = {'\0', '\t', '\n', '\r', '"', '$', '%', '\'', '\\'};
			src[i] = (r & 1) ? special[(r >> 1) % 9] : (char)(r >> 4);
		}
		// Up to 199 bytes can need 398 when escaped, so rooms from 0 to 419 cover both cut and
		// complete output.
		int room = (int)(next() % 420);
		char *esc = out.tail(room);
		int w = strEscapeToBuffer(src, n, esc, room, 0);
		ASSERT_LE(w, room);
		int un = 0;
		char *dst = back.tail(n);
		un = strUnescapeToBuffer(esc, w, dst, n, 0);
		// Each byte becomes at most two, so from 2 * n on nothing may be lost. With less room only
		// the length can be checked, since the escape may have stopped early.
		if (room >= 2 * n)
		{
			ASSERT_EQ(un, n) << round;
			ASSERT_EQ(memcmp(dst, src, n), 0) << round;
		}
		else
			ASSERT_LE(un, n);
		// The terminated forms on the same bytes cut at the first NUL (a
		// count of 0 would mean the whole string).
		if (n == 0)
			continue;
		char *escT = out.tail(room);
		int wt = strEscapeToBuffer(src, n, escT, room, 1);
		if (room > 0)
		{
			ASSERT_LT(wt, room);
			ASSERT_EQ(escT[wt], 0);
		}
		char *dstT = back.tail(room > 0 ? room : 1);
		strUnescapeToBuffer(escT, 0, dstT, room > 0 ? room : 1, 1);
	}
}

// The 16-byte paths of the hot compares against a byte-by-byte reference, on
// random texts that end right before a no-access page (so no load may cross
// the end of a text's page) and at every alignment.
namespace {

int refFold(signed char c)
{
	return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Bytes count as signed, and once either string ends the raw bytes are subtracted without folding:
// "A" against "" gives 65, not 97. The exact value matters because the test below compares
// results, not signs.
int refStricmp(const char *a, const char *b)
{
	for (;; a++, b++)
	{
		signed char ca = (signed char)*a, cb = (signed char)*b;
		if (!ca || !cb)
			return ca - cb;
		if (refFold(ca) != refFold(cb))
			return refFold(ca) - refFold(cb);
	}
}

// fast_stricmp's rule: folded bytes as unsigned values, also at the end.
int refFastStricmp(const char *a, const char *b)
{
	// Differs from the reference above in two ways: "A" against "" gives the folded 97, and 0xE9
	// against 'a' gives 233 - 97 = 136, where signed bytes give -23 - 97 = -120.
	for (;; a++, b++)
	{
		int ca = (unsigned char)*a, cb = (unsigned char)*b;
		ca += (ca >= 'A' && ca <= 'Z') ? 32 : 0;
		cb += (cb >= 'A' && cb <= 'Z') ? 32 : 0;
		if (ca != cb || !ca)
			return ca - cb;
	}
}

const char *refFind(const char *h, const char *n)
{
	if (!*n)
		return h;
	for (; *h; h++)
	{
		size_t k = 0;
		while (n[k] && h[k] && refFold((signed char)h[k]) == refFold((signed char)n[k]))
			k++;
		if (!n[k])
			return h;
		// The text ran out in the middle of a match. Later starts have even less text left, so
		// none can hold the whole pattern.
		if (!h[k])
			return nullptr;
	}
	return nullptr;
}

} // namespace

TEST(StringUtil, HotComparesMatchTheByteRuleAtPageEnds)
{
	HkGuardedBuffer<char> ga, gb;
	ASSERT_TRUE(ga.base && gb.base);
	uint32_t seed = 4242;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	// Holds the direct neighbours of both letter ranges ('@', '[', '`', '{') and high bytes 32
	// apart, where a wrong folding range would show. The underscore also ends the \xFF escape; a
	// digit straight after it would be read as part of the number.
	static const char alphabet[] = "aAbBzZ@[`{\x80\xC1\xE1\xFF_09";
	for (int round = 0; round < 100000; round++)
	{
		// The end of each text is fixed at the page boundary, so its length decides the alignment
		// of its start. Lengths from 0 to 69 give every offset within 16 bytes and several full
		// blocks plus a remainder.
		int la = (int)(next() % 70), lb = (int)(next() % 70);
		char *a = ga.tail((uint32_t)la + 1), *b = gb.tail((uint32_t)lb + 1);
		for (int i = 0; i < la; i++)
			a[i] = alphabet[next() % (sizeof(alphabet) - 1)];
		a[la] = 0;
		// b mostly a case-changed copy of a piece of a, so long matches occur.
		for (int i = 0; i < lb; i++)
		{
			char c = i < la ? a[i] : alphabet[next() % (sizeof(alphabet) - 1)];
			if ((next() & 7) == 0)
				c = alphabet[next() % (sizeof(alphabet) - 1)];
			else if (c >= 'a' && c <= 'z' && (next() & 1))
				c = (char)(c - 32);
			b[i] = c;
		}
		b[lb] = 0;
		ASSERT_EQ(utils_stricmp(a, b), refStricmp(a, b)) << round;
		ASSERT_EQ(fast_stricmp(a, b), refFastStricmp(a, b)) << round;
		// The reference cuts a to b's length and compares the whole. The length test is needed as
		// well, because substr returns less when a is shorter.
		ASSERT_EQ(strStartsWith(a, b), refStricmp(std::string(a).substr(0, lb).c_str(), b) == 0 && la >= lb) << round;
		ASSERT_EQ(strEndsWith(a, b), la >= lb && refStricmp(a + la - lb, b) == 0) << round;
		// A random tail of b gives short patterns that are often found as well as long ones. The
		// condition avoids a modulo by 0 when b is empty.
		const char *needle = b + (lb ? next() % lb : 0);
		ASSERT_EQ(strFindNoCase(a, needle), refFind(a, needle)) << round;
	}
}

TEST(StringUtil, SplitIntoPooledStrings)
{
	char **parts = nullptr;
	strSplitToEArray("Alpha,beta,ALPHA,a\\b", ",", &parts, 0x10000 | 0x10 | 0x1);
	ASSERT_EQ(eaSize(&parts), 3); // "ALPHA" pools to the same pointer as "Alpha"
	EXPECT_STREQ(parts[0], "Alpha");
	EXPECT_STREQ(parts[1], "Beta"); // pooled first here: canonical case
	EXPECT_STREQ(parts[2], "A/B");
	// Looking up another spelling must return the very same pointer; the removal of duplicates
	// above relies on that.
	EXPECT_EQ(parts[0], allocAddString("alpha"));
	eaDestroy(&parts); // pooled pieces are never freed
	// With the case-sensitive pool "Case" and "case" are two entries, so only the repeated "Case"
	// is dropped.
	strSplitToEArray("Case,case,Case", ",", &parts, 0x20000 | 0x10);
	ASSERT_EQ(eaSize(&parts), 2);
	EXPECT_STREQ(parts[0], "Case");
	EXPECT_STREQ(parts[1], "case");
	EXPECT_EQ(parts[0], allocAddCaseSensitiveString("Case"));
	EXPECT_NE(parts[0], parts[1]);
	eaDestroy(&parts);
	EXPECT_EQ(allocAddString(nullptr), nullptr);
	// Doubled slashes of either kind shrink to a single '/' before the lookup, so this finds the
	// entry for "X/Y/Z".
	EXPECT_EQ(allocAddString_dbg("x\\\\y//z", 0, 1, 0, __FILE__, __LINE__), allocAddString("X/Y/Z"));
}
