// Folder cache (minimal: the mode).
#include "FolderCache.h"

static FolderCacheMode s_mode = FOLDER_CACHE_MODE_FS_ONLY;

void FolderCacheSetMode(FolderCacheMode mode)
{
	s_mode = mode;
}

FolderCacheMode FolderCacheGetMode(void)
{
	return s_mode;
}
