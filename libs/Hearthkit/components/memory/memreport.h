// Memory reports: the tracked allocator's per-site statistics summed per
// site, per module (the file name of a site) and per budget, printed through
// a MemReportPrintFn; the emergency reserves released when the allocator
// runs out of memory, and the out-of-memory report (the largest sites).
//
#pragma once

#include <stdint.h>

#include "memorybudget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemReportModule {
	ModuleMemOperationStats *stats;
	int32_t bytes;   // scratch sums of the last module report
	int32_t count;
	int32_t traffic;
} MemReportModule;

typedef struct MemReportTotals {
	int64_t bytes;
	int64_t count;
	int64_t traffic;
} MemReportTotals;

// Settable: every report prints 0 in the traffic column.
extern int MemReportZeroTotalAllocs;

// name begins with "VideoMemory:" (any case).
int memReportIsVideoMemory(const char *name);
MemReportModule *memReportGetModule(const char *name, int create);
// Refreshes module and budget sums, at most once per second; returns 1.
int memMonitorUpdate(void);
// Forgets the one-second wait of memMonitorUpdate (the next call updates).
void memMonitorUpdateNow(void);

// The "mmds" report: video modules in full, the count largest others.
void memMonitorDisplayStatsEx(MemReportPrintFn fn, void *userData, int count);
void memMonitorDisplayStats(void);
// The "mmpl" report: at most limit - 1 of the largest sites (limit 0 means
// 1000000); noUser leaves the stats-only sites out; search (case ignored)
// keeps the sites whose file name contains it.
void memTrackPrintList(MemReportPrintFn fn, void *userData, const char *search, int limit, int noUser);

// Writes every tracked block of the main heap to "C:/memlog.csv" (address,
// size, file, line); never follows a link or reparse point at that path.
void memTrackDumpHeap(void);
// The same into another file (checks).
void memTrackDumpHeapTo(const char *path);

// The memory pool report: per pool its name, creation file and line, nodes
// handed out, node size, chunk memory and unused memory, coloured on the
// console by how much of the memory is used; then the totals.
void printMemoryPoolInfoEx(MemReportPrintFn fn, void *userData);
void printMemoryPoolInfo(void);

// The lock of the monitor, every memory report and the working-set sample.
void memReportEnterCS(void);
void memReportLeaveCS(void);
// False when a folder along path or the file itself is a link or reparse
// point. Dump files at fixed paths are opened only through the call below.
int memReportPathHasNoLinks(const char *path);
// Creates or truncates path for writing (a Win32 HANDLE), null when it cannot
// be opened or a link, reparse point, folder or multiply-linked file is there.
void *memReportOpenDumpFile(const char *path);

void memReportInit(void);
void memReportReserveSlack(void);
void memReportReleaseSlack(void);
// 1 while the reserves are held, 0 when there are none, -1 once released.
int memReportSlackState(void);
void memReportOnOutOfMemory(void);
// The text of the out-of-memory report (empty until it ran).
const char *memReportOutOfMemoryText(void);
// Appends text to that report once it exists (nothing before).
void memReportAppendToOutOfMemoryText(const char *text);

// Over all non-video sites / from the threads' totals triples.
void memMonitorGetTotals(MemReportTotals *out);
void memMonitorGetThreadTotals(MemReportTotals *out);
// The same as the pair (bytes + 18 x count, bytes).
typedef struct MemReportPair {
	int64_t displayed;
	int64_t bytes;
} MemReportPair;
MemReportPair memMonitorGetTotalsPair(void);
MemReportPair memMonitorGetThreadTotalsPair(void);
int64_t memReportGetVideoBytes(void);

// Frame counters: bytes, count and traffic of the threads' totals since the
// last reset.
extern int memGrowth, memAllocs, memTraffic;
void memMonitorResetFrameCounters(void);
// Registers the watches "memGrowth", "memAllocs" and "memTraffic" (start-up
// step 5).
void memMonitorRegisterDebugWatches(void);
// Prints the page-file usage against the tracked bytes; returns the
// untracked bytes.
int memReportPrintUntracked(void);
// The untracked bytes alone: the page-file usage less the tracked bytes and
// their overhead.
int memReportGetUntracked(void);

// Site sums over every thread record.
void memReportSumSite(int siteIndex, int32_t *bytes, int32_t *count, int32_t *traffic);
// bytes + 18 x count when bytes is above 0 (count below 0 counts as 0).
int64_t memReportDisplayedSize(int64_t bytes, int64_t count);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The commands of the same names (the console menu's "m" and "M"): the
// monitor's and the per-line report's top 50.
void mmdsShort(void);
void mmplShort(void);
#endif
