// Heap validation and heap-health figures (see memtracklog.h).
#include <windows.h>
#include <wine/exception.h>
#include <string.h>

#include "memtracklog.h"
#include "memtracklog_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "logging.h"
#include "memtrack.h"
#include "osutil.h"
#include "superassert.h"
#include "sysutil2.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winutil.h"

// Checks heaps entry by entry and samples how well they serve allocations. memTrackValidateHeap
// raises the allocator's walk flag, takes the walk lock and lets mlWalk fill this shared record,
// which the next walk overwrites; a callback can receive each sound block on the way. Separately,
// memTrackLogStart registers two timed callbacks. heapHealthCallback times a test allocation per
// heap, feeds the time to the slow-allocation counters and logs it with the free-block and
// internal figures; memOpsCallback logs the allocator's operation counters.
MemTrackHeapCheckResults memtrack_heap_check;

// Tested at each run of heapHealthCallback, so a change takes effect at the next run;
// memOpsCallback does not look at it.
uint8_t DisableMemTrackLogHealth;
AUTO_CMD_INT(DisableMemTrackLogHealth, DisableMemTrackLogHealth) ACMD_COMMENT("Emergency option to disable health logging, if it causes some sort of problem.\n") ACMD_FLAGS(0x2) ACMD_CATEGORY(debug);
uint8_t AllocationTimeAlertEnabled;
AUTO_CMD_INT(AllocationTimeAlertEnabled, AllocationTimeAlertEnabled);
// In seconds, for one allocation and its free together: 0.01 is 10 milliseconds.
float AllocationTimeAlertThreshold = 0.01f;
AUTO_CMD_FLOAT(AllocationTimeAlertThreshold, AllocationTimeAlertThreshold);
uint32_t AllocationTimeAlertCriticalThreshold = 10;
AUTO_CMD_INT(AllocationTimeAlertCriticalThreshold, AllocationTimeAlertCriticalThreshold);
uint8_t DebugForceSlowAllocation;
AUTO_CMD_INT(DebugForceSlowAllocation, DebugForceSlowAllocation) ACMD_COMMENT("This forces the slow allocation check to think the allocation was slow. It does not actually make anything happen slowly.\n") ACMD_FLAGS(0x2) ACMD_CATEGORY(debug);

// Length of the current run of slow measurements, by block type; one fast measurement puts the
// entry back to 0.
static uint32_t slow_counts[VELDANE_END_HEAP];

// One HeapWalk step under an exception guard: 1 entry, 0 end, -1 crashed.
static int mlWalkStep(HANDLE heap, PROCESS_HEAP_ENTRY *entry)
{
	// Volatile because it is written inside the guarded block and read after a fault has jumped
	// out of it; a copy kept in a register could be lost.
	volatile int result = 0;
	__TRY
	{
		result = HeapWalk(heap, entry) ? 1 : 0;
	}
	__EXCEPT_ALL
	{
		result = -1;
	}
	__ENDTRY
	return result;
}

// One walk; returns the number of errors.
static int mlWalk(HANDLE heap, MemTrackValidateCallback callback, void *userData, int checkGuards, uint64_t limit)
{
	// The walks field is not reset here: memTrackValidateHeap sets it after the last try.
	MemTrackHeapCheckResults *r = &memtrack_heap_check;
	r->lastEntry = nullptr;
	r->untracked = 0;
	r->badBlock = nullptr;
	r->walkCrashed = 0;
	r->walkLooped = 0;
	r->small = 0;
	r->large = 0;
	int errors = 0, firstBusy = 1;
	uint64_t entries = 0;
	PROCESS_HEAP_ENTRY entry;
	// HeapWalk starts at the first entry when lpData is null and finds the next one from the same
	// structure, so it is cleared once and must not be altered in the loop.
	memset(&entry, 0, sizeof(entry));
	for (;;) {
		int step = mlWalkStep(heap, &entry);
		if (step < 0) {
			printfDebugOrConsole("memTrackValidateHeap: HeapWalk crashed\n");
			errors++;
			r->walkCrashed = 1;
			break;
		}
		if (!step)
			break;
		if (++entries > limit) {
			printfDebugOrConsole("memTrackValidateHeap: Infinite loop walking heap, last walked was %p\n", entry.lpData);
			errors++;
			r->walkLooped = 1;
			break;
		}
		r->lastEntry = entry.lpData;
		// Compared for equality, not by bit, so free ranges, regions and busy entries with other
		// flags are passed over. They still count towards the limit.
		if (entry.wFlags != PROCESS_HEAP_ENTRY_BUSY && entry.wFlags != (PROCESS_HEAP_ENTRY_BUSY | PROCESS_HEAP_ENTRY_DDESHARE))
			continue;
		if (firstBusy) {
			firstBusy = 0;
			continue;
		}
		if (!checkGuards)
			continue;
		uint8_t *d = (uint8_t *)entry.lpData;
		size_t L = entry.cbData;
		MemTrackBlockHeader *mem;
		size_t size;
		uint32_t w = 0;
		if (L >= 4)
			memcpy(&w, d, 4);
		// Tells the two header forms apart. The large form starts with a 4-byte size; the small
		// form has a one-byte size, and its header pointer is set back 4 bytes so the same struct
		// fields line up. A one-byte size reaches 255 at most, and 255 + 6 = 261 is the least
		// length tried as large. L = 300 with first word 280 is large, size 280; L = 40 with first
		// byte 30 is small and needs 36 bytes.
		if (L >= 261 && (w == 0 || (w >= 255 && w < L))) {
			mem = (MemTrackBlockHeader *)d;
			size = w;
		} else {
			mem = (MemTrackBlockHeader *)(d - 4);
			size = L ? d[0] : 0;
		}
		// The header and trailer must lie inside the entry before any of
		// them is read.
		if (size + 6 > L || mem->guardband != MEMTRACK_GUARD_MAIN) {
			// Not an error: the entry is counted and the walk goes on.
			r->untracked++;
			continue;
		}
		uint16_t trailer;
		memcpy(&trailer, mem->data + size, 2);
		if (trailer != MEMTRACK_TRAILER) {
			printfDebugOrConsole("memTrackValidateHeap: Bad end guardband on allocation at %p, size %Iu\n", (void *)mem, size);
			// The walk ends at the first bad trailer, so small and large then cover just the
			// blocks before it.
			errors++;
			r->badBlock = mem;
			break;
		}
		if (size < 256)
			r->small++;
		else
			r->large++;
		if (callback) {
			// The site number is split over two header bytes: high 1 and low 4 give 260.
			int site = (mem->site_hi << 8) | mem->site_lo;
			void *report = nullptr;
			const char *file = memTrackSiteFile(site);
			if (file) {
				uint32_t nameIndex = memTrackSiteNameIndex(memtrack_names[site]);
				report = memtrack_filenames[nameIndex].report;
			}
			callback(userData, mem->data, size, file, memTrackSiteLineOf(site), site, report);
		}
	}
	return errors;
}

int memTrackValidateHeap(void *heap, MemTrackValidateCallback callback, void *userData, int retry_count, int checkGuards)
{
	// Allows one entry per 8 bytes of page-file usage, so 80,000,000 bytes allow 10,000,000
	// entries; a walk that yields more is taken to be going in circles.
	uint64_t limit = getProcessPageFileUsage() / 8;
	if (!heap)
		heap = memtrack_main_heap;
	assert(retry_count >= 0);
	// A retry would hand the same blocks to the callback again.
	assert(!callback || retry_count == 0);
	if (retry_count < 0)
		retry_count = 0;
	if (!heap)
		return 0;
	// The flag goes up before HeapValidate and must come down on both ways out. When HeapValidate
	// fails no walk is made, and memtrack_heap_check still describes the previous check.
	InterlockedExchange(&memtrack_heap_walk, 1);
	if (!HeapValidate((HANDLE)heap, 0, NULL)) {
		InterlockedExchange(&memtrack_heap_walk, 0);
		return 0;
	}
	EnterCriticalSection((CRITICAL_SECTION *)memtrack_heap_walk_lock);
	int errors, walks = 0;
	for (;;) {
		errors = mlWalk((HANDLE)heap, callback, userData, checkGuards, limit);
		walks++;
		// A retry_count of 3 allows up to four walks; the first one without errors ends the loop
		// and decides the result.
		if (!errors || retry_count <= 0)
			break;
		retry_count--;
	}
	memtrack_heap_check.walks = walks;
	LeaveCriticalSection((CRITICAL_SECTION *)memtrack_heap_walk_lock);
	InterlockedExchange(&memtrack_heap_walk, 0);
	// Excuses only a crash without a bad trailer, and only with the low-fragmentation heap before
	// Vista; a looping walk still fails.
	if (errors && !memtrack_heap_check.badBlock && memtrack_heap_check.walkCrashed && memtrack_lfh_enabled && !osIsVistaOrLater()) {
		printfDebugOrConsole("memTrackValidateHeap: HeapWalk crashed, but we're using the LFH on XP, ignoring this and pretending the heap is fine.\n");
		return 1;
	}
	return errors == 0;
}

int memTrackValidateAllHeaps(void)
{
	// Both checks run even when the first fails. Guard bytes are checked in the main heap alone;
	// the tracker's heap is just walked.
	int main = memTrackValidateHeap(memtrack_main_heap, nullptr, nullptr, 3, 1);
	int tracker = memTrackValidateHeap(memtrack_tracker_heap, nullptr, nullptr, 3, 0);
	return main && tracker;
}

// Types outside the special range, 0 included, mean the main heap. The result can be null, so
// callers test it.
static void *mlHeapOf(int blockType)
{
	if (blockType >= MEMTRACK_HEAP_CONTAINER && blockType < VELDANE_END_HEAP)
		return memtrack_special_heaps[blockType];
	return memtrack_main_heap;
}

size_t memTrackGetInternalLargestFreeBlockSize(int blockType)
{
	PERFINFO_AUTO_START("memTrackGetInternalLargestFreeBlockSize");
	void *heap = mlHeapOf(blockType);
	// HeapCompact also merges adjacent free blocks, so this is work done on the heap and not a
	// pure query. A missing heap gives 0, as does a failed call.
	size_t largest = heap ? HeapCompact((HANDLE)heap, 0) : 0;
	PERFINFO_AUTO_STOP();
	return largest;
}

int memTrackGetSegmentCount(int blockType)
{
	(void)blockType;
	return -5;
}

int memTrackGetWin7InternalHeapData(int blockType, HeapCounters *countersOut)
{
	if (!countersOut) {
		assert(countersOut);
		return 0;
	}
	PERFINFO_AUTO_START("memTrackGetWin7InternalHeapData");
	uint8_t *heap = (uint8_t *)mlHeapOf(blockType);
	if (!heap || !HeapLock((HANDLE)heap)) {
		PERFINFO_AUTO_STOP();
		return 0;
	}
	volatile int ok = 0;
	__TRY
	{
		uint32_t signature;
		memcpy(&signature, heap + 16, 4);
		if (signature == 0xFFEEFFEE) {
			// 112 bytes fill words 0 to 27 (28 x 4). Word 28 lies behind two pointers and stays 0
			// if either is null.
			memcpy(countersOut->words, heap + 392, 112);
			countersOut->words[28] = 0;
			uint8_t *p1 = *(uint8_t **)(heap + 320);
			uint8_t *p2 = p1 ? *(uint8_t **)p1 : nullptr;
			if (p1 && p2)
				memcpy(&countersOut->words[28], p2 + 16, 4);
			// Set last, so a fault while copying returns 0, though words copied before it remain
			// in countersOut.
			ok = 1;
		}
	}
	__EXCEPT_ALL
	{
		ok = 0;
	}
	__ENDTRY
	HeapUnlock((HANDLE)heap);
	PERFINFO_AUTO_STOP();
	return ok;
}

void memTrackSlowAllocationCheck(int blockType, float seconds)
{
	if (!AllocationTimeAlertEnabled || blockType < 0 || blockType >= VELDANE_END_HEAP)
		return;
	if (seconds > AllocationTimeAlertThreshold || DebugForceSlowAllocation)
		slow_counts[blockType]++;
	else
		slow_counts[blockType] = 0;
	// The count is not cleared by an alert, so each further slow measurement raises it again until
	// a fast one or a reset.
	if (slow_counts[blockType] >= AllocationTimeAlertCriticalThreshold)
		ErrorOrCriticalAlert("HeapAllocationsTooSlow", __FILE__, __LINE__, "Many slow allocations on heap %s taking %g seconds",
			memTrackHeapName(blockType), (double)seconds);
}

void memTrackSlowAllocationReset(void)
{
	memset(slow_counts, 0, sizeof(slow_counts));
}

float memTrackMeasureAllocation(int blockType)
{
	int64_t start = timerCpuTicks64();
	// The main heap is type 0 in this interface but 1 in the allocator's calls; the allocation and
	// the free must agree.
	void *p = blockType == 0 ? memTrackMalloc(18432, 1, __FILE__, __LINE__)
		: memTrackAllocInternal(18432, blockType, 0, __FILE__, __LINE__);
	if (p)
		memTrackFree(p, blockType == 0 ? 1 : blockType);
	int64_t end = timerCpuTicks64();
	return (float)timerSeconds64(end - start);
}

// ---------------------------------------------------------------------------
// Heap-health and operation logging
// ---------------------------------------------------------------------------

// The logged counters: 64-bit values take two words, low word first; word 18
// is not logged.
// clang-format off
#define ML_U64(c, w) (((uint64_t)(c)->words[(w) + 1] << 32) | (c)->words[w])
// Expands to a bare argument list, so a caller can put pairs of its own before it and must end the
// call with NULL. The words used are those memTrackGetWin7InternalHeapData fills.
#define ML_COUNTER_PAIRS(c) \
	logPair("TotalMemoryReserved", "%I64u", ML_U64(c, 0)), \
	logPair("TotalMemoryCommitted", "%I64u", ML_U64(c, 2)), \
	logPair("TotalMemoryLargeUCR", "%I64u", ML_U64(c, 4)), \
	logPair("TotalSizeInVirtualBlocks", "%I64u", ML_U64(c, 6)), \
	logPair("TotalSegments", "%u", (c)->words[8]), \
	logPair("TotalUCRs", "%u", (c)->words[9]), \
	logPair("CommittOps", "%u", (c)->words[10]), \
	logPair("DeCommitOps", "%u", (c)->words[11]), \
	logPair("LockAcquires", "%u", (c)->words[12]), \
	logPair("LockCollisions", "%u", (c)->words[13]), \
	logPair("CommitRate", "%u", (c)->words[14]), \
	logPair("DecommittRate", "%u", (c)->words[15]), \
	logPair("CommitFailures", "%u", (c)->words[16]), \
	logPair("InBlockCommitFailures", "%u", (c)->words[17]), \
	logPair("CompactedUCRs", "%u", (c)->words[19]), \
	logPair("AllocAndFreeOps", "%u", (c)->words[20]), \
	logPair("InBlockDeccommits", "%u", (c)->words[21]), \
	logPair("InBlockDeccomitSize", "%I64u", ML_U64(c, 22)), \
	logPair("HighWatermarkSize", "%I64u", ML_U64(c, 24)), \
	logPair("LastPolledSize", "%I64u", ML_U64(c, 26)), \
	logPair("LargeFreeListSize", "%u", (c)->words[28])
// clang-format on

// The heap counters are read only where the layout is known: Windows 7 or
// later on a 64-bit processor.
static int mlCountersReadable(void)
{
	return osIsWin7OrLater() && osIs64Bit();
}

void heapHealthCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	if (DisableMemTrackLogHealth)
		return;
	servLog(LOG_FRAMEPERF, "MemTrackHeapSegments", "segments %d", memTrackGetSegmentCount(0));
	float seconds = memTrackMeasureAllocation(0);
	servLog(LOG_FRAMEPERF, "MemTrackAllocationTime", "size %d segments %f", 18432, (double)seconds);
	memTrackSlowAllocationCheck(0, seconds);
	servLog(LOG_FRAMEPERF, "MemTrackLargestFreeBlock", "size %I64u",
		(uint64_t)memTrackGetInternalLargestFreeBlockSize(0));
	if (mlCountersReadable()) {
		HeapCounters counters;
		// The result of the read is ignored; clearing first means a failed read logs zeros and not
		// stack contents.
		memset(&counters, 0, sizeof(counters));
		memTrackGetWin7InternalHeapData(0, &counters);
		servLogWithPairs(LOG_FRAMEPERF, "HeapCounters", ML_COUNTER_PAIRS(&counters), NULL);
	}
	for (int t = MEMTRACK_HEAP_CONTAINER; t < VELDANE_END_HEAP; t++) {
		if (!memTrackHeapExists(t))
			continue;
		servLog(LOG_FRAMEPERF, "MemTrackSpecialHeapSegments", "heapid %d, segments %d", t, memTrackGetSegmentCount(t));
		seconds = memTrackMeasureAllocation(t);
		servLog(LOG_FRAMEPERF, "MemTrackSpecialHeapAllocationTime", "heapid %d size %d segments %f", t, 18432,
			(double)seconds);
		memTrackSlowAllocationCheck(t, seconds);
		servLog(LOG_FRAMEPERF, "MemTrackSpecialHeapLargestFreeBlock", "heapid %d size %I64u", t,
			(uint64_t)memTrackGetInternalLargestFreeBlockSize(t));
		if (mlCountersReadable()) {
			HeapCounters counters;
			memset(&counters, 0, sizeof(counters));
			memTrackGetWin7InternalHeapData(t, &counters);
			servLogWithPairs(LOG_FRAMEPERF, "SpecialHeapCounters", logPair("heapid", "%d", t),
				ML_COUNTER_PAIRS(&counters), NULL);
		}
	}
}

static MemTrackOpsInfo ops_info;

// clang-format off
static const char *const ops_names[MEMTRACK_OP_COUNTERS] = {
	"outstanding_bytes_high", "outstanding_bytes_low", "outstanding_count_high", "outstanding_count_low",
	"delta_alloc_bytes", "delta_alloc_count", "delta_free_bytes", "delta_free_count",
};
// clang-format on

MemTrackOpsInfo *memTrackOpsInfo(void)
{
	return &ops_info;
}

void memOpsCallback(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	uint32_t counters[MEMTRACK_OP_COUNTERS] = {};
	memTrackGetOpCounters(counters);
	if (!counters[5] && !counters[7])
		return;
	// Built once and then reused: entry i keeps the name ops_names[i], so that table must stay in
	// the order of the allocator's counters.
	if (!ops_info.Statistics) {
		for (int i = 0; i < MEMTRACK_OP_COUNTERS; i++) {
			MemTrackOpsStatistic *stat =
				(MemTrackOpsStatistic *)memTrackCalloc(1, sizeof(MemTrackOpsStatistic), 1, __FILE__, __LINE__);
			stat->Name = (char *)memTrackDup(strlen(ops_names[i]) + 1, ops_names[i], __FILE__, __LINE__);
			eaPush(&ops_info.Statistics, stat);
		}
	}
	// The cast through int32_t keeps the sign of a delta: 0xFFFFFFFF is logged as -1, not
	// 4294967295.
	for (int i = 0; i < MEMTRACK_OP_COUNTERS; i++)
		ops_info.Statistics[i]->Value = (int64_t)(int32_t)counters[i];
	servLogWithStruct(LOG_FRAMEPERF, "MemTrackOps", &ops_info, parse_MemTrackOpsInfo);
}

void memTrackLogStart(void)
{
	static volatile LONG started;
	// The exchange returns the old value, so just one caller sees 0 and registers the callbacks,
	// even when threads race here.
	if (InterlockedExchange(&started, 1))
		return;
	TimedCallback_Add(memOpsCallback, nullptr, 1.0f, "Add:memOpsCallback");
	TimedCallback_Add(heapHealthCallback, nullptr, 60.0f, "Add:heapHealthCallback");
}

AUTO_COMMAND ACMD_NAME(LogMemTrackOps) ACMD_COMMANDLINE ACMD_CATEGORY(debug) ACMD_EXTERN_C ACMD_COMMENT("Enable memtrack ops debugging.\n");
void LogMemTrackOps(void)
{
	memTrackLogStart();
}
