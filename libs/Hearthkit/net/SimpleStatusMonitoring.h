// Simple status monitoring: the receiving end of the status reports of the
// family's programs. A monitor listens (6970 by default), keeps one
// SimpleMonitoringStatus per reporting system (registered as the resource
// dictionary "SimpleMonitoringStatuses"), derives its connection state,
// shuts systems down, restarts them on their machines, runs commands in them
// and forwards its table to cluster supervisors (Talbrix, port 6897); a
// monitor may itself be a Talbrix. Main thread only.
//
// Wire forms (structs in the self-describing form). From a system: 10 a
// StatusReporting_Wrapper; 12 its name (string: it crashed); 13 a
// StatusReporting_LogWrapper; 14 u32 command id, 1 bit succeeded, when set
// the result (string). To a system: 11 shut down (nothing); 12 u32 command
// id, u32 access level, the caller's authenticated name (string, empty for
// none), the command (string). Monitor to Talbrix: 10 a ServerListForTalbrix.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "GlobalTypes.h"
#include "StatusReporting.h"

#define SIMPLESTATUSMONITORING_PORT 6970
#define SIMPLESTATUSMONITORING_TALBRIX_PORT 6897
#define SIMPLESTATUSMONITORING_MAX_LOGS 50
#define SIMPLESTATUSMONITORING_STALL_SECONDS 30

typedef enum SimpleMonitoringState {
	SIMPLEMONITORING_CONNECTED = 0,
	SIMPLEMONITORING_STALLED = 1,
	SIMPLEMONITORING_DISCONNECTED = 2,
	SIMPLEMONITORING_GONE = 3,
	SIMPLEMONITORING_CRASHED = 4,
	SIMPLEMONITORING_FORWARDING_LOST = 5,
} SimpleMonitoringState;
AUTO_ENUM AEN_PREFIX(SIMPLEMONITORING_);

typedef enum SimpleStatusMonitoringFlags {
	SSMFLAG_FORWARD_STATUSES_TO_TALBRIX = 1,
	SSMFLAG_LISTEN_FOR_FORWARDED_STATUSES_AS_TALBRIX = 2,
} SimpleStatusMonitoringFlags;
AUTO_ENUM AEN_PREFIX(SSMFLAG_);

typedef struct SimpleMonitoringStatus_Log {
	uint32_t Time; AST(NAME(Time) FORMATSTRING("HTML_SECS_AGO = 1")) // seconds since 2000
	char *Str; AST(NAME(Str))
} SimpleMonitoringStatus_Log;
AUTO_STRUCT;

struct NetLink;

typedef struct SimpleMonitoringStatus {
	char *Name; AST(NAME(Name) KEY)
	SimpleMonitoringState ConnectionState; AST(NAME(ConnectionState))
	uint32_t LastActivityTime; AST(NAME(LastActivityTime) FORMATSTRING("HTML_SECS_AGO = 1"))
	StatusReporting_Wrapper status; AST(NAME(status))
	struct NetLink *link; AST(NO_AST)
	int IP; AST(NAME(IP) IP)
	char *AssumedMachineName; AST(NAME(AssumedMachineName))
	const char *MyTalbrix; AST(NAME(MyTalbrix) POOL_STRING)
	SimpleMonitoringStatus_Log **Logs; AST(NAME(Logs))
	const char *MachineNameForwardedFrom; AST(NAME(MachineNameForwardedFrom) POOL_STRING NO_NETSEND)
} SimpleMonitoringStatus;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"ConnectionState, LastActivityTime, status.status.fps, status.status.State\""));

struct CommConnectFSM;

typedef struct TalbrixList {
	const char *Name; AST(NAME(Name) POOL_STRING)
	SimpleMonitoringStatus **Servers; AST(NAME(Servers) UNOWNED)
	struct NetLink *link; AST(NO_AST)
	struct CommConnectFSM *fsm; AST(NO_AST)
} TalbrixList;
AUTO_STRUCT;

typedef struct ServerListForTalbrix {
	char *MyName; AST(NAME(MyName))
	SimpleMonitoringStatus **Servers; AST(NAME(Servers))
} ServerListForTalbrix;
AUTO_STRUCT;

typedef struct ForwardedServerListFromOneMachine {
	const char *MachineName; AST(NAME(MachineName) POOL_STRING)
	char **ServerNames; AST(NAME(ServerNames))
} ForwardedServerListFromOneMachine;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// Setting "SimpleStatusMonitoring_UseBrennockServer" (off): silent systems
// are checked through the Brennock server.
extern uint8_t gSimpleStatusMonitoring_UseBrennockServer;

// Seconds after which DISCONNECTED, GONE and CRASHED records are forgotten
// (30; 0: never).
LATELINK int SimpleStatusMonitoring_CrashedOrGoneTimeout(SimpleMonitoringStatus *status);

// The commands (see the command table): start, records added before the
// start, shut down, restart, a command run in a system (answers later).
void SimpleStatusMonitoring_Begin(int iPort, SimpleStatusMonitoringFlags eFlags);
void AddSimpleMonitoree(const char *pName, const char *pMachineName, const char *pRestartingCommand);
const char *SimpleStatusMonitoring_TellSystemToShutDown(const char *pSystemName);
const char *SimpleStatusMonitoring_RestartSystem(const char *pName);
struct CmdContext;
const char *SendCommandToSimpleStatusMonitoree(struct CmdContext *context, const char *pSystemName,
	const char *pCommandString);

SimpleMonitoringStatus *SimpleStatusMonitoring_FindStatus(const char *name);
SimpleMonitoringStatus *SimpleStatusMonitoring_FindConnectedStatus(const char *name);
SimpleMonitoringStatus *SimpleStatusMonitoring_FindConnectedByType(const char *clusterName, GlobalType type);
SimpleMonitoringStatus *SimpleStatusMonitoring_FindConnectedByTypeAndShard(const char *clusterName,
	const char *shardName, GlobalType type);
// MyMachineName, else the IP as a dotted address, else AssumedMachineName.
const char *SimpleStatusMonitoring_GetMachineName(SimpleMonitoringStatus *status);

// The Brennock server's calls this module makes (BrennockServerComm's unless
// a test installs others; null puts those back). A process list answers a
// query through SimpleStatusMonitoring_ProcessesAnswer.
typedef struct SimpleStatusMonitoringProcess {
	const char *ProcessName;
	const char *ProcessPath;
	int PID;
} SimpleStatusMonitoringProcess;
typedef struct SimpleStatusMonitoringBrennock {
	void (*queryProcesses)(const char *machineName);
	void (*executeCommand)(const char *machineName, const char *commandLine);
} SimpleStatusMonitoringBrennock;
void SimpleStatusMonitoring_SetBrennock(const SimpleStatusMonitoringBrennock *calls);
void SimpleStatusMonitoring_ProcessesAnswer(const char *machineName, const SimpleStatusMonitoringProcess *processes,
	int count);

// Test support: the clock (null: seconds since 2000), the Talbrix ports
// listened on and connected to (0: 6897), the records and everything about
// them forgotten (the listens stay; records may be added and the monitor
// started again), and the flags changed after the start.
void SimpleStatusMonitoring_SetClockForTest(uint32_t (*now)(void));
void SimpleStatusMonitoring_SetTalbrixPortsForTest(int listenPort, int connectPort);
void SimpleStatusMonitoring_ResetForTest(void);
void SimpleStatusMonitoring_SetFlagsForTest(int flags);
int SimpleStatusMonitoring_Count(void);

#ifdef __cplusplus
}
#endif
