// The recursive event lock.
#include "locks.h"

#include "superassert.h"
#include "timing.h"

void csCreateEvent(EventCriticalSection *cs)
{
	PERFINFO_AUTO_START("csCreateEvent");
	if (!InterlockedExchange(&cs->eventCreating, 1)) {
		if (!cs->eventWait)
			cs->eventWait = CreateEventA(NULL, FALSE, FALSE, NULL);
	} else {
		while (!cs->eventWait)
			SLEEP_TIMED(0);
	}
	PERFINFO_AUTO_STOP();
}

void csEnter(EventCriticalSection *cs)
{
	DWORD me = GetCurrentThreadId();
	if (cs->ownerThreadID == me) {
		assert(cs->sharedEnterCount);
		assert(cs->ownerEnterCount);
		cs->ownerEnterCount = cs->ownerEnterCount + 1;
		return;
	}
	if (InterlockedIncrement(&cs->sharedEnterCount) != 1) {
		if (!cs->eventWait)
			csCreateEvent(cs);
		WAIT_TIMED_TEXT(cs->eventWait, INFINITE, "WaitForSingleObject(cs->eventWait)");
		assert(!cs->ownerThreadID);
		assert(!cs->ownerEnterCount);
	}
	cs->ownerThreadID = me;
	cs->ownerEnterCount = 1;
	if (autoTimersPublicState.enabled)
		cs->acquireCycles = timerCpuTicks64();
}

int csEnterIsOutermost(EventCriticalSection *cs)
{
	csEnter(cs);
	return cs->ownerEnterCount == 1;
}

void csLeave(EventCriticalSection *cs)
{
	if (cs->ownerThreadID != GetCurrentThreadId()) {
		devassert(cs->ownerThreadID == GetCurrentThreadId());
		return;
	}
	cs->ownerEnterCount = cs->ownerEnterCount - 1;
	if (cs->ownerEnterCount)
		return;
	cs->ownerThreadID = 0;
	if (cs->acquireCycles) {
		if (autoTimersPublicState.enabled) {
			int64_t held = timerCpuTicks64() - cs->acquireCycles;
			if (held >= 1000) {
				static PerfInfoStaticData s_site;
				autoTimerStartValue("csLeave:TotalCycles", &s_site, 0);
				autoTimerStopValue((uint64_t)held);
			}
		}
		cs->acquireCycles = 0;
	}
	if (InterlockedDecrement(&cs->sharedEnterCount)) {
		if (!cs->eventWait)
			csCreateEvent(cs);
		PERFINFO_AUTO_START("csLeave");
		SetEvent(cs->eventWait);
		PERFINFO_AUTO_STOP();
	}
}
