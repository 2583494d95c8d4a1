// The stored forms of a mesh: the parsed struct (and its struct text) and
// the binary data form, with round trips and damaged input.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "estring.h"
#include "GenericMesh.h"
#include "GenericMeshParse.h"
#include "GenericMeshParse_h_ast.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "serialize.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Smallest useful attachment: one number and one string behind a pointer, so a round trip has to
// rebuild memory outside the struct as well as inside it.
struct MeshTag {
	int id;
	char *label;
};

// clang-format off
ParseTable parse_MeshTag[] = {
	{ "MeshTag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MeshTag), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X, offsetof(MeshTag, id), 0, NULL, 0, NULL },
	{ "label",   TOK_STRING_X | TOK_INDIRECT, offsetof(MeshTag, label), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct GMeshParseTest : ::testing::Test {
	GMesh mesh{};
	void SetUp() override
	{
		Earray_InitSystem();
		// SetUp runs before each test, but the auto runs and the table registration are needed
		// once per process, hence the static guard. The registered name "MeshTag" is what the
		// binary form stores for an attached struct.
		static bool started;
		if (!started) {
			started = true;
			hearthkitDoAutoRuns();
			ParserSetTableInfo(parse_MeshTag, sizeof(MeshTag), "MeshTag", NULL, __FILE__);
		}
	}
	void TearDown() override { gmeshFreeData(&mesh); }
};

// USE_USERDATA is left out because that bit comes from attaching a struct, not from filling
// vertices.
const int kEveryStream = USE_POSITIONS | USE_POSITIONS2 | USE_NORMALS | USE_NORMALS2 | USE_BINORMALS | USE_TANGENTS |
	USE_TEX1S | USE_TEX2S | USE_BONEWEIGHTS | USE_COLORS | USE_VARCOLORS;

// Every stream filled with values that differ per vertex and component.
void fullMesh(GMesh *m, int bits, int verts, int tris)
{
	// Bits, counts and the varcolour size come first, since the stream pointers are read only
	// after these calls. A stream that was not asked for stays null and is skipped below.
	gmeshSetUsageBits(m, bits);
	gmeshSetVertCount(m, verts);
	if (bits & USE_VARCOLORS)
		gmeshSetVarColorSize(m, 3);
	Vec3 *v3[] = {m->positions, m->positions2, m->normals, m->normals2, m->binormals, m->tangents};
	// Vertex 1 of the normals (s = 2) becomes (2, -1.25, 100 * 2 + 1/7), so a swapped stream,
	// vertex or component shows up as a different value.
	for (int v = 0; v < verts; v++) {
		for (int s = 0; s < 6; s++)
			if (v3[s])
				setVec3(v3[s][v], v + s * 0.5f, -v - 0.25f, s * 100.0f + v / 7.0f);
		if (m->tex1s)
			m->tex1s[v][0] = v * 0.125f, m->tex1s[v][1] = 1 - v * 0.1f;
		if (m->tex2s)
			m->tex2s[v][0] = -v * 2.0f, m->tex2s[v][1] = v / 3.0f;
		// Bone indices count down from 65535, which puts them in the upper half of the 16-bit
		// range: vertex 1, k = 2 gives 65523. A signed conversion on the way would change them.
		if (m->boneweights)
			for (int k = 0; k < 4; k++)
				m->boneweights[v][k] = 0.25f * k + v, m->bonemats[v][k] = (uint16_t)(65535 - v * 10 - k);
		// The sum may pass 255 and wraps in the cast: vertex 4, k = 3 gives 160 + 180 = 340,
		// stored as 84.
		if (m->colors)
			for (int k = 0; k < 4; k++)
				m->colors[v][k] = (uint8_t)(v * 40 + k * 60);
		// Varcolours are one flat byte array with a stride of 3, the size set above, so vertex 2
		// starts at byte 6.
		if (m->varcolors)
			for (int k = 0; k < 3; k++)
				m->varcolors[v * 3 + k] = (uint8_t)(250 - v - k);
	}
	// Indices wrap around the vertex count: with 5 vertices triangle 3 is (3, 4, 0). A triangle
	// count above zero therefore needs at least one vertex, or the modulo divides by zero.
	for (int t = 0; t < tris; t++)
		gmeshAddTri(m, t % verts, (t + 1) % verts, (t + 2) % verts, 1000 + t, 0);
}

// Returns the written bytes as a vector, so tests can compare, cut and alter them without caring
// about the buffer's memory.
std::vector<uint8_t> binForm(const GMesh *m)
{
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 1, 0);
	gmeshWriteBinData(m, buf);
	int len = 0;
	uint8_t *data = (uint8_t *)SimpleBufGetData(buf, &len);
	// Copied before the block is released. Closing with "take data" leaves the block to this
	// function, which frees it by hand.
	std::vector<uint8_t> out(data, data + len);
	SimpleBufCloseAndTakeData(buf, &len);
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	return out;
}

GMesh *fromBin(const std::vector<uint8_t> &bytes)
{
	// An empty input still gets a one-byte block, so the reader is tested with a valid pointer and
	// a length of 0.
	void *copy = memTrackMalloc(bytes.size() ? bytes.size() : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, bytes.data(), bytes.size());
	SimpleBuf *buf = SimpleBufCreateFromMemory(copy, (int)bytes.size());
	GMesh *m = gmeshFromBinData(buf);
	SimpleBufClose(buf);
	return m;
}

// Exact comparison of two meshes. Varcolours get a byte comparison of their own next to the hash.
bool sameStreams(const GMesh *a, const GMesh *b)
{
	if (a->usagebits != b->usagebits || a->vert_count != b->vert_count || a->tri_count != b->tri_count)
		return false;
	if (gmeshHash(a) != gmeshHash(b))
		return false;
	// Vertex counts are already known to match here, and the per-vertex size is compared before
	// memcmp, so the length computed from mesh a also fits mesh b.
	if ((a->usagebits & USE_VARCOLORS) &&
		(a->varcolor_size != b->varcolor_size ||
			memcmp(a->varcolors, b->varcolors, (size_t)a->vert_count * a->varcolor_size) != 0))
		return false;
	return true;
}

} // namespace

TEST_F(GMeshParseTest, ParsedFormHoldsTheStreamsComponentByComponent)
{
	fullMesh(&mesh, USE_POSITIONS | USE_TEX1S, 3, 1);
	GMeshParsed *p = gmeshToParsed(&mesh);
	ASSERT_NE(p, nullptr);
	// Three vertices give 3 * 3 position floats and 3 * 2 texture floats. One triangle takes four
	// integers: three indices and the tex_id.
	EXPECT_EQ(eafSize(&p->positions), 9);
	EXPECT_EQ(eafSize(&p->tex1s), 6);
	EXPECT_EQ(ea32Size(&p->tris), 4);
	for (float **empty : {&p->positions2, &p->normals, &p->normals2, &p->binormals, &p->tangents, &p->tex2s,
			 &p->boneweights})
		EXPECT_EQ(eafSize(empty), 0);
	EXPECT_EQ(ea32Size(&p->bonemats) + ea32Size(&p->colors), 0);
	// Arrays are flat, so element 4 is vertex 1, component 1, and element 5 of tex1s is vertex 2,
	// component 1.
	EXPECT_EQ(p->positions[4], mesh.positions[1][1]);
	EXPECT_EQ(p->tex1s[5], mesh.tex1s[2][1]);
	EXPECT_EQ(p->tris[3], 1000);
	// 19 is the sum of the arrays, 9 + 6 + 4 elements of four bytes each.
	EXPECT_EQ(gmeshParsedGetSize(p), (int)sizeof(GMeshParsed) + 4 * 19);
	EXPECT_EQ(gmeshParsedGetSize(NULL), 0);
	EXPECT_EQ(gmeshToParsed(NULL), nullptr);
	EXPECT_EQ(gmeshFromParsed(NULL), nullptr);
	StructDestroy(parse_GMeshParsed, p);
}

TEST_F(GMeshParseTest, ParsedRoundTripsThroughStructTextKeepEveryStreamButVarColors)
{
	fullMesh(&mesh, kEveryStream, 5, 4);
	GMeshParsed *p = gmeshToParsed(&mesh);
	ASSERT_EQ(ea32Size(&p->bonemats), 20);
	// The largest 16-bit index must widen to 65535 and not to -1.
	EXPECT_EQ(p->bonemats[0], 65535);
	EXPECT_EQ(p->colors[7], mesh.colors[1][3]);

	char *text = NULL;
	ParserWriteText(&text, parse_GMeshParsed, p, 0, 0, 0, 0, 0, NULL);
	GMeshParsed *back = (GMeshParsed *)StructCreate(parse_GMeshParsed);
	EXPECT_TRUE(ParserReadText(text, parse_GMeshParsed, back, 0, NULL, __FUNCTION__, __LINE__));
	estrDestroy(&text);
	GMesh *m = gmeshFromParsed(back);
	ASSERT_NE(m, nullptr);
	// The parsed form has no place for varcolours, so their bit must be gone as well and not point
	// at a missing stream.
	EXPECT_EQ(m->usagebits, kEveryStream & ~USE_VARCOLORS);
	EXPECT_EQ(m->varcolors, nullptr);
	EXPECT_STREQ(m->alloc_file, __FILE__);
	// The source drops its varcolours too, because both comparisons below would otherwise fail on
	// the usage bits alone.
	gmeshSetUsageBits(&mesh, mesh.usagebits & ~USE_VARCOLORS);
	EXPECT_TRUE(gmeshCompare(m, &mesh)); // through the text's float digits
	gmeshDestroy(m);
	m = gmeshFromParsed(p);
	EXPECT_TRUE(sameStreams(m, &mesh)); // straight from the arrays: exact
	gmeshDestroy(m);
	StructDestroy(parse_GMeshParsed, back);
	StructDestroy(parse_GMeshParsed, p);
}

TEST_F(GMeshParseTest, ParsedArraysDecideTheStreams)
{
	// The four counts are array lengths to push; bits, verts and asserts are the expected outcome.
	// Eight colour integers make 8 / 4 = 2 vertices and six floats 6 / 3 = 2. Nine floats make 3,
	// which conflicts with the colours, and the colour count of 2 is the one that stays.
	struct Case {
		const char *name;
		int floats, bonemats, colors, tris;
		int bits, verts;
		int asserts;
	} cases[] = {
		{"bone indices alone make no stream", 0, 8, 0, 4, 0, 0, 0},
		{"colours alone", 0, 0, 8, 0, USE_COLORS, 2, 0},
		{"positions and colours agree", 6, 0, 8, 4, USE_POSITIONS | USE_COLORS, 2, 0},
		{"positions and colours disagree", 9, 0, 8, 4, USE_POSITIONS | USE_COLORS, 2, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMeshParsed *p = (GMeshParsed *)StructCreate(parse_GMeshParsed);
		for (int i = 0; i < c.floats; i++)
			ea32Push(&p->positions, (float)i);
		for (int i = 0; i < c.bonemats; i++)
			ea32Push(&p->bonemats, i);
		for (int i = 0; i < c.colors; i++)
			ea32Push(&p->colors, 0x100 + i); // masked to the low byte
		// The fourth integer is the tex_id. 0x1FFFF does not fit 16 bits and must come out as
		// 0xFFFF.
		for (int i = 0; i < c.tris; i++)
			ea32Push(&p->tris, i == 3 ? 0x1FFFF : i);
		// The recorder has to exist before the conversion, since the disagreement is raised inside
		// it.
		HkAssertRecorder rec;
		GMesh *m = gmeshFromParsed(p);
		EXPECT_EQ(rec.count(), c.asserts);
		if (c.asserts) {
			EXPECT_EQ(rec.contains("!vert_count || !test_vert_count || vert_count == test_vert_count"), 1);
		}
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->usagebits, c.bits);
		EXPECT_EQ(m->vert_count, c.verts);
		EXPECT_EQ(m->tri_count, c.tris / 4);
		if (m->tri_count) {
			EXPECT_EQ(m->tris[0].idx[2], 2);
			EXPECT_EQ(m->tris[0].tex_id, 0xFFFF);
		}
		// Colour element 6 is vertex 1, component 2; it was pushed as 0x106 and keeps only 6.
		if (m->colors) {
			EXPECT_EQ(m->colors[1][2], 6);
		}
		gmeshDestroy(m);
		StructDestroy(parse_GMeshParsed, p);
	}
}

TEST_F(GMeshParseTest, BinaryFormLayoutAndSizeField)
{
	// A null mesh is written as the size field alone, holding its own length of 4, and reads back
	// as null.
	EXPECT_EQ(binForm(NULL), (std::vector<uint8_t>{4, 0, 0, 0}));
	EXPECT_EQ(fromBin({4, 0, 0, 0}), nullptr);
	EXPECT_EQ(fromBin({}), nullptr);
	EXPECT_EQ(gmeshGetBinDataSize(NULL), 4u);

	fullMesh(&mesh, USE_POSITIONS, 4, 2);
	EXPECT_EQ(gmeshGetBinDataSize(&mesh), 100u); // 20 + 2 × 16 + 4 × 12
	std::vector<uint8_t> bytes = binForm(&mesh);
	ASSERT_EQ(bytes.size(), 96u); // 20 + 2 × 14 + 48
	// The size field says 100 although 96 bytes follow from the writer: it counts 16 bytes per
	// triangle where 14 are stored. The vertex count sits at byte 8, the triangle count at byte
	// 12.
	const uint8_t header[20] = {100, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(bytes.data(), header, 20), 0);
	// Triangle 1 starts at 20 + 14 = 34. Its tex_id takes only two bytes, low byte first: 0x03E9
	// is 1001.
	const uint8_t tri1[14] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 0x03}; // (1, 2, 3), 1001
	EXPECT_EQ(memcmp(bytes.data() + 34, tri1, 14), 0);
	float y1;
	// Positions start at 20 + 2 * 14 = 48, and the y of vertex 1 lies 12 + 4 bytes further. memcpy
	// reads the float out of the byte vector without an aliasing cast.
	memcpy(&y1, bytes.data() + 48 + 16, 4);
	EXPECT_EQ(y1, mesh.positions[1][1]);

	// Varcolour bytes count twice in the size field.
	GMesh v{};
	fullMesh(&v, USE_POSITIONS | USE_VARCOLORS, 2, 0);
	EXPECT_EQ(gmeshGetBinDataSize(&v), 20u + 2 * (12 + 3) + 2 * 3);
	EXPECT_EQ(binForm(&v).size(), 20u + 2 * (12 + 3));
	gmeshFreeData(&v);
}

TEST_F(GMeshParseTest, BinaryRoundTripRestoresEverythingWithExactCapacities)
{
	struct Case {
		const char *name;
		int bits, verts, tris;
	} cases[] = {
		{"every stream", kEveryStream, 5, 4},
		{"positions and colours", USE_POSITIONS | USE_COLORS, 3, 1},
		{"bones only", USE_BONEWEIGHTS, 2, 0},
		{"no vertices", USE_POSITIONS | USE_NORMALS, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		GMesh src{};
		// Without vertices only the usage bits are set; they must survive the trip although no
		// stream data follows.
		if (c.verts)
			fullMesh(&src, c.bits, c.verts, c.tris);
		else
			gmeshSetUsageBits(&src, c.bits);
		std::vector<uint8_t> bytes = binForm(&src);
		GMesh *m = fromBin(bytes);
		ASSERT_NE(m, nullptr);
		EXPECT_TRUE(sameStreams(m, &src));
		// The reader allocates for the stored counts exactly, with no room left for growth.
		EXPECT_EQ(m->vert_max, c.verts);
		EXPECT_EQ(m->tri_max, c.tris);
		EXPECT_STREQ(m->alloc_file, __FILE__);
		// Writing the mesh that was read must reproduce the same bytes, which also covers fields
		// sameStreams does not look at.
		EXPECT_EQ(binForm(m), bytes);
		gmeshDestroy(m);
		gmeshFreeData(&src);
	}
}

TEST_F(GMeshParseTest, BinaryFormCarriesTheAttachedStructAsText)
{
	fullMesh(&mesh, USE_POSITIONS, 3, 1);
	MeshTag tag = {42, (char *)"crate lid"};
	gmeshAttachUserData(&mesh, parse_MeshTag, &tag);
	std::vector<uint8_t> bytes = binForm(&mesh);
	GMesh *m = fromBin(bytes);
	ASSERT_NE(m, nullptr);
	// Attaching the struct is what set the extra bit; fullMesh asked for positions only.
	EXPECT_EQ(m->usagebits, USE_POSITIONS | USE_USERDATA);
	ASSERT_NE(m->userdata, nullptr);
	EXPECT_STREQ(m->userdata_type, "MeshTag");
	EXPECT_EQ(((MeshTag *)m->userdata)->id, 42);
	EXPECT_STREQ(((MeshTag *)m->userdata)->label, "crate lid");
	gmeshDestroy(m);

	// A copy has the bit without the struct; an unknown table reads as no struct.
	GMesh copy{};
	gmeshCopy(&copy, &mesh, 0);
	m = fromBin(binForm(&copy));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->userdata, nullptr);
	EXPECT_EQ(m->usagebits, USE_POSITIONS);
	gmeshDestroy(m);
	gmeshFreeData(&copy);
	std::vector<uint8_t> renamed = bytes;
	size_t at = 20 + 14 + 36; // after the header, one triangle and three positions
	// Eight bytes cover the name and its terminating zero. The assert makes sure that the byte
	// changed next really belongs to the table name.
	ASSERT_EQ(memcmp(renamed.data() + at, "MeshTag", 8), 0);
	renamed[at] = 'X';
	m = fromBin(renamed);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->userdata, nullptr);
	// Only the struct is lost to the unknown name; the geometry before it is still read.
	EXPECT_EQ(m->vert_count, 3);
	gmeshDestroy(m);
}

TEST_F(GMeshParseTest, ShortOrOverstatedDataGivesNoMesh)
{
	fullMesh(&mesh, kEveryStream, 4, 3);
	std::vector<uint8_t> bytes = binForm(&mesh);
	// The cuts fall inside the size field, inside the header, right after the header, inside the
	// triangles (bytes 20 to 61) and one byte before the end.
	for (size_t cut : {(size_t)3, (size_t)12, (size_t)20, (size_t)40, bytes.size() - 1}) {
		std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
		EXPECT_EQ(fromBin(part), nullptr) << cut;
	}
	std::vector<uint8_t> huge = bytes;
	// Multiplied by a stream's element size, such as 12 bytes for a position, this count no longer
	// fits 32 bits, so the check has to hold up against overflow as well as short data.
	huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F; // vertex count 2^31 - 1
	EXPECT_EQ(fromBin(huge), nullptr);
	std::vector<uint8_t> wideVar = bytes;
	// Byte 18 is the third byte of the field at 16, so 0x10 adds 0x100000 to the size of 3, and
	// four vertices claim over 4 MB that the data does not hold.
	wideVar[18] = 0x10; // varcolor_size 1 MB
	EXPECT_EQ(fromBin(wideVar), nullptr);
}
