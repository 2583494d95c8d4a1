// Named shared memory blocks, mapped at the same address in every process
// of one program build.
//
// Minimal: the shared-memory mode is "disabled" until the mapping layer is
// built, so every acquire answers SMAR_Failed and callers go on with their
// own process memory; the names and results are final.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SharedMemoryHandle SharedMemoryHandle;

typedef enum SharedMemoryAcquireResult {
	SMAR_DataAcquired = 0, // another process filled the block; the data is mapped
	SMAR_FirstCaller = 1,  // the caller sizes, fills and locks the block
	SMAR_Failed = 2,       // failed, or shared memory is disabled
} SharedMemoryAcquireResult;

// Creates *handle when it is null. Disabled for now: SMAR_Failed.
SharedMemoryAcquireResult sharedMemoryAcquire(SharedMemoryHandle **handle, const char *name);
// Releases the block and the handle; null is ignored.
void sharedMemoryRelease(SharedMemoryHandle **handle);
// True while shared memory may be used by this process.
int sharedMemoryEnabled(void);

#ifdef __cplusplus
}
#endif
