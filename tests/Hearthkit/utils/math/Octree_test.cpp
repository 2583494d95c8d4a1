// The loose octree: where entries are stored, removal and repair, each
// entry once per query, distance culling, and every query against brute
// force over the same entry tests.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Octree.h"
#include "earray.h"
#include "geomtest.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "memtrack.h"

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

// An entry over the box [min, max] with its bounding sphere.
void setBox(OctreeEntry *e, const Vec3 min, const Vec3 max, void *node)
{
	memset(e, 0, sizeof *e);
	Vec3 d;
	for (int k = 0; k < 3; k++) {
		e->bounds.min[k] = min[k];
		e->bounds.max[k] = max[k];
		e->bounds.mid[k] = (min[k] + max[k]) * 0.5f;
		d[k] = max[k] - min[k];
	}
	e->bounds.radius = lengthVec3(d) * 0.5f;
	e->node = node;
}

std::set<void *> asSet(void **ea)
{
	std::set<void *> s;
	for (int i = 0; i < eaSize(&ea); i++)
		s.insert(ea[i]);
	return s;
}

int backRefs(const OctreeEntry *e)
{
	int n = 0;
	for (const OctreeSlotBlock *b = e->idx_list; b; b = b->next)
		for (void *p : b->slots)
			n += p != nullptr;
	return n;
}

// The cells holding e (through its back-references).
std::vector<const OctreeCell *> holdingCells(const Octree *t, const OctreeEntry *e)
{
	std::vector<const OctreeCell *> out;
	std::vector<const OctreeCell *> stack = {t->root};
	while (!stack.empty()) {
		const OctreeCell *c = stack.back();
		stack.pop_back();
		for (const OctreeSlotBlock *b = c->entrySlots; b; b = b->next)
			for (void *p : b->slots)
				if (p == e)
					out.push_back(c);
		if (c->children)
			for (int i = 0; i < 8; i++)
				if (c->children[i])
					stack.push_back(c->children[i]);
	}
	return out;
}

int gFound;
void countFound(const OctreeBounds *, void *, uint32_t, uint32_t, uint8_t) { gFound++; }

TEST(Octree, OctantIndexAndAStraddlingEntryReportedOnce)
{
	Octree *t = octreeCreate(nullptr, 64, 0);
	OctreeEntry e;
	const Vec3 mn = {-1, -1, -1}, mx = {1, 1, 1};
	setBox(&e, mn, mx, (void *)1);
	octreeAdd(t, &e, 0);
	// Half sizes 64, 32, 16, 8, 4: one cell of half size 4 in each octant.
	const std::vector<const OctreeCell *> cells = holdingCells(t, &e);
	ASSERT_EQ(cells.size(), 8u);
	EXPECT_EQ(backRefs(&e), 8);
	for (const OctreeCell *c : cells)
		EXPECT_EQ(c->halfSize, 4.0f);
	// x bit 1, z bit 2, y bit 4, set for the high side.
	ASSERT_NE(t->root->children, nullptr);
	const struct
	{
		int oct;
		float x, y, z;
	} kOctants[] = {{0, -32, -32, -32}, {1, 32, -32, -32}, {2, -32, -32, 32}, {3, 32, -32, 32},
		{4, -32, 32, -32}, {5, 32, 32, -32}, {6, -32, 32, 32}, {7, 32, 32, 32}};
	for (const auto &o : kOctants) {
		const OctreeCell *c = t->root->children[o.oct];
		ASSERT_NE(c, nullptr) << o.oct;
		EXPECT_EQ(c->center[0], o.x) << o.oct;
		EXPECT_EQ(c->center[1], o.y) << o.oct;
		EXPECT_EQ(c->center[2], o.z) << o.oct;
		EXPECT_EQ(c->halfSize, 32.0f);
	}
	const Vec3 origin = {0, 0, 0};
	void **found = octreeFindInSphere(t, origin, 10, nullptr, nullptr);
	ASSERT_EQ(eaSize(&found), 1);
	EXPECT_EQ(found[0], (void *)1);
	eaDestroy(&found);
	gFound = 0;
	octreeFindInSphereCB(t, countFound, origin, 10, nullptr, nullptr);
	EXPECT_EQ(gFound, 1);
	void **inBox = nullptr;
	octreeFindInBoxEA(t, &inBox, mn, mx, nullptr);
	EXPECT_EQ(eaSize(&inBox), 1);
	eaDestroy(&inBox);
	EXPECT_EQ(octreeForEachEntry(t, nullptr), 1);
	octreeDestroy(t);
	EXPECT_EQ(e.octree, nullptr);
	EXPECT_EQ(e.idx_list, nullptr);
}

// Where a single entry at (0.5, 0.5, 0.5) + [0, extent] stops, in a root of
// half size 1024: the size class floor, or the depth cap without one.
TEST(Octree, StorageDepthBySizeAndClass)
{
	const struct
	{
		float extent;
		int sizeClass;
		float halfSize; // of the cell that holds it
	} kCases[] = {
		{0, 0, 4},
		{0, 1, 16},
		{0, 2, 64},
		{0, 3, 256},
		{20, 0, 8},    // size 10: spans eight cells of half size 8
		{0, -1, 1024.0f / (1 << OCTREE_MAX_DEPTH)}, // no floor: capped
		{0, 4, 1024.0f / (1 << OCTREE_MAX_DEPTH)},
		{1e-30f, 9, 1024.0f / (1 << OCTREE_MAX_DEPTH)},
		{2048, 5, 1024}, // covers the root
	};
	for (const auto &c : kCases) {
		SCOPED_TRACE(testing::Message() << "extent " << c.extent << " class " << c.sizeClass);
		Octree *t = octreeCreate(nullptr, 1024, 0);
		OctreeEntry e;
		const Vec3 mn = {c.extent > 1000 ? -1024.0f : 0.5f, 0.5f, 0.5f};
		const Vec3 mx = {mn[0] + c.extent, 0.5f + (c.extent > 1000 ? 0 : c.extent), 0.5f + (c.extent > 1000 ? 0 : c.extent)};
		setBox(&e, mn, mx, &e);
		octreeAdd(t, &e, c.sizeClass);
		const std::vector<const OctreeCell *> cells = holdingCells(t, &e);
		ASSERT_GE(cells.size(), 1u);
		for (const OctreeCell *cell : cells)
			EXPECT_EQ(cell->halfSize, c.halfSize);
		const int depth = (int)lroundf(log2f(1024.0f / c.halfSize));
		if (c.extent < 1e-20f) {
			EXPECT_EQ(mpGetAllocatedCount(t->cellPool), depth + 1);
		}
		const Vec3 q = {0.5f, 0.5f, 0.5f};
		void **found = octreeFindInSphere(t, q, 0.01f, nullptr, nullptr);
		EXPECT_EQ(eaSize(&found), 1);
		eaDestroy(&found);
		octreeDestroy(t);
	}
}

TEST(Octree, AddingAnEntryTwiceIsRefused)
{
	Octree *t = octreeCreate(nullptr, 64, 0);
	OctreeEntry e;
	const Vec3 mn = {1, 1, 1}, mx = {2, 2, 2};
	setBox(&e, mn, mx, &e);
	octreeAdd(t, &e, 0);
	{
		HkAssertRecorder rec;
		octreeAdd(t, &e, 0);
		EXPECT_TRUE(rec.raised("!entry->octree"));
	}
	EXPECT_EQ(backRefs(&e), 1);
	octreeDestroy(t);
}

TEST(Octree, RemovalHidesTheEntryAndTheRepairPrunes)
{
	Octree *t = octreeCreate(nullptr, 1024, 0);
	OctreeEntry a, b;
	const Vec3 amin = {-500, -500, -500}, amax = {-499, -499, -499};
	const Vec3 bmin = {300, 300, 300}, bmax = {302, 302, 302};
	setBox(&a, amin, amax, (void *)1);
	setBox(&b, bmin, bmax, (void *)2);
	octreeAdd(t, &a, 0);
	octreeAdd(t, &b, 0);
	const int bothCells = mpGetAllocatedCount(t->cellPool);
	EXPECT_EQ(t->root->bounds.min[0], -500);
	octreeRemove(&a);
	EXPECT_EQ(a.octree, nullptr);
	EXPECT_EQ(a.idx_list, nullptr);
	EXPECT_EQ(t->dirty, 1);
	octreeRemove(&a); // a second removal does nothing
	// Before the repair (the sphere query does not repair).
	const Vec3 amid = {-499.5f, -499.5f, -499.5f};
	void **found = octreeFindInSphere(t, amid, 5, nullptr, nullptr);
	EXPECT_EQ(eaSize(&found), 0);
	eaDestroy(&found);
	EXPECT_EQ(t->dirty, 1);
	EXPECT_EQ(mpGetAllocatedCount(t->cellPool), bothCells);
	// The box query repairs first.
	const Vec3 all0 = {-1024, -1024, -1024}, all1 = {1024, 1024, 1024};
	void **inBox = nullptr;
	octreeFindInBoxEA(t, &inBox, all0, all1, nullptr);
	EXPECT_EQ(asSet(inBox), std::set<void *>{(void *)2});
	eaDestroy(&inBox);
	EXPECT_EQ(t->dirty, 0);
	EXPECT_LT(mpGetAllocatedCount(t->cellPool), bothCells);
	EXPECT_EQ(mpGetAllocatedCount(t->entrySlotPool), 1);
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(t->root->bounds.min[k], 300) << k;
		EXPECT_EQ(t->root->bounds.max[k], 302) << k;
	}
	found = octreeFindInSphere(t, amid, 5, nullptr, nullptr);
	EXPECT_EQ(found, nullptr);
	EXPECT_FALSE(octreeBoxOverlapsBounds(t, amin, amax));
	EXPECT_TRUE(octreeBoxOverlapsBounds(t, bmax, all1)); // touching counts
	// Re-added, it is found again.
	octreeAdd(t, &a, 0);
	found = octreeFindInSphere(t, amid, 5, nullptr, nullptr);
	EXPECT_EQ(asSet(found), std::set<void *>{(void *)1});
	eaDestroy(&found);
	octreeDestroy(t);
}

TEST(Octree, BoxQueries)
{
	Octree *t = octreeCreate(nullptr, 16, 0);
	OctreeEntry big, small;
	const Vec3 bmin = {-16, -16, -16}, bmax = {16, 16, 16};
	setBox(&big, bmin, bmax, (void *)1);
	octreeAdd(t, &big, 0); // stays in the root, which has no children
	ASSERT_EQ(t->root->children, nullptr);
	Mat4 shift;
	identityMat4(shift);
	setVec3(shift[3], 10, 0, 0);
	const Vec3 qmin = {-1, -1, -1}, qmax = {1, 1, 1};
	void **r = nullptr;
	octreeFindInBoxEA(t, &r, qmin, qmax, shift);
	EXPECT_EQ(eaSize(&r), 1);
	eaClear(&r);
	setVec3(shift[3], 20, 0, 0); // translated out of reach
	octreeFindInBoxEA(t, &r, qmin, qmax, shift);
	EXPECT_EQ(eaSize(&r), 0);

	const Vec3 smin = {5, 5, 5}, smax = {6, 6, 6};
	setBox(&small, smin, smax, (void *)2);
	octreeAdd(t, &small, 0);
	// A null matrix is the identity.
	octreeFindInBoxEA(t, &r, qmin, smin, nullptr);
	EXPECT_EQ(asSet(r), (std::set<void *>{(void *)1, (void *)2}));
	eaClear(&r);
	// A unit cube turned 45 degrees about y reaches 0.707 along x and z, so
	// centred at (5.5, 5.5, z) it touches the small box (z 5..6) from z =
	// 5 - 0.707 on.
	const struct
	{
		float z;
		int hitsSmall;
	} kTurned[] = {{4.35f, 1}, {4.2f, 0}, {3.5f, 0}};
	for (const auto &c : kTurned) {
		Mat4 m;
		identityMat4(m);
		const float s = 0.70710678f;
		setVec3(m[0], s, 0, -s);
		setVec3(m[2], s, 0, s);
		setVec3(m[3], 5.5f, 5.5f, c.z);
		const Vec3 hmin = {-0.5f, -0.5f, -0.5f}, hmax = {0.5f, 0.5f, 0.5f};
		octreeFindInBoxEA(t, &r, hmin, hmax, m);
		std::set<void *> want = {(void *)1};
		if (c.hitsSmall)
			want.insert((void *)2);
		EXPECT_EQ(asSet(r), want) << c.z;
		eaClear(&r);
	}
	eaDestroy(&r);
	octreeDestroy(t);
}

int gFilterCalls;
int rejectAll(void *, uint32_t, const Vec3 *, float, void *)
{
	gFilterCalls++;
	return 0;
}

TEST(Octree, FilterAsksOncePerEntryAndHidesIt)
{
	Octree *t = octreeCreate(nullptr, 64, 0);
	OctreeEntry e;
	const Vec3 mn = {-3, -3, -3}, mx = {3, 3, 3};
	setBox(&e, mn, mx, &e);
	octreeAdd(t, &e, 0);
	ASSERT_GT(backRefs(&e), 1);
	gFilterCalls = 0;
	const Vec3 origin = {0, 0, 0};
	void **found = octreeFindInSphere(t, origin, 20, rejectAll, nullptr);
	EXPECT_EQ(found, nullptr);
	EXPECT_EQ(gFilterCalls, 1);
	octreeDestroy(t);
}

struct FrustumFixture : testing::Test
{
	Frustum f = {};
	Mat4 cam;
	void look(const Vec3 pos)
	{
		identityMat4(cam);
		copyVec3(pos, cam[3]);
		frustumSetPerspective(&f, 60, 1, 1, 1000);
		frustumSetCameraMatrix(&f, cam);
	}
	void TearDown() override { gConvexHullClear(&f.hull); }
};

TEST_F(FrustumFixture, DistanceCullingAndTheThreeForms)
{
	Octree *t = octreeCreate(nullptr, 1024, 0);
	OctreeEntry e[3];
	// In front of a camera at the origin (looking down -z), one far behind.
	const Vec3 p[3][2] = {{{-1, -1, -20}, {1, 1, -18}}, {{5, 5, -100}, {6, 6, -99}}, {{0, 0, 50}, {1, 1, 51}}};
	for (int i = 0; i < 3; i++) {
		setBox(&e[i], p[i][0], p[i][1], (void *)(intptr_t)(i + 1));
		e[i].bounds.visDist = 20;
		octreeAdd(t, &e[i], 0);
	}
	const Vec3 origin = {0, 0, 0};
	look(origin);
	void **r = nullptr;
	octreeFindInFrustumEA(t, 1, 0, &r, origin, &f, nullptr, nullptr);
	EXPECT_EQ(asSet(r), (std::set<void *>{(void *)1, (void *)2}));
	eaClear(&r);
	// Visible up to visScale * 20 + 1.73 (the half diagonal) from the
	// camera: the near one is 19 away, the other 99.5.
	const struct
	{
		float visScale;
		std::set<void *> want;
	} kScales[] = {{1, {(void *)1}}, {0.5f, {}}, {10, {(void *)1, (void *)2}}};
	for (const auto &c : kScales) {
		octreeFindInFrustumEA(t, c.visScale, 1, &r, origin, &f, nullptr, nullptr);
		EXPECT_EQ(asSet(r), c.want) << c.visScale;
		eaClear(&r);
		OctreeVisibleItem *items = nullptr;
		int32_t count = -1, max = 0;
		octreeFindInFrustumDA(t, c.visScale, 1, origin, &f, nullptr, nullptr, &items, &count, &max);
		std::set<void *> da;
		for (int i = 0; i < count; i++)
			da.insert(items[i].entry->node);
		EXPECT_EQ(da, c.want) << c.visScale;
		hkFree(items);
	}
	// A camera far from everything: nothing, at once.
	const Vec3 far = {900000, 0, 0};
	look(far);
	EXPECT_EQ(octreeFindInFrustum(t, 1, 1, far, &f, nullptr, nullptr), nullptr);
	OctreeVisibleItem *items = nullptr;
	int32_t count = 99, max = 0;
	octreeFindInFrustumDA(t, 1, 1, far, &f, nullptr, nullptr, &items, &count, &max);
	EXPECT_EQ(count, 0);
	gFound = 0;
	octreeFindInFrustumCB(t, 1, 1, countFound, far, &f, nullptr, nullptr);
	EXPECT_EQ(gFound, 0);
	hkFree(items);
	eaDestroy(&r);
	octreeDestroy(t);
}

int gOcclusionCalls;
int occludeAll(void *, const LaneVec corners[8], int one, const OctreeBounds *, uint32_t *, uint8_t *cullState, int, int)
{
	gOcclusionCalls++;
	alignas(16) float v[4];
	_mm_store_ps(v, corners[0]);
	EXPECT_EQ(v[3], 1.0f);
	EXPECT_EQ(one, 1);
	*cullState = 7;
	return 0;
}

TEST_F(FrustumFixture, OcclusionCallbackCullsAndNearCornersKeep)
{
	Octree *t = octreeCreate(nullptr, 1024, 0);
	OctreeEntry e;
	const Vec3 mn = {-1, -1, -30}, mx = {1, 1, -28};
	setBox(&e, mn, mx, &e);
	octreeAdd(t, &e, 0);
	const Vec3 origin = {0, 0, 0};
	look(origin);
	gOcclusionCalls = 0;
	void **r = octreeFindInFrustum(t, 1, 0, origin, &f, occludeAll, nullptr);
	EXPECT_EQ(r, nullptr);
	EXPECT_GT(gOcclusionCalls, 0);
	octreeDestroy(t);
}

// Many cells in one query: every entry comes back, and the work list never
// outgrows its chunks (no size warning).
TEST(Octree, AQueryOverManyCellsFindsEveryEntry)
{
	Octree *t = octreeCreate(nullptr, 4096, 0);
	std::vector<OctreeEntry> e(20000);
	Rng rng = {77};
	for (size_t i = 0; i < e.size(); i++) {
		const Vec3 p = {rng.next(-4000, 4000), rng.next(-4000, 4000), rng.next(-4000, 4000)};
		setBox(&e[i], p, p, &e[i]);
		octreeAdd(t, &e[i], 0);
	}
	ASSERT_GT(mpGetAllocatedCount(t->cellPool), 20000);
	HkAssertRecorder rec;
	const Vec3 origin = {0, 0, 0};
	void **found = octreeFindInSphere(t, origin, 8000, nullptr, nullptr);
	EXPECT_EQ(eaSize(&found), 20000);
	EXPECT_EQ(asSet(found).size(), 20000u);
	eaDestroy(&found);
	const Vec3 all0 = {-4096, -4096, -4096}, all1 = {4096, 4096, 4096};
	octreeFindInBoxEA(t, &found, all0, all1, nullptr);
	EXPECT_EQ(eaSize(&found), 20000);
	eaDestroy(&found);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(octreeForEachEntry(t, nullptr), 20000);
	octreeDestroy(t);
}

TEST(Octree, EmptyTree)
{
	Octree *t = octreeCreate(nullptr, 0, 0);
	EXPECT_EQ(t->root->halfSize, 32768.0f);
	EXPECT_EQ(t->poolChunk, 64);
	EXPECT_EQ(octreeForEachEntry(t, nullptr), 0);
	const Vec3 origin = {0, 0, 0};
	EXPECT_EQ(octreeFindInSphere(t, origin, 100, nullptr, nullptr), nullptr);
	octreeDestroy(t);
	octreeDestroy(nullptr);
}

bool entryPassesFrustum(const Frustum *f, const OctreeBounds *b)
{
	const int s = frustumCheckSphereWorld(f, b->mid, b->radius);
	return s && (s == FRUSTUM_VISIBLE || frustumCheckBoxCorners(f, b->min, b->max, nullptr, s, 0));
}

// The tree reports only entries that pass the entry test, and misses one
// only when none of its corners lies inside the frustum: the entry test
// accepts some boxes beside an edge of the frustum whose every cell lies
// outside it (the cells are culled by their cubes).
void expectFrustumAgrees(const Frustum *f, const std::set<void *> &got, const std::set<void *> &want, int *missed)
{
	for (void *p : got)
		EXPECT_EQ(want.count(p), 1u) << "reported but fails the entry test";
	for (void *p : want) {
		if (got.count(p))
			continue;
		const OctreeBounds *b = &((OctreeEntry *)p)->bounds;
		for (int i = 0; i < 8; i++) {
			const Vec3 corner = {i & 1 ? b->max[0] : b->min[0], i & 2 ? b->max[1] : b->min[1], i & 4 ? b->max[2] : b->min[2]};
			Vec3 v;
			mulVecMat4(f->viewMatrix, corner, v);
			EXPECT_NE(frustumCheckPoint(f, v), 0) << "missed with a corner inside";
		}
		(*missed)++;
	}
}

// 10^4 entries (boxes from points to 80 units, some removed) against 10^3
// sphere, box and frustum queries each: the tree reports exactly what
// testing every entry reports (frustum: see expectFrustumAgrees).
TEST(Octree, AgreesWithBruteForce)
{
	Octree *t = octreeCreate(nullptr, 2048, 0);
	const int kEntries = 10000, kQueries = 1000;
	std::vector<OctreeEntry> e(kEntries);
	std::vector<bool> live(kEntries, true);
	Rng rng = {12345};
	for (int i = 0; i < kEntries; i++) {
		const float s = i % 10 == 0 ? rng.next(0, 80) : rng.next(0, 4);
		const Vec3 mn = {rng.next(-1900, 1900), rng.next(-1900, 1900), rng.next(-1900, 1900)};
		const Vec3 mx = {mn[0] + s * rng.next(0, 1), mn[1] + s * rng.next(0, 1), mn[2] + s * rng.next(0, 1)};
		setBox(&e[i], mn, mx, &e[i]);
		octreeAdd(t, &e[i], i % 5);
	}
	for (int i = 0; i < kEntries; i += 7) {
		octreeRemove(&e[i]);
		live[i] = false;
	}
	Frustum f = {};
	void **r = nullptr;
	int frustumAccepted = 0, missedNearEdges = 0;
	for (int q = 0; q < kQueries; q++) {
		const Vec3 c = {rng.next(-2000, 2000), rng.next(-2000, 2000), rng.next(-2000, 2000)};
		// Sphere.
		const float radius = rng.next(0, 300);
		octreeFindInSphereEA(t, &r, c, radius, nullptr, nullptr);
		std::set<void *> want;
		for (int i = 0; i < kEntries; i++) {
			const OctreeBounds *b = &e[i].bounds;
			const float reach = b->radius + radius;
			if (live[i] && reach * reach >= distanceSquaredVec3(b->mid, c) && sphereBoxOverlap(b->min, b->max, c, radius))
				want.insert(&e[i]);
		}
		ASSERT_EQ((size_t)eaSize(&r), want.size()) << "sphere " << q;
		ASSERT_EQ(asSet(r), want) << "sphere " << q;
		eaClear(&r);
		// Box, turned on every other query.
		Mat4 m;
		const Vec3 pyr = {rng.next(-3, 3), rng.next(-3, 3), rng.next(-3, 3)};
		if (q % 2)
			createMat3FromPYR(m, pyr);
		else
			identityMat3(m);
		copyVec3(c, m[3]);
		const Vec3 hmin = {-rng.next(0, 200), -rng.next(0, 200), -rng.next(0, 200)};
		const Vec3 hmax = {rng.next(0, 200), rng.next(0, 200), rng.next(0, 200)};
		octreeFindInBoxEA(t, &r, hmin, hmax, m);
		want.clear();
		for (int i = 0; i < kEntries; i++) {
			const OctreeBounds *b = &e[i].bounds;
			bool hit;
			if (q % 2) {
				Mat4 id;
				identityMat4(id);
				hit = boxesInFramesOverlap(hmin, hmax, m, b->min, b->max, id);
			} else {
				hit = true;
				for (int k = 0; k < 3; k++)
					if (b->max[k] < hmin[k] + c[k] || b->min[k] > hmax[k] + c[k])
						hit = false;
			}
			if (live[i] && hit)
				want.insert(&e[i]);
		}
		ASSERT_EQ(asSet(r), want) << "box " << q;
		ASSERT_EQ((size_t)eaSize(&r), want.size()) << "box " << q;
		eaClear(&r);
		// Frustum: a camera at c looking along a random direction.
		Mat4 cam;
		createMat3FromPYR(cam, pyr);
		copyVec3(c, cam[3]);
		frustumSetPerspective(&f, rng.next(20, 90), rng.next(0.5f, 2), rng.next(0.5f, 5), rng.next(100, 1500));
		frustumSetCameraMatrix(&f, cam);
		octreeFindInFrustumEA(t, 1, 0, &r, c, &f, nullptr, nullptr);
		want.clear();
		for (int i = 0; i < kEntries; i++) {
			const OctreeBounds *b = &e[i].bounds;
			if (live[i] && entryPassesFrustum(&f, b))
				want.insert(&e[i]);
		}
		ASSERT_EQ((size_t)eaSize(&r), asSet(r).size()) << "frustum " << q;
		expectFrustumAgrees(&f, asSet(r), want, &missedNearEdges);
		frustumAccepted += (int)want.size();
		eaClear(&r);
	}
	// Misses happen only where the entry test is looser than the cells: a
	// small share of what passes the entry test.
	EXPECT_LT(missedNearEdges * 100, frustumAccepted) << missedNearEdges << " of " << frustumAccepted;
	gConvexHullClear(&f.hull);
	eaDestroy(&r);
	octreeDestroy(t);
}

} // namespace
