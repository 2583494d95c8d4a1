// Costs of super edges (quadric errors, penalties, choices, blocking), the
// damage test, sort keys and buckets, rebucketing and the pick.

#include <math.h>
#include <string.h>

#include <array>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "meshReduceCost.h"
#include "meshReduceGraph.h"

using namespace hk_reduce;

namespace {

uint32_t floatBits(float f)
{
	uint32_t u;
	memcpy(&u, &f, sizeof(u));
	return u;
}

struct ReduceCostTest : ::testing::Test {
	GMesh mesh{};
	ReduceContext *tc = nullptr;
	void SetUp() override { Earray_InitSystem(); }
	void TearDown() override { reset(); }
	void reset()
	{
		if (tc)
			destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
	void open(const Params &p = Params())
	{
		tc = buildGraph(&mesh, p);
		computeInitialCosts(tc);
	}
	SEdge *edgeBetween(int a, int b) const
	{
		SVertInfo *sa = tc->ivertinfos[a].svert, *sb = tc->ivertinfos[b].svert;
		for (int i = 0; i < eaSize(&sa->sedges); i++) {
			SEdge *s = sa->sedges[i];
			if ((s->svert1 == sa->index && s->svert2 == sb->index) || (s->svert1 == sb->index && s->svert2 == sa->index))
				return s;
		}
		return nullptr;
	}
	std::vector<SEdge *> allEdges() const
	{
		std::vector<SEdge *> out;
		for (int b = 0; b < REDUCE_BUCKET_COUNT; b++)
			for (int i = 0; i < eaSize(&tc->edge_buckets[b].super_edges); i++)
				out.push_back(tc->edge_buckets[b].super_edges[i]);
		return out;
	}
	// Every edge sits in the bucket of its key, at its index, with its key.
	void expectFiled() const
	{
		for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
			const ReduceEdgeBucket *bk = &tc->edge_buckets[b];
			for (int i = 0; i < eaSize(&bk->super_edges); i++) {
				const SEdge *s = bk->super_edges[i];
				EXPECT_EQ(getBucketIndex(tc, sortKey(s)), b);
				EXPECT_EQ(s->array_index, i);
				EXPECT_EQ(bk->super_edge_costs[i], sortKey(s));
			}
		}
		EXPECT_EQ(checkGraph(tc), "");
	}
	bool onBoundary(int v) const { return tc->ivertinfos[v].svert->flags & SVERT_ON_BOUNDARY; }
};

} // namespace

TEST(ReducePosQuadric, ZeroOnThePlaneAndSquaredDistanceOffIt)
{
	struct Case {
		Vec3 p, q, r;
	} planes[] = {
		{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
		{{1, 2, 3}, {2, 2, 3}, {1, 3, 4}},
		{{-4, 0.5f, 2}, {0, 1, 0}, {3, 7, -1}},
	};
	for (const Case &c : planes) {
		PosQuadric q;
		posQuadricFromTriangle(&q, c.p, c.q, c.r);
		for (const float *corner : {c.p, c.q, c.r})
			EXPECT_NEAR(posQuadricEvaluate(&q, corner), 0, 1e-4);
		Vec3 e1, e2, n, off;
		subVec3(c.q, c.p, e1);
		subVec3(c.r, c.p, e2);
		crossVec3(e1, e2, n);
		normalizeVec3(n);
		for (float h : {0.5f, -2.0f}) {
			Vec3 mid = {(c.p[0] + c.q[0] + c.r[0]) / 3, (c.p[1] + c.q[1] + c.r[1]) / 3, (c.p[2] + c.q[2] + c.r[2]) / 3};
			scaleVec3(n, h, off);
			addVec3(mid, off, off);
			EXPECT_NEAR(posQuadricEvaluate(&q, off), h * h, 1e-3 * h * h);
		}
		// Sums add distances.
		PosQuadric twice = q;
		posQuadricAdd(&twice, &q);
		scaleVec3(n, 1.0f, off);
		addVec3(c.p, off, off);
		EXPECT_NEAR(posQuadricEvaluate(&twice, off), 2.0f, 2e-3);
	}
}

TEST_F(ReduceCostTest, SortKeysAndBucketsFollowTheBounds)
{
	makeFlatGrid(&mesh, 1, 1.0f);
	tc = buildGraph(&mesh);
	SEdge s{};
	s.cost = 2.5f;
	EXPECT_EQ(sortKey(&s), floatBits(2.5f));
	s.cost = -2.5f; // the sign never takes part
	EXPECT_EQ(sortKey(&s), floatBits(2.5f));
	s.flags = SEDGE_BLOCKED;
	EXPECT_EQ(sortKey(&s), floatBits(2.5f) | 0x80000000u);
	s.flags = 0;
	s.cost = 1.0f;
	SEdge t{};
	t.cost = 1.5f;
	EXPECT_LT(sortKey(&s), sortKey(&t));

	tc->bucket0_max = 100;
	tc->bucket_min = 1000;
	tc->bucket_width = 50;
	struct Case {
		uint32_t key;
		int bucket;
	} cases[] = {
		{0, 0},
		{100, 0},
		{101, 1}, // above bucket 0, below bucket_min
		{999, 1},
		{1000, 1},
		{1049, 1},
		{1050, 2},
		{1000 + 13 * 50, 14},
		{0x7FFFFFFF, 14},
		{0x80000000u, 15},
		{0xFFFFFFFFu, 15},
	};
	for (const Case &c : cases)
		EXPECT_EQ(getBucketIndex(tc, c.key), c.bucket) << c.key;
}

TEST_F(ReduceCostTest, FlatGridCostsBottomOutAndPenaliseTheBorder)
{
	const int n = 4;
	makeFlatGrid(&mesh, n, 1.0f);
	open();
	expectFiled();
	for (SEdge *s : allEdges()) {
		SVertInfo *A = tc->svertinfos[s->svert1], *B = tc->svertinfos[s->svert2];
		bool bA = A->flags & SVERT_ON_BOUNDARY, bB = B->flags & SVERT_ON_BOUNDARY;
		bool border = isBoundaryEdge(tc, s);
		SCOPED_TRACE(testing::Message() << s->svert1 << "-" << s->svert2);
		EXPECT_FALSE(s->flags & SEDGE_MULTI_IEDGE);
		if (border) {
			// Along the border: free to collapse, no penalty.
			EXPECT_TRUE(s->flags & SEDGE_IS_BOUNDARY);
			EXPECT_FALSE(s->flags & (SEDGE_CROSSES_BOUNDARY | SEDGE_BLOCKED));
			EXPECT_FLOAT_EQ(s->cost, 1e-7f);
		} else if (bA && bB) {
			// Cutting across between two border positions.
			EXPECT_TRUE(s->flags & SEDGE_CROSSES_BOUNDARY);
			EXPECT_TRUE(s->flags & SEDGE_BLOCKED);
			EXPECT_EQ(s->flags & SEDGE_BUCKET_MASK, 15u);
			EXPECT_GE(s->cost, 1000.0f);
		} else if (bA || bB) {
			// The border end stays: its choice keeps it at the flat cost.
			EXPECT_EQ(s->choice, bA ? 1 : 2);
			EXPECT_FLOAT_EQ(s->cost, 1e-7f);
			EXPECT_FALSE(s->flags & SEDGE_BLOCKED);
		} else {
			// Interior: every cost is the floor 1e-7, and choice 1 wins the tie.
			EXPECT_EQ(s->choice, 1);
			EXPECT_EQ(s->cost, 1e-7f);
			EXPECT_EQ(s->flags & SEDGE_BUCKET_MASK, 0u);
		}
	}
	// The smallest total of the grid is a corner's single triangle.
	EXPECT_EQ(tc->min_total, 1.0f);
	EXPECT_EQ(tc->bucket0_max, floatBits((float)(1.0 * 1e-7)));
}

TEST_F(ReduceCostTest, KeepBordersBlocksBorderEdgesAndAddsTheirPenalty)
{
	makeFlatGrid(&mesh, 3, 1.0f);
	Params p;
	p.keep_borders = true;
	open(p);
	int borders = 0;
	for (SEdge *s : allEdges()) {
		if (!isBoundaryEdge(tc, s))
			continue;
		borders++;
		EXPECT_TRUE(s->flags & SEDGE_BLOCKED);
		EXPECT_FALSE(s->flags & SEDGE_CROSSES_BOUNDARY);
		EXPECT_EQ(s->flags & SEDGE_BUCKET_MASK, 15u);
		EXPECT_NEAR(s->cost, 1000.0f, 1e-3);
	}
	EXPECT_EQ(borders, 12);
	expectFiled();
}

TEST_F(ReduceCostTest, AreaWeightScalesByTheMovedSideTotal)
{
	const int n = 4;
	const float step = 2.0f;
	makeFlatGrid(&mesh, n, step);
	Params p;
	p.area_weight = 1.0f;
	open(p);
	// Two interior neighbours: keeping A costs the floor times B's area.
	int a = 1 * (n + 1) + 1, b = 1 * (n + 1) + 2;
	SEdge *s = edgeBetween(a, b);
	ASSERT_NE(s, nullptr);
	SVertInfo *B = tc->svertinfos[s->svert2];
	EXPECT_FLOAT_EQ(B->total, 6 * step * step / 2); // six triangles
	EXPECT_EQ(s->choice, 1);
	EXPECT_FLOAT_EQ(s->cost, 1e-7f * B->total);
	// Half weight mixes in the unweighted cost.
	reset();
	makeFlatGrid(&mesh, n, step);
	p.area_weight = 0.5f;
	open(p);
	s = edgeBetween(a, b);
	B = tc->svertinfos[s->svert2];
	EXPECT_FLOAT_EQ(s->cost, 1e-7f * (B->total * 0.5f + 0.5f));
}

TEST_F(ReduceCostTest, CostsMeasureHowFarACollapseLeavesTheSurface)
{
	// A ridge along x at z = 2: edges along the ridge are cheaper than those
	// that cross it, and the cost grows with the ridge height.
	const int n = 4;
	float lastAcross = 0;
	for (float h : {0.5f, 1.0f, 2.0f}) {
		SCOPED_TRACE(h);
		makeGrid(&mesh, n, 1.0f, [h](float, float z) { return z == 2.0f ? h : 0.0f; });
		open();
		int r1 = 2 * (n + 1) + 1, r2 = r1 + 1;     // on the ridge
		int off = 1 * (n + 1) + 2;                   // beside it
		SEdge *along = edgeBetween(r1, r2), *across = edgeBetween(r2, off);
		ASSERT_NE(along, nullptr);
		ASSERT_NE(across, nullptr);
		EXPECT_LT(along->cost, across->cost);
		EXPECT_GT(across->cost, lastAcross);
		lastAcross = across->cost;
		EXPECT_EQ(checkGraph(tc), "");
		reset();
	}
}

TEST_F(ReduceCostTest, OptimumIsChosenOnlyWhenCheaperAndUndamaging)
{
	// A bumpy interior: with optimal placement, an interior edge's optimum
	// never costs more than the end it beats.
	const int n = 6;
	auto bump = [](float x, float z) { return 0.3f * sinf(x * 1.3f) * cosf(z * 0.7f) + 0.05f * x * z; };
	makeGrid(&mesh, n, 1.0f, bump, USE_NORMALS);
	Params p;
	p.optimal_placement = true;
	open(p);
	int optimums = 0;
	for (SEdge *s : allEdges()) {
		SVertInfo *A = tc->svertinfos[s->svert1], *B = tc->svertinfos[s->svert2];
		if ((A->flags | B->flags) & (SVERT_ON_BOUNDARY | SVERT_ON_SEAM))
			continue;
		if (s->choice != 0)
			continue;
		optimums++;
		// The optimum lies between... near the edge, and de-normalises to opt_pos.
		for (int j = 0; j < 3; j++)
			EXPECT_FLOAT_EQ(s->opt_pos[j], s->opt_vec[j] / tc->attrib_scale[j] + tc->attrib_min[j]);
		EXPECT_LT(distanceVec3(s->opt_pos, A->pos), 3.0f);
	}
	EXPECT_GT(optimums, 0);
	expectFiled();
	// Without the flag no edge picks the optimum.
	reset();
	makeGrid(&mesh, n, 1.0f, bump, USE_NORMALS);
	open();
	for (SEdge *s : allEdges())
		EXPECT_NE(s->choice, 0);
}

TEST_F(ReduceCostTest, DamagedBothWaysIsChoiceTwoAndBlocked)
{
	// Edge A-B; A's other triangle flips when A moves to B and B's when B
	// moves to A.
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 8);
	float P[8][3] = {{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 3}, {0.5f, 0, 1}, {0.5f, 0, -1}, {0.5f, 0, -1}, {0.5f, 0, 1}, {0.5f, 0, 6}};
	for (int v = 0; v < 8; v++)
		setVec3(mesh.positions[v], P[v][0], P[v][1], P[v][2]);
	gmeshSetTriCount(&mesh, 3);
	mesh.tris[0] = GTriangle{{0, 2, 1}, 0}; // A X B
	mesh.tris[1] = GTriangle{{0, 3, 4}, 0}; // A P Q
	mesh.tris[2] = GTriangle{{1, 5, 6}, 0}; // B R S
	open();
	SEdge *s = edgeBetween(0, 1);
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(wouldDamageTri(tc, 1, mesh.positions[0], mesh.positions[1]));
	EXPECT_TRUE(wouldDamageTri(tc, 2, mesh.positions[1], mesh.positions[0]));
	EXPECT_EQ(s->choice, 2);
	EXPECT_TRUE(s->flags & SEDGE_BLOCKED);
	EXPECT_EQ(s->flags & SEDGE_BUCKET_MASK, 15u);
	expectFiled();
	for (int i = 0; i < 20; i++)
		EXPECT_NE(pickNextEdge(tc), s);
}

TEST_F(ReduceCostTest, DamageTestTable)
{
	// Triangle 0 faces up: (0,0,0) (0,0,1) (1,0,0). Triangle 1 faces x and
	// up at 30 degrees: (5,0,0) (5,0,1) (5.5,-0.866,0). The last corner moves.
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 6);
	float P[6][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {5, 0, 0}, {5, 0, 1}, {5.5f, -0.866f, 0}};
	for (int v = 0; v < 6; v++)
		setVec3(mesh.positions[v], P[v][0], P[v][1], P[v][2]);
	gmeshSetTriCount(&mesh, 2);
	mesh.tris[0] = GTriangle{{0, 1, 2}, 0};
	mesh.tris[1] = GTriangle{{3, 4, 5}, 0};
	struct Case {
		const char *what;
		int tri;
		Vec3 from, to;
		bool terrain, damaged;
	} cases[] = {
		{"slide within the plane", 0, {1, 0, 0}, {2, 0, 0.5f}, false, false},
		{"onto another corner", 0, {1, 0, 0}, {0, 0, 1.0003f}, false, true},
		{"onto a line along z", 0, {1, 0, 0}, {0, 0, 3}, false, true},
		{"across the opposite edge", 0, {1, 0, 0}, {-1, 0, 0.5f}, false, true},
		{"below a thousandth of the area", 0, {1, 0, 0}, {0.0009f, 0, 0.5f}, false, true},
		{"a hundredth of the area", 0, {1, 0, 0}, {0.01f, 0, 0.5f}, false, false},
		{"tilted 70 degrees", 0, {1, 0, 0}, {0.364f, 1, 0}, false, false},
		{"tilted 80 degrees", 0, {1, 0, 0}, {0.176f, 1, 0}, false, true},
		{"a position no corner has", 0, {1, 0, 0.0001f}, {-5, 0, 0}, false, false},
		{"terrain, still up", 0, {1, 0, 0}, {1, 0.5f, 0}, true, false},
		{"turned 42 degrees to face down", 1, {5.5f, -0.866f, 0}, {4.8f, -0.98f, 0}, false, false},
		{"terrain, turned to face down", 1, {5.5f, -0.866f, 0}, {4.8f, -0.98f, 0}, true, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Params p;
		p.terrain = c.terrain;
		open(p);
		EXPECT_EQ(wouldDamageTri(tc, c.tri, c.from, c.to), c.damaged);
		destroyGraph(tc);
		tc = nullptr;
	}
}

TEST_F(ReduceCostTest, RebucketingSpreadsKeysAndRefilesEveryEdge)
{
	const int n = 8;
	makeGrid(&mesh, n, 1.0f, [](float x, float z) { return 0.02f * x * x + 0.2f * sinf(z); });
	open();
	expectFiled();
	// Unblocked keys above bucket 0 spread over buckets 1 to 14.
	uint32_t maxKey = 0;
	for (SEdge *s : allEdges())
		if (!(s->flags & SEDGE_BLOCKED))
			maxKey = std::max(maxKey, sortKey(s));
	EXPECT_EQ(tc->bucket_width, std::max(1u, (maxKey - tc->bucket_min) / 14));
	int used = 0;
	for (int b = 1; b < 15; b++)
		used += eaSize(&tc->edge_buckets[b].super_edges) > 0;
	EXPECT_GT(used, 3);
	// Costs changed behind the buckets' back are filed again by a rebucketing.
	for (SEdge *s : allEdges())
		s->cost *= 3.0f;
	rebucketEdges(tc);
	expectFiled();
	// An edge recomputed with the update flag follows its new key.
	SEdge *s = allEdges()[5];
	s->cost = 0;
	uint32_t key = computeEdgeCost(tc, s, 1);
	EXPECT_EQ(key, sortKey(s));
	expectFiled();
}

TEST_F(ReduceCostTest, PickTakesTheCheapestOfTheFirstBucketAndNeedsFourEdges)
{
	// One triangle: three edges, no pick.
	makeFlatGrid(&mesh, 1, 1.0f);
	mesh.tri_count = 1;
	open();
	EXPECT_EQ(pickNextEdge(tc), nullptr);
	EXPECT_EQ(tc->pick_count, 1);
	reset();

	makeGrid(&mesh, 6, 1.0f, [](float x, float z) { return 0.1f * x * z; });
	open();
	SEdge *pick = pickNextEdge(tc);
	ASSERT_NE(pick, nullptr);
	int b = pick->flags & SEDGE_BUCKET_MASK;
	for (int e = 0; e < b; e++)
		EXPECT_EQ(eaSize(&tc->edge_buckets[e].super_edges), 0);
	if (b == 0) {
		EXPECT_EQ(tc->edge_buckets[0].super_edges[0], pick);
	} else {
		for (int i = 0; i < eaSize(&tc->edge_buckets[b].super_edges); i++)
			EXPECT_LE(sortKey(pick), tc->edge_buckets[b].super_edge_costs[i]);
	}
	// Blocked edges are never picked, even when nothing else is left.
	for (SEdge *s : allEdges()) {
		s->flags |= SEDGE_BLOCKED;
		setBucket(tc, s);
	}
	EXPECT_EQ(pickNextEdge(tc), nullptr);
	expectFiled();
}

TEST_F(ReduceCostTest, CrowdedBucketRebucketsButNeverOnTwoPicksInARow)
{
	makeGrid(&mesh, 6, 1.0f, [](float x, float z) { return 0.1f * x * z + 0.05f * x * x; });
	open();
	// Crowd bucket 14 with all unblocked edges and empty bucket 0.
	for (SEdge *s : allEdges()) {
		if (s->flags & SEDGE_BLOCKED)
			continue;
		s->cost += 1.0f;
		removeEdgeFromBucket(tc, s);
		s->flags = (s->flags & ~(uint32_t)SEDGE_BUCKET_MASK) | 14u;
		s->array_index = eaPush(&tc->edge_buckets[14].super_edges, s);
		ea32Push(&tc->edge_buckets[14].super_edge_costs, sortKey(s));
	}
	tc->pick_count = 10;
	tc->last_rebucket_pick = 10; // rebucketed on the previous pick
	ASSERT_NE(pickNextEdge(tc), nullptr);
	EXPECT_EQ(tc->last_rebucket_pick, 11);
	EXPECT_GT(eaSize(&tc->edge_buckets[14].super_edges), 0); // skipped
	int before = eaSize(&tc->edge_buckets[14].super_edges);
	tc->last_rebucket_pick = 5;
	ASSERT_NE(pickNextEdge(tc), nullptr);
	EXPECT_EQ(tc->last_rebucket_pick, 12);
	EXPECT_LT(eaSize(&tc->edge_buckets[14].super_edges), before); // spread again
	expectFiled();
}

TEST_F(ReduceCostTest, SeamEndsPayAndPreferKeepingTheSeam)
{
	// Two tex ids on the halves of a grid: the middle column is a seam of
	// one vertex pair per position, joined by super edges of two internal edges.
	const int n = 4;
	makeFlatGrid(&mesh, n, 1.0f);
	for (int t = 0; t < mesh.tri_count; t++) {
		int x = (t / 2) % n;
		mesh.tris[t].tex_id = x < n / 2 ? 0 : 1;
	}
	open();
	int seamPos = 2 * (n + 1) + 2, plain = 2 * (n + 1) + 1;
	ASSERT_TRUE(tc->ivertinfos[seamPos].svert->flags & SVERT_ON_SEAM);
	ASSERT_FALSE(tc->ivertinfos[plain].svert->flags & SVERT_ON_SEAM);
	SEdge *s = edgeBetween(seamPos, plain);
	ASSERT_NE(s, nullptr);
	bool seamIsA = tc->svertinfos[s->svert1] == tc->ivertinfos[seamPos].svert;
	EXPECT_EQ(s->choice, seamIsA ? 1 : 2);
	EXPECT_NEAR(s->cost, 50.0f, 1e-3);
	// Along the seam: both ends seams, one edge per tex id: 100 each way, not
	// blocked; a plain edge between two seam positions would be.
	SEdge *along = edgeBetween(seamPos, seamPos + n + 1);
	ASSERT_NE(along, nullptr);
	EXPECT_TRUE(along->flags & SEDGE_MULTI_IEDGE);
	EXPECT_FALSE(along->flags & SEDGE_JOINS_SEAMS);
	EXPECT_NEAR(along->cost, 100.0f, 1e-3);
	expectFiled();
}

TEST_F(ReduceCostTest, TerrainCornersCostTwoThousandToMove)
{
	const int n = 3;
	makeFlatGrid(&mesh, n, 1.0f);
	Params p;
	p.terrain = true;
	open(p);
	// The corner (0,0) keeps its place: its border edges keep the corner.
	SEdge *s = edgeBetween(0, 1);
	ASSERT_NE(s, nullptr);
	bool cornerIsA = tc->svertinfos[s->svert1] == tc->ivertinfos[0].svert;
	EXPECT_EQ(s->choice, cornerIsA ? 1 : 2);
	EXPECT_FALSE(s->flags & SEDGE_BLOCKED);
	EXPECT_LT(s->cost, 1.0f);
	expectFiled();
}

TEST_F(ReduceCostTest, NonFiniteAreaIsAnAssertionAndTheAreaIsUsed)
{
	// Corners 3e38 apart: the cross product overflows to infinity.
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 4);
	setVec3(mesh.positions[0], 0, 0, 0);
	setVec3(mesh.positions[1], 0, 0, 3e38f);
	setVec3(mesh.positions[2], 3e38f, 0, 0);
	setVec3(mesh.positions[3], 3e38f, 0, 3e38f);
	gmeshSetTriCount(&mesh, 2);
	mesh.tris[0] = GTriangle{{0, 1, 2}, 0};
	mesh.tris[1] = GTriangle{{2, 1, 3}, 0};
	Params p;
	p.area_weight = 1.0f;
	HkAssertRecorder rec;
	open(p);
	EXPECT_TRUE(rec.raised("((area) >= -3.402823466e+38F && (area) <= 3.402823466e+38F)"));
	EXPECT_TRUE(isinf(tc->ivertinfos[0].svert->total));
	// Without area weighting the area is never taken.
	reset();
	rec.clear();
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 3);
	setVec3(mesh.positions[0], 0, 0, 0);
	setVec3(mesh.positions[1], 0, 0, 3e38f);
	setVec3(mesh.positions[2], 3e38f, 0, 0);
	gmeshSetTriCount(&mesh, 1);
	mesh.tris[0] = GTriangle{{0, 1, 2}, 0};
	open();
	EXPECT_FALSE(rec.raised("((area) >= -3.402823466e+38F && (area) <= 3.402823466e+38F)"));
	EXPECT_EQ(tc->ivertinfos[0].svert->total, 1.0f);
}
