// Replaying recorded reductions: the three stop rules, the recorded
// attribute changes, records without reductions, and the switch distances.

#include <math.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "GenericMesh.h"
#include "memtrack.h"
#include "meshReduceRecord.h"

namespace {

struct MeshReduceRecord : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

template <class T> T *copyOut(const std::vector<T> &v)
{
	if (v.empty())
		return nullptr;
	T *p = (T *)calloc(v.size(), sizeof(T));
	memcpy(p, v.data(), v.size() * sizeof(T));
	return p;
}

// A strip of four triangles over a 3 x 2 grid of vertices v = z·3 + x, with
// texture coordinates, normals and one varcolor byte.
void makeStrip(GMesh *m)
{
	gmeshSetUsageBits(m, USE_POSITIONS | USE_TEX1S | USE_NORMALS | USE_VARCOLORS);
	gmeshSetVarColorSize(m, 1);
	gmeshSetVertCount(m, 6);
	for (int v = 0; v < 6; v++) {
		setVec3(m->positions[v], (float)(v % 3), 0.0f, (float)(v / 3));
		m->tex1s[v][0] = 0.5f * (float)(v % 3);
		m->tex1s[v][1] = (float)(v / 3);
		setVec3(m->normals[v], 0.0f, 1.0f, 0.0f);
		m->varcolors[v] = (uint8_t)(10 * v);
	}
	const int tris[4][3] = {{0, 3, 1}, {1, 3, 4}, {1, 4, 2}, {2, 4, 5}};
	gmeshSetTriCount(m, 4);
	for (int t = 0; t < 4; t++)
		m->tris[t] = GTriangle{{tris[t][0], tris[t][1], tris[t][2]}, 0};
}

// Three collapses of the strip: 2 onto 1 (1 moves to x = 1.5 with new
// attributes), 5 onto 4, 3 onto 0.
GMeshReductions *makeStripRecord()
{
	GMeshReductions *r = (GMeshReductions *)calloc(1, sizeof(GMeshReductions));
	r->num_reductions = 3;
	r->live_tris = copyOut(std::vector<int>{3, 2, 1});
	r->errors = copyOut(std::vector<float>{0.2f, 0.5f, 0.9f});
	r->num_remaps = copyOut(std::vector<int>{1, 1, 1});
	r->num_changes = copyOut(std::vector<int>{1, 0, 0});
	r->total_remaps = 3;
	r->remaps = copyOut(std::vector<int>{2, 1, 2, 5, 4, 1, 3, 0, 2});
	r->total_remap_tris = 5;
	r->remap_tris = copyOut(std::vector<int>{2, 3, 3, 0, 1});
	r->total_changes = 1;
	r->changes = copyOut(std::vector<int>{1});
	r->positions = (Vec3 *)calloc(1, sizeof(Vec3));
	setVec3(r->positions[0], 1.5f, 0.0f, 0.0f);
	r->tex1s = (Vec2 *)calloc(1, sizeof(Vec2));
	r->tex1s[0][0] = 0.75f;
	r->normals = (Vec3 *)calloc(1, sizeof(Vec3));
	setVec3(r->normals[0], 0.0f, 0.0f, 1.0f);
	r->varcolors = copyOut(std::vector<uint8_t>{77});
	return r;
}

int findVert(const GMesh *m, float x, float z)
{
	for (int v = 0; v < m->vert_count; v++)
		if (m->positions[v][0] == x && m->positions[v][1] == 0.0f && m->positions[v][2] == z)
			return v;
	return -1;
}

TEST_F(MeshReduceRecord, ReplayStopsByTriangleCountErrorOrCollapseCount)
{
	GMesh src = {};
	makeStrip(&src);
	GMeshReductions *rec = makeStripRecord();
	struct Row {
		float amount;
		ReductionMethod method;
		int tris;
		float result;
	} rows[] = {
		{0.0f, TRICOUNT_RMETHOD, 4, -1.0f},  // the target is met at once
		{0.25f, TRICOUNT_RMETHOD, 3, 0.2f},  // target 3
		{0.5f, TRICOUNT_RMETHOD, 2, 0.5f},   // target 2
		{1.0f, TRICOUNT_RMETHOD, 1, 0.9f},   // to the end of the record
		{7.0f, TRICOUNT_RMETHOD, 1, 0.9f},   // clamped to 1
		{-2.0f, TRICOUNT_RMETHOD, 4, -1.0f}, // clamped to 0
		{0.5f, ERROR_RMETHOD, 2, 0.5f},      // 0.5 is within the bound, 0.9 is not
		{0.49995f, ERROR_RMETHOD, 2, 0.5f},  // exceeds by less than 0.0001
		{0.4998f, ERROR_RMETHOD, 3, 0.2f},   // exceeds by more
		{0.1f, ERROR_RMETHOD, 4, -1.0f},
		{1.7f, COLLAPSE_COUNT_RMETHOD, 3, 0.2f}, // truncated to one
		{2.0f, COLLAPSE_COUNT_RMETHOD, 2, 0.5f},
		{5.0f, COLLAPSE_COUNT_RMETHOD, 1, 0.9f}, // above the count: all, not clamped to 1
		{-3.0f, COLLAPSE_COUNT_RMETHOD, 4, -1.0f},
	};
	for (const Row &r : rows) {
		GMesh dst = {};
		float e = gmeshReducePrecalced(&dst, &src, rec, r.amount, r.method);
		EXPECT_FLOAT_EQ(e, r.result) << r.amount << " method " << r.method;
		EXPECT_EQ(dst.tri_count, r.tris) << r.amount << " method " << r.method;
		// The welded result keeps only the vertices its triangles use.
		std::vector<char> used(dst.vert_count, 0);
		for (int t = 0; t < dst.tri_count; t++)
			for (int k = 0; k < 3; k++)
				used[dst.tris[t].idx[k]] = 1;
		EXPECT_EQ(std::vector<char>(dst.vert_count, 1), used);
		gmeshFreeData(&dst);
	}
	// The source is only read.
	GMesh fresh = {};
	makeStrip(&fresh);
	EXPECT_TRUE(gmeshCompare(&src, &fresh));
	gmeshFreeData(&fresh);
	gmeshReductionsDestroy(rec);
	gmeshFreeData(&src);
}

TEST_F(MeshReduceRecord, ReplayWritesTheRecordedAttributesOfChangedVertices)
{
	GMesh src = {};
	makeStrip(&src);
	GMeshReductions *rec = makeStripRecord();
	GMesh dst = {};
	gmeshReducePrecalced(&dst, &src, rec, 1.0f, COLLAPSE_COUNT_RMETHOD);
	ASSERT_EQ(dst.tri_count, 3);
	EXPECT_EQ(findVert(&dst, 1.0f, 0.0f), -1);
	EXPECT_EQ(findVert(&dst, 2.0f, 0.0f), -1); // merged into vertex 1
	int v = findVert(&dst, 1.5f, 0.0f);
	ASSERT_GE(v, 0);
	EXPECT_EQ(dst.tex1s[v][0], 0.75f);
	EXPECT_EQ(dst.tex1s[v][1], 0.0f);
	EXPECT_EQ(dst.normals[v][2], 1.0f);
	EXPECT_EQ(dst.varcolors[v * dst.varcolor_size], 77);
	// An untouched vertex keeps its own.
	int w = findVert(&dst, 2.0f, 1.0f);
	ASSERT_GE(w, 0);
	EXPECT_EQ(dst.varcolors[w * dst.varcolor_size], 50);
	gmeshFreeData(&dst);

	// A mesh without normals or varcolors still walks past them.
	GMesh bare = {};
	makeStrip(&bare);
	gmeshSetUsageBits(&bare, USE_POSITIONS | USE_TEX1S);
	GMesh dst2 = {};
	gmeshReducePrecalced(&dst2, &bare, rec, 3.0f, COLLAPSE_COUNT_RMETHOD);
	EXPECT_EQ(dst2.tri_count, 1);
	EXPECT_EQ(dst2.normals, nullptr);
	gmeshFreeData(&dst2);
	gmeshFreeData(&bare);
	gmeshReductionsDestroy(rec);
	gmeshFreeData(&src);
}

TEST_F(MeshReduceRecord, EmptyOrForeignRecordsGiveAWeldedCopyWithoutDegenerateTriangles)
{
	GMesh src = {};
	makeStrip(&src);
	// A duplicate of vertex 4 and a triangle with two equal corners.
	gmeshSetVertCount(&src, 7);
	copyVec3(src.positions[4], src.positions[6]);
	src.tex1s[6][0] = src.tex1s[4][0];
	src.tex1s[6][1] = src.tex1s[4][1];
	copyVec3(src.normals[4], src.normals[6]);
	src.varcolors[6] = src.varcolors[4];
	src.tris[3].idx[1] = 6;
	gmeshSetTriCount(&src, 5);
	src.tris[4] = GTriangle{{0, 0, 5}, 0};

	GMeshReductions *none = (GMeshReductions *)calloc(1, sizeof(GMeshReductions));
	GMesh dst = {};
	EXPECT_EQ(gmeshReducePrecalced(&dst, &src, none, 1.0f, TRICOUNT_RMETHOD), -1.0f);
	EXPECT_EQ(dst.tri_count, 4);
	EXPECT_EQ(dst.vert_count, 6);
	gmeshFreeData(&dst);
	gmeshReductionsDestroy(none);

	// A record whose indices lie outside this mesh writes nothing out of it.
	GMeshReductions *foreign = makeStripRecord();
	foreign->changes[0] = 1000;
	foreign->remap_tris[0] = 5000;
	GMesh dst2 = {};
	EXPECT_EQ(gmeshReducePrecalced(&dst2, &src, foreign, 1.0f, COLLAPSE_COUNT_RMETHOD), 0.2f);
	EXPECT_EQ(findVert(&dst2, 1.5f, 0.0f), -1);
	gmeshFreeData(&dst2);
	gmeshReductionsDestroy(foreign);
	gmeshReductionsDestroy(nullptr);
	gmeshFreeData(&src);
}

TEST_F(MeshReduceRecord, BadMethodOrMissingDestinationAssert)
{
	GMesh src = {};
	makeStrip(&src);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(gmeshReducePrecalced(nullptr, &src, nullptr, 0.5f, TRICOUNT_RMETHOD), -1.0f);
		EXPECT_TRUE(rec.raised("dst"));
	}
	{
		HkAssertRecorder rec;
		GMesh dst = {};
		gmeshReducePrecalced(&dst, &src, nullptr, 0.5f, TRICOUNT_AND_ERROR_RMETHOD);
		ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
		EXPECT_STREQ(rec.last().msg, "gmeshReducePrecalced: Unknown triangle decimation method!");
		EXPECT_STREQ(rec.last().expr,
			"method==TRICOUNT_RMETHOD || method==ERROR_RMETHOD || method==COLLAPSE_COUNT_RMETHOD");
		EXPECT_EQ(dst.tri_count, 4);
		gmeshFreeData(&dst);
	}
	gmeshFreeData(&src);
}

TEST_F(MeshReduceRecord, ErrorsMapToSwitchDistances)
{
	struct Row {
		float error, distance;
	} rows[] = {{0.0f, 0.0f}, {0.1f, 0.0f}, {0.15f, 12.5f}, {0.5f, 100.0f}, {0.85f, 600.0f}, {1.0f, 3000.0f}};
	for (const Row &r : rows)
		EXPECT_NEAR(reduceErrorToDistance(r.error), r.distance, 1e-3f) << r.error;
	struct LodRow {
		float error, radius, distance;
	} lods[] = {
		{0.5f, 200.0f, 200.0f},                          // 100 scaled by 2, equal to the radius
		{0.5f, 10.0f, 33.333f},                          // 100 scaled by 1/3, above the radius
		{0.95f, 50.0f, 1900.0f},                         // no scaling from 800 on
		{0.95f, 500.0f, 1900.0f}, {0.5f, 50.0f, 100.0f}, // between 30 and 100 unscaled
		{0.1f, 40.0f, 40.0f},                            // never below the radius
	};
	for (const LodRow &r : lods)
		EXPECT_NEAR(reduceErrorToLodDistance(r.error, r.radius), r.distance, 1e-3f) << r.error << " " << r.radius;
}

} // namespace
