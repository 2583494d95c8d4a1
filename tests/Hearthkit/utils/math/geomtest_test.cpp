// Geometric tests and constructions.
#include <math.h>
#include <string.h>

#include "geomtest.h"
#include "hk_asserthook.h"
#include "hk_test.h"

namespace {

void expectVec(const Vec3 v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}

TEST(GeomTest, TriangleLineIntersectIsUnbounded)
{
	struct Case {
		const char *what;
		Vec3 start, end, shift;
		int want;
		Vec3 hit;
	};
	const Case cases[] = {
		{"self-test case", {1, 1, 3}, {1, -1, 3}, {0, 0, 0}, 1, {1, 0, 3}},
		{"moved by 10 along x", {11, 1, 3}, {11, -1, 3}, {10, 0, 0}, 1, {11, 0, 3}},
		{"both points on one side", {1, 5, 3}, {1, 4, 3}, {0, 0, 0}, 1, {1, 0, 3}},
		{"outside the triangle", {3, 1, 1}, {3, -1, 1}, {0, 0, 0}, 0, {0, 0, 0}},
		{"parallel to the plane", {1, 1, 3}, {2, 1, 3}, {0, 0, 0}, 0, {0, 0, 0}},
		{"degenerate line", {1, 1, 3}, {1, 1, 3}, {0, 0, 0}, 0, {0, 0, 0}},
	};
	for (const Case &c : cases) {
		Vec3 v0 = {0, 0, 0}, v1 = {0, 0, 4}, v2 = {4, 0, 4};
		addVec3(v0, c.shift, v0);
		addVec3(v1, c.shift, v1);
		addVec3(v2, c.shift, v2);
		Vec3 hit = {-7, -7, -7};
		EXPECT_EQ(triangleLineIntersect(c.start, c.end, v0, v1, v2, hit), c.want) << c.what;
		if (c.want)
			expectVec(hit, c.hit[0], c.hit[1], c.hit[2], 1e-6f, c.what);
	}
}

TEST(GeomTest, SelfTestCommandPassesAndWouldReportItsTexts)
{
	HkAssertRecorder rec;
	testTriangleLineIntersect();
	EXPECT_EQ(rec.count(), 0);
}

TEST(GeomTest, TolerantSegmentTriangleBandAndVertexSnap)
{
	const Vec3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	const Vec3 triCw[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
	struct Case {
		const char *what;
		float x, y;
		int want;
	};
	const Case cases[] = {
		{"inside", 0.2f, 0.2f, 1},
		{"0.005 outside the y = 0 edge", 0.5f, -0.005f, 1},
		{"0.02 outside the y = 0 edge", 0.5f, -0.02f, 0},
		{"0.005 outside the hypotenuse", 0.5f + 0.0035f, 0.5f + 0.0035f, 1},
		{"0.02 outside the hypotenuse", 0.5f + 0.015f, 0.5f + 0.015f, 0},
		{"far outside", 2, 2, 0},
	};
	for (const Case &c : cases)
		for (const Vec3 *t : {tri, triCw}) {
			const Vec3 p0 = {c.x, c.y, 1}, p1 = {c.x, c.y, -1};
			Vec3 out;
			EXPECT_EQ(segmentTriangleIntersectTolerant(p0, p1, t, out), c.want) << c.what;
			if (c.want && c.x < 0.9f)
				expectVec(out, c.x, c.y, 0, 1e-6f, c.what);
		}
	// Within √0.001 of a vertex: exactly that vertex.
	const Vec3 p0 = {1.02f, 0.01f, 1}, p1 = {1.02f, 0.01f, -1};
	Vec3 out;
	ASSERT_EQ(segmentTriangleIntersectTolerant(p0, p1, tri, out), 1);
	EXPECT_EQ(memcmp(out, tri[1], sizeof(Vec3)), 0);
	// Off the segment: both points above the plane.
	const Vec3 q0 = {0.2f, 0.2f, 2}, q1 = {0.2f, 0.2f, 1};
	EXPECT_EQ(segmentTriangleIntersectTolerant(q0, q1, tri, out), 0);
	const Vec3 r0 = {0.2f, 0.2f, 1}, r1 = {0.4f, 0.2f, 1};
	EXPECT_EQ(segmentTriangleIntersectTolerant(r0, r1, tri, out), 0) << "parallel";
}

TEST(GeomTest, RayBoxReturnsHitsBeyondP1)
{
	const Vec3 mn = {-1, -1, -1}, mx = {1, 1, 1};
	struct Case {
		const char *what;
		Vec3 p0, p1;
		int ray, seg;
		Vec3 hit;
	};
	const Case cases[] = {
		{"beyond p1", {-5, 0, 0}, {-4, 0, 0}, 1, 0, {-1, 0, 0}},
		{"reaching the box", {-5, 0, 0}, {0, 0, 0}, 1, 1, {-1, 0, 0}},
		{"from inside", {0.5f, 0.25f, 0}, {4, 4, 4}, 1, 1, {0.5f, 0.25f, 0}},
		{"diagonal", {-3, -2, 0}, {-2, -1, 0}, 1, 0, {-1, 0, 0}},
		{"passing by", {-5, 3, 0}, {-4, 3, 0}, 0, 0, {0, 0, 0}},
		{"zero length inside", {0, 0, 0}, {0, 0, 0}, 1, 1, {0, 0, 0}},
		{"zero length outside", {2, 0, 0}, {2, 0, 0}, 0, 0, {0, 0, 0}},
		{"pointing away on one axis", {-5, 0, 0}, {-6, 0, 0}, 0, 0, {0, 0, 0}},
		{"pointing away on two axes", {-5, -5, 0}, {-6, -6, 0}, 0, 0, {0, 0, 0}},
	};
	for (const Case &c : cases) {
		Vec3 out;
		EXPECT_EQ(rayBoxIntersect(c.p0, c.p1, mn, mx, out), c.ray) << c.what;
		if (c.ray)
			expectVec(out, c.hit[0], c.hit[1], c.hit[2], 1e-5f, c.what);
		EXPECT_EQ(segmentBoxIntersect(c.p0, c.p1, mn, mx, out), c.seg) << c.what;
	}
}

TEST(GeomTest, SegmentBoxFacesPicksSelectedNearestFace)
{
	const Vec3 mn = {0, 0, 0}, mx = {1, 1, 1};
	struct Case {
		const char *what;
		Vec3 p0, p1;
		int faces, want;
		Vec3 hit;
	};
	const Case cases[] = {
		{"through both x faces", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, 0, 1, {0, 0.5f, 0.5f}},
		{"max-x only", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, 0x1, 1, {1, 0.5f, 0.5f}},
		{"from the far side", {2, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}, 0, 1, {1, 0.5f, 0.5f}},
		{"min-y only, not crossed", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, 0x8, 0, {0, 0, 0}},
		{"wholly inside", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, 0, 0, {0, 0, 0}},
		{"wholly beyond max-z", {0, 0, 2}, {1, 1, 3}, 0, 0, {0, 0, 0}},
		{"ends inside", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 3}, 0, 1, {0.5f, 0.5f, 1}},
		{"through an edge only", {-1, -1, 0.5f}, {1, 1, 0.5f}, 0, 0, {0, 0, 0}},
	};
	for (const Case &c : cases) {
		Vec3 out;
		EXPECT_EQ(segmentBoxFacesIntersect(c.p0, c.p1, mn, mx, out, c.faces), c.want) << c.what;
		if (c.want)
			expectVec(out, c.hit[0], c.hit[1], c.hit[2], 1e-6f, c.what);
	}
}

TEST(GeomTest, SpheresAndLines)
{
	const Vec3 mn = {0, 0, 0}, mx = {1, 1, 1};
	const Vec3 nearCorner = {1.09f, 1.09f, 0.5f};
	EXPECT_EQ(sphereBoxOverlap(mn, mx, nearCorner, 0.1f), 1) << "conservative near an edge";
	EXPECT_GT(pointBoxDistSq(mn, mx, nearCorner), 0.1f * 0.1f) << "though it does not touch";
	const Vec3 far = {1.2f, 0.5f, 0.5f};
	EXPECT_EQ(sphereBoxOverlap(mn, mx, far, 0.1f), 0);
	const Vec3 in = {0.5f, 0.5f, 0.5f};
	EXPECT_EQ(sphereBoxOverlap(mn, mx, in, 0.01f), 1);
	const Vec3 c1 = {0, 0, 0}, c2 = {3, 0, 0};
	EXPECT_EQ(spheresOverlap(c1, 1, c2, 2), 1) << "touching";
	EXPECT_EQ(spheresOverlap(c1, 1, c2, 1.99f), 0);

	const Vec3 centre = {0, 0, 0};
	Vec3 out;
	const Vec3 a0 = {-5, 0, 0}, a1 = {-4, 0, 0};
	ASSERT_EQ(lineSphereIntersect(a0, a1, centre, 1, out), 1);
	expectVec(out, -1, 0, 0, 1e-5f, "nearer crossing, beyond p1");
	const Vec3 b0 = {0.5f, 0, 0}, b1 = {1.5f, 0, 0};
	ASSERT_EQ(lineSphereIntersect(b0, b1, centre, 1, out), 1);
	expectVec(out, -1, 0, 0, 1e-5f, "from inside: the crossing behind p0");
	const Vec3 m0 = {-5, 2, 0}, m1 = {5, 2, 0};
	EXPECT_EQ(lineSphereIntersect(m0, m1, centre, 1, out), 0);
	EXPECT_EQ(lineSphereIntersect(a0, a0, centre, 1, out), 0) << "no direction";
}

TEST(GeomTest, SegmentCylinderIgnoresHeight)
{
	const Vec3 base = {0, 0, 0}, axis = {0, 1, 0};
	const Vec3 dirX = {1, 0, 0};
	Vec3 out;
	const Vec3 p = {-5, 100, 0};
	ASSERT_EQ(segmentCylinderIntersect(p, dirX, 10, base, axis, 2.0f, 1.0f, out), 1);
	expectVec(out, -1, 100, 0, 1e-4f, "far beyond the height");
	const Vec3 inside = {0, 0, 0};
	ASSERT_EQ(segmentCylinderIntersect(inside, dirX, 10, base, axis, 2.0f, 1.0f, out), 1);
	expectVec(out, 1, 0, 0, 1e-4f, "from the axis: the root ahead");
	EXPECT_EQ(segmentCylinderIntersect(p, dirX, 3, base, axis, 2.0f, 1.0f, out), 0) << "too short";
	EXPECT_EQ(segmentCylinderIntersect(p, axis, 10, base, axis, 2.0f, 1.0f, out), 0) << "parallel";
	const Vec3 miss = {-5, 0, 2};
	EXPECT_EQ(segmentCylinderIntersect(miss, dirX, 10, base, axis, 2.0f, 1.0f, out), 0);
	const Vec3 tilted = {1, 1, 0};
	const Vec3 q = {0, 0, -5}, dirZ = {0, 0, 1};
	ASSERT_EQ(segmentCylinderIntersect(q, dirZ, 10, base, tilted, 0, 1.0f, out), 1);
	expectVec(out, 0, 0, -1, 1e-4f, "tilted axis");
}

TEST(GeomTest, ClosestPoints)
{
	const Vec3 v0 = {0, 0, 0}, v1 = {1, 0, 0}, v2 = {0, 1, 0};
	struct Case {
		Vec3 p, want;
	};
	const Case cases[] = {
		{{2, -1, 0}, {1, 0, 0}},
		{{0.2f, 0.2f, 5}, {0.2f, 0.2f, 0}},
		{{-1, -1, 0}, {0, 0, 0}},
		{{0.5f, -3, 1}, {0.5f, 0, 0}},
		{{-2, 0.5f, 0}, {0, 0.5f, 0}},
		{{1, 1, 0}, {0.5f, 0.5f, 0}},
		{{0, 3, 0}, {0, 1, 0}},
		{{3, 0.5f, 0}, {1, 0, 0}},
	};
	for (const Case &c : cases) {
		Vec3 out;
		closestPointOnTriangle(v0, v1, v2, c.p, out);
		expectVec(out, c.want[0], c.want[1], c.want[2], 1e-6f, "triangle");
	}
	const Vec3 a = {0, 0, 0}, b = {2, 0, 0};
	const struct {
		Vec3 p, want;
	} segs[] = {{{-1, 1, 0}, {0, 0, 0}}, {{3, 1, 0}, {2, 0, 0}}, {{0.5f, 4, 0}, {0.5f, 0, 0}}};
	for (const auto &s : segs) {
		Vec3 out;
		closestPointOnSegment(a, b, s.p, out);
		expectVec(out, s.want[0], s.want[1], s.want[2], 1e-6f, "segment");
	}
	const Vec3 mn = {0, 0, 0}, mx = {1, 1, 1}, p = {2, -1, 0.5f};
	EXPECT_FLOAT_EQ(pointBoxDistSq(mn, mx, p), 2.0f);
	EXPECT_EQ(pointInBox(mn, mx, mx), 1);
	EXPECT_EQ(pointInBox(mn, mx, p), 0);
	const Vec3 n = {0, 0, 1}, pp = {0, 0, 2}, q = {5, 5, -1};
	EXPECT_FLOAT_EQ(signedDistanceToPlane(pp, n, q), -3.0f);
	Vec3 out;
	const Vec3 dir = {0, 0, 4};
	EXPECT_EQ(edgePlaneCrossing(-1, 3, q, dir, out), 1);
	expectVec(out, 5, 5, 0, 1e-6f, "crossing");
	EXPECT_EQ(edgePlaneCrossing(1, 3, q, dir, out), 0);
	EXPECT_EQ(edgePlaneCrossing(0, 3, q, dir, out), 0);
}

} // namespace
