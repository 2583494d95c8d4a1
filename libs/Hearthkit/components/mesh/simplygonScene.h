// Scenes, materials and material tables of the mesh-reduction SDK behind
// plain handles, the remeshing pipeline (one new mesh for a whole scene,
// then diffuse, specular and normal maps cast onto it as PNG files) and OBJ
// debug exports. No lock: one remesh at a time, on the calling thread.
#pragma once

#include <stdint.h>

#include "simplygonInterface.h"

typedef struct SimplygonScene SimplygonScene;
typedef struct SimplygonSceneNode SimplygonSceneNode;
typedef struct SimplygonMaterial SimplygonMaterial;
typedef struct SimplygonMaterialTable SimplygonMaterialTable;

// Performance-counter ticks of each step; a step that does not run leaves
// its count as it was.
typedef struct SimplygonRemeshTimes {
	uint64_t remeshing;
	uint64_t diffuseCasting;
	uint64_t normalCasting;
	uint64_t specularCasting;
} SimplygonRemeshTimes;

// Remesh skip flags.
#define SIMPLYGON_SKIP_NORMAL_MAP 0x1
#define SIMPLYGON_SKIP_SPECULAR_MAP 0x2

#define SIMPLYGON_TEST_MODEL_FOLDER "c:\\testModels"

SimplygonScene *simplygonCreateScene(void);
// Clears the SDK scene, then frees the handle.
void simplygonDestroyScene(SimplygonScene *scene);
SimplygonSceneNode *simplygonGetSceneRoot(SimplygonScene *scene);
SimplygonSceneNode *simplygonCreateSceneNode(void);
// Null is ignored (fits an EArray's destructor).
void simplygonDestroySceneNode(SimplygonSceneNode *node);
// A scene mesh holding a full copy of the mesh's geometry, named after it.
SimplygonSceneNode *simplygonCreateSceneMeshNode(SimplygonMesh *mesh);
void simplygonAddChild(SimplygonSceneNode *parent, SimplygonSceneNode *child);
// Element (row i, column j) of the relative transform is values[4i + j].
void simplygonSetNodeTransform(SimplygonSceneNode *node, const float values[16]);
void simplygonSetNodeName(SimplygonSceneNode *node, const char *name);
const char *simplygonGetNodeName(SimplygonSceneNode *node);
// To standard output: "<2 spaces per depth><class>:[ <name>] (<children>)".
void simplygonPrintSceneTree(SimplygonSceneNode *node);

SimplygonMaterial *simplygonCreateMaterial(void);
void simplygonDestroyMaterial(SimplygonMaterial *material);
// Channels "Diffuse", "Specular" and "Normals" also set their colour,
// shininess or tangent-space flag; keep: the material keeps a copy of the
// file name.
void simplygonMaterialSetTexture(SimplygonMaterial *material, const char *channel, const char *fileName, bool keep);
SimplygonMaterialTable *simplygonCreateMaterialTable(void);
// Destroys the materials the table took, then the handle.
void simplygonDestroyMaterialTable(SimplygonMaterialTable *table);
int simplygonMaterialTableAdd(SimplygonMaterialTable *table, SimplygonMaterial *material, const char *name,
	bool takeOwnership);
// -1 for a name never added.
int simplygonMaterialTableFind(SimplygonMaterialTable *table, const char *name);

// Null paths write to the test-model folder; times and skipFlags may be
// null. maxPixelDeviation is accepted and not used. The result has no name;
// the caller destroys it with simplygonDestroyMesh.
SimplygonMesh *simplygonRemesh(SimplygonScene *scene, int geometryResolution, int textureHeight, int textureWidth,
	int maxPixelDeviation, SimplygonMaterialTable *materials, const char *diffusePath, const char *normalMapPath,
	const char *specularPath, SimplygonRemeshTimes *times, const int *skipFlags);
// Writes "c:\testModels\<name>.obj".
void simplygonExportMeshObj(SimplygonMesh *mesh, const char *name);
void simplygonPrintMemoryUsed(void);
uint64_t simplygonGetTicks(void);

#ifdef __cplusplus
// The SDK objects behind the handles (for tests and tools that inspect them).
SimplygonSDK::IMaterial *simplygonMaterialObject(SimplygonMaterial *material);
SimplygonSDK::ISceneNode *simplygonSceneNodeObject(SimplygonSceneNode *node);
#endif
