// Capsules and segment distances.
#include "capsule.h"

#include <math.h>

#include <initializer_list>

#include "earray.h"
#include "geomtest.h"

// Finds closest points between points, segments and capsules, and builds distance, overlap, bounds
// and contact tests on them. A capsule is treated as an axis segment: capsulePlace moves the axis
// by a position and rotation, a closest-point routine measures to it, and the overlap and distance
// tests bring in the radii afterwards. Their closest points therefore lie on axes, not on
// surfaces. 3D segment pairs all go through segmentSegmentDistSq, while the 2D version has its own
// solver. No state is kept between calls. The constant here is compared with squared lengths, so
// vectors shorter than about 0.00035 are not normalised.
static const float kNormalizeMin = 1.1920929e-7f; // 2^-23

static inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

static inline void pointAlong(const Vec3 start, const Vec3 dir, float f, Vec3 out)
{
	for (int k = 0; k < 3; k++)
		out[k] = start[k] + dir[k] * f;
}

static inline void setIf(Vec3 out, const Vec3 v)
{
	if (out)
		copyVec3(v, out);
}

// ---- Closest points ------------------------------------------------------------

static void closestOnDirSegment(const Vec3 point, const Vec3 start, const Vec3 dir, float length, Vec3 out)
{
	Vec3 rel;
	subVec3(point, start, rel);
	// dir must have unit length: c is then the distance along the segment and can be compared with
	// length directly. With start at the origin, dir +x, length 5 and point (7, 2, 0), c is 7 and
	// is cut to 5, which leaves a squared distance of 4 + 4 = 8.
	const float c = dotVec3(dir, rel);
	if (c < 0.0f)
		copyVec3(start, out);
	else
		pointAlong(start, dir, c < length ? c : length, out);
}

static inline float distSqXZ(const Vec3 a, const Vec3 b)
{
	const float dx = a[0] - b[0], dz = a[2] - b[2];
	return dx * dx + dz * dz;
}

// outClosest is written before the distance is measured, so it must not share storage with point.
float closestPointOnSegmentDistSq(const Vec3 point, const Vec3 start, const Vec3 dir, float length, Vec3 outClosest)
{
	Vec3 c;
	closestOnDirSegment(point, start, dir, length, c);
	setIf(outClosest, c);
	return distanceSquaredVec3(point, c);
}

// The place along the segment is still chosen with all three axes; y is dropped only when
// measuring. On a sloped segment the result can be larger than the smallest horizontal distance.
float closestPointOnSegmentDistSqXZ(const Vec3 point, const Vec3 start, const Vec3 dir, float length,
	Vec3 outClosest)
{
	Vec3 c;
	closestOnDirSegment(point, start, dir, length, c);
	setIf(outClosest, c);
	return distSqXZ(point, c);
}

void closestPointOnRay(const Vec3 point, const Vec3 start, const Vec3 dir, float length, Vec3 outClosest)
{
	if (outClosest)
		closestOnDirSegment(point, start, dir, length, outClosest);
}

void closestPointOnSegmentParam(const Vec3 point, const Vec3 a, const Vec3 b, float *outT, Vec3 outClosest)
{
	Vec3 e, rel;
	subVec3(b, a, e);
	const float l2 = dotVec3(e, e);
	float t = 0.0f;
	// Guards the division for a zero-length segment, where t stays 0 and the closest point is a.
	// With a = (0, 0, 0), b = (4, 0, 0) and point (1, 3, 0), t is 4 / 16 = 0.25.
	if (l2 > 0.0f) {
		subVec3(point, a, rel);
		t = clamp01(dotVec3(rel, e) / l2);
	}
	if (outT)
		*outT = t;
	if (outClosest)
		pointAlong(a, e, t, outClosest);
}

static void closestOnTwoPointSegment(const Vec3 point, const Vec3 a, const Vec3 b, Vec3 out)
{
	Vec3 dir, rel;
	subVec3(b, a, dir);
	const float l2 = dotVec3(dir, dir);
	// len stays 0 when the segment is too short to normalise. Both branches below then give a,
	// because a c of 0 or more is cut to 0.
	float len = 0.0f;
	if (l2 > kNormalizeMin) {
		len = sqrtf(l2);
		scaleVec3(dir, 1.0f / len, dir);
	}
	subVec3(point, a, rel);
	const float c = dotVec3(dir, rel);
	if (c < 0.0f)
		copyVec3(a, out);
	else
		pointAlong(a, dir, c >= len ? len : c, out);
}

float closestPointOnSegment2PtDistSq(const Vec3 point, const Vec3 a, const Vec3 b, Vec3 outClosest)
{
	Vec3 c;
	closestOnTwoPointSegment(point, a, b, c);
	setIf(outClosest, c);
	return distanceSquaredVec3(point, c);
}

float closestPointOnSegment2PtDistSqXZ(const Vec3 point, const Vec3 a, const Vec3 b, Vec3 outClosest)
{
	Vec3 c;
	closestOnTwoPointSegment(point, a, b, c);
	setIf(outClosest, c);
	return distSqXZ(point, c);
}

float closestPointOnSegment2DDistSq(float px, float py, float ax, float ay, float dx, float dy, float *outX,
	float *outY)
{
	const float len = sqrtf(dx * dx + dy * dy);
	float x = ax, y = ay;
	if (len != 0.0f) {
		// (dx, dy) is the whole segment, not a unit vector, so dividing by len turns the dot
		// product into a distance along it. For a = (0, 0), d = (3, 4) and p = (3, 0), len is 5
		// and c is 9 / 5 = 1.8, giving the point (1.08, 1.44). A negative c keeps the start point
		// set above.
		const float c = ((px - ax) * dx + (py - ay) * dy) / len;
		if (c >= len) {
			x = ax + dx;
			y = ay + dy;
		} else if (c >= 0.0f) {
			x = ax + dx * c / len;
			y = ay + dy * c / len;
		}
	}
	if (outX)
		*outX = x;
	if (outY)
		*outY = y;
	return (px - x) * (px - x) + (py - y) * (py - y);
}

// ---- Segment against segment ----------------------------------------------------

static inline double dotVec3d3(const Vec3 a, const Vec3 b)
{
	return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}

// Solves for the nearest points of the two infinite lines, then limits them to the segments: s is
// found and clamped, t follows from s, and when t falls outside 0..1 it is pinned to an end and s
// is solved again for that end. Segments that count as points are handled first, because a and e
// are divisors later on.
float segmentSegmentDistSq(const Vec3 p1, const Vec3 q1, const Vec3 p2, const Vec3 q2, float *outS, float *outT,
	Vec3 outC1, Vec3 outC2)
{
	const float eps = 1e-5f;
	Vec3 d1, d2, r;
	subVec3(q1, p1, d1);
	subVec3(q2, p2, d2);
	subVec3(p1, p2, r);
	const float a = dotVec3(d1, d1), e = dotVec3(d2, d2), f = dotVec3(d2, r);
	float s, t;
	if (a <= eps && e <= eps) {
		s = t = 0.0f;
	} else if (a <= eps) {
		s = 0.0f;
		t = clamp01(f / e);
	} else {
		const float c = dotVec3(d1, r);
		if (e <= eps) {
			t = 0.0f;
			s = clamp01(-c / a);
		} else {
			const float b = dotVec3(d1, d2);
			// denom = a·e·sin² of the angle, taken in double: in float it
			// cancels away for nearly parallel segments. Parallel only within
			// the rounding of a·e, whatever the segments' lengths.
			const double db = dotVec3d3(d1, d2), da = dotVec3d3(d1, d1), de = dotVec3d3(d2, d2);
			const double denom = da * de - db * db;
			// Parallel segments have no single nearest pair, so s = 0 is picked and t is derived
			// from it like in the other case.
			s = fabs(denom) <= 1e-9 * da * de ? 0.0f
											 : clamp01((float)((db * dotVec3d3(d2, r) - dotVec3d3(d1, r) * de) / denom));
			// tn is t still multiplied by e, so testing it against 0 and e tests t against 0 and 1
			// before dividing.
			const float tn = b * s + f;
			if (tn < 0.0f) {
				t = 0.0f;
				s = clamp01(-c / a);
			} else if (tn > e) {
				t = 1.0f;
				// The earlier s belonged to an unclamped t and is no longer nearest. For p1 = (0,
				// 0, 0), q1 = (4, 0, 0), p2 = (4, 3, 0), q2 = (2, 1, 0), s starts as 0.25 and tn =
				// 12 exceeds e = 8, so t becomes 1 and s becomes (-8 + 16) / 16 = 0.5. The points
				// are (2, 0, 0) and (2, 1, 0), at squared distance 1.
				s = clamp01((b - c) / a);
			} else {
				t = tn / e;
			}
		}
	}
	Vec3 c1, c2;
	pointAlong(p1, d1, s, c1);
	pointAlong(p2, d2, t, c2);
	if (outS)
		*outS = s;
	if (outT)
		*outT = t;
	setIf(outC1, c1);
	setIf(outC2, c2);
	return distanceSquaredVec3(c1, c2);
}

// Turns both start, direction and length forms into end points for the general routine. The
// directions need unit length for the lengths to be true distances.
float capsuleSegmentsDistSq(const Vec3 startA, const Vec3 dirA, float lengthA, Vec3 outClosestA, const Vec3 startB,
	const Vec3 dirB, float lengthB, Vec3 outClosestB)
{
	Vec3 endA, endB;
	pointAlong(startA, dirA, lengthA, endA);
	pointAlong(startB, dirB, lengthB, endB);
	return segmentSegmentDistSq(startA, endA, startB, endB, nullptr, nullptr, outClosestA, outClosestB);
}

// The end a1 rebuilt in the y = 0 plane from a0's projection.
static void flattenSegment(const Vec3 a0, const Vec3 a1, Vec3 out0, Vec3 out1)
{
	const float dx = a1[0] - a0[0], dz = a1[2] - a0[2];
	const float l2 = dx * dx + dz * dz;
	out0[0] = a0[0];
	out0[1] = 0.0f;
	out0[2] = a0[2];
	// With len left at 0, a vertical or nearly vertical segment collapses to out1 = out0.
	// segmentSegmentDistSq then handles it as a point.
	float len = 0.0f, ux = dx, uz = dz;
	if (l2 > kNormalizeMin) {
		len = sqrtf(l2);
		ux = dx / len;
		uz = dz / len;
	}
	out1[0] = out0[0] + ux * len;
	out1[1] = 0.0f;
	out1[2] = out0[2] + uz * len;
}

float segmentSegmentDistSqXZ(const Vec3 a0, const Vec3 a1, Vec3 outClosestA, const Vec3 b0, const Vec3 b1)
{
	Vec3 fa0, fa1, fb0, fb1;
	flattenSegment(a0, a1, fa0, fa1);
	flattenSegment(b0, b1, fb0, fb1);
	return segmentSegmentDistSq(fa0, fa1, fb0, fb1, nullptr, nullptr, outClosestA, nullptr);
}

float segmentSegmentDistSq2D(float a0x, float a0y, float a1x, float a1y, float *outX, float *outY, float b0x,
	float b0y, float b1x, float b1y)
{
	const float dax = a1x - a0x, day = a1y - a0y, dbx = b1x - b0x, dby = b1y - b0y;
	// The cross product is 0 for parallel segments and when either segment has no length. Those
	// cases skip the crossing test, which divides by it, and go to the end point search.
	const float cross = dax * dby - day * dbx;
	if (cross != 0.0f) {
		const float rx = b0x - a0x, ry = b0y - a0y;
		// s and t are the crossing's fractions along A and B. For A from (0, 0) to (4, 0) and B
		// from (1, -1) to (1, 3), cross is 16 and both fractions are 4 / 16 = 0.25, so the
		// crossing is (1, 0).
		const float s = (rx * dby - ry * dbx) / cross, t = (rx * day - ry * dax) / cross;
		if (s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f) {
			// The segments cross.
			if (outX)
				*outX = a0x + s * dax;
			if (outY)
				*outY = a0y + s * day;
			return 0.0f;
		}
	}
	// Apart (or parallel): the nearest pair has an end point of one segment.
	float bestX = a0x, bestY = a0y, best;
	{
		// bx and by lie on B and are dropped, since the reported point has to be on A; here that
		// is a0 itself.
		float bx, by;
		best = closestPointOnSegment2DDistSq(a0x, a0y, b0x, b0y, dbx, dby, &bx, &by);
	}
	const struct {
		float px, py;
		bool onA; // the end is on A (else on B, projected onto A)
	} ends[3] = {{a1x, a1y, true}, {b0x, b0y, false}, {b1x, b1y, false}};
	for (const auto &end : ends) {
		float x, y, d;
		if (end.onA) {
			d = closestPointOnSegment2DDistSq(end.px, end.py, b0x, b0y, dbx, dby, nullptr, nullptr);
			x = end.px;
			y = end.py;
		} else {
			d = closestPointOnSegment2DDistSq(end.px, end.py, a0x, a0y, dax, day, &x, &y);
		}
		// The strict comparison keeps the earlier candidate on a tie, so a0 wins over the other
		// ends at equal distance.
		if (d < best) {
			best = d;
			bestX = x;
			bestY = y;
		}
	}
	if (outX)
		*outX = bestX;
	if (outY)
		*outY = bestY;
	return best;
}

// ---- Placed capsules ---------------------------------------------------------------

void capsulePlace(const Capsule *cap, const Vec3 pos, const Quat rot, Vec3 outStart, Vec3 outDir)
{
	quatRotateVec3(rot, cap->Start, outStart);
	addVec3(outStart, pos, outStart);
	// The direction is rotated but not moved by pos. It keeps unit length, which the distance
	// routines rely on, as long as rot is a pure rotation.
	quatRotateVec3(rot, cap->Dir, outDir);
}

// The closest points and outDist are written whether or not the capsules overlap, and
// capsuleListDistance depends on that. Squared values are compared, so the root is taken only when
// outDist is asked for. Capsules exactly reach apart do not count as overlapping.
bool capsuleCapsuleOverlap(const Capsule *capA, const Vec3 posA, const Quat rotA, Vec3 outClosestA,
	const Capsule *capB, const Vec3 posB, const Quat rotB, Vec3 outClosestB, float *outDist, float margin)
{
	Vec3 sa, da, sb, db;
	capsulePlace(capA, posA, rotA, sa, da);
	capsulePlace(capB, posB, rotB, sb, db);
	const float d2 = capsuleSegmentsDistSq(sa, da, capA->Length, outClosestA, sb, db, capB->Length, outClosestB);
	if (outDist)
		*outDist = sqrtf(d2);
	const float reach = capA->Radius + capB->Radius + margin;
	return d2 < reach * reach;
}

// outClosest is the nearest point on the axis and outDist the distance to the axis, so a caller
// wanting the surface distance subtracts Radius itself.
bool capsulePointOverlap(const Capsule *cap, const Vec3 pos, const Quat rot, Vec3 outClosest, const Vec3 point,
	float *outDist)
{
	Vec3 s, d;
	capsulePlace(cap, pos, rot, s, d);
	const float d2 = closestPointOnSegmentDistSq(point, s, d, cap->Length, outClosest);
	if (outDist)
		*outDist = sqrtf(d2);
	return d2 < cap->Radius * cap->Radius;
}

void capsuleGetPoint(const Capsule *cap, const Vec3 pos, const Quat rot, float t, Vec3 out)
{
	Vec3 s, d;
	capsulePlace(cap, pos, rot, s, d);
	// t runs over the full length including both caps and is not clamped. With Radius 1 and Length
	// 4, t = 0.5 gives 6 · 0.5 - 1 = 2, the middle of the axis.
	pointAlong(s, d, (2.0f * cap->Radius + cap->Length) * t - cap->Radius, out);
}

static void sphereEndsBounds(const Vec3 start, const Vec3 end, float r, Vec3 outMin, Vec3 outMax)
{
	// Starting from a point of the capsule lets the loop only widen the box. The two end spheres
	// are enough, because everything between them lies within their common box.
	copyVec3(start, outMin);
	copyVec3(start, outMax);
	for (const float *p : {start, end})
		for (int k = 0; k < 3; k++) {
			if (p[k] - r < outMin[k])
				outMin[k] = p[k] - r;
			if (p[k] + r > outMax[k])
				outMax[k] = p[k] + r;
		}
}

void capsuleGetBounds(const Capsule *cap, Vec3 outMin, Vec3 outMax)
{
	Vec3 end;
	pointAlong(cap->Start, cap->Dir, cap->Length, end);
	sphereEndsBounds(cap->Start, end, cap->Radius, outMin, outMax);
}

void capsuleGetWorldBounds(const Capsule *cap, const Vec3 pos, const Quat rot, Vec3 outMin, Vec3 outMax)
{
	Vec3 s, d, end;
	// The axis is placed first and boxed afterwards. Rotating the box from capsuleGetBounds
	// instead would generally give a looser one.
	capsulePlace(cap, pos, rot, s, d);
	pointAlong(s, d, cap->Length, end);
	sphereEndsBounds(s, end, cap->Radius, outMin, outMax);
}

static inline int capsCount(Capsule *const *caps)
{
	return caps ? eaSize(&caps) : 0;
}

float capsuleListDistance(Capsule *const *capsA, const Vec3 posA, const Quat rotA, Capsule *const *capsB,
	const Vec3 posB, const Quat rotB, Vec3 outA, Vec3 outB, bool sameHeight, int type)
{
	Vec3 pa, pb;
	// Works on copies so that sameHeight can change A's height without touching the caller's
	// position.
	copyVec3(posA, pa);
	copyVec3(posB, pb);
	if (sameHeight)
		pa[1] = pb[1];
	const int nA = capsCount(capsA), nB = capsCount(capsB);
	static const Vec3 origin = {0, 0, 0};

	if (nA && nB) {
		// Only this capsule of A is measured, and its own Type is not checked; the type filter
		// applies to B's list.
		const Capsule *a = capsA[0];
		float best = CAPSULE_NO_DISTANCE;
		Vec3 keptA = {0, 0, 0}, keptB = {0, 0, 0};
		for (int i = 0; i < nB; i++) {
			const Capsule *b = capsB[i];
			if (b->Type != type)
				continue;
			Vec3 ca, cb;
			float axis;
			capsuleCapsuleOverlap(a, pa, rotA, ca, b, pb, rotB, cb, &axis, 0.0f);
			const float d = axis - a->Radius - b->Radius;
			// The first touching capsule in list order ends the search, so the returned points
			// belong to that one and not to the deepest overlap.
			if (d <= 0.0f) {
				setIf(outA, ca);
				setIf(outB, cb);
				return 0.0f;
			}
			if (d < best) {
				best = d;
				copyVec3(ca, keptA);
				copyVec3(cb, keptB);
			}
		}
		// If no capsule of B had the type, the out points are set to zero here and best is still
		// CAPSULE_NO_DISTANCE.
		setIf(outA, keptA);
		setIf(outB, keptB);
		return best;
	}
	if (nA) {
		float best = CAPSULE_NO_DISTANCE_FROM_POINT;
		// B is a bare position here. The out points receive the two object positions, not points
		// on the capsule, and are written only once a capsule of the type is found.
		for (int i = nA - 1; i >= 0; i--) {
			const Capsule *a = capsA[i];
			if (a->Type != type)
				continue;
			float axis;
			capsulePointOverlap(a, pa, rotA, nullptr, pb, &axis);
			const float d = axis - a->Radius;
			if (d <= 0.0f || d < best) {
				setIf(outA, pa);
				setIf(outB, pb);
				if (d <= 0.0f)
					return 0.0f;
				best = d;
			}
		}
		return best;
	}
	if (nB) {
		float best = CAPSULE_NO_DISTANCE;
		Vec3 kept = {0, 0, 0};
		for (int i = 0; i < nB; i++) {
			const Capsule *b = capsB[i];
			if (b->Type != type)
				continue;
			Vec3 c;
			float axis;
			capsulePointOverlap(b, pb, rotB, c, pa, &axis);
			const float d = axis - b->Radius;
			if (d <= 0.0f) {
				setIf(outA, pa);
				setIf(outB, c);
				return 0.0f;
			}
			if (d < best) {
				best = d;
				copyVec3(c, kept);
			}
		}
		// A is a bare position in this branch, so it is its own closest point, while outB is on
		// the axis of B's nearest capsule.
		setIf(outA, pa);
		setIf(outB, best < CAPSULE_NO_DISTANCE ? kept : origin);
		return best;
	}
	// Neither object has capsules, so the result is the plain distance between the positions,
	// after any height change.
	setIf(outA, pa);
	setIf(outB, pb);
	return distanceVec3(pa, pb);
}

float capsuleListSegmentDistance(Capsule *const *caps, const Vec3 pos, const Quat rot, const Vec3 segStart,
	const Vec3 segDir, float segLength, float segRadius, Vec3 outClosest, int type)
{
	(void)segRadius; // the distance is from the segment's axis
	const int n = capsCount(caps);
	// Without capsules the object is the point pos, and outClosest becomes a point on the segment
	// rather than on an axis.
	if (!n)
		return sqrtf(closestPointOnSegmentDistSq(pos, segStart, segDir, segLength, outClosest));
	float best = CAPSULE_NO_DISTANCE;
	Vec3 kept = {0, 0, 0};
	for (int i = 0; i < n; i++) {
		const Capsule *c = caps[i];
		if (c->Type != type)
			continue;
		Vec3 s, d, onCapsule;
		capsulePlace(c, pos, rot, s, d);
		const float axis = sqrtf(capsuleSegmentsDistSq(s, d, c->Length, onCapsule, segStart, segDir, segLength, nullptr));
		// This is not cut at 0: an axis distance of 0.5 to a capsule of radius 2 gives -1.5. Among
		// several overlapped capsules the most negative value wins.
		const float dist = axis - c->Radius;
		if (dist < best) {
			best = dist;
			copyVec3(onCapsule, kept);
		}
	}
	setIf(outClosest, kept);
	return best;
}

// Tests capsules of every Type, unlike the distance functions. Each is split into two end spheres
// and a cylinder, and the hit nearest to segStart over all pieces is kept. outHit is left
// untouched when nothing is hit.
bool capsuleListSegmentIntersect(Capsule *const *caps, const Vec3 pos, const Quat rot, const Vec3 segStart,
	const Vec3 segDir, float segLength, Vec3 outHit)
{
	Vec3 segEnd;
	pointAlong(segStart, segDir, segLength, segEnd);
	bool found = false;
	float best = 0.0f;
	for (int i = capsCount(caps) - 1; i >= 0; i--) {
		const Capsule *c = caps[i];
		Vec3 s, d, e;
		capsulePlace(c, pos, rot, s, d);
		pointAlong(s, d, c->Length, e);
		Vec3 hits[3];
		bool ok[3];
		ok[0] = lineSphereIntersect(segStart, segEnd, s, c->Radius, hits[0]);
		ok[1] = lineSphereIntersect(segStart, segEnd, e, c->Radius, hits[1]);
		ok[2] = segmentCylinderIntersect(segStart, segDir, segLength, s, d, c->Length, c->Radius, hits[2]);
		if (ok[2]) {
			// Only between the two end centres along the capsule's axis.
			Vec3 rel;
			subVec3(hits[2], s, rel);
			const float along = dotVec3(rel, d);
			// Hits beyond the end centres are dropped because the capsule is rounded there, and
			// the two spheres cover those parts.
			ok[2] = along >= 0.0f && along <= c->Length;
		}
		for (int k = 0; k < 3; k++) {
			if (!ok[k])
				continue;
			Vec3 rel;
			subVec3(hits[k], segStart, rel);
			// segDir must have unit length so that along can be compared with segLength.
			const float along = dotVec3(rel, segDir);
			if (along < 0.0f || along > segLength)
				continue; // off the segment
			const float dist = distanceSquaredVec3(hits[k], segStart);
			if (!found || dist < best) {
				found = true;
				best = dist;
				setIf(outHit, hits[k]);
			}
		}
	}
	return found;
}

bool capsuleBoxOverlap(const Vec3 segStart, const Vec3 segDir, float segLength, float radius, const Mat4 capsuleMat,
	const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMat)
{
	Vec3 segEnd, p0, p1;
	pointAlong(segStart, segDir, segLength, segEnd);
	mulVecMat4(capsuleMat, segStart, p0);
	mulVecMat4(capsuleMat, segEnd, p1);
	Vec3 corner[8], centre, mid;
	for (int i = 0; i < 8; i++) {
		// Bits 0, 1 and 2 of i pick the maximum on x, y and z, so corner 5 has maximum x, minimum
		// y and maximum z.
		const Vec3 local = {(i & 1) ? boxMax[0] : boxMin[0], (i & 2) ? boxMax[1] : boxMin[1],
			(i & 4) ? boxMax[2] : boxMin[2]};
		mulVecMat4(boxMat, local, corner[i]);
	}
	for (int k = 0; k < 3; k++)
		mid[k] = (boxMin[k] + boxMax[k]) / 2.0f;
	mulVecMat4(boxMat, mid, centre);
	// Per face: one corner and its two neighbours on the face (axis bits).
	for (int axis = 0; axis < 3; axis++)
		for (int side = 0; side < 2; side++) {
			// For axis 1 and side 1 the bits are 2, 4 and 1, so the face is spanned from corner 2
			// towards corners 6 and 3.
			const int bit = 1 << axis, o1 = 1 << ((axis + 1) % 3), o2 = 1 << ((axis + 2) % 3);
			const int base = side ? bit : 0;
			Vec3 e1, e2, n, rel;
			subVec3(corner[base | o1], corner[base], e1);
			subVec3(corner[base | o2], corner[base], e2);
			crossVec3(e1, e2, n);
			const float l2 = dotVec3(n, n);
			if (l2 > kNormalizeMin)
				scaleVec3(n, 1.0f / sqrtf(l2), n);
			// The cross product points inwards on some faces and outwards on others, so the box
			// centre decides the sign. Negative distances below then mean outside.
			subVec3(centre, corner[base], rel);
			if (dotVec3(n, rel) < 0.0f)
				scaleVec3(n, -1.0f, n); // into the box
			Vec3 r0, r1;
			subVec3(p0, corner[base], r0);
			subVec3(p1, corner[base], r1);
			// Both ends must be outside the same plane, since only then is the whole segment
			// between them outside it too.
			if (dotVec3(n, r0) < -radius && dotVec3(n, r1) < -radius)
				return false;
		}
	return true;
}

bool capsuleSphereOverlap(const Vec3 start, const Vec3 dir, float length, float radius, const Mat4 capsuleMat,
	const Vec3 centre, float sphereRadius)
{
	Vec3 s, d;
	mulVecMat4(capsuleMat, start, s);
	// The direction takes only the 3x3 part, so the translation does not enter. length and radius
	// are used unscaled, which requires a capsuleMat without scale.
	mulVecMat3(capsuleMat, dir, d);
	const float reach = radius + sphereRadius;
	return closestPointOnSegmentDistSq(centre, s, d, length, nullptr) < reach * reach;
}

bool capsuleSweptSphereContact(const Capsule *cap, const Vec3 pos, const Quat rot, const Vec3 segStart,
	const Vec3 segDir, float segLength, float sphereRadius, Vec3 outContact)
{
	Vec3 s, d, p1, q1, cA, cQ;
	capsulePlace(cap, pos, rot, s, d);
	pointAlong(s, d, cap->Length, p1);
	pointAlong(segStart, segDir, segLength, q1);
	const float d2 = segmentSegmentDistSq(s, p1, segStart, q1, nullptr, nullptr, cA, cQ);
	const float reach = cap->Radius + sphereRadius;
	if (d2 > reach * reach)
		return false;
	Vec3 n;
	subVec3(cA, cQ, n);
	const float along = dotVec3(n, segDir);
	// Removes the part of n along the sweep, leaving the sideways direction from the sweep's axis
	// to the capsule. If almost nothing remains, n is not normalised and the offsets below shrink
	// to about zero.
	for (int k = 0; k < 3; k++)
		n[k] -= along * segDir[k];
	const float l2 = dotVec3(n, n);
	if (l2 > kNormalizeMin)
		scaleVec3(n, 1.0f / sqrtf(l2), n);
	Vec3 x0, x1, y0, y1, eX, eY;
	for (int k = 0; k < 3; k++) {
		// x0-x1 is the sphere's diameter across the sweep at the closest point, and y0-y1 is the
		// line on the swept surface facing the capsule. For a sweep along x with radius 1 and a
		// capsule axis along z through (5, 1.5, 0), n is +y and both lines are 0.5 from that axis.
		x0[k] = cQ[k] + n[k] * sphereRadius;
		x1[k] = cQ[k] - n[k] * sphereRadius;
		y0[k] = segStart[k] + n[k] * sphereRadius;
		y1[k] = q1[k] + n[k] * sphereRadius;
	}
	const float dX = segmentSegmentDistSq(x0, x1, s, p1, nullptr, nullptr, eX, nullptr);
	const float dY = segmentSegmentDistSq(y0, y1, s, p1, nullptr, nullptr, eY, nullptr);
	const float r2 = cap->Radius * cap->Radius;
	// The line nearer to the capsule's axis supplies the contact, provided it is within the
	// capsule's radius; on a tie it is the surface line.
	if (dY > dX) {
		if (dX > r2)
			return false;
		setIf(outContact, eX);
	} else {
		if (dY > r2)
			return false;
		setIf(outContact, eY);
	}
	return true;
}

bool pointInSegmentStripXZ(const Vec3 start, const Vec3 dir, float length, float halfWidth, const Vec3 point)
{
	Vec3 rel;
	subVec3(point, start, rel);
	const float c = dotVec3(dir, rel);
	if (c < 0.0f || c > length)
		return false;
	// For a unit dir lying in the XZ plane, the cross product is the sideways distance from the
	// line. It would be 0 everywhere for a vertical dir, so that case measures from x + z instead.
	const float w = (dir[0] == 0.0f && dir[2] == 0.0f) ? fabsf(0.707f * (rel[2] + rel[0]))
													   : fabsf(dir[0] * rel[2] - dir[2] * rel[0]);
	return halfWidth >= w;
}
