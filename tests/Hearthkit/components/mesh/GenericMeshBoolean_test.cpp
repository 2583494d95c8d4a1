// Plane splits without T-junctions, classification by ray casts, and the
// Boolean operations on closed meshes.

#include <math.h>
#include <map>
#include <utility>

#include "hk_test.h"
#include "earray.h"
#include "GenericMesh.h"
#include "GenericMeshBoolean.h"
#include "gridpoly.h"

namespace {

// Checks triangle splitting, inside/outside classification and the solid operations on meshes
// small enough to know their areas and volumes by hand. The flat kite has area 4, so after a split
// a gap or an overlap shows as a different total; the cubes go through the full operations, and
// their results are judged by closedness and signed volume together. The split limit is a global,
// so the fixture saves it and puts it back. It frees only its own mesh; tests free the others they
// make.
struct GMeshBooleanTest : ::testing::Test {
	GMesh mesh{};
	int savedLimit = 0;
	void SetUp() override
	{
		Earray_InitSystem();
		savedLimit = maxTriangleSplits;
	}
	void TearDown() override
	{
		maxTriangleSplits = savedLimit;
		gmeshFreeData(&mesh);
	}
};

void cube(GMesh *m, float lo, float hi)
{
	Mat4 ident;
	identityMat4(ident);
	Vec3 a = {lo, lo, lo}, b = {hi, hi, hi};
	gmeshMakeBox(m, a, b, ident);
}

void shiftedCube(GMesh *m, float x, float y, float z)
{
	Mat4 moved;
	identityMat4(moved);
	setVec3(moved[3], x, y, z);
	Vec3 a = {0, 0, 0}, b = {1, 1, 1};
	gmeshMakeBox(m, a, b, moved);
}

// Every directed edge of the triangles has exactly one opposite edge.
bool isClosed(const GMesh *m)
{
	// Edges are keyed by vertex index, so two vertices at the same position count as different and
	// leave the mesh open. A T-junction fails too, because the long edge finds no single edge
	// running the other way. A mesh without triangles passes.
	std::map<std::pair<int, int>, int> edges;
	for (int t = 0; t < m->tri_count; t++)
		for (int k = 0; k < 3; k++)
			edges[{m->tris[t].idx[k], m->tris[t].idx[(k + 1) % 3]}]++;
	for (auto &e : edges) {
		auto back = edges.find({e.first.second, e.first.first});
		if (e.second != 1 || back == edges.end() || back->second != 1)
			return false;
	}
	return true;
}

double signedVolume(const GMesh *m)
{
	// Sums the signed volumes of the tetrahedra from the origin to each triangle, a · (b × c) / 6.
	// For a closed mesh the origin's place does not matter; outward winding gives a positive
	// result and reversed winding a negative one.
	double v = 0;
	for (int t = 0; t < m->tri_count; t++) {
		const float *a = m->positions[m->tris[t].idx[0]], *b = m->positions[m->tris[t].idx[1]],
					*c = m->positions[m->tris[t].idx[2]];
		v += (double)a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) -
			(double)a[1] * ((double)b[0] * c[2] - (double)b[2] * c[0]) +
			(double)a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0]);
	}
	return v / 6;
}

double area(const GMesh *m, int t)
{
	Vec3 e1, e2, n;
	subVec3(m->positions[m->tris[t].idx[1]], m->positions[m->tris[t].idx[0]], e1);
	subVec3(m->positions[m->tris[t].idx[2]], m->positions[m->tris[t].idx[0]], e2);
	crossVec3(e1, e2, n);
	return lengthVec3(n) / 2;
}

// Two triangles sharing the edge 1-2: (0, 1, 2) and (2, 1, 3), in the z = 0 plane.
void kite(GMesh *m)
{
	gmeshSetUsageBits(m, USE_POSITIONS | USE_TEX1S);
	const float p[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}};
	for (int v = 0; v < 4; v++) {
		// The texture coordinate is half the position, a linear relation that a vertex
		// interpolated along an edge has to keep.
		Vec2 uv = {p[v][0] / 2, p[v][1] / 2};
		gmeshAddVert(m, p[v], NULL, NULL, NULL, NULL, NULL, uv, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
	}
	gmeshAddTri(m, 0, 1, 2, 7, 0);
	gmeshAddTri(m, 2, 1, 3, 7, 0);
}

} // namespace

TEST_F(GMeshBooleanTest, PlaneSplitsCutNeighboursAlongTheSameEdge)
{
	// For the plane x = 0.5, corner 1 at x = 2 is alone in front, and the cuts fall at (0.5, 0)
	// and (0.5, 1.5). Triangle 0 becomes three pieces; the second cut lies on the shared edge, so
	// the neighbour becomes two: 3 added, 5 triangles, 6 vertices.
	struct Case {
		const char *name;
		Vec4 plane; // n·p = d
		int added, tris, verts;
	} cases[] = {
		// two halves, the neighbour across the cut edge split too: not three pieces
		{"through corner 0, crossing the shared edge", {0.70710678f, -0.70710678f, 0, 0}, 2, 4, 5},
		{"one corner alone in front: two edges, the neighbour's too", {1, 0, 0, 0.5f}, 3, 5, 6},
		{"one corner alone behind", {-1, 0, 0, -1.5f}, 3, 5, 6},
		{"cut at t = 0.0005 is skipped", {1, 0, 0, 0.001f}, 0, 2, 4},
		{"touching a corner only", {1, 0, 0, 2}, 0, 2, 4},
		{"along an edge", {0, 1, 0, 0}, 0, 2, 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh m{};
		kite(&m);
		EXPECT_EQ(gmeshSplitTriByPlane(&m, c.plane, 0), c.added);
		EXPECT_EQ(m.tri_count, c.tris);
		EXPECT_EQ(m.vert_count, c.verts);
		double total = 0;
		for (int t = 0; t < m.tri_count; t++) {
			total += area(&m, t);
			EXPECT_EQ(m.tris[t].tex_id, 7);
		}
		EXPECT_NEAR(total, 4.0, 1e-5); // the same surface, no overlaps
		// No T-junction: every new vertex is a corner of each triangle whose edge it lies on.
		for (int v = 4; v < m.vert_count; v++)
			for (int t = 0; t < m.tri_count; t++)
				for (int k = 0; k < 3; k++) {
					const float *a = m.positions[m.tris[t].idx[k]], *b = m.positions[m.tris[t].idx[(k + 1) % 3]];
					const float *x = m.positions[v];
					Vec3 ab, ax, cr;
					subVec3(b, a, ab);
					subVec3(x, a, ax);
					crossVec3(ab, ax, cr);
					// This is the position on the edge, from 0 at a to 1 at b. A near-zero cross
					// product puts x on the edge's line, and the margins of 0.01 leave out the
					// case where x is an endpoint.
					float along = dotVec3(ab, ax) / dotVec3(ab, ab);
					EXPECT_FALSE(lengthVec3(cr) < 1e-5f && along > 0.01f && along < 0.99f) << "vertex " << v << " on edge of " << t;
				}
		if (c.added) {
			Vec3 centroid = {0, 0, 0};
			for (int k = 0; k < 3; k++)
				addVec3(centroid, m.positions[m.tris[0].idx[k]], centroid);
			// The variable still holds the sum of three corners, so its dot product is divided by
			// 3 before the plane distance is taken off.
			EXPECT_GT(dotVec3(c.plane, centroid) / 3 - c.plane[3], 0) << "triangle 0 keeps the front part";
			EXPECT_NEAR(m.tex1s[4][0], m.positions[4][0] / 2, 1e-6f); // interpolated attributes
		}
		gmeshFreeData(&m);
	}
	GMesh m{};
	kite(&m);
	Vec4 plane = {1, 0, 0, 0.5f};
	EXPECT_EQ(gmeshSplitTriByPlane(&m, plane, 2), 0); // no such triangle
	EXPECT_EQ(gmeshSplitTriByPlane(&m, plane, -1), 0);
	gmeshFreeData(&m);
}

TEST_F(GMeshBooleanTest, SplittingByATrianglesEdgesCutsOutItsOutline)
{
	kite(&mesh);
	Vec3 p0 = {0.5f, 0.5f, 0}, p1 = {1.0f, 0.5f, 0}, p2 = {0.5f, 1.0f, 0};
	// The front part stays at index 0 after a cut, so the three edge planes can be applied in turn
	// to the same triangle. What remains there is a right triangle with legs of 0.5, area 0.125.
	int added = gmeshSplitTriByTriEdges(&mesh, p0, p1, p2, 0);
	EXPECT_GT(added, 0);
	EXPECT_EQ(mesh.tri_count, 2 + added);
	// Triangle 0 keeps the piece inside all three edge planes: the small triangle.
	EXPECT_NEAR(area(&mesh, 0), 0.125, 1e-5);
	double total = 0;
	for (int t = 0; t < mesh.tri_count; t++)
		total += area(&mesh, t);
	EXPECT_NEAR(total, 4.0, 1e-5);
}

TEST_F(GMeshBooleanTest, ClassificationCastsFromTheTriangleAlongItsNormal)
{
	cube(&mesh, 0, 1);
	// -1 is inside, 0 on the surface and 1 outside. The first two rows, and the two on the
	// surface, are the same triangle with p1 and p2 swapped, which turns the ray round without
	// changing the class. A ray that hits nothing counts as outside.
	struct Case {
		const char *name;
		Vec3 p0, p1, p2;
		int cls;
	} cases[] = {
		{"inside, facing +x", {0.5f, 0.2f, 0.2f}, {0.5f, 0.8f, 0.2f}, {0.5f, 0.2f, 0.8f}, -1},
		{"inside, facing -x", {0.5f, 0.2f, 0.2f}, {0.5f, 0.2f, 0.8f}, {0.5f, 0.8f, 0.2f}, -1},
		{"outside facing away", {2, 0.2f, 0.2f}, {2, 0.8f, 0.2f}, {2, 0.2f, 0.8f}, 1},
		{"outside facing the cube", {-1, 0.2f, 0.2f}, {-1, 0.2f, 0.8f}, {-1, 0.8f, 0.2f}, 1},
		{"on the surface", {0, 0.2f, 0.2f}, {0, 0.8f, 0.2f}, {0, 0.2f, 0.8f}, 0},
		{"on the surface, facing in", {0, 0.2f, 0.2f}, {0, 0.2f, 0.8f}, {0, 0.8f, 0.2f}, 0},
		{"no hit at all", {5, 5, 5}, {6, 5, 5}, {5, 6, 5}, 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(gmeshClassifyTri(&mesh, c.p0, c.p1, c.p2), c.cls) << c.name;
	Vec3 dir = {1, 0, 0}, start = {0.5f, 0.5f, 0.5f}, n;
	float dist;
	EXPECT_TRUE(gmeshCastRay(&mesh, start, dir, &dist, n));
	EXPECT_NEAR(dist, 0.5f, 1e-4f);
	EXPECT_NE(mesh.grid.cell, nullptr); // built by the first cast
}

TEST_F(GMeshBooleanTest, OverlappingCubesGiveClosedSolidsOfTheRightVolume)
{
	// The cubes share a corner block of side 0.5, volume 0.125: the union is 1 + 1 - 0.125 and the
	// difference 1 - 0.125.
	struct Case {
		GMeshBooleanOp op;
		double volume;
	} cases[] = {
		{BOOLEAN_UNION, 1.875},
		{BOOLEAN_INTERSECT, 0.125},
		{BOOLEAN_SUBTRACT, 0.875},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.op);
		GMesh a{}, b{}, result{};
		cube(&a, 0, 1);
		shiftedCube(&b, 0.5f, 0.5f, 0.5f);
		uint32_t hashA = gmeshHash(&a);
		gmeshBoolean(&result, &a, &b, c.op, 0);
		// Since isClosed compares indices, this also demands that the pieces of both inputs share
		// vertices along the seam.
		EXPECT_TRUE(isClosed(&result));
		EXPECT_NEAR(signedVolume(&result), c.volume, 1e-4);
		EXPECT_EQ(gmeshHash(&a), hashA); // the inputs stay as they were
		gmeshFreeData(&a);
		gmeshFreeData(&b);
		gmeshFreeData(&result);
	}
}

TEST_F(GMeshBooleanTest, DisjointMeshesAndTheClipAndSplitOperations)
{
	// The second cube starts at x = 3, so the two never meet. Clip and split give back the first
	// cube alone, and the empty intersection passes isClosed because it has no edges.
	struct Case {
		GMeshBooleanOp op;
		int tris;
		double volume;
	} cases[] = {
		{BOOLEAN_UNION, 24, 2.0},
		{BOOLEAN_INTERSECT, 0, 0.0},
		{BOOLEAN_SUBTRACT, 12, 1.0},
		{BOOLEAN_CLIP, 12, 1.0},
		{BOOLEAN_SPLIT, 12, 1.0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.op);
		GMesh a{}, b{}, result{};
		cube(&a, 0, 1);
		shiftedCube(&b, 3, 0, 0);
		gmeshBoolean(&result, &a, &b, c.op, 0);
		EXPECT_EQ(result.tri_count, c.tris);
		EXPECT_NEAR(signedVolume(&result), c.volume, 1e-5);
		EXPECT_TRUE(isClosed(&result));
		gmeshFreeData(&a);
		gmeshFreeData(&b);
		gmeshFreeData(&result);
	}
}

TEST_F(GMeshBooleanTest, SplitLimitStopsCuttingTheFirstMesh)
{
	GMesh a{}, b{}, result{};
	cube(&a, 0, 1);
	shiftedCube(&b, 0.5f, 0.5f, 0.5f);
	gmeshBoolean(&result, &a, &b, BOOLEAN_SPLIT, 0);
	int allSplits = result.tri_count;
	EXPECT_GT(allSplits, 12);
	EXPECT_NEAR(signedVolume(&result), 1.0, 1e-5); // only cut: the same solid
	EXPECT_TRUE(isClosed(&result));

	maxTriangleSplits = 0; // the first mesh is classified whole
	// The result mesh is reused without being freed; exactly 12 triangles show that the call
	// replaces its contents instead of adding to them.
	gmeshBoolean(&result, &a, &b, BOOLEAN_SPLIT, 0);
	EXPECT_EQ(result.tri_count, 12);
	gmeshBoolean(&result, &a, &b, BOOLEAN_UNION, 0);
	EXPECT_GT(result.tri_count, 12); // the second mesh is still cut
	maxTriangleSplits = 3;
	gmeshBoolean(&result, &a, &b, BOOLEAN_SPLIT, 0);
	// One split can add several triangles, so the count may pass 15, yet it must stay below that
	// of the first run.
	EXPECT_GE(result.tri_count, 12 + 3);
	EXPECT_LT(result.tri_count, allSplits);
	EXPECT_NEAR(signedVolume(&result), 1.0, 1e-5); // a valid mesh of the pieces so far
	gmeshFreeData(&a);
	gmeshFreeData(&b);
	gmeshFreeData(&result);
}

TEST_F(GMeshBooleanTest, FlipTakesInsideOutInputsAndGivesThemBack)
{
	GMesh a{}, b{}, result{};
	cube(&a, 0, 1);
	shiftedCube(&b, 0.5f, 0.5f, 0.5f);
	gmeshReverseWinding(&a);
	gmeshReverseWinding(&b);
	// The hashes are taken after the reversal, so they check that the call leaves the inputs still
	// inside out.
	uint32_t hashA = gmeshHash(&a), hashB = gmeshHash(&b);
	gmeshBoolean(&result, &a, &b, BOOLEAN_SUBTRACT, 1);
	EXPECT_EQ(gmeshHash(&a), hashA);
	EXPECT_EQ(gmeshHash(&b), hashB);
	EXPECT_TRUE(isClosed(&result));
	EXPECT_NEAR(signedVolume(&result), -0.875, 1e-4); // wound like the inputs
	gmeshFreeData(&a);
	gmeshFreeData(&b);
	gmeshFreeData(&result);
}

TEST_F(GMeshBooleanTest, SplittingByATriangleCutsWhatCrossesItAndCountsTowardTheLimit)
{
	const Vec3 p0 = {0.5f, -5, -1}, p1 = {0.5f, 5, -1}, p2 = {0.5f, 0, 5}; // the plane x = 0.5
	const Vec3 far0 = {9, -5, -1}, far1 = {9, 5, -1}, far2 = {9, 0, 5};
	const Vec3 flat0 = {0.5f, 0.5f, 0}, flat1 = {1, 0.5f, 0}, flat2 = {0.5f, 1, 0}; // coplanar with the kite
	struct Case {
		const char *name;
		const float *a, *b, *c;
		// -1 sets no limit. The limit is compared with the triangles added so far, between splits:
		// with 1, the first split still adds its 3 and then the cutting ends.
		int limit;
		int added, counted;
	} cases[] = {
		// the lone corner's triangle (3 added, its neighbour split at the new vertex),
		// then the neighbour's piece that still crosses (1 added)
		{"crossing both triangles", p0, p1, p2, -1, 4, 4},
		{"stopped by the limit after the first split", p0, p1, p2, 1, 3, 3},
		{"beside the mesh", far0, far1, far2, -1, 0, 0},
		{"coplanar", flat0, flat1, flat2, -1, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh m{};
		kite(&m); // no grid yet: built on demand
		maxTriangleSplits = c.limit;
		int counter = 0;
		EXPECT_EQ(gmeshSplitByTriangle(&m, c.a, c.b, c.c, &counter), c.added);
		EXPECT_EQ(counter, c.counted);
		EXPECT_EQ(m.tri_count, 2 + c.added);
		for (int t = 0; t < m.tri_count; t++) {
			float lo = 9, hi = -9;
			for (int k = 0; k < 3; k++) {
				lo = fminf(lo, m.positions[m.tris[t].idx[k]][0]);
				hi = fmaxf(hi, m.positions[m.tris[t].idx[k]][0]);
			}
			// Only a run that cut something without a limit must leave no triangle across x = 0.5;
			// in the other cases parts of the kite still cross that plane.
			if (c.limit < 0 && c.added) {
				EXPECT_FALSE(lo < 0.4999f && hi > 0.5001f) << "triangle " << t << " still crosses the cut";
			}
		}
		gmeshFreeData(&m);
	}
}

TEST_F(GMeshBooleanTest, TurnedCubesGiveClosedSolidsWithConsistentVolumes)
{
	// b: the unit cube turned about y and x and moved, so that no faces are
	// coplanar; some classification rays pass close to its corners.
	Mat4 turn, tilt, both;
	Vec3 yaw = {0, 0.5f, 0}, pitch = {0.3f, 0, 0};
	identityMat4(turn);
	identityMat4(tilt);
	createMat3FromPYR(turn, yaw);
	createMat3FromPYR(tilt, pitch);
	mulMat4(turn, tilt, both);
	setVec3(both[3], 0.5f, 0.3f, 0.35f);
	GMesh a{}, b{}, u{}, i{}, d{};
	cube(&a, 0, 1);
	Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
	gmeshMakeBox(&b, lo, hi, both);
	ASSERT_NEAR(signedVolume(&b), 1.0, 1e-5);
	gmeshBoolean(&u, &a, &b, BOOLEAN_UNION, 0);
	gmeshBoolean(&i, &a, &b, BOOLEAN_INTERSECT, 0);
	gmeshBoolean(&d, &a, &b, BOOLEAN_SUBTRACT, 0);
	for (GMesh *m : {&u, &i, &d})
		EXPECT_TRUE(isClosed(m));
	double vu = signedVolume(&u), vi = signedVolume(&i), vd = signedVolume(&d);
	// Without this, an empty intersection would satisfy both sums below with volumes of 2, 0 and
	// 1.
	EXPECT_GT(vi, 0.05);
	// The exact overlap is not written down, but two identities hold: union plus intersection
	// equals both cubes together, 1 + 1, and difference plus intersection equals the first cube,
	// 1.
	EXPECT_NEAR(vu + vi, 2.0, 1e-4);
	EXPECT_NEAR(vd + vi, 1.0, 1e-4);
	for (GMesh *m : {&a, &b, &u, &i, &d})
		gmeshFreeData(m);
}
