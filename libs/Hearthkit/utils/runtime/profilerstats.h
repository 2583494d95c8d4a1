// The profiler's background threads: the cleanup thread (threads that
// exited write their last frame and lose their records), the system
// statistics thread (while streams exist: "ScanFrame" records and
// machine-wide value zones) and an optional instruction-address sampler.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AutoTimerOSTimes {
	uint64_t cycles; // 0 without the entry point or on failure
	uint64_t user;   // 100 ns units; 0 on failure
	uint64_t kernel;
} AutoTimerOSTimes;

void autoTimerGetProcessOSTimes(void *process, AutoTimerOSTimes *times);

// Started by the profiler's start-up and its first stream.
void autoTimerStartCleanupThread(void);
void autoTimerStartSystemStatsThread(void);
// Thread id of the statistics thread, 0 until it runs.
uint32_t autoTimerSystemStatsThreadId(void);
// Passes the statistics thread has finished (tests).
uint32_t autoTimerSystemStatsPassCount(void);

typedef struct ThreadSampler ThreadSampler;
int threadSamplerCreate(ThreadSampler **samplerOut, uint32_t sampleCount);
int threadSamplerSetThread(ThreadSampler *sampler, uint32_t threadId);
int threadSamplerStart(ThreadSampler *sampler);
int threadSamplerStop(ThreadSampler *sampler);
void threadSamplerDestroy(ThreadSampler **samplerInOut);
// Samples taken by the last run.
uint32_t threadSamplerGetSampleCount(const ThreadSampler *sampler);
void threadSamplerPrintResults(ThreadSampler *sampler);

#ifdef __cplusplus
}
#endif
