// The zip-string form of value arrays: round trips, large arrays and the
// texts that are refused.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "estring.h"

namespace {

struct EArrayTest : testing::Test
{
	void SetUp() override { Earray_InitSystem(); }
};

// A null array has size 0, and the empty range then gives an empty vector.
std::vector<int> contents32(int *a)
{
	return std::vector<int>(a, a + ea32Size(&a));
}

std::string zipOf(int *v, bool allowLarge = false)
{
	char *s = nullptr;
	ea32ToZipString(&v, &s, allowLarge);
	std::string out = s ? s : "<null>";
	estrDestroy(&s);
	return out;
}

TEST_F(EArrayTest, ZipStringRoundTrips)
{
	// 0 leaves the array null, and 8192 must still be accepted without the permission for large
	// arrays, which 9000 needs.
	const int sizes[] = { 0, 1, 3, 100, 8192 };
	for (int n : sizes) {
		SCOPED_TRACE(n);
		int *v = nullptr;
		// Odd indexes lose 3 * i * i, which mixes the signs in the long array: i = 1 gives 7916,
		// while i = 2641 gives 20914079 - 20924643 = -10564.
		for (int i = 0; i < n; i++)
			ea32Push(&v, i * 7919 - 3 * (i & 1) * i);
		std::string text = zipOf(v);
		if (n == 0)
			EXPECT_EQ(text, "0");
		else
			EXPECT_EQ(text.substr(0, text.find(' ') + 1), std::to_string(n) + " ");
		int *back = nullptr;
		EXPECT_TRUE(ea32FromZipString(&back, text.c_str(), false));
		EXPECT_EQ(contents32(back), contents32(v));
		ea32Destroy(&back);
		ea32Destroy(&v);
	}

	// The EString the text lands in has its 13-byte header.
	int *v = nullptr;
	ea32Push(&v, 1);
	char *s = nullptr;
	ea32ToZipString(&v, &s, false);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(memcmp(s - 13, "ESTR", 4), 0);
	uint32_t len;
	// The length starts at byte 8 of the 13-byte header, which is s - 5. It is copied out because
	// that address need not be aligned.
	memcpy(&len, s - 5, 4);
	EXPECT_EQ(len, strlen(s));
	EXPECT_EQ(s[-1], 0);
	ea32Destroy(&v);
	ea32ToZipString(&v, &s, false);  // replaces the text
	EXPECT_STREQ(s, "0");
	estrDestroy(&s);
}

TEST_F(EArrayTest, ZipStringLargeArrays)
{
	int *v = nullptr;
	for (int i = 0; i < 9000; i++)
		ea32Push(&v, i);
	HkAssertRecorder rec;
	std::string text = zipOf(v);
	// The size is reported as an error, but the text is produced all the same, identical to the
	// one made with permission. Reading it back without permission is what fails.
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_NE(strstr(rec.last().text, "ea32ToZipString trying to be applied to an array so big that it will be viewed as untrustworthy when decompressed"), nullptr);
	EXPECT_EQ(text.substr(0, 5), "9000 ");
	int *back = nullptr;
	EXPECT_FALSE(ea32FromZipString(&back, text.c_str(), false));
	EXPECT_EQ(back, nullptr);
	rec.clear();
	EXPECT_EQ(zipOf(v, true), text);
	EXPECT_EQ(rec.errors(), 0);
	EXPECT_TRUE(ea32FromZipString(&back, text.c_str(), true));
	EXPECT_EQ(contents32(back), contents32(v));
	ea32Destroy(&back);
	ea32Destroy(&v);
}

TEST_F(EArrayTest, ZipStringRefusals)
{
	int *three = nullptr, *five = nullptr;
	for (int i = 0; i < 3; i++)
		ea32Push(&three, i + 1);
	for (int i = 0; i < 5; i++)
		ea32Push(&five, i + 1);
	std::string z3 = zipOf(three), z5 = zipOf(five);
	// Cuts off the count and the blank, leaving just the encoded stream, which the cases below
	// pair with other counts.
	std::string b3 = z3.substr(2), b5 = z5.substr(2);
	// A sizeAfter of -1 means that the text is refused before an array is made, so the pointer
	// stays null; 0 means that decoding was tried and left an array without values.
	struct Case { const char *name; std::string text; bool allowLarge; int sizeAfter; };
	const Case cases[] = {
		{ "empty", "", false, -1 },
		{ "count without blank", "3", false, -1 },
		{ "zero with data", "0 abc", false, -1 },
		{ "zero spelled long", "00", false, -1 },
		{ "negative", "-3 " + b3, false, -1 },
		{ "too many untrusted", "9000 " + b3, false, -1 },
		{ "huge count", "2147483647 " + b3, true, -1 },
		{ "count beyond 32-bit", "99999999999 " + b3, true, -1 },
		// A refused stream leaves the array empty.
		{ "not Base64", "3 !!!!", false, 0 },
		{ "Base64 of garbage", "3 QUJDREVGR0g=", false, 0 },
		{ "truncated stream", "3 " + b3.substr(0, b3.size() / 2), false, 0 },
		{ "fewer values than announced", "4 " + b3, false, 0 },
		{ "more values than announced", "4 " + b5, false, 0 },
		// Cut before the Adler-32 trailer, and one character changed (it
		// inflated to {103, 0}): only the end of the stream verifies them.
		{ "cut before the check", "2 eNpjZ4AA", false, 0 },
		{ "one character changed", "2 eNpKZ4AAAABAAAg=", false, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int *v = nullptr;
		EXPECT_FALSE(ea32FromZipString(&v, c.text.c_str(), c.allowLarge));
		if (c.sizeAfter < 0)
			EXPECT_EQ(v, nullptr);
		else
			EXPECT_EQ(ea32Size(&v), c.sizeAfter);
		ea32Destroy(&v);
	}
	int *v = nullptr;
	EXPECT_FALSE(ea32FromZipString(&v, nullptr, false));
	// The array holds a value before the call, so a size of 0 afterwards shows that reading
	// replaces the old contents instead of adding to them.
	ea32Push(&v, 5);
	EXPECT_TRUE(ea32FromZipString(&v, "0", false));
	EXPECT_EQ(ea32Size(&v), 0);
	ea32Destroy(&v);
	ea32Destroy(&three);
	ea32Destroy(&five);
}

} // namespace
