// ThreadSafeMemoryPool: fixed-size nodes whose allocate and free paths take
// no lock. Free nodes sit on a Win32 interlocked singly linked list (pointer
// and modification count swapped as one unit); only growth by a whole chunk,
// first initialisation and compaction take csThreadSafeMemoryPool.
//
// Owners declare pools statically, usually through TSMP_DEFINE/TSMP_CREATE:
//   TSMP_DEFINE(Foo);
//   TSMP_CREATE(Foo, 256);            // once (repeats are harmless)
//   Foo *f = TSMP_ALLOC(Foo);  TSMP_FREE(Foo, f);
//
// The allocate and free paths swap the list head (pointer, depth and
// modification count, as the Win32 list lays it out) with one 8-byte
// compare-and-exchange and back off exponentially after a failed one.
//
// Node header: word 0 the list link while free, word 1 0xfcfcfcfc while
// free and 0 when handed out. Nodes are at least 8 bytes, 8-byte aligned.
//
// Freed chunks: a chunk released by compaction stays mapped for a grace
// period (TSMP_RETIRE_GRACE_MS) before its memory goes back to the heap,
// because another thread may still be inside a pop that read a node's link
// from it just before the compaction took the list.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSMP_SENTINEL 0xFCFCFCFCu
#define TSMP_BUDGET_LINE 100005
#define TSMP_DEFAULT_BLOCK_TYPE 10
#define TSMP_SPECIAL_BLOCK_TYPE 15
#define TSMP_RETIRE_GRACE_MS 2000
// Pause after a failed list swap, in spins: first, and largest.
#define TSMP_BACKOFF_START 4
#define TSMP_BACKOFF_MAX 256

typedef enum TSMPFlags {
	TSMP_NO_INTERNAL_EARRAYS = 1, // chunks are not recorded: never compacted or walked
	TSMP_COMPACTING = 2,          // a compaction is running
} TSMPFlags;
AUTO_ENUM AEN_PREFIX(TSMP_);

typedef struct TSMPHeader {
	void *next;          // list link while free
	uint32_t sentinel;   // 0xfcfcfcfc while free
} TSMPHeader;

// The field table shows a pool (the display values come from tsmpFixup).
typedef struct ThreadSafeMemoryPool {
	alignas(8) SLIST_HEADER listHead; AST(NO_AST)
	void **chunks; AST(NO_AST) // EArray of aligned chunk starts
	uint32_t structSize; AST(FORMATSTRING("HTML_BYTES = 1")) // rounded node size; 0 = not initialised
	uint32_t structsPerBlock;
	int32_t Alignment; // as asked (0 = default)
	// Changed by every allocation and free. It shares the first cache line
	// with the list head: the pooled arrays keep each pool record in one
	// 64-byte block, so the record cannot spread over two lines.
	volatile LONG allocationCount; AST(INT)
	uint32_t totalStructCount;
	uint32_t TotalBytes; AST(FORMATSTRING("HTML_BYTES = 1")) // display values (tsmpFixup)
	uint32_t UsedBytes; AST(FORMATSTRING("HTML_BYTES = 1"))
	uint32_t FreeBytes; AST(FORMATSTRING("HTML_BYTES = 1"))
	char *Name; // owned copy
	uint32_t Flags; AST(FLAGS STATICDEFINELIST(TSMPFlagsEnum)) // TSMPFlags
	const char *budgetFile; AST(NO_AST)
	int32_t budgetLine; AST(NO_AST)
} ThreadSafeMemoryPool;
AUTO_STRUCT AST(HEADER("ThreadSafeMemoryPool") FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"allocationCount, structSize\""));
#ifdef __cplusplus
static_assert(sizeof(SLIST_HEADER) == 8, "interlocked list header is 8 bytes");
static_assert(offsetof(ThreadSafeMemoryPool, chunks) == 8, "list head first");
static_assert(alignof(ThreadSafeMemoryPool) >= 8, "list head 8-byte aligned for the interlocked swap");
static_assert(sizeof(ThreadSafeMemoryPool) <= 64, "a pool record fits one 64-byte block");
#endif

typedef void (*TSMPForEachFunc)(ThreadSafeMemoryPool *pool, void *node, void *userData);

void tsmpInit_dbg(ThreadSafeMemoryPool *pool, uint32_t structsPerBlock, uint32_t structSize, int alignment,
	const char *name, const char *file, int line);
void tsmpInit(ThreadSafeMemoryPool *pool, uint32_t structsPerBlock, uint32_t structSize, int alignment,
	const char *name, const char *budgetFile);
void tsmpInitByBytes_dbg(ThreadSafeMemoryPool *pool, uint32_t bytesPerChunk, uint32_t structSize, int alignment,
	const char *name, const char *file, int line);
void tsmpInitByBytes(ThreadSafeMemoryPool *pool, uint32_t bytesPerChunk, uint32_t structSize, int alignment,
	const char *name, const char *budgetFile);
void tsmpSetNoInternalEArrays(ThreadSafeMemoryPool *pool, int on);

void *tsmpAlloc(ThreadSafeMemoryPool *pool);      // never null
void *tsmpCalloc(ThreadSafeMemoryPool *pool);     // structSize zero bytes
int tsmpFree(ThreadSafeMemoryPool *pool, void *node); // new allocationCount
void tsmpCompact(ThreadSafeMemoryPool *pool);
void tsmpForEachAllocated(ThreadSafeMemoryPool *pool, TSMPForEachFunc callback, void *userData);

// The display fixup: kind 9 recomputes TotalBytes/UsedBytes/FreeBytes.
// Returns 1 for every kind.
int tsmpFixup(ThreadSafeMemoryPool *pool, int fixupKind);

// The registry of pools by unique name (null when unknown).
ThreadSafeMemoryPool *tsmpFindByName(const char *name);
// Chunk memory retired by compaction and not yet returned to the heap.
int tsmpRetiredChunkCount(void);
// Returns retired chunks whose grace period has passed (all with force set:
// only when no other thread can be inside a pop, e.g. in tests).
void tsmpFreeRetiredChunks(int force);
// Block type the chunks are allocated with (10, or 15 with -SpecialHeapForTSMPs).
int tsmpChunkBlockType(void);
// The choice of the special heap (the option -SpecialHeapForTSMPs, which the
// command line hands down at start-up); read by the first pool
// initialisation.
void tsmpSetSpecialHeap(bool special);

// Command-line option, accepted by the command parser; handed down through
// tsmpSetSpecialHeap.
void SpecialHeapForTSMPs(int value);

#define TSMP_DEFINE(type) ThreadSafeMemoryPool tsmp_##type
#define TSMP_EXTERN(type) extern ThreadSafeMemoryPool tsmp_##type
#define TSMP_CREATE(type, structsPerBlock) \
	(tsmp_##type.structSize ? (void)0 : tsmpInit(&tsmp_##type, (structsPerBlock), sizeof(type), 0, #type, #type))
#define TSMP_ALLOC(type) ((type *)tsmpAlloc(&tsmp_##type))
#define TSMP_CALLOC(type) ((type *)tsmpCalloc(&tsmp_##type))
#define TSMP_FREE(type, node) tsmpFree(&tsmp_##type, (node))

#ifdef __cplusplus
}
#endif
