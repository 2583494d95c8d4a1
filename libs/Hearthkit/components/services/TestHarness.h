// The unit-test harness: modules register test cases (a tree: set-up, test,
// tear-down and children) and a developer runs the top-level cases whose
// names match a wildcard, in random order, each test function on the
// "TestHarnessThread" worker with an optional time limit; results go to the
// console or to a report file in "testreports" beside the data directory.
//
// Checks inside a test function end in testFailFunc:
//   TEST_CHECK(count == 3, "three items expected");
// A failed check does not stop the function; only a case's first failure is
// recorded.
#pragma once

#include <stdint.h>

#include "timing_profiler.h"

#ifdef __cplusplus
extern "C" {
#endif

struct WorkerThread;
typedef struct StashTableImp *StashTable;

typedef void (*TestFunc)(void);

typedef enum TestState {
	TESTSTATE_NOT_RUN = 0,
	TESTSTATE_SETUP = 1,
	TESTSTATE_RUNNING = 2,
	TESTSTATE_CHILDREN = 3,
	TESTSTATE_FAILED = 4,
	TESTSTATE_PASSED = 5,
} TestState;

typedef struct TestCase TestCase;
struct TestCase {
	char name[260];
	TestFunc setUpFunc;
	TestFunc testFunc;            // null for a pure group
	TestFunc tearDownFunc;
	volatile TestState state;
	char *failMessage;            // EString: first failure, or the children summary
	char *failCallstack;          // EString
	char *failCheck;              // EString
	int failLine;
	char failFile[260];
	PerfInfoStaticData zoneSite;  // the case's own profiler zone
	float elapsed;                // seconds of the test function
	TestCase *pParent;
	TestCase **children;          // EArray, registration order
	int curChild;                 // -1 when idle
	int childrenPassed;
	int numPassed, numTests;      // over the subtree, filled for reports
	int bodyPassed;
};

typedef struct TestHarness {
	TestCase **allCases;          // EArray, registration order
	StashTable casesByName;       // case-insensitive names
	unsigned int timeoutMs;       // 0: no limit
	uint8_t noThread;
	char runName[260];
	TestCase **runCases;          // EArray, run order
	int runIndex;
	TestCase *volatile pCurCaseBeingTested;
	float runElapsed;
	struct WorkerThread *harnessThread;
	volatile int waitingForTest;
} TestHarness;

extern TestHarness gTestHarness;

void testAddCase(const char *name, const char *parentName, TestFunc testFunc, TestFunc setUpFunc, TestFunc tearDownFunc);
TestCase *testFindCase(const char *name);

// Record a failed check of the running case; both return 0.
int testFailFunc(const char *checkText, const char *message, const char *file, int line);
int testFailFuncf(const char *checkText, const char *format, const char *file, int line, ...);

void testHarnessSetTimeout(unsigned int milliseconds);
void testHarnessSetThreaded(int threaded);

void testRunInternal(const char *match, int topLevelOnly);
// The number of failed tests.
int testReportToConsole(void);
void testReportToFile(const char *name);

// The commands.
void testRun(const char *match);
void testRunToConsole(const char *match);
void testRunTimed(const char *match);
void TestTestHarness(void);

#define TEST_CHECK(cond, message) ((cond) ? 1 : testFailFunc(#cond, (message), __FILE__, __LINE__))
#define TEST_CHECKF(cond, format, ...) \
	((cond) ? 1 : testFailFuncf(#cond, (format), __FILE__, __LINE__, ##__VA_ARGS__))

#ifdef __cplusplus
}
#endif
