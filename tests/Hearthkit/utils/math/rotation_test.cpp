// Orientation frames and rotations.
#include <math.h>
#include <string.h>

#include "hk_test.h"
#include "quat.h"
#include "rotation.h"

namespace {

// Checks the functions that build, turn, compare and interpolate orientation frames. Frames hold
// their X, Y and Z axes in rows 0, 1 and 2, and a Mat4 adds its translation in row 3. Most checks
// reach one frame along two routes, such as an in-place turn and a matrix product, or test that a
// built frame is orthonormal and right-handed with Z along the requested direction. Fixed cases
// cover vertical, zero and opposite vectors, where the general construction has no unique answer.
// Random inputs come from generators with fixed seeds, so the order of the draws decides which
// inputs are tested.
struct TestRng {
	uint32_t s;
	float next(float lo, float hi)
	{
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(s >> 8) * (1.0f / 16777216.0f);
	}
};

void expectMat3Near(const Mat3 a, const Mat3 b, float tol, const char *what)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			ASSERT_NEAR(a[i][j], b[i][j], tol) << what << " [" << i << "][" << j << "]";
}

void expectVec3Near(const Vec3 a, float x, float y, float z, float tol, const char *what)
{
	ASSERT_NEAR(a[0], x, tol) << what;
	ASSERT_NEAR(a[1], y, tol) << what;
	ASSERT_NEAR(a[2], z, tol) << what;
}

// A matrix times its transpose gives the identity for reflections too, so handedness needs the
// cross product. Rows (1, 0, 0), (0, 1, 0), (0, 0, -1) pass the first check and fail the second,
// because X × Y is (0, 0, 1).
void expectOrthonormalRightHanded(const Mat3 m, float tol, const char *what)
{
	Mat3 mt, p, id;
	transposeMat3(m, mt);
	mulMat3(mt, m, p);
	identityMat3(id);
	expectMat3Near(p, id, tol, what);
	Vec3 c;
	crossVec3(m[0], m[1], c);
	expectVec3Near(c, m[2][0], m[2][1], m[2][2], tol, what);
}

void randomRotation(TestRng &rng, Mat3 m)
{
	Vec3 pyr = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
	createMat3FromPYR(m, pyr);
}

} // namespace

TEST(Rotation, LocalAndWorldAxisTurns)
{
	// Yaw by π/2 of the identity equals the pitch-yaw-roll matrix.
	Mat3 m, ref;
	identityMat3(m);
	yawMat3(HK_HALFPI, m);
	Vec3 yaw = {0, HK_HALFPI, 0};
	createMat3FromPYR(ref, yaw);
	// Exact: turning the identity must give the same values as building the matrix from the angle.
	expectMat3Near(m, ref, 0, "yaw π/2");
	expectVec3Near(m[0], 0, 0, -1, 1e-7f, "row 0");
	expectVec3Near(m[2], 1, 0, 0, 1e-7f, "row 2");

	TestRng rng{31};
	for (int n = 0; n < 200; n++) {
		Mat3 base, r, viaMul, turned;
		randomRotation(rng, base);
		float a = rng.next(-4, 4);
		// Pairs the turn about the frame's own axis with the turn about the world axis, plus the
		// angles that build the same single-axis matrix.
		struct Axis {
			void (*local)(float, Mat3);
			void (*world)(float, Mat3);
			Vec3 pyr;
		} axes[] = {
			{pitchMat3, rotateMat3WorldX, {a, 0, 0}},
			{yawMat3, rotateMat3WorldY, {0, a, 0}},
			{rollMat3, rotateMat3WorldZ, {0, 0, a}},
		};
		for (const Axis &ax : axes) {
			createMat3FromPYR(r, ax.pyr);
			// Local: m = R·m (mulMat3 (m, R) applies R first).
			copyMat3(base, turned);
			ax.local(a, turned);
			mulMat3(base, r, viaMul);
			expectMat3Near(turned, viaMul, 2e-6f, "local");
			// World: m = m·Rᵀ.
			Mat3 rt;
			transposeMat3(r, rt);
			// The turns work in place, so base is copied again before the world turn.
			copyMat3(base, turned);
			ax.world(a, turned);
			mulMat3(rt, base, viaMul);
			expectMat3Near(turned, viaMul, 2e-6f, "world");
		}
		// rotateMat3ByPYR (pyr, m) = createMat3FromPYR (pyr)·m.
		Vec3 pyr = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
		createMat3FromPYR(r, pyr);
		copyMat3(base, turned);
		rotateMat3ByPYR(pyr, turned);
		mulMat3(base, r, viaMul);
		expectMat3Near(turned, viaMul, 3e-6f, "by PYR");
		Mat3 id;
		identityMat3(id);
		rotateMat3ByPYR(pyr, id);
		expectMat3Near(id, r, 2e-6f, "by PYR from identity");
	}
	// All-zero angles leave m untouched, bit for bit.
	Mat3 odd = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, before;
	copyMat3(odd, before);
	Vec3 zero = {0, -0.0f, 0};
	rotateMat3ByPYR(zero, odd);
	EXPECT_EQ(memcmp(odd, before, sizeof(Mat3)), 0);
}

TEST(Rotation, FramesFromDirections)
{
	Mat3 m;
	Vec3 up5 = {0, 5, 0}, z2 = {0, 0, 2}, down = {0, -3, 0};
	// The length of 5 must drop out. A vertical direction has no horizontal X of its own, so (1,
	// 0, 0) is used, and Y follows as Z × X = (0, 0, -1).
	createMat3FromDir(m, up5);
	expectVec3Near(m[0], 1, 0, 0, 0, "up row 0");
	expectVec3Near(m[1], 0, 0, -1, 0, "up row 1");
	expectVec3Near(m[2], 0, 1, 0, 0, "up row 2");
	createMat3FromDir(m, z2);
	Mat3 id;
	identityMat3(id);
	expectMat3Near(m, id, 0, "z");
	createMat3FromDir(m, down);
	expectVec3Near(m[1], 0, 0, 1, 0, "down row 1");
	expectVec3Near(m[2], 0, -1, 0, 0, "down row 2");

	Vec3 zero = {0, 0, 0};
	createMat3FromDirOrIdentity(zero, m);
	expectMat3Near(m, id, 0, "or identity");
	createMat3FromDirOrIdentity(up5, m); // along Y: zero rows 0 and 1
	expectVec3Near(m[0], 0, 0, 0, 0, "Y row 0");
	expectVec3Near(m[1], 0, 0, 0, 0, "Y row 1");

	TestRng rng{41};
	for (int n = 0; n < 300; n++) {
		Vec3 dir = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)}, unit;
		// normalizeVec3 works in place, and dir is still needed at its own length below.
		copyVec3(dir, unit);
		normalizeVec3(unit);
		createMat3FromDir(m, dir);
		expectOrthonormalRightHanded(m, 2e-6f, "fromDir");
		expectVec3Near(m[2], unit[0], unit[1], unit[2], 1e-6f, "fromDir Z");
		EXPECT_EQ(m[0][1], 0.0f); // X stays horizontal
		Mat3 m2;
		createMat3FromDirOrIdentity(dir, m2);
		expectMat3Near(m2, m, 1e-6f, "or identity");
		createMat3FromDirPY(dir, m2);
		expectMat3Near(m2, m, 2e-6f, "PY");
		Vec3 pyr;
		getVec3PYR(pyr, dir);
		createMat3FromPYR(m2, pyr);
		// A direction fixes no roll, so just the Z row is compared.
		expectVec3Near(m2[2], unit[0], unit[1], unit[2], 2e-6f, "getVec3PYR");

		// y is at least 0.5, which keeps the up vector out of the horizontal plane and away from
		// zero length.
		Vec3 upv = {rng.next(-1, 1), rng.next(0.5f, 2), rng.next(-1, 1)};
		createMat3FromDirAndUp(m, dir, upv);
		expectOrthonormalRightHanded(m, 2e-6f, "dir and up");
		expectVec3Near(m[2], unit[0], unit[1], unit[2], 1e-6f, "dir and up Z");
		// up is generally not perpendicular to dir, so Y cannot equal it and just has to lean to
		// the same side.
		EXPECT_GT(dotVec3(m[1], upv), 0.0f);

		Vec3 hint = {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)}, nup;
		copyVec3(upv, nup);
		normalizeVec3(nup);
		createMat3FromUpAndHint(m, nup, hint);
		expectOrthonormalRightHanded(m, 2e-6f, "up and hint");

		createMat3FromUp(nup, m);
		expectOrthonormalRightHanded(m, 2e-6f, "from up");
		// The up vector goes into row 1 unchanged, so the caller has to pass it at unit length to
		// get an orthonormal frame.
		expectVec3Near(m[1], nup[0], nup[1], nup[2], 0, "from up Y");

		createMat3FromDirYUp(dir, m);
		// This frame keeps the length of dir in row 2, so the orthonormal check does not apply and
		// the rows are tested for being perpendicular instead.
		expectVec3Near(m[2], dir[0], dir[1], dir[2], 0, "YUp keeps dir");
		EXPECT_NEAR(dotVec3(m[0], m[2]), 0, 1e-5f);
	}
	// From up along X exactly: (0, 0, 1) seeds row 0.
	Vec3 x = {1, 0, 0};
	createMat3FromUp(x, m);
	expectOrthonormalRightHanded(m, 1e-6f, "up along X");
	// Y-up frame of a vertical direction: row 0 falls back to (1, 0, 0).
	Vec3 vert = {0, 2, 0};
	createMat3FromDirYUp(vert, m);
	expectVec3Near(m[0], 1, 0, 0, 0, "YUp vertical");
	// Row 1 is Z × X with Z left at length 2: (0, 2, 0) × (1, 0, 0) = (0, 0, -2).
	expectVec3Near(m[1], 0, 0, -2, 0, "YUp vertical row 1");
}

TEST(Rotation, AnglesOfDirections)
{
	struct Case {
		Vec3 v;
		float yaw, pitch;
	} cases[] = {
		{{1, 0, 0}, HK_HALFPI, 0},
		{{0, 1, 0}, 0, HK_HALFPI},
		{{0, 0, 1}, 0, 0},
		{{0, 0, -1}, HK_PI, 0},
		{{1, 1, 1}, HK_PI / 4, atanf(1 / sqrtf(2))},
	};
	for (const Case &c : cases) {
		// 9 lies outside the range of the expected angles, so an output that is not written shows
		// up.
		float y = 9, p = 9;
		getVec3YawPitch(c.v, &y, &p);
		EXPECT_NEAR(y, c.yaw, 1e-6f);
		EXPECT_NEAR(p, c.pitch, 1e-6f);
		// Either output may be null. The calls rewrite y and p with the same angles, and p is used
		// again below.
		getVec3YawPitch(c.v, nullptr, &p);
		getVec3YawPitch(c.v, &y, nullptr);
		float ry, rp;
		getVec3YawPitchReversed(c.v, &ry, &rp);
		EXPECT_EQ(rp, p);
		Vec3 opp = {-c.v[0], -c.v[1], -c.v[2]};
		float oy;
		getVec3YawPitch(opp, &oy, nullptr);
		// The reversed form takes its yaw from -v but keeps the pitch of v itself.
		EXPECT_EQ(ry, oy);
	}
	Vec3 pyr;
	Vec3 z = {0, 0, 1};
	getVec3PYR(pyr, z);
	expectVec3Near(pyr, 0, 0, 0, 0, "getVec3PYR Z");
	float a, b;
	Vec3 v = {0, 1, 1};
	getVec3XAxisAngles(v, &a, &b);
	EXPECT_FLOAT_EQ(a, HK_PI / 4);
	EXPECT_EQ(b, 0.0f);
	getVec3XAxisAngles(v, nullptr, nullptr);

	Vec3 s;
	// The arguments are the angle around Y, the angle down from +Y, and the radius. With no tilt
	// from the pole the result is (0, 2, 0); at π/2 of tilt, a first angle of 0 points to +Z and
	// π/2 to +X.
	sphericalToVec3(s, 0, 0, 2);
	expectVec3Near(s, 0, 2, 0, 0, "pole");
	sphericalToVec3(s, HK_HALFPI, HK_HALFPI, 3);
	expectVec3Near(s, 3, 0, 0, 1e-6f, "+X");
	sphericalToVec3(s, 0, HK_HALFPI, 3);
	expectVec3Near(s, 0, 0, 3, 1e-6f, "+Z");
}

TEST(Rotation, VectorRotations)
{
	TestRng rng{53};
	for (int n = 0; n < 300; n++) {
		Vec3 axis = {rng.next(-1, 1), rng.next(-1, 1), rng.next(-1, 1)};
		normalizeVec3(axis);
		Vec3 v = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)}, out, viaQ;
		float angle = rng.next(-6, 6);
		rotateVec3AroundAxis(angle, axis, v, out);
		// Right-handed about the axis: the quaternion action turns the other way.
		Quat q;
		axisAngleToQuat(axis, -angle, q);
		quatRotateVec3(q, v, viaQ);
		expectVec3Near(out, viaQ[0], viaQ[1], viaQ[2], 2e-5f, "around axis");
	}
	Vec3 zax = {0, 0, 1}, x = {1, 0, 0}, out;
	// Cosine 0 and sine 1 make a quarter turn that takes X to +Y, whereas quatRotateVec3 takes X
	// to -Y for the same axis and angle.
	rotateVec3AroundAxisCosSin(0, 1, zax, x, out);
	expectVec3Near(out, 0, 1, 0, 0, "quarter turn");

	// slerp: a = b returns b; antipodes turn through the perpendicular.
	Vec3 a = {0.6f, 0.8f, 0}, b = {1, 0, 0}, nx = {-1, 0, 0};
	// 2 lies past the end of the arc, and with equal ends it must still give the same bits.
	const float ts[] = {0, 0.3f, 1, 2};
	for (float t : ts) {
		slerpUnitVec3(a, a, t, out);
		EXPECT_EQ(memcmp(out, a, sizeof(Vec3)), 0);
	}
	// Opposite vectors span no single plane, so one has to be chosen. Here the path runs through
	// +Y.
	slerpUnitVec3(x, nx, 0.5f, out);
	expectVec3Near(out, 0, 1, 0, 1e-6f, "antipodal");
	Vec3 yup = {0, 1, 0}, ydown = {0, -1, 0};
	slerpUnitVec3(yup, ydown, 0.5f, out); // |a.y| ≥ 0.99: the X axis seeds it
	EXPECT_NEAR(lengthVec3(out), 1, 1e-6f);
	// Which way the path leaves Y is not fixed here; the midpoint has to be a horizontal unit
	// vector.
	EXPECT_NEAR(out[1], 0, 1e-6f);
	// 0.125 is exact in binary, so t reaches 1 without drift and the end point is tested.
	for (float t = 0; t <= 1.0f; t += 0.125f) {
		slerpUnitVec3(a, b, t, out);
		// The angle must grow evenly with t: a and b are acos(0.6) ≈ 0.927 apart, so t = 0.5
		// should be about 0.464 from a.
		EXPECT_NEAR(angleBetweenUnitVec3(a, out), t * angleBetweenUnitVec3(a, b), 2e-6f);
		EXPECT_NEAR(lengthVec3(out), 1, 1e-6f);
	}

	Vec3 zero = {0, 0, 0}, m2 = {-2, 0, 0};
	EXPECT_EQ(angleBetweenVec3(zero, x), 0.0f);
	EXPECT_FLOAT_EQ(angleBetweenVec3(x, m2), HK_PI);
	// The dot product with itself is slightly above 1, where acos would give NaN without the
	// clamp.
	Vec3 almost = {1.0000001f, 0, 0};
	EXPECT_EQ(angleBetweenUnitVec3(almost, almost), 0.0f); // clamped
}

TEST(Rotation, CompareAndInterpolate)
{
	// Yaws 3.1 and -3.1: unwrapped angles 6.2 apart.
	Mat3 m0, m1;
	Vec3 p0 = {0, 3.1f, 0}, p1 = {0, -3.1f, 0};
	createMat3FromPYR(m0, p0);
	createMat3FromPYR(m1, p1);
	// The frames are really about 0.083 apart, but the comparison takes the angles as plain
	// numbers, 3.1 - (-3.1) = 6.2, so the bounds sit on both sides of 6.2.
	EXPECT_FALSE(sameOrientationMat3(m0, m1, 6.19f));
	EXPECT_TRUE(sameOrientationMat3(m0, m1, 6.21f));
	Mat4 a4, b4;
	copyMat3(m0, a4);
	copyMat3(m0, b4);
	// copyMat3 leaves row 3 unset. The rotations are equal and the offset (3, 4, 0) has length 5,
	// so distance alone decides between 4.99 and 5.01.
	setVec3(a4[3], 0, 0, 0);
	setVec3(b4[3], 3, 4, 0);
	EXPECT_FALSE(sameMat4Within(a4, b4, 0.01f, 4.99f));
	EXPECT_TRUE(sameMat4Within(a4, b4, 0.01f, 5.01f));

	// Interpolation ends at the ends and takes the short way.
	Mat3 out;
	interpMat3(0, m0, m1, out);
	expectMat3Near(out, m0, 2e-6f, "t = 0");
	interpMat3(1, m0, m1, out);
	expectMat3Near(out, m1, 2e-6f, "t = 1");
	interpMat3(0.5f, m0, m1, out);
	Vec3 pyr;
	getMat3PYR(out, pyr);
	// Halfway may come out as +π or -π, which are the same yaw, hence the absolute value.
	EXPECT_NEAR(fabsf(pyr[1]), HK_PI, 1e-5f); // through ±π, not through 0

	TestRng rng{61};
	for (int n = 0; n < 100; n++) {
		Mat4 a, b, o;
		// This fills the three axis rows of the Mat4; the translation row is set separately below.
		randomRotation(rng, a);
		randomRotation(rng, b);
		setVec3(a[3], 1, 2, 3);
		setVec3(b[3], 5, 6, 7);
		float t = rng.next(0, 1);
		interpMat4(t, a, b, o);
		expectOrthonormalRightHanded(o, 3e-6f, "interp");
		// Translation is interpolated linearly, whatever the rotation does: t = 0.5 gives (3, 4,
		// 5).
		expectVec3Near(o[3], 1 + 4 * t, 2 + 4 * t, 3 + 4 * t, 1e-5f, "translation");
		// Angle to each end splits the whole angle.
		Quat qa, qb, qo;
		mat3ToQuat(a, qa);
		mat3ToQuat(b, qb);
		mat3ToQuat(o, qo);
		float whole = quatAngleBetween(qa, qb), fa = quatAngleBetween(qa, qo), fb = quatAngleBetween(qo, qb);
		// Folds a reading above π to the shorter way round, so 5.0 would become about 1.283. The
		// sum below holds for shortest angles.
		if (whole > HK_PI)
			whole = HK_TWOPI - whole;
		if (fa > HK_PI)
			fa = HK_TWOPI - fa;
		if (fb > HK_PI)
			fb = HK_TWOPI - fb;
		// The tolerance has to cover a part that reads as 0 near either end: 2·acos(0.9999) is
		// about 0.028, just under 0.03.
		EXPECT_NEAR(fa + fb, whole, 0.03f); // angles below 0.028 read as 0
	}
}
