// Dynamic cache: items in a .hogg archive, checked against their sources.
#include "dynamicCache.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileLoader.h"
#include "hogg.h"
#include "loadprint.h"
#include "memlog.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "rand.h"
#include "serialize.h"
#include "stashtable.h"
#include "structinternals.h"
#include "superassert.h"
#include "textparserbinary.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"

AUTO_MEMBUDGET("EngineMisc");

// Reset at the start of each prune that gets past the early checks, so it counts the deletions
// queued by the latest one.
int dynamic_cache_debug_num_pruned;
// A debugging switch of the caches, settable from the console.
int dynamicCacheAsserts;
AUTO_CMD_INT(dynamicCacheAsserts, dynamicCacheAsserts) ACMD_CATEGORY(debug);

namespace {

// One request's life: allocated and filled on the requesting thread, given its data by the loader
// callback, parked in sFinished, then delivered and returned to the pool by
// dynamicCacheProcessJobs. A null element.data is what marks a miss.
struct DynamicCacheJob {
	DynamicCacheDataCallback dataCallback;
	DynamicCacheMissCallback missCallback;
	void *userData;
	char *name;
	DynamicCacheElement element;
};

bool dynamicCacheInited;
CRITICAL_SECTION dynamicCacheJobListCritSect;
MemoryPool *memPoolDynamicCacheJob;
std::vector<DynamicCacheJob *> *sFinished; // under the lock
// Requests not yet delivered, over all threads. Changed with interlocked calls because each
// cache's own pendingJobs belongs to one thread.
volatile LONG sPendingTotal;
float sMissRate;
char sLastFailedDep[260]; // shared by every cache
// Null means the system clock.
uint32_t (*sClock)(void);
float sPruneInterval = 60.f;

// Per thread: its caches, the prune countdown and the cache pruned last.
struct DcThread {
	DynamicCache **caches;
	int count, capacity;
	float countdown;
	int lastPruned;
	bool started;
};
thread_local DcThread tThread; // trivial: nothing runs at thread exit

DcThread *thread()
{
	DcThread *t = &tThread;
	if (!t->started) {
		t->started = true;
		t->countdown = sPruneInterval;
		// -1 makes index 0 the first cache to get a turn.
		t->lastPruned = -1;
	}
	return t;
}

char *dupText(const char *s)
{
	size_t n = strlen(s) + 1;
	char *p = (char *)hkMalloc(n);
	memcpy(p, s, n);
	return p;
}

bool endsWithNoCase(const char *s, const char *tail)
{
	size_t n = strlen(s), m = strlen(tail);
	return n >= m && !utils_stricmp(s + n - m, tail);
}

bool checkThread(DynamicCache *cache)
{
	// clang-format off
	return HK_CHECK(cache->threadId == GetCurrentThreadId(), "cache->threadId == GetCurrentThreadId()", NULL);
	// clang-format on
}

// Zero for caches that keep no ages; the same two flags keep them out of the timed prune.
uint32_t entryTimestamp(DynamicCache *cache)
{
	return (cache->flags & (DYNAMIC_CACHE_NO_TIMESTAMPS | DYNAMIC_CACHE_RAM_CACHED)) ? 0 : dynamicCacheNow();
}

void queueDelete(DynamicCache *cache, const char *name)
{
	if (cache->hog)
		hogFileModifyUpdateNamedAsync(cache->hog, name, NULL, 0, 0, NULL);
}

// A whole entry, checksum checked; null when missing or bad.
uint8_t *readEntry(HogFile *hog, const char *name, uint32_t *size)
{
	*size = 0;
	// The lock spans both the find and the extract, so the index cannot go stale between them.
	hogFileLock(hog);
	int index = hogFileFind(hog, name);
	uint8_t *data = NULL;
	if (index >= 0) {
		bool crc = false;
		data = (uint8_t *)hogFileExtract(hog, index, size, &crc);
		if (data && !crc) {
			hkFree(data);
			data = NULL;
		}
	}
	hogFileUnlock(hog);
	if (!data)
		*size = 0;
	return data;
}

// A file list over bytes of the caller's; false when it does not parse.
bool parseFileList(const uint8_t *bytes, uint32_t size, FileList *list)
{
	// The buffer borrows the caller's bytes without copying them, so they must outlive the parse.
	SimpleBuf buf = {};
	buf.data = (uint8_t *)bytes;
	buf.length = (int)size;
	buf.capacity = (int)size;
	if (FileListRead(list, &buf))
		return true;
	// Drops entries read before the failure, so the caller is not left with half a list.
	FileListDestroy(list);
	return false;
}

// One item's parts: its own list, whether it relies on the shared list,
// the payload, and a link's target.
struct ItemParts {
	bool ownList;
	uint32_t listStart, listEnd;
	bool usesGlobal;
	uint32_t payload; // offset; ignored for a link
	bool link;
	char linkName[260];
};

// Splits an item by its first word. Nonzero is the offset where its own file list ends: with 40,
// the list is bytes 4 to 39 and the payload starts at 40. Zero means a second word follows: 1 puts
// the payload at byte 8, and 2 puts a counted link name there. Anything else, or an offset beyond
// the data, is rejected.
bool parseItem(const uint8_t *data, uint32_t size, ItemParts *parts)
{
	memset(parts, 0, sizeof(*parts));
	if (size < 4)
		return false;
	uint32_t header = hogGetU32(data);
	if (header > size)
		return false;
	if (header) {
		// An offset of 1 to 3 would end the list inside the header word itself.
		if (header < 4)
			return false;
		parts->ownList = true;
		parts->listStart = 4;
		parts->listEnd = header;
		parts->payload = header;
		return true;
	}
	if (size < 8)
		return false;
	uint32_t kind = hogGetU32(data + 4);
	if (kind == 1) {
		parts->usesGlobal = true;
		parts->payload = 8;
		return true;
	}
	if (kind == 2) {
		uint32_t len;
		// The name must be nonempty and at most 259 bytes, leaving room in linkName for the
		// terminator added below.
		const char *text = dynamicCacheReadCounted(data + 8, data + size, &len);
		if (!text || !len || len >= sizeof(parts->linkName))
			return false;
		memcpy(parts->linkName, text, len);
		parts->linkName[len] = 0;
		parts->usesGlobal = true;
		parts->link = true;
		return true;
	}
	return false;
}

uint32_t nowMs(void) { return GetTickCount(); }

// Checks list from its last entry to its first; the failing path in *failed.
bool checkDeps(FileList list, const char **failed, bool *checksum)
{
	for (int i = eaSize(&list) - 1; i >= 0; i--) {
		FileEntry *e = list[i];
		uint32_t date = (uint32_t)e->date;
		// The date field does double duty: with the checksum bit set it holds a content checksum,
		// otherwise a modification time.
		if (date & FILELIST_CHECKSUM_BIT) {
			// A file that does not exist passes the checksum test; only one that is present with
			// different contents fails.
			if (fileExistsEx(e->path, 1) && (fileCachedChecksum(e->path) | FILELIST_CHECKSUM_BIT) != date) {
				*failed = e->path;
				*checksum = true;
				return false;
			}
			continue;
		}
		// Skips just the time comparison; checksum entries have already been handled above.
		if (gMasterDiskLayoutInited)
			continue;
		int64_t t = fileLastChanged(e->path, 1);
		// In production a time of 0 is passed over. Elsewhere it is compared like any other time
		// and so fails against a real date.
		if (t == 0 && isProductionMode())
			continue;
		int64_t diff = t - (int64_t)date;
		// A difference of exactly one hour is accepted, the amount a daylight-saving change can
		// shift a file time. A recorded 1000000 matches 1003600 but not 1003601.
		if (diff != 0 && diff != 3600 && diff != -3600) {
			*failed = e->path;
			*checksum = false;
			return false;
		}
	}
	// An empty list also ends here, so an item without dependencies passes.
	return true;
}

void addThreadCache(DynamicCache *cache)
{
	DcThread *t = thread();
	if (t->count == t->capacity) {
		// Capacity goes 4, 8, 16 and so on.
		t->capacity = t->capacity ? t->capacity * 2 : 4;
		t->caches = (DynamicCache **)hkRealloc(t->caches, sizeof(*t->caches) * t->capacity);
	}
	t->caches[t->count++] = cache;
}

void removeThreadCache(DynamicCache *cache)
{
	DcThread *t = thread();
	for (int i = 0; i < t->count; i++) {
		if (t->caches[i] == cache) {
			memmove(t->caches + i, t->caches + i + 1, sizeof(*t->caches) * (t->count - i - 1));
			t->count--;
			// Keeps the pruning turn in place when the array closes up. With A, B, C and B pruned
			// last (1), removing A gives 0, which is B again; removing B also gives 0, so C is
			// next either way.
			if (t->lastPruned >= i)
				t->lastPruned--;
			if (!t->count) { // the thread may end with no cache: nothing of it stays
				hkFree(t->caches);
				t->caches = nullptr;
				t->capacity = 0;
			}
			return;
		}
	}
}

bool threadOwns(DynamicCache *cache)
{
	DcThread *t = thread();
	for (int i = 0; i < t->count; i++)
		if (t->caches[i] == cache)
			return true;
	return false;
}

// Replaces the shared list and forgets its last verification. If the entry is missing or does not
// parse, the list stays empty, and items that rely on it will miss.
void readGlobalDeps(DynamicCache *cache)
{
	FileListDestroy(&cache->global_deps);
	cache->globalDepsVerified = 0;
	cache->globalDepsVerifyTime = 0;
	uint32_t size;
	uint8_t *data = readEntry(cache->hog, DYNAMIC_CACHE_GLOBAL_DEPS, &size);
	if (data)
		parseFileList(data, size, &cache->global_deps);
	hkFree(data);
}

// A maxAge of -1 opens an existing archive read-only, unless the cache is RAM-cached, which asks
// for a writable one whatever the age.
HogFile *openHog(const char *path, int maxAge, uint32_t flags)
{
	uint32_t hogFlags = 0;
	if (flags & (DYNAMIC_CACHE_NO_TIMESTAMPS | DYNAMIC_CACHE_RAM_CACHED))
		hogFlags |= HOG_NO_INTERNAL_TIMESTAMPS;
	if (maxAge != -1 || (flags & DYNAMIC_CACHE_RAM_CACHED))
		hogFlags |= HOG_MUST_BE_WRITABLE | HOG_NO_REPAIR;
	else
		hogFlags |= HOG_MUST_EXIST | HOG_READONLY;
	if (flags & DYNAMIC_CACHE_RAM_CACHED)
		hogFlags |= HOG_RAM_CACHED;
	int err = 0;
	return hogFileRead(path, NULL, isProductionMode() ? 1 : 2, &err, hogFlags);
}

void versionName(int version, char *buf, int size) { quick_sprintf(buf, size, "%d_%d.version", DYNAMIC_CACHE_LAYOUT, version); }

void *dupBytes(const void *data, uint32_t size)
{
	// The extra byte holds a terminator that the reported size leaves out. It also means an empty
	// payload still gets a real allocation, so a zero-length item is not taken for a miss.
	uint8_t *p = (uint8_t *)hkMalloc(size + 1);
	memcpy(p, data, size);
	p[size] = 0;
	return p;
}

// Hands the job over to dynamicCacheProcessJobs. Once the lock is released the owning thread may
// deliver and free it, so the caller must not touch the job afterwards.
void finishJob(DynamicCacheJob *job)
{
	EnterCriticalSection(&dynamicCacheJobListCritSect);
	sFinished->push_back(job);
	LeaveCriticalSection(&dynamicCacheJobListCritSect);
}

// The loading half of an async request. It only prepares the element; the user's callbacks wait
// for dynamicCacheProcessJobs on the cache's own thread.
void dynamicCacheLoadDataCallback(const char *path, void *userData)
{
	(void)path;
	PERFINFO_AUTO_START_FUNC();
	DynamicCacheJob *job = (DynamicCacheJob *)userData;
	DynamicCache *cache = job->element.parent_cache;
	void *data = NULL;
	uint32_t size = 0;
	// Any failed check turns into a null element, and the entry is queued for deletion so that it
	// can be built anew.
	if (!dynamicCacheCheckItem(cache, job->name, true, &data, &size) || !data) {
		hkFree(data);
		data = NULL;
		size = 0;
		dynamicCacheGiveUpRAMCache(cache);
		queueDelete(cache, job->name);
	}
	job->element.data = data;
	job->element.size = size;
	finishJob(job);
	PERFINFO_AUTO_STOP();
}

void dynamicCacheInitJobPool(void)
{
	if (dynamicCacheInited)
		return;
	InitializeCriticalSection(&dynamicCacheJobListCritSect);
	memPoolDynamicCacheJob = createMemoryPoolNamed("DynamicCacheJob");
	initMemoryPool(memPoolDynamicCacheJob, sizeof(DynamicCacheJob), 16);
	sFinished = new std::vector<DynamicCacheJob *>();
	// Set last, because other functions take it as proof that the lock and the list exist.
	dynamicCacheInited = true;
}
AUTO_RUN(dynamicCacheInitJobPool, 385);

} // namespace

// ---- Shared helpers ---------------------------------------------------------------------

char *dynamicCacheEntryName(const char *key, char *buf, int size)
{
	quick_sprintf(buf, size, "%s.%s", key, DYNAMIC_CACHE_EXT);
	return buf;
}

uint32_t dynamicCacheNow(void)
{
	if (sClock)
		return sClock();
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	// File times count 100-nanosecond steps from 1601. Dividing gives seconds, and the subtraction
	// moves the start to 1970.
	return (uint32_t)(t / 10000000ull - 11644473600ull);
}

// Two length bytes, the text, then padding to a multiple of four. A text of 5 gives 2 + 5 + 1 = 8;
// an empty one gives 2 + 0 + 2 = 4.
uint32_t dynamicCacheCountedSize(uint32_t n) { return 2 + n + ((2 - n) & 3); }

// The buffer must have room for dynamicCacheCountedSize(n) bytes, and n must fit in 16 bits. No
// terminator is written as such, since padding can be zero bytes long.
void dynamicCacheWriteCounted(uint8_t *p, const char *text, uint32_t n)
{
	hogPutU16(p, (uint16_t)n);
	memcpy(p + 2, text, n);
	memset(p + 2 + n, 0, (2 - n) & 3);
}

const char *dynamicCacheReadCounted(const uint8_t *p, const uint8_t *end, uint32_t *len)
{
	if (end - p < 2)
		return NULL;
	uint32_t n = hogGetU16(p);
	// Taking the padding off again leaves 2 + n, so text at the very end of the data is accepted
	// even without its padding. The returned pointer lies inside the caller's bytes and is not
	// terminated.
	if ((uint32_t)(end - p) < dynamicCacheCountedSize(n) - ((2 - n) & 3))
		return NULL;
	*len = n;
	return (const char *)p + 2;
}

// Called from both the owning thread and the loader callback. Testing and clearing the flag under
// one lock lets a single caller free the RAM copy, and that caller gets true.
bool dynamicCacheGiveUpRAMCache(DynamicCache *cache)
{
	bool gaveUp = false;
	EnterCriticalSection(&dynamicCacheJobListCritSect);
	if (cache->flags & DYNAMIC_CACHE_RAM_CACHED) {
		if (cache->hog)
			hogFileFreeRAMCache(cache->hog);
		cache->flags &= ~DYNAMIC_CACHE_RAM_CACHED;
		gaveUp = true;
	}
	LeaveCriticalSection(&dynamicCacheJobListCritSect);
	return gaveUp;
}

// The common check behind the reads, sync and async. It loads the entry, follows a link if there
// is one, and compares the dependencies with the files on disk. On success *dataOut is a fresh
// copy of the payload that the caller must free; on failure it is null and the size 0.
bool dynamicCacheCheckItem(DynamicCache *cache, const char *entryName, bool verbose, void **dataOut, uint32_t *sizeOut)
{
	if (dataOut)
		*dataOut = NULL;
	if (sizeOut)
		*sizeOut = 0;
	if (!cache->hog)
		return false;
	// Simulated misses: a rate of 0.25 fails about one lookup in four before anything is read.
	if (sMissRate > 0 && (float)((double)randomU32Seeded(NULL, RandType_LCG) / 4294967296.0) < sMissRate)
		return false;

	uint32_t size;
	uint8_t *data = readEntry(cache->hog, entryName, &size);
	ItemParts parts;
	if (!data || !parseItem(data, size, &parts)) {
		hkFree(data);
		return false;
	}
	FileList own = NULL;
	bool ok = true;
	// The payload's bytes: the item's own, or the linked item's.
	uint8_t *payloadData = data;
	uint32_t payloadStart = parts.payload, payloadSize = size;
	uint8_t *linked = NULL;
	// A link supplies no payload of its own. The target's own list is checked if it has one, and
	// the shared list is checked because the link itself counts as relying on it.
	if (parts.link) {
		ItemParts target;
		uint32_t linkedSize = 0;
		// A link to a link is a miss: one link is followed at most.
		ok = !cache->merging && (linked = readEntry(cache->hog, parts.linkName, &linkedSize)) != NULL &&
			parseItem(linked, linkedSize, &target) && !target.link;
		if (ok) {
			if (target.ownList)
				ok = parseFileList(linked + target.listStart, target.listEnd - target.listStart, &own);
			payloadData = linked;
			payloadStart = target.payload;
			payloadSize = linkedSize;
		}
	} else if (parts.ownList) {
		ok = parseFileList(data + parts.listStart, parts.listEnd - parts.listStart, &own);
	}
	// With an empty shared list nothing can vouch for the item, so it is a miss rather than a free
	// pass.
	if (ok && parts.usesGlobal && !eaSize(&cache->global_deps))
		ok = false;
	if (ok) {
		const char *failed = NULL;
		bool checksum = false;
		// A shared list that passed less than two seconds ago is not checked again, which saves a
		// disk pass per item. The unsigned subtraction survives the tick counter wrapping: from
		// 0xFFFFFF00 to 0x00000100 is 512 ms.
		bool skipGlobal = parts.usesGlobal && cache->globalDepsVerified &&
			(int)(nowMs() - (uint32_t)cache->globalDepsVerifyTime) < 2000;
		bool passed = checkDeps(own, &failed, &checksum);
		if (passed && parts.usesGlobal && !skipGlobal)
			passed = checkDeps(cache->global_deps, &failed, &checksum);
		if (!passed) {
			// Reported for any item relying on the shared list, even when the path that failed
			// came from a linked item's own list.
			if (parts.usesGlobal && cache->depFailCallback)
				cache->depFailCallback(failed);
			// Many items often share one changed source, so a path is printed only when it differs
			// from the one printed last.
			if (verbose && strcmp(sLastFailedDep, failed)) {
				if (checksum)
					verbose_printf("Source file \"%s\" failed checksum check.\n", failed);
				else
					verbose_printf("Source file \"%s\" failed timestamp check.\n", failed);
				fast_strcpy_s(sLastFailedDep, sizeof(sLastFailedDep), failed);
			}
			ok = false;
		} else if (parts.usesGlobal && !skipGlobal) {
			// Only a real check restarts the two seconds. Skipped ones do not extend them, so
			// steady use cannot put off the next check.
			cache->globalDepsVerified = 1;
			cache->globalDepsVerifyTime = (int)nowMs();
		}
	}
	if (ok && dataOut) {
		*dataOut = dupBytes(payloadData + payloadStart, payloadSize - payloadStart);
		if (sizeOut)
			*sizeOut = payloadSize - payloadStart;
	}
	FileListDestroy(&own);
	hkFree(linked);
	hkFree(data);
	return ok;
}

// ---- Elements -------------------------------------------------------------------------------

void *dynamicCacheElementGetData(DynamicCacheElement *element) { return element->data; }

// Passes ownership to the caller. Clearing the pointer keeps dynamicCacheProcessJobs from freeing
// the data after the callback; the size stays readable.
void *dynamicCacheElementStealData(DynamicCacheElement *element)
{
	void *data = element->data;
	element->data = NULL;
	return data;
}

uint32_t dynamicCacheElementGetDataSize(DynamicCacheElement *element) { return element->size; }

DynamicCache *dynamicCacheElementGetParentCache(DynamicCacheElement *element) { return element->parent_cache; }

// ---- Open and close -------------------------------------------------------------------------

DynamicCache *dynamicCacheCreate(const char *path, int version, uint32_t minSize, uint32_t maxSize, int maxAge,
	uint32_t flags)
{
	// clang-format off
	HK_CHECK(dynamicCacheInited, "dynamicCacheInited", NULL);
	// clang-format on
	DynamicCache *cache = (DynamicCache *)hkCalloc(1, sizeof(DynamicCache));
	cache->path = dupText(path);
	cache->version = version;
	cache->maxAge = maxAge;
	cache->minSize = minSize;
	cache->maxSize = maxSize;
	cache->threadId = GetCurrentThreadId();
	cache->flags = flags;

	// Governs deleting and wiping the archive below. A RAM-cached cache with maxAge -1 is opened
	// writable, yet its contents are still left alone here.
	bool writable = maxAge != -1;
	cache->hog = openHog(path, maxAge, flags);
	// A file that will not open is worth no more than an empty cache, so a writable cache deletes
	// it and starts over. A read-only one goes on without an archive.
	if (!cache->hog && writable) {
		memlog_printf(NULL, "dynamicCacheCreate(%s): hog file failed to open the first time, deleting and retrying",
			path);
		DeleteFile_UTF8(path);
		cache->hog = openHog(path, maxAge, flags);
	}
	if (!cache->hog)
		memlog_printf(NULL, "dynamicCacheCreate(%s): hog file failed to open, failing", path);

	if (cache->hog) {
		char name[64];
		versionName(version, name, sizeof(name));
		// The presence of an entry named after the layout and version shows that the contents fit
		// this program; its single byte carries no meaning.
		if (hogFileFind(cache->hog, name) < 0) {
			if (writable) {
				memlog_printf(NULL, "dynamicCacheCreate(%s): did not find correct version file, deleting all", path);
				// The RAM copy goes first, since the archive is about to change under it.
				dynamicCacheGiveUpRAMCache(cache);
				hogDeleteAllFiles(cache->hog);
				uint8_t *zero = (uint8_t *)hkCalloc(1, 1);
				hogFileModifyUpdateNamedSync(cache->hog, name, zero, 1, 0, NULL);
			} else {
				hogFileDestroy(cache->hog, 1);
				cache->hog = NULL;
				memlog_printf(NULL, "dynamicCacheCreate(%s): read-only and did not find correct version file, failing",
					path);
			}
		}
	}
	// Read after the version step, so the list comes from contents that were kept and not from
	// ones just wiped.
	if (cache->hog)
		readGlobalDeps(cache);
	// Registered and returned even without an archive. Such a cache misses on lookups and ignores
	// writes, so callers need no special case.
	addThreadCache(cache);
	return cache;
}

// Must run on the creating thread. Outstanding requests are delivered from inside this call, so
// their user data has to stay valid until it returns.
void dynamicCacheDestroy(DynamicCache *cache)
{
	if (!cache)
		return;
	checkThread(cache);
	// Reads in flight still point at the cache.
	dynamicCacheWaitForJobs(cache);
	removeThreadCache(cache);
	if (cache->hog)
		hogFileDestroy(cache->hog, 1);
	if (cache->usedKeys)
		stashTableDestroy(cache->usedKeys);
	FileListDestroy(&cache->global_deps);
	hkFree(cache->path);
	hkFree(cache);
}

// Accepts a null pointer or an already closed cache, and clears the caller's pointer so that a
// second close does nothing.
void dynamicCacheClose(DynamicCache **cache)
{
	if (!cache || !*cache)
		return;
	if ((*cache)->hog)
		hogFileModifyFlush((*cache)->hog);
	dynamicCacheDestroy(*cache);
	*cache = NULL;
}

// ---- Items ----------------------------------------------------------------------------------

void dynamicCacheUpdateFile(DynamicCache *cache, const char *key, const void *data, uint32_t size,
	FileEntry ***deps)
{
	checkThread(cache);
	if (!cache->hog)
		return;
	dynamicCacheGiveUpRAMCache(cache);
	char name[300];
	dynamicCacheEntryName(key, name, sizeof(name));
	// Null data means remove the item.
	if (!data) {
		queueDelete(cache, name);
		return;
	}
	// An item without dependencies still gets an empty list written, which keeps its header
	// nonzero. A zero header would read back as an item relying on the shared list.
	FileList none = NULL;
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	// Holds the place of the header until the list's length is known. If the list takes 36 bytes,
	// the 0 is later overwritten with 40, which is where the payload then starts.
	SimpleBufWriteU32(0, buf);
	FileListWrite(deps ? deps : &none, buf, NULL, "dynamicCache");
	uint32_t header = (uint32_t)SimpleBufGetSize(buf);
	SimpleBufSeek(buf, 0, 0);
	SimpleBufWriteU32(header, buf);
	SimpleBufSeek(buf, 0, 2);
	SimpleBufWrite(data, (int)size, buf);
	int total = 0;
	void *bytes = SimpleBufCloseAndTakeData(buf, &total);
	// The buffer goes along with the queued write and is not freed here.
	hogFileModifyUpdateNamedAsync(cache->hog, name, bytes, (uint32_t)total, entryTimestamp(cache), NULL);
}

// Returns a copy the caller must free, or null on a miss. Unlike the async path, a stale item is
// left in the archive.
void *dynamicCacheGetFile(DynamicCache *cache, const char *key, uint32_t *size)
{
	checkThread(cache);
	if (size)
		*size = 0;
	if (!cache->hog)
		return NULL;
	char name[300];
	dynamicCacheEntryName(key, name, sizeof(name));
	int index = hogFileFind(cache->hog, name);
	if (index < 0)
		return NULL;
	// Stamps the item before checking it, so the age used for pruning is the time of last request,
	// not of last write.
	if (!(cache->flags & (DYNAMIC_CACHE_NO_TIMESTAMPS | DYNAMIC_CACHE_RAM_CACHED)))
		hogFileModifyUpdateTimestamp(cache->hog, index, dynamicCacheNow());
	void *data = NULL;
	uint32_t n = 0;
	if (!dynamicCacheCheckItem(cache, name, true, &data, &n))
		return NULL;
	if (size)
		*size = n;
	return data;
}

// Neither callback runs inside this call, even for an item that is not there: that job goes
// straight to the finished list. Both are called later from dynamicCacheProcessJobs on this
// thread.
void dynamicCacheGetFileAsync(DynamicCache *cache, const char *key, DynamicCacheDataCallback dataCallback,
	DynamicCacheMissCallback missCallback, void *userData)
{
	checkThread(cache);
	char name[300];
	dynamicCacheEntryName(key, name, sizeof(name));
	EnterCriticalSection(&dynamicCacheJobListCritSect);
	// clang-format off
	if (!HK_CHECK(memPoolDynamicCacheJob, "memPoolDynamicCacheJob", "Memory pool is not initialized.")) {
		// clang-format on
		LeaveCriticalSection(&dynamicCacheJobListCritSect);
		return;
	}
	// The pool is shared by the caches of all threads, so allocating and freeing jobs happens
	// under the lock.
	DynamicCacheJob *job = (DynamicCacheJob *)mpAlloc(memPoolDynamicCacheJob);
	LeaveCriticalSection(&dynamicCacheJobListCritSect);
	memset(job, 0, sizeof(*job));
	job->dataCallback = dataCallback;
	job->missCallback = missCallback;
	job->userData = userData;
	job->name = dupText(name);
	job->element.parent_cache = cache;
	// A plain increment is enough, as the count is changed on the owning thread only: here and on
	// delivery.
	cache->pendingJobs++;
	InterlockedIncrement(&sPendingTotal);
	int index = cache->hog ? hogFileFind(cache->hog, name) : -1;
	if (index < 0) {
		finishJob(job);
		return;
	}
	if (!(cache->flags & (DYNAMIC_CACHE_NO_TIMESTAMPS | DYNAMIC_CACHE_RAM_CACHED)))
		hogFileModifyUpdateTimestamp(cache->hog, index, dynamicCacheNow());
	fileLoaderRequestExec(hogFileGetArchiveFileName(cache->hog), 3, 0, dynamicCacheLoadDataCallback, job);
}

void dynamicCacheGetFileViaJob(DynamicCache *cache, const char *key, DynamicCacheDataCallback dataCallback,
	DynamicCacheMissCallback missCallback, void *userData)
{
	dynamicCacheGetFileAsync(cache, key, dataCallback, missCallback, userData);
	// Waits for every outstanding request of the cache, so callbacks of earlier requests can run
	// here too.
	dynamicCacheWaitForJobs(cache);
}

// Tells only that the entry is stored; dynamicCacheIsFileUpToDate also tests its dependencies.
bool dynamicCacheFileExists(DynamicCache *cache, const char *key)
{
	if (!cache->hog)
		return false;
	char name[300];
	return hogFileFind(cache->hog, dynamicCacheEntryName(key, name, sizeof(name))) >= 0;
}

bool dynamicCacheIsFileUpToDate(DynamicCache *cache, const char *key)
{
	char name[300];
	return dynamicCacheCheckItem(cache, dynamicCacheEntryName(key, name, sizeof(name)), true, NULL, NULL);
}

void dynamicCacheTouchFile(DynamicCache *cache, const char *key)
{
	if (!cache->hog)
		return;
	char name[300];
	int index = hogFileFind(cache->hog, dynamicCacheEntryName(key, name, sizeof(name)));
	if (index >= 0)
		hogFileModifyUpdateTimestamp(cache->hog, index, entryTimestamp(cache));
}

// ---- Used marks ---------------------------------------------------------------------------

void dynamicCacheMarkUsed(DynamicCache *cache, const char *key)
{
	// The table copies its keys, which it must because the name below is a stack buffer.
	if (!cache->usedKeys)
		cache->usedKeys = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);
	char name[300];
	// Takes a plain key or a full entry name; both forms end up marking the same entry.
	if (endsWithNoCase(key, "." DYNAMIC_CACHE_EXT))
		fast_strcpy_s(name, sizeof(name), key);
	else
		dynamicCacheEntryName(key, name, sizeof(name));
	stashAddInt(cache->usedKeys, name, 1, true);
}

void dynamicCacheClearUsed(DynamicCache *cache)
{
	if (cache->usedKeys)
		stashTableClear(cache->usedKeys);
}

// Queues deletion of unmarked items stamped at or before the given time. With time 5000, a stamp
// of 5000 goes and 5001 stays. If nothing was marked, every item that old goes.
void dynamicCachePruneUnmarked(DynamicCache *cache, uint32_t time)
{
	if (!cache->hog)
		return;
	// Names are collected first and deleted afterwards, so the walk by index is not disturbed by
	// its own deletions.
	std::vector<std::string> doomed;
	int n = hogFileGetNumFiles(cache->hog);
	for (int i = 0; i < n; i++) {
		const char *name = hogFileGetFileName(cache->hog, i);
		if (!name || !endsWithNoCase(name, "." DYNAMIC_CACHE_EXT))
			continue;
		StashElement element;
		if (cache->usedKeys && stashFindElement(cache->usedKeys, name, &element))
			continue;
		if (hogFileGetFileTimestamp(cache->hog, i) > time)
			continue;
		doomed.push_back(name);
	}
	for (const std::string &name : doomed)
		queueDelete(cache, name.c_str());
}

// ---- Jobs ------------------------------------------------------------------------------------

void dynamicCacheProcessJobs(DynamicCache *cache)
{
	if (!dynamicCacheInited)
		return;
	uint32_t threadID = GetCurrentThreadId();
	std::vector<DynamicCacheJob *> mine;
	EnterCriticalSection(&dynamicCacheJobListCritSect);
	// Going backward lets an erase leave the indexes still to be visited unchanged. It also means
	// jobs that finished later are delivered first.
	for (int i = (int)sFinished->size() - 1; i >= 0; i--) {
		DynamicCacheJob *job = (*sFinished)[i];
		DynamicCache *owner = job->element.parent_cache;
		if (cache ? owner != cache : !threadOwns(owner))
			continue;
		// clang-format off
		if (!HK_CHECK(job->element.parent_cache->threadId == threadID, "job->element.parent_cache->threadId == threadID", NULL))
			continue;
		// clang-format on
		mine.push_back(job);
		sFinished->erase(sFinished->begin() + i);
	}
	// Callbacks run outside the lock, so loads can go on finishing meanwhile.
	LeaveCriticalSection(&dynamicCacheJobListCritSect);

	for (DynamicCacheJob *job : mine) {
		DynamicCache *owner = job->element.parent_cache;
		bool hit = false;
		if (job->element.data) {
			// A callback returning false rejects the data: the entry is queued for deletion and
			// the miss callback runs as well. Without a data callback, any loaded data counts as a
			// hit.
			hit = !job->dataCallback || job->dataCallback(&job->element, job->userData);
			if (!hit)
				queueDelete(owner, job->name);
			hkFree(job->element.data);
			job->element.data = NULL;
		}
		if (!hit && job->missCallback)
			job->missCallback(NULL, job->userData);
		owner->pendingJobs--;
		InterlockedDecrement(&sPendingTotal);
		hkFree(job->name);
		EnterCriticalSection(&dynamicCacheJobListCritSect);
		mpFree(memPoolDynamicCacheJob, job);
		LeaveCriticalSection(&dynamicCacheJobListCritSect);
	}
}

// Needs a real cache and its owning thread. On another thread the jobs would be passed over and
// the count would not reach zero.
void dynamicCacheWaitForJobs(DynamicCache *cache)
{
	dynamicCacheProcessJobs(cache);
	while (cache->pendingJobs > 0) {
		Sleep(1);
		dynamicCacheProcessJobs(cache);
	}
}

int dynamicCacheNumPendingJobs(void)
{
	DcThread *t = thread();
	int n = 0;
	for (int i = 0; i < t->count; i++)
		n += t->caches[i]->pendingJobs;
	if (dynamicCacheInited) {
		EnterCriticalSection(&dynamicCacheJobListCritSect);
		n += (int)sFinished->size();
		LeaveCriticalSection(&dynamicCacheJobListCritSect);
	}
	return n;
}

int dynamicCachePendingCount(void) { return (int)sPendingTotal; }

// ---- Pruning ---------------------------------------------------------------------------------

namespace {
struct PruneEntry {
	uint32_t timestamp;
	uint32_t size;
	int index;
};
} // namespace

// Deletes oldest first while the total is at least minSize and either reaches maxSize or still
// includes expired items. With minSize 100, maxSize 200, three expired items of 30 and fresh ones
// of 60, the total goes 150, 120, 90 and stops; the third expired item stays. At maxSize or more,
// fresh items can go too.
void dynamicCachePrune(DynamicCache *cache)
{
	if (!cache->hog || cache->maxAge == -1)
		return;
	checkThread(cache);
	// clang-format off
	HK_CHECK(!(cache->flags&(DYNAMIC_CACHE_NO_TIMESTAMPS|DYNAMIC_CACHE_RAM_CACHED)), "!(cache->flags&(DYNAMIC_CACHE_NO_TIMESTAMPS|DYNAMIC_CACHE_RAM_CACHED))", NULL);
	// clang-format on
	dynamic_cache_debug_num_pruned = 0;
	// Sizes and indexes are about to change while operations are queued, so this turn is given up.
	if (hogFileHasPendingOps(cache->hog))
		return;
	uint32_t cutoff = dynamicCacheNow() - (uint32_t)cache->maxAge;
	std::vector<PruneEntry> entries;
	uint64_t total = 0, newer = 0;
	int n = hogFileGetNumFiles(cache->hog);
	for (int i = 0; i < n; i++) {
		const char *name = hogFileGetFileName(cache->hog, i);
		// Losing the version entry would make the next dynamicCacheCreate wipe the whole archive.
		if (!name || hogFileIsSpecialFile(cache->hog, i) || endsWithNoCase(name, ".version"))
			continue;
		uint32_t unpacked = 0, packed = 0;
		hogFileGetSizes(cache->hog, i, &unpacked, &packed);
		// A packed size of 0 falls back to the unpacked size.
		PruneEntry e = {hogFileGetFileTimestamp(cache->hog, i), packed ? packed : unpacked, i};
		total += e.size;
		if (e.timestamp > cutoff)
			newer += e.size;
		entries.push_back(e);
	}
	if (total < cache->minSize)
		return;
	if (newer == total && total < cache->maxSize)
		return;
	// A stable sort keeps items with equal stamps in archive order.
	std::stable_sort(entries.begin(), entries.end(),
		[](const PruneEntry &a, const PruneEntry &b) { return a.timestamp < b.timestamp; });
	for (const PruneEntry &e : entries) {
		if (!(total >= cache->minSize && (total >= cache->maxSize || total > newer)))
			break;
		const char *name = hogFileGetFileName(cache->hog, e.index);
		if (name)
			queueDelete(cache, name);
		total -= e.size;
		dynamic_cache_debug_num_pruned++;
	}
}

// Expects the seconds passed since the last call. At most one cache is pruned per interval, in
// turn: three caches at 60 seconds each get a turn about every 180.
void dynamicCacheCheckAll(float frameSeconds)
{
	if (!dynamicCacheInited)
		return;
	PERFINFO_AUTO_START_FUNC();
	dynamicCacheProcessJobs(NULL);
	DcThread *t = thread();
	if (t->count) {
		t->countdown -= frameSeconds;
		if (t->countdown <= 0) {
			int index = t->lastPruned + 1 < t->count ? t->lastPruned + 1 : 0;
			DynamicCache *cache = t->caches[index];
			// A cache with requests outstanding keeps its turn. The countdown stays at or below
			// zero, so the next call tries it again.
			if (!cache->pendingJobs) {
				t->countdown = sPruneInterval;
				// A RAM-cached or timestamp-free cache has no ages to prune by.
				if (!(cache->flags & (DYNAMIC_CACHE_NO_TIMESTAMPS | DYNAMIC_CACHE_RAM_CACHED)))
					dynamicCachePrune(cache);
				t->lastPruned = index;
			}
		}
	}
	PERFINFO_AUTO_STOP();
}

// ---- Settings and information -------------------------------------------------------------

void dynamicCacheSetDependencyCallback(DynamicCache *cache, DynamicCacheDepFailCallback fn) { cache->depFailCallback = fn; }

void dynamicCacheSetRandomMissRate(float rate) { sMissRate = rate < 0 ? 0 : rate > 1 ? 1 : rate; }

int dynamicCacheGetVersion(DynamicCache *cache) { return cache->version; }

// The one taken off is the version entry.
int dynamicCacheGetNumFiles(DynamicCache *cache) { return cache->hog ? hogFileGetNumUserFiles(cache->hog) - 1 : 0; }

void dynamicCacheVerify(DynamicCache *cache)
{
	if (!cache->hog)
		return;
	char *report = NULL;
	hogFileVerifyToEstr(cache->hog, &report, false);
	estrDestroy(&report);
}

// Replaces the clock for item stamps and the prune cutoff; the two-second check of the shared list
// keeps its own tick counter. Null restores the system clock.
void dynamicCacheSetClockForTest(uint32_t (*now)(void)) { sClock = now; }

// The countdown restarts for the calling thread only. Threads already running pick up the new
// interval after their next turn.
void dynamicCacheSetPruneIntervalForTest(float seconds)
{
	sPruneInterval = seconds;
	thread()->countdown = seconds;
	thread()->lastPruned = -1;
}
