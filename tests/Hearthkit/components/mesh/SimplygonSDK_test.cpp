// The SDK stand-in on its own: geometry fields and copies, reduction that
// keeps a closed surface closed and unflipped with its corner attributes,
// the deviation and ratio limits, the remesher's clustering, and loading.

#include <math.h>

#include <map>
#include <utility>
#include <vector>

#include "hk_test.h"
#include "SimplygonSDK.h"
#include "earray.h"

using namespace SimplygonSDK;

namespace {

// Checks the geometry, processors, scene and loader through the interface that SimplygonInitialize
// hands out. The fixture loads it before each test, and sphere() supplies a closed mesh with known
// texture coordinates. A test sets a limit on the processor's settings object, calls RunProcessing
// and reads the result back from the geometry or scene it passed in, which is changed in place.
struct SimplygonSDKTest : ::testing::Test {
	ISimplygonSDK *sdk = nullptr;
	void SetUp() override
	{
		Earray_InitSystem();
		// A fatal failure here keeps the test body from running, so no test works on a null sdk.
		ASSERT_EQ(SimplygonInitialize("SimplygonSDKVeldaneQzReleaseWin32.dll", &sdk), SG_ERROR_NOERROR);
		simplygonStandInSetEmptyResults(false);
	}
};

// A UV sphere of the given bands (closed, outward winding), texture
// coordinates per corner from the vertex's direction.
spGeometryData sphere(ISimplygonSDK *sdk, int bands)
{
	spGeometryData g = sdk->CreateGeometryData();
	std::vector<float> pos;
	// For 12 bands this gives 2 poles + 11 rings of 24 = 266 vertices, and 48 cap triangles + 10 *
	// 48 between the rings = 528.
	const int rings = bands, segs = 2 * bands;
	pos.insert(pos.end(), {0, 0, 1});
	for (int r = 1; r < rings; r++)
		for (int s = 0; s < segs; s++) {
			double th = M_PI * r / rings, ph = 2 * M_PI * s / segs;
			pos.insert(pos.end(), {(float)(sin(th) * cos(ph)), (float)(sin(th) * sin(ph)), (float)cos(th)});
		}
	pos.insert(pos.end(), {0, 0, -1});
	const int bottom = (int)pos.size() / 3 - 1;
	// Vertex 0 is the top pole, so ring 1 starts at 1. The modulo closes each ring: with 24
	// segments ring(1, 24) is vertex 1 again, not the first of ring 2.
	auto ring = [&](int r, int s) { return 1 + (r - 1) * segs + (s % segs); };
	std::vector<int> tris;
	for (int s = 0; s < segs; s++) {
		tris.insert(tris.end(), {0, ring(1, s), ring(1, s + 1)});
		tris.insert(tris.end(), {bottom, ring(rings - 1, s + 1), ring(rings - 1, s)});
	}
	for (int r = 1; r < rings - 1; r++)
		for (int s = 0; s < segs; s++) {
			tris.insert(tris.end(), {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
			tris.insert(tris.end(), {ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
		}
	g->SetVertexCount((unsigned)pos.size() / 3);
	g->SetTriangleCount((unsigned)tris.size() / 3);
	g->AddTexCoords(0);
	for (size_t i = 0; i < pos.size(); i++)
		g->GetCoords()->SetItem((rid)i, pos[i]);
	for (size_t i = 0; i < tris.size(); i++) {
		g->GetVertexIds()->SetItem((rid)i, tris[i]);
		// Each corner carries the x and y of its vertex, so a test can recompute the value and see
		// whether attributes followed a moved corner.
		g->GetTexCoords(0)->SetItem((rid)(2 * i), pos[3 * (size_t)tris[i]]);
		g->GetTexCoords(0)->SetItem((rid)(2 * i + 1), pos[3 * (size_t)tris[i] + 1]);
	}
	return g;
}

// Every directed edge has exactly one opposite.
bool closed(const IGeometryData *g)
{
	// Neighbours with the same winding run along their shared edge in opposite directions. A hole
	// leaves an edge without its opposite, and a flipped triangle repeats its neighbour's edge,
	// giving a count of 2. A mesh without triangles also passes.
	std::map<std::pair<int, int>, int> edges;
	for (unsigned t = 0; t < g->GetTriangleCount(); t++)
		for (int k = 0; k < 3; k++)
			edges[{g->GetVertexIds()->GetItem((rid)(3 * t + k)), g->GetVertexIds()->GetItem((rid)(3 * t + (k + 1) % 3))}]++;
	for (auto &e : edges) {
		auto back = edges.find({e.first.second, e.first.first});
		if (e.second != 1 || back == edges.end() || back->second != 1)
			return false;
	}
	return true;
}

double coord(const IGeometryData *g, int v, int a) { return g->GetCoords()->GetItem((rid)(3 * v + a)); }

TEST_F(SimplygonSDKTest, ReductionKeepsTheSphereClosedOutwardAndItsCornersTrue)
{
	spGeometryData g = sphere(sdk, 12); // 528 triangles
	const unsigned before = g->GetTriangleCount();
	CountedPointer<IReductionProcessor> p = sdk->CreateReductionProcessor();
	p->SetGeometry(g.GetPointer());
	p->GetReductionSettings()->SetTriangleRatio(0.25f);
	p->RunProcessing();
	// At most 528 / 4 = 132 triangles may remain; the floor of 66 catches a reduction that runs
	// far past the ratio.
	EXPECT_LE(g->GetTriangleCount(), before / 4);
	EXPECT_GE(g->GetTriangleCount(), before / 8);
	EXPECT_TRUE(closed(g.GetPointer()));
	EXPECT_GT(p->GetResultDeviation(), 0);
	for (unsigned t = 0; t < g->GetTriangleCount(); t++) {
		int c[3];
		double p0[3], e1[3], e2[3];
		for (int k = 0; k < 3; k++)
			c[k] = g->GetVertexIds()->GetItem((rid)(3 * t + k));
		for (int a = 0; a < 3; a++) {
			p0[a] = coord(g.GetPointer(), c[0], a);
			e1[a] = coord(g.GetPointer(), c[1], a) - p0[a];
			e2[a] = coord(g.GetPointer(), c[2], a) - p0[a];
		}
		// The cross product points to the side the winding faces. The sphere is centred on the
		// origin, so its dot product with a corner is positive for an outward triangle.
		double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		EXPECT_GT(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2], 0) << "triangle " << t << " faces inward";
		// A moved corner takes the attributes of the vertex it moved to.
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(g->GetTexCoords(0)->GetItem((rid)(6 * t + 2 * k)), (float)coord(g.GetPointer(), c[k], 0));
			EXPECT_EQ(g->GetTexCoords(0)->GetItem((rid)(6 * t + 2 * k + 1)), (float)coord(g.GetPointer(), c[k], 1));
		}
	}
	// Unused vertices are gone.
	std::vector<int> used(g->GetVertexCount(), 0);
	for (unsigned i = 0; i < g->GetTriangleCount() * 3; i++)
		used[(size_t)g->GetVertexIds()->GetItem((rid)i)] = 1;
	for (int u : used)
		EXPECT_EQ(u, 1);
}

TEST_F(SimplygonSDKTest, TheDeviationBoundStopsTheReduction)
{
	// The bounds rise from case to case, so a triangle count may not exceed the one before it. 3.0
	// is more than the sphere's diameter of 2 and must still leave a closed surface.
	const struct {
		float maxDeviation;
		bool changes;
	} cases[] = {{0.01f, false}, {0.3f, true}, {3.0f, true}};
	unsigned last = 0;
	for (auto &c : cases) {
		spGeometryData g = sphere(sdk, 12);
		CountedPointer<IReductionProcessor> p = sdk->CreateReductionProcessor();
		p->SetGeometry(g.GetPointer());
		p->GetReductionSettings()->SetMaxDeviation(c.maxDeviation);
		p->RunProcessing();
		EXPECT_EQ(g->GetTriangleCount() < 528u, c.changes) << c.maxDeviation;
		EXPECT_LE(p->GetResultDeviation(), c.maxDeviation);
		if (last) {
			EXPECT_LE(g->GetTriangleCount(), last);
		}
		last = g->GetTriangleCount();
		EXPECT_TRUE(closed(g.GetPointer())) << c.maxDeviation;
	}
}

TEST_F(SimplygonSDKTest, FieldsFollowTheCountsAndCopiesStandAlone)
{
	spGeometryData g = sdk->CreateGeometryData();
	// Fields are added before the counts are set, so the count calls have to resize them. Five
	// vertices give 5 * 3 = 15 coordinates and 5 * 4 = 20 bone ids; normals are per corner, 2 * 3
	// * 3 = 18.
	g->AddNormals();
	g->AddUserVertexField("positions1", 3);
	g->AddMaterialIds();
	g->AddBoneWeights(4);
	g->SetVertexCount(5);
	g->SetTriangleCount(2);
	EXPECT_EQ(g->GetCoords()->GetItemCount(), 15u);
	EXPECT_EQ(g->GetUserVertexField("positions1")->GetItemCount(), 15u);
	EXPECT_EQ(g->GetBoneIds()->GetItemCount(), 20u);
	EXPECT_EQ(g->GetNormals()->GetItemCount(), 18u);
	EXPECT_EQ(g->GetVertexIds()->GetItemCount(), 6u);
	EXPECT_EQ(g->GetMaterialIds()->GetItemCount(), 2u);
	EXPECT_FALSE(g->GetUserVertexField("positions2"));
	g->GetNormals()->SetItem(4, 2.5f);
	g->GetNormals()->SetItem(99, 1.0f); // out of range: ignored
	spGeometryData copy = g->NewCopy(true);
	// Overwriting the source after the copy shows whether the two share storage.
	g->GetNormals()->SetItem(4, 0);
	EXPECT_EQ(copy->GetNormals()->GetItem(4), 2.5f);
	EXPECT_EQ(copy->GetNormals()->GetItem(99), 0.0f);
	EXPECT_EQ(g->NewCopy(false)->GetUserVertexField("positions1")->GetItemCount(), 15u);
}

TEST_F(SimplygonSDKTest, RemeshingClustersTheSceneIntoOneMesh)
{
	spScene scene = sdk->CreateScene();
	for (float x : {0.0f, 3.0f}) {
		spSceneMesh m = sdk->CreateSceneMesh();
		m->SetGeometry(sphere(sdk, 12).GetPointer());
		// Row 3 holds the translation, so the spheres span x from -1 to 1 and from 2 to 4.
		m->GetRelativeTransform()->SetElement(3, 0, x);
		scene->GetRootNode()->AddChild(m.GetPointer());
	}
	CountedPointer<IRemeshingProcessor> p = sdk->CreateRemeshingProcessor();
	p->SetSceneRoot(scene->GetRootNode().GetPointer());
	p->GetRemeshingSettings()->SetOnScreenSize(8);
	p->GetMappingImageSettings()->SetGenerateMappingImage(true);
	p->RunProcessing();
	ASSERT_EQ(scene->GetRootNode()->GetChildCount(), 1u);
	ISceneMesh *result = ISceneMesh::SafeCast(scene->GetRootNode()->GetChild(0).GetPointer());
	ASSERT_TRUE(result);
	spGeometryData g = result->GetGeometry();
	EXPECT_LT(g->GetTriangleCount(), 2 * 528u);
	EXPECT_GT(g->GetTriangleCount(), 0u);
	EXPECT_TRUE(g->GetNormals());
	EXPECT_TRUE(g->GetTexCoords(0));
	double lo = 1e9, hi = -1e9;
	for (unsigned v = 0; v < g->GetVertexCount(); v++) {
		lo = std::min(lo, coord(g.GetPointer(), (int)v, 0));
		hi = std::max(hi, coord(g.GetPointer(), (int)v, 0));
	}
	// Clustering may pull the ends in from -1 and 4, hence the slack of 0.5. Reaching past 3.5
	// also shows that the transform was applied, since both spheres are built around the origin.
	EXPECT_LT(lo, -0.5);
	EXPECT_GT(hi, 3.5);
	ASSERT_TRUE(p->GetMappingImage());
	EXPECT_EQ(p->GetMappingImage()->triangleMaterial.size(), g->GetTriangleCount());
}

TEST_F(SimplygonSDKTest, LoadingNeedsANameAndFailsOnRequest)
{
	ISimplygonSDK *root = nullptr;
	EXPECT_EQ(SimplygonInitialize("", &root), SG_ERROR_FILENOTFOUND);
	EXPECT_EQ(root, nullptr);
	simplygonStandInSetLoadFails(true);
	EXPECT_EQ(SimplygonInitialize("x.dll", &root), SG_ERROR_FILENOTFOUND);
	// The switch outlives the test, so left on it would make a later SetUp fail. The checks above
	// are EXPECT, which carry on after a failure, so this line is still reached.
	simplygonStandInSetLoadFails(false);
	EXPECT_EQ(SimplygonInitialize("x.dll", &root), SG_ERROR_NOERROR);
	EXPECT_EQ(root, sdk);
}

} // namespace
