// Vectors, matrices, inverses and pitch-yaw-roll angles.
#include <math.h>
#include <string.h>

#include <limits>

#include "hk_test.h"
#include "vecmath.h"

namespace {

// Checks the vector, matrix, inverse and angle functions against hand-worked values, against each
// other and by round trips. Matrices hold the images of the axes as rows, a Mat4 keeps its
// translation in row 3, and a product applies its second factor first. Random inputs come from
// fixed seeds, so a failing case can be repeated. Outputs are often filled with a marker first, to
// show whether a call wrote them. One test changes the global vec3NearEqualEpsilon and must put it
// back.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Difference of two angles on the circle, in [-π, π].
double angleGap(double a, double b)
{
	// Angles next to the seam compare as close: 3.1 against -3.1 differs by 6.2, which wraps to
	// about -0.083.
	return remainder(a - b, 2.0 * M_PI);
}

// A tolerance of 0 means equal values, but still lets 0 match -0. A NaN in either matrix fails.
void expectMat3Near(const Mat3 a, const Mat3 b, float tol, const char *what)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(a[i][j], b[i][j], tol) << what << " [" << i << "][" << j << "]";
}

void expectVec3Near(const Vec3 a, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(a[0], x, tol) << what;
	EXPECT_NEAR(a[1], y, tol) << what;
	EXPECT_NEAR(a[2], z, tol) << what;
}

bool sameBits(const void *a, const void *b, size_t n)
{
	// Stricter than ==: it tells 0 from -0, and it accepts a NaN that has the same bits.
	return memcmp(a, b, n) == 0;
}

// Small deterministic generator for test inputs.
struct TestRng {
	uint32_t s;
	float next(float lo, float hi)
	{
		// The upper 24 bits of the state convert to float without rounding, so a seed yields the
		// same sequence on each run.
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(s >> 8) * (1.0f / 16777216.0f);
	}
};

} // namespace

TEST(PitchYawRoll, SingleAxisMatricesAndIdentity)
{
	Mat3 m, id;
	identityMat3(id);
	Vec3 zero = {0, 0, 0};
	createMat3FromPYR(m, zero);
	expectMat3Near(m, id, 0, "identity (signed zeros allowed)");

	const float a = 0.7f;
	float s = sinf(a), c = cosf(a);
	// Index 0 of the angles is pitch, 1 is yaw and 2 is roll.
	Vec3 p = {a, 0, 0}, y = {0, a, 0}, r = {0, 0, a};
	createMat3FromPYR(m, p);
	// Row 2 is where Z goes, so positive pitch tips Z toward +Y; below, yaw turns Z toward +X and
	// roll turns Y toward +X.
	expectVec3Near(m[2], 0, s, c, 1e-7f, "pitch row 2");
	expectVec3Near(m[1], 0, c, -s, 1e-7f, "pitch row 1");
	createMat3FromPYR(m, y);
	expectVec3Near(m[2], s, 0, c, 1e-7f, "yaw row 2");
	expectVec3Near(m[0], c, 0, -s, 1e-7f, "yaw row 0");
	createMat3FromPYR(m, r);
	expectVec3Near(m[1], s, c, 0, 1e-7f, "roll row 1");
	expectVec3Near(m[0], c, -s, 0, 1e-7f, "roll row 0");

	// Degrees: 90 degrees of yaw turns Z to +X.
	Vec3 deg = {0, 90, 0};
	createMat3FromPYRDegrees(m, deg);
	// 90 degrees has no exact float in radians, so its cosine comes out near -4e-8 rather than 0;
	// the tolerance has to admit that.
	expectVec3Near(m[2], 1, 0, 0, 1e-7f, "degrees");
}

TEST(PitchYawRoll, ComposedFromElementaryRotationsRightHanded)
{
	TestRng rng{12345};
	for (int n = 0; n < 200; n++) {
		Vec3 pyr = {rng.next(-3.1f, 3.1f), rng.next(-3.1f, 3.1f), rng.next(-3.1f, 3.1f)};
		Mat3 m, rp, ryaw, rr, t, expect;
		createMat3FromPYR(m, pyr);
		Vec3 p = {pyr[0], 0, 0}, y = {0, pyr[1], 0}, r = {0, 0, pyr[2]};
		createMat3FromPYR(rp, p);
		createMat3FromPYR(ryaw, y);
		createMat3FromPYR(rr, r);
		// Rroll·Rpitch·Ryaw as row-vector products: roll applies first.
		mulMat3(ryaw, rp, t);
		// t already holds pitch followed by yaw. Putting rr second makes roll act before both.
		mulMat3(t, rr, expect);
		expectMat3Near(m, expect, 2e-6f, "composition");
		Vec3 x;
		// X cross Y must give +Z; a mirrored matrix would give -Z.
		crossVec3(m[0], m[1], x);
		expectVec3Near(x, m[2][0], m[2][1], m[2][2], 2e-6f, "right-handed");
		// The single-row forms give the same rows.
		Vec3 row;
		pyrToXAxis(row, pyr);
		EXPECT_TRUE(sameBits(row, m[0], sizeof(Vec3)));
		pyrToYAxis(row, pyr);
		EXPECT_TRUE(sameBits(row, m[1], sizeof(Vec3)));
		// The Z axis takes no part in roll: roll acts first and turns about Z, so this row depends
		// on pitch and yaw alone.
		pyToZAxis(row, pyr);
		EXPECT_TRUE(sameBits(row, m[2], sizeof(Vec3)));
		Mat3 py, pyRef;
		// pyr still carries a roll here, which createMat3FromPY has to ignore to match the matrix
		// made with noRoll.
		createMat3FromPY(py, pyr);
		Vec3 noRoll = {pyr[0], pyr[1], 0};
		createMat3FromPYR(pyRef, noRoll);
		expectMat3Near(py, pyRef, 0, "roll 0");
	}
}

TEST(PitchYawRoll, NonFiniteAnglesGiveIdentity)
{
	Mat3 id;
	identityMat3(id);
	const Vec3 cases[] = {
		{kNaN, 0, 0}, {0, kNaN, 0}, {0, 0, kNaN}, {kInf, 0, 0}, {0, -kInf, 0}, {0, 0, kInf},
	};
	for (const Vec3 &c : cases) {
		Mat3 m;
		// The marker bytes differ from the identity, so an element left unwritten is caught.
		memset(m, 0x55, sizeof(m));
		createMat3FromPYR(m, c);
		EXPECT_TRUE(sameBits(m, id, sizeof(Mat3))) << c[0] << " " << c[1] << " " << c[2];
		memset(m, 0x55, sizeof(m));
		createMat3FromPY(m, c);
		// False for NaN and for infinity, so the two cases with a bad roll are left out: this
		// function has no use for roll.
		if (c[2] == 0) {
			EXPECT_TRUE(sameBits(m, id, sizeof(Mat3)));
		}
	}
	// Huge finite angles are still finite rotations.
	Vec3 big = {1e30f, -3e25f, 7e19f};
	Mat3 m;
	createMat3FromPYR(m, big);
	// A determinant of 1 shows that the rows are still a rotation; a NaN would fail the comparison
	// too.
	EXPECT_NEAR(detMat3(m), 1.0f, 1e-5f);
}

TEST(PitchYawRoll, RoundTripGrid)
{
	// |p| ≤ 1.5, yaw and roll over (-π, π].
	double worst = 0;
	// Pitch stops at 1.5, short of π/2, where yaw and roll can no longer be told apart. sin(1.5)
	// is about 0.9975, which is outside the gimbal band tested below. Yaw and roll go in steps of
	// 5 degrees from -175 to 180.
	for (int ip = -30; ip <= 30; ip++)
		for (int iy = -35; iy <= 36; iy++)
			for (int ir = -35; ir <= 36; ir++) {
				Vec3 pyr = {ip * 0.05f, iy * (HK_PI / 36), ir * (HK_PI / 36)};
				Mat3 m;
				createMat3FromPYR(m, pyr);
				Vec3 back;
				getMat3PYR(m, back);
				// Conditioning of yaw and roll grows as 1/cos(p).
				double tol = 3e-7 / cos(pyr[0]) + 2e-7;
				// Yaw and roll are compared on the circle, so an answer of -π for an input of π
				// counts as exact. Pitch needs no wrapping.
				double e = fmax(fabs(back[0] - pyr[0]),
					fmax(fabs(angleGap(back[1], pyr[1])), fabs(angleGap(back[2], pyr[2]))));
				// Errors are kept as a share of their own limit, which runs from 5e-7 at pitch 0
				// to about 4.4e-6 at pitch 1.5.
				worst = fmax(worst, e / tol);
				ASSERT_LE(e, tol) << pyr[0] << " " << pyr[1] << " " << pyr[2];
			}
	EXPECT_LE(worst, 1.0);
}

TEST(PitchYawRoll, GimbalBand)
{
	// Pitch π/2: pitch is the float π/2, roll 0, yaw y - r.
	Vec3 pyr = {HK_HALFPI, 0.9f, 0.4f};
	Mat3 m;
	createMat3FromPYR(m, pyr);
	Vec3 back;
	getMat3PYR(m, back);
	EXPECT_EQ(back[0], 1.5707964f);
	EXPECT_EQ(back[2], 0.0f);
	// At this pitch yaw and roll turn about the same line, so only their difference can be
	// recovered: 0.9 - 0.4 = 0.5, all of it reported as yaw.
	EXPECT_NEAR(back[1], 0.5f, 1e-6f);
	pyr[0] = -HK_HALFPI;
	createMat3FromPYR(m, pyr);
	getMat3PYR(m, back);
	EXPECT_EQ(back[0], -1.5707964f);
	EXPECT_EQ(back[2], 0.0f);

	// The band is |1 - |m21|| < 1e-4: 0.99995 is inside, 0.9998 outside.
	struct Case { float zy; bool gimbal; } cases[] = {{0.99995f, true}, {-0.99995f, true}, {0.9998f, false}, {-0.9998f, false}};
	for (const Case &c : cases) {
		// Element [2][1] is the sine of the pitch, so asinf picks the pitch that puts the wanted
		// value there.
		Vec3 in = {asinf(c.zy), 0.3f, 0.2f};
		createMat3FromPYR(m, in);
		// Stops the test if rounding moved the element, since the case could then fall on the
		// other side of the band limit.
		ASSERT_NEAR(m[2][1], c.zy, 1e-7f);
		getMat3PYR(m, back);
		if (c.gimbal) {
			EXPECT_EQ(back[2], 0.0f) << c.zy;
			EXPECT_EQ(fabsf(back[0]), 1.5707964f) << c.zy;
		} else {
			// The cosine of this pitch is only about 0.02, which magnifies float rounding in yaw
			// and roll some 50 times; hence the wide tolerance.
			EXPECT_NEAR(back[2], 0.2f, 1e-3f) << c.zy;
			EXPECT_NEAR(back[1], 0.3f, 1e-3f) << c.zy;
		}
	}
}

TEST(PitchYawRoll, NonFiniteMatrixGivesZeroAngles)
{
	Mat3 m;
	identityMat3(m);
	m[0][1] = kNaN;
	m[1][1] = kNaN;
	// The non-zero start values show that the zeros are written by the call.
	Vec3 pyr = {5, 5, 5};
	getMat3PYR(m, pyr);
	EXPECT_EQ(pyr[0], 0.0f);
	EXPECT_EQ(pyr[1], 0.0f);
	EXPECT_EQ(pyr[2], 0.0f);
	Mat3 inf;
	identityMat3(inf);
	inf[2][0] = kInf;
	inf[2][2] = kInf;
	getMat3PYR(inf, pyr);
	// Only finite angles are asked for here, not particular ones.
	EXPECT_TRUE(finiteVec3(pyr));
}

TEST(Vectors, Normalisers)
{
	// Too short: unchanged, former length reported.
	Vec2 v2 = {1e-8f, 0};
	EXPECT_EQ(normalizeVec2(v2), 1e-8f);
	EXPECT_EQ(v2[0], 1e-8f);
	Vec3 v3 = {1e-4f, 0, 0}; // squared length 1e-8 is below 2^-23
	normalizeVec3(v3);
	EXPECT_EQ(v3[0], 1e-4f);
	// Denormal values whose squares are too small for a float. They must come back as they were,
	// neither divided by zero nor flushed.
	Vec3 den = {1e-40f, -1e-41f, 0};
	normalizeVec3(den);
	EXPECT_EQ(den[0], 1e-40f);
	Vec3 nan3 = {kNaN, 1, 0};
	normalizeVec3(nan3); // NaN fails the comparison: unchanged
	EXPECT_EQ(nan3[1], 1.0f);

	// The small case has a squared length of 3e-6, above the 2^-23 limit. The large one sums to
	// 3e36, still below the float maximum of about 3.4e38.
	struct Case { float x, y, z; } cases[] = {{3, 4, 0}, {0, 0, -2}, {1e-3f, 1e-3f, 1e-3f}, {1e18f, -1e18f, 1e18f}};
	for (const Case &c : cases) {
		Vec3 v = {c.x, c.y, c.z};
		normalizeVec3(v);
		EXPECT_NEAR(lengthVec3(v), 1.0f, 1e-6f);
	}
	Vec3 xz = {3, 7, 4};
	// The length is taken over x and z only, sqrt(9 + 16) = 5, and y keeps its 7.
	EXPECT_EQ(normalizeVec3XZ(xz), 5.0f);
	expectVec3Near(xz, 0.6f, 7, 0.8f, 1e-7f, "xz");
	Vec4 v4 = {1, 1, 1, 1};
	EXPECT_EQ(normalizeVec4(v4), 2.0f);
	EXPECT_EQ(v4[3], 0.5f);
	Vec3d vd = {0, 3, 4};
	EXPECT_EQ(normalizeVec3d(vd), 5.0);
	EXPECT_EQ(vd[2], 0.8);
	Vec2d v2d = {1e-8, 0};
	EXPECT_EQ(normalizeVec2d(v2d), 1e-8);
	EXPECT_EQ(v2d[0], 1e-8);
}

TEST(Vectors, QuaternionNormaliseAndNlerp)
{
	// A zero quaternion has no direction to keep, so it is replaced by (1, 0, 0, 0) instead of
	// being divided by zero.
	Quat z = {0, 0, 0, 0};
	normalizeQuat(z);
	EXPECT_EQ(z[0], 1.0f);
	EXPECT_EQ(z[3], 0.0f);
	Quat q = {0, 0, 3, 4};
	normalizeQuat(q);
	EXPECT_FLOAT_EQ(q[2], 0.6f);
	EXPECT_FLOAT_EQ(q[3], 0.8f);

	// nlerp takes the short way: q1 and -q1 give the same result.
	Quat a = {0, 0, 0, 1}, b = {0, 0.6f, 0, 0.8f}, nb = {0, -0.6f, 0, -0.8f}, r1, r2;
	nlerpQuat(0.5f, a, b, r1);
	// The dot product of a and nb is -0.8, so the blend has to use nb with its sign reversed,
	// which is b again. The results can therefore be compared exactly.
	nlerpQuat(0.5f, a, nb, r2);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(r1[i], r2[i]);
	EXPECT_NEAR(dotVec4(r1, r1), 1.0f, 1e-6f);
	// Opposite quaternions blended to zero become (1, 0, 0, 0).
	Quat na = {0, 0, 0, -1}, r3;
	Quat c = {0, 0, 0, 1};
	nlerpQuat(0.5f, c, na, r3); // dot < 0: t' = -t, c·0.5 - (-c)·0.5 ... stays c
	EXPECT_NEAR(r3[3], 1.0f, 1e-6f);
}

TEST(Vectors, SmallOperations)
{
	Vec3 v = {0.0f, -1.5f, 2.0f}, n;
	negateVec3(v, n);
	// Comparing with == would accept +0 here, so the sign bit is read directly.
	EXPECT_TRUE(signbit(n[0]));
	EXPECT_EQ(n[1], 1.5f);
	EXPECT_EQ(n[2], -2.0f);

	Vec3 r = {2, -4, 0.5f};
	reciprocalVec3(r);
	expectVec3Near(r, 0.5f, -0.25f, 2, 0, "reciprocal");

	Vec3 a = {1, 2, 3}, b = {5, 6, 11}, o;
	interpVec3(0.25f, a, b, o);
	expectVec3Near(o, 2, 3, 5, 1e-6f, "interp");
	lerpVec3(0.25f, a, b, o);
	expectVec3Near(o, 2, 3, 5, 1e-6f, "lerp");
	EXPECT_EQ(distanceSquaredVec3(a, b), 16 + 16 + 64);
	// The differences are 4, 4 and 8; leaving out y gives 16 + 64.
	EXPECT_EQ(distanceSquaredXZ(a, b), 16 + 64);
	EXPECT_TRUE(withinDistanceVec3(a, b, sqrtf(96)));
	// 9.79 squared is about 95.84, just short of the squared distance 96.
	EXPECT_FALSE(withinDistanceVec3(a, b, 9.79f));

	// The distance keeps its squares in extended precision: no overflow.
	Vec3 far = {3e20f, 4e20f, 0}, origin = {0, 0, 0};
	EXPECT_FLOAT_EQ(distanceVec3(far, origin), 5e20f);
	Vec3 tiny = {3e-25f, 4e-25f, 0};
	// 3e-25 squared is 9e-50, which a float would round to zero, so this checks the small end of
	// the range as well.
	EXPECT_FLOAT_EQ(distanceVec3(tiny, origin), 5e-25f);

	// Near-same tolerance is a squared distance, the variable callers read.
	EXPECT_EQ(vec3NearEqualEpsilon, 0.001f);
	Vec3 p = {0, 0, 0}, q = {0.0316f, 0, 0};
	EXPECT_TRUE(nearSameVec3(p, q));   // 0.000999 ≤ 0.001
	// 0.0317 squared is about 0.001005, just over the limit.
	q[0] = 0.0317f;
	EXPECT_FALSE(nearSameVec3(p, q));
	// The setter takes a plain distance and stores its square: 0.5 becomes 0.25.
	setNearSameVec3Tolerance(0.5f);
	EXPECT_EQ(getNearSameVec3ToleranceSquared(), 0.25f);
	// The squared distance is exactly 0.25, so the limit itself still counts as the same.
	q[0] = 0.5f;
	EXPECT_TRUE(nearSameVec3(p, q));
	EXPECT_EQ(vec3NearEqualEpsilon, 0.25f);
	// Restores the value that this test expects at its start, and shows that nearSameVec3 reads
	// the variable on each call.
	vec3NearEqualEpsilon = 0.001f;
	EXPECT_FALSE(nearSameVec3(p, q));

	EXPECT_TRUE(nearSameFloat(1.0f, 1.0009f));
	// The float nearest 1.001 lies slightly above it, so the difference is a little more than
	// 0.001.
	EXPECT_FALSE(nearSameFloat(1.0f, 1.001f));
	EXPECT_TRUE(nearSameDouble(2.0, 2.0009));
	EXPECT_FALSE(nearSameDoubleTol(2.0, 2.0009, 1e-4));
	Vec2d d1 = {1, 2}, d2 = {1.0005, 1.9995}, d3 = {1.002, 2};
	EXPECT_TRUE(nearSameVec2d(d1, d2));
	EXPECT_FALSE(nearSameVec2d(d1, d3));

	// The largest finite floats and a denormal are accepted, while the infinities and NaN are
	// refused. The value goes into a middle or last element, so checking only the first would not
	// pass.
	struct Fin { float x; int ok; } fins[] = {{3.4028235e38f, 1}, {-3.4028235e38f, 1}, {kInf, 0}, {-kInf, 0}, {kNaN, 0}, {1e-45f, 1}};
	for (const Fin &f : fins) {
		Vec3 x = {0, f.x, 0};
		Vec4 y = {0, 0, 0, f.x};
		EXPECT_EQ(finiteVec3(x), f.ok) << f.x;
		EXPECT_EQ(finiteVec4(y), f.ok) << f.x;
	}

	Vec3 unit = {0, 1, 0}, w = {3, 4, 5};
	// The dot product is 4, giving (0, 4, 0); the rejected part (3, 0, 5) is what remains of w, so
	// the two add up to w.
	projectVec3OnUnit(unit, w, o);
	expectVec3Near(o, 0, 4, 0, 0, "project");
	rejectVec3FromUnit(unit, w, o);
	expectVec3Near(o, 3, 0, 5, 0, "reject");
	// Takes the point first and the unit normal second, the reverse of the two calls above.
	projectPointOnOriginPlane(w, unit, o);
	expectVec3Near(o, 3, 0, 5, 0, "plane");
	Vec3 dir = {0.6f, 0.8f, 0};
	// Up minus its share along dir is (0, 1, 0) - 0.8 * (0.6, 0.8, 0) = (-0.48, 0.36, 0), and the
	// factor 2 doubles it. The result is not made unit length.
	upPerpendicularToVec3(2, dir, o);
	EXPECT_NEAR(dotVec3(o, dir), 0, 1e-6f);
	expectVec3Near(o, -0.96f, 0.72f, 0, 1e-6f, "up perpendicular");
}

TEST(Matrices, CompositionOrder)
{
	// a = translation by (1, 0, 0), b = 90-degree yaw: the point turns first.
	Mat4 a, b, ab;
	identityMat4(a);
	a[3][0] = 1;
	Vec3 yaw = {0, HK_HALFPI, 0};
	createMat3FromPYR(b, yaw);
	// createMat3FromPYR fills only the three rotation rows, so row 3 would otherwise hold garbage.
	zeroVec3(b[3]);
	mulMat4(a, b, ab);
	Vec3 p = {0, 0, 1}, out;
	mulVecMat4(ab, p, out);
	// The turn takes (0, 0, 1) to (1, 0, 0) and the move adds 1. The other order would end at (1,
	// 0, -1).
	expectVec3Near(out, 2, 0, 0, 1e-6f, "turn then move");

	// Rotating by a product equals rotating twice, translations included.
	TestRng rng{99};
	for (int n = 0; n < 100; n++) {
		Mat4 m1, m2, m12;
		Vec3 p1 = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
		Vec3 p2 = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
		createMat3FromPYR(m1, p1);
		createMat3FromPYR(m2, p2);
		setVec3(m1[3], rng.next(-9, 9), rng.next(-9, 9), rng.next(-9, 9));
		setVec3(m2[3], rng.next(-9, 9), rng.next(-9, 9), rng.next(-9, 9));
		mulMat4(m1, m2, m12);
		Vec3 v = {rng.next(-5, 5), rng.next(-5, 5), rng.next(-5, 5)}, t, once, twice;
		// The product applied once must match m2 followed by m1.
		mulVecMat4(m12, v, once);
		mulVecMat4(m2, v, t);
		mulVecMat4(m1, t, twice);
		expectVec3Near(once, twice[0], twice[1], twice[2], 1e-4f, "mulMat4");
		Mat3 r12;
		mulMat3(m1, m2, r12);
		mulVecMat3(r12, v, once);
		mulVecMat3(m2, v, t);
		mulVecMat3(m1, t, twice);
		expectVec3Near(once, twice[0], twice[1], twice[2], 1e-5f, "mulMat3");
	}
}

TEST(Matrices, TransformsAndTransposes)
{
	Mat4 m = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {0.5f, -1, 2}};
	Vec3 v = {1, -1, 2}, o;
	mulVecMat3(m, v, o);
	expectVec3Near(o, 1 - 4 + 14, 2 - 5 + 16, 3 - 6 + 20, 0, "mulVecMat3");
	// The y element is skipped: row 0 plus twice row 2 gives (15, 18, 23).
	mulVecXZMat3(m, v, o);
	expectVec3Near(o, 15, 18, 23, 0, "mulVecXZMat3");
	// The mulVecMat3 result (11, 13, 17) plus the translation in row 3.
	mulVecMat4(m, v, o);
	expectVec3Near(o, 11.5f, 12, 19, 0, "mulVecMat4");
	// The vector comes first in this call. Each output element is the dot product of v with one
	// row of m.
	mulVecMat3Transpose(v, m, o);
	expectVec3Near(o, 1 - 2 + 6, 4 - 5 + 12, 7 - 8 + 20, 0, "transpose");

	// untransform undoes a rigid transform.
	Mat4 rigid;
	Vec3 pyr = {0.3f, -1.2f, 2.0f};
	createMat3FromPYR(rigid, pyr);
	setVec3(rigid[3], 5, -6, 7);
	Vec3 moved, back;
	mulVecMat4(rigid, v, moved);
	untransformPointByMat4(moved, rigid, back);
	expectVec3Near(back, v[0], v[1], v[2], 1e-5f, "untransform");

	Mat3 t, tt;
	transposeMat3(m, t);
	EXPECT_EQ(t[0][2], 7.0f);
	copyMat3(t, tt);
	transposeMat3InPlace(tt);
	// m is a Mat4, but only its first nine floats are compared, so the translation row plays no
	// part.
	EXPECT_TRUE(sameBits(tt, m, sizeof(Mat3)));
	Mat44 g = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}, gt, gtt;
	transposeMat44(g, gt);
	EXPECT_EQ(gt[0][3], 13.0f);
	copyMat44(gt, gtt);
	transposeMat44InPlace(gtt);
	EXPECT_TRUE(sameBits(gtt, g, sizeof(Mat44)));
	Mat44 gs;
	scaleMat44(g, gs, 2);
	EXPECT_EQ(gs[3][3], 32.0f);

	Vec3 s = {2, 3, 0};
	Mat3 sc, scaled, scaled2;
	createScaleMat3(sc, s);
	EXPECT_EQ(sc[1][1], 3.0f);
	EXPECT_EQ(sc[0][1], 0.0f);
	scaleMat3ByVec3Copy(m, s, scaled);
	// 6 * 3 = 18 shows that s[i] scales row i; scaling columns would use s[2] = 0 and give 0.
	EXPECT_EQ(scaled[1][2], 18.0f);
	EXPECT_EQ(scaled[2][0], 0.0f);
	copyMat3(m, scaled2);
	scaleMat3ByVec3(scaled2, s);
	EXPECT_TRUE(sameBits(scaled, scaled2, sizeof(Mat3)));
	scaleMat3(m, scaled, 0.5f);
	EXPECT_EQ(scaled[2][2], 5.0f);

	Mat3 rows = {{3, 4, 0}, {0, 0, 1e-4f}, {0, -2, 0}};
	Vec3 len;
	getMat3Scale(rows, len);
	EXPECT_FLOAT_EQ(len[0], 5);
	mat3NormalizeRowsGetScale(rows, len);
	EXPECT_EQ(len[0], 5.0f);
	EXPECT_EQ(len[1], 0.0f);  // too short: left unchanged, length 0
	EXPECT_EQ(rows[1][2], 1e-4f);
	EXPECT_EQ(len[2], 2.0f);
	EXPECT_EQ(rows[2][1], -1.0f);
	EXPECT_FLOAT_EQ(rows[0][1], 0.8f);

	Mat2 m2 = {{1, 2}, {3, 4}};
	Vec2 v2 = {1, 1}, o2;
	mulVecMat2(m2, v2, o2);
	// The vector multiplies from the left: 1 + 3 and 2 + 4. The column form would give 3 and 7.
	EXPECT_EQ(o2[0], 4.0f);
	EXPECT_EQ(o2[1], 6.0f);
	Mat2d m2d = {{1, 2}, {3, 4}};
	Vec2d v2d = {1, -1}, o2d;
	mulVecMat2d(m2d, v2d, o2d);
	EXPECT_EQ(o2d[0], -2.0);
}

TEST(Matrices, Determinants)
{
	Mat3 m = {{2, 0, 1}, {1, 3, 2}, {1, 1, 2}};
	EXPECT_EQ(detMat3(m), 6.0f);
	Mat3d md = {{2, 0, 1}, {1, 3, 2}, {1, 1, 2}};
	EXPECT_EQ(detMat3d(md), 6.0);
	Mat44 g = {{2, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 3, 0}, {0, 0, 0, 4}};
	EXPECT_EQ(detMat44(g), 2 * 1 * 3 * 4 - 1 * 1 * 3 * 0 + 0.0f);
	// The identity with two rows exchanged, so the sign must flip.
	Mat44 h = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	EXPECT_EQ(detMat44(h), -1.0f);
	Mat44d hd = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
	EXPECT_EQ(detMat44d(hd), -2.0);
	// Products in extended precision: each exceeds the float range.
	Mat3 big = {{1e20f, 0, 0}, {0, 1e20f, 0}, {0, 0, 1e-30f}};
	// 1e20 * 1e20 = 1e40 is past the float maximum of about 3.4e38 before the last factor brings
	// it back to 1e10.
	EXPECT_FLOAT_EQ(detMat3(big), 1e10f);
}

TEST(Matrices, InverseThresholds)
{
	// invertMat3 fails below |det| 2^-46 and leaves out untouched.
	Mat3 small = {{1e-5f, 0, 0}, {0, 1e-5f, 0}, {0, 0, 1e-5f}}; // 1e-15
	Mat3 out;
	memset(out, 0x7B, sizeof(out));
	Mat3 before;
	memcpy(before, out, sizeof(out));
	// 2^-46 is about 1.4e-14, so 1e-15 is refused and 1e-13 below is accepted.
	EXPECT_EQ(invertMat3(small, out), 0);
	EXPECT_TRUE(sameBits(out, before, sizeof(Mat3)));
	Mat3 ok = {{1e-5f, 0, 0}, {0, 1e-5f, 0}, {0, 0, 1e-3f}}; // 1e-13
	EXPECT_EQ(invertMat3(ok, out), 1);
	EXPECT_FLOAT_EQ(out[2][2], 1000.0f);

	// invertMat44: a determinant below 1e-8 fails although invertible.
	Mat44 tiny, o44;
	identityMat44(tiny);
	for (int j = 0; j < 4; j++)
		tiny[2][j] *= 1e-9f;
	// Scaling one row of the identity by 1e-9 makes the determinant 1e-9.
	EXPECT_EQ(invertMat44(tiny, o44), 0);
	Mat44 zeroRow = {{1, 2, 3, 4}, {0, 0, 0, 0}, {5, 6, 7, 9}, {1, 0, 0, 1}};
	EXPECT_EQ(invertMat44(zeroRow, o44), 0);
	Mat44 nanRow = {{1, 2, 3, 4}, {kNaN, kNaN, kNaN, kNaN}, {5, 6, 7, 9}, {1, 0, 0, 1}};
	// A NaN row must be reported as a failure and not slip past the size tests.
	EXPECT_EQ(invertMat44(nanRow, o44), 0);

	Mat2 s2 = {{1, 0}, {0, 0.0009f}}, o2;
	// The limit lies between the determinants 0.0009 and 0.0011.
	EXPECT_EQ(invertMat2(s2, o2), 0);
	s2[1][1] = 0.0011f;
	EXPECT_EQ(invertMat2(s2, o2), 1);
	Mat2 n2 = {{1, 2}, {3, 4}};
	// The determinant is -2, so the limit has to apply to its size, not to its signed value.
	EXPECT_EQ(invertMat2(n2, o2), 1);
	EXPECT_FLOAT_EQ(o2[0][0], -2.0f);
	EXPECT_FLOAT_EQ(o2[1][0], 1.5f);
	Mat2d d2 = {{1e-7, 0}, {0, 1e-6}}, od2;
	EXPECT_EQ(invertMat2d(d2, od2), 0);  // 1e-13 < 1e-12
	d2[1][1] = 1e-4;
	// The determinant is now 1e-11, above the limit of 1e-12.
	EXPECT_EQ(invertMat2d(d2, od2), 1);
	EXPECT_DOUBLE_EQ(od2[1][1], 1e4);
}

TEST(Matrices, InversesInvert)
{
	TestRng rng{7};
	for (int n = 0; n < 200; n++) {
		Mat44 m, before, inv;
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++)
				m[i][j] = rng.next(-2, 2);
		memcpy(before, m, sizeof(m));
		// Near-singular matrices magnify rounding beyond the tolerance used below, so they are
		// skipped.
		if (fabsf(detMat44(m)) < 0.05f)
			continue;
		ASSERT_EQ(invertMat44(m, inv), 1);
		EXPECT_TRUE(sameBits(m, before, sizeof(Mat44))); // input untouched
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++) {
				float s = 0;
				for (int k = 0; k < 4; k++)
					s += m[i][k] * inv[k][j];
				EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 2e-3f) << n;
			}
	}
	// A permutation needs every column exchange.
	Mat44 perm = {{0, 0, 0, 2}, {0, 0, 3, 0}, {0, 4, 0, 0}, {5, 0, 0, 0}}, pinv;
	// The diagonal is all zeros, so elimination cannot start without exchanging. The inverse holds
	// the reciprocals at mirrored places: 1/2 at [3][0] and 1/5 at [0][3].
	ASSERT_EQ(invertMat44(perm, pinv), 1);
	EXPECT_FLOAT_EQ(pinv[3][0], 0.5f);
	EXPECT_FLOAT_EQ(pinv[0][3], 0.2f);

	for (int n = 0; n < 50; n++) {
		Mat4 m, inv, rigidInv, scaledInv, prod;
		Vec3 pyr = {rng.next(-1.5f, 1.5f), rng.next(-3, 3), rng.next(-3, 3)};
		createMat3FromPYR(m, pyr);
		setVec3(m[3], rng.next(-9, 9), rng.next(-9, 9), rng.next(-9, 9));
		ASSERT_EQ(invertMat4(m, inv), 1);
		// m is a pure rotation with a translation, so the rigid form must agree with the general
		// inverse.
		invertMat4Rigid(m, rigidInv);
		mulMat4(inv, m, prod);
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++)
				EXPECT_NEAR(prod[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
		expectVec3Near(prod[3], 0, 0, 0, 1e-5f, "invertMat4");
		for (int i = 0; i < 4; i++)
			expectVec3Near(rigidInv[i], inv[i][0], inv[i][1], inv[i][2], 2e-5f, "rigid");
		// Scaled rows: uniform scale is inverted exactly.
		Mat4 s;
		scaleMat3(m, s, 3.0f);
		// scaleMat3 leaves row 3 of s unset, so the translation has to be copied before inverting.
		copyVec3(m[3], s[3]);
		invertMat4Scaled(s, scaledInv);
		mulMat4(scaledInv, s, prod);
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++)
				EXPECT_NEAR(prod[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
		expectVec3Near(prod[3], 0, 0, 0, 1e-4f, "scaled");
	}
	Mat4 singular = {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 2, 3}}, o;
	memset(o, 0, sizeof(o));
	// Row 1 is twice row 0, so there is no inverse, and the zeroed output must stay as it was.
	EXPECT_EQ(invertMat4(singular, o), 0);
	EXPECT_EQ(o[3][0], 0.0f);
}

TEST(Matrices, BoxRemap)
{
	Vec3 lo = {-1, 2, 5}, hi = {3, 2, 7};
	Mat44 m;
	createBoxRemapMat44(m, lo, hi, 0, 1, -1, 1, 10, 20);
	auto map = [&](const Vec3 p, float out[4]) {
		// Treats p as a row vector with a fourth element of 1, which brings in the translation
		// row.
		for (int j = 0; j < 4; j++)
			out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
	};
	float a[4], b[4];
	map(lo, a);
	map(hi, b);
	EXPECT_FLOAT_EQ(a[0], 0);
	EXPECT_FLOAT_EQ(b[0], 1);
	EXPECT_FLOAT_EQ(a[2], 10);
	EXPECT_FLOAT_EQ(b[2], 20);
	EXPECT_EQ(a[3], 1.0f);
	// Zero extent on y: scale (y1 - y0) / 1.
	EXPECT_EQ(m[1][1], 2.0f);
	// The middle of the box maps to the middle of the target range. With y = 2 and scale 2 the
	// offset is 0 - 2 * 2 = -4, so y = 2 lands on 0, halfway between -1 and 1.
	EXPECT_EQ(m[3][1], -4.0f);
	EXPECT_FLOAT_EQ(a[1], 0);
	EXPECT_EQ(m[0][1], 0.0f);
	EXPECT_EQ(m[2][3], 0.0f);
}

// The arithmetic forms have one fixed result: a digest over a grid of them
// stays the same whatever the optimisation level (no x87 intermediates, no
// fused multiply-adds).
TEST(Matrices, ArithmeticResultsAreFixed)
{
	uint32_t h = 2166136261u;
	// Hashes the raw bytes, FNV-1a style, so a change in a single last bit or in the sign of a
	// zero alters the digest.
	auto mix = [&](const void *p, size_t n) {
		const unsigned char *b = (const unsigned char *)p;
		for (size_t i = 0; i < n; i++)
			h = (h ^ b[i]) * 16777619u;
	};
	TestRng rng{2024};
	for (int n = 0; n < 500; n++) {
		Mat4 a, b, c;
		Mat44 g, gi;
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 3; j++) {
				// The order of the draws is part of the expected digest; adding, removing or
				// moving a call to rng changes everything after it.
				a[i][j] = rng.next(-2, 2);
				b[i][j] = rng.next(-2, 2);
			}
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++)
				g[i][j] = rng.next(-2, 2);
		mulMat4(a, b, c);
		mix(c, sizeof(c));
		Mat4 ai;
		if (invertMat4(a, ai))
			mix(ai, sizeof(ai));
		// The inversion runs while the arguments are evaluated, before mix reads gi. On failure
		// the length is 0, so unset bytes never enter the digest.
		mix(gi, invertMat44(g, gi) ? sizeof(gi) : 0);
		float d = detMat3(a);
		mix(&d, 4);
		d = detMat44(g);
		mix(&d, 4);
		// A braced list is evaluated from left to right, which fixes which draw becomes x, y and
		// z.
		Vec3 v = {rng.next(-5, 5), rng.next(-5, 5), rng.next(-5, 5)};
		d = distanceVec3(v, a[3]);
		mix(&d, 4);
		normalizeVec3(v);
		mix(v, sizeof(v));
	}
	EXPECT_EQ(h, 0x8bf4d568u) << std::hex << h;
}
