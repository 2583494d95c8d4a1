// The folder-cache side of the data-folder scans: walks of the cache's tree
// for fileScanAllDataDirsEx, the temporary nodes of disk walks, and the
// precaching of folder trees.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Puts the cache walk into the scans and reads the lean-target flag (also
// done in start-up step 5).
void fileScanCacheInstall(void);

// What the scans ask of the folder cache beyond its tree: loading a folder's
// tree and the calling thread's mode stack. Without them a scan walks what
// is loaded and pushes nothing.
typedef struct FileScanFolderCacheCalls {
	void (*requestTree)(const char *folder);
	void (*pushMode)(int mode);
	void (*popMode)(void);
} FileScanFolderCacheCalls;
void fileScanSetFolderCacheCalls(const FileScanFolderCacheCalls *calls);
// Files are served from the master disk layout: files the disk has not shown
// are still handed to processors.
void fileScanSetMasterDiskLayout(int on);
// The lean-target flag (set at start-up from the early value
// "leanTargetMode").
void fileScanSetLeanTarget(int on);

// Asks the folder cache for each folder's tree inside a load block
// ("Precaching %s..." / "done."); in development mode warns first when the
// FileWatcher service is not running.
void filePrecacheFolders(const char **folders, int count);

#ifdef __cplusplus
}
#endif
