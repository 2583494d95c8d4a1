#include "GenericMesh.h"

#include <stddef.h>
#include <string.h>

#include "autorun.h"
#include "cryptdigest.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "textparser.h"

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
const int kHashedStreams = kStreamCount - 1; // varcolors are not hashed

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

void recordSite(GMesh *mesh, const char *file, int line)
{
	if (!mesh->alloc_file || !mesh->alloc_file[0]) {
		mesh->alloc_file = file;
		mesh->alloc_line = line;
	}
}

void freeGrid(GMesh *mesh)
{
	if (mesh->grid.cell)
		polyGridFree(&mesh->grid);
}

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

GMeshCopyWeldFunc gCopyWeld;

} // namespace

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
			p = memTrackRealloc(p, (size_t)newMax * elem, MEMTRACK_BLOCK_ORDINARY, mesh->alloc_file, mesh->alloc_line);
			memset((char *)p + (size_t)oldMax * elem, 0, (size_t)(newMax - oldMax) * elem);
		}
		mesh->vert_max = newMax;
	}
	mesh->vert_count = count;
	freeGrid(mesh);
}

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

void copySecondStream(GMesh *mesh, const GMesh *source, int bit, size_t dstOffset, const void *primary,
	const void *second, size_t elem, const char *file, int line)
{
	if (!mesh || !source || mesh->vert_count != source->vert_count || (!primary && !second))
		return;
	gmeshSetUsageBits_dbg(mesh, mesh->usagebits | bit, file, line);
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

void gmeshDestroy(GMesh *mesh)
{
	if (!mesh)
		return;
	gmeshFreeData(mesh);
	memTrackFree(mesh, MEMTRACK_BLOCK_ORDINARY);
}

void gmeshSetCopyWeldFunc(GMeshCopyWeldFunc fn) { gCopyWeld = fn; }

void gmeshCopy_dbg(GMesh *dst, const GMesh *src, int weld, const char *file, int line)
{
	if (dst == src)
		return; // freeing the destination would free the source
	gmeshFreeData(dst);
	dst->alloc_file = file;
	dst->alloc_line = line;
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

void gmeshReverseWinding(GMesh *mesh)
{
	for (int t = 0; t < mesh->tri_count; t++) {
		int first = mesh->tris[t].idx[0];
		mesh->tris[t].idx[0] = mesh->tris[t].idx[2];
		mesh->tris[t].idx[2] = first;
	}
}

int gmeshGetTexIdCount(const GMesh *mesh)
{
	int top = 0;
	for (int t = 0; t < mesh->tri_count; t++)
		if (mesh->tris[t].tex_id > top)
			top = mesh->tris[t].tex_id;
	return top + 1;
}
