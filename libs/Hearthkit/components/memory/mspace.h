// A memory space: a general allocator over segments that a provider hands
// out (the shared heap's pages), with all its state inside the first
// segment, so that processes mapping the segments at the same addresses
// share it. Boundary-tagged chunks, exact bins for small chunks and
// power-of-two bins for large ones, coalescing on free; segments are never
// given back. No locking of its own: the owner serialises every call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MSpace MSpace;

// Returns a block of at least size bytes, 8-aligned, or null. Process-local
// (a code address is not shared): passed to every call that may grow.
typedef void *(*MSpaceMoreCore)(size_t size, void *userData);
typedef struct MSpaceProvider {
	MSpaceMoreCore moreCore;
	void *userData;
} MSpaceProvider;

// Segments are asked for in multiples of this (the first one may be smaller).
#define MSPACE_GROWTH 0x100000u

// Creates a space; capacity 0 takes one small first segment. Null when the
// provider fails.
MSpace *mspaceCreate(const MSpaceProvider *provider, size_t capacity);
void *mspaceMalloc(MSpace *ms, const MSpaceProvider *provider, size_t bytes);
void *mspaceCalloc(MSpace *ms, const MSpaceProvider *provider, size_t count, size_t size);
// Null is ignored; a pointer that is not an allocation in use is refused
// through the assert handler.
void mspaceFree(MSpace *ms, void *mem);
// Bytes usable in an allocation.
size_t mspaceUsableSize(const void *mem);

typedef struct MSpaceStats {
	size_t footprint; // bytes of all segments
	size_t inUse;     // bytes of chunks in use (headers included)
	size_t freeBytes; // bytes of free chunks
	int segments;
} MSpaceStats;
void mspaceGetStats(const MSpace *ms, MSpaceStats *stats);
// Walks every chunk: 1 when the boundary tags and bins agree.
int mspaceCheck(const MSpace *ms);

#ifdef __cplusplus
}
#endif
