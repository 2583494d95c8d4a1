// BitArray: a fixed-capacity array of bits in one tracked allocation, with
// the index of the highest byte that may hold set bits so that clearing,
// counting and testing skip the empty tail. Bit b lives in byte b / 8 at bit
// b mod 8 (least significant first).
//
// Word bit sets: the same kind of operations on plain arrays of 32-bit words
// (bit b in word b / 32 at bit b mod 32).
//
// Return codes of the changing calls: 0 out of range (nothing done), 1 no
// change, otherwise a change (see each call).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitArray {
	uint32_t highest;   // highest byte that may contain a set bit
	uint32_t last;      // last byte (capacity in bytes - 1)
	uint8_t bytes[1];   // last + 1 bytes
} BitArray;

BitArray *baCreate_dbg(uint32_t numBits, const char *file, int line);
#define baCreate(numBits) baCreate_dbg((numBits), __FILE__, __LINE__)
void baDestroy(BitArray *ba);
// Exact byte capacity for numBits; *pba created when null.
void baResize_dbg(BitArray **pba, uint32_t numBits, const char *file, int line);
#define baResize(pba, numBits) baResize_dbg((pba), (numBits), __FILE__, __LINE__)
// Byte capacity rounded up to a power of two; never shrinks.
void baGrow_dbg(BitArray **pba, uint32_t numBits, const char *file, int line);
#define baGrow(pba, numBits) baGrow_dbg((pba), (numBits), __FILE__, __LINE__)

// 0 out of range, 1 already set, 2 newly set.
int baSetBit(BitArray *ba, uint32_t bit);
// 0 out of range, 1 already clear, 1 + the bit's mask when it was set.
int baClearBit(BitArray *ba, uint32_t bit);
int baSetOrClearBit(BitArray *ba, uint32_t bit, int set);
// 0 for an empty run or one past the last byte. Set: 2 when some byte of the
// run had none of its run bits set before, else 1. Clear: 2 when any bit
// of the run was set, else 1.
int baSetRange(BitArray *ba, uint32_t start, uint32_t count);
int baClearRange(BitArray *ba, uint32_t start, uint32_t count);
// Clears in target every bit set in mask; 2 when a bit was cleared, else 1.
int baAndNot(BitArray *target, const BitArray *mask);
void baSetAll(BitArray *ba);
void baClearAll(BitArray *ba);
void baInvert(BitArray *ba);
// The bit's mask value (non-zero when set); 0 above the highest byte.
uint32_t baTestBit(const BitArray *ba, uint32_t bit);
uint32_t baCountSet(const BitArray *ba);
uint32_t baGetCapacityBits(const BitArray *ba);
void baOr(const BitArray *array1, const BitArray *array2, BitArray *output);
void baAnd(const BitArray *array1, const BitArray *array2, BitArray *output);
void baCopy(const BitArray *input, BitArray *output);
int baEqual(const BitArray *array1, const BitArray *array2);

// Word bit sets.
int wordBitsFindNext(const uint32_t *words, uint32_t count, int after);
int wordBitsTest(const uint32_t *words, uint32_t count, uint32_t bit);
void wordBitsSetOrClear(uint32_t *words, uint32_t count, uint32_t bit, int set);
void wordBitsClearAll(uint32_t *words, uint32_t count);
void wordBitsCopy(const uint32_t *from, uint32_t *to, uint32_t count);
// Set bits (set true) or clear bits (set false).
uint32_t wordBitsCount(const uint32_t *words, uint32_t count, int set);
uint32_t wordBitsPopCount(const uint32_t *words, uint32_t count);

#ifdef __cplusplus
}
#endif
