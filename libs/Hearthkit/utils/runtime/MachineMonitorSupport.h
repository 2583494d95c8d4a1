// Machine-monitor hook: on a machine watched by the local machine monitor,
// the console is mirrored to it and it sends commands back over a link to
// 127.0.0.1.
//
// Minimal: the marker-file check, the link thread, the command lists and
// every queuing call but the print come later. Until then no monitor is
// ever found: MachineMonitor_IsActive is false and the print queues nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// True when this process talks to a machine monitor (state 2).
int MachineMonitor_IsActive(void);
// Connects console output to the local machine monitor when it runs; the
// state then reads 2 (MachineMonitor_IsActive). Minimal: finds none.
void MachineMonitor_InitIfRunning(void);
// Queues a PRINT record with the text and the console colours; the print
// sink calls it for every console print while monitored.
void MachineMonitor_Print(const char *text, int length);

#ifdef __cplusplus
}
#endif
