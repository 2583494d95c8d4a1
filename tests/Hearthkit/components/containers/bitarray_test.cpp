// BitArray: sizes, return codes, the high-water byte and the combining
// calls; word bit sets at word boundaries.
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "bitarray.h"

namespace {

TEST(BitArray, CreateSizes)
{
	struct { uint32_t bits, last, capacity; } cases[] = {
		{0, 0, 8}, {1, 0, 8}, {8, 0, 8}, {9, 1, 16}, {32, 3, 32}, {33, 4, 40},
	};
	for (const auto &c : cases) {
		BitArray *ba = baCreate(c.bits);
		EXPECT_EQ(ba->last, c.last) << c.bits;
		EXPECT_EQ(ba->highest, c.last) << c.bits;
		EXPECT_EQ(baGetCapacityBits(ba), c.capacity) << c.bits;
		EXPECT_EQ(baCountSet(ba), 0u);
		baDestroy(ba);
	}
	baDestroy(NULL);
}

TEST(BitArray, SetClearReturnCodesAndHighWater)
{
	BitArray *ba = baCreate(32);
	baClearAll(ba);
	EXPECT_EQ(ba->highest, 0u);
	EXPECT_EQ(baSetBit(ba, 20), 2);
	EXPECT_EQ(ba->highest, 2u);
	EXPECT_EQ(baSetBit(ba, 20), 1);
	EXPECT_EQ(baTestBit(ba, 20), 1u << 4);
	EXPECT_EQ(baClearBit(ba, 20), 1 + 16);
	EXPECT_EQ(ba->highest, 0u);
	EXPECT_EQ(baClearBit(ba, 20), 1);
	EXPECT_EQ(baTestBit(ba, 20), 0u);
	// A stray byte above highest is not read by the test.
	ba->bytes[2] = 0x10;
	EXPECT_EQ(baTestBit(ba, 20), 0u);
	ba->bytes[2] = 0;

	// Out of range: byte 4 of a four-byte array.
	EXPECT_EQ(baSetBit(ba, 32), 0);
	EXPECT_EQ(baClearBit(ba, 32), 0);
	EXPECT_EQ(baSetBit(ba, 31), 2);
	EXPECT_EQ(baSetOrClearBit(ba, 7, 1), 2);
	EXPECT_EQ(baSetOrClearBit(ba, 7, 0), 1 + 128);
	// Clearing the top bit moves highest down to the next non-zero byte.
	EXPECT_EQ(baSetBit(ba, 9), 2);
	EXPECT_EQ(ba->highest, 3u);
	EXPECT_EQ(baClearBit(ba, 31), 1 + 128);
	EXPECT_EQ(ba->highest, 1u);
	// Clearing a bit below the highest byte keeps highest.
	EXPECT_EQ(baSetBit(ba, 30), 2);
	EXPECT_EQ(baClearBit(ba, 9), 1 + 2);
	EXPECT_EQ(ba->highest, 3u);
	EXPECT_EQ(baCountSet(ba), 1u);
	baDestroy(ba);
}

TEST(BitArray, Ranges)
{
	BitArray *ba = baCreate(64);
	baClearAll(ba);
	EXPECT_EQ(baSetRange(ba, 3, 0), 0);
	EXPECT_EQ(baSetRange(ba, 60, 5), 0);        // passes the last byte
	EXPECT_EQ(baSetRange(ba, 0xFFFFFFF0u, 0x20), 0);
	EXPECT_EQ(baSetRange(ba, 5, 10), 2);         // bits 5..14
	EXPECT_EQ(ba->highest, 1u);
	EXPECT_EQ(ba->bytes[0], 0xE0);
	EXPECT_EQ(ba->bytes[1], 0x7F);
	EXPECT_EQ(baCountSet(ba), 10u);
	// Every byte of the run already has a run bit: 1.
	baClearBit(ba, 6);
	EXPECT_EQ(baSetRange(ba, 5, 10), 1);
	EXPECT_EQ(baCountSet(ba), 10u);
	// One byte of the run without any run bit: 2.
	EXPECT_EQ(baSetRange(ba, 10, 8), 2);         // byte 2 gains bits 16, 17
	EXPECT_EQ(ba->highest, 2u);
	EXPECT_EQ(baClearRange(ba, 20, 12), 1);      // nothing set there
	EXPECT_EQ(ba->highest, 3u);                  // raised to the run's byte
	EXPECT_EQ(baClearRange(ba, 0, 64), 2);
	EXPECT_EQ(baCountSet(ba), 0u);
	EXPECT_EQ(baSetRange(ba, 63, 1), 2);
	EXPECT_EQ(ba->highest, 7u);
	EXPECT_EQ(baTestBit(ba, 63), 128u);
	baDestroy(ba);
}

TEST(BitArray, WholeArrayCalls)
{
	BitArray *ba = baCreate(20);   // 3 bytes
	baSetAll(ba);
	EXPECT_EQ(ba->highest, 2u);
	EXPECT_EQ(baCountSet(ba), 24u);
	baClearAll(ba);
	EXPECT_EQ(baCountSet(ba), 0u);
	baSetBit(ba, 1);
	baInvert(ba);
	EXPECT_EQ(ba->highest, 2u);
	EXPECT_EQ(baCountSet(ba), 23u);
	EXPECT_EQ(baTestBit(ba, 1), 0u);

	BitArray *mask = baCreate(20);
	baClearAll(mask);
	EXPECT_EQ(baAndNot(ba, mask), 1);
	baSetBit(mask, 1);
	EXPECT_EQ(baAndNot(ba, mask), 1);
	baSetBit(mask, 17);
	EXPECT_EQ(baAndNot(ba, mask), 2);
	EXPECT_EQ(baTestBit(ba, 17), 0u);
	EXPECT_EQ(baCountSet(ba), 22u);
	baDestroy(mask);
	baDestroy(ba);
}

TEST(BitArray, OrAndCopyEqual)
{
	BitArray *a = baCreate(32), *b = baCreate(64), *out = baCreate(24);
	baClearAll(a);
	baClearAll(b);
	baSetAll(out);
	baSetBit(a, 3);
	baSetBit(b, 12);
	baSetBit(b, 50);   // beyond out's last byte
	baOr(a, b, out);
	EXPECT_EQ(out->highest, 2u); // min(max(0, 6), 3, 7, 2)
	EXPECT_EQ(out->bytes[0], 0x08);
	EXPECT_EQ(out->bytes[1], 0x10);
	EXPECT_EQ(baCountSet(out), 2u);

	baSetBit(a, 12);
	baAnd(a, b, out);
	EXPECT_EQ(out->highest, 1u); // min(min(1, 6), 2)
	EXPECT_EQ(baCountSet(out), 1u);
	EXPECT_NE(baTestBit(out, 12), 0u);
	// What the combination left above highest does not come back into view.
	baSetBit(out, 23);
	EXPECT_EQ(baCountSet(out), 2u);
	EXPECT_EQ(baTestBit(out, 16), 0u);

	BitArray *c = baCreate(16);
	baCopy(b, c);
	EXPECT_EQ(c->highest, 1u);
	EXPECT_EQ(baCountSet(c), 1u);
	EXPECT_EQ(baEqual(b, c), 1);   // first two bytes
	baSetBit(c, 0);
	EXPECT_EQ(baEqual(b, c), 0);
	// Copying a shorter array into a longer one leaves no old bit behind.
	BitArray *longer = baCreate(64);
	baSetAll(longer);
	baCopy(c, longer);
	EXPECT_EQ(longer->highest, 1u);
	EXPECT_EQ(baCountSet(longer), 2u);
	baSetBit(longer, 63);
	EXPECT_EQ(baCountSet(longer), 3u);
	baDestroy(longer);
	baDestroy(a);
	baDestroy(b);
	baDestroy(out);
	baDestroy(c);
}

TEST(BitArray, ResizeAndGrow)
{
	BitArray *ba = NULL;
	baResize(&ba, 20);
	ASSERT_NE(ba, nullptr);
	EXPECT_EQ(ba->last, 2u);
	baClearAll(ba);
	baSetBit(ba, 19);
	baResize(&ba, 100);
	EXPECT_EQ(ba->last, 12u);
	EXPECT_EQ(ba->highest, 2u);
	EXPECT_NE(baTestBit(ba, 19), 0u);
	baSetBit(ba, 99);
	EXPECT_EQ(baCountSet(ba), 2u);
	baResize(&ba, 8);
	EXPECT_EQ(ba->last, 0u);
	EXPECT_EQ(ba->highest, 0u);
	baResize(&ba, 100);
	EXPECT_EQ(baCountSet(ba), 0u);   // regrown bytes are zero
	baDestroy(ba);

	BitArray *g = NULL;
	baGrow(&g, 20);                   // 3 bytes -> 4
	EXPECT_EQ(g->last, 3u);
	baGrow(&g, 41);                   // 6 bytes -> 8
	EXPECT_EQ(g->last, 7u);
	baGrow(&g, 8);                    // never shrinks
	EXPECT_EQ(g->last, 7u);
	baDestroy(g);
}

TEST(BitArray, NullArraysAssert)
{
	HkAssertRecorder rec;
	EXPECT_EQ(baSetBit(NULL, 1), 0);
	EXPECT_STREQ(rec.last().expr, "ba");
	BitArray *a = baCreate(8);
	baOr(a, NULL, a);
	EXPECT_STREQ(rec.last().expr, "array1 && array2 && output");
	EXPECT_EQ(baAndNot(a, NULL), 0);
	EXPECT_STREQ(rec.last().expr, "target && mask");
	baCopy(NULL, a);
	EXPECT_STREQ(rec.last().expr, "input && output");
	EXPECT_EQ(baEqual(a, NULL), 0);
	EXPECT_STREQ(rec.last().expr, "array1 && array2");
	EXPECT_EQ(rec.count(), 5);
	baDestroy(a);
}

TEST(WordBits, WordBoundaries)
{
	uint32_t w[3];
	wordBitsClearAll(w, 3);
	EXPECT_EQ(wordBitsFindNext(w, 3, -1), -1);
	for (uint32_t b : {0u, 31u, 32u, 63u, 95u})
		wordBitsSetOrClear(w, 3, b, 1);
	wordBitsSetOrClear(w, 3, 96, 1);   // outside: nothing
	EXPECT_EQ(w[0], 0x80000001u);
	EXPECT_EQ(w[1], 0x80000001u);
	EXPECT_EQ(w[2], 0x80000000u);
	struct { int after, next; } cases[] = {
		{-1, 0}, {0, 31}, {30, 31}, {31, 32}, {32, 63}, {63, 95}, {94, 95}, {95, -1}, {200, -1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(wordBitsFindNext(w, 3, c.after), c.next) << c.after;
	EXPECT_EQ(wordBitsTest(w, 3, 31), 1);
	EXPECT_EQ(wordBitsTest(w, 3, 33), 0);
	EXPECT_EQ(wordBitsTest(w, 3, 96), 0);
	EXPECT_EQ(wordBitsTest(w, 3, 0xFFFFFFFFu), 0);
	EXPECT_EQ(wordBitsPopCount(w, 3), 5u);
	EXPECT_EQ(wordBitsCount(w, 3, 1), 5u);
	EXPECT_EQ(wordBitsCount(w, 3, 0), 91u);
	uint32_t copy[3] = {0, 0, 0};
	wordBitsCopy(w, copy, 3);
	EXPECT_EQ(memcmp(w, copy, sizeof w), 0);
	wordBitsSetOrClear(w, 3, 32, 0);
	EXPECT_EQ(wordBitsFindNext(w, 3, 31), 63);
	// Zero words are skipped whole.
	uint32_t sparse[4] = {0, 0, 0, 1u << 7};
	EXPECT_EQ(wordBitsFindNext(sparse, 4, 5), 103);
}

} // namespace
