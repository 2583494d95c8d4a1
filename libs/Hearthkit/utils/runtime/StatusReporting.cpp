// Status reporting: names, queues and rules (see StatusReporting.h).
#include <windows.h>

#include "StatusReporting.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "GlobalTypes.h"
#include "StatusReporting_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "nameValuePair_h_ast.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "superassert.h"
#include "sysutil.h"
#include "textparser.h"
#include "timedcallback.h"
#include "timing.h"
#include "utils.h"

// Keeps the process-wide identity, tracker list, log queues and alert count behind status
// reporting, and leaves the network work to callbacks in s_ops. The commands parse a tracker name,
// store it and then announce it through trackerAdded. A log line is offered to each tracker's link
// and copied into that tracker's queue when the link does not take it. The status record is built
// on first request and has its changing fields refreshed on later ones. All of this lives in plain
// statics without a lock, so background threads have to go through
// StatusReporting_LogFromBGThread.
AUTO_MEMBUDGET("EngineMisc");

int gAllowCommandsOverStatusReportingLinks = 0;
AUTO_CMD_INT(gAllowCommandsOverStatusReportingLinks, AllowCommandsOverStatusReportingLinks) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2);
int gStatusReportingAlertRate = 10000;
AUTO_CMD_INT(gStatusReportingAlertRate, StatusReportingAlertRate) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2) ACMD_COMMENT("Max number of alerts to mirror to Controller Tracker per STATUS_REPORTING_INTERVAL");
int gStatusReportingFailAlertTime = 10;
AUTO_CMD_INT(gStatusReportingFailAlertTime, StatusReportingFailAlertTime) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2);
int gStatusReportingMaxCommandLevel = 10; // the level the console runs at
AUTO_CMD_INT(gStatusReportingMaxCommandLevel, StatusReportingMaxCommandLevel) ACMD_ACCESSLEVEL(11) ACMD_COMMANDLINE
	ACMD_COMMENT("Highest access level a controller tracker's command may ask for; one asking for more is refused");

int DEFAULT_LATELINK_StatusReporting_GetSelfReportedState(void) { return 0; }
int DEFAULT_LATELINK_StatusReporting_GetBehaviorFlagsForExtraStatusReporting(const char *host, int port)
{
	(void)host;
	(void)port;
	return 0;
}
void DEFAULT_LATELINK_StatusReporting_ShutdownSafely(void) {}
// Null means no pairs: fillFixedFields then skips the copy and leaves the record's fixed list as
// StructCreate made it.
NameValuePairList *DEFAULT_LATELINK_StatusReporting_GetSelfReportedNamedValuePairs(void) { return NULL; }
NameValuePairList *DEFAULT_LATELINK_StatusReporting_GetSelfReportedFixedNamedValuePairs(void) { return NULL; }

static char *s_mainHost; // null: not reporting
static int s_mainPort;
// May be null or empty until StatusReporting_GetWrapper needs it, which then makes a name up.
static char *s_myName;
static char *s_trackerNames; // EString, ", " apart
static int s_mainMonitoringPort;
static int s_genericMonitoringPort;
static char *s_restartingCommand;
// An entry's index here is the number handed to sendLog and trackerAdded, while -1 stands for the
// main tracker. Entries are appended and stay in place until the reset, so an index remains good.
static StatusReporting_ExtraReportee **s_extras;
static StatusReporting_LogQueue s_mainQueue;
static int s_alertsThisInterval;
// 0 means nothing is forced, so state 0 itself cannot be forced.
static int s_forcedState;
static StatusReportingLinkOps s_ops;
static StatusReporting_Wrapper *s_wrapper; // filled once, on first use

// The table is copied, so the caller's struct need not outlive the call. Null clears every
// callback, which is why each use in this file tests the pointer first.
void StatusReporting_SetLinkOps(const StatusReportingLinkOps *ops)
{
	if (ops)
		s_ops = *ops;
	else
		memset(&s_ops, 0, sizeof(s_ops));
}

// Splits at the first colon: "ct1:7000" gives hostLen 3 and port 7, 70, 700, 7000. "a:b:1" fails,
// because the port text "b:1" does not start with a digit. On failure *hostOut is null and there
// is nothing to free, though *portOut may already hold the default port.
int StatusReporting_ParseTrackerName(const char *name, char **hostOut, int *portOut)
{
	*hostOut = NULL;
	*portOut = STATUS_REPORTING_DEFAULT_PORT;
	if (!name || !name[0])
		return 0;
	const char *colon = strchr(name, ':');
	size_t hostLen = colon ? (size_t)(colon - name) : strlen(name);
	if (!hostLen)
		return 0;
	if (colon) {
		const char *p = colon + 1;
		long port = 0;
		if (!*p)
			return 0;
		for (; *p; p++) {
			// The range test runs before the multiplication, so port never exceeds 65535 * 10 + 9
			// = 655359 and a long row of digits cannot overflow it.
			if (*p < '0' || *p > '9' || port > 65535)
				return 0;
			port = port * 10 + (*p - '0');
		}
		if (port < 1 || port > 65535)
			return 0;
		*portOut = (int)port;
	}
	// Allocated last, once nothing can fail any more, so the early returns have no memory to
	// release.
	char *host = (char *)hkMalloc(hostLen + 1);
	memcpy(host, name, hostLen);
	host[hostLen] = 0;
	*hostOut = host;
	return 1;
}

static void statusTickCallback(TimedCallback *callback, float elapsed, void *userData);

static void addTick(void)
{
	// With a link layer installed, the tick is its own; otherwise a timer with an empty callback
	// stands in.
	if (s_ops.startTicking)
		s_ops.startTicking();
	else
		TimedCallback_Add(statusTickCallback, NULL, 0.1f, "Add:StatusReporting_Tick");
}

// Without the link layer the tick has nothing to drive.
static void statusTickCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
}

static void appendTrackerName(const char *name)
{
	// estrPrintf starts the list with the first name; later names are appended after a separator.
	// A tracker given twice is listed twice.
	if (s_trackerNames && s_trackerNames[0])
		estrConcatf(&s_trackerNames, ", %s", name);
	else
		estrPrintf(&s_trackerNames, "%s", name);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
// A second call replaces the name, host and ports of the first but adds to the list of tracker
// names. The new name is parsed before anything is replaced, so a malformed one leaves the
// previous tracker in force.
void BeginStatusReporting(const char *pMyName, const char *pControllerTrackerName, int iMainMonitoringPort)
{
	addTick();
	if (!(pMyName && pControllerTrackerName && pMyName[0] && pControllerTrackerName[0])) {
		assertmsg(0, "pMyName[0] && pControllerTrackerName[0]");
		return;
	}
	char *host;
	int port;
	if (!StatusReporting_ParseTrackerName(pControllerTrackerName, &host, &port)) {
		assertmsgf(0, "Unable to process BeginStatusReporting, badly formed CT name: %s", pControllerTrackerName);
		return;
	}
	appendTrackerName(pControllerTrackerName);
	hkFree(s_myName);
	s_myName = strdup(pMyName);
	hkFree(s_mainHost);
	// Takes over the heap string from the parser, so it must not be freed here.
	s_mainHost = host;
	s_mainPort = port;
	s_mainMonitoringPort = iMainMonitoringPort;
	// Announced last, so that a callback reading the host, port or name gets the new values.
	if (s_ops.trackerAdded)
		s_ops.trackerAdded(-1);
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void DoExtraStatusReporting(const char *pControllerTrackerName)
{
	addTick();
	char *host;
	int port;
	if (!StatusReporting_ParseTrackerName(pControllerTrackerName, &host, &port)) {
		assertmsgf(0, "Unable to process ExtraStatusReportee: %s", pControllerTrackerName ? pControllerTrackerName : "");
		return;
	}
	// Zeroed memory gives the record an empty log queue and a null link.
	StatusReporting_ExtraReportee *extra = (StatusReporting_ExtraReportee *)hkCalloc(1, sizeof(*extra));
	extra->host = host;
	extra->port = port;
	extra->flags = StatusReporting_GetBehaviorFlagsForExtraStatusReporting(host, port);
	eaPush(&s_extras, extra);
	appendTrackerName(pControllerTrackerName);
	// The new entry is the last one: the first extra tracker is announced as 0, the second as 1.
	if (s_ops.trackerAdded)
		s_ops.trackerAdded(eaSize(&s_extras) - 1);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void RestartCommand(const char *pCommand)
{
	hkFree(s_restartingCommand);
	// Null is stored as an empty string, so after any call the command counts as set; a null
	// s_restartingCommand means none was given.
	s_restartingCommand = strdup(pCommand ? pCommand : "");
}

int StatusReporting_GetState(void)
{
	if (s_forcedState)
		return s_forcedState;
	if (!s_mainHost)
		return 0;
	// Without a mainConnected callback the answer stays at 1: a tracker is known but not
	// connected.
	return s_ops.mainConnected && s_ops.mainConnected() ? 2 : 1;
}

void StatusReporting_SetState(int state)
{
	s_forcedState = state;
}

const char *StatusReporting_GetControllerTrackerNames(void)
{
	return s_trackerNames ? s_trackerNames : "";
}

// "<shard>_<type>_<id>", or "<type>_<id>" without a shard name.
static void makeUpName(void)
{
	char name[256];
	const char *shard = GetShardNameFromShardInfoString();
	const char *typeName = GlobalTypeToName(GetAppGlobalType());
	if (!typeName)
		typeName = "unknown";
	if (shard && shard[0])
		quick_sprintf(name, sizeof(name), "%s_%s_%u", shard, typeName, (unsigned)GetAppGlobalID());
	else
		quick_sprintf(name, sizeof(name), "%s_%u", typeName, (unsigned)GetAppGlobalID());
	hkFree(s_myName);
	s_myName = strdup(name);
}

// The record's strings belong to the struct allocator, which also frees them in StructDestroy, so
// they must not be mixed with strdup and hkFree. Null text leaves the field null.
static void setText(char **field, const char *text)
{
	StructFreeString(*field);
	*field = text ? StructAllocString(text) : NULL;
}

// Runs once per record, so type, id and shard are those at the first StatusReporting_GetWrapper
// call. A later change to them does not reach the record until a reset.
static void fillFixedFields(StatusReporting_Wrapper *w)
{
	setText(&w->MyProduct, GetProductName());
	setText(&w->MyShortProduct, GetShortProductName());
	setText(&w->MyMachineName, getHostName());
	setText(&w->MyShardName, GetShardNameFromShardInfoString());
	setText(&w->MyClusterName, ShardCommon_GetClusterName());
	setText(&w->MyTalbrix, GetTalbrix());
	w->MyType = GetAppGlobalType();
	w->MyID = (int)GetAppGlobalID();
	w->MyPid = (int)GetCurrentProcessId();
	setText(&w->MyExeName, getExecutableName());
	NameValuePairList *fixed = StatusReporting_GetSelfReportedFixedNamedValuePairs();
	if (fixed)
		StructCopyVoid(parse_NameValuePairList, fixed, &w->FixedNameValuePairs, 0, 0, 0);
}

StatusReporting_Wrapper *StatusReporting_GetWrapper(void)
{
	if (!s_wrapper) {
		s_wrapper = (StatusReporting_Wrapper *)StructCreate(parse_StatusReporting_Wrapper);
		fillFixedFields(s_wrapper);
	}
	// Has to come before the comparison below, which hands s_myName to strcmp and needs it
	// non-null. A made-up name is kept until another is set.
	if (!s_myName || !s_myName[0])
		makeUpName();
	// The string is replaced only when the text differs, which spares an allocation on each call
	// and keeps the field's pointer stable meanwhile.
	if (!s_wrapper->MyName || strcmp(s_wrapper->MyName, s_myName))
		setText(&s_wrapper->MyName, s_myName);
	s_wrapper->MyMainMonitoringPort = s_mainMonitoringPort;
	s_wrapper->MyGenericMonitoringPort = s_genericMonitoringPort;
	const char *restart = s_restartingCommand ? s_restartingCommand : NULL;
	// The first test catches one side being null and the other not. strcmp is therefore reached
	// only when both are set.
	if ((restart == NULL) != (s_wrapper->status.RestartingCommand == NULL) ||
		(restart && strcmp(restart, s_wrapper->status.RestartingCommand)))
		setText(&s_wrapper->status.RestartingCommand, restart);
	return s_wrapper;
}

// Null drops the name, and the next StatusReporting_GetWrapper call makes one up.
void StatusReporting_SetMyName(const char *name)
{
	hkFree(s_myName);
	s_myName = name ? strdup(name) : NULL;
}

// The host must not be null, since it is duplicated unchecked; it is copied, so the caller keeps
// its own string.
void StatusReporting_SetMainTracker(const char *host, int port)
{
	hkFree(s_mainHost);
	s_mainHost = strdup(host);
	s_mainPort = port;
	if (s_ops.trackerAdded)
		s_ops.trackerAdded(-1);
}

const char *StatusReporting_GetMyName(void)
{
	if (!s_mainHost && !eaSize(&s_extras))
		return NULL;
	// Called for its side effect of making up s_myName when none was given. The returned pointer
	// is the static itself and goes stale when the name is replaced.
	StatusReporting_GetWrapper();
	return s_myName;
}

const char *StatusReporting_GetControllerTrackerHost(void) { return s_mainHost; }
int StatusReporting_GetControllerTrackerPort(void) { return s_mainPort; }
int StatusReporting_GetMainMonitoringPort(void) { return s_mainMonitoringPort; }
void StatusReporting_SetGenericMonitoringPort(int port) { s_genericMonitoringPort = port; }
int StatusReporting_GetGenericMonitoringPort(void) { return s_genericMonitoringPort; }
const char *StatusReporting_GetRestartingCommand(void) { return s_restartingCommand; }
int StatusReporting_GetExtraReporteeCount(void) { return eaSize(&s_extras); }

StatusReporting_ExtraReportee *StatusReporting_GetExtraReportee(int index)
{
	return index >= 0 && index < eaSize(&s_extras) ? s_extras[index] : NULL;
}

// ---- Log lines ----------------------------------------------------------------------------

StatusReporting_LogQueue *StatusReporting_MainLogQueue(void) { return &s_mainQueue; }

void StatusReporting_LogWrapperDestroy(StatusReporting_LogWrapper *log)
{
	if (!log)
		return;
	hkFree(log->MyName);
	hkFree(log->Log);
	hkFree(log);
}

static StatusReporting_LogWrapper *logCopy(const StatusReporting_LogWrapper *log)
{
	StatusReporting_LogWrapper *copy = (StatusReporting_LogWrapper *)hkCalloc(1, sizeof(*copy));
	copy->MyName = strdup(log->MyName ? log->MyName : "");
	copy->Log = strdup(log->Log ? log->Log : "");
	copy->Time = log->Time;
	return copy;
}

// The queue takes ownership of the record, which must come from the heap because it is freed on
// overflow or clear. Pushing a 101st record drops the one at index 0, the oldest.
void StatusReporting_LogQueuePush(StatusReporting_LogQueue *queue, StatusReporting_LogWrapper *log)
{
	eaPush(&queue->logs, log);
	while (eaSize(&queue->logs) > STATUS_REPORTING_MAX_QUEUED_LOGS)
		StatusReporting_LogWrapperDestroy((StatusReporting_LogWrapper *)eaRemove(&queue->logs, 0));
}

void StatusReporting_LogQueueClear(StatusReporting_LogQueue *queue)
{
	for (int i = 0; i < eaSize(&queue->logs); i++)
		StatusReporting_LogWrapperDestroy(queue->logs[i]);
	eaDestroy(&queue->logs);
}

static void logText(const char *text)
{
	// A stack record that borrows its strings, so it must never reach
	// StatusReporting_LogWrapperDestroy or a queue; logCopy makes the heap version for queueing.
	StatusReporting_LogWrapper log = {};
	const char *name = StatusReporting_GetMyName();
	log.MyName = (char *)(name ? name : "");
	log.Log = (char *)text;
	log.Time = timeSecondsSince2000();
	// Queued when there is no link layer, no main host or no live link. Lines logged before a main
	// tracker is named are thus kept, up to the queue's limit.
	if (!(s_ops.sendLog && s_mainHost && s_ops.sendLog(-1, &log)))
		StatusReporting_LogQueuePush(&s_mainQueue, logCopy(&log));
	// Each tracker succeeds or queues on its own, and each queue gets its own copy because each
	// frees its records separately.
	for (int i = 0; i < eaSize(&s_extras); i++)
		if (!(s_ops.sendLog && s_ops.sendLog(i, &log)))
			StatusReporting_LogQueuePush(&s_extras[i]->queue, logCopy(&log));
}

void StatusReporting_Log(const char *format, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	logText(text ? text : "");
	estrDestroy(&text);
}

static void logFromBGThreadCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	char *text = (char *)userData;
	// The text is already formatted, so it is passed as an argument; used as the format, a "%" in
	// it would be read as a conversion.
	StatusReporting_Log("%s", text);
	hkFree(text);
}

void StatusReporting_LogFromBGThread(const char *format, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	// The arguments are formatted on the calling thread, as they may be gone once the callback
	// runs. The plain heap copy passes to the callback, which releases it with hkFree.
	char *copy = strdup(text ? text : "");
	estrDestroy(&text);
	TimedCallback_Run(logFromBGThreadCB, copy, 0.01f, "Run:StatusReporting_LogFromBGThreadCB");
}

// ---- Alert mirroring -----------------------------------------------------------------------

int StatusReporting_TakeAlertSlot(void)
{
	// With a rate of 2, the calls at counts 0 and 1 succeed and the third is refused until
	// StatusReporting_ResetAlertCount. A rate of 0 skips the limit, yet the count still rises.
	if (gStatusReportingAlertRate && s_alertsThisInterval >= gStatusReportingAlertRate)
		return 0;
	s_alertsThisInterval++;
	return 1;
}

void StatusReporting_ResetAlertCount(void)
{
	s_alertsThisInterval = 0;
}

void StatusReporting_ResetForTest(void)
{
	// Links go first, while the hosts and extra records they may refer to still exist. The
	// callback table itself stays installed.
	if (s_ops.reset)
		s_ops.reset();
	if (s_wrapper)
		StructDestroy(parse_StatusReporting_Wrapper, s_wrapper);
	s_wrapper = NULL;
	hkFree(s_restartingCommand);
	s_restartingCommand = NULL;
	hkFree(s_mainHost);
	s_mainHost = NULL;
	s_mainPort = 0;
	hkFree(s_myName);
	s_myName = NULL;
	estrDestroy(&s_trackerNames);
	for (int i = 0; i < eaSize(&s_extras); i++) {
		StatusReporting_LogQueueClear(&s_extras[i]->queue);
		hkFree(s_extras[i]->host);
		hkFree(s_extras[i]);
	}
	eaDestroy(&s_extras);
	StatusReporting_LogQueueClear(&s_mainQueue);
	s_alertsThisInterval = 0;
	s_forcedState = 0;
	TimedCallback_RemoveByFunction(statusTickCallback);
}
