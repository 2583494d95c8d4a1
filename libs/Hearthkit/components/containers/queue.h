// Pointer queue: a growable first-in first-out ring of non-null pointers
// with an optional growth limit, search, shuffle, iteration both ways and a
// console dump. Empty slots hold null. No lock: owners serialise access.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QueueImp {
	int32_t maxSize;          // growth limit in slots, 0 = none
	void **storage;           // capacity slots, null until the first use
	int32_t capacity;
	int32_t count;
	int32_t head;             // oldest element
	int32_t tail;             // where the next element goes
	const char *file;         // creator, for every slot-array allocation
	int line;
} QueueImp;
typedef QueueImp *Queue;

typedef struct QueueIterator {
	Queue queue;
	int32_t iIndex;           // slot, -1 at the end
	uint8_t reverse;
} QueueIterator;

typedef void (*QueueReleaseFunc)(void *element);

Queue createQueue_dbg(const char *file, int line);
#define createQueue() createQueue_dbg(__FILE__, __LINE__)
void initQueue(Queue queue, int initialQueueSize);
void destroyQueue(Queue queue);
void destroyQueueEx(Queue queue, QueueReleaseFunc release);

int qEnqueue(Queue queue, void *element);
void *qDequeue(Queue queue);
void *qPeek(Queue queue);
int qSetSize(Queue queue, int newSize);
int qSetMaxSize(Queue queue, int max);
int qGetMaxSize(Queue queue);
int qGetSize(Queue queue);
int qGetCapacity(Queue queue);
int qGetFreeSpace(Queue queue);
int qIsFull(Queue queue);
int qIsReallyFull(Queue queue);
int qIsEmpty(Queue queue);
int qFindIndex(Queue queue, void *element);
int qContains(Queue queue, void *element);
// Slot of the n-th element from head; null without a queue or slots.
void **qGetElementPtr(Queue queue, int n);
// Slot n; null without a queue or slots, or for n outside the slots.
void **qGetSlotPtr(Queue queue, int n);
void qRandomize(Queue queue);
void qPrint(Queue queue);
void qPrintFind(Queue queue, void *element);
void qGetIterator(Queue queue, QueueIterator *iterator);
void qGetReverseIterator(Queue queue, QueueIterator *iterator);
int qGetNextElement(QueueIterator *iterator, void **element);
// Self-test: prints every stage.
void qTest(void);

#ifdef __cplusplus
}
#endif
