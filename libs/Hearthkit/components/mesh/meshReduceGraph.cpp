/*
 * Builds and edits the linked records that edge collapse works on: vertices, super vertices,
 * edges, triangles and cost buckets. Vertices go in first through addVertInfo, which ties each to
 * a super vertex; addTriangle relies on those ties and creates internal and super edges on demand.
 * A new super edge is filed in a bucket by its sort key, and its flags and array_index remember
 * where. killTri and destroySuperEdge undo the links. All state lives in the ReduceContext, whose
 * mesh, hash, normalisation vectors and operation slots must be set before vertices are added.
 */
#include "meshReduceGraph.h"

#include <math.h>
#include <string.h>

#include "earray.h"
#include "superassert.h"
#include "tritangent.h"

namespace {

MemoryPool *makeReducePool(const char *name, uint32_t recordSize)
{
	MemoryPool *pool = createMemoryPoolNamed_dbg(name, __FILE__, __LINE__);
	initMemoryPool_dbg(pool, recordSize, REDUCE_POOL_CHUNK, __FILE__, __LINE__);
	mpSetMode(pool, 1);
	return pool;
}

float distSq(const Vec3 a, const Vec3 b)
{
	Vec3 d;
	subVec3(a, b, d);
	return lengthSquaredVec3(d);
}

// Removes the value, moving the last element into the gap.
void ea32RemoveValueFast(int **list, int value)
{
	// A value that is not listed changes nothing, so callers need not know whether the link
	// exists. Removing 4 from 4, 7, 9 leaves 9, 7.
	int i = ea32Find(list, value);
	if (i < 0)
		return;
	int n = ea32Size(list);
	(*list)[i] = (*list)[n - 1];
	ea32SetSize(list, n - 1);
}

} // namespace

IEdge *reduceAllocIEdge(ReduceContext *tc)
{
	if (!tc->memPoolIEdge)
		tc->memPoolIEdge = makeReducePool("IEdge", sizeof(IEdge));
	assertmsg(tc->memPoolIEdge, "Memory pool is not initialized.");
	return (IEdge *)mpAlloc_dbg(tc->memPoolIEdge, 0, __FILE__, __LINE__);
}

SEdge *reduceAllocSEdge(ReduceContext *tc)
{
	if (!tc->memPoolSEdge)
		tc->memPoolSEdge = makeReducePool("SEdge", sizeof(SEdge));
	assertmsg(tc->memPoolSEdge, "Memory pool is not initialized.");
	return (SEdge *)mpAlloc_dbg(tc->memPoolSEdge, 0, __FILE__, __LINE__);
}

SVertInfo *reduceAllocSVertInfo(ReduceContext *tc)
{
	if (!tc->memPoolSVertInfo)
		tc->memPoolSVertInfo = makeReducePool("SVertInfo", sizeof(SVertInfo));
	assertmsg(tc->memPoolSVertInfo, "Memory pool is not initialized.");
	return (SVertInfo *)mpAlloc_dbg(tc->memPoolSVertInfo, 0, __FILE__, __LINE__);
}

IVec *reduceAllocIVec(ReduceContext *tc)
{
	// An IVec holds attrib_dim floats, so its record size is not known here and the pool cannot be
	// made on demand. Without the pool, findSuperEdge stores the NULL in opt_vec.
	if (!HK_CHECK(tc->memPoolIVec, "tc->memPoolIVec", "Memory pool is not initialized."))
		return NULL;
	return (IVec *)mpAlloc_dbg(tc->memPoolIVec, 0, __FILE__, __LINE__);
}

void reduceVertAttribVec(ReduceContext *tc, int v, IVec *out)
{
	// The fixed stream order gives a slot the same meaning for all vertices: with positions, tex1s
	// and normals in use, slots 0 to 2, 3 to 4 and 5 to 7. A flagged stream without an array still
	// fills its slots with zeros, so later offsets hold. attrib_dim must cover the flagged
	// streams.
	const GMesh *mesh = tc->mesh;
	int k = 0;
	for (int j = 0; j < 3; j++)
		out[k++] = mesh->positions[v][j];
	if (mesh->usagebits & USE_TEX1S) {
		for (int j = 0; j < 2; j++)
			out[k++] = mesh->tex1s ? mesh->tex1s[v][j] : 0.0f;
	}
	if (mesh->usagebits & USE_NORMALS) {
		for (int j = 0; j < 3; j++)
			out[k++] = mesh->normals ? mesh->normals[v][j] : 0.0f;
	}
	if (mesh->usagebits & USE_COLORS) {
		for (int j = 0; j < 4; j++)
			out[k++] = mesh->colors ? (float)mesh->colors[v][j] : 0.0f;
	}
	if (mesh->usagebits & USE_VARCOLORS) {
		for (int j = 0; j < mesh->varcolor_size; j++)
			out[k++] = mesh->varcolors ? (float)mesh->varcolors[v * mesh->varcolor_size + j] : 0.0f;
	}
	// Whatever the dimension holds beyond the streams stays zero.
	for (; k < tc->attrib_dim; k++)
		out[k] = 0.0f;
	tc->vecSub(out, tc->attrib_min, out);
	tc->vecMul(out, tc->attrib_scale, out);
}

float reduceTriNormalArea(const Vec3 p0, const Vec3 p1, const Vec3 p2, Vec3 normal)
{
	return triangleNormalArea(p0, p1, p2, normal);
}

void addVertInfo(ReduceContext *tc, int v)
{
	assert(tc->mesh->positions);
	if (!tc->mesh->positions)
		return;
	IVertInfo *vi = &tc->ivertinfos[v];
	if (vi->vec)
		reduceVertAttribVec(tc, v, vi->vec);
	vi->svert = findSuperVert(tc, tc->mesh->positions[v]);
	ea32PushUnique(&vi->svert->iverts, v);
}

SVertInfo *findSuperVert(ReduceContext *tc, const Vec3 pos)
{
	int **cell = gmeshVertHashGetCell(&tc->vert_hash, pos);
	for (int i = 0; i < ea32Size(cell); i++) {
		SVertInfo *sv = tc->svertinfos[(*cell)[i]];
		if (distSq(sv->pos, pos) <= REDUCE_SAME_POS * REDUCE_SAME_POS)
			return sv;
	}
	SVertInfo *sv = reduceAllocSVertInfo(tc);
	copyVec3(pos, sv->pos);
	for (int j = 0; j < 3; j++)
		sv->norm_pos[j] = (pos[j] - tc->attrib_min[j]) * tc->attrib_scale[j];
	// Super edges and hash cells refer to super vertices by this index, so svertinfos must not be
	// reordered while they exist.
	sv->index = eaPush(&tc->svertinfos, sv);
	ea32Push(cell, sv->index);
	return sv;
}

bool isTriDegenerateSV(const ReduceContext *tc, const GTriangle *tri)
{
	const int *c = tri->idx;
	for (int k = 0; k < 3; k++)
		if (c[k] < 0 || c[k] >= tc->num_ivertinfos)
			return true;
	if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
		return true;
	const SVertInfo *s[3];
	for (int k = 0; k < 3; k++) {
		s[k] = tc->ivertinfos[c[k]].svert;
		if (!s[k])
			return true;
	}
	// The shared positions are tested, so three different mesh vertices still count as degenerate
	// when two of them have the same super vertex.
	return triPointsDegenerate(s[0]->pos, s[1]->pos, s[2]->pos);
}

void addTriangle(ReduceContext *tc, int t, int firstTime)
{
	GTriangle *tri = &tc->mesh->tris[t];
	TriInfo *ti = &tc->triinfos[t];
	if (isTriDegenerateSV(tc, tri)) {
		killTri(tc, t);
		return;
	}
	int c0 = tri->idx[0], c1 = tri->idx[1], c2 = tri->idx[2];
	int tex = tri->tex_id;
	const Vec3 *pos = tc->mesh->positions;
	if (firstTime)
		reduceTriNormalArea(pos[c0], pos[c1], pos[c2], ti->orig_normal);
	ti->area = reduceTriNormalArea(pos[c0], pos[c1], pos[c2], ti->normal);
	IEdge *e0 = findInternalEdge(tc, c0, c1, tex);
	IEdge *e1 = findInternalEdge(tc, c1, c2, tex);
	IEdge *e2 = findInternalEdge(tc, c2, c0, tex);
	ti->sedges[0] = e0->sedge;
	ti->sedges[1] = e1->sedge;
	ti->sedges[2] = e2->sedge;
	for (int k = 0; k < 3; k++)
		ea32PushUnique(&ti->sedges[k]->tris, t);
	for (int k = 0; k < 3; k++)
		ea32PushUnique(&tc->ivertinfos[tri->idx[k]].svert->tris, t);
}

IEdge *findInternalEdge(ReduceContext *tc, int a, int b, int tex)
{
	IVertInfo *va = &tc->ivertinfos[a];
	// Searching a's list is enough, since a new edge is entered at both ends. Direction is ignored
	// but tex is not: two triangles sharing vertices 3 and 8 under different tex ids get two
	// internal edges on one super edge, which updateSuperVertSeam treats as a seam.
	for (int i = 0; i < eaSize(&va->iedges); i++) {
		IEdge *e = va->iedges[i];
		if (e->tex == tex && ((e->v1 == a && e->v2 == b) || (e->v1 == b && e->v2 == a))) {
			eaPushUnique(&e->sedge->iedges, e);
			return e;
		}
	}
	IEdge *e = reduceAllocIEdge(tc);
	e->v1 = a;
	e->v2 = b;
	e->tex = tex;
	eaPush(&tc->internal_edges, e);
	eaPushUnique(&va->iedges, e);
	eaPushUnique(&tc->ivertinfos[b].iedges, e);
	int swapped = 0;
	e->sedge = findSuperEdge(tc, a, b, &swapped);
	eaPushUnique(&e->sedge->iedges, e);
	// Keeps v1 on the svert1 side: if the super edge runs from 5 to 2 and a lies at 2, the ends
	// are exchanged.
	if (swapped) {
		e->v1 = b;
		e->v2 = a;
	}
	return e;
}

SEdge *findSuperEdge(ReduceContext *tc, int a, int b, int *swapped)
{
	SVertInfo *s1 = tc->ivertinfos[a].svert, *s2 = tc->ivertinfos[b].svert;
	for (int i = 0; i < eaSize(&s1->sedges); i++) {
		SEdge *s = s1->sedges[i];
		if (s->svert1 == s1->index && s->svert2 == s2->index) {
			*swapped = 0;
			return s;
		}
		if (s->svert1 == s2->index && s->svert2 == s1->index) {
			*swapped = 1;
			return s;
		}
	}
	SEdge *s = reduceAllocSEdge(tc);
	s->svert1 = s1->index;
	s->svert2 = s2->index;
	// The bucket entry, its stored key and the bits in flags must agree, because
	// removeEdgeFromBucket finds the edge through flags and array_index alone. Take an edge out
	// before changing its bucket bits.
	uint32_t key = sortKey(s);
	int b_idx = getBucketIndex(tc, key);
	s->flags = (s->flags & ~(uint32_t)SEDGE_BUCKET_MASK) | (uint32_t)b_idx;
	ReduceEdgeBucket *bucket = &tc->edge_buckets[b_idx];
	s->array_index = eaPush(&bucket->super_edges, s);
	ea32Push(&bucket->super_edge_costs, key);
	eaPushUnique(&s1->sedges, s);
	eaPushUnique(&s2->sedges, s);
	s->opt_vec = reduceAllocIVec(tc);
	return s;
}

// Call this once per triangle, as live_tris drops without a look at the dead flag. Links may be
// absent, as when addTriangle rejects a triangle before linking it. The tris lists shrink and
// reorder here, so do not walk one of them directly while killing its entries.
void killTri(ReduceContext *tc, int t)
{
	TriInfo *ti = &tc->triinfos[t];
	ti->flags |= TRIINFO_IS_DEAD;
	tc->live_tris--;
	for (int k = 0; k < 3; k++) {
		if (ti->sedges[k])
			ea32RemoveValueFast(&ti->sedges[k]->tris, t);
		ti->sedges[k] = NULL;
	}
	const GTriangle *tri = &tc->mesh->tris[t];
	for (int k = 0; k < 3; k++) {
		int c = tri->idx[k];
		if (c >= 0 && c < tc->num_ivertinfos && tc->ivertinfos[c].svert)
			ea32RemoveValueFast(&tc->ivertinfos[c].svert->tris, t);
	}
	gmeshKillTri(tc->mesh, t);
}

bool isBoundaryEdge(const ReduceContext *, const SEdge *s)
{
	return eaSize(&s->iedges) == 1 && ea32Size(&s->tris) == 1;
}

bool isFoldEdge(const ReduceContext *tc, const SEdge *s)
{
	if (ea32Size(&s->tris) != 2)
		return false;
	return dotVec3(tc->triinfos[s->tris[0]].normal, tc->triinfos[s->tris[1]].normal) < -0.5f;
}

uint32_t sortKey(const SEdge *s)
{
	// Without the sign, float bit patterns compared as integers sort like the values: 1.0 gives
	// 0x3F800000 and 2.0 gives 0x40000000. Blocked, a cost of 1.0 becomes 0xBF800000.
	uint32_t bits;
	memcpy(&bits, &s->cost, sizeof(bits));
	bits &= 0x7FFFFFFFu;
	if (s->flags & SEDGE_BLOCKED)
		bits |= 0x80000000u;
	return bits;
}

int getBucketIndex(const ReduceContext *tc, uint32_t key)
{
	if (key >= 0x80000000u)
		return 15;
	if (key <= tc->bucket0_max)
		return 0;
	if (key < tc->bucket_min)
		return 1;
	// A width of 0 counts as 1 to avoid dividing by zero. With bucket_min and bucket0_max 0 and
	// width 153391689, cost 1.0 (key 1065353216) is step 6 and lands in bucket 7; cost 2.0 (key
	// 1073741824) lands in bucket 8.
	uint32_t width = tc->bucket_width ? tc->bucket_width : 1;
	uint32_t step = (key - tc->bucket_min) / width;
	return 1 + (int)(step < 13 ? step : 13);
}

void removeEdgeFromBucket(ReduceContext *tc, SEdge *s)
{
	ReduceEdgeBucket *bucket = &tc->edge_buckets[s->flags & SEDGE_BUCKET_MASK];
	int n = eaSize(&bucket->super_edges);
	int i = s->array_index;
	if (i < 0 || i >= n || bucket->super_edges[i] != s)
		return; // not in its bucket (taken out before)
	SEdge *last = bucket->super_edges[n - 1];
	bucket->super_edges[i] = last;
	bucket->super_edge_costs[i] = bucket->super_edge_costs[n - 1];
	eaSetSize(&bucket->super_edges, n - 1);
	ea32SetSize(&bucket->super_edge_costs, n - 1);
	// The moved edge must learn its new slot. If s was itself the last, its index now lies past
	// the end, which the test above catches on a second removal.
	last->array_index = i;
}

void destroySuperEdge(ReduceContext *tc, SEdge *s)
{
	// The triangles survive, but must drop their pointers before the record returns to the pool;
	// killTri accepts the nulls.
	for (int i = 0; i < ea32Size(&s->tris); i++) {
		TriInfo *ti = &tc->triinfos[s->tris[i]];
		for (int k = 0; k < 3; k++)
			if (ti->sedges[k] == s)
				ti->sedges[k] = NULL;
	}
	ea32Clear(&s->tris);
	while (eaSize(&s->iedges)) {
		IEdge *e = eaPop(&s->iedges);
		eaFindAndRemoveFast(&tc->ivertinfos[e->v1].iedges, e);
		eaFindAndRemoveFast(&tc->ivertinfos[e->v2].iedges, e);
		eaFindAndRemoveFast(&tc->internal_edges, e);
		mpFree_dbg(tc->memPoolIEdge, e, __FILE__, __LINE__);
	}
	eaFindAndRemoveFast(&tc->svertinfos[s->svert1]->sedges, s);
	eaFindAndRemoveFast(&tc->svertinfos[s->svert2]->sedges, s);
	removeEdgeFromBucket(tc, s);
	ea32Destroy(&s->tris);
	eaDestroy(&s->iedges);
	if (s->opt_vec)
		mpFree_dbg(tc->memPoolIVec, s->opt_vec, __FILE__, __LINE__);
	mpFree_dbg(tc->memPoolSEdge, s, __FILE__, __LINE__);
}

void updateSuperVertSeam(SVertInfo *sv)
{
	bool seam = ea32Size(&sv->iverts) >= 2;
	for (int i = 0; !seam && i < eaSize(&sv->sedges); i++)
		seam = eaSize(&sv->sedges[i]->iedges) >= 2;
	if (seam)
		sv->flags |= SVERT_ON_SEAM;
	else
		sv->flags &= ~(uint32_t)SVERT_ON_SEAM;
}

void updateSuperVertCorner(ReduceContext *tc, SVertInfo *sv)
{
	// Cleared before the early return, so a vertex that has left the border loses the flag.
	// SVERT_ON_BOUNDARY must be up to date.
	sv->flags &= ~(uint32_t)SVERT_IS_CORNER;
	if (!tc->terrain || !(sv->flags & SVERT_ON_BOUNDARY))
		return;
	Vec2 dirs[2];
	int found = 0;
	for (int i = 0; i < eaSize(&sv->sedges) && found < 2; i++) {
		const SEdge *s = sv->sedges[i];
		if (!isBoundaryEdge(tc, s))
			continue;
		const SVertInfo *other = tc->svertinfos[s->svert1 == sv->index ? s->svert2 : s->svert1];
		dirs[found][0] = other->pos[0] - sv->pos[0];
		dirs[found][1] = other->pos[2] - sv->pos[2];
		normalizeVec2(dirs[found]);
		found++;
	}
	// Both directions point away from sv, so a straight border gives a dot product of -1, negated
	// to 1, and no corner; a right angle gives 0 and sets the flag.
	if (found == 2 && -(dirs[0][0] * dirs[1][0] + dirs[0][1] * dirs[1][1]) < 0.9f)
		sv->flags |= SVERT_IS_CORNER;
}
