// Plane splits and Boolean operations on closed triangle meshes. A split
// keeps the mesh free of T-junctions: every other triangle that shares the
// cut edge is split at the new vertex too. Booleans cut each mesh along
// the other's triangles, keep the pieces that ray casts classify as
// wanted and weld them into the result.
#pragma once

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GMesh GMesh;

typedef enum GMeshBooleanOp {
	BOOLEAN_SPLIT = 0,     // only cut the first mesh along the second
	BOOLEAN_UNION = 1,
	BOOLEAN_INTERSECT = 2,
	BOOLEAN_SUBTRACT = 3,  // first minus second
	BOOLEAN_CLIP = 4,      // the first mesh's parts outside the second, no caps
} GMeshBooleanOp;

// Settable: -1 no limit, 0 no splitting of the first mesh, n stop once the
// first mesh's splits have added n triangles.
extern int maxTriangleSplits;

// Plane (n, d): the points p with n·p = d. Returns the triangles added; a
// cut within 0.001 of an edge's end, or along an edge parallel to the
// plane, is skipped. The triangle index keeps the front part.
int gmeshSplitTriByPlane(GMesh *mesh, const Vec4 plane, int tri);
// Splits the triangle by the three planes through the given triangle's
// edges, perpendicular to it.
int gmeshSplitTriByTriEdges(GMesh *mesh, const Vec3 p0, const Vec3 p1, const Vec3 p2, int tri);
// Splits every triangle that properly crosses the given one by its plane;
// splitCounter (may be null) adds up the triangles added and stops the
// work at maxTriangleSplits. Builds the grid when missing.
int gmeshSplitByTriangle(GMesh *mesh, const Vec3 p0, const Vec3 p1, const Vec3 p2, int *splitCounter);
// -1 inside the closed mesh, 0 on its surface, 1 outside.
int gmeshClassifyTri(GMesh *closed, const Vec3 p0, const Vec3 p1, const Vec3 p2);
// Removes the triangles whose class times sign is at least 1, or with
// strict set at least 0: (-1, strict) keeps only outside triangles, (-1, 0)
// outside and on the surface, (1, strict) only inside, (1, 0) inside and on.
void gmeshRemoveTrisByClass(GMesh *mesh, GMesh *closed, int sign, int strict);
// result = a op b. With flip both inputs are taken inside out (and given
// back as they were). The inputs must not change meanwhile.
void gmeshBoolean_dbg(GMesh *result, GMesh *a, GMesh *b, GMeshBooleanOp op, int flip, const char *file, int line);
#define gmeshBoolean(result, a, b, op, flip) gmeshBoolean_dbg((result), (a), (b), (op), (flip), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
