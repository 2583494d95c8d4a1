// The view frustum.
#include <math.h>
#include <string.h>

#include "frustum.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "rotation.h"

namespace {

// A tolerance of 0 demands exact equality; callers use it where the arithmetic is on small whole
// numbers or values are only copied.
void expectVec(const float *v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}

// f starts zeroed, so its hull is empty before a test gives it planes, and TearDown releases
// whatever hull f ends with. Tests edit camera and must pass it to frustumSetCameraMatrix again
// for the change to reach f.
struct FrustumTest : testing::Test
{
	Frustum f = {};
	Mat4 camera;
	void SetUp() override
	{
		identityMat4(camera);
		frustumSetCameraMatrix(&f, camera);
	}
	void TearDown() override { gConvexHullClear(&f.hull); }
};

TEST_F(FrustumTest, PerspectiveFields)
{
	// Half of 90 degrees is 45, with tangent 1 and cosine 0.7071. The distances 1 and 100 are
	// stored negated because the view looks down -z.
	frustumSetPerspective(&f, 90, 1, 1, 100);
	EXPECT_NEAR(f.tanHalfFovX, 1, 1e-6f);
	EXPECT_NEAR(f.tanHalfFovY, 1, 1e-6f);
	EXPECT_NEAR(f.cosHalfFovX, 0.70710678f, 1e-6f);
	EXPECT_NEAR(f.cosHalfFovY, 0.70710678f, 1e-6f);
	EXPECT_NEAR(f.fovX, 90, 1e-4f);
	EXPECT_EQ(f.fovY, 90);
	EXPECT_EQ(f.nearZ, -1);
	EXPECT_EQ(f.farZ, -100);
	EXPECT_EQ(f.flags & (frustumIsHull | frustumIsSphere), 0u);
	// Aspect scales the tangent, not the angle: tan 30 is 0.577, doubled 1.155, which makes fovX
	// about 98.2 degrees rather than 120.
	frustumSetPerspective(&f, 60, 2, 0.5f, 10);
	EXPECT_NEAR(f.tanY, tanf(3.1415927f / 6), 1e-6f);
	EXPECT_NEAR(f.aspectTanY, 2 * tanf(3.1415927f / 6), 1e-6f);
	EXPECT_NEAR(f.tanHalfFovX, 2 * tanf(3.1415927f / 6), 1e-5f);
	EXPECT_NEAR(f.fovX, 2 * atanf(2 * tanf(3.1415927f / 6)) * 180 / 3.1415927f, 1e-3f);
}

TEST_F(FrustumTest, PerspectivePointsAndSpheres)
{
	frustumSetPerspective(&f, 90, 1, 1, 100);
	struct PointCase {
		Vec3 p;
		int want;
	};
	// At 90 degrees and aspect 1 the half width equals the depth, so x = 60 at depth 50 is
	// outside. Points on the near or far plane already count as clipped. Behind the camera the
	// half width turns negative, which is why (0, 0, 5) fails all four side planes.
	const PointCase points[] = {
		{{0, 0, -1}, FRUSTUM_CLIP_NEAR},   // on the near plane
		{{0, 0, -100}, FRUSTUM_CLIP_FAR},
		{{0, 0, -50}, 0},
		{{60, 0, -50}, FRUSTUM_CLIP_POS_X},
		{{-60, 0, -50}, FRUSTUM_CLIP_NEG_X},
		{{0, 60, -50}, FRUSTUM_CLIP_POS_Y},
		{{0, -60, -50}, FRUSTUM_CLIP_NEG_Y},
		{{0, 0, 5}, FRUSTUM_CLIP_NEAR | FRUSTUM_CLIP_NEG_X | FRUSTUM_CLIP_POS_X | FRUSTUM_CLIP_NEG_Y |
				FRUSTUM_CLIP_POS_Y},
	};
	for (const PointCase &c : points)
		EXPECT_EQ(frustumCheckPoint(&f, c.p), c.want) << c.p[0] << "," << c.p[1] << "," << c.p[2];

	struct SphereCase {
		const char *what;
		Vec3 c;
		float r;
		int want;
	};
	// 0 means no overlap; otherwise 64 is set, with a bit for each plane reported as crossed. In
	// the last case the centre is 0.5 from the near plane and 0.5 * 0.707 = 0.35 from the -x
	// plane, both under the radius 1, while the y planes are 1.5 * 0.707 = 1.06 away and stay
	// unreported.
	const SphereCase spheres[] = {
		{"inside", {0, 0, -10}, 1, 64},
		{"on the near plane", {0, 0, -1}, 0.5f, 80},
		{"in front of the near plane", {0, 0, -0.4f}, 0.5f, 0},
		{"behind the camera", {0, 0, 10}, 1, 0},
		{"past the far plane, centred inside: no far bit", {0, 0, -99.5f}, 1, 64},
		{"beyond the far plane", {0, 0, -102}, 1, 0},
		{"on the +x plane", {50, 0, -50}, 1, 64 | FRUSTUM_CLIP_POS_X},
		{"on the -y plane", {0, -50, -50}, 1, 64 | FRUSTUM_CLIP_NEG_Y},
		{"outside the +y plane", {0, 55, -50}, 1, 0},
		{"crossing near and -x", {-1, 0, -1.5f}, 1, 64 | FRUSTUM_CLIP_NEAR | FRUSTUM_CLIP_NEG_X},
	};
	for (const SphereCase &c : spheres) {
		EXPECT_EQ(frustumCheckSphere(&f, c.c, c.r), c.want) << c.what;
		// With the identity camera the view negates x only.
		const Vec3 world = {-c.c[0], c.c[1], c.c[2]};
		EXPECT_EQ(frustumCheckSphereWorld(&f, world, c.r), c.want) << c.what << " (world)";
	}
}

TEST_F(FrustumTest, SphereFrustum)
{
	frustumSetSphere(&f, 10);
	EXPECT_EQ(f.sphereRadiusSq, 100);
	// Off the origin, so that the world check has to take the camera position into account.
	const Vec3 pos = {3, 4, 5};
	camera[3][0] = pos[0];
	camera[3][1] = pos[1];
	camera[3][2] = pos[2];
	frustumSetCameraMatrix(&f, camera);
	struct Case {
		float dist, r;
		int want;
	};
	// With frustum radius 10, 64 needs dist + r within 10 (5 + 1), and 0 means dist - r is beyond
	// it (11.5 - 1 = 10.5). Anything between is 128, including a sphere of radius 20 that encloses
	// the whole frustum.
	const Case cases[] = {{5, 1, 64}, {9.5f, 1, 128}, {11.5f, 1, 0}, {10.9f, 1, 128}, {0, 20, 128}, {25, 20, 128},
		{31, 20, 0}};
	for (const Case &c : cases) {
		const Vec3 world = {pos[0], pos[1] + c.dist, pos[2]};
		EXPECT_EQ(frustumCheckSphereWorld(&f, world, c.r), c.want) << c.dist << " " << c.r;
		const Vec3 view = {0, c.dist, 0};
		EXPECT_EQ(frustumCheckSphere(&f, view, c.r), c.want) << c.dist << " " << c.r << " (view)";
	}
	// The boundary itself is outside for points: distance 9 gives 64, exactly 10 gives 0.
	const Vec3 inside = {0, 9, 0}, outside = {0, 10, 0};
	EXPECT_EQ(frustumCheckPoint(&f, inside), 64);
	EXPECT_EQ(frustumCheckPoint(&f, outside), 0);
	// Boxes: the sphere step, then the box against the sphere around the camera.
	const Vec3 bMin = {12, 3, 4}, bMax = {14, 5, 6}; // 9 to 11 from the camera along x
	EXPECT_EQ(frustumCheckBox(&f, bMin, bMax, nullptr, 1), 1);
	const Vec3 fMin = {16, 3, 4}, fMax = {18, 5, 6};
	// This box's centre is 14 from the camera and its half diagonal is 1.73, so even its bounding
	// sphere stays beyond 10.
	EXPECT_EQ(frustumCheckBox(&f, fMin, fMax, nullptr, 1), 0);
}

TEST_F(FrustumTest, BoxShapedHull)
{
	frustumSetBox(&f, 2, 1, 1, 10);
	EXPECT_EQ(f.flags & frustumIsHull, (uint32_t)frustumIsHull);
	ASSERT_EQ(f.hull.count, 6);
	struct Case {
		Vec3 p;
		int want;
	};
	// For points a hull answers 0 inside and 16 outside, the reverse of the sphere frustum, where
	// 0 is outside. The box spans x within 2, y within 1 and z from -1 to -10.
	const Case points[] = {{{1.9f, 0, -5}, 0}, {{2.1f, 0, -5}, 16}, {{0, 0.9f, -5}, 0}, {{0, 1.1f, -5}, 16},
		{{0, 0, -0.5f}, 16}, {{0, 0, -10.5f}, 16}, {{-1.9f, -0.9f, -9.9f}, 0}};
	for (const Case &c : points)
		EXPECT_EQ(frustumCheckPoint(&f, c.p), c.want) << c.p[0] << "," << c.p[1] << "," << c.p[2];
	const Vec3 mid = {0, 0, -5}, edge = {1.9f, 0, -5}, out = {3, 0, -5};
	EXPECT_EQ(frustumCheckSphere(&f, mid, 0.5f), 64);
	// The sphere reaches x = 2.4, past the side plane at 2, while the next one starts at 2.5,
	// wholly outside.
	EXPECT_EQ(frustumCheckSphere(&f, edge, 0.5f), 128);
	EXPECT_EQ(frustumCheckSphere(&f, out, 0.5f), 0);
	// A box inside: the bounding sphere (the full diagonal) pokes out, the
	// corners do not.
	const Vec3 bMin = {-0.5f, -0.5f, -5.5f}, bMax = {0.5f, 0.5f, -4.5f};
	EXPECT_EQ(frustumCheckBox(&f, bMin, bMax, nullptr, 1), 64);
	EXPECT_EQ(frustumCheckBox(&f, bMin, bMax, nullptr, 0), 1);
	const Vec3 cMin = {1.5f, -0.5f, -5.5f}, cMax = {2.5f, 0.5f, -4.5f};
	// The view negates x, so the box lies at -2.5 to -1.5 there. It straddles the plane at -2, and
	// 16 reports the crossing.
	EXPECT_EQ(frustumCheckBox(&f, cMin, cMax, nullptr, 1), 16);
	const Vec3 oMin = {5, 5, -5.5f}, oMax = {6, 6, -4.5f};
	EXPECT_EQ(frustumCheckBox(&f, oMin, oMax, nullptr, 1), 0);

	// A copy owns its planes.
	Frustum g = {};
	frustumCopy(&g, &f);
	ASSERT_EQ(g.hull.count, 6);
	EXPECT_NE(g.hull.planes, f.hull.planes);
	EXPECT_EQ(memcmp(g.hull.planes, f.hull.planes, 6 * sizeof(Vec4)), 0);
	// Switching f to a perspective empties its hull; the copy must still answer from its own
	// planes.
	frustumSetPerspective(&f, 90, 1, 1, 100);
	EXPECT_EQ(f.hull.count, 0);
	EXPECT_EQ(frustumCheckPoint(&g, edge), 0);
	Frustum h = {};
	frustumCopy(&h, &f);
	EXPECT_EQ(h.hull.planes, nullptr) << "a perspective copy gets an empty hull";
	// TearDown clears only f, so the planes owned by g are released here. h has none.
	gConvexHullClear(&g.hull);
}

TEST_F(FrustumTest, BoxesAgainstThePerspectivePyramid)
{
	frustumSetPerspective(&f, 90, 1, 1, 100);
	struct Case {
		const char *what;
		Vec3 mn, mx; // world; the identity camera's view negates x
		int flags, plain;
	};
	// Boxes report 64 only when wholly inside, and just the crossed planes otherwise. In the third
	// case the view centre is (-11.1, 0, -10), 1.1 * 0.707 = 0.78 from the -x plane and within the
	// half diagonal 0.87, so a sphere test alone would keep it. The nearest corner, 10.6 across at
	// depth 10.5, is still outside, hence 0.
	const Case cases[] = {
		{"wholly inside", {-1, -1, -11}, {1, 1, -9}, 64, 1},
		{"crossing the -x plane", {8, -1, -11}, {12, 1, -9}, FRUSTUM_CLIP_NEG_X, 1},
		{"all corners beyond -x though the sphere crosses it", {10.6f, -0.5f, -10.5f}, {11.6f, 0.5f, -9.5f}, 0, 0},
		{"far off", {50, 50, -11}, {51, 51, -9}, 0, 0},
		{"behind", {-1, -1, 5}, {1, 1, 7}, 0, 0},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(frustumCheckBox(&f, c.mn, c.mx, nullptr, 1), c.flags) << c.what;
		EXPECT_EQ(frustumCheckBox(&f, c.mn, c.mx, nullptr, 0), c.plain) << c.what;
	}
	// The same box placed by a matrix.
	Mat4 m;
	identityMat4(m);
	// Moved to z = -10, the local cube covers the same space as the wholly inside case above; at
	// +10 it is behind the camera.
	m[3][2] = -10;
	const Vec3 lMin = {-1, -1, -1}, lMax = {1, 1, 1};
	EXPECT_EQ(frustumCheckBox(&f, lMin, lMax, m, 1), 64);
	m[3][2] = 10;
	EXPECT_EQ(frustumCheckBox(&f, lMin, lMax, m, 1), 0);

	// Without clip flags only 0 or 1, for every shape.
	uint32_t s = 7;
	// The fixed seed makes a failing box repeatable. Dropping 8 bits leaves 24, which a float
	// holds exactly, and dividing by 2^24 gives a value from 0 up to but not including 1.
	auto unit = [&s] { s = s * 1664525u + 1013904223u; return (float)(s >> 8) / 16777216.0f; };
	// Shape 0 keeps the perspective set at the top of the test.
	for (int shape = 0; shape < 3; shape++) {
		if (shape == 1)
			frustumSetBox(&f, 1.5f, 3, 1, 40);
		else if (shape == 2)
			frustumSetSphere(&f, 20);
		for (int n = 0; n < 2000; n++) {
			Vec3 mn, mx;
			for (int k = 0; k < 3; k++) {
				// The low corner ranges over about -40 to 40 in x and y and -70 to 10 in z, with
				// edges up to 10, so boxes fall on both sides of the camera.
				mn[k] = unit() * 80 - 40 - (k == 2 ? 30 : 0);
				mx[k] = mn[k] + unit() * 10;
			}
			const int plain = frustumCheckBox(&f, mn, mx, nullptr, 0);
			ASSERT_TRUE(plain == 0 || plain == 1) << shape << " " << n;
			// The two modes may differ in value but must agree on whether the box is visible at
			// all.
			ASSERT_EQ(plain != 0, frustumCheckBox(&f, mn, mx, nullptr, 1) != 0) << shape << " " << n;
		}
	}
}

TEST_F(FrustumTest, CameraMatrices)
{
	// The view negates x: a point 1 to the camera's +x is at view x = -1.
	camera[3][0] = 1;
	camera[3][1] = 2;
	camera[3][2] = 3;
	frustumSetCameraMatrix(&f, camera);
	const Vec3 p = {2, 2, 3};
	Vec3 v;
	mulVecMat4(f.viewMatrix, p, v);
	expectVec(v, -1, 0, 0, 0, "view of +x");
	// viewInvMatrix is the camera with row 0 negated.
	const Vec3 pyr = {0.3f, 1.1f, -0.4f};
	createMat3FromPYR(camera, pyr);
	setVec3(camera[3], 5, -2, 7);
	frustumSetCameraMatrix(&f, camera);
	for (int i = 0; i < 4; i++)
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR(f.viewInvMatrix[i][k], i == 0 ? -camera[i][k] : camera[i][k], 1e-5f) << i << "," << k;
	// The camera is kept bit for bit; the x flip appears only in the two view matrices.
	EXPECT_EQ(memcmp(f.cameraMatrix, camera, sizeof(Mat4)), 0);
	Vec3 back;
	// v is reused below: the inverse must carry this view origin back to the camera position.
	mulVecMat4(f.viewMatrix, camera[3], v);
	expectVec(v, 0, 0, 0, 1e-5f, "the camera sits at the view origin");
	mulVecMat4(f.viewInvMatrix, v, back);
	expectVec(back, 5, -2, 7, 1e-5f, "and back");

	// Screen positions and rays.
	frustumSetPerspective(&f, 90, 1, 1, 100);
	Vec2 scr;
	const Vec3 centre = {0, 0, -10}, left = {-5, 0, -10}, up = {0, 5, -10};
	frustumViewToScreen(&f, 640, 480, centre, scr);
	EXPECT_NEAR(scr[0], 320, 1e-4f);
	EXPECT_NEAR(scr[1], 240, 1e-4f);
	// At depth 10 the half width is 10, so x = -5 lands half of 320 left of the centre: 320 - 160
	// = 160.
	frustumViewToScreen(&f, 640, 480, left, scr);
	EXPECT_NEAR(scr[0], 160, 1e-3f);
	// 481 / 2 is taken as 240, so the result is 240 - 120 = 120; a half of 240.5 would give 120.25
	// and miss the tolerance.
	frustumViewToScreen(&f, 641, 481, up, scr);
	EXPECT_NEAR(scr[1], 120, 1e-3f) << "integer halves";
	identityMat4(camera);
	setVec3(camera[3], 1, 2, 3);
	frustumSetCameraMatrix(&f, camera);
	const Vec2 mid = {320, 240};
	Vec3 start, end;
	// Both ends are measured from the camera at z = 3: the start at the near distance 1 gives 4,
	// and the end at 50 gives 53, not 54.
	frustumScreenToWorldRay(&f, 640, 480, mid, 50, start, end);
	expectVec(start, 1, 2, 4, 1e-5f, "ray start");
	expectVec(end, 1, 2, 53, 1e-4f, "ray end");
}

TEST_F(FrustumTest, Bounds)
{
	frustumSetPerspective(&f, 90, 1, 1, 100);
	// This value marks the cached bounds as unset, so the next call computes them from the
	// pyramid.
	f.boundsMax[0] = -9e15f;
	Vec3 mn, mx;
	frustumGetWorldBounds(&f, mn, mx);
	expectVec(mn, -100, -100, -100, 1e-3f, "world min");
	expectVec(mx, 100, 100, 0, 1e-3f, "world max (the camera at z = 0)");
	Mat4 id;
	identityMat4(id);
	// The range 1 to 10 bounds only that slice, so z ends at -1, whereas the world bounds above
	// include the camera point at z = 0.
	frustumGetBoundsInSpace(&f, id, 1, 10, mn, mx);
	expectVec(mn, -10, -10, -10, 1e-4f, "space min");
	expectVec(mx, 10, 10, -1, 1e-4f, "space max");
	// These numbers do not fit the pyramid, so getting them back exactly shows the stored bounds
	// were returned without recomputing.
	setVec3(f.boundsMin, 1, 2, 3);
	setVec3(f.boundsMax, 4, 5, 6);
	frustumGetWorldBounds(&f, mn, mx);
	expectVec(mn, 1, 2, 3, 0, "cached min");
	expectVec(mx, 4, 5, 6, 0, "cached max");
}

TEST_F(FrustumTest, CameraChecks)
{
	HkAssertRecorder rec;
	camera[3][0] = 1.5e6f;
	frustumSetCameraMatrix(&f, camera);
	EXPECT_EQ(rec.count(), 0) << "2.25e12 is below 3e12";
	// The square is 4e12, above the 3e12 limit.
	camera[3][0] = 2e6f;
	frustumSetCameraMatrix(&f, camera);
	EXPECT_TRUE(rec.raised("lengthVec3Squared((camera_matrix[3])) < MAX_CAMDIST_ORIGIN_SQR", "Invalid Camera position."));
	EXPECT_EQ(rec.contains("Invalid Camera position."), 1);
	EXPECT_NEAR(f.viewInvMatrix[3][0], 2e6f, 1) << "set from the camera all the same";
	rec.clear();
	// The position goes back in range, so that the first assertion recorded after the clear
	// concerns the infinite element.
	camera[3][0] = 0;
	camera[1][1] = INFINITY;
	frustumSetCameraMatrix(&f, camera);
	ASSERT_GE(rec.count(), 1);
	EXPECT_NE(strstr(rec.at(0).expr, "camera_matrix[1][1] <= 3.402823466e+38F"), nullptr) << rec.at(0).expr;
}

} // namespace
