// Resource dictionaries: named, uniform fronts over collections of named
// objects, answering get, count and iterate through callbacks.
//
// The RefDict, StashTable, EArray, container and info-only variants;
// information records with their references and groups; name spaces;
// per-resource statuses. The operations that reach the struct parser, the
// error layer, the file layer, the message layer or the container store live
// in modules above this one (ResourceInfoEArray.cpp, ResourceInfoObjects.cpp,
// ResourceInfoContainer.cpp) and are declared here.
//
// The records ResourceInfo, ResourceReference, ResourceDictionaryInfo,
// ResourceInfoHolder, ResourceGroup and ResourceNameSpace have field tables
// (the first two allocated from their pools; a group's infos are not its
// own).
#pragma once

#include <stdint.h>

#include "autorun.h"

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

typedef enum ResourceReferenceType {
	REFERENCE_TO = 0,
	CHILD_OF = 1,
	CONTAINS = 2,
} ResourceReferenceType;
AUTO_ENUM;

// One reference an object makes.
typedef struct ResourceReference {
	const char *resourceDict; AST(POOL_STRING)
	const char *resourceName; AST(POOL_STRING)
	char *referencePath;
	char *errorString;
	ResourceReferenceType referenceType;
} ResourceReference;
AUTO_STRUCT;

// One resource's information. Pooled strings are interned; the display name
// and the notes are the record's own.
typedef struct ResourceInfo {
	const char *resourceDict; AST(POOL_STRING)
	const char *resourceName; AST(KEY POOL_STRING)
	const char *resourceLocation; AST(POOL_STRING)
	char *resourceDisplayName;
	const char *resourceScope; AST(POOL_STRING)
	const char *resourceTags; AST(POOL_STRING)
	char *resourceNotes;
	const char *resourceIcon; AST(POOL_STRING)
	int resourceID;
	ResourceReference **ppReferences; AST(NAME(Ref) NO_NETSEND)
} ResourceInfo;
AUTO_STRUCT;

// Per-resource status (the resource manager's record; minimal: its field
// table comes with the resource manager). The name is the key of the
// dictionary's status tables, by address.
enum {
	RESSTATUS_REQUESTED = 0x1,
	RESSTATUS_PRESENT = 0x2,
	RESSTATUS_MANAGED = 0x4,
	RESSTATUS_IS_EDIT_COPY = 0x8,
	RESSTATUS_SAVE_WORKING_COPY = 0x10,
	RESSTATUS_LOADED_FROM_DISK = 0x20,
	RESSTATUS_IS_BEING_LOADED = 0x40,
	RESSTATUS_REFS_EXIST = 0x80,
	RESSTATUS_IN_UNREFERENCED_LIST = 0x100,
};
typedef struct ResourceStatus {
	const char *pResourceName; // pooled
	uint32_t ResourceLocationID;
	uint32_t LockOwner;
	char *ResourceOwner;
	void *pSavedObject;
	void *pWorkingCopy;
	uint32_t flags; // RESSTATUS_*
} ResourceStatus;

// A dictionary's information record.
typedef struct ResourceDictionaryInfo {
	const char *pDictName; AST(NAME(DictName) POOL_STRING)
	const char *pDictCategoryName; AST(NAME(DictCategoryName) POOL_STRING)
	struct ParseTable *pDictTable; AST(NO_AST)
	ResourceInfo **ppInfos; AST(NAME(Resource))
	uint8_t bBrowsable; AST(NAME(Browsable))
	uint8_t bNoLocation; AST(NAME(NoLocation))
} ResourceDictionaryInfo;
AUTO_STRUCT;

// A list of infos of any dictionaries, in the order given.
typedef struct ResourceInfoHolder {
	ResourceInfo **ppInfos; AST(NAME(Resource) NO_INDEX)
} ResourceInfoHolder;
AUTO_STRUCT;

// The settings the browser, validation and the resource protocol read.
// A validate callback: (validation type, dictionary name, resource name,
// object, editing client id or 0); only a return of -2 means something.
typedef int (*resValidateCB)(int eType, const char *dictName, const char *resourceName, void *pObject, int clientId);
// A request callback: (dictionary name, request kind, resource name, data,
// reason).
typedef void (*resRequestMissingCB)(const char *dictName, int requestKind, const char *resourceName, void *pData,
	const char *reason);
typedef struct ResourceDictionarySettings {
	const char *pItemDisplayName;       // owned copy, or null
	const char *pItemDisplayNamePlural; // owned copy, or null
	// Field paths (".Name") that describe an object when browsed, each a
	// pooled copy or null: name, scope, third, notes, fifth.
	const char *infoFields[5];
	resValidateCB pValidateCB;
	resRequestMissingCB pRequestMissingCB;
	uint8_t bProvideMissingData;
	uint8_t bRequestMissingData; // bShouldRequestMissingData
	uint8_t bRequireEditingModeToProvideMissing;
	uint8_t bNamesAreKeys; // names are message-style keys (checked when saving and loading)
} ResourceDictionarySettings;

// One per dictionary, never freed.
struct ResourceDictionary {
	const char *pDictName;
	const char *pDictCategoryName;
	const char *pParseName; // or null: the name
	int flags;              // RESDICT_FIXUP_OBJECTS
	const void *pUserKey;
	const char *pDeprecatedName;
	struct ParseTable *pDictTable;
	ResourceDictionaryInfo *pDictInfo;
	void *pUserData;
	uint8_t bHasReferenceErrors;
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
	struct ResourceEArrayHolder *pMaintainedEArray; // or null
	const char **ppReferencedDicts;  // pooled names
	const char **ppReferencingDicts; // pooled names
	StashTable resourceStatusTable;        // pooled name (by address) -> ResourceStatus
	StashTable resourceStatusLoadingTable; // used while bUseLoadingTable is set
	ResourceStatus **ppUnreferencedResources;
	uint8_t bIsCopyDictionary;
	// The resource manager's state read here.
	uint8_t bDictionaryBeingModified;
	uint8_t bUseLoadingTable;
	ResourceDictionaryInfo *pModifiedDictInfo;
	int iMaxUnreferenced;
	ResourceDictionarySettings settings;
	const char *file;
	int line;
	// The resource manager's own fields (ResourceManager.h).
	struct ResourceEventCallback **ppEventCallbacks;
	char *pDictTexts[3]; // kinds 1, 2, 4
	int (*pHtmlCB)(ResourceDictionary *dict);
	char *pHtmlCommandName;
	char *pHtmlCommandText;
	char *estrHtmlHeader;
	char *estrFallbackDictName;
	void *pExcludeFlagsCB;
	const char **ppPendingRefsExist; // pooled names
	uint8_t bEditMode;
	uint8_t bMaintainInfoIndex;
	uint8_t bInfoNamesAreIds;
	uint8_t bRaiseNoRefsEvent;
	uint8_t bShouldSaveResources;
	uint8_t bIndexSubscribed;
	// The resource protocol's client state.
	uint8_t bRefetchOnSync;
	uint8_t bGetAllRequested;
	uint8_t bReopenInEditMode;
	int iIndexSubscriptions;
	// Loading (ResourceLoading.h): the flags of the last load, the shared
	// blocks loaded since the last finishing pass and whether one is owed.
	int iLoadFlags;
	struct SharedMemoryHandle **ppLoadedSharedMemory; // EArray
	uint8_t bNeedsFinishLoading;
	// Extra struct-text write flags for saving entries into their files.
	int iTextWriteFlags;
	// Editing: names are not checked when saving; edited locally even when
	// the dictionary requests its data from a server.
	uint8_t bSkipNameValidation;
	uint8_t bLocalEditingOverride;
	// A serving dictionary asks its own server for what a client wants and
	// it lacks.
	uint8_t bForwardRequests;
	// The tag names its resources may carry: owned, sorted without regard to
	// case, no duplicates (ResourceTags.h).
	char **ppTagNames;
};

// Flags bit: objects handed out are first fixed up leaf first (mode 8).
#define RESDICT_FIXUP_OBJECTS 0x2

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

// A dictionary over the containers of a global type (name = the type's
// name, category "Container", the table of its container schema; Browsable):
// get by the name read as a decimal container id, count, iterate (names are
// the ids printed with "%u" into one process-wide buffer), location
// "%s[%u]" (type name, id; one process-wide buffer) and global type and id.
// Null when the type has no schema.
ResourceDictionary *resRegisterDictionaryForContainerType(int containerType, const char *file, int line);
// The whole name as an unsigned decimal number that fits 32 bits; false for
// any other text.
int resNameAsUnsignedKey(const char *name, uint32_t *key);

// A dictionary fronting the reference dictionary of that name (category
// "RefDict", its table and deprecated name; the callbacks' key is the
// reference dictionary's handle): get, previous, queue, count, iterate over
// present referents, add resAddObject_Ref, remove resRemoveObject_Ref. Also
// found through the reference dictionary's handle.
ResourceDictionary *resRegisterDictionaryForRefDict(const char *refDictName, const char *file, int line);
// Without oldObject: adds the referent. With one: every handle moves to the
// new object and the old one is destroyed through the dictionary's table.
int resAddObject_Ref(ResourceDictionary *dict, const char *name, void *newObject, void *oldObject, void *pUserData);
// A dictionary whose objects are its own ResourceInfo records: get by name,
// count and iterate over the infos; NoLocation. In development or
// production-edit mode (editors not switched off) the resource manager keeps
// its info index. Minimal: no field table of ResourceInfo yet (the record's
// table is null).
ResourceDictionary *resRegisterInfoOnlyDictionary(const char *name, const char *category, const char *file, int line);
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
// The resource manager's notifications (ResourceManager.cpp, above these
// dictionaries; see ResourceManager.h). The reference system installs them
// as its hooks.
void resNotifyObjectCreated(ResourceDictionary *dict, const char *name, void *object, const char *reason);
void resNotifyObjectPreModified(const char *dictName, const char *name);
void resNotifyObjectModifiedWithReason(const char *dictName, const char *name, const char *reason);
void resNotifyObjectDestroyed(ResourceDictionary *dict, const char *name, void *object, const char *reason);
void resNotifyRefsExistWithReason(const char *dictName, const char *name, const char *reason);
void resNotifyNoRefsWithReason(const char *dictName, const char *name, int bLastHandleGone, const char *reason);
void resRefDictObjectCreated(void *resourceDictionary, const char *name, void *object, const char *reason);
void resRefDictObjectDestroyed(void *resourceDictionary, const char *name, void *object, const char *reason);

// ---- settings kept for browsing, validation and the resource protocol ----------------
//
// Minimal: recorded on the dictionary for the browser, the validation run
// and the resource protocol that read them later; resDictGetSettings shows
// what was recorded. Each asserts on an unknown dictionary.

// Event 3 of a validate callback fixes the object's file name, event 4
// validates it.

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
// The dictionary's names are keys (saving and loading check them as keys).
void resDictSetNamesAreKeys(const char *dictName);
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
// remove and destroy. The "Resource" list is kept in order of the names
// (an index over the key column), so a find is a binary search.
ResourceInfo *resDictInfoGetResource(ResourceDictionaryInfo *info, const char *name);
ResourceInfo *resDictInfoGetOrCreateResource(ResourceDictionaryInfo *info, const char *name);
void resDictInfoRemoveResource(ResourceDictionaryInfo *info, const char *name);
// (ResourceInfoObjects.cpp) Puts the list in name order and keeps it so; a
// list read or built without its index gets it here.
void resDictInfoEnsureIndex(ResourceDictionaryInfo *info);
// (ResourceInfoObjects.cpp) The position of the name in the indexed list,
// or -1.
int resDictInfoIndexFind(ResourceDictionaryInfo *info, const char *name);

// Stores the record (null when unknown); the init callback's answer when
// the dictionary has both iteration callbacks, else false.
int resInitIterator(const char *dictName, ResourceIterator *iterator);
// The next object and its name; false at the end or for an empty iterator.
int resIteratorGetNext(ResourceIterator *iterator, const char **outName, void **outObject);
void resFreeIterator(ResourceIterator *iterator);
// Like resIteratorGetNext, skipping objects outside the name space (case
// ignored; a name without one is outside) when nameSpace is given.
int resIteratorGetNextInNameSpace(ResourceIterator *iterator, const char *nameSpace, const char **outName,
	void **outObject);

// ---- lookup ----------------------------------------------------------------------------

// The object through the record's get callback (fixed up with
// RESDICT_FIXUP_OBJECTS); null for a null record.
void *resGetObjectFromDict(ResourceDictionary *dict, const char *name);
void *resGetPreviousObject(ResourceDictionary *dict, const char *name);
void resQueueCopyToPrevious(ResourceDictionary *dict, const char *name);
// The location callback's file name; without one the struct parser's file
// name of the object when the dictionary has a table; else null.
const char *resGetLocation(const char *dictName, const char *name);
// With a verbose-name callback its answer (false for a missing object);
// otherwise the name appended to *estr.
int resGetVerboseObjectName(const char *dictName, const char *name, char **estr);
int resFindGlobalTypeAndID(const char *dictName, const char *name, int *outType, uint32_t *outId);
const char *resDictGetDeprecatedName(const char *dictName);
// pParseName, else the name.
const char *resDictGetParseName(const char *dictName);
// Store a pooled copy (null leaves the field); an unknown dictionary is a
// fatal assertion.
void resDictSetDeprecatedName(const char *dictName, const char *name);
void resDictSetParseName(const char *dictName, const char *name);
// The maintained EArray of every object: eaObjects indexed by the table's
// key, followed by a one-row table (a copy of ReferenceEArrayTemplate named
// after the dictionary) that describes the holder as a struct.
typedef struct ResourceEArrayHolder ResourceEArrayHolder;
// The holder; null (and an error) when none is kept.
ResourceEArrayHolder *resDictGetEArrayStruct(const char *dictName);
// The holder's array and its table.
void ***resEArrayHolderObjects(ResourceEArrayHolder *holder);
struct ParseTable *resEArrayHolderTable(ResourceEArrayHolder *holder);
// Keeps the EArray of every object (the dictionary needs a table with a
// key column), or drops it.
void resDictMaintainEArray(ResourceDictionary *dict, int bEnable);
// The maintained EArray follows an object entered, replaced or removed.
void resMaintainedEArrayUpdate(ResourceDictionary *dict, void *oldObject, void *newObject);

// A walk over every resource dictionary (the registry's cell order).
typedef struct ResourceDictionaryIterator {
	uint32_t index;
} ResourceDictionaryIterator;
// Starting a walk with none registered is a fatal assertion.
void resInitDictionaryIterator(ResourceDictionaryIterator *it);
ResourceDictionary *resDictionaryIteratorGetNext(ResourceDictionaryIterator *it);
ResourceDictionaryInfo *resDictionaryIteratorGetNextInfo(ResourceDictionaryIterator *it);

// The "ResourceInfo" (512 a chunk) and "ResourceReference" (1024) pools;
// start-up step 5, and the first record of either kind.
void resInfoInitPools(void);
// The struct parser allocates ResourceInfo and ResourceReference records
// from these pools too (called by resInfoInitPools).
struct MemoryPool;
void resInfoTiePoolsToTables(struct MemoryPool **infoPool, struct MemoryPool **referencePool);

// Records (object given) or drops (no object) the info of name in the
// dictionary's info record (the modified copy while one is in place): the
// object's file name unless NoLocation, then the five field paths' texts
// (display name and notes owned, scope, tags and icon pooled; a path that
// does not resolve leaves its field), and with bIdFromName the number at
// the start of the name. Minimal: the display name is the key's text itself
// (no translation yet) and bGetReferences records nothing.
void resUpdateInfo(const char *dictName, const char *name, struct ParseTable *table, void *object,
	const char *displayNamePath, const char *scopePath, const char *tagsPath, const char *notesPath,
	const char *iconPath, int bGetReferences, int bIdFromName);
// After a change of the dictionary's own info: in development or
// production-edit mode (editors not switched off), enters the dependency on
// every referenced dictionary. Minimal: no location hook, event callbacks
// or index updates yet.
void resInfoChanged(const char *dictName, const char *name, int argument);

// ---- references ------------------------------------------------------------------------

// The reference (dictionary, name, path, type) of the info, made when it has
// none with the same pooled names, type and path (case ignored, null =
// empty). An error text sets bHasReferenceErrors of a known dictionary.
ResourceReference *resInfoAddReference(ResourceInfo *info, const char *dictName, const char *resourceName,
	const char *referencePath, ResourceReferenceType type, const char *errorString);
// Empties the info's references.
void resInfoClearReferences(ResourceInfo *info);
// Enters each dictionary's name in the other's list (once): dict references
// referencedDict.
void resDictAddDependency(const char *dictName, const char *referencedDict);
// Linear search (case ignored) of a caller's EArray of infos; the second
// appends a new info when none is found (the caller destroys the list with
// resInfoListDestroy).
ResourceInfo *resFindResourceInfoInList(ResourceInfo ***list, const char *dictName, const char *name);
ResourceInfo *resFindOrAddResourceInfoInList(ResourceInfo ***list, const char *dictName, const char *name);
void resInfoListDestroy(ResourceInfo ***list);
// Appends every info of the dictionary, then of each dictionary referencing
// it, with a reference to (dictionary, name); true when one was appended.
int resFindReferencingInfos(const char *dictName, const char *name, ResourceInfo ***list);
// Copies the stored info of the resource into *list (found or appended),
// fills its references through the info callback, then does the same for
// every referenced resource. A resource already in the list is not expanded
// again, so cyclic references end. False when the resource has no stored
// info or nothing could be filled.
int resGatherReferencesRecursive(const char *dictName, const char *name, ResourceInfo ***list);

// ---- groups ----------------------------------------------------------------------------

// A tree of groups built from the scopes of a dictionary's infos. The infos
// belong to their dictionary and the Infos arrays are left alone by the
// table: resGroupClear frees a tree's arrays (StructDestroy of a filled tree
// would leave them), and a copy shares them (clear only one of the two).
typedef struct ResourceGroup {
	char *pchName; AST(NAME(Name))
	struct ResourceGroup **ppGroups; AST(NAME(Groups))
	ResourceInfo **ppInfos; AST(NAME(Infos) UNOWNED)
} ResourceGroup;
AUTO_STRUCT;
typedef int (*resGroupInfoCompare)(const ResourceInfo **a, const ResourceInfo **b);
typedef int (*resGroupInfoFilter)(ResourceInfo *info, void *userData);
// Files the info under the groups of its "/"-separated scope. An empty part
// before a "/" is reported against the info's location and named "_Empty_",
// as is a part after a trailing "/".
void resGroupAddInfo(ResourceGroup *root, ResourceInfo *info);
void resGroupFill(const char *dictName, ResourceGroup *root, resGroupInfoCompare compare);
void resGroupFillFiltered(const char *dictName, ResourceGroup *root, resGroupInfoFilter filter, void *userData);
// Sorts every group's children by name (case ignored) and, with a compare,
// its infos.
void resGroupSort(ResourceGroup *root, resGroupInfoCompare compare);
void resGroupClear(ResourceGroup *root);

// ---- name spaces -----------------------------------------------------------------------

int resHasNameSpace(const char *name);
// True when the name carries a name space that is not known (not loaded):
// the reference system accepts such a reference unchecked.
int resIsUnloadedNameSpaceName(const char *name);
int resNamesShareBaseName(const char *a, const char *b);
int resNamesShareNameSpace(const char *a, const char *b);
int resNameStartsWith(const char *name, const char *prefix);

typedef struct ResourceNameSpace {
	char *pName; AST(NAME(Name))
	char **ppDependencies; AST(NAME(Dependencies))
	char **ppWritableAccounts; AST(NAME(WritableAccounts))
} ResourceNameSpace;
AUTO_STRUCT;
ResourceNameSpace *resNameSpaceGetOrCreate(const char *name);
ResourceNameSpace *resNameSpaceFind(const char *name);
void resNameSpaceRemove(const char *name);
ResourceNameSpace *resGetDefaultNameSpace(void);
int resSetDefaultNameSpace(const char *name);
typedef struct ResourceNameSpaceIterator {
	uint32_t index;
} ResourceNameSpaceIterator;
void resNameSpaceInitIterator(ResourceNameSpaceIterator *it);
ResourceNameSpace *resNameSpaceIteratorGetNext(ResourceNameSpaceIterator *it);
// False unless "UserContent" is set; true in development mode; otherwise
// true for a requester whose account name is one of the writable accounts.
int resNameSpaceIsWritableBy(const char *nameSpace, const char *accountName);
// With "UserContent" and WriteBinManifest: "N:/N.manifest" for every name
// space N, listing its files.
void resWriteNameSpaceManifests(void);
// The settable variable "WriteBinManifest" (default 0).
extern int WriteBinManifest;

// ---- statuses --------------------------------------------------------------------------

ResourceStatus *resGetOrCreateStatus(ResourceDictionary *dict, const char *name);
// No pooling: a name never pooled has no status.
ResourceStatus *resGetStatus(ResourceDictionary *dict, const char *name);
void resRemoveStatus(ResourceDictionary *dict, const char *name);
void resClearAllStatus(ResourceDictionary *dict);
int resGetNumStatus(const char *dictName);
void resRemoveUnusedStatus(void);

#ifdef __cplusplus
}
#endif
