// The file layer's calls into the system (declared in file.h): the
// data-archive test behind the production mode, the working directory, the
// drive wake-up, and the x_f handles over an EString or a StuffBuff. They
// reach the system through the UTF-8 wrappers and the x_f layer, which sit
// above file.cpp.
#include "file.h"

#include <string.h>
#include <windows.h>

#include "filewrapper.h"
#include "superassert.h"
#include "utf8wrappers.h"

static DWORD fileAttributes(const char *name)
{
	if (!name || !name[0])
		return INVALID_FILE_ATTRIBUTES;
	return GetFileAttributes_UTF8(name);
}

static int s_dataHoggMissing = -1;

int fileDataHoggMissing(void)
{
	if (s_dataHoggMissing < 0)
		s_dataHoggMissing = fileAttributes("./piggs/data.hogg") == INVALID_FILE_ATTRIBUTES;
	return s_dataHoggMissing;
}

static char *fileReadCwd(char *buf, int size)
{
	buf[0] = 0;
	// The full path of "" is the current directory.
	if (!_fullpath_UTF8(buf, "", (size_t)size))
		buf[0] = 0;
	for (char *p = buf; *p; p++)
		if (*p == '\\')
			*p = '/';
	return buf;
}

static int s_cwdCaching;
static char s_cwdCache[260];
static INIT_ONCE s_cwdOnce = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK fileFillCwdCache(INIT_ONCE *, void *, void **)
{
	fileReadCwd(s_cwdCache, sizeof(s_cwdCache));
	return TRUE;
}

void fileSetCwdCaching(int on)
{
	s_cwdCaching = on;
}

char *fileGetcwd(char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	if (!s_cwdCaching)
		return fileReadCwd(buf, size);
	InitOnceExecuteOnce(&s_cwdOnce, fileFillCwdCache, NULL, NULL);
	size_t n = strlen(s_cwdCache);
	if (n > (size_t)size - 1)
		n = (size_t)size - 1;
	memcpy(buf, s_cwdCache, n);
	buf[n] = 0;
	return buf;
}

struct FileWrapper *fileOpenEString_dbg(char **estr, const char *file, int line)
{
	FileWrapper *f = x_fopen_dbg((const char *)estr, "EString", file, line);
	assert(f);
	return f;
}

struct FileWrapper *fileOpenStuffBuff_dbg(struct StuffBuff *sb, const char *file, int line)
{
	FileWrapper *f = x_fopen_dbg((const char *)sb, "StuffBuff", file, line);
	assert(f);
	return f;
}

int fileWakeDrive(const char *path)
{
	if (!path || !path[0] || path[1] != ':' || path[0] == 'C')
		return 0;
	char before[MAX_PATH], now[MAX_PATH];
	fileGetcwd(before, sizeof(before));
	char letter = path[0] >= 'a' && path[0] <= 'z' ? (char)(path[0] - 'a' + 'A') : path[0];
	char drive[3] = {letter, ':', 0};
	if (!SetCurrentDirectory_UTF8(drive))
		return 0;
	fileGetcwd(now, sizeof(now));
	char beforeDrive = before[0] && before[1] == ':' ? (char)(before[0] & ~0x20) : 0;
	char nowDrive = now[0] && now[1] == ':' ? (char)(now[0] & ~0x20) : 0;
	if (before[0])
		SetCurrentDirectory_UTF8(before);
	return beforeDrive != nowDrive;
}
