// The RPC manager and its crash recovery (see VeldaneRPCManager.h).
#include <winsock2.h>
#include <windows.h>

#include "VeldaneRPCManager.h"

#include <stdarg.h>
#include <string.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ThreadManager.h"
#include "VeldaneRPCLogging.h"
#include "VeldaneRPCPacket.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "logging.h"
#include "memtrack.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "rand.h"
#include "sock.h"
#include "stashtable.h"
#include "structdefines.h"
#include "structNetSafe.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"

#include "VeldaneRPCManager_h_ast.h"
#include "VeldaneRPCManager_h_enums.h"
#include "VeldaneRPC_h_ast.h"

AUTO_CMD_INT(gVeldaneRPCConnectionDropRate, VeldaneRPCConnectionDropRate) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("(debugging only)\nif non-zero, then randomly drop the net connection from all veldaneRPCManagers "
				 "this percent of the time\n");
int gVeldaneRPCConnectionDropRate;
// Nonzero sends every manager log line to the console, whatever its level. What reaches the log
// file still depends on the category's logging level.
AUTO_CMD_INT(gVerboseRPCManagerPrintfs, VerboseRPCManagerPrintfs) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9);
int gVerboseRPCManagerPrintfs;

// Turns null into an empty string, so that names which may not be set yet can go straight to a
// "%s".
static const char *orEmpty(const char *text) { return text ? text : ""; }
static const char *stateName(int state) { return orEmpty(StaticDefineIntRevLookup(VeldaneRPCStateEnum, state)); }

// The table and the array hold the same managers: the table finds one by global name, the array
// gives a stable order for ticking and printing. Neither has a lock; the lookup and create
// functions insist on the main thread instead.
static StashTable sManagersByName;
static VeldaneRPCManager **sManagers; // creation order
static DWORD siMainThreadID;
// Set from outside through VeldaneRPCManager_SetRetryDelayFn. It may stay null, so it is tested
// before the call.
static void (*sSetRetryDelay)(VeldaneRPCLink *link, int seconds);

void VeldaneRPCManager_SetRetryDelayFn(void (*fn)(VeldaneRPCLink *link, int seconds)) { sSetRetryDelay = fn; }

// The main thread: the registry's, else the first caller's.
static int onMainThread(void)
{
	// The ID is looked up once and then kept. If the thread registry has no main thread at that
	// moment, whichever thread asks first counts as the main one from then on, so the first call
	// must come from the right thread.
	if (!siMainThreadID) {
		ManagedThread *main = tmGetMainThread();
		siMainThreadID = main ? tmGetThreadId(main) : GetCurrentThreadId();
	}
	return GetCurrentThreadId() == siMainThreadID;
}
// Yields 1 on the main thread. Elsewhere it raises the assert and then yields 0, so a caller still
// has to test the result and leave, for the case where execution goes on after the assert.
#define CHECK_MAIN_THREAD(op)                                                                                          \
	(onMainThread() ||                                                                                                 \
		(assertmsg(GetCurrentThreadId() == siMainThreadID, op " can only be called from the main thread"), 0))

// pktSend wants the address of a packet pointer; this wrapper gives it that of its own parameter.
// Callers must treat the packet as gone afterwards.
static void sendPacket(Packet *pak) { pktSend(&pak); }

// ---- Logging and state ------------------------------------------------------------------

void VeldaneRPCManager_Log(VeldaneRPCManager *manager, int level, const char *format, ...)
{
	// Two outputs are decided separately. With an allowed level of 1, a level 2 message is dropped
	// unless the verbose switch is on, and then it goes to the console only; a level 1 message is
	// logged in both cases. Leaving before the formatting keeps dropped messages cheap.
	int allowed = VeldaneRPC_GetLoggingLevel(RPCLOGGINGCATEGORY_MANAGERSTATE);
	if (level > allowed && !gVerboseRPCManagerPrintfs)
		return;
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	if (gVerboseRPCManagerPrintfs)
		printf_timed("RPCManager %s: %s\n", orEmpty(manager->LinkGlobalName), orEmpty(text));
	if (level <= allowed)
		log_printf(LOG_VELDANERPC, "%s", orEmpty(text));
	estrDestroy(&text);
}

void VeldaneRPCManager_SetState(VeldaneRPCManager *manager, VeldaneRPCState state, const char *because)
{
	// Setting the current state again does nothing, so TimeEnteredState keeps the moment of the
	// real change. Tick relies on this: it sets DISCONNECTED on each pass while the link is down
	// without flooding the log.
	if (manager->publicManager.State == state)
		return;
	manager->publicManager.State = state;
	manager->publicManager.TimeEnteredState = (int)VeldaneRPC_Now();
	VeldaneRPCManager_Log(manager, 1, "Changed to state %s because %s", stateName(state), orEmpty(because));
}

static void closeLink(VeldaneRPCManager *manager, NetLink *link, const char *reason)
{
	// linkFlushAndClose works through the address of a link pointer. When the owner's own pointer
	// holds this link, that address is passed so the owner's pointer takes part in the close;
	// otherwise a local copy serves.
	if (manager->LinkHolder && *manager->LinkHolder == link)
		linkFlushAndClose(manager->LinkHolder, reason);
	else {
		NetLink *held = link;
		linkFlushAndClose(&held, reason);
	}
}

// Raises an alert in every case, but closes the connection only when a link is given. With a null
// link the connection stays up. The state is not changed here: the next Tick notices the closed
// link and moves to DISCONNECTED, from where the handshake starts over.
void VeldaneRPCManager_Disconnect(VeldaneRPCManager *manager, NetLink *link, const char *alertKey, const char *format,
	...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrPrintfv(&text, format, args);
	va_end(args);
	ErrorOrCriticalAlert(alertKey, __FILE__, __LINE__, "VeldaneRPCManager %s had a serious and unexpected error: %s",
		orEmpty(manager->LinkGlobalName), orEmpty(text));
	if (link) {
		VeldaneRPCManager_Log(manager, 1, "Manager %s going to disconnect its link because: %s",
			orEmpty(manager->LinkGlobalName), orEmpty(text));
		closeLink(manager, link, "VeldaneRPCManager_Disconnect");
	} else
		VeldaneRPCManager_Log(manager, 1, "Manager %s got a serious and unexpected error: %s",
			orEmpty(manager->LinkGlobalName), orEmpty(text));
	estrDestroy(&text);
}

// ---- Registry ---------------------------------------------------------------------------

VeldaneRPCManager *VeldaneRPCManager_Find(const char *name)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_Find"))
		return NULL;
	// An unknown name, a null name and a registry that does not exist yet all give null; nothing
	// is created here.
	void *found = NULL;
	if (!sManagersByName || !name || !stashFindPointer(sManagersByName, name, &found))
		return NULL;
	return (VeldaneRPCManager *)found;
}

static void queueResponseHook(VeldaneRPCManager *manager, VeldaneRPCResponse *response, const char *via)
{
	VeldaneRPCManager_QueueResponse(manager, response, via);
}

// Must run on the main thread and after the program's RPC name is set, since the handshake sends
// that name. When the manager already exists it is returned as it is, and the listen and caller
// arguments are ignored.
VeldaneRPCManager *VeldaneRPCManager_FindOrCreateEx(const char *name, VeldaneRPCListen *listen, const char *callerFile,
	int callerLine)
{
	if (!VeldaneRPC_CheckNameIsSet("VeldaneRPCManager_FindOrCreateEx") ||
		!CHECK_MAIN_THREAD("VeldaneRPCManager_FindOrCreate"))
		return NULL;
	void *found = NULL;
	if (sManagersByName && stashFindPointer(sManagersByName, name, &found))
		return (VeldaneRPCManager *)found;
	VeldaneRPCManager *m = (VeldaneRPCManager *)StructCreate(parse_VeldaneRPCManager);
	m->LinkGlobalName = StructAllocString(orEmpty(name));
	m->publicManager.Name = StructAllocString(orEmpty(name));
	// The start time in seconds serves as the identity of this run. A program that restarts gets
	// another number, which is how the peer tells a restart from a mere reconnect.
	m->SessionID = (int)VeldaneRPC_Now();
	// Numbering starts at 1, so 0 can mean "nothing sent" in a status update and "nothing begun"
	// in siHighestRequestIDBegunProcessing.
	m->siNextRequestID = 1;
	m->Listen = listen;
	InitializeCriticalSection(&m->sCritSec);
	// These four lists are kept by key, and other code counts on it: lookups go by ID or time, and
	// element 0 must be the lowest key when timeouts are checked and when waiting requests are
	// released. Adding an element whose key is present fails.
	eaIndexedEnable(&m->SentRequests, parse_VeldaneRPCCachedRequest);
	eaIndexedEnable(&m->SentResponses, parse_VeldaneRPCResponse);
	eaIndexedEnable(&m->OutOfOrderRequests, parse_VeldaneRPCRequest);
	eaIndexedEnable(&m->RequestsThatMightTimeout, parse_VeldaneRPCRequestsThatWillTimeoutAtAGivenTime);
	// One-time setup, done with the first manager: the table, the hook through which the rest of
	// the RPC code hands in responses, the per-frame tick and the listing of managers as a
	// resource dictionary. Doing it again per manager would register the tick more than once.
	if (!sManagersByName) {
		sManagersByName = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
		VeldaneRPC_SetManagerQueue(queueResponseHook);
		hearthkitAddExtraTickFunction(VeldaneRPCManager_TickAll);
		resRegisterDictionaryForStashTable("VeldaneRPCManagers", "Other", 0, sManagersByName,
			parse_VeldaneRPCManager_Public, __FILE__, __LINE__);
	}
	stashAddPointer(sManagersByName, m->LinkGlobalName, m, false);
	eaPush(&sManagers, m);
	VeldaneRPCManager_Log(m, 1, "Created. VeldaneRPCManager_FindOrCreate called from %s(%d)", orEmpty(callerFile),
		callerLine);
	return m;
}

void VeldaneRPCManager_GetAllCurrentManagers(VeldaneRPCManager ***managers)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_GetAllCurrentManagers"))
		return;
	// Appends to the caller's array without clearing it. The entries are the live managers, not
	// copies, so the caller may destroy the array but not what it points to.
	for (int i = 0; i < eaSize(&sManagers); i++)
		eaPush(managers, sManagers[i]);
}

// 0 means no limit. The limit is applied by Tick only while the link is down, since a connected
// manager empties the whole unsent list on each tick.
void VeldaneRPCManager_SetMaxUnsentRequests(VeldaneRPCManager *manager, int n) { manager->MaxUnsentRequests = n; }

// ---- Statistics -------------------------------------------------------------------------

VeldaneRPCStats_PerManager *VeldaneRPCStats_GetForManager(VeldaneRPCManager *manager)
{
	// Statistics are created on first use, so a manager that has carried no traffic has a null
	// Stats pointer. Code that wants them must come through here.
	if (!manager->publicManager.Stats)
		manager->publicManager.Stats = VeldaneRPCStats_Create();
	return manager->publicManager.Stats;
}

void VeldaneRPCStats_RequestReceived(VeldaneRPCManager *manager, VeldaneRPCRequest *request, int packetSize)
{
	VeldaneRPCStats_RecordRequest(VeldaneRPCStats_GetForManager(manager), request, packetSize);
}

void VeldaneRPCStats_ResponseSent(VeldaneRPCManager *manager, VeldaneRPCResponse *response, int packetSize)
{
	VeldaneRPCStats_RecordResponse(VeldaneRPCStats_GetForManager(manager), response, packetSize, VeldaneRPC_Now());
}

// ---- Failing calls locally --------------------------------------------------------------

static void destroyCached(VeldaneRPCCachedRequest *cached)
{
	if (!cached)
		return;
	// The request has its own destroy function, so it goes first and its pointer is cleared;
	// otherwise StructDestroy would find it in the cached struct and free it a second time.
	VeldaneRPCRequest_Destroy(cached->Request);
	cached->Request = NULL;
	StructDestroy(parse_VeldaneRPCCachedRequest, cached);
}

// Calls the callback with a response carrying one fatal error, then
// destroys the response (not the cached request).
static void answerWithError(VeldaneRPCCachedRequest *cached, int code, const char *details)
{
	// Without a callback nobody would see the error, so no response is built. The callback only
	// borrows the response, which is destroyed as soon as it returns; a callback that needs the
	// contents later must copy them.
	if (!cached->Callback)
		return;
	VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(cached->Request);
	response->RequestID = cached->ID;
	VeldaneRPCResponse_AddFatalError(response, code, details ? "%s" : NULL, details);
	cached->Callback(response, cached->UserData);
	VeldaneRPCResponse_Destroy(response);
}

// Consumes the cached request, which the caller must already have taken out of its list. wasSent
// picks the error code, and it matters to the calling program: a request that was never sent
// surely did not run, while one that was sent may have.
static void failWithTimeout(VeldaneRPCCachedRequest *cached, int wasSent)
{
	VeldaneRPC_LogRequest(1, "RequestTimedOut", cached->Request);
	answerWithError(cached, wasSent ? RPCERROR_TIMEOUT__REQUEST_WAS_SENT : RPCERROR_TIMEOUT__REQUEST_NOT_SENT,
		wasSent ? "Request timed out, it was sent to the remote server at least once, we don't know if it ever "
				  "actually got there"
				: "Request timed out, the remote server was never connected");
	destroyCached(cached);
}

static void checkSentRequestsForTimeout(VeldaneRPCManager *m)
{
	uint32_t now = VeldaneRPC_Now();
	// Entries are sorted by time, so the loop can stop at the first one still in the future. With
	// entries for 1030, 1031 and 1040 and a clock of 1031, the first two are handled and the third
	// stays.
	while (eaSize(&m->RequestsThatMightTimeout) && (uint32_t)m->RequestsThatMightTimeout[0]->Time <= now) {
		VeldaneRPCRequestsThatWillTimeoutAtAGivenTime *entry =
			(VeldaneRPCRequestsThatWillTimeoutAtAGivenTime *)eaRemove(&m->RequestsThatMightTimeout, 0);
		for (int i = 0; i < ea64Size(&entry->IDs); i++) {
			// An answered request is removed from SentRequests but its ID stays in the timeout
			// entry, so a miss here is the normal case and simply means there is nothing left to
			// fail.
			VeldaneRPCCachedRequest *cached = eaIndexedRemoveUsingInt(&m->SentRequests, entry->IDs[i]);
			if (cached)
				failWithTimeout(cached, 1);
		}
		StructDestroy(parse_VeldaneRPCRequestsThatWillTimeoutAtAGivenTime, entry);
	}
}

static void checkUnsentRequestsForTimeout(VeldaneRPCManager *m)
{
	uint32_t now = VeldaneRPC_Now();
	// The clock counts whole seconds, so a second pass within the same second could find nothing
	// that the first did not. This spares a walk over the list under the lock on every tick.
	if ((uint32_t)m->LastCheckUnsentRequestsForTimeoutTime == now)
		return;
	m->LastCheckUnsentRequestsForTimeoutTime = (int)now;
	// Expired requests are first moved to a private list and failed after the lock is released.
	// Their callbacks are foreign code, and other threads that submit requests should not have to
	// wait for them.
	VeldaneRPCCachedRequest **expired = NULL;
	EnterCriticalSection(&m->sCritSec);
	for (int i = 0; i < eaSize(&m->UnsentRequests); i++) {
		// By now Timeout is a point in time, not a duration: VeldaneRPCManager_SubmitRequest added
		// the clock to it. 0 means the request waits without end.
		int timeout = m->UnsentRequests[i]->Request->settings.Timeout;
		if (timeout && (uint32_t)timeout <= now) {
			eaPush(&expired, m->UnsentRequests[i]);
			eaRemove(&m->UnsentRequests, i);
			// Removing an element shifts the next one into this place, so the index steps back to
			// look at it.
			i--;
		}
	}
	LeaveCriticalSection(&m->sCritSec);
	for (int i = 0; i < eaSize(&expired); i++)
		failWithTimeout(expired[i], 0);
	eaDestroy(&expired);
}

static void failExcessUnsentRequests(VeldaneRPCManager *m)
{
	EnterCriticalSection(&m->sCritSec);
	// The oldest requests go first, since new ones are added at the end. With a limit of 3 and 5
	// unsent requests, the two at the front are failed and the three newest remain.
	while (eaSize(&m->UnsentRequests) > m->MaxUnsentRequests) {
		VeldaneRPCCachedRequest *cached = (VeldaneRPCCachedRequest *)eaRemove(&m->UnsentRequests, 0);
		VeldaneRPCManager_Log(m, 1, "Had more than %d unsent requests, failing the oldest one (%s)",
			m->MaxUnsentRequests, orEmpty(cached->Request->CommandName));
		VeldaneRPC_LogRequest(1, "TooManyUnsentRequests_Failing", cached->Request);
		char text[96];
		quick_sprintf(text, sizeof(text), "Had more than %d unsent requests", m->MaxUnsentRequests);
		answerWithError(cached, RPCERROR_TOO_MANY_UNSENT_REQUESTS, text);
		destroyCached(cached);
	}
	LeaveCriticalSection(&m->sCritSec);
}

// ---- Sending ----------------------------------------------------------------------------

static void sendRequest(NetLink *link, VeldaneRPCRequest *request)
{
	Packet *pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_REQUEST);
	VeldaneRPCRequest_PutInPacket(request, pak);
	sendPacket(pak);
}

static int sendResponse(NetLink *link, VeldaneRPCResponse *response)
{
	Packet *pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_RESPONSE);
	VeldaneRPCResponse_PutInPacket(response, pak);
	// The size is wanted for the statistics and has to be read before sending, because the packet
	// must not be touched afterwards.
	int size = pktGetSize(pak);
	sendPacket(pak);
	return size;
}

static void sendId(NetLink *link, int subCommand, int64_t id)
{
	Packet *pak = VeldaneRPC_CreatePacket(link, subCommand);
	pktPutBits64(pak, 64, (uint64_t)id);
	sendPacket(pak);
}

// Tells the peer what it should have by now, so that it can ask for whatever got lost. The other
// side of this exchange is VeldaneRPCManager_HandleStatusUpdate. Packets lost with a dropped link
// are recovered through this, as a reconnect does not resend anything by itself.
void VeldaneRPCManager_SendStatusUpdate(VeldaneRPCManager *m, NetLink *link)
{
	VeldaneRPCManagerStatus status = {};
	status.MySessionID = m->SessionID;
	// siNextRequestID is the next free number, so the last one used is one below it. Before the
	// first request this gives 0.
	status.siHighestSentRequestID = m->siNextRequestID - 1;
	for (int i = 0; i < eaSize(&m->SentResponses); i++)
		ea64Push(&status.SentButUnacknowledgedResponseIDs, m->SentResponses[i]->RequestID);
	Packet *pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_STATUS_UPDATE);
	ParserSendStructSafe(parse_VeldaneRPCManagerStatus, pak, &status);
	sendPacket(pak);
	ea64Destroy(&status.SentButUnacknowledgedResponseIDs);
}

// ---- Submitting and queueing (any thread) ------------------------------------------------

void VeldaneRPCManager_SubmitRequest(VeldaneRPCManager *manager, VeldaneRPCRequest *request,
	VeldaneRPCResponseCB callback, void *userData)
{
	if (!manager || !request) {
		VeldaneRPCRequest_Destroy(request);
		return;
	}
	VeldaneRPCCachedRequest *cached = (VeldaneRPCCachedRequest *)StructCreate(parse_VeldaneRPCCachedRequest);
	cached->Request = request;
	cached->Callback = callback;
	cached->UserData = userData;
	VeldaneRPC_LogRequest(1, "RequestSubmitted", request);
	// Turns the duration into a point in time, once. A timeout of 30 submitted at second 1000
	// becomes 1030, while 0 stays 0 and means no timeout. A request that is put back into the
	// unsent list after a crash keeps its original deadline.
	if (request->settings.Timeout)
		request->settings.Timeout += (int)VeldaneRPC_Now();
	EnterCriticalSection(&manager->sCritSec);
	eaPush(&manager->UnsentRequests, cached);
	LeaveCriticalSection(&manager->sCritSec);
}

// Takes ownership of the response and may be called from any thread. tickConnected sends it later.
void VeldaneRPCManager_QueueResponse(VeldaneRPCManager *manager, VeldaneRPCResponse *response, const char *via)
{
	VeldaneRPCManager_Log(manager, 2, "Response reported for %I64d(%s) via: %s", response->RequestID,
		orEmpty(response->CommandName), orEmpty(via));
	EnterCriticalSection(&manager->sCritSec);
	// Compares the peer's run at the time of the request with its run now. If a request came from
	// session 100 and the peer has since restarted as session 250, the new program knows nothing
	// of it and the answer is dropped. The test is made under the lock because HandleRemoteCrash
	// changes RemoteSessionID under the same lock.
	if (response->returnAddress.MyManagerRemoteSessionID == manager->RemoteSessionID) {
		if (!manager->ResponseFile)
			manager->ResponseFile =
				VeldaneRPCPersist_CreateResponsePersister(manager->LinkGlobalName, (uint32_t)manager->RemoteSessionID);
		// Written to disk before it is queued for sending, so that if this program dies, the next
		// run can still find the result and hand it over during crash recovery.
		VeldaneRPCPersist_PersistResponse(manager->ResponseFile, response, response->RequestID);
		eaPush(&manager->UnsentResponses, response);
		LeaveCriticalSection(&manager->sCritSec);
		VeldaneRPC_LogResponse(0, 0, "ResponseQueued", response);
	} else {
		LeaveCriticalSection(&manager->sCritSec);
		VeldaneRPC_LogResponse(0, 1, "NonmatchingSessionID", response);
		VeldaneRPCResponse_Destroy(response);
	}
}

// ---- Executing received requests ---------------------------------------------------------

static void issueRequest(VeldaneRPCManager *m, VeldaneRPCRequest *request, const char *why)
{
	VeldaneRPCManager_Log(m, 2, "Issuing request %I64d because: %s", request->RequestID, orEmpty(why));
	if (!m->HighestIDFile)
		m->HighestIDFile = VeldaneRPCPersist_CreateIDPersister(m->LinkGlobalName, (uint32_t)m->RemoteSessionID,
			"HighestRequestIDProcessed");
	// The ID goes to disk before the command runs. If the command brings the program down, the
	// next run sees that this request had begun and reports it as interrupted; written afterwards,
	// the request would look untouched and would be executed a second time.
	VeldaneRPCPersist_Flush(m->HighestIDFile, request->RequestID);
	m->siHighestRequestIDBegunProcessing++;
	request->Manager = m;
	VeldaneRPCResponse *response = VeldaneRPC_ExecuteRequest(request);
	// An immediate result ends the request's life here. Without one the request is left alive, and
	// its answer has to arrive later through VeldaneRPCManager_QueueResponse.
	if (response) {
		VeldaneRPCManager_QueueResponse(m, response, "Immediate return from cmdParse");
		VeldaneRPCRequest_Destroy(request);
	}
}

// Takes ownership of the request on every path. Requests run strictly in ID order, which is what
// makes a single number enough to describe progress.
void VeldaneRPCManager_HandleReceivedRequest(VeldaneRPCManager *m, VeldaneRPCRequest *request, NetLink *link,
	int packetSize)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleReceivedRequest")) {
		VeldaneRPCRequest_Destroy(request);
		return;
	}
	int64_t h = m->siHighestRequestIDBegunProcessing;
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_MANAGER_WRONG_STATE",
			"Received a request while in state %s, this should be impossible", stateName(m->publicManager.State));
		VeldaneRPCRequest_Destroy(request);
		return;
	}
	// The answer may be ready much later, so the request carries the manager and the peer's
	// session along. VeldaneRPCManager_QueueResponse compares that session to weed out answers for
	// a peer that is gone.
	request->returnAddress.Manager = m;
	request->returnAddress.MyManagerRemoteSessionID = m->RemoteSessionID;
	// With h at 4, request 5 runs at once, request 7 is kept until 6 has run, and request 4 means
	// the two sides disagree about the numbering, so the link is dropped. Kept requests are
	// released by tickConnected.
	if (request->RequestID == h + 1) {
		VeldaneRPC_LogRequest(0, "RequestReceived", request);
		VeldaneRPCStats_RequestReceived(m, request, packetSize);
		issueRequest(m, request, "Received over net link");
	} else if (request->RequestID > h + 1) {
		if (eaIndexedFindUsingInt(&m->OutOfOrderRequests, request->RequestID) >= 0) {
			VeldaneRPCManager_Log(m, 1, "Got out-of-order request %I64d, already had it in our list",
				request->RequestID);
			VeldaneRPCRequest_Destroy(request);
		} else {
			VeldaneRPC_LogRequest(0, "RequestReceived", request);
			VeldaneRPCStats_RequestReceived(m, request, packetSize);
			VeldaneRPCManager_Log(m, 1, "Got out-of-order request %I64d, added it to our list", request->RequestID);
			eaIndexedAdd(&m->OutOfOrderRequests, request);
		}
	} else {
		VeldaneRPCManager_Disconnect(m, link, "VELDANERPCMANAGER_COMMAND_CORRUPTION",
			"Manager %s Got a command ID (%I64d) that is lower than expected (%I64d), something is fatally wrong",
			orEmpty(m->LinkGlobalName), request->RequestID, h);
		VeldaneRPCRequest_Destroy(request);
	}
}

// ---- Responses, receipts, status, resends ------------------------------------------------

void VeldaneRPCManager_HandleReceivedResponse(VeldaneRPCManager *m, VeldaneRPCResponse *response, NetLink *link)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleReceivedResponse")) {
		VeldaneRPCResponse_Destroy(response);
		return;
	}
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_MANAGER_WRONG_STATE",
			"Received a response while in state %s, this should be impossible", stateName(m->publicManager.State));
		VeldaneRPCResponse_Destroy(response);
		return;
	}
	int64_t id = response->RequestID;
	// Removing the request before its callback runs means each request is answered at most once. A
	// response whose request is no longer there, for example because it timed out, is not passed
	// on.
	VeldaneRPCCachedRequest *cached = eaIndexedRemoveUsingInt(&m->SentRequests, id);
	if (cached) {
		VeldaneRPC_AlertNewNonFatalErrors(response);
		VeldaneRPC_LogResponse(1, 0, "ResponseReceived", response);
		if (cached->Callback)
			cached->Callback(response, cached->UserData);
		destroyCached(cached);
		VeldaneRPCManager_Log(m, 2, "Received response %I64d, processed it", id);
	}
	// The receipt goes out even for a response that was not wanted any more. The peer keeps a
	// response until it gets one, and would otherwise list it again in each status update.
	sendId(link, VELDANERPCPACKET_RESPONSE_RECEIPT, id);
	VeldaneRPCManager_Log(m, 2, "Sent response receipt %I64d", id);
	VeldaneRPCResponse_Destroy(response);
}

void VeldaneRPCManager_HandleResponseReceipt(VeldaneRPCManager *m, Packet *pak)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleResponseReceipt"))
		return;
	int64_t id = (int64_t)pktGetBits64(pak, 64);
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED) {
		VeldaneRPCManager_Disconnect(m, pktGetLink(pak), "RPC_MANAGER_WRONG_STATE",
			"Got a response receipt while in state %s, this should be impossible", stateName(m->publicManager.State));
		return;
	}
	// A receipt can arrive twice, as one is also sent in answer to a status update. An ID that is
	// already gone is therefore only logged.
	VeldaneRPCResponse *response = eaIndexedRemoveUsingInt(&m->SentResponses, id);
	if (response) {
		VeldaneRPCManager_Log(m, 2, "Got response receipt for %I64d, will remove it from our list entirely", id);
		VeldaneRPCResponse_Destroy(response);
	} else
		VeldaneRPCManager_Log(m, 2, "Got response receipt for %I64d, but we've already removed it", id);
}

void VeldaneRPCManager_HandleStatusUpdate(VeldaneRPCManager *m, Packet *pak, NetLink *link)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleStatusUpdate"))
		return;
	int64_t h = m->siHighestRequestIDBegunProcessing;
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_MANAGER_WRONG_STATE",
			"Got a status update while in state %s, this should be impossible", stateName(m->publicManager.State));
		return;
	}
	VeldaneRPCManagerStatus *status = (VeldaneRPCManagerStatus *)StructCreate(parse_VeldaneRPCManagerStatus);
	ParserRecvStructSafe(parse_VeldaneRPCManagerStatus, pak, status);
	// The status is about request numbers, which have meaning only within one run of the peer, so
	// a status from another session must not be compared with our counters.
	if (status->MySessionID != m->RemoteSessionID) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_BAD_REMOTE_SESSION",
			"Ggot a status update packet from a remote manager with an unexpected session ID, this should be "
			"impossible");
		StructDestroy(parse_VeldaneRPCManagerStatus, status);
		return;
	}
	int64_t s = status->siHighestSentRequestID;
	// The peer cannot have sent fewer requests than we have begun. If it says so, the numbering is
	// broken beyond repair by resends.
	if (s < h) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_IDS_OUT_OF_ORDER",
			"Got status update claiming we should have IDs through %I64d, but we already have IDs through %I64d, this "
			"should be impossible",
			s, h);
		StructDestroy(parse_VeldaneRPCManagerStatus, status);
		return;
	}
	if (s > h) {
		VeldaneRPCManager_Log(m, 1,
			"Status update says we should have gotten all commands through %I64d, but we only have gotten all "
			"commands through %I64d, will re-request",
			s, h);
		// a peer's number bounds the asks of one status (the rest are asked
		// with the next one): a huge id cannot hold the main thread
		int64_t last = s - h > VELDANERPC_MAX_RESEND_ASKS ? h + VELDANERPC_MAX_RESEND_ASKS : s;
		// Only real gaps are asked for. With h at 4, a status of 8 and request 6 already waiting,
		// this asks for 5, 7 and 8.
		for (int64_t id = h + 1; id <= last; id++)
			if (eaIndexedFindUsingInt(&m->OutOfOrderRequests, id) < 0) {
				sendId(link, VELDANERPCPACKET_WANT_REQUEST_RESEND, id);
				VeldaneRPCManager_Log(m, 2, "Asked for resend of request %I64d", id);
			}
	}
	for (int i = 0; i < ea64Size(&status->SentButUnacknowledgedResponseIDs); i++) {
		int64_t id = status->SentButUnacknowledgedResponseIDs[i];
		// If the request is no longer in SentRequests, the answer was handled or is not needed,
		// and a receipt lets the peer forget it. If it is still there, the response got lost and
		// is asked for again.
		if (eaIndexedFindUsingInt(&m->SentRequests, id) < 0) {
			VeldaneRPCManager_Log(m, 2,
				"Status update says we should have gotten a response for %I64d, we think we in fact already have", id);
			sendId(link, VELDANERPCPACKET_RESPONSE_RECEIPT, id);
		} else {
			VeldaneRPCManager_Log(m, 2,
				"Status update says we should have gotten a response for %I64d, we don't seem to have", id);
			sendId(link, VELDANERPCPACKET_WANT_RESPONSE_RESEND, id);
			VeldaneRPCManager_Log(m, 2, "Asked for resend of response %I64d", id);
		}
	}
	StructDestroy(parse_VeldaneRPCManagerStatus, status);
}

void VeldaneRPCManager_HandleWantRequestResend(VeldaneRPCManager *m, Packet *pak, NetLink *link)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleWantRequestResend"))
		return;
	int64_t id = (int64_t)pktGetBits64(pak, 64);
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_MANAGER_WRONG_STATE",
			"Got WantRequestResend while in state %s, this should be impossible", stateName(m->publicManager.State));
		return;
	}
	// The request stays in SentRequests and keeps its ID, so the copy sent here fills exactly the
	// gap the peer reported. An unknown ID counts as a broken state and drops the link, whereas
	// the response version only logs it.
	VeldaneRPCCachedRequest *cached = eaIndexedGetUsingInt(&m->SentRequests, id);
	if (cached) {
		VeldaneRPCManager_Log(m, 2, "Got re-send for request %I64d, sending it", id);
		sendRequest(link, cached->Request);
	} else
		VeldaneRPCManager_Disconnect(m, link, "RPC_BAD_RESEND_REQUEST",
			"Got a request to re-send request %I64d, which it doesn't have around anymore. This should be impossible",
			id);
}

void VeldaneRPCManager_HandleWantResponseResend(VeldaneRPCManager *m, Packet *pak, NetLink *link)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleWantResponseResend"))
		return;
	int64_t id = (int64_t)pktGetBits64(pak, 64);
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED) {
		VeldaneRPCManager_Disconnect(m, link, "RPC_MANAGER_WRONG_STATE",
			"Got WantResponseResend while in state %s, this should be impossible", stateName(m->publicManager.State));
		return;
	}
	// The response is only looked up, not removed: it leaves SentResponses when its receipt
	// arrives, so it can be sent again as often as the peer asks.
	VeldaneRPCResponse *response = eaIndexedGetUsingInt(&m->SentResponses, id);
	if (response) {
		VeldaneRPCManager_Log(m, 2, "Got re-send for response %I64d, sending it", id);
		sendResponse(link, response);
	} else
		VeldaneRPCManager_Log(m, 2, "Got re-send for response %I64d, but we have don't have it anymore ", id);
}

// ---- Handshakes -------------------------------------------------------------------------

int VeldaneRPCManager_RemoteNamesMatch(const char *a, const char *b)
{
	a = orEmpty(a);
	b = orEmpty(b);
	// "__UNSPECIFIED" on either side matches any name, which is what readHandshake fills in when
	// the peer sent none. Other names are compared without regard to case.
	return !strcmp(a, "__UNSPECIFIED") || !strcmp(b, "__UNSPECIFIED") || !fast_stricmp(a, b);
}

// Reads a handshake body; returns the session id and the name in *name.
static int readHandshake(VeldaneRPCManager *m, NetLink *link, Packet *pak, int first, char **name)
{
	// The order of reading has to match what Tick writes: session, name, container type and, in a
	// first connection only, the process ID. Each field after the session is read only if the
	// packet still has data, so a shorter handshake is accepted too.
	int session = (int)pktGetBits(pak, 32);
	estrCopy2(name, pktEnd(pak) ? "__UNSPECIFIED" : orEmpty(pktGetStringTemp(pak)));
	if (!pktEnd(pak))
		m->publicManager.RemoteContainerType = (int)pktGetBitsPacked(pak);
	if (first && !pktEnd(pak))
		m->MostRecentRemotePID = (int)pktGetBits(pak, 32);
	m->publicManager.RemoteIP = (int)linkGetIp(link);
	return session;
}

static int inSentHandshakeState(VeldaneRPCManager *m)
{
	return m->publicManager.State == VELDANERPCSTATE_CONNECTED_FIRST_TIME_SENT_HANDSHAKE ||
		m->publicManager.State == VELDANERPCSTATE_RECONNECTED_SENT_HANDSHAKE;
}

// A first connection handshake says that the peer has never met us in its present run. What that
// means depends on what we sent: if ours was also a first one, both sides are new and are
// connected at once; if ours was a reconnect, we knew the peer before, so it has restarted and
// recovery begins.
void VeldaneRPCManager_HandleHandshakeFirstConnection(VeldaneRPCManager *m, NetLink *link, Packet *pak)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleHandshakeFirstConnection"))
		return;
	char *name = NULL;
	int session = readHandshake(m, link, pak, 1, &name);
	// The peer's handshake can arrive before our own tick has noticed the new link. Ticking now
	// sends our handshake and moves to one of the two states expected below; without it a quick
	// peer would be taken for an error.
	if (!inSentHandshakeState(m))
		VeldaneRPCManager_Tick(m);
	if (!inSentHandshakeState(m)) {
		VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_STATE_CORRUPTION",
			"Receiving a first connection handshake while in state %s", stateName(m->publicManager.State));
	} else if (m->publicManager.State == VELDANERPCSTATE_CONNECTED_FIRST_TIME_SENT_HANDSHAKE) {
		m->RemoteSessionID = session;
		estrCopy2(&m->publicManager.RemoteVeldaneRPCName, name);
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED,
			"Got first connection handshake from other side, we're also in sent handshake state");
	} else if (VeldaneRPCManager_RemoteNamesMatch(name, m->publicManager.RemoteVeldaneRPCName)) {
		estrCopy2(&m->publicManager.RemoteVeldaneRPCName, name);
		VeldaneRPCManager_HandleRemoteCrash(m, link, session);
	} else
		VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_REMOTENAME_CORRUPTION",
			"Connected to remote server named %s, but previously connected to server named %s. This is completely "
			"fatal.",
			name, orEmpty(m->publicManager.RemoteVeldaneRPCName));
	estrDestroy(&name);
}

// A reconnect handshake says that the peer remembers us. If we sent a first connection handshake,
// we are the side that restarted, and we wait for the peer to start recovery. If both sent a
// reconnect, only the link was lost, and both simply carry on with their lists and counters.
void VeldaneRPCManager_HandleHandshakeReconnect(VeldaneRPCManager *m, NetLink *link, Packet *pak)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleHandshakeReconnect"))
		return;
	char *name = NULL;
	int session = readHandshake(m, link, pak, 0, &name);
	if (!inSentHandshakeState(m))
		VeldaneRPCManager_Tick(m);
	if (!inSentHandshakeState(m)) {
		VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_STATE_CORRUPTION",
			"Receiving a reconnect handshake while in state %s", stateName(m->publicManager.State));
	} else if (m->publicManager.State == VELDANERPCSTATE_CONNECTED_FIRST_TIME_SENT_HANDSHAKE) {
		// The peer's session is stored at once, because crash recovery uses it to find the files
		// that our previous run wrote for that same session.
		m->RemoteSessionID = session;
		estrCopy2(&m->publicManager.RemoteVeldaneRPCName, name);
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED_AFTER_LOCAL_CRASH_EXPECTING_CRASH_RECOVERY_STUFF,
			"Got reconnect handshake");
	} else if (session == m->RemoteSessionID &&
		VeldaneRPCManager_RemoteNamesMatch(name, m->publicManager.RemoteVeldaneRPCName))
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED,
			"Got reconnect handshake from other side, we're also in that state");
	else
		VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_STATE_CORRUPTION",
			"Got a reconnect handshake as expected, but the remote session ID or name didn't match. This is most "
			"likely because we have two clients connecting with the same name, or two listening servers sharing the "
			"same port, or something along that line");
	estrDestroy(&name);
}

void VeldaneRPCManager_HandleConnectRefused(VeldaneRPCManager *m, Packet *pak)
{
	char *reason = NULL;
	estrCopy2(&reason, orEmpty(pktGetStringTemp(pak)));
	// The null link makes this an alert only; the connection is not closed from here.
	VeldaneRPCManager_Disconnect(m, NULL, "RPC_CONNECT_REFUSED", "Connection refused because: %s", reason);
	// Only a manager that belongs to a connecting link can act on the retry delay. The delay
	// follows the reason in the packet, so the reason has to be read first.
	if (m->RPCLink) {
		int seconds = (int)pktGetBits(pak, 32);
		if (sSetRetryDelay)
			sSetRetryDelay(m->RPCLink, seconds);
	}
	estrDestroy(&reason);
}

// ---- Crash recovery ---------------------------------------------------------------------

void VeldaneRPCManager_HandleRemoteCrash(VeldaneRPCManager *m, NetLink *link, int newRemoteSessionID)
{
	// The unsent responses, their file and the session change together under the lock. A thread
	// queueing an answer therefore sees either the old session with its lists or the new one, and
	// an answer to the old run cannot slip into the new session.
	EnterCriticalSection(&m->sCritSec);
	for (int i = 0; i < eaSize(&m->UnsentResponses); i++)
		VeldaneRPCResponse_Destroy(m->UnsentResponses[i]);
	eaDestroy(&m->UnsentResponses);
	VeldaneRPCPersist_DestroyResponsePersister(m->ResponseFile);
	m->ResponseFile = NULL;
	m->RemoteSessionID = newRemoteSessionID;
	LeaveCriticalSection(&m->sCritSec);
	while (eaSize(&m->SentResponses))
		VeldaneRPCResponse_Destroy((VeldaneRPCResponse *)eaRemove(&m->SentResponses, eaSize(&m->SentResponses) - 1));
	while (eaSize(&m->OutOfOrderRequests))
		VeldaneRPCRequest_Destroy(
			(VeldaneRPCRequest *)eaRemove(&m->OutOfOrderRequests, eaSize(&m->OutOfOrderRequests) - 1));
	// The peer's new run numbers its requests from 1 again, so we must expect 1 next. The file for
	// the highest ID belongs to the old session and is made anew by issueRequest.
	m->siHighestRequestIDBegunProcessing = 0;
	VeldaneRPCPersist_DestroyIDPersister(m->HighestIDFile);
	m->HighestIDFile = NULL;
	VeldaneRPC_CrashRecoveryRequest recovery = {};
	for (int i = 0; i < eaSize(&m->SentRequests); i++)
		ea64Push(&recovery.OutstandingRequestIDs, m->SentRequests[i]->ID);
	// Our own numbering goes on without a break. The peer has lost its counter, so it is told
	// which ID to expect next.
	recovery.NextRequestIDIWillSend = m->siNextRequestID;
	Packet *pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_YOU_CRASHED_RECOVERY_REQUEST);
	ParserSendStructSafe(parse_VeldaneRPC_CrashRecoveryRequest, pak, &recovery);
	sendPacket(pak);
	ea64Destroy(&recovery.OutstandingRequestIDs);
	VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED_AFTER_REMOTE_CRASH_SENT_CRASH_RECOVERY_STUFF,
		"Other side crashed");
}

void VeldaneRPCManager_HandleCrashRecoveryRequest(VeldaneRPCManager *m, Packet *pak, NetLink *link)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleCrashRecoveryRequest"))
		return;
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED_AFTER_LOCAL_CRASH_EXPECTING_CRASH_RECOVERY_STUFF) {
		VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_STATE_CORRUPTION",
			"Manager %s got a CrashRecoveryRequest while in state %s", orEmpty(m->LinkGlobalName),
			stateName(m->publicManager.State));
		return;
	}
	VeldaneRPC_CrashRecoveryRequest *request =
		(VeldaneRPC_CrashRecoveryRequest *)StructCreate(parse_VeldaneRPC_CrashRecoveryRequest);
	ParserRecvStructSafe(parse_VeldaneRPC_CrashRecoveryRequest, pak, request);
	// The packet is created up front because an answer is sent in any case. With no outstanding
	// requests it stays empty, and the peer takes that as its sign that there is nothing to
	// settle.
	Packet *out = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_I_CRASHED_RECOVERY_RESPONSE);
	const char *because;
	if (!ea64Size(&request->OutstandingRequestIDs))
		because = "Got a crashRecoveryRequest with no outstanding commands";
	else {
		VeldaneRPC_CrashRecoveryResponse answer = {};
		// The peer did not restart, so its session is the same one our previous run saved its
		// files under. A result of 0 is treated as a failure to load, and the peer then fails all
		// its outstanding requests.
		int64_t h = VeldaneRPCPersist_ReadHighestID(m->LinkGlobalName, (uint32_t)m->RemoteSessionID,
			"HighestRequestIDProcessed");
		VeldaneRPCResponse **kept = NULL;
		if (!h) {
			answer.PersistLoadingFailed = 1;
			because = "Got a crashRecoveryRequest, couldn't load persisted data";
		} else {
			VeldaneRPCResponseReader *reader =
				VeldaneRPCResponseReader_Create(m->LinkGlobalName, (uint32_t)m->RemoteSessionID);
			for (int i = 0; i < ea64Size(&request->OutstandingRequestIDs); i++) {
				int64_t id = request->OutstandingRequestIDs[i];
				// Sorts each outstanding ID by what our previous run got done. With 5, 6 and 7
				// outstanding, a saved highest ID of 6 and a saved response for 5 only, 5 is
				// completed, 6 was interrupted and 7 was never begun. IDs above the highest are
				// not searched for.
				VeldaneRPCResponse *found = id <= h ? VeldaneRPCResponseReader_FindResponse(reader, id) : NULL;
				if (found) {
					ea64Push(&answer.RequestIDsCompleted, id);
					eaPush(&kept, found);
				} else if (id <= h)
					ea64Push(&answer.RequestIDsInProgressWhenCrashed, id);
				else
					ea64Push(&answer.RequestIDsNotBegun, id);
			}
			VeldaneRPCResponseReader_Destroy(reader);
			because = "Got a crashRecoveryRequest, loaded persisted data, sent back responses and fails and so forth";
		}
		ParserSendStructSafe(parse_VeldaneRPC_CrashRecoveryResponse, out, &answer);
		// The saved responses follow the struct in the same order as RequestIDsCompleted. The
		// receiver pairs them by position, so both must be filled in step.
		for (int i = 0; i < eaSize(&kept); i++) {
			VeldaneRPCResponse_PutInPacket(kept[i], out);
			VeldaneRPCResponse_Destroy(kept[i]);
		}
		eaDestroy(&kept);
		ea64Destroy(&answer.RequestIDsCompleted);
		ea64Destroy(&answer.RequestIDsNotBegun);
		ea64Destroy(&answer.RequestIDsInProgressWhenCrashed);
	}
	sendPacket(out);
	// Outstanding requests that were not begun come back under new numbers, so everything below
	// the peer's next ID is settled. If that next ID is 8, the counter becomes 7 and the first
	// request to run is 8, even if it is the former 7.
	m->siHighestRequestIDBegunProcessing = request->NextRequestIDIWillSend - 1;
	StructDestroy(parse_VeldaneRPC_CrashRecoveryRequest, request);
	VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED, because);
}

// Removes the cached request of the id from the sent ones (null when none).
static VeldaneRPCCachedRequest *takeSent(VeldaneRPCManager *m, int64_t id)
{
	return eaIndexedRemoveUsingInt(&m->SentRequests, id);
}

void VeldaneRPCManager_HandleCrashRecoveryResponse(VeldaneRPCManager *m, Packet *pak, NetLink *link)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_HandleCrashRecoveryResponse"))
		return;
	if (m->publicManager.State != VELDANERPCSTATE_CONNECTED_AFTER_REMOTE_CRASH_SENT_CRASH_RECOVERY_STUFF) {
		VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_STATE_CORRUPTION",
			"Got a CrashRecoveryResponse while in state %s", stateName(m->publicManager.State));
		return;
	}
	// An empty answer is right only if we had listed nothing. If requests are still open, their
	// fate is unknown, so the link is dropped instead of guessing.
	if (pktEnd(pak)) {
		if (!eaSize(&m->SentRequests))
			VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED,
				"Other side crashed, did handshaking, there were no outstanding commands");
		else
			VeldaneRPCManager_Disconnect(m, link, "RPCMANAGER_REQUEST_PACKET_CORRUPTION",
				"Send a crashRecovery packet with some oustanding commands, got an empty response");
		return;
	}
	VeldaneRPC_CrashRecoveryResponse *answer =
		(VeldaneRPC_CrashRecoveryResponse *)StructCreate(parse_VeldaneRPC_CrashRecoveryResponse);
	ParserRecvStructSafe(parse_VeldaneRPC_CrashRecoveryResponse, pak, answer);
	if (answer->PersistLoadingFailed) {
		// The peer could not say which requests had run, so none can be repeated without the risk
		// of running it twice. All are failed, and the calling program has to decide.
		while (eaSize(&m->SentRequests)) {
			VeldaneRPCCachedRequest *cached = (VeldaneRPCCachedRequest *)eaRemove(&m->SentRequests, 0);
			answerWithError(cached, RPCERROR_RECEIVER_CRASHED_PERSISTING_FAILED, NULL);
			destroyCached(cached);
		}
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED,
			"Other side crashed, did handshaking, persisting failed so we had to fail all outstanding commands");
	} else {
		// These had begun when the peer went down and left no result. They are failed and not sent
		// again, since part of their work may be done.
		for (int i = 0; i < ea64Size(&answer->RequestIDsInProgressWhenCrashed); i++) {
			int64_t id = answer->RequestIDsInProgressWhenCrashed[i];
			VeldaneRPCCachedRequest *cached = takeSent(m, id);
			if (cached) {
				answerWithError(cached, RPCERROR_RECEIVER_CRASHED_DURING_EXECUTION, NULL);
				destroyCached(cached);
			} else
				VeldaneRPCManager_Disconnect(m, NULL, "MISSING_SENT_REQUEST",
					"Sent crash recovery packet saying it had outstanding request %I64d, which now it can't find", id);
		}
		for (int i = 0; i < ea64Size(&answer->RequestIDsCompleted); i++) {
			int64_t id = answer->RequestIDsCompleted[i];
			// Read before the lookup and regardless of its outcome: the responses lie one after
			// another in the packet, and skipping one would shift all that follow.
			VeldaneRPCResponse *response = VeldaneRPCResponse_GetFromPacket(pak);
			VeldaneRPCCachedRequest *cached = takeSent(m, id);
			if (cached) {
				// The name in the response is replaced by that of our own cached request, so the
				// callback sees the command it actually asked for.
				StructFreeString(response->CommandName);
				response->CommandName = StructAllocString(orEmpty(cached->Request->CommandName));
				if (cached->Callback)
					cached->Callback(response, cached->UserData);
				destroyCached(cached);
			} else
				VeldaneRPCManager_Disconnect(m, NULL, "MISSING_SENT_REQUEST",
					"Manager %s sent crash recovery packet saying it had outstanding request %I64d, which now it can't "
					"find",
					orEmpty(m->LinkGlobalName), id);
			VeldaneRPCResponse_Destroy(response);
		}
		// Completed and interrupted requests have been taken out above, so what is left was never
		// begun by the peer and can be sent again.
		for (int i = 0; i < eaSize(&m->SentRequests); i++)
			VeldaneRPCManager_Log(m, 1,
				"Command %I64d(%s) had been sent, then the receiver crashed. Putting it back into the unsent list for "
				"renumbering and resending",
				m->SentRequests[i]->ID, orEmpty(m->SentRequests[i]->Request->CommandName));
		EnterCriticalSection(&m->sCritSec);
		// Walking backwards and inserting at the front keeps the old order. With 7 and 9 left and
		// a new request N waiting, the list becomes 7, 9, N, so older requests still go out before
		// newer ones.
		for (int i = eaSize(&m->SentRequests) - 1; i >= 0; i--)
			eaInsert(&m->UnsentRequests, m->SentRequests[i], 0, false);
		LeaveCriticalSection(&m->sCritSec);
		// The entries now belong to the unsent list, so this list is emptied without destroying
		// them. tickConnected gives them new IDs, and IDs left in old timeout entries then match
		// nothing.
		eaClear(&m->SentRequests);
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED,
			"Other side crashed, did handshaking, got persisted responses and so forth");
	}
	StructDestroy(parse_VeldaneRPC_CrashRecoveryResponse, answer);
}

// ---- Ticks ------------------------------------------------------------------------------

static void tickConnected(VeldaneRPCManager *m, NetLink *link)
{
	uint32_t now = VeldaneRPC_Now();
	m->publicManager.LastConnectedTime = (int)now;
	EnterCriticalSection(&m->sCritSec);
	// Both lists are taken over whole under the lock and replaced by empty ones. The sending below
	// then needs no lock, and requests submitted meanwhile wait for the next tick.
	VeldaneRPCCachedRequest **requests = m->UnsentRequests;
	VeldaneRPCResponse **responses = m->UnsentResponses;
	m->UnsentRequests = NULL;
	m->UnsentResponses = NULL;
	LeaveCriticalSection(&m->sCritSec);
	for (int i = 0; i < eaSize(&requests); i++) {
		VeldaneRPCCachedRequest *cached = requests[i];
		// IDs are given at the moment of sending, in the order of submission and on the main
		// thread only. That keeps them free of gaps, which the receiver needs, since it holds back
		// everything after a missing number.
		cached->ID = cached->Request->RequestID = m->siNextRequestID++;
		int timeout = cached->Request->settings.Timeout;
		if (timeout) {
			// Requests that expire in the same second share one entry, so the timeout check looks
			// at seconds and not at single requests. Two requests with deadline 1030 give one
			// entry with two IDs.
			VeldaneRPCRequestsThatWillTimeoutAtAGivenTime *entry =
				eaIndexedGetUsingInt(&m->RequestsThatMightTimeout, timeout);
			if (!entry) {
				entry = (VeldaneRPCRequestsThatWillTimeoutAtAGivenTime *)StructCreate(
					parse_VeldaneRPCRequestsThatWillTimeoutAtAGivenTime);
				entry->Time = timeout;
				eaIndexedAdd(&m->RequestsThatMightTimeout, entry);
			}
			ea64Push(&entry->IDs, cached->ID);
		}
		sendRequest(link, cached->Request);
		VeldaneRPCManager_Log(m, 2, "Just sent request %I64d (command %s) for first time", cached->ID,
			orEmpty(cached->Request->CommandName));
		eaIndexedAdd(&m->SentRequests, cached);
	}
	eaDestroy(&requests);
	for (int i = 0; i < eaSize(&responses); i++) {
		VeldaneRPCResponse *response = responses[i];
		int size = sendResponse(link, response);
		// SentOnce keeps the statistics to one record per response.
		if (!response->SentOnce) {
			VeldaneRPCStats_ResponseSent(m, response, size);
			response->SentOnce = 1;
		}
		VeldaneRPCManager_Log(m, 2, "Just sent response %I64d (command %s) for first time", response->RequestID,
			orEmpty(response->CommandName));
		if (!eaIndexedAdd(&m->SentResponses, response))
			VeldaneRPCResponse_Destroy(response); // a second answer to one id: the first stays
	}
	eaDestroy(&responses);
	// Releases kept requests as long as they follow on without a gap. With 6, 7 and 9 waiting and
	// 5 begun, 6 and 7 run now and 9 goes on waiting for 8. issueRequest raises the counter, which
	// moves the loop forward.
	while (eaSize(&m->OutOfOrderRequests) &&
		m->OutOfOrderRequests[0]->RequestID == m->siHighestRequestIDBegunProcessing + 1) {
		VeldaneRPCRequest *request = (VeldaneRPCRequest *)eaRemove(&m->OutOfOrderRequests, 0);
		issueRequest(m, request, "Was in OutOfOrderRequests list");
	}
	// A status sent at second 100 is followed by the next one at 111, as the difference must be
	// more than 10. A new manager starts from 0, so its first connected tick sends one at once.
	if ((int)now - m->siLastTimeSentStatus > 10) {
		m->siLastTimeSentStatus = (int)now;
		VeldaneRPCManager_SendStatusUpdate(m, link);
	}
	checkSentRequestsForTimeout(m);
}

// Drives the whole state machine. It looks the link up by name each time and keeps no pointer to
// it, so a link that was replaced or closed is noticed here.
void VeldaneRPCManager_Tick(VeldaneRPCManager *m)
{
	NetLink *link = linkFindByGlobalName(m->LinkGlobalName);
	if (!link || !linkConnected(link) || linkDisconnected(link)) {
		// While the link is down nothing can be sent, but callers still have to get their
		// timeouts, so both lists are checked here. The excess limit goes first, and 0 turns it
		// off.
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_DISCONNECTED, "Link doesn't exist or disconnected");
		if (m->MaxUnsentRequests)
			failExcessUnsentRequests(m);
		checkUnsentRequestsForTimeout(m);
		checkSentRequestsForTimeout(m);
		return;
	}
	if (gVeldaneRPCConnectionDropRate) {
		static uint32_t sDropState;
		// Rolled anew for each connected manager on each tick, so even a small rate cuts links
		// often. The state is left alone, as it would be with a real loss, and the next tick finds
		// the link closed.
		if ((int)(randomU32Seeded(&sDropState, RandType_LCG) % 101) < gVeldaneRPCConnectionDropRate) {
			closeLink(m, link, "VeldaneRPCManager_Disconnect");
			return;
		}
	}
	// A new link can take over the name between two ticks without the manager ever seeing it down.
	// The changed link ID reveals that; the state is set back, and the switch below starts the
	// handshake in this same tick.
	if (linkGetID(link) != m->LastLinkID) {
		VeldaneRPCManager_SetState(m, VELDANERPCSTATE_DISCONNECTED,
			m->LastLinkID ? "link ID doesn't match last link ID"
						  : "Connected for the first time, so swithcing from startup state to kick off FSM");
		m->LastLinkID = linkGetID(link);
	}
	switch (m->publicManager.State) {
	case VELDANERPCSTATE_NONE:
	case VELDANERPCSTATE_DISCONNECTED: {
		Packet *pak;
		// RemoteSessionID is 0 until the first handshake from the peer is taken in, so it shows
		// whether this run has known the peer before. The choice matters, because the peer works
		// out from it which side has restarted.
		if (!m->RemoteSessionID) {
			pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_HANDSHAKE_FIRSTCONNECTION);
			pktPutBits(pak, 32, (uint32_t)m->SessionID);
			pktPutString(pak, orEmpty(VeldaneRPC_GetName()));
			pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
			pktPutBits(pak, 32, (uint32_t)GetCurrentProcessId());
			sendPacket(pak);
			VeldaneRPCManager_Log(m, 1, "Sent FIRST CONNECTION handshake");
			VeldaneRPCManager_SetState(m, VELDANERPCSTATE_CONNECTED_FIRST_TIME_SENT_HANDSHAKE, "Sent first time handshake");
		} else {
			pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_HANDSHAKE_RECONNECT);
			pktPutBits(pak, 32, (uint32_t)m->SessionID);
			pktPutString(pak, orEmpty(VeldaneRPC_GetName()));
			pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
			sendPacket(pak);
			VeldaneRPCManager_Log(m, 1, "Sent RECONNECT handshake");
			VeldaneRPCManager_SetState(m, VELDANERPCSTATE_RECONNECTED_SENT_HANDSHAKE, "Send reconnect handshake");
		}
		// Makes sure that a dead connection is noticed within 20 seconds. A timeout of 0 or 60
		// becomes 20, while one of 5 is shorter already and stays.
		float timeout = linkGetTimeout(link);
		if (timeout == 0 || timeout > 20)
			linkSetTimeout(link, 20);
		break;
	}
	case VELDANERPCSTATE_CONNECTED: tickConnected(m, link); break;
	// The remaining states wait for a packet from the peer, and the handlers above move them on.
	// Nothing is sent in them; submitted requests and responses gather in the unsent lists until
	// the state is CONNECTED.
	default: break;
	}
}

void VeldaneRPCManager_TickAll(void)
{
	// A tick runs commands and callbacks, which may create managers. These are added at the end of
	// the array, so walking backwards does not reach them until the next round.
	for (int i = eaSize(&sManagers) - 1; i >= 0; i--)
		VeldaneRPCManager_Tick(sManagers[i]);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void VeldaneRPCManager_PrintOverview(void)
{
	if (!CHECK_MAIN_THREAD("VeldaneRPCManager_PrintOverview"))
		return;
	if (!eaSize(&sManagers)) {
		printf_timed("There are currently no VeldaneRPCManagers\n");
		return;
	}
	// Lists the newest manager first. The remote name, type and address come from the last
	// handshake and are not cleared on a disconnect, so for a manager that is down they show whom
	// it was last connected to.
	for (int i = eaSize(&sManagers) - 1; i >= 0; i--) {
		VeldaneRPCManager *m = sManagers[i];
		printf_timed("Manager <<%s>>: state %s. Last connected to %s named %s, IP %s. VeldaneRPCListen: %s\n",
			orEmpty(m->LinkGlobalName), stateName(m->publicManager.State),
			orEmpty(GlobalTypeToName((GlobalType)m->publicManager.RemoteContainerType)),
			orEmpty(m->publicManager.RemoteVeldaneRPCName), makeIpStr((uint32_t)m->publicManager.RemoteIP),
			orEmpty(m->publicManager.VeldaneRPCListenName));
	}
}
