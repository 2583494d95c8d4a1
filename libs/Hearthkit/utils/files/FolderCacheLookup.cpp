// Folder cache, mode 4: the data directories it was given and the lookup
// on disk through the file-watcher stat. Declared in FolderCache.h; sits
// above the file-watcher client, which the folder cache's own file stays
// below.
#include "FolderCache.h"

#include "FolderCacheNode.h"

#include <string.h>

#include "fileWatch.h"
#include "superassert.h"

// ---- Mode 4: the file-system lookup -------------------------------------------


FolderCache *folder_cache;

FolderCache *FolderCacheCreate(void)
{
	FolderCache *c = new FolderCache;
	memset(c, 0, sizeof(*c));
	InitializeCriticalSection(&c->critSecAllFiles);
	return c;
}

void FolderCacheDestroy(FolderCache *cache)
{
	if (!cache)
		return;
	if (cache == folder_cache)
		folder_cache = nullptr;
	FolderNodeLock();
	EnterCriticalSection(&cache->critSecAllFiles);
	FolderNodeFreeList(cache, cache->root);
	cache->root = cache->root_tail = nullptr;
	LeaveCriticalSection(&cache->critSecAllFiles);
	DeleteCriticalSection(&cache->critSecAllFiles);
	FolderNodeUnlock();
	delete cache;
}

void FolderCacheAddFolder(FolderCache *cache, const char *path, int virtual_location, const char *companion,
	int is_core)
{
	(void)companion;
	if (!cache || !path)
		return;
	assert(cache->count < 64);
	if (cache->count >= 64)
		return;
	FolderCacheDir *d = &cache->dirs[cache->count++];
	size_t n = strlen(path);
	if (n >= sizeof(d->path))
		n = sizeof(d->path) - 1;
	memcpy(d->path, path, n);
	d->path[n] = 0;
	while (n > 1 && d->path[n - 1] == '/' && d->path[n - 2] != ':')
		d->path[--n] = 0;
	d->kind = companion;
	d->location = virtual_location;
	d->is_core = is_core;
}

int FolderCacheNumPigs(FolderCache *cache)
{
	(void)cache;
	return 0;
}

const char *FolderCacheGetDirPath(FolderCache *cache, int location, const char **kind)
{
	if (!cache)
		return nullptr;
	for (int i = 0; i < cache->count; i++) {
		if (cache->dirs[i].location == location) {
			if (kind)
				*kind = cache->dirs[i].kind;
			return cache->dirs[i].path;
		}
	}
	return nullptr;
}

static thread_local FolderNode t_node;
static thread_local char t_nodeName[520];

static FolderNode *folderCacheFillNode(const char *full, const struct _stat64 *st, int location)
{
	size_t n = strlen(full);
	if (n >= sizeof(t_nodeName))
		n = sizeof(t_nodeName) - 1;
	memcpy(t_nodeName, full, n);
	t_nodeName[n] = 0;
	memset(&t_node, 0, sizeof(t_node));
	t_node.name = t_nodeName;
	t_node.timestamp = (int32_t)st->st_mtime;
	t_node.size = (int32_t)(uint32_t)st->st_size; // the low 32 bits
	t_node.virtual_location = (int8_t)location;
	t_node.seen_in_fs_virtual_location = (int8_t)location;
	t_node.file_index = -1;
	t_node.is_dir = (st->st_mode & _S_IFMT) == _S_IFDIR;
	t_node.writeable = (st->st_mode & 0x80) != 0;
	t_node.seen_in_fs = 1;
	return &t_node;
}

FolderNode *FolderCacheFileSystemLookup(FolderCache *cache, const char *relpath)
{
	if (!relpath)
		return nullptr;
	struct _stat64 st;
	if (relpath[0] && relpath[1] == ':') {
		if (fwStat(relpath, &st) != 0)
			return nullptr;
		return folderCacheFillNode(relpath, &st, -99);
	}
	if (!cache)
		return nullptr;
	while (*relpath == '/' || *relpath == '\\')
		relpath++;
	// Highest location first.
	int order[64], count = cache->count;
	for (int i = 0; i < count; i++)
		order[i] = i;
	for (int i = 1; i < count; i++)
		for (int j = i; j > 0 && cache->dirs[order[j]].location > cache->dirs[order[j - 1]].location; j--) {
			int t = order[j];
			order[j] = order[j - 1];
			order[j - 1] = t;
		}
	char full[520];
	for (int k = 0; k < count; k++) {
		const FolderCacheDir *d = &cache->dirs[order[k]];
		size_t a = strlen(d->path), b = strlen(relpath);
		if (a + 1 + b >= sizeof(full))
			continue;
		memcpy(full, d->path, a);
		size_t at = a;
		if (!a || full[a - 1] != '/')
			full[at++] = '/';
		memcpy(full + at, relpath, b + 1);
		if (fwStat(full, &st) == 0)
			return folderCacheFillNode(full, &st, d->location);
	}
	return nullptr;
}

FolderNode *FolderCacheQuery(FolderCache *cache, const char *relpath, int apply_archive_changes, int keep_locked)
{
	(void)apply_archive_changes;
	if (keep_locked)
		FolderNodeLock(); // the caller releases it
	return FolderCacheFileSystemLookup(cache, relpath);
}

char *FolderCacheGetRealPath(FolderCache *cache, FolderNode *node, char *buffer, int size)
{
	(void)cache;
	if (!node)
		return nullptr;
	assert(buffer);
	if (!buffer || size <= 0)
		return nullptr;
	size_t n = strlen(node->name);
	if ((int)n >= size)
		n = (size_t)size - 1;
	memcpy(buffer, node->name, n);
	buffer[n] = 0;
	return buffer;
}

char *FolderCacheGetRealWritePath(FolderCache *cache, FolderNode *node, char *buffer, int size)
{
	(void)cache;
	(void)node;
	(void)buffer;
	(void)size;
	return nullptr;
}

void FolderCacheFileSystemLookupForget(FolderCache *cache, const char *relpath)
{
	(void)cache;
	(void)relpath;
}
