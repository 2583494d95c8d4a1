// Process memory figures and the debug-heap switch.
// (Kept beside sysutil until that module takes them over.)
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Memory figures ---------------------------------------------------------------

// GlobalMemoryStatus; each output may be null. Returns the total physical
// bytes (32-bit figures).
size_t getMemoryStatus(size_t *totalPhys, size_t *availPhys, size_t *availVirtual);
size_t getPhysicalMemory(size_t *total, size_t *avail);
// GlobalMemoryStatusEx with 64-bit figures.
uint64_t getMemoryStatusEx(uint64_t *totalPhys, uint64_t *availPhys, uint64_t *availVirtual);
uint64_t getPhysicalMemory64(uint64_t *total, uint64_t *avail);
// The top of the user address space: from 0x10016 (also the starting total)
// each VirtualQuery region's size is added until a query gives the same
// base twice.
uint64_t getUserAddressSpaceSize(void);
// Committed private bytes (PagefileUsage) of this process; 0 on failure.
uint64_t getProcessPageFileUsage(void);
// Walks at most 1024 regions from address 0 (stopping when a base repeats)
// and returns the committed plus reserved bytes of image regions.
uint64_t getVirtualMemoryUsage(void);
// GetProcessWorkingSetSizeEx (looked up at run time), else
// GetProcessWorkingSetSize with flags 0; 0 when neither exists or the call
// fails. Outputs may be null.
int getProcessWorkingSetSize(void *process, size_t *minOut, size_t *maxOut, uint32_t *flagsOut);
// "Working sets: min %I64d, max %I64d, flags %d.\n" for this process, or
// "Failed to get working set info.\n" in console colour 12.
void printWorkingSetInfo(void);

// ---- The debug heap ---------------------------------------------------------------

// True when a fresh 8-byte block of the process heap starts 0xBAADF00D.
int heapIsDebugHeap(void);
// On Windows 6.0 up to 6.2 (exclusive) sets _NO_DEBUG_HEAP=1 for this
// process, so that programs it starts get no debug heap. (Only the process
// variable: the machine-wide setting is the machine owner's.)
void heapSetNoDebugHeapEnvironment(void);
// When the process heap is a debug heap: heapSetNoDebugHeapEnvironment, then
// the heap's header (null: the run-time library's heap) has its debug flags
// cleared by heapClearDebugFlagWords.
void heapDisableDebugFlags(void *heap);
// The header rule: the flag word (index 4 before Windows 6.0, 16 from 6.0)
// equal to 0x40001062, 0x40000062, 0x40000061 or 0x40000060 is ANDed with
// 0x82FCF09F; from 6.0 the next word too when it equals 0x40000060.
void heapClearDebugFlagWords(volatile uint32_t *header, int vistaOrLater);
// Test hook: the answer of heapIsDebugHeap inside heapDisableDebugFlags
// (-1: the real test).
void heapSetIsDebugHeapForTest(int answer);

#ifdef __cplusplus
}
#endif
