// AssociativeCache: a fixed-size set-associative map from keys to one
// pointer-sized value per cell. A key hashes to one set and may sit in any
// cell of it; a full set evicts a random cell through the callback, which
// sees the old key and value before the new key replaces them.
//
// The cache stores the caller's key pointers, never copies. Fixed-size keys
// match byte for byte; string keys match by address only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AssociativeCacheCell {
	const void *key;   // null: free
	void *value;
} AssociativeCacheCell;

typedef void (*AssociativeCacheEvictFunc)(AssociativeCacheCell *cell);

typedef struct AssociativeCache {
	uint32_t uiNumSets;      // power of two
	uint32_t uiSetSize;      // cells per set, power of two
	uint32_t keySize;        // 0 for string keys
	uint32_t fixedSizeKeys;  // 0: NUL-terminated strings
	AssociativeCacheEvictFunc evict;
	AssociativeCacheCell cells[1];   // uiNumSets x uiSetSize
} AssociativeCache;

AssociativeCache *associativeCacheCreate_dbg(uint32_t uiNumSets, uint32_t uiSetSize, int fixedSizeKeys, uint32_t keySize,
	AssociativeCacheEvictFunc evict, const char *file, int line);
#define associativeCacheCreate(numSets, setSize, fixedSizeKeys, keySize, evict) \
	associativeCacheCreate_dbg((numSets), (setSize), (fixedSizeKeys), (keySize), (evict), __FILE__, __LINE__)
// True when found (*cell its cell); false when claimed (*cell the cell now
// holding the key; the caller fills the value).
bool associativeCacheFindOrAdd(AssociativeCache *cache, const void *key, AssociativeCacheCell **cell);
// Every used cell through the callback, then emptied.
void associativeCacheClear(AssociativeCache *cache);
void associativeCacheDestroy(AssociativeCache *cache);

#ifdef __cplusplus
}
#endif
