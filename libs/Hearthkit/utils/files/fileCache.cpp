// File cache and timestamp cache.
//
// File cache: a table from the pooled data-relative name to its record,
// table and records under csFileCache, which is held for the whole request
// (loading and hashing included) and taken before the folder cache's node
// lock. Contents handed out stay valid until the next purge: a reload puts
// the old contents on a list the purge frees. Held contents (fileCachedAllocHeld)
// stay valid until released: the purge and reloads leave them to the last
// release.
//
// Timestamp cache: one record per folder with a directory monitor and the
// tracked files of that folder, under fileCacheDirCritSec. The two locks are
// never held together.
#include "fileCache.h"

#include <windows.h>

#include <string.h>

// Keeps two caches that are asked by file name. One gives the contents and checksum of data files
// and loads them again when the file's time differs from the recorded one; the other gives
// last-write times and relies on a folder monitor to learn which times to read again. A request
// sets up its cache if need be, takes that cache's lock and leaves the work to an inner function
// that expects the lock to be held. Crypto++ opens its Weak namespace, where MD5 is found, only if
// this define comes before md5.h.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "DirMonitor.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "MasterDiskLayout.h"
#include "autorun.h"
#include "earray.h"
#include "file.h"
#include "fileWatch.h"
#include "fileutil.h"
#include "hogg.h"
#include "memlog.h"
#include "memorypool.h"
#include "memtrack.h"
#include "piglib.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "utils.h"

AUTO_MEMBUDGET("EngineMisc");

static CRITICAL_SECTION csFileCache;
static CRITICAL_SECTION fileCacheDirCritSec;
static volatile LONG s_cacheInit, s_dirInit; // 0 none, 1 starting, 2 done
static StashTable s_table;
static MemoryPool *memPoolFileCacheData;
// While set, a record that has a time is taken as current without asking for the file's time
// again.
static int s_trustTimestamps;
// Tick count of the last sweep of unused records; freeing the retired contents does not move it.
static int64_t s_lastPurge;
// The clock for last use and purging goes through this pointer so that tests can replace it. The
// length of the purge window still comes from timerCpuSpeed64, so a test clock must count in the
// same unit.
static int64_t (*s_ticks)(void) = timerCpuTicks64;

// Contents that a caller may still hold: the hold count and whether the
// cache has let go of them (then the last release frees them).
typedef struct FileCacheHold {
	int holds;
	int retired;
} FileCacheHold;
static StashTable s_holds;     // contents address -> FileCacheHold
static void **s_retired;       // replaced contents, freed by the next purge

static uint32_t checksumOf(const void *data, int len)
{
	CryptoPP::Weak::MD5 md5;
	unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
	md5.CalculateDigest(digest, (const unsigned char *)data, (size_t)len);
	// Built byte by byte so that the value does not depend on the machine's byte order: digest
	// bytes 01 02 03 04 give 0x04030201.
	return (uint32_t)digest[0] | ((uint32_t)digest[1] << 8) | ((uint32_t)digest[2] << 16) |
		((uint32_t)digest[3] << 24);
}

// One-time start-up with late callers waiting (any thread may ask first).
static int onceBegin(volatile LONG *state)
{
	// The one caller that gets 1 must set the state to 2 when it is done; the others wait here
	// until then. Set-up code that asked for its own cache again would wait for itself forever.
	if (*state == 2)
		return 0;
	if (InterlockedCompareExchange(state, 1, 0) != 0) {
		while (*state != 2)
			Sleep(1);
		return 0;
	}
	return 1;
}

void fileCacheInit(void)
{
	if (!onceBegin(&s_cacheInit))
		return;
	InitializeCriticalSection(&csFileCache);
	s_table = stashTableCreateWithStringKeys(16, StashDefault);
	s_holds = stashTableCreateAddress(16);
	memPoolFileCacheData = createMemoryPoolNamed("FileCacheData");
	initMemoryPool(memPoolFileCacheData, sizeof(struct FileCacheData), 16);
	mpSetMode(memPoolFileCacheData, MP_FLAG_MODE);
	// Set last: waiting callers, and the quick tests in the purge and the count, take 2 to mean
	// that the lock, tables and pool are ready.
	s_cacheInit = 2;
}
AUTO_RUN(fileCacheInit, 420);

void fileCacheDirInit(void)
{
	if (!onceBegin(&s_dirInit))
		return;
	InitializeCriticalSection(&fileCacheDirCritSec);
	s_dirInit = 2;
}
AUTO_RUN(fileCacheDirInit, 480);

void fileCacheSetTickSourceForTest(int64_t (*ticks)(void))
{
	s_ticks = ticks ? ticks : timerCpuTicks64;
}

void fileCacheSetTrustTimestamps(int trust)
{
	s_trustTimestamps = trust ? 1 : 0;
}

// ---- Contents lifetime (under csFileCache) -------------------------------------------

// The cache lets go of data: freed now when free_now and nobody holds it,
// else at the last release or the next purge.
static void contentsRetire(void *data, int free_now)
{
	if (!data)
		return;
	FileCacheHold *hold = NULL;
	// Someone still holds these contents, so they are just marked; the last fileCachedRelease sees
	// the mark and frees them.
	if (stashAddressFindPointer(s_holds, data, (void **)&hold) && hold->holds > 0) {
		hold->retired = 1;
		return;
	}
	// A reload passes 0, since callers without a hold may go on reading the old block until the
	// next purge.
	if (free_now)
		hkFree(data);
	else
		eaPush(&s_retired, data);
}

// Counts holds per block of contents, so two holds on the same block need two releases. Needs
// csFileCache held, like the release that undoes it.
static void contentsHold(void *data)
{
	FileCacheHold *hold = NULL;
	if (!stashAddressFindPointer(s_holds, data, (void **)&hold)) {
		hold = (FileCacheHold *)hkCalloc(1, sizeof(FileCacheHold));
		stashAddressAddPointer(s_holds, data, hold, false);
	}
	hold->holds++;
}

void fileCachedRelease(const void *data)
{
	if (!data)
		return;
	fileCacheInit();
	EnterCriticalSection(&csFileCache);
	FileCacheHold *hold = NULL;
	if (stashAddressFindPointer(s_holds, data, (void **)&hold)) {
		// At zero the hold record goes away. Contents the cache has not let go of stay: their file
		// record still points at them, and a later reload or purge retires them.
		if (--hold->holds <= 0) {
			stashAddressRemovePointer(s_holds, data, NULL);
			if (hold->retired)
				hkFree((void *)data);
			hkFree(hold);
		}
	} else {
		assertmsg(0, "fileCachedRelease: contents not held");
	}
	LeaveCriticalSection(&csFileCache);
}

// ---- Requests ------------------------------------------------------------------------

// The checksum of a file on disk, or of one that needs patching.
static uint32_t checksumFromContents(struct FileCacheData *rec, const char *filename)
{
	// Contents in the record are current by now, because fileCacheDataLocked reloads stale ones
	// before it asks for a checksum. Without contents the file is loaded for the hash alone and
	// dropped again.
	if (rec->data)
		return checksumOf(rec->data, (int)rec->size);
	int len = 0;
	void *file_data = fileAlloc(filename, &len);
	assert(file_data);
	if (!file_data)
		return 0;
	uint32_t sum = checksumOf(file_data, len);
	hkFree(file_data);
	return sum;
}

// name with forward slashes, made data-relative, into filename (260 bytes).
static void cacheName(const char *name, char *filename)
{
	char slashed[260];
	// A null name becomes an empty one. strncpy writes no terminator when the name fills the 259
	// characters, so the last byte is set by hand and longer names are cut.
	strncpy(slashed, name ? name : "", sizeof(slashed) - 1);
	slashed[sizeof(slashed) - 1] = 0;
	for (char *c = slashed; *c; c++)
		if (*c == '\\')
			*c = '/';
	fileRelativePath(slashed, filename, 260);
}

// Runs with csFileCache held. Finds or adds the record, decides whether it is stale, then
// refreshes what is wanted. A file that cannot be read shows in the fields, as null contents or a
// checksum of 0.
static struct FileCacheData *fileCacheDataLocked(const char *name, int wanted, int64_t timestamp)
{
	char filename[260];
	cacheName(name, filename);
	assert(!fileIsAbsolutePath(filename));

	struct FileCacheData *rec = NULL;
	if (!stashFindPointer(s_table, filename, (void **)&rec)) {
		assertmsg(memPoolFileCacheData, "Memory pool is not initialized.");
		rec = (struct FileCacheData *)mpAlloc(memPoolFileCacheData);
		// Pooled without regard to case, in the first spelling seen.
		bool bRet = stashAddPointer(s_table, allocAddString_dbg(filename, 0, 0, 0, __FILE__, __LINE__), rec, false);
		assert(bRet);
	}
	rec->last_used = s_ticks();
	// Whatever the record already has is refreshed along with the request, since one timestamp
	// covers both. If a checksum request left old contents in place, the new timestamp would pass
	// them off as current.
	if (rec->data)
		wanted |= FILECACHE_WANT_CONTENTS;
	if (rec->checksum)
		wanted |= FILECACHE_WANT_CHECKSUM;

	int64_t t = timestamp;
	// A time given by the caller wins, then a trusted recorded one, then the file's own; 0 counts
	// as no time given.
	if (!t)
		t = s_trustTimestamps && rec->timestamp ? rec->timestamp : fileLastChanged(filename, 1);
	int stale = t != rec->timestamp;
	// Null contents and a checksum of 0 count as not there, so a file that could not be read is
	// tried again on the next request even if its time is unchanged.
	if (!stale && (!(wanted & FILECACHE_WANT_CONTENTS) || rec->data) &&
		(!(wanted & FILECACHE_WANT_CHECKSUM) || rec->checksum))
		return rec;

	if ((wanted & FILECACHE_WANT_CONTENTS) && (stale || !rec->data)) {
		// The old block is let go before the new one is loaded. If the load fails, the record
		// keeps null and size 0, not the old contents.
		contentsRetire(rec->data, 0);
		int len = 0;
		rec->data = fileAlloc(filename, &len);
		rec->size = rec->data ? (uint32_t)len : 0;
	}
	if ((wanted & FILECACHE_WANT_CHECKSUM) && (stale || !rec->checksum)) {
		// The layout lists each file's checksum.
		if (gMasterDiskLayoutInited) {
			if (MasterDiskFileLocation *loc = masterDiskLayoutFind(filename)) {
				rec->checksum = (uint32_t)loc->checksum;
				// This case and the archive case below return before the common end, so each has
				// to store the time itself; otherwise the record would look stale on the next
				// request.
				rec->timestamp = t;
				return rec;
			}
		}
		FolderNode *node = FolderCacheQuery(folder_cache, filename, 1, 1);
		if (node && node->virtual_location < 0 && !node->needs_patching) {
			assert(node->file_index >= 0);
			// Archives count downwards from -1 in virtual_location: -1 is set index 0 and -3 is
			// index 2. The archive answers for the checksum, and the file is not loaded here.
			HogFile *hog = PigSetGetHogFile(-1 - node->virtual_location);
			rec->checksum = hog && node->file_index >= 0 ? hogFileGetFileChecksum(hog, node->file_index) : 0;
			FolderNodeUnlock();
			rec->timestamp = t;
			return rec;
		}
		// The node lock is dropped before the file is loaded and hashed. From here on the pointer
		// is just tested for null; the node itself is no longer read.
		FolderNodeUnlock();
		rec->checksum = node ? checksumFromContents(rec, filename) : 0;
	}
	rec->timestamp = t;
	return rec;
}

// The record remains the cache's property: a purge frees it once it has gone unused for the purge
// window, so read it at once and do not keep it.
struct FileCacheData *FileCacheData(const char *name, int wanted, int64_t timestamp)
{
	fileCacheInit();
	EnterCriticalSection(&csFileCache);
	struct FileCacheData *rec = fileCacheDataLocked(name, wanted, timestamp);
	LeaveCriticalSection(&csFileCache);
	return rec;
}

uint32_t fileCachedChecksum(const char *name)
{
	char rel[260];
	cacheName(name, rel);
	// A name still absolute here lies outside the data directories, or the tool switch makes every
	// path absolute. fileCacheDataLocked asserts on such names, so they have to leave before it.
	if (fileIsAbsolutePath(rel)) {
		// A file outside the data directories: hashed each time, not cached.
		int len = 0;
		void *data = fileAlloc(rel, &len);
		if (!data)
			return 0;
		uint32_t sum = checksumOf(data, len);
		hkFree(data);
		return sum;
	}
	fileCacheInit();
	EnterCriticalSection(&csFileCache);
	uint32_t sum = fileCacheDataLocked(name, FILECACHE_WANT_CHECKSUM, 0)->checksum;
	LeaveCriticalSection(&csFileCache);
	return sum;
}

static const void *cachedAlloc(const char *name, int *size, int64_t timestamp, int hold)
{
	fileCacheInit();
	EnterCriticalSection(&csFileCache);
	struct FileCacheData *rec = fileCacheDataLocked(name, FILECACHE_WANT_CONTENTS, timestamp);
	void *data = rec->data;
	if (size)
		*size = data ? (int)rec->size : 0;
	// The hold is taken before the lock is released; otherwise a purge on another thread could
	// free the block in between. Null contents get no hold.
	if (data && hold)
		contentsHold(data);
	LeaveCriticalSection(&csFileCache);
	return data;
}

const void *fileCachedAlloc(const char *name, int *size)
{
	return cachedAlloc(name, size, 0, 0);
}

// A time equal to the recorded one saves the query to the file; a time of 0 makes this the same as
// fileCachedAlloc.
const void *fileCachedAllocAtTime(const char *name, int *size, int64_t timestamp)
{
	return cachedAlloc(name, size, timestamp, 0);
}

// Each non-null result needs its own fileCachedRelease.
const void *fileCachedAllocHeld(const char *name, int *size)
{
	return cachedAlloc(name, size, 0, 1);
}

// Ends the life of contents handed out without a hold, so call it where nobody is still reading
// such a pointer.
void fileCachePurge(void)
{
	if (s_cacheInit != 2)
		return;
	EnterCriticalSection(&csFileCache);
	// Replaced contents go on every purge; the sweep of unused records below is limited in time.
	for (int i = 0; i < eaSize(&s_retired); i++)
		contentsRetire(s_retired[i], 1);
	eaClear(&s_retired);
	int64_t now = s_ticks();
	int64_t from = now - timerCpuSpeed64() * 5;
	// Sweeps at most once per window. With a window of 500 ticks, now 1200 and the last sweep at
	// 600, from is 700: a record last used at 650 goes and one used at 900 stays. A purge at 1500
	// has from 1000, before the sweep at 1200, and skips this part.
	if (from <= now && from >= s_lastPurge) {
		s_lastPurge = s_ticks();
		StashTableIterator it;
		StashElement el;
		const char **gone = NULL;
		stashGetIterator(s_table, &it);
		while (stashGetNextElement(&it, &el)) {
			struct FileCacheData *rec = (struct FileCacheData *)stashElementGetPointer(el);
			// A last use later than now, as after a change of clock, counts as unused too.
			if (rec->last_used >= from && rec->last_used <= now)
				continue;
			contentsRetire(rec->data, 1);
			rec->data = NULL;
			// Keys are gathered first and removed after the walk, so that the table does not
			// change under its iterator.
			eaPush(&gone, stashElementGetStringKey(el));
		}
		for (int i = 0; i < eaSize(&gone); i++) {
			struct FileCacheData *rec = NULL;
			if (stashRemovePointer(s_table, gone[i], (void **)&rec))
				mpFree(memPoolFileCacheData, rec);
		}
		eaDestroy(&gone);
	}
	LeaveCriticalSection(&csFileCache);
}

int fileCacheCount(void)
{
	// No set-up here: before the first request there is neither a table to count nor a lock to
	// take.
	if (s_cacheInit != 2)
		return 0;
	EnterCriticalSection(&csFileCache);
	int n = (int)stashGetCount(s_table);
	LeaveCriticalSection(&csFileCache);
	return n;
}

// Holds csFileCache while it prints, so requests from other threads wait until the list is done.
AUTO_COMMAND ACMD_EXTERN_C;
void fileCacheDump(void)
{
	fileCacheInit();
	char buf[64];
	EnterCriticalSection(&csFileCache);
	printf_timed("File Cache (%d elements):\n", (int)stashGetCount(s_table));
	int64_t total = 0;
	StashTableIterator it;
	StashElement el;
	stashGetIterator(s_table, &it);
	while (stashGetNextElement(&it, &el)) {
		struct FileCacheData *rec = (struct FileCacheData *)stashElementGetPointer(el);
		printf_timed("  %-40s : %s\n", stashElementGetStringKey(el), friendlyBytes(buf, sizeof(buf), rec->size));
		total += rec->size;
	}
	printf_timed("Total size: %s\n", friendlyBytes(buf, sizeof(buf), total));
	LeaveCriticalSection(&csFileCache);
}

// ---- Timestamp cache (under fileCacheDirCritSec) ---------------------------------------

typedef struct FileTimestampEntry {
	const char *path; // pooled full path
	int64_t time;     // last write, -1 when it could not be read
} FileTimestampEntry;

typedef struct FileTimestampDir {
	const char *path; // pooled folder path
	DirMonitor *monitor;
	FileTimestampEntry **entries;
} FileTimestampDir;

static FileTimestampDir **s_dirs;
static FileTimestampDir *s_lastDir;
static const char *s_lastFileName;
static FileTimestampEntry *s_lastFile;

static int64_t statTime(const char *path)
{
	struct _stat64 st;
	if (fwStat(path, &st) != 0)
		return -1;
	return (int64_t)st.st_mtime;
}

static FileTimestampEntry *dirFindEntry(FileTimestampDir *dir, const char *pooled, int *index)
{
	// Pooled strings are unique, so comparing pointers is enough; a path that did not come from
	// the string cache would not match.
	for (int i = 0; i < eaSize(&dir->entries); i++)
		if (dir->entries[i]->path == pooled) {
			if (index)
				*index = i;
			return dir->entries[i];
		}
	if (index)
		*index = -1;
	return NULL;
}

// The folder and entry of the absolute path; created when create is set.
static bool timestampFind(const char *abs, int create, FileTimestampDir **dirOut, FileTimestampEntry **entryOut)
{
	// Without create the name is only looked up: one that was never pooled cannot belong to a
	// tracked file.
	const char *pooled = create ? allocAddFilename(abs) : allocFindString(abs);
	*dirOut = NULL;
	*entryOut = NULL;
	if (!pooled)
		return false;
	if (pooled == s_lastFileName && s_lastFile && s_lastDir) {
		*dirOut = s_lastDir;
		*entryOut = s_lastFile;
		return true;
	}
	// Callers turn away paths of 261 characters or more, so the copy is not cut.
	char folder[261];
	strncpy(folder, abs, sizeof(folder) - 1);
	folder[sizeof(folder) - 1] = 0;
	char *slash = strrchr(folder, '/');
	// "c:/data/a.txt" gives the folder "c:/data".
	if (slash)
		*slash = 0;
	const char *pooledDir = create ? allocAddFilename(folder) : allocFindString(folder);
	if (!pooledDir)
		return false;
	FileTimestampDir *dir = s_lastDir && s_lastDir->path == pooledDir ? s_lastDir : NULL;
	for (int i = 0; !dir && i < eaSize(&s_dirs); i++)
		if (s_dirs[i]->path == pooledDir)
			dir = s_dirs[i];
	if (!dir) {
		if (!create)
			return false;
		dir = (FileTimestampDir *)hkCalloc(1, sizeof(FileTimestampDir));
		dir->path = pooledDir;
		dir->monitor = dirMonCreate();
		dirMonSetBufferSize(dir->monitor, 8192);
		dirMonSetFlags(dir->monitor, 1);
		// The folder goes under the monitor before statTime reads its first file below; in the
		// reverse order a write between the two would be missed.
		dirMonAddDirectory(dir->monitor, pooledDir, NULL);
		eaPush(&s_dirs, dir);
	}
	s_lastDir = dir;
	FileTimestampEntry *entry = dirFindEntry(dir, pooled, NULL);
	if (!entry) {
		if (!create)
			return false;
		entry = (FileTimestampEntry *)hkCalloc(1, sizeof(FileTimestampEntry));
		entry->path = pooled;
		// A file that cannot be read is tracked all the same, with -1 as its time, and read again
		// when a change to it is reported.
		entry->time = statTime(pooled);
		eaPush(&dir->entries, entry);
	}
	s_lastFileName = pooled;
	s_lastFile = entry;
	*dirOut = dir;
	*entryOut = entry;
	return true;
}

// Re-reads the times of the folder's files that changed; all of them when
// the monitor lost changes.
static void timestampDrain(FileTimestampDir *dir)
{
	DirMonInfo *info, *lost = NULL;
	while ((info = dirMonCheckDirs(dir->monitor, 0, &lost)) != NULL) {
		if (!info->filename || lost) {
			memlog_printf(&memlog_default, "Buffer overrun in fileCache for %s: rescanning.\n", dir->path);
			for (int i = 0; i < eaSize(&dir->entries); i++)
				dir->entries[i]->time = statTime(dir->entries[i]->path);
			continue;
		}
		char full[1024];
		// The monitor names the file relative to the folder. A joined path that does not fit the
		// buffer is passed over.
		int n = quick_snprintf(full, sizeof(full), (unsigned)-1, "%s/%s", dir->path, info->filename);
		if (n <= 0 || n >= (int)sizeof(full))
			continue;
		// Tracked paths use forward slashes, so the reported name must as well before it can be
		// found.
		for (char *c = full; *c; c++)
			if (*c == '\\')
				*c = '/';
		// Changes to files nobody asked for end here, without adding their names to the string
		// cache.
		const char *pooled = allocFindString(full);
		FileTimestampEntry *entry = pooled ? dirFindEntry(dir, pooled, NULL) : NULL;
		if (entry)
			entry->time = statTime(entry->path);
	}
}

// The first request for a path starts tracking it. Changes reported for the whole folder are
// worked off before the answer, so its other files are brought up to date as well. A bad path and
// an unreadable file both give -1.
int64_t fileCachedTimestamp(const char *path)
{
	if (!path || !path[0])
		return -1;
	char abs[1024];
	makeAbsolutePath(path, abs, sizeof(abs));
	if (strlen(abs) >= 261)
		return -1;
	fileCacheDirInit();
	EnterCriticalSection(&fileCacheDirCritSec);
	FileTimestampDir *dir;
	FileTimestampEntry *entry;
	bool bGotData = timestampFind(abs, 1, &dir, &entry);
	assert(bGotData);
	int64_t t = -1;
	if (bGotData) {
		timestampDrain(dir);
		t = entry->time;
	}
	LeaveCriticalSection(&fileCacheDirCritSec);
	return t;
}

// Entries carry no count: one release ends the tracking for everyone, however often the path was
// asked for. The path must be tracked, or the assert fires.
void fileCacheTimestampRelease(const char *path)
{
	if (!path || !path[0])
		return;
	char abs[1024];
	makeAbsolutePath(path, abs, sizeof(abs));
	if (strlen(abs) >= 261)
		return;
	fileCacheDirInit();
	EnterCriticalSection(&fileCacheDirCritSec);
	FileTimestampDir *dir;
	FileTimestampEntry *entry;
	bool bGotData = timestampFind(abs, 0, &dir, &entry);
	assert(bGotData);
	if (bGotData) {
		int idx;
		dirFindEntry(dir, entry->path, &idx);
		assert(idx != -1);
		if (idx != -1)
			eaRemoveFast(&dir->entries, idx);
		hkFree(entry);
		// The last file takes its folder and the monitor with it, so a folder without tracked
		// files is not watched.
		if (!eaSize(&dir->entries)) {
			dirMonDestroy(dir->monitor);
			eaDestroy(&dir->entries);
			idx = eaFind(&s_dirs, dir);
			assert(idx != -1);
			if (idx != -1)
				eaRemoveFast(&s_dirs, idx);
			hkFree(dir);
		}
		// These shortcuts may point at the entry or folder just freed and must not outlive them.
		s_lastDir = NULL;
		s_lastFile = NULL;
		s_lastFileName = NULL;
	}
	LeaveCriticalSection(&fileCacheDirCritSec);
}

// Posts the completion key of the folder monitor's first watched directory by hand. A path that is
// not tracked, or is too long, does nothing.
void fileCacheTimestampLoseChangesForTest(const char *path)
{
	char abs[1024];
	makeAbsolutePath(path, abs, sizeof(abs));
	fileCacheDirInit();
	EnterCriticalSection(&fileCacheDirCritSec);
	FileTimestampDir *dir;
	FileTimestampEntry *entry;
	if (strlen(abs) < 261 && timestampFind(abs, 0, &dir, &entry) && eaSize(&dir->monitor->watched))
		dirMonPostKey(dir->monitor, dir->monitor->watched[0]->completionKey);
	LeaveCriticalSection(&fileCacheDirCritSec);
}

int fileCacheTimestampFolderCount(void)
{
	fileCacheDirInit();
	EnterCriticalSection(&fileCacheDirCritSec);
	int n = eaSize(&s_dirs);
	LeaveCriticalSection(&fileCacheDirCritSec);
	return n;
}

int fileCacheTimestampFileCount(void)
{
	fileCacheDirInit();
	EnterCriticalSection(&fileCacheDirCritSec);
	int n = 0;
	for (int i = 0; i < eaSize(&s_dirs); i++)
		n += eaSize(&s_dirs[i]->entries);
	LeaveCriticalSection(&fileCacheDirCritSec);
	return n;
}

// The count in the first line is of folders; the files are counted per folder and summed up in the
// last line.
AUTO_COMMAND ACMD_EXTERN_C;
void fileCacheTimestampDump(void)
{
	fileCacheDirInit();
	EnterCriticalSection(&fileCacheDirCritSec);
	printf_timed("File Timestamp Cache (%d elements):\n", eaSize(&s_dirs));
	int total = 0;
	for (int i = 0; i < eaSize(&s_dirs); i++) {
		printf_timed("  %-40s : %d files\n", s_dirs[i]->path, eaSize(&s_dirs[i]->entries));
		total += eaSize(&s_dirs[i]->entries);
	}
	printf_timed("%d total files\n", total);
	LeaveCriticalSection(&fileCacheDirCritSec);
}
