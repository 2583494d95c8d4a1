// Folder cache: the index of the data folders and archives, by path.
//
// Minimal: the process-wide mode and its mode-chosen flag, the change
// callbacks with their queue (registration, queueing for a changed path,
// running the queued calls), and the file-system lookup of mode 4 over the
// registered data directories (every query is a disk lookup); the tree,
// archives, scans, the directory monitor and the updates that queue calls
// come later in this file.
#pragma once

#include <windows.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FolderCacheMode {
	FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS = 0,
	FOLDER_CACHE_MODE_DEVELOPMENT = 1,
	FOLDER_CACHE_MODE_SEMI_PRODUCTION = 2,
	FOLDER_CACHE_MODE_MASTER_DISK_LAYOUT = 3,
	FOLDER_CACHE_MODE_FS_ONLY = 4, // the file-system lookup only
} FolderCacheMode;

// The process-wide mode, initially FOLDER_CACHE_MODE_FS_ONLY.
void FolderCacheSetMode(FolderCacheMode mode);
FolderCacheMode FolderCacheGetMode(void);

// Raised by FolderCacheSetMode (and when the data-directory search or its
// resolution is switched off): from then on the command and error layers may
// touch files, messages included.
extern volatile int gbFolderCacheModeChosen;

// ---- Change callbacks ------------------------------------------------------------

// The change kinds (a callback's "when" bits).
#define FOLDER_CACHE_CALLBACK_UPDATE 1       // added, or its size or time changed
#define FOLDER_CACHE_CALLBACK_DELETE 2       // a file was deleted
#define FOLDER_CACHE_CALLBACK_ATTRIB_CHANGE 4 // writeable, hidden or system changed

typedef void (*FolderCacheCallback)(const char *relpath, int when);

// Calls back with the data-relative path when a file matching the pattern
// changes in one of the when ways (no regard to case, '/' and '\' alike,
// a '*' in the pattern ends the comparison as a match). when 0 is the
// assertion "when!=0". Registrations live for the process.
void FolderCacheSetCallback(int when, const char *pattern, FolderCacheCallback callback);
// Queues a call for every callback whose when bits hold the change and
// whose pattern matches the path (the change processing does this).
void folderCacheQueueCallbacks(const char *relpath, int when);
// Runs the queued calls oldest first, each (path, callback) once; before
// each call the error layer's per-position report counts are reset, since
// the data they counted errors in has changed. Callbacks run with no
// folder-cache lock held.
void doAllCallbacks(void);
// The error layer sits above the folder cache and installs its count reset
// (errorResetCounts) here when it starts; without it the calls only run.
void FolderCacheSetErrorCountsReset(void (*resetCounts)(void));
// Runs the queued calls: 1 if there were any, else 0.
int FolderCacheDoCallbacks(void);

// One file or folder known to the cache (FolderCacheNode.h). A disk-lookup
// query fills the calling thread's one node (its name the full path on
// disk), valid until that thread's next query.
typedef struct FolderNode FolderNode;

// The folder cache record. Minimal: the tree's top level, the path table
// with its lock, the node hooks and the registered data directories.
struct FolderCacheDir {
	char path[260];
	const char *kind;
	int location;
	int is_core;
};
typedef struct StashTableImp *StashTable;
struct FolderCache {
	FolderNode *root; // the sorted top level
	FolderNode *root_tail; // null exactly when root is
	CRITICAL_SECTION critSecAllFiles; // guards htAllFiles
	StashTable htAllFiles; // data-relative path to node; null until built
	void (*created_hook)(struct FolderCache *cache, FolderNode *node);
	void (*freed_hook)(struct FolderCache *cache, FolderNode *node);
	struct FolderCacheDir dirs[64];
	int count;
};

// The process's folder cache, null until the data directories are handed
// to it.
extern FolderCache *folder_cache;

FolderCache *FolderCacheCreate(void);
void FolderCacheDestroy(FolderCache *cache);
// Registers a data directory at its virtual location (is_core: the Core
// data directory). Minimal: no scan (mode 4 looks on disk).
void FolderCacheAddFolder(FolderCache *cache, const char *path, int virtual_location, const char *companion,
	int is_core);
// The number of mounted archives. Minimal: 0.
int FolderCacheNumPigs(FolderCache *cache);
// The node of a data-relative path (or a path with a drive letter), null
// when none. Minimal: always the disk lookup.
FolderNode *FolderCacheQuery(FolderCache *cache, const char *relpath, int apply_archive_changes, int keep_locked);
// The disk lookup: the data directories from the highest location down, the
// first that holds the path.
FolderNode *FolderCacheFileSystemLookup(FolderCache *cache, const char *relpath);
// Where the node's current version lives, into buffer; null for a null node.
char *FolderCacheGetRealPath(FolderCache *cache, FolderNode *node, char *buffer, int size);
// Where an archived node would lie on disk; null when the node has no such
// place (minimal: nodes on disk have none).
char *FolderCacheGetRealWritePath(FolderCache *cache, FolderNode *node, char *buffer, int size);
// The directories in location order (for listings): path and kind label of
// location i; null past the end.
const char *FolderCacheGetDirPath(FolderCache *cache, int location, const char **kind);
// Drops relpath from the disk-lookup table (a node of it was deleted).
// Minimal: the disk lookup keeps no table yet.
void FolderCacheFileSystemLookupForget(FolderCache *cache, const char *relpath);

#ifdef __cplusplus
}
#endif
