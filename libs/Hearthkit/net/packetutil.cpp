// Packing helpers (see packetutil.h).
#include "packetutil.h"

#include <math.h>
#include <string.h>

#include <zlib.h>

#include "memtrack.h"
#include "numeric.h"
#include "superassert.h"

// ---- Vectors and matrices -------------------------------------------------

static void putFloats(Packet *pak, const float *v, int n)
{
	// Writes the elements in index order with no count in front, so writer and reader must agree
	// on n.
	for (int i = 0; i < n; i++)
		pktPutF32(pak, v[i]);
}

static void getFloats(Packet *pak, float *v, int n)
{
	for (int i = 0; i < n; i++) {
		// The read stands outside the test of v: a null destination still moves the packet past
		// all n fields, and the next field is found where the writer put it.
		float f = pktGetF32(pak);
		if (v)
			v[i] = f;
	}
}

extern "C" void pktPutVec2(Packet *pak, const Vec2 v) { putFloats(pak, v, 2); }
extern "C" void pktGetVec2(Packet *pak, Vec2 v) { getFloats(pak, v, 2); }
extern "C" void pktPutVec3(Packet *pak, const Vec3 v) { putFloats(pak, v, 3); }
extern "C" void pktGetVec3(Packet *pak, Vec3 v) { getFloats(pak, v, 3); }
extern "C" void pktPutVec4(Packet *pak, const Vec4 v) { putFloats(pak, v, 4); }
extern "C" void pktGetVec4(Packet *pak, Vec4 v) { getFloats(pak, v, 4); }
extern "C" void pktPutQuat(Packet *pak, const Quat q) { putFloats(pak, q, 4); }
extern "C" void pktGetQuat(Packet *pak, Quat q) { getFloats(pak, q, 4); }

static void putInts(Packet *pak, const int *v, int n)
{
	// The cast keeps the bit pattern, so -1 travels as 0xFFFFFFFF and getInts casts it back to -1.
	for (int i = 0; i < n; i++)
		pktPutBits(pak, 32, (uint32_t)v[i]);
}

static void getInts(Packet *pak, int *v, int n)
{
	for (int i = 0; i < n; i++) {
		int x = (int)pktGetBits(pak, 32);
		if (v)
			v[i] = x;
	}
}

extern "C" void pktPutIVec2(Packet *pak, const int v[2]) { putInts(pak, v, 2); }
extern "C" void pktGetIVec2(Packet *pak, int v[2]) { getInts(pak, v, 2); }
extern "C" void pktPutIVec3(Packet *pak, const int v[3]) { putInts(pak, v, 3); }
extern "C" void pktGetIVec3(Packet *pak, int v[3]) { getInts(pak, v, 3); }

extern "C" void pktPutMat4(Packet *pak, const Mat4 m)
{
	for (int r = 0; r < 4; r++)
		putFloats(pak, m[r], 3);
}

extern "C" void pktGetMat4(Packet *pak, Mat4 m)
{
	// The test of m comes before the indexing because m[r] of a null m would be a non-null pointer
	// for r > 0, and getFloats would store through it.
	for (int r = 0; r < 4; r++)
		getFloats(pak, m ? m[r] : NULL, 3);
}

// ---- Half-number floats ---------------------------------------------------

extern "C" void pktPutF32Half(Packet *pak, float x)
{
	// Doubling in double is exact for every finite float. The range test must precede the cast to
	// int32_t, which is undefined outside that range; a NaN fails the comparisons and travels as a
	// plain F32. Example: -2.5 doubles to -5 and is sent as 1, 1, packed 5, while 0.3 doubles to
	// about 0.6 and takes the F32 path.
	double twice = 2.0 * (double)x;
	bool isHalf = twice >= -2147483648.0 && twice < 2147483648.0 && twice == (double)(int32_t)twice;
	pktPutBits(pak, 1, isHalf);
	if (!isHalf) {
		pktPutF32(pak, x);
		return;
	}
	pktPutBits(pak, 1, twice < 0);
	pktPutBitsPacked(pak, (uint32_t)fabs(twice));
}

extern "C" float pktGetF32Half(Packet *pak)
{
	if (!pktGetBits(pak, 1))
		return pktGetF32(pak);
	bool negative = pktGetBits(pak, 1) != 0;
	// Computed in double because the packed magnitude can reach 2^31. Packed 5 gives 2.5, and the
	// sign bit makes it -2.5.
	float x = (float)((double)pktGetBitsPacked(pak) * 0.5);
	return negative ? -x : x;
}

// ---- Compact matrices -----------------------------------------------------

static const float kUnitRows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

static float squaredDistance(const float *a, const float *b)
{
	float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
	return dx * dx + dy * dy + dz * dz;
}

extern "C" void mat4FromDecomposed(const DecomposedMat4 *d, Mat4 out)
{
	// Starts from identity so that absent parts need no work. Rotation has to come before scale,
	// which multiplies the rows in place. A part whose flag is clear is not read, so its field may
	// hold anything.
	identityMat4(out);
	if (d->hasRotation) {
		Mat3 rot;
		createMat3FromPYR(rot, d->pyr);
		for (int r = 0; r < 3; r++)
			memcpy(out[r], rot[r], sizeof(Vec3));
	}
	if (d->hasScale)
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				out[r][c] *= d->scale[r];
	if (d->hasTranslation)
		memcpy(out[3], d->translation, sizeof(Vec3));
}

// Splits m into parts, then proves the split by rebuilding the matrix and comparing it. d is
// filled in even when the result is false, so a caller must test the result before using it.
extern "C" bool mat4DecomposeExact(const Mat4 m, DecomposedMat4 *d)
{
	memset(d, 0, sizeof(*d));
	d->scale[0] = d->scale[1] = d->scale[2] = 1;
	bool identity = true;
	// The negated comparison makes a row with a NaN count as not identity. The limit applies to
	// the squared distance, so a row may be off by 1e-16; the comparison at the end still catches
	// a difference that matters.
	for (int r = 0; r < 3; r++)
		if (!(squaredDistance(m[r], kUnitRows[r]) <= 1e-32f))
			identity = false;
	if (!identity) {
		Mat3 rot;
		for (int r = 0; r < 3; r++)
			memcpy(rot[r], m[r], sizeof(Vec3));
		mat3NormalizeRowsGetScale(rot, d->scale);
		static const Vec3 kOnes = {1, 1, 1};
		// A scale close to 1 is dropped here. If that changes an element, the rebuilt matrix
		// differs and the function returns false.
		d->hasScale = !nearSameVec3(d->scale, kOnes);
		getMat3PYR(rot, d->pyr);
		d->hasRotation = true;
	}
	const float *t = m[3];
	if (!(t[0] * t[0] + t[1] * t[1] + t[2] * t[2] <= 1e-32f)) {
		memcpy(d->translation, t, sizeof(Vec3));
		d->hasTranslation = true;
	}
	Mat4 rebuilt;
	mat4FromDecomposed(d, rebuilt);
	// Compares all 12 floats with ==, which a NaN never satisfies, so such a matrix is sent as raw
	// floats.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 3; c++)
			if (!(rebuilt[r][c] == m[r][c]))
				return false;
	return true;
}

extern "C" void pktPutMat4Compressed(Packet *pak, const Mat4 m)
{
	DecomposedMat4 d;
	bool exact = mat4DecomposeExact(m, &d);
	pktPutBits(pak, 1, exact);
	if (!exact) {
		pktPutMat4(pak, m);
		return;
	}
	// All three presence bits precede the parts, and the reader takes them in this same order
	// before it reads a value.
	pktPutBits(pak, 1, d.hasTranslation);
	pktPutBits(pak, 1, d.hasRotation);
	pktPutBits(pak, 1, d.hasScale);
	if (d.hasTranslation)
		for (int i = 0; i < 3; i++)
			pktPutF32Half(pak, d.translation[i]);
	if (d.hasRotation)
		for (int i = 0; i < 3; i++)
			pktPutF32Half(pak, d.pyr[i]);
	if (d.hasScale)
		putFloats(pak, d.scale, 3);
}

extern "C" void pktGetMat4Compressed(Packet *pak, Mat4 m)
{
	if (!pktGetBits(pak, 1)) {
		pktGetMat4(pak, m);
		return;
	}
	DecomposedMat4 d;
	memset(&d, 0, sizeof(d));
	d.hasTranslation = pktGetBits(pak, 1) != 0;
	d.hasRotation = pktGetBits(pak, 1) != 0;
	d.hasScale = pktGetBits(pak, 1) != 0;
	if (d.hasTranslation)
		for (int i = 0; i < 3; i++)
			d.translation[i] = pktGetF32Half(pak);
	if (d.hasRotation)
		for (int i = 0; i < 3; i++)
			d.pyr[i] = pktGetF32Half(pak);
	if (d.hasScale)
		getFloats(pak, d.scale, 3);
	// m is tested only after every field was read, so a null destination leaves the packet at the
	// next field.
	if (m)
		mat4FromDecomposed(&d, m);
}

// ---- Four bytes -----------------------------------------------------------

extern "C" void pktPutU32Bytes(Packet *pak, uint32_t value)
{
	// 0x11223344 goes out as 0x44, 0x33, 0x22, 0x11.
	for (int i = 0; i < 4; i++)
		pktPutBits(pak, 8, (value >> (8 * i)) & 0xFF);
}

extern "C" uint32_t pktGetU32Bytes(Packet *pak)
{
	uint32_t value = 0;
	for (int i = 0; i < 4; i++)
		value |= pktGetBits(pak, 8) << (8 * i);
	return value;
}

// ---- Compressed byte blocks -----------------------------------------------

static uint32_t sZippedBytesLimit = 64u << 20;

extern "C" void pktSetZippedBytesLimit(uint32_t bytes)
{
	// Zero is taken literally: only blocks that declare an uncompressed length of 0 pass then.
	sZippedBytesLimit = bytes;
}

extern "C" uint32_t pktGetZippedBytesLimit(void)
{
	return sZippedBytesLimit;
}

extern "C" void pktPutCompressedBytes(Packet *pak, uint32_t uncompressedLength, uint32_t compressedLength, const void *data)
{
	pktPutBitsPacked(pak, compressedLength);
	pktPutBitsPacked(pak, uncompressedLength);
	pktPutBytes(pak, (int)compressedLength, data);
}

extern "C" void pktPutZippedBytes(Packet *pak, const void *data, uint32_t length)
{
	uLongf room = (uLongf)((double)length * 1.0125) + 12;
	uLong bound = compressBound(length);
	if (room < bound)
		room = bound; // the same stream; never too little room for it
	void *buf = hkMalloc(room);
	// room goes in as the buffer's capacity and comes back as the length of the stream, which is
	// what gets written.
	int ret = compress2((Bytef *)buf, &room, (const Bytef *)data, length, 5);
	if (HK_CHECK(ret == 0, "ret == 0", NULL))
		pktPutCompressedBytes(pak, length, (uint32_t)room, buf);
	hkFree(buf);
}

extern "C" void *pktGetCompressedBytes_dbg(Packet *pak, uint32_t *compressedLength, uint32_t *uncompressedLength,
	const char *file, int line)
{
	uint32_t zlen = pktGetBitsPacked(pak);
	uint32_t len = pktGetBitsPacked(pak);
	// Cleared before the first check, so each failing return leaves both lengths at 0.
	if (compressedLength)
		*compressedLength = 0;
	if (uncompressedLength)
		*uncompressedLength = 0;
	// Tested while still unsigned, before the cast to int below could turn a huge length negative.
	if (zlen > (uint32_t)PACKET_MAX_SIZE) {
		pktGetBytesTemp(pak, -1); // the read error
		return NULL;
	}
	const void *bytes = pktGetBytesTemp(pak, (int)zlen);
	if (!bytes || pak->error_occurred)
		return NULL;
	// An empty block still gets one byte, so null means failure and nothing else.
	void *copy = memTrackMalloc(zlen ? zlen : 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(copy, bytes, zlen);
	if (compressedLength)
		*compressedLength = zlen;
	if (uncompressedLength)
		*uncompressedLength = len;
	return copy;
}

// Bad content in a zipped block: the error flag (asserted only in
// development mode on a packet without a link).
static void *zippedBytesError(Packet *pak, const char *why)
{
	pktSetErrorOccurred(pak, why);
	return NULL;
}

extern "C" void *pktGetZippedBytes_dbg(Packet *pak, uint32_t *length, const char *file, int line)
{
	if (length)
		*length = 0;
	uint32_t zlen, len;
	void *zipped = pktGetCompressedBytes_dbg(pak, &zlen, &len, file, line);
	if (!zipped)
		return NULL;
	// Checked before the allocation, so a short packet cannot demand a huge buffer. 0xFFFFFFFF is
	// refused separately because the limit may be set that high and len + 1 would wrap to 0 where
	// size_t has 32 bits.
	if (len > sZippedBytesLimit || len == 0xFFFFFFFFu) {
		hkFree(zipped);
		return zippedBytesError(pak, "declared length above the limit");
	}
	uint8_t *out = (uint8_t *)memTrackMalloc((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	out[len] = 0;
	// Offers uncompress len bytes, not len + 1, which keeps the NUL at out[len] intact.
	uLongf got = len;
	int ret = uncompress(out, &got, (const Bytef *)zipped, zlen);
	hkFree(zipped);
	// A stream shorter than declared inflates with Z_OK, and only got reveals it.
	if (ret != Z_OK || got != len) {
		hkFree(out);
		return zippedBytesError(pak, "stream does not inflate to its declared length");
	}
	if (length)
		*length = len;
	return out;
}

// ---- Quantizers -----------------------------------------------------------

static uint32_t clampCode(float code, int bits)
{
	float top = (float)(((uint64_t)1 << bits) - 1);
	// Written as a negation so that a NaN also becomes code 0.
	if (!(code >= 0))
		return 0;
	// The upper end of a range scales to 2^bits, one past the last code: at 8 bits, 256 becomes
	// 255.
	if (code > top)
		code = top;
	return (uint32_t)code;
}

extern "C" uint32_t quantizeQuatElem(float qelem, int bits)
{
	assert(((float)fabs((double)(qelem))) <= 1.0f);
	// Codes are spaced evenly in the angle asin(qelem), not in the element. At 8 bits, 0.5 gives
	// (pi/6 + pi/2) * 256 / pi = 170.67, cut to 170, which reads back as about 0.493.
	float a = asinf(qelem);
	return clampCode((a + HK_HALFPI) * (float)((uint64_t)1 << bits) / HK_PI, bits);
}

extern "C" float unquantizeQuatElem(uint32_t code, int bits)
{
	float a = (float)code * HK_PI / (float)((uint64_t)1 << bits) - HK_HALFPI;
	if (a < -HK_HALFPI)
		a = -HK_HALFPI;
	if (a > HK_HALFPI - 0.00001f)
		a = HK_HALFPI;
	// Absorbs float rounding around the middle code, so zero comes back as exactly 0.
	if (fabsf(a) < 0.00001f)
		a = 0;
	return sinf(a);
}

extern "C" uint32_t quantizeQuatElemSmall(float qelem, int bits)
{
	assert(((float)fabs((double)(qelem))) <= 0.7072f);
	float a = asinf(qelem);
	// The angle spans only -pi/4 to pi/4, so each code covers half the step of quantizeQuatElem.
	// This one rounds to nearest: at 8 bits, 0.5 gives 213.33, code 213, and reads back as about
	// 0.498.
	float code = (a + HK_PI / 4) * (float)((uint64_t)1 << bits) * 2 / HK_PI;
	return clampCode(floorf(code + 0.5f), bits);
}

extern "C" float unquantizeQuatElemSmall(uint32_t code, int bits)
{
	float a = (float)code * HK_HALFPI / (float)((uint64_t)1 << bits) - HK_PI / 4;
	if (a < -HK_PI / 4)
		a = -HK_PI / 4;
	if (a > HK_PI / 4 - 0.00001f)
		a = HK_PI / 4;
	if (fabsf(a) < 0.00001f)
		a = 0;
	return sinf(a);
}

extern "C" uint32_t quantizeAngle(float angle, int bits)
{
	angle = wrapAngle(angle);
	// At 8 bits an angle of 0 maps to 128, and pi maps to 256, which is clamped to 255.
	return clampCode((angle + HK_PI) * (float)((uint64_t)1 << bits) / HK_TWOPI, bits);
}

extern "C" float unquantizeAngle(uint32_t code, int bits)
{
	return (float)code * HK_TWOPI / (float)((uint64_t)1 << bits) - HK_PI;
}

extern "C" int packFixed6(float x)
{
	// The cast cuts toward zero: 1.5 becomes 8388608 + 96, and 0.01 becomes the bare bias. Codes
	// stay non-negative down to x = -131072.
	return 8388608 + (int)(x * 64);
}

extern "C" float unpackFixed6(int code)
{
	return (float)(code - 8388608) / 64;
}

extern "C" float roundToFixed6(float x)
{
	// Gives a sender the value its peer will unpack: 0.1 becomes 6/64 = 0.09375.
	return unpackFixed6(packFixed6(x));
}
