// UTF-8 wrappers of wide system calls. minimal: see utf8wrappers.h.
#include "utf8wrappers.h"

#include <errno.h>
#include <shellapi.h>
#include <shlobj.h>
#include <string.h>

#include "estring.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "superassert.h"
#include "utf8.h"
#include "utf8dup.h"

namespace {

// A UTF-16 copy of one UTF-8 argument: on the stack up to 8000 units, else
// on the tracked heap. Null stays null.
struct WideArg {
	wchar_t local[8000];
	wchar_t *text = nullptr;
	bool heap = false;
	explicit WideArg(const char *utf8)
	{
		if (!utf8)
			return;
		int n = UTF8ToWideStrConvert(utf8, nullptr, 0) + 1;
		if (n <= 1) {
			local[0] = 0;
			text = local;
			return;
		}
		if (n <= 8000)
			text = local;
		else {
			text = (wchar_t *)memTrackMalloc((size_t)n * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			heap = true;
		}
		UTF8ToWideStrConvert(utf8, text, n);
	}
	~WideArg()
	{
		if (heap)
			memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
	}
	WideArg(const WideArg &) = delete;
	WideArg &operator=(const WideArg &) = delete;
};

void wideToUtf8(const wchar_t *wide, char *out, int size)
{
	WideToUTF8StrConvert(wide, out, size);
}

void findDataToUtf8(const WIN32_FIND_DATAW *w, WIN32_FIND_DATAA *a)
{
	a->dwFileAttributes = w->dwFileAttributes;
	a->ftCreationTime = w->ftCreationTime;
	a->ftLastAccessTime = w->ftLastAccessTime;
	a->ftLastWriteTime = w->ftLastWriteTime;
	a->nFileSizeHigh = w->nFileSizeHigh;
	a->nFileSizeLow = w->nFileSizeLow;
	a->dwReserved0 = w->dwReserved0;
	a->dwReserved1 = w->dwReserved1;
	wideToUtf8(w->cFileName, a->cFileName, sizeof(a->cFileName));
	wideToUtf8(w->cAlternateFileName, a->cAlternateFileName, sizeof(a->cAlternateFileName));
}

int errnoFromLastError(void)
{
	switch (GetLastError()) {
	case ERROR_ALREADY_EXISTS:
	case ERROR_FILE_EXISTS: return EEXIST;
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_BAD_PATHNAME: return ENOENT;
	case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
	default: return EACCES;
	}
}

} // namespace

extern "C" int _mkdir_UTF8(const char *path)
{
	WideArg w(path);
	if (CreateDirectoryW(w.text, nullptr))
		return 0;
	errno = errnoFromLastError();
	return -1;
}

extern "C" int _rmdir_UTF8(const char *path)
{
	WideArg w(path);
	if (RemoveDirectoryW(w.text))
		return 0;
	errno = errnoFromLastError();
	return -1;
}

extern "C" int _chmod_UTF8(const char *path, int mode)
{
	WideArg w(path);
	DWORD a = GetFileAttributesW(w.text);
	if (a == INVALID_FILE_ATTRIBUTES) {
		errno = ENOENT;
		return -1;
	}
	a = (mode & 0x80) ? (a & ~(DWORD)FILE_ATTRIBUTE_READONLY) : (a | FILE_ATTRIBUTE_READONLY);
	if (!SetFileAttributesW(w.text, a ? a : FILE_ATTRIBUTE_NORMAL)) {
		errno = errnoFromLastError();
		return -1;
	}
	return 0;
}

extern "C" HANDLE CreateFile_UTF8(const char *name, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES *security,
	DWORD disposition, DWORD flags, HANDLE templateFile)
{
	assertmsg(name, "pFileName");
	WideArg w(name);
	return CreateFileW(w.text, access, sharing, security, disposition, flags, templateFile);
}

extern "C" BOOL RemoveDirectory_UTF8(const char *path)
{
	WideArg w(path);
	return RemoveDirectoryW(w.text);
}

extern "C" BOOL DeleteFile_UTF8(const char *path)
{
	assertmsg(path, "pName");
	WideArg w(path);
	return DeleteFileW(w.text);
}

extern "C" DWORD GetFileAttributes_UTF8(const char *path)
{
	WideArg w(path);
	return GetFileAttributesW(w.text);
}

extern "C" BOOL SetFileAttributes_UTF8(const char *path, DWORD attributes)
{
	WideArg w(path);
	return SetFileAttributesW(w.text, attributes);
}

extern "C" HANDLE FindFirstFile_UTF8(const char *pattern, WIN32_FIND_DATAA *data)
{
	WideArg w(pattern);
	WIN32_FIND_DATAW wide;
	HANDLE h = FindFirstFileW(w.text, &wide);
	if (h != INVALID_HANDLE_VALUE)
		findDataToUtf8(&wide, data);
	return h;
}

extern "C" BOOL FindNextFile_UTF8(HANDLE find, WIN32_FIND_DATAA *data)
{
	WIN32_FIND_DATAW wide;
	BOOL ok = FindNextFileW(find, &wide);
	if (ok)
		findDataToUtf8(&wide, data);
	return ok;
}

extern "C" BOOL GetDiskFreeSpaceEx_UTF8(const char *directory, ULARGE_INTEGER *freeToCaller, ULARGE_INTEGER *total,
	ULARGE_INTEGER *totalFree)
{
	WideArg w(directory);
	return GetDiskFreeSpaceExW(w.text, freeToCaller, total, totalFree);
}

extern "C" UINT GetDriveType_UTF8(const char *root)
{
	WideArg w(root);
	return GetDriveTypeW(w.text);
}

extern "C" HINSTANCE ShellExecute_UTF8(HWND window, const char *operation, const char *file, const char *parameters,
	const char *directory, INT show)
{
	assertmsg(file, "pFile");
	WideArg op(operation), f(file), params(parameters), dir(directory);
	return ShellExecuteW(window, op.text, f.text, params.text, dir.text, show);
}

extern "C" BOOL SHGetSpecialFolderPath_UTF8_dbg(HWND window, char **estr, int folder, BOOL create, const char *file, int line)
{
	wchar_t wide[MAX_PATH + 1];
	BOOL ok = SHGetSpecialFolderPathW(window, wide, folder, create);
	if (!ok) {
		estrClear(estr);
		return ok;
	}
	char utf8[MAX_PATH * 3 + 1];
	wideToUtf8(wide, utf8, sizeof(utf8));
	estrCopy2_dbg(estr, utf8, file, line);
	return ok;
}

// The value's count units into the EString (created when null).
static void envValueToEString(const wchar_t *value, DWORD count, char **estr, const char *file, int line)
{
	estrClear(estr);
	if (!*estr)
		estrCreate_dbg(estr, file, line);
	if (count)
		WideToUTF8EString_dbg(value, (int)count, estr, file, line);
}

extern "C" DWORD GetEnvironmentVariable_UTF8_dbg(const char *name, char **estr, const char *file, int line)
{
	if (!estr)
		return 0;
	WideArg w(name);
	wchar_t first[1024];
	DWORD count = w.text ? GetEnvironmentVariableW(w.text, first, 1024) : 0;
	if (count < 1024) {
		envValueToEString(first, count, estr, file, line);
		return count;
	}
	// count is the size needed, terminator included.
	DWORD need = count;
	wchar_t *big = (wchar_t *)ScratchAlloc_dbg(need * 2, 1, 1, file, line);
	count = big ? GetEnvironmentVariableW(w.text, big, need) : 0;
	envValueToEString(big, count < need ? count : 0, estr, file, line);
	ScratchFree(big);
	return count;
}
