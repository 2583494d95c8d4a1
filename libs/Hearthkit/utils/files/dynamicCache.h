// Dynamic cache: derived data (compiled from source files) kept in one .hogg
// archive under a key, with the source files it came from and their dates or
// checksums; an item is served only while every source is unchanged.
//
// Archive layout:
//   "2_<version>.version"  one zero byte, timestamp 0 (layout 2, data version)
//   "?global_deps"         a file list shared by items of kinds 1 and 2
//   "merged.version"       one byte; its timestamp is the time of the cache
//                          file last merged in
//   "<key>.dcache2"        an item: u32 header size H (these four bytes
//                          counted); H != 0: bytes 4..H hold the item's own
//                          file list and the payload follows; H == 0: a u32
//                          kind, 1 (shared list, payload at 8) or 2 (a link:
//                          a counted string naming the entry that holds the
//                          payload; shared list plus the linked item's own)
//
// A cache belongs to the thread that created it. Asynchronous reads run on
// the background file loader and are delivered by dynamicCacheProcessJobs
// (the library tick calls dynamicCacheCheckAll), which also prunes one cache
// of the thread a minute.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HogFile HogFile;
typedef struct FileEntry FileEntry;
typedef struct StashTableImp *StashTable;

#define DYNAMIC_CACHE_NO_TIMESTAMPS 1 // entries carry timestamp 0
#define DYNAMIC_CACHE_RAM_CACHED 2    // the archive is held in memory

#define DYNAMIC_CACHE_LAYOUT 2
#define DYNAMIC_CACHE_EXT "dcache2"
#define DYNAMIC_CACHE_GLOBAL_DEPS "?global_deps"
#define DYNAMIC_CACHE_MERGED "merged.version"

typedef void (*DynamicCacheDepFailCallback)(const char *path);

typedef struct DynamicCache {
	char *path;           // as given to dynamicCacheCreate
	StashTable usedKeys;  // entry names marked used (made on first use)
	int version;          // the caller's data version
	int maxAge;           // seconds; -1: read-only, never pruned
	uint32_t minSize;     // pruning starts at this many bytes
	uint32_t maxSize;     // above this, oldest first regardless of age
	HogFile *hog;         // null when the archive could not be opened
	int pendingJobs;      // asynchronous reads not yet delivered
	uint32_t threadId;    // the owning thread
	uint32_t flags;       // DYNAMIC_CACHE_*
	FileEntry **global_deps; // the shared list, read at open
	uint8_t merging;      // second merge pass: links count as stale
	uint8_t globalDepsVerified;
	int globalDepsVerifyTime; // milliseconds
	DynamicCacheDepFailCallback depFailCallback;
} DynamicCache;

// What an asynchronous read delivers.
typedef struct DynamicCacheElement {
	DynamicCache *parent_cache;
	void *data; // owned; null after dynamicCacheElementStealData
	uint32_t size;
} DynamicCacheElement;

// Returning false rejects the data: the entry is deleted and the miss
// callback runs.
typedef bool (*DynamicCacheDataCallback)(DynamicCacheElement *element, void *userData);
// Called with a null element.
typedef void (*DynamicCacheMissCallback)(DynamicCacheElement *element, void *userData);

void *dynamicCacheElementGetData(DynamicCacheElement *element);
// The caller owns (and frees) the data; the element keeps null.
void *dynamicCacheElementStealData(DynamicCacheElement *element);
uint32_t dynamicCacheElementGetDataSize(DynamicCacheElement *element);
DynamicCache *dynamicCacheElementGetParentCache(DynamicCacheElement *element);

// Never null; its hog is null when the archive could not be opened. maxAge
// -1 opens read-only (the archive must exist).
DynamicCache *dynamicCacheCreate(const char *path, int version, uint32_t minSize, uint32_t maxSize, int maxAge,
	uint32_t flags);
void dynamicCacheDestroy(DynamicCache *cache);
// Flushes the queued changes, destroys the cache and clears *cache.
void dynamicCacheClose(DynamicCache **cache);

// Stores data under key with deps (an address of a FileEntry EArray, null
// for none); null data deletes the item.
void dynamicCacheUpdateFile(DynamicCache *cache, const char *key, const void *data, uint32_t size,
	FileEntry ***deps);
// A copy of the payload (the caller frees it), or null with *size 0.
void *dynamicCacheGetFile(DynamicCache *cache, const char *key, uint32_t *size);
void dynamicCacheGetFileAsync(DynamicCache *cache, const char *key, DynamicCacheDataCallback dataCallback,
	DynamicCacheMissCallback missCallback, void *userData);
void dynamicCacheGetFileViaJob(DynamicCache *cache, const char *key, DynamicCacheDataCallback dataCallback,
	DynamicCacheMissCallback missCallback, void *userData);
bool dynamicCacheFileExists(DynamicCache *cache, const char *key);
bool dynamicCacheIsFileUpToDate(DynamicCache *cache, const char *key);
void dynamicCacheTouchFile(DynamicCache *cache, const char *key);

void dynamicCacheMarkUsed(DynamicCache *cache, const char *key);
void dynamicCacheClearUsed(DynamicCache *cache);
// Deletes every item not marked used whose timestamp is not after time.
void dynamicCachePruneUnmarked(DynamicCache *cache, uint32_t time);

// Delivers the finished reads of cache (null: of every cache of the thread).
void dynamicCacheProcessJobs(DynamicCache *cache);
void dynamicCacheWaitForJobs(DynamicCache *cache);
// Pending reads of the thread's caches plus finished ones not delivered.
int dynamicCacheNumPendingJobs(void);

void dynamicCachePrune(DynamicCache *cache);
// Per-frame check (the library tick), with the seconds since the last frame.
void dynamicCacheCheckAll(float frameSeconds);
// Reads started and not delivered, over every thread (the tick's count).
int dynamicCachePendingCount(void);

void dynamicCacheSetDependencyCallback(DynamicCache *cache, DynamicCacheDepFailCallback fn);
// Clamped to 0..1.
void dynamicCacheSetRandomMissRate(float rate);
int dynamicCacheGetVersion(DynamicCache *cache);
int dynamicCacheGetNumFiles(DynamicCache *cache);
void dynamicCacheVerify(DynamicCache *cache);

// Entries deleted by the last prune.
extern int dynamic_cache_debug_num_pruned;

// ---- Shared with the maintenance calls ------------------------------------------------

// "<key>.dcache2" into buf (key kept when it already ends so).
char *dynamicCacheEntryName(const char *key, char *buf, int size);
// Now in seconds since 1970 (the test clock when one is set).
uint32_t dynamicCacheNow(void);
// The item's check: dependencies and payload. With a payload asked for,
// *data is a new copy (the caller frees it).
bool dynamicCacheCheckItem(DynamicCache *cache, const char *entryName, bool verbose, void **data, uint32_t *size);
// Drops the archive's RAM copy (once); true when it was held.
bool dynamicCacheGiveUpRAMCache(DynamicCache *cache);
// The counted string at p within end: its length in *len, the text after
// the u16; null when it runs past end.
const char *dynamicCacheReadCounted(const uint8_t *p, const uint8_t *end, uint32_t *len);
// Bytes of a counted string of length n (u16, text, padding to 4).
uint32_t dynamicCacheCountedSize(uint32_t n);
void dynamicCacheWriteCounted(uint8_t *p, const char *text, uint32_t n);

// ---- Test hooks -----------------------------------------------------------------------------

// A clock for entry timestamps and prune cut-offs (null: the system clock).
void dynamicCacheSetClockForTest(uint32_t (*now)(void));
// Seconds between the tick's prunes (60).
void dynamicCacheSetPruneIntervalForTest(float seconds);

#ifdef __cplusplus
}
#endif
