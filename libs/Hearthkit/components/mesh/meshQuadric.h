// Attribute quadrics: error metrics over a vertex's whole attribute vector
// (position, then texture coordinate, normal and colours when the mesh has
// them), for every dimension d from 3 to 33.
//
// An IVec is d floats. An IQuadric Q(v) = v'·A·v + 2·b·v + c is one block of
// d·d + d + 1 floats: A row-major (row i, column j at i·d + j), then b, then
// c. Each dimension has its own fixed-size operations; a reduction binds the
// set of its dimension into its seven operation slots (initQuadricOps) and
// reaches quadrics only through them.
#pragma once

#include <stdint.h>

#include "memorypool.h"
#include "superassert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef float IVec;     // attrib_dim floats
typedef float IQuadric; // A (d·d), b (d), c

#define IQUADRIC_MIN_DIM 3
#define IQUADRIC_MAX_DIM 33
#define IQUADRIC_POOL_CHUNK 256

// out[i] = v[i] - w[i]; out may be v or w.
typedef void (*IVecSubFunc)(const IVec *v, const IVec *w, IVec *out);
// out[i] = v[i] · w[i]; out may be v or w.
typedef void (*IVecMulFunc)(const IVec *v, const IVec *w, IVec *out);
// |v'·A·v + 2·b·v + c|, never negative.
typedef float (*IQuadricEvaluateFunc)(const IQuadric *q, const IVec *v);
// out = q1 + q2; out may be either.
typedef void (*IQuadricAddFunc)(const IQuadric *q1, const IQuadric *q2, IQuadric *out);
// 1 and out = -A⁻¹·b; 0 with out untouched when A cannot be inverted.
typedef int (*IQuadricSolveFunc)(const IQuadric *q, IVec *out);
// out = the squared distance from the plane through the three points.
typedef void (*IQuadricFromTriangleFunc)(IQuadric *out, const IVec *p0, const IVec *p1, const IVec *p2);
// dst += src (the source comes first).
typedef void (*IQuadricAccumulateFunc)(const IQuadric *src, IQuadric *dst);

// The operations and sizes of one dimension.
typedef struct IQuadricOps {
	int attrib_dim;
	int vec_bytes;     // 4·d
	int quadric_bytes; // 4·(d·d + d + 1)
	IVecSubFunc vecSub;
	IVecMulFunc vecMul;
	IQuadricEvaluateFunc quadricEvaluate;
	IQuadricAddFunc quadricAdd;
	IQuadricSolveFunc quadricSolve;
	IQuadricFromTriangleFunc quadricFromTriangle;
	IQuadricAccumulateFunc quadricAccumulate;
} IQuadricOps;

// The set of dimension d; null (after an assertion) outside 3..33.
const IQuadricOps *quadricOpsForDim(int attrib_dim);

// A named pool of records of the given size, 256 a chunk, zeroed when a
// record is handed out.
MemoryPool *quadricCreatePool_dbg(const char *name, int recordBytes, const char *file, int line);
#define quadricCreatePool(name, recordBytes) quadricCreatePool_dbg((name), (recordBytes), __FILE__, __LINE__)

#ifdef __cplusplus
}

// Binds the operations of tc->attrib_dim into the context's slots, sets
// vec_bytes and quadric_bytes and creates the pools "IVec" and "IQuadric".
// The context is any record with the fields of these names (the reduction
// context). A dimension outside 3..33 asserts and leaves the context alone.
template <class Ctx> void initQuadricOps(Ctx *tc)
{
	const IQuadricOps *ops = quadricOpsForDim(tc->attrib_dim);
	if (!ops)
		return;
	tc->vec_bytes = ops->vec_bytes;
	tc->quadric_bytes = ops->quadric_bytes;
	tc->vecSub = ops->vecSub;
	tc->vecMul = ops->vecMul;
	tc->quadricEvaluate = ops->quadricEvaluate;
	tc->quadricAdd = ops->quadricAdd;
	tc->quadricSolve = ops->quadricSolve;
	tc->quadricFromTriangle = ops->quadricFromTriangle;
	tc->quadricAccumulate = ops->quadricAccumulate;
	tc->memPoolIVec = quadricCreatePool("IVec", tc->vec_bytes);
	tc->memPoolIQuadric = quadricCreatePool("IQuadric", tc->quadric_bytes);
}

// A zeroed vector or quadric from the context's pools, and its return. A
// pool that was never created is a broken invariant: it asserts and gives
// null.
// clang-format off
template <class Ctx>
IVec *allocIVec(Ctx *tc)
{
	assertmsg(tc->memPoolIVec, "Memory pool is not initialized.");
	return tc->memPoolIVec ? (IVec *)mpAlloc_dbg(tc->memPoolIVec, 0, __FILE__, __LINE__) : NULL;
}

template <class Ctx>
IQuadric *allocIQuadric(Ctx *tc)
{
	assertmsg(tc->memPoolIQuadric, "Memory pool is not initialized.");
	return tc->memPoolIQuadric ? (IQuadric *)mpAlloc_dbg(tc->memPoolIQuadric, 0, __FILE__, __LINE__) : NULL;
}
// clang-format on

template <class Ctx> void freeIVec(Ctx *tc, IVec *v)
{
	if (v && tc->memPoolIVec)
		mpFree_dbg(tc->memPoolIVec, v, __FILE__, __LINE__);
}

template <class Ctx> void freeIQuadric(Ctx *tc, IQuadric *q)
{
	if (q && tc->memPoolIQuadric)
		mpFree_dbg(tc->memPoolIQuadric, q, __FILE__, __LINE__);
}

// Destroys both pools (every vector and quadric of the context with them).
template <class Ctx> void destroyQuadricPools(Ctx *tc)
{
	if (tc->memPoolIVec)
		destroyMemoryPool(tc->memPoolIVec);
	if (tc->memPoolIQuadric)
		destroyMemoryPool(tc->memPoolIQuadric);
	tc->memPoolIVec = NULL;
	tc->memPoolIQuadric = NULL;
}
#endif
