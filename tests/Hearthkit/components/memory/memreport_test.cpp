/*
 * Books invented allocation figures into the tracker, has the report print into a string or fill
 * its counters, and compares the outcome with worked values. The tracker's tables belong to the
 * whole process, so the MemReport fixture remembers what book() added and takes it out again in
 * TearDown. Throughout, a displayed size is the booked bytes plus 18 for each allocation. The
 * out-of-memory test swaps in a heap that refuses large requests, and the pool test prints real
 * pools beside whichever others the process holds.
 */
#include <windows.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "estring.h"
#include "DebugState.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "memreport.h"
#include "memtrack.h"
#include "quickprintf.h"

namespace {

// Owns the string that the print callback grows through &text. Null means nothing was printed, and
// str() turns it into an empty string.
struct Capture {
	char *text = nullptr;
	~Capture() { estrDestroy(&text); }
	std::string str() const { return text ? text : ""; }
};

// Splits at line feeds and drops them. Empty lines in the middle are kept, but a final line feed
// adds no empty entry, which the fixed indexes such as l[5] count on.
std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> out;
	size_t p = 0;
	while (p < s.size()) {
		size_t e = s.find('\n', p);
		if (e == std::string::npos)
			e = s.size();
		out.push_back(s.substr(p, e - p));
		p = e + 1;
	}
	return out;
}

struct MemReport : ::testing::Test {
	static void SetUpTestSuite()
	{
		Earray_InitSystem();
		memReportInit();
		memBudgetAddMapping("mrbudget.cpp", "Physics");
		memBudgetStartup();
		MemReportZeroTotalAllocs = 1;
	}
	// Parallel lists: amounts[i] was booked under booked[i]. Names are kept as pointers, so a
	// caller must pass strings that outlive the test body, such as literals.
	std::vector<std::pair<const char *, int>> booked;
	std::vector<std::pair<intptr_t, int>> amounts;
	void book(const char *name, int line, intptr_t bytes, int count)
	{
		memTrackUpdateStatsByName(name, line, bytes, count);
		booked.push_back({name, line});
		amounts.push_back({bytes, count});
	}
	// Books the negated amounts on the same name and line, so that later tests do not find them in
	// their sums. Amounts added without book() must be undone by hand.
	void TearDown() override
	{
		for (size_t i = 0; i < booked.size(); i++)
			memTrackUpdateStatsByName(booked[i].first, booked[i].second, -amounts[i].first, -amounts[i].second);
	}
};

TEST_F(MemReport, SiteLinesShowOverheadAndTags)
{
	// Two allocations of 100 bytes in total show as 100 + 2 * 18 = 136 bytes.
	book("mrline_a.cpp", 42, 100, 2);
	book("mrline_b.cpp", 100001, 0, 5);
	book("mrline_c.cpp", 7, 3 << 20, 1);
	Capture cap;
	// The filter is in capitals and the sites are in small letters, so the match must ignore case.
	memTrackPrintList(memReportPrintToEString, &cap.text, "MRLINE_", 0, 0);
	std::vector<std::string> l = lines(cap.str());
	ASSERT_GE(l.size(), 8u) << cap.str();
	EXPECT_EQ(l[0], std::string(50, '-'));
	// Ascending: the 0-byte site first, the largest last.
	EXPECT_EQ(l[1], std::string(32, ' ') + "mrline_b.cpp:STRUCT    0 bytes        5       0");
	EXPECT_EQ(l[2], std::string(32, ' ') + "mrline_a.cpp:42      136 bytes        2       0");
	EXPECT_EQ(l[3], std::string(32, ' ') + "mrline_c.cpp:7         3.00 MB        1       0");
	EXPECT_EQ(l[4], std::string(50, '-'));
	// 3145728 + 18 bytes plus 136 still rounds to 3.00 MB; the count is 2 + 5 + 1 = 8.
	EXPECT_EQ(l[5], std::string(39, ' ') + "TOTAL:          3.00 MB        8       0");
	EXPECT_EQ(l[6].substr(0, 45), std::string(38, ' ') + "SHARED:");
	EXPECT_EQ(l[7].substr(0, 11), "OS reports ");
	EXPECT_NE(l[7].find("K virtual free"), std::string::npos);
}

TEST_F(MemReport, ListLimitCountsSkippedSitesAsPositions)
{
	// The six largest sites of the process, alternating between two names.
	static const char *names[] = { "mrlimA_1.cpp", "mrlimB_2.cpp", "mrlimA_3.cpp", "mrlimB_4.cpp", "mrlimA_5.cpp", "mrlimB_6.cpp" };
	// The 900 MB base lifts these sites above the ordinary ones, and the 1000-byte steps fix their
	// order: mrlimA_1 is the smallest, mrlimB_6 the largest.
	for (int i = 0; i < 6; i++)
		book(names[i], 1, (intptr_t)(900 << 20) + i * 1000, 1);
	Capture all;
	memTrackPrintList(memReportPrintToEString, &all.text, "mrlim", 5, 0);
	std::vector<std::string> l = lines(all.str());
	// Limit 5: the four largest, largest last.
	ASSERT_GE(l.size(), 6u);
	EXPECT_NE(l[1].find("mrlimA_3.cpp"), std::string::npos) << all.str();
	EXPECT_NE(l[4].find("mrlimB_6.cpp"), std::string::npos);
	EXPECT_EQ(l[5], std::string(50, '-'));
	Capture a;
	// The limit picks positions before the filter applies: mrlimB_4 and mrlimB_6 use up places
	// without being printed, and mrlimA_1 is not let in to fill them.
	memTrackPrintList(memReportPrintToEString, &a.text, "mrlimA", 5, 0);
	l = lines(a.str());
	// Only the A sites among the last four positions; the totals hold all three.
	ASSERT_GE(l.size(), 4u);
	EXPECT_NE(l[1].find("mrlimA_3.cpp"), std::string::npos);
	EXPECT_NE(l[2].find("mrlimA_5.cpp"), std::string::npos);
	EXPECT_EQ(l[3], std::string(50, '-'));
	EXPECT_NE(l[4].find("TOTAL:") , std::string::npos);
	EXPECT_NE(l[4].find(" 3 "), std::string::npos) << l[4];
}

TEST_F(MemReport, ModuleReportAndBudgetSums)
{
	book("VideoMemory:mrTexture", 1, 4096, 1);
	// Two sites of one file merge into one module: 1000 + 2000 bytes and 1 + 3 allocations, shown
	// as 3000 + 18 * 4 = 3072.
	book("mrbudget.cpp", 10, 1000, 1);
	book("mrbudget.cpp", 20, 2000, 3);
	memMonitorUpdateNow();
	memMonitorUpdate();
	MemoryBudget *physics = memBudgetFindBudget("Physics");
	ASSERT_NE(physics, nullptr);
	EXPECT_EQ(physics->size, 3000 + 18 * 4);
	EXPECT_EQ(physics->count, 4);
	MemReportModule *m = memReportGetModule("mrbudget.cpp", 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->stats->parentBudget, physics);
	EXPECT_EQ(m->stats->size, 3000 + 18 * 4);
	EXPECT_EQ(memReportGetModule("never_seen.cpp", 0), nullptr);
	// Within a second the sums are left as they are.
	memTrackUpdateStatsByName("mrbudget.cpp", 10, 500, 0);
	memMonitorUpdate();
	EXPECT_EQ(physics->size, 3000 + 18 * 4);
	// This change went past book(), so TearDown would not undo it.
	memTrackUpdateStatsByName("mrbudget.cpp", 10, -500, 0);

	Capture cap;
	memMonitorDisplayStatsEx(memReportPrintToEString, &cap.text, 3);
	std::string s = cap.str();
	size_t video = s.find("Video Memory:\n"), system = s.find("System Memory:\n");
	ASSERT_NE(video, std::string::npos);
	ASSERT_NE(system, std::string::npos);
	EXPECT_NE(s.find(" files tracked\n"), std::string::npos);
	std::string videoPart = s.substr(video, system - video);
	// 4096 + 18 = 4114 bytes, which prints as 4.02 KB.
	EXPECT_NE(videoPart.find("VideoMemory:mrTexture:          4.02 KB        1       0\n"), std::string::npos) << videoPart;
	// Count 3: at most three system modules, then the totals and the budgets.
	std::string systemPart = s.substr(system, s.find(std::string(50, '-') + "\n", system) - system);
	EXPECT_LE(lines(systemPart).size(), 4u) << systemPart;
	EXPECT_NE(s.find("Memory Budget Summary:\n"), std::string::npos);
	EXPECT_NE(s.find("VIDEO:"), std::string::npos);
	// The heap verdict is absent at a count of 3 and printed at 1000.
	EXPECT_EQ(s.find("heap is "), std::string::npos);
	Capture full;
	memMonitorDisplayStatsEx(memReportPrintToEString, &full.text, 1000);
	EXPECT_NE(full.str().find("heap is valid\n"), std::string::npos);
	MemReportTotals t;
	memMonitorGetTotals(&t);
	EXPECT_GT(t.bytes, 3000);
	EXPECT_EQ(memReportGetVideoBytes() >= 4096, true);
}

TEST_F(MemReport, FrameCountersAreDeltasOfTheThreadTotals)
{
	// Each reset stores the change since the one before, so this first call just sets the starting
	// point.
	memMonitorResetFrameCounters();
	void *a = hkMalloc(1000);
	void *b = hkMalloc(24);
	memMonitorResetFrameCounters();
	EXPECT_EQ(memGrowth, 1024);
	EXPECT_EQ(memAllocs, 2);
	EXPECT_EQ(memTraffic, 2);
	hkFree(a);
	// The interval holds nothing but the free of 1000 bytes, hence the negative values.
	memMonitorResetFrameCounters();
	EXPECT_EQ(memGrowth, -1000);
	EXPECT_EQ(memAllocs, -1);
	hkFree(b);
	MemReportTotals t;
	memMonitorGetTotals(&t);
	int64_t pageFile = (int64_t)memReportPrintUntracked() + t.bytes + 18 * t.count;
	EXPECT_GT(pageFile, 0);
}

TEST_F(MemReport, PrintfCutsAt2047)
{
	Capture cap;
	std::string big(3000, 'x');
	memReportPrintf(memReportPrintToEString, &cap.text, "%s", big.c_str());
	EXPECT_EQ(cap.str().size(), 2047u);
	EXPECT_TRUE(memReportIsVideoMemory("videomemory:Backbuffer"));
	EXPECT_FALSE(memReportIsVideoMemory("VideoMem"));
	EXPECT_EQ(memReportDisplayedSize(100, 2), 136);
	EXPECT_EQ(memReportDisplayedSize(0, 2), 0);
	// A negative count adds no overhead; otherwise the result would be 100 - 54 = 46.
	EXPECT_EQ(memReportDisplayedSize(100, -3), 100);
}

// Gives an empty string for a file that cannot be opened as well as for an empty one. ReadFile
// reports the end of a file as success with 0 bytes, so the loop tests both the result and got.
std::string readAll(const char *path)
{
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return "";
	std::string out;
	char buf[65536];
	DWORD got = 0;
	while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
		out.append(buf, got);
	CloseHandle(h);
	return out;
}

TEST_F(MemReport, HeapDumpListsTrackedBlocksAndRefusesLinks)
{
	char dir[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	std::string path = std::string(dir) + "hk_mr_memlog_" + std::to_string(GetCurrentProcessId()) + ".csv";
	hkFree(hkMalloc(8)); // the walk skips the heap's first busy entry
	void *p = hkMalloc(777);
	memTrackDumpHeapTo(path.c_str());
	std::string text = readAll(path.c_str());
	char want[128];
	// The dump shows an address as eight hex digits, so the pointer is cut to its low 32 bits
	// before the comparison.
	quick_sprintf(want, sizeof(want), "%08X,      777, \"", (unsigned)(uintptr_t)p);
	EXPECT_NE(text.find(want), std::string::npos) << want << " / " << (text.find("777,") != std::string::npos ? text.substr(text.find("777,") - 20, 100) : std::string("none"));
	hkFree(p);
	// A directory (or link) planted at the path is never written through.
	std::string planted = path + ".dir";
	CreateDirectoryA(planted.c_str(), NULL);
	memTrackDumpHeapTo(planted.c_str());
	EXPECT_EQ(GetFileAttributesA(planted.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
	RemoveDirectoryA(planted.c_str());
	DeleteFileA(path.c_str());
}

// A heap that fails every large request while armed.
int g_failLarge;
// Refuses the next g_failLarge requests of 64 MB or more, counting down by one each time. Smaller
// ones go through, so the report and the test framework can still allocate. With 2 armed, an 80 MB
// request fails twice and succeeds on its third try.
void *failAlloc(void *heap, uint32_t flags, size_t bytes)
{
	if (g_failLarge > 0 && bytes >= (64u << 20)) {
		g_failLarge--;
		return nullptr;
	}
	return HeapAlloc(heap, flags, bytes);
}
void *failReAlloc(void *heap, uint32_t flags, void *p, size_t bytes) { return HeapReAlloc(heap, flags, p, bytes); }
int passFree(void *heap, uint32_t flags, void *p) { return HeapFree(heap, flags, p); }
size_t passSize(void *heap, uint32_t flags, const void *p) { return HeapSize(heap, flags, p); }

TEST_F(MemReport, OutOfMemoryReportActsOnce)
{
	memReportReserveSlack();
	ASSERT_EQ(memReportSlackState(), 1);
	book("mroom_before.cpp", 1, 1500 << 20, 1); // the largest site: in the report
	static const MemTrackHeapOps ops = { failAlloc, failReAlloc, passFree, passSize };
	memTrackSetHeapOps(&ops);
	HkAssertRecorder rec;
	g_failLarge = 2;
	void *p = memTrackMalloc(80u << 20, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ASSERT_NE(p, nullptr);
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	EXPECT_EQ(rec.asserts(), 2); // one per failed attempt
	EXPECT_EQ(memReportSlackState(), -1);
	// Copied into a string of its own, so that the comparison further down is not made against the
	// same buffer.
	std::string text = memReportOutOfMemoryText();
	EXPECT_EQ(text.substr(0, 51), std::string(50, '-') + "\n");
	EXPECT_NE(text.find("mroom_before.cpp:1 "), std::string::npos);
	EXPECT_NE(text.find("TOTAL:"), std::string::npos);
	// Later failures leave the report alone.
	book("mroom_after.cpp", 1, 1600 << 20, 1);
	g_failLarge = 1;
	p = memTrackMalloc(80u << 20, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	memReportOnOutOfMemory();
	// mroom_after.cpp is now the largest site, so a report built again would differ from the copy.
	EXPECT_EQ(std::string(memReportOutOfMemoryText()), text);
	memTrackSetHeapOps(nullptr);
	memTrackSetOutOfMemoryCallback(nullptr);
	EXPECT_FALSE(memTrackIsCrashMode());
}

// Builds the row expected for a pool. The figures come in as finished text, so a caller can state
// a cell exactly, trailing spaces included.
std::string poolRow(const char *name, const std::string &file, const char *count, const char *size, const char *memory,
	const char *unused, const char *percent)
{
	char buf[400];
	quick_sprintf(buf, sizeof(buf), "%-30s:%40s  %9s %9s %12s %12s  %s%%", name, file.c_str(), count, size, memory,
		unused, percent);
	return buf;
}

TEST_F(MemReport, PoolReportRowsAndTotals)
{
	MemoryPool *a = createMemoryPoolNamed_dbg("mrPoolA", "C:/src/mrpool.cpp", 77);
	// Ten items of 24 bytes make 240 bytes of memory; with three taken, 7 * 24 = 168 are unused
	// and 30.0% is used.
	initMemoryPool(a, 24, 10);
	void *n[3];
	for (void *&p : n)
		p = mpAlloc(a);
	// A creation file longer than the column keeps its last 38 characters.
	const char *longFile = "C:/src/mrpool_with_a_file_name_far_too_long_for_its_column.cpp";
	MemoryPool *b = createMemoryPoolNamed_dbg("mrPoolB", longFile, 12345);
	initMemoryPool(b, 16, 4);
	MemoryPool *c = createMemoryPoolNamed("mrPoolC");
	initMemoryPool(c, 8, 4);
	c->creatorFile = nullptr; // no file column
	Capture cap;
	printMemoryPoolInfoEx(memReportPrintToEString, &cap.text);
	std::vector<std::string> l = lines(cap.str());
	ASSERT_GE(l.size(), 4u) << cap.str();
	EXPECT_EQ(l[0], "--- MEMORY POOLS: -------Name-" + std::string(36, ' ') +
		"File--Allocated--StructSize----Memory--------Unused----Used--");
	// Name and line number make 61 characters. Dropping 23 leaves 38, and two dots in front fill
	// the 40-character column.
	std::string tail = std::string("mrpool_with_a_file_name_far_too_long_for_its_column.cpp:12345").substr(23);
	ASSERT_EQ(tail.size(), 38u);
	const std::string rowA = poolRow("mrPoolA", "mrpool.cpp:77  ", "3", "24", "240", "168", " 30.0");
	// A pool that has handed out nothing holds no memory, and its used share prints as 100.0.
	const std::string rowB = poolRow("mrPoolB", ".." + tail, "0", "16", "0", "0", "100.0");
	const std::string rowC = poolRow("mrPoolC", "", "0", "8", "0", "0", "100.0");
	// Other pools may stand between these, so the rows are looked for at any position. Weights 1,
	// 2 and 4 tell them apart: the sum is 7 when each appears once, and 5 when row B is missing.
	int seen = 0;
	for (const std::string &line : l)
		seen += (line == rowA) + 2 * (line == rowB) + 4 * (line == rowC);
	EXPECT_EQ(seen, 7) << cap.str();
	// Totals over every pool of the process, then 78 dashes.
	ASSERT_GE(l.size(), 3u);
	size_t k = l.size() - 3;
	EXPECT_EQ(l[k].rfind("Total Used:   ", 0), 0u) << l[k];
	EXPECT_NE(l[k].find(" bytes ("), std::string::npos);
	EXPECT_EQ(l[k + 1].rfind("Total Unused: ", 0), 0u);
	EXPECT_EQ(l[k + 2], std::string(78, '-'));
	for (void *p : n)
		mpFree(a, p);
	destroyMemoryPool(a);
	destroyMemoryPool(b);
	destroyMemoryPool(c);
}

TEST_F(MemReport, FrameCounterWatchesAndTotalPairs)
{
	memMonitorRegisterDebugWatches();
	DebugWatch *w = dbgFindWatch("memGrowth");
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->ptr, (void *)&memGrowth);
	EXPECT_EQ(w->size, (int)sizeof(int));
	ASSERT_NE(dbgFindWatch("memAllocs"), nullptr);
	EXPECT_EQ(dbgFindWatch("memAllocs")->ptr, (void *)&memAllocs);
	ASSERT_NE(dbgFindWatch("memTraffic"), nullptr);
	EXPECT_EQ(dbgFindWatch("memTraffic")->ptr, (void *)&memTraffic);

	book("mrpair.cpp", 1, 5000, 3);
	MemReportTotals t;
	memMonitorGetTotals(&t);
	// Read straight after t, because a tracked allocation between the two readings would make them
	// differ.
	MemReportPair p = memMonitorGetTotalsPair();
	EXPECT_EQ(p.bytes, t.bytes);
	EXPECT_EQ(p.displayed, t.bytes + 18 * t.count);
	memMonitorGetThreadTotals(&t);
	p = memMonitorGetThreadTotalsPair();
	EXPECT_EQ(p.bytes, t.bytes);
	EXPECT_EQ(p.displayed, t.bytes + 18 * t.count);
}

} // namespace
