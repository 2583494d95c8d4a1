// Hogg archives (minimal: no archive is open).
#include "hogg.h"

int hogTotalPendingOperationCount(void)
{
	return 0;
}
