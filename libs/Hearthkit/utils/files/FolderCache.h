// Folder cache: the in-memory index of every data file the process can see.
// The data directories and the archives of the pig set are merged into one
// tree of FolderNode records (FolderCacheNode.h) keyed by data-relative path
// (forward slashes, no leading slash), with a path table for the queries.
// Changes arrive from the directory monitor, from archive modifications and
// from peers; code that reloads data registers callbacks for path patterns,
// which run de-duplicated on the cache's main thread.
//
// Virtual locations: 0 .. N-1 the data directories (the primary has the
// highest), -1 - i the i-th archive of the pig set, -99 an absolute path.
//
// Files: FolderCache.cpp (modes, filters, callbacks, the archive change
// queue), FolderCacheLookup.cpp (the tree, scans, archives, queries, core
// exclusions, tools), FolderCacheUpdate.cpp (change processing, overrides,
// remote commands, the monitor thread).
//
// With the master disk layout active (mode 3) the tree and the table are the
// layout's: its locations answer queries and give their layout paths as
// real paths, and nothing changes the tree. Minimal: folders are listed and
// files stat'ed on the disk directly (the file-watcher client's local
// fallback).
#pragma once

#include <windows.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FolderCacheMode {
	FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS = 0, // archive entries only over scanned files
	FOLDER_CACHE_MODE_DEVELOPMENT = 1,          // folders scanned on request, checked on disk
	FOLDER_CACHE_MODE_SEMI_PRODUCTION = 2,      // everything scanned, table only
	FOLDER_CACHE_MODE_MASTER_DISK_LAYOUT = 3,
	FOLDER_CACHE_MODE_FS_ONLY = 4, // the file-system lookup only
} FolderCacheMode;

// The process-wide mode, initially FOLDER_CACHE_MODE_FS_ONLY. Leaving mode 1
// for 0 or 2 scans the process cache's data directories at once.
void FolderCacheSetMode(FolderCacheMode mode);
FolderCacheMode FolderCacheGetMode(void);
// The calling thread's mode: its topmost pushed entry, else the global one.
FolderCacheMode FolderCacheGetEffectiveMode(void);
// Per-thread overrides while the global mode is 1 (no-ops otherwise), at
// most 8 entries process-wide ("FolderCache stack overflow"/"underflow").
void FolderCacheModePush(FolderCacheMode mode);
void FolderCacheModePop(void);
// At start-up, before any file access: master disk layout 3, else 1 without
// piggs/data.hogg, else 2. The variant prefers 4 in development.
void FolderCacheChooseMode(void);
void FolderCacheChooseModeDevFileSystemOnly(void);

// Raised when the mode is chosen or set (and when the data-directory search
// or its resolution is switched off): from then on the command and error
// layers may touch files, messages included.
extern volatile int gbFolderCacheModeChosen;
// Set while the process must not load the folder cache.
extern int g_do_not_try_to_load_folder_cache;

// ---- Name and folder filters -------------------------------------------------------

// Names (the part after the last '/' and '\') starting with a prefix, or
// whose extension equals one (no regard to case), are skipped by scans and
// archive loading. Filling after the pig set is loaded asserts.
void FolderCacheExcludePrefix(const char *prefix);
void FolderCacheExcludePrefixes(const char **prefixes, int count);
void FolderCacheExcludeExtension(const char *ext);
int FolderCacheIsNameExcluded(const char *name);
int FolderCacheIsFileNameExcluded(const char *path);
// Empties the name filters (tests and tools).
void FolderCacheClearNameFilters(void);
#define FOLDER_FILTER_NONE 0
#define FOLDER_FILTER_EXCLUDE 1 // that folder skipped at every depth
#define FOLDER_FILTER_ONLY 2    // at the top of a scan only that folder
void FolderCacheSetFolderFilter(int mode, const char *folder);
// True when a scan skips the sub-folder name (parent_is_top: no parent node).
int FolderCacheFolderFilterSkips(const char *name, int parent_is_top);
// With production data, every folder scan adds nothing.
void FolderCacheSkipFolderScans(void);
extern int g_folder_cache_skip_folder_scans;
// Core exclusions apply only while allowed (off by default); a command.
void FolderCacheAllowCoreExclusions(bool bAllow);
int FolderCacheCoreExclusionsAllowed(void);

// ---- Change callbacks ------------------------------------------------------------

// The change kinds (a callback's "when" bits).
#define FOLDER_CACHE_CALLBACK_UPDATE 1        // added, or its size or time changed
#define FOLDER_CACHE_CALLBACK_DELETE 2        // a file was deleted
#define FOLDER_CACHE_CALLBACK_ATTRIB_CHANGE 4 // writeable, hidden or system changed

// One file or folder known to the cache (FolderCacheNode.h).
typedef struct FolderNode FolderNode;
typedef struct FolderCache FolderCache;

typedef void (*FolderCacheCallback)(const char *relpath, int when);
typedef void (*FolderCacheCallbackEx)(FolderCache *cache, FolderNode *node, int virtual_location,
	const char *relpath, int when, void *userData);

// Calls back with the data-relative path when a file matching the pattern
// changes in one of the when ways (no regard to case, '/' and '\' alike,
// a '*' in the pattern ends the comparison as a match). when 0 is the
// assertion "when!=0". Registrations live for the process.
void FolderCacheSetCallback(int when, const char *pattern, FolderCacheCallback callback);
void FolderCacheSetCallbackEx(int when, const char *pattern, FolderCacheCallbackEx callback, void *userData);
// Queues a call for every callback whose when bits hold the change and
// whose pattern matches the path (the change processing does this).
void folderCacheQueueCallbacks(const char *relpath, int when);
void folderCacheQueueCallbacksEx(FolderCache *cache, FolderNode *node, int virtual_location, const char *relpath,
	int when);
// Drops the queued calls that carry the cache (it is being destroyed).
void folderCacheDropQueuedCallsForCache(FolderCache *cache);
// Drops the queued calls that carry node (it is being deleted).
void folderCacheDropQueuedCallsForNode(FolderNode *node);
// Runs the queued calls oldest first, each (path, callback) once; before
// each call the error layer's per-position report counts are reset, since
// the data they counted errors in has changed. Callbacks run with no
// folder-cache lock held.
void doAllCallbacks(void);
// The error layer sits above the folder cache and installs its count reset
// (errorResetCounts) here when it starts; without it the calls only run.
void FolderCacheSetErrorCountsReset(void (*resetCounts)(void));
// A command: processes directory changes, then runs the queued calls: 1 if
// there were any, else 0. From its first call on, callbacks run only here.
int FolderCacheDoCallbacks(void);
// A ready-made plain callback: prints "FolderCacheCallback on : %s\n".
void FolderCachePrintCallback(const char *relpath, int when);
// In 1 s, queues an update call for the path.
void FolderCacheForceUpdateCallbacksForFile(const char *relpath);
// The registered patterns, newest first (for the touch commands).
int FolderCacheGetCallbackPatterns(const char ***patterns_out);

// ---- Change processing settings -----------------------------------------------------

void FolderCacheEnableDirMonUpdates(int enable);
int FolderCacheDirMonUpdatesEnabled(void);
// The wait of each directory-monitor poll in ms (0: poll); the previous one.
int FolderCacheSetDirMonTimeout(int ms);
int FolderCacheGetDirMonTimeout(void);
void FolderCacheIgnoreDirMonErrors(int ignore);
void FolderCacheSuppressNoUpdatesError(int suppress);
// Callbacks run only from FolderCacheDoCallbacks.
void FolderCacheSetManualCallbacks(int manual);
int FolderCacheGetManualCallbacks(void);
// False after repeated monitor errors, until the next change arrives.
int FolderCacheIsGettingUpdates(void);
// Whether a change was seen since the last call (and clears it).
int FolderCacheCheckUpdateSeen(void);
// Silences the report of a data directory the monitor cannot watch.
void FolderCacheSilenceDirMonAddErrors(int silence);
// The directory monitor the data directories are registered with (null,
// the default: the process's own monitor).
typedef struct DirMonitor DirMonitor;
void FolderCacheSetDirMonitor(DirMonitor *monitor);
DirMonitor *FolderCacheGetDirMonitor(void);
// The thread whose queries run callbacks (recorded by the first create).
DWORD FolderCacheGetMainThreadId(void);
void FolderCacheSetMainThreadId(DWORD thread_id);

// ---- The archive change queue ---------------------------------------------------

// The archive layer's change callback (user data: the cache and location),
// from any thread: a record for the next node lock. file_index -1: deleted.
void folderCacheArchiveUpdateCallback(void *userData, const char *name, uint32_t size, uint32_t timestamp,
	int file_index);
// The user data of one archive's callback (kept for the process).
void *folderCacheArchiveCallbackData(FolderCache *cache, int virtual_location);
// A destroyed cache: its queued records go, later ones are ignored.
void folderCacheForgetArchiveChanges(FolderCache *cache);
// Applies the queued records (the node lock's acquisition hook).
void folderCacheApplyArchiveChanges(void);

// ---- The cache record -------------------------------------------------------------

typedef struct StashTableImp *StashTable;
typedef struct FilespecTree FilespecTree;
typedef struct PigFileDescriptor PigFileDescriptor;

// A patcher's callback for a node marked needs_patching, called by opens
// and loads with the folder node lock held: the data-relative path, the
// descriptor of the archive entry to fill (null when the caller only needs
// the node brought up to date) and whether the open is hidden. True when it
// filled the descriptor, which the open then uses.
typedef bool (*FolderCachePatchHook)(struct FolderCache *cache, FolderNode *node, const char *relpath,
	PigFileDescriptor *pfd, int hidden);

#define FOLDER_CACHE_MAX_LOCATIONS 100 // per side: -100 .. 99

struct FolderCache {
	FolderNode *root;      // the sorted top level
	FolderNode *root_tail; // null exactly when root is
	CRITICAL_SECTION critSecAllFiles; // guards htAllFiles and the location arrays
	StashTable htAllFiles;            // data-relative path to node; null until built
	// By location: absolute path and companion text of each data directory.
	char *gamedatadirs[FOLDER_CACHE_MAX_LOCATIONS];
	char *gamedatadir_companions[FOLDER_CACHE_MAX_LOCATIONS];
	int num_gamedatadirs; // one past the highest location set
	// By ~location: archive path + ":" (or "?RESOURCE:..."), its companion.
	char *piggs[FOLDER_CACHE_MAX_LOCATIONS];
	char *pig_companions[FOLDER_CACHE_MAX_LOCATIONS];
	int8_t pig_mirror_locations[FOLDER_CACHE_MAX_LOCATIONS];
	int num_piggs;
	uint8_t is_core[200]; // location + 100
	FilespecTree *core_exclusions;
	FolderCachePatchHook patch_hook;
	void (*created_hook)(struct FolderCache *cache, FolderNode *node);
	void (*freed_hook)(struct FolderCache *cache, FolderNode *node);
	int monitor_failed;
	uint8_t scan_new_folders;
	// The tree lives in a read-only shared block (FolderCacheAttachShared):
	// changes to it are refused.
	uint8_t shared_read_only;
	StashTable htDiskNodes;  // the disk lookup's nodes, under overrideCritSect
	StashTable htRequested;  // folders FolderCacheRequestTree has scanned
};

// The process's folder cache, null until the data directories are handed
// to it.
extern FolderCache *folder_cache;

// Zeroed; the first call records the calling thread as the callbacks' one.
FolderCache *FolderCacheCreate(void);
// Unregisters the directories, frees every node and the tables. Null: nothing.
void FolderCacheDestroy(FolderCache *cache);
// Whether cache was made and not yet destroyed (call under the node lock).
int FolderCacheIsLive(const FolderCache *cache);
void FolderCacheSetScanNewFolders(FolderCache *cache, int scan);

// ---- Building the tree -----------------------------------------------------------

// Registers a data directory at its virtual location with the directory
// monitor and, in modes 0 and 2, scans it.
void FolderCacheAddFolder(FolderCache *cache, const char *path, int virtual_location, const char *companion,
	int is_core);
// Scans one folder of the disk into the list below parent, recursively.
void FolderCacheAddFolderToNode(FolderCache *cache, FolderNode **head, FolderNode **tail, FolderNode *parent,
	const char *fs_path, int virtual_location, int depth);
// Adds the entries of one archive at its location.
typedef struct HogFile HogFile;
void FolderCacheAddPig(FolderCache *cache, HogFile *archive, int virtual_location);
// Every archive of the pig set, then core exclusions and the table: 0, or 1
// when the set is empty.
int FolderCacheLoadPigs(FolderCache *cache);
// Stores the texts (taken over) and the core flag of a location.
void FolderCacheSetVirtualLocation(FolderCache *cache, int virtual_location, char *path, char *companion,
	int is_core);
const char *FolderCache_GetFromVirtualLocation(FolderCache *cache, int virtual_location);
int FolderCacheGetNumGameDataDirs(FolderCache *cache);
// The number of mounted archives.
int FolderCacheGetNumPigs(FolderCache *cache);
int FolderCacheNumPigs(FolderCache *cache);
// "  GameDataDirs:\n", then "   %c%s\n" per directory ('*' the primary).
void FolderCachePrintGameDataDirs(FolderCache *cache);
// The data directories for listings: path and companion of location i; null
// when none.
const char *FolderCacheGetDirPath(FolderCache *cache, int location, const char **kind);

// ---- Queries ---------------------------------------------------------------------

// The node of a data-relative path (backslashes, doubled and leading slashes
// accepted), or null. Pending directory changes are processed first;
// apply_archive_changes also re-reads archives other processes changed.
// keep_locked: returns with the node lock held (the caller releases it).
FolderNode *FolderCacheQuery(FolderCache *cache, const char *relpath, int apply_archive_changes, int keep_locked);
// Makes sure a folder's contents are in the tree (modes 1 and 4), once.
void FolderCacheRequestTree(FolderCache *cache, const char *relpath);
// Deletes the files not seen on disk and folders left empty in a list.
void FolderCachePrune(FolderCache *cache, FolderNode **head, FolderNode **tail, FolderNode *parent);
// Where the node's current version lives ("c:/game/data/dir/file" or
// "c:/game/piggs/data.hogg:/dir/file"; with the master disk layout, the
// location's path in it); null for a null node.
char *FolderCacheGetRealPath(FolderCache *cache, FolderNode *node, char *buffer, int size);
// The file-system copy seen for the node; null unless seen on disk.
char *FolderCacheGetFileSystemPath(FolderCache *cache, FolderNode *node, char *buffer, int size);
// Where an archived node would lie on disk (its archive's data directory);
// null when the node has no such place.
char *FolderCacheGetRealWritePath(FolderCache *cache, FolderNode *node, char *buffer, int size);
// The disk lookup: the data directories from the highest location down, the
// first that holds the path (a core-excluded path at a core location: null).
// Its nodes are kept in a table of their own.
FolderNode *FolderCacheFileSystemLookup(FolderCache *cache, const char *relpath);
// The places on disk the disk lookup tries for relpath, in its order (the
// highest location first, none from a core location that excludes it), into
// places; their count. Pending directory changes are processed first, as a
// query does. For callers that open instead of stat'ing.
int FolderCacheFileSystemPlaces(FolderCache *cache, const char *relpath, char (*places)[520], int max);
// Drops relpath from the disk-lookup table (a node of it was deleted).
void FolderCacheFileSystemLookupForget(FolderCache *cache, const char *relpath);
int FolderCacheIsCoreExcluded(FolderCache *cache, const char *relpath);
// The archive index of an archive node, else -1.
int FolderNodeGetPigIndex(FolderNode *node);
// The pooled form in which paths are kept as keys.
const char *FolderCacheStringPool(const char *text);

// ---- Tools -----------------------------------------------------------------------

// Reads CoreExclude.txt of the primary data directory (once). Errors of the
// read print as "ERROR: ..." in red; shown ones also open a message box
// (the first four of a source position).
void FolderCacheLoadCoreExclusions(FolderCache *cache);
// Replaces the message box of that read (owner, text, caption, type); null
// restores MessageBox_UTF8.
typedef int (*FolderCacheMessageBoxFn)(HWND owner, const char *text, const char *caption, unsigned type);
void FolderCacheSetMessageBoxHookForTest(FolderCacheMessageBoxFn fn);
// Deletes the core files the exclusions hide (relpath: below that folder).
void FolderCacheApplyCoreExclusions(FolderCache *cache, const char *relpath);
// Enters list and everything below under prefix in the path table.
void FolderCacheBuildHashTable(FolderCache *cache, FolderNode *list, const char *prefix);
void FolderCacheVerifyIntegrity(FolderCache *cache);
// The bytes FolderCacheCopyToSharedMemory puts in shared memory.
size_t FolderCacheGetMemorySize(FolderCache *cache);
// Moves the tree into shared memory and returns the cache's shared copy, or
// null when the memory gives out (the cache is then left as it was). heap: a
// SharedMemoryHandle whose block is carved from its used size on (it must
// hold FolderCacheGetMemorySize bytes more, or nothing moves), or null for
// the shared heap. The nodes, the path table, the location texts and every
// node name and table key not yet in shared memory move; the copy has no
// hooks and no core exclusions, and a lock of its own. The node pool is
// destroyed. The source is left empty (the process cache becomes the copy):
// destroy it.
FolderCache *FolderCacheCopyToSharedMemory(FolderCache *cache, void *heap);
// A process's own record over a shared copy that may be read-only (another
// process's, mapped at the same address): the record is copied, with a lock
// of its own and a private copy of the path table whose keys and nodes stay
// shared; no hooks, exclusions or disk-lookup table. The tree is read-only:
// updates, scans and requests leave it alone. Becomes live; the image does
// not stay so.
FolderCache *FolderCacheAttachShared(const FolderCache *image);
// True for a record made by FolderCacheAttachShared.
int FolderCacheIsReadOnly(const FolderCache *cache);
// Commands: statistics by folder and extension; an Incl mapping of a folder.
void FolderCacheAnalyze(void);
void FolderCacheGenCoreMapping(const char *rootfolder);

// ---- Updates ---------------------------------------------------------------------

// Takes the directory monitor's changes into the tree: 1 when the monitor
// failed or the call was nested, else 0. Never waits for the node lock.
int handleDirMonUpdate(int apply_archive_changes);
// One file's new state (attributes: the Win32 bits 1 read-only, 2 hidden, 4
// system, 16 directory); one file's removal.
void handleUpdate(FolderCache *cache, int virtual_location, int file_index, const char *relpath, int size,
	int timestamp, int attributes);
void handleDelete(FolderCache *cache, int virtual_location, const char *relpath);
// Deletes the nodes of a folder that the first data directory no longer has.
void FolderCacheRescanFolder(FolderCache *cache, const char *folder);
// Brings one path's node in line with the disk and the archives at once.
void FolderCacheFileSystemOverride(FolderCache *cache, const char *relpath);
// Commands of peers (access level 9, clients only): the data directory is the one whose
// path ends most like contextDirName.
void FolderCacheHandleRemoteUpdate(const char *contextDirName, const char *relpath, int filesize, int timestamp,
	int attrib);
void FolderCacheHandleRemoteDelete(const char *contextDirName, const char *relpath);
// The location FolderCacheHandleRemoteUpdate picks for contextDirName.
int FolderCacheRemoteLocation(FolderCache *cache, const char *contextDirName);
// Commands: touch the files of every callback pattern, or of the next one.
void ForceReloadsByTouchingFiles_All(void);
void ForceReloadsByTouchingFiles_OneByOne(void);
// Starts the thread that processes directory changes (once per process)
// unless disable_folder_cache_monitor_thread is set.
void FolderCacheStartMonitorThread(void);
extern int disable_folder_cache_monitor_thread;
// The monitor thread's next sleep: 16 ms after a change, else twice the
// last, kept within 16 .. 128.
int FolderCacheMonitorNextSleep(int previous, int update_seen);

#ifdef __cplusplus
}
#endif
