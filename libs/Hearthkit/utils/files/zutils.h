// Whole-buffer zlib compression with one deflate and one inflate stream per
// thread, created on first use and reset for every call. Compressed data is
// always in the zlib format (header and Adler-32 trailer). The background
// jobs ("ZippingThread") are in zippingthread.h.
#pragma once

#include <stdbool.h>
#include <stdint.h>

struct z_stream_s;

// The calling thread's record, allocated zeroed on its first call: its
// deflate stream with the level and rsync setting it was made for, its
// inflate stream and the inflate counters.
typedef struct ZipThreadData
{
	struct z_stream_s *deflateStream;
	int deflateLevel;
	bool rsyncable;
	struct z_stream_s *inflateStream;
	uint32_t totalIn;
	uint32_t totalOut;
	bool multiCore; // at least 2 real cores: inflate never yields
} ZipThreadData;

// Deflates srcLen bytes at level into a new tracked block of exactly the
// compressed length, stored in *outLen; the caller frees it with the tracked
// free. rsyncable asks for the rsync-friendly mode (zrsync.h: Adler kind,
// window 30, modulus 4096; no effect at level 0). blockType 0 means the
// default block type. Output that outgrows deflateBound keeps going into a
// grown buffer, so the result is always a whole stream.
void *zipDataEx_dbg(const void *src, unsigned int srcLen, unsigned int *outLen, int level, bool rsyncable, int blockType, const char *file, int line);
#define zipDataEx(src, srcLen, outLen, level, rsyncable, blockType) \
	zipDataEx_dbg(src, srcLen, outLen, level, rsyncable, blockType, __FILE__, __LINE__)

// Inflates a zlib stream into dst of capacity *dstLen; *dstLen receives the
// bytes produced. Yields the processor between 100,000-byte slices on
// single-core machines unless noYield. Returns 0 when the stream ended
// within the capacity, Z_BUF_ERROR (-5) when the capacity filled first or the
// data stops short (dst then holds what was produced), or another zlib
// error code.
int unzipDataEx(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield);

// The inflate loop of unzipDataEx on the thread's stream in its current state
// (not reset), so that a stream can be inflated in several calls: a call that
// fills its capacity before the end gives Z_BUF_ERROR with unzipGetAvailIn
// above 0, and the next call goes on from there. Z_STREAM_ERROR (-2) when
// the thread has no inflate stream.
int unzipDataInternal(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield);

// The thread's record with its inflate stream reset (or created) and both
// counters zeroed, ready for unzipDataInternal; null when the thread can
// have no record.
ZipThreadData *unzipGetThreadStream(void);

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

// "%d_" of the uncompressed length and the standard Base64 text of the
// level-9 zlib data: a new tracked heap string (memTrackFree).
char *zipDataToBase64String(const void *data, unsigned int len);

// The reverse. Strict: decimal digits, "_", padded Base64 of a whole zlib
// stream that inflates to exactly the stated length. Null for anything else,
// and for a stated length above ZUTILS_BASE64_MAX_LENGTH or above what the
// Base64 part could possibly inflate to (nothing is allocated then). *outLen
// (when not null) receives the length.
#define ZUTILS_BASE64_MAX_LENGTH (64u * 1024u * 1024u)
void *unzipDataFromBase64String(const char *text, unsigned int *outLen);

// Bytes a gzip file inflates to, read through the file layer's compressed
// mode ("rbz") in 1 KiB pieces; 0 when it cannot be opened.
unsigned int zipFileUncompressedSize(const char *path);
