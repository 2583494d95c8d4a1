// The write-behind buffer of a run-time stream handle (x_fopen mode letter
// 'm'): small sequential writes collect in three 16 KB blocks; a full block
// waits while the next fills, and the oldest goes to the stream when two
// are waiting. Used only by the x_f calls; one thread at a time, no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hkstream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_WRITE_BEHIND_BLOCK 16384
#define FILE_WRITE_BEHIND_BLOCKS 3

typedef struct FileWriteBehind {
	alignas(8) uint64_t flushed; // bytes already handed to the stream
	char blocks[FILE_WRITE_BEHIND_BLOCKS][FILE_WRITE_BEHIND_BLOCK];
	uint32_t pending; // full blocks waiting (0 to 2)
	uint32_t current; // block being filled
	uint32_t used;    // bytes used in the current block
	uint32_t failed;  // a block write came up short
} FileWriteBehind;

#ifdef __cplusplus
static_assert(sizeof(FileWriteBehind) == 49176, "the write-behind buffer is one block of 49176 bytes");
#endif

// A zeroed buffer.
FileWriteBehind *fileWriteBehindCreate(void);
// Frees *owner and nulls it.
void fileWriteBehindFree(FileWriteBehind **owner);
// Buffers one byte; returns it.
int fileWriteBehindPutc(FileWriteBehind *wb, int c, HkStream *stream);
// size * count bytes: up to 16384 are buffered (returns count); more go to
// the stream after everything buffered (returns the stream's count).
size_t fileWriteBehindWrite(FileWriteBehind *wb, const void *buf, size_t size, size_t count, HkStream *stream);
// Writes every waiting block, oldest first, then the current one. 0, or -1
// when a write came up short (also kept in `failed`).
int fileWriteBehindFlush(FileWriteBehind *wb, HkStream *stream);
// The logical position: flushed + pending blocks + used.
int64_t fileWriteBehindTell(const FileWriteBehind *wb);
// Origin 0 from the start, any other from the logical position. The logical
// position itself gives 0 and a target beyond it -1 (nothing changes); a
// target before it writes out everything buffered and positions the stream
// there (the stream seek's result).
int64_t fileWriteBehindSeek(FileWriteBehind *wb, int64_t offset, int origin, HkStream *stream);

// Test hook: the call that hands bytes to the stream (null: hkStreamWrite);
// returns the previous one.
typedef size_t (*FileWriteBehindStreamWrite)(const void *buf, size_t size, size_t count, HkStream *stream);
FileWriteBehindStreamWrite fileWriteBehindSetStreamWriteForTest(FileWriteBehindStreamWrite fn);

#ifdef __cplusplus
}
#endif
