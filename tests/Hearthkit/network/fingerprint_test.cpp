// Fingerprint tables: sizes, the table checksum, insertion along the
// overflow chain and lookup.
#include "hk_test.h"

#include <stdarg.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "quickprintf.h"
#include "timing.h"

namespace {

// Text from successive hook calls is joined here, so it must be cleared before a capture whose
// whole text is compared.
std::string gPrinted;
int capturePrint(const char *format, va_list args)
{
	char buf[512];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gPrinted += buf;
	return (int)strlen(buf);
}

} // namespace

// An entry of the prime list is passed over when it equals the request: 11 gives 19 and 251 gives
// 367, while 250 still gives 251.
TEST(FingerprintTable, SizesComeFromThePrimeList)
{
	// clang-format off
	struct { int minSize, size; } cases[] = {
		{ 0, 11 }, { 10, 11 }, { 11, 19 }, { 12, 19 }, { 250, 251 }, { 251, 367 }, { 1000000, 1215497 },
	};
	// clang-format on
	for (const auto &c : cases) {
		FingerPrintTable *t = fingerprintTableCreate();
		fingerprintTableInit(t, c.minSize, 8);
		EXPECT_EQ(t->size, c.size) << c.minSize;
		EXPECT_EQ(t->keyLength, 8);
		EXPECT_EQ(t->used, 0);
		fingerprintTableDestroy(t);
	}
}

TEST(FingerprintTable, ChecksumAndRoll)
{
	const uint8_t b[] = { 0, 1, 2, 3 };
	// The low 16 bits sum the bytes' table values and the high 16 bits sum those running sums, so
	// a single byte puts the same number in both halves.
	EXPECT_EQ(fingerprintChecksum(1, b), (48337u << 16) | 48337u);
	EXPECT_EQ(fingerprintChecksum(1, b + 1), (47973u << 16) | 47973u);
	// s1 = T[2] + T[3] = 74432 -> 8896; s2 = 17090 + 8896.
	EXPECT_EQ(fingerprintChecksum(2, b + 2), (25986u << 16) | 8896u);
	EXPECT_EQ(fingerprintChecksum(0, b), 0u);

	std::mt19937 rng(8);
	std::vector<uint8_t> d(2000);
	for (auto &x : d)
		x = (uint8_t)rng();
	FingerPrintTable *t = fingerprintTableCreate();
	for (int n : { 1, 16, 300 }) {
		// The init call restarts the rolling state kept in the table, which lets one table serve
		// all three window lengths without fingerprintTableInit.
		uint32_t c = fingerprintChecksumInit(t, d.data(), n);
		EXPECT_EQ(c, fingerprintChecksum(n, d.data()));
		// Each roll moves the window on by one byte, so the calls must follow each other without
		// gaps. For n = 300 the last window starts at 1700 and ends with the data.
		for (int p = 1; p + n <= (int)d.size(); p++) {
			c = fingerprintChecksumRoll(t, d.data() + p, n);
			ASSERT_EQ(c, fingerprintChecksum(n, d.data() + p)) << n << " " << p;
		}
	}
	fingerprintTableDestroy(t);
}

TEST(FingerprintTable, InsertAndFind)
{
	std::mt19937 rng(9);
	std::vector<uint8_t> d(100 * 16);
	for (auto &x : d)
		x = (uint8_t)rng();
	FingerPrintTable *t = fingerprintTableCreate();
	fingerprintTableInit(t, 1000, 16);
	int stored = 0;
	for (int i = 0; i < 100; i++)
		stored += fingerprintTableInsert(t, d.data() + 16 * i, 16, i + 1) == 16;
	// About 100 * 99 / 2 / 1237 = 4 pairs of keys should share a slot, so 90 leaves room for bad
	// luck. A key whose slot is taken needs 32 bytes in the next table and returns 0 here.
	EXPECT_GE(stored, 90) << "1237 slots, 100 keys";
	for (int i = 0; i < 100; i++) {
		const uint8_t *key = d.data() + 16 * i;
		FingerPrintSlot *s = fingerprintTableFind(t, key, fingerprintChecksum(16, key));
		ASSERT_NE(s, nullptr) << i;
		// A slot hit by two different keys is only marked as a conflict, so its value can't be
		// tied to this key.
		if (!s->conflict) {
			EXPECT_EQ(s->value, i + 1);
			EXPECT_EQ(s->data, key);
		}
	}
	uint8_t other[16] = { 1, 2, 3 };
	FingerPrintSlot *s = fingerprintTableFind(t, other, fingerprintChecksum(16, other));
	EXPECT_TRUE(s == nullptr || s->conflict) << "an absent key is not found";
	EXPECT_EQ(fingerprintTableInsert(t, d.data(), 15, 7), 0) << "shorter than a key";
	EXPECT_EQ(t->used, stored);
	// The 101 are the 100 keys and the refused 15-byte one, which counts as an attempt too.
	EXPECT_EQ(t->attempts, 101 + t->conflicts) << "one more attempt in the next table per conflict";
	fingerprintTableDestroy(t);
}

TEST(FingerprintTable, OverflowChainGivesUpBelowDepthFive)
{
	// The same data lands in the same slot at every level: each insertion goes
	// one table deeper with twice the key, until depth 6 is full.
	std::vector<uint8_t> d(512, 0x42);
	FingerPrintTable *t = fingerprintTableCreate();
	fingerprintTableInit(t, 0, 4);
	// The key length starts at 4 and doubles per table, reaching 256 at depth 6. The eighth
	// insertion finds all seven slots taken and stores nothing.
	const int want[] = { 4, 8, 16, 32, 64, 128, 256, 0 };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(fingerprintTableInsert(t, d.data(), 512, i + 1), want[i]) << i;
	EXPECT_EQ(fingerprintTableInsert(t, d.data(), 6, 99), 0) << "too short for the second table";
	int depth = 0;
	for (FingerPrintTable *c = t; c; c = c->next)
		EXPECT_EQ(c->depth, depth++);
	EXPECT_EQ(depth, 8);

	gPrinted.clear();
	printfSetHook(capturePrint);
	fingerprintTablePrintStats(t);
	printfSetHook(nullptr);
	// The eight insertions conflict 0 + 1 + ... + 7 = 28 times and the 6-byte one once, which
	// gives 29. Attempts are 1 + ... + 7 = 28, then 7 for the eighth, as depth 7 refuses before
	// counting, then 2 for the short one: 37.
	EXPECT_EQ(gPrinted, "FingerPrintTable had:\n\t29 conflicts\n\t37 insertion attempts\n\t0 key collisions\n\t0 duplicate values"
		"\n\tDepth 0: 1/11 used\n\tDepth 1: 1/11 used\n\tDepth 2: 1/11 used\n\tDepth 3: 1/11 used"
		"\n\tDepth 4: 1/11 used\n\tDepth 5: 1/11 used\n\tDepth 6: 1/11 used\n\tDepth 7: 0/11 used");
	fingerprintTableDestroy(t);
}
