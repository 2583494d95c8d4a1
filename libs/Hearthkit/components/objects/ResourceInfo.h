// Resource dictionaries: named, uniform fronts over collections of named
// objects, answering get, count and iterate through callbacks.
//
// Minimal: registration and the registry's lookups, objects, counts and
// iteration over the callbacks as given; each dictionary's information
// record with its list of ResourceInfo (plain records: dictionary and name
// set, found by name; no field tables, pool, references or updates yet).
// The StashTable and EArray variants over a caller's table or array; the
// settings recorded for browsing, validation and the resource protocol.
// Statuses, name spaces, the container and reference variants, the maintained EArray, the
// fix-up flag and the resource manager's notifications of added and removed
// objects come later.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
typedef struct StashTableImp *StashTable;
typedef struct ResourceDictionary ResourceDictionary;
struct ResourceInfo;

// A caller's iterator record: the dictionary first, the rest belongs to the
// dictionary's callbacks.
typedef struct ResourceIterator {
	ResourceDictionary *pDict;
	int index;
	void *pCBData;
} ResourceIterator;

typedef void *(*resGetObjectCB)(const void *pUserKey, const char *name, void *pUserData);
typedef void *(*resGetPreviousCB)(const void *pUserKey, const char *name, void *pUserData);
typedef void (*resQueueCopyToPreviousCB)(const void *pUserKey, const char *name, void *pUserData);
typedef int (*resGetNumObjectsCB)(const void *pUserKey, void *pUserData, int flags);
typedef const char *(*resGetLocationCB)(const char *pDictName, const char *name, void *pUserData);
typedef int (*resGetInfoCB)(const char *pDictName, const char *name, struct ResourceInfo *info, void *pUserData);
typedef int (*resInitIteratorCB)(const char *pDictName, ResourceIterator *iterator, void *pUserData);
typedef int (*resIteratorNextCB)(ResourceIterator *iterator, const char **outName, void **outObject, void *pUserData);
typedef void (*resFreeIteratorCB)(ResourceIterator *iterator);
typedef int (
	*resAddObjectCB)(ResourceDictionary *dict, const char *name, void *newObject, void *oldObject, void *pUserData);
typedef int (*resRemoveObjectCB)(ResourceDictionary *dict, const char *name, void *object, void *pUserData);
typedef int (
	*resFindGlobalTypeAndIDCB)(const char *pDictName, const char *name, int *outType, uint32_t *outId, void *pUserData);
typedef int (*resGetVerboseNameCB)(const char *pDictName, void *object, void *pUserData, char **estr);

// One resource's information. Pooled strings are interned; owned ones are
// the record's.
typedef struct ResourceInfo {
	const char *resourceDict;
	const char *resourceName; // the key
	const char *resourceLocation;
	char *resourceDisplayName; // owned
	const char *resourceScope;
	const char *resourceTags;
	char *resourceNotes; // owned
	const char *resourceIcon;
	int resourceID;
} ResourceInfo;

// A dictionary's information record.
typedef struct ResourceDictionaryInfo {
	const char *pDictName;
	const char *pDictCategoryName;
	struct ParseTable *pDictTable;
	ResourceInfo **ppInfos; // "Resource"
	uint8_t bBrowsable;
	uint8_t bNoLocation;
} ResourceDictionaryInfo;

// Registers a dictionary; names (1 to 64 characters) are unique.
ResourceDictionary *resRegisterDictionary(const char *name, const char *category, int flags, struct ParseTable *table,
	resGetObjectCB pGetObjectCB, resGetPreviousCB pGetPreviousCB, resQueueCopyToPreviousCB pQueueCopyToPreviousCB,
	resGetNumObjectsCB pGetNumObjectsCB, resGetLocationCB pGetLocationCB, resGetInfoCB pGetInfoCB,
	resInitIteratorCB pInitIteratorCB, resIteratorNextCB pIteratorNextCB, resFreeIteratorCB pFreeIteratorCB,
	resAddObjectCB pAddObjectCB, resRemoveObjectCB pRemoveObjectCB, resFindGlobalTypeAndIDCB pFindGlobalTypeAndIDCB,
	resGetVerboseNameCB pGetVerboseNameCB, const char *deprecatedName, void *pUserData, const char *file, int line);

// A dictionary over the caller's table (kept as the callbacks' user data):
// get, count and iterate by the table's key kind, add and remove through
// resAddObject_StashTable / resRemoveObject_StashTable.
ResourceDictionary *resRegisterDictionaryForStashTable(const char *name, const char *category, int flags,
	StashTable table, struct ParseTable *parseTable, const char *file, int line);
// Enters object under name, replacing an entry of that name (oldObject is
// not used); true when stored. String keys are the pooled name unless the
// table copies its keys; integer keys are the name read as an unsigned
// decimal number (false for any other text).
int resAddObject_StashTable(ResourceDictionary *dict, const char *name, void *object, void *oldObject, void *table);
// Removes the entry of that name (object is not used); true when it existed.
int resRemoveObject_StashTable(ResourceDictionary *dict, const char *name, void *object, void *table);

// A dictionary over the caller's EArray variable of keyed structs (the
// variable's address is the callbacks' user data, so the array may grow):
// get by the table's key text, count, iterate in array order; no add or
// remove. The names handed out live until the next key text is asked for.
ResourceDictionary *resRegisterDictionaryForEArray(const char *name, const char *category, int flags,
	void ***eaStructs, struct ParseTable *parseTable, const char *file, int line);

// A dictionary fronting the reference dictionary of that name (category
// "RefDict", its table and deprecated name; the callbacks' key is the
// reference dictionary's handle): get, previous, queue, count, iterate over
// present referents, add resAddObject_Ref, remove resRemoveObject_Ref. Also
// found through the reference dictionary's handle.
ResourceDictionary *resRegisterDictionaryForRefDict(const char *refDictName, const char *file, int line);
// Without oldObject: adds the referent. With one: every handle moves to the
// new object and the old one is destroyed through the dictionary's table.
int resAddObject_Ref(ResourceDictionary *dict, const char *name, void *newObject, void *oldObject, void *pUserData);
// Removes the referent; its handles keep the name with no object.
int resRemoveObject_Ref(ResourceDictionary *dict, const char *name, void *object, void *pUserData);
// The calls the RefDict variant makes into the reference system. The
// reference system installs them when it starts (RefSystem_Init), together
// with its hooks to resRefDictRegistered and the two notifications below;
// until then no dictionary sits on a reference dictionary and a small
// non-pointer argument names nothing.
typedef struct ResRefSystemCalls {
	int (*dictionaryExists)(const char *dictOrHandle);
	void *(*getResourceDictionary)(const char *dictOrHandle);
	void (*setResourceDictionary)(const char *dictOrHandle, void *resourceDictionary);
	const char *(*dictionaryName)(const char *dictOrHandle);
	int (*dictionaryHandle)(const char *dictOrHandle);
	struct ParseTable *(*dictionaryParseTable)(const char *dictOrHandle);
	void *(*referentFromString)(const char *dictOrHandle, const char *name);
	void *(*findPrevious)(const char *dictOrHandle, const char *name);
	void (*queueCopyToPrevious)(const char *dictOrHandle, const char *name);
	int (*referentCount)(const char *dictOrHandle);
	// A walk over the present referents: table and cell index.
	void (*initWalk)(const char *dictOrHandle, void **table, uint32_t *index);
	int (*nextReferent)(void *table, uint32_t *index, void **referent, const void **refData);
	int (*addReferent)(const char *dictOrHandle, const char *name, void *referent, const char *reason);
	void (*moveReferent)(void *newReferent, void *oldReferent, const char *reason);
	int (*removeReferent)(void *referent, int bRemoveHandles, const char *reason);
	// Destroys an object through its table (does nothing without a destroyer).
	void (*destroyStruct)(struct ParseTable *pti, void *object);
} ResRefSystemCalls;
// Copies the calls (null clears them).
void resSetRefSystemCalls(const ResRefSystemCalls *calls);
// The reference system's hooks: a resource reference dictionary was
// registered (its resource dictionary, or null); an object entered or left it.
void *resRefDictRegistered(const char *name, struct ParseTable *pti, const char *deprecatedName, int bMaintainEArray);
void resRefDictObjectCreated(void *resourceDictionary, const char *name, void *object, const char *reason);
void resRefDictObjectDestroyed(void *resourceDictionary, const char *name, void *object, const char *reason);

// ---- settings kept for browsing, validation and the resource protocol ----------------
//
// Minimal: recorded on the dictionary for the browser, the validation run
// and the resource protocol that read them later; resDictGetSettings shows
// what was recorded. Each asserts on an unknown dictionary.

// (event, two further arguments, object); event 3 fixes the object's file
// name, event 4 validates it.
typedef int (*resValidateCB)(int eType, void *pData1, void *pData2, void *pObject);
typedef void (*resRequestMissingCB)(const char *dictName, const char *name, void *pUserData);

typedef struct ResourceDictionarySettings {
	const char *pItemDisplayName;       // owned copy, or null
	const char *pItemDisplayNamePlural; // owned copy, or null
	// Field paths (".Name") that describe an object when browsed, each a
	// pooled copy or null: name, scope, third, notes, fifth.
	const char *infoFields[5];
	resValidateCB pValidateCB;
	resRequestMissingCB pRequestMissingCB;
	uint8_t bProvideMissingData;
	uint8_t bRequestMissingData;
	uint8_t bRequireEditingModeToProvideMissing;
} ResourceDictionarySettings;

// Sets the display names once (a second setting is the assertion "Can't set
// display name for already set dictionary"; unknown: "Can't set display name
// for invalid dictionary") and the pooled category of the dictionary and of
// its information record.
void resDictSetDisplayName(const char *dictName, const char *itemName, const char *pluralName, const char *category);
// The same, under the name the link and report code call.
void resDictSetDisplayNames(const char *dictName, const char *itemName, const char *pluralName, const char *category);
// pItemDisplayName, else the dictionary name; the plural falls back to the
// singular, then the name. Null for an unknown dictionary.
const char *resDictGetItemDisplayName(const char *dictName);
const char *resDictGetItemDisplayNamePlural(const char *dictName);
// Names the fields that describe each object (null for none).
void resDictSetInfoFields(const char *dictName, const char *nameField, const char *scopeField, const char *thirdField,
	const char *notesField, const char *fifthField);
void resDictSetValidateCallback(const char *dictName, resValidateCB validateCB);
// A self-defining dictionary with a field table answers (servers) or asks
// for (clients) objects the other side lacks; missing data may be provided
// only in editing mode. The first and the last are once per dictionary (a
// development assertion otherwise), and all need a field table.
void resDictProvideMissingData(const char *dictName);
void resDictRequestMissingData(const char *dictName, int maxUnreferenced, int bRefetchOnSync,
	resRequestMissingCB requestCB);
void resDictRequireEditingModeToProvideMissing(const char *dictName);
// What was recorded; null for an unknown dictionary.
const ResourceDictionarySettings *resDictGetSettings(const char *dictName);

// The record of that name, or null.
ResourceDictionary *resGetDictionary(const char *name);

// Empties both buffers, then splits "<ns>:<base>" (first ":" not followed
// by another; one "/" after it is dropped) or "ns/<ns>/<base>" into them;
// true when the name had a name space. Otherwise the base is the whole name
// ("a::b", "ns/x") and the answer false. Either buffer may be null.
int resExtractNameSpace(const char *name, char *nameSpace, int nsSize, char *baseName, int baseSize);
// The object through the get callback; null for an unknown dictionary.
void *resGetObject(const char *dictName, const char *name);
// The count callback's answer, or 0.
int resGetNumObjects(const char *dictName);
struct ParseTable *resDictGetParseTable(const char *dictName);
const char *resDictGetName(const char *dictName);
// The dictionary's information record, or null when unknown.
ResourceDictionaryInfo *resDictGetInfo(const char *dictName);
// The ResourceInfo of that name in the dictionary's info, or null.
ResourceInfo *resGetInfo(const char *dictName, const char *name);
// True when the dictionary's information lists the name (ignoring case).
int resDictInfoHasName(const char *dictName, const char *name);
int resGetNumInfos(const char *dictName);
// Find (ignoring case); find or create (dictionary and pooled name set);
// remove and destroy.
ResourceInfo *resDictInfoGetResource(ResourceDictionaryInfo *info, const char *name);
ResourceInfo *resDictInfoGetOrCreateResource(ResourceDictionaryInfo *info, const char *name);
void resDictInfoRemoveResource(ResourceDictionaryInfo *info, const char *name);

// Stores the record (null when unknown); the init callback's answer when
// the dictionary has both iteration callbacks, else false.
int resInitIterator(const char *dictName, ResourceIterator *iterator);
// The next object and its name; false at the end or for an empty iterator.
int resIteratorGetNext(ResourceIterator *iterator, const char **outName, void **outObject);
void resFreeIterator(ResourceIterator *iterator);

#ifdef __cplusplus
}
#endif
