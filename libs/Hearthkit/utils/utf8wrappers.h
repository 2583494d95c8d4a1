// UTF-8 wrappers of wide system calls: each takes the wrapped call's
// arguments in its order, with UTF-8 text in place of UTF-16, and gives the
// wrapped call's result.
//
// Minimal: only the file, directory, volume and shell members that the
// directory helpers use; the rest of the family, the temporary-copy scheme
// and the allocating conversions come later behind the same names.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Directories through the run time's rules: 0 on success, -1 with errno
// (EEXIST, ENOENT, EACCES, ENOTEMPTY) on failure.
int _mkdir_UTF8(const char *path);
int _rmdir_UTF8(const char *path);
// 0 on success, -1 with errno; mode 0x80 (_S_IWRITE) clears read-only,
// otherwise it is set.
int _chmod_UTF8(const char *path, int mode);

HANDLE CreateFile_UTF8(const char *name, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES *security,
	DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL RemoveDirectory_UTF8(const char *path);
BOOL DeleteFile_UTF8(const char *path);
DWORD GetFileAttributes_UTF8(const char *path);
BOOL SetFileAttributes_UTF8(const char *path, DWORD attributes);
// Find data with UTF-8 names (a name that does not fit comes out empty).
HANDLE FindFirstFile_UTF8(const char *pattern, WIN32_FIND_DATAA *data);
BOOL FindNextFile_UTF8(HANDLE find, WIN32_FIND_DATAA *data);
BOOL GetDiskFreeSpaceEx_UTF8(const char *directory, ULARGE_INTEGER *freeToCaller, ULARGE_INTEGER *total,
	ULARGE_INTEGER *totalFree);
UINT GetDriveType_UTF8(const char *root);
HINSTANCE ShellExecute_UTF8(HWND window, const char *operation, const char *file, const char *parameters,
	const char *directory, INT show);
// The special folder's path into the EString *estr; cleared on failure.
BOOL SHGetSpecialFolderPath_UTF8_dbg(HWND window, char **estr, int folder, BOOL create, const char *file, int line);
#define SHGetSpecialFolderPath_UTF8(window, estr, folder, create) \
	SHGetSpecialFolderPath_UTF8_dbg((window), (estr), (folder), (create), __FILE__, __LINE__)
// The variable's value as UTF-8 into the EString *estr (empty when the
// variable is missing or empty); the last wrapped call's count.
DWORD GetEnvironmentVariable_UTF8_dbg(const char *name, char **estr, const char *file, int line);
#define GetEnvironmentVariable_UTF8(name, estr) GetEnvironmentVariable_UTF8_dbg((name), (estr), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
