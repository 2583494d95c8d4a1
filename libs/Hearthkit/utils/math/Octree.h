// A loose octree over caller-owned entries, queried by sphere, view frustum
// (with distance culling and an optional occlusion test) and box under a
// matrix, and walked entry by entry.
//
// An entry larger than a cell stays in it; a smaller one descends into every
// octant it overlaps, so one entry may sit in several cells. Each query
// stamps entries with its id and reports each entry once. Removal only
// clears slots and marks the tree dirty; the queries that rely on cell
// bounds (frustum, box, octreeBoxOverlapsBounds) first repair the bounds and
// prune emptied cells. One thread at a time: queries write into the tree.
#pragma once

#include <stdint.h>

#include "farray.h"
#include "frustum.h"
#include "lanemath.h"
#include "memorypool.h"
#include "vecmath.h"

// Octant index of a child: x bit 1, z bit 2, y bit 4, set for the high side.
enum {
	OCTREE_OCTANT_X = 1,
	OCTREE_OCTANT_Z = 2,
	OCTREE_OCTANT_Y = 4,
};

// Without a size class (outside 0..3) an entry is still no smaller than the
// root's half size over 2^OCTREE_MAX_DEPTH, so no entry descends deeper.
#define OCTREE_MAX_DEPTH 20

// 13 words: the head of every cell, embedded in every entry.
typedef struct OctreeBounds {
	uint32_t userWord0, userWord1; // the caller's, copied along, never read
	Vec3 mid;
	float radius;
	Vec3 min, max;
	float visDist; // visible up to visScale * visDist + radius from the camera
} OctreeBounds;

// Seven pointers and a link: a cell's entry slots (OctreeEntry *) or an
// entry's back-references (addresses of the cell slots that hold it).
typedef struct OctreeSlotBlock {
	void *slots[7];
	struct OctreeSlotBlock *next;
} OctreeSlotBlock;

typedef struct OctreeCell {
	OctreeBounds bounds; // everything below, clamped to the cube
	uint8_t cullState;
	Vec3 center;
	float halfSize;
	struct OctreeCell **children; // null, or eight (null where no octant cell)
	OctreeSlotBlock *entrySlots;
} OctreeCell;

struct Octree;

// Caller storage: fill bounds, node, userData1 and userData2, zero the rest.
typedef struct OctreeEntry {
	uint32_t lastQuery;
	OctreeBounds bounds;
	void *node; // what the result arrays receive
	uint32_t userData1, userData2;
	OctreeSlotBlock *idx_list;
	struct Octree *octree;
} OctreeEntry;

typedef struct OctreeFrustumItem {
	OctreeCell *cell;
	int fullyInside;
	Vec3 viewCenter;
} OctreeFrustumItem;

typedef struct OctreeVisibleItem {
	OctreeEntry *entry;
	uint8_t cullState;
} OctreeVisibleItem;

typedef struct Octree {
	OctreeCell *root;
	uint32_t queryCounter;
	FArray cellList; // breadth-first work list of the sphere and box queries
	OctreeFrustumItem *frustumItems;
	int32_t frustumItemCount, frustumItemMax;
	uint8_t dirty;
	int poolChunk;
	MemoryPool *entrySlotPool; // "OctreeEntries"
	MemoryPool *childPtrPool;  // "OctreeChildPtrs"
	MemoryPool *idxListPool;   // "OctreeIdxList"
	MemoryPool *cellPool;      // "OctreeCell"
} Octree;

// None of the callbacks may add to or remove from the tree.
typedef void (*OctreeFoundCallback)(const OctreeBounds *bounds, void *node, uint32_t userData1, uint32_t userData2,
	uint8_t cullState);
// Nonzero keeps the entry. Box queries pass a zero point and radius.
typedef int (*OctreeFilterCallback)(void *node, uint32_t userData1, const Vec3 *point, float radius, void *userData);
// The eight corners in view space (w = 1), then 1; nonzero: may be visible.
typedef int (*OctreeOcclusionCallback)(void *userData, const LaneVec corners[8], int one, const OctreeBounds *bounds,
	uint32_t *userWord1, uint8_t *cullState, int zero0, int zero1);
typedef void (*OctreeWalkCallback)(OctreeEntry *entry);

// center null: the origin; halfSize <= 0: 32768; poolChunk < 1: 64.
Octree *octreeCreate_dbg(const Vec3 center, float halfSize, int poolChunk, const char *file, int line);
#define octreeCreate(center, halfSize, poolChunk) octreeCreate_dbg((center), (halfSize), (poolChunk), __FILE__, __LINE__)
// Entries still in the tree are detached (idx_list and octree null).
void octreeDestroy(Octree *octree);
// sizeClass 0..3: the entry counts as no smaller than a half size of 4, 16,
// 64, 256.
void octreeAdd(Octree *octree, OctreeEntry *entry, int sizeClass);
void octreeRemove(OctreeEntry *entry);

void octreeFindInSphereCB(Octree *octree, OctreeFoundCallback foundCallback, const Vec3 point, float radius,
	OctreeFilterCallback filterCallback, void *userData);
void octreeFindInSphereEA_dbg(Octree *octree, void ***results, const Vec3 point, float radius,
	OctreeFilterCallback filterCallback, void *userData, const char *file, int line);
#define octreeFindInSphereEA(octree, results, point, radius, filterCallback, userData) \
	octreeFindInSphereEA_dbg((octree), (results), (point), (radius), (filterCallback), (userData), __FILE__, __LINE__)
// A new EArray of nodes, null when nothing was found.
void **octreeFindInSphere_dbg(Octree *octree, const Vec3 point, float radius, OctreeFilterCallback filterCallback,
	void *userData, const char *file, int line);
#define octreeFindInSphere(octree, point, radius, filterCallback, userData) \
	octreeFindInSphere_dbg((octree), (point), (radius), (filterCallback), (userData), __FILE__, __LINE__)

void octreeFindInFrustumCB(Octree *octree, float visScale, int distCull, OctreeFoundCallback foundCallback,
	const Vec3 camPos, const Frustum *frustum, OctreeOcclusionCallback occlusionCallback, void *userData);
void octreeFindInFrustumEA_dbg(Octree *octree, float visScale, int distCull, void ***results, const Vec3 camPos,
	const Frustum *frustum, OctreeOcclusionCallback occlusionCallback, void *userData, const char *file, int line);
#define octreeFindInFrustumEA(octree, visScale, distCull, results, camPos, frustum, occlusionCallback, userData) \
	octreeFindInFrustumEA_dbg((octree), (visScale), (distCull), (results), (camPos), (frustum), (occlusionCallback), \
		(userData), __FILE__, __LINE__)
// A new EArray of nodes, null when nothing was found.
void **octreeFindInFrustum_dbg(Octree *octree, float visScale, int distCull, const Vec3 camPos, const Frustum *frustum,
	OctreeOcclusionCallback occlusionCallback, void *userData, const char *file, int line);
#define octreeFindInFrustum(octree, visScale, distCull, camPos, frustum, occlusionCallback, userData) \
	octreeFindInFrustum_dbg((octree), (visScale), (distCull), (camPos), (frustum), (occlusionCallback), (userData), \
		__FILE__, __LINE__)
// items and max: the caller's array and capacity (grown); count always set.
void octreeFindInFrustumDA(Octree *octree, float visScale, int distCull, const Vec3 camPos, const Frustum *frustum,
	OctreeOcclusionCallback occlusionCallback, void *userData, OctreeVisibleItem **items, int32_t *count,
	int32_t *max);

// The box boxMin..boxMax in the space of boxMat (null: the identity).
void octreeFindInBoxEA_dbg(Octree *octree, void ***results, const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMat,
	const char *file, int line);
#define octreeFindInBoxEA(octree, results, boxMin, boxMax, boxMat) \
	octreeFindInBoxEA_dbg((octree), (results), (boxMin), (boxMax), (boxMat), __FILE__, __LINE__)
// The box overlaps the root's bounds (touching counts); repairs first.
bool octreeBoxOverlapsBounds(Octree *octree, const Vec3 min, const Vec3 max);
// The number of entries; callback (may be null) once per entry.
int octreeForEachEntry(Octree *octree, OctreeWalkCallback callback);
