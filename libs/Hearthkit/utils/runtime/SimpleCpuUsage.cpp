// Per-thread CPU usage capture (see SimpleCpuUsage.h).
#include "SimpleCpuUsage.h"

#include "SimpleCpuUsage_h_ast.h"
#include "earray.h"
#include "locks.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "textparser.h"
#include "threadsafememorypool.h"

// Collects cycle counts from the measuring threads in one list that a consumer takes over whole.
// simpleCpuUsageRecord appends pool items under the lock, and simpleCpu_CaptureFrames passes the
// list on and leaves an empty one behind. A nonzero structSize in this pool marks it as created.
ThreadSafeMemoryPool tsmemPoolSimpleCpuThreadData;

// Guards the flag, the list and the pool's creation.
static EventCriticalSection sSimpleCpuLock;
static bool sbCapturing;
static SimpleCpuThreadData **seaSamples;

// The samples' pool, made with the first sample; under the lock.
static void simpleCpuPoolInit(void)
{
	if (tsmemPoolSimpleCpuThreadData.structSize)
		return;
	tsmpInit(&tsmemPoolSimpleCpuThreadData, 512, sizeof(SimpleCpuThreadData), 0, "SimpleCpuThreadData",
		"SimpleCpuThreadData");
	// Ties the parse table to the pool, so that StructDestroy of a sample gives it back to the
	// same pool.
	ParserSetTableThreadSafeMemPool(parse_SimpleCpuThreadData, &tsmemPoolSimpleCpuThreadData);
}

void simpleCpuFreeSamples(SimpleCpuThreadData ***peaSamples)
{
	for (int i = 0; i < eaSize(peaSamples); i++)
		tsmpFree(&tsmemPoolSimpleCpuThreadData, (*peaSamples)[i]);
	eaDestroy(peaSamples);
}

void simpleCpuUsageRecord(SimpleCpuUsageThread eThread, uint64_t startCycles, uint64_t endCycles)
{
	// Tested before the lock, so unmeasured work costs no locking. A start of 100 and an end of
	// 350 give a sample of 250.
	if (!startCycles || !endCycles || startCycles > endCycles)
		return;
	csEnter(&sSimpleCpuLock);
	// A full list drops further samples until the consumer takes it.
	if (sbCapturing && eaSize(&seaSamples) < SIMPLECPU_MAX_SAMPLES) {
		simpleCpuPoolInit();
		SimpleCpuThreadData *sample = (SimpleCpuThreadData *)tsmpCalloc(&tsmemPoolSimpleCpuThreadData);
		sample->eThread = eThread;
		sample->iTimerCpuTicks64 = (int64_t)(endCycles - startCycles);
		eaPush(&seaSamples, sample);
	}
	csLeave(&sSimpleCpuLock);
}

void simpleCpu_CaptureFrames(SimpleCpuThreadData ***peaSimpleCpuThreadDataOut)
{
	if (!HK_DEVCHECK(!(*peaSimpleCpuThreadDataOut), "!(*peaSimpleCpuThreadDataOut)",
			"simpleCpu_CaptureFramesCapturing data into an already existing array?"))
		return;
	csEnter(&sSimpleCpuLock);
	*peaSimpleCpuThreadDataOut = seaSamples;
	// The list moves without copying; the next sample starts a fresh one.
	seaSamples = NULL;
	csLeave(&sSimpleCpuLock);
}

void simpleCpu_SetCapturing(bool bCapturing)
{
	csEnter(&sSimpleCpuLock);
	// Only the change from on to off frees samples; switching on twice keeps them.
	if (bCapturing != sbCapturing && sbCapturing)
		simpleCpuFreeSamples(&seaSamples);
	sbCapturing = bCapturing;
	csLeave(&sSimpleCpuLock);
}

bool simpleCpu_IsCapturing(void)
{
	return sbCapturing;
}
