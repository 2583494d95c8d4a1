// The unit-test harness: cases registered here and the harness's own cases,
// run by match text on the worker, with the time limit, exceptions and the
// console and file reports.
#include "hk_test.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestHarness.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_printcapture.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "printsink.h"
#include "timing.h"
#include "workerthread.h"

namespace {

// What the registered functions saw.
std::vector<std::string> gCalls;
// Set to 7 by the set-up and back to 0 by the tear-down, so the child sees 7 only if the set-up
// ran again for it.
int gSetupValue;
// Slot 0 is the thread that ran hangs, slot 1 the one that ran afterHang; they must differ once
// the first is abandoned.
DWORD gWorkerIds[2];
// Volatile because one thread sets it while another polls it.
volatile int gLateCheckDone;

void record(const char *what) { gCalls.push_back(what); }

void parentSetUp()
{
	gSetupValue = 7;
	record("setup");
}
void parentTearDown()
{
	gSetupValue = 0;
	record("teardown");
}
void parentTest() { record("parent"); }
// The check runs inside the child's own function, so a missing set-up fails the child and not the
// parent.
void childSeesSetUp()
{
	record("child");
	TEST_CHECK(gSetupValue == 7, "set-up ran first");
}

void passes() { record("pass"); }
// A failed check does not leave the function. Both checks and the last record are reached, which
// the tests use to show that the first failure is the one kept.
void failsTwice()
{
	record("fail");
	TEST_CHECK(1 + 1 == 3, "first failure");
	TEST_CHECKF(2 + 2 == 5, "second failure %d", 2);
	record("after checks");
}
void neverRun() { record("never"); }

void hangs()
{
	gWorkerIds[0] = GetCurrentThreadId();
	// Far longer than the limit of 150 set by the time-limit test, so the harness gives up on this
	// case while the thread still sleeps.
	Sleep(600);
	// The case has timed out by now: this late check reaches no case.
	TEST_CHECK(0, "late check of an abandoned worker");
	// Set after the late check, so whoever waits for it knows the check is over.
	gLateCheckDone = 1;
}
// Current while the abandoned worker makes its late check.
void waitsForTheLateCheck()
{
	// The loop is bounded, so a worker that never reports gives a "missing" record and not an
	// endless wait.
	for (int i = 0; i < 5000 && !gLateCheckDone; i++)
		Sleep(1);
	record(gLateCheckDone ? "late check seen" : "late check missing");
}
void afterHang()
{
	gWorkerIds[1] = GetCurrentThreadId();
	record("after hang");
}

void setUpFails() { TEST_CHECK(0 == 1, "no fixture"); }
void tearDownFails() { TEST_CHECK(0 == 2, "cleanup failed"); }

// Raises a Windows structured exception without really touching bad memory. It is not a C++
// exception, so the harness has to catch it by other means than catch.
void raises() { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); }

// The registry lasts for the whole process and refuses a name it already has, while SetUp runs
// before every test. The static flag keeps the second registration from happening.
void registerOnce()
{
	static bool done;
	if (done)
		return;
	done = true;
	testAddCase("HarnessSetup", NULL, parentTest, parentSetUp, parentTearDown);
	// The parent must be registered first, because an unknown parent is refused. With NULL for
	// both functions the child takes over the parent's set-up and tear-down.
	testAddCase("HarnessSetup_Child", "HarnessSetup", childSeesSetUp, NULL, NULL);

	// The parent's body passes, and of its children A and C fail while B passes. The later counts
	// of 1/3 children and 2/4 tests come from this mix.
	testAddCase("HarnessKids", NULL, passes, NULL, NULL);
	testAddCase("HarnessKids_A", "HarnessKids", failsTwice, NULL, NULL);
	testAddCase("HarnessKids_B", "HarnessKids", passes, NULL, NULL);
	testAddCase("HarnessKids_C", "HarnessKids", failsTwice, NULL, NULL);

	testAddCase("HarnessBodyFails", NULL, failsTwice, NULL, NULL);
	testAddCase("HarnessBodyFails_Child", "HarnessBodyFails", neverRun, NULL, NULL);

	// This name and the next both match "HarnessTimeout*" and run together. HarnessLateCheck is
	// named differently so that it can be run later by itself.
	testAddCase("HarnessTimeout_1", NULL, hangs, NULL, NULL);
	testAddCase("HarnessTimeoutZ", NULL, afterHang, NULL, NULL);
	testAddCase("HarnessLateCheck", NULL, waitsForTheLateCheck, NULL, NULL);

	testAddCase("HarnessThrows", NULL, raises, NULL, NULL);
	testAddCase("HarnessBadSetUp", NULL, neverRun, setUpFails, NULL);
	testAddCase("HarnessBadTearDown", NULL, passes, NULL, tearDownFails);

	// The digit sits at index 13 of the name, where the shuffle test reads it.
	for (int i = 0; i < 6; i++)
		testAddCase(("HarnessOrder_" + std::to_string(i)).c_str(), NULL, passes, NULL, NULL);
}

class TestHarnessRun : public testing::Test {
  protected:
	void SetUp() override
	{
		// The program's start-up functions run before the cases are added and before the print
		// hook is set, so their output does not reach gPrinted.
		hearthkitDoAutoRuns();
		registerOnce();
		gCalls.clear();
		gPrinted.clear();
		printfSetHook(capturePrint);
		// Takes back the short limit that the time-limit test sets; TearDown does the same for
		// what runs next.
		testHarnessSetTimeout(0);
	}
	void TearDown() override
	{
		printfSetHook(NULL);
		testHarnessSetTimeout(0);
	}
	// An estring that was never written is NULL; here it counts as empty so that it can be
	// compared.
	static std::string str(char *const *estr) { return *estr ? *estr : ""; }
	// A report file is text: its lines end in CR LF.
	static std::string readText(const std::string &path)
	{
		std::string text = hkReadWholeFile(path.c_str(), "missing"), out;
		// Drops a CR only when an LF follows, so "a\r\nb" becomes "a\nb" and a lone CR stays
		// visible. A file that cannot be read gives "missing".
		for (size_t i = 0; i < text.size(); i++)
			if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
				out += text[i];
		return out;
	}
};

} // namespace

TEST_F(TestHarnessRun, RegistryFindsByNameWithoutCaseAndRefusesMisuse)
{
	TestCase *tc = testFindCase("harnesssetup_CHILD");
	ASSERT_NE(tc, nullptr);
	EXPECT_EQ(tc->pParent, testFindCase("HarnessSetup"));
	// The child took the parent's set-up and tear-down.
	EXPECT_EQ(tc->setUpFunc, &parentSetUp);
	EXPECT_EQ(tc->tearDownFunc, &parentTearDown);
	EXPECT_EQ(testFindCase("HarnessNoSuchCase"), nullptr);

	// The refusals below raise asserts; the recorder collects them so that the test goes on.
	HkAssertRecorder rec;
	// HarnessKids exists already and names are compared without case, so the capital spelling is a
	// duplicate.
	testAddCase("HARNESSKIDS", NULL, passes, NULL, NULL);
	EXPECT_EQ(rec.contains("You can't register two tests named HARNESSKIDS"), 1);
	testAddCase("HarnessOrphan", "HarnessNoParent", passes, NULL, NULL);
	EXPECT_EQ(rec.contains("Parent test case HarnessNoParent unrecognized\n"), 1);
	EXPECT_EQ(testFindCase("HarnessOrphan"), nullptr);
	// No test case is running here, so there is nothing to mark as failed and the call raises an
	// assert.
	testFailFunc("x", "y", __FILE__, __LINE__);
	EXPECT_EQ(rec.contains("testFailFunc called at a bad time"), 1);
}

TEST_F(TestHarnessRun, ParentSetUpRunsBeforeTheChildAndTearDownAfterEach)
{
	testRunInternal("HarnessSetup*", 1);
	TestCase *parent = testFindCase("HarnessSetup");
	EXPECT_EQ(parent->state, TESTSTATE_PASSED);
	EXPECT_EQ(testFindCase("HarnessSetup_Child")->state, TESTSTATE_PASSED);
	// The parent's cycle is complete, tear-down included, before the child's begins; the child
	// then gets a full cycle of its own.
	EXPECT_EQ(gCalls, (std::vector<std::string>{"setup", "parent", "teardown", "setup", "child", "teardown"}));
	EXPECT_EQ(parent->childrenPassed, 1);
	// The run took only the top-level case; the child ran under it.
	EXPECT_EQ(eaSize(&gTestHarness.runCases), 1);
	EXPECT_NE(gPrinted.find("Test Run \"HarnessSetup*\" started\n"), std::string::npos);
	EXPECT_NE(gPrinted.find("Running Test \"HarnessSetup\"... done, "), std::string::npos);
	EXPECT_NE(gPrinted.find("About to run child test 1/1 of HarnessSetup (0 succeeded)\n\tRunning Test \"HarnessSetup_Child\"... "),
		std::string::npos);
	EXPECT_NE(gPrinted.find("Test run complete\n"), std::string::npos);
}

TEST_F(TestHarnessRun, FailingChildrenFailTheParentWithTheirSummary)
{
	// Failing children are also raised as asserts, which would otherwise not be caught.
	HkAssertRecorder rec;
	testRunInternal("HarnessKids", 1);
	TestCase *parent = testFindCase("HarnessKids");
	TestCase *a = testFindCase("HarnessKids_A");
	EXPECT_EQ(parent->state, TESTSTATE_FAILED);
	// The body and the children are tracked apart: the parent's own function passed, and its state
	// is failed only because of its children.
	EXPECT_EQ(parent->bodyPassed, 1);
	EXPECT_EQ(parent->childrenPassed, 1);
	EXPECT_EQ(str(&parent->failMessage), "(1/3) children PASSED, 2 FAILED\n");
	// Only the first failed check is kept; the function ran to its end.
	EXPECT_EQ(a->state, TESTSTATE_FAILED);
	EXPECT_EQ(str(&a->failCheck), "1 + 1 == 3");
	EXPECT_EQ(str(&a->failMessage), "first failure");
	EXPECT_NE(std::string(a->failFile).find("TestHarness_test.cpp"), std::string::npos);
	EXPECT_GT(a->failLine, 0);
	EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "after checks"), 2);
	// Children run in registration order.
	EXPECT_EQ(gCalls, (std::vector<std::string>{"pass", "fail", "after checks", "pass", "fail", "after checks"}));
	// Built from A's file and line although it is C's message. Both run failsTwice, so they fail
	// at the same place.
	std::string line = "Child test 3/3 (HarnessKids_C) FAILED check \"1 + 1 == 3\" at " + std::string(a->failFile) + ":" +
		std::to_string(a->failLine) + " with message \"first failure\"\n";
	EXPECT_NE(gPrinted.find(line), std::string::npos) << gPrinted;
	EXPECT_EQ(rec.contains("Child test HarnessKids_A FAILED check \"1 + 1 == 3\" with message \"first failure\"\n"), 1);

	// Console report: the tree counts four tests, two passed.
	gPrinted.clear();
	// The parent is counted by its own body, which passed. With HarnessKids_B that makes two of
	// four, and the return value is the other two.
	EXPECT_EQ(testReportToConsole(), 2);
	EXPECT_NE(gPrinted.find("Test run \"HarnessKids\" started at "), std::string::npos);
	// The parent failed through its children and not through a check, so the check text and the
	// file are empty and the line is 0.
	EXPECT_NE(gPrinted.find("  HarnessKids: FAILED check \"\" at :0 with message \"(1/3) children PASSED, 2 FAILED\n\"\n"),
		std::string::npos) << gPrinted;
	EXPECT_NE(gPrinted.find(" seconds, 2/4 succeeded\n\n"), std::string::npos) << gPrinted;

	// The next run starts from a clean slate.
	testRunInternal("HarnessSetup", 1);
	// A new run clears cases it does not select as well, so old results cannot slip into its
	// report.
	EXPECT_EQ(parent->state, TESTSTATE_NOT_RUN);
	EXPECT_EQ(str(&parent->failMessage), "");
	EXPECT_EQ(str(&a->failCheck), "");
}

TEST_F(TestHarnessRun, AFailedBodyKeepsItsChildrenFromRunning)
{
	testRunInternal("HarnessBodyFails", 1);
	TestCase *tc = testFindCase("HarnessBodyFails");
	EXPECT_EQ(tc->state, TESTSTATE_FAILED);
	EXPECT_EQ(tc->bodyPassed, 0);
	EXPECT_EQ(testFindCase("HarnessBodyFails_Child")->state, TESTSTATE_NOT_RUN);
	EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "never"), 0);
	// A child that was never run counts as not succeeded, so one failed body gives 2 failures and
	// 0/2.
	EXPECT_EQ(testReportToConsole(), 2);
	EXPECT_NE(gPrinted.find("  HarnessBodyFails: FAILED check \"1 + 1 == 3\" at "), std::string::npos);
	EXPECT_NE(gPrinted.find("0/2 succeeded"), std::string::npos);
}

TEST_F(TestHarnessRun, TheTimeLimitEndsAHangingTestAndTheNextRunsOnANewWorker)
{
	// Start from a live worker, so that the drop is seen.
	testRunInternal("HarnessOrder_0", 1);
	// The worker is kept between runs, so there is one to lose when the hanging case is abandoned.
	WorkerThread *before = gTestHarness.harnessThread;
	ASSERT_NE(before, nullptr);
	testHarnessSetTimeout(150);
	// Cleared before the hanging case starts, so that the later wait is for this run's late check.
	gLateCheckDone = 0;
	testRunInternal("HarnessTimeout*", 1);
	TestCase *hung = testFindCase("HarnessTimeout_1");
	EXPECT_EQ(hung->state, TESTSTATE_FAILED);
	EXPECT_EQ(str(&hung->failMessage), "Test timed out");
	// A timeout has a message but no check behind it, so the check text stays empty.
	EXPECT_EQ(str(&hung->failCheck), "");
	EXPECT_EQ(testFindCase("HarnessTimeoutZ")->state, TESTSTATE_PASSED);
	EXPECT_NE(gWorkerIds[0], GetCurrentThreadId());
	// The two cases run in shuffled order. If the hanging one came last, there may be no worker at
	// this point, so the ids are compared only when there is one.
	if (gTestHarness.harnessThread) {
		EXPECT_NE(wtGetThreadId(gTestHarness.harnessThread), gWorkerIds[0]);
	}
	// The stuck worker was dropped: the next test runs on a new one.
	testHarnessSetTimeout(0);
	// Zeroed so that a value found afterwards was written by this run and not by the one above.
	gWorkerIds[1] = 0;
	testRunInternal("HarnessTimeoutZ", 1);
	EXPECT_NE(gWorkerIds[1], 0u);
	EXPECT_NE(gWorkerIds[1], gWorkerIds[0]);
	// The abandoned function's late check leaves the case current then alone.
	testRunInternal("HarnessLateCheck", 1);
	EXPECT_EQ(gCalls.back(), "late check seen");
	TestCase *late = testFindCase("HarnessLateCheck");
	EXPECT_EQ(late->state, TESTSTATE_PASSED);
	EXPECT_EQ(str(&late->failMessage), "");
}

TEST_F(TestHarnessRun, AnExceptionInATestBecomesItsFailure)
{
	HkAssertRecorder rec;
	testRunInternal("HarnessThrows", 1);
	TestCase *tc = testFindCase("HarnessThrows");
	EXPECT_EQ(tc->state, TESTSTATE_FAILED);
	EXPECT_EQ(str(&tc->failMessage), "Test threw exception");
	// The exception is also raised as an assert that names the case and the kind of exception.
	EXPECT_EQ(rec.contains("HarnessThrows: Exception caught: EXCEPTION_ACCESS_VIOLATION"), 1);
	// The harness goes on with the next run.
	testRunInternal("HarnessOrder_3", 1);
	EXPECT_EQ(testFindCase("HarnessOrder_3")->state, TESTSTATE_PASSED);
}

TEST_F(TestHarnessRun, SetUpAndTearDownFailuresAreFatalAndFailTheCase)
{
	HkAssertRecorder rec;
	testRunInternal("HarnessBadSetUp", 1);
	TestCase *tc = testFindCase("HarnessBadSetUp");
	// A failed set-up is a fatal assert, raised once; the recorder lets the test go on to look at
	// the case.
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_EQ(rec.contains("FATAL ERROR: Test HarnessBadSetUp failed with message no fixture during setup step"), 1);
	// The failure stays and the test function never runs.
	EXPECT_EQ(tc->state, TESTSTATE_FAILED);
	EXPECT_EQ(str(&tc->failCheck), "0 == 1");
	EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "never"), 0);

	rec.clear();
	testRunInternal("HarnessBadTearDown", 1);
	tc = testFindCase("HarnessBadTearDown");
	EXPECT_EQ(rec.contains("FATAL ERROR: Test HarnessBadTearDown failed with message cleanup failed during teardown step"), 1);
	EXPECT_EQ(tc->state, TESTSTATE_FAILED);
	// The test function had passed before the tear-down failed, so bodyPassed stays 1 while the
	// state turns to failed.
	EXPECT_EQ(tc->bodyPassed, 1);
	// Even this failure leaves no current case behind, so a later check cannot be charged to it.
	EXPECT_EQ(gTestHarness.pCurCaseBeingTested, nullptr);
}

TEST_F(TestHarnessRun, TopLevelOrderIsShuffledAndEveryMatchRunsOnce)
{
	std::vector<std::string> orders;
	for (int run = 0; run < 20; run++) {
		testRunInternal("HarnessOrder_*", 1);
		ASSERT_EQ(eaSize(&gTestHarness.runCases), 6);
		std::string order;
		for (int i = 0; i < 6; i++)
			order += gTestHarness.runCases[i]->name[13];
		// Sorting the digits removes the order, so "012345" proves that each case was taken
		// exactly once.
		std::string sorted = order;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(sorted, "012345");
		orders.push_back(order);
	}
	// std::unique removes only neighbours that are equal, so the orders must be sorted before the
	// distinct ones can be counted.
	std::sort(orders.begin(), orders.end());
	// 20 shuffles of six cases giving one order would be a fault, not chance.
	EXPECT_GT(std::unique(orders.begin(), orders.end()) - orders.begin(), 1);
}

TEST_F(TestHarnessRun, ItsOwnCasesGiveTheKnownOutcome)
{
	HkAssertRecorder rec;
	testRunInternal("TestTestHarness_*", 1);
	// Throws away what was printed during the run, so the searches below see the report alone.
	gPrinted.clear();
	EXPECT_EQ(testReportToConsole(), 3);
	const struct {
		const char *name;
		TestState state;
	} cases[] = {
		{"TestTestHarness_Group", TESTSTATE_FAILED},
		{"TestTestHarness_Group_COMPARE_INT", TESTSTATE_FAILED},
		{"TestTestHarness_Group_COMPARE_STRING", TESTSTATE_PASSED},
		{"TestTestHarness_Child1", TESTSTATE_PASSED},
		{"TestTestHarness_Child4", TESTSTATE_FAILED},
		{"TestTestHarness_PassWithSetup", TESTSTATE_PASSED},
		{"TestTestHarness_WillFail", TESTSTATE_FAILED},
		{"TestTestHarness_WillPass", TESTSTATE_PASSED},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_NE(testFindCase(c.name), nullptr);
		EXPECT_EQ(testFindCase(c.name)->state, c.state);
	}
	// The run takes the top-level matches only. The seven children also match the text but run
	// under their group, not a second time.
	EXPECT_EQ(eaSize(&gTestHarness.runCases), 4);
	EXPECT_EQ(str(&testFindCase("TestTestHarness_Group")->failMessage), "(5/7) children PASSED, 2 FAILED\n");
	EXPECT_NE(gPrinted.find("  TestTestHarness_WillFail: FAILED check \"testVal == 1\" at "), std::string::npos);
	EXPECT_NE(gPrinted.find("  TestTestHarness_WillPass: PASSED, elapsed "), std::string::npos);
	EXPECT_NE(gPrinted.find("  TestTestHarness_PassWithSetup: PASSED, elapsed "), std::string::npos);
	// The seven are the five children that passed, WillPass and PassWithSetup; the three are two
	// children and WillFail. The group itself adds to neither number.
	EXPECT_NE(gPrinted.find(" seconds, 7/10 succeeded\n\n"), std::string::npos) << gPrinted;
}

TEST_F(TestHarnessRun, ReportFilesAppendInTheReportFolderOrAtAnAbsolutePath)
{
	HkTempDataDir dirs = hkStartWithTempDataDir("hk_testharness_", "r");
	// testRun also writes the report file by itself, whereas testRunInternal leaves that to
	// testReportToFile. The "*" is left out of the file name.
	testRun("HarnessSetup*");
	testRun("HarnessSetup*");
	std::string report = readText(dirs.root + "/testreports/HarnessSetup.report");
	EXPECT_EQ(report.find("Test run \"HarnessSetup*\" started at "), 0u) << report;
	// Appended: two runs, two reports.
	size_t first = report.find("  HarnessSetup: PASSED, elapsed ");
	// An assert and not an expectation, because the next search starts one past this position.
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(report.find("  HarnessSetup: PASSED, elapsed ", first + 1), std::string::npos);
	EXPECT_NE(report.find(" seconds, 2/2 succeeded\n\n"), std::string::npos) << report;

	// The test does not create the folder "elsewhere", so writing the report has to do it.
	std::string absolute = dirs.root + "/elsewhere/kids.txt";
	HkAssertRecorder rec;
	testRunInternal("HarnessKids", 1);
	testReportToFile(absolute.c_str());
	report = readText(absolute);
	EXPECT_NE(report.find("  HarnessKids: FAILED check \"\" at :0 with message \"(1/3) children PASSED"), std::string::npos)
		<< report;
	EXPECT_NE(report.find("2/4 succeeded"), std::string::npos);

	// The data folders and the command line are reset before the folder they refer to is deleted.
	// RemoveDirectoryA takes only an empty folder, so its contents go first.
	fileDataDirsResetForTest();
	cmdLineSetForTest(NULL);
	hkClearFolder(dirs.root + "/");
	RemoveDirectoryA(dirs.root.c_str());
}
