// MemRef: reference-counted tracked blocks.
#include <windows.h>
#include <stdint.h>

#include "memref.h"
#include "memtrack.h"
#include "superassert.h"

// Keeps a count and a tag in the 8 bytes before the caller's address. Increment and decrement both
// step back to that header through memrefHeader, and the decrement that reaches 0 frees header and
// data together.
static_assert(sizeof(MemRefHeader) == 8, "MemRef header is 8 bytes");

void *memrefAlloc_dbg(size_t size, const char *file, int line)
{
	MemRefHeader *memref = (MemRefHeader *)memTrackCalloc(1, sizeof(MemRefHeader) + size, MEMTRACK_BLOCK_ORDINARY, file, line);
	memref->refCount = 1;
	memref->tag = MEMREF_TAG;
	return memref + 1;
}

// The header of a counted block; null for null data or a bad tag (asserts).
static MemRefHeader *memrefHeader(void *data)
{
	if (!data)
		return nullptr;
	MemRefHeader *memref = (MemRefHeader *)data - 1;
	if (!(memref->tag == 0xC0DF15CE)) {
		assert(memref->tag==0xC0DF15CE);
		return nullptr;
	}
	return memref;
}

int memrefIncrement(void *data)
{
	MemRefHeader *memref = memrefHeader(data);
	if (!memref)
		return 0;
	int ret = (int)InterlockedIncrement((volatile LONG *)&memref->refCount);
	// The count starts at 1, so an increment on a live block gives at least 2.
	assert(ret>0);
	return ret;
}

int memrefDecrement(void *data)
{
	MemRefHeader *memref = memrefHeader(data);
	if (!memref)
		return 0;
	int ret = (int)InterlockedDecrement((volatile LONG *)&memref->refCount);
	assert(ret>=0);
	if (ret == 0) {
		memref->tag = 0;
		// The block began at the header, so that address is freed, not data.
		memTrackFree(memref, MEMTRACK_BLOCK_ORDINARY);
	}
	return ret;
}
