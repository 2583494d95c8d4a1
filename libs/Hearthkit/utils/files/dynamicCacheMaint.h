// Whole-cache operations on dynamic caches: consistify (one shared
// dependency list, equal payloads stored once), merging another cache file
// in, a working cache seeded from a prebuilt one, resolving link items, and
// copying entries and cache files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dynamicCache.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileWrapper FileWrapper;

// Rewrites the cache file in place: every item becomes kind 1 (the payload
// with the shared list) or a link to an earlier item with the same payload;
// "?global_deps" holds every dependency once. Failures assert.
void dynamicCacheConsistify(const char *path);
// Copies in the items of the cache file otherPath that are stale here and
// fresh there (with deleteMissing, first deletes what it lacks); nothing
// when "merged.version" already carries that file's time. The number of
// entries copied or deleted.
int dynamicCacheMerge(DynamicCache *cache, const char *otherPath, bool deleteMissing);
// Opens the working cache, seeded from the prebuilt cache file when that is
// newer than the last merge; *copied (when given) grows by the entries
// copied in.
DynamicCache *dynamicCacheMergeQuick(const char *path, int version, uint32_t minSize, uint32_t maxSize, int maxAge,
	uint32_t flags, const char *prebuiltPath, int *copied);
// Replaces each small link item by a full copy of the item it links to.
void dynamicCacheResolveLinks(DynamicCache *cache);
// Writes the source entry into dst synchronously with its timestamp, header
// data, checksum, sizes and stored bytes; under the name of dstIndex, or the
// source's name when dstIndex is -1. The archive's result code.
int dynamicCacheCopyEntry(HogFile *src, int srcIndex, HogFile *dst, int dstIndex);
// Copies a file in 64 KB blocks; on a short write the destination is
// deleted and false returned.
bool dynamicCacheCopyFile(const char *srcPath, const char *dstPath);

// Test hook: the block writes of dynamicCacheCopyFile (null: x_fwrite).
typedef size_t (*DynamicCacheCopyWrite)(const void *data, size_t size, FileWrapper *fw);
void dynamicCacheSetCopyWriteForTest(DynamicCacheCopyWrite fn);

#ifdef __cplusplus
}
#endif
