// The mesh record: stream sizing, second streams, attached structs, copies,
// hashing and tolerant comparison.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_threads.h"
#include "earray.h"
#include "GenericMesh.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

const int kAllStreams = USE_POSITIONS | USE_POSITIONS2 | USE_NORMALS | USE_NORMALS2 | USE_BINORMALS | USE_TANGENTS |
	USE_TEX1S | USE_TEX2S | USE_BONEWEIGHTS | USE_COLORS | USE_VARCOLORS;

struct MeshNote {
	int id;
	char *text;
};

int gNoteDestroys;

int meshNoteFixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	if (eventType == 6 && structptr)
		gNoteDestroys++;
	return 1;
}

// clang-format off
ParseTable parse_MeshNote[] = {
	{ "MeshNote", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MeshNote), (intptr_t)meshNoteFixup, NULL, 0, NULL },
	{ "id",       TOK_INT_X, offsetof(MeshNote, id), 0, NULL, 0, NULL },
	{ "text",     TOK_STRING_X | TOK_INDIRECT, offsetof(MeshNote, text), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct GMeshTest : ::testing::Test {
	GMesh mesh{};
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		static bool registered;
		if (!registered) {
			registered = true;
			ParserSetTableInfo(parse_MeshNote, sizeof(MeshNote), "MeshNote", meshNoteFixup, __FILE__);
		}
		gNoteDestroys = 0;
	}
	void TearDown() override { gmeshFreeData(&mesh); }
};

bool allZero(const void *p, size_t bytes)
{
	const uint8_t *b = (const uint8_t *)p;
	for (size_t i = 0; i < bytes; i++)
		if (b[i])
			return false;
	return true;
}

// A small mesh with every hashed stream filled from the vertex index.
void fillMesh(GMesh *m, int verts, int tris)
{
	gmeshSetUsageBits(m,
		USE_POSITIONS | USE_NORMALS | USE_TEX1S | USE_TEX2S | USE_BONEWEIGHTS | USE_COLORS | USE_VARCOLORS);
	gmeshSetVertCount(m, verts);
	gmeshSetVarColorSize(m, 3);
	for (int v = 0; v < verts; v++) {
		float f = (float)v;
		m->positions[v][0] = f;
		m->positions[v][1] = 2 * f;
		m->positions[v][2] = -f;
		m->normals[v][1] = 1;
		m->tex1s[v][0] = f / 8;
		m->tex2s[v][1] = f / 4;
		m->boneweights[v][0] = 1;
		m->bonemats[v][0] = (uint16_t)v;
		m->colors[v][0] = (uint8_t)(10 + v);
		m->colors[v][3] = 255;
		m->varcolors[v * 3] = (uint8_t)v;
	}
	gmeshSetTriCount(m, tris);
	for (int t = 0; t < tris; t++) {
		m->tris[t].idx[0] = t % verts;
		m->tris[t].idx[1] = (t + 1) % verts;
		m->tris[t].idx[2] = (t + 2) % verts;
		m->tris[t].tex_id = (uint16_t)(t & 1);
	}
}

} // namespace

TEST_F(GMeshTest, FirstGrowthAllocatesEverySelectedStreamZeroedAtTwiceTheCount)
{
	gmeshSetUsageBits(&mesh, kAllStreams);
	const char *site = mesh.alloc_file;
	int siteLine = mesh.alloc_line;
	EXPECT_STREQ(site, __FILE__);
	EXPECT_EQ(mesh.vert_max, 0);
	EXPECT_EQ(mesh.positions, nullptr); // bits alone allocate nothing
	EXPECT_EQ(mesh.varcolors, nullptr);

	gmeshSetVertCount(&mesh, 5);
	EXPECT_EQ(mesh.alloc_line, siteLine); // the first site is kept
	EXPECT_EQ(mesh.vert_count, 5);
	EXPECT_EQ(mesh.vert_max, 10);
	EXPECT_EQ(mesh.varcolor_size, 1); // an unsized varcolor stream gets one byte
	struct {
		const void *p;
		size_t elem;
	} streams[] = {
		{mesh.positions, 12},
		{mesh.positions2, 12},
		{mesh.normals, 12},
		{mesh.normals2, 12},
		{mesh.binormals, 12},
		{mesh.tangents, 12},
		{mesh.tex1s, 8},
		{mesh.tex2s, 8},
		{mesh.boneweights, 16},
		{mesh.bonemats, 8},
		{mesh.colors, 4},
		{mesh.varcolors, 1},
	};
	for (size_t i = 0; i < sizeof(streams) / sizeof(streams[0]); i++) {
		SCOPED_TRACE(i);
		ASSERT_NE(streams[i].p, nullptr);
		EXPECT_TRUE(allZero(streams[i].p, 10 * streams[i].elem));
	}
	EXPECT_EQ(gmeshGetVertexSize(&mesh), 6 * 12 + 2 * 8 + 16 + 8 + 4 + 1);
}

TEST_F(GMeshTest, StreamsFollowTheBitsOnAMeshWithCapacity)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 3);
	Vec3 *positions = mesh.positions;
	EXPECT_EQ(mesh.normals, nullptr);

	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_BONEWEIGHTS);
	EXPECT_EQ(mesh.positions, positions);
	ASSERT_NE(mesh.normals, nullptr);
	EXPECT_NE(mesh.boneweights, nullptr);
	EXPECT_NE(mesh.bonemats, nullptr);
	mesh.normals[5][2] = 1; // the whole capacity is there

	gmeshClearUsageBits(&mesh, USE_BONEWEIGHTS | USE_POSITIONS);
	EXPECT_EQ(mesh.positions, nullptr);
	EXPECT_EQ(mesh.boneweights, nullptr);
	EXPECT_EQ(mesh.bonemats, nullptr);
	EXPECT_EQ(mesh.usagebits, USE_NORMALS);

	Vec3 *normals = mesh.normals;
	gmeshSetUsageBits(&mesh, USE_NORMALS);
	EXPECT_EQ(mesh.normals, normals);
	EXPECT_EQ(mesh.normals[5][2], 1.0f);
}

TEST_F(GMeshTest, ShrinkingKeepsCapacityAndDataAndRegrowingWithinItReallocatesNothing)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_COLORS);
	gmeshSetVertCount(&mesh, 4);
	mesh.positions[3][0] = 7;
	mesh.colors[3][2] = 9;
	Vec3 *positions = mesh.positions;

	gmeshSetVertCount(&mesh, 1);
	EXPECT_EQ(mesh.vert_max, 8);
	gmeshSetVertCount(&mesh, 8);
	EXPECT_EQ(mesh.positions, positions);
	EXPECT_EQ(mesh.positions[3][0], 7.0f);
	EXPECT_EQ(mesh.colors[3][2], 9);

	gmeshSetVertCount(&mesh, 9); // past the capacity: data kept, the rest zero
	EXPECT_EQ(mesh.vert_max, 18);
	EXPECT_EQ(mesh.positions[3][0], 7.0f);
	EXPECT_TRUE(allZero(mesh.positions + 8, 10 * sizeof(Vec3)));
	EXPECT_TRUE(allZero(mesh.colors + 8, 10 * 4));
}

TEST_F(GMeshTest, TriangleCapacity)
{
	gmeshReserveTris(&mesh, 5);
	EXPECT_EQ(mesh.tri_max, 5); // exactly
	EXPECT_EQ(mesh.tri_count, 0);
	EXPECT_TRUE(allZero(mesh.tris, 5 * sizeof(GTriangle)));
	gmeshSetTriCount(&mesh, 4);
	EXPECT_EQ(mesh.tri_max, 5);
	mesh.tris[3].idx[1] = 42;
	gmeshSetTriCount(&mesh, 6);
	EXPECT_EQ(mesh.tri_max, 12);
	EXPECT_EQ(mesh.tris[3].idx[1], 42);
	EXPECT_TRUE(allZero(mesh.tris + 5, 7 * sizeof(GTriangle)));
	gmeshReserveTris(&mesh, 3); // never shrinks
	EXPECT_EQ(mesh.tri_max, 12);
}

TEST_F(GMeshTest, VarColorResizeKeepsTheLeadingBytesOfEveryVertex)
{
	struct Case {
		int from, to;
		uint8_t expect[4]; // vertex 1 after the change
	} cases[] = {
		{4, 2, {5, 6}},
		{2, 4, {5, 6, 0, 0}},
		{3, 3, {5, 6, 7}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.from * 10 + c.to);
		GMesh m{};
		gmeshSetUsageBits(&m, USE_VARCOLORS);
		gmeshSetVertCount(&m, 2);
		gmeshSetVarColorSize(&m, c.from);
		for (int b = 0; b < c.from; b++)
			m.varcolors[c.from + b] = (uint8_t)(5 + b);
		gmeshSetVarColorSize(&m, c.to);
		EXPECT_EQ(m.varcolor_size, c.to);
		EXPECT_EQ(memcmp(m.varcolors + c.to, c.expect, (size_t)c.to), 0);
		EXPECT_TRUE(allZero(m.varcolors + 2 * c.to, (size_t)(m.vert_max - 2) * c.to)); // past vert_count
		gmeshFreeData(&m);
	}
	// Without the bit only the size changes.
	gmeshSetVertCount(&mesh, 2);
	gmeshSetVarColorSize(&mesh, 4);
	EXPECT_EQ(mesh.varcolor_size, 4);
	EXPECT_EQ(mesh.varcolors, nullptr);
	EXPECT_EQ(gmeshGetVertexSize(&mesh), 0);
}

TEST_F(GMeshTest, SecondStreamsComeFromTheSourcesSecondOrPrimaryStream)
{
	GMesh src{};
	gmeshSetUsageBits(&src, USE_POSITIONS | USE_NORMALS | USE_NORMALS2 | USE_TEX1S);
	gmeshSetVertCount(&src, 2);
	src.positions[1][0] = 3;
	src.normals[1][0] = 4;
	src.normals2[1][0] = 5;
	src.tex1s[1][0] = 6;

	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 2);
	gmeshCopyPositions2(&mesh, &src);
	gmeshCopyNormals2(&mesh, &src);
	gmeshCopyTex2s(&mesh, &src);
	EXPECT_EQ(mesh.usagebits, USE_POSITIONS | USE_POSITIONS2 | USE_NORMALS2 | USE_TEX2S);
	EXPECT_EQ(mesh.positions2[1][0], 3.0f); // from the primary stream
	EXPECT_EQ(mesh.normals2[1][0], 5.0f);   // the source's second stream wins
	EXPECT_EQ(mesh.tex2s[1][0], 6.0f);

	// No-ops: null meshes, another vertex count, a source without the kind.
	GMesh other{};
	gmeshSetUsageBits(&other, USE_NORMALS);
	gmeshSetVertCount(&other, 3);
	GMesh noTex{};
	gmeshSetUsageBits(&noTex, USE_POSITIONS);
	gmeshSetVertCount(&noTex, 2);
	GMesh fresh{};
	gmeshSetUsageBits(&fresh, USE_POSITIONS);
	gmeshSetVertCount(&fresh, 2);
	gmeshCopyNormals2(&fresh, &other);
	gmeshCopyTex2s(&fresh, &noTex);
	gmeshCopyPositions2(&fresh, nullptr);
	gmeshCopyPositions2(nullptr, &src);
	gmeshCopyTex2s(nullptr, nullptr);
	EXPECT_EQ(fresh.usagebits, USE_POSITIONS);
	gmeshFreeData(&fresh);
	gmeshFreeData(&noTex);
	gmeshFreeData(&other);
	gmeshFreeData(&src);
}

TEST_F(GMeshTest, AttachedStructIsACopyOwnedUntilTheBitGoesOrTheMeshIsFreed)
{
	MeshNote *note = (MeshNote *)StructCreate(parse_MeshNote);
	note->id = 7;
	note->text = StructAllocString("seam");
	gmeshAttachUserData(&mesh, parse_MeshNote, note);
	StructDestroy(parse_MeshNote, note);
	gNoteDestroys = 0;

	ASSERT_NE(mesh.userdata, nullptr);
	EXPECT_EQ(mesh.usagebits, USE_USERDATA);
	EXPECT_STREQ(mesh.userdata_type, "MeshNote");
	EXPECT_EQ(((MeshNote *)mesh.userdata)->id, 7);
	EXPECT_STREQ(((MeshNote *)mesh.userdata)->text, "seam");
	EXPECT_EQ(gmeshGetVertexSize(&mesh), 0);

	// Without capacity, clearing the bit leaves the struct.
	gmeshClearUsageBits(&mesh, USE_USERDATA);
	EXPECT_NE(mesh.userdata, nullptr);
	EXPECT_EQ(gNoteDestroys, 0);

	// With capacity, clearing it destroys the struct.
	gmeshSetUsageBits(&mesh, USE_USERDATA | USE_POSITIONS);
	gmeshSetVertCount(&mesh, 1);
	gmeshClearUsageBits(&mesh, USE_USERDATA);
	EXPECT_EQ(gNoteDestroys, 1);
	EXPECT_EQ(mesh.userdata, nullptr);
	EXPECT_EQ(mesh.userdata_type, nullptr);

	// A second attach replaces the first; freeing destroys what is attached.
	MeshNote local{1, nullptr};
	gmeshAttachUserData(&mesh, parse_MeshNote, &local);
	gmeshAttachUserData(&mesh, parse_MeshNote, &local);
	EXPECT_EQ(gNoteDestroys, 2);
	gmeshFreeData(&mesh);
	EXPECT_EQ(gNoteDestroys, 3);
	EXPECT_TRUE(allZero(&mesh, sizeof(mesh)));
	gmeshFreeData(nullptr);
}

TEST_F(GMeshTest, FreeingReleasesTheGridAndEveryChangeOfCountsDropsIt)
{
	// A hand-built two-level grid: a root with children and leaves whose
	// index lists come from the pool and from the heap.
	auto build = [](GMesh *m) {
		PolyGrid &g = m->grid;
		g.memPoolPolyCell = createMemoryPoolNamed("PolyCell");
		initMemoryPool(g.memPoolPolyCell, sizeof(PolyCell), 256);
		mpSetMode(g.memPoolPolyCell, 1);
		g.memPoolPolyCellChildren = createMemoryPoolNamed("PolyCellChildren");
		initMemoryPool(g.memPoolPolyCellChildren, 8 * sizeof(PolyCell *), 256);
		mpSetMode(g.memPoolPolyCellChildren, 1);
		g.memPoolPolyCellTriIdxs = createMemoryPoolNamed("PolyCellTriIdxs");
		initMemoryPool(g.memPoolPolyCellTriIdxs, POLYGRID_TRI_IDX_BLOCK * sizeof(uint16_t), 256);
		mpSetMode(g.memPoolPolyCellTriIdxs, 1);
		g.cell = (PolyCell *)mpAlloc(g.memPoolPolyCell);
		g.cell->children = (PolyCell **)mpAlloc(g.memPoolPolyCellChildren);
		PolyCell *small = (PolyCell *)mpAlloc(g.memPoolPolyCell);
		small->tri_count = 2;
		small->tri_idxs = (uint16_t *)mpAlloc(g.memPoolPolyCellTriIdxs);
		PolyCell *large = (PolyCell *)mpAlloc(g.memPoolPolyCell);
		large->tri_count = POLYGRID_TRI_IDX_BLOCK + 1;
		large->tri_idxs = (uint16_t *)hkCalloc(POLYGRID_TRI_IDX_BLOCK + 1, sizeof(uint16_t));
		g.cell->children[0] = small;
		g.cell->children[7] = large;
		g.size = 4;
	};
	const PolyGrid empty{};
	struct Change {
		const char *name;
		void (*fn)(GMesh *);
	} changes[] = {
		{"vert count", [](GMesh *m) { gmeshSetVertCount(m, 1); }},
		{"tri count", [](GMesh *m) { gmeshSetTriCount(m, 1); }},
		{"free", [](GMesh *m) { gmeshFreeData(m); }},
	};
	for (const Change &c : changes) {
		SCOPED_TRACE(c.name);
		GMesh m{};
		build(&m);
		c.fn(&m);
		EXPECT_EQ(memcmp(&m.grid, &empty, sizeof(empty)), 0);
		gmeshFreeData(&m);
	}
	polyGridFree(&mesh.grid); // an empty grid
	EXPECT_EQ(memcmp(&mesh.grid, &empty, sizeof(empty)), 0);
}

TEST_F(GMeshTest, CopyIsDeepWithDoubledCapacities)
{
	GMesh empty{};
	gmeshCopy(&mesh, &empty, 0);
	EXPECT_EQ(mesh.vert_max, 0);
	EXPECT_EQ(mesh.tri_max, 0);
	EXPECT_EQ(mesh.positions, nullptr);
	EXPECT_EQ(mesh.tris, nullptr);
	EXPECT_STREQ(mesh.alloc_file, __FILE__);

	GMesh src{};
	fillMesh(&src, 5, 3);
	MeshNote local{3, nullptr};
	gmeshAttachUserData(&src, parse_MeshNote, &local);
	gmeshSetAverageNormals(&src, 1);
	gmeshCopy(&mesh, &src, 0);
	EXPECT_EQ(mesh.vert_count, 5);
	EXPECT_EQ(mesh.vert_max, 10);
	EXPECT_EQ(mesh.tri_count, 3);
	EXPECT_EQ(mesh.tri_max, 6);
	EXPECT_EQ(mesh.varcolor_size, 3);
	EXPECT_NE(mesh.positions, src.positions);
	EXPECT_EQ(memcmp(mesh.varcolors, src.varcolors, 5 * 3), 0);
	EXPECT_EQ(memcmp(mesh.bonemats, src.bonemats, 5 * 8), 0);
	EXPECT_EQ(memcmp(mesh.tris, src.tris, 3 * sizeof(GTriangle)), 0);
	EXPECT_TRUE(gmeshCompare(&mesh, &src));
	EXPECT_EQ(mesh.usagebits & USE_USERDATA, USE_USERDATA); // the bit without the struct
	EXPECT_EQ(mesh.userdata, nullptr);
	EXPECT_EQ(mesh.average_normals, 0);
	EXPECT_EQ(mesh.grid.cell, nullptr);

	src.positions[0][0] = 99; // independent storage
	EXPECT_EQ(mesh.positions[0][0], 0.0f);

	gmeshCopy(&mesh, &mesh, 0); // onto itself: kept
	EXPECT_EQ(mesh.vert_count, 5);
	EXPECT_EQ(mesh.positions[1][0], 1.0f);
	gmeshFreeData(&src);
}

namespace {
int gWeldCalls;
const char *gWeldFile;
void countingWeld(GMesh *m, const char *file, int line)
{
	(void)m;
	(void)line;
	gWeldCalls++;
	gWeldFile = file;
}
} // namespace

TEST_F(GMeshTest, WeldedCopyGoesThroughTheInstalledWelder)
{
	GMesh src{};
	fillMesh(&src, 3, 1);
	{
		HkAssertRecorder rec; // nothing installed: reported, the copy stays whole
		gmeshCopy(&mesh, &src, 1);
		EXPECT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.contains("no welding is linked in"), 1);
		EXPECT_TRUE(gmeshCompare(&mesh, &src));
	}
	gmeshSetCopyWeldFunc(countingWeld);
	gWeldCalls = 0;
	gmeshCopy(&mesh, &src, 1);
	gmeshCopy(&mesh, &src, 0);
	gmeshSetCopyWeldFunc(nullptr);
	EXPECT_EQ(gWeldCalls, 1);
	EXPECT_STREQ(gWeldFile, __FILE__); // charged to the copy's site
	gmeshFreeData(&src);
}

TEST_F(GMeshTest, CompareUsesTheMeshTolerances)
{
	GMesh base{};
	fillMesh(&base, 4, 2);
	struct Case {
		const char *name;
		void (*change)(GMesh *);
		bool equal;
	} cases[] = {
		{"identical", [](GMesh *) {}, true},
		{"position by 0.0001", [](GMesh *m) { m->positions[2][1] += 0.0001f; }, true},
		{"position by 0.001", [](GMesh *m) { m->positions[2][1] += 0.001f; }, false},
		{"normal by 0.0003", [](GMesh *m) { m->normals[1][0] += 0.0003f; }, true},
		{"normal by 0.01", [](GMesh *m) { m->normals[1][0] += 0.01f; }, false},
		{"tex1 by 0.0005", [](GMesh *m) { m->tex1s[3][0] += 0.0005f; }, true},
		{"tex2 by 0.002", [](GMesh *m) { m->tex2s[3][1] += 0.002f; }, false},
		{"weight by 0.01", [](GMesh *m) { m->boneweights[0][2] += 0.01f; }, true},
		{"weight by 0.1", [](GMesh *m) { m->boneweights[0][2] += 0.1f; }, false},
		{"bone index", [](GMesh *m) { m->bonemats[1][3] = 1; }, false},
		{"colour byte", [](GMesh *m) { m->colors[1][3] = 254; }, false},
		{"varcolors only", [](GMesh *m) { m->varcolors[0] = 77; }, true},
		{"triangle index", [](GMesh *m) { m->tris[1].idx[2] = 0; }, false},
		{"tex id", [](GMesh *m) { m->tris[0].tex_id = 5; }, false},
		{"winding", [](GMesh *m) { gmeshReverseWinding(m); }, false},
		{"stream set", [](GMesh *m) { gmeshClearUsageBits(m, USE_COLORS); }, false},
		{"vertex count", [](GMesh *m) { gmeshSetVertCount(m, 3); }, false},
		{"triangle count", [](GMesh *m) { gmeshSetTriCount(m, 1); }, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh other{};
		gmeshCopy(&other, &base, 0);
		c.change(&other);
		EXPECT_EQ(gmeshCompare(&base, &other), c.equal);
		EXPECT_EQ(gmeshCompare(&other, &base), c.equal);
		gmeshFreeData(&other);
	}
	gmeshFreeData(&base);
}

TEST_F(GMeshTest, HashCoversHeaderStreamsAndTrianglesButNotVarColors)
{
	GMesh a{}, b{};
	fillMesh(&a, 4, 2);
	fillMesh(&b, 4, 2);
	uint32_t h = gmeshHash(&a);
	EXPECT_EQ(gmeshHash(&b), h);
	b.varcolors[1] = 200;
	b.positions[3][2] += 1;
	EXPECT_NE(gmeshHash(&b), h);
	b.positions[3][2] -= 1;
	EXPECT_EQ(gmeshHash(&b), h); // varcolors do not count
	b.tris[1].tex_id = 9;
	EXPECT_NE(gmeshHash(&b), h);
	b.tris[1].tex_id = a.tris[1].tex_id;
	b.positions[7][0] = 5; // past vert_count
	EXPECT_EQ(gmeshHash(&b), h);
	gmeshSetUsageBits(&b, b.usagebits | USE_USERDATA);
	EXPECT_NE(gmeshHash(&b), h);
	gmeshFreeData(&a);
	gmeshFreeData(&b);
}

namespace {
struct HashJob {
	const GMesh *mesh;
	uint32_t expect;
	int mismatches;
};
DWORD WINAPI hashLoop(void *arg)
{
	HashJob *job = (HashJob *)arg;
	for (int i = 0; i < 2000; i++)
		if (gmeshHash(job->mesh) != job->expect)
			job->mismatches++;
	return 0;
}
} // namespace

TEST_F(GMeshTest, MeshesHashOnSeveralThreadsAtOnce)
{
	GMesh meshes[4] = {};
	HashJob jobs[4];
	for (int i = 0; i < 4; i++) {
		fillMesh(&meshes[i], 3 + i * 5, 1 + i);
		jobs[i] = {&meshes[i], gmeshHash(&meshes[i]), 0};
	}
	hkRunThreads(4, hashLoop, [&](int i) { return &jobs[i]; });
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(jobs[i].mismatches, 0) << i;
		gmeshFreeData(&meshes[i]);
	}
}

TEST_F(GMeshTest, WindingAndTexIdCount)
{
	EXPECT_EQ(gmeshGetTexIdCount(&mesh), 1);
	gmeshSetTriCount(&mesh, 3);
	EXPECT_EQ(gmeshGetTexIdCount(&mesh), 1); // all tex_id 0
	mesh.tris[0] = GTriangle{{0, 1, 2}, 4};
	mesh.tris[1] = GTriangle{{3, 4, 5}, 0xFFFF};
	mesh.tris[2] = GTriangle{{-1, -1, -1}, 2};
	EXPECT_EQ(gmeshGetTexIdCount(&mesh), 0x10000);
	gmeshReverseWinding(&mesh);
	EXPECT_EQ(mesh.tris[0].idx[0], 2);
	EXPECT_EQ(mesh.tris[0].idx[1], 1);
	EXPECT_EQ(mesh.tris[0].idx[2], 0);
	EXPECT_EQ(mesh.tris[1].idx[0], 5);
	EXPECT_EQ(mesh.tris[1].tex_id, 0xFFFF);
}

TEST_F(GMeshTest, DestroyFreesAHeapMesh)
{
	GMesh *heap = (GMesh *)hkCalloc(1, sizeof(GMesh));
	fillMesh(heap, 2, 1);
	MeshNote local{1, nullptr};
	gmeshAttachUserData(heap, parse_MeshNote, &local);
	gmeshDestroy(heap);
	EXPECT_EQ(gNoteDestroys, 1);
	gmeshDestroy(nullptr);
}
