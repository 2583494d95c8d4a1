// Orientation frames and rotations: turning a Mat3 about world or local
// axes, frames from directions, yaw and pitch of a direction, rotating
// vectors about an axis or toward another, angles between vectors, and
// comparing and interpolating orientations. Radians; frames follow
// vecmath.h (row 0 = X axis, row 1 = Y (up), row 2 = Z).
#pragma once

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// In place, about a world axis: m·R(angle)ᵀ. Every row (x, y, z) becomes
// X: (x, y·c - z·s, z·c + y·s); Y: (x·c - z·s, y, z·c + x·s);
// Z: (x·c - y·s, y·c + x·s, z).
void rotateMat3WorldX(float angle, Mat3 m);
void rotateMat3WorldY(float angle, Mat3 m);
void rotateMat3WorldZ(float angle, Mat3 m);
// In place, about the frame's own axis: m = R(angle)·m.
void pitchMat3(float angle, Mat3 m);
void yawMat3(float angle, Mat3 m);
void rollMat3(float angle, Mat3 m);
// Yaw, then pitch, then roll, each skipped when exactly 0:
// m = createMat3FromPYR(pyr)·m.
void rotateMat3ByPYR(const Vec3 pyr, Mat3 m);

// row1 = v; row0 = (1, 0, 0), or (0, 0, 1) when v.x is exactly 1;
// row2 = normalise(row0 × row1); row0 = row1 × row2.
void createMat3FromUp(const Vec3 v, Mat3 m);
// Z axis along dir (normalised); ±Y directions (|y| ≥ 0.999999) get fixed
// frames.
void createMat3FromDir(Mat3 m, const Vec3 dir);
// Identity for (0, 0, 0); no special case along Y (gives zero rows 0, 1).
void createMat3FromDirOrIdentity(const Vec3 dir, Mat3 m);
// row2 = dir as given; row0 = normalise(dir.z, 0, -dir.x) or (1, 0, 0);
// row1 = row2 × row0.
void createMat3FromDirYUp(const Vec3 dir, Mat3 m);
// row1 = up; row0 = normalise(up × hint); row2 = normalise(row0 × row1).
void createMat3FromUpAndHint(Mat3 m, const Vec3 up, const Vec3 hint);
// row2 = normalise(dir); row0 = normalise(normalise(up) × row2);
// row1 = normalise(row2 × row0).
void createMat3FromDirAndUp(Mat3 m, const Vec3 dir, const Vec3 up);
// Through createMat3FromPYR with the yaw and pitch of dir, roll 0.
void createMat3FromDirPY(const Vec3 dir, Mat3 m);

// yaw = atan2(x, z); pitch = atan2(y, √(z² + x²)); null outputs skipped.
void getVec3YawPitch(const Vec3 v, float *yaw, float *pitch);
// The yaw of the opposite direction; both outputs required.
void getVec3YawPitchReversed(const Vec3 v, float *yaw, float *pitch);
// a = atan2(y, z); b = atan2(x, √(y² + z²)); null outputs skipped.
void getVec3XAxisAngles(const Vec3 v, float *a, float *b);
// The pitch, yaw (and roll near ±Y) turning the Z axis onto dir.
void getVec3PYR(Vec3 out, const Vec3 dir);
// (sin a·r·sin b, cos b·r, cos a·r·sin b): b from +Y, a about Y from +Z
// toward +X.
void sphericalToVec3(Vec3 out, float a, float b, float r);

// Rodrigues rotation about the unit axis k:
// (v - (k·v)k)·c + (k × v)·s + (k·v)k.
void rotateVec3AroundAxisCosSin(float c, float s, const Vec3 axis, const Vec3 v, Vec3 out);
void rotateVec3AroundAxis(float angle, const Vec3 axis, const Vec3 v, Vec3 out);
// Turns unit a toward unit b by the fraction t of the angle between them.
void slerpUnitVec3(const Vec3 a, const Vec3 b, float t, Vec3 out);
// acos of a·b clamped to [-1, 1].
float angleBetweenUnitVec3(const Vec3 a, const Vec3 b);
// 0 when |a|·|b| is exactly 0.
float angleBetweenVec3(const Vec3 a, const Vec3 b);

// 1 when tol² ≥ |getMat3PYR(m0) - getMat3PYR(m1)|², angles unwrapped.
int sameOrientationMat3(const Mat3 m0, const Mat3 m1, float tol);
// 0 when the translations are more than posTol apart, else
// sameOrientationMat3 with angleTol.
int sameMat4Within(const Mat4 m0, const Mat4 m1, float angleTol, float posTol);
// Through unit quaternions, the short way round.
void interpMat3(float t, const Mat3 m0, const Mat3 m1, Mat3 out);
// Rotation by interpMat3; out[3] = m0[3]·(1 - t) + m1[3]·t.
void interpMat4(float t, const Mat4 m0, const Mat4 m1, Mat4 out);

#ifdef __cplusplus
}
#endif
