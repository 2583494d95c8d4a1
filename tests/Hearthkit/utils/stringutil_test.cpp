/*
 * Runs the string helpers on small inputs with exact expected results: comparing and searching
 * without case, bounded copying, tokenizing, escaping and splitting into arrays. The tokenizers
 * write NULs into the text they walk, so the tests give them writable copies and gather the tokens
 * as std::string before the text goes away. strTokWithCursor, strSepNext and strTokRestoring keep
 * their place in the caller's cursor, while the argTok functions remember the text themselves from
 * argTokBegin to argTokEnd and so walk one text at a time. Pieces made by strSplitToEArray are
 * separate blocks that have to be freed along with the array.
 */
#include "hk_test.h"

#include <string.h>
#include <string>
#include <vector>

#include "earray.h"
#include "memtrack.h"
#include "hk_asserthook.h"
#include "stringutil.h"

// Reduces a comparison result to -1, 0 or 1, so that the table states only the order and not the
// size of the difference.
static int sign(int v)
{
	return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(StringUtil, StricmpOrderNullsAndSignedBytes)
{
	// Null is equal to null and sorts before the empty string, so the two are not interchangeable
	// here.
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
	// At the first mismatch the result is the difference of the two letters after folding to lower
	// case, here -1.
	EXPECT_EQ(utils_stricmp("a", "B"), 'a' - 'b');
}

TEST(StringUtil, PrefixSuffixAndSearch)
{
	EXPECT_TRUE(strStartsWith("Hello", ""));
	EXPECT_TRUE(strStartsWith("Hello", "hEL"));
	EXPECT_FALSE(strStartsWith("He", "Hello"));
	EXPECT_FALSE(strStartsWith(nullptr, "a"));
	EXPECT_FALSE(strStartsWith("a", nullptr));
	EXPECT_TRUE(strEndsWith("file.TXT", ".txt"));
	EXPECT_FALSE(strEndsWith("txt", "a.txt"));
	// Null has no suffix, not even the empty one, though a real string does start with "".
	EXPECT_FALSE(strEndsWith(nullptr, ""));

	const char *hay = "The Quick brown fox";
	EXPECT_EQ(strFindNoCase(hay, "quick"), hay + 4);
	EXPECT_EQ(strFindNoCase(hay, ""), hay);
	EXPECT_EQ(strFindNoCase(hay, "FOXES"), nullptr);
	// The first 'a' matches but the second is not 'b', so the search has to try again from the
	// very next character. Skipping past the partial match would miss "ab".
	EXPECT_STREQ(strFindNoCase("aab", "AB"), "ab");
	EXPECT_STREQ(strFindNoCase("aaB", "AB"), "aB");
	// Bytes above 127 are compared unsigned and only A-Z fold.
	EXPECT_STREQ(strFindNoCase("x\xC9y", "\xC9Y"), "\xC9y");
	// 0xC9 and 0xE9 differ by 0x20 just as 'A' and 'a' do, but folding stops at Z, so they don't
	// match.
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
	// The line holds 7 characters and the buffer 16 bytes, which leaves room for 8 more and the
	// NUL. Of the 13 new characters "01234567" is kept, the result is -1 and the text stays
	// terminated.
	EXPECT_EQ(strcatf(line, sizeof(line), "%s", "0123456789abc"), -1);
	EXPECT_EQ(strlen(line), sizeof(line) - 1u);
	EXPECT_STREQ(line, "n=42,xy01234567");

	// Short text is padded, on the left when right is 1. Text that is too long keeps its end
	// behind "...": width 6 leaves three characters, "ing". With outSize 8 the width 20 becomes 7,
	// which leaves "hing".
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

// Drives a strtok-like function: the first call gets the text, later ones null and the cursor. The
// text is taken by value because the tokenizer writes into it.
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
	// Two delimiters in a row give an empty field, as do delimiters at the start. The delimiter at
	// the very end does not: ",,a,,b," gives five fields, not six.
	while (char *f = strSepNext(&cursor, ","))
		fields.push_back(f);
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
		for (char *t = strTokRestoring(text.data(), " ,;", &cursor, &saved); t; t = strTokRestoring(nullptr, " ,;", &cursor, &saved))
			got.push_back(t);
		// The tokenizer keeps the delimiter it overwrote in saved and puts it back on the next
		// call, so the text is whole once the loop has run to null. Comparing strlen + 1 bytes
		// includes the closing NUL.
		EXPECT_EQ(memcmp(text.c_str(), sample, strlen(sample) + 1), 0) << sample;
		std::string text2 = sample;
		EXPECT_EQ(got, tokens(strTokWithCursor, text2, " ,;")) << sample;
	}
}

TEST(StringUtil, EscapeLettersAreExact)
{
	const char src[] = "\t\n\r\"$%'\\x";
	char out[64];
	// Length 0 with the last argument 1 means that the source ends at its NUL. Eight characters
	// become two each and 'x' stays one, which gives 17; the NUL is not counted.
	int n = strEscapeToBuffer(src, 0, out, sizeof(out), 1);
	EXPECT_STREQ(out, "\\t\\n\\r\\q\\d\\p\\s\\\\x");
	EXPECT_EQ(n, 17);

	const char withNul[] = {'a', 0, 'b'};
	n = strEscapeToBuffer(withNul, 3, out, sizeof(out), 0);
	EXPECT_EQ(n, 4);
	EXPECT_EQ(std::string(out, n), std::string("a\\0b"));

	char back[64];
	n = strUnescapeToBuffer("\\q\\d\\p\\s\\t\\n\\r\\\\\\z\\0", 0, back, sizeof(back), 0);
	EXPECT_EQ(n, 0) << "srcLen 0 without terminated is an empty input";
	// Eight known escapes give one character each. The unknown \z loses its backslash and leaves
	// 'z', so the result is 9.
	const char esc[] = "\\q\\d\\p\\s\\t\\n\\r\\\\\\z";
	n = strUnescapeToBuffer(esc, 0, back, sizeof(back), 1);
	EXPECT_STREQ(back, "\"$%'\t\n\r\\z");
	EXPECT_EQ(n, 9);
	// A lone backslash at the end is dropped.
	EXPECT_EQ(strUnescapeToBuffer("ab\\", 3, back, sizeof(back), 0), 2);
	// A null source gives 0 even with a length of 3; the length is not trusted on its own.
	EXPECT_EQ(strEscapeToBuffer(nullptr, 3, out, sizeof(out), 1), 0);
}

TEST(StringUtil, EscapeStopsAtWholeEscapesWithinTheBuffer)
{
	char out[6];
	memset(out, 'X', sizeof(out));
	// "ab", then "\q" fits with the NUL; a second "\q" would not, and no
	// half escape is written.
	int n = strEscapeToBuffer("ab\"\"", 0, out, sizeof(out), 1);
	EXPECT_EQ(n, 4);
	EXPECT_STREQ(out, "ab\\q");
	// Without terminated the whole buffer is usable and no NUL is written.
	memset(out, 'X', sizeof(out));
	// "ab" and two escapes need exactly 6 bytes. With only 5, in the next call, the second escape
	// is left out whole and the last byte keeps its 'X'.
	n = strEscapeToBuffer("ab\"\"", 4, out, 6, 0);
	EXPECT_EQ(n, 6);
	EXPECT_EQ(std::string(out, 6), "ab\\q\\q");
	memset(out, 'X', sizeof(out));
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
	// Ends with two backslashes, a 'q' and a lone backslash, which would come back changed if
	// backslashes were not escaped themselves. The 260 bytes grow to 520 at the most, which fits
	// in esc.
	all += "\\\\q\\";
	char esc[1024], back[600];
	int n = strEscapeToBuffer(all.data(), (int)all.size(), esc, sizeof(esc), 0);
	int m = strUnescapeToBuffer(esc, n, back, sizeof(back), 0);
	ASSERT_EQ(m, (int)all.size());
	EXPECT_EQ(memcmp(back, all.data(), m), 0);
}

// Takes the text by reference, so the caller's string is the one that gets cut up. The tokens are
// copied before argTokEnd.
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
	// Between plain words one space ends a token, so two spaces give an empty one. After a closing
	// quote the whole run of spaces is skipped. A space at the end adds no token, and an unclosed
	// quote takes the rest of the text.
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
	// This reader passes over the empty tokens that argTokNext would return, and trims the spaces
	// inside quotes, so "  c  " comes back as "c".
	std::string text = "a   b \"  c  \"";
	argTokBegin(text.data());
	char *tok;
	std::vector<std::string> got;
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
	EXPECT_FALSE(argTokNextInt(&i1));
	EXPECT_EQ(i2, -3);
	// The failed read at the end of the text left i1 alone, so it still holds 12.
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
	// The cursor stands on 'b', so cursor[-1] is the NUL that replaced the comma. With that byte
	// changed, the next call asserts before putting the comma back, but still returns the next
	// token.
	cursor[-1] = 'X';
	EXPECT_STREQ(strTokRestoring(nullptr, ",", &cursor, &saved), "b");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "(*last)[-1]=='\\0'");
}

// The array comes in by reference, so the caller can check that destroying it set the pointer to
// null.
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
	struct Case { const char *text, *delims; int flags; V expected; } cases[] = {
		{"a,,b,", ",", 0, V{"a", "", "b", ""}},
		{"a,,b,", ",", 0x8, V{"a", "b"}},
		{" a , \tb\r\n,  ,", ",", 0x4 | 0x8, V{"a", "b"}},
		{" a ,  ,", ",", 0x4, V{"a", "", ""}},
		{"x\\y/z", ";", 0x1, V{"x/y/z"}},
		{"x\\y/z", ";", 0x2, V{"x\\y\\z"}},
		{"a;b;a;c;b", ";", 0x10, V{"a", "b", "c"}},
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
	// "keep" is a literal and must not be freed, so the two split pieces are freed by hand and
	// eaDestroy then frees only the array.
	memTrackFree(arr[1], MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(arr[2], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&arr);
}
