// MemRef: a zero-filled tracked block with a reference count in front.
//
// Header, the 8 bytes before the caller's address: signed 32-bit count
// (interlocked), then the tag 0xC0DF15CE. The last memrefDecrement frees
// the block; never pass a MemRef address to the tracked free.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMREF_TAG 0xC0DF15CEu

typedef struct MemRefHeader {
	volatile int32_t refCount;
	uint32_t tag;
} MemRefHeader;

void *memrefAlloc_dbg(size_t size, const char *file, int line);
#define memrefAlloc(size) memrefAlloc_dbg((size), __FILE__, __LINE__)
// New count; a block without the tag is not touched (assert, returns 0).
int memrefIncrement(void *data);
// New count; 0 frees the block.
int memrefDecrement(void *data);

#ifdef __cplusplus
}
#endif
