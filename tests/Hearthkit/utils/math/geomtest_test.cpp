// Geometric tests and constructions.
#include <math.h>
#include <string.h>

#include "geomtest.h"
#include "hk_asserthook.h"
#include "hk_test.h"

// Feeds the geometry functions fixed cases with answers worked out by hand, mostly from small
// tables whose rows carry input, wanted return value and hit point. The library start-up runs once
// through a global test environment before the first test, because the functions rely on what it
// fills. The two box overlap tests are also held against an independent reference: Lcg draws
// seeded boxes and frames, boxCorners turns them into world corners in double, and satGap projects
// these on the candidate axes. The sign of the resulting gap is the wanted answer, and cases too
// near to touching are left out.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The start-up steps fill what the library needs (the box-corner masks, the
// EArray system, the field tables).
struct AutoRuns : testing::Environment
{
	// GoogleTest calls this after main has begun and before the first test, so the start-up does
	// not run in the middle of static initialisation.
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registration happens in the initialiser of a namespace-scope variable, so it is done before main
// runs the tests. GoogleTest owns the object from then on; deleting it here would free it twice.
testing::Environment *const kAutoRuns = testing::AddGlobalTestEnvironment(new AutoRuns);

// Uses EXPECT rather than ASSERT, so a wrong x still lets y and z be reported, with the case name
// in each message.
void expectVec(const Vec3 v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}

TEST(GeomTest, TriangleLineIntersectIsUnbounded)
{
	// shift moves the triangle, not the line, and hit is compared only when want is 1.
	struct Case {
		const char *what;
		Vec3 start, end, shift;
		int want;
		Vec3 hit;
	};
	// The third row shows the unbounded line: y runs from 5 to 4, so y = 0 is reached at t = 5,
	// far beyond end, and still counts. In the fourth row the crossing (3, 0, 1) has x > z and so
	// lies outside the triangle.
	const Case cases[] = {
		{"self-test case", {1, 1, 3}, {1, -1, 3}, {0, 0, 0}, 1, {1, 0, 3}},
		{"moved by 10 along x", {11, 1, 3}, {11, -1, 3}, {10, 0, 0}, 1, {11, 0, 3}},
		{"both points on one side", {1, 5, 3}, {1, 4, 3}, {0, 0, 0}, 1, {1, 0, 3}},
		{"outside the triangle", {3, 1, 1}, {3, -1, 1}, {0, 0, 0}, 0, {0, 0, 0}},
		{"parallel to the plane", {1, 1, 3}, {2, 1, 3}, {0, 0, 0}, 0, {0, 0, 0}},
		{"degenerate line", {1, 1, 3}, {1, 1, 3}, {0, 0, 0}, 0, {0, 0, 0}},
	};
	for (const Case &c : cases) {
		// The triangle lies in the plane y = 0 and covers 0 <= x <= z <= 4. It is built anew for
		// each case because addVec3 writes the shifted corners back into it.
		Vec3 v0 = {0, 0, 0}, v1 = {0, 0, 4}, v2 = {4, 0, 4};
		addVec3(v0, c.shift, v0);
		addVec3(v1, c.shift, v1);
		addVec3(v2, c.shift, v2);
		// No wanted hit contains -7, so a function that returned 1 without writing the point would
		// fail the comparison.
		Vec3 hit = {-7, -7, -7};
		EXPECT_EQ(triangleLineIntersect(c.start, c.end, v0, v1, v2, hit), c.want) << c.what;
		if (c.want)
			expectVec(hit, c.hit[0], c.hit[1], c.hit[2], 1e-6f, c.what);
	}
}

TEST(GeomTest, SelfTestCommandPassesAndWouldReportItsTexts)
{
	// The recorder has to exist before the call, since its count is the only result of the
	// self-test looked at here.
	HkAssertRecorder rec;
	testTriangleLineIntersect();
	EXPECT_EQ(rec.count(), 0);
}

TEST(GeomTest, TolerantSegmentTriangleBandAndVertexSnap)
{
	const Vec3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	// The same triangle with the opposite winding. Running both through the table shows that the
	// side the normal points to does not change the answer.
	const Vec3 triCw[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
	struct Case {
		const char *what;
		float x, y;
		int want;
	};
	// The rows bracket a tolerance between 0.005 and 0.02 around the edges. On the hypotenuse the
	// offset goes on both x and y, so the distance is √2 times as large: 0.0035 gives about 0.005
	// and 0.015 gives about 0.021.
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
			// A hit in the band is wanted where the segment meets the plane, not pulled back to
			// the edge. The limit on x keeps this comparison away from the vertex at x = 1, where
			// the snap replaces the point.
			if (c.want && c.x < 0.9f)
				expectVec(out, c.x, c.y, 0, 1e-6f, c.what);
		}
	// Within √0.001 of a vertex: exactly that vertex.
	const Vec3 p0 = {1.02f, 0.01f, 1}, p1 = {1.02f, 0.01f, -1};
	// The point (1.02, 0.01) is √0.0005, about 0.022, from the vertex (1, 0), below √0.001, about
	// 0.032. It is also about 0.021 outside the hypotenuse, as far as the row refused above, so
	// only the vertex rule can accept it.
	Vec3 out;
	ASSERT_EQ(segmentTriangleIntersectTolerant(p0, p1, tri, out), 1);
	// Compared as bytes: the vertex must be copied as it is, not computed to within a tolerance.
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
	// ray and seg are the wanted results of the two functions for the same pair of points. hit
	// belongs to the ray form only; the segment form is checked by its return value.
	struct Case {
		const char *what;
		Vec3 p0, p1;
		int ray, seg;
		Vec3 hit;
	};
	// In the diagonal row the direction is (1, 1, 0), so x = -1 is reached at t = 2 with y = 0.
	// That is a hit for the ray, but past p1 at t = 1, so none for the segment. A start inside the
	// box is its own hit point.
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
	// faces is a bit mask. The rows with 0 get hits on the min-x, max-x and max-z faces, so 0 does
	// not mean that no face is wanted; 0x1 restricts the test to max-x and 0x8 to min-y.
	struct Case {
		const char *what;
		Vec3 p0, p1;
		int faces, want;
		Vec3 hit;
	};
	// Only crossings of the surface count, so a segment wholly inside gives 0. The last row enters
	// at the edge x = y = 0 and ends on the edge x = y = 1. It meets the faces at their borders
	// only, and the borders do not belong to them.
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
	// 0.09 beyond the box on x and on y. Each axis alone is within the radius 0.1, so the overlap
	// test says yes, while the squared distance 0.0081 + 0.0081 = 0.0162 exceeds 0.01. A caller
	// that needs the exact answer has to use the distance.
	const Vec3 nearCorner = {1.09f, 1.09f, 0.5f};
	EXPECT_EQ(sphereBoxOverlap(mn, mx, nearCorner, 0.1f), 1) << "conservative near an edge";
	EXPECT_GT(pointBoxDistSq(mn, mx, nearCorner), 0.1f * 0.1f) << "though it does not touch";
	const Vec3 far = {1.2f, 0.5f, 0.5f};
	EXPECT_EQ(sphereBoxOverlap(mn, mx, far, 0.1f), 0);
	const Vec3 in = {0.5f, 0.5f, 0.5f};
	EXPECT_EQ(sphereBoxOverlap(mn, mx, in, 0.01f), 1);
	const Vec3 c1 = {0, 0, 0}, c2 = {3, 0, 0};
	EXPECT_EQ(spheresOverlap(c1, 1, c2, 2), 1) << "touching";
	// The radii add up to 2.99 against a distance of 3. The pair before this one, with a sum of
	// exactly 3, counts as overlapping.
	EXPECT_EQ(spheresOverlap(c1, 1, c2, 1.99f), 0);

	const Vec3 centre = {0, 0, 0};
	Vec3 out;
	const Vec3 a0 = {-5, 0, 0}, a1 = {-4, 0, 0};
	ASSERT_EQ(lineSphereIntersect(a0, a1, centre, 1, out), 1);
	expectVec(out, -1, 0, 0, 1e-5f, "nearer crossing, beyond p1");
	// Along this line the crossings are x = -1 at t = -1.5 and x = 1 at t = 0.5. The smaller t is
	// returned even when it is negative, so the hit can lie behind p0.
	const Vec3 b0 = {0.5f, 0, 0}, b1 = {1.5f, 0, 0};
	ASSERT_EQ(lineSphereIntersect(b0, b1, centre, 1, out), 1);
	expectVec(out, -1, 0, 0, 1e-5f, "from inside: the crossing behind p0");
	const Vec3 m0 = {-5, 2, 0}, m1 = {5, 2, 0};
	EXPECT_EQ(lineSphereIntersect(m0, m1, centre, 1, out), 0);
	// Two equal points give a zero direction, so there is no line to solve for; the function has
	// to answer 0.
	EXPECT_EQ(lineSphereIntersect(a0, a0, centre, 1, out), 0) << "no direction";
}

TEST(GeomTest, SegmentCylinderIgnoresHeight)
{
	const Vec3 base = {0, 0, 0}, axis = {0, 1, 0};
	const Vec3 dirX = {1, 0, 0};
	Vec3 out;
	// The start is at y = 100 on an axis along y, with a height argument of 2. The hit keeps y =
	// 100, so a caller that wants a capped cylinder must check the height itself.
	const Vec3 p = {-5, 100, 0};
	ASSERT_EQ(segmentCylinderIntersect(p, dirX, 10, base, axis, 2.0f, 1.0f, out), 1);
	expectVec(out, -1, 100, 0, 1e-4f, "far beyond the height");
	const Vec3 inside = {0, 0, 0};
	ASSERT_EQ(segmentCylinderIntersect(inside, dirX, 10, base, axis, 2.0f, 1.0f, out), 1);
	expectVec(out, 1, 0, 0, 1e-4f, "from the axis: the root ahead");
	// From x = -5 the wall at x = -1 is 4 units ahead, beyond the length 3 but within the 10 used
	// above.
	EXPECT_EQ(segmentCylinderIntersect(p, dirX, 3, base, axis, 2.0f, 1.0f, out), 0) << "too short";
	EXPECT_EQ(segmentCylinderIntersect(p, axis, 10, base, axis, 2.0f, 1.0f, out), 0) << "parallel";
	const Vec3 miss = {-5, 0, 2};
	EXPECT_EQ(segmentCylinderIntersect(miss, dirX, 10, base, axis, 2.0f, 1.0f, out), 0);
	// This axis has length √2 and the height passed is 0. The hit is still wanted exactly 1 from
	// the axis, so neither may scale the radius.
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
	// The rows reach the inside, the three edges and the three corners. For (3, 0.5, 0) the
	// projection on the hypotenuse falls before v1: (2, 0.5)·(-1, 1) = -1.5 is negative, so the
	// answer is clamped to (1, 0, 0).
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
	// One point before a, one beyond b and one between them: the first two are clamped to the end
	// points, the third is projected.
	const struct {
		Vec3 p, want;
	} segs[] = {{{-1, 1, 0}, {0, 0, 0}}, {{3, 1, 0}, {2, 0, 0}}, {{0.5f, 4, 0}, {0.5f, 0, 0}}};
	for (const auto &s : segs) {
		Vec3 out;
		closestPointOnSegment(a, b, s.p, out);
		expectVec(out, s.want[0], s.want[1], s.want[2], 1e-6f, "segment");
	}
	const Vec3 mn = {0, 0, 0}, mx = {1, 1, 1}, p = {2, -1, 0.5f};
	// p is 1 beyond the box on x, 1 below it on y and inside on z, so the squared distance is 1 +
	// 1 + 0.
	EXPECT_FLOAT_EQ(pointBoxDistSq(mn, mx, p), 2.0f);
	// The max corner itself counts as inside, so this test includes the border, unlike the
	// rectangle tests further down.
	EXPECT_EQ(pointInBox(mn, mx, mx), 1);
	EXPECT_EQ(pointInBox(mn, mx, p), 0);
	const Vec3 n = {0, 0, 1}, pp = {0, 0, 2}, q = {5, 5, -1};
	EXPECT_FLOAT_EQ(signedDistanceToPlane(pp, n, q), -3.0f);
	Vec3 out;
	const Vec3 dir = {0, 0, 4};
	// The first two arguments are signed distances of the edge's ends. From -1 to 3 the crossing
	// is at 1 / (1 + 3) = 0.25, so z = -1 + 0.25 * 4 = 0. Equal signs give no crossing, and
	// neither does a start exactly on the plane.
	EXPECT_EQ(edgePlaneCrossing(-1, 3, q, dir, out), 1);
	expectVec(out, 5, 5, 0, 1e-6f, "crossing");
	EXPECT_EQ(edgePlaneCrossing(1, 3, q, dir, out), 0);
	EXPECT_EQ(edgePlaneCrossing(0, 3, q, dir, out), 0);
}


// A frame turned by angle about z, then moved to t.
void frameZ(Mat4 m, float angle, float tx, float ty, float tz)
{
	const float c = cosf(angle), s = sinf(angle);
	// Vectors are rows here: row i is where local axis i points in the parent, and row 3 is the
	// position. With a quarter turn, local x becomes world y.
	const Mat4 f = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}, {tx, ty, tz}};
	copyMat4(f, m);
}

TEST(GeomTest, RectsDirectionsAndCorners)
{
	const Vec3 mn = {0, 0, 0}, mx = {1, 1, 1};
	struct RectCase {
		Vec3 p;
		int yz, xz, xy;
	};
	// Each function ignores the axis it does not name. The last row puts x on the min side, which
	// is refused just like the max side.
	const RectCase rects[] = {
		{{0.5f, 0.5f, 0.5f}, 1, 1, 1},
		{{5, 0.5f, 0.5f}, 1, 0, 0},  // x outside: only YZ holds
		{{0.5f, 5, 0.5f}, 0, 1, 0},
		{{0.5f, 0.5f, 5}, 0, 0, 1},
		{{0.5f, 1, 0.5f}, 0, 1, 0},  // on the y = max face: strict
		{{0, 0.5f, 0.5f}, 1, 0, 0},
	};
	for (const RectCase &c : rects) {
		EXPECT_EQ(pointInRectYZ(mn, mx, c.p), c.yz) << c.p[0] << "," << c.p[1] << "," << c.p[2];
		EXPECT_EQ(pointInRectXZ(mn, mx, c.p), c.xz) << c.p[0] << "," << c.p[1] << "," << c.p[2];
		EXPECT_EQ(pointInRectXY(mn, mx, c.p), c.xy) << c.p[0] << "," << c.p[1] << "," << c.p[2];
	}

	struct ConeCase {
		const char *what;
		Vec3 a, b;
		float lengthProduct, maxAngle;
		int want;
	};
	// (1, 0, 0) and (1, 1, 0): 45 degrees apart, lengths 1 and √2.
	const float r2 = sqrtf(2.0f);
	// The cosine is the dot product divided by lengthProduct. With 0.5 it becomes 2 or -2 and must
	// be treated as 1 or -1, giving angles of 0 and π, the latter within 3.2. The row without
	// length is refused although 45 degrees, 0.785 rad, is less than its limit of 1. The last two
	// rows also have length 0, yet a maxAngle of 0 or below switches to the hemisphere test first.
	const ConeCase cones[] = {
		{"45 degrees within 50", {1, 0, 0}, {1, 1, 0}, r2, 50 * 3.1415927f / 180, 1},
		{"45 degrees not within 40", {1, 0, 0}, {1, 1, 0}, r2, 40 * 3.1415927f / 180, 0},
		{"no length", {1, 0, 0}, {1, 1, 0}, 0, 1, 0},
		{"cosine clamped above 1", {1, 0, 0}, {1, 0, 0}, 0.5f, 0.01f, 1},
		{"opposite, cosine clamped below -1", {1, 0, 0}, {-1, 0, 0}, 0.5f, 3.2f, 1},
		{"no angle: same hemisphere", {1, 0, 0}, {1, -5, 0}, 0, 0, 1},
		{"no angle: perpendicular", {1, 0, 0}, {0, 1, 0}, 0, -1, 0},
	};
	for (const ConeCase &c : cones)
		EXPECT_EQ(withinConeAngle(c.a, c.b, c.lengthProduct, c.maxAngle), c.want) << c.what;
	const Vec3 x = {1, 0, 0}, y = {0, 1, 0}, nx = {-1, 0.1f, 0};
	EXPECT_EQ(sameHemisphere(x, x), 1);
	EXPECT_EQ(sameHemisphere(x, y), 0);
	EXPECT_EQ(sameHemisphere(x, nx), 0);

	// Corner e differs from d only in y, where 0.4 is below the y of both b and c. One axis is
	// enough to fail the whole test.
	const Vec3 a = {0, 0, 0}, b = {1, 1, 1}, c = {0.5f, 0.5f, 0.5f}, d = {2, 2, 2}, e = {2, 0.4f, 2};
	EXPECT_EQ(boxCornerTest(a, b, c, d), 1);
	EXPECT_EQ(boxCornerTest(a, a, b, b), 1) << "equal corners pass";
	EXPECT_EQ(boxCornerTest(a, b, c, e), 0) << "one axis out of order";
	EXPECT_EQ(boxCornerTest(b, a, c, d), 0);
}

TEST(GeomTest, SpheresInFramesConesAndReach)
{
	// The box [-1, 1]³ turned a quarter about z and moved to (10, 0, 0).
	Mat4 m, inv;
	frameZ(m, 3.1415927f / 2, 10, 0, 0);
	ASSERT_EQ(invertMat4(m, inv), 1);
	const Vec3 mn = {-1, -1, -1}, mx = {1, 1, 1};
	// The same three fields serve the box, cone and reach tables below. In the reach table centre
	// is the point and r the reach around the segment.
	struct Case {
		Vec3 centre;
		float r;
		int want;
	};
	// z = 1.5 is 0.5 above the top face, so radius 0.6 reaches the box and 0.4 does not. The third
	// row does the same along world y, which is local x in this frame.
	const Case cases[] = {
		{{10, 0, 1.5f}, 0.6f, 1},
		{{10, 0, 1.5f}, 0.4f, 0},
		{{10, 1.5f, 0}, 0.6f, 1},
		{{0, 0, 0}, 1, 0},
		{{10.5f, 0.5f, 0}, 0.01f, 1},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(sphereBoxInFrameOverlap(c.centre, c.r, mn, mx, m, inv), c.want) << c.centre[0] << "," << c.centre[1];
		// The inverse is optional. A null pointer makes the function work it out from m, and both
		// ways must agree.
		EXPECT_EQ(sphereBoxInFrameOverlap(c.centre, c.r, mn, mx, m, nullptr), c.want) << "inverse computed";
	}
	// A frame without inverse maps every centre to the origin.
	const Mat4 flat = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {10, 0, 0}};
	const Vec3 far = {500, 500, 500}, cornerMin = {2, 2, 2}, cornerMax = {3, 3, 3};
	EXPECT_EQ(sphereBoxInFrameOverlap(far, 0.1f, mn, mx, flat, nullptr), 1);
	// The origin is √12, about 3.46, from the corner (2, 2, 2), far more than the radius 0.1. So
	// the yes above comes from the box containing the origin, not from a fixed answer for such
	// frames.
	EXPECT_EQ(sphereBoxInFrameOverlap(far, 0.1f, cornerMin, cornerMax, flat, nullptr), 0);

	// Cone along z from the origin, length 10, radius 0.5·s at depth s.
	const Vec3 apex = {0, 0, 0}, dir = {0, 0, 1};
	// A sphere is inside when its distance from the axis plus its radius stays within 0.5·s and
	// its far end within the length. In the third row 2 + 0.5 = 2.5 is exactly the limit at depth
	// 5 and passes; 2.2 + 0.5 = 2.7 fails. At depth 9.5 with radius 1 the sphere reaches 10.5,
	// past 10.
	const Case cone[] = {
		{{0, 0, 5}, 1, 1},
		{{0, 0, 5}, 3, 0},       // wider than the cone there (2.5)
		{{2, 0, 5}, 0.5f, 1},    // touching the mantle from inside
		{{2.2f, 0, 5}, 0.5f, 0},
		{{0, 0, 9.5f}, 1, 0},    // pokes out of the base
		{{0, 0, -1}, 0.1f, 0},   // behind the apex
		{{0, 0, 0}, 0, 0},       // at the apex: s = 0 is not inside
	};
	for (const Case &c : cone)
		EXPECT_EQ(sphereInsideCone(apex, dir, 10, 0.5f, c.centre, c.r), c.want) << c.centre[0] << "," << c.centre[2];

	// Segment from b = (0, 0, -2) to a = (0, 0, 0): h = 2, the reach runs
	// along +z from a.
	const Vec3 a = {0, 0, 0}, b = {0, 0, -2};
	// With h = 2 and r = 0.5 the limits are 4.5 ahead of a, 2.5 sideways and 2.5 backwards. Each
	// is tried 0.1 to either side.
	const Case reach[] = {
		{{0, 0, 3}, 0.5f, 1},
		{{0, 0, 4.4f}, 0.5f, 1},
		{{0, 0, 4.6f}, 0.5f, 0},   // beyond 2h + r
		{{2.4f, 0, 0}, 0.5f, 1},
		{{2.6f, 0, 0}, 0.5f, 0},   // h + r from the axis
		{{0, 0, -2.4f}, 0.5f, 1},
		{{0, 0, -2.6f}, 0.5f, 0},  // projection below -(h + r)
	};
	for (const Case &c : reach)
		EXPECT_EQ(pointWithinSegmentReach(c.r, c.centre, a, b), c.want) << c.centre[0] << "," << c.centre[2];
	const Vec3 nearA = {0.4f, 0, 0}, farA = {0.6f, 0, 0};
	EXPECT_EQ(pointWithinSegmentReach(0.5f, nearA, a, a), 1) << "a point segment: within r";
	EXPECT_EQ(pointWithinSegmentReach(0.5f, farA, a, a), 0);
}

TEST(GeomTest, SegmentsInFrames)
{
	Mat4 m, inv;
	frameZ(m, 3.1415927f / 2, 10, 0, 0);
	ASSERT_EQ(invertMat4(m, inv), 1);
	const Vec3 mn = {-1, -1, -2}, mx = {1, 1, 2};
	// Local x is world y here: approach along world y.
	const Vec3 p0 = {10, -5, 0}, p1 = {10, -4, 0};
	Vec3 out;
	// p1 stops at y = -4, three units short of the face at y = -1, and the hit is still wanted.
	// This test follows the ray beyond p1.
	ASSERT_EQ(segmentBoxInFrameIntersect(p0, p1, m, inv, mn, mx, out), 1);
	expectVec(out, 10, -1, 0, 1e-5f, "hit in world space");
	EXPECT_EQ(segmentBoxInFrameIntersect(p0, p1, m, inv, mn, mx, nullptr), 1) << "out is optional";
	// The turned box spans x from 9 to 11, so the line at x = 8.5 misses it by 0.5.
	const Vec3 q0 = {8.5f, -5, 0}, q1 = {8.5f, -4, 0};
	EXPECT_EQ(segmentBoxInFrameIntersect(q0, q1, m, inv, mn, mx, out), 0) << "passes beside the turned box";

	struct Case {
		const char *what;
		Vec3 p0, p1;
		int want;
		Vec3 hit;
	};
	// A frame whose local y is world x (right-handed: row0 × row1 = row2).
	const Mat4 side = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
	const Mat4 raised = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 2, 0}};
	// The plane is y = 2. In the first row y falls from 3 to 0, so it is crossed at t = 1/3, where
	// x = 4/3. An end point on the plane counts as a crossing.
	const Case cases[] = {
		{"slanted through a raised plane", {0, 3, 0}, {4, 0, 0}, 1, {4.0f / 3, 2, 0}},
		{"vertical", {1, 3, 1}, {1, 1, 1}, 1, {1, 2, 1}},
		{"both above", {0, 3, 0}, {4, 2.5f, 0}, 0, {0, 0, 0}},
		{"both below", {0, 1, 0}, {4, -3, 0}, 0, {0, 0, 0}},
		{"ending on the plane", {0, 3, 5}, {0, 2, 5}, 1, {0, 2, 5}},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(segmentCrossFrameXZ(c.p0, c.p1, raised, out), c.want) << c.what;
		if (c.want)
			expectVec(out, c.hit[0], c.hit[1], c.hit[2], 1e-5f, c.what);
	}
	// Local y is world x in this frame, so the plane is x = 0, crossed at t = 0.25. A function
	// that used world y would see 5 at both ends and report nothing.
	const Vec3 s0 = {-1, 5, 3}, s1 = {3, 5, 3};
	ASSERT_EQ(segmentCrossFrameXZ(s0, s1, side, out), 1);
	expectVec(out, 0, 5, 3, 1e-6f, "crossing world x = 0");
}

TEST(GeomTest, Projections)
{
	const float h = sqrtf(0.5f);
	Obb obb;
	frameZ(obb.m, 3.1415927f / 4, 5, 0, 0);
	const Vec3 halves = {1, 1, 1};
	copyVec3(halves, obb.halfExtents);
	const Vec3 ax = {1, 0, 0}, az = {0, 0, 1};
	float lo, hi;
	// Turned by 45 degrees, the half extent along x is cos + sin = 2h, about 1.414, around the
	// middle at 5.
	projectObbOnAxis(ax, &obb, &lo, &hi);
	EXPECT_NEAR(lo, 5 - 2 * h, 1e-5f);
	EXPECT_NEAR(hi, 5 + 2 * h, 1e-5f);
	projectObbOnAxis(az, &obb, &lo, &hi);
	EXPECT_NEAR(lo, -1, 1e-6f);
	EXPECT_NEAR(hi, 1, 1e-6f);

	// The same box as lanes, built around its middle (0, 0, 0) of [-1, 1]³,
	// and a box (2, 4, 6) long whose middle is off the frame's origin.
	ObbLanes lanes;
	const Vec3 mn = {-1, -1, -1}, mx = {1, 1, 1};
	obbLanesFromBoxInFrame(mn, mx, obb.m, &lanes);
	projectObbLanesOnAxis(ax, &lanes, &lo, &hi);
	EXPECT_NEAR(lo, 5 - 2 * h, 1e-5f);
	EXPECT_NEAR(hi, 5 + 2 * h, 1e-5f);
	Mat4 id;
	identityMat4(id);
	// The middle is (1, 2, 3), so the ranges 0 to 4 and 0 to 6 come out right only if the middle
	// is added to the frame's position.
	const Vec3 mn2 = {0, 0, 0}, mx2 = {2, 4, 6};
	obbLanesFromBoxInFrame(mn2, mx2, id, &lanes);
	const Vec3 ay = {0, 1, 0};
	projectObbLanesOnAxis(ay, &lanes, &lo, &hi);
	EXPECT_FLOAT_EQ(lo, 0);
	EXPECT_FLOAT_EQ(hi, 4);
	projectObbLanesOnAxis(az, &lanes, &lo, &hi);
	EXPECT_FLOAT_EQ(lo, 0);
	EXPECT_FLOAT_EQ(hi, 6);

	const Vec3 axis = {0.6f, 0.8f, 0}, centre = {1, 1, 7};
	const Vec2 half = {2, 1};
	// The middle projects to 0.6 + 0.8 = 1.4 and the half extent is 0.6 * 2 + 0.8 * 1 = 2, which
	// gives -0.6 to 3.4.
	projectRectOnAxis(axis, centre, half, &lo, &hi);
	EXPECT_NEAR(lo, -0.6f, 1e-6f);
	EXPECT_NEAR(hi, 3.4f, 1e-6f);
	const Vec3 tilted = {0, 0.6f, 0.8f};
	projectRectOnAxis(tilted, centre, half, &lo, &hi);
	EXPECT_NEAR(lo, 6.2f - 0.6f, 1e-5f) << "no extent along z";
	EXPECT_NEAR(hi, 6.2f + 0.6f, 1e-5f);
}

TEST(GeomTest, BoxesInFramesFixedCases)
{
	Mat4 id, moved, turned;
	identityMat4(id);
	const Vec3 unitMin = {0, 0, 0}, unitMax = {1, 1, 1};
	const Vec3 nextMin = {1, 0, 0}, nextMax = {2, 1, 1};
	EXPECT_EQ(boxesInFramesOverlap(unitMin, unitMax, id, nextMin, nextMax, id), 1) << "touching faces overlap";
	// A gap of 0.001 must already separate the boxes, so the touching case above does not rest on
	// a wide tolerance.
	frameZ(moved, 0, 0.001f, 0, 0);
	EXPECT_EQ(boxesInFramesOverlap(unitMin, unitMax, id, nextMin, nextMax, moved), 0);
	// [-1, 1]³ turned 45 degrees about z: its corner reaches √2 from its middle.
	const Vec3 cMin = {-1, -1, -1}, cMax = {1, 1, 1};
	// The faces meet at 1 + √2, about 2.414: the middle at 2.4 overlaps, at 2.5 it does not.
	frameZ(turned, 3.1415927f / 4, 2.4f, 0, 0);
	EXPECT_EQ(boxesInFramesOverlap(cMin, cMax, id, cMin, cMax, turned), 1);
	frameZ(turned, 3.1415927f / 4, 2.5f, 0, 0);
	EXPECT_EQ(boxesInFramesOverlap(cMin, cMax, id, cMin, cMax, turned), 0);
	// Two long bars, one along x and one along z, each turned 45 degrees
	// about its own length, the second raised by h: only the edge-edge axis
	// x × z (world y) can separate them; each reaches 0.1·√2 along y.
	const float c = 0.70710678f;
	const Vec3 barAMin = {-5, -0.1f, -0.1f}, barAMax = {5, 0.1f, 0.1f};
	const Vec3 barBMin = {-0.1f, -0.1f, -5}, barBMax = {0.1f, 0.1f, 5};
	const Mat4 a = {{1, 0, 0}, {0, c, c}, {0, -c, c}, {0, 0, 0}};
	// The two reaches add up to 0.2·√2, about 0.283. A height of 0.3 leaves a gap and 0.25 does
	// not, so dropping the edge-edge axes would turn the first answer into a false overlap.
	Mat4 b = {{c, c, 0}, {-c, c, 0}, {0, 0, 1}, {0, 0.3f, 0}};
	EXPECT_EQ(boxesInFramesOverlap(barAMin, barAMax, a, barBMin, barBMax, b), 0);
	b[3][1] = 0.25f;
	EXPECT_EQ(boxesInFramesOverlap(barAMin, barAMax, a, barBMin, barBMax, b), 1);

	// A box against a flat world rectangle at its middle height.
	const Vec3 rMin = {0, 0, -10}, rMax = {4, 4, 10};
	// The corner reaches -1.3 + 1.414 = 0.114, just past the rectangle's edge at x = 0. From -1.5
	// it ends at -0.086, short of it.
	frameZ(turned, 3.1415927f / 4, -1.3f, 2, 0);
	EXPECT_EQ(obbRectOverlap(cMin, cMax, turned, rMin, rMax), 1);
	frameZ(turned, 3.1415927f / 4, -1.5f, 2, 0);
	EXPECT_EQ(obbRectOverlap(cMin, cMax, turned, rMin, rMax), 0);
	frameZ(turned, 0, 2, 2, 1.5f);
	EXPECT_EQ(obbRectOverlap(cMin, cMax, turned, rMin, rMax), 0) << "above the rectangle's middle height (0)";
	frameZ(turned, 0, 2, 2, 1.0f);
	EXPECT_EQ(obbRectOverlap(cMin, cMax, turned, rMin, rMax), 1) << "touching it";

	// Containment of a turned box in a moved frame.
	Mat4 mA, invA, mB;
	frameZ(mA, 0, 100, 0, 0);
	ASSERT_EQ(invertMat4(mA, invA), 1);
	const Vec3 aMin = {0, 0, 0}, aMax = {10, 10, 10};
	struct Case {
		float x;
		int want;
	};
	// Box A spans x from 100 to 110 and box B reaches 1.414 to each side. 101.5 leaves 0.086 of
	// room, 101.2 sticks out by 0.214 and 108.7 by 0.114. The last row is far outside and would
	// only pass if A's frame were ignored.
	const Case inside[] = {{105, 1}, {101.5f, 1}, {101.2f, 0}, {108.7f, 0}, {5, 0}};
	for (const Case &k : inside) {
		frameZ(mB, 3.1415927f / 4, k.x, 5, 5); // reaches √2 on x and y
		EXPECT_EQ(boxInFrameInsideBox(aMin, aMax, mA, invA, cMin, cMax, mB), k.want) << k.x;
		EXPECT_EQ(boxInFrameInsideBox(aMin, aMax, mA, nullptr, cMin, cMax, mB), k.want) << k.x << " inverse computed";
	}
	// A frame without inverse takes box B to the origin.
	const Mat4 flat = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}};
	// mB is still the last frame of the loop, and it does not matter: the corners all go to the
	// origin, which is A's own min corner and counts as inside. With offMin the origin is outside.
	EXPECT_EQ(boxInFrameInsideBox(aMin, aMax, flat, nullptr, cMin, cMax, mB), 1);
	const Vec3 offMin = {1, 1, 1};
	EXPECT_EQ(boxInFrameInsideBox(offMin, aMax, flat, nullptr, cMin, cMax, mB), 0);
}

// ---- Separating-axis reference by corner projection, in double ----------------

struct Lcg {
	uint32_t s;
	// The 24 high bits fit a float exactly, so the result is at least 0 and below 1. The state is
	// unsigned and wraps by definition, which keeps the sequence the same from run to run.
	float unit() { s = s * 1664525u + 1013904223u; return (float)(s >> 8) / 16777216.0f; }
	float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
};

void boxCorners(const Vec3 mn, const Vec3 mx, const Mat4 m, double out[8][3])
{
	// Bit 0 of i picks the max on x, bit 1 on y and bit 2 on z: corner 5 is (max, min, max).
	for (int i = 0; i < 8; i++) {
		const double p[3] = {(i & 1) ? mx[0] : mn[0], (i & 2) ? mx[1] : mn[1], (i & 4) ? mx[2] : mn[2]};
		for (int k = 0; k < 3; k++)
			out[i][k] = p[0] * m[0][k] + p[1] * m[1][k] + p[2] * m[2][k] + m[3][k];
	}
}

// Smallest signed gap over the axes: > 0 separated, < 0 overlapping; the
// magnitude relative to the axis length says how near to touching.
double satGap(const double (*ca)[3], int na, const double (*cb)[3], int nb, const double (*axes)[3], int nAxes)
{
	// The largest gap over the axes is kept, because a single axis with a positive gap is enough
	// to separate two convex bodies. Starting far below zero lets the first usable axis replace
	// it.
	double best = -1e300;
	for (int i = 0; i < nAxes; i++) {
		const double *L = axes[i];
		const double len = sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
		// The cross product of parallel edges has almost no length. It names no direction, and
		// dividing by it would spoil the result.
		if (len < 1e-9)
			continue;
		double loA = 1e300, hiA = -1e300, loB = 1e300, hiB = -1e300;
		for (int j = 0; j < na; j++) {
			// Divided by the axis length, the projections are real distances, so gaps on different
			// axes can be compared.
			const double d = (ca[j][0] * L[0] + ca[j][1] * L[1] + ca[j][2] * L[2]) / len;
			loA = fmin(loA, d);
			hiA = fmax(hiA, d);
		}
		for (int j = 0; j < nb; j++) {
			const double d = (cb[j][0] * L[0] + cb[j][1] * L[1] + cb[j][2] * L[2]) / len;
			loB = fmin(loB, d);
			hiB = fmax(hiB, d);
		}
		// At most one of the two differences is positive. For A = [0, 1] and B = [1.5, 2] they are
		// -2 and 0.5, so the gap is 0.5; for overlapping ranges both are negative.
		best = fmax(best, fmax(loA - hiB, loB - hiA));
	}
	return best;
}

void cross3(const double *a, const double *b, double *out)
{
	// out must not be a or b: out[0] is written before a[0] and b[0] are read for the other two
	// components.
	out[0] = a[1] * b[2] - a[2] * b[1];
	out[1] = a[2] * b[0] - a[0] * b[2];
	out[2] = a[0] * b[1] - a[1] * b[0];
}

void randomBoxInFrame(Lcg &g, Vec3 mn, Vec3 mx, Mat4 m)
{
	// Braced initialisers are evaluated from left to right, so the random draws keep a fixed order
	// and a case number names the same boxes each time.
	const Vec3 pyr = {g.range(-3.1f, 3.1f), g.range(-3.1f, 3.1f), g.range(-3.1f, 3.1f)};
	createMat3FromPYR(m, pyr);
	const Vec3 scale = {g.range(0.5f, 2), g.range(0.5f, 2), g.range(0.5f, 2)};
	scaleMat3ByVec3(m, scale);
	// mn has to be drawn before mx, which is built on it. The side is at least 0.1, so no box is
	// empty or inside out.
	for (int k = 0; k < 3; k++) {
		m[3][k] = g.range(-3, 3);
		mn[k] = g.range(-2, 0.5f);
		mx[k] = mn[k] + g.range(0.1f, 2.5f);
	}
}

TEST(GeomTest, BoxesInFramesAgreeWithCornerProjectionReference)
{
	Lcg g{12345};
	int tested = 0, hits = 0;
	for (int n = 0; n < 100000; n++) {
		Vec3 minA, maxA, minB, maxB;
		Mat4 mA, mB;
		randomBoxInFrame(g, minA, maxA, mA);
		randomBoxInFrame(g, minB, maxB, mB);
		double ca[8][3], cb[8][3], axes[15][3];
		boxCorners(minA, maxA, mA, ca);
		boxCorners(minB, maxB, mB, cb);
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < 3; k++) {
				axes[i][k] = mA[i][k];
				axes[3 + i][k] = mB[i][k];
			}
		// Slots 0 to 2 are A's axes, 3 to 5 are B's, and the nine cross products fill 6 to 14.
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++)
				cross3(axes[i], axes[3 + j], axes[6 + 3 * i + j]);
		const double gap = satGap(ca, 8, cb, 8, axes, 15);
		// So close to touching, rounding in the float code may tip the answer either way, so such
		// cases prove nothing and are skipped.
		if (fabs(gap) < 1e-3)
			continue;
		tested++;
		const int want = gap < 0;
		hits += want;
		ASSERT_EQ(boxesInFramesOverlap(minA, maxA, mA, minB, maxB, mB), want) << "case " << n << " gap " << gap;
	}
	// Guards the test itself: few cases may be skipped, and both answers must make up more than 5
	// percent, or a function with a constant result could nearly pass.
	EXPECT_GT(tested, 90000);
	EXPECT_GT(hits, tested / 20);
	EXPECT_LT(hits, tested * 19 / 20);
}

TEST(GeomTest, BoxRectAgreesWithCornerProjectionReference)
{
	Lcg g{777};
	int tested = 0, hits = 0;
	for (int n = 0; n < 100000; n++) {
		Vec3 mn, mx, rMin, rMax;
		Mat4 m;
		randomBoxInFrame(g, mn, mx, m);
		for (int k = 0; k < 3; k++) {
			rMin[k] = g.range(-4, 1);
			rMax[k] = rMin[k] + g.range(0.2f, 4);
		}
		double ca[8][3], cr[4][3], axes[10][3];
		boxCorners(mn, mx, m, ca);
		// The cast comes before the sum, so the middle height is formed in double and adds no
		// float rounding to the reference.
		const double midZ = ((double)rMin[2] + rMax[2]) / 2;
		for (int i = 0; i < 4; i++) {
			cr[i][0] = (i & 1) ? rMax[0] : rMin[0];
			cr[i][1] = (i & 2) ? rMax[1] : rMin[1];
			cr[i][2] = midZ;
		}
		// The box's face normals, the rectangle's normal, and the box edges
		// against the rectangle's two edge directions.
		const double X[3] = {1, 0, 0}, Y[3] = {0, 1, 0};
		// Slots 0 to 2 take the box axes, slot 3 the rectangle's normal below, and 4 to 9 the
		// cross products, two for each box axis.
		for (int i = 0; i < 3; i++) {
			for (int k = 0; k < 3; k++)
				axes[i][k] = m[i][k];
			cross3(axes[i], X, axes[4 + 2 * i]);
			cross3(axes[i], Y, axes[5 + 2 * i]);
		}
		axes[3][0] = 0;
		axes[3][1] = 0;
		axes[3][2] = 1;
		const double gap = satGap(ca, 8, cr, 4, axes, 10);
		if (fabs(gap) < 1e-3)
			continue;
		tested++;
		const int want = gap < 0;
		hits += want;
		ASSERT_EQ(obbRectOverlap(mn, mx, m, rMin, rMax), want) << "case " << n << " gap " << gap;
	}
	EXPECT_GT(tested, 90000);
	EXPECT_GT(hits, tested / 20);
	EXPECT_LT(hits, tested * 19 / 20);
}

} // namespace
