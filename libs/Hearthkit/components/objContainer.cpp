// Object containers (minimal: no walk runs yet).
#include "objContainer.h"

void objNonBlockingIteratorsTick(void)
{
}
