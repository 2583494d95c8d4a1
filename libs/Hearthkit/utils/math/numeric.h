// Numeric helpers of the math library: the sine and cosine tables, angle
// wrapping and differences, cubic Bézier curves, descending-table lookup,
// bit counts, half floats, trimmed float text, small generators and the
// reversible id scrambler. (randIntBelow, the bounded generator, is in
// mathutil.h; sinCos in vecmath.h.)
#pragma once

#include <stdint.h>
#include <string.h>

#include "intrinsics.h"
#include "mathutil.h"
#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// Entry i: cosine and sine of i·2π/4096. Filled by initSinCosTables at
// start-up.
#define SINCOS_TABLE_SIZE 4096
extern float gCosTable[SINCOS_TABLE_SIZE];
extern float gSinTable[SINCOS_TABLE_SIZE];
void initSinCosTables(void);

// Into (-π, π] (and (-180, 180]) by whole turns. NaN stays NaN, ±infinity
// gives 0, and beyond 2^24 a remainder replaces the turn-by-turn loop.
float wrapAngle(float x);
float wrapAngleDiff(float a, float b);
float wrapAngleSum(float a, float b);
float wrapDegrees(float x);
float wrapDegreesDiff(float a, float b);
float wrapDegreesSum(float a, float b);
// The signed shortest turn from a to b, in [-π, π].
float angleDiff(float a, float b);
void pyrDiff(const Vec3 a, const Vec3 b, Vec3 out);
// wrapAngle(from + t·wrapAngle(to - from)): the short way round.
float lerpAngle(float t, float from, float to);
void lerpPYR(float t, const Vec3 from, const Vec3 to, Vec3 out);
void lerpAngle2(float t, const Vec2 from, const Vec2 to, Vec2 out);

// Cubic Bézier of four control points P0 to P3 (Vec2, or a Mat4's rows).
void bezier2(const Vec2 ctrl[4], float t, Vec2 out);
void bezier3(const Mat4 ctrl, float t, Vec3 out);
void bezier3Tangent(const Mat4 ctrl, float t, Vec3 out);
void bezier3Second(const Mat4 ctrl, float t, Vec3 out);
void bezier3All(const Mat4 ctrl, float t, Vec3 pos, Vec3 tangent, Vec3 second);

// (key, value) pairs with descending keys: the value at x, interpolated
// between the first key ≤ x and the one before it. x at or above the first
// key gives the first value.
float interpDescendingTable(float x, const float *table);

// Set bits (parallel count, no popcount instruction).
int popCount32(uint32_t x);
// Index of the highest set bit; 0 for 0 and 1.
int highestBitIndex(uint32_t x);
// For x ≥ 1: halves the exponent by bits; exact at even powers of two.
float approxSqrt(float x);

// IEEE half precision, by bits (half-way cases away from zero; results
// below the smallest subnormal are +0). halfToFloat returns through an SSE
// register, never the x87 stack, so signalling NaNs keep their bits.
uint16_t floatToHalfSlow(float x);
static inline uint16_t floatToHalf(float x)
{
	uint32_t b;
	memcpy(&b, &x, 4);
	uint32_t a = b & 0x7FFFFFFFu;
	// Half normals (e' from 1 to 30): rebias, add 0x1000 (the same as adding
	// 0x2000 when bit 12 is set) and shift; a carry runs into the exponent,
	// and from e' 30 on to 0x7C00. Everything else takes the full form.
	if (a - 0x38800000u < 0x47800000u - 0x38800000u)
		return (uint16_t)(((b >> 16) & 0x8000u) | ((a - 0x38000000u + 0x1000u) >> 13));
	return floatToHalfSlow(x);
}
float HK_SSE_RETURN halfToFloat(uint16_t h);
void floatsToHalfs(uint16_t *out, const float *in, int count);

// "%f" through the library's formatter, trailing zeros and '.' removed
// ("0" when nothing is left); a non-finite x prints as 0. Returns buffer.
char *formatFloatTrimmed(float x, char *buffer, int size);

// The runtime library's LCG step on *state: bits 16-30 or 16-31.
int msRandStep15(uint32_t *state);
int msRandStep16(uint32_t *state);
// Rule-30 automaton on a ring of 32 cells.
void setRule30State(uint32_t v);
uint32_t rule30Next(void);
// The runtime library's generator, seeded with the time on first use.
int randTimeSeeded(void);
int randTimeSeededBelow(int n);
// Eight 1 ms sleeps, XORing the time-stamp counter's low byte << 4·i.
uint32_t timestampEntropy32(void);

// x rotated by popCount32(x) mod 32 places.
uint32_t rotlByPopCount(uint32_t x);
uint32_t rotrByPopCount(uint32_t x);
// A bijection on 32-bit values (5 rounds over a table of 10 even
// constants); forward 0 undoes forward 1. Ids issued can only be read back
// with the same table.
uint32_t scrambleId32(uint32_t x, int forward);
// Both words: a in the low half of the result, b in the high half.
uint64_t scrambleIdPair(uint32_t a, uint32_t b, int forward);

#ifdef __cplusplus
}
#endif
