// Stalled process and manual dump mode (minimal; see stalled.h).
#include "stalled.h"

#include "harvest.h"
#include "ui.h"

bool runStalledMode(void)
{
	if (!gWqProcessId)
		logError("No process ID specified.");
	return false;
}
