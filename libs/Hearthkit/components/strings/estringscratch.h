// The scratch stack's calls behind the stack strings (estrStackCreate).
//
// The EStrings sit below the scratch stack, which keeps its own blocks in
// EStrings; so the scratch stack's ScratchAlloc_dbg, ScratchFree and
// ScratchResizeInPlace are put in here at start-up from above
// (floorhooksinstall.cpp). Until then a stack string is made on the heap,
// so no block of the scratch kind exists for the defaults to free or grow.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EStrScratchCalls {
	void *(*alloc)(uint32_t size, int zero, int allowHeap, const char *file, int line);
	void (*release)(void *block);
	int (*resizeInPlace)(void *block, uint32_t newSize);
} EStrScratchCalls;

// Copies the calls in; null puts the defaults back.
void estrSetScratchCalls(const EStrScratchCalls *calls);

#ifdef __cplusplus
}
#endif
