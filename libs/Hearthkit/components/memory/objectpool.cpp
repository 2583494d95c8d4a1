// ObjectPool: reusable objects under one critical section.
#include <windows.h>
#include <stdint.h>

#include "objectpool.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "timing.h"
#include "timing_profiler.h"
#include "superassert.h"

// Keeps returned objects in an array, reusing from its end and trimming from its front.
// ObjectPoolFree resets an object and adds it with its size, ObjectPoolAlloc takes one back or
// makes a new one, and ObjectPoolTrim destroys old ones over the limit. The critical section
// guards the array and totalSize, which must change together. An object's size must stay the same
// while it is pooled, since it is added on return and subtracted on removal.
struct ObjectPool {
	void **objects;               // EArray, oldest first
	uint32_t totalSize;
	uint32_t maxSize;
	uint32_t maxTrimSize;
	ObjectPoolFreeFunc freeFunction;
	ObjectPoolDestroyFunc destroyFunction;
	ObjectPoolAllocFunc allocFunction;
	ObjectPoolSizeFunc sizeFunction;
	CRITICAL_SECTION cs;
};

// zoneOpen_ records whether the timer was started, so the stop stays paired even if timers are
// switched in between.
#define OP_ZONE_START(name)                                     \
	int zoneOpen_ = 0;                                          \
	if (autoTimersPublicState.enabled) {                        \
		static PerfInfoStaticData zoneSite_;                    \
		autoTimerStart(name, &zoneSite_);                       \
		zoneOpen_ = 1;                                          \
	}
#define OP_ZONE_STOP() \
	do { if (zoneOpen_) autoTimerStop(); } while (0)

static void opLock(ObjectPool *pool)
{
	static PerfInfoStaticData site;
	EnterCriticalSection_timed(&pool->cs, "EnterCriticalSection(&pool->cs)", &site);
}

static void opUnlock(ObjectPool *pool)
{
	LeaveCriticalSection(&pool->cs);
}

ObjectPool *ObjectPoolCreate(uint32_t maxSize, uint32_t maxTrimSize, ObjectPoolAllocFunc allocFunction,
	ObjectPoolSizeFunc sizeFunction, ObjectPoolFreeFunc freeFunction, ObjectPoolDestroyFunc destroyFunction)
{
	OP_ZONE_START("ObjectPoolCreate");
	assert(freeFunction && allocFunction && sizeFunction && destroyFunction);
	ObjectPool *pool = (ObjectPool *)memTrackCalloc(1, sizeof(ObjectPool), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pool->maxSize = maxSize;
	pool->maxTrimSize = maxTrimSize;
	pool->allocFunction = allocFunction;
	pool->sizeFunction = sizeFunction;
	pool->freeFunction = freeFunction;
	pool->destroyFunction = destroyFunction;
	InitializeCriticalSection(&pool->cs);
	OP_ZONE_STOP();
	return pool;
}

void *ObjectPoolTryAlloc(ObjectPool *pool)
{
	if (!pool)
		return nullptr;
	void *object = nullptr;
	opLock(pool);
	if (eaSize(&pool->objects)) {
		// Popping from the end gives the object returned last. sizeFunction is called with the
		// lock held.
		object = eaPop(&pool->objects);
		pool->totalSize -= pool->sizeFunction(object);
	}
	opUnlock(pool);
	return object;
}

void *ObjectPoolAlloc(ObjectPool *pool)
{
	if (!pool)
		return nullptr;
	OP_ZONE_START("ObjectPoolAlloc");
	void *object = ObjectPoolTryAlloc(pool);
	// Null from the try means the pool was empty; the new object is made after the lock is
	// released and is not counted in totalSize.
	if (!object && pool->allocFunction)
		object = pool->allocFunction();
	OP_ZONE_STOP();
	return object;
}

int ObjectPoolFree(ObjectPool *pool, void *object)
{
	if (!pool || !object)
		return 0;
	OP_ZONE_START("ObjectPoolFree");
	// Must come before the push, because another thread can take the object as soon as it is in
	// the array. The size counted below is then that of the reset object.
	if (pool->freeFunction)
		pool->freeFunction(object);
	opLock(pool);
	eaPush(&pool->objects, object);
	pool->totalSize += pool->sizeFunction ? pool->sizeFunction(object) : 0;
	opUnlock(pool);
	OP_ZONE_STOP();
	return 0;
}

void ObjectPoolTrim(ObjectPool *pool)
{
	// A maxSize of 0 means no limit, so nothing is trimmed.
	if (!pool || !pool->maxSize)
		return;
	void **aside = nullptr;
	opLock(pool);
	// A budget of 0 would end the loop at once; 1 lets an object of non-zero size go. The change
	// stays in the pool.
	if (!pool->maxTrimSize)
		pool->maxTrimSize = 1;
	uint32_t released = 0;
	int n = 0;
	int count = eaSize(&pool->objects);
	// The budget is tested before each object, so the last one may exceed it. With objects of 30,
	// a total of 160, a limit of 100 and a budget of 40, two go and the total ends at 100.
	while (n < count && pool->totalSize > pool->maxSize && released < pool->maxTrimSize) {
		void *object = pool->objects[n];
		uint32_t size = pool->sizeFunction(object);
		pool->totalSize -= size;
		released += size;
		// Collected here so that destroyFunction runs after the lock is released.
		eaPush(&aside, object);
		n++;
	}
	if (n)
		eaRemoveRange(&pool->objects, 0, n);
	opUnlock(pool);
	for (int i = 0; i < eaSize(&aside); i++)
		pool->destroyFunction(aside[i]);
	eaDestroy(&aside);
}

void ObjectPoolSetMaxSize(ObjectPool *pool, uint32_t maxSize)
{
	if (!pool)
		return;
	opLock(pool);
	pool->maxSize = maxSize;
	opUnlock(pool);
}

uint32_t ObjectPoolGetMaxSize(ObjectPool *pool)
{
	return pool ? pool->maxSize : 0;
}

void ObjectPoolSetMaxTrimSize(ObjectPool *pool, uint32_t maxTrimSize)
{
	if (!pool)
		return;
	opLock(pool);
	pool->maxTrimSize = maxTrimSize;
	opUnlock(pool);
}

uint32_t ObjectPoolGetMaxTrimSize(ObjectPool *pool)
{
	return pool ? pool->maxTrimSize : 0;
}

int ObjectPoolGetCount(ObjectPool *pool)
{
	if (!pool)
		return 0;
	opLock(pool);
	int n = eaSize(&pool->objects);
	opUnlock(pool);
	return n;
}

uint32_t ObjectPoolGetTotalSize(ObjectPool *pool)
{
	// Counts objects waiting in the pool, not those handed out.
	return pool ? pool->totalSize : 0;
}

// ---- EString pool ----------------------------------------------------------

static void *opEStringAlloc(void)
{
	char *s = nullptr;
	estrCreate(&s);
	return s;
}

static uint32_t opEStringSize(void *object)
{
	char *s = (char *)object;
	return estrGetCapacity(&s);
}

// The pool keeps the pointer it was given, so clearing must leave the string at the same address;
// a change to the local s would be lost.
static void opEStringFree(void *object)
{
	char *s = (char *)object;
	estrClear(&s);
}

static void opEStringDestroy(void *object)
{
	char *s = (char *)object;
	estrDestroy(&s);
}

ObjectPool *ObjectPoolCreateEStringPool(uint32_t maxSize, uint32_t maxTrimSize)
{
	return ObjectPoolCreate(maxSize, maxTrimSize, opEStringAlloc, opEStringSize, opEStringFree, opEStringDestroy);
}
