// Capsules (a segment with a radius) and the point-segment and
// segment-segment closest points they rest on.
//
// An object's shape is an EArray of Capsule pointers in its own frame; an
// object without capsules is its position alone. A capsule is placed by a
// position and a rotation (quatRotateVec3, then the position added) or by a
// Mat4. Segments given as start, unit direction and length end at
// start + dir·length. Optional outputs may be null.
// The field tables parse_Capsule and parse_SavedCapsule are in
// capsule_h_ast.h.
#pragma once

#include <stdbool.h>

#include "autorun.h"
#include "quat.h"
#include "vecmath.h"

typedef struct Capsule {
	float Start[3];
	float Dir[3];   // unit axis direction
	float Length;   // the other end is Start + Dir·Length
	float Radius;
	int Type;       // the list functions look at one kind only
} Capsule;
AUTO_STRUCT;

// The persisted form: the same storage, each field also read under its old
// name (vStart, vDir, fLength, fRadius, iType).
typedef struct SavedCapsule {
	float Start[3]; AST(PERSIST NAME(Start, vStart))
	float Dir[3]; AST(PERSIST NAME(Dir, vDir))
	float Length; AST(PERSIST NAME(Length, fLength))
	float Radius; AST(PERSIST NAME(Radius, fRadius))
	int Type; AST(PERSIST NAME(Type, iType))
} SavedCapsule;
AUTO_STRUCT;

// What capsuleListDistance returns when no capsule of the kind is there.
#define CAPSULE_NO_DISTANCE 9e9f
#define CAPSULE_NO_DISTANCE_FROM_POINT 3.4028235e38f

#ifdef __cplusplus
extern "C" {
#endif

// ---- Closest points and distances -------------------------------------------

// Segment start, unit dir, length: the closest point is start when
// c = dir·(point - start) < 0, else start + dir·min(c, length).
float closestPointOnSegmentDistSq(const Vec3 point, const Vec3 start, const Vec3 dir, float length, Vec3 outClosest);
// The same closest point, its distance over x and z only.
float closestPointOnSegmentDistSqXZ(const Vec3 point, const Vec3 start, const Vec3 dir, float length,
	Vec3 outClosest);
void closestPointOnRay(const Vec3 point, const Vec3 start, const Vec3 dir, float length, Vec3 outClosest);
// Segment a-b: t in [0, 1] (0 for a zero-length segment) and a + t·(b - a).
void closestPointOnSegmentParam(const Vec3 point, const Vec3 a, const Vec3 b, float *outT, Vec3 outClosest);
float closestPointOnSegment2PtDistSq(const Vec3 point, const Vec3 a, const Vec3 b, Vec3 outClosest);
float closestPointOnSegment2PtDistSqXZ(const Vec3 point, const Vec3 a, const Vec3 b, Vec3 outClosest);
// 2D segment from a to a + d.
float closestPointOnSegment2DDistSq(float px, float py, float ax, float ay, float dx, float dy, float *outX,
	float *outY);
// Closest points c1 = p1 + s·(q1 - p1), c2 = p2 + t·(q2 - p2) and their
// squared distance. A segment of squared length <= 1e-5 is a point.
float segmentSegmentDistSq(const Vec3 p1, const Vec3 q1, const Vec3 p2, const Vec3 q2, float *outS, float *outT,
	Vec3 outC1, Vec3 outC2);
float capsuleSegmentsDistSq(const Vec3 startA, const Vec3 dirA, float lengthA, Vec3 outClosestA, const Vec3 startB,
	const Vec3 dirB, float lengthB, Vec3 outClosestB);
// The segments projected to y = 0; the closest point on A has y = 0.
float segmentSegmentDistSqXZ(const Vec3 a0, const Vec3 a1, Vec3 outClosestA, const Vec3 b0, const Vec3 b1);
// out = the point on A nearest to B.
float segmentSegmentDistSq2D(float a0x, float a0y, float a1x, float a1y, float *outX, float *outY, float b0x,
	float b0y, float b1x, float b1y);

// ---- Placed capsules --------------------------------------------------------------

// The axis of cap placed by pos and rot: its start and unit direction.
void capsulePlace(const Capsule *cap, const Vec3 pos, const Quat rot, Vec3 outStart, Vec3 outDir);
// Axis distance² < (radiusA + radiusB + margin)²; outDist is the axis
// distance.
bool capsuleCapsuleOverlap(const Capsule *capA, const Vec3 posA, const Quat rotA, Vec3 outClosestA,
	const Capsule *capB, const Vec3 posB, const Quat rotB, Vec3 outClosestB, float *outDist, float margin);
bool capsulePointOverlap(const Capsule *cap, const Vec3 pos, const Quat rot, Vec3 outClosest, const Vec3 point,
	float *outDist);
// start + dir·((2·radius + length)·t - radius): t = 0 is the tip of the start
// cap, t = 1 the tip of the end cap.
void capsuleGetPoint(const Capsule *cap, const Vec3 pos, const Quat rot, float t, Vec3 out);
// The box of the two end spheres, in the capsule's frame or placed.
void capsuleGetBounds(const Capsule *cap, Vec3 outMin, Vec3 outMax);
void capsuleGetWorldBounds(const Capsule *cap, const Vec3 pos, const Quat rot, Vec3 outMin, Vec3 outMax);
// Surface distance between two objects (0 when they touch); only capsules of
// the given type count, and only the first capsule of A when both have
// capsules. sameHeight measures A at B's height. CAPSULE_NO_DISTANCE when B
// has no capsule of the type, CAPSULE_NO_DISTANCE_FROM_POINT when B has no
// capsules and A none of the type (the out points are then left alone).
float capsuleListDistance(Capsule *const *capsA, const Vec3 posA, const Quat rotA, Capsule *const *capsB,
	const Vec3 posB, const Quat rotB, Vec3 outA, Vec3 outB, bool sameHeight, int type);
// Distance from the segment's axis to the nearest capsule surface of the
// type (segRadius does not enter), with the closest point on that
// capsule's axis; without capsules, from pos to the segment.
float capsuleListSegmentDistance(Capsule *const *caps, const Vec3 pos, const Quat rot, const Vec3 segStart,
	const Vec3 segDir, float segLength, float segRadius, Vec3 outClosest, int type);
// The hit of the segment on any capsule nearest to segStart.
bool capsuleListSegmentIntersect(Capsule *const *caps, const Vec3 pos, const Quat rot, const Vec3 segStart,
	const Vec3 segDir, float segLength, Vec3 outHit);
// Conservative: false only when one face plane of the placed box has both
// placed ends farther than radius outside it.
bool capsuleBoxOverlap(const Vec3 segStart, const Vec3 segDir, float segLength, float radius, const Mat4 capsuleMat,
	const Vec3 boxMin, const Vec3 boxMax, const Mat4 boxMat);
bool capsuleSphereOverlap(const Vec3 start, const Vec3 dir, float length, float radius, const Mat4 capsuleMat,
	const Vec3 centre, float sphereRadius);
// A sphere of radius sphereRadius swept from segStart along segDir·segLength
// against the capsule: true with a contact point on the swept surface.
bool capsuleSweptSphereContact(const Capsule *cap, const Vec3 pos, const Quat rot, const Vec3 segStart,
	const Vec3 segDir, float segLength, float sphereRadius, Vec3 outContact);
// Within length along dir and halfWidth across it in the XZ plane.
bool pointInSegmentStripXZ(const Vec3 start, const Vec3 dir, float length, float halfWidth, const Vec3 point);

#ifdef __cplusplus
}
#endif
