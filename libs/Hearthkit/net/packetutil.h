// Packing helpers: game values written and read with the packet's field
// calls. Their field order and encodings are wire forms the family's peers
// share.
//
//   vectors, quaternions, 4x3 matrices   F32 per element (IVec: bits 32)
//   F32Half   bits 1 isHalf (2x is a 32-bit integer); then either an F32,
//             or bits 1 sign (2x < 0) and the packed |2x|
//   Mat4Compressed  bits 1 exact; not exact: 12 F32 row by row; exact:
//             bits 1 translation, bits 1 rotation, bits 1 scale present, then
//             the present parts: translation (3 F32Half), pitch, yaw, roll
//             (3 F32Half), scale (3 F32)
//   U32Bytes  four bits 8, lowest byte first
//   compressed bytes  packed compressed length, packed uncompressed length,
//             bytes field of the zlib stream (level 5)
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "packet.h"
#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// A matrix as rotation, scale and translation.
typedef struct DecomposedMat4 {
	Vec3 pyr;   // pitch, yaw, roll in radians
	Vec3 scale;
	Vec3 translation;
	bool hasRotation;
	bool hasScale;
	bool hasTranslation;
} DecomposedMat4;

// Readers accept a null destination and then read and drop the values.
void pktPutVec2(Packet *pak, const Vec2 v);
void pktGetVec2(Packet *pak, Vec2 v);
void pktPutVec3(Packet *pak, const Vec3 v);
void pktGetVec3(Packet *pak, Vec3 v);
void pktPutVec4(Packet *pak, const Vec4 v);
void pktGetVec4(Packet *pak, Vec4 v);
void pktPutQuat(Packet *pak, const Quat q);
void pktGetQuat(Packet *pak, Quat q);
void pktPutIVec2(Packet *pak, const int v[2]);
void pktGetIVec2(Packet *pak, int v[2]);
void pktPutIVec3(Packet *pak, const int v[3]);
void pktGetIVec3(Packet *pak, int v[3]);
void pktPutMat4(Packet *pak, const Mat4 m);
void pktGetMat4(Packet *pak, Mat4 m);
// The compact form only when the matrix rebuilds bit for bit from its
// decomposition.
void pktPutMat4Compressed(Packet *pak, const Mat4 m);
void pktGetMat4Compressed(Packet *pak, Mat4 m);
void pktPutF32Half(Packet *pak, float x);
float pktGetF32Half(Packet *pak);
void pktPutU32Bytes(Packet *pak, uint32_t value);
uint32_t pktGetU32Bytes(Packet *pak);

// A block the caller compressed already.
void pktPutCompressedBytes(Packet *pak, uint32_t uncompressedLength, uint32_t compressedLength, const void *data);
// Compresses length bytes (zlib, level 5) and writes the block.
void pktPutZippedBytes(Packet *pak, const void *data, uint32_t length);
// A tracked heap copy (hkFree) of the block's compressed bytes; null on a
// read error.
void *pktGetCompressedBytes_dbg(Packet *pak, uint32_t *compressedLength, uint32_t *uncompressedLength,
	const char *file, int line);
#define pktGetCompressedBytes(pak, compressedLength, uncompressedLength) \
	pktGetCompressedBytes_dbg((pak), (compressedLength), (uncompressedLength), __FILE__, __LINE__)
// The inflated block in a tracked heap buffer (hkFree) of its length + 1
// with a NUL at the end; *length gets the length. Null with the packet's
// error flag set (and *length 0) on a read error, a declared length above
// the limit, or a stream that does not inflate to exactly that length.
void *pktGetZippedBytes_dbg(Packet *pak, uint32_t *length, const char *file, int line);
#define pktGetZippedBytes(pak, length) pktGetZippedBytes_dbg((pak), (length), __FILE__, __LINE__)
// Largest uncompressed length pktGetZippedBytes accepts (default 64 MiB).
void pktSetZippedBytesLimit(uint32_t bytes);
uint32_t pktGetZippedBytesLimit(void);

// Quaternion element in [-1, 1] to a code below 2^bits, and back.
uint32_t quantizeQuatElem(float value, int bits);
float unquantizeQuatElem(uint32_t code, int bits);
// The same for elements in [-0.7072, 0.7072].
uint32_t quantizeQuatElemSmall(float value, int bits);
float unquantizeQuatElemSmall(uint32_t code, int bits);
// Angle (wrapped into (-pi, pi]) to a code below 2^bits, and back.
uint32_t quantizeAngle(float angle, int bits);
float unquantizeAngle(uint32_t code, int bits);
// 1/64 fixed point biased by 2^23.
int packFixed6(float x);
float unpackFixed6(int code);
float roundToFixed6(float x);

// True when the decomposition rebuilds all 12 floats exactly.
bool mat4DecomposeExact(const Mat4 m, DecomposedMat4 *out);
void mat4FromDecomposed(const DecomposedMat4 *d, Mat4 out);

#ifdef __cplusplus
}
#endif
