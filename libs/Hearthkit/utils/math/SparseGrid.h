// A hierarchical spatial hash for moving objects: cubic cells at levels of
// consecutive power-of-two sizes, only the cells that hold something exist
// (found by hashing their integer coordinates). An entry (a sphere or a box,
// owned by the grid, reached through the caller's variable) lives in every
// cell of one level, chosen by its size, that it touches. Cells link to the
// cell one level up; queries look the coarse levels up directly and descend
// to the finer ones. Bounds are kept lazily. One thread at a time.
#pragma once

#include <stdint.h>

#include "frustum.h"
#include "lanemath.h"
#include "memorypool.h"
#include "stashtable.h"
#include "vecmath.h"

typedef struct SparseGridKey {
	int32_t x, y, z; // floor of the coordinate times the level's invSize
	int32_t level;
} SparseGridKey;

typedef struct SparseGridCell {
	SparseGridKey key; // first: the table reads the key through the cell
	int state;         // during a query: 0 outside, 1 test me, 2 wholly inside
	struct SparseGridEntry **entries;
	struct SparseGridCell **children;
	struct SparseGridCell *parent; // null for a top cell
	Vec3 boundsMin, boundsMax;
	uint8_t boundsDirty, boundsEmpty;
} SparseGridCell;

typedef struct SparseGridEntry {
	uint32_t stamp;
	Vec3 mid; // sphere entries
	float radius;
	Vec3 min, max; // box entries
	uint8_t is_box;
	void *data; // what the queries report
	struct SparseGridEntry **ppSelf;
	SparseGridCell **cells; // in the order they were gathered
	struct SparseGrid *pGrid;
} SparseGridEntry;

typedef struct SparseGridLevel {
	float invSize;
	int size;
	int cellCount;
} SparseGridLevel;

typedef struct SparseGrid {
	uint32_t queryId;
	StashTable stCellTable;
	int numLevels;
	SparseGridLevel *levels; // level 0 the finest
	Vec3 boundsMin, boundsMax; // empty when boundsMin[0] > boundsMax[0]
	uint8_t boundsDirty;
	SparseGridCell **topCells;
	uint32_t minCellSize, maxCellSize;
	int cellCount;
	SparseGridCell **scratchCells;
	MemoryPool *cellPool;  // "SparseGridCell"
	MemoryPool *entryPool; // "SparseGridEntry"
	const char *file;
	int line;
} SparseGrid;

// (occlusionData, the cell cube's corners in view space with w = 1, 1):
// nonzero when the cell may be visible.
typedef int (*SparseGridOcclusionCallback)(void *occlusionData, const LaneVec corners[8], int one);
typedef void (*SparseGridFoundCallback)(void *data, void *foundData);

// Both sizes are rounded up to powers of two; a maximum below the minimum
// becomes the minimum.
SparseGrid *sparseGridCreate_dbg(uint32_t minCellSize, uint32_t maxCellSize, const char *file, int line);
#define sparseGridCreate(minCellSize, maxCellSize) sparseGridCreate_dbg((minCellSize), (maxCellSize), __FILE__, __LINE__)
// Removes every entry (each caller variable becomes null), then frees all.
void sparseGridDestroy(SparseGrid *grid);

// Insert when *ppEntry is null, else move (an entry keeps its kind).
void sparseGridMove(SparseGrid *grid, SparseGridEntry **ppEntry, void *data, const Vec3 mid, float radius);
void sparseGridMoveBox(SparseGrid *grid, SparseGridEntry **ppEntry, void *data, const Vec3 min, const Vec3 max);
void sparseGridInsert(SparseGrid *grid, SparseGridEntry **ppEntry, void *data, const Vec3 mid, float radius);
void sparseGridInsertBox(SparseGrid *grid, SparseGridEntry **ppEntry, void *data, const Vec3 min, const Vec3 max);
void sparseGridMoveInternal(SparseGrid *grid, SparseGridEntry *pEntry, void *data, const Vec3 vMid, float radius,
	const Vec3 vMin, const Vec3 vMax);
// Nothing when *ppEntry is null.
void sparseGridRemove(SparseGridEntry **ppEntry);

// Each pushes the found entries' data with eaPush; true when any was found.
bool sparseGridFindInSphereEA(SparseGrid *grid, const Vec3 center, float radius, void ***results);
// The box min..max in the space of mat (null: the identity).
bool sparseGridFindInBoxEA(SparseGrid *grid, const Vec3 min, const Vec3 max, const Mat4 mat, void ***results);
bool sparseGridFindInFrustumEA(SparseGrid *grid, const Frustum *frustum, SparseGridOcclusionCallback occlusionCallback,
	void *occlusionData, void ***results);
bool sparseGridFindInFrustumCustom(SparseGrid *grid, const Frustum *frustum,
	SparseGridOcclusionCallback occlusionCallback, void *occlusionData, SparseGridFoundCallback foundCallback,
	void *foundData);
void sparseGridUpdateBounds(SparseGrid *grid);
