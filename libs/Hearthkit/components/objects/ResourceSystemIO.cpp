// The resource protocol's records and the server's client queues (minimal:
// see ResourceSystemIO.h).
#include "ResourceSystemIO.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "logging.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetable.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "timing_profiler.h"

AUTO_MEMBUDGET("GameSystems");

int LogResourceRequests = 0;
AUTO_CMD_INT(LogResourceRequests, LogResourceRequests);

static MemoryPool *memPoolResourceRequest;

static const char *const sRequestNames[] = {"NONE", "SET_EDITMODE", "SUBSCRIBE_TO_INDEX", "REQUEST_EDITING_LOGIN",
	"REQUEST_EDITING_LOGOFF", "CANCEL_REQUEST", "GET_RESOURCE", "OPEN_RESOURCE", "HAS_RESOURCE", "GET_ALL_RESOURCES",
	"REQUEST_RESOURCE_STATUS", "APPLY_RESOURCE_ACTIONS"};
static const char *const sUpdateNames[] = {"NONE", "UNLOCKED", "LOCKED", "NEW_RESOURCE", "MODIFIED_RESOURCE",
	"FORCE_UPDATE", "INDEX_UPDATE", "ERROR", "NAMESPACE_UPDATE", "DISPLAY_RESOURCE_STATUS", "HANDLE_COMPLETED_ACTIONS",
	"INDEX_SUBSCRIBED", "DESTROYED_RESOURCE", "FENCE_INSTRUCTION"};

const char *resRequestTypeName(int kind)
{
	return kind >= 0 && kind < (int)(sizeof(sRequestNames) / sizeof(sRequestNames[0])) ? sRequestNames[kind]
																					  : "UNKNOWN";
}

const char *resUpdateTypeName(int kind)
{
	return kind >= 0 && kind < (int)(sizeof(sUpdateNames) / sizeof(sUpdateNames[0])) ? sUpdateNames[kind] : "UNKNOWN";
}

ResourceRequest *resCreateResourceRequest(int kind, const char *dictName, const char *resourceName,
	int bNameIsPooled, struct ParseTable *table)
{
	if (!memPoolResourceRequest) {
		memPoolResourceRequest = createMemoryPoolNamed("ResourceRequest");
		initMemoryPool(memPoolResourceRequest, sizeof(ResourceRequest), 64);
	}
	ResourceRequest *r = (ResourceRequest *)mpAlloc(memPoolResourceRequest);
	memset(r, 0, sizeof(*r));
	r->operation = kind;
	r->DictionaryName = dictName ? allocAddString(dictName) : NULL;
	if (resourceName) {
		r->resourceNameIsPooled = bNameIsPooled;
		r->ResourceName = bNameIsPooled ? (char *)resourceName : strdup(resourceName);
	}
	r->pDataTable = table;
	return r;
}

void resFreeResourceRequest(ResourceRequest *r)
{
	if (!r)
		return;
	if (!HK_CHECK(memPoolResourceRequest != NULL, "memPoolResourceRequest", "Memory pool is not initialized."))
		return;
	if (!r->resourceNameIsPooled)
		hkFree(r->ResourceName);
	if (r->pData) {
		if (r->operation == RESUPDATE_ERROR && !r->pDataTable)
			DestroyErrorMessage((ErrorMessage *)r->pData);
		else if (r->pDataTable)
			StructDestroy(r->pDataTable, r->pData);
	}
	mpFree(memPoolResourceRequest, r);
}

// ---- clients --------------------------------------------------------------------------

static ResourceClientCache **sClients;

ResourceClientCache *resServerCreateClientCache(uint32_t clientId)
{
	ResourceClientCache *c = (ResourceClientCache *)hkCalloc(1, sizeof(*c));
	c->pLoginName = allocAddString("");
	c->clientId = clientId;
	c->dictCaches = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	eaPush(&sClients, c);
	return c;
}

void resServerSetClientName(ResourceClientCache *client, const char *name)
{
	if (!client)
		return;
	hkFree(client->pDisplayName);
	client->pDisplayName = name ? strdup(name) : NULL;
}

static void resLogUpdate(const char *what, const ResourceRequest *r)
{
	if (LogResourceRequests)
		filelog_printf("resourceSend.log", "%s: %s %s %s", what, resUpdateTypeName(r->operation),
			r->DictionaryName ? r->DictionaryName : "", r->ResourceName ? r->ResourceName : "");
}

void resServerDestroyClientCache(ResourceClientCache *client)
{
	if (!client)
		return;
	eaFindAndRemove(&sClients, client);
	StashTableIterator it = {client->dictCaches, 0};
	StashElement e;
	while (stashGetNextElement(&it, &e)) {
		ResourceDictCache *dc = (ResourceDictCache *)stashElementGetPointer(e);
		stashTableDestroy(dc->sentVersions);
		hkFree(dc);
	}
	stashTableDestroy(client->dictCaches);
	for (int i = 0; i < eaSize(&client->ppQueuedUpdates); i++) {
		resLogUpdate("Deleting", client->ppQueuedUpdates[i]);
		resFreeResourceRequest(client->ppQueuedUpdates[i]);
	}
	eaDestroy(&client->ppQueuedUpdates);
	for (int i = 0; i < eaSize(&client->ppSentUpdates); i++)
		resFreeResourceRequest(client->ppSentUpdates[i]);
	eaDestroy(&client->ppSentUpdates);
	hkFree(client->pDisplayName);
	hkFree(client);
}

ResourceClientCache *resServerFindClientByID(uint32_t clientId)
{
	for (int i = 0; i < eaSize(&sClients); i++)
		if (sClients[i]->clientId == clientId)
			return sClients[i];
	return NULL;
}

ResourceClientCache *resServerFindClientByLogin(const char *login)
{
	if (!login || !login[0])
		return NULL;
	for (int i = 0; i < eaSize(&sClients); i++)
		if (!fast_stricmp(sClients[i]->pLoginName, login))
			return sClients[i];
	return NULL;
}

ResourceClientCache *resServerFindEditingClient(void)
{
	for (int i = 0; i < eaSize(&sClients); i++)
		if (sClients[i]->pLoginName && sClients[i]->pLoginName[0])
			return sClients[i];
	return NULL;
}

ResourceDictCache *resServerFindDictCache(ResourceClientCache *client, const char *dictName)
{
	void *found = NULL;
	if (client && dictName && stashFindPointer(client->dictCaches, dictName, &found))
		return (ResourceDictCache *)found;
	return NULL;
}

ResourceDictCache *resServerGetOrCreateDictCache(ResourceClientCache *client, const char *dictName)
{
	if (!client || !dictName)
		return NULL;
	ResourceDictCache *dc = resServerFindDictCache(client, dictName);
	if (dc)
		return dc;
	dc = (ResourceDictCache *)hkCalloc(1, sizeof(*dc));
	dc->pDictName = allocAddString(dictName);
	dc->sentVersions = stashTableCreateAddress(16);
	stashAddPointer(client->dictCaches, dc->pDictName, dc, false);
	return dc;
}

int resServerHasQueuedUpdates(ResourceClientCache *client)
{
	return client && eaSize(&client->ppQueuedUpdates) > 0;
}

// ---- queueing -------------------------------------------------------------------------

static int resNameCompare(const char *a, const char *b)
{
	return fast_stricmp(a ? a : "", b ? b : "");
}

// Sorted by dictionary, then name; equal entries keep their arrival order.
// A repeat of the last update of the same resource is dropped, except an
// error (two errors of one validation are two messages).
static int resPushRequestServer(ResourceClientCache *client, ResourceRequest *r)
{
	ResourceRequest **q = client->ppQueuedUpdates;
	int n = eaSize(&client->ppQueuedUpdates);
	int at = n, last = -1;
	for (int i = 0; i < n; i++) {
		int c = resNameCompare(q[i]->DictionaryName, r->DictionaryName);
		if (!c)
			c = resNameCompare(q[i]->ResourceName, r->ResourceName);
		if (c == 0)
			last = i;
		else if (c > 0) {
			at = i;
			break;
		}
	}
	// Errors each carry their own message: none is a repeat.
	if (last >= 0 && strcmp(r->DictionaryName, GLOBALCOMMANDS_DICTIONARY) != 0 && q[last]->operation == r->operation &&
		r->operation != RESUPDATE_ERROR) {
		resLogUpdate("Failed to queue Update, already in list", r);
		return 0;
	}
	eaInsert(&client->ppQueuedUpdates, r, at, false);
	return 1;
}

static int resEditorsPossible(void)
{
	return (isDevelopmentMode() || isProductionEditMode()) && !editorsManuallyDisabled();
}

void resServerRequestSendResourceUpdate(ResourceDictionary *dict, const char *name, const void *data,
	ResourceClientCache *client, ResourceDictCache *dictCache, int kind)
{
	if (!dict && kind != RESUPDATE_HANDLE_COMPLETED_ACTIONS && kind != RESUPDATE_NAMESPACE_UPDATE &&
		kind != RESUPDATE_DISPLAY_RESOURCE_STATUS) {
		superassert("pDictionary || command == RESUPDATE_HANDLE_COMPLETED_ACTIONS || command == "
					"RESUPDATE_NAMESPACE_UPDATE || command == RESUPDATE_DISPLAY_RESOURCE_STATUS",
			"Invalid ref dictionary for RequestSendResourceToClient", 0, __FILE__, __LINE__);
		return;
	}
	if (!client || (dict && !dict->settings.bProvideMissingData))
		return;
	if (!resEditorsPossible() && kind != RESUPDATE_NEW_RESOURCE && kind != RESUPDATE_MODIFIED_RESOURCE &&
		kind != RESUPDATE_FORCE_UPDATE && kind != RESUPDATE_DESTROYED_RESOURCE) {
		superassert("command == RESUPDATE_NEW_RESOURCE || command == RESUPDATE_MODIFIED_RESOURCE || command == "
					"RESUPDATE_FORCE_UPDATE || command == RESUPDATE_DESTROYED_RESOURCE",
			NULL, 0, __FILE__, __LINE__);
		return;
	}
	const char *dictName = dict ? dict->pDictName : GLOBALCOMMANDS_DICTIONARY;
	const char *pooled = allocAddString(name ? name : "");
	if (dict) {
		if (!dictCache)
			dictCache = resServerFindDictCache(client, dict->pDictName);
		int version = 0;
		switch (kind) {
		case RESUPDATE_MODIFIED_RESOURCE:
		case RESUPDATE_DESTROYED_RESOURCE:
			if (!dictCache || !stashAddressFindInt(dictCache->sentVersions, pooled, &version)) {
				if (LogResourceRequests)
					filelog_printf("resourceSend.log", "Failed to queue Update, client doesn't have: %s %s %s",
						resUpdateTypeName(kind), dictName, pooled);
				return;
			}
			break;
		case RESUPDATE_NEW_RESOURCE:
			if (!dictCache)
				dictCache = resServerGetOrCreateDictCache(client, dict->pDictName);
			if (!HK_CHECK(dictCache != NULL, "pDictCache", NULL))
				return;
			if (!stashAddressAddInt(dictCache->sentVersions, pooled, 0, false) && !dict->bIsCopyDictionary) {
				if (LogResourceRequests)
					filelog_printf("resourceSend.log", "Failed to queue New, client already has: %s %s %s",
						resUpdateTypeName(kind), dictName, pooled);
				return;
			}
			break;
		case RESUPDATE_FORCE_UPDATE:
			if (!dictCache)
				dictCache = resServerGetOrCreateDictCache(client, dict->pDictName);
			if (dictCache)
				stashAddressAddInt(dictCache->sentVersions, pooled, 0, false);
			break;
		default: break;
		}
	}
	struct ParseTable *table = NULL;
	if (kind == RESUPDATE_NEW_RESOURCE || kind == RESUPDATE_MODIFIED_RESOURCE || kind == RESUPDATE_FORCE_UPDATE)
		table = dict ? dict->pDictTable : NULL;
	ResourceRequest *r = resCreateResourceRequest(kind, dictName, pooled, 1, table);
	if (!resPushRequestServer(client, r)) {
		resFreeResourceRequest(r);
		return;
	}
	resLogUpdate("Queued Update", r);
	if (data) {
		if (kind == RESUPDATE_ERROR) {
			r->pData = CopyErrorMessage((const ErrorMessage *)data);
		} else if (table) {
			uint64_t exclude = dict->bEditMode ? 0 : (TOK_EDIT_ONLY | TOK_SERVER_ONLY);
			void *copy = StructCreate(table);
			StructCopyVoid(table, data, copy, 0, 0, exclude);
			r->pData = copy;
		}
	}
	// What the resource contains goes with it.
	if (dict && table) {
		PERFINFO_AUTO_START("references");
		ResourceDictionaryInfo *info =
			dict->bDictionaryBeingModified && dict->pModifiedDictInfo ? dict->pModifiedDictInfo : dict->pDictInfo;
		ResourceInfo *ri = info ? resDictInfoGetResource(info, pooled) : NULL;
		for (int i = 0; ri && i < eaSize(&ri->ppReferences); i++) {
			ResourceReference *ref = ri->ppReferences[i];
			if (ref->referenceType != CONTAINS && !(ref->referenceType == CHILD_OF && dict->bEditMode))
				continue;
			ResourceDictionary *target = resGetDictionary(ref->resourceDict);
			if (target)
				resServerRequestSendResourceUpdate(target, ref->resourceName, NULL, client, NULL,
					kind == RESUPDATE_FORCE_UPDATE ? RESUPDATE_FORCE_UPDATE : RESUPDATE_NEW_RESOURCE);
		}
		PERFINFO_AUTO_STOP();
	}
}

static void resServerBroadcast(ResourceDictionary *dict, const char *name, int kind)
{
	if (!dict)
		return;
	for (int i = 0; i < eaSize(&sClients); i++) {
		ResourceDictCache *dc = resServerFindDictCache(sClients[i], dict->pDictName);
		if (dc)
			resServerRequestSendResourceUpdate(dict, name, NULL, sClients[i], dc, kind);
	}
}

void resServerUpdateModifiedReferentOnAllClients(ResourceDictionary *dict, const char *name)
{
	resServerBroadcast(dict, name, RESUPDATE_MODIFIED_RESOURCE);
}

void resServerUpdateDestroyedReferentOnAllClients(ResourceDictionary *dict, const char *name)
{
	resServerBroadcast(dict, name, RESUPDATE_DESTROYED_RESOURCE);
}
