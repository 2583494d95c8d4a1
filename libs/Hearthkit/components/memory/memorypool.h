// MemoryPool: fixed-size nodes handed out from chunks of the tracked heap.
//
// A pool is used by one thread at a time and takes no lock for its ordinary
// work. Every pool sits in one process-wide list ordered by name (walked by
// the memory reports). Pools with compaction parameters queue themselves
// when their fill drops; the library tick (mpCompactPools) then gives
// entirely free chunks back to the heap.
//
// Chunk: 16 header bytes (data, freelist, freeCount, inUseMap), the in-use
// bitmap (one bit per node), padding up to the aligned node start, then
// structCount nodes of structSize bytes. A free node holds 0xFBFBFBFB and
// the next free node of its chunk.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMORYPOOL_SENTINEL 0xFBFBFBFBu
#define MEMORYPOOL_FREED_FILL 0xFA
#define MEMORYPOOL_UNNAMED "*** UnnamedMemoryPool"
// Line that stands for "booked to the struct name" in pools created by the
// static-pool convention (the struct name stands in the file position).
#define MEMORYPOOL_STRUCT_LINE 100004

// Flag bits.
#define MP_FLAG_MODE 1           // zero on alloc, 0xFA on free
#define MP_FLAG_QUEUED 2         // queued for compaction (alloc/free lock)
#define MP_FLAG_CHUNK_FREE 4     // a chunk became entirely free

typedef struct MemoryPoolChunk {
	void *data;              // node 0
	void *freelist;          // first free node or null
	uint32_t freeCount;
	uint32_t *inUseMap;      // chunk + 16
	// bitmap, padding, nodes
} MemoryPoolChunk;

typedef struct MemoryPoolNode {
	uint32_t sentinel;       // 0xFBFBFBFB while free
	struct MemoryPoolNode *next;
} MemoryPoolNode;

typedef struct MemoryPool {
	struct MemoryPool *next;
	struct MemoryPool *prev;
	const char *name;
	uint32_t structSize;
	uint32_t structCount;
	MemoryPoolChunk **chunks;     // EArray, ascending addresses
	int32_t allocationCount;
	uint32_t chunkSize;
	uint32_t offset;
	uint32_t inUseMapBytes;
	uint32_t chunkAlignment;
	uint32_t chunkAlignmentMask;
	int32_t compactLimit;
	int32_t freesSinceCompactCheck;
	float compactRatio;
	uint32_t flags;
	int32_t firstFreeNode;
	int32_t firstFreeNonEmptyNode;
	const char *creatorFile;
	int32_t creatorLine;
} MemoryPool;
#ifdef __cplusplus
static_assert(sizeof(MemoryPool) == 80, "MemoryPool record is 20 words");
#endif

typedef void (*MemoryPoolForEachAllocationFunc)(MemoryPool *pool, void *node, void *userData);
typedef void (*MemoryPoolForEachFunc)(MemoryPool *pool, void *userData);

// Creation, set-up and destruction.
MemoryPool *createMemoryPool_dbg(const char *file, int line);
MemoryPool *createMemoryPoolNamed_dbg(const char *name, const char *file, int line);
#define createMemoryPool() createMemoryPool_dbg(__FILE__, __LINE__)
#define createMemoryPoolNamed(name) createMemoryPoolNamed_dbg((name), __FILE__, __LINE__)
// Returns chunkSize. A pool is initialised once.
uint32_t initMemoryPoolOffset_dbg(MemoryPool *pool, uint32_t structSize, uint32_t structCount, uint32_t offset, const char *file, int line);
uint32_t initMemoryPool_dbg(MemoryPool *pool, uint32_t structSize, uint32_t structCount, const char *file, int line);
#define initMemoryPoolOffset(pool, size, count, offset) initMemoryPoolOffset_dbg((pool), (size), (count), (offset), __FILE__, __LINE__)
#define initMemoryPool(pool, size, count) initMemoryPool_dbg((pool), (size), (count), __FILE__, __LINE__)
// Null: a new initialised pool; otherwise mpFreeAll of the given one.
MemoryPool *initMemoryPoolLazy_dbg(MemoryPool *pool, uint32_t structSize, uint32_t structCount, const char *file, int line);
#define initMemoryPoolLazy(pool, size, count) initMemoryPoolLazy_dbg((pool), (size), (count), __FILE__, __LINE__)
int mpSetMode(MemoryPool *pool, int mode);
int mpGetMode(MemoryPool *pool);
void mpSetCompactParams(MemoryPool *pool, int limit, float ratio);
void mpGetCompactParams(MemoryPool *pool, int *limit, float *ratio);
// A power of two, before the first chunk.
void mpSetChunkAlignment(MemoryPool *pool, uint32_t alignment);
void destroyMemoryPool(MemoryPool *pool);
void mpFreeAll(MemoryPool *pool);
void mpFreeAllocatedMemory(MemoryPool *pool);

// Nodes.
void *mpAlloc_dbg(MemoryPool *pool, int bookToCaller, const char *file, int line);
int mpFree_dbg(MemoryPool *pool, void *node, const char *file, int line);
#define mpAlloc(pool) mpAlloc_dbg((pool), 1, __FILE__, __LINE__)
#define mpFree(pool, node) mpFree_dbg((pool), (node), __FILE__, __LINE__)
MemoryPoolChunk *mpAddMemoryChunk_dbg(MemoryPool *pool, const char *file, int line);
// Steps 1-4 of a free; returns 1 (0 when refused) and the new free count.
int mpReleaseNode(MemoryPool *pool, void *node, uint32_t *newFreeCount);
int mpIsNodeFree(const void *node);
// 1 handed-out node start, 2 free node start, 0 no node start of this pool.
int mpGetNodeState(MemoryPool *pool, const void *address);
int mpContainsAddress(MemoryPool *pool, const void *address);
int mpFindChunkIndex(MemoryPool *pool, const void *address);
void mpForEachAllocation(MemoryPool *pool, MemoryPoolForEachAllocationFunc callback, void *userData);
uint32_t mpGetSentinelValue(void);

// Reading (memory reports).
const char *mpGetName(const MemoryPool *pool);
const char *mpGetFileName(const MemoryPool *pool);
int mpGetFileLine(const MemoryPool *pool);
uint32_t mpStructSize(const MemoryPool *pool);
int mpGetAllocatedCount(const MemoryPool *pool);
size_t mpGetAllocatedChunkMemory(const MemoryPool *pool);
void mpForEachMemoryPool(MemoryPoolForEachFunc callback, void *userData);
MemoryPool *mpGetPoolList(void);

// Compaction and checking.
void mpCompactPools(void);
void compactMemoryPool(MemoryPool *pool);
void mpCheckCompaction(MemoryPool *pool, float ratio);
void mpQueueCompaction(MemoryPool *pool);
void mpSetCompactionEnabled(uint8_t enabled);
void mpFreeChunk(MemoryPoolChunk *chunk);
void mpFreeDeferredChunks(void);
int mpVerifyFreelistFastWhileLocked(MemoryPool *pool);
int mpVerifyFreelist(MemoryPool *pool);
int mpVerifyAndReport(MemoryPool *pool, int *allOk);
int mpVerifyAllPools(void);
void mpEnableValidation(void);
void mpSelfTest(void);

// State of the compaction machinery (tests and reports).
int mpCompactionHasStarted(void);
int mpCompactionIsPending(void);

// Functions for other modules.
const char *memTrackGetHeapName(int blockType);
int isDebugFillValue(uint32_t value);
// True for 0, the debug fill words (0xCDCDCDCD, 0xFDFDFDFD, 0xDDDDDDDD,
// 0xBAADF00D, 0xFEEEFEEE, 0xFAFAFAFA, 0xFBFBFBFB, 0x4BADBEEF) and a word of
// four 0xFE bytes: a value read from memory that was never set. Unlike
// isDebugFillValue, shorter runs of 0xFE are ordinary values.
bool isMemoryFillPattern(uint32_t value);

// The static-pool convention: a static pool pointer per struct type, created
// on the first allocation under (struct name, 100004).
//   MP_DEFINE(Foo);  Foo *f = MP_ALLOC(Foo);  MP_FREE(Foo, f);
#define MP_DEFINE(type) static MemoryPool *memPool##type
#define MP_CREATE(type, count)                                                         \
	do {                                                                               \
		if (!memPool##type) {                                                          \
			memPool##type = createMemoryPoolNamed_dbg(#type, #type, MEMORYPOOL_STRUCT_LINE); \
			initMemoryPool_dbg(memPool##type, sizeof(type), (count), #type, MEMORYPOOL_STRUCT_LINE); \
			mpSetMode(memPool##type, 1);                                               \
		}                                                                              \
	} while (0)
#define MP_ALLOC(type) ((type *)mpAlloc_dbg(memPool##type, 0, __FILE__, __LINE__))
#define MP_FREE(type, node) mpFree_dbg(memPool##type, (node), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
