// EString text operations: exact texts of every escape and unescape form,
// the editing and splitting calls, Base64, and a bounded random run over
// every unescape and decode call with its input ending at an inaccessible
// page.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "estringutil.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "stringutil.h"
#include "file.h"
#include "memtrack.h"

namespace {

// Every test starts with the EArray system initialised and production mode forced to 0. TearDown
// passes -1 after the test, so the forced value does not carry over into tests outside this
// fixture.
struct EStrUtilTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		fileSetForceProductionMode(0);
	}
	void TearDown() override { fileSetForceProductionMode(-1); }
};

// The EString's bytes (NULs included), or "<null>".
std::string bytesOf(char *s)
{
	// The length comes from the EString and not from strlen, so an embedded NUL stays in the
	// compared text. "<null>" keeps a null handle apart from an empty string, a difference many of
	// the expectations below depend on.
	return s ? std::string(s, estrLength(&s)) : std::string("<null>");
}

// Starts from a null handle, so estrCopy2 creates the string, and the caller must estrDestroy it.
// Tests often seed an output with "old" this way: a call that appended where it should replace
// would then show the leftover text.
char *make(const char *text)
{
	char *s = nullptr;
	estrCopy2(&s, text);
	return s;
}

struct TextCase {
	const char *in;
	std::string out;
};

TEST_F(EStrUtilTest, UrlForms)
{
	// Escaping works byte by byte: a space becomes "+", and the two UTF-8 bytes C3 A9 become
	// "%C3%A9" with uppercase digits. Empty input leaves the handle null instead of creating an
	// empty string.
	TextCase escapes[] = {
		{"a b/\xc3\xa9", "a+b%2F%C3%A9"}, {"AZaz09", "AZaz09"}, {"~\x7f\x01", "%7E%7F%01"}, {"", "<null>"},
	};
	for (const TextCase &c : escapes) {
		char *s = nullptr;
		estrCopyWithURLEscaping(&s, c.in);
		EXPECT_EQ(bytesOf(s), c.out) << c.in;
		estrDestroy(&s);
	}
	// Unescaping is not the full inverse of escaping. Certain punctuation is decoded ("%21" gives
	// "!"), while "%41", "%20", "%7e" and bytes above 7F stay as written. Where the two characters
	// after "%" give the value zero, as in "%00", "%zz" or "%0x", the "%" stays and those two are
	// dropped. A sequence cut short by the end, such as "%2", is kept whole.
	TextCase unescapes[] = {
		{"a+b%2F%41%00x", "a b/%41%x"}, {"%zz", "%"}, {"%7e", "%7e"}, {"%20", "%20"}, {"%21%5B%3a%7D", "![:}"},
		{"%2", "%2"}, {"%", "%"}, {"%-1", "%-1"}, {"%0x", "%"}, {"%C3%A9", "%C3%A9"}, {"100%", "100%"},
		{"% 2F", "% 2F"}, {"%+F", "% F"}, {"% !x", "%x"}, {"%\t2", "%\t2"},
	};
	for (const TextCase &c : unescapes) {
		char *s = make("old");
		estrCopyWithURLUnescaping(&s, c.in);
		EXPECT_EQ(bytesOf(s), c.out) << c.in;
		estrDestroy(&s);
	}
	// Long texts: kept runs, decoded runs and their joins stay in order.
	struct {
		const char *piece, *want;
		int times;
	} repeats[] = {{"%2F", "/", 700}, {"ab+%21", "ab !", 300}, {"x", "x", 5000}, {"%41+", "%41 ", 200}};
	for (const auto &r : repeats) {
		std::string in, want;
		for (int i = 0; i < r.times; i++)
			in += r.piece, want += r.want;
		char *s = nullptr;
		estrCopyWithURLUnescaping(&s, in.c_str());
		EXPECT_EQ(bytesOf(s), want) << r.piece;
		// The decoded text is escaped into s, replacing what s held, and then decoded into a fresh
		// handle, so the pair of calls is checked against the text itself and not against the
		// first input.
		estrCopyWithURLEscaping(&s, want.c_str());
		char *back = nullptr;
		estrCopyWithURLUnescaping(&back, s);
		if (strcmp(r.piece, "%41+")) { // "%41" is not decoded: no round trip
			EXPECT_EQ(bytesOf(back), want) << r.piece;
		}
		estrDestroy(&back);
		// The HTML pair has to round-trip for all four texts, the "%41" one included, because "%"
		// means nothing to it.
		estrCopyWithHTMLEscaping(&s, want.c_str(), 0);
		estrCopyWithHTMLUnescaping(&back, s);
		EXPECT_EQ(bytesOf(back), want) << r.piece;
		estrDestroy(&back);
		estrDestroy(&s);
	}
}

TEST_F(EStrUtilTest, HtmlForms)
{
	// Non-ASCII text is decoded from UTF-8 and written as a decimal reference: C3 A9 gives 3 * 64
	// + 41 = 233, so "&#233;". A text that is exactly one space becomes "&nbsp;", but two spaces
	// stay as they are. With convert set, CR LF turns into one "<br />"; without it, both bytes
	// pass through.
	struct Case {
		const char *in;
		int convert;
		std::string out;
	} escapes[] = {
		{" ", 0, "&nbsp;"}, {"  ", 0, "  "}, {"<a href='x'>", 0, "&lt;a href=&#39;x&#39;&gt;"},
		{"\xc3\xa9", 0, "&#233;"}, {"\x01", 0, "&amp;#0x01;"}, {"\x7f\x80\xfe\xff", 0, "&amp;#0x7f;&amp;#0x80;&amp;#0xfe;&amp;#0xff;"},
		{"a\r\nb", 1, "a<br />b"}, {"a\r\nb\t", 0, "a\r\nb\t"}, {"\"&", 0, "&quot;&amp;"},
		{"\xf0\x9f\x98\x80!", 0, "&#128512;!"},
	};
	for (const Case &c : escapes) {
		char *s = nullptr;
		estrCopyWithHTMLEscaping(&s, c.in, c.convert);
		EXPECT_EQ(bytesOf(s), c.out) << c.in;
		estrDestroy(&s);
	}
	// Empty text: null, unless the Safe form.
	char *s = nullptr;
	estrCopyWithHTMLEscaping(&s, "", 0);
	EXPECT_EQ(s, nullptr);
	estrCopyWithHTMLEscapingSafe(&s, "", 0);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(bytesOf(s), "");
	estrDestroy(&s);

	// Entity names match without regard to case, and an entity that is unknown or has no ";" is
	// copied as it stands. A number keeps its low 16 bits: 65601 - 65536 = 65 gives "A", while
	// 65536 gives 0 and adds nothing. Digits are read up to the first other character and the rest
	// up to ";" is skipped, so "&#66x;" gives "B" and "&#x41;" gives nothing.
	TextCase unescapes[] = {
		{"&AMP;&#65;&#;x", "&Ax"}, {"&lt;b&gt;&nbsp;&quot;&apos;", "<b> \"'"}, {"&#233;", "\xc3\xa9"},
		{"&#65", "&#65"}, {"&#65536;", ""}, {"&#65601;", "A"}, {"&unknown;", "&unknown;"}, {"&#x41;", ""},
		{"a&", "a&"}, {"&#66x;y", "By"},
	};
	for (const TextCase &c : unescapes) {
		char *u = nullptr;
		estrCopyWithHTMLUnescaping(&u, c.in);
		// Null and empty count as equal here, so these cases do not fix which of the two an empty
		// result is.
		EXPECT_EQ(u ? bytesOf(u) : std::string(), c.out) << c.in;
		estrDestroy(&u);
	}
	estrCopyWithHTMLUnescapingSafe(&s, "");
	ASSERT_NE(s, nullptr);
	estrDestroy(&s);
}

TEST_F(EStrUtilTest, JsonEscaping)
{
	// A code point above U+FFFF becomes a surrogate pair. For U+1F600, subtracting 0x10000 leaves
	// 0xF600; its upper ten bits are 0x3D, giving d83d, and its lower ten are 0x200, giving de00.
	// Bytes 01, 1F, 7F and a stray 80 are dropped, while 0B and 0C pass through unescaped.
	TextCase cases[] = {
		{"\t\n\r\\\"", "\\t\\n\\r\\\\\\\""}, {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"}, {"\xc3\xa9", "\\u00e9"},
		{"a\x01\x1f\x7f\x80z", "az"}, {"\x0b\x0c", "\x0b\x0c"}, {"\xf4\x90\x80\x80x", "x"},  // above U+10FFFF
		{"\xef\xbf\xbf", "\\uffff"},
	};
	for (const TextCase &c : cases) {
		char *s = nullptr;
		estrCopyWithJSONEscaping(&s, c.in);
		EXPECT_EQ(bytesOf(s), c.out) << c.in;
		estrDestroy(&s);
	}
	// Long texts: plain runs and escapes alternate in order; identifiers of
	// long runs decode back.
	std::string in, want;
	for (int i = 0; i < 400; i++)
		in += "say \"Q\"\t\x0b", want += "say \\\"Q\\\"\\t\x0b";
	char *j = nullptr, *back = nullptr;
	estrCopyWithJSONEscaping(&j, in.c_str());
	EXPECT_EQ(bytesOf(j), want);
	estrEscapeAsIdentifier(&j, in.c_str());
	ASSERT_TRUE(estrUnescapeFromIdentifier(&back, j));
	EXPECT_EQ(bytesOf(back), in);
	estrDestroy(&j);
	estrDestroy(&back);
	// Null input leaves a null handle, but empty input creates an empty string. This differs from
	// the URL and plain HTML escapes, where empty input gives null.
	char *s = nullptr;
	estrCopyWithJSONEscaping(&s, nullptr);
	EXPECT_EQ(s, nullptr);
	estrCopyWithJSONEscaping(&s, "");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(estrLength(&s), 0u);
	estrDestroy(&s);
}

TEST_F(EStrUtilTest, TruncatedUtf8StopsAtTheTerminator)
{
	HkAssertRecorder rec;
	// A sequence cut off by the terminator decodes to code point 0, which is then written out like
	// any other character. The input bytes that were part of it do not appear in the output.
	struct Case {
		const char *in;
		std::string html, json;
	} cases[] = {
		{"a\xc3", "a&#0;", "a\\u0000"},
		{"\xe2\x82", "&#0;", "\\u0000"},
		{"\xfd\x80\x80", "&#0;", "\\u0000"},
	};
	for (const Case &c : cases) {
		char *s = nullptr;
		// The recorder lives across the cases, so the count is compared with its value before this
		// one. The two calls, HTML and JSON, must each add one report.
		int before = rec.count();
		estrCopyWithHTMLEscaping(&s, c.in, 0);
		EXPECT_EQ(bytesOf(s), c.html);
		estrCopyWithJSONEscaping(&s, c.in);
		EXPECT_EQ(bytesOf(s), c.json);
		EXPECT_EQ(rec.count(), before + 2);
		EXPECT_TRUE(strstr(rec.last().text, "UTF8ToCodepoint encountered invalid UTF8 encoding")) << c.in;
		estrDestroy(&s);
	}
}

TEST_F(EStrUtilTest, IdentifierForms)
{
	// "Q" introduces an escape, so a real Q is doubled. A space becomes "_", which is why a real
	// underscore needs "Qunder". Punctuation gets a name, and other bytes get Q with three decimal
	// digits: C3 A9 01 becomes Q195Q169Q001. Every text here must decode back to itself.
	TextCase escapes[] = {
		{"Quick fox-1", "QQuick_foxQdash1"}, {"_\"'\\/.,?()[]{}=+!#@$^~`%&*|:;<>",
		"QunderQdoublequoteQsinglequoteQbslashQfslashQperiodQcommaQquestmarkQlparensQrparensQlbracketQrbracket"
		"QlbraceQrbraceQequalsQplusQexclpointQhashQatQdollarQcaretQtildeQbacksinglequoteQpercentQampersand"
		"QasteriskQvertbarQcolonQsemicolonQlessthanQgreaterthan"},
		{"\xc3\xa9\x01", "Q195Q169Q001"},
	};
	for (const TextCase &c : escapes) {
		char *s = make("old");
		estrEscapeAsIdentifier(&s, c.in);
		EXPECT_EQ(bytesOf(s), c.out);
		char *back = nullptr;
		EXPECT_TRUE(estrUnescapeFromIdentifier(&back, s));
		EXPECT_EQ(bytesOf(back), c.in);
		estrDestroy(&s);
		estrDestroy(&back);
	}
	// The simple form uses numbers instead of names. The fixed width of three digits is what makes
	// "Q0451" readable: Q045 is "-", and the 1 after it is plain text.
	char *s = make("old");
	estrEscapeAsIdentifierSimple(&s, "Quick fox-1_");
	EXPECT_EQ(bytesOf(s), "QQuick_foxQ0451Q095");
	estrEscapeAsIdentifier(&s, "");
	EXPECT_EQ(s, nullptr);

	// A malformed escape returns 0 but leaves what was decoded before it, so a caller must check
	// the result and not the text. "QQQ" gives one Q and then fails on the lone Q. Names are
	// matched without regard to case. "Q256" is accepted and wraps to byte 0, so the expected
	// string is built with an explicit length of 2.
	struct Case {
		const char *in;
		int ok;
		std::string out;
	} decodes[] = {
		{"abQ", 0, "ab"}, {"aQzz", 0, "a"}, {"aQ1", 0, "a"}, {"aQ12x", 0, "a"}, {"Q065Q256", 1, std::string("A\0", 2)},
		{"QDASHx_y", 1, "-x y"}, {"Qbslash", 1, "\\"}, {"QQQ", 0, "Q"}, {"plain", 1, "plain"},
	};
	for (const Case &c : decodes) {
		char *d = make("old");
		EXPECT_EQ(estrUnescapeFromIdentifier(&d, c.in), c.ok) << c.in;
		EXPECT_EQ(d ? bytesOf(d) : std::string(), c.out) << c.in;
		estrDestroy(&d);
	}
	char *d = make("old");
	EXPECT_TRUE(estrUnescapeFromIdentifier(&d, nullptr));
	EXPECT_EQ(d, nullptr);
}

TEST_F(EStrUtilTest, BackslashEscapes)
{
	// The return value counts the characters added, not the whole length: the ">" is left out, and
	// a, b and six two-character escapes make 14.
	char *s = make(">");
	EXPECT_EQ(estrAppendEscaped(&s, "a\"b\n$%'\\"), 14);
	EXPECT_EQ(bytesOf(s), ">a\\qb\\n\\d\\p\\s\\\\");
	estrClear(&s);
	// The last argument decides what a NUL inside the count means. With 1 it is written as
	// backslash and "0" and reading goes on; with 0 it ends the input, which leaves only "a".
	EXPECT_EQ(estrAppendEscapedCount(&s, "a\0b", 3, 1), 4);
	EXPECT_EQ(bytesOf(s), "a\\0b");
	estrClear(&s);
	EXPECT_EQ(estrAppendEscapedCount(&s, "a\0b", 3, 0), 1);
	EXPECT_EQ(bytesOf(s), "a");
	estrClear(&s);
	// A count of 0 with the last argument 0 reads up to the terminator. A caller passing a
	// computed length of 0 this way must therefore have terminated text.
	EXPECT_EQ(estrAppendEscapedCount(&s, "a\tc", 0, 0), 4);
	EXPECT_EQ(bytesOf(s), "a\\tc");
	estrClear(&s);
	EXPECT_EQ(estrAppendEscapedf(&s, "%d%%\"", 5), 5);
	EXPECT_EQ(bytesOf(s), "5\\p\\q");
	estrClear(&s);
	// A single backslash at the end has nothing to escape and is dropped, so four characters come
	// out.
	EXPECT_EQ(estrAppendUnescaped(&s, "a\\qb\\n\\"), 4);
	EXPECT_EQ(bytesOf(s), "a\"b\n");
	estrClear(&s);
	// The count is in input bytes: "a", the backslash and "n" are three, and they give two
	// characters.
	EXPECT_EQ(estrAppendUnescapedCount(&s, "a\\nXYZ", 3), 2);
	EXPECT_EQ(bytesOf(s), "a\n");
	estrDestroy(&s);
	// A long text grows in one reservation.
	std::string big(5000, '"');
	EXPECT_EQ(estrAppendEscaped(&s, big.c_str()), 10000);
	EXPECT_EQ(estrLength(&s), 10000u);
	estrDestroy(&s);
}

TEST_F(EStrUtilTest, Base64)
{
	// Each append encodes its own bytes and pads them separately, so adding "h" gives "aA=="
	// behind the earlier text. Decoding, in contrast, replaces the whole string. "AGk=" gives the
	// bytes 00 and 69, so a decoded result can contain NULs and its length must come from the
	// return value or from estrLength.
	char *s = make("x:");
	estrAppendBase64(&s, "hi!", 3);
	EXPECT_EQ(bytesOf(s), "x:aGkh");
	estrAppendBase64(&s, "h", 1);
	EXPECT_EQ(bytesOf(s), "x:aGkhaA==");
	EXPECT_EQ(estrCopyFromBase64(&s, "aGkh", 4), 3);
	EXPECT_EQ(bytesOf(s), "hi!");
	EXPECT_EQ(estrCopyFromBase64(&s, "AGk=", 4), 2);
	EXPECT_EQ(bytesOf(s), std::string("\0i", 2));
	{
		HkAssertRecorder rec;
		// Bad characters, empty input, misplaced padding and a lone character all fail in the same
		// way: the result is 0, one error is reported with the same text, and the target keeps its
		// former contents. Empty input is thus a failure and not an empty success.
		const char *bad[] = {"a*", "", "=AAA", "A"};
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(estrCopyFromBase64(&s, bad[i], (int)strlen(bad[i])), 0);
			ASSERT_EQ(rec.errors(), 1 + i);
			EXPECT_STREQ(rec.last().text, "Base64 Decode buffer was too small");
			EXPECT_EQ(bytesOf(s), std::string("\0i", 2));
		}
	}
	// Large input: no stack buffer of its size.
	std::vector<uint8_t> bytes(300000);
	// Since 7 shares no factor with 256, i * 7 runs through every byte value, NUL included, which
	// is why the result is compared with memcmp. Encoding turns 300000 bytes into 300000 / 3 * 4 =
	// 400000 characters.
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = (uint8_t)(i * 7);
	char *text = nullptr;
	estrAppendBase64(&text, bytes.data(), (int)bytes.size());
	EXPECT_EQ(estrLength(&text), 400000u);
	EXPECT_EQ(estrCopyFromBase64(&s, text, (int)estrLength(&text)), 300000);
	EXPECT_EQ(memcmp(s, bytes.data(), bytes.size()), 0);
	estrDestroy(&text);
	estrDestroy(&s);
}

TEST_F(EStrUtilTest, ReplaceOccurrences)
{
	// The result tells whether anything was replaced and is not a count: two hits in "abcabc"
	// still give 1. Inserted text is not searched again, so "aaa" with "a" to "aa" ends at six
	// characters. A null replacement deletes the matches.
	struct Case {
		int ignoreCase;
		const char *text, *find, *repl;
		int result;
		std::string out;
	} cases[] = {
		{0, "aaa", "a", "aa", 1, "aaaaaa"}, {0, "abcabc", "bc", "", 1, "aa"}, {1, "ABCabc", "b", "x", 1, "AxCaxc"},
		{0, "ABCabc", "b", "x", 1, "ABCaxc"}, {0, "abc", "z", "y", 0, "abc"}, {0, "abab", "ab", nullptr, 1, ""},
		{0, "xyz", "xyz", "a longer replacement", 1, "a longer replacement"},
	};
	for (const Case &c : cases) {
		char *s = make(c.text);
		EXPECT_EQ(estrReplaceOccurrences(c.ignoreCase, &s, c.find, c.repl), c.result);
		EXPECT_EQ(bytesOf(s), c.out) << c.text;
		estrDestroy(&s);
	}
	// An empty target is an ordinary case without a report, while an empty or null search text
	// asserts and returns false. The target must still read "abc" after both.
	HkAssertRecorder rec;
	char *e = nullptr;
	estrCreate(&e);
	EXPECT_FALSE(estrReplaceOccurrences(0, &e, "a", "b"));
	EXPECT_EQ(rec.count(), 0);
	estrCopy2(&e, "abc");
	EXPECT_FALSE(estrReplaceOccurrences(1, &e, "", "b"));
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iWhatToFindLength");
	EXPECT_STREQ(rec.last().msg, "Can't do replace occurrences with zero-length pWhatToFind");
	EXPECT_FALSE(estrReplaceOccurrences(0, &e, nullptr, "b"));
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "str && *str && pWhatToFind");
	EXPECT_EQ(bytesOf(e), "abc");
	estrDestroy(&e);
}

TEST_F(EStrUtilTest, TrimTruncateRemove)
{
	// The result is the number of characters taken from both ends together. The extra characters
	// are trimmed along with whitespace, in any mixture: "--x y--\r\n" loses two in front and four
	// behind, giving 6, and the inner space stays.
	struct TrimCase {
		const char *text, *extra;
		int removed;
		std::string out;
	} trims[] = {
		{"  x\t", nullptr, 3, "x"}, {"   ", nullptr, 3, ""}, {"--x y--\r\n", "-", 6, "x y"}, {"", nullptr, 0, ""},
	};
	for (const TrimCase &c : trims) {
		char *s = make(c.text);
		EXPECT_EQ(estrTrim(&s, c.extra), c.removed);
		EXPECT_EQ(bytesOf(s), c.out);
		estrDestroy(&s);
	}
	char *none = nullptr;
	EXPECT_EQ(estrTrim(&none, nullptr), 0);

	// n matters only for NTH, where occurrences count from 1 and too few of them leave the text
	// unchanged. The two removals differ when the character is absent: the first-occurrence form
	// empties the string, and the last-occurrence form leaves it whole.
	enum { FIRST, LAST, NTH, WS, UPFIRST, UPLAST };
	struct Case {
		int op;
		const char *text;
		char c;
		int n;
		std::string out;
	} cases[] = {
		{NTH, "a.b.c", '.', 2, "a.b"}, {NTH, "a.b.c", '.', 3, "a.b.c"}, {NTH, "a.b.c", '.', 1, "a"},
		{FIRST, "a.b.c", '.', 0, "a"}, {FIRST, "abc", '.', 0, "abc"}, {LAST, "a.b.c", '.', 0, "a.b"},
		{WS, "ab\tcd ef", 0, 0, "ab"}, {UPFIRST, "a.b.c", '.', 0, "b.c"}, {UPFIRST, "abc", '.', 0, ""},
		{UPLAST, "a.b.c", '.', 0, "c"}, {UPLAST, "abc", '.', 0, "abc"},
	};
	for (const Case &c : cases) {
		char *s = make(c.text);
		switch (c.op) {
		case FIRST: estrTruncateAtFirstOccurrence(&s, c.c); break;
		case LAST: estrTruncateAtLastOccurrence(&s, c.c); break;
		case NTH: estrTruncateAtNthOccurrence(&s, c.c, c.n); break;
		case WS: estrTruncateAtFirstWhitespace(&s); break;
		case UPFIRST: estrRemoveUpToFirstOccurrence(&s, c.c); break;
		case UPLAST: estrRemoveUpToLastOccurrence(&s, c.c); break;
		}
		EXPECT_EQ(bytesOf(s), c.out) << c.op << " " << c.text;
		estrDestroy(&s);
	}

	// Byte 80 tests that characters above 7F are handled: it passes through estrReplaceChars, and
	// then counts as not alphanumeric and becomes "_". The Ex form takes a set of further
	// characters to keep, here "-".
	char *s = make("a-b_c\x80");
	estrReplaceChars(&s, "-_", ' ');
	EXPECT_EQ(bytesOf(s), "a b c\x80");
	estrMakeAlphaNumAndUnderscores(&s);
	EXPECT_EQ(bytesOf(s), "a_b_c_");
	estrCopy2(&s, "a-b c");
	estrMakeAlphaNumAndUnderscoresEx(&s, "-");
	EXPECT_EQ(bytesOf(s), "a-b_c");
	EXPECT_EQ(estrCountChar(&s, '-'), 1);
	EXPECT_EQ(estrFillChars(&s, 'x'), 5);
	EXPECT_EQ(bytesOf(s), "xxxxx");
	estrCopy2(&s, "__a_b__");
	estrTrimUnderscores(&s);
	EXPECT_EQ(bytesOf(s), "a_b");
	char *e = NULL;
	// The source comes first and the handle second, and the text is appended. Underscores
	// disappear everywhere, unlike estrTrimUnderscores, which leaves the inner one. A null source
	// or one made of underscores alone adds nothing.
	estrAppendStripUnderscores("max_speed__x", &e);
	EXPECT_STREQ(e, "maxspeedx");
	estrAppendStripUnderscores(NULL, &e);
	estrAppendStripUnderscores("___", &e);
	estrAppendStripUnderscores("_y", &e);
	EXPECT_STREQ(e, "maxspeedxy");
	EXPECT_EQ(estrLength(&e), 10u);
	estrDestroy(&e);
	estrDestroy(&s);
	// The result is a new EString that belongs to the caller.
	char *t = estrDupTrimmed("  a b \n");
	EXPECT_EQ(bytesOf(t), "a b");
	estrDestroy(&t);
}

TEST_F(EStrUtilTest, LinesAndCalls)
{
	// A CR LF already present is not doubled. In the next call an empty line gets no prefix, nor
	// does the end of the text behind the last newline, and each line keeps its own ending.
	char *s = make("a\nb\r\nc\n");
	estrFixupNewLinesForWindows(&s);
	EXPECT_EQ(bytesOf(s), "a\r\nb\r\nc\r\n");
	estrCopy2(&s, "a\nb\r\n\r\nc\n");
	estrInsertAtLineStarts(&s, "> ");
	EXPECT_EQ(bytesOf(s), "> a\n> b\r\n\r\n> c\n");
	estrCopyWithoutControlChars(&s, "a\x01\tb\x1f\r\n\x0b\x0c\x7f\xc3");
	EXPECT_EQ(bytesOf(s), "a\tb\r\n\x7f\xc3");

	// Names match without regard to case, and a name without "(" or with an unclosed one is left
	// alone. With keep set, the arguments stay and are searched too, so "f(f(x))" counts 2 and
	// leaves "x". In "foofoo(x)" only the second "foo" is a call.
	struct CallCase {
		const char *text, *name;
		int keep, handled;
		std::string out;
	} calls[] = {
		{"x=foo(a(b))+FOO(c)", "foo", 0, 2, "x=+"}, {"x=foo(a(b))+FOO(c)", "foo", 1, 2, "x=a(b)+c"},
		{"foo bar", "foo", 0, 0, "foo bar"}, {"foo(a", "foo", 0, 0, "foo(a"}, {"foofoo(x)", "foo", 0, 1, "foo"},
		{"f(f(x))", "f", 1, 2, "x"},
	};
	for (const CallCase &c : calls) {
		estrCopy2(&s, c.text);
		EXPECT_EQ(estrRemoveFunctionCalls(&s, c.name, c.keep), c.handled) << c.text;
		EXPECT_EQ(bytesOf(s), c.out) << c.text;
	}

	// The removal runs from the option to the next "-", value and spaces included. That "-" may
	// lie inside the value, so "-A x-y" leaves "-y". The option matches without regard to case but
	// must be a whole word: "-ab" stays.
	TextCase options[] = {
		{"prog -a 1 -b 2", "prog -b 2"}, {"prog -b 2 -a", "prog -b 2 "}, {"prog -a 1", "prog "},
		{"prog -A x-y", "prog -y"}, {"prog -ab 1", "prog -ab 1"},
	};
	for (const TextCase &c : options) {
		estrCopy2(&s, c.in);
		estrRemoveCmdLineOption(&s, "-a");
		EXPECT_EQ(bytesOf(s), c.out) << c.in;
	}
	estrDestroy(&s);

	// The result is the length of the last line, which lets a caller continue from that column.
	// Lines are joined with LF CR, in that order. A break at a space consumes the space, and a
	// word longer than the width is cut: "abcdefgh" at 3 ends with "gh", so 2.
	struct WrapCase {
		const char *text;
		int width, last;
		std::string out;
	} wraps[] = {
		{"aaa bbb", 5, 3, "aaa\n\rbbb"}, {"abcdefgh", 3, 2, "abc\n\rdef\n\rgh"}, {"ab", 5, 2, "ab"},
	};
	for (const WrapCase &c : wraps) {
		char *w = nullptr;
		EXPECT_EQ(estrWordWrap(&w, c.text, c.width), c.last) << c.text;
		EXPECT_EQ(bytesOf(w), c.out) << c.text;
		estrDestroy(&w);
	}

	// A column is as wide as its longest cell plus the padding: "ccc" with 1 makes the first
	// column 4 wide, so "a" gets three spaces. The last cell of a line is not padded. In the
	// second text, the leading space of " b" is dropped before aligning, and the blank line
	// survives.
	char *cols = make("a\tbb\tc\nccc\td\te\nx");
	estrAlignColumns(&cols, 1);
	EXPECT_EQ(bytesOf(cols), "a   bb c\nccc d  e\nx");
	estrCopy2(&cols, "a\t b\n\nccc\td\n");
	estrAlignColumns(&cols, 2);
	EXPECT_EQ(bytesOf(cols), "a    b\n\nccc  d\n");
	estrDestroy(&cols);
}

TEST_F(EStrUtilTest, SplitsAndSizes)
{
	// Each character of " ," separates on its own, and empty pieces are skipped, so ",," makes no
	// token. The tokens are EStrings and have to be destroyed one by one before the array.
	char **tokens = nullptr;
	estrTokenizeToEArray(&tokens, " ,", "  a,b,,c ");
	ASSERT_EQ(eaSize(&tokens), 3);
	EXPECT_EQ(bytesOf(tokens[0]), "a");
	EXPECT_EQ(bytesOf(tokens[2]), "c");
	for (int i = 0; i < eaSize(&tokens); i++)
		estrDestroy(&tokens[i]);
	eaDestroy(&tokens);

	// The split is at the last slash of either kind, and earlier slashes are left as written.
	// Without a slash the directory becomes empty, not null, and the old contents are gone.
	struct PathCase {
		const char *path;
		std::string dir, file;
	} paths[] = {{"dir/sub/name", "dir/sub", "name"}, {"name", "", "name"}, {"a\\b/c\\d", "a\\b/c", "d"}};
	for (const PathCase &c : paths) {
		char *dir = make("old"), *file = nullptr;
		estrGetDirAndFileName(c.path, &dir, &file);
		EXPECT_EQ(bytesOf(dir), c.dir);
		EXPECT_EQ(bytesOf(file), c.file);
		estrDestroy(&dir);
		estrDestroy(&file);
	}
	// The base and extension outputs behave differently with and without a dot. With one, both are
	// appended to: "pre-" becomes "pre-name.tar". Without one, the base is replaced by the name
	// and the extension is not touched, so "keep" stays.
	struct ExtCase {
		const char *path;
		std::string dir, base, ext;
	} exts[] = {
		{"dir/sub/name", "dir/sub", "name", "keep"}, {"name.tar.gz", "", "pre-name.tar", "keepgz"},
	};
	for (const ExtCase &c : exts) {
		char *dir = nullptr, *base = make("pre-"), *ext = make("keep");
		estrGetDirAndFileNameAndExtension(c.path, &dir, &base, &ext);
		EXPECT_EQ(bytesOf(dir), c.dir);
		EXPECT_EQ(bytesOf(base), c.base);
		EXPECT_EQ(bytesOf(ext), c.ext);
		estrDestroy(&dir);
		estrDestroy(&base);
		estrDestroy(&ext);
	}

	// The unit is chosen before rounding: 1073741823 is one byte short of a gigabyte, so it stays
	// in MB and then rounds up to 1024.00. The 5 GB case needs the full 64-bit argument.
	struct SizeCase {
		int64_t n;
		const char *out;
	} sizes[] = {
		{0, "0 bytes"}, {1023, "1023 bytes"}, {1536, "1.50 KB"}, {1048576, "1.00 MB"}, {5ll << 30, "5.00 GB"},
		{1ll << 32, "4.00 GB"}, {1073741823, "1024.00 MB"},
	};
	char *s = nullptr;
	for (const SizeCase &c : sizes) {
		estrFormatByteSize(&s, c.n);
		EXPECT_EQ(bytesOf(s), c.out);
	}
	estrDestroy(&s);

	// The array holds pointers to literals, so only the array itself is destroyed. The separator
	// goes between the elements and not after the text already present, and the result matches the
	// three elements.
	char **list = nullptr;
	eaPush(&list, (char *)"a");
	eaPush(&list, (char *)"b");
	eaPush(&list, (char *)"c");
	char *joined = make(">");
	EXPECT_EQ(estrConcatSeparatedStrings(&joined, &list, ", "), 3);
	EXPECT_EQ(bytesOf(joined), ">a, b, c");
	estrDestroy(&joined);
	eaDestroy(&list);
}

TEST_F(EStrUtilTest, BridgesWithoutPacketLayer)
{
	// A null packet destroys the existing text in the copying call, and appending from one leaves
	// the null handle as it is.
	char *s = make("x");
	estrCopyFromPacketOrDestroy(&s, nullptr);
	EXPECT_EQ(s, nullptr);
	estrAppendFromPacket(&s, nullptr);
	EXPECT_EQ(s, nullptr);

	// The value is set as UTF-16 and must come back as UTF-8, so U+00E9 is read as C3 A9. A
	// missing variable empties the string but keeps the handle, clearing the value of the previous
	// call.
	SetEnvironmentVariableW(L"HK_ESTRTEXT_TEST", L"v\u00e9");
	estrGetEnvironmentVariable(&s, "HK_ESTRTEXT_TEST");
	EXPECT_EQ(bytesOf(s), "v\xc3\xa9");
	estrGetEnvironmentVariable(&s, "HK_ESTRTEXT_TEST_MISSING");
	EXPECT_EQ(bytesOf(s), "");
	// Longer than the first 1024-unit buffer: the second call reads it whole.
	std::wstring longValue(3000, L'x');
	// The last character lies far beyond the first buffer and takes two bytes in UTF-8, so both a
	// cut-off read and a length counted in UTF-16 units would show.
	longValue += L"\u00e9";
	SetEnvironmentVariableW(L"HK_ESTRTEXT_TEST", longValue.c_str());
	estrGetEnvironmentVariable(&s, "HK_ESTRTEXT_TEST");
	EXPECT_EQ(bytesOf(s), std::string(3000, 'x') + "\xc3\xa9");
	// A null value deletes the variable. The environment belongs to the process, so it would
	// otherwise remain for later tests.
	SetEnvironmentVariableW(L"HK_ESTRTEXT_TEST", nullptr);
	estrDestroy(&s);
}

uint32_t gSeed;
// A fixed start value makes a failing run repeatable. The low eight bits are shifted out because
// in a generator of this kind they repeat after short periods.
uint32_t rnd()
{
	gSeed = gSeed * 1103515245u + 12345u;
	return gSeed >> 8;
}

// Bytes biased towards the characters the decoders look at.
char randomChar()
{
	// About a quarter of the characters come from this list, which holds escape characters and
	// UTF-8 lead bytes. The - 1 below keeps the literal's terminator from being picked.
	static const char special[] = "%+&#;QqA09_-<>\"'\\=/\xc3\xe2\xf0\xfd\x80";
	uint32_t r = rnd() % 4;
	if (r == 0)
		return special[rnd() % (sizeof(special) - 1)];
	// A zero byte is turned into "x", so the terminator written by the caller is the only NUL in
	// the text.
	char c = (char)(rnd() & 0xFF);
	return c ? c : 'x';
}

TEST_F(EStrUtilTest, RandomInputsStayInTheInput)
{
	HkGuardedBuffer<char> g;
	ASSERT_NE(g.base, nullptr);
	gSeed = 424242;
	char *s = nullptr, *back = nullptr;
	static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=*";
	for (int iter = 0; iter < 20000; iter++) {
		HkAssertRecorder rec;  // truncated UTF-8 and bad Base64 are reported
		uint32_t n = rnd() % 48;
		// NUL-terminated text whose terminator is the last readable byte.
		char *text = g.tail(n + 1);
		for (uint32_t i = 0; i < n; i++)
			text[i] = randomChar();
		text[n] = 0;
		// The results of these calls are not compared; what counts is that none reads past the
		// terminator, where access would fault. The same handle passes through them, so each also
		// starts with whatever the previous one left.
		estrCopyWithURLUnescaping(&s, text);
		estrCopyWithHTMLUnescaping(&s, text);
		estrUnescapeFromIdentifier(&s, text);
		estrClear(&s);
		estrAppendUnescaped(&s, text);
		estrCopyWithHTMLEscaping(&s, text, (int)(rnd() & 1));
		estrCopyWithJSONEscaping(&s, text);
		estrCopyWithURLEscaping(&s, text);
		estrCopyWithoutControlChars(&s, text);

		// Escaping then decoding an identifier gives the text back.
		estrEscapeAsIdentifier(&s, text);
		// Escaping empty text gives a null handle, so "" stands in for it when n is 0. The
		// comparison below likewise takes a null result as empty.
		ASSERT_TRUE(estrUnescapeFromIdentifier(&back, s ? s : ""));
		ASSERT_EQ(bytesOf(back) == "<null>" ? std::string() : bytesOf(back), std::string(text, n));
		estrEscapeAsIdentifierSimple(&s, text);
		ASSERT_TRUE(estrUnescapeFromIdentifier(&back, s ? s : ""));
		ASSERT_EQ(bytesOf(back) == "<null>" ? std::string() : bytesOf(back), std::string(text, n));

		// Counted inputs without a terminator: the count is the last byte.
		char *raw = g.tail(n);
		// About one byte in eight is zero, so the counted calls meet NULs in the middle of their
		// input.
		for (uint32_t i = 0; i < n; i++)
			raw[i] = (rnd() % 8) ? randomChar() : 0;
		estrClear(&s);
		estrAppendUnescapedCount(&s, raw, (int)n);
		estrAppendEscapedCount(&s, raw, (int)n, 1);
		// With n = 0 this form would look for a terminator, and raw has none before the
		// inaccessible page.
		if (n)
			estrAppendEscapedCount(&s, raw, (int)n, 0);

		// Three times out of four the character comes from the 64 valid ones; otherwise "=" and
		// "*" can be drawn too. This gives a mixture of inputs that decode and inputs that fail.
		for (uint32_t i = 0; i < n; i++)
			raw[i] = b64[rnd() % (rnd() % 4 ? 64 : sizeof(b64) - 1)];
		estrCopy2(&s, "keep");
		int errorsBefore = rec.errors();
		int got = estrCopyFromBase64(&s, raw, (int)n);
		// Zero means failure here, n = 0 included, and must leave "keep" untouched with exactly
		// one new error. Any other result has to equal the new length.
		if (got == 0) {
			ASSERT_EQ(rec.errors(), errorsBefore + 1);
			ASSERT_STREQ(rec.last().text, "Base64 Decode buffer was too small");
			ASSERT_EQ(bytesOf(s), "keep");
		} else {
			ASSERT_EQ(estrLength(&s), (uint32_t)got);
		}
	}
	estrDestroy(&s);
	estrDestroy(&back);
}

}  // namespace

// A path that is one of its own outputs gives the right parts (the output
// used to be written over the input: "\0ir").
TEST_F(EStrUtilTest, PathSplitIntoItsOwnInput)
{
	struct Case {
		const char *path;
		int form; // 0 dir, 1 file name, 2 dir of the long form, 3 base, 4 extension
		std::string expected;
	} cases[] = {
		{ "dir/name", 0, "dir" },
		{ "dir/name", 1, "name" },
		{ "a/b\\c.txt", 2, "a/b" },
		{ "a/b\\c.txt", 3, "a/b\\c.txtc" }, // the base is appended to
		{ "a/b\\c.txt", 4, "txt" },
		{ "plain", 3, "plain" },
		{ "some/longer/directory/with/a/file.name.ext", 0, "some/longer/directory/with/a" },
	};
	for (const Case &c : cases) {
		char *s = make(c.path);
		char *other = nullptr;
		switch (c.form) {
		case 0: estrGetDirAndFileName(s, &s, nullptr); break;
		case 1: estrGetDirAndFileName(s, nullptr, &s); break;
		case 2: estrGetDirAndFileNameAndExtension(s, &s, nullptr, nullptr); break;
		// The output handle is a copy of s, so the call may move the text to another block through
		// base while s still holds the old address. Taking base back into s afterwards keeps the
		// later read and destroy on the current block.
		case 3: estrClear(&other); { char *base = s; estrGetDirAndFileNameAndExtension(s, nullptr, &base, nullptr);
			s = base; } break;
		// The extension is appended, so s is cleared first to get "txt" alone. The path therefore
		// has to come from a separate copy.
		case 4: { std::string path = c.path; estrClear(&s);
			estrGetDirAndFileNameAndExtension(path.c_str(), nullptr, nullptr, &s); } break;
		}
		EXPECT_EQ(bytesOf(s), c.expected) << c.path << " form " << c.form;
		estrDestroy(&s);
		estrDestroy(&other);
	}
	// The other outputs still come out right beside it.
	char *s = make("dir/name");
	char *file = nullptr;
	estrGetDirAndFileName(s, &s, &file);
	EXPECT_EQ(bytesOf(s), "dir");
	EXPECT_EQ(bytesOf(file), "name");
	estrDestroy(&s);
	estrDestroy(&file);
}

namespace {

// The in-place algorithms the one-pass forms replace, over std::string, as
// references: replacement resuming behind the inserted text (the search is a
// C-string search), a CR inserted before each bare LF, and the call removal
// that searches again from where it stood after each removal.
size_t findFrom(const std::string &t, size_t pos, const std::string &what, bool noCase)
{
	size_t end = strlen(t.c_str());
	for (size_t i = pos; i + what.size() <= end; i++) {
		size_t k = 0;
		for (; k < what.size(); k++) {
			char a = t[i + k], b = what[k];
			if (noCase) {
				a = (a >= 'A' && a <= 'Z') ? (char)(a + 32) : a;
				b = (b >= 'A' && b <= 'Z') ? (char)(b + 32) : b;
			}
			if (a != b)
				break;
		}
		if (k == what.size())
			return i;
	}
	return std::string::npos;
}

// The search text must not be empty: it would match at every position and the loop would not end.
// The result is 0 or 1, like that of the call it is compared with.
int refReplace(std::string &t, const std::string &find, const std::string &repl, bool noCase)
{
	int replaced = 0;
	for (size_t pos = 0;;) {
		size_t i = findFrom(t, pos, find, noCase);
		if (i == std::string::npos)
			return replaced;
		t.replace(i, find.size(), repl);
		pos = i + repl.size();
		replaced = 1;
	}
}

void refFixup(std::string &t)
{
	for (size_t i = 0; i < t.size(); i++) {
		// The check looks at the text as already changed, so a CR that was just inserted counts as
		// belonging to its LF and is not added twice.
		if (t[i] == '\n' && (i == 0 || t[i - 1] != '\r')) {
			t.insert(i, "\r");
			i++;
		}
	}
}

int refRemoveCalls(std::string &t, const std::string &name, bool keep)
{
	size_t searchPos = 0;
	int handled = 0;
	while (searchPos <= t.size()) {
		size_t idx = findFrom(t, searchPos, name, true);
		if (idx == std::string::npos)
			break;
		size_t open = idx + name.size();
		// The search moves on by one character and not by the length of the name, so overlapping
		// names are found: for "ff" in "fff(", the match at 0 is no call, but the one at 1 is.
		if (open >= t.size() || t[open] != '(') {
			searchPos = idx + 1;
			continue;
		}
		int depth = 1;
		size_t k = open + 1;
		for (; k < t.size(); k++) {
			if (t[k] == '(')
				depth++;
			else if (t[k] == ')' && --depth == 0)
				break;
		}
		if (depth) {
			searchPos = idx + 1;
			continue;
		}
		// The closing parenthesis goes first: it lies behind the name, so erasing it leaves idx
		// valid for the second erase.
		if (keep) {
			t.erase(k, 1);
			t.erase(idx, name.size() + 1);
		} else {
			t.erase(idx, k - idx + 1);
		}
		// searchPos stays where it was, so a name formed by the removal is found as well. Removing
		// "fa" calls from "ffa()a(x)" first leaves "fa(x)", which is then removed too, making 2.
		handled++;
	}
	return handled;
}

// The seed is passed by reference and moves on with each character, so successive calls give
// different texts from one repeatable sequence.
std::string randomText(uint32_t &seed, const char *alphabet, size_t n)
{
	size_t m = strlen(alphabet);
	std::string t;
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		t += alphabet[(seed >> 16) % m];
	}
	return t;
}

// Takes the length from the std::string, so embedded NULs are kept, which make would cut off at
// the first one.
char *makeBytes(const std::string &t)
{
	char *s = nullptr;
	estrConcat(&s, t.data(), (uint32_t)t.size());
	return s;
}

} // namespace

// The one-pass forms give what the in-place ones gave: random mutants
// against the references above, and the large inputs that used to take
// seconds (their results known in closed form).
TEST_F(EStrUtilTest, OnePassFormsGiveTheInPlaceResults)
{
	uint32_t seed = 2026;
	for (int run = 0; run < 3000; run++) {
		std::string t = randomText(seed, "fFa(()x)\n\r", 1 + run % 90);
		// The names have a period of 6 and keep changes every 5 runs, so each name is tried with
		// both settings. The search texts and replacements below are paired in the same manner: 25
		// runs cover all 25 pairs.
		const char *names[] = { "f", "fa", "ff", "Fx", "a(", "af" };
		std::string name = names[run % 6];
		bool keep = (run / 5) % 2;
		std::string want = t;
		int wantHandled = refRemoveCalls(want, name, keep);
		char *s = makeBytes(t);
		EXPECT_EQ(estrRemoveFunctionCalls(&s, name.c_str(), keep), wantHandled) << t << " " << name << " " << keep;
		ASSERT_EQ(bytesOf(s), want) << t << " " << name << " " << keep;
		estrDestroy(&s);

		std::string finds[] = { "f", "Fa", "(", "aa", "x)" };
		std::string repls[] = { "", "ff", "()", "a", "longer text" };
		want = t;
		int wantReplaced = refReplace(want, finds[run % 5], repls[(run / 5) % 5], run % 2);
		s = makeBytes(t);
		EXPECT_EQ(estrReplaceOccurrences(run % 2, &s, finds[run % 5].c_str(), repls[(run / 5) % 5].c_str()),
			wantReplaced);
		ASSERT_EQ(bytesOf(s), want) << t;
		estrDestroy(&s);

		want = t;
		refFixup(want);
		s = makeBytes(t);
		estrFixupNewLinesForWindows(&s);
		ASSERT_EQ(bytesOf(s), want) << t;
		estrDestroy(&s);
	}
	// Growth happens once, to the final length, as the stepwise growth ended:
	// a top scratch string grows in place and stays one.
	char *scratch = nullptr;
	estrStackCreate(&scratch, 20);
	estrCopy2(&scratch, "aaaaaaaaaa\n\n");
	EXPECT_TRUE(estrReplaceOccurrences(0, &scratch, "a", "bbbbbbbbbb"));
	estrFixupNewLinesForWindows(&scratch);
	EXPECT_EQ(bytesOf(scratch), std::string(100, 'b') + "\r\n\r\n");
	EXPECT_EQ(estrHdrMemType(scratch), ESTR_MEM_SCRATCH);
	EXPECT_EQ(estrGetCapacity(&scratch), estrGrowthBlockSize(102) - ESTR_OVERHEAD);
	estrDestroy(&scratch);

	// A NUL inside: the search stops there, the rest follows unchanged.
	std::string withNul("a_a\0a_a", 7);
	char *s = makeBytes(withNul);
	EXPECT_TRUE(estrReplaceOccurrences(0, &s, "a", "bb"));
	EXPECT_EQ(bytesOf(s), std::string("bb_bb\0a_a", 9));
	estrDestroy(&s);

	// The large inputs.
	std::string amp;
	for (int i = 0; i < 270000; i++)
		amp += "&#";
	char *u = nullptr;
	estrCopyWithHTMLUnescaping(&u, amp.c_str());
	EXPECT_EQ(bytesOf(u), amp);
	estrCopyWithHTMLUnescaping(&u, (amp + "65;x").c_str());
	// The first "&#" reaches to the first ';' however far: all of it is one
	// (empty) character reference.
	EXPECT_EQ(bytesOf(u), "x");
	// The first reference gives "A". The next "&#" then runs up to the ";" of "&#66;", and since
	// no digit follows it, that whole stretch adds nothing; only "!" is left.
	estrCopyWithHTMLUnescaping(&u, ("&#65;" + amp + "&#66;!").c_str());
	EXPECT_EQ(bytesOf(u), "A!");
	estrDestroy(&u);

	s = makeBytes(std::string(512 * 1024, 'a'));
	EXPECT_TRUE(estrReplaceOccurrences(0, &s, "a", "bb"));
	EXPECT_EQ(bytesOf(s), std::string(1024 * 1024, 'b'));
	estrDestroy(&s);

	std::string calls;
	for (int i = 0; i < 65536; i++)
		calls += "f(";
	// None of the 65536 calls is closed, so nothing may change. Once the closing parentheses are
	// added, keeping the arguments strips the levels one after another until the text is empty,
	// and each level counts.
	s = makeBytes(calls);
	EXPECT_EQ(estrRemoveFunctionCalls(&s, "f", 0), 0);
	EXPECT_EQ(bytesOf(s), calls);
	estrAppend2(&s, std::string(65536, ')').c_str());
	EXPECT_EQ(estrRemoveFunctionCalls(&s, "f", 1), 65536);
	EXPECT_EQ(bytesOf(s), "");
	estrDestroy(&s);

	s = makeBytes(std::string(512 * 1024, '\n'));
	estrFixupNewLinesForWindows(&s);
	std::string crlf;
	for (int i = 0; i < 512 * 1024; i++)
		crlf += "\r\n";
	EXPECT_EQ(bytesOf(s), crlf);
	estrDestroy(&s);
}

// Splitting with 0x10 skips a piece already in the array, the ones there
// before the call included, with 30,000 distinct pieces as fast as without.
TEST_F(EStrUtilTest, SplitSkippingRepeatsIsLinear)
{
	std::string text;
	for (int i = 0; i < 30000; i++)
		text += "p" + std::to_string(i) + ",";
	text += "p7,p29999,x\\y,x/y";
	char **parts = nullptr;
	// A heap copy and not a literal, since eaDestroyEx at the end releases this entry together
	// with the pieces the split added.
	eaPush(&parts, strdup_dbg("x/y", __FILE__, __LINE__));
	strSplitToEArray(text.c_str(), ",", &parts, 0x10 | 0x1);
	// The repeats p7 and p29999 and both forms of "x/y" (there before the
	// call; "x\y" once its slash is turned) are skipped.
	ASSERT_EQ(eaSize(&parts), 1 + 30000);
	EXPECT_STREQ(parts[0], "x/y");
	EXPECT_STREQ(parts[1], "p0");
	EXPECT_STREQ(parts[30000], "p29999");
	eaDestroyEx(&parts, nullptr);
}

// Every copy, escape and unescape call gives the same text when its input is
// the output's own text (they cleared, destroyed or grew the output first and
// then read the input: empty results, or reads of freed memory).
TEST_F(EStrUtilTest, InputThatIsTheOutputsOwnText)
{
	// The lambdas capture nothing, so they convert to this plain function pointer, and calls with
	// different parameters can share one table. Some replace the output and others append to it.
	typedef void (*Call)(char **h, const char *in);
	struct Case {
		const char *name;
		Call call;
		const char *in;
	} cases[] = {
		{ "without control chars", [](char **h, const char *in) { estrCopyWithoutControlChars(h, in); }, "a\x01" "bc\x02" },
		{ "word wrap", [](char **h, const char *in) { estrWordWrap(h, in, 4); }, "one two three four" },
		{ "append escaped", [](char **h, const char *in) { estrAppendEscaped(h, in); }, "tab\there \"q\" $5 %d \\" },
		{ "append escaped count", [](char **h, const char *in) { estrAppendEscapedCount(h, in, 5, 1); }, "ab\ncdef" },
		{ "append unescaped", [](char **h, const char *in) { estrAppendUnescaped(h, in); }, "a\\tb\\nc\\\\" },
		{ "append unescaped count", [](char **h, const char *in) { estrAppendUnescapedCount(h, in, 4); }, "x\\ty\\n" },
		{ "URL escaping", [](char **h, const char *in) { estrCopyWithURLEscaping(h, in); }, "a b&c/d?e" },
		{ "URL unescaping", [](char **h, const char *in) { estrCopyWithURLUnescaping(h, in); }, "a+b%26c%2Fd" },
		{ "HTML escaping", [](char **h, const char *in) { estrCopyWithHTMLEscaping(h, in, 1); }, "<a href='x'>&\n</a>" },
		{ "HTML unescaping", [](char **h, const char *in) { estrCopyWithHTMLUnescaping(h, in); }, "&lt;b&gt;&#65;&amp;" },
		{ "JSON escaping", [](char **h, const char *in) { estrCopyWithJSONEscaping(h, in); }, "q\"uote\\ \t\n" },
		{ "identifier", [](char **h, const char *in) { estrEscapeAsIdentifier(h, in); }, "a b.c-Q_" },
		{ "identifier simple", [](char **h, const char *in) { estrEscapeAsIdentifierSimple(h, in); }, "a b.c" },
		{ "from identifier", [](char **h, const char *in) { estrUnescapeFromIdentifier(h, in); }, "a_bQperiodcQQ" },
		{ "insert at line starts", [](char **h, const char *in) { estrInsertAtLineStarts(h, in); }, "a\nb\r\nc\nd\ne\nf\ng\n" },
		{ "from base64", [](char **h, const char *in) { estrCopyFromBase64(h, in, (int)strlen(in)); }, "aGVsbG8gd29ybGQgYWdhaW4=" },
	};
	for (const Case &c : cases) {
		// This run has the same starting text in its output but reads its input from a separate
		// string. Calls that append thus begin with the same prefix in both runs, and any
		// difference comes from the shared input.
		char *apart = make(c.in);
		std::string in = c.in;
		c.call(&apart, in.c_str());
		char *self = make(c.in);
		estrReserveCapacity(&self, 4096); // the block stays put: a stale read shows
		c.call(&self, self);
		EXPECT_EQ(bytesOf(self), bytesOf(apart)) << c.name;
		estrDestroy(&apart);
		estrDestroy(&self);
	}
}
