// The profiler's start-up with the threads it runs.
#include "profilerstart.h"

#include "processors.h"
#include "profilerserver.h"
#include "profilerstats.h"
#include "timing.h"
#include "timing_profiler.h"

// Hands the profiler core its CPU figures and the starter of the system statistics thread, then
// brings up the core, the cleanup thread and the process server in turn, stopping if the core
// fails.
static uint64_t cpuCyclesPerSecond(void)
{
	return (uint64_t)timerGetCpuHzFromRegistry();
}

static uint32_t cpuCountReal(void)
{
	return (uint32_t)getNumRealCpus();
}

static uint32_t cpuCountVirtual(void)
{
	return (uint32_t)getNumVirtualCpus();
}

static const AutoTimerServices sServices = {
	autoTimerStartSystemStatsThread,
	cpuCyclesPerSecond,
	cpuCountReal,
	cpuCountVirtual,
};

void autoTimerInit(void)
{
	autoTimerSetServices(&sServices);
	if (!autoTimerInitCore())
		return;
	autoTimerStartCleanupThread();
	autoTimerStartProcessServer();
}
