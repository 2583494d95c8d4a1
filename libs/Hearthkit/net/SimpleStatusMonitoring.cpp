// Simple status monitoring (see SimpleStatusMonitoring.h).
#include "SimpleStatusMonitoring.h"

#include <string.h>

#include "BrennockServerComm.h"
#include "ResourceInfo.h"
#include "cmdparse.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "packet.h"
#include "sock.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "timedcallback.h"
#include "timing.h"
#include "utils.h"

#include "SimpleStatusMonitoring_h_ast.h"
#include "StatusReporting_h_ast.h"

#define MSG_STATUS 10
#define MSG_SHUTDOWN 11
#define MSG_CRASHED 12
#define MSG_COMMAND 12
#define MSG_LOG 13
#define MSG_COMMAND_RESULT 14
#define MSG_SERVER_LIST 10

uint8_t gSimpleStatusMonitoring_UseBrennockServer;
AUTO_CMD_INT(gSimpleStatusMonitoring_UseBrennockServer, SimpleStatusMonitoring_UseBrennockServer) ACMD_FLAGS(0x2)
	ACMD_ACCESSLEVEL(9);

// A command run in a system, waiting for its answer.
typedef struct SimpleStatusMonitoringCommand {
	int CommandID;
	CmdSlowReturnInfo slowReturnInfo;
} SimpleStatusMonitoringCommand;

static struct {
	StashTable table;                  // name -> record
	SimpleMonitoringStatus **all;      // the same records, filing order
	SimpleMonitoringStatus **preStart; // added before the start
	int flags;
	int started;
	NetListen *listen, *talbrixListen;
	TimedCallback *timer, *brennockTimer;
	int ranOnce;
	TalbrixList **talbrixes;
	ForwardedServerListFromOneMachine **forwarded;
	SimpleStatusMonitoringCommand **pending;
	int nextCommandId;
	const char **machinesAsked; // pooled
	char **waitingNames;
	SimpleStatusMonitoringBrennock brennock;
	int talbrixListenPort, talbrixConnectPort;
} s;

static uint32_t (*sNow)(void) = timeSecondsSince2000;
static void initBrennock(void);

void SimpleStatusMonitoring_SetClockForTest(uint32_t (*now)(void)) { sNow = now ? now : timeSecondsSince2000; }
void SimpleStatusMonitoring_SetTalbrixPortsForTest(int listenPort, int connectPort)
{
	s.talbrixListenPort = listenPort;
	s.talbrixConnectPort = connectPort;
}
static int talbrixListenPort(void)
{
	return s.talbrixListenPort ? s.talbrixListenPort : SIMPLESTATUSMONITORING_TALBRIX_PORT;
}
static int talbrixConnectPort(void)
{
	return s.talbrixConnectPort ? s.talbrixConnectPort : SIMPLESTATUSMONITORING_TALBRIX_PORT;
}

int DEFAULT_LATELINK_SimpleStatusMonitoring_CrashedOrGoneTimeout(SimpleMonitoringStatus *status)
{
	(void)status;
	return 30;
}

// The Brennock server client's calls, unless a test installs others.
static void brennockAnswer(BrennockProcess_FromSimpleQuery_List *list, void *userData)
{
	(void)userData;
	if (!list)
		return;
	int count = eaSize(&list->Processes);
	SimpleStatusMonitoringProcess *processes =
		(SimpleStatusMonitoringProcess *)hkCalloc(count ? count : 1, sizeof(SimpleStatusMonitoringProcess));
	for (int i = 0; i < count; i++) {
		processes[i].ProcessName = list->Processes[i]->ProcessName;
		processes[i].ProcessPath = list->Processes[i]->ProcessPath;
		processes[i].PID = list->Processes[i]->PID;
	}
	SimpleStatusMonitoring_ProcessesAnswer(list->MachineName, processes, count);
	hkFree(processes);
}

static void brennockQuery(const char *machineName)
{
	BrennockServerComm_QueryProcesses(machineName, brennockAnswer, NULL);
}

static void brennockExecute(const char *machineName, const char *commandLine)
{
	char **machines = NULL;
	eaPush(&machines, (char *)machineName);
	BrennockServerComm_ExecuteCommand(machines, commandLine);
	eaDestroy(&machines);
}

static const SimpleStatusMonitoringBrennock kBrennockServer = {brennockQuery, brennockExecute};

void SimpleStatusMonitoring_SetBrennock(const SimpleStatusMonitoringBrennock *calls)
{
	s.brennock = calls ? *calls : kBrennockServer;
}

static const char *orEmpty(const char *text) { return text ? text : ""; }

static void initBrennock(void)
{
	if (!s.brennock.queryProcesses && !s.brennock.executeCommand)
		s.brennock = kBrennockServer;
}

// ---- Records -----------------------------------------------------------------------------

static TalbrixList *findTalbrix(const char *pooledName)
{
	for (int i = 0; i < eaSize(&s.talbrixes); i++)
		if (s.talbrixes[i]->Name == pooledName)
			return s.talbrixes[i];
	return NULL;
}

// Destroyed (6): the record leaves its link and its Talbrix's list.
static int statusFixup(SimpleMonitoringStatus *status, int eventType, void *extra)
{
	(void)extra;
	if (!status || eventType != 6)
		return 1;
	if (status->link && linkGetUserData(status->link) == status)
		linkSetUserDataUnowned(status->link, NULL);
	status->link = NULL;
	if (status->MyTalbrix) {
		TalbrixList *t = findTalbrix(status->MyTalbrix);
		if (t)
			eaFindAndRemove(&t->Servers, status);
	}
	return 1;
}
AUTO_FIXUPFUNC(statusFixup, SimpleMonitoringStatus);

static void destroyRecord(SimpleMonitoringStatus *status)
{
	StructDestroy(parse_SimpleMonitoringStatus, status);
}

static void fileRecord(SimpleMonitoringStatus *status)
{
	if (stashAddPointer(s.table, status->Name, status, false))
		eaPush(&s.all, status);
}

static void removeRecord(SimpleMonitoringStatus *status)
{
	stashRemovePointer(s.table, status->Name, NULL);
	eaFindAndRemove(&s.all, status);
	destroyRecord(status);
}

SimpleMonitoringStatus *SimpleStatusMonitoring_FindStatus(const char *name)
{
	void *found = NULL;
	if (!s.table || !name || !stashFindPointer(s.table, name, &found))
		return NULL;
	return (SimpleMonitoringStatus *)found;
}

SimpleMonitoringStatus *SimpleStatusMonitoring_FindConnectedStatus(const char *name)
{
	SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(name);
	return status && status->ConnectionState == SIMPLEMONITORING_CONNECTED ? status : NULL;
}

// Equal without regard to case; an empty or missing text equals nothing.
static bool sameName(const char *a, const char *b)
{
	return a && b && *a && *b && !utils_stricmp(a, b);
}

SimpleMonitoringStatus *SimpleStatusMonitoring_FindConnectedByTypeAndShard(const char *clusterName,
	const char *shardName, GlobalType type)
{
	for (int i = 0; i < eaSize(&s.all); i++) {
		SimpleMonitoringStatus *status = s.all[i];
		if (status->ConnectionState != SIMPLEMONITORING_CONNECTED || status->status.MyType != type ||
			!sameName(status->status.MyClusterName, clusterName))
			continue;
		if (shardName && !sameName(status->status.MyShardName, shardName))
			continue;
		return status;
	}
	return NULL;
}

SimpleMonitoringStatus *SimpleStatusMonitoring_FindConnectedByType(const char *clusterName, GlobalType type)
{
	return SimpleStatusMonitoring_FindConnectedByTypeAndShard(clusterName, NULL, type);
}

const char *SimpleStatusMonitoring_GetMachineName(SimpleMonitoringStatus *status)
{
	if (!status)
		return NULL;
	if (status->status.MyMachineName && status->status.MyMachineName[0])
		return status->status.MyMachineName;
	if (status->IP)
		return makeIpStr((uint32_t)status->IP);
	return status->AssumedMachineName;
}

int SimpleStatusMonitoring_Count(void) { return eaSize(&s.all); }

// ---- Messages from the systems -----------------------------------------------------------

static void handleStatus(Packet *pak, NetLink *link)
{
	StatusReporting_Wrapper *wrapper = (StatusReporting_Wrapper *)StructCreate(parse_StatusReporting_Wrapper);
	if (!ParserRecvStructSafe(parse_StatusReporting_Wrapper, pak, wrapper) || !wrapper->MyName ||
		!wrapper->MyName[0]) {
		StructDestroy(parse_StatusReporting_Wrapper, wrapper);
		return;
	}
	uint32_t now = sNow();
	SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(wrapper->MyName);
	if (status) {
		status->ConnectionState = SIMPLEMONITORING_CONNECTED;
		status->LastActivityTime = now;
		if (status->link != link) {
			// A system that came back on a new link: the old one no longer
			// speaks for it, the new one does (its loss must reach the record).
			if (status->link && linkGetUserData(status->link) == status)
				linkSetUserDataUnowned(status->link, NULL);
			SimpleMonitoringStatus *other = (SimpleMonitoringStatus *)linkGetUserData(link);
			if (other && other != status && other->link == link)
				other->link = NULL;
			linkSetUserDataUnowned(link, status);
		}
		status->link = link;
		status->IP = (int)linkGetIp(link);
		StructDeInitVoid(parse_StatusReporting_Wrapper, &status->status);
		StructInit(parse_StatusReporting_Wrapper, &status->status);
		StructCopyVoid(parse_StatusReporting_Wrapper, wrapper, &status->status, 0, 0, 0);
	} else {
		status = (SimpleMonitoringStatus *)StructCreate(parse_SimpleMonitoringStatus);
		status->Name = StructAllocString(wrapper->MyName);
		status->ConnectionState = SIMPLEMONITORING_CONNECTED;
		status->LastActivityTime = now;
		StructCopyVoid(parse_StatusReporting_Wrapper, wrapper, &status->status, 0, 0, 0);
		fileRecord(status);
		linkSetUserDataUnowned(link, status);
		if ((s.flags & SSMFLAG_FORWARD_STATUSES_TO_TALBRIX) && wrapper->MyTalbrix && wrapper->MyTalbrix[0]) {
			const char *name = allocAddString(wrapper->MyTalbrix);
			TalbrixList *t = findTalbrix(name);
			if (!t) {
				t = (TalbrixList *)StructCreate(parse_TalbrixList);
				t->Name = name;
				eaPush(&s.talbrixes, t);
			}
			int at = 0;
			while (at < eaSize(&t->Servers) && strcmp(t->Servers[at]->Name, status->Name) < 0)
				at++;
			eaInsert(&t->Servers, status, at, false);
			status->MyTalbrix = name;
		}
	}
	StructDestroy(parse_StatusReporting_Wrapper, wrapper);
}

static void handleCrashed(Packet *pak)
{
	SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(pktGetStringTemp(pak));
	if (!status)
		return;
	status->ConnectionState = SIMPLEMONITORING_CRASHED;
	status->LastActivityTime = sNow();
}

static void handleLog(Packet *pak)
{
	StatusReporting_LogWrapper *log = (StatusReporting_LogWrapper *)StructCreate(parse_StatusReporting_LogWrapper);
	if (ParserRecvStructSafe(parse_StatusReporting_LogWrapper, pak, log)) {
		SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(log->MyName);
		if (status) {
			SimpleMonitoringStatus_Log *line =
				(SimpleMonitoringStatus_Log *)StructCreate(parse_SimpleMonitoringStatus_Log);
			line->Time = sNow();
			line->Str = StructAllocString(orEmpty(log->Log));
			eaInsert(&status->Logs, line, 0, false);
			while (eaSize(&status->Logs) > SIMPLESTATUSMONITORING_MAX_LOGS)
				StructDestroy(parse_SimpleMonitoringStatus_Log, eaPop(&status->Logs));
		}
	}
	StructDestroy(parse_StatusReporting_LogWrapper, log);
}

static void handleCommandResult(Packet *pak)
{
	int id = (int)pktGetBits(pak, 32);
	int succeeded = (int)pktGetBits(pak, 1);
	const char *text = succeeded ? pktGetStringTemp(pak) : "";
	for (int i = 0; i < eaSize(&s.pending); i++) {
		SimpleStatusMonitoringCommand *command = s.pending[i];
		if (command->CommandID != id)
			continue;
		eaRemove(&s.pending, i);
		DoSlowCmdReturn_String(succeeded, text, &command->slowReturnInfo);
		hkFree(command);
		return;
	}
}

static void systemMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	switch (cmd) {
	case MSG_STATUS:
		handleStatus(pak, link);
		break;
	case MSG_CRASHED:
		handleCrashed(pak);
		break;
	case MSG_LOG:
		handleLog(pak);
		break;
	case MSG_COMMAND_RESULT:
		handleCommandResult(pak);
		break;
	default:
		break;
	}
}

static void systemDisconnect(NetLink *link, void *userData)
{
	(void)userData;
	SimpleMonitoringStatus *status = (SimpleMonitoringStatus *)linkGetUserData(link);
	if (!status)
		return;
	linkSetUserDataUnowned(link, NULL);
	if (status->link != link && status->link)
		return;
	// The link goes in every state: a stalled record must not keep it.
	status->link = NULL;
	if (status->ConnectionState == SIMPLEMONITORING_CONNECTED) {
		status->ConnectionState = SIMPLEMONITORING_DISCONNECTED;
		status->LastActivityTime = sNow();
	}
}

// ---- Forwarded lists (the Talbrix side) --------------------------------------------------

static ForwardedServerListFromOneMachine *findForwarded(const char *pooledMachine)
{
	for (int i = 0; i < eaSize(&s.forwarded); i++)
		if (s.forwarded[i]->MachineName == pooledMachine)
			return s.forwarded[i];
	return NULL;
}

static void copyForwarded(const SimpleMonitoringStatus *from, SimpleMonitoringStatus *to)
{
	NetLink *link = to->link;
	const char *talbrix = to->MyTalbrix;
	char *name = to->Name;
	to->Name = NULL;
	to->link = NULL;
	StructResetVoid(parse_SimpleMonitoringStatus, to);
	StructCopyVoid(parse_SimpleMonitoringStatus, from, to, 0, 0, 0);
	StructFreeString(to->Name);
	to->Name = name;
	to->link = link;
	to->MyTalbrix = talbrix;
}

static void forwardedMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	if (cmd != MSG_SERVER_LIST)
		return;
	ServerListForTalbrix *list = (ServerListForTalbrix *)StructCreate(parse_ServerListForTalbrix);
	if (!ParserRecvStructSafe(parse_ServerListForTalbrix, pak, list) || !list->MyName) {
		StructDestroy(parse_ServerListForTalbrix, list);
		return;
	}
	const char *machine = allocAddString(list->MyName);
	if (!linkGetUserData(link))
		linkSetUserDataUnowned(link, (void *)machine);
	ForwardedServerListFromOneMachine *fwd = findForwarded(machine);
	if (fwd) {
		for (int i = 0; i < eaSize(&fwd->ServerNames); i++) {
			SimpleMonitoringStatus *old = SimpleStatusMonitoring_FindStatus(fwd->ServerNames[i]);
			if (old)
				removeRecord(old);
		}
	}
	for (int i = eaSize(&list->Servers) - 1; i >= 0; i--) {
		SimpleMonitoringStatus *got = list->Servers[i];
		if (!got->Name)
			continue;
		SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(got->Name);
		if (status) {
			copyForwarded(got, status);
		} else {
			status = (SimpleMonitoringStatus *)StructCreate(parse_SimpleMonitoringStatus);
			copyForwarded(got, status);
			status->Name = StructAllocString(got->Name);
			fileRecord(status);
		}
		status->MachineNameForwardedFrom = machine;
	}
	if (!fwd) {
		fwd = (ForwardedServerListFromOneMachine *)StructCreate(parse_ForwardedServerListFromOneMachine);
		fwd->MachineName = machine;
		eaPush(&s.forwarded, fwd);
	}
	eaDestroyEx(&fwd->ServerNames, StructFreeString);
	for (int i = 0; i < eaSize(&list->Servers); i++)
		if (list->Servers[i]->Name)
			eaPush(&fwd->ServerNames, StructAllocString(list->Servers[i]->Name));
	StructDestroy(parse_ServerListForTalbrix, list);
}

static void forwardedDisconnect(NetLink *link, void *userData)
{
	(void)userData;
	const char *machine = (const char *)linkGetUserData(link);
	ForwardedServerListFromOneMachine *fwd = machine ? findForwarded(machine) : NULL;
	if (!fwd)
		return;
	for (int i = 0; i < eaSize(&fwd->ServerNames); i++) {
		SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(fwd->ServerNames[i]);
		if (status) {
			status->ConnectionState = SIMPLEMONITORING_FORWARDING_LOST;
			status->LastActivityTime = sNow();
		}
	}
}

// ---- The Brennock check ------------------------------------------------------------------

// The file name without directories, cut at its first dot.
static void programName(const char *path, char *out, int size)
{
	const char *base = orEmpty(path);
	for (const char *p = base; *p; p++)
		if (*p == '/' || *p == '\\')
			base = p + 1;
	int n = 0;
	while (base[n] && base[n] != '.' && n < size - 1) {
		out[n] = base[n];
		n++;
	}
	out[n] = 0;
}

static bool silent(const SimpleMonitoringStatus *status)
{
	return status->ConnectionState == SIMPLEMONITORING_STALLED ||
		status->ConnectionState == SIMPLEMONITORING_DISCONNECTED;
}

void SimpleStatusMonitoring_ProcessesAnswer(const char *machineName, const SimpleStatusMonitoringProcess *processes,
	int count)
{
	for (int i = eaSize(&s.waitingNames) - 1; i >= 0; i--) {
		SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(s.waitingNames[i]);
		if (!status || !silent(status)) {
			StructFreeString(eaRemove(&s.waitingNames, i));
			continue;
		}
		if (utils_stricmp(orEmpty(status->status.MyMachineName), orEmpty(machineName)))
			continue;
		char mine[260], theirs[260];
		programName(status->status.MyExeName, mine, sizeof(mine));
		bool running = false;
		for (int p = 0; p < count && !running; p++) {
			if (processes[p].PID != status->status.MyPid)
				continue;
			programName(processes[p].ProcessPath && processes[p].ProcessPath[0] ? processes[p].ProcessPath
																				: processes[p].ProcessName,
				theirs, sizeof(theirs));
			running = !utils_stricmp(mine, theirs);
		}
		if (running)
			continue;
		status->ConnectionState = SIMPLEMONITORING_GONE;
		status->LastActivityTime = sNow();
		StructFreeString(eaRemove(&s.waitingNames, i));
	}
	for (int i = eaSize(&s.machinesAsked) - 1; i >= 0; i--)
		if (!utils_stricmp(s.machinesAsked[i], orEmpty(machineName)))
			eaRemove(&s.machinesAsked, i);
	if (!eaSize(&s.machinesAsked))
		eaDestroyEx(&s.waitingNames, StructFreeString);
}

static void brennockCheck(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	initBrennock();
	if (eaSize(&s.machinesAsked))
		return;
	for (int i = 0; i < eaSize(&s.all); i++) {
		SimpleMonitoringStatus *status = s.all[i];
		if (status->MachineNameForwardedFrom || !silent(status) || !status->status.MyMachineName ||
			!status->status.MyMachineName[0])
			continue;
		eaPush(&s.waitingNames, StructAllocString(status->Name));
		const char *machine = allocAddString(status->status.MyMachineName);
		if (eaFind(&s.machinesAsked, machine) < 0)
			eaPush(&s.machinesAsked, machine);
	}
	for (int i = eaSize(&s.machinesAsked) - 1; i >= 0; i--)
		s.brennock.queryProcesses(s.machinesAsked[i]);
}

// ---- The timed callback ------------------------------------------------------------------

static void sendToTalbrix(TalbrixList *t)
{
	if (!commConnectFSMForTickFunctionWithRetryingEx(&t->fsm, &t->link, "Link to talbrix", 2.0f, commDefault(),
			LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, t->Name, talbrixConnectPort(), NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL,
			NULL, __FILE__, __LINE__))
		return;
	ServerListForTalbrix list = {};
	list.MyName = (char *)getHostName();
	list.Servers = t->Servers;
	Packet *pak = pktCreate(t->link, MSG_SERVER_LIST);
	ParserSendStructSafe(parse_ServerListForTalbrix, pak, &list);
	pktSend(&pak);
}

static void timedCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	if (!s.ranOnce) {
		s.ranOnce = 1;
		if (gSimpleStatusMonitoring_UseBrennockServer)
			s.brennockTimer =
				TimedCallback_Add(brennockCheck, NULL, 10.0f, "Add:SimpleStatusMonitoring_BrennockServerCB");
	}
	uint32_t now = sNow();
	for (int i = eaSize(&s.all) - 1; i >= 0; i--) {
		SimpleMonitoringStatus *status = s.all[i];
		if (status->MachineNameForwardedFrom)
			continue;
		switch (status->ConnectionState) {
		case SIMPLEMONITORING_CONNECTED:
			if (status->LastActivityTime + SIMPLESTATUSMONITORING_STALL_SECONDS < now)
				status->ConnectionState = SIMPLEMONITORING_STALLED;
			break;
		case SIMPLEMONITORING_DISCONNECTED:
			if (s.brennockTimer && status->status.MyMachineName && status->status.MyMachineName[0])
				break;
			// fall through
		case SIMPLEMONITORING_GONE:
		case SIMPLEMONITORING_CRASHED: {
			int timeout = SimpleStatusMonitoring_CrashedOrGoneTimeout(status);
			if (timeout && status->LastActivityTime + (uint32_t)timeout < now)
				removeRecord(status);
			break;
		}
		default:
			break;
		}
	}
	if (s.flags & SSMFLAG_FORWARD_STATUSES_TO_TALBRIX)
		for (int i = 0; i < eaSize(&s.talbrixes); i++)
			sendToTalbrix(s.talbrixes[i]);
}

// ---- Commands ----------------------------------------------------------------------------

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void SimpleStatusMonitoring_Begin(int iPort, SimpleStatusMonitoringFlags eFlags ACMD_ENUM_NAMES(SimpleStatusMonitoringFlags))
{
	if (s.started)
		return;
	initBrennock();
	s.flags = (int)eFlags;
	if (!iPort)
		iPort = SIMPLESTATUSMONITORING_PORT;
	if (!s.table) {
		s.table = stashTableCreateWithStringKeys(5, StashDefault);
		resRegisterDictionaryForStashTable("SimpleMonitoringStatuses", "Other", 0, s.table,
			parse_SimpleMonitoringStatus, __FILE__, __LINE__);
	}
	for (int i = eaSize(&s.preStart) - 1; i >= 0; i--) {
		SimpleMonitoringStatus *status = s.preStart[i];
		if (SimpleStatusMonitoring_FindStatus(status->Name))
			destroyRecord(status);
		else
			fileRecord(status);
	}
	eaDestroy(&s.preStart);
	// (A test's second start keeps the listens it has.)
	if (!s.listen)
		s.listen = commListen(commDefault(), LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, iPort, systemMessage, NULL,
			systemDisconnect, 0, __FILE__, __LINE__);
	assertmsgf(s.listen, "Unable to do simpleStatusMonitoring on port %u... is a controllerTracker running on this machine?",
		(unsigned)iPort);
	s.started = 1;
	if (!s.timer)
		s.timer = TimedCallback_Add(timedCB, NULL, 1.0f, "Add:SimpleStatusMonitoring_TimedCB");
	if ((s.flags & SSMFLAG_LISTEN_FOR_FORWARDED_STATUSES_AS_TALBRIX) && !s.talbrixListen) {
		s.talbrixListen = commListen(commDefault(), LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, talbrixListenPort(),
			forwardedMessage, NULL, forwardedDisconnect, 0, __FILE__, __LINE__);
		assertmsgf(s.talbrixListen, "Unable to do forward-to-talbrix monitoring on port %u..",
			(unsigned)talbrixListenPort());
	}
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x14) ACMD_EXTERN_C
	ACMD_COMMENT("won't do anything after simpleStatusReporting is already going");
void AddSimpleMonitoree(const char *pName, const char *pMachineName, const char *pRestartingCommand)
{
	if (s.started || !pName || !pName[0])
		return;
	SimpleMonitoringStatus *status = (SimpleMonitoringStatus *)StructCreate(parse_SimpleMonitoringStatus);
	status->Name = StructAllocString(pName);
	status->status.MyName = StructAllocString(pName);
	status->ConnectionState = SIMPLEMONITORING_CONNECTED;
	status->LastActivityTime = 0;
	status->AssumedMachineName = StructAllocString(orEmpty(pMachineName));
	status->status.status.RestartingCommand = StructAllocString(orEmpty(pRestartingCommand));
	eaPush(&s.preStart, status);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
const char *SimpleStatusMonitoring_TellSystemToShutDown(const char *pSystemName)
{
	SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(pSystemName);
	if (!status)
		return "Unkown system";
	if (!status->link)
		return "System disconnected";
	Packet *pak = pktCreate(status->link, MSG_SHUTDOWN);
	pktSend(&pak);
	return "Shutdown packet sent";
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
const char *SimpleStatusMonitoring_RestartSystem(const char *pName)
{
	SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(pName);
	if (!status)
		return "Unkown system";
	if (status->ConnectionState == SIMPLEMONITORING_CONNECTED)
		return "Can't restart... it's already running";
	const char *command = status->status.status.RestartingCommand;
	if (!command || !command[0])
		return "No restarting command... don't know how";
	const char *machine = SimpleStatusMonitoring_GetMachineName(status);
	if (!machine || !machine[0])
		return "No IP or machine name for that system";
	initBrennock();
	s.brennock.executeCommand(machine, command);
	return "Restarting command sent";
}

AUTO_COMMAND ACMD_ACCESSLEVEL(1) ACMD_EXTERN_C
	ACMD_COMMENT("note that the access level is checked on the other side as well, so someone with AL 1 can access this command\nand try to send an AL 4 command, but it will fail over there");
const char *SendCommandToSimpleStatusMonitoree(CmdContext *context, const char *pSystemName,
	const char *pCommandString)
{
	SimpleMonitoringStatus *status = SimpleStatusMonitoring_FindStatus(pSystemName);
	if (!status || !status->link)
		return "FAIL: Unknown or disconnected system";
	int id = s.nextCommandId ? s.nextCommandId : 1;
	s.nextCommandId = id + 1 ? id + 1 : 1;
	const char *caller = context ? context->caller_info : NULL;
	if (!caller || !strcmp(caller, "unauth"))
		caller = "";
	Packet *pak = pktCreate(status->link, MSG_COMMAND);
	pktPutBits(pak, 32, (uint32_t)id);
	pktPutBits(pak, 32, (uint32_t)(context ? context->access_level : 0));
	pktPutString(pak, caller);
	pktPutString(pak, orEmpty(pCommandString));
	pktSend(&pak);
	if (context) {
		SimpleStatusMonitoringCommand *command =
			(SimpleStatusMonitoringCommand *)hkCalloc(1, sizeof(SimpleStatusMonitoringCommand));
		command->CommandID = id;
		context->slowReturnInfo.bDoingSlowReturn |= 1;
		command->slowReturnInfo = context->slowReturnInfo;
		eaPush(&s.pending, command);
	}
	return "You should never see this";
}

// ---- Test support ------------------------------------------------------------------------

void SimpleStatusMonitoring_ResetForTest(void)
{
	// The listens, the table and the timer stay (a listen is never closed):
	// the records and everything about them go, and a new start may follow.
	for (int i = 0; i < eaSize(&s.talbrixes); i++) {
		commConnectFSMDestroy(&s.talbrixes[i]->fsm);
		linkRemove_wReason(&s.talbrixes[i]->link, "SimpleStatusMonitoring_ResetForTest");
		eaDestroy(&s.talbrixes[i]->Servers);
		StructDestroy(parse_TalbrixList, s.talbrixes[i]);
	}
	eaDestroy(&s.talbrixes);
	for (int i = 0; i < eaSize(&s.all); i++)
		s.all[i]->MyTalbrix = NULL;
	while (eaSize(&s.all))
		removeRecord(s.all[0]);
	for (int i = 0; i < eaSize(&s.preStart); i++)
		StructDestroy(parse_SimpleMonitoringStatus, s.preStart[i]);
	eaDestroy(&s.preStart);
	for (int i = 0; i < eaSize(&s.forwarded); i++)
		StructDestroy(parse_ForwardedServerListFromOneMachine, s.forwarded[i]);
	eaDestroy(&s.forwarded);
	for (int i = 0; i < eaSize(&s.pending); i++)
		hkFree(s.pending[i]);
	eaDestroy(&s.pending);
	eaDestroy(&s.machinesAsked);
	eaDestroyEx(&s.waitingNames, StructFreeString);
	if (s.brennockTimer)
		TimedCallback_Remove(s.brennockTimer);
	s.brennockTimer = NULL;
	s.ranOnce = 0;
	s.nextCommandId = 0;
	s.started = 0;
}

void SimpleStatusMonitoring_SetFlagsForTest(int flags) { s.flags = flags; }
