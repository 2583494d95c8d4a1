// Packing helpers: half-number floats, compact matrices, quantizers, fixed
// point and zipped byte blocks, byte for byte where the form is fixed.
#include "hk_test.h"

#include <math.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "memtrack.h"
#include "packetutil.h"

// Checks the packing helpers in two ways: values must survive a write and read through one packet,
// and where the layout is fixed the written bytes must match a literal list or a packet built from
// simpler calls. Byte checks use packets without verify data, so the body holds nothing but the
// fields. Reads follow the order of the writes, and pktEnd then confirms that nothing is left
// over. Each test that uses packets runs hearthkitDoAutoRuns first and frees its packets itself.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

Packet *plainPacket()
{
	Packet *pak = pktCreateTemp(NULL); // no verify bytes: the bodies as they are
	return pak;
}

std::vector<uint8_t> bytesOf(const Packet *pak)
{
	return std::vector<uint8_t>(pak->data, pak->data + pak->size);
}

// Gives the float in the machine's own byte order, which is how the raw form is expected in the
// packet.
std::vector<uint8_t> f32Bytes(float f)
{
	uint8_t b[4];
	memcpy(b, &f, 4);
	return std::vector<uint8_t>(b, b + 4);
}

} // namespace

TEST(PacketUtil, HalfNumberFloats)
{
	hearthkitDoAutoRuns();
	struct Case {
		float x;
		std::vector<uint8_t> bytes; // each bits 1 takes a byte
	};
	std::vector<uint8_t> f03 = {0};
	for (uint8_t b : f32Bytes(0.3f))
		f03.push_back(b);
	std::vector<uint8_t> big = {0};
	for (uint8_t b : f32Bytes(3e9f))
		big.push_back(b);
	// A leading 1 marks the half-number form: a sign byte, then twice the magnitude as a packed
	// integer. 2.5 doubles to 5, and 5 packs to the single byte 20, which is 5 << 2. A leading 0
	// means the four raw float bytes follow.
	const Case cases[] = {
		{2.5f, {1, 0, 20}},  // packed 5
		{0.3f, f03},         // not a half number
		{-1.0f, {1, 1, 8}},  // packed 2
		{0.0f, {1, 0, 0}},
		{-0.5f, {1, 1, 4}},
		{3e9f, big},         // 2x beyond the 32-bit range
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.x);
		Packet *pak = plainPacket();
		pktPutF32Half(pak, c.x);
		EXPECT_EQ(bytesOf(pak), c.bytes);
		EXPECT_EQ(pktGetF32Half(pak), c.x);
		EXPECT_TRUE(pktEnd(pak));
		pktFree(&pak);
	}
}

TEST(PacketUtil, Quantizers)
{
	// The codes are even steps of the arcsine, not of the value. With 8 bits, 1.0 lies at the far
	// end, step 256, and has to give 255, the last code that fits; this is why 1.0 does not come
	// back exactly while -1.0 and 0 do.
	EXPECT_EQ(quantizeQuatElem(1.0f, 8), 255u);
	EXPECT_EQ(quantizeQuatElem(-1.0f, 8), 0u);
	EXPECT_EQ(unquantizeQuatElem(0, 8), -1.0f);
	EXPECT_EQ(unquantizeQuatElem(0, 12), -1.0f);
	EXPECT_EQ(unquantizeQuatElem(128, 8), 0.0f); // the middle is exactly 0
	EXPECT_EQ(quantizeAngle(HK_PI, 10), 1023u);
	EXPECT_EQ(quantizeAngle(-HK_PI + 0.001f, 10), 0u);
	EXPECT_EQ(quantizeAngle(3 * HK_PI / 2 + 0.003f, 10), 256u); // wrapped to just above -pi/2
	// 1024 codes cover a full turn from -pi, so code 256 is a quarter turn up: -pi + pi/2 = -pi/2.
	EXPECT_NEAR(unquantizeAngle(256, 10), -HK_HALFPI, 1e-6);
	EXPECT_EQ(quantizeQuatElemSmall(0.7071f, 8), 255u);
	EXPECT_EQ(quantizeQuatElemSmall(-0.7071f, 8), 0u);
	EXPECT_EQ(unquantizeQuatElemSmall(128, 8), 0.0f);
	for (float v : {-0.9f, -0.3f, 0.1f, 0.55f, 0.99f}) {
		SCOPED_TRACE(v);
		float step = HK_PI / 4096; // in the angle domain
		// The error is measured after asinf because the step is constant only there; near 1 the
		// same step is a much smaller change in the value itself.
		EXPECT_NEAR(asinf(unquantizeQuatElem(quantizeQuatElem(v, 12), 12)), asinf(v), step * 1.01f);
		if (fabsf(v) <= 0.7072f) {
			EXPECT_NEAR(asinf(unquantizeQuatElemSmall(quantizeQuatElemSmall(v, 12), 12)), asinf(v), step);
		}
	}
	HkAssertRecorder rec;
	quantizeQuatElem(1.5f, 8);
	// The recorder is asked for the text of the failed condition, so rewording the check inside
	// the quantizer makes this expectation fail.
	EXPECT_TRUE(rec.raised("((float)fabs((double)(qelem))) <= 1.0f"));
	quantizeQuatElemSmall(0.8f, 8);
	EXPECT_TRUE(rec.raised("((float)fabs((double)(qelem))) <= 0.7072f"));

	// Fixed point keeps 6 fraction bits on an offset of 8388608: 1.0 adds 64, -0.5 subtracts 32,
	// and an excess of 96 reads back as 96 / 64 = 1.5.
	EXPECT_EQ(packFixed6(1.0f), 8388608 + 64);
	EXPECT_EQ(packFixed6(-0.5f), 8388608 - 32);
	EXPECT_EQ(unpackFixed6(8388608 + 96), 1.5f);
	// 0.01 * 64 is 0.64, which drops to 0 instead of rounding up to 1/64. 2.03125 is 130/64, so it
	// passes unchanged.
	EXPECT_EQ(roundToFixed6(0.01f), 0.0f);
	EXPECT_EQ(roundToFixed6(2.03125f), 2.03125f);
}

TEST(PacketUtil, CompactMatrices)
{
	hearthkitDoAutoRuns();
	// Identity: exact, nothing present.
	Mat4 m;
	identityMat4(m);
	Packet *pak = plainPacket();
	pktPutMat4Compressed(pak, m);
	// The first 1 selects the decomposed form, and the three zeros say that translation, rotation
	// and scale are absent.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{1, 0, 0, 0}));
	Mat4 back;
	// The filler makes any element the reader leaves unwritten show up in the memcmp.
	memset(back, 0x55, sizeof(back));
	pktGetMat4Compressed(pak, back);
	EXPECT_EQ(memcmp(back, m, sizeof(m)), 0);
	pktFree(&pak);

	// Built from a decomposition: rebuilt bit for bit on the other side.
	DecomposedMat4 d = {};
	d.pyr[0] = 0.5f;
	d.pyr[1] = -1.0f;
	d.pyr[2] = 1.5f;
	d.hasRotation = true;
	d.translation[0] = 10.5f;
	d.translation[2] = -3.0f;
	d.hasTranslation = true;
	d.scale[0] = 2;
	d.scale[1] = 3;
	d.scale[2] = 0.25f;
	d.hasScale = true;
	// Building m with mat4FromDecomposed ensures that some decomposition reproduces it exactly,
	// which the compact form depends on.
	mat4FromDecomposed(&d, m);
	DecomposedMat4 check;
	ASSERT_TRUE(mat4DecomposeExact(m, &check));
	EXPECT_TRUE(check.hasRotation && check.hasScale && check.hasTranslation);
	{
		pak = plainPacket();
		pktPutMat4Compressed(pak, m);
		EXPECT_EQ(pak->data[0], 1);
		EXPECT_LT(pak->size, 1 + 12 * 4);
		memset(back, 0, sizeof(back));
		pktGetMat4Compressed(pak, back);
		EXPECT_EQ(memcmp(back, m, sizeof(m)), 0);
		EXPECT_TRUE(pktEnd(pak));
		pktFree(&pak);
	}
	// A pure translation is always exact.
	identityMat4(m);
	m[3][0] = 4;
	m[3][1] = -2.5f;
	pak = plainPacket();
	pktPutMat4Compressed(pak, m);
	// After the form byte come the three presence flags, translation first, and then x, y and z as
	// half-number floats: 4 doubles to 8 and packs to 32, -2.5 has sign 1 and packs 5 to 20, and
	// the zero z still takes three bytes.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{1, 1, 0, 0, 1, 0, 32, 1, 1, 20, 1, 0, 0}));
	pktGetMat4Compressed(pak, back);
	EXPECT_EQ(memcmp(back, m, sizeof(m)), 0);
	pktFree(&pak);

	// A tiny shear fails the exact decomposition: 12 floats.
	identityMat4(m);
	m[1][0] = 1e-3f;
	m[3][2] = 7;
	pak = plainPacket();
	pktPutMat4Compressed(pak, m);
	ASSERT_EQ(pak->size, 1 + 12 * 4);
	EXPECT_EQ(pak->data[0], 0);
	std::vector<uint8_t> want = {0};
	// Three columns of each row are sent; the fourth column, 0 0 0 1 in this matrix, is not part
	// of the bytes.
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 3; c++)
			for (uint8_t b : f32Bytes(m[r][c]))
				want.push_back(b);
	EXPECT_EQ(bytesOf(pak), want);
	pktGetMat4Compressed(pak, back);
	EXPECT_EQ(memcmp(back, m, sizeof(m)), 0);
	pktFree(&pak);
}

TEST(PacketUtil, VectorsAndFourBytes)
{
	hearthkitDoAutoRuns();
	Packet *pak = pktCreateTemp(NULL);
	// Verify data is switched on before the first write, so writes and reads agree about it for
	// the whole packet.
	pak->has_verify_data = 1;
	const Vec3 v3 = {1, -2, 3.5f};
	const Quat q = {0, 0.5f, 0, -0.5f};
	const int iv[3] = {-1, 7, 1 << 30};
	Mat4 m;
	identityMat4(m);
	m[3][1] = 9;
	pktPutVec3(pak, v3);
	pktPutQuat(pak, q);
	pktPutIVec3(pak, iv);
	pktPutMat4(pak, m);
	pktPutU32Bytes(pak, 0x11223344);
	pktPutQuat(pak, q);
	pktPutMat4(pak, m);
	Vec3 v3b;
	Quat qb;
	int ivb[3];
	Mat4 mb;
	pktGetVec3(pak, v3b);
	pktGetQuat(pak, qb);
	pktGetIVec3(pak, ivb);
	pktGetMat4(pak, mb);
	EXPECT_EQ(memcmp(v3b, v3, sizeof(v3)), 0);
	EXPECT_EQ(memcmp(qb, q, sizeof(q)), 0);
	EXPECT_EQ(memcmp(ivb, iv, sizeof(iv)), 0);
	EXPECT_EQ(memcmp(mb, m, sizeof(m)), 0);
	EXPECT_EQ(pktGetU32Bytes(pak), 0x11223344u);
	pktGetQuat(pak, NULL); // read and dropped
	pktGetMat4(pak, NULL);
	// This holds only if the two reads into NULL still moved past their fields.
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_FALSE(pak->error_occurred);
	pktFree(&pak);

	pak = plainPacket();
	pktPutU32Bytes(pak, 0x11223344);
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
	pktFree(&pak);
}

TEST(PacketUtil, ZippedBytes)
{
	hearthkitDoAutoRuns();
	std::string text;
	for (int i = 0; i < 200; i++)
		text += "repeated words, ";
	Packet *pak = plainPacket();
	pktPutZippedBytes(pak, text.data(), (uint32_t)text.size()); // stored without a NUL
	// compressBound gives the worst case; compress2 then lowers zlen to the real length. The
	// vector stays larger than the stream, so later uses must go by zlen, not z.size().
	uLongf zlen = compressBound(text.size());
	std::vector<uint8_t> z(zlen);
	ASSERT_EQ(compress2(z.data(), &zlen, (const Bytef *)text.data(), text.size(), 5), Z_OK);
	// Packed lengths, then the level-5 stream as a bytes field.
	Packet *want = plainPacket();
	pktPutBitsPacked(want, (uint32_t)zlen);
	pktPutBitsPacked(want, (uint32_t)text.size());
	pktPutBytesRaw(want, z.data(), (int)zlen);
	EXPECT_EQ(bytesOf(pak), bytesOf(want));
	pktFree(&want);

	uint32_t len = 0;
	char *out = (char *)pktGetZippedBytes(pak, &len);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(len, text.size());
	EXPECT_EQ(out[len], 0); // NUL-terminated though the data was not
	EXPECT_EQ(std::string(out, len), text);
	// The caller owns the returned block and releases it with hkFree.
	hkFree(out);
	EXPECT_FALSE(pak->error_occurred);
	pktFree(&pak);

	// Empty data round trip.
	pak = plainPacket();
	pktPutZippedBytes(pak, "", 0);
	out = (char *)pktGetZippedBytes(pak, &len);
	// An empty block still yields an allocation holding just the NUL, so a null result can be read
	// as a refusal.
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(out[0], 0);
	hkFree(out);
	pktFree(&pak);

	// Refused blocks: null, length 0 and the error flag.
	struct Bad {
		const char *what;
		uint32_t declared;
		bool corrupt;
	};
	// The declared length must match the inflated 3200 bytes exactly, so one byte either way is
	// refused. 0xFFFFFFFF matters because adding room for the NUL would wrap a 32-bit size to 0.
	const Bad bads[] = {
		{"above the limit", (64u << 20) + 1, false},
		{"length + 1 wraps", 0xFFFFFFFFu, false},
		{"longer than the stream", (uint32_t)text.size() + 1, false},
		{"shorter than the stream", (uint32_t)text.size() - 1, false},
		{"damaged stream", (uint32_t)text.size(), true},
	};
	for (const Bad &b : bads) {
		SCOPED_TRACE(b.what);
		HkAssertRecorder rec;
		std::vector<uint8_t> zz(z.begin(), z.begin() + zlen);
		if (b.corrupt)
			zz[zz.size() / 2] ^= 0x5A;
		pak = plainPacket();
		// The arguments run unzipped length, then zipped length, the reverse of their order in the
		// packet.
		pktPutCompressedBytes(pak, b.declared, (uint32_t)zz.size(), zz.data());
		// A nonzero start value proves that the refusal itself sets the length to 0.
		len = 77;
		EXPECT_EQ(pktGetZippedBytes(pak, &len), nullptr);
		EXPECT_EQ(len, 0u);
		EXPECT_TRUE(pak->error_occurred);
		pktFree(&pak);
	}
	// From a link: refused without an assertion.
	{
		HkAssertRecorder rec;
		NetLink link;
		memset(&link, 0, sizeof(link));
		pak = pktCreateRaw(&link);
		pktPutCompressedBytes(pak, 0xFFFFFFFFu, (uint32_t)zlen, z.data());
		EXPECT_EQ(pktGetZippedBytes(pak, &len), nullptr);
		EXPECT_TRUE(pak->error_occurred);
		EXPECT_EQ(rec.count(), 0);
		pktFree(&pak);
	}
	// The limit is settable.
	pktSetZippedBytesLimit(100);
	pak = plainPacket();
	pktPutZippedBytes(pak, text.data(), (uint32_t)text.size());
	EXPECT_EQ(pktGetZippedBytes(pak, &len), nullptr);
	pktFree(&pak);
	// The limit outlives the packet, so it has to go back to 64 MB before the tests that follow
	// read larger blocks.
	pktSetZippedBytesLimit(64u << 20);
	EXPECT_EQ(pktGetZippedBytesLimit(), 64u << 20);

	// The compressed bytes alone.
	pak = plainPacket();
	pktPutZippedBytes(pak, text.data(), (uint32_t)text.size());
	uint32_t zl = 0, ul = 0;
	// This returns the stream still zipped, along with both lengths, and the caller frees it as
	// well.
	void *raw = pktGetCompressedBytes(pak, &zl, &ul);
	ASSERT_NE(raw, nullptr);
	EXPECT_EQ(zl, (uint32_t)zlen);
	EXPECT_EQ(ul, text.size());
	EXPECT_EQ(memcmp(raw, z.data(), zl), 0);
	hkFree(raw);
	pktFree(&pak);
}
