// Fast string primitives: fast_strcpy_s with its fill and marker, the
// tracked duplicates, the parsers and compares.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <cmath>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "faststring.h"
#include "floorhooks.h"
#include "quickprintf.h"
#include "memtrack.h"

namespace {

// Goes through memcpy because a caller may pass an address with no promised alignment, such as big
// + 19996. On little-endian Windows the byte at p[3] becomes the top byte of the result, which is
// why the tests read the marker's tag with >> 24.
uint32_t wordAt(const unsigned char *p)
{
	uint32_t w;
	memcpy(&w, p, 4);
	return w;
}

// Checks n bytes for the fill value 0xFE and gives true for n == 0, so a caller has to pass the
// exact span it expects to be filled.
bool allFill(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (p[i] != 0xFE)
			return false;
	}
	return true;
}

} // namespace

// "abc" and its NUL take 4 of the 10 bytes, which leaves 6. A rest that short is filled right to
// the end, with no word kept back for a marker.
TEST(FastStrcpy, SmallRestIsFilledWithoutMarker)
{
	alignas(4) unsigned char buf[10];
	memset(buf, 0x11, sizeof(buf));
	EXPECT_EQ(fast_strcpy_s((char *)buf, 10, "abc"), 0);
	EXPECT_STREQ((char *)buf, "abc");
	EXPECT_TRUE(allFill(buf + 4, 6));
	EXPECT_EQ(debug_did_fill, 1);
}

TEST(FastStrcpy, MarkerMakesRepeatedCopiesCheap)
{
	alignas(4) unsigned char buf[20];
	memset(buf, 0x11, sizeof(buf));
	// With size 16 the layout is text and NUL in bytes 0 to 3, fill in 4 to 11 and the marker word
	// in 12 to 15. The array has 20 bytes so that byte 16 can show a write past the given size.
	EXPECT_EQ(fast_strcpy_s((char *)buf, 16, "abc"), 0);
	EXPECT_TRUE(allFill(buf + 4, 8));
	uint32_t marker = wordAt(buf + 12);
	EXPECT_EQ(marker >> 24, 252u);
	// The middle 16 bits tie the marker to this buffer and size: they are the address XOR the
	// size. A marker left by a copy with another size or at another address therefore does not
	// match.
	EXPECT_EQ(marker & 0x00FFFF00u, (uint32_t)(((uintptr_t)buf ^ 16u) & 0x00FFFF00u));
	EXPECT_EQ(buf[16], 0x11); // nothing past size
	EXPECT_EQ(debug_did_fill, 1);

	// The second copy finds the marker of the first one at the same place and skips the fill. "xy"
	// and its NUL cover bytes 0 to 2, so byte 3 still holds the NUL that ended "abc".
	EXPECT_EQ(fast_strcpy_s((char *)buf, 16, "xy"), 0);
	EXPECT_STREQ((char *)buf, "xy");
	EXPECT_EQ(buf[3], 0); // the old NUL stays: nothing filled
	// The low byte counts the copies that found the marker. Masking the sum keeps a step from 0xFF
	// to 0x00 from carrying into the address bits above it.
	EXPECT_EQ(wordAt(buf + 12), (marker & 0xFFFFFF00u) | ((marker + 1) & 0xFFu));
	EXPECT_EQ(debug_did_fill, 0);

	// A size with its marker elsewhere fills again.
	EXPECT_EQ(fast_strcpy_s((char *)buf, 20, "q"), 0);
	EXPECT_EQ(debug_did_fill, 1);
	// With size 20 the marker is looked for at byte 16, where 0x11 still stands, so the fill runs.
	// "q" and its NUL take 2 bytes and the fill covers 2 to 15, wiping the old marker at 12.
	EXPECT_TRUE(allFill(buf + 2, 14));
	EXPECT_EQ(wordAt(buf + 16) >> 24, 252u);
}

TEST(FastStrcpy, FillStopsAt16K)
{
	static unsigned char big[20000];
	memset(big, 0x11, sizeof(big));
	EXPECT_EQ(fast_strcpy_s((char *)big, sizeof(big), "ab"), 0);
	// The cap counts from the end of the text. The fill covers bytes 3 to 16386, bytes 16387 to
	// 19995 keep 0x11, and the marker still goes into the last word of the size, at 19996.
	EXPECT_TRUE(allFill(big + 3, 0x4000));
	EXPECT_EQ(big[3 + 0x4000], 0x11);
	EXPECT_EQ(big[19995], 0x11);
	EXPECT_EQ(wordAt(big + 19996) >> 24, 252u);

	HkAssertRecorder rec;
	// The reset also wipes the marker of the copy above, which would otherwise sit at the place
	// this call may look at.
	memset(big, 0x11, sizeof(big));
	EXPECT_EQ(fast_strcpy_s((char *)big, sizeof(big), NULL), 22);
	// A null source leaves an empty string, so the fill starts at byte 1 and the same cap of
	// 0x4000 bytes applies from there.
	EXPECT_TRUE(allFill(big + 1, 0x4000));
	EXPECT_EQ(big[1 + 0x4000], 0x11);
}

TEST(FastStrcpy, TooSmallLeavesEmptyAndReports)
{
	HkAssertRecorder rec;
	unsigned char buf[8];
	memset(buf, 0x11, sizeof(buf));
	// "abcd" needs 5 bytes with its NUL. The call has used up all 4 when it fails, then empties
	// the text and fills bytes 1 to 3. Byte 4 lies inside the array but past the given size and
	// has to keep its 0x11.
	EXPECT_EQ(fast_strcpy_s((char *)buf, 4, "abcd"), 34);
	EXPECT_EQ(buf[0], 0);
	EXPECT_TRUE(allFill(buf + 1, 3));
	EXPECT_EQ(buf[4], 0x11);
	// ASSERT rather than EXPECT, because rec.last() on the next line needs a recorded report to
	// look at.
	ASSERT_EQ(rec.errors(), 1);
	// The message is built from the state at the moment of failure: _Dst shows the 4 characters
	// already copied, and the other text is what remains of the source. That is "" for "abcd" and
	// "efgh" for "abcdefgh" below.
	EXPECT_STREQ(rec.last().msg,
		"fast_strcpy_s - Buffer is too small, 4 _SizeInBytes, left to copy of \"\", _Dst \"abcd\" ");
	EXPECT_EQ(debug_strcpy_failed_dst, (char *)buf);
	EXPECT_EQ(debug_strcpy_failed_size, 4u);

	rec.clear();
	char small[4];
	EXPECT_EQ(fast_strcpy_s(small, 4, "abcdefgh"), 34);
	EXPECT_STREQ(small, "");
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg,
		"fast_strcpy_s - Buffer is too small, 4 _SizeInBytes, left to copy of \"efgh\", _Dst \"abcd\" ");
}

namespace {
// The hook is a plain function pointer and can carry no state, so what it sees goes into this
// global. A test has to reset it before use.
struct TableError {
	int calls, report;
	std::string file, text;
} gTableError;

void recordTableError(int report, const char *file, int, const char *fmt, va_list ap)
{
	char text[256];
	// The text is formatted during the call because the argument list is no longer valid once the
	// caller returns. Both strings are then copied into gTableError, so nothing points into the
	// caller's stack.
	quick_vsprintf(text, sizeof(text), fmt, ap);
	gTableError.calls++;
	gTableError.report = report;
	gTableError.file = file;
	gTableError.text = text;
}
} // namespace

// The copy sits on the floor: its report is the table's error entry.
TEST(FastStrcpy, TooSmallReportsThroughTheFloorTable)
{
	HkAssertRecorder rec;
	// The whole table is saved and put back right after the one call, before any check. If the
	// entry stayed, reports of later tests would land in gTableError and their recorders would
	// count nothing.
	const HkFloorHooks saved = hkFloorHooks;
	hkFloorHooks.errorv = recordTableError;
	gTableError = TableError();
	char small[4];
	EXPECT_EQ(fast_strcpy_s(small, 4, "abcdefgh"), 34);
	hkFloorHooks = saved;
	EXPECT_EQ(gTableError.calls, 1);
	EXPECT_EQ(gTableError.report, 1);
	EXPECT_NE(gTableError.file.find("faststring.cpp"), std::string::npos);
	EXPECT_EQ(gTableError.text, "fast_strcpy_s - Buffer is too small, 4 _SizeInBytes, left to copy of \"efgh\", _Dst \"abcd\" ");
	// The recorder counts nothing because the replaced entry took the report in place of the
	// installed one.
	EXPECT_EQ(rec.count(), 0);
}

TEST(FastStrcpy, ExactFitAndUnknownSizes)
{
	char buf[8] = "zzzzzzz";
	// "abc" and its NUL fill the size of 4 exactly, so there is no rest to fill and byte 4 keeps
	// its 'z'.
	EXPECT_EQ(fast_strcpy_s(buf, 4, "abc"), 0);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(buf[4], 'z');

	char big[64];
	memset(big, 'q', sizeof(big));
	// Sizes of 0x7FFFFFFF and 0xFFFFFFFF do not describe the real 64 bytes. A fill or a marker
	// placed by such a size would run far outside the array, so nothing may be written after the
	// NUL.
	EXPECT_EQ(fast_strcpy_s(big, 0x7FFFFFFFu, "abc"), 0);
	EXPECT_STREQ(big, "abc");
	EXPECT_EQ(big[4], 'q');
	memset(big, 'q', sizeof(big));
	EXPECT_EQ(fast_strcpy_s(big, 0xFFFFFFFFu, "abc"), 0);
	EXPECT_EQ(big[4], 'q');
	// The flag reads 1 although byte 4 is unchanged, so it does not prove that bytes were written.
	// Check the bytes themselves as well.
	EXPECT_EQ(debug_did_fill, 1);
}

TEST(FastStrcpy, NullArguments)
{
	HkAssertRecorder rec;
	errno = 0;
	EXPECT_EQ(fast_strcpy_s(NULL, 10, "a"), 22);
	EXPECT_EQ(errno, 22);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "_Dst != NULL && _SizeInBytes > 0");
	char buf[6] = "hello";
	// A size of 0 fails the same check as a null destination, and not even a NUL is written:
	// "hello" stays whole.
	EXPECT_EQ(fast_strcpy_s(buf, 0, "a"), 22);
	EXPECT_STREQ(buf, "hello");

	unsigned char dst[6];
	memset(dst, 0x11, sizeof(dst));
	errno = 0;
	EXPECT_EQ(fast_strcpy_s((char *)dst, 5, NULL), 22);
	EXPECT_EQ(errno, 22);
	EXPECT_EQ(dst[0], 0);
	EXPECT_TRUE(allFill(dst + 1, 4));
	EXPECT_EQ(dst[5], 0x11);
	EXPECT_STREQ(rec.last().expr, "_Src != NULL");
	// Three in total: the null destination, the zero size and the null source each assert once.
	EXPECT_EQ(rec.asserts(), 3);
}

TEST(FastStrcpy, SelfTest)
{
	HkAssertRecorder rec;
	EXPECT_EQ(fastStrcpySelfTest(), 1);
	EXPECT_EQ(rec.count(), 0);
}

TEST(FastString, TrackedDuplicates)
{
	char *a = strdup("hello");
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a, "hello");
	// The size counts the NUL: 5 characters and 1. In the same way "special" gives 8 below.
	EXPECT_EQ(debug_strdup_size, 6u);
	memTrackFree(a, 1);
	char *b = strdup("xy", __FILE__, __LINE__);
	EXPECT_STREQ(b, "xy");
	memTrackFree(b, 1);
	EXPECT_EQ(strdup((const char *)NULL), nullptr);

	char *c = strndup("hello", 3);
	EXPECT_STREQ(c, "hel");
	memTrackFree(c, 1);
	// The count is an upper limit: with 10 asked for, the copy still ends at the NUL after "hi".
	char *d = strndup("hi", 10);
	EXPECT_STREQ(d, "hi");
	memTrackFree(d, 1);
	EXPECT_EQ(strndup((const char *)NULL, 3), nullptr);

	char *e = strdup_special("special", MEMTRACK_HEAP_CHURN);
	EXPECT_STREQ(e, "special");
	EXPECT_EQ(debug_strdup_special_size, 8u);
	// The block is freed with the same heap value it was allocated with, while the plain
	// duplicates above pass 1.
	memTrackFree(e, MEMTRACK_HEAP_CHURN);
	char *f = strndup_special("special", 4, MEMTRACK_HEAP_CHURN, __FILE__, __LINE__);
	EXPECT_STREQ(f, "spec");
	memTrackFree(f, MEMTRACK_HEAP_CHURN);
}

TEST(FastString, Parsers)
{
	// Spaces before the number are skipped but a tab is not, so "\t5" gives 0. A sign must touch
	// its digits, reading ends at the first other character, and 2147483648 wraps round to
	// INT32_MIN.
	struct {
		const char *text;
		int32_t value;
	} ints[] = { { "  -12x", -12 }, { "+7", 7 }, { "", 0 }, { "\t5", 0 }, { "abc", 0 }, { "2147483648", INT32_MIN },
		{ "- 5", 0 }, { "007", 7 } };
	for (auto &c : ints)
		EXPECT_EQ(fast_atoi(c.text), c.value) << c.text;
	EXPECT_EQ(fast_atoi64(" -9223372036854775808"), INT64_MIN);
	EXPECT_EQ(fast_atoi64("12345678901"), 12345678901ll);
	EXPECT_EQ(fast_atoui64("18446744073709551615"), UINT64_MAX);
	// The unsigned parser takes no minus sign: it stops there with no digits read and gives 0.
	EXPECT_EQ(fast_atoui64("-5"), 0u);

	// EXPECT_DOUBLE_EQ lets results a few units in the last place apart pass. The exact bits are
	// checked in the next test.
	EXPECT_DOUBLE_EQ(fast_atof("-1.25"), -1.25);
	EXPECT_DOUBLE_EQ(fast_atof("3.5e0"), 3.5);
	EXPECT_DOUBLE_EQ(fast_atof("1e3"), 1000.0);
	EXPECT_DOUBLE_EQ(fast_atof("2.5e2"), 250.0);
	EXPECT_DOUBLE_EQ(fast_atof(""), 0.0);
	EXPECT_DOUBLE_EQ(fast_atof("42"), 42.0);
	EXPECT_DOUBLE_EQ(fast_atof("+4.5"), 4.5); // "+" goes to the runtime's atof
}

// Every text against Python's correctly rounded float() of it (computed once
// outside the tree): short fractions, long integers, 15 to 19 digits, zeros
// around the digits, halfway cases, exponents and the runtime's own forms.
TEST(FastString, AtofIsCorrectlyRounded)
{
	// The expected values are bit patterns, so an error of one unit in the last place shows, and
	// so does the sign of zero. 9007199254740993 lies halfway between two doubles and goes to the
	// even one, ...992, while ...995 goes up to ...996.
	static const struct {
		const char *text;
		uint64_t bits;
	} cases[] = {
	{ "0.75", 0x3FE8000000000000ull }, // 0.75
	{ "0.3", 0x3FD3333333333333ull }, // 0.3
	{ "0.1", 0x3FB999999999999Aull }, // 0.1
	{ "0.2", 0x3FC999999999999Aull }, // 0.2
	{ "0.7", 0x3FE6666666666666ull }, // 0.7
	{ "1.1", 0x3FF199999999999Aull }, // 1.1
	{ "2.675", 0x4005666666666666ull }, // 2.675
	{ "0.125", 0x3FC0000000000000ull }, // 0.125
	{ "-0.3", 0xBFD3333333333333ull }, // -0.3
	{ "100.001", 0x40590010624DD2F2ull }, // 100.001
	{ "0.01", 0x3F847AE147AE147Bull }, // 0.01
	{ "1.5", 0x3FF8000000000000ull }, // 1.5
	{ "-7.125", 0xC01C800000000000ull }, // -7.125
	{ "3.14159", 0x400921F9F01B866Eull }, // 3.14159
	{ "0.9", 0x3FECCCCCCCCCCCCDull }, // 0.9
	{ "12.34", 0x4028AE147AE147AEull }, // 12.34
	{ "42", 0x4045000000000000ull }, // 42.0
	{ "9007199254740991", 0x433FFFFFFFFFFFFFull }, // 9007199254740991.0
	{ "9007199254740992", 0x4340000000000000ull }, // 9007199254740992.0
	{ "9007199254740993", 0x4340000000000000ull }, // 9007199254740992.0
	{ "9007199254740995", 0x4340000000000002ull }, // 9007199254740996.0
	{ "123456789012345678", 0x437B69B4BA630F35ull }, // 1.2345678901234568e+17
	{ "1234567890123456789", 0x43B12210F47DE981ull }, // 1.2345678901234568e+18
	{ "12345678901234567890", 0x43E56A95319D63E1ull }, // 1.2345678901234567e+19
	{ "18446744073709551616", 0x43F0000000000000ull }, // 1.8446744073709552e+19
	{ "10000000000000000000000", 0x4480F0CF064DD592ull }, // 1e+22
	{ "100000000000000000000000", 0x44B52D02C7E14AF6ull }, // 1e+23
	{ "0.123456789012345", 0x3FBF9ADD3746F62Eull }, // 0.123456789012345
	{ "1234.56789012345", 0x40934A4584FD0FC2ull }, // 1234.56789012345
	{ "0.1234567890123456", 0x3FBF9ADD3746F659ull }, // 0.1234567890123456
	{ "0.12345678901234567", 0x3FBF9ADD3746F65Eull }, // 0.12345678901234566
	{ "0.123456789012345678", 0x3FBF9ADD3746F65Full }, // 0.12345678901234568
	{ "0.1234567890123456789", 0x3FBF9ADD3746F65Full }, // 0.12345678901234568
	{ "3.141592653589793", 0x400921FB54442D18ull }, // 3.141592653589793
	{ "2.718281828459045", 0x4005BF0A8B145769ull }, // 2.718281828459045
	{ "0.30000000000000004", 0x3FD3333333333334ull }, // 0.30000000000000004
	{ "0.1000000000000000055511151231257827", 0x3FB999999999999Aull }, // 0.1
	{ "123456789.0123456789", 0x419D6F34540CA458ull }, // 123456789.01234567
	{ "8.98846567431158e15", 0x433FEEF63F97D79Cull }, // 8988465674311580.0
	{ "0.000000000000000000001", 0x3B92E3B40A0E9B4Full }, // 1e-21
	{ "0.0000000000000000000001", 0x3B5E392010175EE6ull }, // 1e-22
	{ "0.00000000000000000000001", 0x3B282DB34012B251ull }, // 1e-23
	{ "0.7500000000000000000000000", 0x3FE8000000000000ull }, // 0.75
	{ "000000000000000000000000000001.5", 0x3FF8000000000000ull }, // 1.5
	{ "1200", 0x4092C00000000000ull }, // 1200.0
	{ "1.000000000000000000000", 0x3FF0000000000000ull }, // 1.0
	{ "100.5000", 0x4059200000000000ull }, // 100.5
	{ "1.00000000000000011102230246251565404236316680908203125", 0x3FF0000000000000ull }, // 1.0
	{ "1.00000000000000011102230246251565404236316680908203126", 0x3FF0000000000001ull }, // 1.0000000000000002
	{ "1.00000000000000011102230246251565404236316680908203124", 0x3FF0000000000000ull }, // 1.0
	{ "0.500000000000000166533453693773481063544750213623046875", 0x3FE0000000000002ull }, // 0.5000000000000002
	{ "9007199254740993.0", 0x4340000000000000ull }, // 9007199254740992.0
	{ "4503599627370496.5", 0x4330000000000000ull }, // 4503599627370496.0
	{ "4503599627370497.5", 0x4330000000000002ull }, // 4503599627370498.0
	{ "1e3", 0x408F400000000000ull }, // 1000.0
	{ "2.5e2", 0x406F400000000000ull }, // 250.0
	{ "3.5e0", 0x400C000000000000ull }, // 3.5
	{ "1.5e-7", 0x3E8421F5F40D8376ull }, // 1.5e-07
	{ "6.02214076e23", 0x44DFE185CA57C517ull }, // 6.02214076e+23
	{ "1e308", 0x7FE1CCF385EBC8A0ull }, // 1e+308
	{ "4.9e-324", 0x0000000000000001ull }, // 5e-324
	{ "2.2250738585072014e-308", 0x0010000000000000ull }, // 2.2250738585072014e-308
	{ "1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull }, // 1.7976931348623157e+308
	{ "1.25e+2", 0x405F400000000000ull }, // 125.0
	{ "0.5e-0", 0x3FE0000000000000ull }, // 0.5
	{ "-1.25", 0xBFF4000000000000ull }, // -1.25
	{ "+4.5", 0x4012000000000000ull }, // 4.5
	{ "-0", 0x8000000000000000ull }, // -0.0
	{ "-0.0", 0x8000000000000000ull }, // -0.0
	{ "0", 0x0000000000000000ull }, // 0.0
	{ ".5", 0x3FE0000000000000ull }, // 0.5
	{ "-.25", 0xBFD0000000000000ull }, // -0.25
	{ "5.", 0x4014000000000000ull }, // 5.0
	};
	for (const auto &c : cases) {
		double v = fast_atof(c.text);
		uint64_t bits;
		memcpy(&bits, &v, sizeof(bits));
		EXPECT_EQ(bits, c.bits) << c.text << " gave " << v;
	}
	// Not numbers to Python, but forms the parser takes: sign times nothing.
	EXPECT_EQ(fast_atof(""), 0.0);
	// The sign needs its own check, since -0.0 compares equal to 0.0.
	EXPECT_TRUE(std::signbit(fast_atof("-")));
	EXPECT_EQ(fast_atof("."), 0.0);
	// An exponent that reads as 0 ends the number; others go to the runtime.
	EXPECT_EQ(fast_atof("0.75e"), 0.75);
	EXPECT_EQ(fast_atof("0.3e0x"), 0.3);
	EXPECT_EQ(fast_atof("0.3e1"), 3.0);
	EXPECT_EQ(fast_atof("12abc"), 12.0);
	EXPECT_EQ(fast_atof("1.5.5"), 1.5);
}

TEST(FastString, Compares)
{
	EXPECT_EQ(fast_stricmp("Hello", "hELLO"), 0);
	EXPECT_LT(fast_stricmp("abc", "abd"), 0);
	EXPECT_GT(fast_stricmp("abc", "ab"), 0);
	// '[' comes right after 'Z' in ASCII, so a folding range one too long would change it.
	EXPECT_EQ(fast_stricmp("a[", "A["), 0);
	// The two bytes differ by 0x20, just like an ASCII letter pair, and still have to compare as
	// different.
	EXPECT_NE(fast_stricmp("\xC4", "\xE4"), 0); // ASCII folding only
	// Both sides are folded to lower case before the subtraction, so the result is 25 and not 'Z'
	// - 'a', which is negative.
	EXPECT_EQ(fast_stricmp("Z", "a"), 'z' - 'a');
	EXPECT_EQ(fast_strnicmp("ABCx", "abcy", 3), 0);
	EXPECT_NE(fast_strnicmp("ABCx", "abcy", 4), 0);
	EXPECT_EQ(fast_strnicmp("a", "b", 0), 0);
	EXPECT_EQ(fast_stricmp_nounderscore("_a_b", "AB"), 0);
	EXPECT_EQ(fast_stricmp_nounderscore("max_speed", "MaxSpeed"), 0);
	// Underscores left at the end of one text are skipped too, before the ends are compared.
	EXPECT_EQ(fast_stricmp_nounderscore("a__", "A"), 0);
	EXPECT_NE(fast_stricmp_nounderscore("ab", "a"), 0);
}

// The two compare families on one table: the same equality everywhere, the
// same order on ASCII; they part only where their rules say (bytes from 128
// are unsigned in fast_stricmp and signed in utils_stricmp, utils_stricmp
// gives the unfolded byte at an end and takes nulls).
TEST(FastString, CompareFamiliesAgree)
{
	// The rows pin exact differences and not just signs. "[" against "a" gives 91 - 97 = -6;
	// folding to upper case would give 91 - 65 = 26 and turn the order round.
	struct Case {
		const char *a, *b;
		int fast, utils; // exact results
	} cases[] = {
		{"", "", 0, 0},
		{"Hello", "hELLO", 0, 0},
		{"abc", "ABD", 'c' - 'd', 'c' - 'd'},
		{"abc", "ab", 'c', 'c'},
		{"", "A", -'a', -'A'},
		{"Z", "", 'z', 'Z'},
		{"[", "a", '[' - 'a', '[' - 'a'},
		{"@", "`", '@' - '`', '@' - '`'},
		{"\xC4", "\xE4", 0xC4 - 0xE4, (signed char)0xC4 - (signed char)0xE4},
		{"\xE9", "a", 0xE9 - 'a', (signed char)0xE9 - 'a'},
		{"a\x80", "A\x7F", 0x80 - 0x7F, -128 - 0x7F},
		// past the 16-byte steps
		{"ThirtyTwoBytesOfTextThatMatches!", "thirtytwobytesoftextthatmatches!", 0, 0},
		{"SeventeenLettersX", "seventeenlettersy", 'x' - 'y', 'x' - 'y'},
		{"SeventeenLetters", "seventeenlettersZ", -'z', -'Z'},
	};
	for (const Case &c : cases) {
		// One more than the length, so the counted compares also reach the NUL of a. Without it ""
		// against "A" would compare nothing and come out equal.
		const size_t n = strlen(c.a) + 1;
		EXPECT_EQ(fast_stricmp(c.a, c.b), c.fast) << c.a << " vs " << c.b;
		EXPECT_EQ(utils_stricmp(c.a, c.b), c.utils) << c.a << " vs " << c.b;
		// The counted forms take the folded byte at an end in both families.
		EXPECT_EQ(fast_strnicmp(c.a, c.b, n), c.fast) << c.a << " vs " << c.b;
		// Just equality is compared here, because the counted form fits neither column: for ""
		// against "A" it gives -'a', where utils_stricmp gives -'A'.
		EXPECT_EQ(utils_strnicmp(c.a, c.b, (int)n) == 0, c.utils == 0) << c.a << " vs " << c.b;
		const bool equal = c.fast == 0;
		EXPECT_EQ(c.utils == 0, equal);
		EXPECT_EQ(strStartsWith(c.a, c.b) && strEndsWith(c.a, c.b) && strlen(c.a) == strlen(c.b), equal);
		// A match at the very start returns the text pointer itself, so it has to agree with the
		// prefix test. An empty search text, as in the row with "Z", is covered as well.
		EXPECT_EQ(strFindNoCase(c.a, c.b) == c.a, strStartsWith(c.a, c.b) != 0) << c.a << " vs " << c.b;
	}
	// A null sorts before an empty string, and two nulls are equal.
	EXPECT_EQ(utils_stricmp(nullptr, ""), -1);
	EXPECT_EQ(utils_stricmp("", nullptr), 1);
	EXPECT_EQ(utils_stricmp(nullptr, nullptr), 0);
	EXPECT_EQ(utils_strnicmp("Ab", "aC", 1), 0);
	EXPECT_EQ(utils_strnicmp("", "A", 1), -'a');
	EXPECT_EQ(utils_strnicmp("\xE9", "a", 1), (signed char)0xE9 - 'a');
	// The tests ask for the folded match only.
	EXPECT_TRUE(strEndsWith("GameClient.EXE", "client.exe"));
	// A suffix longer than the text cannot match, and the compare must not start before the text.
	EXPECT_FALSE(strEndsWith("exe", ".exe"));
	// The result points into the searched text, so it shows that text's own case and everything
	// after the match.
	EXPECT_STREQ(strFindNoCase("a -EnableLfh 1", "-enableLFH"), "-EnableLfh 1");
	EXPECT_EQ(strFindNoCase("a -enableLF", "-enableLFH"), nullptr);
}

TEST(FastString, EditingHelpers)
{
	char up[] = "abc_XYZ\xe4";
	EXPECT_EQ(fast_strupr(up), up);
	EXPECT_STREQ(up, "ABC_XYZ\xe4");

	char cat[6] = "abc";
	// Two characters of "defg" fit beside the NUL in 6 bytes. The result is the length reached, 5,
	// and not the 7 that the whole text would need.
	EXPECT_EQ(fast_strcat_trunc(cat, 6, "defg"), 5u);
	EXPECT_STREQ(cat, "abcde");
	char cat2[8] = "ab";
	EXPECT_EQ(fast_strcat_trunc(cat2, 8, "cd"), 4u);
	EXPECT_STREQ(cat2, "abcd");

	// An array and not a pointer to a literal, because the underscores are taken out in place. The
	// Static form below is given a literal, which it must leave unwritten.
	char s[] = "__a_b__c_";
	EXPECT_STREQ(strStripUnderscores(s), "abc");
	EXPECT_STREQ(StringStripUnderscoresStatic("Get_Log_Dir"), "GetLogDir");

	HkAssertRecorder rec;
	char longText[1100];
	memset(longText, 'x', sizeof(longText) - 1);
	longText[sizeof(longText) - 1] = 0;
	// The text is 1099 characters long. One that is too long gives an empty string and one error,
	// not a cut text.
	EXPECT_STREQ(StringStripUnderscoresStatic(longText), "");
	EXPECT_EQ(rec.errors(), 1);
}
