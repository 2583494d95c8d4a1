// Opening data files by data-relative name and whole-file loads into one
// tracked, zero-terminated buffer. Declared in file.h; above the folder
// cache and the locators.
#include "file.h"

#include <stdarg.h>
#include <string.h>
#include <windows.h>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "MasterDiskLayout.h"
#include "estring.h"
#include "faststring.h"
#include "fileWatch.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"
#include "pigfilewrapper.h"
#include "piglib.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"

// A mode writes when it holds any of "zwWaA+~".
static int isWriteMode(const char *mode)
{
	// A null mode counts as reading, and so does "rb"; "rb+" counts as writing because of the
	// plus.
	return mode && strpbrk(mode, "zwWaA+~") != NULL;
}

FileWrapper *fileOpen_dbg(const char *name, const char *mode, const char *file, int line)
{
	if (gMasterDiskLayoutInited && name) {
		// The layout is asked before any other lookup. A name it lacks is reported and then goes
		// on through the ordinary lookup below, so a miss here is not yet a failure.
		if (masterDiskLayoutFind(name))
			return x_fopen_dbg(name, mode, file, line); // the layout's handle
		masterDiskLayoutNotFound(name, file, "fileOpen_dbg", line);
	}
	PERFINFO_AUTO_START("fileOpen_dbg");
	FileWrapper *f = NULL;
	if (name && name[0] == '#') {
		f = x_fopen_dbg(name, mode, file, line); // an entry of a named archive
	} else if (name) {
		// Storage for the locators; loc may point into it, so it has to live until the open below.
		char where[260];
		const char *loc;
		if (isWriteMode(mode))
			loc = fileLocateWrite(name, where, sizeof(where));
		else
			loc = fileLocateRead(name, where, sizeof(where));
		if (loc && loc[0])
			f = x_fopen_dbg(loc, mode, file, line);
	}
	PERFINFO_AUTO_STOP();
	return f;
}

// Unlike fileOpen_dbg, this asks neither the disk layout nor the "#" archive form; the name goes
// straight to the Bin locators.
FileWrapper *fileOpenBin_dbg(const char *name, const char *mode, const char *file, int line)
{
	if (!name)
		return NULL;
	char where[260];
	const char *loc;
	if (isWriteMode(mode))
		loc = fileLocateWriteBin_s(name, where, sizeof(where));
	else
		loc = fileLocateReadBin_s(name, where, sizeof(where));
	if (!loc || !loc[0])
		return NULL;
	return x_fopen_dbg(loc, mode, file, line);
}

// The caller's file and line are passed on, so the open is recorded against the caller and not
// this wrapper.
FileWrapper *fileOpenf_dbg(const char *file, int line, const char *mode, const char *format, ...)
{
	char name[1024];
	va_list va;
	va_start(va, format);
	quick_vsprintf(name, sizeof(name), format, va);
	va_end(va);
	return fileOpen_dbg(name, mode, file, line);
}

// The name is joined directly to the temporary folder, with no data directory lookup for either
// reading or writing.
FileWrapper *fileOpenTemp_dbg(const char *name, const char *mode, const char *file, int line)
{
	char path[1000];
	quick_sprintf(path, sizeof(path), "%s/%s", fileTempDir(), name);
	return x_fopen_dbg(path, mode, file, line);
}

void fileFree(void *buffer)
{
	if (buffer)
		memTrackFree(buffer, MEMTRACK_BLOCK_ORDINARY);
}

// The size of an open file from its status.
static int statSize(const char *path)
{
	struct _stat64 st;
	// Sizes are handed on as int, so a file above 0x7FFFFFFF bytes gives the same -1 as a failed
	// status call.
	if (fwStat(path, &st) != 0 || st.st_size > 0x7FFFFFFF)
		return -1;
	return (int)st.st_size;
}

// "#archive#entry": the entry extracted whole from the archive opened for
// the call; null (length 0) when either is missing.
static void *allocNamedArchiveEntry(const char *name, int *length)
{
	// For "#data.hogg#a/b.txt" the second mark ends the archive name, so n is 9 and the entry is
	// "a/b.txt". A missing second mark, or a name that leaves no room for the terminator, is
	// refused.
	const char *second = strchr(name + 1, '#');
	char archive[260];
	size_t n = second ? (size_t)(second - (name + 1)) : 0;
	if (!second || n >= sizeof(archive))
		return NULL;
	memcpy(archive, name + 1, n);
	archive[n] = 0;
	HogFile *hog = hogFileRead(archive, NULL, 2, NULL, HOG_MUST_EXIST | HOG_READONLY);
	if (!hog)
		return NULL;
	void *data = NULL;
	int index = hogFileFind(hog, second + 1);
	// A missing entry leaves data null and still reaches the destroy below. The length is not
	// touched then; fileAlloc_dbg has already set it to 0.
	if (index >= 0) {
		uint32_t count = 0;
		bool crcOk = false;
		data = hogFileExtractEx(hog, index, &count, &crcOk, 0, 0, 0, 0);
		if (data && length)
			*length = (int)count;
	}
	hogFileDestroy(hog, 1);
	return data;
}

// Folder-cache mode 4 (every query a disk lookup): each place the lookup
// would stat is opened instead, in its order, so that finding the file and
// opening it are one call; the size comes from the handle. *handled is 0
// when the name needs the full lookup (namespaces, many directories, the
// access log, which must name only the file read).
static FileWrapper *openThroughDiskLookup(const char *name, int *total, int *handled, const char *file, int line)
{
	*handled = 0;
	// The null test on folder_cache must stay first, as the later conditions are reached only with
	// a cache present.
	if (!folder_cache || FolderCacheGetEffectiveMode() != FOLDER_CACHE_MODE_FS_ONLY || fileAllPathsAbsolute() ||
		fileGetLogAccess() || strchr(name, ':') || fileGetNameSpacePath_s(name, NULL, 0, NULL, 0))
		return NULL;
	char places[8][520];
	// places has room for eight entries. With more directories *handled stays 0, and the caller
	// falls back to the full lookup.
	if (FolderCacheGetNumGameDataDirs(folder_cache) > 8)
		return NULL;
	int n = FolderCacheFileSystemPlaces(folder_cache, name, places, 8);
	*handled = 1;
	for (int i = 0; i < n; i++) {
		FileWrapper *f = x_fopen_dbg(places[i], "rb", file, line);
		if (f) {
			int64_t size = fileGetSize64(f);
			if (size < 0 || size > 0x7FFFFFFF) {
				x_fclose(f);
				return NULL;
			}
			*total = (int)size;
			return f;
		}
		// There but not to be opened (a folder, or locked): the lookup
		// would have stopped here too.
		struct _stat64 st;
		if (fwStat(places[i], &st) == 0)
			return NULL;
	}
	// Null with *handled set means the search was made and found nothing, so the caller must not
	// search again.
	return NULL;
}

void *fileAlloc_dbg(const char *name, int *length, const char *file, int line)
{
	// Cleared before anything can fail, so that the early null returns below report length 0.
	if (length)
		*length = 0;
	if (!name)
		return NULL;
	if (gMasterDiskLayoutInited) {
		if (MasterDiskFileLocation *mdl = masterDiskLayoutFind(name)) {
			char *bytes = masterDiskLayoutReadFileLoc(mdl);
			if (bytes && length)
				*length = mdl->node.size;
			return bytes;
		}
		masterDiskLayoutNotFound(name, file, "fileAlloc_dbg", line);
	}
	if (name[0] == '#')
		return allocNamedArchiveEntry(name, length);
	char where[260];
	const char *loc = NULL;
	int total = -1, handled = 0;
	FileWrapper *f = NULL;
	if (fileIsAbsolutePath(name)) {
		loc = name;
		total = fileSize(name, 0);
	} else {
		// Called for its effect only: the data directories have to be loaded before a relative
		// name is looked up.
		if (!fileDataDirsLoaded() && !fileAllPathsAbsolute())
			fileDataDir();
		f = openThroughDiskLookup(name, &total, &handled, file, line);
		if (handled && !f)
			return NULL;
		// The folder cache's node gives the location and the size at once.
		if (!handled)
			loc = fileLocateReadSized(name, where, sizeof(where), &total);
	}
	// f is already open when the disk lookup succeeded; loc is still null in that case, so this
	// test has to come before the one on loc.
	if (!f) {
		if (!loc || total < 0)
			return NULL;
		f = x_fopen_dbg(loc, "rb", file, line);
		if (!f)
			return NULL;
	}
	// One byte more than expected, so that a file that grew is noticed.
	char *data = (char *)memTrackMalloc((size_t)total + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	// With total 100 this asks for 101 bytes. An unchanged file gives 100, a grown one 101 and a
	// shrunken one fewer; either mismatch leads to a second read with a fresh size.
	int got = (int)x_fread(data, 1, (size_t)total + 1, f);
	if (got != total) {
		int now;
		// An absolute path keeps its open handle and only its size is taken again. A relative name
		// is located and opened anew, because the correct location may differ from the cached one.
		if (fileIsAbsolutePath(name)) {
			now = statSize(loc);
		} else {
			// The folder cache is told to look at the disk again for this file.
			char rel[260], ns[260], rest[260];
			// One leading separator is dropped from the rest, so namespace "art" with "/a.txt"
			// gives "ns/art/a.txt" without a doubled slash.
			if (fileGetNameSpacePath_s(name, ns, sizeof(ns), rest, sizeof(rest)))
				quick_sprintf(rel, sizeof(rel), "ns/%s/%s", ns, rest[0] == '/' || rest[0] == '\\' ? rest + 1 : rest);
			else
				quick_sprintf(rel, sizeof(rel), "%s", name);
			if (folder_cache)
				FolderCacheFileSystemOverride(folder_cache, rel);
			x_fclose(f);
			loc = fileLocateRead(name, where, sizeof(where));
			f = loc ? x_fopen_dbg(loc, "rb", file, line) : NULL;
			assert(f);
			// If execution continues past the assert, the buffer is released here. The old handle
			// is already closed, so nothing else is held.
			if (!f) {
				memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
				return NULL;
			}
			now = fileSize(name, 0);
		}
		if (now != total)
			printf_timed("FolderCache file size was incorrect on \"%s\", thought %d, actual %d.  Sudden change, or "
						 "FileWatcher gone bad?\n",
				name, total, now);
		// A failed size query becomes 0, so the reallocation still asks for one byte to hold the
		// terminator.
		if (now < 0)
			now = 0;
		total = now;
		data = (char *)memTrackRealloc(data, (size_t)total + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
		// The first read moved the position of a handle that was kept, so it must go back to the
		// start before the second read.
		x_fseek(f, 0, SEEK_SET);
		got = (int)x_fread(data, 1, (size_t)total + 1, f);
	}
	assertmsg(got == total, "bytes_read==total");
	x_fclose(f);
	// Both clamps keep the terminator inside the total + 1 bytes. With total 100 and got 101, got
	// becomes 100 and the zero replaces the extra byte.
	if (got > total)
		got = total;
	if (got < 0)
		got = 0;
	data[got] = 0;
	if (length)
		*length = got;
	return data;
}

// *checked starts at 1 and is changed only after an extraction. The null returns before that leave
// it at 1, so test the pointer before relying on the flag.
void *fileAllocOrExtract_dbg(const char *name, int *length, int *checked, const char *file, int line)
{
	if (checked)
		*checked = 1;
	if (!name || name[0] == '#')
		return fileAlloc_dbg(name, length, file, line);
	char where[260];
	const char *loc = fileIsAbsolutePath(name) ? name : fileLocateRead(name, where, sizeof(where));
	if (!loc || !is_pigged_path(loc))
		return fileAlloc_dbg(name, length, file, line);
	// An archive entry: extracted with its stored checksum checked.
	if (length)
		*length = 0;
	// The entry name is what follows the last colon, less one leading slash: ":/a/b.txt" becomes
	// "a/b.txt".
	const char *colon = strrchr(loc, ':');
	const char *entry = colon + 1;
	if (*entry == '/')
		entry++;
	FolderCache *fc = folder_cache; // read once: another thread may replace it
	FolderNode *node = FolderCacheQuery(fc, entry, 1, 1);
	if (node && node->needs_patching && fc->patch_hook) {
		PERFINFO_AUTO_START("patchCallback");
		fc->patch_hook(fc, node, entry, NULL, 0);
		PERFINFO_AUTO_STOP();
		// Each query is matched by an unlock. The first is released before asking again, since the
		// hook may have changed what the cache holds for this entry.
		FolderNodeUnlock();
		node = FolderCacheQuery(fc, entry, 1, 1);
	}
	// The fields are copied out before the unlock; afterwards node is only tested for null, never
	// read through.
	int location = node ? node->virtual_location : 0;
	int index = node ? node->file_index : -1;
	FolderNodeUnlock();
	if (!HK_CHECK(node, "node", NULL) || !HK_CHECK(location < 0, "node->virtual_location<0", NULL))
		return NULL;
	// Negative locations stand for archives, counted from -1: location -1 is archive 0 and -3 is
	// archive 2.
	HogFile *hog = PigSetGetHogFile(-1 - location);
	if (!HK_CHECK(hog, "hog_file", NULL) || index < 0)
		return NULL;
	// Guards against an index that no longer matches the archive, which would return the bytes of
	// another entry.
	if (!HK_CHECK(utils_stricmp(entry, hogFileGetFileName(hog, index)) == 0,
			"utils_stricmp(name, hogFileGetFileName(hog_file, file_index))==0", NULL))
		return NULL;
	uint32_t count = 0;
	bool crcOk = false;
	void *data = hogFileExtractEx(hog, index, &count, &crcOk, 0, 0, 0, 0);
	if (length)
		*length = data ? (int)count : 0;
	if (checked)
		*checked = crcOk ? 1 : 0;
	return data;
}

// The pause comes only between attempts: three tries make at most three loads and two sleeps. With
// tries at 0 or below nothing is loaded and the result is null.
void *fileAllocWithRetries_dbg(const char *name, int *length, int tries, const char *file, int line)
{
	for (int i = 0; i < tries; i++) {
		if (i)
			SLEEP_TIMED(1);
		void *data = fileAlloc_dbg(name, length, file, line);
		if (data)
			return data;
	}
	if (length)
		*length = 0;
	return NULL;
}

// The callback is called once before reading and again after each chunk; a zero answer cancels the
// load, which frees the buffer, closes the file and returns null.
void *fileAllocWithProgress_dbg(const char *name, int *length, const char *mode, FileLoadProgressCallback callback,
	const char *file, int line)
{
	if (length)
		*length = 0;
	char where[260];
	const char *loc = name ? fileLocateRead(name, where, sizeof(where)) : NULL;
	if (!loc)
		return NULL;
	int compressed = mode && strchr(mode, 'z') != NULL;
	int64_t total = fileSize(loc, 0);
	if (total < 0)
		return NULL;
	// The unpacked size is not known beforehand, so eleven times the stored size serves as a first
	// estimate. The totals given to the callback are therefore estimates too, and can grow during
	// the load.
	if (compressed)
		total *= 11;
	FileWrapper *f = x_fopen_dbg(loc, mode, file, line);
	if (!f)
		return NULL;
	char *mem = (char *)memTrackMalloc((size_t)total + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	assert(mem);
	if (callback && !callback(0, (int)total)) {
		memTrackFree(mem, MEMTRACK_BLOCK_ORDINARY);
		x_fclose(f);
		return NULL;
	}
	int64_t done = 0;
	for (;;) {
		int64_t chunk = 65536;
		// A plain file of 100000 bytes is read as 65536 and then 34464. For compressed data the
		// buffer grows by half whenever less than a full chunk of room remains: 11000 becomes
		// 16500, and the chunk is then limited to the room there is.
		if (total - done < chunk) {
			if (!compressed) {
				chunk = total - done;
			} else {
				total = total * 3 / 2;
				mem = (char *)memTrackRealloc(mem, (size_t)total + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
				if (total - done < chunk)
					chunk = total - done;
			}
		}
		// Reached with an empty plain file, which yields a buffer holding just the terminator.
		if (!compressed && chunk == 0)
			break;
		int64_t got = (int64_t)x_fread(mem + done, 1, (size_t)chunk, f);
		// A short read is an error for a plain file, whose size is known. For compressed data a
		// short read is normal, zero marks the end and a negative count is a failure.
		if (!compressed && got != chunk) {
			assert(!"Error reading from file, it's not as big as fileSize said it was!");
			memTrackFree(mem, MEMTRACK_BLOCK_ORDINARY);
			x_fclose(f);
			return NULL;
		}
		if (compressed && got < 0) {
			memTrackFree(mem, MEMTRACK_BLOCK_ORDINARY);
			x_fclose(f);
			return NULL;
		}
		if (compressed && got == 0)
			break;
		done += got;
		if (callback && !callback((int)done, (int)total)) {
			memTrackFree(mem, MEMTRACK_BLOCK_ORDINARY);
			x_fclose(f);
			return NULL;
		}
		if (!compressed && done == total)
			break;
	}
	if (!compressed)
		assertmsg(done == total, "bytes_read==total");
	x_fclose(f);
	// done never exceeds total and the buffer has total + 1 bytes, so the terminator fits.
	mem[done] = 0;
	if (length)
		*length = (int)done;
	return mem;
}

// Usable as the callback of fileAllocWithProgress_dbg; it returns 1 on every path, so it never
// cancels a load.
int fileLoadProgressPrint(int done, int total)
{
	// An empty file has no percentage, and this avoids dividing by zero.
	if (!total)
		return 1;
	char line[64];
	int n = quick_sprintf(line, sizeof(line), "%5.1lf%% ", 100.0 * done / total);
	// Widened to 64 bits because done * 10 would overflow an int above about 214 million bytes.
	// With 50 of 200 done, steps is 2 and the bar is "[##........]".
	int steps = (int)((int64_t)done * 10 / total);
	char bar[16];
	int b = 0;
	bar[b++] = '[';
	for (int i = 0; i < 10; i++)
		bar[b++] = i < steps ? '#' : '.';
	bar[b++] = ']';
	bar[b] = 0;
	n += b;
	char back[80];
	int k = 0;
	// One backspace for each character of the percentage and bar, so the next call overwrites them
	// in place; when done equals total a newline is printed instead.
	for (; k < n && k < (int)sizeof(back) - 1; k++)
		back[k] = '\b';
	back[k] = 0;
	printf_timed("%s%s%s", line, bar, done == total ? "\n" : back);
	return 1;
}

// Copies in a thread of its own, so that the caller can give up after the
// time-out (a slow or hung medium).
struct TempCopyJob {
	// The paths are held by value, because the thread may still need them after the caller's
	// strings are gone.
	char from[1040];
	char to[1040];
	volatile LONG done;
	volatile LONG ok;
};

static DWORD WINAPI tempCopyThread(void *param)
{
	TempCopyJob *job = (TempCopyJob *)param;
	// FALSE permits overwriting, which is needed because GetTempFileName has already created an
	// empty file under the target name.
	LONG ok = CopyFile_UTF8(job->from, job->to, FALSE) ? 1 : 0;
	InterlockedExchange(&job->ok, ok);
	InterlockedExchange(&job->done, 1);
	return 0;
}

void *fileAllocViaTempCopy(const char *name, int *length, int timeoutMs)
{
	if (length)
		*length = 0;
	if (!name)
		return NULL;
	// The temporary folder, not a drive root that may not be writable.
	char *tempDir = NULL, *tempName = NULL;
	estrStackCreate(&tempDir, 260);
	estrStackCreate(&tempName, 260);
	void *data = NULL;
	if (GetTempPath_UTF8(&tempDir) && GetTempFileName_UTF8(tempDir, "SPR", 0, &tempName)) {
		TempCopyJob *job = (TempCopyJob *)memTrackMalloc(sizeof(TempCopyJob), MEMTRACK_BLOCK_ORDINARY, __FILE__,
			__LINE__);
		memset(job, 0, sizeof(*job));
		quick_sprintf(job->from, sizeof(job->from), "%s", name);
		quick_sprintf(job->to, sizeof(job->to), "%s", tempName);
		HANDLE h = CreateThread(NULL, 0, tempCopyThread, job, 0, NULL);
		int finished = 0;
		if (h) {
			// A negative time-out waits without limit. Closing the handle afterwards does not stop
			// a thread that is still running.
			finished = WaitForSingleObject(h, timeoutMs < 0 ? INFINITE : (DWORD)timeoutMs) == WAIT_OBJECT_0;
			CloseHandle(h);
		}
		// The job's result is read only once the thread has ended; after a time-out the copy may
		// be incomplete and is not loaded.
		if (finished && job->ok)
			data = fileAlloc_dbg(tempName, length, __FILE__, __LINE__);
		DeleteFile_UTF8(tempName);
		// If the thread could not be created, nobody else uses the record and it is freed here as
		// well.
		if (finished || !h)
			memTrackFree(job, MEMTRACK_BLOCK_ORDINARY);
		// A copy still running keeps its job record (it writes into it).
	}
	estrDestroy(&tempName);
	estrDestroy(&tempDir);
	return data;
}

int fileGetEStringLine(char **estr, FileWrapper *f)
{
	estrClear(estr);
	if (!f)
		return 0;
	char buf[1025];
	int any = 0;
	// A long line arrives in pieces of up to 1024 characters, appended until one holds the
	// newline, which stays in the string. A last line without a newline still returns 1; the call
	// after it returns 0 with an empty string.
	while (x_fgets(buf, sizeof(buf), f)) {
		any = 1;
		estrAppend2(estr, buf);
		if (strchr(buf, '\n'))
			return 1;
	}
	return any;
}

// ---- Handle utilities ----------------------------------------------------------------------

void fileTick(void)
{
	pigFileWrapperTick();
}

void fileReleaseCachedData(FileWrapper *f)
{
	if (!f)
		return;
	switch (fileWrapperGetMode(f)) {
	case IO_PIG:
		pig_freeBuffer((PigFileHandle *)((FileWrapperHead *)f)->fptr);
		break;
	case IO_RAMCACHED:
		// Only a copy the handle owns is released; otherwise the cached data is left alone.
		if (fileRAMCachedHoldsOwnCopy(f))
			fileRAMCachedFreeCache(f);
		break;
	default:
		break;
	}
}

// The archive layer supplies the pointer for an archive entry; every other mode, and a null
// handle, goes to fileRealPointer.
void *fileWrapperBackingFile(FileWrapper *f)
{
	if (f && fileWrapperGetMode(f) == IO_PIG)
		return pig_getFILE((PigFileHandle *)((FileWrapperHead *)f)->fptr);
	return fileRealPointer(f);
}

void *fileWrapperBackingHandle(FileWrapper *f)
{
	if (f && fileWrapperGetMode(f) == IO_PIG)
		return pig_getHandle((PigFileHandle *)((FileWrapperHead *)f)->fptr);
	// Outside archive mode the wrapper itself is the answer, so the type behind the returned
	// pointer depends on the handle's mode.
	return f;
}
