// Allocation-site statistics: sites, thread slots, explicit bookings, the
// memory monitor and the table limits. The tests run in file order: thread
// slots first (before this process books on its main thread), the limits
// last (they fill the site table).
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_threads.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "memtrack.h"

namespace {

// Adds one counter of a site over every thread slot that has a record: which 0 is bytes, 1 is live
// count, anything else is total. Only the sum is meaningful. A block allocated in one slot and
// freed in another leaves +1000 bytes in the first and -1000 in the second, which add up to 0.
int32_t sumCounter(int site, int which)
{
	int32_t n = 0;
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++) {
		MemTrackThreadRecord *r = memtrack_thread_records[s];
		if (r)
			n += which == 0 ? r->sites[site].bytes : which == 1 ? r->sites[site].count : r->sites[site].total;
	}
	return n;
}

// Thread slots ----------------------------------------------------------------

struct SlotThread {
	HANDLE thread = nullptr;
	// Both events are manual-reset. The thread writes slot before it sets booked, so the starter
	// may read slot once its wait on booked returns.
	HANDLE go = nullptr;
	HANDLE booked = nullptr;
	int slot = -1;
	DWORD exitCode = 0;
	int32_t bytes = 0;  // what the thread books
	void *freeThis = nullptr;
};

// Books first, then asks for its slot, and then stays alive until go is set. While it waits its
// slot counts as taken, which lets a test hold several slots at once.
DWORD WINAPI slotThreadMain(void *arg)
{
	SlotThread *t = (SlotThread *)arg;
	// Either way the thread makes one booking: the free of a block handed to it, or an explicit
	// one of bytes with a count of 1.
	if (t->freeThis)
		memTrackFree(t->freeThis, 1);
	else
		memTrackUpdateStatsByName(__FILE__, 7000, t->bytes, 1);
	t->slot = memTrackGetThreadSlot();
	SetEvent(t->booked);
	WaitForSingleObject(t->go, INFINITE);
	return t->exitCode;
}

// Returns only after the thread has booked, so threads started one after another get their slots
// in that order. The object must outlive the thread, which keeps a pointer to it; pair each call
// with endSlotThread.
void startSlotThread(SlotThread *t, DWORD exitCode)
{
	// Must be set before CreateThread, as the thread returns it as its exit code, and that code
	// decides whether its slot can be reused.
	t->exitCode = exitCode;
	t->go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	t->booked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	t->thread = CreateThread(nullptr, 0, slotThreadMain, t, 0, nullptr);
	WaitForSingleObject(t->booked, INFINITE);
}

void endSlotThread(SlotThread *t)
{
	SetEvent(t->go);
	// Waits for the real end of the thread, not just for the signal, so that its exit code is in
	// place before the next thread looks for a slot.
	WaitForSingleObject(t->thread, INFINITE);
	CloseHandle(t->thread);
	CloseHandle(t->go);
	CloseHandle(t->booked);
}

TEST(MemTrackSlots, AssignmentAndReuseAfterThreadExit)
{
	SlotThread first;
	startSlotThread(&first, 0);
	// The numbers below hold only if slot 0 was still free. The thread is ended before the skip
	// because it waits on events in a local object.
	if (first.slot != 0) {
		endSlotThread(&first);
		GTEST_SKIP() << "this process booked before the test";
	}
	endSlotThread(&first); // ends with exit code 0

	SlotThread a, b, c;
	startSlotThread(&a, 7);
	EXPECT_EQ(a.slot, 0); // reused: its thread ended with 0
	startSlotThread(&b, 0);
	EXPECT_EQ(b.slot, 1);
	startSlotThread(&c, 0);
	EXPECT_EQ(c.slot, 1); // third running thread shares slot 1
	endSlotThread(&a);    // exit code 7: not reusable

	// Slot 0 stays with the thread that ended with 7, so this one shares slot 1 too. Of the
	// threads started here none reaches slot 2, whose totals must stay null.
	SlotThread d;
	startSlotThread(&d, 0);
	EXPECT_EQ(d.slot, 1);
	endSlotThread(&b);
	endSlotThread(&c);
	endSlotThread(&d);
	EXPECT_NE(memTrackGetThreadTotals(0), nullptr);
	EXPECT_NE(memTrackGetThreadTotals(1), nullptr);
	EXPECT_EQ(memTrackGetThreadTotals(2), nullptr);
}

TEST(MemTrackSlots, FreeOnAnotherThreadIsSubtractedThere)
{
	int line = __LINE__ + 1;
	void *p = memTrackMalloc(1000, 1, __FILE__, line);
	int site = memTrackGetSiteIndex(__FILE__, line);
	int mine = memTrackGetThreadSlot();
	// Read after the allocation, so it already includes the 1000 bytes, and the free must bring
	// the sum down by exactly that much.
	int32_t before = sumCounter(site, 0);
	SlotThread t;
	t.freeThis = p;
	startSlotThread(&t, 0);
	endSlotThread(&t);
	// If both threads share a slot, the two bookings cancel out in one record and only the sum
	// below can be checked.
	if (t.slot != mine) {
		EXPECT_EQ(memtrack_thread_records[t.slot]->sites[site].bytes <= -1000, true);
		EXPECT_GE(memtrack_thread_records[mine]->sites[site].bytes, 1000);
	}
	EXPECT_EQ(sumCounter(site, 0), before - 1000);
}

// Sites ---------------------------------------------------------------------------

TEST(MemTrackSites, SameAddressSharesTextAtAnotherAddressDoesNot)
{
	// Static because the site keeps this very pointer, as the check on memTrackSiteFile shows, and
	// must not be left with a dead stack address.
	static char copyOfName[260];
	strcpy(copyOfName, __FILE__);
	int a = memTrackGetSiteIndex(__FILE__, 8100);
	EXPECT_EQ(memTrackGetSiteIndex(__FILE__, 8100), a);
	EXPECT_NE(memTrackGetSiteIndex(__FILE__, 8101), a);
	HkAssertRecorder rec;
	memTrackEntriesAnalyze();
	EXPECT_EQ(rec.count(), 0);
	int b = memTrackGetSiteIndex(copyOfName, 8100);
	EXPECT_NE(a, b);
	EXPECT_EQ(memTrackSiteFile(b), copyOfName);
	// Sites are told apart by the address of the name, so equal text at two addresses makes two
	// sites. The analysis reports that pair once; the run before the copy was used had nothing to
	// report.
	memTrackEntriesAnalyze();
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "r");
}

TEST(MemTrackSites, ExplicitStatistics)
{
	static const char name[] = "MemTrackSitesTest:Pool";
	int site = memTrackUpdateStatsByName(name, 100004, 4096, 1);
	uint32_t e = memtrack_names[site];
	EXPECT_TRUE(e & MEMTRACK_SITE_STATS_ONLY);
	EXPECT_FALSE(e & MEMTRACK_SITE_SIZE_ONLY);
	EXPECT_FALSE(e & MEMTRACK_SITE_VIDEO_MEMORY);
	EXPECT_EQ(memTrackSiteLineOf(site), 100004);
	EXPECT_EQ(memTrackSiteFile(site), name);
	// Baselines are taken after the first booking. Bytes then go -100, +10, +5, which is the -85
	// checked below; the count goes -1, +2, which is +1. The total rises by 1 even for a count of
	// -1.
	int32_t live = sumCounter(site, 1), total = sumCounter(site, 2), bytes = sumCounter(site, 0);
	memTrackUpdateStatsByName(name, 100004, -100, -1);
	EXPECT_EQ(sumCounter(site, 1), live - 1);
	EXPECT_EQ(sumCounter(site, 2), total + 1);
	EXPECT_EQ(sumCounter(site, 0), bytes - 100);
	memTrackUpdateStatsByPooledName(name, 100004, 10, 2);
	EXPECT_EQ(sumCounter(site, 1), live + 1);
	memTrackUpdateStatsByIndex(site, 5, 0);
	EXPECT_EQ(sumCounter(site, 0), bytes - 85);
	// With a null name the index passed in is used; with a name and index 0 the site is found by
	// name and line. Both must return the same site.
	EXPECT_EQ(memTrackUpdateStatsBySite(nullptr, 0, 1, site, 1, 0), site);
	EXPECT_EQ(memTrackUpdateStatsBySite(name, 100004, 0, 0, 1, 0), site);

	static const char video[] = "videomemory:Textures";
	memTrackUpdateStatsSize(video, 65536);
	int v = memTrackGetSiteIndex(video, 1);
	EXPECT_TRUE(memtrack_names[v] & MEMTRACK_SITE_VIDEO_MEMORY);
	EXPECT_TRUE(memtrack_names[v] & MEMTRACK_SITE_SIZE_ONLY);
	EXPECT_TRUE(memtrack_names[v] & MEMTRACK_SITE_STATS_ONLY);

	memTrackAddFakeMemoryUsage(123);
	// The site is searched by text, since a lookup goes by address and the test has no pointer to
	// the name that was booked.
	int f = -1;
	for (int i = 0; i < memtrack_names_count; i++)
		if (memTrackSiteFile(i) && !strcmp(memTrackSiteFile(i), "FakeMemoryUsage"))
			f = i;
	ASSERT_GE(f, 0);
	EXPECT_EQ(sumCounter(f, 0), 123);
}

TEST(MemTrackSites, OperationRings)
{
	MemTrackThreadRecord *rec = memtrack_thread_records[memTrackGetThreadSlot()];
	int line = __LINE__ + 1;
	void *p = memTrackMalloc(2000, 1, __FILE__, line);
	// op_index is the next position to write, so the latest entry is one before it, wrapped to the
	// ring size.
	const MemTrackOp &op = rec->ops[(rec->op_index - 1) % MEMTRACK_OPS_RING];
	EXPECT_EQ(op.file, __FILE__);
	EXPECT_EQ(op.line, (uint32_t)line);
	EXPECT_EQ(op.size, 2000u);
	EXPECT_EQ(op.delta, 1);
	// 2000 bytes need the long header, which starts 8 bytes before the data.
	EXPECT_EQ(op.header, (uint8_t *)p - 8);
	const MemTrackOp &large = memtrack_large_ops[(memtrack_large_ops_index - 1) % MEMTRACK_OPS_RING];
	EXPECT_EQ(large.header, (uint8_t *)p - 8);
	uint32_t huge = memtrack_huge_ops_index;
	void *q = memTrackRealloc(p, 600000, 1, __FILE__, line);
	const MemTrackOp &re = rec->ops[(rec->op_index - 1) % MEMTRACK_OPS_RING];
	EXPECT_EQ(re.delta, 0);
	EXPECT_EQ(memtrack_huge_ops_index, huge + 1);
	memTrackFree(q, 1);
	const MemTrackOp &fr = rec->ops[(rec->op_index - 1) % MEMTRACK_OPS_RING];
	EXPECT_EQ(fr.delta, -1);
	// memTrackFree takes no file or line, so the ones in this entry are those the block was last
	// booked under.
	EXPECT_EQ(fr.size, 600000u);
	EXPECT_EQ(fr.file, __FILE__);
	EXPECT_EQ(fr.line, (uint32_t)line);
}

TEST(MemTrackSites, MemoryMonitorBreaksOnTheChosenFile)
{
	HkAssertRecorder rec;
	const char *base = strrchr(__FILE__, '/');
	std::string suffix = base ? base + 1 : __FILE__;
	// The name is given in upper case and without its directory, so a match must ignore case and
	// accept the end of a path.
	for (char &ch : suffix)
		ch = (char)toupper((unsigned char)ch);
	strcpy(memMonitorBreakOnAlloc, suffix.c_str());
	memMonitorBreakOnAllocLine = 0;
	void *p = memTrackMalloc(4, 1, __FILE__, __LINE__);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	EXPECT_EQ(memMonitorBreakOnAlloc[0], 0);
	void *q = memTrackMalloc(4, 1, __FILE__, __LINE__);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);

	strcpy(memMonitorBreakOnAlloc, suffix.c_str());
	memMonitorBreakOnAllocDisableReset = 1;
	memMonitorBreakOnAllocLine = 9000;
	void *r = memTrackMalloc(4, 1, __FILE__, 9001); // other line: no break
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	void *s = memTrackMalloc(4, 1, __FILE__, 9000);
	void *t = memTrackRealloc(s, 8, 1, __FILE__, 9000);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 3);
	memTrackUpdateStatsByName(__FILE__, 9000, 16, 1);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 4);
	memTrackUpdateStatsByName(__FILE__, 9000, 0, 1); // no bytes: no check
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 4);
	EXPECT_NE(memMonitorBreakOnAlloc[0], 0);
	// These settings are global, so left in place they would raise breaks in later bookings from
	// this file.
	memMonitorBreakOnAlloc[0] = 0;
	memMonitorBreakOnAllocDisableReset = 0;
	memMonitorBreakOnAllocLine = 0;
	memTrackFree(p, 1);
	memTrackFree(q, 1);
	memTrackFree(r, 1);
	memTrackFree(t, 1);
}

// Lock-free lookup against concurrent inserts.
struct RaceArgs {
	HANDLE start;
	int base;
	int results[200];
};
// One array for all threads, because a separate copy at another address would make separate sites.
const char g_raceFile[] = "memtrack_sites_test race";
DWORD WINAPI raceMain(void *arg)
{
	RaceArgs *a = (RaceArgs *)arg;
	WaitForSingleObject(a->start, INFINITE);
	for (int i = 0; i < 200; i++)
		a->results[i] = memTrackGetSiteIndex(g_raceFile, a->base + i);
	return 0;
}

TEST(MemTrackSites, ConcurrentInsertsMakeOneSitePerKey)
{
	RaceArgs args[4];
	HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	for (int t = 0; t < 4; t++) {
		args[t].start = start;
		args[t].base = 20000;
	}
	hkRunThreadsOver(4, raceMain, args, start);
	CloseHandle(start);
	for (int i = 0; i < 200; i++) {
		for (int t = 1; t < 4; t++)
			ASSERT_EQ(args[t].results[i], args[0].results[i]) << i;
		EXPECT_EQ(memTrackSiteFile(args[0].results[i]), g_raceFile);
		EXPECT_EQ(memTrackSiteLineOf(args[0].results[i]), 20000 + i);
	}
}

// Threads that share slot 1 must not lose counter updates.
DWORD WINAPI churnMain(void *arg)
{
	HANDLE start = (HANDLE)arg;
	WaitForSingleObject(start, INFINITE);
	// Each round leaves bytes and live count as they were and adds 1 to the total, so four threads
	// add 4 * 20000 = 80000. A lost update would show in one of the three sums.
	for (int i = 0; i < 20000; i++) {
		void *p = memTrackMalloc(8, 1, __FILE__, 9500);
		memTrackFree(p, 1);
	}
	return 0;
}

TEST(MemTrackSites, SharedSlotCountersStayExact)
{
	int site = memTrackGetSiteIndex(__FILE__, 9500);
	int32_t live = sumCounter(site, 1), bytes = sumCounter(site, 0), total = sumCounter(site, 2);
	HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	hkRunThreads(4, churnMain, [start](int) { return start; }, start);
	CloseHandle(start);
	EXPECT_EQ(sumCounter(site, 1), live);
	EXPECT_EQ(sumCounter(site, 0), bytes);
	EXPECT_EQ(sumCounter(site, 2), total + 80000);
}

TEST(MemTrackSites, LinesNeedSeventeenBits)
{
	HkAssertRecorder rec;
	// 131072 is 2 to the 17th, so 131077 cut to 17 bits is 5. The assert compares the stored line
	// with the requested one and fires on the insertion only.
	int a = memTrackGetSiteIndex(__FILE__, 131072 + 5);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "slot->line == (U32)line");
	int count = memtrack_names_count;
	EXPECT_EQ(memTrackGetSiteIndex(__FILE__, 131072 + 5), a); // found again, not inserted again
	EXPECT_EQ(memtrack_names_count, count);
	EXPECT_EQ(rec.count(), 1);
}

// Limits (each fills a table for good, so each runs in a child) -----------------

TEST(MemTrackLimits, FileNamePoolOverflowSharesOneName)
{
	// The parent only starts the child and checks its exit code; the child runs the rest. The
	// string must follow any renaming of the test.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("MemTrackLimits.FileNamePoolOverflowSharesOneName"), 0u);
		return;
	}
	// Each row holds the same text "f" at its own address, so each takes a pool entry of its own.
	// The loop goes four names past the end of the pool.
	static char names[MEMTRACK_MAXNAMES + 8][8];
	HkAssertRecorder rec;
	int first = memtrack_filenames_count;
	for (int i = 0; first + i < MEMTRACK_MAXNAMES + 4; i++) {
		names[i][0] = 'f';
		memTrackGetSiteIndex(names[i], 1);
	}
	EXPECT_EQ(memtrack_filenames_count, MEMTRACK_MAXNAMES);
	EXPECT_EQ(rec.errors(), 1);
	EXPECT_EQ(rec.asserts(), 0);
	// Index MEMTRACK_MAXNAMES - first is the first name that found no room, so these two both
	// overflowed. With the same line they fall on one shared site.
	int s1 = memTrackGetSiteIndex(names[MEMTRACK_MAXNAMES - first + 2], 77);
	int s2 = memTrackGetSiteIndex(names[MEMTRACK_MAXNAMES - first + 3], 77);
	EXPECT_EQ(s1, s2);
	EXPECT_STREQ(memTrackSiteFile(s1), "MemTrack: unpooled files");
	EXPECT_EQ(rec.errors(), 1); // once
}

TEST(MemTrackLimits, SiteTableWarnsThenFails)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("MemTrackLimits.SiteTableWarnsThenFails"), 0u);
		return;
	}
	static const char file[] = "memtrack_sites_test limits";
	HkAssertRecorder rec;
	// Never repeats a value, so each lookup asks for a new key and adds one site until the table
	// is full.
	int line = 1;
	while (memtrack_names_count < 11000)
		memTrackGetSiteIndex(file, line++);
	EXPECT_EQ(rec.count(), 0);
	memTrackGetSiteIndex(file, line++); // the 11001st
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.at(0).msg, "MemTrack: memtracker table getting full, increase MEMTRACK_MAXENTRIES in MemTrack\n");
	while (memtrack_names_count < MEMTRACK_MAXENTRIES)
		memTrackGetSiteIndex(file, line++);
	EXPECT_EQ(rec.count(), 1);
	int index = memTrackGetSiteIndex(file, line++); // the 12001st
	EXPECT_EQ(index, MEMTRACK_MAXENTRIES - 1);
	EXPECT_EQ(memtrack_names_count, MEMTRACK_MAXENTRIES);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ERROR), 1);
	EXPECT_STREQ(rec.lastKind(HK_RAISED_FATAL_ERROR).msg,
		"MemTrack: memtracker table is full. increase MEMTRACK_MAXENTRIES in MemTrack\n");
	// Booking still works and stays balanced on the last site.
	void *p = memTrackMalloc(10, 1, file, line++);
	// The block's line is new but the table is full, so it was booked on the last site. This value
	// includes its 10 bytes.
	int32_t bytes = sumCounter(MEMTRACK_MAXENTRIES - 1, 0);
	memTrackFree(p, 1);
	EXPECT_EQ(sumCounter(MEMTRACK_MAXENTRIES - 1, 0), bytes - 10);
	EXPECT_EQ(memTrackGetSiteIndex(file, 1), memTrackGetSiteIndex(file, 1));
	// Stops the build when a change to the record's fields or array bounds alters its size.
	static_assert(sizeof(MemTrackThreadRecord) == 149136, "record size");
}

} // namespace
