// Recorded reductions: every collapse of a whole reduction of a mesh, kept
// in flat arrays, so that any prefix of them can be replayed on the same
// mesh without running the reducer again, and the level-of-detail switch
// distances proposed from their errors.
#pragma once

#include <stdint.h>

#include "GenericMesh.h"
#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// How far a reduction or a replay goes.
typedef enum ReductionMethod {
	TRICOUNT_RMETHOD = 0,           // down to (1 - amount) x the triangle count
	ERROR_RMETHOD = 1,              // while the error stays within amount
	COLLAPSE_COUNT_RMETHOD = 2,     // the first amount reductions
	TRICOUNT_AND_ERROR_RMETHOD = 3, // reduction only: the count, then on within the error
} ReductionMethod;

// Reduction i is the i-th collapse of the reduction. The arrays from remaps
// on hold all reductions one after the other; a reader walks each with a
// cursor. Indices refer to the mesh in its canonical order.
typedef struct GMeshReductions {
	int num_reductions;
	int *live_tris;   // live triangles after reduction i
	float *errors;    // normalised error of reduction i, 0..1
	int *num_remaps;  // remap triples of reduction i
	int *num_changes; // changed vertices of reduction i
	int total_remaps;
	int *remaps; // (removed vertex, surviving vertex, triangles of remap_tris it rewires) per triple
	int total_remap_tris;
	int *remap_tris;
	int total_changes;
	int *changes; // vertices that receive new attributes
	Vec3 *positions;
	Vec2 *tex1s;        // zeros when the mesh has none
	Vec3 *normals;      // zeros when the mesh has none
	uint8_t *varcolors; // varcolor_size bytes per change
} GMeshReductions;

typedef struct ReduceInstruction ReduceInstruction;

// Reduces a copy of src until nothing is left to collapse and records every
// collapse. distances receives the switch distances of the first collapses
// that bring the mesh below 75 %, 50 % and 25 % of its triangles (-1 where
// it never gets there). The other parameters are those of the reduction
// context. src is only read. The process's default floating-point control
// word is applied and stays.
GMeshReductions *gmeshPrecalcReductions(const GMesh *src, float distances[3], float areaWeight,
	uint8_t optimalPlacement, uint8_t keepBorders, uint8_t terrain);
// Flattens a list of instructions (their remap triangles filled in) into
// the record's arrays.
void fillGMeshReductions(int varcolorSize, GMeshReductions *gmr, ReduceInstruction *const *list);

// Frees each array present, then the record; null is ignored.
void gmeshReductionsDestroy(GMeshReductions *gmr);

// Replays the recorded reductions on a copy of src (the mesh the record was
// made from, taken in canonical order as the recorder did) until the
// method's amount is reached; dst (an empty mesh) receives the welded
// result. Returns the error of the last reduction
// applied, -1 when none was.
float gmeshReducePrecalced_dbg(GMesh *dst, const GMesh *src, const GMeshReductions *gmr, float amount,
	ReductionMethod method, const char *file, int line);
#define gmeshReducePrecalced(dst, src, gmr, amount, method) \
	gmeshReducePrecalced_dbg((dst), (src), (gmr), (amount), (method), __FILE__, __LINE__)

// A normalised error 0..1 as a switch distance: 0, 0, 25, 50, 75, 100, 150,
// 200, 400, 800, 3000 at the tenths, linear between them.
float reduceErrorToDistance(float error);
// The distance scaled to the model's radius (below 800 only: by radius/100
// above a radius of 100, by radius/30 below 30), and never below the radius.
float reduceErrorToLodDistance(float error, float radius);

#ifdef __cplusplus
}
#endif
