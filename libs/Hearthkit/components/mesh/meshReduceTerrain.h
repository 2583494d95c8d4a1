// Terrain output of the reducer: every surviving triangle gets one of three
// planar texture projections (0 along x, 1 along y for top faces, 2 along z),
// chosen from how much surface of each projection lay under it before the
// reduction (a coverage grid over x-z), texture coordinates from that
// projection, and normals smoothed around each corner with an angle falloff
// that depends on the terrain's size. Also two helpers for regular terrain
// patches (corner normals, projection masks).
#pragma once

#include <stdint.h>

#include "GenericMesh.h"
#include "meshReduceGraph.h"

#define TERRAIN_DIR_X 0
#define TERRAIN_DIR_Y 1
#define TERRAIN_DIR_Z 2

// Rebuilds the reduced terrain into out. grid holds gridSize x gridSize cells
// of three floats (cell (x, z) at z·gridSize + x; entry k the covered area of
// projection k); invCellSize maps world x and z to cell units. The output's
// allocations are charged to file and line.
void buildTerrainOutput_dbg(ReduceContext *tc, GMesh *out, const float *grid, int gridSize, float invCellSize,
	const char *file, int line);
#define buildTerrainOutput(tc, out, grid, gridSize, invCellSize) \
	buildTerrainOutput_dbg((tc), (out), (grid), (gridSize), (invCellSize), __FILE__, __LINE__)

// Bit 0 when |n.x| > 0.407, bit 1 for y, bit 2 for z; 2 when none.
int normalAxisMask(const Vec3 n);
// A single-axis normal decides alone; otherwise the clearly heaviest
// projection (more than 1.5 times the next), else the heavier ones the
// normal allows, else the axis table. No coverage at all also takes the
// axis table.
int chooseTerrainProjection(const float weights[3], const Vec3 n);
// The projection's texture coordinate, 1/256 a world unit.
void terrainPlanarUV(Vec2 out, float x, float y, float z, int dir);
// The normal of triangle t's corner smoothed over the triangles around the
// corner's super vertex: each step away from t keeps the running weight while
// the faces turn less than the full-weight angle, fades it out towards the
// zero-weight angle (cosines fmax and fmin) and by a shrinking area ratio.
void smoothTerrainNormal(Vec3 out, ReduceContext *tc, int t, int corner, float fmin, float fmax);
// The smallest of the floors, the largest of the ceilings.
int floorMin3(float a, float b, float c);
int ceilMax3(float a, float b, float c);
// Clamps a cell coordinate into 0..gridSize - 1.
int terrainClampCell(int v, int gridSize);
// The cosines of the falloff for a terrain of the given extent.
void terrainNormalFalloff(float extent, float *faceNormalMin, float *faceNormalMax);

// A regular terrain patch of (n - 1) x (n - 1) cells with two triangles each
// (index (z·(n - 1) + x)·2 + half) and its neighbours' border cells: unit
// normal arrays, any may be null, in the order corner x<0 z<0, row z<0,
// corner x>n-2 z<0, column x<0, the patch, column x>n-2, corner x<0 z>n-2,
// row z>n-2, corner x>n-2 z>n-2.
typedef struct TerrainPatchNormals {
	const Vec3 *cells[9];
} TerrainPatchNormals;
// The smoothed normal at grid vertex (x, z) as seen from the given half of
// the own triangle and its corner: the six triangles around the vertex weigh
// in with full weight up to about 55 degrees from their neighbour and none
// from about 70. tri is the own triangle's index in the patch.
void gridCornerNormal(Vec3 out, const TerrainPatchNormals *patch, int tri, int x, int z, int half, int corner, int n);
// Resolves the allowed-direction masks (1 x, 2 y, 4 z) of a regular grid's
// 2·(n - 1)² triangles into directions 0..2, preferring top projections
// next to top faces and spreading side projections across undecided ones.
void resolveGridDirs(uint8_t *dirs, int n);
