// PoolQueue: fixed-size elements by value in one block.
#include "poolqueue.h"

#include <string.h>

#include "error.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "autorun.h"

// Keeps fixed-size elements in a ring inside one block, with head at the oldest element, tail at
// the next free slot and count telling an empty ring from a full one. A queue comes from a shared
// memory pool and holds nothing until poolQueueInit gives it storage. Pushes fail once the ring is
// full; poolQueueGrow moves the elements, oldest first, into a larger block. Peeks, slot pushes
// and iterators hand out addresses inside the block, so those addresses die when it is grown or
// released.
AUTO_MEMBUDGET("FXSystem");

MP_DEFINE(PoolQueue);

PoolQueue *poolQueueCreate(void)
{
	if (!memPoolPoolQueue) {
		memBudgetAddStructMappingIfNew("PoolQueue", __FILE__);
		MP_CREATE(PoolQueue, 128);
	}
	if (!HK_CHECK(memPoolPoolQueue, "memPoolPoolQueue", "Memory pool is not initialized."))
		return NULL;
	return (PoolQueue *)mpAlloc_dbg(memPoolPoolQueue, 0, __FILE__, __LINE__);
}

static void *pqAllocBlock(PoolQueue *pQueue, int elements)
{
	// Multiplied in 64 bits so that the limit test sees the true size: 70000 elements of 40000
	// bytes make 2,800,000,000, which an int cannot hold.
	int64_t bytes = (int64_t)elements * pQueue->elementSize;
	if (bytes > 0x7FFFFFFF) {
		Errorf(1, __FILE__, __LINE__, "PoolQueue: %d elements of %d bytes are too large", elements, pQueue->elementSize);
		return NULL;
	}
	if (pQueue->alignment)
		return memTrackAlignedCalloc((size_t)bytes, (size_t)pQueue->alignment, __FILE__, __LINE__);
	return memTrackCalloc(1, (size_t)bytes, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static inline uint8_t *pqSlot(PoolQueue *pQueue, int i)
{
	return (uint8_t *)pQueue->pStorage + (size_t)i * (size_t)pQueue->elementSize;
}

void poolQueueInit(PoolQueue *pQueue, int elementSize, int maxElements, int alignment)
{
	if (elementSize <= 0 || maxElements <= 0) {
		FatalErrorf("Both elementsize and max elements must be positive!");
		return;
	}
	// Storage must be absent, or the old block would be lost. poolQueueDeinit clears the pointer,
	// so a queue can be set up again with another element size.
	if (!HK_CHECK(!pQueue->pStorage, "!pQueue->pStorage", NULL))
		return;
	// Both fields are set before the allocation because pqAllocBlock reads them. If it fails,
	// pStorage stays null and pushes return null.
	pQueue->elementSize = elementSize;
	pQueue->alignment = alignment;
	void *block = pqAllocBlock(pQueue, maxElements);
	if (!block)
		return;
	pQueue->pStorage = block;
	pQueue->iMaxElements = maxElements;
	pQueue->head = pQueue->tail = pQueue->count = 0;
}

void poolQueueGrow(PoolQueue *pQueue, int iMaxElements)
{
	if (!HK_CHECK(iMaxElements > pQueue->iMaxElements, "iMaxElements > pQueue->iMaxElements", NULL))
		return;
	uint8_t *block = (uint8_t *)pqAllocBlock(pQueue, iMaxElements);
	if (!block)
		return;
	size_t es = (size_t)pQueue->elementSize;
	if (pQueue->count) {
		// With count above zero, head below tail means one unbroken run. Otherwise the run wraps,
		// which includes a full ring where head equals tail: with 4 slots and both at 2, slots 2
		// and 3 are copied first, then 0 and 1.
		if (pQueue->head < pQueue->tail)
			memcpy(block, pqSlot(pQueue, pQueue->head), es * (size_t)pQueue->count);
		else {
			size_t first = (size_t)(pQueue->iMaxElements - pQueue->head);
			memcpy(block, pqSlot(pQueue, pQueue->head), es * first);
			memcpy(block + es * first, pQueue->pStorage, es * (size_t)pQueue->tail);
		}
	}
	memTrackFree(pQueue->pStorage, MEMTRACK_BLOCK_ORDINARY);
	pQueue->pStorage = block;
	// The new capacity is strictly larger than count, so tail lands on a valid free slot.
	pQueue->tail = pQueue->count;
	pQueue->head = 0;
	pQueue->iMaxElements = iMaxElements;
}

void *poolQueuePushSlot(PoolQueue *pQueue)
{
	if (!pQueue->pStorage || pQueue->count >= pQueue->iMaxElements)
		return NULL;
	// The slot counts as queued before the caller fills it, and a reused slot still holds the
	// bytes of an earlier element.
	uint8_t *slot = pqSlot(pQueue, pQueue->tail);
	pQueue->tail = (pQueue->tail + 1) % pQueue->iMaxElements;
	pQueue->count++;
	return slot;
}

bool poolQueuePushCopy(PoolQueue *pQueue, const void *element)
{
	void *slot = poolQueuePushSlot(pQueue);
	if (!slot)
		return false;
	memcpy(slot, element, (size_t)pQueue->elementSize);
	return true;
}

bool poolQueuePop(PoolQueue *pQueue, void *pBuffer)
{
	if (!pQueue->count)
		return false;
	if (pBuffer)
		memcpy(pBuffer, pqSlot(pQueue, pQueue->head), (size_t)pQueue->elementSize);
	pQueue->head = (pQueue->head + 1) % pQueue->iMaxElements;
	pQueue->count--;
	return pBuffer != NULL;
}

bool poolQueuePeekHead(PoolQueue *pQueue, void **ppAddress)
{
	if (!ppAddress || !pQueue->count)
		return false;
	*ppAddress = pqSlot(pQueue, pQueue->head);
	return true;
}

bool poolQueuePeekTail(PoolQueue *pQueue, void **ppAddress)
{
	if (!ppAddress || !pQueue->count)
		return false;
	*ppAddress = pqSlot(pQueue, pQueue->tail ? pQueue->tail - 1 : pQueue->iMaxElements - 1);
	return true;
}

bool poolQueueIsFull(PoolQueue *pQueue) { return pQueue->count == pQueue->iMaxElements; }
int poolQueueGetCount(PoolQueue *pQueue) { return pQueue->count; }
int poolQueueGetElementSize(PoolQueue *pQueue) { return pQueue->elementSize; }

void poolQueueClear(PoolQueue *pQueue)
{
	pQueue->head = pQueue->tail = pQueue->count = 0;
}

void poolQueueDeinit(PoolQueue *pQueue)
{
	if (!HK_CHECK(pQueue->pStorage, "pQueue->pStorage", NULL))
		return;
	memTrackFree(pQueue->pStorage, MEMTRACK_BLOCK_ORDINARY);
	pQueue->pStorage = NULL;
	pQueue->head = pQueue->tail = pQueue->count = 0;
}

void poolQueueDestroy(PoolQueue *pQueue)
{
	if (!pQueue)
		return;
	// poolQueueDeinit asserts that storage exists, so a queue that was never set up skips it.
	if (pQueue->pStorage)
		poolQueueDeinit(pQueue);
	mpFree_dbg(memPoolPoolQueue, pQueue, __FILE__, __LINE__);
}

static void pqStart(PoolQueue *pQueue, PoolQueueIterator *it, int reverse)
{
	it->queue = pQueue;
	it->reverse = (uint8_t)reverse;
	if (!pQueue->count)
		it->index = -1;
	else if (reverse)
		it->index = pQueue->tail ? pQueue->tail - 1 : pQueue->iMaxElements - 1;
	else
		it->index = pQueue->head;
}

void poolQueueGetIterator(PoolQueue *pQueue, PoolQueueIterator *iterator) { pqStart(pQueue, iterator, 0); }
void poolQueueGetReverseIterator(PoolQueue *pQueue, PoolQueueIterator *iterator) { pqStart(pQueue, iterator, 1); }

bool poolQueueGetNext(PoolQueueIterator *it, void **ppAddress)
{
	PoolQueue *q = it->queue;
	if (!q || !q->count || it->index < 0)
		return false;
	*ppAddress = pqSlot(q, it->index);
	// The address is already taken, so the index can move on or become -1 and the last element is
	// still delivered.
	if (it->reverse) {
		int prev = it->index ? it->index - 1 : q->iMaxElements - 1;
		int beforeHead = q->head ? q->head - 1 : q->iMaxElements - 1;
		it->index = prev == beforeHead ? -1 : prev;
	} else {
		int next = (it->index + 1) % q->iMaxElements;
		// Reaching tail ends the walk. Because the test follows the step, a full ring is still
		// walked whole: with 4 slots and head and tail at 1, it visits 1, 2, 3 and 0.
		it->index = next == q->tail ? -1 : next;
	}
	return true;
}
