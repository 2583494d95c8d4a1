// Terrain output: projection choice, planar texture coordinates, cell ranges,
// falloff limits, smoothed corner normals, the rebuilt mesh (welding,
// varcolors, coverage weights) and the regular-patch helpers.

#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "meshReduceContext.h"
#include "meshReduceCost.h"
#include "meshReduceGraph.h"
#include "meshReduceTerrain.h"
#include "tritangent.h"

using namespace hk_reduce;

namespace {

struct TerrainOutputTest : ::testing::Test {
	GMesh mesh{}, out{};
	ReduceContext *tc = nullptr;
	void SetUp() override { Earray_InitSystem(); }
	void TearDown() override { reset(); }
	void reset()
	{
		if (tc)
			destroyGraph(tc);
		tc = nullptr;
		gmeshFreeData(&mesh);
		gmeshFreeData(&out);
	}
	void open(bool costs = true)
	{
		Params p;
		p.terrain = true;
		tc = buildGraph(&mesh, p);
		if (costs)
			computeInitialCosts(tc);
		tc->target_error = 1.0f;
	}
	int cornerOf(int t, int v) const
	{
		for (int k = 0; k < 3; k++)
			if (mesh.tris[t].idx[k] == v)
				return k;
		return -1;
	}
	int anyTriAt(int v) const
	{
		for (int t = 0; t < mesh.tri_count; t++)
			if (cornerOf(t, v) >= 0)
				return t;
		return -1;
	}
};

float roofHeight(float z, float slope) { return 10.0f - slope * fabsf(z - 4.0f); }

} // namespace

TEST(TerrainProjection, AxisMaskAndChoiceTable)
{
	const float s = 0.70710678f;
	struct Case {
		Vec3 n;
		float w[3];
		int mask, dir;
	} cases[] = {
		{{0, 1, 0}, {100, 0, 100}, 2, 1},        // top faces: y whatever the weights
		{{0.3f, 0.9f, 0.3f}, {50, 1, 50}, 2, 1}, // only |y| above 0.407
		{{1, 0, 0}, {0, 100, 0}, 1, 0},
		{{0, 0, -1}, {0, 100, 0}, 4, 2},
		{{0, 0, 0}, {5, 5, 5}, 2, 1}, // no axis counts as y
		{{s, s, 0}, {10, 1, 1}, 3, 0},   // the heavier of x and y wins clearly
		{{s, s, 0}, {1, 10, 1}, 3, 1},
		{{s, s, 0}, {0, 0, 0}, 3, 1},    // nothing under it: the axis table
		{{s, s, 0}, {2, 2, 0}, 3, 0},    // a tie keeps the lower direction
		{{s, s, 0}, {1, 1, 10}, 3, 2},   // z outweighs everything
		{{s, 0, s}, {3, 2.5f, 1}, 5, 0}, // not clearly ahead, but allowed
		{{s, 0, s}, {1, 3, 2.5f}, 5, 2}, // y leads but is not allowed: the next
		{{s, 0, s}, {1, 3, 3}, 5, 2},
		{{0.6f, 0.6f, 0.6f}, {4, 3, 0}, 7, 0},
		{{0.6f, 0.6f, 0.6f}, {0, 0, 0}, 7, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.n[0] << "," << c.n[1] << "," << c.n[2] << " w " << c.w[0] << "," << c.w[1]
										<< "," << c.w[2]);
		EXPECT_EQ(normalAxisMask(c.n), c.mask);
		EXPECT_EQ(chooseTerrainProjection(c.w, c.n), c.dir);
	}
	// The mask threshold is strict.
	Vec3 edge = {0.407f, 0.5f, 0};
	EXPECT_EQ(normalAxisMask(edge), (double)0.407f > 0.407 ? 3 : 2);
}

TEST(TerrainProjection, PlanarCoordinatesRangesAndFalloff)
{
	Vec2 uv;
	struct UvCase {
		int dir;
		float u, v;
	} uvs[] = {{0, -3.0f / 256, 2.0f / 256}, {1, -1.0f / 256, 3.0f / 256}, {2, -1.0f / 256, 2.0f / 256}};
	for (const UvCase &c : uvs) {
		terrainPlanarUV(uv, 1, 2, 3, c.dir);
		EXPECT_FLOAT_EQ(uv[0], c.u) << c.dir;
		EXPECT_FLOAT_EQ(uv[1], c.v) << c.dir;
	}
	struct RangeCase {
		float a, b, c;
		int lo, hi;
	} ranges[] = {{0.5f, 2.5f, 1, 0, 3}, {-1.5f, 0.2f, 0.1f, -2, 1}, {3, 3, 3, 3, 3}, {-0.0f, 7.9f, 2, 0, 8}};
	for (const RangeCase &c : ranges) {
		EXPECT_EQ(floorMin3(c.a, c.b, c.c), c.lo);
		EXPECT_EQ(ceilMax3(c.a, c.b, c.c), c.hi);
	}
	EXPECT_EQ(terrainClampCell(-2, 256), 0);
	EXPECT_EQ(terrainClampCell(300, 256), 255);
	EXPECT_EQ(terrainClampCell(17, 256), 17);
	struct FalloffCase {
		float extent, fullDeg, zeroDeg;
	} falloffs[] = {{100, 65, 75}, {256, 65, 75}, {257, 85, 90}, {512, 85, 90}, {1024, 88, 90}, {4096, 89, 90}};
	for (const FalloffCase &c : falloffs) {
		float fmin, fmax;
		terrainNormalFalloff(c.extent, &fmin, &fmax);
		EXPECT_FLOAT_EQ(fmax, cosf(c.fullDeg * (3.1415927f / 180.0f))) << c.extent;
		EXPECT_FLOAT_EQ(fmin, cosf(c.zeroDeg * (3.1415927f / 180.0f))) << c.extent;
		EXPECT_LT(fmin, fmax);
	}
}

TEST_F(TerrainOutputTest, SmoothedNormalsBlendFacesWithinTheFalloff)
{
	// A roof along x: at a ridge vertex the other slope counts fully when
	// the slopes meet within 65 degrees and not at all from 75.
	const int n = 8;
	float fmin, fmax;
	terrainNormalFalloff(100, &fmin, &fmax);
	struct Case {
		float slope;
		bool blended;
	} cases[] = {{0.25f, true}, {0.5f, true}, {2.0f, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.slope);
		makeGrid(&mesh, n, 1.0f, [&](float, float z) { return roofHeight(z, c.slope); });
		open(false);
		const int ridge = 4 * (n + 1) + 3;
		int t = -1;
		// A triangle of the lower-z slope at the ridge vertex.
		for (int i = 0; i < mesh.tri_count && t < 0; i++) {
			int k = cornerOf(i, ridge);
			if (k >= 0 && tc->triinfos[i].normal[2] < 0)
				t = i;
		}
		ASSERT_GE(t, 0);
		Vec3 nrm;
		smoothTerrainNormal(nrm, tc, t, cornerOf(t, ridge), fmin, fmax);
		EXPECT_NEAR(lengthVec3(nrm), 1.0f, 1e-5);
		if (c.blended) {
			// Symmetric fan: straight up.
			EXPECT_NEAR(nrm[0], 0, 1e-4);
			EXPECT_NEAR(nrm[1], 1, 1e-4);
			EXPECT_NEAR(nrm[2], 0, 1e-4);
		} else {
			// Only its own slope.
			EXPECT_NEAR(dotVec3(nrm, tc->triinfos[t].normal), 1.0f, 1e-5);
		}
		reset();
	}
	// A flat interior vertex of a flat grid: up, whatever the triangle sizes.
	makeGrid(&mesh, n, 1.0f, [](float, float) { return 0.0f; });
	mesh.positions[4 * (n + 1) + 5][0] = 4.7f; // uneven fan areas
	open(false);
	Vec3 nrm;
	int v = 4 * (n + 1) + 4, t = anyTriAt(v);
	smoothTerrainNormal(nrm, tc, t, cornerOf(t, v), fmin, fmax);
	EXPECT_NEAR(nrm[1], 1.0f, 1e-6);
}

TEST_F(TerrainOutputTest, FanWeightsFollowTheAngleFalloffAndTheAreaRatio)
{
	// A border fan at the origin: t faces up; u turns 60 degrees about
	// their shared edge (full weight, however small it is); w turns 70
	// degrees from u (between the limits: partial weight, scaled down by
	// a smaller area).
	float fmin, fmax;
	terrainNormalFalloff(100, &fmin, &fmax);
	const float deg = 3.1415927f / 180.0f;
	struct Case {
		float uLength, wLength;
	} cases[] = {{1.0f, 0.5f}, {0.01f, 0.5f}, {1.0f, 2.0f}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.uLength << " " << c.wLength);
		Vec3 nt = {0, 1, 0}, nu = {sinf(60 * deg), cosf(60 * deg), 0};
		Vec3 e = {-cosf(60 * deg), sinf(60 * deg), 0}; // the u-w edge
		Vec3 nw = {nu[0] * cosf(70 * deg), nu[1] * cosf(70 * deg), -sinf(70 * deg)};
		Vec3 p4;
		crossVec3(e, nw, p4);
		gmeshSetUsageBits(&mesh, USE_POSITIONS);
		gmeshSetVertCount(&mesh, 5);
		setVec3(mesh.positions[0], 0, 0, 0);
		setVec3(mesh.positions[1], 1, 0, 0);
		setVec3(mesh.positions[2], 0, 0, 1);
		scaleVec3(e, c.uLength, mesh.positions[3]);
		scaleVec3(p4, c.wLength, mesh.positions[4]);
		gmeshSetTriCount(&mesh, 3);
		mesh.tris[0] = GTriangle{{0, 2, 1}, 0}; // t
		mesh.tris[1] = GTriangle{{0, 3, 2}, 0}; // u
		mesh.tris[2] = GTriangle{{0, 4, 3}, 0}; // w
		open(false);
		for (int t = 0; t < 3; t++)
			ASSERT_FALSE(tc->triinfos[t].flags & TRIINFO_IS_DEAD);
		ASSERT_NEAR(dotVec3(tc->triinfos[1].normal, nu), 1.0f, 1e-5);
		ASSERT_NEAR(dotVec3(tc->triinfos[2].normal, nw), 1.0f, 1e-5);
		float cw = (cosf(70 * deg) - fmin) / (fmax - fmin);
		float r = std::min(1.0f, c.wLength);
		float weightW = (1 - cw) * cw * r + cw;
		Vec3 expect;
		addVec3(nt, nu, expect);
		Vec3 add;
		scaleVec3(nw, weightW, add);
		addVec3(expect, add, expect);
		normalizeVec3(expect);
		Vec3 nrm;
		smoothTerrainNormal(nrm, tc, 0, 0, fmin, fmax);
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(nrm[j], expect[j], 1e-4) << j;
		reset();
	}
}

TEST_F(TerrainOutputTest, ReducedFlatTerrainIsRebuiltWithTopProjections)
{
	const int n = 6;
	const float step = 4.0f;
	makeFlatGrid(&mesh, n, step);
	open();
	reduceWhile(tc, 1.0f);
	ASSERT_LE(tc->live_tris, 4);
	std::vector<float> grid(16 * 16 * 3, 0.0f);
	buildTerrainOutput(tc, &out, grid.data(), 16, 1.0f / 2.0f);
	EXPECT_EQ(out.tri_count, tc->live_tris);
	EXPECT_TRUE(out.usagebits & USE_TEX1S);
	EXPECT_TRUE(out.usagebits & USE_NORMALS);
	// Welded: one output vertex per position.
	std::set<std::pair<float, float>> positions;
	for (int v = 0; v < out.vert_count; v++)
		positions.insert({out.positions[v][0], out.positions[v][2]});
	EXPECT_EQ((int)positions.size(), out.vert_count);
	for (int t = 0; t < out.tri_count; t++) {
		EXPECT_EQ(out.tris[t].tex_id, 1);
		for (int k = 0; k < 3; k++) {
			int v = out.tris[t].idx[k];
			EXPECT_FLOAT_EQ(out.tex1s[v][0], -out.positions[v][0] / 256);
			EXPECT_FLOAT_EQ(out.tex1s[v][1], out.positions[v][2] / 256);
			EXPECT_NEAR(out.normals[v][1], 1.0f, 1e-6);
		}
	}
}

TEST_F(TerrainOutputTest, CoverageDecidesBetweenAllowedSideProjections)
{
	// One triangle leaning 45 degrees between x and y (mask 3) over cells
	// 0..3 of a 4x4 grid; the coverage under it picks the direction.
	struct Case {
		int heavy; // entry filled in every cell, -1 none
		int dir;
	} cases[] = {{0, 0}, {1, 1}, {2, 2}, {-1, 1}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.heavy);
		gmeshSetUsageBits(&mesh, USE_POSITIONS);
		gmeshSetVertCount(&mesh, 3);
		setVec3(mesh.positions[0], 0, 3, 0);
		setVec3(mesh.positions[1], 0, 3, 3);
		setVec3(mesh.positions[2], 3, 0, 0);
		gmeshSetTriCount(&mesh, 1);
		mesh.tris[0] = GTriangle{{0, 1, 2}, 0};
		open(false);
		ASSERT_EQ(normalAxisMask(tc->triinfos[0].normal), 3);
		std::vector<float> grid(4 * 4 * 3, 0.0f);
		if (c.heavy >= 0)
			for (int cell = 0; cell < 16; cell++)
				grid[cell * 3 + c.heavy] = 1.0f;
		buildTerrainOutput(tc, &out, grid.data(), 4, 1.0f);
		ASSERT_EQ(out.tri_count, 1);
		EXPECT_EQ(out.tris[0].tex_id, c.dir);
		reset();
	}
}

TEST_F(TerrainOutputTest, TrianglesBeyondTheGridUseTheBorderCellsOnly)
{
	// The triangle's shadow runs from -2 to 6 cells on a 4x4 grid; only the
	// grid's own cells can weigh, and the weights read stay inside the grid.
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 3);
	setVec3(mesh.positions[0], -2, 6, -2);
	setVec3(mesh.positions[1], -2, 6, 6);
	setVec3(mesh.positions[2], 6, -2, -2);
	gmeshSetTriCount(&mesh, 1);
	mesh.tris[0] = GTriangle{{0, 1, 2}, 0};
	open(false);
	// Cell (0, 3) lies half under the triangle; fill direction 0 there and a
	// guard value beside the grid.
	std::vector<float> grid(4 * 4 * 3 + 3, 0.0f);
	grid[(3 * 4 + 0) * 3 + 0] = 1.0f;
	grid[4 * 4 * 3 + 1] = 1e6f; // beyond the last cell: must never count
	buildTerrainOutput(tc, &out, grid.data(), 4, 1.0f);
	ASSERT_EQ(out.tri_count, 1);
	EXPECT_EQ(out.tris[0].tex_id, 0);
}

TEST_F(TerrainOutputTest, WeldedCornersAverageTheirVarcolors)
{
	// Two up-facing triangles sharing an edge through separate vertices whose
	// varcolors differ: the output welds them and averages the bytes.
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_VARCOLORS);
	gmeshSetVarColorSize(&mesh, 2);
	gmeshSetVertCount(&mesh, 6);
	float P[6][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
	uint8_t C[6][2] = {{5, 5}, {10, 20}, {100, 0}, {200, 50}, {30, 60}, {7, 7}};
	for (int v = 0; v < 6; v++) {
		setVec3(mesh.positions[v], P[v][0], P[v][1], P[v][2]);
		memcpy(&mesh.varcolors[v * 2], C[v], 2);
	}
	gmeshSetTriCount(&mesh, 2);
	mesh.tris[0] = GTriangle{{0, 1, 2}, 0};
	mesh.tris[1] = GTriangle{{3, 4, 5}, 0};
	open(false);
	std::vector<float> grid(4 * 4 * 3, 0.0f);
	buildTerrainOutput(tc, &out, grid.data(), 4, 1.0f);
	ASSERT_EQ(out.tri_count, 2);
	ASSERT_EQ(out.vert_count, 4);
	ASSERT_EQ(out.varcolor_size, 2);
	struct Expect {
		float x, z;
		uint8_t a, b;
	} expects[] = {{0, 0, 5, 5}, {0, 1, 20, 40}, {1, 0, 150, 25}, {1, 1, 7, 7}};
	for (const Expect &e : expects) {
		int found = 0;
		for (int v = 0; v < out.vert_count; v++)
			if (out.positions[v][0] == e.x && out.positions[v][2] == e.z) {
				found++;
				EXPECT_EQ(out.varcolors[v * 2], e.a) << e.x << "," << e.z;
				EXPECT_EQ(out.varcolors[v * 2 + 1], e.b) << e.x << "," << e.z;
			}
		EXPECT_EQ(found, 1);
	}
}

TEST_F(TerrainOutputTest, ReducedRoofKeepsItsRidgeAndSplitsNormalsOnSteepSlopes)
{
	const int n = 8;
	for (float slope : {0.5f, 2.0f}) {
		SCOPED_TRACE(slope);
		makeGrid(&mesh, n, 1.0f, [slope](float, float z) { return roofHeight(z, slope); });
		open();
		reduceWhile(tc, 1e-3f);
		EXPECT_LE(tc->live_tris, 6);
		std::vector<float> grid(16 * 16 * 3, 0.0f);
		buildTerrainOutput(tc, &out, grid.data(), 16, 1.0f);
		ASSERT_EQ(out.tri_count, tc->live_tris);
		int ridgeVerts = 0;
		std::set<float> ridgeXs;
		for (int v = 0; v < out.vert_count; v++) {
			EXPECT_NEAR(out.positions[v][1], roofHeight(out.positions[v][2], slope), 1e-4);
			if (out.positions[v][2] != 4.0f)
				continue;
			ridgeVerts++;
			ridgeXs.insert(out.positions[v][0]);
			if (slope < 1)
				EXPECT_NEAR(out.normals[v][1], 1.0f, 1e-4); // both slopes blend
			else
				EXPECT_LT(out.normals[v][1], 0.5f); // each slope keeps its own
		}
		// Gentle: one vertex per ridge position; steep: one per slope.
		EXPECT_GE(ridgeXs.size(), 2u);
		EXPECT_EQ(ridgeVerts, (int)ridgeXs.size() * (slope < 1 ? 1 : 2));
		reset();
	}
}

TEST(TerrainGrid, CornerNormalsWeighTheSixTrianglesAroundAVertex)
{
	// A 3x3-vertex patch (2x2 cells, 8 triangles) with its neighbours.
	const int n = 3;
	Vec3 up = {0, 1, 0};
	std::vector<Vec3> patch(8), row(4), col(4), corner(2);
	auto fill = [&](std::vector<Vec3> &a) {
		for (Vec3 &v : a)
			copyVec3(up, v);
	};
	fill(patch);
	fill(row);
	fill(col);
	fill(corner);
	TerrainPatchNormals all{};
	for (int i = 0; i < 9; i++)
		all.cells[i] = i == 4 ? patch.data() : (i == 1 || i == 7) ? row.data() : (i == 3 || i == 5) ? col.data() : corner.data();
	Vec3 out;
	// Interior vertex (1, 1), seen from cell (0, 0) half 0... any view.
	for (int half = 0; half < 2; half++)
		for (int c = 0; c < 3; c++) {
			gridCornerNormal(out, &all, 0, 1, 1, half, c, n);
			EXPECT_NEAR(out[1], 1.0f, 1e-6);
		}
	// Tilt one triangle of the six around (1, 1): cell (1, 1) half 0.
	const float t30[3] = {0.5f, 0.8660254f, 0};
	const float t80[3] = {0.98480775f, 0.17364818f, 0};
	for (const float *tilt : {t30, t80}) {
		copyVec3(tilt, patch[(1 * 2 + 1) * 2 + 0]);
		// Seen from cell (0, 0) half 1 (own triangle 0).
		gridCornerNormal(out, &all, (0 * 2 + 0) * 2 + 1, 1, 1, 1, 0, n);
		Vec3 expect = {0, 5, 0};
		if (tilt == t30)
			addVec3(expect, tilt, expect); // within 55 degrees: full weight
		normalizeVec3(expect);
		EXPECT_NEAR(out[0], expect[0], 1e-5);
		EXPECT_NEAR(out[1], expect[1], 1e-5);
	}
	// At the patch corner (0, 0) without neighbours only the two halves of
	// the patch's first cell count.
	TerrainPatchNormals alone{};
	alone.cells[4] = patch.data();
	copyVec3(t30, patch[0]);
	gridCornerNormal(out, &alone, 0, 0, 0, 0, 0, n);
	Vec3 expect;
	addVec3(t30, up, expect);
	normalizeVec3(expect);
	EXPECT_NEAR(out[0], expect[0], 1e-5);
	EXPECT_NEAR(out[1], expect[1], 1e-5);
}

TEST(TerrainGrid, DirectionMasksResolve)
{
	// n = 3: 2x2 cells, 8 triangles. Triangle order: (cell z·2 + x)·2 + half.
	struct Case {
		const char *what;
		uint8_t in[8];
		uint8_t out[8];
	} cases[] = {
		{"all top", {2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1}},
		{"undecided next to a top face becomes top", {2, 7, 7, 7, 7, 7, 7, 7}, {1, 1, 1, 1, 1, 1, 1, 1}},
		{"x or y beside a side face drops y", {1, 3, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
		{"x-or-z takes a neighbouring x", {1, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 0, 0, 0, 0}},
		{"x-or-z takes a neighbouring z", {5, 5, 5, 5, 5, 5, 5, 4}, {2, 2, 2, 2, 2, 2, 2, 2}},
		{"x-or-z alone", {5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 0, 0, 0, 0}},
		{"y or z next to y", {6, 2, 4, 4, 4, 4, 4, 4}, {1, 1, 2, 2, 2, 2, 2, 2}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		uint8_t dirs[8];
		memcpy(dirs, c.in, 8);
		resolveGridDirs(dirs, 3);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(dirs[i], c.out[i]) << i;
	}
	HkAssertRecorder rec;
	uint8_t zero[8] = {0, 1, 1, 1, 1, 1, 1, 1};
	resolveGridDirs(zero, 3);
	EXPECT_TRUE(rec.raised("dir3 != 0"));
}

TEST(TerrainReduction, CoverageOfTheUnreducedMeshDecidesAmbiguousSlopes)
{
	// A 45-degree ramp along x between two plateaus. Its triangles lean
	// between x and y (mask 3), so the projection they had before the
	// reduction, measured on the coverage grid, decides their output.
	Earray_InitSystem();
	for (int rampDir : {0, 1}) {
		SCOPED_TRACE(rampDir);
		const int n = 12;
		GMesh mesh{}, out{};
		makeGrid(&mesh, n, 1.0f, [](float x, float) { return x < 4 ? 0.0f : x > 8 ? 4.0f : x - 4.0f; });
		for (int t = 0; t < mesh.tri_count; t++) {
			const int *c = mesh.tris[t].idx;
			Vec3 nrm;
			triangleNormalArea(mesh.positions[c[0]], mesh.positions[c[1]], mesh.positions[c[2]], nrm);
			mesh.tris[t].tex_id = (uint16_t)(normalAxisMask(nrm) == 3 ? rampDir : 1);
		}
		// The coverage pass: each triangle's x-z shadow per cell, into the
		// entry of its projection; then all projections alike.
		const int gridSize = 16;
		std::vector<float> grid(gridSize * gridSize * 3, 0.0f);
		for (int t = 0; t < mesh.tri_count; t++) {
			const int *c = mesh.tris[t].idx;
			Vec2 s[3];
			for (int k = 0; k < 3; k++) {
				s[k][0] = mesh.positions[c[k]][0];
				s[k][1] = mesh.positions[c[k]][2];
			}
			for (int z = terrainClampCell(floorMin3(s[0][1], s[1][1], s[2][1]), gridSize);
				 z <= terrainClampCell(ceilMax3(s[0][1], s[1][1], s[2][1]), gridSize); z++)
				for (int x = terrainClampCell(floorMin3(s[0][0], s[1][0], s[2][0]), gridSize);
					 x <= terrainClampCell(ceilMax3(s[0][0], s[1][0], s[2][0]), gridSize); x++) {
					Vec2 lo = {(float)x, (float)z}, hi = {(float)x + 1, (float)z + 1};
					grid[(z * gridSize + x) * 3 + mesh.tris[t].tex_id] += triAreaInBox2D(s[0], s[1], s[2], lo, hi);
				}
			mesh.tris[t].tex_id = 0;
		}
		ReduceContext *tc = createReduceContext(&mesh, 0, 0, 0, 1);
		tc->target_error = 1.0f;
		for (SEdge *s; (s = pickNextEdge(tc)) != nullptr && s->cost < 1e-3f;) {
			ReduceInstruction *ri = collapseEdge(tc, s);
			if (ri)
				freeReduceInstruction(tc, ri);
		}
		EXPECT_LT(tc->live_tris, mesh.tri_count / 4);
		buildTerrainOutput(tc, &out, grid.data(), gridSize, 1.0f);
		int ramp = 0;
		for (int t = 0; t < out.tri_count; t++) {
			const int *c = out.tris[t].idx;
			Vec3 nrm;
			triangleNormalArea(out.positions[c[0]], out.positions[c[1]], out.positions[c[2]], nrm);
			bool onRamp = normalAxisMask(nrm) == 3;
			ramp += onRamp;
			EXPECT_EQ(out.tris[t].tex_id, onRamp ? rampDir : 1) << t;
			// The planar coordinates follow the chosen projection.
			Vec2 uv;
			terrainPlanarUV(uv, out.positions[c[0]][0], out.positions[c[0]][1], out.positions[c[0]][2], out.tris[t].tex_id);
			EXPECT_EQ(out.tex1s[c[0]][0], uv[0]);
			EXPECT_EQ(out.tex1s[c[0]][1], uv[1]);
		}
		EXPECT_GT(ramp, 0);
		destroyReduceContext(tc);
		gmeshFreeData(&mesh);
		gmeshFreeData(&out);
	}
}
