// Reference system: referents, handles and reference dictionaries.
//
// A reference handle (RefHandle) is a pointer-sized slot owned by the caller
// (usually a struct field) that the system keeps up to date: 0 names
// nothing, 1 names a referent that is absent, any other value is the
// present referent's address. A handle is registered while its address is a
// key of the handle table; a registered handle is never copied by
// assignment nor freed without RefSystem_RemoveHandleWithReason.
//
// Dictionaries (up to 256, never unregistered) are named or addressed by a
// small handle (index + 1); a name-or-handle argument not greater than the
// number of registered dictionaries is a handle, anything else a name.
// "nullDictionary", the pointer dictionary, is handle 1.
//
// Process-wide, guarded by one re-entrant lock; starts on first use.
//
// The resource layer ties in through its hooks (installed at start, see
// RefSystem_InstallResourceHooks; RefSystem_SetResourceHooks replaces them); the struct
// parser's destroy call and the timed callbacks are installed by the library.
// The file-facing parts are in ReferenceSystemFiles.h. A dictionary's struct size and struct
// type name are read from its table's header row.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

// A dictionary name, or a dictionary handle cast to this type.
typedef const char *DictionaryHandleOrName;
typedef int DictionaryHandle;
// The slot a field keeps: 0, 1 or the referent's address.
typedef void *RefHandle;
#define REFHANDLE_ABSENT ((void *)(intptr_t)1)

#define REFSYSTEM_MAX_DICTIONARIES 256
// Dictionary names are shorter than this.
#define REFSYSTEM_MAX_DICTIONARY_NAME 32

// Ref data -> referent; null: none now; REFSYSTEM_REFUSED: the name is refused.
typedef void *(*RefSystemReferentFromRefDataCB)(const void *refData);
#define REFSYSTEM_REFUSED ((void *)(intptr_t)-1)
typedef uint32_t (*RefSystemHashCB)(const void *refData, uint32_t seed);
typedef int (*RefSystemCompareCB)(const void *a, const void *b);
typedef const char *(*RefSystemRefDataToStringCB)(const void *refData);
// Text -> newly made ref data (null on failure).
typedef void *(*RefSystemStringToRefDataCB)(const char *text);
typedef void *(*RefSystemCopyRefDataCB)(const void *refData);
typedef void (*RefSystemFreeRefDataCB)(void *refData);

// Once per process (every entry point calls it when not started).
void RefSystem_Init(void);
// The initial size of the table of that name: once the lists are read, an
// entry of the server type's list, else of the general one (case ignored);
// otherwise 64 in a process that is neither game-server-based nor a login
// server, else the built-in minimums.
int RefSystem_GetStashTableSize(const char *name);
// Marks the size lists read and keeps them (the caller's, alive until the
// next call; either may be null), then sets the minimum size of the handle
// table, the referent table and every ref-data table to its size. The file
// reader is RefSystem_LoadStashTableSizes (ReferenceSystemFiles.h).
struct NamedStashTableSizeList;
void RefSystem_SetStashTableSizeLists(const struct NamedStashTableSizeList *general,
	const struct NamedStashTableSizeList *serverType);
// Lets the referent table and every ref-data table shrink again.
void RefSystem_ReleaseMinSizes(void);

// ---- registration (each returns the new dictionary's handle) -----------------------

// Self-defining dictionary with string ref data: referents exist only when
// added. Case-sensitive names when bCaseSensitive; bRegisterTypeName also
// enters the struct name of the table.
DictionaryHandle RefSystem_RegisterDictionary(const char *name, int bCaseSensitive, struct ParseTable *pti,
	int bRegisterTypeName, int bMaintainEArray, const char *deprecatedName, const char *file, int line);
// String ref data with a referent-from-name callback (required).
DictionaryHandle RefSystem_RegisterStringDictionary(const char *name, RefSystemReferentFromRefDataCB decodeCB,
	int bCaseSensitive, struct ParseTable *pti, int bRegisterTypeName, const char *file, int line);
// Opaque ref data handled by the callbacks; self-defining exactly when
// referentCB is null.
DictionaryHandle RefSystem_RegisterDictionaryCustom(const char *name, RefSystemReferentFromRefDataCB referentCB,
	RefSystemHashCB hashCB, RefSystemCompareCB compareCB, RefSystemRefDataToStringCB toStringCB,
	RefSystemStringToRefDataCB fromStringCB, RefSystemCopyRefDataCB copyCB, RefSystemFreeRefDataCB freeCB,
	struct ParseTable *pti, int bRegisterTypeName, const char *file, int line);
// Ref data: a pointer to a 32-bit integer.
DictionaryHandle RefSystem_RegisterIntDictionary(const char *name, RefSystemReferentFromRefDataCB referentCB,
	struct ParseTable *pti, int bRegisterTypeName, const char *file, int line);
// Ref data: the referent address itself.
DictionaryHandle RefSystem_RegisterPointerDictionary(const char *name, const char *file, int line);

// ---- dictionary queries --------------------------------------------------------------

struct RefDictionary;
struct RefDictionary *RefDictionaryFromNameOrHandle(DictionaryHandleOrName dict);
// A handle as it is; a name by its case-insensitive hash; 0 when unknown.
DictionaryHandle RefSystem_GetDictionaryHandleFromNameOrHandle(DictionaryHandleOrName dict);
// The name, or the argument itself when unknown.
const char *RefSystem_GetDictionaryNameFromNameOrHandle(DictionaryHandleOrName dict);
int RefSystem_DoesDictionaryExist(DictionaryHandleOrName dict);
int RefSystem_DoesDictionaryHaveStringRefData(DictionaryHandleOrName dict);
struct ParseTable *RefSystem_GetDictionaryParseTable(DictionaryHandleOrName dict);
int RefSystem_GetDictionaryStructSize(DictionaryHandleOrName dict); // 0 without a table
int RefSystem_GetRefDataCount(DictionaryHandleOrName dict);
int RefSystem_GetReferentCount(DictionaryHandleOrName dict);
// Readers of struct text skip the existence check of references into a
// dictionary with this flag.
int RefSystem_DictionarySkipsRefValidation(DictionaryHandleOrName dict);
void RefSystem_SetDictionarySkipsRefValidation(DictionaryHandleOrName dict, int skip);

// ---- handles (true on success) -----------------------------------------------------

// Points the handle at the referent info of that name (1 while absent). Null
// or empty text releases the handle and succeeds; an unknown dictionary
// releases it, reports (unless ignored) and fails; a name the dictionary
// cannot convert or refuses fails.
int RefSystem_SetHandleFromStringWithReason(DictionaryHandleOrName dict, const char *text, RefHandle *handle,
	const char *reason);
// As from a string, with ref data in the dictionary's own form.
int RefSystem_SetHandleFromRefData(DictionaryHandleOrName dict, const void *refData, RefHandle *handle,
	const char *reason);
// Points the handle at a registered referent; fails (handle released) for
// any other pointer.
int RefSystem_SetHandleFromReferent(DictionaryHandleOrName dict, void *referent, RefHandle *handle,
	const char *reason);
// Makes dst name what src names.
int RefSystem_CopyHandleWithReason(RefHandle *dst, const RefHandle *src, const char *reason);
// The switch a reload sets while it overwrites live structs: handles in
// them may then be copied or nulled.
void RefSystemSetCopySwitch(int value);
int RefSystemGetCopySwitch(void);
// Releases the handle; it becomes 0.
void RefSystem_RemoveHandleWithReason(RefHandle *handle, const char *reason);
// Re-keys a registered handle after its struct moved.
void RefSystem_MoveHandle(RefHandle *newHandle, RefHandle *oldHandle);
int RefSystem_IsHandleActive(const RefHandle *handle);
// The name the handle stands for, null when not registered.
const char *RefSystem_StringFromHandle(const RefHandle *handle);
const void *RefSystem_RefDataFromHandle(const RefHandle *handle);
const char *RefSystem_DictionaryNameFromHandle(const RefHandle *handle);
struct ParseTable *RefSystem_GetHandleParseTable(const RefHandle *handle);
int RefSystem_HasReferentChanged(const RefHandle *handle);
// Both registered with one referent info, or both unregistered.
int RefSystem_HandlesShareReferent(const RefHandle *a, const RefHandle *b);

// ---- referents -------------------------------------------------------------------------

// Adds a referent under its ref data; every handle naming it now holds its
// address.
int RefSystem_AddReferentWithReason(DictionaryHandleOrName dict, const void *refData, void *referent,
	const char *reason);
// Removes a registered referent: its handles become 1, or 0 and released
// with bRemoveHandles. False for a pointer that is not a referent.
int RefSystem_RemoveReferentWithReason(void *referent, int bRemoveHandles, const char *reason);
// The old referent's info takes the new address.
void RefSystem_MoveReferentWithReason(void *newReferent, void *oldReferent, const char *reason);
// The referent of that name, or null; creates nothing.
void *RefSystem_ReferentFromString(DictionaryHandleOrName dict, const char *text);
int RefSystem_IsReferentRegistered(const void *referent);
int RefSystem_GetHandleCountForReferent(const void *referent);
// Its name, or "UNKNOWN".
const char *RefSystem_StringFromReferent(const void *referent);
// Appends (eaPush) to *names the names of at most n present referents
// nearest to text by edit distance, nearest first, earlier names first on
// ties (string dictionaries only).
void RefSystem_FindClosestNames(DictionaryHandleOrName dict, const char *text, int n, const char ***names,
	const char *file, int line);
// Removes every present referent (reason "RefSystem_ClearDictionary").
void RefSystem_ClearDictionary(DictionaryHandleOrName dict, int bRemoveHandles);
// The same (reason "RefSystem_ClearDictionaryEx"), then hands every removed
// referent to destroyCB; without one a referent is destroyed through the
// dictionary's struct table, or freed when it has none.
typedef void (*RefSystemReferentDestroyCB)(void *referent);
void RefSystem_ClearDictionaryEx(DictionaryHandleOrName dict, int bRemoveHandles, RefSystemReferentDestroyCB destroyCB);
// String dictionaries: a known name gives its referent and handle count; an
// unknown name in a dictionary that is not self-defining gives the
// callback's referent with count 0 when that is not null; otherwise false.
int RefSystem_GetReferentAndHandleCount(DictionaryHandleOrName dict, const char *name, void **referent, int *count);
// Sets the changed mark of the referent info of that ref data.
void RefSystem_MarkReferentChanged(DictionaryHandleOrName dict, const void *refData);
// Reports a modification of a registered referent to its resource
// dictionary (none yet: nothing happens).
void RefSystem_ReferentModifiedWithReason(void *referent, const char *reason);

// ---- iteration (table order; no adds or removes during a walk, except
// removing the current referent) ------------------------------------------------------------

typedef struct RefDictIterator {
	void *table;
	uint32_t index;
} RefDictIterator;
void RefSystem_InitRefDictIterator(DictionaryHandleOrName dict, RefDictIterator *it);
// The next present referent, or null at the end.
void *RefSystem_GetNextReferent(RefDictIterator *it);
// The next ref data (present or not), or null at the end.
const void *RefSystem_GetNextRefData(RefDictIterator *it);
// The next present referent and its ref data; false at the end.
int RefSystem_GetNextReferentAndRefData(RefDictIterator *it, void **referent, const void **refData);
// The next ref data whose referent is absent, or null at the end.
const void *RefSystem_GetNextMissingRefData(RefDictIterator *it);
// The next referent info (present or not), or null at the end.
struct ReferentInfoStruct;
struct ReferentInfoStruct *RefSystem_GetNextReferentInfo(RefDictIterator *it);

// ---- resource ties (installed by the resource layer; null members do nothing) ----------

// Every call runs under the reference system's lock.
typedef struct RefSystemResourceHooks {
	// The resource dictionary of a newly registered dictionary (category "RefDict").
	void *(*registerDictionary)(const char *name, struct ParseTable *pti, const char *deprecatedName,
		int bMaintainEArray);
	void (*objectCreated)(void *resourceDictionary, const char *name, void *object, const char *reason);
	void (*objectPreModified)(const char *dictName, const char *name);
	void (*objectModified)(const char *dictName, const char *name, const char *reason);
	void (*objectDestroyed)(void *resourceDictionary, const char *name, void *object, const char *reason);
	void (*refsExist)(const char *dictName, const char *name, const char *reason);
	void (*noRefs)(const char *dictName, const char *name, int bLastHandleGone, const char *reason);
	// True when the text carries a name space ("space:name") that is not loaded.
	int (*isUnloadedNameSpace)(const char *text);
} RefSystemResourceHooks;
// Copies the hooks (null clears them).
void RefSystem_SetResourceHooks(const RefSystemResourceHooks *hooks);
// Puts in the resource dictionaries' hooks and hands them the calls their
// RefDict variant makes; RefSystem_Init does this when the system starts, so
// every resource reference dictionary gets its resource dictionary.
void RefSystem_InstallResourceHooks(void);
void *RefSystem_GetResourceDictionary(DictionaryHandleOrName dict);
void RefSystem_SetResourceDictionary(DictionaryHandleOrName dict, void *resourceDictionary);

// Locks a self-defining dictionary's referents for good: no adds, removes or
// moves; handles to present referents are counted (16 bits), not stored.
void RefSystem_LockDictionaryReferents(DictionaryHandleOrName dict);
// Some known name has no present referent.
int RefSystem_DoesDictionaryHaveMissingReferents(DictionaryHandleOrName dict);
// True for null or empty text, a name in a name space that is not loaded, or
// the name of a present referent.
int RefSystem_IsValidReference(DictionaryHandleOrName dict, const char *text);
// 0 for a null/empty name, an unknown dictionary or one without a table;
// else writes the table, the referent (may be null) and column -1, and
// gives 2 when the referent was found, 1 when not.
int RefSystem_ResolveRefPath(const char *dictName, const char *name, struct ParseTable **table, void **referent,
	int *column);

// ---- struct dictionaries ------------------------------------------------------------------

// String dictionaries that have a struct table, counted and named in
// registration order; a number beyond the count asserts ("Ref system
// corruption").
int RefSystem_GetNumStructDictionaries(void);
// Grows whenever any referent is added, moved or removed: a cache of
// lookups stays valid while it is unchanged.
uint32_t RefSystem_GetReferentChangeCount(void);
const char *RefSystem_GetStructDictionaryName(int index);
int RefSystem_IsStructDictionary(DictionaryHandleOrName dict);

// ---- previous referents (string dictionaries) ------------------------------------------------

// One per name in the dictionary's previous table; zero-filled at creation.
typedef struct ReferentPrevious {
	void *pReferent;   // the referent when the record was made
	void *pStructCopy; // an owned copy, destroyed through the dictionary's struct table
	int iVersion;      // 1 at creation; +1 whenever a copy pass destroys a stored copy
	uint32_t flags;    // REFERENTPREVIOUS_QUEUED_FOR_COPY
} ReferentPrevious;
#define REFERENTPREVIOUS_QUEUED_FOR_COPY 1

// Queues the name for the next copy pass: its record when it has one (once),
// else its referent info (once). A locked dictionary asserts.
void RefSystem_QueueCopyToPrevious(DictionaryHandleOrName dict, const char *name);
// The copy pass: a record (version 1, the current referent) for every
// queued info; every queued record is unqueued and, when it holds a stored
// copy, the copy is destroyed and the version raised.
void RefSystem_CopyQueuedToPrevious(void);
ReferentPrevious *RefSystem_FindPreviousReferent(DictionaryHandleOrName dict, const char *name);
// Drops the record (its stored copy destroyed).
void RefSystem_ClearPreviousReferent(DictionaryHandleOrName dict, const char *name);
// Destroys a struct through its table: the struct parser's call, installed
// by the library (null: stored copies are only forgotten).
typedef void (*RefSystemStructDestroyer)(struct ParseTable *pti, void *structptr);
void RefSystem_SetStructDestroyer(RefSystemStructDestroyer destroyer);
RefSystemStructDestroyer RefSystem_GetStructDestroyer(void);

// ---- diagnostics ------------------------------------------------------------------------------

// Every info found by its own key, present referents and registered handles
// mapped back to their info, handle values matching; the global tables'
// keys matching their infos. Failures go to the assert handler.
void RefSystem_CheckIntegrity(void);
// Null for an unregistered handle holding 0 (any other unregistered value
// asserts); else checks the handle and returns its referent.
void *RefSystem_CheckHandleIntegrity(const RefHandle *handle);
// The table statistics (entries and cells of the global tables and of every
// ref-data table, handles per dictionary), printed and returned; the text is
// the process's and is rewritten by the next call.
const char *DumpRefSystemStashTableStats(void);
struct RefSystemOverview;
// The server-monitor page ".refSystem": a process-wide record rebuilt by
// each call.
struct RefSystemOverview *RefSystem_BuildOverview(void);
// Registers the ".refSystem" domain (once, run from start-up).
void RefSystemRegisterDomain(void);
// Runs fn once at the next library tick (the timed callbacks, installed by
// the library; null: fn runs at once). Start-up hands it the domain's
// registration, labelled "Run:RefSystemRegisterDomain".
typedef void (*RefSystemDeferredRunner)(void (*fn)(void), const char *name);
void RefSystem_SetDeferredRunner(RefSystemDeferredRunner runner);
RefSystemDeferredRunner RefSystem_GetDeferredRunner(void);

// ---- settings ---------------------------------------------------------------------------

// A registered handle that holds 0 may be released without the assertion.
void RefSystem_SetAllowNulledActiveHandles(int allow);
void RefSystem_SetIgnoreAllUnknownDictionaries(int ignore);
// Comma-separated names whose unknown-dictionary error is not reported.
void RefSystem_SetIgnoredUnknownDictionaries(const char *names);
int RefSystem_IsUnknownDictionaryIgnored(const char *name);

#ifdef __cplusplus
}
#endif

#include "autorun.h"

// One entry of a table-size file: repeated "TableSize" blocks, each with
// "Name" and "Size".
typedef struct NamedStashTableSize {
	char *Name;
	int Size;
} NamedStashTableSize;
AUTO_STRUCT;

typedef struct NamedStashTableSizeList {
	NamedStashTableSize **TableSize;
} NamedStashTableSizeList;
AUTO_STRUCT;

// Entries, cells and cells - entries of one table.
typedef struct StashTableOverview {
	int NumEntries;
	int Size;
	int Wasted;
} StashTableOverview;
AUTO_STRUCT;

// The two tables of one dictionary (the previous table's figures stay 0
// while it has none), their columns flattened under the table's prefix.
typedef struct RefSystemDictionaryOverview {
	char *Name; AST(POOL_STRING)
	int refDataNumEntries;
	int refDataSize;
	int refDataWasted;
	int refPreviousNumEntries;
	int refPreviousSize;
	int refPreviousWasted;
} RefSystemDictionaryOverview;
AUTO_STRUCT;

typedef struct RefSystemOverview {
	int handleTableNumEntries;
	int handleTableSize;
	int handleTableWasted;
	int referentTableNumEntries;
	int referentTableSize;
	int referentTableWasted;
	RefSystemDictionaryOverview **Dictionaries;
} RefSystemOverview;
AUTO_STRUCT;
