// Pointer queue.
#include "queue.h"

#include <string.h>

#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"
#include "rand.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

MP_DEFINE(QueueImp);

static QueueImp *qAllocRecord(const char *file, int line)
{
	if (!memPoolQueueImp) {
		memBudgetAddStructMappingIfNew("QueueImp", __FILE__);
		MP_CREATE(QueueImp, 4);
	}
	if (!HK_CHECK(memPoolQueueImp, "memPoolQueueImp", "Memory pool is not initialized."))
		return NULL;
	return (QueueImp *)mpAlloc_dbg(memPoolQueueImp, 0, file, line);
}

Queue createQueue_dbg(const char *file, int line)
{
	QueueImp *q = qAllocRecord(file, line);
	if (q) {
		q->file = file;
		q->line = line;
	}
	return q;
}

static void **qAllocSlots(Queue queue, int n)
{
	return (void **)memTrackCalloc((size_t)n, sizeof(void *), MEMTRACK_BLOCK_ORDINARY, queue->file, queue->line);
}

void initQueue(Queue queue, int initialQueueSize)
{
	if (!HK_CHECK(queue && initialQueueSize > 0, "queue && initialQueueSize", NULL))
		return;
	// A second array would leak the first and its elements.
	if (!HK_CHECK(!queue->storage, "!queue->storage", NULL))
		return;
	queue->storage = qAllocSlots(queue, initialQueueSize);
	queue->capacity = initialQueueSize;
	queue->count = queue->head = queue->tail = 0;
}

void destroyQueue(Queue queue)
{
	if (!queue)
		return;
	memTrackFree(queue->storage, MEMTRACK_BLOCK_ORDINARY);
	memset(queue, 0, sizeof(*queue));
	mpFree_dbg(memPoolQueueImp, queue, __FILE__, __LINE__);
}

void destroyQueueEx(Queue queue, QueueReleaseFunc release)
{
	if (!queue)
		return;
	if (release)
		for (int i = 0; i < queue->capacity; i++)
			if (queue->storage[i])
				release(queue->storage[i]);
	destroyQueue(queue);
}

int qSetSize(Queue queue, int newSize)
{
	if (!queue || newSize < queue->capacity)
		return 0;
	if (queue->maxSize) {
		if (queue->capacity == queue->maxSize && newSize > queue->maxSize)
			return 0;
		if (newSize > queue->maxSize)
			newSize = queue->maxSize;
		// A limit below the slots in use would cut elements off.
		if (newSize < queue->capacity)
			return 0;
	}
	if (newSize <= 0)
		return 0;
	void **slots = qAllocSlots(queue, newSize);
	if (!slots)
		return 0;
	if (queue->storage) {
		int first = queue->capacity - queue->head;
		memcpy(slots, queue->storage + queue->head, sizeof(void *) * (size_t)first);
		if (queue->tail < queue->head || (queue->count == queue->capacity && queue->count))
			memcpy(slots + first, queue->storage, sizeof(void *) * (size_t)queue->tail);
		memTrackFree(queue->storage, MEMTRACK_BLOCK_ORDINARY);
	}
	queue->storage = slots;
	queue->capacity = newSize;
	queue->head = 0;
	queue->tail = queue->count % newSize;
	return 1;
}

int qEnqueue(Queue queue, void *element)
{
	if (!HK_CHECK(queue && element, "queue && element", NULL))
		return 0;
	if (!queue->storage) {
		queue->storage = qAllocSlots(queue, 4);
		queue->capacity = 4;
		queue->count = queue->head = queue->tail = 0;
	}
	if (queue->count == queue->capacity && !qSetSize(queue, queue->capacity * 2))
		return 0;
	queue->storage[queue->tail] = element;
	queue->tail = (queue->tail + 1) % queue->capacity;
	queue->count++;
	return 1;
}

void *qDequeue(Queue queue)
{
	if (!HK_CHECK(queue, "queue", NULL))
		return NULL;
	if (!queue->count)
		return NULL;
	void *e = queue->storage[queue->head];
	queue->storage[queue->head] = NULL;
	queue->head = (queue->head + 1) % queue->capacity;
	queue->count--;
	return e;
}

void *qPeek(Queue queue)
{
	if (!queue || !queue->count)
		return NULL;
	return queue->storage[queue->head];
}

int qSetMaxSize(Queue queue, int max)
{
	if (!HK_CHECK(queue, "queue", NULL))
		return 0;
	if (max && max < queue->capacity)
		return 0;
	queue->maxSize = max < 0 ? 0 : max;
	return 1;
}

int qGetMaxSize(Queue queue) { return queue ? queue->maxSize : 0; }
int qGetSize(Queue queue) { return queue ? queue->count : 0; }
int qGetCapacity(Queue queue) { return queue ? queue->capacity : 0; }

int qGetFreeSpace(Queue queue)
{
	if (!queue)
		return 0;
	return (queue->maxSize ? queue->maxSize : queue->capacity) - queue->count;
}

int qIsFull(Queue queue)
{
	if (!HK_CHECK(queue, "queue", NULL))
		return 0;
	return queue->count == queue->capacity;
}

int qIsReallyFull(Queue queue)
{
	if (!HK_CHECK(queue, "queue", NULL))
		return 0;
	return queue->count == queue->capacity && queue->capacity == queue->maxSize;
}

int qIsEmpty(Queue queue)
{
	return !queue || !queue->count;
}

int qFindIndex(Queue queue, void *element)
{
	if (!queue || !queue->count)
		return -1;
	int i = queue->head;
	do {
		if (queue->storage[i] == element)
			return i;
		i = (i + 1) % queue->capacity;
	} while (i != queue->tail);
	return -1;
}

int qContains(Queue queue, void *element)
{
	return qFindIndex(queue, element) >= 0;
}

void **qGetElementPtr(Queue queue, int n)
{
	// Without slots the modulo would divide by zero.
	if (!queue || !queue->storage || queue->capacity <= 0)
		return NULL;
	int64_t i = ((int64_t)queue->head + n) % queue->capacity;
	if (i < 0)
		i += queue->capacity;
	return &queue->storage[i];
}

void **qGetSlotPtr(Queue queue, int n)
{
	if (!queue || n < 0 || !queue->storage || n >= queue->capacity)
		return NULL;
	return &queue->storage[n];
}

void qRandomize(Queue queue)
{
	if (!queue)
		return;
	for (int i = 0; i < queue->count; i++) {
		int j = randIntBelow(queue->count);
		void **a = qGetElementPtr(queue, i), **b = qGetElementPtr(queue, j);
		void *t = *a;
		*a = *b;
		*b = t;
	}
}

void qPrint(Queue queue)
{
	printf_timed("Queue begin\n");
	if (queue) {
		for (int i = 0; i < queue->capacity; i++) {
			if (queue->storage[i])
				printf_timed("Index %i,\tValue %p", i, queue->storage[i]);
			else
				printf_timed("Index %i,\tEmpty", i);
			if (i == queue->head)
				printf_timed("\thead");
			if (i == queue->tail)
				printf_timed("\ttail");
			printf_timed("\n");
		}
	}
	printf_timed("Queue end\n");
}

void qPrintFind(Queue queue, void *element)
{
	if (qContains(queue, element))
		printf_timed("Found \"%p\"\n", element);
	else
		printf_timed("\"%p\" not found\n", element);
}

static void qStartIterator(Queue queue, QueueIterator *it, int reverse)
{
	it->queue = queue;
	it->reverse = (uint8_t)reverse;
	if (!queue || !queue->count)
		it->iIndex = -1;
	else if (reverse)
		it->iIndex = queue->tail ? queue->tail - 1 : queue->capacity - 1;
	else
		it->iIndex = queue->head;
}

void qGetIterator(Queue queue, QueueIterator *iterator) { qStartIterator(queue, iterator, 0); }
void qGetReverseIterator(Queue queue, QueueIterator *iterator) { qStartIterator(queue, iterator, 1); }

int qGetNextElement(QueueIterator *it, void **element)
{
	Queue q = it->queue;
	if (!q || !q->count || it->iIndex < 0)
		return 0;
	void *e = q->storage[it->iIndex];
	HK_CHECK(e, "pQueue->storage[pIter->iIndex]", NULL);
	*element = e;
	if (it->reverse) {
		int prev = it->iIndex ? it->iIndex - 1 : q->capacity - 1;
		int beforeHead = q->head ? q->head - 1 : q->capacity - 1;
		it->iIndex = prev == beforeHead ? -1 : prev;
	} else {
		int next = (it->iIndex + 1) % q->capacity;
		it->iIndex = next == q->tail ? -1 : next;
	}
	return 1;
}

#define QV(n) ((void *)(intptr_t)(n))

void qTest(void)
{
	Queue q = createQueue();
	qSetMaxSize(q, 6);
	printf_timed("Queue created\n");
	qPrint(q);
	printf_timed("Initialization, auto-initialization, and enqueue test\n");
	printf_timed("Enqueueing \"1\"\n");
	qEnqueue(q, QV(1));
	qPrint(q);
	printf_timed("\nDequeue test\n");
	printf_timed("Dequeueing\n");
	qDequeue(q);
	qPrint(q);
	printf_timed("\nQueue resize test\n");
	printf_timed("Enqueueing \"1\" ~ \"4\"\n");
	for (int i = 1; i <= 4; i++)
		qEnqueue(q, QV(i));
	qPrint(q);
	printf_timed("\nEnqueuing \"5\"\n");
	qEnqueue(q, QV(5));
	qPrint(q);
	printf_timed("\nQueue max size limiter test\n");
	printf_timed("Enqueuing \"6\", \"7\"\n");
	qEnqueue(q, QV(6));
	qEnqueue(q, QV(7));
	qPrint(q);
	printf_timed("\nQueue search test\n");
	qDequeue(q);
	qEnqueue(q, QV(8));
	qPrint(q);
	printf_timed("Looking for \"2\", \"7\", \"8\"\n");
	qPrintFind(q, QV(2));
	qPrintFind(q, QV(7));
	qPrintFind(q, QV(8));
	printf_timed("\nQueue randomize test\n");
	qRandomize(q);
	qPrint(q);
	qDequeue(q);
	qEnqueue(q, QV(9));
	qRandomize(q);
	qPrint(q);
	void *e;
	while ((e = qDequeue(q)) != NULL)
		printf_timed("Got %i\n", (int)(intptr_t)e);
	destroyQueue(q);
}
