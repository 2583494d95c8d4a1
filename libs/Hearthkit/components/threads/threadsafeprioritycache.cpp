// ThreadSafePriorityCache: queued additions, priority eviction.
#include "threadsafeprioritycache.h"

#include <string.h>

#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "qsortG.h"
#include "scratchstack.h"
#include "superassert.h"
#include "textparserwrite.h"
#include "timing.h"
#include "autorun.h"

// Holds key/value pairs in a hash table of limited size and takes new pairs through a small array
// that is merged in batches. tspcAdd only appends to the array; tspcProcessQueue makes room by
// evicting the pairs that compFunc sorts first, then moves the waiting ones into the table.
// Lookups search both places under the shared reader lock. Code that needs both locks takes the
// critical section first, then the reader lock exclusively.
AUTO_MEMBUDGET("EngineMisc");

// The table's own calls for its key kind (the generic ones refuse
// integer and address tables).
static bool tspcTableFind(StashTable t, const void *key, void **value)
{
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeInts:
		// Integer keys travel inside the pointer itself, so the cast recovers the number and
		// nothing is dereferenced.
		return stashIntFindPointerConstFull(t, (int)(intptr_t)key, (const void **)value);
	case StashKeyTypeAddress:
		return stashAddressFindPointerConstFull(t, key, (const void **)value);
	default:
		return stashFindPointerConstFull(t, key, (const void **)value);
	}
}

static bool tspcTableAdd(StashTable t, const void *key, void *value)
{
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeInts:
		return stashIntAddPointer(t, (int)(intptr_t)key, value, false);
	case StashKeyTypeAddress:
		return stashAddressAddPointer(t, key, value, false);
	default:
		return stashAddPointer(t, key, value, false);
	}
}

static bool tspcTableRemove(StashTable t, const void *key)
{
	switch (stashTableGetKeyType(t)) {
	case StashKeyTypeInts:
		return stashIntRemovePointer(t, (int)(intptr_t)key, NULL);
	case StashKeyTypeAddress:
		return stashAddressRemovePointer(t, key, NULL);
	default:
		return stashRemovePointer(t, key, NULL);
	}
}

ThreadSafePriorityCache *tspcCreate(int iMaxObjects, int iMaxQueueSize, StashTableMode tableMode,
	StashKeyType keyType, uint32_t keyLength, TSPCCompareFunc compFunc, TSPCDestructor keyDestructor,
	TSPCDestructor valueDestructor, struct ParseTable *fieldTable, const char *file, int line)
{
	// Eviction calls compFunc: there is no cache without one.
	if (!HK_CHECK(compFunc, "compFunc", NULL))
		return NULL;
	int queueSlots = iMaxQueueSize > 0 ? iMaxQueueSize : 0;
	// The record and its pair array share one allocation, so tspcDestroy releases both with a
	// single free.
	ThreadSafePriorityCache *pCache = (ThreadSafePriorityCache *)memTrackCalloc(1,
		sizeof(ThreadSafePriorityCache) + (size_t)queueSlots * sizeof(TSPCPair), MEMTRACK_BLOCK_ORDINARY, file, line);
	pCache->queue = (TSPCPair *)(pCache + 1);
	pCache->iMaxObjects = iMaxObjects;
	pCache->iMaxQueueSize = iMaxQueueSize;
	pCache->compFunc = compFunc;
	pCache->keyDestructor = keyDestructor;
	pCache->valueDestructor = valueDestructor;
	pCache->fieldTable = fieldTable;
	// A queue no longer than the table limit means tspcProcessQueue never has to evict more pairs
	// than the table holds.
	assert(pCache->iMaxQueueSize <= pCache->iMaxObjects);
	assert(pCache->iMaxObjects > 0 && pCache->iMaxQueueSize > 0);
	pCache->table = stashTableCreateEx_dbg(iMaxObjects > 0 ? (uint32_t)iMaxObjects : 1, tableMode, keyType, keyLength, file, line);
	// Several readers may search at once under the shared lock, so a lookup must not modify the
	// table.
	stashTableSetNoLookupCache(pCache->table, true);
	InitializeCriticalSection(&pCache->criticalSection);
	InitializeSRWLock(&pCache->readerLock);
	return pCache;
}

static void *tspcQueueFind(ThreadSafePriorityCache *pCache, const void *key)
{
	// The count is read once. tspcAdd raises it only after a pair is written, so every pair below
	// it is complete.
	LONG n = pCache->queueCount;
	for (LONG i = 0; i < n; i++)
		if (stashKeysAreEqual(pCache->table, pCache->queue[i].key, key))
			return pCache->queue[i].value;
	return NULL;
}

void *tspcFind(ThreadSafePriorityCache *pCache, const void *key)
{
	AcquireSRWLockShared(&pCache->readerLock);
	void *value = NULL;
	// Both searches run under one hold of the lock, so a pair that tspcProcessQueue is moving is
	// found in one place or the other. The lock does not protect the returned value afterwards: a
	// later eviction may pass it to valueDestructor. Holding tspcLock around the lookup and the
	// use keeps eviction out.
	if (!tspcTableFind(pCache->table, key, &value))
		value = tspcQueueFind(pCache, key);
	ReleaseSRWLockShared(&pCache->readerLock);
	return value;
}

void *tspcFindInQueue(ThreadSafePriorityCache *pCache, const void *key)
{
	AcquireSRWLockShared(&pCache->readerLock);
	void *value = tspcQueueFind(pCache, key);
	ReleaseSRWLockShared(&pCache->readerLock);
	return value;
}

void tspcLock(ThreadSafePriorityCache *pCache)
{
	CS_ENTER_TIMED(&pCache->criticalSection);
}

void tspcUnlock(ThreadSafePriorityCache *pCache)
{
	LeaveCriticalSection(&pCache->criticalSection);
}

bool tspcAdd(ThreadSafePriorityCache *pCache, const void *key, void *value)
{
	// A cheap early exit without the lock; the test is repeated inside because another adder may
	// take the last slot in between.
	if (pCache->queueCount >= pCache->iMaxQueueSize)
		return false;
	tspcLock(pCache);
	bool ok = false;
	if (pCache->queueCount < pCache->iMaxQueueSize) {
		// Waiting keys are compared, not values: a null value still waits.
		bool dup = false;
		for (LONG i = 0; i < pCache->queueCount && !dup; i++)
			dup = stashKeysAreEqual(pCache->table, pCache->queue[i].key, key);
		// Only waiting keys are checked here. A key already in the table is accepted and reported
		// later by tspcProcessQueue.
		if (!dup) {
			pCache->queue[pCache->queueCount].key = (void *)key;
			pCache->queue[pCache->queueCount].value = value;
			InterlockedIncrement(&pCache->queueCount);
			ok = true;
		}
	}
	tspcUnlock(pCache);
	return ok;
}

// The sort callback receives just two pairs, so the cache's compFunc reaches it through this
// per-thread variable. The previous value is restored after use, which lets nested sorts on one
// thread work.
static thread_local TSPCCompareFunc tspcSortCompare;

static int tspcComparePairs(const void *a, const void *b)
{
	return tspcSortCompare(((const TSPCPair *)a)->value, ((const TSPCPair *)b)->value);
}

void tspcProcessQueue(ThreadSafePriorityCache *pCache)
{
	tspcLock(pCache);
	// Critical sections are re-entrant but SRW locks are not, so compFunc and the destructors,
	// which run under this lock, must not call tspcFind or tspcFindInQueue on the same cache.
	AcquireSRWLockExclusive(&pCache->readerLock);
	// The number of pairs to evict: 95 in the table plus 10 waiting with a limit of 100 gives 5.
	int64_t k = (int64_t)stashGetCount(pCache->table) + pCache->queueCount - pCache->iMaxObjects;
	if (k > 0) {
		TSPCPair *slots = (TSPCPair *)ScratchAlloc((uint32_t)((k + 1) * sizeof(TSPCPair)));
		int64_t n = 0;
		TSPCCompareFunc prev = tspcSortCompare;
		tspcSortCompare = pCache->compFunc;
		StashTableIterator it;
		StashElement e;
		stashGetIterator(pCache->table, &it);
		while (stashGetNextElement(&it, &e)) {
			TSPCPair pair = {stashElementGetKey(e), stashElementGetPointer(e)};
			if (n < k)
				slots[n++] = pair;
			else {
				// Slots 0 to k-1 keep the best eviction candidates so far and slot k is a spare.
				// With k = 2 and an ascending compFunc, 5 and 3 fill the slots; 1 goes into the
				// spare, sorting gives 1, 3, 5, and 5 drops out when the next pair overwrites it.
				slots[k] = pair;
				qsortG(slots, (uint32_t)(k + 1), sizeof(TSPCPair), tspcComparePairs);
			}
		}
		tspcSortCompare = prev;
		for (int64_t i = 0; i < n; i++) {
			// Removal waits until the table walk is over, and comes before keyDestructor because
			// it still needs the key to find the entry.
			tspcTableRemove(pCache->table, slots[i].key);
			if (pCache->keyDestructor)
				pCache->keyDestructor(slots[i].key);
			if (pCache->valueDestructor)
				pCache->valueDestructor(slots[i].value);
		}
		ScratchFree(slots);
	}
	for (LONG i = 0; i < pCache->queueCount; i++) {
		TSPCPair *p = &pCache->queue[i];
		if (tspcTableAdd(pCache->table, p->key, p->value))
			continue;
		char *details = NULL;
		for (LONG j = 0; j < i; j++) {
			if (stashKeysAreEqual(pCache->table, pCache->queue[j].key, p->key)) {
				estrPrintf(&details, "Queue indices %d and %d have the same key", (int)i, (int)j);
				break;
			}
		}
		if (pCache->fieldTable) {
			void *inTable = NULL;
			char *text = NULL;
			tspcTableFind(pCache->table, p->key, &inTable);
			if (details)
				estrConcatChar(&details, '\n', 1);
			ParserWriteText(&text, pCache->fieldTable, inTable, 0, 0, 0, 0, 0, NULL);
			estrConcatf(&details, "In table:\n%s", text ? text : "");
			estrClear(&text);
			ParserWriteText(&text, pCache->fieldTable, p->value, 0, 0, 0, 0, 0, NULL);
			estrConcatf(&details, "\nTo Add:\n%s", text ? text : "");
			estrDestroy(&text);
		}
		ErrorDetailsf("%s", details ? details : "");
		Errorf(1, __FILE__, __LINE__, "Tried to add element to ThreadSafePriorityCache that was already there!");
		estrDestroy(&details);
	}
	// Readers are shut out by the exclusive lock and adders by the critical section, so nobody
	// sees cleared pairs under the old count.
	memset(pCache->queue, 0, sizeof(TSPCPair) * (size_t)(pCache->iMaxQueueSize > 0 ? pCache->iMaxQueueSize : 0));
	InterlockedExchange(&pCache->queueCount, 0);
	ReleaseSRWLockExclusive(&pCache->readerLock);
	tspcUnlock(pCache);
}

TSPCIterator tspcGetIterator(ThreadSafePriorityCache *pCache)
{
	TSPCIterator it;
	// Takes no lock and covers the table only, not the waiting pairs. The caller should hold
	// tspcLock for the whole walk, since tspcProcessQueue changes the table.
	stashGetIterator(pCache->table, &it.it);
	return it;
}

void *tspcGetNext(TSPCIterator *pIter)
{
	StashElement e;
	// A stored null value looks the same as the end of the walk.
	return stashGetNextElement(&pIter->it, &e) ? stashElementGetPointer(e) : NULL;
}

void tspcDestroy(ThreadSafePriorityCache *pCache)
{
	if (!pCache)
		return;
	tspcLock(pCache);
	AcquireSRWLockExclusive(&pCache->readerLock);
	InterlockedExchange(&pCache->queueCount, 0);
	if (pCache->keyDestructor || pCache->valueDestructor)
		stashTableDestroyEx(pCache->table, pCache->keyDestructor, pCache->valueDestructor);
	else
		stashTableDestroy(pCache->table);
	pCache->table = NULL;
	// Both locks are released before the critical section is deleted and the block holding them is
	// freed. No other thread may still be using the cache by then.
	ReleaseSRWLockExclusive(&pCache->readerLock);
	tspcUnlock(pCache);
	DeleteCriticalSection(&pCache->criticalSection);
	memTrackFree(pCache, MEMTRACK_BLOCK_ORDINARY);
}
