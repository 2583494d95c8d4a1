// MultiWorkerThread: a pool of identical worker threads fed through one
// lock-free input queue of pointers; each item goes to the input callback on
// whichever worker takes it. Input callbacks may answer through an optional
// output queue that the owner drains with mwtProcessOutputQueueEx.
//
// mwtDestroy stops the workers (each reaches state 3 and ends) before it
// frees the queues and the records; items still queued are dropped.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "threadsafequeue.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ManagedThread;

// MWTWorker.state
#define MWT_STATE_RUNNING 1
#define MWT_STATE_STOP_REQUESTED 2
#define MWT_STATE_STOPPED 3

typedef void (*MWTProcessFunc)(void *item);

typedef struct MWTWorker {
	MWTProcessFunc pProcessInputFunc;
	MWTProcessFunc pProcessOutputFunc;
	struct ManagedThread *volatile pManagedThread;
	volatile LONG state;          // MWT_STATE_*
	HANDLE hDataQueued;           // auto-reset, unsignalled
	HANDLE hDataProcessed;        // auto-reset, signalled
	XLFQueue *inputQueue;         // the pool's
	int processorIdx;             // -1 for none
	int relativePriority;
	volatile LONG idle;           // 1 while waiting for input
} MWTWorker;

typedef struct MultiWorkerThread {
	XLFQueue *inputQueue;
	XLFQueue *outputQueue;        // only with an output callback
	MWTWorker *workers;
	int workerCount;
	MWTProcessFunc pProcessInputFunc;
	MWTProcessFunc pProcessOutputFunc;
} MultiWorkerThread;

// Queue sizes below 2 give 2 (a queue of n holds n - 1 items). processor
// indexes and relative priorities may be null (-1 and 0 for every worker).
MultiWorkerThread *mwtCreate(int inputQueueSize, int outputQueueSize, int workerCount, const int *processorIndexes,
	const int *relativePriorities, MWTProcessFunc inputCallback, MWTProcessFunc outputCallback, const char *name);
void mwtStartThread(MWTWorker *record, XLFQueue *inputQueue, MWTProcessFunc inputCallback,
	MWTProcessFunc outputCallback, const char *name, int processor, int priority);
// True once the item is queued (waits for room, waking the workers).
int mwtQueueInput(MultiWorkerThread *mwt, void *item, int wake);
void mwtWakeThreads(MultiWorkerThread *mwt);
// From input callbacks: false when the output queue is full.
int mwtQueueOutput(MultiWorkerThread *mwt, void *item);
// Owner: runs the output callback on queued outputs until the queue is empty
// or maxCount were handled (0: no limit); returns the number handled.
int64_t mwtProcessOutputQueueEx(MultiWorkerThread *mwt, int64_t maxCount);
// Takes one input item and runs its callback on the calling thread.
int mwtProcessOneInput(MultiWorkerThread *mwt);
int mwtInputQueueIsEmpty(MultiWorkerThread *mwt);
// Every item taken before the call has been processed when it returns.
void mwtWaitForProcessed(MultiWorkerThread *mwt);
void mwtDestroy(MultiWorkerThread *mwt);

#ifdef __cplusplus
}
#endif
