// File cache (minimal: nothing is cached yet).
#include "fileCache.h"
#include "autorun.h"
#include "file.h"

AUTO_MEMBUDGET("EngineMisc");

void fileCachePurge(void)
{
}

int64_t fileCachedTimestamp(const char *path)
{
	if (!path || !path[0])
		return -1;
	int64_t t = fileLastChangedUTC(path);
	return t ? t : -1;
}

void fileCacheTimestampRelease(const char *path)
{
	(void)path;
}
