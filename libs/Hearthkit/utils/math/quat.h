// Quaternions: conversions with matrices, pitch-yaw-roll and axis-angle,
// rotation of vectors, composition, inversion, and the checks and repairs
// applied to quaternions read from files or the network.
//
// A Quat is (x, y, z, w), w last. q acts on a row vector as v·quatToMat3(q)
// (the conjugate action q*·v·q): axisAngleToQuat((0, 0, 1), 90°) takes the
// X axis to -Y. quatToMat3(PYRToQuat(pyr)) = createMat3FromPYR(pyr).
// quatMultiply(a, b) applies a first, then b. q and -q are one rotation;
// mat3ToQuat and axisAngleToQuat's failure give negative-w forms.
// Outputs come last and never alias inputs.
#pragma once

#include <xmmintrin.h>

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rotation matrix to quaternion; a positive trace always gives w < 0 (the
// identity gives (0, 0, 0, -1)).
void mat3ToQuat(const Mat3 m, Quat q);
void PYRToQuat(const Vec3 pyr, Quat q);
// Roll 0, from (pitch, yaw).
void PYToQuat(const Vec2 py, Quat q);
// |w| > 0.9999: axis (0, 1, 0), angle 0; else angle 2·acos(w) in (0, 2π).
void quatToAxisAngle(const Quat q, Vec3 axisOut, float *angleOut);
// The axis need not be unit length. A squared length ≤ 1e-10 gives
// (0, 0, 0, -1) and 0.
int axisAngleToQuat(const Vec3 axis, float angle, Quat q);
void quatFromXAxisAngle(float angle, Quat q);
void quatFromYAxisAngle(float angle, Quat q);
void quatFromZAxisAngle(float angle, Quat q);
// Not renormalised.
void quatToMat3(const Quat q, Mat3 m);
// Row 0, 1 or 2 of quatToMat3 alone.
void quatGetXAxis(const Quat q, Vec3 out);
void quatGetYAxis(const Quat q, Vec3 out);
void quatGetZAxis(const Quat q, Vec3 out);
void quatToPYR(const Quat q, Vec3 pyr);
// Rows 0-2 quatToMat3(q), row 3 pos.
void quatToMat4(const Quat q, const Vec3 pos, Mat4 m);
// In place: w = √(1 - (x² + y² + z²)) when that is > 0, else 0.
void quatCalcW(Quat q);
// In place: all four negated when w < 0.
void quatForceWPositive(Quat q);
// |x² + y² + z² + w² - 1| ≤ 0.0001
int quatIsNormalized(const Quat q);
// 0 when |w| > 0.9999, else 2·acos(w).
float quatGetAngle(const Quat q);
// |w| > 1 - tolerance
int quatIsIdentityWithin(const Quat q, float tolerance);
// out = s·b - a, s = -1 when a·b < 0, else 1.
void quatDiff(const Quat a, const Quat b, Quat out);
// (-x, -y, -z, w)
void quatInverse(const Quat q, Quat out);
// v·quatToMat3(q) without assuming unit length (a non-unit q scales by |q|²):
//   out.x = (w² + x² - y² - z²)·vx + (2xy + 2wz)·vy + (2xz - 2wy)·vz
//   out.y = (2xy - 2wz)·vx + (w² - x² + y² - z²)·vy + (2yz + 2wx)·vz
//   out.z = (2xz + 2wy)·vx + (2yz - 2wx)·vy + (w² - x² - y² + z²)·vz
// In 4-lane form, each sum in that order (the same bits as the scalar
// formula); inline, since it sits in its callers' inner loops.
static inline void quatRotateVec3(const Quat q, const Vec3 v, Vec3 out)
{
	const __m128 signs1 = _mm_setr_ps(0.0f, -0.0f, -0.0f, 0.0f);
	const __m128 signs2 = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
	const __m128 signs3 = _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f);
	__m128 qv = _mm_loadu_ps(q);
	__m128 sq = _mm_mul_ps(qv, qv);  // xx yy zz ww
	__m128 q2 = _mm_add_ps(qv, qv);  // 2x 2y 2z 2w
	// Diagonal: ((ww ± xx) ± yy) ± zz.
	__m128 d = _mm_add_ps(_mm_shuffle_ps(sq, sq, 0xFF), _mm_xor_ps(_mm_shuffle_ps(sq, sq, 0x00), signs1));
	d = _mm_add_ps(d, _mm_xor_ps(_mm_shuffle_ps(sq, sq, 0x55), signs2));
	d = _mm_add_ps(d, _mm_xor_ps(_mm_shuffle_ps(sq, sq, 0xAA), signs3));
	// (2x·y, 2x·z, 2y·z) and (2w·z, 2w·y, 2w·x).
	__m128 s = _mm_mul_ps(_mm_shuffle_ps(q2, q2, _MM_SHUFFLE(3, 1, 0, 0)), _mm_shuffle_ps(qv, qv, _MM_SHUFFLE(3, 2, 2, 1)));
	__m128 t = _mm_mul_ps(_mm_shuffle_ps(q2, q2, 0xFF), _mm_shuffle_ps(qv, qv, _MM_SHUFFLE(3, 0, 1, 2)));
	__m128 p = _mm_add_ps(s, t), m = _mm_sub_ps(s, t);
	// Coefficients of vx, vy, vz: (d0, m0, p1), (p0, d1, m2), (m1, p2, d2).
	__m128 ca = _mm_shuffle_ps(_mm_shuffle_ps(d, m, _MM_SHUFFLE(0, 0, 0, 0)), p, _MM_SHUFFLE(1, 1, 2, 0));
	__m128 cb = _mm_shuffle_ps(_mm_shuffle_ps(p, d, _MM_SHUFFLE(1, 1, 0, 0)), m, _MM_SHUFFLE(2, 2, 2, 0));
	__m128 cc = _mm_shuffle_ps(_mm_shuffle_ps(m, p, _MM_SHUFFLE(2, 2, 1, 1)), d, _MM_SHUFFLE(2, 2, 2, 0));
	__m128 r = _mm_add_ps(_mm_mul_ps(ca, _mm_set1_ps(v[0])), _mm_mul_ps(cb, _mm_set1_ps(v[1])));
	r = _mm_add_ps(r, _mm_mul_ps(cc, _mm_set1_ps(v[2])));
	_mm_storel_pi((__m64 *)out, r);
	_mm_store_ss(out + 2, _mm_movehl_ps(r, r));
}

// About Z by the rotation of q's z and w alone.
void quatRotateVec3ZOnly(const Quat q, const Vec3 v, Vec3 out);
// Hamilton product a·b.
void quatMultiply(const Quat a, const Quat b, Quat out);
// 0 when |a·b| > 0.9999, else 2·acos(a·b).
float quatAngleBetween(const Quat a, const Quat b);
// quatAngleBetween ≤ tolerance or ≥ 2π - tolerance.
int quatWithinAngle(const Quat a, const Quat b, float tolerance);

#ifdef __cplusplus
}
#endif
