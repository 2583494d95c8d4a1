// Shared heap: a general allocator whose memory lives in named shared memory
// blocks, so that several processes of one build can share structures built
// piece by piece (interned strings, hash tables).
// minimal: the allocation calls only, served from the process heap until the
// shared-memory layer exists; the manager record, the cross-process mutex,
// the page provider and the named handles come later.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Zero-filled memory of count x size bytes from the shared heap's space.
void *sharedHeapCalloc(size_t count, size_t size);
// Returns memory to the shared heap's space; null is ignored.
void sharedHeapFree(void *address);

#ifdef __cplusplus
}
#endif
