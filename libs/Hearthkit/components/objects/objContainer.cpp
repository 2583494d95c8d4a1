// The container store: lists, ids, locks, adds, lookups, removal, the
// cached-delete list and the registries (see objContainer.h).
#include <windows.h>

#include "objContainer.h"

#include <stdlib.h>
#include <string.h>

#include "GenericWorkerThread.h"
#include "GlobalTypes.h"
#include "array.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "logging.h"
#include "objContainerIO.h"
#include "eventlocks.h"
#include "memtrack.h"
#include "objSchema.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "tokenstore.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utils.h"

AUTO_MEMBUDGET("GameSystems");

TSMP_DEFINE(Container);
TSMP_DEFINE(TrackedContainer);
// Gates the real locking in listLock and listUnlock and in the registry enter and leave calls. It
// must not change between a lock and its matching unlock, or one half of the pair would be
// skipped.
int gContainerLocksOn;
static int sObjectLocksOn;
static volatile LONG sHeldStoreLocks;

void objSetStoreLocksEnabled(int on)
{
	gContainerLocksOn = on;
}

void objSetObjectLocksEnabled(int on)
{
	sObjectLocksOn = on;
}

// The count is summed over the whole process, so a nonzero answer does not mean that the calling
// thread holds a lock.
int objHeldStoreLockCount(void)
{
	return (int)sHeldStoreLocks;
}

// The store's list locks (its containers, its deleted containers): counted
// as held always, taken only while store locks are on.
static void listLock(RWLock *lock, bool write)
{
	// Counted before the lock is taken, so a thread that is still waiting for it already shows in
	// the count.
	InterlockedIncrement(&sHeldStoreLocks);
	if (gContainerLocksOn && lock) {
		if (write)
			rwlWriteLock(lock, 0);
		else
			rwlReadLock(lock);
	}
}

static void listUnlock(RWLock *lock, bool write)
{
	if (gContainerLocksOn && lock) {
		if (write)
			rwlWriteUnlock(lock);
		else
			rwlReadUnlock(lock);
	}
	// Lowered only after the release, so the count does not drop while the lock is still held.
	InterlockedDecrement(&sHeldStoreLocks);
}

// Each of these calls must be closed by the Done of the same list and mode. listUnlock releases by
// the mode it is told and keeps no record of how the lock was taken.
static void storeRead(ContainerStore *store) { listLock(store->lock, false); }
static void storeReadDone(ContainerStore *store) { listUnlock(store->lock, false); }
static void storeWrite(ContainerStore *store) { listLock(store->lock, true); }
static void storeWriteDone(ContainerStore *store) { listUnlock(store->lock, true); }
static void deletedRead(ContainerStore *store) { listLock(store->deletedLock, false); }
static void deletedReadDone(ContainerStore *store) { listUnlock(store->deletedLock, false); }
static void deletedWrite(ContainerStore *store) { listLock(store->deletedLock, true); }
static void deletedWriteDone(ContainerStore *store) { listUnlock(store->deletedLock, true); }

static CRITICAL_SECTION sRegistryCritSec;
static volatile LONG sRegistryReady;

void objContainerRegistryInit(void)
{
	// The exchange returns the old value, so only the first caller sees 0 and goes on. A second
	// pass would initialise the critical section again and fail the assert on the pool.
	if (InterlockedCompareExchange(&sRegistryReady, 1, 0) != 0)
		return; // a second start-up run
	InitializeCriticalSection(&sRegistryCritSec);
	assertmsg(!tsmp_TrackedContainer.structSize, "TSMP_CREATE called twice");
	TSMP_CREATE(TrackedContainer, 256);
}
AUTO_RUN_FIRST(objContainerRegistryInit, 55);

void objContainerInitPool(void)
{
	TSMP_CREATE(Container, 256);
}
AUTO_RUN(objContainerInitPool, 640);

ThreadSafeMemoryPool *objContainerPool(void)
{
	return &tsmp_Container;
}

ThreadSafeMemoryPool *objTrackedContainerPool(void)
{
	return &tsmp_TrackedContainer;
}

// Guards the removed, modified and invalid lists. It does nothing while store locks are off or
// before objContainerRegistryInit has run.
void objContainerRegistryEnter(void)
{
	if (gContainerLocksOn && sRegistryReady)
		EnterCriticalSection(&sRegistryCritSec);
}

void objContainerRegistryLeave(void)
{
	if (gContainerLocksOn && sRegistryReady)
		LeaveCriticalSection(&sRegistryCritSec);
}

// ---- the store -------------------------------------------------------------------------

static ContainerStore *sStores[GLOBALTYPE_MAXTYPES];
static CRITICAL_SECTION sCreateStoreCS; // "gCreateContainerStoreCS"
// Goes from 0 (untouched) to 1 (one thread is initialising the section) to 2 (the section may be
// entered).
static volatile LONG sCreateStoreCSReady;

static void enterCreateStore(void)
{
	// The section is made on first use. The one thread that moves the flag from 0 to 1 does the
	// initialising; the others get 1 or 2 back and fall through to the wait.
	if (InterlockedCompareExchange(&sCreateStoreCSReady, 1, 0) == 0) {
		InitializeCriticalSection(&sCreateStoreCS);
		InterlockedExchange(&sCreateStoreCSReady, 2);
	}
	// Without this wait, a thread that lost the race could enter a section that is still being
	// initialised.
	while (sCreateStoreCSReady != 2)
		Sleep(0);
	EnterCriticalSection(&sCreateStoreCS);
}

// Keeps one store per container type. A second call for the same type returns the existing store
// and ignores its other arguments. A missing schema, or a type outside 1 to GLOBALTYPE_MAXTYPES -
// 1, gives null.
ContainerStore *objCreateContainerStore(struct ContainerSchema *schema, StashTable headerFieldNames,
	int initialSize, int keepFileData, int creationValue, int noIdLimits)
{
	if (!schema || schema->containerType <= 0 || schema->containerType >= GLOBALTYPE_MAXTYPES)
		return NULL;
	enterCreateStore();
	ContainerStore *store = sStores[schema->containerType];
	if (!store) {
		// Zeroed memory matters here: the container lists, the callbacks, the object lock table
		// and the delete heap all start out null and are filled or built later, on first use.
		store = (ContainerStore *)memTrackCalloc(1, sizeof(*store), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		store->schema = schema;
		store->lock = rwlCreate();
		store->deletedLock = rwlCreate();
		int slots = initialSize > 0 ? initialSize : 8;
		store->idToIndex = stashTableCreateInt(slots);
		store->deletedIdToIndex = stashTableCreateInt(slots);
		store->deletedEntries = stashTableCreateInt(slots);
		store->creationValue = creationValue;
		store->headerFieldNames = headerFieldNames;
		// Passing headerFieldNames is what turns header mode on; there is no separate switch for
		// it.
		store->flags = (headerFieldNames ? OBJ_STORE_USE_HEADERS : 0) | (keepFileData ? OBJ_STORE_KEEP_FILE_DATA : 0) |
			(noIdLimits ? OBJ_STORE_NO_ID_LIMITS : 0);
		// Published last, because objFindContainerStore reads this slot without entering the
		// critical section and must not be handed a half-built store.
		sStores[schema->containerType] = store;
	}
	LeaveCriticalSection(&sCreateStoreCS);
	return store;
}

ContainerStore *objFindContainerStore(int containerType)
{
	return containerType > 0 && containerType < GLOBALTYPE_MAXTYPES ? sStores[containerType] : NULL;
}

// Builds a missing store from its schema, with room for 1024 ids, no headers and the id limits in
// force. Two threads that both miss here are settled inside objCreateContainerStore, which gives
// both the same store.
ContainerStore *objGetOrCreateContainerStore(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (store)
		return store;
	ContainerSchema *schema = objFindContainerSchema(containerType);
	return schema ? objCreateContainerStore(schema, NULL, 1024, 0, 0, 0) : NULL;
}

// Creates the store if needed, so a callback can be set before the first container of the type
// arrives. A store holds one add callback, and a later call replaces it.
void objStoreSetAddCallback(int containerType, ContainerStoreCallback callback)
{
	if (ContainerStore *store = objGetOrCreateContainerStore(containerType))
		store->addCallback = callback;
}

// The callback gets a null container and just the data pointer. It runs while the write lock of
// the list concerned is held and before the container is disposed of.
void objStoreSetRemoveCallback(int containerType, ContainerStoreCallback callback)
{
	if (ContainerStore *store = objGetOrCreateContainerStore(containerType))
		store->removeCallback = callback;
}

// Called once the container is in the deleted list and its indices, but before any unload, so the
// callback can still see data that was unpacked.
void objStoreSetDeleteCallback(int containerType, ContainerStoreCallback callback)
{
	if (ContainerStore *store = objGetOrCreateContainerStore(containerType))
		store->deleteCallback = callback;
}

// Called after the container is back in the live list and its indices.
void objStoreSetUndeleteCallback(int containerType, ContainerStoreCallback callback)
{
	if (ContainerStore *store = objGetOrCreateContainerStore(containerType))
		store->undeleteCallback = callback;
}

void objStoreSetKeepDeleted(ContainerStore *store, int on)
{
	if (!store)
		return;
	if (on)
		store->flags |= OBJ_STORE_KEEP_DELETED;
	else
		store->flags &= ~OBJ_STORE_KEEP_DELETED;
}

// Affects objAddToContainerStore only; moving a container to or from the deleted list still
// updates the indices.
void objStoreSetNoIndexOnAdd(ContainerStore *store)
{
	if (store)
		store->flags |= OBJ_STORE_NO_INDEX_ON_ADD;
}

// Unlike objGetOrCreateContainerStore, this never builds a store, so a type that has a schema but
// no store yet is reported as an error too.
ContainerStore *objGetContainerStoreOrError(int containerType)
{
	ContainerStore *store = objFindContainerSchema(containerType) ? objFindContainerStore(containerType) : NULL;
	if (!store)
		Errorf(1, __FILE__, __LINE__, "Invalid container type: %d", containerType);
	return store;
}

// ---- ids -------------------------------------------------------------------------------

int ContainerIDAlertThrottleTimeSeconds = 86400;
AUTO_CMD_INT(ContainerIDAlertThrottleTimeSeconds, ContainerIDAlertThrottleTimeSeconds);
uint8_t AllowChangeOfBaseContainerID;
AUTO_CMD_INT(AllowChangeOfBaseContainerID, AllowChangeOfBaseContainerID) ACMD_FLAGS(0x2) ACMD_CATEGORY(objectdb);

// Zero in any of these means that the bound or threshold is not set.
static uint32_t sBaseContainerID, sMaxContainerID, sIDAlertThreshold;
static volatile LONG sBaseContainerIDsSet;
static EventFloodDetector *sIDAlertDetectors[GLOBALTYPE_MAXTYPES];

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x14) ACMD_EXTERN_C;
void SetBaseContainerIDs(int baseContainerID, int maxContainerID)
{
	if (InterlockedCompareExchange(&sBaseContainerIDsSet, 1, 0) != 0)
		return; // the first call holds for the process
	uint32_t base = (uint32_t)baseContainerID, max = (uint32_t)maxContainerID;
	// Zero is accepted for either end as "no bound"; when both are given, the maximum must lie
	// above the base.
	if (!HK_CHECK(!base || !max || max > base, "!baseContainerID || !maxContainerID || maxContainerID > baseContainerID",
			NULL))
		return;
	sBaseContainerID = base;
	sMaxContainerID = max;
	// The alert starts three quarters of the way through the range. Base 1000 and maximum 9000
	// give 1000 + 3 * 2000 = 7000. Dividing before multiplying keeps large ranges from overflowing
	// 32 bits.
	if (max)
		sIDAlertThreshold = base + 3 * ((max - base) / 4);
}

// Stored in seconds: 24 hours give 86400, the default.
void objSetContainerIDAlertThrottleHours(int hours)
{
	ContainerIDAlertThrottleTimeSeconds = hours * 3600;
}

uint32_t objGetBaseContainerID(void)
{
	return sBaseContainerID;
}

uint32_t objGetMaxContainerID(void)
{
	return sMaxContainerID;
}

// Raises the store's last id to at least id.
static void raiseLastID(ContainerStore *store, uint32_t id)
{
	// Tries again when another thread changed the value between the read and the exchange. A value
	// that is already high enough ends the loop, so the last id is never lowered here.
	for (;;) {
		uint32_t last = store->lastContainerID;
		if (last >= id ||
			(uint32_t)InterlockedCompareExchange((volatile LONG *)&store->lastContainerID, (LONG)id, (LONG)last) == last)
			return;
	}
}

static void containerIDAlert(int containerType)
{
	if (containerType <= 0 || containerType >= GLOBALTYPE_MAXTYPES)
		return;
	// A zero or negative setting becomes a window of 0.
	uint32_t window = (uint32_t)(ContainerIDAlertThrottleTimeSeconds > 0 ? ContainerIDAlertThrottleTimeSeconds : 0);
	// The window is fixed when the type's detector is made at its first alert; a later change of
	// the setting does not reach a detector that already exists.
	if (!sIDAlertDetectors[containerType])
		sIDAlertDetectors[containerType] = EventFloodDetectorCreate(1, window, window);
	if (EventFloodDetectorCheck(sIDAlertDetectors[containerType], timeSecondsSince2000()) != 0)
		return;
	ErrorOrCriticalAlert("OBJECTDB.CONTAINERIDLIMIT", __FILE__, __LINE__,
		"Container type %s is within 25%% of the maximum id available. If we run out of id space, the shard will go down.",
		GlobalTypeToName((GlobalType)containerType));
}

uint32_t objGetNewContainerID(ContainerStore *store)
{
	if (!store)
		return 0;
	bool limited = !(store->flags & OBJ_STORE_NO_ID_LIMITS);
	// Lifts the counter to the base first, so with base 1000 and a fresh store the first id handed
	// out is 1001.
	if (limited && sBaseContainerID)
		raiseLastID(store, sBaseContainerID);
	// The increment is atomic and returns the new value, so two threads asking at once get
	// different ids without a store lock.
	uint32_t id = (uint32_t)InterlockedIncrement((volatile LONG *)&store->lastContainerID);
	if (!limited)
		return id;
	int type = store->schema ? store->schema->containerType : 0;
	if (sIDAlertThreshold && id >= sIDAlertThreshold)
		containerIDAlert(type);
	// Reaching the maximum already counts as running out: with a maximum of 9000, id 8999 is the
	// last one given out without the fatal error.
	if (sMaxContainerID && id >= sMaxContainerID)
		FatalErrorf("We have run out of ids for %s. This is a seriously fatal problem.", GlobalTypeToName((GlobalType)type));
	return id;
}

// Both ends are inclusive. With no maximum set, or for a store without id limits, every id is in
// range.
int objContainerIDInRange(ContainerStore *store, uint32_t id)
{
	if (!store || (store->flags & OBJ_STORE_NO_ID_LIMITS) || !sMaxContainerID)
		return 1;
	return id >= sBaseContainerID && id <= sMaxContainerID;
}

// A negative answer means that there is no key to read or write; callers test for it before
// touching the struct.
static int keyColumn(const Container *container)
{
	return container->schema ? ParserGetTableKeyColumn(container->schema->classParseTable) : -1;
}

// Writes the id to the struct's key field as well as to the record, because presentID trusts the
// struct's key over the id it is given. Without a key column neither is changed and the result is
// 0.
int objSetNewContainerID(Container *container, uint32_t id)
{
	int column = container ? keyColumn(container) : -1;
	if (column < 0)
		return 0;
	// A packed container has no struct to write to, so only the record gets the id.
	if (container->containerData) {
		int err = 0;
		TokenStoreSetIntAuto(container->schema->classParseTable, column, container->containerData, 0, (int64_t)id,
			&err, NULL);
	}
	container->containerID = id;
	return 1;
}

// The id the container carries: its header's, its struct's key, else the
// given one.
static uint32_t presentID(const Container *container, uint32_t id)
{
	if (container->header)
		return (uint32_t)container->header->containerId;
	int column = keyColumn(container);
	// A key of 0 in the struct is returned as 0 and not replaced by the given id;
	// objAddToContainerStore relies on that to spot a mismatch.
	if (container->containerData && column >= 0) {
		int err = 0;
		return (uint32_t)TokenStoreGetIntAuto(container->schema->classParseTable, column, container->containerData, 0,
			&err);
	}
	return id;
}

// The caller holds the store's lock, for reading at least. Id 0 never matches.
static Container *findLive(ContainerStore *store, uint32_t id)
{
	int index = -1;
	if (!store || !id || !stashIntFindInt(store->idToIndex, (int)id, &index))
		return NULL;
	return index >= 0 && index < eaSize(&store->containers) ? store->containers[index] : NULL;
}

// Same lookup in the deleted list; here the caller holds deletedLock instead.
static Container *findDeleted(ContainerStore *store, uint32_t id)
{
	int index = -1;
	if (!store || !id || !store->deletedIdToIndex || !stashIntFindInt(store->deletedIdToIndex, (int)id, &index))
		return NULL;
	return index >= 0 && index < eaSize(&store->deletedContainers) ? store->deletedContainers[index] : NULL;
}

// Takes the id out of a list: the last element moves into its place and its
// position is corrected.
static void takeFromList(Container ***list, StashTable idToIndex, uint32_t id)
{
	// The caller holds the list's write lock. List order is not kept: taking id 5 out of 5, 7, 9
	// moves 9 into position 0 and leaves 9, 7.
	int index = -1;
	if (!stashIntRemoveInt(idToIndex, (int)id, &index) || index < 0 || index >= eaSize(list))
		return;
	int last = eaSize(list) - 1;
	if (index != last) {
		Container *moved = (*list)[last];
		(*list)[index] = moved;
		// The moved id already has an entry with its old position, which must be overwritten, or
		// later lookups would point past the end of the shortened list.
		stashIntAddInt(idToIndex, (int)moved->containerID, index, true);
	}
	eaSetSize(list, last);
}

// ---- the expiry heap --------------------------------------------------------------------

int CachedDeleteTimeout = 691200;
// In seconds: 691200 is eight days. Entries store their delete time and not their expiry, so a
// change also applies to entries already waiting, unless they have an expiry callback.
AUTO_CMD_INT(CachedDeleteTimeout, CachedDeleteTimeout) ACMD_FLAGS(0x16)
	ACMD_COMMENT("Sets how long to keep deleted characters in the cache.\n");
int UnloadOnCachedDelete = 1;
AUTO_CMD_INT(UnloadOnCachedDelete, UnloadOnCachedDelete) ACMD_FLAGS(0x2) ACMD_CATEGORY(debug);

int objGetCachedDeleteTimeout(void)
{
	return CachedDeleteTimeout;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(objectdb) ACMD_EXTERN_C;
void SetCachedDeleteTimeout(int timeout)
{
	CachedDeleteTimeout = timeout;
}

// An entry's own callback takes the place of the general timeout. Without one, a delete time of
// 1000 and the default timeout give 692200.
uint32_t objCachedDeleteExpiry(const CachedDeleteEntry *entry)
{
	if (!entry)
		return 0;
	if (entry->expiryCallback)
		return entry->expiryCallback((CachedDeleteEntry *)entry);
	return entry->deleteTime + (uint32_t)CachedDeleteTimeout;
}

// The entry that expires first orders last, so it sits at the top.
static int compareExpiry(const void *a, const void *b)
{
	// Expiry is worked out afresh at every comparison, so expiry callbacks must keep the relative
	// order of waiting entries steady, or the heap order no longer holds.
	uint32_t x = objCachedDeleteExpiry((const CachedDeleteEntry *)a);
	uint32_t y = objCachedDeleteExpiry((const CachedDeleteEntry *)b);
	// Compared rather than subtracted, since the difference of two unsigned times need not fit an
	// int. With x = 100 and y = 200 the answer is 1, which ranks the earlier expiry higher.
	return x > y ? -1 : x < y ? 1 : 0;
}

// The heap reports each element's new place through this, which lets freeDeleteEntry remove an
// entry without searching for it.
static void setHeapPosition(void *element, int position)
{
	((CachedDeleteEntry *)element)->heapPosition = position;
}

// The caller holds the deleted list's write lock, and the container must already have its final
// id, because the entry is filed under it.
static void addDeleteEntry(ContainerStore *store, Container *container, uint32_t deleteTime)
{
	CachedDeleteEntry *entry = (CachedDeleteEntry *)memTrackCalloc(1, sizeof(*entry), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	entry->deleteTime = deleteTime;
	entry->containerID = container->containerID;
	// The callback is copied into the entry, so an entry keeps the one that was set when it was
	// queued.
	entry->expiryCallback = store->deleteExpiryCallback;
	entry->info = store->deleteInfoCallback ? store->deleteInfoCallback(container) : 0;
	// The table and the heap point at the same allocation; freeDeleteEntry has to take it out of
	// both.
	stashIntAddPointer(store->deletedEntries, (int)entry->containerID, entry, true);
	if (!store->deleteHeap) {
		store->deleteHeap = arrayCreate();
		arrayInit(store->deleteHeap, isProductionMode() ? 10000 : 10);
	}
	arrayHeapInsert(store->deleteHeap, entry, compareExpiry, setHeapPosition);
}

// Needs the deleted list's write lock. An id without an entry is ignored. The entry leaves the
// table and the heap before it is freed, so neither keeps a dangling pointer.
static void freeDeleteEntry(ContainerStore *store, uint32_t id)
{
	void *found = NULL;
	if (!stashIntRemovePointer(store->deletedEntries, (int)id, &found) || !found)
		return;
	CachedDeleteEntry *entry = (CachedDeleteEntry *)found;
	if (store->deleteHeap)
		arrayHeapRemove(store->deleteHeap, entry->heapPosition, compareExpiry, setHeapPosition);
	memTrackFree(entry, MEMTRACK_BLOCK_ORDINARY);
}

// Takes no lock itself. The pointer is good only while the entry stays queued, so hold the deleted
// list's lock while using it, as objGetContainerDeleteTime does.
CachedDeleteEntry *objGetCachedDeleteEntry(ContainerStore *store, uint32_t id)
{
	void *found = NULL;
	if (!store || !store->deletedEntries || !stashIntFindPointer(store->deletedEntries, (int)id, &found))
		return NULL;
	return (CachedDeleteEntry *)found;
}

CachedDeleteEntry *objPeekFirstCachedDelete(ContainerStore *store)
{
	// The heap's elements start at slot 1, so a size of 1 still means that it is empty.
	if (!store || !store->deleteHeap || store->deleteHeap->size <= 1)
		return NULL;
	return (CachedDeleteEntry *)store->deleteHeap->storage[1];
}

void objClearCachedDeleteMark(ContainerStore *store, uint32_t id)
{
	if (CachedDeleteEntry *entry = objGetCachedDeleteEntry(store, id))
		entry->mark = 0;
}

uint32_t objGetContainerDeleteTime(int containerType, uint32_t id)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store)
		return 0;
	deletedRead(store);
	CachedDeleteEntry *entry = objGetCachedDeleteEntry(store, id);
	// The time is copied out under the lock, because the entry may be freed as soon as the lock is
	// released. 0 stands for no store or no entry.
	uint32_t time = entry ? entry->deleteTime : 0;
	deletedReadDone(store);
	return time;
}

// Settles the id, puts the container in its list, then runs callbacks and indexing. A nonzero
// asDeleted selects the deleted list and is itself the delete time. On a result of 0 the container
// was not taken and stays with the caller.
int objAddToContainerStore(ContainerStore *store, Container *container, uint32_t id, int markModified,
	uint32_t asDeleted)
{
	if (!store || !container)
		return 0;
	uint32_t present = presentID(container, id);
	// The container's own id wins over the argument. Key 42 is added as 42 whatever id says; key 0
	// with id 42 is refused; key 0 with id 0 gets a new id.
	if (!present && id)
		return 0;
	bool taken = false;
	if (present && asDeleted) {
		deletedRead(store);
		taken = findDeleted(store, present) != NULL;
		deletedReadDone(store);
	} else if (present) {
		storeRead(store);
		taken = findLive(store, present) != NULL;
		storeReadDone(store);
	}
	if (taken)
		return 0; // ids are unique per list
	id = present ? present : objGetNewContainerID(store);
	// An id outside the permitted range is still accepted but does not raise the counter;
	// otherwise one foreign high id would push later new ids out of the range.
	if (present && objContainerIDInRange(store, present))
		raiseLastID(store, present);
	// Has to come before the list insert: addDeleteEntry files its entry under containerID, and
	// takeFromList later reads the same field.
	objSetNewContainerID(container, id);
	container->containerType = store->schema->containerType;
	if (asDeleted) {
		deletedWrite(store);
		// The size before the push is the position that the push fills: with three entries in the
		// list, the id maps to 3.
		stashIntAddInt(store->deletedIdToIndex, (int)id, eaSize(&store->deletedContainers), true);
		eaPush(&store->deletedContainers, container);
		addDeleteEntry(store, container, asDeleted);
		store->deletedCount++;
		deletedWriteDone(store);
	} else {
		storeWrite(store);
		stashIntAddInt(store->idToIndex, (int)id, eaSize(&store->containers), true);
		eaPush(&store->containers, container);
		store->containerCount++;
		storeWriteDone(store);
	}
	// The list lock is already released here. The schema's callback runs before the header is
	// built and the indices are filled, so both take in any change it makes to the data.
	if (store->schema->addCallback)
		store->schema->addCallback(container, container->containerData);
	if ((store->flags & OBJ_STORE_USE_HEADERS) && !container->header && container->containerData)
		objBuildContainerHeader(container->containerData, &container->header, store->schema);
	if (markModified)
		objMarkContainerModified(container);
	if (store->addCallback)
		store->addCallback(container, container->containerData);
	// Comes last, so the indices see the data and the header as the callbacks left them.
	if (!(store->flags & OBJ_STORE_NO_INDEX_ON_ADD))
		objStoreIndicesInsert(store, container, asDeleted != 0);
	return 1;
}

// Wraps the given struct in a new record without copying it. On failure the record goes back to
// the pool, but the struct is not freed here.
Container *objAddExistingContainerToRepository(int containerType, uint32_t id, void *structptr)
{
	ContainerSchema *schema = objFindContainerSchema(containerType);
	if (!schema) {
		Errorf(1, __FILE__, __LINE__, "Invalid container type: %d", containerType);
		return NULL;
	}
	ContainerStore *store = objGetOrCreateContainerStore(containerType);
	if (!HK_CHECK(store, "store", NULL))
		return NULL;
	Container *container = TSMP_ALLOC(Container);
	// Memory from the pool may hold an earlier record's contents, and the code below relies on
	// null pointers and clear flags.
	memset(container, 0, sizeof(*container));
	container->schema = schema;
	container->containerType = containerType;
	container->containerData = structptr;
	// Containers added here are this program's, except in clone databases.
	GlobalType self = GetAppGlobalType();
	// Counts the container as owned before it is in the store, so the failure path below has to
	// take that count back.
	if (self != GLOBALTYPE_CLONEOBJECTDB && self != GLOBALTYPE_CLONEOFCLONE)
		objChangeContainerState(container, CONTAINERSTATE_OWNED, self, (int)GetAppGlobalID());
	if (!objAddToContainerStore(store, container, id, 1, 0)) {
		if (container->meta.containerState == CONTAINERSTATE_OWNED)
			store->ownedCount--;
		// A refused add returns before the id is written, and both the log line and the invalid
		// list need it.
		if (!container->containerID)
			container->containerID = presentID(container, id);
		log_printf(LOG_CONTAINER, "Failed to read container %s[%d]: Bad TextParser Data",
			GlobalTypeToName((GlobalType)containerType), (int)container->containerID);
		// The invalid list makes its own copy, so this record can be freed right after.
		objRegisterInvalidContainer(container);
		TSMP_FREE(Container, container);
		return NULL;
	}
	return container;
}

// ---- state -----------------------------------------------------------------------------

uint8_t CrashOnPlayerLeaveMap;
AUTO_CMD_INT(CrashOnPlayerLeaveMap, CrashOnPlayerLeaveMap) ACMD_FLAGS(0x2) ACMD_CATEGORY(debug);
int KeepFileDataOnUnpack = 1;
AUTO_CMD_INT(KeepFileDataOnUnpack, KeepFileDataOnUnpack) ACMD_FLAGS(0x2) ACMD_CATEGORY(debug);

static ContainerStateCallback sStateCallback;

void objSetContainerStateCallback(ContainerStateCallback callback)
{
	sStateCallback = callback;
}

int objChangeContainerState(Container *container, int state, int ownerType, int ownerID)
{
	if (!container)
		return 0;
	// A detached container belongs to no store, so only its meta changes: no count, no access
	// time, no callback.
	if (!(container->flags & CONTAINER_FLAG_DETACHED)) {
		ContainerStore *store = objFindContainerStore(container->containerType);
		if (!store)
			return 0;
		container->lastAccessTime = timeSecondsSince2000();
		int was = container->meta.containerState;
		// The count moves only when the state crosses into or out of owned; owned to owned leaves
		// it alone even if the owner changes.
		if (state == CONTAINERSTATE_OWNED && was != CONTAINERSTATE_OWNED)
			store->ownedCount++;
		else if (was == CONTAINERSTATE_OWNED && state != CONTAINERSTATE_OWNED)
			store->ownedCount--;
		// Runs before the meta is written, so the callback can compare the old state in the
		// container with the new one in its arguments.
		if (sStateCallback)
			sStateCallback(container, state, ownerType, ownerID);
	}
	container->meta.containerState = state;
	container->meta.containerOwnerType = ownerType;
	container->meta.containerOwnerID = ownerID;
	return 1;
}

// Leaves the state as it is, so neither the owned count nor the state callback is involved.
void objSetContainerOwner(Container *container, int ownerType, int ownerID)
{
	if (!container)
		return;
	container->meta.containerOwnerType = ownerType;
	container->meta.containerOwnerID = ownerID;
}

// ---- object locks ----------------------------------------------------------------------

ObjectLock *objGetContainerObjectLock(int containerType, uint32_t id)
{
	ContainerStore *store = objGetOrCreateContainerStore(containerType);
	if (!store) {
		assertmsgf(0, "Unable to find or create the container store for %s. This is probably due to a missing schema file.",
			GlobalTypeToName((GlobalType)containerType));
		return NULL;
	}
	void *found = NULL;
	storeRead(store);
	bool have = store->objectLocks && stashIntFindPointer(store->objectLocks, (int)id, &found);
	storeReadDone(store);
	if (have)
		return (ObjectLock *)found;
	storeWrite(store);
	if (!store->objectLocks)
		store->objectLocks = stashTableCreateInt(64);
	// Looked up again, because another thread may have made the lock after the read lock was
	// released. Two locks for one id would let two holders in at once.
	if (!stashIntFindPointer(store->objectLocks, (int)id, &found)) {
		ObjectLock *made = gwtObjectLockCreate(NULL);
		gwtObjectLockSetUserData(made, (uint32_t)containerType, id);
		stashIntAddPointer(store->objectLocks, (int)id, made, false);
		found = made;
	}
	storeWriteDone(store);
	return (ObjectLock *)found;
}

// With object locks off this returns null and creates nothing; the unlock functions accept that.
ObjectLock *objLockContainer(int containerType, uint32_t id)
{
	if (!sObjectLocksOn)
		return NULL;
	ObjectLock *lock = objGetContainerObjectLock(containerType, id);
	if (lock)
		gwtObjectLockAcquire(lock);
	return lock;
}

// The caller's pointer is cleared even with object locks off, so a repeated call does nothing.
void objUnlockContainerLock(ObjectLock **lock)
{
	if (!lock)
		return;
	if (sObjectLocksOn && *lock)
		gwtObjectLockRelease(*lock);
	*lock = NULL;
}

// Id 0, an unknown type and an unknown id all give null with no lock held. When lock is set, the
// caller ends its use with objUnlockContainer.
Container *objGetContainerEx_dbg(int containerType, uint32_t id, int unpack, int needFileData, int lock,
	const char *file, int line)
{
	ContainerStore *store = id ? objFindContainerStore(containerType) : NULL;
	if (!store)
		return NULL;
	// The object lock before the store lock.
	ObjectLock *held = lock ? objLockContainer(containerType, id) : NULL;
	storeRead(store);
	Container *container = findLive(store, id);
	storeReadDone(store);
	if (!container) {
		// The object lock was taken before anyone knew whether the container exists, so a miss has
		// to give it back.
		objUnlockContainerLock(&held);
		return NULL;
	}
	// Remembered in the container, since objUnlockContainer gets only the container and must find
	// the lock there.
	if (held)
		container->lock = held;
	// Unpacks only if something that was asked for is missing; a container already loaded is
	// returned straight away.
	if ((unpack && !container->containerData) || (needFileData && !container->fileData))
		objContainerUnpackForGet(store, container, 0, unpack, needFileData, file, line);
	return container;
}

void objUnlockContainer(Container **container)
{
	if (!container)
		return;
	if (sObjectLocksOn && *container) {
		if (HK_CHECK((*container)->lock, "lock", NULL)) {
			// The field is cleared before the release. Afterwards the next holder may store its
			// own lock there, and a late clear would wipe it.
			ObjectLock *lock = (*container)->lock;
			(*container)->lock = NULL;
			gwtObjectLockRelease(lock);
		}
	}
	*container = NULL;
}

int objContainerExists(int containerType, uint32_t id)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store)
		return 0;
	storeRead(store);
	bool found = findLive(store, id) != NULL;
	storeReadDone(store);
	return found;
}

int objCountTotalContainersWithType(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? store->containerCount : 0;
}

// Returns a snapshot that the caller frees with ea32Destroy. A missing store gives null.
uint32_t *GetContainerIDListFromStore(ContainerStore *store, int deleted)
{
	if (!store)
		return NULL;
	uint32_t *ids = NULL;
	ea32Create(&ids);
	if (deleted) {
		deletedRead(store);
		for (int i = 0; i < eaSize(&store->deletedContainers); i++)
			ea32Push(&ids, store->deletedContainers[i]->containerID);
		deletedReadDone(store);
	} else {
		storeRead(store);
		for (int i = 0; i < eaSize(&store->containers); i++)
			ea32Push(&ids, store->containers[i]->containerID);
		storeReadDone(store);
	}
	return ids;
}

uint32_t *objGetContainerIDList(int containerType, int deleted)
{
	return GetContainerIDListFromStore(objFindContainerStore(containerType), deleted);
}

// Walks a snapshot of the ids with no list lock held during the callback, so the callback may add
// or remove containers. Those added later are not visited. Each container's object lock is held
// for its callback when object locks are on.
void ForEachContainerOfTypeEx(int containerType, ContainerForEachCallback callback, ContainerContinueCheck continueCheck,
	void *userData, int unpack, int deleted)
{
	if (!HK_CHECK(callback, "forEachCallback", NULL))
		return;
	uint32_t *ids = objGetContainerIDList(containerType, deleted);
	for (int i = 0; i < ea32Size(&ids); i++) {
		if (continueCheck && !continueCheck(userData))
			break;
		Container *container = deleted ? objGetDeletedContainerEx(containerType, ids[i], unpack, 0, 1)
									   : objGetContainerEx(containerType, ids[i], unpack, 0, 1);
		if (!container)
			continue; // gone meanwhile
		callback(container, userData);
		objUnlockContainer(&container);
	}
	ea32Destroy(&ids);
}

void objForEachContainer(ContainerForEachCallback callback, ContainerContinueCheck continueCheck, void *userData,
	int unpack, int deleted)
{
	for (int type = 0; type < GLOBALTYPE_MAXTYPES; type++) {
		// The check is asked once per type here and again before each container. A stop inside one
		// type ends that type's walk, and this test then ends the rest.
		if (continueCheck && !continueCheck(userData))
			return;
		if (objFindContainerStore(type))
			ForEachContainerOfTypeEx(type, callback, continueCheck, userData, unpack, deleted);
	}
}

static void iterLock(ContainerStoreIterator *it)
{
	if (it->readMode)
		storeRead(it->store);
	else
		storeWrite(it->store);
}

static void iterUnlock(ContainerStoreIterator *it)
{
	if (it->readMode)
		storeReadDone(it->store);
	else
		storeWriteDone(it->store);
}

static void iterStart(ContainerStoreIterator *it, ContainerStore *store, int allTypes, int holdLock, int readMode)
{
	memset(it, 0, sizeof(*it));
	it->store = store;
	it->firstStore = store;
	it->allTypes = allTypes;
	it->readMode = readMode;
	// Without a store there is nothing to lock, so holding stays 0 and the iterator needs no
	// release.
	if (store && holdLock) {
		iterLock(it);
		it->holding = 1;
	}
}

// The first store after type (exclusive) with live containers, or null.
static ContainerStore *nextStoreAfter(int type)
{
	for (int t = type + 1; t < GLOBALTYPE_MAXTYPES; t++)
		if (sStores[t] && eaSize(&sStores[t]->containers))
			return sStores[t];
	return NULL;
}

int objStoreIterInit(int containerType, ContainerStoreIterator *iterator, int holdLock, int readMode)
{
	if (!iterator)
		return 0;
	iterStart(iterator, objFindContainerStore(containerType), 0, holdLock, readMode);
	return iterator->store != NULL;
}

int objStoreIterInitOnStore(ContainerStore *store, ContainerStoreIterator *iterator, int holdLock, int readMode)
{
	if (!iterator)
		return 0;
	iterStart(iterator, store, 0, holdLock, readMode);
	return store != NULL;
}

int objStoreIterInitAtID(int containerType, uint32_t id, ContainerStoreIterator *iterator, int holdLock, int readMode)
{
	if (!objStoreIterInit(containerType, iterator, holdLock, readMode))
		return 0;
	// The position is read under a lock either way: the walk's own if it holds one, else a brief
	// read lock.
	if (!iterator->holding)
		storeRead(iterator->store);
	int index = -1;
	bool found = stashIntFindInt(iterator->store->idToIndex, (int)id, &index);
	if (!iterator->holding)
		storeReadDone(iterator->store);
	// Gives back a lock that the start may have taken, so a failed start leaves nothing held.
	if (!found) {
		objStoreIterDone(iterator);
		return 0;
	}
	// iterStep reads the slot before it moves on, so the first step returns the container with
	// this id itself.
	iterator->index = index;
	return 1;
}

int objStoreIterInitAllTypes(ContainerStoreIterator *iterator, int holdLock, int readMode)
{
	if (!iterator)
		return 0;
	// Type 0 never has a store, so this begins at the lowest type with live containers.
	iterStart(iterator, nextStoreAfter(0), 1, holdLock, readMode);
	return iterator->store != NULL;
}

// Moves an all-types walk to the next store (with its held lock); false at
// the end.
static bool iterNextStore(ContainerStoreIterator *it)
{
	ContainerStore *next = it->allTypes ? nextStoreAfter(it->store->schema->containerType) : NULL;
	// The old store's lock goes before the next one is taken, so a walk holds one list lock at
	// most. At the end the store becomes null while holding stays set, which is why releases test
	// both.
	if (it->holding)
		iterUnlock(it);
	it->store = next;
	it->index = 0;
	if (next && it->holding)
		iterLock(it);
	return next != NULL;
}

// The next container across the walk's stores; null at the end (the walk
// is left as it is).
static Container *iterStep(ContainerStoreIterator *it)
{
	while (it->store) {
		// Without a held lock, each step locks just for its own read. The list can change in
		// between, and a removal moves the last entry into the gap, so use holdLock when the walk
		// must see every container.
		if (!it->holding)
			iterLock(it);
		Container *container = it->index < eaSize(&it->store->containers) ? it->store->containers[it->index++] : NULL;
		if (!it->holding)
			iterUnlock(it);
		if (container)
			return container;
		if (!iterNextStore(it))
			break;
	}
	return NULL;
}

// The mode chosen at the start governs the walk; the last two arguments are ignored. Reaching the
// end releases the lock and clears the iterator, but a caller that stops earlier has to call
// objStoreIterDone itself.
Container *objStoreIterNext(ContainerStoreIterator *iterator, int lockHeld, int readMode)
{
	(void)lockHeld, (void)readMode;
	if (!iterator)
		return NULL;
	Container *container = iterStep(iterator);
	if (!container)
		objStoreIterDone(iterator);
	return container;
}

// Makes up to two passes: unpacked containers first, then packed ones. With A loaded, B packed and
// C loaded, the order is A, C, B.
Container *objStoreIterNextLoadedFirst(ContainerStoreIterator *iterator, int lockHeld, int readMode)
{
	(void)lockHeld, (void)readMode;
	if (!iterator)
		return NULL;
	for (;;) {
		Container *container = iterStep(iterator);
		if (container) {
			bool packed = !container->containerData;
			if (!iterator->pass && packed) {
				// Noted so that the second pass is skipped when the first one met nothing packed.
				iterator->skippedPacked = 1;
				continue;
			}
			if (iterator->pass && !packed)
				continue;
			return container;
		}
		if (iterator->pass || !iterator->skippedPacked || !iterator->firstStore)
			break;
		// A second pass from the first store for the packed ones.
		if (iterator->holding && iterator->store)
			iterUnlock(iterator);
		// The first pass ended with a null store and its lock released, so the walk goes back to
		// where it began and locks that store again if it holds locks.
		iterator->store = iterator->firstStore;
		iterator->index = 0;
		iterator->pass = 1;
		if (iterator->holding)
			iterLock(iterator);
	}
	objStoreIterDone(iterator);
	return NULL;
}

void *objStoreIterNextLoadedFirstStruct(ContainerStoreIterator *iterator, int lockHeld, int readMode)
{
	Container *container = objStoreIterNextLoadedFirst(iterator, lockHeld, readMode);
	return container ? container->containerData : NULL;
}

// Releases a held lock and clears the iterator. A second call finds nothing held and changes
// nothing.
void objStoreIterDone(ContainerStoreIterator *iterator)
{
	if (!iterator)
		return;
	if (iterator->holding && iterator->store)
		iterUnlock(iterator);
	memset(iterator, 0, sizeof(*iterator));
}

// Returns 0 when the name gives no type with a schema or the key is empty, 1 when the type is
// known but the key leads to no data, and 2 when the data was found. The outputs are written only
// for 2.
int objContainerRootPathLookup(const char *name, const char *key, struct ParseTable **tableOut, void **structOut,
	int *indexOut)
{
	PERFINFO_AUTO_START("objContainerRootPathLookup");
	int answer = 0;
	GlobalType type = name && name[0] && key && key[0] ? NameToGlobalType(name) : GLOBALTYPE_NONE;
	ContainerSchema *schema = type != GLOBALTYPE_NONE ? objFindContainerSchema(type) : NULL;
	if (schema) {
		answer = 1;
		char *end = NULL;
		unsigned long id = strtoul(key, &end, 10);
		// The whole key must be a number: "12" finds container 12, while "12a" stops at the letter
		// and yields answer 1. No object lock is taken, so there is nothing to unlock.
		Container *container = end && !*end ? objGetContainerEx(type, (uint32_t)id, 1, 0, 0) : NULL;
		if (container && container->containerData) {
			if (tableOut)
				*tableOut = schema->classParseTable;
			if (structOut)
				*structOut = container->containerData;
			if (indexOut)
				*indexOut = -1;
			answer = 2;
		}
	}
	PERFINFO_AUTO_STOP();
	return answer;
}

// ---- the registries -------------------------------------------------------------------

// A list of tracked containers with its ref-to-position table.
typedef struct TrackedList {
	// An entry's index here must match its number in positions; trackedAppend and trackedRemove
	// keep the two in step.
	TrackedContainer **entries;
	StashTable positions; // ContainerRef -> position
} TrackedList;

static TrackedList sRemoved;
static TrackedList sModified[3]; // ENTITYPLAYER, ENTITYSAVEDPET, the rest
// Copies made by objRegisterInvalidContainer, at most one for each type and id.
static Container **sInvalid;

static TrackedList *modifiedListOf(int containerType)
{
	return &sModified[containerType == GLOBALTYPE_ENTITYPLAYER ? 0 : containerType == GLOBALTYPE_ENTITYSAVEDPET ? 1 : 2];
}

static ContainerRef refOf(const Container *container)
{
	ContainerRef ref;
	// The position table takes the whole struct as a fixed-size key, so stray bytes in any padding
	// would make equal refs differ.
	memset(&ref, 0, sizeof(ref));
	ref.containerType = (GlobalType)container->containerType;
	ref.containerID = container->containerID;
	return ref;
}

static bool trackedFind(TrackedList *list, const ContainerRef *ref, int *position)
{
	return list->positions && stashFindInt(list->positions, ref, position) && *position >= 0 &&
		*position < eaSize(&list->entries);
}

static void trackedAppend(TrackedList *list, TrackedContainer *entry)
{
	if (!list->positions)
		list->positions = stashTableCreateFixedSize(256, sizeof(ContainerRef));
	stashAddInt(list->positions, &entry->conRef, eaSize(&list->entries), true);
	eaPush(&list->entries, entry);
}

// Takes the ref out of the list (the last entry moves into its place) and
// frees its entry.
static void trackedRemove(TrackedList *list, const ContainerRef *ref)
{
	int position = -1;
	if (!trackedFind(list, ref, &position))
		return;
	// Dropped from the table before the entry is freed, because trackedAppend passed the entry's
	// own conRef as the key.
	stashRemoveInt(list->positions, ref, NULL);
	TrackedContainer *gone = list->entries[position];
	int last = eaSize(&list->entries) - 1;
	if (position != last) {
		TrackedContainer *moved = list->entries[last];
		list->entries[position] = moved;
		// The moved entry keeps its ref but has a new position, which replaces the old one in the
		// table.
		stashAddInt(list->positions, &moved->conRef, position, true);
	}
	eaSetSize(&list->entries, last);
	TSMP_FREE(TrackedContainer, gone);
}

static TrackedContainer *newTracked(const ContainerRef *ref, Container *container)
{
	TrackedContainer *entry = TSMP_ALLOC(TrackedContainer);
	memset(entry, 0, sizeof(*entry));
	entry->conRef = *ref;
	entry->container = container;
	return entry;
}

// Persisted types with a container source set are tracked.
static bool isTrackedType(int containerType)
{
	// For other types, or with no source path, marking does nothing and registering a removal
	// returns 0, so the removing code disposes of the container itself.
	return GlobalTypeSchemaType((GlobalType)containerType) == SCHEMATYPE_PERSISTED && gContainerSource.sourcePath;
}

void objMarkContainerModified(Container *container)
{
	// The flag makes repeated marks cheap: they return without entering the registry.
	if (!container || (container->flags & CONTAINER_FLAG_MODIFIED_TRACKED) || !isTrackedType(container->containerType))
		return;
	// Detached containers get the flag but no list entry.
	if (!(container->flags & CONTAINER_FLAG_DETACHED)) {
		ContainerRef ref = refOf(container);
		objContainerRegistryEnter();
		TrackedList *list = modifiedListOf(container->containerType);
		int position = -1;
		if (!trackedFind(list, &ref, &position))
			trackedAppend(list, newTracked(&ref, container));
		objContainerRegistryLeave();
	}
	container->flags |= CONTAINER_FLAG_MODIFIED_TRACKED;
}

// On 1 the registry takes over the container and the caller's pointer is set to null; on 0 the
// caller still has to deal with it.
int objRegisterRemovedContainer(Container **container, int force)
{
	if (!container || !*container || !isTrackedType((*container)->containerType))
		return 0;
	Container *c = *container;
	ContainerRef ref = refOf(c);
	int registered = 0;
	objContainerRegistryEnter();
	int position = -1;
	// A ref already listed with a container is refused unless force is set. With force another
	// entry is appended, and the table then points to the newest.
	bool held = trackedFind(&sRemoved, &ref, &position) && sRemoved.entries[position]->container;
	if (force || !held) {
		// A container that goes away is no longer listed as modified, so a ref does not wait in
		// both lists.
		trackedRemove(modifiedListOf(c->containerType), &ref);
		log_printf(LOG_CONTAINER, "Removing Container %s[%d]", GlobalTypeToName((GlobalType)c->containerType),
			(int)c->containerID);
		if (sObjectLocksOn && c->lock) {
			ObjectLock *lock = c->lock;
			c->lock = NULL;
			gwtObjectLockRelease(lock);
		}
		trackedAppend(&sRemoved, newTracked(&ref, c));
		*container = NULL;
		registered = 1;
	}
	objContainerRegistryLeave();
	return registered;
}

void objRegisterInvalidContainer(Container *container)
{
	if (!container)
		return;
	objContainerRegistryEnter();
	bool known = false;
	for (int i = 0; i < eaSize(&sInvalid) && !known; i++)
		known = sInvalid[i]->containerType == container->containerType &&
			sInvalid[i]->containerID == container->containerID;
	if (!known) {
		// A copy is kept, so the caller remains free to release its own container.
		Container *copy = objCopyContainer(container, 0, "Creating copy in objRegisterInvalidContainer");
		copy->flags &= ~CONTAINER_FLAG_DETACHED;
		eaPush(&sInvalid, copy);
	}
	objContainerRegistryLeave();
}

int objInvalidContainerCount(void)
{
	return eaSize(&sInvalid);
}

Container *objGetInvalidContainer(int index)
{
	return index >= 0 && index < eaSize(&sInvalid) ? sInvalid[index] : NULL;
}

// Takes the copy out of the list and hands it to the caller, who then owns it. Null when no such
// container was registered.
Container *objTakeInvalidContainer(int containerType, uint32_t id)
{
	Container *taken = NULL;
	objContainerRegistryEnter();
	for (int i = eaSize(&sInvalid) - 1; i >= 0 && !taken; i--)
		if (sInvalid[i]->containerType == containerType && sInvalid[i]->containerID == id)
			taken = (Container *)eaRemove(&sInvalid, i);
	objContainerRegistryLeave();
	return taken;
}

// This is the registry's own array, not a copy, and it is read without the registry lock; later
// registrations change it. Use the Take functions to get a list of one's own.
TrackedContainer **objRemovedContainers(void)
{
	return sRemoved.entries;
}

TrackedContainer **objModifiedContainers(int containerType)
{
	return modifiedListOf(containerType)->entries;
}

static TrackedContainer **takeList(TrackedList *list)
{
	objContainerRegistryEnter();
	// The whole array changes hands under the lock, so no entry is lost or handed out twice. The
	// positions are cleared because they refer to the array just given away; the next append
	// starts again at 0.
	TrackedContainer **entries = list->entries;
	list->entries = NULL;
	if (list->positions)
		stashTableClear(list->positions);
	objContainerRegistryLeave();
	return entries;
}

TrackedContainer **objTakeRemovedContainers(void)
{
	return takeList(&sRemoved);
}

TrackedContainer **objTakeModifiedContainers(int containerType)
{
	return takeList(modifiedListOf(containerType));
}

// ---- removal and the cached-delete list -------------------------------------------------

// After a removal: registered when asked; a record whose object lock another
// caller holds is left to it, the rest destroyed.
static void disposeRemoved(Container *container, int registerRemoved, int force)
{
	// Success sets the local pointer to null: the registry now owns the container and nothing is
	// left to dispose of.
	if (registerRemoved)
		objRegisterRemovedContainer(&container, force);
	if (!container)
		return;
	if (sObjectLocksOn && container->lock) {
		ObjectLock *lock = container->lock;
		container->lock = NULL;
		gwtObjectLockRelease(lock);
		return;
	}
	objDestroyContainer(container, __FILE__, __LINE__);
}

int objRemoveFromContainerStoreEx(ContainerStore *store, uint32_t id, int registerRemoved, int force)
{
	if (!HK_CHECK(store, "store", NULL))
		return 0;
	storeWrite(store);
	Container *container = findLive(store, id);
	if (!container) {
		storeWriteDone(store);
		return 0;
	}
	// The indices are updated first, while the container's data is still there; disposeRemoved
	// below may destroy it.
	objStoreIndicesRemove(store, container, 0);
	takeFromList(&store->containers, store->idToIndex, id);
	if (container->meta.containerState == CONTAINERSTATE_OWNED)
		store->ownedCount--;
	if (store->removeCallback)
		store->removeCallback(NULL, container->containerData);
	disposeRemoved(container, registerRemoved, force);
	store->containerCount--;
	storeWriteDone(store);
	return 1;
}

int objRemoveFromContainerStore(ContainerStore *store, uint32_t id)
{
	return objRemoveFromContainerStoreEx(store, id, 1, 0);
}

int objRemoveFromContainerStoreByType(int containerType, uint32_t id, int registerRemoved, int force)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? objRemoveFromContainerStoreEx(store, id, registerRemoved, force) : 0;
}

// Takes the first container again and again until the list is empty. The read lock is released
// before each removal, which needs the write lock. A failed removal ends the loop, so it cannot
// spin on one id.
void objRemoveAllContainersOfType(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	while (store) {
		storeRead(store);
		uint32_t id = eaSize(&store->containers) ? store->containers[0]->containerID : 0;
		storeReadDone(store);
		if (!id || !objRemoveFromContainerStoreEx(store, id, 1, 1))
			return;
	}
}

// Works as for live containers but under deletedLock, and it leaves ownedCount alone, because the
// move to the deleted list already lowered it.
int objRemoveFromDeletedContainersEx(ContainerStore *store, uint32_t id, int registerRemoved, int force)
{
	if (!HK_CHECK(store, "store", NULL))
		return 0;
	deletedWrite(store);
	Container *container = findDeleted(store, id);
	if (!container) {
		deletedWriteDone(store);
		return 0;
	}
	objStoreIndicesRemove(store, container, 1);
	takeFromList(&store->deletedContainers, store->deletedIdToIndex, id);
	// Done along with the list removal, or the heap would go on offering an id that is no longer
	// in the deleted list.
	freeDeleteEntry(store, id);
	if (store->removeCallback)
		store->removeCallback(NULL, container->containerData);
	disposeRemoved(container, registerRemoved, force);
	store->deletedCount--;
	deletedWriteDone(store);
	return 1;
}

int objRemoveFromDeletedContainers(ContainerStore *store, uint32_t id)
{
	return objRemoveFromDeletedContainersEx(store, id, 1, 0);
}

int objRemoveFromDeletedContainersByType(int containerType, uint32_t id, int registerRemoved, int force)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? objRemoveFromDeletedContainersEx(store, id, registerRemoved, force) : 0;
}

void objRemoveAllContainers(void)
{
	for (int type = 1; type < GLOBALTYPE_MAXTYPES; type++) {
		ContainerStore *store = sStores[type];
		if (!store)
			continue;
		// No index may keep elements of the containers that go.
		objStoreIndicesClear(store);
		storeWrite(store);
		for (int i = 0; i < eaSize(&store->containers); i++) {
			Container *container = store->containers[i];
			// Forced, so an earlier entry for the same ref does not block it. The pointer stays
			// set for types that are not tracked, and those are destroyed here.
			objRegisterRemovedContainer(&container, 1);
			if (container)
				objDestroyContainer(container, __FILE__, __LINE__);
		}
		eaClear(&store->containers);
		stashTableClear(store->idToIndex);
		store->ownedCount = 0;
		store->containerCount = 0;
		storeWriteDone(store);
		deletedWrite(store);
		for (int i = 0; i < eaSize(&store->deletedContainers); i++) {
			Container *container = store->deletedContainers[i];
			// The id has to be read first, because a successful registration sets the pointer to
			// null.
			freeDeleteEntry(store, container->containerID);
			objRegisterRemovedContainer(&container, 1);
			if (container)
				objDestroyContainer(container, __FILE__, __LINE__);
		}
		eaClear(&store->deletedContainers);
		stashTableClear(store->deletedIdToIndex);
		stashTableClear(store->deletedEntries);
		if (store->deleteHeap)
			arrayClear(store->deleteHeap);
		store->deletedCount = 0;
		deletedWriteDone(store);
	}
}

// Moves the same record from the live list to the deleted one. Its id and its meta stay as they
// are.
int objMoveContainerToDeleted(int containerType, uint32_t id, int expireAtOnce)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store)
		return 0;
	storeWrite(store);
	Container *container = findLive(store, id);
	if (!container) {
		storeWriteDone(store);
		return 0;
	}
	takeFromList(&store->containers, store->idToIndex, id);
	// Only the count changes. The state stays owned, which is how objUndeleteContainer knows to
	// count it again.
	if (container->meta.containerState == CONTAINERSTATE_OWNED)
		store->ownedCount--;
	store->containerCount--;
	// Released before deletedLock is taken, so the two list locks are never held together here and
	// need no order between them.
	storeWriteDone(store);
	objStoreIndicesRemove(store, container, 0);
	deletedWrite(store);
	stashIntAddInt(store->deletedIdToIndex, (int)id, eaSize(&store->deletedContainers), true);
	eaPush(&store->deletedContainers, container);
	// A delete time of 1 gives an expiry of 691201 with the default timeout, a moment in early
	// 2000 and long past. A store's expiry callback may still decide otherwise.
	addDeleteEntry(store, container, expireAtOnce ? 1 : timeSecondsSince2000());
	store->deletedCount++;
	deletedWriteDone(store);
	objStoreIndicesInsert(store, container, 1);
	if (store->deleteCallback)
		store->deleteCallback(container, container->containerData);
	objMarkContainerModified(container);
	// Comes last, since the indices and the delete callback above may need the unpacked data.
	if (UnloadOnCachedDelete)
		objContainerUnloadForDelete(store, container);
	return 1;
}

int objUndeleteContainer(int containerType, uint32_t id, const char *newName)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store)
		return 0;
	deletedWrite(store);
	Container *container = findDeleted(store, id);
	if (!container) {
		deletedWriteDone(store);
		return 0;
	}
	takeFromList(&store->deletedContainers, store->deletedIdToIndex, id);
	freeDeleteEntry(store, id);
	store->deletedCount--;
	deletedWriteDone(store);
	objStoreIndicesRemove(store, container, 1);
	// The name changes after the old index entries are gone and before the new ones are made, so
	// no index is left holding an element under its former name.
	if (newName && newName[0])
		objContainerSetSavedName(container, newName);
	storeWrite(store);
	stashIntAddInt(store->idToIndex, (int)id, eaSize(&store->containers), true);
	eaPush(&store->containers, container);
	if (container->meta.containerState == CONTAINERSTATE_OWNED)
		store->ownedCount++;
	store->containerCount++;
	storeWriteDone(store);
	objStoreIndicesInsert(store, container, 0);
	if (store->undeleteCallback)
		store->undeleteCallback(container, container->containerData);
	objMarkContainerModified(container);
	return 1;
}

Container *objGetDeletedContainerEx_dbg(int containerType, uint32_t id, int unpack, int needFileData, int lock,
	const char *file, int line)
{
	ContainerStore *store = id ? objFindContainerStore(containerType) : NULL;
	if (!store)
		return NULL;
	// The object lock belongs to the type and id, so the same lock covers a container whether it
	// is live or deleted.
	ObjectLock *held = lock ? objLockContainer(containerType, id) : NULL;
	deletedRead(store);
	Container *container = findDeleted(store, id);
	deletedReadDone(store);
	if (!container) {
		objUnlockContainerLock(&held);
		return NULL;
	}
	if (held)
		container->lock = held;
	if ((unpack && !container->containerData) || (needFileData && !container->fileData))
		objContainerUnpackForGet(store, container, 1, unpack, needFileData, file, line);
	return container;
}

int objDeletedContainerExists(int containerType, uint32_t id)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store)
		return 0;
	deletedRead(store);
	bool found = findDeleted(store, id) != NULL;
	deletedReadDone(store);
	return found;
}

// ---- state and counts by id ---------------------------------------------------------------

// A field of a live container's meta, read under its object lock.
static int metaOf(int containerType, uint32_t id, int which)
{
	// Nothing is unpacked, since the meta is part of the record. An id that is not live, including
	// a deleted one, gives 0.
	Container *container = objGetContainerEx(containerType, id, 0, 0, 1);
	if (!container)
		return 0;
	int value = which == 0 ? container->meta.containerState
		: which == 1       ? container->meta.containerOwnerType
						   : container->meta.containerOwnerID;
	objUnlockContainer(&container);
	return value;
}

int objGetContainerState(int containerType, uint32_t id)
{
	return metaOf(containerType, id, 0);
}

int objGetContainerOwnerType(int containerType, uint32_t id)
{
	return metaOf(containerType, id, 1);
}

int objGetContainerOwnerID(int containerType, uint32_t id)
{
	return metaOf(containerType, id, 2);
}

// Goes by the state alone; the stored owner type and owner id are not compared.
int objIsContainerOwnedByMe(int containerType, uint32_t id)
{
	return metaOf(containerType, id, 0) == CONTAINERSTATE_OWNED;
}

int objCountOwnedContainersWithType(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? store->ownedCount : 0;
}

int objCountDeletedContainersWithType(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? store->deletedCount : 0;
}

int objCountUnownedContainersWithType(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? store->containerCount - store->ownedCount : 0;
}

int objCountContainersInStore(ContainerStore *store)
{
	return store ? store->containerCount : 0;
}

// The stores are read one after another without a common lock, so while other threads add or
// remove containers the total is approximate.
static int sumOverStores(int (*count)(int))
{
	int total = 0;
	for (int type = 1; type < GLOBALTYPE_MAXTYPES; type++)
		if (sStores[type])
			total += count(type);
	return total;
}

int objCountTotalContainers(void)
{
	return sumOverStores(objCountTotalContainersWithType);
}

int objCountOwnedContainers(void)
{
	return sumOverStores(objCountOwnedContainersWithType);
}

int objCountDeletedContainers(void)
{
	return sumOverStores(objCountDeletedContainersWithType);
}

// The highest id given out or taken in so far, not a count. 0 when the type has no store.
uint32_t objGetLastContainerID(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	return store ? store->lastContainerID : 0;
}

// In a store with headers, element must be a ContainerHeader; in any other store it must be the
// container's struct. The flag alone decides how the pointer is read.
uint32_t objElementContainerID(ContainerStore *store, void *element)
{
	if (!store || !element)
		return 0;
	if (store->flags & OBJ_STORE_USE_HEADERS)
		return (uint32_t)((ContainerHeader *)element)->containerId;
	int column = store->schema ? ParserGetTableKeyColumn(store->schema->classParseTable) : -1;
	if (column < 0)
		return 0;
	int err = 0;
	return (uint32_t)TokenStoreGetIntAuto(store->schema->classParseTable, column, element, 0, &err);
}

struct ContainerHeader *objGetContainerHeader(Container *container)
{
	if (!container)
		return NULL;
	ContainerStore *store = objFindContainerStore(container->containerType);
	// A missing header passes the check; only a header in a store without header mode trips it.
	// The result is not used, so the header is returned in any case where the call goes on.
	HK_CHECK(!store || (store->flags & OBJ_STORE_USE_HEADERS) || !container->header, "store->flags & OBJ_STORE_USE_HEADERS",
		"Asked for the header of a container whose store keeps none");
	return container->header;
}
