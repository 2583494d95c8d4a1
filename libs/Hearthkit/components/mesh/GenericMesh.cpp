/*
 * Edits triangle meshes whose vertex attributes live in parallel streams, switched on by usagebits
 * and described in kStreams. The count setters grow the storage, so pointers into a stream may be
 * stale after an append. Welding, unwelding and merging share one path: gmeshMerge_dbg feeds
 * triangle corners to gmeshAddVertInternal, which matches them through a spatial hash or appends
 * them. A killed triangle keeps its slot with corners of -1 until a merge drops it. The mesh's
 * grid is freed by the count setters, since it would otherwise describe old geometry.
 */
#include "GenericMesh.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "autorun.h"
#include "Color.h"
#include "convexhull.h"
#include "cryptdigest.h"
#include "earray.h"
#include "logging.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "parsetableinfo.h"
#include "qsortG.h"
#include "superassert.h"
#include "textparser.h"
#include "timing_profiler.h"
#include "tritangent.h"

AUTO_MEMBUDGET("Geometry:Art");

namespace {

// The streams in table order; bonemats shares the bone weights' bit and
// varcolors has varcolor_size bytes per vertex (elemSize 0).
struct GMeshStream {
	int bit;
	size_t offset;
	int elemSize;
};

const GMeshStream kStreams[] = {
	{USE_POSITIONS, offsetof(GMesh, positions), sizeof(Vec3)},
	{USE_POSITIONS2, offsetof(GMesh, positions2), sizeof(Vec3)},
	{USE_NORMALS, offsetof(GMesh, normals), sizeof(Vec3)},
	{USE_NORMALS2, offsetof(GMesh, normals2), sizeof(Vec3)},
	{USE_BINORMALS, offsetof(GMesh, binormals), sizeof(Vec3)},
	{USE_TANGENTS, offsetof(GMesh, tangents), sizeof(Vec3)},
	{USE_TEX1S, offsetof(GMesh, tex1s), sizeof(Vec2)},
	{USE_TEX2S, offsetof(GMesh, tex2s), sizeof(Vec2)},
	{USE_BONEWEIGHTS, offsetof(GMesh, boneweights), sizeof(Vec4)},
	{USE_BONEWEIGHTS, offsetof(GMesh, bonemats), 4 * sizeof(uint16_t)},
	{USE_COLORS, offsetof(GMesh, colors), 4},
	{USE_VARCOLORS, offsetof(GMesh, varcolors), 0},
};
const int kStreamCount = (int)(sizeof(kStreams) / sizeof(kStreams[0]));
// Leaving varcolors out by count works only while they are the last row of kStreams.
const int kHashedStreams = kStreamCount - 1; // varcolors are not hashed

// Returns the pointer field itself by reference, so a loop over kStreams can allocate, free or
// reset whichever stream the row names.
void *&streamPtr(GMesh *mesh, const GMeshStream &s) { return *(void **)((char *)mesh + s.offset); }

const void *streamPtr(const GMesh *mesh, const GMeshStream &s)
{
	return *(void *const *)((const char *)mesh + s.offset);
}

// Bytes per vertex; an unsized varcolor stream becomes one byte when it is
// allocated.
size_t streamElemSize(GMesh *mesh, const GMeshStream &s)
{
	if (s.elemSize)
		return (size_t)s.elemSize;
	if (mesh->varcolor_size <= 0)
		mesh->varcolor_size = 1;
	return (size_t)mesh->varcolor_size;
}

// Keeps the first site it is given, so later growth is booked on the place that first sized the
// mesh. gmeshFreeData clears the site, and gmeshCopy_dbg sets it anew.
void recordSite(GMesh *mesh, const char *file, int line)
{
	if (!mesh->alloc_file || !mesh->alloc_file[0]) {
		mesh->alloc_file = file;
		mesh->alloc_line = line;
	}
}

// Call this when positions, vertex numbers or triangles change. A mesh without a grid has no cell
// and is left alone.
void freeGrid(GMesh *mesh)
{
	if (mesh->grid.cell)
		polyGridFree(&mesh->grid);
}

// The mesh owns the attached struct but stores just the name of its table, so the table is looked
// up again to destroy it. Both fields end up null, which makes a second call harmless.
void destroyUserData(GMesh *mesh)
{
	if (mesh->userdata) {
		ParseTable *pti = mesh->userdata_type ? ParserFindTableByName(mesh->userdata_type) : NULL;
		// clang-format off
		assertmsg(pti, "gmesh: the attached struct's field table is not registered");
		// clang-format on
		if (pti)
			StructDestroyVoid(pti, mesh->userdata);
	}
	mesh->userdata = NULL;
	mesh->userdata_type = NULL;
}

// Welding hook for gmeshCopy_dbg; null until gmeshSetCopyWeldFunc sets one.
GMeshCopyWeldFunc gCopyWeld;

} // namespace

// Brings the allocated streams in line with the bits: a missing one gets room for vert_max
// vertices, and one whose bit is gone is freed. While there is no capacity the bits are just
// recorded, and gmeshSetVertCount_dbg allocates later.
void gmeshSetUsageBits_dbg(GMesh *mesh, int usagebits, const char *file, int line)
{
	recordSite(mesh, file, line);
	if (usagebits == mesh->usagebits)
		return;
	mesh->usagebits = usagebits;
	if (!mesh->vert_max)
		return;
	for (int i = 0; i < kStreamCount; i++) {
		const GMeshStream &s = kStreams[i];
		void *&p = streamPtr(mesh, s);
		if ((usagebits & s.bit) && !p) {
			// The new stream is not cleared, so code that turns a bit on for a mesh with vertices
			// has to fill it, as copySecondStream does.
			p = memTrackMalloc((size_t)mesh->vert_max * streamElemSize(mesh, s), MEMTRACK_BLOCK_ORDINARY,
				mesh->alloc_file, mesh->alloc_line);
		} else if (!(usagebits & s.bit) && p) {
			memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
			p = NULL;
		}
	}
	if (!(usagebits & USE_USERDATA))
		destroyUserData(mesh);
}

void gmeshClearUsageBits(GMesh *mesh, int bits)
{
	gmeshSetUsageBits_dbg(mesh, mesh->usagebits & ~bits, __FILE__, __LINE__);
}

// Bone weights and bonemats share a bit, so both rows count: 16 + 8 = 24 bytes. Positions, normals
// and tex1s together give 12 + 12 + 8 = 32.
int gmeshGetVertexSize(const GMesh *mesh)
{
	int size = 0;
	for (int i = 0; i < kStreamCount; i++) {
		const GMeshStream &s = kStreams[i];
		if (mesh->usagebits & s.bit)
			size += s.elemSize ? s.elemSize : mesh->varcolor_size;
	}
	return size;
}

// Grows to twice the requested count, so appending one vertex at a time reallocates rarely: counts
// 1, 3 and 7 raise the capacity to 2, 6 and 14. Shrinking keeps the memory and its old contents.
void gmeshSetVertCount_dbg(GMesh *mesh, int count, const char *file, int line)
{
	recordSite(mesh, file, line);
	if (count > mesh->vert_max) {
		int oldMax = mesh->vert_max;
		int newMax = 2 * count;
		for (int i = 0; i < kStreamCount; i++) {
			const GMeshStream &s = kStreams[i];
			if (!(mesh->usagebits & s.bit))
				continue;
			size_t elem = streamElemSize(mesh, s);
			void *&p = streamPtr(mesh, s);
			// A stream that has no memory yet is null here, which the realloc treats as a first
			// allocation.
			p = memTrackRealloc(p, (size_t)newMax * elem, MEMTRACK_BLOCK_ORDINARY, mesh->alloc_file, mesh->alloc_line);
			memset((char *)p + (size_t)oldMax * elem, 0, (size_t)(newMax - oldMax) * elem);
		}
		mesh->vert_max = newMax;
	}
	mesh->vert_count = count;
	freeGrid(mesh);
}

// Sets the exact capacity and leaves tri_count alone; the doubling for repeated appends is done in
// gmeshSetTriCount_dbg.
void gmeshReserveTris_dbg(GMesh *mesh, int capacity, const char *file, int line)
{
	recordSite(mesh, file, line);
	if (mesh->tri_max >= capacity)
		return;
	int oldMax = mesh->tri_max;
	mesh->tris = (GTriangle *)memTrackRealloc(mesh->tris, (size_t)capacity * sizeof(GTriangle), MEMTRACK_BLOCK_ORDINARY,
		mesh->alloc_file, mesh->alloc_line);
	memset(mesh->tris + oldMax, 0, (size_t)(capacity - oldMax) * sizeof(GTriangle));
	mesh->tri_max = capacity;
}

void gmeshSetTriCount_dbg(GMesh *mesh, int count, const char *file, int line)
{
	if (count > mesh->tri_max)
		gmeshReserveTris_dbg(mesh, 2 * count, file, line);
	mesh->tri_count = count;
	freeGrid(mesh);
}

void gmeshSetVarColorSize_dbg(GMesh *mesh, int size, const char *file, int line)
{
	recordSite(mesh, file, line);
	int oldSize = mesh->varcolor_size;
	mesh->varcolor_size = size;
	if (size == oldSize || !mesh->vert_max || !(mesh->usagebits & USE_VARCOLORS))
		return;
	// Vertex v moves from v * oldSize to v * size, so the bytes are copied vertex by vertex into a
	// zeroed block. Going from 4 to 6 bytes keeps 4 and leaves 2 zero; going from 6 to 4 drops the
	// last 2.
	uint8_t *fresh = (uint8_t *)memTrackCalloc((size_t)mesh->vert_max, (size_t)size, MEMTRACK_BLOCK_ORDINARY,
		mesh->alloc_file, mesh->alloc_line);
	if (mesh->varcolors) {
		int keep = oldSize < size ? oldSize : size;
		for (int v = 0; v < mesh->vert_count; v++)
			memcpy(fresh + (size_t)v * size, mesh->varcolors + (size_t)v * oldSize, (size_t)keep);
		memTrackFree(mesh->varcolors, MEMTRACK_BLOCK_ORDINARY);
	}
	mesh->varcolors = fresh;
}

namespace {

// Fills a second stream of mesh from the second stream of source, or from its primary one when
// there is no second. Meshes with different vertex counts are left untouched.
void copySecondStream(GMesh *mesh, const GMesh *source, int bit, size_t dstOffset, const void *primary,
	const void *second, size_t elem, const char *file, int line)
{
	if (!mesh || !source || mesh->vert_count != source->vert_count || (!primary && !second))
		return;
	gmeshSetUsageBits_dbg(mesh, mesh->usagebits | bit, file, line);
	// Read after the usage bits are set, because that call may just have allocated the stream.
	void *dst = *(void **)((char *)mesh + dstOffset);
	if (dst && mesh->vert_count)
		memcpy(dst, second ? second : primary, (size_t)mesh->vert_count * elem);
}

} // namespace

void gmeshCopyPositions2_dbg(GMesh *mesh, const GMesh *source, const char *file, int line)
{
	if (source)
		copySecondStream(mesh, source, USE_POSITIONS2, offsetof(GMesh, positions2), source->positions,
			source->positions2, sizeof(Vec3), file, line);
}

void gmeshCopyNormals2_dbg(GMesh *mesh, const GMesh *source, const char *file, int line)
{
	if (source)
		copySecondStream(mesh, source, USE_NORMALS2, offsetof(GMesh, normals2), source->normals, source->normals2,
			sizeof(Vec3), file, line);
}

void gmeshCopyTex2s(GMesh *mesh, const GMesh *source)
{
	if (source)
		copySecondStream(mesh, source, USE_TEX2S, offsetof(GMesh, tex2s), source->tex1s, source->tex2s, sizeof(Vec2),
			__FILE__, __LINE__);
}

// The mesh gets its own copy, so structptr stays with the caller. The table is remembered by name
// and must still be registered under it when the copy is destroyed.
void gmeshAttachUserData(GMesh *mesh, ParseTable *pti, const void *structptr)
{
	destroyUserData(mesh);
	mesh->usagebits |= USE_USERDATA;
	void *copy = StructCreate(pti);
	StructCopyVoid(pti, structptr, copy, 0, 0, 0);
	mesh->userdata = copy;
	mesh->userdata_type = ParserGetTableName(pti);
}

void gmeshSetAverageNormals(GMesh *mesh, int flag) { mesh->average_normals = flag ? 1 : 0; }

// The final memset also resets the bits, capacities, varcolor_size, average_normals and the
// recorded site, so the mesh can be filled again like a new one. The GMesh itself is not freed.
void gmeshFreeData(GMesh *mesh)
{
	if (!mesh)
		return;
	for (int i = 0; i < kStreamCount; i++) {
		void *&p = streamPtr(mesh, kStreams[i]);
		if (p)
			memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	}
	if (mesh->tris)
		memTrackFree(mesh->tris, MEMTRACK_BLOCK_ORDINARY);
	freeGrid(mesh);
	destroyUserData(mesh);
	memset(mesh, 0, sizeof(*mesh));
}

// The GMesh must have been allocated through memTrack, because the struct is freed along with its
// contents.
void gmeshDestroy(GMesh *mesh)
{
	if (!mesh)
		return;
	gmeshFreeData(mesh);
	memTrackFree(mesh, MEMTRACK_BLOCK_ORDINARY);
}

// Returns the former hook so that a caller can put it back.
GMeshCopyWeldFunc gmeshSetCopyWeldFunc(GMeshCopyWeldFunc fn)
{
	GMeshCopyWeldFunc before = gCopyWeld;
	gCopyWeld = fn;
	return before;
}

void gmeshCopy_dbg(GMesh *dst, const GMesh *src, int weld, const char *file, int line)
{
	if (dst == src)
		return; // freeing the destination would free the source
	gmeshFreeData(dst);
	dst->alloc_file = file;
	dst->alloc_line = line;
	// The order matters: while vert_max is 0 this records the bits only, the count calls then
	// allocate the streams, and the varcolor stream gets its final element size before the loop
	// below copies with it.
	gmeshSetUsageBits_dbg(dst, src->usagebits, file, line);
	gmeshSetTriCount_dbg(dst, src->tri_count, file, line);
	gmeshSetVertCount_dbg(dst, src->vert_count, file, line);
	gmeshSetVarColorSize_dbg(dst, src->varcolor_size, file, line);
	for (int i = 0; i < kStreamCount; i++) {
		const GMeshStream &s = kStreams[i];
		const void *from = streamPtr(src, s);
		void *to = streamPtr(dst, s);
		if (from && to && src->vert_count)
			memcpy(to, from, (size_t)src->vert_count * streamElemSize(dst, s));
	}
	if (src->tri_count)
		memcpy(dst->tris, src->tris, (size_t)src->tri_count * sizeof(GTriangle));
	if (weld) {
		// clang-format off
		assertmsg(gCopyWeld, "gmeshCopy: no welding is linked in; the copy stays unwelded");
		// clang-format on
		if (gCopyWeld)
			gCopyWeld(dst, dst->alloc_file, dst->alloc_line);
	}
}

// Works on raw bytes, so a coordinate that differs by mere rounding gives another checksum.
// gmeshCompare allows for that.
uint32_t gmeshHash(const GMesh *mesh)
{
	cryptAdler32Init();
	cryptAdler32Update(&mesh->usagebits, 4);
	cryptAdler32Update(&mesh->tri_count, 4);
	cryptAdler32Update(&mesh->vert_count, 4);
	for (int i = 0; i < kHashedStreams; i++) {
		const void *p = streamPtr(mesh, kStreams[i]);
		if (p && mesh->vert_count)
			cryptAdler32Update(p, mesh->vert_count * kStreams[i].elemSize);
	}
	for (int t = 0; t < mesh->tri_count; t++) {
		// Corners and tex_id go in separately, which keeps padding bytes of GTriangle out of the
		// checksum.
		cryptAdler32Update(mesh->tris[t].idx, (int)sizeof(mesh->tris[t].idx));
		cryptAdler32Update(&mesh->tris[t].tex_id, (int)sizeof(mesh->tris[t].tex_id));
	}
	return cryptAdler32Final();
}

namespace {

const float kPointTolerance = 0.0005f;
const float kTexTolerance = 0.001f;

bool sameVec3Stream(const Vec3 *a, const Vec3 *b, int n)
{
	if (!a || !b)
		return a == b;
	// The negated <= makes a NaN distance count as a difference.
	for (int i = 0; i < n; i++)
		if (!(distanceVec3(a[i], b[i]) <= kPointTolerance))
			return false;
	return true;
}

bool sameVec2Stream(const Vec2 *a, const Vec2 *b, int n)
{
	if (!a || !b)
		return a == b;
	for (int i = 0; i < n; i++) {
		float du = a[i][0] - b[i][0], dv = a[i][1] - b[i][1];
		if (!(du < kTexTolerance && du > -kTexTolerance && dv < kTexTolerance && dv > -kTexTolerance))
			return false;
	}
	return true;
}

bool sameWeights(const Vec4 *a, const Vec4 *b, int n)
{
	if (!a || !b)
		return a == b;
	// The four weights are judged together by their squared distance, not one by one.
	for (int i = 0; i < n; i++) {
		float d2 = 0;
		for (int k = 0; k < 4; k++) {
			float d = a[i][k] - b[i][k];
			d2 += d * d;
		}
		if (!(d2 <= vec3NearEqualEpsilon))
			return false;
	}
	return true;
}

bool sameBytes(const void *a, const void *b, size_t n)
{
	if (!a || !b)
		return a == b;
	return memcmp(a, b, n) == 0;
}

} // namespace

// Counts come first, then the checksum. A match is taken as equality; a mismatch only says that
// some bytes differ, so the streams are then compared with small tolerances. Varcolors enter
// neither step. Vertices and triangles must stand in the same order in both meshes.
bool gmeshCompare(const GMesh *a, const GMesh *b)
{
	if (a->usagebits != b->usagebits || a->tri_count != b->tri_count || a->vert_count != b->vert_count)
		return false;
	if (gmeshHash(a) == gmeshHash(b))
		return true;
	int n = a->vert_count;
	if (n) {
		const Vec3 *const va[] = {a->positions, a->positions2, a->normals, a->normals2, a->binormals, a->tangents};
		const Vec3 *const vb[] = {b->positions, b->positions2, b->normals, b->normals2, b->binormals, b->tangents};
		// With equal usage bits, a stream that a has and b lacks is a difference; the null test
		// inside sameVec3Stream reports it.
		for (int i = 0; i < 6; i++)
			if (va[i] && !sameVec3Stream(va[i], vb[i], n))
				return false;
		if (a->tex1s && !sameVec2Stream(a->tex1s, b->tex1s, n))
			return false;
		if (a->tex2s && !sameVec2Stream(a->tex2s, b->tex2s, n))
			return false;
		if (a->boneweights && !sameWeights(a->boneweights, b->boneweights, n))
			return false;
		if (a->bonemats && !sameBytes(a->bonemats, b->bonemats, (size_t)n * sizeof(a->bonemats[0])))
			return false;
		if (a->colors && !sameBytes(a->colors, b->colors, (size_t)n * sizeof(a->colors[0])))
			return false;
	}
	for (int t = 0; t < a->tri_count; t++) {
		const GTriangle &ta = a->tris[t], &tb = b->tris[t];
		if (ta.idx[0] != tb.idx[0] || ta.idx[1] != tb.idx[1] || ta.idx[2] != tb.idx[2] || ta.tex_id != tb.tex_id)
			return false;
	}
	return true;
}

// Turns (0, 1, 2) into (2, 1, 0), which flips the side the triangle faces. Normals are not
// touched.
void gmeshReverseWinding(GMesh *mesh)
{
	for (int t = 0; t < mesh->tri_count; t++) {
		int first = mesh->tris[t].idx[0];
		mesh->tris[t].idx[0] = mesh->tris[t].idx[2];
		mesh->tris[t].idx[2] = first;
	}
}

// One more than the highest tex_id, not the number of distinct ids: ids 0 and 5 give 6, and a mesh
// without triangles gives 1.
int gmeshGetTexIdCount(const GMesh *mesh)
{
	int top = 0;
	for (int t = 0; t < mesh->tri_count; t++)
		if (mesh->tris[t].tex_id > top)
			top = mesh->tris[t].tex_id;
	return top + 1;
}

// ---- Vertices, triangles and welding ------------------------------------------

namespace {

const float kNormalCos2 = 0.9801f;      // cos² of about 8.1 degrees
const float kBasisCos2 = 0.49999037f;   // cos² of about 45 degrees

bool nearSamePointVec3(const Vec3 a, const Vec3 b) { return distanceVec3(a, b) <= kPointTolerance; }

// dot(a, b) >= |a| |b| sqrt(cos2); a zero vector only matches a vector of
// the same (zero) squared length.
bool sameDirectionVec3(const Vec3 a, const Vec3 b, float cos2)
{
	float la = lengthSquaredVec3(a), lb = lengthSquaredVec3(b);
	if (la == 0.0f || lb == 0.0f)
		return la == lb;
	// Scaling the limit by both lengths lets vectors of different length be compared by direction:
	// (0, 0, 3) against (0, 0, 1) with kNormalCos2 tests 3 >= sqrt(0.9801 * 9) = 2.97.
	return dotVec3(a, b) >= sqrtf(cos2 * la * lb);
}

bool nearSameF32(float a, float b, float tolerance)
{
	float d = a - b;
	return d < tolerance && d > -tolerance;
}

bool nearSameVec2(const Vec2 a, const Vec2 b)
{
	return nearSameF32(a[0], b[0], kTexTolerance) && nearSameF32(a[1], b[1], kTexTolerance);
}

float colorByteToF32(uint8_t c) { return c * (1.0f / 255.0f); }

void vec4FromColor(const uint8_t *c, Vec4 out)
{
	for (int k = 0; k < 4; k++)
		out[k] = colorByteToF32(c[k]);
}

// Cell coordinate on one axis: trunc(p / 8) brought into 0..19.
int vertHashAxis(float p)
{
	float q = p * 0.125f;
	if (!(q > -2.0e9f && q < 2.0e9f))
		return 0; // beyond int range (or NaN): wrapped position is meaningless anyway
	// The remainder keeps the sign, so negative cells are lifted by 20: p = -9 gives -1.125,
	// truncates to -1 and lands in 19. p = 170 gives 21 and wraps to 1.
	int c = (int)q % 20;
	return c < 0 ? c + 20 : c;
}

void addIntoVec3(Vec3 *stream, int v, const float *add)
{
	if (stream && add)
		addVec3(stream[v], add, stream[v]);
}

// A null stream or source is skipped, so a vertex keeps the bytes already in a stream for which
// the caller has no value.
void copyInto(void *stream, int v, const void *from, size_t elem)
{
	if (stream && from)
		memcpy((char *)stream + (size_t)v * elem, from, elem);
}

bool validVert(const GMesh *mesh, int v) { return v >= 0 && v < mesh->vert_count; }

// Also serves as the test for dead triangles, whose corners of -1 fail it.
bool validTriCorners(const GMesh *mesh, const GTriangle &t)
{
	return validVert(mesh, t.idx[0]) && validVert(mesh, t.idx[1]) && validVert(mesh, t.idx[2]);
}

void normalizeStream(Vec3 *stream, int n)
{
	if (stream)
		for (int i = 0; i < n; i++)
			normalizeVec3(stream[i]);
}

} // namespace

// Combines three axes of 20 cells into 0..7999; (9, -9, 0) falls into 19 * 20 + 1 = 381. Distant
// points can share a cell through the wrap, so a candidate still has to pass gmeshVertMatches.
int gmeshVertHashCell(const Vec3 pos)
{
	return vertHashAxis(pos[2]) * 400 + vertHashAxis(pos[1]) * 20 + vertHashAxis(pos[0]);
}

// Hands out the address of the slot, since ea32Push takes the array by address and may have to
// replace it.
int **gmeshVertHashGetCell(GMeshVertHash *hash, const Vec3 pos) { return &hash->cells[gmeshVertHashCell(pos)]; }

void gmeshVertHashAdd(GMeshVertHash *hash, const Vec3 pos, int vert)
{
	ea32Push(gmeshVertHashGetCell(hash, pos), vert);
}

void gmeshVertHashFree(GMeshVertHash *hash)
{
	for (int i = 0; i < GMESH_VERT_HASH_CELLS; i++)
		ea32Destroy(&hash->cells[i]);
}

// An attribute counts only if the mesh has the stream and the caller passed a value, so a null
// argument matches anything. Positions, directions and texture coordinates have tolerances, while
// colour bytes must be identical. ignoreColors skips varcolors as well, and ignoreAlpha leaves out
// the fourth colour byte.
bool gmeshVertMatches(const GMesh *mesh, int vert, const Vec3 pos, const Vec3 pos2, const Vec3 norm,
	const Vec3 norm2, const Vec3 binorm, const Vec3 tangent, const Vec2 tex1, const Vec2 tex2,
	const uint8_t *color, const uint8_t *varcolor, int ignoreColors, int ignoreAlpha)
{
	if (mesh->positions && pos && !nearSamePointVec3(mesh->positions[vert], pos))
		return false;
	if (mesh->positions2 && pos2 && !nearSamePointVec3(mesh->positions2[vert], pos2))
		return false;
	if (mesh->normals && norm && !sameDirectionVec3(mesh->normals[vert], norm, kNormalCos2))
		return false;
	if (mesh->normals2 && norm2 && !sameDirectionVec3(mesh->normals2[vert], norm2, kNormalCos2))
		return false;
	if (mesh->binormals && binorm && !sameDirectionVec3(mesh->binormals[vert], binorm, kBasisCos2))
		return false;
	if (mesh->tangents && tangent && !sameDirectionVec3(mesh->tangents[vert], tangent, kBasisCos2))
		return false;
	if (mesh->tex1s && tex1 && !nearSameVec2(mesh->tex1s[vert], tex1))
		return false;
	if (mesh->tex2s && tex2 && !nearSameVec2(mesh->tex2s[vert], tex2))
		return false;
	if (ignoreColors)
		return true;
	if (mesh->colors && color && memcmp(mesh->colors[vert], color, ignoreAlpha ? 3 : 4) != 0)
		return false;
	if (mesh->varcolors && varcolor &&
		memcmp(mesh->varcolors + (size_t)vert * mesh->varcolor_size, varcolor, (size_t)mesh->varcolor_size) != 0)
		return false;
	return true;
}

// Returns a matching vertex when search is set and one exists, otherwise a newly appended one. The
// attribute pointers must not lead into this mesh's own streams, since the append can reallocate
// them before they are read.
int gmeshAddVertInternal(GMesh *mesh, const Vec3 pos, const Vec3 pos2, const Vec3 norm, const Vec3 norm2,
	const Vec3 binorm, const Vec3 tangent, const Vec2 tex1, const Vec2 tex2, const uint8_t *color,
	const uint8_t *varcolor, const Vec4 boneweights, const uint16_t *bonemats, int search, int ignoreColors,
	int ignoreAlpha, GMeshVertHash *hash)
{
	// With a hash, the candidates are the vertices in the position's cell. Without a hash or
	// without positions, the search goes over the whole mesh.
	if (search && hash && mesh->positions && pos) {
		int *cell = *gmeshVertHashGetCell(hash, pos);
		for (int k = 0; k < ea32Size(&cell); k++) {
			int v = cell[k];
			if (!gmeshVertMatches(mesh, v, pos, pos2, norm, norm2, binorm, tangent, tex1, tex2, color, varcolor,
					ignoreColors, ignoreAlpha))
				continue;
			// The sums build up in place and are normalised at the end of gmeshMerge_dbg. Later
			// candidates meet the running sum, which works because sameDirectionVec3 does not
			// depend on length.
			if (mesh->average_normals) {
				addIntoVec3(mesh->normals, v, norm);
				addIntoVec3(mesh->binormals, v, binorm);
				addIntoVec3(mesh->tangents, v, tangent);
			}
			return v;
		}
	} else if (search) {
		for (int v = 0; v < mesh->vert_count; v++)
			if (gmeshVertMatches(mesh, v, pos, pos2, norm, norm2, binorm, tangent, tex1, tex2, color, varcolor,
					ignoreColors, ignoreAlpha))
				return v;
	}
	freeGrid(mesh);
	int v = mesh->vert_count;
	gmeshSetVertCount_dbg(mesh, v + 1, __FILE__, __LINE__);
	copyInto(mesh->positions, v, pos, sizeof(Vec3));
	copyInto(mesh->positions2, v, pos2, sizeof(Vec3));
	copyInto(mesh->normals, v, norm, sizeof(Vec3));
	copyInto(mesh->normals2, v, norm2, sizeof(Vec3));
	copyInto(mesh->binormals, v, binorm, sizeof(Vec3));
	copyInto(mesh->tangents, v, tangent, sizeof(Vec3));
	copyInto(mesh->tex1s, v, tex1, sizeof(Vec2));
	copyInto(mesh->tex2s, v, tex2, sizeof(Vec2));
	copyInto(mesh->boneweights, v, boneweights, sizeof(Vec4));
	copyInto(mesh->bonemats, v, bonemats, sizeof(mesh->bonemats[0]));
	copyInto(mesh->colors, v, color, sizeof(mesh->colors[0]));
	copyInto(mesh->varcolors, v, varcolor, (size_t)mesh->varcolor_size);
	// Entered at once, so that the next corners can weld to this vertex.
	if (search && hash && pos)
		gmeshVertHashAdd(hash, pos, v);
	return v;
}

int gmeshAddVert(GMesh *mesh, const Vec3 pos, const Vec3 pos2, const Vec3 norm, const Vec3 norm2,
	const Vec3 binorm, const Vec3 tangent, const Vec2 tex1, const Vec2 tex2, const uint8_t *color,
	const uint8_t *varcolor, const Vec4 boneweights, const uint16_t *bonemats, int search, int ignoreColors,
	int ignoreAlpha)
{
	return gmeshAddVertInternal(mesh, pos, pos2, norm, norm2, binorm, tangent, tex1, tex2, color, varcolor,
		boneweights, bonemats, search, ignoreColors, ignoreAlpha, NULL);
}

int gmeshAddVertSimple(GMesh *mesh, const Vec3 pos, const Vec3 norm, const Vec2 tex1, const uint8_t *color,
	const Vec4 boneweights, const uint16_t *bonemats, int search, int ignoreColors, int ignoreAlpha)
{
	return gmeshAddVertInternal(mesh, pos, NULL, norm, NULL, NULL, NULL, tex1, NULL, color, NULL, boneweights,
		bonemats, search, ignoreColors, ignoreAlpha, NULL);
}

// Appends a vertex between a and b: t = 0 gives the position of a, t = 1 that of b. Both indices
// must be valid. It does not search, so the result is a new index.
int gmeshAddInterpolatedVert(GMesh *mesh, int a, int b, float t)
{
	// The attributes are copied out first: appending may move the streams.
	Vec3 v3[6];
	Vec2 v2[2];
	Vec4 weights;
	uint16_t bones[4];
	uint8_t color[4];
	const Vec3 *const s3[6] = {mesh->positions, mesh->positions2, mesh->normals, mesh->normals2, mesh->binormals,
		mesh->tangents};
	const Vec2 *const s2[2] = {mesh->tex1s, mesh->tex2s};
	float u = 1.0f - t;
	for (int i = 0; i < 6; i++)
		if (s3[i])
			for (int k = 0; k < 3; k++)
				v3[i][k] = s3[i][a][k] * u + s3[i][b][k] * t;
	for (int i = 0; i < 2; i++)
		if (s2[i])
			for (int k = 0; k < 2; k++)
				v2[i][k] = s2[i][a][k] * u + s2[i][b][k] * t;
	if (mesh->colors) {
		Vec4 ca, cb, c;
		vec4FromColor(mesh->colors[a], ca);
		vec4FromColor(mesh->colors[b], cb);
		for (int k = 0; k < 4; k++)
			c[k] = ca[k] * u + cb[k] * t;
		Color packed = colorFromVec4(c);
		color[0] = packed.r, color[1] = packed.g, color[2] = packed.b, color[3] = packed.a;
	}
	// Weights and bonemats are both taken from a, so the weights stay with the bonemats they
	// belong to.
	if (mesh->boneweights)
		copyVec4(mesh->boneweights[a], weights);
	if (mesh->bonemats)
		memcpy(bones, mesh->bonemats[a], sizeof(bones));
	uint8_t localVar[64];
	uint8_t *var = NULL;
	if (mesh->varcolors) {
		size_t n = (size_t)mesh->varcolor_size;
		// Elements of up to 64 bytes use the stack buffer. A larger one comes from the scratch
		// stack and is freed once the vertex has been added.
		var = n <= sizeof(localVar) ? localVar : (uint8_t *)ScratchAllocUninit((uint32_t)n);
		const uint8_t *va = mesh->varcolors + (size_t)a * n, *vb = mesh->varcolors + (size_t)b * n;
		for (size_t k = 0; k < n; k++)
			var[k] = (uint8_t)((va[k] + vb[k]) / 2);
	}
	int v = gmeshAddVertInternal(mesh, s3[0] ? v3[0] : NULL, s3[1] ? v3[1] : NULL, s3[2] ? v3[2] : NULL,
		s3[3] ? v3[3] : NULL, s3[4] ? v3[4] : NULL, s3[5] ? v3[5] : NULL, s2[0] ? v2[0] : NULL, s2[1] ? v2[1] : NULL,
		mesh->colors ? color : NULL, var, mesh->boneweights ? weights : NULL, mesh->bonemats ? bones : NULL, 0, 0, 0,
		NULL);
	if (var && var != localVar)
		ScratchFree(var);
	return v;
}

// The three rotations of a triangle are the same triangle, the mirrored order is not: (0, 1, 2)
// matches (1, 2, 0) and (2, 0, 1), but not (0, 2, 1).
bool gmeshTriMatches(const GMesh *mesh, int tri, int i0, int i1, int i2, int tex_id)
{
	const GTriangle &t = mesh->tris[tri];
	// The id is cut to 16 bits just as gmeshAddTri stores it, so 65537 matches a stored 1.
	if (t.tex_id != (uint16_t)tex_id)
		return false;
	const int *x = t.idx;
	return (x[0] == i0 && x[1] == i1 && x[2] == i2) || (x[0] == i1 && x[1] == i2 && x[2] == i0) ||
		(x[0] == i2 && x[1] == i0 && x[2] == i1);
}

// With search set, a triangle that is already there is returned instead of being added twice. That
// costs a pass over the triangles for each call.
int gmeshAddTri(GMesh *mesh, int i0, int i1, int i2, int tex_id, int search)
{
	if (search)
		for (int t = 0; t < mesh->tri_count; t++)
			if (gmeshTriMatches(mesh, t, i0, i1, i2, tex_id))
				return t;
	freeGrid(mesh);
	int t = mesh->tri_count;
	gmeshSetTriCount_dbg(mesh, t + 1, __FILE__, __LINE__);
	GTriangle &tri = mesh->tris[t];
	tri.idx[0] = i0;
	tri.idx[1] = i1;
	tri.idx[2] = i2;
	tri.tex_id = (uint16_t)tex_id;
	return t;
}

// Closes the gap and keeps the order, so triangles after this one move down by one index.
// gmeshKillTri is the choice where indices must stay put.
void gmeshRemoveTri(GMesh *mesh, int tri)
{
	if (tri < 0 || tri >= mesh->tri_count)
		return;
	freeGrid(mesh);
	memmove(mesh->tris + tri, mesh->tris + tri + 1, (size_t)(mesh->tri_count - tri - 1) * sizeof(GTriangle));
	mesh->tri_count--;
}

void gmeshKillTri(GMesh *mesh, int tri)
{
	if (tri < 0 || tri >= mesh->tri_count)
		return; // would write outside the triangles
	GTriangle &t = mesh->tris[tri];
	// Corners of -1 are what validTriCorners rejects, so the merge, the hull and the UV density
	// skip this slot.
	t.idx[0] = t.idx[1] = t.idx[2] = -1;
	t.tex_id = 0xFFFF;
}

// Redirects corners only: the vertex itself stays in the streams, and a triangle that ends up with
// two equal corners is not removed.
void gmeshReplaceVertIndex(GMesh *mesh, int from, int to)
{
	if (!validVert(mesh, from) || !validVert(mesh, to))
		return;
	freeGrid(mesh);
	for (int t = 0; t < mesh->tri_count; t++)
		for (int k = 0; k < 3; k++)
			if (mesh->tris[t].idx[k] == from)
				mesh->tris[t].idx[k] = to;
}

void gmeshReplaceTriVertIndex(GMesh *mesh, int tri, int from, int to)
{
	if (!validVert(mesh, from) || !validVert(mesh, to) || tri < 0 || tri >= mesh->tri_count)
		return;
	freeGrid(mesh);
	for (int k = 0; k < 3; k++)
		if (mesh->tris[tri].idx[k] == from)
			mesh->tris[tri].idx[k] = to;
}

// Degenerate means two corners within the point tolerance, or three points on a line parallel to
// an axis. (0,0,0), (1,0,0), (2,0,0) agree in y and z, so sameAxes is 2.
bool triPointsDegenerate(const Vec3 p0, const Vec3 p1, const Vec3 p2)
{
	if (nearSamePointVec3(p0, p1) || nearSamePointVec3(p1, p2) || nearSamePointVec3(p0, p2))
		return true;
	int sameAxes = 0;
	for (int k = 0; k < 3; k++)
		sameAxes += p0[k] == p1[k] && p1[k] == p2[k];
	return sameAxes >= 2;
}

// Goes by the triangles of src, so vertices that no triangle uses and triangles that are dead or
// degenerate do not reach dst. Without weld each corner becomes a vertex of its own: a quad of two
// triangles adds 6. With weld its matching corners collapse and 4 remain.
void gmeshMerge_dbg(GMesh *dst, const GMesh *src, int weld, int searchTris, int ignoreColors, int ignoreAlpha,
	const char *file, int line)
{
	recordSite(dst, file, line);
	// Has to be read before the usage bits change. If the position stream is created just below,
	// the vertices already in dst have no meaningful position and must not enter the hash.
	bool hadPositions = dst->positions != NULL;
	gmeshSetUsageBits_dbg(dst, dst->usagebits | src->usagebits, file, line);
	gmeshSetVarColorSize_dbg(dst, src->varcolor_size, file, line);
	// An empty destination gets the hash as well, so that welding into a fresh
	// mesh looks only in the position's cell too.
	GMeshVertHash *hash = NULL;
	if (weld && (dst->usagebits & USE_POSITIONS)) {
		hash = (GMeshVertHash *)memTrackCalloc(1, sizeof(*hash), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		for (int v = 0; hadPositions && v < dst->vert_count; v++)
			gmeshVertHashAdd(hash, dst->positions[v], v);
	}
	for (int t = 0; t < src->tri_count; t++) {
		const GTriangle &tri = src->tris[t];
		if (!validTriCorners(src, tri))
			continue;
		if (src->positions &&
			triPointsDegenerate(src->positions[tri.idx[0]], src->positions[tri.idx[1]], src->positions[tri.idx[2]]))
			continue;
		int corner[3];
		for (int k = 0; k < 3; k++) {
			int v = tri.idx[k];
			// A stream that src lacks is passed as null, so it neither prevents a match nor
			// overwrites anything in dst.
			corner[k] = gmeshAddVertInternal(dst, src->positions ? src->positions[v] : NULL, src->positions2 ? src->positions2[v] : NULL,
				src->normals ? src->normals[v] : NULL, src->normals2 ? src->normals2[v] : NULL,
				src->binormals ? src->binormals[v] : NULL, src->tangents ? src->tangents[v] : NULL,
				src->tex1s ? src->tex1s[v] : NULL, src->tex2s ? src->tex2s[v] : NULL,
				src->colors ? src->colors[v] : NULL,
				src->varcolors ? src->varcolors + (size_t)v * src->varcolor_size : NULL,
				src->boneweights ? src->boneweights[v] : NULL, src->bonemats ? src->bonemats[v] : NULL, weld,
				ignoreColors, ignoreAlpha, hash);
		}
		gmeshAddTri(dst, corner[0], corner[1], corner[2], tri.tex_id, searchTris);
	}
	// Welding summed the directions of matching corners, so they are brought back to unit length
	// here.
	if (dst->average_normals) {
		normalizeStream(dst->normals, dst->vert_count);
		normalizeStream(dst->binormals, dst->vert_count);
		normalizeStream(dst->tangents, dst->vert_count);
	}
	if (hash) {
		gmeshVertHashFree(hash);
		memTrackFree(hash, MEMTRACK_BLOCK_ORDINARY);
	}
}

namespace {

// Welds or unwelds by merging the mesh into an empty one and putting the result in its place. Dead
// and degenerate triangles and unused vertices are lost on the way, and indices held by a caller
// no longer apply. A mesh without positions is left as it is.
void rebuildMerged(GMesh *mesh, int weld, int searchTris, int ignoreColors, int ignoreAlpha, const char *file,
	int line)
{
	if (!mesh->positions)
		return;
	GMesh temp = {};
	temp.average_normals = mesh->average_normals;
	gmeshMerge_dbg(&temp, mesh, weld, searchTris, ignoreColors, ignoreAlpha, file, line);
	// The attached struct moves over rather than being destroyed with the
	// old streams.
	temp.userdata = mesh->userdata;
	temp.userdata_type = mesh->userdata_type;
	mesh->userdata = NULL;
	mesh->userdata_type = NULL;
	// The old streams are freed first; the assignment then hands the allocations of temp to mesh,
	// so temp must not be freed afterwards.
	gmeshFreeData(mesh);
	*mesh = temp;
}

} // namespace

void gmeshWeld_dbg(GMesh *mesh, int searchTris, int ignoreColors, int ignoreAlpha, const char *file, int line)
{
	rebuildMerged(mesh, 1, searchTris, ignoreColors, ignoreAlpha, file, line);
}

// Gives each surviving triangle corner its own vertex, which gmeshAddTangentSpace_dbg uses to get
// one basis per corner.
void gmeshUnweld_dbg(GMesh *mesh, int searchTris, int ignoreColors, int ignoreAlpha, const char *file, int line)
{
	rebuildMerged(mesh, 0, searchTris, ignoreColors, ignoreAlpha, file, line);
}

// Returns the number of dead triangles, including those that were dead before the call. The slots
// stay, so tri_count and triangle indices do not change.
int gmeshKillDegenerateTris(GMesh *mesh)
{
	if (!mesh->positions)
		return 0;
	int dead = 0;
	for (int t = 0; t < mesh->tri_count; t++) {
		const GTriangle &tri = mesh->tris[t];
		if (!validTriCorners(mesh, tri)) {
			dead++; // dead already (or pointing outside the mesh: unusable)
			continue;
		}
		const int *x = tri.idx;
		if (!triPointsDegenerate(mesh->positions[x[0]], mesh->positions[x[1]], mesh->positions[x[2]]))
			continue;
		// With a second position set, the triangle must be degenerate in both to be killed, as it
		// may still have area in the other one.
		if (mesh->positions2 &&
			!triPointsDegenerate(mesh->positions2[x[0]], mesh->positions2[x[1]], mesh->positions2[x[2]]))
			continue;
		gmeshKillTri(mesh, t);
		dead++;
	}
	return dead;
}

// ---- Shapes, transforms and measures --------------------------------------------

namespace {

// Per corner: 0 takes the min coordinate, 1 the max.
const uint8_t kBoxCorners[8][3] = {
	{0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 1}, {0, 1, 0}, {1, 1, 0},
};
const uint8_t kBoxTris[12][3] = {
	{0, 2, 3}, {3, 1, 0}, {4, 5, 7}, {7, 6, 4}, {0, 1, 5}, {5, 4, 0},
	{1, 3, 7}, {7, 5, 1}, {3, 2, 6}, {6, 7, 3}, {2, 0, 4}, {4, 6, 2},
};

void vec3ExpandBounds(const Vec3 p, Vec3 boundsMin, Vec3 boundsMax)
{
	for (int k = 0; k < 3; k++) {
		if (p[k] < boundsMin[k])
			boundsMin[k] = p[k];
		if (p[k] > boundsMax[k])
			boundsMax[k] = p[k];
	}
}

// Directions must not pick up the translation, so just the 3x3 part is applied, and normalising
// removes the scale of the matrix. A result too short to normalise is stored as it is.
void transformDirs(Vec3 *stream, int n, const Mat4 mat)
{
	if (!stream)
		return;
	for (int i = 0; i < n; i++) {
		Vec3 d;
		mulVecMat3(mat, stream[i], d);
		normalizeVec3Len(d);
		copyVec3(d, stream[i]);
	}
}

void transformPoints(Vec3 *stream, int n, const Mat4 mat)
{
	if (!stream)
		return;
	for (int i = 0; i < n; i++) {
		Vec3 p;
		mulVecMat4(mat, stream[i], p);
		copyVec3(p, stream[i]);
	}
}

float distSquaredVec2(const Vec2 a, const Vec2 b)
{
	float du = a[0] - b[0], dv = a[1] - b[1];
	return du * du + dv * dv;
}

// The cross product is twice the area long, hence the quarter on its square: legs of 3 and 4 at a
// right angle give 144 * 0.25 = 36, the square of 6. Callers that need the area itself take the
// root.
float triangleAreaSquared(const Vec3 a, const Vec3 b, const Vec3 c)
{
	Vec3 e1, e2, n;
	subVec3(b, a, e1);
	subVec3(c, a, e2);
	crossVec3(e1, e2, n);
	return lengthSquaredVec3(n) * 0.25f;
}

float triangleAreaVec2(const Vec2 a, const Vec2 b, const Vec2 c)
{
	float cross = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
	return fabsf(cross) * 0.5f;
}

// A hull has a plane array exactly when it has planes.
bool validateGConvexHull(const GConvexHull *hull) { return (hull->count == 0) == (hull->planes == NULL); }

} // namespace

// Returns the length v had before. When the squared length is at or below HK_NORMALIZE_MIN, it
// returns 0 and leaves v unchanged, which avoids dividing by almost nothing.
float normalizeVec3Len(Vec3 v)
{
	float len2 = lengthSquaredVec3(v);
	if (len2 <= HK_NORMALIZE_MIN)
		return 0.0f;
	float len = sqrtf(len2);
	scaleVec3(v, 1.0f / len, v);
	return len;
}

// Replaces whatever the mesh held. The faces share 8 vertices; gmeshMakeTexturedBox_dbg needs 24,
// because normals and texture coordinates differ from face to face.
void gmeshMakeBox_dbg(GMesh *mesh, const Vec3 boxMin, const Vec3 boxMax, const Mat4 mat, const char *file, int line)
{
	gmeshFreeData(mesh);
	gmeshSetUsageBits_dbg(mesh, USE_POSITIONS, file, line);
	gmeshSetVertCount_dbg(mesh, 8, file, line);
	gmeshSetTriCount_dbg(mesh, 12, file, line);
	for (int c = 0; c < 8; c++) {
		Vec3 p;
		for (int k = 0; k < 3; k++)
			p[k] = kBoxCorners[c][k] ? boxMax[k] : boxMin[k];
		mulVecMat4(mat, p, mesh->positions[c]);
	}
	for (int t = 0; t < 12; t++) {
		for (int k = 0; k < 3; k++)
			mesh->tris[t].idx[k] = kBoxTris[t][k];
		mesh->tris[t].tex_id = 0;
	}
}

void gmeshMakeTexturedBox_dbg(GMesh *mesh, const Vec3 boxMin, const Vec3 boxMax, const char *file, int line)
{
	gmeshFreeData(mesh);
	gmeshSetUsageBits_dbg(mesh, USE_POSITIONS | USE_NORMALS | USE_TEX1S, file, line);
	// Reserves room: a count of 24 raises the capacity to 48, and going back to 0 keeps it, so the
	// appends below do not reallocate.
	gmeshSetVertCount_dbg(mesh, 24, file, line);
	gmeshSetVertCount_dbg(mesh, 0, file, line);
	gmeshReserveTris_dbg(mesh, 12, file, line);
	for (int a = 0; a < 3; a++) {
		// a is the axis the face looks along, and a1 and a2 are the other two in cyclic order: for
		// a = 1 they are 2 and 0.
		int a1 = (a + 1) % 3, a2 = (a + 2) % 3;
		for (int s = 0; s < 2; s++) {
			Vec3 n = {0, 0, 0};
			n[a] = s ? 1.0f : -1.0f;
			int corner[4];
			for (int u = 0; u < 2; u++) {
				for (int v = 0; v < 2; v++) {
					Vec3 p;
					p[a1] = u ? boxMax[a1] : boxMin[a1];
					p[a2] = v ? boxMax[a2] : boxMin[a2];
					p[a] = s ? boxMax[a] : boxMin[a];
					Vec2 uv = {(float)u, (float)v};
					corner[2 * u + v] = gmeshAddVertSimple(mesh, p, n, uv, NULL, NULL, NULL, 0, 0, 0);
				}
			}
			// Swapping the corners in pairs reverses the winding on the max side. The cross
			// product of a triangle's first two edges then points along n on both sides.
			if (s) {
				int c0 = corner[0], c2 = corner[2];
				corner[0] = corner[1], corner[1] = c0;
				corner[2] = corner[3], corner[3] = c2;
			}
			gmeshAddTri(mesh, corner[0], corner[1], corner[2], 0, 0);
			gmeshAddTri(mesh, corner[1], corner[3], corner[2], 0, 0);
		}
	}
}

void gmeshTransform(GMesh *mesh, const Mat4 mat)
{
	if (!mesh || !mat)
		return;
	freeGrid(mesh);
	int n = mesh->vert_count;
	transformPoints(mesh->positions, n, mat);
	transformPoints(mesh->positions2, n, mat);
	transformDirs(mesh->normals, n, mat);
	transformDirs(mesh->normals2, n, mat);
	transformDirs(mesh->binormals, n, mat);
	transformDirs(mesh->tangents, n, mat);
}

// Returns the radius of the sphere around mid that holds the box, half its diagonal: bounds
// (0,0,0) to (2,4,4) give mid (1,2,2) and 3. A mesh without positions or vertices gives zeros
// throughout.
float gmeshGetBounds(const GMesh *mesh, Vec3 boundsMin, Vec3 boundsMax, Vec3 mid)
{
	if (!(mesh->usagebits & USE_POSITIONS) || !mesh->positions || mesh->vert_count <= 0) {
		zeroVec3(boundsMin);
		zeroVec3(boundsMax);
		zeroVec3(mid);
		return 0.0f;
	}
	// Starting each bound far out on the wrong side lets the first vertex set both.
	setVec3(boundsMin, 8e16f, 8e16f, 8e16f);
	setVec3(boundsMax, -8e16f, -8e16f, -8e16f);
	for (int v = 0; v < mesh->vert_count; v++)
		vec3ExpandBounds(mesh->positions[v], boundsMin, boundsMax);
	for (int k = 0; k < 3; k++)
		mid[k] = (boundsMin[k] + boundsMax[k]) * 0.5f;
	return distanceVec3(mid, boundsMax);
}

// Each weight is the area of the triangle formed by point and the two other corners, over the
// whole area; the centroid gets a third for each. A bad index, a dead triangle or zero area leaves
// the weights at zero.
void gmeshGetBarycentric(const GMesh *mesh, int tri, const Vec3 point, Vec3 weights)
{
	zeroVec3(weights);
	if (tri < 0 || tri >= mesh->tri_count || !mesh->positions || !validTriCorners(mesh, mesh->tris[tri]))
		return;
	const int *x = mesh->tris[tri].idx;
	const float *p0 = mesh->positions[x[0]], *p1 = mesh->positions[x[1]], *p2 = mesh->positions[x[2]];
	float area = sqrtf(triangleAreaSquared(p0, p1, p2));
	if (area == 0.0f)
		return;
	weights[0] = sqrtf(triangleAreaSquared(point, p1, p2)) / area;
	weights[1] = sqrtf(triangleAreaSquared(point, p0, p2)) / area;
	weights[2] = sqrtf(triangleAreaSquared(point, p0, p1)) / area;
	// For a point off the triangle the partial areas add up to more than the whole, so the weights
	// are scaled back to a sum of 1.
	float sum = weights[0] + weights[1] + weights[2];
	if (sum > 0.0f)
		scaleVec3(weights, 1.0f / sum, weights);
}

// Builds a hull with planes taken from the usable triangles. The caller owns the result.
// triToPlane, when given, is resized to tri_count and holds -1 for triangles that gave no plane.
GConvexHull *gmeshBuildConvexHull(const GMesh *mesh, int **triToPlane)
{
	GConvexHull *hull = (GConvexHull *)memTrackCalloc(1, sizeof(GConvexHull), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (triToPlane)
		ea32SetSize(triToPlane, mesh->tri_count);
	for (int t = 0; t < mesh->tri_count; t++) {
		if (triToPlane)
			(*triToPlane)[t] = -1;
		const GTriangle &tri = mesh->tris[t];
		if (!mesh->positions || !validTriCorners(mesh, tri))
			continue;
		const float *p0 = mesh->positions[tri.idx[0]], *p1 = mesh->positions[tri.idx[1]],
					*p2 = mesh->positions[tri.idx[2]];
		Vec3 e1, e2;
		subVec3(p1, p0, e1);
		subVec3(p2, p0, e2);
		normalizeVec3(e1);
		normalizeVec3(e2);
		// Unit edges with |dot| of 0.999 or more lie within about 2.6 degrees of one line, so the
		// plane's normal would be unreliable.
		if (1.0f - fabsf(dotVec3(e1, e2)) <= 0.001f)
			continue; // sliver
		// Stored before the plane is added: the current count serves as this triangle's plane
		// index.
		if (triToPlane)
			(*triToPlane)[t] = hull->count;
		Vec4 plane;
		planeFromTriangle(p0, p1, p2, plane);
		gConvexHullAddPlane_dbg(hull, plane, __FILE__, __LINE__);
	}
	// clang-format off
	assert(validateGConvexHull(hull));
	// clang-format on
	return hull;
}

// For each usable triangle the largest squared ratio of texture length to world length is taken,
// and the smallest of these decides. Half the log2 of a squared ratio is the log2 of the ratio:
// texture length 1 over world length 4 gives 0.5 * log2(1/16) = -2.
float gmeshGetUvDensity(const GMesh *mesh)
{
	if (!mesh->positions || !mesh->tex1s || mesh->tri_count <= 0)
		return -10.0f;
	float smallest = 0.0f;
	bool any = false;
	for (int t = 0; t < mesh->tri_count; t++) {
		const GTriangle &tri = mesh->tris[t];
		if (!validTriCorners(mesh, tri))
			continue;
		const int *x = tri.idx;
		const float *p[3] = {mesh->positions[x[0]], mesh->positions[x[1]], mesh->positions[x[2]]};
		const float *uv[3] = {mesh->tex1s[x[0]], mesh->tex1s[x[1]], mesh->tex1s[x[2]]};
		// Triangles with next to no area in space or in texture coordinates are left out, as their
		// edge ratios say little.
		if (!(triangleAreaSquared(p[0], p[1], p[2]) > 0.000001f) || !(triangleAreaVec2(uv[0], uv[1], uv[2]) > 0.000001f))
			continue;
		float largest = 0.0f;
		for (int e = 0; e < 3; e++) {
			int f = (e + 1) % 3;
			float world = distanceSquaredVec3(p[e], p[f]);
			float ratio = world > 0.0f ? distSquaredVec2(uv[e], uv[f]) / world : 0.0f;
			if (ratio > largest)
				largest = ratio;
		}
		if (!any || largest < smallest)
			smallest = largest;
		any = true;
	}
	// The limit is 2^-20, for which the formula yields -10. So -10 is the floor of the result as
	// well as the answer when no triangle was usable.
	if (!any || smallest < 1.0f / 1048576.0f)
		return -10.0f;
	return 0.5f * log2f(smallest);
}

// ---- Canonical order and triangle sorting -------------------------------------

namespace {

int compareF32(float a, float b)
{
	float d = a - b;
	return d > 0 ? 1 : d < 0 ? -1 : 0;
}

int compareVec3XZY(const Vec3 a, const Vec3 b)
{
	int c = compareF32(a[0], b[0]);
	if (!c)
		c = compareF32(a[2], b[2]);
	if (!c)
		c = compareF32(a[1], b[1]);
	return c;
}

int compareVec2(const Vec2 a, const Vec2 b)
{
	int c = compareF32(a[0], b[0]);
	return c ? c : compareF32(a[1], b[1]);
}

int compareVec4(const Vec4 a, const Vec4 b)
{
	for (int k = 0; k < 4; k++)
		if (int c = compareF32(a[k], b[k]))
			return c;
	return 0;
}

template <typename T> int compareUnsigned(const T *a, const T *b, int n)
{
	for (int k = 0; k < n; k++)
		if (a[k] != b[k])
			return a[k] < b[k] ? -1 : 1;
	return 0;
}

int compareInts(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y ? 1 : 0;
}

// The sort callback receives two elements and nothing else, so each element carries the mesh it
// belongs to.
struct MeshVert {
	const GMesh *mesh;
	int vert;
};

int compareMeshVerts(const void *a, const void *b)
{
	const MeshVert *x = (const MeshVert *)a, *y = (const MeshVert *)b;
	return gmeshCompareVerts(x->mesh, x->vert, y->vert);
}

int compareTrisVoid(const void *a, const void *b)
{
	return gmeshCompareTris((const GTriangle *)a, (const GTriangle *)b);
}

// The triangle travels with its key, so sorting the keys moves the triangles along.
struct TriColorKey {
	GTriangle tri;
	int key;
};

int compareTriColorKey(const void *a, const void *b)
{
	return compareInts(&((const TriColorKey *)a)->key, &((const TriColorKey *)b)->key);
}

// Swaps vertices a and b in every stream; tmp holds varcolor_size bytes.
void swapVerts(GMesh *mesh, int a, int b, uint8_t *tmp)
{
	for (int i = 0; i < kStreamCount; i++) {
		const GMeshStream &s = kStreams[i];
		char *p = (char *)streamPtr(mesh, s);
		if (!p)
			continue;
		size_t elem = s.elemSize ? (size_t)s.elemSize : (size_t)mesh->varcolor_size;
		memcpy(tmp, p + (size_t)a * elem, elem);
		memcpy(p + (size_t)a * elem, p + (size_t)b * elem, elem);
		memcpy(p + (size_t)b * elem, tmp, elem);
	}
}

// Closes the gap in the streams and lowers the corners above v by one. Corners equal to v are not
// changed, so the caller must have redirected them already; a dead corner of -1 is never above v.
void removeVert(GMesh *mesh, int v)
{
	int later = mesh->vert_count - 1 - v;
	for (int i = 0; later > 0 && i < kStreamCount; i++) {
		const GMeshStream &s = kStreams[i];
		char *p = (char *)streamPtr(mesh, s);
		size_t elem = s.elemSize ? (size_t)s.elemSize : (size_t)mesh->varcolor_size;
		if (p)
			memmove(p + (size_t)v * elem, p + (size_t)(v + 1) * elem, (size_t)later * elem);
	}
	for (int t = 0; t < mesh->tri_count; t++)
		for (int k = 0; k < 3; k++)
			if (mesh->tris[t].idx[k] > v)
				mesh->tris[t].idx[k]--;
	mesh->vert_count--;
}

} // namespace

// Orders two vertices stream by stream, the first difference deciding; streams the mesh lacks are
// passed over. A result of 0 means equal in each stream present, with no tolerance, and
// gmeshSortVertsAndTris uses it to find duplicates.
int gmeshCompareVerts(const GMesh *mesh, int a, int b)
{
	const Vec3 *const v3[] = {mesh->positions, mesh->positions2, mesh->normals, mesh->normals2, mesh->binormals,
		mesh->tangents};
	for (const Vec3 *s : v3)
		if (s)
			if (int c = compareVec3XZY(s[a], s[b]))
				return c;
	const Vec2 *const v2[] = {mesh->tex1s, mesh->tex2s};
	for (const Vec2 *s : v2)
		if (s)
			if (int c = compareVec2(s[a], s[b]))
				return c;
	if (mesh->boneweights)
		if (int c = compareVec4(mesh->boneweights[a], mesh->boneweights[b]))
			return c;
	if (mesh->bonemats)
		if (int c = compareUnsigned(mesh->bonemats[a], mesh->bonemats[b], 4))
			return c;
	if (mesh->colors)
		if (int c = compareUnsigned(mesh->colors[a], mesh->colors[b], 4))
			return c;
	if (mesh->varcolors) {
		size_t n = (size_t)mesh->varcolor_size;
		return compareUnsigned(mesh->varcolors + a * n, mesh->varcolors + b * n, (int)n);
	}
	return 0;
}

int gmeshCompareTris(const GTriangle *a, const GTriangle *b)
{
	for (int k = 0; k < 3; k++)
		if (a->idx[k] != b->idx[k])
			return a->idx[k] < b->idx[k] ? -1 : 1;
	return a->tex_id < b->tex_id ? -1 : a->tex_id > b->tex_id ? 1 : 0;
}

// Moves the corners round by one, (5, 2, 9) to (2, 9, 5), which keeps the winding.
void gmeshRotateTri(GTriangle *tri)
{
	int first = tri->idx[0];
	tri->idx[0] = tri->idx[1];
	tri->idx[1] = tri->idx[2];
	tri->idx[2] = first;
}

// Brings the mesh into a canonical order: vertices are sorted and exact duplicates merged, each
// triangle starts at its lowest index, and triangles are sorted by corners, then tex_id. Without
// positions only the triangles are sorted, with their corners as they stand.
void gmeshSortVertsAndTris(GMesh *mesh)
{
	int n = mesh->vert_count;
	if (mesh->positions && n > 0) {
		freeGrid(mesh);
		MeshVert *order = (MeshVert *)ScratchAlloc((uint32_t)(n * sizeof(MeshVert)));
		int *target = (int *)ScratchAlloc((uint32_t)(n * sizeof(int))); // where each vertex goes
		int *rep = (int *)ScratchAlloc((uint32_t)(n * sizeof(int)));    // sorted position of its survivor
		int *dups = (int *)ScratchAlloc((uint32_t)(n * sizeof(int)));
		int dupCount = 0;
		for (int v = 0; v < n; v++)
			order[v] = MeshVert{mesh, v};
		qsortG(order, (uint32_t)n, sizeof(MeshVert), compareMeshVerts);
		for (int p = 0; p < n; p++) {
			// Walks back to the first of a run of equal vertices. For vertices B, A, B the sorted
			// order is A, B, B: target is {1, 0, 2}, rep is {1, 0, 1} and position 2 is a
			// duplicate, assuming the sort leaves the two B in order.
			int r = p;
			while (r > 0 && gmeshCompareVerts(mesh, order[r - 1].vert, order[p].vert) == 0)
				r--;
			target[order[p].vert] = p;
			rep[order[p].vert] = r;
			if (r != p)
				dups[dupCount++] = p;
		}
		// Corners still hold old vertex numbers here and are mapped straight to the sorted
		// position of the survivor. This comes before the streams are permuted and is done once,
		// as the swaps below do not touch triangles.
		for (int t = 0; t < mesh->tri_count; t++)
			for (int k = 0; k < 3; k++) {
				int &x = mesh->tris[t].idx[k];
				if (x >= 0 && x < n) // dead triangles keep their marks
					x = rep[x];
			}
		uint8_t tmpLocal[64];
		uint8_t *tmp = tmpLocal;
		// The swap buffer must hold the largest element: 16 bytes for a Vec4, or varcolor_size if
		// that is more.
		size_t largest = mesh->varcolor_size > 16 ? (size_t)mesh->varcolor_size : 16;
		if (largest > sizeof(tmpLocal))
			tmp = (uint8_t *)ScratchAllocUninit((uint32_t)largest);
		// Permutes in place by following cycles. Each swap puts one vertex at its final position
		// q, so the inner loop ends when slot p holds its own vertex.
		for (int p = 0; p < n; p++) {
			while (target[p] != p) {
				int q = target[p];
				swapVerts(mesh, p, q, tmp);
				target[p] = target[q];
				target[q] = q;
			}
		}
		if (tmp != tmpLocal)
			ScratchFree(tmp);
		// dups is in ascending order, so removing from the back keeps the positions still to come
		// valid.
		for (int d = dupCount - 1; d >= 0; d--)
			removeVert(mesh, dups[d]);
		for (int t = 0; t < mesh->tri_count; t++) {
			GTriangle &tri = mesh->tris[t];
			// The lowest index goes first by rotation, not by sorting, to keep the winding: (5, 9,
			// 2) needs two turns to become (2, 5, 9).
			if (tri.idx[1] < tri.idx[0] && tri.idx[1] <= tri.idx[2])
				gmeshRotateTri(&tri);
			else if (tri.idx[2] < tri.idx[0] && tri.idx[2] < tri.idx[1]) {
				gmeshRotateTri(&tri);
				gmeshRotateTri(&tri);
			}
		}
		// Released in the reverse order of allocation.
		ScratchFree(dups);
		ScratchFree(rep);
		ScratchFree(target);
		ScratchFree(order);
	}
	if (mesh->tri_count > 1)
		qsortG(mesh->tris, (uint32_t)mesh->tri_count, sizeof(GTriangle), compareTrisVoid);
}

// Groups triangles by tex_id and returns the number of distinct ids. Within an id the former order
// is kept: ids 3, 1, 3 give triangles 1, 0, 2 and a result of 2. compareIds receives pointers to
// int; null sorts in ascending order.
int gmeshSortTrisByTexId(GMesh *mesh, int (*compareIds)(const void *a, const void *b))
{
	int n = mesh->tri_count;
	if (n <= 0)
		return 0;
	int *ids = (int *)ScratchAlloc((uint32_t)(n * sizeof(int)));
	int idCount = 0;
	for (int t = 0; t < n; t++) {
		int id = mesh->tris[t].tex_id, k = 0;
		while (k < idCount && ids[k] != id)
			k++;
		if (k == idCount)
			ids[idCount++] = id;
	}
	qsortG(ids, (uint32_t)idCount, sizeof(int), compareIds ? compareIds : compareInts);
	GTriangle *sorted = (GTriangle *)ScratchAlloc((uint32_t)(n * sizeof(GTriangle)));
	int tricount = 0;
	// One pass over the triangles per id; as the ids are distinct, each triangle is copied exactly
	// once.
	for (int k = 0; k < idCount; k++)
		for (int t = 0; t < n; t++)
			if (mesh->tris[t].tex_id == ids[k])
				sorted[tricount++] = mesh->tris[t];
	// clang-format off
	assert(tricount == mesh->tri_count);
	// clang-format on
	memcpy(mesh->tris, sorted, (size_t)tricount * sizeof(GTriangle));
	freeGrid(mesh);
	ScratchFree(sorted);
	ScratchFree(ids);
	return idCount;
}

// Sorts by the sum of the first colour byte over the three corners, 0 to 765, inside each run of
// neighbouring triangles with the same tex_id. Run gmeshSortTrisByTexId first, otherwise an id
// spread over several runs is sorted run by run.
void gmeshSortTrisByColorInTexId(GMesh *mesh)
{
	if (!(mesh->usagebits & USE_COLORS))
		return;
	int n = mesh->tri_count;
	TriColorKey *keyed = (TriColorKey *)ScratchAlloc((uint32_t)((n ? n : 1) * sizeof(TriColorKey)));
	for (int t = 0; t < n; t++) {
		const GTriangle &tri = mesh->tris[t];
		int key = 0;
		for (int k = 0; k < 3 && mesh->colors; k++)
			if (validVert(mesh, tri.idx[k]))
				key += mesh->colors[tri.idx[k]][0];
		keyed[t] = TriColorKey{tri, key};
	}
	int i = 0;
	while (i < n) {
		int end = i + 1;
		while (end < n && keyed[end].tri.tex_id == keyed[i].tri.tex_id)
			end++;
		qsortG(keyed + i, (uint32_t)(end - i), sizeof(TriColorKey), compareTriColorKey);
		i = end;
	}
	// clang-format off
	assert(i == mesh->tri_count);
	// clang-format on
	for (int t = 0; t < n; t++)
		mesh->tris[t] = keyed[t].tri;
	ScratchFree(keyed);
	freeGrid(mesh);
	// The colours are dropped afterwards, so a second call returns at the bit test.
	gmeshSetUsageBits_dbg(mesh, mesh->usagebits & ~USE_COLORS, __FILE__, __LINE__);
}

// ---- Tangent space ------------------------------------------------------------

static_assert(GMESH_TANGENT_NO_LOG == LOG_LAST, "no-log category is one past the last log category");

namespace {

// There is no tolerance here, so being equal carries over from one vertex to the next and a group
// of equal vertices has one common first member.
bool sameVertexExactly(int i, int j, const Vec3 *positions, const Vec3 *normals, const Vec2 *tex1s,
	const Vec4 *boneweights, const uint16_t (*bonemats)[4], const uint8_t (*colors)[4])
{
	for (int k = 0; k < 3; k++)
		if (positions[i][k] != positions[j][k] || normals[i][k] != normals[j][k])
			return false;
	if (tex1s[i][0] != tex1s[j][0] || tex1s[i][1] != tex1s[j][1])
		return false;
	if (boneweights)
		for (int k = 0; k < 4; k++)
			if (boneweights[i][k] != boneweights[j][k])
				return false;
	if (bonemats && memcmp(bonemats[i], bonemats[j], sizeof(bonemats[i])) != 0)
		return false;
	if (colors && memcmp(colors[i], colors[j], sizeof(colors[i])) != 0)
		return false;
	return true;
}

// Normalises and counts it when it was shorter than 0.001.
int normalizeCounted(Vec3 v)
{
	float len = lengthVec3(v);
	normalizeVec3(v);
	return len < 0.001f ? 1 : 0;
}

} // namespace

// Sums the tangent basis of each triangle corner per vertex, then normalises the sums. The return
// value counts output vectors that were too short, up to two per vertex. It is also 0 when an
// input or output stream is missing.
int addTangentSpace(const GTriangle *tris, int tri_count, const Vec3 *positions, const Vec3 *normals,
	const Vec2 *tex1s, const Vec4 *boneweights, const uint16_t (*bonemats)[4], const uint8_t (*colors)[4],
	int vert_count, Vec3 *tangents, Vec3 *binormals, int skipRedirects, int flipV)
{
	if (!positions || !normals || !tex1s || !tangents || !binormals || vert_count <= 0)
		return 0;
	PERFINFO_AUTO_START_FUNC();
	// The loop below adds to the sums without clearing them, so it counts on ScratchAlloc
	// returning zeroed memory.
	Vec3 *tangentSums = (Vec3 *)ScratchAlloc((uint32_t)(vert_count * sizeof(Vec3)));
	Vec3 *binormalSums = (Vec3 *)ScratchAlloc((uint32_t)(vert_count * sizeof(Vec3)));
	int *redirects = (int *)ScratchAlloc((uint32_t)(vert_count * sizeof(int)));
	// clang-format off
	assert(tangentSums && binormalSums && redirects);
	// clang-format on
	for (int i = 0; i < vert_count; i++) {
		redirects[i] = i;
		if (skipRedirects)
			continue;
		// The first equal vertex is the lowest one and points to itself. Comparing with the
		// earlier vertices makes this quadratic in vert_count.
		for (int j = 0; j < i; j++)
			if (sameVertexExactly(i, j, positions, normals, tex1s, boneweights, bonemats, colors)) {
				redirects[i] = j;
				break;
			}
	}
	for (int t = 0; t < tri_count; t++) {
		const int *x = tris[t].idx;
		if (x[0] < 0 || x[1] < 0 || x[2] < 0 || x[0] >= vert_count || x[1] >= vert_count || x[2] >= vert_count)
			continue; // dead or outside the mesh
		// The basis is worked out per corner, because the corners of a triangle can have different
		// normals.
		for (int k = 0; k < 3; k++) {
			Mat3 basis;
			tangentBasis(basis, positions[x[0]], positions[x[1]], positions[x[2]], tex1s[x[0]], tex1s[x[1]],
				tex1s[x[2]], normals[x[k]], flipV);
			int r = redirects[x[k]];
			addVec3(tangentSums[r], basis[0], tangentSums[r]);
			addVec3(binormalSums[r], basis[1], binormalSums[r]);
		}
	}
	int degenerate = 0;
	for (int i = 0; i < vert_count; i++) {
		Vec3 t, b;
		// The redirect goes to a lower index, so its tangent and binormal have been written
		// already in this loop.
		if (redirects[i] != i) {
			copyVec3(tangents[redirects[i]], t);
			copyVec3(binormals[redirects[i]], b);
		} else {
			copyVec3(tangentSums[i], t);
			copyVec3(binormalSums[i], b);
		}
		bool shortT = lengthSquaredVec3(t) < 0.001f, shortB = lengthSquaredVec3(b) < 0.001f;
		// With neither vector usable, fixed axes stand in; they have length 1 and add nothing to
		// the count. With one usable, the other is rebuilt from it and the normal, and is counted
		// if it still comes out short.
		if (shortT && shortB) {
			setVec3(t, 1, 0, 0);
			setVec3(b, 0, 0, 1);
		} else if (shortT) {
			normalizeVec3(b);
			crossVec3(normals[i], b, t);
		} else if (shortB) {
			normalizeVec3(t);
			crossVec3(t, normals[i], b);
		}
		degenerate += normalizeCounted(t);
		degenerate += normalizeCounted(b);
		copyVec3(t, tangents[i]);
		copyVec3(b, binormals[i]);
	}
	ScratchFree(redirects);
	ScratchFree(binormalSums);
	ScratchFree(tangentSums);
	PERFINFO_AUTO_STOP();
	return degenerate;
}

// Returns 0 without positions, normals and tex1s. average_normals is passed as skipRedirects: in
// that mode equal vertices keep their own basis, and the averaging is left to the weld.
int gmeshAddTangentSpaceInternal_dbg(GMesh *mesh, int flipV, const char *file, int line)
{
	const int needed = USE_POSITIONS | USE_NORMALS | USE_TEX1S;
	if ((mesh->usagebits & needed) != needed)
		return 0;
	PERFINFO_AUTO_START_FUNC();
	gmeshSetUsageBits_dbg(mesh, mesh->usagebits | USE_BINORMALS | USE_TANGENTS, file, line);
	int count = addTangentSpace(mesh->tris, mesh->tri_count, mesh->positions, mesh->normals, mesh->tex1s,
		(mesh->usagebits & USE_BONEWEIGHTS) ? mesh->boneweights : NULL,
		(mesh->usagebits & USE_BONEWEIGHTS) ? mesh->bonemats : NULL, (mesh->usagebits & USE_COLORS) ? mesh->colors : NULL,
		mesh->vert_count, mesh->tangents, mesh->binormals, mesh->average_normals, flipV);
	PERFINFO_AUTO_STOP();
	return count;
}

int gmeshAddTangentSpace_dbg(GMesh *mesh, int ignoreColors, const char *name, int logCategory, int flipV,
	const char *file, int line)
{
	// A count of 0 means the first pass found no bad vectors, and the mesh is finished without
	// being rebuilt.
	if (!gmeshAddTangentSpaceInternal_dbg(mesh, flipV, file, line))
		return 0;
	int before = mesh->vert_count;
	// With the flag set, the unwelded corners each get a separate basis in the second pass. The
	// weld then sums the bases of corners that match, so directions too far apart stay in separate
	// vertices instead of cancelling out. The vertex count can change through this.
	mesh->average_normals = 1;
	gmeshUnweld_dbg(mesh, 0, 1, 1, file, line);
	int count = gmeshAddTangentSpaceInternal_dbg(mesh, flipV, file, line);
	gmeshSetUsageBits_dbg(mesh, mesh->usagebits | USE_NORMALS, file, line);
	gmeshWeld_dbg(mesh, 1, ignoreColors, 1, file, line);
	mesh->average_normals = 0;
	// Logs the bad vectors of the second pass, the vertex counts before and after, and the bytes
	// added.
	if (logCategory != GMESH_TANGENT_NO_LOG) {
		int added = mesh->vert_count - before;
		log_printf(logCategory, "Bad tangent basis: %s, %d, %d, %d, %d, %d\n", name, count, before, mesh->vert_count,
			added, added * gmeshGetVertexSize(mesh));
	}
	return count;
}

// Looks for a normal, tangent or binormal shorter than 0.001 (squared 0.000001) and stops at the
// first. Streams whose bit is off are ignored, so a mesh with none of them gives false.
bool gmeshContainsDegenerateBasis(const GMesh *mesh)
{
	PERFINFO_AUTO_START_FUNC();
	const Vec3 *const streams[] = {(mesh->usagebits & USE_NORMALS) ? mesh->normals : NULL,
		(mesh->usagebits & USE_TANGENTS) ? mesh->tangents : NULL,
		(mesh->usagebits & USE_BINORMALS) ? mesh->binormals : NULL};
	bool found = false;
	for (int v = 0; v < mesh->vert_count && !found; v++)
		for (const Vec3 *s : streams)
			if (s && lengthSquaredVec3(s[v]) < 0.000001f) {
				found = true;
				break;
			}
	PERFINFO_AUTO_STOP();
	return found;
}
