// Convex hulls, polygons and polyhedra.
#include "convexhull.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "dynarray.h"
#include "memtrack.h"
#include "qsortG.h"

static const float kZeroDistance = 9.9999997e-06f;
// A vertex within 0.001 of the clip plane on either side counts as lying on it: it is kept as it
// stands, and the edges that end in it get no cut point.
static const double kSideTolerance = 0.001;

// ±8e16 exactly as the bit patterns 0x5B8E1BCA and 0xDB8E1BCA.
static float boundsStart(uint32_t bits)
{
	float f;
	memcpy(&f, &bits, sizeof f);
	return f;
}

// Starts the box inside out, so the first point added sets both ends. When no point is added the
// box stays that way, with min above max.
static void boundsInit(Vec3 min, Vec3 max)
{
	const float hi = boundsStart(0x5B8E1BCAu), lo = boundsStart(0xDB8E1BCAu);
	min[0] = min[1] = min[2] = hi;
	max[0] = max[1] = max[2] = lo;
}

static void boundsAdd(Vec3 min, Vec3 max, const Vec3 p)
{
	for (int k = 0; k < 3; k++) {
		// The two tests are independent, since the first point has to replace both min and max; an
		// else between them would leave max at its start value.
		if (p[k] < min[k])
			min[k] = p[k];
		if (p[k] > max[k])
			max[k] = p[k];
	}
}

// ---- Hulls ---------------------------------------------------------------------------

void gConvexHullSetSize(GConvexHull *hull, int n, const char *file, int line)
{
	dynArrayFitSmall_dbg((void **)&hull->planes, sizeof(Vec4), &hull->max, n, file, line);
	hull->count = n;
}

void gConvexHullAddPlane_dbg(GConvexHull *hull, const Vec4 plane, const char *file, int line)
{
	float *p = (float *)dynArrayAddSmall_dbg((void **)&hull->planes, sizeof(Vec4), &hull->count, &hull->max, 1, file,
		line);
	memcpy(p, plane, sizeof(Vec4));
}

// Zeroing the struct after the free leaves an empty hull that can be filled again, and makes a
// second clear harmless. Use this for a hull embedded in another object; gConvexHullDestroy also
// frees the struct itself, which must therefore be a heap block that hkFree accepts.
void gConvexHullClear(GConvexHull *hull)
{
	if (!hull)
		return;
	if (hull->planes)
		hkFree(hull->planes);
	memset(hull, 0, sizeof *hull);
}

void gConvexHullDestroy(GConvexHull *hull)
{
	if (!hull)
		return;
	gConvexHullClear(hull);
	hkFree(hull);
}

void gConvexHullCopy_dbg(GConvexHull *dst, const GConvexHull *src, const char *file, int line)
{
	gConvexHullSetSize(dst, src->count, file, line);
	// An empty source may have a null planes pointer, so the copy is skipped then.
	if (src->count)
		memcpy(dst->planes, src->planes, src->count * sizeof(Vec4));
}

static inline void relativeTo(const Vec3 origin, const Vec3 p, Vec3 out)
{
	if (origin)
		subVec3(p, origin, out);
	else
		copyVec3(p, out);
}

// The planes are stored relative to origin, so the point is moved into their space rather than the
// planes into the point's. A point exactly on a plane has distance 0 and counts as inside.
int gConvexHullContainsPoint(const Vec3 origin, const GConvexHull *hull, const Vec3 p)
{
	if (!hull->count)
		return 0;
	Vec3 d;
	relativeTo(origin, p, d);
	for (int i = 0; i < hull->count; i++)
		if (planeDistance(d, hull->planes[i]) < 0.0f)
			return 0;
	return 1;
}

// planeDistance of d against planes p[0] and p[1] in packed doubles, in
// the same order of operations, rounded to floats in the low two lanes.
// dxy holds (d.x, d.y), dzw (d.z, -1).
static inline __m128 planeDistancePair(const Vec4 *p, __m128d dxy, __m128d dzw)
{
	// Each load takes two neighbouring floats (x and y, or z and w) as one 64-bit unit and widens
	// them to doubles. The dot product is then formed per component and not yet per plane.
	const __m128d axy = _mm_mul_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd((const double *)&p[0][0]))), dxy);
	const __m128d azw = _mm_mul_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd((const double *)&p[0][2]))), dzw);
	const __m128d bxy = _mm_mul_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd((const double *)&p[1][0]))), dxy);
	const __m128d bzw = _mm_mul_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd((const double *)&p[1][2]))), dzw);
	// The unpacking regroups the products by plane: lane 0 sums a.x + a.y and lane 1 b.x + b.y.
	// Then z is added and, through the -1 in dzw, w is taken off. Keeping the scalar order makes
	// the rounding agree with planeDistance, which handles the last odd plane.
	const __m128d xy = _mm_add_pd(_mm_unpacklo_pd(axy, bxy), _mm_unpackhi_pd(axy, bxy));
	const __m128d s = _mm_add_pd(_mm_add_pd(xy, _mm_unpacklo_pd(azw, bzw)), _mm_unpackhi_pd(azw, bzw));
	return _mm_cvtpd_ps(s);
}

// The sphere is outside as soon as its centre is more than r behind one plane, and wholly inside
// when its centre is at least r in front of every plane. With r = 2, distances 5 and 3 give 64, 5
// and 1 give 128, and 5 and -3 give 0. Near an edge or corner of the hull a sphere that just
// misses it can still give 128, because the planes are judged one by one.
int gConvexHullCheckSphere(const Vec3 origin, const GConvexHull *hull, const Vec3 c, float r)
{
	const int n = hull->count;
	if (!n)
		return 0;
	Vec3 d;
	relativeTo(origin, c, d);
	const Vec4 *planes = hull->planes;
	// Four planes at a time without a branch between them (the answer does
	// not depend on which plane of a group rejects first), then a pair.
	const __m128d dxy = _mm_set_pd(d[1], d[0]), dzw = _mm_set_pd(-1.0, d[2]);
	const __m128 hi = _mm_set1_ps(r), lo = _mm_sub_ps(_mm_setzero_ps(), hi);
	int allInside = 1, i = 0;
	for (; i + 4 <= n; i += 4) {
		const __m128 s =
			_mm_movelh_ps(planeDistancePair(planes + i, dxy, dzw), planeDistancePair(planes + i + 2, dxy, dzw));
		if (_mm_movemask_ps(_mm_cmplt_ps(s, lo)))
			return 0;
		allInside &= _mm_movemask_ps(_mm_cmpge_ps(s, hi)) == 0xF;
	}
	if (i + 2 <= n) {
		const __m128 s = planeDistancePair(planes + i, dxy, dzw);
		// The pair fills just the low two lanes and the upper two are zero, so both masks are cut
		// to their low two bits. Without that, the zero lanes would fail the s >= r test for a
		// positive r and a wholly inside sphere would be reported as partly inside.
		if (_mm_movemask_ps(_mm_cmplt_ps(s, lo)) & 3)
			return 0;
		allInside &= (_mm_movemask_ps(_mm_cmpge_ps(s, hi)) & 3) == 3;
		i += 2;
	}
	if (i < n) {
		const float s = planeDistance(d, planes[i]);
		if (-r > s)
			return 0;
		allInside &= s >= r;
	}
	return allInside ? 64 : 128;
}

int gConvexHullCheckSweptSphere(const Vec3 origin, const GConvexHull *hull, const Vec3 start, const Vec3 dir,
	float length, float r, const Mat4 m)
{
	if (!hull->count)
		return 0;
	Vec3 end, a, b;
	for (int k = 0; k < 3; k++)
		end[k] = start[k] + dir[k] * length;
	// m places both end points, but r is compared as passed, so a scale in m does not reach the
	// radius.
	if (m) {
		mulVecMat4(m, start, a);
		mulVecMat4(m, end, b);
	} else {
		copyVec3(start, a);
		copyVec3(end, b);
	}
	if (origin) {
		subVec3(a, origin, a);
		subVec3(b, origin, b);
	}
	// Distance to a plane changes linearly along the sweep, so when both ends are more than r
	// behind the same plane, everything between them is too. Ends that are behind two different
	// planes prove nothing, and the answer stays 1.
	for (int i = 0; i < hull->count; i++)
		if (planeDistance(a, hull->planes[i]) < -r && planeDistance(b, hull->planes[i]) < -r)
			return 0;
	return 1;
}

bool gConvexHullCheckBox(const Vec3 origin, const GConvexHull *hull, const GPolygon *hullPoints, const Vec3 boxMax,
	const Vec3 boxMin, const Mat4 boxMatrix, const Mat4 frame)
{
	if (!hull->count)
		return false;
	Vec3 c[8];
	for (int i = 0; i < 8; i++) {
		// Bit 4 of i picks x, bit 2 picks y and bit 1 picks z, so corner 6 is (max x, max y, min
		// z). The triangle table below depends on this numbering, which is the reverse of the one
		// in gPolyhedronFromBox.
		const Vec3 local = {(i & 4) ? boxMax[0] : boxMin[0], (i & 2) ? boxMax[1] : boxMin[1],
			(i & 1) ? boxMax[2] : boxMin[2]};
		if (boxMatrix)
			mulVecMat4(boxMatrix, local, c[i]);
		else
			copyVec3(local, c[i]);
	}
	Vec3 t = {0, 0, 0};
	if (frame)
		copyVec3(frame[3], t);
	if (origin && (origin[0] != 0.0f || origin[1] != 0.0f || origin[2] != 0.0f)) {
		for (int i = 0; i < 8; i++)
			subVec3(c[i], origin, c[i]);
		if (frame) {
			Vec3 shift;
			mulVecMat3(frame, origin, shift);
			subVec3(t, shift, t);
		}
	}
	Vec4 planes[6];
	if (frame) {
		for (int i = 0; i < 3; i++) {
			const Vec3 col = {frame[0][i], frame[1][i], frame[2][i]};
			planes[2 * i][0] = -col[0];
			planes[2 * i][1] = -col[1];
			planes[2 * i][2] = -col[2];
			planes[2 * i][3] = t[i] + boxMax[i];
			planes[2 * i + 1][0] = col[0];
			planes[2 * i + 1][1] = col[1];
			planes[2 * i + 1][2] = col[2];
			planes[2 * i + 1][3] = -t[i] - boxMin[i];
		}
	} else {
		static const int tri[6][3] = {{7, 6, 3}, {7, 5, 6}, {7, 3, 5}, {0, 4, 1}, {0, 2, 4}, {0, 1, 2}};
		for (int i = 0; i < 6; i++)
			planeFromTriangle(c[tri[i][0]], c[tri[i][1]], c[tri[i][2]], planes[i]);
	}
	// A plane with all eight corners on or behind it separates box and hull. The comparison is
	// strict, so a box that merely touches the plane from behind is rejected.
	for (int i = 0; i < hull->count; i++) {
		bool any = false;
		for (int k = 0; k < 8 && !any; k++)
			any = planeDistance(c[k], hull->planes[i]) > 0.0f;
		if (!any)
			return false;
	}
	for (int i = 0; i < 6; i++) {
		bool any = false;
		for (int k = 0; hullPoints && k < hullPoints->count && !any; k++)
			any = planeDistance(hullPoints->points[k], planes[i]) > 0.0f;
		if (!any)
			return false;
	}
	return true;
}

// ---- Planes ----------------------------------------------------------------------------

bool planeFromPoints(const Vec3 a, const Vec3 b, const Vec3 c, Vec4 plane)
{
	Vec3 e1, e2, n, q;
	subVec3(b, a, e1);
	subVec3(c, a, e2);
	crossVec3(e1, e2, n);
	// The normal is stored before the collinearity test, so a caller sees it, not yet normalised,
	// even when the result is false.
	copyVec3(n, plane);
	// With a and b at the same place the squared length is 0; using 1 instead keeps the division
	// below defined.
	float l2 = dotVec3(e1, e1);
	if (l2 == 0.0f)
		l2 = 1.0f;
	// q is the foot of c on the line through a and b, so the test compares the squared distance
	// from that line with 0.5 squared. For a = (0,0,0) and b = (10,0,0), c = (5,0.4,0) gives 0.16
	// and fails, while c = (5,1,0) gives 1 and yields the normal (0,0,1) with w = 0.
	scaleVec3(e1, dotVec3(e1, e2) / l2, q);
	if (distanceSquaredVec3(q, e2) <= 0.25f)
		return false;
	normalizeVec3(plane);
	plane[3] = dotVec3(plane, a);
	return true;
}

float planeFromTriangle(const Vec3 a, const Vec3 b, const Vec3 c, Vec4 plane)
{
	Vec3 e1, e2, n;
	subVec3(b, a, e1);
	subVec3(c, a, e2);
	crossVec3(e1, e2, n);
	// The cross product's length is twice the triangle's area, so it has to be read before the
	// normal is scaled to unit length. Unlike planeFromPoints, nothing here turns down a thin
	// triangle.
	const float area = lengthVec3(n) / 2.0f;
	copyVec3(n, plane);
	normalizeVec3(plane);
	plane[3] = dotVec3(plane, a);
	return area;
}

void mulVec3Mat44(const Vec3 p, const Mat44 m, Vec4 out)
{
	for (int j = 0; j < 4; j++)
		out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
}

// ---- Polygons --------------------------------------------------------------------------

// The cut points of the running polyhedron clip (null when none runs).
static GPolygon sCutPoints;
// gPolyhedronClipByPlane sets this around its face loop, and gPolygonClipByPlane adds to it when
// it is set. A polygon clipped on its own therefore records nothing. The storage of sCutPoints is
// kept from one run to the next and just its count is reset.
static GPolygon *sCutCollector;

void gPolygonSetSize(GPolygon *poly, int n, const char *file, int line)
{
	dynArrayReserveSmall_dbg((void **)&poly->points, sizeof(Vec3), &poly->max, n, file, line);
	poly->count = n;
}

float *gPolygonAddPoint(GPolygon *poly, const Vec3 p, const char *file, int line)
{
	float *out = (float *)dynArrayAddSmall_dbg((void **)&poly->points, sizeof(Vec3), &poly->count, &poly->max, 1,
		file, line);
	copyVec3(p, out);
	return out;
}

int gPolygonAddPointUnique(GPolygon *poly, const Vec3 p, const char *file, int line)
{
	for (int i = 0; i < poly->count; i++)
		if (nearSameVec3(poly->points[i], p))
			return 1;
	gPolygonAddPoint(poly, p, file, line);
	return 0;
}

// Later points move down by one instead of the last filling the gap, because the vertex order
// determines the face's normal. An index out of range is ignored, and the storage stays allocated.
void gPolygonRemovePoint(GPolygon *poly, int i)
{
	if (i < 0 || i >= poly->count)
		return;
	memmove(poly->points + i, poly->points + i + 1, (poly->count - i - 1) * sizeof(Vec3));
	poly->count--;
}

void gPolygonClear(GPolygon *poly)
{
	if (poly->points)
		hkFree(poly->points);
	memset(poly, 0, sizeof *poly);
}

void gPolygonCopy(GPolygon *dst, const GPolygon *src, const char *file, int line)
{
	gPolygonSetSize(dst, src->count, file, line);
	if (src->count)
		memcpy(dst->points, src->points, src->count * sizeof(Vec3));
}

// Walking j downwards means a removal shifts just points already compared with i, so none is
// missed. The earliest of several near-same points survives and the order of the rest is
// unchanged.
void gPolygonRemoveDuplicates(GPolygon *poly)
{
	for (int i = 0; i < poly->count; i++)
		for (int j = poly->count - 1; j > i; j--)
			if (nearSameVec3(poly->points[i], poly->points[j]))
				gPolygonRemovePoint(poly, j);
}

// Tries consecutive vertex triples until one is not nearly collinear, starting with the last two
// points and the first: for n = 4 that is 2, 3, 0, then 3, 0, 1. Any triple will do only if the
// polygon is flat and convex; at a concave corner the normal would point the other way.
bool gPolygonGetPlane(const GPolygon *poly, Vec4 plane)
{
	const int n = poly->count;
	if (n < 3)
		return false;
	for (int k = 0; k < n; k++) {
		const float *a = poly->points[(k + n - 2) % n], *b = poly->points[(k + n - 1) % n], *c = poly->points[k];
		if (planeFromPoints(a, b, c, plane))
			return true;
	}
	return false;
}

// The points are transformed before the plane is taken, so planeFromPoints applies its 0.5 limit
// at the transformed scale. The triples run backwards round the polygon: for n = 4, first 3, 0, 1,
// then 2, 3, 0.
bool gPolygonGetPlaneTransformed(const GPolygon *poly, const Mat4 m, Vec4 plane)
{
	const int n = poly->count;
	if (n < 3)
		return false;
	for (int k = 0; k < n; k++) {
		Vec3 a, b, c;
		mulVecMat4(m, poly->points[(2 * n - 1 - k) % n], a);
		mulVecMat4(m, poly->points[(2 * n - k) % n], b);
		mulVecMat4(m, poly->points[(2 * n + 1 - k) % n], c);
		if (planeFromPoints(a, b, c, plane))
			return true;
	}
	return false;
}

bool gPolygonClipByPlane(GPolygon *poly, const Vec4 plane, const char *file, int line)
{
	const int n = poly->count;
	GPolygon kept = {};
	// Each vertex adds at most two points, a cut on the edge leading to it and the vertex itself,
	// so 2n + 1 is enough for the whole loop.
	dynArrayReserveSmall_dbg((void **)&kept.points, sizeof(Vec3), &kept.max, 2 * n + 1, file, line);
	float *d = n ? (float *)memTrackMalloc(n * sizeof(float), MEMTRACK_BLOCK_ORDINARY, file, line) : nullptr;
	for (int i = 0; i < n; i++) {
		d[i] = planeDistance(poly->points[i], plane);
		if (fabsf(d[i]) < kZeroDistance)
			d[i] = 0.0f;
	}
	// Step i handles the edge from the previous vertex to vertex i. The cut point goes in before
	// the vertex, which keeps the original winding.
	for (int i = 0; i < n; i++) {
		const int prev = (i + n - 1) % n;
		const double dp = d[prev], di = d[i];
		// An edge is cut only when its ends lie beyond the tolerance on opposite sides. If one end
		// is within the tolerance, that vertex is kept below and stands in for the cut point.
		if ((dp < -kSideTolerance && di > kSideTolerance) || (dp > kSideTolerance && di < -kSideTolerance)) {
			// The fraction of the edge from prev to the plane: distances 3 and -1 give 3 / 4 =
			// 0.75. Both magnitudes exceed the tolerance here, so the divisor cannot be zero.
			const float f = fabsf(d[prev]) / (fabsf(d[prev]) + fabsf(d[i]));
			Vec3 cross, edge;
			subVec3(poly->points[i], poly->points[prev], edge);
			for (int k = 0; k < 3; k++)
				cross[k] = poly->points[prev][k] + edge[k] * f;
			gPolygonAddPoint(&kept, cross, file, line);
			if (sCutCollector)
				gPolygonAddPoint(sCutCollector, cross, file, line);
		}
		if (di >= -kSideTolerance)
			gPolygonAddPoint(&kept, poly->points[i], file, line);
	}
	if (d)
		hkFree(d);
	gPolygonRemoveDuplicates(&kept);
	// The old storage is freed and the allocation held by kept passes to poly, so pointers into
	// poly->points from before the call are no longer valid.
	gPolygonClear(poly);
	*poly = kept;
	// A face that shrinks to an edge or a point on the plane is about to be dropped, yet its
	// points are corners of the cap. Cut a box of side 10 from the origin along x - y >= 0: the x
	// = 0 and y = 10 faces each shrink to one edge, and those two edges supply the cap's four
	// corners, since no edge was cut in between.
	if (poly->count < 3 && sCutCollector)
		for (int i = 0; i < poly->count; i++)
			gPolygonAddPoint(sCutCollector, poly->points[i], file, line);
	return poly->count >= 3;
}

// Holds the coordinates beside the sort key so that the sort moves them together.
typedef struct SortPoint {
	float x, y, z, key;
} SortPoint;

static int cmpSortPoint(const void *a, const void *b)
{
	const float ka = ((const SortPoint *)a)->key, kb = ((const SortPoint *)b)->key;
	// Returns the sign by comparison; a float difference such as 0.3 would become 0 when converted
	// to int, and distinct keys would look equal.
	return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Sorts by angle about the centre of the points without computing an angle. Points up to half a
// turn counter-clockwise from point 0 get the key 1 - cosine, from 0 to 2; those on the other side
// get -(1 - cosine) - 1, from -3 to -1. Corners of a square at 0, 90, 180 and 270 degrees get 0,
// 1, 2 and -2, which sorts as 270, 0, 90, 180. Point 0 therefore need not stay first; only the
// cyclic order is settled.
void gPolygonSortAroundNormal(GPolygon *poly, const Vec3 n)
{
	const int count = poly->count;
	if (count < 2)
		return;
	Vec3 c = {0, 0, 0}, r;
	for (int i = 0; i < count; i++)
		addVec3(c, poly->points[i], c);
	scaleVec3(c, 1.0f / count, c);
	subVec3(poly->points[0], c, r);
	const float r2 = dotVec3(r, r);
	SortPoint *sp = (SortPoint *)hkMalloc(count * sizeof(SortPoint));
	for (int i = 0; i < count; i++) {
		const float *p = poly->points[i];
		sp[i].x = p[0];
		sp[i].y = p[1];
		sp[i].z = p[2];
		if (i == 0) {
			sp[i].key = 0.0f;
			continue;
		}
		Vec3 d, rd;
		subVec3(p, c, d);
		const float len = sqrtf(dotVec3(d, d) * r2);
		float cosine = len > 0.0f ? dotVec3(d, r) / len : 1.0f; // a point at the centre sorts beside p0
		// Rounding can push the cosine slightly past 1 or -1; the clamp keeps k within 0..2 and so
		// keeps the two key ranges apart.
		cosine = cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine);
		float k = 1.0f - cosine;
		crossVec3(r, d, rd);
		if (dotVec3(rd, n) < 0.0f)
			k = -k - 1.0f;
		sp[i].key = k;
	}
	qsortG(sp, (uint32_t)count, sizeof(SortPoint), cmpSortPoint);
	for (int i = 0; i < count; i++) {
		poly->points[i][0] = sp[i].x;
		poly->points[i][1] = sp[i].y;
		poly->points[i][2] = sp[i].z;
	}
	hkFree(sp);
}

// Counts the points that match a or b and does not ask whether they are neighbours. That is enough
// between two faces of a convex solid, where two shared points always bound a shared edge. It
// relies on poly having no near-duplicate points, as one corner could otherwise count twice.
bool gPolygonHasEdge(const GPolygon *poly, const Vec3 a, const Vec3 b)
{
	int found = 0;
	for (int i = 0; i < poly->count; i++)
		found += nearSameVec3(poly->points[i], a) + nearSameVec3(poly->points[i], b);
	return found > 1;
}

void gPolygonTransform(GPolygon *poly, const Mat4 m)
{
	for (int i = 0; i < poly->count; i++) {
		Vec3 p;
		mulVecMat4(m, poly->points[i], p);
		copyVec3(p, poly->points[i]);
	}
}

// Widens the box without resetting it, so the polyhedron functions can call it face after face
// after a single boundsInit. A null m takes the points as they are.
static void polygonBoundsAdd(const GPolygon *poly, const Mat4 m, Vec3 min, Vec3 max)
{
	for (int i = 0; i < poly->count; i++) {
		Vec3 p;
		if (m)
			mulVecMat4(m, poly->points[i], p);
		else
			copyVec3(poly->points[i], p);
		boundsAdd(min, max, p);
	}
}

static void polygonBoundsAddProjected(const GPolygon *poly, const Mat44 m44, Vec3 min, Vec3 max)
{
	for (int i = 0; i < poly->count; i++) {
		Vec4 h;
		mulVec3Mat44(poly->points[i], m44, h);
		// A point with W of zero or less has no usable projection, as dividing by it would
		// overflow or mirror the point. If every point is skipped, the box stays inside out.
		if (h[3] > 0.0f) {
			const float inv = 1.0f / h[3];
			const Vec3 p = {h[0] * inv, h[1] * inv, h[2] * inv};
			boundsAdd(min, max, p);
		}
	}
}

void gPolygonGetBounds(const GPolygon *poly, Vec3 min, Vec3 max)
{
	boundsInit(min, max);
	polygonBoundsAdd(poly, nullptr, min, max);
}

void gPolygonGetBoundsTransformed(const GPolygon *poly, const Mat4 m, Vec3 min, Vec3 max)
{
	boundsInit(min, max);
	polygonBoundsAdd(poly, m, min, max);
}

void gPolygonGetBoundsProjected(const GPolygon *poly, const Mat44 m44, Vec3 min, Vec3 max)
{
	boundsInit(min, max);
	polygonBoundsAddProjected(poly, m44, min, max);
}

// ---- Polyhedra -------------------------------------------------------------------------

void gPolyhedronReserve(GPolyhedron *ph, int n, const char *file, int line)
{
	dynArrayReserveSmall_dbg((void **)&ph->faces, sizeof(GPolygon), &ph->max, n, file, line);
}

void gPolyhedronSetSize(GPolyhedron *ph, int n, const char *file, int line)
{
	gPolyhedronReserve(ph, n, file, line);
	// The range between the old and the new count is emptied whichever way the size changes: going
	// from 3 to 5 or from 5 to 3 clears faces 3 and 4. Their point storage is kept for reuse.
	const int lo = n < ph->count ? n : ph->count, hi = n < ph->count ? ph->count : n;
	for (int i = lo; i < hi; i++)
		ph->faces[i].count = 0;
	ph->count = n;
}

GPolygon *gPolyhedronAddFace(GPolyhedron *ph, const char *file, int line)
{
	if (ph->count < ph->max) {
		// A removed face's record (and point storage) waits there.
		GPolygon *face = &ph->faces[ph->count++];
		face->count = 0;
		return face;
	}
	// The returned pointer refers into the faces array, so it should not be held across another
	// add, which may move the array.
	return (GPolygon *)dynArrayAddSmall_dbg((void **)&ph->faces, sizeof(GPolygon), &ph->count, &ph->max, 1, file, line);
}

// poly should not be a face of ph itself, since making room for the new face may move the array
// before poly is read.
GPolygon *gPolyhedronAddFaceCopy(GPolyhedron *ph, const GPolygon *poly, const char *file, int line)
{
	GPolygon *face = gPolyhedronAddFace(ph, file, line);
	gPolygonCopy(face, poly, file, line);
	return face;
}

void gPolyhedronRemoveFace(GPolyhedron *ph, int i)
{
	if (i < 0 || i >= ph->count)
		return;
	// The removed record is parked just past the new count instead of being overwritten. Removing
	// face 1 of A B C D leaves A C D | B with count 3. Without this the last record would exist
	// twice, its points would be freed twice, and the storage of B would be lost.
	GPolygon removed = ph->faces[i];
	memmove(ph->faces + i, ph->faces + i + 1, (ph->count - i - 1) * sizeof(GPolygon));
	ph->faces[ph->count - 1] = removed;
	ph->count--;
}

void gPolyhedronClear(GPolyhedron *ph)
{
	// Runs to max and not to count, because records past count can still own point storage. Every
	// record up to max must therefore hold either a null pointer or points it owns.
	for (int i = 0; i < ph->max; i++)
		if (ph->faces[i].points)
			hkFree(ph->faces[i].points);
	if (ph->faces)
		hkFree(ph->faces);
	memset(ph, 0, sizeof *ph);
}

void gPolyhedronCopy(GPolyhedron *dst, const GPolyhedron *src, const char *file, int line)
{
	gPolyhedronSetSize(dst, src->count, file, line);
	for (int i = 0; i < src->count; i++)
		gPolygonCopy(&dst->faces[i], &src->faces[i], file, line);
}

static void addQuad(GPolyhedron *ph, const float *a, const float *b, const float *c, const float *d, const char *file,
	int line)
{
	GPolygon *f = gPolyhedronAddFace(ph, file, line);
	gPolygonAddPoint(f, a, file, line);
	gPolygonAddPoint(f, b, file, line);
	gPolygonAddPoint(f, c, file, line);
	gPolygonAddPoint(f, d, file, line);
}

// Setting the size to 0 empties ph but keeps its storage, which addQuad then takes up again
// through gPolyhedronAddFace.
static void facesFromCorners(GPolyhedron *ph, const Vec3 c[8], const int faces[6][4], const char *file, int line)
{
	gPolyhedronSetSize(ph, 0, file, line);
	gPolyhedronReserve(ph, 6, file, line);
	for (int i = 0; i < 6; i++)
		addQuad(ph, c[faces[i][0]], c[faces[i][1]], c[faces[i][2]], c[faces[i][3]], file, line);
}

void gPolyhedronFromBox(GPolyhedron *ph, const Vec3 min, const Vec3 max, const char *file, int line)
{
	// Corner index: x bit 1, y bit 2, z bit 4 (set for the maximum).
	Vec3 c[8];
	for (int i = 0; i < 8; i++)
		setVec3(c[i], (i & 1) ? max[0] : min[0], (i & 2) ? max[1] : min[1], (i & 4) ? max[2] : min[2]);
	// Each row is ordered so that its normal points into the box. For the first, corners 0, 1 and
	// 3 give the edges (1,0,0) and (1,1,0) of a unit box, whose cross product is (0,0,1), up from
	// the bottom face.
	static const int faces[6][4] = {
		{0, 1, 3, 2}, // z0
		{6, 7, 5, 4}, // z1
		{0, 2, 6, 4}, // x0
		{1, 0, 4, 5}, // y0
		{1, 5, 7, 3}, // x1
		{3, 7, 6, 2}, // y1
	};
	facesFromCorners(ph, c, faces, file, line);
}

// Needs c0..c3 to run clockwise as seen from outside their end, with c4..c7 opposite them in the
// same order. The other direction of turn would make the normals point out of the solid.
static const int kCornerFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {1, 0, 4, 5}, {1, 5, 6, 2},
	{2, 6, 7, 3}};

void gPolyhedronFromCorners(GPolyhedron *ph, const Vec3 corners[8], const char *file, int line)
{
	facesFromCorners(ph, corners, kCornerFaces, file, line);
}

void gPolyhedronFromFrustum(GPolyhedron *ph, const Mat4 m, float fovX, float fovY, float nearDist, float farDist,
	float scale, const char *file, int line)
{
	// fovX and fovY are full angles in degrees, so dividing by 360 gives the half angle in
	// radians. A field of 90 gives a tangent of about 1, and corners about 10 to each side at
	// distance 10.
	const float tx = (float)tan((double)fovX * 3.1415927f / 360.0), ty = (float)tan((double)fovY * 3.1415927f / 360.0);
	// Signs of the distances are dropped; the corners below are placed on the negative z axis of
	// m's space in either case.
	const float n = fabsf(nearDist), f = fabsf(farDist);
	Vec3 local[8], c[8];
	for (int e = 0; e < 2; e++) {
		const float d = e ? f : n;
		setVec3(local[4 * e + 0], -d * tx, d * ty, -d);
		setVec3(local[4 * e + 1], d * tx, d * ty, -d);
		setVec3(local[4 * e + 2], d * tx, -d * ty, -d);
		setVec3(local[4 * e + 3], -d * tx, -d * ty, -d);
	}
	// The scale works about the mean of the eight placed corners, not about the apex: 2 doubles
	// each corner's distance from g and 0.5 halves it. Exactly 1 skips the step and leaves the
	// corners untouched by rounding.
	Vec3 g = {0, 0, 0};
	for (int i = 0; i < 8; i++) {
		mulVecMat4(m, local[i], c[i]);
		addVec3(g, c[i], g);
	}
	scaleVec3(g, 1.0f / 8, g);
	if (scale != 1.0f)
		for (int i = 0; i < 8; i++)
			for (int k = 0; k < 3; k++)
				c[i][k] += (scale - 1.0f) * (c[i][k] - g[k]);
	facesFromCorners(ph, c, kCornerFaces, file, line);
}

void gPolyhedronClipByPlane(GPolyhedron *ph, const Vec4 plane, const char *file, int line)
{
	sCutPoints.count = 0;
	dynArrayReserveSmall_dbg((void **)&sCutPoints.points, sizeof(Vec3), &sCutPoints.max, 2 * ph->count, file, line);
	sCutCollector = &sCutPoints;
	// After a removal the next face has moved into slot i, so i advances only when the face stays.
	for (int i = 0; i < ph->count;) {
		if (!gPolygonClipByPlane(&ph->faces[i], plane, file, line))
			gPolyhedronRemoveFace(ph, i);
		else
			i++;
	}
	// Has to be reset once the faces are done, or a later gPolygonClipByPlane call on a lone
	// polygon would go on adding to the shared points.
	sCutCollector = nullptr;
	// An edge that is cut belongs to two faces, so its cut point is normally collected twice.
	// Fewer than three distinct points means the plane left no opening to close, as when it misses
	// the solid, and no cap is added.
	gPolygonRemoveDuplicates(&sCutPoints);
	if (sCutPoints.count < 3)
		return;
	// Ordering the points counter-clockwise about the plane's normal gives the cap that same
	// normal. It points into the part that was kept, as the normals of the other faces do.
	gPolygonSortAroundNormal(&sCutPoints, plane);
	gPolygonRemoveDuplicates(&sCutPoints);
	gPolyhedronAddFaceCopy(ph, &sCutPoints, file, line);
}

static void boxPlanes(const Vec3 min, const Vec3 max, Vec4 planes[6])
{
	// Normals point into the box. With min x = 2 and max x = 8, x = 5 has the distance 5 - 2 = 3
	// from the first plane and -5 + 8 = 3 from the second.
	const float p[6][4] = {{1, 0, 0, min[0]}, {-1, 0, 0, -max[0]}, {0, 1, 0, min[1]}, {0, -1, 0, -max[1]},
		{0, 0, 1, min[2]}, {0, 0, -1, -max[2]}};
	memcpy(planes, p, sizeof p);
}

void gPolyhedronClipToBox(GPolyhedron *ph, const Vec3 min, const Vec3 max, const char *file, int line)
{
	Vec4 planes[6];
	boxPlanes(min, max, planes);
	// Each pass closes its own cut with a cap, so the next plane again meets a closed solid.
	for (int i = 0; i < 6; i++)
		gPolyhedronClipByPlane(ph, planes[i], file, line);
}

void gPolyhedronClipToBoxSnapshot(GPolyhedron *ph, const Vec3 min, const Vec3 max, GPolyhedron *snapshot, int stage,
	const char *file, int line)
{
	Vec4 planes[6];
	boxPlanes(min, max, planes);
	for (int i = 0; i < 6; i++) {
		gPolyhedronClipByPlane(ph, planes[i], file, line);
		// stage is the index of the plane after which the copy is taken, in the order min x, max
		// x, min y, max y, min z, max z; stage 1 shows the solid clipped in x alone. A value
		// outside 0..5 copies nothing, and ph is clipped fully in any case.
		if (i == stage && snapshot)
			gPolyhedronCopy(snapshot, ph, file, line);
	}
}

void gPolyhedronSweep(GPolyhedron *out, const GPolyhedron *in, const Vec3 offset, const char *file, int line)
{
	Vec3 u;
	copyVec3(offset, u);
	normalizeVec3(u);
	// out is emptied before in is read, so the two must be different polyhedra.
	gPolyhedronSetSize(out, 0, file, line);
	gPolyhedronReserve(out, in->count, file, line);
	unsigned char *front = in->count ? (unsigned char *)memTrackCalloc(in->count, 1, MEMTRACK_BLOCK_ORDINARY, file, line)
									 : nullptr;
	int back = 0;
	for (int i = 0; i < in->count; i++) {
		const GPolygon *face = &in->faces[i];
		if (face->count < 3)
			continue;
		Vec4 plane = {0, 0, 0, 0};
		// A face without a usable plane gets a zero normal, so s is 0 and the face stays where it
		// is.
		if (!gPolygonGetPlane(face, plane))
			zeroVec3(plane);
		// Normals point inwards, so the sign is turned to measure how far the face looks along the
		// sweep. For a box swept by (0,0,5), the top face has the normal (0,0,-1) and s = 1 and
		// moves up by 5; the bottom gives -1 and the sides 0, and they stay.
		const float s = -dotVec3(u, plane);
		GPolygon *copy = gPolyhedronAddFaceCopy(out, face, file, line);
		if (s > 0.001f) {
			front[i] = 1;
			for (int k = 0; k < copy->count; k++)
				addVec3(copy->points[k], offset, copy->points[k]);
		} else {
			back++;
		}
	}
	gPolyhedronReserve(out, out->count + 3 * back, file, line);
	for (int i = 0; i < in->count; i++) {
		if (!front[i])
			continue;
		const GPolygon *face = &in->faces[i];
		for (int k = 0; k < face->count; k++) {
			const float *a = face->points[(k + face->count - 1) % face->count], *b = face->points[k];
			for (int j = 0; j < in->count; j++) {
				const GPolygon *other = &in->faces[j];
				// Looks for an edge where a moved face meets one that stayed, which is where the
				// sweep opens a gap. An edge between two moved faces needs no filling.
				if (j == i || front[j] || other->count < 3 || !gPolygonHasEdge(other, a, b))
					continue;
				Vec3 bo, ao;
				addVec3(b, offset, bo);
				addVec3(a, offset, ao);
				// The quad runs along the edge against the moved face's direction, which turns its
				// normal inwards. For the top edge from (0,1,1) to (1,1,1) of a unit box swept by
				// (0,0,5), the normal comes out along -y, into the solid.
				addQuad(out, bo, ao, a, b, file, line);
				break;
			}
		}
	}
	if (front)
		hkFree(front);
}

// The vertex order is kept, so a mirroring m leaves the face normals pointing out of the solid;
// gPolyhedronReverseWinding turns them back.
void gPolyhedronTransform(GPolyhedron *ph, const Mat4 m)
{
	for (int i = 0; i < ph->count; i++)
		gPolygonTransform(&ph->faces[i], m);
}

void gPolyhedronGetBounds(const GPolyhedron *ph, Vec3 min, Vec3 max)
{
	boundsInit(min, max);
	for (int i = 0; i < ph->count; i++)
		polygonBoundsAdd(&ph->faces[i], nullptr, min, max);
}

void gPolyhedronGetBoundsTransformed(const GPolyhedron *ph, const Mat4 m, Vec3 min, Vec3 max)
{
	boundsInit(min, max);
	for (int i = 0; i < ph->count; i++)
		polygonBoundsAdd(&ph->faces[i], m, min, max);
}

void gPolyhedronGetBoundsProjected(const GPolyhedron *ph, const Mat44 m44, Vec3 min, Vec3 max)
{
	boundsInit(min, max);
	for (int i = 0; i < ph->count; i++)
		polygonBoundsAddProjected(&ph->faces[i], m44, min, max);
}

// Frees what points held before, then compares each vertex with those already gathered, so the
// cost grows with the square of the number of distinct points.
void gPolyhedronGetUniquePoints(const GPolyhedron *ph, GPolygon *points, const char *file, int line)
{
	gPolygonClear(points);
	for (int i = 0; i < ph->count; i++)
		for (int k = 0; k < ph->faces[i].count; k++)
			gPolygonAddPointUnique(points, ph->faces[i].points[k], file, line);
}

void gPolyhedronReverseWinding(GPolyhedron *ph)
{
	for (int i = 0; i < ph->count; i++) {
		GPolygon *f = &ph->faces[i];
		if (f->count < 3)
			continue;
		for (int a = 0, b = f->count - 1; a < b; a++, b--) {
			Vec3 t;
			copyVec3(f->points[a], t);
			copyVec3(f->points[b], f->points[a]);
			copyVec3(t, f->points[b]);
		}
	}
}

static void toHull(const GPolyhedron *ph, GConvexHull *hull, bool flip, const Mat4 m, const char *file, int line)
{
	hull->count = 0;
	for (int i = 0; i < ph->count; i++) {
		const GPolygon *f = &ph->faces[i];
		Vec4 plane;
		// A face with fewer than three points or without a usable plane adds nothing, so plane i
		// of the hull need not belong to face i. If no face qualifies, the hull is empty and
		// contains no point.
		if (f->count < 3 || !(m ? gPolygonGetPlaneTransformed(f, m, plane) : gPolygonGetPlane(f, plane)))
			continue;
		// Negating w along with the normal keeps the plane in place and swaps its sides, which
		// suits a polyhedron whose normals point outwards.
		if (flip)
			for (int k = 0; k < 4; k++)
				plane[k] = -plane[k];
		gConvexHullAddPlane_dbg(hull, plane, file, line);
	}
}

void gPolyhedronToConvexHull(const GPolyhedron *ph, GConvexHull *hull, bool flip, const char *file, int line)
{
	toHull(ph, hull, flip, nullptr, file, line);
}

void gPolyhedronToConvexHullTransformed(const GPolyhedron *ph, GConvexHull *hull, bool flip, const Mat4 m,
	const char *file, int line)
{
	toHull(ph, hull, flip, m, file, line);
}
