// The working-set report.
#include "memworkingset.h"

#include <windows.h>
#include <psapi.h>
#include <string.h>

#include <algorithm>

#include "autorun.h"
#include "linearallocator.h"
#include "memorybudget.h"
#include "memreport.h"
#include "memtrack.h"
#include "memtracklog.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utils.h"

// Samples which pages of the process are resident and charges them to allocation sites and loaded
// modules. memTrackUpdateWorkingSet queries the pages, sorts them, then feeds heap blocks and
// module images through memTrackWorkingSetAddRange, which links users and pages by nodes;
// afterwards it adds the sums to the memory-report modules and packs the user table.
// memTrackPrintWorkingSetEx sorts and prints that table, with or without a new sample. This
// record, the allocator behind its pages and nodes and the query buffer are shared, and both
// functions use them under the memory-report lock.
WorkingSetData *g_workingset_data;
// Holds the page array and all nodes of one sample; clearing it for the next sample invalidates
// every pointer to them.
static LinearAllocator *ws_alloc;
static uint32_t *wsinfo; // the query buffer: count, then entries
static size_t wsinfo_bytes;

typedef BOOL(WINAPI *QueryWorkingSetProc)(HANDLE, PVOID, DWORD);
typedef BOOL(WINAPI *EnumProcessModulesProc)(HANDLE, HMODULE *, DWORD, LPDWORD);
typedef BOOL(WINAPI *GetModuleInformationProc)(HANDLE, HMODULE, void *, DWORD);

static void *kernelProc(const char *name)
{
	// The K32 names are missing from kernel32 on older Windows, so the result may be null and is
	// tested before use.
	return (void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

static int systemQuery(void *buffer, uint32_t bytes)
{
	static QueryWorkingSetProc query = (QueryWorkingSetProc)kernelProc("K32QueryWorkingSet");
	return query ? query(GetCurrentProcess(), buffer, bytes) : 0;
}

static WorkingSetQueryFn ws_query = systemQuery;

void memTrackSetWorkingSetQuery(WorkingSetQueryFn fn)
{
	// A replacement must behave like the system call: fail on a buffer that is too small, yet
	// leave the entry count in its first word.
	ws_query = fn ? fn : systemQuery;
}

// Charges one address range to user u, page by page. Size and allocation count are added in full;
// the resident figures grow only for pages found in the sample. The page array must already be
// sorted. A zero size returns early, as start + size - 1 would fall before the range.
void memTrackWorkingSetAddRange(uintptr_t start, size_t size, int u, const char *file, int line)
{
	WorkingSetData *d = g_workingset_data;
	if (!d || !size)
		return;
	if (u < 0 || u >= WORKINGSET_MAX_USERS) {
		// Nothing is written past the user table.
		superassert("name_idx < (sizeof(g_workingset_data->users) / sizeof((g_workingset_data->users)[0]))", NULL, 0,
			__FILE__, __LINE__);
		return;
	}
	WorkingSetUser *user = &d->users[u];
	// A slot counts as taken once it has a name or an allocation, so a user with a null name is
	// recognised too. Names are compared by pointer, not by text.
	if (user->filename || user->allocs) {
		if (user->filename != file)
			superassert("user->filename == filename", NULL, 0, __FILE__, __LINE__);
		if (user->linenum != line)
			superassert("user->linenum == linenum", NULL, 0, __FILE__, __LINE__);
	} else {
		user->filename = file;
		user->linenum = line;
	}
	user->allocs++;
	user->bytes += (int32_t)size;
	uint32_t ps = d->pageSize;
	// With 4096-byte pages, start 7936 and size 600 end at byte 8535, so pages 1 and 2 are
	// touched: the first gets 4096 - 3840 = 256 bytes, the last 343 + 1 = 344, together 600.
	uint32_t first = (uint32_t)(start / ps), last = (uint32_t)((start + size - 1) / ps);
	bool counted = false;
	for (uint32_t p = first; p <= last; p++) {
		int32_t bytes;
		if (first == last)
			bytes = (int32_t)size;
		else if (p == first)
			bytes = (int32_t)(ps - start % ps);
		else if (p == last)
			bytes = (int32_t)((start + size - 1) % ps + 1);
		else
			bytes = (int32_t)ps;
		WorkingSetPage *pages = d->pages, *end = pages + d->residentPages;
		WorkingSetPage *hit = std::lower_bound(pages, end, p, [](const WorkingSetPage &a, uint32_t v) { return a.page < v; });
		if (hit != end && hit->page == p && hit->resident) {
			// Only the newest node of the user is compared, which keeps the step cheap for
			// neighbouring blocks. Touching pages 5, 5, 6, 5 in turn makes three nodes, and
			// pagesTouched becomes 3.
			WorkingSetNode *node = user->nodes && user->nodes->page == p ? user->nodes : nullptr;
			if (!node) {
				node = (WorkingSetNode *)linAlloc(ws_alloc, sizeof(WorkingSetNode), 0, 0);
				memset(node, 0, sizeof(*node));
				node->user = u;
				node->page = p;
				node->nextOfPage = hit->nodes;
				hit->nodes = node;
				node->nextOfUser = user->nodes;
				user->nodes = node;
				user->pagesTouched++;
			}
			node->allocs++;
			node->bytes += bytes;
			user->residentBytes += bytes;
			// An allocation spanning several resident pages counts once in residentAllocs.
			if (!counted) {
				user->residentAllocs++;
				counted = true;
			}
		}
		// If last is the highest 32-bit value, p++ would wrap to 0 and the loop would never end.
		if (p == 0xFFFFFFFFu)
			break;
	}
}

// Called by the heap walk for each sound block; the site number serves as the user number. The
// range includes the block's overhead, 14 bytes before the data and 4 after: 100 bytes at address
// 5000 are charged as 118 from 4986.
static void wsHeapBlock(void *userData, void *data, size_t size, const char *file, int line, int siteIndex, void *)
{
	WorkingSetData *d = (WorkingSetData *)userData;
	if (siteIndex > d->highestUser)
		d->highestUser = siteIndex;
	d->heapAllocs++;
	d->heapBytes += (int64_t)size + 18;
	memTrackWorkingSetAddRange((uintptr_t)data - 14, size + 18, siteIndex, file, line);
}

static bool wsQuery(void)
{
	// Two words are too few for a real process, so this call is expected to fail and only deliver
	// the entry count.
	uint32_t probe[2] = {0, 0};
	int bRet = ws_query(probe, sizeof(probe));
	assert(!bRet);
	uint32_t entries = probe[0];
	// The working set can grow between calls, so a failed try takes the new count and repeats. The
	// slack covers small growth: 2000 entries need 8008 bytes and get 12008. The buffer is kept
	// between samples and never shrinks.
	for (int attempt = 0; attempt < 5; attempt++) {
		if (!wsinfo || wsinfo_bytes < 4 * (size_t)entries + 8) {
			wsinfo_bytes = 4 * (size_t)entries + 4008;
			wsinfo = (uint32_t *)memTrackRealloc(wsinfo, wsinfo_bytes, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		}
		assert(wsinfo);
		if (ws_query(wsinfo, (uint32_t)wsinfo_bytes))
			return true;
		entries = wsinfo[0];
	}
	return false;
}

void memTrackUpdateWorkingSet(void)
{
	PERFINFO_AUTO_START("memTrackUpdateWorkingSet");
	memReportEnterCS();
	// The query comes before anything is cleared, so a failure leaves the previous sample
	// printable.
	if (!wsQuery()) {
		printf_timed("Working set query FAILED.\n");
		memReportLeaveCS();
		PERFINFO_AUTO_STOP();
		return;
	}
	if (!g_workingset_data) {
		g_workingset_data = (WorkingSetData *)memTrackCalloc(1, sizeof(WorkingSetData), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		ws_alloc = linAllocCreate(1 << 20, 0, 1);
	} else {
		// Both are cleared together, because the record points into the allocator's memory.
		linAllocClear(ws_alloc);
		memset(g_workingset_data, 0, sizeof(*g_workingset_data));
	}
	WorkingSetData *d = g_workingset_data;
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	d->pageSize = si.dwPageSize;
	d->residentPages = wsinfo[0];
	d->pagesResident = wsinfo[0];
	d->pages = (WorkingSetPage *)linAlloc(ws_alloc, (int)(sizeof(WorkingSetPage) * (d->residentPages ? d->residentPages : 1)), 0, 0);
	for (uint32_t i = 0; i < d->residentPages; i++) {
		d->pages[i].nodes = nullptr;
		// The upper 20 bits of an entry are the page number and the lower 12 are attributes:
		// 0x00401025 gives page 0x401.
		d->pages[i].page = wsinfo[1 + i] >> 12;
		d->pages[i].resident = 1;
	}
	// The binary search in memTrackWorkingSetAddRange depends on this order, so it must precede
	// the heap walk.
	std::sort(d->pages, d->pages + d->residentPages, [](const WorkingSetPage &a, const WorkingSetPage &b) { return a.page < b.page; });
	int walked = 0;
	for (int attempt = 0; attempt < 5 && !walked; attempt++)
		walked = memTrackValidateHeap(nullptr, wsHeapBlock, d, 0, 1);
	// After a failed walk usersListed stays 0, and the printer shows no user rows.
	if (!walked) {
		printf_timed("Walking heap FAILED.\n");
	} else {
		static EnumProcessModulesProc enumModules = (EnumProcessModulesProc)kernelProc("K32EnumProcessModules");
		static GetModuleInformationProc moduleInfo = (GetModuleInformationProc)kernelProc("K32GetModuleInformation");
		HMODULE mods[1024];
		DWORD needed = 0;
		if (enumModules && moduleInfo && enumModules(GetCurrentProcess(), mods, sizeof(mods), &needed)) {
			// The size reported covers all modules, even those that did not fit in the array,
			// hence the cap.
			DWORD n = needed / sizeof(HMODULE);
			if (n > 1024)
				n = 1024;
			for (DWORD i = 0; i < n; i++) {
				char name[MAX_PATH];
				MODULEINFO info;
				if (!GetModuleFileNameA(mods[i], name, sizeof(name)) ||
					!moduleInfo(GetCurrentProcess(), mods[i], &info, sizeof(info)))
					continue;
				// Modules take the numbers above the highest site seen, so they cannot share a
				// slot with a site.
				int u = ++d->highestUser;
				memTrackWorkingSetAddRange((uintptr_t)info.lpBaseOfDll, info.SizeOfImage, u,
					allocAddCaseSensitiveString(name), 0);
				d->modules++;
				d->moduleBytes += info.SizeOfImage;
			}
		}
		// Several sites can share a module, so all sums are zeroed in a pass of their own before
		// any are added.
		for (int s = 0; s < memtrack_names_count; s++) {
			const char *file = memTrackSiteFile(s);
			MemReportModule *m = file ? memReportGetModule(file, 1) : nullptr;
			if (m && m->stats) {
				m->stats->workingSetSize = 0;
				m->stats->workingSetCount = 0;
			}
		}
		// Counts each page once however many users share it, unlike the per-user figure.
		for (uint32_t i = 0; i < d->residentPages; i++)
			if (d->pages[i].nodes)
				d->pagesTouched++;
		MemReportModule *startup = memReportGetModule("StartupSize", 0);
		int next = 0;
		// Drops users with nothing resident and moves the rest down: users 0, 3 and 7 end up at 0,
		// 1 and 2. As next never passes u, no unread entry is overwritten. From here on an index
		// is no longer a site number.
		for (int u = 0; u < WORKINGSET_MAX_USERS; u++) {
			WorkingSetUser *user = &d->users[u];
			if (!user->residentAllocs)
				continue;
			d->listedAllocs += user->allocs;
			d->listedBytes += user->bytes;
			MemReportModule *m = user->filename ? memReportGetModule(user->filename, 0) : nullptr;
			if (!m && (strEndsWith(user->filename, ".exe") || strEndsWith(user->filename, ".dll")))
				m = startup;
			if (m && m->stats) {
				m->stats->workingSetSize += user->residentBytes;
				m->stats->workingSetCount += (int32_t)user->residentAllocs;
			}
			if (next != u) {
				d->users[next] = *user;
				memset(user, 0, sizeof(*user));
			}
			next++;
		}
		d->usersListed = next;
	}
	// Trimmed, so the next sample shows what was touched since this one.
	SetProcessWorkingSetSize(GetCurrentProcess(), (SIZE_T)-1, (SIZE_T)-1);
	memReportLeaveCS();
	PERFINFO_AUTO_STOP();
}

// Orders by resident bytes, then resident allocations, both descending, then by name without case;
// equal names put the higher line first.
static bool wsUserBefore(const WorkingSetUser &a, const WorkingSetUser &b)
{
	if (a.residentBytes != b.residentBytes)
		return a.residentBytes > b.residentBytes;
	if (a.residentAllocs != b.residentAllocs)
		return a.residentAllocs > b.residentAllocs;
	if (a.filename != b.filename) {
		int c = utils_stricmp(a.filename, b.filename);
		if (c)
			return c < 0;
	}
	return a.linenum > b.linenum;
}

void memTrackPrintWorkingSetEx(int limit, int update, const char *search)
{
	// Held from sampling to the last line printed, so no other sample can replace the table
	// meanwhile. memTrackUpdateWorkingSet enters it again, so the lock must be re-entrant.
	memReportEnterCS();
	if (update)
		memTrackUpdateWorkingSet();
	WorkingSetData *d = g_workingset_data;
	if (!d) {
		printf_timed("No working set sample taken yet.\n");
		memReportLeaveCS();
		return;
	}
	std::stable_sort(d->users, d->users + d->usersListed, wsUserBefore);
	char dashes[51];
	memset(dashes, '-', 50);
	dashes[50] = 0;
	printf_timed("%s\n", dashes);
	int top = d->usersListed - 1 < limit ? d->usersListed - 1 : limit;
	// Runs backwards so the largest users come last, nearest the console prompt. The search
	// filters within these rows and does not bring in others.
	for (int i = top; i >= 0; i--) {
		WorkingSetUser *u = &d->users[i];
		const char *file = u->filename ? u->filename : "";
		if (search && search[0] && !strFindNoCase(file, search))
			continue;
		char name[260], lineText[16], resident[64], bytes[64];
		memBudgetFormatName(file, 44, name, sizeof(name));
		if (u->linenum)
			quick_sprintf(lineText, sizeof(lineText), "%-6d", u->linenum);
		else
			strcpy(lineText, "      ");
		// The cast to 32 unsigned bits prints a sum past 2147483647 as a large size instead of a
		// negative number widened to 64 bits.
		formatUnitScaled(unitTableMemory, (uint64_t)(uint32_t)u->residentBytes, resident, sizeof(resident));
		formatUnitScaled(unitTableMemory, (uint64_t)(uint32_t)u->bytes, bytes, sizeof(bytes));
		printf_timed("%44.44s:%s %10s %7I64d  of %10s %7I64d\n", name, lineText, resident, u->residentAllocs, bytes,
			u->allocs);
	}
	printf_timed("%s\n", dashes);
	char a[64], b[64], c[64];
	// Covers the users kept in the table with their full size, resident or not; the last line
	// covers everything walked.
	formatUnitScaled(unitTableMemory, (uint64_t)(uint32_t)d->listedBytes, a, sizeof(a));
	printf_timed("        Total %s tracked in %I64d allocs touching %I64d pages\n", a, d->listedAllocs, d->pagesTouched);
	formatUnitScaled(unitTableMemory, (uint64_t)d->pageSize * (uint64_t)d->pagesResident, b, sizeof(b));
	printf_timed("        Process total %s in %I64d pages\n", b, d->pagesResident);
	formatUnitScaled(unitTableMemory, (uint64_t)d->heapBytes, a, sizeof(a));
	formatUnitScaled(unitTableMemory, (uint64_t)d->moduleBytes, c, sizeof(c));
	printf_timed("        Examined %s in %I64d allocs and %s in %d modules\n", a, d->heapAllocs, c, d->modules);
	memReportLeaveCS();
}

// The two reports without a search text (the alternate handlers when no
// text is given).
void memTrackPrintWorkingSetAll(void)
{
	memTrackPrintWorkingSetEx(50000, 1, nullptr);
}
void memTrackPrintWorkingSetNoUpdateAll(void)
{
	memTrackPrintWorkingSetEx(50000, 0, nullptr);
}

AUTO_COMMAND ACMD_NAME(memTrackPrintWorkingSet) ACMD_ALIAS(mmpws) ACMD_ALTERNATE(memTrackPrintWorkingSetAll)
	ACMD_COMMENT("Prints a summary of the working set of each module since the last query\n");
void memTrackPrintWorkingSet(const char *search)
{
	memTrackPrintWorkingSetEx(50000, 1, search);
}

AUTO_COMMAND ACMD_NAME(memTrackPrintWorkingSetShort) ACMD_ALIAS(mmpwsShort)
	ACMD_COMMENT("Prints a short summary of the working set of each module since the last query\n");
void memTrackPrintWorkingSetShort(void)
{
	memTrackPrintWorkingSetEx(50, 1, nullptr);
}

// Sampling trims the working set, so a second updating report shows just what was touched in
// between. This one rereads the last sample and disturbs nothing.
AUTO_COMMAND ACMD_NAME(memTrackPrintWorkingSetNoUpdate) ACMD_ALIAS(mmpwsnu) ACMD_ALTERNATE(memTrackPrintWorkingSetNoUpdateAll)
	ACMD_COMMENT("Prints a summary of the working set of each module without updating\n");
void memTrackPrintWorkingSetNoUpdate(const char *search)
{
	memTrackPrintWorkingSetEx(50000, 0, search);
}

AUTO_COMMAND ACMD_NAME(memTrackPrintWorkingSetNoUpdateShort) ACMD_ALIAS(mmpwsnuShort)
	ACMD_COMMENT("Prints a short summary of the working set of each module without updating\n");
void memTrackPrintWorkingSetNoUpdateShort(void)
{
	memTrackPrintWorkingSetEx(50, 0, nullptr);
}
