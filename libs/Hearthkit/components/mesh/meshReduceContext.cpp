/*
 * Opens and closes the state that one mesh reduction works on, and turns collapse costs into
 * errors. Opening runs in a fixed order, since each step reads what earlier ones left: sorting
 * fixes the indices, the attribute dimension shapes the quadric operations, the measured ranges
 * give the scales, the triangles build the graph, and the border and seam flags feed the first
 * costs. Records live in memory pools while the lists inside them are allocated separately, so
 * closing walks the records before it drops the pools.
 */
#include "meshReduceContext.h"

#include <math.h>
#include <string.h>

#include "earray.h"
#include "memorypool.h"
#include "memtrack.h"
#include "meshQuadric.h"
#include "superassert.h"

namespace {

const float kErrorBreakpoints[11] = {0.0f, 0.01f, 0.03f, 0.05f, 0.1f, 1.0f, 25.0f, 75.0f, 150.0f, 1000.0f, 10000000.0f};

// The groups counted here must match those walked in measureAttribRanges, which fills one slot per
// dimension. Positions, texture coordinates and normals give 3 + 2 + 3 = 8.
int attribDimOf(const GMesh *mesh)
{
	int d = 3;
	if (mesh->usagebits & USE_TEX1S)
		d += 2;
	if (mesh->usagebits & USE_NORMALS)
		d += 3;
	if (mesh->usagebits & USE_COLORS)
		d += 4;
	if (mesh->usagebits & USE_VARCOLORS)
		d += mesh->varcolor_size;
	return d;
}

// attrib_min and attrib_max component group by group, then the scales: the
// position ranges all become the largest (uniform scaling by the longest
// side), and a range within 0.001 of 0 scales by 1.
void measureAttribRanges(ReduceContext *tc)
{
	const GMesh *mesh = tc->mesh;
	IVec *lo = tc->attrib_min, *hi = tc->attrib_max, *scale = tc->attrib_scale;
	int k = 0;
	for (int j = 0; j < 3; j++, k++) {
		lo[k] = 8e16f;
		hi[k] = -8e16f;
		for (int v = 0; v < mesh->vert_count; v++) {
			float x = mesh->positions[v][j];
			if (x < lo[k])
				lo[k] = x;
			if (x > hi[k])
				hi[k] = x;
		}
	}
	if (mesh->usagebits & USE_TEX1S) {
		for (int j = 0; j < 2; j++, k++) {
			// A mesh flagged for texture coordinates but without the array gets the range 0..0,
			// which ends as scale 1 below.
			lo[k] = mesh->tex1s ? 8e16f : 0.0f;
			hi[k] = mesh->tex1s ? -8e16f : 0.0f;
			for (int v = 0; mesh->tex1s && v < mesh->vert_count; v++) {
				float x = mesh->tex1s[v][j];
				if (x < lo[k])
					lo[k] = x;
				if (x > hi[k])
					hi[k] = x;
			}
		}
	}
	if (mesh->usagebits & USE_NORMALS) {
		// Normals are not measured: the range 0..1 gives them scale 1 and offset 0.
		for (int j = 0; j < 3; j++, k++) {
			lo[k] = 0.0f;
			hi[k] = 1.0f;
		}
	}
	int bytes =
		((mesh->usagebits & USE_COLORS) ? 4 : 0) + ((mesh->usagebits & USE_VARCOLORS) ? mesh->varcolor_size : 0);
	// Both colour kinds share one fixed range; its scale of 1 / 127.5 spreads byte values 0..255
	// over a width of 2.
	for (int j = 0; j < bytes; j++, k++) {
		lo[k] = 0.0f;
		hi[k] = 127.5f;
	}
	tc->vecSub(hi, lo, scale);
	// A box of 10 by 2 by 4 gets 10 on all three axes and so the scale 0.1, which keeps its
	// proportions.
	if (scale[1] > scale[0])
		scale[0] = scale[1];
	if (scale[2] > scale[0])
		scale[0] = scale[2];
	scale[1] = scale[2] = scale[0];
	for (int i = 0; i < tc->attrib_dim; i++)
		scale[i] = fabsf(scale[i]) < 0.001f ? 1.0f : 1.0f / scale[i];
}

// Border, fold and seam flags from the super edges; is_corner from the
// borders in terrain mode.
void flagSuperVerts(ReduceContext *tc)
{
	// The super edges are reached through the buckets, so they must already be filed there.
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		SEdge **edges = tc->edge_buckets[b].super_edges;
		for (int i = 0; i < eaSize(&edges); i++) {
			SEdge *s = edges[i];
			uint32_t f = 0;
			if (isBoundaryEdge(tc, s))
				f |= SVERT_ON_BOUNDARY;
			if (isFoldEdge(tc, s))
				f |= SVERT_ON_FOLD;
			if (eaSize(&s->iedges) >= 2)
				f |= SVERT_ON_SEAM;
			tc->svertinfos[s->svert1]->flags |= f;
			tc->svertinfos[s->svert2]->flags |= f;
		}
	}
	for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
		SVertInfo *sv = tc->svertinfos[i];
		if (ea32Size(&sv->iverts) >= 2)
			sv->flags |= SVERT_ON_SEAM;
		// Has to follow the edge loop, because corners are judged from the border flags set there.
		updateSuperVertCorner(tc, sv);
	}
}

// May run more than once on the same super edge, from its bucket and again from its super
// vertices, so it depends on a destroyed list reading as empty the next time.
void destroySuperEdgeLists(SEdge *s)
{
	ea32Destroy(&s->tris);
	eaDestroy(&s->iedges);
}

} // namespace

ReduceContext *createReduceContext(GMesh *mesh, float areaWeight, uint8_t optimalPlacement, uint8_t keepBorders,
	uint8_t terrain)
{
	ReduceContext *tc = (ReduceContext *)calloc(1, sizeof(ReduceContext));
	// Sorting comes before anything is stored per index; done later, it would leave triinfos and
	// ivertinfos describing the wrong elements.
	gmeshSortVertsAndTris(mesh);
	tc->mesh = mesh;
	tc->live_tris = mesh->tri_count;
	tc->area_weight = areaWeight < 0.0f ? 0.0f : (areaWeight > 1.0f ? 1.0f : areaWeight);
	tc->optimal_placement = optimalPlacement;
	tc->keep_borders = keepBorders;
	tc->terrain = terrain;
	tc->bucket_width = REDUCE_INITIAL_BUCKET_WIDTH;
	tc->total_scale = 1.0f;
	// One spare record each, so that an empty mesh still gets blocks.
	tc->num_triinfos = mesh->tri_count;
	tc->triinfos = (TriInfo *)calloc(mesh->tri_count + 1, sizeof(TriInfo));
	tc->num_ivertinfos = mesh->vert_count;
	tc->ivertinfos = (IVertInfo *)calloc(mesh->vert_count + 1, sizeof(IVertInfo));

	tc->attrib_dim = attribDimOf(mesh);
	// Needs attrib_dim, and supplies the vecSub that measureAttribRanges calls.
	initQuadricOps(tc);
	tc->attrib_min = allocIVec(tc);
	tc->attrib_max = allocIVec(tc);
	tc->attrib_scale = allocIVec(tc);
	tc->attrib_temp = allocIVec(tc);
	// Both early returns hand back a context without a graph. pickNextEdge then counts fewer than
	// four edges and returns null, and destroyReduceContext can still close it.
	if (!tc->attrib_min)
		return tc;
	if (!mesh->positions && mesh->vert_count > 0) {
		// clang-format off
		assert(tc->mesh->positions);
		// clang-format on
		return tc;
	}
	measureAttribRanges(tc);

	for (int v = 0; v < mesh->vert_count; v++) {
		IVertInfo *vi = &tc->ivertinfos[v];
		vi->quadric = allocIQuadric(tc);
		vi->local_quadric = allocIQuadric(tc);
		vi->vec = allocIVec(tc);
		addVertInfo(tc, v);
	}
	gmeshVertHashFree(&tc->vert_hash);
	for (int t = 0; t < mesh->tri_count; t++)
		addTriangle(tc, t, 1);
	// The flags need the complete triangle set, since an edge's border state changes as triangles
	// join it, and computeEdgeCost reads them for its penalties.
	flagSuperVerts(tc);
	computeInitialCosts(tc);
	return tc;
}

void destroyReduceContext(ReduceContext *tc)
{
	if (!tc)
		return;
	// Every record comes from the context's pools, which go as a whole; only
	// the lists inside the records are destroyed one by one. A super edge
	// that left the buckets (a refused collapse) is still listed by its
	// super vertices.
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		ReduceEdgeBucket *bucket = &tc->edge_buckets[b];
		for (int i = eaSize(&bucket->super_edges) - 1; i >= 0; i--)
			destroySuperEdgeLists(bucket->super_edges[i]);
		eaDestroy(&bucket->super_edges);
		ea32Destroy(&bucket->super_edge_costs);
	}
	for (int i = eaSize(&tc->svertinfos) - 1; i >= 0; i--) {
		SVertInfo *sv = tc->svertinfos[i];
		for (int j = 0; j < eaSize(&sv->sedges); j++)
			destroySuperEdgeLists(sv->sedges[j]);
		ea32Destroy(&sv->tris);
		ea32Destroy(&sv->iverts);
		eaDestroy(&sv->sedges);
	}
	eaDestroy(&tc->svertinfos);
	eaDestroy(&tc->internal_edges);
	for (int v = 0; v < tc->num_ivertinfos; v++) {
		IVertInfo *vi = &tc->ivertinfos[v];
		eaDestroy(&vi->iedges);
		// These point into the quadric pools, which are destroyed further down.
		vi->quadric = vi->local_quadric = NULL;
		vi->vec = NULL;
	}
	free(tc->triinfos);
	free(tc->ivertinfos);
	MemoryPool **pools[] = {&tc->memPoolIEdge, &tc->memPoolSEdge, &tc->memPoolSVertInfo, &tc->memPoolReduceInstruction};
	for (MemoryPool **pool : pools) {
		if (*pool)
			destroyMemoryPool(*pool);
		*pool = NULL;
	}
	destroyQuadricPools(tc);
	ea32Destroy(&tc->tri_scratch_a);
	ea32Destroy(&tc->tri_scratch_b);
	ea32Destroy(&tc->work_tris);
	eaDestroy(&tc->work_sedges);
	ea32Destroy(&tc->work_verts);
	ea32Destroy(&tc->work_from);
	ea32Destroy(&tc->work_to);
	gmeshVertHashFree(&tc->vert_hash);
	free(tc);
}

float normalizeReduceError(float cost)
{
	for (int i = 0; i <= 10; i++) {
		if (kErrorBreakpoints[i] >= cost) {
			if (i == 0)
				return 0.0f;
			float t = (kErrorBreakpoints[i] - cost) / (kErrorBreakpoints[i] - kErrorBreakpoints[i - 1]);
			float error = ((float)i - t) / 10.0f;
			// clang-format off
			assert(error >= 0 && error <= 1);
			// clang-format on
			return error;
		}
	}
	// Also reached by a NaN cost, which fails every comparison.
	return 1.0f;
}

void freeReduceInstruction(ReduceContext *tc, ReduceInstruction *ri)
{
	if (!ri)
		return;
	// The lists lie outside the instruction pool, so they have to go before the record is returned
	// to it.
	ea32Destroy(&ri->remaps);
	ea32Destroy(&ri->remap_tris);
	ea32Destroy(&ri->changes);
	ea32Destroy(&ri->positions);
	ea32Destroy(&ri->tex1s);
	ea32Destroy(&ri->normals);
	ea32Destroy(&ri->varcolors);
	if (tc->memPoolReduceInstruction)
		mpFree(tc->memPoolReduceInstruction, ri);
}

void freeReduceInstructionList(ReduceContext *tc, ReduceInstruction ***holder)
{
	if (!holder)
		return;
	for (int i = eaSize(holder) - 1; i >= 0; i--)
		freeReduceInstruction(tc, (*holder)[i]);
	eaDestroy(holder);
	free(holder);
}

bool isTriDegenerate(const ReduceContext *tc, const GTriangle *tri)
{
	const int *idx = tri->idx;
	for (int k = 0; k < 3; k++)
		if (idx[k] < 0 || idx[k] >= tc->num_ivertinfos)
			return true;
	if (idx[0] == idx[1] || idx[1] == idx[2] || idx[0] == idx[2])
		return true;
	// Judges by super vertex positions, so two different vertices of one super vertex also make
	// the triangle degenerate.
	const SVertInfo *s[3];
	for (int k = 0; k < 3; k++) {
		s[k] = tc->ivertinfos[idx[k]].svert;
		if (!s[k])
			return true;
	}
	return triPointsDegenerate(s[0]->pos, s[1]->pos, s[2]->pos);
}

bool edgeMatch(const IEdge *edge, int a, int b, int tex)
{
	return edge->tex == tex && ((edge->v1 == a && edge->v2 == b) || (edge->v1 == b && edge->v2 == a));
}

int countLiveTris(const ReduceContext *tc)
{
	// Counts the flags afresh on each call and does not consult live_tris.
	int n = 0;
	for (int t = 0; t < tc->num_triinfos; t++)
		if (!(tc->triinfos[t].flags & TRIINFO_IS_DEAD))
			n++;
	return n;
}
