// The view frustum: a perspective pyramid, a convex hull of planes or a
// sphere around the camera, answering visibility of points, spheres and
// boxes. Tests work in view space (camera at the origin looking down -z; a
// point's depth is -z); world tests go through viewMatrix first.
//
// A Frustum is caller storage, copied only with frustumCopy; its owner
// empties the hull (gConvexHullClear(&f->hull)) before discarding it.
#pragma once

#include <stdint.h>

#include "convexhull.h"
#include "lanemath.h"
#include "vecmath.h"

// Result bits of the tests.
enum {
	FRUSTUM_CLIP_POS_Y = 1,
	FRUSTUM_CLIP_NEG_Y = 2,
	FRUSTUM_CLIP_NEG_X = 4,
	FRUSTUM_CLIP_POS_X = 8,
	FRUSTUM_CLIP_NEAR = 16, // for hull frustums: outside the hull
	FRUSTUM_CLIP_FAR = 32,  // points only
	FRUSTUM_VISIBLE = 64,   // alone: wholly inside
	FRUSTUM_PARTIAL = 128,
};

// flags
enum {
	frustumIsHull = 1 << 0,
	frustumIsSphere = 1 << 1,
};

typedef struct Frustum {
	float nearZ, farZ; // view-space z of the planes: -near, -far
	float tanHalfFovX, tanHalfFovY;
	float cosHalfFovX, cosHalfFovY;
	float fovY, fovX;  // degrees
	float aspectTanY, tanY;
	GConvexHull hull;
	float sphereRadius, sphereRadiusSq;
	uint32_t flags;
	Mat4 cameraMatrix;
	Mat4 viewMatrix;    // world to view
	Mat4 viewInvMatrix; // view to world
	Vec3 boundsMin, boundsMax; // cached world bounds, valid when boundsMax[0] > -8e15 (kept by the owner)
} Frustum;

#ifdef __cplusplus
extern "C" {
#endif

void frustumCopy(Frustum *dst, const Frustum *src);
void frustumSetPerspective(Frustum *f, float fovY, float aspect, float nearDist, float farDist);
// |x| <= aspect·halfHeight, |y| <= halfHeight, -far <= z <= -near.
void frustumSetBox(Frustum *f, float aspect, float halfHeight, float nearDist, float farDist);
void frustumSetSphere(Frustum *f, float radius);
// Asserts finite rows and a camera within 10^6·√3 of the origin ("Invalid
// Camera position."); the matrices are set in every case.
void frustumSetCameraMatrix(Frustum *f, const Mat4 camera_matrix);
// Perspective and hull: 0 inside, else the planes beyond. Sphere: 64 inside,
// 0 outside.
int frustumCheckPoint(const Frustum *f, const Vec3 p);
int frustumCheckSphere(const Frustum *f, const Vec3 c, float r);
int frustumCheckSphereWorld(const Frustum *f, const Vec3 c, float r);
// boxMatrix null: the box is in world space. Without wantClipFlags only 0
// or 1.
int frustumCheckBox(const Frustum *f, const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMatrix, int wantClipFlags);
// The corner step of frustumCheckBox alone, started from clip in place of
// the bounding-sphere result (the spatial indexes' cull decision).
int frustumCheckBoxCorners(const Frustum *f, const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMatrix, int clip,
	int wantClipFlags);
// The eight view-space corners of a world box for an occlusion test (as
// points, w = 1) into corners; returns how many lie nearer than the near
// plane (none are counted for hull and sphere frusta).
int frustumViewBoxCorners(const Frustum *f, const Vec3 boxMin, const Vec3 boxMax, LaneVec corners[8]);
void frustumViewToScreen(const Frustum *f, int width, int height, const Vec3 p, Vec2 out);
void frustumScreenToWorldRay(const Frustum *f, int width, int height, const Vec2 s, float length, Vec3 outStart,
	Vec3 outEnd);
void frustumGetBoundsInSpace(const Frustum *f, const Mat4 m, float nearDist, float farDist, Vec3 outMin,
	Vec3 outMax);
void frustumGetWorldBounds(const Frustum *f, Vec3 outMin, Vec3 outMax);

#ifdef __cplusplus
}
#endif
