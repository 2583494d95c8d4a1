#include "meshReduceCollapse.h"

#include <math.h>
#include <string.h>

#include "Color.h"
#include "GlobalConfig.h"
#include "earray.h"
#include "meshReduceCost.h"
#include "superassert.h"

namespace {

const int kMaxDim = 33;

ReduceInstruction *allocInstruction(ReduceContext *tc)
{
	if (!tc->memPoolReduceInstruction) {
		tc->memPoolReduceInstruction = createMemoryPoolNamed_dbg("ReduceInstruction", __FILE__, __LINE__);
		initMemoryPool_dbg(tc->memPoolReduceInstruction, sizeof(ReduceInstruction), REDUCE_POOL_CHUNK, __FILE__, __LINE__);
		mpSetMode(tc->memPoolReduceInstruction, 1);
	}
	assertmsg(tc->memPoolReduceInstruction, "Memory pool is not initialized.");
	return (ReduceInstruction *)mpAlloc_dbg(tc->memPoolReduceInstruction, 0, __FILE__, __LINE__);
}

bool nearSameTex(const Vec2 a, const Vec2 b) { return fabsf(a[0] - b[0]) <= 0.001f && fabsf(a[1] - b[1]) <= 0.001f; }

bool nearSamePos(const Vec3 a, const Vec3 b)
{
	Vec3 d;
	subVec3(a, b, d);
	return lengthSquaredVec3(d) <= REDUCE_SAME_POS * REDUCE_SAME_POS;
}

void ea32RemoveValueFast(int **list, int value)
{
	int i = ea32Find(list, value);
	if (i < 0)
		return;
	int n = ea32Size(list);
	(*list)[i] = (*list)[n - 1];
	ea32SetSize(list, n - 1);
}

uint8_t byteFromAttrib(float value)
{
	float r = roundf(value);
	return (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Whether moving M onto T tilts one of M's remaining triangles too far.
bool tiltTest(ReduceContext *tc, const SVertInfo *M, const SVertInfo *T)
{
	for (int i = 0; i < ea32Size(&M->tris); i++) {
		int t = M->tris[i];
		const TriInfo *ti = &tc->triinfos[t];
		const SVertInfo *corners[2];
		int found = 0;
		for (int k = 0; k < 3 && found < 2; k++) {
			const SEdge *e = ti->sedges[k];
			if (!e)
				continue;
			for (int end = 0; end < 2 && found < 2; end++) {
				const SVertInfo *sv = tc->svertinfos[end ? e->svert2 : e->svert1];
				if (nearSamePos(sv->pos, M->pos))
					continue;
				if (found && nearSamePos(sv->pos, corners[0]->pos))
					continue;
				corners[found++] = sv;
			}
		}
		if (found < 2)
			continue;
		if (nearSamePos(T->pos, corners[0]->pos) || nearSamePos(T->pos, corners[1]->pos))
			continue; // collapses with the edge
		Vec3 n;
		reduceTriNormalArea(T->pos, corners[0]->pos, corners[1]->pos, n);
		if (n[1] < 0)
			scaleVec3(n, -1.0f, n);
		float diff = fabsf(n[0] - ti->orig_normal[0]) + fabsf(n[1] - ti->orig_normal[1]) + fabsf(n[2] - ti->orig_normal[2]);
		if (diff > 0.75f && (n[0] != 0 || n[1] != 0 || n[2] != 0))
			return true;
	}
	return false;
}

} // namespace

bool terrainTiltGuard(ReduceContext *tc, SEdge *s)
{
	const SVertInfo *A = tc->svertinfos[s->svert1], *B = tc->svertinfos[s->svert2];
	return tiltTest(tc, A, B) || tiltTest(tc, B, A);
}

void recordChange(ReduceContext *tc, ReduceInstruction *ri, int v)
{
	const GMesh *mesh = tc->mesh;
	ea32Push(&ri->changes, v);
	for (int j = 0; j < 3; j++)
		ea32Push(&ri->positions, mesh->positions[v][j]);
	if (mesh->tex1s)
		for (int j = 0; j < 2; j++)
			ea32Push(&ri->tex1s, mesh->tex1s[v][j]);
	if (mesh->normals)
		for (int j = 0; j < 3; j++)
			ea32Push(&ri->normals, mesh->normals[v][j]);
	if (mesh->varcolors)
		for (int j = 0; j < mesh->varcolor_size; j++)
			ea32Push(&ri->varcolors, (int)mesh->varcolors[v * mesh->varcolor_size + j]);
}

void moveSuperVert(ReduceContext *tc, SVertInfo *R, SVertInfo *K, ReduceInstruction *ri)
{
	R->flags |= SVERT_IS_DEAD;
	for (int i = 0; i < ea32Size(&R->iverts); i++) {
		int idx = R->iverts[i];
		if (!HK_CHECK(idx >= 0 && idx < tc->mesh->vert_count, "idx >= 0 && idx < tc->mesh->vert_count", NULL))
			continue;
		IVertInfo *vi = &tc->ivertinfos[idx];
		copyVec3(K->pos, tc->mesh->positions[idx]);
		for (int j = 0; j < 3; j++)
			vi->vec[j] = K->norm_pos[j];
		vi->svert = K;
		ea32PushUnique(&K->iverts, idx);
		if (ri)
			recordChange(tc, ri, idx);
	}
	updateSuperVertSeam(K);
	K->flags &= ~(uint32_t)SVERT_IS_CORNER;
	ea32Destroy(&R->iverts);
}

void applyOptimum(ReduceContext *tc, SVertInfo *K, const IVec *o, ReduceInstruction *ri)
{
	GMesh *mesh = tc->mesh;
	const IVec *scale = tc->attrib_scale, *mn = tc->attrib_min;
	for (int j = 0; j < 3; j++) {
		K->pos[j] = o[j] / scale[j] + mn[j];
		K->norm_pos[j] = o[j];
	}
	for (int i = 0; i < ea32Size(&K->iverts); i++) {
		int idx = K->iverts[i];
		if (!HK_CHECK(idx >= 0 && idx < tc->mesh->vert_count, "idx >= 0 && idx < tc->mesh->vert_count", NULL))
			continue;
		int k = 3;
		copyVec3(K->pos, mesh->positions[idx]);
		if (mesh->usagebits & USE_TEX1S) {
			if (mesh->tex1s)
				for (int j = 0; j < 2; j++)
					mesh->tex1s[idx][j] = o[k + j] / scale[k + j] + mn[k + j];
			k += 2;
		}
		if (mesh->usagebits & USE_NORMALS) {
			if (mesh->normals) {
				for (int j = 0; j < 3; j++)
					mesh->normals[idx][j] = o[k + j] / scale[k + j] + mn[k + j];
				float l = lengthSquaredVec3(mesh->normals[idx]);
				if (l > 1.1920929e-07f)
					scaleVec3(mesh->normals[idx], 1.0f / sqrtf(l), mesh->normals[idx]);
			}
			k += 3;
		}
		if (mesh->usagebits & USE_COLORS) {
			if (mesh->colors) {
				for (int j = 0; j < 4; j++)
					mesh->colors[idx][j] = byteFromAttrib(o[k + j] / scale[k + j] + mn[k + j]);
				if (tc->terrain)
					colorNormalizeWeights(mesh->colors[idx], 4);
			}
			k += 4;
		}
		if (mesh->usagebits & USE_VARCOLORS) {
			if (mesh->varcolors) {
				uint8_t *bytes = &mesh->varcolors[idx * mesh->varcolor_size];
				for (int j = 0; j < mesh->varcolor_size; j++)
					bytes[j] = byteFromAttrib(o[k + j] / scale[k + j] + mn[k + j]);
				if (tc->terrain)
					colorNormalizeWeights(bytes, mesh->varcolor_size);
			}
			k += mesh->varcolor_size;
		}
		reduceVertAttribVec(tc, idx, tc->ivertinfos[idx].vec);
		recordChange(tc, ri, idx);
	}
}

void updateAfterCollapse(ReduceContext *tc)
{
	ea32Clear(&tc->work_tris);
	eaClear(&tc->work_sedges);
	for (int i = 0; i < ea32Size(&tc->work_verts); i++) {
		IVertInfo *vi = &tc->ivertinfos[tc->work_verts[i]];
		SVertInfo *sv = vi->svert;
		memset(&sv->pos_quadric, 0, sizeof(PosQuadric));
		memset(vi->local_quadric, 0, tc->quadric_bytes);
		memset(vi->quadric, 0, tc->quadric_bytes);
		sv->total = 0;
		for (int j = 0; j < ea32Size(&sv->tris); j++)
			ea32PushUnique(&tc->work_tris, sv->tris[j]);
	}
	for (int i = 0; i < ea32Size(&tc->work_tris); i++)
		if (!(tc->triinfos[tc->work_tris[i]].flags & TRIINFO_IS_DEAD))
			reduceAccumulateTriangle(tc, tc->work_tris[i], &tc->work_verts);
	Vec3 zero = {0, 0, 0};
	for (int i = 0; i < ea32Size(&tc->work_verts); i++) {
		IVertInfo *vi = &tc->ivertinfos[tc->work_verts[i]];
		SVertInfo *sv = vi->svert;
		vi->error = tc->quadricEvaluate(vi->local_quadric, tc->attrib_temp);
		sv->error = posQuadricEvaluate(&sv->pos_quadric, zero);
		for (int j = 0; j < eaSize(&sv->sedges); j++)
			eaPushUnique(&tc->work_sedges, sv->sedges[j]);
		updateSuperVertSeam(sv);
	}
	for (int i = 0; i < eaSize(&tc->work_sedges); i++)
		computeEdgeCost(tc, tc->work_sedges[i], 1);
}

ReduceInstruction *collapseEdge(ReduceContext *tc, SEdge *s)
{
	int choice = s->choice;
	if (tc->terrain && tc->target_error < 0.5f && !gGlobalConfig.PreventTerrainMeshImprovements &&
		terrainTiltGuard(tc, s)) {
		removeEdgeFromBucket(tc, s);
		return NULL;
	}
	ea32Clear(&tc->work_tris);
	ea32Clear(&tc->work_verts);
	ea32Clear(&tc->work_from);
	ea32Clear(&tc->work_to);
	eaClear(&tc->work_sedges);

	bool kIs1 = choice != 2;
	SVertInfo *K = tc->svertinfos[kIs1 ? s->svert1 : s->svert2];
	SVertInfo *R = tc->svertinfos[kIs1 ? s->svert2 : s->svert1];
	float opt[kMaxDim];
	if (choice == 0)
		memcpy(opt, s->opt_vec, tc->vec_bytes);
	ReduceInstruction *ri = allocInstruction(tc);
	if (!ri)
		return NULL;
	ri->cost = s->cost;
	GMesh *mesh = tc->mesh;
	const int nIedges = eaSize(&s->iedges);
	auto rEnd = [&](const IEdge *e) { return kIs1 ? e->v2 : e->v1; };
	auto kEnd = [&](const IEdge *e) { return kIs1 ? e->v1 : e->v2; };

	// Vertices of R that share a collapsing end's texture coordinate follow
	// that edge's K end.
	if (choice != 0 && mesh->tex1s) {
		ea32Copy(&tc->work_from, &R->iverts);
		for (int i = 0; i < nIedges; i++)
			ea32RemoveValueFast(&tc->work_from, rEnd(s->iedges[i]));
		for (int i = 0; i < ea32Size(&tc->work_from); i++) {
			int w = tc->work_from[i];
			for (int j = 0; j < nIedges; j++) {
				int r = rEnd(s->iedges[j]), k = kEnd(s->iedges[j]);
				if (!nearSameTex(mesh->tex1s[r], mesh->tex1s[w]))
					continue;
				IVec *wv = tc->ivertinfos[w].vec, *kv = tc->ivertinfos[k].vec;
				wv[3] = kv[3];
				wv[4] = kv[4];
				mesh->tex1s[w][0] = mesh->tex1s[k][0];
				mesh->tex1s[w][1] = mesh->tex1s[k][1];
				if (mesh->normals)
					copyVec3(mesh->normals[k], mesh->normals[w]);
				if (mesh->binormals)
					copyVec3(mesh->binormals[k], mesh->binormals[w]);
				if (mesh->tangents)
					copyVec3(mesh->tangents[k], mesh->tangents[w]);
				if (mesh->colors)
					memcpy(mesh->colors[w], mesh->colors[k], 4);
				break;
			}
		}
		ea32Clear(&tc->work_from);
	}

	for (int i = 0; i < nIedges; i++) {
		ea32Push(&ri->remaps, rEnd(s->iedges[i]));
		ea32Push(&ri->remaps, kEnd(s->iedges[i]));
		ea32Push(&ri->remaps, 0);
	}

	ea32Copy(&tc->work_tris, &s->tris);
	for (int i = 0; i < ea32Size(&tc->work_tris); i++)
		killTri(tc, tc->work_tris[i]);
	ea32Destroy(&s->tris);
	ea32Clear(&tc->work_tris);

	for (int i = 0; i < ea32Size(&R->tris); i++)
		ea32PushUnique(&tc->work_tris, R->tris[i]);
	ea32Destroy(&R->tris);
	const int n = ea32Size(&tc->work_tris);
	for (int i = 0; i < ea32Size(&K->tris); i++)
		ea32PushUnique(&tc->work_tris, K->tris[i]);

	SVertInfo *sides[2] = {R, K};
	for (SVertInfo *side : sides) {
		for (int i = 0; i < eaSize(&side->sedges); i++) {
			SEdge *e = side->sedges[i];
			eaPushUnique(&tc->work_sedges, e);
			const SVertInfo *ends[2] = {tc->svertinfos[e->svert1], tc->svertinfos[e->svert2]};
			for (const SVertInfo *end : ends)
				for (int j = 0; j < ea32Size(&end->iverts); j++)
					ea32PushUnique(&tc->work_verts, end->iverts[j]);
		}
	}
	for (int i = 0; i < ea32Size(&R->iverts); i++)
		ea32RemoveValueFast(&tc->work_verts, R->iverts[i]);

	// For each triangle of R, the collapsing end it loses and the end that
	// replaces it.
	for (int i = 0; i < n; i++) {
		const int *c = mesh->tris[tc->work_tris[i]].idx;
		int from = -1, to = -1;
		for (int j = 0; j < nIedges && from < 0; j++) {
			int r = rEnd(s->iedges[j]), k = kEnd(s->iedges[j]);
			for (int m = 0; m < 3; m++) {
				int a = c[m], b = c[(m + 1) % 3];
				if ((a == r && b == k) || (a == k && b == r)) {
					from = r;
					to = k;
					break;
				}
			}
		}
		for (int j = 0; j < nIedges && from < 0; j++) {
			int r = rEnd(s->iedges[j]);
			if (c[0] == r || c[1] == r || c[2] == r) {
				from = r;
				to = kEnd(s->iedges[j]);
			}
		}
		ea32Push(&tc->work_from, from);
		ea32Push(&tc->work_to, to);
	}

	for (int i = 0; i < eaSize(&tc->work_sedges); i++)
		destroySuperEdge(tc, tc->work_sedges[i]);
	eaClear(&tc->work_sedges);

	for (int i = 0; i < n; i++) {
		int from = tc->work_from[i];
		if (from == -1)
			continue;
		ea32RemoveValueFast(&R->iverts, from);
		tc->ivertinfos[from].flags |= IVERT_IS_DEAD;
		GTriangle *tri = &mesh->tris[tc->work_tris[i]];
		for (int m = 0; m < 3; m++)
			if (tri->idx[m] == from)
				tri->idx[m] = tc->work_to[i];
	}

	moveSuperVert(tc, R, K, choice ? ri : NULL);
	if (choice == 0)
		applyOptimum(tc, K, opt, ri);
	for (int i = 0; i < ea32Size(&tc->work_tris); i++)
		addTriangle(tc, tc->work_tris[i], 0);
	if (choice != 0)
		updateSuperVertCorner(tc, K);
	updateAfterCollapse(tc);
	return ri;
}
