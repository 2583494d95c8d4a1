// Intersection, containment and distance tests between points, segments,
// rays, lines, planes, triangles, spheres, cylinders and boxes.
//
// Boxes are (min, max) corners, inclusive unless a test says otherwise. Most
// tests return 1 or 0 and write a point through out; several write a
// provisional point before deciding, so read out only after a 1.
// Tolerances are absolute, in the caller's units.
#pragma once

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Points and planes ----------------------------------------------------------

// min <= p <= max on every axis.
int pointInBox(const Vec3 min, const Vec3 max, const Vec3 p);
// Squared distance from p to the box; 0 inside.
float pointBoxDistSq(const Vec3 min, const Vec3 max, const Vec3 p);
// normal·p - normal·planePoint
float signedDistanceToPlane(const Vec3 planePoint, const Vec3 normal, const Vec3 p);
void closestPointOnSegment(const Vec3 a, const Vec3 b, const Vec3 p, Vec3 out);
void closestPointOnTriangle(const Vec3 vert0, const Vec3 vert1, const Vec3 vert2, const Vec3 p, Vec3 out);

// ---- Spheres and cylinders --------------------------------------------------

// (r1 + r2)² >= |c1 - c2|²
int spheresOverlap(const Vec3 c1, float r1, const Vec3 c2, float r2);
// Conservative: spheres near a box edge or corner may pass.
int sphereBoxOverlap(const Vec3 min, const Vec3 max, const Vec3 centre, float r);
// Nearer crossing of the unbounded line p0–p1 with the sphere (may lie
// behind p0 or beyond p1).
int lineSphereIntersect(const Vec3 p0, const Vec3 p1, const Vec3 centre, float r, Vec3 out);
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
// d0, d1: signed plane distances of p0 and p0 + dir.
int edgePlaneCrossing(float d0, float d1, const Vec3 p0, const Vec3 dir, Vec3 out);

// Self-test command "testTriangleLineIntersect".
void testTriangleLineIntersect(void);

#ifdef __cplusplus
}
#endif
