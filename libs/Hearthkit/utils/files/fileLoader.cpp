// Background file loader (minimal: nothing is ever requested yet).
#include "fileLoader.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc") MB_KEY("ThreadStack:fileLoaderThread");

void fileLoaderCheck(void)
{
}

int fileLoaderPendingCount(void)
{
	return 0;
}
