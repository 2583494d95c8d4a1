// Random numbers (see rand.h).
#include <windows.h>

#include <math.h>
#include <stdlib.h>
#include <xmmintrin.h>

#include "error.h"
#include "mathutil.h"
#include "memtrack.h"
#include "rand.h"
#include "rotation.h"
#include "superassert.h"
#include "autorun.h"

// Two Mersenne generators and a single LCG word supply the raw 32-bit draws; each Mersenne
// generator also fills a table of 16384 words that later draws walk with a counter. The
// conversions turn a draw into a range, a float, a choice or a sphere point, while randIntBelow
// and the lattice noise run on states of their own. randomInitSeeds seeds the lot at start-up.
// Draws made earlier still work, because a Mersenne table seeds itself and a precomputed table is
// built on first use, but lattice noise stays 0 until latticeNoiseInit has run.
AUTO_MEMBUDGET("EngineMisc");

// A power of two, so that the mask (size - 1) can replace a modulo. randomU32Seeded in rand.h has
// the mask as a literal, so the three must change together.
#define RAND_TABLE_SIZE 16384
#define RAND_TABLE_MASK 0x3FFF

uint32_t gRandLcgState = 0x8F8F8F8F;
uint32_t gRandTable2Counter = 0x8F8F8F8F;
uint32_t gRandTable4Counter = 0x8F8F8F8F;
static MersenneTable sMersenneClock;   // type 1
static MersenneTable sMersenneStatic;  // type 3
uint32_t *volatile gRandTable2;
uint32_t *volatile gRandTable4;

// Holds the generator's value minus 1, so that a zero start is valid.
static uint32_t sRandIntBelowState = 0;

// ---- Mersenne tables --------------------------------------------------------------

static void mersenneTableGenerate(MersenneTable *t, uint32_t seed)
{
	// Seed 0 keeps the stored seed, which is how a plain regeneration is asked for. A new seed
	// reaches the words only while seeded is 0.
	if (seed)
		t->seed = seed;
	if (!t->seeded) {
		t->words[0] = t->seed;
		for (int i = 1; i < 624; i++)
			t->words[i] = t->words[i - 1] * 69069u + 1u;
		t->seeded = 1;
	}
	// The recurrence in three runs, so no index needs a modulo.
	uint32_t *w = t->words;
	int k = 0;
	// Ends at k = 226, where k + 397 is 623, the last word. The next run reads from w[0] up, which
	// are words this pass has already renewed, so the order of the runs matters.
	for (; k < 624 - 397; k++) {
		uint32_t y = (w[k] & 0x80000000u) | (w[k + 1] & 0x7FFFFFFFu);
		// 0 - (y & 1) is all ones for an odd y and 0 for an even one, which applies the constant
		// without a branch.
		w[k] = w[k + 397] ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908B0DFu);
	}
	for (; k < 623; k++) {
		uint32_t y = (w[k] & 0x80000000u) | (w[k + 1] & 0x7FFFFFFFu);
		w[k] = w[k + 397 - 624] ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908B0DFu);
	}
	uint32_t y = (w[623] & 0x80000000u) | (w[0] & 0x7FFFFFFFu);
	w[623] = w[396] ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908B0DFu);
	// Index 0 is the mark for "regenerate", so word 0 feeds the recurrence but is not handed out:
	// 623 draws per generation.
	t->index = 1;
}

uint32_t randomMersenneU32Slow(MersenneTable *t)
{
	if (!t)
		t = &sMersenneClock;
	// One read of the index, reduced: a racing draw repeats or skips a word.
	uint32_t i = t->index;
	// For index 0 the subtraction wraps to 4294967295, so one comparison catches both cases. An
	// index of 1250 becomes 2; 624 becomes 0 and regenerates.
	if (HK_UNLIKELY(i - 1u >= 623u)) { // 0, or out of range
		i %= 624;
		if (i == 0) {
			mersenneTableGenerate(t, 0);
			i = 1;
		}
	}
	uint32_t y = t->words[i];
	t->index = i == 623 ? 0 : i + 1;
	// Tempering works on the copy in y. The stored words stay raw, since the next generation is
	// computed from them, and the steps must match the inline copy in rand.h or the sequence would
	// depend on the path taken.
	y ^= y >> 11;
	y ^= (y << 7) & 0x9D2C5680u;
	y ^= (y << 15) & 0xEFC60000u;
	y ^= y >> 18;
	return y;
}

MersenneTable *mersenneTableCreate(uint32_t seed)
{
	// The table has to start zeroed: seeded = 0 is what makes the call below build the words from
	// seed.
	MersenneTable *t = (MersenneTable *)memTrackCalloc(1, sizeof(MersenneTable), 1, __FILE__, __LINE__);
	if (!t)
		return nullptr;
	mersenneTableGenerate(t, seed);
	return t;
}

void mersenneTableDestroy(MersenneTable *t)
{
	if (t)
		memTrackFree(t, 1);
}

// ---- Precomputed tables -------------------------------------------------------------

// Fills a table with 16384 draws of src and sets *counter to the next draw.
static uint32_t *randomFillTable(MersenneTable *src, uint32_t *counter)
{
	// On failure neither src nor the counter has moved.
	uint32_t *table = (uint32_t *)memTrackMalloc(RAND_TABLE_SIZE * sizeof(uint32_t), 1, __FILE__, __LINE__);
	if (!table)
		return nullptr;
	for (int i = 0; i < RAND_TABLE_SIZE; i++)
		table[i] = randomMersenneU32(src);
	*counter = randomMersenneU32(src);
	return table;
}

static void randomFillTables(void)
{
	uint32_t *t2 = randomFillTable(&sMersenneClock, &gRandTable2Counter);
	// The table is complete before the exchange publishes it, so a reader sees either the old
	// table or a full new one. A failed fill publishes null, and the next draw tries to build the
	// table again.
	uint32_t *old2 = (uint32_t *)InterlockedExchangePointer((void *volatile *)&gRandTable2, t2);
	uint32_t *t4 = randomFillTable(&sMersenneStatic, &gRandTable4Counter);
	uint32_t *old4 = (uint32_t *)InterlockedExchangePointer((void *volatile *)&gRandTable4, t4);
	// A draw in flight may still read an old table; keep it.
	(void)old2;
	(void)old4;
}

// A table draw before randomInitSeeds creates the table on first use.
static uint32_t *randomGetTable(uint32_t *volatile *slot, MersenneTable *src, uint32_t *counter)
{
	uint32_t *table = *slot;
	if (table)
		return table;
	table = randomFillTable(src, counter);
	// Installs the table only if the slot is still empty. A thread that loses the race frees its
	// own copy and uses the winner's, so callers share one table. After a failed fill the slot
	// stays null and a later draw retries.
	uint32_t *prev = (uint32_t *)InterlockedCompareExchangePointer((void *volatile *)slot, table, nullptr);
	if (prev) {
		memTrackFree(table, 1);
		return prev;
	}
	return table;
}

static uint32_t randomCalendarSeconds(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	// FILETIME counts 100 ns ticks from 1601: dividing by 10000000 gives seconds, and 11644473600
	// is the number of seconds from 1601 to 1970.
	return (uint32_t)(t / 10000000u - 11644473600ull);
}

void randomInitSeeds(void)
{
	uint32_t now = randomCalendarSeconds();
	// Without this, a clock table already used by an early draw would keep its old words and
	// ignore the new seed.
	sMersenneClock.seeded = 0;
	mersenneTableGenerate(&sMersenneClock, now);
	mersenneTableGenerate(&sMersenneStatic, 341421005u);
	randomFillTables();
	latticeNoiseInit();
	// Has to follow randomFillTables, which sets this counter from the Mersenne source.
	gRandTable2Counter = now;
	gRandLcgState = now;
}

// ---- The draw -----------------------------------------------------------------------

static inline uint32_t lcgStep(uint32_t *s)
{
	// The low bits of such a generator repeat with short periods, so the result joins the high
	// halves of two steps. From state 0, a = 0x00269EC3 and b = 0x1E278E7A, giving 0x00261E27.
	uint32_t a = *s * 214013u + 2531011u;
	uint32_t b = a * 214013u + 2531011u;
	uint32_t r = (a & 0xFFFF0000u) | (b >> 16);
	*s = r;
	return r;
}

uint32_t randomU32SeededSlow(uint32_t *state, RandType type)
{
	switch ((uint32_t)type) {
	case RandType_LCG: {
		return lcgStep(state ? state : &gRandLcgState);
	}
	case RandType_Table:
	case RandType_TableStatic: {
		bool isStatic = type == RandType_TableStatic;
		uint32_t *counter = state ? state : isStatic ? &gRandTable4Counter : &gRandTable2Counter;
		// Fetched before the counter is read: creating the table also sets the process-wide
		// counter, and this draw must start from the new value.
		uint32_t *table = isStatic ? randomGetTable(&gRandTable4, &sMersenneStatic, &gRandTable4Counter)
			: randomGetTable(&gRandTable2, &sMersenneClock, &gRandTable2Counter);
		uint32_t c = *counter + 1;
		*counter = c;
		return table ? table[c & RAND_TABLE_MASK] : 0;
	}
	case RandType_Mersenne:
	case RandType_MersenneStatic:
		// One state word cannot hold a generator of 624 words, so it is refused and left
		// unchanged.
		if (state) {
			Errorf(1, __FILE__, __LINE__, "You can't pass a seed with RandType_Mersenne! Instead, use mersenneTableCreate() to create a mersenne table, and then pass that pointer to randomMersenneX()!");
			return 0;
		}
		return randomMersenneU32(type == RandType_Mersenne ? &sMersenneClock : &sMersenneStatic);
	default:
		Errorf(1, __FILE__, __LINE__, "Unsupported RandType: %d\n", (int)type);
		return 0;
	}
}

// ---- Bounded generator (mathutil.h) ---------------------------------------------------------

int randIntBelow(int n)
{
	if (n <= 0)
		return 0;
	// x stays in 1..2147483646, since the modulus is prime and x never becomes a multiple of it.
	// The product needs 64 bits. From state 0, x goes from 1 to 48271 and the state becomes 48270,
	// so n = 6 gives 0.
	uint64_t x = (uint64_t)sRandIntBelowState + 1u;
	x = (48271u * x) % 2147483647u;
	sRandIntBelowState = (uint32_t)(x - 1u);
	return (int)(sRandIntBelowState % (uint32_t)n);
}

// ---- Conversions ---------------------------------------------------------------------

static inline float signedUnit(uint32_t u)
{
	// The result lies in [-1, 1], both ends included: 0x80000000 gives -1, and draws close to
	// 0x7FFFFFFF round up to 1.
	return (float)(int32_t)u * 4.656613e-10f; // 2^-31
}

// u · 0.99999899 · 2^-32: the float 0.99999899 is 0xFFFFEF · 2^-24, so the
// product is the 56-bit integer u · 0xFFFFEF times 2^-56, converted to float
// once (exactly, whatever the x87 precision setting) and scaled by a power
// of two.
static inline float positiveUnit(uint32_t u)
{
	uint64_t p = (uint64_t)u * 0xFFFFEFu;
	return (float)p * 1.3877787807814457e-17f; // 2^-56
}

static inline uint32_t drawInRange(uint32_t r, int min, int max)
{
	// Unsigned arithmetic avoids signed overflow on wide ranges. For -5..5 the span is 11, and a
	// draw of 25 gives -5 + 3 = -2. min must not exceed max: the span would wrap instead of
	// failing.
	uint32_t span = (uint32_t)max - (uint32_t)min + 1u;
	if (!span)
		return r; // min..max covers every value: the plain draw
	return (uint32_t)min + r % span;
}

int randomIntInRange(int min, int max)
{
	return (int)drawInRange(lcgStep(&gRandLcgState), min, max);
}

int randomIntInRangeSeeded(uint32_t *state, RandType type, int min, int max)
{
	// A failed draw is 0 and so comes back as min, unless the range covers every int.
	return (int)drawInRange(randomU32Seeded(state, type), min, max);
}

float randomF32Seeded(uint32_t *state, RandType type)
{
	return signedUnit(randomU32Seeded(state, type));
}

float randomPositiveF32Seeded(uint32_t *state, RandType type)
{
	return positiveUnit(randomU32Seeded(state, type));
}

float randomPositiveF32(void)
{
	return positiveUnit(lcgStep(&gRandLcgState));
}

float randomFloatInRange(float min, float max)
{
	// The unit draw stays below 1, but the sum can still round to max when the range is tiny
	// beside min.
	return min + randomPositiveF32() * (max - min);
}

void randomSpherePointSeeded(uint32_t *state, RandType type, float radius, Vec3 out)
{
	// Equal steps in height cut equal areas from a sphere, so the cosine is drawn evenly; an
	// evenly drawn theta would crowd the poles. Each point takes two draws, height first.
	float c = signedUnit(randomU32Seeded(state, type));
	float theta = acosf(c);
	float phi = (float)((double)positiveUnit(randomU32Seeded(state, type)) * 6.283185307179586);
	sphericalToVec3(out, phi, theta, radius);
}

// ---- Choices and dice ----------------------------------------------------------------

uint32_t randomWeightedIndex(const float *weights, uint32_t uiWeightCount)
{
	if (!HK_CHECK(uiWeightCount > 0, "uiWeightCount > 0", NULL))
		return 0;
	// The weights are not normalised, so they should add up to 1. With 0.2, 0.3, 0.5 and r = 0.4
	// the sums run 0.2, 0.5 and index 1 is chosen; with 1, 1 index 0 takes every draw.
	float r = randomPositiveF32();
	float sum = 0.0f;
	for (uint32_t i = 0; i < uiWeightCount; i++) {
		sum += weights[i];
		if (sum >= r)
			return i;
	}
	// Reached when the sum falls short of r, through rounding or small weights; the last index
	// takes the remainder.
	return uiWeightCount - 1;
}

int randomDiceRoll(int count, int sides)
{
	if (count <= 0 || sides <= 0)
		return 0;
	int sum = 0;
	for (int i = 0; i < count; i++)
		sum += randIntBelow(sides) + 1;
	return sum;
}

int randomDiceRollTable(uint32_t *counter, int count, int sides)
{
	if (count <= 0 || sides <= 0)
		return 0;
	uint32_t *c = counter ? counter : &gRandTable4Counter;
	// Must come before the first read of *c, as creating the table sets the process-wide counter.
	uint32_t *table = randomGetTable(&gRandTable4, &sMersenneStatic, &gRandTable4Counter);
	if (!table)
		return 0;
	uint32_t sum = 0;
	for (int i = 0; i < count; i++) {
		uint32_t n = *c + 1;
		*c = n;
		sum += table[n & RAND_TABLE_MASK] % (uint32_t)sides + 1u;
	}
	return (int)sum;
}

// ---- Points on a sphere --------------------------------------------------------------

#define SPHERE_CANDIDATES_MAX 60000

static void scalePoints(Vec3 *out, int n, float radius)
{
	if (radius == 1.0f)
		return;
	for (int i = 0; i < n; i++)
		scaleVec3(out[i], radius, out[i]);
}

void randomSpreadSpherePoints(uint32_t *state, RandType type, float radius, int count, float spread, Vec3 *out)
{
	if (count <= 0)
		return;
	// Written as a negation so that a NaN spread also becomes 0.01.
	if (!(spread >= 0.01f))
		spread = 0.01f;
	if (spread > 0.9f)
		spread = 0.9f;
	// Cosine of the smallest angle allowed between two points; a larger dot product means too
	// close. For count 100 and spread 0.5 the angle is 0.2 · 2 · 0.5 = 0.2 rad, the cosine about
	// 0.98.
	long double threshold = cosl(sqrtl(4.0L / (uint32_t)count) * 2 * spread);
	for (int i = 0; i < count; i++) {
		for (int candidates = 1;; candidates++) {
			randomSpherePointSeeded(state, type, 1.0f, out[i]);
			if (candidates >= SPHERE_CANDIDATES_MAX || i == 0)
				break;
			int ok = 1;
			for (int j = 0; j < i && ok; j++)
				ok = (long double)dotVec3(out[i], out[j]) <= threshold;
			if (ok)
				break;
		}
	}
	// Scaling waits until the end because the dot products above are cosines only for unit
	// vectors.
	scalePoints(out, count, radius);
}

void randomSpreadSpherePointsGrid(uint32_t *state, RandType type, float radius, int cols, int rows, Vec3 *out)
{
	if (cols <= 0 || rows <= 0)
		return;
	// out must hold this many points, and the product must fit an int.
	int total = cols * rows;
	int hc = cols / 2, hr = rows / 2;
	// The grid wraps, so no cell is further away than half the columns and half the rows. An 8 × 8
	// grid gives √32 = 5.66, so D = 6.
	int D = (int)ceilf(sqrtf((float)(hr * hr + hc * hc)));
	if (D < 1)
		D = 1;
	// T[d] is 1 for d = D - 1 and every d ≥ 8: eight entries hold the table,
	// so nothing is allocated.
	float T[8];
	for (int d = 0; d < D && d < 8; d++) {
		if (d == D - 1) {
			T[d] = 1.0f;
			continue;
		}
		int n = (int)ceilf(((float)d + 0.5f) * 25.132742f);
		if (n > total)
			n = total;
		// Largest cosine allowed at grid distance d: near cells must lie further apart on the
		// sphere. On the 8 × 8 grid, d = 1 gives n = 38 and a limit of about 0.948.
		T[d] = cosf(sqrtf(4.0f / (float)n));
	}
	for (int row = 0; row < rows; row++) {
		for (int col = 0; col < cols; col++) {
			int idx = row * cols + col;
			for (int candidates = 1;; candidates++) {
				randomSpherePointSeeded(state, type, 1.0f, out[idx]);
				if (idx == 0 || candidates >= SPHERE_CANDIDATES_MAX)
					break;
				// Every 1000 failed candidates count the neighbours as one cell further away,
				// which loosens the limits step by step until a point fits.
				int relax = candidates / 1000;
				int ok = 1;
				for (int e = 0; e < idx && ok; e++) {
					// The shorter way round the wrap counts: with 8 columns, columns 0 and 7 are 7
					// apart, which becomes 1.
					int dx = abs(col - e % cols), dy = abs(row - e / cols);
					if (dx > hc)
						dx = cols - dx;
					if (dy > hr)
						dy = rows - dy; // rows wrap as the columns do
					int g = (int)ceilf(sqrtf((float)(dx * dx + dy * dy))) + relax;
					if (g > D - 1)
						g = D - 1;
					ok = !(dotVec3(out[idx], out[e]) > (g >= 8 ? 1.0f : T[g]));
				}
				if (ok)
					break;
			}
		}
	}
	scalePoints(out, total, radius);
}

// ---- Lattice noise -------------------------------------------------------------------

int gLatticeP[64];
float gLatticeG[64];
// Not reset by latticeNoiseInit, so a second call would continue the sequence and change the
// noise.
static uint32_t sLatticeState;

void latticeNoiseInit(void)
{
	for (int i = 0; i < 64; i++) {
		lcgStep(&sLatticeState);
		// The unit draw is below 1, so the index is at most 63. The first state, 0x00261E27, gives
		// 0.
		gLatticeP[i] = (int)(positiveUnit(sLatticeState) * 64.0f);
		lcgStep(&sLatticeState);
		gLatticeG[i] = signedUnit(sLatticeState);
	}
}

int latticeHash2(int x, int y)
{
	// Masking maps negative coordinates into the table too: -1 becomes 63.
	return gLatticeP[(uint32_t)(gLatticeP[y & 63] + x) & 63];
}

int latticeHash3(int x, int y, int z)
{
	uint32_t a = (uint32_t)(gLatticeP[z & 63] + y) & 63;
	return gLatticeP[(uint32_t)(gLatticeP[a] + x) & 63];
}

float noiseFade(float t)
{
	// Runs from 0 to 1 with zero slope at both ends, so neighbouring cells join smoothly; 0.5
	// gives 0.125 · 4 = 0.5.
	return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

float noiseLerp2(const float c[4], float u, float v)
{
	float iu = 1.0f - u;
	return (iu * c[0] + u * c[1]) * (1.0f - v) + v * (iu * c[2] + u * c[3]);
}

float noiseLerp3(const float c[8], float u, float v, float w)
{
	return noiseLerp2(c, u, v) * (1.0f - w) + w * noiseLerp2(c + 4, u, v);
}

// Floor of f ≥ 0 as a lattice cell modulo 64 (exact for any size) and the
// fraction above it; non-finite input gives cell 0, fraction 0.
static inline void latticeCell(float f, int *cell, float *frac)
{
	float fl = floorf(f);
	// The negated test also catches NaN, which fails every comparison; converting such values to
	// int would be undefined.
	if (!(fl < 3.4028235e38f)) {
		*cell = 0;
		*frac = 0.0f;
		return;
	}
	*cell = (int)fmodf(fl, 64.0f);
	*frac = f - fl;
}

static inline float latticeValue(int ix, int iy)
{
	return gLatticeG[gLatticeP[(uint32_t)(gLatticeP[iy & 63] + ix) & 63]];
}

float latticeNoise2(float x, float y, float scale)
{
	float k = 1.0f / scale;
	int ix, iy;
	float tx, ty;
	// x = -5 at scale 2 becomes 2.5: cell 2, fraction 0.5. A scale of 0 makes the product infinite
	// or NaN, which latticeCell turns into cell 0.
	latticeCell(fabsf(x) * k, &ix, &tx);
	latticeCell(fabsf(y) * k, &iy, &ty);
	float c[4] = {latticeValue(ix, iy), latticeValue(ix + 1, iy), latticeValue(ix, iy + 1), latticeValue(ix + 1, iy + 1)};
	return noiseLerp2(c, noiseFade(tx), noiseFade(ty));
}

float latticeNoise3(float x, float y, float z, float scale)
{
	float k = 1.0f / scale;
	int ix, iy, iz;
	float tx, ty, tz;
	latticeCell(fabsf(x) * k, &ix, &tx);
	latticeCell(fabsf(y) * k, &iy, &ty);
	latticeCell(fabsf(z) * k, &iz, &tz);
	float c[8];
	for (int n = 0; n < 8; n++) {
		// The bits of n select the corner in the order noiseLerp3 expects: n = 5 is x + 1, y, z +
		// 1.
		int i = n & 1, j = (n >> 1) & 1, l = n >> 2;
		uint32_t a = (uint32_t)(gLatticeP[(iz + l) & 63] + iy + j) & 63;
		c[n] = gLatticeG[gLatticeP[(uint32_t)(gLatticeP[a] + ix + i) & 63]];
	}
	return noiseLerp3(c, noiseFade(tx), noiseFade(ty), noiseFade(tz));
}

// The octave scale halves until it is no longer above minScale (and stops at
// 0, which a minScale ≤ 0 would never reach).
float latticeNoiseFractal2(float x, float y, float minScale, float maxScale, float falloff)
{
	// From maxScale 8 to minScale 1 the scales are 8, 4 and 2, and falloff 1 divides them by 1, 2
	// and 4. The sum is not normalised, so it can leave [-1, 1].
	float sum = 0.0f;
	for (float f = maxScale; f > minScale && f > 0.0f; f *= 0.5f)
		sum += latticeNoise2(x, y, f) / powf(maxScale / f, falloff);
	return sum;
}

float latticeNoiseFractal3(float x, float y, float z, float minScale, float maxScale, float falloff)
{
	float sum = 0.0f;
	for (float f = maxScale; f > minScale && f > 0.0f; f *= 0.5f)
		sum += latticeNoise3(x, y, z, f) / powf(maxScale / f, falloff);
	return sum;
}

int roundFloatToInt(float x)
{
	// NaN and values outside the int range give INT_MIN, where a plain cast would be undefined.
	return _mm_cvt_ss2si(_mm_set_ss(x));
}

// ---- Id scrambling -----------------------------------------------------------------

// Five rounds, each an XOR with one of two words chosen by the low bit (the
// words are even, so the bit survives) and a left rotation by the value's
// bit count (which a rotation keeps). The words are fixed: stored short
// codes depend on them.
static const uint32_t kScrambleWords[5][2] = {
	{0x9E3779B8u, 0x7F4A7C14u}, {0x85EBCA6Au, 0xC2B2AE34u}, {0x27D4EB2Eu, 0x165667B0u},
	{0xD3A2646Cu, 0xFD7046C4u}, {0xB55A4F08u, 0x68E31DA4u},
};

static inline uint32_t rotl32(uint32_t v, int n)
{
	// A value with all 32 bits set asks for a rotation by 32, which becomes 0; the test below then
	// avoids a shift by 32, which is undefined.
	n &= 31;
	return n ? (v << n) | (v >> (32 - n)) : v;
}

static inline uint32_t rotr32(uint32_t v, int n)
{
	n &= 31;
	return n ? (v >> n) | (v << (32 - n)) : v;
}

uint32_t ugcIdScramble(uint32_t value, bool reverse)
{
	if (!reverse) {
		for (int i = 0; i < 5; i++) {
			// From value 0, the first round gives 0x9E3779B8, which has 19 bits set and is rotated
			// left by 19.
			value ^= kScrambleWords[i][value & 1];
			value = rotl32(value, __builtin_popcount(value));
		}
	} else {
		for (int i = 4; i >= 0; i--) {
			// Undoes the rounds last to first, and within each the rotation before the XOR, as the
			// low bit that chose the word is back in place only then.
			value = rotr32(value, __builtin_popcount(value));
			value ^= kScrambleWords[i][value & 1];
		}
	}
	return value;
}
