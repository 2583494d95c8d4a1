// File cache (minimal: nothing is cached yet).
#include "fileCache.h"

void fileCachePurge(void)
{
}
