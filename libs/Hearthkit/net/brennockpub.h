// The records the Brennock (machine-monitoring) server publishes to its
// clients: its client list, the answers of the process, machine and file
// queries, the auto-launch protocol records and the local agent's
// performance figures. Their field tables are the wire forms.
#pragma once

#include <stdint.h>

#include "textparserutils.h"

#ifdef __cplusplus
extern "C" {
#endif

// Zero is Unregistered, so a record that has only been zeroed reads as an unregistered machine.
typedef enum BrennockServerMachineType {
	BSMT_Unregistered = 0 AEN_NAME(Unregistered),
	BSMT_User = 1 AEN_NAME(User),
	BSMT_Reserved = 2 AEN_NAME(Reserved),
	BSMT_Open = 3 AEN_NAME(Open),
} BrennockServerMachineType;
AUTO_ENUM;

typedef struct BrennockServerMachine {
	char *name; AST(STRUCTPARAM)
	BrennockServerMachineType type; AST(STRUCTPARAM)
} BrennockServerMachine;
AUTO_STRUCT AST(END("\n"));

typedef struct BrennockServerMachineList {
	BrennockServerMachine **machine;
} BrennockServerMachineList;
AUTO_STRUCT;

typedef struct Stat {
	char *key;
	char *str;
} Stat;
AUTO_STRUCT;

// The name is the key and sits in the record itself: 260 bytes with the terminator, so at most 259
// bytes of text.
typedef struct BrennockClient {
	char name[260]; AST(KEY)
	int first_heard;
	int last_heard;
	// Marked NO_NETSEND, so a client record that came over the network should not be expected to
	// hold its stats.
	Stat **stats; AST(NO_NETSEND)
	BrennockServerMachine *machine;
	int local_ip;
	int public_ip;
	int tag;
	// One unsigned bit, so it holds 0 or 1; a count assigned here keeps just its lowest bit, and 2
	// would be stored as 0.
	uint32_t done_patching : 1;
} BrennockClient;
AUTO_STRUCT;

typedef struct BrennockClientList {
	BrennockClient **Clients;
} BrennockClientList;
AUTO_STRUCT;

typedef struct BrennockProcess_FromSimpleQuery {
	char *ProcessName;
	char *ProcessPath;
	int PID;
} BrennockProcess_FromSimpleQuery;
AUTO_STRUCT;

typedef struct BrennockProcess_FromSimpleQuery_List {
	char *MachineName;
	int QueryID;
	// Tells a failed query from one that found nothing, which an empty Processes array alone
	// cannot do.
	uint8_t Succeeded;
	BrennockProcess_FromSimpleQuery **Processes;
} BrennockProcess_FromSimpleQuery_List;
AUTO_STRUCT;

typedef struct BrennockMachines_FromSimpleQuery {
	int QueryID;
	char **Machines;
} BrennockMachines_FromSimpleQuery;
AUTO_STRUCT;

typedef struct FileContents_FromSimpleQuery {
	int QueryID;
	char *MachineName;
	char *FileName;
	// A block instead of a char string, because file bytes may contain zeros and a string would
	// end at the first one.
	TextParserBinaryBlock *Contents;
} FileContents_FromSimpleQuery;
AUTO_STRUCT;

typedef enum BrennockAutoLaunchProcessState {
	BALPS_UNKNOWN = 0 AEN_NAME(UNKNOWN),
	BALPS_RUNNING = 1 AEN_NAME(RUNNING),
	BALPS_WAITING_FOR_EXE = 2 AEN_NAME(WAITING_FOR_EXE),
	BALPS_LAUNCH_ATTEMPTED = 3 AEN_NAME(LAUNCH_ATTEMPTED),
} BrennockAutoLaunchProcessState;
AUTO_ENUM;

typedef struct BrennockAutoLaunchProcess {
	char *TaskName; AST(STRUCTPARAM)
	char *ExeName;
	int CRC;
	char *WorkingDir;
	char *CommandLine;
} BrennockAutoLaunchProcess;
AUTO_STRUCT;

typedef struct BrennockAutoLaunchProcessList {
	uint8_t NothingChanged;
	int64_t TimeStamp;
	BrennockAutoLaunchProcess **Process;
} BrennockAutoLaunchProcessList;
AUTO_STRUCT;

// The task name stands twice, as the key here and inside the embedded process record. They are
// separate pointers, so code that renames a task has to set both.
typedef struct BrennockAutoLaunchProcess_Local {
	char *TaskName; AST(KEY)
	BrennockAutoLaunchProcess process;
	BrennockAutoLaunchProcessState State;
	int Pid;
	int CmdLineCRC;
	int LastActionTime;
	int64_t TickTimeStamp;
} BrennockAutoLaunchProcess_Local;
AUTO_STRUCT;

// PID is the key, so two running copies of one program stay separate entries even with the same
// Name and Path.
typedef struct BrennockLocalPerfStats_PerProc {
	int PID; AST(KEY)
	char *Name;
	char *Path;
	char *Title;
	int64_t PhysMem;
	int64_t VirtMem;
	int CPUUsage;
	int CPUUsage60;
} BrennockLocalPerfStats_PerProc;
AUTO_STRUCT;

typedef struct BrennockLocalPerfStats_PerDisk {
	char diskName[16]; AST(KEY)
	int64_t DiskSize;
	int64_t diskFree;
	int DiskPercFree;
	// The pooled string is shared, so code that drops a record must not free it.
	const char *DiskTypeName; AST(POOL_STRING)
} BrennockLocalPerfStats_PerDisk;
AUTO_STRUCT;

typedef struct BrennockLocalPerfStats {
	int TimeSent;
	int64_t RamPhysUsed;
	int64_t RamVirtUsed;
	int64_t RamKernelPaged;
	int64_t RamKernelNonPaged;
	int64_t NetSent;
	int64_t NetRecv;
	float CPULoad;
	float DiskPerf_BytesSec;
	float DiskPerf_Queue;
	BrennockLocalPerfStats_PerDisk **PerDiskStats;
	BrennockLocalPerfStats_PerProc **PerProcStats;
} BrennockLocalPerfStats;
AUTO_STRUCT;

#ifdef __cplusplus
}
#endif
