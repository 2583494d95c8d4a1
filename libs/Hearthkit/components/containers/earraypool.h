// Pooled storage of EArray, EArray32 and EArray64 (option -PoolEArrays 1).
//
// Six ThreadSafeMemoryPools, pool k holding records of 8 + H + 2^(k+6)
// bytes (H = the pointer-array header size, 12: 84, 148, ... 2068), 256 per
// chunk, named "Earrays_le64" .. "Earrays_le2048" and booked to
// ("PooledEarrays", record size). Every block carries an 8-byte prefix in
// front of the array header: byte 0 the pool number (6 = tracked heap),
// bytes 4-7 the site index its bytes are booked to, so that memory reports
// show pooled arrays under their callers' files and lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "earray.h"

#define EA_POOL_COUNT 6
#define EA_POOL_HEAP 6
#define EA_POOL_PREFIX 8
#define EA_POOL_RECORDS_PER_CHUNK 256

typedef struct EArrayPoolPrefix {
	uint8_t iPoolNum;
	uint8_t reserved[3];
	int32_t site;
} EArrayPoolPrefix;
static_assert(sizeof(EArrayPoolPrefix) == EA_POOL_PREFIX, "pooled prefix is 8 bytes");

// The one call Earray_InitSystem makes in pooled mode: creates the six pools
// for header size H and stores the pooled hooks.
void eaPoolInitSystem(int headerSize, EArrayAllocHook *allocHook, EArrayReallocHook *reallocHook, EArrayFreeHook *freeHook);

// The pooled hooks themselves.
void *eaPooledAlloc(size_t size, int blockType, const char *file, int line);
void *eaPooledRealloc(void *block, size_t size, int blockType, const char *file, int line);
void eaPooledFree(void *block, int blockType);

// Pool number for a requested size (header plus slots): 0..5, or 6.
int eaPoolNumForSize(size_t size);
// Record size of pool k (8 + H + 2^(k+6)).
int eaPoolRecordSize(int k);
struct ThreadSafeMemoryPool *eaPoolGet(int k);
