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
#include "structmemory.h"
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

// ---- Remote commands and queries ----------------------------------------------------------

// A query kind's id counter (starts at 1, skips 0) and its pending records.
typedef struct PendingTable {
	int nextId;
	StashTable byId;
} PendingTable;

// The processes, machines and file-contents queries.
typedef struct PlainPending {
	int id;
	void *callback;
	void *userData;
} PlainPending;

static PendingTable sCrcPending, sDirPending, sProcPending, sMachinePending, sContentsPending;
static BrennockSimpleQueryCB sSimpleQueryCB;

static int pendingAdd(PendingTable *t, void *record, int **idField)
{
	if (!t->byId)
		t->byId = stashTableCreateInt(16);
	if (t->nextId == 0)
		t->nextId = 1;
	int id = t->nextId++;
	if (t->nextId == 0)
		t->nextId = 1;
	if (idField)
		**idField = id;
	stashIntAddPointer(t->byId, id, record, true);
	return id;
}

static void *pendingTake(PendingTable *t, int id)
{
	void *record = NULL;
	if (t->byId && id)
		stashIntRemovePointer(t->byId, id, &record);
	return record;
}

static void freeBlock(void *p) { hkFree(p); }

static void queueOne(int cmd, Packet *pak) { (void)cmd; BrennockServerComm_SendPacket(&pak); }

void BrennockServerComm_ExecuteCommand(char **machines, const char *commandLine)
{
	for (int i = eaSize(&machines) - 1; i >= 0; i--) {
		Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_EXECUTE_COMMAND, "Executing command on %s", machines[i]);
		pktPutString(pak, machines[i]);
		pktPutString(pak, commandLine);
		queueOne(TO_BRENNOCK_EXECUTE_COMMAND, pak);
	}
}

void BrennockServerComm_QueryRunningExes(const char *machine)
{
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_SIMPLE_QUERY, "Querying Machine %s for running exes", machine);
	pktPutStringf(pak, "machine=%s process_physmem>1", machine);
	queueOne(TO_BRENNOCK_SIMPLE_QUERY, pak);
}

void BrennockServerComm_QueryMachines(void)
{
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_SIMPLE_QUERY, "Querying for machines");
	pktPutString(pak, "machine=\"\"");
	queueOne(TO_BRENNOCK_SIMPLE_QUERY, pak);
}

void BrennockServerComm_KillProcesses(char **machines, const char *exeNames, const char *restrictToDir)
{
	char **words = NULL;
	strSplitToEArray(exeNames ? exeNames : "", " ,", &words, 0x4 | 0x8);
	if (eaSize(&words)) {
		char *line = NULL;
		estrCopy2(&line, "veldanekillall ");
		for (int w = 0; w < eaSize(&words); w++)
			estrConcatf(&line, "-kill %s ", words[w]);
		if (restrictToDir && restrictToDir[0])
			estrConcatf(&line, " -restrictToDir %s", restrictToDir);
		for (int i = eaSize(&machines) - 1; i >= 0; i--) {
			Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_KILL_PROCESSES, "Deferred kills on %s", machines[i]);
			pktPutString(pak, machines[i]);
			pktPutString(pak, line);
			queueOne(TO_BRENNOCK_KILL_PROCESSES, pak);
		}
		estrDestroy(&line);
	}
	eaDestroyEx(&words, freeBlock);
}

static void crcTimeout(TimedCallback *callback, float elapsed, void *userData);
static void dirTimeout(TimedCallback *callback, float elapsed, void *userData);

void BrennockServerComm_GetFileCRC(const char *machine, const char *fileName, BrennockGetFileCRCCB callback,
	void *userData)
{
	GetFileCRCCache *c = (GetFileCRCCache *)StructCreate(parse_GetFileCRCCache);
	c->MachineName = allocAddString(machine);
	c->FileName = StructAllocString(fileName);
	c->pCB = callback;
	c->pUserData = userData;
	int *idField = &c->ID;
	int id = pendingAdd(&sCrcPending, c, &idField);
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_GET_FILE_CRC, "Querying Machine %s for CRC of %s", machine,
		fileName);
	pktPutString(pak, machine);
	pktPutBits(pak, 32, (uint32_t)id);
	pktPutString(pak, fileName);
	queueOne(TO_BRENNOCK_GET_FILE_CRC, pak);
	TimedCallback_Run(crcTimeout, (void *)(intptr_t)id, 15.0f, "Run:GetFileCRCTimeoutCB");
}

void BrennockServerComm_GetDirectoryContents(const char *machine, const char *dirName,
	BrennockGetDirectoryContentsCB callback, void *userData)
{
	GetDirectoryContentsCache *c = (GetDirectoryContentsCache *)StructCreate(parse_GetDirectoryContentsCache);
	c->MachineName = allocAddString(machine);
	c->DirName = StructAllocString(dirName);
	c->pCB = callback;
	c->pUserData = userData;
	int *idField = &c->ID;
	int id = pendingAdd(&sDirPending, c, &idField);
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_GET_DIRECTORY_CONTENTS,
		"Querying Machine %s for directory contents of %s", machine, dirName);
	pktPutString(pak, machine);
	pktPutBits(pak, 32, (uint32_t)id);
	pktPutString(pak, dirName);
	queueOne(TO_BRENNOCK_GET_DIRECTORY_CONTENTS, pak);
	TimedCallback_Run(dirTimeout, (void *)(intptr_t)id, 45.0f, "Run:GetDirectoryContentsTimeoutCB");
}

static int plainAdd(PendingTable *t, void *callback, void *userData)
{
	PlainPending *p = (PlainPending *)hkCalloc(1, sizeof(PlainPending));
	p->callback = callback;
	p->userData = userData;
	int *idField = &p->id;
	return pendingAdd(t, p, &idField);
}

void BrennockServerComm_QueryProcesses(const char *query, BrennockQueryProcessesCB callback, void *userData)
{
	int id = plainAdd(&sProcPending, (void *)callback, userData);
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_QUERY_PROCESSES, "Querying for processes");
	pktPutString(pak, query);
	pktPutBits(pak, 32, (uint32_t)id);
	queueOne(TO_BRENNOCK_QUERY_PROCESSES, pak);
}

void BrennockServerComm_QueryMachineList(BrennockQueryMachinesCB callback, void *userData)
{
	int id = plainAdd(&sMachinePending, (void *)callback, userData);
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_QUERY_MACHINE_LIST, "Querying for machines");
	pktPutBits(pak, 32, (uint32_t)id);
	queueOne(TO_BRENNOCK_QUERY_MACHINE_LIST, pak);
}

void BrennockServerComm_GetFileContents(const char *machine, const char *fileName, BrennockGetFileContentsCB callback,
	void *userData)
{
	int id = plainAdd(&sContentsPending, (void *)callback, userData);
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_GET_FILE_CONTENTS, "Querying Machine %s for contents of %s",
		machine, fileName);
	pktPutBits(pak, 32, (uint32_t)id);
	pktPutString(pak, machine);
	pktPutString(pak, fileName);
	queueOne(TO_BRENNOCK_GET_FILE_CONTENTS, pak);
}

void BrennockServerComm_SetSimpleQueryCallback(BrennockSimpleQueryCB callback) { sSimpleQueryCB = callback; }

bool BrennockServerComm_IsLocalMachine(const char *machine)
{
	const char *host = getHostName();
	return machine && host && fast_stricmp(machine, host) == 0;
}

static void crcTimeout(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	GetFileCRCCache *c = (GetFileCRCCache *)pendingTake(&sCrcPending, (int)(intptr_t)userData);
	if (!c)
		return;
	if (c->pCB)
		c->pCB(c->MachineName, c->FileName, c->pUserData, 0, true);
	StructDestroy(parse_GetFileCRCCache, c);
}

static void dirTimeout(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	GetDirectoryContentsCache *c = (GetDirectoryContentsCache *)pendingTake(&sDirPending, (int)(intptr_t)userData);
	if (!c)
		return;
	if (c->pCB)
		c->pCB(c->MachineName, c->DirName, c->pUserData, NULL, true);
	StructDestroy(parse_GetDirectoryContentsCache, c);
}

static bool startsWithNoCase(const char *line, const char *prefix)
{
	return fast_strnicmp(line, prefix, strlen(prefix)) == 0;
}

static void handleSimpleQueryResult(Packet *pak)
{
	char **lines = NULL;
	while (!pktEnd(pak) && !pak->error_occurred) {
		const char *text = pktGetStringTemp(pak);
		if (pak->error_occurred || !text)
			break;
		eaPush(&lines, StructAllocString(text));
		if (text[0])
			pktGetF64(pak);
	}
	BrennockServerCommQueryReturn *result =
		(BrennockServerCommQueryReturn *)StructCreate(parse_BrennockServerCommQueryReturn);
	BrennockServerCommMachineInfo *machine = NULL;
	BrennockServerCommQueryProcInfo *proc = NULL;
	for (int i = 0; i < eaSize(&lines); i++) {
		const char *line = lines[i];
		bool isMachine = startsWithNoCase(line, "Machine"), isName = startsWithNoCase(line, "Process_name"),
			 isPath = startsWithNoCase(line, "Process_Path"), isPid = startsWithNoCase(line, "Process_PID");
		if (!isMachine && !isName && !isPath && !isPid)
			continue;
		char **words = NULL;
		strSplitToEArray(line, " \t", &words, 0x8 | 0x40);
		int n = eaSize(&words);
		if (isMachine) {
			if (n >= 2) {
				machine = (BrennockServerCommMachineInfo *)StructCreate(parse_BrennockServerCommMachineInfo);
				machine->MachineName = StructAllocString(words[1]);
				eaPush(&result->Machines, machine);
			}
		} else if (isName) {
			proc = NULL;
			if (n >= 2 && fast_stricmp(words[1], "UNKNOWN") != 0 && machine) {
				proc = (BrennockServerCommQueryProcInfo *)StructCreate(parse_BrennockServerCommQueryProcInfo);
				proc->ExeName = StructAllocString(words[1]);
				eaPush(&machine->Procs, proc);
			}
		} else if (isPath) {
			if (proc && n >= 2) {
				StructFreeString(proc->Path);
				proc->Path = StructAllocString(words[1]);
			}
		} else if (proc && n >= 3) {
			proc->PID = atoi(words[2]);
		}
		eaDestroyEx(&words, freeBlock);
	}
	for (int i = 0; i < eaSize(&lines); i++)
		StructFreeString(lines[i]);
	eaDestroy(&lines);
	if (sSimpleQueryCB)
		sSimpleQueryCB(result);
	StructDestroy(parse_BrennockServerCommQueryReturn, result);
}

static void handleQueryAnswer(Packet *pak, int cmd)
{
	switch (cmd) {
	case FROM_BRENNOCK_SIMPLE_QUERY_RESULT:
		handleSimpleQueryResult(pak);
		break;
	case FROM_BRENNOCK_FILE_CRC: {
		int id = (int)pktGetBits(pak, 32);
		uint32_t crc = pktGetBits(pak, 32);
		if (pak->error_occurred)
			break;
		GetFileCRCCache *c = (GetFileCRCCache *)pendingTake(&sCrcPending, id);
		if (!c)
			break;
		if (c->pCB)
			c->pCB(c->MachineName, c->FileName, c->pUserData, crc, false);
		StructDestroy(parse_GetFileCRCCache, c);
		break;
	}
	case FROM_BRENNOCK_DIRECTORY_CONTENTS: {
		int id = (int)pktGetBits(pak, 32);
		int ok = (int)pktGetBits(pak, 1);
		char *listing = ok ? pktMallocString(pak) : NULL;
		GetDirectoryContentsCache *c = pak->error_occurred ? NULL : (GetDirectoryContentsCache *)pendingTake(&sDirPending, id);
		if (c) {
			if (c->pCB)
				c->pCB(c->MachineName, c->DirName, c->pUserData, listing, !ok);
			StructDestroy(parse_GetDirectoryContentsCache, c);
		}
		if (listing)
			hkFree(listing);
		break;
	}
	case FROM_BRENNOCK_PROCESSES: {
		BrennockProcess_FromSimpleQuery_List *list =
			(BrennockProcess_FromSimpleQuery_List *)StructCreate(parse_BrennockProcess_FromSimpleQuery_List);
		if (ParserRecvStructSafe(parse_BrennockProcess_FromSimpleQuery_List, pak, list)) {
			PlainPending *p = (PlainPending *)pendingTake(&sProcPending, list->QueryID);
			if (p) {
				if (p->callback)
					((BrennockQueryProcessesCB)p->callback)(list, p->userData);
				hkFree(p);
			}
		}
		StructDestroy(parse_BrennockProcess_FromSimpleQuery_List, list);
		break;
	}
	case FROM_BRENNOCK_MACHINES: {
		BrennockMachines_FromSimpleQuery *list =
			(BrennockMachines_FromSimpleQuery *)StructCreate(parse_BrennockMachines_FromSimpleQuery);
		if (ParserRecvStructSafe(parse_BrennockMachines_FromSimpleQuery, pak, list)) {
			PlainPending *p = (PlainPending *)pendingTake(&sMachinePending, list->QueryID);
			if (p) {
				if (p->callback)
					((BrennockQueryMachinesCB)p->callback)(list, p->userData);
				hkFree(p);
			}
		}
		StructDestroy(parse_BrennockMachines_FromSimpleQuery, list);
		break;
	}
	case FROM_BRENNOCK_FILE_CONTENTS: {
		FileContents_FromSimpleQuery *got =
			(FileContents_FromSimpleQuery *)StructCreate(parse_FileContents_FromSimpleQuery);
		if (ParserRecvStructSafe(parse_FileContents_FromSimpleQuery, pak, got)) {
			PlainPending *p = (PlainPending *)pendingTake(&sContentsPending, got->QueryID);
			if (p) {
				if (got->Contents && p->callback) {
					int size = 0;
					char *bytes = TextParserBinaryBlockGetData(got->Contents, &size);
					((BrennockGetFileContentsCB)p->callback)(got->MachineName, got->FileName, bytes, size, p->userData);
					if (bytes)
						hkFree(bytes);
				}
				hkFree(p);
			}
		}
		StructDestroy(parse_FileContents_FromSimpleQuery, got);
		break;
	}
	default:
		break;
	}
}

// The printf test: numbered packets at random intervals, for ever.
static int sPrintfTestCounter = 1;

static void printfTestRun(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	int n = sPrintfTestCounter++;
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_PRINTF, "printf test pack %d", n);
	pktPutStringf(pak, "Packet #%d", n);
	queueOne(TO_BRENNOCK_PRINTF, pak);
	float delay = 0.01f + 5.0f * (float)(randomU32Seeded(NULL, RandType_LCG) * (0.999999 / 4294967296.0));
	TimedCallback_Run(printfTestRun, NULL, delay, "Run:BrennockServerPrintfTestCB");
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
void BeginBrennockServerPrintfTest(void)
{
	printfTestRun(NULL, 0, NULL);
}

static void clearPending(PendingTable *t, ParseTable *table)
{
	if (t->byId) {
		StashTableIterator it;
		StashElement el;
		stashGetIterator(t->byId, &it);
		while (stashGetNextElement(&it, &el)) {
			void *record = stashElementGetPointer(el);
			if (table)
				StructDestroyVoid(table, record);
			else
				hkFree(record);
		}
		stashTableClear(t->byId);
	}
	t->nextId = 1;
}

static void resetQueriesForTest(void)
{
	clearPending(&sCrcPending, parse_GetFileCRCCache);
	clearPending(&sDirPending, parse_GetDirectoryContentsCache);
	clearPending(&sProcPending, NULL);
	clearPending(&sMachinePending, NULL);
	clearPending(&sContentsPending, NULL);
	sSimpleQueryCB = NULL;
	TimedCallback_RemoveByFunction(crcTimeout);
	TimedCallback_RemoveByFunction(dirTimeout);
	TimedCallback_RemoveByFunction(printfTestRun);
	sPrintfTestCounter = 1;
}
static void resetFilesForTest(void) {}
void DEFAULT_LATELINK_BeginServerMonitoringOfLocalPerformanceStats(void) {}


