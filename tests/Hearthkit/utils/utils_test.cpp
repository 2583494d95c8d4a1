#include "hk_test.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include <windows.h>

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
