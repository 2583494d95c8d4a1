// The virtual address space report.
#include "VirtualMemory.h"

#include <string.h>

#include <windows.h>

#include "autorun.h"
#include "memlog.h"
#include "quickprintf.h"
#include "timing.h"
#include "utils.h"

// Walks the process's address space with VirtualQuery and adds up mapped, reserved, free and
// executable memory. Each walk fills a statistics record, either the caller's or the shared global
// one, and the format functions turn such a record into text for the log or console. Only
// virtualMemoryGetStats also rebuilds the region table, so the region lookups answer from its
// latest run and find nothing before the first.
#define VIRTUAL_REGION_MAX 16384

static VirtualMemoryStats s_global;
static VirtualRegion *s_regions;
static int s_regionCount;

int isPowerOfTwo(uint64_t value)
{
	// Subtracting 1 flips the lowest set bit and the zeros below it, so only a single-bit value
	// leaves nothing: 8 & 7 is 0, 6 & 5 is 4. Zero is ruled out separately.
	return value && !(value & (value - 1));
}

const char *virtualProtectionName(uint32_t protection)
{
	static const char *const plain[32] = {"PAGE_NOACCESS", "PAGE_READONLY", "PAGE_READWRITE", "PAGE_WRITECOPY",
		"PAGE_EXECUTE", "PAGE_EXECUTE_READ", "PAGE_EXECUTE_READWRITE", "PAGE_EXECUTE_WRITECOPY", "PAGE_GUARD",
		"PAGE_NOCACHE"};
	static const char *const guarded[32] = {"guard|PAGE_NOACCESS", "guard|PAGE_READONLY", "guard|PAGE_READWRITE",
		"guard|PAGE_WRITECOPY", "guard|PAGE_EXECUTE", "guard|PAGE_EXECUTE_READ", "guard|PAGE_EXECUTE_READWRITE",
		"guard|PAGE_EXECUTE_WRITECOPY", "guard|PAGE_GUARD", "guard|PAGE_NOCACHE"};
	uint32_t low = protection & 0xFF;
	int bit = 0;
	// Finds the position of the highest set bit in the low byte, which is the table index:
	// PAGE_READWRITE is 0x04, takes two shifts and lands on entry 2. PAGE_GUARD lies above that
	// byte and only selects the table. A protection of 0 reads as PAGE_NOACCESS.
	while (bit < 31 && low > 1) {
		low >>= 1;
		bit++;
	}
	const char *name = (protection & PAGE_GUARD) ? guarded[bit] : plain[bit];
	return name ? name : "";
}

static void addRegion(VirtualMemoryStats *stats, const MEMORY_BASIC_INFORMATION *mbi, uint64_t granularity)
{
	uint64_t size = mbi->RegionSize;
	// These four bits are the PAGE_EXECUTE protections. Executable memory is counted here and
	// again under its state below, so this total overlaps the mapped one.
	if (mbi->Protect & 0xF0) {
		stats->executableBytes += size;
		stats->executableCount++;
	}
	if (mbi->State == MEM_RESERVE) {
		stats->reservedBytes += size;
		stats->reservedCount++;
	} else if (mbi->State == MEM_FREE) {
		uint64_t base = (uint64_t)(uintptr_t)mbi->BaseAddress;
		uint64_t lost = 0;
		// New reservations start on a granularity boundary, so the free space before the next
		// boundary cannot be reserved. With 64 KB granularity, a free block at 0x13000 loses
		// 0xD000 bytes, or its whole size if it is smaller.
		if (base % granularity) {
			lost = granularity - base % granularity;
			if (lost > size)
				lost = size;
			stats->betweenAllocsBytes += lost;
			stats->betweenAllocsCount++;
		}
		if (size > lost) {
			// The whole block is counted, lost part included, so the free and between-allocs
			// totals overlap.
			stats->freeBytes += size;
			stats->freeCount++;
			// Slots 1 to 4 hold the largest blocks in ascending order and slot 0 is scratch. The
			// new size enters at slot 0 and moves up past smaller ones: 5 put before 2, 4, 7, 9
			// leaves 4, 5, 7, 9, with 2 dropped into slot 0 for the next call to overwrite.
			stats->largestFree[0] = size;
			for (int i = 0; i < 4 && stats->largestFree[i] > stats->largestFree[i + 1]; i++) {
				uint64_t t = stats->largestFree[i];
				stats->largestFree[i] = stats->largestFree[i + 1];
				stats->largestFree[i + 1] = t;
			}
		}
	} else {
		stats->mappedBytes += size;
		stats->mappedCount++;
	}
}

static void walk(VirtualMemoryStats *out, uintptr_t from, bool listRegions)
{
	memset(out, 0, sizeof(*out));
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	// The fallback keeps the remainder in addRegion from dividing by zero.
	uint64_t granularity = si.dwAllocationGranularity ? si.dwAllocationGranularity : 65536;
	if (listRegions) {
		// The table is allocated once and reused by later walks. If the allocation fails, the
		// statistics are still gathered and the region count stays 0.
		if (!s_regions)
			s_regions = (VirtualRegion *)VirtualAlloc(nullptr, sizeof(VirtualRegion) * VIRTUAL_REGION_MAX,
				MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
		s_regionCount = 0;
	}
	uintptr_t address = from, lastBase = (uintptr_t)-1;
	MEMORY_BASIC_INFORMATION mbi;
	while (VirtualQuery((void *)address, &mbi, sizeof(mbi)) == sizeof(mbi)) {
		uintptr_t base = (uintptr_t)mbi.BaseAddress;
		if (base == lastBase)
			break;
		lastBase = base;
		addRegion(out, &mbi, granularity);
		if (listRegions && s_regions && mbi.State == MEM_COMMIT && !(mbi.Protect & PAGE_NOACCESS) &&
			s_regionCount < VIRTUAL_REGION_MAX) {
			VirtualRegion *r = &s_regions[s_regionCount++];
			r->start = base;
			r->end = base + mbi.RegionSize;
			r->protection = virtualProtectionName(mbi.Protect);
		}
		address = base + mbi.RegionSize;
		// A region that reaches the top of the address space wraps the sum, as 0xFFFF0000 +
		// 0x10000 does to 0 in 32 bits; without this check the walk would start over.
		if (address < base)
			break;
	}
}

void virtualMemoryCollect(VirtualMemoryStats *out)
{
	walk(out, 0, false);
}

void virtualMemoryCollectGlobal(void)
{
	virtualMemoryCollect(&s_global);
}

const VirtualMemoryStats *virtualMemoryGlobalStats(void)
{
	return &s_global;
}

void virtualMemoryGetStats(void)
{
	// VirtualQuery rounds the start down to its page, 0x10000, so the addresses below are left out
	// here, though virtualMemoryCollect includes them.
	walk(&s_global, 0x10016, true);
}

int virtualRegionCount(void)
{
	return s_regionCount;
}

const VirtualRegion *virtualRegionGet(int index)
{
	// The entry belongs to the shared table and is overwritten by the next virtualMemoryGetStats.
	return index >= 0 && index < s_regionCount ? &s_regions[index] : nullptr;
}

int virtualRegionFind(uintptr_t address)
{
	// The end is exclusive, so an address on the border of two regions belongs to the upper one.
	// Free, reserved and no-access addresses are not in the table and give -1.
	for (int i = 0; i < s_regionCount; i++)
		if (address >= s_regions[i].start && address < s_regions[i].end)
			return i;
	return -1;
}

static const char *scaled(uint64_t bytes, char *buf, int size)
{
	return formatUnitScaled(unitTableMemory, (int64_t)bytes, buf, size);
}

static void appendf(char *out, int size, const char *format, ...)
{
	// The end is found by strlen, so the buffer must hold a terminated string before the first
	// call. Once it is full, further text is dropped.
	size_t used = strlen(out);
	if ((int)used >= size - 1)
		return;
	va_list args;
	va_start(args, format);
	quick_vsnprintf(out + used, (unsigned)(size - used), (unsigned)-1, format, args);
	va_end(args);
}

void virtualMemoryStatsFormat(const VirtualMemoryStats *stats, char *out, int size)
{
	char u[64];
	out[0] = 0;
	appendf(out, size, "  Mapped memory:          %10I64d (%s) in %d blocks\n", stats->mappedBytes,
		scaled(stats->mappedBytes, u, sizeof(u)), stats->mappedCount);
	appendf(out, size, "  Unmapped (free) memory: %10I64d (%s) in %d blocks\n", stats->freeBytes,
		scaled(stats->freeBytes, u, sizeof(u)), stats->freeCount);
	appendf(out, size, "  Free between allocs:    %10I64d (%s) in %d blocks\n", stats->betweenAllocsBytes,
		scaled(stats->betweenAllocsBytes, u, sizeof(u)), stats->betweenAllocsCount);
	appendf(out, size, "  Executable:             %10I64d (%s) in %d blocks\n", stats->executableBytes,
		scaled(stats->executableBytes, u, sizeof(u)), stats->executableCount);
	appendf(out, size, "  Reserved:               %10I64d (%s) in %d blocks\n", stats->reservedBytes,
		scaled(stats->reservedBytes, u, sizeof(u)), stats->reservedCount);
	appendf(out, size, "  Largest free:\n");
	for (int i = 1; i <= 4; i++)
		appendf(out, size, "    %10I64d (%s)\n", stats->largestFree[i], scaled(stats->largestFree[i], u, sizeof(u)));
}

void virtualMemoryStatsFormatTabbed(const VirtualMemoryStats *stats, char *out, int size)
{
	char u[64];
	out[0] = 0;
	appendf(out, size, "Used\t%10I64d\t%s\t%d blocks\n", stats->mappedBytes, scaled(stats->mappedBytes, u, sizeof(u)),
		stats->mappedCount);
	appendf(out, size, "Free\t%10I64d\t%s\t%d\n", stats->freeBytes, scaled(stats->freeBytes, u, sizeof(u)),
		stats->freeCount);
	appendf(out, size, "Wast\t%10I64d\t%s\t%d\n", stats->betweenAllocsBytes,
		scaled(stats->betweenAllocsBytes, u, sizeof(u)), stats->betweenAllocsCount);
	appendf(out, size, "EXE\t%10I64d\t%s\t%d\n", stats->executableBytes, scaled(stats->executableBytes, u, sizeof(u)),
		stats->executableCount);
	appendf(out, size, "Resrv\t%10I64d\t%s\t%d\n", stats->reservedBytes, scaled(stats->reservedBytes, u, sizeof(u)),
		stats->reservedCount);
	appendf(out, size, "Top free\t");
	// Runs from slot 4 down, so the largest block comes first here, while virtualMemoryStatsFormat
	// lists the smallest of the four first.
	for (int i = 4; i >= 1; i--)
		appendf(out, size, "\t%10I64d %s\t", stats->largestFree[i], scaled(stats->largestFree[i], u, sizeof(u)));
}

void virtualMemoryLogStats(MemLog *log, const char *title, const VirtualMemoryStats *stats)
{
	char text[600];
	virtualMemoryStatsFormatTabbed(stats, text, sizeof(text));
	memlog_printf(log, "VM stats: \"%s\"\n %s", title, text);
}

void virtualMemoryLogCurrent(MemLog *log, const char *title, const VirtualMemoryStats *stats)
{
	VirtualMemoryStats now;
	// Null asks for a fresh walk into a local record, which leaves the global statistics as they
	// were.
	if (!stats) {
		virtualMemoryCollect(&now);
		stats = &now;
	}
	virtualMemoryLogStats(log, title, stats);
}

void virtualMemoryPrintAnalysis(void)
{
	VirtualMemoryStats stats;
	virtualMemoryCollect(&stats);
	char text[600];
	virtualMemoryStatsFormat(&stats, text, sizeof(text));
	printf_timed("Virtual memory analysis:\n%s", text);
}

AUTO_COMMAND ACMD_CATEGORY(debug);
void virtualMemoryAnalyze(void)
{
	virtualMemoryPrintAnalysis();
}
