/*
 * Wraps the SDK's scenes, nodes, materials and material tables in heap handles, each holding one
 * counted SDK reference, and runs the remeshing pipeline on them. The creating calls get the SDK
 * root from simplygonSdk and return null when it is not loaded. A caller fills a scene with mesh
 * nodes and a table with materials, then passes both to simplygonRemesh, which processes the
 * scene, reads the new mesh back out of it and casts the materials onto that mesh through one
 * mapping image. Progress and messages go through the interface layer, which also holds the
 * live-handle count that every handle here changes.
 */
#include "simplygonScene.h"

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"

using namespace SimplygonSDK;

// The counter is the last member of each handle type here, so it is destroyed first: the live
// count drops just before the SDK reference is released.
struct SimplygonScene {
	spScene scene;
	SimplygonObjectCounter counter;
};

struct SimplygonSceneNode {
	spSceneNode node;
	SimplygonObjectCounter counter;
};

struct SimplygonMaterial {
	spMaterial material;
	// Copies of texture file names made for keep; they are plain allocations, so
	// simplygonDestroyMaterial has to free them one by one.
	std::vector<char *> ownedFileNames;
	SimplygonObjectCounter counter;
};

struct SimplygonMaterialTable {
	spMaterialTable table;
	// The keys are copies, so a caller's name may go away after the add. The ids are those the SDK
	// table handed out.
	std::map<std::string, int> namesToIds;
	// Only materials added with takeOwnership. Hand a material over once, and do not destroy it
	// yourself afterwards, because the table does.
	std::vector<SimplygonMaterial *> ownedMaterials;
	SimplygonObjectCounter counter;
};

// ---- Scenes and nodes -------------------------------------------------------------------------

SimplygonScene *simplygonCreateScene(void)
{
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk)
		return nullptr;
	SimplygonScene *scene = new SimplygonScene();
	scene->scene = sdk->CreateScene();
	return scene;
}

void simplygonDestroyScene(SimplygonScene *scene)
{
	if (!scene)
		return;
	scene->scene->Clear();
	delete scene;
}

// Each call makes a fresh handle, so asking twice for a scene's root gives two handles on one
// node, and each needs its own simplygonDestroySceneNode. Destroying a handle only drops its
// reference; it does not take the node out of the tree.
static SimplygonSceneNode *wrapNode(const spSceneNode &node)
{
	SimplygonSceneNode *handle = new SimplygonSceneNode();
	handle->node = node;
	return handle;
}

SimplygonSceneNode *simplygonGetSceneRoot(SimplygonScene *scene)
{
	return scene ? wrapNode(scene->scene->GetRootNode()) : nullptr;
}

SimplygonSceneNode *simplygonCreateSceneNode(void)
{
	ISimplygonSDK *sdk = simplygonSdk();
	return sdk ? wrapNode(sdk->CreateSceneNode()) : nullptr;
}

void simplygonDestroySceneNode(SimplygonSceneNode *node) { delete node; }

SimplygonSceneNode *simplygonCreateSceneMeshNode(SimplygonMesh *mesh)
{
	// The stored bits must match the fields really present, which catches a mesh whose geometry
	// was changed without going through the stream setters.
	assert(usageBitsFromGeometryData(mesh->geometryData) == mesh->usageBits);
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk || !mesh->geometryData)
		return nullptr;
	spSceneMesh sceneMesh = sdk->CreateSceneMesh();
	// The temporary that owns the copy lives until the end of this statement, so the raw pointer
	// stays valid throughout the call. Later edits to the mesh do not reach the scene.
	sceneMesh->SetGeometry(mesh->geometryData->NewCopy(true).GetPointer());
	sceneMesh->SetName(mesh->name);
	return wrapNode(sceneMesh);
}

// Neither handle is used up by this: the caller still destroys both. If either one is null,
// nothing is linked.
void simplygonAddChild(SimplygonSceneNode *parent, SimplygonSceneNode *child)
{
	if (parent && child)
		parent->node->AddChild(child->node.GetPointer());
}

void simplygonSetNodeTransform(SimplygonSceneNode *node, const float values[16])
{
	// The matrix is written in place through the pointer the node gives out, so no call sets it
	// back afterwards. For example, values[13] lands in row 3, column 1.
	spMatrix4x4 m = node->node->GetRelativeTransform();
	for (unsigned int i = 0; i < 4; i++)
		for (unsigned int j = 0; j < 4; j++)
			m->SetElement(i, j, values[4 * i + j]);
}

void simplygonSetNodeName(SimplygonSceneNode *node, const char *name) { node->node->SetName(name); }

const char *simplygonGetNodeName(SimplygonSceneNode *node) { return node->node->GetName(); }

// Prints a node before its children, one line each. A child at depth 2 is indented by four spaces,
// and a node without a name goes straight from the colon to its child count.
static void printTree(ISceneNode *node, int depth)
{
	std::string line(2 * (size_t)depth, ' ');
	line += node->GetClass();
	line += ":";
	const char *name = node->GetName();
	if (name && name[0]) {
		line += " ";
		line += name;
	}
	char count[32];
	quick_sprintf(count, sizeof(count), " (%u)\n", node->GetChildCount());
	line += count;
	// The line is passed as an argument and not as the format, since a node name may contain a
	// percent sign.
	printf_timed("%s", line.c_str());
	for (unsigned int i = 0; i < node->GetChildCount(); i++)
		printTree(node->GetChild((rid)i).GetPointer(), depth + 1);
}

void simplygonPrintSceneTree(SimplygonSceneNode *node)
{
	if (node)
		printTree(node->node.GetPointer(), 0);
}

// ---- Materials ----------------------------------------------------------------------------------

SimplygonMaterial *simplygonCreateMaterial(void)
{
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk)
		return nullptr;
	SimplygonMaterial *material = new SimplygonMaterial();
	material->material = sdk->CreateMaterial();
	return material;
}

void simplygonDestroyMaterial(SimplygonMaterial *material)
{
	if (!material)
		return;
	for (char *name : material->ownedFileNames)
		hkFree(name);
	delete material;
}

void simplygonMaterialSetTexture(SimplygonMaterial *material, const char *channel, const char *fileName, bool keep)
{
	simplygonLogStream() << "Setting " << fileName << " for " << channel << std::endl;
	material->material->SetTexture(channel, fileName);
	// The channel names are matched exactly, case included; with any other spelling only the
	// texture is set.
	if (!strcmp(channel, "Normals")) {
		material->material->SetUseTangentSpaceNormals(true);
	} else if (!strcmp(channel, "Specular")) {
		material->material->SetColor("Specular", 1.0f, 1.0f, 1.0f, 1.0f);
		material->material->SetShininess(128.0f);
	} else if (!strcmp(channel, "Diffuse")) {
		material->material->SetColor("Diffuse", 1.0f, 1.0f, 1.0f, 1.0f);
	}
	assert(strlen(fileName));
	if (keep)
		material->ownedFileNames.push_back(strdup_dbg(fileName, __FILE__, __LINE__));
}

SimplygonMaterialTable *simplygonCreateMaterialTable(void)
{
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk)
		return nullptr;
	SimplygonMaterialTable *table = new SimplygonMaterialTable();
	table->table = sdk->CreateMaterialTable();
	return table;
}

void simplygonDestroyMaterialTable(SimplygonMaterialTable *table)
{
	if (!table)
		return;
	// A material added without ownership is left alone here and remains the caller's to destroy.
	for (SimplygonMaterial *material : table->ownedMaterials)
		simplygonDestroyMaterial(material);
	delete table;
}

int simplygonMaterialTableAdd(SimplygonMaterialTable *table, SimplygonMaterial *material, const char *name,
	bool takeOwnership)
{
	// Names must be unique: a second add would point the name at the new id while the first
	// material stayed in the SDK table with no name leading to it.
	assert(!table->namesToIds.count(name));
	int id = table->table->AddMaterial(material->material.GetPointer());
	table->namesToIds[name] = id;
	if (takeOwnership)
		table->ownedMaterials.push_back(material);
	return id;
}

int simplygonMaterialTableFind(SimplygonMaterialTable *table, const char *name)
{
	auto it = table->namesToIds.find(name);
	return it == table->namesToIds.end() ? -1 : it->second;
}

// ---- Remeshing ----------------------------------------------------------------------------------

uint64_t simplygonGetTicks(void)
{
	LARGE_INTEGER ticks;
	QueryPerformanceCounter(&ticks);
	return (uint64_t)ticks.QuadPart;
}

void simplygonPrintMemoryUsed(void)
{
	MEMORYSTATUS status;
	status.dwLength = sizeof(status);
	GlobalMemoryStatus(&status);
	// This is the part of the process's virtual address space in use, not physical memory. The
	// shift turns bytes into whole megabytes, rounding down: 1,610,612,736 bytes print as 1536.
	simplygonCallLoadUpdate("%u MB used", (unsigned int)((status.dwTotalVirtual - status.dwAvailVirtual) >> 20));
}

static void logLine(const char *text) { simplygonLogStream() << text << std::endl; }

static void exportObj(ISimplygonSDK *sdk, const spGeometryData &geometry, const char *path)
{
	CountedPointer<IWavefrontExporter> exporter = sdk->CreateWavefrontExporter();
	exporter->SetExportFilePath(path);
	exporter->SetSingleGeometry(geometry.GetPointer());
	exporter->RunExport();
}

// The steps common to all casters. Whatever is special to one, such as the colour type or the
// normal options, must be set by the caller beforehand, because the cast runs in here.
static void runCaster(IImageCaster *caster, SimplygonMaterialTable *materials, IMappingImage *image,
	unsigned int channels, const char *path, const char *defaultPath, const char *begin, const char *done,
	uint64_t *time)
{
	caster->SetSourceMaterials(materials ? materials->table.GetPointer() : nullptr);
	caster->SetMappingImage(image);
	caster->SetOutputChannels(channels);
	caster->SetOutputChannelBitDepth(8);
	caster->SetDilation(10);
	caster->SetOutputFilePath(path ? path : defaultPath);
	logLine(begin);
	caster->AddObserver(simplygonProgressIndicator(), SG_EVENT_PROGRESS);
	// Taken after the setup, so the reported time covers the processing run alone.
	uint64_t start = simplygonGetTicks();
	caster->RunProcessing();
	if (time)
		*time = simplygonGetTicks() - start;
	logLine(done);
}

SimplygonMesh *simplygonRemesh(SimplygonScene *scene, int geometryResolution, int textureHeight, int textureWidth,
	int maxPixelDeviation, SimplygonMaterialTable *materials, const char *diffusePath, const char *normalMapPath,
	const char *specularPath, SimplygonRemeshTimes *times, const int *skipFlags)
{
	simplygonCallLoadStart("Doing Simplygon remeshing...");
	ISimplygonSDK *sdk = simplygonSdk();
	SimplygonMesh *result = nullptr;
	if (sdk && scene) {
		// No flags means every map is cast. A value of 3 skips both specular and normals; the
		// diffuse map has no flag and is cast whenever there is a geometry.
		const int skip = skipFlags ? *skipFlags : 0;
		CountedPointer<IRemeshingProcessor> processor = sdk->CreateRemeshingProcessor();
		processor->SetSceneRoot(scene->scene->GetRootNode().GetPointer());
		processor->GetRemeshingSettings()->SetOnScreenSize((unsigned int)geometryResolution);
		processor->GetRemeshingSettings()->SetMergeDistance(0);
		// All the casters below read this image, so it has to be requested before the run. Note
		// that this function takes height before width: a map 1024 wide and 512 high is passed as
		// 512, 1024.
		processor->GetMappingImageSettings()->SetGenerateMappingImage(true);
		processor->GetMappingImageSettings()->SetWidth((unsigned int)textureWidth);
		processor->GetMappingImageSettings()->SetHeight((unsigned int)textureHeight);

		simplygonCallLoadStart("Geometry remesh...");
		logLine("Beginning remeshing operation.");
		// The observer has to be attached before RunProcessing, or the run would report no
		// progress.
		processor->AddObserver(simplygonProgressIndicator(), SG_EVENT_PROGRESS);
		uint64_t start = simplygonGetTicks();
		processor->RunProcessing();
		if (times)
			times->remeshing = simplygonGetTicks() - start;
		logLine("Done remeshing.");
		simplygonPrintMemoryUsed();
		simplygonCallLoadEnd("done");

		spGeometryData geometry;
		// The new mesh is looked for in the scene that was processed, as the first child of its
		// root, so the root is fetched again after the run.
		spSceneNode root = scene->scene->GetRootNode();
		if (root && root->GetChildCount() > 0) {
			spSceneNode child = root->GetChild(0);
			// SafeCast gives null for a node of another class. The raw pointer is valid only as
			// long as child holds its reference.
			ISceneMesh *sceneMesh = ISceneMesh::SafeCast(child.GetPointer());
			if (sceneMesh)
				geometry = sceneMesh->GetGeometry();
			else
				logLine("Scene root child zero is not a scene mesh.");
		} else {
			logLine("Scene root is NULL or has no children.");
		}

		// Every failure above ends up here with an empty geometry: no root, no children, a first
		// child of another class, or a scene mesh without geometry. The function then returns null
		// and casts nothing.
		if (!geometry) {
			logLine("Remeshing failed.");
		} else {
			simplygonCallLoadStart("Diffuse color casting...");
			// Set before the casts, whose outcome is not looked at, so the caller gets the mesh
			// whatever they do.
			result = simplygonWrapGeometry(geometry);
			spMappingImage image = processor->GetMappingImage();

			CountedPointer<IColorCaster> diffuse = sdk->CreateColorCaster();
			diffuse->SetColorType("Diffuse");
			runCaster(diffuse.GetPointer(), materials, image.GetPointer(), 4, diffusePath,
				"c:\\testModels\\out_remeshed.png", "Beginning material casting operation.", "Done material casting.",
				times ? &times->diffuseCasting : nullptr);
			simplygonPrintMemoryUsed();
			simplygonCallLoadEnd("done");

			if (!(skip & SIMPLYGON_SKIP_SPECULAR_MAP)) {
				simplygonCallLoadStart("Specular map casting...");
				CountedPointer<IColorCaster> specular = sdk->CreateColorCaster();
				specular->SetColorType("Specular");
				runCaster(specular.GetPointer(), materials, image.GetPointer(), 3, specularPath,
					"c:\\testModels\\out_remeshed_specular.png", "Beginning specular casting operation.",
					"Done specular casting.", times ? &times->specularCasting : nullptr);
				simplygonPrintMemoryUsed();
				simplygonCallLoadEnd("done");
			}

			if (!(skip & SIMPLYGON_SKIP_NORMAL_MAP)) {
				simplygonCallLoadStart("Normal casting...");
				CountedPointer<INormalCaster> normals = sdk->CreateNormalCaster();
				normals->SetFlipBackfacingNormals(false);
				normals->SetGenerateTangentSpaceNormals(true);
				runCaster(normals.GetPointer(), materials, image.GetPointer(), 3, normalMapPath,
					"c:\\testModels\\out_remeshed_normals.png", "Beginning normal casting operation.",
					"Done with normals casting.", times ? &times->normalCasting : nullptr);
			}

			// The path is fixed whatever paths the caller gave, so the next remesh writes to the
			// same file.
			exportObj(sdk, geometry, "c:\\testModels\\out_remeshed.obj");
			simplygonPrintMemoryUsed();
			// Closes the normal-casting block; without one nothing is open here.
			if (!(skip & SIMPLYGON_SKIP_NORMAL_MAP))
				simplygonCallLoadEnd("done");
		}
	}
	// Pairs with the first load start and is reached on every path, including a missing SDK or
	// scene, so the start and end calls stay balanced.
	simplygonCallLoadEnd("done");
	return result;
}

void simplygonExportMeshObj(SimplygonMesh *mesh, const char *name)
{
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk || !mesh)
		return;
	// The name must not be null and is used as it is: "crate" gives c:\testModels\crate.obj.
	std::string path = std::string(SIMPLYGON_TEST_MODEL_FOLDER "\\") + name + ".obj";
	exportObj(sdk, mesh->geometryData, path.c_str());
}

// The pointer is borrowed: it carries no reference of its own, so use it only while the handle
// lives.
IMaterial *simplygonMaterialObject(SimplygonMaterial *material)
{
	return material ? material->material.GetPointer() : nullptr;
}

ISceneNode *simplygonSceneNodeObject(SimplygonSceneNode *node) { return node ? node->node.GetPointer() : nullptr; }
