/*
 * Moves triangle meshes between the engine's GMesh form and the SDK's geometry, and runs
 * reductions as a round trip through both. On the way out, shared vertices are spread into one
 * attribute record per triangle corner; on the way back, corners with matching attributes are
 * welded into shared vertices again. simplygonReduceGMesh chains the two conversions around the
 * SDK's reduction and repeats them when the result comes back empty. The conversions and the
 * reduction call hold simplygonCS while they use the SDK, so simplygonBridgeInit has to run before
 * any of them.
 */
#include "GenericMeshSimplygon.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <windows.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "superassert.h"
#include "timing.h"

int simplygonEnabled = 0;
AUTO_CMD_INT(simplygonEnabled, simplygonEnabled);
// Multiplies the allowed deviation of each reduction, after the optional scaling by mesh size.
float simplygonErrorScale = 1.0f;
AUTO_CMD_FLOAT(simplygonErrorScale, simplygonErrorScale);
// Non-zero makes the error passed to simplygonReduceGMesh a fraction of the mesh's longest
// bounding box side; zero makes it a distance in mesh units.
int simplygonErrorUseRadius = 1;
AUTO_CMD_INT(simplygonErrorUseRadius, simplygonErrorUseRadius);

// Held for a whole conversion, but not across a whole simplygonReduceGMesh call: that function
// takes it anew for each step, so another thread may use the SDK between two steps.
static CRITICAL_SECTION simplygonCS;

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);
void simplygonSetOutputToConsole(bool outputToConsole) { simplygonLogSetOutputToConsole(outputToConsole); }

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);
void simplygonDumpRecentLogs(void) { simplygonLogDumpRecent(); }

// Entering the critical section before it is initialised is undefined on Windows, so this start-up
// step must come before the first conversion.
void simplygonBridgeInit(void)
{
	InitializeCriticalSection(&simplygonCS);
	simplygonSetCallbacks(simplygonPathCallback, loadstart_printf, loadend_printf, loadupdate_printf);
}
AUTO_RUN(simplygonBridgeInit, 695);

void simplygonPathCallback(void) { simplygonSetDllName(SIMPLYGON_DLL_NAME); }

bool simplygonIsEnabled(void) { return !isProductionMode() && simplygonEnabled; }

void simplygonSetEnabled(bool enabled) { simplygonEnabled = enabled; }

static void enterSimplygonCS(void)
{
	static PerfInfoStaticData site;
	EnterCriticalSection_timed(&simplygonCS, "EnterCriticalSection(&simplygonCS)", &site);
}

static void leaveSimplygonCS(void) { LeaveCriticalSection_timed(&simplygonCS); }

// Positions and bone weights go over per vertex, the other streams per corner, which lets two
// triangles sharing a vertex differ in normals or texture coordinates after the reduction. The
// caller owns the returned mesh and releases it with simplygonDestroyMesh.
SimplygonMesh *simplygonMeshFromGMesh(const GMesh *mesh, const int *materialRemap, int remapCount, bool *outOfRange,
	const char *name, int usageMask)
{
	int bits = mesh->usagebits & usageMask;
	// Unsupported streams are logged and dropped; the conversion goes on with the rest.
	if (bits & ~SIMPLYGON_SUPPORTED_USAGE) {
		log_printf(LOG_ERRORS, "Unsupported source attributes in simplygonMeshFromGMesh, 0x%x",
			bits & ~SIMPLYGON_SUPPORTED_USAGE);
		bits &= SIMPLYGON_SUPPORTED_USAGE;
	}
	// Tested before the lock is taken, so this return has nothing to release.
	if (!mesh->tri_count || !mesh->vert_count) {
		log_printf(LOG_ERRORS, "Supplied mesh contains no geometry for simplygon to process.");
		return nullptr;
	}
	enterSimplygonCS();
	simplygonPathCallback();
	if (!simplygonIsAvailable()) {
		leaveSimplygonCS();
		return nullptr;
	}
	SimplygonMesh *sg = simplygonCreateMesh(name);
	const int tris = mesh->tri_count, corners = tris * 3;
	// Tangent space is passed on as a pair: a mesh with binormals but no tangents, or the reverse,
	// goes over without either.
	const bool tangentSpace = (bits & (USE_BINORMALS | USE_TANGENTS)) == (USE_BINORMALS | USE_TANGENTS);
	int *vertIds = (int *)hkCalloc(corners, sizeof(int));
	int *matIds = (int *)hkCalloc(tris, sizeof(int));
	Vec3 *normals = (Vec3 *)hkCalloc(corners, sizeof(Vec3));
	Vec3 *normals2 = (Vec3 *)hkCalloc(corners, sizeof(Vec3));
	Vec2 *tex1 = (Vec2 *)hkCalloc(corners, sizeof(Vec2));
	Vec2 *tex2 = (Vec2 *)hkCalloc(corners, sizeof(Vec2));
	float *colors = (float *)hkCalloc(corners, 4 * sizeof(float));
	Vec3 *binormals = tangentSpace ? (Vec3 *)hkCalloc(corners, sizeof(Vec3)) : nullptr;
	Vec3 *tangents = tangentSpace ? (Vec3 *)hkCalloc(corners, sizeof(Vec3)) : nullptr;

	// The mesh's material table: its distinct tex_ids, sorted.
	int *texIds = nullptr;
	// Collects the distinct tex_ids, then bubble sorts them until a pass makes no swap. Triangles
	// with tex_ids 7, 3, 7, 5 give 7, 3, 5 and then 3, 5, 7.
	for (int t = 0; t < tris; t++)
		if (ea32Find(&texIds, mesh->tris[t].tex_id) < 0)
			ea32Push(&texIds, mesh->tris[t].tex_id);
	for (bool swapped = true; swapped;) {
		swapped = false;
		for (int i = 1; i < ea32Size(&texIds); i++)
			if (texIds[i - 1] > texIds[i]) {
				int v = texIds[i - 1];
				texIds[i - 1] = texIds[i];
				texIds[i] = v;
				swapped = true;
			}
	}

	for (int t = 0; t < tris; t++) {
		const GTriangle *tri = &mesh->tris[t];
		// The remap is indexed by position in the sorted table, not by tex_id: with the table 3,
		// 5, 7 a triangle with tex_id 7 takes materialRemap[2]. A position at or past remapCount
		// falls back to material 0.
		if (materialRemap) {
			int i = ea32Find(&texIds, tri->tex_id);
			matIds[t] = i >= 0 && i < remapCount ? materialRemap[i] : 0;
		} else {
			matIds[t] = tri->tex_id;
		}
		for (int k = 0; k < 3; k++) {
			int v = tri->idx[k], c = 3 * t + k;
			// Stored before the range check, so the SDK receives the index as it stands in the
			// source even when the corner's attributes are skipped.
			vertIds[c] = v;
			if (v < 0 || v >= mesh->vert_count)
				continue; // an invalid index carries no attributes
			if (bits & USE_NORMALS)
				copyVec3(mesh->normals[v], normals[c]);
			if (tangentSpace) {
				copyVec3(mesh->binormals[v], binormals[c]);
				copyVec3(mesh->tangents[v], tangents[c]);
			}
			if (bits & USE_NORMALS2)
				copyVec3(mesh->normals2[v], normals2[c]);
			if (bits & USE_TEX1S)
				tex1[c][0] = mesh->tex1s[v][0], tex1[c][1] = mesh->tex1s[v][1];
			if (bits & USE_TEX2S)
				tex2[c][0] = mesh->tex2s[v][0], tex2[c][1] = mesh->tex2s[v][1];
			// Bytes 0 to 255 become 0.0 to 1.0; gmeshFromSimplygonMesh scales back by 255.
			if (bits & USE_COLORS)
				for (int j = 0; j < 4; j++)
					colors[4 * c + j] = (float)(mesh->colors[v][j] / 255.0);
		}
	}

	// The stream setters take no length, so the vertex count has to be set before the positions
	// and the triangle count before the corner streams.
	simplygonSetVertexCount(sg, (unsigned int)mesh->vert_count);
	if (bits & USE_POSITIONS) {
		simplygonSetPositions(sg, mesh->positions, 0);
		// The flag is set to true here but not cleared, so the caller must start it at false.
		// Exactly 1000 still passes, 1000.5 does not. The start values cannot hide a mesh lying
		// wholly beyond them: if every x is above 9999.99, hi still rises past 1000.
		if (outOfRange) {
			Vec3 lo = {9999.99f, 9999.99f, 9999.99f}, hi = {-9999.99f, -9999.99f, -9999.99f};
			for (int v = 0; v < mesh->vert_count; v++)
				for (int a = 0; a < 3; a++) {
					if (mesh->positions[v][a] < lo[a])
						lo[a] = mesh->positions[v][a];
					if (mesh->positions[v][a] > hi[a])
						hi[a] = mesh->positions[v][a];
				}
			for (int a = 0; a < 3; a++)
				if (lo[a] < -1000.0f || hi[a] > 1000.0f)
					*outOfRange = true;
		}
	}
	if (bits & USE_POSITIONS2)
		simplygonSetPositions(sg, mesh->positions2, 1);
	if (bits & USE_BONEWEIGHTS)
		simplygonSetBoneWeights(sg, mesh->bonemats, mesh->boneweights);
	simplygonSetTriangleCount(sg, (unsigned int)tris);
	simplygonSetTriangles(sg, vertIds, matIds);
	if (bits & USE_NORMALS)
		simplygonSetNormals(sg, normals, 0);
	if (bits & USE_NORMALS2)
		simplygonSetNormals(sg, normals2, 1);
	if (tangentSpace)
		simplygonSetTangents(sg, tangents, binormals);
	if (bits & USE_TEX1S)
		simplygonSetTexCoords(sg, tex1, 0);
	if (bits & USE_TEX2S)
		simplygonSetTexCoords(sg, tex2, 1);
	if (bits & USE_COLORS)
		simplygonSetColors(sg, colors);

	hkFree(vertIds);
	hkFree(matIds);
	hkFree(normals);
	hkFree(normals2);
	hkFree(tex1);
	hkFree(tex2);
	hkFree(colors);
	if (binormals)
		hkFree(binormals);
	if (tangents)
		hkFree(tangents);
	ea32Destroy(&texIds);
	leaveSimplygonCS();
	return sg;
}

namespace {

// gmeshAddVert with search, without its scan of every vertex: a match lies
// within the position tolerance (0.0005), so only the 27 cells of 0.001
// around the position can hold one. Candidates are tried in index order,
// so the vertex found is the one the full scan finds.
struct CornerWelder {
	struct Key {
		int64_t x, y, z;
		bool operator==(const Key &o) const { return x == o.x && y == o.y && z == o.z; }
	};
	struct KeyHash {
		size_t operator()(const Key &k) const
		{
			return (size_t)(k.x * 73856093 ^ k.y * 19349663 ^ k.z * 83492791);
		}
	};
	// Maps a grid cell to the vertices the welder added there, by index into the target mesh. The
	// indices hold only while that mesh's vertices keep their order, so one welder serves one
	// rebuild.
	std::unordered_map<Key, std::vector<int>, KeyHash> cells;
	std::vector<int> candidates;

	// Dividing with floor instead of a plain cast keeps the cells equally wide on both sides of
	// zero: 0.0005 falls in cell 0 and -0.0005 in cell -1. The negated comparison also rejects
	// NaN, which must not reach the integer cast.
	static bool cellOf(const Vec3 pos, Key *key)
	{
		double c[3];
		for (int a = 0; a < 3; a++) {
			c[a] = floor((double)pos[a] / 0.001);
			if (!(fabs(c[a]) < 1e15)) // NaN or out of reach: nothing matches it by cells
				return false;
		}
		*key = {(int64_t)c[0], (int64_t)c[1], (int64_t)c[2]};
		return true;
	}

	// Returns the index of a matching vertex or of a newly added one. The match is given no bone
	// weights, so corners that differ in nothing else share the weights of the first.
	int add(GMesh *mesh, const Vec3 pos, const Vec3 pos2, const Vec3 norm, const Vec3 norm2, const Vec3 binorm,
		const Vec3 tangent, const Vec2 tex1, const Vec2 tex2, const uint8_t *color, const Vec4 weights,
		const uint16_t *bones)
	{
		Key key;
		if (!pos || !cellOf(pos, &key)) // no positions: the full scan
			return gmeshAddVert(mesh, pos, pos2, norm, norm2, binorm, tangent, tex1, tex2, color, nullptr, weights,
				bones, 1, 0, 0);
		candidates.clear();
		for (int64_t dx = -1; dx <= 1; dx++)
			for (int64_t dy = -1; dy <= 1; dy++)
				for (int64_t dz = -1; dz <= 1; dz++) {
					auto it = cells.find(Key{key.x + dx, key.y + dy, key.z + dz});
					if (it != cells.end())
						candidates.insert(candidates.end(), it->second.begin(), it->second.end());
				}
		// Each cell lists its vertices in rising order, but the cells are visited by offset, so
		// the merged list has to be sorted to get the lowest matching index first.
		std::sort(candidates.begin(), candidates.end());
		for (int v : candidates)
			if (gmeshVertMatches(mesh, v, pos, pos2, norm, norm2, binorm, tangent, tex1, tex2, color, nullptr, 0, 0))
				return v;
		// The search flag is 0 here because the cells have already been searched; the fallback
		// above passes 1.
		int v = gmeshAddVert(mesh, pos, pos2, norm, norm2, binorm, tangent, tex1, tex2, color, nullptr, weights, bones,
			0, 0, 0);
		cells[key].push_back(v);
		return v;
	}
};

} // namespace

// The old contents of dst are gone even when this fails, since it is emptied before the SDK mesh's
// counts are examined.
bool gmeshFromSimplygonMesh(const SimplygonMesh *sgMesh, GMesh *dst, int usageMask)
{
	enterSimplygonCS();
	simplygonPathCallback();
	// A stream is rebuilt when the SDK mesh carries it and the mask allows it; a mask of -1 allows
	// them all.
	const int bits = (int)simplygon_getMeshUsageBits(sgMesh) & usageMask;
	gmeshFreeData(dst);
	memset(dst, 0, sizeof(*dst));
	gmeshSetUsageBits(dst, bits);
	const int verts = (int)simplygonGetVertexCount(sgMesh), tris = (int)simplygonGetTriangleCount(sgMesh);
	if (!verts || !tris) {
		Errorf(1, __FILE__, __LINE__, "Simplygon failed on mesh %s because the result had no triangles or vertices.",
			simplygonGetMeshName(sgMesh));
		leaveSimplygonCS();
		return false;
	}
	const int corners = tris * 3;
	const bool tangentSpace = (bits & (USE_BINORMALS | USE_TANGENTS)) == (USE_BINORMALS | USE_TANGENTS);
	int *vertIds = (int *)hkCalloc(corners, sizeof(int));
	int *matIds = (int *)hkCalloc(tris, sizeof(int));
	// A stream that is absent keeps a null pointer, and the null is what makes the fetches and the
	// welding below leave it out. Positions and weights are sized by vertex, the rest by corner.
	Vec3 *positions = (bits & USE_POSITIONS) ? (Vec3 *)hkCalloc(verts, sizeof(Vec3)) : nullptr;
	Vec3 *positions2 = (bits & USE_POSITIONS2) ? (Vec3 *)hkCalloc(verts, sizeof(Vec3)) : nullptr;
	Vec3 *normals = (bits & USE_NORMALS) ? (Vec3 *)hkCalloc(corners, sizeof(Vec3)) : nullptr;
	Vec3 *normals2 = (bits & USE_NORMALS2) ? (Vec3 *)hkCalloc(corners, sizeof(Vec3)) : nullptr;
	Vec3 *tangents = tangentSpace ? (Vec3 *)ScratchAlloc(corners * sizeof(Vec3)) : nullptr;
	Vec3 *binormals = tangentSpace ? (Vec3 *)ScratchAlloc(corners * sizeof(Vec3)) : nullptr;
	Vec2 *tex1 = (bits & USE_TEX1S) ? (Vec2 *)hkCalloc(corners, sizeof(Vec2)) : nullptr;
	Vec2 *tex2 = (bits & USE_TEX2S) ? (Vec2 *)hkCalloc(corners, sizeof(Vec2)) : nullptr;
	float *colors = (bits & USE_COLORS) ? (float *)hkCalloc(corners, 4 * sizeof(float)) : nullptr;
	Vec4 *weights = (bits & USE_BONEWEIGHTS) ? (Vec4 *)hkCalloc(verts, sizeof(Vec4)) : nullptr;
	uint16_t(*boneIds)[4] = (bits & USE_BONEWEIGHTS) ? (uint16_t(*)[4])hkCalloc(verts, 4 * sizeof(uint16_t)) : nullptr;

	simplygonGetTriangles(sgMesh, vertIds, matIds);
	if (positions)
		simplygonGetPositions(sgMesh, positions, 0);
	if (positions2)
		simplygonGetPositions(sgMesh, positions2, 1);
	if (normals)
		simplygonGetNormals(sgMesh, normals, 0);
	if (tangentSpace)
		simplygonGetTangents(sgMesh, tangents, binormals);
	if (normals2)
		simplygonGetNormals(sgMesh, normals2, 1);
	if (tex1)
		simplygonGetTexCoords(sgMesh, tex1, 0);
	if (tex2)
		simplygonGetTexCoords(sgMesh, tex2, 1);
	if (colors)
		simplygonGetColors(sgMesh, colors);
	if (weights)
		simplygonGetBoneWeights(sgMesh, boneIds, weights);

	CornerWelder welder;
	for (int t = 0; t < tris; t++) {
		int idx[3];
		for (int k = 0; k < 3; k++) {
			const int c = 3 * t + k;
			int v = vertIds[c];
			if (v < 0 || v >= verts)
				v = 0; // an id the SDK should never give; stay inside the arrays
			// The cast drops the fraction, so 0.5 becomes 127.
			uint8_t color[4] = {0, 0, 0, 0};
			if (colors)
				for (int j = 0; j < 4; j++)
					color[j] = (uint8_t)(colors[4 * c + j] * 255.0);
			// Per-vertex streams are read at v and per-corner streams at c; mixing the two indices
			// would read the wrong element.
			idx[k] = welder.add(dst, positions ? positions[v] : nullptr, positions2 ? positions2[v] : nullptr,
				normals ? normals[c] : nullptr, normals2 ? normals2[c] : nullptr, tangentSpace ? binormals[c] : nullptr,
				tangentSpace ? tangents[c] : nullptr, tex1 ? tex1[c] : nullptr, tex2 ? tex2[c] : nullptr,
				colors ? color : nullptr, weights ? weights[v] : nullptr, boneIds ? boneIds[v] : nullptr);
		}
		// The material id is cut to its low 16 bits: 65537 becomes 1.
		gmeshAddTri(dst, idx[0], idx[1], idx[2], matIds[t] & 0xffff, 1);
	}

	hkFree(vertIds);
	hkFree(matIds);
	for (void *p : {(void *)positions, (void *)positions2, (void *)normals, (void *)normals2, (void *)tex1,
			 (void *)tex2, (void *)colors, (void *)weights, (void *)boneIds})
		if (p)
			hkFree(p);
	// Given back in the reverse of the order in which they were taken from the scratch stack.
	if (tangentSpace) {
		ScratchFree(binormals);
		ScratchFree(tangents);
	}
	// Sorting waits until every triangle is in, because the welder's cells and idx refer to
	// vertices by their present index.
	gmeshSortVertsAndTris(dst);
	leaveSimplygonCS();
	return dst->tri_count > 0;
}

// Returns false for a position out of range, for no geometry, for no SDK, or when every attempt
// ends without triangles. resultingError is written after each reduction, so it may hold a value
// even when the result is false.
bool simplygonReduceGMesh(GMesh *dst, const GMesh *src, float error, float targetTris, float *resultingError)
{
	float deviation = error;
	// With an error of 0.01 and a box of 10 by 4 by 2 the longest side gives a deviation of 0.1. A
	// source without positions leaves side at 0 and so asks for a deviation of 0.
	if (simplygonErrorUseRadius) {
		Vec3 lo = {FLT_MAX, FLT_MAX, FLT_MAX}, hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
		for (int v = 0; v < src->vert_count && src->positions; v++)
			for (int a = 0; a < 3; a++) {
				if (src->positions[v][a] < lo[a])
					lo[a] = src->positions[v][a];
				if (src->positions[v][a] > hi[a])
					hi[a] = src->positions[v][a];
			}
		float side = 0;
		for (int a = 0; a < 3; a++)
			if (hi[a] - lo[a] > side)
				side = hi[a] - lo[a];
		deviation *= side;
	}
	deviation *= simplygonErrorScale;
	SimplygonMesh *mesh = nullptr;
	// attemptsLeft runs from 5 down to 0, which makes six attempts; a target of 100 is tried as
	// 100, 101 and so on up to 105. The source is converted afresh each time because the SDK mesh
	// of a failed attempt is destroyed.
	for (int attemptsLeft = 5;; attemptsLeft--, targetTris += 1.0f) {
		bool outOfRange = false;
		mesh = simplygonMeshFromGMesh(src, nullptr, 0, &outOfRange, "gmesh", -1);
		// Leaves before dst has been touched, so the caller keeps its mesh when the source is too
		// far from the origin.
		if (outOfRange) {
			simplygonDestroyMesh(mesh);
			return false;
		}
		if (!mesh)
			return false;
		enterSimplygonCS();
		float reached = simplygonReduceMesh(mesh, deviation, targetTris);
		if (resultingError)
			*resultingError = reached;
		leaveSimplygonCS();
		if (gmeshFromSimplygonMesh(mesh, dst, -1))
			break;
		simplygonDestroyMesh(mesh);
		mesh = nullptr;
		if (!attemptsLeft)
			return false;
	}
	// The reduced mesh carries every stream of the source.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
	assert(simplygon_getMeshUsageBits(mesh) == src->usagebits);
#pragma GCC diagnostic pop
	simplygonDestroyMesh(mesh);
	return true;
}
