// The resource manager: objects, statuses, notifications, the unreferenced
// list, event callbacks and the dictionary accessors.
#include "ResourceManager.h"

#include <stdarg.h>
#include <string.h>

#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "objPath.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structcompare.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "timing_profiler.h"
#include "ResourceManager_h_enums.h"
#include "textparserstate_h_enums.h"

AUTO_MEMBUDGET("GameSystems");

static resUpdateObjectHook sUpdateHook;
static void *sUpdateHookUser;
static int sResourceSystemLoaded;
// The status a running resUpdateObject works on: a destroy notification
// inside it leaves the record to the update, which frees it at its end.
static ResourceStatus *sStatusInUpdate;
// Raised by resDestroyStatus when it is asked to free the record under update. resUpdateObject
// reads it at its end and then decides whether the record really goes.
static int sStatusInUpdateEmptied;

void resSetResourceSystemLoaded(int bLoaded)
{
	sResourceSystemLoaded = bLoaded != 0;
}

int resResourceSystemIsLoaded(void)
{
	return sResourceSystemLoaded;
}

// Read by resFinishLoading, which frees unused status records in production mode when this is set.
int CompactStatusTables = 0;
AUTO_CMD_INT(CompactStatusTables, CompactStatusTables);

static void resLogSend(const char *format, const char *dictName, const char *name)
{
	// The format must take exactly two strings, the dictionary's name and then the resource's.
	if (LogResourceRequests && sResourceSystemLoaded)
		filelog_printf("resourceSend.log", format, dictName, name);
}

static ResourceDictionary *resDictOrAssert(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// The check reports an unknown dictionary, but null is still returned, so callers have to test
	// the result.
	HK_DEVCHECK(d != NULL, "pDictionary", "Invalid dictionary handle");
	return d;
}

// The dictionary's object as it is stored (no fix-up).
static void *resCurrentObject(ResourceDictionary *dict, const char *name)
{
	return dict->pGetObjectCB ? dict->pGetObjectCB(dict->pUserKey, name, dict->pUserData) : NULL;
}

static void resDestroyObject(ResourceDictionary *dict, void *object)
{
	// Without a parse table nothing describes how to free the object, so it is left alone.
	if (object && dict->pDictTable)
		StructDestroy(dict->pDictTable, object);
}

static int resIsRequesting(const ResourceDictionary *dict)
{
	return dict->settings.bRequestMissingData;
}

static int resIsProviding(const ResourceDictionary *dict)
{
	return dict->settings.bProvideMissingData;
}

static void resSendRequest(ResourceDictionary *dict, int kind, const char *name, const char *reason)
{
	// A dictionary without a request callback drops the request silently, so callers need not
	// check for one.
	if (dict->settings.pRequestMissingCB)
		dict->settings.pRequestMissingCB(dict->pDictName, kind, name, NULL, reason);
}

// A status that carries nothing any more.
static int resStatusIsEmpty(const ResourceStatus *s)
{
	// RESSTATUS_PRESENT and RESSTATUS_REQUESTED do not count: a record that holds nothing but
	// these may be freed.
	return !s->ResourceLocationID && !s->LockOwner && !s->pWorkingCopy && !s->pSavedObject &&
		!(s->flags & RESSTATUS_REFS_EXIST);
}

static void resDestroyStatus(ResourceDictionary *dict, ResourceStatus *status)
{
	// The running update still uses the record after its callbacks return, so freeing it here
	// would leave that call with a dangling pointer. The wish is noted instead.
	if (status == sStatusInUpdate) {
		sStatusInUpdateEmptied = 1;
		return;
	}
	resRemoveStatus(dict, status->pResourceName);
}

int resDictCanRequestNow(ResourceDictionary *dict)
{
	// A server may ask at any time once requesting is on. Elsewhere a dictionary that requires
	// editing mode asks only while that mode is on.
	if (!dict || !dict->settings.bRequestMissingData)
		return 0;
	if (IsServer())
		return 1;
	if (dict->settings.bRequireEditingModeToProvideMissing)
		return dict->bEditMode;
	return 1;
}

void DEFAULT_LATELINK_resDictGetMissingResourceFromResourceDBIfPossible(const char *dictName)
{
	(void)dictName;
}

// ---- objects --------------------------------------------------------------------------

static void resPlaceObject(ResourceDictionary *dict, ResourceStatus *status, void *newObject, void *current)
{
	// Set before the add callback so that notifications raised inside it already see a managed
	// object. The new object is handed over for good: if the callback refuses it, or there is
	// none, it is destroyed here and the caller must not use it again.
	status->flags |= RESSTATUS_MANAGED;
	int accepted = dict->pAddObjectCB &&
		dict->pAddObjectCB(dict, status->pResourceName, newObject, current, dict->pUserData);
	if (!accepted)
		resDestroyObject(dict, newObject);
	else
		status->flags |= RESSTATUS_MANAGED; // a replacement's destroy notice cleared it for the old object
}

// The single path by which an object is replaced, removed or created; which of these happens
// follows from whether there is a stored object and a new one. With neither, only the status
// record is at stake, and it goes if nothing needs it. The record may be freed on return, so
// callers must look it up again before using it.
void resUpdateObject(ResourceDictionary *dict, ResourceStatus *status, void *newObject)
{
	if (!dict || !status) {
		HK_DEVCHECK(0, "pDictionary", "Invalid dictionary handle");
		return;
	}
	PERFINFO_AUTO_START("resUpdateObject");
	const char *name = status->pResourceName;
	if (sUpdateHook)
		sUpdateHook(sUpdateHookUser, dict->pDictName, name, newObject, dict->pDictTable);
	// Callbacks may update another resource from inside this call, so the outer values are kept
	// and put back, which lets the calls nest.
	ResourceStatus *outerStatus = sStatusInUpdate;
	int outerEmptied = sStatusInUpdateEmptied;
	sStatusInUpdate = status;
	sStatusInUpdateEmptied = 0;
	void *current = resCurrentObject(dict, name);
	int destroyStatus = 0;
	if (current && newObject) {
		resLogSend("Update is Modifying %s %s", dict->pDictName, name);
		resPlaceObject(dict, status, newObject, current);
	} else if (current) {
		resLogSend("Update is Destroying %s %s", dict->pDictName, name);
		// With a remove callback the removal is left entirely to it. Otherwise the object is freed
		// only if it is managed; an unmanaged one belongs to someone else.
		if (dict->pRemoveObjectCB)
			dict->pRemoveObjectCB(dict, name, current, dict->pUserData);
		else if (status->flags & RESSTATUS_MANAGED)
			resDestroyObject(dict, current);
	} else if (newObject) {
		resLogSend("Update is Creating %s %s", dict->pDictName, name);
		resPlaceObject(dict, status, newObject, NULL);
	} else if (!status->ResourceLocationID && !(status->flags & RESSTATUS_REQUESTED) && !status->pWorkingCopy &&
		!status->pSavedObject) {
		resLogSend("Update is Status Destroying %s %s", dict->pDictName, name);
		destroyStatus = 1;
	}
	// A destroy notice inside left the emptied status to this call.
	if (sStatusInUpdateEmptied && !resCurrentObject(dict, name) && resStatusIsEmpty(status))
		destroyStatus = 1;
	// Must come before resDestroyStatus, which would otherwise take the record for one still under
	// update and only note the wish again. If an outer call is working on the same record, the
	// restored value makes that call do the freeing.
	sStatusInUpdate = outerStatus;
	sStatusInUpdateEmptied = outerEmptied;
	if (destroyStatus)
		resDestroyStatus(dict, status);
	PERFINFO_AUTO_STOP();
}

void resUpdateObjectByName(const char *dictName, const char *name, void *newObject)
{
	ResourceDictionary *dict = resDictOrAssert(dictName);
	if (!dict || !name)
		return;
	// A new object needs a record and gets one. Removal works only on an existing record, so
	// removing an unknown name does nothing and leaves no empty record behind.
	ResourceStatus *status = newObject ? resGetOrCreateStatus(dict, name) : resGetStatus(dict, name);
	if (status)
		resUpdateObject(dict, status, newObject);
}

void resSetUpdateObjectCallback(resUpdateObjectHook fn, void *userValue)
{
	// There is one slot: a new hook replaces the former, and null switches it off. The hook runs
	// at the start of resUpdateObject, before the stored object changes.
	sUpdateHook = fn;
	sUpdateHookUser = userValue;
}

// ---- event callbacks ------------------------------------------------------------------

void resDictRegisterEventCallback(const char *dictName, resEventCallback fn, void *userValue)
{
	ResourceDictionary *d = resDictOrAssert(dictName);
	if (!d || !fn)
		return;
	// The function identifies the entry. Registering it again only changes its user value, so one
	// function cannot be called twice per event with different values.
	for (int i = eaSize(&d->ppEventCallbacks) - 1; i >= 0; i--)
		if (d->ppEventCallbacks[i]->fn == fn) {
			d->ppEventCallbacks[i]->userValue = userValue;
			return;
		}
	ResourceEventCallback *e = (ResourceEventCallback *)hkCalloc(1, sizeof(*e));
	e->fn = fn;
	e->userValue = userValue;
	eaPush(&d->ppEventCallbacks, e);
}

void resDictRemoveEventCallback(const char *dictName, resEventCallback fn)
{
	ResourceDictionary *d = resDictOrAssert(dictName);
	if (!d)
		return;
	// Counts down so that removing an entry does not shift those still to be visited.
	for (int i = eaSize(&d->ppEventCallbacks) - 1; i >= 0; i--)
		if (d->ppEventCallbacks[i]->fn == fn)
			hkFree(eaRemove(&d->ppEventCallbacks, i));
}

void resDictRunEventCallbacks(ResourceDictionary *dict, int eventKind, const char *resourceName, void *object)
{
	if (!dict)
		return;
	// The size is read on each turn, so a callback registered by another callback is run in the
	// same pass.
	for (int i = 0; i < eaSize(&dict->ppEventCallbacks); i++) {
		ResourceEventCallback *e = dict->ppEventCallbacks[i];
		e->fn(eventKind, dict->pDictName, resourceName, object, e->userValue);
	}
}

// ---- resource information -------------------------------------------------------------

static void resRefreshInfo(ResourceDictionary *dict, const char *name, void *object)
{
	// The five paths stand in the order display name, scope, tags, notes, icon, the same order in
	// which resDictMaintainInfoIndex stores them.
	const char *const *p = dict->settings.infoFields;
	resUpdateInfo(dict->pDictName, name, dict->pDictTable, object, p[0], p[1], p[2], p[3], p[4], 1,
		dict->bInfoNamesAreIds);
}

void UpdateResourceInfo(ResourceDictionary *dict, const char *name)
{
	if (dict && name && dict->bMaintainInfoIndex)
		resRefreshInfo(dict, name, resCurrentObject(dict, name));
}

void UpdateResourceInfoWhileModifying(ResourceDictionary *dict, const char *name, void *object)
{
	// Takes the object from the caller instead of the dictionary and works only inside a batch, so
	// the record it writes belongs to the batch.
	if (dict && name && dict->bMaintainInfoIndex && dict->bDictionaryBeingModified)
		resRefreshInfo(dict, name, object);
}

void resDictMaintainInfoIndex(const char *dictName, const char *displayNamePath, const char *scopePath,
	const char *tagsPath, const char *notesPath, const char *iconPath)
{
	ResourceDictionary *d = resDictOrAssert(dictName);
	// On a game server type the first call wins and later paths are ignored; elsewhere a later
	// call replaces them.
	if (!d || (d->bMaintainInfoIndex && IsGameServerBasedType()))
		return;
	// Only switches the upkeep on. Objects already in the dictionary get no record here; theirs
	// appear with the next notification or UpdateResourceInfo call.
	d->bMaintainInfoIndex = 1;
	const char *paths[5] = {displayNamePath, scopePath, tagsPath, notesPath, iconPath};
	for (int i = 0; i < 5; i++)
		d->settings.infoFields[i] = paths[i] ? allocAddString(paths[i]) : NULL;
}

void resDictSetInfoNamesAreIds(const char *dictName, int flag)
{
	if (ResourceDictionary *d = resDictOrAssert(dictName))
		d->bInfoNamesAreIds = flag != 0;
}

int resDictHasInfoIndex(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d && d->bMaintainInfoIndex;
}

// ---- notifications --------------------------------------------------------------------

void resNotifyObjectCreated(ResourceDictionary *dict, const char *name, void *object, const char *reason)
{
	(void)reason;
	if (!dict) {
		HK_DEVCHECK(0, "pDictionary", "Invalid dictionary handle");
		return;
	}
	// Inside a batch the notices stay silent. The commit clears the flag first and then puts the
	// objects in, so that they are raised then.
	if (dict->bDictionaryBeingModified)
		return;
	if (dict->pMaintainedEArray) {
		PERFINFO_AUTO_START("Updating Index");
		resMaintainedEArrayUpdate(dict, NULL, object);
		PERFINFO_AUTO_STOP();
	}
	if (dict->bMaintainInfoIndex)
		resRefreshInfo(dict, name, object);
	if (resIsRequesting(dict) || resIsProviding(dict)) {
		// Only dictionaries that exchange data with another side keep track of presence here. The
		// edit mode at the moment of arrival decides whether the object counts as an edit copy.
		ResourceStatus *s = resGetOrCreateStatus(dict, name);
		s->flags |= RESSTATUS_PRESENT;
		if (dict->bEditMode)
			s->flags |= RESSTATUS_IS_EDIT_COPY;
		else
			s->flags &= ~RESSTATUS_IS_EDIT_COPY;
	}
	// Runs after the array, the information and the flags are up to date, so a callback sees the
	// finished state. Clients are told last.
	resDictRunEventCallbacks(dict, RESEVENT_RESOURCE_ADDED, name, object);
	if (resIsProviding(dict))
		resServerUpdateModifiedReferentOnAllClients(dict, name);
}

// Must be called before the object's contents change, and paired with
// resNotifyObjectModifiedWithReason afterwards.
void resNotifyObjectPreModified(const char *dictName, const char *name)
{
	ResourceDictionary *dict = resDictOrAssert(dictName);
	if (!dict || dict->bDictionaryBeingModified)
		return;
	ResourceStatus *s = resGetStatus(dict, name);
	if (s && (s->flags & RESSTATUS_IS_BEING_LOADED))
		return;
	void *current = resCurrentObject(dict, name);
	// The array finds its place by key. Once the key had changed, the object would sit at the
	// wrong position, so it is taken out now and put back by the modified notice.
	if (dict->pMaintainedEArray && current)
		resMaintainedEArrayUpdate(dict, current, NULL);
	// The base later differences are taken against.
	if (current && dict->pDictTable && RefSystem_DoesDictionaryExist(dict->pDictName)) {
		ReferentPrevious *prev = RefSystem_FindPreviousReferent(dict->pDictName, name);
		// An existing copy is kept. With two modifications in a row the difference is still taken
		// against the state before the first one.
		if (prev && !prev->pStructCopy) {
			void *copy = StructCreate_dbg(dict->pDictTable, "Reference LastFrame copy", __FILE__, __LINE__);
			StructCopyVoid(dict->pDictTable, current, copy, 0, 0, 0);
			prev->pStructCopy = copy;
		}
	}
	resDictRunEventCallbacks(dict, RESEVENT_RESOURCE_PRE_MODIFIED, name, current);
}

void resNotifyObjectModifiedWithReason(const char *dictName, const char *name, const char *reason)
{
	ResourceDictionary *dict = resDictOrAssert(dictName);
	if (!dict || dict->bDictionaryBeingModified)
		return;
	PERFINFO_AUTO_START("get");
	ResourceStatus *s = resGetStatus(dict, name);
	void *current = resCurrentObject(dict, name);
	PERFINFO_AUTO_STOP();
	// Until a loading commit has put it in, a new object's changes are its creation.
	if (s && (s->flags & RESSTATUS_IS_BEING_LOADED)) {
		resNotifyObjectCreated(dict, name, current, reason);
		return;
	}
	if (dict->pMaintainedEArray && current) {
		PERFINFO_AUTO_START("indexed add");
		resMaintainedEArrayUpdate(dict, NULL, current);
		PERFINFO_AUTO_STOP();
	}
	// Refreshed before clients and callbacks hear of the change, so that neither meets the old
	// information.
	if (dict->bMaintainInfoIndex) {
		PERFINFO_AUTO_START("update info");
		resRefreshInfo(dict, name, current);
		PERFINFO_AUTO_STOP();
	}
	if (resIsProviding(dict)) {
		PERFINFO_AUTO_START("notify clients");
		resServerUpdateModifiedReferentOnAllClients(dict, name);
		PERFINFO_AUTO_STOP();
	}
	resDictRunEventCallbacks(dict, RESEVENT_RESOURCE_MODIFIED, name, current);
}

void resNotifyObjectDestroyed(ResourceDictionary *dict, const char *name, void *object, const char *reason)
{
	(void)reason;
	if (!dict) {
		HK_DEVCHECK(0, "pDictionary", "Invalid dictionary handle");
		return;
	}
	if (dict->bDictionaryBeingModified)
		return;
	if (dict->pMaintainedEArray && object) {
		char key[1024];
		// The object must still carry the key it was listed under. A key changed without notice
		// would mean the array is no longer in order for it.
		if (dict->pDictTable && objGetKeyString(dict->pDictTable, object, key, sizeof(key)))
			devassertmsgf(!fast_stricmp(key, name), "Resource name does not match reference name. Was %s, now %s",
				name, key);
		resMaintainedEArrayUpdate(dict, object, NULL);
	}
	resDictRunEventCallbacks(dict, RESEVENT_RESOURCE_REMOVED, name, object);
	// The object is leaving: its information goes with it.
	if (dict->bMaintainInfoIndex)
		resRefreshInfo(dict, name, NULL);
	ResourceStatus *s = resGetStatus(dict, name);
	// The flag that says who owns the object is part of the status, so without a status nothing is
	// freed here.
	if (!s)
		return;
	// The list holds pointers to status records, so the entry has to go before the record can be
	// freed below.
	resRemoveFromUnreferencedList(dict, s);
	if (RefSystem_DoesDictionaryExist(dict->pDictName))
		RefSystem_ClearPreviousReferent(dict->pDictName, name);
	// The object is freed only after the callbacks, the array and the information have let go of
	// it. From here on the object pointer must not be read.
	if (s->flags & RESSTATUS_MANAGED) {
		resDestroyObject(dict, object);
		s->flags &= ~RESSTATUS_MANAGED;
	}
	// An object that was present, has no references left and did not come from disk was received
	// on request, so the other side is told that it need not send updates any more.
	if ((s->flags & RESSTATUS_PRESENT) && !(s->flags & (RESSTATUS_REFS_EXIST | RESSTATUS_LOADED_FROM_DISK)) &&
		dict->settings.pRequestMissingCB) {
		resSendRequest(dict, RESREQUEST_CANCEL_REQUEST, name, "resNotifyObjectDestroyed");
		s->flags &= ~RESSTATUS_REQUESTED;
	}
	// Cleared after the test above, which needs to know whether the object was present.
	s->flags &= ~RESSTATUS_PRESENT;
	if (resIsProviding(dict))
		resServerUpdateDestroyedReferentOnAllClients(dict, name);
	if (resStatusIsEmpty(s))
		resDestroyStatus(dict, s);
}

// A name in a name space: a ':' not followed by a second ':'.
static int resNameIsNameSpaced(const char *name)
{
	const char *colon = name ? strchr(name, ':') : NULL;
	return colon && colon[1] != ':';
}

void resNotifyRefsExistWithReason(const char *dictName, const char *name, const char *reason)
{
	ResourceDictionary *dict = resDictOrAssert(dictName);
	if (!dict || !name || !resIsRequesting(dict))
		return;
	if (dict->bDictionaryBeingModified) {
		// The list compares pointers, so the name is pooled first; the same name noted twice then
		// gives one entry. The commit plays the list back through this function.
		const char *pooled = allocAddString(name);
		if (eaFind(&dict->ppPendingRefsExist, pooled) < 0)
			eaPush(&dict->ppPendingRefsExist, pooled);
		return;
	}
	ResourceStatus *s = resGetOrCreateStatus(dict, name);
	s->flags |= RESSTATUS_REFS_EXIST;
	if (!(s->flags & (RESSTATUS_REQUESTED | RESSTATUS_LOADED_FROM_DISK))) {
		s->flags |= RESSTATUS_REQUESTED;
		if (resDictCanRequestNow(dict)) {
			// Three cases: a present object is only reported as held, an object found in the
			// dictionary without the flag just gets the flag, and one that is missing is asked
			// for.
			if (s->flags & RESSTATUS_PRESENT) {
				if (isDevelopmentMode() || resNameIsNameSpaced(name))
					resSendRequest(dict, RESREQUEST_HAS_RESOURCE, name, reason);
			} else if (resCurrentObject(dict, name)) {
				s->flags |= RESSTATUS_PRESENT;
			} else {
				resSendRequest(dict, RESREQUEST_GET_RESOURCE, name, reason);
			}
		}
	}
	// A resource that is referenced again must no longer be a candidate for dropping.
	resRemoveFromUnreferencedList(dict, s);
}

void resNotifyNoRefsWithReason(const char *dictName, const char *name, int bLastHandleGone, const char *reason)
{
	ResourceDictionary *dict = resDictOrAssert(dictName);
	if (!dict || !name || dict->bDictionaryBeingModified)
		return;
	if (dict->bRaiseNoRefsEvent && bLastHandleGone)
		resDictRunEventCallbacks(dict, RESEVENT_NO_REFERENCES, name, resCurrentObject(dict, name));
	ResourceStatus *s = resGetStatus(dict, name);
	if (!s)
		return;
	s->flags &= ~RESSTATUS_REFS_EXIST;
	// The object has not arrived yet, so the outstanding request is called off and a later
	// reference can ask again.
	if (!(s->flags & (RESSTATUS_PRESENT | RESSTATUS_LOADED_FROM_DISK))) {
		resSendRequest(dict, RESREQUEST_CANCEL_REQUEST, name, reason);
		s->flags &= ~RESSTATUS_REQUESTED;
	}
	void *current = resCurrentObject(dict, name);
	// A stored object may be dropped only if it is managed, was requested and did not come from
	// disk, since then it can be fetched again. With a limit of 0 it goes at once, with a positive
	// limit it waits in the list, and with a negative one it stays.
	if (current && !((s->flags & RESSTATUS_MANAGED) && (s->flags & RESSTATUS_REQUESTED) &&
					   !(s->flags & RESSTATUS_LOADED_FROM_DISK)))
		return;
	// Without an object nothing waits: the status alone goes unless kept.
	if (dict->iMaxUnreferenced == 0 || (!current && dict->iMaxUnreferenced > 0))
		resUpdateObject(dict, s, NULL);
	else if (dict->iMaxUnreferenced > 0)
		resAddToUnreferencedList(dict, s);
}

// ---- the unreferenced list ------------------------------------------------------------

// Drops the oldest entry; its destroy notice takes it off the list.
static void resDropOldestUnreferenced(ResourceDictionary *dict)
{
	// New entries are pushed at the end, so the oldest is at index 0. The list must not be empty
	// here.
	ResourceStatus *oldest = dict->ppUnreferencedResources[0];
	HK_CHECK(oldest->flags & RESSTATUS_IN_UNREFERENCED_LIST, "pRefInfoToRemove->bInUnreferencedList", NULL);
	resUpdateObject(dict, oldest, NULL);
	// The update may have freed the record, so the pointer is only compared at first. If it still
	// heads the list, the record was not freed and its flags can be changed.
	if (eaSize(&dict->ppUnreferencedResources) && dict->ppUnreferencedResources[0] == oldest) {
		// Nothing removed it (no object, or a refusing remove callback): unlist
		// it so the list still shrinks.
		HK_CHECK(0, "pDictionary->ppUnreferencedResources[0] != pRefInfoToRemove", NULL);
		oldest->flags &= ~RESSTATUS_IN_UNREFERENCED_LIST;
		eaRemove(&dict->ppUnreferencedResources, 0);
	}
}

void resAddToUnreferencedList(ResourceDictionary *dict, ResourceStatus *status)
{
	if (!dict || !status || dict->iMaxUnreferenced <= 0)
		return;
	if (LogResourceRequests)
		filelog_printf("resourceSend.log", "Added to unreferenced list %s %s", dict->pDictName,
			status->pResourceName);
	if (!HK_CHECK(!(status->flags & RESSTATUS_IN_UNREFERENCED_LIST), "!(rs->bInUnreferencedList)", NULL))
		return;
	// Makes room before adding: with a limit of 3 and 3 entries, one is dropped and the new one
	// becomes the third. In edit mode nothing is dropped and the list may outgrow the limit until
	// that mode ends.
	if (!dict->bEditMode)
		while (eaSize(&dict->ppUnreferencedResources) >= dict->iMaxUnreferenced)
			resDropOldestUnreferenced(dict);
	status->flags |= RESSTATUS_IN_UNREFERENCED_LIST;
	eaPush(&dict->ppUnreferencedResources, status);
}

void resRemoveFromUnreferencedList(ResourceDictionary *dict, ResourceStatus *status)
{
	if (!dict || !status || !(status->flags & RESSTATUS_IN_UNREFERENCED_LIST))
		return;
	// The flag and the list entry must agree: the flag is what the functions here test first,
	// without searching the list.
	status->flags &= ~RESSTATUS_IN_UNREFERENCED_LIST;
	if (LogResourceRequests)
		filelog_printf("resourceSend.log", "Removed from unreferenced list %s %s", dict->pDictName,
			status->pResourceName);
	int i = eaFind(&dict->ppUnreferencedResources, status);
	if (i < 0) {
		superassert("0", "Resource should have been in unreferenced list", 1, __FILE__, __LINE__);
		return;
	}
	eaRemove(&dict->ppUnreferencedResources, i);
}

void resTrimUnreferencedList(ResourceDictionary *dict)
{
	if (!dict || dict->iMaxUnreferenced <= 0)
		return;
	// Leaves room for one more entry, so with a limit of 3 at most 2 remain.
	while (eaSize(&dict->ppUnreferencedResources) >= dict->iMaxUnreferenced)
		resDropOldestUnreferenced(dict);
}

void resDictSetMaxUnreferenced(const char *dictName, int limit)
{
	ResourceDictionary *d = resDictOrAssert(dictName);
	if (!d)
		return;
	d->iMaxUnreferenced = limit;
	resTrimUnreferencedList(d);
}

void resDictSetEditMode(const char *dictName, int bOn)
{
	ResourceDictionary *d = resDictOrAssert(dictName);
	if (!d)
		return;
	int was = d->bEditMode;
	d->bEditMode = bOn != 0;
	// Only leaving edit mode trims, because that is when entries held back beyond the limit may
	// have piled up.
	if (was && !d->bEditMode)
		resTrimUnreferencedList(d);
}

// ---- accessors ------------------------------------------------------------------------

int resDictGetFlags(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->flags : 0;
}

static int resTextSlot(int kind)
{
	// The kinds are the bits 1, 2 and 4 and map to slots 0, 1 and 2. Other values, including
	// combinations, give -1.
	return kind == 1 ? 0 : kind == 2 ? 1 : kind == 4 ? 2 : -1;
}

void resDictSetText(const char *dictName, int kindMask, const char *text)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	// A mask of 5 sets slots 0 and 2. Each slot gets its own copy of the text, so each can be
	// freed by itself later.
	for (int kind = 1; kind <= 4; kind <<= 1)
		if (kindMask & kind) {
			int slot = resTextSlot(kind);
			hkFree(d->pDictTexts[slot]);
			d->pDictTexts[slot] = text ? strdup(text) : NULL;
		}
}

const char *resDictGetText(const char *dictName, int kind)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	int slot = resTextSlot(kind);
	return d && slot >= 0 ? d->pDictTexts[slot] : NULL;
}

void resDictSetHtmlCB(const char *dictName, resDictHtmlCB cb)
{
	if (ResourceDictionary *d = resGetDictionary(dictName))
		d->pHtmlCB = cb;
}

int resDictCallHtmlCB(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d && d->pHtmlCB ? d->pHtmlCB(d) : 0;
}

void resDictSetHtmlCommand(const char *dictName, const char *name, const char *text)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	hkFree(d->pHtmlCommandName);
	hkFree(d->pHtmlCommandText);
	d->pHtmlCommandName = name ? strdup(name) : NULL;
	d->pHtmlCommandText = text ? strdup(text) : NULL;
}

int resDictGetHtmlCommand(const char *dictName, char **estr)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !d->pHtmlCommandName || !estr)
		return 0;
	// With the name "Reload" and the text "doReload" the result is "doReload
	// $COMMANDNAME(Reload)". A missing text leaves the part before the space empty.
	estrPrintf(estr, "%s $COMMANDNAME(%s)", d->pHtmlCommandText ? d->pHtmlCommandText : "", d->pHtmlCommandName);
	return 1;
}

void resDictSetHtmlHeaderf(const char *dictName, const char *format, ...)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	// Emptied first because the formatted text is appended. A null format therefore leaves an
	// empty header.
	estrCopy2(&d->estrHtmlHeader, "");
	if (!format)
		return;
	va_list ap;
	va_start(ap, format);
	estrConcatfv(&d->estrHtmlHeader, format, ap);
	va_end(ap);
}

const char *resDictGetHtmlHeader(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->estrHtmlHeader : NULL;
}

void resDictSetFallbackDictName(const char *dictName, const char *fallback)
{
	if (ResourceDictionary *d = resGetDictionary(dictName))
		estrCopy2(&d->estrFallbackDictName, fallback ? fallback : "");
}

const char *resDictGetFallbackDictName(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->estrFallbackDictName : NULL;
}

void resDictSetNoRefsEvent(const char *dictName, int flag)
{
	if (ResourceDictionary *d = resGetDictionary(dictName))
		d->bRaiseNoRefsEvent = flag != 0;
}

void resDictSetExcludeFlagsCB(const char *dictName, void *cb)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_CHECK(d != NULL, "pDict", NULL))
		return;
	d->pExcludeFlagsCB = cb;
}

// ---- working copies -------------------------------------------------------------------

static ResourceDictionary *resDictBeingModified(ResourceDictionary *dict)
{
	if (!HK_CHECK(dict && dict->bDictionaryBeingModified, "pDictionary && pDictionary->bDictionaryBeingModified",
			"Can't set working copies on dictionary not being modified"))
		return NULL;
	return dict;
}

void *resEditSetWorkingCopy(ResourceDictionary *dict, const char *name, void *object)
{
	if (!resDictBeingModified(dict) || !name)
		return NULL;
	PERFINFO_AUTO_START("resEditSetWorkingCopy");
	ResourceStatus *s = resGetOrCreateStatus(dict, name);
	// Only the first edit of a batch records the stored object. Later edits find one of the two
	// pointers set and keep the original, so a revert goes back to the state before the batch. For
	// a new resource the saved object is null.
	if (!s->pWorkingCopy && !s->pSavedObject)
		s->pSavedObject = resCurrentObject(dict, name);
	// A null object without a working copy removes the object in place.
	if (object != s->pWorkingCopy || (!object && resCurrentObject(dict, name))) {
		void *previous = s->pWorkingCopy;
		s->pWorkingCopy = object; // the status carries it through the update
		resUpdateObject(dict, s, object);
		if (!object && !previous)
			s->pWorkingCopy = NULL;
	}
	PERFINFO_AUTO_STOP();
	return s->pWorkingCopy;
}

void *resEditRevertWorkingCopy(const char *dictName, const char *name)
{
	ResourceDictionary *dict = resDictBeingModified(resGetDictionary(dictName));
	ResourceStatus *s = dict ? resGetStatus(dict, name) : NULL;
	if (!s || (!s->pWorkingCopy && !s->pSavedObject))
		return NULL;
	// The caller receives the working copy and has to destroy it, as resEditRevertAllModifications
	// does. A null saved object means the resource was new, and the update then removes it.
	void *working = s->pWorkingCopy;
	resUpdateObject(dict, s, s->pSavedObject);
	s->flags &= ~RESSTATUS_SAVE_WORKING_COPY;
	s->pWorkingCopy = NULL;
	s->pSavedObject = NULL;
	return working;
}

void *resEditGetSavedObject(const char *dictName, const char *name)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	if (!dict)
		return NULL;
	ResourceStatus *s = resGetStatus(dict, name);
	// Either pointer marks the resource as edited. For one that is new in the batch the answer is
	// null, although the dictionary already holds its working copy.
	if (s && (s->pWorkingCopy || s->pSavedObject))
		return s->pSavedObject;
	return resCurrentObject(dict, name);
}

void *resEditGetWorkingCopy(const char *dictName, const char *name)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	ResourceStatus *s = dict ? resGetStatus(dict, name) : NULL;
	return s ? s->pWorkingCopy : NULL;
}

void resEditSetSaveWorkingCopy(const char *dictName, const char *name, int bSave)
{
	ResourceDictionary *dict = resDictBeingModified(resGetDictionary(dictName));
	if (!dict || !name)
		return;
	ResourceStatus *s = resGetOrCreateStatus(dict, name);
	if (bSave)
		s->flags |= RESSTATUS_SAVE_WORKING_COPY;
	else
		s->flags &= ~RESSTATUS_SAVE_WORKING_COPY;
}

void *resEditGetObjectToSave(const char *dictName, const char *name)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	if (!dict)
		return NULL;
	ResourceStatus *s = resGetStatus(dict, name);
	// During a batch an edited resource gives its working copy only if it was marked with
	// resEditSetSaveWorkingCopy; otherwise the state before the batch is what gets saved. Null
	// means there is nothing to save.
	if (dict->bDictionaryBeingModified && s && (s->pWorkingCopy || s->pSavedObject))
		return (s->flags & RESSTATUS_SAVE_WORKING_COPY) ? s->pWorkingCopy : s->pSavedObject;
	return resCurrentObject(dict, name);
}

// ---- batches ----------------------------------------------------------------------------

// The statuses that hold a working copy or a saved object.
static void resCollectEditedStatuses(ResourceDictionary *dict, ResourceStatus ***out)
{
	// The records are gathered into an array first, because the callers update objects, which can
	// remove records from the table.
	if (!dict->resourceStatusTable)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(dict->resourceStatusTable, &it);
	while (stashGetNextElement(&it, &e)) {
		ResourceStatus *s = (ResourceStatus *)stashElementGetPointer(e);
		if (s && (s->pWorkingCopy || s->pSavedObject))
			eaPush(out, s);
	}
}

void resEditStartDictionaryModification(const char *dictName)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	if (!HK_CHECK(dict != NULL, "pDictionary", "Can't edit nonexistent dictionary"))
		return;
	// From now on the notices for this dictionary are silent and new references are only noted,
	// until the commit clears the flag.
	dict->bDictionaryBeingModified = 1;
	// The batch's information records wait in a copy until the commit.
	if (dict->bMaintainInfoIndex && !dict->pModifiedDictInfo) {
		ResourceDictionaryInfo *info = (ResourceDictionaryInfo *)memTrackCalloc(1, sizeof(*info),
			MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		// The names and the table are shared by pointer, and the set starts without records.
		// Starting again while a set exists keeps that set and its records.
		info->pDictName = dict->pDictName;
		info->pDictCategoryName = dict->pDictCategoryName;
		info->pDictTable = dict->pDictTable;
		info->bBrowsable = dict->pDictInfo ? dict->pDictInfo->bBrowsable : 0;
		info->bNoLocation = dict->pDictInfo ? dict->pDictInfo->bNoLocation : 0;
		dict->pModifiedDictInfo = info;
	}
}

int resEditIsModifying(const char *dictName)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	return dict && dict->bDictionaryBeingModified;
}

// Moves the batch's information records into the dictionary's, each
// replacing the record of its name, after dropping those of removed names.
static void resMergeModifiedInfo(ResourceDictionary *dict, const char **removedNames)
{
	ResourceDictionaryInfo *modified = dict->pModifiedDictInfo;
	// Detached first, so that information written from here on goes into the dictionary's own set
	// again.
	dict->pModifiedDictInfo = NULL;
	for (int i = 0; i < eaSize(&removedNames); i++)
		resDictInfoRemoveResource(dict->pDictInfo, removedNames[i]);
	if (!modified)
		return;
	for (int i = 0; i < eaSize(&modified->ppInfos); i++) {
		ResourceInfo *ri = modified->ppInfos[i];
		resDictInfoRemoveResource(dict->pDictInfo, ri->resourceName);
		// A record attached from another process's shared block is read
		// only; its filler named the dictionary already.
		if (ri->resourceDict != dict->pDictInfo->pDictName)
			ri->resourceDict = dict->pDictInfo->pDictName;
		eaPush(&dict->pDictInfo->ppInfos, ri);
		resInfoChanged(dict->pDictName, ri->resourceName, 0);
	}
	// Frees the array alone; the records now belong to the dictionary.
	eaDestroy(&modified->ppInfos);
	hkFree(modified);
}

// Ends a batch in steps: unchanged copies are dropped, changed ones step out, notices are switched
// on, noted references are played back, the changed objects go in, and the information is merged
// last. The result tells whether anything changed.
int resEditCommitModifications(const char *dictName, int bLoading, int bIgnoreUnsavedFields, const char *reason)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	if (!HK_CHECK(dict && dict->bDictionaryBeingModified, "pDictionary && pDictionary->bDictionaryBeingModified",
			"Can't call resEditCommitModifications before resEditStartDictionaryModification"))
		return 0;
	ResourceStatus **edited = NULL;
	resCollectEditedStatuses(dict, &edited);
	// Fields that are not written never make a copy count as changed; with bIgnoreUnsavedFields
	// the same holds for fields left out of text saves.
	uint64_t ignored = TOK_NO_WRITE | (bIgnoreUnsavedFields ? TOK_NO_TEXT_SAVE : 0);
	// An equal working copy leaves (the saved object and every pointer to it
	// stay); the others step out again, unless new in a load, so that
	// putting them in below raises the notifications once.
	ResourceStatus **changed = NULL;
	for (int i = 0; i < eaSize(&edited); i++) {
		ResourceStatus *s = edited[i];
		void *working = s->pWorkingCopy, *saved = s->pSavedObject;
		if (working && saved && dict->pDictTable &&
			(working == saved || !StructCompare(dict->pDictTable, working, saved, 0, 0, ignored))) {
			if (working != saved) {
				// The saved object goes back into the dictionary before the working copy is
				// destroyed, so the dictionary does not point to freed memory.
				resUpdateObject(dict, s, saved);
				resDestroyObject(dict, working);
			}
			s->flags &= ~RESSTATUS_SAVE_WORKING_COPY;
			s->pWorkingCopy = NULL;
			s->pSavedObject = NULL;
			continue;
		}
		// A resource that is new in a load stays in place, and the flag turns its modified notice
		// into a created one below.
		if (bLoading && !saved)
			s->flags |= RESSTATUS_IS_BEING_LOADED;
		else
			resUpdateObject(dict, s, saved);
		eaPush(&changed, s);
	}
	eaDestroy(&edited);
	// Comes after the first pass, which has to be silent, and before the second, whose notices
	// would otherwise return at once.
	dict->bDictionaryBeingModified = 0;
	int restoreInfo = dict->bMaintainInfoIndex;
	// The batch has gathered its own information records, so the notices need not write them
	// again; the merge below moves them over.
	dict->bMaintainInfoIndex = 0;
	const char **pending = dict->ppPendingRefsExist;
	dict->ppPendingRefsExist = NULL;
	for (int i = eaSize(&pending) - 1; i >= 0; i--)
		resNotifyRefsExistWithReason(dict->pDictName, pending[i], reason);
	eaDestroy(&pending);
	const char **removedNames = NULL;
	for (int i = 0; i < eaSize(&changed); i++) {
		ResourceStatus *s = changed[i];
		const char *name = s->pResourceName;
		void *working = s->pWorkingCopy;
		s->flags &= ~RESSTATUS_SAVE_WORKING_COPY;
		// Set before the update: the managed flag makes the destroy notice free the replaced
		// object, and the loaded flag keeps that notice from sending a cancel request.
		s->flags |= RESSTATUS_MANAGED | RESSTATUS_LOADED_FROM_DISK;
		// Both pointers must be cleared before the update, or the record of a removed resource
		// would not count as empty. The working copy lives on in the local variable.
		s->pWorkingCopy = NULL;
		s->pSavedObject = NULL;
		if (working && working == resCurrentObject(dict, name)) {
			// New in a load and already in place: its creation is announced.
			resNotifyObjectModifiedWithReason(dict->pDictName, name, reason);
			s->flags &= ~RESSTATUS_IS_BEING_LOADED;
		} else {
			s->flags &= ~RESSTATUS_IS_BEING_LOADED;
			resUpdateObject(dict, s, working); // the replaced object goes with its notice
			// The update may already have freed the record, so it is looked up by name and
			// compared before s is read.
			ResourceStatus *still = resGetStatus(dict, name);
			if (still == s && !working && !resCurrentObject(dict, name) && resStatusIsEmpty(s))
				resRemoveStatus(dict, name);
		}
		if (!working && restoreInfo)
			eaPush(&removedNames, name);
	}
	int changes = eaSize(&changed);
	eaDestroy(&changed);
	if (restoreInfo) {
		dict->bMaintainInfoIndex = 1;
		resMergeModifiedInfo(dict, removedNames);
	}
	eaDestroy(&removedNames);
	return changes > 0;
}

void resEditRevertAllModifications(const char *dictName, const char *reason)
{
	ResourceDictionary *dict = resGetDictionary(dictName);
	if (!HK_CHECK(dict && dict->bDictionaryBeingModified, "pDictionary && pDictionary->bDictionaryBeingModified",
			"Can't call resEditRevertAllModifications before resEditStartDictionaryModification"))
		return;
	ResourceStatus **edited = NULL;
	resCollectEditedStatuses(dict, &edited);
	for (int i = 0; i < eaSize(&edited); i++) {
		// Read before the revert clears it. The comparison keeps an object from being destroyed
		// when it is also the one that was just put back.
		void *saved = edited[i]->pSavedObject;
		void *working = resEditRevertWorkingCopy(dictName, edited[i]->pResourceName);
		if (working && working != saved)
			resDestroyObject(dict, working);
	}
	eaDestroy(&edited);
	// No record is edited any more, so the commit has nothing to compare or put in; it clears the
	// flag and plays back the noted references.
	resEditCommitModifications(dictName, 0, 1, reason);
}

// ---- start-up -------------------------------------------------------------------------

static char sValidateZoneNames[RESVALIDATE_COUNT][64];

void resValidateInit(void)
{
	StaticDefineVerifyFlags(enumParserLoadFlagsEnum, enumResourceLoadFlagsEnum);
	for (int i = 0; i < RESVALIDATE_COUNT; i++) {
		// The texts are built once into static storage, so resValidateZoneName can hand out
		// pointers that stay valid.
		const char *typeName = StaticDefineIntRevLookup(enumResourceValidateTypeEnum, i);
		quick_sprintf(sValidateZoneNames[i], sizeof(sValidateZoneNames[i]), "resValidate - %s",
			typeName ? typeName : "");
	}
}
AUTO_RUN(resValidateInit, 585);

const char *resValidateZoneName(int eType)
{
	return eType >= 0 && eType < RESVALIDATE_COUNT ? sValidateZoneNames[eType] : "";
}

// ---- locks and owners ----------------------------------------------------------------

static ResourceStatus *statusOf(const char *dictName, const char *name)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	return d && name ? resGetStatus(d, name) : NULL;
}

uint32_t resGetLockOwner(const char *dictName, const char *name)
{
	ResourceStatus *s = statusOf(dictName, name);
	return s ? s->LockOwner : 0;
}

int resIsUnlocked(const char *dictName, const char *name)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	// An unknown dictionary is not unlocked, so this is not simply the opposite of
	// resGetLockOwner, which gives 0 there. A known dictionary without a record for the name does
	// count as unlocked.
	if (!d || !name)
		return 0;
	ResourceStatus *s = resGetStatus(d, name);
	return !s || !s->LockOwner;
}

int resIsLockedOrOwned(const char *dictName, const char *name)
{
	ResourceStatus *s = statusOf(dictName, name);
	return s && (s->LockOwner || (s->ResourceOwner && s->ResourceOwner[0]));
}

// ---- the server's locks ----------------------------------------------------------------

static void resQueueLockChange(ResourceDictionary *d, const char *name, uint32_t clientId, int kind)
{
	// A client that is no longer connected is not found, and no message is queued.
	ResourceClientCache *client = resServerFindClientByID(clientId);
	if (client)
		resServerRequestSendResourceUpdate(d, name, NULL, client, NULL, kind);
}

void resServerSetLockOwner(ResourceDictionary *dict, const char *name, uint32_t clientId)
{
	if (!dict || !name)
		return;
	ResourceStatus *s = resGetOrCreateStatus(dict, name);
	const char *pooled = s->pResourceName;
	uint32_t old = s->LockOwner;
	// Going from client 5 to client 7 raises an unlocked event and tells 5, then a locked event
	// and tells 7. Going from 5 to 0 only unlocks, and setting the same client again raises
	// nothing.
	if (old && old != clientId) {
		resDictRunEventCallbacks(dict, RESEVENT_RESOURCE_UNLOCKED, pooled, resGetObjectFromDict(dict, pooled));
		resQueueLockChange(dict, pooled, old, RESUPDATE_UNLOCKED);
	}
	// The callbacks may have removed the record, so it is fetched or created again before it is
	// written.
	s = resGetOrCreateStatus(dict, pooled);
	s->LockOwner = clientId;
	if (clientId && clientId != old) {
		resDictRunEventCallbacks(dict, RESEVENT_RESOURCE_LOCKED, pooled, resGetObjectFromDict(dict, pooled));
		resQueueLockChange(dict, pooled, clientId, RESUPDATE_LOCKED);
	}
}

void resServerApplyResourceOwner(ResourceDictionary *dict, const char *name)
{
	ResourceStatus *s = dict && name ? resGetStatus(dict, name) : NULL;
	ResourceClientCache *owner = s && s->ResourceOwner && s->ResourceOwner[0]
		? resServerFindClientByLogin(s->ResourceOwner)
		: NULL;
	// Without an owner, or with one who is not connected, the ID is 0 and any lock is released.
	resServerSetLockOwner(dict, name, owner ? owner->clientId : 0);
}

// The names of the dictionary's statuses that pass keep, collected before
// lock changes run callbacks that may touch the table.
static const char **resLockNames(ResourceDictionary *d, int (*keep)(ResourceStatus *, const void *), const void *arg)
{
	const char **names = NULL;
	if (!d->resourceStatusTable)
		return NULL;
	StashTableIterator it = {d->resourceStatusTable, 0};
	StashElement e;
	while (stashGetNextElement(&it, &e)) {
		ResourceStatus *s = (ResourceStatus *)stashElementGetPointer(e);
		if (keep(s, arg))
			eaPush(&names, s->pResourceName);
	}
	return names;
}

static int resLockedBy(ResourceStatus *s, const void *arg)
{
	// The argument's type depends on the test: here it points to a client ID, while resOwnedBy
	// takes the login text itself.
	return s->LockOwner == *(const uint32_t *)arg;
}

static int resOwnedBy(ResourceStatus *s, const void *arg)
{
	return s->ResourceOwner && !fast_stricmp(s->ResourceOwner, (const char *)arg);
}

static void resForEachDictionary(int (*keep)(ResourceStatus *, const void *), const void *arg, uint32_t newOwner)
{
	ResourceDictionaryIterator it;
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		const char **names = resLockNames(d, keep, arg);
		for (int i = 0; i < eaSize(&names); i++)
			resServerSetLockOwner(d, names[i], newOwner);
		eaDestroy(&names);
	}
}

void resServerReleaseClientLocks(ResourceClientCache *client)
{
	// An ID of 0 stands for no lock, so letting it through would match every record that is not
	// locked.
	if (!client || !client->clientId)
		return;
	uint32_t id = client->clientId;
	resForEachDictionary(resLockedBy, &id, 0);
}

static struct ResLockReleaseInstaller {
	// Runs during static initialisation and stores the function in the pointer, so the release is
	// in place before main begins.
	ResLockReleaseInstaller() { gResServerReleaseLocksFn = resServerReleaseClientLocks; }
} sResLockReleaseInstaller;

void resServerLockOwnedResources(ResourceClientCache *client, const char *login)
{
	// An empty login has to be refused, because it would match records whose owner is an empty
	// text, which count as having no owner.
	if (!client || !client->clientId || !login || !login[0])
		return;
	resForEachDictionary(resOwnedBy, login, client->clientId);
}

int resHasEditorCopy(const char *dictName, const char *name)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d || !name)
		return 0;
	// The requesting side can hold plain copies too, so it goes by the flags set on arrival. On
	// any other side the stored object itself is enough.
	if (resIsRequesting(d)) {
		ResourceStatus *s = resGetStatus(d, name);
		return s && (s->flags & RESSTATUS_PRESENT) && (s->flags & RESSTATUS_IS_EDIT_COPY);
	}
	return resGetObjectFromDict(d, name) != NULL;
}

// Keyed by the pooled dictionary name.
static StashTable sServerMonFlags;

int resDictGetServerMonFlags(const char *dictName)
{
	int flags = 0;
	// The table is keyed by address, so the name has to be pooled for equal texts to meet. A
	// dictionary without an entry gives 0.
	if (sServerMonFlags && dictName)
		stashFindInt(sServerMonFlags, allocAddString_dbg(dictName, 0, 0, 0, __FILE__, __LINE__), &flags);
	return flags;
}

void resDictSetServerMonFlags(const char *dictName, int flags)
{
	if (!dictName)
		return;
	if (!sServerMonFlags)
		sServerMonFlags = stashTableCreateAddress(16);
	// A second call for the same dictionary replaces the earlier value instead of combining the
	// two.
	stashAddInt(sServerMonFlags, allocAddString_dbg(dictName, 0, 0, 0, __FILE__, __LINE__), flags, true);
}
