// The resource protocol's records, settings, the client's request queue and
// the server's client queues (see ResourceSystemIO.h).
#include "ResourceSystemIO.h"

#include <stddef.h>
#include <string.h>

#include "alerts.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "error_h_ast.h"
#include "faststring.h"
#include "file.h"
#include "logging.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetable.h"
#include "ReferenceSystem.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structPack.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "timing_profiler.h"

// Holds both ends of the resource protocol's queues. On the server, an update passes the checks in
// resServerRequestSendResourceUpdate, is compared with what the client's dictionary cache says it
// holds, and is then inserted in that client's sorted queue, followed by the resources it
// contains. On the client, resClientRequestCB queues requests, where a later cancel can remove an
// earlier one. Both sides use the same pooled ResourceRequest record, and a push that returns 0
// leaves the record with its caller to free. Parse tables, packed storage and traffic totals
// complete the protocol.
AUTO_MEMBUDGET("GameSystems");

int LogResourceRequests = 0;
AUTO_CMD_INT(LogResourceRequests, LogResourceRequests);
int printResRequestCorrections = 0;
AUTO_CMD_INT(printResRequestCorrections, printResRequestCorrections);
int printSubscriptionChanges = 0;
AUTO_CMD_INT(printSubscriptionChanges, printSubscriptionChanges);
int printContainerSends = 0;
AUTO_CMD_INT(printContainerSends, printContainerSends);
int printContainerReceives = 0;
AUTO_CMD_INT(printContainerReceives, printContainerReceives);
int errorOnSendMissingMessageTranslations = 0;
AUTO_CMD_INT(errorOnSendMissingMessageTranslations, errorOnSendMissingMessageTranslations);
// The initial value lasts until resInitMaxResourcePacket runs at start-up and sets the limit by
// mode.
int MaxResourcePacket = 4000000;
AUTO_CMD_INT(MaxResourcePacket, MaxResourcePacket);

void resInitMaxResourcePacket(void)
{
	MaxResourcePacket = isDevelopmentMode() ? 4000000 : 1000000;
}
AUTO_RUN(resInitMaxResourcePacket, 680);

// The format must take exactly three strings, in the order kind, dictionary, resource. Null
// arguments are replaced by empty strings before they reach it.
void resLogRequestLine(const char *format, const char *kindName, const char *dictName, const char *resourceName)
{
	if (LogResourceRequests)
		filelog_printf("resourceSend.log", format, kindName ? kindName : "", dictName ? dictName : "",
			resourceName ? resourceName : "");
}

static char sVerbosePerDictName[256];

const char *resVerbosePerDictName(void)
{
	return sVerbosePerDictName;
}

// Per-dictionary verbose logging is compiled out: the name is kept and the
// alert says so.
AUTO_COMMAND ACMD_FLAGS(0x4);
void VerboseResourceLoggingPerDict(const char *pDictionaryName)
{
	size_t n = pDictionaryName ? strlen(pDictionaryName) : 0;
	// One byte is kept for the terminator, so a name of 300 characters is cut to its first 255.
	if (n >= sizeof(sVerbosePerDictName))
		n = sizeof(sVerbosePerDictName) - 1;
	memcpy(sVerbosePerDictName, pDictionaryName ? pDictionaryName : "", n);
	sVerbosePerDictName[n] = 0;
	TriggerAlert(allocAddString("Bad_Perdict_Logging"),
		"VerboseResourceLoggingPerDict accomplishes nothing if you don't recompile with VERBOSE_PERDICT_LOGGING on", 1,
		4, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
}

static MemoryPool *memPoolResourceRequest;

// The kind is the index into this table and the next, so an entry's position must equal the value
// of its request or update constant. A kind added in the middle without its name here would shift
// the names logged after it.
static const char *const sRequestNames[] = {"NONE", "SET_EDITMODE", "SUBSCRIBE_TO_INDEX", "REQUEST_EDITING_LOGIN",
	"REQUEST_EDITING_LOGOFF", "CANCEL_REQUEST", "GET_RESOURCE", "OPEN_RESOURCE", "HAS_RESOURCE", "GET_ALL_RESOURCES",
	"REQUEST_RESOURCE_STATUS", "APPLY_RESOURCE_ACTIONS"};
static const char *const sUpdateNames[] = {"NONE", "UNLOCKED", "LOCKED", "NEW_RESOURCE", "MODIFIED_RESOURCE",
	"FORCE_UPDATE", "INDEX_UPDATE", "ERROR", "NAMESPACE_UPDATE", "DISPLAY_RESOURCE_STATUS", "HANDLE_COMPLETED_ACTIONS",
	"INDEX_SUBSCRIBED", "DESTROYED_RESOURCE", "FENCE_INSTRUCTION"};

const char *resRequestTypeName(int kind)
{
	// The bound comes from the array itself, so adding a name extends the range. Negative and
	// larger kinds give "Unknown" and are not used as an index.
	return kind >= 0 && kind < (int)(sizeof(sRequestNames) / sizeof(sRequestNames[0])) ? sRequestNames[kind]
																					  : "Unknown";
}

const char *resUpdateTypeName(int kind)
{
	return kind >= 0 && kind < (int)(sizeof(sUpdateNames) / sizeof(sUpdateNames[0])) ? sUpdateNames[kind] : "Unknown";
}

// Builds a record without payload; callers attach pData afterwards. With bNameIsPooled the name
// pointer is stored as it is and must outlive the record, otherwise the record owns a strdup copy.
// The table is remembered because resFreeResourceRequest needs it to destroy the payload.
ResourceRequest *resCreateResourceRequest(int kind, const char *dictName, const char *resourceName,
	int bNameIsPooled, struct ParseTable *table)
{
	if (!memPoolResourceRequest) {
		memPoolResourceRequest = createMemoryPoolNamed("ResourceRequest");
		initMemoryPool(memPoolResourceRequest, sizeof(ResourceRequest), 64);
	}
	ResourceRequest *r = (ResourceRequest *)mpAlloc(memPoolResourceRequest);
	// Clearing matters for the free function: a record without a payload or a name must show null
	// pointers there.
	memset(r, 0, sizeof(*r));
	r->operation = kind;
	// Names travel as given: the canonical-case pool would respell them.
	r->DictionaryName = dictName ? allocAddCaseSensitiveString(dictName) : NULL;
	if (resourceName) {
		r->resourceNameIsPooled = bNameIsPooled;
		r->ResourceName = bNameIsPooled ? (char *)resourceName : strdup(resourceName);
	}
	r->pDataTable = table;
	return r;
}

// Frees the record with everything it owns, so it must already be out of its queue. A pooled name
// is left alone.
void resFreeResourceRequest(ResourceRequest *r)
{
	if (!r)
		return;
	if (!HK_CHECK(memPoolResourceRequest != NULL, "memPoolResourceRequest", "Memory pool is not initialized."))
		return;
	if (!r->resourceNameIsPooled)
		hkFree(r->ResourceName);
	if (r->pData) {
		// Error payloads are made by CopyErrorMessage and carry no parse table, so they need their
		// own destroy call. Request and update kinds share the operation field, hence the added
		// test that there is no table.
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
	// An empty login stands for a client that has not logged in. It is a real string, so the login
	// search can compare it without a null test.
	c->pLoginName = allocAddString("");
	// Ids are not compared with those of existing clients; a search by id returns the earliest one
	// in the list.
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

// Hook through which the locks of a departing client are released. While it is null, that step is
// skipped.
void (*gResServerReleaseLocksFn)(ResourceClientCache *client);

// Tears a client down in a fixed order: locks, list entry, dictionary caches, queued and sent
// updates, then the record. The login name is pooled and is not freed.
void resServerDestroyClientCache(ResourceClientCache *client)
{
	if (!client)
		return;
	// Runs while the client is still listed and its queues exist, so the hook can still find it by
	// id or login. Updates queued for it meanwhile are freed with the rest of the queue below.
	if (client->pLoginName && client->pLoginName[0] && gResServerReleaseLocksFn)
		gResServerReleaseLocksFn(client);
	eaFindAndRemove(&sClients, client);
	StashTableIterator it = {client->dictCaches, 0};
	StashElement e;
	while (stashGetNextElement(&it, &e)) {
		ResourceDictCache *dc = (ResourceDictCache *)stashElementGetPointer(e);
		// The exclude masks are separate allocations owned by the table's values. They have to be
		// freed before the table that leads to them is destroyed.
		resServerClearDictCache(dc);
		stashTableDestroy(dc->sentVersions);
		stashTableDestroy(dc->excludeFlags);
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
	// Clients that are not logged in hold "", so without this test an empty login would match the
	// first of them.
	if (!login || !login[0])
		return NULL;
	for (int i = 0; i < eaSize(&sClients); i++)
		if (!fast_stricmp(sClients[i]->pLoginName, login))
			return sClients[i];
	return NULL;
}

// Returns the first client in list order with a login; others that are logged in too are not
// considered.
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
	// Keyed by the address of the name, not its text, so lookups must pass the pointer returned by
	// allocAddString. The exclude flag table is not made here and stays null, which is why its
	// users test for it.
	dc->sentVersions = stashTableCreateAddress(16);
	stashAddPointer(client->dictCaches, dc->pDictName, dc, false);
	return dc;
}

int resServerHasQueuedUpdates(ResourceClientCache *client)
{
	return client && eaSize(&client->ppQueuedUpdates) > 0;
}

// Hands out the live list, not a copy. Creating or destroying a client changes it, so a caller
// that does either while walking must fetch the pointer and count again.
ResourceClientCache *const *resServerGetClients(int *count)
{
	if (count)
		*count = eaSize(&sClients);
	return sClients;
}

void resServerDropExcludeFlags(ResourceDictCache *dictCache, const char *name)
{
	void *mask = NULL;
	// Removing the entry passes ownership of the mask to this function, which frees it. Names
	// without a mask change nothing.
	if (dictCache && dictCache->excludeFlags && name &&
		stashAddressRemovePointer(dictCache->excludeFlags, allocAddString(name), &mask))
		hkFree(mask);
}

// Makes the cache forget what the client holds while keeping the tables for reuse. Afterwards a
// MODIFIED or DESTROYED update is refused until a NEW or FORCE_UPDATE records the name again.
void resServerClearDictCache(ResourceDictCache *dictCache)
{
	if (!dictCache)
		return;
	if (dictCache->excludeFlags) {
		StashTableIterator it = {dictCache->excludeFlags, 0};
		StashElement e;
		while (stashGetNextElement(&it, &e))
			hkFree(stashElementGetPointer(e));
		stashTableClear(dictCache->excludeFlags);
	}
	if (dictCache->sentVersions)
		stashTableClear(dictCache->sentVersions);
}

// ---- queueing -------------------------------------------------------------------------

static int resNameCompare(const char *a, const char *b)
{
	// Null counts as the empty string, so records without a name can still be sorted and matched.
	return fast_stricmp(a ? a : "", b ? b : "");
}

// Sorted by dictionary, then name; equal entries keep their arrival order.
// A repeat of the last update of the same resource is dropped, except an
// error (two errors of one validation are two messages).
static int resPushRequestServer(ResourceClientCache *client, ResourceRequest *r)
{
	ResourceRequest **q = client->ppQueuedUpdates;
	int n = eaSize(&client->ppQueuedUpdates);
	// Without a greater entry the insertion point stays at the end. For a queue A[x], A[x], B[y]
	// and a new A[x], last becomes 1 and at becomes 2, which puts the new entry behind its equals.
	int at = n, last = -1;
	for (int i = 0; i < n; i++) {
		int c = resNameCompare(q[i]->DictionaryName, r->DictionaryName);
		if (!c)
			c = resNameCompare(q[i]->ResourceName, r->ResourceName);
		if (c == 0)
			last = i;
		else if (c > 0) {
			// The queue is kept sorted, so the first greater entry ends the search: no equal one
			// can follow it.
			at = i;
			break;
		}
	}
	// Errors each carry their own message: none is a repeat.
	if (last >= 0 && strcmp(r->DictionaryName, GLOBALCOMMANDS_DICTIONARY) != 0 && q[last]->operation == r->operation &&
		r->operation != RESUPDATE_ERROR) {
		resLogUpdate("Failed to queue Update, already in list", r);
		if (printResRequestCorrections)
			printf_timed("Ignoring duplicate request for %s[%s] op %s.\n", r->DictionaryName, r->ResourceName,
				resUpdateTypeName(r->operation));
		// The queue has not taken the record, and the caller must free it. Only the latest equal
		// entry was compared, so MODIFIED, DESTROYED, MODIFIED for one resource keeps all three,
		// while two MODIFIED in a row keep one. Entries under the global commands name are exempt.
		return 0;
	}
	if (last >= 0 && printResRequestCorrections)
		printf_timed("Adding request for %s[%s] op %s (last op %s).\n", r->DictionaryName, r->ResourceName,
			resUpdateTypeName(r->operation), resUpdateTypeName(q[last]->operation));
	eaInsert(&client->ppQueuedUpdates, r, at, false);
	return 1;
}

// True in development mode or production edit mode, provided editors have not been manually
// disabled.
static int resEditorsPossible(void)
{
	return (isDevelopmentMode() || isProductionEditMode()) && !editorsManuallyDisabled();
}

// Queues one update for one client. The checks run first, then the held-name bookkeeping, then the
// insertion, and finally the contained resources by recursion. The data is copied, so the caller
// keeps its own. A null dictCache is looked up here, and made when the kind first gives the client
// something to hold.
void resServerRequestSendResourceUpdate(ResourceDictionary *dict, const char *name, const void *data,
	ResourceClientCache *client, ResourceDictCache *dictCache, int kind)
{
	// Three kinds are not tied to a dictionary and travel under the global commands name. For the
	// others a null dictionary is a caller's error and is asserted.
	if (!dict && kind != RESUPDATE_HANDLE_COMPLETED_ACTIONS && kind != RESUPDATE_NAMESPACE_UPDATE &&
		kind != RESUPDATE_DISPLAY_RESOURCE_STATUS) {
		superassert("pDictionary || command == RESUPDATE_HANDLE_COMPLETED_ACTIONS || command == "
					"RESUPDATE_NAMESPACE_UPDATE || command == RESUPDATE_DISPLAY_RESOURCE_STATUS",
			"Invalid ref dictionary for RequestSendResourceToClient", 0, __FILE__, __LINE__);
		return;
	}
	// A dictionary that does not provide missing data sends nothing, and this is no error: the
	// call simply ends.
	if (!client || (dict && !dict->settings.bProvideMissingData))
		return;
	// Without editors, only the four kinds that deliver or destroy objects may go out. Locks,
	// index updates, errors and the like belong to editing and are asserted.
	if (!resEditorsPossible() && kind != RESUPDATE_NEW_RESOURCE && kind != RESUPDATE_MODIFIED_RESOURCE &&
		kind != RESUPDATE_FORCE_UPDATE && kind != RESUPDATE_DESTROYED_RESOURCE) {
		superassert("command == RESUPDATE_NEW_RESOURCE || command == RESUPDATE_MODIFIED_RESOURCE || command == "
					"RESUPDATE_FORCE_UPDATE || command == RESUPDATE_DESTROYED_RESOURCE",
			NULL, 0, __FILE__, __LINE__);
		return;
	}
	const char *dictName = dict ? dict->pDictName : GLOBALCOMMANDS_DICTIONARY;
	// The held-name tables key on the canonical pooled name; the update
	// carries the name as spelled.
	const char *pooled = allocAddString(name ? name : "");
	const char *spelled = allocAddCaseSensitiveString(name ? name : "");
	if (dict) {
		if (!dictCache)
			dictCache = resServerFindDictCache(client, dict->pDictName);
		int version = 0;
		switch (kind) {
		case RESUPDATE_MODIFIED_RESOURCE:
		case RESUPDATE_DESTROYED_RESOURCE:
			// A change or removal only makes sense for a client that was given the resource. One
			// that lacks the name gets nothing, and the refusal is logged.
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
			// Adding without overwrite fails when the name is already recorded, which is how a
			// second NEW is recognised. Copy dictionaries queue it all the same. The name is
			// recorded now, at queueing time, so a MODIFIED that follows at once passes the test
			// above.
			if (!stashAddressAddInt(dictCache->sentVersions, pooled, 0, false) && !dict->bIsCopyDictionary) {
				if (LogResourceRequests)
					filelog_printf("resourceSend.log", "Failed to queue New, client already has: %s %s %s",
						resUpdateTypeName(kind), dictName, pooled);
				return;
			}
			break;
		case RESUPDATE_FORCE_UPDATE:
			// A forced update skips the question of whether the client has the resource, but still
			// records the name so that later changes reach it. An existing version number is not
			// overwritten.
			if (!dictCache)
				dictCache = resServerGetOrCreateDictCache(client, dict->pDictName);
			if (dictCache)
				stashAddressAddInt(dictCache->sentVersions, pooled, 0, false);
			break;
		default: break;
		}
		if (printSubscriptionChanges && dict->bIsCopyDictionary &&
			(kind == RESUPDATE_MODIFIED_RESOURCE || kind == RESUPDATE_DESTROYED_RESOURCE ||
				kind == RESUPDATE_NEW_RESOURCE || kind == RESUPDATE_FORCE_UPDATE)) {
			// These values serve only the printed line; nothing below depends on them.
			int held = 0, has = dictCache && stashAddressFindInt(dictCache->sentVersions, pooled, &held);
			ReferentPrevious *rec = RefSystem_DoesDictionaryExist(dict->pDictName)
				? RefSystem_FindPreviousReferent(dict->pDictName, pooled)
				: NULL;
			const char *who = client->pDisplayName ? client->pDisplayName : "";
			const char *sent = has ? "sent" : "unsent", *cur = rec ? "sent" : "unsent";
			int curVersion = rec ? rec->iVersion : 0;
			if (kind == RESUPDATE_NEW_RESOURCE || kind == RESUPDATE_FORCE_UPDATE)
				printf_timed(kind == RESUPDATE_NEW_RESOURCE
						? "User %d:%s: Queueing NEW_RESOURCE of %s[%s], %s v%d (cur %s v%d).\n"
						: "User %d:%s: Queueing FORCE_UPDATE of %s[%s], %s v%d (cur %s v%d).\n",
					(int)client->clientId, who, dictName, pooled, sent, held, cur, curVersion);
			else
				printf_timed("User %d:%s: Queueing %s of %s[%s], %s v%d (cur %s v%d).\n", (int)client->clientId, who,
					resUpdateTypeName(kind), dictName, pooled, sent, held, cur, curVersion);
		}
	}
	int isObject =
		kind == RESUPDATE_NEW_RESOURCE || kind == RESUPDATE_MODIFIED_RESOURCE || kind == RESUPDATE_FORCE_UPDATE;
	struct ParseTable *table = NULL;
	// The table decides how the payload is copied and later destroyed. Kinds that fall to the
	// default have none: an error is copied by its own function, and data passed with a lock or
	// unlock is ignored.
	switch (kind) {
	case RESUPDATE_NEW_RESOURCE:
	case RESUPDATE_MODIFIED_RESOURCE:
	case RESUPDATE_FORCE_UPDATE: table = dict ? dict->pDictTable : NULL; break;
	case RESUPDATE_INDEX_UPDATE: table = resInfoParseTable(); break;
	case RESUPDATE_NAMESPACE_UPDATE: table = resNameSpaceParseTable(); break;
	case RESUPDATE_DISPLAY_RESOURCE_STATUS:
	case RESUPDATE_HANDLE_COMPLETED_ACTIONS: table = resActionListParseTable(); break;
	default: break;
	}
	ResourceRequest *r = resCreateResourceRequest(kind, dictName, spelled, 1, table);
	// The insertion comes before the walk over references, so cycles end here. If A contains B and
	// B contains A, a FORCE_UPDATE of A queues A, then B, and the second A is a repeat that
	// returns.
	if (!resPushRequestServer(client, r)) {
		resFreeResourceRequest(r);
		return;
	}
	resLogUpdate("Queued Update", r);
	// Without data the record goes in by name alone, with a null payload, as it does for
	// broadcasts and contained resources.
	if (data) {
		if (kind == RESUPDATE_ERROR) {
			r->pData = CopyErrorMessage((const ErrorMessage *)data);
		} else if (table) {
			// Edit-only and server-only fields are left out of an object copy unless the
			// dictionary is in edit mode. Other payloads, such as index records, are copied with
			// no field excluded.
			uint64_t exclude = !isObject || dict->bEditMode ? 0 : (TOK_EDIT_ONLY | TOK_SERVER_ONLY);
			void *copy = StructCreate(table);
			StructCopyVoid(table, data, copy, 0, 0, exclude);
			r->pData = copy;
		}
	}
	// What the resource contains goes with it.
	if (dict && isObject && table) {
		PERFINFO_AUTO_START("references");
		// During a batch the references are taken from the modified information when there is one,
		// so that resources newly contained by the edited object are found too.
		ResourceDictionaryInfo *info =
			dict->bDictionaryBeingModified && dict->pModifiedDictInfo ? dict->pModifiedDictInfo : dict->pDictInfo;
		ResourceInfo *ri = info ? resDictInfoGetResource(info, pooled) : NULL;
		for (int i = 0; ri && i < eaSize(&ri->ppReferences); i++) {
			ResourceReference *ref = ri->ppReferences[i];
			// Contained resources go along in any mode, children only in edit mode. Other
			// reference types are not followed.
			if (ref->referenceType != CONTAINS && !(ref->referenceType == CHILD_OF && dict->bEditMode))
				continue;
			ResourceDictionary *target = resGetDictionary(ref->resourceDict);
			// Anything but a forced update turns into NEW for the contained resource. If A changes
			// and contains B, a client that already holds B has that NEW dropped by the held-name
			// check, while one without it receives B. References to unknown dictionaries are
			// skipped.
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
	// Clients without a cache for the dictionary have been sent nothing from it and are passed
	// over.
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

void resServerSendIndexUpdate(ResourceDictionary *dict, const char *name)
{
	if (!dict || !dict->bMaintainInfoIndex || !name)
		return;
	// The record is null when the resource has left the index. The update is then queued with its
	// name and no payload.
	ResourceInfo *ri = dict->pDictInfo ? resDictInfoGetResource(dict->pDictInfo, name) : NULL;
	for (int i = 0; i < eaSize(&sClients); i++) {
		ResourceDictCache *dc = resServerFindDictCache(sClients[i], dict->pDictName);
		// Holding objects of the dictionary is not enough here: the client must have at least one
		// index subscription.
		if (dc && dc->iIndexSubscriptions > 0)
			resServerRequestSendResourceUpdate(dict, name, ri, sClients[i], dc, RESUPDATE_INDEX_UPDATE);
	}
}

// ---- records the updates carry --------------------------------------------------------

// clang-format off
static ParseTable parse_ResourceReferenceNet[] = {
	{ "ResourceReference", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ResourceReference), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "resourceDict", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceReference, resourceDict), 0, NULL, 0, NULL },
	{ "resourceName", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceReference, resourceName), 0, NULL, 0, NULL },
	{ "referencePath", TOK_STRING_X | TOK_INDIRECT, offsetof(ResourceReference, referencePath), 0, NULL, 0, NULL },
	{ "errorString", TOK_STRING_X | TOK_INDIRECT, offsetof(ResourceReference, errorString), 0, NULL, 0, NULL },
	{ "referenceType", TOK_INT_X, offsetof(ResourceReference, referenceType), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The first entry carries the struct's size and the empty one ends the table. Copies and packets
// follow these entries, so a field added to the struct has to be added here to travel. The
// references are flagged TOK_NO_NETSEND and stay out of packets.
static ParseTable parse_ResourceInfoNet[] = {
	{ "ResourceInfo", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ResourceInfo), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "resourceDict", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceInfo, resourceDict), 0, NULL, 0, NULL },
	{ "resourceName", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING | TOK_KEY, offsetof(ResourceInfo, resourceName), 0, NULL, 0, NULL },
	{ "resourceLocation", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceInfo, resourceLocation), 0, NULL, 0, NULL },
	{ "resourceDisplayName", TOK_STRING_X | TOK_INDIRECT, offsetof(ResourceInfo, resourceDisplayName), 0, NULL, 0, NULL },
	{ "resourceScope", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceInfo, resourceScope), 0, NULL, 0, NULL },
	{ "resourceTags", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceInfo, resourceTags), 0, NULL, 0, NULL },
	{ "resourceNotes", TOK_STRING_X | TOK_INDIRECT, offsetof(ResourceInfo, resourceNotes), 0, NULL, 0, NULL },
	{ "resourceIcon", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceInfo, resourceIcon), 0, NULL, 0, NULL },
	{ "resourceID", TOK_INT_X, offsetof(ResourceInfo, resourceID), 0, NULL, 0, NULL },
	{ "Ref", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_NETSEND, offsetof(ResourceInfo, ppReferences), sizeof(ResourceReference), parse_ResourceReferenceNet, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Both lists are arrays of strings, marked TOK_EARRAY; the name is the key.
static ParseTable parse_ResourceNameSpaceNet[] = {
	{ "ResourceNameSpace", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ResourceNameSpace), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(ResourceNameSpace, pName), 0, NULL, 0, NULL },
	{ "Dependencies", TOK_STRING_X | TOK_EARRAY | TOK_INDIRECT, offsetof(ResourceNameSpace, ppDependencies), 0, NULL, 0, NULL },
	{ "WritableAccounts", TOK_STRING_X | TOK_EARRAY | TOK_INDIRECT, offsetof(ResourceNameSpace, ppWritableAccounts), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The details and the result text are marked as EStrings, so code filling these fields must use
// EString functions and not plain strdup copies.
static ParseTable parse_ResourceActionNet[] = {
	{ "ResourceAction", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ResourceAction), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "DictName", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceAction, DictName), 0, NULL, 0, NULL },
	{ "ResourceName", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(ResourceAction, ResourceName), 0, NULL, 0, NULL },
	{ "ActionType", TOK_INT_X, offsetof(ResourceAction, ActionType), 0, NULL, 0, NULL },
	{ "estrActionDetails", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(ResourceAction, estrActionDetails), 0, NULL, 0, NULL },
	{ "estrResultString", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(ResourceAction, estrResultString), 0, NULL, 0, NULL },
	{ "Result", TOK_INT_X, offsetof(ResourceAction, Result), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Nests the action table above, so copying or destroying a list also covers the actions in it.
static ParseTable parse_ResourceActionListNet[] = {
	{ "ResourceActionList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ResourceActionList), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Action", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(ResourceActionList, Action), sizeof(ResourceAction), parse_ResourceActionNet, 0, NULL },
	{ "DisableValidation", TOK_U8_X, offsetof(ResourceActionList, DisableValidation), 0, NULL, 0, NULL },
	{ "Result", TOK_INT_X, offsetof(ResourceActionList, Result), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

static void resRegisterProtocolTables(void)
{
	// Registration happens once, on the first call of one of the accessors below. Code outside
	// gets the static tables through those accessors, which is what guarantees that a table is
	// registered before use.
	static int sDone;
	if (sDone)
		return;
	sDone = 1;
	// Under the file of the structs' own tables: the memory budgets map a
	// struct name to one file, and a program that started up has those too.
	ParserSetTableInfoEx(parse_ResourceReferenceNet, sizeof(ResourceReference), "ResourceReference", NULL,
		"ResourceInfo.h", 0);
	ParserSetTableInfoEx(parse_ResourceInfoNet, sizeof(ResourceInfo), "ResourceInfo", NULL, "ResourceInfo.h", 0);
	ParserSetTableInfoEx(parse_ResourceNameSpaceNet, sizeof(ResourceNameSpace), "ResourceNameSpace", NULL,
		"ResourceInfo.h", 0);
	ParserSetTableInfoEx(parse_ResourceActionNet, sizeof(ResourceAction), "ResourceAction", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_ResourceActionListNet, sizeof(ResourceActionList), "ResourceActionList", NULL, __FILE__, 0);
}

struct ParseTable *resInfoParseTable(void)
{
	resRegisterProtocolTables();
	return parse_ResourceInfoNet;
}

struct ParseTable *resReferenceParseTable(void)
{
	resRegisterProtocolTables();
	return parse_ResourceReferenceNet;
}

struct ParseTable *resNameSpaceParseTable(void)
{
	resRegisterProtocolTables();
	return parse_ResourceNameSpaceNet;
}

struct ParseTable *resErrorMessageParseTable(void)
{
	resRegisterProtocolTables();
	// The error layer's own table, registered here too for programs that
	// send one before the start-up registered it.
	Struct_ErrorMessage_AutoGen();
	return parse_ErrorMessage;
}

struct ParseTable *resActionParseTable(void)
{
	resRegisterProtocolTables();
	return parse_ResourceActionNet;
}

struct ParseTable *resActionListParseTable(void)
{
	resRegisterProtocolTables();
	return parse_ResourceActionListNet;
}

// Null until a setter is called; a later call replaces the earlier function, and null removes it.
static resActionListCB sDisplayResourceStatusCB, sHandleCompletedActionsCB;

void resSetDisplayResourceStatusCB(resActionListCB fn)
{
	sDisplayResourceStatusCB = fn;
}

void resSetHandleCompletedActionsCB(resActionListCB fn)
{
	sHandleCompletedActionsCB = fn;
}

resActionListCB resGetDisplayResourceStatusCB(void)
{
	return sDisplayResourceStatusCB;
}

resActionListCB resGetHandleCompletedActionsCB(void)
{
	return sHandleCompletedActionsCB;
}

// ---- the client's request queue -------------------------------------------------------

static ResourceRequest **sClientRequests;
// Set by resDisableClientRequests and not cleared again. It stops new requests in
// resClientRequestCB, while those already queued stay.
static int sClientRequestsDisabled;

// Sorts by dictionary, then kind, then name, so that requests of one kind for one dictionary lie
// together. The server's queue differs: it sorts by name and keeps arrival order among kinds.
static int resRequestOrder(const ResourceRequest *a, const ResourceRequest *b)
{
	int c = resNameCompare(a->DictionaryName, b->DictionaryName);
	if (c)
		return c;
	if (a->operation != b->operation)
		return a->operation < b->operation ? -1 : 1;
	return resNameCompare(a->ResourceName, b->ResourceName);
}

static void resCorrection(const char *format, const ResourceRequest *r)
{
	const char *kind = resRequestTypeName(r->operation);
	// The same format serves the log and the console, so it must take three strings here as well.
	resLogRequestLine(format, kind, r->DictionaryName, r->ResourceName);
	if (printResRequestCorrections) {
		printf_timed(format, kind, r->DictionaryName ? r->DictionaryName : "", r->ResourceName ? r->ResourceName : "");
		printf_timed("\n");
	}
}

// Drops the queued request of that kind for the same dictionary and name.
static int resDropQueued(ResourceRequest ***queue, const ResourceRequest *r, int kind)
{
	for (int i = 0; i < eaSize(queue); i++) {
		ResourceRequest *q = (*queue)[i];
		if (q->operation == kind && !resNameCompare(q->DictionaryName, r->DictionaryName) &&
			!resNameCompare(q->ResourceName, r->ResourceName)) {
			// The entry leaves the queue before it is freed, so the queue does not keep a pointer
			// to a dead record. The loop ends at once, as the removal has shifted the later
			// indexes.
			eaRemove(queue, i);
			resFreeResourceRequest(q);
			return 1;
		}
	}
	return 0;
}

// Takes ownership of the request only when it returns 1. On 0, whether from a repeat or a cancel
// that has done its work, the caller still has to free it.
int resPushRequestClient(ResourceRequest ***queue, ResourceRequest *r)
{
	if (!queue || !r)
		return 0;
	// A cancel meets a GET or HAS still waiting in the queue by removing it, and then neither is
	// sent. If no such request waits, the cancel itself is queued like any other.
	if (r->operation == RESREQUEST_CANCEL_REQUEST) {
		if (resDropQueued(queue, r, RESREQUEST_GET_RESOURCE)) {
			resCorrection("Cancelling GET due to later CANCEL request: %s %s %s", r);
			return 0;
		}
		if (resDropQueued(queue, r, RESREQUEST_HAS_RESOURCE)) {
			resCorrection("Cancelling HAS due to later CANCEL request: %s %s %s", r);
			return 0;
		}
	}
	int global = !resNameCompare(r->DictionaryName, GLOBALCOMMANDS_DICTIONARY);
	int n = eaSize(queue), at = n;
	for (int i = 0; i < n; i++) {
		int c = resRequestOrder((*queue)[i], r);
		// An identical request is already waiting, so this one adds nothing. Global commands are
		// exempt, since two with the same kind and name may carry different payloads.
		if (c == 0 && !global)
			return 0;
		// Insertion before the first greater entry keeps the order and places equal global
		// commands in the order they arrived.
		if (c > 0) {
			at = i;
			break;
		}
	}
	eaInsert(queue, r, at, false);
	return 1;
}

// The standard callback by which a dictionary asks for a missing resource;
// resDictUsesStandardRequests recognises it by its address. It copies the name and the data, so
// the caller keeps both.
void resClientRequestCB(const char *dictName, int kind, const char *resourceName, void *data, const char *reason)
{
	(void)reason;
	if (sClientRequestsDisabled || !dictName)
		return;
	ResourceDictionary *d = resGetDictionary(dictName);
	if (printSubscriptionChanges && d && d->bIsCopyDictionary)
		printf_timed("Requesting op %d: %s[%s].\n", kind, dictName, resourceName ? resourceName : "");
	// An unknown dictionary is accepted only under the global commands name, which has no
	// ResourceDictionary of its own.
	if (!d && resNameCompare(dictName, GLOBALCOMMANDS_DICTIONARY))
		return;
	// Action lists have their own table whatever the dictionary. Other global commands end up with
	// no table, and data passed with them is ignored.
	struct ParseTable *table =
		kind == RESREQUEST_APPLY_RESOURCE_ACTIONS ? resActionListParseTable() : (d ? d->pDictTable : NULL);
	ResourceRequest *r = resCreateResourceRequest(kind, d ? d->pDictName : GLOBALCOMMANDS_DICTIONARY,
		resourceName ? resourceName : "", 0, table);
	if (!resPushRequestClient(&sClientRequests, r)) {
		// The message reads the names from the record, so it has to come before the free.
		resLogRequestLine("Failed to Queue Request: %s %s %s", resRequestTypeName(kind), r->DictionaryName,
			r->ResourceName);
		resFreeResourceRequest(r);
		return;
	}
	resLogRequestLine("Queuing Request: %s %s %s", resRequestTypeName(kind), r->DictionaryName, r->ResourceName);
	// The payload is attached after the push, so a rejected repeat costs no copy. The queue stores
	// the pointer, and the record can still be filled in here.
	if (data && table) {
		void *copy = StructCreate(table);
		StructCopyVoid(table, data, copy, 0, 0, 0);
		r->pData = copy;
	}
}

int resDictUsesStandardRequests(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d && d->settings.bRequestMissingData && d->settings.pRequestMissingCB == resClientRequestCB;
}

int resClientHasQueuedRequests(void)
{
	return eaSize(&sClientRequests) > 0;
}

// Gives access to the list variable itself, so a caller can remove entries or replace the array.
// Whoever takes a request out must free it.
ResourceRequest ***resClientQueuedRequests(void)
{
	return &sClientRequests;
}

void resClientCancelQueuedRequests(void)
{
	for (int i = 0; i < eaSize(&sClientRequests); i++)
		resFreeResourceRequest(sClientRequests[i]);
	// The records are gone at this point, so the list has to be emptied before the next push
	// compares against its entries.
	eaClear(&sClientRequests);
}

void resDisableClientRequests(void)
{
	sClientRequestsDisabled = 1;
}

void resSetResourceLocationID(const char *dictName, const char *name, uint32_t location)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !name)
		return;
	// The status is created when missing, so a location can be noted before the object exists. The
	// getter below creates nothing and returns 0 for an unknown name.
	resGetOrCreateStatus(d, name)->ResourceLocationID = location;
}

uint32_t resGetResourceLocationID(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	ResourceStatus *s = d && name ? resGetStatus(d, name) : NULL;
	return s ? s->ResourceLocationID : 0;
}

// ---- packed storage -----------------------------------------------------------------

void resPackObject(const char *dictName, const char *name, void *object, struct PackedStructStream *pack)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_CHECK(d && d->settings.bRequestMissingData && d->pDictTable && name && object && pack,
			"pDictionary && pDictionary->bShouldRequestMissingData", "Can only pack objects of requesting dictionaries"))
		return;
	uint32_t at = StructPack(d->pDictTable, object, pack);
	// Stored one higher than the position, because 0 in the status means "not packed". An object
	// packed at position 0 gets 1, and resUnpackStatus subtracts the 1 again.
	resGetOrCreateStatus(d, name)->ResourceLocationID = at + 1;
}

// Brings one packed object back into its dictionary. It does nothing without a status or a
// location, or when the dictionary already has the object, so repeated requests do not replace a
// live one.
static void resUnpackStatus(ResourceDictionary *d, ResourceStatus *s, struct PackedStructStream *pack)
{
	if (!s || !s->ResourceLocationID || resGetObjectFromDict(d, s->pResourceName))
		return;
	void *object = StructUnpack(d->pDictTable, pack, s->ResourceLocationID - 1);
	if (!object)
		return;
	s->flags |= RESSTATUS_MANAGED;
	// The add callback takes the object over when it returns true. With no callback, or on a
	// refusal, the object still belongs to this function and is destroyed.
	if (!d->pAddObjectCB || !d->pAddObjectCB(d, s->pResourceName, object, NULL, d->pUserData))
		StructDestroy(d->pDictTable, object);
}

// Answers requests from packed storage instead of a queue. GET and OPEN restore one name, GET_ALL
// restores whatever has a location, and other kinds are ignored.
void resPackedRequestCB(const char *dictName, int kind, const char *name, void *data, const char *reason,
	struct PackedStructStream *pack)
{
	(void)data, (void)reason;
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !d->pDictTable || !pack)
		return;
	if (kind == RESREQUEST_GET_RESOURCE || kind == RESREQUEST_OPEN_RESOURCE) {
		resUnpackStatus(d, name ? resGetStatus(d, name) : NULL, pack);
	} else if (kind == RESREQUEST_GET_ALL_RESOURCES && d->resourceStatusTable) {
		// Adding objects may add statuses: walk a copy.
		ResourceStatus **all = NULL;
		StashTableIterator it = {d->resourceStatusTable, 0};
		StashElement e;
		while (stashGetNextElement(&it, &e))
			eaPush(&all, (ResourceStatus *)stashElementGetPointer(e));
		// Statuses without a location, or whose object is present, are skipped inside the call, so
		// the whole list can be passed through.
		for (int i = 0; i < eaSize(&all); i++)
			resUnpackStatus(d, all[i], pack);
		eaDestroy(&all);
	}
}

// ---- traffic ----------------------------------------------------------------------------

static ResourceTrafficStats sTraffic;

// Adds to running totals, so callers pass the amounts of one event and 0 for the counts it does
// not touch.
void resTrafficCount(int requestsSent, int requestsReceived, int updatesSent, int updatesReceived, int bytes)
{
	sTraffic.requestsSent += requestsSent;
	sTraffic.requestsReceived += requestsReceived;
	sTraffic.updatesSent += updatesSent;
	sTraffic.updatesReceived += updatesReceived;
	sTraffic.bytes += bytes;
}

// Returns a copy, which later traffic and the reset in resPrintTrafficStats leave unchanged.
ResourceTrafficStats resGetTrafficStats(void)
{
	return sTraffic;
}

void resPrintTrafficStats(void)
{
	const ResourceTrafficStats t = sTraffic;
	if (t.requestsSent || t.requestsReceived || t.updatesSent || t.updatesReceived || t.bytes)
		printf_timed("Resource Traffic: Request(%d sent, %d recv), Resource(%d sent, %d recv, %d bytes)\n",
			t.requestsSent, t.requestsReceived, t.updatesSent, t.updatesReceived, t.bytes);
	// The totals restart with each call, so a printed line covers the traffic since the previous
	// call and not since start-up.
	memset(&sTraffic, 0, sizeof(sTraffic));
}
