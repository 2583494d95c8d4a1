// Machine-monitor hook. Minimal: no monitor is ever found.
#include "MachineMonitorSupport.h"

int MachineMonitor_IsActive(void)
{
	return 0;
}

void MachineMonitor_Print(const char *text, int length)
{
	(void)text;
	(void)length;
}
