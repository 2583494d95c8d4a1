// Capsules and segment distances.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "capsule.h"
#include "capsule_h_ast.h"
#include "earray.h"
#include "hk_test.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparserread.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The start-up steps fill what the library needs (the box-corner masks, the
// EArray system, the field tables).
struct AutoRuns : testing::Environment
{
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const kAutoRuns = testing::AddGlobalTestEnvironment(new AutoRuns);

// A tolerance of 0 demands exact equality, used where the values should come through without
// arithmetic.
void expectVec(const Vec3 v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}

const Quat kNoTurn = {0, 0, 0, 1};
// The real part comes last: half of 180 degrees has cosine 0 and sine 1, which leaves only the y
// component.
const Quat kHalfTurnY = {0, 1, 0, 0}; // x -> -x, z -> -z
const Vec3 kOrigin = {0, 0, 0};

// The axis runs from the start point to start + direction * length, so the direction has to be of
// unit length. The round ends reach one radius further on both sides.
Capsule makeCapsule(float sx, float sy, float sz, float dx, float dy, float dz, float length, float radius,
	int type = 0)
{
	Capsule c = {{sx, sy, sz}, {dx, dy, dz}, length, radius, type};
	return c;
}

// An EArray of pointers to the given capsules (destroy with eaDestroy).
Capsule **capsList(std::initializer_list<Capsule *> caps)
{
	// The list holds only pointers, so the capsules must outlive it. With no capsules it stays
	// null, which the list functions take as "no capsules".
	Capsule **list = nullptr;
	for (Capsule *c : caps)
		eaPush(&list, c);
	return list;
}

// ---- Field tables ----------------------------------------------------------

TEST(Capsule, FieldTablesNameTheFieldsAndTheOldNames)
{
	struct Row {
		const char *name;
		size_t offset;
		// Marks the second name of a field, which must share the offset of the first.
		bool redundant;
	};
	const Row saved[] = {
		{"Start", offsetof(SavedCapsule, Start), false}, {"vStart", offsetof(SavedCapsule, Start), true},
		{"Dir", offsetof(SavedCapsule, Dir), false},     {"vDir", offsetof(SavedCapsule, Dir), true},
		{"Length", offsetof(SavedCapsule, Length), false}, {"fLength", offsetof(SavedCapsule, Length), true},
		{"Radius", offsetof(SavedCapsule, Radius), false}, {"fRadius", offsetof(SavedCapsule, Radius), true},
		{"Type", offsetof(SavedCapsule, Type), false},   {"iType", offsetof(SavedCapsule, Type), true},
	};
	for (const Row &r : saved) {
		const ParseTable *row = nullptr;
		// The table ends at a row with neither name nor type. Rows that have a type but no name
		// are stepped over, hence the null check before strcmp.
		for (const ParseTable *p = parse_SavedCapsule; p->name || p->type; p++)
			if (p->name && !strcmp(p->name, r.name))
				row = p;
		ASSERT_NE(row, nullptr) << r.name;
		EXPECT_EQ(row->storeoffset, r.offset) << r.name;
		EXPECT_EQ((row->type & TOK_REDUNDANTNAME) != 0, r.redundant) << r.name;
		EXPECT_NE(row->type & TOK_PERSIST, 0u) << r.name;
	}
	EXPECT_EQ(ParserGetTableSize(parse_Capsule), (int)sizeof(Capsule));
	EXPECT_EQ(ParserGetTableSize(parse_SavedCapsule), (int)sizeof(SavedCapsule));
	EXPECT_STREQ(ParserGetTableName(parse_Capsule), "Capsule");
	EXPECT_STREQ(ParserGetTableName(parse_SavedCapsule), "SavedCapsule");

	// Old and new names read into the same storage.
	SavedCapsule s = {};
	// Old and new names are mixed in one text, so both kinds of row are exercised in a single
	// read.
	const char *text = "{\r\nvStart 1 2 3\r\nDir 0 1 0\r\nfLength 4.5\r\nRadius 0.25\r\niType 7\r\n}\r\n";
	ASSERT_EQ(ParserReadText(text, parse_SavedCapsule, &s, 0, "capsule", __FUNCTION__, __LINE__), 1);
	expectVec(s.Start, 1, 2, 3, 0, "Start from vStart");
	expectVec(s.Dir, 0, 1, 0, 0, "Dir");
	EXPECT_EQ(s.Length, 4.5f);
	EXPECT_EQ(s.Radius, 0.25f);
	EXPECT_EQ(s.Type, 7);
	Capsule c = {};
	ASSERT_EQ(ParserReadText("{\r\nStart 1 2 3\r\nLength 2\r\nType 3\r\n}\r\n", parse_Capsule, &c, 0, "capsule",
				  __FUNCTION__, __LINE__),
		1);
	expectVec(c.Start, 1, 2, 3, 0, "Capsule Start");
	EXPECT_EQ(c.Length, 2.0f);
	EXPECT_EQ(c.Type, 3);
}

// ---- Closest points ---------------------------------------------------------------

TEST(Capsule, ClosestPointsOnSegments)
{
	// One segment in both descriptions: start, unit direction and length 4, or start and end.
	// Every form below must give the same closest point.
	const Vec3 start = {0, 0, 0}, dir = {1, 0, 0}, end = {4, 0, 0};
	struct Case {
		Vec3 p;
		Vec3 closest;
		// t is a fraction of the segment and not a distance: the closest point x = 2 on a length
		// of 4 gives 0.5.
		float distSq, distSqXZ, t;
	};
	const Case cases[] = {
		{{2, 3, 0}, {2, 0, 0}, 9, 0, 0.5f},
		{{2, 3, 1}, {2, 0, 0}, 10, 1, 0.5f},  // the XZ form drops only y
		{{-1, 1, 0}, {0, 0, 0}, 2, 1, 0},
		{{6, 0, 0}, {4, 0, 0}, 4, 4, 1},
		{{1, -2, -2}, {1, 0, 0}, 8, 4, 0.25f},
	};
	for (const Case &c : cases) {
		Vec3 out;
		EXPECT_FLOAT_EQ(closestPointOnSegmentDistSq(c.p, start, dir, 4, out), c.distSq);
		expectVec(out, c.closest[0], c.closest[1], c.closest[2], 1e-6f, "dir form");
		EXPECT_FLOAT_EQ(closestPointOnSegmentDistSqXZ(c.p, start, dir, 4, out), c.distSqXZ);
		expectVec(out, c.closest[0], c.closest[1], c.closest[2], 1e-6f, "dir form, XZ");
		closestPointOnRay(c.p, start, dir, 4, out);
		expectVec(out, c.closest[0], c.closest[1], c.closest[2], 1e-6f, "ray");
		// -1 lies outside 0..1, so a t that was never written fails the comparison.
		float t = -1;
		closestPointOnSegmentParam(c.p, start, end, &t, out);
		EXPECT_FLOAT_EQ(t, c.t);
		expectVec(out, c.closest[0], c.closest[1], c.closest[2], 1e-6f, "param form");
		EXPECT_FLOAT_EQ(closestPointOnSegment2PtDistSq(c.p, start, end, out), c.distSq);
		expectVec(out, c.closest[0], c.closest[1], c.closest[2], 1e-6f, "two points");
		// The closest point may be declined with null.
		EXPECT_FLOAT_EQ(closestPointOnSegment2PtDistSqXZ(c.p, start, end, nullptr), c.distSqXZ);
		float x, y;
		// This form sees only x and y, so the expected value is built without z: the point (1, -2,
		// -2) gives 0 + 4 = 4, where the 3D form gives 8.
		EXPECT_FLOAT_EQ(closestPointOnSegment2DDistSq(c.p[0], c.p[1], 0, 0, 4, 0, &x, &y),
			(c.p[0] - c.closest[0]) * (c.p[0] - c.closest[0]) + c.p[1] * c.p[1]);
		EXPECT_FLOAT_EQ(x, c.closest[0]);
		EXPECT_FLOAT_EQ(y, 0);
	}
	// Zero-length segments answer their start.
	const Vec3 p = {1, 2, 2}, a = {1, 0, 0};
	Vec3 out;
	float t = -1;
	// With both ends equal there is no direction to project on and the squared length is 0. The
	// answer must be t = 0 and the start itself, here at squared distance 2² + 2² = 8.
	closestPointOnSegmentParam(p, a, a, &t, out);
	EXPECT_EQ(t, 0);
	expectVec(out, 1, 0, 0, 0, "zero-length param form");
	EXPECT_FLOAT_EQ(closestPointOnSegment2PtDistSq(p, a, a, out), 8);
	expectVec(out, 1, 0, 0, 0, "zero-length two-point form");
	float x = -1, y = -1;
	EXPECT_FLOAT_EQ(closestPointOnSegment2DDistSq(3, 4, 0, 0, 0, 0, &x, &y), 25);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 0);
}

TEST(Capsule, SegmentSegmentFixedCases)
{
	struct Case {
		const char *what;
		Vec3 p1, q1, p2, q2;
		// s is the fraction along p1..q1 and t along p2..q2. A value of -1 means many pairs are
		// equally close, so only the distance is checked: in the overlapping parallel case any s
		// from 0.25 to 0.75 serves.
		float distSq, s, t;
	};
	const Case cases[] = {
		{"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 3, 0}, 0, 0.5f, 0.25f},
		{"parallel, overlapping", {0, 0, 0}, {4, 0, 0}, {1, 2, 0}, {3, 2, 0}, 4, -1, -1},
		{"two points", {1, 1, 1}, {1, 1, 1}, {2, 3, 3}, {2, 3, 3}, 9, 0, 0},
		{"point and segment", {2, 5, 0}, {2, 5, 0}, {0, 0, 0}, {4, 0, 0}, 25, 0, 0.5f},
		{"segment and point", {0, 0, 0}, {4, 0, 0}, {1, 0, 3}, {1, 0, 3}, 9, 0.25f, 0},
		{"skew, above each other", {0, 0, 0}, {4, 0, 0}, {2, -1, 3}, {2, 1, 3}, 9, 0.5f, 0.5f},
		{"skew, clamped ends", {0, 0, 0}, {1, 0, 0}, {3, 2, 0}, {3, 5, 0}, 8, 1, 0},
		// Short segments whose a·e - b² lies below 0.001 in absolute terms.
		{"short, crossing at height 1", {-0.05f, 0, 0}, {0.05f, 0, 0}, {0, -0.05f, 1}, {0, 0.05f, 1}, 1, 0.5f, 0.5f},
	};
	for (const Case &c : cases) {
		float s = -1, t = -1;
		Vec3 c1, c2;
		EXPECT_NEAR(segmentSegmentDistSq(c.p1, c.q1, c.p2, c.q2, &s, &t, c1, c2), c.distSq, 1e-5f) << c.what;
		EXPECT_NEAR(distanceSquaredVec3(c1, c2), c.distSq, 1e-5f) << c.what;
		if (c.s >= 0) {
			EXPECT_NEAR(s, c.s, 1e-5f) << c.what;
			EXPECT_NEAR(t, c.t, 1e-5f) << c.what;
		}
		// The returned points must be the ones that s and t name, also where s and t themselves
		// are not fixed by the case.
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR(c1[k], c.p1[k] + s * (c.q1[k] - c.p1[k]), 1e-5f) << c.what;
			EXPECT_NEAR(c2[k], c.p2[k] + t * (c.q2[k] - c.p2[k]), 1e-5f) << c.what;
		}
	}
	const Vec3 a = {-1, 0, 0}, b = {1, 0, 0}, c = {0, -1, 0}, d = {0, 3, 0};
	Vec3 c1, c2;
	// Both parameters may be null. The memcmp asks for bitwise equal points, which is stricter
	// than a distance of 0: even 0 and -0 would differ.
	segmentSegmentDistSq(a, b, c, d, nullptr, nullptr, c1, c2);
	EXPECT_EQ(memcmp(c1, c2, sizeof(Vec3)), 0) << "c1 = c2 at the crossing";

	// The capsule form goes through the same closest points.
	const Vec3 sa = {0, 0, 0}, da = {1, 0, 0}, sb = {2, -1, 3}, db = {0, 1, 0};
	Vec3 ca, cb;
	// A covers x = 0..4 at z = 0, and B covers y = -1..1 at x = 2, z = 3. The axes pass each other
	// 3 apart, hence 9; no radius takes part.
	EXPECT_NEAR(capsuleSegmentsDistSq(sa, da, 4, ca, sb, db, 2, cb), 9, 1e-5f);
	expectVec(ca, 2, 0, 0, 1e-5f, "capsule axes, A");
	expectVec(cb, 2, 0, 3, 1e-5f, "capsule axes, B");

	// Projected to y = 0 the segments cross.
	const Vec3 x0 = {0, 5, 0}, x1 = {4, -3, 0}, z0 = {2, 7, -1}, z1 = {2, 0, 1};
	Vec3 onA;
	// Without y the first segment covers x = 0..4 at z = 0 and the second z = -1..1 at x = 2, so
	// they meet at (2, 0) although their heights differ.
	EXPECT_NEAR(segmentSegmentDistSqXZ(x0, x1, onA, z0, z1), 0, 1e-6f);
	expectVec(onA, 2, 0, 0, 1e-5f, "XZ crossing");
	const Vec3 w0 = {0, 3, 2}, w1 = {4, 1, 2};
	EXPECT_NEAR(segmentSegmentDistSqXZ(x0, x1, onA, w0, w1), 4, 1e-5f) << "parallel, 2 apart on z";
	EXPECT_EQ(onA[1], 0);
}

// Exact minimum over the parameter square in double: the interior critical
// point when it lies inside, else the best of the four edges (each a clamped
// point-segment solve).
double referenceSegSegDistSq(const double p1[3], const double q1[3], const double p2[3], const double q2[3])
{
	auto at = [](const double *p, const double *q, double s, double *out) {
		for (int k = 0; k < 3; k++)
			out[k] = p[k] + s * (q[k] - p[k]);
	};
	auto d2 = [](const double *a, const double *b) {
		double s = 0;
		for (int k = 0; k < 3; k++)
			s += (a[k] - b[k]) * (a[k] - b[k]);
		return s;
	};
	// Projects x on the segment and clamps to its ends. A segment of zero length keeps t = 0, its
	// start, instead of dividing by 0.
	auto pointSeg = [&](const double *x, const double *p, const double *q) {
		double e[3], l2 = 0, dot = 0;
		for (int k = 0; k < 3; k++) {
			e[k] = q[k] - p[k];
			l2 += e[k] * e[k];
			dot += (x[k] - p[k]) * e[k];
		}
		double t = l2 > 0 ? dot / l2 : 0;
		t = t < 0 ? 0 : (t > 1 ? 1 : t);
		double c[3];
		at(p, q, t, c);
		return d2(x, c);
	};
	// The four edges of the parameter square are s = 0, s = 1, t = 0 and t = 1, each being one end
	// point against the whole other segment.
	double best = pointSeg(p1, p2, q2);
	best = fmin(best, pointSeg(q1, p2, q2));
	best = fmin(best, pointSeg(p2, p1, q1));
	best = fmin(best, pointSeg(q2, p1, q1));
	double d1[3], dd[3], r[3];
	for (int k = 0; k < 3; k++) {
		d1[k] = q1[k] - p1[k];
		dd[k] = q2[k] - p2[k];
		r[k] = p1[k] - p2[k];
	}
	double a = 0, b = 0, c = 0, e = 0, f = 0;
	for (int k = 0; k < 3; k++) {
		a += d1[k] * d1[k];
		b += d1[k] * dd[k];
		c += d1[k] * r[k];
		e += dd[k] * dd[k];
		f += dd[k] * r[k];
	}
	// den is 0 when the segments are parallel or one is a point. The minimum is then also reached
	// on an edge, so skipping the interior solve loses nothing.
	const double den = a * e - b * b;
	if (den > 1e-300) {
		// Both derivatives set to zero and solved for s and t. For the "crossing" case above a =
		// 4, b = 0, c = -2, e = 16, f = 4, so den = 64, s = 32 / 64 = 0.5 and t = 16 / 64 = 0.25.
		const double s = (b * f - c * e) / den, t = (a * f - b * c) / den;
		// The squared distance is convex in s and t, so a critical point outside the square means
		// the minimum lies on the border, which the edges have covered.
		if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
			double x[3], y[3];
			at(p1, q1, s, x);
			at(p2, q2, t, y);
			best = fmin(best, d2(x, y));
		}
	}
	return best;
}

struct Lcg {
	uint32_t s;
	// The state wraps modulo 2^32. Its upper 24 bits fit a float exactly, so the result is at
	// least 0 and below 1.
	float unit() { s = s * 1664525u + 1013904223u; return (float)(s >> 8) / 16777216.0f; }
	float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
};

TEST(Capsule, SegmentSegmentAgreesWithExactReferenceAtEveryScale)
{
	// The fixed seed repeats the same sequence on each run, so the scale and case number in a
	// failure message identify the input.
	Lcg g{4242};
	// Cutoffs that are absolute rather than relative to the lengths show up only when the same
	// shapes are tried large and small.
	for (const float scale : {100.0f, 1.0f, 0.05f}) {
		for (int n = 0; n < 20000; n++) {
			Vec3 p[4];
			double pd[4][3];
			for (int i = 0; i < 4; i++)
				for (int k = 0; k < 3; k++) {
					// The reference receives the already rounded float, so both solvers work on
					// identical input and differ only by their own arithmetic.
					p[i][k] = g.range(-1, 1) * scale;
					pd[i][k] = p[i][k];
				}
			if (n % 4 == 0) // nearly parallel pairs
				for (int k = 0; k < 3; k++) {
					// The second segment is 0.8 times the first one's direction plus a disturbance
					// of at most a hundredth of the scale, which makes a·e - b² small against a·e.
					p[3][k] = p[2][k] + (p[1][k] - p[0][k]) * 0.8f + g.range(-0.01f, 0.01f) * scale;
					pd[3][k] = p[3][k];
				}
			// A segment of squared length up to 1e-5 is taken as its start.
			if (distanceSquaredVec3(p[0], p[1]) <= 2e-5f || distanceSquaredVec3(p[2], p[3]) <= 2e-5f)
				continue;
			const double want = referenceSegSegDistSq(pd[0], pd[1], pd[2], pd[3]);
			Vec3 c1, c2;
			const float got = segmentSegmentDistSq(p[0], p[1], p[2], p[3], nullptr, nullptr, c1, c2);
			// Squared distances grow with the square of the scale, and the allowed error follows:
			// the fixed part is 2 at scale 100 and 5e-7 at scale 0.05. The second part allows a
			// relative error for segments far apart.
			const double tol = 2e-4 * scale * scale + 1e-4 * want;
			ASSERT_NEAR(got, want, tol) << "scale " << scale << " case " << n;
			// The distance alone could be right with wrong points, so the points are measured
			// against each other as well.
			ASSERT_NEAR(distanceSquaredVec3(c1, c2), got, tol) << "scale " << scale << " case " << n;

			float x, y;
			const float got2 = segmentSegmentDistSq2D(p[0][0], p[0][1], p[1][0], p[1][1], &x, &y, p[2][0], p[2][1],
				p[3][0], p[3][1]);
			// With z set to 0 the 3D reference solves the planar problem.
			double f0[3] = {pd[0][0], pd[0][1], 0}, f1[3] = {pd[1][0], pd[1][1], 0};
			double f2[3] = {pd[2][0], pd[2][1], 0}, f3[3] = {pd[3][0], pd[3][1], 0};
			const double want2 = referenceSegSegDistSq(f0, f1, f2, f3);
			const double tol2 = 2e-4 * scale * scale + 1e-4 * want2;
			ASSERT_NEAR(got2, want2, tol2) << "2D, scale " << scale << " case " << n;
			// out lies on A, at the reported distance from B.
			const Vec3 onA = {x, y, 0}, b0 = {p[2][0], p[2][1], 0}, b1 = {p[3][0], p[3][1], 0};
			ASSERT_NEAR(closestPointOnSegment2PtDistSq(onA, b0, b1, nullptr), got2, tol2) << "2D out, case " << n;
		}
	}
}

TEST(Capsule, SegmentSegment2DFixedCases)
{
	struct Case {
		const char *what;
		float a0x, a0y, a1x, a1y, b0x, b0y, b1x, b1y;
		// x and y are the closest point on A. They are -1 where a whole stretch is equally close:
		// in the overlapping case A and B share x = 0.5..1 at height difference 0.5, so only the
		// 0.25 is fixed.
		float distSq, x, y;
	};
	const Case cases[] = {
		{"crossing", 0, 0, 4, 0, 2, -1, 2, 1, 0, 2, 0},
		{"apart, not parallel", 0, 0, 10, 0, 5, 1, 6, 3, 1, 5, 0},
		{"parallel, overlapping", 0, 0, 1, 0, 5, 0.5f, 0.5f, 0.5f, 0.25f, -1, -1},
		{"parallel, apart", 0, 0, 1, 0, 3, 0, 4, 0, 4, 1, 0},
		{"A a point", 2, 2, 2, 2, 0, 0, 4, 0, 4, 2, 2},
	};
	for (const Case &c : cases) {
		float x = -9, y = -9;
		EXPECT_NEAR(segmentSegmentDistSq2D(c.a0x, c.a0y, c.a1x, c.a1y, &x, &y, c.b0x, c.b0y, c.b1x, c.b1y), c.distSq,
			1e-5f)
			<< c.what;
		if (c.x >= 0) {
			EXPECT_NEAR(x, c.x, 1e-5f) << c.what;
			EXPECT_NEAR(y, c.y, 1e-5f) << c.what;
		}
	}
}

// ---- Placed capsules ----------------------------------------------------------------

TEST(Capsule, PointsBoundsAndPairs)
{
	// The axis covers x = 0..4, and radius 1 puts the tips at -1 and 5. The expected values of
	// this test follow from these numbers.
	Capsule c = makeCapsule(0, 0, 0, 1, 0, 0, 4, 1);
	const Vec3 pos = {10, 0, 0};
	Vec3 out;
	// t runs from tip to tip, not along the axis alone: the span is 4 + 2 * 1 = 6, so 0.5 gives -1
	// + 3 = 2.
	capsuleGetPoint(&c, kOrigin, kNoTurn, 0.5f, out);
	expectVec(out, 2, 0, 0, 1e-6f, "t = 0.5 is the middle");
	capsuleGetPoint(&c, kOrigin, kNoTurn, 0, out);
	expectVec(out, -1, 0, 0, 1e-6f, "t = 0 is the start tip");
	// The turn comes before the move: the tip at 5 goes to -5, and adding 10 gives 5.
	capsuleGetPoint(&c, pos, kHalfTurnY, 1, out);
	expectVec(out, 5, 0, 0, 1e-6f, "t = 1 placed and turned");

	Vec3 mn, mx;
	capsuleGetBounds(&c, mn, mx);
	expectVec(mn, -1, -1, -1, 0, "bounds min");
	expectVec(mx, 5, 1, 1, 0, "bounds max");
	// Turned and placed, the axis runs from x = 10 down to 6, and the radius widens that to 5..11.
	// The start is now the high end, so minimum and maximum have to be sorted anew.
	capsuleGetWorldBounds(&c, pos, kHalfTurnY, mn, mx);
	expectVec(mn, 5, -1, -1, 1e-6f, "world bounds min");
	expectVec(mx, 11, 1, 1, 1e-6f, "world bounds max");

	// Identical capsules at one place: axis distance 0, overlapping with any
	// margin.
	float dist = -1;
	// The margin is added to the sum of the radii, so a negative one shrinks the reach: -1.9 still
	// leaves 0.1, which is enough for axis distance 0.
	for (const float margin : {0.0f, 5.0f, -1.0f, -1.9f})
		EXPECT_TRUE(capsuleCapsuleOverlap(&c, pos, kNoTurn, nullptr, &c, pos, kNoTurn, nullptr, &dist, margin))
			<< margin;
	EXPECT_EQ(dist, 0);
	// Parallel, 3 apart, radii 1 and 1.
	const Vec3 up = {0, 3, 0};
	Vec3 ca, cb;
	// The reach is 1 + 1 + 1.1 = 3.1 against an axis distance of 3; with margin 0.9 below it is
	// 2.9 and fails. The reported distance is between the axes, with no radius taken off.
	EXPECT_TRUE(capsuleCapsuleOverlap(&c, kOrigin, kNoTurn, ca, &c, up, kNoTurn, cb, &dist, 1.1f));
	EXPECT_NEAR(dist, 3, 1e-6f);
	EXPECT_NEAR(ca[1], 0, 1e-6f);
	EXPECT_NEAR(cb[1], 3, 1e-6f);
	// Parallel axes have no single closest pair, so the test asks only that both points share the
	// same x.
	EXPECT_NEAR(ca[0], cb[0], 1e-6f);
	EXPECT_FALSE(capsuleCapsuleOverlap(&c, kOrigin, kNoTurn, nullptr, &c, up, kNoTurn, nullptr, nullptr, 0.9f));

	// The axis ends at x = 4, so beyondEnd is 1.5 from it and outside radius 1, though it lies on
	// the axis line.
	const Vec3 inside = {3, 0.5f, 0}, outside = {3, 1.5f, 0}, beyondEnd = {5.5f, 0, 0};
	EXPECT_TRUE(capsulePointOverlap(&c, kOrigin, kNoTurn, out, inside, &dist));
	EXPECT_NEAR(dist, 0.5f, 1e-6f);
	expectVec(out, 3, 0, 0, 1e-6f, "closest axis point");
	EXPECT_FALSE(capsulePointOverlap(&c, kOrigin, kNoTurn, nullptr, outside, nullptr));
	EXPECT_FALSE(capsulePointOverlap(&c, kOrigin, kNoTurn, nullptr, beyondEnd, nullptr));
}

TEST(Capsule, ListDistanceRules)
{
	Capsule a0 = makeCapsule(0, 0, 0, 1, 0, 0, 4, 1);
	Capsule aFar = makeCapsule(0, 100, 0, 1, 0, 0, 4, 1); // never used: only A's first capsule counts
	Capsule b0 = makeCapsule(0, 0, 0, 1, 0, 0, 4, 1);
	// Placed at posB this axis lies at y = 1.5, nearer to a0 than bNear at y = 4, so the type
	// filter decides which of them counts.
	Capsule bOther = makeCapsule(0, -4.5f, 0, 1, 0, 0, 4, 1, 2);
	Capsule bNear = makeCapsule(0, -2, 0, 1, 0, 0, 4, 0.5f);
	Capsule **A = capsList({&a0, &aFar});
	Capsule **B = capsList({&b0, &bOther, &bNear});
	const Vec3 posB = {0, 6, 0};
	Vec3 outA, outB;

	// Both with capsules: the nearest of B's type-0 capsules (bNear at y = 4:
	// axis distance 4, minus 1 and 0.5).
	EXPECT_NEAR(capsuleListDistance(A, kOrigin, kNoTurn, B, posB, kNoTurn, outA, outB, false, 0), 2.5f, 1e-5f);
	EXPECT_NEAR(outA[1], 0, 1e-5f);
	EXPECT_NEAR(outB[1], 4, 1e-5f);
	// Type 2: bOther alone, at y = 1.5, overlapping: 0 with its closest points.
	EXPECT_EQ(capsuleListDistance(A, kOrigin, kNoTurn, B, posB, kNoTurn, outA, outB, false, 2), 0);
	EXPECT_NEAR(outB[1], 1.5f, 1e-5f);
	// No capsule of the type in B.
	EXPECT_EQ(capsuleListDistance(A, kOrigin, kNoTurn, B, posB, kNoTurn, outA, outB, false, 9), 9e9f);
	expectVec(outA, 0, 0, 0, 0, "none: A point zero");
	expectVec(outB, 0, 0, 0, 0, "none: B point zero");
	// sameHeight measures A at B's height: the axes coincide.
	EXPECT_EQ(capsuleListDistance(A, kOrigin, kNoTurn, B, posB, kNoTurn, nullptr, nullptr, true, 0), 0);

	// B without capsules: B is its position; A's capsules of the type.
	const Vec3 pointB = {2, 5, 0};
	// The axis of a0 is 5 below the point, less radius 1 gives 4. Unlike the case with two lists,
	// all capsules of A are considered here.
	EXPECT_NEAR(capsuleListDistance(A, kOrigin, kNoTurn, nullptr, pointB, kNoTurn, outA, outB, false, 0), 4, 1e-5f)
		<< "the nearer of A's capsules (at y = 0 and y = 100)";
	expectVec(outA, 0, 0, 0, 0, "outA is posA");
	expectVec(outB, 2, 5, 0, 0, "outB is posB");
	// When B is only a position, "nothing found" is the largest float and not 9e9, so a caller
	// comparing for equality must know which branch answered.
	EXPECT_EQ(capsuleListDistance(A, kOrigin, kNoTurn, nullptr, pointB, kNoTurn, outA, outB, false, 3),
		3.4028235e38f);
	const Vec3 touching = {2, 0.5f, 0};
	EXPECT_EQ(capsuleListDistance(A, kOrigin, kNoTurn, nullptr, touching, kNoTurn, outA, outB, false, 0), 0);

	// A without capsules: A is its position.
	const Vec3 pointA = {2, 11, 0};
	// b0 lies at y = 6, so 11 - 6 - 1 = 4. bNear at y = 4 would give 7 - 0.5 = 6.5 and loses.
	EXPECT_NEAR(capsuleListDistance(nullptr, pointA, kNoTurn, B, posB, kNoTurn, outA, outB, false, 0), 4, 1e-5f);
	expectVec(outA, 2, 11, 0, 0, "outA is posA");
	expectVec(outB, 2, 6, 0, 1e-5f, "outB on b0's placed axis");
	EXPECT_EQ(capsuleListDistance(nullptr, pointA, kNoTurn, B, posB, kNoTurn, outA, outB, false, 9), 9e9f);
	expectVec(outB, 0, 0, 0, 0, "none: zero point");

	// Neither: the distance of the positions.
	const Vec3 p34 = {3, 4, 0}, high = {0, 7, 0}, p304 = {3, 0, 4};
	EXPECT_FLOAT_EQ(capsuleListDistance(nullptr, kOrigin, kNoTurn, nullptr, p34, kNoTurn, outA, outB, false, 0), 5);
	expectVec(outB, 3, 4, 0, 0, "outB is posB");
	// sameHeight replaces A's y by B's, leaving 3 on x and 4 on z, hence 5 in spite of the 7 in
	// height.
	EXPECT_FLOAT_EQ(capsuleListDistance(nullptr, high, kNoTurn, nullptr, p304, kNoTurn, outA, outB, true, 0), 5);
	expectVec(outA, 0, 0, 0, 0, "A taken at B's height");
	eaDestroy(&A);
	eaDestroy(&B);
}

TEST(Capsule, ListAgainstSegments)
{
	Capsule c = makeCapsule(0, 0, 0, 1, 0, 0, 4, 1);
	Capsule far = makeCapsule(0, 0, 0, 1, 0, 0, 4, 1);
	Capsule **list = capsList({&c});
	const Vec3 down = {0, -1, 0}, along = {1, 0, 0}, zDir = {0, 0, 1};
	Vec3 out;

	const Vec3 zStart = {2, 3, -5};
	// The segment passes 3 above the axis at x = 2; less the capsule's radius 1 this gives 2. The
	// 0.5 argument does not enter the expected value.
	EXPECT_NEAR(capsuleListSegmentDistance(list, kOrigin, kNoTurn, zStart, zDir, 10, 0.5f, out, 0), 2, 1e-5f);
	expectVec(out, 2, 0, 0, 1e-5f, "closest on the capsule's axis");
	EXPECT_EQ(capsuleListSegmentDistance(list, kOrigin, kNoTurn, zStart, zDir, 10, 0.5f, out, 1), 9e9f);
	expectVec(out, 0, 0, 0, 0, "none of the type");
	const Vec3 pos = {2, 0, 1};
	// Without capsules the position itself is measured: (2, 0, 1) to (2, 3, 1) is 3, with no
	// radius to take off. The point returned then lies on the segment and not on the list's side.
	EXPECT_NEAR(capsuleListSegmentDistance(nullptr, pos, kNoTurn, zStart, zDir, 10, 0.5f, out, 0), 3, 1e-5f);
	expectVec(out, 2, 3, 1, 1e-5f, "without capsules: on the segment");

	struct Case {
		const char *what;
		Vec3 start, dir;
		float length;
		bool want;
		// The hit is the point where the segment first enters the surface, and is compared only
		// when one is expected.
		Vec3 hit;
	};
	// In the third case x = 4.6 is 0.6 past the axis end, so the end sphere is met at height
	// sqrt(1 - 0.36) = 0.8. In the fifth the segment ends at y = 2, one short of the surface at y
	// = 1.
	const Case cases[] = {
		{"through the cylinder", {2, 5, 0}, {0, -1, 0}, 10, true, {2, 1, 0}},
		{"ending inside the start sphere", {-3, 0, 0}, {1, 0, 0}, 2.5f, true, {-1, 0, 0}},
		{"ending inside the end sphere", {4.6f, 5, 0}, {0, -1, 0}, 5, true, {4.6f, 0.8f, 0}},
		{"across the cylinder's extension only", {6, 5, 0}, {0, -1, 0}, 10, false, {0, 0, 0}},
		{"stopping short", {2, 5, 0}, {0, -1, 0}, 3, false, {0, 0, 0}},
		{"pointing away", {2, 5, 0}, {0, 1, 0}, 10, false, {0, 0, 0}},
	};
	for (const Case &k : cases) {
		Vec3 hit = {-7, -7, -7};
		EXPECT_EQ(capsuleListSegmentIntersect(list, kOrigin, kNoTurn, k.start, k.dir, k.length, hit), k.want) << k.what;
		if (k.want)
			expectVec(hit, k.hit[0], k.hit[1], k.hit[2], 1e-4f, k.what);
	}
	// Of two capsules the hit nearest to the start wins, whichever comes
	// first in the list.
	const Vec3 farPos = {0, -3, 0}, start = {2, 5, 0};
	Capsule shifted = far;
	shifted.Start[1] = -3;
	// Coming from above, c is entered at y = 1 and the shifted capsule at y = -2. Trying both
	// orders shows that the distance decides and not the place in the list.
	Capsule **two = capsList({&c, &shifted});
	Capsule **owt = capsList({&shifted, &c});
	for (Capsule **l : {two, owt}) {
		ASSERT_TRUE(capsuleListSegmentIntersect(l, kOrigin, kNoTurn, start, down, 10, out));
		expectVec(out, 2, 1, 0, 1e-4f, "nearest of two");
	}
	(void)farPos;
	(void)along;
	eaDestroy(&list);
	eaDestroy(&two);
	eaDestroy(&owt);
}

TEST(Capsule, BoxesSpheresSweepsAndStrips)
{
	Mat4 id, moved;
	identityMat4(id);
	identityMat4(moved);
	moved[3][0] = 10;
	const Vec3 bMin = {0, 0, 0}, bMax = {1, 1, 1}, yDir = {0, 1, 0}, zDir = {0, 0, 1};
	struct BoxCase {
		const char *what;
		Vec3 start, dir;
		float radius;
		bool want;
	};
	// The axes have length 1. The fourth case is truly apart: the edge at (1, 1) is about 1.13
	// away. Each face plane, however, is only 0.8 away, below radius 1, and the test goes by the
	// planes, so overlap is expected.
	const BoxCase boxes[] = {
		{"beside the +x face, 2 away", {3, 0, 0.5f}, {0, 1, 0}, 1, false},
		{"beside the +x face, reaching it", {3, 0, 0.5f}, {0, 1, 0}, 2.5f, true},
		{"ends on both sides of a face plane", {-1, 0.5f, 0.5f}, {1, 0, 0}, 0.1f, true},
		{"diagonally off an edge (conservative)", {1.8f, 1.8f, 0}, {0, 0, 1}, 1, true},
		{"above the box", {0.5f, 3, 0}, {0, 0, 1}, 1.5f, false},
	};
	for (const BoxCase &b : boxes) {
		EXPECT_EQ(capsuleBoxOverlap(b.start, b.dir, 1, b.radius, id, bMin, bMax, id), b.want) << b.what;
		// Moving capsule and box by the same matrix leaves their relation unchanged, so the answer
		// must not depend on the frame.
		EXPECT_EQ(capsuleBoxOverlap(b.start, b.dir, 1, b.radius, moved, bMin, bMax, moved), b.want)
			<< b.what << ", both moved";
	}
	// A mirrored box frame still has its planes facing inward.
	Mat4 mirrored;
	identityMat4(mirrored);
	// The flipped x axis puts the box at x = -1..0, so the capsule at x = -3 is 2 away: radius 1
	// misses and 2.5 reaches.
	mirrored[0][0] = -1;
	const Vec3 left = {-3, 0, 0.5f};
	EXPECT_FALSE(capsuleBoxOverlap(left, yDir, 1, 1, id, bMin, bMax, mirrored));
	EXPECT_TRUE(capsuleBoxOverlap(left, yDir, 1, 2.5f, id, bMin, bMax, mirrored));

	Mat4 up;
	identityMat4(up);
	up[3][2] = 10;
	const Vec3 start = {0, 0, 0}, xDir = {1, 0, 0}, centre = {2, 2, 10};
	// The matrix carries the axis to z = 10, while the centre is already in the outer frame. They
	// are 2 apart, so radii 1 + 0.9 fall short and 1 + 1.1 suffice.
	EXPECT_FALSE(capsuleSphereOverlap(start, xDir, 4, 1, up, centre, 0.9f));
	EXPECT_TRUE(capsuleSphereOverlap(start, xDir, 4, 1, up, centre, 1.1f));
	// 2 past the axis end at x = 4: the length limits the capsule, and the line beyond it does not
	// count.
	const Vec3 pastEnd = {6, 0, 10};
	EXPECT_FALSE(capsuleSphereOverlap(start, xDir, 4, 1, up, pastEnd, 0.9f));

	// A sphere of radius 0.5 swept down along -y past the capsule's axis.
	Capsule c = makeCapsule(0, 0, 0, 1, 0, 0, 4, 1);
	const Vec3 down = {0, -1, 0};
	struct Sweep {
		float z;
		bool want;
		Vec3 contact;
	};
	// The radii add up to 1.5, so z = 1.2 touches and z = 1.6 does not. The contact belongs to the
	// closest approach and not to the first touch: it lies one sphere radius from the path towards
	// the axis, 1.2 - 0.5 = 0.7.
	const Sweep sweeps[] = {
		{0, true, {2, 0, 0}},
		{1.2f, true, {2, 0, 0.7f}},
		{1.6f, false, {0, 0, 0}},
		{3, false, {0, 0, 0}},
	};
	for (const Sweep &s : sweeps) {
		const Vec3 from = {2, 5, s.z};
		Vec3 contact = {-7, -7, -7};
		EXPECT_EQ(capsuleSweptSphereContact(&c, kOrigin, kNoTurn, from, down, 10, 0.5f, contact), s.want) << s.z;
		if (s.want)
			expectVec(contact, s.contact[0], s.contact[1], s.contact[2], 1e-5f, "contact");
	}

	struct Strip {
		Vec3 dir, p;
		bool want;
	};
	// The place along the direction must fall within 0..4, which rules out x = 5 and x = -0.1, and
	// the offset across must not exceed 1. In the vertical cases (1, 2, 1) gives 0.707 * 2 = 1.414
	// and fails, while (1, 2, -1) gives 0 and passes.
	const Strip strips[] = {
		{{1, 0, 0}, {2, 7, 0.5f}, true},   // height does not matter across, c over all three axes
		{{1, 0, 0}, {2, 0, 1.5f}, false},
		{{1, 0, 0}, {2, 0, -1}, true},     // the half width is inclusive
		{{1, 0, 0}, {5, 0, 0}, false},
		{{1, 0, 0}, {-0.1f, 0, 0}, false},
		{{0, 1, 0}, {0.5f, 2, 0.5f}, true}, // vertical: |0.707·(dz + dx)|
		{{0, 1, 0}, {1, 2, 1}, false},
		{{0, 1, 0}, {1, 2, -1}, true},
	};
	for (const Strip &s : strips)
		EXPECT_EQ(pointInSegmentStripXZ(start, s.dir, 4, 1, s.p), s.want) << s.p[0] << "," << s.p[1] << "," << s.p[2];
	(void)zDir;
}

} // namespace
