// Performance self-test logger: two threads of low and idle priority that,
// every 30 to 90 seconds, measure for one second how much Adler-32 work the
// processor gives them and log the throughput (category FRAMEPERF). Falling
// numbers show a machine starved of processor time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Once: the random test buffer and the threads "AdlerTest" (lowest
// priority) and "AdlerTestLow" (idle priority); later calls do nothing.
void perfloggerInit(void);
// Sleeps 30 to 90 seconds.
void PerfLoggerWait(void);
// One measurement of the named test, logged.
void PerfLoggerTest(const char *testName);

// Test hook: the priority call (SetThreadPriority when null).
typedef int(__stdcall *PerfLoggerSetPriorityFunc)(void *thread, int priority);
void perfloggerSetPriorityFuncForTest(PerfLoggerSetPriorityFunc fn);

#ifdef __cplusplus
}
#endif
