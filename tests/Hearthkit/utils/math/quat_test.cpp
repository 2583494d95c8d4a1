// Quaternions: conventions against the matrix forms, conversions, and the
// repairs applied to quaternions from files and packets.
#include <math.h>
#include <string.h>

#include <limits>

#include "hk_test.h"
#include "quat.h"

namespace {

// Checks the quaternion functions against the matrix and angle functions, a scalar rotation
// formula and hand-worked values. Fixed cases pin signs and exact results, while the random loops
// take one input along two routes and compare the ends. Quaternions are stored x, y, z, w, and
// since q and -q turn alike, comparisons that must ignore the sign go through expectSameRotation.
// Tests that draw random input seed a generator of their own, so a failing iteration recurs on the
// next run, but adding or reordering draws changes the inputs that follow.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct TestRng {
	uint32_t s;
	float next(float lo, float hi)
	{
		// The state wraps modulo 2^32, which unsigned arithmetic defines. Dropping the low 8 bits
		// leaves 24, which a float holds exactly, so the fraction is at least 0 and below 1 before
		// scaling to lo..hi.
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(s >> 8) * (1.0f / 16777216.0f);
	}
};

// A tol of 0 asks for equal values, though -0 still matches 0.
void expectMat3Near(const Mat3 a, const Mat3 b, float tol, const char *what)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			ASSERT_NEAR(a[i][j], b[i][j], tol) << what << " [" << i << "][" << j << "]";
}

void expectVec3Near(const Vec3 a, const Vec3 b, float tol, const char *what)
{
	for (int i = 0; i < 3; i++)
		ASSERT_NEAR(a[i], b[i], tol) << what << " " << i;
}

// q and -q are one rotation.
void expectSameRotation(const Quat a, const Quat b, float tol)
{
	// The sign of the 4D dot product tells whether b lies in the opposite half; if so, b is
	// negated before the comparison. For a = (0, 0, 0, 1) and b = (0, 0, 0, -1) the dot is -1 and
	// the two match.
	float s = dotVec4(a, b) < 0 ? -1.0f : 1.0f;
	for (int i = 0; i < 4; i++)
		ASSERT_NEAR(a[i], s * b[i], tol) << i;
}

void randomUnitQuat(TestRng &rng, Quat q)
{
	for (int i = 0; i < 4; i++)
		q[i] = rng.next(-1, 1);
	normalizeQuat(q);
}

// The rotation formula written out in scalars, term by term.
void rotateByFormula(const Quat q, const Vec3 v, Vec3 out)
{
	// The order of these products and sums matters: RotationAndComposition compares the result
	// with quatRotateVec3 by memcmp, so regrouping a term can change the last bit and fail it.
	float x = q[0], y = q[1], z = q[2], w = q[3];
	float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
	float xy2 = 2.0f * x * y, xz2 = 2.0f * x * z, yz2 = 2.0f * y * z;
	float wx2 = 2.0f * w * x, wy2 = 2.0f * w * y, wz2 = 2.0f * w * z;
	out[0] = (ww + xx - yy - zz) * v[0] + (xy2 + wz2) * v[1] + (xz2 - wy2) * v[2];
	out[1] = (xy2 - wz2) * v[0] + (ww - xx + yy - zz) * v[1] + (yz2 + wx2) * v[2];
	out[2] = (xz2 + wy2) * v[0] + (yz2 - wx2) * v[1] + (ww - xx - yy + zz) * v[2];
}

// Folds the difference into [-π, π], so angles on both sides of the wrap compare as close: 3.1 and
// -3.1 differ by 6.2, which folds to about -0.083.
double angleGap(double a, double b)
{
	return remainder(a - b, 2.0 * M_PI);
}

} // namespace

// The identity has trace 3 and the half turns have trace -1, so both the positive-trace path and
// the three largest-diagonal paths are hit with results that must be exact.
TEST(Quat, MatrixConversionFixedCases)
{
	struct Case {
		Mat3 m;
		Quat q;
	} cases[] = {
		{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0, -1}},   // identity: negative w
		{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {1, 0, 0, 0}},  // half turn about X
		{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 1, 0, 0}},  // about Y
		{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 1, 0}},  // about Z
	};
	for (const Case &c : cases) {
		Quat q;
		mat3ToQuat(c.m, q);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(q[i], c.q[i]) << i;
		Mat3 back;
		quatToMat3(q, back);
		expectMat3Near(back, c.m, 0, "back");
	}
}

TEST(Quat, MatrixRoundTripEveryBranch)
{
	TestRng rng{5};
	int branches[4] = {};
	for (int n = 0; n < 2000; n++) {
		Quat q, q2;
		randomUnitQuat(rng, q);
		Mat3 m, back;
		quatToMat3(q, m);
		// For a unit quaternion the trace is 4w² - 1, so it is positive when |w| > 0.5.
		float t = m[0][0] + m[1][1] + m[2][2];
		int i = 0;
		if (m[1][1] > m[0][0]) i = 1;
		// Compares with the larger of the first two, not with m[0][0]. For a diagonal of (-0.2,
		// 0.1, -0.5), i becomes 1 and stays there.
		if (m[2][2] > m[i][i]) i = 2;
		// Slot 3 counts positive traces; slots 0 to 2 count the largest diagonal element
		// otherwise.
		branches[t > 0 ? 3 : i]++;
		mat3ToQuat(m, q2);
		// The sign of q is random but is lost in the matrix, so q2 may come back as -q.
		expectSameRotation(q2, q, 2e-6f);
		quatToMat3(q2, back);
		expectMat3Near(back, m, 3e-6f, "round trip");
		if (t > 0) {
			ASSERT_LT(q2[3], 0.0f);
		}
	}
	// Guards the test itself: a change of seed or loop count that starves one branch fails here
	// instead of silently losing coverage.
	for (int b : branches)
		EXPECT_GT(b, 50);
}

TEST(Quat, PitchYawRollAgreesWithMatrices)
{
	TestRng rng{17};
	for (int n = 0; n < 2000; n++) {
		// Any angles, well beyond the principal ranges.
		Vec3 pyr = {rng.next(-7, 7), rng.next(-7, 7), rng.next(-7, 7)};
		Quat q;
		PYRToQuat(pyr, q);
		Mat3 fromQ, direct;
		quatToMat3(q, fromQ);
		createMat3FromPYR(direct, pyr);
		expectMat3Near(fromQ, direct, 2e-6f, "PYRToQuat");

		Vec2 py = {pyr[0], pyr[1]};
		Vec3 noRoll = {pyr[0], pyr[1], 0};
		Quat qpy, qRef;
		// The form without roll must agree component by component, sign included, with the full
		// form at roll 0.
		PYToQuat(py, qpy);
		PYRToQuat(noRoll, qRef);
		for (int i = 0; i < 4; i++)
			ASSERT_NEAR(qpy[i], qRef[i], 1e-7f);
	}
	// Back to angles for |pitch| < π/2, yaw and roll in (-π, π].
	for (int n = 0; n < 2000; n++) {
		// Pitch stops at 1.5, short of π/2 ≈ 1.5708, where yaw and roll would turn about the same
		// axis and could not be told apart.
		Vec3 pyr = {rng.next(-1.5f, 1.5f), rng.next(-3.14159f, 3.14159f), rng.next(-3.14159f, 3.14159f)};
		Quat q;
		PYRToQuat(pyr, q);
		Vec3 back;
		quatToPYR(q, back);
		// Rounding errors in the recovered angles grow as cos(pitch) shrinks. The tolerance is
		// 6e-7 at pitch 0 and about 5.9e-6 at pitch 1.5.
		double tol = 4e-7 / cos(pyr[0]) + 2e-7;
		ASSERT_NEAR(back[0], pyr[0], tol);
		ASSERT_LE(fabs(angleGap(back[1], pyr[1])), tol);
		ASSERT_LE(fabs(angleGap(back[2], pyr[2])), tol);
	}
	// The single-axis forms.
	const float a = 0.8f;
	Quat qa, qb;
	// Yaw runs against the Y axis-angle form, hence -a; pitch and roll share the sign of theirs.
	Vec3 px = {a, 0, 0}, py = {0, -a, 0}, pz = {0, 0, a};
	quatFromXAxisAngle(a, qa);
	PYRToQuat(px, qb);
	expectSameRotation(qa, qb, 1e-7f);
	quatFromYAxisAngle(a, qa);
	PYRToQuat(py, qb);
	expectSameRotation(qa, qb, 1e-7f);
	quatFromZAxisAngle(a, qa);
	PYRToQuat(pz, qb);
	expectSameRotation(qa, qb, 1e-7f);
	// qa still holds the Z turn. A quaternion stores half the angle, so 0.8 gives the sine and
	// cosine of 0.4.
	EXPECT_FLOAT_EQ(qa[2], sinf(0.4f));
	EXPECT_FLOAT_EQ(qa[3], cosf(0.4f));
}

TEST(Quat, RotationAndComposition)
{
	// 90 degrees about Z takes X to -Y; the axis need not be unit.
	const Vec3 axes[] = {{0, 0, 1}, {0, 0, 5}};
	for (const Vec3 &ax : axes) {
		Quat q;
		EXPECT_TRUE(axisAngleToQuat(ax, HK_HALFPI, q));
		Vec3 x = {1, 0, 0}, out, expect = {0, -1, 0};
		quatRotateVec3(q, x, out);
		expectVec3Near(out, expect, 1e-6f, "X to -Y");
	}

	TestRng rng{23};
	for (int n = 0; n < 500; n++) {
		Quat a, b, ab;
		randomUnitQuat(rng, a);
		randomUnitQuat(rng, b);
		// The product applies a first, then b, so rotating by ab must match the two steps below in
		// that order.
		quatMultiply(a, b, ab);
		Vec3 v = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)}, once, t, twice;
		quatRotateVec3(ab, v, once);
		quatRotateVec3(a, v, t);
		quatRotateVec3(b, t, twice);
		expectVec3Near(once, twice, 2e-5f, "a then b");

		// The lane form gives the formula's bits.
		Vec3 byFormula;
		rotateByFormula(ab, v, byFormula);
		ASSERT_EQ(memcmp(byFormula, once, sizeof(Vec3)), 0) << n;

		// The rotation is v·quatToMat3(q).
		Mat3 m;
		quatToMat3(a, m);
		mulVecMat3(m, v, t);
		Vec3 viaQ;
		quatRotateVec3(a, v, viaQ);
		expectVec3Near(viaQ, t, 1e-5f, "matrix form");

		// The inverse undoes it.
		Quat inv;
		quatInverse(a, inv);
		quatRotateVec3(inv, viaQ, t);
		expectVec3Near(t, v, 2e-5f, "inverse");

		// The axes.
		Vec3 ax;
		quatGetXAxis(a, ax);
		// m is still the matrix of a. Its rows are the rotated axes, and the getters must
		// reproduce them bit for bit.
		EXPECT_EQ(memcmp(ax, m[0], sizeof(Vec3)), 0);
		quatGetYAxis(a, ax);
		EXPECT_EQ(memcmp(ax, m[1], sizeof(Vec3)), 0);
		quatGetZAxis(a, ax);
		EXPECT_EQ(memcmp(ax, m[2], sizeof(Vec3)), 0);

		// Z-only rotation equals the full one for a Z rotation.
		Quat qz;
		quatFromZAxisAngle(rng.next(-6, 6), qz);
		quatRotateVec3(qz, v, t);
		quatRotateVec3ZOnly(qz, v, once);
		expectVec3Near(once, t, 1e-5f, "Z only");
	}

	// A non-unit quaternion also scales by |q|².
	Quat big = {0, 0, 0, 2};
	// |q|² is 4, so v comes out as (4, 8, 12) with no rounding.
	Vec3 v = {1, 2, 3}, out, four = {4, 8, 12};
	quatRotateVec3(big, v, out);
	expectVec3Near(out, four, 0, "scaled");
	// Z-only with z = w = 0 keeps z and zeroes x, y.
	Quat flat = {1, 1, 0, 0};
	// The full formula would give -6 for z here, since (0 - 1 - 1 + 0) * 3 = -6, so a result of 3
	// shows that the Z-only form passes z through.
	quatRotateVec3ZOnly(flat, v, out);
	EXPECT_EQ(out[0], 0.0f);
	EXPECT_EQ(out[1], 0.0f);
	EXPECT_EQ(out[2], 3.0f);

	Quat m4q;
	quatFromXAxisAngle(1.0f, m4q);
	Vec3 pos = {7, 8, 9};
	Mat4 m4;
	quatToMat4(m4q, pos, m4);
	EXPECT_EQ(m4[3][1], 8.0f);
	EXPECT_FLOAT_EQ(m4[1][1], cosf(1.0f));
}

TEST(Quat, AxisAngleCases)
{
	struct Case {
		Quat q;
		Vec3 axis;
		float angle, tol;
	} cases[] = {
		{{0, 0, 0, -1}, {0, 1, 0}, 0, 0},          // |w| > 0.9999
		{{0, 0, 0, 1}, {0, 1, 0}, 0, 0},
		{{0, 0.7071068f, 0, 0.7071068f}, {0, 1, 0}, HK_HALFPI, 1e-6f},
		{{1, 0, 0, 0}, {1, 0, 0}, HK_PI, 1e-6f},
	};
	for (const Case &c : cases) {
		Vec3 axis;
		// No expected angle is negative, so an output that is left unwritten fails.
		float angle = -1;
		quatToAxisAngle(c.q, axis, &angle);
		EXPECT_NEAR(angle, c.angle, c.tol);
		expectVec3Near(axis, c.axis, 1e-6f, "axis");
	}
	// w = 0.9998: just outside the identity band.
	float s = sqrtf(1 - 0.9998f * 0.9998f);
	Quat q = {s, 0, 0, 0.9998f};
	Vec3 axis;
	float angle;
	quatToAxisAngle(q, axis, &angle);
	// 2·acos(0.9998) is about 0.04, so a real angle and axis are expected instead of the (0, 1, 0)
	// and 0 of the identity band.
	EXPECT_NEAR(angle, 0.04f, 0.001f);
	EXPECT_NEAR(axis[0], 1.0f, 1e-3f);

	// Bad axes: false and the negative-w identity.
	const Vec3 bad[] = {{0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-6f, 0}};
	// The square of 1e-30 underflows to 0 in float, but that of 1e-6 does not, so very short axes
	// are refused as well as those whose squared length is zero.
	for (const Vec3 &ax : bad) {
		Quat r = {5, 5, 5, 5};
		EXPECT_FALSE(axisAngleToQuat(ax, 1.0f, r));
		EXPECT_EQ(r[0], 0.0f);
		EXPECT_EQ(r[3], -1.0f);
	}
	Quat r;
	Vec3 round = {0.3f, -0.4f, 1.2f};
	ASSERT_TRUE(axisAngleToQuat(round, 2.5f, r));
	quatToAxisAngle(r, axis, &angle);
	EXPECT_NEAR(angle, 2.5f, 1e-5f);
	// round has length 1.3, and quatToAxisAngle gives back a unit axis, so the input is normalized
	// before comparing.
	normalizeVec3(round);
	expectVec3Near(axis, round, 1e-5f, "round trip");
}

TEST(Quat, ChecksAndRepairs)
{
	struct W {
		Quat q;
		float w;
	} calc[] = {
		{{0, 0, 0, 123}, 1},
		{{1, 1, 0, 123}, 0},
		{{0.6f, 0, 0, -9}, 0.8f},
		{{kNaN, 0, 0, 3}, 0},  // radicand not > 0
		{{kInf, 0, 0, 3}, 0},
	};
	for (W &c : calc) {
		// x must survive the call; NaN differs from itself, so that case needs the isnan test
		// below.
		float x = c.q[0];
		// w is rebuilt as the root of 1 - x² - y² - z², and the old w is ignored: 0.6 gives 0.8,
		// while (1, 1, 0) leaves -1 under the root and gives 0.
		quatCalcW(c.q);
		EXPECT_FLOAT_EQ(c.q[3], c.w);
		EXPECT_TRUE(c.q[0] == x || (isnan(x) && isnan(c.q[0])));
	}

	Quat neg = {1, -2, 3, -0.5f};
	quatForceWPositive(neg);
	EXPECT_EQ(neg[0], -1.0f);
	EXPECT_EQ(neg[3], 0.5f);
	Quat z0 = {1, 2, 3, 0}, zm = {1, 2, 3, -0.0f};
	quatForceWPositive(z0);
	quatForceWPositive(zm);
	EXPECT_EQ(z0[0], 1.0f);
	EXPECT_EQ(zm[0], 1.0f);
	// -0 equals 0 in a comparison, so the sign bit is what shows that zm was left alone.
	EXPECT_TRUE(signbit(zm[3]));

	Quat unit = {0, 0.6f, 0, 0.8f}, off = {0, 0.6f, 0, 0.81f};
	EXPECT_TRUE(quatIsNormalized(unit));
	EXPECT_FALSE(quatIsNormalized(off));
	Quat nanq = {kNaN, 0, 0, 1};
	EXPECT_FALSE(quatIsNormalized(nanq));

	EXPECT_EQ(quatGetAngle(unit), 2 * acosf(0.8f));
	Quat ident = {0, 0, 0, -1};
	EXPECT_EQ(quatGetAngle(ident), 0.0f);
	EXPECT_TRUE(quatIsIdentityWithin(ident, 0.01f));
	// The bound is not an angle in radians: unit turns by about 1.287, yet passes at 0.3 and fails
	// at 0.1.
	EXPECT_FALSE(quatIsIdentityWithin(unit, 0.1f));
	EXPECT_TRUE(quatIsIdentityWithin(unit, 0.3f));

	// q and -q are within any angle of each other.
	Quat q = {0.5f, 0.5f, 0.5f, 0.5f}, nq = {-0.5f, -0.5f, -0.5f, -0.5f};
	EXPECT_TRUE(quatWithinAngle(q, nq, 0.01f));
	EXPECT_EQ(quatAngleBetween(q, nq), 0.0f);
	Quat qx;
	quatFromXAxisAngle(0.5f, qx);
	Quat id = {0, 0, 0, 1};
	EXPECT_NEAR(quatAngleBetween(id, qx), 0.5f, 1e-6f);
	EXPECT_TRUE(quatWithinAngle(id, qx, 0.51f));
	EXPECT_FALSE(quatWithinAngle(id, qx, 0.49f));
	// Near a full turn counts as within.
	Quat qFull;
	// 6.2 is about 0.083 short of a full turn, which lies inside the 0.1 bound.
	quatFromXAxisAngle(6.2f, qFull);
	EXPECT_TRUE(quatWithinAngle(id, qFull, 0.1f));

	Quat out;
	// The signs are aligned before subtracting, so opposite quaternions differ by zero. The pair
	// further down has a positive dot product of 0.5 and is subtracted as it stands, second minus
	// first: -0.5 - 0.5 = -1.
	quatDiff(q, nq, out);
	for (float f : out)
		EXPECT_EQ(f, 0.0f);
	Quat b = {0.5f, 0.5f, 0.5f, -0.5f};
	quatDiff(q, b, out);
	EXPECT_EQ(out[3], -1.0f);
}

TEST(Quat, BadInputNeverTraps)
{
	// NaN, infinite, denormal and zero quaternions as files and packets bring
	// them: defined results, no fault.
	const Quat bad[] = {
		{kNaN, kNaN, kNaN, kNaN}, {kInf, 0, 0, 1}, {0, -kInf, 0, kInf}, {1e-40f, 0, 0, 1e-41f}, {0, 0, 0, 0},
	};
	// The calls without an expectation are here to run to completion; of the results in this loop,
	// just the angles are checked, and they must be finite even for NaN input.
	for (const Quat &b : bad) {
		Mat3 m;
		quatToMat3(b, m);
		Vec3 pyr;
		quatToPYR(b, pyr);
		EXPECT_TRUE(finiteVec3(pyr));
		Vec3 v = {1, 2, 3}, out;
		quatRotateVec3(b, v, out);
		quatRotateVec3ZOnly(b, v, out);
		Quat n;
		memcpy(n, b, sizeof(Quat));
		normalizeQuat(n);
		Vec3 axis;
		float angle;
		quatToAxisAngle(b, axis, &angle);
		Quat back;
		mat3ToQuat(m, back);
	}
	// Denormal and zero quaternions normalise to (1, 0, 0, 0).
	Quat d = {1e-40f, 0, 0, 1e-41f};
	normalizeQuat(d);
	EXPECT_EQ(d[0], 1.0f);
	Quat z = {0, 0, 0, 0};
	Vec3 pyr;
	quatToPYR(z, pyr); // the identity matrix
	EXPECT_EQ(pyr[0], 0.0f);
}
