// The one call through which programs reduce a GMesh: the mesh-reduction
// SDK when it is enabled and loadable, otherwise (or when it fails) the
// system's own edge-collapse reducer, with terrain output for terrain
// meshes and an optional push of the result along its vertex normals.
#pragma once

#include <stdint.h>

#include "GenericMesh.h"
#include "meshReduceRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's request, in field order.
typedef struct GMeshReduceParams {
	uint8_t optimal_placement; // allow collapsing to the quadric optimum
	uint8_t keep_borders;      // border and fold edges stay; borders keep out of the normal offset
	uint8_t terrain;           // no SDK, coverage grid, terrain output
	uint8_t disable_simplygon; // never the SDK for this call
	float target_error;        // error bound 0..1 (clamped)
	float target_tris;         // triangle count to reach
	float area_weight;         // weight of triangle area in the costs (clamped into 0..1)
	float normal_offset;       // distance every reduced vertex moves along its averaged face normal
	ReductionMethod method;    // which target stops the reduction
	const char *name;          // model or section name for messages; may be null
	const char *filename;      // the data file refusals are filed against
} GMeshReduceParams;

// Maximum variable colour bytes of a mesh that can be reduced.
#define GMESH_REDUCE_MAX_VARCOLORS 20

// Reduces src into dst (they may be the same record; otherwise src is only
// read). *sdkUsed, when given, is set to 1 when the SDK made the result and
// left alone otherwise. Returns the SDK's deviation when it made the mesh,
// 1.0 when the mesh was refused (too many varcolors: dst freed and empty),
// otherwise the normalised error of the last super edge examined (0 when
// none was). The caller's floating-point control word is kept.
float gmeshReduce_dbg(GMesh *dst, GMesh *src, const GMeshReduceParams *params, int *sdkUsed, const char *file,
	int line);
#define gmeshReduce(dst, src, params, sdkUsed) gmeshReduce_dbg((dst), (src), (params), (sdkUsed), __FILE__, __LINE__)

// Cells of the terrain coverage grid along x and along z.
#define GMESH_TERRAIN_COVERAGE_GRID 256

// The terrain coverage grid of gmeshReduce: 256 x 256 cells over x-z (cell
// (x, z) at z·256 + x), three floats a cell, the area of each texture
// projection (the triangles' tex_id 0..2) over the cell. The cell edge is
// the largest x or z (at least 1) over 256, rounded up; *invCell receives
// its inverse. Every triangle's tex_id becomes 0. The grid comes zeroed from
// the thread's scratch stack (ScratchFree it).
float *gmeshMeasureTerrainCoverage(GMesh *mesh, float *invCell);

#ifdef __cplusplus
}
#endif
