// The client side of the resource protocol (see ResourceClient.h).
#include "ResourceClient.h"

#include <string.h>

#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceValidation.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "packet.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structNet.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "structcompare.h"
#include "textparserarrays.h"
#include "tokenstore.h"
#include "timing.h"

// Carries resource requests to the server and applies the updates that come back.
// resClientSendRequests drains the request queue into a packet; resClientReceiveUpdates reads
// updates one by one, hands each to the reader for its kind, and gives up on the packet at the
// first one it cannot read. The sync and subscription functions issue requests through the
// dictionary's pRequestMissingCB, working from the flags and counters kept in the dictionary and
// its statuses. Index subscriptions and reference checks also depend on the editor test made here.
static int resEditorsPossible(void)
{
	return (isDevelopmentMode() || isProductionEditMode()) && !editorsManuallyDisabled();
}

// ---- the request stream ---------------------------------------------------------------

void resClientSendRequests(Packet *pak)
{
	// Each request is written as operation, dictionary name and resource name, with a payload only
	// for resource actions. Every request that is not null is freed in the loop, whether it was
	// sent, cancelled or refused.
	ResourceRequest ***queue = resClientQueuedRequests();
	int sent = 0;
	for (int i = 0; i < eaSize(queue); i++) {
		ResourceRequest *r = (*queue)[i];
		if (!HK_CHECK(r != NULL, "pRequest", NULL))
			continue;
		if (!HK_CHECK(r->DictionaryName != NULL, "pRequest->pDictionaryName", NULL) ||
			!HK_CHECK(r->ResourceName != NULL, "pRequest->pResourceName", NULL)) {
			resFreeResourceRequest(r);
			continue;
		}
		const char *kind = resRequestTypeName(r->operation);
		// The object may have arrived while the request was queued, so a Get is dropped when the
		// status already shows it present.
		if (r->operation == RESREQUEST_GET_RESOURCE) {
			ResourceDictionary *d = resGetDictionary(r->DictionaryName);
			ResourceStatus *s = d ? resGetStatus(d, r->ResourceName) : NULL;
			if (s && (s->flags & RESSTATUS_PRESENT)) {
				resLogRequestLine("Canceling Get because already exists: %s %s %s", kind, r->DictionaryName,
					r->ResourceName);
				resFreeResourceRequest(r);
				continue;
			}
		}
		pktPutBitsPacked(pak, (uint32_t)r->operation);
		pktPutString(pak, r->DictionaryName);
		pktPutString(pak, r->ResourceName);
		// The bit tells the reader whether a struct follows. Data without its table cannot be
		// written, so both are needed for a 1.
		if (r->operation == RESREQUEST_APPLY_RESOURCE_ACTIONS) {
			int has = r->pData && r->pDataTable;
			pktPutBits(pak, 1, has ? 1 : 0);
			if (has)
				ParserSend(r->pDataTable, pak, NULL, r->pData, forceFull, 0, 0, NULL);
		}
		resLogRequestLine("Requesting %s %s %s", kind, r->DictionaryName, r->ResourceName);
		sent++;
		resFreeResourceRequest(r);
	}
	// Until here the array still holds pointers to freed requests, so the loop must not be left
	// early.
	eaClear(queue);
	// Operation 0 ends the list and is written even when nothing was queued, so an empty queue
	// still gives the reader a complete stream.
	pktPutBitsPacked(pak, 0);
	if (isDevelopmentMode())
		resTrafficCount(sent, 0, 0, 0, 0);
}

// ---- the update stream ----------------------------------------------------------------

// Why the read of an update ended early.
typedef enum ResReadFault {
	RESREAD_OK,
	RESREAD_SHORT,     // a field ran past the packet's end or failed to read
	RESREAD_UNKNOWN,   // a kind outside the update kinds
	RESREAD_NO_TABLE,  // an object for a dictionary that cannot read it
} ResReadFault;

// A read past the end is noticed through the packet's error flag, so the readers below test it
// after reading and before they use the value.
static int resShort(Packet *pak)
{
	return pak->error_occurred != 0;
}

// A string field: null when it is not terminated inside the packet.
static const char *resGetString(Packet *pak)
{
	// The terminator is looked for before the read, so an unterminated string is refused without
	// being read.
	if (resShort(pak) || !pktStringIsTerminated(pak))
		return NULL;
	const char *s = pktGetStringTemp(pak);
	return resShort(pak) ? NULL : s;
}

// One bit; -1 past the end.
static int resGetBit(Packet *pak)
{
	// Returning -1 lets a caller tell a short packet from a 0 bit with a single "< 0" test.
	if (resShort(pak))
		return -1;
	uint32_t b = pktGetBits(pak, 1);
	return resShort(pak) ? -1 : (int)b;
}

// A link its owner does not trust gets the bounded receive (which refuses
// pooled strings, so a trusted server's records need the plain one).
static uint32_t resRecvFlags(Packet *pak)
{
	return pktLinkNotTrustworthy(pak) ? untrustworthy : 0;
}

// The whole record of table into a new struct; null when it failed (what
// was read is destroyed).
static void *resRecvRecord(Packet *pak, struct ParseTable *table)
{
	// The caller owns the returned record and must destroy it with the same table. A receive that
	// reports success still fails here when the packet's error flag is set.
	void *rec = StructCreate(table);
	if (!ParserRecv(table, pak, rec, resRecvFlags(pak)) || resShort(pak)) {
		StructDestroy(table, rec);
		return NULL;
	}
	return rec;
}

// The columns of newer that differ from older, one "name value" line per
// element (an array column: each element of newer).
static void resWriteChangedFields(char **out, ParseTable *table, void *older, void *newer)
{
	for (int i = 0; table[i].name && table[i].name[0]; i++) {
		int type = (int)TOK_GET_TYPE(table[i].type);
		if (type == TOK_IGNORE || type == TOK_START || type == TOK_END || (table[i].type & TOK_REDUNDANTNAME))
			continue;
		// Fields are compared as a whole, so one changed element prints the entire array: going
		// from 1, 2 to 1, 3 gives a line for 1 and a line for 3.
		if (!FieldCompare(table, i, older, newer, 0, 0, 0, 0, 0))
			continue;
		bool array = (table[i].type & (TOK_EARRAY | TOK_FIXED_ARRAY)) != 0;
		int count = array ? TokenStoreGetNumElems(table, i, newer, NULL) : 1;
		// An array that became empty has no element to print; its bare name still shows that it
		// changed.
		if (!count)
			estrConcatf(out, "%s\n", table[i].name);
		for (int e = 0; e < count; e++) {
			estrConcatf(out, "%s ", table[i].name);
			FieldWriteText(table, i, newer, e, out, 0);
			estrAppend2(out, "\n");
		}
	}
}

static int resPrintsReceives(const ResourceDictionary *d)
{
	// The setting is a set of bits: 4 prints for every dictionary, 1 for copy dictionaries only,
	// and 2 adds the full text of objects that did not come as a diff. So 3 prints copy
	// dictionaries in full, while 2 alone prints nothing.
	return (printContainerReceives & 4) || ((printContainerReceives & 1) && d && d->bIsCopyDictionary);
}

static void resLogIgnored(const char *format, const char *dictName, const char *name)
{
	if (LogResourceRequests)
		filelog_printf("resourceSend.log", format, dictName, name);
}

static void resFreeText(void *text)
{
	hkFree(text);
}

static void resCopyTexts(char ***dst, char **src)
{
	// The old list is released and the new texts are duplicated, so dst stays valid when the
	// received struct holding src is destroyed. A null entry becomes an empty string.
	eaDestroyEx(dst, resFreeText);
	for (int i = 0; i < eaSize(&src); i++)
		eaPush(dst, strdup(src[i] ? src[i] : ""));
}

// NEW, MODIFIED, FORCE and DESTROYED.
static ResReadFault resReceiveObject(Packet *pak, int kind, const char *dictName, const char *name, int start)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// The record can only be read with the dictionary's own parse table, and only dictionaries
	// that request missing data take updates.
	int usable = d && d->settings.bRequestMissingData && d->pDictTable;
	if (!usable) {
		resLogRequestLine("Rejecting Update: %s %s %s", resUpdateTypeName(kind), dictName, name);
		HK_DEVCHECK(0, "0", "Unable to unpack Resource Update message from server.  Client is in bad state now.");
	}
	// Read even for an unusable dictionary: an update without data ends at this bit, so the stream
	// can go on after it. With data, the record's length is unknown without a table and the rest
	// of the packet has to be dropped.
	int hasData = resGetBit(pak);
	if (hasData < 0)
		return RESREAD_SHORT;
	if (!usable)
		return hasData ? RESREAD_NO_TABLE : RESREAD_OK;
	// No data means the object is gone. It is removed only if a status exists, so an unknown name
	// creates nothing.
	if (!hasData) {
		ResourceStatus *s = resGetStatus(d, name);
		if (s)
			resUpdateObject(d, s, NULL);
		return RESREAD_OK;
	}
	// The server's edit flag comes first, then the diff flag. A failed first read carries over as
	// -1, so one test covers both.
	int serverEdit = resGetBit(pak);
	int diff = serverEdit < 0 ? -1 : resGetBit(pak);
	if (diff < 0)
		return RESREAD_SHORT;
	struct ParseTable *table = d->pDictTable;
	// A diff holds only changes, so it is received on top of a copy of the current object. The
	// dictionary's own object stays untouched if the read fails or the update is refused further
	// down.
	void *base = diff ? resGetObjectFromDict(d, name) : NULL;
	void *obj = NULL;
	if (!diff || base) {
		obj = StructCreate_dbg(table, "Receiving into resource dictionary", __FILE__, __LINE__);
		if (base)
			StructCopyVoid(table, base, obj, 0, 0, 0);
	}
	// Without a base the diff is read and thrown away.
	if (!ParserRecv(table, pak, obj, resRecvFlags(pak)) || resShort(pak)) {
		if (obj)
			StructDestroy(table, obj);
		return RESREAD_SHORT;
	}
	// Runs before resUpdateObject, because base is still the dictionary's current object here and
	// the comparison needs both the old and the new state.
	if (resPrintsReceives(d)) {
		printf_timed("%d bytes.\n", pktGetIndex(pak) - start);
		if (obj && diff) {
			char *text = NULL;
			resWriteChangedFields(&text, table, base, obj);
			if (text && *text)
				printf_timed("Diff:\n%s\n", text);
			else
				printf_timed("No differences.\n");
			estrDestroy(&text);
		} else if (obj && (printContainerReceives & 2)) {
			char *text = NULL;
			ParserWriteText(&text, table, obj, 0, 0, 0, 0, 0, NULL);
			printf_timed("Full:\n%s\n", text ? text : "");
			estrDestroy(&text);
		}
	}
	ResourceStatus *s = resGetOrCreateStatus(d, name);
	const char *pooled = s->pResourceName;
	// The order of these tests matters. A diff without a base has no obj, and passing null on to
	// resUpdateObject would act as a removal, so it is caught first. Next, a MODIFIED or DESTROYED
	// update for a name that was never requested is refused outside edit mode, while NEW and FORCE
	// pass and mark the name as requested.
	if (diff && !base) {
		resLogIgnored("Ignoring diff modify on object that is not in dictionary: %s %s", d->pDictName, name);
	} else if ((kind == RESUPDATE_MODIFIED_RESOURCE || kind == RESUPDATE_DESTROYED_RESOURCE) &&
			   !(s->flags & RESSTATUS_REQUESTED) && !d->bEditMode) {
		resLogIgnored("Ignoring modify on object that was not requested: %s %s", d->pDictName, name);
	} else if (!resDictCanRequestNow(d)) {
		resLogIgnored("Ignoring modify on object when dictionary not in edit mode: %s %s", d->pDictName, name);
	} else if (!d->bEditMode || serverEdit) {
		// In edit mode only copies the server sent for editing get this far, so the flag can
		// follow the dictionary's mode. resSyncDictionaryToServer later uses it to choose between
		// opening and getting.
		if (d->bEditMode)
			s->flags |= RESSTATUS_IS_EDIT_COPY;
		else
			s->flags &= ~RESSTATUS_IS_EDIT_COPY;
		s->flags |= RESSTATUS_REQUESTED;
		resUpdateObject(d, s, obj);
		// The object now belongs to the dictionary; clearing the pointer keeps the clean-up below
		// from destroying it.
		obj = NULL;
	} else {
		Errorf(1, __FILE__, __LINE__,
			"Received %s '%s' from server in wrong mode.  Server sent it as non-editing and client thinks it should be "
			"editing.  If you see this, get a programmer to find out what went wrong!",
			d->pDictName, name);
		resLogIgnored(
			"Ignoring modify on object when client dictionary is in edit mode but server thinks it it not in edit mode: "
			"%s %s",
			d->pDictName, name);
	}
	if (obj) {
		StructDestroy(table, obj);
		// A status made only for this update and left empty goes again.
		ResourceStatus *left = resGetStatus(d, pooled);
		if (left && !left->flags && !left->LockOwner && !left->ResourceLocationID && !left->pWorkingCopy &&
			!left->pSavedObject)
			resRemoveStatus(d, pooled);
	}
	return RESREAD_OK;
}

// Reports an unusable dictionary and returns null, but does not end the stream. An index record
// has the same table for every dictionary, so resReceiveIndex can still read it and keep its place
// in the packet.
static ResourceDictionary *resIndexDictionary(const char *dictName, const char *assertText)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (d && d->settings.bRequestMissingData && d->pDictTable)
		return d;
	Errorf(1, __FILE__, __LINE__,
		"Invalid dictionary for fulfilling missing-data-request... possible server-to-packet packet corruption");
	HK_DEVCHECK(0, "0", assertText);
	return NULL;
}

static ResReadFault resReceiveIndex(Packet *pak, const char *dictName, const char *name)
{
	ResourceDictionary *d =
		resIndexDictionary(dictName, "Unable to unpack Index message from server.  Client is in bad state now.");
	int hasData = resGetBit(pak);
	if (hasData < 0)
		return RESREAD_SHORT;
	if (hasData) {
		ResourceInfo *got = (ResourceInfo *)resRecvRecord(pak, resInfoParseTable());
		if (!got)
			return RESREAD_SHORT;
		if (d) {
			ResourceInfo *ri = resDictInfoGetOrCreateResource(d->pDictInfo, name);
			ri->resourceLocation = got->resourceLocation;
			// The entry owns its display name and notes, so the old text is freed and the new one
			// duplicated; got is destroyed at the end of this block.
			hkFree(ri->resourceDisplayName);
			ri->resourceDisplayName = got->resourceDisplayName ? strdup(got->resourceDisplayName) : NULL;
			ri->resourceScope = got->resourceScope;
			ri->resourceTags = got->resourceTags;
			hkFree(ri->resourceNotes);
			ri->resourceNotes = got->resourceNotes ? strdup(got->resourceNotes) : NULL;
			ri->resourceIcon = got->resourceIcon;
			ri->resourceID = got->resourceID;
			if (resEditorsPossible())
				for (int i = 0; i < eaSize(&ri->ppReferences); i++)
					if (ri->ppReferences[i]->resourceDict)
						resDictAddDependency(d->pDictName, ri->ppReferences[i]->resourceDict);
		}
		StructDestroy(resInfoParseTable(), got);
	} else if (d) {
		// An index update without data withdraws the entry.
		resDictInfoRemoveResource(d->pDictInfo, name);
	}
	// Raised after the index was changed, for additions and removals alike, so a callback that
	// looks at the index sees the new state. The object passed along is whatever the dictionary
	// holds under that name.
	if (d)
		resDictRunEventCallbacks(d, RESEVENT_INDEX_RECEIVED, name, resGetObjectFromDict(d, name));
	return RESREAD_OK;
}

static ResReadFault resReceiveNameSpace(Packet *pak, const char *name)
{
	int hasData = resGetBit(pak);
	if (hasData < 0)
		return RESREAD_SHORT;
	if (!hasData) {
		// As with objects and index entries, an update without data removes the name space.
		resNameSpaceRemove(name);
		return RESREAD_OK;
	}
	ResourceNameSpace *got = (ResourceNameSpace *)resRecvRecord(pak, resNameSpaceParseTable());
	if (!got)
		return RESREAD_SHORT;
	ResourceNameSpace *ns = resNameSpaceGetOrCreate(name);
	// When no name space could be had, the lists are dropped, but the record has been read in full
	// and the next update still lines up.
	if (ns) {
		resCopyTexts(&ns->ppDependencies, got->ppDependencies);
		resCopyTexts(&ns->ppWritableAccounts, got->ppWritableAccounts);
	}
	StructDestroy(resNameSpaceParseTable(), got);
	return RESREAD_OK;
}

static ResReadFault resReceiveRecord(Packet *pak, int kind)
{
	int hasData = resGetBit(pak);
	if (hasData < 0)
		return RESREAD_SHORT;
	// The two names were already read by the caller, so an update with no record is complete at
	// this point.
	if (!hasData)
		return RESREAD_OK;
	if (kind == RESUPDATE_ERROR) {
		ErrorMessage *em = (ErrorMessage *)resRecvRecord(pak, resErrorMessageParseTable());
		if (!em)
			return RESREAD_SHORT;
		// The server's text goes in as an argument and not as the format, so a percent sign in it
		// is printed as it stands.
		ErrorFilenamef(__FILE__, __LINE__, em->filename, "%s", em->estrMsg ? em->estrMsg : "");
		StructDestroy(resErrorMessageParseTable(), em);
		return RESREAD_OK;
	}
	ResourceActionList *list = (ResourceActionList *)resRecvRecord(pak, resActionListParseTable());
	if (!list)
		return RESREAD_SHORT;
	resActionListCB cb =
		kind == RESUPDATE_DISPLAY_RESOURCE_STATUS ? resGetDisplayResourceStatusCB() : resGetHandleCompletedActionsCB();
	// Without a callback the list is still read, to stay in step with the packet, and then
	// dropped. It is destroyed right after the call, so a callback must copy what it wants to
	// keep.
	if (cb)
		cb(list);
	StructDestroy(resActionListParseTable(), list);
	return RESREAD_OK;
}

// These kinds carry nothing beyond the two names, so an unknown dictionary is only reported and
// the stream goes on.
static void resReceiveLock(int kind, const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d) {
		Errorf(1, __FILE__, __LINE__, "Invalid dictionary name %s sent from server", dictName);
		return;
	}
	if (kind == RESUPDATE_UNLOCKED) {
		// Unlocking an unknown name creates no status, while locking does, because the lock has to
		// be remembered. LockOwner is used as a plain 0 or 1 here and does not say who holds the
		// lock.
		ResourceStatus *s = resGetStatus(d, name);
		if (s)
			s->LockOwner = 0;
		resDictRunEventCallbacks(d, RESEVENT_RESOURCE_UNLOCKED, name, resGetObjectFromDict(d, name));
	} else {
		resGetOrCreateStatus(d, name)->LockOwner = 1;
		resDictRunEventCallbacks(d, RESEVENT_RESOURCE_LOCKED, name, resGetObjectFromDict(d, name));
	}
}

static void resReceiveSubscribed(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !d->settings.bRequestMissingData || !d->pDictTable) {
		Errorf(1, __FILE__, __LINE__,
			"Invalid dictionary for fulfilling missing-data-request... possible server-to-packet packet corruption");
		HK_DEVCHECK(0, "0", "Unable to unpack Index Subscribe message from server.  Client is in bad state now.");
		return;
	}
	// The state arrives in the name field and its case is ignored, so "On" and "ON" both
	// subscribe; any other text counts as off.
	if (!fast_stricmp(name, "On")) {
		d->bIndexSubscribed = 1;
		// Tried after each confirmation, since any of them may be the last one outstanding. The
		// check itself returns early while other indexes are missing.
		if (resEditorsPossible())
			resValidateReferencesWhenIndexesComplete();
	} else {
		d->bIndexSubscribed = 0;
	}
}

// Returns 1 only when the terminator was reached. On 0 the rest of the packet has been skipped,
// but updates handled before the fault stay applied.
int resClientReceiveUpdates(Packet *pak)
{
	if (!pak || resShort(pak))
		return 0;
	int dev = isDevelopmentMode();
	for (;;) {
		// Taken before the kind is read, so the byte counts logged below include the kind and both
		// names.
		int start = pktGetIndex(pak);
		uint32_t kind = pktGetBitsPacked(pak);
		if (resShort(pak)) {
			Errorf(1, __FILE__, __LINE__, "Resource update stream from server ends without its terminator");
			pktSkipToEnd(pak);
			return 0;
		}
		// The terminator has no names after it, so it must be recognised before the strings are
		// read.
		if (kind == RESUPDATE_NONE)
			return 1;
		const char *dictName = resGetString(pak);
		const char *name = dictName ? resGetString(pak) : NULL;
		ResReadFault fault = RESREAD_OK;
		if (!dictName || !name) {
			fault = RESREAD_SHORT;
		} else {
			if ((printContainerReceives & 4) ||
				((printContainerReceives & 1) && resGetDictionary(dictName) &&
					resGetDictionary(dictName)->bIsCopyDictionary))
				printf_timed("Receiving op %d: %s[%s].\n", (int)kind, dictName, name);
			switch (kind) {
			case RESUPDATE_UNLOCKED:
			case RESUPDATE_LOCKED: resReceiveLock((int)kind, dictName, name); break;
			case RESUPDATE_NEW_RESOURCE:
			case RESUPDATE_MODIFIED_RESOURCE:
			case RESUPDATE_FORCE_UPDATE:
			case RESUPDATE_DESTROYED_RESOURCE: fault = resReceiveObject(pak, (int)kind, dictName, name, start); break;
			case RESUPDATE_INDEX_UPDATE: fault = resReceiveIndex(pak, dictName, name); break;
			case RESUPDATE_NAMESPACE_UPDATE: fault = resReceiveNameSpace(pak, name); break;
			case RESUPDATE_ERROR:
			case RESUPDATE_DISPLAY_RESOURCE_STATUS:
			case RESUPDATE_HANDLE_COMPLETED_ACTIONS: fault = resReceiveRecord(pak, (int)kind); break;
			case RESUPDATE_INDEX_SUBSCRIBED: resReceiveSubscribed(dictName, name); break;
			default:
				Errorf(1, __FILE__, __LINE__, "Invalid Reference command sent from server!");
				HK_DEVCHECK(0, "0", "Unable to unpack Unknown message from server.  Client is in bad state now.");
				fault = RESREAD_UNKNOWN;
				break;
			}
		}
		if (fault != RESREAD_OK) {
			// Nothing after an unreadable update can be trusted to line up.
			Errorf(1, __FILE__, __LINE__,
				"Unreadable resource update from server (op %d, %s[%s]); the rest of the packet is dropped", (int)kind,
				dictName ? dictName : "", name ? name : "");
			// Moves past the unread rest, so a caller that goes on reading this packet does not
			// take leftover bytes for data.
			pktSkipToEnd(pak);
			return 0;
		}
		int bytes = pktGetIndex(pak) - start;
		if (LogResourceRequests)
			filelog_printf("resourceSend.log", "Handled Update: %s %s %s, %d bytes", resUpdateTypeName((int)kind),
				dictName, name, bytes);
		if (dev)
			resTrafficCount(0, 0, 0, 1, bytes);
	}
}

// ---- syncing, subscriptions ---------------------------------------------------------

static void resSend(ResourceDictionary *d, int kind, const char *name, const char *reason)
{
	// A dictionary without a request callback has nowhere to send to, and the request is silently
	// dropped.
	if (d->settings.pRequestMissingCB)
		d->settings.pRequestMissingCB(d->pDictName, kind, name, NULL, reason);
}

// The dictionary's statuses, collected before anything can change the table.
static ResourceStatus **resCollectStatuses(ResourceDictionary *d)
{
	// The caller destroys the array only; the statuses in it still belong to the dictionary.
	ResourceStatus **out = NULL;
	if (!d->resourceStatusTable)
		return NULL;
	StashTableIterator it = {d->resourceStatusTable, 0};
	StashElement e;
	while (stashGetNextElement(&it, &e))
		eaPush(&out, (ResourceStatus *)stashElementGetPointer(e));
	return out;
}

void resRequestMissingResources(const char *dictName, const char *reason)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !resDictCanRequestNow(d))
		return;
	ResourceStatus **all = resCollectStatuses(d);
	// Asks again for names that are wanted but have not arrived.
	for (int i = 0; i < eaSize(&all); i++)
		if ((all[i]->flags & RESSTATUS_REQUESTED) && !(all[i]->flags & RESSTATUS_PRESENT))
			resSend(d, RESREQUEST_GET_RESOURCE, all[i]->pResourceName, reason);
	eaDestroy(&all);
}

// A name in a name space: a ':' not followed by a second ':'.
static int resNameIsNameSpaced(const char *name)
{
	const char *colon = name ? strchr(name, ':') : NULL;
	// Only the first colon counts: "space:Name" is in a name space, while "Name" and "A::B" are
	// not.
	return colon && colon[1] != ':';
}

void resSyncDictionaryToServer(const char *dictName, const char *reason)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !resDictUsesStandardRequests(d->pDictName))
		return;
	// These dictionaries drop what they hold and fetch it afresh. Names are gathered and each
	// status is looked up again, because removing an object may take its status with it. All
	// removals come before the first request, and the ordinary sync below is skipped.
	if (d->bRefetchOnSync) {
		ResourceStatus **all = resCollectStatuses(d);
		const char **names = NULL;
		for (int i = 0; i < eaSize(&all); i++)
			eaPush(&names, all[i]->pResourceName);
		eaDestroy(&all);
		for (int i = 0; i < eaSize(&names); i++) {
			ResourceStatus *s = resGetStatus(d, names[i]);
			if (s && (s->flags & RESSTATUS_PRESENT))
				resUpdateObject(d, s, NULL);
		}
		for (int i = 0; i < eaSize(&names); i++) {
			ResourceStatus *s = resGetStatus(d, names[i]);
			if (s && (s->flags & RESSTATUS_REQUESTED))
				resSend(d, RESREQUEST_GET_RESOURCE, names[i], reason);
		}
		eaDestroy(&names);
		return;
	}
	if (!resEditorsPossible())
		return;
	// Sent once per subscription held, matching the one request that resDictSubscribeToIndex sends
	// per call: a count of 2 sends "ON" twice.
	for (int i = 0; i < d->iIndexSubscriptions; i++)
		resSend(d, RESREQUEST_SUBSCRIBE_TO_INDEX, "ON", reason);
	// Edit mode is announced ahead of the open requests below. Like the index subscriptions, it
	// goes out even if the dictionary cannot request resources now.
	if (d->bEditMode)
		resSend(d, RESREQUEST_SET_EDITMODE, "ON", reason);
	if (!resDictCanRequestNow(d))
		return;
	// This request concerns no single resource, but resClientSendRequests refuses a null name, so
	// a filler text is passed.
	if (d->bGetAllRequested)
		resSend(d, RESREQUEST_GET_ALL_RESOURCES, "INVALID", reason);
	ResourceStatus **all = resCollectStatuses(d);
	for (int i = 0; i < eaSize(&all); i++) {
		ResourceStatus *s = all[i];
		uint32_t f = s->flags;
		// One request at most goes out per status: edit copies are opened again, missing objects
		// are fetched, and objects already here are only announced. In production that last case
		// is limited to name-spaced names, so "space:Name" is announced and "Name" is not.
		if (f & RESSTATUS_REQUESTED) {
			if (f & RESSTATUS_IS_EDIT_COPY)
				resSend(d, RESREQUEST_OPEN_RESOURCE, s->pResourceName, reason);
			else if (!(f & RESSTATUS_PRESENT))
				resSend(d, RESREQUEST_GET_RESOURCE, s->pResourceName, reason);
			else if (isDevelopmentMode() || resNameIsNameSpaced(s->pResourceName))
				resSend(d, RESREQUEST_HAS_RESOURCE, s->pResourceName, reason);
		} else if (d->bEditMode && !(f & RESSTATUS_IS_EDIT_COPY) && d->bReopenInEditMode) {
			resSend(d, RESREQUEST_OPEN_RESOURCE, s->pResourceName, reason);
		}
	}
	eaDestroy(&all);
}

AUTO_COMMAND ACMD_EXTERN_C;
void resSyncAllDictionariesToServer(void)
{
	printf_timed("Syncing all dictionaries to server...");
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		// Dictionaries that do not request missing data have nothing to ask the server for.
		if (!d->settings.bRequestMissingData)
			continue;
		resRequestMissingResources(d->pDictName, "resSyncAllDictionariesToServer");
		resSyncDictionaryToServer(d->pDictName, "resSyncAllDictionariesToServer");
	}
	printf_timed("done.\n");
}

void resDictSubscribeToIndex(const char *dictName, int bOn, const char *reason)
{
	if (!HK_CHECK(resEditorsPossible(), "isDevelopmentMode() || isProductionEditMode()",
			"Can't run dev commands in production mode"))
		return;
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	// Subscriptions are counted, and the count stops at 0, though "OFF" is still sent then.
	// bIndexSubscribed does not change here; it waits for the server's answer in
	// resReceiveSubscribed.
	if (bOn)
		d->iIndexSubscriptions++;
	else if (d->iIndexSubscriptions > 0)
		d->iIndexSubscriptions--;
	resSend(d, RESREQUEST_SUBSCRIBE_TO_INDEX, bOn ? "ON" : "OFF", reason);
}

// Set once and not cleared in this code. It keeps the mass subscription from running twice and
// holds back reference validation until that subscription was made.
static int sSubscribedAll;

void resSubscribeAllDictionariesToIndex(const char *reason)
{
	if (sSubscribedAll)
		return;
	sSubscribedAll = 1;
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		if (resDictUsesStandardRequests(d->pDictName) && !d->bIsCopyDictionary)
			resDictSubscribeToIndex(d->pDictName, 1, reason);
}

void resValidateReferencesWhenIndexesComplete(void)
{
	if (!sSubscribedAll)
		return;
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	// A reference may point to an entry whose index has not come yet, so one unconfirmed
	// subscription postpones all validation.
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		if (d->settings.bRequestMissingData && d->iIndexSubscriptions > 0 && !d->bIndexSubscribed)
			return;
	resInitDictionaryIterator(&it);
	// Only dictionaries that save their resources and do not request missing data are checked.
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		if (d->bShouldSaveResources && !d->settings.bRequestMissingData)
			resValidateResourceReferenceErrors(d);
}

void resDictRequestAllResources(const char *dictName, const char *reason)
{
	if (!HK_CHECK(isDevelopmentMode() || isProductionEditMode(), "isDevelopmentMode() || isProductionEditMode()",
			"Can't run dev commands in production mode"))
		return;
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !d->settings.pRequestMissingCB || !resDictCanRequestNow(d))
		return;
	// Remembered so that resSyncDictionaryToServer can repeat the request. It is set after the
	// checks, so a refused call leaves nothing to repeat.
	d->bGetAllRequested = 1;
	resSend(d, RESREQUEST_GET_ALL_RESOURCES, "INVALID", reason);
}
