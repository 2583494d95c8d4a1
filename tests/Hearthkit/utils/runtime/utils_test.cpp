#include "hk_test.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <string>
#include <algorithm>
#include <set>
#include <vector>

#include <windows.h>

#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "quickprintf.h"
#include "utils.h"

TEST(Utils, CommaStringsAndTheirTenRotatingBuffers)
{
	EXPECT_STREQ(int64ToCommaString(-1234567), "-1,234,567");
	EXPECT_STREQ(int64ToCommaString(0), "0");
	EXPECT_STREQ(int64ToCommaString(999), "999");
	EXPECT_STREQ(int64ToCommaString(1000), "1,000");
	EXPECT_STREQ(int64ToCommaString(INT64_MIN), "-9,223,372,036,854,775,808");
	EXPECT_STREQ(int64ToCommaString(INT64_MAX), "9,223,372,036,854,775,807");

	const char *first = int64ToCommaString(1);
	std::vector<const char *> next;
	for (int i = 2; i <= 10; i++)
		next.push_back(int64ToCommaString(i));
	EXPECT_STREQ(first, "1") << "still valid after nine further calls";
	for (const char *p : next)
		EXPECT_NE(p, first);
	EXPECT_EQ(int64ToCommaString(11), first) << "the eleventh call reuses the first buffer";
	EXPECT_STREQ(first, "11");
}

TEST(Utils, FastAtoiSaturatesAndStops)
{
	struct Case { const char *text; int expected; } cases[] = {
		{"0", 0},
		{"  \t\r\n42abc", 42},
		{"-17", -17},
		{"+5", 0},
		{"--5", 0},
		{"- 5", 0},
		{"abc", 0},
		{"", 0},
		{"2147483647", INT_MAX},
		{"2147483648", INT_MAX},
		{"-2147483648", INT_MIN},
		{"-2147483649", INT_MIN},
		{"99999999999", INT_MAX},
		{"4294967297", INT_MAX},    // would wrap to 1 in 32 bits
		{"00000000012", INT_MAX},   // an eleventh digit overflows, leading zeros included
		{"0000000012", 12},
	};
	for (const Case &c : cases)
		EXPECT_EQ(fastAtoi(c.text), c.expected) << '"' << c.text << '"';

	struct Case64 { const char *text; int64_t expected; } cases64[] = {
		{"9223372036854775807", INT64_MAX},
		{"9223372036854775808", INT64_MAX},
		{"-9223372036854775808", INT64_MIN},
		{"-9223372036854775809", INT64_MIN},
		{"18446744073709551617", INT64_MAX}, // would wrap to 1
		{"000000000000000000000000042", 42},
		{" -12345678901x", -12345678901LL},
		{"x1", 0},
	};
	for (const Case64 &c : cases64)
		EXPECT_EQ(fastAtoi64(c.text), c.expected) << '"' << c.text << '"';
}

// One row per input: what each decimal parser gives, where it stops and
// whether it reports ERANGE. end is an offset into the text.
TEST(Utils, DecimalParserTable)
{
	struct Case {
		const char *text;
		int32_t l;
		int lEnd;
		bool lRange;
		uint32_t ul;
		bool ulRange;
	} cases[] = {
		{"0", 0, 1, false, 0, false},
		{" \t\r\n-2147483648", INT_MIN, 15, false, 2147483648u, false},
		{"2147483647", INT_MAX, 10, false, 2147483647u, false},
		{"2147483648", INT_MAX, 10, true, 2147483648u, false},
		{"-2147483649", INT_MIN, 11, true, 2147483647u, false},
		{"4294967295", INT_MAX, 10, true, 4294967295u, false},
		{"4294967296", INT_MAX, 10, true, 4294967295u, true},
		{"-4294967295", INT_MIN, 11, true, 1u, false},
		{"-4294967296", INT_MIN, 11, true, 1u, true},
		{"-1", -1, 2, false, 4294967295u, false},
		{"00000000001", INT_MAX, 11, true, 4294967295u, true}, // an eleventh digit, leading zeros included
		{"0000000001x", 1, 10, false, 1u, false},
		{"99999999999zz", INT_MAX, 11, true, 4294967295u, true},
		{"123456789012345678901234", INT_MAX, 24, true, 4294967295u, true},
		{"12abc", 12, 2, false, 12u, false},
		{"+12", 0, 0, false, 0, false},
		{"--12", 0, 0, false, 0, false},
		{"  -", 0, 0, false, 0, false},
		{"- 1", 0, 0, false, 0, false},
		{"", 0, 0, false, 0, false},
		{"x", 0, 0, false, 0, false},
		{"\v5", 0, 0, false, 0, false}, // only space, tab, CR and LF are skipped
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string("\"") + c.text + '"');
		char *end = nullptr;
		errno = 0;
		EXPECT_EQ(fastStrtol(c.text, &end, 10), c.l);
		EXPECT_EQ(end - c.text, c.lEnd);
		EXPECT_EQ(errno == ERANGE, c.lRange);
		errno = 0;
		EXPECT_EQ(fastStrtoul(c.text, &end, 10), c.ul);
		EXPECT_EQ(end - c.text, c.lEnd);
		EXPECT_EQ(errno == ERANGE, c.ulRange);

		int32_t v = 7;
		const char *cend = nullptr;
		errno = 0;
		int r = fastStrtolCore(c.text, &v, &cend);
		EXPECT_EQ(v, c.l);
		EXPECT_EQ(cend - c.text, c.lEnd);
		EXPECT_EQ(r, c.lEnd == 0 ? FASTPARSE_NO_DIGITS : c.lRange ? FASTPARSE_OVERFLOW : FASTPARSE_OK);
		uint32_t uv = 7;
		r = fastStrtoulCore(c.text, &uv, NULL);
		EXPECT_EQ(uv, c.ul);
		EXPECT_EQ(r, c.lEnd == 0 ? FASTPARSE_NO_DIGITS : c.ulRange ? FASTPARSE_OVERFLOW : FASTPARSE_OK);
		EXPECT_EQ(errno, 0) << "the cores leave errno alone";
		EXPECT_EQ(fastAtoi(c.text), c.l);
	}
}

TEST(Utils, DecimalParser64Table)
{
	struct Case {
		const char *text;
		int64_t v;
		int end;
		int result;
	} cases[] = {
		{"9223372036854775807", INT64_MAX, 19, FASTPARSE_OK},
		{"9223372036854775808", INT64_MAX, 19, FASTPARSE_OVERFLOW},
		{"-9223372036854775808", INT64_MIN, 20, FASTPARSE_OK},
		{"-9223372036854775809", INT64_MIN, 20, FASTPARSE_OVERFLOW},
		{"18446744073709551617;", INT64_MAX, 20, FASTPARSE_OVERFLOW}, // would wrap to 1
		{"99999999999999999999999999", INT64_MAX, 26, FASTPARSE_OVERFLOW},
		{"000000000000000000000000042", 42, 27, FASTPARSE_OK}, // no digit limit in 64 bits
		{"123456789", 123456789, 9, FASTPARSE_OK},
		{"1234567890", 1234567890, 10, FASTPARSE_OK},
		{"123456789012345678", 123456789012345678LL, 18, FASTPARSE_OK},
		{"\n -12345678901x", -12345678901LL, 14, FASTPARSE_OK},
		{"12abc", 12, 2, FASTPARSE_OK},
		{"+1", 0, 0, FASTPARSE_NO_DIGITS},
		{"--1", 0, 0, FASTPARSE_NO_DIGITS},
		{"", 0, 0, FASTPARSE_NO_DIGITS},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string("\"") + c.text + '"');
		int64_t v = 7;
		const char *cend = nullptr;
		EXPECT_EQ(fastStrToInt64Core(c.text, &v, &cend), c.result);
		EXPECT_EQ(v, c.v);
		EXPECT_EQ(cend - c.text, c.end);
		EXPECT_EQ(fastStrToInt64Core(c.text, &v, NULL), c.result) << "end is optional";
		EXPECT_EQ(fastAtoi64(c.text), c.v);
		char *end = nullptr;
		errno = 0;
		EXPECT_EQ(fastStrtoi64(c.text, &end, 10), c.v);
		EXPECT_EQ(end - c.text, c.end);
		EXPECT_EQ(errno == ERANGE, c.result == FASTPARSE_OVERFLOW);
		v = 7;
		EXPECT_EQ(fastStrToIntChecked(c.text, &v), c.result == FASTPARSE_OK);
		EXPECT_EQ(v, c.v) << "saturated on overflow, 0 without digits";
	}
	int64_t v = 5;
	EXPECT_FALSE(fastStrToIntChecked(NULL, &v));
}

TEST(Utils, OtherBasesGoToTheRunTime)
{
	char *end = nullptr;
	const char *hex = " -0x7fffffff!";
	EXPECT_EQ(fastStrtol(hex, &end, 16), -0x7fffffff);
	EXPECT_EQ(*end, '!');
	EXPECT_EQ(fastStrtol("+17", &end, 8), 15) << "the run time takes '+'";
	EXPECT_EQ(fastStrtoul("ff", &end, 16), 255u);
	EXPECT_EQ(fastStrtol("z", &end, 36), 35);
	EXPECT_EQ(fastStrtoi64("7fffffffffffffff", &end, 16), INT64_MAX);
	EXPECT_EQ(fastStrtoi64("-1000000000000000", &end, 16), -(int64_t)0x1000000000000000LL);
	errno = 0;
	EXPECT_EQ(_strtoi64("8000000000000000", &end, 16), INT64_MAX);
	EXPECT_EQ(errno, ERANGE);
	EXPECT_EQ(_strtoi64("123", NULL, 0), 123);
}

// Random texts of blanks, signs, digits and letters, each ending at a guard
// page (a read past the NUL faults), against a plain model of the rules:
// value, end pointer and ERANGE of every parser.
TEST(Utils, DecimalParsersOnRandomInput)
{
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	const char alphabet[] = " \t\r\n-+0123456789000000000099999999x";
	uint32_t seed = 0xDEC1A1u;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int round = 0; round < 1000000; round++) {
		size_t n = next() % 28;
		char *text = guard.tail((uint32_t)n + 1);
		for (size_t i = 0; i < n; i++)
			text[i] = alphabet[next() % (sizeof(alphabet) - 1)];
		text[n] = 0;

		// The model.
		const char *p = text;
		while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
			p++;
		bool neg = *p == '-';
		const char *digits = p + neg, *q = digits;
		while (*q >= '0' && *q <= '9')
			q++;
		size_t count = (size_t)(q - digits);
		long double mag = 0; // exact enough to compare with the limits
		uint64_t mag64 = 0;
		bool over64 = false;
		for (const char *d = digits; d < q; d++) {
			mag = mag * 10 + (*d - '0');
			if (mag64 > (UINT64_MAX - 9) / 10)
				over64 = true;
			else
				mag64 = mag64 * 10 + (uint64_t)(*d - '0');
		}
		const char *wantEnd = count ? q : text;
		bool lOver = count > 10 || (neg ? mag > 2147483648.0L : mag > 2147483647.0L);
		int32_t wantL = !count ? 0 : lOver ? (neg ? INT_MIN : INT_MAX) : (int32_t)(neg ? -(int64_t)mag64 : (int64_t)mag64);
		bool ulOver = count > 10 || mag > 4294967295.0L;
		uint32_t wantUl = !count ? 0 : ulOver ? (neg ? 1u : 4294967295u) : (neg ? 0u - (uint32_t)mag64 : (uint32_t)mag64);
		bool i64Over = over64 || (neg ? mag64 > 9223372036854775808ull : mag64 > 9223372036854775807ull);
		int64_t want64 = !count ? 0 : i64Over ? (neg ? INT64_MIN : INT64_MAX) : (neg ? (int64_t)(0 - mag64) : (int64_t)mag64);

		char *end;
		errno = 0;
		ASSERT_EQ(fastStrtol(text, &end, 10), wantL) << text;
		ASSERT_EQ(end, wantEnd) << text;
		ASSERT_EQ(errno == ERANGE, lOver && count) << text;
		errno = 0;
		ASSERT_EQ(fastStrtoul(text, &end, 10), wantUl) << text;
		ASSERT_EQ(end, wantEnd) << text;
		ASSERT_EQ(errno == ERANGE, ulOver && count) << text;
		errno = 0;
		ASSERT_EQ(fastStrtoi64(text, &end, 10), want64) << text;
		ASSERT_EQ(end, wantEnd) << text;
		ASSERT_EQ(errno == ERANGE, i64Over && count) << text;
		ASSERT_EQ(fastAtoi(text), wantL) << text;
		ASSERT_EQ(fastAtoi64(text), want64) << text;
	}
}

static int cmpInt(const void *key, const void *elem)
{
	int a = *(const int *)key, b = *(const int *)elem;
	return a < b ? -1 : a > b;
}

static int cmpIntCtx(void *context, const void *key, const void *elem)
{
	++*(int *)context;
	return cmpInt(key, elem);
}

TEST(Utils, BsearchInsertIndexPositions)
{
	const int v[] = {10, 20, 30, 40, 50};
	for (int count = 0; count <= 5; count++)
	{
		for (int key = 5; key <= 55; key += 5)
		{
			// Expected: the index of an equal element, else the first greater one.
			int expected = 0;
			while (expected < count && v[expected] < key)
				expected++;
			EXPECT_EQ(bsearchInsertIndex(&key, v, count, sizeof(int), cmpInt), expected) << "count " << count << " key " << key;
			int calls = 0;
			EXPECT_EQ(bsearchInsertIndex_s(&key, v, count, sizeof(int), cmpIntCtx, &calls), expected);
			EXPECT_LE(calls, 4);
		}
	}
	int key = 1;
	EXPECT_EQ(bsearchInsertIndex(&key, nullptr, 5, sizeof(int), cmpInt), 0);
}

struct Rec
{
	int key;
	int seq;
};

static int cmpRec(const void *a, const void *b, void *context)
{
	++*(int *)context;
	return ((const Rec *)a)->key - ((const Rec *)b)->key;
}

TEST(Utils, StableSortKeepsEqualElementsInOrder)
{
	const int counts[] = {0, 1, 2, 3, 7, 8, 9, 16, 33, 100};
	for (int count : counts)
	{
		for (int pattern = 0; pattern < 4; pattern++)
		{
			std::vector<Rec> recs(count);
			unsigned seed = 12345u + count * 7 + pattern;
			for (int i = 0; i < count; i++)
			{
				seed = seed * 1103515245u + 12345u;
				int key = pattern == 0 ? (int)((seed >> 16) % 5)      // many ties
					: pattern == 1 ? count - i                          // descending
					: pattern == 2 ? i                                  // ascending
					: (i % 2 ? 1 : 0);                                  // alternating
				recs[i] = {key, i};
			}
			std::vector<Rec> expected = recs;
			// Reference: stable insertion.
			for (int i = 1; i < count; i++)
				for (int j = i; j > 0 && expected[j - 1].key > expected[j].key; j--)
					std::swap(expected[j - 1], expected[j]);
			int calls = 0;
			stableSortWithContext(recs.data(), count, sizeof(Rec), &calls, cmpRec);
			for (int i = 0; i < count; i++)
			{
				ASSERT_EQ(recs[i].key, expected[i].key) << "count " << count << " pattern " << pattern << " at " << i;
				ASSERT_EQ(recs[i].seq, expected[i].seq) << "count " << count << " pattern " << pattern << " at " << i;
			}
		}
	}
}

TEST(Utils, StableSortWithOddElementSize)
{
	char items[][3] = {{'c', 1, 0}, {'a', 1, 0}, {'b', 1, 0}, {'a', 2, 0}, {'c', 2, 0}};
	int calls = 0;
	stableSortWithContext(items, 5, 3, &calls, [](const void *a, const void *b, void *) {
		return *(const char *)a - *(const char *)b;
	});
	const char expected[][2] = {{'a', 1}, {'a', 2}, {'b', 1}, {'c', 1}, {'c', 2}};
	for (int i = 0; i < 5; i++)
	{
		EXPECT_EQ(items[i][0], expected[i][0]);
		EXPECT_EQ(items[i][1], expected[i][1]);
	}
}

TEST(Utils, UnitScaledNumbers)
{
	struct Case { const UnitSpec *table; int64_t value; const char *expected; } cases[] = {
		{unitTableBytes, 0, "0 bytes"},
		{unitTableBytes, 1, "1 byte"},
		{unitTableBytes, 999, "999 bytes"},
		{unitTableBytes, 1000, "0.98 KB"},
		{unitTableBytes, 1536, "1.50 KB"},
		{unitTableBytes, -1, "-1 byte"},
		{unitTableBytes, -1536, "-1.50 KB"},
		{unitTableBytes, 2048000, "1.95 MB"},
		{unitTableMemory, 1000, "1000 bytes"},
		{unitTableMemory, 1024, "1.00 KB"},
		{unitTableMemory, 10485759999LL, "10000.00 MB"},
		{unitTableMemory, 10485760000LL, "9.77 GB"},
		{unitTableKilobytes, 0, "0 KB"},
		{unitTableKilobytes, 1, "1 KB"},
		{unitTableKilobytes, 1000, "0.98 MB"},
	};
	for (const Case &c : cases)
	{
		char buf[64];
		EXPECT_STREQ(formatUnitScaled(c.table, c.value, buf, sizeof(buf)), c.expected) << c.value;
	}
	char buf[64];
	EXPECT_STREQ(formatUnitScaledPadded(unitTableBytes, 1536, buf, sizeof(buf)), "1.50 KB   ");
	EXPECT_STREQ(formatUnitScaledPadded(unitTableBytes, 7, buf, sizeof(buf)), "7 bytes");
	EXPECT_EQ(unitTableFind(unitTableBytes, INT64_MIN), &unitTableBytes[0]);
	EXPECT_EQ(unitTableFind(unitTableBytes, INT64_MAX), &unitTableBytes[5]);
}

typedef int(__stdcall *WsaStartupFn)(unsigned short version, void *data);

TEST(Utils, HostNameIsCachedOnceFound)
{
	// Winsock is started as the networking layer would; before that the call
	// may fail, and a failure is not cached.
	HMODULE ws = LoadLibraryA("ws2_32.dll");
	ASSERT_NE(ws, nullptr);
	WsaStartupFn startup = (WsaStartupFn)(void *)GetProcAddress(ws, "WSAStartup");
	ASSERT_NE(startup, nullptr);
	alignas(8) char wsaData[512];
	ASSERT_EQ(startup(0x0202, wsaData), 0);

	const char *name = getHostName();
	ASSERT_STRNE(name, "Error getting hostname");
	EXPECT_GT(strlen(name), 0u);
	EXPECT_EQ(getHostName(), name);
}

TEST(Utils, FriendlySizesAndNumbers)
{
	struct Case {
		int64_t value;
		const char *bytes, *number;
	} cases[] = {
		{0, "0B", "0"},
		{-5000, "-5000B", "-5000"}, // below the first step: written whole
		{999, "999B", "999"},
		{1000, "1000B", "1.0K"},
		{1023, "1023B", "1.0K"},
		{1024, "1.0K", "1.0K"},
		{1500, "1.4K", "1.5K"},
		{1536, "1.5K", "1.5K"},
		{10239, "10.0K", "10.2K"},
		{1048575, "1028K", "1.0M"}, // the divisor is 102, not 102.4
		{1048576, "1.0M", "1.0M"},
		{10 * 1024 * 1024, "10.0M", "10.4M"},
		{999999999, "953M", "999M"},
		{1073741824, "1.0G", "1.0G"},
		{1099511627776LL, "1.0T", "1.0T"},
		{1125899906842624LL, "1.0P", "1.1P"},
		{1000000000000000000LL, "888P", "1.0E"},
		{INT64_MAX, "8.0E", "9.2E"},
	};
	char buf[32];
	for (const Case &c : cases) {
		EXPECT_STREQ(friendlyBytes(buf, sizeof(buf), c.value), c.bytes) << c.value;
		EXPECT_STREQ(friendlyNumber(buf, sizeof(buf), c.value), c.number) << c.value;
	}
}

TEST(Utils, DurationTexts)
{
	struct Case {
		uint32_t seconds;
		const char *text;
	} cases[] = {
		{0, "0:00"},
		{59, "0:59"},
		{61, "1:01"},
		{3599, "59:59"},
		{3600, "1:00:00"},
		{86399, "23:59:59"},
		{86400, "1days"},
		{172799, "1days"},
		{4294967295u, "49710days"},
	};
	char buf[32];
	for (const Case &c : cases)
		EXPECT_STREQ(secondsToDurationString(buf, sizeof(buf), c.seconds), c.text) << c.seconds;
}

// Noon of today's local date moved by days (and years); mktime settles the
// daylight-saving state itself.
static int32_t localNoon(int daysBack, int yearsBack, struct tm *out)
{
	time_t now = time(NULL);
	struct tm tm = *localtime(&now);
	tm.tm_hour = 12;
	tm.tm_min = 0;
	tm.tm_sec = 0;
	tm.tm_mday -= daysBack;
	tm.tm_year -= yearsBack;
	tm.tm_isdst = -1;
	time_t t = mktime(&tm);
	*out = *localtime(&t);
	return (int32_t)t;
}

TEST(Utils, RelativeDates)
{
	char buf[64], want[64];
	struct tm today;
	time_t now = time(NULL);
	today = *localtime(&now);
	struct tm when;
	EXPECT_STREQ(timeToRelativeStringToBuffer(localNoon(0, 0, &when), buf, sizeof(buf)), "Today, 12:00:00");
	for (int days = 1; days <= 8; days++) {
		int32_t t = localNoon(days, 0, &when);
		if (days <= 6 && when.tm_year == today.tm_year)
			quick_sprintf(want, sizeof(want), "%d day%s ago, 12:00:00", days, days == 1 ? "" : "s");
		else
			quick_sprintf(want, sizeof(want), "%04d %02d/%02d 12:00:00", when.tm_year + 1900, when.tm_mon + 1,
				when.tm_mday);
		EXPECT_STREQ(timeToRelativeStringToBuffer(t, buf, sizeof(buf)), want) << days << " days back";
	}
	int32_t lastYear = localNoon(0, 1, &when);
	quick_sprintf(want, sizeof(want), "%04d %02d/%02d 12:00:00", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
	EXPECT_STREQ(timeToRelativeStringToBuffer(lastYear, buf, sizeof(buf)), want);
	int32_t tomorrow = localNoon(-1, 0, &when);
	EXPECT_EQ(std::string(timeToRelativeStringToBuffer(tomorrow, buf, sizeof(buf))).find("ago"), std::string::npos);
	EXPECT_STREQ(timeToRelativeStringToBuffer(-1, buf, sizeof(buf)), "INVALID");
}

// The test zone (tools/with-wine.sh): Newfoundland rules, daylight saving
// from the second Sunday of March to the first Sunday of November.
TEST(Utils, DaylightSavingCorrections)
{
	const int32_t winter = 1705320000; // 2024-01-15 12:00 UTC
	const int32_t summer = 1719835200; // 2024-07-01 12:00 UTC
	struct tm w, s;
	time_t tw = winter, ts = summer;
	w = *localtime(&tw);
	s = *localtime(&ts);
	ASSERT_EQ(w.tm_isdst, 0) << "run the tests through tools/with-wine.sh, which pins TZ";
	ASSERT_GT(s.tm_isdst, 0);

	EXPECT_EQ(timeAddDstHour(winter), winter);
	EXPECT_EQ(timeAddDstHour(summer), summer + 3600);
	EXPECT_EQ(timeRemoveDstHour(winter), winter);
	EXPECT_EQ(timeRemoveDstHour(summer), summer - 3600);

	time_t now = time(NULL);
	int dstNow = localtime(&now)->tm_isdst > 0;
	EXPECT_EQ(statTimeToUTC(winter), winter + 3600 * (0 - dstNow));
	EXPECT_EQ(statTimeToUTC(summer), summer + 3600 * (1 - dstNow));
	EXPECT_EQ(statTimeFromUTC(winter), winter - 3600 * (0 - dstNow));
	EXPECT_EQ(statTimeFromUTC(summer), summer - 3600 * (1 - dstNow));
	EXPECT_EQ(statTimeFromUTC(statTimeToUTC(summer)), summer);
	EXPECT_EQ(statTimeToUTC(-5), -5) << "a time that cannot be broken down stays";
}

namespace {
std::string gHookText;
int gHookArgs[4];
void printHook(const char *format, va_list args)
{
	char buf[128];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gHookText = buf;
}
int hook2(int a, int b)
{
	gHookArgs[0] = a;
	gHookArgs[1] = b;
	return a + b;
}
int hook3(int a, int b, int c, int d)
{
	return a * 1000 + b * 100 + c * 10 + d;
}

struct Drawn {
	int kind = -1;
	void *userData = nullptr;
	std::string text;
	uint32_t color = 0;
	float width = 0;
	float points[6] = {};
	int count = 0;
	int calls = 0;
};
void drawCallback(const DebugDrawCommand *command)
{
	Drawn *d = (Drawn *)command->userData;
	d->calls++;
	d->kind = command->kind;
	d->userData = command->userData;
	if (command->kind == DEBUGDRAW_TEXT) {
		const DebugDrawTextCommand *t = (const DebugDrawTextCommand *)command;
		char buf[128];
		va_list copy;
		va_copy(copy, *(va_list *)&t->args);
		quick_vsprintf(buf, sizeof(buf), t->format, copy);
		va_end(copy);
		d->text = buf;
	} else {
		const DebugDrawLinesCommand *l = (const DebugDrawLinesCommand *)command;
		d->color = l->color;
		d->width = l->width;
		d->count = l->count;
		memcpy(d->points, l->points, sizeof(d->points));
	}
}
} // namespace

TEST(Utils, OutputHooksAndTheDebugDrawer)
{
	setOutputHooks(NULL, NULL, NULL);
	gHookText = "untouched";
	printfViaHook("%d", 5);
	EXPECT_EQ(gHookText, "untouched");
	EXPECT_EQ(outputHook2(1, 2), 0);
	EXPECT_EQ(outputHook3(1, 2, 3, 4), 0);

	setOutputHooks(printHook, hook2, hook3);
	printfViaHook("%s=%d", "x", 42);
	EXPECT_EQ(gHookText, "x=42");
	EXPECT_EQ(outputHook2(3, 4), 7);
	EXPECT_EQ(gHookArgs[1], 4);
	EXPECT_EQ(outputHook3(1, 2, 3, 4), 1234);
	setOutputHooks(NULL, NULL, NULL);

	Drawn drawn;
	DebugDrawer drawer = {drawCallback, &drawn};
	debugDrawerPrintf(&drawer, "hp %d", 17);
	EXPECT_EQ(drawn.kind, DEBUGDRAW_TEXT);
	EXPECT_EQ(drawn.userData, &drawn);
	EXPECT_EQ(drawn.text, "hp 17");

	const float from[3] = {1, 2, 3}, to[3] = {4, 5, 6}, dir[3] = {10, 0, -1};
	debugDrawerLine(&drawer, 0xFF00FF00u, 2.5f, from, to);
	EXPECT_EQ(drawn.kind, DEBUGDRAW_LINES);
	EXPECT_EQ(drawn.color, 0xFF00FF00u);
	EXPECT_EQ(drawn.width, 2.5f);
	EXPECT_EQ(drawn.count, 1);
	const float line[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(memcmp(drawn.points, line, sizeof(line)), 0);
	debugDrawerLineDir(&drawer, 1, 1, from, dir);
	const float lineDir[6] = {1, 2, 3, 11, 2, 2};
	EXPECT_EQ(memcmp(drawn.points, lineDir, sizeof(lineDir)), 0);

	int calls = drawn.calls;
	debugDrawerLine(NULL, 1, 1, from, to);
	debugDrawerLine(&drawer, 1, 1, NULL, to);
	debugDrawerLineDir(&drawer, 1, 1, from, NULL);
	debugDrawerPrintf(NULL, "x");
	EXPECT_EQ(drawn.calls, calls);
}

TEST(Utils, UserAndDnsNamesAreCached)
{
	const char *user = getUserNameUTF8();
	EXPECT_GT(strlen(user), 0u);
	EXPECT_EQ(getUserNameUTF8(), user);
	const char *dns = getComputerDnsName();
	EXPECT_STRNE(dns, "Error getting DNS name");
	EXPECT_STRNE(dns, "Error copying DNS name string");
	EXPECT_GT(strlen(dns), 0u);
	EXPECT_EQ(getComputerDnsName(), dns);
}

TEST(Utils, CpuidQueryReadsTheVendorLeaf)
{
	CpuidQuery q = {0, 0, 0, 0};
	cpuidQuery(&q);
	EXPECT_GE(q.eax, 1u) << "the highest basic leaf";
	char vendor[13];
	memcpy(vendor, &q.ebx, 4);
	memcpy(vendor + 4, &q.edx, 4);
	memcpy(vendor + 8, &q.ecx, 4);
	vendor[12] = 0;
	EXPECT_TRUE(!strcmp(vendor, "GenuineIntel") || !strcmp(vendor, "AuthenticAMD") || strlen(vendor) == 12) << vendor;

	CpuidQuery f = {1, 0, 0, 0};
	cpuidQuery(&f);
	EXPECT_NE(f.edx & (1u << 26), 0u) << "SSE2, which the build requires";
	CpuidQuery none = {0x7FFFFFF0u, 0, 5, 5};
	cpuidQuery(&none);
	EXPECT_EQ(none.eax | none.ebx | none.ecx | none.edx, 0u);
}

TEST(UtilsFlood, EventFloodDetectorSequence)
{
	EventFloodDetector *d = EventFloodDetectorCreate(3, 10, 20);
	ASSERT_TRUE(d);
	// clang-format off
	struct { uint32_t now; int expect; } steps[] = {
		{1000, 0}, {1001, 0}, {1002, 0},
		{1005, 1},             // 995 is below the oldest of the last three
		{1006, 2}, {1024, 2},  // blocked until 1025
		{1025, 0},             // block over: ring cleared, a fresh event
		{1026, 0}, {1027, 0},
		{1040, 0},             // 1030 is not below 1025
	};
	// clang-format on
	for (auto &s : steps)
		EXPECT_EQ(EventFloodDetectorCheck(d, s.now), s.expect) << "at " << s.now;
	EventFloodDetectorDestroy(&d);
	EXPECT_EQ(d, nullptr);
	EventFloodDetectorDestroy(&d); // null is fine
}

TEST(UtilsAlgo, InsertionSortIsStable)
{
	const int counts[] = {0, 1, 2, 5, 16, 31};
	for (int count : counts) {
		std::vector<Rec> recs(count);
		for (int i = 0; i < count; i++)
			recs[i] = {(i * 7 + 3) % 4, i};
		std::vector<Rec> expected = recs;
		std::stable_sort(expected.begin(), expected.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
		int calls = 0;
		insertionSortWithContext(recs.data(), count, sizeof(Rec), &calls, cmpRec);
		for (int i = 0; i < count; i++) {
			EXPECT_EQ(recs[i].key, expected[i].key);
			EXPECT_EQ(recs[i].seq, expected[i].seq);
		}
	}
}

TEST(UtilsAlgo, NextPermutationWalksAllOrders)
{
	int32_t v[3] = {1, 2, 3};
	const int32_t orders[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
	for (int k = 0; k < 6; k++) {
		EXPECT_EQ(memcmp(v, orders[k], sizeof(v)), 0) << k;
		EXPECT_EQ(intArrayNextPermutation(v, 3), k < 5) << k;
	}
	EXPECT_EQ(memcmp(v, orders[5], sizeof(v)), 0); // descending: left alone
	int32_t w[5] = {4, 9, 7, 5, 1};               // tail sorted after the swap
	EXPECT_TRUE(intArrayNextPermutation(w, 5));
	const int32_t wNext[5] = {5, 1, 4, 7, 9};
	EXPECT_EQ(memcmp(w, wNext, sizeof(w)), 0);
	EXPECT_FALSE(intArrayNextPermutation(w, 1));
}

TEST(UtilsAlgo, PermutationFromIndexNumbersEveryOrder)
{
	// size 3: out[0] = index mod 3, the rest from index / 3.
	const int32_t expected[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
	for (uint32_t i = 0; i < 6; i++) {
		int32_t out[3];
		permutationFromIndex(i, out, 3);
		EXPECT_EQ(memcmp(out, expected[i], sizeof(out)), 0) << i;
	}
	// size 5: 120 distinct permutations.
	std::set<std::vector<int32_t>> seen;
	for (uint32_t i = 0; i < 120; i++) {
		std::vector<int32_t> out(5);
		permutationFromIndex(i, out.data(), 5);
		std::vector<int32_t> sorted = out;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3, 4}));
		seen.insert(out);
	}
	EXPECT_EQ(seen.size(), 120u);
	int32_t one = 9;
	permutationFromIndex(77, &one, 1);
	EXPECT_EQ(one, 0);
	HkAssertRecorder rec;
	permutationFromIndex(0, &one, 0);
	EXPECT_TRUE(rec.raised("iSize > 0"));
}

TEST(UtilsAlgo, HexTextBothWays)
{
	const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
	char *hex = bytesToHexString(bytes, 5);
	EXPECT_STREQ(hex, "000fa5ff10");
	utilsFreeMem(hex);
	hex = bytesToHexString(bytes, 0);
	EXPECT_STREQ(hex, "");
	utilsFreeMem(hex);

	struct HexCase {
		const char *text;
		int n; // bytes before the terminating 0
		unsigned char out[4];
	};
	const HexCase cases[] = {
		{"", 0, {}},
		{"a", 1, {0xa0}},
		{"abc", 2, {0xab, 0xc0}},
		{"00FfA5", 3, {0x00, 0xff, 0xa5}},
		{"1g", 1, {0x01}}, // one digit read
	};
	for (const HexCase &c : cases) {
		unsigned char *b = hexStringToBytes(c.text);
		EXPECT_EQ(memcmp(b, c.out, (size_t)c.n), 0) << c.text;
		EXPECT_EQ(b[c.n], 0) << c.text;
		utilsFreeMem(b);
	}
	const char digits[] = "0123456789abcdef";
	for (int v = 0; v < 16; v++)
		EXPECT_EQ(hexDigitChar(v), digits[v]);
}

TEST(UtilsAlgo, FixedPointTexts)
{
	struct FixedCase {
		int64_t value;
		int radix, group, decimals;
		char sep, point;
		int minWidth;
		const char *text;
	};
	const FixedCase cases[] = {
		{1234567, 10, 3, 0, ',', '.', 0, "1,234,567"},
		{5, 10, 3, 2, ',', '.', 0, "0.05"},
		{0, 10, 3, 0, ',', '.', 0, "0"},
		{0, 10, 3, 2, ',', '.', 0, "0.00"},
		{-1234567, 10, 3, 2, ',', '.', 0, "-12,345.67"},
		{123, 10, 3, 3, ',', '.', 0, "0.123"},
		{-5, 10, 3, 0, ',', '.', 4, "-005"},
		{42, 10, 3, 1, ',', '.', 6, "00,004.2"},
		{255, 16, 2, 0, ' ', '.', 0, "ff"},
		{65535, 16, 2, 0, ' ', '.', 0, "ff ff"},
		{123456, 10, 4, 0, '\'', '.', 0, "12'3456"},
		{1000, 10, 3, 0, ',', '.', 0, "1,000"},
		{999, 10, 3, 0, ',', '.', 0, "999"},
		{INT64_MIN, 10, 0, 0, ',', '.', 0, "-9223372036854775808"},
	};
	for (const FixedCase &c : cases) {
		char out[512];
		EXPECT_EQ(intToFixedPointString(c.value, out, c.radix, c.group, c.decimals, c.sep, c.point, c.minWidth), out);
		EXPECT_STREQ(out, c.text) << c.value;
	}
}

TEST(UtilsAlgo, MemoryTests)
{
	alignas(16) unsigned char buf[300]; // starts 0 .. 16 reach every 16-byte phase
	memset(buf, 0, sizeof(buf));
	for (size_t start = 0; start < 17; start++)
		for (size_t n : {(size_t)0, (size_t)1, (size_t)7, (size_t)8, (size_t)63, (size_t)64, (size_t)65, (size_t)200})
			EXPECT_TRUE(memIsZero(buf + start, n));
	// A single non-zero byte anywhere is found, and only inside the range.
	for (size_t at = 0; at < 140; at++) {
		buf[at] = 0x80;
		EXPECT_FALSE(memIsZero(buf, 140)) << at;
		EXPECT_FALSE(memIsZero(buf + (at & 15), 140 - (at & 15))) << at;
		EXPECT_TRUE(memIsZero(buf + at + 1, 100));
		if (at) {
			EXPECT_TRUE(memIsZero(buf, at));
		}
		buf[at] = 0;
	}

	char a[600], b[600];
	for (int i = 0; i < 600; i++) {
		a[i] = (char)i;
		b[i] = (char)(255 - i);
	}
	memSwap(a, b, 600);
	EXPECT_EQ(a[599], (char)(255 - 599));
	EXPECT_EQ(b[0], 0);
	EXPECT_EQ(b[599], (char)599);
	memSwap(a, a, 600);
	EXPECT_EQ(a[1], (char)254);

	EXPECT_EQ(memCompare("abc", "abd", 3), -1);
	EXPECT_EQ(memCompare("abd", "abc", 3), 1);
	EXPECT_EQ(memCompare("ab\xff", "ab\x01", 3), 1); // bytes compare unsigned
	EXPECT_EQ(memCompare("abc", "abd", 2), 0);

	const struct {
		uint32_t v;
		int bit;
	} bits[] = {{0, 0}, {1, 0}, {2, 1}, {12, 2}, {0x80000000u, 31}, {0xffffffffu, 0}};
	for (const auto &c : bits)
		EXPECT_EQ(lowestSetBitIndex(c.v), c.bit) << c.v;
}

static uint32_t floatBits(float f)
{
	uint32_t v;
	memcpy(&v, &f, sizeof(v));
	return v;
}

TEST(UtilsAlgo, IntFromFloatOrInt)
{
	const struct {
		uint32_t v;
		int out;
	} cases[] = {
		{0, 0},
		{floatBits(1.0f), 1},
		{floatBits(-1024.0f), -1024},
		{floatBits(1024.0f), 1024},
		{floatBits(-0.0f), 0},
		{1025, 1025},
		{100000, 100000},
		{(uint32_t)-2000, -2000},
		{floatBits(2048.0f), (int)floatBits(2048.0f)}, // a whole float out of range: the bits
	};
	HkAssertRecorder rec;
	for (const auto &c : cases)
		EXPECT_EQ(getIntFromFloatOrInt(c.v), c.out) << c.v;
	EXPECT_EQ(rec.count(), 0);
	// A small integer is ambiguous: asserts and is still returned.
	EXPECT_EQ(getIntFromFloatOrInt(5), 5);
	EXPECT_TRUE(rec.raised("n < -1024 || n > 1024"));
	rec.clear();
	EXPECT_EQ(getIntFromFloatOrInt(floatBits(1.5f)), (int)floatBits(1.5f)); // not whole: the bits, which are large
	EXPECT_EQ(rec.count(), 0);
}

#include "rand.h"

TEST(ShortId, RoundTripsAndRefusesAltered)
{
	// The scrambler is fixed once chosen: stored codes depend on it.
	char code[9];
	shortIdEncode(12345, code, 7);
	EXPECT_STREQ(code, "MM5MTSUY");
	EXPECT_EQ(ugcIdScramble(ugcIdScramble(0xDEADBEEFu, false), true), 0xDEADBEEFu);

	uint32_t seed = 99;
	int accepted = 0, altered = 0;
	for (int i = 0; i < 10000; i++) {
		static const uint32_t kEdges[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 12345};
		const uint32_t id = i < 5 ? kEdges[i] : randomU32Seeded(&seed, RandType_LCG);
		const uint8_t salt = (uint8_t)(i * 37);
		shortIdEncode(id, code, salt);
		ASSERT_EQ(strlen(code), 8u);
		ASSERT_EQ(strspn(code, "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789"), 8u) << code;
		uint32_t back = 0;
		ASSERT_TRUE(shortIdDecode(code, &back, salt)) << code;
		ASSERT_EQ(back, id);
		// One character changed, or another salt: almost always refused, and
		// the id is left alone when refused.
		char changed[9];
		memcpy(changed, code, 9);
		changed[i % 8] = changed[i % 8] == 'A' ? 'B' : 'A';
		uint32_t untouched = 777;
		altered++;
		if (shortIdDecode(changed, &untouched, salt))
			accepted++;
		else
			EXPECT_EQ(untouched, 777u);
		if (shortIdDecode(code, &untouched, (uint8_t)(salt + 1)))
			accepted++;
		altered++;
	}
	EXPECT_LT(accepted, altered / 50) << accepted << " of " << altered;

	// 0 reads as O and 1 as I; other lengths and characters are refused.
	shortIdEncode(4242, code, 3);
	std::string loose = code;
	for (char &c : loose)
		c = c == 'O' ? '0' : c == 'I' ? '1' : c;
	uint32_t id = 0;
	EXPECT_TRUE(shortIdDecode(loose.c_str(), &id, 3));
	EXPECT_EQ(id, 4242u);
	const char *bad[] = {"", "ABCDEFG", "ABCDEFGHJ", "abcdefgh", "ABCD-FGH", nullptr};
	for (const char *b : bad)
		EXPECT_FALSE(shortIdDecode(b, &id, 3)) << (b ? b : "(null)");
}
