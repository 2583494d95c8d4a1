// MultiWorkerThread: workers, input and output queues, destroy.
#include "MultiWorkerThread.h"

#include <string.h>
#include <wine/exception.h>

#include "ThreadManager.h"
#include "autorun.h"
#include "mathutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"

// Runs pointers from a shared input queue through a callback on a set of worker threads, and can
// carry answers back through an output queue that the owner drains. Two auto-reset events per
// worker steer it: hDataQueued wakes it, and it then takes items until the queue is empty;
// hDataProcessed reports that it found the queue empty. The state field goes from running to stop
// requested, set by mwtDestroy, to stopped, set by the worker.
AUTO_MEMBUDGET("EngineMisc");

static XLFQueue *mwtQueueCreate(int length)
{
	// A queue of n slots holds n - 1 items: at least one must fit.
	if (length < 2)
		length = 2;
	XLFQueueCreationInfo info = {16, (uint32_t)length, NULL, NULL};
	XLFQueue *q = NULL;
	XLFQueueCreate(&info, &q);
	return q;
}

static void mwtWorkerLoop(MWTWorker *w)
{
	stackWalkSetMainPointer(&w);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// The creator stores pManagedThread after the thread has been made, so the worker can get here
	// first. It needs the pointer for the thread's processor and name.
	while (!w->pManagedThread)
		SLEEPEX_TIMED(1, TRUE);
	InterlockedExchange(&w->state, MWT_STATE_RUNNING);
	InterlockedExchange(&w->idle, 1);
	if (w->processorIdx >= 0)
		tmSetThreadProcessorIdx(w->pManagedThread, w->processorIdx);
	WAIT_TIMED_TEXT(w->hDataQueued, INFINITE, "WaitForSingleObject(pMWT->hDataQueued)");
	for (;;) {
		if (w->state == MWT_STATE_STOP_REQUESTED) {
			// The last touch of the record: mwtDestroy closes the events
			// and removes the thread once it sees state 3.
			InterlockedExchange(&w->state, MWT_STATE_STOPPED);
			return;
		}
		void *item = NULL;
		// One wake is enough for many items: several SetEvent calls merge into one on an
		// auto-reset event, and the worker keeps taking until nothing is left. The stop request is
		// looked at before each item, so a stop leaves the rest queued.
		if (XLFQueueRemove(w->inputQueue, &item) == XLFQUEUE_OK) {
			w->pProcessInputFunc(item);
			continue;
		}
		InterlockedExchange(&w->idle, 1);
		// Reached when the worker's own last callback has returned and the queue was empty, which
		// is what mwtWaitForProcessed waits for.
		SetEvent(w->hDataProcessed);
		PERFINFO_AUTO_THREAD_FRAME_END();
		PERFINFO_AUTO_THREAD_FRAME_BEGIN(tmGetThreadName(w->pManagedThread));
		WAIT_TIMED_TEXT(w->hDataQueued, INFINITE, "WaitForSingleObject(pMWT->hDataQueued)");
		InterlockedExchange(&w->idle, 0);
	}
}

static DWORD WINAPI mwtThreadProc(void *arg)
{
	MWTWorker *volatile w = (MWTWorker *)arg;
	__TRY
	{
		mwtWorkerLoop(w);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

void mwtStartThread(MWTWorker *pMWT, XLFQueue *inputQueue, MWTProcessFunc inputCallback,
	MWTProcessFunc outputCallback, const char *name, int processor, int priority)
{
	pMWT->pProcessInputFunc = inputCallback;
	pMWT->pProcessOutputFunc = outputCallback;
	pMWT->inputQueue = inputQueue;
	pMWT->processorIdx = processor;
	pMWT->relativePriority = priority;
	pMWT->hDataQueued = CreateEvent_UTF8(NULL, FALSE, FALSE, NULL);
	assert(pMWT->hDataQueued);
	pMWT->hDataProcessed = CreateEvent_UTF8(NULL, FALSE, TRUE, NULL);
	assert(pMWT->hDataProcessed);
	ManagedThread *t = tmCreateThreadDebug(mwtThreadProc, pMWT, 0, processor, name ? name : "mwtThread", __FILE__, __LINE__);
	InterlockedExchangePointer((PVOID volatile *)&pMWT->pManagedThread, t);
	// Without a thread the state would never become 1.
	if (!HK_CHECK(pMWT->pManagedThread, "pMWT->pManagedThread", NULL))
		return;
	tmSetThreadRelativePriority(t, priority);
	// Once this loop ends the worker has written its running state, so it cannot overwrite a stop
	// request from mwtDestroy later.
	while (pMWT->state != MWT_STATE_RUNNING)
		SLEEP_TIMED(1);
}

MultiWorkerThread *mwtCreate(int inputQueueSize, int outputQueueSize, int workerCount, const int *processorIndexes,
	const int *relativePriorities, MWTProcessFunc inputCallback, MWTProcessFunc outputCallback, const char *name)
{
	MWTProcessFunc pProcessInputFunc = inputCallback;
	assert(pProcessInputFunc);
	if (workerCount < 0)
		workerCount = 0;
	MultiWorkerThread *mwt = (MultiWorkerThread *)memTrackCalloc(1, sizeof(MultiWorkerThread), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	mwt->pProcessInputFunc = inputCallback;
	mwt->pProcessOutputFunc = outputCallback;
	mwt->inputQueue = mwtQueueCreate(inputQueueSize);
	if (outputCallback)
		mwt->outputQueue = mwtQueueCreate(outputQueueSize);
	mwt->workerCount = workerCount;
	mwt->workers = workerCount ? (MWTWorker *)memTrackCalloc((size_t)workerCount, sizeof(MWTWorker),
									   MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__)
							   : NULL;
	for (int i = 0; i < workerCount; i++) {
		char threadName[128];
		quick_sprintf(threadName, sizeof(threadName), "%s:%d", name ? name : "mwtThread", i);
		mwtStartThread(&mwt->workers[i], mwt->inputQueue, inputCallback, outputCallback, threadName,
			processorIndexes ? processorIndexes[i] : -1, relativePriorities ? relativePriorities[i] : 0);
	}
	return mwt;
}

void mwtWakeThreads(MultiWorkerThread *mwt)
{
	PERFINFO_AUTO_START("mwtWakeThreads");
	for (int i = mwt->workerCount - 1; i >= 0; i--) {
		// Reset before the wake: in the other order a quick worker could signal first and have its
		// signal erased, and mwtWaitForProcessed would wait forever.
		ResetEvent_timed(mwt->workers[i].hDataProcessed);
		SetEvent_timed(mwt->workers[i].hDataQueued);
	}
	PERFINFO_AUTO_STOP();
}

int mwtQueueInput(MultiWorkerThread *mwt, void *item, int wake)
{
	// A full queue wakes the workers even if wake is 0, since nothing else might make room. With
	// no workers another thread has to call mwtProcessOneInput meanwhile, or this loop does not
	// end.
	while (XLFQueueAdd(mwt->inputQueue, item) == XLFQUEUE_FULL) {
		PERFINFO_AUTO_START("queue full");
		SLEEP_TIMED(1);
		PERFINFO_AUTO_STOP();
		mwtWakeThreads(mwt);
	}
	if (wake)
		mwtWakeThreads(mwt);
	return 1;
}

int mwtQueueOutput(MultiWorkerThread *mwt, void *item)
{
	if (!mwt->outputQueue)
		return 0;
	return XLFQueueAdd(mwt->outputQueue, item) == XLFQUEUE_OK;
}

int64_t mwtProcessOutputQueueEx(MultiWorkerThread *pManager, int64_t maxCount)
{
	assert(pManager->pProcessOutputFunc);
	if (!pManager->pProcessOutputFunc || !pManager->outputQueue)
		return 0;
	PERFINFO_AUTO_START("mwtProcessOutputQueueEx");
	int64_t handled = 0;
	void *item;
	// The limit is tested before an item is removed, so none is taken and then lost: with maxCount
	// 2 and 5 queued, 2 are handled and 3 stay.
	while ((!maxCount || handled < maxCount) && XLFQueueRemove(pManager->outputQueue, &item) == XLFQUEUE_OK) {
		pManager->pProcessOutputFunc(item);
		handled++;
	}
	PERFINFO_AUTO_STOP();
	return handled;
}

int mwtProcessOneInput(MultiWorkerThread *mwt)
{
	void *item;
	if (XLFQueueRemove(mwt->inputQueue, &item) != XLFQUEUE_OK)
		return 0;
	mwt->pProcessInputFunc(item);
	return 1;
}

int mwtInputQueueIsEmpty(MultiWorkerThread *mwt)
{
	return XLFQueueIsEmpty(mwt->inputQueue);
}

void mwtWaitForProcessed(MultiWorkerThread *pManager)
{
	assert(mwtInputQueueIsEmpty(pManager));
	// Waking is needed even for idle workers: their last signal may have been used up by an
	// earlier wait, and one trip round the loop sets it again. A busy worker signals after its
	// current item.
	mwtWakeThreads(pManager);
	for (int i = 0; i < pManager->workerCount; i++) {
		MWTWorker *pMWT = &pManager->workers[i];
		WAIT_TIMED_TEXT(pMWT->hDataProcessed, INFINITE, "WaitForSingleObject(pMWT->hDataProcessed)");
	}
}

void mwtDestroy(MultiWorkerThread *mwt)
{
	if (!mwt)
		return;
	for (int i = mwt->workerCount - 1; i >= 0; i--) {
		InterlockedExchange(&mwt->workers[i].state, MWT_STATE_STOP_REQUESTED);
		SetEvent(mwt->workers[i].hDataQueued);
	}
	// The workers read the input queue and their records until they stop.
	for (int i = 0; i < mwt->workerCount; i++) {
		MWTWorker *w = &mwt->workers[i];
		if (!w->pManagedThread)
			continue;
		while (w->state != MWT_STATE_STOPPED) {
			SetEvent(w->hDataQueued);
			SLEEP_TIMED(1);
		}
		// The stopped state is written shortly before the thread returns, so its real end is
		// awaited before the thread record goes.
		WaitForSingleObject(tmGetThreadHandle(w->pManagedThread), INFINITE);
		tmDestroyThread(w->pManagedThread, 1);
	}
	for (int i = 0; i < mwt->workerCount; i++) {
		MWTWorker *w = &mwt->workers[i];
		if (w->hDataQueued)
			CloseHandle(w->hDataQueued);
		if (w->hDataProcessed)
			CloseHandle(w->hDataProcessed);
	}
	XLFQueueDestroy(mwt->inputQueue);
	XLFQueueDestroy(mwt->outputQueue);
	if (mwt->workers)
		memTrackFree(mwt->workers, MEMTRACK_BLOCK_ORDINARY);
	memset(mwt, 0, sizeof(*mwt));
	memTrackFree(mwt, MEMTRACK_BLOCK_ORDINARY);
}
