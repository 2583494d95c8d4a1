// Machine-monitor hook: on a machine watched by the local machine monitor,
// the console is mirrored to it and it sends commands back over a link to
// 127.0.0.1.
//
// Here: the decision (marker file, state), the queuing calls, the pending
// list with its byte count and drop rule, the resend list and the incoming
// commands. The link itself (the thread, the hello and the packets) is
// installed by the link layer (MachineMonitor_SetLinkStarter); until one is
// installed queued records wait in the outgoing list.
//
// Bytes are counted per record as the larger of its Size and 224; the count
// is lowered by the same amount when a record is sent or dropped. Records
// are dropped, oldest first and 1 MiB of counted bytes at a time, only while
// the pending list itself holds more than 2 MiB and the link is down.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MachineMonitor_ServerToMonitor_Command {
	MACHINEMONITOR_PRINT = 0,
	MACHINEMONITOR_SETCONSOLETITLE = 1,
	MACHINEMONITOR_HERE_IS_DEBUG_MENU = 2,
	MACHINEMONITOR_SET_AUTH_PROUDCTNAME = 3,
	MACHINEMONITOR_VELDANEERROR_SUMMARY = 4,
	MACHINEMONITOR_VELDANEERROR_SUMMARY_UPDATE = 5,
	MACHINEMONITOR_VELDANEERROR_DUMPUPDATE = 6,
	MACHINEMONITOR_VELDANEERROR_DUMPCOMPLETE = 7,
	MACHINEMONITOR_HERE_IS_FPS = 8,
} MachineMonitor_ServerToMonitor_Command;
AUTO_ENUM AEN_PREFIX(MACHINEMONITOR_);

typedef enum MachineMonitorS2MFlags {
	MACHINEMONITOR_RESEND_ON_RECONNECT = 1,
	MACHINEMONITOR_SUCCESS = 2,
} MachineMonitorS2MFlags;
AUTO_ENUM AEN_PREFIX(MACHINEMONITOR_);

typedef enum MachineMonitor_ToServer_CommandEnum {
	MACHINEMONITOR_KEYSTROKES = 0,
	MACHINEMONITOR_COMMAND = 1,
	MACHINEMONITOR_SHUTDOWN_GRACEFUL = 2,
	MACHINEMONITOR_SHUTDOWN_IMMEDIATE = 3,
	MACHINEMONITOR_EXECUTE_DEBUG_MENU_COMMAND = 4,
} MachineMonitor_ToServer_CommandEnum;
AUTO_ENUM AEN_PREFIX(MACHINEMONITOR_);

struct ErrorData;

// Filled by the reporter: the failing process and its report.
typedef struct VeldaneError_SummaryForMachineMonitor {
	int32_t CrashedPID; AST(NAME(CrashedPID))
	struct ErrorData *Data; AST(NAME(Data) LATEBIND(ErrorData)) // a queued copy owns its copy (see below)
	uint32_t uETID; AST(NAME(uETID))
	uint8_t GoingToDoADump; AST(NAME(GoingToDoADump))
} VeldaneError_SummaryForMachineMonitor;
AUTO_STRUCT;

// One queued record (process to monitor). A text shorter than 200 bytes is
// kept in nonAllocatedString, a longer one in AllocatedString (heap).
typedef struct MachineMonitor_ServerToMonitor_CommandStruct {
	struct MachineMonitor_ServerToMonitor_CommandStruct *next; AST(NO_AST)
	MachineMonitor_ServerToMonitor_Command Command; AST(NAME(Command))
	int32_t Size; AST(NAME(Size))
	uint8_t FGColor; AST(NAME(FGColor))
	uint8_t BGColor; AST(NAME(BGColor))
	uint16_t Flags; AST(NAME(Flags)) // MachineMonitorS2MFlags
	VeldaneError_SummaryForMachineMonitor *VeldaneErrorSummary; AST(NAME(VeldaneErrorSummary))
	char *AllocatedString; AST(NAME(AllocatedString))
	char nonAllocatedString[200]; AST(NAME(nonAllocatedString))
} MachineMonitor_ServerToMonitor_CommandStruct;
AUTO_STRUCT;

typedef struct MachineMonitor_ServerToMonitor_CommandStructList {
	MachineMonitor_ServerToMonitor_CommandStruct **Commands; AST(NAME(Commands))
} MachineMonitor_ServerToMonitor_CommandStructList;
AUTO_STRUCT;

// One command from the monitor.
typedef struct MachineMonitor_MonitorToServer_CommandStruct {
	struct MachineMonitor_MonitorToServer_CommandStruct *next; AST(NO_AST)
	MachineMonitor_ToServer_CommandEnum Command; AST(NAME(Command))
	char *CommandString; AST(NAME(CommandString))
	int *Keystrokes; AST(NAME(Keystrokes)) // EArray32 of key codes
	char *AuthNameAndIP; AST(NAME(AuthNameAndIP))
	int32_t AccessLevel; AST(NAME(AccessLevel))
	char PeerAddress[32]; AST(NO_AST) // where it came from, for the log
} MachineMonitor_MonitorToServer_CommandStruct;
AUTO_STRUCT;

// The link thread's records: the pending list (oldest first) and its count
// of queued bytes; the resend list (every record sent with
// RESEND_ON_RECONNECT, never emptied).
typedef struct MachineMonitorPending {
	MachineMonitor_ServerToMonitor_CommandStruct *head, *tail;
	int64_t queuedBytes;
	MachineMonitor_ServerToMonitor_CommandStruct *resendHead, *resendTail;
} MachineMonitorPending;

#define MACHINEMONITOR_QUEUE_LIMIT 2097152
#define MACHINEMONITOR_QUEUE_DROP 1048576
#define MACHINEMONITOR_MIN_COUNTED 224
#define MACHINEMONITOR_PORT 6847

// The record's text (whichever of the two holds it).
const char *MachineMonitor_RecordText(const MachineMonitor_ServerToMonitor_CommandStruct *record);

// Does nothing (returns 0) before start-up step 3. Once per process: a
// marker file "c:\veldanesettings\MachineMonitorIsRunning.txt" modified
// less than 172800 seconds ago means a monitor runs (state 2), else state 1.
// Returns 1 when monitored.
int MachineMonitor_InitIfRunning(void);
// Tests: the marker file looked at instead (null: the real one); a test
// that makes a fresh one must not touch the real path, which every program
// on the machine reads.
void MachineMonitor_SetMarkerFileForTest(const wchar_t *path);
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

// When active: SET_AUTH_PROUDCTNAME with a copy of the text, resent after
// every reconnection.
void MachineMonitor_SetAuthProductName(const char *text);
// When active: the reporter's summary before it contacts the error tracker,
// and the update after its answer (a copy of the summary is queued).
void MachineMonitor_SendErrorSummary(const VeldaneError_SummaryForMachineMonitor *summary);
void MachineMonitor_SendErrorSummaryUpdate(const VeldaneError_SummaryForMachineMonitor *summary);
// The struct copy and destroy of a report, put in by a layer that knows its
// field table; until then a queued summary points at the caller's report.
void MachineMonitor_SetErrorDataCopier(void *(*clone)(const struct ErrorData *data), void (*destroy)(struct ErrorData *data));
// When active: dump progress, and its end (SUCCESS when success is true).
void MachineMonitor_SendDumpUpdate(const char *format, ...);
void MachineMonitor_SendDumpComplete(int success, const char *format, ...);
// The reporter's four messages under the names its side uses: the error
// report (command 4), the report began with the unique id and whether dumps
// follow (5), a dump status line (6) and the end of the dumps (7). Each does
// nothing while no monitor runs.
void MachineMonitor_SendErrorData(const VeldaneError_SummaryForMachineMonitor *summary);
void MachineMonitor_SendReportBegan(const VeldaneError_SummaryForMachineMonitor *summary);
void MachineMonitor_SendStatusf(const char *format, ...);
void MachineMonitor_SendDumpsDonef(int success, const char *format, ...);
// When active: the hello goes out again at the link's next connected pass.
void MachineMonitor_ResendHello(void);
// Takes (and clears) the request of MachineMonitor_ResendHello.
int MachineMonitor_TakeHelloRequest(void);

// ---- The lists and the records' allocator --------------------------------------------
// The two interlocked lists (heads 64-byte aligned), made once: by the
// link's start or by the first record queued before it.
void MachineMonitor_CreateLists(void);
// Where records come from: the link layer installs its pools (zeroed
// records); the heap until then. Null restores the heap.
typedef struct MachineMonitorRecordAllocator {
	void *(*allocOutgoing)(void);
	void (*freeOutgoing)(void *record);
	void *(*allocIncoming)(void);
	void (*freeIncoming)(void *record);
} MachineMonitorRecordAllocator;
void MachineMonitor_SetRecordAllocator(const MachineMonitorRecordAllocator *allocator);
// Incoming records: a zeroed one from its pool; back to the pool (its
// texts and keys freed); pushed by the link thread (no wait), and all taken
// at once, oldest first, by the ticking thread.
MachineMonitor_MonitorToServer_CommandStruct *MachineMonitor_NewIncoming(void);
void MachineMonitor_FreeIncomingRecord(MachineMonitor_MonitorToServer_CommandStruct *command);
void MachineMonitor_PushIncoming(MachineMonitor_MonitorToServer_CommandStruct *command);
MachineMonitor_MonitorToServer_CommandStruct *MachineMonitor_TakeIncoming(void);

// ---- The link thread's side --------------------------------------------------------------
// The link layer installs the call that starts its thread; it runs once,
// from MachineMonitor_StartLink.
void MachineMonitor_SetLinkStarter(void (*start)(void));
// Once: the link thread (which adds the main-thread tick of
// MachineMonitorCommands.h).
void MachineMonitor_StartLink(void);
// Moves everything from the outgoing list to the end of the pending list,
// oldest first, counting its bytes; copies of RESEND_ON_RECONNECT records
// go to the resend list.
void MachineMonitor_CollectOutgoing(MachineMonitorPending *pending);
// Appends one record (the link thread's own: frame rate, stderr text).
void MachineMonitor_PendingAppend(MachineMonitorPending *pending, MachineMonitor_ServerToMonitor_CommandStruct *record);
// While the link is down: beyond 2 MiB of queued bytes, drops from the front
// until 1 MiB of counted bytes went or the list is empty. Returns the number
// of records dropped.
int MachineMonitor_PendingDropIfOver(MachineMonitorPending *pending);
// Takes the whole pending list (after it was sent), lowering the count by
// what it held.
MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_PendingTake(MachineMonitorPending *pending);
int64_t MachineMonitor_CountedBytes(const MachineMonitor_ServerToMonitor_CommandStruct *record);
// A fresh record from the outgoing pool (zeroed); the text helpers fill it.
MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_NewRecord(MachineMonitor_ServerToMonitor_Command command);
void MachineMonitor_SetRecordText(MachineMonitor_ServerToMonitor_CommandStruct *record, const char *text, int length);
// Pushes a filled record on the outgoing list (any thread, no wait).
void MachineMonitor_QueueRecord(MachineMonitor_ServerToMonitor_CommandStruct *record);
MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_CopyRecord(const MachineMonitor_ServerToMonitor_CommandStruct *record);
// A HERE_IS_FPS record for frames over milliseconds: -1 before the 100th
// frame (frameCount is the process's frame count).
MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_FpsRecord(uint64_t frameCount, uint64_t framesSince, uint64_t msecsSince);

// Takes every queued record, oldest first (a list linked by next), through
// the process's own pending list and its drop rule (for a process whose
// link never started); the caller frees them with MachineMonitor_FreeRecords.
MachineMonitor_ServerToMonitor_CommandStruct *MachineMonitor_TakeOutgoing(void);
void MachineMonitor_FreeRecords(MachineMonitor_ServerToMonitor_CommandStruct *records);

#ifdef __cplusplus
}
#endif
