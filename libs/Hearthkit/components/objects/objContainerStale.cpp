// Stale-container cleanup.
#include "objContainerStale.h"

#include <windows.h>
#include <string.h>

#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerPack.h"
#include "objSchema.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"

// clang-format off
int StaleContainerCheckInterval = 60;
AUTO_CMD_INT(StaleContainerCheckInterval, StaleContainerCheckInterval) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_ObjectDB) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_COMMENT("Interval between stale container checks (changes take effect after running DeactivateStaleContainerCleanup and then ActivateStaleContainerCleanup)\n");
int64_t StaleContainerProcessTime = 50;
AUTO_CMD_INT(StaleContainerProcessTime, StaleContainerProcessTime) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_ObjectDB) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_COMMENT("Maximum time to spend queueing stale containers for unloading each check interval (in milliseconds)\n");
int64_t StaleContainerTypeProcessTime = 10;
AUTO_CMD_INT(StaleContainerTypeProcessTime, StaleContainerTypeProcessTime) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_ObjectDB) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_COMMENT("Maximum time to spend queueing stale containers of one type for unloading each check interval (in milliseconds)\n");
int ContainerUnloadMaxRate = 1000;
AUTO_CMD_INT(ContainerUnloadMaxRate, ContainerUnloadMaxRate) ACMD_CATEGORY(__CAS_ObjectDB) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_COMMENT("Maximum number of stale containers to unload per second\n");
int64_t ContainerUnloadProcessTime = 50;
AUTO_CMD_INT(ContainerUnloadProcessTime, ContainerUnloadProcessTime) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_ObjectDB) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_COMMENT("Maximum time to spend unloading stale containers per second (in milliseconds)\n");
int64_t ContainerUnloadTypeProcessTime = 10;
AUTO_CMD_INT(ContainerUnloadTypeProcessTime, ContainerUnloadTypeProcessTime) ACMD_FLAGS(0x2) ACMD_CATEGORY(__CAS_ObjectDB) ACMD_SERVERTYPES(OBJECTDB, CLONEOBJECTDB, CLONEOFCLONE) ACMD_COMMENT("Maximum time to spend unloading stale containers of one type per second (in milliseconds)\n");
int debugshortenStaleContainerThreshold;
// Any non-zero value makes an hour last 60 seconds in objFindStaleContainers, so a threshold of 12
// hours becomes 12 minutes.
AUTO_CMD_INT(debugshortenStaleContainerThreshold, debugshortenStaleContainerThreshold);
uint8_t debugMakeRemovesSlow;
AUTO_CMD_INT(debugMakeRemovesSlow, debugMakeRemovesSlow) ACMD_FLAGS(0x17);
// clang-format on

int (*gStaleSavesOutstanding)(void);

namespace {

// One rule for one container type. Each of the three callbacks may be null, and the entry owns the
// refs in its queue until the removal pass or objClearStaleContainerChecks hands them back to the
// pool.
struct CheckEntry {
	int containerType;
	StaleContainerPrepareCB prepare;
	StaleContainerCutoffCB cutoff;
	StaleContainerKeepCB keep;
	std::vector<StaleContainerRef *> queue;
	int position; // within the type's live containers
};

struct Registry {
	std::vector<CheckEntry *> entries;
	// Index of the type to visit next, shared by the finding and the removing pass. A pass that
	// runs out of time leaves it where the next one goes on, so the types take turns.
	size_t position = 0;
	// Set as soon as a ref is queued. While it is true checkCallback starts no new search, which
	// keeps a waiting container from being queued again at each check.
	bool removalPending = false;
	TimedCallback *check = NULL;
	TimedCallback *removal = NULL;
};

Registry sRegistry;
volatile LONG sFreeRepacks[GLOBALTYPE_MAXTYPES + 1];

TSMP_DEFINE(StaleContainerRef);
volatile int32_t sRefPoolOnce;

StaleContainerRef *newRef(void)
{
	if (onceGuardBegin(&sRefPoolOnce)) {
		TSMP_CREATE(StaleContainerRef, 256);
		onceGuardEnd(&sRefPoolOnce);
	}
	return TSMP_ALLOC(StaleContainerRef);
}

int64_t msSince(int64_t startTicks)
{
	// Multiplies before dividing to keep the fraction of a second: at 3,000,000 ticks a second,
	// 7,500 ticks give 2 ms, where dividing first would give 0.
	return (timerCpuTicks64() - startTicks) * 1000 / timerCpuSpeed64();
}

// guards: the busy count the caller itself holds (0 or 1).
bool isCandidate(const Container *c, uint32_t accessCutoff, uint32_t guards = 0)
{
	// Null containerData means there is no struct left to drop. A container last touched exactly
	// at the cutoff still qualifies; one second later and it stays.
	if (!c || !c->containerData || c->savedUpdate || c->busy != guards || (c->flags & CONTAINER_FLAG_DETACHED) ||
		c->lastAccessTime > accessCutoff)
		return false;
	// On an object database the container must also be owned by this very server, by type and by
	// id; other server types skip the ownership test.
	if (GetAppGlobalType() == GLOBALTYPE_OBJECTDB)
		return c->meta.containerState == CONTAINERSTATE_OWNED && c->meta.containerOwnerType == GLOBALTYPE_OBJECTDB &&
			(uint32_t)c->meta.containerOwnerID == (uint32_t)GetAppGlobalID();
	return true;
}

void takeGuard(Container *c)
{
	// An increment to 1 means the guard was free. Any higher result means somebody else holds it,
	// so the increment is undone before yielding; leaving it in would keep the count from reaching
	// 1 for the others.
	while (InterlockedIncrement((volatile LONG *)&c->busy) > 1) {
		InterlockedDecrement((volatile LONG *)&c->busy);
		Sleep(0);
	}
}

void releaseGuard(Container *c)
{
	InterlockedDecrement((volatile LONG *)&c->busy);
}

void removeCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)elapsed;
	(void)userData;
	objRemoveStaleContainers(callback);
}

void checkCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	if (sRegistry.removalPending)
		return;
	// The removal callback lives across several runs, so it is added only when none is registered;
	// a second one would double the unload rate.
	if (objFindStaleContainers() > 0 && !sRegistry.removal)
		sRegistry.removal = TimedCallback_Add(removeCallback, &sRegistry, 1.0f, "Add:objRemoveStaleContainers");
}

} // namespace

void objAddStaleContainerCheck(int containerType, StaleContainerPrepareCB prepare, StaleContainerCutoffCB cutoff,
	StaleContainerKeepCB keep)
{
	// All four values must match, so one type can have several entries with different callbacks,
	// each with its own queue and scan position.
	for (CheckEntry *e : sRegistry.entries)
		if (e->containerType == containerType && e->prepare == prepare && e->cutoff == cutoff && e->keep == keep)
			return;
	CheckEntry *e = new CheckEntry();
	e->containerType = containerType;
	e->prepare = prepare;
	e->cutoff = cutoff;
	e->keep = keep;
	e->position = 0;
	sRegistry.entries.push_back(e);
}

void objClearStaleContainerChecks(void)
{
	// The vector holds plain pointers and would not return the refs itself, so each goes back to
	// the pool before its entry is deleted.
	for (CheckEntry *e : sRegistry.entries) {
		for (StaleContainerRef *r : e->queue)
			TSMP_FREE(StaleContainerRef, r);
		delete e;
	}
	sRegistry.entries.clear();
	sRegistry.position = 0;
	sRegistry.removalPending = false;
	if (sRegistry.removal)
		TimedCallback_Remove(sRegistry.removal);
	sRegistry.removal = NULL;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void activateStaleContainerCleanup(void)
{
	if (!sRegistry.check)
		sRegistry.check = TimedCallback_Add(checkCallback, &sRegistry, (float)StaleContainerCheckInterval,
			"Add:objCleanStaleContainers");
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void deactivateStaleContainerCleanup(void)
{
	// Only the search stops here. A removal callback that is already registered keeps running
	// until the queues are empty.
	if (sRegistry.check)
		TimedCallback_Remove(sRegistry.check);
	sRegistry.check = NULL;
}

int objFindStaleContainers(void)
{
	if (sRegistry.entries.empty())
		return 0;
	PERFINFO_AUTO_START("objFindStaleContainers");
	uint32_t hour = debugshortenStaleContainerThreshold ? 60 : 3600;
	uint32_t now = timeSecondsSince2000();
	uint32_t playedCutoff = now - (uint32_t)gContainerSource.containerPlayedUnloadThresholdHours * hour;
	uint32_t accessCutoff = now - (uint32_t)gContainerSource.containerAccessUnloadThresholdHours * hour;
	int64_t totalStart = timerCpuTicks64();
	int queued = 0;
	size_t count = sRegistry.entries.size();
	// The entry list may have changed since the last pass, so the saved position is wrapped again.
	// The empty check above keeps this from dividing by zero.
	size_t start = sRegistry.position % count;
	size_t at = start;
	do {
		CheckEntry *e = sRegistry.entries[at];
		ContainerStore *store = objFindContainerStore(e->containerType);
		if (store && (store->flags & OBJ_STORE_KEEP_FILE_DATA) && eaSize(&store->containers)) {
			// Slots that prepare leaves alone stay 0, as do all of them without a prepare
			// callback.
			uint32_t cutoffs[STALE_CUTOFF_COUNT] = {};
			if (e->prepare)
				e->prepare(now, hour, playedCutoff, cutoffs);
			ContainerStoreIterator hold;
			// Held for the whole scan. The index arithmetic below uses one value of n throughout,
			// so the store's array must keep its size until objStoreIterDone.
			objStoreIterInit(e->containerType, &hold, 1, 1);
			int64_t typeStart = timerCpuTicks64();
			int n = eaSize(&store->containers);
			int first = e->position % n;
			int i = first;
			// Goes once round the array from the saved position: with n 5 and position 3 the order
			// is 3, 4, 0, 1, 2. The budget is tested after each container, so even a budget of 0
			// examines one.
			do {
				Container *c = store->containers[i];
				uint32_t cutoff = playedCutoff;
				if (e->cutoff) {
					int choice = e->cutoff(c);
					// An index outside the table falls back to the played cutoff set above. The
					// chosen cutoff only reaches the keep callback; the access test uses
					// accessCutoff.
					if (choice >= 0 && choice < STALE_CUTOFF_COUNT)
						cutoff = cutoffs[choice];
				}
				if (isCandidate(c, accessCutoff) && !(e->keep && e->keep(c, cutoff))) {
					StaleContainerRef *r = newRef();
					r->containerType = e->containerType;
					r->containerID = c->containerID;
					// Stored with the ref so that the removal pass judges the container by the
					// same threshold, however much later it runs.
					r->accessCutoff = accessCutoff;
					e->queue.push_back(r);
					sRegistry.removalPending = true;
					queued++;
				}
				i = (i + 1) % n;
			} while (i != first && msSince(typeStart) < StaleContainerTypeProcessTime);
			e->position = i;
			objStoreIterDone(&hold);
		}
		at = (at + 1) % count;
	} while (at != start && msSince(totalStart) < StaleContainerProcessTime);
	sRegistry.position = at;
	PERFINFO_AUTO_STOP();
	return queued;
}

int objStaleContainersQueued(void)
{
	int n = 0;
	for (CheckEntry *e : sRegistry.entries)
		n += (int)e->queue.size();
	return n;
}

int objGetFreeRepackCount(int containerType)
{
	return (containerType >= 0 && containerType < GLOBALTYPE_MAXTYPES) ? (int)sFreeRepacks[containerType] : 0;
}

int objRemoveStaleContainers(TimedCallback *callback)
{
	// The queues and the callback stay as they are, so the next run tries again.
	if (gStaleSavesOutstanding && gStaleSavesOutstanding())
		return 0;
	PERFINFO_AUTO_START("objRemoveStaleContainers");
	int allowance = ContainerUnloadMaxRate;
	int unloaded = 0;
	int64_t totalStart = timerCpuTicks64();
	size_t count = sRegistry.entries.size();
	// Visits each entry at most once a run. With no entries the loop body, and with it the modulo
	// by count, is never reached.
	for (size_t visited = 0; visited < count && allowance > 0; visited++) {
		CheckEntry *e = sRegistry.entries[sRegistry.position % count];
		int64_t typeStart = timerCpuTicks64();
		while (!e->queue.empty() && allowance > 0 && msSince(typeStart) < ContainerUnloadTypeProcessTime) {
			StaleContainerRef *r = e->queue.back();
			e->queue.pop_back();
			int type = r->containerType;
			// Copied out first because the ref goes back to the pool before the container is even
			// looked up.
			uint32_t id = r->containerID, cutoff = r->accessCutoff;
			TSMP_FREE(StaleContainerRef, r);
			Container *c = objGetContainerEx(type, id, 0, 0, 1);
			if (!c)
				continue;
			void *freed = NULL;
			// The container may have been touched, saved or packed since it was queued, so it is
			// judged afresh. One that no longer qualifies is dropped from the queue and costs no
			// allowance.
			if (isCandidate(c, cutoff)) {
				takeGuard(c);
				// Tested again under the guard, since the state could change between the first
				// test and taking it. The expected busy count is now 1, our own.
				if (isCandidate(c, cutoff, 1)) {
					// With packed data still at hand the struct can simply be detached, and no
					// packing is needed.
					if (!DisableZippedDataCachingInSaveThreads && c->fileData) {
						PERFINFO_AUTO_START("Free repack");
						freed = c->containerData;
						c->containerData = NULL;
						// A free repack of type 5 raises slots 0 and 5; a type outside the table
						// raises slot 0 alone.
						InterlockedIncrement(&sFreeRepacks[0]);
						if (type > 0 && type < GLOBALTYPE_MAXTYPES)
							InterlockedIncrement(&sFreeRepacks[type]);
						PERFINFO_AUTO_STOP();
					} else {
						PERFINFO_AUTO_START("Repack");
						releaseGuard(c); // the unload takes the guard itself
						objUnloadContainer(c);
						takeGuard(c);
						PERFINFO_AUTO_STOP();
					}
					unloaded++;
					allowance--;
				}
				releaseGuard(c);
			}
			// Read before the unlock, which takes the pointer's address. The detached struct is
			// queued for destruction only after the container is unlocked, so the lock is not held
			// for that.
			ContainerSchema *schema = c->schema;
			objUnlockContainer(&c);
			if (freed)
				objQueueDestroyContainerStruct(schema, freed);
			// Spins until the type's budget is used up, which limits each type to one queued
			// container a run.
			if (debugMakeRemovesSlow)
				while (msSince(typeStart) < ContainerUnloadTypeProcessTime)
					;
		}
		sRegistry.position = (sRegistry.position + 1) % count;
		if (msSince(totalStart) >= ContainerUnloadProcessTime)
			break;
	}
	sRegistry.removalPending = objStaleContainersQueued() > 0;
	if (!sRegistry.removalPending && callback) {
		TimedCallback_Remove(callback);
		if (callback == sRegistry.removal)
			sRegistry.removal = NULL;
	}
	PERFINFO_AUTO_STOP();
	return unloaded;
}
