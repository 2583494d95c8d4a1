// MultiThreadJobQueue: jobs made of many small tasks run on a fixed set of
// worker threads. The owner starts a job (task and output callbacks), adds
// tasks (round robin over the task queues), marks it ready, and finishes it
// on its own thread, where every output reaches the output callback in turn
// while the workers (and, if it chose, the owner) run the tasks. An idle
// worker is fed half of the remaining tasks of a queue with more than 2
// left. At most MAX_SIMULTANEOUS_JOBS jobs are in progress; they run one
// after another.
//
// Task queue i belongs to worker i; the last belongs to the owner. With no
// workers the owner runs every task inside mtJobQueueFinishJob.
// mtJobQueueDestroy stops the workers and waits for their threads.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "farray.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_SIMULTANEOUS_JOBS 3

typedef struct MultiThreadJobQueue MultiThreadJobQueue;

typedef void (*MTJobTaskFunc)(void *task, void *queueUserData);
typedef void (*MTJobOutputFunc)(void *output);

typedef struct MTJobTaskQueue {
	void *userData;               // given to the task callback
	volatile LONG taskCount;      // published after each add
	volatile LONG outputsTaken;   // outputs handed to the output callback
	FArray tasks;                 // task pointers
	FArray outputs;               // output pointers
	volatile LONG outputCount;    // published after each add
	volatile LONG tasksTaken;     // tasks already run
} MTJobTaskQueue;

typedef struct MTJob {
	MTJobTaskFunc taskCallback;
	MTJobOutputFunc outputCallback;
	MTJobTaskQueue *taskQueues;   // one per task queue of the manager
	int nextQueue;                // where the next task goes
	int queuesUsed;               // all when the owner helps, else the workers'
	int id;
	volatile uint8_t ownerHelps;
	volatile uint8_t bReadyForProcessing;
	volatile uint8_t bInputQueueingComplete;
	volatile uint8_t done;
} MTJob;

typedef struct MTJobThread {
	MultiThreadJobQueue *manager;
	int idealProcessor;           // hint, -1 for none
	int index;
	HANDLE threadHandle;
	DWORD threadId;
	volatile LONG jobId;          // the job this worker works on, -1 at start
	HANDLE volatile hWakeEvent;   // auto-reset, created by the worker
} MTJobThread;

struct MultiThreadJobQueue {
	MTJob jobs[MAX_SIMULTANEOUS_JOBS];
	volatile LONG currentJob;     // index of the workers' job, -1 for none
	int jobCounter;               // id of the next job
	int nextSlot;
	volatile LONG iNumJobsInProgress;
	MTJobThread *threads;
	int threadCount;
	int taskQueueCount;           // threadCount + 1
	DWORD tlsSlot;                // each worker's MTJobThread
	volatile LONG exiting;        // set by mtJobQueueDestroy
};

// taskArraySize <= 0: task arrays grow in chunks of 4096 per queue.
// idealProcessors may be null.
MultiThreadJobQueue *mtJobQueueCreate(int taskArraySize, int threadCount, const int *idealProcessors, int priority,
	const char *name);
void mtJobQueueStartThread(int index, MultiThreadJobQueue *manager, MTJobThread *record, const char *name,
	int processor, int priority);
void mtJobQueueDestroy(MultiThreadJobQueue *queue);
int mtJobQueueGetNumQueues(MultiThreadJobQueue *queue);

// Returns the job index, or -1 when MAX_SIMULTANEOUS_JOBS are in progress.
// userDatas (may be null) has one entry per task queue.
int mtJobQueueStartJob(MultiThreadJobQueue *queue, MTJobTaskFunc taskCallback, MTJobOutputFunc outputCallback,
	void **userDatas, int ownerHelps);
void mtJobQueueAddTask(MultiThreadJobQueue *queue, int job, void *task);
void mtJobQueueSetReadyForProcessing(MultiThreadJobQueue *queue, int job);
void mtJobQueueInputComplete(MultiThreadJobQueue *queue, int job);
// From task callbacks: into the calling thread's own queue (the owner's
// when called elsewhere). Returns 1.
int mtJobQueueAddOutput(MultiThreadJobQueue *queue, int job, void *output);
// Runs the owner's share, delivers every output and returns once the job is
// done.
void mtJobQueueFinishJob(MultiThreadJobQueue *queue, int job);

#ifdef __cplusplus
}
#endif
