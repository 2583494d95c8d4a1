// The unit-test harness (see TestHarness.h).
#include "TestHarness.h"

#include <stdarg.h>
#include <string.h>

#include <windows.h>
#include <wine/exception.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "mathutil.h"
#include "memtrack.h"
#include "profilerrecord.h"
#include "stackwalk.h"
#include "stashtable.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "workerthread.h"

// Zero-filled at start, which means no case running, no time-out and, as noThread is 0, tests on a
// worker thread.
TestHarness gTestHarness;

enum {
	TEST_CMD_RUN = 3,   // worker: run one test function
	TEST_MSG_DONE = 4,  // owner: that function returned
};

// The worker takes this out of its packet with memcpy, so it must stay plain data. serial
// identifies one call of a test function, while runIndex is the same for a listed case and all its
// descendants.
typedef struct TestRunCmd {
	int runIndex;
	TestFunc func;
	TestCase *testCase;
	LONG serial;
} TestRunCmd;

// Call stacks of the two fail calls, before they are copied into the case.
static char sFailStack[10000];
static char sFailStackf[10000];

// Each queued test function gets a serial; a worker abandoned after a time-out
// still carries the old one, so its late checks cannot touch a later case.
static volatile LONG sRunSerial;
static DWORD sWorkerSerialSlot = TLS_OUT_OF_INDEXES;
static CRITICAL_SECTION sFailLock;
static volatile LONG sInitState;  // 0 none, 1 initialising, 2 ready

// Any thread may arrive first. The one that moves the state from 0 to 1 does the set-up, and the
// others yield until it reaches 2, so none of them enters sFailLock or reads the slot half made.
static void testHarnessInitOnce(void)
{
	if (sInitState == 2)
		return;
	if (InterlockedCompareExchange(&sInitState, 1, 0) == 0) {
		InitializeCriticalSection(&sFailLock);
		sWorkerSerialSlot = TlsAlloc();
		InterlockedExchange(&sInitState, 2);
	}
	while (sInitState != 2)
		Sleep(0);
}

// dst must have room for 260 bytes. Longer text is cut to 259 characters plus the terminator, and
// null becomes an empty string.
static void copyName(char *dst, const char *src)
{
	size_t n = src ? strlen(src) : 0;
	if (n > 259)
		n = 259;
	memcpy(dst, src ? src : "", n);
	dst[n] = 0;
}

static const char *testIndentString(int depth)
{
	static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t";
	if (depth < 0)
		depth = 0;
	if (depth > 11)
		depth = 11;
	// Points into the tail of the 11 tabs: depth 3 gives tabs + 8, which leaves three. Depths past
	// 11 share the deepest indent.
	return tabs + 11 - depth;
}

// ---- Registration ----------------------------------------------------------------------

void testAddCase(const char *name, const char *parentName, TestFunc testFunc, TestFunc setUpFunc, TestFunc tearDownFunc)
{
	testHarnessInitOnce();
	assertmsg(!gTestHarness.pCurCaseBeingTested, "You can't register new tests while a test is running!");
	if (!name)
		return;
	if (!gTestHarness.casesByName)
		gTestHarness.casesByName = stashTableCreateWithStringKeys(100, StashDefault);
	if (testFindCase(name)) {
		assertmsgf(0, "You can't register two tests named %s", name);
		return;
	}
	TestCase *parent = NULL;
	if (parentName) {
		parent = testFindCase(parentName);
		if (!parent) {
			assertmsgf(parent, "Parent test case %s unrecognized\n", parentName);
			return;
		}
	}
	TestCase *tc = (TestCase *)memTrackCalloc(1, sizeof(TestCase), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	copyName(tc->name, name);
	tc->testFunc = testFunc;
	tc->setUpFunc = setUpFunc;
	tc->tearDownFunc = tearDownFunc;
	tc->curChild = -1;
	stashAddPointer(gTestHarness.casesByName, tc->name, tc, false);
	eaPush(&gTestHarness.allCases, tc);
	if (parent) {
		tc->pParent = parent;
		eaPush(&parent->children, tc);
		if ((parent->setUpFunc && tc->setUpFunc) || (parent->tearDownFunc && tc->tearDownFunc))
			assertmsgf(0, "Conflict between test case %s and parent %s... they can't both have setup/teardown funcs",
				tc->name, parent->name);
		// The child takes over the parent's functions, so they run around the parent's own test
		// function and again around the child's. A parent got its own inherited functions when it
		// was registered, so they reach grandchildren as well.
		if (parent->setUpFunc)
			tc->setUpFunc = parent->setUpFunc;
		if (parent->tearDownFunc)
			tc->tearDownFunc = parent->tearDownFunc;
	}
}

TestCase *testFindCase(const char *name)
{
	void *found = NULL;
	if (!gTestHarness.casesByName || !name)
		return NULL;
	if (!stashFindPointer(gTestHarness.casesByName, name, &found))
		return NULL;
	return (TestCase *)found;
}

// 0 turns the time-out off. The limit covers one test function, without its set-up and tear-down.
void testHarnessSetTimeout(unsigned int milliseconds)
{
	gTestHarness.timeoutMs = milliseconds;
}

// The flag is read only when a worker is created, so a worker that already exists keeps its mode.
void testHarnessSetThreaded(int threaded)
{
	gTestHarness.noThread = !threaded;
}

// ---- Failures --------------------------------------------------------------------------

// 1 when the calling thread is a worker abandoned after a time-out.
static int testCallerIsStale(void)
{
	if (sWorkerSerialSlot == TLS_OUT_OF_INDEXES)
		return 0;
	LONG mine = (LONG)(intptr_t)TlsGetValue(sWorkerSerialSlot);
	// 0 means the thread is not running a test as a worker. For example, a worker given serial 7
	// turns stale once a time-out raises sRunSerial to 8.
	return mine && mine != sRunSerial;
}

// Records the first failure of the current case; later ones are dropped. stackBuf must be 10000
// bytes, the size given to the stack walk.
static int testFailInternal(const char *checkText, const char *message, const char *file, int line, char *stackBuf,
	const char *who)
{
	testHarnessInitOnce();
	// A worker abandoned after a time-out reaches no later case.
	if (testCallerIsStale())
		return 0;
	TestCase *tc = gTestHarness.pCurCaseBeingTested;
	if (!tc) {
		assertmsgf(0, "%s called at a bad time", who);
		return 0;
	}
	EnterCriticalSection(&sFailLock);
	// Checked again inside the lock, because while this thread waited the case may have timed out
	// or another thread may have recorded a failure.
	if (testCallerIsStale() || tc->state == TESTSTATE_FAILED) {
		LeaveCriticalSection(&sFailLock);
		return 0;
	}
	estrAppend2(&tc->failMessage, message ? message : "");
	estrAppend2(&tc->failCheck, checkText ? checkText : "");
	copyName(tc->failFile, file);
	tc->failLine = line;
	// The earlier state tells which step failed. It is kept so that the fatal report can be raised
	// after the lock is released.
	TestState was = tc->state;
	tc->state = TESTSTATE_FAILED;
	stackBuf[0] = 0;
	stackWalkDumpStackToBuffer(stackBuf, 10000, NULL, NULL, NULL, NULL);
	stackBuf[9999] = 0;
	estrAppend2(&tc->failCallstack, stackBuf);
	LeaveCriticalSection(&sFailLock);
	// A failed check in the test function is an ordinary result, but one in set-up or tear-down is
	// reported as fatal. By tear-down a passing case is already TESTSTATE_PASSED, hence the test
	// for any state but running.
	if (was == TESTSTATE_SETUP)
		superassertf("0", "FATAL ERROR: Test %s failed with message %s during setup step", 1, file, line, tc->name,
			message ? message : "");
	else if (was != TESTSTATE_RUNNING)
		superassertf("0", "FATAL ERROR: Test %s failed with message %s during teardown step", 1, file, line, tc->name,
			message ? message : "");
	return 0;
}

int testFailFunc(const char *checkText, const char *message, const char *file, int line)
{
	return testFailInternal(checkText, message, file, line, sFailStack, "testFailFunc");
}

// The variable arguments belong to format, although file and line stand between them.
// testFailInternal takes a finished message and appends it to the case, so the formatted text can
// be freed afterwards.
int testFailFuncf(const char *checkText, const char *format, const char *file, int line, ...)
{
	char *message = NULL;
	va_list ap;
	va_start(ap, line);
	estrConcatfv(&message, format ? format : "", ap);
	va_end(ap);
	testFailInternal(checkText, message, file, line, sFailStackf, "testFailFuncf");
	estrDestroy(&message);
	return 0;
}

// ---- The worker ------------------------------------------------------------------------

static DWORD sCaughtCode;

// Accepts whatever is raised, so control goes on to the __EXCEPT block. The code is saved for
// testCallGuarded to turn into a name.
static LONG WINAPI testExceptionFilter(EXCEPTION_POINTERS *info)
{
	sCaughtCode = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
	return EXCEPTION_EXECUTE_HANDLER;
}

// 0 when the function returned, else the name of what it raised.
static const char *testCallGuarded(TestFunc func)
{
	// Both flags are volatile, because they are set on a path that leaves the guarded block
	// abnormally and are read after it.
	volatile int caught = 0;
	volatile int cppThrow = 0;
	// Two layers: the inner one catches C++ throws, the outer one system exceptions such as an
	// access violation.
	__TRY
	{
		try {
			func();
		} catch (...) {
			cppThrow = 1;
		}
	}
	__EXCEPT(testExceptionFilter)
	{
		caught = 1;
	}
	__ENDTRY
	if (cppThrow)
		return "C++ exception";
	return caught ? getExceptionCodeName(sCaughtCode) : NULL;
}

static void testHarnessRunCmd(void *userData, void *data, WTCmdPacket *packet)
{
	(void)packet;
	WorkerThread *wt = (WorkerThread *)userData;
	TestRunCmd cmd;
	memcpy(&cmd, data, sizeof(cmd));
	void *prevSerial = TlsGetValue(sWorkerSerialSlot);
	// An unthreaded worker runs on the owner's thread, which never goes stale.
	if (wtIsThreaded(wt))
		TlsSetValue(sWorkerSerialSlot, (void *)(intptr_t)cmd.serial);
	const char *raised = testCallGuarded(cmd.func);
	// An exception in an abandoned worker is ignored, since its case has already been failed for
	// timing out.
	if (raised && !testCallerIsStale()) {
		ErrorfCallstackInternal(1, __FILE__, __LINE__, 0, "%s: Exception caught: %s", cmd.testCase->name, raised);
		testFailFunc("", "Test threw exception", __FILE__, __LINE__);
	}
	TlsSetValue(sWorkerSerialSlot, prevSerial);
	// Sent after a failure or an exception too, as the owner waits for this message.
	wtQueueMsg(wt, TEST_MSG_DONE, &cmd.runIndex, sizeof(cmd.runIndex));
}

static void testHarnessDoneMsg(void *userData, void *data, WTCmdPacket *packet)
{
	(void)packet;
	WorkerThread *wt = (WorkerThread *)userData;
	int index;
	memcpy(&index, data, sizeof(index));
	// Only the current worker's answer ends the wait.
	if (wt == gTestHarness.harnessThread && index == gTestHarness.runIndex)
		gTestHarness.waitingForTest = 0;
}

static WorkerThread *testHarnessMakeThread(void)
{
	WorkerThread *wt = wtCreate(16, 16, NULL, "TestHarnessThread", 0);
	// Both handlers get the worker itself as userData, which lets testHarnessDoneMsg tell the
	// current worker from an abandoned one.
	wt->userData = wt;
	wtRegisterCmdDispatch(wt, TEST_CMD_RUN, testHarnessRunCmd);
	wtRegisterMsgDispatch(wt, TEST_MSG_DONE, testHarnessDoneMsg);
	wtSetThreaded(wt, !gTestHarness.noThread, 0, 0);
	wtStart(wt, 0);
	return wt;
}

static void testRunTestFunc(TestCase *tc)
{
	if (!gTestHarness.harnessThread)
		gTestHarness.harnessThread = testHarnessMakeThread();
	WorkerThread *wt = gTestHarness.harnessThread;
	TestRunCmd cmd;
	cmd.runIndex = gTestHarness.runIndex;
	cmd.func = tc->testFunc;
	cmd.testCase = tc;
	cmd.serial = InterlockedIncrement(&sRunSerial);
	gTestHarness.waitingForTest = 1;
	TimerHandle timer = timerAlloc();
	timerStart(timer);
	wtQueueCmd(wt, TEST_CMD_RUN, &cmd, sizeof(cmd));
	while (gTestHarness.waitingForTest) {
		// The worker's answer is handled here. When the worker is unthreaded, the test function
		// runs on this thread too, and the time-out cannot interrupt it.
		wtMonitor(wt);
		if (!gTestHarness.waitingForTest)
			break;
		Sleep(1);
		// timerElapsed gives seconds and timeoutMs is in milliseconds: with a limit of 500, 0.6
		// seconds becomes 600 and ends the wait.
		if (gTestHarness.timeoutMs && timerElapsed(timer) * 1000.0f > (float)gTestHarness.timeoutMs) {
			// The stuck worker is left running; the next test gets a new one.
			gTestHarness.harnessThread = NULL;
			// Raised before the failure is recorded, so that the old worker's later checks are
			// dropped. If the test had already failed a check, that first failure stays and the
			// time-out is not recorded.
			InterlockedIncrement(&sRunSerial);
			testFailFunc("", "Test timed out", __FILE__, __LINE__);
			gTestHarness.waitingForTest = 0;
		}
	}
	timerFree(timer);
}

// ---- Running ---------------------------------------------------------------------------

static void testResetCase(TestCase *tc)
{
	// Children are reset as well, so that one left unrun by a failed parent reads as
	// TESTSTATE_NOT_RUN and not as its last result.
	for (int i = 0; i < eaSize(&tc->children); i++)
		testResetCase(tc->children[i]);
	estrClear(&tc->failMessage);
	estrClear(&tc->failCallstack);
	estrClear(&tc->failCheck);
	tc->state = TESTSTATE_NOT_RUN;
	tc->curChild = -1;
}

static const char *estrOrEmpty(char *const *h)
{
	return *h ? *h : "";
}

// Runs the case's own function first and its children only if that passed, so one call walks the
// tree depth first. A case without a function is a pure group, decided by its children.
static void testRunCase(TestCase *tc, int depth)
{
	const char *indent = testIndentString(depth);
	tc->childrenPassed = 0;
	tc->bodyPassed = 1;
	if (!tc->testFunc)
		tc->state = TESTSTATE_PASSED;
	else {
		// Failures are credited to the case this points to, so it stays set from set-up to
		// tear-down and is cleared before the children run.
		gTestHarness.pCurCaseBeingTested = tc;
		printf_timed("%sRunning Test \"%s\"... ", indent, tc->name);
		PERFINFO_AUTO_START("TestSetup");
		tc->state = TESTSTATE_SETUP;
		if (tc->setUpFunc)
			tc->setUpFunc();
		PERFINFO_AUTO_STOP();
		if (tc->state == TESTSTATE_SETUP)
			tc->state = TESTSTATE_RUNNING;
		TimerHandle timer = timerAlloc();
		timerStart(timer);
		// Read once, so that start and stop stay paired even if profiling is switched during the
		// test.
		int zoned = PERFINFO_ENABLED_;
		if (zoned)
			autoTimerStart(tc->name, &tc->zoneSite);
		// A set-up that failed keeps the test function from running.
		if (tc->state == TESTSTATE_RUNNING)
			testRunTestFunc(tc);
		if (zoned)
			autoTimerStop();
		tc->elapsed = timerElapsed(timer);
		timerFree(timer);
		printf_timed("done, %f ms\n", tc->elapsed * 1000.0f);
		// No failure has changed the state, so the test passed. This is settled before tear-down,
		// which runs even after a failure.
		if (tc->state == TESTSTATE_RUNNING)
			tc->state = TESTSTATE_PASSED;
		else
			tc->bodyPassed = 0;
		PERFINFO_AUTO_START("TestTearDown");
		if (tc->tearDownFunc)
			tc->tearDownFunc();
		PERFINFO_AUTO_STOP();
		gTestHarness.pCurCaseBeingTested = NULL;
	}
	if (tc->state != TESTSTATE_PASSED)
		return;
	int n = eaSize(&tc->children);
	if (!n)
		return;
	tc->state = TESTSTATE_CHILDREN;
	int passed = 0;
	for (int i = 0; i < n; i++) {
		TestCase *child = tc->children[i];
		tc->curChild = i;
		printf_timed("%sAbout to run child test %d/%d of %s (%d succeeded)\n", indent, i + 1, n, tc->name, passed);
		testRunCase(child, depth + 1);
		if (child->state == TESTSTATE_PASSED) {
			passed++;
			continue;
		}
		printf_timed("%sChild test %d/%d (%s) FAILED check \"%s\" at %s:%d with message \"%s\"\n", indent, i + 1, n,
			child->name, estrOrEmpty(&child->failCheck), child->failFile, child->failLine,
			estrOrEmpty(&child->failMessage));
		// Only a case without children raises an error here, so a failure deep in the tree is not
		// raised again by each group above it.
		if (!eaSize(&child->children))
			Errorf(1, child->failFile, child->failLine, "Child test %s FAILED check \"%s\" with message \"%s\"\n",
				child->name, estrOrEmpty(&child->failCheck), estrOrEmpty(&child->failMessage));
	}
	tc->curChild = -1;
	tc->childrenPassed = passed;
	if (passed == n)
		tc->state = TESTSTATE_PASSED;
	else {
		// The summary replaces the message. For TestTestHarness_Group it reads (5/7) children
		// PASSED, 2 FAILED.
		estrClear(&tc->failMessage);
		estrConcatf(&tc->failMessage, "(%d/%d) children PASSED, %d FAILED\n", passed, n, n - passed);
		tc->state = TESTSTATE_FAILED;
	}
}

void testRunInternal(const char *match, int topLevelOnly)
{
	testHarnessInitOnce();
	if (gTestHarness.pCurCaseBeingTested) {
		assertmsg(!gTestHarness.pCurCaseBeingTested, "You can't recursively run test cases!");
		return;
	}
	if (!match)
		match = "";
	printf_timed("Test Run \"%s\" started\n", match);
	TimerHandle timer = timerAlloc();
	timerStart(timer);
	// The last run's cases are reset before the list is emptied, so cases that the new match
	// leaves out do not keep old results.
	for (int i = 0; i < eaSize(&gTestHarness.runCases); i++)
		testResetCase(gTestHarness.runCases[i]);
	eaSetSize(&gTestHarness.runCases, 0);
	copyName(gTestHarness.runName, match);
	for (int i = 0; i < eaSize(&gTestHarness.allCases); i++) {
		TestCase *tc = gTestHarness.allCases[i];
		if (topLevelOnly && tc->pParent)
			continue;
		if (!pathMatchPrefixWildcard(match, tc->name))
			continue;
		testResetCase(tc);
		// Inserting at a random place shuffles the order, so no test can count on running after
		// another. With 3 cases listed there are 4 places, the end included.
		int at = randIntBelow(eaSize(&gTestHarness.runCases) + 1);
		eaInsert(&gTestHarness.runCases, tc, at, false);
	}
	for (int i = 0; i < eaSize(&gTestHarness.runCases); i++) {
		gTestHarness.runIndex = i;
		testRunCase(gTestHarness.runCases[i], 0);
	}
	gTestHarness.runElapsed = timerElapsed(timer);
	timerFree(timer);
	printf_timed("Test run complete\n");
}

// ---- Reports ---------------------------------------------------------------------------

static void testCountResults(TestCase *tc)
{
	tc->numTests = tc->testFunc ? 1 : 0;
	// testResetCase leaves bodyPassed alone, so the state is tested too: a child never reached
	// because its parent failed counts as a test but not as a pass.
	tc->numPassed = tc->testFunc && tc->bodyPassed && tc->state != TESTSTATE_NOT_RUN ? 1 : 0;
	for (int i = 0; i < eaSize(&tc->children); i++) {
		TestCase *child = tc->children[i];
		testCountResults(child);
		tc->numTests += child->numTests;
		tc->numPassed += child->numPassed;
	}
}

typedef void (*TestReportLine)(void *userData, const char *format, ...);

// The report's lines; the number of failed tests.
static int testWriteReport(TestReportLine out, void *userData)
{
	char date[64];
	timeMakeLocalDateString(date, sizeof(date));
	out(userData, "Test run \"%s\" started at %s\n", gTestHarness.runName, date);
	int tests = 0, passed = 0;
	for (int i = 0; i < eaSize(&gTestHarness.runCases); i++) {
		TestCase *tc = gTestHarness.runCases[i];
		testCountResults(tc);
		tests += tc->numTests;
		passed += tc->numPassed;
		if (tc->state != TESTSTATE_PASSED)
			out(userData, "  %s: FAILED check \"%s\" at %s:%d with message \"%s\"\n", tc->name,
				estrOrEmpty(&tc->failCheck), tc->failFile, tc->failLine, estrOrEmpty(&tc->failMessage));
		else
			out(userData, "  %s: PASSED, elapsed %f seconds\n", tc->name, tc->elapsed);
	}
	out(userData, "Test run complete, elapsed %f seconds, %d/%d succeeded\n\n", gTestHarness.runElapsed, passed, tests);
	// A self-test run has 10 test functions, 7 in the group and 3 single ones. 7 of them pass, so
	// this gives 3.
	return tests - passed;
}

static void consoleLine(void *userData, const char *format, ...)
{
	(void)userData;
	va_list ap;
	va_start(ap, format);
	vprintf_timed(format, ap);
	va_end(ap);
}

static void fileLine(void *userData, const char *format, ...)
{
	char *text = NULL;
	va_list ap;
	va_start(ap, format);
	estrConcatfv(&text, format, ap);
	va_end(ap);
	if (text)
		x_fwrite(text, 1, estrLength(&text), (FileWrapper *)userData);
	estrDestroy(&text);
}

int testReportToConsole(void)
{
	if (gTestHarness.pCurCaseBeingTested) {
		assertmsg(!gTestHarness.pCurCaseBeingTested, "Can't report tests during a test!");
		return 0;
	}
	return testWriteReport(consoleLine, NULL);
}

// An absolute name is used as it is, without an added extension; any other becomes name.report in
// the testreports directory.
void testReportToFile(const char *name)
{
	char path[MAX_PATH];
	if (!name)
		name = "";
	if (fileIsAbsolutePath(name))
		copyName(path, name);
	else {
		char dir[MAX_PATH];
		fileMakeDataDirSiblingPath("testreports", dir, sizeof(dir));
		char *joined = NULL;
		estrConcatf(&joined, "%s/%s.report", dir, name);
		copyName(path, joined);
		estrDestroy(&joined);
	}
	makeDirectoriesForFile(path);
	// Opened for appending, so repeated runs under one name add to the same report.
	FileWrapper *file = x_fopen(path, "a");
	if (!file) {
		assertmsg(file, "Error writing out test report!");
		return;
	}
	testWriteReport(fileLine, file);
	x_fclose(file);
}

// ---- Commands --------------------------------------------------------------------------

// The report name of a match text: the text up to its first '*'.
static void testReportName(const char *match, char *out)
{
	// Stops at 1000 characters to fit the callers' 1001-byte buffers. TestTestHarness_* gives
	// TestTestHarness_, which can serve as a file name, where Windows allows no '*'.
	size_t n = 0;
	if (match)
		while (match[n] && match[n] != '*' && n < 1000)
			n++;
	memcpy(out, match ? match : "", n);
	out[n] = 0;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test) ACMD_COMMENT("Run all tests matching match string\n")
	ACMD_EXTERN_C;
void testRun(const char *match)
{
	char name[1001];
	testReportName(match, name);
	testRunInternal(match, 1);
	testReportToFile(name);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test) ACMD_COMMENT("Run Tests matching string and report to console\n")
	ACMD_EXTERN_C;
void testRunToConsole(const char *match)
{
	testRunInternal(match, 1);
	testReportToConsole();
}

// Recording surrounds only the run, so writing the report stays out of the profile. The recording
// and the report share one name.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test)
	ACMD_COMMENT("Run Tests matching string, and also write profiling data\n") ACMD_EXTERN_C;
void testRunTimed(const char *match)
{
	char name[1001];
	testReportName(match, name);
	timerRecordStart(name);
	testRunInternal(match, 1);
	timerRecordThreadStop();
	testReportToFile(name);
}

// A working harness reports 3 failures here: COMPARE_INT, Child4 and WillFail are built to fail.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_COMMENT("Test the test harness itself\n") ACMD_EXTERN_C;
void TestTestHarness(void)
{
	testRunInternal("TestTestHarness_*", 1);
	testReportToConsole();
}

// ---- The harness's own cases -----------------------------------------------------------

static int testVal = 0;
static int testInt = 5;
static const char *testString = "foo";

static void selfCompareInt(void)
{
	TEST_CHECK(testInt == 4, "Test failed");
}

static void selfCompareString(void)
{
	TEST_CHECK(strcmp(testString, "foo") == 0, "Test failed");
}

static void selfEmpty(void)
{
}

static void selfAlwaysFails(void)
{
	testFailFunc("0", "This should fail", __FILE__, __LINE__);
}

// Stores the value selfPassWithSetup looks for. Nothing ever stores 1, so selfWillFail fails in
// any order.
static void selfSetUp(void)
{
	testVal = 2;
}

// Back to 0, which selfWillPass needs when the shuffle puts it after selfPassWithSetup.
static void selfTearDown(void)
{
	testVal = 0;
}

static void selfPassWithSetup(void)
{
	TEST_CHECK(testVal == 2, "This will pass if setup works");
}

static void selfWillFail(void)
{
	TEST_CHECK(testVal == 1, "This test should fail");
}

static void selfWillPass(void)
{
	TEST_CHECK(testVal == 0, "This test should pass");
}

// The group is registered first, because testAddCase looks a parent up by name and drops the child
// when it finds none.
static void testHarnessRegisterSelfTests(void)
{
	testAddCase("TestTestHarness_Group", NULL, NULL, NULL, NULL);
	testAddCase("TestTestHarness_Group_COMPARE_INT", "TestTestHarness_Group", selfCompareInt, NULL, NULL);
	testAddCase("TestTestHarness_Group_COMPARE_STRING", "TestTestHarness_Group", selfCompareString, NULL, NULL);
	testAddCase("TestTestHarness_Child1", "TestTestHarness_Group", selfEmpty, NULL, NULL);
	testAddCase("TestTestHarness_Child2", "TestTestHarness_Group", selfEmpty, NULL, NULL);
	testAddCase("TestTestHarness_Child3", "TestTestHarness_Group", selfEmpty, NULL, NULL);
	testAddCase("TestTestHarness_Child4", "TestTestHarness_Group", selfAlwaysFails, NULL, NULL);
	testAddCase("TestTestHarness_Child5", "TestTestHarness_Group", selfEmpty, NULL, NULL);
	testAddCase("TestTestHarness_PassWithSetup", NULL, selfPassWithSetup, selfSetUp, selfTearDown);
	testAddCase("TestTestHarness_WillFail", NULL, selfWillFail, NULL, NULL);
	testAddCase("TestTestHarness_WillPass", NULL, selfWillPass, NULL, NULL);
}
AUTO_RUN_INTERNAL(testHarnessRegisterSelfTests, 60);
