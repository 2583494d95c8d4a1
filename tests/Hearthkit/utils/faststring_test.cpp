// Fast string primitives: fast_strcpy_s with its fill and marker, the
// tracked duplicates, the parsers and compares.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "estring.h"
#include "faststring.h"
#include "memtrack.h"

namespace {

// Checks the bounded copy fast_strcpy_s and the string helpers around it: tracked duplicates,
// number parsers, compares and editing functions. The copy tests preset a buffer with a known
// byte, copy into it and then look at the string, the 0xFE fill behind it, the marker word at the
// end of the given size and the bytes that must stay untouched. The debug_ globals describe a
// recent call, so they are read right after the call they belong to. Failure cases put an
// HkAssertRecorder in place first and check what was raised.
uint32_t wordAt(const unsigned char *p)
{
	uint32_t w;
	// Copying the bytes avoids any alignment demand on p.
	memcpy(&w, p, 4);
	return w;
}

bool allFill(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (p[i] != 0xFE)
			return false;
	}
	return true;
}

} // namespace

TEST(FastStrcpy, SmallRestIsFilledWithoutMarker)
{
	alignas(4) unsigned char buf[10];
	memset(buf, 0x11, sizeof(buf));
	EXPECT_EQ(fast_strcpy_s((char *)buf, 10, "abc"), 0);
	EXPECT_STREQ((char *)buf, "abc");
	// "abc" and its terminator take 4 of the 10 bytes; the remaining 6 are all fill, with no
	// marker word.
	EXPECT_TRUE(allFill(buf + 4, 6));
	EXPECT_EQ(debug_did_fill, 1);
}

TEST(FastStrcpy, MarkerMakesRepeatedCopiesCheap)
{
	// Four bytes more than the size first passed, to catch a write past it and to serve the size
	// 20 call later.
	alignas(4) unsigned char buf[20];
	memset(buf, 0x11, sizeof(buf));
	EXPECT_EQ(fast_strcpy_s((char *)buf, 16, "abc"), 0);
	EXPECT_TRUE(allFill(buf + 4, 8));
	uint32_t marker = wordAt(buf + 12);
	EXPECT_EQ(marker >> 24, 252u);
	// The two middle bytes come from the buffer address xor the size, which ties the marker to
	// this buffer and this size.
	EXPECT_EQ(marker & 0x00FFFF00u, (uint32_t)(((uintptr_t)buf ^ 16u) & 0x00FFFF00u));
	EXPECT_EQ(buf[16], 0x11); // nothing past size
	EXPECT_EQ(debug_did_fill, 1);

	EXPECT_EQ(fast_strcpy_s((char *)buf, 16, "xy"), 0);
	EXPECT_STREQ((char *)buf, "xy");
	EXPECT_EQ(buf[3], 0); // the old NUL stays: nothing filled
	// The low byte counts up by one and wraps within its 8 bits, so the upper bytes do not change.
	EXPECT_EQ(wordAt(buf + 12), (marker & 0xFFFFFF00u) | ((marker + 1) & 0xFFu));
	EXPECT_EQ(debug_did_fill, 0);

	// A size with its marker elsewhere fills again.
	EXPECT_EQ(fast_strcpy_s((char *)buf, 20, "q"), 0);
	EXPECT_EQ(debug_did_fill, 1);
	// For size 20 the marker would be at byte 16, where 0x11 still stands, so the rest is filled
	// again. The fill covers bytes 2 to 15 and overwrites the old marker at 12.
	EXPECT_TRUE(allFill(buf + 2, 14));
	EXPECT_EQ(wordAt(buf + 16) >> 24, 252u);
}

TEST(FastStrcpy, FillStopsAt16K)
{
	static unsigned char big[20000];
	memset(big, 0x11, sizeof(big));
	EXPECT_EQ(fast_strcpy_s((char *)big, sizeof(big), "ab"), 0);
	// At most 0x4000 (16384) bytes are filled after the terminator. Bytes 16387 to 19995 keep
	// 0x11, and the marker takes the last four.
	EXPECT_TRUE(allFill(big + 3, 0x4000));
	EXPECT_EQ(big[3 + 0x4000], 0x11);
	EXPECT_EQ(big[19995], 0x11);
	EXPECT_EQ(wordAt(big + 19996) >> 24, 252u);

	HkAssertRecorder rec;
	memset(big, 0x11, sizeof(big));
	EXPECT_EQ(fast_strcpy_s((char *)big, sizeof(big), NULL), 22);
	// A null source leaves an empty string, so the fill starts at byte 1 and has the same limit.
	EXPECT_TRUE(allFill(big + 1, 0x4000));
	EXPECT_EQ(big[1 + 0x4000], 0x11);
}

TEST(FastStrcpy, TooSmallLeavesEmptyAndReports)
{
	HkAssertRecorder rec;
	unsigned char buf[8];
	memset(buf, 0x11, sizeof(buf));
	// Four characters need five bytes with the terminator. The result is an empty string, not a
	// cut one, and the fill stays within the 4 bytes given.
	EXPECT_EQ(fast_strcpy_s((char *)buf, 4, "abcd"), 34);
	EXPECT_EQ(buf[0], 0);
	EXPECT_TRUE(allFill(buf + 1, 3));
	EXPECT_EQ(buf[4], 0x11);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg,
		"fast_strcpy_s - Buffer is too small, 4 _SizeInBytes, left to copy of \"\", _Dst \"abcd\" ");
	EXPECT_EQ(debug_strcpy_failed_dst, (char *)buf);
	EXPECT_EQ(debug_strcpy_failed_size, 4u);

	rec.clear();
	char small[4];
	EXPECT_EQ(fast_strcpy_s(small, 4, "abcdefgh"), 34);
	EXPECT_STREQ(small, "");
	ASSERT_EQ(rec.errors(), 1);
	// The message quotes the text copied so far and the part that was left, although the buffer
	// itself is empty after the call.
	EXPECT_STREQ(rec.last().msg,
		"fast_strcpy_s - Buffer is too small, 4 _SizeInBytes, left to copy of \"efgh\", _Dst \"abcd\" ");
}

TEST(FastStrcpy, ExactFitAndUnknownSizes)
{
	char buf[8] = "zzzzzzz";
	EXPECT_EQ(fast_strcpy_s(buf, 4, "abc"), 0);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(buf[4], 'z');

	char big[64];
	memset(big, 'q', sizeof(big));
	// This size and 0xFFFFFFFF stand for an unknown size: a fill or marker based on them would run
	// past the 64 real bytes.
	EXPECT_EQ(fast_strcpy_s(big, 0x7FFFFFFFu, "abc"), 0);
	EXPECT_STREQ(big, "abc");
	EXPECT_EQ(big[4], 'q');
	memset(big, 'q', sizeof(big));
	EXPECT_EQ(fast_strcpy_s(big, 0xFFFFFFFFu, "abc"), 0);
	EXPECT_EQ(big[4], 'q');
	// The flag reads 1 although big[4] was not filled, so it does not prove by itself that bytes
	// were written.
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
	EXPECT_EQ(fast_strcpy_s(buf, 0, "a"), 22);
	// With size 0 not even a terminator may be written, so the old text stays.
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
	// One assert each for the null destination, the zero size and the null source.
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
	// The recorded size includes the terminator: 5 + 1.
	EXPECT_EQ(debug_strdup_size, 6u);
	memTrackFree(a, 1);
	char *b = strdup("xy", __FILE__, __LINE__);
	EXPECT_STREQ(b, "xy");
	memTrackFree(b, 1);
	EXPECT_EQ(strdup((const char *)NULL), nullptr);

	char *c = strndup("hello", 3);
	EXPECT_STREQ(c, "hel");
	memTrackFree(c, 1);
	// The limit is a maximum; a shorter string is copied as it is.
	char *d = strndup("hi", 10);
	EXPECT_STREQ(d, "hi");
	memTrackFree(d, 1);
	EXPECT_EQ(strndup((const char *)NULL, 3), nullptr);

	char *e = strdup_special("special", MEMTRACK_HEAP_CHURN);
	EXPECT_STREQ(e, "special");
	EXPECT_EQ(debug_strdup_special_size, 8u);
	// Freed with the same heap value it was allocated with.
	memTrackFree(e, MEMTRACK_HEAP_CHURN);
	char *f = strndup_special("special", 4, MEMTRACK_HEAP_CHURN, __FILE__, __LINE__);
	EXPECT_STREQ(f, "spec");
	memTrackFree(f, MEMTRACK_HEAP_CHURN);
}

TEST(FastString, Parsers)
{
	// Leading spaces are skipped but a tab is not, so "\t5" gives 0. A blank after the sign also
	// gives 0, and 2147483648 wraps to INT32_MIN.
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
	// The unsigned parser does not accept a minus sign; the result is 0, not a wrapped value.
	EXPECT_EQ(fast_atoui64("-5"), 0u);

	EXPECT_DOUBLE_EQ(fast_atof("-1.25"), -1.25);
	EXPECT_DOUBLE_EQ(fast_atof("3.5e0"), 3.5);
	EXPECT_DOUBLE_EQ(fast_atof("1e3"), 1000.0);
	EXPECT_DOUBLE_EQ(fast_atof("2.5e2"), 250.0);
	EXPECT_DOUBLE_EQ(fast_atof(""), 0.0);
	EXPECT_DOUBLE_EQ(fast_atof("42"), 42.0);
	EXPECT_DOUBLE_EQ(fast_atof("+4.5"), 4.5); // "+" goes to the runtime's atof
}

TEST(FastString, Compares)
{
	EXPECT_EQ(fast_stricmp("Hello", "hELLO"), 0);
	EXPECT_LT(fast_stricmp("abc", "abd"), 0);
	EXPECT_GT(fast_stricmp("abc", "ab"), 0);
	// The bracket follows Z directly in ASCII, so it checks the upper end of the folded range.
	EXPECT_EQ(fast_stricmp("a[", "A["), 0);
	EXPECT_NE(fast_stricmp("\xC4", "\xE4"), 0); // ASCII folding only
	// The difference is taken after folding to lower case: 25, where the raw bytes would give -7.
	EXPECT_EQ(fast_stricmp("Z", "a"), 'z' - 'a');
	EXPECT_EQ(fast_strnicmp("ABCx", "abcy", 3), 0);
	EXPECT_NE(fast_strnicmp("ABCx", "abcy", 4), 0);
	EXPECT_EQ(fast_strnicmp("a", "b", 0), 0);
	EXPECT_EQ(fast_stricmp_nounderscore("_a_b", "AB"), 0);
	EXPECT_EQ(fast_stricmp_nounderscore("max_speed", "MaxSpeed"), 0);
	// Trailing underscores are skipped too, so the end of both strings is still found together.
	EXPECT_EQ(fast_stricmp_nounderscore("a__", "A"), 0);
	EXPECT_NE(fast_stricmp_nounderscore("ab", "a"), 0);
}

TEST(FastString, EditingHelpers)
{
	char up[] = "abc_XYZ\xe4";
	EXPECT_EQ(fast_strupr(up), up);
	EXPECT_STREQ(up, "ABC_XYZ\xe4");

	char cat[6] = "abc";
	// Six bytes hold five characters and the terminator, so "de" is all that fits. The result is
	// the new length, not the length wanted.
	EXPECT_EQ(fast_strcat_trunc(cat, 6, "defg"), 5u);
	EXPECT_STREQ(cat, "abcde");
	char cat2[8] = "ab";
	EXPECT_EQ(fast_strcat_trunc(cat2, 8, "cd"), 4u);
	EXPECT_STREQ(cat2, "abcd");

	char *e = NULL;
	estrAppendStripUnderscores("max_speed__x", &e);
	EXPECT_STREQ(e, "maxspeedx");
	estrAppendStripUnderscores(NULL, &e);
	// Neither null nor a text of underscores alone adds anything; the string keeps its 9
	// characters until the y arrives.
	estrAppendStripUnderscores("___", &e);
	estrAppendStripUnderscores("_y", &e);
	EXPECT_STREQ(e, "maxspeedxy");
	EXPECT_EQ(estrLength(&e), 10u);
	estrDestroy(&e);

	char s[] = "__a_b__c_";
	EXPECT_STREQ(strStripUnderscores(s), "abc");
	EXPECT_STREQ(StringStripUnderscoresStatic("Get_Log_Dir"), "GetLogDir");

	HkAssertRecorder rec;
	char longText[1100];
	memset(longText, 'x', sizeof(longText) - 1);
	longText[sizeof(longText) - 1] = 0;
	// 1099 characters are too many for the static buffer: the result is empty, not cut, and one
	// error is raised.
	EXPECT_STREQ(StringStripUnderscoresStatic(longText), "");
	EXPECT_EQ(rec.errors(), 1);
}
