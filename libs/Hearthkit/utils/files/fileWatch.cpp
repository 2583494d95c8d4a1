// File-watcher client (minimal: the local fallback).
#include "fileWatch.h"

#include <string.h>

#include "utf8wrappers.h"

int fwStat(const char *path, struct _stat64 *st)
{
	if (!path || !path[0] || !st)
		return -1;
	return _stat64_UTF8(path, st) == 0 ? 0 : -1;
}
