// Object paths (minimal: see objectpath.h).
#include "objectpath.h"

#include "timing_profiler.h"

void ObjectPathCleanTPI(struct ParseTable *pti)
{
	(void)pti;
	PERFINFO_AUTO_START("ObjectPathCleanTPI");
	// No compiled paths are cached yet.
	PERFINFO_AUTO_STOP();
}
