// Fragmented buffer: sizes, values straddling chunks, modes, readers and
// destroy with readers attached.
#include "hk_test.h"

#include <string.h>

#include "earray.h"
#include "fragmentedbuffer.h"
#include "hk_asserthook.h"
#include "hk_profilerzones.h"

TEST(FragmentedBuffer, BitSizesAndStraddlingValues)
{
	FragmentedBuffer *fb = nullptr;
	ASSERT_EQ(fbCreate(&fb, 0), 1);
	uint32_t bytes = 99;
	uint64_t bits = 99;
	EXPECT_EQ(fbGetSizeBytes(fb, &bytes), 1);
	EXPECT_EQ(bytes, 0u);
	// 7995 single bits, then a 32-bit value split 5 + 27, then more.
	for (int i = 0; i < 7995; i++)
		ASSERT_EQ(fbWriteBit(fb, (uint32_t)(i % 3 == 0)), 1);
	EXPECT_EQ(fbWriteBits32(fb, 32, 0xdeadbeefu), 1);
	EXPECT_EQ(fb->chunkCount, 2);
	EXPECT_EQ(fbWriteBits64(fb, 64, 0x0123456789abcdefull), 1);
	EXPECT_EQ(fbWriteBits32(fb, 3, 0xffffffffu), 1); // only the low 3 bits
	EXPECT_EQ(fbWriteString(fb, "hello!"), 1);
	EXPECT_EQ(fbWriteString(fb, nullptr), 1);
	fbGetSizeBits(fb, &bits);
	EXPECT_EQ(bits, 7995u + 32 + 64 + 3 + 32 + 48 + 32);
	EXPECT_EQ(fbWriteBits32(fb, 0, 1), 0);
	EXPECT_EQ(fbWriteBits32(fb, 33, 1), 0);
	EXPECT_EQ(fbWriteBytes(fb, "x", 1), 0); // bit mode

	FragmentedBufferReader *r = nullptr;
	fbReaderCreate(&r);
	ASSERT_EQ(fbReaderAttach(r, fb, 0), 1);
	EXPECT_EQ(fbWriteBit(fb, 1), 0); // a reader is attached
	for (int i = 0; i < 7995; i++) {
		uint32_t b = 9;
		ASSERT_EQ(fbReadBit(r, &b), 1);
		ASSERT_EQ(b, (uint32_t)(i % 3 == 0)) << i;
	}
	uint32_t v32 = 0;
	uint64_t v64 = 0;
	EXPECT_EQ(fbReadBits32(r, 32, &v32), 1);
	EXPECT_EQ(v32, 0xdeadbeefu);
	EXPECT_EQ(fbReadBits64(r, 64, &v64), 1);
	EXPECT_EQ(v64, 0x0123456789abcdefull);
	EXPECT_EQ(fbReadBits32(r, 3, &v32), 1);
	EXPECT_EQ(v32, 7u);
	char small[4];
	EXPECT_EQ(fbReadString(r, small, sizeof(small)), 1);
	EXPECT_STREQ(small, "hel"); // the rest consumed
	char text[8] = "x";
	EXPECT_EQ(fbReadString(r, text, sizeof(text)), 1);
	EXPECT_STREQ(text, "");
	EXPECT_EQ(fbReadBit(r, &v32), 0); // the data ends
	uint32_t left;
	EXPECT_EQ(fbReaderGetBytesLeft(r, &left), 0); // bit-mode reader
	fbReaderDestroy(&r);
	EXPECT_EQ(r, nullptr);
	fbDestroy(&fb);
	EXPECT_EQ(fb, nullptr);
}

TEST(FragmentedBuffer, EightThousandAndOneBits)
{
	FragmentedBuffer *fb = nullptr;
	fbCreate(&fb, 0);
	for (int i = 0; i < 8001; i++)
		fbWriteBit(fb, 1);
	uint32_t bytes;
	uint64_t bits;
	fbGetSizeBytes(fb, &bytes);
	fbGetSizeBits(fb, &bits);
	EXPECT_EQ(fb->chunkCount, 2);
	EXPECT_EQ(bits, 8001u);
	EXPECT_EQ(bytes, 1001u);
	// A read longer than what is left fails without moving the cursor.
	FragmentedBufferReader *r = nullptr;
	fbReaderCreate(&r);
	fbReaderAttach(r, fb, 0);
	uint64_t v;
	for (int i = 0; i < 125; i++)
		ASSERT_EQ(fbReadBits64(r, 64, &v), 1);
	EXPECT_EQ(fbReadBits64(r, 2, &v), 0);
	EXPECT_EQ(fbReadBits64(r, 1, &v), 1);
	EXPECT_EQ(v, 1u);
	fbReaderDestroy(&r);
	fbDestroy(&fb);
}

TEST(FragmentedBuffer, BytesAcrossChunks)
{
	FragmentedBuffer *fb = nullptr;
	fbCreate(&fb, 1);
	unsigned char data[2500];
	for (int i = 0; i < 2500; i++)
		data[i] = (unsigned char)(i * 7);
	EXPECT_EQ(fbWriteBytes(fb, data, 0), 0);
	EXPECT_EQ(fbWriteBytes(fb, data, 999), 1);
	EXPECT_EQ(fbWriteBytes(fb, data + 999, 1501), 1);
	EXPECT_EQ(fbWriteBit(fb, 1), 0); // byte mode
	uint32_t bytes;
	uint64_t bits;
	fbGetSizeBytes(fb, &bytes);
	fbGetSizeBits(fb, &bits);
	EXPECT_EQ(bytes, 2500u);
	EXPECT_EQ(bits, 20000u);
	EXPECT_EQ(fb->chunkCount, 3);

	FragmentedBufferReader *r = nullptr;
	fbReaderCreate(&r);
	fbReaderAttach(r, fb, 1);
	EXPECT_EQ(fbWriteBytes(fb, data, 1), 0); // a reader is attached
	uint32_t v32;
	EXPECT_EQ(fbReadBits32(r, 8, &v32), 0); // byte-mode reader
	unsigned char back[2500];
	EXPECT_EQ(fbReaderReadBytes(r, back, 0), 0);
	EXPECT_EQ(fbReaderReadBytes(r, back, 2501), 0);
	EXPECT_EQ(fbReaderReadBytes(r, back, 1000), 1);
	EXPECT_EQ(fbReaderReadBytes(r, back + 1000, 1499), 1);
	uint32_t left = 0;
	EXPECT_EQ(fbReaderGetBytesLeft(r, &left), 1);
	EXPECT_EQ(left, 1u);
	EXPECT_EQ(fbReaderReadBytes(r, back + 2499, 1), 1);
	EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
	EXPECT_EQ(fbReaderGetSizeBytes(r, &bytes), 1);
	EXPECT_EQ(bytes, 2500u);
	fbReaderDestroy(&r);
	fbDestroy(&fb);
}

TEST(FragmentedBuffer, DestroyWithReadersWaitsForTheLastDetach)
{
	FragmentedBuffer *fb = nullptr, *keep;
	fbCreate(&fb, 1);
	fbWriteBytes(fb, "abc", 3);
	keep = fb;
	FragmentedBufferReader *a = nullptr, *b = nullptr;
	fbReaderCreate(&a);
	fbReaderCreate(&b);
	fbReaderAttach(a, fb, 1);
	fbReaderAttach(b, fb, 1);
	EXPECT_EQ(fb->readerCount, 2);
	EXPECT_EQ(fbDestroy(&fb), 1);
	EXPECT_EQ(fb, nullptr);
	EXPECT_TRUE(keep->flags.destroyed);
	{
		HkAssertRecorder rec;
		FragmentedBuffer *again = keep;
		fbDestroy(&again);
		EXPECT_TRUE(rec.raised("!(fb->flags.destroyed)"));
	}
	char got[3];
	EXPECT_EQ(fbReaderReadBytes(a, got, 3), 1); // still readable
	EXPECT_EQ(memcmp(got, "abc", 3), 0);
	// Re-attaching to the same buffer rewinds it, and the buffer stays alive
	// although the reader left it for a moment.
	EXPECT_EQ(fbReaderAttach(a, keep, 1), 1);
	EXPECT_EQ(keep->readerCount, 2);
	memset(got, 0, sizeof(got));
	EXPECT_EQ(fbReaderReadBytes(a, got, 3), 1);
	EXPECT_EQ(memcmp(got, "abc", 3), 0);
	fbReaderDetach(a);
	EXPECT_EQ(keep->readerCount, 1);
	fbReaderDestroy(&b); // frees the buffer
	fbReaderDestroy(&a);
	EXPECT_EQ(fbReaderDetach(nullptr), 0);
}

// Readers in the other mode than the buffer, and an empty buffer.
TEST(FragmentedBuffer, CrossModeReadersAndEmptyBuffers)
{
	FragmentedBuffer *fb = nullptr;
	fbCreate(&fb, 1);
	const unsigned char data[3] = {0xa5, 0x0f, 0x80};
	fbWriteBytes(fb, data, 3);
	FragmentedBufferReader *r = nullptr;
	fbReaderCreate(&r);
	fbReaderAttach(r, fb, 0); // bits of a byte-mode buffer
	uint32_t v = 0;
	EXPECT_EQ(fbReadBits32(r, 4, &v), 1);
	EXPECT_EQ(v, 0x5u);
	EXPECT_EQ(fbReadBits32(r, 16, &v), 1);
	EXPECT_EQ(v, 0xfau);
	EXPECT_EQ(fbReadBits32(r, 5, &v), 0); // 4 bits left
	EXPECT_EQ(fbReadBits32(r, 4, &v), 1);
	EXPECT_EQ(v, 0x8u);
	fbReaderDestroy(&r);
	fbDestroy(&fb);

	// Bytes of a bit-mode buffer: a partly written byte counts whole.
	fbCreate(&fb, 0);
	fbWriteBits32(fb, 12, 0xabc);
	fbReaderCreate(&r);
	fbReaderAttach(r, fb, 1);
	uint32_t left = 0;
	EXPECT_EQ(fbReaderGetBytesLeft(r, &left), 1);
	EXPECT_EQ(left, 2u);
	unsigned char two[2] = {0, 0};
	EXPECT_EQ(fbReaderReadBytes(r, two, 2), 1);
	EXPECT_EQ(two[0], 0xbc);
	EXPECT_EQ(two[1], 0x0a);
	fbReaderDestroy(&r);
	fbDestroy(&fb);

	// Nothing written: size 0, and every read fails.
	fbCreate(&fb, 0);
	uint32_t bytes = 7;
	uint64_t bits = 7;
	EXPECT_EQ(fbGetSizeBytes(fb, &bytes), 1);
	EXPECT_EQ(fbGetSizeBits(fb, &bits), 1);
	EXPECT_EQ(bytes, 0u);
	EXPECT_EQ(bits, 0u);
	fbReaderCreate(&r);
	EXPECT_EQ(fbReaderAttach(r, fb, 0), 1);
	EXPECT_EQ(fbReadBit(r, &v), 0);
	char text[4];
	EXPECT_EQ(fbReadString(r, text, sizeof(text)), 0);
	fbReaderDestroy(&r);
	fbDestroy(&fb);
	EXPECT_EQ(fbCreate(nullptr, 0), 0);
	EXPECT_EQ(fbDestroy(nullptr), 0);
}

// The profiler hands the buffers its zone and timed lock when it starts: with
// a reader listening, each free runs in "fbDestroy" and each lock is timed.
TEST(FragmentedBuffer, FreesAndLocksAreProfiledOnceTheProfilerRuns)
{
	Earray_InitSystem();
	autoTimerInit();
	AutoTimerFrameReader *reader = autoTimerFrameReaderAttach(hkIgnoreFrame, nullptr);
	ASSERT_TRUE(reader);
	autoTimerThreadFrameBegin(nullptr);
	uint32_t before = hkFrameZoneRuns("fbDestroy");
	uint32_t lockBefore = hkFrameZoneRuns("EnterCriticalSection(&csFragmentedBuffer)");
	for (int i = 0; i < 3; i++) {
		FragmentedBuffer *fb = nullptr;
		ASSERT_TRUE(fbCreate(&fb, 1));
		ASSERT_TRUE(fbWriteBytes(fb, "abc", 3));
		FragmentedBufferReader fbr = {};
		ASSERT_TRUE(fbReaderAttach(&fbr, fb, 1));
		ASSERT_TRUE(fbReaderDetach(&fbr));
		ASSERT_TRUE(fbDestroy(&fb));
	}
	EXPECT_EQ(hkFrameZoneRuns("fbDestroy") - before, 3u);
	EXPECT_GE(hkFrameZoneRuns("EnterCriticalSection(&csFragmentedBuffer)") - lockBefore, 3u);
	autoTimerThreadFrameEnd();
	autoTimerFrameReaderDetach(&reader);
}
