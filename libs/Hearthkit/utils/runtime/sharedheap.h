// Shared heap: a general allocator whose memory lives in named shared
// memory blocks, so that several processes of one build can share
// structures built piece by piece (interned strings, hash tables).
//
// The manager record is the block "sharedHeapMemoryManager"; the memory
// space (mspace) takes its pages from blocks "sharedHeapAllocPage%d"; the
// named mutex "sharedHeapMemoryManagerMutex" serialises every use. Named,
// reference-counted handles let one process create a structure and the
// others find it. Any failure disables the heap for the rest of the process
// and callers fall back to private memory.
//
// An abandoned manager mutex (its holder died with it) disables the heap:
// the manager and the space may be half updated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SharedHeapStatus {
	SHARED_HEAP_DISABLED = 0,
	SHARED_HEAP_ENABLED = 1,
} SharedHeapStatus;

typedef enum SharedHeapAcquireResult {
	SHAR_DataAcquired = 0,
	SHAR_FirstCaller = 1,
	SHAR_Failed = 2,
} SharedHeapAcquireResult;

typedef struct SharedHeapHandle {
	void *data;          // null until allocated
	char pcName[256];    // shorter than 256
	uint32_t uiRefCount;
	uint32_t size;       // bytes allocated for data
} SharedHeapHandle;

typedef struct SharedHeapLockEntry {
	char name[256]; // "no handle given" when none
	char file[256];
	int32_t line;
	int32_t processId;
} SharedHeapLockEntry;

#define SHARED_HEAP_HISTORY 128

struct StashTableImp;
struct MSpace;

// The whole content of the shared block "sharedHeapMemoryManager".
typedef struct SharedHeapMemoryManager {
	struct StashTableImp *mmHashTable; // handles by name, in the shared heap
	struct MSpace *sharedMSpace;
	uint32_t uiNumPagesAllocated;      // pages created by all processes
	uint8_t bMMLocked;
	uint8_t bFailedWhileLocked;        // released from an assert or crash handler
	uint8_t pad[2];
	SharedHeapLockEntry history[SHARED_HEAP_HISTORY];
	uint32_t historyCursor;
	uint32_t totalAllocated;           // sizes of all live handles
} SharedHeapMemoryManager;

void initSharedHeapMemoryManager(void);
// file and line of the caller (the macro passes them).
SharedHeapAcquireResult sharedHeapAcquire_dbg(SharedHeapHandle **handle, const char *name, const char *file, int line);
#define sharedHeapAcquire(handle, name) sharedHeapAcquire_dbg((handle), (name), __FILE__, __LINE__)
int sharedHeapHandleAlloc(SharedHeapHandle *handle, size_t size);
void sharedHeapRelease(SharedHeapHandle *handle);
void sharedHeapDestroyHandle(SharedHeapHandle *handle);

void sharedHeapMemoryManagerLock_dbg(const char *handleName, const char *file, int line);
#define sharedHeapMemoryManagerLock(name) sharedHeapMemoryManagerLock_dbg((name), __FILE__, __LINE__)
void sharedHeapMemoryManagerUnlock(void);

// The space's allocation calls; the caller holds the manager lock. Without
// a shared heap (disabled, or never started) they serve the process heap so
// that tables created in shared mode still work privately.
void *sharedHeapMalloc(size_t size);
// Zero-filled memory of count x size bytes.
void *sharedHeapCalloc(size_t count, size_t size);
// Returns memory to the space it came from; null is ignored.
void sharedHeapFree(void *address);

int sharedHeapIsEnabled(void);
void sharedHeapDisable(const char *reason);
size_t sharedHeapReserve(size_t size);
int sharedHeapLazySyncHandlesOnly(void);
int sharedHeapTrySyncPages(void);
void sharedHeapProtectPages(DWORD protection);
void sharedMallocUnlockManager(void);
void sharedHeapPrintInfo(void);
void sharedHeapSelfTest(void);
size_t sharedHeapGetMaxSize(void);
void sharedHeapSetMaxSize(size_t size);

// This process's view of the manager (null before it is attached).
SharedHeapMemoryManager *sharedHeapGetManager(void);
// Pages this process has mapped.
uint32_t sharedHeapLocalPageCount(void);

// What the handle table needs of the hash tables above this module, put in
// by the library's start-up (floorhooksinstall). Without them the heap does
// not start.
typedef struct SharedHeapTableCalls {
	struct StashTableImp *(*create)(uint32_t slots); // string keys, shared mode
	int (*find)(struct StashTableImp *table, const char *name, void **value);
	int (*add)(struct StashTableImp *table, const char *name, void *value);
	int (*remove)(struct StashTableImp *table, const char *name);
	// Calls fn with every value.
	void (*forEach)(struct StashTableImp *table, void (*fn)(void *value, void *context), void *context);
} SharedHeapTableCalls;
void sharedHeapSetTableCalls(const SharedHeapTableCalls *calls);

// Test hooks: the most bytes of pages this process may still create (0: no
// limit), and the sleep between the "c:/sheepdump.csv" retries (null:
// Sleep).
void sharedHeapSetPageLimitForTest(size_t bytes);
void sharedHeapSetSleepForTest(void (*sleepFn)(DWORD ms));
// Test hook: another name for the manager mutex (null: the real one), so a
// test's processes do not meet other programs' heaps.
void sharedHeapSetMutexNameForTest(const char *name);

#ifdef __cplusplus
}
#endif
