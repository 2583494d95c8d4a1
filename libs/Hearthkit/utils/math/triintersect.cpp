// Triangle–box and triangle–triangle overlap tests.
#include "triintersect.h"

#include <math.h>

// ---- Unit-cube outcodes -------------------------------------------------------

int cubeFaceOutcode(const Vec3 p, int mask)
{
	// The cube is centred on the origin with half-size 0.5. Each bit marks a point beyond one
	// face, and a point exactly on a face sets none. (0.7, 0, -0.6) gives 0x21; mask keeps only
	// the planes the caller still cares about.
	int c = 0;
	if (p[0] > 0.5f) c |= 0x01;
	if (p[0] < -0.5f) c |= 0x02;
	if (p[1] > 0.5f) c |= 0x04;
	if (p[1] < -0.5f) c |= 0x08;
	if (p[2] > 0.5f) c |= 0x10;
	if (p[2] < -0.5f) c |= 0x20;
	return c & mask;
}

int cubeEdgeBevelOutcode(const Vec3 p, int mask)
{
	// Each of these twelve planes touches the cube along one edge, as x + y = 1 does at x = y =
	// 0.5, so a set bit proves the point is outside.
	const float x = p[0], y = p[1], z = p[2];
	int c = 0;
	if (x + y > 1.0f) c |= 0x001;
	if (x + y < -1.0f) c |= 0x002;
	if (x - y > 1.0f) c |= 0x004;
	if (x - y < -1.0f) c |= 0x008;
	if (x + z > 1.0f) c |= 0x010;
	if (x + z < -1.0f) c |= 0x020;
	if (x - z > 1.0f) c |= 0x040;
	if (x - z < -1.0f) c |= 0x080;
	if (y + z > 1.0f) c |= 0x100;
	if (y + z < -1.0f) c |= 0x200;
	if (y - z > 1.0f) c |= 0x400;
	if (y - z < -1.0f) c |= 0x800;
	return c & mask;
}

int cubeCornerBevelOutcode(const Vec3 p, int mask)
{
	// Eight planes, each touching the cube at a single corner, such as x + y + z = 1.5 at (0.5,
	// 0.5, 0.5).
	const float x = p[0], y = p[1], z = p[2];
	int c = 0;
	if (x + y + z > 1.5f) c |= 0x01;
	if (x + y + z < -1.5f) c |= 0x02;
	if (x + y - z > 1.5f) c |= 0x04;
	if (x + y - z < -1.5f) c |= 0x08;
	if (x - y + z > 1.5f) c |= 0x10;
	if (x - y + z < -1.5f) c |= 0x20;
	if (x - y - z > 1.5f) c |= 0x40;
	if (x - y - z < -1.5f) c |= 0x80;
	return c & mask;
}

// ---- Polygon against the unit cube --------------------------------------------

int polygonCubeTrivialTests(int n, const Vec3 *w, int vertsOutside)
{
	// Returns 1 for a vertex in the cube, 0 when a plane separates the polygon from it, and -1
	// when these cheap tests cannot decide. An empty polygon counts as apart.
	if (n < 1)
		return 0;
	// A nonzero vertsOutside is the caller's word that no vertex lies in the cube, so the search
	// for one is skipped.
	if (!vertsOutside) {
		int all = 0x3F;
		for (int i = 0; i < n; i++) {
			const int c = cubeFaceOutcode(w[i], 0x3F);
			if (c == 0)
				return 1;
			// A bit survives only if every vertex is beyond that same face; vertices outside
			// different faces prove nothing.
			all &= c;
		}
		if (all)
			return 0;
	} else {
		int mask = 0x3F;
		for (int i = 0; i < n && mask; i++)
			mask = cubeFaceOutcode(w[i], mask);
		if (mask)
			return 0;
	}
	// Starts with all twelve planes and keeps those that every vertex so far lies beyond, stopping
	// as soon as none is left.
	int mask = 0xFFF;
	for (int i = 0; i < n && mask; i++)
		mask = cubeEdgeBevelOutcode(w[i], mask);
	if (mask)
		return 0;
	mask = 0xFF;
	for (int i = 0; i < n; i++) {
		mask = cubeCornerBevelOutcode(w[i], mask);
		// No corner plane separates the polygon either, so the answer is left to
		// polygonCubePlaneTest. Finishing the loop means one plane does separate.
		if (!mask)
			return -1;
	}
	return 0;
}

// Zero maps to +1, never 0, so a sign vector built from this always points at a cube corner.
static inline float signOf(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

// Separating-axis test of a segment against the unit cube: first the three face axes, then the
// cross products of the segment with them. Touching counts as overlap.
int segmentCubeOverlap(const Vec3 a, const Vec3 b)
{
	Vec3 e, s;
	subVec3(b, a, e);
	for (int k = 0; k < 3; k++)
		s[k] = signOf(e[k]);
	// Multiplying by the direction's sign makes a the low end and b the high end on each axis, so
	// two comparisons cover both faces.
	for (int k = 0; k < 3; k++)
		if (a[k] * s[k] > 0.5f || b[k] * s[k] < -0.5f)
			return 0;
	static const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
	for (const auto &pr : pairs) {
		const int i = pr[0], j = pr[1];
		// lhs measures how far the line passes from the centre and rhs how far the cube reaches;
		// squaring removes their signs. From (1, 0.2, 0) to (0.2, 1, 0) they are 0.96 and -0.8,
		// and 0.9216 > 0.64 means a miss.
		const float lhs = a[i] * e[j] - a[j] * e[i];
		const float rhs = (s[j] * e[i] + s[i] * e[j]) * 0.5f;
		if (lhs * lhs > rhs * rhs)
			return 0;
	}
	return 1;
}

int polygonContainsPoint3(int n, const Vec3 *w, const Vec3 normal, const Vec3 p)
{
	// The polygon is projected along the normal's largest component, which keeps its projection
	// from collapsing to a line. p is expected to lie in the polygon's plane, since its coordinate
	// on that axis is ignored.
	const float ax = fabsf(normal[0]), ay = fabsf(normal[1]), az = fabsf(normal[2]);
	int k;
	if (ax > az)
		k = ax > ay ? 0 : 1;
	else
		k = ay > az ? 1 : 2;
	int u, v;
	// Swapping the two axes for a negative component keeps the winding direction the same in the
	// projection.
	if (normal[k] >= 0.0f) {
		u = (k + 2) % 3;
		v = (k + 1) % 3;
	} else {
		u = (k + 1) % 3;
		v = (k + 2) % 3;
	}
	// Signed count of edges crossing the line through p on one side of it. Nonzero means inside,
	// and callers must not assume it is 1.
	int count = 0;
	for (int i = 0; i < n; i++) {
		const float *q = w[i];
		const float *r = w[(i + 1) % n];
		const int h = p[v] < r[v];
		const int g = p[v] < q[v];
		// Both ends are on the same side of p along v, so the edge cannot cross. The strict
		// comparison gives a shared vertex to one side, so it is not counted twice.
		if (h == g)
			continue;
		const int hg = h - g;
		if (r[u] <= p[u] && q[u] <= p[u]) {
			count += hg;
		} else if (r[u] > p[u] && q[u] > p[u]) {
			// This asks whether the crossing lies at or before p. The factor hg makes the v
			// difference positive, so the comparison needs no division and keeps its direction.
			continue;
		} else if ((p[u] - q[u]) * (float)hg * (r[v] - q[v]) >= (p[v] - q[v]) * (float)hg * (r[u] - q[u])) {
			count += hg;
		}
	}
	return count;
}

int polygonCubePlaneTest(int n, const Vec3 *w, const Vec3 normal, int edgesOutside)
{
	// A polygon can meet the cube through an edge or with its interior alone; the edges come first
	// unless the caller has ruled them out.
	if (!edgesOutside)
		for (int i = 0; i < n; i++)
			if (segmentCubeOverlap(w[i], w[(i + 1) % n]))
				return 1;
	// A zero normal defines no plane and would make the division below 0 / 0.
	if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f)
		return 0;
	Vec3 s = {signOf(normal[0]), signOf(normal[1]), signOf(normal[2])};
	// s points along the cube diagonal closest to the normal, so the divisor is the sum of the
	// normal's absolute components. For normal (0, 1, 0) and w[0].y = 0.3, t is 0.3 and p is (0.3,
	// 0.3, 0.3).
	const float t = dotVec3(w[0], normal) / dotVec3(s, normal);
	// Positive exactly when t is outside -0.5 to 0.5, where the diagonal meets the plane beyond
	// the cube and the plane misses it.
	if ((t + 0.5f) * (t - 0.5f) > 0.0f)
		return 0;
	Vec3 p;
	scaleVec3(s, t, p);
	return polygonContainsPoint3(n, w, normal, p);
}

int polygonCubeOverlap(int n, const Vec3 *w, const Vec3 normal, int vertsOutside, int edgesOutside)
{
	// Only -1 needs the costlier test. Overlap is any nonzero result, because
	// polygonContainsPoint3 supplies some of them.
	const int r = polygonCubeTrivialTests(n, w, vertsOutside);
	if (r == -1)
		return polygonCubePlaneTest(n, w, normal, edgesOutside);
	return r;
}

// box is the minimum corner and size the full extent. The triangle is mapped so that the box
// becomes the unit cube, which needs each size component to be nonzero.
int triangleBoxOverlap(const Vec3 box, const Vec3 size, const Vec3 a, const Vec3 b, const Vec3 c)
{
	const float *src[3] = {a, b, c};
	Vec3 w[3];
	for (int v = 0; v < 3; v++)
		for (int k = 0; k < 3; k++) {
			// With box 2 and size 4 the centre is 4, so a coordinate of 6 maps to 0.5, exactly on
			// the face.
			const float m = box[k] + size[k] / 2.0f;
			w[v][k] = (src[v][k] - m) / size[k];
		}
	// The normal is taken after scaling, since unequal sizes change the triangle's direction.
	Vec3 e1, e2, normal;
	subVec3(w[1], w[0], e1);
	subVec3(w[2], w[1], e2);
	crossVec3(e1, e2, normal);
	normalizeVec3(normal);
	const int r = polygonCubeTrivialTests(3, w, 0);
	if (r == -1)
		return polygonCubePlaneTest(3, w, normal, 0);
	return r;
}

// ---- Triangle against triangle ----------------------------------------------

static const float kPlaneEpsilon = 1e-6f;

// Projection indices of the two axes other than N's dominant one.
static void coplanarAxes(const Vec3 N, int *i0, int *i1)
{
	// Dropping the dominant axis leaves the projection with the largest area, so the 2D tests stay
	// well conditioned.
	const float ax = fabsf(N[0]), ay = fabsf(N[1]), az = fabsf(N[2]);
	if (ax > ay) {
		if (ax > az) { *i0 = 1; *i1 = 2; }      // x dominant
		else { *i0 = 0; *i1 = 1; }              // z dominant
	} else {
		if (az > ay) { *i0 = 0; *i1 = 1; }      // z dominant
		else { *i0 = 0; *i1 = 2; }              // y dominant
	}
}

// Edge (V0, V0 + A) against edge (U0, U1), Möller's edge–edge test.
static int edgeEdgeTest(const Vec3 V0, float Ax, float Ay, const Vec3 U0, const Vec3 U1, int i0, int i1)
{
	const float Bx = U0[i0] - U1[i0], By = U0[i1] - U1[i1];
	const float Cx = V0[i0] - U0[i0], Cy = V0[i1] - U0[i1];
	// f is 0 for parallel or zero-length edges, which then report no crossing. Otherwise d/f and
	// e/f are the positions along the V and U edges, and both must lie in 0 to 1; comparing
	// against f avoids dividing.
	const float f = Ay * Bx - Ax * By;
	const float d = By * Cx - Bx * Cy;
	if ((f > 0 && d >= 0 && d <= f) || (f < 0 && d <= 0 && d >= f)) {
		const float e = Ax * Cy - Ay * Cx;
		if (f > 0) {
			if (e >= 0 && e <= f)
				return 1;
		} else {
			if (e <= 0 && e >= f)
				return 1;
		}
	}
	return 0;
}

static int edgeAgainstTriEdges(const Vec3 V0, const Vec3 V1, const Vec3 U0, const Vec3 U1, const Vec3 U2, int i0, int i1)
{
	const float Ax = V1[i0] - V0[i0], Ay = V1[i1] - V0[i1];
	return edgeEdgeTest(V0, Ax, Ay, U0, U1, i0, i1) || edgeEdgeTest(V0, Ax, Ay, U1, U2, i0, i1) ||
		edgeEdgeTest(V0, Ax, Ay, U2, U0, i0, i1);
}

static float edgeSide(const Vec3 P, const Vec3 A, const Vec3 B, int i0, int i1)
{
	// Evaluates the line through A and B at P: the sign gives the side, and 0 means P is on the
	// line.
	const float a = B[i1] - A[i1];
	const float b = -(B[i0] - A[i0]);
	const float c = -a * A[i0] - b * A[i1];
	return a * P[i0] + b * P[i1] + c;
}

static int pointInTri(const Vec3 V0, const Vec3 U0, const Vec3 U1, const Vec3 U2, int i0, int i1)
{
	const float d0 = edgeSide(V0, U0, U1, i0, i1);
	const float d1 = edgeSide(V0, U1, U2, i0, i1);
	const float d2 = edgeSide(V0, U2, U0, i0, i1);
	// Equal signs mean the point is inside whichever way the triangle winds. Points on an edge
	// fail, so the edge tests have to run first.
	return d0 * d1 > 0.0f && d0 * d2 > 0.0f;
}

int triangleTriangleCoplanar(const Vec3 N, const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2)
{
	int i0, i1;
	coplanarAxes(N, &i0, &i1);
	if (edgeAgainstTriEdges(V0, V1, U0, U1, U2, i0, i1) || edgeAgainstTriEdges(V1, V2, U0, U1, U2, i0, i1) ||
		edgeAgainstTriEdges(V2, V0, U0, U1, U2, i0, i1))
		return 1;
	// With no edges crossing, the triangles are apart or one contains the other, so one vertex
	// from each settles it.
	return pointInTri(V0, U0, U1, U2, i0, i1) || pointInTri(U0, V0, V1, V2, i0, i1);
}

namespace {

// Plane of (P0, P1, P2) and the signed distances of Q0..Q2 from it, near-zero
// ones set to 0. Returns 0 when all three lie strictly on one side.
int planeDistances(const Vec3 P0, const Vec3 P1, const Vec3 P2, const Vec3 Q0, const Vec3 Q1, const Vec3 Q2,
	Vec3 N, float d[3])
{
	Vec3 e1, e2;
	subVec3(P1, P0, e1);
	subVec3(P2, P0, e2);
	crossVec3(e1, e2, N);
	// N is not normalised, so the distances carry the length of N, and the epsilon applies to
	// these scaled values.
	const float dp = -dotVec3(N, P0);
	const float *q[3] = {Q0, Q1, Q2};
	for (int i = 0; i < 3; i++) {
		d[i] = dotVec3(N, q[i]) + dp;
		// Snapping to exactly 0 lets loneVertexOrder recognise vertices on the plane by plain
		// comparison.
		if (fabsf(d[i]) < kPlaneEpsilon)
			d[i] = 0.0f;
	}
	// A zero distance makes a product 0, so a triangle that merely touches the plane is kept.
	return !(d[0] * d[1] > 0.0f && d[0] * d[2] > 0.0f);
}

int dominantAxis(const Vec3 D)
{
	// Positions along the planes' common line are compared by this one coordinate, which preserves
	// their order; ties go to the lower index.
	float mx = fabsf(D[0]);
	int index = 0;
	const float b = fabsf(D[1]), c = fabsf(D[2]);
	if (b > mx) {
		mx = b;
		index = 1;
	}
	if (c > mx)
		index = 2;
	return index;
}

// Which vertex is alone on its side: order (lone, other, other), or -1 when
// all three distances are 0.
int loneVertexOrder(const float d[3], int order[3])
{
	// Distances (1, -2, 3) give order (1, 0, 2). Since planeDistances has already rejected
	// triangles wholly on one side, the lone distance differs from the other two, and callers can
	// divide by those differences.
	const float d0d1 = d[0] * d[1], d0d2 = d[0] * d[2];
	if (d0d1 > 0.0f) { order[0] = 2; order[1] = 0; order[2] = 1; }
	else if (d0d2 > 0.0f) { order[0] = 1; order[1] = 0; order[2] = 2; }
	else if (d[1] * d[2] > 0.0f || d[0] != 0.0f) { order[0] = 0; order[1] = 1; order[2] = 2; }
	else if (d[1] != 0.0f) { order[0] = 1; order[1] = 0; order[2] = 2; }
	else if (d[2] != 0.0f) { order[0] = 2; order[1] = 0; order[2] = 1; }
	else return -1;
	return 0;
}

} // namespace

int triangleTriangleOverlap(const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2)
{
	Vec3 N1, N2, D;
	float du[3], dv[3];
	if (!planeDistances(V0, V1, V2, U0, U1, U2, N1, du))
		return 0;
	if (!planeDistances(U0, U1, U2, V0, V1, V2, N2, dv))
		return 0;
	// D is the direction of the line where the two planes meet. Each triangle covers an interval
	// of that line, and the triangles overlap when the intervals do.
	crossVec3(N1, N2, D);
	const int ax = dominantAxis(D);
	const float vp[3] = {V0[ax], V1[ax], V2[ax]};
	const float up[3] = {U0[ax], U1[ax], U2[ax]};
	int ov[3], ou[3];
	// All of V lies in U's plane, so no single line exists and the 2D test takes over.
	if (loneVertexOrder(dv, ov) < 0)
		return triangleTriangleCoplanar(N1, V0, V1, V2, U0, U1, U2);
	if (loneVertexOrder(du, ou) < 0)
		return triangleTriangleCoplanar(N1, V0, V1, V2, U0, U1, U2);
	float i1[2], i2[2];
	{
		const int a = ov[0], b = ov[1], c = ov[2];
		// Finds where the edge from the lone vertex reaches distance 0. Coordinates 0 and 4 with
		// distances 1 and -3 give 0 + 4·1/4 = 1.
		i1[0] = vp[a] + (vp[b] - vp[a]) * dv[a] / (dv[a] - dv[b]);
		i1[1] = vp[a] + (vp[c] - vp[a]) * dv[a] / (dv[a] - dv[c]);
	}
	{
		const int a = ou[0], b = ou[1], c = ou[2];
		i2[0] = up[a] + (up[b] - up[a]) * du[a] / (du[a] - du[b]);
		i2[1] = up[a] + (up[c] - up[a]) * du[a] / (du[a] - du[c]);
	}
	if (i1[0] > i1[1]) { const float t = i1[0]; i1[0] = i1[1]; i1[1] = t; }
	if (i2[0] > i2[1]) { const float t = i2[0]; i2[0] = i2[1]; i2[1] = t; }
	// Strict comparisons, so intervals sharing just an endpoint count as overlapping.
	if (i1[1] < i2[0] || i2[1] < i1[0])
		return 0;
	return 1;
}

int triangleTriangleOverlapNoDiv(const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2)
{
	Vec3 N1, N2, D;
	float du[3], dv[3];
	if (!planeDistances(V0, V1, V2, U0, U1, U2, N1, du))
		return 0;
	if (!planeDistances(U0, U1, U2, V0, V1, V2, N2, dv))
		return 0;
	crossVec3(N1, N2, D);
	const int ax = dominantAxis(D);
	const float vp[3] = {V0[ax], V1[ax], V2[ax]};
	const float up[3] = {U0[ax], U1[ax], U2[ax]};
	int ov[3], ou[3];
	if (loneVertexOrder(dv, ov) < 0 || loneVertexOrder(du, ou) < 0)
		return triangleTriangleCoplanar(N1, V0, V1, V2, U0, U1, U2);
	// Interval ends as A + B/X0 and A + C/X1, compared after scaling by the
	// product of all four denominators.
	const float a = vp[ov[0]], b = (vp[ov[1]] - a) * dv[ov[0]], c = (vp[ov[2]] - a) * dv[ov[0]];
	const float x0 = dv[ov[0]] - dv[ov[1]], x1 = dv[ov[0]] - dv[ov[2]];
	const float d = up[ou[0]], e = (up[ou[1]] - d) * du[ou[0]], f = (up[ou[2]] - d) * du[ou[0]];
	const float y0 = du[ou[0]] - du[ou[1]], y1 = du[ou[0]] - du[ou[2]];
	// x0 and x1 share a sign, as do y0 and y1, because the lone vertex lies opposite the others.
	// xx and yy are therefore positive, and scaling by xxyy keeps the order of the interval ends.
	const float xx = x0 * x1, yy = y0 * y1, xxyy = xx * yy;
	float i1[2], i2[2];
	float tmp = a * xxyy;
	// This is (a + b/x0)·xxyy with x0 cancelled; the next line cancels x1 in the same way.
	i1[0] = tmp + b * x1 * yy;
	i1[1] = tmp + c * x0 * yy;
	tmp = d * xxyy;
	i2[0] = tmp + e * xx * y1;
	i2[1] = tmp + f * xx * y0;
	if (i1[0] > i1[1]) { const float t = i1[0]; i1[0] = i1[1]; i1[1] = t; }
	if (i2[0] > i2[1]) { const float t = i2[0]; i2[0] = i2[1]; i2[1] = t; }
	if (i1[1] < i2[0] || i2[1] < i1[0])
		return 0;
	return 1;
}

namespace {

// Interval of one triangle on the line, with the points on its crossing edges.
void intervalWithPoints(const float *const vert[3], const float proj[3], const float d[3], const int o[3],
	float iv[2], Vec3 p0, Vec3 p1)
{
	const int a = o[0], b = o[1], c = o[2];
	Vec3 diff;
	// Fraction of the way from the lone vertex to the plane: distances 1 and -3 give 0.25. It
	// places both the interval end and the 3D point, so iv[0] belongs to p0 and iv[1] to p1.
	float t = d[a] / (d[a] - d[b]);
	iv[0] = proj[a] + (proj[b] - proj[a]) * t;
	subVec3(vert[b], vert[a], diff);
	scaleVec3(diff, t, diff);
	addVec3(diff, vert[a], p0);
	t = d[a] / (d[a] - d[c]);
	iv[1] = proj[a] + (proj[c] - proj[a]) * t;
	subVec3(vert[c], vert[a], diff);
	scaleVec3(diff, t, diff);
	addVec3(diff, vert[a], p1);
}

} // namespace

// Also gives the segment where the triangles cross. segStart and segEnd are written only once the
// intervals are known to overlap, and *coplanar stays untouched when either plane test rejects the
// pair.
int triangleTriangleIntersect(const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2, int *coplanar, Vec3 segStart, Vec3 segEnd)
{
	Vec3 N1, N2, D;
	float du[3], dv[3];
	if (!planeDistances(V0, V1, V2, U0, U1, U2, N1, du))
		return 0;
	if (!planeDistances(U0, U1, U2, V0, V1, V2, N2, dv))
		return 0;
	crossVec3(N1, N2, D);
	const int ax = dominantAxis(D);
	const float *vv[3] = {V0, V1, V2};
	const float *uu[3] = {U0, U1, U2};
	const float vp[3] = {V0[ax], V1[ax], V2[ax]};
	const float up[3] = {U0[ax], U1[ax], U2[ax]};
	int ov[3], ou[3];
	if (loneVertexOrder(dv, ov) < 0) {
		*coplanar = 1;
		return triangleTriangleCoplanar(N1, V0, V1, V2, U0, U1, U2);
	}
	*coplanar = 0;
	if (loneVertexOrder(du, ou) < 0)
		return triangleTriangleCoplanar(N1, V0, V1, V2, U0, U1, U2);
	float i1[2], i2[2];
	Vec3 a1, a2, b1, b2;
	intervalWithPoints(vv, vp, dv, ov, i1, a1, a2);
	intervalWithPoints(uu, up, du, ou, i2, b1, b2);
	// Sorting an interval breaks its pairing with the two points, so these flags record the swap
	// and let the copies below choose the matching point.
	int small1 = 0, small2 = 0;
	if (i1[0] > i1[1]) { const float t = i1[0]; i1[0] = i1[1]; i1[1] = t; small1 = 1; }
	if (i2[0] > i2[1]) { const float t = i2[0]; i2[0] = i2[1]; i2[1] = t; small2 = 1; }
	if (i1[1] < i2[0] || i2[1] < i1[0])
		return 0;
	// The segment runs from the larger lower end to the smaller upper end. Intervals [2, 5] for V
	// and [1, 4] for U start at V's point for 2 and end at U's point for 4.
	if (i2[0] < i1[0]) {
		copyVec3(small1 == 0 ? a1 : a2, segStart);
		if (i2[1] < i1[1])
			copyVec3(small2 == 0 ? b2 : b1, segEnd);
		else
			copyVec3(small1 == 0 ? a2 : a1, segEnd);
	} else {
		copyVec3(small2 == 0 ? b1 : b2, segStart);
		if (i2[1] > i1[1])
			copyVec3(small1 == 0 ? a2 : a1, segEnd);
		else
			copyVec3(small2 == 0 ? b2 : b1, segEnd);
	}
	return 1;
}

// ---- 2D triangles -------------------------------------------------------------

static inline float orient2D(const float *a, const float *b, const float *c)
{
	// Twice the signed area of the triangle: positive for counterclockwise order, 0 for collinear
	// points. (0, 0), (1, 0), (0, 1) gives 1.
	return (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0]);
}

// Expects both triangles counterclockwise and P1 beyond the corner R2, outside the edges Q2R2 and
// R2P2. ccwTriTri2D rotates the second triangle's arguments to arrange this.
static int intersectionTestVertex(const float *P1, const float *Q1, const float *R1,
	const float *P2, const float *Q2, const float *R2)
{
	if (orient2D(R2, P2, Q1) >= 0.0f) {
		if (orient2D(R2, Q2, Q1) <= 0.0f) {
			if (orient2D(P1, P2, Q1) > 0.0f)
				return orient2D(P1, Q2, Q1) <= 0.0f;
			if (orient2D(P1, P2, R1) >= 0.0f)
				return orient2D(Q1, R1, P2) >= 0.0f;
			return 0;
		}
		if (orient2D(P1, Q2, Q1) <= 0.0f && orient2D(R2, Q2, R1) <= 0.0f)
			return orient2D(Q1, R1, Q2) >= 0.0f;
		return 0;
	}
	if (orient2D(R2, P2, R1) >= 0.0f) {
		if (orient2D(Q1, R1, R2) >= 0.0f)
			return orient2D(P1, P2, R1) >= 0.0f;
		if (orient2D(Q1, R1, Q2) >= 0.0f)
			return orient2D(R2, R1, Q2) >= 0.0f;
		return 0;
	}
	return 0;
}

// Expects P1 outside the edge R2P2 alone, so the tests never need Q2; it stays a parameter to
// match intersectionTestVertex.
static int intersectionTestEdge(const float *P1, const float *Q1, const float *R1,
	const float *P2, const float *Q2, const float *R2)
{
	(void)Q2;
	if (orient2D(R2, P2, Q1) >= 0.0f) {
		if (orient2D(P1, P2, Q1) >= 0.0f)
			return orient2D(P1, Q1, R2) >= 0.0f;
		if (orient2D(Q1, R1, P2) >= 0.0f)
			return orient2D(R1, P1, P2) >= 0.0f;
		return 0;
	}
	if (orient2D(R2, P2, R1) >= 0.0f && orient2D(P1, P2, R1) >= 0.0f) {
		if (orient2D(P1, R1, R2) >= 0.0f)
			return 1;
		return orient2D(Q1, R1, R2) >= 0.0f;
	}
	return 0;
}

static int ccwTriTri2D(const float *p1, const float *q1, const float *r1,
	const float *p2, const float *q2, const float *r2)
{
	if (orient2D(p2, q2, p1) >= 0.0f) {
		if (orient2D(q2, r2, p1) >= 0.0f) {
			// p1 is inside or on all three edges, which already proves overlap.
			if (orient2D(r2, p2, p1) >= 0.0f)
				return 1;
			return intersectionTestEdge(p1, q1, r1, p2, q2, r2);
		}
		// Rotating the arguments keeps the winding and moves the edge that p1 is outside of, here
		// q2r2, into the R2P2 position.
		if (orient2D(r2, p2, p1) >= 0.0f)
			return intersectionTestEdge(p1, q1, r1, r2, p2, q2);
		return intersectionTestVertex(p1, q1, r1, p2, q2, r2);
	}
	if (orient2D(q2, r2, p1) >= 0.0f) {
		if (orient2D(r2, p2, p1) >= 0.0f)
			return intersectionTestEdge(p1, q1, r1, q2, r2, p2);
		return intersectionTestVertex(p1, q1, r1, q2, r2, p2);
	}
	// p1 is outside both p2q2 and q2r2, so q2 is the nearest corner and is passed as R2.
	return intersectionTestVertex(p1, q1, r1, r2, p2, q2);
}

int triangleTriangleOverlap2D(const float *p1, const float *q1, const float *r1,
	const float *p2, const float *q2, const float *r2)
{
	// The sign tests assume counterclockwise input, so a clockwise triangle has its last two
	// vertices swapped. Touching counts as overlap.
	if (orient2D(p1, q1, r1) < 0.0f) {
		if (orient2D(p2, q2, r2) < 0.0f)
			return ccwTriTri2D(p1, r1, q1, p2, r2, q2);
		return ccwTriTri2D(p1, r1, q1, p2, q2, r2);
	}
	if (orient2D(p2, q2, r2) < 0.0f)
		return ccwTriTri2D(p1, q1, r1, p2, r2, q2);
	return ccwTriTri2D(p1, q1, r1, p2, q2, r2);
}
