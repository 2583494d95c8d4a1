#include "meshReduceRecord.h"

#include <string.h>

#include "gridpolydata.h"
#include "memtrack.h"
#include "superassert.h"

namespace {

const float kDistanceTable[11] = {0, 0, 25, 50, 75, 100, 150, 200, 400, 800, 3000};

} // namespace

void gmeshReductionsDestroy(GMeshReductions *gmr)
{
	if (!gmr)
		return;
	free(gmr->live_tris);
	free(gmr->errors);
	free(gmr->num_remaps);
	free(gmr->num_changes);
	free(gmr->remaps);
	free(gmr->remap_tris);
	free(gmr->changes);
	free(gmr->positions);
	free(gmr->tex1s);
	free(gmr->normals);
	free(gmr->varcolors);
	free(gmr);
}

float gmeshReducePrecalced_dbg(GMesh *dst, const GMesh *src, const GMeshReductions *gmr, float amount,
	ReductionMethod method, const char *file, int line)
{
	// clang-format off
	assertmsg(method==TRICOUNT_RMETHOD || method==ERROR_RMETHOD || method==COLLAPSE_COUNT_RMETHOD, "gmeshReducePrecalced: Unknown triangle decimation method!");
	assert(dst);
	// clang-format on
	if (!dst)
		return -1.0f;
	if (amount > 1.0f && method != COLLAPSE_COUNT_RMETHOD)
		amount = 1.0f;
	if (amount < 0.0f)
		amount = 0.0f;

	memset(dst, 0, sizeof(*dst));
	GMesh work = {};
	gmeshCopy_dbg(&work, src, 0, file, line);

	int current = work.tri_count;
	int target = (int)((1.0f - amount) * (float)work.tri_count);
	int collapses = (int)amount;
	float last_error = -1.0f;
	int num_reductions = gmr ? gmr->num_reductions : 0;

	const int *remap = gmr ? gmr->remaps : NULL;
	const int *remap_tri = gmr ? gmr->remap_tris : NULL;
	const int *change = gmr ? gmr->changes : NULL;
	const Vec3 *pos = gmr ? gmr->positions : NULL;
	const Vec2 *tex = gmr ? gmr->tex1s : NULL;
	const Vec3 *norm = gmr ? gmr->normals : NULL;
	const uint8_t *varcolor = gmr ? gmr->varcolors : NULL;
	int vc_size = work.varcolor_size;

	for (int i = 0; i < num_reductions; i++) {
		if (method == TRICOUNT_RMETHOD && current <= target)
			break;
		if (method == ERROR_RMETHOD && gmr->errors[i] > amount + 0.0001f)
			break;
		if (method == COLLAPSE_COUNT_RMETHOD && i >= collapses)
			break;
		for (int r = 0; r < gmr->num_remaps[i]; r++, remap += 3) {
			for (int k = 0; k < remap[2]; k++)
				gmeshReplaceTriVertIndex(&work, *remap_tri++, remap[0], remap[1]);
		}
		for (int c = 0; c < gmr->num_changes[i]; c++) {
			int v = *change++;
			// A vertex outside this mesh (a record of another mesh) is skipped,
			// never written.
			bool valid = v >= 0 && v < work.vert_count;
			if (valid && (work.usagebits & USE_POSITIONS) && work.positions)
				copyVec3(*pos, work.positions[v]);
			if (valid && (work.usagebits & USE_TEX1S) && work.tex1s) {
				work.tex1s[v][0] = (*tex)[0];
				work.tex1s[v][1] = (*tex)[1];
			}
			if (valid && (work.usagebits & USE_NORMALS) && work.normals)
				copyVec3(*norm, work.normals[v]);
			if (valid && (work.usagebits & USE_VARCOLORS) && work.varcolors && varcolor)
				memcpy(work.varcolors + (size_t)v * vc_size, varcolor, vc_size);
			if (pos)
				pos++;
			if (tex)
				tex++;
			if (norm)
				norm++;
			if (varcolor)
				varcolor += vc_size;
		}
		last_error = gmr->errors[i];
		current = gmr->live_tris[i];
	}

	polyGridFree(&work.grid);
	gmeshKillDegenerateTris(&work);
	gmeshMerge_dbg(dst, &work, 1, 0, 0, 0, file, line);
	gmeshFreeData(&work);
	return last_error;
}

float reduceErrorToDistance(float error)
{
	float x = error * 10.0f;
	int c = (int)x;
	float t = x - (float)c;
	// clang-format off
	assert(t >= 0 && t < 1);
	// clang-format on
	// Outside 0..1 the table's ends hold.
	if (c < 0 || x < 0.0f)
		return kDistanceTable[0];
	if (c >= 10)
		return kDistanceTable[10];
	float d = kDistanceTable[c];
	if (t != 0.0f)
		d += t * (kDistanceTable[c + 1] - kDistanceTable[c]);
	return d;
}

float reduceErrorToLodDistance(float error, float radius)
{
	float b = reduceErrorToDistance(error);
	if (b < 800.0f && radius > 100.0f)
		b = (radius / 100.0f) * b;
	else if (b < 800.0f && radius < 30.0f)
		b = (radius / 30.0f) * b;
	return b > radius ? b : radius;
}
