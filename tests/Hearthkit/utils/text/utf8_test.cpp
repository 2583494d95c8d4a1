/*
 * Exercises the UTF-8 module through googletest: conversion to and from UTF-16, codepoint walking,
 * case mapping, normalisation and ICU's heap use. Most tests loop over a table of inputs and
 * expected results, while the seeded random ones compare against the platform converter or ICU, or
 * look for reads past the terminator. Buffers are prefilled with a marker value so that a missing
 * terminator or a write past the end shows. An HkAssertRecorder in scope collects the assertions a
 * call raises, which the tests then look up by the text of the asserted expression. The array
 * system has to be up before the first test runs, which the global environment below sees to.
 */
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"

#include <string.h>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "memtracklog.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "rand.h"
#include "textparser.h"
#include "tokenstore.h"
#include "utf8.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

// The scratch stack's thread set-up needs the array system.
static struct Utf8TestSetUp : ::testing::Environment {
	// Runs once, ahead of the first test. Registration happens during static initialisation, and
	// googletest owns the environment object from then on.
	void SetUp() override { Earray_InitSystem(); }
} *const sSetUp = (Utf8TestSetUp *)::testing::AddGlobalTestEnvironment(new Utf8TestSetUp);

// Copies n units into a string that googletest can compare and print. The cast relies on wchar_t
// being 16 bits wide, as on Windows. The explicit count means a zero unit inside the range does
// not cut the copy, and n must not be negative.
static std::u16string units(const wchar_t *w, int n)
{
	return std::u16string((const char16_t *)w, (size_t)n);
}

TEST(Utf8Convert, ToWideTable)
{
	// The size of out is also the expected return value, so U+1F600 counts as two units. The bytes
	// C0 AF give two replacement characters, but the cut sequence E2 82 gives one. Literals such
	// as "a\x80" "b" are split because the hex escape would otherwise take in the b.
	struct Case {
		const char *in;
		std::u16string out;
	} cases[] = {
		{"", u""},
		{"abc", u"abc"},
		{"h\xC3\xA9", u"h\u00e9"},
		{"\xE2\x82\xAC", u"\u20ac"},
		{"\xF0\x9F\x98\x80", u"\U0001F600"},
		{"a\x80" "b", u"a\ufffdb"},
		{"\xC0\xAF", u"\ufffd\ufffd"},
		{"x\xE2\x82", u"x\ufffd"},
		{"e\xCC\x81", u"e\u0301"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in);
		wchar_t buf[16];
		// With the buffer prefilled, a zero at buf[n] can only come from the converter.
		memset(buf, 0x55, sizeof(buf));
		int n = UTF8ToWideStrConvert(c.in, buf, 16);
		EXPECT_EQ(units(buf, n), c.out);
		EXPECT_EQ(buf[n], 0);
		// A size of 0 asks for the length alone, with or without a buffer, and the answer leaves
		// out the terminator.
		EXPECT_EQ(UTF8ToWideStrConvert(c.in, NULL, 0), (int)c.out.size());
		EXPECT_EQ(UTF8ToWideStrConvert(c.in, buf, 0), (int)c.out.size());
	}
}

TEST(Utf8Convert, ToUtf8Table)
{
	// The lone high surrogate in the last row has no UTF-8 form and comes out as U+FFFD, the three
	// bytes EF BF BD.
	struct Case {
		std::u16string in;
		const char *out;
	} cases[] = {
		{u"", ""},
		{u"abc", "abc"},
		{u"h\u00e9", "h\xC3\xA9"},
		{u"\u20ac", "\xE2\x82\xAC"},
		{u"\U0001F600", "\xF0\x9F\x98\x80"},
		{u"\xd800x", "\xEF\xBF\xBDx"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.out);
		char buf[16];
		memset(buf, 0x55, sizeof(buf));
		const wchar_t *w = (const wchar_t *)c.in.c_str();
		int n = WideToUTF8StrConvert(w, buf, 16);
		EXPECT_EQ(std::string(buf, (size_t)n), c.out);
		EXPECT_EQ(buf[n], 0);
		EXPECT_EQ(WideToUTF8StrConvert(w, NULL, 0), (int)strlen(c.out));
		EXPECT_EQ(WideToMBStrConvert(w, NULL, 0, CP_UTF8), (int)strlen(c.out));
	}
}

// A text that fills the buffer exactly is refused after the assertion: the
// buffer is emptied and nothing past it is written.
TEST(Utf8Convert, ExactFitAndOverflow)
{
	HkAssertRecorder rec;
	wchar_t w[8];
	for (auto &x : w)
		x = 0x5555;
	// "abc" needs four units with its terminator. Given three, the converter itself succeeds with
	// a result of 3, and the check that 3 is less than 3 then fails. w[3] lies just past the
	// stated size and must keep its marker.
	EXPECT_EQ(UTF8ToWideStrConvert("abc", w, 3), 0);
	EXPECT_TRUE(rec.raised("result < outBufferMaxLength"));
	EXPECT_EQ(w[0], 0);
	EXPECT_EQ(w[3], 0x5555);
	// Clearing here lets the asserts() check below count the next call alone.
	rec.clear();

	// Does not fit at all: reported by the converter, empty buffer, 0.
	EXPECT_EQ(UTF8ToWideStrConvert("abcdef", w, 3), 0);
	EXPECT_EQ(w[0], 0);
	EXPECT_EQ(w[3], 0x5555);
	EXPECT_EQ(rec.asserts(), 0);

	char b[8];
	memset(b, 0x55, sizeof(b));
	// Each é takes two bytes, so the text is four bytes long. Size 4 leaves no room for the
	// terminator and is refused, while size 5 returns 4.
	EXPECT_EQ(WideToUTF8StrConvert(L"\u00e9\u00e9", b, 4), 0);
	EXPECT_TRUE(rec.raised("result < outBufferMaxLength"));
	EXPECT_EQ(b[0], 0);
	EXPECT_EQ(b[4], 0x55);
	EXPECT_EQ(WideToUTF8StrConvert(L"\u00e9\u00e9", b, 5), 4);
	EXPECT_STREQ(b, "\xC3\xA9\xC3\xA9");
	// A UTF-16 text of 1000 three-byte units fits 3001 bytes exactly.
	std::u16string big(1000, u'\u20ac');
	std::vector<char> out(3001);
	EXPECT_EQ(WideToUTF8StrConvert((const wchar_t *)big.c_str(), out.data(), 3001), 3000);
}

// A buffer of 3 bytes a unit or more is filled without the platform
// converter: the bytes must be the platform's for every kind of unit
// (ASCII runs across the eight-unit blocks, two- and three-byte units, valid
// pairs, lone and reversed surrogates, a high surrogate at the end).
TEST(Utf8Convert, ToUtf8RoomyBufferMatchesThePlatform)
{
	// The values sit on both sides of each change in encoded length (0x7F/0x80, 0x7FF/0x800) and
	// at the ends of the high and low surrogate ranges.
	static const uint16_t kUnits[] = {'a', 'Z', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xD800, 0xDBFF,
		0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
	std::vector<std::u16string> texts = {u"", u"abcdefgh", u"abcdefgé", u"éabcdefghijklmnop",
		u"abcdefghØ00", u"abcdefgØ3dÞ00xyz", u"Ü00Ø00", u"Ø00Ø00Ü00",
		u"12345678abcdefgh12345678€"};
	// The fixed seed makes the same texts come up on every run, so a failure can be repeated.
	uint32_t seed = 7;
	for (int t = 0; t < 3000; t++) {
		std::u16string w;
		int len = (int)((seed = seed * 1664525u + 1013904223u) >> 27); // 0..31
		for (int i = 0; i < len; i++) {
			// The top two bits choose the kind of unit: nonzero, three values in four, gives a
			// lower-case letter, and zero takes an entry of kUnits.
			seed = seed * 1664525u + 1013904223u;
			// Mostly ASCII, so the packed blocks are taken and left at every offset.
			w += (seed >> 30) ? (char16_t)('a' + (seed >> 8) % 26) : (char16_t)kUnits[(seed >> 12) % 16];
		}
		texts.push_back(w);
	}
	for (const std::u16string &w : texts) {
		const wchar_t *in = (const wchar_t *)w.c_str();
		int n = (int)w.size();
		char platform[128];
		// WideCharToMultiByte treats a length of 0 as an error, so the empty text is handled
		// apart. Passing n instead of -1 leaves the terminator out of the count. The longest
		// random text has 31 units, at most 93 bytes, and fits the 128.
		int expected = n ? WideCharToMultiByte(CP_UTF8, 0, in, n, platform, (int)sizeof(platform), NULL, NULL) : 0;
		ASSERT_TRUE(!n || expected > 0);
		// 3 * n + 1 is the smallest size that holds n units at three bytes apiece plus the
		// terminator. For the empty text that is one byte, the terminator alone.
		for (int size : {3 * n + 1, 3 * n + 9, 128}) {
			// Eight bytes larger than the largest size tried, so out[size] is still inside the
			// array when size is 128.
			char out[136];
			memset(out, 0x55, sizeof(out));
			int got = WideToUTF8StrConvert(in, out, size);
			ASSERT_EQ(std::string(out, (size_t)got), std::string(platform, (size_t)expected)) << "units " << n;
			EXPECT_EQ(out[got], 0);
			EXPECT_EQ(out[size], 0x55); // nothing written past the buffer
		}
	}
}

// The unit count at every start offset within a 16-byte block (odd ones
// included) and every length across the following blocks, the terminator
// right at a block's end included.
TEST(Utf8Convert, WideStrUnitCountAtEveryAlignment)
{
	EXPECT_EQ(WideStrUnitCount(NULL), 0);
	// The alignment makes start the real offset within a 16-byte block. The furthest write is the
	// last unit of a 39-unit text at offset 15, which ends at byte 93, so zeros still follow it.
	alignas(16) char buf[128];
	for (int start = 0; start < 16; start++) {
		for (int len = 0; len < 40; len++) {
			// Zero units before the start (an earlier text's end) are not
			// the terminator.
			memset(buf, 0, sizeof(buf));
			for (int i = 0; i < len; i++) {
				// Every unit has one zero byte. In little-endian order 0x0041 followed by 0x2000
				// is stored as 41 00 00 20, two zero bytes in a row that straddle two units and
				// must not pass for a terminator.
				uint16_t u = (uint16_t)(i % 3 == 0 ? 0x0100 : i % 3 == 1 ? 0x0041 : 0x2000);
				// Copied bytewise because an odd start leaves the unit misaligned for a direct
				// uint16_t store.
				memcpy(buf + start + 2 * i, &u, 2);
			}
			EXPECT_EQ(WideStrUnitCount((const wchar_t *)(buf + start)), len) << "start " << start;
		}
	}
}

TEST(Utf8Convert, StaticsCharsReallocAndCodePages)
{
	int len = -1;
	EXPECT_STREQ(WideToUTF8Static(L"h\u00e9", &len), "h\xC3\xA9");
	EXPECT_EQ(len, 3);
	// The two results must be in different buffers, so that the first text is still intact after
	// the second call.
	char *a = WideCharToUTF8Static(0x20ac);
	char *b = WideCharToUTF8Static(L'x');
	EXPECT_NE(a, b);
	EXPECT_STREQ(a, "\xE2\x82\xAC");
	EXPECT_STREQ(b, "x");

	// Only the first codepoint is converted. A stray 0x80 yields its byte value, and a codepoint
	// that does not fit in one 16-bit unit yields 0.
	struct {
		const char *in;
		wchar_t out;
	} chars[] = {{"", 0}, {"A", L'A'}, {"\x80", 0x80}, {"\xC3\xA9z", 0xe9}, {"\xE2\x82\xAC", 0x20ac},
		{"\xF0\x9F\x98\x80", 0}};
	for (auto &c : chars)
		EXPECT_EQ(UTF8ToWideChar(c.in), c.out) << c.in;
	EXPECT_EQ(UTF8ToWideChar(NULL), 0);

	// cap counts units including the terminator: five units of text give 6. The shorter "hi"
	// reuses the block and leaves cap alone, while the 15-unit text raises it to 16. The return
	// value has to replace w, since growing may move the block.
	int cap = 0;
	wchar_t *w = UTF8ToWideStrConvertRealloc("h\xC3\xA9llo", NULL, &cap);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(cap, 6);
	EXPECT_EQ(units(w, 5), u"h\u00e9llo");
	wchar_t *same = UTF8ToWideStrConvertRealloc("hi", w, &cap);
	EXPECT_EQ(same, w);
	EXPECT_EQ(cap, 6);
	w = UTF8ToWideStrConvertRealloc("longer than six", w, &cap);
	EXPECT_EQ(cap, 16);
	EXPECT_EQ(units(w, 15), u"longer than six");
	memTrackFree(w, MEMTRACK_BLOCK_ORDINARY);

	char buf[16];
	// These two code page converters count the terminator, so three characters return 4, whereas
	// the UTF-8 and wide converters above would return 3.
	EXPECT_EQ(UTF8ToACPStrConvert("abc", buf, 16), 4);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(ACPToUTF8StrConvert("xyz", buf, 16), 4);
	EXPECT_STREQ(buf, "xyz");

	// Created this late so that it counts assertions from the self test alone.
	HkAssertRecorder rec;
	UTF8ConversionSelfTest();
	EXPECT_EQ(rec.count(), 0);
}

TEST(Utf8Walk, CodepointTable)
{
	// A byte that cannot lead a sequence comes back as a negative signed char, so 0x80 gives -128,
	// and the walk moves on by one. For C3 'A' the payload bits are joined unchecked: 3 << 6 is
	// 0xC0, plus the low six bits of 0x41, which are 1, makes 0xC1. A sequence cut by the
	// terminator asserts and returns 0 with next set to NULL.
	struct Case {
		const char *in;
		int cp;
		int advance; // -1: next is NULL
		bool devassert;
	} cases[] = {
		{"", 0, -1, false},
		{"A", 'A', 1, false},
		{"\xC3\xA9", 0xe9, 2, false},
		{"\xE2\x82\xAC", 0x20ac, 3, false},
		{"\xF0\x9F\x98\x80", 0x1f600, 4, false},
		{"\xF8\x88\x80\x80\x80", 0x200000, 5, false},
		{"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6, false},
		{"\x80", -128, 1, false},
		{"\xFE", -2, 1, false},
		{"\xFF", -1, 1, false},
		{"\xC3" "A", 0xc1, 2, false}, // continuation bytes are not checked
		{"\xE2\x82", 0, -1, true},
		{"\xFC\x80", 0, -1, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in);
		HkAssertRecorder rec;
		// The impossible start value tells a next that was set to NULL from one that was left
		// untouched.
		const char *next = (const char *)1;
		EXPECT_EQ(UTF8ToCodepoint(c.in, &next), c.cp);
		if (c.advance < 0)
			EXPECT_EQ(next, nullptr);
		else
			EXPECT_EQ(next, c.in + c.advance);
		EXPECT_EQ(rec.raised("str[i]"), c.devassert);
	}
	EXPECT_EQ(UTF8ToCodepoint(NULL, NULL), 0);
}

TEST(Utf8Walk, ValidityTable)
{
	// When a byte is wrong, bad points at that byte and not at the lead: E2 28 A1 reports offset
	// 1. A text that ends inside a sequence is invalid too, yet leaves bad unwritten, so the
	// return value has to be checked before bad is used.
	struct Case {
		const char *in;
		bool valid;
		int bad; // -1: not written
	} cases[] = {
		{"", true, -1},
		{"abc", true, -1},
		{"a\xC3\xA9", true, -1},
		{"\xF0\x9F\x98\x80", true, -1},
		{"\xC0\xAF", true, -1},           // overlong, accepted
		{"\xED\xA0\x80", true, -1},       // surrogate, accepted
		{"\xF8\x80\x80\x80", true, -1},   // 0xF8 expects three
		{"a\xC3", false, -1},             // cut by the NUL
		{"a\x80" "b", false, 1},
		{"\xE2\x28\xA1", false, 1},
		{"\xC3\xA9\xBF", false, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in);
		const char *bad = (const char *)1;
		EXPECT_EQ(!!UTF8StringIsValid(c.in, &bad), c.valid);
		if (c.bad < 0)
			EXPECT_EQ(bad, (const char *)1);
		else
			EXPECT_EQ(bad, c.in + c.bad);
	}
	HkAssertRecorder rec;
	const char *bad = (const char *)1;
	// With a NULL text bad is set to NULL, unlike the rows above that leave it as it was.
	EXPECT_FALSE(UTF8StringIsValid(NULL, &bad));
	EXPECT_EQ(bad, nullptr);
	EXPECT_TRUE(rec.raised("str"));
}

TEST(Utf8Walk, LengthPointerOffsetIndex)
{
	// A lead byte skips as many bytes as it claims but stops at the terminator. F8 claims five, so
	// F8 "abcdef" counts F8abcd, e and f, which makes 3, and F8 "ab" counts 1. Stray continuation
	// bytes count one apiece. The long row puts the two-byte character after 48 ASCII bytes.
	struct Case {
		const char *in;
		int length;
	} lengths[] = {
		{"", 0}, {"a\xC3\xA9" "b", 3}, {"\xE2", 1}, {"\xE2\x82", 1}, {"\xF8" "ab", 1}, {"\xF8" "abcdef", 3},
		{"\x80\x80", 2}, {"\xF0\x9F\x98\x80!", 2},
		{"0123456789abcdef0123456789abcdef0123456789abcdef\xC3\xA9", 49},
	};
	for (auto &c : lengths)
		EXPECT_EQ(UTF8GetLength(c.in), c.length) << c.in;

	// The bytes are a, C3, A9, b. An index equal to the length, 3, is valid and gives the
	// terminator at t + 4, while 4 and -1 are out of range.
	const char *t = "a\xC3\xA9" "b";
	EXPECT_EQ(UTF8GetCodepointPtr(t, 0), t);
	EXPECT_EQ(UTF8GetCodepointPtr(t, 2), t + 3);
	EXPECT_EQ(UTF8GetCodepointPtr(t, 3), t + 4);
	EXPECT_EQ(UTF8GetCodepointPtr(t, 4), nullptr);
	EXPECT_EQ(UTF8GetCodepointPtr(t, -1), nullptr);
	EXPECT_EQ(UTF8GetCodepointOffset(t, 2), 3);
	EXPECT_EQ(UTF8GetCodepointOffset(t, 4), -1);
	// Offset 2 is the middle of é and maps to the same index as its first byte. The terminator at
	// offset 4 maps to the length.
	int index[] = {0, 1, 1, 2, 3};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(UTF8PointerToCodepointIndex(t, t + i), index[i]) << i;

	HkAssertRecorder rec;
	EXPECT_EQ(UTF8GetLength(NULL), 0);
	EXPECT_TRUE(rec.raised("str"));
}

TEST(Utf8Walk, NextCodepoint)
{
	// An empty text does not advance, so a loop has to test for the terminator itself. The
	// assertion covers the landing byte as well as the starting one: C3 A9 80 starts well, but the
	// step of two ends on a continuation byte.
	struct Case {
		const char *in;
		int advance;
		bool devassert;
	} cases[] = {
		{"", 0, false}, {"ab", 1, false}, {"\xC3\xA9x", 2, false}, {"\xE2\x82", 2, false},
		{"\x80" "a", 1, true}, {"\xC3\xA9\x80", 2, true}, {"\xFC" "a", 2, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in);
		HkAssertRecorder rec;
		EXPECT_EQ(UTF8GetNextCodepoint(c.in), c.in + c.advance);
		EXPECT_EQ(rec.raised("UTF8ByteIsCodepointInitial(*str)"), c.devassert);
	}
	HkAssertRecorder rec;
	EXPECT_EQ(UTF8GetNextCodepoint(NULL), nullptr);
	EXPECT_TRUE(rec.raised("str"));
}

TEST(Utf8Walk, CopyRemoveStrnchr)
{
	char out[16];
	// The z after the copied bytes must survive, which shows that no terminator is added.
	memset(out, 'z', sizeof(out));
	EXPECT_EQ(UTF8CopyCodepoints(out, "a\xC3\xA9" "b", 2), 3);
	EXPECT_EQ(std::string(out, 4), "a\xC3\xA9z");
	memset(out, 'z', sizeof(out));
	// Asking for more codepoints than the text has pads with one zero byte for each missing one:
	// two letters and two zeros return 4.
	EXPECT_EQ(UTF8CopyCodepoints(out, "ab", 4), 4);
	EXPECT_EQ(std::string(out, 5), std::string("ab\0\0z", 5));
	// Without a destination the bytes are only counted: four for the three codepoints present,
	// plus six for those missing.
	EXPECT_EQ(UTF8CopyCodepoints(NULL, "a\xC3\xA9" "b", 9), 4 + 6);
	// Source and destination overlap by all but one byte, so the copy must not overwrite bytes it
	// has yet to read.
	char overlap[] = "xa\xC3\xA9" "b";
	EXPECT_EQ(UTF8CopyCodepoints(overlap, overlap + 1, 3), 4);
	EXPECT_EQ(std::string(overlap, 4), "a\xC3\xA9" "b");

	// start and end are codepoint indexes with end exclusive, while at is the byte offset where
	// the two parts join. An empty or reversed range changes nothing and returns NULL. An end past
	// the text is cut back, and a start past it returns the terminator.
	struct {
		const char *in;
		int start, end;
		const char *out;
		int at; // -1: NULL
	} removes[] = {
		{"abcdef", 1, 3, "adef", 1}, {"abcdef", 3, 3, "abcdef", -1}, {"abcdef", 4, 2, "abcdef", -1},
		{"ab", 1, 9, "a", 1}, {"a\xC3\xA9" "b", 1, 2, "ab", 1}, {"ab", 5, 7, "ab", 2},
	};
	for (auto &r : removes) {
		char buf[16];
		strcpy(buf, r.in);
		char *at = UTF8RemoveCodepoints(buf, r.start, r.end);
		EXPECT_STREQ(buf, r.out) << r.in << " " << r.start << " " << r.end;
		EXPECT_EQ(at, r.at < 0 ? nullptr : buf + r.at);
	}

	const char *s = "abc\0d";
	// The search ends at the limit or at the terminator, whichever comes first, so the d behind
	// the NUL is not found even with a limit of 9.
	EXPECT_EQ(strnchr(s, 3, 'c'), s + 2);
	EXPECT_EQ(strnchr(s, 2, 'c'), nullptr);
	EXPECT_EQ(strnchr(s, 9, 'd'), nullptr);
}

TEST(Utf8Case, MapsTable)
{
	struct Case {
		wchar_t in, upper, lower, upperTr, lowerTr;
	} cases[] = {
		{L'a', L'A', L'a', L'A', L'a'},
		{L'I', L'I', L'i', L'I', 0x131},
		{L'i', L'I', L'i', 0x130, L'i'},
		{0x130, 0x130, L'i', 0x130, L'i'},
		{0x131, L'I', 0x131, L'I', 0x131},
		{0xff, 0x178, 0xff, 0x178, 0xff},
		{0xe9, 0xc9, 0xe9, 0xc9, 0xe9},
		{0xc9, 0xc9, 0xe9, 0xc9, 0xe9},
		{0xb5, 0xb5, 0xb5, 0xb5, 0xb5},
		{0xdf, 0xdf, 0xdf, 0xdf, 0xdf},
		{0xf7, 0xf7, 0xf7, 0xf7, 0xf7},
		{0xd7, 0xd7, 0xd7, 0xd7, 0xd7},
		{0x178, 0x178, 0xff, 0x178, 0xff},
		{0x3b1, 0x391, 0x3b1, 0x391, 0x3b1},
		{0x430, 0x410, 0x430, 0x410, 0x430},
		{0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d, 0x4e2d},
		{(wchar_t)0xd83d, (wchar_t)0xd83d, (wchar_t)0xd83d, (wchar_t)0xd83d, (wchar_t)0xd83d},
		{L'1', L'1', L'1', L'1', L'1'},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.in);
		EXPECT_EQ(UnicodeToUpper(c.in), c.upper);
		EXPECT_EQ(UnicodeToLower(c.in), c.lower);
		EXPECT_EQ(UnicodeToUpperTurkish(c.in), c.upperTr);
		EXPECT_EQ(UnicodeToLowerTurkish(c.in), c.lowerTr);
	}
}

TEST(Utf8Case, StrnicmpLang)
{
	struct Case {
		const char *a, *b;
		int n, lang, result;
	} cases[] = {
		{"ABC", "abc", 3, 0, 0},
		{"abc", "abd", 3, 0, 'c' - 'd'},
		{"abc", "abd", 2, 0, 0},
		{"abc", "xyz", 0, 0, 0},
		{"abc", "ab", 5, 0, 'c'},
		{"ab", "abc", 5, 0, -'c'},
		{"ab", "ab", 5, 0, 0},
		{"\xC3\x89" "COLE", "\xC3\xA9" "cole", 5, 0, 0},
		{"I", "\xC4\xB1", 1, UTF8_LANGUAGE_TURKISH, 0},
		{"I", "\xC4\xB1", 1, 0, 'i' - 0x131},
		{"\xC4\xB0", "i", 1, UTF8_LANGUAGE_TURKISH, 0},
		{"\xCE\x91", "\xCE\xB1", 1, 0, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(UTF8StrnicmpLang(c.a, c.b, c.n, c.lang), c.result) << c.a << " / " << c.b;
}

TEST(Utf8Normalize, NfcTable)
{
	// Marks are sorted by combining class before composing. In a + acute (230) + dot below (220)
	// the dot moves ahead and joins the a as U+1EA1, and the acute stays separate. The two Hangul
	// letters merge into one syllable, and a mark with no base is kept.
	struct Case {
		const char *in, *out;
	} cases[] = {
		{"", ""},
		{"abc", "abc"},
		{"e\xCC\x81", "\xC3\xA9"},
		{"\xC3\xA9", "\xC3\xA9"},
		{"A\xCC\x8A" "x", "\xC3\x85x"},
		{"a\xCC\x81\xCC\xA3", "\xE1\xBA\xA1\xCC\x81"},
		{"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},
		{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
		{"\xCC\x81", "\xCC\x81"},
	};
	// One string serves all rows, so the result must replace the earlier text and not be appended
	// to it.
	char *e = NULL;
	for (const Case &c : cases) {
		UTF8NormalizeString(c.in, &e);
		EXPECT_STREQ(e, c.out) << c.in;
		EXPECT_EQ(estrLength(&e), strlen(c.out));
	}
	// A NULL text gives an empty string and no leftover from the last row.
	UTF8NormalizeString(NULL, &e);
	EXPECT_STREQ(e, "");
	estrDestroy(&e);

	char *fresh = NULL;
	UTF8NormalizeString("o\xCC\x88", &fresh);
	EXPECT_STREQ(fresh, "\xC3\xB6");
	estrDestroy(&fresh);

	HkAssertRecorder rec;
	UTF8NormalizeString("x", NULL);
	EXPECT_TRUE(rec.raised("pestrNormalized"));
}

namespace {

// ICU's own NFC of a UTF-8 text, for comparison.
std::string icuNfc(const std::string &in)
{
	UErrorCode err = U_ZERO_ERROR;
	int32_t n = 0;
	// Called without a destination, this only finds the length and leaves an overflow error in
	// err. ICU functions return at once when handed a failed code, hence the reset before the real
	// conversion.
	u_strFromUTF8(NULL, 0, &n, in.data(), (int32_t)in.size(), &err);
	std::vector<UChar> src(n + 1);
	err = U_ZERO_ERROR;
	u_strFromUTF8(src.data(), n + 1, &n, in.data(), (int32_t)in.size(), &err);
	const UNormalizer2 *nfc = unorm2_getNFCInstance(&err);
	// NFC can make a UTF-16 text up to three times as long, so four times plus a little is enough.
	// The UTF-8 buffer further down allows three bytes a unit.
	std::vector<UChar> dst(n * 4 + 8);
	int32_t len = unorm2_normalize(nfc, src.data(), n, dst.data(), (int32_t)dst.size(), &err);
	std::string out(len * 3 + 1, '\0');
	int32_t bytes = 0;
	u_strToUTF8(out.data(), (int32_t)out.size(), &bytes, dst.data(), len, &err);
	// One check is enough for the calls since the last reset, because an error from any of them
	// stays in err.
	EXPECT_TRUE(U_SUCCESS(err));
	out.resize(bytes);
	return out;
}

std::string utf8Of(UChar32 c)
{
	// Four bytes hold any Unicode codepoint. The macro checks neither range nor space, so c must
	// be a valid codepoint.
	char b[4];
	int32_t n = 0;
	U8_APPEND_UNSAFE((uint8_t *)b, n, c);
	return std::string(b, n);
}

} // namespace

// Long runs of combining marks are ordered in linear time; the result is
// NFC's, the same as ICU's for any run length.
TEST(Utf8Normalize, LongMarkRunsKeepTheResult)
{
	char *e = NULL;
	for (int n : {1, 2, 15, 16, 31, 32, 100, 3000}) {
		std::string in = "a";
		for (int i = 0; i < n; i++)
			in += "\xCC\x81\xCC\x96"; // U+0301 (230) U+0316 (220)
		std::string want = "\xC3\xA1"; // the acute composes past the lower class
		// Sorting puts all n marks of class 220 ahead of the acutes. For n = 2 the result is á,
		// two U+0316 and one U+0301.
		for (int i = 0; i < n; i++)
			want += "\xCC\x96";
		// Starts at 1 because one acute has already gone into the á.
		for (int i = 1; i < n; i++)
			want += "\xCC\x81";
		UTF8NormalizeString(in.c_str(), &e);
		EXPECT_EQ(std::string(e, estrLength(&e)), want) << n;
	}

	// Random texts of starters, composed characters (some decompose into
	// several non-starters or start with one) and marks of many classes,
	// with runs far past the limit.
	const UChar32 pool[] = {
		'a', 'e', 'o', 0x1100, 0x1161, 0x11A8, 0xAC00, 0x00E9, 0x1F82, 0x0F73, 0x0344, 0x0958,
		0x0301, 0x0316, 0x0323, 0x0345, 0x05B0, 0x0F71, 0x0F72, 0x1D165, 0x1D16D, 0x0308, 0x302A,
	};
	// The first 12 pool entries are the ones that may open a piece, so this count has to follow
	// the pool's first row. The marks are drawn from the whole pool, which puts further starters
	// inside the runs as well.
	const int starters = 12;
	uint32_t seed = 12345;
	auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
	for (int round = 0; round < 60; round++) {
		std::string in;
		int pieces = 1 + (int)(next() >> 28);
		for (int p = 0; p < pieces; p++) {
			in += utf8Of(pool[(next() >> 8) % starters]);
			// The first 30 rounds use up to 39 marks a piece, the later ones up to 399.
			int marks = (int)((next() >> 8) % (round < 30 ? 40 : 400));
			for (int m = 0; m < marks; m++)
				in += utf8Of(pool[(next() >> 8) % (sizeof(pool) / sizeof(pool[0]))]);
		}
		UTF8NormalizeString(in.c_str(), &e);
		ASSERT_EQ(std::string(e, estrLength(&e)), icuNfc(in)) << "round " << round;
	}
	estrDestroy(&e);
}

TEST(Utf8Normalize, InPlace)
{
	char *s = strdup("caf" "e\xCC\x81");
	char *before = s;
	// Takes the pointer's address so that the string can be replaced, which is why s is read again
	// afterwards.
	UTF8NormalizeStringInPlace(&s);
	EXPECT_STREQ(s, "caf\xC3\xA9");
	(void)before;
	memTrackFree(s, MEMTRACK_BLOCK_ORDINARY);
	// A NULL string stays NULL here, whereas UTF8NormalizeString turns a NULL text into an empty
	// string.
	char *empty = NULL;
	UTF8NormalizeStringInPlace(&empty);
	EXPECT_EQ(empty, nullptr);
}

// Random bytes (NULs inside sequences, five- and six-byte leads) ending at a
// guard page: no walker or converter reads past the NUL, none crashes.
TEST(Utf8Walk, RandomBytesStayInside)
{
	HkGuardedBuffer<char> g;
	ASSERT_NE(g.base, nullptr);
	HkAssertRecorder rec;
	uint32_t seed = 0x28u;
	static const unsigned char pool[] = {0x00, 0x41, 0x7f, 0x80, 0xbf, 0xc3, 0xa9, 0xe2, 0x82, 0xf0, 0x9f, 0xf8,
		0xfb, 0xfc, 0xfd, 0xfe, 0xff};
	wchar_t wide[64];
	char narrow[200];
	for (int iter = 0; iter < 200000; iter++) {
		// n includes the terminator, so it runs from 1, an empty text, to 24.
		uint32_t n = 1 + randomU32Seeded(&seed, RandType_LCG) % 24;
		char *t = g.tail(n);
		for (uint32_t i = 0; i + 1 < n; i++) {
			uint32_t r = randomU32Seeded(&seed, RandType_LCG);
			t[i] = (r & 1) ? (char)pool[(r >> 1) % sizeof(pool)] : (char)(r >> 8);
		}
		// The terminator takes the last byte before the guard page, so reading one byte further
		// faults.
		t[n - 1] = 0;
		int len = UTF8GetLength(t);
		// A codepoint uses up at least one byte, so the count cannot exceed the byte length.
		EXPECT_LE(len, (int)strlen(t));
		const char *bad;
		UTF8StringIsValid(t, &bad);
		for (const char *p = t; *p;) {
			const char *next = NULL;
			UTF8ToCodepoint(p, &next);
			// next is NULL for a cut sequence, and the walk then jumps to the terminator to end
			// the loop.
			p = next ? next : p + strlen(p);
		}
		for (const char *p = t; *p; p = UTF8GetNextCodepoint(p)) {
		}
		// Goes one index past the terminator's, to include the out-of-range case.
		for (int i = 0; i <= len + 1; i++)
			UTF8GetCodepointPtr(t, i);
		UTF8PointerToCodepointIndex(t, t + n - 1);
		// Two codepoints more than the text has, so the zero padding runs too. That is at most 23
		// + 2 bytes, well within narrow.
		UTF8CopyCodepoints(narrow, t, len + 2);
		// A byte yields at most one unit, so 23 bytes cannot overflow the 64 units of wide, nor
		// can their UTF-8 form overflow narrow.
		int units = UTF8ToWideStrConvert(t, wide, 64);
		WideToUTF8StrConvert(wide, narrow, (int)sizeof(narrow));
		UTF8StrnicmpLang(t, narrow, 30, iter & 1 ? UTF8_LANGUAGE_TURKISH : 0);
		(void)units;
		// Normalisation runs in one iteration out of 256.
		if ((iter & 255) == 0) {
			char *e = NULL;
			UTF8NormalizeString(t, &e);
			EXPECT_TRUE(e != NULL);
			estrDestroy(&e);
		}
		// Malformed texts are expected to raise assertions, so they are dropped here and not
		// checked.
		rec.clear();
	}
}

namespace {
struct NfcLeaf {
	char *name;
};
// Has one field for each way a string can be stored: owned, pooled, in an array, in a fixed
// buffer, as a file name, and inside child structs held by pointer, by array or in place.
struct NfcHolder {
	char *owned;
	const char *pooled;
	char **list;
	char fixed[16];
	char *path;
	NfcLeaf *child;
	NfcLeaf **children;
	NfcLeaf inner;
};
// clang-format off
ParseTable parse_NfcLeaf[] = {
	{ "NfcLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NfcLeaf), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(NfcLeaf, name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The test addresses columns by row number. The info row is 0 and the brace is 1, so Owned is 2,
// Pooled 4, List 5, Fixed 6 and Path 7, and a row inserted above them shifts these numbers. Alias
// shares Owned's offset, so both rows describe the same string.
ParseTable parse_NfcHolder[] = {
	{ "NfcHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NfcHolder), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Owned", TOK_STRING_X | TOK_INDIRECT, offsetof(NfcHolder, owned), 0, NULL, 0, NULL },
	{ "Alias", TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(NfcHolder, owned), 0, NULL, 0, NULL },
	{ "Pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(NfcHolder, pooled), 0, NULL, 0, NULL },
	{ "List", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NfcHolder, list), 0, NULL, 0, NULL },
	{ "Fixed", TOK_STRING_X, offsetof(NfcHolder, fixed), 16, NULL, 0, NULL },
	{ "Path", TOK_FILENAME_X | TOK_INDIRECT, offsetof(NfcHolder, path), 0, NULL, 0, NULL },
	{ "Child", TOK_STRUCT_X | TOK_INDIRECT, offsetof(NfcHolder, child), sizeof(NfcLeaf), parse_NfcLeaf, 0, NULL },
	{ "Children", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NfcHolder, children), sizeof(NfcLeaf), parse_NfcLeaf, 0, NULL },
	{ "Inner", TOK_STRUCT_X, offsetof(NfcHolder, inner), sizeof(NfcLeaf), parse_NfcLeaf, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
const char kDecomposed[] = "e\xcc\x81"; // e + combining acute
const char kComposed[] = "\xc3\xa9";
} // namespace

extern int giCurAutoRunStep;

TEST(Utf8Normalize, StructTextsThroughTheirTable)
{
	giCurAutoRunStep = 7; // structs are made after the start-up steps that bind fixups
	ParserSetTableInfoEx(parse_NfcLeaf, sizeof(NfcLeaf), "NfcLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NfcHolder, sizeof(NfcHolder), "NfcHolder", NULL, __FILE__, 0);
	NfcHolder *h = (NfcHolder *)StructCreate(parse_NfcHolder);
	ASSERT_NE(h, nullptr);
	// The set lambda passes this one variable to each store, so the single check after the set-up
	// shows whether any of them changed it.
	int err = 1;
	auto set = [&](ParseTable *tpi, int column, void *s, int index, const char *text) {
		TokenStoreSetString(tpi, column, s, index, text, NULL, NULL, &err, NULL);
	};
	set(parse_NfcHolder, 2, h, 0, kDecomposed);
	set(parse_NfcHolder, 4, h, 0, kDecomposed);
	set(parse_NfcHolder, 5, h, 0, "plain");
	set(parse_NfcHolder, 5, h, 1, "A\xcc\x8a"); // A + ring: U+00C5
	set(parse_NfcHolder, 6, h, 0, kDecomposed);
	set(parse_NfcHolder, 7, h, 0, kDecomposed);
	// The child has to exist before its name can be stored through h->child.
	h->child = (NfcLeaf *)StructCreate(parse_NfcLeaf);
	set(parse_NfcLeaf, 2, h->child, 0, kDecomposed);
	for (int i = 0; i < 2; i++) {
		NfcLeaf *leaf = (NfcLeaf *)StructCreate(parse_NfcLeaf);
		set(parse_NfcLeaf, 2, leaf, 0, i ? kDecomposed : "ascii");
		eaPush((void ***)&h->children, leaf);
	}
	set(parse_NfcLeaf, 2, &h->inner, 0, kDecomposed);
	ASSERT_EQ(err, 1);
	// Kept from before the walk, since the later check compares the pointer and not the text.
	const char *pooled = h->pooled;

	StructNormalizeStrings(parse_NfcHolder, h);
	EXPECT_STREQ(h->owned, kComposed);
	EXPECT_EQ(h->pooled, pooled) << "a pooled string is shared and stays";
	EXPECT_EQ(fast_stricmp(h->pooled, kDecomposed), 0); // the cache ignores case
	ASSERT_EQ(eaSize((void ***)&h->list), 2);
	EXPECT_STREQ(h->list[0], "plain");
	EXPECT_STREQ(h->list[1], "\xc3\x85");
	EXPECT_STREQ(h->fixed, kComposed);
	EXPECT_STREQ(h->path, kDecomposed) << "file names are left alone";
	EXPECT_STREQ(h->child->name, kComposed);
	EXPECT_STREQ(h->children[0]->name, "ascii");
	EXPECT_STREQ(h->children[1]->name, kComposed);
	EXPECT_STREQ(h->inner.name, kComposed);
	StructNormalizeStrings(parse_NfcHolder, nullptr); // nothing to walk
	StructDestroy(parse_NfcHolder, h);
}

namespace {

// Carries the address to look for into the heap walk and the finding back out. If no block
// matches, file stays empty and size 0, and the test's checks on them fail.
struct IcuBlockSeen {
	const void *want;
	std::string file;
	size_t size = 0;
};

// Called by the heap walk with a block's address, size and source file. A null file becomes "",
// because a std::string must not be assigned a null pointer.
void findIcuBlock(void *user, void *data, size_t size, const char *file, int, int, void *)
{
	IcuBlockSeen *s = (IcuBlockSeen *)user;
	if (data == s->want) {
		s->file = file ? file : "";
		s->size = size;
	}
}

} // namespace

// ICU's blocks are tracked blocks booked to the UTF-8 module (the library
// switched ICU's heap before its first allocation), and they go back there.
TEST(Utf8Icu, AllocatesThroughTheTrackedHeap)
{
	UErrorCode err = U_ZERO_ERROR;
	UConverter *conv = ucnv_open("UTF-8", &err);
	ASSERT_TRUE(U_SUCCESS(err)) << err;
	ASSERT_NE(conv, nullptr);
	IcuBlockSeen seen;
	seen.want = conv;
	// The walk has to come before ucnv_close, while the converter's block is still allocated.
	EXPECT_TRUE(memTrackValidateHeap(nullptr, findIcuBlock, &seen, 0, 1));
	EXPECT_NE(seen.file.find("utf8.cpp"), std::string::npos) << seen.file;
	EXPECT_GT(seen.size, 0u);
	ucnv_close(conv);
	// Normalisation works on that heap.
	char *out = nullptr;
	UTF8NormalizeString("e\xCC\x81", &out);
	EXPECT_STREQ(out, "\xC3\xA9");
	estrDestroy(&out);
}
