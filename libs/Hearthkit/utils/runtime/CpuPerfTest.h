// CPU performance test: memory-copy and Adler-32 throughput of this machine,
// one score to log and compare between machines. The performance logger
// runs the Adler-32 measurement over 1 KiB blocks as its periodic test.
#pragma once

#include <stdint.h>

#include "timing.h"

#ifdef __cplusplus
extern "C" {
#endif

// The Adler-32 of the data into four bytes, most significant first (s2 high,
// s2 low, s1 high, s1 low).
void cpuPerfTestAdler32(const uint8_t *data, uint32_t length, uint8_t out[4]);
// Restarts the timer, then checksums the first blockSize bytes of data until
// timeLimit seconds have passed (at most 1,500,000 passes); MB/s (1 MB =
// 1,048,576 bytes).
float cpuPerfTestAdler32Speed(const uint8_t *data, TimerHandle timer, uint32_t blockSize, float timeLimit);
// The same measurement under the name the performance logger uses: buffer,
// timer, buffer length, duration in seconds.
float cpuPerfTestAdler(const uint8_t *data, TimerHandle timer, uint32_t length, float seconds);

// The test data: 32 MiB (CPU_PERF_TEST_BYTES) of random bytes, owned by
// the caller (hkFree).
#define CPU_PERF_TEST_BYTES 33554432u
uint8_t *cpuPerfTestMakeRandomData(void);
// Copies the 32 MiB once untimed, then at most three times while the time
// limit lasts; MB/s.
float cpuPerfTestMemcpySpeed(const uint8_t *data, TimerHandle timer, uint8_t *copyTarget, float timeLimit);
// The four results (copy, Adler-32 over 1 KiB, 1 MiB and 32 MiB blocks, each
// MB/s with 0.25 s a measurement) into results; the score is their mean
// times 0.001.
float cpuPerfTestRun(const uint8_t *data, TimerHandle timer, uint8_t *copyTarget, float results[4]);
// The whole test with its own timer and buffers; the score.
float cpuPerfTest(void);

#ifdef __cplusplus
}
#endif
