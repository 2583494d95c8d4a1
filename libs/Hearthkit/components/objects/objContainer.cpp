// Object containers (minimal: no walk runs yet).
#include "objContainer.h"
#include "autorun.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("GameSystems");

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
