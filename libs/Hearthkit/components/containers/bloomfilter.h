// BloomFilter: a probabilistic set of 32-bit keys sized from an expected
// count and a wanted false-positive rate. An absent answer is certain; a
// present answer may be a false positive.
//
// k bits per key come from burtlehash2 under up to 16 fixed seeds, several
// bit indices cut from each hash.
#pragma once

#include <stdint.h>

#include "bitarray.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLOOM_SEED_COUNT 16

typedef struct BloomFilter {
	BitArray *bits;
	uint32_t uiBitTableSize;   // bits, a power of two
	uint32_t k;                // bits per key
	uint32_t maskBase;         // uiBitTableSize; the index mask is this - 1
	uint32_t uniqueCount;      // added keys that set at least one new bit
	uint32_t expectedCount;
	uint8_t bitsPerProbe;      // log2 uiBitTableSize
} BloomFilter;

// The rate lies strictly between 0.0001 and 0.6 (asserted; after the
// assertion it is clamped into that range); an expected count of 0 sizes
// as 1. Null with an error when the table would pass 2^31 bits.
BloomFilter *bloomFilterCreate(uint32_t expectedCount, float fFalsePositiveRate);
// Sets the key's bits; true when every one was set already.
bool bloomAddIntKey(BloomFilter *bf, uint32_t key);
bool bloomAddIntKeyTested(BloomFilter *bf, uint32_t key);
bool bloomFindIntKey(const BloomFilter *bf, uint32_t key);
// Clears the bits; the counters stay.
void bloomFilterClear(BloomFilter *bf);
void bloomFilterDestroy(BloomFilter *bf);
// 8192 keys at rate 0.14, 65536 draws; prints the measured rate. Returns the
// number of false positives.
int bloomFilterTest(void);

#ifdef __cplusplus
}
#endif
