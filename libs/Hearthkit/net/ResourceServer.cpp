// The server side of the resource protocol (see ResourceServer.h).
#include "ResourceServer.h"

#include <windows.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "ResourceEditMode.h"
#include "ResourceEditing.h"
#include "ResourceInfo.h"
#include "ReferenceSystem.h"
#include "ResourceManager.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "packet.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structNet.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winutil.h"

// Evaluated anew for each request, so a change of mode or of the manual switch counts from the
// next request on.
static int resEditorsPossible(void)
{
	return (isDevelopmentMode() || isProductionEditMode()) && !editorsManuallyDisabled();
}

// ---- serving dictionaries -------------------------------------------------------------

int resDictCanProvideNow(ResourceDictionary *d)
{
	if (!d || !d->settings.bProvideMissingData)
		return 0;
	// Only game server types hold data back until edit mode; elsewhere the setting has no effect
	// here. With it set, a GET is refused while bEditMode is 0 and accepted after SET_EDITMODE
	// "ON".
	if (IsGameServerBasedType() && d->settings.bRequireEditingModeToProvideMissing)
		return d->bEditMode;
	return 1;
}

// Edit mode is left out of this test on purpose of use: the flags below can be set on a dictionary
// that may not answer requests yet. Without a parse table its objects could not be written to a
// packet, so it does not count as serving.
static ResourceDictionary *resServingDictionary(const char *dictName)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	return d && d->settings.bProvideMissingData && d->pDictTable ? d : NULL;
}

void resDictSetLocalEditingOverride(const char *dictName)
{
	ResourceDictionary *d = resServingDictionary(dictName);
	if (!HK_CHECK(d != NULL, "pDictionary",
			"Invalid dictionary specified to for local editing override.... must be providing missing data"))
		return;
	d->bLocalEditingOverride = 1;
}

void resDictSetForwardRequests(const char *dictName)
{
	ResourceDictionary *d = resServingDictionary(dictName);
	if (!HK_CHECK(d != NULL, "pDictionary",
			"Invalid dictionary specified for request forwarding.... must be providing missing data"))
		return;
	// Read by GET_RESOURCE, which then announces a reference to an object this server does not
	// hold itself.
	d->bForwardRequests = 1;
}

// ---- reporting ------------------------------------------------------------------------

static resBadPacketCB sBadPacketCB;
static const char **sIgnoredDictionaries; // pooled

// One callback for the process: a later call replaces the earlier one, and null turns the
// notification off.
void resServerSetBadPacketCallback(resBadPacketCB fn)
{
	sBadPacketCB = fn;
}

void resServerIgnoreDictionary(const char *dictName)
{
	// The array is searched by pointer, which works because equal names share one pooled string. A
	// name added twice is stored once.
	if (dictName && eaFind(&sIgnoredDictionaries, allocAddString(dictName)) < 0)
		eaPush(&sIgnoredDictionaries, allocAddString(dictName));
}

// The name must be pooled before the search; a packet's own buffer would never match a stored
// pointer.
static int resIsIgnoredDictionary(const char *dictName)
{
	return eaFind(&sIgnoredDictionaries, allocAddString(dictName)) >= 0;
}

// Every refusal of a request ends here. A continuous builder asserts so that the run fails
// visibly; other processes report the error and then tell the callback which client sent the
// packet.
static void resBadPacket(ResourceClientCache *client, const char *format, ...)
{
	char *text = NULL;
	va_list va;
	va_start(va, format);
	estrConcatfv(&text, format, va);
	va_end(va);
	if (IsContinuousBuilder) {
		assertmsgf(0, "Invalid Resource Packet: %s", text);
	} else {
		Errorf(1, __FILE__, __LINE__, "Invalid Resource Packet: %s", text);
		if (sBadPacketCB)
			sBadPacketCB(client->clientId, text);
	}
	// The text lives only until here, so a callback that wants to keep it must copy it.
	estrDestroy(&text);
}

// ---- reading requests ----------------------------------------------------------------

static void resQueue(ResourceDictionary *d, const char *name, const void *data, ResourceClientCache *client, int kind)
{
	// The null before the kind is the client's dictionary cache, which resSubscribe passes because
	// it already has it. An object update queued without data gets its object when it is written,
	// not now.
	resServerRequestSendResourceUpdate(d, name, data, client, NULL, kind);
}

// With data the client receives each name space record; without, the update carries a 0 data bit
// for each name. Login uses the first form, logoff the second.
static void resQueueNameSpaces(ResourceClientCache *client, const char *login, int bWithData)
{
	ResourceNameSpaceIterator it;
	resNameSpaceInitIterator(&it);
	while (ResourceNameSpace *ns = resNameSpaceIteratorGetNext(&it))
		if (ns->pName && resNameSpaceIsWritableBy(ns->pName, login))
			resQueue(NULL, ns->pName, bWithData ? ns : NULL, client, RESUPDATE_NAMESPACE_UPDATE);
}

// qsort passes pointers to the array's elements, which are themselves string pointers, hence the
// double indirection.
static int resCompareNames(const void *a, const void *b)
{
	return fast_stricmp(*(const char *const *)a, *(const char *const *)b);
}

// Every object's name, sorted without regard to case.
static const char **resSortedNames(ResourceDictionary *d)
{
	const char **names = NULL;
	ResourceIterator it;
	if (resInitIterator(d->pDictName, &it)) {
		const char *name;
		void *object;
		while (resIteratorGetNext(&it, &name, &object))
			eaPush(&names, allocAddCaseSensitiveString(name));
		resFreeIterator(&it);
	}
	if (eaSize(&names) > 1)
		qsort(names, (size_t)eaSize(&names), sizeof(names[0]), resCompareNames);
	// The caller destroys the array but not the strings, which belong to the pool. A dictionary
	// without objects gives a null array, which eaSize counts as 0.
	return names;
}

// Subscriptions are counted per client and dictionary, and only the steps 0 to 1 and 1 to 0 send
// anything. After ON, ON, OFF the count is 1 and the client still gets index updates; a second OFF
// ends them.
static void resSubscribe(ResourceDictionary *d, ResourceClientCache *client, int bOn)
{
	ResourceDictCache *dc = resServerGetOrCreateDictCache(client, d->pDictName);
	if (bOn) {
		if (++dc->iIndexSubscriptions != 1)
			return;
		if (d->pDictInfo)
			for (int i = 0; i < eaSize(&d->pDictInfo->ppInfos); i++) {
				ResourceInfo *ri = d->pDictInfo->ppInfos[i];
				resServerRequestSendResourceUpdate(d, ri->resourceName, ri, client, dc, RESUPDATE_INDEX_UPDATE);
			}
		// Queued after all index entries: updates are written in queue order, so a client that
		// reads "ON" has already been sent the whole index.
		resServerRequestSendResourceUpdate(d, "ON", NULL, client, dc, RESUPDATE_INDEX_SUBSCRIBED);
	} else if (--dc->iIndexSubscriptions < 0) {
		// An OFF without a matching ON is put back to 0. Left at -1, the next ON would only reach
		// 0 and send no index.
		dc->iIndexSubscriptions = 0;
	} else if (dc->iIndexSubscriptions == 0) {
		resServerRequestSendResourceUpdate(d, "OFF", NULL, client, dc, RESUPDATE_INDEX_SUBSCRIBED);
	}
}

static void resEditingLogin(ResourceClientCache *client, const char *login)
{
	ResourceClientCache *holder = resServerFindClientByLogin(login);
	// A login belongs to one client at a time; the first holder keeps it and its locks, and the
	// second client changes nothing.
	if (holder && holder != client) {
		if (!gDisableAlerts)
			Alertf(__FILE__, __LINE__,
				"User %s is already logged in for editing. You should use your first client or close it", login);
		return;
	}
	// A repeated login by the same client must not lock its resources and send its name spaces
	// again.
	if (holder == client)
		return;
	client->pLoginName = allocAddString(login);
	resServerLockOwnedResources(client, client->pLoginName);
	resQueueNameSpaces(client, client->pLoginName, 1);
}

static void resEditingLogoff(ResourceClientCache *client)
{
	resServerReleaseClientLocks(client);
	// The old name is kept because which name spaces were writable is judged by it, and the field
	// is emptied before they are queued.
	const char *was = client->pLoginName;
	client->pLoginName = allocAddString("");
	if (was && was[0])
		resQueueNameSpaces(client, was, 0);
}

// A request's dictionary: exists, has a table and provides (or, for the
// answering kinds, may provide now).
static ResourceDictionary *resValidDictionary(ResourceDictionary *d, int kind)
{
	if (!d || !d->pDictTable)
		return NULL;
	// Only the kinds that are answered with objects, or tell of held ones, depend on edit mode.
	// SET_EDITMODE must not, or a dictionary that provides only in edit mode could never be
	// switched into it.
	int answering = kind == RESREQUEST_GET_RESOURCE || kind == RESREQUEST_OPEN_RESOURCE ||
		kind == RESREQUEST_HAS_RESOURCE || kind == RESREQUEST_GET_ALL_RESOURCES;
	return (answering ? resDictCanProvideNow(d) : d->settings.bProvideMissingData) ? d : NULL;
}

// One request; false when it was not valid (already reported).
static int resHandleRequest(ResourceClientCache *client, int kind, ResourceDictionary *d, const char *dictName,
	const char *name, ResourceActionList *actions)
{
	int dev = resEditorsPossible();
	int devKind = kind == RESREQUEST_SET_EDITMODE || kind == RESREQUEST_SUBSCRIBE_TO_INDEX ||
		kind == RESREQUEST_REQUEST_EDITING_LOGIN || kind == RESREQUEST_REQUEST_EDITING_LOGOFF ||
		kind == RESREQUEST_GET_ALL_RESOURCES || kind == RESREQUEST_REQUEST_RESOURCE_STATUS ||
		kind == RESREQUEST_APPLY_RESOURCE_ACTIONS;
	// Null does not make the request invalid yet: logins, the resource status and action lists
	// need no dictionary and are accepted without one.
	ResourceDictionary *valid = resValidDictionary(d, kind);
	// First pass: unknown kinds and unusable dictionaries are turned away before anything changes.
	// The second switch may therefore use valid without a test in the kinds that need it.
	switch (kind) {
	case RESREQUEST_SET_EDITMODE:
	case RESREQUEST_SUBSCRIBE_TO_INDEX: {
		const char *what = kind == RESREQUEST_SET_EDITMODE ? "Set Edit Mode" : "subscribe-to-index";
		if (!valid) {
			resBadPacket(client, "Invalid dictionary %s for %s", dictName, what);
			return 0;
		}
		break;
	}
	case RESREQUEST_CANCEL_REQUEST:
	case RESREQUEST_HAS_RESOURCE:
	case RESREQUEST_GET_ALL_RESOURCES:
		if (!valid) {
			resBadPacket(client, "Invalid dictionary %s for %s", dictName,
				kind == RESREQUEST_CANCEL_REQUEST ? "Cancel Request"
					: kind == RESREQUEST_HAS_RESOURCE ? "Has Resource"
													  : "Get All");
			return 0;
		}
		break;
	case RESREQUEST_GET_RESOURCE:
	case RESREQUEST_OPEN_RESOURCE:
		if (!valid) {
			resBadPacket(client, "Invalid dictionary %s[%s] for %s", dictName, name,
				kind == RESREQUEST_GET_RESOURCE ? "Get Resource" : "Open Resource");
			return 0;
		}
		break;
	case RESREQUEST_REQUEST_EDITING_LOGIN:
	case RESREQUEST_REQUEST_EDITING_LOGOFF:
	case RESREQUEST_REQUEST_RESOURCE_STATUS:
	case RESREQUEST_APPLY_RESOURCE_ACTIONS: break;
	default: resBadPacket(client, "Invalid command"); return 0;
	}
	// Checked after the dictionary, so a SET_EDITMODE for an unusable dictionary is reported as
	// such even in production mode.
	if (devKind && !dev) {
		resBadPacket(client, "Dev command in production mode");
		return 0;
	}
	switch (kind) {
	case RESREQUEST_SET_EDITMODE:
		if (!fast_stricmp(name, "ON") || !fast_stricmp(name, "OFF")) {
			resServerSetDictionaryEditMode(valid->pDictName, !fast_stricmp(name, "ON"));
			return 1;
		}
		resBadPacket(client, "Invalid edit mode packet sent");
		return 0;
	case RESREQUEST_SUBSCRIBE_TO_INDEX:
		if (!fast_stricmp(name, "ON") || !fast_stricmp(name, "OFF")) {
			resSubscribe(valid, client, !fast_stricmp(name, "ON"));
			return 1;
		}
		resBadPacket(client, "Invalid subscription packet sent");
		return 0;
	case RESREQUEST_REQUEST_EDITING_LOGIN:
		// The login must be the account the link authenticated: a client
		// cannot log in as somebody else and take that user's locks.
		if (!name[0] || !client->pAccountName || fast_stricmp(client->pAccountName, name)) {
			resBadPacket(client, "Editing login %s does not match the client's account", name);
			return 0;
		}
		// A login held by another client raises an alert but still counts as a valid request, so
		// the stream's result stays 1.
		resEditingLogin(client, name);
		return 1;
	case RESREQUEST_REQUEST_EDITING_LOGOFF: resEditingLogoff(client); return 1;
	case RESREQUEST_CANCEL_REQUEST: {
		// Forgetting the sent version makes a later send of a copy dictionary's object go whole,
		// as to a client that never had it.
		ResourceDictCache *dc = resServerFindDictCache(client, valid->pDictName);
		const char *pooled = allocAddString(name);
		int version = 0;
		if (dc && stashAddressRemoveInt(dc->sentVersions, pooled, &version) && printSubscriptionChanges &&
			valid->bIsCopyDictionary) {
			int cur = 0;
			int has = stashAddressFindInt(dc->sentVersions, pooled, &cur);
			printf_timed("User %d:%s: CANCEL_REQUEST of %s[%s], was v%d (cur %s v%d).\n", (int)client->clientId,
				client->pDisplayName ? client->pDisplayName : "", valid->pDictName, pooled, version,
				has ? "sent" : "unsent", cur);
		}
		// The recorded mask describes the copy the client has just given up, so it goes along with
		// the version.
		resServerDropExcludeFlags(dc, pooled);
		return 1;
	}
	case RESREQUEST_GET_RESOURCE:
		// The reply is queued even when the object is absent; if it is still absent at writing
		// time, the client gets an update with a 0 data bit.
		resQueue(valid, name, NULL, client, RESUPDATE_NEW_RESOURCE);
		if (valid->bForwardRequests && !resGetObjectFromDict(valid, name))
			resNotifyRefsExistWithReason(valid->pDictName, name, "Forwarding from client");
		return 1;
	case RESREQUEST_OPEN_RESOURCE: resQueue(valid, name, NULL, client, RESUPDATE_FORCE_UPDATE); return 1;
	case RESREQUEST_HAS_RESOURCE: {
		// Version 0 notes that the client holds some copy without saying which. For a copy
		// dictionary whose record is at v5 the first send is then a whole object, since 0 is
		// neither 5 nor 6.
		ResourceDictCache *dc = resServerGetOrCreateDictCache(client, valid->pDictName);
		stashAddressAddInt(dc->sentVersions, allocAddString(name), 0, false);
		return 1;
	}
	case RESREQUEST_GET_ALL_RESOURCES: {
		// The names are collected and the iterator closed before anything is queued, and sorting
		// makes the order of the updates independent of the dictionary's own order.
		const char **names = resSortedNames(valid);
		for (int i = 0; i < eaSize(&names); i++)
			resQueue(valid, names[i], NULL, client, RESUPDATE_FORCE_UPDATE);
		eaDestroy(&names);
		return 1;
	}
	case RESREQUEST_REQUEST_RESOURCE_STATUS: {
		ResourceActionList *list = (ResourceActionList *)StructCreate(resActionListParseTable());
		resQueue(NULL, "IGNORE", list, client, RESUPDATE_DISPLAY_RESOURCE_STATUS);
		StructDestroy(resActionListParseTable(), list);
		return 1;
	}
	case RESREQUEST_APPLY_RESOURCE_ACTIONS:
		// A request whose list bit was 0 is valid but does nothing and gets no reply.
		if (actions) {
			// The actions run first, so the same list, with whatever results the handling left in
			// it, goes back to the client as the completed one.
			resHandleResourceActions(actions, client->clientId, client->pLoginName);
			resQueue(NULL, "IGNORE", actions, client, RESUPDATE_HANDLE_COMPLETED_ACTIONS);
		}
		return 1;
	default: return 0;
	}
}

// A string field, null when it runs past the packet.
static const char *resReadString(Packet *pak)
{
	// The terminator is looked for before reading, so a string cut off by the packet's end is
	// never scanned past it.
	if (pak->error_occurred || !pktStringIsTerminated(pak))
		return NULL;
	const char *s = pktGetStringTemp(pak);
	return pak->error_occurred ? NULL : s;
}

// Two kinds of failure: a refused request sets the result to 0 and reading goes on, while a stream
// that can no longer be followed, or an unknown dictionary that is not ignored, ends the read at
// once. Requests handled before that stay in effect.
int resServerProcessClientRequests(Packet *pak, ResourceClientCache *client)
{
	if (!pak || !client)
		return 0;
	int result = 1;
	int dev = isDevelopmentMode();
	for (;;) {
		int start = pktGetIndex(pak);
		uint32_t kind = pktGetBitsPacked(pak);
		// Must come before the test for the terminator: a failed read could otherwise pass for an
		// orderly end.
		if (pak->error_occurred) {
			resBadPacket(client, "Request stream ends without its terminator");
			return 0;
		}
		if (kind == RESREQUEST_NONE)
			return result;
		// The dictionary name is read to at most 64 bytes.
		const char *rawDict = resReadString(pak);
		const char *rawName = rawDict ? resReadString(pak) : NULL;
		if (!rawDict || !rawName) {
			resBadPacket(client, "Request stream ends without its terminator");
			return 0;
		}
		char dictName[65];
		// A longer name is cut, not refused: of 70 bytes the first 64 are kept, and the lookup
		// below sees only those. One byte of the array is reserved for the terminating zero.
		size_t dictLen = strlen(rawDict) < sizeof(dictName) - 1 ? strlen(rawDict) : sizeof(dictName) - 1;
		memcpy(dictName, rawDict, dictLen);
		dictName[dictLen] = 0;
		// Pooled with its case kept, because the name is echoed to the client in updates and must
		// outlive the packet's temporary string.
		const char *name = allocAddCaseSensitiveString(rawName);
		ResourceActionList *actions = NULL;
		if (kind == RESREQUEST_APPLY_RESOURCE_ACTIONS) {
			// The list has to be read before the dictionary is judged. Only then does the packet
			// stand at the next request, so that a refused or ignored one can be passed over.
			uint32_t has = pktGetBits(pak, 1);
			if (!pak->error_occurred && has) {
				actions = (ResourceActionList *)StructCreate(resActionListParseTable());
				// A list that fails to parse is marked as a packet error, so that it shares the
				// cleanup and the report below with a list that is cut short.
				if (!ParserRecv(resActionListParseTable(), pak, actions, pktLinkNotTrustworthy(pak) ? untrustworthy : 0))
					pak->error_occurred = 1;
			}
			if (pak->error_occurred) {
				if (actions)
					StructDestroy(resActionListParseTable(), actions);
				resBadPacket(client, "Request stream ends without its terminator");
				return 0;
			}
		}
		const char *kindName = resRequestTypeName((int)kind);
		resLogRequestLine("Received Request: %s %s %s", kindName, dictName, name);
		if (dev)
			resTrafficCount(0, 1, 0, 0, pktGetIndex(pak) - start);
		ResourceDictionary *d = resGetDictionary(dictName);
		// A null dictionary is fine for the global commands name; resHandleRequest then refuses
		// just the kinds that need a real one.
		if (!d && fast_stricmp(dictName, GLOBALCOMMANDS_DICTIONARY)) {
			if (actions)
				StructDestroy(resActionListParseTable(), actions);
			// An ignored dictionary is skipped without a report, but the call still answers 0. Its
			// fields are already read, so the next request follows.
			if (resIsIgnoredDictionary(dictName)) {
				result = 0;
				continue;
			}
			resBadPacket(client, "Invalid dictionary %s sent to dictionary request handler", dictName);
			return 0;
		}
		if (!resHandleRequest(client, (int)kind, d, dictName, name, actions))
			result = 0;
		if (actions)
			StructDestroy(resActionListParseTable(), actions);
	}
}

// ---- writing updates ------------------------------------------------------------------

static int resIsObjectKind(int kind)
{
	// These kinds carry a dictionary object, with the edit mode and diff bits ahead of it; the
	// other kinds carry a record or nothing.
	return kind == RESUPDATE_NEW_RESOURCE || kind == RESUPDATE_MODIFIED_RESOURCE || kind == RESUPDATE_FORCE_UPDATE;
}

// In edit mode nothing is excluded, because an editor needs every field. Otherwise fields marked
// with one of these three tokens stay out.
static uint64_t resSendExcludeMask(ResourceDictionary *d)
{
	return d->bEditMode ? 0 : (TOK_EDIT_ONLY | TOK_CLIENT_ONLY | TOK_SERVER_ONLY);
}

// The client's recorded exclude mask of the name: 1 with *mask when there
// is one.
static int resRecordedMask(ResourceDictCache *dc, const char *pooled, uint64_t *mask)
{
	// When nothing is recorded *mask is left alone, so callers set it to the default first and can
	// use it either way.
	void *found = NULL;
	if (!dc || !dc->excludeFlags || !stashAddressFindPointer(dc->excludeFlags, pooled, &found))
		return 0;
	*mask = *(uint64_t *)found;
	return 1;
}

// Only masks that differ from the default are kept here; resWriteObject drops the entry once the
// default applies again.
static void resRecordMask(ResourceDictCache *dc, const char *pooled, uint64_t mask)
{
	if (!dc->excludeFlags)
		dc->excludeFlags = stashTableCreateAddress(100);
	void *found = NULL;
	if (stashAddressFindPointer(dc->excludeFlags, pooled, &found)) {
		*(uint64_t *)found = mask;
		return;
	}
	// The table holds pointers, so each name gets its own heap cell for the 64-bit mask. A later
	// change overwrites the cell in place and allocates nothing new.
	uint64_t *m = (uint64_t *)hkMalloc(sizeof(uint64_t));
	*m = mask;
	stashAddressAddPointer(dc->excludeFlags, pooled, m, false);
}

// Decides only whether an error is reported; the client is told of the absence in either case.
// Names with a ':' and copy dictionaries are left out, as is everything while shared memory is in
// editor mode.
static int resObjectMissingIsError(ResourceDictionary *d, const char *name)
{
	return IsGameServerBasedType() && isDevelopmentMode() && !strchr(name, ':') && !d->bIsCopyDictionary &&
		strcmp(d->pDictName, "InteractionDictionary") != 0 && !sharedMemoryInEditorMode();
}

static resSendLocalizeFn sSendLocalizer;

void resServerSetSendLocalizer(resSendLocalizeFn fn)
{
	sSendLocalizer = fn;
}

static const char *resClientName(const ResourceClientCache *client)
{
	return client->pDisplayName ? client->pDisplayName : "";
}

// How a copy dictionary's object goes to a client that holds a version.
typedef struct ResVersionedSend {
	int skip;          // nothing is written
	void *diffBase;    // send as a diff against this, or whole when null
	int recordVersion; // the client's version afterwards (-1: unchanged)
} ResVersionedSend;

// The client's held version against the dictionary's previous-version
// record of the name: exactly one version behind with the previous copy at
// hand gets a diff, a client already up to date is skipped, any other gets
// the whole object.
static ResVersionedSend resPlanVersionedSend(ResourceClientCache *client, ResourceDictionary *d, const char *pooled,
	int opKind, int versionSent)
{
	// Starting values for a whole send that leaves the recorded version as it is; they also hold
	// when the client has no recorded version.
	ResVersionedSend plan = {0, NULL, -1};
	ReferentPrevious *rec =
		RefSystem_DoesDictionaryExist(d->pDictName) ? RefSystem_FindPreviousReferent(d->pDictName, pooled) : NULL;
	// Without a record the client's own version stands in as the current one, so the first branch
	// below is taken: a client at v3 gets a whole object, as there is no base, and is noted at v4.
	int versionCur = rec ? rec->iVersion : versionSent;
	// 1 means the object is one step past the version in the record, because a previous copy
	// exists or there is no record. With a copy the record's v5 thus stands for an object at v6;
	// without a copy the object is itself at v5.
	int p = !rec || rec->pStructCopy ? 1 : 0;
	void *previous = rec ? rec->pStructCopy : NULL;
	// Version and copy are read into locals first, so the plan rests on the record as it was
	// before this call.
	resQueueCopyToPrevious(d, pooled);
	int tid = (int)GetCurrentThreadId();
	// With the record at v5 and a previous copy, a client at v5 gets the diff from that copy and
	// is noted at v6.
	if (versionSent == versionCur && p) {
		plan.diffBase = previous;
		plan.recordVersion = versionCur + 1;
		if (printContainerSends)
			printf_timed("%4d: User %d:%s: Sending %s resource op %d v%d to v%d: %s[%s].\n", tid, (int)client->clientId,
				resClientName(client), previous ? "updated" : "unsent", opKind, versionSent, versionCur + 1,
				d->pDictName, pooled);
	} else if (versionSent == versionCur + p) {
		// With the record at v5, this is a client at v6 when there is a previous copy, or at v5
		// when there is none.
		plan.skip = 1;
		if (versionSent != versionCur)
			plan.recordVersion = versionCur;
		if (printContainerSends)
			printf_timed("%4d: User %d:%s: Skipping sending resource op %d both v%d: %s[%s].\n", tid,
				(int)client->clientId, resClientName(client), opKind, versionCur, d->pDictName, pooled);
	} else {
		// What remains is a client too far behind for the one copy at hand: at v3 with the record
		// at v5 it gets the whole object and is noted at v6, or at v5 without a previous copy.
		HK_CHECK(versionSent < versionCur, "versionSent < versionCur", NULL);
		plan.recordVersion = p ? versionCur + 1 : versionCur;
		if (printContainerSends)
			printf_timed("%4d: User %d:%s: Sending full resource op %d v%d to v%d (%s): %s[%s].\n", tid,
				(int)client->clientId, resClientName(client), opKind, versionSent, plan.recordVersion,
				p ? "has previous" : "no previous", d->pDictName, pooled);
	}
	return plan;
}

// Writes one object update (NEW, MODIFIED, FORCE); a copy dictionary's
// client that already has the current version gets nothing.
static void resWriteObject(Packet *pak, ResourceClientCache *client, ResourceRequest *r, ResourceDictionary *d,
	void *userValue, int languageContext)
{
	const char *spelled = r->ResourceName;
	const char *pooled = allocAddString(spelled);
	// Data queued with the request wins; otherwise the object is looked up now, so the client gets
	// its state at send time and not at queue time.
	void *object = r->pData ? r->pData : resGetObjectFromDict(d, pooled);
	int tid = (int)GetCurrentThreadId();
	if (!object) {
		if (resObjectMissingIsError(d, pooled))
			Errorf(1, __FILE__, __LINE__,
				"Client requested non-existent %s '%s'.  If you see this, there should be another error from "
				"validation somewhere, or else someone is missing the validation to detect the source of this "
				"problem.",
				d->pDictName, pooled);
		if (printContainerSends && d->bIsCopyDictionary)
			printf_timed("%4d: User %d:%s: Sending absent resource op %d: %s[%s].\n", tid, (int)client->clientId,
				resClientName(client), r->operation, d->pDictName, pooled);
		// An absent object is still answered: the 0 data bit tells the client there is nothing,
		// and no edit mode or diff bit follows it.
		pktPutBitsPacked(pak, (uint32_t)r->operation);
		pktPutString(pak, d->pDictName);
		pktPutString(pak, spelled);
		pktPutBits(pak, 1, 0);
		return;
	}
	ResourceDictCache *dc = resServerFindDictCache(client, d->pDictName);
	// Versions, and with them skipping and diffs, apply only to copy dictionaries for which the
	// client has a cache; any other object goes whole each time.
	int versioned = d->bIsCopyDictionary && dc;
	// Preset to the default, which stays in place when no mask is recorded and is then what the
	// client's copy was made with.
	uint64_t recordedMask = resSendExcludeMask(d);
	int hasRecordedMask = versioned && d->pExcludeFlagsCB && resRecordedMask(dc, pooled, &recordedMask);
	ResVersionedSend plan = {0, NULL, -1};
	int versionSent = 0;
	if (versioned && stashAddressFindInt(dc->sentVersions, pooled, &versionSent))
		plan = resPlanVersionedSend(client, d, pooled, r->operation, versionSent);
	else if (versioned && printContainerSends)
		printf_timed("%4d: User %d:%s Sending full resource op %d: %s[%s].\n", tid, (int)client->clientId,
			resClientName(client), r->operation, d->pDictName, pooled);
	// Starts from the default again; the callback may change both masks for this object and this
	// user, so two clients can get different fields of the same object.
	uint64_t exclude = resSendExcludeMask(d), include = 0;
	if (!d->bEditMode && d->pExcludeFlagsCB) {
		((resExcludeFlagsCB)d->pExcludeFlagsCB)(d->pDictName, spelled, object, userValue, &exclude, &include);
		if (versioned) {
			// With default mask M, a first M|X counts as changed. The next M|X matches the record
			// and may go as a diff; a return to M differs from the recorded M|X and is sent whole
			// again.
			int changed = hasRecordedMask ? exclude != recordedMask : exclude != resSendExcludeMask(d);
			if (changed) {
				// The client's copy was made with other fields: send it whole.
				if (printContainerSends)
					printf_timed("%4d: Forcing full send, exclude flags 0x%I64x (was %s 0x%I64x).\n", tid,
						(unsigned long long)exclude, hasRecordedMask ? "sent" : "default",
						(unsigned long long)recordedMask);
				// A skip would leave the client with the old set of fields, and a diff would build
				// on a base that lacks or has others.
				if (plan.skip || plan.diffBase) {
					plan.skip = 0;
					plan.diffBase = NULL;
				}
			}
			if (exclude == resSendExcludeMask(d))
				resServerDropExcludeFlags(dc, pooled);
			else
				resRecordMask(dc, pooled, exclude);
		}
		if (printContainerSends)
			printf_timed("%4d: Using exclude flags 0x%I64x.\n", tid, (unsigned long long)exclude);
	}
	// Noted even when the update is skipped, and before anything is written; -1 leaves the
	// client's entry as it was.
	if (plan.recordVersion >= 0)
		stashAddressAddInt(dc->sentVersions, pooled, plan.recordVersion, true);
	// Nothing has been put into the packet up to here, so a skipped object leaves no half update
	// in the stream.
	if (plan.skip)
		return;
	// Editors get the object unlocalized. The localizer returns null to send the object as it is,
	// or a struct of its own that is destroyed below; it must never return the dictionary's
	// object.
	void *localized = !d->bEditMode && sSendLocalizer ? sSendLocalizer(d->pDictTable, object, languageContext) : NULL;
	if (localized) {
		object = localized;
		// The previous copy has not been through the localizer, so a diff against it would not fit
		// what the client holds.
		plan.diffBase = NULL;
	}
	pktPutBitsPacked(pak, (uint32_t)r->operation);
	pktPutString(pak, d->pDictName);
	pktPutString(pak, spelled);
	pktPutBits(pak, 1, 1);
	pktPutBits(pak, 1, d->bEditMode ? 1 : 0);
	// The reader takes this bit to decide whether the data applies to its current object or stands
	// alone, so it must agree with the ParserSend call chosen below.
	pktPutBits(pak, 1, plan.diffBase ? 1 : 0);
	if (plan.diffBase) {
		PERFINFO_AUTO_START("send diff");
		ParserSend(d->pDictTable, pak, plan.diffBase, object, allowDiffs, include, exclude, NULL);
	} else {
		PERFINFO_AUTO_START("send full");
		ParserSend(d->pDictTable, pak, NULL, object, forceFull, include, exclude, NULL);
	}
	PERFINFO_AUTO_STOP();
	if (localized)
		StructDestroy(d->pDictTable, localized);
}

// The data record of a kind that carries one.
static struct ParseTable *resRecordTable(const ResourceRequest *r)
{
	// Error updates use a fixed table; all others bring the table of their data along in the
	// request.
	if (r->operation == RESUPDATE_ERROR)
		return resErrorMessageParseTable();
	return r->pDataTable;
}

static void resWriteUpdate(Packet *pak, ResourceClientCache *client, ResourceRequest *r, void *userValue,
	int languageContext)
{
	ResourceDictionary *d = resGetDictionary(r->DictionaryName);
	// Object kinds need a live dictionary with a table, looked up by name at send time.
	if (resIsObjectKind(r->operation) && d && d->pDictTable) {
		resWriteObject(pak, client, r, d, userValue, languageContext);
		return;
	}
	pktPutBitsPacked(pak, (uint32_t)r->operation);
	pktPutString(pak, r->DictionaryName ? r->DictionaryName : GLOBALCOMMANDS_DICTIONARY);
	pktPutString(pak, r->ResourceName ? r->ResourceName : "");
	switch (r->operation) {
	// These three end after the two names. A data bit here would be read by the client as the
	// start of the next update.
	case RESUPDATE_UNLOCKED:
	case RESUPDATE_LOCKED:
	case RESUPDATE_INDEX_SUBSCRIBED: return;
	case RESUPDATE_DESTROYED_RESOURCE:
		if (d && d->bIsCopyDictionary) {
			ResourceDictCache *dc = resServerFindDictCache(client, d->pDictName);
			if (dc) {
				// The client keeps an entry at version 0 and loses its mask, so an object created
				// again under this name is not taken for one it already has.
				stashAddressAddInt(dc->sentVersions, allocAddString(r->ResourceName), 0, true);
				resServerDropExcludeFlags(dc, r->ResourceName);
			}
			if (printContainerSends)
				printf_timed("%4d: User %d:%s Sending destroy resource op %d: %s[%s].\n", (int)GetCurrentThreadId(),
					(int)client->clientId, client->pDisplayName ? client->pDisplayName : "", r->operation,
					d->pDictName, r->ResourceName);
		}
		pktPutBits(pak, 1, 0);
		return;
	default: break;
	}
	struct ParseTable *table = resRecordTable(r);
	// Without data or a table only the 0 bit is written; a name space update after logoff goes
	// this way.
	if (!r->pData || !table) {
		pktPutBits(pak, 1, 0);
		return;
	}
	pktPutBits(pak, 1, 1);
	ParserSend(table, pak, NULL, r->pData, forceFull, 0, 0, NULL);
}

void resServerSendUpdatesToClient(Packet *pak, ResourceClientCache *client, void *userValue, int languageContext,
	int bDestroyAfterSend)
{
	if (!pak || !client)
		return;
	int dev = isDevelopmentMode();
	// The queue is taken over for the send: what a fence callback queues
	// meanwhile waits behind the updates this send leaves.
	ResourceRequest **pending = client->ppQueuedUpdates;
	// From here on new updates land in a fresh queue, so the array being walked neither grows nor
	// moves.
	client->ppQueuedUpdates = NULL;
	int n = eaSize(&pending), done = 0;
	while (done < n) {
		ResourceRequest *r = pending[done++];
		if (r->operation == RESUPDATE_FENCE_INSTRUCTION) {
			// The fence runs when its turn comes: every update queued ahead of it has been handled
			// by then, in this send or an earlier one. That says nothing about the client having
			// received them.
			if (r->pFenceCB)
				r->pFenceCB(r->uFenceID, r->pFenceUserValue);
			resFreeResourceRequest(r);
			continue;
		}
		// A skipped object writes nothing, so its traffic is counted with size 0; it is still
		// logged and then freed or kept like the others.
		int start = pktGetSize(pak);
		resWriteUpdate(pak, client, r, userValue, languageContext);
		resLogRequestLine("Sent Update: %s %s %s", resUpdateTypeName(r->operation), r->DictionaryName,
			r->ResourceName);
		if (dev)
			resTrafficCount(0, 0, 1, 0, pktGetSize(pak) - start);
		// A kept request moves to the sent list and stays allocated until
		// resServerDestroySentUpdates; either way it leaves the queue here.
		if (bDestroyAfterSend)
			resFreeResourceRequest(r);
		else
			eaPush(&client->ppSentUpdates, r);
		// Tested after writing, so at least one update goes out even if it alone is over the
		// limit, and a packet can exceed the limit by its last update.
		if (pktGetSize(pak) > MaxResourcePacket)
			break;
	}
	// With A, B, C queued, the limit reached after B and a fence callback having queued D, the
	// client's queue ends up as C, D. Only the two arrays are destroyed, as the requests now
	// belong to the queue.
	ResourceRequest **added = client->ppQueuedUpdates;
	client->ppQueuedUpdates = NULL;
	for (int i = done; i < n; i++)
		eaPush(&client->ppQueuedUpdates, pending[i]);
	for (int i = 0; i < eaSize(&added); i++)
		eaPush(&client->ppQueuedUpdates, added[i]);
	eaDestroy(&pending);
	eaDestroy(&added);
	// Written even when no update was, because the reader stops only at this 0.
	pktPutBitsPacked(pak, 0);
}

void resServerDestroySentUpdates(ResourceClientCache *client)
{
	if (!client)
		return;
	// Frees what a send without bDestroyAfterSend kept. The array is emptied afterwards so that a
	// second call finds nothing to free twice.
	for (int i = 0; i < eaSize(&client->ppSentUpdates); i++)
		resFreeResourceRequest(client->ppSentUpdates[i]);
	eaClear(&client->ppSentUpdates);
}

static uint32_t sLastFenceID;

uint32_t resServerQueueFence(ResourceClientCache *client, resFenceCB fenceCB, void *userValue)
{
	// 0 means that no fence was queued. The first ID is 1, because the counter is raised before
	// use, and IDs run across all clients.
	if (!HK_CHECK(fenceCB != NULL, "pFenceCB", NULL) || !client)
		return 0;
	ResourceRequest *r =
		resCreateResourceRequest(RESUPDATE_FENCE_INSTRUCTION, GLOBALCOMMANDS_DICTIONARY, "", 0, NULL);
	r->pFenceCB = fenceCB;
	r->pFenceUserValue = userValue;
	r->uFenceID = ++sLastFenceID;
	eaPush(&client->ppQueuedUpdates, r);
	return r->uFenceID;
}

// ---- sends the server starts -------------------------------------------------------

void resServerSendResourceToClient(ResourceClientCache *client, const char *dictName, const char *name, int bForce)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (d && client && name)
		resQueue(d, name, NULL, client, bForce ? RESUPDATE_FORCE_UPDATE : RESUPDATE_NEW_RESOURCE);
}

void resServerSendNamespaces(ResourceClientCache *client)
{
	// Which name spaces are sent depends on the login, so a client that is not logged in for
	// editing gets none.
	if (client && client->pLoginName && client->pLoginName[0])
		resQueueNameSpaces(client, client->pLoginName, 1);
}

static resMessageKeyWalker sMessageKeyWalker;

void resServerSetMessageKeyWalker(resMessageKeyWalker walker)
{
	sMessageKeyWalker = walker;
}

// Has the shape the message key walker calls back with, which is why the client arrives as a plain
// pointer. Empty keys are skipped.
static void resForceMessage(const char *key, void *client)
{
	ResourceDictionary *messages = resGetDictionary("Message");
	if (messages && key && key[0])
		resQueue(messages, key, NULL, (ResourceClientCache *)client, RESUPDATE_FORCE_UPDATE);
}

void resServerSendNameSpaceResources(ResourceClientCache *client, const char *dictName, const char *nameSpace)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d || !client || !nameSpace)
		return;
	const char **names = NULL;
	ResourceIterator it;
	if (resInitIterator(d->pDictName, &it)) {
		const char *name;
		void *object;
		char ns[256];
		// Either spelling of a name space ("ns:name", "ns/ns/name").
		while (resIteratorGetNext(&it, &name, &object))
			if (resExtractNameSpace(name, ns, sizeof(ns), NULL, 0) && !fast_stricmp(ns, nameSpace))
				eaPush(&names, allocAddCaseSensitiveString(name));
		resFreeIterator(&it);
	}
	// Queued only after the iteration is over, from the collected names; an object that is gone by
	// now is still queued by name.
	for (int i = 0; i < eaSize(&names); i++) {
		void *object = resGetObjectFromDict(d, names[i]);
		// The messages an object refers to are queued ahead of it, so the client has been sent
		// their text by the time it reads the object.
		if (object && sMessageKeyWalker && d->pDictTable)
			sMessageKeyWalker(d->pDictTable, object, resForceMessage, client);
		resQueue(d, names[i], NULL, client, RESUPDATE_FORCE_UPDATE);
	}
	eaDestroy(&names);
}

void resServerSendZoneMap(ResourceClientCache *client, const char *name)
{
	resServerSendResourceToClient(client, "ZoneMap", name, 1);
}

void resServerForgetDictionary(const char *dictName)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d)
		return;
	if (d->resourceStatusTable) {
		// The names are gathered first because removing a status while walking the same table
		// would upset the iteration.
		const char **names = NULL;
		StashTableIterator it = {d->resourceStatusTable, 0};
		StashElement e;
		while (stashGetNextElement(&it, &e))
			eaPush(&names, ((ResourceStatus *)stashElementGetPointer(e))->pResourceName);
		for (int i = 0; i < eaSize(&names); i++)
			resRemoveStatus(d, names[i]);
		eaDestroy(&names);
	}
	// The clients' caches are cleared too, so that no later diff or skip rests on versions from
	// before the dictionary was forgotten.
	int count = 0;
	ResourceClientCache *const *clients = resServerGetClients(&count);
	for (int i = 0; i < count; i++)
		resServerClearDictCache(resServerFindDictCache(clients[i], d->pDictName));
}

void resServerSetClientAccount(ResourceClientCache *client, const char *accountName)
{
	// An empty account name is stored as null, and REQUEST_EDITING_LOGIN refuses every login for a
	// client without an account.
	if (client)
		client->pAccountName = accountName && accountName[0] ? allocAddString(accountName) : NULL;
}

// ---- diagnostics --------------------------------------------------------------------

static int resContainsText(const char *text, const char *part)
{
	size_t n = strlen(part);
	for (const char *p = text; *p; p++)
		if (!fast_strnicmp(p, part, n))
			return 1;
	// An empty part is found in any text; this line covers the case where the text is empty too
	// and the loop never runs.
	return !n;
}

// Prints, for each client and each dictionary whose name contains the given text, the version the
// client was sent beside the one in the previous-version record. A null or empty text prints all
// dictionaries.
AUTO_COMMAND ACMD_EXTERN_C;
void printDictionarySubscriptions(const char *nameSubString)
{
	int count = 0;
	ResourceClientCache *const *clients = resServerGetClients(&count);
	for (int c = 0; c < count; c++) {
		ResourceClientCache *client = clients[c];
		StashTableIterator it = {client->dictCaches, 0};
		StashElement e;
		while (stashGetNextElement(&it, &e)) {
			ResourceDictCache *dc = (ResourceDictCache *)stashElementGetPointer(e);
			if (nameSubString && nameSubString[0] && !resContainsText(dc->pDictName, nameSubString))
				continue;
			ResourceDictionary *d = resGetDictionary(dc->pDictName);
			int withFlags = d && d->pExcludeFlagsCB;
			printf_timed("Version/Latest%s: Name    %s subscriptions for %d:%s:\n", withFlags ? "/Exclude Flags     " : "",
				dc->pDictName, (int)client->clientId, client->pDisplayName ? client->pDisplayName : "");
			StashTableIterator vit = {dc->sentVersions, 0};
			StashElement ve;
			while (stashGetNextElement(&vit, &ve)) {
				const char *name = (const char *)stashElementGetKey(ve);
				int sent = stashElementGetInt(ve);
				char flags[32] = "";
				if (withFlags) {
					// The default is shown unless a mask is recorded for the name, matching how
					// resWriteObject reads a missing entry.
					uint64_t mask = d ? resSendExcludeMask(d) : 0;
					resRecordedMask(dc, name, &mask);
					quick_snprintf(flags, sizeof(flags), (unsigned)-1, "/0x%I64x", (unsigned long long)mask);
				}
				ReferentPrevious *rec = d && RefSystem_DoesDictionaryExist(d->pDictName)
					? RefSystem_FindPreviousReferent(d->pDictName, name)
					: NULL;
				if (rec) {
					// Colour 10 marks a client whose version equals the record's, 12 one that
					// differs. Without a record, below, 10 stands for version 0 and 12 for any
					// other.
					consoleSetColor(sent == rec->iVersion ? 10 : 12, 0);
					printf_timed("  %5d/%6d%s: %s\n", sent, rec->iVersion, flags, name);
				} else {
					consoleSetColor(sent ? 12 : 10, 0);
					printf_timed("  %5d/%6s%s: %s\n", sent, "none", flags, name);
				}
				consoleResetColor();
			}
		}
	}
}
