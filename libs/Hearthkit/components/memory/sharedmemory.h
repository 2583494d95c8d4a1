// Named shared memory blocks, mapped at the same address in every process
// of one program build.
//
// Minimal: the mapping layer (page-file mappings at a fixed address, the
// manager block at 0x30000000, the per-block mutexes, the process prefix of
// the object names, editor mode, the disable reports and commands) comes
// later. Until then the address-space test answers "disabled", so every
// acquire gives SMAR_Failed and callers go on with their own process memory.
// A caller that sets SMM_ENABLED itself gets the block life cycle inside this
// process: first caller, size, carve, publish, later acquires of the same
// name map the published data; the manager's node list is process memory and
// a block's data is private virtual memory. The names, results and states
// are final.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SharedMemoryHandle SharedMemoryHandle;

typedef enum SharedMemoryMode {
	SMM_DISABLED = 0, // no shared memory for the rest of the run
	SMM_WANTED = 1,   // wanted; the address space has not been examined yet
	SMM_ENABLED = 2,  // examined and in use
} SharedMemoryMode;

typedef enum SharedMemoryState {
	SMS_READY = 0,      // data mapped and usable; the block's mutex is not held
	SMS_LOCKED = 1,     // created first here, mutex held, nothing mapped yet
	SMS_ALLOCATED = 2,  // mapped at its address and being filled; mutex held
	SMS_FAILED = 3,     // acquiring or mapping failed, or the block was abandoned
	SMS_MANUALLOCK = 4, // mutex held on a ready block
} SharedMemoryState;

typedef enum SharedMemoryAcquireResult {
	SMAR_DataAcquired = 0, // another process filled the block; the data is mapped
	SMAR_FirstCaller = 1,  // the caller sizes, fills and locks the block
	SMAR_Failed = 2,       // failed, or shared memory is disabled
} SharedMemoryAcquireResult;

// Acquires the block of that name (shorter than 128); creates *handle when
// it is null. A first caller keeps the manager locked until sharedMemoryLock.
SharedMemoryAcquireResult sharedMemoryAcquire(SharedMemoryHandle **handle, const char *name);
// First caller: maps a block of size bytes; the data (state SMS_ALLOCATED),
// or null on failure (shared memory is then off, the handle holds private
// heap memory of the size and the manager is unlocked).
void *sharedMemorySetSize(SharedMemoryHandle *handle, size_t size);
// Carves size zeroed bytes from the block at the used cursor; null when
// fewer are left.
void *sharedMemoryAlloc(SharedMemoryHandle *handle, size_t size);
// Publishes a filled block, makes it read-only and unlocks the manager.
void sharedMemoryLock(SharedMemoryHandle *handle);
// Frees the handle (the published data stays mapped); null is ignored.
void sharedMemoryRelease(SharedMemoryHandle *handle);

// Null handles give 0.
void *sharedMemoryGetDataPtr(const SharedMemoryHandle *handle);
size_t sharedMemoryGetSize(const SharedMemoryHandle *handle);
size_t sharedMemoryGetUsed(const SharedMemoryHandle *handle);
void sharedMemorySetUsed(SharedMemoryHandle *handle, size_t used);
// True in SMS_LOCKED, SMS_ALLOCATED and SMS_MANUALLOCK.
int sharedMemoryIsLocked(const SharedMemoryHandle *handle);

// True once this process has sized a shared block (the struct code then
// checks pointers before freeing); true when ptr lies in such a block.
int sharedMemoryInUse(void);
int sharedMemoryIsPointerShared(const void *ptr);

void sharedMemorySetMode(SharedMemoryMode mode);
SharedMemoryMode sharedMemoryGetMode(void);

// Counted per process: the manager's mutex is taken when the count leaves 0
// and released when it returns to 0.
void sharedMemoryManagerLock(void);
void sharedMemoryManagerUnlock(void);
// The start-up decision from the raw command line ("productionmode",
// "EnableSharedMemory", "NoSharedMemory"), made by the start-up switches
// before commands run. minimal: the mode is left as it is.
void sharedMemoryDecideDefault(void);

#ifdef __cplusplus
}
#endif
