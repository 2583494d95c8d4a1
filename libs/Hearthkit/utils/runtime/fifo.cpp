// Integer and pointer FIFOs.
#include "fifo.h"

#include <string.h>

#include "floatmaxtracker.h"
#include "memtrack.h"
#include "timing.h"

namespace {

// Sets only the capacity and the buffer, so the record must arrive zero-filled for count and head
// to start at 0.
template <typename Fifo, typename T>
void fifoInit(Fifo *f, int capacity)
{
	// Clamps to 1..4: 0 gives 1, 3 stays 3, 100 gives 4. Zero slots could never grow by doubling,
	// and the modulo in push and pop would divide by zero.
	f->capacity = capacity < 1 ? 1 : (capacity < 4 ? capacity : 4);
	f->buffer = (T *)memTrackMalloc(sizeof(T) * f->capacity, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

template <typename Fifo, typename T>
void fifoPush(Fifo *f, T v)
{
	if (f->count == f->capacity) {
		T *nb = (T *)memTrackMalloc(sizeof(T) * f->capacity * 2, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		// Unwraps the ring so the oldest element lands at index 0. With capacity 4, head 3 and
		// count 4, first is 1: slot 3 is copied, then slots 0 to 2.
		int first = f->capacity - f->head;
		if (first > f->count)
			first = f->count;
		memcpy(nb, f->buffer + f->head, sizeof(T) * first);
		memcpy(nb + first, f->buffer, sizeof(T) * (f->count - first));
		memTrackFree(f->buffer, MEMTRACK_BLOCK_ORDINARY);
		f->buffer = nb;
		f->head = 0;
		f->capacity *= 2;
	}
	// Uses the head and capacity left by any growth above. Head 3, count 2, capacity 4 writes slot
	// 1.
	f->buffer[(f->head + f->count) % f->capacity] = v;
	f->count++;
}

template <typename Fifo, typename T>
bool fifoPop(Fifo *f, T *v)
{
	if (!f->count)
		return false;
	*v = f->buffer[f->head];
	f->head = (f->head + 1) % f->capacity;
	f->count--;
	return true;
}

void ptrFifoSample(PtrFifo *f)
{
	if (f->lengthTracker)
		FloatMaxTracker_AddSample(f->lengthTracker, (float)f->count, timeSecondsSince2000());
}

} // namespace

IntFifo *intFifoCreate(int capacity)
{
	IntFifo *f = (IntFifo *)memTrackCalloc(1, sizeof(IntFifo), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	fifoInit<IntFifo, int32_t>(f, capacity);
	return f;
}

void intFifoPush(IntFifo *fifo, int32_t value)
{
	fifoPush(fifo, value);
}

bool intFifoPop(IntFifo *fifo, int32_t *value)
{
	return fifo && fifoPop(fifo, value);
}

// Head stays where it is, since the ring can start at any slot; the buffer is kept for reuse.
void intFifoClear(IntFifo *fifo)
{
	if (fifo)
		fifo->count = 0;
}

int intFifoRemoveValue(IntFifo *fifo, int32_t value)
{
	if (!fifo)
		return 0;
	int n = fifo->count;
	// One full rotation, bounded by the count at entry because the pushes change it. Each pop
	// frees a slot before the push, so the buffer never grows here.
	for (int i = 0; i < n; i++) {
		int32_t v = 0;
		fifoPop(fifo, &v);
		if (v != value)
			fifoPush(fifo, v);
	}
	return n;
}

void intFifoDestroy(IntFifo **fifo)
{
	if (!fifo || !*fifo)
		return;
	memTrackFree((*fifo)->buffer, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(*fifo, MEMTRACK_BLOCK_ORDINARY);
	*fifo = NULL;
}

PtrFifo *ptrFifoCreate(int capacity)
{
	PtrFifo *f = (PtrFifo *)memTrackCalloc(1, sizeof(PtrFifo), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	fifoInit<PtrFifo, void *>(f, capacity);
	return f;
}

void ptrFifoPush(PtrFifo *fifo, void *pointer)
{
	fifoPush(fifo, pointer);
	ptrFifoSample(fifo);
}

bool ptrFifoPop(PtrFifo *fifo, void **pointer)
{
	if (!fifo)
		return false;
	// Sampled before the pop, while the length is still at its highest.
	ptrFifoSample(fifo);
	return fifoPop(fifo, pointer);
}

bool ptrFifoPeek(PtrFifo *fifo, void **pointer)
{
	if (!fifo || !fifo->count)
		return false;
	*pointer = fifo->buffer[fifo->head];
	return true;
}

void ptrFifoClear(PtrFifo *fifo)
{
	if (fifo)
		fifo->count = 0;
}

int ptrFifoCount(const PtrFifo *fifo)
{
	return fifo ? fifo->count : 0;
}

void ptrFifoDestroy(PtrFifo **fifo)
{
	if (!fifo || !*fifo)
		return;
	FloatMaxTracker_Destroy(&(*fifo)->lengthTracker);
	memTrackFree((*fifo)->buffer, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(*fifo, MEMTRACK_BLOCK_ORDINARY);
	*fifo = NULL;
}

void ptrFifoTrackMax(PtrFifo *fifo)
{
	// A repeated call keeps the existing history.
	if (fifo && !fifo->lengthTracker)
		fifo->lengthTracker = FloatMaxTracker_Create();
}

float ptrFifoGetMax(PtrFifo *fifo, uint32_t windowSeconds)
{
	if (!fifo || !fifo->lengthTracker)
		return 0;
	// Records the current length, so a queue that has stood unchanged for longer than the window
	// still counts.
	ptrFifoSample(fifo);
	uint32_t now = timeSecondsSince2000();
	// Stops the unsigned subtraction from wrapping: now 100 with a window of 300 starts at 0.
	return FloatMaxTracker_GetMax(fifo->lengthTracker, now > windowSeconds ? now - windowSeconds : 0);
}
