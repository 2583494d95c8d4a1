// Sparse grid: cell lookup with creation, gathering cells for spheres and
// boxes, descent through the children, moves, removal and the queries.
#include "SparseGrid.h"

#include <math.h>
#include <string.h>

#include "autorun.h"
#include "dynarray.h"
#include "earray.h"
#include "geomtest.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("Unsorted");

namespace {

constexpr float kEmptyMin = 8e16f, kEmptyMax = -8e16f;
const Mat4 kIdentity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};

enum QueryKind { kSphere, kBox, kFrustum };

struct GridQuery {
	QueryKind kind;
	Vec3 center;
	float radius;
	Vec3 boxMin, boxMax; // in the box's space
	Mat4 mat, inv;       // the box's space to world, and back
	Vec3 worldMin, worldMax;
	const Frustum *frustum;
	SparseGridOcclusionCallback occlusionCallback;
	void *occlusionData;
};

uint32_t nextPow2(uint32_t n)
{
	if (!n)
		return 0;
	uint32_t p = 1;
	while (p < n && p < 0x80000000u)
		p <<= 1;
	return p;
}

int log2u(uint32_t n)
{
	int l = 0;
	while (n > 1) {
		n >>= 1;
		l++;
	}
	return l;
}

int32_t cellCoord(float v, float invSize)
{
	const double c = floor((double)v * invSize);
	if (!(c > -2147483648.0)) // NaN too
		return INT32_MIN;
	if (c > 2147483647.0)
		return INT32_MAX;
	return (int32_t)c;
}

uint32_t ceilToU32(float v)
{
	const double c = ceil((double)v);
	if (!(c > 0.0))
		return 0;
	return c >= 2147483648.0 ? 0x80000000u : (uint32_t)c;
}

int levelForSize(const SparseGrid *g, uint32_t size)
{
	if (size < g->minCellSize)
		size = g->minCellSize;
	if (size > g->maxCellSize)
		size = g->maxCellSize;
	return log2u(size) - log2u(g->minCellSize);
}

int sphereLevel(const SparseGrid *g, float radius)
{
	return levelForSize(g, nextPow2(ceilToU32(radius * 0.5f)));
}

int boxLevel(const SparseGrid *g, const Vec3 min, const Vec3 max)
{
	float largest = 0.0f;
	for (int k = 0; k < 3; k++)
		if (max[k] - min[k] > largest)
			largest = max[k] - min[k];
	return levelForSize(g, nextPow2(ceilToU32(largest * 0.25f)));
}

void cellCube(const SparseGrid *g, const SparseGridCell *c, Vec3 min, Vec3 max)
{
	const float size = (float)g->levels[c->key.level].size;
	const int32_t *xyz = &c->key.x;
	for (int k = 0; k < 3; k++) {
		min[k] = (float)xyz[k] * size;
		max[k] = min[k] + size;
	}
}

// The ancestors of a dirty cell are dirty (a bounds update clears children
// before their parents), so the walk stops at the first dirty one.
void markDirtyUp(SparseGrid *g, SparseGridCell *c)
{
	for (; c && !c->boundsDirty; c = c->parent)
		c->boundsDirty = 1;
	g->boundsDirty = 1;
}

// The cells one insertion or move met (its cells and their parents, which
// neighbouring cells share), so each is looked up in the table once; and a
// spare cell for the single probe of a creating lookup. A move also knows
// the entry's present cells, gathered in the same order: a cell found there
// needs no lookup. Nothing is freed while a gathering runs.
struct CellMemo {
	enum { kSize = 16, kSearchPrev = 32 };
	SparseGridKey keys[kSize];
	SparseGridCell *cells[kSize];
	int count, next;
	SparseGridCell *spare;
	SparseGridCell **prev; // the moved entry's cells, or null
	int prevCount;
};

bool sameKey(const SparseGridKey *a, const SparseGridKey *b)
{
	return a->x == b->x && a->y == b->y && a->z == b->z && a->level == b->level;
}

void memoRemember(CellMemo *m, const SparseGridKey *key, SparseGridCell *cell)
{
	const int i = m->count < CellMemo::kSize ? m->count++ : (m->next++ % CellMemo::kSize);
	m->keys[i] = *key;
	m->cells[i] = cell;
}

// The moved entry's present cell with this key, looked for first at the
// position it would have if the entry stayed in its cells.
SparseGridCell *memoPresentCell(const CellMemo *m, const SparseGridKey *key, int pos)
{
	if (!m || !m->prev)
		return nullptr;
	if (pos < m->prevCount && sameKey(&m->prev[pos]->key, key))
		return m->prev[pos];
	if (m->prevCount <= CellMemo::kSearchPrev)
		for (int i = 0; i < m->prevCount; i++)
			if (sameKey(&m->prev[i]->key, key))
				return m->prev[i];
	return nullptr;
}

void memoDone(SparseGrid *g, CellMemo *m)
{
	if (m->spare)
		mpFree(g->cellPool, m->spare);
	m->spare = nullptr;
}

// Ahead of a run of table lookups: the table cells of the keys and of
// their ancestors (neighbouring keys share them; the run would create or
// free them), then the cell keys stored there (each probe compares through
// them), so their misses overlap.
void prefetchLookups(SparseGrid *g, SparseGridKey *keys, int n)
{
	enum { kMax = 96, kLevels = 32 };
	uint32_t home[kMax];
	int m = 0;
	SparseGridKey last[kLevels];
	for (int j = 0; j < kLevels && j < g->numLevels; j++)
		last[j].level = -1;
	for (int i = 0; i < n && m < kMax; i++) {
		home[m++] = stashPrefetchHome(g->stCellTable, &keys[i]);
		SparseGridKey up = keys[i];
		for (int j = 0; up.level + 1 < g->numLevels && j < kLevels && m < kMax; j++) {
			up = {up.x >> 1, up.y >> 1, up.z >> 1, up.level + 1};
			if (sameKey(&up, &last[j]))
				break; // and so are its ancestors
			last[j] = up;
			home[m++] = stashPrefetchHome(g->stCellTable, &up);
		}
	}
	for (int i = 0; i < m; i++)
		stashPrefetchKeysAt(g->stCellTable, home[i], 4);
}

SparseGridCell *findCell(SparseGrid *pGrid, const SparseGridKey *key, bool create, CellMemo *memo = nullptr)
{
	if (!create) {
		void *found = nullptr;
		return stashFindPointer(pGrid->stCellTable, key, &found) ? (SparseGridCell *)found : nullptr;
	}
	if (memo)
		for (int i = 0; i < memo->count; i++)
			if (sameKey(&memo->keys[i], key))
				return memo->cells[i];
	// One probe: the new cell is offered to the table, which hands back the
	// cell it holds when the key is there already.
	SparseGridCell *pCell =
		memo && memo->spare ? memo->spare : (SparseGridCell *)mpAlloc_dbg(pGrid->cellPool, 0, pGrid->file, pGrid->line);
	if (memo)
		memo->spare = nullptr;
	pCell->key = *key;
	StashElement held = nullptr;
	if (!stashAddPointerAndGetElement(pGrid->stCellTable, pCell, pCell, false, &held)) {
		if (held) {
			SparseGridCell *existing = (SparseGridCell *)stashElementGetPointer(held);
			if (memo) {
				memo->spare = pCell;
				memoRemember(memo, key, existing);
			} else {
				mpFree(pGrid->cellPool, pCell);
			}
			return existing;
		}
		// Refused by the table: the assertion reports it.
		// clang-format off
		devassert(stashAddPointer(pGrid->stCellTable, pCell, pCell, false));
		// clang-format on
	}
	pCell->boundsEmpty = 1;
	setVec3(pCell->boundsMin, kEmptyMin, kEmptyMin, kEmptyMin);
	setVec3(pCell->boundsMax, kEmptyMax, kEmptyMax, kEmptyMax);
	pGrid->levels[key->level].cellCount++;
	pGrid->cellCount++;
	if (key->level == pGrid->numLevels - 1) {
		eaPush_dbg(&pGrid->topCells, pCell, pGrid->file, pGrid->line);
		pGrid->boundsDirty = 1;
	} else {
		const SparseGridKey up = {key->x >> 1, key->y >> 1, key->z >> 1, key->level + 1};
		pCell->parent = findCell(pGrid, &up, true, memo);
		eaPush_dbg(&pCell->parent->children, pCell, pGrid->file, pGrid->line);
	}
	if (memo)
		memoRemember(memo, key, pCell);
	return pCell;
}

void freeCell(SparseGrid *g, SparseGridCell *cell)
{
	stashRemovePointer(g->stCellTable, &cell->key, nullptr);
	if (cell->parent) {
		eaFindAndRemoveFast(&cell->parent->children, cell);
		markDirtyUp(g, cell->parent);
	} else {
		eaFindAndRemoveFast(&g->topCells, cell);
		g->boundsDirty = 1;
	}
	g->levels[cell->key.level].cellCount--;
	g->cellCount--;
	eaDestroy(&cell->entries);
	eaDestroy(&cell->children);
	mpFree(g->cellPool, cell);
}

// Frees the cell when it holds nothing and is not in keep, then each parent
// left empty the same way.
void freeIfEmpty(SparseGrid *g, SparseGridCell *cell, SparseGridCell ***keep)
{
	while (cell && !eaSize(&cell->entries) && !eaSize(&cell->children) && (!keep || eaFind(keep, cell) < 0)) {
		SparseGridCell *parent = cell->parent;
		freeCell(g, cell);
		cell = parent;
	}
}

void detachFromCells(SparseGrid *g, SparseGridEntry *e, SparseGridCell ***keep)
{
	// The cells left empty (and maybe their ancestors) are taken out of the
	// table below: their table cells are fetched first.
	enum { kMax = 64 };
	SparseGridKey emptied[kMax];
	int m = 0;
	for (int i = 0; i < eaSize(&e->cells); i++) {
		SparseGridCell *cell = e->cells[i];
		eaFindAndRemoveFast(&cell->entries, e);
		markDirtyUp(g, cell);
		if (m < kMax && !eaSize(&cell->entries) && !eaSize(&cell->children))
			emptied[m++] = cell->key;
	}
	prefetchLookups(g, emptied, m);
	for (int i = 0; i < eaSize(&e->cells); i++)
		freeIfEmpty(g, e->cells[i], keep);
	eaClear(&e->cells);
}

// ---- Gathering ----------------------------------------------------------------------

// Cell coordinate ranges of [lo, hi] at level l, clamped to [clampMin,
// clampMax] when given.
void levelRange(const SparseGrid *g, int l, const Vec3 lo, const Vec3 hi, const Vec3 clampMin, const Vec3 clampMax,
	int32_t a[3], int32_t b[3])
{
	const float inv = g->levels[l].invSize;
	for (int k = 0; k < 3; k++) {
		float x0 = lo[k], x1 = hi[k];
		if (clampMin) {
			if (x0 < clampMin[k])
				x0 = clampMin[k];
			if (x1 > clampMax[k])
				x1 = clampMax[k];
		}
		a[k] = cellCoord(x0, inv);
		b[k] = cellCoord(x1, inv);
	}
}

// Squared distance from p to the cube. The sides are powers of two, so p's
// cell coordinate at this level is below the cube's exactly when p lies
// below its low face, and above it when p lies at or above its high face.
float cubeDistSq(const SparseGrid *g, const SparseGridKey *key, const Vec3 p)
{
	const float size = (float)g->levels[key->level].size;
	const int32_t *xyz = &key->x;
	float d2 = 0.0f;
	for (int k = 0; k < 3; k++) {
		const float lo = (float)xyz[k] * size, hi = lo + size;
		float d = 0.0f;
		if (p[k] < lo)
			d = lo - p[k];
		else if (p[k] >= hi)
			d = p[k] - hi;
		d2 += d * d;
	}
	return d2;
}

void gatherSphereLevel(SparseGrid *g, int l, const Vec3 c, float r, bool create, SparseGridCell ***out,
	const Vec3 clampMin, const Vec3 clampMax, CellMemo *memo = nullptr)
{
	const Vec3 lo = {c[0] - r, c[1] - r, c[2] - r}, hi = {c[0] + r, c[1] + r, c[2] + r};
	int32_t a[3], b[3];
	levelRange(g, l, lo, hi, clampMin, clampMax, a, b);
	SparseGridKey key;
	key.level = l;
	const int base = eaSize(out);
	// An insertion takes its keys first (up to kKeys; the rest are looked up
	// as they come) so the table's misses can be started together. A move
	// mostly stays in its present cells, which need no lookup: it goes
	// straight through.
	enum { kKeys = 64 };
	SparseGridKey keys[kKeys];
	int nKeys = 0;
	bool more = false;
	if (create && !(memo && memo->prev)) {
		for (int64_t z = a[2]; z <= b[2] && !more; z++)
			for (int64_t y = a[1]; y <= b[1] && !more; y++)
				for (int64_t x = a[0]; x <= b[0]; x++) {
					key.x = (int32_t)x;
					key.y = (int32_t)y;
					key.z = (int32_t)z;
					if (cubeDistSq(g, &key, c) > r * r)
						continue;
					if (nKeys == kKeys) {
						more = true;
						break;
					}
					keys[nKeys++] = key;
				}
		if (!more) {
			prefetchLookups(g, keys, nKeys);
			for (int i = 0; i < nKeys; i++)
				eaPush_dbg(out, findCell(g, &keys[i], true, memo), g->file, g->line);
			return;
		}
	}
	for (int64_t z = a[2]; z <= b[2]; z++)
		for (int64_t y = a[1]; y <= b[1]; y++)
			for (int64_t x = a[0]; x <= b[0]; x++) {
				key.x = (int32_t)x;
				key.y = (int32_t)y;
				key.z = (int32_t)z;
				if (cubeDistSq(g, &key, c) > r * r)
					continue;
				SparseGridCell *cell = memoPresentCell(memo, &key, eaSize(out) - base);
				if (!cell)
					cell = findCell(g, &key, create, memo);
				if (cell)
					eaPush_dbg(out, cell, g->file, g->line);
			}
}

bool boxesTouch(const Vec3 amin, const Vec3 amax, const Vec3 bmin, const Vec3 bmax)
{
	for (int k = 0; k < 3; k++)
		if (amax[k] < bmin[k] || amin[k] > bmax[k])
			return false;
	return true;
}

// The cube carried into the box's space by inv.
void cubeInBoxSpace(const SparseGrid *g, const SparseGridCell *c, const Mat4 inv, Vec3 min, Vec3 max)
{
	Vec3 cmin, cmax;
	cellCube(g, c, cmin, cmax);
	transformBoxByMat4(inv, cmin, cmax, min, max);
}

void gatherBoxLevel(SparseGrid *g, int l, const GridQuery *q, bool create, SparseGridCell ***out,
	CellMemo *memo = nullptr)
{
	int32_t a[3], b[3];
	levelRange(g, l, q->worldMin, q->worldMax, nullptr, nullptr, a, b);
	SparseGridKey key;
	key.level = l;
	const int base = eaSize(out);
	for (int64_t z = a[2]; z <= b[2]; z++)
		for (int64_t y = a[1]; y <= b[1]; y++)
			for (int64_t x = a[0]; x <= b[0]; x++) {
				key.x = (int32_t)x;
				key.y = (int32_t)y;
				key.z = (int32_t)z;
				if (create) {
					SparseGridCell probe = {};
					probe.key = key;
					Vec3 mn, mx;
					cubeInBoxSpace(g, &probe, q->inv, mn, mx);
					if (!boxesTouch(mn, mx, q->boxMin, q->boxMax))
						continue;
					SparseGridCell *cell = memoPresentCell(memo, &key, eaSize(out) - base);
					eaPush_dbg(out, cell ? cell : findCell(g, &key, true, memo), g->file, g->line);
				} else {
					SparseGridCell *cell = findCell(g, &key, false);
					if (cell && !cell->boundsEmpty && boxesTouch(cell->boundsMin, cell->boundsMax, q->worldMin, q->worldMax))
						eaPush_dbg(out, cell, g->file, g->line);
				}
			}
}

// ---- Descent ------------------------------------------------------------------------------

bool cullCube(const GridQuery *q, const Vec3 min, const Vec3 max, int clip)
{
	const Frustum *f = q->frustum;
	if (q->occlusionCallback) {
		alignas(16) LaneVec corners[8];
		const int nearCount = frustumViewBoxCorners(f, min, max, corners);
		if (nearCount == 8)
			return true;
		if (nearCount) // occlusion is never required for cells
			return false;
		return !q->occlusionCallback(q->occlusionData, corners, 1);
	}
	if (clip == FRUSTUM_VISIBLE)
		return false;
	return !frustumCheckBoxCorners(f, min, max, nullptr, clip, 0);
}

// 0 not taken, 1 taken, 2 taken and wholly inside.
int testCell(const SparseGrid *g, const GridQuery *q, const SparseGridCell *c)
{
	const float size = (float)g->levels[c->key.level].size;
	switch (q->kind) {
	case kSphere: {
		const float d2 = cubeDistSq(g, &c->key, q->center);
		if (d2 > q->radius * q->radius)
			return 0;
		// Wholly inside needs children; their list is read last (it is
		// another block of memory).
		float in = q->radius - size * size * size;
		if (in < 0.0f)
			in = 0.0f;
		if (d2 <= in * in && eaSize(&c->children))
			return 2;
		return 1;
	}
	case kBox: {
		Vec3 mn, mx;
		cubeInBoxSpace(g, c, q->inv, mn, mx);
		if (!boxesTouch(mn, mx, q->boxMin, q->boxMax))
			return 0;
		const Vec3 smin = {q->boxMin[0] + size, q->boxMin[1] + size, q->boxMin[2] + size};
		const Vec3 smax = {q->boxMax[0] - size, q->boxMax[1] - size, q->boxMax[2] - size};
		return boxesTouch(mn, mx, smin, smax) ? 2 : 1;
	}
	case kFrustum: {
		Vec3 mn, mx, mid;
		cellCube(g, c, mn, mx);
		for (int k = 0; k < 3; k++)
			mid[k] = mn[k] + size * 0.5f;
		const int s = frustumCheckSphereWorld(q->frustum, mid, size * 0.5f * 1.73205f);
		if (!s || cullCube(q, mn, mx, s))
			return 0;
		return 1;
	}
	}
	return 0;
}

// A cell's child list: its count and first pointers.
inline void prefetchChildList(const SparseGridCell *cell)
{
	if (cell->children) {
		__builtin_prefetch((const char *)cell->children - EARRAY_HEADER_SIZE);
		__builtin_prefetch(cell->children);
	}
}

struct DescentNode {
	SparseGridCell *cell;
	int first, count; // its taken children: nodes[first .. first + count)
};

// Every taken descendant of scratchCells[begin, end) (each starting with
// state 1) is appended to scratchCells in the order of a depth-first walk:
// a cell, then the walks of its children in order. The cells are found
// breadth first, so a whole level's child lists and cells are fetched
// ahead of their tests instead of one pointer chain at a time; the order is
// then rebuilt from each node's range of children.
void descendMany(SparseGrid *g, const GridQuery *q, int begin, int end)
{
	if (begin >= end)
		return;
	DescentNode *nodes = nullptr;
	int32_t n = 0, max = 0;
	for (int i = begin; i < end; i++) {
		SparseGridCell *cell = g->scratchCells[i];
		cell->state = 1;
		prefetchChildList(cell);
		DescentNode *d = (DescentNode *)dynArrayAddSmall_dbg((void **)&nodes, (int)sizeof(DescentNode), &n, &max, 1,
			g->file, g->line);
		*d = {cell, 0, 0};
	}
	const int roots = n;
	enum { kAhead = 8 };
	for (int i = 0; i < n; i++) {
		if (i + kAhead < n) {
			const SparseGridCell *ahead = nodes[i + kAhead].cell;
			for (int k = 0; k < eaSize(&ahead->children); k++)
				__builtin_prefetch(ahead->children[k]);
		}
		SparseGridCell *cell = nodes[i].cell;
		const int first = n;
		for (int k = 0; k < eaSize(&cell->children); k++) {
			SparseGridCell *child = cell->children[k];
			const int state = cell->state == 2 ? 2 : testCell(g, q, child);
			if (!state)
				continue;
			child->state = state;
			prefetchChildList(child);
			DescentNode *d = (DescentNode *)dynArrayAddSmall_dbg((void **)&nodes, (int)sizeof(DescentNode), &n, &max, 1,
				g->file, g->line);
			*d = {child, 0, 0};
		}
		nodes[i].first = first;
		nodes[i].count = n - first;
	}
	// Depth first over the ranges; a path is at most one node per level.
	struct Step {
		int node, next;
	};
	Step stack[40];
	for (int r = 0; r < roots; r++) {
		int depth = 0;
		stack[depth++] = {r, 0};
		while (depth) {
			Step &top = stack[depth - 1];
			if (top.next == nodes[top.node].count || depth == (int)(sizeof stack / sizeof stack[0])) {
				depth--;
				continue;
			}
			const int child = nodes[top.node].first + top.next++;
			eaPush_dbg(&g->scratchCells, nodes[child].cell, g->file, g->line);
			stack[depth++] = {child, 0};
		}
	}
	hkFree(nodes);
}

void descendFrom(SparseGrid *g, const GridQuery *q, int first, int level)
{
	if (g->numLevels < 2 || level == 0)
		return;
	descendMany(g, q, first, eaSize(&g->scratchCells));
}

// ---- Bounds ---------------------------------------------------------------------------------

void growBy(Vec3 min, Vec3 max, const Vec3 a, const Vec3 b)
{
	for (int k = 0; k < 3; k++) {
		if (a[k] < min[k])
			min[k] = a[k];
		if (b[k] > max[k])
			max[k] = b[k];
	}
}

void entryBox(const SparseGridEntry *e, Vec3 min, Vec3 max)
{
	if (e->is_box) {
		copyVec3(e->min, min);
		copyVec3(e->max, max);
		return;
	}
	for (int k = 0; k < 3; k++) {
		min[k] = e->mid[k] - e->radius;
		max[k] = e->mid[k] + e->radius;
	}
}

void updateCell(SparseGridCell *c)
{
	if (!c->boundsDirty)
		return;
	setVec3(c->boundsMin, kEmptyMin, kEmptyMin, kEmptyMin);
	setVec3(c->boundsMax, kEmptyMax, kEmptyMax, kEmptyMax);
	for (int i = 0; i < eaSize(&c->entries); i++) {
		Vec3 mn, mx;
		entryBox(c->entries[i], mn, mx);
		growBy(c->boundsMin, c->boundsMax, mn, mx);
	}
	for (int i = 0; i < eaSize(&c->children); i++) {
		SparseGridCell *child = c->children[i];
		updateCell(child);
		if (!child->boundsEmpty)
			growBy(c->boundsMin, c->boundsMax, child->boundsMin, child->boundsMax);
	}
	c->boundsEmpty = 0;
	for (int k = 0; k < 3; k++)
		if (c->boundsMin[k] > c->boundsMax[k])
			c->boundsEmpty = 1;
	c->boundsDirty = 0;
}

// ---- Entries ----------------------------------------------------------------------------------

SparseGridEntry *newEntry(SparseGrid *g, SparseGridEntry **ppEntry, void *data)
{
	SparseGridEntry *e = (SparseGridEntry *)mpAlloc_dbg(g->entryPool, 0, g->file, g->line);
	e->data = data;
	e->pGrid = g;
	e->ppSelf = ppEntry;
	return e;
}

// The entry's cells, with creation, into out.
void gatherForEntry(SparseGrid *g, const SparseGridEntry *e, SparseGridCell ***out)
{
	CellMemo memo = {};
	if (out != &e->cells) {
		memo.prev = e->cells;
		memo.prevCount = eaSize(&e->cells);
	}
	if (e->is_box) {
		GridQuery q = {};
		copyVec3(e->min, q.boxMin);
		copyVec3(e->max, q.boxMax);
		copyMat4(kIdentity, q.inv);
		transformBoxByMat4(kIdentity, e->min, e->max, q.worldMin, q.worldMax);
		gatherBoxLevel(g, boxLevel(g, e->min, e->max), &q, true, out, &memo);
	} else {
		gatherSphereLevel(g, sphereLevel(g, e->radius), e->mid, e->radius, true, out, nullptr, nullptr, &memo);
	}
	memoDone(g, &memo);
}

void attach(SparseGrid *g, SparseGridEntry *e)
{
	for (int i = 0; i < eaSize(&e->cells); i++) {
		eaPush_dbg(&e->cells[i]->entries, e, g->file, g->line);
		markDirtyUp(g, e->cells[i]);
	}
}

void removeInternal(SparseGridEntry *e)
{
	SparseGrid *g = e->pGrid;
	if (e->ppSelf)
		*e->ppSelf = nullptr;
	detachFromCells(g, e, nullptr);
	eaDestroy(&e->cells);
	mpFree(g->entryPool, e);
}

// ---- Queries ---------------------------------------------------------------------------------

bool testEntry(const GridQuery *q, const SparseGridEntry *e)
{
	switch (q->kind) {
	case kSphere:
		if (e->is_box)
			return sphereBoxOverlap(e->min, e->max, q->center, q->radius);
		else {
			const float reach = q->radius + e->radius;
			return reach * reach >= distanceSquaredVec3(q->center, e->mid);
		}
	case kBox:
		if (e->is_box)
			return boxesInFramesOverlap(q->boxMin, q->boxMax, q->mat, e->min, e->max, kIdentity);
		else {
			Vec3 local;
			mulVecMat4(q->inv, e->mid, local);
			return sphereBoxOverlap(q->boxMin, q->boxMax, local, e->radius);
		}
	case kFrustum:
		if (e->is_box)
			return frustumCheckBox(q->frustum, e->min, e->max, nullptr, 0) != 0;
		return frustumCheckSphereWorld(q->frustum, e->mid, e->radius) != 0;
	}
	return false;
}

// Step 3 of every query: the gathered cells' entries, each once.
bool reportEntries(SparseGrid *g, const GridQuery *q, void ***results, SparseGridFoundCallback cb, void *cbData)
{
	bool any = false;
	const int n = eaSize(&g->scratchCells);
	// The entry lists of the cells a few places on are fetched, and the
	// entries of nearer ones.
	enum { kListAhead = 8, kEntriesAhead = 4 };
	auto fetchList = [](const SparseGridCell *c) {
		if (c->entries) {
			__builtin_prefetch((const char *)c->entries - EARRAY_HEADER_SIZE);
			__builtin_prefetch(c->entries);
		}
	};
	for (int i = 0; i < n && i < kListAhead; i++)
		fetchList(g->scratchCells[i]);
	for (int i = 0; i < n; i++) {
		if (i + kListAhead < n)
			fetchList(g->scratchCells[i + kListAhead]);
		if (i + kEntriesAhead < n) {
			const SparseGridCell *ahead = g->scratchCells[i + kEntriesAhead];
			for (int j = 0; j < eaSize(&ahead->entries); j++)
				__builtin_prefetch(ahead->entries[j]);
		}
		SparseGridCell *cell = g->scratchCells[i];
		for (int j = 0; j < eaSize(&cell->entries); j++) {
			SparseGridEntry *e = cell->entries[j];
			if (e->stamp == g->queryId)
				continue;
			e->stamp = g->queryId;
			if (!testEntry(q, e))
				continue;
			any = true;
			if (cb)
				cb(e->data, cbData);
			else
				eaPush_dbg(results, e->data, g->file, g->line);
		}
	}
	return any;
}

// Step 1 shared by all: false when the grid holds nothing.
bool prepare(SparseGrid *g)
{
	if (!g->cellCount)
		return false;
	if (g->boundsDirty)
		sparseGridUpdateBounds(g);
	return g->boundsMin[0] <= g->boundsMax[0];
}

bool sphereQuery(SparseGrid *g, const Vec3 center, float radius, void ***results)
{
	if (!prepare(g) || !sphereBoxOverlap(g->boundsMin, g->boundsMax, center, radius))
		return false;
	GridQuery q = {};
	q.kind = kSphere;
	copyVec3(center, q.center);
	q.radius = radius;
	g->queryId++;
	eaClear(&g->scratchCells);
	const int first = sphereLevel(g, radius);
	for (int l = first; l < g->numLevels; l++)
		gatherSphereLevel(g, l, center, radius, false, &g->scratchCells, g->boundsMin, g->boundsMax);
	// The first level's cells come first in the list: descend from those.
	int firstCount = 0;
	while (firstCount < eaSize(&g->scratchCells) && g->scratchCells[firstCount]->key.level == first)
		firstCount++;
	if (g->numLevels >= 2 && first > 0)
		descendMany(g, &q, 0, firstCount);
	return reportEntries(g, &q, results, nullptr, nullptr);
}

bool frustumQuery(SparseGrid *g, const Frustum *frustum, SparseGridOcclusionCallback occlusionCallback,
	void *occlusionData, void ***results, SparseGridFoundCallback cb, void *cbData)
{
	if (!prepare(g) || !frustumCheckBox(frustum, g->boundsMin, g->boundsMax, nullptr, 0))
		return false;
	GridQuery q = {};
	q.kind = kFrustum;
	q.frustum = frustum;
	q.occlusionCallback = occlusionCallback;
	q.occlusionData = occlusionData;
	g->queryId++;
	eaClear(&g->scratchCells);
	for (int i = 0; i < eaSize(&g->topCells); i++) {
		SparseGridCell *cell = g->topCells[i];
		const int state = testCell(g, &q, cell);
		if (!state)
			continue;
		cell->state = state;
		eaPush_dbg(&g->scratchCells, cell, g->file, g->line);
	}
	descendFrom(g, &q, 0, g->numLevels - 1);
	return reportEntries(g, &q, results, cb, cbData);
}

} // namespace

SparseGrid *sparseGridCreate_dbg(uint32_t minCellSize, uint32_t maxCellSize, const char *file, int line)
{
	SparseGrid *g = (SparseGrid *)memTrackCalloc(1, sizeof(SparseGrid), MEMTRACK_BLOCK_ORDINARY, file, line);
	g->file = file;
	g->line = line;
	uint32_t mn = nextPow2(minCellSize ? minCellSize : 1), mx = nextPow2(maxCellSize ? maxCellSize : 1);
	if (mx < mn)
		mx = mn;
	g->minCellSize = mn;
	g->maxCellSize = mx;
	g->numLevels = log2u(mx) - log2u(mn) + 1;
	g->levels = (SparseGridLevel *)memTrackCalloc((size_t)g->numLevels, sizeof(SparseGridLevel),
		MEMTRACK_BLOCK_ORDINARY, file, line);
	for (int l = 0; l < g->numLevels; l++) {
		g->levels[l].size = (int)(mn << l);
		g->levels[l].invSize = 1.0f / (float)g->levels[l].size;
	}
	g->stCellTable = stashTableCreateFixedSize_dbg(32, sizeof(SparseGridKey), file, line);
	g->cellPool = createMemoryPoolNamed_dbg("SparseGridCell", file, line);
	initMemoryPool_dbg(g->cellPool, sizeof(SparseGridCell), 256, file, line);
	g->entryPool = createMemoryPoolNamed_dbg("SparseGridEntry", file, line);
	initMemoryPool_dbg(g->entryPool, sizeof(SparseGridEntry), 256, file, line);
	setVec3(g->boundsMin, kEmptyMin, kEmptyMin, kEmptyMin);
	setVec3(g->boundsMax, kEmptyMax, kEmptyMax, kEmptyMax);
	return g;
}

void sparseGridDestroy(SparseGrid *g)
{
	if (!g)
		return;
	// Each step removes one entry or one cell that holds nothing.
	while (eaSize(&g->topCells)) {
		SparseGridCell *cell = g->topCells[eaSize(&g->topCells) - 1];
		while (eaSize(&cell->children) && !eaSize(&cell->entries))
			cell = cell->children[eaSize(&cell->children) - 1];
		if (eaSize(&cell->entries))
			removeInternal(cell->entries[eaSize(&cell->entries) - 1]);
		else
			freeCell(g, cell);
	}
	destroyMemoryPool(g->cellPool);
	destroyMemoryPool(g->entryPool);
	stashTableDestroy(g->stCellTable);
	memTrackFree(g->levels, MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&g->topCells);
	eaDestroy(&g->scratchCells);
	memTrackFree(g, MEMTRACK_BLOCK_ORDINARY);
}

void sparseGridInsert(SparseGrid *g, SparseGridEntry **ppEntry, void *data, const Vec3 mid, float radius)
{
	PERFINFO_AUTO_START("sparseGridInsert");
	SparseGridEntry *e = newEntry(g, ppEntry, data);
	copyVec3(mid, e->mid);
	e->radius = radius;
	gatherForEntry(g, e, &e->cells);
	attach(g, e);
	*ppEntry = e;
	PERFINFO_AUTO_STOP();
}

void sparseGridInsertBox(SparseGrid *g, SparseGridEntry **ppEntry, void *data, const Vec3 min, const Vec3 max)
{
	PERFINFO_AUTO_START("sparseGridInsertBox");
	SparseGridEntry *e = newEntry(g, ppEntry, data);
	copyVec3(min, e->min);
	copyVec3(max, e->max);
	e->is_box = 1;
	gatherForEntry(g, e, &e->cells);
	attach(g, e);
	*ppEntry = e;
	PERFINFO_AUTO_STOP();
}

void sparseGridMoveInternal(SparseGrid *g, SparseGridEntry *e, void *data, const Vec3 vMid, float radius,
	const Vec3 vMin, const Vec3 vMax)
{
	if (e->is_box) {
		copyVec3(vMin, e->min);
		copyVec3(vMax, e->max);
	} else {
		copyVec3(vMid, e->mid);
		e->radius = radius;
	}
	e->data = data;
	eaClear(&g->scratchCells);
	gatherForEntry(g, e, &g->scratchCells);
	bool same = eaSize(&g->scratchCells) == eaSize(&e->cells);
	for (int i = 0; same && i < eaSize(&e->cells); i++)
		same = g->scratchCells[i] == e->cells[i];
	if (!same) {
		detachFromCells(g, e, &g->scratchCells);
		eaCopy_dbg(&e->cells, &g->scratchCells, g->file, g->line);
		for (int i = 0; i < eaSize(&e->cells); i++)
			eaPush_dbg(&e->cells[i]->entries, e, g->file, g->line);
		// New cells that stayed empty (none here: each holds the entry).
	}
	for (int i = 0; i < eaSize(&e->cells); i++)
		markDirtyUp(g, e->cells[i]);
	g->boundsDirty = 1;
}

static bool movePrecheck(SparseGrid *pGrid, SparseGridEntry **ppEntry, const Vec3 vMid, const Vec3 vMin,
	const Vec3 vMax)
{
	SparseGridEntry *pEntry = *ppEntry;
	// clang-format off
	assert((pEntry->is_box && vMin && vMax) || (!pEntry->is_box && vMid));
	assert(pEntry->ppSelf == ppEntry);
	assert(pEntry->pGrid == pGrid);
	// clang-format on
	return ((pEntry->is_box && vMin && vMax) || (!pEntry->is_box && vMid)) && pEntry->pGrid == pGrid;
}

void sparseGridMove(SparseGrid *g, SparseGridEntry **ppEntry, void *data, const Vec3 mid, float radius)
{
	if (!*ppEntry) {
		if (mid)
			sparseGridInsert(g, ppEntry, data, mid, radius);
		return;
	}
	if (movePrecheck(g, ppEntry, mid, nullptr, nullptr))
		sparseGridMoveInternal(g, *ppEntry, data, mid, radius, nullptr, nullptr);
}

void sparseGridMoveBox(SparseGrid *g, SparseGridEntry **ppEntry, void *data, const Vec3 min, const Vec3 max)
{
	if (!*ppEntry) {
		if (min && max)
			sparseGridInsertBox(g, ppEntry, data, min, max);
		return;
	}
	if (movePrecheck(g, ppEntry, nullptr, min, max))
		sparseGridMoveInternal(g, *ppEntry, data, nullptr, 0.0f, min, max);
}

void sparseGridRemove(SparseGridEntry **ppEntry)
{
	SparseGridEntry *pEntry = *ppEntry;
	if (!pEntry)
		return;
	// clang-format off
	assert(pEntry->pGrid);
	assert(pEntry->ppSelf == ppEntry);
	// clang-format on
	if (!pEntry->pGrid)
		return;
	removeInternal(pEntry);
}

void sparseGridUpdateBounds(SparseGrid *g)
{
	setVec3(g->boundsMin, kEmptyMin, kEmptyMin, kEmptyMin);
	setVec3(g->boundsMax, kEmptyMax, kEmptyMax, kEmptyMax);
	for (int i = 0; i < eaSize(&g->topCells); i++) {
		SparseGridCell *c = g->topCells[i];
		updateCell(c);
		if (!c->boundsEmpty)
			growBy(g->boundsMin, g->boundsMax, c->boundsMin, c->boundsMax);
	}
	g->boundsDirty = 0;
}

bool sparseGridFindInSphereEA(SparseGrid *g, const Vec3 center, float radius, void ***results)
{
	PERFINFO_AUTO_START("sparseGridFindInSphereEA");
	const bool r = sphereQuery(g, center, radius, results);
	PERFINFO_AUTO_STOP();
	return r;
}

bool sparseGridFindInBoxEA(SparseGrid *g, const Vec3 min, const Vec3 max, const Mat4 mat, void ***results)
{
	PERFINFO_AUTO_START("sparseGridFindInBoxEA");
	bool any = false;
	if (prepare(g)) {
		GridQuery q = {};
		q.kind = kBox;
		copyVec3(min, q.boxMin);
		copyVec3(max, q.boxMax);
		copyMat4(mat ? mat : kIdentity, q.mat);
		if (!invertMat4(q.mat, q.inv))
			memset(q.inv, 0, sizeof q.inv);
		transformBoxByMat4(q.mat, min, max, q.worldMin, q.worldMax);
		bool touches = boxesTouch(q.worldMin, q.worldMax, g->boundsMin, g->boundsMax);
		bool topTouched = false;
		for (int i = 0; touches && !topTouched && i < eaSize(&g->topCells); i++) {
			const SparseGridCell *c = g->topCells[i];
			topTouched = !c->boundsEmpty && boxesTouch(q.worldMin, q.worldMax, c->boundsMin, c->boundsMax);
		}
		if (touches && topTouched) {
			const int first = boxLevel(g, q.worldMin, q.worldMax);
			for (int k = 0; k < 3; k++) { // clamped to the grid bounds
				if (q.worldMin[k] < g->boundsMin[k])
					q.worldMin[k] = g->boundsMin[k];
				if (q.worldMax[k] > g->boundsMax[k])
					q.worldMax[k] = g->boundsMax[k];
			}
			g->queryId++;
			eaClear(&g->scratchCells);
			for (int l = first; l < g->numLevels; l++)
				gatherBoxLevel(g, l, &q, false, &g->scratchCells);
			int firstCount = 0;
			while (firstCount < eaSize(&g->scratchCells) && g->scratchCells[firstCount]->key.level == first)
				firstCount++;
			if (g->numLevels >= 2 && first > 0)
				descendMany(g, &q, 0, firstCount);
			any = reportEntries(g, &q, results, nullptr, nullptr);
		}
	}
	PERFINFO_AUTO_STOP();
	return any;
}

bool sparseGridFindInFrustumEA(SparseGrid *g, const Frustum *frustum, SparseGridOcclusionCallback occlusionCallback,
	void *occlusionData, void ***results)
{
	PERFINFO_AUTO_START("sparseGridFindInFrustumEA");
	const bool r = frustumQuery(g, frustum, occlusionCallback, occlusionData, results, nullptr, nullptr);
	PERFINFO_AUTO_STOP();
	return r;
}

bool sparseGridFindInFrustumCustom(SparseGrid *g, const Frustum *frustum,
	SparseGridOcclusionCallback occlusionCallback, void *occlusionData, SparseGridFoundCallback foundCallback,
	void *foundData)
{
	PERFINFO_AUTO_START("sparseGridFindInFrustumCustom");
	const bool r = frustumQuery(g, frustum, occlusionCallback, occlusionData, nullptr, foundCallback, foundData);
	PERFINFO_AUTO_STOP();
	return r;
}
