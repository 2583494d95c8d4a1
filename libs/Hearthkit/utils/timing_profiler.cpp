// Zone profiler entry points. Minimal: every call is accepted and ignored
// while no profiler reader exists (`enabled` stays 0).
#include "timing_profiler.h"

AutoTimersPublicState autoTimersPublicState;

void autoTimerStart(const char *locName, PerfInfoStaticData *site) {}
void autoTimerStartWithID(const char *locName, PerfInfoStaticData *site, intptr_t id) {}
void autoTimerStartBlocking(const char *locName, PerfInfoStaticData *site) {}
void autoTimerStartBlockingWithID(const char *locName, PerfInfoStaticData *site, intptr_t id) {}
void autoTimerStartValue(const char *locName, PerfInfoStaticData *site, uint64_t startValue) {}
void autoTimerStop(void) {}
void autoTimerStopWithID(intptr_t id) {}
void autoTimerStopChecked(const char *locName) {}
void autoTimerStopValue(uint64_t endValue) {}
void autoTimerAddValue(uint64_t amount) {}
void autoTimerThreadFrameBegin(const char *threadName) {}
void autoTimerThreadFrameEnd(void) {}

void autoTimerDisableRecursion(int *didDisable)
{
	// No thread records yet, so nothing was disabled.
	if (didDisable)
		*didDisable = 0;
}

void autoTimerEnableRecursion(int didDisable) {}

void autoTimerInit(void) {}
