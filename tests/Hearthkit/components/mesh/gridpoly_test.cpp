// The triangle octree: cell sizes and leaf rules, point and box lookups, ray
// casts and the dump.

#include <math.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "earray.h"
#include "GenericMesh.h"
#include "gridpoly.h"
#include "memorypool.h"

namespace {

// Checks the octree that polyGridCreate builds over a mesh's triangles, from its shape to the
// lookups and ray casts made on it. GridMesh owns one mesh together with its grid: a test adds
// triangles, calls build() and then queries mesh.grid. The triangles have to be in place before
// build(), and a second build() is refused while a grid exists. The last tests leave GridMesh
// aside and go through gmesh functions that build the grid themselves.
struct GridMesh {
	GMesh mesh{};
	GridMesh() { gmeshSetUsageBits(&mesh, USE_POSITIONS); }
	~GridMesh()
	{
		polyGridFree(&mesh.grid);
		gmeshFreeData(&mesh);
	}
	// A triangle of the three corners, new vertices for each.
	int tri(const Vec3 a, const Vec3 b, const Vec3 c)
	{
		// The old count is the index of the first new vertex, so it is read before the array
		// grows.
		int v = mesh.vert_count;
		gmeshSetVertCount(&mesh, v + 3);
		copyVec3(a, mesh.positions[v]);
		copyVec3(b, mesh.positions[v + 1]);
		copyVec3(c, mesh.positions[v + 2]);
		int t = mesh.tri_count;
		gmeshSetTriCount(&mesh, t + 1);
		mesh.tris[t] = GTriangle{{v, v + 1, v + 2}, 0};
		return t;
	}
	// A small triangle in the plane y = p.y near the point.
	int small(float x, float y, float z, float s = 0.25f)
	{
		Vec3 a = {x, y, z}, b = {x + s, y, z}, c = {x, y, z + s};
		return tri(a, b, c);
	}
	void build() { polyGridCreate(&mesh.grid, &mesh, __FILE__, __LINE__); }
};

float cellEdgeAt(GridMesh &g, float x, float y, float z)
{
	// Cells are cubes, so the x extent alone gives the edge; -1 means that the point has no cell.
	Vec3 p = {x, y, z}, lo, hi;
	PolyCell *cell = polyGridFindCell(&g.mesh.grid, p, lo, hi);
	return cell ? hi[0] - lo[0] : -1;
}

struct PolyGridTest : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

} // namespace

TEST_F(PolyGridTest, RootIsACubeOfAPowerOfTwoAtLeastOne)
{
	// The largest extent decides: 10 rounds up to 16 = 2^4 and 40 to 64 = 2^6, while 8 is already
	// a power of two and stays. An extent of 0.5 gets the smallest edge, 1, with 0 bits.
	struct Case {
		float dx, dy, dz;
		float size;
		int bits;
	} cases[] = {
		{10, 0, 10, 16, 4}, // flat on y
		{0.5f, 0, 0.25f, 1, 0},
		{3, 40, 1, 64, 6},
		{8, 8, 8, 8, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		GridMesh g;
		Vec3 a = {1, 2, 3}, b = {1 + c.dx, 2 + c.dy, 3}, d = {1, 2, 3 + c.dz};
		g.tri(a, b, d);
		g.build();
		EXPECT_EQ(g.mesh.grid.size, c.size);
		EXPECT_EQ(g.mesh.grid.num_bits, c.bits);
		EXPECT_EQ(g.mesh.grid.pos[0], 1.0f);
		EXPECT_EQ(g.mesh.grid.pos[2], 3.0f);
		EXPECT_NE(g.mesh.grid.cell, nullptr);
	}
}

TEST_F(PolyGridTest, LeavesStopAtTheEdgeTheMeshRadiusAllows)
{
	// Two small triangles at opposite corners of a cube of side d: radius
	// d * sqrt(3) / 2.
	struct Case {
		float d;
		float leafEdge;
	} cases[] = {
		{693, 128}, // radius 600
		{115, 64},  // radius 100
		{3.5f, 4},  // a root of edge 4 is a leaf
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.d);
		GridMesh g;
		g.small(0, 0, 0);
		// The 0.25 taken off x and z is the triangle's own size, so its far corners land on d and
		// the bounds are a full cube.
		g.small(c.d - 0.25f, c.d, c.d - 0.25f);
		g.build();
		// Extent 693 gives a root of 1024, halved three times to 128; 115 gives a root of 128,
		// halved once to 64.
		EXPECT_EQ(cellEdgeAt(g, 0.1f, 0, 0.1f), c.leafEdge);
	}
}

TEST_F(PolyGridTest, ShortLeafListsUseThePoolLongOnesTheHeap)
{
	// 256 is the longest list kept in the pool. y cycles through 0 to 3, so the bounds stay 1 x 3
	// x 1 and the root is 4 wide for both counts.
	for (int n : {256, 257}) {
		SCOPED_TRACE(n);
		GridMesh g;
		for (int i = 0; i < n; i++)
			g.small(0, (float)(i % 4), 0, 1);
		g.build();
		PolyCell *root = g.mesh.grid.cell;
		ASSERT_NE(root, nullptr);
		EXPECT_EQ(root->children, nullptr); // edge 4: a leaf whatever the count
		EXPECT_EQ(root->tri_count, n);
		EXPECT_EQ(mpContainsAddress(g.mesh.grid.memPoolPolyCellTriIdxs, root->tri_idxs) != 0, n <= 256);
		EXPECT_EQ(root->tri_idxs[n - 1], n - 1);
	}
}

TEST_F(PolyGridTest, BoxQueriesListEachTriangleOnceAndTouchingBoxesCount)
{
	GridMesh g;
	// Nine triangles force a split of the 16-wide root; the long one lies on
	// the middle plane x = 8 and is kept on both sides.
	for (int i = 0; i < 8; i++)
		g.small((float)(i % 2) * 12 + 1, (float)(i / 2) * 3 + 1, 1);
	// Reaching from 0.5 to 15 in y and z, this triangle lies in several leaves, so a query over
	// the whole grid has to drop the repeats.
	Vec3 a = {8, 0.5f, 0.5f}, b = {8, 15, 0.5f}, c = {8, 0.5f, 15};
	int seam = g.tri(a, b, c);
	g.build();
	ASSERT_NE(g.mesh.grid.cell, nullptr);
	ASSERT_NE(g.mesh.grid.cell->children, nullptr);

	Vec3 lo = {0, 0, 0}, hi = {16, 16, 16};
	int *all = polyGridFindTrisInBoxEA(&g.mesh.grid, lo, hi);
	EXPECT_EQ(ea32Size(&all), 9); // the seam triangle once
	ea32Destroy(&all);

	// The box ends at x = 7.9, short of the triangle at x = 8, yet must list it: the answer goes
	// by cells and can hold triangles outside the box.
	Vec3 leftLo = {0, 0, 0}, leftHi = {7.9f, 16, 16};
	int *left = polyGridFindTrisInBoxEA(&g.mesh.grid, leftLo, leftHi);
	EXPECT_GE(ea32Find(&left, seam), 0);
	ea32Destroy(&left);
	Vec3 rightLo = {8.1f, 0, 0}, rightHi = {16, 16, 16};
	int *right = polyGridFindTrisInBoxEA(&g.mesh.grid, rightLo, rightHi);
	EXPECT_GE(ea32Find(&right, seam), 0);
	ea32Destroy(&right);

	Vec3 farLo = {40, 40, 40}, farHi = {50, 50, 50};
	// No hit gives a null array, so there is nothing to destroy.
	EXPECT_EQ(polyGridFindTrisInBoxEA(&g.mesh.grid, farLo, farHi), nullptr);
	const float *pos = g.mesh.grid.pos; // meets the corner of the leaf holding the first triangle
	// The box shares a single point with the grid, so this passes only if the overlap test counts
	// equality.
	Vec3 touchLo = {pos[0] - 4, pos[1] - 4, pos[2] - 4}, touchHi = {pos[0], pos[1], pos[2]};
	int *touch = polyGridFindTrisInBoxEA(&g.mesh.grid, touchLo, touchHi);
	EXPECT_GE(ea32Find(&touch, 0), 0);
	ea32Destroy(&touch);
}

TEST_F(PolyGridTest, PointLookupTruncatesOffsetsTowardZero)
{
	GridMesh g;
	g.small(0, 0, 0);
	g.small(6.75f, 7, 6.75f);
	g.build();
	ASSERT_EQ(g.mesh.grid.size, 8.0f);
	// Offsets are cut to whole numbers and must then lie in 0 to 7: -0.5 becomes 0 and is found,
	// -1 is not, 7.99 becomes 7, and 8 falls outside.
	struct Case {
		float x;
		bool found;
	} cases[] = {
		{0, true},
		{-0.5f, true},
		{-1, false},
		{-3, false},
		{7.99f, true},
		{8, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.x);
		Vec3 p = {c.x, 0, 0};
		EXPECT_EQ(polyGridFindCell(&g.mesh.grid, p, nullptr, nullptr) != nullptr, c.found);
	}
	GridMesh empty;
	Vec3 p = {0, 0, 0};
	EXPECT_EQ(polyGridFindCell(&empty.mesh.grid, p, nullptr, nullptr), nullptr);
}

TEST_F(PolyGridTest, RayCasts)
{
	GridMesh g;
	Vec3 a = {0, 0, 0}, b = {0, 0, 4}, c = {4, 0, 0}; // normal +y
	g.tri(a, b, c);
	Vec3 d = {0, 3, 0}, e = {0, 3, 4}, f = {4, 3, 0};
	g.tri(d, e, f);
	g.build();

	// The normal follows the winding, not the ray: the upward ray meets y = 3 from below at
	// distance 2 and still reports +1. From y = 10 the nearer triangle wins, 10 - 3 = 7.
	struct Case {
		Vec3 start, dir;
		bool hit;
		float distance;
		float ny;
	} cases[] = {
		{{1, 1, 1}, {0, -1, 0}, true, 1, 1}, {{1, 1, 1}, {0, 1, 0}, true, 2, 1},
		{{1, 0, 1}, {0, 1, 0}, true, 0, 1},   // starting on a triangle
		{{1, 10, 1}, {0, -1, 0}, true, 7, 1}, // from outside the grid
		{{1, 10, 1}, {0, 1, 0}, false, 0, 0}, // outside, pointing away
		{{1, 1, 1}, {1, 0, 0}, false, 0, 0},  // parallel between them
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.start[1] * 100 + k.dir[1] * 10 + k.dir[0]);
		float dist = -5;
		Vec3 normal = {9, 9, 9};
		EXPECT_EQ(polyGridCastRay(&g.mesh.grid, &g.mesh, k.start, k.dir, &dist, normal), k.hit);
		if (k.hit) {
			EXPECT_NEAR(dist, k.distance, 1e-3);
			EXPECT_NEAR(normal[1], k.ny, 1e-5);
		} else if (k.start[1] > 5) {
			EXPECT_EQ(dist, -5.0f); // a miss of the grid leaves the outputs
			EXPECT_EQ(normal[0], 9.0f);
		}
	}
}

TEST_F(PolyGridTest, MeshWithoutTrianglesKeepsAnEmptyRootLeaf)
{
	GridMesh g;
	gmeshSetVertCount(&g.mesh, 2);
	g.mesh.positions[1][0] = 3;
	g.build();
	ASSERT_NE(g.mesh.grid.cell, nullptr);
	EXPECT_EQ(g.mesh.grid.cell->tri_count, 0);
	Vec3 lo = {-10, -10, -10}, hi = {10, 10, 10}, start = {1, 1, 0}, down = {0, -1, 0}, n;
	float dist = 0;
	EXPECT_EQ(polyGridFindTrisInBoxEA(&g.mesh.grid, lo, hi), nullptr);
	EXPECT_FALSE(polyGridCastRay(&g.mesh.grid, &g.mesh, start, down, &dist, n));

	HkAssertRecorder rec; // a second build is refused
	PolyCell *root = g.mesh.grid.cell;
	g.build();
	EXPECT_EQ(rec.count(), 1);
	// The refused call has to leave the first tree in place.
	EXPECT_EQ(g.mesh.grid.cell, root);
}

TEST_F(PolyGridTest, DeadTrianglesAreNeverIndexed)
{
	GridMesh g;
	g.small(0, 0, 0);
	g.small(2, 2, 2);
	// The slot stays in the array, so the build still comes across it. Using corner -1 would read
	// before the vertex array.
	g.mesh.tris[1] = GTriangle{{-1, -1, -1}, 0xFFFF};
	g.build();
	Vec3 lo = {-10, -10, -10}, hi = {10, 10, 10};
	int *all = polyGridFindTrisInBoxEA(&g.mesh.grid, lo, hi);
	ASSERT_EQ(ea32Size(&all), 1);
	EXPECT_EQ(all[0], 0);
	ea32Destroy(&all);
}

TEST_F(PolyGridTest, DumpWritesTheCellsAsIndentedText)
{
	GridMesh g;
	Vec3 a = {0, 0, 0}, b = {0.5f, 0, 0}, c = {0, 0, 0.5f};
	g.tri(a, b, c);
	g.build();
	std::string path = hkTempDirUtf8() + "gridpoly_dump.txt";
	ASSERT_EQ(polyGridDump(&g.mesh.grid, path.c_str()), 1);
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	std::string text = hkReadAllAndClose(h, "");
	// The file was opened without delete sharing, so it can be deleted only after the read has
	// closed the handle.
	DeleteFileA(path.c_str());
	std::string want =
		"PolyGrid\nPos: 0.000000, 0.000000, 0.000000\nSize: 1.000000\n\n PolyCell\n  TriCount: 1\n   0\n";
	// The insertion moves the newline to at + 1, so the search goes on from at + 2; otherwise it
	// would find the same newline again.
	for (size_t at = 0; (at = want.find('\n', at)) != std::string::npos; at += 2)
		want.insert(at, "\r"); // text mode
	EXPECT_EQ(text, want);
	EXPECT_EQ(polyGridDump(&g.mesh.grid, (hkTempDirUtf8() + "no/such/dir/x.txt").c_str()), 0);
}

TEST_F(PolyGridTest, MeshRayCastsBuildTheGridOnDemand)
{
	GMesh box{};
	Mat4 ident;
	identityMat4(ident);
	Vec3 lo = {-1, -1, -1}, hi = {1, 1, 1};
	gmeshMakeBox(&box, lo, hi, ident);
	EXPECT_EQ(box.grid.cell, nullptr);
	Vec3 start = {0.25f, 0.5f, 0}, up = {0, 1, 0}, normal;
	float dist = -1;
	EXPECT_TRUE(gmeshCastRay(&box, start, up, &dist, normal));
	EXPECT_NE(box.grid.cell, nullptr);
	EXPECT_NEAR(dist, 0.5f, 1e-4f);
	EXPECT_NEAR(normal[1], 1.0f, 1e-5f); // leaving through the outward top face
	GMesh bare{};
	// Without triangles this cast fails and builds no grid, whereas polyGridCreate makes an empty
	// root leaf for such a mesh.
	EXPECT_FALSE(gmeshCastRay(&bare, start, up, &dist, normal));
	EXPECT_EQ(bare.grid.cell, nullptr);
	gmeshFreeData(&box);
}

TEST_F(PolyGridTest, WeldedCopiesAreWeldedAndGetTheirGrid)
{
	GMesh box{}, unwelded{}, copy{};
	Vec3 lo = {0, 0, 0}, hi = {2, 2, 2};
	gmeshMakeTexturedBox(&box, lo, hi);
	gmeshCopy(&unwelded, &box, 0);
	// With positions alone, nothing tells the copies of a box corner apart, so the welding copy
	// can merge them down to 8.
	gmeshSetUsageBits(&unwelded, USE_POSITIONS);
	gmeshCopy(&copy, &unwelded, 1);
	EXPECT_EQ(copy.vert_count, 8);
	EXPECT_EQ(copy.tri_count, 12);
	EXPECT_NE(copy.grid.cell, nullptr);
	EXPECT_STREQ(copy.alloc_file, __FILE__);
	gmeshFreeData(&box);
	gmeshFreeData(&unwelded);
	gmeshFreeData(&copy);
}

TEST_F(PolyGridTest, TiedHitsAtASnappedCornerGoToTheFaceTheRayEnters)
{
	// The ray enters the top face and leaves through the x = 1 face, both
	// within the snapping distance of corner (1, 1, 1): the two hits tie.
	// The exit face is listed first.
	GMesh box{};
	Mat4 ident;
	identityMat4(ident);
	Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
	gmeshMakeBox(&box, lo, hi, ident);
	// Swapping over half the list reverses it; a full pass would swap each pair back.
	for (int t = 0; t < box.tri_count / 2; t++) {
		GTriangle keep = box.tris[t];
		box.tris[t] = box.tris[box.tri_count - 1 - t];
		box.tris[box.tri_count - 1 - t] = keep;
	}
	// The ray reaches y = 1 at distance 0.8 / 0.8 = 1, where x = 0.995, and x = 1 at 0.605 / 0.6 =
	// 1.008, where y = 0.993.
	Vec3 start = {0.395f, 1.8f, 0.99f}, dir = {0.6f, -0.8f, 0}, normal;
	float dist = -1;
	ASSERT_TRUE(gmeshCastRay(&box, start, dir, &dist, normal));
	EXPECT_NEAR(normal[1], 1.0f, 1e-5f);
	EXPECT_NEAR(normal[0], 0.0f, 1e-5f);
	gmeshFreeData(&box);
}
