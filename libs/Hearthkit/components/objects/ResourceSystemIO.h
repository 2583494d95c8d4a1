// The resource protocol's records: request and update kinds, the
// ResourceRequest record that carries both, the settings of the protocol,
// the client's request queue, the field tables of the records the updates
// carry, and the server's per-client records with their update queues.
//
// The streams themselves are written and read over packets by
// ResourceClient.h and ResourceServer.h (net/). Here, of the server side:
// its clients, their held names per dictionary, their queues, the
// broadcasts of changes and the locks of resources to editing clients.
#pragma once

#include <stdint.h>

#include "ResourceInfo.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ErrorMessage;

// Request kinds a client sends (names without the RESREQUEST_ prefix).
typedef enum ResourceRequestType {
	RESREQUEST_NONE,
	RESREQUEST_SET_EDITMODE,
	RESREQUEST_SUBSCRIBE_TO_INDEX,
	RESREQUEST_REQUEST_EDITING_LOGIN,
	RESREQUEST_REQUEST_EDITING_LOGOFF,
	RESREQUEST_CANCEL_REQUEST,
	RESREQUEST_GET_RESOURCE,
	RESREQUEST_OPEN_RESOURCE,
	RESREQUEST_HAS_RESOURCE,
	RESREQUEST_GET_ALL_RESOURCES,
	RESREQUEST_REQUEST_RESOURCE_STATUS,
	RESREQUEST_APPLY_RESOURCE_ACTIONS,
} ResourceRequestType;

// Update kinds the server sends (names without the RESUPDATE_ prefix).
typedef enum ResourceUpdateType {
	RESUPDATE_NONE,
	RESUPDATE_UNLOCKED,
	RESUPDATE_LOCKED,
	RESUPDATE_NEW_RESOURCE,
	RESUPDATE_MODIFIED_RESOURCE,
	RESUPDATE_FORCE_UPDATE,
	RESUPDATE_INDEX_UPDATE,
	RESUPDATE_ERROR,
	RESUPDATE_NAMESPACE_UPDATE,
	RESUPDATE_DISPLAY_RESOURCE_STATUS,
	RESUPDATE_HANDLE_COMPLETED_ACTIONS,
	RESUPDATE_INDEX_SUBSCRIBED,
	RESUPDATE_DESTROYED_RESOURCE,
	RESUPDATE_FENCE_INSTRUCTION,
} ResourceUpdateType;

// Requests and updates of no dictionary name this one.
#define GLOBALCOMMANDS_DICTIONARY "ZZZFakeDictionaryForGlobalCommands"

// One request or update. The data is owned: destroyed through its table, or
// for an ERROR update (whose record has no field table yet) as an error
// message copy.
typedef struct ResourceRequest {
	int operation;
	const char *DictionaryName; // pooled
	char *ResourceName;         // owned unless resourceNameIsPooled
	int resourceNameIsPooled;
	void *pData;
	struct ParseTable *pDataTable;
	void (*pFenceCB)(uint32_t uFenceID, void *userValue);
	void *pFenceUserValue;
	uint32_t uFenceID;
} ResourceRequest;

// From the "ResourceRequest" pool (64 a block, made on first use).
ResourceRequest *resCreateResourceRequest(int kind, const char *dictName, const char *resourceName,
	int bNameIsPooled, struct ParseTable *table);
void resFreeResourceRequest(ResourceRequest *request);

// The kind's text name ("GET_RESOURCE"), or "Unknown".
const char *resRequestTypeName(int kind);
const char *resUpdateTypeName(int kind);

// Settings (settable variables, access level 9).
extern int LogResourceRequests;
extern int printResRequestCorrections;
extern int printSubscriptionChanges;
extern int printContainerSends;
// Bit 0: receives of copy dictionaries; bit 2: of all; bit 1: full texts.
extern int printContainerReceives;
extern int errorOnSendMissingMessageTranslations;
// Bytes; 4000000 in development mode, 1000000 otherwise (start-up step 5).
extern int MaxResourcePacket;
void resInitMaxResourcePacket(void);

// A resourceSend.log line while LogResourceRequests is on: format takes
// the kind's name, the dictionary and the resource ("%s %s %s").
void resLogRequestLine(const char *format, const char *kindName, const char *dictName, const char *resourceName);

// ---- records the updates carry --------------------------------------------------------

typedef enum ResourceActionType {
	kResAction_None,
	kResAction_Open,
	kResAction_Check_Out,
	kResAction_Modify,
	kResAction_Commit,
	kResAction_Revert,
} ResourceActionType;

typedef enum ResourceActionResult {
	kResResult_None,
	kResResult_Failure,
	kResResult_Success,
} ResourceActionResult;

typedef struct ResourceAction {
	const char *DictName;     // pooled
	const char *ResourceName; // pooled
	int ActionType;           // ResourceActionType
	char *estrActionDetails;  // the object as struct text, or empty
	char *estrResultString;   // the failure text
	int Result;               // ResourceActionResult
} ResourceAction;

typedef struct ResourceActionList {
	ResourceAction **Action;
	uint8_t DisableValidation;
	int Result; // ResourceActionResult
} ResourceActionList;

// The field tables ("ResourceInfo" without its references on the wire,
// "ResourceReference", "ResourceNameSpace", "ErrorMessage",
// "ResourceAction", "ResourceActionList"), registered on first use.
struct ParseTable *resInfoParseTable(void);
struct ParseTable *resReferenceParseTable(void);
struct ParseTable *resNameSpaceParseTable(void);
struct ParseTable *resErrorMessageParseTable(void);
struct ParseTable *resActionParseTable(void);
struct ParseTable *resActionListParseTable(void);

// Handlers of received DISPLAY_RESOURCE_STATUS and HANDLE_COMPLETED_ACTIONS
// lists (the list stays the caller's). Null removes one.
typedef void (*resActionListCB)(ResourceActionList *list);
void resSetDisplayResourceStatusCB(resActionListCB fn);
void resSetHandleCompletedActionsCB(resActionListCB fn);
resActionListCB resGetDisplayResourceStatusCB(void);
resActionListCB resGetHandleCompletedActionsCB(void);

// ---- the client's request queue -------------------------------------------------------

// Sorted by dictionary (case ignored), kind, then resource name (case
// ignored). Outside the global dictionary a request equal in all three to a
// queued one is dropped; a CANCEL_REQUEST drops itself with a queued GET,
// else a queued HAS, of the same resource. True when queued (the caller
// frees a request that was not).
int resPushRequestClient(ResourceRequest ***queue, ResourceRequest *request);
// The standard request callback of a requesting dictionary: queues the
// request (given data copied whole). Nothing once requests are disabled;
// an unknown dictionary only for the global one.
void resClientRequestCB(const char *dictName, int kind, const char *resourceName, void *data, const char *reason);
// A requesting dictionary whose request callback is resClientRequestCB.
int resDictUsesStandardRequests(const char *dictName);
int resClientHasQueuedRequests(void);
// The queue in order; the stream writer empties it.
ResourceRequest ***resClientQueuedRequests(void);
// Frees every queued request.
void resClientCancelQueuedRequests(void);
// Every later client request is refused, for the rest of the process.
void resDisableClientRequests(void);

// The status's ResourceLocationID (the status created when missing); 0
// without a status.
void resSetResourceLocationID(const char *dictName, const char *name, uint32_t location);
uint32_t resGetResourceLocationID(const char *dictName, const char *name);

// ---- packed storage -----------------------------------------------------------------

struct PackedStructStream;
// Packs an object of a requesting dictionary into the stream and keeps its
// position plus one as the status's ResourceLocationID.
void resPackObject(const char *dictName, const char *name, void *object, struct PackedStructStream *pack);
// A request callback's work for such dictionaries: GET_RESOURCE and
// OPEN_RESOURCE unpack the object when its status has a location and the
// object is absent, GET_ALL_RESOURCES every such object. An unpacked object
// is managed and goes to the add-object callback (destroyed when refused or
// when there is none). Other kinds do nothing.
void resPackedRequestCB(const char *dictName, int kind, const char *name, void *data, const char *reason,
	struct PackedStructStream *pack);

// ---- traffic (counted in development mode) -------------------------------------------

typedef struct ResourceTrafficStats {
	int requestsSent, requestsReceived, updatesSent, updatesReceived;
	int bytes; // both directions
} ResourceTrafficStats;
void resTrafficCount(int requestsSent, int requestsReceived, int updatesSent, int updatesReceived, int bytes);
ResourceTrafficStats resGetTrafficStats(void);
// "Resource Traffic: Request(%d sent, %d recv), Resource(%d sent, %d recv,
// %d bytes)\n" when any count is not 0; then every count is reset.
void resPrintTrafficStats(void);

// The last name given to VerboseResourceLoggingPerDict ("" before).
const char *resVerbosePerDictName(void);

// ---- the server's clients -------------------------------------------------------------

typedef struct ResourceDictCache {
	const char *pDictName; // pooled
	StashTable sentVersions; // pooled resource name -> version the client holds
	// pooled resource name -> uint64_t * (owned): the exclude mask last used
	// for it; made on first use.
	StashTable excludeFlags;
	int iIndexSubscriptions;
} ResourceDictCache;

typedef struct ResourceClientCache {
	const char *pLoginName; // pooled; "" when not logged in
	char *pDisplayName;
	const char *pAccountName; // pooled: what the link authenticated; null: unknown
	uint32_t clientId;
	StashTable dictCaches; // dictionary name -> ResourceDictCache
	ResourceRequest **ppQueuedUpdates;
	ResourceRequest **ppSentUpdates;
} ResourceClientCache;

ResourceClientCache *resServerCreateClientCache(uint32_t clientId);
void resServerSetClientName(ResourceClientCache *client, const char *name);
void resServerDestroyClientCache(ResourceClientCache *client);
ResourceClientCache *resServerFindClientByID(uint32_t clientId);
ResourceClientCache *resServerFindClientByLogin(const char *login);
// The first client with a login.
ResourceClientCache *resServerFindEditingClient(void);
ResourceDictCache *resServerFindDictCache(ResourceClientCache *client, const char *dictName);
ResourceDictCache *resServerGetOrCreateDictCache(ResourceClientCache *client, const char *dictName);
int resServerHasQueuedUpdates(ResourceClientCache *client);

// Queues one update for the client (dictionary null only for the global
// kinds). data, when given, is copied: an object of the dictionary's table
// without its edit-only and server-only fields (all of them in edit mode),
// an ErrorMessage for ERROR, a ResourceInfo for INDEX_UPDATE, a
// ResourceNameSpace for NAMESPACE_UPDATE, a ResourceActionList for
// DISPLAY_RESOURCE_STATUS and HANDLE_COMPLETED_ACTIONS.
void resServerRequestSendResourceUpdate(ResourceDictionary *dict, const char *name, const void *data,
	ResourceClientCache *client, ResourceDictCache *dictCache, int kind);
// MODIFIED_RESOURCE / DESTROYED_RESOURCE to every client that has a cache of
// the dictionary (queued only where the client holds the name).
void resServerUpdateModifiedReferentOnAllClients(ResourceDictionary *dict, const char *name);
void resServerUpdateDestroyedReferentOnAllClients(ResourceDictionary *dict, const char *name);
// INDEX_UPDATE with the resource's ResourceInfo (none when it has none) to
// every client subscribed to the dictionary's index, when the dictionary
// keeps its info.
void resServerSendIndexUpdate(ResourceDictionary *dict, const char *name);
// Forgets the client's exclude mask of the name.
void resServerDropExcludeFlags(ResourceDictCache *dictCache, const char *name);
// Empties the client's held names and exclude masks of the dictionary.
void resServerClearDictCache(ResourceDictCache *dictCache);
// Run by resServerDestroyClientCache for a logged-in client (the resource
// manager puts in its lock release; null: nothing).
extern void (*gResServerReleaseLocksFn)(ResourceClientCache *client);
// Every client record, in creation order.
ResourceClientCache *const *resServerGetClients(int *count);

#ifdef __cplusplus
}
#endif
