// Status reporting to a controller tracker: who this program is, its frame
// rate, alert counts and self-reported state, sent every few seconds over a
// link; alerts mirrored, log lines forwarded, commands from the tracker run
// when allowed. Besides the main tracker there may be extra trackers.
//
// This module holds the names, the queues and the rules; the links live in
// net/statusreportinglink, which installs itself here (StatusReportingLinkOps).
// Without it, BeginStatusReporting records the tracker and queues log lines.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"
#include "latelink.h"
#include "nameValuePair.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_REPORTING_DEFAULT_PORT 6970
// Seconds between two statuses once a link is up.
#define STATUS_REPORTING_INTERVAL 5
// A log queue keeps at most this many records (the oldest goes).
#define STATUS_REPORTING_MAX_QUEUED_LOGS 100

typedef enum StatusReporting_SelfReportedState {
	STATUS_UNSPECIFIED = 0,
	STATUS_CONTROLLER_STARTUP = 1,
	STATUS_CONTROLLER_PATCHING = 2,
	STATUS_CONTROLLER_POST_PATCH_STARTUP = 3,
	STATUS_CONTROLLER_SERVERS_STARTING = 4,
	STATUS_CONTROLLER_LOCKED = 5,
	STATUS_CONTROLLER_RUNNING = 6,
	STATUS_SHARDLAUNCHER_STARTINGUP = 7,
	STATUS_SHARDLAUNCHER_PATCHING = 8,
	STATUS_SHARDLAUNCHER_LAUNCHING = 9,
} StatusReporting_SelfReportedState;
AUTO_ENUM AEN_PREFIX(STATUS_);

typedef enum StatusReporting_ExtraReportingBehaviorFlags {
	EXTRAREPORTING_PATCHING_STATUSES = 2,
} StatusReporting_ExtraReportingBehaviorFlags;

// One log line for a tracker.
typedef struct StatusReporting_LogWrapper {
	char *MyName; AST(NAME(MyName))
	char *Log; AST(NAME(Log))
	uint32_t Time; AST(NAME(Time)) // seconds since 2000
} StatusReporting_LogWrapper;
AUTO_STRUCT;

// What changes from one status to the next.
typedef struct StatusReporting_GenericServerStatus {
	float FPS; AST(NAME(FPS))
	char *RestartingCommand; AST(NAME(RestartingCommand))
	int NumAlerts[3]; AST(NAME(NumAlerts)) // active alerts by level
	StatusReporting_SelfReportedState State; AST(NAME(State))
	NameValuePairList NameValuePairs; AST(NAME(NameValuePairs))
	// Filled for extra trackers that ask for patching statuses; the struct
	// belongs to the patch client library.
	struct PCLStatusMonitoringUpdate **PCLStatuses; AST(NAME(PCLStatuses) LATEBIND(PCLStatusMonitoringUpdate))
} StatusReporting_GenericServerStatus;
AUTO_STRUCT;

// The status record sent to every tracker (packet 10).
typedef struct StatusReporting_Wrapper {
	char *MyName; AST(NAME(MyName))
	GlobalType MyType; AST(NAME(MyType))
	int MyID; AST(NAME(MyID))
	char *MyProduct; AST(NAME(MyProduct))
	char *MyShortProduct; AST(NAME(MyShortProduct))
	int MyMainMonitoringPort; AST(NAME(MyMainMonitoringPort))
	int MyGenericMonitoringPort; AST(NAME(MyGenericMonitoringPort))
	char *MyMachineName; AST(NAME(MyMachineName))
	char *MyShardName; AST(NAME(MyShardName))
	char *MyClusterName; AST(NAME(MyClusterName))
	char *MyTalbrix; AST(NAME(MyTalbrix))
	int MyPid; AST(NAME(MyPid))
	char *MyExeName; AST(NAME(MyExeName))
	NameValuePairList FixedNameValuePairs; AST(NAME(FixedNameValuePairs))
	char *Version; AST(NAME(Version))
	StatusReporting_GenericServerStatus status; AST(NAME(status))
} StatusReporting_Wrapper;
AUTO_STRUCT;

// A queue of unsent log records, oldest first.
typedef struct StatusReporting_LogQueue {
	StatusReporting_LogWrapper **logs; // EArray
} StatusReporting_LogQueue;

typedef struct StatusReporting_ExtraReportee {
	char *host;
	int port;
	int flags; // StatusReporting_ExtraReportingBehaviorFlags
	StatusReporting_LogQueue queue;
	void *link; // the link layer's record
} StatusReporting_ExtraReportee;

// Settable variables AllowCommandsOverStatusReportingLinks (off),
// StatusReportingAlertRate (10000; 0 = no limit) and
// StatusReportingFailAlertTime (10 seconds), and the highest access level a
// tracker's command may ask for, StatusReportingMaxCommandLevel (10, the
// console's level; a command asking for more is refused).
extern int gAllowCommandsOverStatusReportingLinks;
extern int gStatusReportingAlertRate;
extern int gStatusReportingFailAlertTime;
extern int gStatusReportingMaxCommandLevel;

// ---- Commands -----------------------------------------------------------------------------
// Reports to tracker ("host" or "host:port", port 6970 by default) as
// myName; the main monitoring port is stored. Every call adds one more
// 0.1-second tick.
void BeginStatusReporting(const char *pMyName, const char *pControllerTrackerName, int iMainMonitoringPort);
// Reports to one more tracker as well.
void DoExtraStatusReporting(const char *pControllerTrackerName);
// The command the tracker should use to restart this program.
void RestartCommand(const char *pCommand);

// For a program that runs its own tracker: starts a local controller
// tracker that mails mailingList, waits until its link is up and reports to
// it as "<type>_AutoCreated" (the link layer's command).
void AutoBeginStatusReporting(const char *pMailingList);

// ---- Queries ------------------------------------------------------------------------------
// 0 when no main tracker was given, 2 when its link is connected, else 1.
int StatusReporting_GetState(void);
// Every tracker name given, ", " apart; "" when none.
const char *StatusReporting_GetControllerTrackerNames(void);
// The name this program reports as (made up from shard, type and id when
// none was given); null while not reporting to any tracker.
const char *StatusReporting_GetMyName(void);
// The main tracker's host (null: not reporting) and port.
const char *StatusReporting_GetControllerTrackerHost(void);
int StatusReporting_GetControllerTrackerPort(void);
int StatusReporting_GetMainMonitoringPort(void);
void StatusReporting_SetGenericMonitoringPort(int port);
int StatusReporting_GetGenericMonitoringPort(void);
const char *StatusReporting_GetRestartingCommand(void);
int StatusReporting_GetExtraReporteeCount(void);
// The process-wide status record: fixed fields filled once (the build
// version by the link layer, which sits above it), MyName current.
StatusReporting_Wrapper *StatusReporting_GetWrapper(void);
// Sets the name this program reports as and the main tracker
// (AutoBeginStatusReporting).
void StatusReporting_SetMyName(const char *name);
void StatusReporting_SetMainTracker(const char *host, int port);
StatusReporting_ExtraReportee *StatusReporting_GetExtraReportee(int index);

// Splits "host[:port]" into a heap host (the caller frees it) and a port
// (6970 without a colon). False when the port is not a strict decimal
// integer in 1..65535 or the host is empty.
int StatusReporting_ParseTrackerName(const char *name, char **hostOut, int *portOut);

// ---- Log lines ----------------------------------------------------------------------------
// Sends a log line to every tracker: at once where the link is up, else
// into that tracker's queue (at most 100 records; the oldest drops).
void StatusReporting_Log(const char *format, ...);
// From any thread: the line goes out from the ticking thread.
void StatusReporting_LogFromBGThread(const char *format, ...);
// The main queue (extra trackers keep theirs in their record).
StatusReporting_LogQueue *StatusReporting_MainLogQueue(void);
void StatusReporting_LogQueuePush(StatusReporting_LogQueue *queue, StatusReporting_LogWrapper *log);
void StatusReporting_LogWrapperDestroy(StatusReporting_LogWrapper *log);
void StatusReporting_LogQueueClear(StatusReporting_LogQueue *queue);

// ---- Alert mirroring -----------------------------------------------------------------------
// Counts one mirrored alert of this interval; false when the rate
// (StatusReportingAlertRate, 0 = no limit) is used up.
int StatusReporting_TakeAlertSlot(void);
// A new reporting interval.
void StatusReporting_ResetAlertCount(void);

// ---- Overridable --------------------------------------------------------------------------
// The state this program reports (0 by default).
LATELINK int StatusReporting_GetSelfReportedState(void);
// The behaviour flags of an extra tracker (0 by default).
LATELINK int StatusReporting_GetBehaviorFlagsForExtraStatusReporting(const char *host, int port);
// A tracker asked this program to shut down safely (nothing by default).
LATELINK void StatusReporting_ShutdownSafely(void);
// Name/value pairs of each status and the fixed ones of the first (null by
// default: none).
LATELINK NameValuePairList *StatusReporting_GetSelfReportedNamedValuePairs(void);
LATELINK NameValuePairList *StatusReporting_GetSelfReportedFixedNamedValuePairs(void);

// ---- The link layer's calls ----------------------------------------------------------------
typedef struct StatusReportingLinkOps {
	int (*mainConnected)(void);       // the main link exists and is up
	void (*startTicking)(void);       // one more 0.1-second tick
	// Sends a log record on the main link (extra < 0) or extra tracker
	// `extra`; false when that link is not up.
	int (*sendLog)(int extra, const StatusReporting_LogWrapper *log);
	void (*trackerAdded)(int extra);  // -1: the main tracker changed
	void (*reset)(void);              // tests: drop every link and tick
} StatusReportingLinkOps;
void StatusReporting_SetLinkOps(const StatusReportingLinkOps *ops);

// Tests: forces the state (0 clears the forced state).
void StatusReporting_SetState(int state);
// Tests: forgets every tracker, name and queue.
void StatusReporting_ResetForTest(void);

#ifdef __cplusplus
}
#endif
