// Path, file-name and wildcard functions; creating the directories that lead
// to a file.
#include "fileutil.h"

#include <string.h>

#include <windows.h>

#include "memtrack.h"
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
