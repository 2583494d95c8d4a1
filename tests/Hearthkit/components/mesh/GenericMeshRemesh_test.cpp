// Cluster remeshing: default volumes, record hooks, loading a cluster from
// an archive (meshes and extracted textures), the scene built with one
// material per distinct texture set, the normal-map switch, tangent space of
// the result, statistics and the automatic SDK shutdown.

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "hk_test.h"
#include "hk_archivewriter.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "GenericMesh.h"
#include "GenericMeshParse.h"
#include "GenericMeshRemesh.h"
#include "GenericMeshRemesh_h_ast.h"
#include "GenericMeshSimplygon.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "hogg.h"
#include "serialize.h"
#include "stringcache.h"
#include "simplygonScene.h"
#include "textparser.h"
#include "textparserwrite.h"

namespace {

// Saves the remesher's global variables before each test and puts them back afterwards, so a test
// may change them freely. It also gives each test a folder for textures and archives.
struct GMeshRemeshTest : ::testing::Test {
	std::string dir;
	int saved[6] = {};
	void SetUp() override
	{
		Earray_InitSystem();
		hearthkitDoAutoRuns();
		modelClusterBindTableHooks();
		// The order here must match the indices in TearDown, because the values are saved and
		// restored by position.
		int vars[6] = {simplygonAutoShutdownCount, simplygonResolution, simplygonTexHeight, simplygonTexWidth,
			simplygonMaxPixelDeviation, simplygonSuperSample};
		memcpy(saved, vars, sizeof(saved));
		dir = hkTestFolder("sgremesh");
		CreateDirectoryA(SIMPLYGON_TEST_MODEL_FOLDER, nullptr);
	}
	void TearDown() override
	{
		simplygonAutoShutdownCount = saved[0];
		simplygonResolution = saved[1];
		simplygonTexHeight = saved[2];
		simplygonTexWidth = saved[3];
		simplygonMaxPixelDeviation = saved[4];
		simplygonSuperSample = saved[5];
		// The folder has to be emptied first: RemoveDirectoryA only removes an empty directory.
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
		hkClearFolder(SIMPLYGON_TEST_MODEL_FOLDER "/");
		// Checked after each test, so an SDK mesh that a test leaves undestroyed fails that test.
		EXPECT_EQ(numSimplygonObjects, 0);
	}
	// The folder without its closing slash.
	std::string folder() const { return dir.substr(0, dir.size() - 1); }
};

// Counts occurrences of a text. The search moves on by one character, so overlapping matches count
// too: "aa" is found twice in "aaa".
int count(const std::string &text, const std::string &what)
{
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

// Unit box starting at x on the first axis. It is allocated on the heap because it becomes part of
// a cluster object, which releases its mesh when destroyed.
GMesh *boxAt(float x)
{
	GMesh *m = (GMesh *)hkCalloc(1, sizeof(GMesh));
	Vec3 lo = {x, 0, 0}, hi = {x + 1, 1, 1};
	gmeshMakeTexturedBox(m, lo, hi);
	// The tex_id is set to 0 because model() gives an object a single texture entry, at index 0.
	for (int t = 0; t < m->tri_count; t++)
		m->tris[t].tex_id = 0;
	return m;
}

// Builds an object at the identity matrix with one texture set; an empty name means the set lacks
// that map. The caller owns the object until it is pushed into a source.
ModelClusterObject *model(float x, const char *d, const char *n, const char *s)
{
	ModelClusterObject *o = (ModelClusterObject *)StructCreate(parse_ModelClusterObject);
	o->gmesh = boxAt(x);
	// Indices 0, 5, 10 and 15 form the diagonal of the 4 x 4 matrix.
	for (int i = 0; i < 16; i++)
		o->model_matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
	ModelClusterTextures *t = (ModelClusterTextures *)StructCreate(parse_ModelClusterTextures);
	fast_strcpy_s(t->gmesh_texture_file_d, 260, d);
	fast_strcpy_s(t->gmesh_texture_file_n, 260, n);
	fast_strcpy_s(t->gmesh_texture_file_s, 260, s);
	eaPush(&o->gmesh_texture_files, t);
	return o;
}

TEST_F(GMeshRemeshTest, NewVolumesFollowTheVariables)
{
	ModelClusterVolume *v = modelClusterVolumeCreateDefault();
	EXPECT_EQ(v->geo_resolution, 128);
	EXPECT_EQ(v->texture_height, 512);
	EXPECT_EQ(v->texture_width, 512);
	EXPECT_EQ(v->texture_super_sample, 2);
	EXPECT_EQ(v->target_lod_level, -1);
	EXPECT_EQ(v->include_normal, 0);
	EXPECT_EQ(v->include_specular, 0);
	StructDestroy(parse_ModelClusterVolume, v);
	// The variables are read when a volume is created, so the second volume shows the new values.
	// TearDown restores the old ones.
	simplygonResolution = 64;
	simplygonTexHeight = 256;
	simplygonTexWidth = 1024;
	simplygonSuperSample = 4;
	v = modelClusterVolumeCreateDefault();
	EXPECT_EQ(v->geo_resolution, 64);
	EXPECT_EQ(v->texture_height, 256);
	EXPECT_EQ(v->texture_width, 1024);
	EXPECT_EQ(v->texture_super_sample, 4);
	StructDestroy(parse_ModelClusterVolume, v);
}

TEST_F(GMeshRemeshTest, RecordHooksSetTheVersionAndTheThreeCastProfiles)
{
	ModelClusterSource *source = modelClusterSourceCreate();
	EXPECT_EQ(source->cluster_tool_version, 10);
	ASSERT_TRUE(source->cluster_volumes_condensed);
	// A model with a mesh is added so that destroying the source has to release more than its own
	// fields.
	eaPush(&source->cluster_models, model(0, "a.png", "", ""));
	StructDestroy(parse_ModelClusterSource, source); // the model's mesh goes with it
	WorldClusterStats *stats = (WorldClusterStats *)StructCreate(parse_WorldClusterStats);
	// No code here adds the three entries; they are there as soon as StructCreate returns.
	EXPECT_EQ(eaSize(&stats->CastTextures), 3);
	StructDestroy(parse_WorldClusterStats, stats);
}

TEST_F(GMeshRemeshTest, TangentSpaceStates)
{
	// State 0 means no tangent-space stream at all, 2 a set that can stay as it is (normals alone,
	// or all three), and 1 an incomplete set such as normals with tangents but no binormals.
	const struct {
		int bits, state;
	} cases[] = {
		{USE_POSITIONS, 0},
		{USE_POSITIONS | USE_NORMALS, 2},
		{USE_NORMALS | USE_BINORMALS | USE_TANGENTS, 2},
		{USE_NORMALS | USE_TANGENTS, 1},
		{USE_BINORMALS, 1},
		{USE_TANGENTS | USE_BINORMALS, 1},
	};
	for (auto &c : cases) {
		// Only the bits are set and the stream pointers stay null, so the answer must come from
		// the bits.
		GMesh m{};
		m.usagebits = c.bits;
		EXPECT_EQ(gmeshTangentSpaceState(&m), c.state) << c.bits;
	}
}

TEST_F(GMeshRemeshTest, RepeatedTextureSetsShareOneMaterialAndNormalsFollowTheSwitch)
{
	// The first pass casts diffuse only, the second all three kinds. The expected log lines and
	// files follow from these switches.
	const struct {
		bool normal, specular;
	} cases[] = {{false, false}, {true, true}};
	for (auto &c : cases) {
		ModelClusterSource *source = modelClusterSourceCreate();
		source->cluster_volumes_condensed->include_normal = c.normal;
		source->cluster_volumes_condensed->include_specular = c.specular;
		source->cluster_volumes_condensed->texture_super_sample = 1;
		source->cluster_volumes_condensed->texture_width = 16;
		source->cluster_volumes_condensed->texture_height = 16;
		source->cluster_volumes_condensed->geo_resolution = 64;
		// The first two models name the same three textures and must share a material; the third
		// has a set of its own, without normals or specular.
		eaPush(&source->cluster_models, model(0, "stone_d.png", "stone_n.png", "stone_s.png"));
		eaPush(&source->cluster_models, model(3, "stone_d.png", "stone_n.png", "stone_s.png"));
		eaPush(&source->cluster_models, model(6, "wood_d.png", "", ""));
		// Marks where this pass begins in the log. The text after the last mark is all that gets
		// counted, so lines of the previous pass do not disturb the counts.
		simplygonLogStream() << "|" << std::flush;
		WorldClusterStats *stats = (WorldClusterStats *)StructCreate(parse_WorldClusterStats);
		GMesh out{};
		ASSERT_EQ(gmeshRemeshModelCluster(source, &out, folder().c_str(), "c1", stats), 1);
		std::string all = simplygonLogGetRecent(), log = all.substr(all.rfind('|'));
		// Two models use this texture, yet it is set once because they share the material.
		EXPECT_EQ(count(log, "Setting stone_d.png for Diffuse\n"), 1);
		EXPECT_EQ(count(log, "Setting wood_d.png for Diffuse\n"), 1);
		// One line and not two, even with normals on: the wood set names no normal map.
		EXPECT_EQ(count(log, "for Normals\n"), c.normal ? 1 : 0);
		EXPECT_EQ(count(log, "for Specular\n"), c.specular ? 1 : 0);
		std::string base = hkForwardSlashes(dir) + "c1";
		EXPECT_TRUE(hkPathExists(base + "_D.png"));
		EXPECT_EQ(hkPathExists(base + "_N.png"), c.normal);
		EXPECT_EQ(hkPathExists(base + "_S.png"), c.specular);
		EXPECT_GT(out.tri_count, 0);
		// The stand-in returns normals alone: kept as they are.
		EXPECT_EQ(out.usagebits & (USE_NORMALS | USE_BINORMALS | USE_TANGENTS), USE_NORMALS);
		// Entry 2 belongs to the normal map, and its timer only advances when that map is cast.
		EXPECT_EQ(stats->CastTextures[2]->totalTaskTime.totalTimeAccum != 0, c.normal);
		gmeshFreeData(&out);
		StructDestroy(parse_WorldClusterStats, stats);
		StructDestroy(parse_ModelClusterSource, source);
	}
}

TEST_F(GMeshRemeshTest, AModelWithoutAMeshFailsItsCheckAndIsLeftOut)
{
	ModelClusterSource *source = modelClusterSourceCreate();
	eaPush(&source->cluster_models, model(0, "a.png", "", ""));
	ModelClusterObject *empty = model(2, "b.png", "", "");
	gmeshDestroy(empty->gmesh);
	// The pointer must be cleared after the mesh is destroyed, or destroying the source would
	// release it a second time.
	empty->gmesh = nullptr;
	eaPush(&source->cluster_models, empty);
	HkAssertRecorder rec;
	SimplygonMesh *result = gmeshRemeshModelClusterInternal(source, 64, 8, 8, 8, folder().c_str(), nullptr, nullptr);
	EXPECT_TRUE(rec.raised("source_model->gmesh"));
	// The remesh goes on with the remaining model, so the failed check costs one object and not
	// the whole cluster.
	ASSERT_TRUE(result);
	// The internal call hands the SDK mesh to its caller. Left alive, it would trip the object
	// count in TearDown.
	simplygonDestroyMesh(result);
	StructDestroy(parse_ModelClusterSource, source);
}

TEST_F(GMeshRemeshTest, AFailedRemeshLeavesTheMeshUntouched)
{
	ModelClusterSource *source = modelClusterSourceCreate(); // no models
	GMesh out{};
	Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
	gmeshMakeTexturedBox(&out, lo, hi);
	EXPECT_EQ(gmeshRemeshModelCluster(source, &out, folder().c_str(), nullptr, nullptr), 0);
	// Twelve is the box's own count, two triangles for each of six sides, so the output was
	// neither cleared nor replaced.
	EXPECT_EQ(out.tri_count, 12);
	gmeshFreeData(&out);
	StructDestroy(parse_ModelClusterSource, source);
}

TEST_F(GMeshRemeshTest, TheSdkShutsDownAfterEveryThirdRemesh)
{
	// With a limit of 3 the remeshes 2 and 5 complete a group and shut the SDK down, so the load
	// shows up right after them. A limit of 0 turns the automatic shutdown off.
	const struct {
		int every;
		std::vector<int> reloads; // after remesh i: was the SDK loaded again for the next one
	} cases[] = {{3, {0, 0, 1, 0, 0, 1}}, {0, {0, 0, 0, 0, 0, 0}}};
	for (auto &c : cases) {
		simplygonAutoShutdownCount = c.every;
		// Earlier tests may have left the count part way. A limit of 1 makes the next remesh shut
		// the SDK down, which returns the count to 0; then the limit under test is put back.
		while (remeshCountSinceShutdown() != 0) { // start from a fresh count
			ModelClusterSource *s = modelClusterSourceCreate();
			eaPush(&s->cluster_models, model(0, "a.png", "", ""));
			GMesh m{};
			simplygonAutoShutdownCount = 1;
			gmeshRemeshModelCluster(s, &m, folder().c_str(), nullptr, nullptr);
			simplygonAutoShutdownCount = c.every;
			gmeshFreeData(&m);
			StructDestroy(parse_ModelClusterSource, s);
		}
		for (size_t i = 0; i < c.reloads.size(); i++) {
			ModelClusterSource *s = modelClusterSourceCreate();
			s->cluster_volumes_condensed->texture_width = s->cluster_volumes_condensed->texture_height = 4;
			eaPush(&s->cluster_models, model(0, "a.png", "", ""));
			GMesh m{};
			ASSERT_EQ(gmeshRemeshModelCluster(s, &m, folder().c_str(), nullptr, nullptr), 1);
			// Read before the availability query, since that query is what loads the SDK again
			// after a shutdown. The difference is 1 exactly when the last remesh shut it down.
			int loads = simplygonStandInLoadCount();
			EXPECT_TRUE(simplygonIsAvailable());
			EXPECT_EQ(simplygonStandInLoadCount() - loads, c.reloads[i]) << c.every << " remesh " << i;
			gmeshFreeData(&m);
			StructDestroy(parse_ModelClusterSource, s);
		}
	}
}

TEST_F(GMeshRemeshTest, AClusterLoadsFromItsArchive)
{
	// The description as struct text, one model with a mesh, one without.
	ModelClusterSource *described = modelClusterSourceCreate();
	// The description holds folder paths while the archive entries are bare names, so loading has
	// to look up c.png and n.png without their folders.
	ModelClusterObject *withMesh = model(0, "art\\stone\\c.png", "", "art\\n.png");
	withMesh->mesh_filename = allocAddString("m1.msh");
	// A value off the identity shows that the matrix really came through the text.
	withMesh->model_matrix[12] = 2.5f;
	// The mesh is dropped so that the description carries only its file name; the geometry has to
	// come from the entry m1.msh.
	gmeshDestroy(withMesh->gmesh);
	withMesh->gmesh = nullptr;
	eaPush(&described->cluster_models, withMesh);
	// This model has neither a mesh nor a mesh file name, and the loaded cluster must leave it
	// out.
	ModelClusterObject *noMesh = model(0, "x.png", "", "");
	gmeshDestroy(noMesh->gmesh);
	noMesh->gmesh = nullptr;
	eaPush(&described->cluster_models, noMesh);
	char *text = nullptr;
	ParserWriteText(&text, parse_ModelClusterSource, described, 0, 0, 0, 0, 0, nullptr);
	StructDestroy(parse_ModelClusterSource, described);

	GMesh *box = boxAt(0);
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 1, 0);
	gmeshWriteBinData(box, buf);
	int len = 0;
	char *bin = (char *)SimpleBufGetData(buf, &len);
	// Built with an explicit length, because the binary form contains zero bytes that would end a
	// C string.
	std::string meshBytes(bin, (size_t)len);
	SimpleBufCloseAndTakeData(buf, &len);
	hkFree(bin);
	gmeshDestroy(box);

	std::string archive = dir + "cluster.hogg";
	hkWriteArchive(archive, {{"Cluster_Source.Mcst", std::string(text, estrLength(&text))}, {"m1.msh", meshBytes},
								{"c.png", "diffuse bytes"}, {"n.png", "specular bytes"}});
	estrDestroy(&text);
	HogFile *hog = hogFileRead(archive.c_str(), nullptr, 0, nullptr, HOG_READONLY | HOG_MUST_EXIST);
	ASSERT_TRUE(hog);
	std::string out = folder() + "/textures";
	ModelClusterSource *loaded = modelClusterSourceLoad(hog, out.c_str());
	ASSERT_TRUE(loaded);
	ASSERT_EQ(eaSize(&loaded->cluster_models), 1);
	ModelClusterObject *m = loaded->cluster_models[0];
	ASSERT_TRUE(m->gmesh);
	EXPECT_EQ(m->gmesh->tri_count, 12);
	EXPECT_EQ(m->model_matrix[12], 2.5f);
	// After loading, the texture fields name the extracted files in the output folder instead of
	// the paths from the description.
	EXPECT_EQ(std::string(m->gmesh_texture_files[0]->gmesh_texture_file_d), out + "/c.png");
	EXPECT_EQ(std::string(m->gmesh_texture_files[0]->gmesh_texture_file_s), out + "/n.png");
	EXPECT_TRUE(hkPathExists(out + "/c.png"));
	// Returns the number of bytes written, the 13 characters of "diffuse bytes". A missing entry
	// gives 0 and leaves no file behind.
	EXPECT_EQ(hoggEntryWriteToFile(hog, (out + "/again.png").c_str(), "c.png"), 13);
	EXPECT_EQ(hoggEntryWriteToFile(hog, (out + "/none.png").c_str(), "missing.png"), 0);
	EXPECT_FALSE(hkPathExists(out + "/none.png"));
	StructDestroy(parse_ModelClusterSource, loaded);
	hogFileDestroy(hog, 1);

	std::string bare = dir + "bare.hogg";
	hkWriteArchive(bare, {{"m1.msh", meshBytes}});
	hog = hogFileRead(bare.c_str(), nullptr, 0, nullptr, HOG_READONLY | HOG_MUST_EXIST);
	// An archive that lacks the description gives no cluster, even though it holds a mesh.
	EXPECT_EQ(modelClusterSourceLoad(hog, out.c_str()), nullptr);
	hogFileDestroy(hog, 1);
}

TEST_F(GMeshRemeshTest, ExtractedTexturesStayInsideTheFolder)
{
	std::string archive = dir + "tex.hogg";
	hkWriteArchive(archive, {{"c.png", "png bytes"}});
	HogFile *hog = hogFileRead(archive.c_str(), nullptr, 0, nullptr, HOG_READONLY | HOG_MUST_EXIST);
	ASSERT_TRUE(hog);
	const std::string out = folder();
	// Paths with either kind of slash are cut to their last part. What remains must be a plain
	// file name: "..", a name with a drive colon and an empty name are refused.
	const struct {
		const char *path;
		bool extracted;
	} cases[] = {
		{"a\\b\\c.png", true},
		{"x/../../c.png", true}, // the bare name only
		{"sub\\..", false},
		{"c:c.png", false},
		{"art\\", false},
	};
	for (auto &c : cases) {
		char field[260];
		// The path goes into a writable 260-byte field because the call replaces it in place with
		// the extracted file's path.
		fast_strcpy_s(field, sizeof(field), c.path);
		// Removes what an earlier case extracted; otherwise the existence check below would pass
		// or fail for the wrong reason.
		DeleteFileA((out + "/c.png").c_str());
		HkAssertRecorder rec;
		modelClusterExtractTexture(hog, out.c_str(), field);
		EXPECT_EQ(hkPathExists(out + "/c.png"), c.extracted) << c.path;
		if (c.extracted) {
			EXPECT_EQ(std::string(field), out + "/c.png") << c.path;
		} else {
			// A refused path leaves the field unchanged and raises one error.
			EXPECT_STREQ(field, c.path);
			EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1) << c.path;
		}
	}
	hogFileDestroy(hog, 1);
}

// Ignores the path and returns a blank image of 2 x 3 pixels at four bytes each. The uneven sides
// reveal a swap of width and height.
uint8_t *fakeRead(const char *path, int *w, int *h)
{
	*w = 2;
	*h = 3;
	return (uint8_t *)hkCalloc(2 * 3, 4);
}
void fakeFree(uint8_t *image) { hkFree(image); }
// Global because the converters are plain function pointers and cannot capture a test's variables.
std::vector<std::string> gWritten;
// Notes path, size and flags, then writes a four-byte file, so the step that stores the result in
// the archive finds something to read.
bool fakeWrite(const char *path, const uint8_t *rgba, int w, int h, float scale, int type, int flags, TaskProfile *p)
{
	gWritten.push_back(std::string(path) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
		std::to_string(flags));
	return hkWriteBytes(path, "WTEX");
}

TEST_F(GMeshRemeshTest, APngConvertsToAWtexOnDiskAndInTheArchive)
{
	const struct {
		// The extension is matched without regard to case, and everything from it onward is
		// replaced: "a.png.bak" loses ".bak" as well.
		const char *png, *wtex;
	} names[] = {{"Stone.PNG", "Stone.wtex"}, {"a.png.bak", "a.wtex"}, {"x/y.Png", "x/y.wtex"}};
	for (auto &n : names) {
		char out[64];
		EXPECT_TRUE(modelClusterWtexName(n.png, out, sizeof(out)));
		EXPECT_STREQ(out, n.wtex);
	}
	{
		HkAssertRecorder rec;
		char out[64];
		EXPECT_FALSE(modelClusterWtexName("stone.tga", out, sizeof(out)));
		EXPECT_TRUE(rec.raised("extension"));
	}

	std::string archive = dir + "tex.hogg";
	hkWriteArchive(archive, {{"keep.txt", "x"}});
	// Opened without HOG_READONLY, unlike the loading tests, because the conversion adds entries.
	HogFile *hog = hogFileRead(archive.c_str(), nullptr, 0, nullptr, HOG_MUST_EXIST);
	ASSERT_TRUE(hog);
	std::string png = dir + "Stone.PNG";
	ASSERT_TRUE(hkWriteBytes(png, "png data"));
	TaskProfile conversion = {}, store = {};
	// The list outlives a single test, so it is emptied before its size is checked.
	gWritten.clear();
	{
		HkAssertRecorder rec; // no converters installed: the image cannot be read
		// The call fails at reading the image, but the PNG has already been stored by then, which
		// is why the byte count below includes it twice.
		EXPECT_FALSE(modelClusterConvertPngToWtex(hog, "tex/Stone.PNG", png.c_str(), &conversion, &store, 1, 0));
		EXPECT_TRUE(rec.raised("file_data"));
	}
	modelClusterSetTextureConverters(fakeRead, fakeFree, fakeWrite);
	EXPECT_TRUE(modelClusterConvertPngToWtex(hog, "tex/Stone.PNG", png.c_str(), &conversion, &store, 1, 0));
	// Taken out again so that no later test finds these functions installed.
	modelClusterSetTextureConverters(nullptr, nullptr, nullptr);
	ASSERT_EQ(gWritten.size(), 1u);
	EXPECT_EQ(gWritten[0], dir + "Stone.wtex 2x3 192");
	EXPECT_TRUE(hkPathExists(dir + "Stone.wtex"));
	// Pending changes are flushed before the entries are looked up.
	hogFileModifyFlush(hog);
	EXPECT_GE(hogFileFind(hog, "tex/Stone.PNG"), 0);
	EXPECT_GE(hogFileFind(hog, "tex/Stone.wtex"), 0);
	EXPECT_EQ(store.bytesWrite, 8 + 8 + 4); // the PNG twice (two calls), the .wtex once
	// Eight is the length of the PNG file and is counted once: the failed call adds nothing, and
	// the 24 bytes of the decoded image do not matter.
	EXPECT_EQ(conversion.bytesRead, 8);
	hogFileDestroy(hog, 1);
}

TEST_F(GMeshRemeshTest, DebugRemeshAndExportWriteObjFiles)
{
	ModelClusterSource *source = modelClusterSourceCreate();
	source->cluster_volumes_condensed->texture_width = source->cluster_volumes_condensed->texture_height = 4;
	eaPush(&source->cluster_models, model(0, "a.png", "", ""));
	// Takes a bare name; the folder and the .obj extension are added by the call. The source stays
	// usable, as its first mesh is exported next.
	modelClusterRemeshForDebug(source, "cluster_debug");
	EXPECT_TRUE(hkPathExists(SIMPLYGON_TEST_MODEL_FOLDER "\\cluster_debug.obj"));
	gmeshSaveObjForDebug(source->cluster_models[0]->gmesh, "model_debug");
	EXPECT_TRUE(hkPathExists(SIMPLYGON_TEST_MODEL_FOLDER "\\model_debug.obj"));
	StructDestroy(parse_ModelClusterSource, source);
}

} // namespace
