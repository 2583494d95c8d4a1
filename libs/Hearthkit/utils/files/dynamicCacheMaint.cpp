// Consistify, merges, link resolution and copies of dynamic caches.
#include "dynamicCacheMaint.h"

#include <windows.h>

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "hogg.h"
#include "loadprint.h"
#include "memlog.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "serialize.h"
#include "structinternals.h"
#include "superassert.h"
#include "textparserbinary.h"
#include "timing.h"
#include "utf8wrappers.h"


namespace {

DynamicCacheCopyWrite sCopyWrite;

bool endsWithNoCase(const char *s, const char *tail)
{
	size_t n = strlen(s), m = strlen(tail);
	return n >= m && !utils_stricmp(s + n - m, tail);
}

bool isItemName(const char *name) { return endsWithNoCase(name, "." DYNAMIC_CACHE_EXT); }

// A-Z folded to a-z, other bytes compared as signed characters.
int foldCompare(const char *a, const char *b)
{
	for (;; a++, b++) {
		signed char x = (signed char)*a, y = (signed char)*b;
		if (x >= 'A' && x <= 'Z')
			x = (signed char)(x + 32);
		if (y >= 'A' && y <= 'Z')
			y = (signed char)(y + 32);
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			return 0;
	}
}

std::string lowered(const char *s)
{
	std::string out(s);
	for (char &c : out)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c + 32);
	return out;
}

// A whole entry by index, checksum checked; null when missing or bad.
uint8_t *extractIndex(HogFile *hog, int index, uint32_t *size, bool *crcOk)
{
	*size = 0;
	*crcOk = false;
	if (index < 0)
		return NULL;
	return (uint8_t *)hogFileExtract(hog, index, size, crcOk);
}

bool readList(const uint8_t *bytes, uint32_t size, FileList *list)
{
	SimpleBuf buf = {};
	buf.data = (uint8_t *)bytes;
	buf.length = (int)size;
	buf.capacity = (int)size;
	return FileListRead(list, &buf) != 0;
}

uint32_t fileTime(const char *path) { return (uint32_t)fileLastChanged(path, 1); }

// Writes one byte under "merged.version" stamped with time.
void writeMerged(HogFile *hog, uint32_t time)
{
	uint8_t *byte = (uint8_t *)hkCalloc(1, 1);
	hogFileModifyUpdateNamedSync(hog, DYNAMIC_CACHE_MERGED, byte, 1, time, NULL);
}

bool mergedIs(HogFile *hog, uint32_t time)
{
	int index = hogFileFind(hog, DYNAMIC_CACHE_MERGED);
	return index >= 0 && hogFileGetFileTimestamp(hog, index) == time;
}

// One dependency of the consistified list.
struct Dep {
	std::string path;
	uint32_t date;
	std::string source;
};

// The payload of item index of src: its own bytes after the header, after
// the kind word, or the linked item's (one link followed).
uint8_t *itemPayload(HogFile *src, int index, uint32_t *payloadSize)
{
	*payloadSize = 0;
	uint8_t *result = NULL;
	int loop_check = 0;
	for (;;) {
		uint32_t size;
		bool crc;
		uint8_t *data = extractIndex(src, index, &size, &crc);
		// clang-format off
		if (!HK_CHECK(data && crc && size >= 4, "data && crc && size >= 4", NULL)) {
			// clang-format on
			hkFree(data);
			return NULL;
		}
		uint32_t headerSize2 = hogGetU32(data);
		if (headerSize2) {
			// clang-format off
			if (HK_CHECK(headerSize2 && headerSize2 < size, "headerSize2 && headerSize2 < data_size", NULL)) {
				// clang-format on
				*payloadSize = size - headerSize2;
				result = (uint8_t *)hkMalloc(*payloadSize + 1);
				memcpy(result, data + headerSize2, *payloadSize);
			}
			hkFree(data);
			return result;
		}
		uint32_t kind = size >= 8 ? hogGetU32(data + 4) : 0;
		if (kind == 1) {
			*payloadSize = size - 8;
			result = (uint8_t *)hkMalloc(*payloadSize + 1);
			memcpy(result, data + 8, *payloadSize);
			hkFree(data);
			return result;
		}
		// clang-format off
		if (!HK_CHECK(kind == 2, "kind == 2", NULL) || !HK_CHECK(loop_check < 1, "loop_check < 1", NULL)) {
			// clang-format on
			hkFree(data);
			return NULL;
		}
		loop_check++;
		uint32_t len = 0;
		const char *text = dynamicCacheReadCounted(data + 8, data + size, &len);
		std::string linked = text ? std::string(text, len) : std::string();
		hkFree(data);
		uint32_t file_index = (uint32_t)hogFileFind(src, linked.c_str());
		// clang-format off
		if (!HK_CHECK(file_index != ((uint32_t)-1), "file_index != ((U32)-1)", NULL))
			return NULL;
		// clang-format on
		index = (int)file_index;
	}
}

// u32 0, u32 kind, then body.
void *kindItem(uint32_t kind, const void *body, uint32_t bodySize, uint32_t *size)
{
	*size = 8 + bodySize;
	uint8_t *out = (uint8_t *)hkMalloc(*size);
	hogPutU32(out, 0);
	hogPutU32(out + 4, kind);
	memcpy(out + 8, body, bodySize);
	return out;
}

void *linkItem(const char *target, uint32_t *size)
{
	uint32_t n = (uint32_t)strlen(target);
	uint32_t counted = dynamicCacheCountedSize(n);
	std::vector<uint8_t> body(counted);
	dynamicCacheWriteCounted(body.data(), target, n);
	return kindItem(2, body.data(), counted, size);
}

int renameErrno(DWORD error)
{
	switch (error) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		return 2;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
		return 13;
	case ERROR_INVALID_NAME:
		return 22;
	default:
		return (int)error;
	}
}

} // namespace

// ---- Copies ---------------------------------------------------------------------------------

int dynamicCacheCopyEntry(HogFile *src, int srcIndex, HogFile *dst, int dstIndex)
{
	const char *srcName = hogFileGetFileName(src, srcIndex);
	const char *dstName = dstIndex >= 0 ? hogFileGetFileName(dst, dstIndex) : srcName;
	// clang-format off
	if (!HK_CHECK(srcName && dstName, "srcName && dstName", NULL))
		return -1;
	// clang-format on
	std::string name(dstName);
	uint32_t unpacked = 0, packed = 0;
	hogFileGetSizes(src, srcIndex, &unpacked, &packed);
	uint32_t count = 0;
	void *data;
	if (packed) {
		data = hogFileExtractCompressed(src, srcIndex, &count);
	} else {
		bool crc = false;
		data = hogFileExtract(src, srcIndex, &count, &crc);
	}
	if (!data)
		return -1;
	uint32_t headerSize = 0;
	const void *header = hogFileGetHeaderData(src, srcIndex, &headerSize);
	std::vector<uint8_t> headerCopy;
	if (header && headerSize)
		headerCopy.assign((const uint8_t *)header, (const uint8_t *)header + headerSize);
	NewPigEntry entry = {};
	entry.fname = name.c_str();
	entry.timestamp = hogFileGetFileTimestamp(src, srcIndex);
	entry.data = data;
	entry.size = unpacked;
	entry.pack_size = packed;
	entry.checksum[0] = hogFileGetFileChecksum(src, srcIndex);
	entry.header_data = headerCopy.empty() ? NULL : headerCopy.data();
	entry.header_data_size = (uint32_t)headerCopy.size();
	return hogFileModifyUpdateNamedSync2(dst, &entry);
}

bool dynamicCacheCopyFile(const char *srcPath, const char *dstPath)
{
	FileWrapper *in = x_fopen(srcPath, "rb");
	if (!in)
		return false;
	FileWrapper *out = x_fopen(dstPath, "wb");
	if (!out) {
		x_fclose(in);
		return false;
	}
	enum { kBlock = 64 * 1024 };
	uint8_t *scratch = (uint8_t *)hkMalloc(kBlock);
	bool ok = true;
	for (;;) {
		size_t n = x_fread(scratch, 1, kBlock, in);
		if (!n)
			break;
		size_t written = sCopyWrite ? sCopyWrite(scratch, n, out) : x_fwrite(scratch, 1, n, out);
		if (written != n) {
			ok = false;
			break;
		}
	}
	hkFree(scratch);
	x_fclose(in);
	x_fclose(out);
	if (!ok)
		DeleteFile_UTF8(dstPath);
	return ok;
}

void dynamicCacheSetCopyWriteForTest(DynamicCacheCopyWrite fn) { sCopyWrite = fn; }

// ---- Consistify -----------------------------------------------------------------------------

void dynamicCacheConsistify(const char *path)
{
	char cachePath[260], tempname[260];
	fileLocateWrite(path, cachePath, sizeof(cachePath));
	changeFileExt(cachePath, ".tmp", tempname, sizeof(tempname));
	int err = 0;
	HogFile *src_hog = hogFileRead(cachePath, NULL, 2, &err, HOG_MUST_EXIST | HOG_READONLY);
	// clang-format off
	if (!HK_CHECK(src_hog, "src_hog", NULL))
		return;
	// clang-format on
	DeleteFile_UTF8(tempname);
	bool bCreated = false;
	HogFile *dst_hog = hogFileRead(tempname, &bCreated, 2, &err, HOG_MUST_BE_WRITABLE);
	// clang-format off
	if (!HK_CHECK(dst_hog, "dst_hog", NULL) || !HK_CHECK(bCreated, "bCreated", NULL)) {
		// clang-format on
		if (dst_hog)
			hogFileDestroy(dst_hog, 1);
		hogFileDestroy(src_hog, 1);
		return;
	}
	hogFileLock(src_hog);
	hogFileLock(dst_hog);

	// Entry names, sorted without case.
	std::vector<std::string> names;
	int n = hogFileGetNumFiles(src_hog);
	for (int i = 0; i < n; i++) {
		const char *name = hogFileGetFileName(src_hog, i);
		if (!name || hogFileIsSpecialFile(src_hog, i) || !utils_stricmp(name, DYNAMIC_CACHE_GLOBAL_DEPS))
			continue;
		names.push_back(name);
	}
	std::sort(names.begin(), names.end(),
		[](const std::string &a, const std::string &b) { return foldCompare(a.c_str(), b.c_str()) < 0; });

	FileList oldShared = NULL;
	{
		int index = hogFileFind(src_hog, DYNAMIC_CACHE_GLOBAL_DEPS);
		uint32_t size;
		bool crc;
		uint8_t *data = extractIndex(src_hog, index, &size, &crc);
		if (data && crc)
			readList(data, size, &oldShared);
		hkFree(data);
	}
	bool hasShared = eaSize(&oldShared) > 0;

	// Gather every dependency once, remembering the item it came from.
	std::vector<Dep> deps;
	std::unordered_map<std::string, size_t> depIndex;
	bool needOld = false;
	int logged = 0;
	for (const std::string &name : names) {
		if (!isItemName(name.c_str()))
			continue;
		uint32_t size;
		bool crc;
		uint8_t *data = extractIndex(src_hog, hogFileFind(src_hog, name.c_str()), &size, &crc);
		// clang-format off
		if (!HK_CHECK(data && crc && size >= 4, "data && crc && size >= 4", NULL)) {
			// clang-format on
			hkFree(data);
			continue;
		}
		uint32_t header = hogGetU32(data);
		if (header) {
			FileList own = NULL;
			// clang-format off
			HK_CHECK(header <= size && readList(data + 4, header - 4, &own), "header <= size && readList(data + 4, header - 4, &own)", NULL);
			// clang-format on
			for (int i = eaSize(&own) - 1; i >= 0; i--) {
				std::string key = lowered(own[i]->path);
				if (depIndex.count(key))
					continue;
				depIndex[key] = deps.size();
				deps.push_back({own[i]->path, (uint32_t)own[i]->date, name});
			}
			FileListDestroy(&own);
		} else {
			uint32_t kind = size >= 8 ? hogGetU32(data + 4) : 0;
			if (kind == 1) {
				// clang-format off
				HK_CHECK(hasShared, "hasShared", NULL);
				// clang-format on
				if (logged < 5) {
					logged++;
					memlog_printf(NULL, "dynamicCacheConsistify: %susing global deps because of %s",
						logged == 5 ? "(stopping logging) " : "", name.c_str());
				}
				needOld = true;
			} else {
				// clang-format off
				HK_CHECK(kind == 2, "kind == 2", NULL);
				// clang-format on
			}
		}
		hkFree(data);
	}
	if (needOld) {
		for (int i = 0; i < eaSize(&oldShared); i++) {
			FileEntry *e = oldShared[i];
			std::string key = lowered(e->path);
			auto found = depIndex.find(key);
			if (found == depIndex.end()) {
				depIndex[key] = deps.size();
				deps.push_back({e->path, (uint32_t)e->date, std::string()});
				continue;
			}
			const Dep &have = deps[found->second];
			const char *source = have.source.empty() ? "not found" : have.source.c_str();
			if (have.path != e->path)
				assertmsgf(0, "Found duplicate dependency while consistifying \"%s\": \"%s\" (source: \"%s\")",
					path, e->path, source);
			else if (have.date != (uint32_t)e->date)
				assertmsgf(0, "Found mismatched date while consistifying \"%s\": \"%s\" (%u vs %u) (source: \"%s\")",
					path, e->path, have.date, (uint32_t)e->date, source);
		}
	}
	FileListDestroy(&oldShared);

	// Write the entries: items as kind 1, or as links to an earlier equal
	// payload.
	struct Written {
		std::string name;
		std::vector<uint8_t> payload;
	};
	std::vector<Written> written;
	std::unordered_multimap<uint32_t, size_t> byAdler;
	for (const std::string &name : names) {
		int index = hogFileFind(src_hog, name.c_str());
		if (!isItemName(name.c_str())) {
			dynamicCacheCopyEntry(src_hog, index, dst_hog, -1);
			continue;
		}
		uint32_t size = 0;
		uint8_t *payload = itemPayload(src_hog, index, &size);
		if (!payload)
			continue;
		uint32_t adler = (uint32_t)adler32(adler32(0, NULL, 0), payload, size);
		const Written *same = NULL;
		auto range = byAdler.equal_range(adler);
		for (auto it = range.first; it != range.second && !same; ++it) {
			const Written &w = written[it->second];
			if (w.payload.size() == size && !memcmp(w.payload.data(), payload, size))
				same = &w;
		}
		uint32_t itemSize = 0;
		void *item;
		if (same) {
			item = linkItem(same->name.c_str(), &itemSize);
		} else {
			item = kindItem(1, payload, size, &itemSize);
			byAdler.emplace(adler, written.size());
			written.push_back({name, std::vector<uint8_t>(payload, payload + size)});
		}
		hkFree(payload);
		hogFileModifyUpdateNamedSync(dst_hog, name.c_str(), item, itemSize, 0, NULL);
	}

	// The shared list: every dependency, sorted without case.
	std::sort(deps.begin(), deps.end(),
		[](const Dep &a, const Dep &b) { return foldCompare(a.path.c_str(), b.path.c_str()) < 0; });
	FileList shared = NULL;
	for (size_t i = 0; i < deps.size(); i++) {
		// clang-format off
		HK_CHECK(i == 0 || foldCompare(deps[i - 1].path.c_str(), deps[i].path.c_str()) != 0, "i == 0 || foldCompare(deps[i - 1].path.c_str(), deps[i].path.c_str()) != 0", NULL);
		// clang-format on
		FileEntry *e = (FileEntry *)hkCalloc(1, sizeof(FileEntry));
		e->path = deps[i].path.c_str();
		e->date = (int)deps[i].date;
		eaPush(&shared, e);
	}
	SimpleBuf *buf = SimpleBufOpenWrite("", 0, NULL, 0, 0);
	FileListWrite(&shared, buf, NULL, "global_deps");
	int listSize = 0;
	void *list = SimpleBufCloseAndTakeData(buf, &listSize);
	hogFileModifyUpdateNamedSync(dst_hog, DYNAMIC_CACHE_GLOBAL_DEPS, list, (uint32_t)listSize, 0, NULL);
	FileListDestroy(&shared);

	hogFileModifyTruncate(dst_hog);
	hogFileModifyFlush(dst_hog);
	hogFileUnlock(dst_hog);
	hogFileUnlock(src_hog);
	hogFileDestroy(dst_hog, 1);
	hogFileDestroy(src_hog, 1);
	// clang-format off
	HK_CHECK(fileExistsEx(tempname, 1), "fileExistsEx(tempname, 1)", NULL);
	// clang-format on
	DeleteFile_UTF8(cachePath);
	if (!MoveFile_UTF8(tempname, cachePath)) {
		int e = renameErrno(GetLastError());
		if (e == 2)
			assertmsgf(0, "File %s doesn't exist.", tempname);
		else if (e == 13)
			assertmsgf(0, "Error attempting to rename file to %s", path);
		else if (e == 22)
			assertmsgf(0, "%s is an invalid name for a file.", path);
		else
			assertmsgf(0, "Unknown error attempting to rename %s to %s", tempname, cachePath);
	}
}

// ---- Merges ---------------------------------------------------------------------------------

namespace {

// Copies from other every item stale in cache and fresh in other, and the
// shared list when it differs.
int mergePass(DynamicCache *cache, DynamicCache *other)
{
	int copied = 0;
	uint32_t stamp = (cache->flags & (DYNAMIC_CACHE_NO_TIMESTAMPS | DYNAMIC_CACHE_RAM_CACHED)) ? 0 : dynamicCacheNow();
	bool sharedCopied = false;
	std::vector<std::string> names;
	int n = hogFileGetNumFiles(other->hog);
	for (int i = 0; i < n; i++) {
		const char *name = hogFileGetFileName(other->hog, i);
		if (name && !hogFileIsSpecialFile(other->hog, i))
			names.push_back(name);
	}
	for (const std::string &name : names) {
		int index = hogFileFind(other->hog, name.c_str());
		bool copy = false;
		if (isItemName(name.c_str())) {
			std::string key = name.substr(0, name.rfind('.'));
			copy = !dynamicCacheIsFileUpToDate(cache, key.c_str()) &&
				dynamicCacheCheckItem(other, name.c_str(), false, NULL, NULL);
		} else if (!utils_stricmp(name.c_str(), DYNAMIC_CACHE_GLOBAL_DEPS)) {
			int mine = hogFileFind(cache->hog, name.c_str());
			copy = mine < 0 || hogFileGetFileChecksum(cache->hog, mine) != hogFileGetFileChecksum(other->hog, index) ||
				hogFileGetFileSize(cache->hog, mine) != hogFileGetFileSize(other->hog, index);
			sharedCopied = copy;
		}
		if (!copy)
			continue;
		dynamicCacheCopyEntry(other->hog, index, cache->hog, -1);
		int mine = hogFileFind(cache->hog, name.c_str());
		if (mine >= 0)
			hogFileModifyUpdateTimestamp(cache->hog, mine, stamp);
		copied++;
		if (sharedCopied) {
			// Items copied after it are checked against the list they came with.
			sharedCopied = false;
			FileListDestroy(&cache->global_deps);
			cache->globalDepsVerified = 0;
			cache->globalDepsVerifyTime = 0;
			uint32_t size;
			bool crc;
			uint8_t *data = extractIndex(cache->hog, hogFileFind(cache->hog, DYNAMIC_CACHE_GLOBAL_DEPS), &size, &crc);
			if (data && crc && !readList(data, size, &cache->global_deps))
				FileListDestroy(&cache->global_deps);
			hkFree(data);
		}
	}
	return copied;
}

} // namespace

int dynamicCacheMerge(DynamicCache *cache, const char *otherPath, bool deleteMissing)
{
	if (!cache->hog || !fileExistsEx(otherPath, 1))
		return 0;
	uint32_t otherTime = fileTime(otherPath);
	if (mergedIs(cache->hog, otherTime))
		return 0;
	int count = 0;
	dynamicCacheGiveUpRAMCache(cache);
	DynamicCache *other = dynamicCacheCreate(otherPath, cache->version, 0, 0, -1, 0);
	if (other->hog) {
		hogFileLock(cache->hog);
		hogFileLock(other->hog);
		if (deleteMissing) {
			std::vector<std::string> doomed;
			int n = hogFileGetNumFiles(cache->hog);
			for (int i = 0; i < n; i++) {
				const char *name = hogFileGetFileName(cache->hog, i);
				if (!name || hogFileIsSpecialFile(cache->hog, i))
					continue;
				if ((isItemName(name) || !utils_stricmp(name, DYNAMIC_CACHE_GLOBAL_DEPS)) &&
					hogFileFind(other->hog, name) < 0)
					doomed.push_back(name);
			}
			for (const std::string &name : doomed) {
				hogFileModifyUpdateNamedSync(cache->hog, name.c_str(), NULL, 0, 0, NULL);
				count++;
				if (!utils_stricmp(name.c_str(), DYNAMIC_CACHE_GLOBAL_DEPS)) {
					FileListDestroy(&cache->global_deps);
					cache->globalDepsVerified = 0;
					cache->globalDepsVerifyTime = 0;
				}
			}
		}
		int copied = mergePass(cache, other);
		if (copied) {
			cache->merging = 1;
			copied += mergePass(cache, other);
			cache->merging = 0;
		}
		count += copied;
		hogFileUnlock(other->hog);
		hogFileUnlock(cache->hog);
	}
	dynamicCacheDestroy(other);
	writeMerged(cache->hog, otherTime);
	verbose_printf("Merged %d files between caches.\n", count);
	return count;
}

DynamicCache *dynamicCacheMergeQuick(const char *path, int version, uint32_t minSize, uint32_t maxSize, int maxAge,
	uint32_t flags, const char *prebuiltPath, int *copied)
{
	DynamicCache *cache = dynamicCacheCreate(path, version, minSize, maxSize, maxAge, flags);
	if (!cache->hog)
		memlog_printf(NULL, "dynamicCacheMergeQuick(%s): dynamicCacheCreate returned NULL", path);
	if (fileExistsEx(prebuiltPath, 1)) {
		uint32_t prebuiltTime = fileTime(prebuiltPath);
		if (cache->hog && mergedIs(cache->hog, prebuiltTime))
			return cache;
		bool doCopy = true;
		if (!isProductionMode() && cache->hog) {
			DynamicCache *prebuilt = dynamicCacheCreate(prebuiltPath, version, 0, 0, -1, 0);
			int checked = 0, passed = 0;
			if (prebuilt->hog) {
				int n = hogFileGetNumFiles(prebuilt->hog);
				for (int i = 0; i < n && checked < 21; i++) {
					const char *name = hogFileGetFileName(prebuilt->hog, i);
					if (!name || !isItemName(name))
						continue;
					checked++;
					std::string entry(name);
					if (dynamicCacheCheckItem(prebuilt, entry.c_str(), false, NULL, NULL))
						passed++;
				}
			}
			dynamicCacheDestroy(prebuilt);
			doCopy = passed > 0.8 * checked;
		}
		if (doCopy) {
			dynamicCacheClose(&cache);
			loadstart_printf("Copying prebuilt shader cache...");
			if (!dynamicCacheCopyFile(prebuiltPath, path))
				printf_timed("Warning: Error copying cache file %s to %s\n", prebuiltPath, path);
			loadend_printf(" done.");
			cache = dynamicCacheCreate(path, version, minSize, maxSize, 1000000, flags & ~DYNAMIC_CACHE_RAM_CACHED);
			memlog_printf(NULL, "dynamicCacheMergeQuick(%s):did copy: dynamicCacheCreate returned hog of %08p", path,
				cache->hog);
			if (copied)
				*copied += dynamicCacheGetNumFiles(cache);
		}
		dynamicCacheGiveUpRAMCache(cache);
		if (cache->hog)
			writeMerged(cache->hog, prebuiltTime);
		if (flags & DYNAMIC_CACHE_RAM_CACHED) {
			loadstart_printf("Closing cache due to invalided RAM cache...");
			dynamicCacheClose(&cache);
			loadend_printf(" done.");
			loadstart_printf("Reopening cache with populated RAM cache...");
			cache = dynamicCacheCreate(path, version, minSize, maxSize, maxAge, flags);
			loadend_printf(" done.");
			memlog_printf(NULL, "dynamicCacheMergeQuick(%s):re-opened RAMCached: dynamicCacheCreate returned hog of %08p",
				path, cache->hog);
		}
		return cache;
	}
	if (!cache->hog) {
		dynamicCacheDestroy(cache);
		cache = dynamicCacheCreate(path, version, minSize, maxSize, 1000000, flags & ~DYNAMIC_CACHE_RAM_CACHED);
		memlog_printf(NULL,
			"dynamicCacheMergeQuick(%s):failed to open first time, nothing to copy: dynamicCacheCreate returned hog of %08p",
			path, cache->hog);
	}
	return cache;
}

// ---- Links ----------------------------------------------------------------------------------

void dynamicCacheResolveLinks(DynamicCache *cache)
{
	if (!cache->hog)
		return;
	dynamicCacheGiveUpRAMCache(cache);
	HogFile *hog = cache->hog;
	hogFileLock(hog);
	std::vector<std::pair<int, std::string>> links;
	int n = hogFileGetNumFiles(hog);
	for (int i = 0; i < n; i++) {
		const char *name = hogFileGetFileName(hog, i);
		if (!name || !isItemName(name) || hogFileGetFileSize(hog, i) > 125)
			continue;
		uint32_t size;
		bool crc;
		uint8_t *data = extractIndex(hog, i, &size, &crc);
		if (data && crc && size >= 8 && hogGetU32(data) == 0 && hogGetU32(data + 4) == 2) {
			uint32_t len = 0;
			const char *text = dynamicCacheReadCounted(data + 8, data + size, &len);
			if (text)
				links.push_back({i, std::string(text, len)});
		}
		hkFree(data);
	}
	for (const auto &link : links) {
		int target = hogFileFind(hog, link.second.c_str());
		// clang-format off
		if (!HK_CHECK(target >= 0, "target >= 0", NULL))
			continue;
		// clang-format on
		dynamicCacheCopyEntry(hog, target, hog, link.first);
	}
	hogFileUnlock(hog);
}
