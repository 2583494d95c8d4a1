// File questions without opening files, production mode, log directory.
#include "file.h"

#include <string.h>
#include <windows.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "autorun.h"
#include "faststring.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "superassert.h"
#include "utf8wrappers.h"

AUTO_MEMBUDGET("EngineMisc");

static DWORD fileAttributes(const char *name)
{
	if (!name || !name[0])
		return INVALID_FILE_ATTRIBUTES;
	return GetFileAttributes_UTF8(name);
}

int fileExistsEx(const char *name, int update)
{
	if (!name || !name[0])
		return 0;
	DWORD a = fileAttributes(name);
	return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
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
	DWORD a = fileAttributes(buf);
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

const char *fileLogDir(void)
{
	// Sibling "logs" of the game folder. Minimal: with the default data
	// directory "./data" the game folder is the working directory.
	static char s_logDir[200];
	if (!s_logDir[0])
		strcpy(s_logDir, "./logs");
	return s_logDir;
}

int g_force_production_mode = -1;
static int g_production_mode_default = -1;
// The command callback's record types (cmdparse.h); the generated registration
// binds the variable and its callback.
typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;

static volatile int s_productionModeCached = -1;

// A new value of productionMode clears the cached mode.
void productionModeChanged(Cmd *cmd, CmdContext *cmd_context)
{
	s_productionModeCached = -1;
}
AUTO_CMD_INT(g_force_production_mode, productionMode) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_CALLBACK(productionModeChanged)
	ACMD_COMMENT("Forcing production mode status, usually with -productionMode.\n0: Force production mode off\n1: Force production mode on\n-1: Use default production mode value\n");
static int s_dataHoggMissing = -1;

int fileDataHoggMissing(void)
{
	if (s_dataHoggMissing < 0)
		s_dataHoggMissing = fileAttributes("./piggs/data.hogg") == INVALID_FILE_ATTRIBUTES;
	return s_dataHoggMissing;
}

int fileCalcProductionMode(void)
{
	int mode;
	if (g_force_production_mode != -1) {
		assert(g_force_production_mode == 0 || g_force_production_mode == 1);
		mode = g_force_production_mode ? 1 : 0;
	} else if (g_production_mode_default == -1) {
		mode = !fileDataHoggMissing();
	} else {
		assert(g_production_mode_default == 0 || g_production_mode_default == 1);
		mode = g_production_mode_default ? 1 : 0;
	}
	s_productionModeCached = mode;
	return mode;
}

int isProductionMode(void)
{
	int m = s_productionModeCached;
	if (m < 0)
		m = fileCalcProductionMode();
	return m;
}

int isDevelopmentMode(void)
{
	return !isProductionMode();
}

int isDevelopmentModeInternal(void)
{
	return !isProductionMode();
}

void setProductionModeDefault(int enable)
{
	assert(enable == 0 || enable == 1);
	g_production_mode_default = enable;
	s_productionModeCached = -1;
}

void fileSetForceProductionMode(int mode)
{
	g_force_production_mode = mode;
	s_productionModeCached = -1;
}

void fileEnsureInitialized(void) {}

int fileIsAbsolutePath(const char *path)
{
	if (!path || !path[0])
		return 0;
	auto slash = [](char c) { return c == '/' || c == '\\'; };
	if (path[1] == ':')
		return 1;
	if (path[0] == '#' || path[0] == '@')
		return 1;
	if (slash(path[0]) && slash(path[1]))
		return 1;
	if (path[0] == '.' && slash(path[1]))
		return 1;
	return path[0] == '.' && path[1] == '.' && slash(path[2]);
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

int is_pigged_path(const char *path)
{
	if (!path)
		return 0;
	if (path[0] == '#')
		return 1;
	const char *first = strchr(path, ':');
	if (path[0] == '.')
		return first != NULL;
	return first && first != strrchr(path, ':');
}

int isProductionEditMode(void)
{
	return 0;
}

int fileLocateRead(const char *path, char *buf, int size)
{
	if (buf && size > 0)
		buf[0] = 0;
	if (!path || !buf || size <= 0 || !fileExistsEx(path, 0) || (int)strlen(path) >= size)
		return 0;
	memcpy(buf, path, strlen(path) + 1);
	return 1;
}

char *fileLocateWrite(const char *path, char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	buf[0] = 0;
	if (!path)
		return buf;
	if (fileIsAbsolutePath(path) || path[0] == '/' || path[0] == '\\') {
		size_t n = strlen(path);
		if ((int)n >= size)
			n = (size_t)size - 1;
		memcpy(buf, path, n);
		buf[n] = 0;
		return buf;
	}
	fileGetcwd(buf, size);
	size_t used = strlen(buf);
	if (used && buf[used - 1] != '/' && (int)used + 1 < size)
		buf[used++] = '/';
	size_t n = strlen(path);
	if ((int)(used + n) >= size)
		n = (size_t)size - 1 - used;
	memcpy(buf + used, path, n);
	buf[used + n] = 0;
	return buf;
}

static void fileCopyForward(const char *path, char *buf, int size)
{
	size_t n = strlen(path);
	if ((int)n >= size)
		n = (size_t)size - 1;
	for (size_t i = 0; i < n; i++)
		buf[i] = path[i] == '\\' ? '/' : path[i];
	buf[n] = 0;
}

static void fileDropLeadingSlashes(char *buf)
{
	size_t skip = strspn(buf, "/\\");
	if (skip)
		memmove(buf, buf + skip, strlen(buf + skip) + 1);
}

char *fileRelativePath(const char *path, char *buf, int size)
{
	if (!buf || size <= 0)
		return buf;
	buf[0] = 0;
	if (!path)
		return buf;
	fileCopyForward(path, buf, size);
	if (fileIsAbsolutePath(buf)) {
		char dir[MAX_PATH];
		fileGetcwd(dir, sizeof(dir));
		size_t n = strlen(dir);
		while (n && dir[n - 1] == '/')
			dir[--n] = 0;
		if (n && strlen(buf) >= n && !fast_strnicmp(buf, dir, n) && (buf[n] == '/' || !buf[n])) {
			memmove(buf, buf + n, strlen(buf + n) + 1);
			fileDropLeadingSlashes(buf);
		}
	} else {
		fileDropLeadingSlashes(buf);
	}
	for (char *p = buf; *p; p++) {
		if (!fast_strnicmp(p, ".pigg:/", 7)) {
			memmove(buf, p + 7, strlen(p + 7) + 1);
			break;
		}
	}
	return buf;
}

int64_t fileLastChanged(const char *name, int update)
{
	(void)update;
	if (!name || !name[0])
		return 0;
	char path[MAX_PATH];
	fileCopyForward(name, path, sizeof(path));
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

uint32_t fileCachedChecksum(const char *name)
{
	int len = 0;
	unsigned char *data = (unsigned char *)fileAlloc(name, &len);
	if (!data)
		return 0;
	CryptoPP::Weak::MD5 md5;
	unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
	md5.CalculateDigest(digest, data, (size_t)len);
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	return (uint32_t)digest[0] | ((uint32_t)digest[1] << 8) | ((uint32_t)digest[2] << 16) | ((uint32_t)digest[3] << 24);
}

int fileDataDirBranchNumber(void)
{
	return -1;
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

void *fileAlloc_dbg(const char *path, int *outLen, const char *file, int line)
{
	if (outLen)
		*outLen = 0;
	if (!path || !path[0])
		return NULL;
	HANDLE h = CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
		FILE_ATTRIBUTE_NORMAL, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return NULL;
	LARGE_INTEGER size;
	char *data = NULL;
	if (GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF) {
		DWORD len = (DWORD)size.QuadPart, got = 0;
		data = (char *)memTrackMalloc((size_t)len + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
		while (got < len) {
			DWORD n = 0;
			if (!ReadFile(h, data + got, len - got, &n, NULL) || !n)
				break;
			got += n;
		}
		if (got != len) {
			memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
			data = NULL;
		} else {
			data[len] = 0;
			if (outLen)
				*outLen = (int)len;
		}
	}
	CloseHandle(h);
	return data;
}

// ---- Tool switches ----------------------------------------------------------------

static int s_allPathsAbsolute, s_noDataDirSearch;

void fileSetAllPathsAbsolute(int on)
{
	s_allPathsAbsolute = on ? 1 : 0;
}

int fileAllPathsAbsolute(void)
{
	return s_allPathsAbsolute;
}

void fileDisableGameDataDirSearch(void)
{
	s_noDataDirSearch = 1;
}

int fileGameDataDirSearchDisabled(void)
{
	return s_noDataDirSearch;
}

const char *fileDataDir(void)
{
	return "./data";
}

const char *fileTempDir(void)
{
	return "./tmp";
}

const char *fileLocalDataDir(void)
{
	// The last data directory naming "localdata" or "serverdata", else the
	// sibling "localdata". Minimal: no list yet, so the sibling of "./data".
	static char s_localDataDir[200];
	if (!s_localDataDir[0])
		strcpy(s_localDataDir, "./localdata");
	return s_localDataDir;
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
