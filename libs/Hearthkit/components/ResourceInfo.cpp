// Resource dictionaries (minimal: see ResourceInfo.h).
#include "ResourceInfo.h"

#include <string.h>

#include "earray.h"
#include "memtrack.h"
#include "stringutil.h"
#include "stringcache.h"
#include "superassert.h"
#include "autorun.h"

// Keeps a process-wide array of named dictionaries and forwards object queries and iteration to
// the callbacks each one registered. Calls that take a dictionary name look the record up first,
// and an unknown name gives null or 0. Beside the callbacks, each dictionary owns an information
// record listing its resources; that list is maintained by the resDictInfo functions and is
// separate from the objects the callbacks report.
AUTO_MEMBUDGET("GameSystems");

// One registered dictionary. Only pGetObjectCB is sure to be set; any other callback may be null
// and must be tested before it is called.
struct ResourceDictionary {
	const char *pDictName;
	const char *pDictCategoryName;
	int flags;
	// Passed as the first argument to the object and count callbacks; registration sets it to the
	// pooled name.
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
	uint8_t bIsCopyDictionary;
	int iMaxUnreferenced;
	const char *file;
	int line;
};

// Registered dictionaries in registration order; names are pooled, so the
// pooled copy of a name finds its record.
static ResourceDictionary **gResourceDictionaries;

ResourceDictionary *resGetDictionary(const char *name)
{
	if (!name)
		return NULL;
	// Only searches the pool. Registration pools every dictionary name, so a name absent from the
	// pool can't belong to a dictionary.
	const char *pooled = allocFindString(name);
	if (!pooled)
		return NULL;
	// Comparing pointers is enough, since both sides are pooled copies.
	for (int i = 0; i < eaSize(&gResourceDictionaries); i++)
		if (gResourceDictionaries[i]->pDictName == pooled)
			return gResourceDictionaries[i];
	return NULL;
}

// Checks everything before allocating, so a refused call reports the error, returns null and
// leaves nothing behind. The caller's file and line are kept in the record and passed on to its
// allocations.
ResourceDictionary *resRegisterDictionary(const char *name, const char *category, int flags, struct ParseTable *table,
	resGetObjectCB pGetObjectCB, resGetPreviousCB pGetPreviousCB, resQueueCopyToPreviousCB pQueueCopyToPreviousCB,
	resGetNumObjectsCB pGetNumObjectsCB, resGetLocationCB pGetLocationCB, resGetInfoCB pGetInfoCB,
	resInitIteratorCB pInitIteratorCB, resIteratorNextCB pIteratorNextCB, resFreeIteratorCB pFreeIteratorCB,
	resAddObjectCB pAddObjectCB, resRemoveObjectCB pRemoveObjectCB, resFindGlobalTypeAndIDCB pFindGlobalTypeAndIDCB,
	resGetVerboseNameCB pGetVerboseNameCB, const char *deprecatedName, void *pUserData, const char *file, int line)
{
	// A name of 64 characters is accepted, one of 65 is refused.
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
	// Compares the nine characters of the prefix with case: "CopyDict_Item" gives 1,
	// "copydict_Item" gives 0.
	d->bIsCopyDictionary = strncmp(name, "CopyDict_", 9) == 0;
	d->iMaxUnreferenced = -1;
	d->pUserKey = d->pDictName;
	// Zeroed, so the list of resource records starts out empty.
	d->pDictInfo = (ResourceDictionaryInfo *)memTrackCalloc(1, sizeof(*d->pDictInfo), MEMTRACK_BLOCK_ORDINARY, file, line);
	d->pDictInfo->pDictName = d->pDictName;
	d->pDictInfo->pDictCategoryName = d->pDictCategoryName;
	d->pDictInfo->pDictTable = table;
	// Added last, so a lookup finds only completely filled records.
	eaPush(&gResourceDictionaries, d);
	return d;
}

void *resGetObject(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// The callback needs no test here, because registration refuses a dictionary without it.
	return d ? d->pGetObjectCB(d->pUserKey, name, d->pUserData) : NULL;
}

int resGetNumObjects(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// A result of 0 can mean an empty dictionary, an unknown one or one without a count callback.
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
	// Stored before the checks, so that after a failed lookup the next and free calls find null
	// and do nothing. Those two read this field, so the iterator must pass through here first.
	iterator->pDict = d;
	// A dictionary that can start a walk but not advance it is treated as not iterable.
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

// ---- information records --------------------------------------------------------------

ResourceDictionaryInfo *resDictGetInfo(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->pDictInfo : NULL;
}

// Searches linearly and ignores case, unlike the pointer comparison used for dictionary names.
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
	// Returns the existing record, or null when either argument is null. A name that differs only
	// in case finds the first record, which keeps its original spelling.
	if (ri || !info || !name)
		return ri;
	ri = (ResourceInfo *)memTrackCalloc(1, sizeof(*ri), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ri->resourceDict = info->pDictName;
	ri->resourceName = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	eaPush(&info->ppInfos, ri);
	return ri;
}

// Frees the record, so pointers to it obtained earlier become invalid. An unknown name is ignored.
void resDictInfoRemoveResource(ResourceDictionaryInfo *info, const char *name)
{
	ResourceInfo *ri = resDictInfoGetResource(info, name);
	if (!ri)
		return;
	eaFindAndRemove(&info->ppInfos, ri);
	// The display name and notes belong to the record. The resource name is pooled and may be
	// shared, so it is not freed.
	hkFree(ri->resourceDisplayName);
	hkFree(ri->resourceNotes);
	memTrackFree(ri, MEMTRACK_BLOCK_ORDINARY);
}

ResourceInfo *resGetInfo(const char *dictName, const char *name)
{
	// An unknown dictionary passes null on to the inner call, which answers null.
	return resDictInfoGetResource(resDictGetInfo(dictName), name);
}

int resGetNumInfos(const char *dictName)
{
	// Counts information records, which need not equal the number from resGetNumObjects.
	ResourceDictionaryInfo *info = resDictGetInfo(dictName);
	return info ? eaSize(&info->ppInfos) : 0;
}
