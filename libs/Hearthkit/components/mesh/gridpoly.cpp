/*
 * Builds an octree over a mesh's triangles and answers point, box and ray queries from it.
 * polyGridCreate sizes a power-of-two root cube around the vertices and lets polyCellBuild split
 * it, handing each child only the triangles its parent kept. Lookups then descend by the bits of
 * the offset from the grid's corner, and a ray cast walks from cell to cell through
 * polyGridFindCell. The leaves hold indices, not coordinates, so a cast needs the same mesh with
 * its triangles and positions unchanged since the build. gmeshCastRay builds the grid on first
 * use, and a hook installed at static initialisation builds one for welded copies.
 */
#include "gridpoly.h"

#include <math.h>
#include <string.h>

#include "GenericMesh.h"
#include "autorun.h"
#include "earray.h"
#include "filewrapper.h"
#include "geomtest.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "superassert.h"
#include "triintersect.h"

AUTO_MEMBUDGET("Geometry:Art");

namespace {

const int kMaxGridTris = 65536; // indices are 16-bit
// Cells are tested against triangles with this much added on every side, so a triangle lying on a
// shared face is listed on both sides of it and rounding cannot drop it from both.
const float kCellMargin = 0.05f;

MemoryPool *makePool(const char *name, uint32_t recordSize, const char *file, int line)
{
	MemoryPool *pool = createMemoryPoolNamed_dbg(name, file, line);
	initMemoryPool_dbg(pool, recordSize, 256, file, line);
	mpSetMode(pool, 1);
	memBudgetAddStructMappingIfNew(name, __FILE__);
	return pool;
}

// clang-format off
void *cellAlloc(PolyGrid *grid, const char *file, int line)
{
	// If execution continues past the assertion, null goes back; the callers in polyCellBuild and
	// polyGridCreate test for it.
	assertmsg(grid->memPoolPolyCell, "Memory pool is not initialized.");
	return grid->memPoolPolyCell ? mpAlloc_dbg(grid->memPoolPolyCell, 0, file, line) : NULL;
}

void *childrenAlloc(PolyGrid *grid, const char *file, int line)
{
	assertmsg(grid->memPoolPolyCellChildren, "Memory pool is not initialized.");
	return grid->memPoolPolyCellChildren ? mpAlloc_dbg(grid->memPoolPolyCellChildren, 0, file, line) : NULL;
}

void *triIdxsAlloc(PolyGrid *grid, const char *file, int line)
{
	assertmsg(grid->memPoolPolyCellTriIdxs, "Memory pool is not initialized.");
	return grid->memPoolPolyCellTriIdxs ? mpAlloc_dbg(grid->memPoolPolyCellTriIdxs, 0, file, line) : NULL;
}
// clang-format on

// The triangle's corners, false for a dead triangle or an index outside the
// mesh.
bool triCorners(const GMesh *mesh, int t, const float *corners[3])
{
	// The corner pointers lead into the mesh's position array, so they are good only while that
	// array stays where it is. On false, some of them may be unset.
	const GTriangle &tri = mesh->tris[t];
	for (int k = 0; k < 3; k++) {
		if (tri.idx[k] < 0 || tri.idx[k] >= mesh->vert_count)
			return false;
		corners[k] = mesh->positions[tri.idx[k]];
	}
	return true;
}

// The largest edge at which a cell with few triangles may stay a leaf. The comparisons are strict:
// a radius of exactly 500 gives 64, and 501 gives 128.
int leafThreshold(float radius)
{
	if (radius > 2000)
		return 1024;
	if (radius > 1000)
		return 256;
	if (radius > 500)
		return 128;
	return 64;
}

// Returns 1 when the cell stays in the tree. On 0 the cell has already gone back to its pool, so
// the caller must not store or use the pointer.
int polyCellBuild(PolyGrid *grid, PolyCell *cell, const GMesh *mesh, float radius, const Vec3 cellMin, float edge,
	const int *cands, int candCount, const char *file, int line)
{
	int *kept = (int *)ScratchAlloc_dbg((uint32_t)(candCount ? candCount : 1) * sizeof(int), 0, 1, file, line);
	int keptCount = 0;
	// A cell spanning 64 to 128 is tested as 63.95 to 128.05, hence the margin once in the minimum
	// and twice in the size.
	Vec3 grownMin = {cellMin[0] - kCellMargin, cellMin[1] - kCellMargin, cellMin[2] - kCellMargin};
	Vec3 grownSize = {edge + 2 * kCellMargin, edge + 2 * kCellMargin, edge + 2 * kCellMargin};
	for (int i = 0; i < candCount; i++) {
		const float *c[3];
		if (triCorners(mesh, cands[i], c) && triangleBoxOverlap(grownMin, grownSize, c[0], c[1], c[2]))
			kept[keptCount++] = cands[i];
	}
	if (!keptCount) {
		ScratchFree(kept);
		mpFree_dbg(grid->memPoolPolyCell, cell, file, line);
		return 0;
	}
	// With a radius of 600 the threshold is 128: a cell of edge 128 holding 8 triangles becomes a
	// leaf, one holding 9 is split. At edge 4 splitting ends whatever the count, which bounds the
	// recursion when many triangles meet at one point.
	if ((edge <= (float)leafThreshold(radius) && keptCount <= 8) || edge <= 4) {
		// Short lists take a fixed-size pool block, longer ones an exact heap allocation, so
		// tri_count decides which allocator the memory belongs to.
		uint16_t *idxs = keptCount <= POLYGRID_TRI_IDX_BLOCK
			? (uint16_t *)triIdxsAlloc(grid, file, line)
			: (uint16_t *)memTrackMalloc((size_t)keptCount * sizeof(uint16_t), MEMTRACK_BLOCK_ORDINARY, file, line);
		if (idxs) {
			for (int i = 0; i < keptCount; i++)
				idxs[i] = (uint16_t)kept[i];
			cell->tri_idxs = idxs;
			cell->tri_count = keptCount;
		}
	} else {
		cell->children = (PolyCell **)childrenAlloc(grid, file, line);
		float half = edge / 2;
		for (int y = 0; cell->children && y < 2; y++)
			for (int z = 0; z < 2; z++)
				for (int x = 0; x < 2; x++) {
					PolyCell *child = (PolyCell *)cellAlloc(grid, file, line);
					if (!child)
						continue;
					// The slot number carries y in its high bit, then z, then x.
					// polyCellFindTrisInBox and polyGridFindCell rely on the same layout.
					Vec3 childMin = {cellMin[0] + x * half, cellMin[1] + y * half, cellMin[2] + z * half};
					if (polyCellBuild(grid, child, mesh, radius, childMin, half, kept, keptCount, file, line))
						cell->children[4 * y + 2 * z + x] = child;
				}
	}
	// The list is released only now because the children read it as their candidates.
	ScratchFree(kept);
	return 1;
}

// Collects the whole list of each leaf the box touches without testing the triangles themselves,
// so the result is a set of candidates. A triangle may sit in several leaves, hence the unique
// push.
void polyCellFindTrisInBox(const PolyCell *cell, const Vec3 cellMin, float edge, const Vec3 qMin, const Vec3 qMax,
	int **result)
{
	for (int a = 0; a < 3; a++)
		if (cellMin[a] > qMax[a] || cellMin[a] + edge < qMin[a])
			return;
	if (!cell->children) {
		for (int i = 0; i < cell->tri_count; i++)
			ea32PushUnique(result, (int)cell->tri_idxs[i]);
		return;
	}
	float half = edge / 2;
	for (int slot = 0; slot < 8; slot++) {
		const PolyCell *child = cell->children[slot];
		if (!child)
			continue;
		// The inverse of the slot formula in polyCellBuild: slot 5 gives x = 1, z = 0, y = 1.
		int x = slot & 1, z = (slot >> 1) & 1, y = slot >> 2;
		Vec3 childMin = {cellMin[0] + x * half, cellMin[1] + y * half, cellMin[2] + z * half};
		polyCellFindTrisInBox(child, childMin, half, qMin, qMax, result);
	}
}

void polyGridDumpIndent(FileWrapper *fw, int depth)
{
	for (int i = 0; i < depth; i++)
		x_fprintf(fw, " ");
}

// Writes the cell's triangles, then its children one space deeper; an octant without a cell still
// gets a line, so the position in the text tells the slot.
void polyCellDump(FileWrapper *fw, const PolyCell *cell, int depth)
{
	polyGridDumpIndent(fw, depth);
	x_fprintf(fw, "PolyCell\n");
	int m = depth + 1;
	polyGridDumpIndent(fw, m);
	x_fprintf(fw, "TriCount: %d\n", cell->tri_count);
	for (int i = 0; i < cell->tri_count; i++) {
		polyGridDumpIndent(fw, m);
		x_fprintf(fw, " %d\n", (int)cell->tri_idxs[i]);
	}
	if (!cell->children)
		return;
	for (int slot = 0; slot < 8; slot++) {
		if (cell->children[slot]) {
			polyCellDump(fw, cell->children[slot], m);
		} else {
			polyGridDumpIndent(fw, m);
			x_fprintf(fw, "EmptyChild\n");
		}
	}
}

} // namespace

void polyGridCreate(PolyGrid *grid, const GMesh *mesh, const char *file, int line)
{
	// clang-format off
	assertmsg(!grid->cell, "polyGridCreate: the grid is built already");
	// clang-format on
	if (grid->cell)
		return;
	// Without positions the count is zero, and the grid ends up as a single empty leaf.
	int triCount = mesh->positions ? mesh->tri_count : 0;
	// clang-format off
	assertmsg(triCount <= kMaxGridTris, "polyGridCreate: more than 65536 triangles");
	// clang-format on
	if (triCount > kMaxGridTris)
		return;
	// Existing pools are reused, so a grid that has lost its root can be built again.
	if (!grid->memPoolPolyCell)
		grid->memPoolPolyCell = makePool("PolyCell", sizeof(PolyCell), file, line);
	if (!grid->memPoolPolyCellChildren)
		grid->memPoolPolyCellChildren = makePool("PolyCellChildren", 8 * sizeof(PolyCell *), file, line);
	if (!grid->memPoolPolyCellTriIdxs)
		grid->memPoolPolyCellTriIdxs =
			makePool("PolyCellTriIdxs", POLYGRID_TRI_IDX_BLOCK * sizeof(uint16_t), file, line);

	Vec3 boxMin = {1e11f, 1e11f, 1e11f}, boxMax = {-1e11f, -1e11f, -1e11f};
	for (int v = 0; mesh->positions && v < mesh->vert_count; v++)
		for (int a = 0; a < 3; a++) {
			if (mesh->positions[v][a] < boxMin[a])
				boxMin[a] = mesh->positions[v][a];
			if (mesh->positions[v][a] > boxMax[a])
				boxMax[a] = mesh->positions[v][a];
		}
	grid->cell = (PolyCell *)cellAlloc(grid, file, line);
	copyVec3(boxMin, grid->pos);
	Vec3 extent = {boxMax[0] - boxMin[0], boxMax[1] - boxMin[1], boxMax[2] - boxMin[2]};
	float radius = 0.5f * lengthVec3(extent);
	float size = 1;
	int bits = 0;
	// Finds the smallest power of two covering the longest side: extents of 100, 40 and 9 give
	// size 128 and 7 bits. Halving then stays exact, and each bit of a whole-number offset picks a
	// child at one level.
	for (int a = 0; a < 3; a++)
		for (int k = 0; k < 32; k++) {
			float p = ldexpf(1, k);
			if (p >= extent[a]) {
				if (p > size) {
					size = p;
					bits = k;
				}
				break;
			}
		}
	grid->size = size;
	grid->num_bits = bits;
	if (!triCount || !grid->cell)
		return; // an empty root leaf
	int *all = (int *)ScratchAlloc_dbg((uint32_t)triCount * sizeof(int), 0, 1, file, line);
	for (int t = 0; t < triCount; t++)
		all[t] = t;
	// No triangle survived, so polyCellBuild has freed the root and the pointer must be dropped.
	if (!polyCellBuild(grid, grid->cell, mesh, radius, grid->pos, size, all, triCount, file, line))
		grid->cell = NULL;
	ScratchFree(all);
}

PolyCell *polyGridFindCell(PolyGrid *grid, const Vec3 point, Vec3 boxMin, Vec3 boxMax)
{
	if (!grid->cell)
		return NULL;
	double limit = ldexp(1.0, grid->num_bits);
	unsigned o[3];
	for (int a = 0; a < 3; a++) {
		double off = (double)point[a] - (double)grid->pos[a];
		// Written as a negated comparison so that a NaN coordinate is refused as well.
		if (!(off > -1.0) || off >= limit) // truncation toward zero keeps (-1, 0) at 0
			return NULL;
		o[a] = (unsigned)(int)off;
	}
	PolyCell *cell = grid->cell;
	unsigned edge = (unsigned)grid->size;
	unsigned cmin[3] = {0, 0, 0};
	for (int level = grid->num_bits - 1; level >= 0; level--) {
		if (!cell->children)
			break;
		// The top bit chooses the first octant. In a grid of size 128, offsets (70, 10, 3) have
		// only the x bit set at level 6, giving slot 1 with x from 64 to 128; at level 5 no bit is
		// set, giving slot 0 with x from 64 to 96.
		unsigned bx = (o[0] >> level) & 1, by = (o[1] >> level) & 1, bz = (o[2] >> level) & 1;
		PolyCell *child = cell->children[4 * by + 2 * bz + bx];
		// For an empty octant the parent is returned with the parent's box; polyGridCastRay
		// recognises this by the cell having children.
		if (!child)
			break;
		edge /= 2;
		cmin[0] += bx * edge;
		cmin[1] += by * edge;
		cmin[2] += bz * edge;
		cell = child;
	}
	for (int a = 0; boxMin && a < 3; a++)
		boxMin[a] = grid->pos[a] + (float)cmin[a];
	for (int a = 0; boxMax && a < 3; a++)
		boxMax[a] = grid->pos[a] + (float)cmin[a] + (float)edge;
	return cell;
}

int *polyGridFindTrisInBoxEA(PolyGrid *grid, const Vec3 boxMin, const Vec3 boxMax)
{
	int *result = NULL;
	if (grid->cell)
		polyCellFindTrisInBox(grid->cell, grid->pos, grid->size, boxMin, boxMax, &result);
	return result;
}

bool polyGridCastRay(PolyGrid *grid, const GMesh *mesh, const Vec3 start, const Vec3 dir, float *distance, Vec3 normal)
{
	if (!grid->cell)
		return false;
	Vec3 rootMin, rootMax, r;
	copyVec3(grid->pos, rootMin);
	for (int a = 0; a < 3; a++)
		rootMax[a] = grid->pos[a] + grid->size;
	copyVec3(start, r);
	float outside = pointBoxDistSq(rootMin, rootMax, start);
	if (outside > 0) {
		float d = sqrtf(outside);
		Vec3 far, hit;
		for (int a = 0; a < 3; a++)
			far[a] = start[a] + 2 * d * dir[a];
		if (!segmentBoxIntersect(start, far, rootMin, rootMax, hit))
			return false;
		// The small step past the face puts the walk point inside the root, as polyGridFindCell
		// refuses a point exactly on the upper faces.
		for (int a = 0; a < 3; a++)
			r[a] = hit[a] + 0.001f * dir[a];
	}
	Vec3 e, grownMin, grownMax, crossing;
	for (int a = 0; a < 3; a++) {
		// The root's diagonal is about 1.73 times its size, so twice the size along a unit
		// direction ends beyond the box from any point within it.
		e[a] = r[a] + 2 * grid->size * dir[a];
		grownMin[a] = rootMin[a] - 2;
		grownMax[a] = rootMax[a] + 2;
	}
	if (segmentBoxFacesIntersect(r, e, grownMin, grownMax, crossing, 0)) {
		// The end point is rebuilt from the largest ratio over the axes, which keeps it on the
		// ray; axes with no movement are left out to avoid dividing by zero.
		float t = 0;
		for (int a = 0; a < 3; a++)
			if (dir[a] != 0) {
				float ta = (crossing[a] - r[a]) / dir[a];
				if (ta > t)
					t = ta;
			}
		for (int a = 0; a < 3; a++)
			e[a] = r[a] + t * dir[a];
	}
	*distance = 8e16f;
	// A new number for each cast marks the cells already tested, so meeting one again skips its
	// triangles. A cast therefore writes to the grid.
	grid->query_id++;
	bool found = false;
	for (;;) {
		Vec3 cellMin, cellMax;
		PolyCell *cell = polyGridFindCell(grid, r, cellMin, cellMax);
		if (!cell)
			break;
		if (cell->query_id != grid->query_id) {
			cell->query_id = grid->query_id;
			for (int i = 0; i < cell->tri_count; i++) {
				const float *c[3];
				if (!triCorners(mesh, cell->tri_idxs[i], c))
					continue;
				Vec3 tri[3], hit, toHit;
				for (int k = 0; k < 3; k++)
					copyVec3(c[k], tri[k]);
				// Triangles are tested from the original start, not from the walk point, so
				// distances need no correction for the part outside the box.
				if (!segmentTriangleIntersectTolerant(start, e, tri, hit))
					continue;
				float d = distanceVec3(start, hit);
				if (d < 1e-5f)
					d = 0;
				subVec3(hit, start, toHit);
				// A hit at the start has no direction to compare and is accepted; any other must
				// lie ahead of the start.
				if (!(d == 0 || dotVec3(dir, toHit) > 0))
					continue;
				Vec3 qp, rp, n;
				subVec3(tri[1], tri[0], qp);
				subVec3(tri[2], tri[0], rp);
				crossVec3(qp, rp, n);
				if (lengthSquaredVec3(n) > 1.1920929e-7f)
					normalizeVec3(n);
				// Hits near a corner snap to the corner, so the faces around it
				// tie; the face the ray enters is the one it meets first.
				bool tieEntering = found && d == *distance && dotVec3(dir, n) < 0 && dotVec3(dir, normal) > 0;
				if (d < *distance || tieEntering) {
					*distance = d;
					copyVec3(n, normal);
					found = true;
					// Nothing can be nearer than zero, so the remaining triangles are skipped.
					if (d == 0)
						break;
				}
			}
			if (found)
				break;
		}
		bool crossed = false;
		if (cell->children) {
			// The walk point lies in an empty octant: leave through the first
			// octant whose faces the segment crosses.
			Vec3 half;
			for (int a = 0; a < 3; a++)
				half[a] = (cellMax[a] - cellMin[a]) / 2;
			for (int i = 0; i < 8 && !crossed; i++) {
				Vec3 oMin, oMax;
				// These bits run x, y, z, unlike the child slots; only boxes are formed from them
				// and no child is looked up.
				int upper[3] = {i & 1, (i >> 1) & 1, (i >> 2) & 1};
				for (int a = 0; a < 3; a++) {
					oMin[a] = cellMin[a] + upper[a] * half[a];
					oMax[a] = oMin[a] + half[a];
				}
				crossed = segmentBoxFacesIntersect(r, e, oMin, oMax, crossing, 0) != 0;
			}
		} else {
			crossed = segmentBoxFacesIntersect(r, e, cellMin, cellMax, crossing, 0) != 0;
		}
		if (!crossed)
			break;
		Vec3 next;
		for (int a = 0; a < 3; a++)
			next[a] = crossing[a] + 0.001f * dir[a];
		// An unchanged walk point would find the same cell and the same crossing forever.
		if (next[0] == r[0] && next[1] == r[1] && next[2] == r[2])
			break; // no progress along a vanishing direction
		copyVec3(next, r);
	}
	return found;
}

int polyGridDump(PolyGrid *grid, const char *fileName)
{
	FileWrapper *fw = x_fopen(fileName, "wt");
	if (!fw)
		return 0;
	x_fprintf(fw, "PolyGrid\n");
	x_fprintf(fw, "Pos: %f, %f, %f\n", grid->pos[0], grid->pos[1], grid->pos[2]);
	x_fprintf(fw, "Size: %f\n", grid->size);
	x_fprintf(fw, "\n");
	if (grid->cell)
		polyCellDump(fw, grid->cell, 1);
	x_fclose(fw);
	return 1;
}

bool gmeshCastRay(GMesh *mesh, const Vec3 start, const Vec3 dir, float *distance, Vec3 normal)
{
	if (mesh->positions && !mesh->grid.cell)
		polyGridCreate(&mesh->grid, mesh, mesh->alloc_file, mesh->alloc_line);
	return polyGridCastRay(&mesh->grid, mesh, start, dir, distance, normal);
}

namespace {

// What a welded gmeshCopy runs: the mesh welds here, where its grid can be
// rebuilt (the mesh module cannot include the grid's).
void gmeshCopyWeldAndGrid(GMesh *mesh, const char *file, int line)
{
	// Welding comes first because the grid records triangle indices and is shaped by the
	// positions, both of which must be final when it is built.
	gmeshWeld_dbg(mesh, 0, 0, 0, file, line);
	if (mesh->positions)
		polyGridCreate(&mesh->grid, mesh, file, line);
}

// The variable exists for its initialiser: the comma expression installs the hook and yields 1.
int sCopyWeldInstalled = (gmeshSetCopyWeldFunc(gmeshCopyWeldAndGrid), 1);

} // namespace
