// Whole-file operations: copy and move (no command interpreter), delete to
// the recycle bin, chains of timed backups and numbered backups in a backup
// tree, gzip compression, storing program files into "piggs/bin.hogg",
// setting time stamps of read-only files, the content-type guess, the diff
// tool and the editor of development machines; two readers over a memory
// block.
// Paths are real UTF-8 paths unless said otherwise.
#pragma once

#include <stdint.h>

#include <windows.h>
#include <shellapi.h>

#ifdef __cplusplus
extern "C" {
#endif

// The destination made writable, then CopyFile (replacing). A failed copy
// over a ".exe", ".dll" or ".pdb" (a running program) moves the old file to
// its backup name and copies once more. 0 on success.
int fileCopy(const char *source, const char *destination);
// MoveFileEx replacing and copying across volumes (the destination made
// writable first); under Wine a plain MoveFile. 0 on success.
int fileMove(const char *source, const char *destination);
// SHFileOperationW FO_DELETE with flags 0x454 (silent, no confirmation,
// undo, no error UI). 0 on success, else the shell's error or its aborted
// flag; -1 for a path longer than 258 bytes.
int fileMoveToRecycleBin(const char *path);

// Keeps copies "<base>~001~", "<base>~002~", ... of an existing file: a
// copy younger than age seconds than the file is dropped (later ones move
// down a number), older ones move up; age doubles at every index that is a
// multiple of factor. Waits for exclusive access first. The final copy's
// result (1 on success), 0 when nothing was copied.
int fileBackupTimed(const char *name, int age, int factor);
int fileBackupTimedChain(const char *file, const char *base, int index, int age, int factor);

// Compresses path into "<path>.gz" and removes path; on any failure (each
// reported with Errorf) the input stays. True on success.
int fileGzip(const char *path);

// Stores a program file ("bin/..." or "server/bin/...", relative) into
// "piggs/bin.hogg" asynchronously; the archive takes data. Null data loads
// the file from disk.
void fileUpdateBinHogg(const char *relpath, void *data, int length);

// Content kinds of fileGuessFileContentType.
enum {
	FILE_CONTENT_OTHER = 0,
	FILE_CONTENT_EMPTY = 1,  // missing or empty
	FILE_CONTENT_TEXT = 2,   // no zero byte in the first 4096
	FILE_CONTENT_UNICODE = 3,
	FILE_CONTENT_PICTURE = 4,
	FILE_CONTENT_PROGRAM = 5,
	FILE_CONTENT_ICON = 6,
	FILE_CONTENT_CURSOR = 7,
	FILE_CONTENT_CSV = 8,
	FILE_CONTENT_HOGG = 9,
};
int fileGuessFileContentType(const char *path);

// The diff command prefix for two files (either may be null): "pig ip" for
// two archives, else Beyond Compare (with a "/fv=" viewer by kind), diff or
// fc, whichever exists first. A static buffer.
const char *fileGetDiffProgram(const char *pathA, const char *pathB);
// Starts "<prefix> \"a\" \"b\"" detached.
void fileLaunchDiff(const char *pathA, const char *pathB);

// The editor of development machines (shell calls of the fallback go
// through fileEditShellExecute).
// The editor program: the "EditPlus" shell command of the registry when its
// file exists, else the usual EditPlus install folders, else "notepad". A
// static buffer.
const char *fileFindEditor(void);
// Opens a file for editing through the hookable shell execute
// (ShellExecuteWithCallback, SW_SHOW) with fileEditorFallback as callback:
// verb "edit" for ".txt" (and ".bat", ".reg"), "open" for other kinds. A
// program, shortcut or script kind (".exe", ".lnk", ".com", ".cmd", ".vbs",
// ...) is never opened: null.
HINSTANCE fileOpenInEditor(const char *path);
// After a failed shell call (result 32 or less): the shell with "open" for
// ".txt" and "edit" for others, then the verb "EditPlus", then the editor
// started with the quoted path. The result of the call that worked, else
// result.
HINSTANCE fileEditorFallback(HINSTANCE result, HWND window, const char *verb, const char *path);

// Time stamps. Unix seconds; write and access times are set, creation kept.
// A read-only file is made writable for the change and left read-only.
void fileSetTimestampAbsolute(const char *path, int64_t unixTime);
// Seconds since 2000-01-01 UTC, of a data-relative path (resolved for
// writing).
void fileSetTimestamp(const char *relpath, uint32_t seconds2000);
// Each non-zero time (seconds since 2000) is set; 0 leaves that time.
void fileSetFileTimes(const char *relpath, uint32_t creation, uint32_t write, uint32_t access);

// Copies the file to its next numbered backup ("<base>N", the base in
// "<drive>:/BACKUPS/<relative path>." for data files, else "<path>.");
// with maxAge >= 0, backups older than maxAge seconds are deleted first.
// The copy's result (0 on success) or 0 when nothing was done.
int fileBackup(const char *path, int maxAge);

// A reader over a caller's memory block.
typedef struct MemReader {
	int pos;
	int len;
	const uint8_t *data;
} MemReader;
// The next byte (0-255) and one on, or -1 at the end.
int memReadByte(MemReader *reader);
// Copies min(count, len - pos) bytes (none for 0 or less), advances, and
// returns that count.
int memReadBlock(MemReader *reader, void *destination, int count);

// Test hook: the recycle-bin call (null: SHFileOperationW).
typedef int (*FileShellOperationFn)(SHFILEOPSTRUCTW *op);
void fileOpsSetShellOperationForTest(FileShellOperationFn fn);

#ifdef __cplusplus
}
#endif
