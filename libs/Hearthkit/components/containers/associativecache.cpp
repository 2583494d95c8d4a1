// AssociativeCache.
#include "associativecache.h"

#include <stddef.h>
#include <string.h>

#include "hashfunctions.h"
#include "memtrack.h"
#include "rand.h"
#include "superassert.h"

// Maps a key to one set of cells by its hash and searches that set in full, so a lookup costs at
// most uiSetSize compares. A miss claims a free cell or, in a full set, pushes out a random one
// after the evict callback has seen it. A null key marks a cell as free, so creation relies on
// memTrackCalloc handing back zeroed memory. Clear and destroy pass used cells to the same
// callback.
#define ASSOCIATIVE_CACHE_SEED 0xFACEFACEu

static inline bool isPower2(uint32_t x)
{
	return x && !(x & (x - 1));
}

AssociativeCache *associativeCacheCreate_dbg(uint32_t uiNumSets, uint32_t uiSetSize, int fixedSizeKeys, uint32_t keySize,
	AssociativeCacheEvictFunc evict, const char *file, int line)
{
	assert(isPower2(uiNumSets) && isPower2(uiSetSize));
	// Past the assertion the masks keep every index in range; a count of 0
	// would leave no cell at all.
	if (!uiNumSets)
		uiNumSets = 1;
	if (!uiSetSize)
		uiSetSize = 1;
	// The product is taken in 64 bits: 65536 sets of 65536 cells would wrap to 0 in 32 bits and
	// pass the size check below.
	uint64_t cells = (uint64_t)uiNumSets * uiSetSize;
	uint64_t bytes = offsetof(AssociativeCache, cells) + cells * sizeof(AssociativeCacheCell);
	if (!HK_CHECK(bytes <= 0x7FFFFFFFu, "uiNumSets * uiSetSize", "AssociativeCache is too large"))
		return NULL;
	AssociativeCache *cache = (AssociativeCache *)memTrackCalloc(1, (size_t)bytes, MEMTRACK_BLOCK_ORDINARY, file, line);
	cache->uiNumSets = uiNumSets;
	cache->uiSetSize = uiSetSize;
	cache->fixedSizeKeys = fixedSizeKeys ? 1 : 0;
	cache->keySize = fixedSizeKeys ? keySize : 0;
	cache->evict = evict;
	return cache;
}

bool associativeCacheFindOrAdd(AssociativeCache *cache, const void *key, AssociativeCacheCell **cell)
{
	if (!HK_CHECK(cache && key, "cache && key", NULL)) {
		if (cell)
			*cell = NULL;
		return false;
	}
	uint32_t hash = cache->fixedSizeKeys
		? MurmurHash2(key, cache->keySize, ASSOCIATIVE_CACHE_SEED)
		: MurmurHash2CaseInsensitive(key, (uint32_t)strlen((const char *)key), ASSOCIATIVE_CACHE_SEED);
	AssociativeCacheCell *set = cache->cells + (size_t)(hash & (cache->uiNumSets - 1)) * cache->uiSetSize;
	AssociativeCacheCell *candidate = NULL;
	// The search goes on past a free cell, since the last free one is claimed: in an empty set of
	// 4 the first key takes cell 3 and the next cell 2, behind cells still free.
	for (uint32_t i = 0; i < cache->uiSetSize; i++) {
		AssociativeCacheCell *c = &set[i];
		if (!c->key) {
			candidate = c;
			continue;
		}
		bool match = cache->fixedSizeKeys ? memcmp(c->key, key, cache->keySize) == 0 : c->key == key;
		if (match) {
			if (cell)
				*cell = c;
			return true;
		}
	}
	if (!candidate) {
		candidate = &set[randomU32Seeded(NULL, RandType_LCG) & (cache->uiSetSize - 1)];
		if (cache->evict)
			cache->evict(candidate);
	}
	// The key's memory must outlive its cell. The value is left alone here, so after an eviction
	// it is whatever the callback left.
	candidate->key = key;
	if (cell)
		*cell = candidate;
	return false;
}

void associativeCacheClear(AssociativeCache *cache)
{
	if (!cache)
		return;
	uint32_t n = cache->uiNumSets * cache->uiSetSize;
	for (uint32_t i = 0; i < n; i++) {
		AssociativeCacheCell *c = &cache->cells[i];
		if (!c->key)
			continue;
		if (cache->evict)
			cache->evict(c);
		c->key = NULL;
		c->value = NULL;
	}
}

void associativeCacheDestroy(AssociativeCache *cache)
{
	if (!cache)
		return;
	associativeCacheClear(cache);
	memTrackFree(cache, MEMTRACK_BLOCK_ORDINARY);
}
