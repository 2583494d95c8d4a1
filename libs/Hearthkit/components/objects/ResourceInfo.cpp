// Resource dictionaries (minimal: see ResourceInfo.h).
#include "ResourceInfo.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "stringcache.h"
#include "superassert.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

struct ResourceDictionary {
	const char *pDictName;
	const char *pDictCategoryName;
	int flags;
	const void *pUserKey;
	const char *pDeprecatedName;
	struct ParseTable *pDictTable;
	void *pUserData;
	resGetObjectCB pGetObjectCB;
	resGetPreviousCB pGetPreviousCB;
	resQueueCopyToPreviousCB pQueueCopyToPreviousCB;
	resGetNumObjectsCB pGetNumObjectsCB;
	resGetLocationCB pGetLocationCB;
	resGetInfoCB pGetInfoCB;
	resInitIteratorCB pInitIteratorCB;
	resIteratorNextCB pIteratorNextCB;
	resFreeIteratorCB pFreeIteratorCB;
	resAddObjectCB pAddObjectCB;
	resRemoveObjectCB pRemoveObjectCB;
	resFindGlobalTypeAndIDCB pFindGlobalTypeAndIDCB;
	resGetVerboseNameCB pGetVerboseNameCB;
	ResourceDictionaryInfo *pDictInfo;
	ResourceDictionarySettings settings;
	uint8_t bIsCopyDictionary;
	int iMaxUnreferenced;
	const char *file;
	int line;
};

// Registered dictionaries in registration order; names are pooled, so the
// pooled copy of a name finds its record.
static ResourceDictionary **gResourceDictionaries;

// The reference system's calls, installed when it starts.
static ResRefSystemCalls sRefCalls;
static bool sRefCallsSet;

void resSetRefSystemCalls(const ResRefSystemCalls *calls)
{
	if (calls)
		sRefCalls = *calls;
	else
		memset(&sRefCalls, 0, sizeof(sRefCalls));
	sRefCallsSet = calls != NULL;
}

ResourceDictionary *resGetDictionary(const char *name)
{
	if (!name)
		return NULL;
	if (sRefCallsSet && sRefCalls.dictionaryExists(name)) {
		if (void *r = sRefCalls.getResourceDictionary(name))
			return (ResourceDictionary *)r;
		// A handle is no text: look it up by its dictionary's name.
		name = sRefCalls.dictionaryName(name);
	} else if ((uintptr_t)name < 0x10000) {
		return NULL;
	}
	const char *pooled = allocFindString(name);
	if (!pooled)
		return NULL;
	for (int i = 0; i < eaSize(&gResourceDictionaries); i++)
		if (gResourceDictionaries[i]->pDictName == pooled)
			return gResourceDictionaries[i];
	return NULL;
}

ResourceDictionary *resRegisterDictionary(const char *name, const char *category, int flags, struct ParseTable *table,
	resGetObjectCB pGetObjectCB, resGetPreviousCB pGetPreviousCB, resQueueCopyToPreviousCB pQueueCopyToPreviousCB,
	resGetNumObjectsCB pGetNumObjectsCB, resGetLocationCB pGetLocationCB, resGetInfoCB pGetInfoCB,
	resInitIteratorCB pInitIteratorCB, resIteratorNextCB pIteratorNextCB, resFreeIteratorCB pFreeIteratorCB,
	resAddObjectCB pAddObjectCB, resRemoveObjectCB pRemoveObjectCB, resFindGlobalTypeAndIDCB pFindGlobalTypeAndIDCB,
	resGetVerboseNameCB pGetVerboseNameCB, const char *deprecatedName, void *pUserData, const char *file, int line)
{
	if (!name || !name[0] || strlen(name) > 64) {
		superassert("0", "Invalid name for Global Object Dictionary", 1, __FILE__, __LINE__);
		return NULL;
	}
	if (resGetDictionary(name)) {
		superassertf("0", "Can't register two Resource Dictionaries with same name %s", 1, __FILE__, __LINE__, name);
		return NULL;
	}
	if (!pGetObjectCB) {
		superassertf("pGetObjectCB", "Can't register Resource Dictionary %s without get object callback", 1, __FILE__,
			__LINE__, name);
		return NULL;
	}
	ResourceDictionary *d = (ResourceDictionary *)memTrackCalloc(1, sizeof(*d), MEMTRACK_BLOCK_ORDINARY, file, line);
	d->file = file;
	d->line = line;
	d->pDictName = allocAddString_dbg(name, 0, 0, 0, file, line);
	d->pDictCategoryName = category ? allocAddString_dbg(category, 0, 0, 0, file, line) : NULL;
	d->flags = flags;
	d->pDeprecatedName = deprecatedName ? allocAddString_dbg(deprecatedName, 0, 0, 0, file, line) : NULL;
	d->pDictTable = table;
	d->pGetObjectCB = pGetObjectCB;
	d->pGetPreviousCB = pGetPreviousCB;
	d->pQueueCopyToPreviousCB = pQueueCopyToPreviousCB;
	d->pGetNumObjectsCB = pGetNumObjectsCB;
	d->pGetLocationCB = pGetLocationCB;
	d->pGetInfoCB = pGetInfoCB;
	d->pInitIteratorCB = pInitIteratorCB;
	d->pIteratorNextCB = pIteratorNextCB;
	d->pFreeIteratorCB = pFreeIteratorCB;
	d->pAddObjectCB = pAddObjectCB;
	d->pRemoveObjectCB = pRemoveObjectCB;
	d->pFindGlobalTypeAndIDCB = pFindGlobalTypeAndIDCB;
	d->pGetVerboseNameCB = pGetVerboseNameCB;
	d->pUserData = pUserData;
	d->bIsCopyDictionary = strncmp(name, "CopyDict_", 9) == 0;
	d->iMaxUnreferenced = -1;
	d->pUserKey = d->pDictName;
	d->pDictInfo = (ResourceDictionaryInfo *)memTrackCalloc(1, sizeof(*d->pDictInfo), MEMTRACK_BLOCK_ORDINARY, file, line);
	d->pDictInfo->pDictName = d->pDictName;
	d->pDictInfo->pDictCategoryName = d->pDictCategoryName;
	d->pDictInfo->pDictTable = table;
	eaPush(&gResourceDictionaries, d);
	return d;
}

void *resGetObject(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->pGetObjectCB(d->pUserKey, name, d->pUserData) : NULL;
}

int resGetNumObjects(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d && d->pGetNumObjectsCB ? d->pGetNumObjectsCB(d->pUserKey, d->pUserData, d->flags) : 0;
}

struct ParseTable *resDictGetParseTable(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->pDictTable : NULL;
}

const char *resDictGetName(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->pDictName : NULL;
}

int resInitIterator(const char *dictName, ResourceIterator *iterator)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	iterator->pDict = d;
	if (!d || !d->pInitIteratorCB || !d->pIteratorNextCB)
		return 0;
	return d->pInitIteratorCB(d->pDictName, iterator, d->pUserData);
}

int resIteratorGetNext(ResourceIterator *iterator, const char **outName, void **outObject)
{
	ResourceDictionary *d = iterator->pDict;
	if (!d || !d->pIteratorNextCB)
		return 0;
	return d->pIteratorNextCB(iterator, outName, outObject, d->pUserData);
}

void resFreeIterator(ResourceIterator *iterator)
{
	ResourceDictionary *d = iterator->pDict;
	if (d && d->pFreeIteratorCB)
		d->pFreeIteratorCB(iterator);
}

// ---- the RefDict variant ------------------------------------------------------------

static void *resRefGetObject(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserData;
	return sRefCallsSet ? sRefCalls.referentFromString((const char *)pUserKey, name) : NULL;
}

static void *resRefGetPrevious(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserData;
	return sRefCallsSet ? sRefCalls.findPrevious((const char *)pUserKey, name) : NULL;
}

static void resRefQueueCopy(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserData;
	if (sRefCallsSet)
		sRefCalls.queueCopyToPrevious((const char *)pUserKey, name);
}

static int resRefGetNumObjects(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserData, (void)flags;
	return sRefCallsSet ? sRefCalls.referentCount((const char *)pUserKey) : 0;
}

// The reference walk's table and index live in pCBData and index.
static int resRefInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pUserData;
	void *table = NULL;
	uint32_t index = 0;
	if (sRefCallsSet)
		sRefCalls.initWalk(pDictName, &table, &index);
	iterator->pCBData = table;
	iterator->index = (int)index;
	return table != NULL;
}

static int resRefIteratorNext(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData)
{
	(void)pUserData;
	if (!iterator->pCBData || !sRefCallsSet)
		return 0;
	uint32_t index = (uint32_t)iterator->index;
	void *referent = NULL;
	const void *refData = NULL;
	int ok = sRefCalls.nextReferent(iterator->pCBData, &index, &referent, &refData);
	iterator->index = (int)index;
	if (!ok)
		return 0;
	*outName = (const char *)refData;
	*outObject = referent;
	return 1;
}

int resAddObject_Ref(ResourceDictionary *dict, const char *name, void *newObject, void *oldObject, void *pUserData)
{
	(void)pUserData;
	if (!dict || !newObject || !sRefCallsSet)
		return 0;
	if (!oldObject)
		return sRefCalls.addReferent((const char *)dict->pUserKey, name, newObject, "resAddObject_Ref");
	sRefCalls.moveReferent(newObject, oldObject, "resAddObject_Ref");
	if (dict->pDictTable)
		sRefCalls.destroyStruct(dict->pDictTable, oldObject);
	return 1;
}

int resRemoveObject_Ref(ResourceDictionary *dict, const char *name, void *object, void *pUserData)
{
	(void)dict, (void)name, (void)pUserData;
	if (sRefCallsSet)
		sRefCalls.removeReferent(object, false, "resRemoveObject_Ref");
	return 1;
}

static ResourceDictionary *resRegisterForRefDict(const char *name, struct ParseTable *pti, const char *deprecated,
	const char *file, int line)
{
	int h = sRefCallsSet ? sRefCalls.dictionaryHandle(name) : 0;
	if (!h)
		return NULL;
	// The record keeps the reference dictionary's own name, not a handle.
	name = sRefCalls.dictionaryName(name);
	ResourceDictionary *d = resRegisterDictionary(name, "RefDict", 0, pti, resRefGetObject, resRefGetPrevious,
		resRefQueueCopy, resRefGetNumObjects, NULL, NULL, resRefInitIterator, resRefIteratorNext, NULL,
		resAddObject_Ref, resRemoveObject_Ref, NULL, NULL, deprecated, NULL, file, line);
	if (!d)
		return NULL;
	d->pUserKey = (const void *)(uintptr_t)h;
	d->pDictInfo->bBrowsable = 1;
	sRefCalls.setResourceDictionary(name, d);
	return d;
}

ResourceDictionary *resRegisterDictionaryForRefDict(const char *refDictName, const char *file, int line)
{
	if (!sRefCallsSet)
		return NULL;
	return resRegisterForRefDict(refDictName, sRefCalls.dictionaryParseTable(refDictName), NULL, file, line);
}

// ---- the StashTable variant ----------------------------------------------------------

// The resource manager's notifications of an object entered or removed.
// Minimal: nothing keeps track yet (no maintained EArray, information index,
// statuses or event callbacks).
static void resNotifyObjectCreated(ResourceDictionary *dict, const char *name, void *object, const char *reason)
{
	(void)dict, (void)name, (void)object, (void)reason;
}

static void resNotifyObjectDestroyed(ResourceDictionary *dict, const char *name, void *object, const char *reason)
{
	(void)dict, (void)name, (void)object, (void)reason;
}

// An integer key: the whole name as an unsigned decimal number that fits 32
// bits.
static int resStashIntKey(const char *name, uint32_t *key)
{
	if (!name || !name[0])
		return 0;
	uint64_t v = 0;
	for (const char *p = name; *p; p++) {
		if (*p < '0' || *p > '9')
			return 0;
		v = v * 10 + (uint64_t)(*p - '0');
		if (v > 0xFFFFFFFFu)
			return 0;
	}
	*key = (uint32_t)v;
	return 1;
}

static void *resStashGetObject(const void *pUserKey, const char *name, void *pUserData)
{
	(void)pUserKey;
	StashTable t = (StashTable)pUserData;
	void *object = NULL;
	if (!t || !name)
		return NULL;
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeStrings: stashFindPointer(t, name, &object); break;
	case StashKeyTypeInts: {
		uint32_t key;
		if (resStashIntKey(name, &key))
			stashIntFindPointer(t, (int)key, &object);
		break;
	}
	default: {
		const char *pooled = allocFindString(name);
		if (!pooled)
			break;
		if (stashTableGetKeyType(t) == StashKeyTypeAddress)
			stashAddressFindPointer(t, pooled, &object);
		else
			stashFindPointer(t, pooled, &object);
		break;
	}
	}
	return object;
}

static int resStashGetNumObjects(const void *pUserKey, void *pUserData, int flags)
{
	(void)pUserKey, (void)flags;
	return pUserData ? (int)stashGetCount((StashTable)pUserData) : 0;
}

// The iterator's index is the table's cell index.
static int resStashInitIterator(const char *pDictName, ResourceIterator *iterator, void *pUserData)
{
	(void)pDictName;
	iterator->index = 0;
	iterator->pCBData = pUserData;
	return pUserData != NULL;
}

static int resStashIteratorNext(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData)
{
	static char s_intName[16];
	StashTableIterator it;
	StashElement e;
	(void)pUserData;
	if (!iterator->pCBData)
		return 0;
	it.pTable = (StashTable)iterator->pCBData;
	it.uiIndex = (uint32_t)iterator->index;
	if (!stashGetNextElement(&it, &e))
		return 0;
	iterator->index = (int)it.uiIndex;
	if (stashTableGetKeyType(it.pTable) == StashKeyTypeInts) {
		quick_sprintf(s_intName, sizeof(s_intName), "%u", (uint32_t)stashElementGetIntKey(e));
		*outName = s_intName;
	} else {
		*outName = (const char *)stashElementGetKey(e);
	}
	*outObject = stashElementGetPointer(e);
	return 1;
}

// Removes the entry of name; true with its value when it existed.
static int resStashRemove(StashTable t, const char *name, void **removed)
{
	*removed = NULL;
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeStrings: return stashRemovePointer(t, name, removed);
	case StashKeyTypeInts: {
		uint32_t key;
		return resStashIntKey(name, &key) && stashIntRemovePointer(t, (int)key, removed);
	}
	case StashKeyTypeAddress: {
		const char *pooled = allocFindString(name);
		return pooled && stashAddressRemovePointer(t, pooled, removed);
	}
	default: {
		const char *pooled = allocFindString(name);
		return pooled && stashRemovePointer(t, pooled, removed);
	}
	}
}

int resAddObject_StashTable(ResourceDictionary *dict, const char *name, void *object, void *oldObject, void *table)
{
	(void)oldObject;
	StashTable t = (StashTable)table;
	void *removed;
	if (!t || !name)
		return 0;
	if (resStashRemove(t, name, &removed))
		resNotifyObjectDestroyed(dict, name, removed, "resAddObject_StashTable");
	int stored = 0;
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeStrings:
		// The table keeps the key pointer unless it copies keys: give it a
		// pooled copy that outlives the caller's text.
		stored = stashAddPointer(t,
			(stashTableGetMode(t) & (StashDeepCopyKeys_NeverRelease | StashDeepCopyKeys_ReleaseOnRemove))
				? name
				: allocAddCaseSensitiveString(name),
			object, false);
		break;
	case StashKeyTypeInts: {
		uint32_t key;
		stored = resStashIntKey(name, &key) && stashIntAddPointer(t, (int)key, object, false);
		break;
	}
	case StashKeyTypeAddress:
		stored = stashAddressAddPointer(t, allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__), object, false);
		break;
	default: stored = stashAddPointer(t, allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__), object, false); break;
	}
	if (!stored)
		return 0;
	resNotifyObjectCreated(dict, name, object, "resAddObject_StashTable");
	return 1;
}

int resRemoveObject_StashTable(ResourceDictionary *dict, const char *name, void *object, void *table)
{
	(void)object;
	void *removed;
	if (!table || !name || !resStashRemove((StashTable)table, name, &removed))
		return 0;
	resNotifyObjectDestroyed(dict, name, removed, "resRemoveObject_StashTable");
	return 1;
}

ResourceDictionary *resRegisterDictionaryForStashTable(const char *name, const char *category, int flags,
	StashTable table, struct ParseTable *parseTable, const char *file, int line)
{
	return resRegisterDictionary(name, category, flags, parseTable, resStashGetObject, NULL, NULL,
		resStashGetNumObjects, NULL, NULL, resStashInitIterator, resStashIteratorNext, NULL, resAddObject_StashTable,
		resRemoveObject_StashTable, NULL, NULL, NULL, table, file, line);
}

// ---- the reference system's hooks ----------------------------------------------------

void *resRefDictRegistered(const char *name, struct ParseTable *pti, const char *deprecatedName, int bMaintainEArray)
{
	(void)bMaintainEArray;
	return resRegisterForRefDict(name, pti, deprecatedName, __FILE__, __LINE__);
}

void resRefDictObjectCreated(void *resourceDictionary, const char *name, void *object, const char *reason)
{
	resNotifyObjectCreated((ResourceDictionary *)resourceDictionary, name, object, reason);
}

void resRefDictObjectDestroyed(void *resourceDictionary, const char *name, void *object, const char *reason)
{
	resNotifyObjectDestroyed((ResourceDictionary *)resourceDictionary, name, object, reason);
}

// ---- recorded settings ----------------------------------------------------------------------

static const char *resPooledOrNull(const char *text)
{
	return text ? allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__) : NULL;
}

void resDictSetDisplayName(const char *dictName, const char *itemName, const char *pluralName, const char *category)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d) {
		superassert("0", "Can't set display name for invalid dictionary", 1, __FILE__, __LINE__);
		return;
	}
	if (d->settings.pItemDisplayName || d->settings.pItemDisplayNamePlural) {
		superassert("0", "Can't set display name for already set dictionary", 1, __FILE__, __LINE__);
		return;
	}
	d->settings.pItemDisplayName = itemName ? strdup_dbg(itemName, __FILE__, __LINE__) : NULL;
	d->settings.pItemDisplayNamePlural = pluralName ? strdup_dbg(pluralName, __FILE__, __LINE__) : NULL;
	if (category) {
		d->pDictCategoryName = resPooledOrNull(category);
		d->pDictInfo->pDictCategoryName = d->pDictCategoryName;
	}
}

void resDictSetDisplayNames(const char *dictName, const char *itemName, const char *pluralName, const char *category)
{
	resDictSetDisplayName(dictName, itemName, pluralName, category);
}

const char *resDictGetItemDisplayName(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return NULL;
	return d->settings.pItemDisplayName ? d->settings.pItemDisplayName : d->pDictName;
}

const char *resDictGetItemDisplayNamePlural(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return NULL;
	if (d->settings.pItemDisplayNamePlural)
		return d->settings.pItemDisplayNamePlural;
	return d->settings.pItemDisplayName ? d->settings.pItemDisplayName : d->pDictName;
}

// The record of a known dictionary; an unknown one is an assertion.
static ResourceDictionary *resDictForSetting(const char *dictName, const char *what)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		superassertf("0", "%s: unknown resource dictionary %s", 0, __FILE__, __LINE__, what,
			dictName ? dictName : "(null)");
	return d;
}

void resDictSetInfoFields(const char *dictName, const char *nameField, const char *scopeField, const char *thirdField,
	const char *notesField, const char *fifthField)
{
	ResourceDictionary *d = resDictForSetting(dictName, "resDictSetInfoFields");
	if (!d)
		return;
	const char *fields[5] = {nameField, scopeField, thirdField, notesField, fifthField};
	for (int i = 0; i < 5; i++)
		d->settings.infoFields[i] = resPooledOrNull(fields[i]);
}

void resDictSetValidateCallback(const char *dictName, resValidateCB validateCB)
{
	ResourceDictionary *d = resDictForSetting(dictName, "resDictSetValidateCallback");
	if (d)
		d->settings.pValidateCB = validateCB;
}

void resDictProvideMissingData(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_DEVCHECK(d && !d->settings.bProvideMissingData, "pDictionary && !pDictionary->bShouldProvideMissingData",
			"Invalid dictionary specified to provide missing data... must be self-defining, and not already providing"))
		return;
	if (!HK_DEVCHECK(d->pDictTable, "pDictionary->pDictTable",
			"Invalid dictionary specified to provide missing data... must have parse table"))
		return;
	d->settings.bProvideMissingData = 1;
}

void resDictRequestMissingData(const char *dictName, int maxUnreferenced, int bRefetchOnSync,
	resRequestMissingCB requestCB)
{
	(void)bRefetchOnSync;
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_DEVCHECK(d && !d->settings.bRequestMissingData, "pDictionary && !pDictionary->bShouldRequestMissingData",
			"Invalid dictionary specified to request missing data... must be self-defining and not already requesting"))
		return;
	if (!HK_DEVCHECK(d->pDictTable, "pDictionary->pDictTable",
			"Invalid dictionary specified to request missing data... must have parse table"))
		return;
	d->settings.bRequestMissingData = 1;
	d->settings.pRequestMissingCB = requestCB;
	d->iMaxUnreferenced = maxUnreferenced;
}

void resDictRequireEditingModeToProvideMissing(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_DEVCHECK(d && !d->settings.bRequireEditingModeToProvideMissing,
			"pDictionary && !pDictionary->bRequireEditingModeToProvideMissing",
			"Invalid dictionary specified to provide missing data... must be self-defining, and not already requiring"))
		return;
	d->settings.bRequireEditingModeToProvideMissing = 1;
}

const ResourceDictionarySettings *resDictGetSettings(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? &d->settings : NULL;
}

// ---- information records --------------------------------------------------------------

ResourceDictionaryInfo *resDictGetInfo(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->pDictInfo : NULL;
}

ResourceInfo *resDictInfoGetResource(ResourceDictionaryInfo *info, const char *name)
{
	if (!info || !name)
		return NULL;
	for (int i = 0; i < eaSize(&info->ppInfos); i++)
		if (utils_stricmp(info->ppInfos[i]->resourceName, name) == 0)
			return info->ppInfos[i];
	return NULL;
}

ResourceInfo *resDictInfoGetOrCreateResource(ResourceDictionaryInfo *info, const char *name)
{
	ResourceInfo *ri = resDictInfoGetResource(info, name);
	if (ri || !info || !name)
		return ri;
	ri = (ResourceInfo *)memTrackCalloc(1, sizeof(*ri), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ri->resourceDict = info->pDictName;
	ri->resourceName = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	eaPush(&info->ppInfos, ri);
	return ri;
}

void resDictInfoRemoveResource(ResourceDictionaryInfo *info, const char *name)
{
	ResourceInfo *ri = resDictInfoGetResource(info, name);
	if (!ri)
		return;
	eaFindAndRemove(&info->ppInfos, ri);
	hkFree(ri->resourceDisplayName);
	hkFree(ri->resourceNotes);
	memTrackFree(ri, MEMTRACK_BLOCK_ORDINARY);
}

ResourceInfo *resGetInfo(const char *dictName, const char *name)
{
	return resDictInfoGetResource(resDictGetInfo(dictName), name);
}

int resGetNumInfos(const char *dictName)
{
	ResourceDictionaryInfo *info = resDictGetInfo(dictName);
	return info ? eaSize(&info->ppInfos) : 0;
}

int resDictInfoHasName(const char *dictName, const char *name)
{
	return resGetInfo(dictName, name) != NULL;
}

// ---- name spaces ---------------------------------------------------------------------

namespace {

void copyPart(char *out, int size, const char *from, size_t n)
{
	if (!out || size <= 0)
		return;
	if (n > (size_t)size - 1)
		n = (size_t)size - 1;
	memcpy(out, from, n);
	out[n] = 0;
}

} // namespace

int resExtractNameSpace(const char *name, char *nameSpace, int nsSize, char *baseName, int baseSize)
{
	copyPart(nameSpace, nsSize, "", 0);
	copyPart(baseName, baseSize, "", 0);
	if (!name || !name[0])
		return 0;
	// "space:name" (one "/" after the colon is dropped); "a::b" has none.
	const char *colon = strchr(name, ':');
	if (colon && colon[1] != ':') {
		copyPart(nameSpace, nsSize, name, (size_t)(colon - name));
		const char *base = colon + 1;
		if (*base == '/')
			base++;
		copyPart(baseName, baseSize, base, strlen(base));
		return 1;
	}
	// "ns/space/name" (one more "/" after the space's "/" is dropped). Pooled
	// texts keep the case of their first pooling, so "NS/" counts too.
	if (!utils_strnicmp(name, "ns/", 3)) {
		const char *ns = name + 3;
		const char *sep = strchr(ns, '/');
		if (sep) {
			copyPart(nameSpace, nsSize, ns, (size_t)(sep - ns));
			const char *base = sep + 1;
			if (*base == '/')
				base++;
			copyPart(baseName, baseSize, base, strlen(base));
			return 1;
		}
	}
	copyPart(baseName, baseSize, name, strlen(name));
	return 0;
}
