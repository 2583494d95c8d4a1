// 4-lane forms (see lanemath.h).
#include "lanemath.h"

#include "autorun.h"

// Builds a table of lane masks at start-up and uses it to pick box corners without branches.
// boxCorners transforms the eight corners; mat4BoxCorners hands them out as they are, while
// transformBoxByMat4 folds them into one axis-aligned box. The table must be filled first: while
// it is still zero, all eight corners come from boxMin.
LaneVec boxCornerMasks[8];

void initBoxCornerMasks(void)
{
	for (int i = 0; i < 8; i++) {
		alignas(16) uint32_t lanes[4];
		// For i = 5 (binary 101) the lanes are ones, zero, ones: that corner takes the maximum on
		// x and z and the minimum on y.
		for (int k = 0; k < 3; k++)
			lanes[k] = (i >> k) & 1 ? 0xFFFFFFFFu : 0u;
		lanes[3] = 0;
		boxCornerMasks[i] = _mm_load_ps((const float *)lanes);
	}
}
AUTO_RUN(initBoxCornerMasks);

static inline LaneVec loadVec3(const Vec3 v, float w)
{
	// _mm_set_ps takes the highest lane first, so x lands in lane 0.
	return _mm_set_ps(w, v[2], v[1], v[0]);
}

void vec3ToLanesW0(const Vec3 v, LaneVec *out)
{
	*out = loadVec3(v, 0.0f);
}

void vec3ToLanesW1(const Vec3 v, LaneVec *out)
{
	*out = loadVec3(v, 1.0f);
}

void mat4ToLanesAffine(const Mat4 m, LaneMat out)
{
	out[0] = loadVec3(m[0], 0.0f);
	out[1] = loadVec3(m[1], 0.0f);
	out[2] = loadVec3(m[2], 0.0f);
	out[3] = loadVec3(m[3], 1.0f);
}

void mat4ToLanes(const Mat4 m, LaneMat out)
{
	for (int i = 0; i < 4; i++)
		out[i] = loadVec3(m[i], 0.0f);
}

// Corner i of the box: min ^ ((min ^ max) & mask i), w = 1 from both.
static inline void boxCorners(const Mat4 m, const Vec3 boxMin, const Vec3 boxMax, LaneVec out[8])
{
	LaneMat lm;
	mat4ToLanesAffine(m, lm);
	LaneVec lo = loadVec3(boxMin, 1.0f);
	LaneVec diff = _mm_xor_ps(lo, loadVec3(boxMax, 1.0f));
	for (int i = 0; i < 8; i++) {
		LaneVec corner = _mm_xor_ps(lo, _mm_and_ps(diff, boxCornerMasks[i]));
		out[i] = mulLanesMat44(lm, corner);
	}
}

void mat4BoxCorners(const Mat4 m, const Vec3 boxMin, const Vec3 boxMax, LaneVec out[8])
{
	boxCorners(m, boxMin, boxMax, out);
}

void transformBoxByMat4(const Mat4 m, const Vec3 boxMin, const Vec3 boxMax, Vec3 outMin, Vec3 outMax)
{
	LaneVec c[8];
	boxCorners(m, boxMin, boxMax, c);
	// minps/maxps give their second operand when either is NaN: the bound.
	LaneVec lo = _mm_set1_ps(8e16f), hi = _mm_set1_ps(-8e16f);
	for (int i = 0; i < 8; i++) {
		lo = _mm_min_ps(c[i], lo);
		hi = _mm_max_ps(c[i], hi);
	}
	alignas(16) float l[4], h[4];
	_mm_store_ps(l, lo);
	_mm_store_ps(h, hi);
	setVec3(outMin, l[0], l[1], l[2]);
	setVec3(outMax, h[0], h[1], h[2]);
}
