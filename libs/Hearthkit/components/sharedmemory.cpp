// Named shared memory blocks (minimal: see sharedmemory.h).
#include "sharedmemory.h"

#include <stddef.h>

// Gives fixed answers without mapping anything: acquire clears the handle and fails, release
// clears it, and the enabled query returns 0.
SharedMemoryAcquireResult sharedMemoryAcquire(SharedMemoryHandle **handle, const char *name)
{
	(void)name;
	if (handle)
		*handle = NULL;
	return SMAR_Failed;
}

void sharedMemoryRelease(SharedMemoryHandle **handle)
{
	if (handle)
		*handle = NULL;
}

int sharedMemoryEnabled(void)
{
	return 0;
}
