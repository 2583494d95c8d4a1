// Folder cache: the index of the data folders and archives, by path.
//
// Minimal: the process-wide mode and its mode-chosen flag, and the change
// callbacks with their queue (registration, queueing for a changed path,
// running the queued calls); the tree, scans, the directory monitor and the
// updates that queue calls come later in this file.
#pragma once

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

#ifdef __cplusplus
}
#endif
