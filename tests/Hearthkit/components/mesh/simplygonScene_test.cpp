// SDK scenes, materials and tables, the remeshing pipeline with its casts,
// skips, default outputs and failures, and the scene tree print.

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "GenericMesh.h"
#include "GenericMeshSimplygon.h"
#include "earray.h"
#include "hearthkit.h"
#include "loadprint.h"
#include "timing.h"
#include "simplygonScene.h"

namespace {

// Builds scenes out of box meshes, runs simplygonRemesh on them and checks the returned mesh, the
// log text and the PNG and OBJ files written. Control goes from materials and their table to mesh
// nodes under the scene root, then into the remesh and its casts. A mesh node holds a copy of the
// geometry, so the mesh handle may be destroyed before the remesh. Handles for the root, nodes,
// meshes, tables and scenes are each released separately, and the fixture expects none to be left.
struct SimplygonSceneTest : ::testing::Test {
	std::string dir;
	void SetUp() override
	{
		Earray_InitSystem();
		hearthkitDoAutoRuns();
		ASSERT_TRUE(simplygonIsAvailable());
		dir = hkTestFolder("sgscene");
		CreateDirectoryA(SIMPLYGON_TEST_MODEL_FOLDER, nullptr);
		// Output from an earlier run would satisfy the checks that a file exists, so the folder
		// starts empty.
		hkClearFolder(SIMPLYGON_TEST_MODEL_FOLDER "/");
	}
	void TearDown() override
	{
		// Emptied first because RemoveDirectoryA only removes an empty directory.
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
		hkClearFolder(SIMPLYGON_TEST_MODEL_FOLDER "/");
		EXPECT_EQ(numSimplygonObjects, 0);
	}
	// No separator is added, so dir has to end in one.
	std::string path(const char *name) const { return dir + name; }
};

bool endsWith(const std::string &text, const std::string &end)
{
	// The length test has to come first: with a shorter text the subtraction would wrap around and
	// compare would throw.
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A unit box as an SDK geometry, its triangles all of one material.
SimplygonMesh *boxMesh(int materialId)
{
	GMesh box{};
	Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
	gmeshMakeTexturedBox(&box, lo, hi);
	// Every triangle points at entry 0 of the one-element material list passed below, which gives
	// the whole box the requested material id.
	for (int t = 0; t < box.tri_count; t++)
		box.tris[t].tex_id = 0;
	SimplygonMesh *m = simplygonMeshFromGMesh(&box, &materialId, 1, nullptr, "box", -1);
	gmeshFreeData(&box);
	return m;
}

// The PNG's width, height, colour type and first pixel of each row band.
struct Png {
	unsigned width = 0, height = 0, type = 0;
	// Rows run from the top with width * channels bytes each, so pixel (x, y) begins at (y * width
	// + x) * channels.
	std::vector<unsigned char> pixels; // unfiltered rows, no filter bytes
};

// Handles just the PNGs these tests expect: 8 bits per channel, not interlaced, each row stored
// with filter 0. It gives false for a file that can't be opened, a wrong signature or image data
// of the wrong size.
bool readPng(const std::string &file, Png *out)
{
	HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	std::string bytes(GetFileSize(h, nullptr), '\0');
	DWORD got = 0;
	ReadFile(h, &bytes[0], (DWORD)bytes.size(), &got, nullptr);
	CloseHandle(h);
	if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
		return false;
	auto u32 = [&](size_t at) {
		// PNG numbers are big-endian. The casts to unsigned char keep bytes of 128 and above from
		// being sign-extended into the upper bits.
		return (unsigned)(unsigned char)bytes[at] << 24 | (unsigned)(unsigned char)bytes[at + 1] << 16 |
			(unsigned)(unsigned char)bytes[at + 2] << 8 | (unsigned char)bytes[at + 3];
	};
	std::string idat;
	for (size_t at = 8; at + 8 <= bytes.size();) {
		unsigned len = u32(at);
		std::string type = bytes.substr(at + 4, 4);
		if (type == "IHDR") {
			out->width = u32(at + 8);
			out->height = u32(at + 12);
			// The colour type is byte 9 of the header data, which begins 8 bytes into the chunk,
			// hence 17.
			out->type = (unsigned char)bytes[at + 17];
		} else if (type == "IDAT") {
			// The image data may be split over several chunks that form a single zlib stream, so
			// they are joined before unpacking.
			idat += bytes.substr(at + 8, len);
		}
		// A chunk is 4 bytes of length, 4 of type, the data and a 4 byte checksum, which makes 12
		// bytes besides the data.
		at += 12 + len;
	}
	unsigned channels = out->type == 6 ? 4 : out->type == 2 ? 3 : 1;
	// Each row carries one extra byte for its filter type: a 16 by 16 image with four channels
	// unpacks to (16 * 4 + 1) * 16 = 1040 bytes.
	std::vector<unsigned char> raw((size_t)(out->width * channels + 1) * out->height);
	uLongf size = (uLongf)raw.size();
	if (uncompress(raw.data(), &size, (const Bytef *)idat.data(), (uLong)idat.size()) != Z_OK || size != raw.size())
		return false;
	// Copies each row from its second byte on, leaving out the filter byte.
	for (unsigned y = 0; y < out->height; y++)
		out->pixels.insert(out->pixels.end(), raw.begin() + (long)(y * (out->width * channels + 1) + 1),
			raw.begin() + (long)((y + 1) * (out->width * channels + 1)));
	return true;
}

TEST_F(SimplygonSceneTest, MaterialTablesFindWhatWasAddedAndOwnWhatTheyTook)
{
	SimplygonMaterialTable *table = simplygonCreateMaterialTable();
	SimplygonMaterial *owned = simplygonCreateMaterial(), *mine = simplygonCreateMaterial();
	EXPECT_EQ(simplygonMaterialTableFind(table, "stone"), -1);
	int a = simplygonMaterialTableAdd(table, owned, "stone", true);
	int b = simplygonMaterialTableAdd(table, mine, "wood", false);
	EXPECT_NE(a, b);
	EXPECT_EQ(simplygonMaterialTableFind(table, "stone"), a);
	EXPECT_EQ(simplygonMaterialTableFind(table, "wood"), b);
	// Names are matched with their case, so this differs from the entry added above.
	EXPECT_EQ(simplygonMaterialTableFind(table, "Stone"), -1);
	{
		HkAssertRecorder rec;
		SimplygonMaterial *again = simplygonCreateMaterial();
		// Adding a name twice raises a report. The material was passed without ownership, so it
		// still has to be destroyed here.
		simplygonMaterialTableAdd(table, again, "stone", false);
		EXPECT_TRUE(rec.raised("!table->namesToIds.count(name)"));
		simplygonDestroyMaterial(again);
	}
	// Destroying the table also releases the material it took over, which leaves one counted
	// handle.
	simplygonDestroyMaterialTable(table);
	EXPECT_EQ(numSimplygonObjects, 1); // the one added without ownership
	simplygonDestroyMaterial(mine);
}

// The texture is stored for every channel name, but the extras depend on an exact match:
// "specular" in lower case gets its texture and neither shininess nor colour.
TEST_F(SimplygonSceneTest, TextureChannelsSetTheirOwnExtrasByExactName)
{
	const struct {
		const char *channel;
		bool specular, diffuse, tangentNormals;
	} cases[] = {
		{"Specular", true, false, false},
		{"specular", false, false, false},
		{"Diffuse", false, true, false},
		{"Normals", false, false, true},
		{"Glow", false, false, false},
	};
	for (auto &c : cases) {
		SimplygonMaterial *m = simplygonCreateMaterial();
		simplygonMaterialSetTexture(m, c.channel, "a\\tex.png", true);
		SimplygonSDK::IMaterial *sdk = simplygonMaterialObject(m);
		EXPECT_STREQ(sdk->GetTexture(c.channel), "a\\tex.png");
		EXPECT_EQ(sdk->GetShininess(), c.specular ? 128.0f : 0.0f) << c.channel;
		EXPECT_EQ(sdk->GetUseTangentSpaceNormals(), c.tangentNormals) << c.channel;
		bool hasColour = false;
		for (auto &ch : sdk->channels)
			hasColour |= ch.hasColor;
		EXPECT_EQ(hasColour, c.specular || c.diffuse) << c.channel;
		EXPECT_TRUE(endsWith(simplygonLogGetRecent(), std::string("Setting a\\tex.png for ") + c.channel + "\n"))
			<< c.channel;
		simplygonDestroyMaterial(m);
	}
	SimplygonMaterial *m = simplygonCreateMaterial();
	HkAssertRecorder rec;
	simplygonMaterialSetTexture(m, "Diffuse", "", false);
	EXPECT_TRUE(rec.raised("strlen(fileName)"));
	simplygonDestroyMaterial(m);
}

TEST_F(SimplygonSceneTest, TheTreePrintIndentsChildrenAndCountsThem)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
	SimplygonSceneNode *a = simplygonCreateSceneNode(), *b = simplygonCreateSceneNode();
	simplygonAddChild(root, a);
	simplygonAddChild(root, b);
	gPrinted.clear();
	printfSetHook(capturePrint);
	simplygonPrintSceneTree(root);
	// A line holds the node's type, its name and its number of children, indented by two spaces
	// per level. Without a name nothing stands between the colon and the count.
	EXPECT_EQ(gPrinted, "ISceneNode: (2)\n  ISceneNode: (0)\n  ISceneNode: (0)\n");
	SimplygonMesh *mesh = boxMesh(0);
	SimplygonSceneNode *meshNode = simplygonCreateSceneMeshNode(mesh);
	simplygonSetNodeName(b, "branch");
	simplygonAddChild(b, meshNode);
	gPrinted.clear();
	simplygonPrintSceneTree(root);
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted, "ISceneNode: (2)\n  ISceneNode: (0)\n  ISceneNode: branch (1)\n    ISceneMesh: box (0)\n");
	EXPECT_STREQ(simplygonGetNodeName(meshNode), "box");
	// Destroying a null node is allowed and does nothing.
	simplygonDestroySceneNode(nullptr);
	// The root handle is released like the others; destroying the scene does not take care of it.
	for (SimplygonSceneNode *n : {root, a, b, meshNode})
		simplygonDestroySceneNode(n);
	simplygonDestroyMesh(mesh);
	simplygonDestroyScene(scene);
}

TEST_F(SimplygonSceneTest, ASceneMeshHoldsACopyAndChecksTheBits)
{
	SimplygonMesh *mesh = boxMesh(0);
	SimplygonSceneNode *node = simplygonCreateSceneMeshNode(mesh);
	// Shrinks the mesh after the node was made. The node still has the box's 6 * 2 = 12 triangles,
	// so it doesn't share the geometry.
	simplygonSetTriangleCount(mesh, 1);
	SimplygonSDK::ISceneMesh *sceneMesh = SimplygonSDK::ISceneMesh::SafeCast(simplygonSceneNodeObject(node));
	ASSERT_TRUE(sceneMesh);
	EXPECT_EQ(sceneMesh->GetGeometry()->GetTriangleCount(), 12u);
	simplygonDestroySceneNode(node);
	mesh->usageBits |= USE_COLORS; // claims a stream the geometry lacks
	HkAssertRecorder rec;
	// The mismatch is reported but a node still comes back, and it has to be destroyed.
	node = simplygonCreateSceneMeshNode(mesh);
	EXPECT_TRUE(rec.raised("usageBitsFromGeometryData(mesh->geometryData) == mesh->usageBits"));
	simplygonDestroySceneNode(node);
	simplygonDestroyMesh(mesh);
}

TEST_F(SimplygonSceneTest, AnEmptySceneFailsWithoutCastingAndKeepsOnlyTheRemeshTime)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonMaterialTable *table = simplygonCreateMaterialTable();
	// 7, 8 and 9 mark the three cast times. They must survive, because a failed remesh returns
	// before any cast is timed.
	SimplygonRemeshTimes times = {0, 7, 8, 9};
	simplygonLogStream() << "|" << std::flush;
	SimplygonMesh *result = simplygonRemesh(scene, 64, 32, 32, 8, table, path("d.png").c_str(), path("n.png").c_str(),
		path("s.png").c_str(), &times, nullptr);
	EXPECT_EQ(result, nullptr);
	std::string all = simplygonLogGetRecent(), log;
	// Leaves out the progress lines, whose number is not fixed, and keeps the rest in order. The
	// first line kept still has the bar in front. The walk relies on every log line ending in a
	// newline.
	for (size_t at = all.rfind('|'); at < all.size();) {
		size_t end = all.find('\n', at) + 1;
		if (all.compare(at, 19, "Simplygon progress:") != 0)
			log += all.substr(at, end - at);
		at = end;
	}
	EXPECT_EQ(log, "|Beginning remeshing operation.\nDone remeshing.\nScene root is NULL or has no children.\nRemeshing failed.\n");
	EXPECT_EQ(times.diffuseCasting, 7u);
	EXPECT_EQ(times.normalCasting, 8u);
	EXPECT_EQ(times.specularCasting, 9u);
	EXPECT_FALSE(hkPathExists(path("d.png")));
	EXPECT_FALSE(hkPathExists(SIMPLYGON_TEST_MODEL_FOLDER "\\out_remeshed.obj"));
	simplygonDestroyMaterialTable(table);
	simplygonDestroyScene(scene);
}

TEST_F(SimplygonSceneTest, ASceneWithoutMeshesFailsTheRemesh)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene), *group = simplygonCreateSceneNode();
	simplygonAddChild(root, group);
	// The stand-in replaces the children by its result: without meshes
	// there is none, so the root is empty afterwards.
	SimplygonMesh *result = simplygonRemesh(scene, 64, 32, 32, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(result, nullptr);
	std::string log = simplygonLogGetRecent();
	EXPECT_TRUE(endsWith(log, "Done remeshing.\nScene root is NULL or has no children.\nRemeshing failed.\n"));
	simplygonDestroySceneNode(root);
	simplygonDestroySceneNode(group);
	simplygonDestroyScene(scene);
}

TEST_F(SimplygonSceneTest, AFirstChildThatIsNoMeshFailsTheRemesh)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
	SimplygonMesh *mesh = boxMesh(0);
	SimplygonSceneNode *node = simplygonCreateSceneMeshNode(mesh);
	simplygonAddChild(root, node);
	simplygonStandInSetRemeshUnderGroup(true);
	SimplygonMesh *result = simplygonRemesh(scene, 32, 8, 8, 8, nullptr, path("d.png").c_str(), nullptr, nullptr,
		nullptr, nullptr);
	// Switched back right after the call and before any check, because the fixture does not reset
	// it.
	simplygonStandInSetRemeshUnderGroup(false);
	EXPECT_EQ(result, nullptr);
	EXPECT_TRUE(endsWith(simplygonLogGetRecent(), "Scene root child zero is not a scene mesh.\nRemeshing failed.\n"));
	EXPECT_FALSE(hkPathExists(path("d.png")));
	simplygonDestroyMesh(mesh);
	simplygonDestroySceneNode(node);
	simplygonDestroySceneNode(root);
	simplygonDestroyScene(scene);
}

// The skip value is a set of bits: 1 leaves out the normal map, 2 the specular map, 3 both, and a
// null pointer skips nothing. The diffuse map and the OBJ are written in every case.
TEST_F(SimplygonSceneTest, SkipFlagsChooseTheMapsAndTheObjAlwaysFollows)
{
	static const int one = 1, two = 2, three = 3;
	const struct {
		const int *skip;
		bool specular, normal;
	} cases[] = {
		{nullptr, true, true},
		{&one, true, false},
		{&two, false, true},
		{&three, false, false},
	};
	int round = 0;
	for (auto &c : cases) {
		SimplygonScene *scene = simplygonCreateScene();
		SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
		SimplygonMaterialTable *table = simplygonCreateMaterialTable();
		SimplygonMaterial *mat = simplygonCreateMaterial();
		simplygonMaterialSetTexture(mat, "Diffuse", "stone_d.png", false);
		// The table takes over the material, so the loop never destroys it itself.
		int id = simplygonMaterialTableAdd(table, mat, "stone", true);
		SimplygonMesh *mesh = boxMesh(id);
		SimplygonSceneNode *node = simplygonCreateSceneMeshNode(mesh);
		simplygonAddChild(root, node);
		simplygonDestroyMesh(mesh);
		// The round number keeps each pass from finding the maps of the one before. The OBJ has a
		// fixed path and is deleted after its check instead.
		std::string d = path("d") + std::to_string(round) + ".png", n = path("n") + std::to_string(round) + ".png",
					s = path("s") + std::to_string(round) + ".png";
		round++;
		SimplygonRemeshTimes times = {};
		SimplygonMesh *result =
			simplygonRemesh(scene, 32, 16, 16, 8, table, d.c_str(), n.c_str(), s.c_str(), &times, c.skip);
		ASSERT_TRUE(result);
		EXPECT_EQ(simplygonGetMeshName(result), nullptr);
		EXPECT_EQ(simplygon_getMeshUsageBits(result), (unsigned)(USE_POSITIONS | USE_NORMALS | USE_TEX1S));
		EXPECT_GT(simplygonGetTriangleCount(result), 0u);
		EXPECT_TRUE(hkPathExists(d));
		EXPECT_EQ(hkPathExists(s), c.specular);
		EXPECT_EQ(hkPathExists(n), c.normal);
		EXPECT_TRUE(hkPathExists(SIMPLYGON_TEST_MODEL_FOLDER "\\out_remeshed.obj"));
		DeleteFileA(SIMPLYGON_TEST_MODEL_FOLDER "\\out_remeshed.obj");
		Png png;
		ASSERT_TRUE(readPng(d, &png));
		EXPECT_EQ(png.width, 16u);
		EXPECT_EQ(png.height, 16u);
		EXPECT_EQ(png.type, 6u); // four channels
		// The bottom-left texel is the first triangle's: the material's diffuse colour.
		EXPECT_EQ(png.pixels[(size_t)(png.height - 1) * png.width * 4], 255);
		EXPECT_EQ(png.pixels[(size_t)(png.height - 1) * png.width * 4 + 3], 255);
		if (c.normal) {
			Png normals;
			ASSERT_TRUE(readPng(n, &normals));
			EXPECT_EQ(normals.type, 2u);
			EXPECT_EQ(normals.pixels[2], 255); // flat normals point along z
		}
		simplygonDestroyMesh(result);
		simplygonDestroySceneNode(node);
		simplygonDestroySceneNode(root);
		simplygonDestroyMaterialTable(table);
		simplygonDestroyScene(scene);
	}
}

TEST_F(SimplygonSceneTest, NullPathsWriteToTheTestModelFolder)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
	SimplygonMesh *mesh = boxMesh(0);
	SimplygonSceneNode *node = simplygonCreateSceneMeshNode(mesh);
	simplygonAddChild(root, node);
	SimplygonMaterialTable *table = simplygonCreateMaterialTable();
	SimplygonMesh *result = simplygonRemesh(scene, 32, 8, 8, 8, table, nullptr, nullptr, nullptr, nullptr, nullptr);
	ASSERT_TRUE(result);
	for (const char *f : {"out_remeshed.png", "out_remeshed_specular.png", "out_remeshed_normals.png", "out_remeshed.obj"})
		EXPECT_TRUE(hkPathExists(std::string(SIMPLYGON_TEST_MODEL_FOLDER "\\") + f)) << f;
	// The name given becomes the file name, with the test model folder in front and .obj behind.
	simplygonExportMeshObj(mesh, "debugbox");
	EXPECT_TRUE(hkPathExists(SIMPLYGON_TEST_MODEL_FOLDER "\\debugbox.obj"));
	simplygonDestroyMesh(result);
	simplygonDestroyMesh(mesh);
	simplygonDestroySceneNode(node);
	simplygonDestroySceneNode(root);
	simplygonDestroyMaterialTable(table);
	simplygonDestroyScene(scene);
	// Checks from inside the test that the releases above were complete, including the mesh
	// returned by the remesh.
	simplygonVerifyNoObjects();
}

TEST_F(SimplygonSceneTest, CastsThatCannotWriteAreLoggedAndTheMeshStillReturns)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
	SimplygonMesh *mesh = boxMesh(0);
	SimplygonSceneNode *node = simplygonCreateSceneMeshNode(mesh);
	simplygonAddChild(root, node);
	// Leaves only the diffuse cast, so the logged error can come from no other map.
	const int skip = 3;
	std::string missing = path("no/such/folder/d.png");
	SimplygonMesh *result = simplygonRemesh(scene, 32, 8, 8, 8, nullptr, missing.c_str(), nullptr, nullptr, nullptr, &skip);
	// A failed cast is not a failed remesh: the caller still gets a mesh it must destroy, and only
	// the log says that the map is missing.
	EXPECT_TRUE(result);
	std::string log = simplygonLogGetRecent();
	EXPECT_NE(log.find("Simplygon error in IColorCaster::RunProcessing : "), std::string::npos);
	simplygonDestroyMesh(result);
	simplygonDestroyMesh(mesh);
	simplygonDestroySceneNode(node);
	simplygonDestroySceneNode(root);
	simplygonDestroyScene(scene);
}

TEST_F(SimplygonSceneTest, NodeTransformsPlaceTheMeshesOfTheRemesh)
{
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
	SimplygonMesh *mesh = boxMesh(0);
	std::vector<SimplygonSceneNode *> nodes = {root};
	// One mesh placed twice: each node has its own copy and transform, and the mesh itself is not
	// moved.
	for (float x : {0.0f, 10.0f}) {
		SimplygonSceneNode *node = simplygonCreateSceneMeshNode(mesh);
		const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 5, 1}; // row 3 the translation
		simplygonSetNodeTransform(node, m);
		EXPECT_EQ(simplygonSceneNodeObject(node)->GetRelativeTransform()->GetElement(3, 0), x);
		simplygonAddChild(root, node);
		nodes.push_back(node);
	}
	SimplygonRemeshTimes times = {};
	const int skip = 3;
	SimplygonMesh *result = simplygonRemesh(scene, 256, 8, 8, 8, nullptr, path("d.png").c_str(), nullptr, nullptr,
		&times, &skip);
	ASSERT_TRUE(result);
	GMesh out{};
	ASSERT_TRUE(gmeshFromSimplygonMesh(result, &out, -1));
	Vec3 lo, hi, mid;
	gmeshGetBounds(&out, lo, hi, mid);
	// The unit boxes sit at x = 0 and x = 10, both moved by 5 in z, so together they span 0 to 11
	// in x and 5 to 6 in z.
	EXPECT_NEAR(lo[0], 0, 1e-4);
	EXPECT_NEAR(hi[0], 11, 1e-4);
	EXPECT_NEAR(lo[2], 5, 1e-4);
	EXPECT_NEAR(hi[2], 6, 1e-4);
	EXPECT_EQ(out.tri_count, 24);
	gmeshFreeData(&out);
	simplygonDestroyMesh(result);
	simplygonDestroyMesh(mesh);
	for (auto *n : nodes)
		simplygonDestroySceneNode(n);
	simplygonDestroyScene(scene);
}

// Joins everything printed into one string, since the test below only looks at how the text ends.
std::string gUpdates;
void ignorePrint(const char *, ...) {}
void notePrint(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = nullptr;
	estrConcatfv(&text, fmt, args);
	va_end(args);
	gUpdates += text;
	estrDestroy(&text);
}

TEST_F(SimplygonSceneTest, MemoryLinesGoToTheLoadUpdatePrint)
{
	gUpdates.clear();
	// Only the update printer is replaced by a recording one. The path callback stays, and the
	// load printers are put back before the checks, so a failure can't leave the recorder
	// installed.
	simplygonSetCallbacks(simplygonPathCallback, ignorePrint, ignorePrint, notePrint);
	simplygonPrintMemoryUsed();
	simplygonSetCallbacks(simplygonPathCallback, loadstart_printf, loadend_printf, loadupdate_printf);
	// The amount of memory changes from run to run, so only the end of the line can be compared.
	EXPECT_TRUE(endsWith(gUpdates, " MB used"));
	EXPECT_GT(simplygonGetTicks(), 0u);
}

} // namespace
