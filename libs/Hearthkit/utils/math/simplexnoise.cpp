// Simplex noise over a table of random bytes.
#include "simplexnoise.h"

#include <math.h>

#include "error.h"
#include "hashfunctions.h"
#include "memtrack.h"
#include "rand.h"

// Computes gradient noise in two to four dimensions and builds the random data that drives it. A
// point is skewed onto an integer grid to find its cell, its offsets pick the corners of the
// simplex around it, and each corner near enough adds a gradient weighted by distance. The corners
// are hashed through a SimplexNoiseTable or, in the four-channel form, through 256 words held by
// the caller. Evaluation only reads that data, so it must be filled beforehand, and the same data
// and point give the same result.
int leadingZeros32(uint32_t v)
{
	return (int)countLeadingZeros32(v);
}

uint32_t nextPowerOfTwo(uint32_t v)
{
	const uint32_t e = log2Ceil(v);
	// An exponent of 32 or more has no 32-bit power of two and gives 0, which
	// simplexNoiseTableCreate relies on to spot an oversized request. With e = 3 the result is 8.
	if (e == 0xFFFFFFFFu || e >= 32)
		return 0;
	return (uint32_t)((uint64_t)1 << e);
}

// Drops the fraction toward zero, so -1.7 gives -1 where cellOf gives -2. The truncated value must
// fit an int.
int truncFloatToInt(float x)
{
	return (int)x;
}

// A bad size is reported but a usable table still comes back: 300 gives size 512 and mask 511. The
// caller owns the result and releases it with simplexNoiseTableDestroy.
SimplexNoiseTable *simplexNoiseTableCreate(uint32_t uiTableSize)
{
	SimplexNoiseTable *t = (SimplexNoiseTable *)hkCalloc(1, sizeof(SimplexNoiseTable));
	t->size = nextPowerOfTwo(uiTableSize);
	// The second test is needed for a request of 0, which rounds to 0 and so passes the first.
	if (t->size != uiTableSize || t->size == 0)
		Errorf(1, __FILE__, __LINE__,
			"simplexNoiseTableCreate requires the parameter uiTableSize to be a power of 2, which is not true of %d!",
			(int)uiTableSize);
	// A rounded size of 0 would leave a mask of all ones over no bytes.
	if (t->size == 0)
		t->size = 1;
	// Masking equals taking the remainder only because the size is a power of two.
	t->mask = t->size - 1;
	t->bytes = (uint8_t *)hkMalloc(t->size);
	// The bytes are independent draws rather than a permutation, so values may repeat.
	for (uint32_t i = 0; i < t->size; i++)
		t->bytes[i] = (uint8_t)(randomU32Seeded(NULL, RandType_Mersenne) & 0xFF);
	return t;
}

void simplexNoiseTableDestroy(SimplexNoiseTable *table)
{
	// Null is accepted and ignored; otherwise the bytes go first, since their pointer lives in the
	// struct.
	if (!table)
		return;
	hkFree(table->bytes);
	hkFree(table);
}

// words must have room for 256 entries, because simplexNoise3x4 masks its indexes with 255 and can
// reach each of them.
void simplexNoiseFillWords256(uint32_t *words)
{
	for (int i = 0; i < 256; i++)
		words[i] = randomU32Seeded(NULL, RandType_Mersenne);
}

namespace {

// Each row has one zero and two components of ±1. simplexNoise2 reads just the first two columns,
// so there the last eight rows act as single-axis gradients.
const float kGrad3[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1},
	{1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};

// The 32 rows let simplexNoise4 choose one with h & 31; a change in the row count must change that
// mask.
const float kGrad4[32][4] = {{0, 1, 1, 1}, {0, 1, 1, -1}, {0, 1, -1, 1}, {0, 1, -1, -1}, {0, -1, 1, 1},
	{0, -1, 1, -1}, {0, -1, -1, 1}, {0, -1, -1, -1}, {1, 0, 1, 1}, {1, 0, 1, -1}, {1, 0, -1, 1},
	{1, 0, -1, -1}, {-1, 0, 1, 1}, {-1, 0, 1, -1}, {-1, 0, -1, 1}, {-1, 0, -1, -1}, {1, 1, 0, 1},
	{1, 1, 0, -1}, {1, -1, 0, 1}, {1, -1, 0, -1}, {-1, 1, 0, 1}, {-1, 1, 0, -1}, {-1, -1, 0, 1},
	{-1, -1, 0, -1}, {1, 1, 1, 0}, {1, 1, -1, 0}, {1, -1, 1, 0}, {1, -1, -1, 0}, {-1, 1, 1, 0},
	{-1, 1, -1, 0}, {-1, -1, 1, 0}, {-1, -1, -1, 0}};

// Ranks of x, y, z, w in the 4D simplex, indexed by the six comparisons.
const float kSimplex4[64][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 0, 0, 0}, {0, 2, 3, 1}, {0, 0, 0, 0},
	{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 0}, {0, 2, 1, 3}, {0, 0, 0, 0}, {0, 3, 1, 2}, {0, 3, 2, 1},
	{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 3, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
	{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 0, 3}, {0, 0, 0, 0},
	{1, 3, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 3, 0, 1}, {2, 3, 1, 0}, {1, 0, 2, 3},
	{1, 0, 3, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 3, 1}, {0, 0, 0, 0}, {2, 1, 3, 0},
	{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
	{0, 0, 0, 0}, {2, 0, 1, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 1, 2}, {3, 0, 2, 1},
	{0, 0, 0, 0}, {3, 1, 2, 0}, {2, 1, 0, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 1, 0, 2},
	{0, 0, 0, 0}, {3, 2, 0, 1}, {3, 2, 1, 0}};

// F skews a point onto the cubic grid and G undoes it: in n dimensions G = F / (1 + n·F), so F3 =
// 1/3 gives G3 = (1/3) / 2 = 1/6.
struct Factors {
	float F2, G2, F3, G3, F4, G4;
	Factors()
	{
		F2 = (float)(0.5 * (sqrt(3.0) - 1.0));
		G2 = (float)((3.0 - sqrt(3.0)) / 6.0);
		F3 = (float)(1.0 / 3.0);
		G3 = (float)(1.0 / 6.0);
		F4 = (float)((sqrt(5.0) - 1.0) / 4.0);
		G4 = (float)((5.0 - sqrt(5.0)) / 20.0);
	}
};

const Factors &factors()
{
	// Built on the first call; the language runs this initialisation once even when several
	// threads arrive together.
	static const Factors f;
	return f;
}

// Cell index: floor, so negative coordinates get the same simplex grid.
inline int cellOf(float v)
{
	// The cast truncates toward zero, so -0.25 becomes 0 and is then lowered to -1, while -2.0
	// stays -2.
	const int i = (int)v;
	return (v < (float)i) ? i - 1 : i;
}

inline float pow4(float t)
{
	t *= t;
	return t * t;
}

// The 3D corner steps by rank order, ties as the reference resolves them.
void corners3(float x0, float y0, float z0, int o1[3], int o2[3])
{
	// o1 steps along the largest offset and o2 along the two largest. Offsets (0.5, 0.2, 0.3) give
	// o1 = (1, 0, 0) and o2 = (1, 0, 1).
	if (x0 >= y0) {
		if (y0 >= z0) { o1[0] = 1; o1[1] = 0; o1[2] = 0; o2[0] = 1; o2[1] = 1; o2[2] = 0; }
		else if (x0 >= z0) { o1[0] = 1; o1[1] = 0; o1[2] = 0; o2[0] = 1; o2[1] = 0; o2[2] = 1; }
		else { o1[0] = 0; o1[1] = 0; o1[2] = 1; o2[0] = 1; o2[1] = 0; o2[2] = 1; }
	} else {
		if (y0 < z0) { o1[0] = 0; o1[1] = 0; o1[2] = 1; o2[0] = 0; o2[1] = 1; o2[2] = 1; }
		else if (x0 < z0) { o1[0] = 0; o1[1] = 1; o1[2] = 0; o2[0] = 0; o2[1] = 1; o2[2] = 1; }
		else { o1[0] = 0; o1[1] = 1; o1[2] = 0; o2[0] = 1; o2[1] = 1; o2[2] = 0; }
	}
}

} // namespace

float simplexNoise2(const SimplexNoiseTable *table, float x, float y)
{
	const Factors &f = factors();
	const uint8_t *p = table->bytes;
	const uint32_t m = table->mask;
	const float s = (x + y) * f.F2;
	const int i = cellOf(x + s), j = cellOf(y + s);
	const float t = (float)(i + j) * f.G2;
	const float x0 = x - ((float)i - t), y0 = y - ((float)j - t);
	// The diagonal splits the cell into two triangles; the larger offset tells which one holds the
	// point, and a tie steps along y.
	const int i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
	// Each unit step to a corner is unskewed by G2, so the far corner, two steps away, adds 2·G2.
	// For (0.5, 0.1) in cell (0, 0) the middle corner offset is about (-0.289, 0.311).
	const float xs[3] = {x0, x0 - (float)i1 + f.G2, x0 - 1.0f + 2.0f * f.G2};
	const float ys[3] = {y0, y0 - (float)j1 + f.G2, y0 - 1.0f + 2.0f * f.G2};
	// The unsigned cast makes negative cells wrap: with mask 255, cell -1 becomes 255.
	const uint32_t ii = (uint32_t)i & m, jj = (uint32_t)j & m;
	const uint32_t oi[3] = {0, (uint32_t)i1, 1}, oj[3] = {0, (uint32_t)j1, 1};
	float sum = 0.0f;
	for (int c = 0; c < 3; c++) {
		// The weight falls to 0 at squared distance 0.5, so a skipped corner leaves no jump in the
		// sum.
		const float tc = 0.5f - xs[c] * xs[c] - ys[c] * ys[c];
		if (tc < 0.0f)
			continue;
		// The mask is applied after each addition because a cell plus a step plus a byte can pass
		// the end of the table.
		const uint32_t h = p[m & (ii + oi[c] + p[m & (jj + oj[c])])];
		const float *g = kGrad3[h % 12];
		sum += pow4(tc) * (g[0] * xs[c] + g[1] * ys[c]);
	}
	return 70.0f * sum;
}

float simplexNoise3(const SimplexNoiseTable *table, float x, float y, float z)
{
	const Factors &f = factors();
	const uint8_t *p = table->bytes;
	const uint32_t m = table->mask;
	const float s = (x + y + z) * f.F3;
	const int i = cellOf(x + s), j = cellOf(y + s), k = cellOf(z + s);
	const float t = (float)(i + j + k) * f.G3;
	const float x0 = x - ((float)i - t), y0 = y - ((float)j - t), z0 = z - ((float)k - t);
	int o1[3], o2[3];
	corners3(x0, y0, z0, o1, o2);
	const int off[4][3] = {{0, 0, 0}, {o1[0], o1[1], o1[2]}, {o2[0], o2[1], o2[2]}, {1, 1, 1}};
	const uint32_t ii = (uint32_t)i & m, jj = (uint32_t)j & m, kk = (uint32_t)k & m;
	float sum = 0.0f;
	for (int c = 0; c < 4; c++) {
		// Corner c lies c unit steps from the first, so its unskewing correction is c·G3.
		const float g3 = (float)c * f.G3;
		const float dx = x0 - (float)off[c][0] + g3, dy = y0 - (float)off[c][1] + g3, dz = z0 - (float)off[c][2] + g3;
		const float tc = 0.6f - dx * dx - dy * dy - dz * dz;
		if (tc < 0.0f)
			continue;
		const uint32_t h = p[m & (ii + off[c][0] + p[m & (jj + off[c][1] + p[m & (kk + off[c][2])])])];
		const float *g = kGrad3[h % 12];
		sum += pow4(tc) * (g[0] * dx + g[1] * dy + g[2] * dz);
	}
	return 32.0f * sum;
}

float simplexNoise4(const SimplexNoiseTable *table, float x, float y, float z, float w)
{
	const Factors &f = factors();
	const uint8_t *p = table->bytes;
	const uint32_t m = table->mask;
	const float s = (x + y + z + w) * f.F4;
	const int i = cellOf(x + s), j = cellOf(y + s), k = cellOf(z + s), l = cellOf(w + s);
	const float t = (float)(i + j + k + l) * f.G4;
	const float x0 = x - ((float)i - t), y0 = y - ((float)j - t), z0 = z - ((float)k - t), w0 = w - ((float)l - t);
	// Six strict comparisons form an index from 0 to 63. With x0 > y0 > z0 > w0 it is 63, whose
	// ranks are (3, 2, 1, 0); contradictory combinations have zero rows.
	const int c = 32 * (x0 > y0) + 16 * (x0 > z0) + 8 * (y0 > z0) + 4 * (x0 > w0) + 2 * (y0 > w0) + (z0 > w0);
	const float *rank = kSimplex4[c];
	int off[5][4];
	for (int a = 0; a < 4; a++) {
		off[0][a] = 0;
		// The highest rank steps first, and each later corner adds the next rank. Ranks (3, 2, 1,
		// 0) step x, then y, then z, and the last corner adds w.
		off[1][a] = rank[a] >= 3.0f;
		off[2][a] = rank[a] >= 2.0f;
		off[3][a] = rank[a] >= 1.0f;
		off[4][a] = 1;
	}
	const float d0[4] = {x0, y0, z0, w0};
	const uint32_t cell[4] = {(uint32_t)i & m, (uint32_t)j & m, (uint32_t)k & m, (uint32_t)l & m};
	float sum = 0.0f;
	for (int q = 0; q < 5; q++) {
		const float g4 = (float)q * f.G4;
		float d[4], tc = 0.6f;
		for (int a = 0; a < 4; a++) {
			d[a] = d0[a] - (float)off[q][a] + g4;
			tc -= d[a] * d[a];
		}
		if (tc < 0.0f)
			continue;
		const uint32_t h = p[m & (cell[0] + off[q][0] +
			p[m & (cell[1] + off[q][1] + p[m & (cell[2] + off[q][2] + p[m & (cell[3] + off[q][3])])])])];
		const float *g = kGrad4[h & 31];
		sum += pow4(tc) * (g[0] * d[0] + g[1] * d[1] + g[2] * d[2] + g[3] * d[3]);
	}
	return 27.0f * sum;
}

// Uses the same geometry as simplexNoise3, but one hash serves four channels. words must hold 256
// entries.
void simplexNoise3x4(const uint32_t *words, float x, float y, float z, float out[4])
{
	const Factors &f = factors();
	const float s = (x + y + z) * f.F3;
	const int i = cellOf(x + s), j = cellOf(y + s), k = cellOf(z + s);
	const float t = (float)(i + j + k) * f.G3;
	const float x0 = x - ((float)i - t), y0 = y - ((float)j - t), z0 = z - ((float)k - t);
	int o1[3], o2[3];
	corners3(x0, y0, z0, o1, o2);
	const int off[4][3] = {{0, 0, 0}, {o1[0], o1[1], o1[2]}, {o2[0], o2[1], o2[2]}, {1, 1, 1}};
	float sum[4] = {0, 0, 0, 0};
	for (int c = 0; c < 4; c++) {
		const float g3 = (float)c * f.G3;
		const float dx = x0 - (float)off[c][0] + g3, dy = y0 - (float)off[c][1] + g3, dz = z0 - (float)off[c][2] + g3;
		const float tc = 0.6f - dx * dx - dy * dy - dz * dz;
		if (tc < 0.0f)
			continue;
		// Just the low byte of each inner word affects the next index, while all four bytes of the
		// final word choose gradients.
		const uint32_t h = words[((uint32_t)i + off[c][0] +
			words[((uint32_t)j + off[c][1] + words[((uint32_t)k + off[c][2]) & 255]) & 255]) & 255];
		// The distance weight is shared; the channels differ only in their gradients.
		const float t4 = pow4(tc);
		for (int b = 0; b < 4; b++) {
			const float *g = kGrad3[((h >> (8 * b)) & 0xFF) % 12];
			sum[b] += t4 * (g[0] * dx + g[1] * dy + g[2] * dz);
		}
	}
	for (int b = 0; b < 4; b++)
		out[b] = 32.0f * sum[b];
}
