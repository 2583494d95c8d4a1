// Triangle tangent frames, normals, areas and 2D clipped areas.
#include "tritangent.h"

#include <math.h>

#include "rotation.h"
#include "timing_profiler.h"

// Measures single triangles: unit normal and area, tangent frames from UV deltas, XZ weights, and
// the area left after clipping to a rectangle. The tangent functions solve e1 = du1·T + dv1·B and
// e2 = du2·T + dv2·B, and differ in their fallback for a vanishing determinant and in how they
// orthogonalise. tangentBasis wraps tangentBasisCore. triAreaInBox2D starts triAreaFromEdge at
// edge 0, which recurses through the later edges using the outcode and clip helpers.
float triangleNormalArea(const Vec3 vert0, const Vec3 vert1, const Vec3 vert2, Vec3 out)
{
	Vec3 e1, e2;
	subVec3(vert1, vert0, e1);
	subVec3(vert2, vert0, e2);
	crossVec3(e1, e2, out);
	const float lsq = lengthSquaredVec3(out);
	if (lsq > HK_NORMALIZE_MIN) {
		const float len = sqrtf(lsq);
		scaleVec3(out, 1.0f / len, out);
		return len * 0.5f;
	}
	return 0.0f;
}

void triangleTangentsFromUV(const Vec3 pos[3], const Vec2 uv[3], Vec3 tangent, Vec3 binormal)
{
	zeroVec3(tangent);
	zeroVec3(binormal);
	const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
	const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
	const float det = du1 * dv2 - du2 * dv1;
	if (fabs((double)det) < 0.001)
		return;
	Vec3 e1, e2;
	subVec3(pos[1], pos[0], e1);
	subVec3(pos[2], pos[0], e2);
	for (int k = 0; k < 3; k++) {
		// Cramer's rule: with uv (0,0), (2,0), (0,1), det is 2 and the tangent is e1 / 2, the
		// change of position per unit of u.
		tangent[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
		binormal[k] = (e2[k] * du1 - e1[k] * du2) / det;
	}
}

void triangleTangentsFromUVd(const Vec3d pos[3], const Vec2d uv[3], Vec3d tangent, Vec3d binormal)
{
	for (int k = 0; k < 3; k++)
		tangent[k] = binormal[k] = 0.0;
	const double du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
	const double du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
	const double det = du1 * dv2 - du2 * dv1;
	if (fabs(det) < 1e-12)
		return;
	for (int k = 0; k < 3; k++) {
		const double e1 = pos[1][k] - pos[0][k], e2 = pos[2][k] - pos[0][k];
		tangent[k] = (e1 * dv2 - e2 * dv1) / det;
		binormal[k] = (e2 * du1 - e1 * du2) / det;
	}
}

void flipTexV(Vec2 uv)
{
	uv[1] = 1.0f - uv[1];
}

void tangentBasisCore(Mat3 m, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	const Vec2 uv0, const Vec2 uv1, const Vec2 uv2, const Vec3 n)
{
	const float du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
	const float du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
	const float det = du1 * dv2 - du2 * dv1;
	Vec3 e1, e2, t;
	subVec3(vert1, vert0, e1);
	subVec3(vert2, vert0, e2);
	// Only an exact zero falls through to the edges. Dividing an edge by its own du, sign
	// included, keeps the tangent pointing toward increasing u.
	if (det != 0.0f) {
		for (int k = 0; k < 3; k++)
			t[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
	} else if (du1 != 0.0f) {
		scaleVec3(e1, 1.0f / du1, t);
	} else if (du2 != 0.0f) {
		scaleVec3(e2, 1.0f / du2, t);
	} else {
		createMat3FromDir(m, n);
		return;
	}
	normalizeVec3(t);
	copyVec3(t, m[0]);
	Vec3 e21;
	subVec3(vert2, vert1, e21);
	// e1 × (vert2 - vert1) equals e1 × e2, because e1 × e1 is zero, so the normal follows the
	// winding and not n.
	crossVec3(e1, e21, m[2]);
	normalizeVec3(m[2]);
	crossVec3(m[2], m[0], m[1]);
	// Algebraically this is det again. Swapping uv1 and uv2 of (0,0), (1,0), (0,1) turns it from 1
	// to -1, and the binormal is then reversed to follow v.
	const float mirror = (uv2[1] - uv1[1]) * (uv1[0] - uv0[0]) - (uv2[0] - uv1[0]) * (uv1[1] - uv0[1]);
	if (mirror < 0.0f)
		negateVec3(m[1], m[1]);
}

void tangentBasis(Mat3 m, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	const Vec2 uv0, const Vec2 uv1, const Vec2 uv2, const Vec3 n, int flipV)
{
	PERFINFO_AUTO_START("tangentBasis");
	// Copies, so that the flip does not reach the caller's coordinates.
	Vec2 c0 = {uv0[0], uv0[1]}, c1 = {uv1[0], uv1[1]}, c2 = {uv2[0], uv2[1]};
	if (flipV) {
		flipTexV(c0);
		flipTexV(c1);
		flipTexV(c2);
	}
	tangentBasisCore(m, vert0, vert1, vert2, c0, c1, c2, n);
	negateVec3(m[1], m[1]);
	PERFINFO_AUTO_STOP();
}

void tangentBasisOrthonormal(Mat3 m, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	const Vec2 uv0, const Vec2 uv1, const Vec2 uv2, const Vec3 n, int negateBinormal)
{
	const float du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
	const float du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
	const float det = du1 * dv2 - du2 * dv1;
	if (fabsf(det) > 1e-5f) {
		Vec3 e1, e2;
		subVec3(vert1, vert0, e1);
		subVec3(vert2, vert0, e2);
		for (int k = 0; k < 3; k++) {
			m[0][k] = (e1[k] * dv2 - e2[k] * dv1) / det;
			m[1][k] = (e2[k] * du1 - e1[k] * du2) / det;
		}
		normalizeVec3(m[0]);
		normalizeVec3(m[1]);
		crossVec3(m[0], m[1], m[2]);
		normalizeVec3(m[2]);
	} else {
		createMat3FromDir(m, n);
	}
	// Rebuilds the binormal at right angles to the tangent, which skewed UVs do not guarantee.
	// This has to precede the turn of row 2 toward n, which would otherwise reverse the binormal
	// too.
	crossVec3(m[2], m[0], m[1]);
	if (dotVec3(n, m[2]) < 0.0f)
		negateVec3(m[2], m[2]);
	if (negateBinormal)
		negateVec3(m[1], m[1]);
}

int barycentricXZ(const Vec3 a, const Vec3 b, const Vec3 c, const Vec3 p, Vec3 out)
{
	// Twice the signed XZ area; y is ignored. For a (0,0), b (4,0), c (0,4) and p (1,1), g is -16
	// and the parts are -8, -4, -4, giving weights 0.5, 0.25, 0.25.
	const float g = (c[0] - a[0]) * (b[2] - a[2]) - (c[2] - a[2]) * (b[0] - a[0]);
	const float area = fabsf(g) / 2.0f;
	if (area == 0.0f)
		return 0;
	const float ga = (c[0] - p[0]) * (b[2] - p[2]) - (c[2] - p[2]) * (b[0] - p[0]);
	const float gb = (c[2] - p[2]) * (a[0] - p[0]) - (c[0] - p[0]) * (a[2] - p[2]);
	const float gc = (b[0] - p[0]) * (a[2] - p[2]) - (b[2] - p[2]) * (a[0] - p[0]);
	// A zero counts as the same sign as g.
	const float gs[3] = {ga, gb, gc};
	for (float gk : gs)
		if ((g > 0.0f && gk < 0.0f) || (g < 0.0f && gk > 0.0f))
			return 0;
	const float wa = fabsf(ga) / 2.0f / area, wb = fabsf(gb) / 2.0f / area, wc = fabsf(gc) / 2.0f / area;
	const float sum = wa + wb + wc;
	setVec3(out, wa / sum, wb / sum, wc / sum);
	return 1;
}

int rectOutcode2D(const Vec2 p, const Vec2 min, const Vec2 max)
{
	int c = 0;
	if (p[0] < min[0]) c |= 1;
	if (p[0] > max[0]) c |= 2;
	if (p[1] < min[1]) c |= 4;
	if (p[1] > max[1]) c |= 8;
	return c;
}

void clipToRectEdge2D(int edge, const Vec2 p0, const Vec2 p1, const Vec2 min, const Vec2 max, Vec2 out)
{
	// Edge numbers match the outcode bit positions. The points must differ along axis, which
	// triAreaFromEdge ensures by passing one point beyond the edge and one not beyond it.
	const int axis = edge < 2 ? 0 : 1;
	const int other = 1 - axis;
	const float bound = (edge & 1) ? max[axis] : min[axis];
	const float d[2] = {p1[0] - p0[0], p1[1] - p0[1]};
	out[other] = p0[other] + d[other] * (bound - p0[axis]) / d[axis];
	// Set exactly to the bound, so the cut point no longer has this edge's outcode bit.
	out[axis] = bound;
}

static float triAreaFromEdge(const float *a, const float *b, const float *c, int k, const Vec2 min, const Vec2 max)
{
	const int oa = rectOutcode2D(a, min, max), ob = rectOutcode2D(b, min, max), oc = rectOutcode2D(c, min, max);
	if (!oa && !ob && !oc)
		return fabsf((c[1] - a[1]) * (b[0] - a[0]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0f;
	if (oa & ob & oc)
		return 0.0f;
	const int any = oa | ob | oc;
	while (k < 4 && !(any & (1 << k)))
		k++;
	if (k >= 4)
		return 0.0f;
	const int bit = 1 << k;
	const float *v[3] = {a, b, c};
	const int out[3] = {(oa & bit) != 0, (ob & bit) != 0, (oc & bit) != 0};
	// One or two here: a bit shared by all three returned above, and the loop stopped at a bit
	// that some vertex has.
	const int nOut = out[0] + out[1] + out[2];
	if (nOut == 1) {
		// Example: (0,0), (2,0), (0,2) in the unit square is cut at x = 1 into two triangles; one
		// lies inside with area 0.5, the other is cut at y = 1 and keeps 0.5, total 1.
		int o = out[0] ? 0 : (out[1] ? 1 : 2);
		const float *vo = v[o], *vn = v[(o + 1) % 3], *vp = v[(o + 2) % 3];
		Vec2 cn, cp;
		clipToRectEdge2D(k, vo, vn, min, max, cn);
		clipToRectEdge2D(k, vo, vp, min, max, cp);
		// Quadrilateral cn, vn, vp, cp split along cn–vp.
		return triAreaFromEdge(cn, vn, vp, k + 1, min, max) + triAreaFromEdge(cn, vp, cp, k + 1, min, max);
	}
	// Two outside: the triangle of the inside vertex and the two cut points.
	const int in = !out[0] ? 0 : (!out[1] ? 1 : 2);
	const float *vi = v[in], *vn = v[(in + 1) % 3], *vp = v[(in + 2) % 3];
	Vec2 cn, cp;
	clipToRectEdge2D(k, vi, vn, min, max, cn);
	clipToRectEdge2D(k, vi, vp, min, max, cp);
	return triAreaFromEdge(vi, cn, cp, k + 1, min, max);
}

float triAreaInBox2D(const Vec2 a, const Vec2 b, const Vec2 c, const Vec2 min, const Vec2 max)
{
	return triAreaFromEdge(a, b, c, 0, min, max);
}
