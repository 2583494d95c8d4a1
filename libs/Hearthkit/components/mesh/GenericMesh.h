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
typedef struct GConvexHull GConvexHull;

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
// The grid module installs it; returns the call installed before.
typedef void (*GMeshCopyWeldFunc)(GMesh *mesh, const char *file, int line);
GMeshCopyWeldFunc gmeshSetCopyWeldFunc(GMeshCopyWeldFunc fn);

// Adler-32 of header, streams positions through colors, and triangles;
// compared only within one process.
uint32_t gmeshHash(const GMesh *mesh);
// Equal headers and hashes, or every element within the mesh tolerances.
bool gmeshCompare(const GMesh *a, const GMesh *b);
void gmeshReverseWinding(GMesh *mesh);
// 1 + the largest tex_id (1 without triangles).
int gmeshGetTexIdCount(const GMesh *mesh);


// ---- Vertices, triangles and welding ------------------------------------------
// Matching tolerances: positions within 0.0005, normals within about 8.1
// degrees, binormals and tangents within 45 degrees, texture coordinates
// within 0.001 per component, colours and varcolours byte for byte. Bone
// weights and indices never take part.

// Welding's lookup: 20 x 20 x 20 cells of 8 units that wrap every 160
// units; a vertex is only looked for in the cell of its position.
#define GMESH_VERT_HASH_CELLS 8000
typedef struct GMeshVertHash {
	int *cells[GMESH_VERT_HASH_CELLS]; // EArray32s of vertex indices
} GMeshVertHash;
int gmeshVertHashCell(const Vec3 pos);
int **gmeshVertHashGetCell(GMeshVertHash *hash, const Vec3 pos);
void gmeshVertHashAdd(GMeshVertHash *hash, const Vec3 pos, int vert);
// Empties every cell (the record itself belongs to the caller).
void gmeshVertHashFree(GMeshVertHash *hash);

// Every attribute may be null (not given). With search set a matching
// vertex is returned instead of a new one (a linear scan).
int gmeshAddVert(GMesh *mesh, const Vec3 pos, const Vec3 pos2, const Vec3 norm, const Vec3 norm2,
	const Vec3 binorm, const Vec3 tangent, const Vec2 tex1, const Vec2 tex2, const uint8_t *color,
	const uint8_t *varcolor, const Vec4 boneweights, const uint16_t *bonemats, int search, int ignoreColors,
	int ignoreAlpha);
// With search and a hash only the position's cell is searched; a match then
// takes the given basis vectors into its sums when average_normals is set.
int gmeshAddVertInternal(GMesh *mesh, const Vec3 pos, const Vec3 pos2, const Vec3 norm, const Vec3 norm2,
	const Vec3 binorm, const Vec3 tangent, const Vec2 tex1, const Vec2 tex2, const uint8_t *color,
	const uint8_t *varcolor, const Vec4 boneweights, const uint16_t *bonemats, int search, int ignoreColors,
	int ignoreAlpha, GMeshVertHash *hash);
int gmeshAddVertSimple(GMesh *mesh, const Vec3 pos, const Vec3 norm, const Vec2 tex1, const uint8_t *color,
	const Vec4 boneweights, const uint16_t *bonemats, int search, int ignoreColors, int ignoreAlpha);
// a·(1 - t) + b·t for the float streams (not renormalised), colours blended
// through floats, varcolour bytes the floor of the mean, bones from a.
int gmeshAddInterpolatedVert(GMesh *mesh, int a, int b, float t);
bool gmeshVertMatches(const GMesh *mesh, int vert, const Vec3 pos, const Vec3 pos2, const Vec3 norm,
	const Vec3 norm2, const Vec3 binorm, const Vec3 tangent, const Vec2 tex1, const Vec2 tex2,
	const uint8_t *color, const uint8_t *varcolor, int ignoreColors, int ignoreAlpha);

// With search set an existing triangle of the same tex_id and the same
// indices in the same cyclic order is returned.
int gmeshAddTri(GMesh *mesh, int i0, int i1, int i2, int tex_id, int search);
bool gmeshTriMatches(const GMesh *mesh, int tri, int i0, int i1, int i2, int tex_id);
// Removes the triangle keeping the order of the rest; out of range is ignored.
void gmeshRemoveTri(GMesh *mesh, int tri);
// Marks the triangle dead in place (the grid is kept); out of range is
// ignored.
void gmeshKillTri(GMesh *mesh, int tri);
// Both ignore an invalid vertex or triangle index.
void gmeshReplaceVertIndex(GMesh *mesh, int from, int to);
void gmeshReplaceTriVertIndex(GMesh *mesh, int tri, int from, int to);

// Appends source's valid, non-degenerate triangles to dst. With weld set a
// corner reuses a matching vertex of its hash cell; with searchTris set a
// triangle that is there already is reused.
void gmeshMerge_dbg(GMesh *dst, const GMesh *src, int weld, int searchTris, int ignoreColors, int ignoreAlpha,
	const char *file, int line);
#define gmeshMerge(dst, src, weld, searchTris, ignoreColors, ignoreAlpha) \
	gmeshMerge_dbg((dst), (src), (weld), (searchTris), (ignoreColors), (ignoreAlpha), __FILE__, __LINE__)
// Rebuild the mesh welded (vertices in first-use order, unused ones gone)
// or with a vertex of its own for every corner. Invalid and degenerate
// triangles are dropped; the attached struct stays.
void gmeshWeld_dbg(GMesh *mesh, int searchTris, int ignoreColors, int ignoreAlpha, const char *file, int line);
#define gmeshWeld(mesh, searchTris, ignoreColors, ignoreAlpha) \
	gmeshWeld_dbg((mesh), (searchTris), (ignoreColors), (ignoreAlpha), __FILE__, __LINE__)
void gmeshUnweld_dbg(GMesh *mesh, int searchTris, int ignoreColors, int ignoreAlpha, const char *file, int line);
#define gmeshUnweld(mesh, searchTris, ignoreColors, ignoreAlpha) \
	gmeshUnweld_dbg((mesh), (searchTris), (ignoreColors), (ignoreAlpha), __FILE__, __LINE__)
// Kills the degenerate triangles; returns the number of dead triangles.
int gmeshKillDegenerateTris(GMesh *mesh);
// Two points within 0.0005, or all three on a line parallel to an axis.
bool triPointsDegenerate(const Vec3 p0, const Vec3 p1, const Vec3 p2);

// ---- Shapes, transforms and measures --------------------------------------------

// 8 corners (positions only) placed by the matrix, 12 triangles.
void gmeshMakeBox_dbg(GMesh *mesh, const Vec3 boxMin, const Vec3 boxMax, const Mat4 mat, const char *file, int line);
#define gmeshMakeBox(mesh, boxMin, boxMax, mat) gmeshMakeBox_dbg((mesh), (boxMin), (boxMax), (mat), __FILE__, __LINE__)
// 24 vertices with outward face normals and (0..1, 0..1) texture
// coordinates per face, 12 triangles.
void gmeshMakeTexturedBox_dbg(GMesh *mesh, const Vec3 boxMin, const Vec3 boxMax, const char *file, int line);
#define gmeshMakeTexturedBox(mesh, boxMin, boxMax) gmeshMakeTexturedBox_dbg((mesh), (boxMin), (boxMax), __FILE__, __LINE__)
// Points by the whole matrix, directions by its rotation rows, renormalised.
void gmeshTransform(GMesh *mesh, const Mat4 mat);
// Radius from the box centre to its max corner; zeros without positions.
float gmeshGetBounds(const GMesh *mesh, Vec3 boundsMin, Vec3 boundsMax, Vec3 mid);
// Area weights of the point, summing to 1 ((0, 0, 0) for an invalid or
// flat triangle); unsigned, so a point outside gets non-negative weights.
void gmeshGetBarycentric(const GMesh *mesh, int tri, const Vec3 point, Vec3 weights);
// One plane per non-sliver triangle; map (an EArray32, may be null) gets the
// plane of each triangle or -1. The caller destroys the hull.
GConvexHull *gmeshBuildConvexHull(const GMesh *mesh, int **triToPlane);
// log2 of the smallest per-triangle largest texture/world edge length ratio;
// -10 when nothing qualifies.
float gmeshGetUvDensity(const GMesh *mesh);
// Normalises unless the squared length is at most 2^-23; returns the
// length, 0 for such short vectors.
float normalizeVec3Len(Vec3 v);

// ---- Canonical order and triangle sorting -------------------------------------

// Canonical form: exactly equal vertices merged, vertices in stream order
// (x, z, y for the vectors), each triangle rotated to start at its smallest
// index, triangles sorted. Without positions only the triangles are sorted.
void gmeshSortVertsAndTris(GMesh *mesh);
// Groups the triangles by tex_id in the comparison's id order (ints
// compared through pointers; null is ascending), stable inside an id.
// Returns the number of distinct ids.
int gmeshSortTrisByTexId(GMesh *mesh, int (*compareIds)(const void *a, const void *b));
// Orders each run of one tex_id by the sum of the corners' first colour
// bytes, then drops the colour stream.
void gmeshSortTrisByColorInTexId(GMesh *mesh);
// Exact orders (no tolerance; 0 and -0 are equal).
int gmeshCompareVerts(const GMesh *mesh, int a, int b);
int gmeshCompareTris(const GTriangle *a, const GTriangle *b);
// (i0, i1, i2) becomes (i1, i2, i0).
void gmeshRotateTri(GTriangle *tri);

// ---- Tangent space ------------------------------------------------------------

// The category that writes no log line for gmeshAddTangentSpace.
#define GMESH_TANGENT_NO_LOG 174

// Adds tangents and binormals summed over vertices that are exactly equal
// (position, normal, tex1, bones, colour); without positions, normals or
// tex1s nothing changes and the result is 0. Returns the number of vectors
// that came out shorter than 0.001 before normalising.
int gmeshAddTangentSpaceInternal_dbg(GMesh *mesh, int flipV, const char *file, int line);
#define gmeshAddTangentSpaceInternal(mesh, flipV) gmeshAddTangentSpaceInternal_dbg((mesh), (flipV), __FILE__, __LINE__)
// The computation over raw streams; boneweights, bonemats and colors may be
// null. With skipRedirects every vertex keeps its own sums.
int addTangentSpace(const GTriangle *tris, int tri_count, const Vec3 *positions, const Vec3 *normals,
	const Vec2 *tex1s, const Vec4 *boneweights, const uint16_t (*bonemats)[4], const uint8_t (*colors)[4],
	int vert_count, Vec3 *tangents, Vec3 *binormals, int skipRedirects, int flipV);
// As the internal call; when it reports degenerate vectors, the mesh is
// unwelded, given per-triangle bases and welded back with averaging, and a
// "Bad tangent basis" line goes to logCategory (none for
// GMESH_TANGENT_NO_LOG). Returns the second pass's count.
int gmeshAddTangentSpace_dbg(GMesh *mesh, int ignoreColors, const char *name, int logCategory, int flipV,
	const char *file, int line);
#define gmeshAddTangentSpace(mesh, ignoreColors, name, logCategory, flipV) \
	gmeshAddTangentSpace_dbg((mesh), (ignoreColors), (name), (logCategory), (flipV), __FILE__, __LINE__)
// A normal, tangent or binormal of squared length below 0.000001.
bool gmeshContainsDegenerateBasis(const GMesh *mesh);

#ifdef __cplusplus
}
#endif
