// 4-lane forms of vectors and matrices: a Vec3 in one 16-byte aligned SSE
// slot (w = 0 for a direction, 1 for a point) and a Mat4 as four such rows,
// with products, four dot products at once and box corners.
//
// Lane results equal the scalar forms of vecmath.h bit for bit: sums are
// taken in the same order (x·r0 + y·r1 + z·r2 + w·r3, left to right).
#pragma once

#include <xmmintrin.h>

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef __m128 LaneVec;     // 16-byte aligned by its type
typedef LaneVec LaneMat[4]; // rows r0 to r3

// Eight entries of four 32-bit lanes: in entry i, lane k (k = 0, 1, 2) is
// all ones when bit k of i is set, lane 3 is zero. Filled by
// initBoxCornerMasks at start-up step 5.
extern LaneVec boxCornerMasks[8];
void initBoxCornerMasks(void);

// (x, y, z, 0) and (x, y, z, 1).
void vec3ToLanesW0(const Vec3 v, LaneVec *out);
void vec3ToLanesW1(const Vec3 v, LaneVec *out);
// Rows (row i, 0) for i = 0, 1, 2 and (row3, 1); or w = 0 in all four.
void mat4ToLanesAffine(const Mat4 m, LaneMat out);
void mat4ToLanes(const Mat4 m, LaneMat out);

// x·r0 + y·r1 + z·r2 + w·r3
static inline LaneVec mulLanesMat44(const LaneMat m, LaneVec v)
{
	LaneVec x = _mm_shuffle_ps(v, v, 0x00), y = _mm_shuffle_ps(v, v, 0x55);
	LaneVec z = _mm_shuffle_ps(v, v, 0xAA), w = _mm_shuffle_ps(v, v, 0xFF);
	LaneVec r = _mm_add_ps(_mm_mul_ps(x, m[0]), _mm_mul_ps(y, m[1]));
	r = _mm_add_ps(r, _mm_mul_ps(z, m[2]));
	return _mm_add_ps(r, _mm_mul_ps(w, m[3]));
}

// x·r0 + y·r1 + z·r2 (w ignored)
static inline LaneVec mulLanesMat43(const LaneMat m, LaneVec v)
{
	LaneVec x = _mm_shuffle_ps(v, v, 0x00), y = _mm_shuffle_ps(v, v, 0x55);
	LaneVec z = _mm_shuffle_ps(v, v, 0xAA);
	LaneVec r = _mm_add_ps(_mm_mul_ps(x, m[0]), _mm_mul_ps(y, m[1]));
	return _mm_add_ps(r, _mm_mul_ps(z, m[2]));
}

// (v·a, v·b, v·c, v·d), each dot summed left to right. Pointers, since a
// 32-bit Windows compiler passes at most three aligned values by value.
static inline LaneVec dotVec4With4(const LaneVec *v, const LaneVec *a, const LaneVec *b,
	const LaneVec *c, const LaneVec *d)
{
	LaneVec pa = _mm_mul_ps(*v, *a), pb = _mm_mul_ps(*v, *b);
	LaneVec pc = _mm_mul_ps(*v, *c), pd = _mm_mul_ps(*v, *d);
	_MM_TRANSPOSE4_PS(pa, pb, pc, pd);
	return _mm_add_ps(_mm_add_ps(_mm_add_ps(pa, pb), pc), pd);
}

// The 8 corners of the box [boxMin, boxMax], each transformed as a point by
// m, in corner order: corner i takes the maximum on x when bit 0 of i is
// set, on y for bit 1, on z for bit 2, else the minimum. Branch-free, by
// blending with boxCornerMasks.
void mat4BoxCorners(const Mat4 m, const Vec3 boxMin, const Vec3 boxMax, LaneVec out[8]);
// The axis-aligned box of those corners: outMin is the lane-wise minimum of
// +8e16 and the corners, outMax the maximum of -8e16 and the corners (a NaN
// corner lane leaves the bound as it was).
void transformBoxByMat4(const Mat4 m, const Vec3 boxMin, const Vec3 boxMax, Vec3 outMin, Vec3 outMax);

#ifdef __cplusplus
}
#endif
