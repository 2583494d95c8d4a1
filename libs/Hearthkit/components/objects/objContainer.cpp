// Object containers (minimal: see objContainer.h).
#include <windows.h>

#include "objContainer.h"
#include "autorun.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("GameSystems");

TSMP_DEFINE(Container);
TSMP_DEFINE(TrackedContainer);
int gContainerLocksOn;

static CRITICAL_SECTION sRegistryCritSec;
static volatile LONG sRegistryReady;

void objContainerRegistryInit(void)
{
	if (InterlockedCompareExchange(&sRegistryReady, 1, 0) != 0)
		return; // a second start-up run
	InitializeCriticalSection(&sRegistryCritSec);
	assertmsg(!tsmp_TrackedContainer.structSize, "TSMP_CREATE called twice");
	TSMP_CREATE(TrackedContainer, 256);
}
AUTO_RUN_FIRST(objContainerRegistryInit, 55);

void objContainerInitPool(void)
{
	TSMP_CREATE(Container, 256);
}
AUTO_RUN(objContainerInitPool, 640);

ThreadSafeMemoryPool *objContainerPool(void)
{
	return &tsmp_Container;
}

ThreadSafeMemoryPool *objTrackedContainerPool(void)
{
	return &tsmp_TrackedContainer;
}

void objContainerRegistryEnter(void)
{
	if (gContainerLocksOn && sRegistryReady)
		EnterCriticalSection(&sRegistryCritSec);
}

void objContainerRegistryLeave(void)
{
	if (gContainerLocksOn && sRegistryReady)
		LeaveCriticalSection(&sRegistryCritSec);
}

void objNonBlockingIteratorsTick(void)
{
}

int objContainerRootPathLookup(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut)
{
	(void)tableOut;
	(void)structOut;
	(void)indexOut;
	PERFINFO_AUTO_START("objContainerRootPathLookup");
	// No container schema is registered yet: no name is ours.
	(void)name;
	(void)key;
	int answer = 0;
	PERFINFO_AUTO_STOP();
	return answer;
}
