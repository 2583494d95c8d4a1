// Folder cache updates: the directory monitor's changes, single updates and
// deletions, overrides, the commands of peers, the touch commands and the
// monitor thread. Declared in FolderCache.h.
#include <windows.h>

#include "FolderCache.h"

#include "FolderCacheNode.h"

#include <string.h>

#include <string>
#include <vector>

#include "DirMonitor.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "fileWatch.h"
#include "hogg.h"
#include "piglib.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "sysutil.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"

#define FC_ASSERT_TEXT(cond, text) ((void)(!!(cond) || SUPERASSERT_REPORT_(text, NULL)))

int folderCacheDirMonErrorsIgnored(void);
int folderCacheNoUpdatesErrorSuppressed(void);
int folderCacheHasPendingCalls(void);
extern volatile int g_folder_cache_getting_updates;
extern volatile int g_folder_cache_update_seen;

// Read once, when FolderCacheStartMonitorThread runs; setting it later does not stop a thread that
// is already running.
int disable_folder_cache_monitor_thread;
AUTO_CMD_INT(disable_folder_cache_monitor_thread, disable_folder_cache_monitor_thread) ACMD_FLAGS(0x2)
	ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Disables running a thread for folder cache updates\n");

// Gives paths the one spelling used as table keys: backslashes become slashes and runs of them
// shrink to one, so "a\b//c" becomes "a/b/c". A null source gives an empty text, and an overlong
// one is cut at size - 1.
static void forwardSlashes(char *dst, size_t size, const char *src)
{
	size_t o = 0;
	for (; src && *src && o + 1 < size; src++) {
		char c = *src == '\\' ? '/' : *src;
		if (c == '/' && o && dst[o - 1] == '/')
			continue;
		dst[o++] = c;
	}
	dst[o] = 0;
}

static void fcCopy(char *dst, size_t size, const char *src)
{
	size_t n = strlen(src);
	if (n >= size)
		n = size - 1;
	memmove(dst, src, n);
	dst[n] = 0;
}

// A tree node's name is one component, while a node made by a disk lookup carries a full path, so
// a separator or drive colon tells them apart. The latter are not linked in the tree and must not
// go through FolderNodeDelete.
static int isDiskNode(const FolderNode *node)
{
	return node && node->name && (strchr(node->name, '/') || strchr(node->name, '\\') || node->name[1] == ':');
}

static FolderNode *findNode(FolderCache *cache, const char *relpath)
{
	// When the table exists its answer is final: a miss is not followed by a search of the tree.
	// The result may be a disk-lookup node, so callers check with isDiskNode.
	if (cache->htAllFiles) {
		void *found = NULL;
		EnterCriticalSection(&cache->critSecAllFiles);
		stashFindPointerFull(cache->htAllFiles, relpath, &found);
		LeaveCriticalSection(&cache->critSecAllFiles);
		return (FolderNode *)found;
	}
	return FolderNodeFind(cache->root, relpath);
}

static void tableRemove(FolderCache *cache, const char *relpath)
{
	// Removes the key only; the node it pointed to is neither unlinked nor freed.
	EnterCriticalSection(&cache->critSecAllFiles);
	if (cache->htAllFiles)
		stashRemovePointer(cache->htAllFiles, relpath, NULL);
	LeaveCriticalSection(&cache->critSecAllFiles);
}

static int singleDirNoArchives(FolderCache *cache)
{
	// In this setup no second directory or archive can hold another copy of a path, so what
	// disappears from the disk can go from the tree without looking further.
	return cache->num_gamedatadirs == 1 && cache->num_piggs == 0;
}

static int sameContentTime(int a, int b)
{
	// Accepts an hour's difference in either direction, unlike the merge rule of the nodes: 5000
	// and 8600 count as the same time, 5000 and 5001 do not.
	int d = a - b;
	return d == 0 || d == 3600 || d == -3600;
}

// ---- One update, one deletion ---------------------------------------------------

void handleUpdate(FolderCache *cache, int virtual_location, int file_index, const char *relpath, int size,
	int timestamp, int attributes)
{
	if (!cache || !relpath || FolderCacheIsReadOnly(cache))
		return;
	PERFINFO_AUTO_START("handleUpdate");
	char path[260];
	forwardSlashes(path, sizeof(path), relpath);
	// Held until the end, because the node found here is compared, changed or replaced in several
	// steps.
	FolderNodeLock();
	FolderNode *node = findNode(cache, path);
	if (node && isDiskNode(node)) {
		// A disk-lookup answer stood in the table: the tree takes over.
		tableRemove(cache, path);
		node = NULL;
	}
	int writeable = !(attributes & FILE_ATTRIBUTE_READONLY);
	int hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
	int system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
	// With the node at location 2, an update from location 1 is dropped. In development mode a
	// disk copy seen earlier counts too: an archive node at -1 that was seen on disk at 1 also
	// drops an update from 0.
	if (node && (virtual_location < node->virtual_location ||
					(FolderCacheGetMode() == FOLDER_CACHE_MODE_DEVELOPMENT && node->seen_in_fs &&
						virtual_location < node->seen_in_fs_virtual_location))) {
		// A lower location's copy is shadowed.
	} else if (node && node->size == size && sameContentTime(node->timestamp, timestamp)) {
		// Same size and time, so the content is taken as unchanged and no update callback is
		// queued. An archive node keeps its location and index, since its data can still be read
		// from there.
		node->timestamp = timestamp;
		if (node->virtual_location >= 0) {
			node->virtual_location = (int8_t)virtual_location;
			node->file_index = file_index;
		}
		// Only the disk has these attributes to report. A change to them alone queues the
		// attribute callback, and only for files.
		if (virtual_location >= 0 &&
			(node->writeable != writeable || node->hidden != hidden || node->System != system)) {
			node->writeable = writeable;
			node->hidden = hidden;
			node->System = system;
			if (!node->is_dir)
				folderCacheQueueCallbacksEx(cache, node, virtual_location, path, FOLDER_CACHE_CALLBACK_ATTRIB_CHANGE);
		}
	} else {
		// clang-format off
		if (!HK_CHECK(virtual_location >= -100 && virtual_location < 100, "virtual_location >= -100 && virtual_location < 100", NULL)) {
			FolderNodeUnlock();
			PERFINFO_AUTO_STOP();
			return;
		}
		// clang-format on
		int core = cache->is_core[virtual_location + 100];
		// The core flags are indexed with an offset of 100 because locations can be negative: -1
		// reads entry 99. The range check above keeps the index between 0 and 199.
		if (!(core && FolderCacheIsCoreExcluded(cache, path))) {
			int created = 0;
			FolderNode *n = FolderNodeAdd(&cache->root, &cache->root_tail, NULL, path, timestamp, size,
				virtual_location, file_index, &created, 0, NULL);
			if (n) {
				// FolderNodeAdd marks a node as a folder only when the path continues through it.
				// A folder reported by its own name arrives there looking like a file, so the
				// attributes decide here.
				n->is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
				n->writeable = writeable;
				n->hidden = hidden;
				n->System = system;
				n->virtual_location = (int8_t)virtual_location;
				n->file_index = file_index;
				if (created && cache->created_hook)
					cache->created_hook(cache, n);
				if (cache->htAllFiles) {
					EnterCriticalSection(&cache->critSecAllFiles);
					// path is a local buffer, so the key is taken from the string pool instead.
					stashAddPointer(cache->htAllFiles, FolderCacheStringPool(path), n, true);
					n->in_hash_table = 1;
					LeaveCriticalSection(&cache->critSecAllFiles);
				}
				if (n->is_dir) {
					// A folder that has just appeared may already have contents, so it is read
					// from disk at once. Exclusions are applied before the hash table is built,
					// which keeps excluded nodes out of it.
					if (created && cache->scan_new_folders && singleDirNoArchives(cache) && cache->gamedatadirs[0]) {
						char dir[520];
						quick_sprintf(dir, sizeof(dir), "%s/%s", cache->gamedatadirs[0], path);
						FolderCacheAddFolderToNode(cache, &n->contents, &n->contents_tail, n, dir, 0, 0);
						FolderCacheApplyCoreExclusions(cache, path);
						if (cache->htAllFiles)
							FolderCacheBuildHashTable(cache, n->contents, path);
					}
				} else {
					folderCacheQueueCallbacksEx(cache, n, virtual_location, path, FOLDER_CACHE_CALLBACK_UPDATE);
				}
			}
		}
	}
	FolderNodeUnlock();
	PERFINFO_AUTO_STOP();
}

static void deleteNodeQueued(FolderCache *cache, FolderNode *node)
{
	// Queued calls that refer to the node have to go before its memory returns to the pool.
	folderCacheDropQueuedCallsForNode(node);
	FolderNodeDeleteAndPrune(cache, node);
}

// Removes what has vanished from one folder level: every child is marked, those found on disk are
// unmarked, and the rest are deleted. With a, b and c in the tree and a and c on disk, only b
// goes. Nothing new is added.
void FolderCacheRescanFolder(FolderCache *cache, const char *folder)
{
	if (!cache || !folder || FolderCacheIsReadOnly(cache))
		return;
	char rel[260];
	forwardSlashes(rel, sizeof(rel), folder);
	FolderNodeLock();
	// An empty folder name stands for the top level, whose list hangs from the root rather than
	// from a node.
	FolderNode *node = rel[0] ? FolderNodeFind(cache->root, rel) : NULL;
	if (rel[0] && !node) {
		FolderNodeUnlock();
		return;
	}
	FolderNode *list = node ? node->contents : cache->root;
	for (FolderNode *n = list; n; n = n->next)
		n->delete_if_absent = 1;
	// clang-format off
	assert(cache->gamedatadirs[0]);
	// clang-format on
	if (cache->gamedatadirs[0]) {
		char pattern[600];
		if (rel[0])
			quick_sprintf(pattern, sizeof(pattern), "%s/%s/*", cache->gamedatadirs[0], rel);
		else
			quick_sprintf(pattern, sizeof(pattern), "%s/*", cache->gamedatadirs[0]);
		struct _finddata32i64_t fd;
		intptr_t h = _findfirst32i64_UTF8(pattern, &fd);
		// If the search finds nothing the marks all stay, so a folder that is gone from the disk
		// loses its whole listing.
		if (h != -1) {
			do {
				for (FolderNode *n = list; n; n = n->next)
					if (!fast_stricmp(n->name, fd.name))
						n->delete_if_absent = 0;
			} while (_findnext32i64_UTF8(h, &fd) == 0);
			_findclose(h);
		}
	}
	for (FolderNode *n = node ? node->contents : cache->root, *next; n; n = next) {
		// Saved before the deletion, because the delete clears the node's links and returns it to
		// the pool. The test for the last child also needs the links as they are now.
		next = n->next;
		if (!n->delete_if_absent)
			continue;
		FolderNode *parent = n->parent;
		int last = parent && parent->contents == n && parent->contents_tail == n;
		deleteNodeQueued(cache, n);
		if (last)
			break; // the parent went with its last child
	}
	FolderNodeUnlock();
}

void handleDelete(FolderCache *cache, int virtual_location, const char *relpath)
{
	(void)virtual_location;
	if (!cache || !relpath || FolderCacheIsReadOnly(cache))
		return;
	PERFINFO_AUTO_START("handleDelete");
	char path[260];
	forwardSlashes(path, sizeof(path), relpath);
	FolderNodeLock();
	FolderNode *node = findNode(cache, path);
	// The answer of a disk lookup: it is dropped from the table and the lookup store, with no tree
	// node to unlink.
	if (node && isDiskNode(node)) {
		int was_file = !node->is_dir;
		tableRemove(cache, path);
		FolderCacheFileSystemLookupForget(cache, path);
		if (was_file)
			folderCacheQueueCallbacksEx(cache, NULL, virtual_location, path, FOLDER_CACHE_CALLBACK_DELETE);
	} else if (!node) {
		// A tilde can mean a Windows 8.3 short name, which the tree does not know because it
		// stores the long one. The long name cannot be derived from it, so the containing folder
		// is compared with the disk instead.
		if (strchr(path, '~') && singleDirNoArchives(cache)) {
			char folder[260];
			memcpy(folder, path, sizeof(folder));
			char *slash = strrchr(folder, '/');
			if (slash)
				*slash = 0;
			else
				folder[0] = 0;
			FolderCacheRescanFolder(cache, folder);
		}
	} else if (!node->contents || singleDirNoArchives(cache)) {
		int was_file = !node->is_dir;
		deleteNodeQueued(cache, node);
		// The callback is queued by path with a null node, since the node has just been freed.
		if (was_file)
			folderCacheQueueCallbacksEx(cache, NULL, virtual_location, path, FOLDER_CACHE_CALLBACK_DELETE);
	}
	FolderNodeUnlock();
	tableRemove(cache, path);
	PERFINFO_AUTO_STOP();
}

// ---- Overrides ----------------------------------------------------------------------

void FolderCacheFileSystemOverride(FolderCache *cache, const char *relpath)
{
	// clang-format off
	if (!HK_CHECK(cache && relpath, "fc && relpath", NULL))
		return;
	// Three characters and the terminator make four readable bytes, so the 32-bit read stays
	// inside the text.
	if (relpath[0] && relpath[1] && relpath[2] && !HK_CHECK(*(const uint32_t *)relpath != 0xCCCCCCCC, "*(U32*)relpath!=0xCCCCCCCC", NULL))
		return;
	if (!HK_CHECK(relpath[0] == 0 || relpath[1] != ':', "relpath[1]!=':'", NULL))
		return;
	// clang-format on
	if (FolderCacheIsReadOnly(cache))
		return;
	char path[260];
	forwardSlashes(path, sizeof(path), relpath);
	// The copy that should stand in the tree, gathered as plain values from the disk and the
	// archives before the node lock is taken. have stays 0 when no source offers one.
	struct Desc {
		int have;
		int location, file_index, size, timestamp;
		int writeable, hidden, system;
	} d = {};
	PERFINFO_AUTO_START("FolderCacheFileSystemOverride");
	FolderNode *disk = FolderCacheFileSystemLookup(cache, path);
	PERFINFO_AUTO_STOP();
	if (disk) {
		// clang-format off
		FC_ASSERT_TEXT(disk->virtual_location >= 0, "newnode->virtual_location >= 0");
		// clang-format on
		d = Desc{1, disk->virtual_location, -1, disk->size, disk->timestamp, disk->writeable, disk->hidden,
			disk->System};
	}
	if (FolderCacheGetMode() != FOLDER_CACHE_MODE_FS_ONLY) {
		// Without an initialised archive set the count is -1 and the loop does not run.
		int n = PigSetInited() ? PigSetGetNumPigs() : -1;
		for (int i = 0; i < n; i++) {
			HogFile *h = PigSetGetHogFile(i);
			// An archive that cannot be searched by name has no answer for a path.
			if (!h || (hogFileGetCreateFlags(h) & HOG_NO_ACCESS_BY_NAME))
				continue;
			int idx = hogFileFind(h, path);
			if (idx < 0)
				continue;
			int esize = (int)hogFileGetFileSize(h, idx), etime = (int)hogFileGetFileTimestamp(h, idx);
			if (d.have) {
				// The archive takes over only if its size and time equal those of the disk file;
				// otherwise the disk description stands. Archive 2 gives location -3.
				if (esize == d.size && etime == d.timestamp) {
					d.location = -1 - i;
					d.file_index = idx;
				}
			} else if (FolderCacheGetMode() == FOLDER_CACHE_MODE_SEMI_PRODUCTION) {
				d = Desc{1, -1 - i, idx, esize, etime, 0, 0, 0};
			}
			// The first archive that contains the path settles it, even when its copy did not
			// match the disk file.
			break;
		}
	}
	FolderNodeLock();
	FolderNode *node = NULL;
	if (cache->htAllFiles) {
		void *found = NULL;
		EnterCriticalSection(&cache->critSecAllFiles);
		stashFindPointerFull(cache->htAllFiles, path, &found);
		LeaveCriticalSection(&cache->critSecAllFiles);
		node = (FolderNode *)found;
	}
	if (node && isDiskNode(node))
		node = NULL;
	int changed = !node || !d.have || node->virtual_location != d.location || node->size != d.size ||
		node->timestamp != d.timestamp || node->writeable != d.writeable || node->hidden != d.hidden ||
		node->System != d.system;
	// The old node has to go first: handleUpdate would otherwise drop a replacement from a lower
	// location as shadowed, for example when an archive copy follows a disk copy. If no source was
	// found, this deletion is the whole result.
	if (changed && node)
		FolderNodeDeleteAndPrune(cache, node);
	FolderNodeUnlock();
	if (changed && d.have)
		handleUpdate(cache, d.location, d.file_index, path, d.size, d.timestamp,
			(d.writeable ? 0 : FILE_ATTRIBUTE_READONLY) | (d.hidden ? FILE_ATTRIBUTE_HIDDEN : 0) |
				(d.system ? FILE_ATTRIBUTE_SYSTEM : 0));
}

// ---- The directory monitor ---------------------------------------------------------

static DirMonitor *s_dirMonitor;
// Polls read the monitor under the node lock: once the swap is made no poll
// of another thread still uses the old one, which its owner may destroy.
void FolderCacheSetDirMonitor(DirMonitor *monitor)
{
	FolderNodeLock();
	s_dirMonitor = monitor;
	FolderNodeUnlock();
}
DirMonitor *FolderCacheGetDirMonitor(void) { return s_dirMonitor; }

static volatile LONG sDirMonNesting;
static int sDirMonErrorsTotal;
static int sDirMonErrorsInARow;
static uint32_t sLastSuccessfulCheck;
static int sArchiveChanged;
static int sCallbacksReserved;

struct DirMonUserData {
	FolderCache *cache;
	int location;
};

// The report of a monitor that stopped delivering (every third failure in
// a row).
static void reportNoUpdates(void)
{
	Errorf(1, __FILE__, __LINE__,
		"%s: The application appears to no longer be getting updates from the filesystem.  This will likely cause "
		"reloading to fail, and may cause other problems as well.  Please restart the application and if this "
		"problem continues, please restart your computer.",
		getExecutableName());
}

// Drains the pending directory changes into the tree. Returns 1 when called from within itself or
// after a monitor failure, and 0 otherwise, including when updates are off or the lock is busy.
int handleDirMonUpdate(int apply_archive_changes)
{
	// A process on a read-only shared string cache leaves the tree alone.
	if (!FolderCacheDirMonUpdatesEnabled() || stringCacheIsSharedReadOnly())
		return 0;
	// Never waits: if another thread holds the node lock, the changes stay with the monitor for a
	// later poll.
	if (!FolderNodeTryLock())
		return 0;
	// The node lock is re-entrant, so it does not stop the same thread from coming back here
	// through something called below. This counter does.
	if (InterlockedIncrement(&sDirMonNesting) > 1) {
		InterlockedDecrement(&sDirMonNesting);
		FolderNodeUnlock();
		return 1;
	}
	for (;;) {
		DirMonInfo *failed = NULL;
		DirMonInfo *info = dirMonCheckDirs(FolderCacheGetDirMonitor(), FolderCacheGetDirMonTimeout(), &failed);
		if (info && info->filename) {
			PERFINFO_AUTO_START("handleDirMonUpdate");
			g_folder_cache_update_seen = 1;
			g_folder_cache_getting_updates = 1;
			sDirMonErrorsInARow = 0;
			const DirMonUserData *ud = (const DirMonUserData *)info->userData;
			// The change may have been recorded for a cache that has since gone, so its pointer is
			// checked before any use.
			if (ud && ud->cache && FolderCacheIsLive(ud->cache)) {
				char full[800], rel[520];
				quick_sprintf(full, sizeof(full), "%s/%s", info->dirname, info->filename);
				forwardSlashes(rel, sizeof(rel), full);
				fcCopy(full, sizeof(full), rel);
				size_t dl = strlen(info->dirname);
				// rel becomes the path below the monitored directory: "c:/data" with "fx\a.txt"
				// gives full as "c:/data/fx/a.txt", and the 7 characters of the directory and the
				// slash are skipped to leave "fx/a.txt".
				const char *r = full + (dl < strlen(full) ? dl : strlen(full));
				while (*r == '/' || *r == '\\')
					r++;
				fcCopy(rel, sizeof(rel), r);
				size_t nl = strlen(info->filename);
				// Only noted here; the archives are handled after the loop, once this call has
				// released the node lock.
				if (nl >= 5 && !fast_stricmp(info->filename + nl - 5, ".hogg"))
					sArchiveChanged = 1;
				char name[520];
				forwardSlashes(name, sizeof(name), info->filename);
				if (info->removed)
					handleDelete(ud->cache, ud->location, name);
				// The disk is asked even after a removal was reported, because the file may have
				// been created again since. What exists now decides between update and delete.
				struct _finddata32i64_t fd;
				PERFINFO_AUTO_START("_findfirst32i64");
				intptr_t h = _findfirst32i64_UTF8(full, &fd);
				PERFINFO_AUTO_STOP();
				if (h == -1) {
					// Skips a second deletion, and its second callback, when the removal above
					// already used the same path.
					if (!(info->removed && !fast_stricmp(name, rel)))
						handleDelete(ud->cache, ud->location, rel);
				} else {
					PERFINFO_AUTO_START("_findclose");
					_findclose(h);
					PERFINFO_AUTO_STOP();
					handleUpdate(ud->cache, ud->location, -1, rel, (int)(uint32_t)fd.size, (int)fd.time_write,
						(int)fd.attrib);
				}
			}
			PERFINFO_AUTO_STOP();
			continue;
		}
		// A result without a file name counts as a failure too, unless the call already named a
		// failed directory.
		if (info && !info->filename)
			failed = failed ? failed : info;
		if (failed && !folderCacheDirMonErrorsIgnored()) {
			const DirMonUserData *ud = (const DirMonUserData *)failed->userData;
			if (ud && ud->cache && FolderCacheIsLive(ud->cache))
				ud->cache->monitor_failed = 1;
			sDirMonErrorsTotal++;
			sDirMonErrorsInARow++;
			if (sDirMonErrorsInARow > 2 && !folderCacheNoUpdatesErrorSuppressed()) {
				g_folder_cache_getting_updates = 0;
				sDirMonErrorsInARow = 0;
				reportNoUpdates();
			}
			uint32_t now = timeSecondsSince2000();
			printf_timed("ERROR reading directory changes (%s)!  %d seconds since last update check. Disabling "
						 "directory cache!\n",
				failed->dirname, sLastSuccessfulCheck ? (int)(now - sLastSuccessfulCheck) : 0);
			if (isDevelopmentMode())
				FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY);
			// This exit must undo the nesting count and the lock just as the normal one does, or
			// later polls would all return early.
			InterlockedDecrement(&sDirMonNesting);
			FolderNodeUnlock();
			return 1;
		}
		if (failed)
			continue; // errors ignored: as no change
		break;
	}
	sLastSuccessfulCheck = timeSecondsSince2000();
	InterlockedDecrement(&sDirMonNesting);
	FolderNodeUnlock();
	// A caller that passes 0 leaves the flag set, so the archive change is kept for the next call
	// that allows it.
	if (sArchiveChanged && apply_archive_changes && PigSetInited()) {
		int n = PigSetGetNumPigs();
		for (int i = 0; i < n; i++) {
			HogFile *h = PigSetGetHogFile(i);
			if (h) {
				hogAcquireMutex(h);
				hogFileUnlock(h);
			}
		}
		sArchiveChanged = 0;
	}
	// Callbacks run only on the main thread, and not once FolderCacheDoCallbacks has claimed them
	// or they were set to manual.
	if (!sCallbacksReserved && !FolderCacheGetManualCallbacks() && GetCurrentThreadId() == FolderCacheGetMainThreadId())
		doAllCallbacks();
	return 0;
}

// ---- Commands -----------------------------------------------------------------------

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_COMMENT("returns 1 if it did something\n");
int FolderCacheDoCallbacks(void)
{
	PERFINFO_AUTO_START("FolderCacheDoCallbacks");
	// Never cleared again: after the first call here, polling alone no longer runs callbacks and
	// leaves them to this command.
	sCallbacksReserved = 1;
	FolderCacheQuery(NULL, NULL, 1, 0);
	// Asked before the callbacks run, because afterwards the queue no longer shows whether there
	// was work.
	int any = folderCacheHasPendingCalls();
	if (any)
		doAllCallbacks();
	PERFINFO_AUTO_STOP();
	return any;
}

int FolderCacheRemoteLocation(FolderCache *cache, const char *contextDirName)
{
	if (!cache || !contextDirName)
		return 0;
	int best = 0, best_len = 0;
	size_t cl = strlen(contextDirName);
	// A peer may keep its data under another root, so directories are matched by their common
	// ending. For "D:/work/src/data", "C:/game/data" shares 5 characters and "C:/game/src/data"
	// shares 9, so the second is chosen. A tie keeps the lower index, and no match at all gives 0.
	for (int v = 0; v < cache->num_gamedatadirs; v++) {
		const char *d = cache->gamedatadirs[v];
		if (!d)
			continue;
		size_t dl = strlen(d);
		int len = 0;
		// From the last character backwards, never comparing either first one.
		while ((size_t)len + 1 < dl && (size_t)len + 1 < cl &&
			d[dl - 1 - len] == contextDirName[cl - 1 - len])
			len++;
		if (len > best_len) {
			best_len = len;
			best = v;
		}
	}
	return best;
}

// Level 9: a peer's report changes what every later lookup sees.
AUTO_COMMAND ACMD_EXTERN_C ACMD_HIDDEN ACMD_CLIENTONLY ACMD_ACCESSLEVEL(9);
void FolderCacheHandleRemoteUpdate(const char *contextDirName, const char *relpath, int filesize, int timestamp,
	int attrib)
{
	FolderCache *fc = folder_cache;
	if (!fc || !relpath)
		return;
	// The peer's directory is mapped to a local location first. The index is -1 because a remote
	// report always describes a file on disk.
	handleUpdate(fc, FolderCacheRemoteLocation(fc, contextDirName), -1, relpath, filesize, timestamp, attrib);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_HIDDEN ACMD_CLIENTONLY ACMD_ACCESSLEVEL(9);
void FolderCacheHandleRemoteDelete(const char *contextDirName, const char *relpath)
{
	FolderCache *fc = folder_cache;
	if (!fc || !relpath)
		return;
	handleDelete(fc, FolderCacheRemoteLocation(fc, contextDirName), relpath);
}

void FolderCachePrintCallback(const char *relpath, int when)
{
	(void)when;
	printf_timed("FolderCacheCallback on : %s\n", relpath);
}

// Owns the path it receives and frees it once the callbacks are queued.
static void forceUpdateCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	char *path = (char *)userData;
	folderCacheQueueCallbacksEx(NULL, NULL, 0, path, FOLDER_CACHE_CALLBACK_UPDATE);
	free(path);
}

void FolderCacheForceUpdateCallbacksForFile(const char *relpath)
{
	if (!relpath)
		return;
	char path[260];
	forwardSlashes(path, sizeof(path), relpath);
	// The timer fires a second later, when the local buffer is gone, so it gets a heap copy.
	// Ownership passes to the callback unless the timer could not be started.
	char *copy = (char *)malloc(strlen(path) + 1);
	memcpy(copy, path, strlen(path) + 1);
	if (!TimedCallback_Run(forceUpdateCB, copy, 1.0f, "Run:FolderCacheForceUpdateCallbacksForFileCB"))
		free(copy);
}

// ---- Touching files ------------------------------------------------------------------

static void touchFile(const char *relpath)
{
	char path[520];
	if (!fileLocateWrite(relpath, path, sizeof(path)))
		return;
	struct _stat64 st;
	if (fwStat(path, &st) != 0)
		return;
	DWORD attrs = GetFileAttributes_UTF8(path);
	if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
		SetFileAttributes_UTF8(path, attrs & ~FILE_ATTRIBUTE_READONLY);
	HANDLE h = CreateFile_UTF8(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (h != INVALID_HANDLE_VALUE) {
		// Seconds since 1970 to FILETIME (100 ns since 1601).
		uint64_t t = ((uint64_t)st.st_mtime + 100 + 11644473600ull) * 10000000ull;
		FILETIME ft;
		ft.dwLowDateTime = (DWORD)t;
		ft.dwHighDateTime = (DWORD)(t >> 32);
		// Sets the access and write times and leaves the creation time alone. The write time moves
		// 100 seconds past the old one, which sameContentTime does not accept as equal, so
		// handleUpdate sees changed content although the size is the same.
		SetFileTime(h, NULL, &ft, &ft);
		CloseHandle(h);
	}
	// Puts the read-only attribute back, using the attributes read before the change.
	if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
		SetFileAttributes_UTF8(path, attrs);
}

// dir_rel is empty or ends with a slash, so names can be appended directly. rest is the ending a
// file name must have, compared without regard to case; an empty one accepts every file.
// Subfolders are always entered.
static void touchBelow(const char *dir_rel, const char *rest)
{
	char pattern[520];
	char found[520];
	FolderCache *fc = folder_cache;
	if (!fc)
		return;
	for (int v = fc->num_gamedatadirs - 1; v >= 0; v--) {
		if (!fc->gamedatadirs[v])
			continue;
		quick_sprintf(pattern, sizeof(pattern), "%s/%s*", fc->gamedatadirs[v], dir_rel);
		struct _finddata32i64_t fd;
		intptr_t h = _findfirst32i64_UTF8(pattern, &fd);
		if (h == -1)
			continue;
		do {
			if (!strcmp(fd.name, ".") || !strcmp(fd.name, ".."))
				continue;
			quick_sprintf(found, sizeof(found), "%s%s", dir_rel, fd.name);
			if (fd.attrib & _A_SUBDIR) {
				char sub[520];
				quick_sprintf(sub, sizeof(sub), "%s/", found);
				touchBelow(sub, rest);
			} else if (!*rest || (strlen(fd.name) >= strlen(rest) &&
									 !fast_stricmp(fd.name + strlen(fd.name) - strlen(rest), rest))) {
				touchFile(found);
			}
		} while (_findnext32i64_UTF8(h, &fd) == 0);
		_findclose(h);
	}
}

static void touchPattern(const char *pattern)
{
	printf_timed("About to force reloading of %s\n", pattern);
	const char *star = strchr(pattern, '*');
	if (!star) {
		touchFile(pattern);
		return;
	}
	// "fx/old*.txt" gives the folder "fx/" and the ending ".txt". The letters between the last
	// slash and the star are not used to narrow the search.
	std::string dir(pattern, (size_t)(star - pattern));
	size_t slash = dir.find_last_of('/');
	std::string folder = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
	// Taken after the last star, so with several stars only the final piece is compared.
	const char *rest = strrchr(star, '*') + 1;
	touchBelow(folder.c_str(), rest);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);
void ForceReloadsByTouchingFiles_All(void)
{
	const char **patterns;
	int n = FolderCacheGetCallbackPatterns(&patterns);
	// Works on a copy, so the walk does not depend on the callback list staying unchanged while
	// files are touched.
	std::vector<std::string> copy(patterns, patterns + n);
	for (const std::string &p : copy)
		if (p.size() > 2)
			touchPattern(p.c_str());
}

static int sTouchedCount;

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug);
void ForceReloadsByTouchingFiles_OneByOne(void)
{
	const char **patterns;
	int n = FolderCacheGetCallbackPatterns(&patterns);
	std::vector<std::string> copy(patterns, patterns + n);
	int seen = 0;
	for (const std::string &p : copy) {
		if (p.size() <= 2)
			continue;
		// Each call handles the next pattern and then returns. seen counts only patterns longer
		// than two characters, so the position stays in step with sTouchedCount; once all are
		// done, further calls do nothing.
		if (seen++ == sTouchedCount) {
			touchPattern(p.c_str());
			sTouchedCount++;
			return;
		}
	}
}

// ---- The monitor thread ------------------------------------------------------------

int FolderCacheMonitorNextSleep(int previous, int update_seen)
{
	// Polling speeds up after activity and backs off when quiet: an update resets the pause to 16,
	// then 32, 64 and 128 follow. A previous value of 0 is lifted to 16, so the pause never
	// reaches zero.
	int next = update_seen ? 16 : previous * 2;
	if (next < 16)
		next = 16;
	if (next > 128)
		next = 128;
	return next;
}

static DWORD WINAPI FolderCacheMonitorThread(void *arg)
{
	(void)arg;
	int sleep_ms = 128;
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("FolderCacheMonitorThread");
		// Passing 1 lets this thread handle changed archives as well; callbacks stay with the main
		// thread.
		handleDirMonUpdate(1);
		sleep_ms = FolderCacheMonitorNextSleep(sleep_ms, FolderCacheCheckUpdateSeen());
		SLEEPEX_TIMED((DWORD)sleep_ms, TRUE);
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
	return 0;
}

void FolderCacheStartMonitorThread(void)
{
	static int doneonce;
	// clang-format off
	assert(!doneonce);
	// clang-format on
	if (doneonce)
		return;
	// Set before the disable flag is tested, so a call made while the thread is disabled still
	// uses up the only start.
	doneonce = 1;
	if (disable_folder_cache_monitor_thread)
		return;
	ManagedThread *thread = tmCreateThread(FolderCacheMonitorThread, NULL, 0, -1, "FolderCacheMonitorThread");
	// clang-format off
	assert(thread);
	// clang-format on
	if (thread)
		tmSetThreadRelativePriority(thread, 1);
}
