// The runtime formatter: the Windows runtime's renderings, exact float
// digits, cut and count results, refused directives.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "crtprintf.h"
#include "quickprintf.h"

namespace {

// One call's text and return value, kept together so that a test can look at both.
struct Out {
	char buf[1600];
	int result;
};

Out crt(size_t size, const char *format, ...)
{
	Out o;
	// The '#' filling makes bytes that the formatter did not write recognisable, as the size 0
	// case in CutAndCount needs.
	memset(o.buf, '#', sizeof(o.buf));
	va_list ap;
	va_start(ap, format);
	o.result = crt_vsnprintf(o.buf, size, format, ap);
	va_end(ap);
	return o;
}

// Copies the bits unchanged, which gives exact control over a NaN's sign and payload.
double fromBits(uint64_t b)
{
	double d;
	memcpy(&d, &b, 8);
	return d;
}

// Checks the text and the returned length together. The expected text must not contain a NUL,
// because strlen measures it.
#define EXPECT_CRT(expected, format, ...) \
	do { \
		Out o_ = crt(sizeof(o_.buf), format, ##__VA_ARGS__); \
		EXPECT_STREQ(o_.buf, expected) << "format " << format; \
		EXPECT_EQ(o_.result, (int)strlen(expected)) << "format " << format; \
	} while (0)

} // namespace

TEST(CrtPrintf, IntegersFlagsAndSizes)
{
	EXPECT_CRT("  -42|-42  |-0042|+42| 42", "%5d|%-5d|%05d|%+d|% d", -42, -42, -42, 42, 42);
	// Precision sets the least number of digits and width then pads the whole: -5 becomes "-005",
	// then seven characters.
	EXPECT_CRT("-005|   -005|007", "%.3d|%7.3d|%03.3d", -5, -5, 7);
	// Zero with precision 0 prints no digits at all, but "#" with octal still guarantees one 0.
	EXPECT_CRT("|0|0", "%.0d|%#.0o|%#o", 0, 0u, 0u);
	EXPECT_CRT("0x1f|0X1F|0|017", "%#x|%#X|%#x|%#o", 31u, 31u, 0u, 15u);
	EXPECT_CRT("-1|18446744073709551615|-9223372036854775808", "%I64d|%I64u|%lld", (int64_t)-1, UINT64_MAX, INT64_MIN);
	// "I" without a number takes a 32-bit argument here.
	EXPECT_CRT("4294967295|-1|7", "%Iu|%Id|%I32x", 4294967295u, -1, 7u);
	// The value is cut to the named size first, so 65535 read as a signed 16-bit number is -1.
	EXPECT_CRT("-1|65535|-1|255", "%hd|%hu|%hhd|%hhu", 65535, 65535, 255, 255);
	EXPECT_CRT("5|5|5", "%ld|%zu|%jd", 5L, (size_t)5, (intmax_t)5);
	EXPECT_CRT("   7|7   |7  ", "%*d|%-*d|%*d", 4, 7, 4, 7, -3, 7);
	EXPECT_CRT("00001A2B|0X00001A2B|  00001A2B", "%p|%#p|%10p", (void *)0x1a2b, (void *)0x1a2b, (void *)0x1a2b);
}

TEST(CrtPrintf, StringsAndWideText)
{
	EXPECT_CRT("(null)|(nu|(null)", "%s|%.3s|%S", (const char *)NULL, (const char *)NULL, (const char16_t *)NULL);
	// The 0 flag pads strings with zeros too.
	EXPECT_CRT("   ab|ab   |000ab|a", "%5s|%-5s|%05s|%.1s", "ab", "ab", "ab", "ab");
	EXPECT_CRT("h\xC3\xA9llo|w\xE2\x82\xAC|\xF0\x9F\x98\x80", "%S|%ls|%ws", u"h\u00e9llo", u"w\u20ac", u"\U0001F600");
	// The precision counts UTF-8 bytes and never splits a character.
	EXPECT_CRT("\xC3\xA9|  \xC3\xA9", "%.3S|%4.2ls", u"\u00e9\u00e9", u"\u00e9\u00e9");
	EXPECT_CRT("narrow|n", "%hs|%hS", "narrow", "n");
	// Half a surrogate pair has no character of its own and becomes U+FFFD, three bytes in UTF-8.
	EXPECT_CRT("\xEF\xBF\xBD", "%S", u"\xD800");
	EXPECT_CRT("A|\xE2\x82\xAC|\xE2\x82\xAC|  Z", "%c|%C|%lc|%3c", 'A', 0x20AC, 0x20AC, 'Z');
	EXPECT_CRT("%|%", "%%|%5%");
}

TEST(CrtPrintf, FloatDigitsAreExact)
{
	EXPECT_CRT("0.10000000000000000555", "%.20f", 0.1);
	EXPECT_CRT("2.675000|2.67499999999999982236431605997495353221893310546875", "%f|%.50f", 2.675, 2.675);
	EXPECT_CRT("1.000000e+00|1.5e+300|4.940656e-324|5e-324", "%e|%.1e|%e|%.0e", 1.0, 1.5e300, 5e-324, 5e-324);
	// 9.9996 rounds up to 10.000, which needs a new leading digit and moves the exponent from 0 to
	// 1.
	EXPECT_CRT("1.000e+01|9.999e+00", "%.3e|%.3e", 9.9996, 9.9994);
	EXPECT_CRT("1.7976931348623157e+308", "%.16e", 1.7976931348623157e308);
	EXPECT_CRT("100000000000000000000.000000", "%f", 1e20);
	EXPECT_CRT("123456789012345677877719597056", "%.0f", 1.2345678901234568e29);
	// The sign survives even when all remaining digits are zero.
	EXPECT_CRT("0.000|-0.000|0.001", "%.3f|%.3f|%.3f", 0.0004, -0.0004, 0.0006);
	EXPECT_CRT("-0.000000", "%f", -0.0);
}

TEST(CrtPrintf, RoundingTiesGoToEven)
{
	// These values are exact in binary, so they are true ties: 0.5 goes to 0 and 2.5 to 2, but 1.5
	// goes to 2 and 3.5 to 4.
	EXPECT_CRT("0|2|2|4", "%.0f|%.0f|%.0f|%.0f", 0.5, 1.5, 2.5, 3.5);
	EXPECT_CRT("0.12|0.38|0.2", "%.2f|%.2f|%.1f", 0.125, 0.375, 0.25);
	EXPECT_CRT("1e+00|2e+00", "%.0e|%.0e", 1.5 - 0.5, 2.5);
	// 999.5 lies midway between 999 and 1000 and goes to the even 1000. Its exponent 3 is no
	// longer below the precision 3, so the exponent form is used; "#" keeps the zeros.
	EXPECT_CRT("1.00e+03|1e+03", "%#.3g|%.3g", 999.5, 999.5);
}

TEST(CrtPrintf, GeneralForm)
{
	// The exponent form starts below 1e-4 and from 1e6 on, the default precision being 6.
	EXPECT_CRT("0.0001|1e-05|100000|1e+06|1.5", "%g|%g|%g|%g|%g", 0.0001, 0.00001, 100000.0, 1e6, 1.5);
	EXPECT_CRT("0|1.00000|3.14159|3.1|3", "%g|%#g|%g|%.2g|%.0g", 0.0, 1.0, 3.14159265, 3.14159, 3.0);
	EXPECT_CRT("1.2345678901234567E+30|1E+100", "%.17G|%G", 1.2345678901234567e30, 1e100);
	EXPECT_CRT("  +3.142e+00|-2.5     |000003.25", "%+12.3e|%-9g|%09.2f", 3.14159, -2.5, 3.25);
	EXPECT_CRT("1.500000", "%Lf", (long double)1.5);
}

TEST(CrtPrintf, InfinityNanAndHexFloat)
{
	EXPECT_CRT("inf|-INF|+inf|  inf", "%f|%E|%+g|%5f", HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL);
	// The top mantissa bit marks a quiet NaN. Negative with only that bit set is "(ind)", a clear
	// bit is "(snan)", and other payloads print plain.
	EXPECT_CRT("nan|-nan(ind)|NAN(SNAN)|-nan", "%f|%e|%G|%g", fromBits(0x7FF8000000000000ull),
		fromBits(0xFFF8000000000000ull), fromBits(0x7FF0000000000001ull), fromBits(0xFFF8000000000001ull));
	EXPECT_CRT("0x1.0000000000000p+0|0x1.8000000000000p+1|0x0.0000000000000p+0", "%a|%a|%a", 1.0, 3.0, 0.0);
	// A denormal keeps a leading 0 and exponent -1022. With no digits left, 1.5 is a tie and goes
	// to the even 2.
	EXPECT_CRT("0x1.555p-2|-0x1.0p-1|0x0.0000000000001p-1022|0x2p+0", "%.3a|%.1a|%a|%.0a", 1.0 / 3, -0.5, 5e-324, 1.5);
}

// %A is the engine's address directive here too: a 32-bit argument.
TEST(CrtPrintf, AddressDirective)
{
	uint32_t ip;
	const uint8_t bytes[4] = { 192, 168, 0, 10 };
	// The bytes are copied in memory order, so 192 is printed first whatever integer they form.
	memcpy(&ip, bytes, 4);
	// The closing %s shows that each %A consumed exactly one argument.
	EXPECT_CRT("192.168.0.10|   192.168.0.10|x", "%A|%15A|%s", ip, ip, "x");
	EXPECT_CRT("192.168.0.10   |", "%-15A|", ip);
	EXPECT_EQ(crt_scprintf("%A %s", ip, "abc"), 16);
}

TEST(CrtPrintf, CutAndCount)
{
	Out o = crt(6, "%s", "hello");
	EXPECT_STREQ(o.buf, "hello");
	EXPECT_EQ(o.result, 5);
	// The size includes the NUL, so five bytes hold "hell" and the cut is reported as -1.
	o = crt(5, "%s", "hello");
	EXPECT_STREQ(o.buf, "hell");
	EXPECT_EQ(o.result, -1);
	o = crt(0, "%d", 1);
	EXPECT_EQ(o.result, -1);
	EXPECT_EQ(o.buf[0], '#');
	o = crt(4, "%.30f", 1.0);
	EXPECT_STREQ(o.buf, "1.0");
	EXPECT_EQ(o.result, -1);

	EXPECT_EQ(crt_scprintf("%.3e|%-8s|%+5d", 1234.5, "ab", 7), 24);
	EXPECT_EQ(crt_scprintf("%.1100f", 1.0), 1102);
	EXPECT_EQ(crt_scprintf(""), 0);

	char buf[16];
	// The formats below have no directives, so this list is never read.
	va_list none;
	memset(&none, 0, sizeof(none));
	// Reaching the count of 3 is no failure here: the result is 3, not -1.
	EXPECT_EQ(crt_vsnprintf_count(buf, 10, 3, "abcdef", none), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(crt_vsnprintf_count(buf, 10, 3, "ab", none), 2);
	EXPECT_STREQ(buf, "ab");
}

TEST(CrtPrintf, RefusedDirectives)
{
	HkAssertRecorder rec;
	int n = 5;
	// A refusal also drops the "abc" already passed, and n keeps its 5, so nothing was stored
	// through the pointer.
	Out o = crt(50, "abc%n", &n);
	EXPECT_EQ(o.result, -1);
	EXPECT_STREQ(o.buf, "");
	EXPECT_EQ(n, 5);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "(\"'n' format specifier disabled\", 0)");
	EXPECT_EQ(crt_scprintf("%hn", &n), -1);
	for (const char *bad : { "%", "abc%5", "%y", "%lq", "%I6d" }) {
		o = crt(50, bad, 1);
		EXPECT_EQ(o.result, -1) << bad;
		EXPECT_STREQ(o.buf, "") << bad;
	}
	EXPECT_STREQ(rec.last().expr, "(\"Incorrect format specifier\", 0)");
	// One assertion for each refused format: %n, %hn and the five in the loop.
	EXPECT_EQ(rec.asserts(), 7);
}

// Width digits right after a "*" width replace it, as the Windows runtime
// reads them (they used to be refused with -1).
TEST(CrtPrintf, WidthDigitsAfterTheStarReplaceIt)
{
	HkAssertRecorder rec;
	// In "%*05d" the 0 after the star is part of the width 05 and not a flag, so the padding is
	// blanks.
	struct Case {
		const char *format;
		int star, value;
		const char *text;
	} cases[] = {
		{ "% *2d", 0, 7, " 7" },
		{ "%*3d|", 9, 7, "  7|" },
		{ "%*05d|", 2, 7, "    7|" },
		{ "%*10d|", -2, 7, "7         |" }, // a negative star still left-justifies
		{ "%-*1d|", 6, 7, "7|" },
	};
	for (const Case &c : cases) {
		Out o = crt(sizeof(o.buf), c.format, c.star, c.value);
		EXPECT_STREQ(o.buf, c.text) << c.format;
		EXPECT_EQ(o.result, (int)strlen(c.text)) << c.format;
	}
	EXPECT_EQ(rec.asserts(), 0);
}

// Random numeric directives (flags, widths and precisions up to and past
// INT_MAX, "*", size modifiers) through the engine and the formatter: every
// result keeps the contract (a NUL-terminated text of the result's length,
// or -1 with the buffer's last byte the NUL), the counted length agrees with
// it, and no call runs long on a huge field.
TEST(CrtPrintf, RandomNumericDirectivesKeepTheContract)
{
	static const char *const flags[] = { "", "-", "+", " ", "#", "0", "-0", "+ #" };
	static const char *const counts[] = { "", "1", "7", "25", "*", "2147483647", "99999999999", "*3" };
	static const char *const sizes[] = { "", "h", "hh", "l", "ll", "I64", "I32", "I" };
	static const char *const convs[] = { "d", "i", "u", "x", "X", "o", "e", "f", "g", "a", "E", "G" };
	// The fixed seed repeats the same directives in each run. The shift drops the low bits, which
	// repeat quickly in this kind of generator.
	uint32_t seed = 7;
	auto next = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	HkAssertRecorder rec;
	for (int i = 0; i < 20000; i++) {
		const char *conv = convs[next(12)];
		bool isFloat = strchr("eEfgGa", conv[0]) != nullptr;
		std::string f = "<%";
		f += flags[next(8)];
		f += counts[next(8)];
		if (next(2)) {
			f += ".";
			f += counts[next(8)];
		}
		if (!isFloat)
			f += sizes[next(8)];
		f += conv;
		f += ">";
		// Only "I64" and "ll" read a 64-bit argument, so the value passed must have the matching
		// size.
		bool wide = !isFloat && (f.find("I64") != std::string::npos || f.find("ll") != std::string::npos);
		int star1 = (int)next(40) - 10, star2 = (int)next(40) - 10;
		double d = (double)(int)next(2000000) / 7.0 * (next(2) ? 1e-30 : 1e30);
		int64_t v64 = ((int64_t)next(1u << 24) << 32) - (int64_t)next(1u << 30);
		int32_t v32 = (int32_t)next(0x7fffffff) - 0x3fffffff;
		// Sizes run from 1 to 80, so the 96-byte buffer always has filler behind the part handed
		// over.
		size_t size = 1 + next(80);
		int refusals = rec.asserts();
		char buf[96];
		memset(buf, '#', sizeof(buf));
		int r, need;
		// Up to two "*" arguments come first; extra ones are never read.
		if (isFloat) {
			// Both calls get the same arguments, so their results stay comparable whatever stars
			// the format has.
			r = quick_sprintf(buf, (int)size, f.c_str(), star1, star2, d);
			need = crt_scprintf(f.c_str(), star1, star2, d);
		} else if (wide) {
			r = quick_sprintf(buf, (int)size, f.c_str(), star1, star2, v64);
			need = crt_scprintf(f.c_str(), star1, star2, v64);
		} else {
			r = quick_sprintf(buf, (int)size, f.c_str(), star1, star2, v32);
			need = crt_scprintf(f.c_str(), star1, star2, v32);
		}
		// A changed byte here would mean a write past the given size.
		ASSERT_EQ(buf[size], '#') << f;
		if (rec.asserts() != refusals) {
			// Refused (digits after a precision "*"): -1, an empty text, and
			// the measure refuses it too.
			ASSERT_EQ(r, -1) << f;
			ASSERT_EQ(buf[0], 0) << f;
			ASSERT_EQ(need, -1) << f;
			ASSERT_STREQ(rec.last().expr, "(\"Incorrect format specifier\", 0)") << f;
			continue;
		}
		size_t len = strnlen(buf, size);
		ASSERT_LT(len, size) << f;
		if (r >= 0) {
			ASSERT_EQ((size_t)r, len) << f;
			ASSERT_GE(need, 0) << f;
		} else {
			// A failure without a refusal means that the length could not be measured or that the
			// text did not fit. The bound is size - 1, so with size 6 a needed length of 5 may
			// also be reported as cut.
			ASSERT_TRUE(need < 0 || (size_t)need >= size - 1) << f << " size " << size << " need " << need;
		}
	}
}
