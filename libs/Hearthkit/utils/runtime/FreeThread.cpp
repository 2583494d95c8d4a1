// The free thread: queueing, the input callback and the settings.
#include "FreeThread.h"

#include "MultiWorkerThread.h"
#include "autorun.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"

// Moves frees off the calling thread: freeThreadQueue packs the pointer, destructor and zone into
// a pool record and queues it, and mwtInput_FreeThread runs the free and hands the record back.
// The first queued free creates thread and pool together under a once guard. While gUseFreeThread
// is zero, freeThreadDoFree does the same work at once on the calling thread.
int gUseFreeThread = 1;
AUTO_CMD_INT(gUseFreeThread, UseFreeThread) ACMD_FLAGS(0);
int gFreeThreadInputQueueSize = 16384;
AUTO_CMD_INT(gFreeThreadInputQueueSize, FreeThreadInputQueueSize) ACMD_FLAGS(0);
int gFreeThreadNumThreads = 1;
AUTO_CMD_INT(gFreeThreadNumThreads, FreeThreadNumThreads) ACMD_FLAGS(0);

static MultiWorkerThread *volatile sFreeThread;
static volatile int32_t sFreeThreadOnce;
static ThreadSafeMemoryPool tsmemPoolFreeThreadData;

void setUseFreeThread(int on) { gUseFreeThread = on; }
void setFreeThreadInputQueueSize(int size) { gFreeThreadInputQueueSize = size; }
void setFreeThreadNumThreads(int count) { gFreeThreadNumThreads = count; }

int freeThreadInputQueueLength(void)
{
	return gFreeThreadInputQueueSize < 3 ? 2 : gFreeThreadInputQueueSize;
}

MultiWorkerThread *freeThreadGet(void)
{
	return sFreeThread;
}

void freeThreadDoFree(void *pointer, FreeThreadDestructor destructor, const char *zoneName,
	PerfInfoStaticData *zoneStatic)
{
	if (destructor) {
		// Decided once for both the start and the stop, so the timer pair stays matched even if
		// the profiler switch changes while the destructor runs.
		int zone = PERFINFO_ENABLED_ && zoneName && zoneStatic;
		if (zone)
			autoTimerStart(zoneName, zoneStatic);
		destructor(pointer);
		if (zone)
			autoTimerStop();
		return;
	}
	PERFINFO_AUTO_START("Free");
	memTrackFree(pointer, MEMTRACK_BLOCK_ORDINARY);
	PERFINFO_AUTO_STOP();
}

void mwtInput_FreeThread(void *data)
{
	PERFINFO_AUTO_START("mwtInput_FreeThread");
	FreeThreadData *d = (FreeThreadData *)data;
	freeThreadDoFree(d->pointer, d->destructor, d->zoneName, d->zoneStatic);
	// The record is released last because its fields are read for the free; afterwards d must not
	// be touched.
	tsmpFree(&tsmemPoolFreeThreadData, d);
	PERFINFO_AUTO_STOP();
}

static void freeThreadInit(void)
{
	int threads = gFreeThreadNumThreads < 1 ? 1 : gFreeThreadNumThreads;
	MultiWorkerThread *mwt =
		mwtCreate(freeThreadInputQueueLength(), 0, threads, NULL, NULL, mwtInput_FreeThread, NULL, "FreeThread");
	if (HK_CHECK(!tsmemPoolFreeThreadData.structSize, "!tsmemPoolFreeThreadData.structSize", "TSMP_CREATE called twice")) {
		memBudgetAddStructMappingIfNew("FreeThreadData", __FILE__);
		tsmpInit(&tsmemPoolFreeThreadData, 256, sizeof(FreeThreadData), 0, "FreeThreadData", "FreeThreadData");
	}
	// Published after the pool is set up, so another thread calling freeThreadGet sees either null
	// or a thread whose records can be allocated.
	InterlockedExchangePointer((PVOID volatile *)&sFreeThread, mwt);
}

int freeThreadQueue(void *pointer, FreeThreadDestructor destructor, const char *zoneName,
	PerfInfoStaticData *zoneStatic)
{
	if (!pointer)
		return 0;
	if (!gUseFreeThread) {
		// Same result as a queued free, except that the destructor has finished by the time this
		// returns.
		freeThreadDoFree(pointer, destructor, zoneName, zoneStatic);
		return 1;
	}
	if (onceGuardBegin(&sFreeThreadOnce)) {
		freeThreadInit();
		onceGuardEnd(&sFreeThreadOnce);
	}
	FreeThreadData *d = (FreeThreadData *)tsmpAlloc(&tsmemPoolFreeThreadData);
	d->pointer = pointer;
	d->destructor = destructor;
	d->zoneName = zoneName;
	d->zoneStatic = zoneStatic;
	return mwtQueueInput(sFreeThread, d, 1);
}
