// Object container database: the container store, container queries and
// non-blocking walks.
//
// Minimal: one store per type holds its live containers, found by id and
// walked in order; containers are never packed (no headers, no file data),
// and the object and store locks, the cached-delete list, indices and
// removal come later behind these names. Ids follow the process's base and
// maximum (SetBaseContainerIDs).
// The per-frame slice of the non-blocking iterators is empty until the
// walks come. The registries of removed and modified containers are their
// lock and pools.
#pragma once

#include <stdint.h>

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
	struct {
		int containerType; // GlobalType
		uint32_t containerID;
	} conRef;             // laid out as a ContainerRef
	Container *container; // not a field of the table
} TrackedContainer;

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
	struct ContainerSchema *schema;
	volatile uint32_t lastContainerID;
	struct StashTableImp *idToIndex; // id -> position in containers
	int ownedCount;
	int containerCount;
	ContainerStoreCallback addCallback;
	ContainerStoreCallback removeCallback;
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
// Adds a live container under its present id (the struct's key), or under
// id, or a new id when both are 0; false when the id is taken or the
// container has id 0 and another was asked for. The cached-delete list
// (asDeleted) does not exist yet: asking for it fails.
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

// The live container, or null. Containers are never packed yet, so unpack
// and needFileData change nothing. With lock and object locks on, the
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
// list, empty for now), a new EArray of ints the caller destroys; null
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

// A walk over the live containers of one type in store order.
typedef struct ContainerStoreIterator {
	ContainerStore *store;
	int index;
} ContainerStoreIterator;
// False when the type has no store (the walk then gives nothing).
int objStoreIterInit(int containerType, ContainerStoreIterator *iterator, int holdLock, int readMode);
// The next container, or null at the end.
Container *objStoreIterNext(ContainerStoreIterator *iterator, int lockHeld, int readMode);
// Releases a lock the walk holds (none while locks are off).
void objStoreIterDone(ContainerStoreIterator *iterator);

// One slice of the non-blocking container walks (the library tick).
void objNonBlockingIteratorsTick(void);

struct ParseTable;
// The object database's root-path resolver: the root name a global type
// with a container schema, the key a decimal container id. 0 when the name
// or key is null or empty, the name is no global type or the type has no
// schema; 1 when the type has no container or no object of that id; 2 with
// (the object's table, the object, -1).
int objContainerRootPathLookup(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut);

#ifdef __cplusplus
}
#endif
