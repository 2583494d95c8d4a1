// The command the wrapper benchmark calls, a program unit of its own so its
// wrapper is generated like the library's.
#include <stdint.h>

#include "autorun.h"
#include "cmdparse.h"

int64_t gCagBenchSum;

AUTO_COMMAND;
void cagBenchThree(int count, float scale, const char *word)
{
	gCagBenchSum += count + (int64_t)scale + word[0];
}
