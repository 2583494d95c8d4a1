// The reducer's graph: super vertices by position, internal and super edges,
// triangle links, borders and folds, killing triangles, bucket removal and the
// release of super edges.

#include <string.h>

#include <array>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "meshReduceGraph.h"

using namespace hk_reduce;

namespace {

struct ReduceGraphTest : ::testing::Test {
	GMesh mesh{};
	ReduceContext *tc = nullptr;
	void SetUp() override { Earray_InitSystem(); }
	void TearDown() override
	{
		if (tc)
			destroyGraph(tc);
		gmeshFreeData(&mesh);
	}
	// Positions given one triangle after another (three vertices each).
	void triangles(const std::vector<std::array<float, 9>> &tris, const std::vector<int> &texIds = {})
	{
		gmeshSetUsageBits(&mesh, USE_POSITIONS);
		gmeshSetVertCount(&mesh, 3 * (int)tris.size());
		gmeshSetTriCount(&mesh, (int)tris.size());
		for (size_t t = 0; t < tris.size(); t++) {
			for (int k = 0; k < 3; k++)
				setVec3(mesh.positions[3 * t + k], tris[t][3 * k], tris[t][3 * k + 1], tris[t][3 * k + 2]);
			int v = 3 * (int)t;
			mesh.tris[t] = GTriangle{{v, v + 1, v + 2}, (uint16_t)(t < texIds.size() ? texIds[t] : 0)};
		}
	}
	int superEdgeCount() const
	{
		int n = 0;
		for (int b = 0; b < REDUCE_BUCKET_COUNT; b++)
			n += eaSize(&tc->edge_buckets[b].super_edges);
		return n;
	}
	int countFlag(uint32_t flag) const
	{
		int n = 0;
		for (int i = 0; i < eaSize(&tc->svertinfos); i++)
			n += (tc->svertinfos[i]->flags & flag) != 0;
		return n;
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
};

} // namespace

TEST_F(ReduceGraphTest, GridGraphHasOneRecordPerPositionEdgeAndTriangle)
{
	const int n = 4;
	makeFlatGrid(&mesh, n, 1.0f);
	tc = buildGraph(&mesh);
	ASSERT_EQ(checkGraph(tc), "");
	EXPECT_EQ(eaSize(&tc->svertinfos), (n + 1) * (n + 1));
	// n(n+1) rows, n(n+1) columns and n² diagonals.
	EXPECT_EQ(superEdgeCount(), 3 * n * n + 2 * n);
	EXPECT_EQ(eaSize(&tc->internal_edges), 3 * n * n + 2 * n);
	EXPECT_EQ(tc->live_tris, 2 * n * n);
	// Every new super edge has cost 0: bucket 0.
	EXPECT_EQ(eaSize(&tc->edge_buckets[0].super_edges), superEdgeCount());
	// The ring of the grid is its border; nothing folds, nothing is a seam.
	EXPECT_EQ(countFlag(SVERT_ON_BOUNDARY), 4 * n);
	EXPECT_EQ(countFlag(SVERT_ON_FOLD), 0);
	EXPECT_EQ(countFlag(SVERT_ON_SEAM), 0);
	int borders = 0, interiorTris = 0;
	for (int i = 0; i < superEdgeCount(); i++) {
		SEdge *s = tc->edge_buckets[0].super_edges[i];
		borders += isBoundaryEdge(tc, s);
		interiorTris += ea32Size(&s->tris) == 2;
		EXPECT_FALSE(isFoldEdge(tc, s));
	}
	EXPECT_EQ(borders, 4 * n);
	EXPECT_EQ(interiorTris, 3 * n * n + 2 * n - 4 * n);
	// An interior position of the grid touches six triangles, a corner one or two.
	SVertInfo *mid = tc->ivertinfos[2 * (n + 1) + 2].svert;
	EXPECT_EQ(ea32Size(&mid->tris), 6);
	EXPECT_EQ(eaSize(&mid->sedges), 6);
	EXPECT_EQ(ea32Size(&tc->ivertinfos[0].svert->tris), 1);
	EXPECT_EQ(ea32Size(&tc->ivertinfos[n].svert->tris), 2);
	// Triangle records: unit normal up, area 1/2, original normal kept.
	for (int t = 0; t < tc->num_triinfos; t++) {
		EXPECT_FLOAT_EQ(tc->triinfos[t].normal[1], 1.0f);
		EXPECT_FLOAT_EQ(tc->triinfos[t].orig_normal[1], 1.0f);
		EXPECT_FLOAT_EQ(tc->triinfos[t].area, 0.5f);
	}
}

TEST_F(ReduceGraphTest, SuperVerticesJoinPositionsWithinTheToleranceOfOneCell)
{
	struct Case {
		float x0, x1; // the first corner's x of two triangles
		bool joined;
	} cases[] = {
		{0.0f, 4e-4f, true},
		{0.0f, 5e-4f, true}, // exactly at the tolerance
		{0.0f, 6e-4f, false},
		{7.9998f, 8.0002f, false}, // close, but in two hash cells
		{-0.0002f, 0.0002f, true}, // both truncate to cell 0
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.x1);
		triangles({{c.x0, 0, 0, c.x0, 0, 1, c.x0 + 1, 0, 0}, {c.x1, 0, 0, c.x1 + 1, 0, 0, c.x1, 0, -1}});
		tc = buildGraph(&mesh);
		SVertInfo *a = tc->ivertinfos[0].svert, *b = tc->ivertinfos[3].svert;
		EXPECT_EQ(a == b, c.joined);
		EXPECT_EQ(ea32Size(&a->iverts), c.joined ? 2 : 1);
		EXPECT_EQ(checkGraph(tc), "");
		destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
}

TEST_F(ReduceGraphTest, InternalEdgesSplitBySeamAndFollowTheSuperEdgeDirection)
{
	// Two triangles over the edge (0,0,0)-(1,0,0): the first runs it 0 to 1,
	// the second 1 to 0.
	for (int tex2 : {0, 3}) {
		SCOPED_TRACE(tex2);
		triangles({{0, 0, 0, 0, 0, 1, 1, 0, 0}, {1, 0, 0, 0, 0, 0, 0.5f, 0, -1}}, {0, tex2});
		tc = buildGraph(&mesh);
		ASSERT_EQ(checkGraph(tc), "");
		// Corner 2 of triangle 0 is (1,0,0), corner 0 of triangle 1 is too.
		SEdge *s = edgeBetween(0, 2);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s, edgeBetween(3, 4));
		EXPECT_EQ(ea32Size(&s->tris), 2);
		// Two vertex pairs (the triangles share no vertex): two internal edges.
		EXPECT_EQ(eaSize(&s->iedges), 2);
		// v1 of every internal edge lies at svert1, whichever way its triangle ran.
		for (int i = 0; i < eaSize(&s->iedges); i++) {
			IEdge *e = s->iedges[i];
			EXPECT_EQ(tc->ivertinfos[e->v1].svert->index, s->svert1);
			EXPECT_EQ(tc->ivertinfos[e->v2].svert->index, s->svert2);
		}
		// The shared positions hold two mesh vertices each: seams either way.
		EXPECT_EQ(countFlag(SVERT_ON_SEAM), 2);
		EXPECT_FALSE(isBoundaryEdge(tc, s));
		destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
}

TEST_F(ReduceGraphTest, WeldedSeamOfTwoTexIdsIsTheSeamOfOneVertexPair)
{
	// One shared vertex pair, two tex ids: one super edge with two internal
	// edges; the vertices are single, yet their positions are seams.
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 4);
	setVec3(mesh.positions[0], 0, 0, 0);
	setVec3(mesh.positions[1], 1, 0, 0);
	setVec3(mesh.positions[2], 0, 0, 1);
	setVec3(mesh.positions[3], 0.5f, 0, -1);
	gmeshSetTriCount(&mesh, 2);
	mesh.tris[0] = GTriangle{{0, 2, 1}, 0};
	mesh.tris[1] = GTriangle{{1, 3, 0}, 1};
	tc = buildGraph(&mesh);
	ASSERT_EQ(checkGraph(tc), "");
	SEdge *s = edgeBetween(0, 1);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(eaSize(&s->iedges), 2);
	EXPECT_EQ(eaSize(&tc->ivertinfos[0].iedges), 4); // two per tex id
	EXPECT_TRUE(tc->ivertinfos[0].svert->flags & SVERT_ON_SEAM);
	EXPECT_TRUE(tc->ivertinfos[1].svert->flags & SVERT_ON_SEAM);
	EXPECT_FALSE(tc->ivertinfos[2].svert->flags & SVERT_ON_SEAM);
	// A seam edge with two triangles is no border, but each half of it is.
	EXPECT_FALSE(isBoundaryEdge(tc, s));
}

TEST_F(ReduceGraphTest, DegenerateTrianglesDieWhenAdded)
{
	struct Case {
		const char *what;
		std::array<float, 9> corners;
		bool dies;
	} cases[] = {
		{"two corners at one position", {0, 0, 0, 0.0003f, 0, 0, 0, 1, 0}, true},
		{"on a line along x", {0, 2, 3, 1, 2, 3, 5, 2, 3}, true},
		{"on a line along z", {4, 1, 0, 4, 1, 2, 4, 1, -7}, true},
		{"on a slanted line", {0, 0, 0, 1, 1, 0, 2, 2, 0}, false}, // only two axes differ: kept
		{"ordinary", {0, 0, 0, 0, 0, 1, 1, 0, 0}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		triangles({{0, 5, 0, 0, 5, 1, 1, 5, 0}, c.corners});
		tc = buildGraph(&mesh);
		EXPECT_EQ(tc->live_tris, c.dies ? 1 : 2);
		EXPECT_EQ((tc->triinfos[1].flags & TRIINFO_IS_DEAD) != 0, c.dies);
		if (c.dies) {
			EXPECT_EQ(mesh.tris[1].idx[0], -1);
			EXPECT_EQ(mesh.tris[1].tex_id, 0xFFFF);
		}
		EXPECT_EQ(checkGraph(tc), "");
		destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
}

TEST_F(ReduceGraphTest, TrianglesWithCornersOutsideTheMeshDie)
{
	for (int bad : {-1, 6, 1000}) {
		SCOPED_TRACE(bad);
		triangles({{0, 0, 0, 0, 0, 1, 1, 0, 0}, {2, 0, 0, 2, 0, 1, 3, 0, 0}});
		mesh.tris[1].idx[2] = bad;
		tc = buildGraph(&mesh);
		EXPECT_EQ(tc->live_tris, 1);
		EXPECT_TRUE(tc->triinfos[1].flags & TRIINFO_IS_DEAD);
		EXPECT_EQ(checkGraph(tc), "");
		destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
}

TEST_F(ReduceGraphTest, KilledTriangleLeavesEveryList)
{
	makeFlatGrid(&mesh, 3, 1.0f);
	tc = buildGraph(&mesh);
	const int t = 8; // an interior triangle
	int corners[3];
	memcpy(corners, mesh.tris[t].idx, sizeof(corners));
	SEdge *edges[3];
	memcpy(edges, tc->triinfos[t].sedges, sizeof(edges));
	killTri(tc, t);
	EXPECT_EQ(tc->live_tris, 17);
	EXPECT_EQ(checkGraph(tc), "");
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(ea32Find(&edges[k]->tris, t), -1);
		EXPECT_EQ(ea32Find(&tc->ivertinfos[corners[k]].svert->tris, t), -1);
		EXPECT_EQ(tc->triinfos[t].sedges[k], nullptr);
	}
	EXPECT_EQ(mesh.tris[t].idx[1], -1);
	// Its edges now border the hole.
	for (SEdge *s : edges)
		EXPECT_TRUE(isBoundaryEdge(tc, s));
}

TEST_F(ReduceGraphTest, FoldEdgesJoinFacesTurnedMoreThanAHundredTwentyDegrees)
{
	struct Case {
		float tipY, tipZ; // second triangle's far corner, first lies in y = 0
		bool fold;
	} cases[] = {
		{0, -1, false},      // flat continuation
		{1, -1, false},      // 45 degrees
		{1, 0.5f, false},    // about 117 degrees
		{0.5f, 0.6f, true},  // about 140 degrees
		{0.2f, 1, true},     // folded back over the first, about 169 degrees
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.tipY);
		gmeshSetUsageBits(&mesh, USE_POSITIONS);
		gmeshSetVertCount(&mesh, 4);
		setVec3(mesh.positions[0], 0, 0, 0);
		setVec3(mesh.positions[1], 1, 0, 0);
		setVec3(mesh.positions[2], 0.5f, 0, 1);
		setVec3(mesh.positions[3], 0.5f, c.tipY, c.tipZ);
		gmeshSetTriCount(&mesh, 2);
		mesh.tris[0] = GTriangle{{0, 2, 1}, 0};
		mesh.tris[1] = GTriangle{{1, 3, 0}, 0};
		tc = buildGraph(&mesh);
		SEdge *s = edgeBetween(0, 1);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(isFoldEdge(tc, s), c.fold);
		EXPECT_EQ((tc->ivertinfos[0].svert->flags & SVERT_ON_FOLD) != 0, c.fold);
		EXPECT_EQ((tc->ivertinfos[2].svert->flags & SVERT_ON_FOLD) != 0, false);
		destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
}

TEST_F(ReduceGraphTest, BucketRemovalMovesTheLastEntryIntoTheGap)
{
	makeFlatGrid(&mesh, 2, 1.0f);
	tc = buildGraph(&mesh);
	ReduceEdgeBucket *b0 = &tc->edge_buckets[0];
	for (int i = 0; i < eaSize(&b0->super_edges); i++)
		b0->super_edge_costs[i] = 100 + i;
	int n = eaSize(&b0->super_edges);
	SEdge *gone = b0->super_edges[2], *last = b0->super_edges[n - 1];
	removeEdgeFromBucket(tc, gone);
	ASSERT_EQ(eaSize(&b0->super_edges), n - 1);
	ASSERT_EQ(ea32Size(&b0->super_edge_costs), n - 1);
	EXPECT_EQ(b0->super_edges[2], last);
	EXPECT_EQ(b0->super_edge_costs[2], (uint32_t)(100 + n - 1));
	EXPECT_EQ(last->array_index, 2);
	// The removed edge keeps its place record; removing it again leaves the
	// entry that now sits there alone.
	EXPECT_EQ(gone->array_index, 2);
	EXPECT_EQ(gone->flags & SEDGE_BUCKET_MASK, 0u);
	removeEdgeFromBucket(tc, gone);
	EXPECT_EQ(eaSize(&b0->super_edges), n - 1);
	EXPECT_EQ(b0->super_edges[2], last);
	eaPush(&b0->super_edges, gone); // back, so the release finds it
	ea32Push(&b0->super_edge_costs, 0u);
	gone->array_index = n - 1;
	EXPECT_EQ(checkGraph(tc), "");
}

TEST_F(ReduceGraphTest, DestroyedSuperEdgeTakesItsInternalEdgesAlong)
{
	triangles({{0, 0, 0, 0, 0, 1, 1, 0, 0}, {1, 0, 0, 0, 0, 0, 0.5f, 0, -1}}, {0, 3});
	tc = buildGraph(&mesh);
	SEdge *s = edgeBetween(0, 2);
	ASSERT_NE(s, nullptr);
	int tris[2] = {s->tris[0], s->tris[1]};
	int edgesBefore = eaSize(&tc->internal_edges), bucketBefore = eaSize(&tc->edge_buckets[0].super_edges);
	SVertInfo *s1 = tc->svertinfos[s->svert1], *s2 = tc->svertinfos[s->svert2];
	destroySuperEdge(tc, s);
	EXPECT_EQ(eaSize(&tc->internal_edges), edgesBefore - 2);
	EXPECT_EQ(eaSize(&tc->edge_buckets[0].super_edges), bucketBefore - 1);
	EXPECT_EQ(eaFind(&s1->sedges, s), -1);
	EXPECT_EQ(eaFind(&s2->sedges, s), -1);
	for (int t : tris) {
		int set = 0;
		for (int k = 0; k < 3; k++)
			set += tc->triinfos[t].sedges[k] != nullptr;
		EXPECT_EQ(set, 2);
	}
	for (int v : {0, 2, 3, 4})
		EXPECT_EQ(eaSize(&tc->ivertinfos[v].iedges), 1);
}

TEST_F(ReduceGraphTest, TerrainCornersAreWhereTheBorderTurns)
{
	for (bool terrain : {false, true}) {
		SCOPED_TRACE(terrain);
		const int n = 3;
		makeFlatGrid(&mesh, n, 1.0f);
		Params p;
		p.terrain = terrain;
		tc = buildGraph(&mesh, p);
		EXPECT_EQ(countFlag(SVERT_IS_CORNER), terrain ? 4 : 0);
		if (terrain) {
			for (int v : {0, n, n * (n + 1), (n + 1) * (n + 1) - 1})
				EXPECT_TRUE(tc->ivertinfos[v].svert->flags & SVERT_IS_CORNER) << v;
			EXPECT_FALSE(tc->ivertinfos[1].svert->flags & SVERT_IS_CORNER);
		}
		destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
	}
}

TEST_F(ReduceGraphTest, AttributeVectorsAreNormalisedByTheRanges)
{
	makeFlatGrid(&mesh, 2, 2.0f, USE_TEX1S | USE_NORMALS | USE_COLORS);
	for (int v = 0; v < mesh.vert_count; v++) {
		mesh.colors[v][0] = 255;
		mesh.colors[v][3] = (uint8_t)(v * 10);
	}
	tc = buildGraph(&mesh);
	ASSERT_EQ(tc->attrib_dim, 12);
	const IVec *vec = tc->ivertinfos[8].vec; // corner (4, 0, 4)
	float expect[12] = {1, 0, 1, 1, 1, 0, 1, 0, 2, 0, 0, 80 / 127.5f};
	for (int i = 0; i < 12; i++)
		EXPECT_NEAR(vec[i], expect[i], 1e-6) << i;
	SVertInfo *sv = tc->ivertinfos[8].svert;
	EXPECT_FLOAT_EQ(sv->norm_pos[0], 1);
	EXPECT_FLOAT_EQ(sv->norm_pos[2], 1);
	EXPECT_FLOAT_EQ(sv->pos[0], 4);
}

TEST_F(ReduceGraphTest, MissingPositionsAreAnAssertion)
{
	gmeshSetUsageBits(&mesh, USE_NORMALS);
	gmeshSetVertCount(&mesh, 1);
	ReduceContext ctx{};
	IVertInfo info{};
	ctx.mesh = &mesh;
	ctx.ivertinfos = &info;
	ctx.num_ivertinfos = 1;
	HkAssertRecorder rec;
	addVertInfo(&ctx, 0);
	EXPECT_TRUE(rec.raised("tc->mesh->positions"));
	EXPECT_EQ(info.svert, nullptr);
}
