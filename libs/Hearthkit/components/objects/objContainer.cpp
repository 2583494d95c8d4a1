// Object containers (minimal: see objContainer.h).
#include <windows.h>

#include "objContainer.h"

#include <stdlib.h>
#include <string.h>

#include "GenericWorkerThread.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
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

int objHeldStoreLockCount(void)
{
	return (int)sHeldStoreLocks;
}

// The store's list lock; no-ops while store locks are off.
static void storeRead(ContainerStore *store)
{
	InterlockedIncrement(&sHeldStoreLocks);
	if (gContainerLocksOn && store->lock)
		rwlReadLock(store->lock);
}

static void storeReadDone(ContainerStore *store)
{
	if (gContainerLocksOn && store->lock)
		rwlReadUnlock(store->lock);
	InterlockedDecrement(&sHeldStoreLocks);
}

static void storeWrite(ContainerStore *store)
{
	InterlockedIncrement(&sHeldStoreLocks);
	if (gContainerLocksOn && store->lock)
		rwlWriteLock(store->lock, 0);
}

static void storeWriteDone(ContainerStore *store)
{
	if (gContainerLocksOn && store->lock)
		rwlWriteUnlock(store->lock);
	InterlockedDecrement(&sHeldStoreLocks);
}

static CRITICAL_SECTION sRegistryCritSec;
static volatile LONG sRegistryReady;

void objContainerRegistryInit(void)
{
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

void objNonBlockingIteratorsTick(void)
{
}

// ---- the store -------------------------------------------------------------------------

static ContainerStore *sStores[GLOBALTYPE_MAXTYPES];
static CRITICAL_SECTION sCreateStoreCS; // "gCreateContainerStoreCS"
static volatile LONG sCreateStoreCSReady;

static void enterCreateStore(void)
{
	if (InterlockedCompareExchange(&sCreateStoreCSReady, 1, 0) == 0) {
		InitializeCriticalSection(&sCreateStoreCS);
		InterlockedExchange(&sCreateStoreCSReady, 2);
	}
	while (sCreateStoreCSReady != 2)
		Sleep(0);
	EnterCriticalSection(&sCreateStoreCS);
}

ContainerStore *objCreateContainerStore(struct ContainerSchema *schema, StashTable headerFieldNames,
	int initialSize, int keepFileData, int creationValue, int noIdLimits)
{
	(void)headerFieldNames, (void)creationValue;
	if (!schema || schema->containerType <= 0 || schema->containerType >= GLOBALTYPE_MAXTYPES)
		return NULL;
	enterCreateStore();
	ContainerStore *store = sStores[schema->containerType];
	if (!store) {
		store = (ContainerStore *)memTrackCalloc(1, sizeof(*store), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		store->schema = schema;
		store->lock = rwlCreate();
		store->idToIndex = stashTableCreateInt(initialSize > 0 ? initialSize : 8);
		store->flags = (keepFileData ? OBJ_STORE_KEEP_FILE_DATA : 0) | (noIdLimits ? OBJ_STORE_NO_ID_LIMITS : 0);
		sStores[schema->containerType] = store;
	}
	LeaveCriticalSection(&sCreateStoreCS);
	return store;
}

ContainerStore *objFindContainerStore(int containerType)
{
	return containerType > 0 && containerType < GLOBALTYPE_MAXTYPES ? sStores[containerType] : NULL;
}

ContainerStore *objGetOrCreateContainerStore(int containerType)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (store)
		return store;
	ContainerSchema *schema = objFindContainerSchema(containerType);
	return schema ? objCreateContainerStore(schema, NULL, 1024, 0, 0, 0) : NULL;
}

void objStoreSetAddCallback(int containerType, ContainerStoreCallback callback)
{
	if (ContainerStore *store = objGetOrCreateContainerStore(containerType))
		store->addCallback = callback;
}

void objStoreSetRemoveCallback(int containerType, ContainerStoreCallback callback)
{
	if (ContainerStore *store = objGetOrCreateContainerStore(containerType))
		store->removeCallback = callback;
}

// ---- ids -------------------------------------------------------------------------------

int ContainerIDAlertThrottleTimeSeconds = 86400;
AUTO_CMD_INT(ContainerIDAlertThrottleTimeSeconds, ContainerIDAlertThrottleTimeSeconds);
uint8_t AllowChangeOfBaseContainerID;
AUTO_CMD_INT(AllowChangeOfBaseContainerID, AllowChangeOfBaseContainerID) ACMD_FLAGS(0x2) ACMD_CATEGORY(objectdb);

static uint32_t sBaseContainerID, sMaxContainerID, sIDAlertThreshold;
static volatile LONG sBaseContainerIDsSet;
static EventFloodDetector *sIDAlertDetectors[GLOBALTYPE_MAXTYPES];

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x14) ACMD_EXTERN_C;
void SetBaseContainerIDs(int baseContainerID, int maxContainerID)
{
	if (InterlockedCompareExchange(&sBaseContainerIDsSet, 1, 0) != 0)
		return; // the first call holds for the process
	uint32_t base = (uint32_t)baseContainerID, max = (uint32_t)maxContainerID;
	if (!HK_CHECK(!base || !max || max > base, "!baseContainerID || !maxContainerID || maxContainerID > baseContainerID",
			NULL))
		return;
	sBaseContainerID = base;
	sMaxContainerID = max;
	if (max)
		sIDAlertThreshold = base + 3 * ((max - base) / 4);
}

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
	uint32_t window = (uint32_t)(ContainerIDAlertThrottleTimeSeconds > 0 ? ContainerIDAlertThrottleTimeSeconds : 0);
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
	if (limited && sBaseContainerID)
		raiseLastID(store, sBaseContainerID);
	uint32_t id = (uint32_t)InterlockedIncrement((volatile LONG *)&store->lastContainerID);
	if (!limited)
		return id;
	int type = store->schema ? store->schema->containerType : 0;
	if (sIDAlertThreshold && id >= sIDAlertThreshold)
		containerIDAlert(type);
	if (sMaxContainerID && id >= sMaxContainerID)
		FatalErrorf("We have run out of ids for %s. This is a seriously fatal problem.", GlobalTypeToName((GlobalType)type));
	return id;
}

int objContainerIDInRange(ContainerStore *store, uint32_t id)
{
	if (!store || (store->flags & OBJ_STORE_NO_ID_LIMITS) || !sMaxContainerID)
		return 1;
	return id >= sBaseContainerID && id <= sMaxContainerID;
}

static int keyColumn(const Container *container)
{
	return container->schema ? ParserGetTableKeyColumn(container->schema->classParseTable) : -1;
}

int objSetNewContainerID(Container *container, uint32_t id)
{
	int column = container ? keyColumn(container) : -1;
	if (column < 0)
		return 0;
	if (container->containerData) {
		int err = 0;
		TokenStoreSetIntAuto(container->schema->classParseTable, column, container->containerData, 0, (int64_t)id,
			&err, NULL);
	}
	container->containerID = id;
	return 1;
}

// The id the container carries: its struct's key, else the given one.
static uint32_t presentID(const Container *container, uint32_t id)
{
	int column = keyColumn(container);
	if (container->containerData && column >= 0) {
		int err = 0;
		return (uint32_t)TokenStoreGetIntAuto(container->schema->classParseTable, column, container->containerData, 0,
			&err);
	}
	return id;
}

static Container *findLive(ContainerStore *store, uint32_t id)
{
	int index = -1;
	if (!store || !id || !stashIntFindInt(store->idToIndex, (int)id, &index))
		return NULL;
	return index >= 0 && index < eaSize(&store->containers) ? store->containers[index] : NULL;
}

int objAddToContainerStore(ContainerStore *store, Container *container, uint32_t id, int markModified,
	uint32_t asDeleted)
{
	(void)markModified;
	if (!store || !container)
		return 0;
	if (!HK_CHECK(!asDeleted, "!asDeleted", "The cached-delete list does not exist yet"))
		return 0;
	uint32_t present = presentID(container, id);
	if (!present && id)
		return 0;
	storeRead(store);
	bool taken = present && findLive(store, present);
	storeReadDone(store);
	if (taken)
		return 0; // ids are unique per list
	id = present ? present : objGetNewContainerID(store);
	if (present && objContainerIDInRange(store, present))
		raiseLastID(store, present);
	objSetNewContainerID(container, id);
	container->containerType = store->schema->containerType;
	storeWrite(store);
	stashIntAddInt(store->idToIndex, (int)id, eaSize(&store->containers), true);
	eaPush(&store->containers, container);
	store->containerCount++;
	storeWriteDone(store);
	if (store->schema->addCallback)
		store->schema->addCallback(container, container->containerData);
	if (store->addCallback)
		store->addCallback(container, container->containerData);
	return 1;
}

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
	memset(container, 0, sizeof(*container));
	container->schema = schema;
	container->containerType = containerType;
	container->containerData = structptr;
	// Containers added here are this program's, except in clone databases.
	GlobalType self = GetAppGlobalType();
	if (self != GLOBALTYPE_CLONEOBJECTDB && self != GLOBALTYPE_CLONEOFCLONE)
		objChangeContainerState(container, CONTAINERSTATE_OWNED, self, (int)GetAppGlobalID());
	if (!objAddToContainerStore(store, container, id, 1, 0)) {
		if (container->meta.containerState == CONTAINERSTATE_OWNED)
			store->ownedCount--;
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
	if (!(container->flags & CONTAINER_FLAG_DETACHED)) {
		ContainerStore *store = objFindContainerStore(container->containerType);
		if (!store)
			return 0;
		container->lastAccessTime = timeSecondsSince2000();
		int was = container->meta.containerState;
		if (state == CONTAINERSTATE_OWNED && was != CONTAINERSTATE_OWNED)
			store->ownedCount++;
		else if (was == CONTAINERSTATE_OWNED && state != CONTAINERSTATE_OWNED)
			store->ownedCount--;
		if (sStateCallback)
			sStateCallback(container, state, ownerType, ownerID);
	}
	container->meta.containerState = state;
	container->meta.containerOwnerType = ownerType;
	container->meta.containerOwnerID = ownerID;
	return 1;
}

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
	if (!stashIntFindPointer(store->objectLocks, (int)id, &found)) {
		ObjectLock *made = gwtObjectLockCreate(NULL);
		gwtObjectLockSetUserData(made, (uint32_t)containerType, id);
		stashIntAddPointer(store->objectLocks, (int)id, made, false);
		found = made;
	}
	storeWriteDone(store);
	return (ObjectLock *)found;
}

ObjectLock *objLockContainer(int containerType, uint32_t id)
{
	if (!sObjectLocksOn)
		return NULL;
	ObjectLock *lock = objGetContainerObjectLock(containerType, id);
	if (lock)
		gwtObjectLockAcquire(lock);
	return lock;
}

void objUnlockContainerLock(ObjectLock **lock)
{
	if (!lock)
		return;
	if (sObjectLocksOn && *lock)
		gwtObjectLockRelease(*lock);
	*lock = NULL;
}

Container *objGetContainerEx_dbg(int containerType, uint32_t id, int unpack, int needFileData, int lock,
	const char *file, int line)
{
	(void)unpack, (void)needFileData, (void)file, (void)line;
	ContainerStore *store = id ? objFindContainerStore(containerType) : NULL;
	if (!store)
		return NULL;
	// The object lock before the store lock.
	ObjectLock *held = lock ? objLockContainer(containerType, id) : NULL;
	storeRead(store);
	Container *container = findLive(store, id);
	storeReadDone(store);
	if (!container) {
		objUnlockContainerLock(&held);
		return NULL;
	}
	if (held)
		container->lock = held;
	return container;
}

void objUnlockContainer(Container **container)
{
	if (!container)
		return;
	if (sObjectLocksOn && *container) {
		if (HK_CHECK((*container)->lock, "lock", NULL)) {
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

uint32_t *GetContainerIDListFromStore(ContainerStore *store, int deleted)
{
	if (!store)
		return NULL;
	uint32_t *ids = NULL;
	ea32Create(&ids);
	if (!deleted)
		for (int i = 0; i < eaSize(&store->containers); i++)
			ea32Push(&ids, store->containers[i]->containerID);
	return ids;
}

uint32_t *objGetContainerIDList(int containerType, int deleted)
{
	return GetContainerIDListFromStore(objFindContainerStore(containerType), deleted);
}

void ForEachContainerOfTypeEx(int containerType, ContainerForEachCallback callback, ContainerContinueCheck continueCheck,
	void *userData, int unpack, int deleted)
{
	if (!HK_CHECK(callback, "forEachCallback", NULL))
		return;
	uint32_t *ids = objGetContainerIDList(containerType, deleted);
	for (int i = 0; i < ea32Size(&ids); i++) {
		if (continueCheck && !continueCheck(userData))
			break;
		// deleted containers have no list yet: nothing to get
		Container *container = deleted ? NULL : objGetContainerEx(containerType, ids[i], unpack, 0, 1);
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
		if (continueCheck && !continueCheck(userData))
			return;
		if (objFindContainerStore(type))
			ForEachContainerOfTypeEx(type, callback, continueCheck, userData, unpack, deleted);
	}
}

int objStoreIterInit(int containerType, ContainerStoreIterator *iterator, int holdLock, int readMode)
{
	(void)holdLock, (void)readMode;
	if (!iterator)
		return 0;
	iterator->store = objFindContainerStore(containerType);
	iterator->index = 0;
	return iterator->store != NULL;
}

Container *objStoreIterNext(ContainerStoreIterator *iterator, int lockHeld, int readMode)
{
	(void)lockHeld, (void)readMode;
	if (!iterator || !iterator->store || iterator->index >= eaSize(&iterator->store->containers))
		return NULL;
	return iterator->store->containers[iterator->index++];
}

void objStoreIterDone(ContainerStoreIterator *iterator)
{
	(void)iterator;
}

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
