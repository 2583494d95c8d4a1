// The wide run-time calls the UTF-8 wrappers stand on (_wfsopen, _wsopen_s,
// _wstat64, _wfindfirst32, _wfullpath, _wsystem and their kin).
//
// A Windows run time has them all, and there this header only includes its
// headers. glibc (the winelib build) has none of them and its wide printing
// assumes a 4-byte wchar_t, so there HK_WIDE_CRT_LAYER is 1 and widecrt.cpp
// supplies them on Win32 calls, with the Windows run time's names, records,
// constants and errno rules:
// - paths are DOS paths and go to CreateFileW, GetFileAttributesExW,
//   FindFirstFileW, GetFullPathNameW and their kin; the Unix working
//   directory is never used (SetCurrentDirectoryW does not move it);
// - a FILE * is a glibc cookie stream over a Win32 file handle (never one of
//   Wine's msvcrt), a descriptor an entry of a small table of Win32 handles
//   (0, 1 and 2 are the standard handles), read and written through
//   _read/_write/_lseek/_lseeki64/_close;
// - text mode, the run time's default unless "b" or _O_BINARY is given,
//   writes "\n" as "\r\n" and reads "\r\n" as "\n" (a text stream's ftell
//   counts the bytes after that translation);
// - _wsystem runs "<ComSpec> /c <command>" (cmd.exe without ComSpec) and waits
//   for its exit code;
// - wideCrtPrint prints a text (never a format) as UTF-8 through the console:
//   WriteConsoleW on a console, the UTF-8 bytes on a pipe or file.
// Records and constants below have the Windows run time's layout and values
// (they differ from glibc's O_*, S_* and struct stat, which library code does
// not use); the glibc macros st_atime, st_mtime and st_ctime are undefined
// here so the record's fields keep their names.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#if defined(__GLIBC__)
#define HK_WIDE_CRT_LAYER 1
#else
#define HK_WIDE_CRT_LAYER 0
#endif

#if !HK_WIDE_CRT_LAYER

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#else

#include <errno.h>
#include <sys/stat.h> // first, so that its st_atime macros are gone for good below
#if !defined(__cplusplus)
#include <stdalign.h>
#endif

#ifdef st_atime
#undef st_atime
#undef st_mtime
#undef st_ctime
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int errno_t;
typedef int32_t __time32_t;
typedef int64_t __time64_t;
typedef unsigned long _fsize_t;
typedef unsigned int _dev_t;
typedef unsigned short _ino_t;

// clang-format off
// Open flags of _wsopen_s.
#define _O_RDONLY     0x0000
#define _O_WRONLY     0x0001
#define _O_RDWR       0x0002
#define _O_APPEND     0x0008
#define _O_RANDOM     0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_TEMPORARY  0x0040
#define _O_NOINHERIT  0x0080
#define _O_CREAT      0x0100
#define _O_TRUNC      0x0200
#define _O_EXCL       0x0400
#define _O_SHORT_LIVED 0x1000
#define _O_TEXT       0x4000
#define _O_BINARY     0x8000

// Share flags of _wfsopen and _wsopen_s.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
#define _SH_SECURE 0x80

// Mode bits of _wstat64, _wchmod and _wsopen_s.
#define _S_IFMT   0xF000
#define _S_IFDIR  0x4000
#define _S_IFCHR  0x2000
#define _S_IFREG  0x8000
#define _S_IREAD  0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC  0x0040

// Attribute bits of the find records.
#define _A_NORMAL 0x00
#define _A_RDONLY 0x01
#define _A_HIDDEN 0x02
#define _A_SYSTEM 0x04
#define _A_SUBDIR 0x10
#define _A_ARCH   0x20
// clang-format on

struct _stat64 {
	_dev_t st_dev;
	_ino_t st_ino;
	unsigned short st_mode;
	short st_nlink;
	short st_uid;
	short st_gid;
	_dev_t st_rdev;
	alignas(8) int64_t st_size;
	alignas(8) __time64_t st_atime;
	alignas(8) __time64_t st_mtime;
	alignas(8) __time64_t st_ctime;
};

struct _finddata32_t {
	unsigned attrib;
	__time32_t time_create;
	__time32_t time_access;
	__time32_t time_write;
	_fsize_t size;
	char name[260];
};
struct _wfinddata32_t {
	unsigned attrib;
	__time32_t time_create;
	__time32_t time_access;
	__time32_t time_write;
	_fsize_t size;
	wchar_t name[260];
};
struct _finddata32i64_t {
	unsigned attrib;
	__time32_t time_create;
	__time32_t time_access;
	__time32_t time_write;
	alignas(8) int64_t size;
	char name[260];
};
struct _wfinddata32i64_t {
	unsigned attrib;
	__time32_t time_create;
	__time32_t time_access;
	__time32_t time_write;
	alignas(8) int64_t size;
	wchar_t name[260];
};
struct _finddata64i32_t {
	unsigned attrib;
	alignas(8) __time64_t time_create;
	alignas(8) __time64_t time_access;
	alignas(8) __time64_t time_write;
	_fsize_t size;
	char name[260];
};
struct _wfinddata64i32_t {
	unsigned attrib;
	alignas(8) __time64_t time_create;
	alignas(8) __time64_t time_access;
	alignas(8) __time64_t time_write;
	_fsize_t size;
	wchar_t name[260];
};

// Streams: mode "r", "w" or "a", then "+", "b"/"t", "x" (with "w": the file
// must not exist), "c", "n", "N", "S", "R", "T", "D" in any order; NULL with
// errno on failure (EINVAL for a bad mode or share flag).
FILE *_wfsopen(const wchar_t *name, const wchar_t *mode, int shflag);
// As _wfsopen with _SH_SECURE (others may read, nobody else writes); the
// errno, 0 on success. *stream is NULL on failure.
errno_t _wfopen_s(FILE **stream, const wchar_t *name, const wchar_t *mode);

// Descriptors: *fd receives the descriptor (-1 on failure); the errno, 0 on
// success. A created file without _S_IWRITE in pmode is read-only.
errno_t _wsopen_s(int *fd, const wchar_t *name, int oflag, int shflag, int pmode);
int _read(int fd, void *buffer, unsigned int count);
int _write(int fd, const void *buffer, unsigned int count);
long _lseek(int fd, long offset, int origin);
int64_t _lseeki64(int fd, int64_t offset, int origin);
int _close(int fd);
// The Win32 handle behind a descriptor; -1 (EBADF) for none.
intptr_t _get_osfhandle(int fd);

// 0 on success, -1 with errno (ENOENT, EEXIST, EACCES, ENOTEMPTY, EINVAL...)
// on failure.
int _wstat64(const wchar_t *path, struct _stat64 *buffer);
int _wchmod(const wchar_t *path, int mode);
int _wremove(const wchar_t *path);
int _wunlink(const wchar_t *path);
int _wrename(const wchar_t *oldName, const wchar_t *newName);
int _wchdir(const wchar_t *path);
int _wmkdir(const wchar_t *path);
int _wrmdir(const wchar_t *path);
// The command's exit code; -1 with errno when the interpreter cannot be
// started. A NULL command asks whether there is an interpreter (non-zero).
int _wsystem(const wchar_t *command);

// A search handle, -1 with errno ENOENT (nothing found) or EINVAL.
intptr_t _wfindfirst32(const wchar_t *pattern, struct _wfinddata32_t *data);
intptr_t _wfindfirst32i64(const wchar_t *pattern, struct _wfinddata32i64_t *data);
intptr_t _wfindfirst64i32(const wchar_t *pattern, struct _wfinddata64i32_t *data);
// 0, or -1 with errno ENOENT at the end.
int _wfindnext32(intptr_t handle, struct _wfinddata32_t *data);
int _wfindnext32i64(intptr_t handle, struct _wfinddata32i64_t *data);
int _wfindnext64i32(intptr_t handle, struct _wfinddata64i32_t *data);
int _findclose(intptr_t handle);

// The absolute form of relPath (the current directory for NULL or ""), into
// absPath of maxLength units, or into a new block of the run time's malloc
// (free with free / crtFree) when absPath is NULL. NULL with errno ERANGE
// when it does not fit.
wchar_t *_wfullpath(wchar_t *absPath, const wchar_t *relPath, size_t maxLength);

// The limit of open streams: this layer has none, so the call only returns
// the value asked for.
int _setmaxstdio(int count);

#ifdef __cplusplus
}
#endif

#endif // HK_WIDE_CRT_LAYER

#ifdef __cplusplus
extern "C" {
#endif

// Prints text as it stands (it is not a format); the UTF-16 units written,
// -1 on failure. On a Windows run time this is wprintf(L"%s", text).
int wideCrtPrint(const wchar_t *text);

// The errno value the run time gives for a Win32 error code.
int wideCrtErrnoFromWin32(unsigned long win32Error);

#ifdef __cplusplus
}
#endif
