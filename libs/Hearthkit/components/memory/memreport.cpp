// Memory reports (see memreport.h).
#include <windows.h>
#include <string.h>
#include <algorithm>

#include "memreport.h"
#include "DebugState.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "mathutil.h"
#include "memtrack.h"
#include "memorypool.h"
#include "memtracklog.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "sysutil2.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "fileutil.h"
#include "utils.h"
#include "winutil.h"

// Turns the per-site counters of the tracked heap into text reports and budget sums.
// memReportSumSite adds up one site over the thread records; callers then group those sums by file
// name (modules) or list them by line, and print through a callback. The module list and table and
// the static sort arrays are shared, so the reports that use them hold memReportCS.
// memMonitorUpdate feeds the same sums into the budgets. Reserves taken by memReportReserveSlack
// are given back on the first out-of-memory call, which leaves room for a last per-line report.
AUTO_MEMBUDGET("EngineMisc");

// Nonzero makes mrLine print 0 in its last column; the sums themselves go on counting.
int MemReportZeroTotalAllocs;
AUTO_CMD_INT(MemReportZeroTotalAllocs, MemReportZeroTotalAllocs) ACMD_FLAGS(0x2);

static CRITICAL_SECTION memReportCS;
static volatile int32_t memReportCS_guard;

// Both hold the same module pointers: the table finds one by name, while the list is reordered by
// each per-file report.
static MemReportModule **module_list;
static StashTable module_table;
static int32_t update_number;
static TimerHandle update_timer;
static int update_now = 1;

static void *slack_small;  // 512 KB, (void *)-1 once released
static void *slack_large;  // 4 MB
static void *slack_range;  // 128 MB of address space
static char *oom_text;     // 128 KB, made with the reserves
static volatile LONG oom_reported;

// Differs from null, which means never reserved: a released reserve must not be taken again by
// memReportReserveSlack.
#define SLACK_RELEASED ((void *)(intptr_t)-1)

static void mrInitCS(void)
{
	if (onceGuardBegin(&memReportCS_guard)) {
		InitializeCriticalSection(&memReportCS);
		onceGuardEnd(&memReportCS_guard);
	}
}

static void mrEnter(void);
static void mrLeave(void);

// Lets other modules hold the report lock over several calls. A critical section may be entered
// again by its owner, so report functions can be called while it is held; each enter needs its own
// leave.
void memReportEnterCS(void)
{
	mrEnter();
}

void memReportLeaveCS(void)
{
	mrLeave();
}

static void mrEnter(void)
{
	// Creates the lock on first use, so a report works even before memReportInit has run.
	mrInitCS();
	PERFINFO_AUTO_START_BLOCKING("EnterCriticalSection(&memReportCS)");
	EnterCriticalSection(&memReportCS);
	PERFINFO_AUTO_STOP();
}

static void mrLeave(void)
{
	LeaveCriticalSection(&memReportCS);
}

// The colon is part of the 12 compared characters: "videomemory:Textures" matches, plain
// "VideoMemory" does not, and null gives 0.
int memReportIsVideoMemory(const char *name)
{
	return name && fast_strnicmp(name, "VideoMemory:", 12) == 0;
}

// Adds 18 bytes of overhead per block: 1000 bytes in 10 blocks show as 1180. Zero or negative byte
// sums are returned as they are, and a negative count adds nothing.
int64_t memReportDisplayedSize(int64_t bytes, int64_t count)
{
	return bytes > 0 ? bytes + 18 * std::max<int64_t>(count, 0) : bytes;
}

// Uses the magnitude of the bytes, so a site at -1000 bytes sorts beside one at +1000 instead of
// at the small end of the list.
static int64_t mrSortKey(int64_t bytes, int64_t count)
{
	return (bytes < 0 ? -bytes : bytes) + 18 * std::max<int64_t>(count, 0);
}

// One thread slot holds only that slot's share of a site, so a meaningful figure needs the sum
// over the slots. Empty slots are skipped.
void memReportSumSite(int siteIndex, int32_t *bytes, int32_t *count, int32_t *traffic)
{
	int32_t b = 0, c = 0, t = 0;
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++) {
		MemTrackThreadRecord *rec = memtrack_thread_records[slot];
		if (!rec)
			continue;
		b += rec->sites[siteIndex].bytes;
		c += rec->sites[siteIndex].count;
		t += rec->sites[siteIndex].total;
	}
	*bytes = b;
	*count = c;
	*traffic = t;
}

// ---------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------

MemReportModule *memReportGetModule(const char *name, int create)
{
	if (!name)
		return nullptr;
	// Made on the first lookup, even one with create 0.
	if (!module_table)
		module_table = stashTableCreateWithStringKeys(50, StashDefault);
	void *found = nullptr;
	if (stashFindPointerFull(module_table, name, &found))
		return (MemReportModule *)found;
	if (!create)
		return nullptr;
	MemReportModule *module = (MemReportModule *)hkCalloc(1, sizeof(MemReportModule));
	ModuleMemOperationStats *stats = (ModuleMemOperationStats *)hkCalloc(1, sizeof(ModuleMemOperationStats));
	// The pointer is kept, not a copy, so name must outlive the module.
	stats->moduleName = name;
	stats->parentBudget = memBudgetGetBudgetForFile(name);
	module->stats = stats;
	eaPush(&module_list, module);
	stashAddPointer(module_table, name, module, false);
	// The new stats hang in three places: the module list, the name table and the list of their
	// budget.
	eaPush(&stats->parentBudget->stats, stats);
	return module;
}

static ModuleMemOperationStats *mrSiteStats(int siteIndex)
{
	uint32_t nameIndex = memTrackSiteNameIndex(memtrack_names[siteIndex]);
	MemTrackName *slot = &memtrack_filenames[nameIndex];
	// The stats pointer is cached in the file name's slot, so sites with the same name index share
	// one table lookup. A slot without a name stays null and its sites are skipped by
	// memMonitorUpdate.
	if (!slot->report) {
		MemReportModule *module = memReportGetModule(slot->name, 1);
		slot->report = module ? module->stats : nullptr;
	}
	return (ModuleMemOperationStats *)slot->report;
}

// Makes the next memMonitorUpdate run without waiting for its one-second interval.
void memMonitorUpdateNow(void)
{
	update_now = 1;
}

int memMonitorUpdate(void)
{
	// The first call starts the timer and goes straight on to an update. Later calls return early
	// until a second has passed or update_now is set.
	if (!update_timer) {
		update_timer = timerAlloc();
		timerStart(update_timer);
	} else if (!update_now && timerElapsed(update_timer) < 1.0f) {
		return 1;
	} else {
		timerStart(update_timer);
	}
	update_now = 0;
	mrEnter();
	update_number++;
	// Read once: creating modules in the loop may itself allocate, and sites added meanwhile wait
	// for the next pass.
	int sites = memtrack_names_count;
	for (int i = 0; i < sites; i++) {
		ModuleMemOperationStats *m = mrSiteStats(i);
		if (!m)
			continue;
		MemoryBudget *b = m->parentBudget ? m->parentBudget : &default_memory_budget;
		// The first site of a budget in this pass clears its sums, and later sites only add. The
		// old traffic must be saved before it is zeroed.
		if (b->updateId != update_number) {
			b->prevCountTraffic = b->countTraffic;
			b->updateId = update_number;
			b->count = 0;
			b->size = 0;
			b->countTraffic = 0;
			b->workingSetCount = 0;
			b->workingSetSize = 0;
		}
		// Modules keep only the low bit of the pass number: pass 5 stores 1, pass 6 stores 0, so a
		// module last seen in the previous pass is cleared once. Its working set is added to the
		// budget here because it belongs to the module, not to a site; the budget reset above has
		// to come first.
		if (m->frame_id != (uint8_t)(update_number & 1)) {
			m->frame_id = (uint8_t)(update_number & 1);
			m->size = 0;
			m->sizeTraffic = 0;
			m->count = 0;
			m->countTraffic = 0;
			b->workingSetSize += m->workingSetSize;
			b->workingSetCount += m->workingSetCount;
		}
		int32_t bytes, count, traffic;
		memReportSumSite(i, &bytes, &count, &traffic);
		b->count += count;
		b->size += bytes;
		b->countTraffic += traffic;
		// The 18-byte overhead is added per site, and only while both sums are positive, so a site
		// with negative sums does not distort it.
		if (count > 0 && bytes > 0)
			b->size += 18 * (int64_t)count;
		m->count += count;
		m->size += bytes;
		m->countTraffic += traffic;
		if (count > 0 && bytes > 0)
			m->size += 18 * (int64_t)count;
		m->sizeTraffic = 0;
	}
	mrLeave();
	return 1;
}

// ---------------------------------------------------------------------------
// Report lines
// ---------------------------------------------------------------------------

static void mrLine(MemReportPrintFn fn, void *userData, const char *name, int line, int64_t bytes, int64_t count,
	int64_t traffic, int shared)
{
	static const char *const tags[] = { "STRUCT", "STRING", "EARRAY", "PLSTRU", "TSMPST", "PSTRNG" };
	char nameBuf[260], lineBuf[16], sizeBuf[64];
	memBudgetFormatName(name, 44, nameBuf, sizeof(nameBuf));
	if (line == 0)
		strcpy(lineBuf, "      ");
	else if (line >= 100001 && line <= 100006)
		strcpy(lineBuf, tags[line - 100001]);
	else
		quick_sprintf(lineBuf, sizeof(lineBuf), "%-6d", line);
	formatUnitScaled(unitTableMemory, memReportDisplayedSize(bytes, count), sizeBuf, sizeof(sizeBuf));
	memReportPrintf(fn, userData, "%44.44s:%s %10s%c %7d %7d\n", nameBuf, lineBuf, sizeBuf, shared ? '*' : ' ',
		(int)count, MemReportZeroTotalAllocs ? 0 : (int)traffic);
}

static void mrDashes(MemReportPrintFn fn, void *userData)
{
	memReportPrintf(fn, userData, "--------------------------------------------------\n");
}

static void mrTotals(MemReportPrintFn fn, void *userData, const MemReportTotals *video, const MemReportTotals *main,
	const MemReportTotals *shared)
{
	mrDashes(fn, userData);
	mrLine(fn, userData, "TOTAL", 0, main->bytes, main->count, main->traffic, 0);
	// The per-line list passes null for video, as it leaves those sites out. SHARED is a part of
	// the other totals, not an amount to add to them.
	if (video && (video->bytes || video->count || video->traffic))
		mrLine(fn, userData, "VIDEO", 0, video->bytes, video->count, video->traffic, 0);
	mrLine(fn, userData, "SHARED", 0, shared->bytes, shared->count, shared->traffic, 0);
	MEMORYSTATUSEX ms = {};
	// GlobalMemoryStatusEx fails unless the length is filled in first.
	ms.dwLength = sizeof(ms);
	GlobalMemoryStatusEx(&ms);
	memReportPrintf(fn, userData, "OS reports %6.2fMB, %I64dK virtual free\n",
		(double)getProcessPageFileUsage() / 1048576.0, (int64_t)(ms.ullAvailVirtual / 1024));
}

static void mrAdd(MemReportTotals *t, int64_t bytes, int64_t count, int64_t traffic)
{
	t->bytes += bytes;
	t->count += count;
	t->traffic += traffic;
}

// Gives the star in the per-line list and the SHARED total of both reports; the star in the
// per-file report comes from stats->Shared instead.
static int mrSiteShared(int i)
{
	return (memtrack_names[i] & MEMTRACK_SITE_SIZE_ONLY) != 0;
}

void memMonitorDisplayStatsEx(MemReportPrintFn fn, void *userData, int count)
{
	stringCacheFlushAccounting();
	mrEnter();
	mrDashes(fn, userData);
	// Modules live on between reports, so their sums start again from zero here. Modules first
	// created in the loop below are zeroed by their allocation.
	for (int i = 0; i < eaSize(&module_list); i++) {
		module_list[i]->bytes = 0;
		module_list[i]->count = 0;
		module_list[i]->traffic = 0;
	}
	MemReportTotals video = {}, main = {}, shared = {};
	int sites = memtrack_names_count;
	for (int i = 0; i < sites; i++) {
		const char *file = memTrackSiteFile(i);
		MemReportModule *module = memReportGetModule(file, 1);
		if (!module)
			continue;
		int32_t b, c, t;
		memReportSumSite(i, &b, &c, &t);
		module->bytes += b;
		module->count += c;
		module->traffic += t;
		mrAdd(memReportIsVideoMemory(file) ? &video : &main, b, c, t);
		if (mrSiteShared(i))
			mrAdd(&shared, b, c, t);
	}
	// Taken after the summing loop, which may have added modules.
	int n = eaSize(&module_list);
	memReportPrintf(fn, userData, "%d files tracked\n", n);
	// Ascending, so the largest files come last, next to the totals. Equal keys are ordered by
	// name. Only the list order changes; the table's pointers stay valid.
	std::stable_sort(module_list, module_list + n, [](const MemReportModule *a, const MemReportModule *b) {
		int64_t ka = mrSortKey(a->bytes, a->count), kb = mrSortKey(b->bytes, b->count);
		if (ka != kb)
			return ka < kb;
		return utils_stricmp(a->stats->moduleName, b->stats->moduleName) < 0;
	});
	memReportPrintf(fn, userData, "Video Memory:\n");
	for (int i = 0; i < n; i++) {
		MemReportModule *m = module_list[i];
		if (memReportIsVideoMemory(m->stats->moduleName))
			mrLine(fn, userData, m->stats->moduleName, 0, m->bytes, m->count, m->traffic, m->stats->Shared);
	}
	memReportPrintf(fn, userData, "System Memory:\n");
	// Starts at the largest count modules. Video modules in that range are skipped, not replaced:
	// with 200 modules, count 50 and 3 video ones among the last 50, 47 rows appear.
	for (int i = std::max(0, n - count); i < n; i++) {
		MemReportModule *m = module_list[i];
		if (!memReportIsVideoMemory(m->stats->moduleName))
			mrLine(fn, userData, m->stats->moduleName, 0, m->bytes, m->count, m->traffic, m->stats->Shared);
	}
	mrTotals(fn, userData, &video, &main, &shared);
	// Only a long listing pays for a walk of the heap: the 100000 of memMonitorDisplayStats does,
	// the 50 of mmdsShort does not.
	if (count > 999)
		memReportPrintf(fn, userData, "heap is %s\n", memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1) ? "valid" : "CORRUPTED");
	memBudgetPrintSummary(fn, userData, getVerboseLevel() != 0);
	mrLeave();
}

void memMonitorDisplayStats(void)
{
	memMonitorDisplayStatsEx(memReportPrintToConsole, nullptr, 100000);
}
AUTO_COMMAND ACMD_NAME(memMonitorDisplayStats) ACMD_ALIAS(mmds);
void memMonitorDisplayStatsCmd(void)
{
	memMonitorDisplayStats();
}

AUTO_COMMAND ACMD_NAME(mmdsShort);
void mmdsShort(void)
{
	memMonitorDisplayStatsEx(memReportPrintToConsole, nullptr, 50);
}

// Site order of the per-line list; static so that the out-of-memory report
// allocates nothing (used under memReportCS only).
static int32_t list_order[MEMTRACK_MAXENTRIES];
// Indexed by site, not by rank: the sort moves only the indices in list_order and reads the sums
// through them.
static int32_t list_sums[MEMTRACK_MAXENTRIES][3];

void memTrackPrintList(MemReportPrintFn fn, void *userData, const char *search, int limit, int noUser)
{
	// Zero or a negative limit means practically no limit.
	if (limit <= 0)
		limit = 1000000;
	stringCacheFlushAccounting();
	mrEnter();
	int sites = memtrack_names_count, n = 0;
	for (int i = 0; i < sites; i++) {
		if (memReportIsVideoMemory(memTrackSiteFile(i)))
			continue;
		memReportSumSite(i, &list_sums[i][0], &list_sums[i][1], &list_sums[i][2]);
		list_order[n++] = i;
	}
	// std::sort does not keep the order of equal elements, so ties are settled by file name and
	// then by line. A missing file name compares as an empty string.
	std::sort(list_order, list_order + n, [](int32_t a, int32_t b) {
		int64_t ka = mrSortKey(list_sums[a][0], list_sums[a][1]), kb = mrSortKey(list_sums[b][0], list_sums[b][1]);
		if (ka != kb)
			return ka < kb;
		const char *fa = memTrackSiteFile(a), *fb = memTrackSiteFile(b);
		int c = utils_stricmp(fa ? fa : "", fb ? fb : "");
		if (c)
			return c < 0;
		return memTrackSiteLineOf(a) < memTrackSiteLineOf(b);
	});
	mrDashes(fn, userData);
	MemReportTotals main = {}, shared = {};
	for (int k = 0; k < n; k++) {
		int i = list_order[k];
		const char *file = memTrackSiteFile(i);
		if (noUser && (memtrack_names[i] & MEMTRACK_SITE_STATS_ONLY))
			continue;
		if (search && search[0] && !strFindNoCaseConst(file ? file : "", search))
			continue;
		// Added after the filters but before the limit test, so the totals cover the matching
		// sites whether or not their rows are printed.
		mrAdd(&main, list_sums[i][0], list_sums[i][1], list_sums[i][2]);
		if (mrSiteShared(i))
			mrAdd(&shared, list_sums[i][0], list_sums[i][1], list_sums[i][2]);
		if (n - k < limit)
			mrLine(fn, userData, file ? file : "", memTrackSiteLineOf(i), list_sums[i][0], list_sums[i][1],
				list_sums[i][2], mrSiteShared(i));
	}
	mrTotals(fn, userData, nullptr, &main, &shared);
	mrLeave();
}

// mmpl without its search text.
void mmplAll(void)
{
	memTrackPrintList(memReportPrintToConsole, nullptr, nullptr, 100000, 0);
}
AUTO_COMMAND ACMD_NAME(mmpl) ACMD_ALTERNATE(mmplAll)
	ACMD_COMMENT("Displays all memory allocations per line, optional search param\n");
void mmpl(const char *search)
{
	memTrackPrintList(memReportPrintToConsole, nullptr, search, 100000, 0);
}

AUTO_COMMAND ACMD_NAME(mmplShort) ACMD_COMMENT("Displays the top 50 memory allocations per line\n");
void mmplShort(void)
{
	memTrackPrintList(memReportPrintToConsole, nullptr, nullptr, 50, 0);
}

AUTO_COMMAND ACMD_NAME(mmplNoUser);
void mmplNoUser(int count)
{
	memTrackPrintList(memReportPrintToConsole, nullptr, nullptr, count, 1);
}

// ---------------------------------------------------------------------------
// Heap dump
// ---------------------------------------------------------------------------

// Lines of the dump, gathered during the walk in the process heap (never the
// walked heap) and written after it.
typedef struct MrDump {
	// len counts the bytes written, cap the bytes allocated. memTrackDumpHeapTo frees the buffer
	// after each attempt.
	char *text;
	size_t len, cap;
	// Once set, later blocks are ignored and the whole attempt counts as failed.
	int failed;
} MrDump;

static void mrDumpBlock(void *userData, void *data, size_t size, const char *file, int line, int, void *)
{
	MrDump *d = (MrDump *)userData;
	if (d->failed)
		return;
	// Keeps at least 400 bytes free for the next row, growing to 1 MB, 2 MB, 4 MB and so on.
	if (d->cap - d->len < 400) {
		size_t cap = d->cap ? d->cap * 2 : (1u << 20);
		char *t = d->text ? (char *)HeapReAlloc(GetProcessHeap(), 0, d->text, cap) : (char *)HeapAlloc(GetProcessHeap(), 0, cap);
		// A failed HeapReAlloc leaves the old buffer allocated, and d->text still points to it for
		// the caller to free.
		if (!t) {
			d->failed = 1;
			return;
		}
		d->text = t;
		d->cap = cap;
	}
	int n = quick_sprintf(d->text + d->len, (int)(d->cap - d->len), "%p, %8Id, \"%s\", %d\n", data, (intptr_t)size,
		file ? file : "", line);
	if (n > 0)
		d->len += (size_t)n;
}

static HANDLE mrOpenDumpFile(const char *path);

// Tests each folder above the file. For "C:/logs/a.csv" the slash after the colon is the root and
// is skipped, then "C:/logs" is tested. The last component is left to mrOpenDumpFile. A path too
// long for the buffer is refused.
int memReportPathHasNoLinks(const char *path)
{
	char dir[MAX_PATH];
	size_t n = strlen(path);
	if (n >= sizeof(dir))
		return 0;
	for (size_t i = 0; i < n; i++) {
		if ((path[i] != '/' && path[i] != '\\') || i == 0 || path[i - 1] == ':')
			continue;
		memcpy(dir, path, i);
		dir[i] = 0;
		DWORD attr = GetFileAttributesA(dir);
		// A folder that does not exist passes here; the later open fails on it, since CreateFileA
		// makes no folders.
		if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT))
			return 0;
	}
	return 1;
}

// Gives null instead of INVALID_HANDLE_VALUE on failure. The caller closes the handle.
void *memReportOpenDumpFile(const char *path)
{
	HANDLE h = mrOpenDumpFile(path);
	return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Creates or truncates path for writing without following a link or
// reparse point planted there (at the file or at a folder above it).
static HANDLE mrOpenDumpFile(const char *path)
{
	if (!memReportPathHasNoLinks(path))
		return INVALID_HANDLE_VALUE;
	DWORD attr = GetFileAttributesA(path);
	// A file that does not exist yet passes, as the open below creates it.
	if (attr != INVALID_FILE_ATTRIBUTES && (attr & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
		return INVALID_HANDLE_VALUE;
	// OPEN_ALWAYS keeps existing contents, so nothing is lost if the checks below refuse the file.
	// The reparse flag opens a link itself rather than its target, which lets the attribute test
	// see it.
	HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return h;
	BY_HANDLE_FILE_INFORMATION info;
	// More than one link means the same file also exists under another name.
	if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1) {
		CloseHandle(h);
		return INVALID_HANDLE_VALUE;
	}
	// Truncation waits until the opened handle has passed the checks.
	SetFilePointer(h, 0, NULL, FILE_BEGIN);
	SetEndOfFile(h);
	return h;
}

static const char *dump_path = "C:/memlog.csv";

void memTrackDumpHeapTo(const char *path)
{
	PERFINFO_AUTO_START("memTrackDumpHeap");
	mrEnter();
	int done = 0;
	// Each attempt reopens and so empties the file and gathers from the start; rows of a failed
	// walk are never written.
	for (int attempt = 0; attempt < 5 && !done; attempt++) {
		HANDLE h = mrOpenDumpFile(path);
		if (h == INVALID_HANDLE_VALUE) {
			printf_timed("Failed to open c:/memlog.csv.\n");
			printf_timed("Walking heap FAILED.\n");
			// Nonzero ends the loop and also keeps the closing failure message from being printed
			// a second time.
			done = -1;
			break;
		}
		MrDump d = {};
		int ok = memTrackValidateHeap(nullptr, mrDumpBlock, &d, 0, 1) && !d.failed;
		if (ok && d.len) {
			DWORD put = 0;
			WriteFile(h, d.text, (DWORD)d.len, &put, NULL);
		}
		CloseHandle(h);
		if (d.text)
			HeapFree(GetProcessHeap(), 0, d.text);
		done = ok;
	}
	if (!done)
		printf_timed("Walking heap FAILED.\n");
	mrLeave();
	PERFINFO_AUTO_STOP();
}

void memTrackDumpHeap(void)
{
	memTrackDumpHeapTo(dump_path);
}
AUTO_COMMAND ACMD_NAME(memTrackDumpHeap) ACMD_COMMENT("Dumps the main Veldane heap to c:\\memlog.csv\n");
void memTrackDumpHeapCmd(void)
{
	memTrackDumpHeap();
}

// ---------------------------------------------------------------------------
// Memory pools
// ---------------------------------------------------------------------------

typedef struct MrPoolReport {
	MemReportPrintFn fn;
	void *userData;
	// Built by printMemoryPoolInfoEx, which knows the column width.
	const char *rowFormat;
	int row;
	int64_t used, unused;
} MrPoolReport;

static void mrPoolRow(MemoryPool *pool, void *userData)
{
	MrPoolReport *r = (MrPoolReport *)userData;
	// Multiplied in 64 bits: 70,000 nodes of 100,000 bytes are 7,000,000,000, more than 32 bits
	// hold.
	int64_t used = (int64_t)(uint32_t)mpGetAllocatedCount(pool) * mpStructSize(pool);
	int64_t memory = (int64_t)mpGetAllocatedChunkMemory(pool);
	r->used += used;
	r->unused += memory - used;
	// A pool without chunk memory counts as fully used, which avoids dividing by zero.
	double percent = memory ? (double)used * 100.0 / (double)memory : 100.0;
	// Text colour follows the fill, with steps at 10, 25 and 50 percent: 30 percent takes 11.
	// Every fifth row gets the other background.
	consoleSetColor(percent < 10 ? 12 : percent < 25 ? 14 : percent < 50 ? 11 : 10, r->row % 5 == 0 ? 1 : 0);
	char file[300] = "";
	const char *creator = mpGetFileName(pool);
	if (creator)
		quick_sprintf(file, sizeof(file), "%s:%-4d", getFileNameNoDirsConst(creator), mpGetFileLine(pool));
	size_t len = strlen(file);
	// Keeps the end of a long name, the part with file and line. With 50 characters, 12 to 49 and
	// the terminator move to position 2, giving two dots plus 38 characters, the 40 of the column.
	// The ranges can overlap, hence memmove.
	if (len > 40) {
		memmove(file + 2, file + len - 38, 39);
		file[0] = file[1] = '.';
	}
	const char *name = mpGetName(pool);
	memReportPrintf(r->fn, r->userData, r->rowFormat, name ? name : "???", file,
		int64ToCommaString(mpGetAllocatedCount(pool)), int64ToCommaString(mpStructSize(pool)),
		int64ToCommaString((int64_t)memory), int64ToCommaString((int64_t)(memory - used)), percent);
	consoleResetColor();
	r->row++;
}

void printMemoryPoolInfoEx(MemReportPrintFn fn, void *userData)
{
	const int width = 40;
	char header[200], row[200];
	// Both strings are formats that produce formats: "%%%ds" becomes "%40s", and the four percent
	// signs in the row become two, which print as one.
	quick_sprintf(header, sizeof(header),
		"--- MEMORY POOLS: -------Name-%%%ds--Allocated--StructSize----Memory--------Unused----Used--\n", width);
	quick_sprintf(row, sizeof(row), "%%-30s:%%%ds  %%9s %%9s %%12s %%12s  %%5.1f%%%%\n", width);
	mrEnter();
	memReportPrintf(fn, userData, header, "File");
	MrPoolReport r = {fn, userData, row, 0, 0, 0};
	// mrPoolRow prints the rows and gathers the sums in r, so the totals can only follow the walk.
	mpForEachMemoryPool(mrPoolRow, &r);
	// No pool memory at all reads as fully used, as a pool without memory does.
	double percent = r.used + r.unused ? (double)r.used * 100.0 / (double)(r.used + r.unused) : 100.0;
	memReportPrintf(fn, userData, "Total Used:   %s bytes (%1.2f%%)\nTotal Unused: %s bytes\n",
		int64ToCommaString((int64_t)r.used), percent, int64ToCommaString((int64_t)r.unused));
	memReportPrintf(fn, userData, "%s\n",
		"------------------------------------------------------------------------------");
	mrLeave();
}

AUTO_COMMAND ACMD_NAME(printMemoryPoolInfo) ACMD_EXTERN_C;
void printMemoryPoolInfo(void)
{
	printMemoryPoolInfoEx(memReportPrintToConsole, nullptr);
}

// ---------------------------------------------------------------------------
// Totals
// ---------------------------------------------------------------------------

void memMonitorGetTotals(MemReportTotals *out)
{
	// Leaves video sites out and adds plain bytes, without the 18 per block.
	MemReportTotals t = {};
	int sites = memtrack_names_count;
	for (int i = 0; i < sites; i++) {
		if (memReportIsVideoMemory(memTrackSiteFile(i)))
			continue;
		int32_t b, c, tr;
		memReportSumSite(i, &b, &c, &tr);
		mrAdd(&t, b, c, tr);
	}
	*out = t;
}

// Reads the running totals of each thread record instead of walking the sites. No names are looked
// at, so there is no video filter here.
void memMonitorGetThreadTotals(MemReportTotals *out)
{
	MemReportTotals t = {};
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++)
		if (memtrack_thread_records[slot])
			mrAdd(&t, memtrack_thread_records[slot]->totals.bytes, memtrack_thread_records[slot]->totals.count,
				memtrack_thread_records[slot]->totals.total);
	*out = t;
}

MemReportPair memMonitorGetTotalsPair(void)
{
	MemReportTotals t;
	memMonitorGetTotals(&t);
	// First with overhead, then plain: 1000 bytes in 10 blocks give {1180, 1000}.
	return {t.bytes + 18 * t.count, t.bytes};
}

MemReportPair memMonitorGetThreadTotalsPair(void)
{
	MemReportTotals t;
	memMonitorGetThreadTotals(&t);
	return {t.bytes + 18 * t.count, t.bytes};
}

int memGrowth, memAllocs, memTraffic;
// Totals at the previous memMonitorResetFrameCounters; zero before the first call, which therefore
// reports the full totals.
static MemReportTotals frame_baseline;

void memMonitorResetFrameCounters(void)
{
	PERFINFO_AUTO_START("memMonitorResetFrameCounters");
	MemReportTotals t;
	memMonitorGetThreadTotals(&t);
	// Change since the last call: going from 5000 to 5600 bytes gives 600, and shrinking gives a
	// negative number.
	memGrowth = (int)(t.bytes - frame_baseline.bytes);
	memAllocs = (int)(t.count - frame_baseline.count);
	memTraffic = (int)(t.traffic - frame_baseline.traffic);
	frame_baseline = t;
	PERFINFO_AUTO_STOP();
}

void memMonitorRegisterDebugWatches(void)
{
	dbgAddWatch("memGrowth", &memGrowth, sizeof(memGrowth), 0);
	dbgAddWatch("memAllocs", &memAllocs, sizeof(memAllocs), 0);
	dbgAddWatch("memTraffic", &memTraffic, sizeof(memTraffic), 0);
}
AUTO_RUN(memMonitorRegisterDebugWatches, 600);

// What the process uses beyond the tracked bytes and their overhead. Video sites are not in the
// tracked part.
int memReportGetUntracked(void)
{
	MemReportTotals t;
	memMonitorGetTotals(&t);
	int64_t total = (int64_t)getProcessPageFileUsage();
	return (int)(total - t.bytes - 18 * t.count);
}

int memReportPrintUntracked(void)
{
	MemReportTotals t;
	memMonitorGetTotals(&t);
	int64_t total = (int64_t)getProcessPageFileUsage();
	int64_t video = memReportGetVideoBytes();
	int64_t untracked = total - t.bytes - 18 * t.count;
	printfDebugOrConsole("Tot: %d   untracked: %d   count: %d   overhead: %I64d   video: %I64d   untracked %%:%1.2f\n",
		(int)total, (int)untracked, (int)t.count, (int64_t)(18 * t.count), video,
		total ? (double)untracked * 100.0 / (double)total : 0.0);
	return (int)untracked;
}

// Plain bytes of the video sites, the ones memMonitorGetTotals leaves out.
int64_t memReportGetVideoBytes(void)
{
	int64_t total = 0;
	int sites = memtrack_names_count;
	for (int i = 0; i < sites; i++) {
		if (!memReportIsVideoMemory(memTrackSiteFile(i)))
			continue;
		int32_t b, c, t;
		memReportSumSite(i, &b, &c, &t);
		total += b;
	}
	return total;
}

// ---------------------------------------------------------------------------
// Start-up, reserves and the out-of-memory report
// ---------------------------------------------------------------------------

void memReportInit(void)
{
	static volatile int32_t once;
	if (!onceGuardBegin(&once))
		return;
	// Both figures are read before memTrackInit so that they describe the process ahead of the
	// tracker's own set-up.
	uint64_t pageFile = getProcessPageFileUsage();
	uint64_t virtualUse = getVirtualMemoryUsage();
	mrInitCS();
	memTrackInit();
	memBudgetSetUpdateCallback(memMonitorUpdate);
	// The virtual size is what gets booked; the page file figure only decides whether to book at
	// all.
	if (pageFile)
		memTrackUpdateStatsByName("StartupSize", 1, (intptr_t)virtualUse, 1);
	onceGuardEnd(&once);
}

void memReportReserveSlack(void)
{
	// The budget summary refreshes its sums through the monitor.
	memBudgetSetUpdateCallback(memMonitorUpdate);
	// Also true for the released mark, so reserves are taken at most once.
	if (slack_small)
		return;
	// The current callback is learned by swapping in null and then putting it back.
	MemTrackOutOfMemoryCallback prev = memTrackSetOutOfMemoryCallback(nullptr);
	memTrackSetOutOfMemoryCallback(prev);
	// With another callback or a malloc hook in place no reserves are made, and
	// memReportOnOutOfMemory then returns at once.
	if (prev || memTrackHasMallocHook())
		return;
	memBudgetAddMapping("Slack", "Slack");
	slack_small = memTrackMalloc(0x80000, MEMTRACK_HEAP_CRASH, "Slack", 774);
	slack_large = memTrackMalloc(0x400000, MEMTRACK_HEAP_CRASH, "Slack", 777);
	// Reserves address space only; no memory is committed.
	slack_range = VirtualAlloc(NULL, 0x8000000, MEM_RESERVE, PAGE_READWRITE);
	// Made now because the report that fills it runs when memory is already short.
	estrHeapCreate(&oom_text, 0x20000, MEMTRACK_BLOCK_ORDINARY);
	memTrackSetOutOfMemoryCallback(memReportOnOutOfMemory);
}
AUTO_RUN_EARLY(memReportReserveSlack, 120);

void memReportReleaseSlack(void)
{
	if (slack_small && slack_small != SLACK_RELEASED)
		memTrackFree(slack_small, MEMTRACK_HEAP_CRASH);
	// Set even if nothing was held, which keeps a later memReportReserveSlack from reserving.
	slack_small = SLACK_RELEASED;
}

// 0 never reserved, 1 held, -1 released.
int memReportSlackState(void)
{
	return !slack_small ? 0 : slack_small == SLACK_RELEASED ? -1 : 1;
}

void memReportOnOutOfMemory(void)
{
	if (!slack_small)
		return;
	// Only the first call goes on. This also stops recursion if the report itself runs out of
	// memory.
	if (InterlockedIncrement(&oom_reported) != 1)
		return;
	// The reserves go back before the report starts, so the printing below has memory to work
	// with.
	if (slack_small != SLACK_RELEASED) {
		memTrackFree(slack_small, MEMTRACK_HEAP_CRASH);
		memTrackFree(slack_large, MEMTRACK_HEAP_CRASH);
		slack_small = SLACK_RELEASED;
		slack_large = nullptr;
		if (slack_range)
			VirtualFree(slack_range, 0, MEM_RELEASE);
		slack_range = nullptr;
	}
	uint32_t saved = 0;
	// Masks floating-point exceptions while the report formats its numbers; the saved control word
	// is restored at the end.
	fpuControlSaveAndSet(&saved, FPU_EXCEPTIONS_ALL_MASKED, FPU_EXCEPTIONS_ALL_MASKED);
	if (oom_text) {
		estrClear(&oom_text);
		memTrackPrintList(memReportPrintToEString, &oom_text, nullptr, 50, 0);
		// One print per line.
		char line[1024];
		const char *p = oom_text;
		while (*p) {
			const char *e = strchr(p, '\n');
			size_t len = e ? (size_t)(e - p) : strlen(p);
			// A line over 1023 characters is printed cut, but p still moves by its full length
			// plus the newline: for "ab\ncd" it moves 3, to "cd".
			size_t n = std::min(len, sizeof(line) - 1);
			memcpy(line, p, n);
			line[n] = 0;
			printf_timed("%s\n", line);
			p += len + (e ? 1 : 0);
		}
	}
	fpuControlSet(saved, FPU_CONTROL_MASK_ALL);
}

const char *memReportOutOfMemoryText(void)
{
	return oom_text ? oom_text : "";
}

// Does nothing until a report has put text in the buffer, or when text is null.
void memReportAppendToOutOfMemoryText(const char *text)
{
	if (oom_text && oom_text[0] && text)
		estrConcat(&oom_text, text, (uint32_t)strlen(text));
}
