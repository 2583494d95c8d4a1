// Geometric tests and constructions.
#include "geomtest.h"

#include <math.h>
#include <string.h>

#include "autorun.h"
#include "rotation.h"
#include "superassert.h"

// Answers overlap, distance and intersection questions about points, segments, spheres, cones,
// triangles and boxes, with results in the return value and caller-supplied outputs. Tests against
// a box in a rotated frame move the other shape into that frame and reuse the axis-aligned
// versions, so sphereBoxOverlap and rayBoxIntersect carry several of the others. Box against box
// is decided by projecting both on candidate separating axes and comparing intervals. The
// functions keep no state between calls. Many compare squared lengths to avoid a root, and whether
// touching counts as a hit differs from one test to the next.
int pointInBox(const Vec3 min, const Vec3 max, const Vec3 p)
{
	return p[0] >= min[0] && p[0] <= max[0] && p[1] >= min[1] && p[1] <= max[1] && p[2] >= min[2] && p[2] <= max[2];
}

// Sums the squared overshoot past the faces, which is zero on an axis where p lies within the box.
// For a box from 0 to 1 and p = (3, 0.5, -1) the result is 4 + 0 + 1 = 5.
float pointBoxDistSq(const Vec3 min, const Vec3 max, const Vec3 p)
{
	float s = 0.0f;
	for (int k = 0; k < 3; k++) {
		float d = 0.0f;
		if (p[k] < min[k])
			d = p[k] - min[k];
		else if (p[k] > max[k])
			d = p[k] - max[k];
		s += d * d;
	}
	return s;
}

// Positive on the side the normal points to. The value is a true distance when normal has unit
// length, otherwise it is scaled by that length.
float signedDistanceToPlane(const Vec3 planePoint, const Vec3 normal, const Vec3 p)
{
	return dotVec3(normal, p) - dotVec3(normal, planePoint);
}

void closestPointOnSegment(const Vec3 a, const Vec3 b, const Vec3 p, Vec3 out)
{
	Vec3 ab, ap;
	subVec3(b, a, ab);
	subVec3(p, a, ap);
	const float t = dotVec3(ap, ab);
	const float l2 = dotVec3(ab, ab);
	// t is the projection before division by l2, so it is compared with 0 and l2 directly. A
	// zero-length segment has t = 0 and leaves here, before the division.
	if (t <= 0.0f)
		copyVec3(a, out);
	else if (t >= l2)
		copyVec3(b, out);
	else
		for (int k = 0; k < 3; k++)
			out[k] = a[k] + (t / l2) * ab[k];
}

static inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

void closestPointOnTriangle(const Vec3 vert0, const Vec3 vert1, const Vec3 vert2, const Vec3 p, Vec3 out)
{
	Vec3 e0, e1, D;
	subVec3(vert1, vert0, e0);
	subVec3(vert2, vert0, e1);
	subVec3(vert0, p, D);
	// Minimises the distance from p to vert0 + s * e0 + t * e1. For (0,0,0), (2,0,0), (0,2,0) and
	// p = (0.5, 0.5, 3), a = c = 4, b = 0 and d = e = -1, so det = 16 and s = t = 4. Dividing
	// gives 0.25 each and the point (0.5, 0.5, 0).
	const float a = dotVec3(e0, e0), b = dotVec3(e0, e1), c = dotVec3(e1, e1);
	const float d = dotVec3(e0, D), e = dotVec3(e1, D);
	const float det = a * c - b * b;
	float s = b * e - c * d, t = b * d - a * e;
	// s and t are still multiplied by det here, so this asks whether p projects to the vert0 side
	// of the edge from vert1 to vert2.
	if (s + t < det) {
		if (s >= 0.0f && t >= 0.0f) {
			s /= det;
			t /= det;
		} else if (s >= 0.0f) {
			s = clamp01(-d / a);
			t = 0.0f;
		} else if (t >= 0.0f) {
			s = 0.0f;
			t = clamp01(-e / c);
		} else if (d < 0.0f) {
			// Both parameters are negative, so p lies past the corner vert0. A negative d means
			// that moving along e0 gets closer; otherwise the e1 edge is tried, and the clamp
			// falls back to the corner.
			s = clamp01(-d / a);
			t = 0.0f;
		} else {
			s = 0.0f;
			t = clamp01(-e / c);
		}
	} else {
		// g is the best s on the edge from vert1 to vert2, where t = 1 - s.
		const float g = clamp01((c + e - b - d) / (a - 2.0f * b + c));
		if (s < 0.0f) {
			// Past vert2 two edges compete. The comparison tells whether walking from vert2
			// towards vert1 would shorten the distance; if not, the nearest point is on the edge
			// from vert0 to vert2.
			if (c + e <= b + d) {
				s = 0.0f;
				t = clamp01(-e / c);
			} else {
				s = g;
				t = 1.0f - g;
			}
		} else if (t < 0.0f && a + d <= b + e) {
			s = clamp01(-d / a);
			t = 0.0f;
		} else {
			s = g;
			t = 1.0f - g;
		}
	}
	for (int k = 0; k < 3; k++)
		out[k] = vert0[k] + s * e0[k] + t * e1[k];
}

int spheresOverlap(const Vec3 c1, float r1, const Vec3 c2, float r2)
{
	const float r = r1 + r2;
	return r * r >= distanceSquaredVec3(c1, c2);
}

int sphereBoxOverlap(const Vec3 min, const Vec3 max, const Vec3 centre, float r)
{
	Vec3 diag, mid;
	subVec3(max, min, diag);
	// Cheap rejection by the box's enclosing sphere, before the per-axis test.
	const float R = lengthVec3(diag) / 2.0f + r;
	for (int k = 0; k < 3; k++)
		mid[k] = (min[k] + max[k]) / 2.0f;
	if (R * R < distanceSquaredVec3(mid, centre))
		return 0;
	// Compares the box with the sphere's own bounding box, so it leans towards overlap near edges.
	// For a box from 0 to 1, r = 1 and centre (1.8, 1.8, 0.5), the nearest edge is 1.13 away, yet
	// the result is 1.
	for (int k = 0; k < 3; k++)
		if (max[k] < centre[k] - r || min[k] > centre[k] + r)
			return 0;
	return 1;
}

// Treats p0 to p1 as an endless line and returns the root with the smaller t, which may lie before
// p0 or past p1. From (-3,0,0) to (-2,0,0) against a unit sphere at the origin, the roots are 2
// and 4, giving (-1,0,0).
int lineSphereIntersect(const Vec3 p0, const Vec3 p1, const Vec3 centre, float r, Vec3 out)
{
	Vec3 d, pc;
	subVec3(p1, p0, d);
	const float qa = dotVec3(d, d);
	if (fabsf(qa) < 1e-5f)
		return 0;
	subVec3(p0, centre, pc);
	const float qb = 2.0f * dotVec3(pc, d);
	const float qc = dotVec3(centre, centre) + dotVec3(p0, p0) - 2.0f * dotVec3(centre, p0) - r * r;
	const float disc = qb * qb - 4.0f * qa * qc;
	if (disc < 0.0f)
		return 0;
	const float root = (float)sqrt((double)disc);
	const float t1 = (root - qb) / (2.0f * qa), t2 = (-qb - root) / (2.0f * qa);
	const float t = t1 < t2 ? t1 : t2;
	for (int k = 0; k < 3; k++)
		out[k] = p0[k] + t * d[k];
	return 1;
}

int segmentCylinderIntersect(const Vec3 p0, const Vec3 dir, float length, const Vec3 base, const Vec3 axis,
	float height, float r, Vec3 out)
{
	(void)height; // unbounded along the axis
	Mat3 F, inv;
	// In a frame aligned with the axis the cylinder becomes a circle in xy, so the rest is a line
	// against a circle and local z plays no part.
	createMat3FromDir(F, axis);
	if (!invertMat3(F, inv)) {
		devassertmsgf(0, "Invalid input matrix");
		return 0;
	}
	Vec3 d, s, rel;
	mulVecMat3(inv, dir, d);
	// Rescaled to length so that f runs from 0 to 1 over the segment. The output steps along dir
	// by f * length, which needs dir to be a unit vector.
	normalizeVec3(d);
	scaleVec3(d, length, d);
	const float dx = d[0], dy = d[1];
	const float qa = dx * dx + dy * dy;
	// A segment nearly parallel to the axis, or nearly without length, has no usable crossing with
	// the side and would divide by about zero.
	if (fabsf(qa) < 1e-5f)
		return 0;
	subVec3(p0, base, rel);
	mulVecMat3(inv, rel, s);
	const float qb = 2.0f * (s[0] * dx + s[1] * dy);
	const float qc = s[0] * s[0] + s[1] * s[1] - r * r;
	const float disc = qb * qb - 4.0f * qa * qc;
	if (disc < 0.0f)
		return 0;
	const float root = (float)sqrt((double)disc);
	const float f1 = (root - qb) / (2.0f * qa), f2 = (-qb - root) / (2.0f * qa);
	// The end points themselves do not count. A segment that starts inside has one root in range,
	// so the point where it leaves is returned.
	const bool ok1 = f1 > 0.0f && f1 < 1.0f, ok2 = f2 > 0.0f && f2 < 1.0f;
	float f;
	if (ok1 && ok2)
		f = f1 < f2 ? f1 : f2;
	else if (ok1)
		f = f1;
	else if (ok2)
		f = f2;
	else
		return 0;
	for (int k = 0; k < 3; k++)
		out[k] = p0[k] + dir[k] * (f * length);
	return 1;
}

int triangleLineIntersect(const Vec3 start, const Vec3 end, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	Vec3 intersect)
{
	Vec3 d, e1, e2, p, s, q;
	subVec3(end, start, d);
	subVec3(vert1, vert0, e1);
	subVec3(vert2, vert0, e2);
	crossVec3(d, e2, p);
	const float det = dotVec3(e1, p);
	// The determinant vanishes when the line runs parallel to the triangle's plane. It also
	// shrinks with the triangle's area and the segment's length, so very small inputs are rejected
	// too.
	if (det > -1e-4f && det < 1e-4f)
		return 0;
	const float inv = 1.0f / det;
	subVec3(start, vert0, s);
	const float u = dotVec3(s, p) * inv;
	// u and v are weights of vert1 and vert2. The position along the line is not checked, so a
	// crossing beyond start or end counts as well.
	if (u < 0.0f || u > 1.0f)
		return 0;
	crossVec3(s, e1, q);
	const float v = dotVec3(d, q) * inv;
	if (v < 0.0f || u + v > 1.0f)
		return 0;
	const float w = 1.0f - u - v;
	for (int k = 0; k < 3; k++)
		intersect[k] = w * vert0[k] + u * vert1[k] + v * vert2[k];
	return 1;
}

int segmentTriangleIntersectTolerant(const Vec3 p0, const Vec3 p1, const Vec3 tri[3], Vec3 out)
{
	Vec3 e1, e2, n, seg, toV;
	subVec3(tri[1], tri[0], e1);
	subVec3(tri[2], tri[0], e2);
	crossVec3(e1, e2, n);
	normalizeVec3(n);
	subVec3(p1, p0, seg);
	const float w = dotVec3(n, seg);
	if (w == 0.0f)
		return 0;
	subVec3(tri[0], p0, toV);
	const float l = dotVec3(n, toV) / w;
	for (int k = 0; k < 3; k++)
		out[k] = p0[k] + l * seg[k];
	const float L2 = dotVec3(seg, seg);
	// The point is on the line already, so being no farther than the segment's length from both
	// ends places it between them. With length 10, a point 12 past p0 fails as 144 > 100.
	if (distanceSquaredVec3(out, p0) > L2 || distanceSquaredVec3(out, p1) > L2)
		return 0;
	const float tol = getNearSameVec3ToleranceSquared();
	int positive = 0, nearEdge = 0;
	for (int k = 0; k < 3; k++) {
		// A hit close to a corner is snapped to it, so out then equals the vertex exactly.
		if (distanceSquaredVec3(out, tri[k]) <= tol) {
			copyVec3(tri[k], out);
			return 1;
		}
		Vec3 edge, en, rel;
		subVec3(tri[(k + 1) % 3], tri[k], edge);
		// The edge crossed with the normal points out of the triangle, so a positive side means
		// beyond that edge. It has the edge's length, so the 0.01 band below is 0.005 wide for an
		// edge of length 2.
		crossVec3(edge, n, en);
		subVec3(out, tri[k], rel);
		const float side = dotVec3(en, rel);
		if (side > 0.01f)
			positive++;
		else if (side > -0.01f)
			nearEdge++;
	}
	return positive == 0 || positive + nearEdge == 3;
}

// Follows the ray from p0 through p1 without an end. The entry point lies on the farthest of the
// planes that p0 still has to cross; p0 inside the box is returned as the hit. out may be written
// even when the result is 0.
int rayBoxIntersect(const Vec3 p0, const Vec3 p1, const Vec3 min, const Vec3 max, Vec3 out)
{
	Vec3 d;
	subVec3(p1, p0, d);
	const float L = lengthVec3(d);
	if (L == 0.0f) {
		copyVec3(p0, out);
		return pointInBox(min, max, p0);
	}
	Vec3 u, t;
	scaleVec3(d, 1.0f / L, u);
	int valid[3] = {0, 0, 0};
	bool inside = true;
	for (int k = 0; k < 3; k++) {
		// -1 marks an axis that needs no crossing, or where the ray runs parallel to the slab it
		// is outside of.
		t[k] = -1.0f;
		if (p0[k] < min[k]) {
			inside = false;
			out[k] = min[k];
			if (u[k] != 0.0f) {
				t[k] = (min[k] - p0[k]) / u[k];
				valid[k] = 1;
			}
		} else if (p0[k] > max[k]) {
			inside = false;
			out[k] = max[k];
			if (u[k] != 0.0f) {
				t[k] = (max[k] - p0[k]) / u[k];
				valid[k] = 1;
			}
		}
	}
	if (inside) {
		copyVec3(p0, out);
		return 1;
	}
	// Picks the largest t. For a box from 0 to 1, p0 = (-2, -0.5, 0.5) and p1 = (0, 0.5, 0.5), x
	// is entered last, so j = 0 and y comes out as 0.5, inside the face.
	int j = 0;
	if (t[0] < t[1])
		j = 1;
	if (t[2] > t[j])
		j = 2;
	if (!valid[j] || t[j] < 0.0f)
		return 0;
	for (int k = 0; k < 3; k++) {
		if (k == j)
			continue;
		out[k] = p0[k] + t[j] * u[k];
		if (out[k] < min[k] || out[k] > max[k])
			return 0;
	}
	return 1;
}

int segmentBoxIntersect(const Vec3 p0, const Vec3 p1, const Vec3 min, const Vec3 max, Vec3 out)
{
	if (!rayBoxIntersect(p0, p1, min, max, out))
		return 0;
	// The ray has no end, so a hit farther away than p1 is dropped here.
	return distanceSquaredVec3(out, p0) <= distanceSquaredVec3(p1, p0);
}

int edgePlaneCrossing(float d0, float d1, const Vec3 p0, const Vec3 dir, Vec3 out)
{
	// A strict sign change is required, so an end lying on the plane gives no crossing. With d0 =
	// 2 and d1 = -6, f is -2 / -8 = 0.25 of dir, which must be the whole segment.
	if (!(d0 * d1 < 0.0f) || d0 == d1)
		return 0;
	const float f = -d0 / (d1 - d0);
	for (int k = 0; k < 3; k++)
		out[k] = p0[k] + dir[k] * f;
	return 1;
}

int segmentBoxFacesIntersect(const Vec3 p0, const Vec3 p1, const Vec3 min, const Vec3 max, Vec3 out, int faces)
{
	if (faces == 0)
		faces = 0x3F;
	bool bothInside = true;
	for (int k = 0; k < 3; k++) {
		if ((p0[k] < min[k] && p1[k] < min[k]) || (p0[k] > max[k] && p1[k] > max[k]))
			return 0;
		if (!(p0[k] > min[k] && p0[k] < max[k] && p1[k] > min[k] && p1[k] < max[k]))
			bothInside = false;
	}
	// With both ends strictly inside, the segment never reaches a face, unlike rayBoxIntersect,
	// which reports a start inside as a hit.
	if (bothInside)
		return 0;
	// Order min-x, max-x, min-y, max-y, min-z, max-z with their face bits.
	static const struct {
		int axis, isMax, bit;
	} order[6] = {{0, 0, 0x2}, {0, 1, 0x1}, {1, 0, 0x8}, {1, 1, 0x4}, {2, 0, 0x20}, {2, 1, 0x10}};
	Vec3 seg;
	subVec3(p1, p0, seg);
	bool found = false;
	float best = 0.0f;
	for (const auto &f : order) {
		if (!(faces & f.bit))
			continue;
		const float plane = f.isMax ? max[f.axis] : min[f.axis];
		Vec3 c;
		if (!edgePlaneCrossing(p0[f.axis] - plane, p1[f.axis] - plane, p0, seg, c))
			continue;
		const int a1 = (f.axis + 1) % 3, a2 = (f.axis + 2) % 3;
		// The crossing must be strictly within the face, so one that falls exactly on a box edge
		// is not counted.
		if (!(c[a1] > min[a1] && c[a1] < max[a1] && c[a2] > min[a2] && c[a2] < max[a2]))
			continue;
		const float dist = distanceSquaredVec3(c, p0);
		// Keeps the crossing nearest p0; on a tie the earlier face in the order stays.
		if (!found || dist < best) {
			found = true;
			best = dist;
			copyVec3(c, out);
		}
	}
	return found;
}

// ---- Points, directions and corners -------------------------------------------

static inline int strictlyBetween(const Vec3 min, const Vec3 max, const Vec3 p, int a, int b)
{
	return p[a] > min[a] && p[a] < max[a] && p[b] > min[b] && p[b] < max[b];
}

int pointInRectYZ(const Vec3 min, const Vec3 max, const Vec3 p) { return strictlyBetween(min, max, p, 1, 2); }
int pointInRectXZ(const Vec3 min, const Vec3 max, const Vec3 p) { return strictlyBetween(min, max, p, 0, 2); }
int pointInRectXY(const Vec3 min, const Vec3 max, const Vec3 p) { return strictlyBetween(min, max, p, 0, 1); }

int sameHemisphere(const Vec3 a, const Vec3 b)
{
	return dotVec3(a, b) > 0.0f;
}

int withinConeAngle(const Vec3 a, const Vec3 b, float lengthProduct, float maxAngle)
{
	// A zero or negative maxAngle selects the plain test for less than 90 degrees. It comes first,
	// so lengthProduct is not needed in that case.
	if (maxAngle <= 0.0f)
		return sameHemisphere(a, b);
	if (lengthProduct <= 0.0f)
		return 0;
	float c = dotVec3(a, b) / lengthProduct;
	// Rounding can push the cosine slightly past 1, where acosf returns NaN and the comparison
	// would fail for parallel vectors.
	if (c < -1.0f)
		c = -1.0f;
	else if (c > 1.0f)
		c = 1.0f;
	return acosf(c) < maxAngle;
}

// The argument order chooses the meaning: (minA, maxB, minB, maxA) tests overlap, and (outerMin,
// innerMin, innerMax, outerMax) tests containment. Equal corners pass.
int boxCornerTest(const Vec3 a, const Vec3 b, const Vec3 c, const Vec3 d)
{
	for (int k = 0; k < 3; k++)
		if (!(a[k] <= b[k] && c[k] <= d[k]))
			return 0;
	return 1;
}

// The affine inverse of m, or all zero when its rotation cannot be inverted.
static void inverseOrZero(const Mat4 m, Mat4 out)
{
	if (!invertMat4(m, out))
		memset(out, 0, sizeof(Mat4));
}

// ---- Spheres and cones ------------------------------------------------------------

int sphereBoxInFrameOverlap(const Vec3 centre, float r, const Vec3 min, const Vec3 max, const Mat4 m,
	const Mat4 inverse)
{
	Mat4 own;
	// Passing a ready inverse saves inverting m, which is then not read at all.
	if (!inverse) {
		inverseOrZero(m, own);
		inverse = own;
	}
	Vec3 local;
	mulVecMat4(inverse, centre, local);
	return sphereBoxOverlap(min, max, local, r);
}

int pointWithinSegmentReach(float r, const Vec3 p, const Vec3 a, const Vec3 b)
{
	Vec3 u, pa;
	subVec3(a, b, u);
	const float h2 = dotVec3(u, u);
	const float h = sqrtf(h2);
	// When a and b coincide the direction becomes zero, so s is 0 and the foot stays at a, with no
	// division by zero.
	if (h2 > 1.1920929e-7f)
		scaleVec3(u, 1.0f / h, u);
	else
		zeroVec3(u);
	subVec3(p, a, pa);
	if (lengthVec3(pa) > 2.0f * h + r)
		return 0;
	const float s = dotVec3(pa, u);
	if (s < -(h + r) || s > 2.0f * h + r)
		return 0;
	Vec3 foot;
	for (int k = 0; k < 3; k++)
		foot[k] = a[k] + s * u[k];
	return distanceVec3(p, foot) < h + r;
}

int sphereInsideCone(const Vec3 apex, const Vec3 dir, float length, float slope, const Vec3 centre, float r)
{
	Vec3 rel, foot;
	subVec3(centre, apex, rel);
	// dir must be a unit vector for s to be a distance from the apex.
	const float s = dotVec3(rel, dir);
	if (!(s > 0.0f && s < length) || s + r > length)
		return 0;
	for (int k = 0; k < 3; k++)
		foot[k] = apex[k] + s * dir[k];
	// The cone's radius at s is s * slope, and the room is measured across the axis. At s = 10 and
	// slope 0.5, a sphere 2 off the axis with r = 3 just passes.
	return distanceVec3(centre, foot) + r <= s * slope;
}

// ---- Segments in frames --------------------------------------------------------

int segmentBoxInFrameIntersect(const Vec3 p0, const Vec3 p1, const Mat4 toWorld, const Mat4 toLocal,
	const Vec3 min, const Vec3 max, Vec3 out)
{
	Vec3 l0, l1, hit;
	mulVecMat4(toLocal, p0, l0);
	mulVecMat4(toLocal, p1, l1);
	// The ray test has no far end, so a hit beyond p1 is accepted.
	if (!rayBoxIntersect(l0, l1, min, max, hit))
		return 0;
	if (out)
		mulVecMat4(toWorld, hit, out);
	return 1;
}

int segmentCrossFrameXZ(const Vec3 p0, const Vec3 p1, const Mat4 m, Vec3 out)
{
	Vec3 q0, q1;
	untransformPointByMat4(p0, m, q0);
	untransformPointByMat4(p1, m, q1);
	// Both ends strictly on one side of the local plane y = 0 means no crossing; an end on the
	// plane passes.
	if ((q0[1] > 0.0f && q1[1] > 0.0f) || (q0[1] < 0.0f && q1[1] < 0.0f))
		return 0;
	const float dx = q1[0] - q0[0], dz = q1[2] - q0[2];
	float x = q0[0], z = q0[2];
	// A segment that barely moves in local x and z keeps the first end's x and z.
	if (sqrtf(dx * dx + dz * dz) > 0.01f) {
		const float a0 = fabsf(q0[1]), sum = a0 + fabsf(q1[1]);
		// The heights weigh the ends: q0 at 1 and q1 at -3 give f = 0.25. A sum of zero means both
		// ends lie in the plane, and a0 is then 0 too, so the result is q0.
		const float f = sum == 0.0f ? a0 * 1000.0f : a0 / sum;
		x = q0[0] + f * dx;
		z = q0[2] + f * dz;
	}
	// Local y is zero at the crossing, so row 1 drops out of the transform back.
	for (int k = 0; k < 3; k++)
		out[k] = x * m[0][k] + z * m[2][k] + m[3][k];
	return 1;
}

// ---- Boxes against boxes ----------------------------------------------------------

static inline float laneX(LaneVec v) { return _mm_cvtss_f32(v); }

static inline void lanesToVec3(LaneVec v, Vec3 out)
{
	// _mm_store_ps needs a 16-byte aligned address.
	alignas(16) float f[4];
	_mm_store_ps(f, v);
	out[0] = f[0];
	out[1] = f[1];
	out[2] = f[2];
}

// The interval is the projected centre plus or minus the half extents weighted by how far their
// rows lean along the axis. The axis need not have unit length, as both boxes in a comparison
// scale alike.
void projectObbOnAxis(const Vec3 axis, const Obb *obb, float *outMin, float *outMax)
{
	const float c = dotVec3(axis, obb->m[3]);
	float e = 0.0f;
	for (int i = 0; i < 3; i++)
		e += fabsf(dotVec3(axis, obb->m[i])) * obb->halfExtents[i];
	*outMin = c - e;
	*outMax = c + e;
}

void projectObbLanesOnAxis(const Vec3 axis, const ObbLanes *obb, float *outMin, float *outMax)
{
	Vec3 v;
	lanesToVec3(obb->centre, v);
	const float c = dotVec3(axis, v);
	float e = 0.0f;
	for (int i = 0; i < 3; i++) {
		lanesToVec3(obb->rows[i], v);
		e += fabsf(dotVec3(axis, v)) * laneX(obb->half[i]);
	}
	*outMin = c - e;
	*outMax = c + e;
}

// The rectangle lies flat in the world's xy plane and has no thickness, so axis[2] counts through
// the centre alone.
void projectRectOnAxis(const Vec3 axis, const Vec3 centre, const Vec2 half, float *outMin, float *outMax)
{
	const float c = dotVec3(axis, centre);
	const float e = fabsf(axis[0]) * half[0] + fabsf(axis[1]) * half[1];
	*outMin = c - e;
	*outMax = c + e;
}

void obbLanesFromBoxInFrame(const Vec3 min, const Vec3 max, const Mat4 m, ObbLanes *out)
{
	Vec3 mid, centre;
	for (int k = 0; k < 3; k++)
		mid[k] = (min[k] + max[k]) / 2.0f;
	mulVecMat4(m, mid, centre);
	// Row 3 holds the frame's origin, not the middle of the box, which is why the projection reads
	// the separate centre. Scale in m stays in the rows and is picked up when projecting.
	for (int i = 0; i < 4; i++)
		vec3ToLanesW0(m[i], &out->rows[i]);
	vec3ToLanesW0(centre, &out->centre);
	for (int i = 0; i < 3; i++)
		out->half[i] = _mm_set1_ps((max[i] - min[i]) / 2.0f);
}

int obbLanesOverlapOnAxis(const Vec3 axis, const ObbLanes *a, const ObbLanes *b)
{
	float minA, maxA, minB, maxB;
	projectObbLanesOnAxis(axis, a, &minA, &maxA);
	projectObbLanesOnAxis(axis, b, &minB, &maxB);
	return minA <= maxB && minB <= maxA;
}

int obbLanesOverlap(const ObbLanes *a, const ObbLanes *b)
{
	Vec3 ra[3], rb[3];
	for (int i = 0; i < 3; i++) {
		lanesToVec3(a->rows[i], ra[i]);
		lanesToVec3(b->rows[i], rb[i]);
	}
	// Separating axis test: the face normals of both boxes, then the nine edge pairs. One axis
	// with a gap settles it, and touching intervals count as overlap.
	for (int i = 0; i < 3; i++)
		if (!obbLanesOverlapOnAxis(ra[i], a, b))
			return 0;
	for (int i = 0; i < 3; i++)
		if (!obbLanesOverlapOnAxis(rb[i], a, b))
			return 0;
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) {
			Vec3 axis;
			// Parallel edges give a zero axis. Both intervals are then [0, 0], which overlap, so
			// the axis cannot separate the boxes by mistake.
			crossVec3(ra[i], rb[j], axis);
			if (!obbLanesOverlapOnAxis(axis, a, b))
				return 0;
		}
	return 1;
}

int boxesInFramesOverlap(const Vec3 minA, const Vec3 maxA, const Mat4 mA, const Vec3 minB, const Vec3 maxB,
	const Mat4 mB)
{
	ObbLanes a, b;
	obbLanesFromBoxInFrame(minA, maxA, mA, &a);
	obbLanesFromBoxInFrame(minB, maxB, mB, &b);
	return obbLanesOverlap(&a, &b);
}

int obbRectOverlap(const Vec3 min, const Vec3 max, const Mat4 m, const Vec3 rectMin, const Vec3 rectMax)
{
	Obb box;
	copyMat4(m, box.m);
	Vec3 mid;
	for (int k = 0; k < 3; k++) {
		mid[k] = (min[k] + max[k]) / 2.0f;
		box.halfExtents[k] = (max[k] - min[k]) / 2.0f;
	}
	// projectObbOnAxis takes the centre from row 3, so the origin copied above must be replaced by
	// the transformed middle.
	mulVecMat4(m, mid, box.m[3]);
	Vec3 rectCentre;
	for (int k = 0; k < 3; k++)
		rectCentre[k] = (rectMin[k] + rectMax[k]) / 2.0f;
	const Vec2 rectHalf = {(rectMax[0] - rectMin[0]) / 2.0f, (rectMax[1] - rectMin[1]) / 2.0f};
	static const Vec3 world[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	// The same fifteen axes as for two boxes: the box's rows, the world axes that frame the
	// rectangle, and their cross products.
	Vec3 axes[15];
	int n = 0;
	for (int i = 0; i < 3; i++)
		copyVec3(m[i], axes[n++]);
	for (int i = 0; i < 3; i++)
		copyVec3(world[i], axes[n++]);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			crossVec3(m[i], world[j], axes[n++]);
	for (int i = 0; i < n; i++) {
		float minA, maxA, minB, maxB;
		projectObbOnAxis(axes[i], &box, &minA, &maxA);
		projectRectOnAxis(axes[i], rectCentre, rectHalf, &minB, &maxB);
		if (minA > maxB || minB > maxA)
			return 0;
	}
	return 1;
}

int boxInFrameInsideBox(const Vec3 minA, const Vec3 maxA, const Mat4 mA, const Mat4 inverseA, const Vec3 minB,
	const Vec3 maxB, const Mat4 mB)
{
	Mat4 own, T;
	if (!inverseA) {
		inverseOrZero(mA, own);
		inverseA = own;
	}
	mulMat4(inverseA, mB, T); // mB first, then A's inverse
	Vec3 bMin, bMax;
	transformBoxByMat4(T, minB, maxB, bMin, bMax);
	// B's corners all lie in A exactly when their axis-aligned bounds in A's frame do. Shared
	// faces count as inside.
	for (int k = 0; k < 3; k++)
		if (bMin[k] < minA[k] || bMax[k] > maxA[k])
			return 0;
	return 1;
}
