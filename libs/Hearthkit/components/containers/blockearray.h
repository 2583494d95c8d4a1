// BlockEarray: fixed-size elements stored by value behind a handle.
//
// The owner's variable points at element 0; the 16 bytes before it hold
// iCount, capacity, iBlockSize, the cookie 0xABCD and the flags. With a
// ParseTable the element structs are initialised, copied and de-initialised
// in place through the struct parser.
//
// Flags (32-bit argument, low 16 bits stored): BEA_FLAG_NO_ZERO (blocks from
// a caller allocator, and elements added by insert / set-size, are not
// zero-filled), BEA_FLAG_SCRATCH (the block came from the thread's scratch
// stack); BEA_FLAG_ZERO_NOT_INIT (not stored): new elements of a
// table-typed array are zero-filled instead of StructInit'ed.
//
// The struct parser calls go through BeaStructOps: the defaults are the
// parser's own calls (set by the library's installer through
// beaSetDefaultStructOps); beaSetStructOps replaces them.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ParseTable;

#ifdef __cplusplus
extern "C" {
#endif

#define BEA_HEADER_SIZE 16
#define BEA_COOKIE 0xABCD
#define BEA_FLAG_NO_ZERO 0x1
#define BEA_FLAG_SCRATCH 0x2
#define BEA_FLAG_ZERO_NOT_INIT 0x10000

typedef struct BlockEarrayHeader {
	int32_t iCount;
	int32_t iCapacity;
	uint32_t iBlockSize;
	uint16_t iCookie;
	uint16_t flags;
} BlockEarrayHeader;

typedef void *(*BeaAllocator)(void *userData, size_t size);

typedef struct BeaStructOps {
	int (*tableSize)(struct ParseTable *pti);
	void (*init)(struct ParseTable *pti, void *structptr, const char *file, int line);
	void (*copy)(struct ParseTable *pti, const void *src, void *dest);
	void (*deinit)(struct ParseTable *pti, void *structptr);
} BeaStructOps;

// Null restores the defaults.
void beaSetStructOps(const BeaStructOps *ops);
void beaSetDefaultStructOps(const BeaStructOps *ops);

int beaSize(void **handle);
int beaCapacity(void **handle);
int beaBlockSize(void **handle);
size_t beaMemUsage(void **handle, int includeCapacity);

void *beaPushEmptyEx(void **handle, uint32_t blockSize, struct ParseTable *pti, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line);
void *beaInsertEmptyEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int index, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line);
void beaSetSizeEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int n, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line);
void beaSetCapacityEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int n, uint32_t flags,
	BeaAllocator allocator, void *userData, const char *file, int line);
void beaRemoveEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int index);
void beaRemoveFastEx(void **handle, uint32_t blockSize, struct ParseTable *pti, int index);
void beaDestroyEx(void **handle, uint32_t blockSize, struct ParseTable *pti);
// n zero-filled elements from the calling thread's scratch stack; iCount 0.
void beaScratchCreate(void **handle, int n, uint32_t blockSize);

#define beaPushEmpty(handle, blockSize) \
	beaPushEmptyEx((void **)(handle), (blockSize), NULL, 0, NULL, NULL, __FILE__, __LINE__)
#define beaSetSize(handle, blockSize, n) \
	beaSetSizeEx((void **)(handle), (blockSize), NULL, (n), 0, NULL, NULL, __FILE__, __LINE__)
#define beaSetCapacity(handle, blockSize, n) \
	beaSetCapacityEx((void **)(handle), (blockSize), NULL, (n), 0, NULL, NULL, __FILE__, __LINE__)
#define beaDestroy(handle, blockSize) beaDestroyEx((void **)(handle), (blockSize), NULL)

#ifdef __cplusplus
}
#endif
