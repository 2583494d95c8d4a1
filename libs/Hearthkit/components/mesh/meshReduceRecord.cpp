/*
 * Turns a complete edge-collapse run into flat arrays and plays a prefix of them back on a fresh
 * copy of the mesh. gmeshPrecalcReductions drives the reducer, lets remapPass find the triangles
 * behind each vertex remap, and hands the instructions to fillGMeshReductions.
 * gmeshReducePrecalced_dbg walks the arrays with one cursor per stream, so entries are consumed in
 * the order they were written. Recording and replay sort their copies into the same canonical
 * order, without which the stored indices would name other vertices and triangles. The last two
 * functions map an error to a switch distance.
 */
#include "meshReduceRecord.h"

#include <string.h>

#include "earray.h"
#include "gridpolydata.h"
#include "mathutil.h"
#include "memtrack.h"
#include "meshReduceContext.h"
#include "superassert.h"

namespace {

const float kDistanceTable[11] = {0, 0, 25, 50, 75, 100, 150, 200, 400, 800, 3000};

// Rewires the triangles of every remap triple in an unreduced copy of the
// mesh, in the order of the collapses, and records which triangles each
// triple rewired.
void remapPass(GMesh *mesh, ReduceInstruction *const *list)
{
	// Each triple sees the corners as the earlier ones left them. Triangles that lose their area
	// stay in the mesh, so triangle numbers hold throughout. If triangles 3 and 7 use vertex 5,
	// the triple for 5 to 2 appends 3 and 7 to remap_tris and stores the count 2. A triple with an
	// index out of range gets 0.
	for (int i = 0; i < eaSize(&list); i++) {
		ReduceInstruction *ri = list[i];
		for (int j = 0; j + 2 < ea32Size(&ri->remaps); j += 3) {
			int from = ri->remaps[j], to = ri->remaps[j + 1];
			int count = 0;
			if (from >= 0 && to >= 0 && from < mesh->vert_count && to < mesh->vert_count) {
				for (int t = 0; t < mesh->tri_count; t++) {
					bool hit = false;
					for (int k = 0; k < 3; k++) {
						if (mesh->tris[t].idx[k] == from) {
							mesh->tris[t].idx[k] = to;
							hit = true;
						}
					}
					if (hit) {
						ea32Push(&ri->remap_tris, t);
						count++;
					}
				}
			}
			ri->remaps[j + 2] = count;
		}
	}
}

// The caller gives the bytes per entry, which need not be sizeof(T): remaps takes three ints per
// triple. The memory is zeroed, and a count of 0 gives NULL.
template <class T> T *allocArray(int count, size_t size) { return count > 0 ? (T *)calloc(count, size) : NULL; }

} // namespace

GMeshReductions *gmeshPrecalcReductions(const GMesh *src, float distances[3], float areaWeight,
	uint8_t optimalPlacement, uint8_t keepBorders, uint8_t terrain)
{
	GMeshReductions *gmr = (GMeshReductions *)calloc(1, sizeof(GMeshReductions));
	ReduceInstruction ***holder = (ReduceInstruction ***)calloc(1, sizeof(ReduceInstruction **));
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	for (int k = 0; k < 3; k++)
		distances[k] = -1.0f;

	GMesh work = {};
	gmeshCopy_dbg(&work, src, 0, __FILE__, __LINE__);
	ReduceContext *tc = createReduceContext(&work, areaWeight, optimalPlacement, keepBorders, terrain);
	float radius = 0.5f * distanceVec3(tc->attrib_min, tc->attrib_max);

	float fraction = 0.75f;
	int k = 0;
	for (SEdge *s = pickNextEdge(tc); s; s = pickNextEdge(tc)) {
		ReduceInstruction *ri = collapseEdge(tc, s);
		if (!ri)
			continue;
		ri->live_tris = tc->live_tris;
		ri->error = normalizeReduceError(ri->cost);
		// Each collapse fills at most one distance. From 100 triangles, the slots go to the first
		// collapses that leave fewer than 75, then 50, then 25; exactly 75 does not count.
		if (k < 3 && fraction * (float)src->tri_count > (float)ri->live_tris) {
			distances[k++] = reduceErrorToLodDistance(ri->error, radius);
			fraction -= 0.25f;
		}
		eaPush(holder, ri);
	}

	// The recorded vertex indices are those of the canonical order the
	// reducer sorted its copy into.
	gmeshFreeData(&work);
	gmeshCopy_dbg(&work, src, 0, __FILE__, __LINE__);
	gmeshSortVertsAndTris(&work);
	// Has to run before fillGMeshReductions, which copies the triangle lists and counts set here.
	remapPass(&work, *holder);
	gmeshFreeData(&work);

	fillGMeshReductions(src->varcolor_size, gmr, *holder);
	// Freeing the instructions takes the context, so it comes before the context is destroyed.
	freeReduceInstructionList(tc, holder);
	destroyReduceContext(tc);
	return gmr;
}

void fillGMeshReductions(int varcolorSize, GMeshReductions *gmr, ReduceInstruction *const *list)
{
	int n = eaSize(&list);
	gmr->num_reductions = n;
	if (n <= 0)
		return;
	gmr->live_tris = allocArray<int>(n, sizeof(int));
	gmr->errors = allocArray<float>(n, sizeof(float));
	gmr->num_remaps = allocArray<int>(n, sizeof(int));
	gmr->num_changes = allocArray<int>(n, sizeof(int));
	// The first pass only counts, so that each array can be allocated once at its full size. The
	// totals are added to what gmr holds, so it must arrive zeroed.
	for (int i = 0; i < n; i++) {
		const ReduceInstruction *ri = list[i];
		gmr->live_tris[i] = ri->live_tris;
		gmr->errors[i] = ri->error;
		gmr->num_remaps[i] = ea32Size(&ri->remaps) / 3;
		gmr->num_changes[i] = ea32Size(&ri->changes);
		gmr->total_remaps += gmr->num_remaps[i];
		gmr->total_changes += gmr->num_changes[i];
		gmr->total_remap_tris += ea32Size(&ri->remap_tris);
	}
	gmr->remaps = allocArray<int>(gmr->total_remaps, 3 * sizeof(int));
	gmr->remap_tris = allocArray<int>(gmr->total_remap_tris, sizeof(int));
	if (gmr->total_changes > 0) {
		gmr->changes = allocArray<int>(gmr->total_changes, sizeof(int));
		gmr->positions = allocArray<Vec3>(gmr->total_changes, sizeof(Vec3));
		gmr->tex1s = allocArray<Vec2>(gmr->total_changes, sizeof(Vec2));
		gmr->normals = allocArray<Vec3>(gmr->total_changes, sizeof(Vec3));
		gmr->varcolors = allocArray<uint8_t>(gmr->total_changes * (varcolorSize > 0 ? varcolorSize : 1), 1);
	}

	int *remaps_ptr = gmr->remaps, *remap_tris_ptr = gmr->remap_tris, *changes_ptr = gmr->changes;
	Vec3 *pos_ptr = gmr->positions, *norm_ptr = gmr->normals;
	Vec2 *tex_ptr = gmr->tex1s;
	uint8_t *vc_ptr = gmr->varcolors;
	for (int i = 0; i < n; i++) {
		const ReduceInstruction *ri = list[i];
		int triples = gmr->num_remaps[i], nch = gmr->num_changes[i];
		for (int j = 0; j < 3 * triples; j++)
			*remaps_ptr++ = ri->remaps[j];
		for (int j = 0; j < ea32Size(&ri->remap_tris); j++)
			*remap_tris_ptr++ = ri->remap_tris[j];
		// Attribute lists shorter than their changes (never made by a
		// collapse) give zeros rather than reads past their ends.
		int npos = ea32Size(&ri->positions), ntex = ea32Size(&ri->tex1s), nnorm = ea32Size(&ri->normals);
		int nvc = ea32Size(&ri->varcolors);
		for (int c = 0; c < nch; c++) {
			*changes_ptr++ = ri->changes[c];
			for (int a = 0; a < 3; a++)
				if (3 * c + a < npos)
					memcpy(&(*pos_ptr)[a], &ri->positions[3 * c + a], sizeof(float));
			pos_ptr++;
			// The cursor moves only for an instruction that has this list. Instructions with
			// changes must therefore all carry it or all lack it, or values would end up beside
			// the wrong vertex. The same holds for normals and varcolors.
			if (ri->tex1s) {
				for (int a = 0; a < 2; a++)
					if (2 * c + a < ntex)
						memcpy(&(*tex_ptr)[a], &ri->tex1s[2 * c + a], sizeof(float));
				tex_ptr++;
			}
			if (ri->normals) {
				for (int a = 0; a < 3; a++)
					if (3 * c + a < nnorm)
						memcpy(&(*norm_ptr)[a], &ri->normals[3 * c + a], sizeof(float));
				norm_ptr++;
			}
			if (ri->varcolors) {
				// The list spends one element on each colour byte; only its low 8 bits are kept.
				for (int a = 0; a < varcolorSize; a++)
					vc_ptr[a] = varcolorSize * c + a < nvc ? (uint8_t)(ri->varcolors[varcolorSize * c + a] & 0xFF) : 0;
				vc_ptr += varcolorSize;
			}
		}
	}
	// clang-format off
	assert(remaps_ptr == gmr->remaps + 3*gmr->total_remaps);
	assert(remap_tris_ptr == gmr->remap_tris + gmr->total_remap_tris);
	assert(changes_ptr == gmr->changes + gmr->total_changes);
	assert(pos_ptr == gmr->positions + gmr->total_changes);
	// clang-format on
}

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

	// dst is wiped before src is copied, so the two must be different meshes and dst must not own
	// data yet.
	memset(dst, 0, sizeof(*dst));
	GMesh work = {};
	gmeshCopy_dbg(&work, src, 0, file, line);
	// The record numbers vertices and triangles in canonical order.
	gmeshSortVertsAndTris(&work);

	int current = work.tri_count;
	// With 200 triangles and amount 0.25 the target is 150. Amount 0 makes the target the full
	// count, so no reduction is applied and the result is -1.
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
		// Stops at the first error over the limit, even if later ones are lower, since each
		// reduction builds on those before it.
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
			// The cursors advance even for a skipped vertex or an unused stream, to stay level
			// with change. The varcolor step is this mesh's varcolor_size, which must equal the
			// size the record was filled with.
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
	// Rewiring leaves triangles with repeated corners in place. They can go only now, because
	// remap_tris refers to triangles by number during the replay.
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
	// An error of 0.25 gives c = 2 and t = 0.5, so halfway from 25 to 50: 37.5. c is at most 9
	// here, which keeps c + 1 inside the table.
	float d = kDistanceTable[c];
	if (t != 0.0f)
		d += t * (kDistanceTable[c + 1] - kDistanceTable[c]);
	return d;
}

float reduceErrorToLodDistance(float error, float radius)
{
	float b = reduceErrorToDistance(error);
	// An error of 0.75 gives 300 from the table: radius 200 doubles it to 600, radius 50 leaves
	// it, and radius 15 halves it to 150.
	if (b < 800.0f && radius > 100.0f)
		b = (radius / 100.0f) * b;
	else if (b < 800.0f && radius < 30.0f)
		b = (radius / 30.0f) * b;
	return b > radius ? b : radius;
}
