// Vectors, matrices and pitch-yaw-roll angles: the fixed-size types every
// piece of geometry in the library uses, and the plain operations on them.
//
// Conventions:
// - Vectors are row vectors: a direction goes to v·M = x·row0 + y·row1 +
//   z·row2; a point through a Mat4 also gets row 3 (the translation) added.
//   Row i of a rotation is the image of axis i.
// - Frames are right-handed (row0 × row1 = row2); Y is up (yaw turns about
//   it), pitch raises Z toward Y.
// - mulMat3/mulMat4 (a, b, out) apply b first, then a:
//   out[i][j] = Σk b[i][k]·a[k][j]; out[3] = b[3]·a + a[3].
// - Radians unless a name says degrees; π is the float 3.1415927.
// - Outputs never alias inputs unless a function says it works in place.
// - A vector is scaled to unit length only when the compared quantity
//   (squared length or length, as each normaliser says) is above 2^-23.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef float Vec2[2];
typedef float Vec3[3];
typedef float Vec4[4];
typedef double Vec2d[2];
typedef double Vec3d[3];
typedef Vec2 Mat2[2];
typedef Vec2d Mat2d[2];
typedef Vec3 Mat3[3];       // rotation (with scale)
typedef Vec3 Mat4[4];       // rows 0-2 the frame's axes, row 3 its translation
typedef Vec4 Mat44[4];      // general 4x4, row-major
typedef Vec3d Mat3d[3];
typedef double Mat44d[4][4];
typedef float Quat[4];      // x, y, z, w (w last)

#define HK_PI 3.14159265358979323846f   // the float 3.1415927
#define HK_TWOPI 6.28318530717958647692f // the float 6.2831855
#define HK_HALFPI 1.57079632679489661923f
#define HK_RAD_PER_DEG_180 0.0055555557f // 1/180 as a float
#define HK_NORMALIZE_MIN 1.1920928955078125e-7f // 2^-23

// ---- Element-wise basics ----------------------------------------------------

static inline void setVec3(Vec3 out, float x, float y, float z) { out[0] = x; out[1] = y; out[2] = z; }
static inline void zeroVec3(Vec3 out) { out[0] = out[1] = out[2] = 0.0f; }
static inline void copyVec3(const Vec3 v, Vec3 out) { out[0] = v[0]; out[1] = v[1]; out[2] = v[2]; }
static inline void copyVec4(const Vec4 v, Vec4 out) { out[0] = v[0]; out[1] = v[1]; out[2] = v[2]; out[3] = v[3]; }
static inline void addVec3(const Vec3 a, const Vec3 b, Vec3 out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
static inline void subVec3(const Vec3 a, const Vec3 b, Vec3 out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
static inline void scaleVec3(const Vec3 v, float s, Vec3 out) { out[0] = v[0] * s; out[1] = v[1] * s; out[2] = v[2] * s; }
static inline float dotVec3(const Vec3 a, const Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static inline float dotVec4(const Vec4 a, const Vec4 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
static inline float lengthSquaredVec3(const Vec3 v) { return dotVec3(v, v); }
// out = a × b
static inline void crossVec3(const Vec3 a, const Vec3 b, Vec3 out)
{
	out[0] = a[1] * b[2] - a[2] * b[1];
	out[1] = a[2] * b[0] - a[0] * b[2];
	out[2] = a[0] * b[1] - a[1] * b[0];
}
float lengthVec3(const Vec3 v);

// ---- Vectors ------------------------------------------------------------------

// out = -v by flipping each sign bit (+0 becomes -0).
void negateVec3(const Vec3 v, Vec3 out);
// In place: each component replaced by its reciprocal (components non-zero).
void reciprocalVec3(Vec3 v);
// out = a·(1 - t) + b·t
void interpVec3(float t, const Vec3 a, const Vec3 b, Vec3 out);
// out = a + (b - a)·t
void lerpVec3(float t, const Vec3 a, const Vec3 b, Vec3 out);
// |a - b|, differences and sum of squares in extended precision.
float distanceVec3(const Vec3 a, const Vec3 b);
float distanceSquaredVec3(const Vec3 a, const Vec3 b);
// (ax - bx)² + (az - bz)²
float distanceSquaredXZ(const Vec3 a, const Vec3 b);
// 1 when the squared distance is ≤ r².
int withinDistanceVec3(const Vec3 a, const Vec3 b, float r);
// The near-same point tolerance: a squared distance, 0.001 at start. Two
// points are the same when their squared distance does not exceed it.
extern float vec3NearEqualEpsilon;
// 1 when the squared distance is ≤ vec3NearEqualEpsilon.
int nearSameVec3(const Vec3 a, const Vec3 b);
// Sets vec3NearEqualEpsilon to d².
void setNearSameVec3Tolerance(float d);
float getNearSameVec3ToleranceSquared(void);

// In place; unchanged when the squared length is ≤ 2^-23.
void normalizeVec3(Vec3 v);
// In place; return the former length; unchanged when the length is ≤ 2^-23.
double normalizeVec3d(Vec3d v);
float normalizeVec2(Vec2 v);
double normalizeVec2d(Vec2d v);
float normalizeVec4(Vec4 v);
// Normalises (x, z), y untouched; returns the (x, z) length; unchanged when
// that length is ≤ 2^-23.
float normalizeVec3XZ(Vec3 v);
// In place: squared length ≤ 0 sets only x to 1 (zero gives (1, 0, 0, 0));
// otherwise all four times 1/√(squared length).
void normalizeQuat(Quat q);
// out = q0·(1 - t) + q1·t', t' = -t when q0·q1 < 0, then normalizeQuat.
void nlerpQuat(float t, const Quat q0, const Quat q1, Quat out);

// 1 when |a - b| < 0.001 (or < tol).
int nearSameFloat(float a, float b);
int nearSameDouble(double a, double b);
int nearSameDoubleTol(double a, double b, double tol);
// 1 when both components differ by less than 0.001.
int nearSameVec2d(const Vec2d a, const Vec2d b);
// 1 when every component lies within ±3.4028235e38 (NaN fails).
int finiteVec3(const Vec3 v);
int finiteVec4(const Vec4 v);

// out = (v·n)·n for a unit n
void projectVec3OnUnit(const Vec3 n, const Vec3 v, Vec3 out);
// out = v - (v·n)·n
void rejectVec3FromUnit(const Vec3 n, const Vec3 v, Vec3 out);
// out = p - (n·p)·n: p on the plane through the origin with unit normal n.
void projectPointOnOriginPlane(const Vec3 p, const Vec3 n, Vec3 out);
// out = s·((0, 1, 0) - v.y·v): the part of the Y axis perpendicular to unit v.
void upPerpendicularToVec3(float s, const Vec3 v, Vec3 out);

// ---- Matrices -----------------------------------------------------------------
// A Mat4 decays to the same row pointer as a Mat3, so the Mat3 calls also
// act on a Mat4's rotation rows.

void copyMat3(const Mat3 src, Mat3 dst);
void copyMat4(const Mat4 src, Mat4 dst);
void copyMat44(const Mat44 src, Mat44 dst);
void identityMat3(Mat3 m);
void identityMat4(Mat4 m);
void zeroMat44(Mat44 m);
void identityMat44(Mat44 m);
// Diagonal s.x, s.y, s.z.
void createScaleMat3(Mat3 out, const Vec3 s);
void transposeMat3InPlace(Mat3 m);
void transposeMat44InPlace(Mat44 m);
void transposeMat3(const Mat3 m, Mat3 out);
void transposeMat44(const Mat44 m, Mat44 out);
// Every element times s.
void scaleMat3(const Mat3 src, Mat3 dst, float s);
void scaleMat44(const Mat44 src, Mat44 dst, float s);
// Row i times v[i]: in place, or into dst.
void scaleMat3ByVec3(Mat3 m, const Vec3 v);
void scaleMat3ByVec3Copy(const Mat3 src, const Vec3 v, Mat3 dst);
// out[i] = length of row i.
void getMat3Scale(const Mat3 m, Vec3 out);
// Each row normalised in place when its squared length is > 2^-23;
// out[i] = its former length, or 0 for a row left unchanged.
void mat3NormalizeRowsGetScale(Mat3 m, Vec3 out);
void normalizeMat3Rows(Mat3 m);

// b first, then a.
void mulMat3(const Mat3 a, const Mat3 b, Mat3 out);
void mulMat4(const Mat4 a, const Mat4 b, Mat4 out);
// out = v.x·row0 + v.y·row1 + v.z·row2
void mulVecMat3(const Mat3 m, const Vec3 v, Vec3 out);
// out = v.x·row0 + v.z·row2
void mulVecXZMat3(const Mat3 m, const Vec3 v, Vec3 out);
// out = p.x·row0 + p.y·row1 + p.z·row2 + row3
void mulVecMat4(const Mat4 m, const Vec3 p, Vec3 out);
// out = (row0·v, row1·v, row2·v): by the transpose.
void mulVecMat3Transpose(const Vec3 v, const Mat3 m, Vec3 out);
// d = p - row3; out = (row0·d, row1·d, row2·d).
void untransformPointByMat4(const Vec3 p, const Mat4 m, Vec3 out);
void mulVecMat2(const Mat2 m, const Vec2 v, Vec2 out);
void mulVecMat2d(const Mat2d m, const Vec2d v, Vec2d out);

// Laplace expansion along row 0, products in extended precision.
float detMat3(const Mat3 m);
double detMat3d(const Mat3d m);
// Laplace expansion along column 0.
float detMat44(const Mat44 m);
double detMat44d(const Mat44d m);

// 1 with out = adjugate/det, or 0 (out untouched) when |det| < 0.001
// (compared in double) or, for the double form, < 1e-12.
int invertMat2(const Mat2 m, Mat2 out);
int invertMat2d(const Mat2d m, Mat2d out);
// 0 with out untouched when |det| (single precision, widened) is below 2^-46.
int invertMat3(const Mat3 m, Mat3 out);
// Affine inverse: invertMat3 of the rotation, out[3] = (-m[3])·(out rotation).
int invertMat4(const Mat4 m, Mat4 out);
// Orthonormal rotation rows: transposed rotation, out[3][i] = -(m[3]·row i).
void invertMat4Rigid(const Mat4 m, Mat4 out);
// Mutually orthogonal (possibly scaled, non-zero) rows:
// out[i][j] = m[j][i] / (Li·Lj), out[3] = (-m[3])·(out rotation).
void invertMat4Scaled(const Mat4 m, Mat4 out);
// Gauss-Jordan with column pivoting on a local copy of m. 0 when a pivot
// row is all zero or the determinant lies within (-1e-8, 1e-8); out then
// holds intermediate values.
int invertMat44(const Mat44 m, Mat44 out);
// The Mat44 mapping the box onto the ranges for row points (x, y, z, 1):
// boxMin to (x0, y0, z0), boxMax to (x1, y1, z1); a zero extent divides by 1.
void createBoxRemapMat44(Mat44 out, const Vec3 boxMin, const Vec3 boxMax,
	float x0, float x1, float y0, float y1, float z0, float z1);

// ---- Pitch-yaw-roll -----------------------------------------------------------
// A pitch-yaw-roll triple is a Vec3 (pitch, yaw, roll) in radians. The
// matrix is Rroll·Rpitch·Ryaw: roll about Z first, then pitch about X, then
// yaw about Y.

// Sine and cosine of one angle from the processor's combined instruction.
void sinCos(float angle, float *sinOut, float *cosOut);

// The identity when any element comes out non-finite.
void createMat3FromPYR(Mat3 m, const Vec3 pyr);
void createMat3FromPYRDegrees(Mat3 m, const Vec3 pyrDegrees);
// Roll 0, from (pitch, yaw).
void createMat3FromPY(Mat3 m, const Vec2 py);
// Row 0 or 1 of createMat3FromPYR alone (no finite check).
void pyrToXAxis(Vec3 out, const Vec3 pyr);
void pyrToYAxis(Vec3 out, const Vec3 pyr);
// Row 2 alone: (cos p·sin y, sin p, cos p·cos y).
void pyToZAxis(Vec3 out, const Vec2 py);
// (pitch, yaw, roll) of a rotation; (0, 0, 0) when a result is not finite.
// Inverts createMat3FromPYR for |pitch| below about 1.5566 and yaw, roll in
// (-π, π]; nearer the poles (|1 - |m21|| < 1e-4) roll is 0.
void getMat3PYR(const Mat3 m, Vec3 pyr);

#ifdef __cplusplus
}
#endif
