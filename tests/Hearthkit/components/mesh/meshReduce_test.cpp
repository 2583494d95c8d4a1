// The mesh reduction entry: refusals, the stop rules of the own reducer,
// the normal offset with kept borders, a destination equal to the source,
// the terrain coverage grid and the floating-point control word.

#include <math.h>
#include <string.h>
#include <string>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_meshshapes.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "GenericMeshSimplygon.h"
#include "SimplygonSDK.h"
#include "hearthkit.h"
#include "mathutil.h"
#include "meshReduce.h"
#include "scratchstack.h"
#include "tritangent.h"

namespace {

using hk_reduce::makeGrid;
using hk_shapes::closedAndManifold;
using hk_shapes::makeSphere;

struct MeshReduce : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

// With the SDK stand-in loaded and enabled for the test.
struct MeshReduceSdk : ::testing::Test {
	// Held across the test because the code under test can change the flag itself: a failed load
	// sets simplygonEnabled to 0.
	int savedEnabled = 0;
	void SetUp() override
	{
		Earray_InitSystem();
		hearthkitDoAutoRuns();
		savedEnabled = simplygonEnabled;
		simplygonSetEnabled(true);
		simplygonStandInClearReductions();
	}
	void TearDown() override
	{
		// The failure switches go first and the remembered load failure after them. A failed load
		// is otherwise never tried again, which would leave later tests without the SDK.
		simplygonStandInSetLoadFails(false);
		simplygonStandInSetEmptyResults(false);
		simplygonForgetFailedLoadForTest();
		simplygonEnabled = savedEnabled;
	}
};

// Everything not set here is zero, so terrain, keep_borders, optimal_placement and normal_offset
// are off until a test turns them on. The default error bound of 1 does not stop a reduction,
// since returned errors lie between 0 and 1. The name turns up in the messages and the filename as
// the datafile of a refusal.
GMeshReduceParams paramsFor(ReductionMethod method, float targetTris, float targetError = 1.0f)
{
	GMeshReduceParams p = {};
	p.disable_simplygon = 1;
	p.method = method;
	p.target_tris = targetTris;
	p.target_error = targetError;
	p.name = "testmodel";
	p.filename = "test.geo";
	return p;
}

// Twenty varcolors are the most the entry accepts. At 21 it refuses, and the terrain flag only
// selects the wording. A row with a null message is the accepted case.
TEST_F(MeshReduce, TooManyVarColorsGiveAnEmptyMeshAndTheMessage)
{
	struct Row {
		int varcolors;
		int terrain;
		const char *message;
	} rows[] = {
		{20, 0, nullptr},
		{21, 0, "Too many varcolors in model testmodel. Returning empty model from gmeshReduce!"},
		{21, 1, "Too many materials on terrain in section testmodel. Returning empty model from gmeshReduce!"},
	};
	for (const Row &r : rows) {
		GMesh src = {};
		makeGrid(
			&src, 3, 1.0f, [](float, float) { return 0.0f; }, USE_VARCOLORS);
		gmeshSetVarColorSize(&src, r.varcolors);
		GMesh dst = {};
		// Filling the destination first shows that a refusal clears it: a count of 0 and null
		// positions could otherwise just be the zeroed start state.
		makeSphere(&dst, 6, 3, 1.0f); // former contents
		GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 4);
		p.terrain = (uint8_t)r.terrain;
		HkAssertRecorder rec;
		float e = gmeshReduce(&dst, &src, &p, nullptr);
		if (r.message) {
			// A refusal returns the largest error, 1, which tells it apart from an empty source,
			// where the result is 0.
			EXPECT_EQ(e, 1.0f);
			EXPECT_EQ(dst.tri_count, 0);
			EXPECT_EQ(dst.positions, nullptr);
			ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
			EXPECT_STREQ(rec.last().msg, r.message);
			EXPECT_STREQ(rec.last().datafile, "test.geo");
		} else {
			EXPECT_EQ(rec.count(), 0);
			EXPECT_LE(dst.tri_count, 4);
			EXPECT_GT(dst.tri_count, 0);
			EXPECT_EQ(dst.varcolor_size, 20);
		}
		gmeshFreeData(&dst);
		gmeshFreeData(&src);
	}
}

// Each row pairs a method and its two targets with the range of triangle counts it may end in. The
// same source serves every row, so the reducer must leave it untouched, which the last check
// confirms.
TEST_F(MeshReduce, StopRulesOfTheOwnReducer)
{
	GMesh src = {};
	makeSphere(&src, 16, 8, 1.0f, USE_NORMALS);
	const int full = src.tri_count;
	struct Row {
		// The lower bounds allow for the final collapse overshooting: the last count above a
		// target of 100 is at least 101, and a collapse that removes four triangles from there
		// leaves 97. The range 37 to 40 follows from 41 in the same way.
		ReductionMethod method;
		float tris, error;
		int minTris, maxTris;
	} rows[] = {
		{TRICOUNT_RMETHOD, (float)full, 1.0f, full, full}, // nothing to do
		{TRICOUNT_RMETHOD, 1000.0f, 1.0f, full, full},
		{TRICOUNT_RMETHOD, 100.0f, 1.0f, 97, 100},           // stops at the first count at or below
		{TRICOUNT_RMETHOD, 40.0f, 0.0f, 37, 40},             // the error bound plays no part
		{ERROR_RMETHOD, 0.0f, 0.0f, full, full},             // every collapse costs something
		{TRICOUNT_AND_ERROR_RMETHOD, 100.0f, 0.0f, 97, 100}, // down to the count, then no further at error 0
		{COLLAPSE_COUNT_RMETHOD, 0.0f, 0.0f, 1, 20},         // until nothing can be picked
		{TRICOUNT_AND_ERROR_RMETHOD, 100.0f, 1.0f, 1, 20},   // no error exceeds 1
	};
	for (const Row &r : rows) {
		GMesh dst = {};
		GMeshReduceParams p = paramsFor(r.method, r.tris, r.error);
		p.optimal_placement = 1;
		float e = gmeshReduce(&dst, &src, &p, nullptr);
		EXPECT_GE(dst.tri_count, r.minTris) << r.method << " " << r.tris << " " << r.error;
		EXPECT_LE(dst.tri_count, r.maxTris) << r.method << " " << r.tris << " " << r.error;
		EXPECT_GE(e, 0.0f);
		EXPECT_LE(e, 1.0f);
		// The returned error is nonzero even where no triangle was removed, because it includes
		// the super edge that was picked and then not collapsed. A caller can't take an error
		// above 0 as proof that the mesh changed.
		if (r.method == ERROR_RMETHOD || r.maxTris == full) {
			EXPECT_GT(e, 0.0f) << "the error of the first super edge picked";
		}
		std::string why;
		// Rows that run until nothing can be picked may end with a handful of triangles, and fewer
		// than four can't enclose a volume, so the closedness check applies only from 8 up.
		if (dst.tri_count >= 8) {
			EXPECT_TRUE(closedAndManifold(&dst, &why)) << why << " " << r.method << " " << r.tris;
		}
		gmeshFreeData(&dst);
	}
	EXPECT_EQ(src.tri_count, full); // only read
	gmeshFreeData(&src);
}

// The source has usage bits but no vertices or triangles. Both the collapse loop and the offset
// step are requested, and neither may raise a report or produce an error value.
TEST_F(MeshReduce, AnEmptyMeshGivesAnEmptyResult)
{
	GMesh src = {}, dst = {};
	gmeshSetUsageBits(&src, USE_POSITIONS | USE_NORMALS);
	GMeshReduceParams p = paramsFor(COLLAPSE_COUNT_RMETHOD, 0.0f);
	p.normal_offset = 1.0f;
	HkAssertRecorder rec;
	EXPECT_EQ(gmeshReduce(&dst, &src, &p, nullptr), 0.0f);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(dst.tri_count, 0);
	EXPECT_EQ(dst.vert_count, 0);
	gmeshFreeData(&dst);
	gmeshFreeData(&src);
}

TEST_F(MeshReduce, ErrorsGrowWithTheReductionAndMatchTheBound)
{
	GMesh src = {};
	makeSphere(&src, 16, 8, 1.0f);
	float prev = 0.0f;
	// One above the full count, so the strict comparison below also holds for a first target that
	// removes nothing.
	int prevTris = src.tri_count + 1;
	for (float target : {200.0f, 120.0f, 60.0f, 20.0f}) {
		GMesh dst = {};
		GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, target);
		float e = gmeshReduce(&dst, &src, &p, nullptr);
		EXPECT_GE(e, prev) << target;
		EXPECT_LT(dst.tri_count, prevTris);
		prev = e;
		prevTris = dst.tri_count;

		// Reducing by that error as the bound stops no later.
		GMesh byError = {};
		// The error of the count-driven run becomes the bound of a second run. That run goes on
		// while errors stay within the bound and returns the first one beyond it, hence e2 is
		// strictly greater than e.
		GMeshReduceParams q = paramsFor(ERROR_RMETHOD, 0, e);
		float e2 = gmeshReduce(&byError, &src, &q, nullptr);
		EXPECT_GT(e2, e) << target;
		// Two triangles of slack, the number a single collapse takes out of a closed surface.
		EXPECT_LE(byError.tri_count, dst.tri_count + 2) << target;
		gmeshFreeData(&byError);
		gmeshFreeData(&dst);
	}
	gmeshFreeData(&src);
}

TEST_F(MeshReduce, KeptBordersKeepEveryBorderVertexAndOpenBordersAreSimplified)
{
	for (int keep = 0; keep < 2; keep++) {
		GMesh src = {};
		// The height is curved inside, but each side of the border is a straight line: at x = 8 it
		// is 0.4 z. Border vertices are therefore cheap to remove unless they are kept.
		makeGrid(&src, 8, 1.0f, [](float x, float z) { return 0.05f * x * z; });
		GMeshReduceParams p = paramsFor(COLLAPSE_COUNT_RMETHOD, 0.0f);
		p.keep_borders = (uint8_t)keep;
		GMesh dst = {};
		gmeshReduce(&dst, &src, &p, nullptr);
		EXPECT_LT(dst.tri_count, 64);
		int onBorder = 0;
		for (int v = 0; v < dst.vert_count; v++) {
			const float *q = dst.positions[v];
			// Exact comparison is intended. The grid puts its border on whole coordinates, and a
			// kept vertex must not move by even a rounding step.
			onBorder += q[0] == 0 || q[0] == 8 || q[2] == 0 || q[2] == 8;
		}
		if (keep) {
			// A grid of 8 cells a side has 4 * 8 = 32 border vertices, with each corner counted
			// once.
			EXPECT_EQ(onBorder, 32);
		} else {
			EXPECT_LT(onBorder, 32);
		}
		gmeshFreeData(&dst);
		gmeshFreeData(&src);
	}
}

TEST_F(MeshReduce, TextureSeamsStayApart)
{
	GMesh src = {};
	makeSphere(&src, 16, 8, 1.0f, USE_TEX1S, true);
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 60.0f);
	p.optimal_placement = 1;
	GMesh dst = {};
	gmeshReduce(&dst, &src, &p, nullptr);
	EXPECT_LE(dst.tri_count, 60);
	std::string why;
	EXPECT_TRUE(closedAndManifold(&dst, &why)) << why;
	// No triangle reaches across the seam from u near 0 to u near 1, and the
	// seam's two sides keep their coordinates.
	int atZero = 0, atOne = 0;
	for (int t = 0; t < dst.tri_count; t++) {
		// The start values lie outside the 0 to 1 range of u. A triangle whose corners were all
		// skipped gives -1 - 2 = -3 and passes.
		float lo = 2, hi = -1;
		for (int k = 0; k < 3; k++) {
			int v = dst.tris[t].idx[k];
			if (fabsf(dst.positions[v][1]) > 0.99f)
				continue; // the poles carry u = 0 for every longitude
			lo = fminf(lo, dst.tex1s[v][0]);
			hi = fmaxf(hi, dst.tex1s[v][0]);
		}
		// A triangle joined across the seam would span nearly the whole range, for example from
		// 0.05 to 0.95, while one that stays on its side may still be fairly wide after the
		// reduction. The limit of 0.6 separates the two.
		EXPECT_LT(hi - lo, 0.6f) << t;
	}
	for (int v = 0; v < dst.vert_count; v++) {
		// The poles are left out because their u of 0 would satisfy the count even if the seam's
		// zero side had been lost. The side at 1 needs no such exception.
		atZero += dst.tex1s[v][0] == 0.0f && fabsf(dst.positions[v][1]) < 0.99f;
		atOne += dst.tex1s[v][0] == 1.0f;
	}
	EXPECT_GT(atZero, 0);
	EXPECT_GT(atOne, 0);
	gmeshFreeData(&dst);
	gmeshFreeData(&src);
}

TEST_F(MeshReduce, NormalOffsetMovesInteriorVerticesAndKeepsBordersWhenAsked)
{
	for (int keep = 0; keep < 2; keep++) {
		GMesh src = {};
		makeGrid(&src, 4, 1.0f, [](float, float) { return 0.0f; });
		// A target above the source's count leaves the offset as the only change, so the vertices
		// can be compared with their known start positions.
		GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 1000.0f); // no collapse
		p.keep_borders = (uint8_t)keep;
		p.normal_offset = 0.25f;
		GMesh dst = {};
		gmeshReduce(&dst, &src, &p, nullptr);
		// 5 * 5 vertices for 4 cells a side; a different number would mean that something was
		// collapsed or split.
		ASSERT_EQ(dst.vert_count, 25);
		for (int v = 0; v < dst.vert_count; v++) {
			const float *q = dst.positions[v];
			bool border = q[0] == 0 || q[0] == 4 || q[2] == 0 || q[2] == 4;
			// The flat grid's normals point straight up, so the whole offset lands in y. With keep
			// set, the 16 border vertices stay at 0 and the 9 inner ones rise to 0.25.
			EXPECT_FLOAT_EQ(q[1], border && keep ? 0.0f : 0.25f) << q[0] << "," << q[2] << " keep " << keep;
		}
		gmeshFreeData(&dst);
		gmeshFreeData(&src);
	}
	// On a closed mesh the offset pushes every vertex out along the
	// averaged face normals, shared by vertices at one position.
	GMesh sphere = {};
	// Texture coordinates can give one position several vertices. If each moved along its own
	// normal, the surface would tear open there.
	makeSphere(&sphere, 12, 6, 1.0f, USE_TEX1S);
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 1000.0f);
	p.normal_offset = 0.5f;
	GMesh dst = {};
	gmeshReduce(&dst, &sphere, &p, nullptr);
	// Radius 1 plus offset 0.5 gives 1.5. The tolerance is needed because averaged face normals
	// only approximate the direction away from the centre.
	for (int v = 0; v < dst.vert_count; v++)
		EXPECT_NEAR(lengthVec3(dst.positions[v]), 1.5f, 0.02f) << v;
	gmeshFreeData(&dst);
	gmeshFreeData(&sphere);
}

TEST_F(MeshReduce, ADestinationEqualToTheSourceReceivesTheReducedMesh)
{
	GMesh m = {};
	makeSphere(&m, 16, 8, 1.0f);
	GMesh copy = {};
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 50.0f);
	// The run into a separate mesh has to come first, since the second call overwrites the source.
	// Both then start from identical input, so error and mesh must match exactly.
	float e1 = gmeshReduce(&copy, &m, &p, nullptr);
	float e2 = gmeshReduce(&m, &m, &p, nullptr);
	EXPECT_EQ(e1, e2);
	EXPECT_LE(m.tri_count, 50);
	EXPECT_TRUE(gmeshCompare(&m, &copy));
	gmeshFreeData(&copy);
	gmeshFreeData(&m);
}

TEST_F(MeshReduce, TheCallersControlWordIsKept)
{
	uint32_t saved = 0;
	// Round toward zero and single precision: not the default.
	fpuControlSaveAndSet(&saved, 0x30300u | FPU_EXCEPTIONS_ALL_MASKED, FPU_CONTROL_MASK_ALL);
	// Read back so that the later comparison uses the word really in force and not the constant
	// passed in.
	uint32_t mine = fpuControlGet();
	GMesh src = {};
	makeSphere(&src, 8, 4, 1.0f);
	GMesh dst = {};
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 10.0f);
	HkAssertRecorder rec;
	gmeshReduce(&dst, &src, &p, nullptr);
	EXPECT_EQ(fpuControlGet(), mine);
	EXPECT_EQ(rec.count(), 0);
	// Without this, later tests in the process would run with truncation and single precision. The
	// checks above are EXPECTs, which don't leave the test, so this line is reached even when one
	// fails.
	fpuControlSet(saved, FPU_CONTROL_MASK_ALL);
	gmeshFreeData(&dst);
	gmeshFreeData(&src);
}

// On entry tex_id holds a triangle's projection, 0 to 2, which selects one of three floats per
// grid cell. Areas are measured in scaled units, after multiplying the coordinates by the returned
// inverse cell edge.
TEST_F(MeshReduce, TerrainCoverageAddsEachTrianglesAreaPerCellAndProjection)
{
	GMesh m = {};
	gmeshSetUsageBits(&m, USE_POSITIONS);
	gmeshSetVertCount(&m, 7);
	// Cell edge 1 (extent below 256). Triangle 0 covers half of cell (2, 3);
	// triangle 1 (projection 2) spans cells x 0..1 at z 0; the dead one
	// covers nothing.
	const float p[7][3] = {{2, 0, 3}, {3, 0, 3}, {3, 0, 4}, {0, 0, 0}, {2, 0, 0}, {0, 0, 1}, {300, 0, 5}};
	for (int v = 0; v < 7; v++)
		setVec3(m.positions[v], p[v][0], p[v][1], p[v][2]);
	gmeshSetTriCount(&m, 3);
	m.tris[0] = GTriangle{{0, 1, 2}, 1};
	m.tris[1] = GTriangle{{3, 4, 5}, 2};
	m.tris[2] = GTriangle{{-1, -1, -1}, 0xFFFF};
	float inv = 0;
	float *grid = gmeshMeasureTerrainCoverage(&m, &inv);
	EXPECT_FLOAT_EQ(inv, 0.5f); // largest x 300: cell edge ceil(300 / 256) = 2
	// In units of 2: triangle 0 at (1..1.5, 1.5..2) covers 1/8 of cell (1, 1).
	auto at = [&](int x, int z, int k) { return grid[(z * GMESH_TERRAIN_COVERAGE_GRID + x) * 3 + k]; };
	// The scaled corners are (1, 1.5), (1.5, 1.5) and (1.5, 2), so the area is 0.5 * 0.5 / 2 =
	// 0.125.
	EXPECT_FLOAT_EQ(at(1, 1, 1), 0.125f);
	EXPECT_FLOAT_EQ(at(1, 1, 0), 0.0f);
	// Triangle 1 scaled: (0,0) (1,0) (0,0.5): area 0.25, all in cell (0, 0).
	EXPECT_FLOAT_EQ(at(0, 0, 2), 0.25f);
	// Triangle 1 touches this cell at the single point x = 1, which must add no area.
	EXPECT_FLOAT_EQ(at(1, 0, 2), 0.0f);
	// Measuring uses up the projection: live triangles come back with tex_id 0, while the dead one
	// keeps its marker. A second measurement needs the projections set again.
	EXPECT_EQ(m.tris[0].tex_id, 0);
	EXPECT_EQ(m.tris[1].tex_id, 0);
	EXPECT_EQ(m.tris[2].tex_id, 0xFFFF);
	ScratchFree(grid);

	// A triangle with a projection of 3 or more is a programming error.
	m.tris[0].tex_id = 3;
	HkAssertRecorder rec;
	grid = gmeshMeasureTerrainCoverage(&m, &inv);
	// The grid is still returned after the report, so it has to be released in this case too.
	EXPECT_TRUE(rec.raised("reduced_mesh.tris[i].tex_id < 3"));
	ScratchFree(grid);
	gmeshFreeData(&m);
}

TEST_F(MeshReduce, TerrainIsReducedWithinItsBordersAndStaysOneSided)
{
	GMesh src = {};
	makeGrid(&src, 12, 2.0f, [](float x, float z) { return 0.3f * sinf(x * 0.4f) + 0.2f * cosf(z * 0.3f); });
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 60.0f);
	p.terrain = 1;
	p.keep_borders = 1;
	GMesh dst = {};
	gmeshReduce(&dst, &src, &p, nullptr);
	// The bound is twice the target because kept borders limit how far the count can fall. With
	// all 4 * 12 = 48 border vertices in place, 46 triangles remain even without a single inner
	// vertex.
	EXPECT_LE(dst.tri_count, 120);
	EXPECT_GT(dst.tri_count, 0);
	for (int t = 0; t < dst.tri_count; t++) {
		Vec3 n;
		triangleNormalArea(dst.positions[dst.tris[t].idx[0]], dst.positions[dst.tris[t].idx[1]],
			dst.positions[dst.tris[t].idx[2]], n);
		// An upward normal on every triangle shows that no collapse folded the height field over.
		EXPECT_GT(n[1], 0.0f) << t;
	}
	gmeshFreeData(&dst);
	gmeshFreeData(&src);
}

TEST_F(MeshReduceSdk, OrdinaryMeshesGoToTheSdkUnlessDisabledOrTerrain)
{
	GMesh src = {};
	makeSphere(&src, 16, 8, 1.0f, USE_NORMALS);
	struct Row {
		uint8_t disable, terrain;
		bool sdk;
	} rows[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
	for (const Row &r : rows) {
		simplygonStandInClearReductions();
		GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 60.0f, 0.5f);
		p.disable_simplygon = r.disable;
		p.terrain = r.terrain;
		// 7 is a value the entry never writes. Finding it unchanged shows that the flag is set
		// only when the SDK did the work, so a caller must initialise it.
		int used = 7;
		GMesh dst = {};
		HkAssertRecorder rec;
		float e = gmeshReduce(&dst, &src, &p, &used);
		EXPECT_EQ(rec.count(), 0);
		EXPECT_EQ(used, r.sdk ? 1 : 7) << (int)r.disable << (int)r.terrain;
		EXPECT_EQ(simplygonStandInReductions().size(), r.sdk ? 1u : 0u);
		EXPECT_GT(dst.tri_count, 0);
		EXPECT_GE(e, 0.0f);
		gmeshFreeData(&dst);
	}
	gmeshFreeData(&src);
}

TEST_F(MeshReduceSdk, AFailedSdkReductionFallsBackToTheOwnReducer)
{
	simplygonStandInSetEmptyResults(true);
	GMesh src = {};
	makeSphere(&src, 16, 8, 1.0f);
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 60.0f, 0.5f);
	p.disable_simplygon = 0;
	int used = 0;
	GMesh dst = {};
	HkAssertRecorder rec;
	gmeshReduce(&dst, &src, &p, &used);
	EXPECT_EQ(used, 0);
	// The SDK path may raise reports of its own, so the expected message is searched for and not
	// assumed to be the last. Its datafile is the model name, unlike the refusals, which give the
	// filename.
	const HkRaised *report = nullptr;
	for (int i = 0; i < rec.count(); i++)
		if (!strcmp(rec.at(i).msg, "Simplygon failed to reduce a mesh: testmodel"))
			report = &rec.at(i);
	ASSERT_NE(report, nullptr);
	EXPECT_EQ(report->kind, HK_RAISED_ERROR);
	EXPECT_STREQ(report->datafile, "testmodel");
	EXPECT_LE(dst.tri_count, 60);
	// Together with the upper bound this shows that the own reducer ran to its target, and that
	// the SDK's empty result was not passed on.
	EXPECT_GT(dst.tri_count, 50);
	// One failed reduction leaves the SDK enabled; only a failed load turns it off.
	EXPECT_TRUE(simplygonIsEnabled());
	// Without a name the entry reports nothing of its own.
	rec.clear();
	p.name = nullptr;
	GMesh dst2 = {};
	gmeshReduce(&dst2, &src, &p, &used);
	EXPECT_EQ(rec.contains("Simplygon failed to reduce a mesh"), 0);
	gmeshFreeData(&dst2);
	gmeshFreeData(&dst);
	gmeshFreeData(&src);
}

TEST_F(MeshReduceSdk, AFailedLoadIsReportedOnceAndDisablesTheSdk)
{
	// An SDK that is already loaded would never reach the failing load, and an earlier remembered
	// failure would prevent the attempt. Both states are cleared before the first call.
	simplygonShutdown();
	simplygonStandInSetLoadFails(true);
	simplygonForgetFailedLoadForTest();
	GMesh src = {};
	makeSphere(&src, 16, 8, 1.0f);
	GMeshReduceParams p = paramsFor(TRICOUNT_RMETHOD, 60.0f, 0.5f);
	p.disable_simplygon = 0;
	HkAssertRecorder rec;
	// The first call reports and clears the enabled flag. The second goes straight to the own
	// reducer, which keeps the error count at 1.
	for (int call = 0; call < 2; call++) {
		GMesh dst = {};
		int used = 0;
		gmeshReduce(&dst, &src, &p, &used);
		EXPECT_EQ(used, 0);
		EXPECT_LE(dst.tri_count, 60);
		gmeshFreeData(&dst);
	}
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	const char *prefix = "Simplygon is enabled, but the library failed to load. Disabling Simplygon support. Falling "
						 "back on internal mesh reduction. Simplygon Log Dump : ";
	// Only the fixed beginning is compared, because the text goes on with whatever the log holds
	// at that moment.
	EXPECT_EQ(strncmp(rec.last().msg, prefix, strlen(prefix)), 0) << rec.last().msg;
	EXPECT_EQ(simplygonEnabled, 0);
	gmeshFreeData(&src);
}

} // namespace
