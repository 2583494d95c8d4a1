// Machine-monitor hook. Minimal: no monitor is ever found.
#include "MachineMonitorSupport.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

int MachineMonitor_IsActive(void)
{
	return 0;
}

void MachineMonitor_InitIfRunning(void)
{
}

void MachineMonitor_Print(const char *text, int length)
{
	(void)text;
	(void)length;
}
