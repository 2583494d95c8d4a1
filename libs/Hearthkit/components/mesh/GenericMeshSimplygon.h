// GMesh to mesh-reduction SDK geometry and back, and GMesh reduction through
// the SDK. Conversions and reductions are serialised by simplygonCS.
#pragma once

#include "GenericMesh.h"
#include "simplygonInterface.h"

#define SIMPLYGON_DLL_NAME "SimplygonSDKVeldaneQzReleaseWin32.dll"

// Streams the bridge converts: every one but USE_VARCOLORS.
#define SIMPLYGON_SUPPORTED_USAGE 0xbff

extern int simplygonEnabled;
extern float simplygonErrorScale;
extern int simplygonErrorUseRadius;

// Start-up: the lock and the SDK layer's callbacks.
void simplygonBridgeInit(void);
// Gives the SDK layer the DLL name; called before every use of the SDK.
void simplygonPathCallback(void);
// Outside production mode while simplygonEnabled is non-zero.
bool simplygonIsEnabled(void);
void simplygonSetEnabled(bool enabled);

// materialRemap: SDK material ids by the position of a triangle's tex_id in
// the sorted distinct tex_ids (null: the tex_id itself). outOfRange, when
// given, is set when a position leaves +-1000 on some axis. usageMask -1
// converts every stream. Null without geometry or SDK.
SimplygonMesh *simplygonMeshFromGMesh(const GMesh *mesh, const int *materialRemap, int remapCount, bool *outOfRange,
	const char *name, int usageMask);
// Rebuilds dst (welded again, sorted); true when it has triangles.
bool gmeshFromSimplygonMesh(const SimplygonMesh *sgMesh, GMesh *dst, int usageMask);
// dst may be src. Up to six attempts, each retry asking for one more
// triangle; resultingError gets the deviation of the last attempt.
bool simplygonReduceGMesh(GMesh *dst, const GMesh *src, float error, float targetTris, float *resultingError);

