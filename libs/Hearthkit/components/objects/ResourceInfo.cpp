// Resource dictionaries (minimal: see ResourceInfo.h).
#include "ResourceInfo.h"

#include <string.h>


#include "earray.h"
#include "error.h"
#include "loadprint.h"
#include "estring.h"
#include "faststring.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing_profiler.h"
#include "autorun.h"

// Keeps the registry of resource dictionaries and, for each one, its callbacks, settings,
// information records with their references, and statuses. resRegisterDictionary builds a record
// and enters it in a table by name; wrappers supply the callbacks for reference dictionaries and
// for stash tables. Other calls find the record through resGetDictionary, which takes a name or a
// reference-system handle. Names are pooled, so much of the code compares addresses and must first
// turn a text into its pooled pointer. Reference dictionaries can register only after
// resSetRefSystemCalls. Name spaces live in a table of their own.
AUTO_MEMBUDGET("GameSystems");

static void resInfoDestroy(ResourceInfo *ri);

// The record pools: made at start-up (step 5), or by the first record.
static MemoryPool *sInfoPool, *sReferencePool;

// May be called repeatedly, since each pool is made only when it is missing. The allocating
// functions call it first and so do not depend on the start-up order.
void resInfoInitPools(void)
{
	if (!sInfoPool) {
		sInfoPool = createMemoryPoolNamed("ResourceInfo");
		initMemoryPool(sInfoPool, sizeof(ResourceInfo), 512);
	}
	if (!sReferencePool) {
		sReferencePool = createMemoryPoolNamed("ResourceReference");
		initMemoryPool(sReferencePool, sizeof(ResourceReference), 1024);
	}
	resInfoTiePoolsToTables(&sInfoPool, &sReferencePool);
}
AUTO_RUN(resInfoInitPools, 310);

// When not 0, resWriteNameSpaceManifests writes manifests.
int WriteBinManifest = 0;
AUTO_CMD_INT(WriteBinManifest, WriteBinManifest);

static ResourceInfo *resInfoAlloc(void)
{
	resInfoInitPools();
	ResourceInfo *ri = (ResourceInfo *)mpAlloc(sInfoPool);
	// Cleared so that arrays and texts start as null, which the pushes and the destroy functions
	// rely on.
	memset(ri, 0, sizeof(*ri));
	return ri;
}

// name -> record (string keys, 64 cells at first), made by the first
// registration.
static StashTable gResourceDictionaries;

// The reference system's calls, installed when it starts.
static ResRefSystemCalls sRefCalls;
// Tells whether the calls above may be used. While it is false the reference functions below give
// null or 0, or do nothing.
static bool sRefCallsSet;

// The calls are copied, so the caller's structure need not live on. Null uninstalls them.
void resSetRefSystemCalls(const ResRefSystemCalls *calls)
{
	if (calls)
		sRefCalls = *calls;
	else
		memset(&sRefCalls, 0, sizeof(sRefCalls));
	sRefCallsSet = calls != NULL;
}

// The argument may be a text or a small integer handle cast to a pointer, as stored in pUserKey by
// resRegisterForRefDict. The reference system is asked first because it knows both forms and often
// holds the record already.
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
		// A value this small is a handle with no dictionary behind it; hashing it as a string
		// would read from an invalid address.
		return NULL;
	}
	void *d = NULL;
	if (gResourceDictionaries)
		stashFindPointer(gResourceDictionaries, name, &d);
	return (ResourceDictionary *)d;
}

// Only pGetObjectCB is required; the functions here that call another callback test it for null
// first. A refused registration asserts and returns null without adding anything. The file and
// line are kept so that later allocations for the dictionary are charged to the place that
// registered it.
ResourceDictionary *resRegisterDictionary(const char *name, const char *category, int flags, struct ParseTable *table,
	resGetObjectCB pGetObjectCB, resGetPreviousCB pGetPreviousCB, resQueueCopyToPreviousCB pQueueCopyToPreviousCB,
	resGetNumObjectsCB pGetNumObjectsCB, resGetLocationCB pGetLocationCB, resGetInfoCB pGetInfoCB,
	resInitIteratorCB pInitIteratorCB, resIteratorNextCB pIteratorNextCB, resFreeIteratorCB pFreeIteratorCB,
	resAddObjectCB pAddObjectCB, resRemoveObjectCB pRemoveObjectCB, resFindGlobalTypeAndIDCB pFindGlobalTypeAndIDCB,
	resGetVerboseNameCB pGetVerboseNameCB, const char *deprecatedName, void *pUserData, const char *file, int line)
{
	// A name of 64 characters passes, one of 65 is refused.
	if (!name || !name[0] || strlen(name) > 64) {
		superassert("0", "Invalid name for Global Object Dictionary", 1, __FILE__, __LINE__);
		return NULL;
	}
	if (!gResourceDictionaries)
		gResourceDictionaries = stashTableCreateWithStringKeys(64, StashDefault);
	if (resGetDictionary(name)) {
		superassertf("0", "Can't register two Resource Dictionaries with same name %s", 1, __FILE__, __LINE__, name);
		return NULL;
	}
	if (!pGetObjectCB) {
		superassertf("pGetObjectCB", "Can't register Resource Dictionary %s without get object callback", 1, __FILE__,
			__LINE__, name);
		return NULL;
	}
	// Zeroed, so the settings start off, and the status tables and arrays start null and are made
	// on first use.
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
	// Compares the nine characters of the prefix: "CopyDict_Item" counts, "CopyDict" does not.
	d->bIsCopyDictionary = strncmp(name, "CopyDict_", 9) == 0;
	// Stays -1 until resDictRequestMissingData stores the caller's number.
	d->iMaxUnreferenced = -1;
	// This is what the object callbacks get as their key. It is the name by default;
	// resRegisterForRefDict replaces it with the reference handle.
	d->pUserKey = d->pDictName;
	d->pDictInfo = (ResourceDictionaryInfo *)memTrackCalloc(1, sizeof(*d->pDictInfo), MEMTRACK_BLOCK_ORDINARY, file, line);
	// The info record shares the pooled pointers, so code that changes the category must change it
	// in both places.
	d->pDictInfo->pDictName = d->pDictName;
	d->pDictInfo->pDictCategoryName = d->pDictCategoryName;
	d->pDictInfo->pDictTable = table;
	// The key is the pooled name and not the caller's text, because the table goes on pointing at
	// it.
	stashAddPointer(gResourceDictionaries, d->pDictName, d, false);
	return d;
}

// An unknown dictionary and one without a counting callback both give 0, the same as an empty one.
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
	// Set before the checks, so resFreeIterator can read pDict even after a failed start. A walk
	// needs both callbacks, and 0 means there is nothing to step through.
	iterator->pDict = d;
	if (!d || !d->pInitIteratorCB || !d->pIteratorNextCB)
		return 0;
	return d->pInitIteratorCB(d->pDictName, iterator, d->pUserData);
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
	// pUserKey holds the handle here, cast to the pointer type that the reference calls take for a
	// name.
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
	// A null table says that the walk could not start, and resRefIteratorNext tests for it. The
	// index passes through int and back without losing bits.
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
	// The position is saved even when the walk has ended; the two outputs are written only when
	// there is a referent.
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
	// With no old object the new one is simply added. Otherwise the old object's references are
	// moved to the new one, so that they do not have to be made again.
	if (!oldObject)
		return sRefCalls.addReferent((const char *)dict->pUserKey, name, newObject, "resAddObject_Ref");
	// An object being edited or loaded still belongs to its editor or loader.
	ResourceStatus *status = resGetStatus(dict, name);
	// The old object is destroyed last, because both the move and the update of the maintained
	// array still need its pointer.
	sRefCalls.moveReferent(newObject, oldObject, "resAddObject_Ref");
	if (dict->pMaintainedEArray)
		resMaintainedEArrayUpdate(dict, oldObject, newObject);
	if (dict->pDictTable && !dict->bDictionaryBeingModified &&
		!(status && (status->flags & RESSTATUS_IS_BEING_LOADED)))
		sRefCalls.destroyStruct(dict->pDictTable, oldObject);
	return 1;
}

// The reference system finds the entry by the object itself, so the name and the dictionary play
// no part.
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
	// The reference system must already know the name: a handle of 0 ends the registration with
	// null.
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
	// Replaces the name set by resRegisterDictionary, so the callbacks reach the reference
	// dictionary without a search by text.
	d->pUserKey = (const void *)(uintptr_t)h;
	d->pDictInfo->bBrowsable = 1;
	// Links back once the record is complete. From here on resGetDictionary gets the record
	// straight from the reference system.
	sRefCalls.setResourceDictionary(name, d);
	return d;
}

ResourceDictionary *resRegisterDictionaryForRefDict(const char *refDictName, const char *file, int line)
{
	// Tested here as well, because the argument below is itself fetched through the installed
	// calls.
	if (!sRefCallsSet)
		return NULL;
	return resRegisterForRefDict(refDictName, sRefCalls.dictionaryParseTable(refDictName), NULL, file, line);
}

// ---- the StashTable variant ----------------------------------------------------------

// An integer key: the whole name as an unsigned decimal number that fits 32
// bits.
int resNameAsUnsignedKey(const char *name, uint32_t *key)
{
	// An empty text has no digits; without this test it would pass as key 0. *key is written only
	// on success.
	if (!name || !name[0])
		return 0;
	uint64_t v = 0;
	for (const char *p = name; *p; p++) {
		if (*p < '0' || *p > '9')
			return 0;
		v = v * 10 + (uint64_t)(*p - '0');
		// Tested after every digit, so the 64-bit value cannot wrap: "4294967295" passes and
		// "4294967296" is refused. Leading zeros are allowed, so "007" and "7" give the same key.
		if (v > 0xFFFFFFFFu)
			return 0;
	}
	*key = (uint32_t)v;
	return 1;
}

// The table's key type decides how the name is turned into a key. A name that cannot be a key of
// that type finds nothing and gives null.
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
		// Large keys turn negative in the cast: 4294967295 is stored as -1, and
		// resStashIteratorNext casts it back before printing.
		if (resNameAsUnsignedKey(name, &key))
			stashIntFindPointer(t, (int)key, &object);
		break;
	}
	default: {
		// A name that was never pooled cannot be a key in these tables, and looking it up this way
		// does not grow the pool.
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
	// One buffer serves every walk over integer keys, so a returned name holds only until the next
	// step of such a walk. Ten digits and the end mark fit in it.
	static char s_intName[16];
	StashTableIterator it;
	StashElement e;
	(void)pUserData;
	if (!iterator->pCBData)
		return 0;
	// The table's own iterator is rebuilt from the saved cell index on each step. Nothing is
	// allocated, which is why this variant registers no free callback.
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
	// For a name that is no number, or was never pooled, the && stops before the removal: the
	// result is 0 and *removed stays null.
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeStrings: return stashRemovePointer(t, name, removed);
	case StashKeyTypeInts: {
		uint32_t key;
		return resNameAsUnsignedKey(name, &key) && stashIntRemovePointer(t, (int)key, removed);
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

// Replaces as well as adds. The old entry is removed and reported first, then the new one is
// stored and reported, so listeners hear of the destruction before the creation.
int resAddObject_StashTable(ResourceDictionary *dict, const char *name, void *object, void *oldObject, void *table)
{
	(void)oldObject;
	StashTable t = (StashTable)table;
	void *removed;
	if (!t || !name)
		return 0;
	// Taking the old entry out first means that the add below meets no entry under this name.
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
		// A name that is no number fails here, and the removal above failed for the same reason,
		// so the table is unchanged.
		stored = resNameAsUnsignedKey(name, &key) && stashIntAddPointer(t, (int)key, object, false);
		break;
	}
	case StashKeyTypeAddress:
		// Keys in this table are compared by address, so the name is stored as the pooled pointer
		// that allocFindString returns at lookup.
		stored = stashAddressAddPointer(t, allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__), object, false);
		break;
	default: stored = stashAddPointer(t, allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__), object, false); break;
	}
	// Nothing was stored, so no creation is reported.
	if (!stored)
		return 0;
	resNotifyObjectCreated(dict, name, object, "resAddObject_StashTable");
	return 1;
}

// The object passed in is ignored; the notice carries the value that the table really held. A name
// without an entry gives 0 and no notice.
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
	// The table travels as pUserData, from which the callbacks above take it. There is no previous
	// copy to offer, so those callbacks are null.
	return resRegisterDictionary(name, category, flags, parseTable, resStashGetObject, NULL, NULL,
		resStashGetNumObjects, NULL, NULL, resStashInitIterator, resStashIteratorNext, NULL, resAddObject_StashTable,
		resRemoveObject_StashTable, NULL, NULL, NULL, table, file, line);
}

// ---- the reference system's hooks ----------------------------------------------------

void *resRefDictRegistered(const char *name, struct ParseTable *pti, const char *deprecatedName, int bMaintainEArray)
{
	ResourceDictionary *d = resRegisterForRefDict(name, pti, deprecatedName, __FILE__, __LINE__);
	// The array hangs on the record, so it can only be started after the registration has
	// succeeded.
	if (d && bMaintainEArray)
		resDictMaintainEArray(d, 1);
	return d;
}

void resRefDictObjectCreated(void *resourceDictionary, const char *name, void *object, const char *reason)
{
	// The untyped pointer is the record that resRegisterForRefDict gave to the reference system.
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
	// Display names can be set once. A second call asserts and changes nothing, the category
	// included.
	if (d->settings.pItemDisplayName || d->settings.pItemDisplayNamePlural) {
		superassert("0", "Can't set display name for already set dictionary", 1, __FILE__, __LINE__);
		return;
	}
	d->settings.pItemDisplayName = itemName ? strdup_dbg(itemName, __FILE__, __LINE__) : NULL;
	d->settings.pItemDisplayNamePlural = pluralName ? strdup_dbg(pluralName, __FILE__, __LINE__) : NULL;
	// Null keeps the category given at registration. The info record has its own pointer to it, so
	// both are changed together.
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
	// Falls back in two steps: without a plural the singular is used, and without that the
	// dictionary's name. With only "Power" set, the plural is "Power" too.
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
	// The order of this array fixes the slots in the settings. A null is stored as well, so a call
	// can clear fields that an earlier one set.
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

// Works once per dictionary: a second call fails the check and changes nothing. A parse table is
// required, and an unknown name fails the first check.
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

// Besides recording the callback and the limit, this changes how other code treats the dictionary.
// resRequestResourceActions counts it as remote unless bLocalEditingOverride is set, and
// resRemoveUnusedStatus keeps more of its statuses.
void resDictRequestMissingData(const char *dictName, int maxUnreferenced, int bRefetchOnSync,
	resRequestMissingCB requestCB)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_DEVCHECK(d && !d->settings.bRequestMissingData, "pDictionary && !pDictionary->bShouldRequestMissingData",
			"Invalid dictionary specified to request missing data... must be self-defining and not already requesting"))
		return;
	if (!HK_DEVCHECK(d->pDictTable, "pDictionary->pDictTable",
			"Invalid dictionary specified to request missing data... must have parse table"))
		return;
	d->settings.bRequestMissingData = 1;
	d->settings.pRequestMissingCB = requestCB;
	d->bRefetchOnSync = bRefetchOnSync ? 1 : 0;
	d->iMaxUnreferenced = maxUnreferenced;
}

// May be set once; the same check refuses an unknown dictionary and a repeated call.
void resDictRequireEditingModeToProvideMissing(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_DEVCHECK(d && !d->settings.bRequireEditingModeToProvideMissing,
			"pDictionary && !pDictionary->bRequireEditingModeToProvideMissing",
			"Invalid dictionary specified to provide missing data... must be self-defining, and not already requiring"))
		return;
	d->settings.bRequireEditingModeToProvideMissing = 1;
}

void resDictSetNamesAreKeys(const char *dictName)
{
	if (ResourceDictionary *d = resGetDictionary(dictName))
		d->settings.bNamesAreKeys = 1;
}

// Gives a pointer into the live record and not a copy, so later changes of the settings show
// through it.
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
	int at = resDictInfoIndexFind(info, name);
	return at >= 0 ? info->ppInfos[at] : NULL;
}

// Returns the existing record when there is one, so a name has at most one record in the
// dictionary. Only a null info or name gives null.
ResourceInfo *resDictInfoGetOrCreateResource(ResourceDictionaryInfo *info, const char *name)
{
	ResourceInfo *ri = resDictInfoGetResource(info, name);
	if (ri || !info || !name)
		return ri;
	ri = resInfoAlloc();
	// Both names are pooled pointers, and they must be set before the push, which places the
	// record by its name.
	ri->resourceDict = info->pDictName;
	ri->resourceName = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	eaPush(&info->ppInfos, ri); // in name order
	return ri;
}

void resDictInfoRemoveResource(ResourceDictionaryInfo *info, const char *name)
{
	ResourceInfo *ri = resDictInfoGetResource(info, name);
	if (!ri)
		return;
	// Taken out of the array before it is freed, so the array does not point at a dead record.
	// Pointers that callers still hold to it end here too.
	eaFindAndRemove(&info->ppInfos, ri);
	resInfoDestroy(ri);
}

ResourceInfo *resGetInfo(const char *dictName, const char *name)
{
	return resDictInfoGetResource(resDictGetInfo(dictName), name);
}

// Counts information records, which need not match the number of objects that resGetNumObjects
// gives.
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
	// A null buffer or a size of 0 means that the caller does not want this part.
	if (!out || size <= 0)
		return;
	// Leaves room for the end mark: with a size of 4, "abcdef" becomes "abc". The cut is not
	// reported.
	if (n > (size_t)size - 1)
		n = (size_t)size - 1;
	memcpy(out, from, n);
	out[n] = 0;
}

} // namespace

// Splits a name into name space and base name, and returns 1 only when it has a name space.
// "core:/items/a" and "ns/core/items/a" both give "core" and "items/a"; "items/a" gives an empty
// name space and itself as base.
int resExtractNameSpace(const char *name, char *nameSpace, int nsSize, char *baseName, int baseSize)
{
	// Both outputs are emptied first, so an early return leaves no old text in them.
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
		// Without a second "/", as in "ns/core", there is no name space and the whole text becomes
		// the base name.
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

// ---- lookup ------------------------------------------------------------------------------

void *resGetPreviousObject(ResourceDictionary *dict, const char *name)
{
	return dict && dict->pGetPreviousCB ? dict->pGetPreviousCB(dict->pUserKey, name, dict->pUserData) : NULL;
}

void resQueueCopyToPrevious(ResourceDictionary *dict, const char *name)
{
	if (dict && dict->pQueueCopyToPreviousCB)
		dict->pQueueCopyToPreviousCB(dict->pUserKey, name, dict->pUserData);
}

// Appends to *estr and keeps what is already there. With a callback, a missing object gives 0;
// without one, the plain name is appended and the result is 1, even for an unknown dictionary.
int resGetVerboseObjectName(const char *dictName, const char *name, char **estr)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (d && d->pGetVerboseNameCB) {
		void *object = resGetObjectFromDict(d, name);
		return object ? d->pGetVerboseNameCB(d->pDictName, object, d->pUserData, estr) : 0;
	}
	estrConcatf(estr, "%s", name ? name : "");
	return 1;
}

int resFindGlobalTypeAndID(const char *dictName, const char *name, int *outType, uint32_t *outId)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !d->pFindGlobalTypeAndIDCB)
		return 0;
	return d->pFindGlobalTypeAndIDCB(d->pDictName, name, outType, outId, d->pUserData);
}

const char *resDictGetDeprecatedName(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d ? d->pDeprecatedName : NULL;
}

const char *resDictGetParseName(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return NULL;
	// Until a parse name is set, the dictionary's own name serves.
	return d->pParseName ? d->pParseName : d->pDictName;
}

void resDictSetDeprecatedName(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d) {
		superassert("0", "Can't set deprecated name for invalid dictionary", 1, __FILE__, __LINE__);
		return;
	}
	// A null name is ignored, so a name once set cannot be cleared through this call.
	if (name)
		d->pDeprecatedName = allocAddString_dbg(name, 0, 0, 0, d->file, d->line);
}

void resDictSetParseName(const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d) {
		superassert("0", "Can't set parse name for invalid dictionary", 1, __FILE__, __LINE__);
		return;
	}
	if (name)
		d->pParseName = allocAddString_dbg(name, 0, 0, 0, d->file, d->line);
}

ResourceEArrayHolder *resDictGetEArrayStruct(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// The caller gets the holder itself and not a copy, so it sees later changes to the array.
	if (d && d->pMaintainedEArray)
		return d->pMaintainedEArray;
	Errorf(1, __FILE__, __LINE__,
		"Attempting to call resDictGetEArrayStruct on a dictionary that does not maintain an earray of referents.  "
		"Either enable the earray or use a referent iterator.");
	return NULL;
}

// ---- the walk over every dictionary ---------------------------------------------------

void resInitDictionaryIterator(ResourceDictionaryIterator *it)
{
	it->index = 0;
	if (!gResourceDictionaries || !stashGetCount(gResourceDictionaries))
		superassert("0", "Can't iterate over Resouce Dictionaries when none are defined", 1, __FILE__, __LINE__);
}

// One step of the walk, in the order of the table's cells; null ends it. The position lives only
// in the caller's iterator, so one walk can run inside another.
ResourceDictionary *resDictionaryIteratorGetNext(ResourceDictionaryIterator *it)
{
	if (!gResourceDictionaries)
		return NULL;
	StashTableIterator sit;
	StashElement e;
	sit.pTable = gResourceDictionaries;
	sit.uiIndex = it->index;
	if (!stashGetNextElement(&sit, &e))
		return NULL;
	it->index = sit.uiIndex;
	return (ResourceDictionary *)stashElementGetPointer(e);
}

ResourceDictionaryInfo *resDictionaryIteratorGetNextInfo(ResourceDictionaryIterator *it)
{
	ResourceDictionary *d = resDictionaryIteratorGetNext(it);
	return d ? d->pDictInfo : NULL;
}

// ---- references -----------------------------------------------------------------------

static bool resSamePath(const char *a, const char *b)
{
	// A missing path and an empty one count as the same, and case is ignored.
	return utils_stricmp(a ? a : "", b ? b : "") == 0;
}

// Adding a reference that is already there returns the existing record. Two are the same when
// dictionary, name, type and path agree; the error text is not compared.
ResourceReference *resInfoAddReference(ResourceInfo *info, const char *dictName, const char *resourceName,
	const char *referencePath, ResourceReferenceType type, const char *errorString)
{
	if (!info || !dictName || !resourceName)
		return NULL;
	const char *pooledDict = allocFindString(dictName);
	const char *pooledName = allocFindString(resourceName);
	// If either text was never pooled, no stored reference can hold it, so the scan is skipped.
	if (pooledDict && pooledName) {
		for (int i = 0; i < eaSize(&info->ppReferences); i++) {
			ResourceReference *r = info->ppReferences[i];
			if (r->resourceDict == pooledDict && r->resourceName == pooledName && r->referenceType == type &&
				resSamePath(r->referencePath, referencePath))
				return r;
		}
	}
	resInfoInitPools();
	ResourceReference *r = (ResourceReference *)mpAlloc(sReferencePool);
	memset(r, 0, sizeof(*r));
	r->referencePath = referencePath ? strdup_dbg(referencePath, __FILE__, __LINE__) : NULL;
	if (errorString) {
		r->errorString = strdup_dbg(errorString, __FILE__, __LINE__);
		// The mark goes on the dictionary that is referred to, not on the one that owns this info.
		// An unknown target is still recorded, just without a mark.
		if (ResourceDictionary *target = resGetDictionary(dictName))
			target->bHasReferenceErrors = 1;
	}
	// Pooled even when no such dictionary is registered, because the duplicate test above and
	// resAppendReferencing compare these by address.
	r->resourceDict = allocAddString_dbg(dictName, 0, 0, 0, __FILE__, __LINE__);
	r->resourceName = allocAddString_dbg(resourceName, 0, 0, 0, __FILE__, __LINE__);
	r->referenceType = type;
	eaPush(&info->ppReferences, r);
	return r;
}

static void resReferenceDestroy(ResourceReference *r)
{
	// Path and error text were duplicated for this record, so they go with it. The two names are
	// pooled and stay.
	hkFree(r->referencePath);
	hkFree(r->errorString);
	mpFree(sReferencePool, r);
}

void resInfoClearReferences(ResourceInfo *info)
{
	if (!info)
		return;
	for (int i = 0; i < eaSize(&info->ppReferences); i++)
		resReferenceDestroy(info->ppReferences[i]);
	eaDestroy(&info->ppReferences);
}

static void resInfoDestroy(ResourceInfo *ri)
{
	// References go first, since only the record leads to them. The resource and dictionary names
	// are pooled and are not freed.
	resInfoClearReferences(ri);
	hkFree(ri->resourceDisplayName);
	hkFree(ri->resourceNotes);
	mpFree(sInfoPool, ri);
}

static void resPushNameOnce(const char ***list, const char *pooled)
{
	// Compares addresses, so the caller must pass a pooled name.
	for (int i = 0; i < eaSize(list); i++)
		if ((*list)[i] == pooled)
			return;
	eaPush(list, pooled);
}

void resDictAddDependency(const char *dictName, const char *referencedDict)
{
	ResourceDictionary *from = resGetDictionary(dictName);
	ResourceDictionary *to = resGetDictionary(referencedDict);
	if (!from || !to)
		return;
	// Stored in both directions: if A refers to B, then A lists B as referenced and B lists A as
	// referencing. resFindReferencingInfos needs the second list to know which dictionaries to
	// search.
	resPushNameOnce(&from->ppReferencedDicts, to->pDictName);
	resPushNameOnce(&to->ppReferencingDicts, from->pDictName);
}

ResourceInfo *resFindResourceInfoInList(ResourceInfo ***list, const char *dictName, const char *name)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// An unknown dictionary is searched under the text given, so a list may hold records of
	// dictionaries that are not registered here.
	const char *dict = d ? d->pDictName : dictName;
	if (!dict || !name)
		return NULL;
	for (int i = 0; i < eaSize(list); i++) {
		ResourceInfo *ri = (*list)[i];
		if (!utils_stricmp(ri->resourceDict, dict) && !utils_stricmp(ri->resourceName, name))
			return ri;
	}
	return NULL;
}

ResourceInfo *resFindOrAddResourceInfoInList(ResourceInfo ***list, const char *dictName, const char *name)
{
	ResourceInfo *ri = resFindResourceInfoInList(list, dictName, name);
	// A null dictionary name or resource name ends here with null, as the search above found
	// nothing for it.
	if (ri || !dictName || !name)
		return ri;
	ResourceDictionary *d = resGetDictionary(dictName);
	ri = resInfoAlloc();
	// A known dictionary lends its own pooled name, so a record asked for by handle still carries
	// readable text.
	ri->resourceDict = d ? d->pDictName : allocAddString_dbg(dictName, 0, 0, 0, __FILE__, __LINE__);
	ri->resourceName = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	eaPush(list, ri);
	return ri;
}

// Destroys the records as well as the array, so it suits only lists that own them, such as those
// filled by resFindOrAddResourceInfoInList. A list from resFindReferencingInfos points at records
// that belong to dictionaries and must not come here.
void resInfoListDestroy(ResourceInfo ***list)
{
	for (int i = 0; i < eaSize(list); i++)
		resInfoDestroy((*list)[i]);
	eaDestroy(list);
}

// Appends every info of the record that references (dict, name), once per
// matching reference.
static int resAppendReferencing(ResourceDictionaryInfo *info, const char *dict, const char *name, ResourceInfo ***list)
{
	int found = 0;
	for (int i = 0; info && i < eaSize(&info->ppInfos); i++) {
		ResourceInfo *ri = info->ppInfos[i];
		for (int j = 0; j < eaSize(&ri->ppReferences); j++) {
			ResourceReference *r = ri->ppReferences[j];
			// Addresses are compared, so both arguments must be pooled. An info with two matching
			// references is listed twice.
			if (r->resourceDict == dict && r->resourceName == name) {
				eaPush(list, ri);
				found = 1;
			}
		}
	}
	return found;
}

// Appends borrowed records to *list: the dictionaries still own them, and the caller may destroy
// only the array. The result is 1 when at least one was found.
int resFindReferencingInfos(const char *dictName, const char *name, ResourceInfo ***list)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	// A name that was never pooled cannot be the target of a reference, so the search ends at
	// once.
	const char *pooled = name ? allocFindString(name) : NULL;
	if (!d || !pooled)
		return 0;
	// The dictionary's own records are searched first, whether or not it is listed as referring to
	// itself. The loop then skips it, so its matches are not added twice.
	int found = resAppendReferencing(d->pDictInfo, d->pDictName, pooled, list);
	for (int i = 0; i < eaSize(&d->ppReferencingDicts); i++) {
		ResourceDictionary *other = resGetDictionary(d->ppReferencingDicts[i]);
		if (other && other != d)
			found |= resAppendReferencing(other->pDictInfo, d->pDictName, pooled, list);
	}
	return found;
}

// ---- name-space helpers ---------------------------------------------------------------

// The first ":" not directly followed by another, or null.
static const char *resNameSpaceColon(const char *name)
{
	const char *colon = name ? strchr(name, ':') : NULL;
	// Only the first colon is looked at, so "a::b:c" has no name space even though a single colon
	// follows later.
	return colon && colon[1] != ':' ? colon : NULL;
}

// Knows only the colon form: "ns/core/x" gives 0 here, although resExtractNameSpace splits it.
int resHasNameSpace(const char *name)
{
	return resNameSpaceColon(name) != NULL;
}

int resNamesShareBaseName(const char *a, const char *b)
{
	if (!a || !b)
		return 0;
	const char *ca = resNameSpaceColon(a), *cb = resNameSpaceColon(b);
	// The part after the colon is compared without regard to case, so "a:Sword" and "b:sword"
	// match. A name without a name space is compared whole.
	return utils_stricmp(ca ? ca + 1 : a, cb ? cb + 1 : b) == 0;
}

int resNamesShareNameSpace(const char *a, const char *b)
{
	const char *ca = resNameSpaceColon(a), *cb = resNameSpaceColon(b);
	// Two names without a name space count as sharing one; if only one of them has it, they do
	// not.
	if (!ca && !cb)
		return 1;
	// Equal lengths are required first; otherwise "a:x" and "ab:x" would match on the single
	// letter compared.
	if (!ca || !cb || ca - a != cb - b)
		return 0;
	return utils_strnicmp(a, b, (int)(ca - a)) == 0;
}

int resNameStartsWith(const char *name, const char *prefix)
{
	if (!name || !prefix)
		return 0;
	const char *colon = resNameSpaceColon(name);
	// The prefix is tested after the name space: "core:Fire_Bolt" starts with "fire".
	const char *base = colon ? colon + 1 : name;
	return utils_strnicmp(base, prefix, (int)strlen(prefix)) == 0;
}

// ---- statuses -------------------------------------------------------------------------

static MemoryPool *sStatusPool;

// Returns null only for a null dictionary or name. The status stays valid until one of the
// removing functions below frees it, so callers must not keep it across those.
ResourceStatus *resGetOrCreateStatus(ResourceDictionary *dict, const char *name)
{
	if (!dict || !name)
		return NULL;
	PERFINFO_AUTO_START_FUNC();
	// The table is keyed by address, so the text has to be turned into its pooled pointer before
	// the lookup.
	const char *pooled = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
	if (!dict->resourceStatusTable)
		dict->resourceStatusTable = stashTableCreateAddress_dbg(8, dict->file, dict->line);
	void *found = NULL;
	if (stashAddressFindPointer(dict->resourceStatusTable, pooled, &found)) {
		// While loading is tracked, a status that already existed is listed in the second table
		// too. Both tables hold the same pointer, and only the first one is used to free it.
		if (dict->bUseLoadingTable) {
			if (!dict->resourceStatusLoadingTable)
				dict->resourceStatusLoadingTable = stashTableCreateAddress_dbg(8, dict->file, dict->line);
			stashAddressAddPointer(dict->resourceStatusLoadingTable, pooled, found, true);
		}
		// The timer was started above, so it must be stopped on this early return as well as on
		// the last one.
		PERFINFO_AUTO_STOP();
		return (ResourceStatus *)found;
	}
	if (!sStatusPool) {
		sStatusPool = createMemoryPoolNamed("ResourceStatus");
		initMemoryPool(sStatusPool, sizeof(ResourceStatus), 512);
	}
	ResourceStatus *status = (ResourceStatus *)mpAlloc(sStatusPool);
	memset(status, 0, sizeof(*status));
	// The status keeps the very pointer that is its key, which resRemoveStatus later uses to find
	// the entry.
	status->pResourceName = pooled;
	stashAddressAddPointer(dict->resourceStatusTable, pooled, status, false);
	if (dict->bUseLoadingTable) {
		if (!dict->resourceStatusLoadingTable)
			dict->resourceStatusLoadingTable = stashTableCreateAddress_dbg(8, dict->file, dict->line);
		stashAddressAddPointer(dict->resourceStatusLoadingTable, pooled, status, true);
	}
	PERFINFO_AUTO_STOP();
	return status;
}

// Only looks, never creates: null means that nothing has been recorded for this resource.
ResourceStatus *resGetStatus(ResourceDictionary *dict, const char *name)
{
	if (!dict || !name || !dict->resourceStatusTable)
		return NULL;
	// The pooled name itself is one pointer hash; any other text is pooled
	// under another address, found by hashing the text once.
	void *found = NULL;
	if (stashAddressFindPointer(dict->resourceStatusTable, name, &found))
		return (ResourceStatus *)found;
	const char *pooled = allocFindString(name);
	// If the pooled pointer is the one just tried, a second lookup would miss again.
	if (!pooled || pooled == name)
		return NULL;
	stashAddressFindPointer(dict->resourceStatusTable, pooled, &found);
	return (ResourceStatus *)found;
}

static void resUnlistStatus(ResourceDictionary *dict, ResourceStatus *status)
{
	// The flag and the list must change together, since resRemoveStatus trusts the flag to tell
	// whether the list has to be searched.
	eaFindAndRemove(&dict->ppUnreferencedResources, status);
	status->flags &= ~RESSTATUS_IN_UNREFERENCED_LIST;
}

static void resFreeStatus(ResourceStatus *status)
{
	// The owner's name is a string of the status's own; the resource name is pooled and stays.
	hkFree(status->ResourceOwner);
	mpFree(sStatusPool, status);
}

void resRemoveStatus(ResourceDictionary *dict, const char *name)
{
	ResourceStatus *status = resGetStatus(dict, name);
	if (!status)
		return;
	// The status has to leave the list and both tables before it is freed, or one of them would
	// keep a dead pointer.
	if (status->flags & RESSTATUS_IN_UNREFERENCED_LIST)
		resUnlistStatus(dict, status);
	// The key is read from the status because the caller's name may be a different copy of the
	// text, which an address table would not find.
	const char *key = status->pResourceName;
	void *removed;
	stashAddressRemovePointer(dict->resourceStatusTable, key, &removed);
	if (dict->resourceStatusLoadingTable)
		stashAddressRemovePointer(dict->resourceStatusLoadingTable, key, &removed);
	resFreeStatus(status);
}

void resClearAllStatus(ResourceDictionary *dict)
{
	if (!dict)
		return;
	if (dict->resourceStatusTable) {
		StashTableIterator it = {dict->resourceStatusTable, 0};
		// The statuses are freed during the walk, which changes no cell of the table; the dead
		// pointers are cleared right after it.
		StashElement e;
		while (stashGetNextElement(&it, &e))
			resFreeStatus((ResourceStatus *)stashElementGetPointer(e));
		stashTableClear(dict->resourceStatusTable);
	}
	// This table points at statuses that were just freed, so it is only emptied.
	if (dict->resourceStatusLoadingTable)
		stashTableClear(dict->resourceStatusLoadingTable);
	// The whole list goes at once, so the statuses need not be unlisted one by one.
	eaDestroy(&dict->ppUnreferencedResources);
}

int resGetNumStatus(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	return d && d->resourceStatusTable ? (int)stashGetCount(d->resourceStatusTable) : 0;
}

// Goes through every dictionary and frees statuses that are no longer wanted. A dictionary that
// requests missing data loses only some of them, the others lose all, and tables left empty are
// dropped.
void resRemoveUnusedStatus(void)
{
	loadstart_printf("Removing unused resource status...");
	ResourceDictionaryIterator it = {0};
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		// The loading table may point at the same statuses, so the dictionary is skipped instead
		// of being left with pointers to freed ones.
		if (d->resourceStatusLoadingTable) {
			superassert("!pDictionary->resourceStatusLoadingTable", NULL, 1, __FILE__, __LINE__);
			continue;
		}
		if (!d->resourceStatusTable)
			continue;
		if (d->settings.bRequestMissingData) {
			// A client keeps what it was sent; only its own files' objects go.
			ResourceStatus **drop = NULL;
			// Works in two passes, first collecting and then removing, so that the table does not
			// change while it is being walked.
			StashTableIterator sit = {d->resourceStatusTable, 0};
			StashElement e;
			while (stashGetNextElement(&sit, &e)) {
				ResourceStatus *status = (ResourceStatus *)stashElementGetPointer(e);
				// Both conditions must hold: a status loaded from disk for "sword" goes, while one
				// for "core:sword" stays.
				if ((status->flags & RESSTATUS_LOADED_FROM_DISK) && !resHasNameSpace(status->pResourceName))
					eaPush(&drop, status);
			}
			for (int i = 0; i < eaSize(&drop); i++) {
				ResourceStatus *status = drop[i];
				// Freeing a listed status would leave the list pointing at it: keep it.
				// clang-format off
				if (status->flags & RESSTATUS_IN_UNREFERENCED_LIST) {
					superassert("!pResourceStatus->bInUnreferencedList", NULL, 1, __FILE__, __LINE__);
					continue;
				}
				// Looks in the list itself too, in case the flag and the list do not agree.
				if (eaFind(&d->ppUnreferencedResources, status) >= 0) {
					superassert("eaFind(&pDictionary->ppUnreferencedResources, pResourceStatus) < 0", NULL, 1, __FILE__, __LINE__);
					continue;
				}
				// clang-format on
				void *removed;
				HK_DEVCHECK(stashAddressRemovePointer(d->resourceStatusTable, status->pResourceName, &removed),
					"stashRemovePointer(pDictionary->resourceStatusTable, pResourceStatus->pResourceName, NULL)", NULL);
				// Freed only after the removal, which still reads the name from the status.
				resFreeStatus(status);
			}
			eaDestroy(&drop);
		} else {
			// This dictionary does not request its data, so none of its statuses is kept.
			StashTableIterator sit = {d->resourceStatusTable, 0};
			StashElement e;
			while (stashGetNextElement(&sit, &e))
				resFreeStatus((ResourceStatus *)stashElementGetPointer(e));
			stashTableClear(d->resourceStatusTable);
		}
		// The pointer is set to null because the other functions take that as "no table";
		// resGetOrCreateStatus makes a new one when needed.
		if (!stashGetCount(d->resourceStatusTable)) {
			stashTableDestroy(d->resourceStatusTable);
			d->resourceStatusTable = NULL;
		}
	}
	// Done once, after the last dictionary has returned its cells. The pool is null if no status
	// was ever made.
	if (sStatusPool)
		compactMemoryPool(sStatusPool);
	loadend_printf(" done.");
}

// ---- name spaces ----------------------------------------------------------------------

static StashTable sNameSpaces; // name -> ResourceNameSpace (string keys, 64 cells at first)
// The first name space made becomes the default until another is chosen. It turns null when the
// default is removed, and the next one created then takes its place.
static ResourceNameSpace *sDefaultNameSpace;

ResourceNameSpace *resNameSpaceFind(const char *name)
{
	void *ns = NULL;
	if (sNameSpaces && name)
		stashFindPointer(sNameSpaces, name, &ns);
	return (ResourceNameSpace *)ns;
}

int resIsUnloadedNameSpaceName(const char *name)
{
	// No base name is wanted, so its buffer is null. A name without a name space gives 0, the same
	// as one whose name space is known.
	char ns[256];
	return resExtractNameSpace(name, ns, sizeof(ns), NULL, 0) && !resNameSpaceFind(ns);
}

ResourceNameSpace *resNameSpaceGetOrCreate(const char *name)
{
	if (!name || !name[0])
		return NULL;
	if (ResourceNameSpace *found = resNameSpaceFind(name))
		return found;
	if (!sNameSpaces)
		sNameSpaces = stashTableCreateWithStringKeys(64, StashDefault);
	ResourceNameSpace *ns = (ResourceNameSpace *)memTrackCalloc(1, sizeof(*ns), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// The name space owns this copy, and the table uses it as the key, so it must live as long as
	// the entry.
	ns->pName = strdup_dbg(name, __FILE__, __LINE__);
	stashAddPointer(sNameSpaces, ns->pName, ns, false);
	if (!sDefaultNameSpace)
		sDefaultNameSpace = ns;
	return ns;
}

static void resFreeText(void *text)
{
	hkFree(text);
}

void resNameSpaceRemove(const char *name)
{
	ResourceNameSpace *ns = resNameSpaceFind(name);
	if (!ns)
		return;
	void *removed;
	// The entry goes while its key is still allocated; the name is freed further down. The
	// caller's name may be that same text, so it is not read after the lookup.
	stashRemovePointer(sNameSpaces, ns->pName, &removed);
	// No other name space is chosen in its place; until one is set or created there is no default.
	if (sDefaultNameSpace == ns)
		sDefaultNameSpace = NULL;
	// The name space owns the texts in both lists, so they are freed along with the arrays.
	eaDestroyEx(&ns->ppDependencies, resFreeText);
	eaDestroyEx(&ns->ppWritableAccounts, resFreeText);
	hkFree(ns->pName);
	memTrackFree(ns, MEMTRACK_BLOCK_ORDINARY);
}

ResourceNameSpace *resGetDefaultNameSpace(void)
{
	return sDefaultNameSpace;
}

// Chooses only among existing name spaces; an unknown name gives 0 and keeps the present default.
int resSetDefaultNameSpace(const char *name)
{
	ResourceNameSpace *ns = resNameSpaceFind(name);
	if (!ns)
		return 0;
	sDefaultNameSpace = ns;
	return 1;
}

void resNameSpaceInitIterator(ResourceNameSpaceIterator *it)
{
	it->index = 0;
}

ResourceNameSpace *resNameSpaceIteratorGetNext(ResourceNameSpaceIterator *it)
{
	if (!sNameSpaces)
		return NULL;
	// The table's iterator is rebuilt from the caller's saved index on each step, so nothing has
	// to be released when a walk is left early.
	StashTableIterator sit = {sNameSpaces, it->index};
	StashElement e;
	if (!stashGetNextElement(&sit, &e))
		return NULL;
	it->index = sit.uiIndex;
	return (ResourceNameSpace *)stashElementGetPointer(e);
}
