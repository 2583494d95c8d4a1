/*
 * Loads a cluster of models from an archive, has Simplygon remesh them into one mesh and converts
 * the result back to a GMesh, with helpers that store PNG textures and their WTEX versions.
 * modelClusterSourceLoad fills the source struct, gmeshRemeshModelClusterInternal turns it into a
 * scene and remeshes that, and gmeshRemeshModelCluster wraps this with defaults, tangent space and
 * the shutdown count. The settings, the remesh count and the texture converters are global state.
 * Table hooks have to be bound before the structs are created, and the converters set before a PNG
 * is converted.
 */
#include "GenericMeshRemesh.h"

#include <string.h>
#include <time.h>

#include <windows.h>

#include "GenericMeshParse.h"
#include "GenericMeshSimplygon.h"
#include "GenericMeshRemesh_h_ast.h"
#include "TaskProfile_h_ast.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "filewrapper.h"
#include "file.h"
#include "fileutil.h"
#include "hogg.h"
#include "loadprint.h"
#include "logging.h"
#include "mathutil.h"
#include "parsetableinfo.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "serialize.h"
#include "simplygonScene.h"
#include "stashtable.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"

AUTO_MEMBUDGET("World");

// Simplygon is shut down once this many remeshes have succeeded; values below 1 turn that off.
int simplygonAutoShutdownCount = 0;
AUTO_CMD_INT(simplygonAutoShutdownCount, simplygonAutoShutdownCount) ACMD_FLAGS(0x6);
// This and the texture sizes and super sampling below are copied into a volume when it is created,
// so changing them later leaves existing volumes as they are.
int simplygonResolution = 128;
AUTO_CMD_INT(simplygonResolution, simplygonResolution) ACMD_FLAGS(0x6);
int simplygonTexHeight = 512;
AUTO_CMD_INT(simplygonTexHeight, simplygonTexHeight) ACMD_FLAGS(0x6);
int simplygonTexWidth = 512;
AUTO_CMD_INT(simplygonTexWidth, simplygonTexWidth) ACMD_FLAGS(0x6);
// Unlike its neighbours this is not kept in the volume but read at each remesh.
int simplygonMaxPixelDeviation = 8;
AUTO_CMD_INT(simplygonMaxPixelDeviation, simplygonMaxPixelDeviation) ACMD_FLAGS(0x6);
// Factor on both texture sides: with 512 and 2, Simplygon is asked for 1024.
int simplygonSuperSample = 2;
AUTO_CMD_INT(simplygonSuperSample, simplygonSuperSample) ACMD_FLAGS(0x6);

// Successful runs of gmeshRemeshModelCluster since the last automatic shutdown; failed and debug
// remeshes do not count.
static int sRemeshCount;

enum { FIXUP_INIT = 7, FIXUP_DEINIT = 6 };

// Gives each new stats struct its three casting profiles. The remesh adds its times by index, 0
// diffuse, 1 specular, 2 normals, so the number and order must stay.
static int worldClusterStatsFixup(void *structptr, int eventType, void *extra)
{
	WorldClusterStats *stats = (WorldClusterStats *)structptr;
	if (stats && eventType == FIXUP_INIT)
		for (int i = 0; i < 3; i++) // diffuse, specular, normals
			eaPush(&stats->CastTextures, StructCreate(parse_TaskProfile));
	return 1;
}

// Stamps the tool version at creation and releases the lookup table at destruction.
static int modelClusterSourceFixup(void *structptr, int eventType, void *extra)
{
	ModelClusterSource *source = (ModelClusterSource *)structptr;
	if (!source)
		return 1;
	if (eventType == FIXUP_INIT)
		source->cluster_tool_version = MODEL_CLUSTER_TOOL_VERSION;
	else if (eventType == FIXUP_DEINIT && source->lookup_table) {
		stashTableDestroy(source->lookup_table);
		// Cleared so that a second deinit event would not destroy the table twice.
		source->lookup_table = nullptr;
	}
	return 1;
}

// Makes the object the owner of its mesh and Simplygon material: StructDestroy on it, or on the
// source that holds it, releases both through this hook.
static int modelClusterObjectFixup(void *structptr, int eventType, void *extra)
{
	ModelClusterObject *object = (ModelClusterObject *)structptr;
	if (object && eventType == FIXUP_DEINIT) {
		if (object->gmesh)
			gmeshDestroy(object->gmesh);
		object->gmesh = nullptr;
		if (object->sg_material)
			simplygonDestroyMaterial(object->sg_material);
		object->sg_material = nullptr;
	}
	return 1;
}

static int modelClusterVolumeFixup(void *structptr, int eventType, void *extra) { return 1; }

// The table hooks are bound on first use rather than in start-up step 2.
void modelClusterBindTableHooks(void)
{
	// A local static is initialised once, even with several threads, so later calls cost almost
	// nothing. A struct created before the first call misses its init hook, which is why the
	// creating functions here call this first.
	static const bool bound = [] {
		ParserSetTableFixupFunc(parse_WorldClusterStats, worldClusterStatsFixup);
		ParserSetTableFixupFunc(parse_ModelClusterSource, modelClusterSourceFixup);
		ParserSetTableFixupFunc(parse_ModelClusterObject, modelClusterObjectFixup);
		ParserSetTableFixupFunc(parse_ModelClusterVolume, modelClusterVolumeFixup);
		return true;
	}();
	(void)bound;
}

// Falls back to 0 when gmeshRemeshModelCluster shuts Simplygon down.
int remeshCountSinceShutdown(void) { return sRemeshCount; }

ModelClusterVolume *modelClusterVolumeCreateDefault(void)
{
	modelClusterBindTableHooks();
	ModelClusterVolume *volume = (ModelClusterVolume *)StructCreate(parse_ModelClusterVolume);
	// The texture sizes are stored without the super sampling factor; the remesh callers multiply
	// them, so they must not be multiplied here as well.
	volume->geo_resolution = simplygonResolution;
	volume->texture_height = simplygonTexHeight;
	volume->texture_width = simplygonTexWidth;
	volume->texture_super_sample = simplygonSuperSample;
	// With both flags at 0 a default volume casts only the diffuse map.
	volume->include_normal = 0;
	volume->include_specular = 0;
	volume->lod_max = 0;
	volume->lod_min = 0;
	volume->target_lod_level = -1;
	return volume;
}

// A source made here has a volume from the start. One read from an archive may lack it, and the
// remesh functions then add a default.
ModelClusterSource *modelClusterSourceCreate(void)
{
	modelClusterBindTableHooks();
	ModelClusterSource *source = (ModelClusterSource *)StructCreate(parse_ModelClusterSource);
	source->cluster_volumes_condensed = modelClusterVolumeCreateDefault();
	return source;
}

// ---- Loading ------------------------------------------------------------------------------------

int hoggEntryWriteToFile(HogFile *archive, const char *filePath, const char *entryName)
{
	// Returns the entry's size once it is written, and 0 when the entry is missing, empty or the
	// file cannot be opened.
	int index = hogFileFind(archive, entryName);
	uint32_t size = 0;
	void *data = index >= 0 ? hogFileExtract(archive, index, &size, nullptr) : nullptr;
	if (!data)
		return 0;
	int written = 0;
	FileWrapper *f = x_fopen(filePath, "wb");
	if (!f) {
		Errorf(1, __FILE__, __LINE__, "Error opening %s for writing!", filePath);
	} else {
		x_fwrite(data, 1, size, f);
		x_fclose(f);
		written = (int)size;
	}
	// The extracted bytes are a heap copy that belongs to this function, so they are freed whether
	// or not the file could be opened.
	hkFree(data);
	return written;
}

void modelClusterExtractTexture(HogFile *archive, const char *folder, char *pathField)
{
	// The description comes from outside: only a bare file name may reach
	// the folder (no forward-slash folders, no "..", no drive).
	const char *name = pathField;
	// The last separator of either kind wins. A path that ends in one leaves an empty name, which
	// is refused below.
	for (const char *c = pathField; *c; c++)
		if (*c == '\\' || *c == '/')
			name = c + 1;
	if (!name[0] || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, ':')) {
		Errorf(1, __FILE__, __LINE__, "Texture %s of the cluster has no usable file name.", pathField);
		return;
	}
	char target[260];
	quick_sprintf(target, sizeof(target), "%s/%s", folder, name);
	hoggEntryWriteToFile(archive, target, name);
	// The field must hold 260 characters, the same as target.
	fast_strcpy_s(pathField, 260, target);
}

// Returns null when the archive has no description or it does not parse. Otherwise the caller owns
// the source, whose texture fields now name files in the folder.
ModelClusterSource *modelClusterSourceLoad(HogFile *archive, const char *folder)
{
	modelClusterBindTableHooks();
	// An existing folder only makes this call fail without effect; missing parent folders are not
	// created.
	CreateDirectoryA(folder, nullptr);
	int index = hogFileFind(archive, MODEL_CLUSTER_SOURCE_ENTRY);
	if (index < 0)
		return nullptr;
	ModelClusterSource *source = (ModelClusterSource *)StructCreate(parse_ModelClusterSource);
	uint32_t size = 0;
	char *text = (char *)hogFileExtract(archive, index, &size, nullptr);
	int ok = text && ParserReadText(text, parse_ModelClusterSource, source, 0, MODEL_CLUSTER_SOURCE_ENTRY,
						 __FUNCTION__, __LINE__);
	if (text)
		hkFree(text);
	if (!ok) {
		StructDestroy(parse_ModelClusterSource, source);
		return nullptr;
	}
	// Runs backwards because models are removed on the way, and a removal only shifts the entries
	// already visited.
	for (int i = eaSize(&source->cluster_models) - 1; i >= 0; i--) {
		ModelClusterObject *model = source->cluster_models[i];
		// A model without a mesh file name can never contribute geometry, so it is dropped with
		// everything it owns.
		if (!model->mesh_filename || !model->mesh_filename[0]) {
			eaRemove(&source->cluster_models, i);
			StructDestroy(parse_ModelClusterObject, model);
			continue;
		}
		int meshIndex = hogFileFind(archive, model->mesh_filename);
		uint32_t meshSize = 0;
		void *meshData = meshIndex >= 0 ? hogFileExtract(archive, meshIndex, &meshSize, nullptr) : nullptr;
		// If the entry is missing or its data is rejected, gmesh stays null and the model remains
		// in the list; the remesh asserts on such a model and passes over it.
		if (meshData) {
			SimpleBuf *buf = SimpleBufCreateFromMemory(meshData, (int)meshSize);
			model->gmesh = gmeshFromBinData(buf);
			SimpleBufClose(buf);
		}
		for (int j = 0; j < eaSize(&model->gmesh_texture_files); j++) {
			ModelClusterTextures *tex = model->gmesh_texture_files[j];
			// The fields are character arrays inside the struct, so the call rewrites them in
			// place. Empty ones mean the texture is not used.
			for (char *field : {tex->gmesh_texture_file_d, tex->gmesh_texture_file_s, tex->gmesh_texture_file_n})
				if (field[0])
					modelClusterExtractTexture(archive, folder, field);
		}
	}
	return source;
}

// ---- Texture conversion ---------------------------------------------------------------------------

static struct {
	// Decodes the PNG at a path and reports its width and height; without a reader every
	// conversion fails.
	ModelClusterPngReader reader;
	// Releases what the reader returned; may be null, and then nothing is released.
	ModelClusterImageFree freeImage;
	// Writes the decoded image to a WTEX file on disk, which is then loaded again for the archive.
	ModelClusterWtexWriter writer;
} sConverters;

void modelClusterSetTextureConverters(ModelClusterPngReader reader, ModelClusterImageFree freeImage,
	ModelClusterWtexWriter writer)
{
	sConverters.reader = reader;
	sConverters.freeImage = freeImage;
	sConverters.writer = writer;
}

// Cuts the name at the first .png in any letter case and appends .wtex: rock_D.PNG gives
// rock_D.wtex. Whatever follows that first match is lost, so a.png.png gives a.wtex. A name
// without .png is an assertion and returns false with out untouched.
bool modelClusterWtexName(const char *pngName, char *out, int outSize)
{
	const char *extension = nullptr;
	for (const char *c = pngName; *c && !extension; c++)
		if (!fast_strnicmp(c, ".png", 4))
			extension = c;
	assert(extension);
	if (!extension)
		return false;
	quick_sprintf(out, outSize, "%.*s.wtex", (int)(extension - pngName), pngName);
	return true;
}

// Hands a whole file to the archive (which takes the data); false when the
// file cannot be loaded.
static bool storeLoaded(HogFile *archive, const char *archiveName, void *data, int length, TaskProfile *profile)
{
	// The entry is stamped with the current time, not with the time of the source file.
	hogFileModifyUpdateNamedAsync(archive, archiveName, data, (uint32_t)length, (uint32_t)time(nullptr), nullptr);
	if (profile)
		taskProfileAddWrite(profile, length);
	return true;
}

// Stores the PNG, converts it and stores the WTEX next to it under the same name with the other
// extension. The PNG goes in first, so it is in the archive even when the conversion fails and
// false is returned. Either profile may be null; archive work and conversion are timed separately.
bool modelClusterConvertPngToWtex(HogFile *archive, const char *archiveName, const char *pngPath,
	TaskProfile *conversionProfile, TaskProfile *archiveProfile, float scale, int destinationType)
{
	if (archiveProfile)
		taskProfileStart(archiveProfile);
	int length = 0;
	void *file_data = fileAlloc(pngPath, &length);
	assert(file_data);
	if (file_data)
		storeLoaded(archive, archiveName, file_data, length, archiveProfile);
	// Stopped before the failure return so that each start has its stop.
	if (archiveProfile)
		taskProfileStop(archiveProfile);
	if (!file_data)
		return false;

	if (conversionProfile)
		taskProfileStart(conversionProfile);
	int width = 0, height = 0;
	uint8_t *image = sConverters.reader ? sConverters.reader(pngPath, &width, &height) : nullptr;
	file_data = image; // the archive owns the file; now the decoded image
	assert(file_data);
	if (!image) {
		if (conversionProfile)
			taskProfileStop(conversionProfile);
		return false;
	}
	// Counts the size of the PNG file, not of the decoded image.
	if (conversionProfile)
		taskProfileAddRead(conversionProfile, length);
	// Two names are needed: the disk path the writer creates and the entry name in the archive.
	char wtexPath[MAX_PATH], wtexArchiveName[MAX_PATH];
	bool named = modelClusterWtexName(pngPath, wtexPath, sizeof(wtexPath)) &&
		modelClusterWtexName(archiveName, wtexArchiveName, sizeof(wtexArchiveName));
	if (conversionProfile)
		taskProfileStop(conversionProfile);
	// The writer runs only if both names could be formed. It gets the conversion profile after it
	// has been stopped above.
	bool result = named && sConverters.writer &&
		sConverters.writer(wtexPath, image, width, height, scale, destinationType, 192, conversionProfile);
	// The image is released here on success and failure alike, as the writer is finished with it.
	if (sConverters.freeImage)
		sConverters.freeImage(image);
	if (result) {
		if (archiveProfile)
			taskProfileStart(archiveProfile);
		// The finished file is read back from disk; if that fails, the whole conversion counts as
		// failed.
		int wtexLength = 0;
		void *wtex = fileAlloc(wtexPath, &wtexLength);
		if (wtex)
			storeLoaded(archive, wtexArchiveName, wtex, wtexLength, archiveProfile);
		else
			result = false;
		if (archiveProfile)
			taskProfileStop(archiveProfile);
	}
	return result;
}

// ---- Remeshing ----------------------------------------------------------------------------------

void remeshLogMemoryUsed(void)
{
	MEMORYSTATUS status;
	status.dwLength = sizeof(status);
	GlobalMemoryStatus(&status);
	// Takes the address space as 2048 MB and subtracts what is available, with the shift turning
	// bytes into MB: 1536 MB available prints 512 MB used.
	loadupdate_printf("%d MB used", 2048 - (int)(status.dwAvailVirtual >> 20));
}

// Returns 0 for no tangent space, 2 for normals alone or all three streams, and 1 for any other
// mix, such as normals with tangents but no binormals.
int gmeshTangentSpaceState(const GMesh *mesh)
{
	const int all = USE_NORMALS | USE_BINORMALS | USE_TANGENTS, bits = mesh->usagebits & all;
	if (!bits)
		return 0;
	return bits == USE_NORMALS || bits == all ? 2 : 1;
}

// Size of a file for the texture total; an empty path or a missing file counts as 0, so it never
// stops the remesh.
static int64_t fileBytes(const char *path)
{
	WIN32_FILE_ATTRIBUTE_DATA data;
	if (!path[0] || !GetFileAttributesExA(path, GetFileExInfoStandard, &data))
		return 0;
	// The high half is widened to 64 bits before the shift, otherwise it would be lost: high 1 and
	// low 5 give 4294967301.
	return (int64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

static void backslashes(char *path)
{
	for (char *c = path; *c; c++)
		if (*c == '/')
			*c = '\\';
}

// Builds a scene with one node per model and one material per distinct set of textures, then lets
// Simplygon remesh it. The caller must destroy the returned mesh; null means failure. Both callers
// make sure that the source has a volume. Without a name no texture paths are passed on, and
// without stats nothing is timed.
SimplygonMesh *gmeshRemeshModelClusterInternal(ModelClusterSource *modelCluster, int geometryResolution,
	int textureHeight, int textureWidth, int maxPixelDeviation, const char *folder, const char *name,
	WorldClusterStats *stats)
{
	const ModelClusterVolume *volume = modelCluster->cluster_volumes_condensed;
	const bool includeNormal = volume && volume->include_normal, includeSpecular = volume && volume->include_specular;
	const int n = eaSize(&modelCluster->cluster_models);
	// Maps the volume does not ask for are skipped in casting, matching the textures left out of
	// the materials below.
	int skip = (includeNormal ? 0 : SIMPLYGON_SKIP_NORMAL_MAP) | (includeSpecular ? 0 : SIMPLYGON_SKIP_SPECULAR_MAP);
	char diffusePath[MAX_PATH] = "", specularPath[MAX_PATH] = "", normalPath[MAX_PATH] = "";
	if (name) {
		quick_sprintf(diffusePath, sizeof(diffusePath), "%s\\%s_D.png", folder, name);
		quick_sprintf(specularPath, sizeof(specularPath), "%s\\%s_S.png", folder, name);
		quick_sprintf(normalPath, sizeof(normalPath), "%s\\%s_N.png", folder, name);
		backslashes(diffusePath);
		backslashes(specularPath);
		backslashes(normalPath);
	}
	simplygonPathCallback();
	SimplygonMaterialTable *table = simplygonCreateMaterialTable();
	SimplygonScene *scene = simplygonCreateScene();
	SimplygonSceneNode *root = simplygonGetSceneRoot(scene);
	SimplygonSceneNode **nodes = nullptr;
	// The root is listed too, so the cleanup at the end releases it together with the model nodes.
	eaPush(&nodes, root);

	loadstart_printf("Sending %d models to the scene for Simplygon to remesh\n", n);
	if (stats)
		taskProfileStart(&stats->convertGeo);
	int64_t textureBytes = 0; // of the textures the materials name
	// Bone weights are never sent to Simplygon; gmeshRemeshModelCluster asserts that none come
	// back.
	int meshMask = -1 & ~USE_BONEWEIGHTS;
	// Only tangents and binormals are dropped without a normal map; the normals themselves still
	// go along.
	if (!includeNormal)
		meshMask &= ~(USE_TANGENTS | USE_BINORMALS);
	for (int i = 0; i < n; i++) {
		ModelClusterObject *source_model = modelCluster->cluster_models[i];
		assert(source_model->gmesh);
		if (!source_model->gmesh)
			continue;
		int *materialIds = nullptr;
		for (int j = 0; j < eaSize(&source_model->gmesh_texture_files); j++) {
			ModelClusterTextures *tex = source_model->gmesh_texture_files[j];
			char *key = nullptr;
			// The three texture names together identify a material. Models that use the same set
			// find the existing entry, so the material is created only once.
			estrPrintf(&key, "%s_%s_%s", tex->gmesh_texture_file_d, tex->gmesh_texture_file_n, tex->gmesh_texture_file_s);
			int id = simplygonMaterialTableFind(table, key);
			if (id == -1) {
				SimplygonMaterial *material = simplygonCreateMaterial();
				if (tex->gmesh_texture_file_d[0])
					simplygonMaterialSetTexture(material, "Diffuse", tex->gmesh_texture_file_d, false);
				if (includeNormal && tex->gmesh_texture_file_n[0])
					simplygonMaterialSetTexture(material, "Normals", tex->gmesh_texture_file_n, false);
				if (includeSpecular && tex->gmesh_texture_file_s[0])
					simplygonMaterialSetTexture(material, "Specular", tex->gmesh_texture_file_s, false);
				id = simplygonMaterialTableAdd(table, material, key, true);
				// Reached only for a new material, so a repeated set adds nothing; a texture that
				// appears in two different sets is counted in both.
				textureBytes += fileBytes(tex->gmesh_texture_file_d);
				if (includeNormal)
					textureBytes += fileBytes(tex->gmesh_texture_file_n);
				if (includeSpecular)
					textureBytes += fileBytes(tex->gmesh_texture_file_s);
			}
			// One id per texture set in the model's own order, with repeated ids where sets are
			// equal.
			ea32Push(&materialIds, id);
			estrDestroy(&key);
		}
		SimplygonMesh *geometry = simplygonMeshFromGMesh(source_model->gmesh, materialIds, ea32Size(&materialIds),
			nullptr, "cluster", meshMask);
		ea32Destroy(&materialIds);
		if (!geometry)
			continue; // a model whose conversion fails is left out
		SimplygonSceneNode *node = simplygonCreateSceneMeshNode(geometry);
		eaPush(&nodes, node);
		// The mesh is handed over in the model's own space; this matrix puts it in its place in
		// the cluster.
		simplygonSetNodeTransform(node, source_model->model_matrix);
		simplygonAddChild(root, node);
		simplygonDestroyMesh(geometry);
	}
	if (stats)
		taskProfileStop(&stats->convertGeo);
	log_printf(LOG_SIMPLYGON, "\t\tTotal texture size: %d bytes", (int)textureBytes);
	remeshLogMemoryUsed();

	uint32_t savedControl = 0;
	// Floating-point exceptions are masked while Simplygon computes, so that a division by zero or
	// an invalid operation inside it does not trap. The saved control word is put back right after
	// the call.
	fpuControlSaveAndSet(&savedControl, FPU_EXCEPTIONS_ALL_MASKED, FPU_EXCEPTIONS_ALL_MASKED);
	SimplygonRemeshTimes times = {};
	SimplygonMesh *result = simplygonRemesh(scene, geometryResolution, textureHeight, textureWidth, maxPixelDeviation,
		table, name ? diffusePath : nullptr, name ? normalPath : nullptr, name ? specularPath : nullptr, &times, &skip);
	fpuControlSet(savedControl, FPU_CONTROL_MASK_ALL);

	if (stats) {
		stats->remeshGeo.totalTaskTime.totalTimeAccum += (int64_t)times.remeshing;
		// The three profiles come from the stats hook; a struct without them still gets its
		// remeshing time above.
		if (eaSize(&stats->CastTextures) >= 3) {
			stats->CastTextures[0]->totalTaskTime.totalTimeAccum += (int64_t)times.diffuseCasting;
			stats->CastTextures[1]->totalTaskTime.totalTimeAccum += (int64_t)times.specularCasting;
			stats->CastTextures[2]->totalTaskTime.totalTimeAccum += (int64_t)times.normalCasting;
		}
	}
	// The cleanup runs on failure as well, since result is only returned and not examined here.
	eaDestroyEx(&nodes, (EArrayItemCallback)simplygonDestroySceneNode);
	simplygonDestroyMaterialTable(table);
	simplygonDestroyScene(scene);
	remeshLogMemoryUsed();
	loadend_printf(" done.");
	return result;
}

// Remeshes the cluster into the caller's mesh and returns 1, or 0 on failure before mesh has been
// written to.
int gmeshRemeshModelCluster(ModelClusterSource *modelCluster, GMesh *mesh, const char *folder, const char *name,
	WorldClusterStats *stats)
{
	assert(modelCluster);
	if (!modelCluster)
		return 0;
	ModelClusterVolume *v = modelCluster->cluster_volumes_condensed;
	// The default volume is attached to the source, which owns it from then on, so later remeshes
	// use the same settings.
	if (!v)
		v = modelCluster->cluster_volumes_condensed = modelClusterVolumeCreateDefault();
	SimplygonMesh *result = gmeshRemeshModelClusterInternal(modelCluster, v->geo_resolution,
		v->texture_height * v->texture_super_sample, v->texture_width * v->texture_super_sample,
		simplygonMaxPixelDeviation, folder, name, stats);
	if (!result) {
		log_printf(LOG_ERRORS, "Error: remeshing model cluster failed.\n");
		return 0;
	}
	int mask = -1;
	// The same streams that were held back from the scene are also kept out of the conversion
	// back.
	if (!v->include_normal)
		mask &= ~(USE_TANGENTS | USE_BINORMALS);
	GMesh *gmesh = mesh;
	gmeshFromSimplygonMesh(result, gmesh, mask);
	assert(!(gmesh->usagebits & USE_BONEWEIGHTS));
	if (v->include_normal) {
		int state = gmeshTangentSpaceState(gmesh);
		if (state == 1)
			log_printf(LOG_ERRORS, "Warning: SG returned partial tangent space attributes\n");
		// States 0 and 1 both get a newly computed tangent space; only the partial one is worth a
		// warning.
		if (state != 2)
			gmeshAddTangentSpace(gmesh, 0, "WorldCluster.msh", LOG_ERRORS, 1);
	}
	// The last Simplygon object held here has to go before the check for leftover objects and
	// before a possible shutdown.
	simplygonDestroyMesh(result);
	simplygonVerifyNoObjects();
	sRemeshCount++;
	// With a limit of 3, the third successful remesh shuts Simplygon down and the count starts
	// again from 0.
	if (simplygonAutoShutdownCount >= 1 && sRemeshCount >= simplygonAutoShutdownCount) {
		sRemeshCount = 0;
		simplygonShutdown();
	}
	remeshLogMemoryUsed();
	return 1;
}

// Runs the same remesh as gmeshRemeshModelCluster but passes neither name nor stats, so no map
// paths are given and nothing is timed. The Simplygon mesh is exported directly, without becoming
// a GMesh, and name serves only the export.
void modelClusterRemeshForDebug(ModelClusterSource *modelCluster, const char *name)
{
	ModelClusterVolume *v = modelCluster->cluster_volumes_condensed;
	if (!v)
		v = modelCluster->cluster_volumes_condensed = modelClusterVolumeCreateDefault();
	SimplygonMesh *result = gmeshRemeshModelClusterInternal(modelCluster, v->geo_resolution,
		v->texture_height * v->texture_super_sample, v->texture_width * v->texture_super_sample,
		simplygonMaxPixelDeviation, SIMPLYGON_TEST_MODEL_FOLDER, nullptr, nullptr);
	if (!result)
		return;
	simplygonExportMeshObj(result, name);
	simplygonDestroyMesh(result);
}

// Sends all streams, without materials, through Simplygon's mesh type just to use its OBJ export;
// if the conversion fails, nothing is written.
void gmeshSaveObjForDebug(const GMesh *mesh, const char *name)
{
	SimplygonMesh *sg = simplygonMeshFromGMesh(mesh, nullptr, 0, nullptr, name, -1);
	if (!sg)
		return;
	simplygonExportMeshObj(sg, name);
	simplygonDestroyMesh(sg);
}

