// PoolQueue: a first-in first-out ring of fixed-size elements stored by
// value in one block (optionally aligned); it grows only on request. No
// lock: owners serialise access.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PoolQueue {
	int32_t iMaxElements;
	int32_t head;
	int32_t tail;
	int32_t count;
	int32_t elementSize;
	int32_t alignment;        // 0 = none
	void *pStorage;           // iMaxElements x elementSize, zero-filled
} PoolQueue;

typedef struct PoolQueueIterator {
	PoolQueue *queue;
	int32_t index;            // -1 at the end
	uint8_t reverse;
} PoolQueueIterator;

PoolQueue *poolQueueCreate(void);
void poolQueueInit(PoolQueue *pQueue, int elementSize, int maxElements, int alignment);
void poolQueueGrow(PoolQueue *pQueue, int iMaxElements);
bool poolQueuePushCopy(PoolQueue *pQueue, const void *element);
void *poolQueuePushSlot(PoolQueue *pQueue);
// Copies the oldest element to pBuffer (when given) and removes it; false
// when empty or without a buffer.
bool poolQueuePop(PoolQueue *pQueue, void *pBuffer);
bool poolQueuePeekHead(PoolQueue *pQueue, void **ppAddress);
bool poolQueuePeekTail(PoolQueue *pQueue, void **ppAddress);
bool poolQueueIsFull(PoolQueue *pQueue);
int poolQueueGetCount(PoolQueue *pQueue);
int poolQueueGetElementSize(PoolQueue *pQueue);
void poolQueueClear(PoolQueue *pQueue);
void poolQueueDeinit(PoolQueue *pQueue);
void poolQueueDestroy(PoolQueue *pQueue);
void poolQueueGetIterator(PoolQueue *pQueue, PoolQueueIterator *iterator);
void poolQueueGetReverseIterator(PoolQueue *pQueue, PoolQueueIterator *iterator);
bool poolQueueGetNext(PoolQueueIterator *iterator, void **ppAddress);

#ifdef __cplusplus
}
#endif
