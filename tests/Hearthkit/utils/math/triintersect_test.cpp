// Triangle–box and triangle–triangle overlap tests, checked against
// separating-axis references written here.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "triintersect.h"

namespace {

// A xorshift generator with fixed seeds, so a failing case number can be reproduced. The state
// must not start at zero, because shifts and xors would keep it there for good.
struct Rng {
	uint32_t s;
	uint32_t next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	// Only the top 24 bits are used, since a float holds them exactly. A draw of 8388608 scales to
	// 0.5, which puts uniform(-4, 4) at 0.
	float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next() >> 8) * (1.0f / 16777216.0f); }
	// Both ends are included: -64 to 64 gives 129 possible values. hi must not be below lo, or the
	// modulus is wrong.
	int intIn(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

// ---- Exact separating-axis reference for integer triangles -------------------

typedef int64_t I3[3];

void isub(const I3 a, const I3 b, I3 o) { for (int k = 0; k < 3; k++) o[k] = a[k] - b[k]; }
// 64-bit integers keep this exact. Edge components reach 128 and normal components 32768, so the
// cross product of two normals can reach 2^31, one past the int32 range.
void icross(const I3 a, const I3 b, I3 o)
{
	o[0] = a[1] * b[2] - a[2] * b[1];
	o[1] = a[2] * b[0] - a[0] * b[2];
	o[2] = a[0] * b[1] - a[1] * b[0];
}
int64_t idot(const I3 a, const I3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
bool izero(const I3 a) { return a[0] == 0 && a[1] == 0 && a[2] == 0; }

// kRefSkip means the reference gives no verdict, and the caller must leave the case out instead of
// counting it as a miss.
enum RefResult { kRefSeparate, kRefOverlap, kRefSkip };

// Largest gap between the projections over the 11 axes, scaled by the axis
// length (in double); > 0 separated, < 0 overlapping.
RefResult triTriReference(const I3 V[3], const I3 U[3], double nearTouch)
{
	I3 ev[3], eu[3], nv, nu, c;
	for (int i = 0; i < 3; i++) {
		// Edges run cyclically, the last from vertex 2 back to vertex 0, so edges 0 and 1 are
		// enough to form the normal.
		isub(V[(i + 1) % 3], V[i], ev[i]);
		isub(U[(i + 1) % 3], U[i], eu[i]);
	}
	icross(ev[0], ev[1], nv);
	icross(eu[0], eu[1], nu);
	if (izero(nv) || izero(nu))
		return kRefSkip;
	// The axes below suit crossing planes only. In coplanar triangles every edge cross product
	// points along the shared normal, so a gap within the plane would go unseen.
	icross(nv, nu, c);
	if (izero(c))
		return kRefSkip; // parallel or coplanar planes
	I3 axes[11];
	int n = 0;
	memcpy(axes[n++], nv, sizeof(I3));
	memcpy(axes[n++], nu, sizeof(I3));
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) {
			icross(ev[i], eu[j], axes[n]);
			// Parallel edges give a zero axis, which would later divide by zero. Leaving n alone
			// lets the next product overwrite it.
			if (!izero(axes[n]))
				n++;
		}
	double best = -1e300;
	for (int a = 0; a < n; a++) {
		int64_t vmin = INT64_MAX, vmax = INT64_MIN, umin = INT64_MAX, umax = INT64_MIN;
		for (int i = 0; i < 3; i++) {
			const int64_t pv = idot(axes[a], V[i]), pu = idot(axes[a], U[i]);
			vmin = pv < vmin ? pv : vmin;
			vmax = pv > vmax ? pv : vmax;
			umin = pu < umin ? pu : umin;
			umax = pu > umax ? pu : umax;
		}
		// Only one of the two differences can be positive. For V over 0 to 2 and U over 5 to 6
		// they are -6 and 3, so the gap is 3.
		const int64_t gap = vmin - umax > umin - vmax ? vmin - umax : umin - vmax;
		const double len = sqrt((double)idot(axes[a], axes[a]));
		// Axis lengths vary widely, so raw gaps can't be compared with each other or with
		// nearTouch until divided by the length.
		const double g = (double)gap / len;
		best = g > best ? g : best;
	}
	// So close to touching, float rounding in the tested functions could tip the answer either
	// way.
	if (fabs(best) <= nearTouch)
		return kRefSkip;
	return best > 0 ? kRefSeparate : kRefOverlap;
}

void toVec3(const I3 a, Vec3 o)
{
	for (int k = 0; k < 3; k++)
		o[k] = (float)a[k] * 0.125f;
}

TEST(TriangleTriangle, AllFormsAgreeWithExactSeparatingAxisReference)
{
	Rng rng{0x1234567u};
	int checked = 0, overlaps = 0, skipped = 0;
	const int kCases = 100000;
	for (int n = 0; n < kCases; n++) {
		I3 V[3], U[3];
		// One shift per case moves U as a whole along x, which varies the distance between the
		// triangles without changing their shape.
		const int shift = rng.intIn(-40, 40);
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < 3; k++) {
				V[i][k] = rng.intIn(-64, 64);
				U[i][k] = rng.intIn(-64, 64) + (k == 0 ? shift : 0);
			}
		// Integer eighths are exact floats; gaps scale by 1/8 as well.
		const RefResult ref = triTriReference(V, U, 1e-6 * 8.0);
		if (ref == kRefSkip) {
			skipped++;
			continue;
		}
		Vec3 v[3], u[3];
		for (int i = 0; i < 3; i++) {
			toVec3(V[i], v[i]);
			toVec3(U[i], u[i]);
		}
		const int want = ref == kRefOverlap;
		// The three forms get the same vertices and must all match the one reference verdict.
		ASSERT_EQ(triangleTriangleOverlap(v[0], v[1], v[2], u[0], u[1], u[2]), want) << "case " << n;
		ASSERT_EQ(triangleTriangleOverlapNoDiv(v[0], v[1], v[2], u[0], u[1], u[2]), want) << "case " << n;
		int cop = -1;
		Vec3 s0, s1;
		ASSERT_EQ(triangleTriangleIntersect(v[0], v[1], v[2], u[0], u[1], u[2], &cop, s0, s1), want) << "case " << n;
		if (want) {
			// The reference has already skipped parallel planes, so an overlap found here can
			// never be coplanar.
			ASSERT_EQ(cop, 0);
			// Both segment ends lie on both planes.
			Vec3 e1, e2, nv, nu;
			subVec3(v[1], v[0], e1);
			subVec3(v[2], v[0], e2);
			crossVec3(e1, e2, nv);
			subVec3(u[1], u[0], e1);
			subVec3(u[2], u[0], e2);
			crossVec3(e1, e2, nu);
			// With unit normals the dot products below are true distances from the planes, so 1e-3
			// means the same for every triangle size.
			normalizeVec3(nv);
			normalizeVec3(nu);
			for (const float *p : {(const float *)s0, (const float *)s1}) {
				Vec3 d;
				subVec3(p, v[0], d);
				ASSERT_NEAR(dotVec3(d, nv), 0.0f, 1e-3f) << "case " << n;
				subVec3(p, u[0], d);
				ASSERT_NEAR(dotVec3(d, nu), 0.0f, 1e-3f) << "case " << n;
			}
			overlaps++;
		}
		checked++;
	}
	// These limits guard the sampling: at most 5 percent may be skipped, and both verdicts must be
	// well represented, or agreement would prove little.
	EXPECT_GT(checked, kCases * 95 / 100);
	EXPECT_GT(overlaps, checked / 10);
	EXPECT_LT(overlaps, checked * 9 / 10);
	(void)skipped;
}

TEST(TriangleTriangle, SharedEdgesVerticesCoplanarAndDisjointIntervals)
{
	struct Case {
		const char *what;
		float v[3][3], u[3][3];
		int want, coplanar; // coplanar -1: flag not written
	};
	// In the intervals-apart row, U cuts z = 0 at x = 0.5 from y = 3.5 to 4.5, while V covers only
	// y = 0 to 0.5 there. In the wholly-above row every U vertex has z > 0, so the function
	// rejects before it reaches the coplanar flag.
	const Case cases[] = {
		{"shared edge, crossing planes", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 1, 0},
		{"shared vertex only", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {-1, 0, 1}, {0, -1, 1}}, 1, 0},
		{"coplanar overlapping", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}}, 1, 1},
		{"coplanar one inside the other", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0.5f, 0.5f, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}}, 1, 1},
		{"coplanar apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 2, 0}, {3, 2, 0}, {2, 3, 0}}, 0, 1},
		{"coplanar sharing an edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 1, 1},
		{"planes cross, intervals apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.5f, 3, -1}, {0.5f, 5, -1}, {0.5f, 4, 1}}, 0, 0},
		{"wholly above the plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}, 0, -1},
		{"piercing", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 1.5f, 1}}, 1, 0},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(triangleTriangleOverlap(c.v[0], c.v[1], c.v[2], c.u[0], c.u[1], c.u[2]), c.want) << c.what;
		EXPECT_EQ(triangleTriangleOverlapNoDiv(c.v[0], c.v[1], c.v[2], c.u[0], c.u[1], c.u[2]), c.want) << c.what;
		// -1 is a value the function doesn't store in these cases, so it shows whether the flag
		// was written at all.
		int cop = -1;
		// The 99s serve the same purpose for the segment: a coplanar pair has no single crossing
		// segment, and the ends must stay as they were.
		Vec3 s0 = {99, 99, 99}, s1 = {99, 99, 99};
		EXPECT_EQ(triangleTriangleIntersect(c.v[0], c.v[1], c.v[2], c.u[0], c.u[1], c.u[2], &cop, s0, s1), c.want) << c.what;
		EXPECT_EQ(cop, c.coplanar) << c.what;
		if (c.coplanar == 1) {
			EXPECT_EQ(s0[0], 99.0f) << c.what << ": segment untouched";
		}
	}
	// The segment of a shared edge is that edge.
	const float v[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, u[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
	int cop;
	Vec3 s0, s1;
	ASSERT_EQ(triangleTriangleIntersect(v[0], v[1], v[2], u[0], u[1], u[2], &cop, s0, s1), 1);
	// The ends may come back in either order, so they are sorted before comparing.
	const float lo = fminf(s0[0], s1[0]), hi = fmaxf(s0[0], s1[0]);
	EXPECT_FLOAT_EQ(lo, 0.0f);
	EXPECT_FLOAT_EQ(hi, 1.0f);
	EXPECT_EQ(s0[1], 0.0f);
	EXPECT_EQ(s0[2], 0.0f);
}

// ---- 2D ------------------------------------------------------------------------

// Separating axis over the six edge normals, in double; exact enough away from touching.
RefResult triTri2DReference(const float t[2][3][2], double nearTouch)
{
	double best = -1e300;
	for (int which = 0; which < 2; which++)
		for (int e = 0; e < 3; e++) {
			const float *a = t[which][e], *b = t[which][(e + 1) % 3];
			// The normal is the edge turned by 90 degrees. Its sign depends on the winding, but
			// the gap is measured in both directions, so either sign works.
			const double nx = (double)b[1] - a[1], ny = (double)a[0] - b[0];
			const double len = sqrt(nx * nx + ny * ny);
			// A zero-length edge has no normal, and the division by len below would fail.
			if (len == 0)
				return kRefSkip;
			double mn[2] = {1e300, 1e300}, mx[2] = {-1e300, -1e300};
			for (int k = 0; k < 2; k++)
				for (int i = 0; i < 3; i++) {
					const double p = (nx * t[k][i][0] + ny * t[k][i][1]) / len;
					mn[k] = p < mn[k] ? p : mn[k];
					mx[k] = p > mx[k] ? p : mx[k];
				}
			// Positive only if one interval ends before the other begins: 0 to 1 against 1.5 to 3
			// gives max(-3, 0.5) = 0.5.
			const double gap = fmax(mn[0] - mx[1], mn[1] - mx[0]);
			best = gap > best ? gap : best;
		}
	if (fabs(best) <= nearTouch)
		return kRefSkip;
	return best > 0 ? kRefSeparate : kRefOverlap;
}

TEST(TriangleTriangle2D, AgreesWithSeparatingAxisReferenceInBothWindings)
{
	Rng rng{0xBEEF01u};
	int checked = 0, overlaps = 0;
	for (int n = 0; n < 100000; n++) {
		float t[2][3][2];
		for (int k = 0; k < 2; k++)
			for (int i = 0; i < 3; i++) {
				t[k][i][0] = rng.uniform(-4, 4) + (k ? rng.uniform(-3, 3) : 0);
				t[k][i][1] = rng.uniform(-4, 4);
			}
		const RefResult ref = triTri2DReference(t, 1e-4);
		if (ref == kRefSkip)
			continue;
		const int want = ref == kRefOverlap;
		ASSERT_EQ(triangleTriangleOverlap2D(t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2]), want) << n;
		// Swapping two vertices in each triangle reverses both windings, and the next call
		// exchanges the triangles. Neither may change the answer.
		ASSERT_EQ(triangleTriangleOverlap2D(t[0][0], t[0][2], t[0][1], t[1][2], t[1][1], t[1][0]), want) << n;
		ASSERT_EQ(triangleTriangleOverlap2D(t[1][0], t[1][1], t[1][2], t[0][0], t[0][1], t[0][2]), want) << n;
		overlaps += want;
		checked++;
	}
	EXPECT_GT(checked, 95000);
	EXPECT_GT(overlaps, checked / 10);
	EXPECT_LT(overlaps, checked * 9 / 10);
}

TEST(TriangleTriangle2D, TouchingTrianglesOverlap)
{
	// Touching counts as overlap. The random test skips such cases, so they are fixed here: edge
	// shares a whole side, vertex shares only (1, 0), and apart starts 0.01 beyond that point.
	const float a[3][2] = {{0, 0}, {1, 0}, {0, 1}};
	const float edge[3][2] = {{1, 0}, {0, 1}, {1, 1}};
	const float vertex[3][2] = {{1, 0}, {2, 0}, {2, 1}};
	const float apart[3][2] = {{1.01f, 0}, {2, 0}, {2, 1}};
	EXPECT_EQ(triangleTriangleOverlap2D(a[0], a[1], a[2], edge[0], edge[1], edge[2]), 1);
	EXPECT_EQ(triangleTriangleOverlap2D(a[0], a[1], a[2], vertex[0], vertex[1], vertex[2]), 1);
	EXPECT_EQ(triangleTriangleOverlap2D(a[0], a[1], a[2], apart[0], apart[1], apart[2]), 0);
}

// ---- Triangle against box ------------------------------------------------------

// 13-axis separating-axis test in double; skip within nearTouch of touching.
RefResult triBoxReference(const Vec3 bmin, const Vec3 size, const float *const tri[3], double nearTouch)
{
	// Everything is moved so the box centre is the origin. The box then projects to a symmetric
	// interval -r to r on every axis.
	double c[3], h[3], v[3][3];
	for (int k = 0; k < 3; k++) {
		h[k] = size[k] * 0.5;
		c[k] = bmin[k] + h[k];
	}
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++)
			v[i][k] = tri[i][k] - c[k];
	double e[3][3];
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++)
			e[i][k] = v[(i + 1) % 3][k] - v[i][k];
	// The axes are 3 box face normals, 1 triangle normal, and 9 cross products of a triangle edge
	// with a box axis.
	double axes[13][3];
	int n = 0;
	for (int k = 0; k < 3; k++) {
		axes[n][0] = axes[n][1] = axes[n][2] = 0;
		axes[n++][k] = 1;
	}
	axes[n][0] = e[0][1] * e[1][2] - e[0][2] * e[1][1];
	axes[n][1] = e[0][2] * e[1][0] - e[0][0] * e[1][2];
	axes[n][2] = e[0][0] * e[1][1] - e[0][1] * e[1][0];
	n++;
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++) {
			double b[3] = {0, 0, 0};
			b[k] = 1;
			axes[n][0] = e[i][1] * b[2] - e[i][2] * b[1];
			axes[n][1] = e[i][2] * b[0] - e[i][0] * b[2];
			axes[n][2] = e[i][0] * b[1] - e[i][1] * b[0];
			n++;
		}
	double best = -1e300;
	for (int a = 0; a < n; a++) {
		const double len = sqrt(axes[a][0] * axes[a][0] + axes[a][1] * axes[a][1] + axes[a][2] * axes[a][2]);
		// An edge parallel to a box axis, or a flat triangle, gives a near-zero axis that
		// separates nothing and can't be normalised.
		if (len < 1e-12)
			continue;
		double mn = 1e300, mx = -1e300;
		for (int i = 0; i < 3; i++) {
			const double p = (axes[a][0] * v[i][0] + axes[a][1] * v[i][1] + axes[a][2] * v[i][2]) / len;
			mn = p < mn ? p : mn;
			mx = p > mx ? p : mx;
		}
		// r is the projected half-size of the box. For a unit cube and the axis (1, 1, 0) it is
		// (0.5 + 0.5) / sqrt(2), about 0.707.
		const double r = (fabs(axes[a][0]) * h[0] + fabs(axes[a][1]) * h[1] + fabs(axes[a][2]) * h[2]) / len;
		// With r = 0.5 and a triangle over 0.8 to 2, this is max(0.3, -2.5) = 0.3, so they are
		// separated.
		const double gap = fmax(mn - r, -r - mx);
		best = gap > best ? gap : best;
	}
	if (fabs(best) <= nearTouch)
		return kRefSkip;
	return best > 0 ? kRefSeparate : kRefOverlap;
}

TEST(TriangleBox, AgreesWithSeparatingAxisReference)
{
	Rng rng{0xC0FFEEu};
	int checked = 0, overlaps = 0;
	for (int n = 0; n < 100000; n++) {
		Vec3 bmin = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
		// Full edge lengths, not half-sizes. They stay at 0.2 or more, so the box is never flat.
		Vec3 size = {rng.uniform(0.2f, 2), rng.uniform(0.2f, 2), rng.uniform(0.2f, 2)};
		Vec3 t[3];
		// Small, medium and large triangles so every stage decides some cases.
		const float spread = (n % 3 == 0) ? 0.5f : (n % 3 == 1 ? 2.0f : 8.0f);
		Vec3 centre = {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < 3; k++)
				t[i][k] = centre[k] + rng.uniform(-spread, spread);
		const float *tri[3] = {t[0], t[1], t[2]};
		const RefResult ref = triBoxReference(bmin, size, tri, 1e-4);
		if (ref == kRefSkip)
			continue;
		const int want = ref == kRefOverlap;
		// Both sides are reduced to true or false, so any nonzero result counts as an overlap.
		ASSERT_EQ(triangleBoxOverlap(bmin, size, t[0], t[1], t[2]) != 0, want != 0) << "case " << n;
		overlaps += want;
		checked++;
	}
	EXPECT_GT(checked, 95000);
	EXPECT_GT(overlaps, checked / 20);
	EXPECT_LT(overlaps, checked * 9 / 10);
}

TEST(TriangleBox, StagesDecideTheTypicalCases)
{
	// Unit-cube space, so the stages can be asked directly.
	const Vec3 inside[3] = {{0, 0, 0}, {5, 5, 5}, {5, 6, 5}};
	EXPECT_EQ(polygonCubeTrivialTests(3, inside, 0), 1) << "a vertex inside";
	const Vec3 beyondFace[3] = {{0.6f, -3, 0}, {0.7f, 3, 1}, {2, 0, -1}};
	EXPECT_EQ(polygonCubeTrivialTests(3, beyondFace, 0), 0) << "all beyond x = 0.5";
	// x + y > 1 for every vertex, though no single face plane rejects them.
	const Vec3 beyondEdge[3] = {{0.6f, 0.45f, 0}, {0.45f, 0.6f, 0.1f}, {0.55f, 0.55f, -0.2f}};
	EXPECT_EQ(polygonCubeTrivialTests(3, beyondEdge, 0), 0) << "beyond one edge bevel";
	// x + y + z > 1.5 for each vertex, every edge bevel passed by some vertex.
	const Vec3 beyondCorner[3] = {{0.49f, 0.49f, 0.6f}, {0.6f, 0.49f, 0.49f}, {0.49f, 0.6f, 0.49f}};
	// A bit left after the AND would mean that all vertices are beyond the same edge bevel. Zero
	// proves that this stage can't reject the triangle, so the rejection below comes from the
	// corner bevels.
	EXPECT_EQ(cubeEdgeBevelOutcode(beyondCorner[0], 0xFFF) & cubeEdgeBevelOutcode(beyondCorner[1], 0xFFF) &
			cubeEdgeBevelOutcode(beyondCorner[2], 0xFFF),
		0);
	EXPECT_EQ(polygonCubeTrivialTests(3, beyondCorner, 0), 0) << "beyond one corner bevel";
	// A big triangle through the middle: no vertex inside, no edge through the cube.
	const Vec3 pierce[3] = {{-10, -10, 0.1f}, {10, -10, 0.1f}, {0, 10, 0.1f}};
	EXPECT_EQ(polygonCubeTrivialTests(3, pierce, 0), -1);
	// With the edges ruled out too, only the plane test can find this overlap.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(segmentCubeOverlap(pierce[i], pierce[(i + 1) % 3]), 0);
	const Vec3 up = {0, 0, 1};
	EXPECT_NE(polygonCubePlaneTest(3, pierce, up, 0), 0) << "pierced by the face";
	EXPECT_NE(polygonCubeOverlap(3, pierce, up, 0, 0), 0);
	const Vec3 zero = {0, 0, 0};
	// Three points on one line have no usable normal. The plane test must then report no piercing,
	// and the full box test must still reach the right answer.
	const Vec3 degenerate[3] = {{-10, 2, 0}, {10, 2, 0}, {0, 2, 0}};
	EXPECT_EQ(polygonCubePlaneTest(3, degenerate, zero, 0), 0) << "zero normal, edges miss";
	const Vec3 bmin = {-1, 5, 0}, bsize = {2, 1, 1};
	EXPECT_EQ(triangleBoxOverlap(bmin, bsize, degenerate[0], degenerate[1], degenerate[2]), 0);
	// A polygon without vertices overlaps nothing, although the array passed holds an inside
	// vertex.
	EXPECT_EQ(polygonCubeTrivialTests(0, inside, 0), 0);
}

TEST(TriangleBox, OutcodesAreStrictAndMasked)
{
	// Exactly 0.5 is still within the cube; only a coordinate beyond it sets a bit. The mask
	// limits which planes are tested.
	const Vec3 onFace = {0.5f, -0.5f, 0.5f};
	EXPECT_EQ(cubeFaceOutcode(onFace, 0x3F), 0);
	const Vec3 out = {0.6f, -0.6f, 0.6f};
	EXPECT_EQ(cubeFaceOutcode(out, 0x3F), 0x01 | 0x08 | 0x10);
	EXPECT_EQ(cubeFaceOutcode(out, 0x08), 0x08);
	const Vec3 onEdge = {0.5f, 0.5f, 0};
	EXPECT_EQ(cubeEdgeBevelOutcode(onEdge, 0xFFF), 0);
	// Three bevels are exceeded: x + y = 1.1, x - z = 1.2 and y - z = 1.1 are all above 1. x + z =
	// 0 is not.
	const Vec3 pastEdge = {0.6f, 0.5f, -0.6f};
	EXPECT_EQ(cubeEdgeBevelOutcode(pastEdge, 0xFFF), 0x001 | 0x040 | 0x400);
	EXPECT_EQ(cubeEdgeBevelOutcode(pastEdge, 0x040), 0x040);
	const Vec3 onCorner = {0.5f, 0.5f, 0.5f};
	EXPECT_EQ(cubeCornerBevelOutcode(onCorner, 0xFF), 0);
	// Only -x + y + z = 1.6 passes the limit of 1.5, so a single bit is set.
	const Vec3 pastCorner = {-0.6f, 0.5f, 0.5f};
	EXPECT_EQ(cubeCornerBevelOutcode(pastCorner, 0xFF), 0x80);
	const Vec3 farCorner = {1, 1, 1};
	EXPECT_EQ(cubeCornerBevelOutcode(farCorner, 0xFF), 0x01);
	// The one bit this point sets is masked out, which leaves nothing.
	EXPECT_EQ(cubeCornerBevelOutcode(farCorner, 0xFE), 0);
}

TEST(TriangleBox, NonCubicBoxEqualsMappedUnitCube)
{
	Rng rng{77u};
	const Vec3 bmin = {1, -2, 10}, size = {4, 0.5f, 2};
	for (int n = 0; n < 2000; n++) {
		Vec3 t[3], w[3];
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < 3; k++) {
				// In box units 0 to 1 is inside, so vertices fall up to one and a half box lengths
				// outside on either side.
				t[i][k] = bmin[k] + size[k] * rng.uniform(-1.5f, 2.5f);
				// Maps the box onto the unit cube. On x, with minimum 1 and size 4, 1 becomes (1 -
				// 3) / 4 = -0.5 and 5 becomes 0.5.
				w[i][k] = (t[i][k] - (bmin[k] + size[k] / 2)) / size[k];
			}
		// The normal is taken from the mapped vertices, because unequal scaling tilts a plane and
		// a normal from the original space would no longer fit.
		Vec3 e1, e2, nrm;
		subVec3(w[1], w[0], e1);
		subVec3(w[2], w[1], e2);
		crossVec3(e1, e2, nrm);
		normalizeVec3(nrm);
		ASSERT_EQ(triangleBoxOverlap(bmin, size, t[0], t[1], t[2]), polygonCubeOverlap(3, w, nrm, 0, 0)) << n;
	}
}

TEST(TriangleBox, PolygonContainsPointCountsWindingEitherWay)
{
	const Vec3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
	// The same square listed the other way round. It is paired with the opposite normal, so each
	// normal still agrees with its vertex order.
	const Vec3 reversed[4] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
	const Vec3 up = {0, 0, 1}, down = {0, 0, -1};
	const Vec3 in = {0.2f, 0.3f, 0}, outside = {2, 0, 0};
	EXPECT_NE(polygonContainsPoint3(4, square, up, in), 0);
	EXPECT_NE(polygonContainsPoint3(4, reversed, down, in), 0);
	EXPECT_EQ(polygonContainsPoint3(4, square, up, outside), 0);
	EXPECT_EQ(polygonContainsPoint3(4, reversed, down, outside), 0);
	// A square in the YZ plane, dominant axis x.
	const Vec3 side[4] = {{3, -1, -1}, {3, 1, -1}, {3, 1, 1}, {3, -1, 1}};
	const Vec3 xn = {1, 0, 0}, sideIn = {3, 0.5f, -0.5f}, sideOut = {3, 1.5f, 0};
	EXPECT_NE(polygonContainsPoint3(4, side, xn, sideIn), 0);
	EXPECT_EQ(polygonContainsPoint3(4, side, xn, sideOut), 0);
}

} // namespace
