// The record of a mesh's triangle octree (the GMesh member `grid`) and its
// release. Minimal: building, point and box queries and ray casts come later
// in their own module, which reads the mesh; this pair needs only the pools.
#pragma once

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemoryPool MemoryPool;

typedef struct PolyCell PolyCell;
struct PolyCell {
	PolyCell **children; // null for a leaf; else eight slots, slot 4y + 2z + x
	uint16_t *tri_idxs;  // leaves only
	int tri_count;
	int query_id;
};

// A zeroed record is an empty, unbuilt grid.
typedef struct PolyGrid {
	PolyCell *cell; // root; null when not built or nothing was kept
	Vec3 pos;
	float size;
	int query_id;
	int num_bits;
	MemoryPool *memPoolPolyCell;
	MemoryPool *memPoolPolyCellChildren;
	MemoryPool *memPoolPolyCellTriIdxs; // blocks of POLYGRID_TRI_IDX_BLOCK indices
} PolyGrid;

// A leaf list of more indices is a tracked heap block.
#define POLYGRID_TRI_IDX_BLOCK 256

// Frees every cell and index list, destroys the three pools and zeroes the
// record. Safe on an empty grid.
void polyGridFree(PolyGrid *grid);

#ifdef __cplusplus
}
#endif
