// The triangle mesh: one flat array ("stream") per vertex attribute, the
// usage bits that say which streams exist, the triangles, an octree over the
// triangles and an optional attached struct. Sizing, copying, hashing and
// tolerant comparison. A zeroed GMesh is a valid empty mesh.
#pragma once

#include <stdint.h>

#include "gridpolydata.h"
#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

typedef enum GMeshUsageBit {
	USE_POSITIONS = 0x1,
	USE_POSITIONS2 = 0x2,
	USE_NORMALS = 0x4,
	USE_NORMALS2 = 0x8,
	USE_BINORMALS = 0x10,
	USE_TANGENTS = 0x20,
	USE_TEX1S = 0x40,
	USE_TEX2S = 0x80,
	USE_BONEWEIGHTS = 0x100, // boneweights and bonemats together
	USE_COLORS = 0x200,
	USE_VARCOLORS = 0x400,
	USE_USERDATA = 0x800, // one struct per mesh, no stream
} GMeshUsageBit;

// A dead triangle has all indices -1 and tex_id 0xFFFF.
typedef struct GTriangle {
	int idx[3]; // winding order
	uint16_t tex_id;
} GTriangle;

typedef struct GMesh {
	int usagebits;
	int vert_count;
	int vert_max; // capacity of every present stream
	Vec3 *positions;
	Vec3 *positions2;
	Vec3 *normals;
	Vec3 *normals2;
	Vec3 *binormals;
	Vec3 *tangents;
	Vec2 *tex1s;
	Vec2 *tex2s;
	Vec4 *boneweights;
	uint16_t (*bonemats)[4]; // bone indices in the order of the weights
	uint8_t (*colors)[4];    // the fourth byte is alpha
	int varcolor_size;       // bytes per vertex of varcolors
	uint8_t *varcolors;
	int tri_count;
	int tri_max;
	GTriangle *tris;
	PolyGrid grid;             // built on demand; freed by every change
	uint8_t average_normals;   // welding sums and renormalises the basis
	const char *userdata_type; // name of the attached struct's field table
	void *userdata;            // owned by the mesh
	const char *alloc_file;    // charged for every allocation of the mesh
	int alloc_line;
} GMesh;

// Makes the stream set equal to usagebits. Streams are allocated (not
// cleared) or freed at once when the mesh has capacity, else by the first
// growth. Clearing USE_USERDATA on a mesh with capacity destroys the struct.
void gmeshSetUsageBits_dbg(GMesh *mesh, int usagebits, const char *file, int line);
#define gmeshSetUsageBits(mesh, usagebits) gmeshSetUsageBits_dbg((mesh), (usagebits), __FILE__, __LINE__)
void gmeshClearUsageBits(GMesh *mesh, int bits);
// Bytes per vertex of the current usage set.
int gmeshGetVertexSize(const GMesh *mesh);
// Growth past vert_max makes the capacity 2 x count, the added elements zero.
void gmeshSetVertCount_dbg(GMesh *mesh, int count, const char *file, int line);
#define gmeshSetVertCount(mesh, count) gmeshSetVertCount_dbg((mesh), (count), __FILE__, __LINE__)
// Grows tris to exactly capacity when it is smaller (added triangles zero).
void gmeshReserveTris_dbg(GMesh *mesh, int capacity, const char *file, int line);
#define gmeshReserveTris(mesh, capacity) gmeshReserveTris_dbg((mesh), (capacity), __FILE__, __LINE__)
void gmeshSetTriCount_dbg(GMesh *mesh, int count, const char *file, int line);
#define gmeshSetTriCount(mesh, count) gmeshSetTriCount_dbg((mesh), (count), __FILE__, __LINE__)
// Keeps the first min(old, new) bytes of every vertex; added bytes are zero.
void gmeshSetVarColorSize_dbg(GMesh *mesh, int size, const char *file, int line);
#define gmeshSetVarColorSize(mesh, size) gmeshSetVarColorSize_dbg((mesh), (size), __FILE__, __LINE__)

// Fill the second stream of a kind from the source's second stream, or its
// primary one when it has none. Nothing happens unless both meshes are given,
// their vertex counts are equal and the source has either stream.
void gmeshCopyPositions2_dbg(GMesh *mesh, const GMesh *source, const char *file, int line);
#define gmeshCopyPositions2(mesh, source) gmeshCopyPositions2_dbg((mesh), (source), __FILE__, __LINE__)
void gmeshCopyNormals2_dbg(GMesh *mesh, const GMesh *source, const char *file, int line);
#define gmeshCopyNormals2(mesh, source) gmeshCopyNormals2_dbg((mesh), (source), __FILE__, __LINE__)
void gmeshCopyTex2s(GMesh *mesh, const GMesh *source);

// Attaches a copy of the struct (the mesh owns it); a struct attached before
// is destroyed first.
void gmeshAttachUserData(GMesh *mesh, ParseTable *pti, const void *structptr);
void gmeshSetAverageNormals(GMesh *mesh, int flag);

// Frees everything the mesh owns and zeroes the record; null is ignored.
void gmeshFreeData(GMesh *mesh);
// gmeshFreeData, then frees the record (a tracked allocation).
void gmeshDestroy(GMesh *mesh);

// Deep copy into a freed destination, capacities twice the source's counts
// (a copy onto itself does nothing).
// The copy keeps USE_USERDATA without the struct and not average_normals.
// With weld set the copy is welded and its grid rebuilt through the call
// the welding module installs.
void gmeshCopy_dbg(GMesh *dst, const GMesh *src, int weld, const char *file, int line);
#define gmeshCopy(dst, src, weld) gmeshCopy_dbg((dst), (src), (weld), __FILE__, __LINE__)
// Welds a fresh copy (triangle de-duplication off, colours and alpha
// compared) and rebuilds its grid charged to file and line.
typedef void (*GMeshCopyWeldFunc)(GMesh *mesh, const char *file, int line);
void gmeshSetCopyWeldFunc(GMeshCopyWeldFunc fn);

// Adler-32 of header, streams positions through colors, and triangles;
// compared only within one process.
uint32_t gmeshHash(const GMesh *mesh);
// Equal headers and hashes, or every element within the mesh tolerances.
bool gmeshCompare(const GMesh *a, const GMesh *b);
void gmeshReverseWinding(GMesh *mesh);
// 1 + the largest tex_id (1 without triangles).
int gmeshGetTexIdCount(const GMesh *mesh);

#ifdef __cplusplus
}
#endif
