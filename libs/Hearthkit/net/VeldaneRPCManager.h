// The state one program keeps about one RPC peer, under one link global
// name: it outlives the links that come and go under that name and makes
// RPC over them reliable and ordered. It numbers the requests it sends
// (from 1, at first send), sends queued requests and responses while
// connected, executes received requests strictly in id order, answers
// responses with receipts, exchanges a status every 10 seconds so either
// side can ask for what it missed, fails requests that time out or overflow
// the unsent queue, and runs a handshake on every new link that tells
// whether the peer is the process it knew, a new one (the peer crashed:
// this side asks it what became of each outstanding request), or whether
// this process is the new one. Ids begun and queued responses are
// persisted (VeldaneRPCPersist) for the crash recovery.
//
// Submitting requests and queueing responses work from any thread, under
// the manager's lock; everything else runs on the main thread (asserted).
#pragma once

#include <windows.h>

#include <stdint.h>

#include "VeldaneRPC.h"
#include "VeldaneRPCPersist.h"
#include "VeldaneRPCStats.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetLink NetLink;
typedef struct Packet Packet;
typedef struct VeldaneRPCListen VeldaneRPCListen;
typedef struct VeldaneRPCLink VeldaneRPCLink;

typedef enum VeldaneRPCState {
	VELDANERPCSTATE_NONE = 0,
	VELDANERPCSTATE_DISCONNECTED = 1,
	VELDANERPCSTATE_CONNECTED_FIRST_TIME_SENT_HANDSHAKE = 2,
	VELDANERPCSTATE_RECONNECTED_SENT_HANDSHAKE = 3,
	VELDANERPCSTATE_CONNECTED_AFTER_LOCAL_CRASH_EXPECTING_CRASH_RECOVERY_STUFF = 4,
	VELDANERPCSTATE_CONNECTED_AFTER_REMOTE_CRASH_SENT_CRASH_RECOVERY_STUFF = 5,
	VELDANERPCSTATE_CONNECTED = 6,
} VeldaneRPCState;
AUTO_ENUM AEN_PREFIX(VELDANERPCSTATE_);

typedef struct VeldaneRPCManager_Public {
	char *Name; AST(KEY)
	VeldaneRPCState State;
	int TimeEnteredState; AST(FORMATSTRING("HTML_SECS_AGO = 1"))
	int LastConnectedTime; AST(FORMATSTRING("HTML_SECS_AGO = 1"))
	char *RemoteVeldaneRPCName; AST(ESTRING)
	int RemoteContainerType; AST(STATICDEFINELIST(GlobalTypeEnum))
	int RemoteIP;
	char *VeldaneRPCListenName;
	VeldaneRPCStats_PerManager *Stats;
} VeldaneRPCManager_Public;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"State, LastConnectedTime, RemoteContainerType, RemoteIP\""));

typedef struct VeldaneRPCCachedRequest {
	int64_t ID; AST(KEY)
	VeldaneRPCRequest *Request;
	VeldaneRPCResponseCB Callback; AST(NO_AST)
	void *UserData; AST(NO_AST)
} VeldaneRPCCachedRequest;
AUTO_STRUCT;

typedef struct VeldaneRPCRequestsThatWillTimeoutAtAGivenTime {
	int Time; AST(KEY)
	int64_t *IDs;
} VeldaneRPCRequestsThatWillTimeoutAtAGivenTime;
AUTO_STRUCT;

typedef struct VeldaneRPCManager {
	VeldaneRPCManager_Public publicManager;
	char *LinkGlobalName;
	int SessionID;
	int64_t siNextRequestID;
	VeldaneRPCCachedRequest **SentRequests; // indexed by ID
	int LastLinkID;
	int RemoteSessionID;
	int MostRecentRemotePID;
	VeldaneRPCResponse **SentResponses;     // indexed by RequestID
	VeldaneRPCRequest **OutOfOrderRequests; // indexed by RequestID
	int64_t siHighestRequestIDBegunProcessing;
	VeldaneRPCIDPersister *HighestIDFile; AST(NO_AST)
	int siLastTimeSentStatus;
	CRITICAL_SECTION sCritSec; AST(NO_AST)
	VeldaneRPCCachedRequest **UnsentRequests; AST(NO_AST) // under sCritSec, oldest first
	VeldaneRPCResponse **UnsentResponses; AST(NO_AST)      // under sCritSec
	VeldaneRPCResponsePersister *ResponseFile; AST(NO_AST) // under sCritSec
	NetLink **LinkHolder; AST(NO_AST)
	int MaxUnsentRequests;
	VeldaneRPCListen *Listen; AST(NO_AST)
	VeldaneRPCLink *RPCLink; AST(NO_AST)
	VeldaneRPCRequestsThatWillTimeoutAtAGivenTime **RequestsThatMightTimeout; // indexed by Time
	int LastCheckUnsentRequestsForTimeoutTime;
} VeldaneRPCManager;
AUTO_STRUCT;

// Requests one status update asks to be sent again at most.
#define VELDANERPC_MAX_RESEND_ASKS 4096

// Settings "VeldaneRPCConnectionDropRate" (percent, debugging) and
// "VerboseRPCManagerPrintfs".
extern int gVeldaneRPCConnectionDropRate;
extern int gVerboseRPCManagerPrintfs;

VeldaneRPCManager *VeldaneRPCManager_Find(const char *name);
VeldaneRPCManager *VeldaneRPCManager_FindOrCreateEx(const char *name, VeldaneRPCListen *listen, const char *callerFile,
	int callerLine);
#define VeldaneRPCManager_FindOrCreate(name, listen) VeldaneRPCManager_FindOrCreateEx((name), (listen), __FILE__, __LINE__)
// Takes the request; the callback hears of the end of the call once.
void VeldaneRPCManager_SubmitRequest(VeldaneRPCManager *manager, VeldaneRPCRequest *request,
	VeldaneRPCResponseCB callback, void *userData);
void VeldaneRPCManager_SetMaxUnsentRequests(VeldaneRPCManager *manager, int n);
// Takes the response.
void VeldaneRPCManager_QueueResponse(VeldaneRPCManager *manager, VeldaneRPCResponse *response, const char *via);

void VeldaneRPCManager_HandleReceivedRequest(VeldaneRPCManager *manager, VeldaneRPCRequest *request, NetLink *link,
	int packetSize);
void VeldaneRPCManager_HandleReceivedResponse(VeldaneRPCManager *manager, VeldaneRPCResponse *response, NetLink *link);
void VeldaneRPCManager_HandleStatusUpdate(VeldaneRPCManager *manager, Packet *pak, NetLink *link);
void VeldaneRPCManager_HandleResponseReceipt(VeldaneRPCManager *manager, Packet *pak);
void VeldaneRPCManager_HandleWantRequestResend(VeldaneRPCManager *manager, Packet *pak, NetLink *link);
void VeldaneRPCManager_HandleWantResponseResend(VeldaneRPCManager *manager, Packet *pak, NetLink *link);
void VeldaneRPCManager_HandleHandshakeFirstConnection(VeldaneRPCManager *manager, NetLink *link, Packet *pak);
void VeldaneRPCManager_HandleHandshakeReconnect(VeldaneRPCManager *manager, NetLink *link, Packet *pak);
void VeldaneRPCManager_HandleConnectRefused(VeldaneRPCManager *manager, Packet *pak);
// Crash recovery.
void VeldaneRPCManager_HandleRemoteCrash(VeldaneRPCManager *manager, NetLink *link, int newRemoteSessionID);
void VeldaneRPCManager_HandleCrashRecoveryRequest(VeldaneRPCManager *manager, Packet *pak, NetLink *link);
void VeldaneRPCManager_HandleCrashRecoveryResponse(VeldaneRPCManager *manager, Packet *pak, NetLink *link);

// Reports a serious error (alert key, formatted text) and closes the link
// (null: only reports).
void VeldaneRPCManager_Disconnect(VeldaneRPCManager *manager, NetLink *link, const char *alertKey, const char *format,
	...);
void VeldaneRPCManager_SetState(VeldaneRPCManager *manager, VeldaneRPCState state, const char *because);
void VeldaneRPCManager_Log(VeldaneRPCManager *manager, int level, const char *format, ...);
void VeldaneRPCManager_PrintOverview(void);
void VeldaneRPCManager_GetAllCurrentManagers(VeldaneRPCManager ***managers);
void VeldaneRPCManager_Tick(VeldaneRPCManager *manager);
void VeldaneRPCManager_TickAll(void);
void VeldaneRPCManager_SendStatusUpdate(VeldaneRPCManager *manager, NetLink *link);
int VeldaneRPCManager_RemoteNamesMatch(const char *a, const char *b);

// The link side installs the retry delay of a manager's link (refused
// connections).
void VeldaneRPCManager_SetRetryDelayFn(void (*fn)(VeldaneRPCLink *link, int seconds));

// Statistics of the requests this manager executes.
VeldaneRPCStats_PerManager *VeldaneRPCStats_GetForManager(VeldaneRPCManager *manager);
void VeldaneRPCStats_RequestReceived(VeldaneRPCManager *manager, VeldaneRPCRequest *request, int packetSize);
void VeldaneRPCStats_ResponseSent(VeldaneRPCManager *manager, VeldaneRPCResponse *response, int packetSize);

#ifdef __cplusplus
}
#endif
