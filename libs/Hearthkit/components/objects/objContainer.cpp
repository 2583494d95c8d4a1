// Object containers (minimal: no walk runs yet).
#include "objContainer.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

void objNonBlockingIteratorsTick(void)
{
}
