// Quaternions (see quat.h).
#include "quat.h"

#include <math.h>

// Trace not positive: the largest diagonal element I leads, J and K follow.
template <int I>
static inline void mat3ToQuatFromDiagonal(const Mat3 m, Quat q)
{
	const int J = (I + 1) % 3, K = (J + 1) % 3;
	float s = sqrtf(m[I][I] - (m[K][K] + m[J][J]) + 1.0f);
	q[I] = 0.5f * s;
	float s2 = s != 0.0f ? (float)(0.5 / (double)s) : 0.0f;
	q[3] = -(m[J][K] - m[K][J]) * s2;
	q[J] = (m[I][J] + m[J][I]) * s2;
	q[K] = (m[I][K] + m[K][I]) * s2;
}

// k = 0.5/s is divided in double precision and kept as a float.
void mat3ToQuat(const Mat3 m, Quat q)
{
	float t = m[0][0] + m[1][1] + m[2][2];
	if (t > 0.0f) {
		// The trace of a rotation is 4w² - 1, so s is 2|w|. This branch returns the quaternion
		// whose w is negative: the identity matrix has t = 3, s = 2 and gives (0, 0, 0, -1).
		float s = sqrtf(t + 1.0f);
		float k = (float)(0.5 / (double)s);
		q[3] = -0.5f * s;
		q[0] = (m[1][2] - m[2][1]) * k;
		q[1] = (m[2][0] - m[0][2]) * k;
		q[2] = (m[0][1] - m[1][0]) * k;
		return;
	}
	if (m[1][1] > m[0][0]) {
		if (m[2][2] > m[1][1])
			mat3ToQuatFromDiagonal<2>(m, q);
		else
			mat3ToQuatFromDiagonal<1>(m, q);
	} else if (m[2][2] > m[0][0]) {
		mat3ToQuatFromDiagonal<2>(m, q);
	} else {
		mat3ToQuatFromDiagonal<0>(m, q);
	}
}

void PYRToQuat(const Vec3 pyr, Quat q)
{
	// Half angles, as quaternions need. Yaw enters with a negative sign: yaw alone gives (0, -sy,
	// 0, cy), while pitch and roll alone give positive x and z.
	float sp, cp, sy, cy, sr, cr;
	sinCos(pyr[0] * 0.5f, &sp, &cp);
	sinCos(pyr[1] * 0.5f, &sy, &cy);
	sinCos(pyr[2] * 0.5f, &sr, &cr);
	q[0] = cy * sp * cr + sr * sy * cp;
	q[1] = sr * sp * cy - sy * cp * cr;
	q[2] = sr * cp * cy - sy * sp * cr;
	q[3] = cy * cp * cr + sy * sp * sr;
}

void PYToQuat(const Vec2 py, Quat q)
{
	// PYRToQuat with roll 0, where sr = 0 and cr = 1 remove half of the products.
	float sp, cp, sy, cy;
	sinCos(py[0] * 0.5f, &sp, &cp);
	sinCos(py[1] * 0.5f, &sy, &cy);
	q[0] = cy * sp;
	q[1] = -sy * cp;
	q[2] = -sy * sp;
	q[3] = cy * cp;
}

void quatToAxisAngle(const Quat q, Vec3 axisOut, float *angleOut)
{
	float w = q[3];
	// Near the identity the axis is ill defined and k below would grow without bound. Turns under
	// about 0.028 radians are therefore reported as angle 0 about Y.
	if (fabsf(w) > 0.9999f) {
		setVec3(axisOut, 0.0f, 1.0f, 0.0f);
		*angleOut = 0.0f;
		return;
	}
	*angleOut = 2.0f * acosf(w);
	// For a unit quaternion this root is the sine of the half angle, the length of the x, y, z
	// part. With w = 0.5 the angle is about 2.094 and k about 1.155.
	float k = 1.0f / sqrtf(1.0f - w * w);
	scaleVec3(q, k, axisOut);
}

int axisAngleToQuat(const Vec3 axis, float angle, Quat q)
{
	float len2 = lengthSquaredVec3(axis);
	if (len2 > 1e-10f) {
		float s, c;
		sinCos(angle * 0.5f, &s, &c);
		// Folds the normalization into the sine factor, so axis may have any length above 1e-5.
		float f = (float)(1.0 / sqrt((double)len2)) * s;
		q[0] = axis[0] * f;
		q[1] = axis[1] * f;
		q[2] = axis[2] * f;
		q[3] = c;
		return 1;
	}
	// No usable axis: q becomes the identity, with w = -1 as mat3ToQuat gives it, and the return
	// value 0 tells the caller.
	q[0] = q[1] = q[2] = 0.0f;
	q[3] = -1.0f;
	return 0;
}

void quatFromXAxisAngle(float angle, Quat q)
{
	float s, c;
	sinCos(angle * 0.5f, &s, &c);
	q[0] = s;
	q[1] = q[2] = 0.0f;
	q[3] = c;
}

void quatFromYAxisAngle(float angle, Quat q)
{
	float s, c;
	sinCos(angle * 0.5f, &s, &c);
	q[0] = q[2] = 0.0f;
	// Positive here, whereas PYRToQuat gives a positive yaw a negative y.
	q[1] = s;
	q[3] = c;
}

void quatFromZAxisAngle(float angle, Quat q)
{
	float s, c;
	sinCos(angle * 0.5f, &s, &c);
	q[0] = q[1] = 0.0f;
	q[2] = s;
	q[3] = c;
}

static inline void quatRow0(const Quat q, Vec3 out)
{
	float x = q[0], y = q[1], z = q[2], w = q[3];
	// The row formulas assume a unit quaternion; another length would add scale and skew.
	out[0] = 1.0f - 2.0f * (y * y + z * z);
	out[1] = 2.0f * x * y - 2.0f * w * z;
	out[2] = 2.0f * x * z + 2.0f * w * y;
}

static inline void quatRow1(const Quat q, Vec3 out)
{
	float x = q[0], y = q[1], z = q[2], w = q[3];
	out[0] = 2.0f * x * y + 2.0f * w * z;
	out[1] = 1.0f - 2.0f * (x * x + z * z);
	out[2] = 2.0f * y * z - 2.0f * w * x;
}

static inline void quatRow2(const Quat q, Vec3 out)
{
	float x = q[0], y = q[1], z = q[2], w = q[3];
	out[0] = 2.0f * x * z - 2.0f * w * y;
	out[1] = 2.0f * y * z + 2.0f * w * x;
	out[2] = 1.0f - 2.0f * (x * x + y * y);
}

void quatToMat3(const Quat q, Mat3 m)
{
	quatRow0(q, m[0]);
	quatRow1(q, m[1]);
	quatRow2(q, m[2]);
}

void quatGetXAxis(const Quat q, Vec3 out)
{
	quatRow0(q, out);
}

void quatGetYAxis(const Quat q, Vec3 out)
{
	quatRow1(q, out);
}

void quatGetZAxis(const Quat q, Vec3 out)
{
	quatRow2(q, out);
}

void quatToPYR(const Quat q, Vec3 pyr)
{
	Mat3 m;
	quatToMat3(q, m);
	getMat3PYR(m, pyr);
}

void quatToMat4(const Quat q, const Vec3 pos, Mat4 m)
{
	// Rows 0 to 2 take the rotation and row 3 the position.
	quatToMat3(q, m);
	copyVec3(pos, m[3]);
}

void quatCalcW(Quat q)
{
	float r = 1.0f - (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
	// Rounding can push the sum slightly above 1, and the clamp keeps sqrtf from giving NaN. The
	// root is never negative, so quatForceWPositive has to run before w is dropped.
	q[3] = r > 0.0f ? sqrtf(r) : 0.0f;
}

void quatForceWPositive(Quat q)
{
	// Negating all four components leaves the rotation unchanged.
	if (q[3] < 0.0f)
		for (int i = 0; i < 4; i++)
			q[i] *= -1.0f;
}

int quatIsNormalized(const Quat q)
{
	return fabsf(dotVec4(q, q) - 1.0f) <= 0.0001f;
}

float quatGetAngle(const Quat q)
{
	if (fabsf(q[3]) > 0.9999f)
		return 0.0f;
	return 2.0f * acosf(q[3]);
}

int quatIsIdentityWithin(const Quat q, float tolerance)
{
	// The tolerance applies to w, not to the angle: 0.01 accepts turns up to about 0.28 radians.
	// Either sign of w counts.
	return fabsf(q[3]) > 1.0f - tolerance;
}

void quatDiff(const Quat a, const Quat b, Quat out)
{
	// b and -b are the same rotation; the one nearer to a is used, so equal rotations differ by
	// about 0.
	float s = dotVec4(a, b) < 0.0f ? -1.0f : 1.0f;
	for (int i = 0; i < 4; i++)
		out[i] = s * b[i] - a[i];
}

void quatInverse(const Quat q, Quat out)
{
	// The conjugate, which is the inverse only at unit length.
	out[0] = -q[0];
	out[1] = -q[1];
	out[2] = -q[2];
	out[3] = q[3];
}

void quatRotateVec3ZOnly(const Quat q, const Vec3 v, Vec3 out)
{
	float z = q[2], w = q[3];
	// x and y are ignored, so z and w are rescaled to unit length on their own.
	float n = z * z + w * w;
	float k = n > 0.0f ? 1.0f / n : 1.0f;
	float c = (w * w - z * z) * k;
	float s = 2.0f * w * z * k;
	// Copied first, so out may be the same array as v.
	float vx = v[0], vy = v[1];
	out[0] = c * vx + s * vy;
	out[1] = c * vy - s * vx;
	out[2] = v[2];
}

void quatMultiply(const Quat a, const Quat b, Quat out)
{
	// out must not be a or b, since its components are written while the inputs are still being
	// read. The order of the factors matters.
	out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
	out[0] = a[0] * b[3] + b[0] * a[3] + a[1] * b[2] - a[2] * b[1];
	out[1] = a[1] * b[3] + a[3] * b[1] + b[0] * a[2] - a[0] * b[2];
	out[2] = a[2] * b[3] + b[2] * a[3] + a[0] * b[1] - a[1] * b[0];
}

float quatAngleBetween(const Quat a, const Quat b)
{
	float d = dotVec4(a, b);
	if (fabsf(d) > 0.9999f)
		return 0.0f;
	return 2.0f * acosf(d);
}

int quatWithinAngle(const Quat a, const Quat b, float tolerance)
{
	float angle = quatAngleBetween(a, b);
	// quatAngleBetween keeps the sign of the dot product, so near-opposite quaternions, which are
	// nearly the same rotation, give almost 2π. A dot product of -0.999 gives about 6.194, within
	// 0.1 of a full turn.
	return angle <= tolerance || (double)angle >= 6.283185307179586 - tolerance;
}
