// Intersection, containment and distance tests between points, segments,
// rays, lines, planes, triangles, spheres, cylinders and boxes.
//
// Boxes are (min, max) corners, inclusive unless a test says otherwise. Most
// tests return 1 or 0 and write a point through out; several write a
// provisional point before deciding, so read out only after a 1.
// Tolerances are absolute, in the caller's units.
#pragma once

#include "lanemath.h"
#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// A Mat4 followed by the half extents along its rows 0, 1, 2; the centre is
// row 3.
typedef struct Obb {
	Mat4 m;
	Vec3 halfExtents;
} Obb;

// Lane form of a box in a frame: the rows and the translation (w = 0), the
// world centre (w = 0) and each half extent in all four lanes of its slot.
typedef struct ObbLanes {
	LaneVec rows[4];
	LaneVec centre;
	LaneVec half[3];
} ObbLanes;

// ---- Points and planes ----------------------------------------------------------

// min <= p <= max on every axis.
int pointInBox(const Vec3 min, const Vec3 max, const Vec3 p);
// Squared distance from p to the box; 0 inside.
float pointBoxDistSq(const Vec3 min, const Vec3 max, const Vec3 p);
// normal·p - normal·planePoint
float signedDistanceToPlane(const Vec3 planePoint, const Vec3 normal, const Vec3 p);
void closestPointOnSegment(const Vec3 a, const Vec3 b, const Vec3 p, Vec3 out);
void closestPointOnTriangle(const Vec3 vert0, const Vec3 vert1, const Vec3 vert2, const Vec3 p, Vec3 out);
// Strictly between min and max on the two named axes.
int pointInRectYZ(const Vec3 min, const Vec3 max, const Vec3 p);
int pointInRectXZ(const Vec3 min, const Vec3 max, const Vec3 p);
int pointInRectXY(const Vec3 min, const Vec3 max, const Vec3 p);
// a·b > 0
int sameHemisphere(const Vec3 a, const Vec3 b);
// maxAngle > 0: the angle between a and b (cosine a·b / lengthProduct,
// clamped) is below maxAngle; 0 when lengthProduct <= 0. maxAngle <= 0:
// sameHemisphere.
int withinConeAngle(const Vec3 a, const Vec3 b, float lengthProduct, float maxAngle);
// a <= b and c <= d on every axis.
int boxCornerTest(const Vec3 a, const Vec3 b, const Vec3 c, const Vec3 d);

// ---- Spheres and cylinders --------------------------------------------------

// (r1 + r2)² >= |c1 - c2|²
int spheresOverlap(const Vec3 c1, float r1, const Vec3 c2, float r2);
// Conservative: spheres near a box edge or corner may pass.
int sphereBoxOverlap(const Vec3 min, const Vec3 max, const Vec3 centre, float r);
// Nearer crossing of the unbounded line p0–p1 with the sphere (may lie
// behind p0 or beyond p1).
int lineSphereIntersect(const Vec3 p0, const Vec3 p1, const Vec3 centre, float r, Vec3 out);
// The centre goes into the box's space by inverse, or by the affine inverse
// of m when inverse is null (all zero when m's rotation cannot be inverted:
// the centre then maps to the origin); then sphereBoxOverlap there.
int sphereBoxInFrameOverlap(const Vec3 centre, float r, const Vec3 min, const Vec3 max, const Mat4 m,
	const Mat4 inverse);
// h = |a - b|, u the unit direction from b to a (0 when h² <= 2^-23): p within
// 2h + r of a, its projection s = (p - a)·u in [-(h + r), 2h + r], and closer
// than h + r to a + s·u.
int pointWithinSegmentReach(float r, const Vec3 p, const Vec3 a, const Vec3 b);
// dir is a unit vector; s = (centre - apex)·dir: 0 < s < length,
// s + r <= length and the sphere within the cone's radius s·slope.
int sphereInsideCone(const Vec3 apex, const Vec3 dir, float length, float slope, const Vec3 centre, float r);
// First crossing in (0, 1) of the segment p0 + dir·length·f with the
// unbounded cylinder of radius r around the line through base along axis;
// height is not read (the caller limits the hit along the axis).
int segmentCylinderIntersect(const Vec3 p0, const Vec3 dir, float length, const Vec3 base, const Vec3 axis,
	float height, float r, Vec3 out);

// ---- Segments, rays and lines -----------------------------------------------

// Unbounded line through start and end against the triangle; 0 when
// |det| < 1e-4.
int triangleLineIntersect(const Vec3 start, const Vec3 end, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	Vec3 intersect);
// Segment against the triangle, accepting hits within 0.01 outside an edge;
// a hit within the near-same tolerance of a vertex returns that vertex.
int segmentTriangleIntersectTolerant(const Vec3 p0, const Vec3 p1, const Vec3 tri[3], Vec3 out);
// Ray from p0 through p1: the hit may lie beyond p1.
int rayBoxIntersect(const Vec3 p0, const Vec3 p1, const Vec3 min, const Vec3 max, Vec3 out);
// rayBoxIntersect limited to the segment: hits farther than p1 return 0.
int segmentBoxIntersect(const Vec3 p0, const Vec3 p1, const Vec3 min, const Vec3 max, Vec3 out);
// Face bits: 0x1 max-x, 0x2 min-x, 0x4 max-y, 0x8 min-y, 0x10 max-z,
// 0x20 min-z; 0 means all six. The crossing nearest p0.
int segmentBoxFacesIntersect(const Vec3 p0, const Vec3 p1, const Vec3 min, const Vec3 max, Vec3 out, int faces);
// rayBoxIntersect of the points taken into local space by toLocal; a hit
// goes back through toWorld into out (out may be null).
int segmentBoxInFrameIntersect(const Vec3 p0, const Vec3 p1, const Mat4 toWorld, const Mat4 toLocal,
	const Vec3 min, const Vec3 max, Vec3 out);
// d0, d1: signed plane distances of p0 and p0 + dir.
int edgePlaneCrossing(float d0, float d1, const Vec3 p0, const Vec3 dir, Vec3 out);
// Where the segment crosses the local XZ plane of m (world point); 0 when
// both ends lie on one side.
int segmentCrossFrameXZ(const Vec3 p0, const Vec3 p1, const Mat4 m, Vec3 out);

// ---- Boxes against boxes ------------------------------------------------------

// The interval [c - e, c + e] of the box on the axis.
void projectObbOnAxis(const Vec3 axis, const Obb *obb, float *outMin, float *outMax);
void projectObbLanesOnAxis(const Vec3 axis, const ObbLanes *obb, float *outMin, float *outMax);
// A rectangle of half sizes half[0] (x), half[1] (y) around centre.
void projectRectOnAxis(const Vec3 axis, const Vec3 centre, const Vec2 half, float *outMin, float *outMax);
// The box (min, max) placed by m as an ObbLanes.
void obbLanesFromBoxInFrame(const Vec3 min, const Vec3 max, const Mat4 m, ObbLanes *out);
// The projected intervals overlap (touching counts).
int obbLanesOverlapOnAxis(const Vec3 axis, const ObbLanes *a, const ObbLanes *b);
// Separating axes: the rows of a, the rows of b, then row i of a × row j of
// b (i outer). Touching boxes overlap.
int obbLanesOverlap(const ObbLanes *a, const ObbLanes *b);
int boxesInFramesOverlap(const Vec3 minA, const Vec3 maxA, const Mat4 mA, const Vec3 minB, const Vec3 maxB,
	const Mat4 mB);
// The box (min, max) placed by m against the world rectangle of rectMin and
// rectMax on x and y, flat at its middle height.
int obbRectOverlap(const Vec3 min, const Vec3 max, const Mat4 m, const Vec3 rectMin, const Vec3 rectMax);
// Box B, taken into A's space (inverseA, or the affine inverse of mA when
// null, all zero when it cannot be inverted), lies within [minA, maxA].
int boxInFrameInsideBox(const Vec3 minA, const Vec3 maxA, const Mat4 mA, const Mat4 inverseA, const Vec3 minB,
	const Vec3 maxB, const Mat4 mB);

// Self-test command "testTriangleLineIntersect".
void testTriangleLineIntersect(void);

#ifdef __cplusplus
}
#endif
