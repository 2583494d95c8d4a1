// Category logging: lines formatted in the calling thread with the time, a
// process-wide line number and the program's identity, queued to the
// background writer (logwriter.h), one file per category or a named file.
//
// Line: "yymmdd hh:mm:ss" (UTC), " ", the line number in 6 columns, " ", the
// program type's short name, "[", GetAppIDStr(), "]", " ESC " when the
// message holds a line break (it is then backslash-escaped), ": ", the
// message, "\r\n".
//
// The struct forms render through the struct text writer, which sits above
// this module: floorhooksinstall.cpp installs it (logSetStructTextWriter).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "autorun.h"
#include "latelink.h"
#include "logwriter.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Categories ---------------------------------------------------------------------
typedef enum enumLogCategory {
	LOG_LOGIN, LOG_TEAM, LOG_TRANSSERVER, LOG_GUILD, LOG_NEMESIS, LOG_BUG, LOG_CLIENTSERVERCOMM, LOG_TEST, LOG_LTM,
	LOG_ALERTS, LOG_REMOTECOMMANDS, LOG_GSL, LOG_SHARD, LOG_DELTAS, LOG_CONTROLLER, LOG_COMMANDS, LOG_ERRORS,
	LOG_HOGERRORS, LOG_CRASH, LOG_MISC, LOG_NETCRC, LOG_GROUPSAVE, LOG_GETVRML, LOG_BEACON, LOG_BCNCONNECTION,
	LOG_PATHPERF, LOG_MOVEMENT, LOG_COMBAT, LOG_LONGTERMLOGS, LOG_TRANSPERF, LOG_CONTAINER, LOG_REWARDS, LOG_SURVEY,
	LOG_CLIENT_PERF, LOG_PLAYER, LOG_OPTIONS, LOG_CSR, LOG_BADCLIENT, LOG_PACKET, LOG_EVENTS, LOG_OTHER_PLAYER_EVENTS,
	LOG_FSM_EVENTS, LOG_CLICKABLE_EVENTS, LOG_CUTSCENE_EVENTS, LOG_ENCOUNTER_EVENTS, LOG_MISSION_EVENTS,
	LOG_VOLUME_EVENTS, LOG_ZONE_EVENTS, LOG_DAMAGE_EVENTS, LOG_ITEM_EVENTS, LOG_DUEL_EVENTS, LOG_CRITICALSYSTEMS,
	LOG_PATCHSERVER_GENERAL, LOG_SMTP, LOG_SERVERMONITOR, LOG_LUA, LOG_ACCOUNT_PROXY, LOG_CHATSERVER, LOG_AUTOTRANS,
	LOG_TC_TESTCLIENT, LOG_HEALING_EVENTS, LOG_QUEUE, LOG_PATCHCLIENT, LOG_ACTIVITY, LOG_ISM, LOG_SERVERDATA,
	LOG_ACCOUNTLOG, LOG_OBJTRANS, LOG_CHATMAIL, LOG_CHATPRIVATE, LOG_CHATCHANNEL, LOG_CHATLOCAL, LOG_CHATFRIENDS,
	LOG_ACCOUNT_SERVER_GENERAL, LOG_ACCOUNT_SERVER_BILLING_TRANSACTIONS, LOG_VERBOSETRANS, LOG_TRANSSUMMARY,
	LOG_DROPSUMMARY, LOG_KILL_EVENTS, LOG_ITEMGAINED_EVENTS, LOG_MICROTRANSACTIONS, LOG_MAIL_GSL,
	LOG_ACCOUNT_SERVER_VINDICIA, LOG_ACCOUNT_SERVER_WEB, LOG_ACCOUNT_SERVER_XMLRPC, LOG_FRAMEPERF, LOG_LAUNCHER,
	LOG_AUCTION, LOG_XMPP_GENERAL, LOG_XMPP_TRAFFIC, LOG_DEATH, LOG_RESOURCEDB, LOG_UGC, LOG_MINIGAME,
	LOG_SERVERALERTS, LOG_PATCHSERVER_FORCEUNLOCK, LOG_PATCHSERVER_ERRORS, LOG_PATCHSERVER_INFO,
	LOG_PATCHSERVER_CONNECTIONS, LOG_PATCHSERVER_UPDATE, LOG_PATCHSERVER_INCR_UPDATE, LOG_PATCHSERVER_TRANSFER_RATE,
	LOG_PATCHSERVER_SHUTDOWN, LOG_PATCHSERVER_NOTIFYVIEW, LOG_PATCHSERVER_PRUNE, LOG_PATCHSERVER_COMPACT,
	LOG_PATCHSERVER_MISSING_MIRRORS, LOG_PATCHSERVER_MIRRORING, LOG_VELDANEMON, LOG_PERSISTEDSTORE, LOG_THROUGHPUT,
	LOG_NSTHREADING, LOG_MM_GAMESERVERS, LOG_VOICE_METRICS, LOG_JOBS, LOG_MACHINEGROUPS, LOG_CURRENCYEXCHANGE,
	LOG_GAMEECONOMY, LOG_POSTALERTOBJDUMPS, LOG_WEBREQUESTSERVER_XMLRPC, LOG_LOGGED_TRANSACTIONS,
	LOG_CURRENCYEX_ECONOMY, LOG_ACCOUNT_SERVER_STEAM, LOG_CBMONITOR, LOG_VOICE_CHAT, LOG_MEMREPORT,
	LOG_ERRORTRACKER_DUMP_START, LOG_ERRORTRACKER_DUMP_FINISH, LOG_CHATPERMISSIONS, LOG_HTTP, LOG_REWARDPACK,
	LOG_POWERTREES, LOG_OBJECTDB_PERF, LOG_GROUPPROJECT, LOG_SIMPLYGON, LOG_GATEWAY_SERVER, LOG_GATEWAY_PROXY,
	LOG_GATEWAY_ACCESS, LOG_GATEWAY_LOGIN, LOG_SYMSERVLOOKUP, LOG_ERRORDATA, LOG_ACCOUNT_SERVER_EVENTS,
	LOG_ACCOUNT_KEY_VALUE, LOG_DUMPDATA, LOG_USEREXPERIENCE, LOG_SHUTDOWN, LOG_SERVERLAUNCH, LOG_ITEMASSIGNMENT,
	LOG_ITEMTRACKING, LOG_GEMS, LOG_PETS, LOG_HOGG, LOG_GAMEECON_XP, LOG_GAMEECON_MONEY, LOG_GAMEECON_TIMECURRENCY,
	LOG_ITEMTRACK_MT, LOG_ITEMTRACK_AUTO, LOG_NUMERIC_THRESHOLD, LOG_POWERSID_DUPE_RESET, LOG_ITEM_SALVAGE,
	LOG_GAMELOGREPORTER_ERRORS, LOG_HELIXON, LOG_ERRORTRACKER_UNKNOWNSERVER, LOG_QAFK, LOG_PVP, LOG_ITEM_PROGRESSION,
	LOG_VELDANERPC, LOG_MAP_BINNING, LOG_JSONRPC, LOG_RPC, LOG_SCOREBOARD, LOG_AUDITANALYZER_AUDITEVENT,
	LOG_ACCOUNT_SERVER_LOGIN, LOG_MAP_TRANSFER,
} enumLogCategory;
AUTO_ENUM AEN_PREFIX(LOG_);
// 174: the number of categories; as a listener's category, all of them.
#define LOG_LAST ((int)LOG_MAP_TRANSFER + 1)
#define LOG_ALL_CATEGORIES LOG_LAST

// The category's name ("ERRORS"), null outside 0..173.
const char *logCategoryName(int category);
// The category number of a name (case-insensitive), -1 when unknown.
int logCategoryFromName(const char *name);
// The first pair of names of which one begins with the other (without
// regard to case); 1 when found.
int logFindPrefixCategoryNames(const char *const *names, int count, int *first, int *second);
// Stops the program with "Log category names %s and %s can't both exist,
// one is a prefix of the other" for such a pair. logCheckCategoryNames
// checks the real table (start-up step 6).
void logCheckCategoryNamesTable(const char *const *names, int count);
void logCheckCategoryNames(void);

// ---- Writing lines (1 when queued, 0 when disabled or nothing written) ---------------
int log_printf(int category, const char *fmt, ...);
int log_vprintf(int category, const char *fmt, va_list args);
int servLog(int category, const char *action, const char *fmt, ...);
int servLog_vprintf(int category, const char *action, const char *fmt, va_list args);

// A name and a formatted value on the calling thread's scratch stack, freed
// by the call that renders it. The pair lists end with NULL.
typedef struct LogPair LogPair;
LogPair *logPair(const char *name, const char *fmt, ...);
int servLogWithPairs(int category, const char *action, ...);
// Renders the pairs of a list into the EString *estr (appending).
void logAppendPairs(char **estr, va_list pairs);
void logPairsFromArgs(char **estr, ...);
// Alternating names and values, NULL-terminated.
int servLogWithNameValues(int category, const char *action, ...);

// The struct as text through its field table, backslash-escaped, as the
// message of servLog.
struct ParseTable;
int servLogWithStruct(int category, const char *action, const void *structptr, struct ParseTable *table);

int objLog(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, const char *fmt, ...);
int objLog_vprintf(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, const char *fmt, va_list args);
int objLogWithPairs(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, ...);
// The struct's text through its field table as the message.
int objLogWithStruct(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, const void *structptr, struct ParseTable *table);
// The object descriptor into buf (cut with "..." before the closing "]").
char *logMakeObjectName(char *buf, int size, int objType, int objID, int ownerID, const char *objName,
	const char *ownerName);

// A line to a named file (null: "default"; no '.': ".log" added).
int filelog_printf(const char *name, const char *fmt, ...);
int filelog_vprintf(const char *name, const char *fmt, va_list args);
int filelog_vprintfEcho(int echo, const char *name, const char *fmt, va_list args);
int filelog_printfZipped(const char *name, const char *fmt, ...);
// Under the continuous builder, the formatted line goes to the log file
// "continuousBuilder.log"; nothing otherwise. No flags are defined yet.
void continuousBuilderLog(int flags, const char *format, ...);
// The line ": action(struct text)".
int filelog_printStruct(const char *name, const char *action, const void *structptr, struct ParseTable *table);
// Queues text as it is (flags | kLog_WriteMsg).
int filelog_write(const char *name, const char *text, uint32_t flags, uint32_t value);

// Appends one finished line to the EString *out; 1.
int logDefaultVprintf(char **out, const char *fmt, va_list args);
int logDefaultPrintf(char **out, const char *fmt, ...);

// Replaceable formatter and output of log_vprintf; each setter returns the
// previous function, null restores the default.
typedef int (*LogVprintfFunc)(char **out, int category, const char *fmt, va_list args);
typedef int (*LogOutputFunc)(int category, const char *line);
LogVprintfFunc logSetVprintfFunc(LogVprintfFunc fn);
LogOutputFunc logSetOutputFunc(LogOutputFunc fn);

// Listeners (kept in registration order, never removed): the finished line,
// or with raw set the caller's formatted message.
typedef void (*LogListenerFunc)(const char *text);
void logAddListener(LogListenerFunc callback, int category, int raw);

// The struct text writer of the struct forms: appends the struct's text to
// the EString *estr; returns the previous writer. Without one the struct
// text is empty.
typedef void (*LogStructTextFunc)(char **estr, struct ParseTable *table, const void *structptr);
LogStructTextFunc logSetStructTextWriter(LogStructTextFunc fn);

// ---- File controls (each queues one record; 1) ---------------------------------------
// rotateMinutes must be 0 or divide 1440.
int logSetFileOptions(const char *path, int fixedRotation, int rotateMinutes, int zip, int flushEachWrite);
int logCloseLogFile(const char *path);
int logCloseCategoryLog(int category);
int logCloseAndRenameLogFile(const char *path, const char *newPath);
int logCloseAllLogs(void);

// ---- Overridable functions ------------------------------------------------------------
// Flushes the program's own logs (nothing by default).
LATELINK void logFlush(void);
// "LOGGING DISABLED" or "Logging locally to %s.%s%s%s" (module-owned text).
LATELINK const char *GetLoggingStatusString(void);
// Extra text for log lines (null by default).
LATELINK const char *GetExtraInfoForLogPrintf(void);

// ---- Optional hooks, stored and called on request ---------------------------------------
typedef void (*LogTextHook)(int a, int b, const char *text);
typedef int (*LogQueryHook)(void);
void logSetTextHook(LogTextHook fn);
int logCallTextHook(int a, int b, const char *fmt, va_list args);
int logTextHookf(int a, int b, const char *fmt, ...);
void logSetQueryHook1(LogQueryHook fn);
int logCallQueryHook1(void);
void logSetQueryHook2(LogQueryHook fn);
int logCallQueryHook2(void);

// Logged by other modules.
typedef struct FrameCountsHistReported {
	float fps;
	float rendererPerf;
	int ping;
	int ip;
} FrameCountsHistReported;
AUTO_STRUCT;

// Commands.
void GenerateLog(int n);
void LogNow(const char *pLog);
void StartSpammingLogs(int iNumPerSecond);

#ifdef __cplusplus
}
#endif
