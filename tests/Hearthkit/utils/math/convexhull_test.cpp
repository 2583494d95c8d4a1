// Convex hulls, polygons and polyhedra.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "convexhull.h"
#include "hk_test.h"

namespace {

// Also used on Vec4 planes, where only the normal is compared; w needs its own check.
void expectVec(const float *v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}

// The hull of the box [min, max] through its polyhedron.
void boxHull(GConvexHull *hull, const Vec3 min, const Vec3 max)
{
	// The polyhedron is only a stepping stone. It is cleared here while the hull goes on being
	// used, so the hull's planes must not depend on its storage. The caller clears the hull.
	GPolyhedron ph = {};
	gPolyhedronFromBox(&ph, min, max, __FILE__, __LINE__);
	gPolyhedronToConvexHull(&ph, hull, false, __FILE__, __LINE__);
	gPolyhedronClear(&ph);
}

// True for a polyhedron without points, so check its face count first. The predicate is a plain
// function pointer, so a lambda passed here cannot capture anything.
bool allPointsSatisfy(const GPolyhedron *ph, bool (*pred)(const float *))
{
	for (int i = 0; i < ph->count; i++)
		for (int k = 0; k < ph->faces[i].count; k++)
			if (!pred(ph->faces[i].points[k]))
				return false;
	return true;
}

const Vec3 kZero = {0, 0, 0}, kOne = {1, 1, 1};

TEST(ConvexHull, EmptyHullAnswersNothing)
{
	// With no planes, nothing can reject a query, so a bare loop over the planes would report
	// everything as inside. An empty hull must instead answer 0, even for a sphere of radius 1e9.
	GConvexHull hull = {};
	const Vec3 p = {0, 0, 0}, dir = {1, 0, 0};
	EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, p), 0);
	EXPECT_EQ(gConvexHullCheckSphere(nullptr, &hull, p, 1e9f), 0);
	EXPECT_EQ(gConvexHullCheckSweptSphere(nullptr, &hull, p, dir, 1, 1e9f, nullptr), 0);
	GPolygon pts = {};
	EXPECT_FALSE(gConvexHullCheckBox(nullptr, &hull, &pts, kOne, kZero, nullptr, nullptr));
}

TEST(ConvexHull, UnitCubeHullIsExactlyTheBox)
{
	GConvexHull hull = {};
	boxHull(&hull, kZero, kOne);
	ASSERT_EQ(hull.count, 6);
	// One plane per face, normals pointing in: x >= 0, x <= 1, ...
	int seen = 0;
	// The planes may come in any order, so each match sets its own bit, 2 * axis + side. A point
	// is inside when dot(normal, p) - w >= 0, so y <= 1 is the plane (0, -1, 0, -1) and sets bit
	// 3. All six together give 0x3F.
	for (int i = 0; i < 6; i++) {
		const float *p = hull.planes[i];
		for (int axis = 0; axis < 3; axis++)
			for (int side = 0; side < 2; side++) {
				Vec4 want = {0, 0, 0, 0};
				want[axis] = side ? -1.0f : 1.0f;
				want[3] = side ? -1.0f : 0.0f;
				if (fabsf(p[0] - want[0]) < 1e-6f && fabsf(p[1] - want[1]) < 1e-6f && fabsf(p[2] - want[2]) < 1e-6f &&
					fabsf(p[3] - want[3]) < 1e-6f)
					seen |= 1 << (2 * axis + side);
			}
	}
	EXPECT_EQ(seen, 0x3F);

	struct Case {
		Vec3 c;
		float r;
		int sphere;
		int point;
	};
	// The sphere test returns 64 for wholly inside, 128 for partly inside and 0 for outside. At z
	// = 1.2 the centre is 0.2 beyond the top plane, less than the radius 0.25, so the sphere
	// counts as partly inside although its centre does not.
	const Case cases[] = {
		{{0.5f, 0.5f, 0.5f}, 0.25f, 64, 1},   // centre
		{{0.5f, 0.5f, 1.0f}, 0.25f, 128, 1},  // on a face: points on the boundary are inside
		{{0.5f, 0.5f, 2.0f}, 0.25f, 0, 0},    // 1 outside a face
		{{0.5f, 0.5f, 1.2f}, 0.25f, 128, 0},
		{{1.1f, 1.1f, 1.1f}, 0.2f, 128, 0},   // near a corner: partly, conservatively
	};
	for (const Case &c : cases) {
		EXPECT_EQ(gConvexHullCheckSphere(nullptr, &hull, c.c, c.r), c.sphere) << c.c[0] << "," << c.c[2];
		EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, c.c), c.point) << c.c[0] << "," << c.c[2];
	}
	// The origin moves the query: with origin (10, 0, 0) the cube sits at x 10..11.
	const Vec3 origin = {10, 0, 0}, p = {10.5f, 0.5f, 0.5f};
	// The origin is subtracted from the point first: 10.5 - 10 = 0.5 lies in the cube. Without an
	// origin the same point is far outside.
	EXPECT_EQ(gConvexHullContainsPoint(origin, &hull, p), 1);
	EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, p), 0);
	EXPECT_EQ(gConvexHullCheckSphere(origin, &hull, p, 0.25f), 64);

	// Swept spheres: both ends beyond one plane by more than r, or not.
	const Vec3 start = {-3, 0.5f, 0.5f}, dir = {1, 0, 0};
	// The ends are at x = -3 and -2, both more than 0.5 short of the plane x = 0. A length of 2.6
	// brings the end to -0.4, within the radius, and a radius of 2.1 reaches the plane from -2.
	EXPECT_EQ(gConvexHullCheckSweptSphere(nullptr, &hull, start, dir, 1, 0.5f, nullptr), 0);
	EXPECT_EQ(gConvexHullCheckSweptSphere(nullptr, &hull, start, dir, 2.6f, 0.5f, nullptr), 1);
	EXPECT_EQ(gConvexHullCheckSweptSphere(nullptr, &hull, start, dir, 1, 2.1f, nullptr), 1);
	Mat4 moved;
	identityMat4(moved);
	// Translation is in the fourth row. The matrix moves the sweep and not the hull: the ends go
	// from -3 and -2 to 0 and 1, which touch the cube.
	moved[3][0] = 3;
	EXPECT_EQ(gConvexHullCheckSweptSphere(nullptr, &hull, start, dir, 1, 0.5f, moved), 1) << "placed by m";

	GConvexHull copy = {};
	gConvexHullCopy(&copy, &hull);
	ASSERT_EQ(copy.count, 6);
	// The copy must have its own array with identical bytes, otherwise clearing it would take the
	// planes away from the source hull.
	EXPECT_NE(copy.planes, hull.planes);
	EXPECT_EQ(memcmp(copy.planes, hull.planes, 6 * sizeof(Vec4)), 0);
	gConvexHullClear(&copy);
	EXPECT_EQ(copy.count, 0);
	EXPECT_EQ(copy.planes, nullptr);
	gConvexHullClear(&hull);
	// Clearing and destroying both accept null.
	gConvexHullClear(nullptr);
	gConvexHullDestroy(nullptr);
}

TEST(ConvexHull, RandomPointsAgreeWithTheBox)
{
	const Vec3 mn = {-1, 2, 3}, mx = {4, 2.5f, 9};
	GConvexHull hull = {};
	boxHull(&hull, mn, mx);
	uint32_t s = 99;
	// The fixed seed makes a failure repeatable. Unsigned overflow wraps by definition, and the
	// top 24 bits divided by 2^24 fit a float exactly, giving values from 0 up to but not
	// including 1.
	auto unit = [&s] { s = s * 1664525u + 1013904223u; return (float)(s >> 8) / 16777216.0f; };
	for (int n = 0; n < 20000; n++) {
		Vec3 p;
		bool near = false, inside = true;
		for (int k = 0; k < 3; k++) {
			// Samples reach 2 units past the box on both sides, so x runs from -3 to 6 and both
			// answers occur.
			p[k] = mn[k] - 2 + (mx[k] - mn[k] + 4) * unit();
			near |= fabsf(p[k] - mn[k]) < 1e-4f || fabsf(p[k] - mx[k]) < 1e-4f;
			inside &= p[k] >= mn[k] && p[k] <= mx[k];
		}
		// Within 1e-4 of a face coordinate, rounding in the plane equation may decide differently
		// from the direct comparison, so such points are left out.
		if (near)
			continue;
		ASSERT_EQ(gConvexHullContainsPoint(nullptr, &hull, p), inside ? 1 : 0) << n;
	}
	gConvexHullClear(&hull);
}

TEST(ConvexHull, PlaneFromPointsNeedsHalfAUnitOffTheLine)
{
	const Vec3 a = {0, 0, 0}, b = {10, 0, 0}, near = {5, 0.4f, 0}, far = {5, 0.6f, 0};
	// The odd starting values show what a failed call leaves behind. Only w is checked, so don't
	// count on the normal surviving a failure.
	Vec4 plane = {7, 7, 7, 42};
	EXPECT_FALSE(planeFromPoints(a, b, near, plane));
	EXPECT_EQ(plane[3], 42) << "w is left as it was";
	ASSERT_TRUE(planeFromPoints(a, b, far, plane));
	expectVec(plane, 0, 0, 1, 1e-6f, "normal");
	EXPECT_EQ(plane[3], 0);
	const Vec3 up = {0, 0, 3}, b3 = {10, 0, 3}, far3 = {5, 0.6f, 3};
	ASSERT_TRUE(planeFromPoints(up, b3, far3, plane));
	// The plane's w is the normal dotted with a point on it, here z = 3.
	EXPECT_FLOAT_EQ(plane[3], 3);
	// A triangle's plane and area.
	const Vec3 t0 = {0, 0, 0}, t1 = {2, 0, 0}, t2 = {0, 3, 0};
	// The return value is the area: half of 2 * 3.
	EXPECT_FLOAT_EQ(planeFromTriangle(t0, t1, t2, plane), 3);
	expectVec(plane, 0, 0, 1, 0, "triangle normal");

	// A polygon tries its cyclic triples until one is usable.
	GPolygon poly = {};
	// The first triple fails because its third point is only 0.1 off the line through the other
	// two. The polygon must still find its plane from a later triple.
	const Vec3 pts[] = {{0, 0, 0}, {10, 0, 0}, {10, 0.1f, 0}, {0, 10, 0}};
	for (const Vec3 &p : pts)
		gPolygonAddPoint(&poly, p, __FILE__, __LINE__);
	ASSERT_TRUE(gPolygonGetPlane(&poly, plane));
	expectVec(plane, 0, 0, 1, 1e-6f, "polygon normal");
	Mat4 m;
	identityMat4(m);
	m[3][2] = 5;
	ASSERT_TRUE(gPolygonGetPlaneTransformed(&poly, m, plane));
	expectVec(plane, 0, 0, 1, 1e-6f, "transformed normal");
	EXPECT_FLOAT_EQ(plane[3], 5);
	// Two points cannot form a triple, so there is no plane.
	GPolygon line = {};
	gPolygonAddPoint(&line, pts[0], __FILE__, __LINE__);
	gPolygonAddPoint(&line, pts[1], __FILE__, __LINE__);
	EXPECT_FALSE(gPolygonGetPlane(&line, plane));
	gPolygonClear(&poly);
	gPolygonClear(&line);
}

TEST(ConvexHull, PolygonClipKeepsTheInsideAndItsBand)
{
	const Vec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
	struct Case {
		const char *what;
		Vec4 plane;
		bool kept;
		int count;
		float minX;
	};
	// The half cut keeps two corners and adds two crossings, making 4. The corner cut keeps only
	// (1, 1) and adds (1, 0.5) and (0.5, 1), making 3 with a least x of 0.5. Its normal is not of
	// unit length, which does not disturb where the crossings fall.
	const Case cases[] = {
		{"half", {1, 0, 0, 0.5f}, true, 4, 0.5f},
		{"a vertex 0.0005 outside is kept, no crossing", {1, 0, 0, 0.0005f}, true, 4, 0},
		{"all outside", {1, 0, 0, 2}, false, 0, 0},
		{"corner cut", {1, 1, 0, 1.5f}, true, 3, 0.5f},
		{"nothing cut", {-1, 0, 0, -5}, true, 4, 0},
	};
	for (const Case &c : cases) {
		GPolygon poly = {};
		for (const Vec3 &p : square)
			gPolygonAddPoint(&poly, p, __FILE__, __LINE__);
		Vec4 plane;
		memcpy(plane, c.plane, sizeof plane);
		EXPECT_EQ(gPolygonClipByPlane(&poly, plane, __FILE__, __LINE__), c.kept) << c.what;
		// When nothing is kept, the count and minX in the table are only fillers and are not
		// compared.
		if (c.kept) {
			EXPECT_EQ(poly.count, c.count) << c.what;
			Vec3 mn, mx;
			gPolygonGetBounds(&poly, mn, mx);
			EXPECT_NEAR(mn[0], c.minX, 1e-6f) << c.what;
			// Kept corners are not pulled onto the plane, so a point may remain up to 0.001
			// outside it.
			for (int i = 0; i < poly.count; i++)
				EXPECT_GE(planeDistance(poly.points[i], plane), -0.001f) << c.what;
		}
		gPolygonClear(&poly);
	}
}

TEST(ConvexHull, CubeClippedAtHalfGetsASquareCap)
{
	GPolyhedron ph = {};
	gPolyhedronFromBox(&ph, kZero, kOne, __FILE__, __LINE__);
	ASSERT_EQ(ph.count, 6);
	const Vec4 plane = {1, 0, 0, 0.5f};
	gPolyhedronClipByPlane(&ph, plane, __FILE__, __LINE__);
	// The count is 6 again because the x = 0 face is gone and the cap has replaced it.
	ASSERT_EQ(ph.count, 6);
	EXPECT_TRUE(allPointsSatisfy(&ph, [](const float *p) { return p[0] >= 0.5f - 1e-6f; }));
	// The cap is the last face: a square at x = 0.5 whose plane faces +x.
	const GPolygon *cap = &ph.faces[5];
	ASSERT_EQ(cap->count, 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(cap->points[i][0], 0.5f, 1e-6f);
		EXPECT_TRUE(fabsf(cap->points[i][1]) < 1e-6f || fabsf(cap->points[i][1] - 1) < 1e-6f);
		EXPECT_TRUE(fabsf(cap->points[i][2]) < 1e-6f || fabsf(cap->points[i][2] - 1) < 1e-6f);
	}
	Vec4 capPlane;
	ASSERT_TRUE(gPolygonGetPlane(cap, capPlane));
	expectVec(capPlane, 1, 0, 0, 1e-6f, "cap normal into the kept side");
	EXPECT_NEAR(capPlane[3], 0.5f, 1e-6f);
	int squares = 0, halves = 0;
	// The loop stops before the cap, which also has area 1 and would count as a second square. The
	// flat axis of a face has no extent and is replaced by 1, so the product of the three extents
	// is the area.
	for (int i = 0; i < 5; i++) {
		Vec3 mn, mx;
		gPolygonGetBounds(&ph.faces[i], mn, mx);
		const float area = (mx[0] - mn[0] > 1e-6f ? mx[0] - mn[0] : 1) * (mx[1] - mn[1] > 1e-6f ? mx[1] - mn[1] : 1) *
			(mx[2] - mn[2] > 1e-6f ? mx[2] - mn[2] : 1);
		squares += fabsf(area - 1) < 1e-5f;
		halves += fabsf(area - 0.5f) < 1e-5f;
	}
	EXPECT_EQ(squares, 1) << "the x = 1 face is kept whole";
	EXPECT_EQ(halves, 4) << "the four crossing faces are trimmed to half";
	GConvexHull hull = {};
	// The hull includes the cap's plane, which is what excludes the point at x = 0.25 that the
	// uncut cube contained.
	gPolyhedronToConvexHull(&ph, &hull, false, __FILE__, __LINE__);
	EXPECT_EQ(hull.count, 6);
	const Vec3 in = {0.75f, 0.5f, 0.5f}, out = {0.25f, 0.5f, 0.5f};
	EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, in), 1);
	EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, out), 0);
	// Flipped planes describe the outside of each face.
	gPolyhedronToConvexHull(&ph, &hull, true, __FILE__, __LINE__);
	EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, in), 0);
	gConvexHullClear(&hull);
	gPolyhedronClear(&ph);
}

TEST(ConvexHull, BoxClipsAndSnapshots)
{
	GPolyhedron ph = {}, snap = {};
	const Vec3 big = {2, 2, 2}, lo = {0.5f, 0.25f, 0.75f}, hi = {1.5f, 1.25f, 1.0f};
	gPolyhedronFromBox(&ph, kZero, big, __FILE__, __LINE__);
	// Index 0 asks for a copy of the solid after the first clipping plane. Its bounds show that
	// this plane is x >= 0.5, since nothing else has been cut yet.
	gPolyhedronClipToBoxSnapshot(&ph, lo, hi, &snap, 0, __FILE__, __LINE__);
	Vec3 mn, mx;
	gPolyhedronGetBounds(&ph, mn, mx);
	expectVec(mn, 0.5f, 0.25f, 0.75f, 1e-6f, "clipped min");
	expectVec(mx, 1.5f, 1.25f, 1.0f, 1e-6f, "clipped max");
	EXPECT_EQ(ph.count, 6);
	gPolyhedronGetBounds(&snap, mn, mx);
	expectVec(mn, 0.5f, 0, 0, 1e-6f, "after the first plane");
	expectVec(mx, 2, 2, 2, 1e-6f, "after the first plane");
	// A box clip that misses leaves nothing.
	const Vec3 farLo = {5, 5, 5}, farHi = {6, 6, 6};
	// This clips what the previous call left, and no part of it reaches 5, so every face goes.
	gPolyhedronClipToBox(&ph, farLo, farHi, __FILE__, __LINE__);
	EXPECT_EQ(ph.count, 0);
	gPolyhedronClear(&ph);
	gPolyhedronClear(&snap);
}

TEST(ConvexHull, SweepOfACubeAddsFourSides)
{
	GPolyhedron cube = {}, swept = {};
	gPolyhedronFromBox(&cube, kZero, kOne, __FILE__, __LINE__);
	const Vec3 offset = {2, 0, 0};
	gPolyhedronSweep(&swept, &cube, offset, __FILE__, __LINE__);
	// Six faces come from the cube and four join its old front edge to the moved one.
	ASSERT_EQ(swept.count, 10);
	Vec3 mn, mx;
	gPolyhedronGetBounds(&swept, mn, mx);
	expectVec(mn, 0, 0, 0, 0, "swept min");
	expectVec(mx, 3, 1, 1, 0, "swept max");
	// The moved front face sits at x = 3; each side quad spans x 1..3.
	int atThree = 0, sides = 0;
	for (int i = 0; i < swept.count; i++) {
		gPolygonGetBounds(&swept.faces[i], mn, mx);
		// The coordinates are small whole numbers that floats add exactly, so plain equality
		// works. The side faces come after the original six, hence the index test.
		atThree += mn[0] == 3 && mx[0] == 3;
		sides += i >= 6 && mn[0] == 1 && mx[0] == 3;
	}
	EXPECT_EQ(atThree, 1);
	EXPECT_EQ(sides, 4);
	// Every face's plane faces the swept volume's middle.
	const Vec3 mid = {1.5f, 0.5f, 0.5f};
	// A normal pointing out of the solid would give a negative distance here and make a hull built
	// from these faces reject its own interior.
	for (int i = 0; i < swept.count; i++) {
		Vec4 plane;
		ASSERT_TRUE(gPolygonGetPlane(&swept.faces[i], plane)) << i;
		EXPECT_GT(planeDistance(mid, plane), 0) << "face " << i;
	}
	gPolyhedronClear(&cube);
	gPolyhedronClear(&swept);
}

TEST(ConvexHull, FrustumPolyhedronAndCorners)
{
	GPolyhedron ph = {};
	Mat4 id;
	identityMat4(id);
	// The frustum looks down -z from the origin. At 90 degrees the half width equals the distance,
	// so at z = -5 the sides are at 5 and the cases 4.9 and 5.1 fall on either side. Near and far
	// are at -1 and -10.
	gPolyhedronFromFrustum(&ph, id, 90, 90, 1, 10, 1, __FILE__, __LINE__);
	ASSERT_EQ(ph.count, 6);
	expectVec(ph.faces[0].points[0], -1, 1, -1, 1e-5f, "c0");
	GConvexHull hull = {};
	gPolyhedronToConvexHull(&ph, &hull, false, __FILE__, __LINE__);
	ASSERT_EQ(hull.count, 6);
	struct Case {
		Vec3 p;
		int in;
	};
	const Case cases[] = {{{0, 0, -5}, 1}, {{0, 0, -0.5f}, 0}, {{0, 0, -11}, 0}, {{4.9f, 0, -5}, 1}, {{5.1f, 0, -5}, 0},
		{{0, -5.1f, -5}, 0}};
	for (const Case &c : cases)
		EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, c.p), c.in) << c.p[0] << "," << c.p[1] << "," << c.p[2];
	// Scale 2 moves the corners away from their centroid.
	Vec3 mn, mx, mn2, mx2;
	gPolyhedronGetBounds(&ph, mn, mx);
	gPolyhedronFromFrustum(&ph, id, 90, 90, 1, 10, 2, __FILE__, __LINE__);
	gPolyhedronGetBounds(&ph, mn2, mx2);
	// The far end is 20 wide and the depth is 9. Scaling by 2 about the centroid makes them 40 and
	// 18.
	EXPECT_NEAR(mx2[0] - mn2[0], 2 * (mx[0] - mn[0]), 1e-4f);
	EXPECT_NEAR(mx2[2] - mn2[2], 2 * (mx[2] - mn[2]), 1e-4f);
	gConvexHullClear(&hull);
	gPolyhedronClear(&ph);
}

TEST(ConvexHull, PolygonKit)
{
	// Counter-clockwise about +z from the point opposite p0's side.
	GPolygon poly = {};
	const Vec3 pts[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
	for (const Vec3 &p : pts)
		gPolygonAddPoint(&poly, p, __FILE__, __LINE__);
	const Vec3 up = {0, 0, 1};
	// The points go in with opposite corners next to each other. Sorting only reorders them, so
	// the positions are compared exactly, and the order matters because the winding decides which
	// way the plane faces.
	gPolygonSortAroundNormal(&poly, up);
	ASSERT_EQ(poly.count, 4);
	expectVec(poly.points[0], 0, -1, 0, 0, "first");
	expectVec(poly.points[1], 1, 0, 0, 0, "second");
	expectVec(poly.points[2], 0, 1, 0, 0, "third");
	expectVec(poly.points[3], -1, 0, 0, 0, "fourth");
	Vec4 plane;
	ASSERT_TRUE(gPolygonGetPlane(&poly, plane));
	expectVec(plane, 0, 0, 1, 1e-6f, "sorted winding faces the normal");

	const Vec3 nearFirst = {0, -1.01f, 0}, other = {5, 5, 5};
	// A non-zero result means a point close enough was already there, here 0.01 away, and nothing
	// was added. Zero means the point was added.
	EXPECT_NE(gPolygonAddPointUnique(&poly, nearFirst, __FILE__, __LINE__), 0);
	EXPECT_EQ(poly.count, 4);
	EXPECT_EQ(gPolygonAddPointUnique(&poly, other, __FILE__, __LINE__), 0);
	EXPECT_EQ(poly.count, 5);
	// These two are neighbours in the sorted order. The second call uses a point that is no corner
	// of the polygon.
	EXPECT_TRUE(gPolygonHasEdge(&poly, pts[0], pts[2]));
	EXPECT_FALSE(gPolygonHasEdge(&poly, pts[0], up));
	// The plain add does not look for duplicates, so the count reaches 7 and the removal has two
	// points to drop.
	gPolygonAddPoint(&poly, nearFirst, __FILE__, __LINE__);
	gPolygonAddPoint(&poly, other, __FILE__, __LINE__);
	gPolygonRemoveDuplicates(&poly);
	EXPECT_EQ(poly.count, 5);
	gPolygonRemovePoint(&poly, 4);
	// An index past the end is ignored.
	gPolygonRemovePoint(&poly, 99);
	EXPECT_EQ(poly.count, 4);

	Vec3 mn, mx;
	GPolygon empty = {};
	// The bounds of an empty polygon are compared bit by bit. The two patterns differ only in the
	// sign bit, so min ends up above max and no real box can look the same.
	gPolygonGetBounds(&empty, mn, mx);
	uint32_t bits[6];
	memcpy(bits, mn, 12);
	memcpy(bits + 3, mx, 12);
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(bits[k], 0x5B8E1BCAu);
		EXPECT_EQ(bits[3 + k], 0xDB8E1BCAu);
	}
	// Projected bounds skip points behind the eye (W <= 0).
	Mat44 proj = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}}; // W = z
	GPolygon pp = {};
	const Vec3 front = {2, 4, 2}, behind = {100, 100, -1};
	gPolygonAddPoint(&pp, front, __FILE__, __LINE__);
	gPolygonAddPoint(&pp, behind, __FILE__, __LINE__);
	// The point in front has W = 2, so (2, 4, 2) divides to (1, 2, 1). The other has W = -1 and
	// would give -100 if it were not skipped.
	gPolygonGetBoundsProjected(&pp, proj, mn, mx);
	expectVec(mn, 1, 2, 1, 0, "projected");
	expectVec(mx, 1, 2, 1, 0, "projected");
	gPolygonClear(&pp);
	gPolygonClear(&poly);

	// A removed face waits behind the others and lends its storage to the
	// next added face.
	GPolyhedron ph = {};
	gPolyhedronFromBox(&ph, kZero, kOne, __FILE__, __LINE__);
	// Removal moves the later faces down, so the pointer and the coordinate must be read before it
	// to have something to compare with.
	Vec3 *storage = ph.faces[2].points;
	const float firstOfThree = ph.faces[3].points[0][0];
	gPolyhedronRemoveFace(&ph, 2);
	EXPECT_EQ(ph.count, 5);
	EXPECT_EQ(ph.faces[2].points[0][0], firstOfThree) << "order of the rest kept";
	gPolyhedronRemoveFace(&ph, 7);
	EXPECT_EQ(ph.count, 5);
	GPolygon *added = gPolyhedronAddFace(&ph, __FILE__, __LINE__);
	EXPECT_EQ(added->points, storage);
	EXPECT_EQ(added->count, 0);
	GPolygon unique = {};
	// Drops the empty face just added. The five remaining cube faces still touch all 8 corners,
	// each of which is listed once.
	gPolyhedronRemoveFace(&ph, 5);
	gPolyhedronGetUniquePoints(&ph, &unique, __FILE__, __LINE__);
	EXPECT_EQ(unique.count, 8);
	// The plane comes from the order of the points, so reversing them turns each normal outward
	// and the centre fails the hull test.
	gPolyhedronReverseWinding(&ph);
	GConvexHull hull = {};
	gPolyhedronToConvexHull(&ph, &hull, false, __FILE__, __LINE__);
	const Vec3 centre = {0.5f, 0.5f, 0.5f};
	EXPECT_EQ(gConvexHullContainsPoint(nullptr, &hull, centre), 0) << "reversed faces look outward";
	gConvexHullClear(&hull);
	gPolygonClear(&unique);
	gPolyhedronClear(&ph);
}

TEST(ConvexHull, CheckBoxNeedsPointsOnEverySide)
{
	GConvexHull hull = {};
	boxHull(&hull, kZero, kOne);
	GPolyhedron ph = {};
	GPolygon pts = {};
	gPolyhedronFromBox(&ph, kZero, kOne, __FILE__, __LINE__);
	// The box check needs the hull's corners as well as its planes, and both must describe the
	// same solid.
	gPolyhedronGetUniquePoints(&ph, &pts, __FILE__, __LINE__);
	struct Case {
		const char *what;
		Vec3 mn, mx;
		bool want;
	};
	// Box planes face out of the box: each needs a hull point beyond it.
	const Case cases[] = {
		{"inside", {0.25f, 0.25f, 0.25f}, {0.75f, 0.75f, 0.75f}, true},
		{"poking out of a face", {0.5f, 0.25f, 0.25f}, {1.5f, 0.75f, 0.75f}, false},
		{"outside", {2, 2, 2}, {3, 3, 3}, false},
		{"enclosing the hull", {-1, -1, -1}, {2, 2, 2}, false},
	};
	Mat4 id;
	identityMat4(id);
	// The inside box has a cube corner beyond each of its faces. The box reaching x = 1.5 has none
	// beyond that face, and the one at 2..3 has none beyond 3. Max is passed before min, and an
	// identity matrix must answer the same as null.
	for (const Case &c : cases) {
		EXPECT_EQ(gConvexHullCheckBox(nullptr, &hull, &pts, c.mx, c.mn, nullptr, nullptr), c.want) << c.what;
		EXPECT_EQ(gConvexHullCheckBox(nullptr, &hull, &pts, c.mx, c.mn, id, nullptr), c.want) << c.what;
	}
	// Placed by a matrix: the small box moved into the cube's far corner
	// region still lies inside.
	Mat4 moved;
	identityMat4(moved);
	moved[3][0] = 0.1f;
	EXPECT_TRUE(gConvexHullCheckBox(nullptr, &hull, &pts, cases[0].mx, cases[0].mn, moved, nullptr));
	// The box now spans x 5.25 to 5.75, and no cube corner lies beyond 5.75.
	moved[3][0] = 5;
	EXPECT_FALSE(gConvexHullCheckBox(nullptr, &hull, &pts, cases[0].mx, cases[0].mn, moved, nullptr));
	gPolygonClear(&pts);
	gPolyhedronClear(&ph);
	gConvexHullClear(&hull);
}

// The sphere test through planeDistance on every plane, as described.
int referenceCheckSphere(const GConvexHull *hull, const Vec3 c, float r)
{
	// Without this an empty hull would compare 0 with 0 at the end and return 64.
	if (!hull->count)
		return 0;
	int inside = 0;
	for (int i = 0; i < hull->count; i++) {
		const float s = planeDistance(c, hull->planes[i]);
		// One plane with the whole sphere behind it is enough to reject. A sphere that just
		// touches a plane from outside is not rejected.
		if (-r > s)
			return 0;
		inside += s >= r;
	}
	return inside == hull->count ? 64 : 128;
}

TEST(ConvexHull, SphereTestAgreesWithExactPlaneDistances)
{
	uint32_t s = 2024;
	auto unit = [&s] { s = s * 1664525u + 1013904223u; return (float)(s >> 8) / 16777216.0f; };
	int boundary = 0;
	for (int n = 0; n < 20000; n++) {
		GConvexHull hull = {};
		// Cycles through three magnitudes, because rounding that is harmless near 1 may change the
		// answer at 1000 or 0.001.
		const float scale = n % 3 == 0 ? 1000.0f : (n % 3 == 1 ? 1.0f : 0.001f);
		for (int i = 0; i < 6; i++) {
			Vec4 plane = {unit() * 2 - 1, unit() * 2 - 1, unit() * 2 - 1, (unit() * 2 - 1) * scale};
			// Scales only the first three components, so w keeps its value. The planes are random
			// and need not enclose anything, since only agreement between the two tests matters.
			normalizeVec3(plane);
			gConvexHullAddPlane(&hull, plane);
		}
		Vec3 c = {(unit() * 2 - 1) * scale, (unit() * 2 - 1) * scale, (unit() * 2 - 1) * scale};
		float r = unit() * scale;
		if (n % 2) {
			// Put the sphere's surface on one plane: s = ±r up to rounding.
			const float *pl = hull.planes[n % 6];
			// Among the odd rounds, n % 4 == 1 puts the distance near r, the edge between 64 and
			// 128, and the others near -r, the edge of rejection. The jitter lands on both sides
			// of each edge.
			const float want = (n % 4 == 1 ? r : -r) + (unit() - 0.5f) * 1e-6f * scale;
			// The normal has unit length, so moving the centre along it by this amount changes the
			// distance by the same amount.
			const float move = want - planeDistance(c, pl);
			for (int k = 0; k < 3; k++)
				c[k] += pl[k] * move;
			boundary += fabsf(fabsf(planeDistance(c, pl)) - r) <= 1e-5f * scale;
		}
		// The results must be equal with no tolerance, even when the sphere sits on a threshold.
		ASSERT_EQ(gConvexHullCheckSphere(nullptr, &hull, c, r), referenceCheckSphere(&hull, c, r)) << n;
		gConvexHullClear(&hull);
	}
	// Half of the 20000 rounds aim for a threshold. This makes sure that most of those land on one
	// after rounding, so the comparison really covers the hard cases.
	EXPECT_GT(boundary, 5000) << "cases on a threshold";
}

} // namespace
