// The client of the Brennock (machine-monitoring) server: one link to the
// server (setting BrennockServer, port 9002), a queue of deferred packets
// that goes out whenever the link is up, remote commands and queries whose
// answers come back by query id, file sends, launches through generated
// batch files, deferred sends that skip machines already holding the file,
// a link to the local agent for performance figures, and self-update.
//
// Every request is a deferred packet: BrennockServerComm_CreatePacket gives
// a temporary packet for the payload, BrennockServerComm_SendPacket hands it
// to the queue, and BrennockServerComm_Tick (main loop) sends it when the
// link is up. With UseOldBrennockServerComm on (the default) a packet goes
// out once, raw: its command and its payload. Off, it is wrapped (command 8:
// u32 start stamp, u64 packet id, u64 highest confirmed id, u32 inner
// command, payload) and kept until a receipt (4, u64 id, cumulative) covers
// it; unconfirmed packets are resent every TimeBeforeResendWithNoVerify
// seconds and on a resend request (5, u64 ids ended by 0).
//
// Incoming: 1 simple-query result (strings until the end, a non-empty one
// followed by an f64), 3 / 10 client list (struct form / self-describing),
// 4 receipt, 5 resend request, 6 file CRC (u32 id, u32 crc), 7 directory
// contents (u32 id, 1 bit ok, listing string when ok), 8 processes, 9
// machines, 11 file contents (self-describing records), 12 self-patch (u32
// zipped size, u32 unzipped size, bytes).
//
// A self-update installs only an executable whose SHA-256 digest is listed
// in SelfPatchTrustedDigests (empty: none); batch files and local copies
// name only paths without quotes, line breaks or command separators.
#pragma once

#include <stdint.h>

#include "brennockpub.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Packet;
struct NetLink;
struct NetComm;

#define BRENNOCKSERVER_PORT 9002
#define BRENNOCK_LOCAL_PERF_PORT 6846

enum {
	TO_BRENNOCK_EXECUTE_COMMAND = 2,
	TO_BRENNOCK_SIMPLE_QUERY = 3,
	TO_BRENNOCK_SEND_FILE = 5,
	TO_BRENNOCK_KILL_PROCESSES = 6,
	TO_BRENNOCK_PRINTF = 7,
	TO_BRENNOCK_WRAPPED_PACKET = 8,
	TO_BRENNOCK_GET_FILE_CRC = 9,
	TO_BRENNOCK_SEND_FILE_MULTI = 10,
	TO_BRENNOCK_GET_DIRECTORY_CONTENTS = 11,
	TO_BRENNOCK_QUERY_PROCESSES = 12,
	TO_BRENNOCK_QUERY_MACHINE_LIST = 13,
	TO_BRENNOCK_GET_FILE_CONTENTS = 14,
	TO_BRENNOCK_SELF_PATCH_CHECK = 15,
};

enum {
	FROM_BRENNOCK_SIMPLE_QUERY_RESULT = 1,
	FROM_BRENNOCK_CLIENT_LIST = 3,
	FROM_BRENNOCK_RECEIPT_VERIFIED = 4,
	FROM_BRENNOCK_RESEND_REQUEST = 5,
	FROM_BRENNOCK_FILE_CRC = 6,
	FROM_BRENNOCK_DIRECTORY_CONTENTS = 7,
	FROM_BRENNOCK_PROCESSES = 8,
	FROM_BRENNOCK_MACHINES = 9,
	FROM_BRENNOCK_CLIENT_LIST_SAFE = 10,
	FROM_BRENNOCK_FILE_CONTENTS = 11,
	FROM_BRENNOCK_SELF_PATCH = 12,
};

// ---- Settings ---------------------------------------------------------------------------

extern uint8_t gUseOldBrennockServerComm;                    // 1
extern int gSecsBeforeAlertWhenBrennockServerPacketSendsFail; // 15
extern int gTimeBeforeResendWithNoVerify;                     // 5
extern char gBrennockServer[100];                             // "localhost"
extern char gSelfPatchTrustedDigests[2048];                   // "" (trusts none)

// ---- Records ----------------------------------------------------------------------------

// One queued request. Destroying it frees its temporary packet.
typedef struct DeferredPacketForBrennockServer {
	struct Packet *pTempPacket; AST(NO_AST)
	int TempPacketIdxAfterCreation;
	int TempPacketCmd;
	char *Comment; AST(ESTRING)
	int SendTime;
	int TimeSentToServer;
	uint8_t Alerted;
	int64_t Index;
} DeferredPacketForBrennockServer;
AUTO_STRUCT;

typedef void (*BrennockGetFileCRCCB)(const char *machine, const char *fileName, void *userData, uint32_t crc,
	bool timedOut);
typedef void (*BrennockGetDirectoryContentsCB)(const char *machine, const char *dirName, void *userData,
	const char *listing, bool failed);
typedef void (*BrennockQueryProcessesCB)(BrennockProcess_FromSimpleQuery_List *list, void *userData);
typedef void (*BrennockQueryMachinesCB)(BrennockMachines_FromSimpleQuery *list, void *userData);
typedef void (*BrennockGetFileContentsCB)(const char *machine, const char *fileName, const char *bytes,
	int byteCount, void *userData);

typedef struct GetFileCRCCache {
	const char *MachineName; AST(POOL_STRING)
	char *FileName;
	void *pUserData; AST(NO_AST)
	BrennockGetFileCRCCB pCB; AST(NO_AST)
	int ID;
} GetFileCRCCache;
AUTO_STRUCT;

typedef struct GetDirectoryContentsCache {
	const char *MachineName; AST(POOL_STRING)
	char *DirName;
	void *pUserData; AST(NO_AST)
	BrennockGetDirectoryContentsCB pCB; AST(NO_AST)
	int ID;
} GetDirectoryContentsCache;
AUTO_STRUCT;

typedef struct BrennockServerCommQueryProcInfo {
	char *ExeName;
	char *Path;
	int PID;
} BrennockServerCommQueryProcInfo;
AUTO_STRUCT;

typedef struct BrennockServerCommMachineInfo {
	char *MachineName;
	BrennockServerCommQueryProcInfo **Procs;
} BrennockServerCommMachineInfo;
AUTO_STRUCT;

typedef struct BrennockServerCommQueryReturn {
	BrennockServerCommMachineInfo **Machines;
} BrennockServerCommQueryReturn;
AUTO_STRUCT;

typedef void (*BrennockSimpleQueryCB)(BrennockServerCommQueryReturn *result);
typedef void (*BrennockDeferredSendCB)(bool succeeded, const char *errorText, void *userData);

struct DeferredSendSingleFile;
struct BrennockServerCommDeferredSendHandle;

typedef struct DeferredSendSingleTarget {
	const char *MachineName; AST(POOL_STRING)
	char *RemoteFileName;
	int CRCQueryHandle;
	struct DeferredSendSingleFile *pFile; AST(NO_AST)
} DeferredSendSingleTarget;
AUTO_STRUCT;

typedef struct DeferredSendSingleFile {
	char *LocalFileName; AST(KEY)
	DeferredSendSingleTarget **Targets;
	int QueriesOutstanding;
	int CRC;
	struct BrennockServerCommDeferredSendHandle *pHandle; AST(NO_AST)
	uint8_t Zipping;
	uint8_t ZippingFailed;
	void *pZippedBuffer; AST(NO_AST)
	int ZippedBufferSize;
	int UnzippedBufferSize;
} DeferredSendSingleFile;
AUTO_STRUCT;

typedef struct BrennockServerCommDeferredSendHandle {
	char *Name;
	DeferredSendSingleFile **Files;
	BrennockDeferredSendCB pCB; AST(NO_AST)
	void *pUserData; AST(NO_AST)
	char *ErrorString; AST(ESTRING)
	DeferredSendSingleFile *ActiveFile;
} BrennockServerCommDeferredSendHandle;
AUTO_STRUCT;

// ---- The queue --------------------------------------------------------------------------

// A temporary packet for the payload of request cmd, labelled by the
// printf-formatted text (log lines and alerts only).
struct Packet *BrennockServerComm_CreatePacket(int cmd, const char *labelFormat, ...);
// Hands the packet to the queue and clears *packet. A packet not created
// here (or handed over twice) raises "CONTROLLERBRENNOCKSERVERPACKET_CORRUPTION"
// and is left with the caller.
void BrennockServerComm_SendPacket(struct Packet **packet);
// Main loop, once per frame, always on the same thread.
void BrennockServerComm_Tick(void);
// True when nothing waits to be sent or confirmed.
bool BrennockServerComm_AllPacketsDelivered(void);
// Use this comm instead of commDefault (before the first tick).
void BrennockServerComm_SetComm(struct NetComm *comm);
// The link's message handler.
void BrennockServerComm_HandleMessage(struct Packet *pak, int cmd, struct NetLink *link);
// The server's latest client list (owned by the module; never null).
BrennockClientList *BrennockServerComm_GetClientList(void);

// ---- Remote commands and queries ----------------------------------------------------------
// machines: an EArray of machine names; packets are made from the last
// machine to the first.

void BrennockServerComm_ExecuteCommand(char **machines, const char *commandLine);
void BrennockServerComm_QueryRunningExes(const char *machine);
void BrennockServerComm_QueryMachines(void);
void BrennockServerComm_KillProcesses(char **machines, const char *exeNames, const char *restrictToDir);
void BrennockServerComm_GetFileCRC(const char *machine, const char *fileName, BrennockGetFileCRCCB callback,
	void *userData);
void BrennockServerComm_GetDirectoryContents(const char *machine, const char *dirName,
	BrennockGetDirectoryContentsCB callback, void *userData);
void BrennockServerComm_QueryProcesses(const char *query, BrennockQueryProcessesCB callback, void *userData);
void BrennockServerComm_QueryMachineList(BrennockQueryMachinesCB callback, void *userData);
void BrennockServerComm_GetFileContents(const char *machine, const char *fileName, BrennockGetFileContentsCB callback,
	void *userData);
void BrennockServerComm_SetSimpleQueryCallback(BrennockSimpleQueryCB callback);
bool BrennockServerComm_IsLocalMachine(const char *machine);
// The printf test: numbered text packets at random intervals.
void BeginBrennockServerPrintfTest(void);

// ---- Files, launches, local figures and self-update -------------------------------------

bool BrennockServerComm_SendFile(char **machines, const char *localPath, const char *remotePath);
void BrennockServerComm_LaunchExe(char **machines, const char *exeName, const char *commandLine,
	const char *workingDir, int tag);
BrennockServerCommDeferredSendHandle *BrennockServerComm_CreateDeferredSend(const char *name);
bool BrennockServerComm_AddFileToDeferredSend(BrennockServerCommDeferredSendHandle *handle, const char *machine,
	const char *localFile, const char *remoteFile);
void BrennockServerComm_BeginDeferredSend(BrennockServerCommDeferredSendHandle *handle,
	BrennockDeferredSendCB callback, void *userData);
void BrennockServerComm_BeginLocalPerfMonitoring(void);
BrennockLocalPerfStats *BrennockServerComm_GetLocalPerfStats(void);
void BrennockServerComm_EnableSelfPatching(void);

LATELINK void BeginServerMonitoringOfLocalPerformanceStats(void);

// ---- Tests ------------------------------------------------------------------------------

// The link keeper the tick calls instead of the connect state machine: it
// sets *link and returns whether the link is up (null restores the real one).
typedef int (*BrennockLinkKeeper)(struct NetLink **link);
void BrennockServerComm_SetLinkKeeperForTest(BrennockLinkKeeper keeper);
// The port of the server and of the local agent (0: the standard ones).
void BrennockServerComm_SetPortsForTest(int serverPort, int localPerfPort);
// The clock in seconds since 2000 (null: the real ones).
void BrennockServerComm_SetClockForTest(uint32_t (*clock)(void));
// The running executable's path (null: the real one), the self-update's
// restart (null: start the command line detached and exit), and the local
// copy's command runner (null: system_detach).
void BrennockServerComm_SetSelfPathForTest(const char *path);
void BrennockServerComm_SetRestartForTest(void (*restart)(void));
void BrennockServerComm_SetCommandRunnerForTest(int (*run)(const char *cmd));
// Drops every queued record, pending query and handle, and the counters
// (ids start at 1 again).
void BrennockServerComm_ResetForTest(void);
int64_t BrennockServerComm_HighestConfirmedForTest(void);
uint32_t BrennockServerComm_StartStampForTest(void);
int BrennockServerComm_AwaitingCountForTest(void);
bool BrennockServerComm_SelfPatchInProgressForTest(void);

#ifdef __cplusplus
}
#endif
