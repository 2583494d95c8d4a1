// One edge collapse of the reducer: merges a super edge's two super vertices
// (K survives, R goes), rewires the mesh triangles, moves and records the
// attributes of the vertices it changes, relinks the graph and re-evaluates
// the costs around the result. Each collapse returns a ReduceInstruction from
// which recorded reductions are built.
#pragma once

#include <stdint.h>

#include "meshReduceGraph.h"

typedef struct ReduceInstruction {
	int *remaps;      // per internal edge: removed vertex, surviving vertex, remapped triangle count
	int *remap_tris;  // filled by the driver
	int *changes;     // vertices whose attributes the collapse set, in order
	float *positions; // three per change
	float *tex1s;     // two per change, with USE_TEX1S
	float *normals;   // three per change, with USE_NORMALS
	int *varcolors;   // varcolor_size bytes per change, one an entry
	int live_tris;    // filled by the driver
	float cost;
	float error; // filled by the driver
} ReduceInstruction;

static_assert(sizeof(ReduceInstruction) == 40, "ReduceInstruction is 40 bytes");

// Collapses s by its choice (0 optimum, 1 keep svert1, 2 keep svert2). Null
// when the terrain guard refuses: s then leaves the buckets uncollapsed.
ReduceInstruction *collapseEdge(ReduceContext *tc, SEdge *s);
// Whether collapsing s either way would tilt a remaining terrain triangle
// too far from its original normal.
bool terrainTiltGuard(ReduceContext *tc, SEdge *s);
// Moves every vertex of R onto K (recorded when ri is given).
void moveSuperVert(ReduceContext *tc, SVertInfo *R, SVertInfo *K, ReduceInstruction *ri);
// Places K and all its vertices at the normalised attribute vector o.
void applyOptimum(ReduceContext *tc, SVertInfo *K, const IVec *o, ReduceInstruction *ri);
// Appends the vertex and its current position, texture coordinate, normal
// and varcolors to the instruction.
void recordChange(ReduceContext *tc, ReduceInstruction *ri, int v);
// Rebuilds the quadrics of work_verts and re-costs their super edges.
void updateAfterCollapse(ReduceContext *tc);
