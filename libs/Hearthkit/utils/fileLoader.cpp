// Background file loader (minimal: nothing is ever requested yet).
#include "fileLoader.h"

void fileLoaderCheck(void)
{
}

int fileLoaderPendingCount(void)
{
	return 0;
}
