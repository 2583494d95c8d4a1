// Random numbers: the one random draw of the library, its conversions to
// ranges and floats, weighted choice, dice, points on a sphere, and a
// 64-cell lattice value noise.
//
// Nothing here locks. Process-wide states, counters and tables are shared
// by every thread that draws from the default sources; every index is
// masked or reduced before use, so racing draws may repeat or skip values
// but never read outside a table. A thread that needs its own reproducible
// sequence passes its own state word, counter or MersenneTable.
#pragma once

#include <stdint.h>

#include "mathutil.h"  // randIntBelow, the bounded Park-Miller generator
#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RandType {
	RandType_LCG = 0,            // linear congruential; state word or NULL (process-wide)
	RandType_Mersenne = 1,       // clock-seeded Mersenne table; state must be NULL
	RandType_Table = 2,          // precomputed table of type 1; counter or NULL
	RandType_MersenneStatic = 3, // fixed-seed Mersenne table; state must be NULL
	RandType_TableStatic = 4,    // precomputed table of type 3; counter or NULL
} RandType;

typedef struct MersenneTable {
	uint32_t words[624];
	uint32_t index;   // next word; 0 regenerates first
	uint32_t seed;
	uint8_t seeded;
} MersenneTable;

// Process-wide sources: the LCG state (holds its last output), the two
// table counters, and the precomputed tables (null until created).
extern uint32_t gRandLcgState;
extern uint32_t gRandTable2Counter;
extern uint32_t gRandTable4Counter;
extern uint32_t *volatile gRandTable2;
extern uint32_t *volatile gRandTable4;

// The draw's full form: every type, table creation and the error reports.
uint32_t randomU32SeededSlow(uint32_t *state, RandType type);

// One 32-bit draw from the source (state, type); 0 after an error
// ("Unsupported RandType: %d\n", or a state given with a Mersenne type).
// LCG: two steps s·214013 + 2531011, the high halves of both in the result,
// which is also the new state. Tables: counter + 1, stored, masked to 14
// bits. Inline for the LCG and existing tables.
inline uint32_t randomU32Seeded(uint32_t *state, RandType type)
{
	if (type == RandType_LCG) {
		uint32_t *s = state ? state : &gRandLcgState;
		uint32_t a = *s * 214013u + 2531011u;
		uint32_t b = a * 214013u + 2531011u;
		uint32_t r = (a & 0xFFFF0000u) | (b >> 16);
		*s = r;
		return r;
	}
	if (type == RandType_Table || type == RandType_TableStatic) {
		int isStatic = type == RandType_TableStatic;
		uint32_t *table = isStatic ? gRandTable4 : gRandTable2;
		if (table) {
			uint32_t *c = state ? state : isStatic ? &gRandTable4Counter : &gRandTable2Counter;
			uint32_t n = *c + 1;
			*c = n;
			return table[n & 0x3FFF];
		}
	}
	return randomU32SeededSlow(state, type);
}

// Conversions of a draw u: signed unit float (int32)u · 2^-31; positive
// unit float u · 0.99999899 · 2^-32, exact and rounded to float once
// (never 1).
// min + draw mod (max - min + 1) in unsigned arithmetic, from the
// process-wide LCG or the given source; when the span covers all 2^32
// values, the plain draw.
int randomIntInRange(int min, int max);
int randomIntInRangeSeeded(uint32_t *state, RandType type, int min, int max);
float randomF32Seeded(uint32_t *state, RandType type);
float randomPositiveF32Seeded(uint32_t *state, RandType type);
// One step of the process-wide LCG.
float randomPositiveF32(void);
float randomFloatInRange(float min, float max);
// Uniform on the sphere of that radius about the origin (y is the pole).
void randomSpherePointSeeded(uint32_t *state, RandType type, float radius, Vec3 out);

MersenneTable *mersenneTableCreate(uint32_t seed);
void mersenneTableDestroy(MersenneTable *table);
// The draw's full form: regeneration, an index out of range, NULL.
uint32_t randomMersenneU32Slow(MersenneTable *table);
// One draw from a caller's table; NULL uses the clock-seeded table. Words
// 1 to 623 of each generation, MT19937-tempered; inline between
// regenerations.
inline uint32_t randomMersenneU32(MersenneTable *table)
{
	if (table) {
		uint32_t i = table->index;
		if (i - 1u < 622u) {
			uint32_t y = table->words[i];
			table->index = i + 1;
			y ^= y >> 11;
			y ^= (y << 7) & 0x9D2C5680u;
			y ^= (y << 15) & 0xEFC60000u;
			y ^= y >> 18;
			return y;
		}
	}
	return randomMersenneU32Slow(table);
}
// Seeds every generator (start-up, once): the clock-seeded table with the
// calendar seconds, the fixed-seed table with 341421005 (only when never
// seeded), the precomputed tables, the lattice tables, then the table-2
// counter and the LCG state with the time.
void randomInitSeeds(void);

// The first index whose running weight sum reaches one positive unit draw
// of the process-wide LCG; count - 1 when none does; 0 (after the assertion
// "uiWeightCount > 0") for no weights.
uint32_t randomWeightedIndex(const float *weights, uint32_t uiWeightCount);
// Sum of count dice of 1..sides (randIntBelow); 0 when count or sides ≤ 0.
int randomDiceRoll(int count, int sides);
// The same from the fixed-seed precomputed table through a counter (null:
// the process-wide table-4 counter).
int randomDiceRollTable(uint32_t *counter, int count, int sides);
// count points on the sphere kept apart (spread clamped to [0.01, 0.9]);
// a point takes its 60000th candidate whatever its neighbours.
void randomSpreadSpherePoints(uint32_t *state, RandType type, float radius, int count, float spread, Vec3 *out);
// cols × rows points (row-major) kept apart by grid distance.
void randomSpreadSpherePointsGrid(uint32_t *state, RandType type, float radius, int cols, int rows, Vec3 *out);

// Lattice value noise: P holds 64 indexes in [0, 63] (repeats allowed), G 64
// floats in [-1, 1); both zero until latticeNoiseInit, which draws them
// from a generator of its own that starts at 0 (the same in every process).
extern int gLatticeP[64];
extern float gLatticeG[64];
void latticeNoiseInit(void);
int latticeHash2(int x, int y);
int latticeHash3(int x, int y, int z);
// t³·(t·(6t - 15) + 10)
float noiseFade(float t);
// Bilinear blend of corners c0..c3 (index x + 2y); trilinear of c0..c7
// (x + 2y + 4z), x by u, then y by v, then z by w.
float noiseLerp2(const float c[4], float u, float v);
float noiseLerp3(const float c[8], float u, float v, float w);
// Value noise in about [-1, 1], mirrored at the axes, repeating every 64
// cells of scale.
float latticeNoise2(float x, float y, float scale);
float latticeNoise3(float x, float y, float z, float scale);
// Octaves from maxScale halving while above minScale, each divided by
// (maxScale / scale)^falloff.
float latticeNoiseFractal2(float x, float y, float minScale, float maxScale, float falloff);
float latticeNoiseFractal3(float x, float y, float z, float minScale, float maxScale, float falloff);
// Nearest integer under the current SSE rounding mode (ties to even by
// default).
int roundFloatToInt(float x);

// A reversible scrambler of 32-bit ids (reverse undoes it). Its words are
// fixed: stored short codes depend on them.
uint32_t ugcIdScramble(uint32_t value, bool reverse);

#ifdef __cplusplus
}
#endif
