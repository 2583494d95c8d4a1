// The resource protocol's records: request and update kinds, the
// ResourceRequest record that carries both, the settings of the protocol,
// and the server's per-client records with their update queues.
//
// Minimal: the server keeps its clients, their held names per dictionary and
// their queues (queueing as the server does it, with the data copied), and
// the broadcasts of changes; reading requests and writing updates over
// packets, the client side, locks and fences come with the protocol's own
// work (the streams sit above this, with the packets).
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

// The kind's text name ("GET_RESOURCE"), or "UNKNOWN".
const char *resRequestTypeName(int kind);
const char *resUpdateTypeName(int kind);

// Settings (settable variables).
extern int LogResourceRequests;

// ---- the server's clients -------------------------------------------------------------

typedef struct ResourceDictCache {
	const char *pDictName; // pooled
	StashTable sentVersions; // pooled resource name -> version the client holds
	int iIndexSubscriptions;
} ResourceDictCache;

typedef struct ResourceClientCache {
	const char *pLoginName; // pooled; "" when not logged in
	char *pDisplayName;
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
// an ErrorMessage for ERROR.
void resServerRequestSendResourceUpdate(ResourceDictionary *dict, const char *name, const void *data,
	ResourceClientCache *client, ResourceDictCache *dictCache, int kind);
// MODIFIED_RESOURCE / DESTROYED_RESOURCE to every client that has a cache of
// the dictionary (queued only where the client holds the name).
void resServerUpdateModifiedReferentOnAllClients(ResourceDictionary *dict, const char *name);
void resServerUpdateDestroyedReferentOnAllClients(ResourceDictionary *dict, const char *name);

#ifdef __cplusplus
}
#endif
