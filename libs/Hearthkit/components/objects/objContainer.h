// Object container database: the container store, its cached-delete list,
// removal and the registries of removed, modified and invalid containers,
// container headers, store indices, container queries and non-blocking
// walks.
//
// Containers are never packed here (the unpack and unload calls belong to
// the packing code), so an unpack changes nothing yet.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ContainerState {
	CONTAINERSTATE_UNKNOWN = 0,
	CONTAINERSTATE_OWNED = 1,
	CONTAINERSTATE_DB_COPY = 2,
	CONTAINERSTATE_SUBSCRIBED_COPY = 3,
} ContainerState;
AUTO_ENUM AEN_PREFIX(CONTAINERSTATE_);

typedef struct ContainerMeta {
	int containerState; AST(STATICDEFINELIST(ContainerStateEnum))
	int containerOwnerType; AST(STATICDEFINELIST(GlobalTypeEnum))
	int containerOwnerID;
} ContainerMeta;
AUTO_STRUCT;

// Cached fields of a container (allocated zeroed with hkCalloc). The eight
// strings are owned struct-parser strings (StructAllocString).
typedef struct ContainerHeader {
	int containerId;
	int accountId;
	int createdTime;
	int level;
	int fixupVersion;
	int lastPlayedTime;
	int virtualShardId;
	char *pubAccountName;
	char *privAccountName;
	char *savedName;
	char *extraData1;
	char *extraData2;
	char *extraData3;
	char *extraData4;
	char *extraData5;
	uint32_t flags; // CONTAINERHEADER_FLAG_*
} ContainerHeader;

// ContainerHeader.flags: the extra-data strings are rebuilt from the struct
// at the next unpack.
#define CONTAINERHEADER_REBUILD_EXTRA_DATA 0x1

// Header field ids.
enum {
	OBJ_HEADER_CONTAINERID = 0,
	OBJ_HEADER_ACCOUNTID = 1,
	OBJ_HEADER_CREATEDTIME = 2,
	OBJ_HEADER_LEVEL = 3,
	OBJ_HEADER_FIXUPVERSION = 4,
	OBJ_HEADER_LASTPLAYEDTIME = 5,
	OBJ_HEADER_PUB_ACCOUNTNAME = 6,
	OBJ_HEADER_PRIV_ACCOUNTNAME = 7,
	OBJ_HEADER_SAVEDNAME = 8,
	OBJ_HEADER_VIRTUAL_SHARD_ID = 9,
	OBJ_HEADER_EXTRA_DATA_1 = 10,
	OBJ_HEADER_EXTRA_DATA_2 = 11,
	OBJ_HEADER_EXTRA_DATA_3 = 12,
	OBJ_HEADER_EXTRA_DATA_4 = 13,
	OBJ_HEADER_EXTRA_DATA_5 = 14,
	OBJ_HEADER_FIELD_COUNT = 15,
};

// Container.flags
#define CONTAINER_FLAG_DETACHED 0x2         // a copy that belongs to no store
#define CONTAINER_FLAG_MODIFIED_TRACKED 0x4 // already listed as modified

// One container of a store (from the thread-safe pool "Container", 256 per
// chunk, set up at start-up step 5).
typedef struct Container {
	int containerType; // GlobalType, from the schema
	uint32_t containerID;
	void *containerData; // the unpacked struct, or null
	struct ContainerHeader *header;
	struct ObjectLock *lock;
	char *fileData; // the packed text, or null
	uint32_t fileSize;
	uint32_t fileZippedSize;
	char *headerData;
	uint32_t headerDataSize;
	uint32_t persistValue; // the loading and saving code's
	uint32_t fileChecksum;
	uint32_t loadedFileSize;
	struct ContainerSchema *schema;
	ContainerMeta meta;
	uint32_t lastAccessTime;
	uint32_t flags;
	void *savedUpdate;
	uint32_t busy; // unpack, unload and the save hand-over of one container
} Container;

// A container in one of the registries (pool "TrackedContainer", 256 per
// chunk, made at start-up step 0; a second creation is an assertion).
typedef struct TrackedContainer {
	ContainerRef conRef;
	Container *container; AST(NO_AST)
} TrackedContainer;
AUTO_STRUCT;

struct ThreadSafeMemoryPool;
struct ThreadSafeMemoryPool *objContainerPool(void);
struct ThreadSafeMemoryPool *objTrackedContainerPool(void);

// Start-up step 0: the registries' critical section and the TrackedContainer
// pool.
void objContainerRegistryInit(void);
// Start-up step 5: the Container pool.
void objContainerInitPool(void);
// The registries' critical section (entered only while store locks are on).
void objContainerRegistryEnter(void);
void objContainerRegistryLeave(void);
// Store and object locks are off until the program switches them on
// (gContainerLocksOn is the store-lock switch); while off every lock of the
// store is a no-op.
extern int gContainerLocksOn;
void objSetStoreLocksEnabled(int on);
void objSetObjectLocksEnabled(int on);
// Store locks held now (kept with the locks off too).
int objHeldStoreLockCount(void);

// ---- the store -------------------------------------------------------------------------

typedef void (*ContainerStoreCallback)(Container *container, void *structptr);

struct CachedDeleteEntry;
typedef uint32_t (*CachedDeleteExpiryCallback)(struct CachedDeleteEntry *entry);
typedef uint32_t (*CachedDeleteInfoCallback)(Container *container);

// The entry of a container in the cached-delete list (allocated zeroed).
typedef struct CachedDeleteEntry {
	uint32_t deleteTime; // seconds since 2000; 1 expires at once
	uint32_t containerID;
	uint8_t mark;
	int heapPosition; // in the store's deleteHeap
	CachedDeleteExpiryCallback expiryCallback;
	uint32_t info; // the store's info callback's value
} CachedDeleteEntry;

// ContainerStore.flags
#define OBJ_STORE_USE_HEADERS 0x1
#define OBJ_STORE_KEEP_DELETED 0x2
#define OBJ_STORE_KEEP_FILE_DATA 0x4
#define OBJ_STORE_NO_INDEX_ON_ADD 0x8
#define OBJ_STORE_NO_ID_LIMITS 0x10 // the base and maximum ids do not apply

// One per type 1..150.
typedef struct ContainerStore {
	struct RWLock *lock;    // over containers (store locks)
	Container **containers; // the live containers, in no order
	struct RWLock *deletedLock;    // over deletedContainers
	Container **deletedContainers; // the cached-delete list
	struct ContainerSchema *schema;
	volatile uint32_t lastContainerID;
	struct StashTableImp *idToIndex;        // id -> position in containers
	struct StashTableImp *deletedIdToIndex; // id -> position in deletedContainers
	struct Array *deleteHeap;               // CachedDeleteEntry, the earliest expiry on top
	CachedDeleteExpiryCallback deleteExpiryCallback;
	CachedDeleteInfoCallback deleteInfoCallback;
	struct StashTableImp *deletedEntries; // id -> CachedDeleteEntry
	int deletedCount;
	int ownedCount;
	int containerCount;
	ContainerStoreCallback addCallback;
	ContainerStoreCallback removeCallback; // called with (null, struct)
	ContainerStoreCallback deleteCallback;
	ContainerStoreCallback undeleteCallback;
	struct ObjectIndex **indices;        // over the live containers
	struct ObjectIndex **deletedIndices; // over the cached-delete list
	int creationValue;
	struct StashTableImp *headerFieldNames; // column name -> header field id, for every index
	uint32_t flags;
	struct StashTableImp *objectLocks; // id -> ObjectLock, made on demand
} ContainerStore;

// The store of the schema's type, made once (null outside 1..150).
ContainerStore *objCreateContainerStore(struct ContainerSchema *schema, struct StashTableImp *headerFieldNames,
	int initialSize, int keepFileData, int creationValue, int noIdLimits);
// The type's store, made from its schema when missing; null without schema.
ContainerStore *objGetOrCreateContainerStore(int containerType);
// The existing store, or null.
ContainerStore *objFindContainerStore(int containerType);
void objStoreSetAddCallback(int containerType, ContainerStoreCallback callback);
void objStoreSetRemoveCallback(int containerType, ContainerStoreCallback callback);
void objStoreSetDeleteCallback(int containerType, ContainerStoreCallback callback);
void objStoreSetUndeleteCallback(int containerType, ContainerStoreCallback callback);
// KEEP_DELETED on or off; NO_INDEX_ON_ADD on.
void objStoreSetKeepDeleted(ContainerStore *store, int on);
void objStoreSetNoIndexOnAdd(ContainerStore *store);
// The existing store by type, or "Invalid container type: %d" and null.
ContainerStore *objGetContainerStoreOrError(int containerType);

// Command: the base and maximum container ids of the process (0: none).
// Only the first call takes effect; with both set the base must be below
// the maximum. New ids then start above the base, an alert is raised from
// three quarters of the range on (once per ContainerIDAlertThrottleTimeSeconds
// and type) and the maximum stops the process.
void SetBaseContainerIDs(int baseContainerID, int maxContainerID);
// Settable: the window of the id alert (86400 s); whether the configured
// base and maximum may replace different ones stored with the database.
extern int ContainerIDAlertThrottleTimeSeconds;
extern uint8_t AllowChangeOfBaseContainerID;
void objSetContainerIDAlertThrottleHours(int hours);
// The process's base and maximum ids (0 when not set).
uint32_t objGetBaseContainerID(void);
uint32_t objGetMaxContainerID(void);

// One more than the highest id handed out or seen (raised to the base first
// unless the store has no id limits).
uint32_t objGetNewContainerID(ContainerStore *store);
// True for a store without id limits or without a maximum, else base <= id
// <= maximum.
int objContainerIDInRange(ContainerStore *store, uint32_t id);
// Writes id into the struct's key field (when there is a struct) and the
// record; false, changing nothing, when the table has no key column.
int objSetNewContainerID(Container *container, uint32_t id);
// Adds a container under its present id (the header's, else the struct's
// key), or under id, or a new id when both are 0; false when the id is taken
// in the target list or the container has id 0 and another was asked for.
// A non-zero asDeleted adds it to the cached-delete list with that delete
// time. Then the schema's add callback, the header (USE_HEADERS stores), the
// modified mark (markModified), the store's add callback and, unless
// NO_INDEX_ON_ADD, the list's indices.
int objAddToContainerStore(ContainerStore *store, Container *container, uint32_t id, int markModified,
	uint32_t asDeleted);
// A new container of the type holding the struct, added under id (0: a new
// one); null for a type without schema ("Invalid container type: %d") or a
// refused add (the record is freed, the struct stays the caller's).
Container *objAddExistingContainerToRepository(int containerType, uint32_t id, void *structptr);

// ---- state and record life ------------------------------------------------------------

// Settable: destroying an EntityPlayer container asserts (0); packed text
// stays after an unpack in stores that keep file data (1).
extern uint8_t CrashOnPlayerLeaveMap;
extern int KeepFileDataOnUnpack;

// Called before a state change of a stored container, with the new values
// (meta still holds the old ones).
typedef void (*ContainerStateCallback)(Container *container, int state, int ownerType, int ownerID);
void objSetContainerStateCallback(ContainerStateCallback callback);
// A container of a store: now its last access, the store's owned count
// follows OWNED in and out, the callback runs; then meta takes the values
// (a detached copy takes them too, without the rest). False, changing
// nothing, for a stored container whose store is missing.
int objChangeContainerState(Container *container, int state, int ownerType, int ownerID);
// The owner only; no callback.
void objSetContainerOwner(Container *container, int ownerType, int ownerID);

// (objContainerCopy.cpp) Destroys the struct (a detached copy's by its
// table, else through the schema's de-init and destroy calls), the packed
// data and the record.
void objDestroyContainer(Container *container, const char *file, int line);
// A new record of the same schema, type and id with copies of the packed
// data and of the struct (allocationName names it); detached as asked; meta
// is not copied.
Container *objCopyContainer(Container *container, int detached, const char *allocationName);

// The type's lock of the id (made on first use, never removed), or null
// ("Unable to find or create the container store for %s. ...").
struct ObjectLock *objGetContainerObjectLock(int containerType, uint32_t id);
// Acquires and returns that lock; null while object locks are off.
struct ObjectLock *objLockContainer(int containerType, uint32_t id);
// Releases a bare lock (none while object locks are off) and clears it.
void objUnlockContainerLock(struct ObjectLock **lock);

// The live container, or null; unpacked when asked and the struct is
// missing (the unpack runs outside every store lock). With lock and object
// locks on, the
// container's object lock is acquired first (before the store lock) and
// kept in container->lock until objUnlockContainer.
Container *objGetContainerEx_dbg(int containerType, uint32_t id, int unpack, int needFileData, int lock,
	const char *file, int line);
#define objGetContainerEx(type, id, unpack, needFileData, lock) \
	objGetContainerEx_dbg((type), (id), (unpack), (needFileData), (lock), __FILE__, __LINE__)
// Releases the container's lock (with object locks on it must hold one:
// "lock") and clears the caller's pointer.
void objUnlockContainer(Container **container);
int objContainerExists(int containerType, uint32_t id);
// The number of live containers of the type (0 without store).
int objCountTotalContainersWithType(int containerType);

// The ids of the store's live containers (deleted: of its cached-delete
// list), a new EArray of ints the caller destroys; null
// without store.
uint32_t *GetContainerIDListFromStore(ContainerStore *store, int deleted);
uint32_t *objGetContainerIDList(int containerType, int deleted);
typedef void (*ContainerForEachCallback)(Container *container, void *userData);
typedef int (*ContainerContinueCheck)(void *userData);
// Calls back for every container of the type (from an id list taken first,
// so ids that vanish meanwhile are skipped), each got with its lock (and
// unpacked when asked); stops when continueCheck (may be null) answers 0.
void ForEachContainerOfTypeEx(int containerType, ContainerForEachCallback callback, ContainerContinueCheck continueCheck,
	void *userData, int unpack, int deleted);
// The same over types 0..150 in order.
void objForEachContainer(ContainerForEachCallback callback, ContainerContinueCheck continueCheck, void *userData,
	int unpack, int deleted);

// (objContainerText.cpp) A container of the type read from struct text
// (named "<type>[<id>]" in messages) and added under id (0: a new one);
// null, logged and destroyed when the text does not read or the add fails.
Container *objAddToRepositoryFromText(int containerType, uint32_t id, const char *text);
// The same from path operations ("set .field = value" lines, applied to a
// new struct; what does not apply is left out); null, destroyed, when the
// add fails.
Container *objAddToRepositoryFromString(int containerType, uint32_t id, const char *operations);
// Writes the container as "<directory>/<name>.<type>.con" (without a name
// "<directory>/<id>.<type>.con"); the file name, or the failure, is
// appended to *messages. True when written.
int objWriteContainerToTextFile(int containerType, uint32_t id, const char *directory, const char *name,
	char **messages);

// A walk over the live containers of one store, or of every store in type
// order, in array order. The walk either holds the store's lock from its
// init to its end (holdLock; moved from store to store), or locks each step.
typedef struct ContainerStoreIterator {
	ContainerStore *store;
	int index;
	int allTypes;     // walking every store
	int holding;      // the walk holds store's lock
	int readMode;     // the lock taken is the read side
	int pass;         // loaded first: 0 unpacked ones, 1 packed ones
	int skippedPacked; // the first pass left packed ones out
	ContainerStore *firstStore; // where the walk began
} ContainerStoreIterator;
// False when the type has no store (the walk then gives nothing).
int objStoreIterInit(int containerType, ContainerStoreIterator *iterator, int holdLock, int readMode);
// At the container of the id (false when it is not live).
int objStoreIterInitAtID(int containerType, uint32_t id, ContainerStoreIterator *iterator, int holdLock, int readMode);
int objStoreIterInitOnStore(ContainerStore *store, ContainerStoreIterator *iterator, int holdLock, int readMode);
// Every store in type order, skipping types without store or containers.
int objStoreIterInitAllTypes(ContainerStoreIterator *iterator, int holdLock, int readMode);
// The next container, or null at the end (the walk is then cleared and its
// lock released).
Container *objStoreIterNext(ContainerStoreIterator *iterator, int lockHeld, int readMode);
// Unpacked containers first; then, when any were left out, a second pass
// from the first store gives the packed ones.
Container *objStoreIterNextLoadedFirst(ContainerStoreIterator *iterator, int lockHeld, int readMode);
void *objStoreIterNextLoadedFirstStruct(ContainerStoreIterator *iterator, int lockHeld, int readMode);
// Releases a lock the walk holds (none while locks are off).
void objStoreIterDone(ContainerStoreIterator *iterator);

// ---- queries and statistics (objContainerQuery.cpp) -------------------------------------

// What a non-blocking walk hands its callbacks.
typedef struct NonBlockingIteratorStats {
	uint32_t startTime; // milliseconds of the system clock
	uint32_t unused;    // kept 0
	int visited;        // containers since the last (re)start
	int slices;
	int restarts;
} NonBlockingIteratorStats;

// Whether to go on; called with a null container once the walk has visited
// everything.
typedef int (*NonBlockingContainerCallback)(Container *container, NonBlockingIteratorStats *stats, void *userData);
// The walk starts over (the store's id table grew).
typedef void (*NonBlockingRestartCallback)(void *userData);
// The ids found (an EArray of ints the callback may read, not keep).
typedef void (*NonBlockingQueryDoneCallback)(uint32_t *ids, NonBlockingIteratorStats *stats, void *userData);
typedef int (*NonBlockingMatchFunction)(void *structptr, void *data);

// An expression query over a store.
typedef struct NonBlockingContainerQueryStruct {
	void *callbackData; AST(NO_AST)
	uint32_t *ContainerIDs;
	char *ExpressionString;
	struct ExprContext *context; AST(NO_AST)
	struct Expression *expression; AST(NO_AST)
	ContainerStore *store; AST(NO_AST)
	NonBlockingQueryDoneCallback doneCallback; AST(NO_AST)
	int MaxToReturn; // 0: no limit
} NonBlockingContainerQueryStruct;
AUTO_STRUCT;

// A match-function search over a store.
typedef struct NonBlockingContainerSearchStruct {
	uint32_t *ContainerIDs;
	struct ParseTable *dataTable; AST(NO_AST)
	void *data; AST(NO_AST)
	NonBlockingMatchFunction match; AST(NO_AST)
	ContainerStore *store; AST(NO_AST)
	int MaxToReturn;
	NonBlockingQueryDoneCallback doneCallback; AST(NO_AST)
	void *userData; AST(NO_AST)
} NonBlockingContainerSearchStruct;
AUTO_STRUCT;

typedef struct NonBlockingXMLRPCContainerQuery_QueryStruct {
	int Type; AST(STATICDEFINELIST(GlobalTypeEnum))
	char *ExpressionString;
	int MaxToReturn;
} NonBlockingXMLRPCContainerQuery_QueryStruct;
AUTO_STRUCT;

typedef struct NonBlockingXMLRPCContainerQuery_ReturnStruct {
	uint32_t *IDs;
} NonBlockingXMLRPCContainerQuery_ReturnStruct;
AUTO_STRUCT;

// Settable: a slice's budget in milliseconds (3), the containers between
// two looks at the clock (10), the frames left out after a slice (0).
extern int NonBlockingContainerIterators_MsecsPerTick;
extern int NonBlockingContainerIterators_Granularity;
extern int NonBlockingContainerIterators_SkipTicks;

// Starts a walk over the type's live containers, a few milliseconds per
// frame. False for a type without store.
int objStartNonBlockingIterator(int containerType, NonBlockingContainerCallback containerCallback,
	NonBlockingRestartCallback restartCallback, void *userData);
// One slice of the non-blocking container walks (the library tick).
void objNonBlockingIteratorsTick(void);
// The walks running now.
int objNonBlockingIteratorCount(void);
// Ids of the unpacked containers for which the expression (the struct as
// "me" and as the context's user pointer) is a non-zero int; done is called
// once (at once when the query cannot start: false).
int objStartNonBlockingContainerQuery(int containerType, const char *expressionText, const char *tag, int maxToReturn,
	NonBlockingQueryDoneCallback doneCallback, void *callbackData);
// The same with a match function; data (of dataTable, when given) is
// destroyed at the end.
int objStartNonBlockingContainerSearch(int containerType, NonBlockingMatchFunction match, struct ParseTable *dataTable,
	void *data, int maxToReturn, NonBlockingQueryDoneCallback doneCallback, void *userData);

// Command: starts the expression query of pQuery and answers through the
// caller's slow return when it is done (XML-RPC callers get the ids).
struct CmdContext;
void NonBlockingContainerQuery_XMLRPC(struct CmdContext *context, NonBlockingXMLRPCContainerQuery_QueryStruct *pQuery);

// Unpack statistics (kept by the getters of containers; entry 0 the totals).
void objCountUnpack(int containerType, int deleted, uint64_t cycles);
int objGetUnpackCount(int containerType);
int objGetLiveUnpackCount(int containerType);
int objGetDeletedUnpackCount(int containerType);
uint64_t objGetAverageUnpackCycles(int containerType);
// Commands: the unpack totals; the live and deleted lists of every store
// with their compressed and not loaded shares.
void objPrintUnpackStats(void);
void objPrintRepositoryStats(void);

struct ParseTable;
// The object database's root-path resolver: the root name a global type
// with a container schema, the key a decimal container id. 0 when the name
// or key is null or empty, the name is no global type or the type has no
// schema; 1 when the type has no container or no object of that id; 2 with
// (the object's table, the object, -1).
int objContainerRootPathLookup(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut);

// ---- removal, cached deletes and registries ----------------------------------------------

// Settable: unload a container moving to the cached-delete list (1); the
// seconds a deleted container stays cached (691200).
extern int UnloadOnCachedDelete;
extern int CachedDeleteTimeout;
int objGetCachedDeleteTimeout(void);
// Command: sets CachedDeleteTimeout.
void SetCachedDeleteTimeout(int timeout);

// Takes the live container out of the store and its indices (removeCallback
// with the struct), registers it as removed when asked (force: even when the
// registry holds its ref) and destroys it unless the registry took it or
// another caller holds its object lock. False when the id is not live.
int objRemoveFromContainerStoreEx(ContainerStore *store, uint32_t id, int registerRemoved, int force);
int objRemoveFromContainerStore(ContainerStore *store, uint32_t id);
int objRemoveFromContainerStoreByType(int containerType, uint32_t id, int registerRemoved, int force);
// Every live container of the type, registered and forced.
void objRemoveAllContainersOfType(int containerType);
// Empties every store's lists (registering each container as removed,
// forced) and every index of them.
void objRemoveAllContainers(void);
// The same for the cached-delete list; its entry goes too.
int objRemoveFromDeletedContainersEx(ContainerStore *store, uint32_t id, int registerRemoved, int force);
int objRemoveFromDeletedContainers(ContainerStore *store, uint32_t id);
int objRemoveFromDeletedContainersByType(int containerType, uint32_t id, int registerRemoved, int force);
// Moves a live container to the cached-delete list (delete time now, or 1
// with expireAtOnce) and its indices, calls deleteCallback, marks it
// modified and (UnloadOnCachedDelete) unloads it. False when not live.
int objMoveContainerToDeleted(int containerType, uint32_t id, int expireAtOnce);
// Back to the live list: a non-empty newName is set at ".psaved.savedname"
// and the header rebuilt; undeleteCallback, marked modified. False when the
// id is not in the cached-delete list.
int objUndeleteContainer(int containerType, uint32_t id, const char *newName);
// deleteTime of the id's entry; 0 without store or entry.
uint32_t objGetContainerDeleteTime(int containerType, uint32_t id);
// The entry's expiry: its callback's answer, else deleteTime +
// CachedDeleteTimeout.
uint32_t objCachedDeleteExpiry(const CachedDeleteEntry *entry);
// The entry of the id, or null; the entry that expires first, or null.
CachedDeleteEntry *objGetCachedDeleteEntry(ContainerStore *store, uint32_t id);
CachedDeleteEntry *objPeekFirstCachedDelete(ContainerStore *store);
void objClearCachedDeleteMark(ContainerStore *store, uint32_t id);

// Persisted types while a container source is set: the container goes into
// the removed registry (out of its modified list) and the caller's pointer
// is cleared, unless the registry holds a container of that ref and force
// is not set. True when registered.
int objRegisterRemovedContainer(Container **container, int force);
// A detached-free copy of a container that failed to be added (once per
// type and id).
void objRegisterInvalidContainer(Container *container);
int objInvalidContainerCount(void);
Container *objGetInvalidContainer(int index);
// Takes the copy of that type and id out of the invalid list (searched from
// its end): the caller owns it. Null when there is none.
Container *objTakeInvalidContainer(int containerType, uint32_t id);
// Lists a stored container of a persisted type as modified once (while a
// container source is set) and sets MODIFIED_TRACKED.
void objMarkContainerModified(Container *container);
// The registries (read under objContainerRegistryEnter): the removed
// containers, and the modified ones of ENTITYPLAYER, ENTITYSAVEDPET and
// every other type.
TrackedContainer **objRemovedContainers(void);
TrackedContainer **objModifiedContainers(int containerType);
// Takes a registry's lists away: the caller owns the entries (and the
// removed containers); the registry is empty afterwards.
TrackedContainer **objTakeRemovedContainers(void);
TrackedContainer **objTakeModifiedContainers(int containerType);

// ---- getting, counts and headers ---------------------------------------------------------

// The container of the cached-delete list, or null (as objGetContainerEx).
Container *objGetDeletedContainerEx_dbg(int containerType, uint32_t id, int unpack, int needFileData, int lock,
	const char *file, int line);
#define objGetDeletedContainerEx(type, id, unpack, needFileData, lock) \
	objGetDeletedContainerEx_dbg((type), (id), (unpack), (needFileData), (lock), __FILE__, __LINE__)
int objDeletedContainerExists(int containerType, uint32_t id);
// State, owner type and id, and whether OWNED, of a live container (0 when
// absent).
int objGetContainerState(int containerType, uint32_t id);
int objGetContainerOwnerType(int containerType, uint32_t id);
int objGetContainerOwnerID(int containerType, uint32_t id);
int objIsContainerOwnedByMe(int containerType, uint32_t id);
int objCountOwnedContainersWithType(int containerType);
int objCountDeletedContainersWithType(int containerType);
int objCountUnownedContainersWithType(int containerType);
int objCountTotalContainers(void);
int objCountOwnedContainers(void);
int objCountDeletedContainers(void);
int objCountContainersInStore(ContainerStore *store);
uint32_t objGetLastContainerID(int containerType);
// The id of an index element: the header's containerId (USE_HEADERS), else
// the struct's key.
uint32_t objElementContainerID(ContainerStore *store, void *element);
struct ContainerHeader *objGetContainerHeader(Container *container);

// Fills *header from the struct (made when null): the fixed paths and the
// extra header data; true when every fixed field resolved.
int objBuildContainerHeader(void *structptr, struct ContainerHeader **header, struct ContainerSchema *schema);
// Re-reads the five extra-data strings ("*outputheader" must exist).
void objRebuildHeaderExtraData(void *structptr, struct ContainerHeader **header, struct ContainerSchema *schema);
// Asserts on every header field that differs from a header built anew.
void objVerifyContainerHeader(Container *container);
// Sets ".psaved.savedname" of the struct and rebuilds the header.
void objContainerSetSavedName(Container *container, const char *name);

// ---- modification and commit notification (objContainerModify.cpp) ----------------------

struct ObjectPathOperation;
struct ObjectPath;
// Called with the container and the operations it takes (one, or a batch).
typedef void (*ContainerCommitCallback)(Container *container, struct ObjectPathOperation **operations);
// False skips the operation for this record.
typedef bool (*ContainerCommitFilter)(Container *container, struct ObjectPathOperation *operation);

// Parses the operation text against the schema's table (the fast parser
// with UseNewPathFlow), notifies the before-records, applies with index
// upkeep and, when that succeeded, notifies the after-records and marks the
// container modified. One thread at a time.
bool objModifyContainer(Container *container, const char *operationText);
// Applies parsed operations: every index a path affects loses the element
// before the first change at it and gets it back (header rebuilt once in
// header stores) after the last; a path that does not resolve stops the
// apply (earlier operations stay applied).
bool objUpdateApplyOperations(Container *container, struct ObjectPathOperation **operations);
// The same index upkeep for callers that apply operations themselves:
// remove takes the element out of every affected index and keeps those
// write-locked; insert puts it back and unlocks. Always paired, with the
// same operations; pathList (may be null) carries the resolved paths.
bool objUpdateIndexRemove(Container *container, struct ObjectPathOperation **operations, struct ObjectPath ***pathList);
bool objUpdateIndexInsert(Container *container, struct ObjectPathOperation **operations, struct ObjectPath ***pathList);
// Offers each operation to the global records, then the schema's, in
// registration order: a record takes it when its when matches, its pattern
// matches the path (case ignored, '/' and '\' alike, '*' any run) and its
// filter agrees; once records are called once per notification, batched
// records are called at the end with all they took (one batch per
// callback function). False for a null or detached container or null
// operations.
bool objContainerCommitNotify(Container *container, struct ObjectPathOperation **operations, int when);
void objRegisterCommitCallback(int containerType, ContainerCommitCallback callback, const char *pathPattern, int once,
	int batched, int when, ContainerCommitFilter filter);
void objRegisterGlobalCommitCallback(ContainerCommitCallback callback, const char *pathPattern, int once, int when);

// Unloads a container that moved to the cached-delete list, unless an index
// of that list holds its struct (a header store's indices hold headers).
void objContainerUnloadForDelete(ContainerStore *store, Container *container);

// ---- store indices -----------------------------------------------------------------------

// The container's element (its header in USE_HEADERS stores, else its
// struct) into or out of every index of the live (deleted: the
// cached-delete) list, each under its write lock.
void objStoreIndicesInsert(ContainerStore *store, Container *container, int deleted);
void objStoreIndicesRemove(ContainerStore *store, Container *container, int deleted);
// Empties every index of the store.
void objStoreIndicesClear(ContainerStore *store);
void *objContainerIndexElement(ContainerStore *store, Container *container);
// The getters' unpack of a found container: the struct from the packed text
// (the text kept when the store keeps file data and KeepFileDataOnUnpack is
// set), its processor cycles counted for the type and reported through
// verbose_printf with the caller's file and line.
void objContainerUnpackForGet(ContainerStore *store, Container *container, int deleted, int unpack, int needFileData,
	const char *file, int line);

// An index over the live (deleted: the cached-delete) containers by the path
// texts (ended by NULL), order 7; it starts empty.
struct ObjectIndex *objStoreAddIndex(ContainerStore *store, const char *path, ...);
struct ObjectIndex *objStoreAddDeletedIndex(ContainerStore *store, const char *path, ...);
// The first index whose first column's path text is name (case ignored).
struct ObjectIndex *objStoreFindIndex(ContainerStore *store, const char *name);
// The struct of an index element: in USE_HEADERS stores the container of
// the header (unpacked; null when gone), else the element itself.
void *objIndexElementStruct(ContainerStore *store, void *element);
void *objStoreIndexIteratorNext(ContainerStore *store, struct ObjectIndexIterator *iterator);
void *objStoreIndexIteratorNextMatch(ContainerStore *store, struct ObjectIndexIterator *iterator,
	struct ObjectIndexKey *key, int relation);
bool objStoreIndexGetNth(ContainerStore *store, struct ObjectIndex *index, struct ObjectIndexKey *key, int64_t n,
	void **structOut);

// ---- saving --------------------------------------------------------------------------------

// Installed by the save side: called before a container with a pending save
// (savedUpdate) is modified or destroyed (null: nothing is pending ever).
extern void (*gObjHandleUpdateDuringSave)(Container *container);

#ifdef __cplusplus
}
#endif
