// Replaying recorded reductions: the three stop rules, the recorded
// attribute changes, records without reductions, and the switch distances.

#include <math.h>
#include <string.h>
#include <algorithm>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_meshshapes.h"
#include "hk_reducectx.h"
#include "earray.h"
#include "GenericMesh.h"
#include "memtrack.h"
#include "meshReduceContext.h"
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

// Three collapses of the strip, in the canonical order the strip is sorted
// into: 2 onto 1 (1 moves to x = 1.5 with new attributes), 5 onto 4, 3 onto 0
// (grid numbers).
GMeshReductions *makeStripRecord(const GMesh *src)
{
	GMesh sorted = {};
	gmeshCopy(&sorted, src, 0);
	gmeshSortVertsAndTris(&sorted);
	int g[6];
	for (int v = 0; v < 6; v++)
		for (int w = 0; w < sorted.vert_count; w++)
			if (sorted.positions[w][0] == (float)(v % 3) && sorted.positions[w][2] == (float)(v / 3))
				g[v] = w;
	auto tri = [&](int a, int b, int c) {
		std::vector<int> want = {g[a], g[b], g[c]};
		std::sort(want.begin(), want.end());
		for (int t = 0; t < sorted.tri_count; t++) {
			std::vector<int> have(sorted.tris[t].idx, sorted.tris[t].idx + 3);
			std::sort(have.begin(), have.end());
			if (have == want)
				return t;
		}
		return -1;
	};
	GMeshReductions *r = (GMeshReductions *)calloc(1, sizeof(GMeshReductions));
	r->num_reductions = 3;
	r->live_tris = copyOut(std::vector<int>{3, 2, 1});
	r->errors = copyOut(std::vector<float>{0.2f, 0.5f, 0.9f});
	r->num_remaps = copyOut(std::vector<int>{1, 1, 1});
	r->num_changes = copyOut(std::vector<int>{1, 0, 0});
	r->total_remaps = 3;
	r->remaps = copyOut(std::vector<int>{g[2], g[1], 2, g[5], g[4], 1, g[3], g[0], 2});
	r->total_remap_tris = 5;
	r->remap_tris = copyOut(std::vector<int>{tri(1, 4, 2), tri(2, 4, 5), tri(2, 4, 5), tri(0, 3, 1), tri(1, 3, 4)});
	r->total_changes = 1;
	r->changes = copyOut(std::vector<int>{g[1]});
	r->positions = (Vec3 *)calloc(1, sizeof(Vec3));
	setVec3(r->positions[0], 1.5f, 0.0f, 0.0f);
	r->tex1s = (Vec2 *)calloc(1, sizeof(Vec2));
	r->tex1s[0][0] = 0.75f;
	r->normals = (Vec3 *)calloc(1, sizeof(Vec3));
	setVec3(r->normals[0], 0.0f, 0.0f, 1.0f);
	r->varcolors = copyOut(std::vector<uint8_t>{77});
	gmeshFreeData(&sorted);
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
	GMeshReductions *rec = makeStripRecord(&src);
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
	GMeshReductions *rec = makeStripRecord(&src);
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
	GMeshReductions *foreign = makeStripRecord(&src);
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

// The direct reduction the record stands for: the same reducer on a copy,
// stopped after collapses, merged welded, in canonical order.
void reduceDirectly(GMesh *dst, const GMesh *src, int collapses, uint8_t placement)
{
	GMesh work = {};
	gmeshCopy(&work, src, 0);
	ReduceContext *tc = createReduceContext(&work, 0.0f, placement, 0, 0);
	int done = 0;
	for (SEdge *s = done < collapses ? pickNextEdge(tc) : nullptr; s;
		 s = done < collapses ? pickNextEdge(tc) : nullptr) {
		ReduceInstruction *ri = collapseEdge(tc, s);
		if (ri) {
			done++;
			freeReduceInstruction(tc, ri);
		}
	}
	gmeshKillDegenerateTris(&work);
	gmeshMerge(dst, &work, 1, 0, 0, 0);
	destroyReduceContext(tc);
	gmeshFreeData(&work);
	gmeshSortVertsAndTris(dst);
}

TEST_F(MeshReduceRecord, ReplayToAnyLevelEqualsTheDirectReduction)
{
	for (int placement = 0; placement < 2; placement++) {
		GMesh src = {};
		hk_shapes::makeSphere(&src, 12, 6, 1.0f, USE_NORMALS | USE_TEX1S);
		// Not in canonical order: the replay sorts as the recorder did.
		gmeshReverseWinding(&src);
		gmeshReverseWinding(&src);
		std::swap(src.tris[0], src.tris[5]);
		float dist[3];
		GMeshReductions *rec = gmeshPrecalcReductions(&src, dist, 0.0f, (uint8_t)placement, 0, 0);
		ASSERT_GT(rec->num_reductions, 50);
		for (int i = 1; i < rec->num_reductions; i++) {
			EXPECT_LT(rec->live_tris[i], rec->live_tris[i - 1]) << i;
			EXPECT_GE(rec->errors[i], 0.0f);
			EXPECT_LE(rec->errors[i], 1.0f);
		}
		for (int level : {0, 1, 7, 30, rec->num_reductions / 2, rec->num_reductions}) {
			GMesh replay = {}, direct = {};
			float e = gmeshReducePrecalced(&replay, &src, rec, (float)level, COLLAPSE_COUNT_RMETHOD);
			EXPECT_EQ(e, level ? rec->errors[level - 1] : -1.0f);
			gmeshSortVertsAndTris(&replay);
			reduceDirectly(&direct, &src, level, (uint8_t)placement);
			EXPECT_EQ(replay.tri_count, direct.tri_count) << "level " << level << " placement " << placement;
			EXPECT_EQ(replay.vert_count, direct.vert_count) << "level " << level;
			EXPECT_TRUE(gmeshCompare(&replay, &direct)) << "level " << level << " placement " << placement;
			EXPECT_EQ(replay.tri_count, level ? rec->live_tris[level - 1] : src.tri_count) << "level " << level;
			gmeshFreeData(&replay);
			gmeshFreeData(&direct);
		}
		// The three distances mark 75, 50 and 25 % of the triangles, never
		// below the radius and growing with the error.
		EXPECT_GE(dist[0], 1.0f);
		EXPECT_LE(dist[0], dist[1]);
		EXPECT_LE(dist[1], dist[2]);
		gmeshReductionsDestroy(rec);
		gmeshFreeData(&src);
	}
}

TEST_F(MeshReduceRecord, AMeshThatStopsEarlyLeavesLaterDistancesUnset)
{
	// Two separate triangles: one collapse takes the first below 75 %, then
	// fewer than four super edges are left to pick. One triangle alone gives
	// an empty record.
	for (int tris = 1; tris <= 2; tris++) {
		GMesh src = {};
		gmeshSetUsageBits(&src, USE_POSITIONS);
		gmeshSetVertCount(&src, 6);
		const float p[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 0, 0}, {6, 0, 0}, {5, 0, 1}};
		for (int v = 0; v < 6; v++)
			setVec3(src.positions[v], p[v][0], p[v][1], p[v][2]);
		gmeshSetTriCount(&src, tris);
		src.tris[0] = GTriangle{{0, 2, 1}, 0};
		if (tris == 2)
			src.tris[1] = GTriangle{{3, 5, 4}, 0};
		float dist[3] = {7, 7, 7};
		GMeshReductions *rec = gmeshPrecalcReductions(&src, dist, 0.0f, 0, 0, 0);
		EXPECT_EQ(rec->num_reductions, tris - 1);
		EXPECT_EQ(rec->live_tris == nullptr, tris == 1);
		if (tris == 2) {
			EXPECT_GE(dist[0], 3.0f); // the radius, half the box's diagonal
		} else {
			EXPECT_EQ(dist[0], -1.0f);
		}
		EXPECT_EQ(dist[1], -1.0f);
		EXPECT_EQ(dist[2], -1.0f);
		GMesh dst = {};
		float e = gmeshReducePrecalced(&dst, &src, rec, 1.0f, TRICOUNT_RMETHOD);
		EXPECT_EQ(e, tris == 2 ? rec->errors[0] : -1.0f);
		EXPECT_EQ(dst.tri_count, 1);
		gmeshFreeData(&dst);
		gmeshReductionsDestroy(rec);
		gmeshFreeData(&src);
	}
}

TEST_F(MeshReduceRecord, FlatteningCopiesEveryInstructionInOrder)
{
	GMesh m = {};
	hk_shapes::makeSphere(&m, 8, 4, 1.0f);
	ReduceContext *tc = createReduceContext(&m, 0.0f, 0, 0, 0);
	// Two hand-made instructions: one with attributes of every kind, one with
	// positions only.
	ReduceInstruction a = {}, b = {};
	for (int v : {4, 9, 2})
		ea32Push(&a.remaps, v);
	ea32Push(&a.remap_tris, 11);
	ea32Push(&a.remap_tris, 12);
	ea32Push(&a.changes, 9);
	for (float f : {1.5f, 2.5f, 3.5f})
		ea32Push(&a.positions, f);
	for (float f : {0.25f, 0.75f})
		ea32Push(&a.tex1s, f);
	for (float f : {0.0f, 1.0f, 0.0f})
		ea32Push(&a.normals, f);
	for (int c : {0x1FF, 0x22})
		ea32Push(&a.varcolors, c);
	a.live_tris = 30;
	a.error = 0.25f;
	for (int v : {7, 1, 0, 8, 1, 0})
		ea32Push(&b.remaps, v);
	ea32Push(&b.changes, 1);
	ea32Push(&b.changes, 3);
	for (float f : {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f})
		ea32Push(&b.positions, f);
	b.live_tris = 28;
	b.error = 0.5f;
	ReduceInstruction **list = nullptr;
	eaPush(&list, &a);
	eaPush(&list, &b);
	GMeshReductions *rec = (GMeshReductions *)calloc(1, sizeof(GMeshReductions));
	HkAssertRecorder asserts;
	fillGMeshReductions(2, rec, list);
	EXPECT_EQ(asserts.count(), 0);
	ASSERT_EQ(rec->num_reductions, 2);
	EXPECT_EQ(rec->live_tris[1], 28);
	EXPECT_EQ(rec->errors[0], 0.25f);
	EXPECT_EQ(rec->num_remaps[0], 1);
	EXPECT_EQ(rec->num_remaps[1], 2);
	EXPECT_EQ(rec->total_remaps, 3);
	EXPECT_EQ(std::vector<int>(rec->remaps, rec->remaps + 9), (std::vector<int>{4, 9, 2, 7, 1, 0, 8, 1, 0}));
	EXPECT_EQ(rec->total_remap_tris, 2);
	EXPECT_EQ(rec->total_changes, 3);
	EXPECT_EQ(std::vector<int>(rec->changes, rec->changes + 3), (std::vector<int>{9, 1, 3}));
	EXPECT_EQ(rec->positions[2][2], -6.0f);
	EXPECT_EQ(rec->tex1s[0][1], 0.75f);
	EXPECT_EQ(rec->tex1s[1][0], 0.0f); // zero-filled past the lists
	EXPECT_EQ(rec->normals[0][1], 1.0f);
	EXPECT_EQ(rec->varcolors[0], 0xFF); // the low byte of each entry
	EXPECT_EQ(rec->varcolors[1], 0x22);
	EXPECT_EQ(rec->varcolors[2], 0);
	gmeshReductionsDestroy(rec);
	for (ReduceInstruction *ri : {&a, &b}) {
		ea32Destroy(&ri->remaps);
		ea32Destroy(&ri->remap_tris);
		ea32Destroy(&ri->changes);
		ea32Destroy(&ri->positions);
		ea32Destroy(&ri->tex1s);
		ea32Destroy(&ri->normals);
		ea32Destroy(&ri->varcolors);
	}
	eaDestroy(&list);
	destroyReduceContext(tc);
	gmeshFreeData(&m);
}

} // namespace
