// FileWrapper and the x_f calls: every file of the system is opened, read
// and written through them; x_fopen picks the handle's I/O mode from the
// name and the mode string, every later call switches on it.
//
// Modes: a 'b' mode without 'a' is a Win32 handle (IO_WINIO), unless '!'
// is given or Win32 files are switched off; other operating-system files
// are run-time streams (IO_CRT, the library's buffered stream of
// hkstream.h: text modes read "\r\n" as "\n" and write "\n" as "\r\n",
// shared read and write access). 'z' is a gzip stream over a binary
// run-time stream (IO_GZ); '~' skips the archive lookup; 'h' keeps the open
// out of the file-access log; 'm' (with "!wb") puts a write-behind buffer
// in front of a run-time stream.
//
// "EString" as the mode (IO_ESTRING): name is the address of the caller's
// EString variable; writes append to it (charged to the opener's file and
// line), the position is its length, and seeking sets that length.
// "StuffBuff" (IO_STUFFBUFF): name is a StuffBuff; writes append, closing
// appends one zero byte. Both are write-only.
//
// RAM-cached files (IO_RAMCACHED) read a whole file, or a caller's memory
// block, into memory and serve reads from there.
//
// Archive entries (IO_PIG): "#archive#entry" opens one entry of a .hogg
// archive read-only, through the calls the archive layer puts in
// (fileWrapperSetPigCalls); without them such names do not open.
//
// File-server names ("net:/veldane/host/path", IO_NETFILE) open through
// the calls the file-server client puts in (fileWrapperSetNetCalls); reads,
// seeks and tells go to the server, writes and byte calls are refused.
//
// While the master disk layout is active (MasterDiskLayout.h) every name
// it holds opens as a layout file (IO_MASTER_DISK_LAYOUT): read-only
// copies of the file's bytes in memory.
//
// "<archive>:/<entry>" (the folder cache's real path of an archived file)
// opens the entry the folder cache's node names; while the folder cache
// answers from the disk alone, the node's file on disk opens instead.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "autorun.h"
#include "estring.h"
#include "hkstream.h"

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
// Number of whole elements read (0 at the end); (size_t)-1 for modes that
// do not read. A null buffer is asserted ("buf") and reads nothing.
size_t x_fread(void *buf, size_t size, size_t count, FileWrapper *fw);
// Moves the position: origin 0 from the start, 1 from the current position,
// 2 from the end; 64-bit offsets. Run-time streams: 0 or -1 (with a
// write-behind buffer: the logical position gives 0, beyond it -1). Win32
// handles: 0 on success, 1 on failure, -1 (and an assertion) for another
// origin. gzip: the new position or -1. EString handles: the length becomes
// offset (origin 0) or length + offset (origin 2), origin 1 changes
// nothing; the new length is returned. RAM-cached: 0, or -1 (the position
// then at the end) beyond the data.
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
// Writes one byte; returns the byte (1 for the in-memory writers), or -1.
int x_fputc(int c, FileWrapper *fw);
// The byte (0-255), or -1 at the end.
int x_fgetc(FileWrapper *fw);
// 0; a run-time stream with a write-behind buffer gives -1 when a block
// write came up short.
int x_fflush(FileWrapper *fw);
// Flushes the standard output and error streams the process has opened
// (before a child that shares them starts); the number flushed. Other
// handles belong to their threads and are not touched.
int x_fflushall(void);
// Non-zero after a short write (or the stream's own error).
int x_ferror(FileWrapper *fw);
// Run-time streams: the buffer type (0 full, _IOLBF line, _IONBF none) and
// size; other modes 0.
int x_setvbuf(FileWrapper *fw, char *buffer, int type, size_t size);
// Reads up to size - 1 bytes, through the first "\n" (text mode: "\r\n"
// reads as "\n"), and terminates them; null at the end of the file.
char *x_fgets(char *buf, int size, FileWrapper *fw);
// Non-zero when the position is at the end of the file (or it cannot be
// told).
int x_feof(FileWrapper *fw);

// The mode and the name as opened (back slashes; for an archive entry the
// path inside the archive), for callers that log.
FileIOMode fileWrapperGetMode(FileWrapper *fw);
const char *fileWrapperGetName(FileWrapper *fw);

// The size of an open file (IO_CRT: 32-bit; IO_GZ: of the compressed file).
int64_t fileGetSize64(FileWrapper *fw);
// The low 32 bits; a size above 2147483647 is reported once per process.
int fileGetSize(FileWrapper *fw);
// Sets the file's length; 0 on success, 1 when refused (run-time streams
// refuse 128 MB and more).
int fileSetSize(FileWrapper *fw, int64_t size);
// The HkStream of an IO_CRT handle or the gzip stream of an IO_GZ handle;
// null for the other modes.
void *fileRealPointer(FileWrapper *fw);
// A new read-only Win32 handle on an IO_WINIO handle's file (close it);
// INVALID_HANDLE_VALUE otherwise.
void *fileGetOSReadHandle(FileWrapper *fw);

// Static wrappers of the standard output and error (text mode; never
// closed), and the one static wrapper for a caller's stream.
FileWrapper *fileGetStdout(void);
FileWrapper *fileGetStderr(void);
FileWrapper *fileWrapFILE(HkStream *stream);

// RAM-cached files: the whole file read at open (writes asserted until the
// cache is freed), or a caller's block (never freed here). Closing returns -1.
FileWrapper *fileOpenRAMCached_dbg(const char *name, const char *mode, const char *file, int line);
#define fileOpenRAMCached(name, mode) fileOpenRAMCached_dbg((name), (mode), __FILE__, __LINE__)
FileWrapper *fileWrapMemoryAsRAMCached_dbg(const void *buffer, uint32_t size, const char *file, int line);
#define fileWrapMemoryAsRAMCached(buffer, size) fileWrapMemoryAsRAMCached_dbg((buffer), (size), __FILE__, __LINE__)
void fileRAMCachedSetAssertOnWrite(FileWrapper *f, int on);
// Drops the copy; later calls act on the file (read-write).
void fileRAMCachedFreeCache(FileWrapper *f);
// Whether a RAM-cached handle still holds a copy of its own file.
int fileRAMCachedHoldsOwnCopy(FileWrapper *f);

// Switches (process-wide, off at start): the file-access log (returns the
// previous setting), keeping binary files on run-time streams, and
// asynchronous opens (returns the value).
int fileSetLogAccess(int on);
int fileGetLogAccess(void);
void fileSetDisableWinIO(int on);
int fileSetAsyncFopen(int on);
// x_fopen on the thread that switched asynchronous opens on: the open runs
// on "AsyncFopenThread" while this thread waits, printing "Waiting to access
// %s (network drive is not responding)..." after 3 s and a spinner every
// 100 ms, then "\bdone.\n".
FileWrapper *x_fopen_async(const char *name, const char *mode, const char *file, int line);
// Test hooks: the two waits (0: the defaults 3000 and 100 ms), and a call
// made on the open thread before each asynchronous open.
void fileAsyncFopenSetTimesForTest(uint32_t firstWaitMs, uint32_t spinWaitMs);
typedef void (*FileAsyncOpenHook)(const char *name);
FileAsyncOpenHook fileAsyncFopenSetOpenHookForTest(FileAsyncOpenHook hook);

// The archive-entry mode's calls on an entry handle (h). open takes the
// name as given ("#archive#entry" or "<archive>:/<entry>") and the mode;
// null: no such entry, unless it wrote the path of the file on disk that
// stands for the name into diskPath, which x_fopen then opens instead.
typedef struct FileWrapperPigCalls {
	// hidden: the open's 'h' mark (passed to the folder cache's patcher).
	void *(*open)(const char *name, const char *mode, int hidden, char *diskPath, int diskPathSize);
	int (*close)(void *h);
	int (*seek)(void *h, int32_t dist, int origin);
	uint32_t (*tell)(void *h);
	int (*getc)(void *h, const char *caller_fname, int line);
	uint32_t (*read)(void *h, void *buf, int32_t size, const char *caller_fname, int line);
	char *(*gets)(void *h, char *buf, int len, const char *caller_fname, int line);
	int (*setvbuf)(void *h, int type);
	uint32_t (*size)(void *h);
	void *(*os_read_handle)(void *h);
	int (*eof)(void *h);
} FileWrapperPigCalls;
// Puts the calls in (null takes them out); returns the previous table.
const FileWrapperPigCalls *fileWrapperSetPigCalls(const FileWrapperPigCalls *calls);

// The file-server client's calls behind IO_NETFILE (h: a connection).
typedef struct FileWrapperNetCalls {
	void *(*open)(const char *name, const char *mode);
	void (*close)(void *h);
	uint32_t (*read)(void *buf, uint64_t count, void *h);
	int64_t (*seek)(void *h, int64_t offset, int origin);
	int64_t (*tell)(void *h);
	// Folder listings on a server (for the find calls of the file layer):
	// findData is a WIN32_FIND_DATAA; *out the listing, null when none.
	int (*findFirst)(void **out, const char *path, void *findData);
	int (*findNext)(void *h, void *findData);
	void (*findClose)(void *h);
} FileWrapperNetCalls;
// Whether a name is the file server's ("net:/veldane/..." or its back-slash form).
int fileWrapperIsNetName(const char *name);
// Puts the calls in (null takes them out); returns the previous table.
// fileWrapperGetNetCalls: the table in, or null.
const FileWrapperNetCalls *fileWrapperGetNetCalls(void);
const FileWrapperNetCalls *fileWrapperSetNetCalls(const FileWrapperNetCalls *calls);

// The master disk layout's calls behind IO_MASTER_DISK_LAYOUT (h: a
// layout file handle). find gives the layout's location of a name or null;
// open makes a handle of a location; notFound prints the miss.
typedef struct FileWrapperLayoutCalls {
	void *(*find)(const char *name);
	void *(*open)(void *location, const char *mode);
	void (*notFound)(const char *name, const char *file, const char *function, int line);
	int (*close)(void *h);
	int (*seek)(void *h, int32_t dist, int origin);
	int32_t (*tell)(void *h);
	int (*getc)(void *h);
	int32_t (*read)(void *h, void *dest, int32_t size);
	int32_t (*write)(void *h, const void *src, int32_t size);
	char *(*gets)(void *h, char *buf, int len);
	int32_t (*size)(void *h);
} FileWrapperLayoutCalls;
// Puts the calls in (null takes them out); returns the previous table. The
// layout is consulted while the calls are in and gMasterDiskLayoutInited is
// set.
const FileWrapperLayoutCalls *fileWrapperSetLayoutCalls(const FileWrapperLayoutCalls *calls);

// The pool's lock (made once; x_fopen makes it on first use).
void fileWrapperInitLock(void);

// File activity counters: x_fread, x_fwrite and x_fopen count here.
typedef struct FileStats {
	int32_t fread_count;
	int32_t fwrite_count;
	int32_t fopen_count;
	int32_t pig_reads;
	int32_t pig_unzips;
	int32_t fileloader_queues;
} FileStats;
AUTO_STRUCT;
extern FileStats g_fileStats;

#ifdef __cplusplus
}
#endif
