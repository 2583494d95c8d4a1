// BitArray and word bit sets.
//
// Bytes above highest are kept zero (the combining calls clear what they
// leave behind), so raising highest never brings old bits back into view.
#include "bitarray.h"

#include <stddef.h>
#include <string.h>

#include "intrinsics.h"
#include "memtrack.h"
#include "superassert.h"

// Stores sets of bits in one heap block behind a small header, and offers similar operations on
// caller-owned arrays of 32-bit words. In a BitArray, last fixes the capacity while highest is
// only an upper bound on where set bits may lie: setting a bit raises it, and testing and counting
// stop at it. Capacity comes in whole bytes, so bits beyond the requested number, up to the end of
// the last byte, are usable and get counted. Resizing may move the block, so those calls take the
// address of the caller's pointer, and other copies of that pointer go stale.
#define BA_HEADER_BYTES offsetof(BitArray, bytes)

static inline uint32_t popCount32(uint32_t v)
{
	// Each 2-bit pair becomes its own count: 11 minus 01 gives 10, that is 2.
	v = v - ((v >> 1) & 0x55555555u);
	v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
	// A nibble pair sums to at most 8, which still fits in four bits, so masking after the add is
	// enough.
	v = (v + (v >> 4)) & 0x0F0F0F0Fu;
	// The multiply adds all four byte counts into the top byte; the largest sum, 32, cannot
	// overflow it.
	return (v * 0x01010101u) >> 24;
}

static inline uint32_t lastByteFor(uint32_t numBits)
{
	// (n + 7) / 8 - 1 without overflow; 0 for n = 0
	return numBits ? (numBits - 1) / 8 : 0;
}

static inline uint32_t minU32(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}

static void baClearAbove(BitArray *ba, uint32_t from, uint32_t through)
{
	if (from <= through && from <= ba->last)
		memset(ba->bytes + from, 0, minU32(through, ba->last) - from + 1);
}

BitArray *baCreate_dbg(uint32_t numBits, const char *file, int line)
{
	// Zero bits still yields last = 0, so an array has at least one byte and loops up to highest
	// need no empty case.
	uint32_t last = lastByteFor(numBits);
	BitArray *ba = (BitArray *)memTrackCalloc(1, BA_HEADER_BYTES + (size_t)last + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	// The bytes are zeroed, yet starting the bound at the top is valid because highest need not be
	// exact.
	ba->highest = last;
	ba->last = last;
	return ba;
}

void baDestroy(BitArray *ba)
{
	if (ba)
		memTrackFree(ba, MEMTRACK_BLOCK_ORDINARY);
}

static void baSetByteCapacity(BitArray **pba, uint32_t last, const char *file, int line)
{
	BitArray *ba = *pba;
	uint32_t oldLast = ba->last;
	if (last == oldLast)
		return;
	ba = (BitArray *)memTrackRealloc(ba, BA_HEADER_BYTES + (size_t)last + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	// Only the added bytes need zeroing; without it, raising highest later would expose leftover
	// memory as set bits.
	if (last > oldLast)
		memset(ba->bytes + oldLast + 1, 0, last - oldLast);
	ba->last = last;
	// After shrinking, highest must not point past the block; bits in the dropped bytes are lost.
	if (ba->highest > last)
		ba->highest = last;
	*pba = ba;
}

void baResize_dbg(BitArray **pba, uint32_t numBits, const char *file, int line)
{
	if (!HK_CHECK(pba, "ba", NULL))
		return;
	if (!*pba) {
		*pba = baCreate_dbg(numBits, file, line);
		return;
	}
	baSetByteCapacity(pba, lastByteFor(numBits), file, line);
}

void baGrow_dbg(BitArray **pba, uint32_t numBits, const char *file, int line)
{
	if (!HK_CHECK(pba, "ba", NULL))
		return;
	// For 70 bits: last byte 8, so 9 bytes, rounded up to 16, which gives last = 15.
	uint32_t bytes = lastByteFor(numBits) + 1;
	uint32_t pow2 = 1;
	while (pow2 < bytes && pow2 < 0x80000000u)
		pow2 <<= 1;
	if (pow2 < bytes)
		pow2 = bytes;
	// At 0x20000000 bytes the bit count would wrap to 0; 0xFFFFFFFF bits map to that same byte
	// count.
	if (!*pba) {
		*pba = baCreate_dbg(pow2 < 0x20000000u ? pow2 * 8u : 0xFFFFFFFFu, file, line);
		return;
	}
	if (pow2 - 1 > (*pba)->last)
		baSetByteCapacity(pba, pow2 - 1, file, line);
}

int baSetBit(BitArray *ba, uint32_t bit)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	uint32_t byte = bit >> 3;
	if (byte > ba->last)
		return 0;
	uint8_t mask = (uint8_t)(1u << (bit & 7));
	int was = (ba->bytes[byte] & mask) != 0;
	ba->bytes[byte] |= mask;
	// Without this, baTestBit and baCountSet would stop short of the new bit.
	if (byte > ba->highest)
		ba->highest = byte;
	return was ? 1 : 2;
}

static void baLowerHighest(BitArray *ba)
{
	uint32_t h = ba->highest;
	while (h > 0 && !ba->bytes[h])
		h--;
	ba->highest = h;
}

int baClearBit(BitArray *ba, uint32_t bit)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	uint32_t byte = bit >> 3;
	if (byte > ba->last)
		return 0;
	// Bytes above highest are zero, so the bit is already clear.
	if (byte > ba->highest)
		return 1;
	uint8_t mask = (uint8_t)(1u << (bit & 7));
	if (!(ba->bytes[byte] & mask))
		return 1;
	ba->bytes[byte] &= (uint8_t)~mask;
	// The bound can only tighten when its own byte has just become empty; the walk down stops at
	// byte 0.
	if (byte == ba->highest && !ba->bytes[byte])
		baLowerHighest(ba);
	// Bit 3 has mask 8 and returns 9; even bit 0 returns 2, so a change stays distinct from 1.
	return 1 + mask;
}

int baSetOrClearBit(BitArray *ba, uint32_t bit, int set)
{
	return set ? baSetBit(ba, bit) : baClearBit(ba, bit);
}

// Byte range [first, lastByte] of a bit run and the masks of its end bytes;
// false for an empty run or one that passes the last byte.
static bool baRun(const BitArray *ba, uint32_t start, uint32_t count, uint32_t *first, uint32_t *lastByte,
	uint8_t *firstMask, uint8_t *lastMask)
{
	if (!count)
		return false;
	// Computed in 64 bits so that a large start plus count cannot wrap and pass the range check.
	// Start 6 with count 5 ends at bit 10: bytes 0 to 1, first mask 0xC0, last mask 0x07.
	uint64_t end = (uint64_t)start + count - 1;
	if ((end >> 3) > ba->last)
		return false;
	*first = start >> 3;
	*lastByte = (uint32_t)(end >> 3);
	*firstMask = (uint8_t)(0xFFu << (start & 7));
	*lastMask = (uint8_t)(0xFFu >> (7 - (uint32_t)(end & 7)));
	return true;
}

// The bits of byte i that a run from baRun covers.
static inline uint8_t baRunByteMask(uint32_t i, uint32_t first, uint32_t lastByte, uint8_t firstMask, uint8_t lastMask)
{
	// A run inside one byte takes both masks: bits 2 to 4 give 0xFC & 0x1F = 0x1C.
	uint8_t mask = 0xFF;
	if (i == first)
		mask &= firstMask;
	if (i == lastByte)
		mask &= lastMask;
	return mask;
}

int baSetRange(BitArray *ba, uint32_t start, uint32_t count)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	uint32_t first, lastByte;
	uint8_t firstMask, lastMask;
	if (!baRun(ba, start, count, &first, &lastByte, &firstMask, &lastMask))
		return 0;
	int result = 1;
	for (uint32_t i = first; i <= lastByte; i++) {
		uint8_t mask = baRunByteMask(i, first, lastByte, firstMask, lastMask);
		if (i > ba->highest || !(ba->bytes[i] & mask))
			result = 2;
		if (i > ba->highest)
			ba->bytes[i] = mask; // bytes above highest are zero
		else
			ba->bytes[i] |= mask;
	}
	if (lastByte > ba->highest)
		ba->highest = lastByte;
	return result;
}

int baClearRange(BitArray *ba, uint32_t start, uint32_t count)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	uint32_t first, lastByte;
	uint8_t firstMask, lastMask;
	if (!baRun(ba, start, count, &first, &lastByte, &firstMask, &lastMask))
		return 0;
	int result = 1;
	for (uint32_t i = first; i <= lastByte; i++) {
		uint8_t mask = baRunByteMask(i, first, lastByte, firstMask, lastMask);
		if (i <= ba->highest && (ba->bytes[i] & mask)) {
			result = 2;
			ba->bytes[i] &= (uint8_t)~mask;
		}
	}
	if (lastByte > ba->highest)
		ba->highest = lastByte;
	return result;
}

int baAndNot(BitArray *target, const BitArray *mask)
{
	if (!HK_CHECK(target && mask, "target && mask", NULL))
		return 0;
	// Past either bound one side is zero, so there is nothing to clear. The target's highest is
	// left alone and may end up looser than needed.
	uint32_t n = minU32(target->highest, mask->highest);
	int result = 1;
	for (uint32_t i = 0; i <= n; i++) {
		if (target->bytes[i] & mask->bytes[i]) {
			result = 2;
			target->bytes[i] &= (uint8_t)~mask->bytes[i];
		}
	}
	return result;
}

void baSetAll(BitArray *ba)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return;
	// Fills the spare bits of the last byte too: an array created for 10 bits then counts 16.
	memset(ba->bytes, 0xFF, (size_t)ba->last + 1);
	ba->highest = ba->last;
}

void baClearAll(BitArray *ba)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return;
	// Stopping at highest is enough, since the bytes above it are already zero.
	memset(ba->bytes, 0, (size_t)ba->highest + 1);
	ba->highest = 0;
}

void baInvert(BitArray *ba)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return;
	// Runs through last, not highest, because the zero tail must turn into ones as well.
	for (uint32_t i = 0; i <= ba->last; i++)
		ba->bytes[i] = (uint8_t)~ba->bytes[i];
	ba->highest = ba->last;
}

uint32_t baTestBit(const BitArray *ba, uint32_t bit)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	uint32_t byte = bit >> 3;
	if (byte > ba->highest)
		return 0;
	return ba->bytes[byte] & (1u << (bit & 7));
}

uint32_t baCountSet(const BitArray *ba)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	uint32_t n = 0;
	uint32_t end = ba->highest + 1;
	uint32_t i = 0;
	for (; i + 4 <= end; i += 4) {
		uint32_t w;
		// memcpy allows any alignment, and byte order does not affect the count. With highest = 6,
		// one word and three single bytes are summed.
		memcpy(&w, ba->bytes + i, 4);
		n += popCount32(w);
	}
	for (; i < end; i++)
		n += popCount32(ba->bytes[i]);
	return n;
}

uint32_t baGetCapacityBits(const BitArray *ba)
{
	if (!HK_CHECK(ba, "ba", NULL))
		return 0;
	return (ba->last + 1) * 8u;
}

void baOr(const BitArray *array1, const BitArray *array2, BitArray *output)
{
	if (!HK_CHECK(array1 && array2 && output, "array1 && array2 && output", NULL))
		return;
	uint32_t n = array1->highest > array2->highest ? array1->highest : array2->highest;
	// The result is also limited to the smallest capacity of the three arrays.
	n = minU32(minU32(n, array1->last), minU32(array2->last, output->last));
	// Saved first because output may be one of the inputs, whose highest the loop still reads.
	uint32_t oldHighest = output->highest;
	for (uint32_t i = 0; i <= n; i++) {
		uint8_t a = i <= array1->highest ? array1->bytes[i] : 0;
		uint8_t b = i <= array2->highest ? array2->bytes[i] : 0;
		output->bytes[i] = (uint8_t)(a | b);
	}
	baClearAbove(output, n + 1, oldHighest);
	output->highest = n;
}

void baAnd(const BitArray *array1, const BitArray *array2, BitArray *output)
{
	if (!HK_CHECK(array1 && array2 && output, "array1 && array2 && output", NULL))
		return;
	// Above the lower bound one operand is zero, so the result there is zero too.
	uint32_t n = minU32(minU32(array1->highest, array2->highest), output->last);
	uint32_t oldHighest = output->highest;
	for (uint32_t i = 0; i <= n; i++)
		output->bytes[i] = (uint8_t)(array1->bytes[i] & array2->bytes[i]);
	baClearAbove(output, n + 1, oldHighest);
	output->highest = n;
}

void baCopy(const BitArray *input, BitArray *output)
{
	if (!HK_CHECK(input && output, "input && output", NULL))
		return;
	// memcpy must not be given overlapping buffers.
	if (input == output)
		return;
	uint32_t copied = minU32(input->last, output->last) + 1;
	uint32_t oldHighest = output->highest;
	memcpy(output->bytes, input->bytes, copied);
	// A larger output keeps old bits past the copied part; they have to go before highest is
	// lowered.
	baClearAbove(output, copied, oldHighest);
	output->highest = minU32(input->highest, output->last);
}

int baEqual(const BitArray *array1, const BitArray *array2)
{
	if (!HK_CHECK(array1 && array2, "array1 && array2", NULL))
		return 0;
	// Compares the bytes both arrays have, not up to highest, since equal contents can carry
	// different bounds.
	return memcmp(array1->bytes, array2->bytes, (size_t)minU32(array1->last, array2->last) + 1) == 0;
}

// ---- Word bit sets ----

int wordBitsFindNext(const uint32_t *words, uint32_t count, int after)
{
	// Widened so that INT_MAX does not overflow; passing -1 starts the search at bit 0.
	int64_t start = (int64_t)after + 1;
	if (start < 0)
		start = 0;
	if ((uint64_t)start >= (uint64_t)count * 32u)
		return -1;
	uint32_t w = (uint32_t)(start >> 5);
	// Drops the bits at or before after: with after = 33 the search starts in word 1 with its bits
	// 0 and 1 masked off.
	uint32_t bits = words[w] & (0xFFFFFFFFu << (start & 31));
	for (;;) {
		if (bits)
			return (int)(w * 32u + hkCtzNonZero32(bits));
		if (++w >= count)
			return -1;
		bits = words[w];
	}
}

int wordBitsTest(const uint32_t *words, uint32_t count, uint32_t bit)
{
	if ((bit >> 5) >= count)
		return 0;
	return (words[bit >> 5] >> (bit & 31)) & 1;
}

void wordBitsSetOrClear(uint32_t *words, uint32_t count, uint32_t bit, int set)
{
	if ((bit >> 5) >= count)
		return;
	if (set)
		words[bit >> 5] |= 1u << (bit & 31);
	else
		words[bit >> 5] &= ~(1u << (bit & 31));
}

void wordBitsClearAll(uint32_t *words, uint32_t count)
{
	memset(words, 0, (size_t)count * 4);
}

void wordBitsCopy(const uint32_t *from, uint32_t *to, uint32_t count)
{
	// memmove, so the two word ranges may overlap.
	memmove(to, from, (size_t)count * 4);
}

uint32_t wordBitsPopCount(const uint32_t *words, uint32_t count)
{
	uint32_t n = 0;
	for (uint32_t i = 0; i < count; i++)
		n += popCount32(words[i]);
	return n;
}

uint32_t wordBitsCount(const uint32_t *words, uint32_t count, int set)
{
	uint32_t n = wordBitsPopCount(words, count);
	// Clear bits are counted over full words: 2 words with 5 set bits give 59.
	return set ? n : count * 32u - n;
}
