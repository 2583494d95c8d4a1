// The folder-cache side of the data-folder scans.
#include "filescancache.h"

#include <string.h>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "autorun.h"
#include "faststring.h"
#include "fileWatch.h"
#include "fileutil.h"
#include "file.h"
#include "loadprint.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing.h"
#include "winutil.h"

// Answers data-folder scans from the folder cache's tree in memory instead of from the disk.
// fileScanCacheInstall hands the scans three functions: a test whether the cache is in use, the
// tree walk, and the filler of temporary nodes. The walk asks for its folder's tree, pushes cache
// modes that suit the folder, holds the node lock while processors run, and then takes its modes
// back. A processor gets either a find record built by scanCacheAdapter or the node itself through
// scanCacheNodes. s_skipUnseen is shared with nested scans, so each walk restores it.
static FileScanFolderCacheCalls s_calls;
static bool s_skipUnseen;
static bool s_leanTarget;
static bool s_masterDiskLayout;

// The disk walks keep the node in a raw char array of kScanNodeStorage bytes on their stack, and
// scanFillNode clears sizeof(FolderNode) bytes of it; a larger node would overrun the array.
static_assert(sizeof(FolderNode) <= kScanNodeStorage, "a disk walk's temporary node fits its storage");

void fileScanSetFolderCacheCalls(const FileScanFolderCacheCalls *calls)
{
	if (calls)
		s_calls = *calls;
	else
		memset(&s_calls, 0, sizeof(s_calls));
}

void fileScanSetMasterDiskLayout(int on)
{
	s_masterDiskLayout = on != 0;
}

void fileScanSetLeanTarget(int on)
{
	s_leanTarget = on != 0;
}

static void copyTrunc(char *dst, size_t size, const char *src)
{
	dst[0] = 0;
	fast_strcat_trunc(dst, size, src);
}

typedef struct ScanCacheWalk {
	FileScanProcessor processor;
	FileScanNodeProcessor nodeProcessor;
	void *userData;
	char path[260];
} ScanCacheWalk;

// A node as a find record for the processor.
static int scanCacheAdapter(const char *path, FolderNode *node, FolderNodeInnerCallback, void *userdata)
{
	ScanCacheWalk *walk = (ScanCacheWalk *)userdata;
	FileScanInfo info;
	memset(&info, 0, sizeof(info));
	// The unseen test is for files alone; folders go to the processor even when the disk has not
	// shown them.
	if (node->is_dir)
		info.attrib = 0x10;
	else if (s_skipUnseen && !node->seen_in_fs && !s_masterDiskLayout)
		return 0;
	copyTrunc(walk->path, sizeof(walk->path), path);
	char *slash = strrchr(walk->path, '/');
	copyTrunc(info.name, sizeof(info.name), slash ? slash + 1 : walk->path);
	// Cutting at the slash leaves the folder in walk->path: "a/b/c.txt" becomes folder "a/b" and
	// name "c.txt", and a top-level "c.txt" gets an empty folder.
	if (slash)
		*slash = 0;
	else
		walk->path[0] = 0;
	info.size = (uint32_t)node->size;
	info.time_create = info.time_access = info.time_write = node->timestamp;
	PERFINFO_AUTO_START("callback");
	int result = walk->processor(walk->path, &info, walk->userData);
	PERFINFO_AUTO_STOP();
	return result;
}

static int scanCacheNodes(const char *path, FolderNode *node, FolderNodeInnerCallback, void *userdata)
{
	ScanCacheWalk *walk = (ScanCacheWalk *)userdata;
	if (s_skipUnseen && !node->is_dir && !node->seen_in_fs)
		return 0;
	return walk->nodeProcessor(path, node, NULL, walk->userData);
}

// Whether text occurs inside list (case ignored).
static bool occursIn(const char *text, const char *list)
{
	// An empty text would be found in every list, so a scan of the whole tree would push a mode
	// meant for single folders.
	return text[0] && strFindNoCase(list, text) != NULL;
}

static int scanCacheActive(void)
{
	return folder_cache && FolderCacheGetMode() != FOLDER_CACHE_MODE_FS_ONLY;
}

static void scanCache(char *dir, FileScanProcessor processor, FileScanNodeProcessor nodeProcessor, void *userData)
{
	pathForwardSlashes(dir);
	size_t len = strlen(dir);
	if (len && dir[len - 1] == '/')
		dir[--len] = 0;
	int pushCount = 0;
	bool pushedLean = false;
	if (s_leanTarget && occursIn(dir, "texture_library;bin/images")) {
		if (s_calls.pushMode) {
			s_calls.pushMode(FOLDER_CACHE_MODE_SEMI_PRODUCTION);
			pushCount++;
		}
		pushedLean = true;
	} else {
		const char *request = dir;
		while (*request == '/')
			request++;
		char top[260];
		copyTrunc(top, sizeof(top), request);
		// A tree is asked for by its top folder, so "defs/powers" requests "defs"; paths starting
		// with "server" are requested whole.
		if (fast_strnicmp(top, "server", 6) != 0) {
			char *slash = strchr(top, '/');
			if (slash)
				*slash = 0;
		}
		if (s_calls.requestTree)
			s_calls.requestTree(top);
	}
	// Nested scans keep the flag of the scan around them.
	const bool outerSkip = s_skipUnseen;
	if (FolderCacheGetMode() == FOLDER_CACHE_MODE_DEVELOPMENT)
		s_skipUnseen = true;
	if (!pushedLean && s_calls.pushMode &&
		(occursIn(dir, "texture_library fx sound animation_library object_library bin/images") ||
			fast_strnicmp(dir, "texts", 5) == 0)) {
		s_calls.pushMode(FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS);
		pushCount++;
	}

	ScanCacheWalk walk;
	walk.processor = processor;
	walk.nodeProcessor = nodeProcessor;
	walk.userData = userData;
	const char *start = dir;
	while (*start == '/')
		start++;
	FolderNodeLock();
	FolderNode *node = start[0] && folder_cache->root ? FolderNodeFind(folder_cache->root, start) : NULL;
	// An empty dir walks from the root list. A folder the tree does not know leaves list null, and
	// the processor is not called.
	FolderNode *list = node ? node->contents : (!start[0] ? folder_cache->root : NULL);
	if (list) {
		if (processor) {
			PERFINFO_AUTO_START("FolderNodeRecurseEx (slow)");
			FolderNodeRecurseEx(list, scanCacheAdapter, NULL, &walk, 1, 0, node ? start : "");
			PERFINFO_AUTO_STOP();
		} else if (nodeProcessor) {
			PERFINFO_AUTO_START("FolderNodeRecurseEx (fast)");
			FolderNodeRecurseEx(list, scanCacheNodes, NULL, &walk, 1, 0, node ? start : "");
			PERFINFO_AUTO_STOP();
		}
	}
	FolderNodeUnlock();
	s_skipUnseen = outerSkip;
	// pushCount grew only where a mode was really pushed, so the thread's mode stack ends at the
	// depth it had before.
	for (; pushCount > 0; pushCount--)
		s_calls.popMode();
	assert(!pushCount);
}

static void scanFillNode(FolderNode *node, const FileScanInfo *info, int nameOnly)
{
	memset(node, 0, sizeof(*node));
	// The name is borrowed, so the node is usable only while info lives. With nameOnly the
	// remaining fields stay zero.
	node->name = info->name;
	if (nameOnly)
		return;
	node->size = (int32_t)info->size;
	node->timestamp = info->time_write;
	node->is_dir = (info->attrib & 0x10) != 0;
	node->writeable = !(info->attrib & 0x01);
	node->hidden = (info->attrib & 0x02) != 0;
	node->System = (info->attrib & 0x04) != 0;
}

void fileScanCacheInstall(void)
{
	static const FileScanCacheBackend kBackend = {scanCacheActive, scanCache, scanFillNode};
	fileScanSetCacheBackend(&kBackend);
	s_leanTarget = gbLeanTargetMode != 0;
}
AUTO_RUN(fileScanCacheInstall, 431);

void filePrecacheFolders(const char **folders, int count)
{
	if (isDevelopmentMode() && !fileWatcherIsRunning())
		printfColor(12, "\nWARNING: FileWatcher is not running.  Load times will be longer.  Please enable FileWatcher.\n\n");
	for (int i = 0; i < count; i++) {
		loadstart_printf("Precaching %s...", folders[i]);
		if (s_calls.requestTree)
			s_calls.requestTree(folders[i]);
		loadend_printf("done.");
	}
}
