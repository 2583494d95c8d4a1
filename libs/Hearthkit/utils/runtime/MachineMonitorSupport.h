// Machine-monitor hook: on a machine watched by the local machine monitor,
// the console is mirrored to it and it sends commands back over a link to
// 127.0.0.1.
//
// Minimal: the decision (marker file, state) and the queuing of the console
// records are here; the link thread, the hello, the field tables of the
// records, the incoming commands and the other queuing calls come later.
// Until the link thread exists, queued records wait in the outgoing list
// (MachineMonitor_TakeOutgoing hands them over, oldest first); beyond 2 MiB
// of counted bytes (each record at least 224) the oldest are dropped, 1 MiB
// at a time, so a monitored process does not grow without bound.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MachineMonitor_ServerToMonitor_Command {
	MACHINEMONITOR_PRINT = 0,
	MACHINEMONITOR_SETCONSOLETITLE = 1,
} MachineMonitor_ServerToMonitor_Command;

// One queued record (process to monitor). A text shorter than 200 bytes is
// kept in nonAllocatedString, a longer one in AllocatedString (heap).
typedef struct MachineMonitor_ServerToMonitor_CommandStruct {
	struct MachineMonitor_ServerToMonitor_CommandStruct *next;
	MachineMonitor_ServerToMonitor_Command Command;
	int32_t Size;
	uint8_t FGColor;
	uint8_t BGColor;
	uint16_t Flags;
	char *AllocatedString;
	char nonAllocatedString[200];
} MachineMonitor_ServerToMonitor_CommandStruct;

// The record's text (whichever of the two holds it).
const char *MachineMonitor_RecordText(const MachineMonitor_ServerToMonitor_CommandStruct *record);

// Does nothing (returns 0) before start-up step 3. Once per process: a
// marker file "c:\veldanesettings\MachineMonitorIsRunning.txt" modified
// less than 172800 seconds ago means a monitor runs (state 2), else state 1.
// Returns 1 when monitored.
int MachineMonitor_InitIfRunning(void);
// True when this process talks to a machine monitor (state 2); decides
// first while undecided.
int MachineMonitor_IsActive(void);
// Decides as above; when no monitor was found, starts anyway (state 2).
void MachineMonitor_ForceStart(void);

// The console colour calls put in where the current attribute is read
// (foreground bits 0-3, background 4-7; grey on black until then).
void MachineMonitor_SetConsoleColorSource(int (*attribute)(void));

// Queues a PRINT record with the text and the console colours; the print
// sink calls it for every console print while monitored.
void MachineMonitor_Print(const char *text, int length);
// Queues a SETCONSOLETITLE record (a null title counts as empty); the
// console title calls use it while monitored.
void MachineMonitor_SetConsoleTitle(const char *title);

// Takes every queued record, oldest first (a list linked by next); the
// caller frees them with MachineMonitor_FreeRecords.
MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_TakeOutgoing(void);
void MachineMonitor_FreeRecords(MachineMonitor_ServerToMonitor_CommandStruct *records);

#ifdef __cplusplus
}
#endif
