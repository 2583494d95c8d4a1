// Loose octree: insertion into the cells an entry overlaps, lazy repair of
// the cell bounds, and the sphere, frustum, box and walk traversals.
#include "Octree.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "autorun.h"
#include "dynarray.h"
#include "earray.h"
#include "geomtest.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("World");

MP_DEFINE(Octree);

namespace {

constexpr float kSqrt3 = 1.73205f;
const Mat4 kIdentity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
// The breadth-first list stays within four chunks (the array's size
// warning starts at five); past that, cells are walked depth first.
constexpr int kCellListChunk = 2000;
constexpr int kCellListLimit = 4 * kCellListChunk;

enum QueryKind { kSphere, kFrustum, kAlignedBox, kBox };

struct OctreeQuery {
	const Frustum *frustum;
	Vec3 point;
	float radius;
	uint32_t queryId;
	Vec3 camPos;
	float visScale;
	uint8_t distCull;
	uint8_t isBox;
	Vec3 boxMin, boxMax;
	Mat4 boxMat;
	OctreeFoundCallback foundCallback;
	OctreeFilterCallback filterCallback;
	OctreeOcclusionCallback occlusionCallback;
	void *userData;
	void ***results;
	Octree *octree;
	OctreeVisibleItem **daItems;
	int32_t *daCount, *daMax;
	const char *file;
	int line;
	QueryKind kind;
};

// ---- Bounds -----------------------------------------------------------------

void mergeBounds(OctreeBounds *a, const OctreeBounds *b)
{
	int sphereTighter = 1;
	for (int k = 0; k < 3; k++)
		if (!(2.0f * b->radius <= b->max[k] - b->min[k]))
			sphereTighter = 0;
	for (int k = 0; k < 3; k++) {
		const float lo = sphereTighter ? b->mid[k] - b->radius : b->min[k];
		const float hi = sphereTighter ? b->mid[k] + b->radius : b->max[k];
		if (lo < a->min[k])
			a->min[k] = lo;
		if (hi > a->max[k])
			a->max[k] = hi;
	}
	Vec3 diag;
	for (int k = 0; k < 3; k++) {
		a->mid[k] = (a->min[k] + a->max[k]) * 0.5f;
		diag[k] = a->max[k] - a->min[k];
	}
	const float h = lengthVec3(diag) * 0.5f;
	const float dist = sqrtf(distanceSquaredVec3(b->mid, a->mid));
	const float r = h > dist + b->radius ? h : dist + b->radius;
	if (r > a->radius)
		a->radius = r;
	if (dist + b->visDist > a->visDist)
		a->visDist = dist + b->visDist;
}

void freeSlotBlocks(MemoryPool *pool, OctreeSlotBlock *b)
{
	while (b) {
		OctreeSlotBlock *next = b->next;
		mpFree(pool, b);
		b = next;
	}
}

void freeSubtree(Octree *t, OctreeCell *cell)
{
	if (cell->children) {
		for (int i = 0; i < 8; i++)
			if (cell->children[i])
				freeSubtree(t, cell->children[i]);
		mpFree(t->childPtrPool, cell->children);
	}
	freeSlotBlocks(t->entrySlotPool, cell->entrySlots);
	mpFree(t->cellPool, cell);
}

// The cell's bounds from its children and entries; with prune, children are
// rebuilt first and those left with nothing below are freed. Returns the
// number of contributors; a cell without any keeps its previous bounds.
int rebuildCell(Octree *t, OctreeCell *cell, bool prune)
{
	int n = 0;
	OctreeBounds b = {};
	if (cell->children) {
		int live = 0;
		for (int i = 0; i < 8; i++) {
			OctreeCell *child = cell->children[i];
			if (!child)
				continue;
			if (prune && !rebuildCell(t, child, true)) {
				freeSubtree(t, child);
				cell->children[i] = nullptr;
				continue;
			}
			live++;
			if (n++)
				mergeBounds(&b, &child->bounds);
			else
				b = child->bounds;
		}
		if (!live) {
			mpFree(t->childPtrPool, cell->children);
			cell->children = nullptr;
		}
	}
	int entries = 0;
	for (OctreeSlotBlock *blk = cell->entrySlots; blk; blk = blk->next)
		for (void *slot : blk->slots) {
			if (!slot)
				continue;
			const OctreeBounds *eb = &((OctreeEntry *)slot)->bounds;
			entries++;
			if (n++)
				mergeBounds(&b, eb);
			else
				b = *eb;
		}
	if (cell->entrySlots && !entries) {
		freeSlotBlocks(t->entrySlotPool, cell->entrySlots);
		cell->entrySlots = nullptr;
	}
	if (!n)
		return 0;
	for (int k = 0; k < 3; k++) {
		const float lo = cell->center[k] - cell->halfSize, hi = cell->center[k] + cell->halfSize;
		if (b.min[k] < lo)
			b.min[k] = lo;
		if (b.max[k] > hi)
			b.max[k] = hi;
	}
	cell->bounds = b;
	return n;
}

void repairIfDirty(Octree *t)
{
	if (!t->dirty)
		return;
	rebuildCell(t, t->root, true);
	t->dirty = 0;
}

// ---- Insertion --------------------------------------------------------------

void **freeSlotIn(MemoryPool *pool, OctreeSlotBlock **list)
{
	for (OctreeSlotBlock *blk = *list; blk; blk = blk->next)
		for (void *&slot : blk->slots)
			if (!slot)
				return &slot;
	OctreeSlotBlock *blk = (OctreeSlotBlock *)mpAlloc(pool);
	blk->next = *list;
	*list = blk;
	return &blk->slots[0];
}

void insertInto(Octree *t, OctreeCell *cell, OctreeEntry *e, const Vec3 extent, float size)
{
	int lo[3], hi[3], covers = 1;
	for (int k = 0; k < 3; k++) {
		const float d = e->bounds.min[k] - cell->center[k];
		lo[k] = d >= 0.0f;
		hi[k] = d + extent[k] >= 0.0f;
		if (!(d <= -cell->halfSize && d + extent[k] >= cell->halfSize))
			covers = 0;
	}
	if (covers || size >= cell->halfSize) {
		void **slot = freeSlotIn(t->entrySlotPool, &cell->entrySlots);
		*slot = e;
		*freeSlotIn(t->idxListPool, &e->idx_list) = (void *)slot;
	} else {
		if (!cell->children)
			cell->children = (OctreeCell **)mpAlloc(t->childPtrPool);
		const float childHalf = cell->halfSize * 0.5f;
		for (int y = lo[1]; y <= hi[1]; y++)
			for (int z = lo[2]; z <= hi[2]; z++)
				for (int x = lo[0]; x <= hi[0]; x++) {
					const int oct = x * OCTREE_OCTANT_X + z * OCTREE_OCTANT_Z + y * OCTREE_OCTANT_Y;
					OctreeCell *child = cell->children[oct];
					if (!child) {
						child = (OctreeCell *)mpAlloc(t->cellPool);
						child->halfSize = childHalf;
						child->center[0] = cell->center[0] + (x ? childHalf : -childHalf);
						child->center[1] = cell->center[1] + (y ? childHalf : -childHalf);
						child->center[2] = cell->center[2] + (z ? childHalf : -childHalf);
						cell->children[oct] = child;
					}
					insertInto(t, child, e, extent, size);
				}
	}
	rebuildCell(t, cell, false);
}

// ---- Entry tests --------------------------------------------------------------

// True: cull the box. clip is the frustum's sphere result for it.
bool cullBox(const OctreeQuery *q, const Vec3 min, const Vec3 max, int clip, bool occlusionRequired,
	const OctreeBounds *bounds, uint8_t *cullState)
{
	const Frustum *f = q->frustum;
	if (q->occlusionCallback) {
		alignas(16) LaneVec corners[8];
		const int nearCount = frustumViewBoxCorners(f, min, max, corners);
		if (nearCount == 8)
			return true;
		if (nearCount && !occlusionRequired)
			return false;
		return !q->occlusionCallback(q->userData, corners, 1, bounds, (uint32_t *)&bounds->userWord1, cullState, 0, 0);
	}
	if (clip == FRUSTUM_VISIBLE)
		return false;
	return !frustumCheckBoxCorners(f, min, max, nullptr, clip, 0);
}

bool outsideDistance(const OctreeQuery *q, const OctreeBounds *b)
{
	const float reach = q->visScale * b->visDist + b->radius;
	return distanceSquaredVec3(b->mid, q->camPos) > reach * reach;
}

bool aabbOverlap(const Vec3 amin, const Vec3 amax, const Vec3 bmin, const Vec3 bmax)
{
	for (int k = 0; k < 3; k++)
		if (amax[k] < bmin[k] || amin[k] > bmax[k])
			return false;
	return true;
}

void report(OctreeQuery *q, OctreeEntry *e, uint8_t cullState)
{
	if (q->daItems) {
		OctreeVisibleItem *it = (OctreeVisibleItem *)dynArrayAddSmall_dbg((void **)q->daItems,
			(int)sizeof(OctreeVisibleItem), q->daCount, q->daMax, 1, q->file, q->line);
		it->entry = e;
		it->cullState = cullState;
	} else if (q->foundCallback) {
		q->foundCallback(&e->bounds, e->node, e->userData1, e->userData2, cullState);
	} else {
		eaPush_dbg(q->results, e->node, q->file, q->line);
	}
}

void testEntries(OctreeQuery *q, OctreeCell *cell)
{
	static const Vec3 zero = {0, 0, 0};
	for (OctreeSlotBlock *blk = cell->entrySlots; blk; blk = blk->next)
		for (void *slot : blk->slots) {
			OctreeEntry *e = (OctreeEntry *)slot;
			if (!e || e->lastQuery == q->queryId)
				continue;
			e->lastQuery = q->queryId;
			if (q->filterCallback) {
				const bool box = q->kind == kAlignedBox || q->kind == kBox;
				if (!q->filterCallback(e->node, e->userData1, box ? &zero : &q->point, box ? 0.0f : q->radius,
						q->userData))
					continue;
			}
			const OctreeBounds *b = &e->bounds;
			uint8_t cullState = cell->cullState;
			switch (q->kind) {
			case kFrustum: {
				if (q->distCull && outsideDistance(q, b))
					continue;
				const int s = frustumCheckSphereWorld(q->frustum, b->mid, b->radius);
				if (!s || cullBox(q, b->min, b->max, s, true, b, &cullState))
					continue;
				break;
			}
			case kAlignedBox:
				if (!aabbOverlap(b->min, b->max, q->boxMin, q->boxMax))
					continue;
				break;
			case kBox:
				if (!boxesInFramesOverlap(q->boxMin, q->boxMax, q->boxMat, b->min, b->max, kIdentity))
					continue;
				break;
			case kSphere: {
				const float reach = b->radius + q->radius;
				if (reach * reach < distanceSquaredVec3(b->mid, q->point))
					continue;
				if (!sphereBoxOverlap(b->min, b->max, q->point, q->radius))
					continue;
				break;
			}
			}
			report(q, e, cullState);
		}
}

// ---- Sphere and box traversals ----------------------------------------------------

// The breadth-first list (the tree's cellList) with its write position kept
// as chunk and offset, so a push costs no division.
struct CellWalk {
	FArray *list;
	int chunk;  // elements per chunk
	int wc, wj; // write position: chunk, offset
};

void visitCell(OctreeQuery *q, CellWalk *w, OctreeCell *cell);

// The part of a cell its own test reads (the second part, with the slot
// and child blocks, is fetched once it passes).
inline void prefetchCell(const OctreeQuery *q, const OctreeCell *cell)
{
	__builtin_prefetch(q->kind == kSphere ? (const void *)&cell->center : (const void *)&cell->bounds.min);
	__builtin_prefetch(q->kind == kSphere ? (const void *)&cell->halfSize : (const void *)&cell->bounds.max[2]);
}

void pushCell(OctreeQuery *q, CellWalk *w, OctreeCell *cell)
{
	FArray *list = w->list;
	if (list->iSize >= kCellListLimit) {
		visitCell(q, w, cell);
		return;
	}
	if (w->wj == w->chunk) {
		if ((w->wc + 1) * w->chunk >= list->iCapacity) {
			faAddChunk(list);
			if ((w->wc + 1) * w->chunk >= list->iCapacity) {
				visitCell(q, w, cell);
				return;
			}
		}
		w->wc++;
		w->wj = 0;
	}
	prefetchCell(q, cell);
	list->chunks[w->wc][w->wj++] = (FArrayElem)(uintptr_t)cell;
	list->iSize++;
}

// True when a child's cube (from its parent's centre and half size, without
// reading the child) can hold something the query takes. Every cell's
// bounds lie within its cube, and the sphere test of a cell is made on its
// cube, so a child failing here would be skipped when visited.
inline bool childMayMatch(const OctreeQuery *q, const Vec3 center, float half)
{
	if (q->kind == kSphere) {
		const float reach = half + q->radius;
		for (int k = 0; k < 3; k++)
			if (q->point[k] < center[k] - reach || q->point[k] > center[k] + reach)
				return false;
		return true;
	}
	if (q->kind == kAlignedBox) {
		for (int k = 0; k < 3; k++)
			if (center[k] + half < q->boxMin[k] || center[k] - half > q->boxMax[k])
				return false;
	}
	return true;
}

void pushChildren(OctreeQuery *q, CellWalk *w, OctreeCell *cell, int mask)
{
	const float half = cell->halfSize * 0.5f;
	for (int i = 0; i < 8; i++) {
		OctreeCell *child = cell->children[i];
		if (!child || !(mask & (1 << i)))
			continue;
		// The same arithmetic as the child's own centre at its creation.
		const Vec3 center = {cell->center[0] + ((i & OCTREE_OCTANT_X) ? half : -half),
			cell->center[1] + ((i & OCTREE_OCTANT_Y) ? half : -half),
			cell->center[2] + ((i & OCTREE_OCTANT_Z) ? half : -half)};
		if (childMayMatch(q, center, half))
			pushCell(q, w, child);
	}
}

// The cell's own test: the sphere against its cube grown by the radius,
// the boxes against its bounds.
bool cellPasses(const OctreeQuery *q, const OctreeCell *cell)
{
	switch (q->kind) {
	case kSphere: {
		const float reach = cell->halfSize + q->radius;
		for (int k = 0; k < 3; k++)
			if (q->point[k] < cell->center[k] - reach || q->point[k] > cell->center[k] + reach)
				return false;
		return true;
	}
	case kAlignedBox:
		return aabbOverlap(cell->bounds.min, cell->bounds.max, q->boxMin, q->boxMax);
	case kBox:
		return boxesInFramesOverlap(q->boxMin, q->boxMax, q->boxMat, cell->bounds.min, cell->bounds.max, kIdentity);
	case kFrustum:
		break;
	}
	return false;
}

// A cell that passed: its entries, then its children into the list.
void expandCell(OctreeQuery *q, CellWalk *w, OctreeCell *cell)
{
	testEntries(q, cell);
	if (!cell->children)
		return;
	int mask = 0xFF;
	if (q->kind == kSphere) {
		static const int lowSide[3] = {0x55, 0x0F, 0x33}; // x, y, z
		for (int k = 0; k < 3; k++) {
			const float d = q->point[k] - cell->center[k];
			if (d > q->radius)
				mask &= ~lowSide[k];
			if (d < -q->radius)
				mask &= lowSide[k];
		}
	}
	pushChildren(q, w, cell, mask);
}

void visitCell(OctreeQuery *q, CellWalk *w, OctreeCell *cell)
{
	if (cellPasses(q, cell))
		expandCell(q, w, cell);
}

// The list is walked in batches of cells, each in passes so that the
// memory of a whole batch is in flight at once: the cells' own tests (what
// they read was fetched when they were pushed); a fetch of their slot and
// child blocks; a fetch of the entries in those slots; then the entries'
// tests and the children's pushes in list order, one cell after the other
// as in a plain walk.
void runListTraversal(OctreeQuery *q)
{
	Octree *t = q->octree;
	q->queryId = ++t->queryCounter;
	t->root->cullState = 0;
	FArray *list = &t->cellList;
	list->iSize = 0;
	faPush(list, (FArrayElem)(uintptr_t)t->root);
	CellWalk w = {list, list->iChunkElemCount, 0, 1};
	enum { kBatch = 32 };
	OctreeCell *batch[kBatch];
	for (int i = 0; i < list->iSize;) {
		int n = 0;
		for (int c = i / w.chunk, j = i % w.chunk; n < kBatch && i < list->iSize; n++, i++, j++) {
			if (j == w.chunk) {
				c++;
				j = 0;
			}
			batch[n] = (OctreeCell *)(uintptr_t)list->chunks[c][j];
		}
		int m = 0;
		for (int k = 0; k < n; k++) {
			OctreeCell *cell = batch[k];
			if (!cellPasses(q, cell))
				continue;
			__builtin_prefetch(&cell->entrySlots);
			batch[m++] = cell;
		}
		for (int k = 0; k < m; k++) {
			const OctreeCell *cell = batch[k];
			if (cell->entrySlots)
				__builtin_prefetch(cell->entrySlots);
			if (cell->children)
				__builtin_prefetch(cell->children);
		}
		for (int k = 0; k < m; k++)
			for (OctreeSlotBlock *blk = batch[k]->entrySlots; blk; blk = blk->next)
				for (void *slot : blk->slots)
					if (slot) {
						__builtin_prefetch(slot);
						__builtin_prefetch((const char *)slot + offsetof(OctreeEntry, node) + sizeof(void *) - 1);
					}
		for (int k = 0; k < m; k++)
			expandCell(q, &w, batch[k]);
	}
}

void sphereQuery(OctreeQuery *q)
{
	PERFINFO_AUTO_START("octreeSplitPlanes");
	q->kind = kSphere;
	runListTraversal(q);
	PERFINFO_AUTO_STOP();
}

// ---- Frustum traversals ------------------------------------------------------------

OctreeFrustumItem *pushItem(Octree *t, OctreeCell *cell, int fullyInside, const Vec3 viewCenter)
{
	OctreeFrustumItem *it = (OctreeFrustumItem *)dynArrayAddSmall_dbg((void **)&t->frustumItems,
		(int)sizeof(OctreeFrustumItem), &t->frustumItemCount, &t->frustumItemMax, 1, __FILE__, __LINE__);
	it->cell = cell;
	it->fullyInside = fullyInside;
	copyVec3(viewCenter, it->viewCenter);
	return it;
}

void childViewCenter(const Frustum *f, const Vec3 parent, int oct, float childHalf, Vec3 out)
{
	const float sx = (oct & OCTREE_OCTANT_X) ? childHalf : -childHalf;
	const float sy = (oct & OCTREE_OCTANT_Y) ? childHalf : -childHalf;
	const float sz = (oct & OCTREE_OCTANT_Z) ? childHalf : -childHalf;
	for (int k = 0; k < 3; k++)
		out[k] = parent[k] + sx * f->viewMatrix[0][k] + sy * f->viewMatrix[1][k] + sz * f->viewMatrix[2][k];
}

// The start of every frustum query: false when nothing can be visible.
bool frustumStart(OctreeQuery *q, int *rootResult, Vec3 rootView)
{
	Octree *t = q->octree;
	repairIfDirty(t);
	OctreeCell *root = t->root;
	if (q->distCull && outsideDistance(q, &root->bounds))
		return false;
	q->kind = kFrustum;
	q->queryId = ++t->queryCounter;
	root->cullState = 0;
	mulVecMat4(q->frustum->viewMatrix, root->center, rootView);
	*rootResult = frustumCheckSphere(q->frustum, rootView, root->halfSize * kSqrt3);
	t->frustumItemCount = 0;
	return true;
}

void frustumQuery(OctreeQuery *q)
{
	Octree *t = q->octree;
	int rootResult;
	Vec3 rootView;
	if (!frustumStart(q, &rootResult, rootView) || !rootResult)
		return;
	PERFINFO_AUTO_START("octreeSplitPlanesFrustum");
	pushItem(t, t->root, rootResult == FRUSTUM_VISIBLE, rootView);
	for (int i = 0; i < t->frustumItemCount; i++) {
		OctreeCell *cell = t->frustumItems[i].cell;
		const int fully = t->frustumItems[i].fullyInside;
		Vec3 view;
		copyVec3(t->frustumItems[i].viewCenter, view);
		testEntries(q, cell);
		if (!cell->children)
			continue;
		const float childHalf = cell->halfSize * 0.5f;
		for (int oct = 0; oct < 8; oct++) {
			OctreeCell *child = cell->children[oct];
			if (!child)
				continue;
			if (q->distCull && outsideDistance(q, &child->bounds))
				continue;
			Vec3 cv;
			childViewCenter(q->frustum, view, oct, childHalf, cv);
			child->cullState = cell->cullState;
			int childFully = fully;
			if (!fully) {
				const int s = frustumCheckSphere(q->frustum, cv, childHalf * kSqrt3);
				if (!s)
					continue;
				if (s == FRUSTUM_VISIBLE)
					childFully = 1;
				else if (cullBox(q, child->bounds.min, child->bounds.max, s, false, &child->bounds, &child->cullState))
					continue;
			}
			pushItem(t, child, childFully, cv);
		}
	}
	PERFINFO_AUTO_STOP();
}

void frustumQueryDA(OctreeQuery *q)
{
	Octree *t = q->octree;
	int rootResult;
	Vec3 rootView;
	*q->daCount = 0;
	if (!frustumStart(q, &rootResult, rootView))
		return;
	PERFINFO_AUTO_START("octreeSplitPlanesFrustumDA");
	// Pass 1: from the root (taken as intersecting), expanding only the
	// intersecting cells.
	pushItem(t, t->root, 0, rootView);
	for (int i = 0; i < t->frustumItemCount; i++) {
		if (t->frustumItems[i].fullyInside)
			continue;
		OctreeCell *cell = t->frustumItems[i].cell;
		if (!cell->children)
			continue;
		Vec3 view;
		copyVec3(t->frustumItems[i].viewCenter, view);
		const float childHalf = cell->halfSize * 0.5f;
		for (int oct = 0; oct < 8; oct++) {
			OctreeCell *child = cell->children[oct];
			if (!child)
				continue;
			if (q->distCull && outsideDistance(q, &child->bounds))
				continue;
			Vec3 cv;
			childViewCenter(q->frustum, view, oct, childHalf, cv);
			child->cullState = cell->cullState;
			int s = frustumCheckSphere(q->frustum, cv, childHalf * kSqrt3);
			if (!s)
				continue;
			int childFully = s == FRUSTUM_VISIBLE;
			if (!childFully) {
				s &= ~FRUSTUM_PARTIAL;
				if (cullBox(q, child->bounds.min, child->bounds.max, s, false, &child->bounds, &child->cullState))
					continue;
			}
			pushItem(t, child, childFully, cv);
		}
	}
	// Pass 2: every descendant of the fully-inside cells.
	for (int i = 0; i < t->frustumItemCount; i++) {
		if (!t->frustumItems[i].fullyInside)
			continue;
		OctreeCell *cell = t->frustumItems[i].cell;
		if (!cell->children)
			continue;
		for (int oct = 0; oct < 8; oct++) {
			OctreeCell *child = cell->children[oct];
			if (!child || (q->distCull && outsideDistance(q, &child->bounds)))
				continue;
			child->cullState = cell->cullState;
			pushItem(t, child, 1, t->frustumItems[i].viewCenter);
		}
	}
	// Pass 3: the entries, in array order.
	for (int i = 0; i < t->frustumItemCount; i++)
		testEntries(q, t->frustumItems[i].cell);
	PERFINFO_AUTO_STOP();
}

void detachAll(OctreeCell *cell)
{
	for (OctreeSlotBlock *blk = cell->entrySlots; blk; blk = blk->next)
		for (void *slot : blk->slots)
			if (slot) {
				((OctreeEntry *)slot)->idx_list = nullptr;
				((OctreeEntry *)slot)->octree = nullptr;
			}
	if (cell->children)
		for (int i = 0; i < 8; i++)
			if (cell->children[i])
				detachAll(cell->children[i]);
}

int walk(OctreeCell *cell, uint32_t id, OctreeWalkCallback callback)
{
	int n = 0;
	for (OctreeSlotBlock *blk = cell->entrySlots; blk; blk = blk->next)
		for (void *slot : blk->slots) {
			OctreeEntry *e = (OctreeEntry *)slot;
			if (!e || e->lastQuery == id)
				continue;
			e->lastQuery = id;
			n++;
			if (callback)
				callback(e);
		}
	if (cell->children)
		for (int i = 0; i < 8; i++)
			if (cell->children[i])
				n += walk(cell->children[i], id, callback);
	return n;
}

MemoryPool *makePool(const char *name, int size, int count, const char *file, int line)
{
	MemoryPool *p = createMemoryPoolNamed_dbg(name, file, line);
	initMemoryPool_dbg(p, (uint32_t)size, (uint32_t)(count < 1 ? 1 : count), file, line);
	return p;
}

} // namespace

Octree *octreeCreate_dbg(const Vec3 center, float halfSize, int poolChunk, const char *file, int line)
{
	if (!memPoolOctree) {
		memBudgetAddStructMappingIfNew("Octree", __FILE__);
		MP_CREATE(Octree, 16);
	}
	if (!HK_CHECK(memPoolOctree, "memPoolOctree", "Memory pool is not initialized."))
		return nullptr;
	Octree *t = MP_ALLOC(Octree);
	if (halfSize <= 0.0f)
		halfSize = 32768.0f;
	if (poolChunk < 1)
		poolChunk = 64;
	t->poolChunk = poolChunk;
	t->entrySlotPool = makePool("OctreeEntries", (int)sizeof(OctreeSlotBlock), poolChunk, file, line);
	t->childPtrPool = makePool("OctreeChildPtrs", (int)(8 * sizeof(OctreeCell *)), poolChunk / 2, file, line);
	t->idxListPool = makePool("OctreeIdxList", (int)sizeof(OctreeSlotBlock), poolChunk, file, line);
	t->cellPool = makePool("OctreeCell", (int)sizeof(OctreeCell), poolChunk, file, line);
	t->root = (OctreeCell *)mpAlloc_dbg(t->cellPool, 0, file, line);
	t->root->halfSize = halfSize;
	if (center)
		copyVec3(center, t->root->center);
	faInit(&t->cellList, kCellListChunk);
	return t;
}

void octreeDestroy(Octree *t)
{
	if (!t)
		return;
	detachAll(t->root);
	destroyMemoryPool(t->entrySlotPool);
	destroyMemoryPool(t->childPtrPool);
	destroyMemoryPool(t->idxListPool);
	destroyMemoryPool(t->cellPool);
	faDeinit(&t->cellList);
	hkFree(t->frustumItems);
	if (!HK_CHECK(memPoolOctree, "memPoolOctree", "Memory pool is not initialized."))
		return;
	MP_FREE(Octree, t);
}

void octreeAdd(Octree *t, OctreeEntry *entry, int sizeClass)
{
	// clang-format off
	assert(!entry->octree);
	assert(!entry->idx_list);
	// clang-format on
	if (entry->octree || entry->idx_list)
		return;
	Vec3 extent;
	float largest = 0.0f;
	for (int k = 0; k < 3; k++) {
		const float d = entry->bounds.max[k] - entry->bounds.min[k];
		extent[k] = d > 0.0f ? d : 0.0f;
		if (extent[k] > largest)
			largest = extent[k];
	}
	static const float classMin[4] = {4.0f, 16.0f, 64.0f, 256.0f};
	float size = largest * 0.5f;
	const float floorSize = sizeClass >= 0 && sizeClass <= 3
		? classMin[sizeClass]
		: ldexpf(t->root->halfSize, -OCTREE_MAX_DEPTH);
	if (size < floorSize)
		size = floorSize;
	entry->octree = t;
	insertInto(t, t->root, entry, extent, size);
}

void octreeRemove(OctreeEntry *entry)
{
	if (!entry->octree)
		return;
	for (OctreeSlotBlock *blk = entry->idx_list; blk; blk = blk->next)
		for (void *ref : blk->slots)
			if (ref)
				*(void **)ref = nullptr;
	entry->octree->dirty = 1;
	freeSlotBlocks(entry->octree->idxListPool, entry->idx_list);
	entry->idx_list = nullptr;
	entry->octree = nullptr;
}

void octreeFindInSphereCB(Octree *t, OctreeFoundCallback foundCallback, const Vec3 point, float radius,
	OctreeFilterCallback filterCallback, void *userData)
{
	OctreeQuery q = {};
	q.octree = t;
	copyVec3(point, q.point);
	q.radius = radius;
	q.foundCallback = foundCallback;
	q.filterCallback = filterCallback;
	q.userData = userData;
	q.file = __FILE__;
	q.line = __LINE__;
	sphereQuery(&q);
}

void octreeFindInSphereEA_dbg(Octree *t, void ***results, const Vec3 point, float radius,
	OctreeFilterCallback filterCallback, void *userData, const char *file, int line)
{
	OctreeQuery q = {};
	q.octree = t;
	copyVec3(point, q.point);
	q.radius = radius;
	q.filterCallback = filterCallback;
	q.userData = userData;
	q.results = results;
	q.file = file;
	q.line = line;
	sphereQuery(&q);
}

void **octreeFindInSphere_dbg(Octree *t, const Vec3 point, float radius, OctreeFilterCallback filterCallback,
	void *userData, const char *file, int line)
{
	void **results = nullptr;
	octreeFindInSphereEA_dbg(t, &results, point, radius, filterCallback, userData, file, line);
	return results;
}

static void setupFrustumQuery(OctreeQuery *q, Octree *t, float visScale, int distCull, const Vec3 camPos,
	const Frustum *frustum, OctreeOcclusionCallback occlusionCallback, void *userData, const char *file, int line)
{
	q->octree = t;
	q->visScale = visScale;
	q->distCull = distCull ? 1 : 0;
	copyVec3(camPos, q->camPos);
	q->frustum = frustum;
	q->occlusionCallback = occlusionCallback;
	q->userData = userData;
	q->file = file;
	q->line = line;
}

void octreeFindInFrustumCB(Octree *t, float visScale, int distCull, OctreeFoundCallback foundCallback,
	const Vec3 camPos, const Frustum *frustum, OctreeOcclusionCallback occlusionCallback, void *userData)
{
	OctreeQuery q = {};
	setupFrustumQuery(&q, t, visScale, distCull, camPos, frustum, occlusionCallback, userData, __FILE__, __LINE__);
	q.foundCallback = foundCallback;
	frustumQuery(&q);
}

void octreeFindInFrustumEA_dbg(Octree *t, float visScale, int distCull, void ***results, const Vec3 camPos,
	const Frustum *frustum, OctreeOcclusionCallback occlusionCallback, void *userData, const char *file, int line)
{
	OctreeQuery q = {};
	setupFrustumQuery(&q, t, visScale, distCull, camPos, frustum, occlusionCallback, userData, file, line);
	q.results = results;
	frustumQuery(&q);
}

void **octreeFindInFrustum_dbg(Octree *t, float visScale, int distCull, const Vec3 camPos, const Frustum *frustum,
	OctreeOcclusionCallback occlusionCallback, void *userData, const char *file, int line)
{
	void **results = nullptr;
	octreeFindInFrustumEA_dbg(t, visScale, distCull, &results, camPos, frustum, occlusionCallback, userData, file,
		line);
	return results;
}

void octreeFindInFrustumDA(Octree *t, float visScale, int distCull, const Vec3 camPos, const Frustum *frustum,
	OctreeOcclusionCallback occlusionCallback, void *userData, OctreeVisibleItem **items, int32_t *count,
	int32_t *max)
{
	OctreeQuery q = {};
	setupFrustumQuery(&q, t, visScale, distCull, camPos, frustum, occlusionCallback, userData, __FILE__, __LINE__);
	q.daItems = items;
	q.daCount = count;
	q.daMax = max;
	frustumQueryDA(&q);
}

void octreeFindInBoxEA_dbg(Octree *t, void ***results, const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMat,
	const char *file, int line)
{
	repairIfDirty(t);
	OctreeQuery q = {};
	q.octree = t;
	q.results = results;
	q.isBox = 1;
	q.file = file;
	q.line = line;
	copyVec3(boxMin, q.boxMin);
	copyVec3(boxMax, q.boxMax);
	copyMat4(boxMat ? boxMat : kIdentity, q.boxMat);
	bool identity = true;
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++)
			if (q.boxMat[i][k] != (i == k ? 1.0f : 0.0f))
				identity = false;
	if (identity) {
		PERFINFO_AUTO_START("octreeSplitPlanesAlignedBox");
		for (int k = 0; k < 3; k++) {
			q.boxMin[k] += q.boxMat[3][k];
			q.boxMax[k] += q.boxMat[3][k];
		}
		q.kind = kAlignedBox;
	} else {
		PERFINFO_AUTO_START("octreeSplitPlanesBox");
		q.kind = kBox;
	}
	runListTraversal(&q);
	PERFINFO_AUTO_STOP();
}

bool octreeBoxOverlapsBounds(Octree *t, const Vec3 min, const Vec3 max)
{
	repairIfDirty(t);
	return aabbOverlap(min, max, t->root->bounds.min, t->root->bounds.max);
}

int octreeForEachEntry(Octree *t, OctreeWalkCallback callback)
{
	const uint32_t id = ++t->queryCounter;
	return walk(t->root, id, callback);
}
