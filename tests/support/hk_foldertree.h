// A folder-cache test tree: a temporary root with data directories and
// archives, a folder cache over them on a directory monitor of its own, and
// helpers to write files with given times and attributes.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "DirMonitor.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "file.h"
#include "hk_tempfiles.h"
#include "hk_watchedfolders.h"
#include "hogg.h"

// Seconds since 1970 to a FILETIME.
inline FILETIME hkFileTimeFromUnix(int64_t t)
{
	uint64_t v = ((uint64_t)t + 11644473600ull) * 10000000ull;
	FILETIME ft;
	ft.dwLowDateTime = (DWORD)v;
	ft.dwHighDateTime = (DWORD)(v >> 32);
	return ft;
}

inline bool hkSetFileTime(const std::string &path, int64_t t)
{
	HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
		OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	FILETIME ft = hkFileTimeFromUnix(t);
	BOOL ok = SetFileTime(h, NULL, &ft, &ft);
	CloseHandle(h);
	return ok != 0;
}

struct HkFolderTree {
	std::string root; // ends in '/'
	FolderCache *cache = nullptr;
	DirMonitor *monitor = nullptr;
	std::vector<HogFile *> archives;

	explicit HkFolderTree(const char *prefix)
	{
		root = hkTestFolder(prefix);
		// The file layer loads its own data directories first (reading a
		// list file would do it in the middle of a test); its cache goes.
		if (!fileDataDirsLoaded()) {
			FolderCache *keep = folder_cache;
			folder_cache = nullptr;
			FolderCacheMode mode = FolderCacheGetMode();
			FolderCacheSetMode(FOLDER_CACHE_MODE_FS_ONLY); // no scan of the working directory
			fileDataDir();
			if (folder_cache)
				FolderCacheDestroy(folder_cache);
			FolderCacheSetMode(mode);
			folder_cache = keep;
		}
		if (folder_cache) {
			FolderCacheDestroy(folder_cache);
			folder_cache = nullptr;
		}
		monitor = dirMonCreate();
		FolderCacheSetDirMonitor(monitor);
		cache = FolderCacheCreate();
		folder_cache = cache;
	}
	~HkFolderTree()
	{
		folder_cache = nullptr;
		// The cache and archives go first, the watches stay open on the
		// tree's monitor (a monitor without watches is current while the
		// cache goes) until their folders are emptied: see
		// hk_watchedfolders.h.
		DirMonitor *none = dirMonCreate();
		FolderCacheSetDirMonitor(none);
		FolderCacheDestroy(cache);
		for (HogFile *h : archives)
			hogFileDestroy(h, 1);
		FolderCacheSetDirMonitor(nullptr);
		dirMonDestroy(none);
		hkEmptyWatchedFolders(monitor);
		dirMonDestroy(monitor);
		hkClearFolder(root);
		RemoveDirectoryA(root.c_str());
	}
	HkFolderTree(const HkFolderTree &) = delete;
	HkFolderTree &operator=(const HkFolderTree &) = delete;

	// Makes every folder of rel (relative to the root, '/' apart).
	void mkdirs(const std::string &rel)
	{
		for (size_t i = 0; i <= rel.size(); i++)
			if (i == rel.size() || rel[i] == '/')
				CreateDirectoryA((root + rel.substr(0, i)).c_str(), NULL);
	}
	// Writes root + rel with the bytes and, when given, the time.
	std::string write(const std::string &rel, const std::string &bytes, int64_t mtime = 0)
	{
		size_t slash = rel.rfind('/');
		if (slash != std::string::npos)
			mkdirs(rel.substr(0, slash));
		std::string path = root + rel;
		SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
		hkWriteBytes(path, bytes);
		if (mtime)
			hkSetFileTime(path, mtime);
		return path;
	}
	std::string path(const std::string &rel) const { return root + rel; }
	std::string dir(const std::string &rel) const { return root + rel; }
	// An archive at root + rel with (name, bytes, time) entries, not yet mounted.
	HogFile *archive(const std::string &rel, const std::vector<std::pair<std::string, std::pair<std::string, uint32_t>>> &entries)
	{
		size_t slash = rel.rfind('/');
		if (slash != std::string::npos)
			mkdirs(rel.substr(0, slash));
		HogFile *h = hogFileReadEx((root + rel).c_str(), NULL, 1, NULL, HOG_NO_MUTEX, 1024);
		if (!h)
			return nullptr;
		for (const auto &e : entries)
			hogFileModifyUpdateNamedSync(h, e.first.c_str(), hkDupBytes(e.second.first),
				(uint32_t)e.second.first.size(), e.second.second, NULL);
		archives.push_back(h);
		return h;
	}
	// The real path of the node found for relpath ("" when none).
	std::string real(const char *relpath)
	{
		FolderNode *n = FolderCacheQuery(cache, relpath, 0, 1);
		char buf[600];
		std::string out = n && FolderCacheGetRealPath(cache, n, buf, sizeof(buf)) ? buf : "";
		FolderNodeUnlock();
		return out;
	}
};
