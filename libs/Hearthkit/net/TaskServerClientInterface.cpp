// The task server client (see TaskServerClientInterface.h).
#include <winsock2.h>
#include <windows.h>

#include "TaskServerClientInterface.h"

#include <stdarg.h>
#include <string.h>

#include "ThreadManager.h"
#include "earray.h"
#include "estring.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "logging.h"
#include "memorypool.h"
#include "netFileSendingMode.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "quickprintf.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "winutil.h"

#include "TaskServerClientInterface_h_ast.h"

AUTO_MEMBUDGET("Renderer");
MB_KEY("ThreadStack:taskServerCommThread");

// Link type 538: SIZE_1MEG with SLEEP_ON_FULL, RESIZE_AND_WARN and
// NO_ALERTS_ON_FULL_SEND_BUFFER.
#define TASKSERVER_LINK_TYPE 538
#define TASKSERVER_CONNECT_SECONDS 20.0f
#define TASKSERVER_FIRST_WAIT_MS 60000

char taskServerAddr[1024];
AUTO_CMD_STRING(taskServerAddr, taskServerAddr) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Sets the address of the TaskServer to connect to\n");

int gTaskServerPort = TASKSERVER_PORT_FIRST;

AUTO_COMMAND ACMD_ACCESSLEVEL(0) ACMD_FLAGS(0x14) ACMD_EXTERN_C;
void TaskServerPort(int iPort)
{
	if (iPort < TASKSERVER_PORT_FIRST || iPort > TASKSERVER_PORT_LAST) {
		Errorf(1, __FILE__, __LINE__, "Trying to set task server port to %u... legal values are %u to %u\n",
			(unsigned)iPort, (unsigned)TASKSERVER_PORT_FIRST, (unsigned)TASKSERVER_PORT_LAST + 1);
		return;
	}
	gTaskServerPort = iPort;
}

// One queued or active request.
typedef struct TaskServerThreadRequest {
	TaskClientTaskPacket packet;
	ParseTable *requestTable;
	void *requestData;
	TaskServerRequestCallback callback;
	void *userData;
} TaskServerThreadRequest;

typedef void (*TaskResponseLog)(void);

typedef struct TaskTypeRow {
	ParseTable *requestTable;
	ParseTable *responseTable;
	TaskResponseLog log;
} TaskTypeRow;

static CRITICAL_SECTION taskServerCriticalSection;
static volatile LONG sStarted;
static volatile LONG taskServerConnected;
static MemoryPool *memPoolTaskServerThreadRequest;
static TaskServerThreadRequest **sQueue; // guarded
static TaskServerThreadRequest **activeRequests; // comm thread
static char sLogName[260];
static ManagedThread *sThread;

static struct {
	NetComm *comm;
	NetLink *link;
	int64_t timerStartMs;
	int running;
} sComm;

static void lockTaskServer(void)
{
	static PerfInfoStaticData site;
	EnterCriticalSection_timed(&taskServerCriticalSection, "taskServerCriticalSection", &site);
}

static void taskLog(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	filelog_vprintfEcho(1, sLogName, fmt, args);
	va_end(args);
}

static void logShaderResponse(void) { taskLog("Client rcvd server response to TASKSERVER_TASK_COMPILE_SHADER\n"); }
static void logRemeshResponse(void) { taskLog("Client rcvd server response to TASKSERVER_TASK_REMESH_CLUSTER\n"); }

static const TaskTypeRow *taskRow(int taskType)
{
	static TaskTypeRow rows[TASKSERVER_TASK_MAX];
	rows[TASKSERVER_TASK_CONNECT_TO_SERVER] = {NULL, NULL, NULL};
	rows[TASKSERVER_TASK_COMPILE_SHADER] = {parse_ShaderCompileTaskRequestData, parse_ShaderCompileTaskResponseData,
		logShaderResponse};
	rows[TASKSERVER_TASK_REMESH_CLUSTER] = {parse_SpawnRequestData, parse_SpawnRequestData, logRemeshResponse};
	// clang-format off
	assert(taskType >= TASKSERVER_TASK_CONNECT_TO_SERVER && taskType < TASKSERVER_TASK_MAX);
	// clang-format on
	if (taskType < TASKSERVER_TASK_CONNECT_TO_SERVER || taskType >= TASKSERVER_TASK_MAX)
		return NULL;
	return &rows[taskType];
}

static void taskServerStartupInit(void)
{
	InitializeCriticalSection(&taskServerCriticalSection);
	if (!taskServerAddr[0])
		quick_sprintf(taskServerAddr, sizeof(taskServerAddr), "%s", "ZedazoDuzidu");
}
AUTO_RUN(taskServerStartupInit, 698);

int taskServerIsConnected(void) { return taskServerConnected != 0; }
const char *taskServerLogName(void) { return sLogName; }

static int64_t nowMs(void) { return (int64_t)GetTickCount(); }

// ---- The request records -----------------------------------------------------------------

static void freeRequest(TaskServerThreadRequest *req)
{
	if (req->packet.fileAttachment)
		StructFreeString(req->packet.fileAttachment);
	lockTaskServer();
	mpFree_dbg(memPoolTaskServerThreadRequest, req, __FILE__, __LINE__);
	LeaveCriticalSection_timed(&taskServerCriticalSection);
}

static void failRequest(TaskServerThreadRequest *req)
{
	if (req->callback)
		req->callback(0, &req->packet, NULL, req->userData);
	freeRequest(req);
}

// ---- The link ----------------------------------------------------------------------------

static void fileSendingError(const char *text) { taskLog("\tClient file sending layer error: %s", text); }
static void fileReceived(int cmd, const char *fileName)
{
	(void)cmd;
	taskLog("\tClient received file: %s\n", fileName);
}

static void protocolError(const char *what, int value)
{
	Errorf(1, __FILE__, __LINE__, "Task server protocol error: %s (%d)", what, value);
}

static void handleHelloReply(Packet *pak)
{
	int accepted = (int)pktGetBits(pak, 1);
	uint32_t serverVersion = pktGetBitsPacked(pak);
	if (accepted) {
		taskLog("TaskServer ready to receive requests\n");
		InterlockedExchange(&taskServerConnected, 1);
	} else {
		taskLog("Failed to connect to TaskServer, client version : %d, server version : %d\n",
			TASKSERVER_CLIENT_VERSION, (int)serverVersion);
	}
}

static void handleResponse(Packet *pak)
{
	TaskClientTaskPacket *got = (TaskClientTaskPacket *)StructCreate(parse_TaskClientTaskPacket);
	if (!ParserRecvStructSafe(parse_TaskClientTaskPacket, pak, got)) {
		protocolError("unreadable response header", 0);
		StructDestroy(parse_TaskClientTaskPacket, got);
		return;
	}
	int id = got->request_id;
	if (id < 0 || id >= eaSize(&activeRequests) || !activeRequests[id]) {
		protocolError("response to no active request", id);
		StructDestroy(parse_TaskClientTaskPacket, got);
		return;
	}
	if (got->task_type <= TASKSERVER_TASK_CONNECT_TO_SERVER || got->task_type >= TASKSERVER_TASK_MAX) {
		protocolError("response of an unknown task type", got->task_type);
		StructDestroy(parse_TaskClientTaskPacket, got);
		return;
	}
	const TaskTypeRow *row = taskRow(got->task_type);
	void *response = StructCreate(row->responseTable);
	if (!ParserRecvStructSafe(row->responseTable, pak, response)) {
		protocolError("unreadable response data", id);
		StructDestroy(row->responseTable, response);
		StructDestroy(parse_TaskClientTaskPacket, got);
		return;
	}
	int64_t attachmentSize = 0;
	if (got->fileAttachment && got->fileAttachment[0]) {
		quick_sprintf(got->fileAttachmentFull, sizeof(got->fileAttachmentFull), "%s/%s", fileTempDir(),
			got->fileAttachment);
		attachmentSize = fileSize64(got->fileAttachmentFull);
		if (attachmentSize < 0) {
			protocolError("response attachment that never arrived", id);
			StructDestroy(row->responseTable, response);
			StructDestroy(parse_TaskClientTaskPacket, got);
			return;
		}
	}
	if (pktGetBits(pak, 1)) {
		protocolError("response without its terminator", id);
		if (got->fileAttachmentFull[0])
			fileForceRemove(got->fileAttachmentFull);
		StructDestroy(row->responseTable, response);
		StructDestroy(parse_TaskClientTaskPacket, got);
		return;
	}
	TaskServerThreadRequest *req = activeRequests[id];
	activeRequests[id] = NULL;
	got->recvStats.bytesRead += attachmentSize;
	got->sendStats = req->packet.sendStats;
	row->log();
	if (req->callback)
		req->callback(1, got, response, req->userData);
	else
		StructDestroy(row->responseTable, response);
	if (got->fileAttachmentFull[0])
		fileForceRemove(got->fileAttachmentFull);
	StructDestroy(parse_TaskClientTaskPacket, got);
	freeRequest(req);
}

static void linkMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	if (linkFileSendingMode_HandlePacket(link, cmd, pak))
		return;
	if (cmd == FROM_TASKSERVER_TASK_RESPONSE)
		handleResponse(pak);
	else if (cmd == FROM_TASKSERVER_HELLO_REPLY)
		handleHelloReply(pak);
	else
		protocolError("unknown packet", cmd);
}

static void onLinkConnect(NetLink *link, void *userData)
{
	(void)userData;
	taskLog("Connected to TaskServer\n");
	Packet *pak = pktCreate(link, TO_TASKSERVER_HELLO);
	pktPutString(pak, getComputerNameUTF8());
	pktPutBitsPacked(pak, TASKSERVER_CLIENT_VERSION);
	pktSend(&pak);
}

static void onLinkDisconnect(NetLink *link, void *userData)
{
	(void)userData;
	char *reason = NULL;
	taskLog("Disconnect from server; reason %s\n", linkGetDisconnectReasonString(link, &reason));
	estrDestroy(&reason);
	InterlockedExchange(&taskServerConnected, 0);
	for (int i = eaSize(&activeRequests) - 1; i >= 0; i--) {
		TaskServerThreadRequest *req = activeRequests[i];
		if (req)
			failRequest(req);
	}
	eaDestroy(&activeRequests);
}

static void taskServerConnect(void)
{
	char error[256] = "";
	sComm.link = commConnectEx(sComm.comm, TASKSERVER_LINK_TYPE, LINK_FORCE_FLUSH, taskServerAddr, gTaskServerPort,
		linkMessage, onLinkConnect, onLinkDisconnect, 0, error, sizeof(error), __FILE__, __LINE__);
	if (!sComm.link)
		return;
	linkSetTimeout(sComm.link, 0);
	linkSetDefaultKeepAlive(sComm.link);
	linkFileSendingMode_InitSending(sComm.link);
	linkFileSendingMode_InitReceiving(sComm.link, fileSendingError);
	linkFileSendingMode_RegisterCommand(sComm.link, TASKSERVER_FILE_TRANSFER, fileTempDir(), fileReceived);
	linkNoResizeAlerts(sComm.link);
}

static void taskServerSendRequest(TaskServerThreadRequest *req)
{
	Packet *pak = pktCreate(sComm.link, TO_TASKSERVER_TASK);
	int id = eaFind(&activeRequests, NULL);
	if (id < 0) {
		id = eaSize(&activeRequests);
		eaPush(&activeRequests, req);
	} else {
		activeRequests[id] = req;
	}
	int64_t bytes = 0;
	if (req->packet.fileAttachment) {
		TaskProfileTime *clock = &req->packet.sendStats.totalTaskTime;
		clock->startTimeMarker = taskProfileReadTicks();
		taskLog("\tSending \"%s\"...\n", req->packet.fileAttachment);
		int64_t size = fileSize64(req->packet.fileAttachmentFull);
		int sent = size >= 0 && linkFileSendingMode_SendFileNow(sComm.link, TASKSERVER_FILE_TRANSFER,
									req->packet.fileAttachmentFull, req->packet.fileAttachment);
		taskLog("\tSending %s.\n", sent ? "succeeded" : "failed");
		if (sent) {
			bytes += size;
		} else {
			StructFreeString(req->packet.fileAttachment);
			req->packet.fileAttachment = NULL;
		}
		clock->totalTimeAccum += taskProfileReadTicks() - clock->startTimeMarker;
	}
	req->packet.request_id = id;
	ParserSendStructSafe(parse_TaskClientTaskPacket, pak, &req->packet);
	ParserSendStructSafe(req->requestTable, pak, req->requestData);
	pktPutBits(pak, 1, 0);
	bytes += pktGetSize(pak);
	pktSend(&pak);
	req->packet.sendStats.bytesWrite += bytes;
}

// One pass of the comm thread.
static void commPass(void)
{
	if (!sComm.running) {
		sComm.running = 1;
		sComm.comm = commCreate(100, 0);
		sComm.link = NULL;
		taskServerConnect();
		sComm.timerStartMs = nowMs();
	}
	commMonitor(sComm.comm);
	SleepEx(100, TRUE);
	if (sComm.link && (linkDisconnected(sComm.link) ||
						  (!linkConnected(sComm.link) &&
							  (float)(nowMs() - sComm.timerStartMs) > TASKSERVER_CONNECT_SECONDS * 1000.0f))) {
		InterlockedExchange(&taskServerConnected, 0);
		linkRemove_wReason(&sComm.link, "taskServerCommThread");
	}
	if (!sComm.link) {
		InterlockedExchange(&taskServerConnected, 0);
		taskServerConnect();
		sComm.timerStartMs = nowMs();
	}
	if (linkConnected(sComm.link))
		sComm.timerStartMs = nowMs();
	for (;;) {
		lockTaskServer();
		TaskServerThreadRequest *req = eaSize(&sQueue) ? eaPop(&sQueue) : NULL;
		LeaveCriticalSection_timed(&taskServerCriticalSection);
		if (!req)
			break;
		if (req->packet.task_type == TASKSERVER_TASK_CONNECT_TO_SERVER)
			freeRequest(req);
		else if (!taskServerConnected || !linkConnected(sComm.link))
			failRequest(req);
		else
			taskServerSendRequest(req);
	}
}

static DWORD WINAPI taskServerCommThread(void *arg)
{
	(void)arg;
	for (;;)
		commPass();
	return 0;
}

// ---- Queueing ----------------------------------------------------------------------------

static TaskServerThreadRequest *newRequest(int taskType, int workerVersion)
{
	TaskServerThreadRequest *req =
		(TaskServerThreadRequest *)mpAlloc_dbg(memPoolTaskServerThreadRequest, 1, __FILE__, __LINE__);
	memset(req, 0, sizeof(*req));
	req->packet.task_type = taskType;
	req->packet.worker_version = workerVersion;
	return req;
}

static void taskServerStart(void)
{
	if (sStarted)
		return;
	int started = 0;
	lockTaskServer();
	if (!sStarted) {
		started = 1;
		if (!memPoolTaskServerThreadRequest) {
			memPoolTaskServerThreadRequest = createMemoryPoolNamed("TaskServerThreadRequest");
			initMemoryPool(memPoolTaskServerThreadRequest, sizeof(TaskServerThreadRequest), 16);
			mpSetMode(memPoolTaskServerThreadRequest, MP_FLAG_MODE);
		}
		eaPush(&sQueue, newRequest(TASKSERVER_TASK_CONNECT_TO_SERVER, 0));
		quick_sprintf(sLogName, sizeof(sLogName), "TaskServer_PID%u.log", (unsigned)GetCurrentProcessId());
		sThread = tmCreateThread(taskServerCommThread, NULL, 0, -1, "taskServerCommThread");
		InterlockedExchange(&sStarted, 1);
	}
	LeaveCriticalSection_timed(&taskServerCriticalSection);
	// The starter waits for the server's acceptance; no other caller does.
	// Without one within a minute it goes on (its request then fails unless
	// the server accepts in time).
	for (int waited = 0; started && !taskServerConnected && waited < TASKSERVER_FIRST_WAIT_MS; waited += 5)
		Sleep(5);
}

void taskServerQueueRequest(int taskType, int workerVersion, const char *filePath, void *requestData,
	TaskServerRequestCallback callback, void *userData)
{
	const TaskTypeRow *row = taskRow(taskType);
	if (!row)
		return;
	taskServerStart();
	lockTaskServer();
	TaskServerThreadRequest *req = newRequest(taskType, workerVersion);
	if (filePath && filePath[0]) {
		const char *bare = strrchr(filePath, '\\');
		req->packet.fileAttachment = StructAllocString(bare ? bare + 1 : filePath);
		quick_sprintf(req->packet.fileAttachmentFull, sizeof(req->packet.fileAttachmentFull), "%s", filePath);
	}
	req->requestTable = row->requestTable;
	req->requestData = requestData;
	req->callback = callback;
	req->userData = userData;
	eaPush(&sQueue, req);
	LeaveCriticalSection_timed(&taskServerCriticalSection);
}

void taskServerRequestCompileShader(ShaderCompileTaskRequestData *requestData, int workerVersion,
	TaskServerRequestCallback callback, void *userData)
{
	taskServerQueueRequest(TASKSERVER_TASK_COMPILE_SHADER, workerVersion, NULL, requestData, callback, userData);
}

void taskServerRequestRemeshCluster(SpawnRequestData *requestData, const char *filePath,
	TaskServerRequestCallback callback, void *userData)
{
	taskServerQueueRequest(TASKSERVER_TASK_REMESH_CLUSTER, REMESHWORKERVERSION_CURRENT, filePath, requestData,
		callback, userData);
}
