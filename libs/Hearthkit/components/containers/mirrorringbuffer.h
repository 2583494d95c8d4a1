// MirrorRingBuffer: a byte ring whose memory is mapped twice in a row, so
// that every reserved or consumed range is contiguous even when it wraps:
// base + offset is valid for `size` bytes from any offset. One byte always
// stays free. Single producer, single consumer, no lock.
#pragma once

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MirrorRingBuffer {
	uint8_t *base;            // first of the two views; null when not initialised
	uint32_t size;            // a multiple of 65536
	uint32_t writeOffset;
	uint32_t readOffset;
	HANDLE mapping;
} MirrorRingBuffer;

bool mirrorRingInit(MirrorRingBuffer *buf, uint32_t size);
void mirrorRingDestroy(MirrorRingBuffer *buf);
uint32_t mirrorRingGetCapacity(MirrorRingBuffer *buf);
uint32_t mirrorRingAvail(MirrorRingBuffer *buf);
// n contiguous bytes at the write offset, or null when fewer are free.
void *mirrorRingReserve(MirrorRingBuffer *buf, uint32_t n);
void mirrorRingConsume(MirrorRingBuffer *buf, uint32_t n);

#ifdef __cplusplus
}
#endif
