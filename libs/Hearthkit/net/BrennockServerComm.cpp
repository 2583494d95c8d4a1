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
#include "hearthkit.h"
#include "logging.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "packet.h"
#include "process_util.h"
#include "quickprintf.h"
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
#include "utf8wrappers.h"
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
	if (!sActive) {
		// A deferred send made only of local copies hands nothing over, yet
		// must finish.
		if (sDeferredSendsPending)
			runDeferredSends();
		return;
	}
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
	if (pak->error_occurred)
		return;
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
// ---- Files, launches, local figures and self-update -------------------------------------

static int (*sCommandRunner)(const char *cmd);
static void (*sRestart)(void);
static char sSelfPathOverride[MAX_PATH];

static int runDetached(const char *cmd) { return sCommandRunner ? sCommandRunner(cmd) : system_detach(cmd, 0, 1); }
static int runAndWait(const char *cmd) { return sCommandRunner ? sCommandRunner(cmd) : system_run(cmd); }
static const char *selfPath(void) { return sSelfPathOverride[0] ? sSelfPathOverride : getExecutableName(); }

// Library printf with a line end; an error is printed in bright red and
// collected in the handle's ErrorString.
static void printLine(const char *fmt, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, fmt);
	estrConcatfv(&text, fmt, args);
	va_end(args);
	printf_timed("%s\n", text);
	estrDestroy(&text);
}

static void handleError(BrennockServerCommDeferredSendHandle *handle, const char *fmt, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, fmt);
	estrConcatfv(&text, fmt, args);
	va_end(args);
	printfColor(12, "ERROR: %s\n", text);
	if (handle)
		estrConcatf(&handle->ErrorString, "%s\n", text);
	estrDestroy(&text);
}

// A path or name that goes into a batch file or a command line of the
// command interpreter: no line breaks, quotes or command separators.
static bool safeForCommandInterpreter(const char *text)
{
	return text && !strpbrk(text, "\r\n\"&|<>^%");
}

static void putZipped(Packet *pak, const void *zipped, unsigned int zippedLen, unsigned int unzippedLen)
{
	pktPutBits(pak, 32, zippedLen);
	pktPutBits(pak, 32, unzippedLen);
	pktPutBytes(pak, (int)zippedLen, zipped);
}

bool BrennockServerComm_SendFile(char **machines, const char *localPath, const char *remotePath)
{
	int length = 0;
	void *data = fileAlloc(localPath, &length);
	if (!data)
		return false;
	unsigned int zippedLen = 0;
	void *zipped = zipDataEx(data, (unsigned int)length, &zippedLen, 9, false, 0);
	for (int i = eaSize(&machines) - 1; i >= 0; i--) {
		Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_SEND_FILE, "Sending file %s to %s", localPath, machines[i]);
		pktPutString(pak, machines[i]);
		pktPutString(pak, remotePath);
		putZipped(pak, zipped, zippedLen, (unsigned int)length);
		BrennockServerComm_SendPacket(&pak);
	}
	hkFree(zipped);
	hkFree(data);
	return true;
}

void BrennockServerComm_LaunchExe(char **machines, const char *exeName, const char *commandLine,
	const char *workingDir, int tag)
{
	// The batch file runs on other machines: a name that could end a line
	// or chain a command there is refused.
	if (!safeForCommandInterpreter(exeName) || !safeForCommandInterpreter(workingDir) || !commandLine ||
		strpbrk(commandLine, "\r\n")) {
		Errorf(1, __FILE__, __LINE__, "Refusing to launch %s: the exe name and working directory may not hold line breaks, quotes or "
			   "the characters & | < > ^ %%, nor the command line a line break",
			exeName ? exeName : "(null)");
		return;
	}
	char *text = NULL;
	estrConcatf(&text, "cd %s\r\n", workingDir);
	estrConcatf(&text, "IF DEFINED programw6432 (set SUFFIX=X64.exe) else (SET SUFFIX=.exe)\r\n");
	estrConcatf(&text, "start %s", exeName);
	int len = (int)estrLength(&text);
	if (len >= 4 && fast_stricmp(text + len - 4, ".exe") == 0)
		estrSetSize(&text, len - 4);
	estrConcatf(&text, "%%SUFFIX%% %s\r\nexit\r\n", commandLine);

	char *name = NULL;
	estrConcatf(&name, "Run_%s_%d", exeName, tag);
	for (char *c = name; *c; c++) {
		if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
			*c = '_';
	}
	char *batchPath = NULL;
	estrConcatf(&batchPath, "%s\\%s.bat", workingDir, name);

	unsigned int textLen = (unsigned int)estrLength(&text) + 1;
	unsigned int zippedLen = 0;
	void *zipped = zipDataEx(text, textLen, &zippedLen, 9, false, 0);
	for (int i = eaSize(&machines) - 1; i >= 0; i--) {
		Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_SEND_FILE, "Sending %s for %d to %s", exeName, tag,
			machines[i]);
		pktPutString(pak, machines[i]);
		pktPutString(pak, batchPath);
		putZipped(pak, zipped, zippedLen, textLen);
		BrennockServerComm_SendPacket(&pak);
	}
	hkFree(zipped);
	BrennockServerComm_ExecuteCommand(machines, batchPath);
	estrDestroy(&batchPath);
	estrDestroy(&name);
	estrDestroy(&text);
}

// ---- Deferred sends ---------------------------------------------------------------------

static BrennockServerCommDeferredSendHandle **sStartedHandles;
static StashTable sTargetTable;
static int sNextTargetId = 1;

static int deferredTargetFixup(DeferredSendSingleTarget *target, int eventType, void *extra)
{
	(void)extra;
	if (target && eventType == BRENNOCK_FIXUP_DEINIT && target->CRCQueryHandle && sTargetTable) {
		stashIntRemovePointer(sTargetTable, target->CRCQueryHandle, NULL);
		target->CRCQueryHandle = 0;
	}
	return 1;
}
AUTO_FIXUPFUNC(deferredTargetFixup, DeferredSendSingleTarget);

static int deferredFileFixup(DeferredSendSingleFile *file, int eventType, void *extra)
{
	(void)extra;
	if (file && eventType == BRENNOCK_FIXUP_DEINIT) {
		assertmsgf(!file->Zipping && !file->pZippedBuffer,
			"Trying to destroy file send for %s while zipping is ongoing... that is illegal", file->LocalFileName);
		if (!file->Zipping && file->pZippedBuffer) {
			hkFree(file->pZippedBuffer);
			file->pZippedBuffer = NULL;
		}
	}
	return 1;
}
AUTO_FIXUPFUNC(deferredFileFixup, DeferredSendSingleFile);

BrennockServerCommDeferredSendHandle *BrennockServerComm_CreateDeferredSend(const char *name)
{
	BrennockServerCommDeferredSendHandle *handle =
		(BrennockServerCommDeferredSendHandle *)StructCreate(parse_BrennockServerCommDeferredSendHandle);
	handle->Name = StructAllocString(name);
	return handle;
}

bool BrennockServerComm_AddFileToDeferredSend(BrennockServerCommDeferredSendHandle *handle, const char *machine,
	const char *localFile, const char *remoteFile)
{
	// Files is kept ordered by its key, LocalFileName.
	DeferredSendSingleFile *file = eaIndexedGetUsingString(&handle->Files, localFile);
	if (!file) {
		if (!fileExistsEx(localFile, 0))
			return false;
		uint32_t crc = cryptAdler32File(localFile);
		if (!crc)
			return false;
		file = (DeferredSendSingleFile *)StructCreate(parse_DeferredSendSingleFile);
		file->LocalFileName = StructAllocString(localFile);
		file->CRC = (int)crc;
		file->pHandle = handle;
		eaIndexedAdd(&handle->Files, file);
	}
	DeferredSendSingleTarget *target = (DeferredSendSingleTarget *)StructCreate(parse_DeferredSendSingleTarget);
	target->MachineName = allocAddString(machine);
	target->RemoteFileName = StructAllocString(remoteFile);
	target->pFile = file;
	eaPush(&file->Targets, target);
	return true;
}

void BrennockServerComm_BeginDeferredSend(BrennockServerCommDeferredSendHandle *handle,
	BrennockDeferredSendCB callback, void *userData)
{
	handle->pCB = callback;
	handle->pUserData = userData;
	InterlockedExchange(&sDeferredSendsPending, 1);
	lockComm();
	eaPush(&sStartedHandles, handle);
	unlockComm();
}

static void dropTarget(DeferredSendSingleTarget *target)
{
	DeferredSendSingleFile *file = target->pFile;
	if (file)
		eaFindAndRemove(&file->Targets, target);
	StructDestroy(parse_DeferredSendSingleTarget, target);
}

static void checksumAnswer(const char *machine, const char *fileName, void *userData, uint32_t crc, bool timedOut)
{
	int id = (int)(intptr_t)userData;
	DeferredSendSingleTarget *target = NULL;
	if (!sTargetTable || !stashIntRemovePointer(sTargetTable, id, (void **)&target) || !target)
		return;
	target->CRCQueryHandle = 0;
	DeferredSendSingleFile *file = target->pFile;
	file->QueriesOutstanding--;
	if (timedOut) {
		handleError(file->pHandle, "Got no response back from machine %s concerning %s", machine, fileName);
		dropTarget(target);
	} else if (crc == 0) {
		printLine("Machine %s seems to not have %s at all, will need to send it", machine, fileName);
	} else if (crc == (uint32_t)file->CRC) {
		printLine("Machine %s has %s, CRCs match, not sending", machine, fileName);
		dropTarget(target);
	} else {
		printLine("Machine %s has %s but the CRC doesn't match, will send it", machine, fileName);
	}
}

static void localCopy(BrennockServerCommDeferredSendHandle *handle, const char *from, const char *to)
{
	if (!safeForCommandInterpreter(from) || !safeForCommandInterpreter(to)) {
		handleError(handle, "Refusing the local copy of %s to %s: a path with a line break, a quote or one of & | < > ^ %%",
			from, to);
		return;
	}
	makeDirectoryTree(to);
	char *cmd = NULL;
	estrConcatf(&cmd, "cmd /c copy \"%s\" \"%s\"", from, to);
	for (char *c = cmd; *c; c++) {
		if (*c == '/')
			*c = '\\';
	}
	runDetached(cmd);
	estrDestroy(&cmd);
}

static void beginFile(DeferredSendSingleFile *file)
{
	printLine("Beginning processing of %s, to be sent to %d recipients", file->LocalFileName, eaSize(&file->Targets));
	for (int i = eaSize(&file->Targets) - 1; i >= 0; i--) {
		DeferredSendSingleTarget *target = file->Targets[i];
		if (BrennockServerComm_IsLocalMachine(target->MachineName)) {
			printLine("Machine %s is the local machine... just doing file copy", target->MachineName);
			localCopy(file->pHandle, file->LocalFileName, target->RemoteFileName);
			dropTarget(target);
			continue;
		}
		if (!sTargetTable)
			sTargetTable = stashTableCreateInt(16);
		int id = sNextTargetId++;
		if (sNextTargetId == 0)
			sNextTargetId = 1;
		target->CRCQueryHandle = id;
		stashIntAddPointer(sTargetTable, id, target, true);
		file->QueriesOutstanding++;
		BrennockServerComm_GetFileCRC(target->MachineName, target->RemoteFileName, checksumAnswer, (void *)(intptr_t)id);
	}
}

static void zipDone(void *zipped, unsigned int zippedLen, unsigned int fileLen, uint32_t adler32, void *userData)
{
	(void)adler32;
	DeferredSendSingleFile *file = (DeferredSendSingleFile *)userData;
	file->Zipping = 0;
	if (zipped) {
		file->pZippedBuffer = zipped;
		file->ZippedBufferSize = (int)zippedLen;
		file->UnzippedBufferSize = (int)fileLen;
	} else {
		file->ZippingFailed = 1;
	}
}

// One tick's work on the active file; true when the file is done with.
static bool fileStep(DeferredSendSingleFile *file)
{
	if (file->QueriesOutstanding > 0 || file->Zipping)
		return false;
	int targets = eaSize(&file->Targets);
	if (!targets) {
		printLine("Nowhere to actually send %s, done!", file->LocalFileName);
	} else if (file->ZippingFailed) {
		handleError(file->pHandle, "Zipping %s failed, can't send it", file->LocalFileName);
	} else if (!file->pZippedBuffer) {
		file->Zipping = 1;
		zipFileAsync(file->LocalFileName, zipDone, file);
		printLine("Going to have to send %s through brennock server... beginning threaded zipping",
			file->LocalFileName);
		return false;
	} else {
		printLine("%s has been zipped, ready to send it to %d machines", file->LocalFileName, targets);
		Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_SEND_FILE_MULTI,
			"Deferred send %s sending file %s to %d recipients", file->pHandle->Name, file->LocalFileName, targets);
		for (int i = targets - 1; i >= 0; i--) {
			pktPutString(pak, file->Targets[i]->MachineName);
			pktPutString(pak, file->Targets[i]->RemoteFileName);
		}
		pktPutString(pak, "");
		putZipped(pak, file->pZippedBuffer, (unsigned int)file->ZippedBufferSize,
			(unsigned int)file->UnzippedBufferSize);
		BrennockServerComm_SendPacket(&pak);
		hkFree(file->pZippedBuffer);
		file->pZippedBuffer = NULL;
	}
	return true;
}

// One tick's work on a handle; true when it is finished (its callback ran).
static bool handleStep(BrennockServerCommDeferredSendHandle *handle)
{
	if (handle->ActiveFile) {
		if (fileStep(handle->ActiveFile)) {
			StructDestroy(parse_DeferredSendSingleFile, handle->ActiveFile);
			handle->ActiveFile = NULL;
		}
		return false;
	}
	if (eaSize(&handle->Files)) {
		handle->ActiveFile = eaPop(&handle->Files);
		beginFile(handle->ActiveFile);
		return false;
	}
	printLine("No more files to send... we must be done!");
	bool failed = handle->ErrorString && handle->ErrorString[0];
	if (handle->pCB)
		handle->pCB(!failed, failed ? handle->ErrorString : "", handle->pUserData);
	return true;
}

static void runDeferredSends(void)
{
	lockComm();
	BrennockServerCommDeferredSendHandle **work = sStartedHandles;
	sStartedHandles = NULL;
	unlockComm();
	for (int i = eaSize(&work) - 1; i >= 0; i--) {
		if (handleStep(work[i])) {
			StructDestroy(parse_BrennockServerCommDeferredSendHandle, work[i]);
			eaRemove(&work, i);
		}
	}
	lockComm();
	eaPushEarray(&sStartedHandles, &work);
	unlockComm();
	eaDestroy(&work);
}

// ---- The local agent's performance figures -----------------------------------------------

static CommConnectFSM *sPerfFsm;
static NetLink *sPerfLink;
static BrennockLocalPerfStats *sPerfStats;

void DEFAULT_LATELINK_BeginServerMonitoringOfLocalPerformanceStats(void) {}

static void onPerfMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	(void)userData;
	if (cmd != 1)
		return;
	if (!sPerfStats)
		sPerfStats = (BrennockLocalPerfStats *)StructCreate(parse_BrennockLocalPerfStats);
	else
		StructResetVoid(parse_BrennockLocalPerfStats, sPerfStats);
	ParserRecvStructSafe(parse_BrennockLocalPerfStats, pak, sPerfStats);
}

static void localPerfTick(void)
{
	commConnectFSMForTickFunctionWithRetryingEx(&sPerfFsm, &sPerfLink, "link to local brennock for getting perf", 2.0f,
		commDefault(), LINKTYPE_SHARD_CRITICAL_20MEG, LINK_FORCE_FLUSH, "127.0.0.1",
		sLocalPerfPort ? sLocalPerfPort : BRENNOCK_LOCAL_PERF_PORT, onPerfMessage, NULL, NULL, NULL, 0, NULL, NULL,
		NULL, NULL, __FILE__, __LINE__);
}

void BrennockServerComm_BeginLocalPerfMonitoring(void)
{
	static volatile LONG once;
	if (InterlockedExchange(&once, 1))
		return;
	hearthkitAddExtraTickFunction(localPerfTick);
	BeginServerMonitoringOfLocalPerformanceStats();
}

BrennockLocalPerfStats *BrennockServerComm_GetLocalPerfStats(void) { return sPerfStats; }

// ---- Self-update ------------------------------------------------------------------------

static volatile LONG sSelfPatchInProgress;
static uint32_t sExeCrc;
static char sExePath[MAX_PATH];
static char sRenamedTo[MAX_PATH + 8];

// Zipped payloads above this are refused unread (the size comes from the server).
#define SELF_PATCH_MAX_BYTES (512 * 1024 * 1024)

static void selfPatchCheck(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	if (sSelfPatchInProgress)
		return;
	if (!sExeCrc) {
		fast_strcpy_s(sExePath, sizeof(sExePath), selfPath());
		sExeCrc = cryptAdler32File(sExePath);
		printLine("For brennock-server self patch, our exe name is %s, CRC is %u", sExePath, sExeCrc);
	}
	if (!sExeCrc) {
		printfColor(12, "Unable to load my exe file %s in order to CRC it for brennockserver self patch\n", sExePath);
		return;
	}
	Packet *pak = BrennockServerComm_CreatePacket(TO_BRENNOCK_SELF_PATCH_CHECK, "Checking for self patch");
	pktPutString(pak, sExePath);
	pktPutBits(pak, 32, sExeCrc);
	BrennockServerComm_SendPacket(&pak);
}

void BrennockServerComm_EnableSelfPatching(void)
{
	static volatile LONG once;
	if (InterlockedExchange(&once, 1))
		return;
	selfPatchCheck(NULL, 0, NULL);
	TimedCallback_Add(selfPatchCheck, NULL, 30.0f, "Add:SelfPatchCB");
}

// Whether the 64 hexadecimal digits of digest are listed in the setting
// (any letter case, blanks around the commas ignored).
static bool digestTrusted(const char *digest)
{
	const char *p = gSelfPatchTrustedDigests;
	while (*p) {
		while (*p == ' ' || *p == '\t' || *p == ',')
			p++;
		const char *start = p;
		while (*p && *p != ',')
			p++;
		const char *end = p;
		while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
			end--;
		if (end - start == 64 && fast_strnicmp(start, digest, 64) == 0)
			return true;
	}
	return false;
}

static void endSelfPatch(void *zipped, void *unzipped, bool renameBack)
{
	if (renameBack && sRenamedTo[0] && !MoveFile_UTF8(sRenamedTo, selfPath()))
		Errorf(1, __FILE__, __LINE__, "Self-patch: could not rename %s back to %s", sRenamedTo, selfPath());
	sRenamedTo[0] = 0;
	hkFree(zipped);
	hkFree(unzipped);
	InterlockedExchange(&sSelfPatchInProgress, 0);
}

static void restartSelf(void)
{
	system_detach(GetProcessCommandLineUTF8(), 0, 0);
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess(0);
}

static void selfPatchUnzipped(bool success, const void *src, unsigned int srcLen, void *dst, unsigned int dstCapacity,
	unsigned int producedLen, void *userData)
{
	(void)srcLen;
	(void)userData;
	if (!success || producedLen != dstCapacity) {
		Errorf(1, __FILE__, __LINE__, "Unable to unzip data during self-patch");
		endSelfPatch((void *)src, dst, true);
		return;
	}
	uint32_t words[8];
	cryptSHA256(dst, (int)producedLen, words);
	char digest[65];
	for (int i = 0; i < 8; i++)
		quick_sprintf(digest + 8 * i, 9, "%08x", words[i]);
	if (!digestTrusted(digest)) {
		printfColor(12, "Self-patch of %s refused: the received executable (SHA-256 %s) is not trusted and was not "
						"installed\n",
			selfPath(), digest);
		log_printf(LOG_ERRORS, "Self-patch of %s refused: the received executable (SHA-256 %s) is not trusted and was "
							   "not installed",
			selfPath(), digest);
		endSelfPatch((void *)src, dst, true);
		return;
	}
	FileWrapper *fw = x_fopen(selfPath(), "wb");
	if (!fw) {
		superassertf("0", "Unable to write out %s during self-patch", 1, __FILE__, __LINE__, selfPath());
		endSelfPatch((void *)src, dst, true);
		return;
	}
	x_fwrite(dst, 1, producedLen, fw);
	x_fclose(fw);
	hkFree((void *)src);
	hkFree(dst);
	printfColor(10, "About to launch patched executable and quit\n");
	if (sRestart)
		sRestart();
	else
		restartSelf();
}

static void handleSelfPatch(Packet *pak)
{
	if (InterlockedExchange(&sSelfPatchInProgress, 1))
		return;
	uint32_t zippedLen = pktGetBits(pak, 32);
	uint32_t unzippedLen = pktGetBits(pak, 32);
	// The sizes come from the server: read nothing past the packet, allocate
	// nothing a sane executable does not need.
	if (pak->error_occurred || zippedLen == 0 || unzippedLen == 0 || zippedLen > SELF_PATCH_MAX_BYTES ||
		unzippedLen > SELF_PATCH_MAX_BYTES || !pktCanGet(pak, (int)zippedLen)) {
		Errorf(1, __FILE__, __LINE__, "Self-patch refused: a payload of %u zipped and %u unzipped bytes does not fit its packet", zippedLen,
			unzippedLen);
		InterlockedExchange(&sSelfPatchInProgress, 0);
		return;
	}
	printfColor(10, "Going to do self-patch from brennockserver. First step: rename myself\n");
	const char *exe = selfPath();
	char *erase = NULL;
	estrConcatf(&erase, "erase \"%s.*\" /f /q", exe);
	for (char *c = erase; *c; c++) {
		if (*c == '/')
			*c = '\\';
	}
	runAndWait(erase);
	estrDestroy(&erase);
	sRenamedTo[0] = 0;
	for (int n = 0; n < 100; n++) {
		char to[MAX_PATH + 8];
		quick_sprintf(to, sizeof(to), "%s.%d", exe, n);
		if (MoveFile_UTF8(exe, to)) {
			fast_strcpy_s(sRenamedTo, sizeof(sRenamedTo), to);
			printLine("Renamed %s to %s", exe, to);
			break;
		}
	}
	if (!sRenamedTo[0]) {
		superassert("0",
			"Unable to rename own executable during brennock-server self-patch. Crashing so that we will get "
			"restarted, hopefully in a more stable state",
			1, __FILE__, __LINE__);
		InterlockedExchange(&sSelfPatchInProgress, 0);
		return;
	}
	void *zipped = hkMalloc(zippedLen);
	pktGetBytes(pak, (int)zippedLen, zipped);
	void *unzipped = hkMalloc(unzippedLen);
	printfColor(10, "Got %d zipped bytes, going to unzip in a thread and then self-patch and restart\n", (int)zippedLen);
	unzipDataAsync(zipped, zippedLen, unzipped, unzippedLen, selfPatchUnzipped, NULL);
}

void BrennockServerComm_SetSelfPathForTest(const char *path)
{
	fast_strcpy_s(sSelfPathOverride, sizeof(sSelfPathOverride), path ? path : "");
	sExeCrc = 0;
}
void BrennockServerComm_SetRestartForTest(void (*restart)(void)) { sRestart = restart; }
bool BrennockServerComm_SelfPatchInProgressForTest(void) { return sSelfPatchInProgress != 0; }
void BrennockServerComm_SetCommandRunnerForTest(int (*run)(const char *cmd)) { sCommandRunner = run; }

static void resetFilesForTest(void)
{
	lockComm();
	BrennockServerCommDeferredSendHandle **handles = sStartedHandles;
	sStartedHandles = NULL;
	unlockComm();
	for (int i = 0; i < eaSize(&handles); i++) {
		BrennockServerCommDeferredSendHandle *h = handles[i];
		if (h->ActiveFile && h->ActiveFile->Zipping)
			continue; // its completion still refers to it
		StructDestroy(parse_BrennockServerCommDeferredSendHandle, h);
	}
	eaDestroy(&handles);
	if (sTargetTable)
		stashTableClear(sTargetTable);
	sNextTargetId = 1;
	InterlockedExchange(&sDeferredSendsPending, 0);
	InterlockedExchange(&sSelfPatchInProgress, 0);
	sExeCrc = 0;
	TimedCallback_RemoveByFunction(selfPatchCheck);
}



