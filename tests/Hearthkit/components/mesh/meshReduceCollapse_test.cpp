// Edge collapses: whole reductions (flat regions, ridges, closed graphs),
// replaying the instructions, seams and texture islands, the recorded
// vertices of each choice, the optimum's attributes and the terrain guard.

#include <math.h>
#include <string.h>

#include <array>
#include <set>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "GlobalConfig.h"
#include "meshReduceCollapse.h"
#include "meshReduceCost.h"
#include "meshReduceGraph.h"

using namespace hk_reduce;

namespace {

struct ReduceCollapseTest : ::testing::Test {
	GMesh mesh{};
	ReduceContext *tc = nullptr;
	std::vector<ReduceInstruction *> kept;
	void SetUp() override { Earray_InitSystem(); }
	void TearDown() override { reset(); }
	void reset()
	{
		for (ReduceInstruction *ri : kept)
			freeInstruction(tc, ri);
		kept.clear();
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
	// Unit normal of a live mesh triangle.
	void triNormal(const GMesh *m, int t, Vec3 n) const
	{
		const int *c = m->tris[t].idx;
		reduceTriNormalArea(m->positions[c[0]], m->positions[c[1]], m->positions[c[2]], n);
	}
	int liveMeshTris(const GMesh *m) const
	{
		int n = 0;
		for (int t = 0; t < m->tri_count; t++)
			n += m->tris[t].idx[0] >= 0;
		return n;
	}
	// A strip of rows x 2 quads along z; the column x = 1 is a texture seam
	// of two vertex copies (left tex 0 with u = leftU, right tex 1 with
	// u = rightU). Normals up, except the right copies' when rightNormalY
	// is given.
	void seamStrip(int rows, float leftU, float rightU, float rightNormalX = 0)
	{
		gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_TEX1S | USE_NORMALS);
		// Per row: x=0, x=1 left copy, x=1 right copy, x=2.
		gmeshSetVertCount(&mesh, 4 * (rows + 1));
		for (int z = 0; z <= rows; z++) {
			float xs[4] = {0, 1, 1, 2}, us[4] = {0, leftU, rightU, 1};
			for (int i = 0; i < 4; i++) {
				int v = 4 * z + i;
				setVec3(mesh.positions[v], xs[i], 0, (float)z);
				mesh.tex1s[v][0] = us[i];
				mesh.tex1s[v][1] = (float)z / rows;
				setVec3(mesh.normals[v], i == 2 ? rightNormalX : 0, 1, 0);
				normalizeVec3(mesh.normals[v]);
			}
		}
		gmeshSetTriCount(&mesh, 4 * rows);
		int t = 0;
		for (int z = 0; z < rows; z++) {
			int r0 = 4 * z, r1 = 4 * (z + 1);
			// Left quad: (0, r0) (1L, r0) (0, r1) (1L, r1).
			mesh.tris[t++] = GTriangle{{r0, r1, r0 + 1}, 0};
			mesh.tris[t++] = GTriangle{{r0 + 1, r1, r1 + 1}, 0};
			// Right quad from the right copies.
			mesh.tris[t++] = GTriangle{{r0 + 2, r1 + 2, r0 + 3}, 1};
			mesh.tris[t++] = GTriangle{{r0 + 3, r1 + 2, r1 + 3}, 1};
		}
	}
};

// Replays recorded collapses on a copy of the original mesh: each removed
// vertex is replaced by its survivor, the recorded attributes are set, and
// triangles that no longer span a face die.
void replay(GMesh *m, const std::vector<ReduceInstruction *> &instructions)
{
	for (const ReduceInstruction *ri : instructions) {
		for (int i = 0; i + 2 < ea32Size(&ri->remaps); i += 3)
			for (int t = 0; t < m->tri_count; t++)
				for (int k = 0; k < 3; k++)
					if (m->tris[t].idx[k] == ri->remaps[i])
						m->tris[t].idx[k] = ri->remaps[i + 1];
		for (int i = 0; i < ea32Size(&ri->changes); i++) {
			int v = ri->changes[i];
			setVec3(m->positions[v], ri->positions[3 * i], ri->positions[3 * i + 1], ri->positions[3 * i + 2]);
			if (m->tex1s) {
				m->tex1s[v][0] = ri->tex1s[2 * i];
				m->tex1s[v][1] = ri->tex1s[2 * i + 1];
			}
			if (m->normals)
				setVec3(m->normals[v], ri->normals[3 * i], ri->normals[3 * i + 1], ri->normals[3 * i + 2]);
		}
		for (int t = 0; t < m->tri_count; t++) {
			const int *c = m->tris[t].idx;
			if (c[0] < 0)
				continue;
			if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2] ||
				triPointsDegenerate(m->positions[c[0]], m->positions[c[1]], m->positions[c[2]]))
				gmeshKillTri(m, t);
		}
	}
}

} // namespace

TEST_F(ReduceCollapseTest, FlatTerrainGridReducesToItsBorderCorners)
{
	// Interior positions all go, the corners stay, and the square stays
	// covered with up-facing triangles. The pick stops once fewer than four
	// edges can move, so a border vertex or two may remain: at most four
	// triangles.
	for (int n : {2, 5, 8}) {
		SCOPED_TRACE(n);
		makeFlatGrid(&mesh, n, 4.0f);
		Params p;
		p.terrain = true;
		open(p);
		tc->target_error = 1.0f;
		reduceWhile(tc, 1.0f);
		EXPECT_LE(tc->live_tris, 4);
		EXPECT_EQ(checkGraph(tc), "");
		const float e = 4.0f * n;
		std::set<std::pair<float, float>> corners;
		float area = 0;
		for (int t = 0; t < mesh.tri_count; t++) {
			if (mesh.tris[t].idx[0] < 0)
				continue;
			Vec3 nrm;
			triNormal(&mesh, t, nrm);
			EXPECT_GT(nrm[1], 0.999f);
			area += tc->triinfos[t].area;
			for (int k = 0; k < 3; k++) {
				const float *pos = mesh.positions[mesh.tris[t].idx[k]];
				EXPECT_TRUE(pos[0] == 0 || pos[0] == e || pos[2] == 0 || pos[2] == e) << pos[0] << "," << pos[2];
				if ((pos[0] == 0 || pos[0] == e) && (pos[2] == 0 || pos[2] == e))
					corners.insert({pos[0], pos[2]});
			}
		}
		EXPECT_EQ(corners.size(), 4u);
		EXPECT_FLOAT_EQ(area, e * e);
		reset();
	}
}

TEST_F(ReduceCollapseTest, HeightFieldKeepsItsRidge)
{
	// A roof: two flat slopes meeting at a ridge along x at z = 4.
	const int n = 8;
	makeGrid(&mesh, n, 1.0f, [](float, float z) { return 2.0f - 0.5f * fabsf(z - 4.0f); });
	Params p;
	p.terrain = true;
	open(p);
	tc->target_error = 1.0f;
	reduceWhile(tc, 1e-3f);
	EXPECT_EQ(checkGraph(tc), "");
	// Each slope is one flat region: two triangles each.
	EXPECT_EQ(tc->live_tris, 4);
	for (int t = 0; t < mesh.tri_count; t++) {
		if (mesh.tris[t].idx[0] < 0)
			continue;
		for (int k = 0; k < 3; k++) {
			const float *pos = mesh.positions[mesh.tris[t].idx[k]];
			// Every corner is still on the roof, and every triangle has a
			// corner on the ridge line.
			EXPECT_NEAR(pos[1], 2.0f - 0.5f * fabsf(pos[2] - 4.0f), 1e-4);
		}
		bool ridge = false;
		for (int k = 0; k < 3; k++)
			ridge |= mesh.positions[mesh.tris[t].idx[k]][2] == 4.0f;
		EXPECT_TRUE(ridge) << t;
	}
}

TEST_F(ReduceCollapseTest, GraphStaysConsistentThroughAReductionOfABumpyMesh)
{
	// Attributes, optimal placement, area weighting: every collapse leaves a
	// consistent graph, costs stay filed, no live triangle flips.
	const int n = 7;
	auto bump = [](float x, float z) { return 0.4f * sinf(x * 0.9f) * cosf(z * 0.6f); };
	for (bool optimal : {false, true}) {
		SCOPED_TRACE(optimal);
		makeGrid(&mesh, n, 1.0f, bump, USE_TEX1S | USE_NORMALS);
		Params p;
		p.optimal_placement = optimal;
		p.area_weight = 0.5f;
		open(p);
		int steps = 0;
		while (tc->live_tris > 20) {
			SEdge *s = pickNextEdge(tc);
			if (!s)
				break;
			ReduceInstruction *ri = collapseEdge(tc, s);
			ASSERT_NE(ri, nullptr);
			freeInstruction(tc, ri);
			ASSERT_EQ(checkGraph(tc), "") << "after collapse " << steps;
			steps++;
		}
		EXPECT_GT(steps, 20);
		EXPECT_EQ(liveMeshTris(&mesh), tc->live_tris);
		for (int t = 0; t < mesh.tri_count; t++) {
			if (mesh.tris[t].idx[0] < 0)
				continue;
			Vec3 nrm;
			triNormal(&mesh, t, nrm);
			EXPECT_GT(dotVec3(nrm, tc->triinfos[t].orig_normal), 0.25f) << t;
			if (mesh.normals) {
				for (int k = 0; k < 3; k++)
					EXPECT_NEAR(lengthVec3(mesh.normals[mesh.tris[t].idx[k]]), 1.0f, 1e-4);
			}
		}
		reset();
	}
}

TEST_F(ReduceCollapseTest, ReplayedInstructionsGiveTheSameMesh)
{
	const int n = 6;
	auto bump = [](float x, float z) { return 0.3f * sinf(x) + 0.2f * cosf(z * 1.7f); };
	for (bool optimal : {false, true}) {
		SCOPED_TRACE(optimal);
		GMesh original{};
		makeGrid(&original, n, 1.0f, bump, USE_TEX1S | USE_NORMALS);
		// A texture seam down the middle, so instructions carry two triples.
		for (int t = 0; t < original.tri_count; t++)
			original.tris[t].tex_id = (t / 2) % n < n / 2 ? 0 : 1;
		gmeshCopy(&mesh, &original, 0);
		Params p;
		p.optimal_placement = optimal;
		open(p);
		reduceWhile(tc, 1e9f, 4, &kept);
		ASSERT_GT(kept.size(), 10u);
		int multi = 0;
		for (ReduceInstruction *ri : kept)
			multi += ea32Size(&ri->remaps) > 3;
		replay(&original, kept);
		ASSERT_EQ(original.tri_count, mesh.tri_count);
		for (int t = 0; t < mesh.tri_count; t++) {
			SCOPED_TRACE(t);
			ASSERT_EQ(memcmp(original.tris[t].idx, mesh.tris[t].idx, sizeof(int) * 3), 0);
			if (mesh.tris[t].idx[0] < 0)
				continue;
			for (int k = 0; k < 3; k++) {
				int v = mesh.tris[t].idx[k];
				EXPECT_EQ(memcmp(original.positions[v], mesh.positions[v], sizeof(Vec3)), 0);
				EXPECT_EQ(memcmp(original.tex1s[v], mesh.tex1s[v], sizeof(Vec2)), 0);
				EXPECT_EQ(memcmp(original.normals[v], mesh.normals[v], sizeof(Vec3)), 0);
			}
		}
		EXPECT_EQ(kept.back()->live_tris, liveMeshTris(&original));
		EXPECT_GT(multi, 0);
		gmeshFreeData(&original);
		reset();
	}
}

TEST_F(ReduceCollapseTest, SeamCollapseRemapsEachSideAndKeepsTheirTextureApart)
{
	seamStrip(3, 1.0f, 0.0f);
	open();
	// The seam edge between rows 1 and 2: left copies 5-9, right copies 6-10.
	SEdge *s = edgeBetween(5, 9);
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(eaSize(&s->iedges), 2);
	s->choice = 1;
	bool keep5 = tc->svertinfos[s->svert1] == tc->ivertinfos[5].svert;
	ReduceInstruction *ri = collapseEdge(tc, s);
	ASSERT_NE(ri, nullptr);
	kept.push_back(ri);
	ASSERT_EQ(ea32Size(&ri->remaps), 6);
	std::set<std::pair<int, int>> pairs;
	for (int i = 0; i < 6; i += 3) {
		pairs.insert({ri->remaps[i], ri->remaps[i + 1]});
		EXPECT_EQ(ri->remaps[i + 2], 0);
	}
	if (keep5)
		EXPECT_EQ(pairs, (std::set<std::pair<int, int>>{{9, 5}, {10, 6}}));
	else
		EXPECT_EQ(pairs, (std::set<std::pair<int, int>>{{5, 9}, {6, 10}}));
	// Both sides' vertices died; nothing of R survives to be recorded.
	EXPECT_EQ(ea32Size(&ri->changes), 0);
	EXPECT_EQ(checkGraph(tc), "");
	// Left triangles still reach only u = 1 at the seam, right ones u = 0.
	for (int t = 0; t < mesh.tri_count; t++) {
		if (mesh.tris[t].idx[0] < 0)
			continue;
		for (int k = 0; k < 3; k++) {
			int v = mesh.tris[t].idx[k];
			if (mesh.positions[v][0] == 1.0f) {
				EXPECT_EQ(mesh.tex1s[v][0], mesh.tris[t].tex_id ? 0.0f : 1.0f);
			}
		}
	}
	EXPECT_EQ(tc->live_tris, 12 - 2);
}

TEST_F(ReduceCollapseTest, KeptChoiceRecordsTheSurvivorsOfRAtTheKeptPosition)
{
	// Collapse the left half-edge (0, row 1) - (1, row 1) onto x = 0: the right
	// copy at R is no end of it. Table: the right copy's texture coordinate
	// either differs (another island: it keeps its own attributes) or equals
	// the R end's (it takes the K end's coordinate and normal).
	struct Case {
		float rightU;
		bool carried;
	} cases[] = {{0.0f, false}, {1.0005f, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.rightU);
		seamStrip(3, 1.0f, c.rightU, 0.5f);
		open();
		const int k = 4, r = 5, island = 6;
		SEdge *s = edgeBetween(k, r);
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(eaSize(&s->iedges), 1);
		s->choice = tc->svertinfos[s->svert1] == tc->ivertinfos[k].svert ? 1 : 2;
		std::vector<std::array<int, 3>> islandTris;
		for (int t = 0; t < mesh.tri_count; t++)
			if (mesh.tris[t].tex_id == 1)
				islandTris.push_back({mesh.tris[t].idx[0], mesh.tris[t].idx[1], mesh.tris[t].idx[2]});
		ReduceInstruction *ri = collapseEdge(tc, s);
		ASSERT_NE(ri, nullptr);
		kept.push_back(ri);
		ASSERT_EQ(ea32Size(&ri->remaps), 3);
		EXPECT_EQ(ri->remaps[0], r);
		EXPECT_EQ(ri->remaps[1], k);
		ASSERT_EQ(ea32Size(&ri->changes), 1);
		EXPECT_EQ(ri->changes[0], island);
		EXPECT_EQ(ri->positions[0], 0.0f); // K's position
		EXPECT_EQ(ri->positions[2], 1.0f);
		EXPECT_TRUE(tc->ivertinfos[r].flags & IVERT_IS_DEAD);
		EXPECT_FALSE(tc->ivertinfos[island].flags & IVERT_IS_DEAD);
		if (c.carried) {
			EXPECT_EQ(mesh.tex1s[island][0], 0.0f);
			EXPECT_EQ(mesh.normals[island][0], 0.0f);
			EXPECT_EQ(ri->tex1s[0], 0.0f);
			EXPECT_FLOAT_EQ(tc->ivertinfos[island].vec[3], tc->ivertinfos[k].vec[3]);
		} else {
			EXPECT_EQ(mesh.tex1s[island][0], 0.0f + c.rightU);
			EXPECT_GT(mesh.normals[island][0], 0.4f);
		}
		// The island's triangles keep their corners; only positions moved.
		int i = 0;
		for (int t = 0; t < mesh.tri_count; t++)
			if (mesh.tris[t].tex_id == 1) {
				EXPECT_EQ(mesh.tris[t].idx[0], islandTris[i][0]);
				EXPECT_EQ(mesh.tris[t].idx[1], islandTris[i][1]);
				EXPECT_EQ(mesh.tris[t].idx[2], islandTris[i][2]);
				i++;
			}
		EXPECT_EQ(checkGraph(tc), "");
		reset();
	}
}

TEST_F(ReduceCollapseTest, OptimumRecordsEverySurvivorOnceWithUnitNormals)
{
	const int n = 6;
	makeGrid(&mesh, n, 1.0f, [](float x, float z) { return 0.3f * sinf(x * 1.1f) * cosf(z * 0.8f); }, USE_TEX1S | USE_NORMALS);
	for (int v = 0; v < mesh.vert_count; v++) {
		setVec3(mesh.normals[v], 0.1f * (v % 3), 1, 0.05f * (v % 5));
		normalizeVec3(mesh.normals[v]);
	}
	Params p;
	p.optimal_placement = true;
	open(p);
	SEdge *s = nullptr;
	for (int b = 0; b < REDUCE_BUCKET_COUNT && !s; b++)
		for (int i = 0; i < eaSize(&tc->edge_buckets[b].super_edges) && !s; i++)
			if (tc->edge_buckets[b].super_edges[i]->choice == 0)
				s = tc->edge_buckets[b].super_edges[i];
	ASSERT_NE(s, nullptr);
	Vec3 opt;
	copyVec3(s->opt_pos, opt);
	SVertInfo *K = tc->svertinfos[s->svert1];
	ReduceInstruction *ri = collapseEdge(tc, s);
	ASSERT_NE(ri, nullptr);
	kept.push_back(ri);
	ASSERT_EQ(ea32Size(&ri->changes), ea32Size(&K->iverts));
	for (int i = 0; i < ea32Size(&ri->changes); i++) {
		int v = ri->changes[i];
		EXPECT_EQ(ea32Find(&K->iverts, v), i);
		for (int j = 0; j < 3; j++)
			EXPECT_FLOAT_EQ(ri->positions[3 * i + j], opt[j]);
		Vec3 nr = {ri->normals[3 * i], ri->normals[3 * i + 1], ri->normals[3 * i + 2]};
		EXPECT_NEAR(lengthVec3(nr), 1.0f, 1e-5);
		EXPECT_EQ(ri->tex1s[2 * i], mesh.tex1s[v][0]);
	}
	EXPECT_EQ(checkGraph(tc), "");
}

TEST_F(ReduceCollapseTest, OptimumColoursOfTerrainSumTo255)
{
	for (bool terrain : {false, true}) {
		SCOPED_TRACE(terrain);
		makeFlatGrid(&mesh, 2, 1.0f, USE_COLORS);
		Params p;
		p.terrain = terrain;
		open(p);
		SVertInfo *K = tc->ivertinfos[4].svert;
		float o[7] = {K->norm_pos[0], K->norm_pos[1], K->norm_pos[2]};
		const float bytes[4] = {100.4f, 90.6f, 120, 30};
		for (int j = 0; j < 4; j++)
			o[3 + j] = bytes[j] / 127.5f;
		ReduceInstruction local{};
		applyOptimum(tc, K, o, &local);
		const uint8_t *c = mesh.colors[4];
		int sum = c[0] + c[1] + c[2] + c[3];
		if (terrain) {
			EXPECT_EQ(sum, 255);
		} else {
			EXPECT_EQ(c[0], 100);
			EXPECT_EQ(c[1], 91);
			EXPECT_EQ(c[2], 120);
			EXPECT_EQ(c[3], 30);
		}
		ASSERT_EQ(ea32Size(&local.changes), 1);
		EXPECT_EQ(ea32Size(&local.tex1s), 0); // no stream, nothing recorded
		ea32Destroy(&local.changes);
		ea32Destroy(&local.positions);
		reset();
	}
}

TEST_F(ReduceCollapseTest, TerrainGuardRefusesTiltsOnlyBelowHalfTheTargetError)
{
	// A flat 6x6 terrain with one raised interior vertex: moving a flat
	// neighbour onto the peak tilts its flat triangles.
	const int n = 6;
	auto spike = [](float x, float z) { return x == 3 && z == 3 ? 1.5f : 0.0f; };
	const int peak = 3 * (n + 1) + 3, side = 3 * (n + 1) + 2, flatA = 1 * (n + 1) + 1, flatB = flatA + 1;
	struct Case {
		float target;
		bool disabled;
		bool refused;
	} cases[] = {{0.0f, false, true}, {0.49f, false, true}, {0.5f, false, false}, {0.0f, true, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.target << " " << c.disabled);
		makeGrid(&mesh, n, 1.0f, spike);
		Params p;
		p.terrain = true;
		open(p);
		tc->target_error = c.target;
		EXPECT_FALSE(terrainTiltGuard(tc, edgeBetween(flatA, flatB)));
		SEdge *s = edgeBetween(peak, side);
		ASSERT_NE(s, nullptr);
		EXPECT_TRUE(terrainTiltGuard(tc, s));
		int bucket = s->flags & SEDGE_BUCKET_MASK, size = eaSize(&tc->edge_buckets[bucket].super_edges);
		uint32_t saved = gGlobalConfig.PreventTerrainMeshImprovements;
		gGlobalConfig.PreventTerrainMeshImprovements = c.disabled;
		ReduceInstruction *ri = collapseEdge(tc, s);
		gGlobalConfig.PreventTerrainMeshImprovements = saved;
		EXPECT_EQ(ri == nullptr, c.refused);
		if (ri) {
			kept.push_back(ri);
		} else {
			// Out of every bucket, yet still in the graph.
			EXPECT_EQ(eaSize(&tc->edge_buckets[bucket].super_edges), size - 1);
			for (int b = 0; b < REDUCE_BUCKET_COUNT; b++)
				EXPECT_EQ(eaFind(&tc->edge_buckets[b].super_edges, s), -1);
			EXPECT_EQ(tc->live_tris, 2 * n * n);
			// A later re-evaluation files it again as a new entry.
			computeEdgeCost(tc, s, 1);
			EXPECT_EQ(eaFind(&tc->edge_buckets[s->flags & SEDGE_BUCKET_MASK].super_edges, s), s->array_index);
		}
		EXPECT_EQ(checkGraph(tc), "");
		reset();
	}
}

TEST_F(ReduceCollapseTest, TerrainReductionWithTheGuardNeverTipsAFaceOver)
{
	const int n = 8;
	auto hills = [](float x, float z) { return 1.5f * sinf(x * 0.7f) * sinf(z * 0.5f); };
	makeGrid(&mesh, n, 1.0f, hills);
	Params p;
	p.terrain = true;
	open(p);
	tc->target_error = 0.0f;
	int refused = 0;
	reduceWhile(tc, 1e9f, 0, nullptr, &refused);
	EXPECT_EQ(checkGraph(tc), "");
	EXPECT_LT(tc->live_tris, 2 * n * n / 2);
	for (int t = 0; t < mesh.tri_count; t++) {
		if (mesh.tris[t].idx[0] < 0)
			continue;
		Vec3 nrm;
		triNormal(&mesh, t, nrm);
		EXPECT_GT(nrm[1], 0.0f) << t;
		const float *o = tc->triinfos[t].orig_normal;
		EXPECT_LE(fabsf(nrm[0] - o[0]) + fabsf(nrm[1] - o[1]) + fabsf(nrm[2] - o[2]), 0.75f + 1e-4) << t;
	}
}

TEST_F(ReduceCollapseTest, AVertexOutsideTheMeshIsAnAssertionWhenMoved)
{
	makeFlatGrid(&mesh, 2, 1.0f);
	open();
	SVertInfo *R = tc->ivertinfos[1].svert, *K = tc->ivertinfos[0].svert;
	ea32Push(&R->iverts, mesh.vert_count + 5);
	HkAssertRecorder rec;
	ReduceInstruction local{};
	moveSuperVert(tc, R, K, &local);
	EXPECT_TRUE(rec.raised("idx >= 0 && idx < tc->mesh->vert_count"));
	// The valid vertex moved and was recorded; the bad one was skipped.
	ASSERT_EQ(ea32Size(&local.changes), 1);
	EXPECT_EQ(local.changes[0], 1);
	EXPECT_EQ(ea32Find(&K->iverts, mesh.vert_count + 5), -1);
	EXPECT_EQ(mesh.positions[1][0], 0.0f);
	ea32Destroy(&local.changes);
	ea32Destroy(&local.positions);
}

TEST_F(ReduceCollapseTest, EveryCollapseKeepsTheGraphConsistentAcrossMeshKinds)
{
	// Closed boxes (folds, seams of a textured box), a noisy terrain with
	// colour weights and optimal placement: collapse until nothing can be
	// picked, checking the graph after every step.
	struct Case {
		const char *what;
		int kind; // 0 box, 1 textured box, 2 noisy terrain with colours
		Params params;
	} cases[] = {
		{"box", 0, {0, false, false, false}},
		{"box, optimal", 0, {0, true, false, false}},
		{"textured box", 1, {0.5f, true, false, false}},
		{"textured box, borders kept", 1, {0, false, true, false}},
		{"noisy terrain", 2, {0.3f, true, false, true}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Vec3 lo = {-1, -2, -3}, hi = {2, 1, 0.5f};
		if (c.kind == 0) {
			Mat4 id;
			identityMat4(id);
			gmeshMakeBox(&mesh, lo, hi, id);
		} else if (c.kind == 1) {
			gmeshMakeTexturedBox(&mesh, lo, hi);
		} else {
			makeGrid(&mesh, 7, 1.0f, [](float x, float z) { return 0.3f * sinf(x * 2.1f + z) + 0.1f * cosf(z * 3.3f); },
				USE_COLORS);
			for (int v = 0; v < mesh.vert_count; v++) {
				uint8_t w = (uint8_t)(40 * (v % 7));
				mesh.colors[v][0] = w;
				mesh.colors[v][1] = (uint8_t)(255 - w);
				mesh.colors[v][2] = 0;
				mesh.colors[v][3] = 0;
			}
		}
		open(c.params);
		tc->target_error = 0.2f;
		int steps = 0, optimumColours = 0;
		for (SEdge *s; (s = pickNextEdge(tc)) != nullptr && steps < 500;) {
			int choice = s->choice;
			ReduceInstruction *ri = collapseEdge(tc, s);
			if (ri) {
				// Terrain colour weights placed by an optimum sum to 255.
				for (int i = 0; c.kind == 2 && choice == 0 && i < ea32Size(&ri->changes); i++) {
					const uint8_t *col = mesh.colors[ri->changes[i]];
					EXPECT_EQ(col[0] + col[1] + col[2] + col[3], 255);
					optimumColours++;
				}
				freeInstruction(tc, ri);
			}
			ASSERT_EQ(checkGraph(tc), "") << "after step " << steps;
			steps++;
		}
		EXPECT_GT(steps, 0);
		if (c.kind == 2) {
			EXPECT_GT(optimumColours, 0);
		}
		EXPECT_EQ(liveMeshTris(&mesh), tc->live_tris);
		reset();
	}
}
