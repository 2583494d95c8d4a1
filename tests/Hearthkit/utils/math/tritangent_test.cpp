// Triangle tangent frames, normals, areas and clipped 2D areas.
#include <math.h>
#include <stdint.h>

#include <vector>

#include "hk_test.h"
#include "rotation.h"
#include "tritangent.h"

namespace {

// Checks the triangle helpers against values worked out by hand, and triAreaInBox2D also against a
// slow polygon clipper. Most tests share the unit right triangle kV0, kV1, kV2 with matching UVs,
// so the expected frame rows are plain axes. The random area test draws corners from this
// generator, whose fixed seed makes a failing case number repeatable. uniform drops the low 8 bits
// of the state, and the 24 bits left fit a float exactly.
struct Rng {
	uint32_t s;
	float uniform(float lo, float hi)
	{
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(s >> 8) * (1.0f / 16777216.0f);
	}
};

// Compares with an absolute tolerance of 1e-6, so it cannot tell 0 from -0; sign bits need a
// separate check.
void expectRow(const Vec3 r, float x, float y, float z, const char *what)
{
	EXPECT_NEAR(r[0], x, 1e-6f) << what;
	EXPECT_NEAR(r[1], y, 1e-6f) << what;
	EXPECT_NEAR(r[2], z, 1e-6f) << what;
}

// Right triangle in the xy plane with unit legs. Its edge cross product is (0, 0, 1), and its UVs
// equal its x and y, so u runs along X and v along Y.
const Vec3 kV0 = {0, 0, 0}, kV1 = {1, 0, 0}, kV2 = {0, 1, 0};
const Vec2 kUv0 = {0, 0}, kUv1 = {1, 0}, kUv2 = {0, 1};

TEST(TriTangent, NormalAreaOfUnitAndDegenerateTriangles)
{
	Vec3 n;
	EXPECT_FLOAT_EQ(triangleNormalArea(kV0, kV1, kV2, n), 0.5f);
	expectRow(n, 0, 0, 1, "normal");
	// Edges (0, 0, 4) and (0, 3, 0) have the cross product (-12, 0, 0): half its length is 6 and
	// its direction is -X.
	const Vec3 big[3] = {{0, 0, 0}, {0, 0, 4}, {0, 3, 0}};
	EXPECT_FLOAT_EQ(triangleNormalArea(big[0], big[1], big[2], n), 6.0f);
	expectRow(n, -1, 0, 0, "normal of the 3-4 triangle");
	// n still holds (-1, 0, 0) from the call before, so the zeros below must have been written by
	// this one.
	const Vec3 p = {2, 3, 4};
	EXPECT_EQ(triangleNormalArea(p, p, p, n), 0.0f);
	expectRow(n, 0, 0, 0, "zero cross product left as it is");
}

TEST(TriTangent, CoreFrameAndMirroredMapping)
{
	Mat3 m;
	const Vec3 n = {0, 0, 1};
	tangentBasisCore(m, kV0, kV1, kV2, kUv0, kUv1, kUv2, n);
	expectRow(m[0], 1, 0, 0, "tangent");
	expectRow(m[1], 0, 1, 0, "binormal");
	expectRow(m[2], 0, 0, 1, "normal");
	// Swapping the last two UVs makes u grow along Y and v along X. Row 2 stays n, although the
	// cross product of rows 0 and 1 is now (0, 0, -1).
	tangentBasisCore(m, kV0, kV1, kV2, kUv0, kUv2, kUv1, n);
	expectRow(m[0], 0, 1, 0, "mirrored tangent");
	expectRow(m[1], 1, 0, 0, "mirrored binormal");
	expectRow(m[2], 0, 0, 1, "mirrored normal");
	// det 0 falls back to an edge: u grows along e1 only.
	const Vec2 a = {0, 0}, b = {2, 0}, c = {4, 0};
	tangentBasisCore(m, kV0, kV1, kV2, a, b, c, n);
	expectRow(m[0], 1, 0, 0, "edge tangent");
	// All UVs equal: the frame of n.
	const Vec3 tilted = {0.3f, 0.8f, -0.52f};
	Mat3 want;
	createMat3FromDir(want, tilted);
	tangentBasisCore(m, kV0, kV1, kV2, a, a, a, tilted);
	// Compared exactly: the fallback has to give the very matrix createMat3FromDir builds, not
	// just a close one.
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_EQ(m[i][j], want[i][j]) << i << j;
}

// Runs tangentBasisCore on UVs flipped by hand and tangentBasis on the raw UVs with flipV, then
// compares the two. Rows 0 and 2 must be equal and row 1 must be its exact negative.
TEST(TriTangent, TangentBasisNegatesTheBinormalInEveryCase)
{
	struct Case {
		const char *what;
		Vec2 uv[3];
		int flipV;
	};
	const Case cases[] = {
		{"plain", {{0, 0}, {1, 0}, {0, 1}}, 0},
		{"flipped v", {{0, 0}, {1, 0}, {0, 1}}, 1},
		{"mirrored", {{0, 0}, {0, 1}, {1, 0}}, 0},
		{"edge fallback", {{0, 0}, {2, 0}, {4, 0}}, 0},
		{"frame of n", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, 0},
		{"frame of n, flipped", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, 1},
	};
	// Unit length, but tilted away from the triangle's own normal (0, 0, 1).
	const Vec3 n = {0, 0.6f, 0.8f};
	for (const Case &c : cases) {
		Vec2 uv[3];
		for (int i = 0; i < 3; i++) {
			uv[i][0] = c.uv[i][0];
			uv[i][1] = c.flipV ? 1.0f - c.uv[i][1] : c.uv[i][1];
		}
		Mat3 core, m;
		tangentBasisCore(core, kV0, kV1, kV2, uv[0], uv[1], uv[2], n);
		tangentBasis(m, kV0, kV1, kV2, c.uv[0], c.uv[1], c.uv[2], n, c.flipV);
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(m[0][k], core[0][k]) << c.what;
			EXPECT_EQ(m[2][k], core[2][k]) << c.what;
			EXPECT_EQ(m[1][k], -core[1][k]) << c.what;
			// 0 == -0 holds, so the comparison above would accept a zero that was not negated.
			// Only the sign bit shows it.
			EXPECT_NE(signbit(m[1][k]), signbit(core[1][k])) << c.what << ": every sign bit flipped";
		}
	}
	Mat3 m;
	tangentBasis(m, kV0, kV1, kV2, kUv0, kUv1, kUv2, n, 0);
	expectRow(m[1], 0, -1, 0, "binormal of the plain mapping");
}

TEST(TriTangent, OrthonormalBasisFacesTheGivenNormal)
{
	Mat3 m;
	const Vec3 up = {0, 0, 1}, down = {0, 0, -1};
	tangentBasisOrthonormal(m, kV0, kV1, kV2, kUv0, kUv1, kUv2, up, 0);
	expectRow(m[0], 1, 0, 0, "tangent");
	expectRow(m[1], 0, 1, 0, "binormal");
	expectRow(m[2], 0, 0, 1, "normal");
	// The triangle's own normal is (0, 0, 1), so with n pointing down row 2 has to turn round. The
	// last argument is 1 here, and row 1 comes out as (0, -1, 0).
	tangentBasisOrthonormal(m, kV0, kV1, kV2, kUv0, kUv1, kUv2, down, 1);
	expectRow(m[2], 0, 0, -1, "normal turned toward n");
	expectRow(m[1], 0, -1, 0, "binormal negated on request");
	// No UV area: frame of n, row 1 rebuilt from rows 2 and 0.
	const Vec3 n = {0.6f, 0, 0.8f};
	tangentBasisOrthonormal(m, kV0, kV1, kV2, kUv0, kUv0, kUv0, n, 0);
	Mat3 want;
	createMat3FromDir(want, n);
	Vec3 r1;
	// The order matters: row 2 cross row 0 gives +row 1 of a right-handed frame, and swapping the
	// operands would negate it.
	crossVec3(want[2], want[0], r1);
	for (int k = 0; k < 3; k++) {
		EXPECT_NEAR(m[0][k], want[0][k], 1e-6f);
		EXPECT_NEAR(m[1][k], r1[k], 1e-6f);
		EXPECT_NEAR(m[2][k], want[2][k], 1e-6f);
	}
}

TEST(TriTangent, TangentsFromUVBothPrecisions)
{
	const Vec3 pos[3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}};
	const Vec2 uv[3] = {{0, 0}, {1, 0}, {0, 1}};
	Vec3 t, b;
	// One unit of u spans the edge of length 2 and one unit of v the edge of length 3, so the
	// results keep those lengths.
	triangleTangentsFromUV(pos, uv, t, b);
	expectRow(t, 2, 0, 0, "tangent not normalised");
	expectRow(b, 0, 0, 3, "binormal not normalised");
	const Vec2 tiny[3] = {{0, 0}, {0.03f, 0}, {0, 0.03f}}; // det 0.0009
	triangleTangentsFromUV(pos, tiny, t, b);
	expectRow(t, 0, 0, 0, "below the limit");
	expectRow(b, 0, 0, 0, "below the limit");
	const Vec3d posd[3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}};
	const Vec2d tinyd[3] = {{0, 0}, {0.03, 0}, {0, 0.03}};
	Vec3d td, bd;
	triangleTangentsFromUVd(posd, tinyd, td, bd);
	// The same UV size that the float version turns to zero is still accepted here: 2 / 0.03 is
	// about 66.7.
	EXPECT_NEAR(td[0], 2 / 0.03, 1e-9);
	EXPECT_NEAR(bd[2], 3 / 0.03, 1e-9);
	const Vec2d flat[3] = {{0, 0}, {1e-7, 0}, {0, 1e-7}}; // det 1e-14
	triangleTangentsFromUVd(posd, flat, td, bd);
	// td and bd held large values from the previous call, so these zeros show that the outputs are
	// cleared on rejection.
	EXPECT_EQ(td[0], 0.0);
	EXPECT_EQ(bd[2], 0.0);
	Vec2 f = {0.25f, 0.25f};
	flipTexV(f);
	EXPECT_EQ(f[0], 0.25f);
	EXPECT_EQ(f[1], 0.75f);
}

TEST(TriTangent, BarycentricXZ)
{
	// The corner heights 5, -1 and 2 differ, and the first point has y = 9, so a result that used
	// y would miss the expected weights.
	const Vec3 a = {0, 5, 0}, b = {4, -1, 0}, c = {0, 2, 4};
	struct Case {
		Vec3 p;
		int ok;
		Vec3 w;
	};
	const Case cases[] = {
		{{0, 9, 0}, 1, {1, 0, 0}},
		{{4, 0, 0}, 1, {0, 1, 0}},
		{{0, 0, 4}, 1, {0, 0, 1}},
		{{2, 0, 0}, 1, {0.5f, 0.5f, 0}},   // on an edge
		{{1, 0, 1}, 1, {0.5f, 0.25f, 0.25f}},
		{{3, 0, 3}, 0, {0, 0, 0}},         // outside
		{{-0.1f, 0, 1}, 0, {0, 0, 0}},
	};
	for (const Case &k : cases) {
		for (int wind = 0; wind < 2; wind++) {
			Vec3 w = {-1, -1, -1};
			// Exchanging b and c reverses the winding. The answer must stay the same, with weights
			// 1 and 2 trading places. For (1, 1) the weights are 1 - 1/4 - 1/4 = 0.5, then 0.25
			// and 0.25.
			const int ok = wind ? barycentricXZ(a, c, b, k.p, w) : barycentricXZ(a, b, c, k.p, w);
			EXPECT_EQ(ok, k.ok) << k.p[0] << "," << k.p[2];
			if (ok) {
				EXPECT_NEAR(w[0], k.w[0], 1e-6f);
				EXPECT_NEAR(w[1], wind ? k.w[2] : k.w[1], 1e-6f);
				EXPECT_NEAR(w[2], wind ? k.w[1] : k.w[2], 1e-6f);
			}
		}
	}
	const Vec3 p = {1, 0, 1};
	Vec3 w;
	EXPECT_EQ(barycentricXZ(a, a, c, p, w), 0) << "no area";
}

TEST(TriTangent, RectOutcodeAndEdgeClip)
{
	const Vec2 mn = {0, 0}, mx = {2, 1};
	const struct {
		Vec2 p;
		// Bit 1 is left of the box, 2 right, 4 below and 8 above, so (-1, 2) gives 1 + 8 = 9.
		// Points on the border, such as (0, 1), count as inside.
		int code;
	} codes[] = {{{1, 0.5f}, 0}, {{0, 1}, 0}, {{-1, 0.5f}, 1}, {{3, 0.5f}, 2}, {{1, -1}, 4}, {{1, 2}, 8}, {{-1, 2}, 9}, {{3, -1}, 6}};
	for (const auto &c : codes)
		EXPECT_EQ(rectOutcode2D(c.p, mn, mx), c.code);
	const Vec2 p0 = {-1, -1}, p1 = {3, 1};
	Vec2 o;
	// Edges 0 to 3 are min x, max x, min y and max y. The line is y = -1 + (x + 1) / 2, so x = 0
	// gives y = -0.5. That lies below the box: only the chosen edge is applied.
	clipToRectEdge2D(0, p0, p1, mn, mx, o);
	EXPECT_FLOAT_EQ(o[0], 0);
	EXPECT_FLOAT_EQ(o[1], -0.5f);
	clipToRectEdge2D(1, p0, p1, mn, mx, o);
	EXPECT_FLOAT_EQ(o[0], 2);
	EXPECT_FLOAT_EQ(o[1], 0.5f);
	clipToRectEdge2D(2, p0, p1, mn, mx, o);
	EXPECT_FLOAT_EQ(o[0], 1);
	EXPECT_FLOAT_EQ(o[1], 0);
	clipToRectEdge2D(3, p0, p1, mn, mx, o);
	EXPECT_FLOAT_EQ(o[0], 3);
	EXPECT_FLOAT_EQ(o[1], 1);
}

// Sutherland–Hodgman clip of the triangle by the rectangle, shoelace area.
double clippedAreaReference(const Vec2 t[3], const Vec2 mn, const Vec2 mx)
{
	std::vector<std::pair<double, double>> poly = {{t[0][0], t[0][1]}, {t[1][0], t[1][1]}, {t[2][0], t[2][1]}};
	// Each pass cuts the polygon by one side of the box, in the order min x, max x, min y, max y.
	for (int e = 0; e < 4; e++) {
		const int axis = e < 2 ? 0 : 1;
		const double bound = (e & 1) ? mx[axis] : mn[axis];
		auto inside = [&](const std::pair<double, double> &p) {
			const double v = axis ? p.second : p.first;
			return (e & 1) ? v <= bound : v >= bound;
		};
		std::vector<std::pair<double, double>> out;
		for (size_t i = 0; i < poly.size(); i++) {
			const auto &a = poly[i], &b = poly[(i + 1) % poly.size()];
			const bool ia = inside(a), ib = inside(b);
			if (ia)
				out.push_back(a);
			if (ia != ib) {
				const double av = axis ? a.second : a.first, bv = axis ? b.second : b.first;
				// One end is inside and the other is not, so av and bv differ and the division is
				// defined.
				const double f = (bound - av) / (bv - av);
				out.push_back({a.first + (b.first - a.first) * f, a.second + (b.second - a.second) * f});
			}
		}
		poly = out;
		if (poly.empty())
			return 0;
	}
	double s = 0;
	for (size_t i = 0; i < poly.size(); i++) {
		const auto &a = poly[i], &b = poly[(i + 1) % poly.size()];
		s += a.first * b.second - b.first * a.second;
	}
	// The sum is signed by winding, so the absolute value makes both orders agree.
	return fabs(s) / 2;
}

TEST(TriTangent, AreaInBoxAgreesWithPolygonClipping)
{
	Rng rng{2024u};
	const Vec2 mn = {-1, -0.5f}, mx = {1.5f, 1};
	int partial = 0;
	for (int n = 0; n < 100000; n++) {
		Vec2 t[3];
		// Alternates compact triangles with ones that reach well past the box.
		const float spread = (n & 1) ? 1.5f : 4.0f;
		for (int i = 0; i < 3; i++) {
			t[i][0] = rng.uniform(-spread, spread);
			t[i][1] = rng.uniform(-spread, spread);
		}
		const double want = clippedAreaReference(t, mn, mx);
		const float got = triAreaInBox2D(t[0], t[1], t[2], mn, mx);
		ASSERT_NEAR(got, want, 1e-5) << "case " << n;
		// The bitwise ORs bind tighter than &&: this counts triangles with some area in the box
		// and at least one corner outside it.
		if (want > 0 && rectOutcode2D(t[0], mn, mx) | rectOutcode2D(t[1], mn, mx) | rectOutcode2D(t[2], mn, mx))
			partial++;
	}
	// Makes sure that enough cases were really clipped; agreement on untouched or missed triangles
	// alone would prove little.
	EXPECT_GT(partial, 30000);
}

TEST(TriTangent, AreaInBoxFixedCases)
{
	const Vec2 mn = {0, 0}, mx = {1, 1};
	const Vec2 in[3] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.5f}};
	EXPECT_NEAR(triAreaInBox2D(in[0], in[1], in[2], mn, mx), 0.16f, 1e-6f);
	const Vec2 beyond[3] = {{2, 0}, {3, 0}, {2, 1}};
	EXPECT_EQ(triAreaInBox2D(beyond[0], beyond[1], beyond[2], mn, mx), 0.0f);
	// The long side x + y = 2 passes through (1, 1), so the triangle covers the whole unit box.
	const Vec2 corner[3] = {{0, 0}, {2, 0}, {0, 2}};
	EXPECT_NEAR(triAreaInBox2D(corner[0], corner[1], corner[2], mn, mx), 1.0f, 1e-6f);
	const Vec2 mn2 = {-1, -1}, mx2 = {1, 1};
	// No corner lies in the box, yet at y = 1 the triangle is still 4.5 wide on each side of x =
	// 0, so the full 2 by 2 area counts.
	const Vec2 around[3] = {{-10, -10}, {10, -10}, {0, 10}};
	EXPECT_NEAR(triAreaInBox2D(around[0], around[1], around[2], mn2, mx2), 4.0f, 1e-5f);
}

} // namespace
