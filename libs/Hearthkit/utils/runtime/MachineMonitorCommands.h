// The machine monitor's commands to this process: keystrokes and an
// immediate shutdown are handled on the link thread as they arrive; console
// commands, a graceful shutdown and debug-menu keys wait for the ticking
// thread (MachineMonitor_MainThreadTick).
//
// A console command runs at the command system's default level capped by
// MachineMonitorMaxCommandLevel, and is logged with the monitor's address.
#pragma once

#include "MachineMonitorSupport.h"

#ifdef __cplusplus
extern "C" {
#endif

// On the link thread, for each received command (taken over): keystrokes
// go to the console key queue at once, an immediate shutdown exits with -1,
// everything else waits for the next tick.
void MachineMonitor_ReceiveCommand(MachineMonitor_MonitorToServer_CommandStruct *command);
// The extra tick function (ticking thread): the debug menu the first time,
// then the waiting commands, oldest first.
void MachineMonitor_MainThreadTick(void);
void MachineMonitor_HandleCommand(const MachineMonitor_MonitorToServer_CommandStruct *command);
void MachineMonitor_FreeIncoming(MachineMonitor_MonitorToServer_CommandStruct *command);
// The HERE_IS_DEBUG_MENU text: "%c %s\n" per entry with a key, description
// and action, menus from the last added to the first (an EString).
char *MachineMonitor_DebugMenuText(void);
// The access level a monitor's command runs at: the command system's
// default, capped by MachineMonitorMaxCommandLevel (default 10, the
// console's).
extern int gMachineMonitorMaxCommandLevel;
int MachineMonitor_CommandLevel(void);
// Tests: replaces the exit of an immediate shutdown (null restores it).
void MachineMonitor_SetExitForTest(void (*exitFn)(int code));

#ifdef __cplusplus
}
#endif
