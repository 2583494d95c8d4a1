// Path, file-name and wildcard functions; creating the directories that lead
// to a file.
#include "fileutil.h"

#include <string.h>

#include <windows.h>

#include "estring.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "stringutil.h"
#include "timing.h"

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

char *pathInsertBeforeFileName(const char *path, const char *insert)
{
	static char sResult[280];
	char dir[280];
	strncpyTruncate(dir, path, sizeof(dir));
	getDirectoryName(dir);
	quick_sprintf(sResult, sizeof(sResult), "%s/%s%s", dir, insert, getFileNameNoDirsConst(path));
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

// UTF-8 directory creation (minimal: the system's _mkdir_UTF8 wrapper comes
// with the UTF-8 layer).
static void mkdirUtf8(const char *path)
{
	WCHAR wide[MAX_PATH + 1];
	if (!*path || !MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH + 1))
		return;
	CreateDirectoryW(wide, nullptr);
}

void makeDirectoryTreeInPlace(char *path)
{
	for (char *p = path; *p; p++)
		if (*p == '/')
			*p = '\\';
	for (char *p = path; *p; p++)
	{
		if (*p == '\\')
		{
			*p = 0;
			mkdirUtf8(path);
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
