// The octree over a mesh's triangles (the GMesh member `grid`): building,
// point and box lookups, ray casts and a text dump. Cubic cells with edges
// that are powers of two; leaves list the triangles overlapping them.
#pragma once

#include "gridpolydata.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GMesh GMesh;

// Builds the grid over the mesh's positions and triangles; the grid must be
// empty. file and line (the mesh's allocation site) are charged for the
// grid's memory. Triangle indices are 16-bit: a mesh of more triangles is
// refused with an assertion and leaves the grid empty.
void polyGridCreate(PolyGrid *grid, const GMesh *mesh, const char *file, int line);
// The deepest existing cell on the way to the point, with its box; null
// without a root or outside the root box.
PolyCell *polyGridFindCell(PolyGrid *grid, const Vec3 point, Vec3 boxMin, Vec3 boxMax);
// The distinct triangle indices of the leaves overlapping the box (touching
// counts), in the order first met; null when there are none. The caller
// destroys the array (ea32Destroy).
int *polyGridFindTrisInBoxEA(PolyGrid *grid, const Vec3 boxMin, const Vec3 boxMax);
// Casts a ray (dir of unit length) from start; true on a hit, with the
// distance to it and the hit triangle's unit normal. Of hits at the same
// distance (near a corner they snap to it) the face the ray enters wins. A
// miss leaves the outputs untouched.
bool polyGridCastRay(PolyGrid *grid, const GMesh *mesh, const Vec3 start, const Vec3 dir, float *distance, Vec3 normal);
// The grid as indented text; 0 when the file cannot be opened.
int polyGridDump(PolyGrid *grid, const char *fileName);

// polyGridCastRay over the mesh's own grid, built first when the mesh has
// positions and no grid (charged to the mesh's allocation site).
bool gmeshCastRay(GMesh *mesh, const Vec3 start, const Vec3 dir, float *distance, Vec3 normal);

#ifdef __cplusplus
}
#endif
