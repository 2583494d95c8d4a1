// FileWrapper and the x_f calls: every file of the system is opened, read
// and written through them, over Win32 file handles.
//
// Modes: a 'b' mode without 'a' is a Win32 handle (IO_WINIO); any other
// operating-system file is IO_CRT, which here is a Win32 handle too, with
// text-mode line ends ("\n" written as "\r\n") unless 'b' is given.
//
// A 'z' in the mode (IO_GZ) reads or writes a gzip stream over a Win32
// handle ("rbz", "wbz", "abz"; appending adds one gzip member per open).
//
// "EString" as the mode (IO_ESTRING): name is the address of the caller's
// EString variable; writes append to it (charged to the opener's file and
// line), the position is its length, and seeking sets that length. Reading
// is refused.
//
// Minimal: archive, string-buffer, remote, RAM-cached and
// master-disk-layout handles come later, as do the write-behind buffer,
// reading text-mode streams other than line reads (x_fgets) and seeking in
// gzip streams.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "estring.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FileIOMode {
	IO_CRT = 0,
	IO_GZ = 1,
	IO_PIG = 2,
	IO_STUFFBUFF = 3,
	IO_ESTRING = 4,
	IO_NETFILE = 5,
	IO_WINIO = 6,
	IO_RAMCACHED = 7,
	IO_MASTER_DISK_LAYOUT = 8,
} FileIOMode;

typedef struct FileWrapper FileWrapper;

// The leading fields of every FileWrapper (the rest is private): the
// handle's object, its mode, the name as opened, the opener's file and, in
// bits 2-31 of flags_line, its line.
typedef struct FileWrapperHead {
	void *fptr;
	int iomode;
	char *nameptr;
	const char *caller_fname;
	uint32_t flags_line;
} FileWrapperHead;

// Null when the file cannot be opened. "w"/"wt" create or truncate a text
// file, "wb" a binary one, "r"/"rb" open an existing one, "a" appends.
FileWrapper *x_fopen_dbg(const char *name, const char *mode, const char *file, int line);
#define x_fopen(name, mode) x_fopen_dbg((name), (mode), __FILE__, __LINE__)

// Flushes, closes and frees the wrapper. 0 on success; a null handle gives 1.
int x_fclose(FileWrapper *fw);
// Number of elements written; size or count 0 gives 0.
size_t x_fwrite(const void *buf, size_t size, size_t count, FileWrapper *fw);
// Number of whole elements read (0 at the end), or (size_t)-1 on failure
// and for modes that do not read yet (text-mode streams).
size_t x_fread(void *buf, size_t size, size_t count, FileWrapper *fw);
// Moves the position: origin 0 from the start, 1 from the current position,
// 2 from the end; 64-bit offsets. Win32 handles: 0 on success, 1 on
// failure, -1 (and an assertion) for another origin. EString handles: the
// length becomes offset (origin 0) or length + offset (origin 2), origin 1
// changes nothing; the new length is returned. Other modes that do not
// seek yet: -1.
int64_t x_fseek(FileWrapper *fw, int64_t offset, int origin);
// The 64-bit position, or -1.
int64_t x_ftell(FileWrapper *fw);
// Writes size bytes: an EString handle appends straight to its EString
// (charged to the opener's file and line), any other handle goes through
// x_fwrite. Returns the bytes written.
static inline size_t fileWrapperWriteFast(FileWrapper *fw, const void *buf, size_t size)
{
	const FileWrapperHead *head = (const FileWrapperHead *)fw;
	if (head && head->iomode == IO_ESTRING) {
		estrConcatInline((char **)head->fptr, buf, (uint32_t)size, head->caller_fname, (int)(head->flags_line >> 2));
		return size;
	}
	return x_fwrite(buf, 1, size, fw);
}
// Formats with the library's printf engine and writes; returns what the
// write returned.
int x_fprintf(FileWrapper *fw, const char *format, ...);
int x_vfprintf(FileWrapper *fw, const char *format, va_list args);
// Writes one byte; returns the byte, or -1.
int x_fputc(int c, FileWrapper *fw);
int x_fflush(FileWrapper *fw);
// Non-zero after a short write.
int x_ferror(FileWrapper *fw);
// Reads up to size - 1 bytes, through the first "\n" (text mode: "\r\n"
// reads as "\n"), and terminates them; null at the end of the file.
char *x_fgets(char *buf, int size, FileWrapper *fw);
// Non-zero when the position is at the end of the file (or it cannot be
// told).
int x_feof(FileWrapper *fw);

// The mode and the name as opened (back slashes), for callers that log.
FileIOMode fileWrapperGetMode(FileWrapper *fw);
const char *fileWrapperGetName(FileWrapper *fw);

#ifdef __cplusplus
}
#endif
