// Heap validation and heap-health logging over the tracked allocator: a
// walk of a Win32 heap that checks the guard bytes of every tracked block
// (and can hand each block to a callback), the largest free block, the
// heap's internal counters and the slow-allocation alert; two timed
// callbacks write these figures (once a minute) and the allocator's
// operation counters (once a second) to the server log, the latter as the
// struct text of a MemTrackOpsInfo record (field tables parse_MemTrackOpsInfo
// and parse_MemTrackOpsStatistic in memtracklog_h_ast.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MemTrackValidateCallback)(void *userData, void *data, size_t size, const char *file, int line,
	int siteIndex, void *report);

// Results of the last walk, reset at the start of each walk.
typedef struct MemTrackHeapCheckResults {
	void *lastEntry;         // data address of the last entry walked
	int untracked;           // busy entries that were not tracked blocks
	void *badBlock;          // header of the last block with a bad trailer
	int walkCrashed;
	int walkLooped;
	int walks;               // walks of the last check (retries included)
	int small;               // sound blocks below 256 bytes
	int large;               // sound blocks from 256 bytes
} MemTrackHeapCheckResults;
extern MemTrackHeapCheckResults memtrack_heap_check;

// heap null: the main heap. A callback needs retryCount 0.
int memTrackValidateHeap(void *heap, MemTrackValidateCallback callback, void *userData, int retryCount, int checkGuards);
int memTrackValidateAllHeaps(void);
size_t memTrackGetInternalLargestFreeBlockSize(int blockType);
int memTrackGetSegmentCount(int blockType); // -5: not available

typedef struct HeapCounters {
	uint32_t words[29];
} HeapCounters;
int memTrackGetWin7InternalHeapData(int blockType, HeapCounters *countersOut);

// Settable variables.
extern uint8_t DisableMemTrackLogHealth;
extern uint8_t AllocationTimeAlertEnabled;
extern float AllocationTimeAlertThreshold;
extern uint32_t AllocationTimeAlertCriticalThreshold;
extern uint8_t DebugForceSlowAllocation;

// Counts a slow measurement of block type t (0 main heap, 11..17) and raises
// "HeapAllocationsTooSlow" once the critical count is reached.
void memTrackSlowAllocationCheck(int blockType, float seconds);
// Seconds of one 18432-byte tracked allocation and free in the heap.
float memTrackMeasureAllocation(int blockType);
// Resets the slow-measurement counters.
void memTrackSlowAllocationReset(void);

// Operation statistics logged by memOpsCallback.
typedef struct MemTrackOpsStatistic {
	char *Name;
	alignas(8) int64_t Value;
} MemTrackOpsStatistic;
AUTO_STRUCT;

typedef struct MemTrackOpsInfo {
	MemTrackOpsStatistic **Statistics; // EArray
} MemTrackOpsInfo;
AUTO_STRUCT;

// The process's record (statistics created by the first logged call).
MemTrackOpsInfo *memTrackOpsInfo(void);

typedef struct TimedCallback TimedCallback;
// Once a minute: segment count, allocation time, largest free block and the
// heap counters of the main heap and of each special heap that exists.
void heapHealthCallback(TimedCallback *callback, float elapsed, void *userData);
// Once a second: the allocator's eight operation counters, when anything was
// allocated or freed since the last call, logged under "MemTrackOps"
// (category FRAMEPERF).
void memOpsCallback(TimedCallback *callback, float elapsed, void *userData);
// Once per process: registers the two callbacks.
void memTrackLogStart(void);
// Command: starts the logging.
void LogMemTrackOps(void);

#ifdef __cplusplus
}
#endif
