// The mesh record: stream sizing, second streams, attached structs, copies,
// hashing and tolerant comparison.

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_threads.h"
#include "convexhull.h"
#include "earray.h"
#include "GenericMesh.h"
#include "logging.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "tritangent.h"

// The fixture's SetUp writes the step counter before it registers the parse table, and LogCapture
// calls the auto-runs before it swaps the log output.
extern int giCurAutoRunStep;
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Eleven bits select twelve arrays, because USE_BONEWEIGHTS brings both boneweights and bonemats.
// USE_USERDATA is left out, since it names an attached struct and not a per-vertex array.
const int kAllStreams = USE_POSITIONS | USE_POSITIONS2 | USE_NORMALS | USE_NORMALS2 | USE_BINORMALS | USE_TANGENTS |
	USE_TEX1S | USE_TEX2S | USE_BONEWEIGHTS | USE_COLORS | USE_VARCOLORS;

// The struct the tests attach to a mesh. Its text is a separately allocated string, so a shallow
// copy would show up as soon as the source note is destroyed.
struct MeshNote {
	int id;
	char *text;
};

// Raised by meshNoteFixup and read as the number of notes destroyed so far. It is a global that
// outlives each test, so SetUp resets it.
int gNoteDestroys;

// Registered with the parse table, so the struct code calls it back for MeshNote. Event 6 is the
// one counted, and a null struct pointer adds nothing. The tests expect the count to rise by one
// for each note that goes away.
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
	// Value-initialised to zero, which is the valid empty mesh: the gmesh calls start from null
	// streams and zero counts without a separate init call.
	GMesh mesh{};
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		// SetUp runs before each test, but the parse table must be registered once per process, so
		// the flag is static and survives the fixture object.
		static bool registered;
		if (!registered) {
			registered = true;
			ParserSetTableInfo(parse_MeshNote, sizeof(MeshNote), "MeshNote", meshNoteFixup, __FILE__);
		}
		gNoteDestroys = 0;
	}
	// Tests therefore leave `mesh` alone at the end and free just their own local meshes. A test
	// may also free it midway, because a freed mesh is all zero again and can be freed twice.
	void TearDown() override { gmeshFreeData(&mesh); }
};

// Compares bytes and not values, so a float of -0 counts as non-zero. Zero bytes give true without
// reading the pointer.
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
	// The vertex count below then finds these bits set and allocates their streams. Components
	// that the loop does not write, such as normals[v][0], rely on those streams arriving zeroed.
	gmeshSetUsageBits(m,
		USE_POSITIONS | USE_NORMALS | USE_TEX1S | USE_TEX2S | USE_BONEWEIGHTS | USE_COLORS | USE_VARCOLORS);
	gmeshSetVertCount(m, verts);
	// Must come before the loop. After the count the varcolor stream has one byte per vertex, so
	// five vertices give a capacity of 10 bytes, while the loop writes up to index 4 * 3 = 12.
	gmeshSetVarColorSize(m, 3);
	for (int v = 0; v < verts; v++) {
		float f = (float)v;
		m->positions[v][0] = f;
		m->positions[v][1] = 2 * f;
		m->positions[v][2] = -f;
		m->normals[v][1] = 1;
		// Eighths and quarters are exact in binary, so tests may compare the texture coordinates
		// with ==.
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
		// The modulo keeps indices in range when there are few vertices: with two vertices
		// triangle 0 becomes (0, 1, 0). A caller that passes triangles must therefore pass at
		// least one vertex.
		m->tris[t].idx[0] = t % verts;
		m->tris[t].idx[1] = (t + 1) % verts;
		m->tris[t].idx[2] = (t + 2) % verts;
		// Alternates 0 and 1, so a mesh of two or more triangles has two different ids.
		m->tris[t].tex_id = (uint16_t)(t & 1);
	}
}

} // namespace

// Sets the bits on an empty mesh first and the count second, to separate choosing streams from
// allocating them. The count of 5 then yields a capacity of 10.
TEST_F(GMeshTest, FirstGrowthAllocatesEverySelectedStreamZeroedAtTwiceTheCount)
{
	gmeshSetUsageBits(&mesh, kAllStreams);
	// The mesh remembers the file and line of the call that first touched it. Both are saved here
	// so the later call from another line can be shown not to overwrite them.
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
	// Pairs each array with its bytes per vertex, so one loop can check the whole capacity, not
	// just the five counted vertices: positions are checked over 10 * 12 = 120 bytes.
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
		// An ASSERT, because the next line reads through the pointer.
		ASSERT_NE(streams[i].p, nullptr);
		EXPECT_TRUE(allZero(streams[i].p, 10 * streams[i].elem));
	}
	// 72 + 16 + 16 + 8 + 4 + 1 = 117 bytes, the sum of the element sizes in the table above. Bone
	// weights and bone indices both count although they share a bit.
	EXPECT_EQ(gmeshGetVertexSize(&mesh), 6 * 12 + 2 * 8 + 16 + 8 + 4 + 1);
}

// Once a mesh has capacity, changing the bits allocates or frees streams at once, without another
// call to set the count.
TEST_F(GMeshTest, StreamsFollowTheBitsOnAMeshWithCapacity)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshSetVertCount(&mesh, 3);
	Vec3 *positions = mesh.positions;
	EXPECT_EQ(mesh.normals, nullptr);

	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_BONEWEIGHTS);
	// Streams whose bit was already set keep their array; just the newly selected ones are
	// allocated.
	EXPECT_EQ(mesh.positions, positions);
	ASSERT_NE(mesh.normals, nullptr);
	EXPECT_NE(mesh.boneweights, nullptr);
	EXPECT_NE(mesh.bonemats, nullptr);
	// Three vertices gave a capacity of 6, so index 5 is the last slot. A stream added later must
	// be sized by vert_max and not by vert_count, or this write would run past its end.
	mesh.normals[5][2] = 1; // the whole capacity is there

	// Clearing a bit frees its arrays and nulls the pointers, so pointers taken earlier, like
	// `positions` here, must not be used afterwards.
	gmeshClearUsageBits(&mesh, USE_BONEWEIGHTS | USE_POSITIONS);
	EXPECT_EQ(mesh.positions, nullptr);
	EXPECT_EQ(mesh.boneweights, nullptr);
	EXPECT_EQ(mesh.bonemats, nullptr);
	EXPECT_EQ(mesh.usagebits, USE_NORMALS);

	Vec3 *normals = mesh.normals;
	// Setting the bits the mesh already has must change nothing; the value written at index 5
	// proves that the array was neither replaced nor cleared.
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

	// Lowering the count leaves the capacity of 8 and the bytes of vertices 1 to 7 as they are. A
	// caller that grows again within the capacity sees the old values, not zeros.
	gmeshSetVertCount(&mesh, 1);
	EXPECT_EQ(mesh.vert_max, 8);
	gmeshSetVertCount(&mesh, 8);
	EXPECT_EQ(mesh.positions, positions);
	EXPECT_EQ(mesh.positions[3][0], 7.0f);
	EXPECT_EQ(mesh.colors[3][2], 9);

	gmeshSetVertCount(&mesh, 9); // past the capacity: data kept, the rest zero
	EXPECT_EQ(mesh.vert_max, 18);
	EXPECT_EQ(mesh.positions[3][0], 7.0f);
	// 9 doubled gives 18 slots. The old array held 8, so slots 8 to 17, ten of them, are new and
	// must be zero.
	EXPECT_TRUE(allZero(mesh.positions + 8, 10 * sizeof(Vec3)));
	EXPECT_TRUE(allZero(mesh.colors + 8, 10 * 4));
}

// Reserving allocates exactly the number asked for, while setting a count beyond the capacity
// doubles it: 5 reserved stays 5 for a count of 4, and a count of 6 gives 12.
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
	// Slots 5 to 11 are the seven added by the growth from 5 to 12.
	EXPECT_TRUE(allZero(mesh.tris + 5, 7 * sizeof(GTriangle)));
	gmeshReserveTris(&mesh, 3); // never shrinks
	EXPECT_EQ(mesh.tri_max, 12);
}

// Varcolors are one flat byte array with varcolor_size bytes per vertex. Changing the size changes
// where each vertex starts, so the bytes have to be moved and not merely reallocated.
TEST_F(GMeshTest, VarColorResizeKeepsTheLeadingBytesOfEveryVertex)
{
	struct Case {
		// Bytes per vertex before and after the change.
		int from, to;
		uint8_t expect[4]; // vertex 1 after the change
	} cases[] = {
		{4, 2, {5, 6}},
		{2, 4, {5, 6, 0, 0}},
		{3, 3, {5, 6, 7}},
	};
	for (const Case &c : cases) {
		// Prints the case as two digits, 42 for the change from 4 to 2.
		SCOPED_TRACE(c.from * 10 + c.to);
		GMesh m{};
		gmeshSetUsageBits(&m, USE_VARCOLORS);
		gmeshSetVertCount(&m, 2);
		gmeshSetVarColorSize(&m, c.from);
		// Vertex 1 starts at offset c.from. It is used instead of vertex 0, whose offset is 0 at
		// any size and would hide a failure to move the data.
		for (int b = 0; b < c.from; b++)
			m.varcolors[c.from + b] = (uint8_t)(5 + b);
		gmeshSetVarColorSize(&m, c.to);
		EXPECT_EQ(m.varcolor_size, c.to);
		// Vertex 1 now starts at offset c.to. From 4 to 2 the bytes 5, 6, 7, 8 at offsets 4 to 7
		// become 5, 6 at offsets 2 and 3; from 2 to 4 the two added bytes are zero.
		EXPECT_EQ(memcmp(m.varcolors + c.to, c.expect, (size_t)c.to), 0);
		// Two vertices gave a capacity of 4, so this covers the unused vertices 2 and 3. Bytes
		// left over from the old layout would show up here.
		EXPECT_TRUE(allZero(m.varcolors + 2 * c.to, (size_t)(m.vert_max - 2) * c.to)); // past vert_count
		gmeshFreeData(&m);
	}
	// Without the bit only the size changes.
	gmeshSetVertCount(&mesh, 2);
	gmeshSetVarColorSize(&mesh, 4);
	EXPECT_EQ(mesh.varcolor_size, 4);
	EXPECT_EQ(mesh.varcolors, nullptr);
	// The remembered size of 4 does not count until USE_VARCOLORS is set.
	EXPECT_EQ(gmeshGetVertexSize(&mesh), 0);
}

// Each copy call fills the target's second stream and sets its bit. It prefers the source's second
// stream and falls back to the primary one, so `src` has both kinds for normals and just the
// primary for positions and texture coordinates.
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
	// Has normals to offer, but three vertices against the two in `fresh`, so the vertex counts
	// alone stop the copy.
	gmeshSetUsageBits(&other, USE_NORMALS);
	gmeshSetVertCount(&other, 3);
	GMesh noTex{};
	// Matches the vertex count but has no texture coordinates at all, so there is nothing to copy
	// from.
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
	// None of the refused calls may leave a bit behind, since a bit without copied data would pass
	// for a valid stream.
	EXPECT_EQ(fresh.usagebits, USE_POSITIONS);
	gmeshFreeData(&fresh);
	gmeshFreeData(&noTex);
	gmeshFreeData(&other);
	gmeshFreeData(&src);
}

// Follows one attached struct through attach, clearing the bit, replacing and freeing, with
// gNoteDestroys showing when a copy is released.
TEST_F(GMeshTest, AttachedStructIsACopyOwnedUntilTheBitGoesOrTheMeshIsFreed)
{
	MeshNote *note = (MeshNote *)StructCreate(parse_MeshNote);
	note->id = 7;
	note->text = StructAllocString("seam");
	gmeshAttachUserData(&mesh, parse_MeshNote, note);
	// Destroying the original right after the attach proves the mesh holds its own copy, including
	// the text string.
	StructDestroy(parse_MeshNote, note);
	// The StructDestroy above also ran the fixup, so the count starts again for the mesh's own
	// copy.
	gNoteDestroys = 0;

	ASSERT_NE(mesh.userdata, nullptr);
	EXPECT_EQ(mesh.usagebits, USE_USERDATA);
	EXPECT_STREQ(mesh.userdata_type, "MeshNote");
	EXPECT_EQ(((MeshNote *)mesh.userdata)->id, 7);
	EXPECT_STREQ(((MeshNote *)mesh.userdata)->text, "seam");
	// The struct belongs to the mesh as a whole and adds nothing to the size per vertex.
	EXPECT_EQ(gmeshGetVertexSize(&mesh), 0);

	// Without capacity, clearing the bit leaves the struct.
	gmeshClearUsageBits(&mesh, USE_USERDATA);
	// The bit and the pointer can disagree in this state: code that looks at the bit alone would
	// miss a struct that is still owned and still has to be freed.
	EXPECT_NE(mesh.userdata, nullptr);
	EXPECT_EQ(gNoteDestroys, 0);

	// With capacity, clearing it destroys the struct.
	gmeshSetUsageBits(&mesh, USE_USERDATA | USE_POSITIONS);
	// Gives the mesh a vertex capacity, which is what makes the next clear release the struct.
	gmeshSetVertCount(&mesh, 1);
	gmeshClearUsageBits(&mesh, USE_USERDATA);
	EXPECT_EQ(gNoteDestroys, 1);
	EXPECT_EQ(mesh.userdata, nullptr);
	EXPECT_EQ(mesh.userdata_type, nullptr);

	// A second attach replaces the first; freeing destroys what is attached.
	MeshNote local{1, nullptr};
	gmeshAttachUserData(&mesh, parse_MeshNote, &local);
	gmeshAttachUserData(&mesh, parse_MeshNote, &local);
	// One from the cleared bit plus one for the copy that the second attach replaced. `local` is
	// on the stack and is never destroyed through the table, so it adds nothing.
	EXPECT_EQ(gNoteDestroys, 2);
	gmeshFreeData(&mesh);
	EXPECT_EQ(gNoteDestroys, 3);
	// Freeing resets the whole record, including counts, bits and the remembered allocation site,
	// so the mesh can be used again like a new one.
	EXPECT_TRUE(allZero(&mesh, sizeof(mesh)));
	gmeshFreeData(nullptr);
}

// The grid is built from the mesh's vertices and triangles, so changing either count has to
// release it together with its three pools and any heap lists.
TEST_F(GMeshTest, FreeingReleasesTheGridAndEveryChangeOfCountsDropsIt)
{
	// A hand-built two-level grid: a root with children and leaves whose
	// index lists come from the pool and from the heap.
	auto build = [](GMesh *m) {
		// The grid keeps separate pools for cells, child tables and short index lists, and
		// releasing it has to clear all three pool pointers as well as the cell tree.
		PolyGrid &g = m->grid;
		g.memPoolPolyCell = createMemoryPoolNamed("PolyCell");
		initMemoryPool(g.memPoolPolyCell, sizeof(PolyCell), 256);
		mpSetMode(g.memPoolPolyCell, 1);
		g.memPoolPolyCellChildren = createMemoryPoolNamed("PolyCellChildren");
		// One element is a table of eight child pointers, one for each octant of a cell.
		initMemoryPool(g.memPoolPolyCellChildren, 8 * sizeof(PolyCell *), 256);
		mpSetMode(g.memPoolPolyCellChildren, 1);
		g.memPoolPolyCellTriIdxs = createMemoryPoolNamed("PolyCellTriIdxs");
		initMemoryPool(g.memPoolPolyCellTriIdxs, POLYGRID_TRI_IDX_BLOCK * sizeof(uint16_t), 256);
		mpSetMode(g.memPoolPolyCellTriIdxs, 1);
		g.cell = (PolyCell *)mpAlloc(g.memPoolPolyCell);
		g.cell->children = (PolyCell **)mpAlloc(g.memPoolPolyCellChildren);
		PolyCell *small = (PolyCell *)mpAlloc(g.memPoolPolyCell);
		// Two indices fit in a pool block, so this leaf's list comes from the pool.
		small->tri_count = 2;
		small->tri_idxs = (uint16_t *)mpAlloc(g.memPoolPolyCellTriIdxs);
		PolyCell *large = (PolyCell *)mpAlloc(g.memPoolPolyCell);
		// One index more than a pool block holds, so this list lives on the heap. Releasing the
		// pools does not release it; the grid code has to find it by walking the tree.
		large->tri_count = POLYGRID_TRI_IDX_BLOCK + 1;
		large->tri_idxs = (uint16_t *)hkCalloc(POLYGRID_TRI_IDX_BLOCK + 1, sizeof(uint16_t));
		// The first and last of the eight child slots are used, so a walk that stops early would
		// miss the leaf with the heap list.
		g.cell->children[0] = small;
		g.cell->children[7] = large;
		g.size = 4;
	};
	// The reference for the byte comparisons below: a released grid must be all zero, including
	// `size` and the pool pointers.
	const PolyGrid empty{};
	struct Change {
		const char *name;
		// A plain function pointer is enough, because the lambdas in the table capture nothing.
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
		// Also runs after the "free" case, where it frees an already emptied mesh.
		gmeshFreeData(&m);
	}
	polyGridFree(&mesh.grid); // an empty grid
	EXPECT_EQ(memcmp(&mesh.grid, &empty, sizeof(empty)), 0);
}

// Capacities of a copy are twice the source's counts, not its capacities. The copy owns its
// arrays, and the attached struct, the averaging flag and the grid are not carried over.
TEST_F(GMeshTest, CopyIsDeepWithDoubledCapacities)
{
	GMesh empty{};
	// Copying a mesh without streams allocates nothing, yet the target still records this call as
	// its allocation site.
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
	// Set on the source so that the 0 expected in the copy shows the flag is reset and not merely
	// unset from the start.
	gmeshSetAverageNormals(&src, 1);
	gmeshCopy(&mesh, &src, 0);
	EXPECT_EQ(mesh.vert_count, 5);
	EXPECT_EQ(mesh.vert_max, 10);
	EXPECT_EQ(mesh.tri_count, 3);
	EXPECT_EQ(mesh.tri_max, 6);
	EXPECT_EQ(mesh.varcolor_size, 3);
	EXPECT_NE(mesh.positions, src.positions);
	// Compares 5 vertices of 3 bytes. The capacities of both arrays are larger, but just the
	// counted part has to match.
	EXPECT_EQ(memcmp(mesh.varcolors, src.varcolors, 5 * 3), 0);
	EXPECT_EQ(memcmp(mesh.bonemats, src.bonemats, 5 * 8), 0);
	EXPECT_EQ(memcmp(mesh.tris, src.tris, 3 * sizeof(GTriangle)), 0);
	EXPECT_TRUE(gmeshCompare(&mesh, &src));
	EXPECT_EQ(mesh.usagebits & USE_USERDATA, USE_USERDATA); // the bit without the struct
	EXPECT_EQ(mesh.userdata, nullptr);
	EXPECT_EQ(mesh.average_normals, 0);
	EXPECT_EQ(mesh.grid.cell, nullptr);

	// Writing to the source and reading the copy shows the arrays are not shared.
	src.positions[0][0] = 99; // independent storage
	EXPECT_EQ(mesh.positions[0][0], 0.0f);

	// The source and target are the same record here, so a copy that first freed its target would
	// lose the data.
	gmeshCopy(&mesh, &mesh, 0); // onto itself: kept
	EXPECT_EQ(mesh.vert_count, 5);
	EXPECT_EQ(mesh.positions[1][0], 1.0f);
	gmeshFreeData(&src);
}

namespace {
int gWeldCalls;
const char *gWeldFile;
// Records the call and leaves the mesh as it is, so the test sees whether the hook was called and
// with which file, independent of real welding.
void countingWeld(GMesh *m, const char *file, int line)
{
	(void)m;
	(void)line;
	gWeldCalls++;
	gWeldFile = file;
}
} // namespace

// gmeshCopy does not weld by itself: with its last argument set it calls whatever function
// gmeshSetCopyWeldFunc installed.
TEST_F(GMeshTest, WeldedCopyGoesThroughTheInstalledWelder)
{
	GMesh src{};
	fillMesh(&src, 3, 1);
	// The setter returns the previous function. It is kept because the hook is process-wide and
	// must be put back for the tests that run later.
	GMeshCopyWeldFunc linked = gmeshSetCopyWeldFunc(nullptr); // the grid module's, when linked in
	{
		// Lives just for this block, so it takes the one expected assertion and no later one.
		HkAssertRecorder rec; // nothing installed: reported, the copy stays whole
		gmeshCopy(&mesh, &src, 1);
		EXPECT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.contains("no welding is linked in"), 1);
		EXPECT_TRUE(gmeshCompare(&mesh, &src));
	}
	gmeshSetCopyWeldFunc(countingWeld);
	gWeldCalls = 0;
	// Two copies but one expected call, because the second passes 0 and must not reach the welder.
	gmeshCopy(&mesh, &src, 1);
	gmeshCopy(&mesh, &src, 0);
	// Restored before the checks, so the installed function is right again whatever they find.
	gmeshSetCopyWeldFunc(linked);
	EXPECT_EQ(gWeldCalls, 1);
	EXPECT_STREQ(gWeldFile, __FILE__); // charged to the copy's site
	gmeshFreeData(&src);
}

// Floats compare within a tolerance per kind of stream, while bytes, indices and counts must match
// exactly. The cases sit on both sides of each limit: a position 0.0001 off is equal, 0.001 off is
// not.
TEST_F(GMeshTest, CompareUsesTheMeshTolerances)
{
	GMesh base{};
	fillMesh(&base, 4, 2);
	struct Case {
		const char *name;
		// Edits a fresh copy of `base`, so cases do not build on each other. Varcolors are the one
		// stream whose change still compares equal.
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
		// Both directions are checked, since a test that looked just at the first mesh's bits or
		// counts could give a different answer when swapped.
		EXPECT_EQ(gmeshCompare(&other, &base), c.equal);
		gmeshFreeData(&other);
	}
	gmeshFreeData(&base);
}

// The hash covers the contents up to the counts and the usage bits. Varcolors are left out, just
// as in gmeshCompare.
TEST_F(GMeshTest, HashCoversHeaderStreamsAndTrianglesButNotVarColors)
{
	GMesh a{}, b{};
	fillMesh(&a, 4, 2);
	fillMesh(&b, 4, 2);
	uint32_t h = gmeshHash(&a);
	// Two meshes filled alike at different addresses hash the same, so pointers do not enter the
	// hash.
	EXPECT_EQ(gmeshHash(&b), h);
	b.varcolors[1] = 200;
	b.positions[3][2] += 1;
	EXPECT_NE(gmeshHash(&b), h);
	// The value goes from -3 to -2 and back, which is exact in float, so the original bytes
	// return. The varcolor edit is still in place when the hashes match again.
	b.positions[3][2] -= 1;
	EXPECT_EQ(gmeshHash(&b), h); // varcolors do not count
	b.tris[1].tex_id = 9;
	EXPECT_NE(gmeshHash(&b), h);
	b.tris[1].tex_id = a.tris[1].tex_id;
	// Four vertices gave a capacity of 8, so slot 7 exists but is not counted.
	b.positions[7][0] = 5; // past vert_count
	EXPECT_EQ(gmeshHash(&b), h);
	// Changes the usage bits and adds no array, so the new hash comes from the header alone.
	gmeshSetUsageBits(&b, b.usagebits | USE_USERDATA);
	EXPECT_NE(gmeshHash(&b), h);
	gmeshFreeData(&a);
	gmeshFreeData(&b);
}

namespace {
// One thread's work. Each thread gets a job of its own and is the one that writes its
// `mismatches`, so the counter needs no lock.
struct HashJob {
	const GMesh *mesh;
	uint32_t expect;
	int mismatches;
};
// Has the thread signature the Windows API asks for. It counts wrong hashes instead of using test
// macros, and the main thread checks the counters afterwards.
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
		// The meshes have 3, 8, 13 and 18 vertices and 1 to 4 triangles, so state shared between
		// the hash calls would mix different data and lengths.
		fillMesh(&meshes[i], 3 + i * 5, 1 + i);
		// The expected hash is computed here, before the threads start, when nothing else is
		// hashing.
		jobs[i] = {&meshes[i], gmeshHash(&meshes[i]), 0};
	}
	hkRunThreads(4, hashLoop, [&](int i) { return &jobs[i]; });
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(jobs[i].mismatches, 0) << i;
		gmeshFreeData(&meshes[i]);
	}
}

// The tex id count is the highest tex_id plus one, the size of a table indexed by it, and not the
// number of different ids.
TEST_F(GMeshTest, WindingAndTexIdCount)
{
	// A mesh without triangles still reports 1, so a table sized by the result is never empty.
	EXPECT_EQ(gmeshGetTexIdCount(&mesh), 1);
	gmeshSetTriCount(&mesh, 3);
	EXPECT_EQ(gmeshGetTexIdCount(&mesh), 1); // all tex_id 0
	mesh.tris[0] = GTriangle{{0, 1, 2}, 4};
	mesh.tris[1] = GTriangle{{3, 4, 5}, 0xFFFF};
	mesh.tris[2] = GTriangle{{-1, -1, -1}, 2};
	// 0xFFFF + 1. The result needs more than 16 bits, although tex_id itself is a uint16_t.
	EXPECT_EQ(gmeshGetTexIdCount(&mesh), 0x10000);
	// Swaps the first and last index and leaves the middle one: (0, 1, 2) becomes (2, 1, 0). The
	// tex id stays with the triangle.
	gmeshReverseWinding(&mesh);
	EXPECT_EQ(mesh.tris[0].idx[0], 2);
	EXPECT_EQ(mesh.tris[0].idx[1], 1);
	EXPECT_EQ(mesh.tris[0].idx[2], 0);
	EXPECT_EQ(mesh.tris[1].idx[0], 5);
	EXPECT_EQ(mesh.tris[1].tex_id, 0xFFFF);
}

TEST_F(GMeshTest, DestroyFreesAHeapMesh)
{
	// gmeshDestroy releases the record as well as its contents, so the record comes from the heap,
	// zeroed, and not from the stack like the other meshes.
	GMesh *heap = (GMesh *)hkCalloc(1, sizeof(GMesh));
	fillMesh(heap, 2, 1);
	MeshNote local{1, nullptr};
	gmeshAttachUserData(heap, parse_MeshNote, &local);
	gmeshDestroy(heap);
	EXPECT_EQ(gNoteDestroys, 1);
	gmeshDestroy(nullptr);
}

// ---- Vertices, triangles and welding ------------------------------------------

namespace {

// USE_TEX2S is left out, which lets the merge test add that stream on the other side and check the
// union.
const int kWeldStreams = USE_POSITIONS | USE_NORMALS | USE_TANGENTS | USE_TEX1S | USE_BONEWEIGHTS | USE_COLORS |
	USE_VARCOLORS;

// Two triangles of three vertices each; vertex 3 starts as a copy of vertex 0
// and the case changes it. The other corners lie far apart.
void twoTriangles(GMesh *m, void (*change)(GMesh *))
{
	// The pair under test is vertex 0, the first corner of triangle 0, and vertex 3, the first
	// corner of triangle 1. If they weld, both triangles start with the same index.
	gmeshSetUsageBits(m, kWeldStreams);
	gmeshSetVertCount(m, 6);
	gmeshSetVarColorSize(m, 2);
	const float corners[6][3] = {{1, 1, 1}, {3, 1, 1}, {1, 3, 1}, {1, 1, 1}, {1, 1, 3}, {1, 3, 3}};
	for (int v = 0; v < 6; v++) {
		copyVec3(corners[v], m->positions[v]);
		setVec3(m->normals[v], 0, 1, 0);
		setVec3(m->tangents[v], 1, 0, 0);
		m->tex1s[v][0] = 0.25f;
		m->tex1s[v][1] = 0.5f;
		m->boneweights[v][0] = 1;
		m->colors[v][0] = 10, m->colors[v][1] = 20, m->colors[v][2] = 30, m->colors[v][3] = 255;
		// Two bytes per vertex, so vertex v owns offsets 2v and 2v + 1. A case that writes
		// varcolors[7] changes the second byte of vertex 3.
		m->varcolors[2 * v] = 7, m->varcolors[2 * v + 1] = 8;
	}
	// Runs after all vertices are filled, so the case overrides the defaults.
	change(m);
	gmeshSetTriCount(m, 2);
	m->tris[0] = GTriangle{{0, 1, 2}, 0};
	m->tris[1] = GTriangle{{3, 4, 5}, 0};
}

void rotateAboutZ(Vec3 v, float degrees)
{
	// Keeps the old x and y, because the second line needs x after v[0] has been overwritten.
	float r = degrees * 3.14159265f / 180.0f, x = v[0], y = v[1];
	v[0] = x * cosf(r) - y * sinf(r);
	v[1] = x * sinf(r) + y * cosf(r);
}

// Moves vertices 0 and 3 together, so a case can choose the region first and then set the small
// distance by moving vertex 3 alone.
void moveBoth(GMesh *m, float x)
{
	m->positions[0][0] = x;
	m->positions[3][0] = x;
}

} // namespace

// Each case changes vertex 3 in one respect. The pair must pass the test of every stream to become
// one vertex, so one failing attribute keeps six vertices. Positions join at 0.0004 and not at
// 0.0006, normals at 5 degrees and not at 10, tangents at 40 and not at 50.
TEST_F(GMeshTest, WeldingJoinsCornersWithinEveryAttributesTolerance)
{
	struct Case {
		const char *name;
		void (*change)(GMesh *);
		// Ignoring colours also ignores varcolors. Ignoring alpha skips just the fourth colour
		// byte, so a different red still keeps the vertices apart.
		int ignoreColors, ignoreAlpha;
		bool welded;
	} cases[] = {
		{"equal", [](GMesh *) {}, 0, 0, true},
		{"0.0004 apart", [](GMesh *m) { m->positions[3][2] += 0.0004f; }, 0, 0, true},
		{"0.0006 apart", [](GMesh *m) { m->positions[3][2] += 0.0006f; }, 0, 0, false},
		{"across the cell border at 8",
			[](GMesh *m) {
				// The pair ends up 0.0003 apart, closer than the 0.0004 that welds above. But hash
				// cells are 8 units wide, so 7.9998 is in cell 0 and 8.0001 in cell 1, and the
				// vertex in the other cell is not found.
				moveBoth(m, 7.9998f);
				m->positions[3][0] = 8.0001f;
			},
			0, 0, false},
		{"inside one cell at 4",
			[](GMesh *m) {
				// The same distance as in the border case, but 3.9998 and 4.0001 are both in cell
				// 0, so the vertices join.
				moveBoth(m, 3.9998f);
				m->positions[3][0] = 4.0001f;
			},
			0, 0, true},
		{"normals 5 degrees apart", [](GMesh *m) { rotateAboutZ(m->normals[3], 5); }, 0, 0, true},
		{"normals 10 degrees apart", [](GMesh *m) { rotateAboutZ(m->normals[3], 10); }, 0, 0, false},
		{"tangents 40 degrees apart", [](GMesh *m) { rotateAboutZ(m->tangents[3], 40); }, 0, 0, true},
		{"tangents 50 degrees apart", [](GMesh *m) { rotateAboutZ(m->tangents[3], 50); }, 0, 0, false},
		{"both normals zero", [](GMesh *m) { zeroVec3(m->normals[0]), zeroVec3(m->normals[3]); }, 0, 0, true},
		{"one normal zero", [](GMesh *m) { zeroVec3(m->normals[3]); }, 0, 0, false},
		{"tex 0.0009 apart", [](GMesh *m) { m->tex1s[3][1] += 0.0009f; }, 0, 0, true},
		{"tex 0.0011 apart", [](GMesh *m) { m->tex1s[3][0] += 0.0011f; }, 0, 0, false},
		{"alpha differs", [](GMesh *m) { m->colors[3][3] = 0; }, 0, 0, false},
		{"alpha differs, alpha ignored", [](GMesh *m) { m->colors[3][3] = 0; }, 0, 1, true},
		{"red differs, alpha ignored", [](GMesh *m) { m->colors[3][0] = 11; }, 0, 1, false},
		{"colour differs, colours ignored", [](GMesh *m) { m->colors[3][1] = 0; }, 1, 0, true},
		{"varcolour differs", [](GMesh *m) { m->varcolors[7] = 9; }, 0, 0, false},
		{"varcolour differs, colours ignored", [](GMesh *m) { m->varcolors[7] = 9; }, 1, 0, true},
		{"bone weights differ", [](GMesh *m) { m->boneweights[3][0] = 0.25f; }, 0, 0, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh src{}, dst{};
		twoTriangles(&src, c.change);
		// The 1 turns on the search for equal vertices and the 0 leaves triangles unsearched, so
		// both triangles are added whatever the vertices do.
		gmeshMerge(&dst, &src, 1, 0, c.ignoreColors, c.ignoreAlpha);
		EXPECT_EQ(dst.vert_count, c.welded ? 5 : 6);
		ASSERT_EQ(dst.tri_count, 2);
		EXPECT_EQ(dst.tris[1].idx[0] == dst.tris[0].idx[0], c.welded);
		// A welded vertex keeps the bone weights of the first vertex. In the last case vertex 3
		// has 0.25 and vertex 0 has 1, and the shared vertex must show 1. This has to be read
		// before `src` itself is welded below.
		EXPECT_EQ(dst.boneweights[dst.tris[1].idx[0]][0], src.boneweights[c.welded ? 0 : 3][0]);
		// Welding in place gives the same result.
		gmeshWeld(&src, 0, c.ignoreColors, c.ignoreAlpha);
		EXPECT_EQ(src.vert_count, dst.vert_count);
		gmeshFreeData(&src);
		gmeshFreeData(&dst);
	}
}

// With the averaging flag set, a welded vertex does not keep the first basis: the vectors of the
// joined vertices are added and the sum is brought back to unit length.
TEST_F(GMeshTest, WeldingWithAveragedNormalsSumsAndRenormalisesTheBasis)
{
	GMesh src{};
	twoTriangles(&src, [](GMesh *m) {
		setVec3(m->normals[0], 1, 0, 0);
		// About 5.7 degrees from the x axis, close enough for the normals to weld but far enough
		// for the averaged normal to differ from either.
		setVec3(m->normals[3], 0.995f, 0.0998f, 0);
	});
	gmeshSetAverageNormals(&src, 1);
	gmeshWeld(&src, 0, 0, 0);
	ASSERT_EQ(src.vert_count, 5);
	EXPECT_EQ(src.average_normals, 1);
	// The sum of the two normals, 1 + 0.995 in x and 0 + 0.0998 in y.
	Vec3 expect = {1.995f, 0.0998f, 0};
	normalizeVec3(expect);
	for (int k = 0; k < 3; k++)
		EXPECT_NEAR(src.normals[0][k], expect[k], 1e-6f) << k;
	// The tangents are equal, so their sum is (2, 0, 0); without renormalising the length would be
	// 2.
	EXPECT_NEAR(lengthVec3(src.tangents[0]), 1.0f, 1e-6f); // (1, 0, 0) twice
	gmeshFreeData(&src);
}

// A merge checks each source triangle before it adds anything, so a rejected triangle leaves
// neither a triangle nor vertices behind.
TEST_F(GMeshTest, MergeSkipsInvalidAndDegenerateTriangles)
{
	struct Case {
		const char *name;
		GTriangle tri;
		// Vertex 1 normally lies at x = 2. Adding -1.9999 puts it 0.0001 from vertex 0.
		float nudge; // added to vertex 1's x
		bool kept;
	} cases[] = {
		{"valid", {{0, 1, 2}, 3}, 0, true},
		{"index -1", {{0, -1, 2}, 3}, 0, false},
		{"index past the vertices", {{0, 1, 9}, 3}, 0, false},
		{"two corners 0.0001 apart", {{0, 1, 2}, 3}, -1.9999f, false},
		{"corners on a line along z", {{0, 3, 4}, 3}, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh src{}, dst{};
		gmeshSetUsageBits(&src, USE_POSITIONS);
		// Vertex 0 is not set below and stays at the origin, because new slots are zero.
		gmeshSetVertCount(&src, 5);
		setVec3(src.positions[1], 2 + c.nudge, 0, 0);
		setVec3(src.positions[2], 0, 2, 0);
		setVec3(src.positions[3], 0, 0, 1);
		setVec3(src.positions[4], 0, 0, 2);
		gmeshSetTriCount(&src, 1);
		src.tris[0] = c.tri;
		gmeshMerge(&dst, &src, 1, 0, 0, 0);
		EXPECT_EQ(dst.tri_count, c.kept ? 1 : 0);
		// Vertices come in through triangles, so a kept triangle brings its three corners and not
		// the source's five vertices.
		EXPECT_EQ(dst.vert_count, c.kept ? 3 : 0);
		if (c.kept) {
			EXPECT_EQ(dst.tris[0].tex_id, 3);
		}
		gmeshFreeData(&src);
		gmeshFreeData(&dst);
	}
}

// The target takes on the source's streams and keeps its own. With both searches on, merging the
// same mesh again adds nothing.
TEST_F(GMeshTest, MergeUnitesStreamsAndSearchesTrianglesOnRequest)
{
	GMesh a{}, b{};
	twoTriangles(&a, [](GMesh *) {});
	gmeshSetUsageBits(&b, USE_POSITIONS | USE_TEX2S);
	gmeshMerge(&b, &a, 1, 1, 0, 0);
	gmeshMerge(&b, &a, 1, 1, 0, 0); // everything found again
	EXPECT_EQ(b.usagebits, kWeldStreams | USE_TEX2S);
	EXPECT_EQ(b.varcolor_size, 2);
	// Six source vertices, of which 0 and 3 are equal.
	EXPECT_EQ(b.vert_count, 5);
	EXPECT_EQ(b.tri_count, 2);
	// The second byte of the last vertex, index 4. It shows that the varcolor size of 2 was taken
	// over together with the data.
	EXPECT_EQ(b.varcolors[2 * 4 + 1], 8);
	gmeshMerge(&b, &a, 1, 0, 0, 0); // triangles not searched: added again
	EXPECT_EQ(b.vert_count, 5);
	EXPECT_EQ(b.tri_count, 4);
	gmeshFreeData(&a);
	gmeshFreeData(&b);
}

// The four triangles are (0, 1, 2), (1, 2, 3), (2, 3, 4) and (3, 4, 5), twelve corners on six
// vertices. Unwelding splits them into twelve vertices numbered corner by corner.
TEST_F(GMeshTest, UnweldingGivesEveryCornerItsOwnVertexAndKeepsTheStruct)
{
	MeshNote note = {7, NULL};
	fillMesh(&mesh, 6, 4);
	gmeshAttachUserData(&mesh, parse_MeshNote, &note);
	gmeshUnweld(&mesh, 0, 0, 0);
	EXPECT_EQ(mesh.vert_count, 12);
	EXPECT_EQ(mesh.tri_count, 4);
	for (int t = 0; t < 4; t++)
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(mesh.tris[t].idx[k], 3 * t + k);
	ASSERT_NE(mesh.userdata, nullptr);
	EXPECT_EQ(((MeshNote *)mesh.userdata)->id, 7);
	// The attached struct must come through the rebuild without a destroy call.
	EXPECT_EQ(gNoteDestroys, 0);
	// Welding back finds the shared corners again, in first-use order.
	gmeshWeld(&mesh, 0, 0, 0);
	// Vertices are numbered when a corner first uses them. The corners arrive as 0, 1, 2, 1, 2, 3,
	// 2, 3, 4 and so on, so the original numbering comes back: triangle 1 starts with 1 and
	// triangle 3 ends with 5.
	EXPECT_EQ(mesh.vert_count, 6);
	EXPECT_EQ(mesh.tris[1].idx[0], 1);
	EXPECT_EQ(mesh.tris[3].idx[2], 5);
	EXPECT_NE(mesh.userdata, nullptr);
}

// gmeshAddVertSimple returns the index of a matching vertex or of the one it appended. Its third
// argument from the end turns on the search, which is why the same point `q` gives 0 with it and 1
// without it.
TEST_F(GMeshTest, AddVertSearchesTheWholeMeshAndAppendsOnlyGivenAttributes)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_COLORS);
	Vec3 p = {20, 30, 40}, n = {0, 0, 1};
	uint8_t c[4] = {1, 2, 3, 4};
	EXPECT_EQ(gmeshAddVertSimple(&mesh, p, n, NULL, c, NULL, NULL, 1, 0, 0), 0);
	Vec3 q = {20, 30, 40.0004f};
	EXPECT_EQ(gmeshAddVertSimple(&mesh, q, n, NULL, c, NULL, NULL, 1, 0, 0), 0); // the plain search has no cells
	EXPECT_EQ(gmeshAddVertSimple(&mesh, q, n, NULL, c, NULL, NULL, 0, 0, 0), 1);
	EXPECT_EQ(gmeshAddVertSimple(&mesh, p, NULL, NULL, NULL, NULL, NULL, 0, 0, 0), 2);
	EXPECT_EQ(mesh.vert_count, 3);
	// A NULL attribute leaves the slot as it came from the growth, which is zero.
	EXPECT_TRUE(allZero(mesh.normals[2], sizeof(Vec3)));
	EXPECT_TRUE(allZero(mesh.colors[2], 4));
	EXPECT_STREQ(mesh.alloc_file, __FILE__);
	// `q` is 0.0004 away from vertex 0 in z, within the same tolerance the search uses.
	EXPECT_TRUE(gmeshVertMatches(&mesh, 0, q, NULL, n, NULL, NULL, NULL, NULL, NULL, c, NULL, 0, 0));
	EXPECT_TRUE(gmeshVertMatches(&mesh, 2, p, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0));
	// Vertex 2 was added without a normal and holds zero, so it does not match (0, 0, 1). With
	// NULL for the normal, as in the line before, it does match.
	EXPECT_FALSE(gmeshVertMatches(&mesh, 2, p, NULL, n, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0));
}

// Positions, normals, texture coordinates and colours follow t. Varcolors take the plain mean, and
// bone data is taken from the first vertex without blending.
TEST_F(GMeshTest, InterpolatedVertexBlendsFloatsAndColoursAndAveragesVarColours)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_TEX1S | USE_COLORS | USE_VARCOLORS | USE_BONEWEIGHTS);
	gmeshSetVertCount(&mesh, 2);
	gmeshSetVarColorSize(&mesh, 3);
	setVec3(mesh.positions[1], 4, 8, -2);
	setVec3(mesh.normals[0], 1, 0, 0);
	setVec3(mesh.normals[1], 0, 1, 0);
	mesh.tex1s[1][0] = 1;
	const uint8_t ca[4] = {0, 0, 0, 255}, cb[4] = {255, 255, 255, 255}, va[3] = {1, 2, 200}, vb[3] = {2, 5, 255};
	memcpy(mesh.colors[0], ca, 4);
	memcpy(mesh.colors[1], cb, 4);
	memcpy(mesh.varcolors, va, 3);
	memcpy(mesh.varcolors + 3, vb, 3);
	mesh.boneweights[0][0] = 0.75f;
	mesh.bonemats[0][1] = 9;
	mesh.boneweights[1][0] = 0.25f;
	int v = gmeshAddInterpolatedVert(&mesh, 0, 1, 0.5f);
	ASSERT_EQ(v, 2);
	EXPECT_EQ(mesh.positions[2][0], 2);
	EXPECT_EQ(mesh.positions[2][1], 4);
	EXPECT_EQ(mesh.positions[2][2], -1);
	// Halfway between (1, 0, 0) and (0, 1, 0) is (0.5, 0.5, 0), about 0.71 long. A caller that
	// needs unit normals has to normalise them.
	EXPECT_EQ(mesh.normals[2][0], 0.5f); // not renormalised
	EXPECT_EQ(mesh.tex1s[2][0], 0.5f);
	// Colours round, so 127.5 becomes 128. Varcolor means drop the fraction: (1 + 2) / 2 = 1, (2 +
	// 5) / 2 = 3 and (200 + 255) / 2 = 227.
	const uint8_t grey[4] = {128, 128, 128, 255}, mean[3] = {1, 3, 227};
	EXPECT_EQ(memcmp(mesh.colors[2], grey, 4), 0);
	EXPECT_EQ(memcmp(mesh.varcolors + 6, mean, 3), 0);
	// The weight 0.75 is vertex 0's own value; a blend with vertex 1 would give 0.5.
	EXPECT_EQ(mesh.boneweights[2][0], 0.75f);
	EXPECT_EQ(mesh.bonemats[2][1], 9);
	v = gmeshAddInterpolatedVert(&mesh, 0, 1, 0.25f);
	EXPECT_EQ(mesh.colors[v][0], 64); // 63.75 rounded
	EXPECT_EQ(memcmp(mesh.varcolors + 3 * v, mean, 3), 0); // whatever t is
}

// The three rotations of a triangle count as the same one, while the reversed order faces the
// other way and is added. So is the same triangle with another tex id.
TEST_F(GMeshTest, TriangleSearchMatchesRotationsOfTheSameWindingAndTexId)
{
	gmeshAddTri(&mesh, 0, 1, 2, 5, 0);
	struct Case {
		int i0, i1, i2, tex;
		// 0 is the index of the triangle already there, and 1 means a new one was appended.
		int expect;
	} cases[] = {
		{0, 1, 2, 5, 0}, {1, 2, 0, 5, 0}, {2, 0, 1, 5, 0}, {0, 2, 1, 5, 1}, {0, 1, 2, 6, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.i0 << c.i1 << c.i2 << " tex " << c.tex);
		GMesh m{};
		// Each case works on a copy, so a triangle appended by one case cannot be found by the
		// next.
		gmeshCopy(&m, &mesh, 0);
		EXPECT_EQ(gmeshAddTri(&m, c.i0, c.i1, c.i2, c.tex, 1), c.expect);
		EXPECT_EQ(m.tri_count, c.expect + 1);
		gmeshFreeData(&m);
	}
}

// Out-of-range triangles and vertices are ignored without a report, so the checks compare all
// three triangles byte for byte with a snapshot.
TEST_F(GMeshTest, TriangleEditsIgnoreIndicesOutsideTheMesh)
{
	fillMesh(&mesh, 4, 3);
	GTriangle before[3];
	memcpy(before, mesh.tris, sizeof(before));
	gmeshRemoveTri(&mesh, 3);
	gmeshRemoveTri(&mesh, -1);
	EXPECT_EQ(mesh.tri_count, 3);
	// The mesh has vertices 0 to 3, so 4 is refused as a new index, just as -1 is refused as the
	// old one in the next call.
	gmeshReplaceVertIndex(&mesh, 1, 4);
	gmeshReplaceVertIndex(&mesh, -1, 2);
	gmeshReplaceTriVertIndex(&mesh, 3, 1, 2);
	gmeshReplaceTriVertIndex(&mesh, 0, 1, 7);
	EXPECT_EQ(memcmp(before, mesh.tris, sizeof(before)), 0);

	gmeshReplaceTriVertIndex(&mesh, 0, 1, 3);
	EXPECT_EQ(mesh.tris[0].idx[1], 3);
	EXPECT_EQ(mesh.tris[1].idx[0], 1); // only the one triangle
	// Acts on every triangle, where gmeshReplaceTriVertIndex acts on one. It does not reject
	// triangles that end up with repeated corners: triangle 0 becomes (0, 3, 0).
	gmeshReplaceVertIndex(&mesh, 2, 0);
	EXPECT_EQ(mesh.tris[0].idx[2], 0);
	EXPECT_EQ(mesh.tris[1].idx[1], 0);
	EXPECT_EQ(mesh.tris[2].idx[0], 0);

	// Removing closes the gap, so triangle 1 moves to slot 0 and indices of triangles held
	// elsewhere are no longer valid.
	gmeshRemoveTri(&mesh, 0);
	EXPECT_EQ(mesh.tri_count, 2);
	EXPECT_EQ(mesh.tris[0].idx[0], 1);
	// Slot 2 is past the count but still inside the capacity of 6, so it can be read to see
	// whether the kill writes there.
	GTriangle pastEnd = mesh.tris[2];
	gmeshKillTri(&mesh, 2); // past the end now: nothing is written
	EXPECT_EQ(memcmp(&mesh.tris[2], &pastEnd, sizeof(pastEnd)), 0);
	gmeshKillTri(&mesh, -1);
	// Killing keeps the slot and the count and marks the triangle with -1 indices and tex id
	// 0xFFFF, so the other triangles keep their positions.
	gmeshKillTri(&mesh, 1);
	EXPECT_EQ(mesh.tris[1].idx[0], -1);
	EXPECT_EQ(mesh.tris[1].idx[2], -1);
	EXPECT_EQ(mesh.tris[1].tex_id, 0xFFFF);
}

// A triangle is degenerate when two corners nearly coincide or when all three agree in two axes.
// The diagonal line has no area either, but it is not recognised, so callers cannot rely on this
// test to find every triangle without area.
TEST_F(GMeshTest, DegenerateTrianglesAreNearPointsOrAxisLines)
{
	struct Case {
		const char *name;
		Vec3 p0, p1, p2;
		bool degenerate;
	} cases[] = {
		{"proper", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
		{"two corners 0.0005 apart", {0, 0, 0}, {0.0005f, 0, 0}, {0, 1, 0}, true},
		{"two corners 0.0006 apart", {0, 0, 0}, {0.0006f, 0, 0}, {0, 1, 0}, false},
		{"on a line along y", {2, 0, 3}, {2, 1, 3}, {2, 5, 3}, true},
		{"diagonal line", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, false},
		{"flat in one axis", {0, 0, 5}, {1, 0, 5}, {0, 1, 5}, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(triPointsDegenerate(c.p0, c.p1, c.p2), c.degenerate) << c.name;

	// Killing needs both position streams degenerate.
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_POSITIONS2);
	gmeshSetVertCount(&mesh, 5);
	// Sets both position streams alike, so vertices 0 to 3 give the same answer in each. Vertex 4
	// is then made to differ.
	for (Vec3 *s : {mesh.positions, mesh.positions2}) {
		setVec3(s[1], 1, 0, 0);
		setVec3(s[2], 0, 1, 0);
		setVec3(s[3], 0.0001f, 0, 0); // near corner 0 in both
	}
	setVec3(mesh.positions[4], 0, 0.0001f, 0); // near corner 0 in positions only
	setVec3(mesh.positions2[4], 0, 0, 1);
	gmeshAddTri(&mesh, 0, 1, 2, 0, 0);
	gmeshAddTri(&mesh, 0, 3, 2, 0, 0);
	gmeshAddTri(&mesh, -1, -1, -1, 0, 0);
	gmeshAddTri(&mesh, 0, 4, 1, 0, 0);
	// Triangle 1 is degenerate in both streams. The already dead triangle 2 is counted as well,
	// which makes two. Triangle 3 collapses in positions but not in positions2, so it stays.
	EXPECT_EQ(gmeshKillDegenerateTris(&mesh), 2);
	EXPECT_EQ(mesh.tris[0].idx[0], 0);
	EXPECT_EQ(mesh.tris[1].idx[0], -1);
	EXPECT_EQ(mesh.tris[1].tex_id, 0xFFFF);
	EXPECT_EQ(mesh.tris[3].idx[1], 4);
	GMesh bare{};
	EXPECT_EQ(gmeshKillDegenerateTris(&bare), 0); // no positions
}

// A cell index is x + 20y + 400z, with each coordinate divided by 8 and wrapped at 20: (8, 16, 24)
// gives 1 + 2 * 20 + 3 * 400 = 1241.
TEST_F(GMeshTest, VertexHashCellsAreEightUnitsWideAndWrapEvery160)
{
	struct Case {
		Vec3 p;
		// The division cuts towards zero, so -7.99 and 7.99 share cell 0, which is 16 units wide
		// around the origin. -8 gives -1 and wraps to 19, and a value as large as 3e30 goes to
		// cell 0.
		int cell;
	} cases[] = {
		{{0, 0, 0}, 0}, {{7.99f, -7.99f, 7.99f}, 0}, {{8, 0, 0}, 1}, {{0, 8, 0}, 20}, {{0, 0, 8}, 400},
		{{-8, 0, 0}, 19}, {{160, 0, 0}, 0}, {{168, 0, 0}, 1}, {{-160, 0, 0}, 0}, {{8, 16, 24}, 1 + 40 + 1200},
		{{3e30f, 0, 0}, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(gmeshVertHashCell(c.p), c.cell) << c.p[0] << " " << c.p[1] << " " << c.p[2];
	GMeshVertHash *hash = (GMeshVertHash *)calloc(1, sizeof(GMeshVertHash));
	// 161 / 8 is 20, which wraps to 0, so both points fall into one cell though they are 160
	// apart. Sharing a cell is therefore just a hint, and positions still have to be compared.
	Vec3 a = {1, 2, 3}, b = {161, 2, 3};
	gmeshVertHashAdd(hash, a, 4);
	gmeshVertHashAdd(hash, b, 9);
	int **cell = gmeshVertHashGetCell(hash, a);
	ASSERT_EQ(ea32Size(cell), 2);
	EXPECT_EQ((*cell)[0], 4);
	EXPECT_EQ((*cell)[1], 9);
	gmeshVertHashFree(hash);
	// gmeshVertHashFree empties the cells but does not release the table itself, so the cell can
	// still be read here, and the calloc above needs the free below.
	EXPECT_EQ(*cell, nullptr);
	free(hash);
}

// ---- Shapes, transforms and measures --------------------------------------------

namespace {

// Every directed edge of the live triangles has exactly one opposite edge
// (a closed, consistently wound surface).
bool isClosed(const GMesh *m)
{
	// Counts each edge by its direction. Two neighbours wound alike cross their shared edge in
	// opposite directions, so 0->1 in one needs exactly one 1->0 in another. A direction seen
	// twice means a flipped or surplus triangle, and a missing opposite means a hole.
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

// Signed volume of the surface (positive for outward winding).
double signedVolume(const GMesh *m)
{
	double v = 0;
	for (int t = 0; t < m->tri_count; t++) {
		const float *a = m->positions[m->tris[t].idx[0]], *b = m->positions[m->tris[t].idx[1]],
					*c = m->positions[m->tris[t].idx[2]];
		// Adds a . (b x c), six times the signed volume of the tetrahedron from the origin to the
		// triangle. Parts outside the surface cancel when it is closed, so the sum does not depend
		// on where the origin lies. The final division by 6 gives the volume.
		v += (double)a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) -
			(double)a[1] * ((double)b[0] * c[2] - (double)b[2] * c[0]) +
			(double)a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0]);
	}
	return v / 6;
}

// Derives the normal from the winding and ignores the normal stream, so it can check stored
// normals and planes independently. The triangle must have an area, or there is no direction to
// normalise.
void faceNormal(const GMesh *m, int t, Vec3 n)
{
	Vec3 e1, e2;
	subVec3(m->positions[m->tris[t].idx[1]], m->positions[m->tris[t].idx[0]], e1);
	subVec3(m->positions[m->tris[t].idx[2]], m->positions[m->tris[t].idx[0]], e2);
	crossVec3(e1, e2, n);
	normalizeVec3(n);
}

} // namespace

// The plain box shares its 8 corners between faces. The textured box has 24 vertices, since each
// face needs its own normal and texture coordinates at every corner.
TEST_F(GMeshTest, BoxesAreClosedOutwardWoundAndPlacedByTheMatrix)
{
	Mat4 ident, moved;
	identityMat4(ident);
	identityMat4(moved);
	setVec3(moved[3], 10, 0, -1);
	Vec3 lo = {0, 0, 0}, hi = {1, 2, 3};
	gmeshMakeBox(&mesh, lo, hi, ident);
	EXPECT_EQ(mesh.usagebits, USE_POSITIONS);
	ASSERT_EQ(mesh.vert_count, 8);
	ASSERT_EQ(mesh.tri_count, 12);
	EXPECT_EQ(mesh.positions[5][0], 1);
	EXPECT_EQ(mesh.positions[5][1], 2);
	EXPECT_EQ(mesh.positions[5][2], 3);
	EXPECT_TRUE(allZero(mesh.positions[2], sizeof(Vec3)));
	EXPECT_TRUE(isClosed(&mesh));
	// 1 * 2 * 3, and positive, so the faces are wound outward.
	EXPECT_NEAR(signedVolume(&mesh), 6.0, 1e-9);
	// Reuses the mesh, so the call has to replace the first box; the next checks read the moved
	// corner at the same index 5.
	gmeshMakeBox(&mesh, lo, hi, moved);
	EXPECT_EQ(mesh.positions[5][0], 11);
	EXPECT_EQ(mesh.positions[5][2], 2);
	EXPECT_NEAR(signedVolume(&mesh), 6.0, 1e-5);

	Vec3 tlo = {-1, 0, 2}, thi = {1, 3, 4};
	gmeshMakeTexturedBox(&mesh, tlo, thi);
	EXPECT_EQ(mesh.usagebits, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
	ASSERT_EQ(mesh.vert_count, 24);
	ASSERT_EQ(mesh.tri_count, 12);
	// Vertices went through the doubling growth, while the triangles were reserved at the exact
	// number.
	EXPECT_EQ(mesh.vert_max, 48);
	EXPECT_EQ(mesh.tri_max, 12);
	for (int f = 0; f < 6; f++) {
		SCOPED_TRACE(f);
		int seen = 0;
		// Face f owns vertices 4f to 4f + 3 and, further down, triangles 2f and 2f + 1.
		for (int v = 4 * f; v < 4 * f + 4; v++) {
			const float *n = mesh.normals[v];
			EXPECT_EQ(fabsf(n[0]) + fabsf(n[1]) + fabsf(n[2]), 1.0f);
			// Faces come in pairs per axis, the negative side first: face 3 is axis 3 / 2 = 1 with
			// an odd number, so its normal is +y.
			EXPECT_EQ(n[f / 2], (f & 1) ? 1.0f : -1.0f);
			// Turns the coordinates (u, v) into the bit number 2u + v. The four corners set bits 0
			// to 3, which add up to 15, so a repeated or missing corner would show.
			seen |= 1 << (int)(2 * mesh.tex1s[v][0] + mesh.tex1s[v][1]);
		}
		EXPECT_EQ(seen, 15); // (0, 0), (0, 1), (1, 0), (1, 1)
		for (int t = 2 * f; t < 2 * f + 2; t++) {
			Vec3 n;
			faceNormal(&mesh, t, n);
			// Compares the normal from the winding with the stored one, so a face wound inward
			// would give -1.
			EXPECT_NEAR(dotVec3(n, mesh.normals[mesh.tris[t].idx[0]]), 1.0f, 1e-6f) << t;
		}
	}
	EXPECT_NEAR(signedVolume(&mesh), 2.0 * 3 * 2, 1e-5);
	GMesh welded{};
	gmeshCopy(&welded, &mesh, 0);
	// Leaves just the positions. With normals kept, the corners of neighbouring faces are 90
	// degrees apart and would not weld; without them the 24 vertices join into 8.
	gmeshSetUsageBits(&welded, USE_POSITIONS);
	gmeshWeld(&welded, 0, 0, 0);
	EXPECT_EQ(welded.vert_count, 8);
	EXPECT_TRUE(isClosed(&welded));
	gmeshFreeData(&welded);
}

TEST_F(GMeshTest, TransformMovesPointsAndTurnsDirectionsToUnitLength)
{
	fillMesh(&mesh, 3, 1);
	gmeshSetUsageBits(&mesh, mesh.usagebits | USE_POSITIONS2 | USE_TANGENTS);
	setVec3(mesh.positions2[1], 1, 0, 0);
	setVec3(mesh.tangents[2], 0, 0, 0.5f);
	setVec3(mesh.tangents[0], 0, 0.0001f, 0);
	// The first three rows are the images of the x, y and z axes and the last row is the offset.
	// The point (1, 2, -1) goes to (1 - 2 * 2, 0) style sums: x = 2 * -2 + 5 = 1, y = 1 * 2 + 6 =
	// 8, z = -1 * 2 + 7 = 5.
	Mat4 m = {{0, 2, 0}, {-2, 0, 0}, {0, 0, 2}, {5, 6, 7}}; // a quarter turn about z, scaled by 2
	gmeshTransform(&mesh, m);
	// vertex 1 was (1, 2, -1)
	EXPECT_FLOAT_EQ(mesh.positions[1][0], 5 - 4);
	EXPECT_FLOAT_EQ(mesh.positions[1][1], 6 + 2);
	EXPECT_FLOAT_EQ(mesh.positions[1][2], 7 - 2);
	EXPECT_FLOAT_EQ(mesh.positions2[1][1], 8);
	// Directions take the turn but not the offset: (0, 1, 0) becomes (-2, 0, 0), and the doubled
	// length is then normalised away.
	EXPECT_FLOAT_EQ(mesh.normals[0][0], -1); // (0, 1, 0) turned, unit length again
	EXPECT_FLOAT_EQ(mesh.normals[0][1], 0);
	EXPECT_FLOAT_EQ(mesh.tangents[2][2], 1);
	EXPECT_FLOAT_EQ(mesh.tangents[0][0], -0.0002f); // too short to scale
	// A missing matrix or mesh does nothing, so vertex 1 keeps the x of 1 from the first
	// transform.
	gmeshTransform(&mesh, NULL);
	gmeshTransform(NULL, m);
	EXPECT_FLOAT_EQ(mesh.positions[1][0], 1);
}

TEST_F(GMeshTest, BoundsAndBarycentricWeights)
{
	Vec3 lo, hi, mid;
	// Without vertices the radius is 0 and the midpoint is written as zero, so the caller never
	// reads an unset midpoint.
	EXPECT_EQ(gmeshGetBounds(&mesh, lo, hi, mid), 0);
	EXPECT_TRUE(allZero(mid, sizeof(Vec3)));
	Vec3 p = {1, 2, 3};
	gmeshSetUsageBits(&mesh, USE_POSITIONS);
	gmeshAddVertSimple(&mesh, p, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
	EXPECT_EQ(gmeshGetBounds(&mesh, lo, hi, mid), 0);
	for (int k = 0; k < 3; k++)
		EXPECT_TRUE(lo[k] == p[k] && hi[k] == p[k] && mid[k] == p[k]) << k;
	Vec3 q = {3, -2, 3};
	gmeshAddVertSimple(&mesh, q, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
	// The radius is half the diagonal of the box: the extents 2, 4 and 0 have halves 1, 2 and 0,
	// which gives the root of 5.
	EXPECT_FLOAT_EQ(gmeshGetBounds(&mesh, lo, hi, mid), sqrtf(5));
	EXPECT_EQ(mid[0], 2);
	EXPECT_EQ(mid[1], 0);

	// A tiny triangle too: the weights are ratios, whatever the scale.
	for (float s : {1.0f, 0.001f}) {
		SCOPED_TRACE(s);
		GMesh t{};
		gmeshSetUsageBits(&t, USE_POSITIONS);
		// A right triangle with legs of 3s, so (s, s, 0) is its centroid and has three equal
		// weights.
		Vec3 c0 = {0, 0, 0}, c1 = {3 * s, 0, 0}, c2 = {0, 3 * s, 0};
		gmeshAddVertSimple(&t, c0, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
		gmeshAddVertSimple(&t, c1, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
		gmeshAddVertSimple(&t, c2, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
		gmeshAddTri(&t, 0, 1, 2, 0, 0);
		struct Case {
			Vec3 x;
			// The weight of a corner is the area of the triangle formed by the point and the other
			// two corners, divided by the sum of the three areas. The areas have no sign, so the
			// weights add up to 1 and are not negative even for a point outside.
			Vec3 w;
		} cases[] = {
			{{0, 0, 0}, {1, 0, 0}},
			{{s, s, 0}, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
			{{1.5f * s, 0, 0}, {0.5f, 0.5f, 0}},
			{{6 * s, 0, 0}, {1.0f / 3, 2.0f / 3, 0}}, // outside: areas 1, 2 and 0 times the triangle's
		};
		for (const Case &c : cases) {
			Vec3 w;
			gmeshGetBarycentric(&t, 0, c.x, w);
			for (int k = 0; k < 3; k++)
				EXPECT_NEAR(w[k], c.w[k], 1e-5f) << c.x[0] << " " << k;
		}
		// Starts at 9 so that zeros afterwards prove the call wrote them. Triangle 1 does not
		// exist here.
		Vec3 w = {9, 9, 9};
		gmeshGetBarycentric(&t, 1, c0, w);
		EXPECT_TRUE(allZero(w, sizeof(w)));
		// Moves corner 2 onto corner 0, which leaves a triangle without area, where dividing by
		// the sum must be avoided.
		copyVec3(c0, t.positions[2]);
		w[0] = 9;
		gmeshGetBarycentric(&t, 0, c0, w); // no area
		EXPECT_TRUE(allZero(w, sizeof(w)));
		gmeshFreeData(&t);
	}
}

// The hull is just the list of planes of the mesh's triangles, and the map gives each triangle its
// plane index or -1.
TEST_F(GMeshTest, ConvexHullHasAPlanePerTriangleExceptSlivers)
{
	Mat4 ident;
	identityMat4(ident);
	Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
	gmeshMakeBox(&mesh, lo, hi, ident);
	int *map = NULL;
	GConvexHull *hull = gmeshBuildConvexHull(&mesh, &map);
	ASSERT_EQ(hull->count, 12);
	ASSERT_EQ(ea32Size(&map), 12);
	for (int t = 0; t < 12; t++) {
		EXPECT_EQ(map[t], t);
		const float *pl = hull->planes[t];
		Vec3 n;
		faceNormal(&mesh, t, n);
		EXPECT_NEAR(dotVec3(n, pl), 1.0f, 1e-6f);
		// A plane holds its unit normal followed by the distance along it, so a point p lies on it
		// when dot(normal, p) equals the fourth value.
		EXPECT_NEAR(pl[3], dotVec3(pl, mesh.positions[mesh.tris[t].idx[0]]), 1e-6f);
	}
	// The hull and the map belong to the caller. The map is kept and passed to the next build,
	// which fills it again.
	gConvexHullDestroy(hull);

	// A sliver (its edges from the first corner 0.001 radians apart) gets no plane.
	Vec3 far1 = {1000, 0, 0}, far2 = {1000, 1, 0}, fifth = {0, 0, 5};
	gmeshAddVertSimple(&mesh, far1, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
	gmeshAddVertSimple(&mesh, far2, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
	gmeshAddVertSimple(&mesh, fifth, NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
	// Corner 2 is the box corner at the origin, and the three vertices just added have indices 8,
	// 9 and 10.
	gmeshAddTri(&mesh, 2, 8, 9, 0, 0);
	gmeshAddTri(&mesh, 2, 8, 10, 0, 0);
	hull = gmeshBuildConvexHull(&mesh, &map);
	EXPECT_EQ(hull->count, 13);
	EXPECT_EQ(map[12], -1);
	// Planes are stored without gaps, so after the skipped triangle 12 the plane index falls one
	// behind the triangle index.
	EXPECT_EQ(map[13], 12);
	gConvexHullDestroy(hull);
	ea32Destroy(&map);
	GMesh empty{};
	// The map is optional: NULL leaves it out.
	hull = gmeshBuildConvexHull(&empty, NULL);
	EXPECT_EQ(hull->count, 0);
	EXPECT_EQ(hull->planes, nullptr);
	gConvexHullDestroy(hull);
}

// The ratios are squared lengths, texture over position, and the result is half their log2. At
// half scale each edge has the ratio 0.25, so the density is -1. Meshes that cannot be measured
// give -10.
TEST_F(GMeshTest, UvDensityIsLog2OfTheSmallestLargestTexelRatio)
{
	struct Case {
		const char *name;
		float scale;  // texture coordinates = scale × (x, y)
		bool withTex;
		float expect;
	} cases[] = {
		{"half scale", 0.5f, true, -1.0f},
		{"double scale", 2.0f, true, 1.0f},
		{"no texture coordinates", 1.0f, false, -10.0f},
		{"texture area too small", 0.0001f, true, -10.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh m{};
		gmeshSetUsageBits(&m, USE_POSITIONS | (c.withTex ? USE_TEX1S : 0));
		const Vec3 p[3] = {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}};
		for (int v = 0; v < 3; v++) {
			Vec2 uv = {p[v][0] * c.scale, p[v][1] * c.scale};
			gmeshAddVertSimple(&m, p[v], NULL, uv, NULL, NULL, NULL, 0, 0, 0);
		}
		// The vertices alone give -10, so the value checked after the triangle is added does come
		// from that triangle.
		EXPECT_EQ(gmeshGetUvDensity(&m), -10.0f); // no triangles yet
		gmeshAddTri(&m, 0, 1, 2, 0, 0);
		EXPECT_FLOAT_EQ(gmeshGetUvDensity(&m), c.expect);
		gmeshFreeData(&m);
	}
	// The smallest of the per-triangle maxima wins.
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_TEX1S);
	const Vec3 p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
	const Vec2 uv[6] = {{0, 0}, {4, 0}, {0, 1}, {0, 0}, {2, 0}, {0, 2}};
	for (int v = 0; v < 6; v++)
		gmeshAddVertSimple(&mesh, p[v], NULL, uv[v], NULL, NULL, NULL, 0, 0, 0);
	gmeshAddTri(&mesh, 0, 1, 2, 0, 0); // largest ratio 16 (edge 0-1); (1-2: 17 / 2)
	gmeshAddTri(&mesh, 3, 4, 5, 0, 0); // 4 on every edge
	// The smaller of the two maxima 16 and 4 is 4, and half of log2(4) is 1. Taking the overall
	// largest ratio would give 2.
	EXPECT_FLOAT_EQ(gmeshGetUvDensity(&mesh), 1.0f);
}

// ---- Canonical order and triangle sorting -------------------------------------

namespace {

// Adds the points without searching, so duplicates stay separate and the index of a point is its
// place in the list.
void positionsMesh(GMesh *m, std::initializer_list<std::array<float, 3>> points)
{
	gmeshSetUsageBits(m, USE_POSITIONS);
	for (const auto &p : points)
		gmeshAddVertSimple(m, p.data(), NULL, NULL, NULL, NULL, NULL, 0, 0, 0);
}

// Puts the three indices and the tex id into one array each, so a whole triangle list can be
// compared and printed at once.
std::vector<std::array<int, 4>> trisOf(const GMesh *m)
{
	std::vector<std::array<int, 4>> out;
	for (int t = 0; t < m->tri_count; t++)
		out.push_back({m->tris[t].idx[0], m->tris[t].idx[1], m->tris[t].idx[2], m->tris[t].tex_id});
	return out;
}

} // namespace

// The canonical order depends on the geometry and not on the order it was built in. Equal vertices
// merge by exact comparison, without the weld tolerance, so 1 and the next float above it stay two
// vertices.
TEST_F(GMeshTest, CanonicalOrderSortsMergesAndRotates)
{
	// The smallest float greater than 1, the closest pair that must not merge.
	float next = nextafterf(1.0f, 2.0f);
	// 0: (0, 1, 0) 1: (0, 0, 1) 2: (1, 0, 0) 3: copy of 1 4: (1ulp, 0, 0) 5: (-0, 0, 1) 6: (0, 0, 0)
	positionsMesh(&mesh, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {next, 0, 0}, {-0.0f, 0, 1}, {0, 0, 0}});
	gmeshAddTri(&mesh, 2, 4, 0, 1, 0);
	gmeshAddTri(&mesh, 3, 0, 6, 0, 0);
	gmeshAddTri(&mesh, 5, 2, 1, 0, 0);
	gmeshAddTri(&mesh, 1, 0, 6, 0, 0); // the same as the second once merged
	gmeshSortVertsAndTris(&mesh);
	// Sorted: (0, 0, 0) (0, 1, 0) (0, 0, 1) x3 (1, 0, 0) (1ulp, 0, 0): z before y, -0 equal to 0.
	ASSERT_EQ(mesh.vert_count, 5);
	const float expect[5][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {next, 0, 0}};
	for (int v = 0; v < 5; v++)
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(mesh.positions[v][k], expect[v][k]) << v << " " << k;
	// (3, 0, 6) -> (2, 1, 0) -> rotated (0, 2, 1); (2, 4, 0) -> (3, 4, 1) -> (1, 3, 4);
	// (5, 2, 1) -> (2, 3, 2) -> (2, 3, 2) stays (smallest first already).
	std::vector<std::array<int, 4>> tris = {{0, 2, 1, 0}, {0, 2, 1, 0}, {1, 3, 4, 1}, {2, 3, 2, 0}};
	EXPECT_EQ(trisOf(&mesh), tris);

	// A second mesh with the same geometry in another order gets the same arrays.
	GMesh other{};
	// The same five points without the duplicates, in another order, and the triangles below name
	// them by their new indices in other rotations.
	positionsMesh(&other, {{next, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	gmeshAddTri(&other, 3, 0, 4, 1, 0);
	gmeshAddTri(&other, 2, 1, 4, 0, 0);
	gmeshAddTri(&other, 1, 3, 1, 0, 0);
	gmeshAddTri(&other, 4, 2, 1, 0, 0);
	gmeshSortVertsAndTris(&other);
	EXPECT_EQ(trisOf(&other), tris);
	ASSERT_EQ(other.vert_count, 5);
	// Bytes can be compared here because no point of `other` is -0. In the first mesh the merged
	// vertex might hold either zero, so it was compared as floats.
	EXPECT_EQ(memcmp(other.positions, expect, sizeof(expect)), 0);
	gmeshFreeData(&other);
}

// With all positions equal, the order has to come from the other streams, and sorting must carry
// every stream of a vertex along with it.
TEST_F(GMeshTest, CanonicalOrderComparesEveryStreamAndMovesThemTogether)
{
	fillMesh(&mesh, 6, 0);
	// Equal positions everywhere: the later streams decide.
	for (int v = 0; v < 6; v++)
		setVec3(mesh.positions[v], 1, 1, 1);
	mesh.tex1s[0][0] = mesh.tex1s[1][0] = 0; // 0 and 1 differ in tex2s only
	// This and the next lines level out the differences between vertices 4 and 5 stream by stream,
	// so that just the varcolors, 4 against 9, decide between them.
	mesh.colors[4][0] = mesh.colors[5][0] = 200;
	mesh.tex1s[5][0] = mesh.tex1s[4][0];
	mesh.tex2s[5][1] = mesh.tex2s[4][1];
	mesh.boneweights[5][0] = mesh.boneweights[4][0];
	mesh.bonemats[5][0] = mesh.bonemats[4][0];
	mesh.varcolors[5 * 3] = 9; // 4 and 5 differ in varcolours only (4 has 4)
	uint8_t var4 = mesh.varcolors[4 * 3];
	EXPECT_EQ(var4, 4);
	EXPECT_LT(gmeshCompareVerts(&mesh, 0, 1), 0);
	EXPECT_LT(gmeshCompareVerts(&mesh, 4, 5), 0);
	EXPECT_GT(gmeshCompareVerts(&mesh, 5, 4), 0);
	EXPECT_EQ(gmeshCompareVerts(&mesh, 3, 3), 0);
	gmeshAddTri(&mesh, 5, 4, 3, 0, 0);
	gmeshSortVertsAndTris(&mesh);
	ASSERT_EQ(mesh.vert_count, 6);
	// The triangle follows its vertices: its corners keep their attributes.
	const GTriangle &t = mesh.tris[0];
	// The sort may renumber and rotate the triangle, so the corners are compared as a set of
	// varcolor values and not by position.
	std::multiset<int> vars;
	for (int k = 0; k < 3; k++)
		vars.insert(mesh.varcolors[3 * t.idx[k]]);
	EXPECT_EQ(vars, (std::multiset<int>{9, 3, 4}));
	// Strictly less: the order is ascending and no two vertices compare equal.
	for (int v = 1; v < 6; v++)
		EXPECT_LT(gmeshCompareVerts(&mesh, v - 1, v), 0) << v;
	for (int v = 0; v < 6; v++) {
		// The first varcolor byte serves as a name tag, since the indices have changed: 9 marks
		// the old vertex 5 and 2 the old vertex 2. Their other streams must have moved with it.
		if (mesh.varcolors[3 * v] == 9) {
			EXPECT_EQ(mesh.bonemats[v][0], 4);
			EXPECT_EQ(mesh.colors[v][0], 200);
		} else if (mesh.varcolors[3 * v] == 2) {
			EXPECT_EQ(mesh.tex1s[v][0], 0.25f);
			EXPECT_EQ(mesh.colors[v][0], 12);
		}
	}
}

// Without positions the vertices are neither moved nor merged, and the triangles are not rotated:
// (9, 5, 2) and (5, 2, 9) stay different although they are one cycle. Equal indices are ordered by
// tex id, and duplicates stay.
TEST_F(GMeshTest, MeshWithoutPositionsOnlyHasItsTrianglesSorted)
{
	gmeshSetUsageBits(&mesh, USE_NORMALS);
	gmeshSetVertCount(&mesh, 10);
	gmeshAddTri(&mesh, 9, 5, 2, 0, 0);
	gmeshAddTri(&mesh, 5, 2, 9, 0, 0);
	gmeshAddTri(&mesh, 5, 2, 9, 0, 0);
	gmeshAddTri(&mesh, 1, 7, 3, 2, 0);
	gmeshAddTri(&mesh, 1, 7, 3, 1, 0);
	gmeshSortVertsAndTris(&mesh);
	std::vector<std::array<int, 4>> tris = {{1, 7, 3, 1}, {1, 7, 3, 2}, {5, 2, 9, 0}, {5, 2, 9, 0}, {9, 5, 2, 0}};
	EXPECT_EQ(trisOf(&mesh), tris);
	// The ten normals are all zero and thus equal, yet none of the vertices is merged away.
	EXPECT_EQ(mesh.vert_count, 10);

	GTriangle r = {{5, 2, 9}, 0};
	// Rotates the smallest index to the front and keeps the winding: (5, 2, 9) becomes (2, 9, 5).
	gmeshRotateTri(&r);
	EXPECT_EQ(r.idx[0], 2);
	EXPECT_EQ(r.idx[2], 5);
}

// Returns the number of different tex ids. The sort is stable, so triangles with the same id keep
// their order among themselves.
TEST_F(GMeshTest, SortingByTexIdGroupsStablyInTheCallersOrder)
{
	positionsMesh(&mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	const int ids[] = {3, 1, 3, 2};
	for (int t = 0; t < 4; t++)
		gmeshAddTri(&mesh, t % 3, (t + 1) % 3, (t + 2) % 3, ids[t], 0);
	EXPECT_EQ(gmeshSortTrisByTexId(&mesh, NULL), 3);
	// tex 3 keeps its previous order: (0, 1, 2) then (2, 0, 1)
	std::vector<std::array<int, 4>> ascending = {{1, 2, 0, 1}, {0, 1, 2, 2}, {0, 1, 2, 3}, {2, 0, 1, 3}};
	EXPECT_EQ(trisOf(&mesh), ascending);
	// The comparison function receives pointers to two tex ids, not to triangles. The subtraction
	// cannot overflow with ids this small.
	auto descending = [](const void *a, const void *b) { return *(const int *)b - *(const int *)a; };
	// Starts from the ascending result, and the two triangles of tex 3 must keep their order once
	// more.
	EXPECT_EQ(gmeshSortTrisByTexId(&mesh, descending), 3);
	std::vector<std::array<int, 4>> down = {{0, 1, 2, 3}, {2, 0, 1, 3}, {0, 1, 2, 2}, {1, 2, 0, 1}};
	EXPECT_EQ(trisOf(&mesh), down);
	GMesh empty{};
	EXPECT_EQ(gmeshSortTrisByTexId(&empty, NULL), 0);
}

// The key of a triangle is the sum of the first colour byte of its corners. Runs of equal tex ids
// are sorted one by one and are not joined: the two runs of 4 on either side of tex 1 stay apart.
TEST_F(GMeshTest, SortingByColourOrdersInsideEachTexIdRunAndDropsTheColours)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_COLORS);
	gmeshSetVertCount(&mesh, 4);
	// `mid` has 255 in its other bytes, so the order would change if more than the first byte
	// counted: the triangle (2, 2, 3) has the key 50 + 50 + 0 = 100.
	const uint8_t red[4] = {90, 0, 0, 0}, dark[4] = {10, 0, 0, 0}, mid[4] = {50, 255, 255, 255}, zero[4] = {};
	memcpy(mesh.colors[0], red, 4);
	memcpy(mesh.colors[1], dark, 4);
	memcpy(mesh.colors[2], mid, 4);
	memcpy(mesh.colors[3], zero, 4);
	gmeshAddTri(&mesh, 0, 0, 0, 4, 0); // key 270
	gmeshAddTri(&mesh, 1, 1, 1, 4, 0); // 30
	gmeshAddTri(&mesh, 2, 2, 3, 4, 0); // 100
	gmeshAddTri(&mesh, 0, 1, 2, 1, 0); // 150: its own run
	gmeshAddTri(&mesh, 3, 3, 3, 4, 0); // 0: a later run of 4
	gmeshAddTri(&mesh, 0, 0, 1, 4, 0); // 190
	gmeshSortTrisByColorInTexId(&mesh);
	std::vector<std::array<int, 4>> tris = {
		{1, 1, 1, 4}, {2, 2, 3, 4}, {0, 0, 0, 4}, {0, 1, 2, 1}, {3, 3, 3, 4}, {0, 0, 1, 4}};
	EXPECT_EQ(trisOf(&mesh), tris);
	// The colours serve as sort keys and are removed afterwards, bit and array, so a caller that
	// still needs them has to copy them first.
	EXPECT_EQ(mesh.usagebits, USE_POSITIONS);
	EXPECT_EQ(mesh.colors, nullptr);

	GMesh plain{};
	positionsMesh(&plain, {{0, 0, 0}});
	gmeshAddTri(&plain, 0, 0, 0, 2, 0);
	gmeshAddTri(&plain, 0, 0, 0, 1, 0);
	gmeshSortTrisByColorInTexId(&plain);
	// Without a colour stream the triangles keep their order, even though the tex ids 2 and 1 are
	// descending.
	EXPECT_EQ(plain.tris[0].tex_id, 2);
	gmeshFreeData(&plain);
}

// ---- Tangent space ------------------------------------------------------------

namespace {

std::vector<std::string> gLogLines;
// Puts the category in front of the text, so a test can check both in a single string.
int captureLog(int category, const char *line)
{
	gLogLines.push_back(std::to_string(category) + " " + line);
	return 1;
}

// Redirects the log for the lifetime of the object. The destructor puts the previous function
// back, also when a failed ASSERT leaves the scope early.
struct LogCapture {
	LogOutputFunc prev;
	LogCapture()
	{
		hearthkitDoAutoRuns(); // the log line's formatter is late-linked
		gLogLines.clear();
		prev = logSetOutputFunc(captureLog);
	}
	~LogCapture() { logSetOutputFunc(prev); }
};

// Adds without searching, so two calls with the same values give two vertices, which the duplicate
// test needs.
void texturedVert(GMesh *m, float x, float y, float z, float u, float v, const Vec3 n)
{
	Vec3 p = {x, y, z};
	Vec2 uv = {u, v};
	gmeshAddVertSimple(m, p, n, uv, NULL, NULL, NULL, 0, 0, 0);
}

// Two triangles that meet at vertices 0 and 2, the second mirrored in u:
// their tangents cancel there while the binormals agree. Vertex 0 has a
// zero normal.
void mirroredPair(GMesh *m)
{
	// u grows towards +x in the first triangle and towards -x in the second, while v grows along y
	// in both. At the shared vertices 0 and 2 the tangents are opposite and add up to zero.
	gmeshSetUsageBits(m, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
	const Vec3 up = {0, 0, 1}, none = {0, 0, 0};
	texturedVert(m, 0, 0, 0, 0, 0, none);
	texturedVert(m, 1, 0, 0, 1, 0, up);
	texturedVert(m, 0, 1, 0, 0, 1, up);
	texturedVert(m, -1, 0, 0, 1, 0, up);
	gmeshAddTri(m, 0, 1, 2, 0, 0);
	gmeshAddTri(m, 0, 2, 3, 0, 0);
}

void expectVec(const float *got, float x, float y, float z)
{
	EXPECT_NEAR(got[0], x, 1e-5f);
	EXPECT_NEAR(got[1], y, 1e-5f);
	EXPECT_NEAR(got[2], z, 1e-5f);
}

} // namespace

// Vertices that equal each other count as one for the sums, so the seam between two unconnected
// triangles is smoothed. Setting average_normals turns this sharing off.
TEST_F(GMeshTest, DuplicatedVerticesShareTheSumOfTheirTriangles)
{
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
	const Vec3 up = {0, 0, 1};
	// Triangle A maps u along x; triangle B, on the same plane, along a diagonal.
	texturedVert(&mesh, 0, 0, 0, 0, 0, up);
	texturedVert(&mesh, 1, 0, 0, 1, 0, up);
	texturedVert(&mesh, 0, 1, 0, 0, 1, up);
	texturedVert(&mesh, 0, 1, 0, 0, 1, up); // 3: a duplicate of 2
	texturedVert(&mesh, 1, 0, 0, 1, 0, up); // 4: a duplicate of 1
	texturedVert(&mesh, 1, 1, 0, 1, 0.5f, up);
	gmeshAddTri(&mesh, 0, 1, 2, 0, 0);
	gmeshAddTri(&mesh, 4, 5, 3, 0, 0);
	// Returns how many vertices were left with a vector too short to use. The second argument
	// chooses the flipped v direction.
	EXPECT_EQ(gmeshAddTangentSpaceInternal(&mesh, 0), 0);
	EXPECT_EQ(mesh.usagebits & (USE_TANGENTS | USE_BINORMALS), USE_TANGENTS | USE_BINORMALS);
	// Row 0 of a basis is the tangent and row 1 the binormal. The expected values are built from
	// the same per-triangle function, so the test checks the summing and not the basis formula.
	Mat3 a, b;
	const Vec3 *p = mesh.positions;
	const Vec2 *uv = mesh.tex1s;
	tangentBasis(a, p[0], p[1], p[2], uv[0], uv[1], uv[2], up, 0);
	tangentBasis(b, p[4], p[5], p[3], uv[4], uv[5], uv[3], up, 0);
	Vec3 t, bn;
	addVec3(a[0], b[0], t);
	addVec3(a[1], b[1], bn);
	normalizeVec3(t);
	normalizeVec3(bn);
	// Guards the test itself: if both triangles had the same tangent, the sum would point the same
	// way as either one, and the checks below would pass without any sharing.
	ASSERT_GT(lengthVec3(b[0]) - dotVec3(a[0], b[0]), 0.01f); // the triangles really differ
	for (int v : {2, 3}) {
		SCOPED_TRACE(v);
		expectVec(mesh.tangents[v], t[0], t[1], t[2]);
		expectVec(mesh.binormals[v], bn[0], bn[1], bn[2]);
	}
	// Vertex 0 has no duplicate and belongs to triangle A alone, so nothing of B may reach it.
	expectVec(mesh.tangents[0], a[0][0], a[0][1], a[0][2]); // only triangle A
	// With average_normals set every vertex keeps its own sums.
	gmeshSetAverageNormals(&mesh, 1);
	EXPECT_EQ(gmeshAddTangentSpaceInternal(&mesh, 0), 0);
	// Vertices 2 and 3 now differ: each shows the basis of its own triangle.
	expectVec(mesh.tangents[2], a[0][0], a[0][1], a[0][2]);
	expectVec(mesh.tangents[3], b[0][0], b[0][1], b[0][2]);
}

// Three outcomes for a sum that is too short: a fixed fallback when no triangle contributed, a
// vector rebuilt from the normal and the other basis vector, or a counted failure when that is not
// possible either.
TEST_F(GMeshTest, ShortSumsGetFallbackVectorsAndAreCounted)
{
	// A triangle without area gives nothing to sum: the fixed fallback, not counted.
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
	const Vec3 up = {0, 0, 1};
	for (int k = 0; k < 3; k++)
		texturedVert(&mesh, 2, 2, 2, (float)(k == 1), (float)(k == 2), up);
	gmeshAddTri(&mesh, 0, 1, 2, 0, 0);
	EXPECT_EQ(gmeshAddTangentSpaceInternal(&mesh, 0), 0);
	for (int v = 0; v < 3; v++) {
		expectVec(mesh.tangents[v], 1, 0, 0);
		expectVec(mesh.binormals[v], 0, 0, 1);
	}
	gmeshFreeData(&mesh);

	// Cancelling tangents: the binormal stands, the tangent becomes N x B.
	mirroredPair(&mesh);
	EXPECT_EQ(gmeshAddTangentSpaceInternal(&mesh, 0), 1); // vertex 0: zero normal, zero tangent
	// N x B with the zero normal is zero again, so this vertex cannot be repaired and is the one
	// counted.
	expectVec(mesh.tangents[0], 0, 0, 0);
	expectVec(mesh.binormals[0], 0, -1, 0);
	expectVec(mesh.tangents[2], 1, 0, 0); // z x -y
	expectVec(mesh.binormals[2], 0, -1, 0);
	expectVec(mesh.tangents[3], -1, 0, 0);
	// Vertex 0 still has its zero normal and zero tangent. Setting both by hand below makes the
	// check pass, which shows nothing else in the mesh is at fault.
	EXPECT_TRUE(gmeshContainsDegenerateBasis(&mesh));
	setVec3(mesh.normals[0], 0, 0, 1);
	setVec3(mesh.tangents[0], 1, 0, 0);
	EXPECT_FALSE(gmeshContainsDegenerateBasis(&mesh));
	// A length of 0.0009 is already too short, so the check uses a threshold and does not look
	// just for exact zeros.
	setVec3(mesh.binormals[3], 0, 0.0009f, 0);
	EXPECT_TRUE(gmeshContainsDegenerateBasis(&mesh));
	// Written directly instead of through gmeshClearUsageBits, which would free the stream. The
	// array with the short binormal stays, and the bit can be put back.
	mesh.usagebits &= ~USE_BINORMALS;
	EXPECT_FALSE(gmeshContainsDegenerateBasis(&mesh)); // only the streams the bits name
	mesh.usagebits |= USE_BINORMALS;
	GMesh bare{};
	EXPECT_FALSE(gmeshContainsDegenerateBasis(&bare));
}

// Runs the same quad with both settings and compares the results: flipping v reverses the binormal
// and leaves the tangent alone.
TEST_F(GMeshTest, FlippingVTurnsTheBinormals)
{
	Vec3 b[2];
	for (int flip = 0; flip < 2; flip++) {
		GMesh quad{};
		gmeshSetUsageBits(&quad, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
		const Vec3 up = {0, 0, 1};
		texturedVert(&quad, 0, 0, 0, 0, 0, up);
		texturedVert(&quad, 1, 0, 0, 1, 0, up);
		texturedVert(&quad, 1, 1, 0, 1, 1, up);
		texturedVert(&quad, 0, 1, 0, 0, 1, up);
		gmeshAddTri(&quad, 0, 1, 2, 0, 0);
		gmeshAddTri(&quad, 0, 2, 3, 0, 0);
		EXPECT_EQ(gmeshAddTangentSpaceInternal(&quad, flip), 0);
		// Copied out because the quad is freed before the two binormals are compared.
		copyVec3(quad.binormals[0], b[flip]);
		expectVec(quad.tangents[0], 1, 0, 0);
		gmeshFreeData(&quad);
	}
	EXPECT_NEAR(lengthVec3(b[0]), 1.0f, 1e-5f);
	EXPECT_NEAR(dotVec3(b[0], b[1]), -1.0f, 1e-5f);
	EXPECT_NEAR(fabsf(b[0][1]), 1.0f, 1e-5f); // along v, that is y
}

// gmeshAddTangentSpace first runs the plain pass. If that leaves short vectors, it splits the
// corners, smooths and logs; a mesh without short vectors keeps its vertices.
TEST_F(GMeshTest, TangentSpaceSmoothsOnlyWhenThePlainPassFindsShortVectors)
{
	struct Case {
		const char *name;
		bool mirrored;
		int category;
		// The mirrored pair goes from 4 vertices to 6, one for each corner of its two triangles.
		int result, verts;
		// The text to look for within the logged line, or NULL when nothing may be logged.
		const char *line;
	} cases[] = {
		{"clean mesh: no second pass, no line", false, 16, 0, 3, NULL},
		{"short vectors: smoothed and logged", true, 16, 0, 6, "Bad tangent basis: crate, 0, 4, 6, 2, 112"},
		{"short vectors, no-log category", true, GMESH_TANGENT_NO_LOG, 0, 6, NULL},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh m{};
		if (c.mirrored) {
			mirroredPair(&m);
		} else {
			gmeshSetUsageBits(&m, USE_POSITIONS | USE_NORMALS | USE_TEX1S);
			const Vec3 up = {0, 0, 1};
			texturedVert(&m, 0, 0, 0, 0, 0, up);
			texturedVert(&m, 1, 0, 0, 1, 0, up);
			texturedVert(&m, 0, 1, 0, 0, 1, up);
			gmeshAddTri(&m, 0, 1, 2, 0, 0);
		}
		LogCapture capture;
		// For the mirrored pair the plain pass alone counts one short vertex, as tested above. The
		// 0 here is the count after smoothing.
		EXPECT_EQ(gmeshAddTangentSpace(&m, 0, "crate", c.category, 0), c.result);
		EXPECT_EQ(m.vert_count, c.verts);
		// Smoothing must not leave the averaging flag set, since it would change how later welds
		// and tangent passes treat the mesh.
		EXPECT_EQ(m.average_normals, 0);
		ASSERT_EQ(gLogLines.size(), c.line ? 1u : 0u);
		if (c.line) {
			// The prefix comes from captureLog and shows the line went to the category the caller
			// passed.
			EXPECT_EQ(gLogLines[0].compare(0, 3, "16 "), 0) << gLogLines[0];
			EXPECT_NE(gLogLines[0].find(c.line), std::string::npos) << gLogLines[0];
		}
		EXPECT_FALSE(gmeshContainsDegenerateBasis(&m) && !c.mirrored);
		gmeshFreeData(&m);
	}
	// Without texture coordinates nothing happens.
	gmeshSetUsageBits(&mesh, USE_POSITIONS | USE_NORMALS);
	// Tangents are derived from texture coordinates, so without them the call returns 0 and sets
	// no tangent or binormal bits.
	EXPECT_EQ(gmeshAddTangentSpace(&mesh, 0, "bare", 16, 0), 0);
	EXPECT_EQ(mesh.usagebits, USE_POSITIONS | USE_NORMALS);
}
