// Directory trees (minimal: see fileutil2.h).
#include <winsock2.h>
#include <windows.h>

#include "fileutil2.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "utf8wrappers.h"

static void scanNames(const char *folder, int flags, int depth, char ***names)
{
	char pattern[1200];
	quick_sprintf(pattern, sizeof(pattern), "%s/*", folder);
	WIN32_FIND_DATAA data;
	HANDLE find = FindFirstFile_UTF8(pattern, &data);
	if (find == INVALID_HANDLE_VALUE)
		return;
	size_t len = strlen(folder);
	bool slash = len && (folder[len - 1] == '/' || folder[len - 1] == '\\');
	do {
		const char *name = data.cFileName;
		if (!name[0] || name[0] == '.')
			continue;
		if (name[0] == '_' && !(flags & 0x04))
			continue;
		if ((flags & 0x08) && (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
			continue;
		char path[1200];
		quick_sprintf(path, sizeof(path), slash ? "%s%s" : "%s/%s", folder, name);
		bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
		if (isFolder ? (flags & 0x02) : (flags & 0x01)) {
			char stored[1200];
			if (flags & 0x10)
				getFileNameNoExtNoDirs(stored, sizeof(stored), path);
			else if (flags & 0x20)
				getFileNameToBuffer(stored, sizeof(stored), path);
			else
				quick_sprintf(stored, sizeof(stored), "%s", path);
			if (isFolder && (flags & 0x40))
				quick_sprintf(stored + strlen(stored), (int)(sizeof(stored) - strlen(stored)), "/");
			eaPush(names, strdup(stored));
		}
		if (isFolder && depth > 0)
			scanNames(path, flags, depth - 1, names);
	} while (FindNextFile_UTF8(find, &data));
	FindClose(find);
}

char **fileScanDirRecurseNames(const char *folder, int flags)
{
	char **names = NULL;
	if (folder)
		scanNames(folder, flags, 2147483647, &names);
	return names;
}

void fileScanDirFreeNames(char **names)
{
	eaDestroyEx(&names, nullptr);
}
