/*
 * Turns the triangles that survived a reduction into an output mesh, and offers similar normal
 * smoothing and direction choice for regular grids. buildTerrainOutput_dbg drives the first part:
 * it moves source vertices to their super vertices, sums the coverage under a triangle, lets
 * chooseTerrainProjection pick a direction from it, then emits the corners with planar coordinates
 * and smoothed normals. The source mesh's positions are overwritten on the way. gridCornerNormal
 * and resolveGridDirs need no reduction context and work on plain arrays.
 */
#include "meshReduceTerrain.h"

#include <math.h>
#include <string.h>

#include "Color.h"
#include "earray.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "superassert.h"
#include "tritangent.h"

namespace {

// Masks 1, 2 and 4 name one axis.
const uint8_t kSingleAxis[8] = {0, 1, 1, 0, 1, 0, 0, 0};
// Turns an axis mask into a direction: a mask with the y bit gives 1, z alone gives 2, and x with
// or without z gives 0. Mask 6 (y and z) thus gives 1.
const uint8_t kDirSwap[8] = {0, 0, 1, 1, 2, 0, 1, 1};

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

bool listHas(const int *list, int n, int v)
{
	for (int i = 0; i < n; i++)
		if (list[i] == v)
			return true;
	return false;
}

// One step of a smoothing walk from prev to cur.
float walkFactor(const TriInfo *prev, const TriInfo *cur, float fmin, float g)
{
	// c runs from 0 at the cosine fmin to 1 at the full-weight cosine, and the area ratio matters
	// only in between. With c = 0.5, equal areas give 0.75 and a triangle a tenth the size gives
	// 0.525. A previous area of zero counts as ratio 1.
	float c = clamp01((dotVec3(prev->normal, cur->normal) - fmin) * g);
	float r = prev->area > 0.0f ? clamp01(cur->area / prev->area) : 1.0f;
	return (1.0f - c) * c * r + c;
}

// The normal of triangle e around a patch grid vertex, or null.
const float *patchNormal(const TerrainPatchNormals *patch, int cx, int cz, int half, int n)
{
	int cells = n - 1;
	// One cell beyond the patch is still valid and comes from a border array. With n = 5 there are
	// 4 cells, so cx may run from -1 to 4.
	if (cx < -1 || cz < -1 || cx > cells || cz > cells)
		return NULL;
	int col = cx < 0 ? 0 : cx >= cells ? 2 : 1;
	int row = cz < 0 ? 0 : cz >= cells ? 2 : 1;
	const Vec3 *arr = patch->cells[row * 3 + col];
	if (!arr)
		return NULL;
	// The patch is indexed by whole cell, a border row by x, a border column by z, and a corner
	// array holds a single cell.
	if (row == 1 && col == 1)
		return arr[(cz * cells + cx) * 2 + half];
	if (row != 1 && col != 1)
		return arr[half];
	if (row != 1)
		return arr[cx * 2 + half];
	return arr[cz * 2 + half];
}

} // namespace

int normalAxisMask(const Vec3 n)
{
	int mask = 0;
	for (int i = 0; i < 3; i++)
		if (fabs((double)n[i]) > 0.407)
			mask |= 1 << i;
	// A unit normal has a component of at least 0.577, so the fallback to y serves zero or very
	// short normals.
	return mask ? mask : 2;
}

int chooseTerrainProjection(const float w[3], const Vec3 n)
{
	int mask = normalAxisMask(n);
	if (kSingleAxis[mask])
		return kDirSwap[mask];
	// Without any coverage the order of the weights means nothing.
	if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f)
		return kDirSwap[mask];
	// Sorts the axes by falling weight; the strict comparison keeps equal weights in x, y, z
	// order.
	int order[3] = {0, 1, 2};
	for (int i = 1; i < 3; i++)
		for (int j = i; j > 0 && w[order[j]] > w[order[j - 1]]; j--) {
			int t = order[j];
			order[j] = order[j - 1];
			order[j - 1] = t;
		}
	// Tested before the mask, so heavy coverage overrides the normal: weights 4, 2, 0 give 0 even
	// for mask 6. Weights 4, 3, 0 are too close, mask 6 rules out 0, and the result is 1.
	if (w[order[0]] > 1.5f * w[order[1]])
		return order[0];
	if (mask & (1 << order[0]))
		return order[0];
	if (mask & (1 << order[1]))
		return order[1];
	return kDirSwap[mask];
}

// The horizontal coordinate is negated: 512 units along x give u = -2 in directions 1 and 2.
void terrainPlanarUV(Vec2 out, float x, float y, float z, int dir)
{
	const double s = 1.0 / 256.0;
	switch (dir) {
	case TERRAIN_DIR_X:
		out[0] = (float)(-(double)z * s);
		out[1] = (float)((double)y * s);
		break;
	case TERRAIN_DIR_Y:
		out[0] = (float)(-(double)x * s);
		out[1] = (float)((double)z * s);
		break;
	default:
		out[0] = (float)(-(double)x * s);
		out[1] = (float)((double)y * s);
		break;
	}
}

int floorMin3(float a, float b, float c)
{
	// Flooring comes first, so the rounding mode cannot affect lrintf. -0.25 becomes -1, where a
	// plain cast to int would give 0.
	int fa = (int)lrintf(floorf(a)), fb = (int)lrintf(floorf(b)), fc = (int)lrintf(floorf(c));
	int m = fa < fb ? fa : fb;
	return m < fc ? m : fc;
}

int ceilMax3(float a, float b, float c)
{
	int ca = (int)lrintf(ceilf(a)), cb = (int)lrintf(ceilf(b)), cc = (int)lrintf(ceilf(c));
	int m = ca > cb ? ca : cb;
	return m > cc ? m : cc;
}

// gridSize must be at least 1, or the upper bound becomes -1.
int terrainClampCell(int v, int gridSize)
{
	if (v < 0)
		return 0;
	return v > gridSize - 1 ? gridSize - 1 : v;
}

// The minimum is the cosine of the larger angle, since cosine falls as the angle grows: up to 256
// units the pair is about 0.259 and 0.423. The two must differ, because smoothTerrainNormal
// divides by their difference.
void terrainNormalFalloff(float extent, float *faceNormalMin, float *faceNormalMax)
{
	float full, zero;
	if (extent <= 256.0f) {
		full = 65;
		zero = 75;
	} else if (extent <= 512.0f) {
		full = 85;
		zero = 90;
	} else if (extent <= 1024.0f) {
		full = 88;
		zero = 90;
	} else {
		full = 89;
		zero = 90;
	}
	const float rad = 3.1415927f / 180.0f;
	*faceNormalMin = cosf(zero * rad);
	*faceNormalMax = cosf(full * rad);
}

void smoothTerrainNormal(Vec3 out, ReduceContext *tc, int t, int corner, float face_normal_min, float face_normal_max)
{
	assert(face_normal_min != face_normal_max);
	const float fmin = face_normal_min;
	float g = face_normal_min != face_normal_max ? 1.0f / (face_normal_max - face_normal_min) : 0.0f;
	const TriInfo *ti = tc->triinfos;
	const SVertInfo *S = tc->ivertinfos[tc->mesh->tris[t].idx[corner]].svert;
	int cap = ea32Size(&S->tris) + 2;
	int *fans[2] = {(int *)ScratchAllocUninit(sizeof(int) * cap), (int *)ScratchAllocUninit(sizeof(int) * cap)};
	int sizes[2] = {1, 1};
	fans[0][0] = fans[1][0] = t;
	bool closed = false;
	for (int i = 0; i < 2;) {
		int last = fans[i][sizes[i] - 1];
		bool grew = false;
		for (int k = 0; k < 3 && !grew; k++) {
			// Only edges in the super vertex's own list are crossed; the edge opposite the corner
			// would lead out of the fan.
			const SEdge *e = ti[last].sedges[k];
			if (!e || eaFind(&S->sedges, e) < 0)
				continue;
			for (int j = 0; j < ea32Size(&e->tris); j++) {
				int u = e->tris[j];
				// With two triangles in the fan, the edge just crossed leads back to t, so meeting
				// t means a closed ring only from three on.
				if (i == 0 && sizes[0] >= 3 && u == t)
					closed = true;
				if (listHas(fans[i], sizes[i], u) || (i == 1 && listHas(fans[0], sizes[0], u)))
					continue;
				if (sizes[i] < cap)
					fans[i][sizes[i]++] = u;
				grew = true;
				break;
			}
		}
		if (!grew)
			i++;
	}
	int slots = sizes[0] + sizes[1];
	// Fan 0's slots come first, fan 1's start at sizes[0]. Fan 1's are compared before they are
	// written, so they must begin at zero.
	float *weight = (float *)ScratchAlloc(sizeof(float) * slots);
	weight[0] = 1.0f;
	weight[sizes[0]] = 1.0f;
	float running = 1.0f;
	const TriInfo *prev = &ti[t];
	for (int j = 1; j < sizes[0]; j++) {
		const TriInfo *cur = &ti[fans[0][j]];
		// The weight is a running product, so a step of 0 cuts off everything behind it in this
		// direction.
		running *= walkFactor(prev, cur, fmin, g);
		weight[j] = running;
		prev = cur;
	}
	running = 1.0f;
	prev = &ti[t];
	// In a closed ring fan 0 has taken all the triangles and fan 1 holds just t. Fan 0 is then
	// walked from its far end and the larger weight kept, so a triangle behind a crease on one
	// side can still count from the other.
	if (sizes[1] < 2 && closed) {
		for (int j = sizes[0] - 1; j >= 1; j--) {
			const TriInfo *cur = &ti[fans[0][j]];
			running *= walkFactor(prev, cur, fmin, g);
			if (running > weight[j])
				weight[j] = running;
			prev = cur;
		}
	} else {
		for (int j = 1; j < sizes[1]; j++) {
			const TriInfo *cur = &ti[fans[1][j]];
			running *= walkFactor(prev, cur, fmin, g);
			if (running > weight[sizes[0] + j])
				weight[sizes[0] + j] = running;
			prev = cur;
		}
	}
	copyVec3(ti[t].normal, out);
	for (int i = 0; i < 2; i++)
		for (int j = 1; j < sizes[i]; j++) {
			Vec3 add;
			scaleVec3(ti[fans[i][j]].normal, weight[(i ? sizes[0] : 0) + j], add);
			addVec3(out, add, out);
		}
	float l = lengthSquaredVec3(out);
	// Opposing normals can cancel out; a sum this short is left unnormalized rather than divided
	// by almost zero.
	if (l > 1.1920929e-07f)
		scaleVec3(out, 1.0f / sqrtf(l), out);
	ScratchFree(weight);
	ScratchFree(fans[1]);
	ScratchFree(fans[0]);
}

void buildTerrainOutput_dbg(ReduceContext *tc, GMesh *out, const float *grid, int gridSize, float invCellSize,
	const char *file, int line)
{
	GMesh *mesh = tc->mesh;
	float extent = tc->attrib_max[0] - tc->attrib_min[0];
	if (tc->attrib_max[2] - tc->attrib_min[2] > extent)
		extent = tc->attrib_max[2] - tc->attrib_min[2];
	float fmin, fmax;
	terrainNormalFalloff(extent, &fmin, &fmax);
	assert(tc->mesh->positions);
	if (!tc->mesh->positions)
		return;
	// The output pass reads positions from the mesh, so live corners must first take their super
	// vertex's place. Both passes skip the same triangles.
	for (int t = 0; t < tc->num_triinfos; t++) {
		if ((tc->triinfos[t].flags & TRIINFO_IS_DEAD) || isTriDegenerateSV(tc, &mesh->tris[t]))
			continue;
		for (int k = 0; k < 3; k++) {
			int v = mesh->tris[t].idx[k];
			copyVec3(tc->ivertinfos[v].svert->pos, mesh->positions[v]);
		}
	}
	gmeshSetUsageBits_dbg(out, mesh->usagebits | USE_TEX1S | USE_NORMALS, file, line);
	gmeshReserveTris_dbg(out, tc->live_tris, file, line);
	gmeshSetVarColorSize_dbg(out, mesh->varcolor_size, file, line);
	GMeshVertHash *hash = (GMeshVertHash *)memTrackCalloc(1, sizeof(GMeshVertHash), MEMTRACK_BLOCK_ORDINARY, file, line);
	for (int t = 0; t < tc->num_triinfos; t++) {
		const GTriangle *tri = &mesh->tris[t];
		if ((tc->triinfos[t].flags & TRIINFO_IS_DEAD) || isTriDegenerateSV(tc, tri))
			continue;
		const float *p[3] = {mesh->positions[tri->idx[0]], mesh->positions[tri->idx[1]], mesh->positions[tri->idx[2]]};
		Vec2 s[3];
		for (int k = 0; k < 3; k++) {
			s[k][0] = p[k][0] * invCellSize;
			s[k][1] = p[k][2] * invCellSize;
		}
		float w[3] = {0, 0, 0};
		if (grid && gridSize > 0) {
			int x0 = terrainClampCell(floorMin3(s[0][0], s[1][0], s[2][0]), gridSize);
			// The range is inclusive and may reach one cell too far: x from 1.2 to 2.5 visits
			// cells 1 to 3, and cell 3 adds no area.
			int x1 = terrainClampCell(ceilMax3(s[0][0], s[1][0], s[2][0]), gridSize);
			int z0 = terrainClampCell(floorMin3(s[0][1], s[1][1], s[2][1]), gridSize);
			int z1 = terrainClampCell(ceilMax3(s[0][1], s[1][1], s[2][1]), gridSize);
			for (int z = z0; z <= z1; z++)
				for (int x = x0; x <= x1; x++) {
					Vec2 lo = {(float)x, (float)z}, hi = {(float)(x + 1), (float)(z + 1)};
					float a = triAreaInBox2D(s[0], s[1], s[2], lo, hi);
					if (a == 0.0f)
						continue;
					const float *cell = &grid[((size_t)z * gridSize + x) * 3];
					for (int k = 0; k < 3; k++)
						w[k] += a * cell[k];
				}
		}
		int d = chooseTerrainProjection(w, tc->triinfos[t].normal);
		int verts[3];
		for (int k = 0; k < 3; k++) {
			int v = tri->idx[k];
			Vec2 uv;
			Vec3 nrm;
			terrainPlanarUV(uv, p[k][0], p[k][1], p[k][2], d);
			smoothTerrainNormal(nrm, tc, t, k, fmin, fmax);
			const uint8_t *vc = mesh->varcolors ? &mesh->varcolors[(size_t)v * mesh->varcolor_size] : NULL;
			int o = gmeshAddVertInternal(out, p[k], mesh->positions2 ? mesh->positions2[v] : NULL, nrm,
				mesh->normals2 ? mesh->normals2[v] : NULL, mesh->binormals ? mesh->binormals[v] : NULL,
				mesh->tangents ? mesh->tangents[v] : NULL, uv, mesh->tex2s ? mesh->tex2s[v] : NULL,
				mesh->colors ? mesh->colors[v] : NULL, vc, mesh->boneweights ? mesh->boneweights[v] : NULL,
				mesh->bonemats ? mesh->bonemats[v] : NULL, 1, 1, 0, hash);
			// The hash may return a vertex added earlier with other varcolors; the two sets are
			// then averaged in place.
			if (vc && out->varcolors) {
				uint8_t *ov = &out->varcolors[(size_t)o * out->varcolor_size];
				if (memcmp(ov, vc, (size_t)mesh->varcolor_size) != 0)
					colorAverageBytes(ov, vc, ov, mesh->varcolor_size);
			}
			verts[k] = o;
		}
		gmeshAddTri(out, verts[0], verts[1], verts[2], d, 0);
	}
	gmeshVertHashFree(hash);
	memTrackFree(hash, MEMTRACK_BLOCK_ORDINARY);
}

void gridCornerNormal(Vec3 out, const TerrainPatchNormals *patch, int tri, int x, int z, int half, int corner, int n)
{
	// The tables list the six triangles around the vertex in ring order, so neighbouring entries
	// share an edge and entry 5 joins entry 0. Half 0 with corner 0 starts at entry 3, the first
	// triangle of cell (x, z).
	static const int kOwn[6] = {3, 5, 1, 0, 2, 4};
	static const int kDx[6] = {-1, -1, -1, 0, 0, 0};
	static const int kDz[6] = {-1, -1, 0, 0, 0, -1};
	static const int kHalf[6] = {1, 0, 1, 0, 1, 0};
	const float k1 = 0.342f, k2 = 4.3196549f;
	int own = kOwn[(half & 1) * 3 + (corner % 3)];
	const float *ownNormal = patch->cells[4] ? patch->cells[4][tri] : patchNormal(patch, x + kDx[own], z + kDz[own], kHalf[own], n);
	if (!ownNormal) {
		zeroVec3(out);
		return;
	}
	float weights[6] = {0, 0, 0, 0, 0, 0};
	float running = 1.0f;
	const float *prev = ownNormal;
	for (int step = 1; step <= 5; step++) {
		int e = (own + step) % 6;
		const float *nrm = patchNormal(patch, x + kDx[e], z + kDz[e], kHalf[e], n);
		// A missing neighbour leaves running and prev alone, so the next normal is compared with
		// the last one found.
		if (!nrm)
			continue;
		running *= clamp01((dotVec3(prev, nrm) - k1) * k2);
		weights[e] = running;
		prev = nrm;
	}
	copyVec3(ownNormal, out);
	running = 1.0f;
	prev = ownNormal;
	for (int step = 1; step <= 5; step++) {
		int e = (own + 6 - step) % 6;
		const float *nrm = patchNormal(patch, x + kDx[e], z + kDz[e], kHalf[e], n);
		if (!nrm)
			continue;
		running *= clamp01((dotVec3(prev, nrm) - k1) * k2);
		// This pass meets a slot once, so the larger of both directions' weights is final and can
		// be added at once.
		if (running > weights[e])
			weights[e] = running;
		prev = nrm;
		Vec3 add;
		scaleVec3(nrm, weights[e], add);
		addVec3(out, add, out);
	}
	float l = lengthSquaredVec3(out);
	if (l > 1.1920929e-07f)
		scaleVec3(out, 1.0f / sqrtf(l), out);
}

void resolveGridDirs(uint8_t *dirs, int n)
{
	const int cells = n - 1;
	if (cells <= 0)
		return;
	const int count = 2 * cells * cells;
	// The neighbours of triangle i, in their fixed order; -1 where none.
	auto neighbours = [cells](int i, int nb[3]) {
		int cell = i / 2, half = i % 2, x = cell % cells, z = cell / cells;
		if (half) {
			nb[0] = cell * 2;
			nb[1] = x + 1 < cells ? (z * cells + x + 1) * 2 : -1;
			nb[2] = z > 0 ? ((z - 1) * cells + x) * 2 : -1;
		} else {
			nb[0] = cell * 2 + 1;
			nb[1] = x > 0 ? (z * cells + x - 1) * 2 + 1 : -1;
			nb[2] = z + 1 < cells ? ((z + 1) * cells + x) * 2 + 1 : -1;
		}
	};
	// Masks only lose bits here, so the sweeps come to an end. Changes are made in place and
	// already affect later triangles of the same sweep.
	for (bool changed = true; changed;) {
		changed = false;
		for (int i = 0; i < count; i++) {
			uint8_t dir3 = dirs[i];
			if (dir3 == 1 || dir3 == 2 || dir3 == 4)
				continue;
			int nb[3];
			neighbours(i, nb);
			for (int j = 0; j < 3; j++) {
				if (nb[j] < 0)
					continue;
				uint8_t v = dirs[nb[j]];
				// Mask 7 beside a 2 becomes 2, while mask 3 beside a 4 loses y and becomes 1.
				// Neighbour order matters: once y is gone, a later top neighbour cannot bring it
				// back.
				if ((dir3 & 2) && v == 2)
					dir3 = 2;
				else if ((dir3 & 5) && !(v & 2))
					dir3 &= (uint8_t)~2;
			}
			assert(dir3 != 0);
			if (dir3 != dirs[i]) {
				dirs[i] = dir3;
				changed = true;
			}
		}
	}
	// Masks that still allow y after the spreading, such as 3, 6 or 7, settle on it; only 5 stays
	// open.
	for (int i = 0; i < count; i++)
		if (dirs[i] != 1 && dirs[i] != 2 && dirs[i] != 4 && dirs[i] != 5)
			dirs[i] = 2;
	for (bool changed = true; changed;) {
		changed = false;
		for (int i = 0; i < count; i++) {
			if (dirs[i] != 5)
				continue;
			int nb[3];
			neighbours(i, nb);
			uint8_t take = 5;
			// With both x and z neighbours, the last one in the list wins.
			for (int j = 0; j < 3; j++)
				if (nb[j] >= 0 && (dirs[nb[j]] == 1 || dirs[nb[j]] == 4))
					take = dirs[nb[j]];
			if (take != 5) {
				dirs[i] = take;
				changed = true;
			}
		}
	}
	// A 5 that no decided side neighbour reached ends as direction 0.
	for (int i = 0; i < count; i++)
		dirs[i] = kDirSwap[dirs[i] & 7];
}
