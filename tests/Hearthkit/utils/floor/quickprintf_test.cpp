// The printf engine: its own rendering, the whole-format fallback, cut and
// count results, STACK_SPRINTF and its overflow check.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <windows.h>

#include "alerts.h"
#include "crtprintf.h"
#include "errorprint.h"
#include "estring.h"
#include "filewrapper.h"
#include "quickprintf.h"
#include "memtrack.h"
#include "timing.h"
#include "stringutil.h"

namespace {

// Formats with quick_sprintf into a buffer of the given size (guarded).
struct Fmt {
	char buf[600];
	int result;
};

Fmt fmt(int size, const char *format, ...)
{
	Fmt f;
	memset(f.buf, '#', sizeof(f.buf));
	va_list ap;
	va_start(ap, format);
	f.result = quick_vsprintf(f.buf + 8, size, format, ap);
	va_end(ap);
	memmove(f.buf, f.buf + 8, sizeof(f.buf) - 8);
	return f;
}

uint32_t ipBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	uint8_t bytes[4] = { a, b, c, d };
	uint32_t v;
	memcpy(&v, bytes, 4);
	return v;
}

int quick_scprintfForTest(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = quick_vscprintf(format, ap);
	va_end(ap);
	return r;
}

int64_t vsc64(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int64_t r = quick_vscprintf64(format, ap);
	va_end(ap);
	return r;
}

#define EXPECT_FMT(expected, format, ...) \
	do { \
		Fmt f_ = fmt(256, format, ##__VA_ARGS__); \
		EXPECT_STREQ(f_.buf, expected) << "format " << format; \
		EXPECT_EQ(f_.result, (int)strlen(expected)) << "format " << format; \
	} while (0)

} // namespace

TEST(QuickPrintf, IntegersAndWindowsSizes)
{
	EXPECT_FMT("-2147483648", "%d", INT_MIN);
	EXPECT_FMT("2147483647 -7", "%i %i", INT_MAX, -7);
	EXPECT_FMT("4294967295", "%u", 4294967295u);
	EXPECT_FMT("18446744073709551615", "%I64u", UINT64_MAX);
	EXPECT_FMT("-1", "%I64d", (int64_t)-1);
	EXPECT_FMT("-9223372036854775808", "%I64i", INT64_MIN);
	EXPECT_FMT("10000000000", "%I64X", (uint64_t)1 << 40);
	EXPECT_FMT("ffffffffff|0", "%I64x|%I64u", (uint64_t)0xFFFFFFFFFFull, (uint64_t)0);
	EXPECT_FMT("ff FF 000000ff 0", "%x %X %08x %x", 255u, 255u, 255u, 0u);
	EXPECT_FMT("1a2b", "%p", (void *)0x1a2b);
	EXPECT_FMT("0", "%p", (void *)0);
	// 64-bit arguments keep the argument list in step.
	EXPECT_FMT("5 x 6", "%I64d %s %d", (int64_t)5, "x", 6);
}

TEST(QuickPrintf, FormsOfTheLinkAndReportTexts)
{
	// %Iu is a pointer-sized (32-bit) unsigned; '*' takes the width from the
	// arguments, before the value, and a negative one pads on the right.
	EXPECT_FMT("4294967295|12", "%Iu|%Iu", (size_t)4294967295u, (size_t)12);
	EXPECT_FMT("   ab|ab   |ab", "%*s|%*s|%*s", 5, "ab", -5, "ab", 0, "ab");
	EXPECT_FMT("-00042|0000000000123456789012", "%0*I64i|%0*I64i", 6, (int64_t)-42, 22, (int64_t)123456789012ll);
	EXPECT_FMT("7 fffffffffffffffe 18446744073709551614 -2", "%d %I64x %I64u %I64d", 7, (uint64_t)-2, (uint64_t)-2,
		(int64_t)-2);
	EXPECT_FMT("  x 9", "%*s %d", 3, "x", 9);
}

TEST(QuickPrintf, PaddingAndPrecisionCountTheSign)
{
	EXPECT_FMT("  -42", "%5d", -42);
	EXPECT_FMT("-0042", "%05d", -42);
	EXPECT_FMT("-05", "%.3d", -5);
	EXPECT_FMT(" -5", "%3.2d", -5);
	EXPECT_FMT("  7", "%3d", 7);
	EXPECT_FMT("007", "%.3d", 7);
	EXPECT_FMT("0042", "%04u", 42u);
	EXPECT_FMT("   ab", "%5x", 0xabu);
	EXPECT_FMT("-2147483648", "%5d", INT_MIN);
}

// Where the engine and the runtime formatter must agree (no precision on a
// negative number), they do, for any value and buffer size.
TEST(QuickPrintf, IntegersAgreeWithRuntimeFormatter)
{
	const char *formats32[] = { "%d", "%5d", "%012d", "%u", "%3u", "%08x", "%X", "%.3u", "a%dz%xz" };
	const char *formats64[] = { "%I64d", "%22I64d", "%021I64i", "%I64u", "%I64x", "%017I64X" };
	uint32_t seed = 12345;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed;
	};
	for (int i = 0; i < 3000; i++) {
		uint32_t bits = next() >> (next() % 32);
		int64_t wide = ((int64_t)next() << 32 | next()) >> (next() % 64);
		int size = 1 + (int)(next() % 30);
		for (const char *f : formats32) {
			char a[64], b[64];
			int ra = quick_sprintf(a, size, f, bits, bits);
			int rb = crt_snprintf(b, (size_t)size, f, bits, bits);
			if (ra >= 0 || rb >= 0) { // cut texts differ by design (numbers drop whole)
				ASSERT_EQ(ra, rb) << f << " " << bits << " size " << size;
				ASSERT_STREQ(a, b) << f << " " << bits;
			}
		}
		for (const char *f : formats64) {
			char a[64], b[64];
			int ra = quick_sprintf(a, size, f, wide);
			int rb = crt_snprintf(b, (size_t)size, f, wide);
			if (ra >= 0 || rb >= 0) {
				ASSERT_EQ(ra, rb) << f << " " << wide << " size " << size;
				ASSERT_STREQ(a, b) << f << " " << wide;
			}
		}
	}
}

TEST(QuickPrintf, StringsCharsPercent)
{
	EXPECT_FMT("(null)", "%s", (const char *)NULL);
	EXPECT_FMT("zombiedir/zombiefile", "%s/%s", "zombiedir", "zombiefile");
	EXPECT_FMT("A", "%c", 65);
	EXPECT_FMT("100%", "100%%");
	EXPECT_FMT("", "");
}

TEST(QuickPrintf, PlainFloatIsCutNotRounded)
{
	EXPECT_FMT("2.674999", "%f", 2.675);
	EXPECT_FMT("0.000000", "%f", -0.0);
	EXPECT_FMT("0.100000", "%f", 0.1);
	EXPECT_FMT("-1.500000", "%f", -1.5);
	EXPECT_FMT("100000000000000000000.000000", "%f", 1e20);
	EXPECT_FMT("2.674999", "%0f", 2.675);
}

TEST(QuickPrintf, FloatWithPrecision)
{
	EXPECT_FMT("0.13", "%.2f", 0.125);
	EXPECT_FMT("3", "%.0f", 2.5);
	EXPECT_FMT("10.000", "%.3f", 9.9999);
	EXPECT_FMT("-1.50", "%.2f", -1.5);
	EXPECT_FMT("0.05", "%.2f", 0.05);
	EXPECT_FMT("3.142", "%1.3f", 3.14159);
	EXPECT_FMT("0.50", "%0.2f", 0.5);
	EXPECT_FMT("1000000.000000000", "%.9f", 1000000.0);
}

TEST(QuickPrintf, Address)
{
	EXPECT_FMT("10.0.0.1", "%A", ipBytes(10, 0, 0, 1));
	EXPECT_FMT("127.0.0.1:80", "%A:%d", ipBytes(127, 0, 0, 1), 80);
	EXPECT_FMT("255.255.255.255", "%15A", ipBytes(255, 255, 255, 255));
}

// One directive the engine does not render hands the whole format to the
// runtime formatter, so every directive gets that formatter's form.
TEST(QuickPrintf, WholeFormatFallback)
{
	EXPECT_FMT("        ab", "%10s", "ab");
	EXPECT_FMT("abc", "%.3s", "abcdef");
	EXPECT_FMT("5", "%ld", 5L);
	EXPECT_FMT("5    |", "%-5d|", 5);
	EXPECT_FMT("+5", "%+d", 5);
	EXPECT_FMT("1.500000e+00", "%e", 1.5);
	EXPECT_FMT("0.0001", "%g", 0.0001);
	EXPECT_FMT("wide", "%S", u"wide");
	EXPECT_FMT("   7", "%*d", 4, 7);
	EXPECT_FMT("00001A2B 5", "%p %ld", (void *)0x1a2b, 5L);
	EXPECT_FMT("-005 1.000000e+00", "%.3d %e", -5, 1.0);
	EXPECT_FMT("2.675000 1", "%f %g", 2.675, 1.0);
	EXPECT_FMT("    3.14", "%8.2f", 3.14159);
	EXPECT_FMT("2000000.00", "%.2f", 2e6);
	EXPECT_FMT("0.1234567890", "%.10f", 0.123456789);
	EXPECT_FMT("inf", "%f", HUGE_VAL);
	EXPECT_FMT("340282346638528859811704183484516925440.000000", "%f", 3.4028234663852886e38);
	EXPECT_FMT("-5", "%Id", -5);
	EXPECT_FMT("12", "%I32u", 12u);
	// The address directive keeps the arguments in step in a handed-over format.
	EXPECT_FMT("127.0.0.1:80   |ok", "%A:%-5d|%s", ipBytes(127, 0, 0, 1), 80, "ok");
}

// Cut results: a number or address that does not fit whole is left out;
// literal text, strings and plain floats are cut mid-way; size 0 writes
// nothing ('#' marks untouched bytes).
TEST(QuickPrintf, CutResults)
{
	enum Arg { ARG_NONE, ARG_INT, ARG_STR, ARG_DBL, ARG_IP };
	struct Case {
		int size;
		const char *format;
		Arg arg;
		int i;
		const char *s;
		double d;
		const char *text;
		int result;
	} cases[] = {
		{ 6, "%s", ARG_STR, 0, "hello", 0, "hello", 5 },
		{ 5, "%s", ARG_STR, 0, "hello", 0, "hell", -1 },
		{ 6, "ab%d", ARG_INT, 12345, nullptr, 0, "ab", -1 },
		{ 7, "ab%dcd", ARG_INT, 1234, nullptr, 0, "ab1234", -1 },
		{ 10, "x%A", ARG_IP, 0, nullptr, 0, "x", -1 },
		{ 4, "abcdef", ARG_NONE, 0, nullptr, 0, "abc", -1 },
		{ 5, "%f", ARG_DBL, 0, nullptr, 2.675, "2.67", -1 },
		// Exactly filling the buffer leaves no room for the NUL: a cut.
		{ 3, "abc", ARG_NONE, 0, nullptr, 0, "ab", -1 },
		// Fallback formats follow the same contract.
		{ 5, "%-6d|", ARG_INT, 1, nullptr, 0, "1   ", -1 },
		// Once cut, later directives are never read, so nothing falls back.
		{ 3, "abcd%-5d", ARG_INT, 1, nullptr, 0, "ab", -1 },
		{ 0, "abc%d", ARG_INT, 1, nullptr, 0, "#", -1 },
		{ 0, "%-5d", ARG_INT, 1, nullptr, 0, "#", -1 },
	};
	for (const Case &c : cases) {
		Fmt f;
		switch (c.arg) {
		case ARG_NONE: f = fmt(c.size, c.format); break;
		case ARG_INT: f = fmt(c.size, c.format, c.i); break;
		case ARG_STR: f = fmt(c.size, c.format, c.s); break;
		case ARG_DBL: f = fmt(c.size, c.format, c.d); break;
		case ARG_IP: f = fmt(c.size, c.format, ipBytes(127, 0, 0, 1)); break;
		}
		if (c.size == 0)
			EXPECT_EQ(f.buf[0], '#') << c.format;
		else
			EXPECT_STREQ(f.buf, c.text) << c.format << " size " << c.size;
		EXPECT_EQ(f.result, c.result) << c.format << " size " << c.size;
	}
	char buf[4] = "xyz";
	EXPECT_EQ(buf, quick_sprintf_returnbuf(buf, 0, "%d", 5));
	EXPECT_STREQ(buf, "xyz");
}

// Widths and precisions up to INT_MAX: the digit routine never reads outside
// its buffers (it used to overflow and read 2 GB below the stack), a text
// longer than INT_MAX characters is a cut (the length used to wrap: 1 and
// "1", or 0 and ""), and the cut text is the start of the whole one. Runs in
// a child process: a regression crashes there.
TEST(QuickPrintf, HugeWidthsAndPrecisionsGiveTheCutText)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("QuickPrintf.HugeWidthsAndPrecisionsGiveTheCutText"), 0u);
		return;
	}
	struct Case {
		const char *format;
		double d;
		int a, b;
		std::string start; // the first 63 characters, padded as below
	} cases[] = {
		{ "%.2147483647f", 1.5, 0, 0, "1.5" + std::string(60, '0') },
		{ "%.2147483647e", 1.5, 0, 0, "1.5" + std::string(60, '0') },
		{ "%.2147483640f", 123456789.0, 0, 0, "123456789." + std::string(53, '0') },
		{ "%.2147483646f", 1.5, 0, 0, "1.5" + std::string(60, '0') },
		{ "%#.2147483647g", 0.1, 0, 0, "0.1000000000000000055511151231257827021181583404541015625" + std::string(6, '0') },
		{ "%.2147483647a", 1.0, 0, 0, "0x1." + std::string(59, '0') },
		{ "%-2147483647d%-2147483647dabc", 0, 1, 2, "1" + std::string(62, ' ') },
		// The engine renders these itself: the number is dropped whole.
		{ "%2147483647d|", 0, 7, 0, "" },
		{ "%99999999999999d|", 0, 7, 0, "" },
		{ "%.99999999999999f", 0.5, 0, 0, "0.5" + std::string(60, '0') },
	};
	for (const Case &c : cases) {
		char b[64];
		int r = strchr(c.format, 'd') ? quick_sprintf(b, sizeof(b), c.format, c.a, c.b)
			: quick_sprintf(b, sizeof(b), c.format, c.d);
		EXPECT_EQ(r, -1) << c.format;
		EXPECT_EQ(std::string(b), c.start) << c.format;
		int n = strchr(c.format, 'd') ? crt_scprintf(c.format, c.a, c.b) : crt_scprintf(c.format, c.d);
		EXPECT_EQ(n, -1) << c.format; // no int length
	}
	// The 64-bit measure knows the whole length.
	EXPECT_EQ(vsc64("%-2147483647d%-2147483647dabc", 1, 2), 2 * 2147483647LL + 3);
	EXPECT_EQ(vsc64("%.2147483647f", 1.5), 2147483647LL + 2);
}

static int snCall(char *buf, unsigned size, unsigned count, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = quick_vsnprintf(buf, size, count, format, ap);
	va_end(ap);
	return r;
}

TEST(QuickPrintf, CountedForms)
{
	char buf[16];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(snCall(buf, 10, 3, "abcdef"), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(snCall(buf, 10, 3, "ab"), 2);
	EXPECT_STREQ(buf, "ab");
	EXPECT_EQ(snCall(buf, 10, 3, "%-5d|", 12), 3);
	EXPECT_STREQ(buf, "12 ");
	EXPECT_EQ(snCall(buf, 10, (unsigned)-1, "abcdef"), 6);
	EXPECT_EQ(snCall(buf, 4, (unsigned)-1, "abcdef"), -1);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(quick_snprintf(buf, 10, 0, "abc"), 0);
	EXPECT_STREQ(buf, "");
	// A size meaning "as large as needed" writes normally, never before
	// the buffer.
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(quick_snprintf(buf + 1, (unsigned)-1, (unsigned)-1, "%d", 42), 2);
	EXPECT_STREQ(buf + 1, "42");
	EXPECT_EQ(buf[0], '#');
}

static int vsc(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int r = quick_vscprintf(format, ap);
	va_end(ap);
	return r;
}

TEST(QuickPrintf, NeededLength)
{
	EXPECT_EQ(vsc("%d-%s", 12, "ab"), 5);
	EXPECT_EQ(vsc("%F", 1.5), 8);
	EXPECT_EQ(vsc("%%F"), 2);
	EXPECT_EQ(vsc("%p", (void *)1), 8);
	EXPECT_EQ(vsc(""), 0);
	EXPECT_EQ(vsc("%A %s", ipBytes(10, 0, 0, 1), "abc"), 12);
	std::string big(5000, 'x');
	EXPECT_EQ(vsc("%s!", big.c_str()), 5001);
}

TEST(QuickPrintf, PercentNIsRefused)
{
	HkAssertRecorder rec;
	int n = 77;
	Fmt f = fmt(50, "ab%n", &n);
	EXPECT_EQ(f.result, -1);
	EXPECT_STREQ(f.buf, "");
	EXPECT_EQ(n, 77);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "(\"'n' format specifier disabled\", 0)");
	// An unfinished directive is refused the same way.
	f = fmt(50, "100%");
	EXPECT_EQ(f.result, -1);
	EXPECT_STREQ(f.buf, "");
	EXPECT_EQ(rec.asserts(), 2);
	f = fmt(50, "ab%I");
	EXPECT_EQ(f.result, -1);
	EXPECT_EQ(rec.asserts(), 3);
}

TEST(QuickPrintf, StackSprintf)
{
	stackSprintfInit();
	char *s = STACK_SPRINTF("Thread %d", 7);
	EXPECT_STREQ(s, "Thread 7");
	char *t = STACK_SPRINTF("Auto: %p", (void *)0xbeef);
	EXPECT_STREQ(t, "Auto: beef");
	EXPECT_STREQ(s, "Thread 7"); // each expansion has its own buffer
	std::string big(2000, 'y');
	char *u = STACK_SPRINTF("%s", big.c_str());
	EXPECT_EQ(strlen(u), 1023u);
	char *v = STACK_SPRINTF("<%s>", STACK_SPRINTF("%d", 5));
	EXPECT_STREQ(v, "<5>");
	stackSprintfInit();
}

TEST(QuickPrintf, StackSprintfCheckCountsDeeperBuffers)
{
	HkAssertRecorder rec;
	stackSprintfInit();
	static char region[150 * 1024 + 1024];
	char *top = region + 150 * 1024;
	EXPECT_EQ(stackSprintfCheck(top, "a.c", 1), top);
	// At or above the last registered one: nothing changes.
	EXPECT_EQ(stackSprintfCheck(top + 10, "a.c", 2), top + 10);
	EXPECT_EQ(stackSprintfCheck(top - 1023, "a.c", 3), top - 1023);
	for (int i = 2; i <= 128; i++)
		stackSprintfCheck(top - (i - 1) * 1024, "a.c", 4);
	EXPECT_EQ(rec.asserts(), 0);
	// The 129th successively deeper buffer asserts, and every one after.
	stackSprintfCheck(top - 128 * 1024, "loop.c", 42);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iIncIndex < 128");
	EXPECT_STREQ(rec.last().msg, "Presumed STACK_SPRINTF overflow. Is it in a loop? loop.c(42)");
	stackSprintfCheck(top - 129 * 1024, "loop.c", 42);
	EXPECT_EQ(rec.asserts(), 2);
	stackSprintfCheck(top - 128 * 1024, "loop.c", 43); // above the last: quiet
	EXPECT_EQ(rec.asserts(), 2);
	stackSprintfInit();
}

static char sThreadRegion[4 * 1024];

static DWORD WINAPI otherThreadCheck(void *)
{
	// A fresh thread starts with empty slots: its first buffer only registers.
	stackSprintfCheck(sThreadRegion + 2048, "thread.c", 1);
	stackSprintfCheck(sThreadRegion, "thread.c", 2);
	return 0;
}

TEST(QuickPrintf, StackSprintfSlotsArePerThread)
{
	HkAssertRecorder rec;
	stackSprintfInit();
	static char region[131 * 1024];
	for (int i = 0; i < 129; i++)
		stackSprintfCheck(region + (130 - i) * 1024, "main.c", 1);
	EXPECT_EQ(rec.asserts(), 1);
	HANDLE h = CreateThread(NULL, 0, otherThreadCheck, NULL, 0, NULL);
	ASSERT_NE(h, (HANDLE)NULL);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_EQ(rec.asserts(), 1);
	stackSprintfInit();
}

TEST(QuickPrintf, StrCombine)
{
	char buf[64];
	char *end = strCombine(buf, 0, "zombiedir", "zombiefile");
	EXPECT_STREQ(buf, "zombiedir/zombiefile");
	EXPECT_EQ(end, buf + 20);
	EXPECT_EQ(*end, 0);
}

// The counted form gives the first count characters of the whole result,
// also when the text ends inside a number or an address (it used to give
// "ab", a NUL and stale bytes with the result 5).
TEST(QuickPrintf, CountedFormCutsInsideNumbers)
{
	char buf[32];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(quick_snprintf(buf, 16, 5, "ab%d", 123456), 5);
	EXPECT_STREQ(buf, "ab123");
	// Every count against the uncounted text of the same format.
	struct Case {
		const char *format;
		int a;
		uint32_t ip;
	} cases[] = {
		{ "ab%d", 123456, 0 },
		{ "%5d|", -42, 0 },
		{ "%05d|", -42, 0 },
		{ "%.3d|", -5, 0 },
		{ "x%08x-", 0xabc, 0 },
		{ "%3.2d", -5, 0 },
		{ "%d", INT_MIN, 0 },
		{ "<%A>", 0, 0x0100007fu },
		{ "%.2f", 0, 0 },
	};
	for (const Case &c : cases) {
		char whole[64];
		int n = c.ip ? quick_sprintf(whole, sizeof(whole), c.format, c.ip)
			: (strstr(c.format, "f") ? quick_sprintf(whole, sizeof(whole), c.format, 12.345)
			: quick_sprintf(whole, sizeof(whole), c.format, c.a));
		ASSERT_GT(n, 0) << c.format;
		for (int count = 0; count <= n; count++) {
			memset(buf, '#', sizeof(buf));
			int r = c.ip ? quick_snprintf(buf, 30, (unsigned)count, c.format, c.ip)
				: (strstr(c.format, "f") ? quick_snprintf(buf, 30, (unsigned)count, c.format, 12.345)
				: quick_snprintf(buf, 30, (unsigned)count, c.format, c.a));
			EXPECT_EQ(r, count) << c.format << " count " << count;
			EXPECT_EQ(std::string(buf), std::string(whole, (size_t)count)) << c.format << " count " << count;
		}
	}
}

static const char *sLongFormat;
static int sLongResult;

static int sLongEstrResult;
static int sLongFileResult;
static FileWrapper *sLongFile;

static DWORD WINAPI measureOnSmallStack(void *)
{
	sLongResult = quick_scprintfForTest(sLongFormat, 7, 1.5);
	char *s = nullptr;
	sLongEstrResult = estrPrintf(&s, sLongFormat, 7, 1.5);
	estrDestroy(&s);
	sLongFileResult = x_fprintf(sLongFile, sLongFormat, 7, 1.5);
	return 0;
}

// A file of the temporary folder, named for this process.
static std::string tempFile(const char *stem)
{
	wchar_t tmp[MAX_PATH];
	DWORD n = GetTempPathW(MAX_PATH, tmp);
	char dir[MAX_PATH * 3];
	int dn = WideCharToMultiByte(CP_UTF8, 0, tmp, (int)n, dir, sizeof(dir), NULL, NULL);
	return std::string(dir, (size_t)dn) + stem + std::to_string(GetCurrentProcessId()) + ".txt";
}

// A format of any length costs a bounded stack: the needed-length call
// copied the whole format onto the stack (2 MiB ended the process). Here 8
// MiB on a thread of 64 KB stack. Runs in a child process.
TEST(QuickPrintf, LongFormatsTakeABoundedStack)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("QuickPrintf.LongFormatsTakeABoundedStack"), 0u);
		return;
	}
	std::string format(8 << 20, 'a');
	format += "%d%F";
	sLongFormat = format.c_str();
	sLongResult = 0;
	std::string path = tempFile("hk_qpf_long_");
	sLongFile = x_fopen(path.c_str(), "wb");
	ASSERT_NE(sLongFile, nullptr);
	HANDLE h = CreateThread(NULL, 64 * 1024, measureOnSmallStack, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
	ASSERT_NE(h, (HANDLE)NULL);
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	x_fclose(sLongFile);
	DeleteFileA(path.c_str());
	EXPECT_EQ(sLongResult, (8 << 20) + 1 + 8);
	EXPECT_EQ(sLongEstrResult, (8 << 20) + 1 + 8);
	EXPECT_EQ(sLongFileResult, (8 << 20) + 1 + 8);
}

// The growing callers take a refusal once and grow no further (x_fprintf of
// "%n" raised it 21 times while its buffer kept doubling), and refuse a
// result beyond QUICK_PRINTF_MAX_RESULT with an Errorf, writing nothing.
TEST(QuickPrintf, GrowingCallersRefuseOnce)
{
	std::string path = tempFile("hk_qpf_");
	FileWrapper *fw = x_fopen(path.c_str(), "wb");
	ASSERT_NE(fw, nullptr);
	HkAssertRecorder rec;
	int i = 77;
	EXPECT_EQ(x_fprintf(fw, "%n", &i), 0);
	EXPECT_EQ(rec.asserts(), 1);
	EXPECT_EQ(i, 77);
	// A long text before the refused directive: cut first, refused by the
	// measure, still once.
	std::string big(3000, 'q');
	EXPECT_EQ(x_fprintf(fw, "%s%n", big.c_str(), &i), 0);
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_EQ(x_fprintf(fw, "%1000000000d", 5), 0);
	EXPECT_EQ(rec.errors(), 1);
	EXPECT_EQ(x_fprintf(fw, "ok %d", 5), 4);
	x_fclose(fw);
	EXPECT_EQ(rec.asserts(), 2);
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	EXPECT_EQ(GetFileSize(h, NULL), 4u);
	CloseHandle(h);
	DeleteFileA(path.c_str());
}

namespace {

// Random formats of literal text and directives (engine ones and fallback
// ones, flags, widths to 300, precisions) with matching arguments: the
// counted form for every count is the start of the uncounted text.
enum RandKind { RK_NONE, RK_INT, RK_INT64, RK_DBL, RK_STR };
struct RandArg {
	RandKind kind;
	int32_t i;
	int64_t l;
	double d;
	const char *s;
};

struct DiffStats {
	int forms = 0;
	int mismatches = 0;
};

template <typename... A>
void countedAgainstWhole(DiffStats &st, const std::string &format, A... a)
{
	static char whole[4096], part[4096];
	int n = quick_snprintf(whole, sizeof(whole), (unsigned)-1, format.c_str(), a...);
	if (n < 0)
		return; // refused by the runtime formatter
	st.forms++;
	for (int count = 0; count <= n + 1; count++) {
		memset(part, '#', sizeof(part));
		int r = quick_snprintf(part, sizeof(part), (unsigned)count, format.c_str(), a...);
		int want = count < n ? count : n;
		if (r != want || memcmp(part, whole, (size_t)want) != 0 || part[want] != 0) {
			if (st.mismatches++ < 5)
				ADD_FAILURE() << "format \"" << format << "\" count " << count << ": got " << r << " \""
							  << std::string(part, r > 0 ? (size_t)r : 0) << "\", whole \"" << std::string(whole, (size_t)want)
							  << "\"";
			return;
		}
	}
}

template <typename... A>
void dispatchRandArgs(DiffStats &st, const std::string &format, const RandArg *args, int n, A... acc)
{
	if constexpr (sizeof...(A) >= 3) {
		countedAgainstWhole(st, format, acc...);
	} else {
		if (n == 0) {
			countedAgainstWhole(st, format, acc...);
			return;
		}
		switch (args->kind) {
		case RK_INT: dispatchRandArgs(st, format, args + 1, n - 1, acc..., args->i); break;
		case RK_INT64: dispatchRandArgs(st, format, args + 1, n - 1, acc..., args->l); break;
		case RK_DBL: dispatchRandArgs(st, format, args + 1, n - 1, acc..., args->d); break;
		case RK_STR: dispatchRandArgs(st, format, args + 1, n - 1, acc..., args->s); break;
		default: dispatchRandArgs(st, format, args + 1, n - 1, acc...); break;
		}
	}
}

} // namespace

TEST(QuickPrintf, CountedFormMatchesTheWholeTextOverRandomFormats)
{
	// The counted form stopped reading at the count, so a fallback directive
	// behind it was never seen: "lit%0300.Xlit%05c%-017.i" with count 5 gave
	// the engine's "lit00" where the whole text starts "lit  ".
	{
		char buf[64];
		char whole[512];
		int n = quick_snprintf(whole, sizeof(whole), (unsigned)-1, "lit%0300.Xlit%05c%-017.i", 0x1234, 'c', 77);
		ASSERT_GT(n, 5);
		EXPECT_EQ(quick_snprintf(buf, sizeof(buf), 5, "lit%0300.Xlit%05c%-017.i", 0x1234, 'c', 77), 5);
		EXPECT_EQ(std::string(buf), std::string(whole, 5));
	}
	HkAssertRecorder rec; // formats the runtime formatter refuses
	static const char *const kConv[] = { "d", "i", "u", "x", "X", "c", "s", "p", "f", "%", "A", "I64d", "I64x", "I64u",
		"e", "g", "ld", "hd" };
	static const char *const kStrings[] = { "", "s", "string", "a longer string of forty characters....", nullptr };
	static const double kDoubles[] = { 0.0, 1.5, -2.675, 1e23, 123456.789, -0.001, 3.5e38, 1e6 };
	static const int32_t kInts[] = { 0, 7, -42, 0x1234, INT_MIN, INT_MAX, 'c', 65 };
	static const char *const kLiterals[] = { "", "lit", "z", "|", "--" };
	uint32_t seed = 3070607;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	DiffStats st;
	for (int form = 0; form < 1500; form++) {
		std::string format = kLiterals[next() % 5];
		RandArg args[3];
		int nargs = 0;
		int ndirs = 1 + (int)(next() % 3);
		for (int k = 0; k < ndirs; k++) {
			format += "%";
			static const char kFlags[] = "-0+ #";
			while (next() % 4 == 0)
				format += kFlags[next() % 5];
			switch (next() % 4) {
			case 0: break;
			case 1: format += std::to_string(next() % 10); break;
			case 2: format += std::to_string(next() % 301); break;
			case 3: format += "0" + std::to_string(next() % 20); break;
			}
			switch (next() % 4) {
			case 0: format += "."; break;
			case 1: format += "." + std::to_string(next() % 13); break;
			default: break;
			}
			const char *conv = kConv[next() % (sizeof(kConv) / sizeof(kConv[0]))];
			format += conv;
			RandArg a = { RK_NONE, 0, 0, 0, nullptr };
			char c = conv[strlen(conv) - 1];
			if (!strncmp(conv, "I64", 3) && conv[3])
				a = { RK_INT64, 0, ((int64_t)kInts[next() % 8] << (next() % 32)) - (int64_t)(next() % 3), 0, nullptr };
			else if (c == 'f' || c == 'e' || c == 'g')
				a = { RK_DBL, 0, 0, kDoubles[next() % 8], nullptr };
			else if (c == 's')
				a = { RK_STR, 0, 0, 0, kStrings[next() % 5] };
			else if (c == 'c')
				a = { RK_INT, 'a' + (int32_t)(next() % 26), 0, 0, nullptr };
			else if (c != '%')
				a = { RK_INT, kInts[next() % 8], 0, 0, nullptr };
			if (a.kind != RK_NONE)
				args[nargs++] = a;
			format += kLiterals[next() % 5];
		}
		dispatchRandArgs(st, format, args, nargs);
	}
	EXPECT_EQ(st.mismatches, 0);
	EXPECT_GT(st.forms, 1000);
}

static char *formatTemp(char *small, int size, int *len, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	char *r = printfFormatTemp(small, size, len, format, ap);
	va_end(ap);
	return r;
}

// The growing callers take the measure (the runtime formatter's count) and
// format with the engine, whose text may be longer: "%f" of 1e23 is 31
// engine characters and 30 counted. Each gives the whole engine text.
TEST(QuickPrintf, GrowingCallersTakeAnEngineTextLongerThanTheMeasure)
{
	std::string lead(40, 'l');
	char whole[128];
	int n = quick_sprintf(whole, sizeof(whole), "%s%f|%f", lead.c_str(), 1e23, -1e30);
	ASSERT_GT(n, 0);
	ASSERT_GT(n, vsc("%s%f|%f", lead.c_str(), 1e23, -1e30)); // the measure is shorter

	char *dup = strdupPrintf("%s%f|%f", lead.c_str(), 1e23, -1e30);
	EXPECT_STREQ(dup, whole);
	hkFree(dup);

	char small[8];
	int len = 0;
	char *text = formatTemp(small, sizeof(small), &len, "%s%f|%f", lead.c_str(), 1e23, -1e30);
	EXPECT_EQ(len, n);
	EXPECT_STREQ(text, whole);
	printfFreeTemp(text, small);

	char *s = nullptr;
	EXPECT_EQ(estrPrintf(&s, "%s%f|%f", lead.c_str(), 1e23, -1e30), n);
	EXPECT_STREQ(s, whole);
	estrDestroy(&s);

	char *error = errorPrintAllocf("%s%f|%f", lead.c_str(), 1e23, -1e30);
	EXPECT_STREQ(error, whole);
	free(error);

	static std::string alerted;
	alertsSetTestHook([](const char *, int, int, const char *t, void *) { alerted = t; }, nullptr);
	TriggerAlertf("K", 1, 0, __FILE__, __LINE__, "%s%f|%f", lead.c_str(), 1e23, -1e30);
	alertsSetTestHook(nullptr, nullptr);
	EXPECT_EQ(alerted, whole);
}
