// File questions without opening files: size, existence, folders,
// writable, last change, answered from the folder cache for data-relative
// names and from the file-watcher stat for absolute paths; the UTC listing
// wrappers and the counters. Declared in file.h; above the folder cache.
#include "file.h"

#include <string.h>
#include <windows.h>

#include "AtExit.h"
#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "GlobalConfig.h"
#include "MasterDiskLayout.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "fileWatch.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"
#include "piglib.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winfiletime.h"

// Answers questions about files from the first source that knows them: the master disk layout
// where a function consults it, an open of the remote file for "net:/veldane/" names, fwStat for
// absolute paths, and the folder cache for data-relative names. A cache query needs the data
// folders loaded and ends with FolderNodeUnlock, after the wanted fields are copied out of the
// node. The UTC listing wrappers share one buffer per thread: the find-first call stores the
// folder there and each later entry is joined to it. A listing must therefore go on in the thread
// that began it, before that thread begins another.
static void copyForward(const char *path, char *buf, int size)
{
	size_t n = strlen(path);
	// Cutting to size - 1 leaves room for the terminator, so size must be at least 1.
	if ((int)n >= size)
		n = (size_t)size - 1;
	for (size_t i = 0; i < n; i++)
		buf[i] = path[i] == '\\' ? '/' : path[i];
	buf[n] = 0;
}

// Each character may come from either spelling, so "Net:\veldane/" passes while "net:/Veldane/"
// does not. A shorter name is refused at its terminating zero, before anything behind it is read.
static int isRemoteName(const char *name)
{
	static const char a[] = "net:/veldane/", b[] = "NET:\\veldane\\";
	for (int i = 0; i < 13; i++)
		if (name[i] != a[i] && name[i] != b[i])
			return 0;
	return 1;
}

// fileDataDir is called for its side effect, the load of the data folders; the path it returns is
// not needed.
static void ensureDataDirs(void)
{
	if (!fileDataDirsLoaded())
		fileDataDir();
}

// The entry of the active master disk layout, or null.
static MasterDiskFileLocation *layoutEntry(const char *name)
{
	return gMasterDiskLayoutInited ? masterDiskLayoutFind(name) : NULL;
}

// The size of "#archive#entry" in its archive, or -1 (reported) when the
// archive or the entry does not exist.
static int dynamicEntrySize(const char *name)
{
	// "#a.hogg#x/y.txt" splits at the second '#' into the archive "a.hogg" and the entry
	// "x/y.txt".
	const char *second = strchr(name + 1, '#');
	char archive[260];
	size_t n = second ? (size_t)(second - (name + 1)) : 0;
	PigFileDescriptor desc;
	// Zeroing first lets a null parent_hog stand for every failure below: without a second '#', or
	// with an archive name of 260 bytes or more, the lookup is skipped and the field stays null.
	memset(&desc, 0, sizeof(desc));
	if (second && n < sizeof(archive)) {
		memcpy(archive, name + 1, n);
		archive[n] = 0;
		PigSetGetDynamicFileDescriptor(&desc, archive, second + 1);
	}
	if (!desc.parent_hog) {
		Errorf(1, __FILE__, __LINE__, "fileSize() called on a file in a dynamic hogg which does not exist : %s", name);
		return -1;
	}
	int size = (int)desc.size;
	// The descriptor may hold a reference on its archive. It is given back only when it does, and
	// after the size has been copied.
	if (pigDescOwnsReference(&desc))
		hogFileDestroy(desc.parent_hog, 1);
	return size;
}

static int isRegular(const struct _stat64 *st)
{
	return (st->st_mode & _S_IFMT) == _S_IFREG;
}

static int64_t remoteSize(const char *name)
{
	FileWrapper *f = x_fopen(name, "rb");
	if (!f)
		return -1;
	x_fseek(f, 0, SEEK_END);
	int64_t size = x_ftell(f);
	x_fclose(f);
	return size;
}

// Tries the layout, the remote name, the "#archive#entry" form, the absolute path and last the
// folder cache. For a remote or absolute file a size of 2147483648 or more gives -1, because the
// result is an int.
int fileSize(const char *name, int update)
{
	if (!name)
		return -1;
	if (gMasterDiskLayoutInited) {
		MasterDiskFileLocation *loc = masterDiskLayoutFind(name);
		if (loc)
			return loc->node.size;
		printf_timed("Warning, file not in master disk layout %s\n", name);
	}
	if (isRemoteName(name)) {
		int64_t size = remoteSize(name);
		// A size that does not fit the result is no size: fileSize64 has it.
		if (size > 0x7FFFFFFF)
			return -1;
		return (int)size;
	}
	if (name[0] == '#' && is_pigged_path(name))
		return dynamicEntrySize(name);
	// Only the form with a leading '#' has a size here; any other pigged path fails the assert.
	if (is_pigged_path(name))
		assert(!is_pigged_path(name));
	if (fileIsAbsolutePath(name)) {
		struct _stat64 st;
		if (fwStat(name, &st) != 0 || !isRegular(&st))
			return -1;
		return st.st_size > 0x7FFFFFFF ? -1 : (int)st.st_size;
	}
	ensureDataDirs();
	FolderNode *node = FolderCacheQuery(folder_cache, name, update, 1);
	int size = -1;
	if (node)
		size = node->size < 0 ? -1 : (int)node->size;
	// The unlock runs whether or not a node was found. The size was copied before it, because the
	// node must not be read afterwards.
	FolderNodeUnlock();
	return size;
}

int64_t fileSize64(const char *name)
{
	if (!name)
		return -1;
	MasterDiskFileLocation *loc = layoutEntry(name);
	// A layout entry of size 0 does not settle the answer; the file itself is asked then. A
	// data-relative name is looked up at its write location and not in the folder cache.
	if (loc && loc->node.size)
		return loc->node.size;
	if (isRemoteName(name))
		return remoteSize(name);
	char where[260];
	const char *path = name;
	if (!fileIsAbsolutePath(name))
		path = fileLocateWrite(name, where, sizeof(where));
	struct _stat64 st;
	if (fwStat(path, &st) != 0 || !isRegular(&st))
		return -1;
	return st.st_size;
}

int fileExistsEx(const char *name, int update)
{
	if (!name || !name[0])
		return 0;
	if (layoutEntry(name))
		return 1;
	if (isRemoteName(name)) {
		FileWrapper *f = x_fopen(name, "rb");
		if (f)
			x_fclose(f);
		return f != NULL;
	}
	// Folders do not count as files in either branch: the cache node must not be a directory, and
	// the stat must show a regular file.
	if (!fileIsAbsolutePath(name)) {
		ensureDataDirs();
		FolderNode *node = FolderCacheQuery(folder_cache, name, update, 1);
		int yes = node && !node->is_dir;
		FolderNodeUnlock();
		return yes;
	}
	struct _stat64 st;
	return fwStat(name, &st) == 0 && isRegular(&st);
}

int fileExistsW(const wchar_t *path)
{
	if (!path)
		return 0;
	char utf8[1040];
	if (!WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof(utf8), NULL, NULL))
		return 0;
	if (fileExistsEx(utf8, 1))
		return 1;
	// Asked when the UTF-8 route says no, for instance for a path too long for fwStat, which
	// refuses 260 bytes and more.
	struct _stat64 st;
	return _wstat64(path, &st) == 0 && isRegular(&st);
}

int dirExists(const char *path)
{
	if (!path || !path[0])
		return 0;
	char buf[1000];
	size_t n = strlen(path);
	if (n >= sizeof(buf))
		n = sizeof(buf) - 1;
	memcpy(buf, path, n);
	buf[n] = 0;
	// c:/ keeps its slash, c:/game/ tests c:/game.
	if (n > 2 && (buf[n - 1] == '/' || buf[n - 1] == '\\') && buf[n - 2] != ':')
		buf[n - 1] = 0;
	// Before the folders are listed this must go to fwStat: fileAddDataDir asks here during the
	// load itself, when there is no list to query yet.
	if (!fileDataDirsLoaded() || fileIsAbsolutePath(buf)) {
		struct _stat64 st;
		return fwStat(buf, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
	}
	FolderNode *node = FolderCacheQuery(folder_cache, buf, 1, 1);
	int yes = node && node->is_dir;
	FolderNodeUnlock();
	return yes;
}

// The first root that is a prefix of path, ignoring case, fixes the remainder, which is then tried
// under every root in turn. With roots "c:/game/" and "d:/game/", "C:/game/maps" tests
// "c:/game/maps" and then "d:/game/maps". The roots array must end with a null pointer.
int dirExistsUnderAnyRoot(const char *path, const char *const *roots)
{
	if (!path || !roots)
		return 0;
	const char *rest = NULL;
	for (int i = 0; roots[i]; i++) {
		size_t n = strlen(roots[i]);
		if (!fast_strnicmp(path, roots[i], n)) {
			rest = path + n;
			break;
		}
	}
	if (!rest)
		return 0;
	for (int i = 0; roots[i]; i++) {
		char joined[1000];
		quick_sprintf(joined, sizeof(joined), "%s%s", roots[i], rest);
		if (dirExists(joined))
			return 1;
	}
	return 0;
}

int fileIsReadOnly(const char *name)
{
	if (!name)
		return 0;
	if (layoutEntry(name))
		return 1;
	if (fileIsAbsolutePath(name)) {
		struct _stat64 st;
		// 0x80 is the owner's write bit. A file that does not exist counts as not read-only.
		return fwStat(name, &st) == 0 && !(st.st_mode & 0x80);
	}
	ensureDataDirs();
	FolderNode *node = FolderCacheQuery(folder_cache, name, 0, 1);
	int yes = node && !node->writeable;
	FolderNodeUnlock();
	return yes;
}

static int s_readOnlyDisagreements;

// The disk decides the result; the cache's answer is returned only when the stat fails.
int fileIsReadOnlyChecked(const char *name)
{
	int cache = fileIsReadOnly(name);
	char where[260];
	fileLocateWrite(name, where, sizeof(where));
	struct _stat64 st;
	if (fwStat(where, &st) != 0)
		return cache;
	int disk = !(st.st_mode & 0x80);
	if (disk != cache) {
		cache = fileIsReadOnly(name);
		// The cache is asked a second time, since it may have caught up in between. Only a
		// repeated disagreement counts: the first nine, over all files together, stay silent and
		// every one from the tenth on is reported.
		if (disk != cache && ++s_readOnlyDisagreements >= 10)
			Errorf(1, __FILE__, __LINE__,
				"%s: the folder cache repeatedly reported the wrong writable state (disk:%d cache:%d)", name, disk,
				cache);
	}
	return disk;
}

int fileNeedsPatching(const char *name)
{
	FolderNode *node = FolderCacheQuery(folder_cache, name, 1, 1);
	int yes = 0;
	if (node)
		yes = node->needs_patching;
	FolderNodeUnlock();
	// After the unlock the pointer is only tested against null, never followed.
	if (!node) {
		ErrorDetailsf("fileNeedsPatching: Couldn't find node for \"%s\"", name ? name : "");
		devassert(node);
	}
	return yes;
}

uint64_t fileGetFreeDiskSpace(const char *path)
{
	char dir[260];
	copyForward(path ? path : "", dir, sizeof(dir));
	char *slash = strrchr(dir, '/');
	// Keeps the slash: "c:/game/a.txt" asks about "c:/game/". A name without a slash is passed
	// whole.
	if (slash)
		slash[1] = 0;
	ULARGE_INTEGER freeToCaller, total, totalFree;
	if (!GetDiskFreeSpaceEx_UTF8(dir, &freeToCaller, &total, &totalFree))
		return 0;
	return freeToCaller.QuadPart;
}

// ---- Times -------------------------------------------------------------------------

static void **s_lastChangedCallbacks;
static void **s_pathCallbacks;

// Adding a callback twice keeps one entry. fileLastChanged asks them in the order they were added
// and stops at the first nonzero time.
void fileAddLastChangedCallback(FileLastChangedCallback callback)
{
	for (int i = 0; i < eaSize(&s_lastChangedCallbacks); i++)
		if (s_lastChangedCallbacks[i] == (void *)callback)
			return;
	eaPush(&s_lastChangedCallbacks, (void *)callback);
}

void fileAddPathCallback(FilePathCallback callback)
{
	for (int i = 0; i < eaSize(&s_pathCallbacks); i++)
		if (s_pathCallbacks[i] == (void *)callback)
			return;
	eaPush(&s_pathCallbacks, (void *)callback);
}

int fileCallPathCallbacks(int value)
{
	for (int i = 0; i < eaSize(&s_pathCallbacks); i++) {
		int r = ((FilePathCallback)s_pathCallbacks[i])(value);
		if (r)
			return r;
	}
	return 0;
}

int64_t fileLastChanged(const char *name, int update)
{
	if (!name)
		return 0;
	if (MasterDiskFileLocation *loc = layoutEntry(name))
		return loc->node.timestamp;
	ensureDataDirs();
	char path[260];
	copyForward(name, path, sizeof(path));
	if (is_pigged_path(path)) {
		printf_timed("Pigged file passed to fileLastChanged, need to implement support for this\n");
		return 0;
	}
	char rel[260];
	fileRelativePath(path, rel, sizeof(rel));
	if (fileIsAbsolutePath(rel)) {
		struct _stat64 st;
		return fwStat(rel, &st) == 0 ? st.st_mtime : 0;
	}
	FolderNode *node = FolderCacheQuery(folder_cache, rel, update, 1);
	int64_t t = node ? node->timestamp : 0;
	FolderNodeUnlock();
	// The callbacks are a fallback for names the cache has no node for; a node whose timestamp is
	// 0 still ends the search with 0.
	if (node)
		return t;
	for (int i = 0; i < eaSize(&s_lastChangedCallbacks); i++) {
		int64_t r = ((FileLastChangedCallback)s_lastChangedCallbacks[i])(rel);
		if (r)
			return r;
	}
	return 0;
}

int64_t fileLastChangedAbsolute(const char *refname)
{
	assert(fileIsAbsolutePath(refname));
	struct _stat64 st;
	return fwStat(refname, &st) == 0 ? st.st_mtime : 0;
}

int64_t fileLastChangedUTC(const char *path)
{
	if (!path || !path[0])
		return 0;
	// Asking only for attributes and sharing everything lets this open a file others have in use;
	// the backup flag is what lets it open a folder.
	HANDLE h = CreateFile_UTF8(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	FILETIME written;
	BOOL ok = GetFileTime(h, NULL, NULL, &written);
	CloseHandle(h);
	if (!ok)
		return 0;
	ULARGE_INTEGER t;
	t.LowPart = written.dwLowDateTime;
	t.HighPart = written.dwHighDateTime;
	// 100 ns ticks since 1601 to seconds since 1970.
	return (int64_t)(t.QuadPart / 10000000ull) - 11644473600ll;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
uint32_t fileLastChangedSS2000(const char *refname)
{
	return timeGetSecondsSince2000FromTimeT(fileLastChanged(refname, 1));
}

// Reads the time from the disk at the write location, where fileLastChangedSS2000 goes through
// fileLastChanged and so can answer from the cache.
uint32_t fileLastChangedOnDiskSS2000(const char *name)
{
	char where[260];
	fileLocateWrite(name, where, sizeof(where));
	return timeGetSecondsSince2000FromTimeT(fileLastChangedUTC(where));
}

// Asks whether b is newer than a: times 100 and 150 give 50, so true. A missing file counts as
// time 0 and is older than any file dated after 1970.
int fileNewer(const char *a, const char *b)
{
	return fileLastChanged(b, 0) - fileLastChanged(a, 0) > 0;
}

int fileNewerOrSame(const char *a, const char *b)
{
	return fileLastChanged(b, 0) - fileLastChanged(a, 0) >= 0;
}

int fileNewerAbsolute(const char *a, const char *b)
{
	return fileLastChangedAbsolute(b) - fileLastChangedAbsolute(a) > 0;
}

// ---- Counters ------------------------------------------------------------------------

void fileGetStats(FileStats *out)
{
	if (out)
		*out = g_fileStats;
}

void fileGetAndResetStats(FileStats *out)
{
	fileGetStats(out);
	memset(&g_fileStats, 0, sizeof(g_fileStats));
}

// ---- Editing ------------------------------------------------------------------------

int productionEditAllowed(void)
{
	return gGlobalConfig.UserContent != 0;
}

int fileServerDataAvailable(void)
{
	static int s_serverFolder = -1;
	if (isDevelopmentMode())
		return 1;
	if (s_serverFolder < 0) {
		// Before the load, dirExists would test "server" against the file system instead of the
		// data folders, and that answer would be kept for good.
		assert(fileDataDirsLoaded());
		s_serverFolder = dirExists("server");
	}
	return s_serverFolder;
}

// ---- Per-thread path buffer and listings with UTC times ---------------------------------

#define FILE_THREAD_PATH_BYTES 520
// The buffer is two halves of 260 bytes: the listing's folder first, then the full path of the
// entry being looked up.
#define FILE_THREAD_DIR_BYTES 260

typedef struct FileThreadPaths {
	char *buffer; // FILE_THREAD_PATH_BYTES, made on first use
} FileThreadPaths;

static volatile int32_t s_tlsPathsGuard;
static uint32_t tls_paths_index = THREADLOCAL_INVALID;

// The thread ends: its buffer goes.
static void fileThreadPathsFree(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	FileThreadPaths *paths = (FileThreadPaths *)tlsValue;
	if (!paths)
		return;
	threadLocalSet(tls_paths_index, NULL);
	memTrackFree(paths->buffer, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(paths, MEMTRACK_BLOCK_ORDINARY);
}

char *fileThreadPathBuffer(void)
{
	// The guard lets one thread allocate the index, which all threads then share; each thread
	// stores its own FileThreadPaths under it.
	if (onceGuardBegin(&s_tlsPathsGuard)) {
		tls_paths_index = threadLocalAlloc();
		if (tls_paths_index != THREADLOCAL_INVALID)
			atExitRegister(fileThreadPathsFree, NULL, (int)tls_paths_index);
		onceGuardEnd(&s_tlsPathsGuard);
	}
	if (!HK_CHECK(tls_paths_index != THREADLOCAL_INVALID, "tls_paths_index != ((DWORD)0xFFFFFFFF)", NULL))
		return NULL;
	FileThreadPaths *paths = (FileThreadPaths *)threadLocalGet(tls_paths_index);
	if (!paths) {
		// A null value with an error set is a failed lookup, not a new thread.
		HK_CHECK(VeldaneGetLastError() == 0, "VeldaneGetLastError() == 0", NULL);
		paths = (FileThreadPaths *)memTrackCalloc(1, sizeof(FileThreadPaths), MEMTRACK_BLOCK_ORDINARY, __FILE__,
			__LINE__);
		int tls_success = threadLocalSet(tls_paths_index, paths); // also arms the thread's exit
		HK_CHECK(tls_success, "tls_success", NULL);
	}
	if (!paths->buffer)
		paths->buffer =
			(char *)memTrackCalloc(1, FILE_THREAD_PATH_BYTES, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return paths->buffer;
}

// The pattern's folder, through its last slash, for the entries to come.
static void listingRememberFolder(const char *pattern)
{
	char *buf = fileThreadPathBuffer();
	if (!buf)
		return;
	size_t n = 0;
	for (size_t i = 0; pattern[i]; i++)
		if (pattern[i] == '/' || pattern[i] == '\\')
			n = i + 1;
	if (n >= FILE_THREAD_DIR_BYTES)
		n = FILE_THREAD_DIR_BYTES - 1;
	memcpy(buf, pattern, n);
	buf[n] = 0;
}

// The listing gives bare names, so each is joined to the remembered folder before its UTC times
// are read. If that fails, the record keeps the times the listing gave. It is a template because
// the three record types differ.
template <typename Record> static void listingFixTimes(Record *data)
{
	char *buf = fileThreadPathBuffer();
	if (!buf)
		return;
	char *full = buf + FILE_THREAD_DIR_BYTES;
	quick_sprintf(full, FILE_THREAD_PATH_BYTES - FILE_THREAD_DIR_BYTES, "%s%s", buf, data->name);
	VeldaneStat32i64 st;
	if (veldane_stat32i64_utc(full, &st) != 0)
		return;
	data->time_create = st.st_ctime;
	data->time_access = st.st_atime;
	data->time_write = st.st_mtime;
}

intptr_t _findfirst32i64_utc(const char *pattern, struct _finddata32i64_t *data)
{
	intptr_t h = _findfirst32i64_UTF8(pattern, data);
	if (h == -1)
		return h;
	listingRememberFolder(pattern);
	listingFixTimes(data);
	return h;
}

int _findnext32i64_utc(intptr_t handle, struct _finddata32i64_t *data)
{
	int r = _findnext32i64_UTF8(handle, data);
	// At the end of the listing the result is -1 and the record holds no new entry, so its times
	// are left alone.
	if (r != -1)
		listingFixTimes(data);
	return r;
}

intptr_t _findfirst32_utc(const char *pattern, struct _finddata32_t *data)
{
	intptr_t h = _findfirst32_UTF8(pattern, data);
	if (h == -1)
		return h;
	listingRememberFolder(pattern);
	listingFixTimes(data);
	return h;
}

int _findnext32_utc(intptr_t handle, struct _finddata32_t *data)
{
	int r = _findnext32_UTF8(handle, data);
	if (r != -1)
		listingFixTimes(data);
	return r;
}

intptr_t _findfirst64i32_utc(const char *pattern, struct _finddata64i32_t *data)
{
	intptr_t h = _findfirst64i32_UTF8(pattern, data);
	if (h == -1)
		return h;
	listingRememberFolder(pattern);
	listingFixTimes(data);
	return h;
}

int _findnext64i32_utc(intptr_t handle, struct _finddata64i32_t *data)
{
	int r = _findnext64i32_UTF8(handle, data);
	if (r != -1)
		listingFixTimes(data);
	return r;
}
