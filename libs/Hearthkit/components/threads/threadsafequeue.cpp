// XLFQueue: bounded lock-free multi-producer multi-consumer ring.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "threadsafequeue.h"
#include "memtrack.h"
#include "timing.h"
#include "timing_profiler.h"
#include "superassert.h"
#include "intrinsics.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

// Bits of an index word that hold the slot.
static inline uint32_t xlfShift(uint32_t n)
{
	return n <= 1 ? 0 : 32 - hkClzNonZero32(n - 1);
}

static inline uint32_t xlfSlot(uint32_t index, uint32_t shift)
{
	return shift >= 32 ? index : index & ((1u << shift) - 1);
}

// The index after `index`: the next slot, or slot 0 of the next round.
static inline uint32_t xlfNext(uint32_t index, uint32_t n, uint32_t shift)
{
	if (xlfSlot(index, shift) + 1 < n)
		return index + 1;
	if (shift >= 32)
		return 0;
	return ((index >> shift) + 1) << shift;
}

uint32_t XLFQueueSlotOf(const XLFQueue *queue, uint32_t index)
{
	return xlfSlot(index, xlfShift(queue->maximumLength));
}

int XLFQueueCreate(const XLFQueueCreationInfo *pinfo, XLFQueue **queue)
{
	*queue = nullptr;
	if (!(pinfo->maximumLength != 0 && pinfo->maximumLength != (DWORD)-1)) {
		if (!superassert("pinfo->maximumLength !=0 && pinfo->maximumLength != (DWORD)-1", nullptr, 0, __FILE__, __LINE__))
			superassertDebugBreak();
		return 0;
	}
	// A ring whose byte count does not fit a size_t would wrap into a tiny
	// block that the queue then writes past.
	if (!HK_CHECK(pinfo->maximumLength <= (SIZE_MAX - sizeof(XLFQueue)) / sizeof(void *),
			"pinfo->maximumLength <= (SIZE_MAX - sizeof(XLFQueue)) / sizeof(void *)", NULL))
		return 0;
	const size_t bytes = sizeof(XLFQueue) + sizeof(void *) * (size_t)pinfo->maximumLength;
	XLFQueue *q;
	if (pinfo->allocFunc)
		q = (XLFQueue *)pinfo->allocFunc(nullptr, bytes);
	else
		q = (XLFQueue *)memTrackMalloc(bytes, 1, __FILE__, __LINE__);
	if (q) {
		q->maximumLength = pinfo->maximumLength;
		q->freeFunc = pinfo->freeFunc;
		q->readIndex = 0;
		q->writeIndex = 0;
		q->reserveIndex = 0;
	}
	*queue = q;
	return 0;
}

void XLFQueueDestroy(XLFQueue *queue)
{
	if (!queue)
		return;
	if (queue->freeFunc)
		queue->freeFunc(nullptr, queue);
	else
		memTrackFree(queue, 1);
}

// A consumer that lost the read index to another, or waits for a producer
// to publish, pauses (doubling up to XLFQUEUE_BACKOFF_MAX spins) so that the
// waiters do not keep stealing the index line from the threads at work.
static inline void xlfBackOff(uint32_t *spins)
{
	for (uint32_t i = 0; i < *spins; i++)
		YieldProcessor();
	if (*spins < XLFQUEUE_BACKOFF_MAX)
		*spins <<= 1;
}

static inline uint32_t cas32(volatile uint32_t *target, uint32_t exchange, uint32_t comparand)
{
	return (uint32_t)InterlockedCompareExchange((volatile LONG *)target, (LONG)exchange, (LONG)comparand);
}

int XLFQueueAdd(XLFQueue *queue, void *value)
{
	PERFINFO_AUTO_START("XLFQueueAdd");
	const uint32_t n = queue->maximumLength;
	const uint32_t shift = xlfShift(n);
	uint32_t backoff = XLFQUEUE_BACKOFF_START;
	uint32_t r, next;
	for (;;) {
		r = queue->reserveIndex;
		std::atomic_thread_fence(std::memory_order_acquire);
		// Reserve only when every earlier reservation is published. A
		// producer that reserved behind an unpublished slot would hold up
		// every later producer and every consumer until it published, and
		// on a loaded machine it is itself descheduled often while it
		// waits, so the stalls chain. Here the one reservation in flight is
		// a few instructions from its publish; the waiter holds nothing.
		if (queue->writeIndex != r) {
			xlfBackOff(&backoff);
			continue;
		}
		next = xlfNext(r, n, shift);
		if (xlfSlot(next, shift) == xlfSlot(queue->readIndex, shift)) {
			PERFINFO_AUTO_STOP();
			return XLFQUEUE_FULL;
		}
		if (cas32(&queue->reserveIndex, next, r) == r)
			break;
		xlfBackOff(&backoff);
	}
	queue->slots[xlfSlot(r, shift)] = value;
	// Full barrier between the slot store and publishing: the interlocked
	// compare-and-exchange below is one (a locked instruction on x86).
	std::atomic_signal_fence(std::memory_order_seq_cst);
	// Publish in reservation order. The write index equalled r when r was
	// reserved and only this producer moves it on from r, so the first
	// attempt succeeds; the wait stays as the guard of that order.
	int spins = 0;
	while (cas32(&queue->writeIndex, next, r) != r) {
		while (queue->writeIndex != r) {
			if (++spins < XLFQUEUE_PUBLISH_SPINS) {
				YieldProcessor();
				continue;
			}
			spins = 0;
			static PerfInfoStaticData s_pi_sleep;
			Sleep_timed(0, "Sleep(0" __FILE__ ":95)", &s_pi_sleep);
		}
	}
	PERFINFO_AUTO_STOP();
	return XLFQUEUE_OK;
}

int XLFQueueRemove(XLFQueue *queue, void **value)
{
	const uint32_t n = queue->maximumLength;
	const uint32_t shift = xlfShift(n);
	uint32_t backoff = XLFQUEUE_BACKOFF_START;
	for (;;) {
		uint32_t r = queue->readIndex;
		std::atomic_thread_fence(std::memory_order_acquire); // x86: loads stay in order
		uint32_t w = queue->writeIndex;
		if (r != w) {
			std::atomic_thread_fence(std::memory_order_acquire);
			void *v = queue->slots[xlfSlot(r, shift)];
			if (cas32(&queue->readIndex, xlfNext(r, n, shift), r) == r) {
				*value = v;
				return XLFQUEUE_OK;
			}
			xlfBackOff(&backoff);
			continue;
		}
		if (queue->reserveIndex == w)
			return XLFQUEUE_EMPTY;
		// A producer has reserved but not yet published: spin.
		xlfBackOff(&backoff);
	}
}

int XLFQueueIsEmpty(const XLFQueue *queue)
{
	return queue->readIndex == queue->writeIndex && queue->writeIndex == queue->reserveIndex;
}

int XLFQueueGetSize(const XLFQueue *queue, uint32_t *count)
{
	const uint32_t shift = xlfShift(queue->maximumLength);
	int c = (int)xlfSlot(queue->writeIndex, shift) - (int)xlfSlot(queue->readIndex, shift);
	if (c < 0)
		c += (int)queue->maximumLength;
	*count = (uint32_t)c;
	return 0;
}
