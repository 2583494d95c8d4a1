// MirrorRingBuffer: the double view under Wine, capacity, wrapping reserves
// read back contiguously, the size checks.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "mirrorringbuffer.h"

namespace {

TEST(MirrorRingBuffer, BothViewsShowTheSameBytes)
{
	MirrorRingBuffer m;
	ASSERT_TRUE(mirrorRingInit(&m, 65536));
	ASSERT_NE(m.base, nullptr);
	// One byte less than the size: with a full ring the read and write offsets would be equal,
	// which already means empty.
	EXPECT_EQ(mirrorRingGetCapacity(&m), 65535u);
	m.base[10] = 0x42;
	// Written through the first view and read through the second, then the other way round.
	EXPECT_EQ(m.base[65536 + 10], 0x42);
	m.base[65536 + 20] = 0x43;
	EXPECT_EQ(m.base[20], 0x43);
	// At most 65535 bytes before the reader consumes any.
	EXPECT_EQ(mirrorRingReserve(&m, 65536), nullptr);
	ASSERT_NE(mirrorRingReserve(&m, 65535), nullptr);
	EXPECT_EQ(mirrorRingAvail(&m), 0u);
	EXPECT_EQ(mirrorRingReserve(&m, 1), nullptr);
	mirrorRingDestroy(&m);
	EXPECT_EQ(m.base, nullptr);
}

TEST(MirrorRingBuffer, WrappingRangesAreContiguous)
{
	MirrorRingBuffer m;
	ASSERT_TRUE(mirrorRingInit(&m, 65536));
	uint8_t *p = (uint8_t *)mirrorRingReserve(&m, 60000);
	ASSERT_NE(p, nullptr);
	mirrorRingConsume(&m, 60000);
	// The returned pointer runs on into the second view, so the caller writes one straight range
	// although the ring wraps inside it.
	uint8_t *q = (uint8_t *)mirrorRingReserve(&m, 10000); // 5536 at the end, 4464 wrapped
	ASSERT_EQ(q, m.base + 60000);
	for (int i = 0; i < 10000; i++)
		q[i] = (uint8_t)(i * 13);
	EXPECT_EQ(m.writeOffset, 10000u - 5536);
	// The wrapped part is read at the start of the first view, where byte i is byte i + 5536 of
	// the range.
	for (int i = 0; i < 4464; i++)
		ASSERT_EQ(m.base[i], (uint8_t)((i + 5536) * 13)) << i;
	EXPECT_EQ(mirrorRingAvail(&m), 65535u - 10000);
	mirrorRingConsume(&m, 10000);
	EXPECT_EQ(mirrorRingAvail(&m), 65535u);
	mirrorRingDestroy(&m);
}

TEST(MirrorRingBuffer, SizeAndConsumeChecks)
{
	HkAssertRecorder rec;
	MirrorRingBuffer m;
	// A multiple of the page size is not enough: Windows places mapped views at 64 KB boundaries,
	// so the second view could not follow directly.
	EXPECT_FALSE(mirrorRingInit(&m, 65536 + 4096));
	EXPECT_STREQ(rec.last().expr, "(size & 0xffff) == 0");
	ASSERT_TRUE(mirrorRingInit(&m, 131072));
	mirrorRingReserve(&m, 100);
	rec.clear();
	mirrorRingConsume(&m, 101); // more than is in use
	EXPECT_EQ(rec.asserts(), 1);
	// The refused call moves nothing, so the correct one below still finds its 100 bytes.
	EXPECT_EQ(m.readOffset, 0u);
	mirrorRingConsume(&m, 100);
	EXPECT_EQ(m.readOffset, 100u);
	mirrorRingDestroy(&m);
}

} // namespace
