#include "meshReduce.h"

#include <math.h>
#include <string.h>

#include "GenericMeshSimplygon.h"
#include "earray.h"
#include "error.h"
#include "mathutil.h"
#include "meshReduceContext.h"
#include "meshReduceTerrain.h"
#include "scratchstack.h"
#include "simplygonInterface.h"
#include "superassert.h"
#include "tritangent.h"

namespace {

const int kCoverageGrid = GMESH_TERRAIN_COVERAGE_GRID;

bool validTri(const GMesh *mesh, const GTriangle *tri)
{
	for (int k = 0; k < 3; k++)
		if (tri->idx[k] < 0 || tri->idx[k] >= mesh->vert_count)
			return false;
	return true;
}

} // namespace

float *gmeshMeasureTerrainCoverage(GMesh *mesh, float *invCell)
{
	float m = 1.0f;
	for (int v = 0; mesh->positions && v < mesh->vert_count; v++) {
		if (mesh->positions[v][0] > m)
			m = mesh->positions[v][0];
		if (mesh->positions[v][2] > m)
			m = mesh->positions[v][2];
	}
	float cell = ceilf(m / (float)kCoverageGrid);
	float s = 1.0f / cell;
	*invCell = s;
	float *grid = (float *)ScratchAlloc(kCoverageGrid * kCoverageGrid * 3 * sizeof(float));
	GMesh &reduced_mesh = *mesh;
	for (int i = 0; i < reduced_mesh.tri_count; i++) {
		GTriangle *tri = &reduced_mesh.tris[i];
		// Dead or broken triangles cover nothing.
		if (!mesh->positions || !validTri(mesh, tri))
			continue;
		// clang-format off
		assert(reduced_mesh.tris[i].tex_id < 3);
		// clang-format on
		if (tri->tex_id >= 3)
			continue;
		Vec2 c[3];
		for (int k = 0; k < 3; k++) {
			c[k][0] = mesh->positions[tri->idx[k]][0] * s;
			c[k][1] = mesh->positions[tri->idx[k]][2] * s;
		}
		int lo[2], hi[2];
		for (int a = 0; a < 2; a++) {
			float mn = fminf(c[0][a], fminf(c[1][a], c[2][a]));
			float mx = fmaxf(c[0][a], fmaxf(c[1][a], c[2][a]));
			lo[a] = (int)floorf(mn);
			hi[a] = (int)ceilf(mx);
			lo[a] = lo[a] < 0 ? 0 : (lo[a] > kCoverageGrid - 1 ? kCoverageGrid - 1 : lo[a]);
			hi[a] = hi[a] < 0 ? 0 : (hi[a] > kCoverageGrid - 1 ? kCoverageGrid - 1 : hi[a]);
		}
		for (int z = lo[1]; z <= hi[1]; z++) {
			for (int x = lo[0]; x <= hi[0]; x++) {
				Vec2 bmin = {(float)x, (float)z}, bmax = {(float)(x + 1), (float)(z + 1)};
				grid[(z * kCoverageGrid + x) * 3 + tri->tex_id] += triAreaInBox2D(c[0], c[1], c[2], bmin, bmax);
			}
		}
		tri->tex_id = 0;
	}
	return grid;
}

namespace {

bool onBorder(const ReduceContext *tc, int v)
{
	if (v >= tc->num_ivertinfos)
		return false;
	IEdge *const *edges = tc->ivertinfos[v].iedges;
	for (int i = 0; i < eaSize(&edges); i++)
		if (edges[i]->sedge && isBoundaryEdge(tc, edges[i]->sedge))
			return true;
	return false;
}

// Moves every vertex by offset along the normalised sum of the unit face
// normals at its position (vertices within 5e-4 share one sum). With
// keepBorders, vertices on an open border stay.
void applyNormalOffset(ReduceContext *tc, GMesh *mesh, float offset, bool keepBorders)
{
	int n = mesh->vert_count;
	if (n <= 0)
		return;
	Vec3 *sums = (Vec3 *)ScratchAlloc(n * sizeof(Vec3));
	int *rep = (int *)ScratchAlloc(n * sizeof(int));
	const float same = 5e-4f * 5e-4f;
	for (int i = 0; i < n; i++) {
		rep[i] = i;
		for (int j = 0; j < i; j++) {
			if (distanceSquaredVec3(mesh->positions[i], mesh->positions[j]) <= same) {
				rep[i] = j;
				break;
			}
		}
	}
	for (int t = 0; t < mesh->tri_count; t++) {
		const GTriangle *tri = &mesh->tris[t];
		if (tri->idx[0] < 0 || tri->idx[1] < 0 || tri->idx[2] < 0 || !validTri(mesh, tri))
			continue;
		Vec3 normal;
		triangleNormalArea(mesh->positions[tri->idx[0]], mesh->positions[tri->idx[1]], mesh->positions[tri->idx[2]],
			normal);
		for (int k = 0; k < 3; k++)
			addVec3(sums[rep[tri->idx[k]]], normal, sums[rep[tri->idx[k]]]);
	}
	for (int i = 0; i < n; i++) {
		if (keepBorders && onBorder(tc, i))
			continue;
		float *sum = sums[rep[i]];
		normalizeVec3Len(sum);
		Vec3 step;
		scaleVec3(sum, offset, step);
		addVec3(mesh->positions[i], step, mesh->positions[i]);
	}
	ScratchFree(rep);
	ScratchFree(sums);
}

bool shouldStop(const GMeshReduceParams *p, float targetError, float e, int liveTris)
{
	switch (p->method) {
	case TRICOUNT_RMETHOD: return p->target_tris >= (float)liveTris;
	case ERROR_RMETHOD: return e > targetError;
	case TRICOUNT_AND_ERROR_RMETHOD: return e > targetError && p->target_tris >= (float)liveTris;
	default: return false;
	}
}

} // namespace

float gmeshReduce_dbg(GMesh *dst, GMesh *src, const GMeshReduceParams *params, int *sdkUsed, const char *file, int line)
{
	if (src->varcolor_size > GMESH_REDUCE_MAX_VARCOLORS) {
		if (params->terrain)
			ErrorFilenamef(__FILE__, __LINE__, params->filename,
				"Too many materials on terrain in section %s. Returning empty model from gmeshReduce!", params->name);
		else
			ErrorFilenamef(__FILE__, __LINE__, params->filename,
				"Too many varcolors in model %s. Returning empty model from gmeshReduce!", params->name);
		if (dst) {
			gmeshFreeData(dst);
			memset(dst, 0, sizeof(*dst));
		}
		return 1.0f;
	}
	// clang-format off
	assert(dst);
	// clang-format on
	if (!dst)
		return 1.0f;

	// The reduction runs under the default word; the caller's comes back at
	// the end.
	uint32_t callerWord = fpuControlGet();
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	uint32_t default_fpcw = fpuControlGet();

	float targetError = params->target_error;
	if (targetError < 0.0f)
		targetError = 0.0f;
	if (targetError > 1.0f)
		targetError = 1.0f;

	if (!params->terrain && simplygonIsEnabled() && !params->disable_simplygon) {
		uint32_t saved = 0;
		fpuControlSaveAndSet(&saved, 0xFFFFFFFFu, FPU_EXCEPTIONS_ALL_MASKED);
		simplygonPathCallback();
		if (simplygonIsAvailable()) {
			float resulting = targetError;
			if (simplygonReduceGMesh(dst, src, targetError, params->target_tris, &resulting)) {
				if (sdkUsed)
					*sdkUsed = 1;
				fpuControlSet(saved, FPU_EXCEPTIONS_ALL_MASKED);
				fpuControlSet(callerWord, FPU_CONTROL_MASK_ALL);
				return resulting;
			}
			if (params->name)
				ErrorFilenamef(__FILE__, __LINE__, params->name, "Simplygon failed to reduce a mesh: %s", params->name);
		} else {
			Errorf(1, __FILE__, __LINE__,
				"Simplygon is enabled, but the library failed to load. Disabling Simplygon support. Falling back on "
				"internal mesh reduction. Simplygon Log Dump : %s",
				simplygonLogGetRecent());
			simplygonSetEnabled(false);
		}
		fpuControlSet(saved, FPU_EXCEPTIONS_ALL_MASKED);
	}

	GMesh work = {};
	if (dst != src) {
		gmeshCopy_dbg(&work, src, 0, file, line);
	} else {
		work = *src;
		memset(src, 0, sizeof(*src));
	}

	float *coverage = NULL;
	float invCell = 1.0f;
	if (params->terrain && work.positions)
		coverage = gmeshMeasureTerrainCoverage(&work, &invCell);

	ReduceContext *tc = createReduceContext(&work, params->area_weight, params->optimal_placement, params->keep_borders,
		params->terrain);
	tc->target_error = targetError;
	float e = 0.0f;
	for (SEdge *s = pickNextEdge(tc); s; s = pickNextEdge(tc)) {
		e = normalizeReduceError(s->cost);
		if (shouldStop(params, targetError, e, tc->live_tris))
			break;
		ReduceInstruction *ri = collapseEdge(tc, s);
		if (ri)
			freeReduceInstruction(tc, ri);
	}

	if (params->normal_offset != 0.0f && work.positions)
		applyNormalOffset(tc, &work, params->normal_offset, params->keep_borders != 0);

	if (dst != src)
		gmeshFreeData(dst);
	if (params->terrain && coverage) {
		buildTerrainOutput_dbg(tc, dst, coverage, kCoverageGrid, invCell, file, line);
	} else {
		gmeshMerge_dbg(dst, &work, 1, 0, 0, 0, file, line);
	}
	if (coverage)
		ScratchFree(coverage);

	destroyReduceContext(tc);
	polyGridFree(&dst->grid);
	gmeshFreeData(&work);
	gmeshSortVertsAndTris(dst);

	uint32_t final_fpcw = fpuControlGet();
	// clang-format off
	assert(default_fpcw == final_fpcw);
	// clang-format on
	fpuControlSet(callerWord, FPU_CONTROL_MASK_ALL);
	return e;
}
