// The command watchdog (passes run by the test), the IPv4-to-country table
// over a fixture file, the condition checker on a set clock and tick count,
// and the relationship grouper.
#include <windows.h>
#include <winsock2.h>

#include "hk_test.h"
#include "hk_autoruns.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"

#include <string>
#include <vector>

#include "earray.h"
#include "hearthkit.h"
#include "timing.h"
#include "utilservices.h"

namespace {

int gFired;
void countFire(void)
{
	gFired++;
}

struct Watchdog : testing::Test {
	void SetUp() override
	{
		assertCompletesInit();
		// While paused, passes come from assertCompletesPassForTest alone, so a test knows exactly
		// how many have run.
		assertCompletesPauseForTest(true);
		gFired = 0;
	}
	void TearDown() override { assertCompletesPauseForTest(false); }
};

TEST_F(Watchdog, ASlotFiresOnTheThirdPassAfterTwoSecondsAndThenEveryPassUntilStopped)
{
	const int slot = assertCompletesStart(2, "slowCommand", countFire, "cmd.c", 12);
	ASSERT_GE(slot, 0);
	// Holds the running total after each pass: {0, 0, 1, 2, 3} means nothing fired in passes one
	// and two, then once in each of passes three, four and five.
	std::vector<int> fired;
	for (int pass = 0; pass < 5; pass++) {
		assertCompletesPassForTest();
		fired.push_back(gFired);
	}
	EXPECT_EQ(fired, (std::vector<int>{0, 0, 1, 2, 3}));
	assertCompletesStop(slot);
	assertCompletesPassForTest();
	EXPECT_EQ(gFired, 3);
}

TEST_F(Watchdog, WithoutACallbackTheCommandIsAssertedAndAFifthSlotIsRefused)
{
	HkAssertRecorder rec;
	// Slot 0 gets a limit of 0 and the other three 100, so a single pass can expire slot 0 and no
	// other. The line numbers 40 to 43 tell the slots apart, and the message must name
	// reload.c(40).
	int slots[4];
	for (int i = 0; i < 4; i++)
		slots[i] = assertCompletesStart(i == 0 ? 0 : 100, "ReloadAll", NULL, "reload.c", 40 + i);
	for (int s : slots)
		EXPECT_GE(s, 0);
	EXPECT_EQ(assertCompletesStart(1, "Fifth", countFire, "x.c", 1), -1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "All ASSERT_RETURNS structs occupied");
	// Drops the assertion raised by the refused fifth start, so the count of 1 below belongs to
	// the pass alone.
	rec.clear();
	assertCompletesPassForTest();
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().text, "ASSERT_COMPLETES failed for command ReloadAll, reload.c(40)");
	// TearDown stops no slots, so each test has to release what it started.
	for (int s : slots)
		assertCompletesStop(s);
}

// A guarded thread's stack overflow parks the thread; the watchdog's next
// pass hands it to the crash handler. Other faults go there at once.
DWORD WINAPI overflowingThread(void *arg)
{
	// The three objects are static, so they lie outside the calling thread's stack and are shared
	// by both threads of the test below. That works because the first thread is ended before the
	// second starts.
	static EXCEPTION_RECORD record;
	static CONTEXT context;
	static EXCEPTION_POINTERS pointers = {&record, &context};
	record.ExceptionCode = (DWORD)(uintptr_t)arg;
	// Calls the filter as a plain function; no exception is really raised. Its result becomes the
	// thread's exit code, which is reached only when the filter returns.
	return (DWORD)guardedThreadExceptionFilter(&pointers);
}

TEST_F(Watchdog, AGuardedThreadsStackOverflowReachesTheCrashHandlerThroughTheWatchdog)
{
	HkAssertRecorder rec;
	rec.setAnswer(1);
	HANDLE t = CreateThread(NULL, 0, overflowingThread, (void *)(uintptr_t)EXCEPTION_STACK_OVERFLOW, 0, NULL);
	ASSERT_TRUE(t);
	EXPECT_EQ(WaitForSingleObject(t, 200), (DWORD)WAIT_TIMEOUT); // parked
	// Still nothing reported while the thread waits, so the one report counted after the pass must
	// have come from that pass.
	EXPECT_EQ(rec.countKind(HK_RAISED_EXCEPTION), 0);
	assertCompletesPassForTest();
	ASSERT_EQ(rec.countKind(HK_RAISED_EXCEPTION), 1);
	EXPECT_EQ(rec.last().exceptionCode, (uint32_t)EXCEPTION_STACK_OVERFLOW);
	// Closing a handle doesn't end a thread, so the parked one is terminated first. Otherwise it
	// would live on while the next thread rewrites the shared record.
	TerminateThread(t, 0);
	CloseHandle(t);

	rec.clear();
	HANDLE u = CreateThread(NULL, 0, overflowingThread, (void *)(uintptr_t)EXCEPTION_ACCESS_VIOLATION, 0, NULL);
	// No pass is run for this thread: it must finish by itself and have reported from inside the
	// filter. The ten seconds only bound the wait if it doesn't.
	ASSERT_EQ(WaitForSingleObject(u, 10000), (DWORD)WAIT_OBJECT_0);
	CloseHandle(u);
	ASSERT_EQ(rec.countKind(HK_RAISED_EXCEPTION), 1);
	EXPECT_EQ(rec.last().exceptionCode, (uint32_t)EXCEPTION_ACCESS_VIOLATION);
}

// ---- Country table ---------------------------------------------------------------------

struct Countries : testing::Test {
	std::string dir = hkTestFolder("ipcountry");
	// Takes the fixture path out of use, so later lookups don't depend on this test's file.
	void TearDown() override { ipToCountrySetFileForTest(NULL); }
	// An ASSERT in a helper leaves only the helper. If the write fails, the test is marked failed
	// but runs on with the table path it had before.
	void use(const std::string &csv)
	{
		const std::string path = dir + "ip-to-country.csv";
		ASSERT_TRUE(hkWriteBytes(path, csv));
		ipToCountrySetFileForTest(path.c_str());
	}
};

const char *country(uint32_t hostOrderIp)
{
	// The lookup takes an address in network byte order, while the table and the tests use host
	// order. On a little-endian machine 1500 (0x000005DC) is passed as 0xDC050000.
	return ipToCountryName(htonl(hostOrderIp));
}

TEST_F(Countries, EveryRangeIsFoundAtItsEdgesAndGapsAreUnknown)
{
	// 40 ranges [1000k, 1000k + 499] with gaps, and lines the loader skips.
	std::string csv = "\"not\",\"a\",\"range\",\"at\",\"all\"\n\"1\",\"2\",\"XX\"\n";
	// For k = 1 this adds the line "1000","1499","C1","CC1","COUNTRY 1". These lines end in CR LF
	// and the two skipped ones in LF alone, so both endings are covered, and the name must come
	// out without the CR.
	for (int k = 1; k <= 40; k++)
		csv += "\"" + std::to_string(1000 * k) + "\",\"" + std::to_string(1000 * k + 499) + "\",\"C" + std::to_string(k) +
			"\",\"CC" + std::to_string(k) + "\",\"COUNTRY " + std::to_string(k) + "\"\r\n";
	use(csv);
	for (int k = 1; k <= 40; k++) {
		const std::string want = "COUNTRY " + std::to_string(k);
		// The expected value is a std::string, so the texts are compared and not the pointers.
		EXPECT_EQ(country(1000 * k), want) << k;
		EXPECT_EQ(country(1000 * k + 499), want) << k;
		EXPECT_EQ(country(1000 * k + 250), want) << k;
		EXPECT_STREQ(country(1000 * k + 500), "UNKNOWN") << k;
		// For k = 2 this is 1999, the last address of the gap 1500 to 1999; for k = 1 it is 999,
		// below the whole table.
		EXPECT_STREQ(country(1000 * k - 1), "UNKNOWN") << k;
	}
	EXPECT_STREQ(country(1), "UNKNOWN");
	// The last range ends at 40499, so a search must also cope with an address far beyond it.
	EXPECT_STREQ(country(0xFFFFFFFFu), "UNKNOWN");
}

TEST_F(Countries, ZeroIsIP0AndAMissingTableIsUnknownUntilItAppears)
{
	ipToCountrySetFileForTest((dir + "missing.csv").c_str());
	// Zero has its own answer even with no table to load, so it can't depend on the file.
	EXPECT_STREQ(ipToCountryName(0), "IP_0");
	EXPECT_STREQ(country(1500), "UNKNOWN");
	// The failed load must not stick: once a readable file is set, the same address is looked up
	// again and found.
	use("\"1000\",\"1999\",\"AU\",\"AUS\",\"AUSTRALIA\"\n");
	EXPECT_STREQ(country(1500), "AUSTRALIA");
	const IPToCountryElement e = {1000, 1999, "X"};
	// Both ends belong to the range, so 1000 and 1999 are inside while 999 and 2000 are outside.
	EXPECT_TRUE(ipRangeContains(1000, &e) && ipRangeContains(1999, &e));
	EXPECT_FALSE(ipRangeContains(999, &e) || ipRangeContains(2000, &e));
}

// ---- Condition checker -----------------------------------------------------------------

struct Clock {
	uint64_t savedTicks;
	Clock()
	{
		savedTicks = hearthkitFrameCount;
		// The cache has to be on for the seconds written by set() to be the ones that are read.
		timeSecondsSince2000EnableCache(1);
		set(500000000u, 1000);
	}
	~Clock()
	{
		// The tick count comes back from the saved copy; for the seconds no copy is kept, and the
		// update call is used instead.
		hearthkitFrameCount = savedTicks;
		timeSecondsSince2000Update();
	}
	void set(uint32_t seconds, uint64_t ticks)
	{
		ss2000.secondsCached = seconds;
		ss2000.callCount = 0;
		hearthkitFrameCount = ticks;
	}
};

TEST(ConditionChecker, TrueOnlyOnceBothThresholdsPassAndAMissedFrameStartsAgain)
{
	Clock clock;
	struct Row {
		uint32_t secondsPerFrame, ticksPerFrame;
		// -1 stands for never within the 20 frames tried.
		int firstTrueFrame; // frames after the first report
	} rows[] = {
		{1, 1, 11}, // 10 s and 5 ticks: seconds bind (strictly more than 10)
		{1, 0, -1}, // ticks never pass
		{5, 1, 6},  // ticks bind (strictly more than 5)
		{0, 9, -1}, // seconds never pass
	};
	for (const Row &r : rows) {
		ConditionChecker *c = conditionCheckerCreate(10, 5);
		uint32_t s = 500000000u;
		uint64_t t = 1000;
		clock.set(s, t);
		// The first report only starts the measurement, so it can't be true yet.
		EXPECT_FALSE(conditionCheckerCheck(c, "LowMemory"));
		int firstTrue = -1;
		for (int frame = 1; frame <= 20 && firstTrue < 0; frame++) {
			conditionCheckerNewFrame(c);
			// Both clocks move before the check. In the first row frame 10 has 10 s elapsed, which
			// is not more than 10, and frame 11 has 11 s and 11 ticks. In the third row seconds
			// pass at frame 3 (15 s), but ticks only at frame 6.
			clock.set(s += r.secondsPerFrame, t += r.ticksPerFrame);
			if (conditionCheckerCheck(c, "LowMemory"))
				firstTrue = frame;
		}
		EXPECT_EQ(firstTrue, r.firstTrueFrame) << r.secondsPerFrame << " " << r.ticksPerFrame;
		conditionCheckerDestroy(&c);
		EXPECT_EQ(c, nullptr);
	}

	// Zero thresholds still need time to pass: the first report has 0 elapsed and is false, the
	// next has 1 s and 1 tick and is true.
	ConditionChecker *c = conditionCheckerCreate(0, 0);
	clock.set(100, 10);
	EXPECT_FALSE(conditionCheckerCheck(c, "A"));
	conditionCheckerNewFrame(c);
	clock.set(101, 11);
	EXPECT_TRUE(conditionCheckerCheck(c, "A"));
	conditionCheckerNewFrame(c); // "A" reported in the frame that ended: kept
	conditionCheckerNewFrame(c); // not reported in this one: forgotten
	EXPECT_EQ(eaSize(&c->Conditions), 0);
	clock.set(102, 12);
	EXPECT_FALSE(conditionCheckerCheck(c, "A")); // starts again
	conditionCheckerDestroy(&c);
}

// ---- Grouper ---------------------------------------------------------------------------

TEST(RelationshipGrouper, ChainsMergeIntoOneGroupAndOddNamesAreIgnored)
{
	RelationshipGrouper *g = relationshipGrouperCreate();
	relationshipGrouperAdd(g, "a", "b");
	relationshipGrouperAdd(g, "c", "d");
	EXPECT_FALSE(relationshipGrouperSameGroup(g, "a", "c"));
	RelationshipGroup **groups = NULL;
	relationshipGrouperGetGroups(g, &groups);
	// The list is only a view: the grouper goes on being used after the array is destroyed.
	EXPECT_EQ(eaSize(&groups), 2);
	eaDestroy(&groups);

	// b is in the first group and c in the second, so this one pair must fuse {a, b} and {c, d}.
	relationshipGrouperAdd(g, "b", "c");
	relationshipGrouperAdd(g, "E", "e"); // equal without case: nothing
	relationshipGrouperAdd(g, "", "a");
	relationshipGrouperAdd(g, NULL, "a");
	relationshipGrouperAdd(g, "f", "A"); // joins a's group
	relationshipGrouperGetGroups(g, &groups);
	ASSERT_EQ(eaSize(&groups), 1);
	// The five are a, b, c, d and f. The ignored pairs left neither "e" nor an empty name behind.
	EXPECT_EQ(eaSize(&groups[0]->Names), 5);
	eaDestroy(&groups);
	const char *all[] = {"a", "B", "c", "D", "f"};
	for (const char *x : all)
		EXPECT_TRUE(relationshipGrouperSameGroup(g, "A", x)) << x;
	EXPECT_FALSE(relationshipGrouperSameGroup(g, "a", "e"));
	EXPECT_FALSE(relationshipGrouperSameGroup(g, "a", NULL));
	// Two unknown names are not in the same group, although neither has one.
	EXPECT_FALSE(relationshipGrouperSameGroup(g, "x", "y"));
	relationshipGrouperDestroy(g);
	relationshipGrouperDestroy(NULL);
}

} // namespace
