// StringCache: the process-wide pool of interned strings. One pooled copy
// per text, texts equal without regard to ASCII case share it; pooled
// strings never move and are never freed, so callers compare them by
// pointer.
//
// One lock, scCritSect, guards everything. While a thread that asserts from
// inside the cache is recorded, every other thread gets the literal
// "cannotLockStringCache" (0 from the lock calls) at once instead of
// waiting; the asserting thread itself re-enters.
//
// The shared string block: the first process of a program build to ask for
// it pools every string into the block until stringCacheFinishShared locks
// it read-only; later processes add the block's strings to their set as
// they are (no copies) and, unless attaching read-only, may add to it until
// they finish. Without shared memory every process pools its own strings.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct StashSetImp;

// The marker alloc_add_string_values keeps for the built-in static strings.
#define STRINGCACHE_VALUE_STATICOVERRIDE (-3)
#define MAX_SHARED_CHUNKS 200

// The head of the shared string block: the pooled strings follow it, each
// NUL-terminated, back to back in the order added.
typedef struct StringCacheSharedChunkPair {
	const char *name;     // 0: an empty pair
	const char *dataName;
} StringCacheSharedChunkPair;

typedef struct StringCacheSharedHeader {
	uint32_t count;    // strings stored after the header
	uint32_t poolSize; // the block is poolSize + 1612 bytes long
	uint32_t used;     // bytes used, written when the creator finishes
	StringCacheSharedChunkPair chunks[MAX_SHARED_CHUNKS];
} StringCacheSharedHeader;
#ifdef __cplusplus
static_assert(sizeof(void *) != 4 || sizeof(StringCacheSharedHeader) == 1612, "shared string block header is 1612 bytes");
#endif

// Settings (1 byte each).
extern uint8_t CCaseStringCache;              // pool non-static adds in canonical case
extern uint8_t AssertVerifyCCaseStringCache;  // read by the struct parser
extern uint8_t LowerCaseFilenamesInBinFiles;  // accepted and ignored
extern uint8_t disableStringCacheAccounting;  // no per-site accounting
extern uint8_t enableStringCacheFileLine;     // a record per caller file and line

// The set of pooled strings (a case-insensitive StashSet), or null before
// the first lock.
const struct StashSetImp *stringCacheGetStashSet(void);

// The pooled copy of text, or NULL for NULL. ccase pools a new text in
// canonical case; normalisePath turns '\\' into '/' and collapses doubled
// slashes (a leading "//" stays); isStatic pools a literal that lives as
// long as the program as itself. With all three 0 the first form seen is
// kept. "cannotLockStringCache" while another thread asserts. Any thread.
const char *allocAddString_dbg(const char *text, int ccase, int normalisePath, int isStatic, const char *file, int line);
#define allocAddString(text) allocAddString_dbg((text), 1, 0, 0, __FILE__, __LINE__)
#define allocAddFilename(text) allocAddString_dbg((text), 0, 1, 0, __FILE__, __LINE__)
#define allocAddStaticString(text) allocAddString_dbg((text), 0, 0, 1, __FILE__, __LINE__)

// Many adds under one lock: stringCacheLock returns 1 with scCritSect held
// (re-entrant on one thread), or 0 without locking while another thread is
// recorded as asserting; stringCacheUnlock leaves it. The core add (no path
// normalisation) expects the lock held by the caller.
int stringCacheLock(void);
void stringCacheUnlock(void);
const char *allocAddStringWhileLocked_dbg(const char *text, int ccase, int isStatic, const char *file, int line);
#define allocAddStringWhileLocked(text, ccase, isStatic) \
	allocAddStringWhileLocked_dbg((text), (ccase), (isStatic), __FILE__, __LINE__)
// allocAddStringWhileLocked(text, 0, 0) for a text whose hash and length
// (strlen) the caller took from the set stringCacheGetStashSet gave
// (stashSetTextHashLength): a text already pooled is found without hashing
// or measuring it again.
const char *allocAddStringWhileLockedHashed_dbg(const char *text, uint32_t hash, uint32_t length, const char *file, int line);
#define allocAddStringWhileLockedHashed(text, hash, length) \
	allocAddStringWhileLockedHashed_dbg((text), (hash), (length), __FILE__, __LINE__)

// The pooled copy, or NULL; never adds.
const char *allocFindString(const char *text);
// A pooled copy with exactly the case of text (equal texts, same pointer).
const char *allocAddCaseSensitiveString(const char *text);

// Canonical case: a letter that starts the text or follows ' ', '.', '/',
// ':' or '_' is upper case, every other ASCII letter lower case.
int StringIsCCase(const char *text);
void StringToCCase(char *text);

// The set's first size: numStrings * 13 / 10 slots; call once, before the
// first add.
void stringCacheSetInitialSize(uint32_t numStrings);
void stringCacheResetInitialSizeCheck(void);

void stringCacheMarkAutoRunsDone(void);
void stringCacheDisableResizeErrors(void);
void stringCacheEnableFastGrowth(void);
// Lookups without the lock: the set then never resizes and keeps no
// last-lookup cache. Before the first add.
void stringCacheEnableLocklessRead(void);
void stringCacheDisableLocklessRead(void);
int stringCacheIsLocklessRead(void);
int stringCacheIsNearResize(void);
// The set's integrity check under the lock; 0 while another thread asserts.
int stringCacheVerify(void);

// The shared string block.
int stringCacheIsShared(void);
int stringCacheIsSharedReadOnly(void);
void stringCacheInitializeShared(const char *name, uint32_t poolSize, uint32_t numStrings, int attachReadOnly);
void stringCacheFinishShared(void);
void stringCacheAddExtraChunk(const char *dataName);
struct SharedMemoryHandle;
int stringCacheAcquireSharedChunk(struct SharedMemoryHandle **handleOut, const char *name, const char *dataName);
const char *stringCacheGetSharedChunkName(const char *dataName);
struct SharedMemoryHandle *stringCacheFindSharedChunk(const char *pooledName);

// Books the pending accounting site now (memory reports call it first).
void stringCacheFlushAccounting(void);
void stringCacheFlushAccountingForFile(const char *file, const char *targetFile, int targetLine);

// Commands.
void PrintStringCacheStats(void);
void PrintStringCacheSources(void);
void DebugFillStringCache(int count);

// Counters for reports and tests: raw bytes added (length + 1 each) and the
// hash-set estimate.
uint64_t stringCacheGetRawBytes(void);
uint64_t stringCacheGetEstimatedSetBytes(void);

#ifdef __cplusplus
}
#endif
