// Overlap tests between triangles and boxes and between pairs of triangles,
// in single precision.
//
// Triangle–box maps the box onto the unit cube (faces at ±0.5) and runs the
// polygon–cube test of Green and Hatch: trivial accept and reject by vertex
// outcodes against the face, edge-bevel and corner-bevel planes, then the
// exact edge and plane tests. Comparisons against those planes are strict.
// Triangle–triangle is Möller's interval test (with divisions, without, and
// with the intersection segment) and a 2D test after Guigue and Devillers.
#pragma once

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// Face outcode bits: 0x01 x > 0.5, 0x02 x < -0.5, 0x04 y > 0.5, 0x08 y < -0.5,
// 0x10 z > 0.5, 0x20 z < -0.5.
int cubeFaceOutcode(const Vec3 p, int mask);
// Edge bevels (12 bits): x±y, x±z, y±z against ±1.
int cubeEdgeBevelOutcode(const Vec3 p, int mask);
// Corner bevels (8 bits): x±y±z against ±1.5.
int cubeCornerBevelOutcode(const Vec3 p, int mask);

// Nonzero when the triangle touches the box (minimum corner, size).
int triangleBoxOverlap(const Vec3 box, const Vec3 size, const Vec3 a, const Vec3 b, const Vec3 c);
// Polygon of n points in unit-cube space. vertsOutside: every vertex is known
// to be outside the cube; edgesOutside: no edge meets it.
int polygonCubeOverlap(int n, const Vec3 *w, const Vec3 normal, int vertsOutside, int edgesOutside);
// 1 touches, 0 misses, -1 undecided.
int polygonCubeTrivialTests(int n, const Vec3 *w, int vertsOutside);
int polygonCubePlaneTest(int n, const Vec3 *w, const Vec3 normal, int edgesOutside);
int segmentCubeOverlap(const Vec3 a, const Vec3 b);
// Signed crossing count of the polygon around p (in its plane); nonzero inside.
int polygonContainsPoint3(int n, const Vec3 *w, const Vec3 normal, const Vec3 p);

// 1 when the triangles intersect or touch.
int triangleTriangleOverlap(const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2);
int triangleTriangleOverlapNoDiv(const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2);
// As triangleTriangleOverlap; once both plane tests pass, *coplanar is written
// (1: one plane, the segment is not written); on a non-coplanar hit the
// intersection segment goes to segStart, segEnd.
int triangleTriangleIntersect(const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2, int *coplanar, Vec3 segStart, Vec3 segEnd);
// Both triangles in the plane with normal N.
int triangleTriangleCoplanar(const Vec3 N, const Vec3 V0, const Vec3 V1, const Vec3 V2,
	const Vec3 U0, const Vec3 U1, const Vec3 U2);
// 2D points are the first two floats; touching triangles overlap.
int triangleTriangleOverlap2D(const float *p1, const float *q1, const float *r1,
	const float *p2, const float *q2, const float *r2);

#ifdef __cplusplus
}
#endif
