// Cluster remeshing: a group of models that stand close together, stored
// with their meshes and textures in an archive, remeshed through the SDK
// into one GMesh with newly cast diffuse, specular and normal textures; the
// statistics records of each stage and the default remeshing parameters.
#pragma once

#include <stdint.h>

#include "GenericMesh.h"
#include "TaskProfile.h"
#include "autorun.h"

typedef struct StashTableImp *StashTable;
typedef struct SimplygonMaterial SimplygonMaterial;
typedef struct SimplygonMesh SimplygonMesh;
typedef struct HogFile HogFile;

extern int simplygonAutoShutdownCount;
extern int simplygonResolution;
extern int simplygonTexHeight;
extern int simplygonTexWidth;
extern int simplygonMaxPixelDeviation;
extern int simplygonSuperSample;

#define MODEL_CLUSTER_TOOL_VERSION 10
#define MODEL_CLUSTER_SOURCE_ENTRY "Cluster_Source.Mcst"

typedef enum ClusterTargetLOD {
	CLUSTER_TARGET_LOD_0 = 0 AEN_NAME(0),
	CLUSTER_TARGET_LOD_1 = 1 AEN_NAME(1),
	CLUSTER_TARGET_LOD_2 = 2 AEN_NAME(2),
	CLUSTER_TARGET_LOD_3 = 3 AEN_NAME(3),
	CLUSTER_TARGET_LOD_4 = 4 AEN_NAME(4),
	CLUSTER_TARGET_LOD_5 = 5 AEN_NAME(5),
	CLUSTER_TARGET_LOD_6 = 6 AEN_NAME(6),
	CLUSTER_TARGET_LOD_7 = 7 AEN_NAME(7),
	CLUSTER_TARGET_LOD_8 = 8 AEN_NAME(8),
} ClusterTargetLOD;
AUTO_ENUM;

typedef enum ClusterMinLevel {
	CLUSTER_MIN_LEVEL_256FT = 0 AEN_NAME(256ft),
	CLUSTER_MIN_LEVEL_512FT = 1 AEN_NAME(512ft),
	CLUSTER_MIN_LEVEL_1024FT = 2 AEN_NAME(1024ft),
	CLUSTER_MIN_LEVEL_2048FT = 3 AEN_NAME(2048ft),
	CLUSTER_MIN_LEVEL_4096FT = 4 AEN_NAME(4096ft),
} ClusterMinLevel;
AUTO_ENUM;

typedef enum ClusterMaxLODLevel {
	CLUSTER_MAX_LOD_DEFAULT = 0 AEN_NAME(Default),
	CLUSTER_MAX_LOD_1 = 1 AEN_NAME(1),
	CLUSTER_MAX_LOD_2 = 2 AEN_NAME(2),
	CLUSTER_MAX_LOD_3 = 3 AEN_NAME(3),
	CLUSTER_MAX_LOD_4 = 4 AEN_NAME(4),
	CLUSTER_MAX_LOD_5 = 5 AEN_NAME(5),
	CLUSTER_MAX_LOD_6 = 6 AEN_NAME(6),
	CLUSTER_MAX_LOD_7 = 7 AEN_NAME(7),
	CLUSTER_MAX_LOD_8 = 8 AEN_NAME(8),
} ClusterMaxLODLevel;
AUTO_ENUM;

typedef enum ClusterTextureResolution {
	CLUSTER_TEXTURE_RES_DEFAULT = 0 AEN_NAME(Default),
	CLUSTER_TEXTURE_RES_64 = 64 AEN_NAME(64),
	CLUSTER_TEXTURE_RES_128 = 128 AEN_NAME(128),
	CLUSTER_TEXTURE_RES_256 = 256 AEN_NAME(256),
	CLUSTER_TEXTURE_RES_512 = 512 AEN_NAME(512),
	CLUSTER_TEXTURE_RES_1024 = 1024 AEN_NAME(1024),
	CLUSTER_TEXTURE_RES_2048 = 2048 AEN_NAME(2048),
	CLUSTER_TEXTURE_RES_4096 = 4096 AEN_NAME(4096),
} ClusterTextureResolution;
AUTO_ENUM;

typedef enum ClusterGeometryResolution {
	CLUSTER_GEOMETRY_RES_DEFAULT = 0 AEN_NAME(Default),
	CLUSTER_GEOMETRY_RES_64 = 64 AEN_NAME(64),
	CLUSTER_GEOMETRY_RES_128 = 128 AEN_NAME(128),
	CLUSTER_GEOMETRY_RES_256 = 256 AEN_NAME(256),
	CLUSTER_GEOMETRY_RES_512 = 512 AEN_NAME(512),
	CLUSTER_GEOMETRY_RES_1024 = 1024 AEN_NAME(1024),
} ClusterGeometryResolution;
AUTO_ENUM;

typedef enum ClusterTextureSupersample {
	CLUSTER_SUPERSAMPLE_DEFAULT = 0 AEN_NAME(Default),
	CLUSTER_SUPERSAMPLE_1 = 1 AEN_NAME(1),
	CLUSTER_SUPERSAMPLE_4X = 2 AEN_NAME(4x),
	CLUSTER_SUPERSAMPLE_16X = 4 AEN_NAME(16x),
} ClusterTextureSupersample;
AUTO_ENUM;

typedef struct NamedTimestamp {
	const char *name; AST(POOL_STRING)
	int timestamp;
} NamedTimestamp;
AUTO_STRUCT;

typedef struct RemeshAssetSwap {
	const char *orig_name; AST(POOL_STRING)
	const char *replace_name; AST(POOL_STRING)
} RemeshAssetSwap;
AUTO_STRUCT;

typedef struct RemeshMaterial {
	const char *simplygon_material; AST(POOL_STRING)
	RemeshAssetSwap **tex_swaps;
} RemeshMaterial;
AUTO_STRUCT;

// The diffuse, normal and specular texture of one texture id; empty when
// absent.
typedef struct ModelClusterTextures {
	char gmesh_texture_file_d[260];
	char gmesh_texture_file_n[260];
	char gmesh_texture_file_s[260];
} ModelClusterTextures;
AUTO_STRUCT;

typedef struct ModelClusterObject {
	const char *model_filename; AST(POOL_STRING)
	const char *mesh_filename; AST(POOL_STRING) // the archive entry of the binary mesh
	int model_timestamp;
	GMesh *gmesh; AST(NO_AST) // owned
	ModelClusterTextures **gmesh_texture_files; // one per texture id
	float model_matrix[16]; AST(FORMATSTRING("HIGH_PREC_FLOAT = 1"))
	float radius; AST(FORMATSTRING("HIGH_PREC_FLOAT = 1"))
	float position[3]; AST(FORMATSTRING("HIGH_PREC_FLOAT = 1"))
	NamedTimestamp **tex_stamps;
	NamedTimestamp **mat_stamps;
	SimplygonMaterial *sg_material; AST(NO_AST) // owned
	RemeshAssetSwap **tex_swaps;
	RemeshAssetSwap **mat_swaps;
} ModelClusterObject;
AUTO_STRUCT;

typedef struct ModelClusterVolume {
	float volume_min[3];
	float volume_max[3];
	int lod_max;
	int lod_min;
	int target_lod_level;
	int texture_height;
	int texture_width;
	int texture_super_sample;
	int geo_resolution;
	uint8_t include_specular;
	uint8_t include_normal;
} ModelClusterVolume;
AUTO_STRUCT;

typedef struct ModelClusterSource {
	int cluster_tool_version;
	ModelClusterObject **cluster_models;
	ModelClusterVolume *cluster_volumes_condensed;
	AST_IGNORE(texture_super_sample)
	StashTable lookup_table; AST(NO_AST) // owned, never filled here
} ModelClusterSource;
AUTO_STRUCT;

typedef struct WorldClusterGeoStats {
	int numMaterials;
	int numTextures;
	int numVertices;
	int numTriangles;
	int numMeshes;
	int numMeshBytes;
} WorldClusterGeoStats;
AUTO_STRUCT;

typedef struct WorldClusterStats {
	TaskProfile clusteringTotals;
	TaskProfile netSend;
	TaskProfile netRecv;
	TaskProfile wtexDecompress;
	TaskProfile modelExport;
	TaskProfile pngExport;
	TaskProfile convertGeo;
	TaskProfile remeshGeo;
	TaskProfile **CastTextures; // diffuse, specular, normals
	TaskProfile wtexCompress;
	TaskProfile cacheGeo;
	TaskProfile cacheTex;
	TaskProfile msetBinGeneration;
	TaskProfile wtexBinGeneration;
	TaskProfile clientClusterBinSize;
	WorldClusterGeoStats inputGeo;
	WorldClusterGeoStats outputGeo;
	int numBuilds;
	int numReuse;
	int numCrashes;
	int numDisconnects;
} WorldClusterStats;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// Binds the records' init and de-init hooks (once); the create and load
// calls do it themselves, a caller that creates records otherwise first.
void modelClusterBindTableHooks(void);
ModelClusterVolume *modelClusterVolumeCreateDefault(void);
ModelClusterSource *modelClusterSourceCreate(void);
// The description of an open archive, every model's mesh loaded and every
// texture extracted into folder; null without a readable description.
ModelClusterSource *modelClusterSourceLoad(HogFile *archive, const char *folder);
// Writes the entry named by the file part of *pathField (260 characters)
// into folder and puts the written file's path there.
void modelClusterExtractTexture(HogFile *archive, const char *folder, char *pathField);
// The entry's size, 0 when it cannot be read or the file not opened.
int hoggEntryWriteToFile(HogFile *archive, const char *filePath, const char *entryName);

// The image library's side of texture conversion, installed by it: the PNG
// reader (8-bit RGBA rows, null on failure; freed with the free call) and
// the engine texture writer. Until installed, conversions fail.
typedef uint8_t *(*ModelClusterPngReader)(const char *path, int *width, int *height);
typedef void (*ModelClusterImageFree)(uint8_t *image);
typedef bool (*ModelClusterWtexWriter)(const char *wtexPath, const uint8_t *rgba, int width, int height, float scale,
	int destinationType, int optionFlags, TaskProfile *profile);
void modelClusterSetTextureConverters(ModelClusterPngReader reader, ModelClusterImageFree freeImage,
	ModelClusterWtexWriter writer);
// The .wtex name of a PNG name: cut at the first ".png" (any case), ".wtex"
// in its place; false (and the assert "extension") without ".png".
bool modelClusterWtexName(const char *pngName, char *out, int outSize);
// Stores the PNG under archiveName, writes the .wtex beside the PNG and
// stores it too; true when both happened.
bool modelClusterConvertPngToWtex(HogFile *archive, const char *archiveName, const char *pngPath,
	TaskProfile *conversionProfile, TaskProfile *archiveProfile, float scale, int destinationType);

// 1 on success (mesh filled), 0 on failure (mesh untouched).
int gmeshRemeshModelCluster(ModelClusterSource *modelCluster, GMesh *mesh, const char *folder, const char *name,
	WorldClusterStats *stats);
SimplygonMesh *gmeshRemeshModelClusterInternal(ModelClusterSource *modelCluster, int geometryResolution,
	int textureHeight, int textureWidth, int maxPixelDeviation, const char *folder, const char *name,
	WorldClusterStats *stats);
void modelClusterRemeshForDebug(ModelClusterSource *modelCluster, const char *name);
void gmeshSaveObjForDebug(const GMesh *mesh, const char *name);
void remeshLogMemoryUsed(void);
// 0: none of normals, binormals, tangents; 2: normals alone or all three;
// 1: a partial tangent space.
int gmeshTangentSpaceState(const GMesh *mesh);

// Remeshes since the last automatic shutdown.
int remeshCountSinceShutdown(void);

#ifdef __cplusplus
}
#endif
