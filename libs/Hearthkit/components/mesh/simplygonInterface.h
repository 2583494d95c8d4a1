// The one layer that talks to the mesh-reduction SDK: its process-wide
// state (loaded root, DLL name, callbacks), the mesh handle with one set and
// one get call per stream in GMesh layouts, the reduction call, the count of
// live handles and the SDK log (a ring of recent text, optionally copied to
// the console). Per-vertex arrays hold one entry per vertex, per-corner
// arrays one per triangle corner (3t + k).
#pragma once

#include <stdint.h>

#include "vecmath.h"

typedef struct SimplygonMesh SimplygonMesh;

typedef void (*SimplygonPathCallback)(void);
typedef void (*SimplygonPrintCallback)(const char *fmt, ...);

// Live handles of this layer and the scene layer.
extern int numSimplygonObjects;

// SDK lifetime. The DLL name is kept as a pointer (the caller keeps it alive).
void simplygonSetDllName(const char *fileName);
void simplygonSetCallbacks(SimplygonPathCallback pathCallback, SimplygonPrintCallback loadStart,
	SimplygonPrintCallback loadEnd, SimplygonPrintCallback loadUpdate);
// Loads on first use; a failed load is never retried.
bool simplygonIsAvailable(void);
void simplygonShutdown(void);
const char *simplygonGetVersion(void);
void simplygonVerifyNoObjects(void);

// Log: the copy to the console is on while the low eight bits of flag are
// non-zero. The recent text lives in a static buffer until the next call.
void simplygonLogSetOutputToConsole(int flag);
const char *simplygonLogGetRecent(void);
void simplygonLogDumpRecent(void);

SimplygonMesh *simplygonCreateMesh(const char *name);
void simplygonDestroyMesh(SimplygonMesh *mesh);
const char *simplygonGetMeshName(const SimplygonMesh *mesh);
unsigned int simplygon_getMeshUsageBits(const SimplygonMesh *mesh);
// Counts come before any stream.
void simplygonSetVertexCount(SimplygonMesh *mesh, unsigned int count);
unsigned int simplygonGetVertexCount(const SimplygonMesh *mesh);
void simplygonSetTriangleCount(SimplygonMesh *mesh, unsigned int count);
unsigned int simplygonGetTriangleCount(const SimplygonMesh *mesh);

// index 0: the geometry's own field; index >= 1 a named second stream.
void simplygonSetPositions(SimplygonMesh *mesh, const Vec3 *positions, int index);
void simplygonGetPositions(const SimplygonMesh *mesh, Vec3 *positions, int index);
void simplygonSetNormals(SimplygonMesh *mesh, const Vec3 *normals, int index);
void simplygonGetNormals(const SimplygonMesh *mesh, Vec3 *normals, int index);
void simplygonSetTangents(SimplygonMesh *mesh, const Vec3 *tangents, const Vec3 *binormals);
void simplygonGetTangents(const SimplygonMesh *mesh, Vec3 *tangents, Vec3 *binormals);
// Levels 0 and 1 record USE_TEX1S and USE_TEX2S; others no bit.
void simplygonSetTexCoords(SimplygonMesh *mesh, const Vec2 *texCoords, int level);
void simplygonGetTexCoords(const SimplygonMesh *mesh, Vec2 *texCoords, int level);
// Four floats (0..1) per corner.
void simplygonSetColors(SimplygonMesh *mesh, const float *colors);
void simplygonGetColors(const SimplygonMesh *mesh, float *colors);
// Three vertex ids and one material id per triangle (material id 0 when the
// geometry has none).
void simplygonSetTriangles(SimplygonMesh *mesh, const int *vertexIds, const int *materialIds);
void simplygonGetTriangles(const SimplygonMesh *mesh, int *vertexIds, int *materialIds);
// Four bone ids and four weights per vertex.
void simplygonSetBoneWeights(SimplygonMesh *mesh, const uint16_t (*boneIds)[4], const Vec4 *weights);
void simplygonGetBoneWeights(const SimplygonMesh *mesh, uint16_t (*boneIds)[4], Vec4 *weights);

// One line per set bit, in bit order.
void simplygonPrintUsageBits(unsigned int bits);
// Reduces in place; target 0 sets no triangle ratio. Returns the deviation
// the SDK reports.
float simplygonReduceMesh(SimplygonMesh *mesh, float maxDeviation, float target);

#ifdef __cplusplus
#include <ostream>

#include "SimplygonSDK.h"

// Where SDK errors, progress and this layer's messages go.
std::ostream &simplygonLogStream(void);

// The usage bits the fields present on a geometry stand for.
unsigned int usageBitsFromGeometryData(const SimplygonSDK::spGeometryData &geometry);

// For the scene layer: the loaded root (loading on first use) or null, and
// the observer every processing run reports to.
SimplygonSDK::ISimplygonSDK *simplygonSdk(void);
SimplygonSDK::robserver *simplygonProgressIndicator(void);
void simplygonCallLoadStart(const char *text);
void simplygonCallLoadEnd(const char *text);
void simplygonCallLoadUpdate(const char *fmt, unsigned int value);

// Counts the live handles: the last member of every handle.
struct SimplygonObjectCounter {
	SimplygonObjectCounter() { numSimplygonObjects++; }
	SimplygonObjectCounter(const SimplygonObjectCounter &) { numSimplygonObjects++; }
	~SimplygonObjectCounter() { numSimplygonObjects--; }
};

struct SimplygonMesh {
	unsigned int usageBits;
	SimplygonSDK::spGeometryData geometryData;
	char *name;
	SimplygonObjectCounter counter;
};

// Wraps a geometry (the bits read from its fields, no name).
SimplygonMesh *simplygonWrapGeometry(const SimplygonSDK::spGeometryData &geometry);

// Test hooks: the progress indicator's event callback, and its last
// percentage put back to the start value.
void simplygonProgressExecute(SimplygonSDK::IObject *subject, int eventId, void *parameter, unsigned int size);
void simplygonProgressResetForTest(void);
// Test hook: forgets a failed load, so the next query tries again.
void simplygonForgetFailedLoadForTest(void);
#endif
