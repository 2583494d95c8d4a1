// Packets without a link: little-endian bits, bytes and strings, and reads
// past the end.
#include "hk_test.h"

#include <string.h>

#include <vector>

#include "hk_asserthook.h"
#include "packet.h"

// Checks packets byte by byte, in the plain form and in verify mode, where a field starts with a
// type byte and, for counted kinds, a 32-bit count. Writes go to the end of the packet and reads
// move a separate cursor, so a test can fill a packet and read it back without rewinding. Failed
// reads set error_occurred and move the cursor to the end; whether they also assert or close a
// link depends on the link and on assert_on_error. HkAssertRecorder collects assertions so that a
// test can go on and inspect them. Links are zeroed structs on the stack with no connection behind
// them.
extern "C" void hearthkitDoAutoRuns(void);

TEST(Packet, WritesLittleEndianFieldsAndReadsThemBack)
{
	hearthkitDoAutoRuns();
	Packet *pak = pktCreateTemp(NULL);
	pktPutBits(pak, 8, 0x1FF);       // masked to 0xFF
	pktPutBits(pak, 32, 0x04030201);
	pktPutBits(pak, 26, 0xFFFFFFFF); // four bytes, masked
	pktPutString(pak, "hi");
	pktPutString(pak, NULL);
	pktPutBytes(pak, 3, "xyz");
	// The sizes add up as 1 + 4 + 4 + 3 + 1 + 3 = 16. A null string is stored as a lone NUL, so it
	// reads back as "" and cannot be told from an empty one.
	const uint8_t expect[] = {0xFF, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0x03, 'h', 'i', 0, 0, 'x', 'y', 'z'};
	ASSERT_EQ(pktGetSize(pak), (int)sizeof(expect));
	EXPECT_EQ(memcmp(pak->data, expect, sizeof(expect)), 0);
	EXPECT_EQ(pktGetBits(pak, 8), 0xFFu);
	EXPECT_EQ(pktGetBits(pak, 32), 0x04030201u);
	EXPECT_EQ(pktGetBits(pak, 26), 0x03FFFFFFu);
	EXPECT_STREQ(pktGetStringTemp(pak), "hi");
	EXPECT_STREQ(pktGetStringTemp(pak), "");
	EXPECT_EQ(memcmp(pktGetBytesTemp(pak, 3), "xyz", 3), 0);
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_FALSE(pak->error_occurred);

	// Growth past the first capacity keeps what was written.
	std::vector<uint8_t> big(5000, 0xAB);
	// A temporary packet starts with 1024 bytes, so this write must move the buffer. The 16 bytes
	// before it have been read already, which leaves exactly 5000.
	pktPutBytes(pak, (int)big.size(), big.data());
	EXPECT_EQ(pktGetRemaining(pak), 5000);
	EXPECT_EQ(memcmp(pktGetBytesTemp(pak, 5000), big.data(), big.size()), 0);
	pktFree(&pak);
	EXPECT_EQ(pak, nullptr);
	// pktFree cleared the pointer, so a second call gets null and must do nothing.
	pktFree(&pak);
}

TEST(Packet, ReadsPastTheEndSetTheFlagAndGiveEmptyValues)
{
	uint8_t bytes[] = {1, 2, 'a', 'b'};
	HkAssertRecorder rec;
	struct Case {
		const char *what;
		int read; // 0 bits 32, 1 bytes 5, 2 string without NUL, 3 temp bytes 5
	};
	const Case cases[] = {{"bits", 0}, {"bytes", 1}, {"string", 2}, {"temp bytes", 3}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Packet *pak = pktCreateWithData(bytes, sizeof(bytes));
		// The string case starts at 'a', where only "ab" is left and no NUL follows.
		pak->idx = c.read == 2 ? 2 : 0;
		char out[8] = "keep";
		switch (c.read) {
		// The four bytes 01 02 61 62 are just enough for one 32-bit read, giving 0x62610201; the
		// next read is the one that fails.
		case 0: EXPECT_EQ(pktGetBits(pak, 32), 0x62610201u); EXPECT_EQ(pktGetBits(pak, 8), 0u); break;
		// A failed pktGetBytes leaves the caller's buffer as it was, so callers must check the
		// flag before using it.
		case 1: pktGetBytes(pak, 5, out); EXPECT_STREQ(out, "keep"); break;
		case 2: EXPECT_STREQ(pktGetStringTemp(pak), ""); break;
		case 3: EXPECT_EQ(pktGetBytesTemp(pak, 5), nullptr); break;
		}
		EXPECT_TRUE(pak->error_occurred);
		EXPECT_EQ(pak->idx, pak->size);
		EXPECT_TRUE(pktEnd(pak));
		EXPECT_FALSE(pktCheckRemaining(pak, 1));
		pktFree(&pak);
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0); // no read-error assertion without the flag
	EXPECT_EQ(bytes[0], 1);                        // a caller's buffer is not freed
}

// ---- Wire forms -----------------------------------------------------------

#include <math.h>

#include <string>

#include "hk_guardpage.h"
#include "memtrack.h"
#include "netlink.h"
#include "file.h"
#include "netprivate.h"
#include "netprivate_h_ast.h"
#include "packetutil.h"

namespace {

std::vector<uint8_t> bytesOf(const Packet *pak, int from = 0)
{
	return std::vector<uint8_t>(pak->data + from, pak->data + pak->size);
}

// Sets the mode by hand, so the expected bytes do not depend on the default for new packets.
Packet *tempPacket(bool verify)
{
	Packet *pak = pktCreateTemp(NULL);
	pak->has_verify_data = verify;
	return pak;
}

// Marked connected so that a test can see a read error close it. Tests that need a fresh
// disconnect reason make a new link or clear the field.
NetLink makeLink(int flags, int id = 7)
{
	NetLink link;
	memset(&link, 0, sizeof(link));
	link.flags = flags;
	link.ID = id;
	link.connected = 1;
	return link;
}

} // namespace

// The value is shifted left by two and the low two bits of the first byte tell how much follows:
// 0, 1, 2 or 4 more bytes. For 300 that is 300 * 4 + 1 = 1201 = 0x04B1, stored as 177, 4.
TEST(PacketWire, PackedUnsignedTakesOneToFiveBytes)
{
	hearthkitDoAutoRuns();
	struct Case {
		uint32_t value;
		std::vector<uint8_t> plain;
	};
	// The values sit on both sides of each size step: 6 bits fit one byte, 14 bits two, 22 bits
	// three, and anything larger takes five.
	const Case cases[] = {
		{5, {20}},
		{63, {252}},
		{64, {1, 1}},
		{300, {177, 4}},
		{16383, {253, 255}},
		{16384, {2, 0, 1}},
		{100000, {130, 26, 6}},
		{4194303, {254, 255, 255}},
		{4194304, {3, 0, 0, 1, 0}},
		{0xFFFFFFFFu, {255, 255, 255, 255, 3}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		Packet *pak = tempPacket(false);
		pktPutBitsPacked(pak, c.value);
		EXPECT_EQ(bytesOf(pak), c.plain);
		EXPECT_EQ(pktGetBitsPacked(pak), c.value);
		EXPECT_TRUE(pktEnd(pak));
		pktFree(&pak);

		// Verify mode: the first byte as bits 8, the extension as its own field.
		pak = tempPacket(true);
		pktPutBitsPacked(pak, c.value);
		std::vector<uint8_t> want = {1, 8, 0, 0, 0, c.plain[0]};
		// Bits in the extension for each tag. The last is 26 because 6 bits are already in the
		// first byte and 6 + 26 = 32; 26 bits still fill four bytes.
		static const int kExtra[4] = {0, 8, 16, 26};
		int extra = kExtra[c.plain[0] & 3];
		// Tag 0 writes no second field at all, not even a type byte.
		if (extra) {
			want.insert(want.end(), {1, (uint8_t)extra, 0, 0, 0});
			want.insert(want.end(), c.plain.begin() + 1, c.plain.end());
		}
		EXPECT_EQ(bytesOf(pak), want);
		EXPECT_EQ(pktGetBitsPacked(pak), c.value);
		EXPECT_FALSE(pak->error_occurred);
		pktFree(&pak);
	}

	// A protocol-1 link carries plain bits 32 instead.
	NetLink link = makeLink(0);
	link.protocol = 1;
	Packet *pak = pktCreateRaw(&link);
	pak->has_verify_data = 0;
	pktPutBitsPacked(pak, 300);
	// 300 is 0x12C, so the low byte is 44 and the next is 1, with no tag bits.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{44, 1, 0, 0}));
	EXPECT_EQ(pktGetBitsPacked(pak), 300u);
	pktFree(&pak);
}

// One packet of every field kind: the bytes each writes in both modes, then
// everything read back.
TEST(PacketWire, EveryFieldKindInBothModes)
{
	hearthkitDoAutoRuns();
	const float f32 = -2.5f;
	const double f64 = 1e300; // a finite double beyond the single range
	uint8_t f32b[4], f64b[8];
	memcpy(f32b, &f32, 4);
	memcpy(f64b, &f64, 8);
	struct Field {
		const char *what;
		void (*put)(Packet *);
		std::vector<uint8_t> plain, verify;
	};
	// The lambdas below become plain function pointers and so cannot capture locals; statics can
	// be used without a capture.
	static const float sF32 = f32;
	static const double sF64 = f64;
	// The verify column shows the type bytes: 1 bits, 2 F32, 3 bytes, 4 string, 5 bits64, and 6
	// for F64, filled in by the loop. Bit fields count bits and byte fields count bytes; floats
	// and strings carry no count. A zero count leaves just the type byte. Raw writes add nothing
	// in either mode, so their reader must know the length.
	const Field fields[] = {
		{"bits 8 of 7", [](Packet *p) { pktPutBits(p, 8, 7); }, {7}, {1, 8, 0, 0, 0, 7}},
		{"bits 0", [](Packet *p) { pktPutBits(p, 0, 5); }, {}, {1}},
		{"bits 26", [](Packet *p) { pktPutBits(p, 26, 0xFFFFFFFF); }, {255, 255, 255, 3}, {1, 26, 0, 0, 0, 255, 255, 255, 3}},
		{"bits 32", [](Packet *p) { pktPutBits(p, 32, 0x04030201); }, {1, 2, 3, 4}, {1, 32, 0, 0, 0, 1, 2, 3, 4}},
		{"bool", [](Packet *p) { pktPutBool(p, 42); }, {1}, {1, 1, 0, 0, 0, 1}},
		{"bits64 40", [](Packet *p) { pktPutBits64(p, 40, 0xFF0102030405ull); }, {5, 4, 3, 2, 1}, {5, 40, 0, 0, 0, 5, 4, 3, 2, 1}},
		{"bits64 64", [](Packet *p) { pktPutBits64(p, 64, 0x8000000000000001ull); }, {1, 0, 0, 0, 0, 0, 0, 0x80},
			{5, 64, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80}},
		{"F32", [](Packet *p) { pktPutF32(p, sF32); }, {f32b[0], f32b[1], f32b[2], f32b[3]},
			{2, f32b[0], f32b[1], f32b[2], f32b[3]}},
		{"F64", [](Packet *p) { pktPutF64(p, sF64); }, std::vector<uint8_t>(f64b, f64b + 8), {}},
		{"bytes 0", [](Packet *p) { pktPutBytes(p, 0, ""); }, {}, {3}},
		{"bytes 3", [](Packet *p) { pktPutBytes(p, 3, "abc"); }, {'a', 'b', 'c'}, {3, 3, 0, 0, 0, 'a', 'b', 'c'}},
		{"string", [](Packet *p) { pktPutString(p, "hi"); }, {'h', 'i', 0}, {4, 'h', 'i', 0}},
		{"null string", [](Packet *p) { pktPutString(p, NULL); }, {0}, {4, 0}},
		{"raw", [](Packet *p) { pktPutBytesRaw(p, "xy", 2); pktPutTextRaw(p, "z"); }, {'x', 'y', 'z'}, {'x', 'y', 'z'}},
	};
	for (const Field &f : fields) {
		SCOPED_TRACE(f.what);
		for (int verify = 0; verify < 2; verify++) {
			Packet *pak = tempPacket(verify);
			f.put(pak);
			std::vector<uint8_t> want = verify ? f.verify : f.plain;
			if (verify && !strcmp(f.what, "F64")) {
				// The table leaves the F64 verify form empty, and it is built here from the type
				// byte and the eight value bytes.
				want = {6};
				want.insert(want.end(), f64b, f64b + 8);
			}
			EXPECT_EQ(bytesOf(pak), want) << "verify " << verify;
			pktFree(&pak);
		}
	}

	for (int verify = 0; verify < 2; verify++) {
		SCOPED_TRACE(verify ? "verify" : "plain");
		HkAssertRecorder rec;
		Packet *pak = tempPacket(verify);
		for (const Field &f : fields)
			f.put(pak);
		// The inner packet stays plain even inside a verify packet, and the read below expects its
		// own mode to come back with it.
		Packet *inner = tempPacket(false);
		pktPutBits(inner, 16, 0xBEEF);
		pktPutPacket(pak, inner);
		pktPutPacket(pak, NULL);
		pktPutBytes(pak, 0, ""); // a zero-count field last
		EXPECT_EQ(pktGetBits(pak, 8), 7u);
		EXPECT_EQ(pktGetBits(pak, 0), 0u);
		EXPECT_EQ(pktGetBits(pak, 26), 0x03FFFFFFu);
		EXPECT_EQ(pktGetBits(pak, 32), 0x04030201u);
		EXPECT_EQ(pktGetBool(pak), 1);
		// Bits above the given width are dropped on writing, so the leading FF of the value is
		// gone.
		EXPECT_EQ(pktGetBits64(pak, 40), 0xFF0102030405ull & 0xFFFFFFFFFFull);
		EXPECT_EQ(pktGetBits64(pak, 64), 0x8000000000000001ull);
		EXPECT_EQ(pktGetF32(pak), f32);
		EXPECT_EQ(pktGetF64(pak), f64); // returned as sent
		pktGetBytes(pak, 0, NULL);
		char abc[4] = {};
		pktGetBytes(pak, 3, abc);
		EXPECT_STREQ(abc, "abc");
		int len = -1;
		EXPECT_STREQ(pktGetStringTempAndLength(pak, &len), "hi");
		EXPECT_EQ(len, 2);
		// The null string comes back as an allocated "", which the caller must free.
		char *empty = pktMallocString(pak);
		EXPECT_STREQ(empty, "");
		hkFree(empty);
		char raw[4] = {};
		// Looking at the remaining data does not move the cursor, so the three bytes are skipped
		// by hand below.
		memcpy(raw, pktGetRemainingData(pak, &len), 3);
		EXPECT_STREQ(raw, "xyz");
		pak->idx += 3; // raw bytes carry no prefix
		Packet *got = pktGetPacketTemp(pak);
		EXPECT_FALSE(got->has_verify_data);
		// The embedded packet borrows its bytes, so it is freed while the outer packet is still
		// alive.
		EXPECT_TRUE(got->data_not_owned);
		EXPECT_EQ(pktGetBits(got, 16), 0xBEEFu);
		pktFree(&got);
		// A null packet is read back as an empty packet, not as null, and still has to be freed.
		got = pktGetPacketTemp(pak);
		EXPECT_EQ(pktGetSize(got), 0);
		pktFree(&got);
		// A zero-length read at the very end is valid and gives a non-null pointer; null is kept
		// for a failed read.
		EXPECT_NE(pktGetBytesTemp(pak, 0), nullptr);
		EXPECT_TRUE(pktEnd(pak));
		EXPECT_FALSE(pak->error_occurred);
		EXPECT_EQ(rec.count(), 0);
		pktFree(&pak);
		pktFree(&inner);
	}
}

TEST(PacketWire, FloatRangeChecks)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	Packet *pak = tempPacket(false);
	pktPutF64(pak, 1e300);
	// The smallest double above zero in size, so tiny values must not be taken for range errors
	// either.
	pktPutF64(pak, -5e-324);
	EXPECT_EQ(rec.count(), 0); // finite doubles are not errors
	pktPutF64(pak, INFINITY);
	EXPECT_TRUE(rec.raised("isfinite(f)"));
	rec.clear();
	pktPutF32(pak, NAN);
	EXPECT_TRUE(rec.raised("((f) >= -3.402823466e+38F && (f) <= 3.402823466e+38F)"));
	pktPutF32(pak, INFINITY);
	// Just inside the single-precision limit of about -3.4028e38, so it is stored unchanged.
	pktPutF32(pak, -3.4e38f);
	// Each refused value was still written, as 0. The fields therefore keep their places, and the
	// last one is read correctly after three bad ones.
	EXPECT_EQ(pktGetF64(pak), 1e300);
	EXPECT_EQ(pktGetF64(pak), -5e-324);
	EXPECT_EQ(pktGetF64(pak), 0.0); // infinity read back as 0
	EXPECT_EQ(pktGetF32(pak), 0.0f); // NaN
	EXPECT_EQ(pktGetF32(pak), 0.0f); // infinity
	EXPECT_EQ(pktGetF32(pak), -3.4e38f);
	EXPECT_FALSE(pak->error_occurred);
	pktFree(&pak);
}

// Every getter past the end of a plain packet: 0, nothing, "" and the flag.
TEST(PacketReadErrors, EveryGetterPastTheEndOfAPlainPacket)
{
	hearthkitDoAutoRuns();
	struct Getter {
		const char *what;
		void (*read)(Packet *);
	};
	const Getter getters[] = {
		{"bits", [](Packet *p) { EXPECT_EQ(pktGetBits(p, 32), 0u); }},
		{"bits64", [](Packet *p) { EXPECT_EQ(pktGetBits64(p, 64), 0u); }},
		{"packed", [](Packet *p) { EXPECT_EQ(pktGetBitsPacked(p), 0u); }},
		{"F32", [](Packet *p) { EXPECT_EQ(pktGetF32(p), 0.0f); }},
		{"F64", [](Packet *p) { EXPECT_EQ(pktGetF64(p), 0.0); }},
		{"bytes", [](Packet *p) { char b[8] = "keep"; pktGetBytes(p, 8, b); EXPECT_STREQ(b, "keep"); }},
		{"string", [](Packet *p) { char b[8] = "keep"; pktGetString(p, b, 8); EXPECT_STREQ(b, ""); }},
		{"packet", [](Packet *p) { Packet *in = pktGetPacketTemp(p); EXPECT_EQ(pktGetSize(in), 0); pktFree(&in); }},
	};
	// Both settings must give the same values and the same flag; assert_on_error only adds the
	// assertion.
	for (bool develop : {false, true}) {
		for (const Getter &g : getters) {
			SCOPED_TRACE(std::string(g.what) + (develop ? " with assert_on_error" : ""));
			HkAssertRecorder rec;
			uint8_t bytes[] = {0xAB, 0xCD, 0xEF}; // no NUL, too short for every kind
			// For the packed getter, 0xAB has low bits 3 and so announces four more bytes where
			// two are left. The whole value becomes 0, not the part that was there.
			Packet *pak = pktCreateWithData(bytes, sizeof(bytes));
			pak->assert_on_error = develop;
			g.read(pak);
			EXPECT_TRUE(pak->error_occurred);
			EXPECT_EQ(pak->idx, pak->size);
			EXPECT_EQ(rec.contains("has a read error. There may be an errorf with more information."), develop ? 1 : 0);
			pktFree(&pak);
		}
	}
}

TEST(PacketReadErrors, VerifyMismatchWithoutALinkAsserts)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	Packet *pak = tempPacket(true);
	pktPutBits(pak, 8, 1);
	pktPutBits(pak, 16, 2);
	// The packet holds a bits field, type 1, where the getter wants an F32, type 2.
	EXPECT_EQ(pktGetF32(pak), 0.0f); // wrong type
	EXPECT_TRUE(rec.contains("expected_type(2) != actual_type(1)"));
	EXPECT_TRUE(pak->error_occurred);
	pktRewind(pak);
	// Rewinding is used for the cursor alone; the test clears the error flag itself before it
	// reads again.
	pak->error_occurred = 0;
	rec.clear();
	pktGetBits(pak, 8);
	EXPECT_EQ(pktGetBits(pak, 12), 0u); // wrong count
	EXPECT_TRUE(rec.contains("expected_len(12) != actual_len(16)"));
	pktFree(&pak);

	// A short value is the fatal assertion; reading stops with the flag.
	rec.clear();
	pak = tempPacket(true);
	pktPutBits(pak, 32, 5);
	// Cuts the last value byte while the type and the count of 32 stay intact, so both checks pass
	// and only the space check can fail.
	pak->size -= 1;
	EXPECT_EQ(pktGetBits(pak, 32), 0u);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "pktSpaceLeft failed");
	EXPECT_TRUE(pak->error_occurred);
	pktFree(&pak);
}

// Bytes from a peer never assert: the flag, a log line and the link closed
// with the reason.
TEST(PacketReadErrors, BadBytesFromALinkCloseTheLink)
{
	hearthkitDoAutoRuns();
	struct Case {
		const char *what;
		int flags;
		std::vector<uint8_t> body;
		void (*read)(Packet *);
		const char *reason;
	};
	// Each body is a forged field. {1, 32, 0} breaks off inside the count, {1, 32, 0, 0, 0, 1, 2}
	// has a whole count but half its value, and {1, 8, ...} is sound but of another width than the
	// reader asks for.
	const Case cases[] = {
		{"verify short value", LINK_PACKET_VERIFY, {1, 32, 0, 0, 0, 1, 2}, [](Packet *p) { pktGetBits(p, 32); },
			"packet read past its end"},
		{"verify short count", LINK_PACKET_VERIFY, {1, 32, 0}, [](Packet *p) { pktGetBits(p, 32); },
			"packet read past its end"},
		{"verify wrong type", LINK_PACKET_VERIFY, {2, 0, 0, 0, 0}, [](Packet *p) { pktGetBits(p, 32); },
			"packet field type mismatch"},
		{"verify wrong count", LINK_PACKET_VERIFY, {1, 8, 0, 0, 0, 1}, [](Packet *p) { pktGetBits(p, 32); },
			"packet field count mismatch"},
		{"verify unterminated", LINK_PACKET_VERIFY, {4, 'a', 'b'}, [](Packet *p) { pktGetStringTemp(p); },
			"packet string not terminated"},
		{"verify empty", LINK_PACKET_VERIFY, {}, [](Packet *p) { pktGetF64(p); }, "packet read past its end"},
		{"plain short", 0, {1, 2}, [](Packet *p) { pktGetBits(p, 32); }, "packet read past its end"},
		{"plain unterminated", 0, {'a'}, [](Packet *p) { pktGetStringTemp(p); }, "packet string not terminated"},
	};
	{
		// Bad content a higher layer finds: flagged and logged, not asserted.
		HkAssertRecorder rec;
		NetLink link = makeLink(0);
		Packet *pak = pktCreateRaw(&link);
		// assert_on_error is set here and still nothing is asserted: a packet with a link reports
		// through the link. The same call on a packet without one does assert.
		ASSERT_TRUE(pak->assert_on_error);
		pktSetErrorOccurred(pak, "bad enum value");
		EXPECT_TRUE(pak->error_occurred);
		EXPECT_EQ(rec.count(), 0);
		pktFree(&pak);
		pak = pktCreateRaw(NULL);
		pktSetErrorOccurred(pak, "bad enum value");
		EXPECT_TRUE(rec.contains("has a read error: bad enum value"));
		pktFree(&pak);
	}
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		HkAssertRecorder rec;
		// A new link for each case, so the reason checked below cannot be left over from the case
		// before.
		NetLink link = makeLink(c.flags);
		Packet *pak = pktCreateRaw(&link);
		EXPECT_EQ(pak->has_verify_data, (c.flags & LINK_PACKET_VERIFY) != 0);
		// Raw bytes get no prefix, so the body stands in the packet exactly as a peer could have
		// sent it.
		pktPutBytesRaw(pak, c.body.data(), (int)c.body.size());
		c.read(pak);
		EXPECT_TRUE(pak->error_occurred);
		EXPECT_EQ(pak->idx, pak->size);
		EXPECT_EQ(rec.count(), 0);
		EXPECT_STREQ(linkGetDisconnectReason(&link), c.reason);
		EXPECT_FALSE(linkConnected(&link));
		pktFree(&pak);
	}
}

TEST(PacketStrings, GetStringCutsToTheBuffer)
{
	hearthkitDoAutoRuns();
	char buf[4];
	// Plain: cut to three characters and a NUL.
	Packet *pak = tempPacket(false);
	pktPutString(pak, "hello");
	pktPutString(pak, "ok");
	pktGetString(pak, buf, sizeof(buf));
	EXPECT_STREQ(buf, "hel");
	// The cut string was consumed whole: the cursor is past "hello", not after "hel", so the next
	// field is read from its start.
	pktGetString(pak, buf, sizeof(buf));
	EXPECT_STREQ(buf, "ok");
	pktFree(&pak);

	// Verify mode without a link: the writer overran the reader's buffer.
	{
		HkAssertRecorder rec;
		pak = tempPacket(true);
		pktPutString(pak, "hello");
		pktGetString(pak, buf, sizeof(buf));
		EXPECT_STREQ(buf, "hel");
		EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
		EXPECT_STREQ(rec.last().msg, "pktGetString: count <= buf_size");
		pktFree(&pak);
	}
	// From a link: cut, no assertion, the link stays.
	{
		HkAssertRecorder rec;
		NetLink link = makeLink(LINK_PACKET_VERIFY);
		pak = pktCreateRaw(&link);
		pktPutString(pak, "hello");
		pktGetString(pak, buf, sizeof(buf));
		EXPECT_STREQ(buf, "hel");
		EXPECT_EQ(rec.count(), 0);
		EXPECT_FALSE(pak->error_occurred);
		EXPECT_TRUE(linkConnected(&link));
		pktFree(&pak);
	}
	// The peeks.
	pak = tempPacket(true);
	pktPutString(pak, "four");
	// Peeking leaves the cursor in place, and in verify mode it looks past the type byte to count
	// the characters.
	EXPECT_TRUE(pktStringIsTerminated(pak));
	EXPECT_EQ(pktPeekStringLength(pak), 4);
	// Drops the NUL. The length is then 0, because the search must stop at the packet's end.
	pak->size -= 1;
	EXPECT_FALSE(pktStringIsTerminated(pak));
	EXPECT_EQ(pktPeekStringLength(pak), 0);
	pktFree(&pak);
}

TEST(PacketCreation, CommandsLinksAndCapacity)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	NetLink link = makeLink(LINK_PACKET_VERIFY);
	Packet *pak = pktCreate(&link, 12);
	EXPECT_EQ(link.default_pktsize, 512); // set on first use
	EXPECT_EQ(pak->max_size, 512);
	EXPECT_TRUE(pak->sendable);
	EXPECT_TRUE(pak->has_verify_data);
	EXPECT_NE(pak->tracker, nullptr);
	EXPECT_EQ(pak->link, &link);
	// Four zero bytes come first, then the command as a plain 8-bit field. It is not packed:
	// packed, 12 would be stored as 48.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{0, 0, 0, 0, 1, 8, 0, 0, 0, 12}));
	EXPECT_EQ(pktGetCursor(pak), pak->size);
	pktFree(&pak);
	EXPECT_EQ(rec.count(), 0);

	// The adaptive default size of the link.
	link.default_pktsize = 2048;
	link.flags = 0;
	pak = pktCreate(&link, 1);
	EXPECT_EQ(pak->max_size, 2048);
	EXPECT_FALSE(pak->has_verify_data);
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
	// The copy has the same bytes but takes the link passed in, here none, not that of its source.
	Packet *dup = pktDup(pak, NULL);
	EXPECT_EQ(bytesOf(dup), bytesOf(pak));
	EXPECT_EQ(dup->link, nullptr);
	pktFree(&dup);
	pktFree(&pak);

	// Command 219 is one short of the shared commands: asserted, still made.
	pak = pktCreate(NULL, 219);
	EXPECT_TRUE(rec.contains("Creating packet with cmd 219. This is only one less than 220, which is the first special ID. "
							 "Sounds like you're running out of packet IDs."));
	EXPECT_NE(pak, nullptr);
	pktFree(&pak);

	// A temporary packet: 1024 bytes, no link, verify from the link.
	link.flags = LINK_PACKET_VERIFY;
	pak = pktCreateTemp(&link);
	EXPECT_EQ(pak->max_size, 1024);
	EXPECT_EQ(pak->link, nullptr);
	EXPECT_TRUE(pak->has_verify_data);
	EXPECT_FALSE(pak->assert_on_error);
	pktFree(&pak);

	// A link's receive packet is not freed through pktFree.
	rec.clear();
	pak = pktCreateReceive(&link);
	// Makes the packet the link's current receive packet. pktFree must then refuse it and leave
	// the caller's pointer alone; once the field is cleared, the same call frees it.
	link.recv_pak = pak;
	Packet *keep = pak;
	pktFree(&pak);
	EXPECT_TRUE(rec.raised("pkt != pkt->link->recv_pak"));
	EXPECT_EQ(pak, keep);
	link.recv_pak = NULL;
	pktFree(&pak);
	EXPECT_EQ(pak, nullptr);

	// pktSetData is for packets without a link.
	rec.clear();
	char mine[3] = {1, 2, 3};
	pak = pktCreateRaw(&link);
	pktSetData(pak, mine, 3);
	EXPECT_TRUE(rec.raised("!pak->link"));
	pktFree(&pak);
	pak = pktCreateTemp(NULL);
	// The packet reads from the caller's array on the stack, so freeing the packet must leave that
	// array alone.
	pktSetData(pak, mine, 3);
	EXPECT_EQ(pktGetBits(pak, 8), 1u);
	pktFree(&pak);
	EXPECT_EQ(mine[0], 1);
}

// A 32-bit field in verify mode takes 1 + 4 + 4 = 9 bytes. Fifty of them are 450 and fit into 600;
// a hundred are 900 and double the buffer to 1200.
TEST(PacketGrowth, DoublesUpToTheCapAndDoesNotAllocatePerField)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	Packet *pak = pktCreateRawSize(NULL, 600);
	pak->has_verify_data = 1;
	uint32_t allocs = pktBufferAllocCount();
	for (int i = 0; i < 50; i++)
		pktPutBits(pak, 32, (uint32_t)i); // 450 bytes fit
	EXPECT_EQ(pktBufferAllocCount(), allocs);
	for (int i = 0; i < 50; i++)
		pktPutBits(pak, 32, (uint32_t)i);
	EXPECT_EQ(pak->max_size, 1200);
	// Needs 900 + 5 + 5000 = 5905 bytes. The size doubles through 2400 and 4800 to 9600, but the
	// buffer is allocated once, so the count rises by two over the whole test.
	pktPutBytes(pak, 5000, std::vector<uint8_t>(5000, 1).data());
	EXPECT_EQ(pak->max_size, 9600);
	EXPECT_EQ(pktBufferAllocCount(), allocs + 2);
	// Reads the early fields only now, after both moves of the buffer, to show that their contents
	// came along.
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(pktGetBits(pak, 32), (uint32_t)(i % 50));
	EXPECT_EQ(rec.count(), 0);

	// Past 2^30 nothing is written (the buffer is never read here).
	int size = pak->size;
	pktPutBytes(pak, (1 << 30) - size + 1, pak->data);
	EXPECT_TRUE(rec.raised("bytes + pkt->size <= (1<<30)", "Requesting too large a packet"));
	// Neither the value nor its type and count were written, so the packet is still whole after a
	// refused write.
	EXPECT_EQ(pak->size, size);
	rec.clear();
	pktPutBytes(pak, -1, pak->data);
	EXPECT_EQ(pak->size, size);
	EXPECT_EQ(rec.count(), 1);
	pktFree(&pak);
}

TEST(PacketAppend, AppendsAndChecksTheVerifyState)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	Packet *src = tempPacket(true);
	pktPutBits(src, 8, 9);
	pktPutString(src, "x");
	Packet *dst = tempPacket(true);
	pktAppend(dst, src, -1);
	EXPECT_EQ(bytesOf(dst), bytesOf(src));
	pktGetBits(src, 8);
	// The cursor of src stands after the 6-byte bits field, so what is left is the type byte, 'x'
	// and the NUL: 3 bytes. dst now holds the string twice.
	EXPECT_EQ(pktAppendRemaining(dst, src), 3);
	EXPECT_EQ(pktGetBits(dst, 8), 9u);
	EXPECT_STREQ(pktGetStringTemp(dst), "x");
	EXPECT_STREQ(pktGetStringTemp(dst), "x");
	EXPECT_EQ(rec.count(), 0);
	pktFree(&dst);

	dst = tempPacket(false);
	// Appending across modes would leave prefixes that the reader takes for values, or values it
	// takes for prefixes.
	pktAppend(dst, src, 0);
	EXPECT_TRUE(rec.raised("dst->has_verify_data==append->has_verify_data", "Pkt append requires both packets have same verify data state"));
	pktFree(&dst);
	pktFree(&src);
}

TEST(PacketQueries, CanGetAndSpaceLeft)
{
	hearthkitDoAutoRuns();
	HkAssertRecorder rec;
	Packet *pak = tempPacket(true);
	pktPutBits(pak, 16, 1);
	EXPECT_TRUE(pktCanGet(pak, 2));  // type byte, count word, 2 bytes
	EXPECT_FALSE(pktCanGet(pak, 3));
	// Counts raw bytes, prefix included: 1 + 4 + 2 = 7. pktCanGet instead takes the size of the
	// value and adds the prefix itself, which is why 2 is its limit for the same packet.
	EXPECT_TRUE(pktCheckSpaceLeft(pak, 7));
	EXPECT_EQ(rec.count(), 0);
	EXPECT_FALSE(pktCheckSpaceLeft(pak, 8));
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	// Back to a readable state by hand, now in plain mode, so that the same shortage can be tried
	// without the assertion.
	pak->has_verify_data = 0;
	pak->error_occurred = 0;
	pak->idx = 0;
	EXPECT_FALSE(pktCheckSpaceLeft(pak, 8)); // plain mode: just false
	EXPECT_EQ(rec.count(), 1);
	// The id, the cursor and setting the index all accept a null packet.
	EXPECT_EQ(pktGetId(NULL), 0u);
	EXPECT_EQ(pktGetCursor(NULL), 0);
	pktSetIndex(NULL, 3);
	pktFree(&pak);
}

// Random bytes and every truncation of a valid packet, read through every
// getter in both modes: nothing is read past the buffer (it ends at a
// guard page), and a short read always leaves the flag.
TEST(PacketReadErrors, BoundedRandomInput)
{
	hearthkitDoAutoRuns();
	HkGuardedBuffer<uint8_t> guard;
	ASSERT_NE(guard.base, nullptr);
	// A fixed seed gives the same bytes on every run, so a failing round can be repeated.
	uint32_t seed = 85;
	auto next = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		// The low bits of such a generator repeat after short periods, so the lowest eight are
		// dropped.
		return seed >> 8;
	};
	// Starts with a different getter each round. After the first error the cursor is at the end
	// and later getters see no data, so in a fixed order the last ones would hardly meet any
	// random bytes.
	auto readAll = [](Packet *p, int order) {
		char buf[16];
		uint32_t zipped;
		for (int k = 0; k < 13; k++) {
			switch ((k + order) % 13) {
			case 0: pktGetBits(p, 1 + (order % 32)); break;
			case 1: pktGetBits64(p, 64); break;
			case 2: pktGetBitsPacked(p); break;
			case 3: pktGetF32(p); break;
			case 4: pktGetF64(p); break;
			case 5: pktGetBytes(p, order % 9, buf); break;
			case 6: pktGetStringTemp(p); break;
			case 7: pktGetString(p, buf, sizeof(buf)); break;
			case 8: { Packet *in = pktGetPacketTemp(p); pktGetBits(in, 8); pktFree(&in); break; }
			case 9: pktGetBytesTemp(p, order % 5); break;
			case 10: hkFree(pktMallocString(p)); break;
			case 11: pktGetBool(p); break;
			case 12: hkFree(pktGetZippedBytes(p, &zipped)); break;
			}
		}
	};
	HkAssertRecorder rec; // verify packets without a link assert and go on
	NetLink link = makeLink(LINK_PACKET_VERIFY);
	for (int round = 0; round < 2000; round++) {
		int n = (int)(next() % 48);
		// The n bytes end right at the guard page, so reading even one byte too many faults at
		// once. n may be 0.
		uint8_t *at = guard.tail((uint32_t)n);
		for (int i = 0; i < n; i++)
			at[i] = (uint8_t)next();
		// Mode 0 is plain, 1 is verify without a link and 2 is verify with a link, which reports
		// errors by closing it.
		for (int mode = 0; mode < 3; mode++) {
			if (mode == 1 && round % 10)
				continue; // the asserting form, less often
			rec.clear();
			Packet *pak = pktCreateWithData(at, n);
			pak->has_verify_data = mode != 0;
			// The link is shared by all rounds, so the reason of an earlier error is cleared
			// first.
			link.disconnect_reason = NULL;
			if (mode == 2)
				pak->link = &link;
			readAll(pak, round);
			EXPECT_LE(pak->idx, pak->size);
			// The link was only lent to the packet, so it is taken off before the packet is freed.
			pak->link = NULL;
			pktFree(&pak);
		}
	}

	// Truncations of a packet of every kind.
	for (int verify = 0; verify < 2; verify++) {
		Packet *full = tempPacket(verify);
		pktPutBits(full, 13, 4097);
		pktPutBits64(full, 64, 0x0102030405060708ull);
		pktPutBitsPacked(full, 100000);
		pktPutF32(full, 1.5f);
		pktPutF64(full, 2.25);
		pktPutBytes(full, 3, "abc");
		pktPutString(full, "text");
		// The bool has to stay last: every cut removes at least part of it, which is why each pass
		// below must end with the flag set and h at 0.
		pktPutBool(full, 1);
		// A whole packet is 34 bytes in plain mode and 67 in verify mode, so the cuts fall inside
		// values, type bytes and counts alike.
		for (int cut = 0; cut < full->size; cut++) {
			SCOPED_TRACE(cut);
			uint8_t *at = guard.tail((uint32_t)cut);
			memcpy(at, full->data, (size_t)cut);
			for (int onLink = 0; onLink < 2; onLink++) {
				rec.clear();
				Packet *pak = pktCreateWithData(at, cut);
				pak->has_verify_data = verify;
				link.disconnect_reason = NULL;
				if (onLink)
					pak->link = &link;
				uint32_t a = pktGetBits(pak, 13);
				uint64_t b = pktGetBits64(pak, 64);
				uint32_t c = pktGetBitsPacked(pak);
				float d = pktGetF32(pak);
				double e = pktGetF64(pak);
				char f[4] = {};
				pktGetBytes(pak, 3, f);
				const char *g = pktGetStringTemp(pak);
				int h = pktGetBool(pak);
				EXPECT_TRUE(pak->error_occurred);
				EXPECT_EQ(pak->idx, pak->size);
				// What was read before the cut is what was written.
				if (!pak->error_occurred || h)
					ADD_FAILURE() << "the last field cannot be whole";
				// Each value written is nonzero, so 0 can only mean a failed read. Anything else
				// that differs from the original would be a value put together from part of its
				// bytes.
				if (a && a != 4097) ADD_FAILURE() << a;
				if (b && b != 0x0102030405060708ull) ADD_FAILURE();
				if (c && c != 100000u) ADD_FAILURE() << c;
				if (d != 0 && d != 1.5f) ADD_FAILURE() << d;
				if (e != 0 && e != 2.25) ADD_FAILURE() << e;
				if (*g && strcmp(g, "text")) ADD_FAILURE() << g;
				(void)f;
				pak->link = NULL;
				pktFree(&pak);
			}
		}
		pktFree(&full);
	}
}

TEST(PacketCreation, DevelopmentModeDefaultsAndFormattedFields)
{
	hearthkitDoAutoRuns();
	ASSERT_TRUE(isDevelopmentMode()); // tests run in development mode
	// A raw packet without a link or flags shows the defaults: in development mode both the verify
	// prefixes and the assertions are on.
	Packet *pak = pktCreateRaw(NULL);
	EXPECT_TRUE(pak->has_verify_data);
	EXPECT_TRUE(pak->assert_on_error);
	EXPECT_EQ(pak->max_size, PACKET_DEFAULT_SIZE);
	pktPutStringf(pak, "%s-%d", "id", 42);
	PacketTrackerBucket bucket = {3, 5, 7};
	// The struct travels as one string field holding its JSON text, so an ordinary string read
	// gets it back.
	pktPutStructJSON(pak, &bucket, parse_PacketTrackerBucket);
	EXPECT_STREQ(pktGetStringTemp(pak), "id-42");
	std::string json = pktGetStringTemp(pak);
	EXPECT_NE(json.find("\"curcount\":3"), std::string::npos) << json; // the JSON writer's names
	EXPECT_NE(json.find("\"totalsent\":\"7\""), std::string::npos) << json; // 64-bit as text
	EXPECT_FALSE(pak->error_occurred);
	pktFree(&pak);
}

// A freed large buffer is given to the next packet of the same size (no new
// allocation); a packet of another size gets a fresh one; small packets never
// share a buffer.
TEST(PacketGrowth, ALargeFreedBufferServesTheNextPacketOfItsSize)
{
	hearthkitDoAutoRuns();
	const int big = 4 << 20;
	Packet *a = pktCreateRawSize(NULL, big);
	memset(pktGetData(a, NULL), 0x5A, 16);
	pktFree(&a);
	// Taken after the free, when the spare is in place, so the counts below do not depend on what
	// earlier tests allocated.
	uint32_t allocs = pktBufferAllocCount();
	Packet *b = pktCreateRawSize(NULL, big);
	EXPECT_EQ(pktBufferAllocCount(), allocs) << "the spare was taken";
	EXPECT_EQ(b->max_size, big);
	// The reused buffer had bytes written to it as packet a, yet the new packet must start out
	// empty.
	EXPECT_EQ(pktGetSize(b), 0);
	pktPutBytesRaw(b, "abc", 3);
	EXPECT_EQ(pktGetSize(b), 3);
	// b holds the spare now, so this packet needs a buffer of its own.
	Packet *c = pktCreateRawSize(NULL, big);
	EXPECT_EQ(pktBufferAllocCount(), allocs + 1) << "one spare only";
	pktFree(&b);
	// Freeing b put a buffer of the first size back, but the size must match exactly: one that is
	// 4096 bytes short is not taken and grown.
	Packet *d = pktCreateRawSize(NULL, big + 4096);
	EXPECT_EQ(pktBufferAllocCount(), allocs + 2) << "another size: a fresh buffer";
	pktFree(&c);
	pktFree(&d);
	Packet *s1 = pktCreateRawSize(NULL, 4096);
	pktFree(&s1);
	uint32_t before = pktBufferAllocCount();
	Packet *s2 = pktCreateRawSize(NULL, 4096);
	EXPECT_EQ(pktBufferAllocCount(), before + 1) << "small buffers are not kept";
	pktFree(&s2);
}
