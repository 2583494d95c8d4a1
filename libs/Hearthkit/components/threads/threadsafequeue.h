// XLFQueue: a bounded lock-free ring of pointer-sized values for many
// producers and many consumers, on compare-and-exchange of three indices.
// Producers reserve a slot (reserve index), store, then publish in
// reservation order (write index); a producer reserves only when the write
// index has caught up, so at most one reservation is in flight. Consumers
// claim published values (read index). The ring holds at most
// maximumLength - 1 values.
//
// Each index word keeps the slot (0 .. N-1) in its low bits and a wrap count
// above them (indexShift bits for the slot), so that an index that went once
// round the ring while a thread was held between its read and its
// compare-and-exchange does not compare equal to the value it read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XLFQUEUE_OK 0
#define XLFQUEUE_FULL ((int)0x80310001)
#define XLFQUEUE_EMPTY ((int)0x80310002)
// Failed publish attempts spun before each 0 ms sleep.
#define XLFQUEUE_PUBLISH_SPINS 256
// Consumer pause after a lost claim, in spins: first, and largest.
#define XLFQUEUE_BACKOFF_START 16
#define XLFQUEUE_BACKOFF_MAX 128

typedef void *(*XLFQueueAllocFunc)(void *context, size_t bytes);
typedef void (*XLFQueueFreeFunc)(void *context, void *block);

typedef struct XLFQueueCreationInfo {
	uint32_t reserved;          // not read by the queue
	uint32_t maximumLength;     // slots N
	XLFQueueAllocFunc allocFunc; // optional, called with a null context
	XLFQueueFreeFunc freeFunc;   // optional, called with a null context
} XLFQueueCreationInfo;

typedef struct XLFQueue {
	volatile uint32_t readIndex;
	volatile uint32_t writeIndex;
	volatile uint32_t reserveIndex;
	uint32_t maximumLength;
	XLFQueueFreeFunc freeFunc;
	void *volatile slots[];
} XLFQueue;

// The slot part of an index word.
uint32_t XLFQueueSlotOf(const XLFQueue *queue, uint32_t index);

int XLFQueueCreate(const XLFQueueCreationInfo *info, XLFQueue **queue);
void XLFQueueDestroy(XLFQueue *queue);
int XLFQueueAdd(XLFQueue *queue, void *value);
int XLFQueueRemove(XLFQueue *queue, void **value);
int XLFQueueIsEmpty(const XLFQueue *queue);
int XLFQueueGetSize(const XLFQueue *queue, uint32_t *count);

#ifdef __cplusplus
}
#endif
