// Folder cache: the index of the data folders and archives, by path.
//
// Minimal: only the process-wide mode and its mode-chosen flag; the tree, scans, updates and the
// callbacks come later in this file.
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

#ifdef __cplusplus
}
#endif
