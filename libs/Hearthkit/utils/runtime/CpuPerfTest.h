// CPU performance test: memory-copy and Adler-32 throughput of this machine.
//
// minimal: the Adler-32 checksum and its throughput measurement, which the
// performance logger runs; the memory-copy measurement, the whole test and
// its score come later.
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

#ifdef __cplusplus
}
#endif
