// Vectors, matrices and pitch-yaw-roll angles (see vecmath.h).
#include "vecmath.h"

#include <math.h>
#include <string.h>

#include "intrinsics.h"

#include <xmmintrin.h>

// Vector, quaternion, matrix and angle arithmetic on plain float and double arrays. Vectors are
// rows multiplied from the left, so a matrix row is the image of an axis, Mat4 keeps its
// translation in row 3, and a product (a, b) applies b first. The vector normalise functions leave
// vectors that are too short as they are, and the inverses that test a determinant return 0 on
// failure. Angle functions share one path: sinCos fills a PyrTrig, the row helpers turn it into
// axes, and getMat3PYR goes back. The only mutable state is the nearSameVec3 tolerance.
#define FLOAT_MAX 3.4028235e38f

// Holds a squared distance: the starting 0.001 accepts points up to about 0.0316 apart.
float vec3NearEqualEpsilon = 0.001f;

static inline int finiteFloat(float x)
{
	return x >= -FLOAT_MAX && x <= FLOAT_MAX;
}

float lengthVec3(const Vec3 v)
{
	return sqrtf(lengthSquaredVec3(v));
}

// ---- Vectors ------------------------------------------------------------------

void negateVec3(const Vec3 v, Vec3 out)
{
	for (int i = 0; i < 3; i++) {
		uint32_t b;
		memcpy(&b, &v[i], 4);
		// Flipping the sign bit also turns 0 into -0; memcpy reaches the bits without breaking the
		// aliasing rules.
		b ^= 0x80000000u;
		memcpy(&out[i], &b, 4);
	}
}

void reciprocalVec3(Vec3 v)
{
	v[0] = 1.0f / v[0];
	v[1] = 1.0f / v[1];
	v[2] = 1.0f / v[2];
}

void interpVec3(float t, const Vec3 a, const Vec3 b, Vec3 out)
{
	// Weighting both ends gives b exactly at t = 1 for finite input, which lerpVec3 may miss: from
	// 1e8 to 1, b - a rounds to -1e8 in single precision and lerpVec3 yields 0.
	float u = 1.0f - t;
	for (int i = 0; i < 3; i++)
		out[i] = a[i] * u + b[i] * t;
}

void lerpVec3(float t, const Vec3 a, const Vec3 b, Vec3 out)
{
	for (int i = 0; i < 3; i++)
		out[i] = a[i] + (b[i] - a[i]) * t;
}

float distanceVec3(const Vec3 a, const Vec3 b)
{
	// Widened before subtracting and squaring: a gap of 1e20 squares to 1e40, past the float
	// range, where distanceSquaredVec3 gives infinity.
	long double dx = (long double)a[0] - b[0];
	long double dy = (long double)a[1] - b[1];
	long double dz = (long double)a[2] - b[2];
	return (float)sqrtl(dx * dx + dy * dy + dz * dz);
}

float distanceSquaredVec3(const Vec3 a, const Vec3 b)
{
	float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
	return dx * dx + dy * dy + dz * dz;
}

float distanceSquaredXZ(const Vec3 a, const Vec3 b)
{
	float dx = a[0] - b[0], dz = a[2] - b[2];
	return dx * dx + dz * dz;
}

int withinDistanceVec3(const Vec3 a, const Vec3 b, float r)
{
	return distanceSquaredVec3(a, b) <= r * r;
}

int nearSameVec3(const Vec3 a, const Vec3 b)
{
	return distanceSquaredVec3(a, b) <= vec3NearEqualEpsilon;
}

void setNearSameVec3Tolerance(float d)
{
	// Takes a distance and keeps its square: 0.1 is stored as 0.01. The getter returns that
	// square, so passing its result back here would square it again.
	vec3NearEqualEpsilon = d * d;
}

float getNearSameVec3ToleranceSquared(void)
{
	return vec3NearEqualEpsilon;
}

void normalizeVec3(Vec3 v)
{
	float sq = lengthSquaredVec3(v);
	// The threshold applies to the squared length here, but to the length in the forms below that
	// return it. At 2^-23, vectors up to a length of about 0.000345 stay unscaled.
	if (sq > HK_NORMALIZE_MIN) {
		float k = 1.0f / sqrtf(sq);
		v[0] *= k;
		v[1] *= k;
		v[2] *= k;
	}
}

double normalizeVec3d(Vec3d v)
{
	double len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
	if (len > HK_NORMALIZE_MIN) {
		double k = 1.0 / len;
		v[0] *= k;
		v[1] *= k;
		v[2] *= k;
	}
	return len;
}

float normalizeVec2(Vec2 v)
{
	float len = sqrtf(v[0] * v[0] + v[1] * v[1]);
	if (len > HK_NORMALIZE_MIN) {
		float k = 1.0f / len;
		v[0] *= k;
		v[1] *= k;
	}
	return len;
}

double normalizeVec2d(Vec2d v)
{
	double len = sqrt(v[0] * v[0] + v[1] * v[1]);
	if (len > HK_NORMALIZE_MIN) {
		double k = 1.0 / len;
		v[0] *= k;
		v[1] *= k;
	}
	return len;
}

float normalizeVec4(Vec4 v)
{
	float len = sqrtf(dotVec4(v, v));
	if (len > HK_NORMALIZE_MIN) {
		float k = 1.0f / len;
		for (int i = 0; i < 4; i++)
			v[i] *= k;
	}
	return len;
}

float normalizeVec3XZ(Vec3 v)
{
	float len = sqrtf(v[0] * v[0] + v[2] * v[2]);
	if (len > HK_NORMALIZE_MIN) {
		float k = 1.0f / len;
		v[0] *= k;
		v[2] *= k;
	}
	return len;
}

void normalizeQuat(Quat q)
{
	float sq = dotVec4(q, q);
	if (sq <= 0.0f) {
		// An all-zero quaternion becomes (1, 0, 0, 0) instead of being divided by zero.
		q[0] = 1.0f;
		return;
	}
	float k = 1.0f / sqrtf(sq);
	for (int i = 0; i < 4; i++)
		q[i] *= k;
}

void nlerpQuat(float t, const Quat q0, const Quat q1, Quat out)
{
	// q and -q are the same rotation, so a negative dot product flips q1 to take the shorter way.
	// With q1 = -q0 and t = 0.5 the sum is q0; unflipped it would cancel to zero.
	float t1 = dotVec4(q0, q1) < 0.0f ? -t : t;
	float u = 1.0f - t;
	for (int i = 0; i < 4; i++)
		out[i] = q0[i] * u + q1[i] * t1;
	normalizeQuat(out);
}

int nearSameFloat(float a, float b)
{
	return fabsf(a - b) < 0.001f;
}

int nearSameDouble(double a, double b)
{
	return fabs(a - b) < 0.001;
}

int nearSameDoubleTol(double a, double b, double tol)
{
	return fabs(a - b) < tol;
}

int nearSameVec2d(const Vec2d a, const Vec2d b)
{
	return fabs(a[0] - b[0]) < 0.001 && fabs(a[1] - b[1]) < 0.001;
}

int finiteVec3(const Vec3 v)
{
	return finiteFloat(v[0]) && finiteFloat(v[1]) && finiteFloat(v[2]);
}

int finiteVec4(const Vec4 v)
{
	return finiteVec3(v) && finiteFloat(v[3]);
}

void projectVec3OnUnit(const Vec3 n, const Vec3 v, Vec3 out)
{
	// n must have unit length; otherwise the result is off by its squared length.
	scaleVec3(n, dotVec3(v, n), out);
}

void rejectVec3FromUnit(const Vec3 n, const Vec3 v, Vec3 out)
{
	float d = dotVec3(v, n);
	for (int i = 0; i < 3; i++)
		out[i] = v[i] - d * n[i];
}

void projectPointOnOriginPlane(const Vec3 p, const Vec3 n, Vec3 out)
{
	float d = dotVec3(n, p);
	for (int i = 0; i < 3; i++)
		out[i] = p[i] - d * n[i];
}

void upPerpendicularToVec3(float s, const Vec3 v, Vec3 out)
{
	// The up axis (0, 1, 0) minus its part along unit v, times s. The result is not normalised and
	// is zero for a vertical v. out must not be v, because v[1] is read again after out[1] is
	// written.
	out[0] = s * (0.0f - v[1] * v[0]);
	out[1] = s * (1.0f - v[1] * v[1]);
	out[2] = s * (0.0f - v[1] * v[2]);
}

// ---- Matrices -----------------------------------------------------------------

void copyMat3(const Mat3 src, Mat3 dst)
{
	memcpy(dst, src, sizeof(Mat3));
}

void copyMat4(const Mat4 src, Mat4 dst)
{
	memcpy(dst, src, sizeof(Mat4));
}

void copyMat44(const Mat44 src, Mat44 dst)
{
	memcpy(dst, src, sizeof(Mat44));
}

void identityMat3(Mat3 m)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			m[i][j] = i == j ? 1.0f : 0.0f;
}

void identityMat4(Mat4 m)
{
	identityMat3(m);
	zeroVec3(m[3]);
}

void zeroMat44(Mat44 m)
{
	memset(m, 0, sizeof(Mat44));
}

void identityMat44(Mat44 m)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			m[i][j] = i == j ? 1.0f : 0.0f;
}

void createScaleMat3(Mat3 out, const Vec3 s)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			out[i][j] = i == j ? s[i] : 0.0f;
}

void transposeMat3InPlace(Mat3 m)
{
	for (int i = 0; i < 3; i++)
		for (int j = i + 1; j < 3; j++) {
			float t = m[i][j];
			m[i][j] = m[j][i];
			m[j][i] = t;
		}
}

void transposeMat44InPlace(Mat44 m)
{
	for (int i = 0; i < 4; i++)
		for (int j = i + 1; j < 4; j++) {
			float t = m[i][j];
			m[i][j] = m[j][i];
			m[j][i] = t;
		}
}

void transposeMat3(const Mat3 m, Mat3 out)
{
	// out must be a different matrix, since entries of m are read after their mirror positions
	// were written.
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			out[i][j] = m[j][i];
}

void transposeMat44(const Mat44 m, Mat44 out)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			out[i][j] = m[j][i];
}

void scaleMat3(const Mat3 src, Mat3 dst, float s)
{
	for (int i = 0; i < 3; i++)
		scaleVec3(src[i], s, dst[i]);
}

void scaleMat44(const Mat44 src, Mat44 dst, float s)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			dst[i][j] = src[i][j] * s;
}

void scaleMat3ByVec3(Mat3 m, const Vec3 v)
{
	for (int i = 0; i < 3; i++)
		scaleVec3(m[i], v[i], m[i]);
}

void scaleMat3ByVec3Copy(const Mat3 src, const Vec3 v, Mat3 dst)
{
	for (int i = 0; i < 3; i++)
		scaleVec3(src[i], v[i], dst[i]);
}

void getMat3Scale(const Mat3 m, Vec3 out)
{
	for (int i = 0; i < 3; i++)
		out[i] = lengthVec3(m[i]);
}

void mat3NormalizeRowsGetScale(Mat3 m, Vec3 out)
{
	for (int i = 0; i < 3; i++) {
		float sq = lengthSquaredVec3(m[i]);
		if (sq > HK_NORMALIZE_MIN) {
			float len = sqrtf(sq);
			scaleVec3(m[i], 1.0f / len, m[i]);
			out[i] = len;
		} else {
			// A row this short keeps its contents and reports 0, where getMat3Scale would give its
			// small length.
			out[i] = 0.0f;
		}
	}
}

void normalizeMat3Rows(Mat3 m)
{
	Vec3 unused;
	mat3NormalizeRowsGetScale(m, unused);
}

void mulVecMat3(const Mat3 m, const Vec3 v, Vec3 out)
{
	// Copied first, so out may be the same array as v.
	float x = v[0], y = v[1], z = v[2];
	out[0] = x * m[0][0] + y * m[1][0] + z * m[2][0];
	out[1] = x * m[0][1] + y * m[1][1] + z * m[2][1];
	out[2] = x * m[0][2] + y * m[1][2] + z * m[2][2];
}

void mulVecXZMat3(const Mat3 m, const Vec3 v, Vec3 out)
{
	float x = v[0], z = v[2];
	out[0] = x * m[0][0] + z * m[2][0];
	out[1] = x * m[0][1] + z * m[2][1];
	out[2] = x * m[0][2] + z * m[2][2];
}

void mulVecMat4(const Mat4 m, const Vec3 p, Vec3 out)
{
	float x = p[0], y = p[1], z = p[2];
	out[0] = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
	out[1] = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
	out[2] = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
}

void mulMat3(const Mat3 a, const Mat3 b, Mat3 out)
{
	// Each row of b goes through a. out may be b, but not a, whose rows are still needed after the
	// first write.
	for (int i = 0; i < 3; i++)
		mulVecMat3(a, b[i], out[i]);
}

// In 4-lane rows: out row i = b[i][0]·a0 + b[i][1]·a1 + b[i][2]·a2 (+ a3 for
// the translation), each lane the same sum in the same order as mulVecMat4.
// Rows 0-2 load and store four floats (the fourth is the next row's first);
// row 3 moves exactly three.
void mulMat4(const Mat4 a, const Mat4 b, Mat4 out)
{
	const float *af = &a[0][0], *bf = &b[0][0];
	float *of = &out[0][0];
	__m128 a0 = _mm_loadu_ps(af), a1 = _mm_loadu_ps(af + 3), a2 = _mm_loadu_ps(af + 6);
	// Loaded as two floats and one, because a four-float load at af + 9 would read past the
	// twelfth.
	__m128 a3 = _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), (const __m64 *)(af + 9)), _mm_load_ss(af + 11));
	__m128 r[4];
	for (int i = 0; i < 4; i++) {
		__m128 x = _mm_load1_ps(bf + 3 * i), y = _mm_load1_ps(bf + 3 * i + 1), z = _mm_load1_ps(bf + 3 * i + 2);
		r[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, a0), _mm_mul_ps(y, a1)), _mm_mul_ps(z, a2));
	}
	r[3] = _mm_add_ps(r[3], a3);
	// All inputs are in registers by now, so out may be a or b. The stores must go upward: each
	// spills a fourth float into the next row, which the next store then replaces.
	_mm_storeu_ps(of, r[0]);
	_mm_storeu_ps(of + 3, r[1]);
	_mm_storeu_ps(of + 6, r[2]);
	_mm_storel_pi((__m64 *)(of + 9), r[3]);
	_mm_store_ss(of + 11, _mm_movehl_ps(r[3], r[3]));
}

void mulVecMat3Transpose(const Vec3 v, const Mat3 m, Vec3 out)
{
	float r0 = dotVec3(m[0], v), r1 = dotVec3(m[1], v), r2 = dotVec3(m[2], v);
	out[0] = r0;
	out[1] = r1;
	out[2] = r2;
}

void untransformPointByMat4(const Vec3 p, const Mat4 m, Vec3 out)
{
	Vec3 d;
	// Reverses mulVecMat4 for orthonormal rows: the translation comes off first, then the rotation
	// is undone. Scaled rows would leave the result multiplied by the squared scale.
	subVec3(p, m[3], d);
	out[0] = dotVec3(m[0], d);
	out[1] = dotVec3(m[1], d);
	out[2] = dotVec3(m[2], d);
}

void mulVecMat2(const Mat2 m, const Vec2 v, Vec2 out)
{
	float x = v[0], y = v[1];
	out[0] = x * m[0][0] + y * m[1][0];
	out[1] = x * m[0][1] + y * m[1][1];
}

void mulVecMat2d(const Mat2d m, const Vec2d v, Vec2d out)
{
	double x = v[0], y = v[1];
	out[0] = x * m[0][0] + y * m[1][0];
	out[1] = x * m[0][1] + y * m[1][1];
}

// ---- Determinants and inverses ------------------------------------------------

float detMat3(const Mat3 m)
{
	typedef long double X;
	X r = (X)m[0][0] * ((X)m[1][1] * m[2][2] - (X)m[1][2] * m[2][1])
		- (X)m[0][1] * ((X)m[1][0] * m[2][2] - (X)m[1][2] * m[2][0])
		+ (X)m[0][2] * ((X)m[1][0] * m[2][1] - (X)m[1][1] * m[2][0]);
	return (float)r;
}

double detMat3d(const Mat3d m)
{
	typedef long double X;
	X r = (X)m[0][0] * ((X)m[1][1] * m[2][2] - (X)m[1][2] * m[2][1])
		- (X)m[0][1] * ((X)m[1][0] * m[2][2] - (X)m[1][2] * m[2][0])
		+ (X)m[0][2] * ((X)m[1][0] * m[2][1] - (X)m[1][1] * m[2][0]);
	return (double)r;
}

// Determinant of the 3x3 minor of a 4x4 without row r and column 0.
template <typename T, typename M>
static T minor44Col0(const M &m, int r)
{
	int rows[3], n = 0;
	// Kept in ascending order; another order could change the sign of the minor.
	for (int i = 0; i < 4; i++)
		if (i != r)
			rows[n++] = i;
	const T *a = m[rows[0]], *b = m[rows[1]], *c = m[rows[2]];
	return a[1] * (b[2] * c[3] - b[3] * c[2])
		- a[2] * (b[1] * c[3] - b[3] * c[1])
		+ a[3] * (b[1] * c[2] - b[2] * c[1]);
}

float detMat44(const Mat44 m)
{
	return m[0][0] * minor44Col0<float>(m, 0) - m[1][0] * minor44Col0<float>(m, 1)
		+ m[2][0] * minor44Col0<float>(m, 2) - m[3][0] * minor44Col0<float>(m, 3);
}

double detMat44d(const Mat44d m)
{
	return m[0][0] * minor44Col0<double>(m, 0) - m[1][0] * minor44Col0<double>(m, 1)
		+ m[2][0] * minor44Col0<double>(m, 2) - m[3][0] * minor44Col0<double>(m, 3);
}

int invertMat2(const Mat2 m, Mat2 out)
{
	float det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
	// Refuses small determinants and leaves out untouched: a uniform scale of 0.03 has determinant
	// 0.0009 and fails.
	if (fabs((double)det) < 0.001)
		return 0;
	float k = 1.0f / det;
	float a = m[1][1] * k, b = -m[0][1] * k, c = -m[1][0] * k, d = m[0][0] * k;
	out[0][0] = a;
	out[0][1] = b;
	out[1][0] = c;
	out[1][1] = d;
	return 1;
}

int invertMat2d(const Mat2d m, Mat2d out)
{
	double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
	if (fabs(det) < 1e-12)
		return 0;
	double k = 1.0 / det;
	double a = m[1][1] * k, b = -m[0][1] * k, c = -m[1][0] * k, d = m[0][0] * k;
	out[0][0] = a;
	out[0][1] = b;
	out[1][0] = c;
	out[1][1] = d;
	return 1;
}

int invertMat3(const Mat3 m, Mat3 out)
{
	float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
	float c01 = m[1][0] * m[2][2] - m[1][2] * m[2][0];
	float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
	float det = m[0][0] * c00 - m[0][1] * c01 + m[0][2] * c02;
	// out is untouched on failure. Past this point it is written while m is still being read, so
	// the two must be different matrices.
	if (fabs((double)det) < 1.4210854715202004e-14) // 2^-46
		return 0;
	float k = 1.0f / det;
	out[0][0] = c00 * k;
	out[0][1] = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) * k;
	out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
	out[1][0] = -c01 * k;
	out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
	out[1][2] = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]) * k;
	out[2][0] = c02 * k;
	out[2][1] = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]) * k;
	out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
	return 1;
}

int invertMat4(const Mat4 m, Mat4 out)
{
	if (!invertMat3(m, out))
		return 0;
	Vec3 t;
	// Since p' = p·M + T, the inverse is p = p'·M⁻¹ - T·M⁻¹, so the negated translation goes
	// through the inverse already in out.
	negateVec3(m[3], t);
	mulVecMat3(out, t, out[3]);
	return 1;
}

void invertMat4Rigid(const Mat4 m, Mat4 out)
{
	// Valid only for orthonormal rows, whose inverse is the transpose; nothing is checked. out
	// must not be m.
	transposeMat3(m, out);
	for (int i = 0; i < 3; i++)
		out[3][i] = -dotVec3(m[3], m[i]);
}

void invertMat4Scaled(const Mat4 m, Mat4 out)
{
	float len[3];
	for (int i = 0; i < 3; i++)
		len[i] = lengthVec3(m[i]);
	// For orthogonal rows of one common length s this is the transpose over s²: with s = 2, a
	// diagonal 2 becomes 2 / 4 = 0.5.
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			out[i][j] = m[j][i] / (len[i] * len[j]);
	Vec3 t;
	negateVec3(m[3], t);
	mulVecMat3(out, t, out[3]);
}

// Column operations on 4-lane columns: c[j] is column j of the working copy
// (lane i = row i), o[j] column j of the result. Each lane gets exactly the
// scalar elimination's arithmetic; lanes the elimination leaves alone (rows
// up to k of the working columns) are updated too but never read again.
template <int L>
static inline float lane(__m128 v)
{
	return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L)));
}

template <int L>
static inline __m128 splat(__m128 v)
{
	return _mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L));
}

static inline void swapLanes(__m128 &a, __m128 &b)
{
	__m128 t = a;
	a = b;
	b = t;
}

// Step k: pivot search along row k (first of equal candidates wins), column
// exchange, scaling of column k and elimination of the columns after it.
template <int K>
static inline bool invert44Step(__m128 (&c)[4], __m128 (&o)[4], float &d)
{
	// Below any magnitude, so zeros are still recorded; a row of zeros ends with best 0, a row of
	// NaNs with -1, and both fail the test after the search.
	float best = -1.0f;
	int p = K;
	if (K <= 0) { float v = fabsf(lane<K>(c[0])); if (v > best) { best = v; p = 0; } }
	if (K <= 1) { float v = fabsf(lane<K>(c[1])); if (v > best) { best = v; p = 1; } }
	if (K <= 2) { float v = fabsf(lane<K>(c[2])); if (v > best) { best = v; p = 2; } }
	{ float v = fabsf(lane<K>(c[3])); if (v > best) { best = v; p = 3; } }
	if (!(best > 0.0f))
		return false;
	// c and o get the same exchange, which keeps o the record of the column operations so far.
	if (p != K) {
		// Constant indices keep the columns in registers.
		if (K < 1 && p == 1) { swapLanes(c[K], c[1]); swapLanes(o[K], o[1]); }
		if (K < 2 && p == 2) { swapLanes(c[K], c[2]); swapLanes(o[K], o[2]); }
		if (K < 3 && p == 3) { swapLanes(c[K], c[3]); swapLanes(o[K], o[3]); }
		d = -d;
	}
	float pivot = lane<K>(c[K]);
	d *= pivot;
	__m128 inv = _mm_set1_ps(1.0f / pivot);
	c[K] = _mm_mul_ps(c[K], inv);
	o[K] = _mm_mul_ps(o[K], inv);
	for (int j = K + 1; j < 4; j++) {
		// Taken before c[j] changes, as o[j] needs the same multiplier; afterwards row K of c[j]
		// is zero up to rounding. Earlier columns wait for back substitution.
		__m128 f = K == 0 ? splat<0>(c[j]) : K == 1 ? splat<1>(c[j]) : K == 2 ? splat<2>(c[j]) : splat<3>(c[j]);
		c[j] = _mm_sub_ps(c[j], _mm_mul_ps(c[K], f));
		o[j] = _mm_sub_ps(o[j], _mm_mul_ps(o[K], f));
	}
	return true;
}

static inline void storeColumns(__m128 (&o)[4], Mat44 out)
{
	__m128 r0 = o[0], r1 = o[1], r2 = o[2], r3 = o[3];
	_MM_TRANSPOSE4_PS(r0, r1, r2, r3);
	_mm_storeu_ps(out[0], r0);
	_mm_storeu_ps(out[1], r1);
	_mm_storeu_ps(out[2], r2);
	_mm_storeu_ps(out[3], r3);
}

int invertMat44(const Mat44 m, Mat44 out)
{
	__m128 c[4] = {_mm_loadu_ps(m[0]), _mm_loadu_ps(m[1]), _mm_loadu_ps(m[2]), _mm_loadu_ps(m[3])};
	_MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
	__m128 o[4] = {_mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(0, 0, 0, 1)};
	float d = 1.0f;
	if (!invert44Step<0>(c, o, d) || !invert44Step<1>(c, o, d) || !invert44Step<2>(c, o, d) || !invert44Step<3>(c, o, d)) {
		// Unlike the smaller inverses, a failure here overwrites out with the unfinished columns.
		storeColumns(o, out);
		return 0;
	}
	// Back substitution: column j -= column i · A[i][j], i = 3 down to 1.
	o[0] = _mm_sub_ps(o[0], _mm_mul_ps(o[3], splat<3>(c[0])));
	o[1] = _mm_sub_ps(o[1], _mm_mul_ps(o[3], splat<3>(c[1])));
	o[2] = _mm_sub_ps(o[2], _mm_mul_ps(o[3], splat<3>(c[2])));
	// Rows are cleared from the bottom up, so the entries of c read here are still the ones
	// elimination left and c needs no update.
	o[0] = _mm_sub_ps(o[0], _mm_mul_ps(o[2], splat<2>(c[0])));
	o[1] = _mm_sub_ps(o[1], _mm_mul_ps(o[2], splat<2>(c[1])));
	o[0] = _mm_sub_ps(o[0], _mm_mul_ps(o[1], splat<1>(c[0])));
	storeColumns(o, out);
	// out holds the finished inverse even when this returns 0 for a determinant within 1e-8 of
	// zero: a uniform scale of 0.002 gives 8e-9 and is reported as singular.
	return !(d > -1e-8f && d < 1e-8f);
}

void createBoxRemapMat44(Mat44 out, const Vec3 boxMin, const Vec3 boxMax,
	float x0, float x1, float y0, float y1, float z0, float z1)
{
	const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
	zeroMat44(out);
	for (int i = 0; i < 3; i++) {
		float extent = boxMax[i] - boxMin[i];
		// A flat side uses extent 1 to avoid dividing by zero; its single value still lands on the
		// middle of the target range.
		if (extent == 0.0f)
			extent = 1.0f;
		float scale = (hi[i] - lo[i]) / extent;
		out[i][i] = scale;
		// Sends centre to centre. Box 0..10 to -1..1 gives scale 0.2 and offset 0 - 5 · 0.2 = -1,
		// so 0 goes to -1 and 10 to 1.
		out[3][i] = (lo[i] + hi[i]) / 2.0f - (boxMin[i] + boxMax[i]) / 2.0f * scale;
	}
	out[3][3] = 1.0f;
}

// ---- Pitch-yaw-roll -----------------------------------------------------------

void sinCos(float angle, float *sinOut, float *cosOut)
{
	long double s, c;
	// On a zero return s and c are not read, and double-precision sin and cos supply the values.
	if (hkSinCosX87(angle, &s, &c)) {
		*sinOut = (float)s;
		*cosOut = (float)c;
	} else {
		*sinOut = (float)sin((double)angle);
		*cosOut = (float)cos((double)angle);
	}
}

// Sine and cosine of pitch, yaw and roll, gathered once so that the row helpers can share them.
// Row 2 needs no roll, so pyToZAxis leaves sr and cr unset.
struct PyrTrig {
	float sp, cp, sy, cy, sr, cr;
};

static inline void pyrTrig(const Vec3 pyr, PyrTrig *t)
{
	sinCos(pyr[0], &t->sp, &t->cp);
	sinCos(pyr[1], &t->sy, &t->cy);
	sinCos(pyr[2], &t->sr, &t->cr);
}

static inline void pyrRow0(const PyrTrig &t, Vec3 out)
{
	out[0] = t.cr * t.cy + t.sr * t.sp * t.sy;
	out[1] = -t.sr * t.cp;
	out[2] = t.sr * t.sp * t.cy - t.cr * t.sy;
}

static inline void pyrRow1(const PyrTrig &t, Vec3 out)
{
	out[0] = t.sr * t.cy - t.cr * t.sp * t.sy;
	out[1] = t.cr * t.cp;
	out[2] = -t.sr * t.sy - t.cr * t.sp * t.cy;
}

static inline void pyrRow2(const PyrTrig &t, Vec3 out)
{
	out[0] = t.cp * t.sy;
	out[1] = t.sp;
	out[2] = t.cp * t.cy;
}

void createMat3FromPYR(Mat3 m, const Vec3 pyr)
{
	PyrTrig t;
	pyrTrig(pyr, &t);
	pyrRow0(t, m[0]);
	pyrRow1(t, m[1]);
	pyrRow2(t, m[2]);
	// A NaN or infinity in one entry replaces the whole matrix, so callers never get a partly
	// valid frame.
	if (!finiteVec3(m[0]) || !finiteVec3(m[1]) || !finiteVec3(m[2]))
		identityMat3(m);
}

void createMat3FromPYRDegrees(Mat3 m, const Vec3 pyrDegrees)
{
	Vec3 pyr;
	for (int i = 0; i < 3; i++)
		pyr[i] = pyrDegrees[i] * HK_PI * HK_RAD_PER_DEG_180;
	createMat3FromPYR(m, pyr);
}

void createMat3FromPY(Mat3 m, const Vec2 py)
{
	PyrTrig t;
	sinCos(py[0], &t.sp, &t.cp);
	sinCos(py[1], &t.sy, &t.cy);
	t.sr = 0.0f;
	t.cr = 1.0f;
	pyrRow0(t, m[0]);
	m[0][1] = 0.0f; // constant zero with roll 0; not checked
	pyrRow1(t, m[1]);
	pyrRow2(t, m[2]);
	if (!finiteFloat(m[0][0]) || !finiteFloat(m[0][2]) || !finiteVec3(m[1]) || !finiteVec3(m[2]))
		identityMat3(m);
}

void pyrToXAxis(Vec3 out, const Vec3 pyr)
{
	PyrTrig t;
	pyrTrig(pyr, &t);
	pyrRow0(t, out);
}

void pyrToYAxis(Vec3 out, const Vec3 pyr)
{
	PyrTrig t;
	pyrTrig(pyr, &t);
	pyrRow1(t, out);
}

void pyToZAxis(Vec3 out, const Vec2 py)
{
	PyrTrig t;
	sinCos(py[0], &t.sp, &t.cp);
	sinCos(py[1], &t.sy, &t.cy);
	pyrRow2(t, out);
}

void getMat3PYR(const Mat3 m, Vec3 pyr)
{
	double p, y, r;
	float s = m[2][1];
	// Here the pitch is within about 0.81° of vertical, where yaw and roll turn about nearly the
	// same axis. Roll is set to 0 and yaw takes up both: pitch 90°, yaw 50°, roll 20° come back as
	// yaw 30°, roll 0.
	if (fabsf(1.0f - fabsf(s)) < 1e-4f) {
		// Gimbal lock: the Z axis is (nearly) vertical.
		y = atan2(-(double)m[0][2], (double)m[0][0]);
		p = s > 0.0f ? 1.5707963705062866 : -1.5707963705062866;
		r = 0.0;
	} else {
		// m[0][1] is -sr·cp and m[1][1] is cr·cp, so together they give the roll, taking cp as
		// positive; pitch thus comes out between -90° and 90°.
		r = atan2(-(double)m[0][1], (double)m[1][1]);
		double c = cos(r);
		// With roll near ±90°, m[1][1] and c both approach zero and their quotient is unreliable.
		// The sine of the roll is then about 1 or -1, so cp is read from m[0][1] and yaw from row
		// 1, with signs chosen by the sign of r.
		if (fabs(c) < 1e-4) {
			if (r > 0.0) {
				p = atan2((double)s, -(double)m[0][1]);
				y = atan2(-(double)m[1][2], (double)m[1][0]);
			} else {
				p = atan2((double)s, (double)m[0][1]);
				y = atan2((double)m[1][2], -(double)m[1][0]);
			}
		} else {
			// Cosine of the pitch: m[1][1] with the roll factor divided out.
			double t = m[1][1] / c;
			p = atan2((double)s, t);
			double k = 1.0 / t;
			y = atan2(m[2][0] * k, m[2][2] * k);
		}
	}
	if (p < -16.0) p = 0.0;
	if (y < -16.0) y = 0.0;
	if (r < -16.0) r = 0.0;
	pyr[0] = (float)p;
	pyr[1] = (float)y;
	pyr[2] = (float)r;
	if (!finiteVec3(pyr))
		zeroVec3(pyr);
}
