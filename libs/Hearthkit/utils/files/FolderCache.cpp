// Folder cache (minimal: the mode).
#include "FolderCache.h"
#include "autorun.h"

AUTO_MEMBUDGET("FileSystem") MB_KEY("ThreadStack:FolderCacheMonitorThread");

static FolderCacheMode s_mode = FOLDER_CACHE_MODE_FS_ONLY;
volatile int gbFolderCacheModeChosen;

void FolderCacheSetMode(FolderCacheMode mode)
{
	s_mode = mode;
	gbFolderCacheModeChosen = 1;
}

FolderCacheMode FolderCacheGetMode(void)
{
	return s_mode;
}
