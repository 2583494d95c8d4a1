// Test support for the edge-collapse reducer: meshes of the tests (grids,
// height fields), a context built over a mesh the way a reduction opens one
// (without the canonical sort, so the tests keep their vertex numbers), its
// release, and a check of the graph's invariants.
#pragma once

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "GenericMesh.h"
#include "memorypool.h"
#include "memtrack.h"
#include "meshReduceCollapse.h"
#include "meshReduceCost.h"
#include "meshQuadric.h"
#include "meshReduceGraph.h"

namespace hk_reduce {

// Opens a mesh as a collapse graph, collapses edges in it and checks its links. A test passes its
// mesh to buildGraph, computes the first costs if it wants edges picked, then lets reduceWhile
// pick and collapse, with checkGraph usable between steps. They share the ReduceContext, which
// points at the caller's mesh and owns the pools and lists of the graph. Kept instructions live in
// one of those pools, so they are freed before destroyGraph; the mesh stays with the caller.
inline int attribDim(const GMesh *m)
{
	// Positions count whatever the usage bits say. With texture coordinates and normals also
	// present the result is 3 + 2 + 3 = 8.
	int d = 3;
	if (m->usagebits & USE_TEX1S)
		d += 2;
	if (m->usagebits & USE_NORMALS)
		d += 3;
	if (m->usagebits & USE_COLORS)
		d += 4;
	if (m->usagebits & USE_VARCOLORS)
		d += m->varcolor_size;
	return d;
}

struct Params {
	// buildGraph clamps it to 0..1, so -0.5 acts as 0 and 3 acts as 1.
	float area_weight = 0;
	bool optimal_placement = false;
	bool keep_borders = false;
	bool terrain = false;
};

// The graph and flags of a reduction opened over the mesh. The caller runs
// the first costs itself when the test needs them.
inline ReduceContext *buildGraph(GMesh *mesh, const Params &p = Params())
{
	// The zeroed block matters: lists start out null, and destroyGraph skips pools whose pointer
	// was never set.
	ReduceContext *tc = (ReduceContext *)memTrackCalloc(1, sizeof(ReduceContext), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	tc->mesh = mesh;
	tc->live_tris = mesh->tri_count;
	tc->area_weight = p.area_weight < 0 ? 0 : p.area_weight > 1 ? 1 : p.area_weight;
	tc->optimal_placement = p.optimal_placement;
	tc->keep_borders = p.keep_borders;
	tc->terrain = p.terrain;
	tc->bucket_width = REDUCE_INITIAL_BUCKET_WIDTH;
	tc->total_scale = 1.0f;
	tc->num_triinfos = mesh->tri_count;
	tc->triinfos = (TriInfo *)memTrackCalloc(mesh->tri_count + 1, sizeof(TriInfo), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	tc->num_ivertinfos = mesh->vert_count;
	tc->ivertinfos = (IVertInfo *)memTrackCalloc(mesh->vert_count + 1, sizeof(IVertInfo), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int d = attribDim(mesh);
	// The set-up calls below receive nothing but the context, so the vector length has to be
	// stored in it before they run.
	tc->attrib_dim = d;
	initQuadricOps(tc);
	tc->attrib_min = reduceAllocIVec(tc);
	tc->attrib_max = reduceAllocIVec(tc);
	tc->attrib_scale = reduceAllocIVec(tc);
	tc->attrib_temp = reduceAllocIVec(tc);
	// k runs on through all blocks below: positions take slots 0 to 2, then whatever else the mesh
	// has. Each block must advance k by what attribDim counted for it, or later scales land on the
	// wrong attribute.
	int k = 0;
	for (int j = 0; j < 3; j++, k++) {
		tc->attrib_min[k] = 8e16f;
		tc->attrib_max[k] = -8e16f;
		for (int v = 0; v < mesh->vert_count; v++) {
			tc->attrib_min[k] = fminf(tc->attrib_min[k], mesh->positions[v][j]);
			tc->attrib_max[k] = fmaxf(tc->attrib_max[k], mesh->positions[v][j]);
		}
	}
	if (mesh->usagebits & USE_TEX1S) {
		for (int j = 0; j < 2; j++, k++) {
			// The usage bit can be set with no array behind it. The range is then 0 to 0, which
			// ends as a scale of 1, and k still passes both slots.
			tc->attrib_min[k] = mesh->tex1s ? 8e16f : 0;
			tc->attrib_max[k] = mesh->tex1s ? -8e16f : 0;
			for (int v = 0; mesh->tex1s && v < mesh->vert_count; v++) {
				tc->attrib_min[k] = fminf(tc->attrib_min[k], mesh->tex1s[v][j]);
				tc->attrib_max[k] = fmaxf(tc->attrib_max[k], mesh->tex1s[v][j]);
			}
		}
	}
	if (mesh->usagebits & USE_NORMALS)
		for (int j = 0; j < 3; j++, k++)
			tc->attrib_max[k] = 1;
	int bytes = ((mesh->usagebits & USE_COLORS) ? 4 : 0) + ((mesh->usagebits & USE_VARCOLORS) ? mesh->varcolor_size : 0);
	for (int j = 0; j < bytes; j++, k++)
		tc->attrib_max[k] = 127.5f;
	tc->vecSub(tc->attrib_max, tc->attrib_min, tc->attrib_scale);
	// The largest extent serves all three axes. A mesh 10 by 2 by 5 gets 10 on each, hence a scale
	// of 0.1; separate extents would stretch the short axes and distort distances.
	float m = tc->attrib_scale[0];
	if (tc->attrib_scale[1] > m)
		m = tc->attrib_scale[1];
	if (tc->attrib_scale[2] > m)
		m = tc->attrib_scale[2];
	tc->attrib_scale[0] = tc->attrib_scale[1] = tc->attrib_scale[2] = m;
	// Turns extents into scales: 4 becomes 0.25. An extent of 0.001 or less gives 1, which avoids
	// dividing by zero on a flat attribute.
	for (int i = 0; i < d; i++)
		tc->attrib_scale[i] = fabsf(tc->attrib_scale[i]) <= 0.001f ? 1.0f : 1.0f / tc->attrib_scale[i];
	for (int v = 0; v < mesh->vert_count; v++) {
		IVertInfo *vi = &tc->ivertinfos[v];
		vi->quadric = (IQuadric *)mpAlloc(tc->memPoolIQuadric);
		vi->local_quadric = (IQuadric *)mpAlloc(tc->memPoolIQuadric);
		vi->vec = reduceAllocIVec(tc);
		addVertInfo(tc, v);
	}
	gmeshVertHashFree(&tc->vert_hash);
	for (int t = 0; t < mesh->tri_count; t++)
		addTriangle(tc, t, 1);
	// Flags wait for the last triangle: an edge between two triangles holds only one of them until
	// the second is added, and would look like a boundary.
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		for (int i = 0; i < eaSize(&tc->edge_buckets[b].super_edges); i++) {
			SEdge *s = tc->edge_buckets[b].super_edges[i];
			uint32_t f = 0;
			if (isBoundaryEdge(tc, s))
				f |= SVERT_ON_BOUNDARY;
			if (isFoldEdge(tc, s))
				f |= SVERT_ON_FOLD;
			// Two internal edges on one super edge join different vertex pairs at the same two
			// positions, so the vertices are split along it.
			if (eaSize(&s->iedges) >= 2)
				f |= SVERT_ON_SEAM;
			tc->svertinfos[s->svert1]->flags |= f;
			tc->svertinfos[s->svert2]->flags |= f;
		}
	}
	// Adds seams that show at a point, where several vertices share one super vertex. The corner
	// update comes last, when the other flags are complete.
	for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
		SVertInfo *sv = tc->svertinfos[i];
		if (ea32Size(&sv->iverts) >= 2)
			sv->flags |= SVERT_ON_SEAM;
		updateSuperVertCorner(tc, sv);
	}
	return tc;
}

// Frees from the inside out: the lists hanging on pooled structs, then the pools holding those
// structs, and the context last because every handle is read from it.
inline void destroyGraph(ReduceContext *tc)
{
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		for (int i = 0; i < eaSize(&tc->edge_buckets[b].super_edges); i++) {
			SEdge *s = tc->edge_buckets[b].super_edges[i];
			ea32Destroy(&s->tris);
			eaDestroy(&s->iedges);
		}
		eaDestroy(&tc->edge_buckets[b].super_edges);
		ea32Destroy(&tc->edge_buckets[b].super_edge_costs);
	}
	// Super edges the terrain guard took out of the buckets are still listed
	// by their super vertices.
	for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
		SVertInfo *sv = tc->svertinfos[i];
		ea32Destroy(&sv->iverts);
		ea32Destroy(&sv->tris);
		eaDestroy(&sv->sedges);
	}
	eaDestroy(&tc->svertinfos);
	eaDestroy(&tc->internal_edges);
	for (int v = 0; v < tc->num_ivertinfos; v++)
		eaDestroy(&tc->ivertinfos[v].iedges);
	memTrackFree(tc->triinfos, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(tc->ivertinfos, MEMTRACK_BLOCK_ORDINARY);
	MemoryPool *pools[] = {tc->memPoolIEdge, tc->memPoolSEdge, tc->memPoolSVertInfo, tc->memPoolReduceInstruction,
		tc->memPoolIVec, tc->memPoolIQuadric};
	for (MemoryPool *pool : pools)
		if (pool)
			destroyMemoryPool(pool);
	int **lists[] = {&tc->tri_scratch_a, &tc->tri_scratch_b, &tc->work_tris, &tc->work_verts, &tc->work_from,
		&tc->work_to};
	for (int **l : lists)
		ea32Destroy(l);
	eaDestroy(&tc->work_sedges);
	gmeshVertHashFree(&tc->vert_hash);
	memTrackFree(tc, MEMTRACK_BLOCK_ORDINARY);
}

// The first broken invariant of the graph, or an empty text.
inline std::string checkGraph(const ReduceContext *tc)
{
	const GMesh *mesh = tc->mesh;
	for (int v = 0; v < tc->num_ivertinfos; v++) {
		const IVertInfo *vi = &tc->ivertinfos[v];
		if (vi->flags & IVERT_IS_DEAD)
			continue;
		if (!vi->svert || ea32Find(&vi->svert->iverts, v) < 0)
			return "vertex " + std::to_string(v) + " not in its super vertex";
		Vec3 d;
		subVec3(vi->svert->pos, mesh->positions[v], d);
		if (lengthSquaredVec3(d) > REDUCE_SAME_POS * REDUCE_SAME_POS)
			return "vertex " + std::to_string(v) + " away from its super vertex";
		for (int i = 0; i < eaSize(&vi->iedges); i++) {
			const IEdge *e = vi->iedges[i];
			if (e->v1 != v && e->v2 != v)
				return "iedge listed by a vertex it does not touch";
		}
	}
	for (int i = 0; i < eaSize(&tc->internal_edges); i++) {
		const IEdge *e = tc->internal_edges[i];
		if (e->v1 == e->v2)
			return "iedge joins a vertex to itself";
		if (eaFind(&tc->ivertinfos[e->v1].iedges, e) < 0 || eaFind(&tc->ivertinfos[e->v2].iedges, e) < 0)
			return "iedge missing from a vertex";
		if (eaFind(&e->sedge->iedges, e) < 0)
			return "iedge missing from its super edge";
		if ((tc->ivertinfos[e->v1].flags | tc->ivertinfos[e->v2].flags) & IVERT_IS_DEAD)
			return "iedge with a dead end";
		// Direction counts: v1 must belong to svert1 and v2 to svert2, so an edge with the right
		// ends in swapped order fails.
		if (ea32Find(&tc->svertinfos[e->sedge->svert1]->iverts, e->v1) < 0 ||
			ea32Find(&tc->svertinfos[e->sedge->svert2]->iverts, e->v2) < 0)
			return "iedge ends not at svert1 and svert2";
	}
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		const ReduceEdgeBucket *bk = &tc->edge_buckets[b];
		if (eaSize(&bk->super_edges) != ea32Size(&bk->super_edge_costs))
			return "bucket arrays differ in length";
		for (int i = 0; i < eaSize(&bk->super_edges); i++) {
			const SEdge *s = bk->super_edges[i];
			// An edge records its own place: one at index 2 of bucket 5 must carry 5 in its masked
			// flags and 2 in array_index.
			if ((int)(s->flags & SEDGE_BUCKET_MASK) != b || s->array_index != i)
				return "super edge not where its flags say";
			if ((tc->svertinfos[s->svert1]->flags | tc->svertinfos[s->svert2]->flags) & SVERT_IS_DEAD)
				return "bucketed super edge with a dead end";
			if (eaFind(&tc->svertinfos[s->svert1]->sedges, s) < 0 || eaFind(&tc->svertinfos[s->svert2]->sedges, s) < 0)
				return "super edge missing from a super vertex";
		}
	}
	int live = 0;
	for (int t = 0; t < tc->num_triinfos; t++) {
		const TriInfo *ti = &tc->triinfos[t];
		if (ti->flags & TRIINFO_IS_DEAD) {
			for (int k = 0; k < 3; k++)
				if (ti->sedges[k])
					return "dead triangle with a super edge";
			continue;
		}
		live++;
		const GTriangle *tri = &mesh->tris[t];
		for (int k = 0; k < 3; k++) {
			if (!ti->sedges[k] || ea32Find(&ti->sedges[k]->tris, t) < 0)
				return "live triangle " + std::to_string(t) + " missing from a super edge";
			const SVertInfo *sv = tc->ivertinfos[tri->idx[k]].svert;
			if (ea32Find(&sv->tris, t) < 0)
				return "live triangle " + std::to_string(t) + " missing from a super vertex";
		}
		if (isTriDegenerateSV(tc, tri))
			return "live triangle " + std::to_string(t) + " is degenerate";
	}
	// The reverse of the loop above, which shows only that live triangles are listed. Dead super
	// vertices are not skipped, so their lists must hold no dead triangles either.
	for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
		const SVertInfo *sv = tc->svertinfos[i];
		for (int j = 0; j < ea32Size(&sv->tris); j++)
			if (tc->triinfos[sv->tris[j]].flags & TRIINFO_IS_DEAD)
				return "super vertex lists a dead triangle";
	}
	if (live != tc->live_tris)
		return "live_tris is " + std::to_string(tc->live_tris) + ", counted " + std::to_string(live);
	return "";
}

// Needs the context the instruction came from, as the struct returns to that context's pool. The
// lists go first, since they are reached only through it.
inline void freeInstruction(ReduceContext *tc, ReduceInstruction *ri)
{
	ea32Destroy(&ri->remaps);
	ea32Destroy(&ri->remap_tris);
	ea32Destroy(&ri->changes);
	ea32Destroy(&ri->positions);
	ea32Destroy(&ri->tex1s);
	ea32Destroy(&ri->normals);
	ea32Destroy(&ri->varcolors);
	mpFree(tc->memPoolReduceInstruction, ri);
}

// Collapses while the picked edge costs at most maxCost and more than
// minTris triangles live. Returns the number of collapses; with keep, the
// instructions (live_tris filled) are appended to it.
inline int reduceWhile(ReduceContext *tc, float maxCost, int minTris = 0, std::vector<ReduceInstruction *> *keep = nullptr,
	int *refused = nullptr)
{
	int collapses = 0;
	// Refused collapses use up rounds too, so the cap ends the loop even if one edge were picked
	// and refused repeatedly.
	for (int guard = 0; guard < 100000; guard++) {
		SEdge *s = pickNextEdge(tc);
		// The triangle limit is tested before a collapse, not after. With minTris 10 and 11 live,
		// one more runs, and if it removes two triangles 9 remain.
		if (!s || s->cost > maxCost || tc->live_tris <= minTris)
			break;
		ReduceInstruction *ri = collapseEdge(tc, s);
		if (!ri) {
			if (refused)
				++*refused;
			continue;
		}
		collapses++;
		ri->live_tris = tc->live_tris;
		// With keep, the caller takes over the instruction and has to pass it to freeInstruction
		// later.
		if (keep)
			keep->push_back(ri);
		else
			freeInstruction(tc, ri);
	}
	return collapses;
}

// ---- Meshes --------------------------------------------------------------------

// An n x n grid of quads over [0, n·step] in x and z, two triangles a quad,
// facing up; height(x, z) gives y.
template <class H> inline void makeGrid(GMesh *mesh, int n, float step, H height, int extraBits = 0)
{
	// n = 2 gives 9 vertices and 8 triangles. n must be at least 1, because the texture
	// coordinates divide by it.
	gmeshSetUsageBits(mesh, USE_POSITIONS | extraBits);
	gmeshSetVertCount(mesh, (n + 1) * (n + 1));
	for (int z = 0; z <= n; z++)
		for (int x = 0; x <= n; x++) {
			int v = z * (n + 1) + x;
			setVec3(mesh->positions[v], x * step, height(x * step, z * step), z * step);
			if (mesh->tex1s) {
				mesh->tex1s[v][0] = (float)x / n;
				mesh->tex1s[v][1] = (float)z / n;
			}
			if (mesh->normals)
				setVec3(mesh->normals[v], 0, 1, 0);
		}
	gmeshSetTriCount(mesh, 2 * n * n);
	int t = 0;
	for (int z = 0; z < n; z++)
		for (int x = 0; x < n; x++) {
			// For n = 2 the quad at x = 1, z = 0 has a = 1, b = 2, c = 4, d = 5, and its two
			// triangles share the diagonal from b to c.
			int a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
			// Counter-clockwise seen from +y: (a, c, b) and (b, c, d).
			mesh->tris[t++] = GTriangle{{a, c, b}, 0};
			mesh->tris[t++] = GTriangle{{b, c, d}, 0};
		}
}

inline void makeFlatGrid(GMesh *mesh, int n, float step, int extraBits = 0)
{
	makeGrid(mesh, n, step, [](float, float) { return 0.0f; }, extraBits);
}

} // namespace hk_reduce
