// IntFifo and PtrFifo: growing ring-buffer queues, oldest first. Single
// threaded; the caller provides any locking. A PtrFifo can keep a history of
// its length (ptrFifoTrackMax) to answer the longest it has been recently.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FloatMaxTracker FloatMaxTracker;

typedef struct IntFifo {
	int32_t *buffer;
	int32_t capacity;
	int32_t count;
	int32_t head;   // index of the oldest element
} IntFifo;

typedef struct PtrFifo {
	void **buffer;
	int32_t capacity;
	int32_t count;
	int32_t head;
	FloatMaxTracker *lengthTracker;   // NULL unless tracking
} PtrFifo;

// The buffer starts with min(capacity, 4) slots, at least one.
IntFifo *intFifoCreate(int capacity);
void intFifoPush(IntFifo *fifo, int32_t value);
// False (value untouched) when empty.
bool intFifoPop(IntFifo *fifo, int32_t *value);
void intFifoClear(IntFifo *fifo);
// Removes every element equal to value, keeping the others' order; returns
// the count at entry.
int intFifoRemoveValue(IntFifo *fifo, int32_t value);
void intFifoDestroy(IntFifo **fifo);

PtrFifo *ptrFifoCreate(int capacity);
void ptrFifoPush(PtrFifo *fifo, void *pointer);
// False (pointer untouched) when NULL or empty.
bool ptrFifoPop(PtrFifo *fifo, void **pointer);
bool ptrFifoPeek(PtrFifo *fifo, void **pointer);
void ptrFifoClear(PtrFifo *fifo);
int ptrFifoCount(const PtrFifo *fifo);
void ptrFifoDestroy(PtrFifo **fifo);
void ptrFifoTrackMax(PtrFifo *fifo);
// The longest length sampled within the last windowSeconds seconds; 0 for
// NULL or untracked.
float ptrFifoGetMax(PtrFifo *fifo, uint32_t windowSeconds);

#ifdef __cplusplus
}
#endif
