// MultiThreadJobQueue: jobs, task queues, rebalancing, the workers and the
// owner's finish.
#include "MultiThreadJobQueue.h"

#include <string.h>
#include <wine/exception.h>

#include "ThreadManager.h"
#include "autorun.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "processors.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"

// Splits jobs into small tasks held in one queue per worker plus one for the owner, and passes
// their outputs to a callback on the thread that finishes the job. Shared progress lives in
// counters instead of locks: a pointer is stored first, then the count that reveals it is raised.
// For a given job one thread, the owner or worker 0, evens out the queues and moves the workers
// on. Workers follow currentJob and leave a job once their jobId differs from its id.
AUTO_MEMBUDGET("EngineMisc");

static_assert(sizeof(void *) == sizeof(FArrayElem), "task and output pointers are stored as FArray elements");

// Task array chunk when the creator gives no size; outputs get twice that.
#define MTJ_DEFAULT_CHUNK 16384
// faInit refuses smaller chunks.
#define MTJ_MIN_CHUNK 20

static inline void *mtjGet(FArray *a, int i)
{
	return (void *)(uintptr_t)faGet(a, i);
}

static inline MTJob *mtjJob(MultiThreadJobQueue *q, int job)
{
	return job >= 0 && job < MAX_SIMULTANEOUS_JOBS ? &q->jobs[job] : NULL;
}

// ---- Life cycle ---------------------------------------------------------------------

MultiThreadJobQueue *mtJobQueueCreate(int taskArraySize, int threadCount, const int *idealProcessors, int priority,
	const char *name)
{
	if (threadCount < 0)
		threadCount = 0;
	MultiThreadJobQueue *q = (MultiThreadJobQueue *)memTrackCalloc(1, sizeof(MultiThreadJobQueue),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	q->threadCount = threadCount;
	q->taskQueueCount = threadCount + 1;
	q->currentJob = -1;
	// 1000 with 3 workers is shared by 4 queues: chunks of 250 for tasks and 500 for outputs. 40
	// would give 10, which is raised to 20.
	int chunk = taskArraySize > 0 ? taskArraySize / q->taskQueueCount : MTJ_DEFAULT_CHUNK;
	if (chunk < MTJ_MIN_CHUNK)
		chunk = MTJ_MIN_CHUNK;
	for (int j = 0; j < MAX_SIMULTANEOUS_JOBS; j++) {
		q->jobs[j].taskQueues = (MTJobTaskQueue *)memTrackCalloc((size_t)q->taskQueueCount, sizeof(MTJobTaskQueue),
			MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		for (int i = 0; i < q->taskQueueCount; i++) {
			faInit(&q->jobs[j].taskQueues[i].tasks, chunk);
			faInit(&q->jobs[j].taskQueues[i].outputs, chunk * 2);
		}
	}
	q->tlsSlot = TlsAlloc();
	q->threads = threadCount ? (MTJobThread *)memTrackCalloc((size_t)threadCount, sizeof(MTJobThread),
								   MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__)
							 : NULL;
	for (int i = 0; i < threadCount; i++) {
		char threadName[128];
		quick_sprintf(threadName, sizeof(threadName), "%s:%d", name ? name : "mtJobQueue", i);
		mtJobQueueStartThread(i, q, &q->threads[i], threadName, idealProcessors ? idealProcessors[i] : -1, priority);
	}
	return q;
}

void mtJobQueueDestroy(MultiThreadJobQueue *q)
{
	if (!q)
		return;
	// The workers read the job records until they return.
	InterlockedExchange(&q->exiting, 1);
	for (int i = 0; i < q->threadCount; i++)
		if (q->threads[i].hWakeEvent)
			SetEvent(q->threads[i].hWakeEvent);
	for (int i = 0; i < q->threadCount; i++) {
		MTJobThread *t = &q->threads[i];
		if (!t->threadHandle)
			continue;
		WaitForSingleObject(t->threadHandle, INFINITE);
		CloseHandle(t->threadHandle);
		if (t->hWakeEvent)
			CloseHandle(t->hWakeEvent);
	}
	for (int j = 0; j < MAX_SIMULTANEOUS_JOBS; j++) {
		for (int i = 0; i < q->taskQueueCount; i++) {
			faDeinit(&q->jobs[j].taskQueues[i].tasks);
			faDeinit(&q->jobs[j].taskQueues[i].outputs);
		}
		memTrackFree(q->jobs[j].taskQueues, MEMTRACK_BLOCK_ORDINARY);
	}
	if (q->tlsSlot != TLS_OUT_OF_INDEXES)
		TlsFree(q->tlsSlot);
	if (q->threads)
		memTrackFree(q->threads, MEMTRACK_BLOCK_ORDINARY);
	memset(q, 0, sizeof(*q));
	memTrackFree(q, MEMTRACK_BLOCK_ORDINARY);
}

int mtJobQueueGetNumQueues(MultiThreadJobQueue *q)
{
	return q->taskQueueCount;
}

// ---- Tasks and outputs -------------------------------------------------------------------

int mtJobQueueStartJob(MultiThreadJobQueue *pManager, MTJobTaskFunc taskCallback, MTJobOutputFunc outputCallback,
	void **userDatas, int ownerHelps)
{
	// clang-format off
	devassert(pManager->iNumJobsInProgress < MAX_SIMULTANEOUS_JOBS && "You're doing it wrong");
	// clang-format on
	// A fourth job would take the record of one still in progress.
	if (pManager->iNumJobsInProgress >= MAX_SIMULTANEOUS_JOBS)
		return -1;
	// Slots go out in turn, 0, 1, 2, 0, so mtjAdvance finds the following job by adding one.
	int index = pManager->nextSlot;
	pManager->nextSlot = (pManager->nextSlot + 1) % MAX_SIMULTANEOUS_JOBS;
	// With no workers queuesUsed would be 0 and mtJobQueueAddTask would take a remainder by zero.
	if (pManager->taskQueueCount == 1)
		ownerHelps = 1;
	MTJob *pJob = &pManager->jobs[index];
	pJob->taskCallback = taskCallback;
	pJob->outputCallback = outputCallback;
	pJob->ownerHelps = ownerHelps ? 1 : 0;
	pJob->queuesUsed = ownerHelps ? pManager->taskQueueCount : pManager->threadCount;
	pJob->bReadyForProcessing = 0;
	pJob->bInputQueueingComplete = 0;
	pJob->done = 0;
	// Ids rise by one per job, which is why mtjAdvance can raise jobId by one to reach the next.
	pJob->id = pManager->jobCounter++;
	pJob->nextQueue = 0;
	for (int i = 0; i < pManager->taskQueueCount; i++) {
		MTJobTaskQueue *tq = &pJob->taskQueues[i];
		tq->taskCount = 0;
		tq->outputCount = 0;
		tq->tasksTaken = 0;
		tq->outputsTaken = 0;
		tq->tasks.iSize = 0;
		tq->outputs.iSize = 0;
		if (userDatas)
			tq->userData = userDatas[i];
	}
	MemoryBarrier();
	// Workers are pointed here and woken if no other job is in progress; with one running,
	// mtjAdvance is what moves currentJob.
	if (InterlockedIncrement(&pManager->iNumJobsInProgress) == 1) {
		pManager->currentJob = index;
		for (int i = 0; i < pManager->threadCount; i++) {
			MTJobThread *t = &pManager->threads[i];
			InterlockedExchange(&t->jobId, pJob->id);
			BOOL bResult = SetEvent(t->hWakeEvent);
			devassert(bResult);
		}
	}
	return index;
}

void mtJobQueueAddTask(MultiThreadJobQueue *pManager, int job, void *task)
{
	MTJob *pJob = mtjJob(pManager, job);
	void *pData = task;
	devassert(pData);
	if (!pJob || !pData)
		return;
	devassert(!pJob->bInputQueueingComplete);
	if (pJob->bInputQueueingComplete)
		return;
	// With 2 workers and a helping owner queuesUsed is 3, so four tasks go to queues 0, 1, 2, 0.
	int i = pJob->nextQueue;
	pJob->nextQueue = (pJob->nextQueue + 1) % pJob->queuesUsed;
	MTJobTaskQueue *tq = &pJob->taskQueues[i];
	if (!faPush(&tq->tasks, (FArrayElem)(uintptr_t)pData)) {
		// The task array is out of chunks: run the task here rather than
		// lose it (its outputs go to the owner's queue).
		pJob->taskCallback(pData, tq->userData);
		return;
	}
	// The pointer must be in place before the count shows it, since the queue's thread reads it as
	// soon as taskCount passes tasksTaken.
	MemoryBarrier();
	InterlockedIncrement(&tq->taskCount);
}

void mtJobQueueSetReadyForProcessing(MultiThreadJobQueue *pManager, int job)
{
	MTJob *pJob = mtjJob(pManager, job);
	if (!pJob)
		return;
	devassert(!pJob->bReadyForProcessing);
	MemoryBarrier();
	pJob->bReadyForProcessing = 1;
}

// From here mtJobQueueAddTask refuses tasks and mtjRebalance begins to act. A helping owner has
// the flag set by mtJobQueueFinishJob; without its help this call is required, or the job is never
// marked done and the finish keeps waiting.
void mtJobQueueInputComplete(MultiThreadJobQueue *pManager, int job)
{
	MTJob *pJob = mtjJob(pManager, job);
	if (!pJob)
		return;
	MemoryBarrier();
	pJob->bInputQueueingComplete = 1;
}

int mtJobQueueAddOutput(MultiThreadJobQueue *pManager, int job, void *output)
{
	MTJob *pJob = mtjJob(pManager, job);
	if (!pJob)
		return 1;
	MTJobThread *self = (MTJobThread *)TlsGetValue(pManager->tlsSlot);
	// Workers find their record in the TLS slot; a thread without one gets the last queue, index 3
	// with 3 workers. Separate output arrays let each worker push without a lock.
	int qi = self ? self->index : pManager->taskQueueCount - 1;
	MTJobTaskQueue *tq = &pJob->taskQueues[qi];
	if (!faPush(&tq->outputs, (FArrayElem)(uintptr_t)output)) {
		devassert(0 && "output array full");
		return 1;
	}
	MemoryBarrier();
	InterlockedIncrement(&tq->outputCount);
	return 1;
}

// Runs the next task of queue qi if one is left.
static int mtjRunOne(MTJob *pJob, MTJobTaskQueue *tq)
{
	LONG taken = tq->tasksTaken;
	if (taken >= tq->taskCount)
		return 0;
	void *task = mtjGet(&tq->tasks, taken);
	pJob->taskCallback(task, tq->userData);
	// Raised after the callback, so a task still running counts as left. Otherwise the job could
	// be marked done before that task had added its outputs.
	InterlockedIncrement(&tq->tasksTaken);
	return 1;
}

// Feeds an idle queue from a busy one; true when the job is done.
static int mtjRebalance(MultiThreadJobQueue *pManager, MTJob *pJob)
{
	// Before input is complete new tasks may still arrive, so nothing is moved or judged finished.
	// One thread per job makes this call, which keeps two transfers from overlapping.
	if (!pJob->bInputQueueingComplete)
		return 0;
	if (pJob->done)
		return 1;
	int ownerQueue = pManager->taskQueueCount - 1;
	for (;;) {
		int allDone = 1, donor = -1, receiver = -1;
		for (int i = 0; i < pJob->queuesUsed; i++) {
			MTJobTaskQueue *tq = &pJob->taskQueues[i];
			LONG iTasksLeftTemp = tq->taskCount - tq->tasksTaken;
			devassert(iTasksLeftTemp >= 0);
			if (iTasksLeftTemp > 0)
				allDone = 0;
			// Three left is the least a donor can have: one moves and two stay. With two left the
			// check further down would refuse the move.
			if (iTasksLeftTemp > 2)
				donor = i;
			// The owner's queue is no receiver, because mtJobQueueFinishJob runs no more tasks
			// once that queue is empty.
			if (iTasksLeftTemp <= 0 && i != ownerQueue)
				receiver = i;
		}
		if (receiver < 0 || donor < 0)
			return allDone;
		MTJobTaskQueue *from = &pJob->taskQueues[donor];
		MTJobTaskQueue *to = &pJob->taskQueues[receiver];
		// A donor with 10 tasks, 2 of them run, gives n = 4 and newCount = 6, so tasks 6 to 9
		// move. A receiver that has run 3 stores them at 3 to 6 and its count becomes 7.
		LONG n = (from->taskCount - from->tasksTaken) / 2;
		LONG newCount = InterlockedExchangeAdd(&from->taskCount, -n) - n;
		MemoryBarrier();
		// The donor kept running while its count was lowered. If it is too near the new end it may
		// already hold a task from the tail, which would then run twice, so the count is put back
		// instead.
		if (from->tasksTaken < newCount - 1) {
			LONG base = to->taskCount;
			// The receiver's thread sees no task left and stays off the array until the new count
			// is published below, so it can be enlarged and filled here.
			if (to->tasks.iCapacity < base + n)
				faSetCapacity(&to->tasks, base + n);
			if (to->tasks.iCapacity < base + n) {
				// No room in the receiver: the donor keeps its tasks.
				InterlockedExchangeAdd(&from->taskCount, n);
				return allDone;
			}
			for (LONG k = 0; k < n; k++)
				*faGetPtr(&to->tasks, base + k) = faGet(&from->tasks, newCount + k);
			to->tasks.iSize = base + n;
			MemoryBarrier();
			InterlockedExchange(&to->taskCount, base + n);
			from->tasks.iSize = newCount;
		} else {
			InterlockedExchangeAdd(&from->taskCount, n);
			return allDone;
		}
	}
}

static void mtjAdvance(MultiThreadJobQueue *pManager, MTJob *pJob)
{
	int cur = pManager->currentJob;
	// One slot behind nextSlot is the job started last: for 0 this is (0 + 3 - 1) % 3 = 2.
	int newest = (pManager->nextSlot + MAX_SIMULTANEOUS_JOBS - 1) % MAX_SIMULTANEOUS_JOBS;
	if (pManager->iNumJobsInProgress >= 2 && !pManager->jobs[newest].done && cur >= 0)
		pManager->currentJob = (cur + 1) % MAX_SIMULTANEOUS_JOBS;
	else
		pManager->currentJob = -1;
	for (int i = 0; i < pManager->threadCount; i++)
		InterlockedIncrement(&pManager->threads[i].jobId);
	MemoryBarrier();
	// Set last: it lets mtJobQueueFinishJob return, after which the slot may be filled anew.
	pJob->done = 1;
}

void mtJobQueueFinishJob(MultiThreadJobQueue *pManager, int job)
{
	MTJob *pJob = mtjJob(pManager, job);
	if (!pJob)
		return;
	PERFINFO_AUTO_START("mtJobQueueFinishJob");
	int ownerQueue = pManager->taskQueueCount - 1;
	if (pJob->ownerHelps) {
		MemoryBarrier();
		pJob->bInputQueueingComplete = 1;
		MTJobTaskQueue *own = &pJob->taskQueues[ownerQueue];
		while (own->tasksTaken < own->taskCount) {
			mtjRunOne(pJob, own);
			mtjRebalance(pManager, pJob);
		}
	}
	PERFINFO_AUTO_START("OutputTasks");
	for (;;) {
		// done is settled before the outputs are collected. Tasks add outputs before they count as
		// run, so the sweep after a true value finds them all; a test made after the sweep could
		// miss late ones.
		int done;
		if (pJob->ownerHelps) {
			done = pJob->done || mtjRebalance(pManager, pJob);
			if (done && !pJob->done)
				mtjAdvance(pManager, pJob);
		} else
			done = pJob->done;
		MemoryBarrier();
		for (int i = 0; i < pManager->taskQueueCount; i++) {
			MTJobTaskQueue *tq = &pJob->taskQueues[i];
			while (tq->outputsTaken < tq->outputCount) {
				void *out = mtjGet(&tq->outputs, tq->outputsTaken);
				if (pJob->outputCallback)
					pJob->outputCallback(out);
				tq->outputsTaken = tq->outputsTaken + 1;
			}
		}
		if (done)
			break;
		YieldProcessor();
	}
	PERFINFO_AUTO_STOP();
	for (int i = 0; i < pManager->taskQueueCount; i++)
		pJob->taskQueues[i].outputs.iSize = 0;
	InterlockedDecrement(&pManager->iNumJobsInProgress);
	PERFINFO_AUTO_STOP();
}

// ---- Workers ----------------------------------------------------------------------------

static void mtjWorkerLoop(MTJobThread *pThread)
{
	MultiThreadJobQueue *pManager = pThread->manager;
	for (;;) {
		DWORD dwResult = WaitForSingleObject(pThread->hWakeEvent, INFINITE);
		devassert(dwResult == WAIT_OBJECT_0);
		while (pManager->iNumJobsInProgress > 0 && !pManager->exiting) {
			int cur = pManager->currentJob;
			if (cur < 0) {
				Sleep(0);
				continue;
			}
			MTJob *pJob = &pManager->jobs[cur];
			if (!pJob->bReadyForProcessing) {
				Sleep(0);
				continue;
			}
			if (pThread->index == 0 && !pJob->ownerHelps) {
				// The finisher: its own queue, then feeding the others.
				MTJobTaskQueue *own = &pJob->taskQueues[0];
				while (!pManager->exiting && pThread->jobId == pJob->id) {
					int ran = mtjRunOne(pJob, own);
					// Called even if no task ran, since this thread feeds the other queues and
					// notices the end of the job.
					if (mtjRebalance(pManager, pJob)) {
						if (!pJob->done)
							mtjAdvance(pManager, pJob);
						break;
					}
					if (!ran)
						Sleep(0);
				}
				continue;
			}
			MTJobTaskQueue *own = &pJob->taskQueues[pThread->index];
			// An empty queue is not the end, as mtjRebalance may refill it; the loop stops when
			// mtjAdvance raises jobId.
			while (!pManager->exiting && pThread->jobId == pJob->id) {
				if (!mtjRunOne(pJob, own))
					Sleep(0);
			}
		}
		if (pManager->exiting)
			return;
	}
}

static DWORD WINAPI mtjThreadProc(void *arg)
{
	MTJobThread *volatile pThread = (MTJobThread *)arg;
	BOOL result = TlsSetValue(pThread->manager->tlsSlot, pThread);
	if (!result)
		superassert("result == 0", "TlsSetValue failed", 0, __FILE__, __LINE__);
	HANDLE wake = CreateEventA(NULL, FALSE, FALSE, NULL);
	InterlockedExchangePointer((PVOID volatile *)&pThread->hWakeEvent, wake);
	__TRY
	{
		mtjWorkerLoop(pThread);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

void mtJobQueueStartThread(int index, MultiThreadJobQueue *manager, MTJobThread *record, const char *name,
	int processor, int priority)
{
	record->manager = manager;
	record->index = index;
	record->idealProcessor = processor;
	record->jobId = -1;
	record->threadHandle = CreateThread(NULL, 0x10000, mtjThreadProc, record, 0, &record->threadId);
	if (!HK_CHECK(record->threadHandle, "record->threadHandle", NULL))
		return;
	// The worker makes its wake event: wait for it, so a job can be started
	// at once.
	while (!record->hWakeEvent)
		Sleep(1);
	int hint = processor;
	if (hint >= 0) {
		// A hint of 10 is halved to 5 without hyper-threading, and with 4 processors 5 % 4 gives
		// processor 1.
		if (!HyperThreadingEnabled())
			hint /= 2;
		int cpus = getNumVirtualCpus();
		SetThreadIdealProcessor(record->threadHandle, (DWORD)(cpus > 0 ? hint % cpus : 0));
	}
	setDebuggerThreadName(record->threadId, name);
	BOOL bResult = SetThreadPriority(record->threadHandle, priority);
	devassert(bResult);
}
