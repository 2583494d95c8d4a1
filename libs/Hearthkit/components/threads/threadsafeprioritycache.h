// ThreadSafePriorityCache: a bounded key -> value cache that many threads
// read while others propose additions. Additions wait in a short queue; the
// owner's periodic tspcProcessQueue evicts the entries that compFunc orders
// first and moves the waiting pairs into the table.
//
// Readers (tspcFind, tspcFindInQueue) hold a reader/writer lock shared;
// tspcProcessQueue and tspcDestroy hold it exclusive while they change the
// table, so a reader never probes cells that a growing table frees. Adders
// serialise on the critical section and publish each pair with an
// interlocked increment of the count after it is written.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

// Orders two values; those that sort first are evicted first.
typedef int (*TSPCCompareFunc)(const void *valueA, const void *valueB);
typedef void (*TSPCDestructor)(void *p);

typedef struct TSPCPair {
	void *key;
	void *value;
} TSPCPair;

typedef struct ThreadSafePriorityCache {
	StashTable table;               // lookup cache off: lookups write nothing
	TSPCPair *queue;                // iMaxQueueSize pairs, same block as the record
	int32_t iMaxObjects;
	int32_t iMaxQueueSize;
	volatile LONG queueCount;
	TSPCCompareFunc compFunc;
	TSPCDestructor keyDestructor;
	TSPCDestructor valueDestructor;
	struct ParseTable *fieldTable;  // prints values in error details
	CRITICAL_SECTION criticalSection;
	SRWLOCK readerLock;             // shared: readers; exclusive: table changes
} ThreadSafePriorityCache;

typedef struct TSPCIterator {
	StashTableIterator it;
} TSPCIterator;

// Null (after the assertion) without a compFunc.
ThreadSafePriorityCache *tspcCreate(int iMaxObjects, int iMaxQueueSize, StashTableMode tableMode,
	StashKeyType keyType, uint32_t keyLength, TSPCCompareFunc compFunc, TSPCDestructor keyDestructor,
	TSPCDestructor valueDestructor, struct ParseTable *fieldTable, const char *file, int line);
void *tspcFind(ThreadSafePriorityCache *pCache, const void *key);
void *tspcFindInQueue(ThreadSafePriorityCache *pCache, const void *key);
// False when the queue is full or an equal key already waits.
bool tspcAdd(ThreadSafePriorityCache *pCache, const void *key, void *value);
void tspcLock(ThreadSafePriorityCache *pCache);
void tspcUnlock(ThreadSafePriorityCache *pCache);
// The owner's periodic step.
void tspcProcessQueue(ThreadSafePriorityCache *pCache);
TSPCIterator tspcGetIterator(ThreadSafePriorityCache *pCache);
void *tspcGetNext(TSPCIterator *pIter);
void tspcDestroy(ThreadSafePriorityCache *pCache);

#ifdef __cplusplus
}
#endif
