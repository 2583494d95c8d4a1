// ObjectPool: objects of any kind kept for reuse across threads.
//
// Returned objects are reset (freeFunction) and kept; requests take the most
// recently returned one before a new one is made (allocFunction). Trimming
// destroys the oldest objects while the pool's total size exceeds its limit,
// at most the trim budget per call. Callbacks always run outside the lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ObjectPoolFreeFunc)(void *object);
typedef void (*ObjectPoolDestroyFunc)(void *object);
typedef void *(*ObjectPoolAllocFunc)(void);
typedef uint32_t (*ObjectPoolSizeFunc)(void *object);

typedef struct ObjectPool ObjectPool;

ObjectPool *ObjectPoolCreate(uint32_t maxSize, uint32_t maxTrimSize, ObjectPoolAllocFunc allocFunction,
	ObjectPoolSizeFunc sizeFunction, ObjectPoolFreeFunc freeFunction, ObjectPoolDestroyFunc destroyFunction);
void *ObjectPoolAlloc(ObjectPool *pool);
void *ObjectPoolTryAlloc(ObjectPool *pool);
int ObjectPoolFree(ObjectPool *pool, void *object);
void ObjectPoolTrim(ObjectPool *pool);
void ObjectPoolSetMaxSize(ObjectPool *pool, uint32_t maxSize);
uint32_t ObjectPoolGetMaxSize(ObjectPool *pool);
void ObjectPoolSetMaxTrimSize(ObjectPool *pool, uint32_t maxTrimSize);
uint32_t ObjectPoolGetMaxTrimSize(ObjectPool *pool);
int ObjectPoolGetCount(ObjectPool *pool);
uint32_t ObjectPoolGetTotalSize(ObjectPool *pool);
// A pool of EStrings: estrCreate / estrGetCapacity / estrClear / estrDestroy.
// Objects are the text pointers.
ObjectPool *ObjectPoolCreateEStringPool(uint32_t maxSize, uint32_t maxTrimSize);

#ifdef __cplusplus
}
#endif
