// ScratchStack: last-in-first-out scratch memory, one per thread (reached
// through a thread-local slot) plus stacks owners create themselves.
//
// Every block, on the stack or on the heap, is (n + 35) & ~7 bytes for a
// request of n: a 28-byte header (sentinels, caller file/line, out-of-order
// link) and the data. Requests that do not fit fall back to tracked heap
// blocks with the same header, freed through the same call. A stack that
// overflowed to the heap doubles its block the next time it is completely
// empty (up to 64 MB). Stacks created with SSF_NO_RESIZE of exactly 64 KB
// or 256 KB take their memory from the pools "ScratchStackSmall" /
// "ScratchStackLarge" and give it back whenever they become empty.
//
// Blocks freed out of order are marked and reclaimed as soon as everything
// above them is freed. A thread's stack is destroyed on that thread when it
// ends (thread-exit hook), after its outstanding blocks are listed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSF_NO_RESIZE 1
#define SSF_USING_MEMPOOL 2

#define SCRATCH_HEADER_SIZE 28
#define SCRATCH_START_SENTINEL 0xCABEu
#define SCRATCH_START_SENTINEL_FREED 0xDEBEu
#define SCRATCH_SENTINEL 0xCAFEBABEu
#define SCRATCH_SENTINEL_FREED 0xDEADBABEu
// Header flag bits.
#define SCRATCH_BLOCK_HEAP 1
#define SCRATCH_BLOCK_FREED_OUT_OF_ORDER 2
#define SCRATCH_BLOCK_LEAK_REPORTED 4

#define SCRATCH_STACK_MAX_SIZE 67108864u          // 64 MB
#define SCRATCH_STACK_DEFAULT_THREAD_SIZE 262144u // 256 KB
#define SCRATCH_STACK_SMALL_POOLED 65536u
#define SCRATCH_STACK_LARGE_POOLED 262144u
// Heap blocks of this size and more are not counted towards growth.
#define SCRATCH_STACK_LARGE_HEAP_BLOCK 0x100000u

typedef struct ScratchStackHeader {
	uint16_t startSentinel;       // 0xCABE (freed heap block 0xDEBE)
	uint16_t flags;               // SCRATCH_BLOCK_*
	int32_t line;
	const char *file;             // not copied
	struct ScratchStackHeader *prevHeader;
	uint32_t allocSize;           // header included
	uint32_t heapArrayIndex;      // heap blocks: index in heapAllocs
	uint32_t sentinel;            // 0xCAFEBABE (freed heap block 0xDEADBABE)
} ScratchStackHeader;

typedef struct ScratchStack {
	char *mem;
	char *allocPtr;
	uint32_t peakHeapAllocCount;
	uint32_t totalHeapAllocCount;
	uint32_t flags;               // SSF_*
	uint32_t size;
	uint32_t peakInUse;
	uint32_t largestAlloc;
	uint32_t peakSinceReport;
	uint32_t heapBytesSinceCheck;
	uint32_t startingSize;
	uint32_t maxSize;
	uint32_t resizeCount;
	char *name;                   // owned copy or null
	ScratchStackHeader **heapAllocs; // EArray
} ScratchStack;

#ifdef __cplusplus
static_assert(sizeof(ScratchStackHeader) == SCRATCH_HEADER_SIZE, "scratch block header is 28 bytes");
static_assert(sizeof(void *) != 4 || sizeof(ScratchStack) == 60, "ScratchStack record is 15 words");
#endif

// ---- Explicit stacks (pp = the owner's handle) -------------------------

// No memory is taken yet. SSF_NO_RESIZE with size 65536 or 262144 makes a
// pooled stack.
void ScratchStackCreate(ScratchStack **pp, uint32_t size, uint32_t flags, const char *name);
// Data pointer, or null only when the block does not fit and allowHeap is 0.
// An empty handle gets a pooled 64 KB stack named "Auto: %p".
void *ScratchStackAlloc_dbg(ScratchStack **pp, uint32_t size, int zero, int allowHeap, const char *file, int line);
#define ScratchStackAlloc(pp, size, zero, allowHeap) \
	ScratchStackAlloc_dbg((pp), (size), (zero), (allowHeap), __FILE__, __LINE__)
void ScratchStackFree(ScratchStack **pp, void *data);
// Top stack block only; may shrink or grow within the memory block.
int ScratchStackResizeInPlace(ScratchStack **pp, void *data, uint32_t newSize);
// Usable bytes of a block (allocSize - 28).
uint32_t ScratchStackGetAllocSize(const void *data);
void ScratchStackFreeMemory(ScratchStack *stack);
void ScratchStackDestroy(ScratchStack **pp);

// Statistics line and block listing of one stack. leakReport: report each
// not yet reported block once as a leak.
void ScratchStackPrintStats(ScratchStack *stack);
void ScratchStackListAllocations(ScratchStack *stack, int leakReport);

// ---- The calling thread's stack ----------------------------------------

// The thread's handle, creating the stack on first use (size 0 = default).
ScratchStack **ScratchStackGetThreadStack(uint32_t size);
ScratchStack **ScratchGetThreadStack(uint32_t size);
void *ScratchAlloc_dbg(uint32_t size, int zero, int allowHeap, const char *file, int line);
// Zero-filled, heap fallback allowed.
#define ScratchAlloc(size) ScratchAlloc_dbg((size), 1, 1, __FILE__, __LINE__)
#define ScratchAllocUninit(size) ScratchAlloc_dbg((size), 0, 1, __FILE__, __LINE__)
void ScratchFree(void *data); // null ignored
int ScratchResizeInPlace(void *data, uint32_t newSize);
void ScratchStackSetThreadSize(uint32_t size);
// (allocPtr - mem) + 16 x outstanding heap blocks of this thread's stack.
uint32_t ScratchGetOutstanding(void);
void ScratchVerifyNoOutstanding(void);
void ScratchStackDestroyThreadStack(void);
// Library tick: compacts the two pools.
void ScratchStackCompactPools(void);
// Command: every stack's statistics and listing.
void ScratchStackDumpStats(void);

// Settable (default 0).
extern int ScratchStackVerboseDebug;
extern int ScratchStackPrintResizes;
extern int ScratchStackDisableResize;

// Test seam: every message line (console and log category 5) also goes to
// this callback (category 0 for console, 5 for the log); null removes it.
typedef void (*ScratchStackPrintHook)(int category, const char *text);
void ScratchStackSetPrintHook(ScratchStackPrintHook hook);

#ifdef __cplusplus
}
#endif
