// The process's virtual address space: free, committed, executable and
// reserved bytes, the space lost between allocations and the largest free
// blocks, with a list of the accessible committed regions.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct MemLog;

typedef struct VirtualMemoryStats {
	alignas(8) uint64_t freeBytes;
	int freeCount;
	alignas(8) uint64_t mappedBytes; // committed
	int mappedCount;
	alignas(8) uint64_t executableBytes;
	int executableCount;
	// Free space before the next allocation-granularity boundary.
	alignas(8) uint64_t betweenAllocsBytes;
	int betweenAllocsCount;
	alignas(8) uint64_t reservedBytes;
	int reservedCount;
	// Slot 0 is a scratch slot; 1 to 4 the four largest free blocks in
	// ascending order.
	alignas(8) uint64_t largestFree[5];
} VirtualMemoryStats;

typedef struct VirtualRegion {
	uintptr_t start, end;
	const char *protection; // "PAGE_READWRITE", "guard|PAGE_READONLY", ...
} VirtualRegion;

// Walks VirtualQuery from address 0 until a base address repeats.
void virtualMemoryCollect(VirtualMemoryStats *out);
// The same into the process-wide record (virtualMemoryGlobalStats).
void virtualMemoryCollectGlobal(void);
const VirtualMemoryStats *virtualMemoryGlobalStats(void);
// The walk from 0x10016 into the process-wide record, and the list of at
// most 16,384 committed regions whose protection lacks the no-access bit.
void virtualMemoryGetStats(void);
int virtualRegionCount(void);
const VirtualRegion *virtualRegionGet(int index);
// The index of the listed region holding the address, -1 when none.
int virtualRegionFind(uintptr_t address);
// The protection's name: the bit number of its low byte indexes one of two
// tables, the second ("guard|...") when the guard bit is set.
const char *virtualProtectionName(uint32_t protection);

void virtualMemoryStatsFormat(const VirtualMemoryStats *stats, char *out, int size);
void virtualMemoryStatsFormatTabbed(const VirtualMemoryStats *stats, char *out, int size);
// The tabbed text to a memory log as "VM stats: \"<title>\"\n <text>".
void virtualMemoryLogStats(struct MemLog *log, const char *title, const VirtualMemoryStats *stats);
// The same after collecting when stats is null.
void virtualMemoryLogCurrent(struct MemLog *log, const char *title, const VirtualMemoryStats *stats);
// Collects and prints "Virtual memory analysis:\n" and the formatted text.
void virtualMemoryPrintAnalysis(void);

// Nonzero with exactly one bit set.
int isPowerOfTwo(uint64_t value);

#ifdef __cplusplus
}
#endif
