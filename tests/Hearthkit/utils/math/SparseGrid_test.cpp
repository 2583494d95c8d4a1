// The sparse grid: levels, cells and their parents, moves without list
// surgery, freeing emptied cells, the clamped gathering range, and every
// query against brute force over the same entry tests.
#include <math.h>
#include <string.h>

#include <set>
#include <vector>

#include "SparseGrid.h"
#include "earray.h"
#include "geomtest.h"
#include "hk_asserthook.h"
#include "hk_test.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct AutoRuns : testing::Environment
{
	void SetUp() override { hearthkitDoAutoRuns(); } // the box-corner masks
};
testing::Environment *const kAutoRuns = testing::AddGlobalTestEnvironment(new AutoRuns);

struct Rng
{
	uint32_t x;
	float next(float lo, float hi)
	{
		x = x * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(x >> 8) * (1.0f / 16777216.0f);
	}
};

std::set<void *> asSet(void **ea)
{
	std::set<void *> s;
	for (int i = 0; i < eaSize(&ea); i++)
		s.insert(ea[i]);
	return s;
}

std::set<void *> sphereFind(SparseGrid *g, const Vec3 c, float r)
{
	void **out = nullptr;
	const bool any = sparseGridFindInSphereEA(g, c, r, &out);
	std::set<void *> s = asSet(out);
	EXPECT_EQ(any, !s.empty());
	EXPECT_EQ(s.size(), (size_t)eaSize(&out)) << "an entry reported twice";
	eaDestroy(&out);
	return s;
}

TEST(SparseGrid, CreateRoundsSizesToPowersOfTwo)
{
	const struct
	{
		uint32_t mn, mx;
		uint32_t wantMin, wantMax;
		int levels;
	} kCases[] = {{1, 1024, 1, 1024, 11}, {3, 100, 4, 128, 6}, {8, 2, 8, 8, 1}, {16, 16, 16, 16, 1}};
	for (const auto &c : kCases) {
		SparseGrid *g = sparseGridCreate(c.mn, c.mx);
		EXPECT_EQ(g->minCellSize, c.wantMin) << c.mn;
		EXPECT_EQ(g->maxCellSize, c.wantMax) << c.mx;
		ASSERT_EQ(g->numLevels, c.levels) << c.mn << " " << c.mx;
		for (int l = 0; l < g->numLevels; l++) {
			EXPECT_EQ(g->levels[l].size, (int)(c.wantMin << l));
			EXPECT_EQ(g->levels[l].invSize, 1.0f / (float)(c.wantMin << l));
		}
		sparseGridDestroy(g);
	}
}

TEST(SparseGrid, ARadiusTenSphereLivesAtSizeEight)
{
	SparseGrid *g = sparseGridCreate(1, 1024);
	SparseGridEntry *e = nullptr;
	const Vec3 mid = {100, 200, 300};
	sparseGridMove(g, &e, (void *)1, mid, 10);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->ppSelf, &e);
	ASSERT_GT(eaSize(&e->cells), 0);
	for (int i = 0; i < eaSize(&e->cells); i++)
		EXPECT_EQ(g->levels[e->cells[i]->key.level].size, 8);
	// The sphere's cells: 90..110 covers cells 11..13 on x, 23..26 on y,
	// 36..38 on z, less the corners the sphere misses.
	EXPECT_LE(eaSize(&e->cells), 3 * 4 * 3);
	// Every cell has its chain of parents up to the top level.
	for (int i = 0; i < eaSize(&e->cells); i++) {
		const SparseGridCell *c = e->cells[i];
		int level = c->key.level;
		for (; c->parent; c = c->parent) {
			EXPECT_EQ(c->parent->key.level, level + 1);
			EXPECT_EQ(c->parent->key.x, c->key.x >> 1);
			EXPECT_GE(eaFind(&c->parent->children, c), 0);
			level++;
		}
		EXPECT_EQ(level, g->numLevels - 1);
		EXPECT_GE(eaFind(&g->topCells, c), 0);
	}
	const struct
	{
		Vec3 c;
		float r;
		bool found;
	} kQueries[] = {
		{{100, 200, 300}, 1, true},
		{{150, 200, 300}, 100, true},   // a query far coarser than the entry
		{{121, 200, 300}, 10, false},   // 21 apart, radii 10 + 10
		{{119, 200, 300}, 10, true},
		{{100, 200, 300}, 3e9f, true},  // beyond the coarsest cell
		{{-5000, 0, 0}, 1, false},
	};
	for (const auto &q : kQueries)
		EXPECT_EQ(sphereFind(g, q.c, q.r).size(), q.found ? 1u : 0u) << q.c[0] << " r " << q.r;
	sparseGridRemove(&e);
	EXPECT_EQ(e, nullptr);
	EXPECT_EQ(g->cellCount, 0);
	sparseGridDestroy(g);
}

// A huge query radius looks only at the cells inside the grid bounds: the
// query visits the cells around the few entries, not (2·10^9 / 1024)^3.
TEST(SparseGrid, AHugeQueryRadiusStaysWithinTheGridBounds)
{
	SparseGrid *g = sparseGridCreate(1, 1024);
	SparseGridEntry *e[3] = {};
	const Vec3 p[3] = {{0, 0, 0}, {4000, 0, 0}, {0, 0, -3000}};
	for (int i = 0; i < 3; i++)
		sparseGridMove(g, &e[i], (void *)(intptr_t)(i + 1), p[i], 0.5f);
	const Vec3 c = {10, 10, 10};
	EXPECT_EQ(sphereFind(g, c, 1e9f).size(), 3u);
	Mat4 m;
	identityMat4(m);
	const Vec3 bmin = {-1e9f, -1e9f, -1e9f}, bmax = {1e9f, 1e9f, 1e9f};
	void **out = nullptr;
	EXPECT_TRUE(sparseGridFindInBoxEA(g, bmin, bmax, m, &out));
	EXPECT_EQ(eaSize(&out), 3);
	eaDestroy(&out);
	sparseGridDestroy(g);
	for (SparseGridEntry *x : e)
		EXPECT_EQ(x, nullptr); // destroy clears the caller's variables
}

TEST(SparseGrid, EntriesAtEveryLevelAndFineCellsUnderCoarseOnes)
{
	SparseGrid *g = sparseGridCreate(2, 256);
	std::vector<SparseGridEntry *> e(8, nullptr);
	// Radii 0.5 .. 500: levels 0 .. 7, all near the origin.
	const float radii[8] = {0.5f, 7, 15, 31, 63, 127, 255, 500};
	for (int i = 0; i < 8; i++) {
		const Vec3 mid = {(float)i, 1, 2};
		sparseGridMove(g, &e[i], (void *)(intptr_t)(i + 1), mid, radii[i]);
		EXPECT_EQ(e[i]->cells[0]->key.level, i);
	}
	const Vec3 c = {0.2f, 1, 2};
	EXPECT_EQ(sphereFind(g, c, 0.1f).size(), 8u);   // the finest query
	EXPECT_EQ(sphereFind(g, c, 2000).size(), 8u);   // coarser than any cell
	// A query at level 3 (radius 20) whose centre lies in the finest
	// entry's cell: found through the descent from the coarse cells.
	const Vec3 fine = {0.5f, 1, 2};
	EXPECT_EQ(sphereFind(g, fine, 20).count((void *)1), 1u);
	const Vec3 beside = {-20.6f, 1, 2};
	EXPECT_EQ(sphereFind(g, beside, 20).count((void *)1), 0u);
	sparseGridDestroy(g);
}

// The descended cells of a query follow their starting cells in the order
// of a depth-first walk: each cell's parent is the cell before it or one of
// that cell's ancestors, and children of one parent keep the order of the
// parent's child list.
void expectDepthFirstAfter(const SparseGrid *g, int starts)
{
	SparseGridCell *const *cells = g->scratchCells;
	const int n = eaSize(&g->scratchCells);
	std::vector<SparseGridCell *> path; // the current walk's cells, root first
	for (int i = starts; i < n; i++) {
		SparseGridCell *c = cells[i];
		while (!path.empty() && path.back() != c->parent)
			path.pop_back();
		if (path.empty()) {
			// A new subtree: its parent is one of the starting cells.
			bool isStart = false;
			for (int s = 0; s < starts; s++)
				isStart |= cells[s] == c->parent;
			ASSERT_TRUE(isStart) << "cell " << i << " follows no ancestor";
		} else if (i > starts && cells[i - 1] != c->parent) {
			// A later sibling of some cell on the path: after it in the list.
			SparseGridCell *before = cells[i - 1];
			while (before->parent != c->parent)
				before = before->parent;
			ASSERT_LT(eaFind(&c->parent->children, before), eaFind(&c->parent->children, c)) << "cell " << i;
		}
		path.push_back(c);
	}
}

TEST(SparseGrid, QueriesDescendDepthFirst)
{
	SparseGrid *g = sparseGridCreate(1, 64);
	std::vector<SparseGridEntry *> e(3000, nullptr);
	Rng rng = {77};
	for (size_t i = 0; i < e.size(); i++) {
		const Vec3 mid = {rng.next(-200, 200), rng.next(-200, 200), rng.next(-200, 200)};
		sparseGridMove(g, &e[i], &e[i], mid, rng.next(0.2f, 20));
	}
	// Sphere queries at the top level (from every top cell in reach) and at
	// a middle one; a box query.
	for (float r : {150.0f, 60.0f, 30.0f}) {
		SCOPED_TRACE(r);
		const Vec3 c = {rng.next(-100, 100), rng.next(-100, 100), rng.next(-100, 100)};
		sphereFind(g, c, r);
		int starts = 0;
		const int level = g->scratchCells[0]->key.level;
		while (starts < eaSize(&g->scratchCells) && g->scratchCells[starts]->key.level == level)
			starts++;
		// The gathered coarser levels come after the starting cells.
		while (starts < eaSize(&g->scratchCells) && g->scratchCells[starts]->key.level > level)
			starts++;
		ASSERT_LT(starts, eaSize(&g->scratchCells)) << "nothing descended";
		expectDepthFirstAfter(g, starts);
	}
	void **out = nullptr;
	const Vec3 mn = {-90, -60, -70}, mx = {80, 90, 60};
	sparseGridFindInBoxEA(g, mn, mx, nullptr, &out);
	int starts = 0;
	while (starts < eaSize(&g->scratchCells) && g->scratchCells[starts]->key.level >= g->scratchCells[0]->key.level)
		starts++;
	expectDepthFirstAfter(g, starts);
	eaDestroy(&out);
	sparseGridDestroy(g);
}

TEST(SparseGrid, MovingWithinItsCellsDoesNoListSurgery)
{
	SparseGrid *g = sparseGridCreate(1, 64);
	SparseGridEntry *e = nullptr;
	const Vec3 a = {4.5f, 4.5f, 4.5f};
	sparseGridMove(g, &e, (void *)1, a, 0.2f); // size 1: one cell
	ASSERT_EQ(eaSize(&e->cells), 1);
	SparseGridCell **cells = e->cells;
	SparseGridCell *cell = e->cells[0];
	SparseGridEntry **entries = cell->entries;
	const int cellCount = g->cellCount;
	const Vec3 b = {4.6f, 4.4f, 4.5f};
	sparseGridMove(g, &e, (void *)2, b, 0.2f);
	EXPECT_EQ(e->cells, cells);
	EXPECT_EQ(e->cells[0], cell);
	EXPECT_EQ(cell->entries, entries);
	EXPECT_EQ(eaSize(&cell->entries), 1);
	EXPECT_EQ(g->cellCount, cellCount);
	EXPECT_EQ(e->data, (void *)2);
	EXPECT_EQ(e->mid[0], 4.6f);
	EXPECT_EQ(sphereFind(g, b, 0.01f), std::set<void *>{(void *)2});
	// Across a boundary: the new cell takes it, the old one is freed.
	const Vec3 c = {20.5f, 4.5f, 4.5f};
	sparseGridMove(g, &e, (void *)3, c, 0.2f);
	ASSERT_EQ(eaSize(&e->cells), 1);
	EXPECT_NE(e->cells[0], cell);
	EXPECT_EQ(e->cells[0]->key.x, 20);
	SparseGridKey oldKey = {4, 4, 4, 0};
	void *found = nullptr;
	EXPECT_FALSE(stashFindPointer(g->stCellTable, &oldKey, &found));
	EXPECT_TRUE(sphereFind(g, a, 0.5f).empty());
	EXPECT_EQ(sphereFind(g, c, 0.5f), std::set<void *>{(void *)3});
	sparseGridDestroy(g);
	EXPECT_EQ(e, nullptr);
}

TEST(SparseGrid, RemovingTheLastEntryFreesTheCellAndItsEmptyAncestors)
{
	SparseGrid *g = sparseGridCreate(1, 16); // 5 levels
	SparseGridEntry *a = nullptr, *b = nullptr;
	const Vec3 pa = {0.5f, 0.5f, 0.5f}, pb = {9.5f, 0.5f, 0.5f}; // share the top cell only
	sparseGridMove(g, &a, (void *)1, pa, 0.1f);
	EXPECT_EQ(g->cellCount, 5);
	sparseGridMove(g, &b, (void *)2, pb, 0.1f);
	EXPECT_EQ(g->cellCount, 9); // levels 0..3 apart, top shared
	sparseGridRemove(&a);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(g->cellCount, 5);
	for (int l = 0; l < 5; l++)
		EXPECT_EQ(g->levels[l].cellCount, 1) << l;
	sparseGridRemove(&a); // null: nothing
	sparseGridRemove(&b);
	EXPECT_EQ(g->cellCount, 0);
	EXPECT_EQ(eaSize(&g->topCells), 0);
	EXPECT_EQ(stashGetCount(g->stCellTable), 0u);
	void **out = nullptr;
	EXPECT_FALSE(sparseGridFindInSphereEA(g, pa, 100, &out));
	const Vec3 bmin = {-100, -100, -100}, bmax = {100, 100, 100};
	EXPECT_FALSE(sparseGridFindInBoxEA(g, bmin, bmax, nullptr, &out));
	EXPECT_EQ(out, nullptr);
	sparseGridDestroy(g);
}

TEST(SparseGrid, BoundsAreKeptLazily)
{
	SparseGrid *g = sparseGridCreate(1, 64);
	SparseGridEntry *s = nullptr, *b = nullptr;
	const Vec3 mid = {10, 10, 10}, bmin = {-20, 0, 5}, bmax = {-18, 3, 6};
	sparseGridMove(g, &s, (void *)1, mid, 2);
	sparseGridMoveBox(g, &b, (void *)2, bmin, bmax);
	EXPECT_EQ(b->is_box, 1);
	EXPECT_EQ(g->boundsDirty, 1);
	sparseGridUpdateBounds(g);
	EXPECT_EQ(g->boundsDirty, 0);
	const float want[2][3] = {{-20, 0, 5}, {12, 12, 12}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(g->boundsMin[k], want[0][k]) << k;
		EXPECT_EQ(g->boundsMax[k], want[1][k]) << k;
	}
	sparseGridRemove(&s);
	sparseGridUpdateBounds(g);
	EXPECT_EQ(g->boundsMax[0], -18);
	EXPECT_EQ(g->boundsMax[2], 6);
	sparseGridDestroy(g);
}

TEST(SparseGrid, MovesCheckTheEntry)
{
	SparseGrid *g = sparseGridCreate(1, 64), *other = sparseGridCreate(1, 64);
	SparseGridEntry *s = nullptr;
	const Vec3 mid = {1, 1, 1}, mn = {0, 0, 0}, mx = {1, 1, 1};
	sparseGridMove(g, &s, nullptr, mid, 1);
	HkAssertRecorder rec;
	sparseGridMoveBox(g, &s, nullptr, mn, mx); // a sphere entry moved as a box
	EXPECT_TRUE(rec.raised("(pEntry->is_box && vMin && vMax) || (!pEntry->is_box && vMid)"));
	SparseGridEntry *copy = s;
	sparseGridMove(g, &copy, nullptr, mid, 1); // not through its own variable
	EXPECT_TRUE(rec.raised("pEntry->ppSelf == ppEntry"));
	rec.clear();
	sparseGridMove(other, &s, nullptr, mid, 1);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(other->cellCount, 0);
	rec.clear();
	sparseGridRemove(&copy);
	EXPECT_TRUE(rec.raised("pEntry->ppSelf == ppEntry"));
	sparseGridDestroy(other);
	sparseGridDestroy(g);
}

TEST(SparseGrid, ANullMatrixIsTheIdentity)
{
	SparseGrid *g = sparseGridCreate(1, 256);
	std::vector<SparseGridEntry *> e(200, nullptr);
	Rng rng = {5};
	for (size_t i = 0; i < e.size(); i++) {
		const Vec3 p = {rng.next(-100, 100), rng.next(-100, 100), rng.next(-100, 100)};
		if (i % 2) {
			sparseGridMove(g, &e[i], &e[i], p, rng.next(0, 10));
		} else {
			const Vec3 q = {p[0] + rng.next(0, 20), p[1] + rng.next(0, 20), p[2] + rng.next(0, 20)};
			sparseGridMoveBox(g, &e[i], &e[i], p, q);
		}
	}
	Mat4 id;
	identityMat4(id);
	for (int i = 0; i < 50; i++) {
		const Vec3 mn = {rng.next(-100, 50), rng.next(-100, 50), rng.next(-100, 50)};
		const Vec3 mx = {mn[0] + rng.next(0, 60), mn[1] + rng.next(0, 60), mn[2] + rng.next(0, 60)};
		void **a = nullptr, **b = nullptr;
		sparseGridFindInBoxEA(g, mn, mx, nullptr, &a);
		sparseGridFindInBoxEA(g, mn, mx, id, &b);
		EXPECT_EQ(asSet(a), asSet(b));
		eaDestroy(&a);
		eaDestroy(&b);
	}
	sparseGridDestroy(g);
}

void countVisible(void *, void *foundData) { (*(int *)foundData)++; }
int hideAll(void *data, const LaneVec *, int one)
{
	EXPECT_EQ(one, 1);
	(*(int *)data)++;
	return 0;
}

TEST(SparseGrid, FrustumQueries)
{
	SparseGrid *g = sparseGridCreate(1, 64);
	SparseGridEntry *e[3] = {};
	const Vec3 p[3] = {{0, 0, -20}, {0, 0, 20}, {30, 0, -20}};
	for (int i = 0; i < 3; i++)
		sparseGridMove(g, &e[i], (void *)(intptr_t)(i + 1), p[i], 1);
	Frustum f = {};
	Mat4 cam;
	identityMat4(cam);
	frustumSetPerspective(&f, 60, 1, 1, 100);
	frustumSetCameraMatrix(&f, cam);
	void **out = nullptr;
	EXPECT_TRUE(sparseGridFindInFrustumEA(g, &f, nullptr, nullptr, &out));
	EXPECT_EQ(asSet(out), std::set<void *>{(void *)1});
	eaDestroy(&out);
	int n = 0;
	EXPECT_TRUE(sparseGridFindInFrustumCustom(g, &f, nullptr, nullptr, countVisible, &n));
	EXPECT_EQ(n, 1);
	int asked = 0;
	EXPECT_FALSE(sparseGridFindInFrustumEA(g, &f, hideAll, &asked, &out));
	EXPECT_GT(asked, 0);
	EXPECT_EQ(out, nullptr);
	gConvexHullClear(&f.hull);
	sparseGridDestroy(g);
}

float boxDistSq(const Vec3 min, const Vec3 max, const Vec3 p)
{
	float d2 = 0;
	for (int k = 0; k < 3; k++) {
		const float d = p[k] < min[k] ? min[k] - p[k] : p[k] > max[k] ? p[k] - max[k] : 0.0f;
		d2 += d * d;
	}
	return d2;
}

// Sphere and box queries: the grid reports only entries that pass the
// entry test, and misses one only where that test is looser than the shapes
// (sphereBoxOverlap accepts spheres beside a box's edges and corners):
// missOk says the shapes truly do not touch.
template <class F> void expectAgrees(const std::set<void *> &got, const std::set<void *> &want, int *missed, F missOk)
{
	for (void *p : got)
		EXPECT_EQ(want.count(p), 1u) << "reported but fails the entry test";
	for (void *p : want) {
		if (got.count(p))
			continue;
		EXPECT_TRUE(missOk(*(SparseGridEntry **)p)) << "missed an entry that touches";
		(*missed)++;
	}
}

// Frustum queries: the grid reports only entries that pass the entry test, and misses one
// only when no point of it that surely lies inside the frustum exists (its
// box corners, its centre): the entry tests accept some shapes beside an
// edge of the frustum whose every cell lies outside it.
void expectFrustumAgrees(const Frustum *f, const std::set<void *> &got, const std::set<void *> &want, int *missed)
{
	for (void *p : got)
		EXPECT_EQ(want.count(p), 1u) << "reported but fails the entry test";
	for (void *p : want) {
		if (got.count(p))
			continue;
		const SparseGridEntry *x = *(SparseGridEntry **)p; // data is the caller's variable
		std::vector<const float *> points = {x->mid};
		Vec3 corners[8];
		if (x->is_box) {
			points.clear();
			for (int i = 0; i < 8; i++) {
				setVec3(corners[i], i & 1 ? x->max[0] : x->min[0], i & 2 ? x->max[1] : x->min[1], i & 4 ? x->max[2] : x->min[2]);
				points.push_back(corners[i]);
			}
		}
		for (const float *pt : points) {
			Vec3 v;
			mulVecMat4(f->viewMatrix, pt, v);
			EXPECT_NE(frustumCheckPoint(f, v), 0) << "missed with a point inside";
		}
		(*missed)++;
	}
}

// 10^4 entries (spheres and boxes, some moved, some removed) against 10^3
// sphere, box and frustum queries each: the grid reports exactly what
// testing every entry reports (frustum: see expectFrustumAgrees).
TEST(SparseGrid, AgreesWithBruteForce)
{
	SparseGrid *g = sparseGridCreate(1, 512);
	const int kEntries = 10000, kQueries = 1000;
	std::vector<SparseGridEntry *> e(kEntries, nullptr);
	Rng rng = {4242};
	auto place = [&](int i) {
		const float s = i % 20 == 0 ? rng.next(0, 300) : rng.next(0, 6);
		const Vec3 p = {rng.next(-1500, 1500), rng.next(-1500, 1500), rng.next(-1500, 1500)};
		if (i % 3) {
			sparseGridMove(g, &e[i], &e[i], p, s);
		} else {
			const Vec3 q = {p[0] + s * rng.next(0, 1), p[1] + s * rng.next(0, 1), p[2] + s * rng.next(0, 1)};
			sparseGridMoveBox(g, &e[i], &e[i], p, q);
		}
	};
	for (int i = 0; i < kEntries; i++)
		place(i);
	for (int i = 0; i < kEntries; i += 3)
		place(i); // moved
	for (int i = 1; i < kEntries; i += 11)
		sparseGridRemove(&e[i]);
	Frustum f = {};
	void **r = nullptr;
	int frustumAccepted = 0, missedNearEdges = 0, missedBesideBoxes = 0;
	for (int q = 0; q < kQueries; q++) {
		const Vec3 c = {rng.next(-1600, 1600), rng.next(-1600, 1600), rng.next(-1600, 1600)};
		const float radius = rng.next(0, 250);
		sparseGridFindInSphereEA(g, c, radius, &r);
		std::set<void *> want;
		for (const SparseGridEntry *x : e) {
			if (!x)
				continue;
			const float reach = radius + x->radius;
			if (x->is_box ? sphereBoxOverlap(x->min, x->max, c, radius) : reach * reach >= distanceSquaredVec3(c, x->mid))
				want.insert(x->data);
		}
		ASSERT_EQ((size_t)eaSize(&r), asSet(r).size()) << "sphere " << q;
		expectAgrees(asSet(r), want, &missedBesideBoxes, [&](const SparseGridEntry *x) {
			return !x->is_box || boxDistSq(x->min, x->max, c) > radius * radius;
		});
		eaClear(&r);

		Mat4 m, inv;
		const Vec3 pyr = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
		if (q % 2)
			createMat3FromPYR(m, pyr);
		else
			identityMat3(m);
		copyVec3(c, m[3]);
		invertMat4(m, inv);
		const Vec3 hmin = {-rng.next(0, 200), -rng.next(0, 200), -rng.next(0, 200)};
		const Vec3 hmax = {rng.next(0, 200), rng.next(0, 200), rng.next(0, 200)};
		sparseGridFindInBoxEA(g, hmin, hmax, m, &r);
		want.clear();
		Mat4 id;
		identityMat4(id);
		for (const SparseGridEntry *x : e) {
			if (!x)
				continue;
			Vec3 local;
			mulVecMat4(inv, x->mid, local);
			if (x->is_box ? boxesInFramesOverlap(hmin, hmax, m, x->min, x->max, id)
						  : sphereBoxOverlap(hmin, hmax, local, x->radius))
				want.insert(x->data);
		}
		ASSERT_EQ((size_t)eaSize(&r), asSet(r).size()) << "box " << q;
		expectAgrees(asSet(r), want, &missedBesideBoxes, [&](const SparseGridEntry *x) {
			Vec3 local;
			mulVecMat4(inv, x->mid, local);
			return !x->is_box && boxDistSq(hmin, hmax, local) > x->radius * x->radius;
		});
		eaClear(&r);

		Mat4 cam;
		createMat3FromPYR(cam, pyr);
		copyVec3(c, cam[3]);
		frustumSetPerspective(&f, rng.next(20, 90), rng.next(0.5f, 2), rng.next(0.5f, 5), rng.next(100, 1500));
		frustumSetCameraMatrix(&f, cam);
		sparseGridFindInFrustumEA(g, &f, nullptr, nullptr, &r);
		want.clear();
		for (const SparseGridEntry *x : e) {
			if (!x)
				continue;
			if (x->is_box ? frustumCheckBox(&f, x->min, x->max, nullptr, 0) : frustumCheckSphereWorld(&f, x->mid, x->radius))
				want.insert(x->data);
		}
		ASSERT_EQ((size_t)eaSize(&r), asSet(r).size()) << "frustum " << q;
		expectFrustumAgrees(&f, asSet(r), want, &missedNearEdges);
		frustumAccepted += (int)want.size();
		eaClear(&r);
	}
	// Misses happen only where the entry test is looser than the cells: a
	// small share of what passes the entry test.
	EXPECT_LT(missedNearEdges * 100, frustumAccepted) << missedNearEdges << " of " << frustumAccepted;
	EXPECT_LT(missedBesideBoxes, 20);
	gConvexHullClear(&f.hull);
	eaDestroy(&r);
	sparseGridDestroy(g);
}

} // namespace
