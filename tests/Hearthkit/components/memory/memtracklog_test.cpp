/*
 * Exercises the heap walk, the slow-allocation alert, the operation counters and the two timed
 * callbacks that write them to the server log. Log tests put LogCapture in place of the output
 * function and read the collected g_lines; alert tests read an HkAssertRecorder. Reading the
 * operation counters also restarts them, and the tests' own strings and vectors are tracked
 * allocations, so the order of reading, logging and checking matters. Switches such as
 * AllocationTimeAlertEnabled are process-wide and are set back at the end of a test.
 */
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "logging.h"
#include "memtrack.h"
#include "memtracklog.h"
#include "memtracklog_h_ast.h"
#include "parsetableinfo.h"
#include "osutil.h"
#include "timedcallback.h"

namespace {

struct MemTrackLog : ::testing::Test {
	// A walk skips the first busy entry of the heap (on Windows a heap
	// block of its own): keep one in front of the blocks under test.
	static void SetUpTestSuite()
	{
		memTrackInit();
		static void *first = hkMalloc(16);
		(void)first;
	}
};

// Tally of one walk: mark is set beforehand to the data pointer of a known block, and marked then
// shows how often the walk met it.
struct Seen {
	int blocks = 0;
	int marked = 0;
	void *mark = nullptr;
};
// Counts each block, but checks details just for the marked one, as the others belong to the rest
// of the process. The size passed is the 300 bytes asked for, without the tracker's overhead.
void countBlock(void *user, void *data, size_t size, const char *file, int line, int, void *)
{
	Seen *s = (Seen *)user;
	s->blocks++;
	if (data == s->mark) {
		s->marked++;
		EXPECT_EQ(size, 300u);
		EXPECT_STREQ(file, __FILE__);
		EXPECT_GT(line, 0);
	}
}

TEST_F(MemTrackLog, SoundHeapInOneWalkWithEveryBlockSeen)
{
	void *small = hkMalloc(40);
	void *big = hkMalloc(300);
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 3, 1));
	// Three retries were allowed, but a walk that finds the heap sound ends the matter at once.
	EXPECT_EQ(memtrack_heap_check.walks, 1);
	EXPECT_EQ(memtrack_heap_check.badBlock, nullptr);
	EXPECT_GT(memtrack_heap_check.small, 0);
	EXPECT_GT(memtrack_heap_check.large, 0);
	Seen seen;
	seen.mark = big;
	// A callback goes with a retry count of 0; FailedValidationClearsTheWalkFlag shows the assert
	// that any other count raises.
	EXPECT_TRUE(memTrackValidateHeap(nullptr, countBlock, &seen, 0, 1));
	EXPECT_EQ(seen.marked, 1);
	EXPECT_EQ(seen.blocks, memtrack_heap_check.small + memtrack_heap_check.large);
	EXPECT_EQ(memtrack_heap_walk, 0);
	EXPECT_TRUE(memTrackValidateAllHeaps());
	hkFree(small);
	hkFree(big);
}

TEST_F(MemTrackLog, BrokenTrailerIsReportedOnEveryRetry)
{
	uint8_t *p = (uint8_t *)hkMalloc(100);
	uint8_t saved = p[100];
	// XOR with a nonzero mask changes the byte whatever it held, so the guard is sure to be
	// broken.
	p[100] ^= 0x5A; // first trailer byte
	EXPECT_FALSE(memTrackValidateHeap(nullptr, nullptr, nullptr, 3, 1));
	// The first walk and its three retries.
	EXPECT_EQ(memtrack_heap_check.walks, 4);
	// The block is reported by an address 8 bytes before its data pointer.
	EXPECT_EQ(memtrack_heap_check.badBlock, (void *)(p - 8));
	EXPECT_EQ(memtrack_heap_walk, 0);
	// Without the guard check the walk sees nothing wrong.
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 0));
	// The guard must be whole again before the block is freed and before later tests walk this
	// heap.
	p[100] = saved;
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
	hkFree(p);
}

TEST_F(MemTrackLog, FailedValidationClearsTheWalkFlag)
{
	// Not a heap: HeapValidate refuses it.
	static uint8_t notAHeap[4096];
	EXPECT_FALSE(memTrackValidateHeap(notAHeap, nullptr, nullptr, 0, 1));
	// A flag left set by the refused heap would hold up later users of the walk; the allocation
	// below shows that work goes on.
	EXPECT_EQ(memtrack_heap_walk, 0);
	void *p = hkMalloc(10); // takes no walk lock
	hkFree(p);
	HkAssertRecorder rec;
	Seen seen;
	// A retry would show the callback blocks it has already counted, so this pairing is asserted
	// against.
	memTrackValidateHeap(nullptr, countBlock, &seen, 1, 1);
	ASSERT_GE(rec.asserts(), 1);
	EXPECT_STREQ(rec.at(0).expr, "!callback || retry_count == 0");
}

TEST_F(MemTrackLog, SlowAllocationAlertFromTheCriticalCount)
{
	HkAssertRecorder rec;
	AllocationTimeAlertEnabled = 1;
	// Makes each check count as slow whatever the real timing, so the number of calls alone
	// decides when the alert comes.
	DebugForceSlowAllocation = 1;
	AllocationTimeAlertCriticalThreshold = 10;
	// The count outlives a test, so it starts from zero here; otherwise the alert could come
	// before the 10th check.
	memTrackSlowAllocationReset();
	for (int i = 1; i <= 9; i++)
		memTrackSlowAllocationCheck(0, 0.0f);
	int before = rec.count();
	memTrackSlowAllocationCheck(0, 0.0f);
	EXPECT_GT(rec.count(), before); // the 10th raises it
	std::string text = rec.last().text;
	EXPECT_NE(text.find("Many slow allocations on heap "), std::string::npos) << text;
	int at10 = rec.count();
	memTrackSlowAllocationCheck(0, 0.0f);
	EXPECT_GT(rec.count(), at10); // and every later one
	// A fast measurement resets the count.
	DebugForceSlowAllocation = 0;
	// With the forcing off, this check measures a fast allocation and takes the count back to 0.
	// The next one is then far from 10 and stays silent.
	memTrackSlowAllocationCheck(0, 0.0f);
	int after = rec.count();
	memTrackSlowAllocationCheck(0, 0.0f);
	EXPECT_EQ(rec.count(), after);
	AllocationTimeAlertEnabled = 0;
	EXPECT_GE(memTrackMeasureAllocation(0), 0.0f);
	EXPECT_EQ(memTrackGetSegmentCount(0), -5);
	memTrackGetInternalLargestFreeBlockSize(0); // Wine's HeapCompact gives 0
	HeapCounters c = {};
	memTrackGetWin7InternalHeapData(0, &c); // Wine's heap has another layout: any answer, no fault
}

// Server log lines as "<category> <action>(<text>)".
std::vector<std::string> g_lines;
// Keeps the part after the first ": : ", or the whole line if there is none, without its line end,
// and puts the category in front. With category 85, "x: : MemTrackOps(y)" becomes "85
// MemTrackOps(y)".
int captureLine(int category, const char *line)
{
	std::string s = line;
	size_t at = s.find(": : ");
	std::string body = at == std::string::npos ? s : s.substr(at + 4);
	while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
		body.pop_back();
	g_lines.push_back(std::to_string(category) + " " + body);
	return 1;
}

// Redirects the server log for its lifetime and puts the earlier output function back at the end.
// g_lines is emptied at the start and not at the end, so the lines can still be read afterwards.
struct LogCapture {
	LogOutputFunc prev;
	LogCapture()
	{
		Earray_InitSystem();
		g_lines.clear();
		prev = logSetOutputFunc(captureLine);
	}
	~LogCapture() { logSetOutputFunc(prev); }
	int countStarting(const std::string &prefix) const
	{
		int n = 0;
		for (const std::string &l : g_lines)
			n += l.compare(0, prefix.size(), prefix) == 0;
		return n;
	}
};

// Compared letter for letter with the logged text, so names, spelling and order must stay in step
// with it, as must the space that ends each piece.
const char *const kZeroCounters =
	"TotalMemoryReserved 0 TotalMemoryCommitted 0 TotalMemoryLargeUCR 0 TotalSizeInVirtualBlocks 0 TotalSegments 0 "
	"TotalUCRs 0 CommittOps 0 DeCommitOps 0 LockAcquires 0 LockCollisions 0 CommitRate 0 DecommittRate 0 "
	"CommitFailures 0 InBlockCommitFailures 0 CompactedUCRs 0 AllocAndFreeOps 0 InBlockDeccommits 0 "
	"InBlockDeccomitSize 0 HighWatermarkSize 0 LastPolledSize 0 LargeFreeListSize 0";

TEST_F(MemTrackLog, HealthCallbackLogsTheMainHeapThenEachSpecialHeap)
{
	// Make the packet heap exist.
	hkFreeEx(hkMallocEx(32, MEMTRACK_HEAP_PACKET), MEMTRACK_HEAP_PACKET);
	ASSERT_TRUE(memTrackHeapExists(MEMTRACK_HEAP_PACKET));
	LogCapture cap;
	heapHealthCallback(nullptr, 0.0f, nullptr);
	const std::string frame = std::to_string(LOG_FRAMEPERF) + " ";
	ASSERT_GE(g_lines.size(), 3u);
	EXPECT_EQ(g_lines[0], frame + "MemTrackHeapSegments(segments -5)");
	// The measured time differs between runs, so the comparison stops after "0.", which still
	// demands a value below one.
	EXPECT_EQ(g_lines[1].rfind(frame + "MemTrackAllocationTime(size 18432 segments 0.", 0), 0u) << g_lines[1];
	EXPECT_EQ(g_lines[2].rfind(frame + "MemTrackLargestFreeBlock(size ", 0), 0u) << g_lines[2];
	// Wine's heaps do not carry the Windows 7 layout: the pairs are zeros.
	const int readable = osIsWin7OrLater() && osIs64Bit();
	// Index of the next line not yet checked. The main heap has three lines, or four where the
	// counters can be read; each special heap that exists then adds as many.
	size_t next = 3;
	if (readable) {
		ASSERT_GT(g_lines.size(), next);
		EXPECT_EQ(g_lines[next++], frame + "HeapCounters(" + kZeroCounters + ")");
	}
	int special = 0;
	for (int t = MEMTRACK_HEAP_CONTAINER; t < VELDANE_END_HEAP; t++) {
		if (!memTrackHeapExists(t))
			continue;
		special++;
		std::string id = std::to_string(t);
		ASSERT_GE(g_lines.size(), next + 3);
		EXPECT_EQ(g_lines[next++], frame + "MemTrackSpecialHeapSegments(heapid " + id + ", segments -5)");
		std::string timeLine = frame + "MemTrackSpecialHeapAllocationTime(heapid " + id + " size 18432 segments 0.";
		EXPECT_EQ(g_lines[next++].rfind(timeLine, 0), 0u);
		EXPECT_EQ(g_lines[next++].rfind(frame + "MemTrackSpecialHeapLargestFreeBlock(heapid " + id + " size ", 0), 0u);
		if (readable) {
			EXPECT_EQ(g_lines[next++], frame + "SpecialHeapCounters(heapid " + id + " " + kZeroCounters + ")");
		}
	}
	EXPECT_GE(special, 1);
	// No line may be left over, for instance from a heap that does not exist.
	EXPECT_EQ(g_lines.size(), next);

	g_lines.clear();
	DisableMemTrackLogHealth = 1;
	heapHealthCallback(nullptr, 0.0f, nullptr);
	EXPECT_TRUE(g_lines.empty());
	DisableMemTrackLogHealth = 0;
}

TEST_F(MemTrackLog, HealthCallbackRaisesTheSlowAlertFromTheTenthCall)
{
	LogCapture cap;
	HkAssertRecorder rec;
	AllocationTimeAlertEnabled = 1;
	DebugForceSlowAllocation = 1;
	AllocationTimeAlertCriticalThreshold = 10;
	memTrackSlowAllocationReset();
	// Counts alerts for the main heap alone, since special heaps are measured in the same callback
	// and may raise their own.
	auto mainAlerts = [&]() { return rec.contains("Many slow allocations on heap Main taking "); };
	for (int i = 1; i <= 9; i++)
		heapHealthCallback(nullptr, 0.0f, nullptr);
	EXPECT_EQ(mainAlerts(), 0);
	heapHealthCallback(nullptr, 0.0f, nullptr);
	EXPECT_EQ(mainAlerts(), 1);
	heapHealthCallback(nullptr, 0.0f, nullptr);
	EXPECT_EQ(mainAlerts(), 2);
	AllocationTimeAlertEnabled = 0;
	DebugForceSlowAllocation = 0;
	memTrackSlowAllocationReset();
}

// One 100-byte block from a fixed site (so that no new site is made between
// two readings of the counters).
void *block100()
{
	return hkMalloc(100);
}

TEST_F(MemTrackLog, OperationCountersFollowTheAllocator)
{
	// Creates the site of block100 in advance, so that its bookkeeping does not show up in the
	// figures below.
	hkFree(block100());
	uint32_t c[MEMTRACK_OP_COUNTERS];
	memTrackGetOpCounters(c);
	// The first reading takes in whatever came before; the second finds nothing new, so the four
	// deltas are 0.
	memTrackGetOpCounters(c);
	EXPECT_EQ(c[4], 0u);
	EXPECT_EQ(c[5], 0u);
	EXPECT_EQ(c[6], 0u);
	EXPECT_EQ(c[7], 0u);
	void *a = block100(), *b = block100(), *d = block100();
	hkFree(b);
	memTrackGetOpCounters(c);
	EXPECT_EQ(c[4], 300u); // allocated bytes
	EXPECT_EQ(c[5], 3u);   // allocations
	EXPECT_EQ(c[6], 100u); // freed bytes
	EXPECT_EQ(c[7], 1u);   // frees
	int64_t bytes = 0, count = 0;
	// Sums the slots that are in use; a slot without totals gives null and is passed over.
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++)
		if (MemTrackCounts *t = memTrackGetThreadTotals(slot)) {
			bytes += t->bytes;
			count += t->count;
		}
	// The outstanding totals are 64-bit values split into a high and a low half. The cast comes
	// before the shift, as shifting a 32-bit value by 32 is undefined.
	EXPECT_EQ(((uint64_t)c[0] << 32 | c[1]), (uint64_t)bytes);
	EXPECT_EQ(((uint64_t)c[2] << 32 | c[3]), (uint64_t)count);
	hkFree(a);
	hkFree(d);
	memTrackGetOpCounters(c);
	EXPECT_EQ(c[5], 0u);
	EXPECT_EQ(c[7], 2u);
	EXPECT_EQ(c[6], 200u);
}

TEST_F(MemTrackLog, OperationCallbackFillsItsRecordOnlyAfterOperations)
{
	// The checks allocate (the test framework's blocks are tracked): the
	// values are copied out before any of them.
	MemTrackOpsInfo *info = memTrackOpsInfo();
	uint32_t c[MEMTRACK_OP_COUNTERS];
	int64_t afterAlloc[8], afterQuiet[8], afterFree[8];
	LogCapture cap; // the record's lines
	memTrackGetOpCounters(c); // nothing since here
	memOpsCallback(nullptr, 0.0f, nullptr);
	// Null as long as nothing has filled the record, so this test must run before any other that
	// lets memOpsCallback see an operation.
	MemTrackOpsStatistic **quiet = info->Statistics;
	void *a = block100();
	memOpsCallback(nullptr, 0.0f, nullptr);
	for (int i = 0; i < 8; i++)
		afterAlloc[i] = info->Statistics[i]->Value;
	// Building the statistics and capturing the log line were operations too; reading the counters
	// here discards them, so the next callback finds nothing.
	memTrackGetOpCounters(c); // the record's own first allocations
	memOpsCallback(nullptr, 0.0f, nullptr); // nothing happened: the record stays
	for (int i = 0; i < 8; i++)
		afterQuiet[i] = info->Statistics[i]->Value;
	hkFree(a);
	memOpsCallback(nullptr, 0.0f, nullptr);
	for (int i = 0; i < 8; i++)
		afterFree[i] = info->Statistics[i]->Value;

	EXPECT_EQ(quiet, nullptr);
	ASSERT_EQ(eaSize(&info->Statistics), 8);
	const char *names[8] = {"outstanding_bytes_high", "outstanding_bytes_low", "outstanding_count_high",
		"outstanding_count_low", "delta_alloc_bytes", "delta_alloc_count", "delta_free_bytes", "delta_free_count"};
	for (int i = 0; i < 8; i++)
		EXPECT_STREQ(info->Statistics[i]->Name, names[i]);
	EXPECT_EQ(afterAlloc[4], 100);
	EXPECT_EQ(afterAlloc[5], 1);
	EXPECT_EQ(afterAlloc[6], 0);
	EXPECT_EQ(afterAlloc[7], 0);
	EXPECT_GT(afterAlloc[1], 0);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(afterQuiet[i], afterAlloc[i]) << i;
	// Deltas cover the time since the last reading: the allocation is no longer in them, just the
	// free of 100 bytes.
	EXPECT_EQ(afterFree[4], 0);
	EXPECT_EQ(afterFree[5], 0);
	EXPECT_EQ(afterFree[6], 100);
	EXPECT_EQ(afterFree[7], 1);
}

// The record goes to the server log as struct text: the eight statistics in
// their order, a value left out when it is 0.
TEST_F(MemTrackLog, OperationCallbackLogsItsRecordAsStructText)
{
	Earray_InitSystem();
	Struct_MemTrackOpsStatistic_AutoGen();
	Struct_MemTrackOpsInfo_AutoGen();
	EXPECT_STREQ(ParserGetTableName(parse_MemTrackOpsInfo), "MemTrackOpsInfo");
	EXPECT_STREQ(ParserGetTableName(parse_MemTrackOpsStatistic), "MemTrackOpsStatistic");
	uint32_t c[MEMTRACK_OP_COUNTERS];
	std::vector<std::string> lines;
	{
		LogCapture cap;
		lines.reserve(4);
		memOpsCallback(nullptr, 0.0f, nullptr); // the record's first statistics
		void *a = block100();
		// Clearing frees the captured strings, which counts as operations, so it comes before the
		// counters are read.
		g_lines.clear();
		memTrackGetOpCounters(c);
		memOpsCallback(nullptr, 0.0f, nullptr);
		size_t quiet = g_lines.size(); // nothing allocated or freed: no line
		hkFree(a);
		memOpsCallback(nullptr, 0.0f, nullptr);
		EXPECT_EQ(quiet, 0u);
		lines = g_lines;
	}
	MemTrackOpsInfo *info = memTrackOpsInfo();
	// The double backslashes stand for real ones: the record is logged on one line, with its line
	// ends and tabs written as two-character escapes.
	std::string want = "85 MemTrackOps(\\r\\n{\\r\\n";
	for (int i = 0; i < 8; i++) {
		want += "\\r\\n\\tStatistics\\r\\n\\t{\\r\\n\\t\\tName " + std::string(info->Statistics[i]->Name) + "\\r\\n";
		// After a lone free, delta_alloc_bytes and delta_alloc_count are 0, so their blocks hold a
		// Name and no Value.
		if (info->Statistics[i]->Value)
			want += "\\t\\tValue " + std::to_string(info->Statistics[i]->Value) + "\\r\\n";
		want += "\\t}\\r\\n";
	}
	want += "}\\r\\n)";
	EXPECT_EQ(info->Statistics[5]->Value, 0);
	EXPECT_EQ(info->Statistics[7]->Value, 1);
	EXPECT_EQ(info->Statistics[6]->Value, 100);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], want);
}

TEST_F(MemTrackLog, LogStartRegistersBothCallbacksOnce)
{
	Earray_InitSystem();
	TimedCallback_Startup();
	LogMemTrackOps();
	EXPECT_TRUE(TimedCallback_RemoveByFunction(memOpsCallback));
	EXPECT_TRUE(TimedCallback_RemoveByFunction(heapHealthCallback));
	TimedCallback_Tick(0.0f, 1.0f); // frees the removed records
	// The earlier LogMemTrackOps call counts as the start: nothing is registered again, even
	// though both callbacks have since been removed.
	memTrackLogStart();
	EXPECT_FALSE(TimedCallback_RemoveByFunction(memOpsCallback));
	EXPECT_FALSE(TimedCallback_RemoveByFunction(heapHealthCallback));
}

} // namespace
