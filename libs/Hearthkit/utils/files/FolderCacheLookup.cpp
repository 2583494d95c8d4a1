// Folder cache: the tree of data directories and archives, the path table,
// queries, the disk lookup, requested folders, core exclusions, filters and
// the tools. Declared in FolderCache.h; sits above the node, archive and
// file layers, which the folder cache's own file stays below.
#include <windows.h>

#include "FolderCache.h"

#include "FolderCacheNode.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirMonitor.h"
#include "FilespecMap.h"
#include "MasterDiskLayout.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "fileWatch.h"
#include "hogg.h"
#include "loadprint.h"
#include "memtrack.h"
#include "piglib.h"
#include "quickprintf.h"
#include "sharedheap.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"
#include "winutil.h"

// Expands to a void expression, so it works as the single statement of an if or else. The result
// of the report is dropped, so code after a failed check must cope with the condition being false.
#define FC_ASSERT_TEXT(cond, text) ((void)(!!(cond) || SUPERASSERT_REPORT_(text, NULL)))

int folderCacheDirMonAddErrorsSilenced(void);

// The process's current cache. FolderCacheDestroy clears it when this cache goes, and
// FolderCacheCopyToSharedMemory points it at the copy.
FolderCache *folder_cache;

// ---- Small helpers ----------------------------------------------------------------

static void copyText(char *dst, size_t size, const char *src)
{
	// A null source counts as an empty text. size must be at least 1, because the terminator is
	// written in every case. With size 4, "abcdef" is cut to "abc".
	size_t n = src ? strlen(src) : 0;
	if (n >= size)
		n = size - 1;
	if (n)
		memcpy(dst, src, n);
	dst[n] = 0;
}

// Forward slashes, doubled ones folded, leading ones removed.
static void cleanRelPath(char *dst, size_t size, const char *src)
{
	// o is the length written so far. "\data//maps\a.txt" becomes "data/maps/a.txt", while a
	// single slash at the end is kept, so callers that need a bare folder name strip it
	// themselves. Text beyond size - 1 characters is cut.
	size_t o = 0;
	while (*src == '/' || *src == '\\')
		src++;
	for (; *src && o + 1 < size; src++) {
		char c = *src == '\\' ? '/' : *src;
		// Compares with the last character written, not the last one read, so a mixed pair such as
		// "\/" folds into one slash too.
		if (c == '/' && o && dst[o - 1] == '/')
			continue;
		dst[o++] = c;
	}
	dst[o] = 0;
}

// The copy comes from malloc and belongs to the caller; null stays null. The location slots of a
// cache rely on this, since they release their texts with free.
static char *dupText(const char *s)
{
	if (!s)
		return NULL;
	size_t n = strlen(s) + 1;
	char *d = (char *)malloc(n);
	memcpy(d, s, n);
	return d;
}

static int endsWithNoCase(const char *s, const char *tail)
{
	size_t a = strlen(s), b = strlen(tail);
	// The length test must come first: with a shorter than b, the pointer s + a - b would lie
	// before the start of s.
	return a >= b && fast_stricmp(s + a - b, tail) == 0;
}

// A disk-lookup node: its name is the whole path on disk.
static int isDiskNode(const FolderNode *node)
{
	return node && node->name && (strchr(node->name, '/') || strchr(node->name, '\\') || node->name[1] == ':');
}

// Paths go through here before they become table keys, because callers build them in stack buffers
// that are gone long before the table is.
const char *FolderCacheStringPool(const char *text)
{
	return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
}

int FolderNodeGetPigIndex(FolderNode *node)
{
	// Archives count down from -1, so location -1 is archive 0 and location -3 is archive 2.
	// Directories (0 and up) and -99, which the disk lookup gives to absolute paths, have no
	// archive and answer -1.
	if (!node || node->virtual_location >= 0 || node->virtual_location == -99)
		return -1;
	return -1 - node->virtual_location;
}

// ---- Name and folder filters -------------------------------------------------------

static std::vector<std::string> *sPrefixes;
// Compared with the text from a name's last dot onwards, so an entry has to include its dot, as in
// ".bak".
static std::vector<std::string> *sExtensions;
static int sFolderFilterMode;
// Owned copy of the filter's folder name. While it is null no folder is skipped, whatever the mode
// says.
static char *sFolderFilterName;
// Has an effect in production mode alone; folderScanRejected does not look at it otherwise.
int g_folder_cache_skip_folder_scans;
static int sAllowCoreExclusions;

// Filters work when names are added to the tree and do not remove nodes that are already there,
// hence the demand that they be set before the pig set is initialised. The text is copied, so the
// caller may drop its own.
void FolderCacheExcludePrefix(const char *prefix)
{
	// clang-format off
	assert(!PigSetInited());
	// clang-format on
	if (!prefix)
		return;
	if (!sPrefixes)
		sPrefixes = new std::vector<std::string>;
	sPrefixes->push_back(prefix);
}

void FolderCacheExcludePrefixes(const char **prefixes, int count)
{
	for (int i = 0; i < count; i++)
		FolderCacheExcludePrefix(prefixes[i]);
}

void FolderCacheExcludeExtension(const char *ext)
{
	// clang-format off
	assert(!PigSetInited());
	// clang-format on
	if (!ext)
		return;
	if (!sExtensions)
		sExtensions = new std::vector<std::string>;
	sExtensions->push_back(ext);
}

void FolderCacheClearNameFilters(void)
{
	if (sPrefixes)
		sPrefixes->clear();
	if (sExtensions)
		sExtensions->clear();
}

// Judges the last path component alone. Prefixes are compared with case, extensions without. With
// prefix "~" and extension ".bak", both "maps/~a.txt" and "maps/b.BAK" are excluded, but
// "~maps/a.txt" is not.
int FolderCacheIsNameExcluded(const char *name)
{
	if (!name)
		return 0;
	const char *s = strrchr(name, '/');
	if (s)
		name = s + 1;
	s = strrchr(name, '\\');
	if (s)
		name = s + 1;
	if (sPrefixes)
		for (const std::string &p : *sPrefixes)
			if (!strncmp(name, p.c_str(), p.size()))
				return 1;
	if (sExtensions && !sExtensions->empty()) {
		// The last dot counts, so "a.bak.txt" is judged as ".txt". A name without a dot can't
		// match an extension.
		const char *dot = strrchr(name, '.');
		if (dot)
			for (const std::string &e : *sExtensions)
				if (!fast_stricmp(dot, e.c_str()))
					return 1;
	}
	return 0;
}

int FolderCacheIsFileNameExcluded(const char *path)
{
	return FolderCacheIsNameExcluded(path);
}

void FolderCacheSetFolderFilter(int mode, const char *folder)
{
	if (mode == FOLDER_FILTER_NONE) {
		// clang-format off
		FC_ASSERT_TEXT(folder == NULL, "folder==((void *)0)");
		// clang-format on
	} else if (mode != FOLDER_FILTER_EXCLUDE && mode != FOLDER_FILTER_ONLY) {
		assertmsg(0, "Invalid folder filter mode");
		return;
	}
	free(sFolderFilterName);
	// Mode NONE leaves the name null, and that is what turns the filter off in
	// FolderCacheFolderFilterSkips. The same holds for a null folder given with another mode.
	sFolderFilterName = mode == FOLDER_FILTER_NONE ? NULL : dupText(folder);
	sFolderFilterMode = mode;
}

// EXCLUDE skips the named folder at any depth. ONLY restricts just the top level: with "maps" as
// the filter, a top folder "objects" is skipped while "maps/objects" is kept.
int FolderCacheFolderFilterSkips(const char *name, int parent_is_top)
{
	if (!sFolderFilterName || !name)
		return 0;
	if (sFolderFilterMode == FOLDER_FILTER_EXCLUDE)
		return fast_stricmp(name, sFolderFilterName) == 0;
	if (sFolderFilterMode == FOLDER_FILTER_ONLY && parent_is_top)
		return fast_stricmp(name, sFolderFilterName) != 0;
	return 0;
}

void FolderCacheSkipFolderScans(void)
{
	g_folder_cache_skip_folder_scans = 1;
}

// The flag is read at the time exclusions are applied or asked about. Turning it off later does
// not bring back nodes that FolderCacheApplyCoreExclusions has already deleted.
AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("Used to disable core exclusions if something breaks\n");
void FolderCacheAllowCoreExclusions(bool bAllow)
{
	sAllowCoreExclusions = bAllow ? 1 : 0;
}

int FolderCacheCoreExclusionsAllowed(void)
{
	return sAllowCoreExclusions;
}

// ---- Choosing the mode -------------------------------------------------------------

static int piggedDataExists(void)
{
	// The path is relative, so the answer depends on the current directory at the time of the
	// call. A folder of that name does not count as an archive.
	DWORD a = GetFileAttributes_UTF8("piggs/data.hogg");
	return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static void chooseModeCommon(int dev_fs_only)
{
	// clang-format off
	assertmsg(!folder_cache, "File access happened before FolderCacheChooseMode() (perhaps in an AUTO_RUN?)!  Not allowed, and will not work in production.");
	// clang-format on
	int mdl = 0;
	if (!dev_fs_only)
		fileMasterDiskLayoutOptions(&mdl, NULL);
	FolderCacheMode mode;
	// The order decides. A master disk layout wins over all else. Without the archive, the file
	// system mode needs both the caller's wish and development mode, and anything else falls to
	// DEVELOPMENT. With the archive present the mode is SEMI_PRODUCTION, even when dev_fs_only is
	// set.
	if (mdl)
		mode = FOLDER_CACHE_MODE_MASTER_DISK_LAYOUT;
	else if (!piggedDataExists())
		mode = dev_fs_only && isDevelopmentMode() ? FOLDER_CACHE_MODE_FS_ONLY : FOLDER_CACHE_MODE_DEVELOPMENT;
	else
		mode = FOLDER_CACHE_MODE_SEMI_PRODUCTION;
	FolderCacheSetMode(mode);
	gbFolderCacheModeChosen = 1;
}

void FolderCacheChooseMode(void)
{
	chooseModeCommon(0);
}

void FolderCacheChooseModeDevFileSystemOnly(void)
{
	chooseModeCommon(1);
}

// ---- Lifecycle ---------------------------------------------------------------------

static CRITICAL_SECTION overrideCritSect;
// State of the lock that guards the disk-lookup table: 0 not made yet, 1 being made by some
// thread, 2 ready to enter.
static volatile LONG sOverrideState;

static void overrideLockEnter(void)
{
	if (sOverrideState != 2) {
		// Just one thread can swap 0 for 1, and that one makes the lock. The others yield until
		// the state is 2, since entering a critical section before it is initialised is undefined.
		if (InterlockedCompareExchange(&sOverrideState, 1, 0) == 0) {
			InitializeCriticalSection(&overrideCritSect);
			InterlockedExchange(&sOverrideState, 2);
		}
		while (sOverrideState != 2)
			Sleep(0);
	}
	EnterCriticalSection(&overrideCritSect);
}

// The caches not yet destroyed, under the node lock: a directory monitor may
// still hold a change for a folder of a destroyed cache (its watch made on
// another monitor, or under another name), which must not reach it.
static FolderCache **sLiveCaches; // EArray

// Call with the node lock held. The pointer is compared and not followed, so it may be asked about
// a cache whose memory is already gone.
int FolderCacheIsLive(const FolderCache *cache)
{
	for (int i = 0; i < eaSize(&sLiveCaches); i++)
		if (sLiveCaches[i] == cache)
			return 1;
	return 0;
}

FolderCache *FolderCacheCreate(void)
{
	FolderCache *c = (FolderCache *)calloc(1, sizeof(FolderCache));
	InitializeCriticalSection(&c->critSecAllFiles);
	FolderNodeLock();
	eaPush(&sLiveCaches, c);
	FolderNodeUnlock();
	// The thread that first creates or attaches a cache becomes the main thread, unless one was
	// set before.
	if (!FolderCacheGetMainThreadId())
		FolderCacheSetMainThreadId(GetCurrentThreadId());
	static volatile LONG hooked;
	// InterlockedExchange gives back the old value, so the hook is installed by the first creation
	// alone, however many caches or threads there are. A later creation therefore can't put the
	// hook back while a copy to shared memory has it taken out.
	if (!InterlockedExchange(&hooked, 1))
		FolderNodeSetAcquireHook(folderCacheApplyArchiveChanges);
	return c;
}

void FolderCacheSetScanNewFolders(FolderCache *cache, int scan)
{
	if (cache)
		cache->scan_new_folders = scan ? 1 : 0;
}

// The caller holds the override lock. Path names here were allocated by dupText and are freed here
// unless they live in shared memory. The name is cleared before the node goes to
// FolderNodeFreeList, so the list code has no stale pointer to deal with.
static void freeDiskNodes(FolderCache *cache)
{
	if (!cache->htDiskNodes)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(cache->htDiskNodes, &it);
	while (stashGetNextElementFull(&it, &e)) {
		FolderNode *n = (FolderNode *)stashElementGetPointer(e);
		if (!sharedMemoryIsPointerShared(n->name))
			free((char *)n->name);
		n->name = NULL;
		FolderNodeFreeList(NULL, n);
	}
	stashTableDestroy(cache->htDiskNodes);
	cache->htDiskNodes = NULL;
}

void FolderCacheDestroy(FolderCache *cache)
{
	if (!cache)
		return;
	if (cache == folder_cache)
		folder_cache = NULL;
	// Queued changes and calls are dropped before the node lock is taken, because taking that lock
	// runs the hook that applies archive changes, and none may be applied to a cache on its way
	// out.
	folderCacheForgetArchiveChanges(cache);
	folderCacheDropQueuedCallsForCache(cache);
	FolderNodeLock();
	// Leaving the live list comes before anything is freed: a thread waiting for the node lock in
	// FolderCacheQuery then finds the cache gone and does not touch it.
	eaFindAndRemove(&sLiveCaches, cache);
	if (cache->shared_read_only) {
		// Only the record, its lock and its table are this process's: the
		// nodes and texts stay in the shared block.
		EnterCriticalSection(&cache->critSecAllFiles);
		if (cache->htAllFiles)
			stashTableDestroy(cache->htAllFiles);
		cache->htAllFiles = NULL;
		overrideLockEnter();
		freeDiskNodes(cache);
		LeaveCriticalSection(&overrideCritSect);
		if (cache->htRequested)
			stashTableDestroy(cache->htRequested);
		LeaveCriticalSection(&cache->critSecAllFiles);
		DeleteCriticalSection(&cache->critSecAllFiles);
		FolderNodeUnlock();
		free(cache);
		return;
	}
	// The lock order is node lock, then this cache's table lock, then the override lock.
	// FolderCacheCopyToSharedMemory takes them in the same order; another order could deadlock
	// against these two.
	EnterCriticalSection(&cache->critSecAllFiles);
	for (int v = 0; v < FOLDER_CACHE_MAX_LOCATIONS; v++) {
		if (cache->gamedatadirs[v]) {
			// The directory has to be taken off the monitor while its path text still exists, as
			// the watch is found by that text.
			dirMonRemoveDirectory(FolderCacheGetDirMonitor(), cache->gamedatadirs[v]);
			free(cache->gamedatadirs[v]);
		}
		free(cache->gamedatadir_companions[v]);
		free(cache->piggs[v]);
		free(cache->pig_companions[v]);
	}
	FolderNodeFreeList(cache, cache->root);
	cache->root = cache->root_tail = NULL;
	if (cache->htAllFiles)
		stashTableDestroy(cache->htAllFiles);
	cache->htAllFiles = NULL;
	if (cache->htRequested)
		stashTableDestroy(cache->htRequested);
	overrideLockEnter();
	freeDiskNodes(cache);
	LeaveCriticalSection(&overrideCritSect);
	if (cache->core_exclusions)
		filespecTreeDestroy(cache->core_exclusions);
	LeaveCriticalSection(&cache->critSecAllFiles);
	// The lock has to be left before it is deleted, and the record that contains it is freed last
	// of all.
	DeleteCriticalSection(&cache->critSecAllFiles);
	FolderNodeUnlock();
	free(cache);
}

// ---- Virtual locations -------------------------------------------------------------

static int locationValid(int v)
{
	// Valid locations run from -100 to 99: directories from 0 up, archives from -1 down.
	return v >= -FOLDER_CACHE_MAX_LOCATIONS && v < FOLDER_CACHE_MAX_LOCATIONS;
}

static int locationIsCore(FolderCache *cache, int v)
{
	// is_core covers both kinds in one array, shifted by 100: location -100 is entry 0, location 0
	// is entry 100 and location 99 is entry 199. The range check keeps the index inside it.
	return locationValid(v) && cache->is_core[v + 100];
}

// Takes over path and companion, which must come from malloc. They are freed when the slot is set
// again or the cache is destroyed, so they must not be the texts the slot already holds.
void FolderCacheSetVirtualLocation(FolderCache *cache, int virtual_location, char *path, char *companion,
	int is_core)
{
	// clang-format off
	if (!HK_CHECK(locationValid(virtual_location), "virtual_location >= -100 && virtual_location < 100", NULL))
		return;
	// clang-format on
	EnterCriticalSection(&cache->critSecAllFiles);
	if (virtual_location >= 0) {
		free(cache->gamedatadirs[virtual_location]);
		free(cache->gamedatadir_companions[virtual_location]);
		cache->gamedatadirs[virtual_location] = path;
		cache->gamedatadir_companions[virtual_location] = companion;
		// The count is the highest used slot plus one, not the number of directories. If slot 3
		// alone is set the count is 4 and slots 0 to 2 are null, which is why loops over the
		// directories test each entry.
		if (virtual_location + 1 > cache->num_gamedatadirs)
			cache->num_gamedatadirs = virtual_location + 1;
	} else {
		int i = -1 - virtual_location;
		free(cache->piggs[i]);
		free(cache->pig_companions[i]);
		cache->piggs[i] = path;
		cache->pig_companions[i] = companion;
		if (i + 1 > cache->num_piggs)
			cache->num_piggs = i + 1;
	}
	cache->is_core[virtual_location + 100] = is_core ? 1 : 0;
	LeaveCriticalSection(&cache->critSecAllFiles);
}

const char *FolderCache_GetFromVirtualLocation(FolderCache *cache, int virtual_location)
{
	if (!cache || !locationValid(virtual_location))
		return NULL;
	if (virtual_location >= 0)
		return cache->gamedatadirs[virtual_location];
	return cache->piggs[-1 - virtual_location];
}

int FolderCacheGetNumGameDataDirs(FolderCache *cache)
{
	return cache ? cache->num_gamedatadirs : 0;
}

int FolderCacheGetNumPigs(FolderCache *cache)
{
	return cache ? cache->num_piggs : 0;
}

int FolderCacheNumPigs(FolderCache *cache)
{
	return FolderCacheGetNumPigs(cache);
}

// kind receives the companion text of the location and is written just on success. Both texts
// still belong to the cache.
const char *FolderCacheGetDirPath(FolderCache *cache, int location, const char **kind)
{
	if (!cache || location < 0 || location >= cache->num_gamedatadirs || !cache->gamedatadirs[location])
		return NULL;
	if (kind)
		*kind = cache->gamedatadir_companions[location];
	return cache->gamedatadirs[location];
}

void FolderCachePrintGameDataDirs(FolderCache *cache)
{
	if (!cache)
		return;
	printf_timed("  GameDataDirs:\n");
	// Runs from the highest location down, the order in which the disk lookup searches. The star
	// marks the highest, which wins when several directories hold the same file.
	for (int v = cache->num_gamedatadirs - 1; v >= 0; v--)
		if (cache->gamedatadirs[v])
			printf_timed("   %c%s\n", v == cache->num_gamedatadirs - 1 ? '*' : ' ', cache->gamedatadirs[v]);
}

// ---- The path table ----------------------------------------------------------------

static void tableEnter(FolderCache *cache, const char *relpath, FolderNode *node)
{
	// The last argument lets a new entry replace an old one of the same path, so the node entered
	// last is the one queries find. The table must exist, and its lock must be held by the caller.
	stashAddPointer(cache->htAllFiles, FolderCacheStringPool(relpath), node, true);
	node->in_hash_table = 1;
}

static int hashEnterCallback(const char *path, FolderNode *node, FolderNodeInnerCallback inner, void *userdata)
{
	(void)inner;
	tableEnter((FolderCache *)userdata, path, node);
	return 1;
}

// prefix is the path of the folder that holds list, and "" for the root list. An existing table is
// added to, not emptied, so the call can be repeated after each batch of new nodes.
void FolderCacheBuildHashTable(FolderCache *cache, FolderNode *list, const char *prefix)
{
	if (!cache || FolderCacheIsReadOnly(cache))
		return;
	FolderNodeLock();
	EnterCriticalSection(&cache->critSecAllFiles);
	// The initial size is far larger for servers, test clients excepted.
	if (!cache->htAllFiles)
		cache->htAllFiles = stashTableCreateWithStringKeys(IsServer() && GetAppGlobalType() != GLOBALTYPE_TESTCLIENT ? 524288 : 8192, StashDefault);
	FolderNodeRecurseEx(list, hashEnterCallback, NULL, cache, 1, 1, prefix);
	LeaveCriticalSection(&cache->critSecAllFiles);
	FolderNodeUnlock();
}

// The lock covers the search alone. The node returned stays valid only while the caller holds the
// node lock, since deletion happens under that one. Without a table the answer is null.
static FolderNode *tableFind(FolderCache *cache, const char *relpath)
{
	void *found = NULL;
	EnterCriticalSection(&cache->critSecAllFiles);
	if (cache->htAllFiles)
		stashFindPointerFull(cache->htAllFiles, relpath, &found);
	LeaveCriticalSection(&cache->critSecAllFiles);
	return (FolderNode *)found;
}

// ---- Core exclusions ---------------------------------------------------------------

static FolderCacheMessageBoxFn sCoreExcludeBox;

// A non-null function takes the place of the system message box for CoreExclude.txt errors; null
// brings the system box back.
void FolderCacheSetMessageBoxHookForTest(FolderCacheMessageBoxFn fn)
{
	sCoreExcludeBox = fn;
}

// Errors while CoreExclude.txt is read: a red console line, and a box for the
// shown ones among the first four of their source position (0: not counted).
static void coreExcludeErrorCallback(ErrorMessage *errMsg, void *userdata)
{
	(void)userdata;
	const char *text = errorFormatErrorMessage(errMsg);
	if (!consoleIsCursorOnLeft())
		printf_timed("\n");
	printfColor(12, "ERROR: %s\n", text);
	if (errMsg->ForceShow && errMsg->errorCount < 5) {
		HWND owner = getConsoleWindowHandle();
		if (sCoreExcludeBox)
			sCoreExcludeBox(owner, text, "Error", MB_OK | MB_ICONERROR);
		else
			MessageBox_UTF8(owner, text, "Error", MB_OK | MB_ICONERROR);
	}
}

// The rules come from the data directory with the highest location and from no other, and they are
// loaded once per cache. If the file does not exist, core_exclusions stays null and no exclusion
// applies.
void FolderCacheLoadCoreExclusions(FolderCache *cache)
{
	if (!cache)
		return;
	// clang-format off
	assert(!cache->core_exclusions);
	// clang-format on
	if (cache->core_exclusions || !cache->num_gamedatadirs || !cache->gamedatadirs[cache->num_gamedatadirs - 1])
		return;
	char path[520];
	quick_sprintf(path, sizeof(path), "%s/CoreExclude.txt", cache->gamedatadirs[cache->num_gamedatadirs - 1]);
	if (GetFileAttributes_UTF8(path) == INVALID_FILE_ATTRIBUTES)
		return;
	// The guard's former value is put back after the load, and the error callback is pushed and
	// popped around it, so errors raised elsewhere keep their usual route.
	int wasLoaded = fileDataDirsSetLoadGuard(1);
	errorfPushCallback(coreExcludeErrorCallback, NULL);
	cache->core_exclusions = filespecTreeLoad(path);
	errorfPopCallback();
	fileDataDirsSetLoadGuard(wasLoaded);
}

static void reportFolderAgainstFile(const FilespecTree *rule, const char *name)
{
	Errorf(1, __FILE__, __LINE__, "CoreExclude.txt references a folder named \"%s\" but a file exists named \"%s\".",
		rule && rule->filespec ? rule->filespec : "", name);
}

// Walks list against the level; returns with the deletions made.
static void applyCoreLevel(FolderCache *cache, FolderNode *list, const FilespecTree *level)
{
	for (FolderNode *n = list, *next; n; n = next) {
		// The next node is read first, because n may be deleted below.
		next = n->next;
		// Files from locations that are not core are left alone whatever the rules say. Folders
		// are entered regardless of their own location, since one folder can hold files from
		// several.
		if (!n->is_dir && !locationIsCore(cache, n->virtual_location))
			continue;
		const FilespecTree *r = filespecTreeCheck(level, n->name);
		// No matching rule means excluded, just as an explicit exclusion does. For a folder, the
		// excluded level is handed down, so all core files below it go while files of other
		// locations stay. If the rules list "maps" and not "objects", each core file under
		// "objects" is deleted.
		if (!r || r == FILESPEC_TREE_ALL_EXCLUDED) {
			if (n->is_dir)
				applyCoreLevel(cache, n->contents, FILESPEC_TREE_ALL_EXCLUDED);
			else
				FolderNodeDelete(cache, n, 0);
		} else if (r == FILESPEC_TREE_INCLUDED) {
			// An included folder is not entered, so its whole subtree stays.
			continue;
		} else if (n->is_dir) {
			applyCoreLevel(cache, n->contents, r);
		} else {
			reportFolderAgainstFile(r, n->name);
		}
	}
}

void FolderCacheApplyCoreExclusions(FolderCache *cache, const char *relpath)
{
	if (!cache || !sAllowCoreExclusions || !cache->core_exclusions || FolderCacheIsReadOnly(cache))
		return;
	// The path serves as a shortcut and does not limit the walk. For "maps/city" the first part
	// "maps" is looked up; if the rules include it whole, nothing below can be excluded and the
	// walk is spared. Otherwise the full tree is checked.
	if (relpath && *relpath) {
		char first[260];
		cleanRelPath(first, sizeof(first), relpath);
		char *slash = strchr(first, '/');
		if (slash)
			*slash = 0;
		if (filespecTreeCheck(cache->core_exclusions, first) == FILESPEC_TREE_INCLUDED)
			return;
	}
	FolderNodeLock();
	applyCoreLevel(cache, cache->root, cache->core_exclusions);
	FolderNodeUnlock();
}

int FolderCacheIsCoreExcluded(FolderCache *cache, const char *relpath)
{
	if (!cache || !sAllowCoreExclusions || !cache->core_exclusions || !relpath)
		return 0;
	char path[260];
	cleanRelPath(path, sizeof(path), relpath);
	const FilespecTree *level = cache->core_exclusions;
	char *part = path;
	// Follows the rules one path component at a time. For "maps/city/a.txt" it looks up "maps" at
	// the top, "city" in the rule found for "maps", and "a.txt" in the rule found for "city". The
	// first component with no rule or an excluding one settles the answer as excluded.
	for (;;) {
		char *slash = strchr(part, '/');
		if (slash)
			*slash = 0;
		const FilespecTree *r = filespecTreeCheck(level, part);
		if (!r || r == FILESPEC_TREE_ALL_EXCLUDED)
			return 1;
		if (r == FILESPEC_TREE_INCLUDED)
			return 0;
		// The path ended at a rule that still has levels below it. That is reported, and the path
		// counts as not excluded.
		if (!slash || !slash[1]) {
			reportFolderAgainstFile(r, part);
			return 0;
		}
		level = r;
		part = slash + 1;
	}
}

// ---- Scanning folders --------------------------------------------------------------

static int folderScanRejected(const char *fs_path)
{
	// The two tests inside apply in production mode. The name filters further down apply in any
	// mode, to the last component of the folder's path.
	if (isProductionMode()) {
		if (g_folder_cache_skip_folder_scans)
			return 1;
		if (endsWithNoCase(fs_path, "/TODO"))
			return 1;
	}
	return FolderCacheIsFileNameExcluded(fs_path);
}

// Works in two passes: the directory's entries are added to the list first, then each folder in
// the list is scanned in turn with its own contents as the new list. The node lock is held
// throughout and taken again at each level, so it has to allow nested entry by one thread.
void FolderCacheAddFolderToNode(FolderCache *cache, FolderNode **head, FolderNode **tail, FolderNode *parent,
	const char *fs_path, int virtual_location, int depth)
{
	if (!cache || !fs_path)
		return;
	if (gMasterDiskLayoutInited || FolderCacheIsReadOnly(cache)) {
		printf_timed("Error, changing folder cache when it is read only\n %s %s %d", __FILE__,
			"FolderCacheAddFolderToNode", __LINE__);
		return;
	}
	if (folderScanRejected(fs_path))
		return;
	char pattern[520];
	quick_sprintf(pattern, sizeof(pattern), "%s/*", fs_path);
	FolderNodeLock();
	struct _finddata32i64_t fd;
	intptr_t h = _findfirst32i64_UTF8(pattern, &fd);
	// A directory that does not exist fails here and adds nothing, which is no error: many paths
	// tried by the second pass do not exist under this location.
	if (h != -1) {
		char name[264];
		do {
			if (!strcmp(fd.name, ".") || !strcmp(fd.name, ".."))
				continue;
			if (FolderCacheIsNameExcluded(fd.name))
				continue;
			int created = 0;
			if (fd.attrib & _A_SUBDIR) {
				// A null parent means the top of the tree, the one level at which the ONLY filter
				// chooses folders.
				if (FolderCacheFolderFilterSkips(fd.name, parent == NULL))
					continue;
				if (isProductionMode() && !fast_stricmp(fd.name, "TODO"))
					continue;
				// Folders go to FolderNodeAdd with a slash at the end and files without one.
				quick_sprintf(name, sizeof(name), "%s/", fd.name);
				FolderNode *n = FolderNodeAdd(head, tail, parent, name, (int)fd.time_write, (int)(uint32_t)fd.size,
					virtual_location, -1, &created, depth, NULL);
				if (!n)
					continue;
				n->is_dir = 1;
				n->seen_in_fs = 1;
				n->seen_in_fs_virtual_location = (int8_t)virtual_location;
				// clang-format off
				FC_ASSERT_TEXT(n->parent == parent, "node2->parent == parent");
				// clang-format on
				if (created && cache->created_hook)
					cache->created_hook(cache, n);
			} else {
				FolderNode *n = FolderNodeAdd(head, tail, parent, fd.name, (int)fd.time_write,
					(int)(uint32_t)fd.size, virtual_location, -1, &created, depth, NULL);
				if (!n)
					continue;
				// FolderNodeAdd may hand back a node that another location already owns. The
				// attributes are stored only if the node's disk copy is the one in this location,
				// so a shadowed file does not overwrite them.
				if (n->seen_in_fs_virtual_location == virtual_location) {
					n->writeable = !(fd.attrib & _A_RDONLY);
					n->hidden = (fd.attrib & _A_HIDDEN) != 0;
					n->System = (fd.attrib & _A_SYSTEM) != 0;
				}
				if (created && cache->created_hook)
					cache->created_hook(cache, n);
			}
		} while (_findnext32i64_UTF8(h, &fd) == 0);
		_findclose(h);
	}
	char sub[520];
	// The list may also hold folders that came from other locations or from archives. They are
	// tried under this directory too, which is how a folder present in two data directories
	// becomes one merged node.
	for (FolderNode *n = *head; n; n = n->next) {
		if (!n->is_dir)
			continue;
		quick_sprintf(sub, sizeof(sub), "%s/%s", fs_path, n->name);
		FolderCacheAddFolderToNode(cache, &n->contents, &n->contents_tail, n, sub, virtual_location, depth + 1);
	}
	FolderNodeUnlock();
}

static void monitorDirectory(FolderCache *cache, const char *path, int virtual_location)
{
	dirMonSetFlags(FolderCacheGetDirMonitor(), DIRMON_FLAG_NO_TIMESTAMPS);
	// A path that is missing or is not a directory is left unwatched without a message.
	DWORD a = GetFileAttributes_UTF8(path);
	if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
		return;
	struct Ud {
		FolderCache *cache;
		int location;
	};
	// The record travels with the watch as its user data and tells which cache and location a
	// reported change belongs to, so it has to outlive this call.
	Ud *ud = (Ud *)hkMalloc(sizeof(Ud));
	ud->cache = cache;
	ud->location = virtual_location;
	if (!dirMonAddDirectory(FolderCacheGetDirMonitor(), path, ud) && !folderCacheDirMonAddErrorsSilenced())
		printf_timed("Error adding dirMon(%s)!  Dynamic reloading may not fully function.\n", path);
}

void FolderCacheAddFolder(FolderCache *cache, const char *path, int virtual_location, const char *companion,
	int is_core)
{
	if (!cache || !path || FolderCacheIsReadOnly(cache))
		return;
	// clang-format off
	if (!HK_CHECK(locationValid(virtual_location) && virtual_location >= 0, "virtual_location >= 0 && virtual_location < 100", NULL))
		return;
	// clang-format on
	if (cache->gamedatadirs[virtual_location]) {
		// A location can be filled once. Unlike FolderCacheSetVirtualLocation, which replaces,
		// this refuses a second folder and keeps the first.
		assertmsg(0, "Two folders with the same virtual_location!");
		return;
	}
	char clean[260];
	copyText(clean, sizeof(clean), path);
	size_t n = strlen(clean);
	// Strips separators at the end, so "C:/data//" becomes "C:/data". The slash after a drive
	// colon stays, because "C:" alone means the current directory of that drive, and a lone "/"
	// stays as well.
	while (n > 1 && (clean[n - 1] == '/' || clean[n - 1] == '\\') && clean[n - 2] != ':')
		clean[--n] = 0;
	FolderCacheSetVirtualLocation(cache, virtual_location, dupText(clean), dupText(companion), is_core);
	monitorDirectory(cache, clean, virtual_location);
	FolderCacheMode m = FolderCacheGetEffectiveMode();
	// Other modes do not scan here: folders are then read on request by FolderCacheRequestTree, or
	// file by file through the disk lookup. The order of the steps matters: exclusions delete
	// nodes before the table is built, so excluded files get no entry.
	if (m == FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS || m == FOLDER_CACHE_MODE_SEMI_PRODUCTION) {
		FolderCacheAddFolderToNode(cache, &cache->root, &cache->root_tail, NULL, clean, virtual_location, 0);
		FolderCacheApplyCoreExclusions(cache, NULL);
		FolderCacheBuildHashTable(cache, cache->root, "");
	}
}

// ---- Archives ----------------------------------------------------------------------

struct PigName {
	// Kept beside the name because sorting loses the archive's order, and the entry's time and
	// size are read by this index.
	int index;
	// Points at the archive's own text, so the list of names is used only while the archive's data
	// lock is held.
	const char *name;
};

void FolderCacheAddPig(FolderCache *cache, HogFile *archive, int virtual_location)
{
	if (!cache || !archive || FolderCacheIsReadOnly(cache))
		return;
	if (!HK_CHECK(virtual_location < 0 && locationValid(virtual_location), "virtual_location < 0", NULL))
		return;
	if (cache->piggs[-1 - virtual_location]) {
		assertmsg(0, "Two pigs with the same virtual_location!");
		return;
	}
	const char *archive_path = hogFileGetArchiveFileName(archive);
	char temp[520];
	// The colon separates the archive from the path inside it. A node's real path then reads like
	// "C:/core/data/piggs/x.hogg:/maps/a.txt".
	quick_sprintf(temp, sizeof(temp), "%s:", archive_path ? archive_path : "");
	int resource = !strncmp(temp, "?RESOURCE:", 10);
	// clang-format off
	if (!resource)
		assert(fileIsAbsolutePath(temp));
	// clang-format on
	loadstart_printf("Add to folder cache: %s...", temp);
	// The mirror is the data directory the archive lies in, found by a path prefix without regard
	// to case. The last match wins, so the highest location is taken if several fit. With
	// "C:/core/data" at 0 and "C:/game/data" at 1, "C:/core/data/piggs/x.hogg" has mirror 0.
	int mirror = -1;
	if (resource)
		mirror = 0;
	else
		for (int v = 0; v < cache->num_gamedatadirs; v++) {
			const char *d = cache->gamedatadirs[v];
			if (d && !fast_strnicmp(archive_path, d, strlen(d)))
				mirror = v;
		}
	if (mirror == -1) {
		if (isDevelopmentMode()) {
			// clang-format off
			FC_ASSERT_TEXT(0, "this_hogs_diskmirror_virtual_location != -1");
			// clang-format on
		}
		// Falls back to directory 0, so that the mirror is usable as a directory location from
		// here on.
		mirror = 0;
	}
	// The archive counts as core exactly if its mirror directory does, so the exclusions treat a
	// file alike on disk and in the archive.
	FolderCacheSetVirtualLocation(cache, virtual_location, dupText(temp), NULL, locationIsCore(cache, mirror));
	cache->pig_mirror_locations[-1 - virtual_location] = (int8_t)mirror;

	FilespecList *mirror_list = NULL;
	if (!resource) {
		char base[520];
		copyText(base, sizeof(base), archive_path);
		// Cuts three components off the path, with either kind of slash:
		// "C:/core/data/piggs/x.hogg" leaves "C:/core", and the list is looked for in
		// "C:/core/.patch". If the file is absent there is no list and the mirror step below is
		// skipped.
		for (int k = 0; k < 3; k++) {
			char *s = strrchr(base, '/');
			char *b = strrchr(base, '\\');
			if (b > s)
				s = b;
			if (s)
				*s = 0;
		}
		char mirror_path[600];
		quick_sprintf(mirror_path, sizeof(mirror_path), "%s/.patch/MirrorFilespec.txt", base);
		if (GetFileAttributes_UTF8(mirror_path) != INVALID_FILE_ATTRIBUTES)
			mirror_list = filespecListLoad(mirror_path, "data/");
	}

	// Locks are taken from the outside in: the archive's mutex, the node lock, the archive's data
	// lock, then the table lock. They are all held until the callback is registered below.
	hogAcquireMutex(archive);
	// Read once, so that entering and leaving the table lock match. Without a table, nothing is
	// entered here and the later build picks up the new nodes from the tree.
	int have_table = cache->htAllFiles != NULL;
	FolderNodeLock();
	hogFileLockDataCS(archive);
	if (have_table)
		EnterCriticalSection(&cache->critSecAllFiles);

	std::vector<PigName> names;
	int count = hogFileGetNumFiles(archive);
	names.reserve(count > 0 ? (size_t)count : 0);
	for (int i = 0; i < count; i++) {
		const char *n = hogFileGetFileName(archive, i);
		if (n && strcmp(n, "?DataList"))
			names.push_back(PigName{i, n});
	}
	std::sort(names.begin(), names.end(),
		[](const PigName &a, const PigName &b) { return fast_stricmp(a.name, b.name) < 0; });
	FolderCacheMode mode = FolderCacheGetEffectiveMode();
	for (const PigName &pn : names) {
		if (FolderCacheIsNameExcluded(pn.name))
			continue;
		// In this mode an archive replaces files already known from the data directories and adds
		// no new ones. The folders must therefore be added, and their table built, before the
		// archives.
		if (mode == FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS) {
			void *found = NULL;
			if (!cache->htAllFiles || !stashFindPointerFull(cache->htAllFiles, pn.name, &found))
				continue;
		}
		int created = 0;
		FolderNode *node = FolderNodeAdd(&cache->root, &cache->root_tail, NULL, pn.name,
			(int)hogFileGetFileTimestampInternal(archive, pn.index), (int)hogFileGetFileSizeInternal(archive, pn.index),
			virtual_location, pn.index, &created, 0, pn.name);
		if (!node)
			continue;
		if (have_table)
			tableEnter(cache, pn.name, node);
		// A file excluded by the mirror list isn't expected on disk. Marking it as seen at the
		// mirror location makes queries answer it without a disk lookup and keeps FolderCachePrune
		// from deleting it. Its parents are marked too, up to the first one already seen, as an
		// unmarked folder could be mistaken for missing.
		if (mirror_list && filespecListIsExcluded(pn.name, mirror_list)) {
			for (FolderNode *a = node; a; a = a->parent) {
				if (a != node && a->seen_in_fs)
					break;
				a->seen_in_fs = 1;
				a->seen_in_fs_virtual_location = (int8_t)mirror;
				a->non_mirrored_file = 1;
			}
		}
		if (created && cache->created_hook)
			cache->created_hook(cache, node);
	}
	if (mirror_list)
		filespecListDestroy(mirror_list);
	// Registered while the archive is still locked, so no change can slip in between reading the
	// names and listening for updates.
	hogFileSetCallbacks(archive, folderCacheArchiveCallbackData(cache, virtual_location),
		folderCacheArchiveUpdateCallback);
	if (have_table)
		LeaveCriticalSection(&cache->critSecAllFiles);
	FolderNodeUnlock();
	hogFileUnlockDataCS(archive);
	hogFileUnlock(archive);
	loadend_printf("done");
}

int FolderCacheLoadPigs(FolderCache *cache)
{
	// clang-format off
	assert(!g_do_not_try_to_load_folder_cache);
	// clang-format on
	if (!cache || FolderCacheGetMode() == FOLDER_CACHE_MODE_FS_ONLY)
		return 0;
	int n = PigSetGetNumPigs();
	if (n >= 0) {
		// Archive i gets location -1 - i, the mapping that FolderNodeGetPigIndex turns back.
		for (int i = 0; i < n; i++)
			FolderCacheAddPig(cache, PigSetGetHogFile(i), -1 - i);
		if (!cache->core_exclusions)
			FolderCacheLoadCoreExclusions(cache);
		FolderCacheApplyCoreExclusions(cache, NULL);
	}
	FolderCacheBuildHashTable(cache, cache->root, "");
	// The answer is 1 only if PigSetGetNumPigs returned -1. An empty set gives 0, as does the
	// early return above.
	return n == -1 ? 1 : 0;
}

// ---- The disk lookup ---------------------------------------------------------------

FolderNode *FolderCacheFileSystemLookup(FolderCache *cache, const char *relpath)
{
	if (!relpath || !cache)
		return NULL;
	struct _stat64 st;
	char full[520];
	// -100 means not found yet and also keeps the search loop going. -99 marks a file named by an
	// absolute path, which belongs to no location of the cache.
	int location = -100;
	char key[260];
	if (relpath[0] && relpath[1] == ':') {
		if (fwStat(relpath, &st) != 0)
			return NULL;
		copyText(full, sizeof(full), relpath);
		copyText(key, sizeof(key), relpath);
		location = -99;
	} else {
		cleanRelPath(key, sizeof(key), relpath);
		// Searches from the highest location down and stops at the first hit, so higher
		// directories hide lower ones.
		for (int v = cache->num_gamedatadirs - 1; v >= 0 && location == -100; v--) {
			const char *d = cache->gamedatadirs[v];
			if (!d)
				continue;
			// Reaching an excluded core location ends the search with no answer; lower locations
			// are not tried. FolderCacheFileSystemPlaces stops at the same point, and the two must
			// agree.
			if (locationIsCore(cache, v) && FolderCacheIsCoreExcluded(cache, key))
				return NULL;
			quick_sprintf(full, sizeof(full), "%s/%s", d, key);
			if (fwStat(full, &st) == 0)
				location = v;
		}
		if (location == -100)
			return NULL;
	}
	// The node is allocated before the override lock is taken. If the key turns out to have a node
	// already, this one goes back to the pool after the lock is left.
	FolderNode *fresh = FolderNodeAlloc();
	overrideLockEnter();
	if (!cache->htDiskNodes)
		cache->htDiskNodes = stashTableCreateWithStringKeys(1000, StashDefault);
	void *found = NULL;
	FolderNode *node;
	int is_new = !stashFindPointerFull(cache->htDiskNodes, key, &found);
	if (is_new) {
		node = fresh;
		fresh = NULL;
	} else {
		node = (FolderNode *)found;
	}
	// A known key keeps its node and is updated in place, so pointers handed out earlier remain
	// usable. The path changes when the file is now found in another directory.
	if (!node->name || strcmp(node->name, full)) {
		if (!sharedMemoryIsPointerShared(node->name))
			free((char *)node->name);
		node->name = dupText(full);
	}
	node->seen_in_fs = 1;
	node->timestamp = (int32_t)st.st_mtime;
	node->size = (int32_t)(uint32_t)st.st_size;
	node->virtual_location = (int8_t)location;
	node->seen_in_fs_virtual_location = (int8_t)location;
	node->file_index = -1;
	node->is_dir = (st.st_mode & _S_IFMT) == _S_IFDIR;
	node->writeable = (st.st_mode & 0x80) != 0;
	if (is_new)
		stashAddPointer(cache->htDiskNodes, FolderCacheStringPool(key), node, true);
	LeaveCriticalSection(&overrideCritSect);
	if (fresh)
		FolderNodeFreeList(NULL, fresh);
	return node;
}

void FolderCacheFileSystemLookupForget(FolderCache *cache, const char *relpath)
{
	if (!cache || !relpath || !cache->htDiskNodes)
		return;
	void *found = NULL;
	overrideLockEnter();
	// The path is searched as given, without cleaning, so it must already have the form of the
	// key: forward slashes and no leading one.
	stashRemovePointer(cache->htDiskNodes, relpath, &found);
	LeaveCriticalSection(&overrideCritSect);
	// A caller may still hold the node (it is handed out without a lock):
	// it is kept for the life of the process.
	if (found) {
		static std::vector<FolderNode *> *graveyard;
		if (!graveyard)
			graveyard = new std::vector<FolderNode *>;
		graveyard->push_back((FolderNode *)found);
	}
}

// ---- Queries -----------------------------------------------------------------------

// The change processing of a query: the directory monitor is polled at most
// once per tick of the millisecond counter (a poll is a system call, a
// query a table lookup); between polls the last poll's verdict stands.
// Archive changes queued by other threads are applied at the next node lock
// either way.
static volatile DWORD sLastPollTick;
static volatile int sLastPollUnreliable;
// Needed because the tick starts out as 0, which the millisecond counter can also return; the
// first query must poll in any case.
static volatile int sPolledOnce;

static int folderCacheQueryChanges(int apply_archive_changes)
{
	DWORD now = GetTickCount();
	// A caller that wants archive changes applied goes past this shortcut, even within the same
	// tick.
	if (sPolledOnce && now == sLastPollTick && !apply_archive_changes)
		return sLastPollUnreliable;
	int unreliable = handleDirMonUpdate(apply_archive_changes);
	sLastPollTick = now;
	sLastPollUnreliable = unreliable;
	sPolledOnce = 1;
	return unreliable;
}

// The lookup of a query, under the node lock, on a live cache.
static FolderNode *queryLocked(FolderCache *cache, const char *relpath, int unreliable)
{
	// The table is built on the first query if nothing has built it before. The file system mode
	// does without one and asks the disk each time.
	if (!cache->htAllFiles && FolderCacheGetEffectiveMode() != FOLDER_CACHE_MODE_FS_ONLY)
		FolderCacheBuildHashTable(cache, cache->root, "");
	// clang-format off
	if (relpath[0] && relpath[1] && relpath[2] && !HK_CHECK(*(const uint32_t *)relpath != 0xCCCCCCCC, "*(U32*)relpath!=0xCCCCCCCC", NULL))
		return NULL;
	// clang-format on
	char path[260];
	if (strchr(relpath, ':') && relpath[1] != ':' && fileGetNameSpacePath_s(relpath, NULL, 0, NULL, 0)) {
		// "<ns>:/<rest>": resolved for reading, then data-relative.
		char located[260], rel[260];
		if (!fileLocateRead(relpath, located, sizeof(located)))
			return NULL;
		fileRelativePath(located, rel, sizeof(rel));
		cleanRelPath(path, sizeof(path), rel);
	} else {
		cleanRelPath(path, sizeof(path), relpath);
	}
	FolderCacheMode mode = FolderCacheGetEffectiveMode();
	// A drive path is passed on unchanged, because the lookup tells absolute paths by their second
	// character.
	if (mode == FOLDER_CACHE_MODE_FS_ONLY)
		return FolderCacheFileSystemLookup(cache, relpath[0] && relpath[1] == ':' ? relpath : path);
	// clang-format off
	if (!HK_CHECK(path[1] != ':', "relpath[1]!=':'", NULL))
		return NULL;
	// clang-format on
	FolderNode *node = tableFind(cache, path);
	// Outside DEVELOPMENT the table has the last word: a path without an entry does not exist, and
	// the disk is not asked.
	if (mode != FOLDER_CACHE_MODE_DEVELOPMENT || gMasterDiskLayoutInited || FolderCacheIsReadOnly(cache))
		return node;
	if (node) {
		// A node found on disk is good as long as the monitor reports changes reliably. If it does
		// not, the disk is asked again.
		if (node->virtual_location >= 0 && !unreliable)
			return node;
		// An archive node with a known disk copy is good on the same terms. Nodes that are not
		// mirrored or still need patching are answered even when the monitor is unreliable, as the
		// disk has nothing to compare them with.
		if (node->seen_in_fs && (!unreliable || node->non_mirrored_file || node->needs_patching))
			return node;
		FolderNode *disk = FolderCacheFileSystemLookup(cache, path);
		// The archive holds the file but the disk does not, and in DEVELOPMENT the disk decides,
		// so the file counts as missing.
		if (!disk)
			return NULL;
		// Times that are equal or exactly one hour apart count as the same file: differences of 0,
		// 3600 and -3600 match, 7200 does not. The archive's node then stays and is marked as
		// seen, which spares the next query the disk lookup.
		int d = disk->timestamp - node->timestamp;
		if (node->virtual_location < 0 && (d == 0 || d == 3600 || d == -3600)) {
			node->seen_in_fs = 1;
			node->seen_in_fs_virtual_location = disk->virtual_location;
			return node;
		}
		EnterCriticalSection(&cache->critSecAllFiles);
		// The disk version differs, so it takes over the table entry. The older node remains in
		// the tree; queries go by the table and now get the disk node.
		stashAddPointer(cache->htAllFiles, FolderCacheStringPool(path), disk, true);
		LeaveCriticalSection(&cache->critSecAllFiles);
		return disk;
	}
	FolderNode *disk = FolderCacheFileSystemLookup(cache, path);
	// A file found on disk is entered for the next query. A miss is not recorded, so asking again
	// for a missing file goes to the disk again and notices it once it appears.
	if (disk && cache->htAllFiles) {
		EnterCriticalSection(&cache->critSecAllFiles);
		stashAddPointer(cache->htAllFiles, FolderCacheStringPool(path), disk, true);
		LeaveCriticalSection(&cache->critSecAllFiles);
	}
	return disk;
}

// Callers on other threads pass the process's cache as they read it, which
// its owner may destroy meanwhile: the cache is looked at only under the
// node lock (which its destruction takes) and only while it is live; a
// destroyed one answers nothing.
FolderNode *FolderCacheQuery(FolderCache *cache, const char *relpath, int apply_archive_changes, int keep_locked)
{
	if (gMasterDiskLayoutInited) {
		if (!cache)
			return NULL;
		// clang-format off
		FC_ASSERT_TEXT(folder_cache == cache, "folder_cache == fc");
		// clang-format on
	}
	int unreliable = folderCacheQueryChanges(apply_archive_changes);
	FolderNodeLock();
	FolderNode *node = cache && relpath && FolderCacheIsLive(cache) ? queryLocked(cache, relpath, unreliable) : NULL;
	// With keep_locked the lock remains held even if the answer is null, and the caller has to
	// call FolderNodeUnlock. Without it, the node may be changed or deleted by another thread as
	// soon as this returns.
	if (!keep_locked)
		FolderNodeUnlock();
	return node;
}

// Lists where the file could be, best place first, without checking that it exists. With
// "C:/core/data" at 0 and "C:/game/data" at 1, "maps/a.txt" gives the path under "C:/game/data"
// and then the one under "C:/core/data". Absolute paths have no places.
int FolderCacheFileSystemPlaces(FolderCache *cache, const char *relpath, char (*places)[520], int max)
{
	if (!cache || !relpath || !places || max <= 0 || (relpath[0] && relpath[1] == ':'))
		return 0;
	folderCacheQueryChanges(0);
	char key[260];
	cleanRelPath(key, sizeof(key), relpath);
	int n = 0;
	// As a query: a cache destroyed meanwhile has no places.
	FolderNodeLock();
	for (int v = FolderCacheIsLive(cache) ? cache->num_gamedatadirs - 1 : -1; v >= 0 && n < max; v--) {
		const char *d = cache->gamedatadirs[v];
		if (!d)
			continue;
		if (locationIsCore(cache, v) && FolderCacheIsCoreExcluded(cache, key))
			break;
		quick_sprintf(places[n++], 520, "%s/%s", d, key);
	}
	FolderNodeUnlock();
	return n;
}

void FolderCachePrune(FolderCache *cache, FolderNode **head, FolderNode **tail, FolderNode *parent)
{
	(void)tail;
	(void)parent;
	if (FolderCacheIsReadOnly(cache))
		return;
	FolderNodeLock();
	for (FolderNode *n = *head, *next; n; n = next) {
		next = n->next;
		// Children are pruned before their folder is judged, so a folder emptied by this very pass
		// is removed in the same pass.
		if (n->is_dir)
			FolderCachePrune(cache, &n->contents, &n->contents_tail, n);
		if (n->needs_patching)
			continue;
		// Files go when they were not seen on disk. A folder goes only if it was not seen and
		// holds nothing, so a folder that exists on disk stays even when empty.
		if ((!n->is_dir && !n->seen_in_fs) || (n->is_dir && !n->seen_in_fs && !n->contents))
			FolderNodeDelete(cache, n, 0);
	}
	FolderNodeUnlock();
}

void FolderCacheRequestTree(FolderCache *cache, const char *relpath)
{
	FolderCacheMode mode = FolderCacheGetEffectiveMode();
	// The other modes scan folders up front or rely on the archives, so a request has nothing to
	// add there.
	if (!cache || !relpath || gMasterDiskLayoutInited || FolderCacheIsReadOnly(cache) ||
		(mode != FOLDER_CACHE_MODE_DEVELOPMENT && mode != FOLDER_CACHE_MODE_FS_ONLY))
		return;
	char path[260];
	cleanRelPath(path, sizeof(path), relpath);
	size_t len = strlen(path);
	while (len && path[len - 1] == '/')
		path[--len] = 0;
	if (!path[0])
		return;
	FolderNodeLock();
	if (!cache->htRequested)
		cache->htRequested = stashTableCreateWithStringKeys(16, StashDefault);
	void *seen = NULL;
	// Each path is scanned once per cache. The match is on the whole path: after "maps", a request
	// for "maps/city" still scans that folder again.
	if (stashFindPointerFull(cache->htRequested, path, &seen)) {
		FolderNodeUnlock();
		return;
	}
	// The value is only a marker; what counts is that the key is present.
	stashAddPointer(cache->htRequested, FolderCacheStringPool(path), cache, true);
	FolderNode *node = path[0] ? FolderNodeFind(cache->root, path) : NULL;
	if (!node && path[0]) {
		int created = 0;
		char folder[264];
		quick_sprintf(folder, sizeof(folder), "%s/", path);
		// The folder needs a node before the scan, since the scan fills that node's contents. It
		// starts with no time or size and unseen, so it does not survive by itself if the disk has
		// nothing for it.
		node = FolderNodeAdd(&cache->root, &cache->root_tail, NULL, folder, 0, 0, 0, -1, &created, 0, NULL);
		if (node) {
			node->is_dir = 1;
			if (created && cache->created_hook)
				cache->created_hook(cache, node);
		}
	}
	FolderNode **head = node ? &node->contents : &cache->root;
	FolderNode **tail = node ? &node->contents_tail : &cache->root_tail;
	if (node || !path[0]) {
		char dir[520];
		for (int v = cache->num_gamedatadirs - 1; v >= 0; v--) {
			if (!cache->gamedatadirs[v])
				continue;
			if (path[0])
				quick_sprintf(dir, sizeof(dir), "%s/%s", cache->gamedatadirs[v], path);
			else
				copyText(dir, sizeof(dir), cache->gamedatadirs[v]);
			FolderCacheAddFolderToNode(cache, head, tail, node, dir, v, 0);
		}
		// After the scan, what still isn't marked as seen exists in no data directory, so archive
		// entries without a disk copy are dropped here. Exclusions follow, and the table comes
		// last so that it gets only what is left.
		FolderCachePrune(cache, head, tail, node);
		FolderCacheApplyCoreExclusions(cache, path);
		// head points into the folder's node, and the two steps above may have deleted that node.
		// The folder is looked up again before head is followed.
		if (path[0] && !FolderNodeFind(cache->root, path)) {
			// The folder held nothing on disk and was pruned.
		} else if (cache->htAllFiles) {
			FolderNodeRecurseEx(*head, hashEnterCallback, NULL, cache, 1, 1, path);
		}
	}
	FolderNodeUnlock();
}

// ---- Real paths --------------------------------------------------------------------

static char *joinLocation(const char *location_text, const char *full, char *buffer, int size)
{
	char base[520];
	copyText(base, sizeof(base), location_text);
	size_t n = strlen(base);
	// The node's path begins with a slash, so slashes at the end of the location are removed
	// first: "C:/data/" and "/maps/a.txt" give "C:/data/maps/a.txt".
	while (n && base[n - 1] == '/')
		base[--n] = 0;
	quick_sprintf(buffer, size, "%s%s", base, full);
	return buffer;
}

char *FolderCacheGetRealPath(FolderCache *cache, FolderNode *node, char *buffer, int size)
{
	if (!node)
		return NULL;
	// clang-format off
	if (!HK_CHECK(buffer, "buffer", NULL))
		return NULL;
	// clang-format on
	if (size <= 0)
		return NULL;
	if (gMasterDiskLayoutInited) {
		// Every node is a location of the layout (its first member), found
		// again by its path there.
		const char *path = ((const MasterDiskFileLocation *)node)->path;
		if (!path)
			return NULL;
		copyText(buffer, (size_t)size, path);
		return buffer;
	}
	if (isDiskNode(node)) {
		copyText(buffer, (size_t)size, node->name);
		return buffer;
	}
	// Uses the location the content comes from, so a node from an archive gives a path inside that
	// archive, even if a copy lies on disk. FolderCacheGetFileSystemPath is the one that gives the
	// disk copy.
	const char *loc = FolderCache_GetFromVirtualLocation(cache, node->virtual_location);
	if (!loc)
		return NULL;
	char full[520];
	FolderNodeGetFullPath(node, full, sizeof(full));
	return joinLocation(loc, full, buffer, size);
}

char *FolderCacheGetFileSystemPath(FolderCache *cache, FolderNode *node, char *buffer, int size)
{
	if (!node || !node->seen_in_fs || !buffer || size <= 0)
		return NULL;
	if (isDiskNode(node)) {
		copyText(buffer, (size_t)size, node->name);
		return buffer;
	}
	// The disk location is kept apart from the content's location, so an archive node that was
	// seen on disk yields an ordinary file path here.
	const char *loc = FolderCache_GetFromVirtualLocation(cache, node->seen_in_fs_virtual_location);
	if (!loc)
		return NULL;
	char full[520];
	FolderNodeGetFullPath(node, full, sizeof(full));
	return joinLocation(loc, full, buffer, size);
}

char *FolderCacheGetRealWritePath(FolderCache *cache, FolderNode *node, char *buffer, int size)
{
	if (!cache || !node || !buffer || size <= 0 || isDiskNode(node))
		return NULL;
	// Picks the directory to write to: the one where the file was seen, else the mirror of its
	// archive, else its own location. A node from archive location -2 not seen on disk uses mirror
	// entry 1. A result below 0 is no directory and gives null.
	int loc = node->seen_in_fs ? node->seen_in_fs_virtual_location
		: node->virtual_location < 0 && node->virtual_location != -99
		? cache->pig_mirror_locations[-1 - node->virtual_location]
		: node->virtual_location;
	const char *dir = FolderCache_GetFromVirtualLocation(cache, loc);
	if (!dir || loc < 0)
		return NULL;
	char full[520];
	FolderNodeGetFullPath(node, full, sizeof(full));
	return joinLocation(dir, full, buffer, size);
}

// ---- Integrity, size and analysis --------------------------------------------------

void FolderCacheVerifyIntegrity(FolderCache *cache)
{
	// The list's head and tail have to be null together; the check of the nodes themselves then
	// runs under the node lock.
	if (!cache)
		return;
	// clang-format off
	if (!cache->root)
		FC_ASSERT_TEXT(cache->root_tail == NULL, "fc->root_tail==((void *)0)");
	else
		FC_ASSERT_TEXT(cache->root_tail != NULL, "fc->root_tail!=((void *)0)");
	// clang-format on
	FolderNodeLock();
	FolderNodeVerify(cache->root, NULL);
	FolderNodeUnlock();
}

// ---- Shared memory ---------------------------------------------------------------

namespace {
// Every node of list and below (no paths: a name too long for one still counts).
void collectTreeNodes(FolderNode *list, std::vector<FolderNode *> &out)
{
	std::vector<FolderNode *> pending;
	for (FolderNode *n = list; n; n = n->next)
		pending.push_back(n);
	// Uses its own stack instead of recursion, so a deep tree can't exhaust the call stack. The
	// order of the result has no meaning.
	while (!pending.empty()) {
		FolderNode *node = pending.back();
		pending.pop_back();
		out.push_back(node);
		for (FolderNode *c = node->contents; c; c = c->next)
			pending.push_back(c);
	}
}

void collectTableNodes(StashTable table, std::vector<FolderNode *> &out)
{
	if (!table)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(table, &it);
	while (stashGetNextElementFull(&it, &e))
		out.push_back((FolderNode *)stashElementGetPointer(e));
}

// What moves into shared memory: every node the pool holds (the table's,
// the tree's, the disk lookup's; each once) and every node name and table
// key that does not already live in shared memory (pooled in a private
// string cache, inside an archive's name storage, or a disk node's path).
struct SharedImage {
	std::vector<FolderNode *> nodes;
	std::vector<const char *> texts; // each once
	size_t textBytes = 0;
};

void addPrivateText(SharedImage &img, std::unordered_map<const char *, int> &seen, const char *text)
{
	// Texts are told apart by address, not content. Two equal texts at different addresses are
	// both moved, and each old pointer finds its own copy later.
	if (!text || sharedMemoryIsPointerShared(text) || seen.count(text))
		return;
	seen[text] = 1;
	img.texts.push_back(text);
	img.textBytes += strlen(text) + 1;
}

void collectImage(FolderCache *cache, SharedImage &img)
{
	std::vector<FolderNode *> all;
	collectTableNodes(cache->htAllFiles, all);
	collectTreeNodes(cache->root, all);
	collectTableNodes(cache->htDiskNodes, all);
	std::unordered_map<FolderNode *, int> once;
	std::unordered_map<const char *, int> seen;
	for (FolderNode *n : all) {
		// The same node is usually reached through both the table and the tree; the first meeting
		// counts.
		if (!n || once.count(n))
			continue;
		once[n] = 1;
		img.nodes.push_back(n);
		addPrivateText(img, seen, n->name);
	}
	if (cache->htAllFiles) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(cache->htAllFiles, &it);
		// Keys need a pass of their own: a key is a full path, while a tree node's name is one
		// component of it.
		while (stashGetNextElementFull(&it, &e))
			addPrivateText(img, seen, (const char *)e->pKey);
	}
}

size_t locationTextBytes(FolderCache *cache)
{
	size_t total = 0;
	for (int v = 0; v < FOLDER_CACHE_MAX_LOCATIONS; v++) {
		const char *texts[4] = {cache->gamedatadirs[v], cache->gamedatadir_companions[v], cache->piggs[v],
			cache->pig_companions[v]};
		for (const char *t : texts)
			if (t)
				total += strlen(t) + 1;
	}
	return total;
}

// Must cover all that FolderCacheCopyToSharedMemory allocates, as that function checks the free
// space of a block against this sum before it moves anything. A new allocation there needs its
// share added here.
size_t imageSize(FolderCache *cache, const SharedImage &img)
{
	size_t total = sizeof(FolderCache) + locationTextBytes(cache);
	if (cache->htAllFiles)
		total += stashGetCopySize(cache->htAllFiles);
	return total + img.nodes.size() * (size_t)FolderNodeGetSize() + img.textBytes;
}
} // namespace

size_t FolderCacheGetMemorySize(FolderCache *cache)
{
	if (!cache)
		return 0;
	FolderNodeLock();
	EnterCriticalSection(&cache->critSecAllFiles);
	SharedImage img;
	collectImage(cache, img);
	size_t total = imageSize(cache, img);
	LeaveCriticalSection(&cache->critSecAllFiles);
	FolderNodeUnlock();
	return total;
}

namespace {
// Adapts the allocator to the form stashTableClone calls, with the heap passed through as its user
// data.
void *sharedTableSpace(void *heap, size_t size)
{
	return FolderNodeSharedAlloc(heap, size);
}

// A shared copy of a private text, which is freed; null stays null.
char *moveTextToShared(char **text, void *heap)
{
	if (!*text)
		return NULL;
	size_t n = strlen(*text) + 1;
	char *s = (char *)FolderNodeSharedAlloc(heap, n);
	if (s)
		memcpy(s, *text, n);
	free(*text);
	*text = NULL;
	return s;
}

void remapTable(StashTable table, const std::unordered_map<FolderNode *, FolderNode *> &moved)
{
	if (!table)
		return;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(table, &it);
	while (stashGetNextElementFull(&it, &e)) {
		// A node without a copy keeps its old pointer, which is still right after a copy that
		// stopped halfway.
		auto m = moved.find((FolderNode *)stashElementGetPointer(e));
		if (m != moved.end())
			stashElementSetPointer(e, m->second);
	}
}

} // namespace

FolderCache *FolderCacheCopyToSharedMemory(FolderCache *cache, void *heap)
{
	if (!cache)
		return NULL;
	// A null heap selects the shared heap manager, which is locked and unlocked here; otherwise
	// heap is a block of shared memory.
	SharedMemoryHandle *block = (SharedMemoryHandle *)heap;
	FolderNodeLock();
	// Archive changes wait for the next lock: applied within the copy's own
	// nested acquisitions they would take nodes from the pool going away.
	FolderNodeAcquireHook hook = FolderNodeSetAcquireHook(NULL);
	EnterCriticalSection(&cache->critSecAllFiles);
	overrideLockEnter();
	SharedImage img;
	collectImage(cache, img);
	// Disk-lookup nodes own their names (paths on disk).
	std::vector<FolderNode *> diskNodes;
	collectTableNodes(cache->htDiskNodes, diskNodes);
	std::unordered_map<FolderNode *, int> ownsName;
	for (FolderNode *n : diskNodes)
		ownsName[n] = 1;
	// The way out once the locks are held: it releases them in reverse order and puts the archive
	// hook back before the node lock is left, so waiting changes are applied again from the next
	// lock on.
	auto giveUp = [&]() {
		if (!block)
			sharedHeapMemoryManagerUnlock();
		LeaveCriticalSection(&overrideCritSect);
		LeaveCriticalSection(&cache->critSecAllFiles);
		FolderNodeSetAcquireHook(hook);
		FolderNodeUnlock();
		return (FolderCache *)NULL;
	};
	if (block) {
		// A block is carved, never freed: the whole image must fit before
		// anything moves.
		size_t used = sharedMemoryGetUsed(block), size = sharedMemoryGetSize(block);
		if (!sharedMemoryGetDataPtr(block) || used > size || size - used < imageSize(cache, img)) {
			LeaveCriticalSection(&overrideCritSect);
			LeaveCriticalSection(&cache->critSecAllFiles);
			FolderNodeSetAcquireHook(hook);
			FolderNodeUnlock();
			return NULL;
		}
	} else {
		sharedHeapMemoryManagerLock("FolderCache");
	}
	FolderCache *shared = (FolderCache *)FolderNodeSharedAlloc(heap, sizeof(FolderCache));
	if (!shared)
		return giveUp();
	std::unordered_map<FolderNode *, FolderNode *> moved;
	moved.reserve(img.nodes.size());
	for (FolderNode *node : img.nodes) {
		FolderNode *copy = FolderNodeCopyToSharedMemory(node, heap);
		if (!copy)
			break;
		moved[node] = copy;
		// The cache's own links to the first and last node are moved along with the nodes, so the
		// cache stays usable if the loop stops early.
		if (cache->root == node)
			cache->root = copy;
		if (cache->root_tail == node)
			cache->root_tail = copy;
	}
	// The tables are redirected before the count is checked: even after a partial copy they must
	// point at the moved nodes, not at the places those have left.
	remapTable(cache->htAllFiles, moved);
	remapTable(cache->htDiskNodes, moved);
	if (moved.size() < img.nodes.size()) {
		// The heap ran out: the source stays whole, some of its nodes shared.
		if (!block)
			sharedHeapFree(shared);
		return giveUp();
	}
	// Only now, with each node copied, may the private pool go. The keys of moved are stale
	// addresses from here on; they serve for comparison and must not be followed.
	FolderNodePoolDestroy();

	*shared = *cache;
	// The assignment also copied the bytes of the source's lock, which do not make a valid lock at
	// another address. They are cleared here and a new lock is made below.
	memset(&shared->critSecAllFiles, 0, sizeof(shared->critSecAllFiles));
	shared->patch_hook = NULL;
	shared->created_hook = NULL;
	shared->freed_hook = NULL;
	// The rules stay with the source, which frees them when it is destroyed; two owners would free
	// them twice.
	shared->core_exclusions = NULL;
	shared->htAllFiles = cache->htAllFiles ? stashTableClone(cache->htAllFiles, sharedTableSpace, heap) : NULL;
	for (int v = 0; v < FOLDER_CACHE_MAX_LOCATIONS; v++) {
		shared->gamedatadirs[v] = moveTextToShared(&cache->gamedatadirs[v], heap);
		shared->gamedatadir_companions[v] = moveTextToShared(&cache->gamedatadir_companions[v], heap);
		shared->piggs[v] = moveTextToShared(&cache->piggs[v], heap);
		shared->pig_companions[v] = moveTextToShared(&cache->pig_companions[v], heap);
	}
	// Names and keys another process could not read move too, into one run
	// of texts; a disk node's own path is freed.
	std::unordered_map<const char *, const char *> textCopy;
	if (img.textBytes) {
		// The texts lie one after another, each with its terminator: "maps" takes bytes 0 to 4 and
		// "a.txt" starts at 5. textCopy records where each old address went.
		char *run = (char *)FolderNodeSharedAlloc(heap, img.textBytes);
		for (const char *t : img.texts) {
			size_t n = strlen(t) + 1;
			if (run) {
				memcpy(run, t, n);
				textCopy[t] = run;
				run += n;
			}
		}
	}
	auto sharedText = [&](const char *t) {
		auto c = textCopy.find(t);
		// A text that is not in the map already lives in shared memory and is kept as it is.
		return c == textCopy.end() ? t : c->second;
	};
	for (auto &m : moved) {
		FolderNode *copy = m.second;
		const char *name = sharedText(copy->name);
		// Only a disk node's path is owned by its node and freed, and only once it has been
		// replaced. Other names belong to the string pool or an archive. Ownership is looked up by
		// the old address, since that is what ownsName was filled with.
		if (name != copy->name && ownsName.count(m.first))
			free((char *)copy->name);
		copy->name = name;
	}
	if (shared->htAllFiles) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(shared->htAllFiles, &it);
		// Keys are changed in place without rehashing. That works because the new text equals the
		// old one, so its position in the table remains right.
		while (stashGetNextElementFull(&it, &e))
			e->pKey = (void *)sharedText((const char *)e->pKey);
	}
	if (!block)
		sharedHeapMemoryManagerUnlock();

	// The source keeps only what stays private (its lock, its exclusions):
	// destroying it frees nothing that moved. The process's own tables of
	// disk nodes and requested folders go with the copy.
	if (cache->htAllFiles)
		stashTableDestroy(cache->htAllFiles);
	cache->htAllFiles = NULL;
	cache->root = cache->root_tail = NULL;
	// The copy now holds these two tables. If the source kept the pointers as well, destroying
	// both caches would destroy each table twice.
	cache->htDiskNodes = NULL;
	cache->htRequested = NULL;
	LeaveCriticalSection(&overrideCritSect);
	LeaveCriticalSection(&cache->critSecAllFiles);
	// The copy's lock, made anew for this process (another process that
	// maps the copy makes its own).
	InitializeCriticalSection(&shared->critSecAllFiles);
	// The copy is entered as live before the global points at it, all under the node lock, so a
	// query can't meet it and take it for a destroyed cache.
	eaPush(&sLiveCaches, shared);
	if (folder_cache == cache)
		folder_cache = shared;
	FolderNodeSetAcquireHook(hook);
	FolderNodeUnlock();
	return shared;
}

// Makes a private record over the nodes and texts of the shared image. The record and its table
// are this process's own, while the image is left unchanged and has to stay mapped as long as the
// record is used.
FolderCache *FolderCacheAttachShared(const FolderCache *image)
{
	if (!image)
		return NULL;
	FolderCache *c = (FolderCache *)calloc(1, sizeof(FolderCache));
	memcpy((void *)c, (const void *)image, sizeof(FolderCache));
	memset(&c->critSecAllFiles, 0, sizeof(c->critSecAllFiles));
	InitializeCriticalSection(&c->critSecAllFiles);
	// A private table: its keys and nodes stay in the block.
	if (c->htAllFiles)
		c->htAllFiles = stashTableClone(image->htAllFiles, NULL, NULL);
	// The creator's own tables mean nothing here.
	c->htDiskNodes = NULL;
	c->htRequested = NULL;
	c->patch_hook = NULL;
	c->created_hook = NULL;
	c->freed_hook = NULL;
	c->core_exclusions = NULL;
	// Turns the functions that would change the tree into no-ops, and makes FolderCacheDestroy
	// leave nodes and texts alone, since they belong to the shared memory.
	c->shared_read_only = 1;
	FolderNodeLock();
	// If this process made the image, the new record takes its place in the live list. In another
	// process there is nothing to remove.
	eaFindAndRemove(&sLiveCaches, (FolderCache *)image);
	eaPush(&sLiveCaches, c);
	FolderNodeUnlock();
	if (!FolderCacheGetMainThreadId())
		FolderCacheSetMainThreadId(GetCurrentThreadId());
	return c;
}

int FolderCacheIsReadOnly(const FolderCache *cache)
{
	return cache && cache->shared_read_only;
}

namespace {
struct AnalyzeCounts {
	std::vector<std::pair<std::string, int>> first, second, ext;
};
// A linear search without regard to case. The spelling met first is the one printed.
void countKey(std::vector<std::pair<std::string, int>> &v, const std::string &k)
{
	for (auto &p : v)
		if (!fast_stricmp(p.first.c_str(), k.c_str())) {
			p.second++;
			return;
		}
	v.push_back({k, 1});
}
int analyzeCallback(const char *path, FolderNode *node, FolderNodeInnerCallback inner, void *userdata)
{
	(void)inner;
	(void)node;
	AnalyzeCounts *c = (AnalyzeCounts *)userdata;
	// "maps/city/a.txt" counts once for "maps", once for "maps/city" and once for ".txt". For
	// "maps/a.txt" the second key is the whole path, and a name without a slash is its own first
	// key.
	std::string p(path);
	size_t s1 = p.find('/');
	countKey(c->first, p.substr(0, s1));
	if (s1 != std::string::npos) {
		size_t s2 = p.find('/', s1 + 1);
		countKey(c->second, p.substr(0, s2));
	}
	size_t dot = p.rfind('.');
	// A dot followed by a slash belongs to a folder name, so "v1.2/readme" has no extension.
	if (dot != std::string::npos && p.find('/', dot) == std::string::npos)
		countKey(c->ext, p.substr(dot));
	return 1;
}
void sortByCount(std::vector<std::pair<std::string, int>> &v)
{
	// Highest count first; the stable sort keeps equal counts in the order they were first met.
	std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
}
} // namespace

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Analyzes the folder cache\n");
void FolderCacheAnalyze(void)
{
	FolderCache *fc = folder_cache;
	if (!fc)
		return;
	AnalyzeCounts c;
	FolderNodeRecurseEx(fc->root, analyzeCallback, NULL, &c, 0, 0, "");
	sortByCount(c.first);
	sortByCount(c.second);
	sortByCount(c.ext);
	printf_timed("FOLDER CACHE ANALYZE\n");
	for (const auto &f : c.first) {
		// Entries counted once or twice are left out of all three listings to keep the output
		// short.
		if (f.second <= 2)
			continue;
		printf_timed("%6d %s\n", f.second, f.first.c_str());
		// The slash keeps "maps" from also claiming the entries of "maps2".
		std::string prefix = f.first + "/";
		for (const auto &s : c.second)
			if (s.second > 2 && !fast_strnicmp(s.first.c_str(), prefix.c_str(), prefix.size()))
				printf_timed("\t%6d %s\n", s.second, s.first.c_str());
	}
	printf_timed("\nBY EXT\n");
	for (const auto &e : c.ext)
		if (e.second > 2)
			printf_timed("%6d %s\n", e.second, e.first.c_str());
}

// One folder's block; false when it lists no file (the block is dropped).
static bool genCoreBlock(FolderCache *fc, FolderNode *folder, int indent, std::string &out)
{
	std::string pad((size_t)indent * 2, ' ');
	// Remembers where the block begins. If neither the folder nor anything below it lists a file,
	// the text is cut back to this point, header and nested output included.
	size_t start = out.size();
	out += pad + "Folder " + folder->name + "\n";
	bool any = false;
	for (FolderNode *n = folder->contents; n; n = n->next) {
		if (n->is_dir) {
			// The recursive call stands first on purpose: the other way round, a true any would
			// skip it and the subfolder's block would be lost.
			any = genCoreBlock(fc, n, indent + 1, out) || any;
		} else if (locationIsCore(fc, folder->virtual_location)) {
			out += pad + "  Incl " + n->name + "\n";
			any = true;
		}
	}
	out += pad + "EndFolder\n";
	if (!any)
		out.resize(start);
	return any;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Prints to the console a mapping to be placed into CoreExclude.txt for a given folder\n");
void FolderCacheGenCoreMapping(const char *rootfolder)
{
	FolderCache *fc = folder_cache;
	if (!fc || !rootfolder)
		return;
	std::string out;
	out.reserve(1 << 16);
	FolderNodeLock();
	// Matches by prefix without regard to case, so "map" also takes "maps" and "mapdata". Only
	// top-level folders are considered.
	for (FolderNode *n = fc->root; n; n = n->next)
		if (n->is_dir && !fast_strnicmp(n->name, rootfolder, strlen(rootfolder)))
			genCoreBlock(fc, n, 1, out);
	FolderNodeUnlock();
	// Output is limited to 5 MB; the cut goes by bytes and may end in the middle of a line.
	if (out.size() > 5u * 1024 * 1024)
		out.resize(5u * 1024 * 1024);
	// Printed through "%s" because file names may contain percent signs, which would otherwise be
	// read as format codes.
	printf_timed("%s", out.c_str());
}
