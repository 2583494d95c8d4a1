// LinearAllocator: pieces of any size from large page-guarded blocks; no
// single piece is freed: linAllocClear gives everything back at once and the
// blocks are used again. Each block is a guarded allocation with one
// no-access page in front and one behind. With zeromem the memory handed out
// is always zero.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "memtrack.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LINALLOC_MIN_BLOCK 1024
#define LINALLOC_NO_LIMIT 0x7FFFFFFF
#define LINALLOC_DROP_BYTES 32   // chunks with this many bytes or fewer left are dropped

typedef struct LinearAllocator {
	int32_t block_size;
	int32_t max_blocks;
	char **free_chunks;                 // EArray
	MemTrackGuardedHeader **blocks;     // EArray, creation order
	int *sizes;                         // EArray32, parallel to free_chunks
	void **bigAllocs;                   // EArray
	uint8_t zeromem;
	const char *creatorFile;
	int creatorLine;
} LinearAllocator;

LinearAllocator *linAllocCreate_dbg(int blockSize, int maxSize, int zeromem, const char *file, int line);
#define linAllocCreate(blockSize, maxSize, zeromem) linAllocCreate_dbg((blockSize), (maxSize), (zeromem), __FILE__, __LINE__)
void *linAlloc(LinearAllocator *la, int size, int onlyIfRoom, int align16);
void linAllocClear(LinearAllocator *la);
void linAllocSetMaxSize(LinearAllocator *la, int maxSize);
void linAllocVerifyZeroed(LinearAllocator *la);
void linAllocDestroy(LinearAllocator *la);
void linAllocTest(void);

// The two steps of linAlloc.
void *linAllocTakeFromChunk(LinearAllocator *la, char *address, int remaining, int index, int align16, int size);
int linAllocAlignedSize(const char *position, int size);

#ifdef __cplusplus
}
#endif
