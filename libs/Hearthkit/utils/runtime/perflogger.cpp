// Performance self-test logger.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "perflogger.h"

#include <wine/exception.h>

#include "CpuPerfTest.h"
#include "ThreadManager.h"
#include "error.h"
#include "logging.h"
#include "mathutil.h"
#include "memtrack.h"
#include "rand.h"
#include "stackwalk.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"

#define PERFLOGGER_BUFFER_SIZE 1024

static uint8_t *s_testBuffer;
static ManagedThread *s_started; // the first thread
static volatile LONG s_initGuard;
static PerfLoggerSetPriorityFunc s_setPriority;

void perfloggerSetPriorityFuncForTest(PerfLoggerSetPriorityFunc fn) { s_setPriority = fn; }

static int perfloggerSetPriority(ManagedThread *thread, int priority)
{
	HANDLE h = tmGetThreadHandle(thread);
	return s_setPriority ? s_setPriority(h, priority) : SetThreadPriority(h, priority);
}

// The test buffer, filled once with random bytes.
static const uint8_t *perfloggerBuffer(void)
{
	static volatile int32_t guard;
	if (guard >= 0 && onceGuardBegin(&guard)) {
		uint8_t *buf = (uint8_t *)hkMalloc(PERFLOGGER_BUFFER_SIZE);
		for (int i = 0; i < PERFLOGGER_BUFFER_SIZE; i++)
			buf[i] = (uint8_t)randomU32Seeded(NULL, RandType_LCG);
		s_testBuffer = buf;
		onceGuardEnd(&guard);
	}
	return s_testBuffer;
}

void PerfLoggerWait(void)
{
	PERFINFO_AUTO_START("PerfLoggerWait");
	uint32_t delay = 30000 + randomU32Seeded(NULL, RandType_LCG) % 60001;
	SLEEP_TIMED(delay);
	PERFINFO_AUTO_STOP();
}

void PerfLoggerTest(const char *testName)
{
	PERFINFO_AUTO_START("PerfLoggerTest");
	TimerHandle timer = timerAlloc();
	float result = cpuPerfTestAdler(perfloggerBuffer(), timer, PERFLOGGER_BUFFER_SIZE, 1.0f);
	timerFree(timer);
	servLogWithPairs(LOG_FRAMEPERF, testName, logPair("result", "%f", result), NULL);
	PERFINFO_AUTO_STOP_CHECKED("PerfLoggerTest");
}

static void perfloggerLoop(const char *testName)
{
	stackWalkSetMainPointer(&testName);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("PerfLoggerThread");
		PerfLoggerWait();
		PerfLoggerTest(testName);
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
}

static DWORD WINAPI perfloggerThread(void *arg)
{
	const char *volatile testName = (const char *)arg;
	__TRY
	{
		perfloggerLoop(testName);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

void perfloggerInit(void)
{
	PERFINFO_AUTO_START("perfloggerInit");
	// One caller starts the threads; a racing second caller does nothing.
	if (!s_started && InterlockedCompareExchange(&s_initGuard, 1, 0) == 0) {
		perfloggerBuffer();
		ManagedThread *first = tmCreateThread(perfloggerThread, (void *)"AdlerTest", 0, -1, "PerfLoggerThread");
		if (first && !perfloggerSetPriority(first, THREAD_PRIORITY_LOWEST))
			ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "Unable to set normal priority");
		ManagedThread *second = tmCreateThread(perfloggerThread, (void *)"AdlerTestLow", 0, -1, "PerfLoggerThread");
		if (second && !perfloggerSetPriority(second, THREAD_PRIORITY_IDLE))
			ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "Unable to set low priority");
		s_started = first;
	}
	PERFINFO_AUTO_STOP();
}
