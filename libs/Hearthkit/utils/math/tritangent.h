// Per-triangle measures for mesh processing: unit normal and area, tangent
// frames that follow the texture mapping, XZ barycentric weights, and the
// area of a 2D triangle inside a rectangle.
//
// A tangent frame is a Mat3: row 0 tangent (increasing u), row 1 binormal
// (v), row 2 normal. UV deltas: du1 = uv1.u - uv0.u, dv1 = uv1.v - uv0.v,
// du2 = uv2.u - uv0.u, dv2 = uv2.v - uv0.v; e1 = vert1 - vert0,
// e2 = vert2 - vert0; det = du1·dv2 - du2·dv1.
#pragma once

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// out = e1 × (vert2 - vert0), normalised when its squared length > 2^-23;
// returns the area (half its length), 0 when it was too short.
float triangleNormalArea(const Vec3 vert0, const Vec3 vert1, const Vec3 vert2, Vec3 out);
// Unnormalised tangent and binormal from pos[3], uv[3]; both zero when
// |det| < 0.001 (1e-12 for the double form).
void triangleTangentsFromUV(const Vec3 pos[3], const Vec2 uv[3], Vec3 tangent, Vec3 binormal);
void triangleTangentsFromUVd(const Vec3d pos[3], const Vec2d uv[3], Vec3d tangent, Vec3d binormal);
// In place: v = 1 - v.
void flipTexV(Vec2 uv);
// Tangent from the UVs (or an edge when det is 0), normal from the
// positions, binormal = normal × tangent, negated for a mirrored mapping;
// the frame of n when the UVs give no direction.
void tangentBasisCore(Mat3 m, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	const Vec2 uv0, const Vec2 uv1, const Vec2 uv2, const Vec3 n);
// Orthonormal frame; row 2 turned toward n; row 1 negated on request.
void tangentBasisOrthonormal(Mat3 m, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	const Vec2 uv0, const Vec2 uv1, const Vec2 uv2, const Vec3 n, int negateBinormal);
// tangentBasisCore on the (optionally v-flipped) UVs, then row 1 negated.
void tangentBasis(Mat3 m, const Vec3 vert0, const Vec3 vert1, const Vec3 vert2,
	const Vec2 uv0, const Vec2 uv1, const Vec2 uv2, const Vec3 n, int flipV);
// Weights of p in the XZ triangle (a, b, c); 0 when p is outside or the
// triangle has no area.
int barycentricXZ(const Vec3 a, const Vec3 b, const Vec3 c, const Vec3 p, Vec3 out);
// Bit 0 x < min.x, 1 x > max.x, 2 y < min.y, 3 y > max.y.
int rectOutcode2D(const Vec2 p, const Vec2 min, const Vec2 max);
// Where the line p0–p1 meets rectangle edge 0..3 (min x, max x, min y, max y).
void clipToRectEdge2D(int edge, const Vec2 p0, const Vec2 p1, const Vec2 min, const Vec2 max, Vec2 out);
float triAreaInBox2D(const Vec2 a, const Vec2 b, const Vec2 c, const Vec2 min, const Vec2 max);

#ifdef __cplusplus
}
#endif
