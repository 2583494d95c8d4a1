// The Brennock server client (see BrennockServerComm.h).
#include <winsock2.h>
#include <windows.h>

#include "BrennockServerComm.h"

#include <stdarg.h>
#include <string.h>

#include "alerts.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "cmdparse.h"
#include "crypt.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "logging.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "packet.h"
#include "process_util.h"
#include "rand.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "structNet.h"
#include "structNetSafe.h"
#include "superassert.h"
#include "sysutil.h"
#include "textparser.h"
#include "textparserutils.h"
#include "timedcallback.h"
#include "timing.h"
#include "utils.h"
#include "winutil.h"
#include "zippingthread.h"
#include "zutils.h"

#include "BrennockServerComm_h_ast.h"
#include "brennockpub_h_ast.h"

// ---- Settings ---------------------------------------------------------------------------

uint8_t gUseOldBrennockServerComm = 1;
AUTO_CMD_INT(gUseOldBrennockServerComm, UseOldBrennockServerComm) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("on: queued packets go out once, raw; off: wrapped with ids and kept until the server confirms them");
int gSecsBeforeAlertWhenBrennockServerPacketSendsFail = 15;
AUTO_CMD_INT(gSecsBeforeAlertWhenBrennockServerPacketSendsFail, SecsBeforeAlertWhenBrennockServerPacketSendsFail)
	ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(__CAS_Misc)
	ACMD_COMMENT("when trying to send a packet to the brennock server, alert if it takes more than this many seconds to send");
int gTimeBeforeResendWithNoVerify = 5;
AUTO_CMD_INT(gTimeBeforeResendWithNoVerify, TimeBeforeResendWithNoVerify) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("if we send a packet and don't get a verify, re-send it every n seconds");
char gBrennockServer[100] = "localhost";
AUTO_CMD_STRING(gBrennockServer, BrennockServer) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("host of the brennock server");
char gSelfPatchTrustedDigests[2048] = "";
AUTO_CMD_STRING(gSelfPatchTrustedDigests, SelfPatchTrustedDigests) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("SHA-256 digests (hexadecimal, comma-separated) of the executables a self-patch may install");

// ---- Module state -----------------------------------------------------------------------

static CRITICAL_SECTION sBrennockServerCommCritSec;

static void brennockServerCommInitLock(void)
{
	InitializeCriticalSection(&sBrennockServerCommCritSec);
}
AUTO_RUN_EARLY(brennockServerCommInitLock, 110);

static NetComm *sComm;
static CommConnectFSM *sFsm;
static NetLink *sLink;
static int sServerPort, sLocalPerfPort;
static BrennockLinkKeeper sLinkKeeper;
static uint32_t (*sClock)(void);

static int64_t sNextPacketId = 1;
static volatile int64_t sHighestConfirmed;
static uint32_t sStartStamp;
static StashTable sPacketToRecord;
static DeferredPacketForBrennockServer **sToSend;
static DeferredPacketForBrennockServer **sAwaiting;
static volatile LONG sActive;
static volatile LONG sDeferredSendsPending;
static DWORD sTickThread;
static uint32_t sLastAlertScan;
static BrennockClientList *sClientList;

static void runDeferredSends(void);
static void handleSelfPatch(Packet *pak);
static void handleQueryAnswer(Packet *pak, int cmd);

static uint32_t nowUncached(void) { return sClock ? sClock() : timeSecondsSince2000Uncached(); }
static uint32_t nowCached(void) { return sClock ? sClock() : timeSecondsSince2000(); }
static uint32_t nowServer(void) { return sClock ? sClock() : timeServerSecondsSince2000(); }

static void lockComm(void) { EnterCriticalSection(&sBrennockServerCommCritSec); }
static void unlockComm(void) { LeaveCriticalSection(&sBrennockServerCommCritSec); }

// ---- Records ----------------------------------------------------------------------------

// The struct calls' event of a record being torn down.
#define BRENNOCK_FIXUP_DEINIT 6

static int deferredPacketFixup(DeferredPacketForBrennockServer *record, int eventType, void *extra)
{
	(void)extra;
	if (record && eventType == BRENNOCK_FIXUP_DEINIT)
		pktFree(&record->pTempPacket);
	return 1;
}
AUTO_FIXUPFUNC(deferredPacketFixup, DeferredPacketForBrennockServer);

static void destroyRecord(DeferredPacketForBrennockServer *record)
{
	StructDestroy(parse_DeferredPacketForBrennockServer, record);
}

Packet *BrennockServerComm_CreatePacket(int cmd, const char *labelFormat, ...)
{
	DeferredPacketForBrennockServer *record =
		(DeferredPacketForBrennockServer *)StructCreate(parse_DeferredPacketForBrennockServer);
	va_list args;
	va_start(args, labelFormat);
	estrConcatfv(&record->Comment, labelFormat, args);
	va_end(args);
	// The temporary packet's typed fields must match the link's packets
	// (pktAppend requires it): the link asks for the default flags.
	Packet *pak = pktCreateTemp(NULL);
	pktSetVerifyData(pak, (gDefaultLinkFlags & LINK_PACKET_VERIFY) != 0);
	record->pTempPacket = pak;
	record->TempPacketCmd = cmd;
	record->TempPacketIdxAfterCreation = pktGetIndex(pak);
	lockComm();
	if (!sPacketToRecord)
		sPacketToRecord = stashTableCreateAddress(32);
	record->Index = sNextPacketId++;
	stashAddressAddPointer(sPacketToRecord, pak, record, true);
	unlockComm();
	return pak;
}

void BrennockServerComm_SendPacket(Packet **packet)
{
	InterlockedExchange(&sActive, 1);
	lockComm();
	DeferredPacketForBrennockServer *record = NULL;
	if (packet && *packet && sPacketToRecord)
		stashAddressRemovePointer(sPacketToRecord, *packet, (void **)&record);
	if (record) {
		eaPush(&sToSend, record);
		record->SendTime = (int)nowServer();
		*packet = NULL;
	}
	unlockComm();
	if (!record)
		AssertOrAlert("CONTROLLERBRENNOCKSERVERPACKET_CORRUPTION", __FILE__, __LINE__,
			"Someone trying to send an unknown CBS packet");
}

bool BrennockServerComm_AllPacketsDelivered(void)
{
	lockComm();
	bool done = eaSize(&sToSend) == 0 && eaSize(&sAwaiting) == 0;
	unlockComm();
	return done;
}

void BrennockServerComm_SetComm(NetComm *comm) { sComm = comm; }

BrennockClientList *BrennockServerComm_GetClientList(void)
{
	if (!sClientList)
		sClientList = (BrennockClientList *)StructCreate(parse_BrennockClientList);
	return sClientList;
}

// ---- Sending ----------------------------------------------------------------------------

static void appendPayload(Packet *out, DeferredPacketForBrennockServer *record)
{
	pktSetIndex(record->pTempPacket, record->TempPacketIdxAfterCreation);
	pktAppend(out, record->pTempPacket, record->TempPacketIdxAfterCreation);
}

static void sendRaw(DeferredPacketForBrennockServer *record)
{
	Packet *out = pktCreate(sLink, record->TempPacketCmd);
	appendPayload(out, record);
	pktSend(&out);
}

static void sendWrapped(DeferredPacketForBrennockServer *record)
{
	Packet *out = pktCreate(sLink, TO_BRENNOCK_WRAPPED_PACKET);
	pktPutBits(out, 32, sStartStamp);
	pktPutBits64(out, 64, (uint64_t)record->Index);
	pktPutBits64(out, 64, (uint64_t)sHighestConfirmed);
	pktPutBits(out, 32, (uint32_t)record->TempPacketCmd);
	appendPayload(out, record);
	pktSend(&out);
}

// ---- The link ---------------------------------------------------------------------------

static void onServerMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	BrennockServerComm_HandleMessage(pak, cmd, link);
}

static void onServerConnect(NetLink *link, void *userData)
{
	(void)userData;
	linkSetKeepAlive(link, 15);
}

static int keepServerLink(NetLink **link)
{
	return commConnectFSMForTickFunctionWithRetryingEx(&sFsm, link, "link to Brennock Server", 2.0f,
		sComm ? sComm : commDefault(), LINKTYPE_SHARD_CRITICAL_100MEG, LINK_FORCE_FLUSH, gBrennockServer,
		sServerPort ? sServerPort : BRENNOCKSERVER_PORT, onServerMessage, onServerConnect, NULL, NULL, 0, NULL, NULL,
		NULL, NULL, __FILE__, __LINE__);
}

// ---- The tick ---------------------------------------------------------------------------

void BrennockServerComm_Tick(void)
{
	if (!sActive)
		return;
	if (!sTickThread)
		sTickThread = GetCurrentThreadId();
	DWORD threadID = sTickThread;
	assert(threadID == GetCurrentThreadId());
	uint32_t now = nowUncached();
	int connected = sLinkKeeper ? sLinkKeeper(&sLink) : keepServerLink(&sLink);
	if (connected && sLink) {
		if (!sStartStamp)
			sStartStamp = nowCached();
		lockComm();
		bool raw = gUseOldBrennockServerComm != 0;
		if (!raw) {
			for (int i = 0; i < eaSize(&sAwaiting); i++) {
				DeferredPacketForBrennockServer *record = sAwaiting[i];
				if ((int64_t)record->TimeSentToServer < (int64_t)now - gTimeBeforeResendWithNoVerify) {
					sendWrapped(record);
					record->TimeSentToServer = (int)now;
					log_printf(LOG_CONTROLLER,
						"Due to lack of verification, re-sent packet %s, with ID %I64d, to brennock server",
						record->Comment, record->Index);
				}
			}
		}
		for (int i = 0; i < eaSize(&sToSend); i++) {
			DeferredPacketForBrennockServer *record = sToSend[i];
			if (raw) {
				sendRaw(record);
				pktFree(&record->pTempPacket);
				log_printf(LOG_CONTROLLER, "Just sent packet %s to brennock server", record->Comment);
			} else {
				sendWrapped(record);
				record->TimeSentToServer = (int)now;
				log_printf(LOG_CONTROLLER, "Just sent packet %s, with ID %I64d, to brennock server", record->Comment,
					record->Index);
			}
		}
		if (raw) {
			eaClearEx(&sToSend, destroyRecord);
		} else {
			eaPushEarray(&sAwaiting, &sToSend);
			eaClear(&sToSend);
		}
		unlockComm();
	} else {
		lockComm();
		if (sLastAlertScan != now) {
			sLastAlertScan = now;
			for (int i = eaSize(&sToSend) - 1; i >= 0; i--) {
				DeferredPacketForBrennockServer *record = sToSend[i];
				if (!record->Alerted &&
					(int64_t)record->SendTime < (int64_t)now - gSecsBeforeAlertWhenBrennockServerPacketSendsFail) {
					record->Alerted = 1;
					TriggerAlertf("BRENNOCKSERVER_PKT_FAIL", 2, ERROR_ALERT_NETOPS, __FILE__, __LINE__,
						"Taking more than %d seconds to send a packet to brennock server %s for: %s (will keep trying "
						"forever)",
						gSecsBeforeAlertWhenBrennockServerPacketSendsFail, gBrennockServer, record->Comment);
				}
			}
		}
		unlockComm();
	}
	if (sDeferredSendsPending)
		runDeferredSends();
}

// ---- Incoming ---------------------------------------------------------------------------

static void handleReceipt(Packet *pak)
{
	int64_t id = (int64_t)pktGetBits64(pak, 64);
	log_printf(LOG_CONTROLLER, "Brennock server has verified receipt of packet %I64d", id);
	if (id > sHighestConfirmed)
		sHighestConfirmed = id;
	lockComm();
	for (int i = eaSize(&sAwaiting) - 1; i >= 0; i--) {
		if (sAwaiting[i]->Index <= id)
			destroyRecord(eaRemove(&sAwaiting, i));
	}
	unlockComm();
}

static void handleResendRequest(Packet *pak)
{
	lockComm();
	while (!pktEnd(pak)) {
		int64_t id = (int64_t)pktGetBits64(pak, 64);
		if (id == 0 || pak->error_occurred)
			break;
		for (int i = 0; i < eaSize(&sAwaiting); i++) {
			DeferredPacketForBrennockServer *record = sAwaiting[i];
			if (record->Index != id)
				continue;
			if (sLink)
				sendWrapped(record);
			record->TimeSentToServer = (int)nowUncached();
			log_printf(LOG_CONTROLLER, "Was asked for resend of packet %s, with ID %I64d, to brennock server",
				record->Comment, record->Index);
			break;
		}
	}
	unlockComm();
}

void BrennockServerComm_HandleMessage(Packet *pak, int cmd, NetLink *link)
{
	(void)link;
	switch (cmd) {
	case FROM_BRENNOCK_CLIENT_LIST:
	case FROM_BRENNOCK_CLIENT_LIST_SAFE: {
		BrennockClientList *list = BrennockServerComm_GetClientList();
		StructResetVoid(parse_BrennockClientList, list);
		if (cmd == FROM_BRENNOCK_CLIENT_LIST)
			ParserRecv(parse_BrennockClientList, pak, list, 0);
		else
			ParserRecvStructSafe(parse_BrennockClientList, pak, list);
		break;
	}
	case FROM_BRENNOCK_RECEIPT_VERIFIED:
		handleReceipt(pak);
		break;
	case FROM_BRENNOCK_RESEND_REQUEST:
		handleResendRequest(pak);
		break;
	case FROM_BRENNOCK_SIMPLE_QUERY_RESULT:
	case FROM_BRENNOCK_FILE_CRC:
	case FROM_BRENNOCK_DIRECTORY_CONTENTS:
	case FROM_BRENNOCK_PROCESSES:
	case FROM_BRENNOCK_MACHINES:
	case FROM_BRENNOCK_FILE_CONTENTS:
		handleQueryAnswer(pak, cmd);
		break;
	case FROM_BRENNOCK_SELF_PATCH:
		handleSelfPatch(pak);
		break;
	default:
		break;
	}
}

// ---- Tests ------------------------------------------------------------------------------

void BrennockServerComm_SetLinkKeeperForTest(BrennockLinkKeeper keeper) { sLinkKeeper = keeper; }

void BrennockServerComm_SetPortsForTest(int serverPort, int localPerfPort)
{
	sServerPort = serverPort;
	sLocalPerfPort = localPerfPort;
}

void BrennockServerComm_SetClockForTest(uint32_t (*clock)(void)) { sClock = clock; }

int64_t BrennockServerComm_HighestConfirmedForTest(void) { return sHighestConfirmed; }
uint32_t BrennockServerComm_StartStampForTest(void) { return sStartStamp; }

static void resetQueriesForTest(void);
static void resetFilesForTest(void);

void BrennockServerComm_ResetForTest(void)
{
	lockComm();
	eaClearEx(&sToSend, destroyRecord);
	eaClearEx(&sAwaiting, destroyRecord);
	if (sPacketToRecord) {
		StashTableIterator it;
		StashElement el;
		stashGetIterator(sPacketToRecord, &it);
		while (stashGetNextElement(&it, &el))
			destroyRecord((DeferredPacketForBrennockServer *)stashElementGetPointer(el));
		stashTableClear(sPacketToRecord);
	}
	sNextPacketId = 1;
	sHighestConfirmed = 0;
	sStartStamp = 0;
	sActive = 0;
	sTickThread = 0;
	sLastAlertScan = 0;
	sLink = NULL;
	unlockComm();
	if (sClientList)
		StructResetVoid(parse_BrennockClientList, sClientList);
	resetQueriesForTest();
	resetFilesForTest();
}

int BrennockServerComm_AwaitingCountForTest(void)
{
	lockComm();
	int n = eaSize(&sAwaiting);
	unlockComm();
	return n;
}

// ---- Query answers, deferred sends and self-update: not handled yet ----
static void runDeferredSends(void) {}
static void handleSelfPatch(Packet *pak) { (void)pak; }
static void handleQueryAnswer(Packet *pak, int cmd) { (void)pak; (void)cmd; }
static void resetQueriesForTest(void) {}
static void resetFilesForTest(void) {}
void DEFAULT_LATELINK_BeginServerMonitoringOfLocalPerformanceStats(void) {}


