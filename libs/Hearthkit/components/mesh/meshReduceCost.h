// Costs of the reducer's super edges and the sixteen buckets that keep them
// roughly ordered. A super edge collapses one of three ways (its choice):
// 1 keeps svert1, 2 keeps svert2, 0 moves both to the optimum of their summed
// quadrics. Costs are quadric errors in the normalised attribute space plus
// fixed penalties for seams (50/100), borders and folds (1000) and terrain
// corners (2000); an edge that cannot collapse without damage is blocked and
// sorts after every other.
#pragma once

#include <stdint.h>

#include "meshReduceGraph.h"

// The quadric of the plane through p, q, r (the unit frame of the plane;
// vectors of squared length at most 2^-23 stay as they are).
void posQuadricFromTriangle(PosQuadric *out, const Vec3 p, const Vec3 q, const Vec3 r);
// |v·Av + 2 b·v + c|.
float posQuadricEvaluate(const PosQuadric *q, const Vec3 v);
void posQuadricAdd(PosQuadric *dst, const PosQuadric *src);

// Adds triangle t's quadrics to its corners: the absolute and local attribute
// quadrics of each corner vertex, the position quadric and total (area, or 1
// without area weighting) of its super vertex. With onlyVerts (an EArray32)
// only the corners listed there take part.
void reduceAccumulateTriangle(ReduceContext *tc, int t, int *const *onlyVerts);

// Quadrics, totals and errors of everything, every super edge's cost, then
// the first rebucketing.
void computeInitialCosts(ReduceContext *tc);
// Recomputes cost, choice, opt_vec, opt_pos and flags; with update the edge
// also moves to the bucket of its new key. Returns the key.
uint32_t computeEdgeCost(ReduceContext *tc, SEdge *s, int update);
// Puts the edge into the bucket of its key (an edge taken out of the buckets
// goes back in as a new entry).
void setBucket(ReduceContext *tc, SEdge *s);
// Recomputes the bucket bounds from the current keys and re-files every edge.
void rebucketEdges(ReduceContext *tc);
// The next super edge to collapse: the first of bucket 0, else the cheapest
// of the first non-empty bucket up to 14; none with fewer than four edges in
// buckets 0 to 14. Rebuckets when a bucket is crowded (never two picks in a
// row).
SEdge *pickNextEdge(ReduceContext *tc);
// Whether moving the corner(s) of live triangle t at exactly `from` to `to`
// degenerates it, shrinks it below a thousandth of its area, turns it more
// than about 75.5 degrees from its original or current normal, or (terrain)
// makes it stop facing up.
bool wouldDamageTri(ReduceContext *tc, int t, const Vec3 from, const Vec3 to);
