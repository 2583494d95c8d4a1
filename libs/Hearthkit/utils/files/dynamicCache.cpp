// Dynamic cache (minimal: empty until the cache exists).
#include "dynamicCache.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

void dynamicCacheCheckAll(float frameSeconds)
{
	(void)frameSeconds;
}

int dynamicCachePendingCount(void)
{
	return 0;
}
