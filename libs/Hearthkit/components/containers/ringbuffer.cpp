// RingBuffer: FIFO block allocator with heap fallback.
#include "ringbuffer.h"

#include <string.h>

#include "error.h"
#include "memtrack.h"
#include "superassert.h"

// Hands out length-prefixed blocks from a circular byte buffer and turns to the heap when a block
// has no contiguous room. ringBufferAlloc moves writeOffset on, and ringBufferFree reads the
// prefix to learn how far to move readOffset. Equal offsets mean an empty ring, so an allocation
// must not let writeOffset land on readOffset.
RingBuffer *ringBufferCreate(uint32_t size)
{
	RingBuffer *rb = (RingBuffer *)memTrackCalloc(1, sizeof(RingBuffer), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ringBufferInit(rb, size);
	return rb;
}

void ringBufferInit(RingBuffer *rb, uint32_t size)
{
	memset(rb, 0, sizeof(*rb));
	// A size of 0 still gets one byte; every block then comes from the heap.
	rb->buffer = (uint8_t *)memTrackCalloc(1, size ? size : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	rb->size = size;
}

void ringBufferDestroy(RingBuffer *rb)
{
	if (!rb)
		return;
	memTrackFree(rb->buffer, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(rb, MEMTRACK_BLOCK_ORDINARY);
}

void *ringBufferAlloc(RingBuffer *rb, uint32_t n)
{
	if (n > 0xFFFFFFFFu - 4) {
		Errorf(1, __FILE__, __LINE__, "ringBufferAlloc: %u bytes are too many", n);
		return NULL;
	}
	uint32_t b = n + 4;
	uint8_t *ret = NULL;
	int tooLarge = 0;
	uint64_t end = (uint64_t)rb->writeOffset + b;
	if (rb->writeOffset < rb->readOffset) {
		if (end < rb->readOffset) {
			ret = rb->buffer + rb->writeOffset;
			rb->writeOffset += b;
		} else
			tooLarge = 1;
	} else if (end > rb->size || (end == rb->size && rb->readOffset == 0)) {
		// With size 100, read 40 and write 90, a block of 20 goes to offset 0 and bytes 90 to 99
		// stay unused.
		if (b < rb->readOffset) {
			ret = rb->buffer;
			rb->writeOffset = b;
		} else
			tooLarge = 1;
	} else {
		ret = rb->buffer + rb->writeOffset;
		rb->writeOffset += b;
		if (rb->writeOffset == rb->size)
			rb->writeOffset = 0;
	}
	assert(tooLarge == !ret);
	if (!ret) {
		ret = (uint8_t *)memTrackMalloc(b, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		rb->numHeapAllocs++;
	}
	rb->numAllocs++;
	memcpy(ret, &b, 4);
	return ret + 4;
}

void ringBufferFree(RingBuffer *rb, void *pointer)
{
	if (!pointer)
		return;
	uint8_t *actualdata = (uint8_t *)pointer - 4;
	// An address outside the buffer marks a heap block.
	if (actualdata < rb->buffer || actualdata >= rb->buffer + rb->size) {
		memTrackFree(actualdata, MEMTRACK_BLOCK_ORDINARY);
		return;
	}
	uint32_t len;
	memcpy(&len, actualdata, 4);
	if (actualdata == rb->buffer + rb->readOffset) {
		rb->readOffset += len;
		if (rb->readOffset >= rb->size)
			rb->readOffset = 0;
		return;
	}
	// After a skipped tail readOffset still points at the tail (90 above) while the oldest block
	// sits at 0, so its length becomes the new readOffset.
	HK_CHECK(actualdata == rb->buffer, "actualdata == rb->buffer", NULL);
	rb->readOffset = len;
}

char *ringBufferAllocString(RingBuffer *rb, const char *text)
{
	if (!text)
		return NULL;
	size_t n = strlen(text) + 1;
	char *s = (char *)ringBufferAlloc(rb, (uint32_t)n);
	if (s)
		memcpy(s, text, n);
	return s;
}
