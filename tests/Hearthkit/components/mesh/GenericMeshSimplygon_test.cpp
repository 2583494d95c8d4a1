// GMesh to SDK geometry and back (material remap, stream selection, range
// check, lossless round trip) and GMesh reduction through the SDK (the
// deviation handed over, retries, the source as destination).

#include <string.h>

#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "GenericMesh.h"
#include "GenericMeshSimplygon.h"
#include "earray.h"
#include "file.h"
#include "hearthkit.h"

namespace {

// Holds a source and a destination mesh for each test, and restores the global reduction settings
// that some tests change.
struct GMeshSimplygonTest : ::testing::Test {
	GMesh mesh{}, out{};
	int savedUseRadius = 0;
	float savedScale = 0;
	void SetUp() override
	{
		Earray_InitSystem();
		hearthkitDoAutoRuns();
		savedUseRadius = simplygonErrorUseRadius;
		savedScale = simplygonErrorScale;
		// The list of recorded reductions is global, so it is cleared before a test counts its
		// entries.
		simplygonStandInClearReductions();
	}
	void TearDown() override
	{
		simplygonErrorUseRadius = savedUseRadius;
		simplygonErrorScale = savedScale;
		// Tests that force empty results rely on this reset; without it later reductions would
		// fail too.
		simplygonStandInSetEmptyResults(false);
		gmeshFreeData(&mesh);
		gmeshFreeData(&out);
		EXPECT_EQ(numSimplygonObjects, 0);
	}
};

// Separate triangles (three vertices each) with the given tex_ids.
void separateTris(GMesh *m, const std::vector<int> &texIds, float x0 = 0)
{
	// Bits chosen by the caller are kept, so a test can ask for more streams first and then add
	// triangles that fill in only positions.
	if (!m->usagebits)
		gmeshSetUsageBits(m, USE_POSITIONS);
	for (size_t t = 0; t < texIds.size(); t++) {
		// Triangles stand two units apart and share no corners. Triangle t reaches from x0 + 2t to
		// x0 + 2t + 1, so two triangles end at x0 + 3.
		Vec3 a = {x0 + 2.0f * t, 0, 0}, b = {x0 + 2.0f * t + 1, 0, 0}, c = {x0 + 2.0f * t, 1, 0};
		int i0 = gmeshAddVert(m, a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
		int i1 = gmeshAddVert(m, b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
		int i2 = gmeshAddVert(m, c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
		gmeshAddTri(m, i0, i1, i2, texIds[t], 0);
	}
}

// A flat grid of n x n quads in the unit square, two triangles each.
void grid(GMesh *m, int n)
{
	gmeshSetUsageBits(m, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
	// Lays out (n + 1) * (n + 1) vertices row by row, which the index formula below depends on.
	for (int y = 0; y <= n; y++)
		for (int x = 0; x <= n; x++) {
			Vec3 p = {(float)x / n, (float)y / n, 0}, nrm = {0, 0, 1};
			Vec2 uv = {(float)x / n, (float)y / n};
			gmeshAddVert(m, p, 0, nrm, 0, 0, 0, uv, 0, 0, 0, 0, 0, 0, 0, 0);
		}
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			// For n = 4 the quad at x = 1, y = 2 has a = 11, b = 12, c = 16 and d = 17. Both
			// triangles share the diagonal a to d and wind counterclockwise, which the area test
			// relies on.
			int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
			gmeshAddTri(m, a, b, d, 0, 0);
			gmeshAddTri(m, a, d, c, 0, 0);
		}
}

std::vector<int> materialIds(SimplygonMesh *sg)
{
	// The SDK call fills indices and materials together, so room for three indices per triangle is
	// needed even though they are dropped.
	std::vector<int> ids(3 * simplygonGetTriangleCount(sg)), mats(simplygonGetTriangleCount(sg));
	simplygonGetTriangles(sg, ids.data(), mats.data());
	return mats;
}

TEST_F(GMeshSimplygonTest, MaterialIdsComeFromTheRemapBySortedTexIdPosition)
{
	separateTris(&mesh, {7, 3, 7, 9});
	// The distinct tex_ids in order are 3, 7, 9. Their positions index the remap: 3 becomes 100, 7
	// becomes 200, and 9 at position 2 lies past the two entries and becomes 0.
	const int remap[2] = {100, 200};
	SimplygonMesh *sg = simplygonMeshFromGMesh(&mesh, remap, 2, nullptr, "remap", -1);
	ASSERT_TRUE(sg);
	EXPECT_EQ(materialIds(sg), (std::vector<int>{200, 100, 200, 0}));
	simplygonDestroyMesh(sg);
	// Without a remap the tex_ids pass through unchanged.
	sg = simplygonMeshFromGMesh(&mesh, nullptr, 0, nullptr, "plain", -1);
	EXPECT_EQ(materialIds(sg), (std::vector<int>{7, 3, 7, 9}));
	EXPECT_STREQ(simplygonGetMeshName(sg), "plain");
	simplygonDestroyMesh(sg);
}

TEST_F(GMeshSimplygonTest, PositionsBeyondAThousandSetTheFlagAndStopTheReduction)
{
	// 996.5 ends at 999.5 and stays in range, 997.5 ends at 1000.5. The negative case starts below
	// -1000, so the limit applies to both signs.
	const struct {
		float x;
		bool out;
	} cases[] = {{996.5f, false}, {997.5f, true}, {-1000.5f, true}}; // the last x is x0 + 3
	for (auto &c : cases) {
		GMesh m{};
		separateTris(&m, {0, 0}, c.x);
		bool flag = false;
		SimplygonMesh *sg = simplygonMeshFromGMesh(&m, nullptr, 0, &flag, "range", -1);
		// Building the geometry succeeds either way and only sets the flag; it is the reduction
		// that refuses to go on.
		EXPECT_TRUE(sg) << c.x;
		EXPECT_EQ(flag, c.out) << c.x;
		simplygonDestroyMesh(sg);
		simplygonStandInClearReductions();
		float err = -1;
		bool reduced = simplygonReduceGMesh(&out, &m, 0.5f, 1, &err);
		EXPECT_EQ(reduced, !c.out) << c.x;
		// A refused mesh must not reach the SDK at all, so no reduction is recorded for it.
		EXPECT_EQ(simplygonStandInReductions().size(), c.out ? 0u : 1u) << c.x;
		gmeshFreeData(&m);
	}
}

TEST_F(GMeshSimplygonTest, TheMaskAndTheTangentPairChooseTheStreams)
{
	// Set before separateTris, which keeps existing bits. Tangents are asked for without binormals
	// on purpose.
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_TANGENTS | USE_TEX1S | USE_VARCOLORS);
	gmeshSetVarColorSize(&mesh, 2);
	separateTris(&mesh, {0});
	const struct {
		int mask;
		unsigned bits;
	} cases[] = {
		{-1, USE_POSITIONS | USE_NORMALS | USE_TEX1S}, // tangents alone go nowhere, varcolours never
		{~USE_NORMALS, USE_POSITIONS | USE_TEX1S},
		{USE_POSITIONS, USE_POSITIONS},
	};
	for (auto &c : cases) {
		SimplygonMesh *sg = simplygonMeshFromGMesh(&mesh, nullptr, 0, nullptr, "mask", c.mask);
		ASSERT_TRUE(sg);
		// Checks the bits noted on the handle and, next, those derived from the geometry itself;
		// the two must agree.
		EXPECT_EQ(simplygon_getMeshUsageBits(sg), c.bits) << c.mask;
		EXPECT_EQ(usageBitsFromGeometryData(sg->geometryData), c.bits) << c.mask;
		simplygonDestroyMesh(sg);
	}
}

TEST_F(GMeshSimplygonTest, AMeshWithoutGeometryGivesNoHandle)
{
	// The stream is asked for but no vertex is added, so there is nothing to build a handle from.
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	EXPECT_EQ(simplygonMeshFromGMesh(&mesh, nullptr, 0, nullptr, "none", -1), nullptr);
}

TEST_F(GMeshSimplygonTest, EveryStreamRoundTripsLossless)
{
	// Varcolours are left out because they are not passed to the SDK.
	const int all = USE_POSITIONS | USE_POSITIONS2 | USE_NORMALS | USE_NORMALS2 | USE_BINORMALS | USE_TANGENTS |
		USE_TEX1S | USE_TEX2S | USE_BONEWEIGHTS | USE_COLORS;
	Vec3 lo = {-1, -2, -3}, hi = {4, 5, 6};
	gmeshMakeTexturedBox(&mesh, lo, hi);
	// The box brings only some of the streams. Adding bits now makes the others available for the
	// vertices it already has, and the loop fills them.
	gmeshSetUsageBits(&mesh, all);
	for (int v = 0; v < mesh.vert_count; v++) {
		setVec3(mesh.positions2[v], v * 0.5f, -v * 0.25f, 1e-7f * v);
		setVec3(mesh.normals2[v], 0, 1, 0);
		setVec3(mesh.binormals[v], 0, 0, v % 2 ? 1.0f : -1.0f);
		setVec3(mesh.tangents[v], 1, 0, 0);
		mesh.tex2s[v][0] = v / 7.0f;
		mesh.tex2s[v][1] = 1 - v / 9.0f;
		for (int j = 0; j < 4; j++) {
			mesh.colors[v][j] = (uint8_t)((v * 37 + j * 71) % 256);
			mesh.bonemats[v][j] = (uint16_t)(v + j * 1000);
			mesh.boneweights[v][j] = 0.25f * j;
		}
	}
	// Sets both ends of the byte range by hand, where scaling to a float and back is most likely
	// to slip.
	mesh.colors[0][0] = 255;
	mesh.colors[1][0] = 0;
	mesh.tris[0].tex_id = 3;
	SimplygonMesh *sg = simplygonMeshFromGMesh(&mesh, nullptr, 0, nullptr, "box", -1);
	ASSERT_TRUE(sg);
	EXPECT_EQ(simplygon_getMeshUsageBits(sg), (unsigned)all);
	// Colours are stored per corner: three corners of four floats make 12 per triangle. Corner 0
	// therefore belongs to the first index of triangle 0.
	std::vector<float> colors(12 * (size_t)mesh.tri_count);
	simplygonGetColors(sg, colors.data());
	int firstCorner = mesh.tris[0].idx[0];
	EXPECT_EQ(colors[0], mesh.colors[firstCorner][0] / 255.0f);
	ASSERT_TRUE(gmeshFromSimplygonMesh(sg, &out, -1));
	simplygonDestroyMesh(sg);

	GMesh expect{};
	gmeshCopy(&expect, &mesh, 0);
	// The conversion back returns sorted vertices and triangles, so the expected mesh needs the
	// same sort before the arrays can be compared byte by byte.
	gmeshSortVertsAndTris(&expect);
	ASSERT_EQ(out.usagebits, all);
	ASSERT_EQ(out.vert_count, expect.vert_count);
	ASSERT_EQ(out.tri_count, expect.tri_count);
	const size_t n = (size_t)out.vert_count;
	EXPECT_EQ(memcmp(out.positions, expect.positions, n * sizeof(Vec3)), 0);
	EXPECT_EQ(memcmp(out.positions2, expect.positions2, n * sizeof(Vec3)), 0);
	EXPECT_EQ(memcmp(out.normals, expect.normals, n * sizeof(Vec3)), 0);
	EXPECT_EQ(memcmp(out.normals2, expect.normals2, n * sizeof(Vec3)), 0);
	EXPECT_EQ(memcmp(out.binormals, expect.binormals, n * sizeof(Vec3)), 0);
	EXPECT_EQ(memcmp(out.tangents, expect.tangents, n * sizeof(Vec3)), 0);
	EXPECT_EQ(memcmp(out.tex1s, expect.tex1s, n * sizeof(Vec2)), 0);
	EXPECT_EQ(memcmp(out.tex2s, expect.tex2s, n * sizeof(Vec2)), 0);
	EXPECT_EQ(memcmp(out.colors, expect.colors, n * 4), 0);
	EXPECT_EQ(memcmp(out.bonemats, expect.bonemats, n * 8), 0);
	EXPECT_EQ(memcmp(out.boneweights, expect.boneweights, n * sizeof(Vec4)), 0);
	for (int t = 0; t < out.tri_count; t++) {
		// Indices and tex_id are compared separately, which keeps other fields and padding of the
		// triangle out of the result.
		EXPECT_EQ(memcmp(out.tris[t].idx, expect.tris[t].idx, sizeof(out.tris[t].idx)), 0) << t;
		EXPECT_EQ(out.tris[t].tex_id, expect.tris[t].tex_id) << t;
	}
	gmeshFreeData(&expect);
}

TEST_F(GMeshSimplygonTest, EveryByteValueOfAColourSurvivesTheFloats)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_COLORS);
	// 86 triangles have 258 corners. The first channel counts 0 to 255 and wraps to 0 and 1 for
	// the last two.
	for (int t = 0; t < 86; t++) {
		int idx[3];
		for (int k = 0; k < 3; k++) {
			Vec3 p = {(float)t, (float)k, 0};
			uint8_t c[4] = {(uint8_t)(3 * t + k), (uint8_t)(255 - 3 * t - k), 0, 255};
			idx[k] = gmeshAddVert(&mesh, p, 0, 0, 0, 0, 0, 0, 0, c, 0, 0, 0, 0, 0, 0);
		}
		gmeshAddTri(&mesh, idx[0], idx[1], idx[2], 0, 0);
	}
	SimplygonMesh *sg = simplygonMeshFromGMesh(&mesh, nullptr, 0, nullptr, "colours", -1);
	ASSERT_TRUE(gmeshFromSimplygonMesh(sg, &out, -1));
	simplygonDestroyMesh(sg);
	std::vector<int> seen(256, 0);
	for (int v = 0; v < out.vert_count; v++) {
		seen[out.colors[v][0]]++;
		// The second channel was written as the complement of the first, so a sum other than 255
		// means that channels of different vertices were mixed.
		EXPECT_EQ(out.colors[v][0] + out.colors[v][1], 255);
		EXPECT_EQ(out.colors[v][3], 255);
	}
	for (int b = 0; b < 256; b++)
		EXPECT_EQ(seen[(size_t)b], b < 2 ? 2 : 1) << b; // 258 corners: 0 and 1 twice
}

TEST_F(GMeshSimplygonTest, CornersWeldAsAFullScanWouldAcrossCellBorders)
{
	// One SDK vertex per corner, positions jittered around cell borders of
	// 0.001: within 0.0005 they weld, beyond they stay apart.
	const float jitter[] = {0, 0.0004f, -0.0004f, 0.00049f, 0.0006f, -0.0007f, 0.00002f};
	const int tris = 40;
	SimplygonMesh *sg = simplygonCreateMesh("jitter");
	simplygonSetVertexCount(sg, 3 * tris);
	simplygonSetTriangleCount(sg, tris);
	std::vector<Vec3> pos(3 * tris);
	std::vector<int> ids(3 * tris);
	// The three corners of a triangle get the same jitter, while the base position repeats every
	// five triangles and the jitter every seven. Near-equal corners thus meet in many combinations
	// on both sides of a cell border.
	for (int c = 0; c < 3 * tris; c++) {
		int corner = c % 3, base = (c / 3) % 5;
		float j = jitter[(size_t)(c * 7 % 7 + c / 3) % 7];
		setVec3(pos[(size_t)c], 0.001f * base + (corner == 1 ? 0.01f : 0) + j, corner == 2 ? 0.01f : j, 0.0015f);
		// Each corner has its own SDK vertex, so any sharing in the result comes from the
		// conversion and not from the input.
		ids[(size_t)c] = c;
	}
	simplygonSetPositions(sg, pos.data(), 0);
	simplygonSetTriangles(sg, ids.data(), nullptr);
	ASSERT_TRUE(gmeshFromSimplygonMesh(sg, &out, -1));
	simplygonDestroyMesh(sg);

	// The reference welds one vertex at a time through gmeshAddVert, using the flag that is 0 in
	// the other meshes here. Order and values must match after sorting.
	GMesh ref{};
	gmeshSetUsageBits(&ref, USE_POSITIONS);
	for (int t = 0; t < tris; t++) {
		int idx[3];
		for (int k = 0; k < 3; k++)
			idx[k] = gmeshAddVert(&ref, pos[(size_t)(3 * t + k)], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0);
		gmeshAddTri(&ref, idx[0], idx[1], idx[2], 0, 1);
	}
	gmeshSortVertsAndTris(&ref);
	ASSERT_EQ(out.vert_count, ref.vert_count);
	EXPECT_LT(out.vert_count, 3 * tris); // some did weld
	ASSERT_EQ(out.tri_count, ref.tri_count);
	EXPECT_EQ(memcmp(out.positions, ref.positions, sizeof(Vec3) * (size_t)out.vert_count), 0);
	for (int t = 0; t < out.tri_count; t++)
		EXPECT_EQ(memcmp(out.tris[t].idx, ref.tris[t].idx, sizeof(out.tris[t].idx)), 0) << t;
	gmeshFreeData(&ref);
}

TEST_F(GMeshSimplygonTest, AnEmptyResultIsReportedAndLeavesTheDestinationEmpty)
{
	SimplygonMesh *sg = simplygonCreateMesh("hollow");
	// Bits are set straight on the handle without any geometry, to see them carried over even when
	// the result is empty.
	sg->usageBits = USE_POSITIONS | USE_NORMALS;
	Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
	// The destination starts as a filled box, so a count of 0 afterwards proves that the old
	// contents were dropped.
	gmeshMakeTexturedBox(&out, lo, hi);
	HkAssertRecorder rec;
	EXPECT_FALSE(gmeshFromSimplygonMesh(sg, &out, -1));
	EXPECT_EQ(rec.contains("Simplygon failed on mesh hollow because the result had no triangles or vertices."), 1);
	EXPECT_EQ(out.tri_count, 0);
	EXPECT_EQ(out.usagebits, USE_POSITIONS | USE_NORMALS);
	simplygonDestroyMesh(sg);
}

TEST_F(GMeshSimplygonTest, TheDeviationScalesWithTheLargestSide)
{
	const struct {
		int useRadius;
		// The longest side is 10, so an error of 0.01 becomes 0.01 * 10 = 0.1, and 0.3 with a
		// scale of 3. With the radius switch at 0 the size is left out and 0.01 is handed over.
		float scale, deviation;
	} cases[] = {{1, 1.0f, 0.1f}, {0, 1.0f, 0.01f}, {1, 3.0f, 0.3f}};
	for (auto &c : cases) {
		GMesh box{};
		Mat4 ident;
		identityMat4(ident);
		Vec3 lo = {0, 0, 0}, hi = {10, 2, 4};
		gmeshMakeBox(&box, lo, hi, ident);
		simplygonErrorUseRadius = c.useRadius;
		simplygonErrorScale = c.scale;
		simplygonStandInClearReductions();
		EXPECT_TRUE(simplygonReduceGMesh(&out, &box, 0.01f, 0, nullptr));
		ASSERT_EQ(simplygonStandInReductions().size(), 1u);
		EXPECT_FLOAT_EQ(simplygonStandInReductions()[0].maxDeviation, c.deviation) << c.useRadius << " " << c.scale;
		gmeshFreeData(&box);
	}
}

TEST_F(GMeshSimplygonTest, EmptyResultsAreRetriedWithOneMoreTriangleEachTime)
{
	grid(&mesh, 4); // 32 triangles
	simplygonStandInSetEmptyResults(true);
	HkAssertRecorder rec;
	float err = -1;
	EXPECT_FALSE(simplygonReduceGMesh(&out, &mesh, 0.5f, 10, &err));
	const auto &runs = simplygonStandInReductions();
	// One attempt and five retries. The target rises from 10 to 15 triangles, so the ratios run
	// from 10/32 = 0.3125 to 15/32 = 0.46875.
	ASSERT_EQ(runs.size(), 6u);
	for (size_t i = 0; i < runs.size(); i++)
		EXPECT_FLOAT_EQ(runs[i].ratio, (10.0f + i) / 32.0f) << i;
	EXPECT_EQ(rec.contains("because the result had no triangles or vertices."), 6);
	EXPECT_EQ(mesh.tri_count, 32); // the source is untouched
}

TEST_F(GMeshSimplygonTest, TheSourceAsDestinationEndsEmptyAfterAnEmptyResult)
{
	grid(&mesh, 4);
	simplygonStandInSetEmptyResults(true);
	HkAssertRecorder rec;
	EXPECT_FALSE(simplygonReduceGMesh(&mesh, &mesh, 0.5f, 10, nullptr));
	// No retry here: the first empty result has already cleared the mesh that a second attempt
	// would have to read.
	EXPECT_EQ(simplygonStandInReductions().size(), 1u);
	EXPECT_EQ(mesh.tri_count, 0);
}

TEST_F(GMeshSimplygonTest, AGridReducesToTheTargetKeepingItsStreamsAndOutline)
{
	grid(&mesh, 16); // 512 triangles
	float err = -1;
	// An error of 1.0 is as wide as the whole square, so the target of 128 triangles is what
	// limits the reduction.
	ASSERT_TRUE(simplygonReduceGMesh(&out, &mesh, 1.0f, 128, &err));
	EXPECT_LE(out.tri_count, 128);
	EXPECT_GE(out.tri_count, 64);
	EXPECT_EQ(out.usagebits, mesh.usagebits);
	EXPECT_GT(err, 0);
	// Border vertices stay: the unit square is still covered.
	double area = 0;
	for (int t = 0; t < out.tri_count; t++) {
		const float *a = out.positions[out.tris[t].idx[0]], *b = out.positions[out.tris[t].idx[1]],
					*c = out.positions[out.tris[t].idx[2]];
		// Twice the signed area of the triangle. It is positive for the grid's counterclockwise
		// winding, so a value of 0 or less means a collapsed or flipped triangle.
		double z = (double)(b[0] - a[0]) * (c[1] - a[1]) - (double)(b[1] - a[1]) * (c[0] - a[0]);
		EXPECT_GT(z, 0) << "triangle " << t << " flipped";
		area += z / 2;
	}
	// With no triangle flipped, the areas can only add up to 1 if the outline survived without
	// holes or overlaps that change the sum.
	EXPECT_NEAR(area, 1.0, 1e-5);
}

TEST_F(GMeshSimplygonTest, EnabledOnlyOutsideProductionMode)
{
	// The fixture does not save this variable, so the test restores it by hand at the end.
	int saved = simplygonEnabled;
	simplygonSetEnabled(true);
	EXPECT_TRUE(simplygonIsEnabled());
	// Production mode overrides the switch, which is still on at this point.
	setProductionModeDefault(1);
	EXPECT_FALSE(simplygonIsEnabled());
	setProductionModeDefault(0);
	simplygonSetEnabled(false);
	EXPECT_FALSE(simplygonIsEnabled());
	simplygonEnabled = saved;
}

} // namespace
