// The links of status reporting (see statusreportinglink.h).
#include <winsock2.h>
#include <windows.h>

#include "statusreportinglink.h"

#include <string.h>

#include "GlobalTypes.h"
#include "StatusReporting_h_ast.h"
#include "alertlists.h"
#include "alerts.h"
#include "alerts_h_ast.h"
#include "buildversion.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "logging.h"
#include "memtrack.h"
#include "nameValuePair_h_ast.h"
#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "packet.h"
#include "process_util.h"
#include "quickprintf.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "sysutil.h"
#include "textparser.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"


// Keeps the network links over which this process reports its status, logs and alerts to one main
// controller tracker and to extra ones. StatusReporting_Tick drives it: it monitors the comm,
// advances the connection of each link and, once one is up, sends the status followed by the
// queued logs. In the other direction, trackers can order a shutdown or run a command, and the
// main one can also raise alerts. The s_ variables hold the main link's state and carry no lock;
// resetLinks returns most of them to their starting values.
#define STATUS_LINK_TYPE 0x20a
#define STATUS_LINK_FLAGS 16
#define STATUS_LINK_SECONDS 2.0f
#define CONNECT_ERROR_ALERT_SECONDS 300

// One extra tracker's link (StatusReporting_ExtraReportee.link).
typedef struct ExtraLink {
	// trackerAdded allocates this struct zeroed, StatusReporting_ConnectExtras lets the state
	// machine fill in the link, and resetLinks frees it.
	CommConnectFSM *fsm;
	NetLink *link;
} ExtraLink;

static char *s_linkHost; // the main tracker the link is for
static int s_linkPort;
static CommConnectFSM *s_mainFsm;
static NetLink *s_mainLink;
// Whether the previous StatusReporting_ConnectMain call found the link up; the change from 0 to 1
// triggers an immediate status.
static int s_mainWasUp;
static uint32_t s_downSince; // 0: up or never tried
// Limits an outage to one alert; cleared when the link comes up or the tracker changes.
static int s_alerted;
static int s_hasConnected;
static char *s_disconnectReason; // null: never disconnected
static uint32_t s_lastConnectErrorAlert;
// Zero until a first sample of time and frames exists, since a frame rate needs two.
static int s_haveLastStatus;
static uint32_t s_lastStatusMs;
static uint64_t s_lastStatusFrames;
static TimedCallback **s_ticks; // the live tick callbacks
static int s_switchedToInterval;
static int s_alertCallbackAdded;
static char **s_slowExtras; // extra texts kept for slow returns
static uint32_t (*s_now)(void) = timeSecondsSince2000;

void StatusReportingLink_SetClock(uint32_t (*now)(void))
{
	s_now = now ? now : timeSecondsSince2000;
}

static NetComm *statusComm(void)
{
	return commDefault();
}

static int linkUp(const NetLink *link)
{
	// False for a null link, for one still connecting and for one that has dropped. Packets are
	// created only after this test or after the connect call reported the link up.
	return link && linkConnected(link) && !linkDisconnected(link);
}

static ExtraLink *extraLink(int extra)
{
	StatusReporting_ExtraReportee *e = StatusReporting_GetExtraReportee(extra);
	return e ? (ExtraLink *)e->link : NULL;
}

NetLink *StatusReportingLink_MainLink(void) { return s_mainLink; }

NetLink *StatusReportingLink_ExtraLink(int extra)
{
	ExtraLink *e = extraLink(extra);
	return e ? e->link : NULL;
}

int StatusReportingLink_TickPeriods(float *periods, int max)
{
	int n = eaSize(&s_ticks);
	for (int i = 0; i < n && i < max; i++)
		periods[i] = s_ticks[i]->period;
	// Returns the full count even when it exceeds max, so a caller can tell that its array was too
	// small.
	return n;
}

// ---- Packets to a tracker -------------------------------------------------------------

static void sendCommandResult(NetLink *link, uint32_t requestId, int success, const char *text)
{
	if (!linkUp(link))
		return;
	Packet *pak = pktCreate(link, STATUSREPORTING_TO_CT_COMMAND_RESULT);
	pktPutBits(pak, 32, requestId);
	pktPutBits(pak, 1, success ? 1 : 0);
	// The text follows only a success bit of 1; after a 0 the packet ends, and a reader must not
	// expect a string.
	if (success)
		pktPutString(pak, text ? text : "");
	pktSend(&pak);
}

static void sendStatusRecord(NetLink *link, StatusReporting_Wrapper *wrapper)
{
	Packet *pak = pktCreate(link, STATUSREPORTING_TO_CT_STATUS);
	ParserSendStructSafe(parse_StatusReporting_Wrapper, pak, wrapper);
	pktSend(&pak);
}

static void sendLogRecord(NetLink *link, const StatusReporting_LogWrapper *log)
{
	Packet *pak = pktCreate(link, STATUSREPORTING_TO_CT_LOG);
	ParserSendStructSafe(parse_StatusReporting_LogWrapper, pak, log);
	pktSend(&pak);
}

static void sendQueue(NetLink *link, StatusReporting_LogQueue *queue)
{
	// Records go out in queue order, and the queue is emptied whatever became of them. Callers
	// therefore test the link first; otherwise the waiting logs would be lost.
	for (int i = 0; i < eaSize(&queue->logs); i++)
		sendLogRecord(link, queue->logs[i]);
	StatusReporting_LogQueueClear(queue);
}

// ---- Remote commands ------------------------------------------------------------------

void StatusReporting_CommandReturned(uint32_t iMCPID, int iCommandRequestID, int iClientID, uint32_t callerFlags,
	const char *answer, void *userData)
{
	(void)iMCPID;
	(void)callerFlags;
	// The extra text kept for this command goes with its answer (a second
	// answer finds it gone and frees nothing).
	if (userData && eaFindAndRemove(&s_slowExtras, userData) >= 0)
		hkFree(userData);
	NetLink *link = NULL;
	// The link is looked up by id because it may have gone away while the command ran. If neither
	// the main link nor an extra one matches, the answer is dropped.
	if (s_mainLink && linkGetID(s_mainLink) == iClientID)
		link = s_mainLink;
	for (int i = 0; !link && i < StatusReporting_GetExtraReporteeCount(); i++) {
		ExtraLink *e = extraLink(i);
		if (e && e->link && linkGetID(e->link) == iClientID)
			link = e->link;
	}
	if (link)
		sendCommandResult(link, (uint32_t)iCommandRequestID, 1, answer);
}

static void runRemoteCommand(Packet *pak, NetLink *link)
{
	char peer[64] = "";
	linkGetIpPortStr(link, peer, sizeof(peer));
	// The four fields must be read in this order: request id, access level, extra text, command.
	// The error flag is tested once, after all of them.
	uint32_t requestId = pktGetBits(pak, 32);
	int level = (int)pktGetBits(pak, 32);
	char *extra = strdup(pktGetStringTemp(pak));
	char *command = strdup(pktGetStringTemp(pak));
	if (pak->error_occurred) {
		log_printf(LOG_REMOTECOMMANDS, "Dropped a malformed command packet from controller tracker %s", peer);
		hkFree(extra);
		hkFree(command);
		return;
	}
	// The tracker gets no answer here, only the log records it; a command refused for its level
	// below is answered with failure.
	if (!gAllowCommandsOverStatusReportingLinks) {
		log_printf(LOG_REMOTECOMMANDS,
			"Ignored command %u from controller tracker %s (AllowCommandsOverStatusReportingLinks is off): %s",
			requestId, peer, command);
		hkFree(extra);
		hkFree(command);
		return;
	}
	int cap = gStatusReportingMaxCommandLevel;
	// A negative level asks for the default, the smaller of the cap and 10: with a cap of 7 it
	// becomes 7, with a cap of 12 it becomes 10. It can therefore never fail the test that
	// follows.
	if (level < 0)
		level = cap < 10 ? cap : 10;
	if (level > cap) {
		printf_timed("Refused command from controller tracker %s: access level %d is above "
					 "StatusReportingMaxCommandLevel %d: %s\n",
			peer, level, cap, command);
		log_printf(LOG_REMOTECOMMANDS,
			"Refused command %u from controller tracker %s: access level %d is above StatusReportingMaxCommandLevel "
			"%d: %s",
			requestId, peer, level, cap, command);
		sendCommandResult(link, requestId, 0, NULL);
		hkFree(extra);
		hkFree(command);
		return;
	}
	log_printf(LOG_REMOTECOMMANDS, "Controller tracker at %s runs command %u at level %d: %s", peer, requestId, level,
		command);

	char *output = NULL;
	estrCopy2(&output, "");
	CmdContext context;
	memset(&context, 0, sizeof(context));
	context.flags = CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL;
	context.eHowCalled = CMD_CONTEXT_HOWCALLED_STATUSREPORTING;
	context.access_level = level;
	context.output_msg = &output;
	context.caller_info = peer;
	CmdSlowReturnInfo *info = &context.slowReturnInfo;
	info->eHowCalled = CMD_CONTEXT_HOWCALLED_STATUSREPORTING;
	// A command that answers later hands these ids back to StatusReporting_CommandReturned, which
	// uses them to find the link and label the answer.
	info->iClientID = linkGetID(link);
	info->iCommandRequestID = (int)requestId;
	info->slowReturnCallback = StatusReporting_CommandReturned;
	info->slowReturnUserData = extra;
	int ok = cmdRead(&gGlobalCmdList, command, &context);
	// With this bit set the command has not finished: no result is sent now, and the extra text
	// must live until StatusReporting_CommandReturned or resetLinks frees it. Otherwise the answer
	// goes out at once and the text is freed here.
	if (context.slowReturnInfo.bDoingSlowReturn & 1) {
		eaPush(&s_slowExtras, extra); // the command keeps a pointer to it
	} else {
		const char *type = GlobalTypeToName(GetAppGlobalType());
		if (!type)
			type = "";
		char *result = NULL;
		if (ok && estrLength(&output))
			estrPrintf(&result, "Command \"%s\" on %s completed successfully. Return string:<br>%s", command, type,
				output);
		else if (ok)
			estrPrintf(&result, "Command \"%s\" on %s completed successfully. (No return string)", command, type);
		else
			estrPrintf(&result, "Command \"%s\" on %s FAILED", command, type);
		sendCommandResult(link, requestId, ok, result);
		estrDestroy(&result);
		hkFree(extra);
	}
	estrDestroy(&output);
	hkFree(command);
}

// ---- Packets from a tracker ------------------------------------------------------------

static void receiveAlert(Packet *pak)
{
	Alert *alert = (Alert *)StructCreate(parse_Alert);
	if (ParserRecvStructSafe(parse_Alert, pak, alert) && !pak->error_occurred) {
		// StatusReporting_SendAlert skips alerts with this mark. Without it, triggering the alert
		// would send it straight back to the tracker it came from.
		alert->bWasSentByCriticalSystems = 1;
		TriggerAlertByStruct(alert);
	}
	StructDestroy(parse_Alert, alert);
}

static void onMainPacket(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	switch (cmd) {
	case STATUSREPORTING_FROM_CT_ALERT: receiveAlert(pak); break;
	case STATUSREPORTING_FROM_CT_SHUTDOWN: StatusReporting_ShutdownSafely(); break;
	case STATUSREPORTING_FROM_CT_COMMAND: runRemoteCommand(pak, link); break;
	default: break;
	}
}

static void onExtraPacket(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	// Alerts are taken from the main tracker only; an extra one may order a shutdown or send a
	// command, and anything else is ignored.
	if (cmd == STATUSREPORTING_FROM_CT_SHUTDOWN)
		StatusReporting_ShutdownSafely();
	else if (cmd == STATUSREPORTING_FROM_CT_COMMAND)
		runRemoteCommand(pak, link);
}

static void onMainConnectError(void *data, const char *error)
{
	(void)data;
	uint32_t now = s_now();
	// At most one alert per 300 seconds, as a failing connection is retried again and again: after
	// an alert at second 1000 the next can come at 1300. Zero means none was raised yet.
	if (s_lastConnectErrorAlert && now - s_lastConnectErrorAlert < CONNECT_ERROR_ALERT_SECONDS)
		return;
	s_lastConnectErrorAlert = now;
	const char *host = StatusReporting_GetControllerTrackerHost();
	TriggerAlertDeferred("CRIT_SYS_CONNECT_FAIL", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS,
		"Unable to connect to %s, error message \"%s\" (will retry, this may cause performances issues particularly if "
		"its a DNS failure, change using BeginStatusReporting, ie BeginStatusReporting %s %s %u)",
		host ? host : "", error ? error : "", StatusReporting_GetMyName(), host ? host : "",
		(unsigned)StatusReporting_GetControllerTrackerPort());
}

static void onMainDisconnectReport(void *data, const char *reason)
{
	(void)data;
	hkFree(s_disconnectReason);
	// Kept for the outage alert in StatusReporting_ConnectMain, which quotes the latest reason.
	s_disconnectReason = strdup(reason ? reason : "");
	printf_timed("Disconnected as crit system from CT: %s\n", s_disconnectReason);
	log_printf(LOG_MISC, "Disconnected as crit system from CT: %s\n", s_disconnectReason);
}

// ---- Driving the links ------------------------------------------------------------------

static void dropMainLink(void)
{
	if (s_mainLink)
		linkRemove_wReason(&s_mainLink, "status reporting tracker changed");
	commConnectFSMDestroy(&s_mainFsm);
	// The new tracker starts fresh: its first connection sends a status, and its outage time is
	// counted from its own first failed attempt.
	s_mainWasUp = 0;
	s_downSince = 0;
	s_alerted = 0;
}

static void sendMainStatus(void);

int StatusReporting_ConnectMain(void)
{
	const char *host = StatusReporting_GetControllerTrackerHost();
	if (!host)
		return 0;
	// Does one step of connecting or retrying and returns true while the link is up, so it has to
	// be called repeatedly. The tick, StatusReporting_SendAlert and the wait in
	// AutoBeginStatusReporting all do so.
	int up = commConnectFSMForTickFunctionWithRetryingEx(&s_mainFsm, &s_mainLink, "Status reporting link",
		STATUS_LINK_SECONDS, statusComm(), STATUS_LINK_TYPE, STATUS_LINK_FLAGS, host,
		StatusReporting_GetControllerTrackerPort(), onMainPacket, NULL, NULL, NULL, 0, onMainConnectError, NULL,
		onMainDisconnectReport, NULL, __FILE__, __LINE__);
	if (up) {
		// On the first call that finds the link up, the status and the logs queued meanwhile go
		// out at once instead of waiting for the next interval.
		if (!s_mainWasUp) {
			s_mainWasUp = 1;
			s_hasConnected = 1;
			sendMainStatus();
		}
		s_downSince = 0;
		s_alerted = 0;
		return 1;
	}
	s_mainWasUp = 0;
	uint32_t now = s_now();
	// The outage is counted from the first call that finds the link down, not from the moment it
	// dropped.
	if (!s_downSince)
		s_downSince = now;
	if (s_alerted)
		return 0;
	int downFor = (int)(now - s_downSince);
	// Strictly more than the limit: with 30 seconds, the alert comes at 31.
	if (downFor > gStatusReportingFailAlertTime) {
		s_alerted = 1;
		TriggerAlertDeferred("CRIT_SYS_CONNECT_FAIL", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS,
			"Unable to connect to %s for %d consecutive seconds, most recent disconnect due to: %s (will retry, this "
			"may cause performances issues particularly if its a DNS failure, change using BeginStatusReporting, ie "
			"BeginStatusReporting %s %s %u)",
			host, downFor, s_disconnectReason ? s_disconnectReason : "(Never connected)", StatusReporting_GetMyName(),
			host, (unsigned)StatusReporting_GetControllerTrackerPort());
	}
	return 0;
}

int StatusReporting_ConnectExtras(void)
{
	int any = 0;
	for (int i = 0; i < StatusReporting_GetExtraReporteeCount(); i++) {
		StatusReporting_ExtraReportee *e = StatusReporting_GetExtraReportee(i);
		ExtraLink *x = (ExtraLink *)e->link;
		// An extra tracker without its ExtraLink has nothing to drive yet.
		if (!x)
			continue;
		// Unlike the main link, this one passes no error or disconnect callbacks, so an extra
		// tracker that cannot be reached is retried without an alert.
		if (commConnectFSMForTickFunctionWithRetryingEx(&x->fsm, &x->link, "Extra Status reporting link",
				STATUS_LINK_SECONDS, statusComm(), STATUS_LINK_TYPE, STATUS_LINK_FLAGS, e->host, e->port,
				onExtraPacket, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, __FILE__, __LINE__))
			any = 1;
	}
	return any;
}

// ---- The status ----------------------------------------------------------------------------

static StatusReporting_Wrapper *currentStatus(void)
{
	StatusReporting_Wrapper *w = StatusReporting_GetWrapper();
	if (!w->Version)
		w->Version = StructAllocString(getBuildVersionText());
	uint32_t nowMs = timeGetTimeNonZero();
	uint64_t frames = hearthkitFrameCount;
	// Frames since the last sample over the milliseconds since then: 30 frames in 500 ms give 60.
	// The first call has nothing to compare with, and two calls in the same millisecond would
	// divide by zero; both leave the old value. The unsigned difference stays right when the
	// millisecond counter wraps.
	if (s_haveLastStatus && nowMs != s_lastStatusMs)
		w->status.FPS = (float)((double)(frames - s_lastStatusFrames) * 1000.0 / (double)(nowMs - s_lastStatusMs));
	s_haveLastStatus = 1;
	s_lastStatusMs = nowMs;
	s_lastStatusFrames = frames;
	for (int level = 0; level < ALERTLEVEL_COUNT; level++)
		w->status.NumAlerts[level] = alertsGetActiveCount(level);
	w->status.State = (StatusReporting_SelfReportedState)StatusReporting_GetSelfReportedState();
	// The wrapper is reused for every status, so the pairs copied last time are released and
	// zeroed before the new copy. With no pairs to report, the list stays empty.
	StructDeInitVoid(parse_NameValuePairList, &w->status.NameValuePairs);
	memset(&w->status.NameValuePairs, 0, sizeof(w->status.NameValuePairs));
	NameValuePairList *pairs = StatusReporting_GetSelfReportedNamedValuePairs();
	if (pairs)
		StructCopyVoid(parse_NameValuePairList, pairs, &w->status.NameValuePairs, 0, 0, 0);
	return w;
}

static void sendMainStatus(void)
{
	if (!linkUp(s_mainLink))
		return;
	sendStatusRecord(s_mainLink, currentStatus());
	sendQueue(s_mainLink, StatusReporting_MainLogQueue());
}

void StatusReporting_SendStatus(void)
{
	// Built once even when the main link is down, because every extra tracker is sent the same
	// wrapper.
	StatusReporting_Wrapper *w = currentStatus();
	if (linkUp(s_mainLink)) {
		sendStatusRecord(s_mainLink, w);
		sendQueue(s_mainLink, StatusReporting_MainLogQueue());
	}
	PCLStatusMonitoringUpdate **patching = NULL;
	int havePatching = 0;
	for (int i = 0; i < StatusReporting_GetExtraReporteeCount(); i++) {
		StatusReporting_ExtraReportee *e = StatusReporting_GetExtraReportee(i);
		ExtraLink *x = (ExtraLink *)e->link;
		if (!x || !linkUp(x->link))
			continue;
		if (e->flags & EXTRAREPORTING_PATCHING_STATUSES) {
			// Fetched for the first connected tracker that wants patching statuses, then shared
			// with the others in this call.
			if (!havePatching) {
				havePatching = 1;
				PCLStatusMonitoring_GetAllStatuses(&patching);
			}
			w->status.PCLStatuses = (struct PCLStatusMonitoringUpdate **)patching;
		}
		sendStatusRecord(x->link, w);
		// The wrapper only borrows the array. Clearing the pointer keeps it from trackers that did
		// not ask for it and from later statuses, after the array is destroyed below.
		w->status.PCLStatuses = NULL;
		sendQueue(x->link, &e->queue);
	}
	eaDestroy(&patching);
}

void StatusReporting_SendAlert(Alert *alert)
{
	if (!alert || alert->bWasSentByCriticalSystems)
		return;
	// Tried before a slot is taken, so an alert that cannot be sent uses up none of the allowance.
	if (!StatusReporting_ConnectMain())
		return;
	if (!StatusReporting_TakeAlertSlot())
		return;
	Packet *pak = pktCreate(s_mainLink, STATUSREPORTING_TO_CT_ALERT);
	const char *name = StatusReporting_GetMyName();
	pktPutString(pak, name ? name : "");
	ParserSendStructSafe(parse_Alert, pak, alert);
	pktSend(&pak);
}

// ---- The tick --------------------------------------------------------------------------------

static void addTick(float seconds)
{
	TimedCallback *t = TimedCallback_Add(StatusReporting_Tick, NULL, seconds, "Add:StatusReporting_Tick");
	// Remembered so that the tick can take itself off the list and StatusReportingLink_TickPeriods
	// can report the periods.
	if (t)
		eaPush(&s_ticks, t);
}

void StatusReporting_Tick(TimedCallback *callback, float elapsed, void *userData)
{
	(void)elapsed;
	(void)userData;
	PERFINFO_AUTO_START("StatusReporting_Tick");
	// The timeout of 0 handles what has arrived without blocking the caller, and does so before
	// the links are examined.
	commMonitorWithTimeout(statusComm(), 0);
	int up = StatusReporting_ConnectMain();
	if (StatusReporting_ConnectExtras())
		up = 1;
	if (up) {
		// Ticks come every 0.1 seconds until some link is first up; then this callback is replaced
		// by one at the reporting interval. The switch happens once: a link lost later is retried
		// at the slower pace until resetLinks clears the flag.
		if (!s_switchedToInterval) {
			s_switchedToInterval = 1;
			if (callback) {
				// Taken off the list before it is removed, so s_ticks never holds a callback that
				// is gone. A direct call may pass null, and then only the new one is added.
				eaFindAndRemove(&s_ticks, callback);
				TimedCallback_Remove(callback);
			}
			addTick((float)STATUS_REPORTING_INTERVAL);
		}
		// Each tick with a link up renews the allowance that StatusReporting_TakeAlertSlot draws
		// on.
		StatusReporting_ResetAlertCount();
		StatusReporting_SendStatus();
	}
	PERFINFO_AUTO_STOP();
}

// ---- The installed calls ---------------------------------------------------------------------

static int mainConnected(void) { return linkUp(s_mainLink); }

static int sendLog(int extra, const StatusReporting_LogWrapper *log)
{
	// A negative index stands for the main tracker, here and in trackerAdded. The result 0 tells
	// the caller that the record did not go out.
	NetLink *link = extra < 0 ? s_mainLink : StatusReportingLink_ExtraLink(extra);
	if (!linkUp(link))
		return 0;
	sendLogRecord(link, log);
	return 1;
}

static void trackerAdded(int extra)
{
	if (extra < 0) {
		// A new name for the same tracker keeps the link.
		const char *host = StatusReporting_GetControllerTrackerHost();
		int port = StatusReporting_GetControllerTrackerPort();
		// Host and port are compared with copies kept here, since the reporting side already holds
		// the new values by now. A missing host on either side also counts as a change.
		if (!s_linkHost || !host || strcmp(s_linkHost, host) || s_linkPort != port) {
			dropMainLink();
			hkFree(s_linkHost);
			s_linkHost = host ? strdup(host) : NULL;
			s_linkPort = port;
		}
		// Registered once however often the main tracker is set; a second registration would send
		// every alert twice.
		if (!s_alertCallbackAdded) {
			s_alertCallbackAdded = 1;
			alertsAddTriggeredCallback(StatusReporting_SendAlert);
		}
		return;
	}
	StatusReporting_ExtraReportee *e = StatusReporting_GetExtraReportee(extra);
	// Zeroed memory means no state machine and no link, from which the next
	// StatusReporting_ConnectExtras starts connecting. An existing link is kept.
	if (e && !e->link)
		e->link = hkCalloc(1, sizeof(ExtraLink));
}

static void startTicking(void) { addTick(0.1f); }

static void resetLinks(void)
{
	dropMainLink();
	hkFree(s_linkHost);
	s_linkHost = NULL;
	s_linkPort = 0;
	for (int i = 0; i < StatusReporting_GetExtraReporteeCount(); i++) {
		StatusReporting_ExtraReportee *e = StatusReporting_GetExtraReportee(i);
		ExtraLink *x = (ExtraLink *)e->link;
		if (!x)
			continue;
		if (x->link)
			linkRemove_wReason(&x->link, "status reporting reset");
		commConnectFSMDestroy(&x->fsm);
		hkFree(x);
		e->link = NULL;
	}
	// Removes every tick callback by its function, so the list of pointers can be dropped right
	// after.
	TimedCallback_RemoveByFunction(StatusReporting_Tick);
	eaDestroy(&s_ticks);
	s_switchedToInterval = 0;
	if (s_alertCallbackAdded)
		alertsRemoveTriggeredCallback(StatusReporting_SendAlert);
	s_alertCallbackAdded = 0;
	hkFree(s_disconnectReason);
	s_disconnectReason = NULL;
	s_hasConnected = 0;
	s_lastConnectErrorAlert = 0;
	s_haveLastStatus = 0;
	// Commands may still be running with pointers to these texts. A late answer no longer finds
	// its text in the list, so StatusReporting_CommandReturned does not free it a second time.
	for (int i = 0; i < eaSize(&s_slowExtras); i++)
		hkFree(s_slowExtras[i]);
	eaDestroy(&s_slowExtras);
}

// ---- AutoBeginStatusReporting -----------------------------------------------------------------

// A mailing list goes on a command line: addresses and their separators only.
static int mailingListIsPlain(const char *text)
{
	if (!text || !text[0])
		return 0;
	for (const char *p = text; *p; p++) {
		char c = *p;
		// c is never the terminating NUL here, which matters because strchr would find it. Spaces
		// and quotes are refused, as they could split or reshape the command line.
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("@._,;+-", c)))
			return 0;
	}
	return 1;
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void AutoBeginStatusReporting(const char *pMailingList)
{
	// Refused before the name or the tracker is set, so a bad list leaves the current reporting as
	// it was.
	if (!mailingListIsPlain(pMailingList)) {
		Errorf(0, __FILE__, __LINE__, "AutoBeginStatusReporting: the mailing list \"%s\" holds characters other than addresses and "
			   "separators; nothing started",
			pMailingList ? pMailingList : "");
		return;
	}
	const char *typeName = GlobalTypeToName(GetAppGlobalType());
	char name[256];
	quick_sprintf(name, sizeof(name), "%s_AutoCreated", typeName ? typeName : "unknown");
	StatusReporting_SetMyName(name);
	StatusReporting_SetMainTracker("localhost", STATUS_REPORTING_DEFAULT_PORT);

	char cmd[1024];
	// The new process is given this one's executable name and process id along with the list and
	// the name set above.
	quick_sprintf(cmd, sizeof(cmd),
		"newControllerTracker.exe -CriticalSystemToCreateAtStartup %s -AutoMailingListRecipient %s "
		"-KillMeWhenAnotherProcessDies %s %u",
		name, pMailingList, getExecutableName(), (unsigned)GetCurrentProcessId());
	if (!system_detach(cmd, 0, 0)) {
		// Nothing would ever answer the wait: say so and report to whatever
		// tracker comes up on localhost later, without blocking here.
		Errorf(0, __FILE__, __LINE__,
			"AutoBeginStatusReporting: could not start the local controller tracker (%s); status reporting keeps "
			"trying localhost %d",
			cmd, STATUS_REPORTING_DEFAULT_PORT);
		addTick(0.1f);
		return;
	}
	printf_timed("Waiting for auto-created controller tracker to start up for status reporting...");
	// This blocks until the tracker answers, so the loop itself has to monitor the comm as well as
	// retry the connection. When StatusReporting_ConnectMain returns 1 it has already sent the
	// first status.
	while (!StatusReporting_ConnectMain()) {
		commMonitor(statusComm());
		Sleep(1);
	}
	printf_timed("done\n");
	addTick(0.1f);
}

extern "C" int hkStatusReportingLinkInstalled;
int hkStatusReportingLinkInstalled = 1;

// Runs before main, which puts the calls in place before ordinary code there can set a tracker.
__attribute__((constructor(102))) static void installStatusReportingLink(void)
{
	StatusReportingLinkOps ops = {};
	ops.mainConnected = mainConnected;
	ops.startTicking = startTicking;
	ops.sendLog = sendLog;
	ops.trackerAdded = trackerAdded;
	ops.reset = resetLinks;
	StatusReporting_SetLinkOps(&ops);
}
