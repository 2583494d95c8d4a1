// Path resolution: data-relative names, namespaces, the read and write
// locations of data files and compiled ".bin" files, path comparison.
// Declared in file.h; sits above the folder cache and the data directories.
#include "file.h"

#include <string.h>

#include "FolderCache.h"
#include "FolderCacheNode.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"

// Truncating copy that ends dst with a zero whenever size is positive; a null src gives an empty
// string. With size 4, "hello" becomes "hel".
static void copyBounded(char *dst, int size, const char *src)
{
	if (!dst || size <= 0)
		return;
	size_t n = src ? strlen(src) : 0;
	if ((int)n >= size)
		n = (size_t)size - 1;
	if (n)
		memmove(dst, src, n);
	dst[n] = 0;
}

static void dropLeadingSlashes(char *buf)
{
	size_t skip = strspn(buf, "/\\");
	if (skip)
		memmove(buf, buf + skip, strlen(buf + skip) + 1);
}

static const char *skipOneSlash(const char *p)
{
	return (*p == '/' || *p == '\\') ? p + 1 : p;
}

// A relative path counts as inside without a look at the directories; an absolute one must begin,
// ignoring case, with one of them.
int fileIsInDataDir(const char *path)
{
	if (!fileIsAbsolutePath(path))
		return 1;
	char ***dirs = fileGetDataDirs();
	for (int i = eaSize(dirs) - 1; i >= 0; i--) {
		const char *d = (*dirs)[i];
		if (!fast_strnicmp(path, d, strlen(d)))
			return 1;
	}
	return 0;
}

// With data directory "C:/data", "C:\data\bin\a.bin" first gets forward slashes, then loses the
// prefix and the slash after it, and ends as "bin/a.bin". An absolute path under no data directory
// stays absolute, so callers have to test the result again.
char *fileRelativePath(const char *path, char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	copyBounded(buf, size, path);
	for (char *p = buf; *p; p++)
		if (*p == '\\')
			*p = '/';
	if (fileAllPathsAbsolute())
		return buf;
	if (fileIsAbsolutePath(buf)) {
		char ***dirs = fileGetDataDirs();
		for (int i = eaSize(dirs) - 1; i >= 0; i--) {
			const char *d = (*dirs)[i];
			size_t n = strlen(d);
			// A directory ending in "localdata" is passed over, so a file under it keeps its
			// absolute path unless another directory's prefix matches too.
			if (n >= 9 && !fast_stricmp(d + n - 9, "localdata"))
				continue;
			if (n && !fast_strnicmp(buf, d, n)) {
				memmove(buf, buf + n, strlen(buf + n) + 1);
				dropLeadingSlashes(buf);
				break;
			}
		}
	} else {
		dropLeadingSlashes(buf);
	}
	// ".pigg:/" is seven characters, so "piggs/a.pigg:/tex/b.txt" is cut down to the entry name
	// "tex/b.txt".
	char *pigg = strFindNoCase(buf, ".pigg:/");
	if (pigg)
		memmove(buf, pigg + 7, strlen(pigg + 7) + 1);
	return buf;
}

// Accepts two spellings: "foo:/a.txt" and "ns/foo/a.txt" both give ns "foo" and rest "/a.txt". The
// separator stays at the front of rest. Either output may be null when just the yes or no is
// needed.
int fileGetNameSpacePath_s(const char *path, char *ns, int nsSize, char *rest, int restSize)
{
	// Outputs are emptied before the tests, so a 0 return leaves empty strings and not old
	// contents.
	if (ns && nsSize > 0)
		ns[0] = 0;
	if (rest && restSize > 0)
		rest[0] = 0;
	if (!path || !path[0])
		return 0;
	const char *k = strchr(path, ':');
	// A colon at index 1 follows a drive letter, as in "c:/a.txt", and one at index 0 has no name
	// before it; neither marks a namespace.
	if (k && (k == path || k == path + 1))
		return 0;
	if (k && !fast_strnicmp(path, "net:", 4))
		return 0;
	if (!k || (k[1] != '/' && k[1] != '\\')) {
		if (fast_strnicmp(path, "ns/", 3) != 0)
			return 0;
		const char *name = path + 3;
		const char *sep = strpbrk(name, "/\\");
		if (!sep)
			return 0;
		if (ns && nsSize > 0) {
			int n = (int)(sep - name);
			if (n >= nsSize)
				n = nsSize - 1;
			memcpy(ns, name, (size_t)n);
			ns[n] = 0;
		}
		copyBounded(rest, restSize, sep);
		return 1;
	}
	if (ns && nsSize > 0) {
		int n = (int)(k - path);
		if (n >= nsSize)
			n = nsSize - 1;
		memcpy(ns, path, (size_t)n);
		ns[n] = 0;
	}
	copyBounded(rest, restSize, k + 1);
	return 1;
}

char *fileMakeNameSpacePath(const char *path, const char *ns, char *buf, int size)
{
	// The two asserts keep a path from being wrapped twice: it must be relative and carry no
	// namespace yet.
	assert(!fileIsAbsolutePath(path));
	assert(!fileGetNameSpacePath_s(path, ((char *)0), 0, ((char *)0), 0));
	quick_sprintf(buf, size, "ns/%s/%s", ns, path);
	return buf;
}

// A namespaced name in its "ns/<name>/<rest>" form, into out.
static void fileCanonicalNameSpace(const char *path, char *out, int size)
{
	// rest still begins with its separator; without skipOneSlash the result would be
	// "ns/foo//a.txt".
	char ns[260], rest[260];
	if (fileGetNameSpacePath_s(path, ns, sizeof(ns), rest, sizeof(rest)))
		quick_sprintf(out, size, "ns/%s/%s", ns, skipOneSlash(rest));
	else
		copyBounded(out, size, path);
}

char *fileLocateReadSized(const char *path, char *buf, int size, int *fileSizeOut)
{
	if (fileSizeOut)
		*fileSizeOut = -1;
	if (!fileDataDirsLoaded() && !fileAllPathsAbsolute())
		fileDataDir();
	if (!path || !path[0] || !buf || size <= 0)
		return NULL;
	char name[260];
	fileCanonicalNameSpace(path, name, sizeof(name));
	if (fileIsAbsolutePath(name) && !fileAllPathsAbsolute() && !gMasterDiskLayoutInited) {
		char rel[260];
		fileRelativePath(name, rel, sizeof(rel));
		copyBounded(name, sizeof(name), rel);
	}
	// A name still absolute here is returned as it stands, with no existence check, and
	// *fileSizeOut stays -1.
	if (fileIsAbsolutePath(name)) {
		copyBounded(buf, size, name);
		return buf;
	}
	// The process's cache read once: another thread may replace it (the
	// node lock held from the query keeps this one alive).
	FolderCache *fc = folder_cache;
	FolderNode *node = FolderCacheQuery(fc, name, 0, 1);
	char *result = NULL;
	if (node) {
		// Path and size are read out before FolderNodeUnlock; the node must not be touched after
		// it. The unlock also runs when the query finds nothing.
		result = FolderCacheGetRealPath(fc, node, buf, size);
		if (fileSizeOut)
			*fileSizeOut = node->size < 0 ? -1 : (int)node->size;
	}
	FolderNodeUnlock();
	return result;
}

char *fileLocateRead(const char *path, char *buf, int size)
{
	return fileLocateReadSized(path, buf, size, NULL);
}

char *fileLocateWrite(const char *path, char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	if (!path || !path[0]) {
		devassertmsg(0, "Empty filename passed to fileLocateWrite");
		buf[0] = 0;
		return buf;
	}
	char name[260];
	fileCanonicalNameSpace(path, name, sizeof(name));
	// An archive's real path ("<archive>:/<entry>") is written where its
	// entry would lie on disk, never into the archive.
	if (name[0] != '#' && is_pigged_path(name) && !fileAllPathsAbsolute()) {
		const char *entry = strrchr(name, ':') + 1;
		while (*entry == '/' || *entry == '\\')
			entry++;
		char rel[260];
		copyBounded(rel, sizeof(rel), entry);
		copyBounded(name, sizeof(name), rel);
	}
	char found[260];
	if (fileLocateRead(name, found, sizeof(found))) {
		// A file already on disk is written where it was found. One found inside an archive needs
		// a separate write path, asked of the folder cache below.
		if (!is_pigged_path(found)) {
			copyBounded(buf, size, found);
			return buf;
		}
		FolderCache *fc = folder_cache;
		FolderNode *node = FolderCacheQuery(fc, name, 1, 1);
		assert(node);
		char *w = node ? FolderCacheGetRealWritePath(fc, node, buf, size) : NULL;
		// A missing write path asserts in these three modes. In another mode the function goes on
		// to build a path under the data directory.
		if (!w) {
			FolderCacheMode m = FolderCacheGetMode();
			if (m == FOLDER_CACHE_MODE_ARCHIVES_OVERRIDE_FS || m == FOLDER_CACHE_MODE_DEVELOPMENT ||
				m == FOLDER_CACHE_MODE_FS_ONLY)
				assert(0);
		}
		FolderNodeUnlock();
		if (w)
			return buf;
	}
	if (fileIsAbsolutePath(name)) {
		copyBounded(buf, size, name);
		return buf;
	}
	quick_sprintf(buf, size, "%s/%s", fileDataDir(), skipOneSlash(name));
	return buf;
}

static int startsWithTempPrefix(const char *path)
{
	return !fast_strnicmp(path, "c:\\temp", 7) || !fast_strnicmp(path, "c:/temp", 7) ||
		!fast_strnicmp(path, fileTempDir(), strlen(fileTempDir()));
}

// In development mode a hit whose path contains "core" anywhere is set aside, and the file of that
// name under fileDataDir() is used if it exists. When that one is missing too, the result is NULL
// although buf holds the path tried.
char *fileLocateReadBin_s(const char *path, char *buf, int size)
{
	assert(buf);
	if (!buf || size <= 0 || !path)
		return NULL;
	// Absolute paths are expected under a temp directory. They resolve through fileLocateWrite, so
	// a result here does not mean that the file exists.
	if (fileIsAbsolutePath(path)) {
		assert(startsWithTempPrefix(path));
		return fileLocateWrite(path, buf, size);
	}
	if (!isDevelopmentMode())
		return fileLocateRead(path, buf, size);
	char found[260];
	if (fileLocateRead(path, found, sizeof(found)) && !strFindNoCase(found, "core")) {
		copyBounded(buf, size, found);
		return buf;
	}
	char ns[260], rest[260];
	if (fileGetNameSpacePath_s(path, ns, sizeof(ns), rest, sizeof(rest)))
		quick_sprintf(buf, size, "%s/ns/%s/%s", fileDataDir(), ns, skipOneSlash(rest));
	else
		quick_sprintf(buf, size, "%s/%s", fileDataDir(), skipOneSlash(path));
	return fileExistsEx(buf, 0) ? buf : NULL;
}

// While nonzero, fileLocateWriteBin_s takes absolute paths outside the temp directories; the read
// side keeps its assert.
static int s_allowAbsoluteBin;

int fileSetAllowAbsoluteBinPaths(int flag)
{
	int old = s_allowAbsoluteBin;
	s_allowAbsoluteBin = flag;
	return old;
}

char *fileLocateWriteBin_s(const char *path, char *buf, int size)
{
	assert(buf);
	if (!buf || size <= 0 || !path)
		return buf;
	if (fileIsAbsolutePath(path)) {
		if (!s_allowAbsoluteBin)
			assert(startsWithTempPrefix(path));
		return fileLocateWrite(path, buf, size);
	}
	// fileLocateWrite would follow an existing file to the directory it was found in; in
	// development mode a name without a namespace goes straight under fileDataDir() instead.
	if (isDevelopmentMode() && !fileGetNameSpacePath_s(path, NULL, 0, NULL, 0)) {
		quick_sprintf(buf, size, "%s/%s", fileDataDir(), skipOneSlash(path));
		return buf;
	}
	return fileLocateWrite(path, buf, size);
}

// ---- Namespace names ----------------------------------------------------------------

static char **s_nameSpaceNames;
static int s_nameSpaceNamesLoaded;

static void nameSpaceScan(const char *dir, int *count)
{
	char **names = fileScanDirRecurseNames(dir, 0x01 | 0x20);
	for (int i = 0; i < eaSize(&names); i++) {
		const char *n = names[i];
		size_t len = strlen(n);
		// ".namespace" is ten characters: "foo.namespace" has 13, is cut at index 3 and adds
		// "foo". A bare ".namespace" has no name left and is skipped.
		if (n[0] == '_' || len <= 10 || fast_stricmp(n + len - 10, ".namespace") != 0)
			continue;
		char base[260];
		copyBounded(base, sizeof(base), n);
		base[len - 10] = 0;
		eaPush(&s_nameSpaceNames, (char *)allocAddString_dbg(base, 0, 0, 0, __FILE__, __LINE__));
		(*count)++;
	}
	fileScanDirFreeNames(names);
}

char **fileNameSpaceNames(void)
{
	// A filled list is kept for later calls, but an empty one is scanned for again each time. The
	// array returned is the shared one, not a copy.
	if (!s_nameSpaceNamesLoaded || eaSize(&s_nameSpaceNames) == 0) {
		s_nameSpaceNamesLoaded = 1;
		printf_timed("Loading Name Space Names...");
		eaSetSize(&s_nameSpaceNames, 0);
		char dir[300];
		quick_sprintf(dir, sizeof(dir), "%s/%s", fileDataDir(), "ns");
		int count = 0;
		nameSpaceScan(dir, &count);
		printf_timed("done. (%d total)\n", count);
	}
	return s_nameSpaceNames;
}

void fileNameSpaceNamesResetForTest(void)
{
	eaSetSize(&s_nameSpaceNames, 0);
	s_nameSpaceNamesLoaded = 0;
}

// ---- Comparison -----------------------------------------------------------------------

char *pathNormalizeForCompare(const char *path, char *buf)
{
	// buf needs strlen(path) + 1 bytes. The result may be buf + 1, so use the returned pointer:
	// "/Data\a" yields "DATA/A".
	size_t i = 0;
	for (; path[i]; i++) {
		char c = path[i];
		if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
		else if (c == '\\')
			c = '/';
		buf[i] = c;
	}
	buf[i] = 0;
	return buf[0] == '/' ? buf + 1 : buf;
}

char *pathCopyForwardSlashes(const char *path, char *buf)
{
	size_t i = 0;
	for (; path[i]; i++)
		buf[i] = path[i] == '\\' ? '/' : path[i];
	buf[i] = 0;
	return buf[0] == '/' ? buf + 1 : buf;
}

// Folding to upper case fixes the sort order: '_' (0x5F) comes after the letters, which end at 'Z'
// (0x5A). A list sorted with lower-case folding would not match it.
int filePathCompare(const char *a, const char *b)
{
	if (!a)
		return -1;
	if (!b)
		return 1;
	for (;; a++, b++) {
		unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
		if (ca >= 'a' && ca <= 'z')
			ca = (unsigned char)(ca - 'a' + 'A');
		else if (ca == '\\')
			ca = '/';
		if (cb >= 'a' && cb <= 'z')
			cb = (unsigned char)(cb - 'a' + 'A');
		else if (cb == '\\')
			cb = '/';
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			return 0;
	}
}

// Zero means that path starts with prefix, as in a compare function. A shorter path ends the loop
// at its own zero byte: "data" against "data/" returns -1.
int filePathStartsWith(const char *path, const char *prefix)
{
	for (; *prefix; path++, prefix++) {
		unsigned char ca = (unsigned char)*path, cb = (unsigned char)*prefix;
		if (ca >= 'a' && ca <= 'z')
			ca = (unsigned char)(ca - 'a' + 'A');
		else if (ca == '\\')
			ca = '/';
		if (cb >= 'a' && cb <= 'z')
			cb = (unsigned char)(cb - 'a' + 'A');
		else if (cb == '\\')
			cb = '/';
		if (ca != cb)
			return ca < cb ? -1 : 1;
	}
	return 0;
}
