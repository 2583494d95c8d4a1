// Process memory figures and the debug-heap switch.
// (Kept beside sysutil until that module takes them over.)
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Committed private bytes (PagefileUsage) of this process; 0 on failure.
uint64_t getProcessPageFileUsage(void);
// Walks at most 1024 regions from address 0 (stopping when a base repeats)
// and returns the committed plus reserved bytes of image regions.
uint64_t getVirtualMemoryUsage(void);

// True when a fresh 8-byte block of the process heap starts 0xBAADF00D.
int heapIsDebugHeap(void);
// When the heap (null: the run-time library's heap) carries the debug-heap
// flags, clears them; otherwise nothing.
void heapDisableDebugFlags(void *heap);

#ifdef __cplusplus
}
#endif
