// Convex hulls of planes, and the polygon and polyhedron kit that builds
// them: faces from boxes and frustum corners, clipping by planes with a cap
// over the cut, clipping to boxes, sweeping, transforms and bounds.
//
// A plane is a Vec4 (normal x, y, z, distance w). A point p is inside a
// hull when n·p - w >= 0 for every plane: normals point into the region. A
// hull without planes contains nothing. A face's vertex order fixes its
// plane, normal (p1 - p0) × (p2 - p0), pointing into the solid.
//
// gPolyhedronClipByPlane (and the box clips) share one process-wide
// collector of cut points: run them on one thread at a time.
#pragma once

#include <stdbool.h>

#include "vecmath.h"

typedef struct GConvexHull {
	int count, max;
	Vec4 *planes;
} GConvexHull;

typedef struct GPolygon {
	int count, max;
	Vec3 *points;
} GPolygon;

typedef struct GPolyhedron {
	int count, max;
	GPolygon *faces;
} GPolyhedron;

// n·p - w, in extended precision (inline: the hull tests run it per plane).
static inline float planeDistance(const Vec3 p, const Vec4 plane)
{
	return (float)((double)plane[0] * p[0] + (double)plane[1] * p[1] + (double)plane[2] * p[2] - (double)plane[3]);
}

#ifdef __cplusplus
extern "C" {
#endif

// ---- Hulls -----------------------------------------------------------------------

void gConvexHullSetSize(GConvexHull *hull, int n, const char *file, int line);
void gConvexHullAddPlane_dbg(GConvexHull *hull, const Vec4 plane, const char *file, int line);
#define gConvexHullAddPlane(hull, plane) gConvexHullAddPlane_dbg((hull), (plane), __FILE__, __LINE__)
void gConvexHullClear(GConvexHull *hull);
void gConvexHullDestroy(GConvexHull *hull);
void gConvexHullCopy_dbg(GConvexHull *dst, const GConvexHull *src, const char *file, int line);
#define gConvexHullCopy(dst, src) gConvexHullCopy_dbg((dst), (src), __FILE__, __LINE__)
// p - origin inside every plane (origin may be null: zero).
int gConvexHullContainsPoint(const Vec3 origin, const GConvexHull *hull, const Vec3 p);
// 0 outside, 64 wholly inside, 128 partly inside.
int gConvexHullCheckSphere(const Vec3 origin, const GConvexHull *hull, const Vec3 c, float r);
// 0 when one plane has both ends of the sweep (placed by m) farther than r
// outside it; conservative.
int gConvexHullCheckSweptSphere(const Vec3 origin, const GConvexHull *hull, const Vec3 start, const Vec3 dir,
	float length, float r, const Mat4 m);
// Every hull plane has a box corner strictly inside it and every box plane
// a point of hullPoints strictly on its positive side. frame may be null.
bool gConvexHullCheckBox(const Vec3 origin, const GConvexHull *hull, const GPolygon *hullPoints, const Vec3 boxMax,
	const Vec3 boxMin, const Mat4 boxMatrix, const Mat4 frame);

// ---- Polygons ----------------------------------------------------------------------

void gPolygonSetSize(GPolygon *poly, int n, const char *file, int line);
float *gPolygonAddPoint(GPolygon *poly, const Vec3 p, const char *file, int line);
// Non-zero (and nothing added) when a near-same point is there already.
int gPolygonAddPointUnique(GPolygon *poly, const Vec3 p, const char *file, int line);
void gPolygonRemovePoint(GPolygon *poly, int i);
void gPolygonClear(GPolygon *poly);
void gPolygonCopy(GPolygon *dst, const GPolygon *src, const char *file, int line);
void gPolygonRemoveDuplicates(GPolygon *poly);
bool gPolygonGetPlane(const GPolygon *poly, Vec4 plane);
bool gPolygonGetPlaneTransformed(const GPolygon *poly, const Mat4 m, Vec4 plane);
// Keeps the part with n·p - w >= 0; false when fewer than 3 points remain.
bool gPolygonClipByPlane(GPolygon *poly, const Vec4 plane, const char *file, int line);
// Counter-clockwise about n seen from its tip.
void gPolygonSortAroundNormal(GPolygon *poly, const Vec3 n);
bool gPolygonHasEdge(const GPolygon *poly, const Vec3 a, const Vec3 b);
void gPolygonTransform(GPolygon *poly, const Mat4 m);
// Bounds start at +8e16 / -8e16 and take in every point.
void gPolygonGetBounds(const GPolygon *poly, Vec3 min, Vec3 max);
void gPolygonGetBoundsTransformed(const GPolygon *poly, const Mat4 m, Vec3 min, Vec3 max);
// Points with W > 0 after (x, y, z, 1)·m44, divided by W.
void gPolygonGetBoundsProjected(const GPolygon *poly, const Mat44 m44, Vec3 min, Vec3 max);

// ---- Polyhedra -----------------------------------------------------------------------

void gPolyhedronReserve(GPolyhedron *ph, int n, const char *file, int line);
void gPolyhedronSetSize(GPolyhedron *ph, int n, const char *file, int line);
GPolygon *gPolyhedronAddFace(GPolyhedron *ph, const char *file, int line);
GPolygon *gPolyhedronAddFaceCopy(GPolyhedron *ph, const GPolygon *poly, const char *file, int line);
void gPolyhedronRemoveFace(GPolyhedron *ph, int i);
void gPolyhedronClear(GPolyhedron *ph);
void gPolyhedronCopy(GPolyhedron *dst, const GPolyhedron *src, const char *file, int line);
void gPolyhedronFromBox(GPolyhedron *ph, const Vec3 min, const Vec3 max, const char *file, int line);
// Corners c0..c3 at one end, c4..c7 at the other (gPolyhedronFromFrustum's
// order).
void gPolyhedronFromCorners(GPolyhedron *ph, const Vec3 corners[8], const char *file, int line);
void gPolyhedronFromFrustum(GPolyhedron *ph, const Mat4 m, float fovX, float fovY, float nearDist, float farDist,
	float scale, const char *file, int line);
void gPolyhedronClipByPlane(GPolyhedron *ph, const Vec4 plane, const char *file, int line);
void gPolyhedronClipToBox(GPolyhedron *ph, const Vec3 min, const Vec3 max, const char *file, int line);
void gPolyhedronClipToBoxSnapshot(GPolyhedron *ph, const Vec3 min, const Vec3 max, GPolyhedron *snapshot, int stage,
	const char *file, int line);
void gPolyhedronSweep(GPolyhedron *out, const GPolyhedron *in, const Vec3 offset, const char *file, int line);
void gPolyhedronTransform(GPolyhedron *ph, const Mat4 m);
void gPolyhedronGetBounds(const GPolyhedron *ph, Vec3 min, Vec3 max);
void gPolyhedronGetBoundsTransformed(const GPolyhedron *ph, const Mat4 m, Vec3 min, Vec3 max);
void gPolyhedronGetBoundsProjected(const GPolyhedron *ph, const Mat44 m44, Vec3 min, Vec3 max);
void gPolyhedronGetUniquePoints(const GPolyhedron *ph, GPolygon *points, const char *file, int line);
void gPolyhedronReverseWinding(GPolyhedron *ph);
void gPolyhedronToConvexHull(const GPolyhedron *ph, GConvexHull *hull, bool flip, const char *file, int line);
void gPolyhedronToConvexHullTransformed(const GPolyhedron *ph, GConvexHull *hull, bool flip, const Mat4 m,
	const char *file, int line);

// ---- Planes --------------------------------------------------------------------------

// False (plane.w untouched, the normal written) when c lies within 0.5 of
// the line through a and b.
bool planeFromPoints(const Vec3 a, const Vec3 b, const Vec3 c, Vec4 plane);
// Returns the triangle's area.
float planeFromTriangle(const Vec3 a, const Vec3 b, const Vec3 c, Vec4 plane);
// out = (x, y, z, 1)·m44
void mulVec3Mat44(const Vec3 p, const Mat44 m44, Vec4 out);

#ifdef __cplusplus
}
#endif
