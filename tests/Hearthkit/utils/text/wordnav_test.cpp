// Word movement by code-point index, the tag and comment strippers, hex
// unescaping and significant-digit number text.
#include "hk_test.h"

#include <string.h>
#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "memtrack.h"
#include "messagehooks.h"
#include "wordnav.h"

namespace {

struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

TEST(WordNav, NextAndPreviousWordIndices)
{
	struct Case {
		const char *text;
		int index;
		int next, prev;
	};
	// clang-format off
	const Case cases[] = {
		{"hello, world", 0, 7, 0},
		{"hello, world", 12, 12, 7},   // past the end: the length; previous from the last character
		{"hello, world", 40, 12, 0},
		{"one two three", 9, 13, 8},
		{"one two three", 8, 13, 4},
		{"one two three", 2, 4, 0},
		{"", 0, 0, 0},
		// two-byte letters count as one code point each
		{"\xC3\xA9t\xC3\xA9 chaud", 1, 4, 0},
		{"\xC3\xA9t\xC3\xA9 chaud", 7, 9, 4},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.index));
		EXPECT_EQ(UTF8NextWordIndex(c.text, c.index, NULL), c.next);
		EXPECT_EQ(UTF8PrevWordIndex(c.text, c.index), c.prev);
	}
}

TEST(WordNav, DelimitersGivenAndRunEnds)
{
	// Only ';' delimits: spaces are letters.
	EXPECT_EQ(UTF8NextWordIndex("a b;c d", 0, ";"), 4);
	EXPECT_EQ(UTF8NextWordIndex("a b;c d", 0, ""), 2); // empty: the default set
	// A text that starts with delimiters: the first word before the position.
	EXPECT_EQ(UTF8PrevWordIndexDelims("  one two", 4, " "), 2);
	EXPECT_EQ(UTF8PrevWordIndexDelims("  one two", 1, " "), 0);
	EXPECT_EQ(UTF8PrevWordIndexDelims("one two three", 9, " "), 8);
	// Run ends: the last character of the run at the position.
	const char *t = "abc,, def";
	EXPECT_EQ(UTF8RunEnd(t, NULL), t + 2);
	EXPECT_EQ(UTF8RunEnd(t + 3, NULL), t + 5);
	EXPECT_EQ(UTF8RunEnd(t + 9, NULL), t + 9);
	EXPECT_EQ(UTF8RunEnd(t, ""), t + 8); // no delimiter at all: one run
	EXPECT_EQ(UTF8RunEndIndex(t, 6, NULL), 8);
	EXPECT_EQ(UTF8RunEndIndex(t, 30, NULL), 9);
	// A delimiter of two bytes matches only as a whole code point.
	EXPECT_EQ(UTF8NextWordIndex("ab\xC2\xB7" "cd", 0, "\xC2\xB7"), 3);
	EXPECT_EQ(UTF8NextWordIndex("ab\xC2\xA0" "cd", 0, "\xC2\xB7"), 5);
	EXPECT_STREQ(UTF8NextWordStart("x;;y", ";"), "y");
}

std::string stripTags(const char *text)
{
	char *e = NULL;
	estrAppendStripTags(text, &e);
	std::string s = e ? e : "(null)";
	estrDestroy(&e);
	return s;
}

TEST(WordNav, TagStrippers)
{
	EXPECT_EQ(stripTags("a<b>c<d"), "ac");
	EXPECT_EQ(stripTags("<i>x</i> y"), "x y");
	EXPECT_EQ(stripTags("plain"), "plain");

	struct Case {
		const char *text;
		bool font; // estrAppendStripFontTags, else estrAppendStripHtml
		bool appendWhenNoTag;
		const char *want; // NULL: the EString stays NULL
		bool result;
	};
	// clang-format off
	const Case cases[] = {
		{"x<br>y", false, false, "x y", true},
		{"x <BR>y", false, false, "x y", true},      // after white space: no extra space
		{"<br>y", false, false, "y", true},          // at the very start: none
		{"<b></b>", false, false, "", true},         // a tag found: an empty EString
		{"a<b>c<d", false, false, "ac", true},
		{"plain", false, false, NULL, false},
		{"plain", false, true, "plain", false},
		{"<font color=red>hi</font>", true, false, "hi</font>", true},
		{"a<FONT size=2>b<b>c</b>", true, false, "ab<b>c</b>", true},
		{"<fontx>a</font>", true, false, NULL, false},
		{"<i>a</i>", true, true, "<i>a</i>", false},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char *e = NULL;
		bool r = c.font ? estrAppendStripFontTags(c.text, &e, c.appendWhenNoTag)
						: estrAppendStripHtml(c.text, &e, c.appendWhenNoTag);
		EXPECT_EQ(r, c.result);
		if (c.want) {
			ASSERT_NE(e, nullptr);
			EXPECT_STREQ(e, c.want);
		} else {
			EXPECT_EQ(e, nullptr);
		}
		estrDestroy(&e);
	}
	// Appends after what the EString holds.
	char *e = estrCreateFromStr("pre ");
	estrAppendStripHtml("<b>bold</b>", &e, false);
	EXPECT_STREQ(e, "pre bold");
	estrDestroy(&e);
}

TEST(WordNav, CommentStripperFlags)
{
	struct Case {
		const char *text;
		int flags;
		const char *want;
	};
	// clang-format off
	const Case cases[] = {
		{"a # c\n\n  b", 3, "a \nb"},
		{"a # c\n\n  b", 0, "a \n\n  b"},
		{"a # c\n\n  b", 1, "a \n\nb"},
		{"a # c\n\n  b", 2, "a \n  b"},
		{"  x // y\r\nz", 1, "x \r\nz"},    // the start counts as after a line feed; CR stays
		{"\n\nx\n  \n\ty", 3, "x\ny"},
		{"url http:#x", 0, "url http:"},
		{"", 3, ""},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char *s = strdupStripComments(c.text, c.flags);
		EXPECT_STREQ(s, c.want);
		hkFree(s);
	}
}

TEST(WordNav, UnescapeHexNeverReadsPastTheEnd)
{
	struct Case {
		const char *text;
		const char *want;
	};
	// clang-format off
	const Case cases[] = {
		{"A\\x42C", "ABC"},
		{"\\x4a\\x4B", "JK"},
		{"\\x4G", "\x04G"},     // one digit: only it is consumed
		{"a\\x", "a\\x"},       // '\x' at the end stays
		{"a\\", "a\\"},
		{"\\y41", "\\y41"},
		{"\\x4", "\x04"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char *s = StringUnescapeHexDup(c.text);
		EXPECT_STREQ(s, c.want);
		hkFree(s);
	}
	EXPECT_EQ(StringUnescapeHexDup(NULL), nullptr);
	// Texts that end at a no-access page: a read past the terminator faults.
	HkGuardedBuffer<char> g;
	ASSERT_NE(g.base, nullptr);
	for (const char *tail : {"\\x", "\\x4", "\\x41", "z\\"}) {
		size_t n = strlen(tail) + 1;
		char *text = g.tail(n);
		memcpy(text, tail, n);
		char *s = StringUnescapeHexDup(text);
		ASSERT_NE(s, nullptr);
		hkFree(s);
	}
}

TEST(WordNav, SignificantDigits)
{
	EXPECT_EQ(roundToSignificantDigits(0, 3), 0);
	EXPECT_DOUBLE_EQ(roundToSignificantDigits(12345, 3), 12300);
	EXPECT_DOUBLE_EQ(roundToSignificantDigits(0.012345, 2), 0.012); // below 1 too: two digits kept
	EXPECT_DOUBLE_EQ(roundToSignificantDigits(0.5, 2), 0.5);
	EXPECT_DOUBLE_EQ(roundToSignificantDigits(987, 0), 1000);
	EXPECT_DOUBLE_EQ(roundToSignificantDigits(-12345, 2), -12000);

	msgAddMessageKeyDefault("StringUtil_OneThousand_OneLetter", "K");
	struct Case {
		float value;
		int digits;
		bool commas, thousands;
		const char *want;
	};
	// clang-format off
	const Case cases[] = {
		{12345, 3, false, true, "12.3K"},
		{1234567, 3, false, true, "1230K"},
		{123456, 3, false, true, "123K"},
		{12345, 4, false, true, "12.35K"},
		{999, 3, false, true, "999"},
		{12345, 2, false, false, "12000"},
		{1234.5f, 6, true, false, "1,234.50"},
		{1234567, 7, true, false, "1,234,567"},
		{1234.5f, 3, false, false, "1230"},
		{0.5f, 2, false, false, "0.5"}, // the leading zero counts as a digit
		{-1234.5f, 6, true, false, "-1,234.50"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		char out[64];
		strcpy(out, "untouched");
		StringFormatNumberSignificant(out, c.value, c.digits, c.commas, c.thousands);
		EXPECT_STREQ(out, c.want);
	}
	char out[64] = "untouched";
	StringFormatNumberSignificant(out, 5, 0, false, false);
	EXPECT_STREQ(out, "untouched");
}

TEST(WordNav, MissingThousandsLetterIsADevassert)
{
	const HkMessageHooks saved = hkMessageHooks;
	hkMessageHooks.translateMessageKey = NULL;
	HkAssertRecorder rec;
	char out[64];
	StringFormatNumberSignificant(out, 12345, 3, false, true);
	hkMessageHooks = saved;
	EXPECT_TRUE(rec.contains("pchOneThousand && pchOneThousand[0]"));
	EXPECT_STREQ(out, "12300"); // no letter: the plain number
}

} // namespace
