// RingBuffer: first-in first-out allocator of variable-sized blocks, each
// freed in allocation order; blocks that do not fit come from the tracked
// heap. Every block has a 32-bit prefix holding its length with the prefix.
// Single producer, single consumer, no lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingBuffer {
	uint8_t *buffer;          // size bytes, zero-filled
	uint32_t readOffset;      // oldest live block
	uint32_t writeOffset;     // where the next block goes
	uint32_t size;
	uint32_t numAllocs;
	uint32_t numHeapAllocs;
} RingBuffer;

RingBuffer *ringBufferCreate(uint32_t size);
void ringBufferInit(RingBuffer *rb, uint32_t size);
void ringBufferDestroy(RingBuffer *rb);
void *ringBufferAlloc(RingBuffer *rb, uint32_t n);
void ringBufferFree(RingBuffer *rb, void *pointer);
// A copy of the text in the ring; null for a null text.
char *ringBufferAllocString(RingBuffer *rb, const char *text);

#ifdef __cplusplus
}
#endif
