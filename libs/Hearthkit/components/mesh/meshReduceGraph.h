// The working graph of the edge-collapse reducer: one IVertInfo per mesh
// vertex, one SVertInfo ("super vertex") per distinct position, one IEdge per
// (vertex pair, tex id) that a triangle uses as an edge, one SEdge ("super
// edge", the unit of collapse) per joined super-vertex pair, one TriInfo per
// triangle. ReduceContext holds the records, the sixteen cost buckets, the
// scratch lists of one collapse, the attribute normalisation and the quadric
// operations of the attribute dimension.
//
// Every removal from a list of the graph moves the last element into the gap.
#pragma once

#include <stdint.h>

#include "GenericMesh.h"
#include "memorypool.h"
#include "meshQuadric.h"
#include "vecmath.h"

// Attribute vectors and quadrics (IVec, IQuadric) and the operation slots
// of the attribute dimension come from the quadric module.
typedef struct SVertInfo SVertInfo;
typedef struct SEdge SEdge;
typedef struct IEdge IEdge;

// Flag bits of the records.
enum {
	IVERT_IS_DEAD = 0x1,

	SVERT_IS_DEAD = 0x1,
	SVERT_ON_BOUNDARY = 0x2,
	SVERT_ON_FOLD = 0x4,
	SVERT_ON_SEAM = 0x8,
	SVERT_IS_CORNER = 0x10,

	SEDGE_BUCKET_MASK = 0xF,
	SEDGE_BLOCKED = 0x10,
	SEDGE_CROSSES_BOUNDARY = 0x20,
	SEDGE_CROSSES_FOLD = 0x40,
	SEDGE_JOINS_SEAMS = 0x80,
	SEDGE_IS_BOUNDARY = 0x100,
	SEDGE_IS_FOLD = 0x200,
	SEDGE_MULTI_IEDGE = 0x400,

	TRIINFO_IS_DEAD = 0x1,
};

#define REDUCE_BUCKET_COUNT 16
#define REDUCE_BUCKET_BITS 4
// 2^31 / 14, rounded down: the initial key range of buckets 1 to 14.
#define REDUCE_INITIAL_BUCKET_WIDTH 153391689u
// Positions closer than this are one super vertex.
#define REDUCE_SAME_POS 5e-4f
#define REDUCE_POOL_CHUNK 500

// A position quadric: v·Av + 2 b·v + c over 3-vectors.
typedef struct PosQuadric {
	float A[9]; // row by row
	float b[3];
	float c;
} PosQuadric;

typedef struct IVertInfo {
	SVertInfo *svert;
	IEdge **iedges;
	IQuadric *quadric;       // sum of the absolute quadrics of its triangles
	IQuadric *local_quadric; // the same, relative to the vertex
	float error;             // local_quadric at the zero offset
	IVec *vec;               // normalised attribute vector
	uint32_t flags;
} IVertInfo;

struct SVertInfo {
	int index; // in svertinfos
	Vec3 norm_pos;
	Vec3 pos;
	int *iverts;     // EArray32 of mesh vertices
	SEdge **sedges;
	int *tris;       // EArray32 of live triangles
	float total;     // area (or count) of its triangles
	PosQuadric pos_quadric;
	float error;
	uint32_t flags;
};

struct SEdge {
	int svert1, svert2;
	IEdge **iedges;
	int *tris; // EArray32 of live triangles
	float cost;
	int array_index; // in its bucket
	uint32_t flags;
	IVec *opt_vec;
	Vec3 opt_pos;
	int choice; // 0 optimum, 1 keep svert1, 2 keep svert2
};

struct IEdge {
	int v1, v2; // v1 lies at sedge->svert1
	int tex;
	SEdge *sedge;
};

typedef struct TriInfo {
	Vec3 orig_normal;
	Vec3 normal;
	float area;
	SEdge *sedges[3]; // edges 0-1, 1-2, 2-0
	uint32_t flags;
} TriInfo;

typedef struct ReduceEdgeBucket {
	SEdge **super_edges;
	uint32_t *super_edge_costs; // parallel to super_edges: the sort keys
} ReduceEdgeBucket;

typedef struct ReduceContext {
	GMesh *mesh;
	IVertInfo *ivertinfos;
	SVertInfo **svertinfos;
	TriInfo *triinfos;
	IEdge **internal_edges;
	ReduceEdgeBucket edge_buckets[REDUCE_BUCKET_COUNT];
	float area_weight;
	uint8_t optimal_placement;
	uint8_t keep_borders;
	uint8_t terrain;
	float target_error;
	IVec *attrib_scale;
	IVec *attrib_min;
	IVec *attrib_max;
	float min_total;
	float total_scale;
	uint32_t bucket0_max;
	uint32_t bucket_min;
	uint32_t bucket_width;
	int pick_count;
	int last_rebucket_pick;
	int live_tris;
	IVec *attrib_temp;
	IVecSubFunc vecSub;
	IVecMulFunc vecMul;
	IQuadricEvaluateFunc quadricEvaluate;
	IQuadricAddFunc quadricAdd;
	IQuadricSolveFunc quadricSolve;
	IQuadricFromTriangleFunc quadricFromTriangle;
	IQuadricAccumulateFunc quadricAccumulate;
	MemoryPool *memPoolIEdge;
	MemoryPool *memPoolSEdge;
	MemoryPool *memPoolSVertInfo;
	MemoryPool *memPoolReduceInstruction;
	int attrib_dim;
	int vec_bytes;
	int quadric_bytes;
	MemoryPool *memPoolIVec;
	MemoryPool *memPoolIQuadric;
	int *tri_scratch_a;
	int *tri_scratch_b;
	int *work_tris;
	SEdge **work_sedges;
	int *work_verts;
	int *work_from;
	int *work_to;
	GMeshVertHash vert_hash; // super vertex indices by position cell
	int num_triinfos;
	int num_ivertinfos;
} ReduceContext;

static_assert(sizeof(IEdge) == 16, "IEdge is 16 bytes");
static_assert(sizeof(SEdge) == 48, "SEdge is 48 bytes");
static_assert(sizeof(SVertInfo) == 104, "SVertInfo is 104 bytes");

// Fills vertex v's IVertInfo (its quadric, local_quadric and vec records are
// taken from the pools already): the normalised attribute vector and the
// super vertex at its position.
void addVertInfo(ReduceContext *tc, int v);
// The super vertex within 5e-4 of the position in its hash cell, created when
// there is none.
SVertInfo *findSuperVert(ReduceContext *tc, const Vec3 pos);
// Links triangle t into the graph; a degenerate triangle is killed instead.
// firstTime records the triangle's original normal.
void addTriangle(ReduceContext *tc, int t, int firstTime);
// A bad corner index, two equal corners, or corner super-vertex positions
// that are degenerate (triPointsDegenerate).
bool isTriDegenerateSV(const ReduceContext *tc, const GTriangle *tri);
IEdge *findInternalEdge(ReduceContext *tc, int a, int b, int tex);
// swapped is written only when an existing super edge is found.
SEdge *findSuperEdge(ReduceContext *tc, int a, int b, int *swapped);
void killTri(ReduceContext *tc, int t);
// Exactly one internal edge and exactly one triangle.
bool isBoundaryEdge(const ReduceContext *tc, const SEdge *s);
// Exactly two triangles whose normals point more than 120 degrees apart.
bool isFoldEdge(const ReduceContext *tc, const SEdge *s);
// The sort key of a super edge: the bits of its cost without the sign, with
// bit 31 set when it is blocked (blocked edges sort after all others).
uint32_t sortKey(const SEdge *s);
// 15 for blocked keys, 0 up to bucket0_max, 1 below bucket_min, else 1 + the
// key's step of bucket_width above bucket_min (at most 14).
int getBucketIndex(const ReduceContext *tc, uint32_t key);
// Swap-removes the super edge from the bucket its flags name; it keeps its
// bucket bits and array_index.
void removeEdgeFromBucket(ReduceContext *tc, SEdge *s);
// Unlinks and frees a super edge with its internal edges.
void destroySuperEdge(ReduceContext *tc, SEdge *s);

// on_seam: two or more mesh vertices, or a super edge with two or more
// internal edges.
void updateSuperVertSeam(SVertInfo *sv);
// is_corner (terrain mode only): on a border whose first two border edges
// turn by more than the cosine limit 0.9 in the x-z plane.
void updateSuperVertCorner(ReduceContext *tc, SVertInfo *sv);

// The attribute vector of mesh vertex v, normalised (vecSub of attrib_min,
// vecMul by attrib_scale), written to out (attrib_dim floats).
void reduceVertAttribVec(ReduceContext *tc, int v, IVec *out);
// The unit normal and area of the triangle p0 p1 p2; a cross product of
// squared length at most 2^-23 stays unnormalised and gives area 0.
float reduceTriNormalArea(const Vec3 p0, const Vec3 p1, const Vec3 p2, Vec3 normal);
// Allocation from the context's pools (the named pool is created when
// missing, except the IVec pool, which the quadric set-up creates).
IEdge *reduceAllocIEdge(ReduceContext *tc);
SEdge *reduceAllocSEdge(ReduceContext *tc);
SVertInfo *reduceAllocSVertInfo(ReduceContext *tc);
IVec *reduceAllocIVec(ReduceContext *tc);
