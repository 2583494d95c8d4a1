// The machine monitor's link: a plain thread that keeps a link to the
// monitor on 127.0.0.1 up, says hello, sends the pending records in packet 1
// and hands received commands to MachineMonitorCommands. Installed into the
// hook (MachineMonitor_SetLinkStarter) from a constructor.
//
// Wire forms. To the monitor, packet 0 (hello): executable name (string),
// process id (32 bits), process start in milliseconds since 2000 (64 bits),
// product version (string), command line without its secrets (string, UTF-8),
// GlobalType (packed), global id (packed), shard info (string), product name
// (string), short product name (string); packet 1: one
// MachineMonitor_ServerToMonitor_CommandStructList, self-describing form.
// From the monitor, packet 0: one MachineMonitor_MonitorToServer_CommandStruct,
// self-describing form; other packets are ignored.
#pragma once

#include <stdint.h>

#include "MachineMonitorSupport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MACHINEMONITOR_TO_MONITOR_HELLO 0
#define MACHINEMONITOR_TO_MONITOR_COMMANDS 1
#define MACHINEMONITOR_FROM_MONITOR_COMMAND 0

// Where the link goes (127.0.0.1:6847 unless a test changes it before the
// link starts).
void MachineMonitorLink_SetTarget(const char *host, int port);
// The link thread's pending records and whether its link is up (tests read
// them; the thread owns them).
MachineMonitorPending *MachineMonitorLink_Pending(void);
int MachineMonitorLink_Connected(void);
// Number of passes the link thread has made.
uint32_t MachineMonitorLink_PassCount(void);
// The pools the records come from (installed into MachineMonitorSupport;
// 128 records a block; made at the first record, and creating either twice
// asserts "TSMP_CREATE called twice").
struct ThreadSafeMemoryPool;
extern struct ThreadSafeMemoryPool tsmemPoolMachineMonitor_ServerToMonitor_CommandStruct;
extern struct ThreadSafeMemoryPool tsmemPoolMachineMonitor_MonitorToServer_CommandStruct;

#ifdef __cplusplus
}
#endif
