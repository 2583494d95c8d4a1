// The reduction run: opening a context (canonical order, attribute ranges,
// flags), the loop of picks and collapses on closed and open meshes, the
// release, and the error scale.

#include <math.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_meshshapes.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "memtrack.h"
#include "meshReduceContext.h"

namespace {

// Takes a mesh reduction through its whole life: a context is opened on a generated mesh, edges
// are picked and collapsed, and the context is released before the mesh data it works on.
// Collapses edit the mesh itself, so the context's running triangle count can be held against a
// recount of the mesh. Block counts read before opening and after release show whether a run gave
// back what it allocated. The fixture sets up the EArray system before each test body, since the
// contexts keep their lists in such arrays.
struct MeshReduceContext : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

using hk_reduce::makeGrid;
using hk_shapes::closedAndManifold;
using hk_shapes::liveMeshTris;
using hk_shapes::makeSphere;

// Counts the calling thread's tracked allocations. Two readings compare only if both come from the
// same thread and whatever was allocated between them has been freed.
int liveBlocks() { return memTrackGetThreadTotals(memTrackGetThreadSlot())->count; }

TEST_F(MeshReduceContext, AFlatMeshScalesPositionsUniformlyByItsLongestSide)
{
	GMesh m = {};
	makeGrid(&m, 4, 2.0f, [](float, float) { return 3.0f; }); // 8 x 0 x 8
	for (int v = 0; v < m.vert_count; v++)
		m.positions[v][0] *= 0.5f; // x spans 4, z spans 8
	// The longest side is 8, so all three axes share the scale 1/8 = 0.125. Scaling each axis by
	// its own length would stretch x and distort distances.
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	ASSERT_EQ(tc->attrib_dim, 3);
	for (int i = 0; i < 3; i++)
		EXPECT_FLOAT_EQ(tc->attrib_scale[i], 0.125f) << i;
	EXPECT_FLOAT_EQ(tc->attrib_min[1], 3.0f);
	// The stored range is in mesh units, before scaling: 8, not 1.
	EXPECT_FLOAT_EQ(tc->attrib_max[2], 8.0f);
	// Positions land in 0..1 along the longest side; the flat axis stays 0.
	for (int v = 0; v < m.vert_count; v++) {
		// The largest x is 4, and 4 * 0.125 = 0.5.
		EXPECT_LE(tc->ivertinfos[v].vec[0], 0.5f + 1e-6f);
		EXPECT_EQ(tc->ivertinfos[v].vec[1], 0.0f);
	}
	destroyReduceContext(tc);
	gmeshFreeData(&m);

	// All at one position: scale 1.
	GMesh p = {};
	// A step of 0 puts all vertices on one point, so the longest side is 0 and cannot serve as a
	// divisor.
	makeGrid(&p, 2, 0.0f, [](float, float) { return 0.0f; });
	tc = createReduceContext(&p, 2.0f, 0, 0, 0);
	EXPECT_EQ(tc->area_weight, 1.0f); // clamped
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(tc->attrib_scale[i], 1.0f);
	EXPECT_EQ(tc->live_tris, 0); // every triangle degenerate
	destroyReduceContext(tc);
	gmeshFreeData(&p);
}

TEST_F(MeshReduceContext, AttributeVectorsComeInOrderAndNormalised)
{
	GMesh m = {};
	makeGrid(
		&m, 2, 1.0f, [](float, float) { return 0.0f; }, USE_TEX1S | USE_NORMALS | USE_COLORS | USE_VARCOLORS);
	// Two varcolor bytes per vertex, hence the writes at 2 * v and 2 * v + 1 below.
	gmeshSetVarColorSize(&m, 2);
	for (int v = 0; v < m.vert_count; v++) {
		m.tex1s[v][0] = 0.25f; // all equal: scale 1
		// Gives 0, 2 or 4, a range of 4 and so a scale of 0.25.
		m.tex1s[v][1] = (float)(v % 3) * 2.0f;
		setVec3(m.normals[v], 0.0f, 0.6f, 0.8f);
		m.colors[v][0] = 255;
		m.colors[v][1] = 0;
		m.colors[v][2] = 51;
		m.colors[v][3] = 255;
		m.varcolors[2 * v] = 255;
		m.varcolors[2 * v + 1] = 0;
	}
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	// The slots run: position 0-2, texture 3-4, normal 5-7, colour 8-11, varcolor 12-13. The fixed
	// indices below rest on this order.
	ASSERT_EQ(tc->attrib_dim, 3 + 2 + 3 + 4 + 2);
	EXPECT_EQ(tc->attrib_scale[3], 1.0f);
	EXPECT_FLOAT_EQ(tc->attrib_scale[4], 0.25f);
	for (int v = 0; v < m.vert_count; v++) {
		const IVec *vec = tc->ivertinfos[v].vec;
		EXPECT_FLOAT_EQ(vec[3], 0.0f); // 0.25 - min 0.25
		EXPECT_FLOAT_EQ(vec[6], 0.6f); // normals unchanged
		EXPECT_FLOAT_EQ(vec[7], 0.8f);
		EXPECT_FLOAT_EQ(vec[8], 2.0f); // colour 255 -> 2
		// The third colour byte: 51 / 255 * 2 = 0.4.
		EXPECT_FLOAT_EQ(vec[10], 0.4f);
		EXPECT_FLOAT_EQ(vec[12], 2.0f); // varcolor 255 -> 2
		EXPECT_FLOAT_EQ(vec[13], 0.0f);
	}
	destroyReduceContext(tc);
	gmeshFreeData(&m);
}

TEST_F(MeshReduceContext, CornersOnlyInTerrainModeAndSeamsFromSharedPositions)
{
	for (int terrain = 0; terrain < 2; terrain++) {
		GMesh m = {};
		makeGrid(&m, 3, 1.0f, [](float, float) { return 0.0f; });
		ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, (uint8_t)terrain);
		int corners = 0, boundary = 0;
		for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
			const SVertInfo *sv = tc->svertinfos[i];
			// Three cells of size 1 span 0 to 3, so a corner has both x and z at an end of that
			// span.
			bool atCorner = (sv->pos[0] == 0 || sv->pos[0] == 3) && (sv->pos[2] == 0 || sv->pos[2] == 3);
			if (sv->flags & SVERT_IS_CORNER) {
				corners++;
				EXPECT_TRUE(atCorner) << sv->pos[0] << "," << sv->pos[2];
			}
			boundary += (sv->flags & SVERT_ON_BOUNDARY) != 0;
		}
		EXPECT_EQ(corners, terrain ? 4 : 0);
		// Of the 4 x 4 = 16 positions, 4 are interior, which leaves 12 on the boundary in both
		// modes.
		EXPECT_EQ(boundary, 12);
		destroyReduceContext(tc);
		gmeshFreeData(&m);
	}

	// A texture seam: the grid's middle column duplicated with other texture
	// coordinates for the right half.
	GMesh m = {};
	makeGrid(
		&m, 2, 1.0f, [](float, float) { return 0.0f; }, USE_TEX1S);
	int n = m.vert_count;
	gmeshSetVertCount(&m, n + 3);
	for (int z = 0; z < 3; z++) {
		// The source comes first. Vertex n + z repeats the middle column's position in row z
		// exactly, which lets the context group the two under one position.
		copyVec3(m.positions[z * 3 + 1], m.positions[n + z]);
		m.tex1s[n + z][0] = 5.0f;
	}
	for (int t = 0; t < m.tri_count; t++)
		for (int k = 0; k < 3; k++) {
			int v = m.tris[t].idx[k];
			bool right = (m.tris[t].idx[0] % 3 + m.tris[t].idx[1] % 3 + m.tris[t].idx[2] % 3) >= 4;
			if (v % 3 == 1 && v < n && right)
				m.tris[t].idx[k] = n + v / 3;
		}
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	// The seam column holds two mesh vertices per position; the far left
	// column touches no seam edge.
	for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
		const SVertInfo *sv = tc->svertinfos[i];
		if (sv->pos[0] == 1.0f) {
			// Equal positions share one entry, while the differing texture coordinates keep the
			// two mesh vertices apart.
			EXPECT_EQ(ea32Size(&sv->iverts), 2);
			EXPECT_TRUE(sv->flags & SVERT_ON_SEAM) << sv->pos[2];
		} else if (sv->pos[0] == 0.0f) {
			EXPECT_FALSE(sv->flags & SVERT_ON_SEAM) << sv->pos[2];
		}
	}
	destroyReduceContext(tc);
	gmeshFreeData(&m);
}

TEST_F(MeshReduceContext, ASphereReducesToFewTrianglesStayingClosedAndManifold)
{
	for (int placement = 0; placement < 2; placement++) {
		GMesh m = {};
		makeSphere(&m, 24, 12, 2.0f);
		int start = m.tri_count;
		ReduceContext *tc = createReduceContext(&m, 0.5f, (uint8_t)placement, 0, 0);
		EXPECT_EQ(tc->live_tris, start);
		int collapses = 0;
		float lastError = 0.0f;
		std::string why;
		// The next edge is picked before the triangle count is tested, so the pick that meets the
		// limit of 40 is dropped without being collapsed.
		for (SEdge *s = pickNextEdge(tc); s && tc->live_tris > 40; s = pickNextEdge(tc)) {
			// The cost is read before the edge is handed to collapseEdge; s is not used again
			// after that call.
			lastError = normalizeReduceError(s->cost);
			ReduceInstruction *ri = collapseEdge(tc, s);
			// Null means the collapse was refused. The loop just picks again, so it ends only if
			// refused edges stop coming back.
			if (!ri)
				continue;
			collapses++;
			freeReduceInstruction(tc, ri);
			// The full mesh and graph checks run after every 25th successful collapse, which
			// narrows a failure down to the last 25.
			if (collapses % 25 == 0) {
				EXPECT_TRUE(closedAndManifold(&m, &why)) << why << " after " << collapses;
				EXPECT_EQ(hk_reduce::checkGraph(tc), "") << "after " << collapses;
				EXPECT_EQ(tc->live_tris, countLiveTris(tc));
			}
		}
		EXPECT_LE(tc->live_tris, 40);
		EXPECT_GT(lastError, 0.0f);
		EXPECT_EQ(tc->live_tris, countLiveTris(tc));
		// Three figures must agree: the count kept during collapses, the context's recount and the
		// mesh's own.
		EXPECT_EQ(tc->live_tris, liveMeshTris(&m));
		EXPECT_TRUE(closedAndManifold(&m, &why)) << why;
		// No live triangle is degenerate. Kept endpoints stay on the sphere;
		// optima move out only a little (the surface is convex).
		for (int t = 0; t < m.tri_count; t++) {
			// Removed triangles stay in the array with a negative first index, so tri_count does
			// not shrink and they must be skipped before their corners index positions.
			if (m.tris[t].idx[0] < 0)
				continue;
			EXPECT_FALSE(isTriDegenerate(tc, &m.tris[t])) << t;
			for (int k = 0; k < 3; k++) {
				float r = lengthVec3(m.positions[m.tris[t].idx[k]]);
				if (placement)
					EXPECT_NEAR(r, 2.1f, 0.2f);
				else
					EXPECT_NEAR(r, 2.0f, 1e-3f);
			}
		}
		destroyReduceContext(tc);
		gmeshFreeData(&m);
	}
}

TEST_F(MeshReduceContext, RunningToTheEndLeavesConsistentCountsAndFreesEverything)
{
	// Warm the pools' name mappings and the EArray machinery once.
	{
		GMesh m = {};
		makeSphere(&m, 8, 4, 1.0f);
		// Anything allocated once on first use and then kept would otherwise look like a leak in
		// the block counts below.
		destroyReduceContext(createReduceContext(&m, 0.0f, 1, 0, 0));
		gmeshFreeData(&m);
	}
	// In terrain mode the tilt guard refuses collapses; the super edges it
	// takes out of the buckets are freed with the context too.
	int refusedInTerrain = 0;
	for (int terrain = 0; terrain < 2; terrain++) {
		GMesh m = {};
		makeGrid(&m, 8, 1.0f, [](float x, float z) { return (x == 4 && z == 4) ? 2.0f : 0.3f * sinf(x * z); });
		// Read after the mesh is built, so the mesh's blocks are in both counts; that is why the
		// mesh is freed only after the comparison.
		int before = liveBlocks();
		ReduceContext *tc = createReduceContext(&m, 0.3f, 1, 0, (uint8_t)terrain);
		int picks = 0;
		for (SEdge *s = pickNextEdge(tc); s; s = pickNextEdge(tc)) {
			ReduceInstruction *ri = collapseEdge(tc, s);
			if (ri)
				freeReduceInstruction(tc, ri);
			else
				refusedInTerrain += terrain;
			// Refused picks count too, so an edge that keeps coming back fails the test instead of
			// looping forever.
			ASSERT_LT(++picks, 10000);
		}
		EXPECT_EQ(tc->live_tris, countLiveTris(tc));
		EXPECT_EQ(tc->live_tris, liveMeshTris(&m));
		// The 8 x 8 grid starts with two triangles per cell, 128 in all.
		EXPECT_LT(tc->live_tris, 2 * 8 * 8);
		EXPECT_EQ(hk_reduce::checkGraph(tc), "");
		destroyReduceContext(tc);
		EXPECT_EQ(liveBlocks(), before) << "terrain " << terrain;
		gmeshFreeData(&m);
	}
	EXPECT_GT(refusedInTerrain, 0);
}

TEST_F(MeshReduceContext, InstructionListsAreFreedWithTheirHolder)
{
	GMesh m = {};
	makeSphere(&m, 12, 6, 1.0f);
	int before = liveBlocks();
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	// The zeroed holder is an empty list that eaPush grows.
	ReduceInstruction ***holder = (ReduceInstruction ***)calloc(1, sizeof(ReduceInstruction **));
	for (int i = 0; i < 10; i++) {
		SEdge *s = pickNextEdge(tc);
		ASSERT_NE(s, nullptr);
		ReduceInstruction *ri = collapseEdge(tc, s);
		if (ri)
			eaPush(holder, ri);
	}
	EXPECT_GT(eaSize(holder), 0);
	// Passes on the holder with its array and instructions, so nothing here frees them again. The
	// call needs the context and must come before its release.
	freeReduceInstructionList(tc, holder);
	destroyReduceContext(tc);
	EXPECT_EQ(liveBlocks(), before);
	gmeshFreeData(&m);
}

TEST_F(MeshReduceContext, DegenerateTestsAndEdgeMatching)
{
	GMesh m = {};
	makeGrid(&m, 2, 1.0f, [](float, float) { return 0.0f; });
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	struct Row {
		GTriangle tri;
		bool degenerate;
	} rows[] = {
		{{{0, 1, 3}, 0}, false}, {{{0, 0, 3}, 0}, true}, // repeated corner
		{{{-1, 1, 3}, 0}, true},                         // negative corner
		{{{0, 1, 2}, 0}, true},                          // on a line parallel to x
	};
	// Vertex numbers after the canonical sort: find them by position.
	auto at = [&](float x, float z) {
		// Opening the context has renumbered the mesh's vertices, so a grid point is found by its
		// coordinates.
		for (int v = 0; v < m.vert_count; v++)
			if (m.positions[v][0] == x && m.positions[v][2] == z)
				return v;
		return -1;
	};
	// Maps row-by-row grid numbers to current vertex numbers: i = 5 is the vertex at x = 2, z = 1.
	int g[9];
	for (int i = 0; i < 9; i++)
		g[i] = at((float)(i % 3), (float)(i / 3));
	for (Row &r : rows) {
		// Rewrites the row's corners in place. A negative corner is left alone, as it would index
		// outside g and is itself the case under test.
		for (int k = 0; k < 3; k++)
			if (r.tri.idx[k] >= 0)
				r.tri.idx[k] = g[r.tri.idx[k]];
		EXPECT_EQ(isTriDegenerate(tc, &r.tri), r.degenerate)
			<< r.tri.idx[0] << " " << r.tri.idx[1] << " " << r.tri.idx[2];
	}
	IEdge e = {3, 7, 2, nullptr};
	EXPECT_TRUE(edgeMatch(&e, 3, 7, 2));
	// The two ends match in either order, but the third number must be equal.
	EXPECT_TRUE(edgeMatch(&e, 7, 3, 2));
	EXPECT_FALSE(edgeMatch(&e, 3, 7, 1));
	EXPECT_FALSE(edgeMatch(&e, 3, 8, 2));
	destroyReduceContext(tc);
	gmeshFreeData(&m);
}

TEST_F(MeshReduceContext, AMeshWithoutPositionsAsserts)
{
	GMesh m = {};
	gmeshSetUsageBits(&m, USE_NORMALS);
	gmeshSetVertCount(&m, 3);
	// Must exist before the context is opened, to record the assertion raised there.
	HkAssertRecorder rec;
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	EXPECT_TRUE(rec.raised("tc->mesh->positions"));
	// The context is still returned after the assertion; it has no edge to offer and is released
	// as usual.
	EXPECT_EQ(pickNextEdge(tc), nullptr);
	destroyReduceContext(tc);
	gmeshFreeData(&m);
}

TEST_F(MeshReduceContext, CostsMapOntoTheErrorScale)
{
	struct Row {
		float cost, error;
	} rows[] = {
		{-5.0f, 0.0f},
		{0.0f, 0.0f},
		{0.005f, 0.05f},
		{0.01f, 0.1f},
		{0.02f, 0.15f},
		{0.1f, 0.4f},
		{1.0f, 0.5f},
		{13.0f, 0.55f},
		{1000.0f, 0.9f},
		{5000000.0f, 0.95f},
		{10000000.0f, 1.0f},
		{20000000.0f, 1.0f},
	};
	// Costs below 0 give 0 and costs above 10 million stay at 1. Half of 0.01 gives half its
	// error: 0.005 maps to 0.05.
	for (const Row &r : rows)
		EXPECT_NEAR(normalizeReduceError(r.cost), r.error, 1e-4f) << r.cost;
	// Monotone between the breakpoints.
	float prev = 0.0f;
	// Steps grow by half each time, covering the wide range in few rounds: 0, 0.001, 0.0025,
	// 0.00475. Without the added 0.001, c would stay at 0 and the loop would never end.
	for (float c = 0.0f; c < 2e7f; c = c * 1.5f + 0.001f) {
		float e = normalizeReduceError(c);
		EXPECT_GE(e, prev) << c;
		EXPECT_LE(e, 1.0f);
		prev = e;
	}
}

} // namespace
