// Numeric helpers (see numeric.h).
#include "numeric.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quickprintf.h"
#include "timing.h"

float gCosTable[SINCOS_TABLE_SIZE];
float gSinTable[SINCOS_TABLE_SIZE];

// Entry i covers i/4096 of a turn, so entry 1024 is a quarter turn. That fraction is exact as a
// float, and the product with 2π is formed in double, so the angle is rounded just once.
void initSinCosTables(void)
{
	for (int i = 0; i < SINCOS_TABLE_SIZE; i++) {
		float angle = (float)((double)(float)(i * (1.0 / 4096)) * 6.283185307179586);
		sinCos(angle, &gSinTable[i], &gCosTable[i]);
	}
}

// ---- Angles ------------------------------------------------------------------

static inline uint32_t floatBits(float x)
{
	// The bits are copied with memcpy because reading a float through an integer pointer would
	// break the aliasing rules.
	uint32_t b;
	memcpy(&b, &x, 4);
	return b;
}

static inline float bitsFloat(uint32_t b)
{
	float x;
	memcpy(&x, &b, 4);
	return x;
}

// x into (-half, half] by whole turns (half and turn as floats). The loop
// runs only while a turn still changes the value: beyond 2^24 a remainder
// takes the turns off first, an infinity gives 0, NaN stays.
static float wrapHalfTurn(float x, float half, float turn)
{
	if (x != x)
		return x;
	// An infinity minus a turn is still infinite, so the loops below would never end.
	if (x == HUGE_VALF || x == -HUGE_VALF)
		return 0.0f;
	if (fabsf(x) > 16777216.0f)
		x = remainderf(x, turn);
	// The two tests differ on purpose: half stays, while -half moves up to +half. In degrees, -540
	// becomes -180 and then 180.
	while (x > half)
		x -= turn;
	while (x <= -half)
		x += turn;
	return x;
}

float wrapAngle(float x)
{
	return wrapHalfTurn(x, HK_PI, HK_TWOPI);
}

float wrapAngleDiff(float a, float b)
{
	return wrapAngle(a - b);
}

float wrapAngleSum(float a, float b)
{
	return wrapAngle(a + b);
}

float wrapDegrees(float x)
{
	return wrapHalfTurn(x, 180.0f, 360.0f);
}

float wrapDegreesDiff(float a, float b)
{
	return wrapDegrees(a - b);
}

float wrapDegreesSum(float a, float b)
{
	return wrapDegrees(a + b);
}

// x into [0, 2π] by whole turns, with the same guards as wrapHalfTurn.
static float wrapFullTurn(float x)
{
	if (x != x)
		return x;
	if (x == HUGE_VALF || x == -HUGE_VALF)
		return 0.0f;
	if (fabsf(x) > 16777216.0f)
		x = remainderf(x, HK_TWOPI);
	// Both ends are kept, so 0 and a full turn can each come back.
	while (x < 0.0f)
		x += HK_TWOPI;
	while (x > HK_TWOPI)
		x -= HK_TWOPI;
	return x;
}

float angleDiff(float a, float b)
{
	a = wrapFullTurn(a);
	b = wrapFullTurn(b);
	// Both angles are now in [0, 2π], so a single turn is enough to correct the difference. For a
	// = 0.1 and b = 6.2 the difference 6.1 exceeds π and becomes about -0.18. An exact half turn
	// keeps its sign: 0 to π gives π, π to 0 gives -π.
	if (b <= a)
		return a - b <= HK_PI ? b - a : b - a + HK_TWOPI;
	return b - a <= HK_PI ? b - a : b - a - HK_TWOPI;
}

void pyrDiff(const Vec3 a, const Vec3 b, Vec3 out)
{
	for (int i = 0; i < 3; i++)
		out[i] = angleDiff(a[i], b[i]);
}

float lerpAngle(float t, float from, float to)
{
	// The inner wrap picks the short way and the outer one brings the sum back into range. From
	// 3.0 to -3.0 the raw difference -6 wraps to about 0.283, so t = 0.25 gives about 3.07.
	return wrapAngle(from + t * wrapAngle(to - from));
}

void lerpPYR(float t, const Vec3 from, const Vec3 to, Vec3 out)
{
	for (int i = 0; i < 3; i++)
		out[i] = lerpAngle(t, from[i], to[i]);
}

void lerpAngle2(float t, const Vec2 from, const Vec2 to, Vec2 out)
{
	for (int i = 0; i < 2; i++)
		out[i] = lerpAngle(t, from[i], to[i]);
}

// ---- Bézier curves -------------------------------------------------------------

static inline void bezierWeights(float t, float w[4])
{
	// The Bernstein weights add up to 1, so the curve starts at P0 for t = 0 and ends at P3 for t
	// = 1. At t = 0.5 they are 0.125, 0.375, 0.375, 0.125.
	float u = 1.0f - t;
	w[0] = u * u * u;
	w[1] = 3.0f * t * u * u;
	w[2] = 3.0f * t * t * u;
	w[3] = t * t * t;
}

static inline void tangentWeights(float t, float w[4])
{
	// First derivatives of the bezierWeights terms, adding up to 0. At t = 0 they are -3, 3, 0, 0,
	// so the tangent is 3 * (P1 - P0) and is not of unit length.
	float tt = t * t;
	w[0] = -3.0f + 6.0f * t - 3.0f * tt;
	w[1] = 3.0f - 12.0f * t + 9.0f * tt;
	w[2] = 6.0f * t - 9.0f * tt;
	w[3] = 3.0f * tt;
}

static inline void secondWeights(float t, float w[4])
{
	// Derivatives of tangentWeights, also adding up to 0: 6, -12, 6, 0 at t = 0.
	w[0] = 6.0f - 6.0f * t;
	w[1] = 18.0f * t - 12.0f;
	w[2] = 6.0f - 18.0f * t;
	w[3] = 6.0f * t;
}

static inline void weighRows(const Mat4 ctrl, const float w[4], Vec3 out)
{
	for (int j = 0; j < 3; j++)
		out[j] = w[0] * ctrl[0][j] + w[1] * ctrl[1][j] + w[2] * ctrl[2][j] + w[3] * ctrl[3][j];
}

void bezier2(const Vec2 ctrl[4], float t, Vec2 out)
{
	float w[4];
	bezierWeights(t, w);
	for (int j = 0; j < 2; j++)
		out[j] = w[0] * ctrl[0][j] + w[1] * ctrl[1][j] + w[2] * ctrl[2][j] + w[3] * ctrl[3][j];
}

void bezier3(const Mat4 ctrl, float t, Vec3 out)
{
	float w[4];
	bezierWeights(t, w);
	weighRows(ctrl, w, out);
}

void bezier3Tangent(const Mat4 ctrl, float t, Vec3 out)
{
	float w[4];
	tangentWeights(t, w);
	weighRows(ctrl, w, out);
}

void bezier3Second(const Mat4 ctrl, float t, Vec3 out)
{
	float w[4];
	secondWeights(t, w);
	weighRows(ctrl, w, out);
}

void bezier3All(const Mat4 ctrl, float t, Vec3 pos, Vec3 tangent, Vec3 second)
{
	bezier3(ctrl, t, pos);
	bezier3Tangent(ctrl, t, tangent);
	bezier3Second(ctrl, t, second);
}

// The table carries no length. The search ends at the first key not above x, so the last key must
// be no greater than the smallest x a caller can pass.
float interpDescendingTable(float x, const float *table)
{
	if (table[0] <= x)
		return table[1];
	int i = 1;
	while (table[2 * i] > x)
		i++;
	const float *e = table + 2 * i;
	// Here e[-2] > x >= e[0], so the divisor is positive. With pairs (10, 100), (5, 50) and x = 7
	// the result is 50 + 2/5 * 50 = 70.
	return e[1] + (x - e[0]) / (e[-2] - e[0]) * (e[-1] - e[1]);
}

// ---- Bits ----------------------------------------------------------------------

int popCount32(uint32_t x)
{
	// Counts are summed in pairs of bits, then in nibbles, then in bytes; the multiplication adds
	// the four bytes into the top one. For 0xFF the steps give 0xAA, 0x44, 0x08 and finally 8.
	x = x - ((x >> 1) & 0x55555555u);
	x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
	x = (x + (x >> 4)) & 0x0F0F0F0Fu;
	return (int)((x * 0x01010101u) >> 24);
}

int highestBitIndex(uint32_t x)
{
	int r = 0;
	// A binary search: each step that finds bits in the upper part drops the lower part and adds
	// its width. 0x5000 takes the steps 8, 4 and 2, giving 14.
	if (x >> 16) { x >>= 16; r += 16; }
	if (x >> 8) { x >>= 8; r += 8; }
	if (x >> 4) { x >>= 4; r += 4; }
	if (x >> 2) { x >>= 2; r += 2; }
	if (x >> 1) r += 1;
	return r;
}

float approxSqrt(float x)
{
	// Subtracting the bits of 1.0 removes the exponent bias before the halving, and adding them
	// restores it. 4 gives exactly 2, while 2 gives 1.5. Below 1 the unsigned subtraction wraps,
	// hence the lower limit on x.
	return bitsFloat(((floatBits(x) - 0x3F800000u) >> 1) + 0x3F800000u);
}

// ---- Half floats -----------------------------------------------------------------

uint16_t floatToHalfSlow(float x)
{
	uint32_t b = floatBits(x);
	uint32_t sign = (b >> 16) & 0x8000u;
	// Both zeros give 0, so -0 loses its sign here.
	if ((b & 0x7FFFFFFFu) == 0)
		return 0;
	int e = (int)((b >> 23) & 0xFF);
	uint32_t m = b & 0x7FFFFFu;
	// Rebias the exponent from 127 to 15.
	int eh = e - 112;
	if (e == 255) {
		if (!m)
			return (uint16_t)(sign | 0x7C00u);
		uint32_t hm = m >> 13;
		// A NaN whose payload sits only in the 13 dropped bits would otherwise turn into an
		// infinity.
		if (!hm)
			hm = 1;
		return (uint16_t)(sign | 0x7C00u | hm);
	}
	if (eh > 0) {
		// Bit 12 is half of the last kept place. When rounding carries out of the mantissa, the
		// exponent goes up instead: 65520 has mantissa 0x7FF000 and exponent 30, so it reaches 31
		// and becomes infinity.
		if (m & 0x1000u) {
			m += 0x2000u;
			if (m & 0x800000u) {
				m = 0;
				eh++;
			}
		}
		if (eh > 30)
			return (uint16_t)(sign | 0x7C00u);
		return (uint16_t)(sign | ((uint32_t)eh << 10) | (m >> 13));
	}
	if (e > 101) {
		// Subnormal result: the implicit leading 1 is made explicit and shifted into place. The
		// smallest input accepted, 2^-25, shifts to 0x1000 and rounds up to 1. A carry into bit 10
		// yields the smallest normal half, which needs no special case.
		uint32_t f = (m | 0x800000u) >> (1 - eh);
		if (f & 0x1000u)
			f += 0x2000u;
		return (uint16_t)(sign | (f >> 13));
	}
	return 0;
}

float HK_SSE_RETURN halfToFloat(uint16_t h)
{
	uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
	int e = (h >> 10) & 0x1F;
	uint32_t m = h & 0x3FFu;
	uint32_t bits;
	if (e == 0 && !m) {
		bits = sign;
	} else if (e == 0) {
		// Shift a subnormal up until its leading 1 reaches the implicit place; m is not 0, so the
		// loop ends. For h = 1 ten shifts give e = -9 and a float exponent of 103, which is 2^-24.
		e = 1;
		while (!(m & 0x400u)) {
			m <<= 1;
			e--;
		}
		m &= 0x3FFu;
		bits = sign | ((uint32_t)(e + 112) << 23) | (m << 13);
	} else if (e == 31) {
		bits = sign | 0x7F800000u | (m << 13);
	} else {
		bits = sign | ((uint32_t)(e + 112) << 23) | (m << 13);
	}
	// The float is made here and leaves in an SSE register: a helper's
	// float result would pass the x87 stack where inlining is off (-O0),
	// which quiets a signalling NaN.
	float x;
	memcpy(&x, &bits, 4);
	return x;
}

void floatsToHalfs(uint16_t *out, const float *in, int count)
{
	for (int i = 0; i < count; i++)
		out[i] = floatToHalf(in[i]);
}

char *formatFloatTrimmed(float x, char *buffer, int size)
{
	if (size <= 0)
		return buffer;
	// Written as a negated range test so that NaN, which fails both comparisons, is caught along
	// with the infinities.
	if (!(x >= -3.4028235e38f && x <= 3.4028235e38f))
		x = 0.0f;
	quick_sprintf(buffer, size, "%f", (double)x);
	// Trailing zeros belong to the decimals; a text cut before its '.' keeps
	// its digits.
	if (strchr(buffer, '.')) {
		size_t n = strlen(buffer);
		// "1.500000" becomes "1.5"; "100.000000" is cut to "100." and then loses the point,
		// keeping its whole-number zeros.
		while (n && buffer[n - 1] == '0')
			buffer[--n] = 0;
		if (n && buffer[n - 1] == '.')
			buffer[--n] = 0;
	}
	if (!buffer[0] && size >= 2) {
		buffer[0] = '0';
		buffer[1] = 0;
	}
	return buffer;
}

// ---- Small generators ------------------------------------------------------------

int msRandStep15(uint32_t *state)
{
	*state = *state * 214013u + 2531011u;
	// The result is 0 to 32767; a state of 1 gives 41.
	return (int)((*state >> 16) & 0x7FFF);
}

int msRandStep16(uint32_t *state)
{
	*state = *state * 214013u + 2531011u;
	return (int)(*state >> 16);
}

// Must not be 0, a state the automaton never leaves.
static uint32_t sRule30State = 0x5DEECE66u;

void setRule30State(uint32_t v)
{
	sRule30State = v;
}

uint32_t rule30Next(void)
{
	uint32_t s = sRule30State;
	// Each cell becomes (lower neighbour OR itself) XOR upper neighbour, and the wrapped shifts
	// join bit 31 to bit 0. A state of 1 gives 0x80000003.
	s = (((s << 1) | (s >> 31)) | s) ^ ((s >> 1) | (s << 31));
	sRule30State = s;
	return s;
}

static volatile int sRandTimeSeeded;

int randTimeSeeded(void)
{
	if (!sRandTimeSeeded) {
		// Seeded once only: time counts in seconds, so seeding on every call would repeat the same
		// number within a second.
		srand((unsigned)time(nullptr));
		sRandTimeSeeded = 1;
	}
	return rand();
}

int randTimeSeededBelow(int n)
{
	// A remainder by 0 is undefined, so 0 is answered without drawing a number.
	if (n == 0)
		return 0;
	return randTimeSeeded() % n;
}

uint32_t timestampEntropy32(void)
{
	uint32_t r = 0;
	for (int i = 0; i < 8; i++) {
		SLEEP_TIMED(1);
		// The bytes overlap by a nibble, so each nibble above the lowest mixes two samples; the
		// last byte's upper nibble is shifted out.
		r ^= ((uint32_t)timerCpuTicks64() & 0xFFu) << (4 * i);
	}
	return r;
}

// ---- Scrambler -------------------------------------------------------------------

static inline uint32_t rotl32(uint32_t x, int n)
{
	n &= 31;
	// A shift by 32 is undefined, so a count of 0 returns x itself. This is the path for a value
	// with all 32 bits set.
	return n ? (x << n) | (x >> (32 - n)) : x;
}

static inline uint32_t rotr32(uint32_t x, int n)
{
	n &= 31;
	return n ? (x >> n) | (x << (32 - n)) : x;
}

uint32_t rotlByPopCount(uint32_t x)
{
	// Rotation leaves the number of set bits unchanged, so rotrByPopCount finds the same count and
	// undoes this: 3 becomes 12, and 12 becomes 3 again.
	return rotl32(x, popCount32(x));
}

uint32_t rotrByPopCount(uint32_t x)
{
	return rotr32(x, popCount32(x));
}

// Pair j is round j; every entry even, so the XOR keeps the bit that chose it.
static const uint32_t sScrambleTable[10] = {
	0x9E3779B8u, 0x7F4A7C16u, 0xC2B2AE3Cu, 0x27D4EB2Eu, 0x165667B0u,
	0xD3A2646Cu, 0xFD7046C4u, 0xB55A4F08u, 0x85EBCA6Au, 0x4CF5AD42u,
};

uint32_t scrambleId32(uint32_t x, int forward)
{
	if (forward) {
		for (int j = 0; j < 5; j++) {
			x = rotlByPopCount(x);
			x ^= sScrambleTable[2 * j + (x & 1)];
		}
	} else {
		// The forward rounds in reverse, with XOR before rotation. Bit 0 still selects the same
		// entry because the forward XOR left it alone.
		for (int j = 4; j >= 0; j--) {
			x ^= sScrambleTable[2 * j + (x & 1)];
			x = rotrByPopCount(x);
		}
	}
	return x;
}

uint64_t scrambleIdPair(uint32_t a, uint32_t b, int forward)
{
	// The upper word is widened before the shift, which would be undefined on 32 bits.
	return (uint64_t)scrambleId32(a, forward) | ((uint64_t)scrambleId32(b, forward) << 32);
}
