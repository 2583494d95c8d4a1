// CPU performance test: the Adler-32 loop, copy and checksum throughput, the score.
#include "CpuPerfTest.h"

#include <string.h>

#include "autorun.h"
#include "mathutil.h"
#include "memtrack.h"
#include "superassert.h"

// Measures how fast this machine copies memory and computes Adler-32 checksums, and folds the
// results into one score. cpuPerfTest allocates the timer and two buffers, and cpuPerfTestRun
// takes one copy and three checksum measurements with them. Each measurement restarts the shared
// timer, so they must run one after another.
AUTO_MEMBUDGET("EngineMisc");

#define BASE 65521u

// s1 and s2 per RFC 1950, reduced as the eight-byte groups go so that s2
// never overflows 32 bits.
static uint32_t cpuAdler32(const uint8_t *data, uint32_t length)
{
	uint32_t s1 = 1, s2 = 0;
	uint32_t left = length;
	// Takes the odd bytes first, at most seven, so that the main loop can work in groups of eight.
	while (left % 8) {
		s1 += *data++;
		s2 += s1;
		left--;
	}
	s2 %= BASE;
	if (s1 >= BASE)
		s1 -= BASE;
	while (left) {
		for (int i = 0; i < 8; i++) {
			s1 += data[i];
			s2 += s1;
		}
		data += 8;
		left -= 8;
		// At most 32768 bytes pass between reductions. Each adds at most 65520 + 2040 to s2, about
		// 2.21 billion in all, which fits in 32 bits. Zero bytes left also meets the test, so s2
		// ends reduced.
		if (left % 32768 == 0)
			s2 %= BASE;
		// A group adds at most 8 * 255 = 2040 to s1, so one subtraction is enough.
		if (s1 >= BASE)
			s1 -= BASE;
	}
	assert(s1 < BASE);
	assert(s2 < BASE);
	return (s2 << 16) | s1;
}

void cpuPerfTestAdler32(const uint8_t *data, uint32_t length, uint8_t out[4])
{
	uint32_t a = cpuAdler32(data, length);
	// For the single byte 97, s1 and s2 are both 98, and the output is 0, 98, 0, 98.
	out[0] = (uint8_t)(a >> 24);
	out[1] = (uint8_t)(a >> 16);
	out[2] = (uint8_t)(a >> 8);
	out[3] = (uint8_t)a;
}

float cpuPerfTestAdler32Speed(const uint8_t *data, TimerHandle timer, uint32_t blockSize, float timeLimit)
{
	timerStart(timer);
	uint32_t passes = 0;
	// Being volatile, it keeps the compiler from dropping the checksum work whose result nobody
	// reads.
	volatile uint32_t sink = 0;
	while (passes < 1500000 && timerElapsed(timer) < timeLimit) {
		sink = cpuAdler32(data, blockSize);
		passes++;
	}
	(void)sink;
	// The limit is tested only between passes, so a large block can overrun it. The speed
	// therefore uses the time really taken.
	float elapsed = timerElapsed(timer);
	if (elapsed <= 0.f)
		return 0.f;
	return (float)((double)passes * (double)blockSize / (double)elapsed / 1048576.0);
}

float cpuPerfTestAdler(const uint8_t *data, TimerHandle timer, uint32_t length, float seconds)
{
	return cpuPerfTestAdler32Speed(data, timer, length, seconds);
}

uint8_t *cpuPerfTestMakeRandomData(void)
{
	uint8_t *data = (uint8_t *)hkMalloc(CPU_PERF_TEST_BYTES);
	if (!data)
		return NULL;
	for (uint32_t i = 0; i < CPU_PERF_TEST_BYTES; i++)
		data[i] = (uint8_t)randIntBelow(256);
	return data;
}

float cpuPerfTestMemcpySpeed(const uint8_t *data, TimerHandle timer, uint8_t *copyTarget, float timeLimit)
{
	// Touches the pages of both buffers beforehand, so first-use cost stays out of the timing.
	memcpy(copyTarget, data, CPU_PERF_TEST_BYTES);
	timerStart(timer);
	uint32_t copies = 0;
	while (copies < 3 && timerElapsed(timer) < timeLimit) {
		memcpy(copyTarget, data, CPU_PERF_TEST_BYTES);
		copies++;
	}
	float elapsed = timerElapsed(timer);
	if (elapsed <= 0.f)
		return 0.f;
	return (float)((double)copies * (double)CPU_PERF_TEST_BYTES / (double)elapsed / 1048576.0);
}

float cpuPerfTestRun(const uint8_t *data, TimerHandle timer, uint8_t *copyTarget, float results[4])
{
	results[0] = cpuPerfTestMemcpySpeed(data, timer, copyTarget, 0.25f);
	results[1] = cpuPerfTestAdler32Speed(data, timer, 1024, 0.25f);
	results[2] = cpuPerfTestAdler32Speed(data, timer, 1048576, 0.25f);
	results[3] = cpuPerfTestAdler32Speed(data, timer, CPU_PERF_TEST_BYTES, 0.25f);
	// Results of 8000, 2000, 2000 and 2000 MB/s give a score of 3.5.
	return (results[0] + results[1] + results[2] + results[3]) * 0.25f * 0.001f;
}

float cpuPerfTest(void)
{
	TimerHandle timer = timerAlloc();
	uint8_t *data = cpuPerfTestMakeRandomData();
	uint8_t *target = (uint8_t *)hkMalloc(CPU_PERF_TEST_BYTES);
	float score = 0.f;
	// When a buffer can't be allocated, the test is skipped and the score stays 0.
	if (data && target) {
		float results[4];
		score = cpuPerfTestRun(data, timer, target, results);
	}
	hkFree(target);
	hkFree(data);
	timerFree(timer);
	return score;
}
