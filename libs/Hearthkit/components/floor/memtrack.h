// Tracked allocator: every block of the library carries its size, the index
// of its allocation site (file, line) and guard bytes; blocks live in the
// main heap or in one of seven special heaps chosen by the block type.
// Also the site statistics (per-site, per-thread counters) and the small
// memory utilities (guard-page blocks, timed heap calls, CRT pass-throughs).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Block layout
// ---------------------------------------------------------------------------

#define MEMTRACK_GUARD_CONSTANT 0x5D379DF5u
#define MEMTRACK_GUARD_MAIN ((uint8_t)(MEMTRACK_GUARD_CONSTANT & 255))          // 0xF5
#define MEMTRACK_GUARD_SPECIAL ((uint8_t)((MEMTRACK_GUARD_CONSTANT + 1) & 255)) // 0xF6
#define MEMTRACK_GUARD_NOFREE ((uint8_t)((MEMTRACK_GUARD_CONSTANT + 2) & 255))  // 0xF7
#define MEMTRACK_TRAILER ((uint16_t)(MEMTRACK_GUARD_CONSTANT & 65535))          // 0x9DF5
#define MEMTRACK_ALIGNED_MARKER 0xFF
#define MEMTRACK_LONG_SIZE 255 // sizes from here on carry the 32-bit size

#define VELDANE_FIRST_HEAP 10
#define VELDANE_END_HEAP 18
#define MEMTRACK_BLOCK_ORDINARY 1
#define MEMTRACK_HEAP_CONTAINER 11
#define MEMTRACK_HEAP_PACKET 12
#define MEMTRACK_HEAP_CHURN 13
#define MEMTRACK_HEAP_STRUCTSTRING 14
#define MEMTRACK_HEAP_TSMP 15
#define MEMTRACK_HEAP_SUBSCRIPTION 16
#define MEMTRACK_HEAP_CRASH 17

// The 8 bytes in front of the caller's data P; mem is always P - 8, whether
// or not size32 belongs to the block (it does only when size >= 255).
typedef struct MemTrackBlockHeader {
	uint32_t size32;
	uint8_t size8;
	uint8_t site_hi;
	uint8_t site_lo;
	uint8_t guardband;
	uint8_t data[]; // size bytes, then 0xF5 0x9D [, heap number, 0xF6]
} MemTrackBlockHeader;

// ---------------------------------------------------------------------------
// Allocation calls (file: static string, the site table keys on its address)
// ---------------------------------------------------------------------------

// Never return null: retry through memTrackOutOfMemory until the heap gives.
void *memTrackMalloc(size_t size, int blockType, const char *file, int line);
void *memTrackCalloc(size_t count, size_t size, int blockType, const char *file, int line);
// Null when size is 0 (the block is freed); a null address makes one attempt.
void *memTrackRealloc(void *address, size_t size, int blockType, const char *file, int line);
// With quiet set: null on failure, the old block stays valid.
void *memTrackReallocEx(void *address, size_t size, int blockType, int quiet, const char *file, int line);
void memTrackFree(void *address, int blockType);

// Single-attempt cores: null when the heap has no memory (or the size
// cannot be represented).
void *memTrackAllocInternal(size_t size, int blockType, int quiet, const char *file, int line);
void *memTrackCallocInternal(size_t count, size_t size, int blockType, int quiet, const char *file, int line);
void *memTrackReallocInternal(void *address, size_t size, int blockType, int quiet, const char *file, int line);
// expectedSize 0: no size test.
void memTrackFreeInternal(void *address, int blockType, size_t expectedSize);

// alignment: power of two, at most 128. Free/realloc with the tracked calls.
void *memTrackAlignedMalloc(size_t size, size_t alignment, const char *file, int line);
void *memTrackAlignedCalloc(size_t size, size_t alignment, const char *file, int line);
void *memTrackAlignedRealloc(void *address, size_t size, int blockType, const char *file, int line);

// Reports one failed allocation ("(%s:%d) failed to allocate %I64u bytes").
void memTrackOutOfMemory(uint64_t size, const char *file, int line);

// Tracked copy of size bytes of source (block type 1, retrying).
void *memTrackDup(size_t size, const void *source, const char *file, int line);

// Caller-facing forms, booked to the calling line.
#define hkMalloc(size) memTrackMalloc((size), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__)
#define hkCalloc(count, size) memTrackCalloc((count), (size), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__)
#define hkRealloc(address, size) memTrackRealloc((address), (size), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__)
#define hkFree(address) memTrackFree((address), MEMTRACK_BLOCK_ORDINARY)
#define hkMallocEx(size, blockType) memTrackMalloc((size), (blockType), __FILE__, __LINE__)
#define hkCallocEx(count, size, blockType) memTrackCalloc((count), (size), (blockType), __FILE__, __LINE__)
#define hkReallocEx(address, size, blockType) memTrackRealloc((address), (size), (blockType), __FILE__, __LINE__)
#define hkFreeEx(address, blockType) memTrackFree((address), (blockType))
#define hkAlignedMalloc(size, alignment) memTrackAlignedMalloc((size), (alignment), __FILE__, __LINE__)
#define hkAlignedCalloc(size, alignment) memTrackAlignedCalloc((size), (alignment), __FILE__, __LINE__)
#define hkMemDup(size, source) memTrackDup((size), (source), __FILE__, __LINE__)

// A file that wants the C names themselves defines HK_MEMTRACK_CRT_NAMES
// before including this header, after every system header it includes.
#ifdef HK_MEMTRACK_CRT_NAMES
#define malloc(size) hkMalloc(size)
#define calloc(count, size) hkCalloc(count, size)
#define realloc(address, size) hkRealloc(address, size)
#define free(address) hkFree(address)
#endif

// ---------------------------------------------------------------------------
// Control calls
// ---------------------------------------------------------------------------

void memTrackInit(void);

typedef void *(*MemTrackMallocHook)(size_t size, int blockType, const char *file, int line);
typedef void *(*MemTrackCallocHook)(size_t count, size_t size, int blockType, const char *file, int line);
typedef void *(*MemTrackReallocHook)(void *address, size_t size, int blockType, const char *file, int line);
typedef void (*MemTrackFreeHook)(void *address, int blockType);
void memTrackSetHooks(MemTrackMallocHook mallocHook, MemTrackCallocHook callocHook,
	MemTrackReallocHook reallocHook, MemTrackFreeHook freeHook);

// True while a malloc hook is installed.
int memTrackHasMallocHook(void);

typedef void (*MemTrackOutOfMemoryCallback)(void);
MemTrackOutOfMemoryCallback memTrackSetOutOfMemoryCallback(MemTrackOutOfMemoryCallback callback);

void memTrackCrashLock(void);
void memTrackCrashUnlock(void);
void memTrackSetCrashMode(int on);
int memTrackIsCrashMode(void);

void memTrackResolveFillOnFree(void);

int memTrackHeapExists(int blockType);
// Heap handle (a Win32 HANDLE) and trailer extra (0 main heap, 2 special).
void *memTrackGetHeap(int blockType, int *trailerExtra);
// The display name of a block type's heap ("Main", "ContainerHeap", ...).
const char *memTrackHeapName(int blockType);

void memTrackReserveEmergencyRegion(size_t size);
int memTrackEmergencyInUse(void);

// key in/out: 0 receives the block's key (its site index).
void memTrackFreeDisable(void *address, int *key);
void memTrackFreeEnable(void *address, int key);

#define MEMTRACK_FREE_CALLBACKS_MAX 32
typedef void (*MemTrackFreeCallback)(void *address, size_t size, const char *file, int line);
// kind 0: this block, once; 1: every block of its site; 2: its site and line.
void memTrackAddFreeCallback(void *address, int kind, MemTrackFreeCallback callback);

// "%s:%u (%u bytes, %s)" in one static buffer, overwritten by each call.
const char *memTrackDescribeBlock(const void *address);
// Fatal assertion naming the block's site; then breaks into the debugger.
void memTrackReportBadBlock(MemTrackBlockHeader *header, const void *address, const char *message);

// Data size of a tracked block (aligned addresses give the aligned size).
size_t memTrackBlockSize(const void *address);

// Thread caches: a freed main-heap block of at most 1024 heap bytes (header
// and trailer included, so up to 1014 data bytes) is released and unbooked as
// always, then kept by the freeing thread for the next request of the same
// heap length instead of going back to the heap. A thread holds no more
// blocks of a length than it had out of that length at once, and at most
// memtrack_thread_cache_limit heap bytes; they go back to the heap when the
// thread ends, on memTrackThreadCacheTrim (the calling thread's cache) and
// when the main heap refuses one of the thread's allocations (for the next
// attempt; the refused one goes on as before).
#define MEMTRACK_THREAD_CACHE_DEFAULT_LIMIT (32u << 20)
extern uint32_t memtrack_thread_cache_limit;
void memTrackThreadCacheTrim(void);
uint32_t memTrackThreadCacheBytes(void); // the calling thread's

// State read by heap checks and reports.
extern volatile long memtrack_heap_walk;   // set while a heap check walks
extern void *memtrack_heap_walk_lock;      // CRITICAL_SECTION *
extern uint8_t memtrack_lfh_enabled;       // low-fragmentation heap switched on
extern void *memtrack_main_heap;
extern void *memtrack_tracker_heap;
extern void *memtrack_special_heaps[VELDANE_END_HEAP];

// Settable variables (bound by the start-up registration).
extern int fill_on_alloc;
extern int fill_on_free;
extern int clear_guardbands;
extern int allow_free_callback;
extern int workaround_cor15550;
extern uint8_t enableLFH;

// ---------------------------------------------------------------------------
// Allocation-site statistics
// ---------------------------------------------------------------------------

#define MEMTRACK_MAXENTRIES 12000
#define MEMTRACK_SLOTS_MAX 32768
#define MEMTRACK_MAXNAMES 4096
#define MEMTRACK_THREAD_SLOTS 2
#define MEMTRACK_OPS_RING 256

// Site entry bits.
#define MEMTRACK_SITE_NAME_MASK 0xFFFu
#define MEMTRACK_SITE_LINE_SHIFT 12
#define MEMTRACK_SITE_LINE_MASK 0x1FFFFu
#define MEMTRACK_SITE_STATS_ONLY (1u << 29)
#define MEMTRACK_SITE_SIZE_ONLY (1u << 30)
#define MEMTRACK_SITE_VIDEO_MEMORY (1u << 31)
#define memTrackSiteNameIndex(e) ((e) & MEMTRACK_SITE_NAME_MASK)
#define memTrackSiteLine(e) (((e) >> MEMTRACK_SITE_LINE_SHIFT) & MEMTRACK_SITE_LINE_MASK)

typedef struct MemTrackName {
	const char *name;
	void *report; // owned by the memory reports
} MemTrackName;

typedef struct MemTrackCounts {
	int32_t bytes;
	int32_t count; // live blocks
	int32_t total; // blocks ever
} MemTrackCounts;

typedef struct MemTrackOp {
	const char *file;
	uint32_t line;
	uint32_t size;
	int32_t delta; // +1 allocation, -1 free, 0 reallocation
	void *header;
} MemTrackOp;

typedef struct MemTrackThreadRecord {
	MemTrackCounts sites[MEMTRACK_MAXENTRIES];
	MemTrackCounts totals;
	uint32_t op_index;
	MemTrackOp ops[MEMTRACK_OPS_RING];
} MemTrackThreadRecord;

extern uint32_t memtrack_names[MEMTRACK_MAXENTRIES];
extern volatile long memtrack_names_count;
extern uint16_t memtrack_slots[MEMTRACK_SLOTS_MAX];
extern MemTrackName memtrack_filenames[MEMTRACK_MAXNAMES];
extern volatile long memtrack_filenames_count;
extern MemTrackThreadRecord *memtrack_thread_records[MEMTRACK_THREAD_SLOTS];
extern MemTrackOp memtrack_large_ops[MEMTRACK_OPS_RING];   // size > 1024
extern uint32_t memtrack_large_ops_index;
extern MemTrackOp memtrack_huge_ops[MEMTRACK_OPS_RING];    // size > 524288
extern uint32_t memtrack_huge_ops_index;

extern char memMonitorBreakOnAlloc[260];
extern int memMonitorBreakOnAllocLine;
extern uint8_t memMonitorBreakOnAllocDisableReset;

void memTrackBookAlloc(size_t size, int delta, const char *file, int line, MemTrackBlockHeader *header);
void memTrackBookFree(int siteIndex, size_t size, MemTrackBlockHeader *header);
int memTrackUpdateStatsByName(const char *name, int line, intptr_t bytes, int count);
void memTrackUpdateStatsByPooledName(const char *name, int line, intptr_t bytes, int count);
int memTrackUpdateStatsBySite(const char *name, int line, int useIndex, int siteIndex, intptr_t bytes, int count);
void memTrackUpdateStatsByIndex(int siteIndex, intptr_t bytes, int count);
void memTrackUpdateStatsSize(const char *name, intptr_t bytes);
void memTrackAddFakeMemoryUsage(int64_t amount);
void memTrackEntriesAnalyze(void);

// The operation counters of the heap-health log, in this order: outstanding
// bytes high and low word, outstanding count high and low word (the threads'
// totals), then bytes and count allocated and bytes and count freed since
// the previous call.
#define MEMTRACK_OP_COUNTERS 8
void memTrackGetOpCounters(uint32_t counters[MEMTRACK_OP_COUNTERS]);

int memTrackGetSiteIndex(const char *file, int line);
int memTrackGetThreadSlot(void);
MemTrackCounts *memTrackGetThreadTotals(int slot);
const char *memTrackSiteFile(int siteIndex); // null when out of range
int memTrackSiteLineOf(int siteIndex);

// ---------------------------------------------------------------------------
// Memory utilities
// ---------------------------------------------------------------------------

#define MEMTRACK_PAGE_SIZE 4096

typedef struct MemTrackGuardedHeader {
	void *malloc_result;
	void *data;
	void *front_guard;
	uint32_t front_guard_size;
	void *back_guard;
	uint32_t back_guard_size;
} MemTrackGuardedHeader;

void *memTrackGuardedAlloc(MemTrackGuardedHeader *gam_header, size_t size, int frontPages, int backPages);
void memTrackGuardedFree(MemTrackGuardedHeader *gam_header);

// Win32 heap calls inside profiler zones of the same name (HANDLE = void *).
void *HeapAlloc_timed(void *heap, uint32_t flags, size_t bytes);
void *HeapCreate_timed(uint32_t options, size_t initialSize, size_t maximumSize);
int HeapDestroy_timed(void *heap);
void *HeapReAlloc_timed(void *heap, uint32_t flags, void *address, size_t bytes);
int HeapFree_timed(void *heap, uint32_t flags, void *address);

// The run-time library's own allocator, untracked.
void *crtMalloc(size_t size);
void *crtCalloc(size_t count, size_t size);
void *crtRealloc(void *address, size_t size);
void crtFree(void *address);


// ---------------------------------------------------------------------------
// Test seams
// ---------------------------------------------------------------------------

// The heap calls the core makes; tests install a failing heap. Null
// restores the Win32 calls.
typedef struct MemTrackHeapOps {
	void *(*heapAlloc)(void *heap, uint32_t flags, size_t bytes);
	void *(*heapReAlloc)(void *heap, uint32_t flags, void *address, size_t bytes);
	int (*heapFree)(void *heap, uint32_t flags, void *address);
	size_t (*heapSize)(void *heap, uint32_t flags, const void *address);
} MemTrackHeapOps;
void memTrackSetHeapOps(const MemTrackHeapOps *ops);

// Leaves crash mode entirely and clears the out-of-memory depth (after a
// test caught the exception of nested reports on the calling thread).
void memTrackTestResetCrashState(void);

// Internal steps, exposed for checks.
// Reallocates the heap block starting at block (n 0 frees it); falls back on
// the emergency region; null on failure with the block left in place.
void *memTrackHeapRealloc(void *block, void *heap, size_t n);
// Profiler zone of a core call: op 0 malloc, 1 calloc, 2 realloc, 3 free.
const char *memTrackSizeClassZoneName(int op, size_t size);
// Whether a heap gets the low-fragmentation front end.
int memTrackWantLowFragmentation(int vistaOrLater, const char *commandLine, const char *exePath);
// The automatic fill_on_free decision (globalType 61: TIVVODLL).
#define MEMTRACK_GLOBALTYPE_TIVVODLL 61
int memTrackResolveFillOnFreeFrom(int value, int continuousBuilder, int globalType, int productionMode);

#ifdef __cplusplus
}
#endif
