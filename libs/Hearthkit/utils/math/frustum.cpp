// The view frustum.
#include "frustum.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "geomtest.h"
#include "rotation.h"
#include "superassert.h"

// 3·10^6·10^6: the camera must stay within about 1.7·10^6 of the origin.
#define MAX_CAMDIST_ORIGIN_SQR 3e12

// Builds a view volume in one of three shapes (pyramid, plane hull, camera-centred sphere) and
// classifies points, spheres and boxes against it. A shape setter and frustumSetCameraMatrix fill
// the Frustum; the tests then read it without changing it. Box tests run coarse to fine:
// frustumCheckBox tries a bounding sphere, and the bits that returns seed the corner pass, which
// sends corners through frustumCheckPoint. The shape flags pick the branch in these tests, so the
// setters leave at most one of them set. Bounds and the screen ray reuse the inverse view matrix.
static inline float lengthVec3Squared(const Vec3 v)
{
	return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// Clears dst's own hull before the memcpy overwrites it, so dst must already be initialised. The
// copied hull members still describe src's hull and are zeroed before the hull copy; when src is
// no hull frustum, dst ends with an empty one.
void frustumCopy(Frustum *dst, const Frustum *src)
{
	// Copying onto itself would clear the hull that is about to be copied.
	if (dst == src)
		return;
	gConvexHullClear(&dst->hull);
	memcpy(dst, src, sizeof *dst);
	memset(&dst->hull, 0, sizeof dst->hull);
	if (src->flags & frustumIsHull)
		gConvexHullCopy_dbg(&dst->hull, &src->hull, __FILE__, __LINE__);
}

void frustumSetPerspective(Frustum *f, float fovY, float aspect, float nearDist, float farDist)
{
	gConvexHullClear(&f->hull);
	f->flags &= ~(uint32_t)(frustumIsHull | frustumIsSphere);
	f->fovY = fovY;
	const float h = fovY * 3.1415927f * 0.0055555557f * 0.5f;
	f->tanY = tanf(h);
	// The horizontal angle comes from the scaled tangent, not from aspect * fovY: with fovY 90 and
	// aspect 2, tanY is 1, aspectTanY 2 and fovX about 126.9 degrees.
	f->aspectTanY = aspect * f->tanY;
	const float a = atanf(f->aspectTanY);
	f->fovX = 2.0f * a * 180.0f * 0.31830987f;
	f->cosHalfFovX = cosf(a);
	f->tanHalfFovX = sinf(a) / cosf(a);
	f->cosHalfFovY = cosf(h);
	f->tanHalfFovY = sinf(h) / cosf(h);
	// Stored negated because the view looks down -z; the tests negate again to compare depths.
	f->nearZ = -nearDist;
	f->farZ = -farDist;
}

void frustumSetBox(Frustum *f, float aspect, float halfHeight, float nearDist, float farDist)
{
	gConvexHullClear(&f->hull);
	// The two shape flags exclude each other. Angles and nearZ/farZ keep their earlier values, as
	// the hull branches of the tests do not read them.
	f->flags |= frustumIsHull;
	f->flags &= ~(uint32_t)frustumIsSphere;
	const float w = aspect * halfHeight;
	const Vec4 planes[6] = {{1, 0, 0, -w}, {-1, 0, 0, -w}, {0, 1, 0, -halfHeight}, {0, -1, 0, -halfHeight},
		{0, 0, 1, -farDist}, {0, 0, -1, nearDist}};
	for (const auto &p : planes)
		gConvexHullAddPlane_dbg(&f->hull, p, __FILE__, __LINE__);
}

void frustumSetSphere(Frustum *f, float radius)
{
	gConvexHullClear(&f->hull);
	f->flags &= ~(uint32_t)frustumIsHull;
	f->flags |= frustumIsSphere;
	f->sphereRadius = radius;
	f->sphereRadiusSq = radius * radius;
}

void frustumSetCameraMatrix(Frustum *f, const Mat4 camera_matrix)
{
	// A NaN fails both comparisons and an infinity fails one, so these four lines assert finite
	// values in the rows.
	assert(camera_matrix[0][0] >= -3.402823466e+38F && camera_matrix[0][0] <= 3.402823466e+38F && camera_matrix[0][1] >= -3.402823466e+38F && camera_matrix[0][1] <= 3.402823466e+38F && camera_matrix[0][2] >= -3.402823466e+38F && camera_matrix[0][2] <= 3.402823466e+38F);
	assert(camera_matrix[1][0] >= -3.402823466e+38F && camera_matrix[1][0] <= 3.402823466e+38F && camera_matrix[1][1] >= -3.402823466e+38F && camera_matrix[1][1] <= 3.402823466e+38F && camera_matrix[1][2] >= -3.402823466e+38F && camera_matrix[1][2] <= 3.402823466e+38F);
	assert(camera_matrix[2][0] >= -3.402823466e+38F && camera_matrix[2][0] <= 3.402823466e+38F && camera_matrix[2][1] >= -3.402823466e+38F && camera_matrix[2][1] <= 3.402823466e+38F && camera_matrix[2][2] >= -3.402823466e+38F && camera_matrix[2][2] <= 3.402823466e+38F);
	assert(camera_matrix[3][0] >= -3.402823466e+38F && camera_matrix[3][0] <= 3.402823466e+38F && camera_matrix[3][1] >= -3.402823466e+38F && camera_matrix[3][1] <= 3.402823466e+38F && camera_matrix[3][2] >= -3.402823466e+38F && camera_matrix[3][2] <= 3.402823466e+38F);
	devassertmsg(lengthVec3Squared((camera_matrix[3])) < MAX_CAMDIST_ORIGIN_SQR, "Invalid Camera position.");
	copyMat4(camera_matrix, f->cameraMatrix);
	// View: the transposed rotation with its x column negated; the
	// translation is the negated camera position through it.
	Mat3 r;
	transposeMat3(camera_matrix, r);
	for (int i = 0; i < 3; i++) {
		copyVec3(r[i], f->viewMatrix[i]);
		f->viewMatrix[i][0] = -r[i][0];
	}
	Vec3 back;
	scaleVec3(camera_matrix[3], -1.0f, back);
	// Needs the three rotation rows finished above, and must itself come before the inversion,
	// which takes the whole matrix.
	mulVecMat3(f->viewMatrix, back, f->viewMatrix[3]);
	invertMat4(f->viewMatrix, f->viewInvMatrix);
}

int frustumCheckPoint(const Frustum *f, const Vec3 p)
{
	if (f->flags & frustumIsHull)
		return gConvexHullContainsPoint(nullptr, &f->hull, p) ? 0 : FRUSTUM_CLIP_NEAR;
	if (f->flags & frustumIsSphere)
		return lengthVec3Squared(p) >= f->sphereRadiusSq ? 0 : FRUSTUM_VISIBLE;
	const float depth = -p[2];
	int code = 0;
	// A depth equal to near or far counts as clipped, while a point exactly on a side plane counts
	// as inside.
	if (-f->nearZ >= depth)
		code |= FRUSTUM_CLIP_NEAR;
	if (depth >= -f->farZ)
		code |= FRUSTUM_CLIP_FAR;
	// The bracket times the cosine is the signed distance to the slanted plane. With depth 10,
	// tangent 1 and x = 12, the positive side gives (10 - 12) * 0.707 = -1.41, which sets
	// FRUSTUM_CLIP_POS_X.
	if ((p[0] + depth * f->tanHalfFovX) * f->cosHalfFovX < 0.0f)
		code |= FRUSTUM_CLIP_NEG_X;
	if ((depth * f->tanHalfFovX - p[0]) * f->cosHalfFovX < 0.0f)
		code |= FRUSTUM_CLIP_POS_X;
	if ((p[1] + depth * f->tanHalfFovY) * f->cosHalfFovY < 0.0f)
		code |= FRUSTUM_CLIP_NEG_Y;
	if ((depth * f->tanHalfFovY - p[1]) * f->cosHalfFovY < 0.0f)
		code |= FRUSTUM_CLIP_POS_Y;
	return code;
}

// d2 is the squared distance from the camera. With R = 10 and r = 2, d2 above 144 is outside, 64
// to 144 is partial and below 64 is visible.
static int sphereFrustumCode(const Frustum *f, double d2, float r)
{
	const double R = f->sphereRadius;
	if (d2 > (R + r) * (R + r))
		return 0;
	// A sphere larger than the frustum cannot be wholly inside. Without this exit the squared
	// difference would turn positive: R = 1, r = 3 and d2 = 1 would pass as visible.
	if (R - r < 0.0)
		return FRUSTUM_PARTIAL;
	return d2 >= (R - r) * (R - r) ? FRUSTUM_PARTIAL : FRUSTUM_VISIBLE;
}

int frustumCheckSphere(const Frustum *f, const Vec3 c, float r)
{
	if (f->flags & frustumIsHull)
		return gConvexHullCheckSphere(nullptr, &f->hull, c, r);
	if (f->flags & frustumIsSphere)
		return sphereFrustumCode(f, lengthVec3Squared(c), r);
	const float n = -f->nearZ, farD = -f->farZ, depth = -c[2];
	if (n >= depth + r)
		return 0;
	int result = FRUSTUM_VISIBLE;
	if (n > depth - r)
		result |= FRUSTUM_CLIP_NEAR;
	// The far plane can reject, but a sphere straddling it sets no bit.
	if (depth - r >= farD)
		return 0;
	const float s[4] = {(c[0] + depth * f->tanHalfFovX) * f->cosHalfFovX,
		(depth * f->tanHalfFovX - c[0]) * f->cosHalfFovX, (c[1] + depth * f->tanHalfFovY) * f->cosHalfFovY,
		(depth * f->tanHalfFovY - c[1]) * f->cosHalfFovY};
	static const int bits[4] = {FRUSTUM_CLIP_NEG_X, FRUSTUM_CLIP_POS_X, FRUSTUM_CLIP_NEG_Y, FRUSTUM_CLIP_POS_Y};
	for (int i = 0; i < 4; i++) {
		// s[i] is how far the centre lies inside plane i. With r = 2, s = -2 rejects, s = 1 sets
		// the clip bit and s = 2 leaves it clear.
		if (r <= -s[i])
			return 0;
		if (r > s[i])
			result |= bits[i];
	}
	return result;
}

int frustumCheckSphereWorld(const Frustum *f, const Vec3 c, float r)
{
	// A sphere frustum depends on distance from the camera alone, so the view transform is skipped
	// and the differences are taken in double.
	if (f->flags & frustumIsSphere) {
		double d2 = 0.0;
		for (int k = 0; k < 3; k++) {
			const double d = (double)c[k] - f->cameraMatrix[3][k];
			d2 += d * d;
		}
		return sphereFrustumCode(f, d2, r);
	}
	Vec3 v;
	mulVecMat4(f->viewMatrix, c, v);
	return frustumCheckSphere(f, v, r);
}

int frustumCheckBox(const Frustum *f, const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMatrix, int wantClipFlags)
{
	Vec3 diag, centre, local;
	subVec3(boxMax, boxMin, diag);
	for (int k = 0; k < 3; k++)
		local[k] = boxMin[k] + diag[k] * 0.5f;
	if (boxMatrix)
		mulVecMat4(boxMatrix, local, centre);
	else
		copyVec3(local, centre);
	// The radius is the full diagonal, twice what encloses the box: a 2 by 2 by 1 box gets 3,
	// where 1.5 would reach its corners. This leans towards the corner pass, and it holds while
	// boxMatrix does not enlarge the box more than twofold.
	const int s = frustumCheckSphereWorld(f, centre, lengthVec3(diag));
	if (!s)
		return 0;
	if (s == FRUSTUM_VISIBLE)
		return wantClipFlags ? FRUSTUM_VISIBLE : 1;
	return frustumCheckBoxCorners(f, boxMin, boxMax, boxMatrix, s, wantClipFlags);
}

int frustumCheckBoxCorners(const Frustum *f, const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMatrix, int clip,
	int wantClipFlags)
{
	// The camera is moved into the box's frame, where the box is axis-aligned. The radius is not
	// rescaled, so boxMatrix should keep lengths.
	if (f->flags & frustumIsSphere) {
		Vec3 cam;
		Mat4 inv;
		if (boxMatrix) {
			if (!invertMat4(boxMatrix, inv))
				memset(inv, 0, sizeof inv);
			mulVecMat4(inv, f->cameraMatrix[3], cam);
		} else {
			copyVec3(f->cameraMatrix[3], cam);
		}
		return sphereBoxOverlap(boxMin, boxMax, cam, f->sphereRadius);
	}
	Mat4 M;
	if (boxMatrix)
		mulMat4(f->viewMatrix, boxMatrix, M); // the box's frame first, then the view
	else
		copyMat4(f->viewMatrix, M);
	// a keeps the planes that clip and all corners so far share; o collects those beyond which
	// some corner lies. With clip 68 (visible plus NEG_X), eight corners coded 4 leave a = 4 and
	// the box is out; one corner coded 0 clears a.
	int a = clip, o = 0;
	for (int ix = 0; ix < 2; ix++)
		for (int iy = 0; iy < 2; iy++)
			for (int iz = 0; iz < 2; iz++) {
				const Vec3 corner = {ix ? boxMax[0] : boxMin[0], iy ? boxMax[1] : boxMin[1], iz ? boxMax[2] : boxMin[2]};
				Vec3 v;
				mulVecMat4(M, corner, v);
				const int c = frustumCheckPoint(f, v);
				o |= c;
				a &= c;
				if (!a && !wantClipFlags)
					return 1;
			}
	// Without wantClipFlags the loop has already returned unless a is nonzero, so both conditions
	// mean that one plane has the whole box beyond it.
	if (!wantClipFlags || a)
		return 0;
	return o ? o : FRUSTUM_VISIBLE;
}

// p[2] must not be zero. It is negative in front of the camera, which flips both signs: on a 640
// by 480 screen with tangents of 1, (1, 1, -2) lands at (480, 120), right of and above the middle.
void frustumViewToScreen(const Frustum *f, int width, int height, const Vec3 p, Vec2 out)
{
	const int hw = width / 2, hh = height / 2;
	out[0] = (-p[0] * hw) * (1.0f / f->tanHalfFovX) / p[2] + hw;
	out[1] = (p[1] * hh) * (1.0f / f->tanHalfFovY) / p[2] + hh;
}

void frustumScreenToWorldRay(const Frustum *f, int width, int height, const Vec2 s, float length, Vec3 outStart,
	Vec3 outEnd)
{
	Mat4 M;
	copyMat4(f->viewInvMatrix, M);
	const float hw = width / 2.0f, hh = height / 2.0f;
	const Vec3 d = {(s[0] - hw) / hw, (s[1] - hh) / hh, 1.0f / f->tanHalfFovX};
	float yaw, pitch;
	getVec3YawPitch(d, &yaw, &pitch);
	yawMat3(yaw, M);
	pitchMat3(pitch, M);
	for (int k = 0; k < 3; k++) {
		// The ray begins one step along row 2 from the camera position in row 3, so length counts
		// from the camera and not from outStart.
		outStart[k] = M[3][k] + M[2][k] * 1.0f;
		outEnd[k] = M[3][k] + M[2][k] * length;
	}
}

// The pyramid's corners between the depths, through m: outMin/outMax start
// at the first corner (or at first, when given) and take in all eight.
static void pyramidBounds(const Frustum *f, const Mat4 m, float nearDist, float farDist, const float *first,
	Vec3 outMin, Vec3 outMax)
{
	const float tx = tanf(f->fovX / 2.0f * 3.1415927f / 180.0f), ty = tanf(f->fovY / 2.0f * 3.1415927f / 180.0f);
	Vec3 c[8];
	for (int e = 0; e < 2; e++) {
		const float d = e ? farDist : nearDist;
		// At depth d the half-width is d * tx: with d = 10 and a fovX of 90 degrees, x runs from
		// -10 to 10 at z = -10.
		const Vec3 local[4] = {{-d * tx, d * ty, -d}, {d * tx, d * ty, -d}, {d * tx, -d * ty, -d}, {-d * tx, -d * ty, -d}};
		for (int i = 0; i < 4; i++)
			mulVecMat4(m, local[i], c[4 * e + i]);
	}
	copyVec3(first ? first : c[0], outMin);
	copyVec3(first ? first : c[0], outMax);
	for (int i = 0; i < 8; i++)
		for (int k = 0; k < 3; k++) {
			if (c[i][k] < outMin[k])
				outMin[k] = c[i][k];
			if (c[i][k] > outMax[k])
				outMax[k] = c[i][k];
		}
}

void frustumGetBoundsInSpace(const Frustum *f, const Mat4 m, float nearDist, float farDist, Vec3 outMin,
	Vec3 outMax)
{
	Mat4 T;
	mulMat4(m, f->viewInvMatrix, T); // view to world, then m
	pyramidBounds(f, T, nearDist, farDist, nullptr, outMin, outMax);
}

void frustumGetWorldBounds(const Frustum *f, Vec3 outMin, Vec3 outMax)
{
	// The cache is read but not filled here. A boundsMax[0] at or below -8e15 marks it as empty
	// and the bounds are computed afresh.
	if ((double)f->boundsMax[0] > -8e15) {
		copyVec3(f->boundsMin, outMin);
		copyVec3(f->boundsMax, outMax);
		return;
	}
	// Passing the camera position as the first point takes in the pyramid's apex, so the bounds
	// reach back past the near plane.
	pyramidBounds(f, f->viewInvMatrix, -f->nearZ, -f->farZ, f->viewInvMatrix[3], outMin, outMax);
}

int frustumViewBoxCorners(const Frustum *f, const Vec3 boxMin, const Vec3 boxMax, LaneVec corners[8])
{
	mat4BoxCorners(f->viewMatrix, boxMin, boxMax, corners);
	int nearCount = 0;
	// The box and sphere setters leave nearZ untouched, so a count against it would mean nothing
	// for those shapes.
	if (!(f->flags & (frustumIsHull | frustumIsSphere)))
		for (int i = 0; i < 8; i++) {
			alignas(16) float v[4];
			_mm_store_ps(v, corners[i]);
			if (-v[2] <= -f->nearZ)
				nearCount++;
		}
	// The mask is zero in the top lane alone: x, y and z survive, the old w is cleared, and the OR
	// puts 1.0 there.
	for (int i = 0; i < 8; i++) // w = 1: the corners are points
		corners[i] = _mm_or_ps(_mm_and_ps(corners[i], _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))),
			_mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
	return nearCount;
}
