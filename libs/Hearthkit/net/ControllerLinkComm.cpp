// The link to the shard's Controller (see ControllerLinkComm.h).
#include <winsock2.h>
#include <windows.h>

#include "ControllerLinkComm.h"

#include <stdlib.h>
#include <string.h>

#include "ContinuousBuilderSupport.h"
#include "ControllerLink_h_enums.h"
#include "GenericFileServing.h"
#include "GlobalTypes.h"
#include "HttpJpegLibrary.h"
#include "ShardCluster.h"
#include "ShardCluster_h_ast.h"
#include "alerts.h"
#include "buildversion.h"
#include "coarsetimer.h"
#include "error.h"
#include "estring.h"
#include "hogg.h"
#include "httpxpathsupportlink.h"
#include "logging.h"
#include "memtrack.h"
#include "netReceiveStats.h"
#include "netcomm.h"
#include "netlink.h"
#include "notesservercomm.h"
#include "notesservercomm_h_ast.h"
#include "packet.h"
#include "packettracker.h"
#include "quickprintf.h"
#include "structNet.h"
#include "superassert.h"
#include "textparser.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"

#define CONTROLLER_CONNECT_WAIT_SECONDS 15.0f
#define CONTROLLER_HANDSHAKE_WAIT_SECONDS 1000.0f
#define CLOCK_DIFF_MAX_REQUESTS 10
#define CLOCK_DIFF_MAX_SECONDS 2

static NetComm *sComm;
// A link the disconnect callback forgot: freed once the comm is done with it.
static NetLink *sLostLink;
static ControllerAuxMsgHandler sPendingAux;
static ControllerAuxMsgHandler sActiveAux;
static int sAccepted;
static int sLinkEstablished;
static int sConnectionRequired;
static int sKeepRunningOnDisconnect;
static char *sDisconnectReason; // EString
static int sWantClockDiff;
static uint32_t sClockRequestSent;
static int sClockRequestCount;
static int sPort;

static void defaultExit(int code)
{
	ExitProcess((UINT)code);
}
static void (*sExit)(int code) = defaultExit;
static uint32_t (*sNow)(void) = timeSecondsSince2000;

void ControllerLink_SetPortForTest(int port) { sPort = port; }
void ControllerLink_SetExitForTest(void (*exitFn)(int code)) { sExit = exitFn ? exitFn : defaultExit; }
void ControllerLink_SetClockForTest(uint32_t (*now)(void)) { sNow = now ? now : timeSecondsSince2000; }

NetLink *ControllerLink_GetLink(void) { return gpControllerLink; }

static void endProgram(void)
{
	setShuttingDown(1, __FILE__, __LINE__);
	sExit(-1);
}

static void keepAliveTimer(TimedCallback *callback, float elapsedSeconds, void *userData);

static void releaseLostLink(void)
{
	if (sLostLink)
		linkRemove_wReason(&sLostLink, "ControllerLink");
}

static void onConnect(NetLink *link, void *userData)
{
	(void)userData;
	sLinkEstablished = 1;
	linkInitReceiveStats(link, FromControllerMsgEnum);
}

static void onDisconnect(NetLink *link, void *userData)
{
	(void)userData;
	if (link != gpControllerLink)
		return;
	linkGetDisconnectReasonString(link, &sDisconnectReason);
	releaseLostLink();
	sLostLink = gpControllerLink;
	gpControllerLink = NULL;
}

void ClearControllerConnection(void)
{
	linkRemove_wReason(&gpControllerLink, "ClearControllerConnection");
	releaseLostLink();
	estrDestroy(&sDisconnectReason);
	sLinkEstablished = 0;
}

void ControllerLink_ResetForTest(void)
{
	ClearControllerConnection();
	TimedCallback_RemoveByFunction(keepAliveTimer);
	sPendingAux = sActiveAux = NULL;
	sAccepted = sConnectionRequired = sKeepRunningOnDisconnect = 0;
	sWantClockDiff = 0;
	sClockRequestSent = 0;
	sClockRequestCount = 0;
}

// ---- Sending -----------------------------------------------------------------------------

void SendKeepAlivePacketToController(void)
{
	PERFINFO_AUTO_START("SendKeepAlivePacketToController");
	if (gpControllerLink) {
		Packet *pak = pktCreate(gpControllerLink, TO_CONTROLLER_KEEP_ALIVE);
		pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
		pktPutBitsPacked(pak, GetAppGlobalID());
		pktSend(&pak);
	}
	PERFINFO_AUTO_STOP();
}

void ControllerLink_SendServerState(const char *state)
{
	if (!gpControllerLink)
		return;
	Packet *pak = pktCreate(gpControllerLink, TO_CONTROLLER_SETTING_SERVER_STATE);
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
	pktPutBitsPacked(pak, GetAppGlobalID());
	pktPutString(pak, state ? state : "");
	pktSend(&pak);
}

// The callback below the forwarder on the stack: reports go on to it.
static ErrorCallback sPrevErrorCallback;
static void *sPrevErrorUserData;

static void forwardErrorDialog(ErrorMessage *errMsg, void *userData)
{
	(void)userData;
	if (sPrevErrorCallback)
		sPrevErrorCallback(errMsg, sPrevErrorUserData);
	NetLink *link = gpControllerLink;
	if (!link || !errMsg)
		return;
	static PacketTracker *sTracker;
	if (!sTracker)
		sTracker = PacketTrackerFind(__FILE__, __LINE__, "TO_CONTROLLER_ERROR_DIALOG_FOR_KORVEL");
	char text[1024];
	quick_sprintf(text, sizeof(text), "%s (reported by %s)", errorFormatErrorMessage(errMsg),
		GlobalTypeToName(GetAppGlobalType()));
	Packet *pak = pktCreate_dbg(link, TO_CONTROLLER_ERROR_DIALOG_FOR_KORVEL, sTracker, __FILE__, __LINE__);
	pktPutString(pak, text);
	pktPutString(pak, "");
	pktPutString(pak, "");
	pktPutBitsPacked(pak, 0);
	pktSend(&pak);
}

void ControllerLink_ForwardErrorDialogs(void)
{
	errorfGetCallback(&sPrevErrorCallback, &sPrevErrorUserData);
	errorfPushCallback(forwardErrorDialog, NULL);
}

void ControllerLink_RequestClockDifference(void) { sWantClockDiff = 1; }

static void sendConnect(NetLink *link)
{
	Packet *pak = pktCreate(link, TO_CONTROLLER_CONNECT);
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
	pktPutBitsPacked(pak, GetAppGlobalID());
	pktPutBitsPacked(pak, GetAntiZombificationCookie());
	pktPutString(pak, GetProductName());
	pktPutBits(pak, 32, (uint32_t)GetCurrentProcessId());
	pktPutString(pak, getBuildVersionText());
	pktSend(&pak);
}

// ---- Receiving ---------------------------------------------------------------------------

static void keepAliveTimer(TimedCallback *callback, float elapsedSeconds, void *userData)
{
	(void)callback;
	(void)elapsedSeconds;
	(void)userData;
	SendKeepAlivePacketToController();
}

static void fileServingReply(uint32_t requestId, const char *errorText, uint64_t totalSize, uint64_t offset,
	uint64_t length, void *bytes)
{
	// The bytes are ours whether or not they can still be sent.
	if (gpControllerLink) {
		Packet *pak = pktCreate(gpControllerLink, TO_CONTROLLER_FILE_SERVING_FULFILLED);
		pktPutBits(pak, 32, requestId);
		pktPutBits(pak, 1, errorText ? 1 : 0);
		if (errorText)
			pktPutString(pak, errorText);
		pktPutBits64(pak, 64, totalSize);
		pktPutBits64(pak, 64, offset);
		pktPutBits64(pak, 64, length);
		if (length)
			pktPutBytes(pak, (int)length, bytes);
		pktSend(&pak);
	}
	hkFree(bytes);
}

static void handleFileServingRequest(Packet *pak, NetLink *pNetLink)
{
	char *path = NULL;
	estrCopy2(&path, pktGetStringTemp(pak));
	uint32_t requestId = pktGetBits(pak, 32);
	int command = (int)pktGetBits(pak, 32);
	uint64_t byteCount = pktGetBits64(pak, 64);
	// clang-format off
	assert(pNetLink == gpControllerLink);
	// clang-format on
	if (pNetLink == gpControllerLink)
		GenericFileServing_HandleRequest(path, requestId, command, byteCount, fileServingReply);
	estrDestroy(&path);
}

static void handleClockAnswer(Packet *pak)
{
	uint32_t controllerTime = pktGetBits(pak, 32);
	uint32_t now = sNow();
	if (sClockRequestSent && now < sClockRequestSent + CLOCK_DIFF_MAX_SECONDS) {
		int diff = now > controllerTime ? (int)(now - controllerTime) : (int)(controllerTime - now);
		ControllerLink_ProcessTimeDifference(diff);
		sWantClockDiff = 0;
	}
	sClockRequestSent = 0;
}

static void toAuxHandler(Packet *pak, int cmd, NetLink *link)
{
	if (sActiveAux)
		sActiveAux(pak, cmd, link, NULL);
	else
		Errorf(1, __FILE__, __LINE__,
			"Got unknown message %d from controller, have no aux handler. Probable race condition", cmd);
}

static void dispatch(Packet *pak, int cmd, NetLink *link)
{
	switch (cmd) {
	case FROM_CONTROLLER_KILLYOURSELF:
		log_printf(LOG_CRASH, "Controller told us to die");
		if (IsContinuousBuilder) {
			// clang-format off
			assert(!hogTotalPendingOperationCount());
			// clang-format on
		}
		endProgram();
		break;
	case FROM_CONTROLLER_INCCOOKIE:
		IncAntiZombificationCoookie();
		break;
	case FROM_CONTROLLER_REQUESTING_MONITORING_INFO:
		HandleMonitoringInfoRequestFromController(pak, link);
		break;
	case FROM_CONTROLLER_REQUESTING_MONITORING_COMMAND:
		HandleMonitoringCommandRequestFromPacket(pak, link);
		break;
	case FROM_CONTROLLER_REQUESTING_MONITORING_JPEG:
		HandleMonitoringJpegRequestFromController(pak, link);
		break;
	case FROM_CONTRLLER_REQUESTING_FILE_SERVING:
		handleFileServingRequest(pak, link);
		break;
	case FROM_CONTROLLER_REQUEST_BEGIN_KEEPALIVE: {
		uint32_t seconds = pktGetBits(pak, 32);
		TimedCallback_Add(keepAliveTimer, NULL, (float)seconds, "Add:SendKeepAlivePacketToController");
		break;
	}
	case FROM_CONTROLLER_AUTO_SETTING_COMMANDS:
		AutoSetting_PacketOfCommandsFromController(pak);
		break;
	case FROM_CONTROLLER_HERE_IS_LOCAL_NOTE: {
		SingleNote *note = (SingleNote *)StructCreate(parse_SingleNote);
		ParserRecv(parse_SingleNote, pak, note, 0);
		NotesCache_UpdateNote(note);
		StructDestroy(parse_SingleNote, note);
		break;
	}
	case FROM_CONTROLLER_HERE_IS_SHARD_CLUSTER_OVERVIEW: {
		Cluster_Overview *overview = (Cluster_Overview *)StructCreate(parse_Cluster_Overview);
		ParserRecv(parse_Cluster_Overview, pak, overview, 0);
		SetShardClusterOverview(overview);
		break;
	}
	case FROM_CONTROLLER_HERE_IS_TIMESS2000:
		handleClockAnswer(pak);
		break;
	default:
		toAuxHandler(pak, cmd, link);
		break;
	}
}

static void handleMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	if (!sAccepted) {
		// clang-format off
		assert(cmd == FROM_CONTROLLER_CONNECTIONRESULT);
		// clang-format on
		if (cmd != FROM_CONTROLLER_CONNECTIONRESULT)
			return;
		if (pktGetBits(pak, 1)) {
			sAccepted = 1;
			sActiveAux = sPendingAux;
		} else if (pktGetBits(pak, 1)) {
			Errorf(1, __FILE__, __LINE__, "Controller connection error: %s", pktGetStringTemp(pak));
		}
		return;
	}
	static PerfInfoStaticData sZones[FROM_CONTROLLER_MAX + 1];
	const char *zone = cmd >= FROM_CONTROLLER_CONNECTIONRESULT && cmd <= FROM_CONTROLLER_MAX
		? StaticDefineIntRevLookup(FromControllerMsgEnum, cmd)
		: NULL;
	if (zone && PERFINFO_ENABLED_)
		autoTimerStart(zone, &sZones[cmd]);
	dispatch(pak, cmd, link);
	if (zone)
		PERFINFO_AUTO_STOP();
}

// ---- Connecting --------------------------------------------------------------------------

// A failed connection: with failure not acceptable the program ends.
static void connectFailed(bool failureIsAcceptable, const char *text)
{
	if (failureIsAcceptable)
		return;
	log_printf(LOG_CRASH, "%s", text);
	if (IsContinuousBuilder)
		assertmsg(0, text);
	endProgram();
}

void AttemptToConnectToController(bool failureIsAcceptable, ControllerAuxMsgHandler auxHandler,
	bool keepRunningOnDisconnect)
{
	if (GetAppGlobalType() == GLOBALTYPE_CONTROLLER || gpControllerLink || NeverConnectToController)
		return;
	const char *host = GetControllerHost();
	printf_timed("Attempting to connect to controller (%s)...", host);
	if (!failureIsAcceptable)
		sConnectionRequired = 1;
	if (!sComm)
		sComm = commCreate(0, 0);
	sPendingAux = auxHandler;
	sKeepRunningOnDisconnect = keepRunningOnDisconnect;
	releaseLostLink();
	sAccepted = 0;

	char error[256] = "";
	gpControllerLink = commConnectEx(sComm, LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, host, sPort ? sPort : CONTROLLER_PORT,
		handleMessage, onConnect, onDisconnect, 0, error, sizeof(error), __FILE__, __LINE__);
	if (!gpControllerLink) {
		printf_timed("initial commconnect to controller failed.");
		connectFailed(failureIsAcceptable, "initial commconnect to controller failed.");
		return;
	}
	if (!linkConnectWait(&gpControllerLink, CONTROLLER_CONNECT_WAIT_SECONDS)) {
		printf_timed("LinkConnectWait to controller failed after 15 seconds");
		connectFailed(failureIsAcceptable, "LinkConnectWait to controller failed after 15 seconds");
		return;
	}

	printf_timed("Connected to controller... doing handshaking");
	NetLink *link = gpControllerLink;
	sendConnect(link);
	sAccepted = 0;
	int got = linkWaitForPacket(link, NULL, CONTROLLER_HANDSHAKE_WAIT_SECONDS);
	if (!got || !sAccepted) {
		// The link may have been lost meanwhile (then the disconnect
		// callback forgot it).
		if (gpControllerLink)
			linkRemove_wReason(&gpControllerLink, "AttemptToConnectToController");
		releaseLostLink();
		// A link the Controller never accepted was not a connection to
		// lose: the upkeep must not end the program for it.
		sLinkEstablished = 0;
		if (!failureIsAcceptable) {
			if (!got)
				Errorf(1, __FILE__, __LINE__, "Never got handshake back from Controller");
			log_printf(LOG_CRASH, "couldn't connect to Controller");
			endProgram();
		} else {
			printf_timed("failed.");
		}
		return;
	}
	ConnectedToController_ServerSpecificStuff();
	printf_timed("connected.");
}

// ---- Upkeep ------------------------------------------------------------------------------

static void DoInternalDisconnectStuff(void)
{
	if (sKeepRunningOnDisconnect) {
		// Handled: the cleared link must not count as a required link that
		// never came, or the handler would hear of the end twice.
		sConnectionRequired = 0;
		if (sPendingAux)
			sPendingAux(NULL, FROM_CONTROLLER_IAMDYING, NULL, 0);
		ClearControllerConnection();
		return;
	}
	if (!gpControllerLink && !sDisconnectReason)
		estrCopy2(&sDisconnectReason, "Link ended up NULL somehow");
	log_printf(LOG_CRASH, "Lost connection to Controller. Reason: %s", sDisconnectReason ? sDisconnectReason : "");
	ControllerLink_ExtraDisconnectLogging();
	if (sPendingAux)
		sPendingAux(NULL, FROM_CONTROLLER_IAMDYING, NULL, 0);
	endProgram();
}

static void CheckForTimeDifferential(void)
{
	if (sClockRequestSent)
		return;
	if (sClockRequestCount < CLOCK_DIFF_MAX_REQUESTS) {
		Packet *pak = pktCreate(gpControllerLink, TO_CONTROLLER_REQUESTING_TIMESS2000);
		pktSend(&pak);
		sClockRequestSent = sNow();
		sClockRequestCount++;
		return;
	}
	TriggerAlertf("COULDNT_GET_CLOCK_DIFF", ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS, __FILE__, __LINE__,
		"While trying to get the clock diff between this machine and the controller machine, never got a response "
		"back in < 1 second, tried %d times, giving up",
		CLOCK_DIFF_MAX_REQUESTS);
	sWantClockDiff = 0;
}

void UpdateControllerConnection(void)
{
	PERFINFO_AUTO_START("UpdateControllerConnection");
	if (!sLinkEstablished && sConnectionRequired && !gpControllerLink) {
		sConnectionRequired = 0;
		coarseTimerAddInstance(NULL, "DoInternalDisconnectStuff()", NULL);
		DoInternalDisconnectStuff();
		coarseTimerStopInstance(NULL, "DoInternalDisconnectStuff()", NULL);
	} else if (gpControllerLink) {
		coarseTimerAddInstance(NULL, "commMonitor(controller_comm)", NULL);
		commMonitor(sComm);
		coarseTimerStopInstance(NULL, "commMonitor(controller_comm)", NULL);
		if (!gpControllerLink || linkDisconnected(gpControllerLink)) {
			coarseTimerAddInstance(NULL, "DoInternalDisconnectStuff()", NULL);
			DoInternalDisconnectStuff();
			coarseTimerStopInstance(NULL, "DoInternalDisconnectStuff()", NULL);
		} else if (sWantClockDiff) {
			coarseTimerAddInstance(NULL, "CheckForTimeDifferential()", NULL);
			CheckForTimeDifferential();
			coarseTimerStopInstance(NULL, "CheckForTimeDifferential()", NULL);
		}
	} else if (sLinkEstablished) {
		coarseTimerAddInstance(NULL, "DoInternalDisconnectStuff()", NULL);
		DoInternalDisconnectStuff();
		coarseTimerStopInstance(NULL, "DoInternalDisconnectStuff()", NULL);
	}
	releaseLostLink();
	PERFINFO_AUTO_STOP();
}
