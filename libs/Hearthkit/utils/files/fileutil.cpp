// Path, file-name and wildcard functions; creating the directories that lead
// to a file.
#include "fileutil.h"

#include <errno.h>
#include <string.h>

#include <windows.h>

#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "stringutil.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "utils.h"

#include <shlobj.h> // after the headers that name a parameter "small"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

static inline bool isSlash(char c)
{
	return c == '/' || c == '\\';
}

static inline char foldChar(char c)
{
	return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
}

int pathCharsEqual(char a, char b)
{
	if (a == b)
		return 1;
	if (isSlash(a) && isSlash(b))
		return 1;
	return foldChar(a) == foldChar(b);
}

// ---- Slashes ------------------------------------------------------------------------------

char *pathForwardSlashes(char *path)
{
	if (!path)
		return nullptr;
	for (char *p = path; *p; p++)
		if (*p == '\\')
			*p = '/';
	if (!path[0] || !path[1])
		return path;
	// From the third byte on, drop a '/' that follows a '/'; the scan goes on
	// behind the removed position.
	for (char *p = path + 2; *p; p++)
	{
		if (*p == '/' && p[-1] == '/')
		{
			memmove(p, p + 1, strlen(p + 1) + 1);
			if (!*p)
				break;
		}
	}
	return path;
}

char *pathFixDoubleSlashes(char *path)
{
	if (!path)
		return nullptr;
	char *w = path;
	for (const char *r = path; *r; r++)
	{
		if (*r == '/' && w > path && w[-1] == '/')
			continue;
		*w++ = *r;
	}
	*w = 0;
	return path;
}

// ---- Parts of a path ------------------------------------------------------------------------

char *getFileNameNoDirs(const char *path)
{
	const char *name = path;
	for (const char *p = path; *p; p++)
		if (isSlash(*p))
			name = p + 1;
	return (char *)name;
}

const char *getFileNameNoDirsConst(const char *path)
{
	return getFileNameNoDirs(path);
}

char *getFileNameNoExt(char *buf, int size, const char *path)
{
	strncpyTruncate(buf, getFileNameNoDirs(path), size);
	if (size > 0)
	{
		char *dot = strrchr(buf, '.');
		if (dot)
			*dot = 0;
	}
	return buf;
}

char *pathBackSlashes(char *path)
{
	if (!path)
		return nullptr;
	for (char *p = path; *p; p++)
		if (*p == '/')
			*p = '\\';
	return path;
}

char *estrCopyNormalizedPath(char **target, const char *path)
{
	if (!target)
		return nullptr;
	char buf[1024];
	strncpyTruncate(buf, path ? path : "", sizeof(buf));
	pathForwardSlashes(buf);
	pathFixDoubleSlashes(buf);
	estrCopy2(target, buf);
	return *target;
}

char *getFileNameToBuffer(char *buf, int size, const char *path)
{
	if (size <= 0)
		return buf;
	const char *name = getFileNameNoDirsConst(path);
	if (buf != path)
		strncpyTruncate(buf, path, size);
	// Move the file-name part to the front (it may overlap the copy).
	size_t off = (size_t)(name - path);
	size_t used = strlen(buf);
	if (off < used)
		memmove(buf, buf + off, used - off + 1);
	else
		buf[0] = 0;
	return buf;
}

char *getFileNameNoExtNoDirs(char *buf, int size, const char *path)
{
	if (size <= 0)
		return buf;
	const char *name = getFileNameNoDirsConst(path);
	const char *dot = strrchr(name, '.');
	int iFirstChar = 0;
	int iLastChar = dot ? (int)(dot - name) : (int)strlen(name);
	int dest_size = size;
	if (iLastChar - iFirstChar >= dest_size - 1)
	{
		assertmsgf(iLastChar - iFirstChar < (int)dest_size - 2, "Insufficient buffer size doing getFileNameNoExtNoDirs on %s", path);
		iLastChar = iFirstChar + dest_size - 1;
	}
	memmove(buf, name + iFirstChar, iLastChar - iFirstChar);
	buf[iLastChar - iFirstChar] = 0;
	return buf;
}

char *getFileExtension(const char *path)
{
	const char *dot = strrchr(path, '.');
	if (!dot)
		return nullptr;
	for (const char *p = dot; *p; p++)
		if (isSlash(*p))
			return nullptr;
	return (char *)dot;
}

char *getDirectoryName(char *path)
{
	if (!path)
		return nullptr;
	pathForwardSlashes(path);
	char *slash = strrchr(path, '/');
	if (!slash)
	{
		path[0] = 0;
		return path;
	}
	*slash = 0;
	if (slash - path == 2 && path[1] == ':')
	{
		// A drive letter alone: the drive root.
		path[2] = '\\';
		path[3] = 0;
	}
	return path;
}

char *changeFileExt(const char *path, const char *ext, char *buf, int size)
{
	if (size <= 0)
		return buf;
	if (buf != path)
		strncpyTruncate(buf, path, size);
	char *dot = strrchr(buf, '.');
	const char *lastSlash = nullptr;
	for (const char *p = buf; *p; p++)
		if (isSlash(*p))
			lastSlash = p;
	if (dot && (!lastSlash || dot > lastSlash))
		*dot = 0;
	size_t used = strlen(buf);
	strncpyTruncate(buf + used, ext, size - (int)used);
	return buf;
}

// ---- Rewriting ---------------------------------------------------------------------------------

char *pathJoinRelative(const char *dir, const char *path, char *buf, int size)
{
	if (size <= 0)
		return buf;
	if ((path[0] && path[1] == ':') || isSlash(path[0]))
		return strncpyTruncate(buf, path, size);
	char tmp[1024];
	const char *src = path;
	if (buf == path)
	{
		strncpyTruncate(tmp, path, sizeof(tmp));
		src = tmp;
	}
	if (buf != dir)
		strncpyTruncate(buf, dir, size);
	size_t used = strlen(buf);
	if (used && !isSlash(buf[used - 1]) && (int)used + 1 < size)
	{
		buf[used++] = '/';
		buf[used] = 0;
	}
	strncpyTruncate(buf + used, src, size - (int)used);
	return buf;
}

char *makeAbsolutePath(const char *path, char *buf, int size)
{
	if (size <= 0)
		return buf;
	if (strchr(path, ':') || strstr(path, "\\\\") || strstr(path, "//"))
		strncpyTruncate(buf, path, size);
	else
	{
		if (path[0] == '.' && isSlash(path[1]))
			path += 2;
		char cwd[260];
		fileGetcwd(cwd, sizeof(cwd));
		char rel[1024];
		strncpyTruncate(rel, path, sizeof(rel));
		pathJoinRelative(cwd, rel, buf, size);
	}
	pathForwardSlashes(buf);
	return buf;
}

int fileIsRootedPath(const char *path)
{
	return fileIsAbsolutePath(path) && path[0] != '.';
}

// Appends n bytes of s at *used, cut to the buffer (which stays terminated).
static void appendCut(char *buf, size_t size, size_t *used, const char *s, size_t n)
{
	size_t room = size - 1 - *used;
	if (n > room)
		n = room;
	memcpy(buf + *used, s, n);
	*used += n;
	buf[*used] = 0;
}

char *pathInsertBeforeFileName(const char *path, const char *insert)
{
	static char sResult[280];
	// The directory as getDirectoryName gives it, read from the whole path: a
	// copy cut to the buffer first lost the last slash of a long path.
	const char *name = getFileNameNoDirsConst(path);
	size_t dirLen = name > path ? (size_t)(name - path) - 1 : 0;
	size_t used = 0;
	sResult[0] = 0;
	appendCut(sResult, sizeof(sResult), &used, path, dirLen);
	pathForwardSlashes(sResult);
	if (dirLen == 2 && path[1] == ':')
		appendCut(sResult, sizeof(sResult), &used, "\\", 1); // a drive alone: its root
	appendCut(sResult, sizeof(sResult), &used, "/", 1);
	appendCut(sResult, sizeof(sResult), &used, insert, strlen(insert));
	appendCut(sResult, sizeof(sResult), &used, name, strlen(name));
	return sResult;
}

char *pathStripDriveAndSlashes(const char *path)
{
	static char sResult[260];
	strncpyTruncate(sResult, path, sizeof(sResult));
	pathBackSlashes(sResult);
	size_t n = strlen(sResult);
	while (n && sResult[n - 1] == '\\')
		sResult[--n] = 0;
	const char *p = sResult;
	if (p[0] && p[1] == ':')
		p += 2;
	while (*p == '\\')
		p++;
	memmove(sResult, p, strlen(p) + 1);
	return sResult;
}

// ---- Matching -----------------------------------------------------------------------------------

static char sWildcardMatch[260];

const char *filespecWildcardMatchText(void)
{
	return sWildcardMatch;
}

int filespecMatchWildcard(const char *spec, const char *path)
{
	char local[1000];
	size_t specLen = strlen(spec);
	char *copy = specLen < sizeof(local) ? local : (char *)memTrackMalloc(specLen + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, spec, specLen + 1);

	const char *prefix = copy, *suffix = "";
	char *star = strchr(copy, '*');
	if (star)
	{
		*star = 0;
		suffix = star + 1;
		if (strchr(suffix, '*'))
		{
			static bool sReported;
			if (!sReported)
			{
				sReported = true;
				printf_timed("Error: filespec \"%s\" contains more than one wildcard\n", spec);
			}
		}
	}

	int result = 0;
	const char *p = path;
	if (isSlash(*p) && !isSlash(spec[0]))
		p++;
	const char *q = prefix;
	for (; *q; q++, p++)
	{
		if (!*p || !pathCharsEqual(*q, *p))
			goto done;
	}
	{
		// p is the rest of the path; it must end with the suffix.
		strncpyTruncate(sWildcardMatch, p, sizeof(sWildcardMatch));
		size_t restLen = strlen(p), sufLen = strlen(suffix);
		if (restLen < sufLen)
			goto done;
		for (size_t i = 1; i <= sufLen; i++)
		{
			if (!pathCharsEqual(suffix[sufLen - i], p[restLen - i]))
				goto done;
		}
		if (restLen - sufLen < sizeof(sWildcardMatch))
			sWildcardMatch[restLen - sufLen] = 0;
		result = 1;
	}
done:
	if (copy != local)
		memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
	return result;
}

int wildcardMatchOneStar(const char *pattern, const char *text)
{
	const char *star = strchr(pattern, '*');
	if (!star)
		return strcmp(pattern, text) == 0;
	size_t head = (size_t)(star - pattern);
	if (strncmp(pattern, text, head) != 0)
		return 0;
	return strEndsWithExact(text + head, star + 1);
}

// The classic matcher: any number of '*', eq compares one byte pair.
template <class Eq> static int wildcardMatch(const char *pattern, const char *text, Eq eq)
{
	for (;;)
	{
		if (*pattern == '*')
		{
			while (*pattern == '*')
				pattern++;
			if (!*pattern)
				return 1;
			for (; *text; text++)
				if (eq(*pattern, *text) && wildcardMatch(pattern, text, eq))
					return 1;
			return 0;
		}
		if (!*pattern)
			return !*text;
		if (!*text || !eq(*pattern, *text))
			return 0;
		pattern++;
		text++;
	}
}

int simpleWildcardMatch(const char *pattern, const char *text)
{
	return wildcardMatch(pattern, text, [](char a, char b) { return a == b; });
}

int pathMatchWildcard(const char *pattern, const char *path)
{
	return wildcardMatch(pattern, path, [](char a, char b) { return pathCharsEqual(a, b) != 0; });
}

int pathMatchPrefixWildcard(const char *pattern, const char *path)
{
	if (strchr(pattern, '*'))
		return pathMatchWildcard(pattern, path);
	size_t n = strlen(pattern);
	char local[1024];
	char *copy = n + 2 <= sizeof(local) ? local : (char *)memTrackMalloc(n + 2, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, pattern, n);
	copy[n] = '*';
	copy[n + 1] = 0;
	int r = pathMatchWildcard(copy, path);
	if (copy != local)
		memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
	return r;
}

int filespecMatches(const char *spec, const char *path)
{
	if (strchr(spec, '*'))
		return filespecMatchWildcard(spec, path);
	for (; *spec && *path; spec++, path++)
		if (!pathCharsEqual(*spec, *path))
			return 0;
	return !*spec && !*path;
}

// ---- Creating directories -----------------------------------------------------------------------

void makeDirectoryTreeInPlace(char *path)
{
	for (char *p = path; *p; p++)
		if (*p == '/')
			*p = '\\';
	for (char *p = path; *p; p++)
	{
		if (*p == '\\' && p > path)
		{
			*p = 0;
			_mkdir_UTF8(path);
			*p = '\\';
		}
	}
}

void makeDirectoryTree(const char *path)
{
	char copy[260];
	strncpyTruncate(copy, path, sizeof(copy));
	makeDirectoryTreeInPlace(copy);
}

int makeDirectories(const char *path)
{
	if (!path || !*path)
		return 1;
	char buf[260];
	strncpyTruncate(buf, path, sizeof(buf));
	pathForwardSlashes(buf);
	char *start = buf;
	if (fileIsRootedPath(buf) && buf[1] == ':' && buf[2] == '/')
	{
		if (!buf[3])
			return 1; // a drive root exists
		start = buf + 3;
	}
	else if (buf[0] == '/' && buf[1] == '/')
	{
		// A network path: creation starts behind "//server/share/".
		char *server = strchr(buf + 2, '/');
		char *share = server ? strchr(server + 1, '/') : nullptr;
		if (!share)
			return 1;
		start = share + 1;
	}
	for (char *p = start; *p; p++)
	{
		if (*p != '/' || p == buf)
			continue;
		*p = 0;
		int r = _mkdir_UTF8(buf);
		int err = errno;
		*p = '/';
		if (r != 0 && err != EEXIST && err != ENOENT)
			return 0;
	}
	size_t n = strlen(buf);
	if (n > 1 && buf[n - 1] == '/')
		buf[n - 1] = 0;
	if (_mkdir_UTF8(buf) != 0 && errno != EEXIST)
		return 0;
	return 1;
}

int makeDirectoriesForFile(const char *path)
{
	char buf[260];
	if (fileIsRootedPath(path))
		strncpyTruncate(buf, path, sizeof(buf));
	else
		fileLocateWrite(path, buf, sizeof(buf));
	getDirectoryName(buf);
	return makeDirectories(buf);
}

// ---- Deleting ----------------------------------------------------------------------------------------

// The canonical form for comparing folders: absolute, "." and ".." resolved,
// forward slashes, lower case (ASCII), no trailing slash. Empty on failure.
static void canonicalFolder(const char *path, char *out, int size)
{
	out[0] = 0;
	if (!path || !path[0] || !_fullpath_UTF8(out, path, (size_t)size))
	{
		out[0] = 0;
		return;
	}
	for (char *p = out; *p; p++)
	{
		if (*p == '\\')
			*p = '/';
		else if (*p >= 'A' && *p <= 'Z')
			*p = (char)(*p + ('a' - 'A'));
	}
	// The device forms name the same folders: "//?/c:/x" and "//./c:/x" are
	// "c:/x", "//?/unc/server/share" is "//server/share".
	if (out[0] == '/' && out[1] == '/' && (out[2] == '?' || out[2] == '.') && out[3] == '/')
	{
		if (!strncmp(out + 4, "unc/", 4))
			memmove(out + 2, out + 8, strlen(out + 8) + 1);
		else
			memmove(out, out + 4, strlen(out + 4) + 1);
	}
	size_t len = strlen(out);
	while (len > 1 && out[len - 1] == '/')
		out[--len] = 0;
}

// Under Wine the host's home folder is reachable through the drive that maps
// the host root (and the profile's shell folders link into it). Wine names
// it in WINEHOMEDIR as an NT path (\??\Z:\root). Its canonical form, or
// "" elsewhere.
static void hostHomeFolder(char *out, int size)
{
	out[0] = 0;
	char *home = nullptr;
	if (GetEnvironmentVariable_UTF8("WINEHOMEDIR", &home))
	{
		const char *p = home;
		if (p[0] == '\\' && p[1] == '?' && p[2] == '?' && p[3] == '\\')
			p += 4;
		canonicalFolder(p, out, size);
	}
	estrDestroy(&home);
}

// True for a drive root, a network server or share root, or a form that
// cannot be read as a folder at all.
static bool isRootFolder(const char *canon)
{
	if (!canon[0] || !strcmp(canon, "/"))
		return true;
	if (canon[1] == ':' && (!canon[2] || (canon[2] == '/' && !canon[3])))
		return true;
	if (canon[0] == '/' && canon[1] == '/')
	{
		const char *p = canon + 2;
		// "//?/x:" and "//./x:" device forms: look at what follows.
		if ((p[0] == '?' || p[0] == '.') && p[1] == '/')
			return isRootFolder(p + 2);
		const char *server = strchr(p, '/');
		if (!server)
			return true;
		const char *share = strchr(server + 1, '/');
		return !share || !share[1];
	}
	return false;
}

// True when canon is folder or a folder above it.
static bool isFolderOrAncestor(const char *canon, const char *folder)
{
	size_t n = strlen(canon);
	return !strncmp(folder, canon, n) && (folder[n] == 0 || folder[n] == '/');
}

static DeleteTreeProtectedFoldersFn sProtectedFoldersForTest;

void deleteDirectoryTreeSetProtectedFoldersForTest(DeleteTreeProtectedFoldersFn fn)
{
	sProtectedFoldersForTest = fn;
}

int deleteDirectoryTreeIsProtected(const char *path)
{
	if (!path || !*path)
		return 1;
	char canon[1024];
	canonicalFolder(path, canon, sizeof(canon));
	if (isRootFolder(canon))
		return 1;
	static const int folders[] = {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_PROGRAM_FILES, CSIDL_PROFILE};
	for (int id : folders)
	{
		char *folder = nullptr;
		if (SHGetSpecialFolderPath_UTF8(nullptr, &folder, id, FALSE) && folder && folder[0])
		{
			char fc[1024];
			canonicalFolder(folder, fc, sizeof(fc));
			bool hit = fc[0] && isFolderOrAncestor(canon, fc);
			estrDestroy(&folder);
			if (hit)
				return 1;
		}
		else
			estrDestroy(&folder);
	}
	char home[1024];
	hostHomeFolder(home, sizeof(home));
	if (home[0] && isFolderOrAncestor(canon, home))
		return 1;
	if (sProtectedFoldersForTest)
	{
		const char *const *extra = sProtectedFoldersForTest();
		for (; extra && *extra; extra++)
		{
			char fc[1024];
			canonicalFolder(*extra, fc, sizeof(fc));
			if (fc[0] && isFolderOrAncestor(canon, fc))
				return 1;
		}
	}
	return 0;
}

int deleteDirectoryTreeInternal(const char *path, int clearReadOnly)
{
	DWORD attrs = GetFileAttributes_UTF8(path);
	if (attrs == INVALID_FILE_ATTRIBUTES)
		return 1; // nothing there
	if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
	{
		// A link (junction, symbolic link, mount point): remove the link
		// itself, never what it points at.
		if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectory_UTF8(path))
			return 1;
		return DeleteFile_UTF8(path) ? 1 : 0;
	}
	if (clearReadOnly && (attrs & FILE_ATTRIBUTE_READONLY))
		_chmod_UTF8(path, 0x80);
	if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
		return DeleteFile_UTF8(path) ? 1 : 0;
	int ok = 1;
	size_t len = strlen(path);
	char *pattern = (char *)memTrackMalloc(len + 5, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(pattern, path, len);
	memcpy(pattern + len, "/*.*", 5);
	WIN32_FIND_DATAA fd;
	HANDLE h = FindFirstFile_UTF8(pattern, &fd);
	memTrackFree(pattern, MEMTRACK_BLOCK_ORDINARY);
	if (h != INVALID_HANDLE_VALUE)
	{
		do
		{
			if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..") || !fd.cFileName[0])
				continue;
			size_t nl = strlen(fd.cFileName);
			char *child = (char *)memTrackMalloc(len + nl + 2, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			memcpy(child, path, len);
			child[len] = '/';
			memcpy(child + len + 1, fd.cFileName, nl + 1);
			if (!deleteDirectoryTreeInternal(child, clearReadOnly))
				ok = 0;
			memTrackFree(child, MEMTRACK_BLOCK_ORDINARY);
		} while (FindNextFile_UTF8(h, &fd));
		FindClose(h);
	}
	if (!RemoveDirectory_UTF8(path))
		ok = 0;
	return ok;
}

int deleteDirectoryTree(const char *path, int clearReadOnly)
{
	if (deleteDirectoryTreeIsProtected(path))
		return 0;
	return deleteDirectoryTreeInternal(path, clearReadOnly);
}

// True when the folder has no entry besides "." and "..".
static bool folderIsEmpty(const char *dir)
{
	char pattern[1010];
	quick_sprintf(pattern, sizeof(pattern), "%s/*", dir);
	WIN32_FIND_DATAA fd;
	HANDLE h = FindFirstFile_UTF8(pattern, &fd);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	bool empty = true;
	do
	{
		if (strcmp(fd.cFileName, ".") && strcmp(fd.cFileName, ".."))
			empty = false;
	} while (empty && FindNextFile_UTF8(h, &fd));
	FindClose(h);
	return empty;
}

void removeEmptyParentDirectories(const char *path)
{
	char buf[1000];
	strncpyTruncate(buf, path, sizeof(buf));
	pathForwardSlashes(buf);
	for (;;)
	{
		char *slash = strrchr(buf, '/');
		if (!slash || strlen(slash) <= 3)
			return;
		*slash = 0;
		if (!buf[0] || !folderIsEmpty(buf))
			return;
		static const DWORD waits[] = {0, 1, 10};
		int r = _rmdir_UTF8(buf);
		for (int i = 0; r != 0 && errno == EACCES && i < 3; i++)
		{
			Sleep(waits[i]);
			r = _rmdir_UTF8(buf);
		}
		if (r != 0)
			return;
	}
}

// ---- First lines ---------------------------------------------------------------------------------------

char *fileReadFirstLineToBuffer(const char *path, char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	buf[0] = 0;
	if (size < 2)
		return buf;
	HANDLE h = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return buf;
	// Text mode: CR LF reads as LF. At most size - 2 bytes, the LF included.
	int n = 0, limit = size - 2;
	char chunk[512];
	DWORD got = 0;
	bool pendingCr = false, done = false;
	while (!done && n < limit && ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got)
	{
		for (DWORD i = 0; i < got && n < limit; i++)
		{
			char c = chunk[i];
			if (pendingCr)
			{
				pendingCr = false;
				if (c != '\n')
				{
					buf[n++] = '\r';
					if (n >= limit)
						break;
				}
			}
			if (c == '\r')
			{
				pendingCr = true;
				continue;
			}
			buf[n++] = c;
			if (c == '\n')
			{
				done = true;
				break;
			}
		}
	}
	if (pendingCr && n < limit)
		buf[n++] = '\r';
	CloseHandle(h);
	if (n && buf[n - 1] == '\n')
		buf[n - 1] = ' ';
	else
		buf[n++] = ' ';
	buf[n] = 0;
	return buf;
}

int fileReadFirstLineToEString(const char *path, char **estr)
{
	HANDLE h = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	uint32_t start = estrLength(estr);
	if (!*estr)
		estrCopy2(estr, "");
	char chunk[4096];
	DWORD got = 0;
	while (ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got)
		estrConcat(estr, chunk, got);
	CloseHandle(h);
	char *lf = (char *)memchr(*estr + start, '\n', estrLength(estr) - start);
	if (lf)
		estrSetSize(estr, (uint32_t)(lf - *estr));
	estrConcatChar(estr, ' ', 1);
	return 1;
}

void fileSkipForward(FileWrapper *fw, uint32_t offset, char fill)
{
	const FileWrapperHead *head = (const FileWrapperHead *)fw;
	int64_t cur = head->iomode == IO_ESTRING ? (int64_t)estrLength((char **)head->fptr) : x_ftell(fw);
	uint64_t iCurOffset = (uint64_t)cur, iOffset = offset;
	if (cur < 0 || iCurOffset <= iOffset) {
		assertmsgf(iCurOffset > iOffset, "Trying to seek from %lu to %lu in %s", (unsigned long)iCurOffset,
			(unsigned long)iOffset, fileWrapperGetName(fw));
		return;
	}
	x_fseek(fw, offset, 0);
	char blanks[256];
	memset(blanks, fill, sizeof(blanks));
	for (uint64_t left = iCurOffset - iOffset; left;) {
		size_t n = left < sizeof(blanks) ? (size_t)left : sizeof(blanks);
		fileWrapperWriteFast(fw, blanks, n);
		left -= n;
	}
	x_fseek(fw, offset, 0);
}

// ---- Scanning the data directories ---------------------------------------------

// FILETIME (100 ns since 1601) to seconds since 1970, then as stat reports it.
static int32_t scanTime(const FILETIME *ft)
{
	uint64_t t = ((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
	if (t < 116444736000000000ull)
		return 0;
	return statTimeFromUTC((int32_t)((t - 116444736000000000ull) / 10000000ull));
}

static void scanFolderOnDisk(const char *folder, FileScanProcessor processor, void *userData)
{
	size_t len = strlen(folder);
	const char *sep = len && isSlash(folder[len - 1]) ? "" : "/";
	char pattern[1200];
	if (quick_sprintf(pattern, sizeof(pattern), "%s%s*", folder, sep) < 0)
		return;
	WIN32_FIND_DATAA data;
	HANDLE find = FindFirstFile_UTF8(pattern, &data);
	if (find == INVALID_HANDLE_VALUE)
		return;
	do {
		if (!strcmp(data.cFileName, ".") || !strcmp(data.cFileName, ".."))
			continue;
		FileScanInfo info;
		memset(&info, 0, sizeof(info));
		info.attrib = data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
			FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
		info.time_create = scanTime(&data.ftCreationTime);
		info.time_access = scanTime(&data.ftLastAccessTime);
		info.time_write = scanTime(&data.ftLastWriteTime);
		info.size = data.nFileSizeLow;
		quick_sprintf(info.name, sizeof(info.name), "%s", data.cFileName);
		int result = processor ? processor(folder, &info, userData) : 0;
		if ((result & 1) && (info.attrib & FILE_ATTRIBUTE_DIRECTORY)) {
			char sub[1200];
			if (quick_sprintf(sub, sizeof(sub), "%s%s%s", folder, sep, data.cFileName) >= 0)
				scanFolderOnDisk(sub, processor, userData);
		}
		if (result & 2)
			break;
	} while (FindNextFile_UTF8(find, &data));
	FindClose(find);
}

int fileScanAllDataDirs(const char *dir, FileScanProcessor processor, void *userData)
{
	PERFINFO_AUTO_START("fileScanAllDataDirsEx");
	fileEnsureInitialized();
	char copy[260];
	quick_sprintf(copy, sizeof(copy), "%s", dir ? dir : "");
	if (fileIsAbsolutePath(copy)) {
		scanFolderOnDisk(copy, processor, userData);
	} else {
		char root[1024];
		if (quick_sprintf(root, sizeof(root), "%s/%s", fileDataDir(), copy) >= 0)
			scanFolderOnDisk(root, processor, userData);
	}
	PERFINFO_AUTO_STOP();
	return 0;
}

// The executable's stem: no folder is expected; the extension goes, then one
// build suffix.
static size_t exeStemLength(const char *name)
{
	size_t n = strlen(name);
	const char *dot = strrchr(name, '.');
	if (dot)
		n = (size_t)(dot - name);
	static const char *const kSuffixes[] = {"X64FD", "FD", "X64"};
	for (const char *suffix : kSuffixes) {
		size_t k = strlen(suffix);
		if (n >= k && fast_strnicmp(name + n - k, suffix, k) == 0)
			return n - k;
	}
	return n;
}

int exeNamesEquivalent(const char *a, const char *b)
{
	if (!a || !b)
		return 0;
	size_t na = exeStemLength(a), nb = exeStemLength(b);
	return na == nb && fast_strnicmp(a, b, na) == 0;
}

// Whether the file can be opened with no sharing at all (nobody else has it
// open, nor runs it).
static int fileOpensExclusively(const char *path)
{
	HANDLE h = CreateFile_UTF8(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	CloseHandle(h);
	return 1;
}

int fileForceRemove(const char *path)
{
	if (!path || !path[0])
		return -1;
	char located[MAX_PATH + 16];
	located[0] = 0;
	if (!fileLocateWrite(path, located, MAX_PATH) || !located[0])
		return -1;
	if (_chmod_UTF8(located, 0600) != 0 && errno != EACCES)
		return -1; // missing, or no file at all
	if (!strEndsWith(located, ".bak") && !fileOpensExclusively(located)) {
		// In use (a running program): moved to its backup name, so that the
		// name is free even when the backup cannot go yet.
		fileRenameToBak(located);
		fast_strcat_trunc(located, sizeof(located), ".bak");
	}
	return DeleteFile_UTF8(located) ? 0 : -1;
}

int fileRenameToBak(const char *path)
{
	if (!path || !path[0])
		return -1;
	char bak[MAX_PATH + 16];
	quick_sprintf(bak, sizeof(bak), "%s.bak", path);
	if (fileExistsEx(bak, 0) && fileForceRemove(bak) != 0) {
		for (int i = 0; i < 5; i++) {
			quick_sprintf(bak, sizeof(bak), "%s.%d.bak", path, i);
			if (!fileExistsEx(bak, 0) || fileForceRemove(bak) == 0)
				break;
		}
	}
	_chmod_UTF8(path, 0600);
	return MoveFile_UTF8(path, bak) ? 0 : -1;
}

// ---- Path simplification -----------------------------------------------------------

char *fileGetRealCaseName(const char *path, char *buf, int size, uint32_t *attributes)
{
	WIN32_FIND_DATAA found;
	HANDLE h = FindFirstFile_UTF8(path, &found);
	if (h != INVALID_HANDLE_VALUE) {
		FindClose(h);
		if (size > 0) {
			buf[0] = 0;
			fast_strcat_trunc(buf, (size_t)size, found.cFileName);
		}
		if (attributes)
			*attributes = found.dwFileAttributes;
		return buf;
	}
	const char *name = path;
	for (const char *c = path; *c; c++)
		if (isSlash(*c))
			name = c + 1;
	return (char *)name;
}

char *fileSimplifyPath(const char *anyPath, char *sout, int soutSize, uint32_t *attributes)
{
	if (!HK_CHECK(anyPath != sout, "anyPath != sout", NULL))
		return sout;
	if (!HK_CHECK(soutSize > 0, "sout_size>0", NULL))
		return sout;
	const size_t cap = (size_t)soutSize;
	sout[0] = 0;
	if (anyPath[0] == '\\' && anyPath[1] == '\\' && soutSize > 2)
		strcpy(sout, "//");
	const char *p = anyPath;
	while (isSlash(*p))
		p++;
	while (*p) {
		const char *end = p;
		while (*end && !isSlash(*end))
			end++;
		char token[260];
		size_t tokenLen = (size_t)(end - p) < sizeof(token) - 1 ? (size_t)(end - p) : sizeof(token) - 1;
		memcpy(token, p, tokenLen);
		token[tokenLen] = 0;
		p = end;
		while (isSlash(*p))
			p++;
		const bool more = *p != 0;

		char candidate[260] = "";
		fast_strcat_trunc(candidate, sizeof(candidate), sout);
		fast_strcat_trunc(candidate, sizeof(candidate), token);
		const size_t soutLen = strlen(sout);
		if (strlen(candidate) <= 2) {
			// A drive such as "c:" at the start.
			if (soutLen + strlen(candidate) < cap)
				strcpy(sout, candidate);
		} else if (fast_stricmp(token, "..") == 0) {
			char *slash = strrchr(sout, '/');
			if (slash)
				*slash = 0;
			slash = strrchr(sout, '/');
			if (slash)
				*slash = 0;
		} else {
			const char *name = token;
			char real[260];
			if (attributes)
				*attributes = 0;
			// A pattern is not looked up: the first file it matches is not its name.
			if (strcmp(token, ".") != 0 && !strpbrk(token, "*?"))
				name = fileGetRealCaseName(candidate, real, sizeof(real), attributes);
			if (soutLen + strlen(name) < cap)
				strcat(sout, name);
		}
		if (more && strlen(sout) + 1 < cap)
			strcat(sout, "/");
	}
	for (char *dot; (dot = strstr(sout, "/./")) != NULL;)
		memmove(dot, dot + 2, strlen(dot + 2) + 1);
	return sout;
}
