// Dynamic cache (minimal: empty until the cache exists).
#include "dynamicCache.h"

void dynamicCacheCheckAll(float frameSeconds)
{
	(void)frameSeconds;
}

int dynamicCachePendingCount(void)
{
	return 0;
}
