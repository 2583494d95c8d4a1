// Whole-buffer zlib compression with one deflate and one inflate stream per
// thread, created on first use and reset for every call. Compressed data is
// always in the zlib format (header and Adler-32 trailer).
// minimal: the zipping thread and the Base64 forms come later.
#pragma once

#include <stdbool.h>

// Deflates srcLen bytes at level into a new tracked block of exactly the
// compressed length, stored in *outLen; the caller frees it with the tracked
// free. rsyncable asks for the rsync-friendly mode. blockType 0 means the
// default block type.
void *zipDataEx_dbg(const void *src, unsigned int srcLen, unsigned int *outLen, int level, bool rsyncable, int blockType, const char *file, int line);
#define zipDataEx(src, srcLen, outLen, level, rsyncable, blockType) \
	zipDataEx_dbg(src, srcLen, outLen, level, rsyncable, blockType, __FILE__, __LINE__)

// Inflates a zlib stream into dst of capacity *dstLen; *dstLen receives the
// bytes produced. Yields the processor between 100,000-byte slices on
// single-core machines unless noYield. Returns 0 or a zlib error code.
int unzipDataEx(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield);

// The inflate loop of unzipDataEx on the thread's stream in its current state
// (not reset), so that a stream can be inflated in several calls.
int unzipDataInternal(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield);

// Per-thread inflate counters since the last reset; 0 when the thread has no
// record yet.
void unzipResetCounters(void);
unsigned int unzipGetTotalIn(void);
unsigned int unzipGetTotalOut(void);
unsigned int unzipGetAvailIn(void);

// The thread's deflate stream (a z_stream), reset, or re-created when level
// or the rsync setting differ from the last call on this thread.
void *zipGetThreadStream(int level, bool rsyncable);

// Keeps the calling thread's record in a process-wide variable for
// inspection in a debugger.
void zutilsRememberThreadData(void);
