// RingBuffer: placement, wrap to the start, heap fallback and frees in
// allocation order.
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "ringbuffer.h"

namespace {

class RingBufferTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(RingBufferTest, PlacementWrapAndHeapFallback)
{
	RingBuffer *rb = ringBufferCreate(100);
	uint8_t *a = (uint8_t *)ringBufferAlloc(rb, 36); // 40 bytes at 0
	uint8_t *b = (uint8_t *)ringBufferAlloc(rb, 36); // 40 at 40
	EXPECT_EQ(a, rb->buffer + 4);
	EXPECT_EQ(b, rb->buffer + 44);
	uint32_t prefix;
	memcpy(&prefix, b - 4, 4);
	EXPECT_EQ(prefix, 40u);
	EXPECT_EQ(rb->writeOffset, 80u);
	// 40 more do not fit before the end and not before read 0: heap.
	uint8_t *c = (uint8_t *)ringBufferAlloc(rb, 36);
	EXPECT_TRUE(c < rb->buffer || c >= rb->buffer + 100);
	EXPECT_EQ(rb->numHeapAllocs, 1u);
	ringBufferFree(rb, c);
	ringBufferFree(rb, a); // read 40
	EXPECT_EQ(rb->readOffset, 40u);
	uint8_t *d = (uint8_t *)ringBufferAlloc(rb, 30); // 34 < 40: wraps to the start
	EXPECT_EQ(d, rb->buffer + 4);
	EXPECT_EQ(rb->writeOffset, 34u);
	uint8_t *e = (uint8_t *)ringBufferAlloc(rb, 2); // 6: 34 + 6 = 40 is not < 40
	EXPECT_EQ(rb->numHeapAllocs, 2u);
	ringBufferFree(rb, e);
	ringBufferFree(rb, b);  // read 80
	EXPECT_EQ(rb->readOffset, 80u);
	ringBufferFree(rb, d);  // the wrapped block at the start: read = its length
	EXPECT_EQ(rb->readOffset, 34u);
	EXPECT_EQ(rb->numAllocs, 5u);
	char *s = ringBufferAllocString(rb, "text");
	EXPECT_STREQ(s, "text");
	EXPECT_EQ(ringBufferAllocString(rb, nullptr), nullptr);
	ringBufferDestroy(rb);
}

TEST_F(RingBufferTest, LargerThanTheRingGoesToTheHeap)
{
	RingBuffer *rb = ringBufferCreate(64);
	void *p = ringBufferAlloc(rb, 1000);
	ASSERT_NE(p, nullptr);
	memset(p, 1, 1000);
	EXPECT_EQ(rb->numHeapAllocs, 1u);
	EXPECT_EQ(rb->writeOffset, 0u);
	ringBufferFree(rb, p);
	EXPECT_EQ(rb->readOffset, 0u);
	ringBufferDestroy(rb);
}

TEST_F(RingBufferTest, FreeOutOfOrderIsReported)
{
	HkAssertRecorder rec;
	RingBuffer *rb = ringBufferCreate(100);
	void *a = ringBufferAlloc(rb, 10);
	void *b = ringBufferAlloc(rb, 10);
	(void)a;
	ringBufferFree(rb, b);
	EXPECT_STREQ(rec.last().expr, "actualdata == rb->buffer");
	ringBufferDestroy(rb);
}

} // namespace
