// CPU performance test: the checksum is RFC 1950's Adler-32 at every
// length (zlib's adler32 as the reference), and the whole test gives four
// positive throughputs whose mean times 0.001 is the score.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "CpuPerfTest.h"
#include "hk_autoruns.h"
#include "memtrack.h"

TEST(CpuPerfTest, Adler32AtEveryLength)
{
	std::vector<uint8_t> data(140000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(0xFF - (i * 31) % 7); // mostly high bytes: the deferred modulo is stressed
	for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 1023u, 32767u, 32768u, 32769u, 65536u + 5, 140000u}) {
		uint8_t out[4];
		cpuPerfTestAdler32(data.data(), length, out);
		uint32_t want = (uint32_t)adler32(1L, data.data(), length);
		uint32_t got = ((uint32_t)out[0] << 24) | ((uint32_t)out[1] << 16) | ((uint32_t)out[2] << 8) | out[3];
		EXPECT_EQ(got, want) << length;
	}
	uint8_t empty[4];
	cpuPerfTestAdler32(nullptr, 0, empty);
	EXPECT_EQ(empty[3], 1);
}

TEST(CpuPerfTest, TheRunGivesFourThroughputsAndTheirScore)
{
	uint8_t *data = cpuPerfTestMakeRandomData();
	uint8_t *target = (uint8_t *)hkMalloc(CPU_PERF_TEST_BYTES);
	ASSERT_NE(data, nullptr);
	ASSERT_NE(target, nullptr);
	TimerHandle timer = timerAlloc();
	float results[4] = {};
	float score = cpuPerfTestRun(data, timer, target, results);
	for (float r : results)
		EXPECT_GT(r, 0.f);
	EXPECT_FLOAT_EQ(score, (results[0] + results[1] + results[2] + results[3]) * 0.25f * 0.001f);
	EXPECT_EQ(memcmp(data, target, CPU_PERF_TEST_BYTES), 0) << "the copy target holds the data";
	timerFree(timer);
	hkFree(target);
	hkFree(data);
}
