/*
 * Combines two closed triangle meshes by cutting copies of them along each other's surfaces and
 * keeping or dropping the pieces by side. gmeshBoolean_dbg drives it: a welded copy of a is cut by
 * the triangles of b, and for operations that need caps a copy of b is cut by those of a. Each
 * remaining triangle is then classified by ray casts against the other uncut input, unwanted ones
 * are removed, and the two parts are merged and their seam closed. Cutting finds neighbours by
 * shared vertex indices, so the copies must be welded first. Splits make a mesh's grid stale, so
 * it is rebuilt before the next query.
 */
#include "GenericMeshBoolean.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "GenericMesh.h"
#include "autorun.h"
#include "convexhull.h"
#include "earray.h"
#include "gridpoly.h"
#include "qsortG.h"
#include "rand.h"
#include "scratchstack.h"
#include "triintersect.h"

// Negative means no limit and 0 cuts nothing from the first mesh. The count is tested only after a
// whole split, which may add several triangles: with a limit of 5, a count of 4 and a split that
// adds 4, cutting stops at 8. Cuts of the second mesh are not counted.
int maxTriangleSplits = -1;
AUTO_CMD_INT(maxTriangleSplits, maxTriangleSplits) ACMD_FLAGS(0x2) ACMD_COMMENT("debug command for limiting the number of triangle splits that happen in a boolean operation to track down which one is causing problems\n");

namespace {

// Sample points of a classification, as weights of the corners.
const float kSampleRows[4][3] = {
	{1.0f / 3, 1.0f / 3, 1.0f / 3}, {0.5f, 0.25f, 0.25f}, {0.25f, 0.5f, 0.25f}, {0.25f, 0.25f, 0.5f}};
// Every classification starts from the same seed, so the nudged directions, and with them the
// results, repeat from run to run.
const uint32_t kClassifySeed = 0x1CC2691A;
// Grazing hits tried again with a nudged direction before the sample
// counts as a miss.
const int kMaxGrazingRetries = 256;

float floatSelect(bool condition, float a, float b) { return condition ? a : b; }

// 2 in front, 1 on, 0 behind; "on" within 125 · 2^-20 of the plane's
// distance from the origin.
float planeDistanceRelSnapped(const Vec4 plane, const Vec3 p)
{
	// The tolerance grows with the plane's distance from the origin: about 0.119 for a plane 1000
	// units away, and nothing for a plane through the origin, where only an exact 0 counts as on.
	float s = dotVec3(plane, p) - plane[3];
	return floatSelect(fabsf(s) < 0.00011920929f * fabsf(plane[3]), 0.0f, s);
}

int planeClassifyPoint(const Vec4 plane, const Vec3 p)
{
	float s = planeDistanceRelSnapped(plane, p);
	return s > 0 ? 2 : s == 0 ? 1 : 0;
}

// Used for the split ratios, with a fixed tolerance unlike the classification's relative one. The
// two can disagree about a corner near the plane, so the split functions check their divisors and
// ratios again.
float planeDistanceSnapped(const Vec4 plane, const Vec3 p)
{
	float s = dotVec3(plane, p) - plane[3];
	return floatSelect(fabsf(s) < 0.00001f, 0.0f, s);
}

void vec3MinMax(const Vec3 a, const Vec3 b, const Vec3 c, Vec3 lo, Vec3 hi)
{
	for (int k = 0; k < 3; k++) {
		lo[k] = fminf(a[k], fminf(b[k], c[k]));
		hi[k] = fmaxf(a[k], fmaxf(b[k], c[k]));
	}
}

// Changes the corners only; the triangle keeps its tex_id.
void setTri(GMesh *mesh, int tri, int i0, int i1, int i2)
{
	mesh->tris[tri].idx[0] = i0;
	mesh->tris[tri].idx[1] = i1;
	mesh->tris[tri].idx[2] = i2;
}

// Also rejects dead triangles, since their indices are -1, and any triangle of a mesh without
// positions.
bool validTri(const GMesh *mesh, int tri)
{
	if (tri < 0 || tri >= mesh->tri_count || !mesh->positions)
		return false;
	for (int k = 0; k < 3; k++)
		if (mesh->tris[tri].idx[k] < 0 || mesh->tris[tri].idx[k] >= mesh->vert_count)
			return false;
	return true;
}

bool sameEdge(int c1, int c2, int u, int w) { return (c1 == u && c2 == w) || (c1 == w && c2 == u); }

// Splits every triangle with the edge u–w at the new vertex x, from the
// last triangle down; the added halves keep the tex_id.
int gmeshSplitEdgeInTris(GMesh *mesh, int u, int w, int x)
{
	int split = 0;
	// Going down from the old last triangle means the halves appended here are never visited. They
	// could not match anyway, because x now separates u from w.
	for (int t = mesh->tri_count - 1; t >= 0; t--) {
		int c1 = mesh->tris[t].idx[0], c2 = mesh->tris[t].idx[1], c3 = mesh->tris[t].idx[2];
		int tex = mesh->tris[t].tex_id;
		if (sameEdge(c1, c2, u, w)) {
			gmeshAddTri(mesh, x, c2, c3, tex, 0);
			setTri(mesh, t, c1, x, c3);
		} else if (sameEdge(c2, c3, u, w)) {
			gmeshAddTri(mesh, c1, x, c3, tex, 0);
			setTri(mesh, t, c1, c2, x);
		} else if (sameEdge(c3, c1, u, w)) {
			gmeshAddTri(mesh, x, c2, c3, tex, 0);
			setTri(mesh, t, c1, c2, x);
		} else {
			continue;
		}
		split++;
	}
	return split;
}

// a lies on the plane, b and c on opposite sides.
int gmeshSplitTriOneEdge(GMesh *mesh, const Vec4 plane, int tri, int a, int b, int c)
{
	float f = planeDistanceSnapped(plane, mesh->positions[b]);
	float e = planeDistanceSnapped(plane, mesh->positions[c]);
	if (f - e == 0)
		return 0;
	// Fraction of the way from b to c where the plane crosses: distances 3 and -1 give 3 / 4 =
	// 0.75.
	float t = f / (f - e);
	if (t < 0.001f || t > 0.999f)
		return 0; // no slivers
	int tex = mesh->tris[tri].tex_id;
	int h = gmeshAddInterpolatedVert(mesh, b, c, t);
	// The slot tri keeps the half in front of the plane and the half behind is appended. Both keep
	// the winding of the original.
	if (f > 0) {
		setTri(mesh, tri, a, b, h);
		gmeshAddTri(mesh, a, h, c, tex, 0);
	} else {
		setTri(mesh, tri, a, h, c);
		gmeshAddTri(mesh, a, b, h, tex, 0);
	}
	// Both halves have already lost the edge b–c, so this splits only the neighbours across it,
	// which would otherwise be left with a T-junction at h. The result is the number of triangles
	// added.
	return gmeshSplitEdgeInTris(mesh, b, c, h) + 1;
}

// a lies alone on its side of the plane.
int gmeshSplitTriTwoEdges(GMesh *mesh, const Vec4 plane, int tri, int a, int b, int c)
{
	float d = planeDistanceSnapped(plane, mesh->positions[a]);
	float e = planeDistanceSnapped(plane, mesh->positions[b]);
	float f = planeDistanceSnapped(plane, mesh->positions[c]);
	if (d - e == 0 || d - f == 0)
		return 0;
	// Both cuts are measured from a: distances 2 at a and -2 at b give h = 0.5. Both ratios are
	// checked before any vertex is added, so a refused split leaves the mesh unchanged.
	float h = d / (d - e), l = d / (d - f);
	if (h < 0.001f || h > 0.999f || l < 0.001f || l > 0.999f)
		return 0;
	int tex = mesh->tris[tri].tex_id;
	int m = gmeshAddInterpolatedVert(mesh, a, b, h);
	int o = gmeshAddInterpolatedVert(mesh, a, c, l);
	// The cut leaves the triangle a, m, o and the quad m, b, c, o, which is divided along b–o. The
	// slot tri again ends up with a piece in front of the plane; b, c, o is appended in either
	// case.
	if (d > 0) {
		setTri(mesh, tri, a, m, o);
		gmeshAddTri(mesh, m, b, o, tex, 0);
	} else {
		gmeshAddTri(mesh, a, m, o, tex, 0);
		setTri(mesh, tri, m, b, o);
	}
	gmeshAddTri(mesh, b, c, o, tex, 0);
	int split = gmeshSplitEdgeInTris(mesh, a, b, m);
	split += gmeshSplitEdgeInTris(mesh, a, c, o);
	return split + 2;
}

void unitNormal(const Vec3 p0, const Vec3 p1, const Vec3 p2, Vec3 n)
{
	Vec3 e1, e2;
	subVec3(p1, p0, e1);
	subVec3(p2, p0, e2);
	crossVec3(e1, e2, n);
	normalizeVec3(n);
}

void rebuildGrid(GMesh *mesh)
{
	polyGridFree(&mesh->grid);
	if (mesh->positions)
		polyGridCreate(&mesh->grid, mesh, mesh->alloc_file, mesh->alloc_line);
}

bool splitLimitReached(int counter) { return maxTriangleSplits >= 0 && counter >= maxTriangleSplits; }

// The pointers lead into the positions stream, so they must be fetched again after vertices are
// added, which can move it. The triangle must be valid.
void corners(const GMesh *mesh, int tri, const float *out[3])
{
	for (int k = 0; k < 3; k++)
		out[k] = mesh->positions[mesh->tris[tri].idx[k]];
}

// An edge in winding order. Where two consistently wound triangles share an edge, one has from–to
// and the other to–from, so an edge without its reverse is open.
struct DirectedEdge {
	int from, to;
};

int compareDirectedEdges(const void *a, const void *b)
{
	const DirectedEdge *x = (const DirectedEdge *)a, *y = (const DirectedEdge *)b;
	if (x->from != y->from)
		return x->from < y->from ? -1 : 1;
	return x->to < y->to ? -1 : x->to > y->to ? 1 : 0;
}

bool hasEdge(const DirectedEdge *edges, int count, int from, int to)
{
	DirectedEdge key = {from, to};
	return bsearch(&key, edges, (size_t)count, sizeof(DirectedEdge), compareDirectedEdges) != NULL;
}

// The vertex nearest to u that lies inside the segment u–w (off it by at
// most the weld tolerance), or -1.
int vertexInsideEdge(const GMesh *mesh, int u, int w)
{
	const float *pu = mesh->positions[u], *pw = mesh->positions[w];
	Vec3 uw;
	subVec3(pw, pu, uw);
	float len2 = lengthSquaredVec3(uw);
	if (len2 <= 0)
		return -1;
	int best = -1;
	float bestAlong = 2;
	for (int v = 0; v < mesh->vert_count; v++) {
		if (v == u || v == w)
			continue;
		Vec3 uv, off;
		subVec3(mesh->positions[v], pu, uv);
		// Position along the edge, 0 at u and 1 at w. For u = (0, 0, 0), w = (10, 0, 0) and a
		// vertex at (4, 0.0003, 0) it is 0.4, and the remaining offset of 0.0003 is within the
		// tolerance.
		float along = dotVec3(uv, uw) / len2;
		if (!(along > 0.001f && along < 0.999f) || along >= bestAlong)
			continue;
		scaleVec3(uw, along, off);
		subVec3(uv, off, off);
		if (lengthSquaredVec3(off) <= 0.0005f * 0.0005f) {
			best = v;
			bestAlong = along;
		}
	}
	return best;
}

// The two cut meshes meet along the seam with their own vertices: an edge
// of one side that has a vertex of the other side inside it is split
// there, so that the welded result has no T-junctions along the seam.
void closeSeams(GMesh *mesh)
{
	// A split handles one inside vertex per edge, and the shortened edges may contain others, so
	// passes repeat until one splits nothing. The vertex count bounds the number of passes.
	for (int pass = 0; pass <= mesh->vert_count; pass++) {
		int triCount = mesh->tri_count, n = triCount * 3;
		if (!n)
			return;
		DirectedEdge *edges = (DirectedEdge *)ScratchAlloc((uint32_t)(n * sizeof(DirectedEdge)));
		for (int t = 0; t < triCount; t++)
			for (int k = 0; k < 3; k++)
				edges[3 * t + k] = DirectedEdge{mesh->tris[t].idx[k], mesh->tris[t].idx[(k + 1) % 3]};
		qsortG(edges, (uint32_t)n, sizeof(DirectedEdge), compareDirectedEdges);
		// Edges made by this pass's splits are not in the list: they count as
		// open and are only split when a vertex lies inside them, which is
		// right either way.
		int split = 0;
		for (int t = 0; t < triCount; t++) {
			// The triangle is read again for each k because a split in this loop may just have
			// changed its corners.
			for (int k = 0; k < 3 && validTri(mesh, t); k++) {
				int u = mesh->tris[t].idx[k], w = mesh->tris[t].idx[(k + 1) % 3];
				if (hasEdge(edges, n, w, u))
					continue;
				int x = vertexInsideEdge(mesh, u, w);
				if (x >= 0)
					split += gmeshSplitEdgeInTris(mesh, u, w, x);
			}
		}
		ScratchFree(edges);
		if (!split)
			return;
	}
}

} // namespace

int gmeshSplitTriByPlane(GMesh *mesh, const Vec4 plane, int tri)
{
	if (!validTri(mesh, tri))
		return 0;
	int v[3], cls[3];
	for (int k = 0; k < 3; k++) {
		v[k] = mesh->tris[tri].idx[k];
		cls[k] = planeClassifyPoint(plane, mesh->positions[v[k]]);
	}
	if (cls[0] == cls[1] && cls[1] == cls[2])
		return 0;
	int sum = cls[0] + cls[1] + cls[2];
	int first = -1;
	if (cls[0] == 1 || cls[1] == 1 || cls[2] == 1) {
		// With one corner on the plane, only classes 1, 2 and 0 sum to 3 here, which puts the
		// other two on opposite sides. Sums such as 1 + 2 + 2 = 5 or 1 + 1 + 0 = 2 only touch it.
		if (sum != 3)
			return 0; // touching the plane without crossing it
		for (int k = 0; k < 3 && first < 0; k++)
			if (cls[k] == 1)
				first = k;
		// Rotating the corners, rather than swapping them, brings the special one first and
		// preserves the winding.
		return gmeshSplitTriOneEdge(mesh, plane, tri, v[first], v[(first + 1) % 3], v[(first + 2) % 3]);
	}
	// One corner alone on its side: sum 2 (one in front) or 4 (one behind).
	int lone = sum == 2 ? 2 : 0;
	for (int k = 0; k < 3 && first < 0; k++)
		if (cls[k] == lone)
			first = k;
	return gmeshSplitTriTwoEdges(mesh, plane, tri, v[first], v[(first + 1) % 3], v[(first + 2) % 3]);
}

// Cuts with three planes that stand upright on the edges of p0, p1, p2. Their normals point into
// that triangle, and a split leaves a front piece in the slot tri, so each later plane works on a
// piece from the inner side.
int gmeshSplitTriByTriEdges(GMesh *mesh, const Vec3 p0, const Vec3 p1, const Vec3 p2, int tri)
{
	Vec3 n;
	unitNormal(p0, p1, p2, n);
	const float *edges[3][2] = {{p0, p1}, {p1, p2}, {p2, p0}};
	int added = 0;
	for (auto &edge : edges) {
		Vec4 plane;
		Vec3 across;
		subVec3(edge[1], edge[0], across);
		crossVec3(n, across, plane); // through start, start + n and end
		normalizeVec3(plane);
		plane[3] = dotVec3(plane, edge[0]);
		added += gmeshSplitTriByPlane(mesh, plane, tri);
	}
	return added;
}

// Cuts the triangles that cross p0, p1, p2 by its whole plane; coplanar ones are left alone. The
// three points must not lie in this mesh's own positions, which can move as vertices are added.
// The caller rebuilds the grid when the result is not 0.
int gmeshSplitByTriangle(GMesh *mesh, const Vec3 p0, const Vec3 p1, const Vec3 p2, int *splitCounter)
{
	if (!mesh->positions)
		return 0;
	if (!mesh->grid.cell)
		polyGridCreate(&mesh->grid, mesh, mesh->alloc_file, mesh->alloc_line);
	Vec3 lo, hi;
	vec3MinMax(p0, p1, p2, lo, hi);
	Vec4 plane;
	planeFromTriangle(p0, p1, p2, plane);
	int *list = polyGridFindTrisInBoxEA(&mesh->grid, lo, hi);
	int result = 0;
	for (int i = 0; i < ea32Size(&list); i++) {
		int tri = list[i];
		if (!validTri(mesh, tri))
			continue;
		const float *c[3];
		corners(mesh, tri, c);
		int coplanar = 0;
		Vec3 segStart, segEnd;
		if (!triangleTriangleIntersect(p0, p1, p2, c[0], c[1], c[2], &coplanar, segStart, segEnd) || coplanar)
			continue;
		int before = mesh->tri_count;
		int added = gmeshSplitTriByPlane(mesh, plane, tri);
		// Appended pieces, including those of split neighbours, were not in the grid's answer, so
		// they are queued for the same test.
		for (int t = before; t < mesh->tri_count; t++)
			ea32Push(&list, t);
		result += added;
		if (splitCounter) {
			*splitCounter += added;
			if (splitLimitReached(*splitCounter))
				break;
		}
	}
	ea32Destroy(&list);
	return result;
}

// Returns -1 inside the closed mesh, 0 on its surface and 1 outside, which relies on outward face
// normals. From the centre of a cube, a ray along +x meets a face whose normal is also +x: the dot
// product is 1, so the point is inside. From outside, the first face looks back at the ray and
// gives -1. Four samples without a clear hit count as outside.
int gmeshClassifyTri(GMesh *closed, const Vec3 p0, const Vec3 p1, const Vec3 p2)
{
	Vec3 dir;
	unitNormal(p0, p1, p2, dir);
	uint32_t state = kClassifySeed;
	int grazing = 0;
	for (int row = 0; row < 4; row++) {
		for (;;) {
			Vec3 start, normal;
			for (int k = 0; k < 3; k++)
				start[k] = kSampleRows[row][0] * p0[k] + kSampleRows[row][1] * p1[k] + kSampleRows[row][2] * p2[k];
			float dist = 0;
			if (!gmeshCastRay(closed, start, dir, &dist, normal))
				break; // no hit: the next sample
			if (dist == 0)
				return 0;
			float c = dotVec3(dir, normal);
			if (c > 0.001f)
				return -1; // the ray leaves the mesh
			if (c < -0.001f)
				return 1;
			// The retry count and the nudged direction carry over to the next samples, so once the
			// limit is passed, another grazing hit ends its sample at once.
			if (++grazing > kMaxGrazingRetries)
				break;
			Vec3 nudge;
			randomSpherePointSeeded(&state, RandType_LCG, 0.025f, nudge);
			addVec3(dir, nudge, dir);
			normalizeVec3(dir);
		}
	}
	return 1;
}

void gmeshRemoveTrisByClass(GMesh *mesh, GMesh *closed, int sign, int strict)
{
	if (closed->positions && !closed->grid.cell)
		polyGridCreate(&closed->grid, closed, mesh->alloc_file, mesh->alloc_line);
	// Runs downwards because a removal shifts the later triangles, which have already been
	// handled.
	for (int t = mesh->tri_count - 1; t >= 0; t--) {
		if (!validTri(mesh, t))
			continue;
		const float *c[3];
		corners(mesh, t, c);
		int cls = gmeshClassifyTri(closed, c[0], c[1], c[2]);
		// Strict also removes triangles on the surface. With sign -1, strict removes classes -1
		// and 0, otherwise only -1; with sign 1, strict removes 1 and 0, otherwise only 1.
		if (sign * cls >= (strict ? 0 : 1))
			gmeshRemoveTri(mesh, t);
	}
	rebuildGrid(mesh);
}

void gmeshBoolean_dbg(GMesh *result, GMesh *a, GMesh *b, GMeshBooleanOp op, int flip, const char *file, int line)
{
	GMesh p = {}, q = {};
	int counter = 0;
	// Classification needs outward normals, so flip turns both inputs for the duration of the
	// work. They are turned back below, together with the result.
	if (flip) {
		gmeshReverseWinding(a);
		gmeshReverseWinding(b);
	}
	gmeshCopy_dbg(&p, a, 1, file, line);
	for (int t = 0; t < b->tri_count; t++) {
		if (maxTriangleSplits == 0)
			break;
		if (!validTri(b, t))
			continue;
		const float *c[3];
		corners(b, t, c);
		if (gmeshSplitByTriangle(&p, c[0], c[1], c[2], &counter))
			rebuildGrid(&p);
		if (splitLimitReached(counter))
			break;
	}
	// Split and clip return only pieces of a, so b is neither copied nor cut for them.
	bool caps = op != BOOLEAN_SPLIT && op != BOOLEAN_CLIP;
	if (caps) {
		gmeshCopy_dbg(&q, b, 1, file, line);
		for (int t = 0; t < a->tri_count; t++) {
			if (!validTri(a, t))
				continue;
			const float *c[3];
			corners(a, t, c);
			if (gmeshSplitByTriangle(&q, c[0], c[1], c[2], NULL))
				rebuildGrid(&q);
		}
	}
	// Where the surfaces coincide, union and intersection drop the triangles of p and keep those
	// of q, so that the shared face appears once.
	switch (op) {
	case BOOLEAN_UNION:
		gmeshRemoveTrisByClass(&p, b, -1, 1);
		gmeshRemoveTrisByClass(&q, a, -1, 0);
		break;
	case BOOLEAN_INTERSECT:
		gmeshRemoveTrisByClass(&p, b, 1, 1);
		gmeshRemoveTrisByClass(&q, a, 1, 0);
		break;
	case BOOLEAN_SUBTRACT:
		// The part of b inside a becomes the wall of the cavity, so its winding is reversed to
		// face out of the remaining solid.
		gmeshRemoveTrisByClass(&p, b, -1, 1);
		gmeshRemoveTrisByClass(&q, a, 1, 1);
		gmeshReverseWinding(&q);
		break;
	case BOOLEAN_CLIP:
		gmeshRemoveTrisByClass(&p, b, -1, 1);
		break;
	default:
		break;
	}
	if (caps) {
		// Welding gives matching seam vertices common indices, which closeSeams needs to recognise
		// edges shared by both parts.
		gmeshMerge_dbg(&p, &q, 1, 1, 0, 0, file, line);
		closeSeams(&p);
	}
	if (flip) {
		gmeshReverseWinding(a);
		gmeshReverseWinding(b);
		gmeshReverseWinding(&p);
	}
	// The result is freed only after the inputs have been read and restored, so it may be the same
	// mesh as a or b. It must be a valid or zeroed mesh.
	gmeshFreeData(result);
	gmeshMerge_dbg(result, &p, 1, 1, 0, 0, file, line);
	gmeshFreeData(&p);
	gmeshFreeData(&q);
}
