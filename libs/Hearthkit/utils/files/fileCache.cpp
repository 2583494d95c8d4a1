// File cache (minimal: nothing is cached yet).
#include "fileCache.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

void fileCachePurge(void)
{
}
