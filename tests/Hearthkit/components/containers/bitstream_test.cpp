// BitStream: exact bit layout, packed widths, strings and byte runs, the
// error latch, typed mismatches, the self-test, and a bounded random run
// over every read (and write) with the buffer ending at an inaccessible page.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "bitstream.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "memtrack.h"

namespace {

// Writes values into small buffers, switches the stream to reading with bsChangeMode, and compares
// values, bit lengths and raw bytes. The same latch runs through the tests: the first error stays
// on the stream and makes later calls fail until the stream is set up, rewound or changed to a
// mode again. The assert setting, the typed error callback and the production mode are shared by
// the whole program, so SetUp and TearDown both reset them and no test inherits them from another.
// The random runs use fixed seeds and check limits after the operations instead of exact bytes.
struct BitStreamTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		fileSetForceProductionMode(0);
		bsSetAssertOnError(0);
		bsSetTypedErrorCallback(nullptr);
	}
	void TearDown() override
	{
		bsSetAssertOnError(0);
		bsSetTypedErrorCallback(nullptr);
		fileSetForceProductionMode(-1);
	}
};

TEST_F(BitStreamTest, BitOrderLeastSignificantFirst)
{
	uint8_t buf[8] = {0};
	BitStream bs;
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
	// Value 5 fills bits 0 to 2 and the next 1 lands in bit 3, giving 5 + 8 = 0x0D. The return
	// value is the bit position after the write, here 4.
	bsWriteBits(&bs, 3, 5);
	EXPECT_EQ(bsWriteBits(&bs, 1, 1), 4u);
	EXPECT_EQ(buf[0], 0x0D);

	// A value crossing a byte continues in the next byte's low bits; bits
	// outside the run stay as they were.
	uint8_t ff[4];
	memset(ff, 0xFF, sizeof(ff));
	initBitStream(&bs, ff, sizeof(ff), BS_WRITE, 0, nullptr);
	bsWriteBits(&bs, 4, 0);
	// The low half of 0x5A, A, goes into the high half of byte 0 and the 5 into the low half of
	// byte 1. The high half of byte 1 keeps its ones, hence 0xF5.
	bsWriteBits(&bs, 8, 0x5A);
	EXPECT_EQ(ff[0], 0xA0);
	EXPECT_EQ(ff[1], 0xF5);
	EXPECT_EQ(ff[2], 0xFF);
	EXPECT_EQ(bsGetBitLength(&bs), 12u);
	// size counts whole bytes: 12 bits give 1, not 2.
	EXPECT_EQ(bs.size, 1u);

	uint8_t w[16] = {0};
	initBitStream(&bs, w, sizeof(w), BS_WRITE, 0, nullptr);
	bsWriteBits(&bs, 1, 1);
	// One bit is already used, so the value's lowest bit lands in bit 1 of byte 0 (0x03 with the
	// first bit) and its highest, bit 63, in bit 0 of byte 8.
	bsWriteBits64(&bs, 64, 0x8000000000000001ull);
	bsChangeMode(&bs, BS_READ);
	EXPECT_EQ(bsReadBits(&bs, 1), 1u);
	EXPECT_EQ(bsReadBits64(&bs, 64), 0x8000000000000001ull);
	EXPECT_EQ(w[0], 0x03);
	EXPECT_EQ(w[8], 0x01);
}

TEST_F(BitStreamTest, PackedWidths)
{
	// A packed value takes minbits bits unless it reaches the all-ones pattern of that width. All
	// ones means that the pattern is subtracted and the rest follows in twice the width, up to 32
	// bits, where no further step is needed. With minbits 5, 30 takes 5 bits, 31 takes 5 + 10,
	// 1053 leaves 1022 and still fits in 10, and 1054 leaves 1023, which is all ones, so 20 more
	// bits follow: 35. The rows sit on both sides of such limits.
	struct Case {
		int minbits;
		uint32_t value;
		int bits;
	} cases[] = {
		{3, 7, 9}, {3, 6, 3}, {3, 0xFFFFFFFFu, 3 + 6 + 12 + 24 + 32},
		{5, 0, 5}, {5, 30, 5}, {5, 31, 15}, {5, 1053, 15}, {5, 1054, 35}, {5, 1049628, 35}, {5, 1049629, 67},
		{1, 0, 1}, {1, 1, 3}, {1, 0xFFFFFFFFu, 1 + 2 + 4 + 8 + 16 + 32}, {32, 0xFFFFFFFFu, 32}, {16, 65534, 16},
		{16, 65535, 48},
	};
	for (const Case &c : cases) {
		uint8_t buf[32] = {0};
		BitStream bs;
		initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
		// The count is made before anything is written and must match the length the write then
		// produces.
		EXPECT_EQ(bsCountBitsPack(&bs, c.minbits, c.value), c.bits) << c.minbits << " " << c.value;
		bsWriteBitsPack(&bs, c.minbits, c.value);
		EXPECT_EQ(bsGetBitLength(&bs), (uint32_t)c.bits) << c.minbits << " " << c.value;
		bsChangeMode(&bs, BS_READ);
		EXPECT_EQ(bsReadBitsPack(&bs, c.minbits), c.value);
		EXPECT_EQ(bsGetError(&bs), 0);
	}
	// 7 with minbits 3: three one-bits, then 0 in 6 bits.
	uint8_t buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
	BitStream bs;
	// The buffer starts as all ones so that the zero bits of the second step show. They are bits 3
	// to 8, the last being the lowest bit of byte 1.
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
	bsWriteBitsPack(&bs, 3, 7);
	EXPECT_EQ(buf[0], 0x07);
	EXPECT_EQ(buf[1] & 1, 0);
}

TEST_F(BitStreamTest, FloatsStringsAndByteRuns)
{
	uint8_t buf[64] = {0};
	BitStream bs;
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
	// -1.0f has the bit pattern 0xBF800000, and the lowest byte is stored first, so 0xBF ends up
	// in byte 3.
	bsWriteF32(&bs, -1.0f);
	EXPECT_EQ(buf[3], 0xBF);
	EXPECT_EQ(buf[2], 0x80);
	bsWriteBits(&bs, 3, 2);
	bsWriteString(&bs, "hi");
	// The string takes 24 bits: two characters and the terminator.
	EXPECT_EQ(bsGetBitLength(&bs), 32u + 3 + 24);
	bsWriteBits(&bs, 3, 1);  // cursor inside a byte
	static const char text[13] = "Hello world!";
	// The cursor stands at 32 + 3 + 24 + 3 = 62, and a byte run starts on a whole byte, so bits 62
	// and 63 are skipped. The 104 bits are the 13 bytes of the text with its terminator.
	bsWriteBitsArray(&bs, 104, text);
	// The run started at the next byte boundary (bit 64).
	EXPECT_EQ(memcmp(buf + 8, text, 13), 0);
	EXPECT_EQ(bsGetCursorBitPosition(&bs), 64u + 104);
	EXPECT_EQ(bsGetBitLength(&bs), 64u + 104);
	bsWriteBits(&bs, 13, 0x1ABC);
	EXPECT_EQ(bsGetBitLength(&bs), 64u + 104 + 13);

	bsChangeMode(&bs, BS_READ);
	EXPECT_EQ(bsReadBits(&bs, 32), 0xBF800000u);
	EXPECT_EQ(bsReadBits(&bs, 3), 2u);
	char *s = nullptr;
	EXPECT_EQ(bsReadString(&bs, &s), 2);
	EXPECT_STREQ(s, "hi");
	EXPECT_EQ(bsReadBits(&bs, 3), 1u);
	char back[13] = {0};
	// Reading skips the same two bits as writing did, so both sides have to reach this call at the
	// same position.
	bsReadBitsArray(&bs, 104, back);
	EXPECT_EQ(memcmp(back, text, 13), 0);
	EXPECT_EQ(bsReadBits(&bs, 13), 0x1ABCu);
	EXPECT_TRUE(bsIsAtEnd(&bs));

	// A string without its terminator: "(null)", 0, error 2.
	uint8_t raw[2] = {'a', 'b'};
	BitStream r;
	initBitStream(&r, raw, sizeof(raw), BS_READ, 0, nullptr);
	// A stream set up for reading starts with length 0; the number of valid bits has to be given
	// before the first read.
	bsSetBitLength(&r, 16);
	EXPECT_EQ(bsReadString(&r, &s), 0);
	EXPECT_STREQ(s, "(null)");
	EXPECT_EQ(bsGetError(&r), BS_ERROR_READ_PAST_END);
	estrDestroy(&s);
}

TEST_F(BitStreamTest, ErrorLatch)
{
	uint8_t buf[4] = {0x12, 0x34, 0, 0};
	BitStream bs;
	initBitStream(&bs, buf, sizeof(buf), BS_READ, 0, nullptr);
	bsSetBitLength(&bs, 16);
	// The low 8 bits come from 0x12 and the next 4 from the low half of 0x34, so the result is
	// 0x412 and 4 bits are left.
	EXPECT_EQ(bsReadBits(&bs, 12), 0x412u);
	// Five bits are asked for and four remain. The read fails as a whole instead of returning the
	// part that is there.
	EXPECT_EQ(bsReadBits(&bs, 5), 0xFFFFFFFFu);
	EXPECT_EQ(bsGetError(&bs), BS_ERROR_READ_PAST_END);
	EXPECT_TRUE(bsIsAtEnd(&bs));
	EXPECT_EQ(bsReadBits(&bs, 1), 0xFFFFFFFFu);  // latched, though 4 bits remain
	EXPECT_EQ(bsReadBits64(&bs, 1), ~0ull);
	EXPECT_EQ(bsReadBitsPack(&bs, 1), 0xFFFFFFFFu);
	// Rewinding clears the error as well as the cursor, so the same 16 bits can be read again.
	// bsChangeMode does the same below.
	bsRewind(&bs);
	EXPECT_EQ(bsReadBits(&bs, 16), 0x3412u);
	EXPECT_EQ(bsReadBits(&bs, 1), 0xFFFFFFFFu);
	bsChangeMode(&bs, BS_READ);
	EXPECT_EQ(bsGetError(&bs), 0);
	EXPECT_EQ(bsReadBits(&bs, 8), 0x12u);

	// Full without allocator: error 1 once the cursor reaches maxSize;
	// then writes return 0 and change nothing.
	uint8_t two[2] = {0};
	initBitStream(&bs, two, sizeof(two), BS_WRITE, 0, nullptr);
	EXPECT_EQ(bsWriteBits(&bs, 8, 0xAA), 8u);
	// This byte is stored, as the check of two[1] shows, yet the call returns 0 because filling
	// the last byte already sets the error.
	EXPECT_EQ(bsWriteBits(&bs, 8, 0xBB), 0u);
	EXPECT_EQ(bsGetError(&bs), BS_ERROR_FULL);
	EXPECT_EQ(bsWriteBits(&bs, 1, 1), 0u);
	bsWriteString(&bs, "x");
	bsWriteBitsArray(&bs, 8, "y");
	EXPECT_EQ(two[0], 0xAA);
	EXPECT_EQ(two[1], 0xBB);

	// With the assert setting on the same failures also assert.
	HkAssertRecorder rec;
	bsSetAssertOnError(1);
	initBitStream(&bs, two, 1, BS_WRITE, 0, nullptr);
	bsWriteBits(&bs, 8, 1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!g_bAssertOnBitStreamError || (!\"No memory allocator and we need more\")");
	// No length is set after this call, so the first bit read is past the end although the buffer
	// holds two bytes.
	initBitStream(&bs, two, 2, BS_READ, 0, nullptr);
	bsReadBits(&bs, 1);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "!g_bAssertOnBitStreamError || (!\"Read off of the end of the bitstream!\")");
}

// Called by the stream when it needs more room. The buffer must come from the hk heap functions
// since it is reallocated, and bsSetBuffer has to follow because the block may have moved. The
// added bytes are left uninitialized.
static void growBy16(BitStream *bs)
{
	uint32_t n = bs->maxSize + 16;
	uint8_t *p = (uint8_t *)hkRealloc(bs->data, n);
	bsSetBuffer(bs, n, p);
}

static void allocatorThatDoesNotGrow(BitStream *bs)
{
	(void)bs;
}

TEST_F(BitStreamTest, AllocatorGrowsTheBuffer)
{
	BitStream bs;
	// The loop alone writes 300 x 7 = 2100 bits, more than 262 bytes, so a 4-byte buffer growing
	// by 16 is replaced many times, often in the middle of a value.
	initBitStream(&bs, hkMalloc(4), 4, BS_WRITE, 0, growBy16);
	for (uint32_t i = 0; i < 300; i++)
		bsWriteBits(&bs, 7, i & 0x7F);
	bsWriteString(&bs, "a string that crosses several growth steps");
	static const uint8_t run[40] = {1, 2, 3};
	bsWriteBitsArray(&bs, 320, run);
	EXPECT_EQ(bsGetError(&bs), 0);
	bsChangeMode(&bs, BS_READ);
	for (uint32_t i = 0; i < 300; i++)
		ASSERT_EQ(bsReadBits(&bs, 7), i & 0x7F);
	char *s = nullptr;
	bsReadString(&bs, &s);
	EXPECT_STREQ(s, "a string that crosses several growth steps");
	uint8_t back[40];
	bsReadBitsArray(&bs, 320, back);
	EXPECT_EQ(memcmp(back, run, 40), 0);
	estrDestroy(&s);
	// Frees the pointer held by the stream, since growth may have moved the block away from the
	// one first passed in.
	hkFree(bs.data);

	// An allocator that installs nothing larger is a full stream.
	uint8_t one[1];
	initBitStream(&bs, one, 1, BS_WRITE, 0, allocatorThatDoesNotGrow);
	EXPECT_EQ(bsWriteBits(&bs, 16, 0xFFFF), 0u);
	EXPECT_EQ(bsGetError(&bs), BS_ERROR_FULL);
}

TEST_F(BitStreamTest, ByteAlignedAlignTruncate)
{
	uint8_t buf[16];
	memset(buf, 0xFF, sizeof(buf));
	BitStream bs;
	// In byte-aligned mode widths are rounded up to whole bytes, so 3 bits cost 8, and a packed
	// value costs a flat 32 whatever its size. The two writes below thus make 8 + 32 = 40 bits.
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 1, nullptr);
	EXPECT_EQ(bsCountBits(&bs, 3), 8);
	EXPECT_EQ(bsCountBitsPack(&bs, 3, 1), 32);
	bsWriteBits(&bs, 3, 0xFD);  // masked to 3 bits, written as 8
	EXPECT_EQ(buf[0], 0x05);
	bsWriteBitsPack(&bs, 3, 7);
	EXPECT_EQ(bsGetBitLength(&bs), 40u);
	bsChangeMode(&bs, BS_READ);
	EXPECT_EQ(bsReadBits(&bs, 3), 5u);
	EXPECT_EQ(bsReadBitsPack(&bs, 3), 7u);

	// Align in write mode clears the unused bits of the byte.
	memset(buf, 0xFF, sizeof(buf));
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
	bsWriteBits(&bs, 3, 0);
	bsAlignByte(&bs);
	EXPECT_EQ(buf[0], 0x00);
	EXPECT_EQ(bsGetBitLength(&bs), 8u);
	EXPECT_EQ(bsGetCursorBitPosition(&bs), 8u);
	EXPECT_EQ(bs.size, 1u);
	bsWriteBits(&bs, 12, 0xFFF);
	// The length was 8 + 12 = 20 bits. Cutting it to 10 also clears the bits behind the cut in
	// that byte, so of the ones in byte 1 only the lowest two remain.
	bsTruncate(&bs, 10);
	EXPECT_EQ(bsGetBitLength(&bs), 10u);
	EXPECT_EQ(buf[1], 0x03);
	EXPECT_EQ(bsGetCursorBytePosition(&bs), 1u);
	// Turning the mode on with the cursor at bit 10 moves it up to the next whole byte, bit 16.
	bsSetByteAligned(&bs, 1);
	EXPECT_EQ(bsGetCursorBitPosition(&bs), 16u);
}

TEST_F(BitStreamTest, ArgumentChecksAssert)
{
	HkAssertRecorder rec;
	uint8_t buf[8] = {0};
	BitStream bs;
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
	// The expressions are compared as exact text, and the spacing tells the checks apart:
	// "numbits<=32" belongs to the write call and "numbits <= 32" to the read call. All rows share
	// one empty stream of 8 bytes, so length 65 is one bit too many and position 1 is already past
	// the end.
	struct Case {
		const char *expr;
		void (*run)(BitStream *);
	} cases[] = {
		{"numbits<=32", [](BitStream *b) { bsWriteBits(b, 33, 0); }},
		{"numbits<=64", [](BitStream *b) { bsWriteBits64(b, 65, 0); }},
		{"numbits <= 32", [](BitStream *b) { bsReadBits(b, 40); }},
		{"numbits <= 64", [](BitStream *b) { bsReadBits64(b, 70); }},
		{"bitlength <= (bs->maxSize << 3)", [](BitStream *b) { bsSetBitLength(b, 65); }},
		{"position <= bs->bitLength", [](BitStream *b) { bsSetCursorBitPosition(b, 1); }},
		{"position <= bs->bitLength", [](BitStream *b) { bsTruncate(b, 1); }},
	};
	for (const Case &c : cases) {
		int before = rec.asserts();
		c.run(&bs);
		// Exactly one new assertion for each row: a refused call must not go on and trip a second
		// check.
		ASSERT_EQ(rec.asserts(), before + 1) << c.expr;
		EXPECT_STREQ(rec.last().expr, c.expr);
	}
	// Refused settings leave the stream as it was.
	EXPECT_EQ(bsGetBitLength(&bs), 0u);
	EXPECT_EQ(bsGetCursorBitPosition(&bs), 0u);
	bsChangeMode(&bs, BS_READ);
	int before = rec.asserts();
	// Writing on a stream in read mode asserts and returns 0, and the buffer stays untouched.
	EXPECT_EQ(bsWriteBits(&bs, 8, 1), 0u);
	bsWriteBitsArray(&bs, 8, "x");
	ASSERT_EQ(rec.asserts(), before + 2);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_EQ(buf[0], 0);
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 1, nullptr);
	// Set by hand, because byte-aligned mode otherwise keeps the cursor on whole bytes; the next
	// write must notice.
	bs.cursor.bit = 3;
	bsWriteBits(&bs, 8, 1);
	EXPECT_STREQ(rec.last().expr, "bs->cursor.bit==0");
}

std::string gReport;
int gReports;
// Counts the calls besides keeping the last text, so a test can tell one report from none or from
// several.
void captureReport(const char *report)
{
	gReport = report;
	gReports++;
}

TEST_F(BitStreamTest, TypedItems)
{
	uint8_t buf[128] = {0};
	BitStream bs;
	initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
	bsTypedWriteBits(&bs, 9, 257);
	bsTypedWriteBits64(&bs, 40, 0x123456789Aull);
	uint32_t before = bsGetBitLength(&bs);
	bsTypedWritePackedBits(&bs, 5, 31);
	EXPECT_EQ(bsGetBitLength(&bs) - before, (uint32_t)bsTypedCountPackedBits(&bs, 5, 31));
	// A typed item is a tag of 3 bits, then for this kind the width as a packed number (5 bits for
	// 5), then the value itself (15 bits for 31).
	EXPECT_EQ(bsTypedCountPackedBits(&bs, 5, 31), 3 + 5 + 15);
	bsTypedWriteString(&bs, "abc");
	bsTypedWriteF32(&bs, 2.5f);
	bsTypedWriteBitsArray(&bs, 16, "zz");
	// A null string is written as an empty one and reads back as "" with length 0.
	bsTypedWriteString(&bs, nullptr);
	EXPECT_EQ(buf[0] & 7, BS_BITS);

	bsChangeMode(&bs, BS_READ);
	EXPECT_EQ(bsTypedReadBits(&bs, 9), 257u);
	EXPECT_EQ(bsTypedReadBits64(&bs, 40), 0x123456789Aull);
	EXPECT_EQ(bsTypedReadPackedBits(&bs, 5), 31u);
	char *s = nullptr;
	EXPECT_EQ(bsTypedReadString(&bs, &s), 3);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(bsTypedReadF32(&bs), 2.5f);
	char zz[2];
	bsTypedReadBitsArray(&bs, 16, zz);
	EXPECT_EQ(memcmp(zz, "zz", 2), 0);
	EXPECT_EQ(bsTypedReadString(&bs, &s), 0);
	EXPECT_STREQ(s, "");
	EXPECT_EQ(bsGetError(&bs), 0);
	EXPECT_TRUE(bsIsAtEnd(&bs));

	// Tag mismatch, setting off: error 3 and nothing reported.
	bsRewind(&bs);
	gReports = 0;
	bsSetTypedErrorCallback(captureReport);
	EXPECT_EQ(bsTypedReadF32(&bs) != bsTypedReadF32(&bs), true);  // NaN from all-ones
	EXPECT_EQ(bsGetError(&bs), BS_ERROR_TYPE_MISMATCH);
	EXPECT_EQ(gReports, 0);

	// Setting on: the report goes to the callback.
	bsSetAssertOnError(1);
	// skip says how many items are read correctly first, so that the wrong read meets a known
	// item: after three it is the string "abc", after four the float, and with none the 9-bit
	// value.
	struct Case {
		int skip;  // typed items to read first
		int read;  // 0 bits, 1 packed, 2 string
		const char *report;
	} cases[] = {
		{3, 0, "Bitstream Error:\n  Found type: BS_STRING\n  Expected type: BS_BITS\n"
		       "String: \"abc\"\n  Length: 3\n  Expected Length: 3\n"},
		{4, 1, "Bitstream Error:\n  Found type: BS_F32\n  Expected type: BS_PACKEDBITS\nExpected bits: 32\n"},
		{0, 2, "Bitstream Error:\n  Found type: BS_BITS\n  Expected type: BS_STRING\nExpected bits: 9\n"},
	};
	for (const Case &c : cases) {
		// Clears the mismatch left by the previous row and returns to the first item.
		bsChangeMode(&bs, BS_READ);
		uint32_t dummy = 0;
		(void)dummy;
		// The tests add up: skip 3 runs the first three reads in the order of writing, since each
		// one has to match its item to leave the cursor at the next tag.
		if (c.skip >= 1) bsTypedReadBits(&bs, 9);
		if (c.skip >= 2) bsTypedReadBits64(&bs, 40);
		if (c.skip >= 3) bsTypedReadPackedBits(&bs, 5);
		if (c.skip >= 4) bsTypedReadString(&bs, &s);
		ASSERT_EQ(bsGetError(&bs), 0);
		gReports = 0;
		if (c.read == 0) { EXPECT_EQ(bsTypedReadBits(&bs, 8), 0xFFFFFFFFu); }
		if (c.read == 1) { EXPECT_EQ(bsTypedReadPackedBits(&bs, 5), 0xFFFFFFFFu); }
		if (c.read == 2) { EXPECT_EQ(bsTypedReadString(&bs, &s), 0); }
		EXPECT_EQ(gReports, 1);
		EXPECT_EQ(gReport, c.report);
		EXPECT_EQ(bsGetError(&bs), BS_ERROR_TYPE_MISMATCH);
	}

	// Without a callback the report is an assertion; a wrong parameter is
	// asserted with its own text and the item read at the asked width.
	HkAssertRecorder rec;
	bsSetTypedErrorCallback(nullptr);
	bsChangeMode(&bs, BS_READ);
	bsTypedReadF32(&bs);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Bitstream Error:\n  Found type: BS_BITS\n  Expected type: BS_F32\nExpected bits: 9\n");
	bsChangeMode(&bs, BS_READ);
	bsTypedReadBits(&bs, 8);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().msg, "Wrong numbits.  Right: 8.  Wrong: 9\n");
	EXPECT_EQ(bsGetError(&bs), BS_ERROR_TYPE_MISMATCH);
	// The item was read with 8 bits: the cursor is 3 + 5 (packed 9) + 8.
	EXPECT_EQ(bsGetCursorBitPosition(&bs), 16u);
	estrDestroy(&s);

	// The dump walks a well-formed stream to its end.
	uint8_t d[64] = {0};
	initBitStream(&bs, d, sizeof(d), BS_WRITE, 0, nullptr);
	bsTypedWriteBits(&bs, 1, 1);
	// 100 with minbits 3 takes three steps, 7 + 63 + 30 in 3, 6 and 12 bits, so the dump also
	// meets a packed value with continuations.
	bsTypedWritePackedBits(&bs, 3, 100);
	bsTypedWriteString(&bs, "x");
	bsChangeMode(&bs, BS_READ);
	bsDumpTypedStream(&bs);
	EXPECT_TRUE(bsIsAtEnd(&bs));
}

TEST_F(BitStreamTest, SelfTestPasses)
{
	HkAssertRecorder rec;
	EXPECT_EQ(bsUnitTestRun(), 0);
	bsUnitTest();
	EXPECT_EQ(rec.count(), 0);
	// The self-test must leave the shared assert setting as SetUp put it.
	EXPECT_EQ(g_bAssertOnBitStreamError, 0);
}

uint32_t gSeed;
// The low 8 bits are dropped because the low bits of such a generator repeat after very short
// cycles. The result has 24 bits, and the fixed start in gSeed repeats the same run each time.
uint32_t rnd()
{
	gSeed = gSeed * 1103515245u + 12345u;
	return gSeed >> 8;
}

TEST_F(BitStreamTest, RandomReadsAndWritesStayInTheBuffer)
{
	HkGuardedBuffer<uint8_t> g;
	ASSERT_NE(g.base, nullptr);
	gSeed = 20261221;
	char *s = nullptr;
	uint8_t out[64];
	for (int iter = 0; iter < 20000; iter++) {
		uint32_t n = rnd() % 40;
		// The n bytes end right at the inaccessible page, so touching a single byte too many
		// faults at once. n may be 0.
		uint8_t *data = g.tail(n);
		for (uint32_t i = 0; i < n; i++)
			data[i] = (uint8_t)rnd();
		BitStream bs;
		initBitStream(&bs, data, n, BS_READ, (rnd() % 8) == 0, nullptr);
		// Cuts up to 7 bits off, so the end often falls inside the last byte. With n = 0 nothing
		// is cut, as the unsigned subtraction would wrap around.
		bsSetBitLength(&bs, n * 8 - (n ? rnd() % 8 : 0));
		bool errored = false;
		for (int op = 0; op < 40; op++) {
			uint32_t r = 0;
			switch (rnd() % 13) {
			case 0: r = bsReadBits(&bs, (int)(rnd() % 33)); break;
			case 1: bsReadBits64(&bs, (int)(rnd() % 65)); break;
			case 2: r = bsReadBitsPack(&bs, 1 + (int)(rnd() % 32)); break;
			case 3: bsReadString(&bs, &s); break;
			case 4: bsReadF32(&bs); break;
			// The width goes up to 512 bits, exactly the 64 bytes of out.
			case 5: bsReadBitsArray(&bs, (int)(rnd() % (8 * sizeof(out) + 1)), out); break;
			case 6: bsAlignByte(&bs); break;
			case 7: r = bsTypedReadBits(&bs, (int)(rnd() % 33)); break;
			case 8: bsTypedReadPackedBits(&bs, 1 + (int)(rnd() % 32)); break;
			case 9: bsTypedReadString(&bs, &s); break;
			case 10: bsTypedReadF32(&bs); break;
			case 11: bsTypedReadBitsArray(&bs, (int)(rnd() % (8 * sizeof(out) + 1)), out); break;
			case 12: bsTypedReadAlign(&bs); break;
			}
			// errored is set only after this check, so the check starts one operation after the
			// failure. Whatever that operation was, alignment included, it must not have cleared
			// the error.
			if (errored) {
				// Latched: every read is all-ones.
				ASSERT_EQ(bsReadBits(&bs, 1), 0xFFFFFFFFu);
				ASSERT_NE(bsGetError(&bs), 0);
			}
			if (bsGetError(&bs))
				errored = true;
			(void)r;
		}
		// The dump reads typed items to the end (printed; a few times only).
		if (iter % 400 == 0) {
			// The bytes are random, so the dump meets unknown tags and cut-off items here and
			// still has to stop inside the buffer.
			bsChangeMode(&bs, BS_READ);
			bsDumpTypedStream(&bs);
		}
		// Random writes into the same guarded buffer, no allocator.
		initBitStream(&bs, data, n, BS_WRITE, 0, nullptr);
		for (int op = 0; op < 20 && !bsGetError(&bs); op++) {
			switch (rnd() % 6) {
			case 0: bsWriteBits(&bs, (int)(rnd() % 33), rnd()); break;
			// The shift by 0 to 23 leaves values of 24 bits down to a single bit, so short and
			// long packed forms both occur.
			case 1: bsWriteBitsPack(&bs, 1 + (int)(rnd() % 32), rnd() >> (rnd() % 24)); break;
			// The offset moves the pointer into the literal, which gives strings of 8 down to 1
			// characters.
			case 2: bsWriteString(&bs, "abcdefgh" + rnd() % 8); break;
			case 3: bsWriteBitsArray(&bs, (int)(rnd() % 80), "0123456789"); break;
			case 4: bsAlignByte(&bs); break;
			case 5: bsWriteBits64(&bs, (int)(rnd() % 65), ((uint64_t)rnd() << 32) | rnd()); break;
			}
		}
		if (n) {
			EXPECT_LE(bsGetBitLength(&bs), n * 8);
		}
	}
	estrDestroy(&s);
}

}  // namespace

// A bit-array write lengthens the stream only to where the cursor ends:
// max(length, cursor + n), never past the buffer (two 100-bit writes at bit
// 0 of a 16-byte buffer gave 200 bits; random runs ended above 8 x maxSize).
TEST_F(BitStreamTest, BitsArrayLengthFollowsTheCursor)
{
	// length is the expected length after the write. In the second case 16 bits at bit 8 end at
	// 24, inside the 64 already there, so the length stays; 48 bits at bit 40 end at 88 and extend
	// it. In the third the cursor 3 is rounded up to 8, so 8 bits end at 16.
	struct Step {
		uint32_t at;  // cursor before the write
		int bits;
		uint32_t length;
	};
	struct Case {
		const char *name;
		std::vector<Step> steps;
	} cases[] = {
		{ "twice at 0", { { 0, 100, 100 }, { 0, 100, 100 } } },
		{ "inside, then past the end", { { 0, 64, 64 }, { 8, 16, 64 }, { 40, 48, 88 } } },
		{ "unaligned cursor rounds up", { { 0, 10, 10 }, { 3, 8, 16 } } },
		{ "up to the last byte", { { 0, 8, 8 }, { 8, 120, 128 }, { 0, 128, 128 } } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		uint8_t buf[16] = {};
		uint8_t src[16];
		memset(src, 0x5a, sizeof(src));
		BitStream bs;
		initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
		for (const Step &s : c.steps) {
			bsSetCursorBitPosition(&bs, s.at);
			bsWriteBitsArray(&bs, s.bits, src);
			EXPECT_EQ(bsGetBitLength(&bs), s.length);
		}
	}
	// Random runs: the length is always the furthest the cursor reached, and
	// never beyond the buffer.
	uint32_t seed = 99;
	for (int run = 0; run < 200; run++) {
		uint8_t buf[16] = {};
		uint8_t src[16] = {};
		BitStream bs;
		initBitStream(&bs, buf, sizeof(buf), BS_WRITE, 0, nullptr);
		uint32_t reached = 0;
		for (int i = 0; i < 12 && !bs.error; i++) {
			seed = seed * 1103515245u + 12345u;
			// The cursor may stand at most at the current length, so the remainder is taken of
			// length + 1, which includes the end itself.
			uint32_t at = (seed >> 8) % (bsGetBitLength(&bs) + 1);
			int bits = (int)((seed >> 20) % 80);
			bsSetCursorBitPosition(&bs, at);
			// The same rounding as the write does: 3 becomes 8, while 8 stays 8. A run of 0 bits
			// is still counted up to this rounded start.
			uint32_t start = (at + 7) & ~7u;
			bsWriteBitsArray(&bs, bits, src);
			ASSERT_LE(bsGetBitLength(&bs), 8u * sizeof(buf));
			// A write that ran into the end of the buffer need not have reached start + bits, so
			// the exact comparison is left out for it.
			if (bs.error)
				break;
			reached = std::max(reached, start + (uint32_t)bits);
			ASSERT_EQ(bsGetBitLength(&bs), reached) << "run " << run << " step " << i;
		}
	}
}

// Random write-side sequences (every writer, truncation, cursor moves,
// alignment, set lengths) over streams that grow, that cannot grow, and
// that start small: after every operation the length, the size and the
// cursor stay within the buffer (an alignment of a cursor moved back into
// the last byte added its skipped bits to a full length: 324 bits in a
// 40-byte buffer, reported at the next byte run).
static void growDoubling(BitStream *bs)
{
	uint32_t n = bs->maxSize * 2 + 1;
	uint8_t *p = (uint8_t *)hkRealloc(bs->data, n);
	memset(p + bs->maxSize, 0, n - bs->maxSize);
	bsSetBuffer(bs, n, p);
}

TEST_F(BitStreamTest, RandomWriteSequencesKeepTheLengthInTheBuffer)
{
	HkAssertRecorder rec;  // out-of-range positions are refused with an assertion
	static uint8_t src[65536];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 7 + 3);
	uint32_t seed = 20261228;
	// Captures seed by reference, so each call moves the one shared sequence on.
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int run = 0; run < 3000; run++) {
		int kind = run % 3;  // 0 doubling allocator, 1 none, 2 growth by 16
		uint32_t initial = 1 + next() % 300;
		BitStream bs;
		// The buffer comes from the heap because both allocators reallocate it; hkFree at the end
		// of the run takes whatever block the stream then holds.
		initBitStream(&bs, hkCalloc(1, initial), initial, BS_WRITE, 0,
			kind == 0 ? growDoubling : kind == 2 ? growBy16 : nullptr);
		std::string ops;
		// An error ends the run, but the operation that caused it still goes through the checks
		// below.
		for (int op = 0; op < 30 && !bs.error; op++) {
			uint32_t len = bsGetBitLength(&bs);
			std::string step;
			switch (next() % 12) {
			case 0: {
				int n = (int)(next() % 33);
				bsWriteBits(&bs, n, next());
				step = "WriteBits(" + std::to_string(n) + ") ";
				break;
			}
			case 1: {
				int n = (int)(next() % 65);
				bsWriteBits64(&bs, n, ((uint64_t)next() << 32) | next());
				step = "WriteBits64(" + std::to_string(n) + ") ";
				break;
			}
			case 2: {
				int m = 1 + (int)(next() % 32);
				bsWriteBitsPack(&bs, m, next() >> (next() % 24));
				step = "WriteBitsPack(" + std::to_string(m) + ") ";
				break;
			}
			case 3:
				bsWriteString(&bs, "a text of some length" + next() % 20);
				step = "WriteString ";
				break;
			case 4:
			case 5: {
				// About one run in four may be nearly as long as src, up to 524287 bits, far
				// beyond any starting buffer; the others stay below 2000 bits.
				int n = (int)(next() % (next() % 4 == 0 ? 8 * sizeof(src) : 2000));
				if (next() % 2)
					bsTypedWriteBitsArray(&bs, n, src);
				else
					bsWriteBitsArray(&bs, n, src);
				step = "WriteBitsArray(" + std::to_string(n) + ") ";
				break;
			}
			case 6: {
				uint32_t at = next() % (len + 1);
				bsTruncate(&bs, at);
				step = "Truncate(" + std::to_string(at) + ") ";
				break;
			}
			case 7:
			case 8: {
				uint32_t at = next() % (len + 1);
				bsSetCursorBitPosition(&bs, at);
				step = "SetCursor(" + std::to_string(at) + ") ";
				break;
			}
			case 9:
				bsAlignByte(&bs);
				step = "AlignByte ";
				break;
			case 10: {
				uint32_t bits = next() % (8 * bsGetMaxSize(&bs) + 1);
				bsSetBitLength(&bs, bits);
				// In about half of the cases a cursor beyond the new length is left there, so
				// later operations also start from a cursor past the end.
				if (next() % 2 && bsGetCursorBitPosition(&bs) > bits)
					bsSetCursorBitPosition(&bs, bits);
				step = "SetBitLength(" + std::to_string(bits) + ") ";
				break;
			}
			case 11:
				bsChangeMode(&bs, BS_WRITE);
				step = "ChangeMode ";
				break;
			}
			// The step is added before the checks, so a failure prints the whole sequence
			// including the operation that broke the limit.
			ops += step;
			ASSERT_LE(bsGetBitLength(&bs), 8u * bsGetMaxSize(&bs)) << "run " << run << ": " << ops;
			ASSERT_LE(bsGetCursorBitPosition(&bs), 8u * bsGetMaxSize(&bs)) << "run " << run << ": " << ops;
			// size is in bytes, so it is compared without the factor 8 used for the two bit
			// positions above.
			ASSERT_LE(bs.size, bsGetMaxSize(&bs)) << "run " << run << ": " << ops;
		}
		hkFree(bs.data);
	}
}
