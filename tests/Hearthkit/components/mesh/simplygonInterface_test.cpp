// The SDK layer: loading, the log ring and its console copy, the streams in
// and out of a geometry with their usage bits and checks, reduction
// settings and the progress callback.

#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "GenericMesh.h"
#include "earray.h"
#include "simplygonInterface.h"
#include "timing.h"

namespace {

std::vector<std::string> gUpdates;

// Stands in for the load update printer and stores each call as its own entry, so a test can count
// updates as well as compare their text.
void noteUpdate(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	// Has to start as null, since estrConcatfv appends to an existing string. It may still be null
	// afterwards, and a std::string can't be built from that, hence the fallback.
	char *text = nullptr;
	estrConcatfv(&text, fmt, args);
	va_end(args);
	gUpdates.push_back(text ? text : "");
	estrDestroy(&text);
}

void quiet(const char *, ...) {}

void setDll(void) { simplygonSetDllName("SimplygonSDKVeldaneQzReleaseWin32.dll"); }

struct SimplygonInterfaceTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		// The callbacks come before the availability query, because the query may load the library
		// and needs the name that setDll supplies.
		simplygonSetCallbacks(setDll, quiet, quiet, noteUpdate);
		gUpdates.clear();
		ASSERT_TRUE(simplygonIsAvailable());
	}
	void TearDown() override
	{
		// Takes noteUpdate out again while keeping setDll, so a later load still finds its library
		// name.
		simplygonSetCallbacks(setDll, quiet, quiet, quiet);
		EXPECT_EQ(numSimplygonObjects, 0);
	}
};

// One triangle fan of n triangles over n + 1 vertices.
SimplygonMesh *fan(int tris)
{
	SimplygonMesh *m = simplygonCreateMesh("fan");
	// Both counts are set before the data because the streams are sized by them. The caller owns
	// the returned handle and must destroy it.
	simplygonSetVertexCount(m, (unsigned)tris + 1);
	simplygonSetTriangleCount(m, (unsigned)tris);
	std::vector<Vec3> pos((size_t)tris + 1);
	std::vector<int> ids;
	for (int i = 0; i <= tris; i++)
		setVec3(pos[(size_t)i], (float)i, (float)(i % 2), 0);
	for (int t = 0; t < tris; t++)
		ids.insert(ids.end(), {0, t, t + 1});
	simplygonSetPositions(m, pos.data(), 0);
	simplygonSetTriangles(m, ids.data(), nullptr);
	return m;
}

// 5000 characters go in and the ring keeps 4095, so the first 905 are dropped. Three more push out
// the next three, and the length stays the same.
TEST_F(SimplygonInterfaceTest, TheLogRingKeepsTheLast4095CharactersInOrder)
{
	std::string all;
	for (int i = 0; i < 5000; i++)
		all += (char)('a' + i % 26);
	// The flush makes the stream hand its buffered text on; without it the ring might not have the
	// text yet when it is read.
	simplygonLogStream() << all << std::flush;
	std::string recent = simplygonLogGetRecent();
	EXPECT_EQ(recent, all.substr(all.size() - 4095));
	simplygonLogStream() << "abc" << std::flush;
	recent = simplygonLogGetRecent();
	EXPECT_EQ(recent.size(), 4095u);
	EXPECT_EQ(recent.substr(recent.size() - 3), "abc");
}

TEST_F(SimplygonInterfaceTest, TheConsoleCopyFollowsTheLowByteOfTheFlag)
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	simplygonLogSetOutputToConsole(0x100); // low byte zero: off
	simplygonLogStream() << "hidden" << std::flush;
	EXPECT_EQ(gPrinted, "");
	simplygonLogSetOutputToConsole(1);
	simplygonLogStream() << "shown\n" << std::flush;
	simplygonLogSetOutputToConsole(0);
	simplygonLogStream() << "hidden" << std::flush;
	EXPECT_EQ(gPrinted, "shown\n");
	gPrinted.clear();
	// The dump prints the ring whether or not the console copy is on, so the hidden text shows up
	// here. It also ends the output with a newline that was never logged, which makes the compared
	// tail 6 + 6 + 6 + 1 = 19 characters.
	simplygonLogDumpRecent();
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted.substr(gPrinted.size() - 19), "hiddenshown\nhidden\n");
}

TEST_F(SimplygonInterfaceTest, StreamsRoundTripWithTheirBitsAndLayouts)
{
	SimplygonMesh *m = simplygonCreateMesh("streams");
	EXPECT_STREQ(simplygonGetMeshName(m), "streams");
	simplygonSetVertexCount(m, 3);
	simplygonSetTriangleCount(m, 1);
	// The second set has a tiny value, a negative zero and one close to the largest float, so any
	// conversion or rescaling on the way would show.
	Vec3 pos[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, pos2[3] = {{0.1f, 1e-30f, -0.0f}, {3.4e38f, 2, 3}, {7, 8, 9}};
	Vec3 normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}};
	Vec3 tangents[3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, binormals[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
	Vec2 uv[3] = {{0, 0}, {1, 0}, {0.25f, 0.75f}};
	float colors[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0.5f};
	uint16_t bones[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 65535}};
	Vec4 weights[3] = {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}};
	int ids[3] = {0, 1, 2}, mats[1] = {7};
	simplygonSetPositions(m, pos, 0);
	simplygonSetPositions(m, pos2, 1);
	simplygonSetTriangles(m, ids, mats);
	simplygonSetNormals(m, normals, 0);
	simplygonSetNormals(m, normals, 1);
	simplygonSetTangents(m, tangents, binormals);
	simplygonSetTexCoords(m, uv, 0);
	simplygonSetTexCoords(m, uv, 1);
	simplygonSetColors(m, colors);
	simplygonSetBoneWeights(m, bones, weights);
	// Ten streams were written, and they fill the ten lowest bits. Tangents and binormals have a
	// bit each although one call sets both.
	EXPECT_EQ(simplygon_getMeshUsageBits(m), 0x3ffu);
	EXPECT_EQ(usageBitsFromGeometryData(m->geometryData), simplygon_getMeshUsageBits(m));

	// The SDK holds the binormals negated in its bitangent field.
	SimplygonSDK::spRealArray bitangents = m->geometryData->GetBitangents(0);
	EXPECT_EQ(bitangents->GetItem(0), -1.0f);
	// Item 8 is z of the third corner, so the 9 written there is held as -9. Reading the binormals
	// back reverses the sign again.
	EXPECT_EQ(bitangents->GetItem(8), -9.0f);

	Vec3 p[3], p2[3], n[3], n2[3], t[3], b[3];
	Vec2 u[3], u2[3];
	float c[12];
	uint16_t bo[3][4];
	Vec4 w[3];
	int gi[3], gm[1];
	simplygonGetPositions(m, p, 0);
	simplygonGetPositions(m, p2, 1);
	simplygonGetNormals(m, n, 0);
	simplygonGetNormals(m, n2, 1);
	simplygonGetTangents(m, t, b);
	simplygonGetTexCoords(m, u, 0);
	simplygonGetTexCoords(m, u2, 1);
	simplygonGetColors(m, c);
	simplygonGetBoneWeights(m, bo, w);
	simplygonGetTriangles(m, gi, gm);
	// Bytes are compared and not floats, because 0 and -0 are equal as floats and a lost sign
	// would go unnoticed.
	EXPECT_EQ(memcmp(p, pos, sizeof(p)), 0);
	EXPECT_EQ(memcmp(p2, pos2, sizeof(p2)), 0); // bit for bit, -0 included
	EXPECT_EQ(memcmp(n, normals, sizeof(n)), 0);
	EXPECT_EQ(memcmp(n2, normals, sizeof(n2)), 0);
	EXPECT_EQ(memcmp(t, tangents, sizeof(t)), 0);
	EXPECT_EQ(memcmp(b, binormals, sizeof(b)), 0);
	EXPECT_EQ(memcmp(u, uv, sizeof(u)), 0);
	EXPECT_EQ(memcmp(u2, uv, sizeof(u2)), 0);
	EXPECT_EQ(memcmp(c, colors, sizeof(c)), 0);
	EXPECT_EQ(memcmp(bo, bones, sizeof(bo)), 0);
	EXPECT_EQ(memcmp(w, weights, sizeof(w)), 0);
	EXPECT_EQ(memcmp(gi, ids, sizeof(gi)), 0);
	EXPECT_EQ(gm[0], 7);
	simplygonDestroyMesh(m);
}

TEST_F(SimplygonInterfaceTest, ReadingAStreamNeverWrittenFailsItsCheck)
{
	// The fan has positions and triangles only. With 3 vertices and 2 triangles, a stream per
	// vertex needs 3 entries and one per corner 6, which explains the buffer sizes in the cases.
	SimplygonMesh *m = fan(2);
	const struct {
		void (*read)(SimplygonMesh *);
		const char *expr;
	} cases[] = {
		{[](SimplygonMesh *s) {
			 Vec3 out[3];
			 simplygonGetPositions(s, out, 1);
		 },
			"mesh->usageBits & USE_POSITIONS2"},
		{[](SimplygonMesh *s) {
			 Vec3 out[6];
			 simplygonGetNormals(s, out, 0);
		 },
			"mesh->usageBits & USE_NORMALS"},
		{[](SimplygonMesh *s) {
			 Vec3 out[6], out2[6];
			 simplygonGetTangents(s, out, out2);
		 },
			"(mesh->usageBits & (USE_BINORMALS | USE_TANGENTS)) == (USE_BINORMALS | USE_TANGENTS)"},
		{[](SimplygonMesh *s) {
			 Vec2 out[6];
			 simplygonGetTexCoords(s, out, 1);
		 },
			"mesh->usageBits & USE_TEX2S"},
		{[](SimplygonMesh *s) {
			 float out[24];
			 simplygonGetColors(s, out);
		 },
			"mesh->usageBits & USE_COLORS"},
		{[](SimplygonMesh *s) {
			 uint16_t ids[3][4];
			 Vec4 w[3];
			 simplygonGetBoneWeights(s, ids, w);
		 },
			"mesh->usageBits & USE_BONEWEIGHTS"},
	};
	for (auto &c : cases) {
		// A recorder per case, so that a report from an earlier read can't satisfy a later check.
		HkAssertRecorder rec;
		c.read(m);
		EXPECT_TRUE(rec.raised(c.expr)) << c.expr;
	}
	simplygonDestroyMesh(m);
}

TEST_F(SimplygonInterfaceTest, FieldsFollowTheCountsSetAfterThem)
{
	SimplygonMesh *m = simplygonCreateMesh("late");
	Vec2 uv[3] = {};
	simplygonSetTexCoords(m, uv, 0); // no triangles yet: an empty field
	simplygonSetTriangleCount(m, 1);
	// The field follows the count; a field of the wrong size would be
	// reported, this one is right again.
	HkAssertRecorder rec;
	Vec2 out[3];
	simplygonGetTexCoords(m, out, 0);
	EXPECT_EQ(rec.count(), 0);
	simplygonDestroyMesh(m);
}

// Only the first two texture levels have a usage bit. A higher level is stored and can be read
// back, but the bits don't show that it is there.
TEST_F(SimplygonInterfaceTest, HigherTextureLevelsAndMissingMaterialIds)
{
	SimplygonMesh *m = simplygonCreateMesh(nullptr);
	EXPECT_EQ(simplygonGetMeshName(m), nullptr);
	simplygonSetVertexCount(m, 3);
	simplygonSetTriangleCount(m, 2);
	Vec2 uv[6] = {{0.5f, 0.5f}};
	simplygonSetTexCoords(m, uv, 2);
	EXPECT_EQ(simplygon_getMeshUsageBits(m), 0u);
	Vec2 back[6];
	simplygonGetTexCoords(m, back, 2);
	EXPECT_EQ(back[0][0], 0.5f);
	// The ids start as 5 so that the zeros found afterwards must have been written by the getter.
	int ids[6], mats[2] = {5, 5};
	simplygonGetTriangles(m, ids, mats);
	EXPECT_EQ(mats[0], 0);
	EXPECT_EQ(mats[1], 0);
	simplygonDestroyMesh(m);
}

// The bits recorded while writing must equal those derived from the geometry's fields; creating a
// scene mesh node checks the same equality.
TEST_F(SimplygonInterfaceTest, UsageBitsFromGeometryFollowTheFieldsPresent)
{
	SimplygonMesh *m = fan(1);
	Vec3 n[3] = {};
	Vec2 uv[3] = {};
	simplygonSetNormals(m, n, 0);
	simplygonSetTexCoords(m, uv, 0);
	EXPECT_EQ(simplygon_getMeshUsageBits(m), (unsigned)(USE_POSITIONS | USE_NORMALS | USE_TEX1S));
	EXPECT_EQ(usageBitsFromGeometryData(m->geometryData), simplygon_getMeshUsageBits(m));
	simplygonDestroyMesh(m);
}

TEST_F(SimplygonInterfaceTest, PrintedUsageBitsAreOneLineEachInBitOrder)
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	simplygonPrintUsageBits(USE_VARCOLORS | USE_POSITIONS | USE_TEX2S);
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted, "USE_POSITIONS\nUSE_TEX2S\nUSE_VARCOLORS\n");
}

TEST_F(SimplygonInterfaceTest, ReductionSetsTheRatioOnlyForATarget)
{
	const struct {
		int tris;
		float target, ratio;
	} cases[] = {{1000, 0, -1.0f}, {1000, 500, 0.5f}, {10, 3, 0.3f}};
	for (auto &c : cases) {
		SimplygonMesh *m = fan(c.tris);
		simplygonStandInClearReductions();
		simplygonReduceMesh(m, 0.25f, c.target);
		ASSERT_EQ(simplygonStandInReductions().size(), 1u);
		const SimplygonStandInReduction &r = simplygonStandInReductions()[0];
		EXPECT_FLOAT_EQ(r.ratio, c.ratio) << c.tris << " " << c.target;
		EXPECT_EQ(r.maxDeviation, 0.25f);
		EXPECT_EQ(r.hardEdgeAngle, 45.0f);
		EXPECT_TRUE(r.replaceNormals);
		EXPECT_EQ(r.trianglesBefore, (unsigned)c.tris);
		simplygonDestroyMesh(m);
	}
}

TEST_F(SimplygonInterfaceTest, ReducingAnEmptyGeometryIsReported)
{
	SimplygonMesh *m = simplygonCreateMesh("empty");
	HkAssertRecorder rec;
	simplygonReduceMesh(m, 1, 0);
	EXPECT_TRUE(rec.raised("mesh->geometryData->GetTriangleCount()"));
	simplygonDestroyMesh(m);
}

TEST_F(SimplygonInterfaceTest, ProgressPrintsOncePerNewPercentage)
{
	simplygonProgressResetForTest();
	// Marks where this test's log begins; everything from the last bar on is compared below.
	simplygonLogStream() << "|" << std::flush;
	const struct {
		int event, percent;
		const char *update; // null: none
	} steps[] = {
		{0x1000001, 100, nullptr}, // the start value is shown already
		{0x1000001, 40, "    40%..."},
		{0x1000001, 40, nullptr},
		{0x1000002, 0, "     0%..."},
		{0x1000003, 7, nullptr},
		{0x1000001, 41, "    41%..."},
	};
	for (auto &s : steps) {
		gUpdates.clear();
		// A copy, because the handler writes through the pointer: for the progress event it
		// replaces the percentage with 1.
		int value = s.percent;
		simplygonProgressExecute(nullptr, s.event, &value, sizeof(value));
		// An update is printed only when the percentage differs from the one shown last. The
		// second 40 is therefore silent, and the event that resets the display to 0 lets 41 follow
		// as a new value.
		if (s.event == 0x1000001) {
			EXPECT_EQ(value, 1);
		}
		if (s.update) {
			ASSERT_EQ(gUpdates.size(), 1u);
			EXPECT_EQ(gUpdates[0], s.update);
		} else {
			EXPECT_TRUE(gUpdates.empty()) << s.percent;
		}
	}
	std::string log = simplygonLogGetRecent();
	EXPECT_EQ(log.substr(log.rfind('|')),
		"|Simplygon progress: 40%\nSimplygon procress started\nSimplygon progress: 41%\n");
}

TEST_F(SimplygonInterfaceTest, SdkErrorsReachTheLog)
{
	SimplygonSDK::spSceneNode node = simplygonSdk()->CreateSceneNode();
	// Adding a null child makes the SDK report an error, which has to travel through the installed
	// error handler into the log ring.
	node->AddChild(nullptr);
	std::string log = simplygonLogGetRecent();
	EXPECT_NE(log.find("Simplygon error in ISceneNode::AddChild : the node is null or has a parent already\n"),
		std::string::npos);
}

TEST_F(SimplygonInterfaceTest, ShutdownReleasesAndTheNextQueryLoadsAgain)
{
	int loads = simplygonStandInLoadCount();
	simplygonShutdown();
	// A second shutdown must neither fail nor cause a load. The library is loaded again only when
	// the next availability query needs it.
	simplygonShutdown(); // not loaded: nothing
	EXPECT_EQ(simplygonStandInLoadCount(), loads);
	EXPECT_TRUE(simplygonIsAvailable());
	EXPECT_EQ(simplygonStandInLoadCount(), loads + 1);
	EXPECT_STRNE(simplygonGetVersion(), "");
}

// A failure is remembered until it is explicitly forgotten, so the second query stays false
// although loading would work by then. Creating a mesh in that state gives null and no counted
// handle.
TEST_F(SimplygonInterfaceTest, AFailedLoadIsNeverRetried)
{
	simplygonShutdown();
	simplygonStandInSetLoadFails(true);
	EXPECT_FALSE(simplygonIsAvailable());
	simplygonStandInSetLoadFails(false);
	EXPECT_FALSE(simplygonIsAvailable());
	EXPECT_EQ(simplygonCreateMesh("none"), nullptr);
	// Also needed by the tests that follow, whose set-up requires the SDK to be available.
	simplygonForgetFailedLoadForTest();
	EXPECT_TRUE(simplygonIsAvailable());
}

TEST_F(SimplygonInterfaceTest, HandlesLeftAliveFailTheCheck)
{
	SimplygonMesh *m = simplygonCreateMesh("left");
	{
		// The recorder's scope ends before the handle is destroyed, so the second recorder starts
		// empty and shows that the check passes at a count of 0.
		HkAssertRecorder rec;
		simplygonVerifyNoObjects();
		EXPECT_TRUE(rec.raised("numSimplygonObjects == 0"));
	}
	simplygonDestroyMesh(m);
	HkAssertRecorder rec;
	simplygonVerifyNoObjects();
	EXPECT_EQ(rec.count(), 0);
}

} // namespace
