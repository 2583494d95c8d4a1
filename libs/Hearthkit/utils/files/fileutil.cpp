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
#include "earray.h"
#include "error.h"
#include "fileWatch.h"
#include "loadprint.h"
#include "utf8.h"
#include "winfiletime.h"
#include "winutil.h"

#include <shlobj.h> // after the headers that name a parameter "small"
#include "autorun.h"

// Edits, compares and resolves paths, creates and deletes directory trees, scans the data folders,
// runs helper programs and frees files that others hold open. Most path functions work in the
// caller's buffer, take both slashes as equal and fold ASCII letters only; some return static
// buffers that the next call overwrites. Scans meet in fileScanAllDataDirsEx, which takes the scan
// lock, saves the module state, walks the disk or calls the cache backend, and restores the state.
// Tree deletion asks for protected folders once at the top and then recurses without asking again.
// fileForceRemove and fileRenameToBak call each other, and the ".bak" ending stops that recursion.
AUTO_MEMBUDGET("EngineMisc");

static inline bool isSlash(char c)
{
	return c == '/' || c == '\\';
}

// src into dst (size bytes), cut to fit.
static void copyTrunc(char *dst, size_t size, const char *src)
{
	// With size 0 there is no byte even for the terminator that the next line writes.
	if (!size)
		return;
	dst[0] = 0;
	fast_strcat_trunc(dst, size, src);
}

static inline char foldChar(char c)
{
	// Bytes from 0x80 up are left alone, so letters outside ASCII in a UTF-8 path must match
	// exactly, case included.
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
	// Collapsing starts at index 2 so that a network path keeps its leading "//". A string of
	// fewer than two characters has no index 2 to start from.
	if (!path[0] || !path[1])
		return path;
	// From the third byte on, drop a '/' that follows a '/'; the scan goes on
	// behind the removed position.
	for (char *p = path + 2; *p; p++)
	{
		if (*p == '/' && p[-1] == '/')
		{
			memmove(p, p + 1, strlen(p + 1) + 1);
			// When the removed slash was the last byte, p now stands on the terminator, and the
			// loop's p++ would step past the end of the string.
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
	// Reads and writes in one buffer; w never passes r. Runs of any length shrink to one slash, a
	// leading run too: "//a///b" becomes "/a/b". Backslashes are not looked at, so they must be
	// converted beforehand to count.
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
	// The result points into path. A path that ends in a slash gives the empty string at its end,
	// not the last folder.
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

// Only the last dot and what follows goes: "dir/walk.01.anim" gives "walk.01", and ".cfg" gives an
// empty name.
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
	// Two passes are needed: pathForwardSlashes turns "a\\\b" into "a//b" because it steps on
	// after each removal, and pathFixDoubleSlashes then makes it "a/b". The work buffer cuts the
	// path at 1023 bytes.
	pathForwardSlashes(buf);
	pathFixDoubleSlashes(buf);
	estrCopy2(target, buf);
	return *target;
}

char *getFileNameToBuffer(char *buf, int size, const char *path)
{
	if (size <= 0)
		return buf;
	// buf may be path itself, so the name's position is found before anything is written.
	const char *name = getFileNameNoDirsConst(path);
	if (buf != path)
		strncpyTruncate(buf, path, size);
	// Move the file-name part to the front (it may overlap the copy).
	size_t off = (size_t)(name - path);
	size_t used = strlen(buf);
	// off was measured in the whole path, used in the possibly cut copy. "dir/sub/file.txt" with
	// size 6 is copied as "dir/s": off is 8, used is 5, no part of the name arrived, and the
	// result is empty.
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
	// A stem of size - 1 characters or more trips the assert; if execution goes on, it is cut to
	// size - 1 to leave room for the terminator. With size 8, stems of up to 6 characters pass
	// without a report.
	if (iLastChar - iFirstChar >= dest_size - 1)
	{
		assertmsgf(iLastChar - iFirstChar < (int)dest_size - 2, "Insufficient buffer size doing getFileNameNoExtNoDirs on %s", path);
		iLastChar = iFirstChar + dest_size - 1;
	}
	// memmove because buf may be the same memory as path.
	memmove(buf, name + iFirstChar, iLastChar - iFirstChar);
	buf[iLastChar - iFirstChar] = 0;
	return buf;
}

char *getFileExtension(const char *path)
{
	const char *dot = strrchr(path, '.');
	if (!dot)
		return nullptr;
	// A slash behind the last dot means that the dot belongs to a folder: "maps.v2/city" has no
	// extension. Otherwise the result points at the dot inside path.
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
	// A bare file name has no directory, so the result is the empty string. For a path ending in a
	// slash, only that slash goes: "a/b/" gives "a/b".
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
		// Stays inside the string: the slash stood at index 2, so index 3 held at least the
		// terminator. "c:/x.txt" becomes "c:\".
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
	// A dot before the last slash is part of a folder name and stays, so "maps.v2/city" gets ext
	// appended instead of losing "/city".
	if (dot && (!lastSlash || dot > lastSlash))
		*dot = 0;
	size_t used = strlen(buf);
	// ext is appended as given, so the caller includes its dot; an empty ext just removes the old
	// one.
	strncpyTruncate(buf + used, ext, size - (int)used);
	return buf;
}

// ---- Rewriting ---------------------------------------------------------------------------------

char *pathJoinRelative(const char *dir, const char *path, char *buf, int size)
{
	if (size <= 0)
		return buf;
	// A path with a drive or a leading slash replaces dir altogether instead of being joined to
	// it.
	if ((path[0] && path[1] == ':') || isSlash(path[0]))
		return strncpyTruncate(buf, path, size);
	char tmp[1024];
	const char *src = path;
	// When the result goes into path's own buffer, copying dir there would destroy path, so it is
	// saved first, up to 1023 bytes.
	if (buf == path)
	{
		strncpyTruncate(tmp, path, sizeof(tmp));
		src = tmp;
	}
	if (buf != dir)
		strncpyTruncate(buf, dir, size);
	size_t used = strlen(buf);
	// An empty dir gets no slash, because that would turn a relative path into one from the root.
	// The slash is also left out when it and the terminator would not both fit.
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
	// A colon or a doubled slash anywhere counts as already absolute. Other paths lose one leading
	// "./" and are put behind the working directory: with "c:/game", "./maps/a.txt" gives
	// "c:/game/maps/a.txt". Any ".." stays in the result.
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
	// Paths starting with '.' are excluded here, so makeDirectoriesForFile sends "./x" through
	// fileLocateWrite instead of taking it as it stands.
	return fileIsAbsolutePath(path) && path[0] != '.';
}

// Appends n bytes of s at *used, cut to the buffer (which stays terminated).
static void appendCut(char *buf, size_t size, size_t *used, const char *s, size_t n)
{
	// *used must be below size, or the unsigned subtraction wraps to a huge room. It holds for
	// callers that start at 0, since each append leaves the last byte for the terminator.
	size_t room = size - 1 - *used;
	if (n > room)
		n = room;
	memcpy(buf + *used, s, n);
	*used += n;
	buf[*used] = 0;
}

char *pathInsertBeforeFileName(const char *path, const char *insert)
{
	// Shared by all callers and overwritten by the next call. "maps/city.txt" with insert "old_"
	// gives "maps/old_city.txt".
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
	// Trailing slashes go first, then the drive, then leading slashes: "c:/data/maps/" ends as
	// "data\maps". The result is static and lasts until the next call.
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
	// Meaningful only after filespecMatchWildcard returned 1: the text its '*' stood for, cut to
	// 259 bytes. A failed match may leave part of its path here, and the next match overwrites it.
	return sWildcardMatch;
}

int filespecMatchWildcard(const char *spec, const char *path)
{
	char local[1000];
	size_t specLen = strlen(spec);
	char *copy = specLen < sizeof(local) ? local : (char *)memTrackMalloc(specLen + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, spec, specLen + 1);

	// Without a star the suffix stays empty and the whole spec acts as a prefix, so "maps/" would
	// match "maps/a.txt". filespecMatches therefore sends only specs with a star here and compares
	// the others in full.
	const char *prefix = copy, *suffix = "";
	char *star = strchr(copy, '*');
	if (star)
	{
		*star = 0;
		suffix = star + 1;
		// Only the first star is a wildcard. A second one stays in the suffix as an ordinary
		// character that the path has to contain; this is reported once per run.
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
	// A spec without a leading slash still matches a path that has one.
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
		// The suffix has to fit into what the prefix left over, so the two cannot claim the same
		// characters.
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
	// Looks only behind the head, so head and tail cannot overlap: "ab*ba" does not match "aba".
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
			// The star may take any number of characters, so every position where the next pattern
			// byte fits is tried by recursion. Several stars against a long text multiply these
			// attempts.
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
	// A pattern with its own star has to match the whole path. Without one a star is added at the
	// end, so "maps/ci" matches "maps/city.txt"; n + 2 leaves room for that star and the
	// terminator.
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
	// Both must end together; a spec that is merely the start of the path does not match.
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
		// Each backslash ends a folder to create, so "a/b/c.txt" makes "a" and "a\b" but not
		// "c.txt". A slash at index 0 is skipped because the name before it would be empty.
		// Results are ignored, as existing folders fail here too.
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
	// The in-place version rewrites slashes and cuts the string while it works, so the caller's
	// text is copied first, up to 259 bytes.
	strncpyTruncate(copy, path, sizeof(copy));
	makeDirectoryTreeInPlace(copy);
}

int makeDirectories(const char *path)
{
	// Unlike makeDirectoryTree, this also creates the last component and reports failure. An empty
	// path needs no folder and counts as success.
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
		// "//server" or "//server/share" alone names nothing that mkdir could create.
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
		// Folders that exist are expected on the way down, and ENOENT is passed over too; the last
		// mkdir below then decides the result.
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
	// A rooted path is used as given; others are first resolved to where the file would be
	// written. The file name is then removed, so only its folders are created.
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
		// The "//?/unc/" form keeps its two leading slashes: the text from index 8 moves to index
		// 2, and "//?/unc/server/share" becomes "//server/share". Other device forms simply lose
		// their first four characters.
		if (!strncmp(out + 4, "unc/", 4))
			memmove(out + 2, out + 8, strlen(out + 8) + 1);
		else
			memmove(out, out + 4, strlen(out + 4) + 1);
	}
	size_t len = strlen(out);
	// A drive root "c:/" turns into "c:", which isRootFolder recognises; a lone "/" is kept.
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
		// Drops the four characters of the NT prefix, leaving an ordinary drive path for
		// canonicalFolder.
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
	// Empty is what canonicalFolder leaves on failure. Counting it as a root makes the deletion
	// refuse a path it could not resolve.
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
		// The share itself is a root: "//server/share" has no slash behind the share name, while
		// "//server/share/x" does and passes.
		return !share || !share[1];
	}
	return false;
}

// True when canon is folder or a folder above it.
static bool isFolderOrAncestor(const char *canon, const char *folder)
{
	size_t n = strlen(canon);
	// The character behind the match must end a component; otherwise "c:/win" would pass for a
	// folder above "c:/windows".
	return !strncmp(folder, canon, n) && (folder[n] == 0 || folder[n] == '/');
}

static DeleteTreeProtectedFoldersFn sProtectedFoldersForTest;

void deleteDirectoryTreeSetProtectedFoldersForTest(DeleteTreeProtectedFoldersFn fn)
{
	sProtectedFoldersForTest = fn;
}

int deleteDirectoryTreeIsProtected(const char *path)
{
	// An empty path counts as protected, so deleteDirectoryTree refuses it.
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
			// The test hits the special folder itself and the folders above it, since deleting one
			// of those would take it along. A folder below it is not a hit.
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
		// The list ends with a null pointer; a null list adds nothing.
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
	// Works without asking for protected folders, so callers go through deleteDirectoryTree. A
	// path that does not exist counts as deleted.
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
	// Windows refuses to delete a read-only file, so the write permission comes first. This stands
	// behind the link branch, so links are never changed here.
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
			// A child that cannot be deleted does not stop its siblings; as much as possible goes,
			// and the result is 0 in the end.
			if (!deleteDirectoryTreeInternal(child, clearReadOnly))
				ok = 0;
			memTrackFree(child, MEMTRACK_BLOCK_ORDINARY);
		} while (FindNextFile_UTF8(h, &fd));
		// Closed before the folder is removed, because an open search keeps the folder in use.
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
	// A folder that cannot be listed is reported as not empty, so removeEmptyParentDirectories
	// leaves it alone.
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
		// The climb ends at the first folder that still holds something, as its parents then
		// cannot be empty either.
		if (!buf[0] || !folderIsEmpty(buf))
			return;
		static const DWORD waits[] = {0, 1, 10};
		int r = _rmdir_UTF8(buf);
		// Only a refused access is tried again, up to three times after 0, 1 and 10 ms, since
		// another process may hold the folder for a moment. Other errors end the climb at once.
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
	// One byte is needed for the closing blank and one for the terminator.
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
			// A CR is held back until the next byte is known, which may arrive in the next chunk.
			// Before an LF it disappears; before anything else it is written out first.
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
	// The text always ends in one blank: "abc" CR LF gives "abc ", and so does "abc" at the end of
	// the file. An empty file gives a single blank.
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
	// The line is appended to what the string already holds, and the search for the LF starts here
	// so that older line ends are not hit. The whole file is read in before the cut.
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
	// The file is read as bytes, so with CR LF line ends the CR stays in front of this blank,
	// unlike in fileReadFirstLineToBuffer.
	estrConcatChar(estr, ' ', 1);
	return 1;
}

// Moves the position back to offset and overwrites everything from there to the old position with
// fill. From position 100 to offset 40 it writes 60 bytes and ends at 40. An offset at or behind
// the current position trips the assert and writes nothing.
void fileSkipForward(FileWrapper *fw, uint32_t offset, char fill)
{
	const FileWrapperHead *head = (const FileWrapperHead *)fw;
	// For a handle over an EString the length of the string serves as the position.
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
	int32_t t = 0;
	if (!fileTimeToTimeT(ft, &t, 0))
		return 0;
	return statTimeFromUTC(t);
}

// The scan's module state, guarded by the scan lock.
static FileScanProcessor s_scanProcessor;
static FileScanNodeProcessor s_scanNodeProcessor;
static char s_scanRoot[1024];
static size_t s_scanRootLen;
static FileScanCacheBackend s_scanBackend;

static CRITICAL_SECTION *scanLock(void)
{
	static CRITICAL_SECTION cs;
	// The static initializer runs once even when several threads arrive together. A critical
	// section can be entered again by its owner, so a processor may start an inner scan on the
	// same thread.
	static const bool inited = (InitializeCriticalSection(&cs), true);
	(void)inited;
	return &cs;
}

void fileScanLockInit(void)
{
	scanLock();
}

void fileScanSetCacheBackend(const FileScanCacheBackend *backend)
{
	// The struct is copied, so the caller need not keep it. Null clears the backend, and scans go
	// to the disk again.
	if (backend)
		s_scanBackend = *backend;
	else
		memset(&s_scanBackend, 0, sizeof(s_scanBackend));
}

// What a scan finds and puts back when it ends.
typedef struct ScanSaved {
	FileScanProcessor processor;
	FileScanNodeProcessor nodeProcessor;
	char root[1024];
	size_t rootLen;
} ScanSaved;

static void scanSave(ScanSaved *saved)
{
	saved->processor = s_scanProcessor;
	saved->nodeProcessor = s_scanNodeProcessor;
	memcpy(saved->root, s_scanRoot, sizeof(saved->root));
	saved->rootLen = s_scanRootLen;
}

static void scanRestore(const ScanSaved *saved)
{
	s_scanProcessor = saved->processor;
	s_scanNodeProcessor = saved->nodeProcessor;
	memcpy(s_scanRoot, saved->root, sizeof(s_scanRoot));
	s_scanRootLen = saved->rootLen;
}

static void scanSetRoot(const char *root, FileScanProcessor processor, FileScanNodeProcessor nodeProcessor)
{
	s_scanProcessor = processor;
	s_scanNodeProcessor = nodeProcessor;
	quick_sprintf(s_scanRoot, sizeof(s_scanRoot), "%s", root);
	s_scanRootLen = strlen(s_scanRoot);
}

static void fillScanInfo(FileScanInfo *info, const WIN32_FIND_DATAA *data)
{
	memset(info, 0, sizeof(*info));
	info->attrib = data->dwFileAttributes &
		(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
	info->time_create = scanTime(&data->ftCreationTime);
	info->time_access = scanTime(&data->ftLastAccessTime);
	info->time_write = scanTime(&data->ftLastWriteTime);
	// Holds the low 32 bits, so files from 4 GB up show their size modulo 4 GB.
	info->size = data->nFileSizeLow;
	copyTrunc(info->name, sizeof(info->name), data->cFileName);
}

// "%s/%s" of folder and name, or without the '/' when folder ends in one.
static int joinPath(char *out, int size, const char *folder, const char *name)
{
	size_t len = strlen(folder);
	// Avoids a doubled slash for folders such as "c:/".
	const char *sep = len && isSlash(folder[len - 1]) ? "" : "/";
	return quick_sprintf(out, size, "%s%s%s", folder, sep, name);
}

// The on-disk walk with the processors of the module state (a processor that
// starts an inner scan gets them back when that scan ends).
static void scanFolderOnDisk(const char *folder, void *userData)
{
	char pattern[1200];
	if (joinPath(pattern, sizeof(pattern), folder, "*") < 0)
		return;
	WIN32_FIND_DATAA data;
	int find;
	if (!fwFindFirstFile(&find, pattern, &data))
		return;
	do {
		if (!fast_stricmp(data.cFileName, ".") || !fast_stricmp(data.cFileName, ".."))
			continue;
		FileScanInfo info;
		fillScanInfo(&info, &data);
		const bool isDir = (info.attrib & FILE_ATTRIBUTE_DIRECTORY) != 0;
		char sub[1200];
		if (joinPath(sub, sizeof(sub), folder, data.cFileName) < 0)
			continue;
		int result = 0;
		if (s_scanNodeProcessor) {
			alignas(8) char node[kScanNodeStorage];
			struct FolderNode *temp = NULL;
			// Stays null when no backend supplies a filler, so a node processor has to expect a
			// null node in that case.
			if (s_scanBackend.fillNode) {
				temp = (struct FolderNode *)node;
				s_scanBackend.fillNode(temp, &info, false);
			}
			// The path differs by kind: a folder is reported with the path of its parent, a file
			// with its own full path.
			result = s_scanNodeProcessor(isDir ? folder : sub, temp, NULL, userData);
		} else if (s_scanProcessor) {
			result = s_scanProcessor(folder, &info, userData);
		}
		// Bit 1 of the result enters this folder, bit 2 ends the listing of the current one; 3
		// does both in that order. Bit 2 does not reach the callers of the recursion, which go on
		// with their next entry.
		if ((result & 1) && isDir)
			scanFolderOnDisk(sub, userData);
		if (result & 2)
			break;
	} while (fwFindNextFile(find, &data));
	fwFindClose(find);
}

int fileScanUsesFolderCache(void)
{
	return s_scanBackend.active && s_scanBackend.active();
}

int fileScanAllDataDirsEx(const char *dir, FileScanProcessor processor, FileScanNodeProcessor nodeProcessor,
	void *userData)
{
	PERFINFO_AUTO_START("fileScanAllDataDirsEx");
	fileEnsureInitialized();
	EnterCriticalSection(scanLock());
	ScanSaved saved;
	scanSave(&saved);
	char copy[260];
	// The cache walk edits its folder name in place, so it gets this copy. A null dir means the
	// whole data tree.
	copyTrunc(copy, sizeof(copy), dir ? dir : "");
	if (fileIsAbsolutePath(copy)) {
		scanSetRoot(copy, processor, nodeProcessor);
		scanFolderOnDisk(copy, userData);
	} else if (!s_scanBackend.active || !s_scanBackend.active()) {
		char ***dirs = fileGetDataDirs();
		int count = dirs ? eaSize(dirs) : 0;
		// Without a list of data folders the single main data folder is scanned.
		if (!count) {
			char root[1024];
			if (quick_sprintf(root, sizeof(root), "%s/%s", fileDataDir(), copy) >= 0) {
				scanSetRoot(root, processor, nodeProcessor);
				scanFolderOnDisk(root, userData);
			}
		}
		// The folders are walked one after another and results are not merged: a file present in
		// two of them reaches the processor twice.
		for (int i = 0; i < count; i++) {
			char root[1024];
			if (quick_sprintf(root, sizeof(root), "%s/%s", (*dirs)[i], copy) < 0)
				continue;
			scanSetRoot(root, processor, nodeProcessor);
			scanFolderOnDisk(root, userData);
		}
	} else {
		s_scanBackend.scan(copy, processor, nodeProcessor, userData);
	}
	// Must happen before the lock is released. When this was an inner scan, the outer walk goes on
	// with its own processors.
	scanRestore(&saved);
	LeaveCriticalSection(scanLock());
	PERFINFO_AUTO_STOP();
	return 0;
}

int fileScanAllDataDirs(const char *dir, FileScanProcessor processor, void *userData)
{
	return fileScanAllDataDirsEx(dir, processor, NULL, userData);
}

int fileScanAllDataDirsByNode(const char *dir, FileScanNodeProcessor nodeProcessor, void *userData)
{
	return fileScanAllDataDirsEx(dir, NULL, nodeProcessor, userData);
}

static void scanToDepth(const char *folder, int depth, FileScanNodeProcessor nodeProcessor, void *userData)
{
	char pattern[1200];
	if (joinPath(pattern, sizeof(pattern), folder, "*") < 0)
		return;
	WIN32_FIND_DATAA data;
	int find;
	if (!fwFindFirstFile(&find, pattern, &data))
		return;
	// Starts as 1 so that folders listed before the first file are entered; after that the latest
	// file's result decides.
	int result = 1;
	do {
		if (!fast_stricmp(data.cFileName, ".") || !fast_stricmp(data.cFileName, ".."))
			continue;
		if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
			char sub[1200];
			// Depth 0 stays in this folder, 1 adds its direct subfolders. A negative depth counts
			// away from 0 and so sets no limit. Folders themselves are not reported to the
			// processor.
			if ((result & 1) && depth != 0 && joinPath(sub, sizeof(sub), folder, data.cFileName) >= 0)
				scanToDepth(sub, depth - 1, nodeProcessor, userData);
			continue;
		}
		alignas(8) char node[kScanNodeStorage];
		struct FolderNode *temp = NULL;
		if (s_scanBackend.fillNode) {
			FileScanInfo info;
			fillScanInfo(&info, &data);
			temp = (struct FolderNode *)node;
			// Only the name is filled in; size, time and attributes of this node are zero.
			s_scanBackend.fillNode(temp, &info, true);
		}
		result = nodeProcessor(folder, temp, NULL, userData);
		if (result & 2)
			break;
	} while (fwFindNextFile(find, &data));
	fwFindClose(find);
}

int fileScanFoldersToDepth(const char *dir, int depth, FileScanNodeProcessor nodeProcessor, void *userData)
{
	if (dir && nodeProcessor)
		scanToDepth(dir, depth, nodeProcessor, userData);
	return 0;
}

void fileScanAllRoots(const char *path, FileScanProcessor processor, char **roots, void *userData)
{
	if (!path)
		return;
	const char *rest = NULL;
	// The part of path behind the first root that it starts with is looked up under every root.
	// With roots "c:/a" and "c:/b", "c:/a/maps" scans "c:/a/maps" and "c:/b/maps", as far as they
	// exist. A path under no root scans nothing.
	for (int i = 0; i < eaSize(&roots) && !rest; i++) {
		size_t n = strlen(roots[i]);
		if (fast_strnicmp(path, roots[i], n) == 0)
			rest = path + n;
	}
	if (!rest)
		return;
	for (int i = 0; i < eaSize(&roots); i++) {
		char full[1024];
		if (quick_sprintf(full, sizeof(full), "%s%s", roots[i], rest) >= 0 && dirExists(full))
			fileScanAllDataDirs(full, processor, userData);
	}
}

// ---- Newest-file tests -------------------------------------------------------------

typedef struct NewestScan {
	const char *suffix;
	int64_t newest;
} NewestScan;

static int newestScan(const char *, FileScanInfo *info, void *userData)
{
	NewestScan *scan = (NewestScan *)userData;
	// Names with a leading underscore are left out; for a folder this leaves out everything below
	// it.
	if (info->name[0] == '_')
		return 0;
	if (info->attrib & FILE_ATTRIBUTE_DIRECTORY)
		return 1;
	size_t n = strlen(info->name), k = strlen(scan->suffix);
	// The name must be longer than the suffix, so a file called just ".txt" does not count for
	// ".txt".
	if (k && (k >= n || fast_stricmp(info->name + n - k, scan->suffix) != 0))
		return 0;
	if (info->time_write > scan->newest)
		scan->newest = info->time_write;
	return 0;
}

int fileNewerThanFolder(const char *folder, const char *suffix, const char *file)
{
	int64_t t = fileLastChanged(file, 0);
	// A missing file is never newer than anything.
	if (t <= 0)
		return 0;
	if (folder) {
		// The search starts at the file's own time, so newest still equals t only if nothing in
		// the folder is later. A file of the same age does not make it old.
		NewestScan scan = {suffix ? suffix : "", t};
		fileScanAllDataDirs(folder, newestScan, &scan);
		return scan.newest == t;
	}
	// Without a folder, suffix is the path of a single file to compare with. If that one is
	// missing or not given, the file counts as newer.
	int64_t other = suffix ? fileLastChanged(suffix, 0) : 0;
	return other <= 0 || t >= other;
}

int64_t fileTrackNewest(const char *path, int64_t *newest)
{
	if (!path || !path[0] || path[0] == '0')
		return 0;
	int64_t t = fileLastChanged(path, 0);
	// Non-zero is returned only when this path raised the maximum, so a caller can see which file
	// set it.
	if (t > *newest) {
		*newest = t;
		return t;
	}
	return 0;
}

// ---- Names ---------------------------------------------------------------------------

int fileIsNetPath(const char *path)
{
	return fileWrapperIsNetName(path);
}

char *fileGetFilename_s(const char *path, char *buf, int size)
{
	const char *name = fileNamePart(path);
	// A name that does not fit is refused with null instead of being cut, and buf stays untouched.
	if (size <= 0 || strlen(name) >= (size_t)size)
		return NULL;
	strcpy(buf, name);
	return buf;
}

void fileSplitExtension(const char *path, char *base, int baseSize, char *ext, int extSize)
{
	const char *dot = strrchr(path, '.');
	if (dot) {
		// The extension keeps its dot: "a/b.txt" splits into "a/b" and ".txt".
		if (extSize > 0)
			copyTrunc(ext, (size_t)extSize, dot);
		if (baseSize > 0) {
			size_t n = (size_t)(dot - path);
			if (n >= (size_t)baseSize)
				n = (size_t)baseSize - 1;
			memcpy(base, path, n);
			base[n] = 0;
		}
		return;
	}
	if (extSize > 0)
		ext[0] = 0;
	if (baseSize > 0)
		copyTrunc(base, (size_t)baseSize, path);
}

const char *fileNamePart(const char *path)
{
	const char *name = path;
	for (const char *c = path; *c; c++)
		if (isSlash(*c))
			name = c + 1;
	return name;
}

const char *strFindLastOfChars(const char *text, const char *chars)
{
	const char *last = NULL;
	for (const char *c = text; *c; c++)
		if (strchr(chars, *c))
			last = c;
	return last;
}

void fileTruncateToDir(char *path)
{
	char *name = (char *)fileNamePart(path);
	*name = 0;
}

char *fileStripExtension(char *path)
{
	// Only the name part is searched, so dots in folder names do not count. The returned position
	// lets the caller put the dot back; null means there was none.
	char *dot = strrchr((char *)fileNamePart(path), '.');
	if (dot)
		*dot = 0;
	return dot;
}

void fileGetTopTwoDirs(char **estr, const char *path)
{
	estrCopy2(estr, path);
	char *s = *estr;
	for (char *c = s; *c; c++)
		if (*c == '\\')
			*c = '/';
	pathFixDoubleSlashes(s);
	char *first = strchr(s, '/');
	char *second = first ? strchr(first + 1, '/') : NULL;
	// "data/maps/city/a.txt" gives "data/maps"; with fewer than two slashes everything stays. The
	// size is set in both cases, because removing double slashes shortened the text without the
	// string's length knowing.
	if (second)
		estrSetSize(estr, (uint32_t)(second - s));
	else
		estrSetSize(estr, (uint32_t)strlen(s));
}

static size_t exeMatchStem(const char *path, char *buf, size_t size)
{
	copyTrunc(buf, size, fileNamePart(path));
	char *cut = strrchr(buf, '.');
	if (cut)
		*cut = 0;
	cut = strrchr(buf, '_');
	if (cut)
		*cut = 0;
	size_t n = strlen(buf);
	// The longest suffix comes first; otherwise "GameX64FD" would lose only "FD".
	// "bin/GameX64FD_2.exe" goes through "GameX64FD_2" and "GameX64FD" to "Game".
	static const char *const kSuffixes[] = {"X64FD", "X64", "FD"};
	for (const char *suffix : kSuffixes) {
		size_t k = strlen(suffix);
		if (n >= k && fast_stricmp(buf + n - k, suffix) == 0) {
			buf[n - k] = 0;
			break;
		}
	}
	return strlen(buf);
}

int exeNamesMatch(const char *a, const char *b)
{
	if (!a || !b)
		return 0;
	char na[260], nb[260];
	exeMatchStem(a, na, sizeof(na));
	exeMatchStem(b, nb, sizeof(nb));
	return fast_stricmp(na, nb) == 0;
}

void fileFormatSize(uint64_t bytes, float *value, const char **unit, int *decimals)
{
	static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
	static const int kDecimals[] = {0, 1, 2, 2};
	float v = (float)bytes;
	const char *u = "";
	int d = 0;
	// Divides while the value has more than four digits: 9999 stays in bytes, 20000 becomes 19.53
	// "KB" with 0 decimals, and 20000000 becomes 19.07 "MB" with 1. From "TB" on there is no
	// larger unit.
	for (int i = 0; i < 4 && v > 9999; i++) {
		v /= 1024;
		u = kUnits[i];
		d = kDecimals[i];
	}
	if (value)
		*value = v;
	if (unit)
		*unit = u;
	if (decimals)
		*decimals = d;
}

// ---- Contents, tools, access ----------------------------------------------------------

// The folder of the running executable, '\\' separated ("" when unknown).
static void exeFolder(char *out, size_t size)
{
	char *exe = NULL;
	GetModuleFileName_UTF8(NULL, &exe);
	copyTrunc(out, size, exe ? exe : "");
	estrDestroy(&exe);
	char *name = (char *)fileNamePart(out);
	if (name > out)
		name[-1] = 0;
	else
		out[0] = 0;
}

// The executable's file name without folders.
static void exeName(char *out, size_t size)
{
	char *exe = NULL;
	GetModuleFileName_UTF8(NULL, &exe);
	copyTrunc(out, size, exe ? fileNamePart(exe) : "");
	estrDestroy(&exe);
}

int fileCompareContents(const char *a, const char *b)
{
	FileWrapper *fa = x_fopen(a, "rb");
	FileWrapper *fb = x_fopen(b, "rb");
	int result = 0;
	if (!fa || !fb) {
		// A missing file sorts before an existing one, and two missing files are equal.
		result = fa ? 1 : fb ? -1 : 0;
	} else {
		enum { kBlock = 65536 };
		char *ba = (char *)malloc(kBlock), *bb = (char *)malloc(kBlock);
		for (;;) {
			size_t na = x_fread(ba, 1, kBlock, fa), nb = x_fread(bb, 1, kBlock, fb);
			// Different block lengths mean that one file ended; the shorter one is smaller,
			// whatever its last bytes are. A 10-byte file against a 12-byte one gives -2.
			if (na != nb) {
				result = (int)na - (int)nb;
				break;
			}
			if (!na)
				break;
			size_t i = 0;
			while (i < na && ba[i] == bb[i])
				i++;
			if (i < na) {
				result = (int)(signed char)ba[i] - (int)(signed char)bb[i];
				break;
			}
		}
		free(ba);
		free(bb);
	}
	if (fa)
		x_fclose(fa);
	if (fb)
		x_fclose(fb);
	return result;
}

static bool isRegularFile(const char *path)
{
	struct _stat64 st;
	return fwStat(path, &st) == 0 && (st.st_mode & 0x8000);
}

// The first candidate that exists: beside the executable, then as given
// (the working directory); else the bare name.
static const char *findTool(char *cache, size_t size, const char *const *candidates, int count, const char *fallback)
{
	// The search runs once; its result, the fallback name included, stays in the caller's static
	// buffer for the rest of the run.
	if (cache[0])
		return cache;
	char exeDir[MAX_PATH] = "";
	exeFolder(exeDir, sizeof(exeDir));
	for (int pass = 0; pass < 2 && !cache[0]; pass++) {
		for (int i = 0; i < count && !cache[0]; i++) {
			char path[MAX_PATH];
			const char *c = candidates[i];
			if (pass == 0) {
				if (!exeDir[0])
					break;
				// A candidate from the drive root is only tried as given.
				if (c[0] == '\\')
					continue;
				quick_sprintf(path, sizeof(path), "%s\\%s", exeDir, c);
			} else {
				copyTrunc(path, sizeof(path), c);
			}
			if (isRegularFile(path))
				copyTrunc(cache, size, path);
		}
	}
	if (!cache[0])
		copyTrunc(cache, size, fallback);
	return cache;
}

const char *fileGzipExe(void)
{
	static char s_path[MAX_PATH];
	static const char *const kCandidates[] = {"gzip.exe", "bin\\gzip.exe", "src\\util\\gzip.exe",
		"\\game\\tools\\util\\gzip.exe", "\\bin\\gzip.exe"};
	return findTool(s_path, sizeof(s_path), kCandidates, 5, "gzip");
}

const char *fileZipExe(void)
{
	static char s_path[MAX_PATH];
	static const char *const kCandidates[] = {"zip.exe", "bin\\zip.exe", "src\\util\\zip.exe",
		"\\game\\tools\\util\\zip.exe", "\\bin\\zip.exe"};
	return findTool(s_path, sizeof(s_path), kCandidates, 5, "zip");
}

const char *fileUserdumpExe(void)
{
	static char s_path[MAX_PATH];
	static const char *const kCandidates[] = {"userdump.exe", "bin\\userdump.exe", "src\\util\\userdump.exe",
		"\\game\\tools\\util\\userdump.exe", "\\bin\\userdump.exe"};
	return findTool(s_path, sizeof(s_path), kCandidates, 5, "userdump");
}

static FileRunProgramHook s_runHook;

void fileSetRunProgramHookForTest(FileRunProgramHook hook)
{
	s_runHook = hook;
}

// One argument quoted the way the run time splits a command line.
static void appendQuotedArg(char **cmd, const char *arg)
{
	if (estrLength(cmd))
		estrConcatChar(cmd, ' ', 1);
	estrConcatChar(cmd, '"', 1);
	for (const char *p = arg;; p++) {
		int slashes = 0;
		while (*p == '\\')
			p++, slashes++;
		if (!*p) {
			estrConcatChar(cmd, '\\', slashes * 2);
			break;
		}
		if (*p == '"') {
			// Before a quote the backslashes are doubled and one more escapes the quote itself.
			// Elsewhere they stand for themselves and are copied unchanged.
			estrConcatChar(cmd, '\\', slashes * 2 + 1);
			estrConcatChar(cmd, '"', 1);
		} else {
			estrConcatChar(cmd, '\\', slashes);
			estrConcatChar(cmd, *p, 1);
		}
	}
	estrConcatChar(cmd, '"', 1);
}

// A bare tool name is looked up on the search path (the executable's folder
// comes first there), with ".exe" added.
static bool resolveProgram(const char *app, char *out, size_t size)
{
	// A name with a slash or a drive is taken as it is, without a look at the disk; a wrong one
	// shows up when the process fails to start.
	if (strpbrk(app, "/\\:")) {
		copyTrunc(out, size, app);
		return true;
	}
	char *estr = NULL;
	estrCopy2(&estr, app);
	if (!strEndsWith(estr, ".exe"))
		estrAppend2(&estr, ".exe");
	char exeDir[MAX_PATH] = "";
	exeFolder(exeDir, sizeof(exeDir));
	char path[MAX_PATH];
	bool found = false;
	if (exeDir[0]) {
		quick_sprintf(path, sizeof(path), "%s\\%s", exeDir, estr);
		found = isRegularFile(path);
	}
	if (!found) {
		wchar_t wname[MAX_PATH], wout[MAX_PATH];
		if (UTF8ToWideStrConvert(estr, wname, MAX_PATH) > 0 && SearchPathW(NULL, wname, NULL, MAX_PATH, wout, NULL) > 0) {
			WideToUTF8StrConvert(wout, path, sizeof(path));
			found = true;
		}
	}
	estrDestroy(&estr);
	if (found)
		copyTrunc(out, size, path);
	return found;
}

int fileRunProgram(const char *app, const char *const *args, int count, char **output, int timeoutMs)
{
	char *cmd = NULL;
	estrCreate(&cmd);
	// The program sees its bare file name as first argument; the full path goes to the system
	// separately.
	appendQuotedArg(&cmd, fileNamePart(app));
	for (int i = 0; i < count; i++)
		appendQuotedArg(&cmd, args[i]);
	int code = -1;
	if (s_runHook) {
		code = s_runHook(app, cmd, output);
		estrDestroy(&cmd);
		return code;
	}
	char full[MAX_PATH];
	if (!resolveProgram(app, full, sizeof(full))) {
		estrDestroy(&cmd);
		return -1;
	}
	HANDLE readEnd = NULL, writeEnd = NULL;
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	ZeroMemory(&si, sizeof(si));
	ZeroMemory(&pi, sizeof(pi));
	si.cb = sizeof(si);
	if (output) {
		SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
		if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
			estrDestroy(&cmd);
			return -1;
		}
		// The pipe was created inheritable for the child's write end; the read end is taken out
		// again so that the child does not hold a copy of it.
		SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
		si.dwFlags = STARTF_USESTDHANDLES;
		si.hStdOutput = si.hStdError = writeEnd;
		si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	}
	BOOL ok = CreateProcess_UTF8(full, cmd, NULL, NULL, output ? TRUE : FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi);
	estrDestroy(&cmd);
	// The parent's copy has to go, or the pipe would stay open after the child has ended and
	// PeekNamedPipe would not report the break.
	if (writeEnd)
		CloseHandle(writeEnd);
	if (!ok) {
		if (readEnd)
			CloseHandle(readEnd);
		return -1;
	}
	CloseHandle(pi.hThread);
	// 0 stands for no time limit.
	ULONGLONG deadline = timeoutMs > 0 ? GetTickCount64() + (ULONGLONG)timeoutMs : 0;
	bool timedOut = false;
	if (readEnd) {
		char buf[4096];
		for (;;) {
			DWORD avail = 0;
			if (!PeekNamedPipe(readEnd, NULL, 0, NULL, &avail, NULL)) {
				break; // closed by the child
			}
			if (avail) {
				DWORD got = 0;
				if (!ReadFile(readEnd, buf, avail < sizeof(buf) ? avail : sizeof(buf), &got, NULL) || !got)
					break;
				estrConcat(output, buf, got);
				continue;
			}
			// The pipe can outlive the child when a process it started inherited the write end, so
			// the end of the child itself also finishes the reading.
			if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
				// Drain what is left; the write end closes with the child.
				while (PeekNamedPipe(readEnd, NULL, 0, NULL, &avail, NULL) && avail) {
					DWORD got = 0;
					if (!ReadFile(readEnd, buf, avail < sizeof(buf) ? avail : sizeof(buf), &got, NULL) || !got)
						break;
					estrConcat(output, buf, got);
				}
				break;
			}
			if (deadline && GetTickCount64() >= deadline) {
				timedOut = true;
				break;
			}
			Sleep(1);
		}
		CloseHandle(readEnd);
	}
	if (!timedOut) {
		// The reading above may have used up part of the time, so only the remainder is waited
		// for. A child that closed its output early is still waited for here.
		DWORD wait = deadline ? (DWORD)(GetTickCount64() >= deadline ? 0 : deadline - GetTickCount64()) : INFINITE;
		timedOut = WaitForSingleObject(pi.hProcess, wait) != WAIT_OBJECT_0;
	}
	if (timedOut) {
		// A timeout returns -1, the same value as a program that could not be started.
		TerminateProcess(pi.hProcess, (UINT)-1);
		code = -1;
	} else {
		DWORD exitCode = (DWORD)-1;
		GetExitCodeProcess(pi.hProcess, &exitCode);
		code = (int)exitCode;
	}
	CloseHandle(pi.hProcess);
	return code;
}

static int compressExternal(const char *tool, const char *ext, const char *path)
{
	char target[MAX_PATH + 8], bak[MAX_PATH + 16];
	quick_sprintf(target, sizeof(target), "%s%s", path, ext);
	// An old target is moved aside so that the tool does not meet an existing file of that name.
	// An older ".bak" goes first, since a rename does not replace it.
	if (fileExistsEx(target, 0)) {
		quick_sprintf(bak, sizeof(bak), "%s.bak", target);
		if (fileExistsEx(bak, 0))
			fileForceRemove(bak);
		rename_UTF8(target, bak);
	}
	const char *args[] = {path};
	return fileRunProgram(tool, args, 1, NULL, 0);
}

int fileGzipExternal(const char *path)
{
	return compressExternal(fileGzipExe(), ".gz", path);
}

int fileZipExternal(const char *path)
{
	return compressExternal(fileZipExe(), ".zip", path);
}

int fileGunzipExternal(const char *path)
{
	// A missing file returns 0, which the caller cannot tell from the tool's success.
	if (!fileExistsEx(path, 0))
		return 0;
	const char *args[] = {"-d", path};
	return fileRunProgram(fileGzipExe(), args, 2, NULL, 0);
}

static bool s_lastExclusiveMissing;

// One open denying others reading and writing: 0 on success, else errno
// style (13 access denied or shared, 2 missing).
static int openExclusively(const char *path)
{
	HANDLE h = CreateFile_UTF8(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	if (h != INVALID_HANDLE_VALUE) {
		CloseHandle(h);
		return 0;
	}
	DWORD err = GetLastError();
	// Everything but a missing file or folder is reported as 13, sharing conflicts included.
	if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
		return 2;
	return 13;
}

int fileCanOpenExclusively(const char *path)
{
	// Describes the latest call only, so it is cleared before each try;
	// fileLastExclusiveOpenMissing reads it afterwards.
	s_lastExclusiveMissing = false;
	char located[MAX_PATH];
	fileLocateWrite(path, located, sizeof(located));
	int err = openExclusively(located);
	if (err && !fileExistsEx(located, 0))
		s_lastExclusiveMissing = true;
	return err == 0;
}

int fileLastExclusiveOpenMissing(void)
{
	return s_lastExclusiveMissing;
}

static int s_exclusiveMissingCount;

void fileWaitForExclusiveAccess(const char *path)
{
	char located[MAX_PATH];
	fileLocateWrite(path, located, sizeof(located));
	pathBackSlashes(located);
	s_exclusiveMissingCount = 0;
	bool told = false;
	for (;;) {
		int err = openExclusively(located);
		if (!err)
			return;
		// A missing file gets 16 more tries of about 1 ms each, in case it is just being replaced,
		// and then the wait ends. A file that exists but stays locked is waited for without limit.
		if (!fileExistsEx(located, 0)) {
			if (s_exclusiveMissingCount == 16)
				return;
			s_exclusiveMissingCount++;
		}
		if (err == 13 && !told) {
			told = true;
			printf_timed("\nUnable to access file %s (if using EditPlus, make sure File > Lock Files is not checked)\n", located);
		}
		Sleep(1);
	}
}

const char *fileCurrentDir(void)
{
	static char s_dir[260];
	fileGetcwd(s_dir, sizeof(s_dir));
	return s_dir;
}

// -1 means not read yet, -2 means missing or unreadable as a number; either is below any required
// version from 0 up.
static int s_dataVersion = -1;
static FileMessageBoxFn s_dataVersionBox;
static void (*s_dataVersionExit)(int code);

void fileSetDataVersionHooksForTest(FileMessageBoxFn box, void (*exitFn)(int code))
{
	s_dataVersionBox = box;
	s_dataVersionExit = exitFn;
	s_dataVersion = -1;
}

int fileCheckDataVersion(int required)
{
	if (isProductionMode())
		return 1;
	if (s_dataVersion == -1) {
		int length = 0;
		char *text = (char *)fileAlloc("DataVersion.txt", &length);
		s_dataVersion = -2;
		if (text) {
			const char *p = text;
			while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
				p++;
			char *end = NULL;
			long v = strtol(p, &end, 10);
			// The whole text must be one number with optional white space around it: "12" and a
			// line end gives 12, "12a" leaves -2.
			if (end != p) {
				while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
					end++;
				if (!*end)
					s_dataVersion = (int)v;
			}
			fileFree(text);
		}
	}
	// The file is read once and its version kept, but the comparison and, if needed, the question
	// are repeated for each call.
	if (s_dataVersion >= required)
		return s_dataVersion;
	char title[300], text[1024];
	char exe[MAX_PATH];
	exeName(exe, sizeof(exe));
	quick_sprintf(title, sizeof(title), "%s: Old Data", exe);
	quick_sprintf(text, sizeof(text),
		"You are running code which requires new data.\nIf you are a programmer, you must get latest data before "
		"running this code,\nif not, please get latest and try again, and if this error persists, contact someone "
		"in software, they probably forgot to check something in.\n\nYour version=%d\nRequired version=%d\n\nLots "
		"of errors and crashes may occur if you continue.  Do you want to conintue anyway?",
		s_dataVersion, required);
	const UINT type = MB_SYSTEMMODAL | MB_ICONERROR | MB_YESNO;
	int answer = s_dataVersionBox ? s_dataVersionBox(text, title, type) : MessageBox_UTF8(NULL, text, title, type);
	if (answer == IDYES) {
		pushDontReportErrorsToErrorTracker(1);
		return s_dataVersion;
	}
	if (s_dataVersionExit) {
		s_dataVersionExit(-1);
	} else {
		setShuttingDown(1, __FILE__, __LINE__);
		ExitProcess((UINT)-1);
	}
	return s_dataVersion;
}

// Matches from pattern p against text t; star: an extra '*' stands before p.
static bool wildcardFrom(const char *p, const char *t, bool caseSensitive, bool star, bool trailingFree)
{
	if (star) {
		// Tries every start in text, the empty rest at the terminator included, so a star may also
		// stand for nothing.
		for (const char *at = t;; at++) {
			if (wildcardFrom(p, at, caseSensitive, false, trailingFree))
				return true;
			if (!*at)
				return false;
		}
	}
	for (;;) {
		if (!*p || !*t) {
			// One side has ended. Stars left in the pattern may match nothing; any other rest
			// means no match. Left-over text is accepted only with trailingFree: "ab" against
			// "abc" matches with it and fails without.
			while (*p == '*')
				p++;
			return !*p && (trailingFree || !*t);
		}
		if (*p == '*')
			return wildcardFrom(p + 1, t, caseSensitive, true, trailingFree);
		char a = *p, b = *t;
		if (!caseSensitive) {
			if (a >= 'a' && a <= 'z')
				a = (char)(a - 32);
			if (b >= 'a' && b <= 'z')
				b = (char)(b - 32);
		}
		if (*p != '?' && a != b)
			return false;
		p++;
		t++;
	}
}

int strMatchWildcardEx(const char *pattern, const char *text, int caseSensitive, int leadingStar, int trailingFree)
{
	if (!pattern || !text)
		return 0;
	return wildcardFrom(pattern, text, caseSensitive != 0, leadingStar != 0, trailingFree != 0);
}

int strMatchWildcard(const char *pattern, const char *text, int caseSensitive, int anchored)
{
	// Unanchored frees both ends, so the pattern may lie anywhere: "map" is found in "old_map_2".
	return strMatchWildcardEx(pattern, text, caseSensitive, !anchored, !anchored);
}

// The executable's stem: no folder is expected; the extension goes, then one
// build suffix.
static size_t exeStemLength(const char *name)
{
	size_t n = strlen(name);
	const char *dot = strrchr(name, '.');
	if (dot)
		n = (size_t)(dot - name);
	// "X64FD" must be tried before "FD". For "GameX64FD.exe" the dot leaves 9 characters and the
	// suffix takes 5, so the stem is the 4 of "Game".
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
	// Unlike exeNamesMatch, this keeps folders and any part behind an underscore, so "Game_2.exe"
	// and "Game.exe" differ here.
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
	// fileLocateWrite may fill MAX_PATH bytes; the 16 extra leave room for the ".bak" added below.
	char located[MAX_PATH + 16];
	located[0] = 0;
	if (!fileLocateWrite(path, located, MAX_PATH) || !located[0])
		return -1;
	if (_chmod_UTF8(located, 0600) != 0 && errno != EACCES)
		return -1; // missing, or no file at all
	// Names ending in ".bak" go straight to the deletion. This ends the mutual calls, since
	// fileRenameToBak uses this function to clear an old backup.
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
	// If the old backup cannot be removed, for instance because it is still running,
	// "<path>.0.bak" to "<path>.4.bak" are tried and the first name that is free or can be freed
	// is taken.
	if (fileExistsEx(bak, 0) && fileForceRemove(bak) != 0) {
		for (int i = 0; i < 5; i++) {
			quick_sprintf(bak, sizeof(bak), "%s.%d.bak", path, i);
			if (!fileExistsEx(bak, 0) || fileForceRemove(bak) == 0)
				break;
		}
	}
	_chmod_UTF8(path, 0600);
	// MoveFile does not replace an existing file, so the call fails when none of the names could
	// be freed.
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
	// Nothing was found: the result points into path at the name as the caller wrote it, and
	// neither buf nor attributes is changed. Callers must therefore use the returned pointer, not
	// buf.
	const char *name = path;
	for (const char *c = path; *c; c++)
		if (isSlash(*c))
			name = c + 1;
	return (char *)name;
}

char *fileSimplifyPath(const char *anyPath, char *sout, int soutSize, uint32_t *attributes)
{
	// sout is written while anyPath is still being read, so the two must be different buffers.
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
		// So short a path is copied without asking the disk for its spelling.
		if (strlen(candidate) <= 2) {
			// A drive such as "c:" at the start.
			if (soutLen + strlen(candidate) < cap)
				strcpy(sout, candidate);
		} else if (fast_stricmp(token, "..") == 0) {
			// sout ends in a slash here, so the first cut removes that slash and the second the
			// folder before it. "c:/a/../b" goes from "c:/a/" through "c:/a" to "c:", and then on
			// to "c:/b".
			char *slash = strrchr(sout, '/');
			if (slash)
				*slash = 0;
			slash = strrchr(sout, '/');
			if (slash)
				*slash = 0;
		} else {
			const char *name = token;
			char real[260];
			// Cleared for every component, so at the end it describes the last one looked up, or
			// is 0 when that one does not exist.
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
	// A "." component was copied like a name; here it goes together with one slash. The search
	// starts over after each removal, so "a/././b" also ends as "a/b".
	for (char *dot; (dot = strstr(sout, "/./")) != NULL;)
		memmove(dot, dot + 2, strlen(dot + 2) + 1);
	return sout;
}
