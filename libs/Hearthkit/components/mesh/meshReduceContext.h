// One run of the edge-collapse reducer: opening the context over a working
// mesh (canonical order, attribute ranges, quadric operations, the graph,
// the border, fold, seam and corner flags, the first costs), closing it, and
// the scale that turns collapse costs into errors between 0 and 1.
//
// The drivers alternate pickNextEdge and collapseEdge until their own stop
// rule or until no super edge can be picked, then destroy the context.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "GenericMesh.h"
#include "meshReduceCollapse.h"
#include "meshReduceCost.h"
#include "meshReduceGraph.h"

// Opens a reduction of mesh, which must have positions. The mesh is sorted
// into canonical order at once and rewired in place by the collapses until
// destroyReduceContext; the caller owns it and frees it afterwards.
// areaWeight is clamped into 0..1.
ReduceContext *createReduceContext(GMesh *mesh, float areaWeight, uint8_t optimalPlacement, uint8_t keepBorders,
	uint8_t terrain);
// Frees the context and everything it allocated (instructions not freed
// before are gone with its pools); the mesh is left alone.
void destroyReduceContext(ReduceContext *tc);

// A collapse cost as an error 0..1, piecewise linear through the costs 0,
// 0.01, 0.03, 0.05, 0.1, 1, 25, 75, 150, 1000 and 10000000 at the tenths;
// 1 above the last.
float normalizeReduceError(float cost);

// Destroys the instruction's lists and returns it to its pool.
void freeReduceInstruction(ReduceContext *tc, ReduceInstruction *ri);
// freeReduceInstruction on every instruction from the last to the first,
// then destroys the list and frees the tracked block holding it.
void freeReduceInstructionList(ReduceContext *tc, ReduceInstruction ***holder);

// A negative or repeated corner, or corners whose super vertices are
// degenerate (two within 5e-4, or on a line parallel to an axis).
bool isTriDegenerate(const ReduceContext *tc, const GTriangle *tri);
// The edge's tex is tex and its ends are {a, b} in either order.
bool edgeMatch(const IEdge *edge, int a, int b, int tex);
// Triangles of the context that are not dead.
int countLiveTris(const ReduceContext *tc);
