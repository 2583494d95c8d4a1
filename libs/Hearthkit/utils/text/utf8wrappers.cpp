// UTF-8 wrappers of wide system calls (see utf8wrappers.h).
#include "utf8wrappers.h"

#include <errno.h>
#include <psapi.h>
#include <shellapi.h>
#include <string.h>

#include "estring.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "superassert.h"
#include "utf8.h"
#include "utf8dup.h"
#include "widecrt.h"

#include <aclapi.h>
#include <shlobj.h> // after the headers that name a parameter "small"

// ---- Text arguments ----------------------------------------------------------------
//
// The UTF-16 copy of one argument is a block of _iChars * 2 + 4 bytes
// (_iChars = byte length + 1): a 16-bit location word (0 stack, 1 tracked
// heap), then the text. Blocks up to 8000 units live in the wrapper's frame.

namespace {

const int kStackChars = 8000;

enum : uint16_t { BLOCK_STACK = 0, BLOCK_HEAP = 1 };

inline uint16_t *heapBlock(size_t units, const char *file, int line)
{
	return (uint16_t *)memTrackMalloc(units * 2 + 4, MEMTRACK_BLOCK_ORDINARY, file, line);
}

// Frees the block at scope end when it came from the heap, keeping the
// wrapped call's last error for the caller.
struct BlockRelease {
	uint16_t *block;
	~BlockRelease()
	{
		if (block && block[0] == BLOCK_HEAP) {
			DWORD error = GetLastError();
			memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
			SetLastError(error);
		}
	}
};

inline const char *requireArg(const char *text, const char *name)
{
	if (name)
		(void)HK_CHECK(text, name, NULL);
	return text;
}

// Writes the location word and the copy; the text's address, *units the
// units written.
wchar_t *fillArg(uint16_t *block, const char *utf8, int iChars, const char *failText, int *units)
{
	block[0] = iChars > kStackChars ? BLOCK_HEAP : BLOCK_STACK;
	wchar_t *text = (wchar_t *)(block + 1);
	int n = 0;
	if (iChars == 1)
		text[0] = 0;
	else {
		n = UTF8ToWideStrConvert(utf8, text, iChars);
		if (!n)
			(void)HK_CHECK(false, failText, NULL);
	}
	*units = n;
	return text;
}

} // namespace

// Declares `wchar_t *const var`, the UTF-16 copy of utf8 (NULL for NULL), and
// `int var##Units`, its length. required names the argument for the
// assertion on NULL (NULL: optional); failText is the failed-conversion
// assertion. A macro: the block is on the calling wrapper's stack.
#define WIDE_ARG_EX(var, utf8, required, failText) \
	const char *const var##Src = requireArg((utf8), (required)); \
	const int var##Chars = var##Src ? (int)strlen(var##Src) + 1 : 0; \
	uint16_t *const var##Block = !var##Src ? nullptr \
		: var##Chars <= kStackChars ? (uint16_t *)HK_ALLOCA((size_t)var##Chars * 2 + 4) \
		: heapBlock((size_t)var##Chars, __FILE__, __LINE__); \
	const BlockRelease var##Release = {var##Block}; \
	int var##Units = 0; \
	wchar_t *const var = var##Src ? fillArg(var##Block, var##Src, var##Chars, (failText), &var##Units) : nullptr
#define WIDE_ARG(var, utf8) WIDE_ARG_EX(var, utf8, nullptr, "_iChars")
// A resource type or name: an integer id (MAKEINTRESOURCE, below 0x10000)
// passes through as it is, a text is converted as WIDE_ARG converts it.
#define RESOURCE_ARG(var, utf8) \
	const bool var##IsId = IS_INTRESOURCE(utf8); \
	WIDE_ARG(var##Text, var##IsId ? nullptr : (utf8)); \
	const wchar_t *const var = var##IsId ? (const wchar_t *)(utf8) : var##Text
#define WIDE_ARG_REQ(var, utf8, required) WIDE_ARG_EX(var, utf8, required, "_iChars")

// Counted text: n bytes (terminated or not) converted with exactly that
// count; `var##Units` the units produced.
#define WIDE_COUNTED(var, utf8, byteCount, failText) \
	const int var##N = (int)(byteCount) > 0 ? (int)(byteCount) : 0; \
	uint16_t *const var##Block = var##N <= kStackChars ? (uint16_t *)HK_ALLOCA((size_t)var##N * 2 + 4) \
		: heapBlock((size_t)var##N, __FILE__, __LINE__); \
	const BlockRelease var##Release = {var##Block}; \
	int var##Units = 0; \
	wchar_t *const var = fillCounted(var##Block, (utf8), var##N, (failText), &var##Units)

static wchar_t *fillCounted(uint16_t *block, const char *utf8, int n, const char *failText, int *units)
{
	block[0] = n > kStackChars ? BLOCK_HEAP : BLOCK_STACK;
	wchar_t *text = (wchar_t *)(block + 1);
	int got = 0;
	if (n) {
		got = MultiByteToWideChar(CP_UTF8, 0, utf8, n, text, n);
		if (!got)
			(void)HK_CHECK(false, failText, NULL);
	}
	text[got] = 0;
	*units = got;
	return text;
}

// ---- Text results ------------------------------------------------------------------

// units of buf (terminated within them or at them) into *estr; its length.
// The wrapped call's last error is kept for the caller.
static DWORD intoEString(const wchar_t *buf, DWORD units, char **estr, const char *file, int line)
{
	if (!estr)
		return 0;
	DWORD error = GetLastError();
	WideToUTF8EString_dbg(buf, (int)units, estr, file, line);
	SetLastError(error);
	return estrLength(estr);
}

// The fixed-buffer scheme for calls that give a count: call(buffer, N) in
// the frame; 0 is failure (EString untouched); a count of assertAt or more
// raises assertText, then the member goes on. The EString's length.
template <DWORD N, class Call>
static DWORD fixedCount(char **estr, bool zeroFill, DWORD assertAt, const char *assertText, const char *file,
	int line, Call call)
{
	wchar_t buf[N];
	if (zeroFill)
		memset(buf, 0, sizeof(buf));
	DWORD n = call(buf, N);
	if (!n)
		return 0;
	if (assertText && n >= assertAt)
		(void)HK_CHECK(false, assertText, NULL);
	buf[N - 1] = 0;
	return intoEString(buf, n < N ? n : N, estr, file, line);
}

// ---- Find records ------------------------------------------------------------------

extern "C" void Win32FindDataToUTF8(const WIN32_FIND_DATAW *wide, WIN32_FIND_DATAA *narrow)
{
	narrow->dwFileAttributes = wide->dwFileAttributes;
	narrow->ftCreationTime = wide->ftCreationTime;
	narrow->ftLastAccessTime = wide->ftLastAccessTime;
	narrow->ftLastWriteTime = wide->ftLastWriteTime;
	narrow->nFileSizeHigh = wide->nFileSizeHigh;
	narrow->nFileSizeLow = wide->nFileSizeLow;
	narrow->dwReserved0 = wide->dwReserved0;
	narrow->dwReserved1 = wide->dwReserved1;
	WideToUTF8StrConvert(wide->cFileName, narrow->cFileName, sizeof(narrow->cFileName));
	WideToUTF8StrConvert(wide->cAlternateFileName, narrow->cAlternateFileName, sizeof(narrow->cAlternateFileName));
}

template <class Wide, class Narrow> static void findRecordToUTF8(const Wide *wide, Narrow *narrow)
{
	narrow->attrib = wide->attrib;
	narrow->time_create = wide->time_create;
	narrow->time_access = wide->time_access;
	narrow->time_write = wide->time_write;
	narrow->size = wide->size;
	WideToUTF8StrConvert(wide->name, narrow->name, sizeof(narrow->name));
}

extern "C" void FindData32ToUTF8(const struct _wfinddata32_t *wide, struct _finddata32_t *narrow)
{
	findRecordToUTF8(wide, narrow);
}

extern "C" void FindData32i64ToUTF8(const struct _wfinddata32i64_t *wide, struct _finddata32i64_t *narrow)
{
	findRecordToUTF8(wide, narrow);
}

extern "C" void FindData64i32ToUTF8(const struct _wfinddata64i32_t *wide, struct _finddata64i32_t *narrow)
{
	findRecordToUTF8(wide, narrow);
}

// The run-time find shape: a zeroed wide record, the call, the copy whatever
// the outcome.
template <class Wide, class Narrow, class Call>
static auto runtimeFind(Narrow *data, void (*toUtf8)(const Wide *, Narrow *), Call call) -> decltype(call((Wide *)0))
{
	Wide wide;
	memset(&wide, 0, sizeof(wide));
	auto result = call(&wide);
	if (data)
		toUtf8(&wide, data);
	return result;
}

// ---- Files, directories and volumes ------------------------------------------------

extern "C" HANDLE CreateFile_UTF8(const char *pFileName, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES *security,
	DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
	WIDE_ARG_REQ(name, pFileName, "pFileName");
	return CreateFileW(name, access, shareMode, security, disposition, flagsAndAttributes, templateFile);
}

extern "C" BOOL DeleteFile_UTF8(const char *pName)
{
	WIDE_ARG_REQ(name, pName, "pName");
	return DeleteFileW(name);
}

extern "C" BOOL CopyFile_UTF8(const char *existingName, const char *newName, BOOL failIfExists)
{
	WIDE_ARG(from, existingName);
	WIDE_ARG(to, newName);
	return CopyFileW(from, to, failIfExists);
}

extern "C" BOOL MoveFile_UTF8(const char *existingName, const char *newName)
{
	WIDE_ARG(from, existingName);
	WIDE_ARG(to, newName);
	return MoveFileW(from, to);
}

extern "C" BOOL MoveFileEx_UTF8(const char *existingName, const char *newName, DWORD flags)
{
	WIDE_ARG(from, existingName);
	WIDE_ARG(to, newName);
	return MoveFileExW(from, to, flags);
}

extern "C" DWORD GetFileAttributes_UTF8(const char *name)
{
	WIDE_ARG(w, name);
	return GetFileAttributesW(w);
}

extern "C" BOOL SetFileAttributes_UTF8(const char *name, DWORD attributes)
{
	WIDE_ARG(w, name);
	return SetFileAttributesW(w, attributes);
}

extern "C" BOOL RemoveDirectory_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return RemoveDirectoryW(w);
}

extern "C" BOOL SetCurrentDirectory_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return SetCurrentDirectoryW(w);
}

static DWORD callGetCurrentDirectory(wchar_t *buf, DWORD n)
{
	return GetCurrentDirectoryW(n, buf);
}

extern "C" DWORD GetCurrentDirectory_UTF8_dbg(char **estr, const char *file, int line)
{
	return fixedCount<270>(estr, true, 270, "iSize < 260 + 10", file, line, callGetCurrentDirectory);
}

extern "C" UINT GetTempFileName_UTF8_dbg(const char *path, const char *prefix, UINT unique, char **estr,
	const char *file, int line)
{
	WIDE_ARG(dir, path);
	WIDE_ARG(pre, prefix);
	wchar_t buf[260];
	buf[0] = 0;
	UINT number = GetTempFileNameW(dir, pre, unique, buf);
	if (number) {
		buf[259] = 0;
		intoEString(buf, 0, estr, file, line);
	}
	return number;
}

extern "C" UINT GetDriveType_UTF8(const char *rootPath)
{
	WIDE_ARG(w, rootPath);
	return GetDriveTypeW(w);
}

extern "C" BOOL GetDiskFreeSpaceEx_UTF8(const char *directory, ULARGE_INTEGER *freeToCaller, ULARGE_INTEGER *total,
	ULARGE_INTEGER *totalFree)
{
	WIDE_ARG(w, directory);
	return GetDiskFreeSpaceExW(w, freeToCaller, total, totalFree);
}

extern "C" BOOL GetVolumeInformation_UTF8_dbg(const char *rootPath, char **volumeName, DWORD *serialNumber,
	DWORD *maxComponentLength, DWORD *fileSystemFlags, char **fileSystemName, const char *file, int line)
{
	WIDE_ARG(root, rootPath);
	wchar_t volume[270], fs[270];
	volume[0] = fs[0] = 0;
	BOOL ok = GetVolumeInformationW(root, volumeName ? volume : nullptr, volumeName ? 270 : 0, serialNumber,
		maxComponentLength, fileSystemFlags, fileSystemName ? fs : nullptr, fileSystemName ? 270 : 0);
	if (ok) {
		volume[269] = fs[269] = 0;
		if (volumeName)
			intoEString(volume, 0, volumeName, file, line);
		if (fileSystemName)
			intoEString(fs, 0, fileSystemName, file, line);
	}
	return ok;
}

extern "C" HANDLE FindFirstFile_UTF8(const char *pattern, WIN32_FIND_DATAA *findData)
{
	WIDE_ARG(w, pattern);
	WIN32_FIND_DATAW wide;
	memset(&wide, 0, sizeof(wide));
	HANDLE h = FindFirstFileW(w, &wide);
	if (findData)
		Win32FindDataToUTF8(&wide, findData);
	return h;
}

extern "C" BOOL FindNextFile_UTF8(HANDLE find, WIN32_FIND_DATAA *findData)
{
	WIN32_FIND_DATAW wide;
	memset(&wide, 0, sizeof(wide));
	BOOL ok = FindNextFileW(find, &wide);
	if (findData)
		Win32FindDataToUTF8(&wide, findData);
	return ok;
}

extern "C" HANDLE FindFirstFileEx_UTF8(const char *pattern, FINDEX_INFO_LEVELS infoLevel, void *findData,
	FINDEX_SEARCH_OPS searchOp, void *searchFilter, DWORD flags)
{
	WIDE_ARG(w, pattern);
	return FindFirstFileExW(w, infoLevel, findData, searchOp, searchFilter, flags);
}

extern "C" DWORD GetFileVersionInfoSize_UTF8(const char *fileName, DWORD *handle)
{
	WIDE_ARG(w, fileName);
	return GetFileVersionInfoSizeW(w, handle);
}

extern "C" BOOL GetFileVersionInfo_UTF8(const char *fileName, DWORD handle, DWORD length, void *data)
{
	WIDE_ARG(w, fileName);
	return GetFileVersionInfoW(w, handle, length, data);
}

extern "C" BOOL VerQueryValue_UTF8(const void *block, const char *subBlock, void **buffer, UINT *length)
{
	WIDE_ARG(w, subBlock);
	return VerQueryValueW(block, w, buffer, length);
}

extern "C" BOOL GetFileSecurity_UTF8(const char *lpFileName, SECURITY_INFORMATION requested,
	PSECURITY_DESCRIPTOR descriptor, DWORD length, DWORD *lengthNeeded)
{
	WIDE_ARG_REQ(w, lpFileName, "lpFileName");
	return GetFileSecurityW(w, requested, descriptor, length, lengthNeeded);
}

extern "C" DWORD SetNamedSecurityInfo_UTF8(const char *pObjectName, int objectType, SECURITY_INFORMATION info,
	PSID owner, PSID group, PACL dacl, PACL sacl)
{
	WIDE_ARG_REQ(w, pObjectName, "pObjectName");
	return SetNamedSecurityInfoW(w, (SE_OBJECT_TYPE)objectType, info, owner, group, dacl, sacl);
}

extern "C" char *_fullpath_UTF8_dbg(char *out, const char *pWideInPath, size_t maxLength, const char *file, int line)
{
	WIDE_ARG_REQ(rel, pWideInPath, "pWideInPath");
	if (!out) {
		wchar_t *full = _wfullpath(nullptr, rel, maxLength);
		if (!full)
			return nullptr;
		char *copy = WideToUTF8StrDup_dbg(full, file, line);
		crtFree(full);
		return copy;
	}
	size_t units = maxLength ? maxLength : 1;
	wchar_t *wide = (wchar_t *)memTrackMalloc(units * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, file, line);
	if (!_wfullpath(wide, rel, maxLength)) {
		memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
		return nullptr;
	}
	size_t length = wcslen(wide);
	int tempSize = (int)(3 * length + 1);
	char *temp = (char *)memTrackMalloc((size_t)tempSize, MEMTRACK_BLOCK_ORDINARY, file, line);
	int bytes = WideToUTF8StrConvert(wide, temp, tempSize);
	memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
	char *result = out;
	if ((size_t)bytes < maxLength)
		memcpy(out, temp, (size_t)bytes + 1);
	else {
		// The UTF-8 form is longer than the UTF-16 one: it does not fit either.
		errno = ERANGE;
		result = nullptr;
	}
	memTrackFree(temp, MEMTRACK_BLOCK_ORDINARY);
	return result;
}

// ---- Run-time file calls -----------------------------------------------------------

extern "C" FILE *_fsopen_UTF8(const char *name, const char *mode, int shareFlag)
{
	WIDE_ARG(n, name);
	WIDE_ARG(m, mode);
	return _wfsopen(n, m, shareFlag);
}

extern "C" errno_t fopen_s_UTF8(FILE **stream, const char *name, const char *mode)
{
	WIDE_ARG(n, name);
	WIDE_ARG(m, mode);
	return _wfopen_s(stream, n, m);
}

extern "C" int _open_UTF8(const char *name, int openFlags)
{
	WIDE_ARG(n, name);
	int fd = -1;
	if (_wsopen_s(&fd, n, openFlags, _SH_DENYNO, _S_IREAD | _S_IWRITE))
		return -1;
	return fd;
}

extern "C" errno_t _sopen_s_UTF8(int *fd, const char *name, int openFlags, int shareFlag, int permission)
{
	WIDE_ARG(n, name);
	return _wsopen_s(fd, n, openFlags, shareFlag, permission);
}

extern "C" int _stat64_UTF8(const char *path, struct _stat64 *buffer)
{
	WIDE_ARG(w, path);
	return _wstat64(w, buffer);
}

extern "C" int _chmod_UTF8(const char *path, int mode)
{
	WIDE_ARG(w, path);
	return _wchmod(w, mode);
}

extern "C" int remove_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return _wremove(w);
}

extern "C" int _unlink_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return _wunlink(w);
}

extern "C" int rename_UTF8(const char *oldName, const char *newName)
{
	WIDE_ARG(from, oldName);
	WIDE_ARG(to, newName);
	return _wrename(from, to);
}

extern "C" int _chdir_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return _wchdir(w);
}

extern "C" int _mkdir_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return _wmkdir(w);
}

extern "C" int _rmdir_UTF8(const char *path)
{
	WIDE_ARG(w, path);
	return _wrmdir(w);
}

extern "C" int system_UTF8(const char *command)
{
	WIDE_ARG(w, command);
	return _wsystem(w);
}

extern "C" intptr_t _findfirst32_UTF8(const char *pWideName, struct _finddata32_t *data)
{
	WIDE_ARG_REQ(w, pWideName, "pWideName");
	return runtimeFind(data, FindData32ToUTF8, [&](struct _wfinddata32_t *r) { return _wfindfirst32(w, r); });
}

extern "C" intptr_t _findfirst32i64_UTF8(const char *pWideName, struct _finddata32i64_t *data)
{
	WIDE_ARG_REQ(w, pWideName, "pWideName");
	return runtimeFind(data, FindData32i64ToUTF8, [&](struct _wfinddata32i64_t *r) { return _wfindfirst32i64(w, r); });
}

extern "C" intptr_t _findfirst64i32_UTF8(const char *pWideName, struct _finddata64i32_t *data)
{
	WIDE_ARG_REQ(w, pWideName, "pWideName");
	return runtimeFind(data, FindData64i32ToUTF8, [&](struct _wfinddata64i32_t *r) { return _wfindfirst64i32(w, r); });
}

extern "C" int _findnext32_UTF8(intptr_t handle, struct _finddata32_t *data)
{
	return runtimeFind(data, FindData32ToUTF8, [&](struct _wfinddata32_t *r) { return _wfindnext32(handle, r); });
}

extern "C" int _findnext32i64_UTF8(intptr_t handle, struct _finddata32i64_t *data)
{
	return runtimeFind(data, FindData32i64ToUTF8, [&](struct _wfinddata32i64_t *r) { return _wfindnext32i64(handle, r); });
}

extern "C" int _findnext64i32_UTF8(intptr_t handle, struct _finddata64i32_t *data)
{
	return runtimeFind(data, FindData64i32ToUTF8, [&](struct _wfinddata64i32_t *r) { return _wfindnext64i32(handle, r); });
}

extern "C" int printf_UTF8(const char *text)
{
	WIDE_ARG(w, text);
	return wideCrtPrint(w);
}

// ---- Registry ----------------------------------------------------------------------

extern "C" LONG RegOpenKey_UTF8(HKEY key, const char *subKey, HKEY *result)
{
	WIDE_ARG(w, subKey);
	return RegOpenKeyW(key, w, result);
}

extern "C" LONG RegOpenKeyEx_UTF8(HKEY key, const char *subKey, DWORD options, REGSAM access, HKEY *result)
{
	WIDE_ARG(w, subKey);
	return RegOpenKeyExW(key, w, options, access, result);
}

extern "C" LONG RegCreateKeyEx_UTF8(HKEY key, const char *subKey, DWORD reserved, const char *className,
	DWORD options, REGSAM access, SECURITY_ATTRIBUTES *security, HKEY *result, DWORD *disposition)
{
	WIDE_ARG(w, subKey);
	WIDE_ARG(cls, className);
	return RegCreateKeyExW(key, w, reserved, cls, options, access, security, result, disposition);
}

extern "C" LONG RegDeleteKey_UTF8(HKEY key, const char *subKey)
{
	WIDE_ARG(w, subKey);
	return RegDeleteKeyW(key, w);
}

extern "C" LONG RegQueryValueEx_UTF8(HKEY key, const char *valueName, DWORD *reserved, DWORD *type, BYTE *data,
	DWORD *dataSize)
{
	WIDE_ARG(w, valueName);
	return RegQueryValueExW(key, w, reserved, type, data, dataSize);
}

extern "C" LONG RegSetValueEx_UTF8(HKEY key, const char *valueName, DWORD reserved, DWORD type, const BYTE *data,
	DWORD dataSize)
{
	WIDE_ARG(w, valueName);
	return RegSetValueExW(key, w, reserved, type, data, dataSize);
}

extern "C" LONG RegDeleteValue_UTF8(HKEY key, const char *valueName)
{
	WIDE_ARG(w, valueName);
	return RegDeleteValueW(key, w);
}

// The enumeration shape: *count is the byte size of the caller's name
// buffer; the call gets as many UTF-16 units from the tracked heap and
// writes the name's length into *count, which then receives the bytes of the
// UTF-8 name.
template <class Call> static LONG enumName(char *name, DWORD *count, Call call)
{
	DWORD inBufSize = count ? *count : 0;
	wchar_t *wide = (wchar_t *)memTrackMalloc((inBufSize ? inBufSize : 1) * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	wide[0] = 0;
	LONG result = call(wide, count);
	if (result == ERROR_SUCCESS && count && name && inBufSize) {
		(void)HK_CHECK(*count < inBufSize, "*lpcchName < inBufSize", "No room for NULL terminating character");
		if (*count >= inBufSize)
			wide[inBufSize - 1] = 0;
		*count = (DWORD)WideToUTF8StrConvert(wide, name, (int)inBufSize);
	}
	memTrackFree(wide, MEMTRACK_BLOCK_ORDINARY);
	return result;
}

extern "C" LONG RegEnumKeyEx_UTF8(HKEY key, DWORD index, char *name, DWORD *nameSize, DWORD *reserved,
	wchar_t *className, DWORD *classSize, FILETIME *lastWriteTime)
{
	return enumName(name, nameSize, [&](wchar_t *wide, DWORD *count) {
		return RegEnumKeyExW(key, index, wide, count, reserved, className, classSize, lastWriteTime);
	});
}

extern "C" LONG RegEnumValue_UTF8(HKEY key, DWORD index, char *valueName, DWORD *valueNameSize, DWORD *reserved,
	DWORD *type, BYTE *data, DWORD *dataSize)
{
	return enumName(valueName, valueNameSize, [&](wchar_t *wide, DWORD *count) {
		return RegEnumValueW(key, index, wide, count, reserved, type, data, dataSize);
	});
}

// ---- Processes, modules, libraries, the shell and accounts ---------------------------

extern "C" BOOL CreateProcess_UTF8(const char *applicationName, const char *commandLine,
	SECURITY_ATTRIBUTES *processSecurity, SECURITY_ATTRIBUTES *threadSecurity, BOOL inheritHandles,
	DWORD creationFlags, void *environment, const char *currentDirectory, STARTUPINFOW *startupInfo,
	PROCESS_INFORMATION *processInfo)
{
	WIDE_ARG(app, applicationName);
	WIDE_ARG(cmd, commandLine);
	WIDE_ARG(dir, currentDirectory);
	return CreateProcessW(app, cmd, processSecurity, threadSecurity, inheritHandles, creationFlags, environment, dir,
		startupInfo, processInfo);
}

extern "C" HINSTANCE ShellExecute_UTF8(HWND window, const char *operation, const char *pFile, const char *parameters,
	const char *directory, INT show)
{
	WIDE_ARG(op, operation);
	WIDE_ARG_REQ(f, pFile, "pFile");
	WIDE_ARG(params, parameters);
	WIDE_ARG(dir, directory);
	return ShellExecuteW(window, op, f, params, dir, show);
}

extern "C" HMODULE LoadLibrary_UTF8(const char *pName)
{
	WIDE_ARG_REQ(w, pName, "pName");
	return LoadLibraryW(w);
}

extern "C" HMODULE LoadLibraryEx_UTF8(const char *pName, HANDLE file, DWORD flags)
{
	WIDE_ARG_REQ(w, pName, "pName");
	return LoadLibraryExW(w, file, flags);
}

extern "C" DWORD GetModuleFileName_UTF8_dbg(HMODULE module, char **estr, const char *file, int line)
{
	return fixedCount<270>(estr, false, 269, "retVal < (sizeof(sBuf) / sizeof((sBuf)[0])) - 1", file, line,
		[&](wchar_t *buf, DWORD n) { return GetModuleFileNameW(module, buf, n); });
}

extern "C" DWORD GetModuleFileNameEx_UTF8_dbg(HANDLE process, HMODULE module, char **estr, const char *file, int line)
{
	return fixedCount<270>(estr, false, 269, "retVal < (sizeof(sBuf) / sizeof((sBuf)[0])) - 1", file, line,
		[&](wchar_t *buf, DWORD n) { return GetModuleFileNameExW(process, module, buf, n); });
}

extern "C" DWORD GetModuleBaseName_UTF8_dbg(HANDLE process, HMODULE module, char **estr, const char *file, int line)
{
	return fixedCount<270>(estr, false, 269, "retVal < (sizeof(sBuf) / sizeof((sBuf)[0])) - 1", file, line,
		[&](wchar_t *buf, DWORD n) { return GetModuleBaseNameW(process, module, buf, n); });
}

extern "C" DWORD GetProcessImageFileName_UTF8_dbg(HANDLE process, char **estr, const char *file, int line)
{
	return fixedCount<520>(estr, false, 520, "retVal < (sizeof(wideBuf) / sizeof((wideBuf)[0]))", file, line,
		[&](wchar_t *buf, DWORD n) { return GetProcessImageFileNameW(process, buf, n); });
}

extern "C" UINT GetSystemDirectory_UTF8_dbg(char **estr, const char *file, int line)
{
	return fixedCount<270>(estr, false, 269, "retVal < (sizeof(buf) / sizeof((buf)[0])) - 1", file, line,
		[](wchar_t *buf, DWORD n) { return (DWORD)GetSystemDirectoryW(buf, n); });
}

extern "C" BOOL SHGetSpecialFolderPath_UTF8_dbg(HWND window, char **estr, int folder, BOOL create, const char *file,
	int line)
{
	wchar_t buf[260];
	buf[0] = 0;
	BOOL ok = SHGetSpecialFolderPathW(window, buf, folder, create);
	if (!ok) {
		if (estr && *estr)
			estrClear(estr);
		return ok;
	}
	buf[259] = 0;
	intoEString(buf, 0, estr, file, line);
	return ok;
}

extern "C" BOOL SHGetPathFromIDList_UTF8_dbg(Utf8ItemIdList idList, char **estr, const char *file, int line)
{
	wchar_t buf[260];
	buf[0] = 0;
	if (!SHGetPathFromIDListW((LPCITEMIDLIST)idList, buf))
		return 0;
	buf[259] = 0;
	intoEString(buf, 0, estr, file, line);
	return 1;
}

extern "C" BOOL LookupPrivilegeValue_UTF8(const char *systemName, const char *pName, LUID *luid)
{
	WIDE_ARG(sys, systemName);
	WIDE_ARG_REQ(name, pName, "pName");
	return LookupPrivilegeValueW(sys, name, luid);
}

extern "C" BOOL LookupAccountSid_UTF8_dbg(const char *systemName, PSID sid, char **accountName, char **domainName,
	SID_NAME_USE *use, const char *file, int line)
{
	WIDE_ARG(sys, systemName);
	char *nameBuf = nullptr, *domainBuf = nullptr;
	estrStackCreate_dbg(&nameBuf, ESTR_SCRATCH_TEMP_CAPACITY, file, line);
	estrStackCreate_dbg(&domainBuf, ESTR_SCRATCH_TEMP_CAPACITY, file, line);
	DWORD nameCount = 256, domainCount = 256;
	BOOL ok;
	for (;;) {
		estrSetSize_dbg(&nameBuf, nameCount * 2, file, line);
		estrSetSize_dbg(&domainBuf, domainCount * 2, file, line);
		ok = LookupAccountSidW(sys, sid, (wchar_t *)nameBuf, &nameCount, (wchar_t *)domainBuf, &domainCount, use);
		if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
			break;
	}
	if (ok) {
		intoEString((wchar_t *)nameBuf, nameCount, accountName, file, line);
		intoEString((wchar_t *)domainBuf, domainCount, domainName, file, line);
	}
	estrDestroy_dbg(&domainBuf, file, line);
	estrDestroy_dbg(&nameBuf, file, line);
	return ok;
}

// ---- Environment, locale and messages ----------------------------------------------

// count units of value into the EString (created when null); 0 gives "".
static void valueToEString(const wchar_t *value, DWORD count, char **estr, const char *file, int line)
{
	DWORD error = GetLastError();
	if (!*estr)
		estrCreate_dbg(estr, file, line);
	if (count)
		WideToUTF8EString_dbg(value, (int)count, estr, file, line);
	else
		estrClear(estr);
	SetLastError(error);
}

extern "C" DWORD GetEnvironmentVariable_UTF8_dbg(const char *name, char **estr, const char *file, int line)
{
	if (!estr)
		return 0;
	WIDE_ARG(w, name);
	wchar_t first[1024];
	first[0] = 0;
	DWORD count = GetEnvironmentVariableW(w, first, 1024);
	if (count < 1024) {
		valueToEString(first, count, estr, file, line);
		return count;
	}
	// count is the size needed, terminator included.
	DWORD need = count;
	wchar_t *big = (wchar_t *)ScratchAlloc_dbg(need * 2, 1, 1, file, line);
	count = GetEnvironmentVariableW(w, big, need);
	valueToEString(big, count < need ? count : 0, estr, file, line);
	ScratchFree(big);
	return count;
}

extern "C" DWORD GetTempPath_UTF8_dbg(char **estr, const char *file, int line)
{
	if (!estr)
		return 0;
	wchar_t w[MAX_PATH + 1];
	DWORD count = GetTempPathW(MAX_PATH + 1, w);
	if (!count || count > MAX_PATH) {
		valueToEString(w, 0, estr, file, line);
		return 0;
	}
	valueToEString(w, count, estr, file, line);
	return count;
}

extern "C" BOOL SetEnvironmentVariable_UTF8(const char *name, const char *value)
{
	WIDE_ARG(n, name);
	WIDE_ARG(v, value);
	return SetEnvironmentVariableW(n, v);
}

extern "C" DWORD ExpandEnvironmentStrings_UTF8_dbg(const char *source, char **estr, const char *file, int line)
{
	WIDE_ARG(src, source);
	DWORD size = 2048;
	wchar_t *block = (wchar_t *)memTrackMalloc(size * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, file, line);
	DWORD n = ExpandEnvironmentStringsW(src, block, size);
	if (n >= size) {
		memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
		size = n;
		block = (wchar_t *)memTrackMalloc(size * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, file, line);
		n = ExpandEnvironmentStringsW(src, block, size);
		if (n > size)
			n = 0;
	}
	DWORD length = 0;
	if (n) {
		block[size - 1] = 0;
		length = intoEString(block, n, estr, file, line);
	}
	memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
	return length;
}

extern "C" BOOL GetEnvironmentStrings_UTF8_dbg(char **estr, const char *file, int line)
{
	wchar_t *block = GetEnvironmentStringsW();
	if (!block)
		return FALSE;
	if (estr) {
		if (!*estr)
			estrCreate_dbg(estr, file, line);
		estrClear(estr);
		char *entry = nullptr;
		estrStackCreate_dbg(&entry, ESTR_SCRATCH_TEMP_CAPACITY, file, line);
		for (const wchar_t *p = block; *p; p += wcslen(p) + 1) {
			WideToUTF8EString_dbg(p, 0, &entry, file, line);
			estrConcat_dbg(estr, entry, estrLength(&entry) + 1, file, line);
		}
		estrDestroy_dbg(&entry, file, line);
	}
	return FreeEnvironmentStringsW(block);
}

extern "C" int GetLocaleInfo_UTF8_dbg(LCID locale, LCTYPE type, char **estr, const char *file, int line)
{
	wchar_t buf[1024];
	int count = GetLocaleInfoW(locale, type, buf, 1024);
	if (count) {
		buf[1023] = 0;
		intoEString(buf, (DWORD)count, estr, file, line);
		return count;
	}
	if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
		return 0;
	int size = GetLocaleInfoW(locale, type, nullptr, 0);
	if (size <= 0)
		return 0;
	wchar_t *big = (wchar_t *)ScratchAlloc_dbg((uint32_t)(size + 1) * 2, 1, 1, file, line);
	count = GetLocaleInfoW(locale, type, big, size + 1);
	if (count)
		intoEString(big, (DWORD)count, estr, file, line);
	ScratchFree(big);
	return count;
}

extern "C" DWORD FormatMessage_UTF8_dbg(DWORD flags, const void *source, DWORD messageId, DWORD languageId,
	char **estr, const char *file, int line, va_list *arguments)
{
	wchar_t *text = nullptr;
	DWORD count = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, messageId, languageId,
		(wchar_t *)&text, 0, arguments);
	if (count && text)
		intoEString(text, count, estr, file, line);
	if (text)
		LocalFree(text);
	return text ? count : 0;
}

// ---- Synchronisation objects, pipes and mappings ---------------------------------------

extern "C" HANDLE CreateMutex_UTF8(SECURITY_ATTRIBUTES *security, BOOL initialOwner, const char *name)
{
	WIDE_ARG(w, name);
	return CreateMutexW(security, initialOwner, w);
}

extern "C" HANDLE OpenMutex_UTF8(DWORD access, BOOL inherit, const char *name)
{
	WIDE_ARG(w, name);
	return OpenMutexW(access, inherit, w);
}

extern "C" HANDLE CreateSemaphore_UTF8(SECURITY_ATTRIBUTES *security, LONG initialCount, LONG maximumCount,
	const char *name)
{
	WIDE_ARG(w, name);
	return CreateSemaphoreW(security, initialCount, maximumCount, w);
}

extern "C" HANDLE CreateEvent_UTF8(SECURITY_ATTRIBUTES *security, BOOL manualReset, BOOL initialState,
	const char *name)
{
	WIDE_ARG(w, name);
	return CreateEventW(security, manualReset, initialState, w);
}

extern "C" HANDLE OpenEvent_UTF8(DWORD access, BOOL inherit, const char *name)
{
	WIDE_ARG(w, name);
	return OpenEventW(access, inherit, w);
}

extern "C" HANDLE CreateNamedPipe_UTF8(const char *pName, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
	DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeout, SECURITY_ATTRIBUTES *security)
{
	WIDE_ARG_REQ(w, pName, "pName");
	return CreateNamedPipeW(w, openMode, pipeMode, maxInstances, outBufferSize, inBufferSize, defaultTimeout,
		security);
}

extern "C" BOOL WaitNamedPipe_UTF8(const char *pPipeName, DWORD timeout)
{
	WIDE_ARG_REQ(w, pPipeName, "pPipeName");
	return WaitNamedPipeW(w, timeout);
}

extern "C" BOOL GetNamedPipeHandleState_UTF8_dbg(HANDLE pipe, DWORD *state, DWORD *currentInstances,
	DWORD *maxCollectionCount, DWORD *collectDataTimeout, char **userName, const char *file, int line)
{
	wchar_t buf[1024];
	buf[0] = 0;
	BOOL ok = GetNamedPipeHandleStateW(pipe, state, currentInstances, maxCollectionCount, collectDataTimeout,
		userName ? buf : nullptr, userName ? 1024 : 0);
	if (userName) {
		if (ok) {
			buf[1023] = 0;
			intoEString(buf, 0, userName, file, line);
		} else if (*userName)
			estrClear(userName);
	}
	return ok;
}

extern "C" HANDLE CreateFileMapping_UTF8(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protect,
	DWORD maximumSizeHigh, DWORD maximumSizeLow, const char *name)
{
	WIDE_ARG(w, name);
	return CreateFileMappingW(file, security, protect, maximumSizeHigh, maximumSizeLow, w);
}

extern "C" HANDLE OpenFileMapping_UTF8(DWORD access, BOOL inherit, const char *name)
{
	WIDE_ARG(w, name);
	return OpenFileMappingW(access, inherit, w);
}

// ---- Windows, dialogs and controls -------------------------------------------------

extern "C" HWND CreateWindow_UTF8(const char *className, const char *windowName, DWORD style, int x, int y,
	int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param)
{
	return CreateWindowEx_UTF8(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

extern "C" HWND CreateWindowEx_UTF8(DWORD exStyle, const char *className, const char *windowName, DWORD style,
	int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param)
{
	WIDE_ARG(cls, className);
	WIDE_ARG(title, windowName);
	return CreateWindowExW(exStyle, cls, title, style, x, y, width, height, parent, menu, instance, param);
}

extern "C" HWND FindWindow_UTF8(const char *className, const char *windowName)
{
	WIDE_ARG(cls, className);
	WIDE_ARG(title, windowName);
	return FindWindowW(cls, title);
}

extern "C" BOOL SetWindowText_UTF8(HWND window, const char *text)
{
	WIDE_ARG(w, text);
	return SetWindowTextW(window, w);
}

extern "C" int GetWindowText_UTF8_dbg(HWND window, char **estr, const char *file, int line)
{
	int length = GetWindowTextLengthW(window);
	if (length <= 0) {
		valueToEString(nullptr, 0, estr, file, line);
		return 0;
	}
	wchar_t *buf = (wchar_t *)ScratchAlloc_dbg((uint32_t)(length + 1) * 2, 1, 1, file, line);
	GetWindowTextW(window, buf, length + 1);
	int result = (int)intoEString(buf, (DWORD)length, estr, file, line);
	ScratchFree(buf);
	return result;
}

extern "C" BOOL SetDlgItemText_UTF8(HWND dialog, int item, const char *text)
{
	WIDE_ARG(w, text);
	return SetDlgItemTextW(dialog, item, w);
}

extern "C" UINT GetDlgItemText_UTF8_dbg(HWND dialog, int item, char **estr, const char *file, int line)
{
	wchar_t first[256];
	first[0] = 0;
	UINT count = GetDlgItemTextW(dialog, item, first, 256);
	if (count < 255) {
		valueToEString(first, count, estr, file, line);
		return estrLength(estr);
	}
	// Possibly cut: ask the control for its whole length.
	int actualLen = GetWindowTextLengthW(GetDlgItem(dialog, item));
	if (actualLen < 0)
		actualLen = 0;
	wchar_t *big = (wchar_t *)memTrackMalloc((size_t)(actualLen + 1) * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY,
		file, line);
	big[0] = 0;
	UINT retVal = GetDlgItemTextW(dialog, item, big, actualLen + 1);
	(void)HK_CHECK(retVal <= (UINT)actualLen, "retVal <= actualLen", NULL);
	big[actualLen] = 0;
	valueToEString(big, retVal, estr, file, line);
	memTrackFree(big, MEMTRACK_BLOCK_ORDINARY);
	return estrLength(estr);
}

extern "C" int GetClassName_UTF8_dbg(HWND window, char **estr, const char *file, int line)
{
	return fixedCount<256>(estr, false, 256, "iCount < (sizeof(wideBuf) / sizeof((wideBuf)[0]))", file, line,
		[&](wchar_t *buf, DWORD n) { return (DWORD)GetClassNameW(window, buf, (int)n); }) ? 1 : 0;
}

extern "C" int GetClipboardFormatName_UTF8_dbg(UINT format, char **estr, const char *file, int line)
{
	return (int)fixedCount<1024>(estr, false, 1024, "iRetVal < 1024", file, line,
		[&](wchar_t *buf, DWORD n) { return (DWORD)GetClipboardFormatNameW(format, buf, (int)n); });
}

extern "C" int MessageBox_UTF8(HWND owner, const char *text, const char *caption, UINT type)
{
	WIDE_ARG(t, text);
	WIDE_ARG(c, caption);
	return MessageBoxW(owner, t, c, type);
}

extern "C" HANDLE LoadImage_UTF8(HINSTANCE instance, const char *name, UINT type, int width, int height, UINT flags)
{
	RESOURCE_ARG(w, name);
	return LoadImageW(instance, w, type, width, height, flags);
}

// The control-message shape: one text in lParam.
static LRESULT sendText(HWND window, UINT message, WPARAM wParam, const char *text)
{
	WIDE_ARG(w, text);
	return SendMessageW(window, message, wParam, (LPARAM)w);
}

extern "C" int ListBox_AddString_UTF8(HWND list, const char *text)
{
	return (int)sendText(list, LB_ADDSTRING, 0, text);
}

extern "C" int ListBox_SelectString_UTF8(HWND list, int startIndex, const char *text)
{
	return (int)sendText(list, LB_SELECTSTRING, (WPARAM)startIndex, text);
}

extern "C" int ListBox_GetText_UTF8_dbg(HWND list, int index, char **estr, const char *file, int line)
{
	int length = (int)SendMessageW(list, LB_GETTEXTLEN, (WPARAM)index, 0);
	if (estr && *estr)
		estrClear(estr);
	if (length == LB_ERR)
		return LB_ERR;
	if (length <= 0)
		return 0;
	size_t units = (size_t)length + 1;
	uint16_t *block = units < 1000 ? (uint16_t *)HK_ALLOCA(units * 2 + 4) : heapBlock(units, file, line);
	block[0] = units < 1000 ? BLOCK_STACK : BLOCK_HEAP;
	const BlockRelease release = {block};
	wchar_t *pWideBuf = (wchar_t *)(block + 1);
	pWideBuf[0] = 0;
	(void)HK_CHECK(SendMessageW(list, LB_GETTEXT, (WPARAM)index, (LPARAM)pWideBuf),
		"((int)(DWORD)SendMessageW((hwndCtl), 0x0189, (WPARAM)(int)(ind), (LPARAM)(LPCTSTR)(pWideBuf)))", NULL);
	pWideBuf[length] = 0;
	return (int)intoEString(pWideBuf, (DWORD)length, estr, file, line);
}

extern "C" int ComboBox_AddString_UTF8(HWND combo, const char *text)
{
	return (int)sendText(combo, CB_ADDSTRING, 0, text);
}

extern "C" int ComboBox_SelectString_UTF8(HWND combo, int startIndex, const char *text)
{
	return (int)sendText(combo, CB_SELECTSTRING, (WPARAM)startIndex, text);
}

extern "C" int ComboBox_SelectText_UTF8(HWND combo, const char *text)
{
	return (int)sendText(combo, CB_SELECTSTRING, 0, text);
}

extern "C" LRESULT Edit_ReplaceSel_UTF8(HWND edit, const char *text)
{
	return sendText(edit, EM_REPLACESEL, FALSE, text);
}

extern "C" BOOL StatusBar_SetText_UTF8(HWND statusBar, WPARAM partAndType, const char *text)
{
	const UINT SB_SETTEXT_W = WM_USER + 11; // SB_SETTEXTW (0x40B)
	return (BOOL)sendText(statusBar, SB_SETTEXT_W, partAndType, text);
}

// ---- Text drawing and fonts --------------------------------------------------------

// The caller's count of units, cut to the converted text.
static int unitsWithin(int count, int units)
{
	return count > units ? units : count;
}

extern "C" BOOL TextOut_UTF8(HDC dc, int x, int y, const char *text, int count)
{
	WIDE_ARG(w, text);
	return TextOutW(dc, x, y, w, unitsWithin(count, wUnits));
}

extern "C" BOOL GetTextExtentPoint_UTF8(HDC dc, const char *text, int count, SIZE *size)
{
	WIDE_ARG(w, text);
	return GetTextExtentPointW(dc, w, unitsWithin(count, wUnits), size);
}

extern "C" BOOL ExtTextOut_UTF8(HDC dc, int x, int y, UINT options, const RECT *rect, const char *text,
	UINT byteCount, const INT *dx)
{
	WIDE_COUNTED(w, text, byteCount, "iS16Size");
	return ExtTextOutW(dc, x, y, options, rect, w, (UINT)wUnits, dx);
}

extern "C" BOOL GetTextExtentPoint32_UTF8(HDC dc, const char *text, int byteCount, SIZE *size)
{
	WIDE_COUNTED(w, text, byteCount, "iWideSize");
	return GetTextExtentPoint32W(dc, w, wUnits, size);
}

extern "C" HFONT CreateFont_UTF8(int height, int width, int escapement, int orientation, int weight, DWORD italic,
	DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
	DWORD pitchAndFamily, const char *faceName)
{
	WIDE_ARG(w, faceName);
	return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
		outPrecision, clipPrecision, quality, pitchAndFamily, w);
}

extern "C" int GetTextFace_UTF8_dbg(HDC dc, char **estr, const char *file, int line)
{
	return (int)fixedCount<1024>(estr, false, 1024, "iCount < (sizeof(wideBuf) / sizeof((wideBuf)[0]))", file, line,
		[&](wchar_t *buf, DWORD n) { return (DWORD)GetTextFaceW(dc, (int)n, buf); });
}

extern "C" BOOL EnumDisplayDevices_UTF8(const char *device, DWORD index, DISPLAY_DEVICEW *displayDevice, DWORD flags)
{
	WIDE_ARG(w, device);
	return EnumDisplayDevicesW(w, index, displayDevice, flags);
}

// ---- Resources ---------------------------------------------------------------------

extern "C" HRSRC FindResource_UTF8(HMODULE module, const char *name, const char *type)
{
	RESOURCE_ARG(n, name);
	RESOURCE_ARG(t, type);
	return FindResourceW(module, n, t);
}

extern "C" HRSRC FindResourceEx_UTF8(HMODULE module, const char *type, const char *name, WORD language)
{
	RESOURCE_ARG(t, type);
	RESOURCE_ARG(n, name);
	return FindResourceExW(module, t, n, language);
}

extern "C" HANDLE BeginUpdateResource_UTF8(const char *fileName, BOOL deleteExisting)
{
	WIDE_ARG(w, fileName);
	return BeginUpdateResourceW(w, deleteExisting);
}

extern "C" BOOL UpdateResource_UTF8(HANDLE update, const char *type, const char *name, WORD language, void *data,
	DWORD size)
{
	RESOURCE_ARG(t, type);
	RESOURCE_ARG(n, name);
	return UpdateResourceW(update, t, n, language, data, size);
}

// ---- Console and debugger output ---------------------------------------------------

extern "C" void OutputDebugString_UTF8(const char *text)
{
	WIDE_ARG(w, text);
	OutputDebugStringW(w);
}

extern "C" BOOL SetConsoleTitle_UTF8(const char *pTitle)
{
	WIDE_ARG_REQ(w, pTitle, "pTitle");
	return SetConsoleTitleW(w);
}

extern "C" BOOL WriteConsole_UTF8(HANDLE console, const char *text, DWORD count, DWORD *written, void *reserved)
{
	WIDE_ARG_EX(w, text, nullptr, "iSize");
	return WriteConsoleW(console, w, (DWORD)wUnits, written, reserved);
}

extern "C" BOOL WriteConsoleOutputCharacter_UTF8(HANDLE console, const char *pInStr, DWORD count, COORD coord,
	DWORD *written)
{
	WIDE_ARG_REQ(w, pInStr, "pInStr");
	return WriteConsoleOutputCharacterW(console, w, count > (DWORD)wUnits ? (DWORD)wUnits : count, coord, written);
}
