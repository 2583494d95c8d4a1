// Simplex noise in 2, 3 and 4 dimensions and a 3D form with four channels.
//
// The hash is a caller-owned table of random bytes (a power of two in size)
// drawn from the clock-seeded Mersenne generator, so every table gives its
// own field. Results lie within about [-1, 1].
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimplexNoiseTable {
	uint32_t size; // a power of two
	uint32_t mask; // size - 1
	uint8_t *bytes;
} SimplexNoiseTable;

// A size that is not a power of two is reported and rounded up; 0 and sizes
// above 2^31 are reported and get the smallest table (1 byte).
SimplexNoiseTable *simplexNoiseTableCreate(uint32_t uiTableSize);
void simplexNoiseTableDestroy(SimplexNoiseTable *table);
float simplexNoise2(const SimplexNoiseTable *table, float x, float y);
float simplexNoise3(const SimplexNoiseTable *table, float x, float y, float z);
float simplexNoise4(const SimplexNoiseTable *table, float x, float y, float z, float w);
// 256 draws of the Mersenne generator.
void simplexNoiseFillWords256(uint32_t *words);
// Byte b of each corner's hash word drives channel b.
void simplexNoise3x4(const uint32_t *words, float x, float y, float z, float out[4]);

// Leading zero bits, 32 for 0.
int leadingZeros32(uint32_t v);
// 2^log2Ceil(v) cut to 32 bits: 0 for 0 and for v above 2^31. (log2Ceil
// itself is hashfunctions.h's.)
uint32_t nextPowerOfTwo(uint32_t v);
int truncFloatToInt(float x);

#ifdef __cplusplus
}
#endif
