// Numeric helpers: tables, angles, Bézier curves, bits, half floats,
// trimmed float text, small generators and the id scrambler.
#include <windows.h>

#include <math.h>
#include <string.h>

#include <bit>
#include <limits>

#include "hk_test.h"
#include "numeric.h"

namespace {

// Checks scalar helpers against the C math library, the standard bit functions and constants
// worked out by hand. Exact comparison is used where a result must match bit for bit, and a
// tolerance where rounding is expected. The trigonometric tables must be filled before they are
// read, and the rule 30 generator keeps hidden state, so it is set before each step checked. The
// linear generators and the scrambler take their state or input from the caller.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Comparing bit patterns tells -0 from 0 and one NaN from another, which float equality cannot do.
uint32_t bitsOf(float f)
{
	uint32_t b;
	memcpy(&b, &f, 4);
	return b;
}

float floatOf(uint32_t b)
{
	float f;
	memcpy(&f, &b, 4);
	return f;
}

} // namespace

TEST(Numeric, SinCosTables)
{
	initSinCosTables();
	EXPECT_EQ(gCosTable[0], 1.0f);
	EXPECT_EQ(gSinTable[0], 0.0f);
	EXPECT_NEAR(gSinTable[1024], 1.0f, 1e-7f);
	EXPECT_NEAR(gCosTable[2048], -1.0f, 1e-7f);
	for (int i = 0; i < SINCOS_TABLE_SIZE; i += 37) {
		// A turn has 4096 steps, so index 1024 is 0.25 of a turn, or π/2. The angle is narrowed to
		// float at both stages to land on the same rounded value as the table.
		double a = (double)(float)((double)(float)(i / 4096.0) * 6.283185307179586);
		EXPECT_NEAR(gSinTable[i], sin(a), 1e-7) << i;
		EXPECT_NEAR(gCosTable[i], cos(a), 1e-7) << i;
	}
	float s, c;
	sinCos(0.5f, &s, &c);
	EXPECT_EQ(s, sinf(0.5f));
	EXPECT_EQ(c, cosf(0.5f));
}

TEST(Numeric, WrapsAndDifferences)
{
	struct Case {
		float in, wrapped, tol;
	} angles[] = {
		{HK_PI, HK_PI, 0}, {-HK_PI, HK_PI, 0}, {3 * HK_PI, HK_PI, 1e-6f}, {0.5f, 0.5f, 0},
		{-7.0f, -7.0f + HK_TWOPI, 1e-6f}, {100.0f, 100.0f - 16 * HK_TWOPI, 1e-4f},
	};
	for (const Case &c : angles)
		EXPECT_NEAR(wrapAngle(c.in), c.wrapped, c.tol) << c.in;
	// The range excludes -180 and includes 180: 540 - 360 gives 180, -180 becomes 180, and -181 +
	// 360 gives 179.
	EXPECT_EQ(wrapDegrees(540.0f), 180.0f);
	EXPECT_EQ(wrapDegrees(-180.0f), 180.0f);
	EXPECT_EQ(wrapDegrees(-181.0f), 179.0f);
	// The difference is first minus second: 10 - 350 = -340, and one turn more gives 20. The sum
	// 170 + 20 = 190 wraps to -170.
	EXPECT_EQ(wrapDegreesDiff(10.0f, 350.0f), 20.0f);
	EXPECT_EQ(wrapDegreesSum(170.0f, 20.0f), -170.0f);
	EXPECT_NEAR(wrapAngleDiff(3.0f, -3.0f), 6.0f - HK_TWOPI, 1e-6f);
	EXPECT_NEAR(wrapAngleSum(3.0f, 3.0f), 6.0f - HK_TWOPI, 1e-6f);

	// The mended loops: NaN unchanged, infinities to 0, huge values by remainder.
	EXPECT_TRUE(isnan(wrapAngle(kNaN)));
	EXPECT_EQ(wrapAngle(kInf), 0.0f);
	EXPECT_EQ(wrapAngle(-kInf), 0.0f);
	EXPECT_EQ(wrapDegrees(kInf), 0.0f);
	EXPECT_TRUE(isnan(wrapDegrees(kNaN)));
	// Subtracting one turn at a time would never finish here: floats near 1e9 are 64 apart, so
	// taking away 2π changes nothing.
	const float huge[] = {1e9f, -3e20f, 3.4e38f, 16777218.0f};
	for (float h : huge) {
		float w = wrapAngle(h);
		EXPECT_GT(w, -HK_PI) << h;
		EXPECT_LE(w, HK_PI) << h;
		float d = wrapDegrees(h);
		EXPECT_GT(d, -180.0f) << h;
		EXPECT_LE(d, 180.0f) << h;
	}
	EXPECT_TRUE(isnan(angleDiff(kNaN, 1.0f)));
	// The infinite angle counts as 0, leaving 1 - 0.
	EXPECT_NEAR(angleDiff(kInf, 1.0f), 1.0f, 0);
	EXPECT_LE(fabsf(angleDiff(1e30f, -1e30f)), HK_PI);

	// The order is from, to, so this is second minus first, the reverse of wrapDegreesDiff. 5 -
	// 0.5 = 4.5 exceeds π, and 4.5 - 2π is about -1.78.
	EXPECT_NEAR(angleDiff(0.5f, 5.0f), 5.0f - 0.5f - HK_TWOPI, 1e-6f);
	EXPECT_NEAR(angleDiff(5.0f, 0.5f), 0.5f - 5.0f + HK_TWOPI, 1e-6f);
	EXPECT_EQ(angleDiff(0.0f, HK_PI), HK_PI);
	EXPECT_NEAR(angleDiff(-0.25f, 0.25f), 0.5f, 1e-6f);
	Vec3 a = {0.5f, 5.0f, 0}, b = {5.0f, 0.5f, HK_PI}, d;
	pyrDiff(a, b, d);
	EXPECT_NEAR(d[0], angleDiff(0.5f, 5.0f), 0);
	EXPECT_NEAR(d[2], HK_PI, 0);

	// Interpolation crosses ±π the short way.
	float mid = lerpAngle(0.5f, 3.0f, -3.0f);
	// From 3 to -3 the short way is only about 0.28 radians, across π. The midpoint may land on
	// either side of the seam, so only its magnitude is checked.
	EXPECT_GT(fabsf(mid), 3.1f);
	EXPECT_NEAR(lerpAngle(0.25f, 0.0f, 1.0f), 0.25f, 1e-7f);
	Vec3 from = {3.0f, 0, 1}, to = {-3.0f, 1, 1}, o;
	lerpPYR(0.5f, from, to, o);
	EXPECT_GT(fabsf(o[0]), 3.1f);
	EXPECT_FLOAT_EQ(o[1], 0.5f);
	Vec2 f2 = {0, 3.0f}, t2 = {1, -3.0f}, o2;
	lerpAngle2(0.5f, f2, t2, o2);
	EXPECT_FLOAT_EQ(o2[0], 0.5f);
	EXPECT_GT(fabsf(o2[1]), 3.1f);
}

TEST(Numeric, BezierCurves)
{
	Mat4 c = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 5}};
	Vec3 p, t, s;
	bezier3(c, 0, p);
	EXPECT_EQ(memcmp(p, c[0], sizeof(Vec3)), 0);
	bezier3(c, 1, p);
	EXPECT_EQ(memcmp(p, c[3], sizeof(Vec3)), 0);
	bezier3Tangent(c, 0, t);
	EXPECT_EQ(t[0], 3.0f);
	EXPECT_EQ(t[1], 6.0f);
	bezier3Tangent(c, 1, t);
	EXPECT_EQ(t[0], 3.0f);  // 3(P3 - P2)
	EXPECT_EQ(t[2], 12.0f);
	// In y this is 0 - 24 + 12 = -12, and in x 0 - 12 + 18 = 6.
	bezier3Second(c, 0, s);
	EXPECT_EQ(s[1], -12.0f); // 6P0 - 12P1 + 6P2
	EXPECT_EQ(s[0], 6.0f);
	// Midpoint and the combined form.
	bezier3(c, 0.5f, p);
	// The weights at one half are 1, 3, 3, 1 over 8, giving 16 / 8 = 2.
	EXPECT_FLOAT_EQ(p[0], (0 + 3 * 1 + 3 * 3 + 4) / 8.0f);
	Vec3 p2, t2, s2;
	bezier3All(c, 0.3f, p2, t2, s2);
	bezier3(c, 0.3f, p);
	bezier3Tangent(c, 0.3f, t);
	bezier3Second(c, 0.3f, s);
	// The combined form must match the separate calls bit for bit, not just closely.
	EXPECT_EQ(memcmp(p, p2, sizeof(Vec3)) | memcmp(t, t2, sizeof(Vec3)) | memcmp(s, s2, sizeof(Vec3)), 0);
	// The tangent is the derivative of the position.
	Vec3 a, b;
	bezier3(c, 0.3f + 1e-3f, a);
	bezier3(c, 0.3f - 1e-3f, b);
	// A central difference; the tolerance covers its own error and the float rounding that
	// dividing by 2e-3 magnifies.
	EXPECT_NEAR((a[2] - b[2]) / 2e-3f, t[2], 2e-2f);

	Vec2 c2[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, q;
	bezier2(c2, 0.5f, q);
	EXPECT_FLOAT_EQ(q[0], 0.5f);
	EXPECT_FLOAT_EQ(q[1], 0.75f);
}

TEST(Numeric, DescendingTable)
{
	// Key and value pairs with falling keys. No length is passed, so the very low last key bounds
	// the search. 75 lies midway between keys 100 and 50, so the result is midway between 0 and
	// 10.
	const float table[] = {100, 0, 50, 10, 10, 20, -1e30f, 20};
	EXPECT_FLOAT_EQ(interpDescendingTable(75, table), 5);
	EXPECT_FLOAT_EQ(interpDescendingTable(50, table), 10);
	EXPECT_FLOAT_EQ(interpDescendingTable(30, table), 15);
	EXPECT_FLOAT_EQ(interpDescendingTable(-5, table), 20);
	// At or above the first key: the first value, nothing read before it.
	EXPECT_EQ(interpDescendingTable(100, table + 0), 0.0f);
	EXPECT_EQ(interpDescendingTable(1000, table + 0), 0.0f);
}

TEST(Numeric, Bits)
{
	struct Case {
		uint32_t x;
		int pop, high;
	} cases[] = {
		{0, 0, 0}, {1, 1, 0}, {3, 2, 1}, {0x10000, 1, 16}, {0x80000000u, 1, 31},
		{0xFFFFFFFFu, 32, 31}, {0x12345678u, 13, 28}, {0x00F0F0F0u, 12, 23},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(popCount32(c.x), c.pop) << std::hex << c.x;
		EXPECT_EQ(popCount32(c.x), std::popcount(c.x));
		// Zero gives index 0, the same as 1 does, so a caller that cares must test for zero first.
		EXPECT_EQ(highestBitIndex(c.x), c.high) << std::hex << c.x;
	}
	for (uint32_t x = 1; x; x = x * 3u + 7u) {
		ASSERT_EQ(popCount32(x), std::popcount(x));
		ASSERT_EQ(highestBitIndex(x), 31 - std::countl_zero(x));
		if (x > 0xF0000000u)
			break;
	}
	// The value's own count of set bits is the distance: 3 has two, so it moves two places either
	// way.
	EXPECT_EQ(rotlByPopCount(0x3u), 0xCu);
	EXPECT_EQ(rotrByPopCount(0x3u), 0xC0000000u);
	EXPECT_EQ(rotlByPopCount(0xFFFFFFFFu), 0xFFFFFFFFu); // 32 bits: no rotation
	EXPECT_EQ(rotlByPopCount(0x80000000u), 1u);

	// approxSqrt: exact at even powers of two.
	const float exact[] = {1, 4, 16, 64, 1024, 65536};
	for (float e : exact)
		EXPECT_EQ(approxSqrt(e), sqrtf(e)) << e;
	// Averaging the bit patterns of 2.0 and 1.0 gives 1.5, because the odd exponent bit falls into
	// the mantissa. For 9.0 the same step gives 3.125.
	EXPECT_NEAR(approxSqrt(2.0f), 1.5f, 0);
	EXPECT_NEAR(approxSqrt(9.0f), 3.0f, 0.3f);
}

TEST(Numeric, HalfFloats)
{
	struct Case {
		float f;
		uint16_t h;
	} toHalf[] = {
		{65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {65519.0f, 0x7BFF}, {1.0f, 0x3C00}, {-2.0f, 0xC000},
		{5.9604645e-8f /* 2^-24 */, 0x0001}, {-0.0f, 0x0000}, {0.0f, 0x0000},
		{kInf, 0x7C00}, {-kInf, 0xFC00}, {1e-10f, 0x0000}, {-1e-10f, 0x0000},
		{6.1035156e-5f /* 2^-14 */, 0x0400},
		// Half-way cases round away from zero.
		{1.00048828125f /* 1 + 2^-11 */, 0x3C01}, {-1.00048828125f, 0xBC01},
		{1.0004882f /* just below half-way */, 0x3C00},
		{2.9802322e-8f /* 2^-25 */, 0x0001}, {8.940697e-8f /* 1.5·2^-24 */, 0x0002},
		{(float)(1023.5 / 16777216.0) /* largest subnormal + half */, 0x0400},
	};
	// 65520 is half way between 65504 and 65536, so it becomes infinity while 65519 stays finite.
	// Negative values that round to zero lose their sign.
	for (const Case &c : toHalf)
		EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
	// NaNs keep a non-zero mantissa and the sign.
	EXPECT_EQ(floatToHalf(floatOf(0x7FC00000u)), 0x7E00);
	// Dropping the low 13 mantissa bits would leave zero, which reads as infinity, so a bit has to
	// be set to keep it a NaN.
	EXPECT_EQ(floatToHalf(floatOf(0xFF800001u)), 0xFC01); // payload below the kept bits
	EXPECT_EQ(floatToHalf(floatOf(0x7F802000u)), 0x7C01);

	struct Back {
		uint16_t h;
		uint32_t bits;
	} toFloat[] = {
		{0x0001, 0x33800000u}, {0x8000, 0x80000000u}, {0x0000, 0}, {0x3C00, 0x3F800000u},
		{0x7BFF, bitsOf(65504.0f)}, {0x7C00, 0x7F800000u}, {0xFC00, 0xFF800000u},
		{0x03FF, bitsOf(6.0975552e-5f)}, {0x8001, 0xB3800000u},
		{0x7E00, 0x7FC00000u}, {0x7C01, 0x7F802000u} /* signalling NaN kept */,
	};
	for (const Back &b : toFloat) {
		float f = halfToFloat(b.h);
		// Subnormal halves become normal floats: 0x0001 is 2^-24, whose float bits are 0x33800000.
		EXPECT_EQ(bitsOf(f), b.bits) << std::hex << b.h;
	}
	// Every half converts back to itself (NaNs included).
	for (uint32_t h = 0; h < 0x10000; h++)
		ASSERT_EQ(floatToHalf(halfToFloat((uint16_t)h)), (h & 0x7FFF) ? h : 0u) << std::hex << h;

	const float in[] = {1, -2, 65504, 0.5f};
	uint16_t out[4];
	floatsToHalfs(out, in, 4);
	EXPECT_EQ(out[0], 0x3C00);
	EXPECT_EQ(out[1], 0xC000);
	EXPECT_EQ(out[3], 0x3800);
}

TEST(Numeric, TrimmedFloatText)
{
	struct Case {
		float f;
		const char *text;
	} cases[] = {
		{2.5f, "2.5"}, {100.0f, "100"}, {0.0f, "0"}, {kInf, "0"}, {-kInf, "0"}, {kNaN, "0"},
		{-1.25f, "-1.25"}, {0.001f, "0.001"}, {1e-7f, "0"}, {123456.0f, "123456"},
	};
	for (const Case &c : cases) {
		char buf[64];
		EXPECT_STREQ(formatFloatTrimmed(c.f, buf, sizeof(buf)), c.text) << c.f;
	}
	// A cut text keeps its integer digits.
	char small[3];
	// Two characters and the terminator fit. Trailing zeros may be trimmed only after a decimal
	// point, or this would shrink to 1.
	EXPECT_STREQ(formatFloatTrimmed(100.0f, small, sizeof(small)), "10");
	char one[1] = {'x'};
	EXPECT_STREQ(formatFloatTrimmed(1.0f, one, 1), "");
}

TEST(Numeric, SmallGenerators)
{
	uint32_t s = 0;
	// From a zero state only the added constant remains, and 2531011 >> 16 is 38.
	EXPECT_EQ(msRandStep15(&s), 38);
	EXPECT_EQ(s, 2531011u);
	EXPECT_EQ(msRandStep15(&s), 7719);
	uint32_t t = 0;
	EXPECT_EQ(msRandStep16(&t), 38);
	EXPECT_EQ(msRandStep16(&t), 7719);
	t = 0x80000000u;
	int v16 = msRandStep16(&t);
	uint32_t t15 = 0x80000000u;
	int v15 = msRandStep15(&t15);
	// The 16-bit form keeps one more high bit, and a seed with bit 31 set reaches it. Masking that
	// bit off must give the 15-bit result.
	EXPECT_EQ(v15, v16 & 0x7FFF);

	// Rule 30 on a ring: a single cell grows left-right as the automaton does.
	setRule30State(1u << 16);
	EXPECT_EQ(rule30Next(), (1u << 15) | (1u << 16) | (1u << 17));
	setRule30State(0);
	EXPECT_EQ(rule30Next(), 0u);
	setRule30State(0xFFFFFFFFu);
	// A new cell is left XOR (centre OR right). With all cells set that is 1 XOR 1 = 0 everywhere,
	// since a ring has no edge.
	EXPECT_EQ(rule30Next(), 0u);

	for (int i = 0; i < 100; i++) {
		int r = randTimeSeededBelow(7);
		ASSERT_GE(r, 0);
		ASSERT_LT(r, 7);
	}
	// A bound of zero must not reach a division.
	EXPECT_EQ(randTimeSeededBelow(0), 0);
	EXPECT_GE(randTimeSeeded(), 0);

	// Eight 1 ms sleeps: at least 8 ms, and some bits of entropy.
	LARGE_INTEGER f, a, b;
	QueryPerformanceFrequency(&f);
	QueryPerformanceCounter(&a);
	uint32_t e1 = timestampEntropy32();
	QueryPerformanceCounter(&b);
	// The integer division truncates, so 7.9 ms counts as 7.
	EXPECT_GE((b.QuadPart - a.QuadPart) * 1000 / f.QuadPart, 7);
	uint32_t e2 = timestampEntropy32();
	EXPECT_NE(e1, e2);
}

TEST(Numeric, ScramblerRoundTrip)
{
	const uint32_t fixed[] = {0, 1, 2, 0xFFFFFFFFu, 0x80000000u, 0x12345678u, 0xFFFFFFFEu};
	for (uint32_t x : fixed) {
		uint32_t y = scrambleId32(x, 1);
		EXPECT_EQ(scrambleId32(y, 0), x) << std::hex << x;
	}
	// Sequential ids scatter.
	EXPECT_NE(scrambleId32(1, 1) + 1, scrambleId32(2, 1));
	// The first id travels in the low 32 bits and the second in the high 32. The last argument is
	// 1 to scramble and 0 to undo.
	uint64_t pair = scrambleIdPair(7, 8, 1);
	EXPECT_EQ((uint32_t)pair, scrambleId32(7, 1));
	EXPECT_EQ((uint32_t)(pair >> 32), scrambleId32(8, 1));
	uint64_t back = scrambleIdPair((uint32_t)pair, (uint32_t)(pair >> 32), 0);
	EXPECT_EQ(back, (8ull << 32) | 7u);

	// 10^8 values: a bijection that its reverse undoes.
	uint32_t bad = 0;
	for (uint32_t i = 0; i < 100000000u; i++) {
		// Multiplying by an odd number modulo 2^32 is one-to-one, so no input repeats.
		uint32_t x = i * 2654435761u; // spread over the whole range
		if (scrambleId32(scrambleId32(x, 1), 0) != x)
			bad++;
	}
	EXPECT_EQ(bad, 0u);
}
