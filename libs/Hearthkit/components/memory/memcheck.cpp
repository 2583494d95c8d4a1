// Heap checks, the global allocation operators and the RAM test.
#include "memcheck.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "filewrapper.h"
#include "memorybudget.h"
#include "memreport.h"
#include "memtrack.h"
#include "memtracklog.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8.h"
#include "winutil.h"

// Sends the program's C++ new and delete to the tracked allocator, and offers tools that validate
// the heaps, write allocation reports, use up address space and test RAM. The operators at the end
// go through mcNew, mcDelete and their aligned twins, which choose between tracked memory and
// plain malloc by two flags: mc_win32_ready, set by an early constructor, and
// memcheck_process_exiting, set when the main thread exits. Malloc blocks carry a marked header,
// so delete can tell them apart whatever the flags say by then. The validators share one running
// flag and one disable switch.
AUTO_MEMBUDGET("EngineMisc");

// ---- start-up and the run-time hooks ------------------------------------------

void memCheckInit(void)
{
	// Lets the set-up run once, even if memCheckInit is called directly as well as through the
	// early-init registration.
	static volatile int32_t guard;
	if (!onceGuardBegin(&guard))
		return;
	memReportInit();
	// The glibc run-time offers no report hook, invalid-parameter handler or
	// memory checkpoint: nothing to install.
	onceGuardEnd(&guard);
}
AUTO_RUN_EARLYINIT(memCheckInit);

// Whether text holds what (ASCII case ignored).
static bool containsNoCase(const char *text, const char *what)
{
	size_t n = strlen(what);
	for (const char *p = text; *p; p++)
		if (!fast_strnicmp(p, what, n))
			return true;
	return false;
}

// Returning 0 leaves the report to the run-time; returning 1 marks it as handled here.
int memCheckCrtReportHook(int reportType, char *message, int *result)
{
	if (reportType == 0)
		return 0;
	printf_timed("\nCRT Error: %s\n", message ? message : "");
	// A run-time report other than a run-time check does not get the
	// handler's bit 0x04 answer; bit 0x80 is dropped either way.
	uint32_t mode = superassertGetMode();
	// For example, mode 0x84 becomes 0x20 for a plain error, but 0x04 when the message contains
	// "Run-Time Check". The new mode stays set after the report.
	if ((mode & 0x04) && !containsNoCase(message ? message : "", "Run-Time Check"))
		mode = (mode & ~(0x80u | 0x04u)) | 0x20u;
	else
		mode &= ~0x80u;
	superassertSetMode(mode);
	superassert("!\"CRT Error\"", message ? message : "", 0, __FILE__, __LINE__);
	if (result)
		*result = 1;
	return 1;
}

void memCheckInvalidParameterHandler(const wchar_t *expression, const wchar_t *function, const wchar_t *file,
	unsigned int line, uintptr_t reserved)
{
	(void)reserved;
	// The buffers start empty, so a null argument prints as empty text instead of being converted.
	char expr[2048] = "", func[1024] = "", path[260] = "";
	if (expression)
		WideToUTF8StrConvert(expression, expr, sizeof(expr));
	if (function)
		WideToUTF8StrConvert(function, func, sizeof(func));
	if (file)
		WideToUTF8StrConvert(file, path, sizeof(path));
	superassertf("0", "CRT Invalid Paramater in function %s  (%s %d): %s", 0, __FILE__, __LINE__, func, path, (int)line,
		expr);
}

// ---- heap validation --------------------------------------------------------------

int heap_validate_all_disabled;
// 1 while a validation is in progress, otherwise 0; changed only by interlocked calls.
static volatile LONG heap_validate_running;
static int heap_validate_periodic_count;

AUTO_COMMAND ACMD_NAME(disableHeapValidateAll) ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_HIDDEN ACMD_CATEGORY(debug);
void disableHeapValidateAll(int value)
{
	heap_validate_all_disabled = value;
}

int heapValidate(void *heap, unsigned long flags, const void *pointer)
{
	return HeapValidate((HANDLE)heap, (DWORD)flags, pointer);
}

static int (*heap_validate_fn)(void *, unsigned long, const void *) = heapValidate;

// Checks: the process-heap validation (null: the system call).
extern "C" void memCheckSetHeapValidateForTest(int (*fn)(void *, unsigned long, const void *))
{
	heap_validate_fn = fn ? fn : heapValidate;
}

// Returns 0 so that the caller can print the message and clear its ok flag in one statement.
static int heapFailed(const char *message)
{
	printfDebugOrConsole("%s", message);
	return 0;
}

// True means that this call found nothing broken. That includes calls that checked nothing,
// because validation is disabled or another one is still running.
bool heapValidateAllReturn(void)
{
	if (heap_validate_all_disabled)
		return true;
	// One validation at a time; a call meanwhile finds nothing broken itself.
	if (InterlockedCompareExchange(&heap_validate_running, 1, 0) != 0)
		return true;
	PERFINFO_AUTO_START("heapValidateAllReturn");
	int ok = 1;
	// "_CrtCheckMemory()" and "heapValidate(_crtheap, 0, NULL)": the glibc
	// run-time has neither a debug-heap check nor a heap of its own here.
	PERFINFO_AUTO_START("(heap_valid = heapValidate(GetProcessHeap(), 0, NULL))");
	int heap_valid = heap_validate_fn(GetProcessHeap(), 0, NULL);
	PERFINFO_AUTO_STOP();
	if (!heap_valid)
		ok = heapFailed("Heap validation failed on (heap_valid = heapValidate(GetProcessHeap(), 0, NULL))\r\n");
	// The tracked blocks are checked only after the process heap has passed, so their check does
	// not run over a heap already known to be broken.
	if (heap_valid) {
		PERFINFO_AUTO_START("memTrackValidateHeap()");
		int tracked = memTrackValidateHeap(nullptr, nullptr, nullptr, 3, 1);
		PERFINFO_AUTO_STOP();
		if (!tracked)
			ok = heapFailed("Heap validation failed on memTrackValidateHeap()\r\n");
	}
	// Every path after the claim must come through here. A return in between would leave the flag
	// at 1, and all later calls would report success without checking.
	InterlockedExchange(&heap_validate_running, 0);
	PERFINFO_AUTO_STOP();
	return ok != 0;
}

void heapValidateAll(void)
{
	if (!heapValidateAllReturn())
		superassert("heapValidateAllReturn()", NULL, 0, __FILE__, __LINE__);
}

AUTO_COMMAND ACMD_NAME(HeapValidateAll) ACMD_COMMENT("Validates all process heaps and small alloc memory pools\n") ACMD_CATEGORY(debug);
int HeapValidateAllCmd(void)
{
	return heapValidateAllReturn() ? 1 : 0;
}

// Validates on the n-th call: with n = 100, 99 calls return true at once and the next one checks.
// The count is shared by all callers, and n of 1 or less checks each time.
bool heapValidateAllPeriodic(int n)
{
	if (++heap_validate_periodic_count < n)
		return true;
	bool ok = heapValidateAllReturn();
	// After a failure the count is kept, so the very next call validates again instead of waiting
	// for another n calls.
	if (ok)
		heap_validate_periodic_count = 0;
	return ok;
}

// ---- reports to files ---------------------------------------------------------------

// Never follows a link or reparse point planted at the path ("c:\\memlog.txt"
// is a fixed one).
static void writeWholeFile(const char *filename, const char *text, size_t len)
{
	HANDLE h = (HANDLE)memReportOpenDumpFile(filename);
	// If the file can't be opened the report is dropped without a message.
	if (!h)
		return;
	DWORD put;
	WriteFile(h, text, (DWORD)len, &put, NULL);
	CloseHandle(h);
}

// The list is produced separately for each target: first straight to the console if asked, then
// into a growing string that is written to the file in one go and freed.
void memlogWriteAllocReport(const char *filename, int alsoPrint)
{
	if (alsoPrint)
		memTrackPrintList(memReportPrintToConsole, nullptr, nullptr, 0, 0);
	char *text = nullptr;
	memTrackPrintList(memReportPrintToEString, &text, nullptr, 0, 0);
	writeWholeFile(filename, text ? text : "", estrLength(&text));
	estrDestroy(&text);
}

AUTO_COMMAND ACMD_NAME(MemlogDump) ACMD_COMMENT("Print out allocation statistics to c:\\memlog.txt, and small allocs to c:\\memlogSA.txt\n") ACMD_CATEGORY(profile);
void MemlogDump(void)
{
	memlogWriteAllocReport("c:\\memlog.txt", 1);
}

AUTO_COMMAND ACMD_NAME(MemlogDumpFile) ACMD_CATEGORY(profile);
void MemlogDumpFile(const char *filename)
{
	memlogWriteAllocReport(filename, 1);
}

AUTO_COMMAND ACMD_NAME(MemlogDumpFileOnly) ACMD_CATEGORY(profile);
void MemlogDumpFileOnly(const char *filename)
{
	memlogWriteAllocReport(filename, 0);
}

// Walks a system heap and returns the start address of its highest entry, or null if there was
// none. quiet drops only the line per entry; the totals are still printed. Without a filename, or
// if the file can't be opened, the walk goes on without a file.
void *dumpSystemHeap(void *heap, int quiet, const char *filename)
{
	FileWrapper *f = nullptr;
	if (filename) {
		f = x_fopen(filename, "wt");
		if (f)
			x_fprintf(f, "DataSize, OverHead,  Address,   Region,    Flags\n");
	}
	intptr_t count = 0, bytes = 0, overhead = 0, regions = 0, uncommitted = 0, maxUncommitted = 0, busy = 0, other = 0;
	uintptr_t highest = 0;
	PROCESS_HEAP_ENTRY e;
	// A null lpData makes HeapWalk start at the first entry; each later call continues from what
	// the previous one left in e.
	e.lpData = NULL;
	// Keeps other threads from changing the heap between two steps of the walk.
	HeapLock((HANDLE)heap);
	while (HeapWalk((HANDLE)heap, &e)) {
		// Counts each entry the walk reports, region headers and uncommitted ranges included.
		count++;
		bytes += (intptr_t)e.cbData;
		overhead += e.cbOverhead;
		if (!quiet)
			printf_timed("Heap entry: %8d bytes, %8d overhead at %8Ix\n", (int)e.cbData, (int)e.cbOverhead,
				(uintptr_t)e.lpData);
		if (f)
			x_fprintf(f, "%8d, %8d, %8Id, %8d, %8x\n", (int)e.cbData, (int)e.cbOverhead, (intptr_t)e.lpData,
				(int)e.iRegionIndex, (unsigned)e.wFlags);
		if (e.wFlags & PROCESS_HEAP_REGION)
			regions++;
		if (e.wFlags & PROCESS_HEAP_UNCOMMITTED_RANGE) {
			intptr_t n = (intptr_t)e.cbData + e.cbOverhead;
			uncommitted += n;
			if (n > maxUncommitted)
				maxUncommitted = n;
		}
		if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY)
			busy += (intptr_t)e.cbData + e.cbOverhead;
		if (e.wFlags & (0x10 | 0x20))
			other++;
		if ((uintptr_t)e.lpData > highest)
			highest = (uintptr_t)e.lpData;
	}
	HeapUnlock((HANDLE)heap);
	if (f)
		x_fclose(f);
	printf_timed("Total: %Id allocations, %Id bytes, %Id overhead, max address: %p, max uncommited: %Id\n", count,
		bytes, overhead, (void *)highest, maxUncommitted);
	printf_timed("   Num regions: %Id, total uncommited: %Id, total busy (alloced): %Id, num other: %Id\n", regions,
		uncommitted, busy, other);
	return (void *)highest;
}

// ---- address-space squeeze --------------------------------------------------------

// The free regions (bases aligned up to the granularity): their total, and
// the last (highest) one.
static uint64_t freeRegions(void **lastBase, size_t *lastSize)
{
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	uintptr_t gran = si.dwAllocationGranularity;
	uint64_t total = 0;
	*lastBase = nullptr;
	*lastSize = 0;
	char *addr = (char *)si.lpMinimumApplicationAddress;
	// No region has this base, so the first pass can't be mistaken for a repeat.
	void *prev = (void *)(intptr_t)-1;
	MEMORY_BASIC_INFORMATION mbi;
	while (VirtualQuery(addr, &mbi, sizeof(mbi)) == sizeof(mbi)) {
		if (mbi.BaseAddress == prev)
			break;
		prev = mbi.BaseAddress;
		if (mbi.State == MEM_FREE) {
			uintptr_t base = (uintptr_t)mbi.BaseAddress;
			// Only the part from the next granule boundary on can be reserved. With 64 KB
			// granules, a free region at 0x11000 of 0x20000 bytes counts as 0x11000 bytes from
			// 0x20000, and one of 0x8000 bytes counts as nothing.
			uintptr_t aligned = (base + gran - 1) & ~(gran - 1);
			size_t size = mbi.RegionSize;
			if (aligned - base < size) {
				size -= aligned - base;
				total += size;
				*lastBase = (void *)aligned;
				*lastSize = size;
			}
		}
		char *next = (char *)mbi.BaseAddress + mbi.RegionSize;
		// Stops when the end of the last region wraps round past the top of the address space.
		if (next <= addr)
			break;
		addr = next;
	}
	return total;
}

uint64_t memCheckFreeAddressSpace(void)
{
	void *base;
	size_t size;
	return freeRegions(&base, &size);
}

// Reserves address space from the top down until at most mb megabytes are free, so that low-memory
// behaviour can be tried out. The ranges are reserved without being committed and are not released
// again. Zero or a negative mb aims at leaving nothing free.
AUTO_COMMAND ACMD_NAME(setFreeVirtualMemory) ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void setFreeVirtualMemory(int mb)
{
	uint64_t target = mb > 0 ? (uint64_t)mb * 1048576u : 0;
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	uint64_t gran = si.dwAllocationGranularity;
	for (int round = 0; round < 100000; round++) {
		void *base;
		size_t size;
		// The map is read again each round, because the last reservation changed it and other
		// threads may have done so too.
		uint64_t total = freeRegions(&base, &size);
		if (total <= target || !base)
			return;
		uint64_t excess = total - target;
		char *want;
		size_t len;
		// With 100 MB free and a target of 64, the excess is 36 MB: a last region of 20 MB is
		// taken whole, and the next round looks for the remaining 16 MB below it.
		if (excess > size) {
			want = (char *)base;
			len = size;
		} else {
			// Whole granules: a reservation lands only on a granule boundary.
			excess = (excess + gran - 1) & ~(gran - 1);
			if (excess > size)
				excess = size;
			want = (char *)base + size - excess;
			len = (size_t)excess;
		}
		void *got = VirtualAlloc(want, len, MEM_RESERVE, PAGE_NOACCESS);
		// Covers a failed reservation as well as one that landed elsewhere. What earlier rounds
		// reserved stays reserved.
		if (got != want) {
			printf_timed("Memory allocation failed!\n");
			return;
		}
	}
}

// ---- RAM test ---------------------------------------------------------------------

static const uint32_t ram_patterns[12] = {0xAAAAAAAA, 0xCCCCCCCC, 0xF0F0F0F0, 0xFF00FF00, 0xFFFF0000, 0x00000000,
	0xFFFFFFFF, 0x0000FFFF, 0x00FF00FF, 0x0F0F0F0F, 0x33333333, 0x55555555};

// Checks: a read of a word (null: the memory itself).
static uint32_t (*ram_read)(volatile uint32_t *);
extern "C" void memCheckSetRamReadForTest(uint32_t (*fn)(volatile uint32_t *))
{
	ram_read = fn;
}

// Returns 1 or 0 so that callers can gather results with &= and still have each bad word printed.
static int ramCheck(volatile uint32_t *w, size_t i, uint32_t expected)
{
	uint32_t got = ram_read ? ram_read(w + i) : w[i];
	if (got == expected)
		return 1;
	printf_timed("Memory error @%p : wrote %x read %x\n", (void *)(w + i), expected, got);
	return 0;
}

// Overwrites the buffer and returns 0 if all words read back correctly, -1 if the first word fails
// the pattern test, -2 for a failed fill, and -3 for a failed bit, index or inverted-index pass. A
// stage finishes before its result is judged, so all its errors are printed. Bytes after the last
// whole word are not tested, and the volatile pointer keeps the compiler from dropping the reads.
int memTestRange(void *buffer, size_t bytes)
{
	volatile uint32_t *w = (volatile uint32_t *)buffer;
	size_t n = bytes / 4;
	int ok = 1;
	// This stage writes two words, so it needs at least 8 bytes.
	if (bytes >= 8) {
		for (int k = 0; k < 12; k++) {
			w[0] = ram_patterns[k];
			// Puts a different value on the data lines between write and read, so the read can't
			// just pick up what the first write left there.
			w[1] = 0x01234567;
			ok &= ramCheck(w, 0, ram_patterns[k]);
		}
		if (!ok)
			return -1;
	}
	static const uint32_t fills[4] = {0x00000000, 0xFFFFFFFF, 0x55555555, 0xAAAAAAAA};
	for (int k = 0; k < 4; k++) {
		for (size_t i = 0; i < n; i++)
			w[i] = fills[k];
		for (size_t i = 0; i < n; i++)
			ok &= ramCheck(w, i, fills[k]);
	}
	if (!ok)
		return -2;
	// Moves a single set bit through the word positions: word 0 holds 1, word 31 holds 0x80000000
	// and word 32 starts again at 1.
	for (size_t i = 0; i < n; i++)
		w[i] = 1u << (i & 31);
	for (size_t i = 0; i < n; i++)
		ok &= ramCheck(w, i, 1u << (i & 31));
	if (!ok)
		return -3;
	// With its own index in each word, two addresses that reach the same cell show up: if words 0
	// and 1024 were one cell, word 0 would read back 1024.
	for (size_t i = 0; i < n; i++)
		w[i] = (uint32_t)i;
	for (size_t i = 0; i < n; i++)
		ok &= ramCheck(w, i, (uint32_t)i);
	if (!ok)
		return -3;
	// The inverted index repeats the address check with each bit in the opposite state.
	for (size_t i = 0; i < n; i++)
		w[i] = ~(uint32_t)i;
	for (size_t i = 0; i < n; i++)
		ok &= ramCheck(w, i, ~(uint32_t)i);
	return ok ? 0 : -3;
}

// ---- global allocation operators ---------------------------------------------------

void *memcheck_pre_hook_block;
// Number of allocations made while no malloc hook was installed; it stops at 0x7FFFFFFF instead of
// overflowing.
int memcheck_pre_hook_count;
volatile int memcheck_process_exiting;

static const char unknown_cpp[] = "Unknown C++";
static const char unknown_cpp_array[] = "Unknown C++[]";

// The main thread's fiber-local value is released when it begins to exit,
// before the static destructors run (by then Wine has torn down).
static void WINAPI mcMainThreadExit(void *)
{
	memcheck_process_exiting = 1;
}

// Shared libraries' constructors run while the program is being loaded,
// before its Win32 imports are bound: their blocks come from the C run-time
// behind a small header until this module's constructors run (first of all,
// priority 101). The header also marks blocks made after exit began.
static volatile int mc_win32_ready;

__attribute__((constructor(101))) static void mcWin32Ready(void)
{
	mc_win32_ready = 1;
	DWORD slot = FlsAlloc(mcMainThreadExit);
	// The callback runs only for a slot with a non-null value, so the 1 serves just to arm it.
	// Without a free slot the exit flag is never set.
	if (slot != FLS_OUT_OF_INDEXES)
		FlsSetValue(slot, (void *)1);
}

// 8 bytes in front of the data: the run-time block, then 0xEA 0x71 0xB1 and
// 0xE1 where a tracked block has its guard byte (0xF5 to 0xF7).
#define MC_RT_GUARD 0xE1

// align must be zero or a power of two. With raw at 0x1000 and align 16, the data starts at 0x1010
// and the header at 0x1008; the extra align + 8 bytes cover the largest possible shift.
static void *mcRuntimeNew(size_t size, size_t align)
{
	if (align < 8)
		align = 8;
	uint8_t *raw = (uint8_t *)malloc(size + align + 8);
	if (!raw)
		return nullptr;
	uint8_t *p = (uint8_t *)(((uintptr_t)raw + 8 + align - 1) & ~(uintptr_t)(align - 1));
	// The pointer must fit in the four bytes from p - 8 to p - 5, since the marks fill the rest;
	// the layout depends on 32-bit pointers.
	memcpy(p - 8, &raw, sizeof(raw));
	p[-4] = 0xEA;
	p[-3] = 0x71;
	p[-2] = 0xB1;
	p[-1] = MC_RT_GUARD;
	return p;
}

// Frees the block and returns true only if all four marks are there. It reads the bytes just in
// front of data, so data must be the start of a block from one of the allocators here, and not
// null.
static bool mcRuntimeFree(void *data)
{
	uint8_t *p = (uint8_t *)data;
	if (p[-1] != MC_RT_GUARD || p[-2] != 0xB1 || p[-3] != 0x71 || p[-4] != 0xEA)
		return false;
	void *raw;
	memcpy(&raw, p - 8, sizeof(raw));
	free(raw);
	return true;
}

static inline void mcAfterAlloc(void *p)
{
	// Hooks here come and go at any time (allocation observers), not once at
	// start-up: "pre_hook_count<=1" would fail on every block made under a
	// hook, so the count is kept but not asserted.
	if (!memTrackHasMallocHook()) {
		memcheck_pre_hook_block = p;
		if (memcheck_pre_hook_count < 0x7FFFFFFF)
			memcheck_pre_hook_count++;
	}
}

static void *mcNew(size_t size, int blockType, const char *file, int line, bool nothrow)
{
	// Outside the span in which the tracked allocator can be used, memory comes from malloc and is
	// not tracked.
	if (!mc_win32_ready || memcheck_process_exiting)
		return mcRuntimeNew(size, 0);
	void *p = memTrackMalloc(size, blockType, file, line);
	// Callers of the ordinary form don't test for null, so failure ends the program here; abort
	// covers a FatalErrorf that returns. The nothrow form hands the null back.
	if (!p && !nothrow) {
		FatalErrorf("(%s:%d) failed to allocate %I64u bytes", file, line, (uint64_t)size);
		abort();
	}
	mcAfterAlloc(p);
	return p;
}

static void mcDelete(void *p)
{
	// The order matters: the null test comes before the header is read, and malloc blocks are
	// still freed during exit. Tracked blocks are then left alone, as their allocator may no
	// longer work.
	if (!p || mcRuntimeFree(p) || memcheck_process_exiting)
		return;
	// While a hook is installed, the block last recorded without one is kept instead of freed.
	if (memTrackHasMallocHook() && p == memcheck_pre_hook_block)
		return;
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
}

// Alignments above the allocator's 128: the block's own address sits in
// front of the aligned data.
static void *mcNewAligned(size_t size, std::align_val_t al, const char *file, bool nothrow)
{
	size_t a = (size_t)al;
	if (!mc_win32_ready || memcheck_process_exiting)
		return mcRuntimeNew(size, a);
	void *p;
	if (a <= 128) {
		p = memTrackAlignedMalloc(size, a, file, 0);
	} else {
		// Room for the worst shift plus the saved pointer. With a = 256 and raw at 0x1010, the
		// data starts at 0x1100 and raw is stored at 0x10FC.
		char *raw = (char *)memTrackMalloc(size + a + sizeof(void *), MEMTRACK_BLOCK_ORDINARY, file, 0);
		if (!raw) {
			p = nullptr;
		} else {
			char *aligned = (char *)(((uintptr_t)raw + sizeof(void *) + a - 1) & ~(uintptr_t)(a - 1));
			((void **)aligned)[-1] = raw;
			p = aligned;
		}
	}
	if (!p && !nothrow) {
		FatalErrorf("(%s:%d) failed to allocate %I64u bytes", file, 0, (uint64_t)size);
		abort();
	}
	mcAfterAlloc(p);
	return p;
}

static void mcDeleteAligned(void *p, std::align_val_t al)
{
	if (!p || mcRuntimeFree(p) || memcheck_process_exiting)
		return;
	if (memTrackHasMallocHook() && p == memcheck_pre_hook_block)
		return;
	// Must split at the same 128 as mcNewAligned. Above it, p lies inside the tracked block, and
	// the address to free is the one saved in front of p.
	if ((size_t)al <= 128)
		memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	else
		memTrackFree(((void **)p)[-1], MEMTRACK_BLOCK_ORDINARY);
}

// clang-format off
void *operator new(size_t size) { return mcNew(size, MEMTRACK_BLOCK_ORDINARY, unknown_cpp, 0, false); }
void *operator new[](size_t size) { return mcNew(size, MEMTRACK_BLOCK_ORDINARY, unknown_cpp_array, 0, false); }
// The nothrow forms are noexcept and return null on failure, so the caller has to test the result.
void *operator new(size_t size, const std::nothrow_t &) noexcept { return mcNew(size, MEMTRACK_BLOCK_ORDINARY, unknown_cpp, 0, true); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return mcNew(size, MEMTRACK_BLOCK_ORDINARY, unknown_cpp_array, 0, true); }
void *operator new(size_t size, std::align_val_t al) { return mcNewAligned(size, al, unknown_cpp, false); }
void *operator new[](size_t size, std::align_val_t al) { return mcNewAligned(size, al, unknown_cpp_array, false); }
void *operator new(size_t size, std::align_val_t al, const std::nothrow_t &) noexcept { return mcNewAligned(size, al, unknown_cpp, true); }
void *operator new[](size_t size, std::align_val_t al, const std::nothrow_t &) noexcept { return mcNewAligned(size, al, unknown_cpp_array, true); }
// These forms take the block type and call site from the caller, so the tracker can book the block
// under its real source line.
void *operator new(size_t size, int blockType, const char *file, int line) { return mcNew(size, blockType, file, line, false); }
void *operator new[](size_t size, int blockType, const char *file, int line) { return mcNew(size, blockType, file, line, false); }

void operator delete(void *p) noexcept { mcDelete(p); }
void operator delete[](void *p) noexcept { mcDelete(p); }
// The size is not needed, since the block is found from its pointer alone.
void operator delete(void *p, size_t) noexcept { mcDelete(p); }
void operator delete[](void *p, size_t) noexcept { mcDelete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { mcDelete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { mcDelete(p); }
void operator delete(void *p, std::align_val_t al) noexcept { mcDeleteAligned(p, al); }
void operator delete[](void *p, std::align_val_t al) noexcept { mcDeleteAligned(p, al); }
void operator delete(void *p, size_t, std::align_val_t al) noexcept { mcDeleteAligned(p, al); }
void operator delete[](void *p, size_t, std::align_val_t al) noexcept { mcDeleteAligned(p, al); }
void operator delete(void *p, std::align_val_t al, const std::nothrow_t &) noexcept { mcDeleteAligned(p, al); }
void operator delete[](void *p, std::align_val_t al, const std::nothrow_t &) noexcept { mcDeleteAligned(p, al); }
// Matches the new that takes a call site: the language calls it with the same extra arguments when
// a constructor throws, and without it the block would leak.
void operator delete(void *p, int, const char *, int) noexcept { mcDelete(p); }
void operator delete[](void *p, int, const char *, int) noexcept { mcDelete(p); }
// clang-format on
