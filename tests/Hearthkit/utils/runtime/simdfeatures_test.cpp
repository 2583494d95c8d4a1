// SIMD feature flags with the CPUID answer injected, and noSSE2.
#include "hk_test.h"
#include "simdfeatures.h"

namespace {

uint32_t sEdx, sEcx;
int sCalls;

void fakeLeaf1(uint32_t regs[4])
{
	sCalls++;
	regs[0] = 0x000906EAu;
	regs[1] = 0;
	regs[2] = sEcx;
	regs[3] = sEdx;
}

struct Fake {
	Fake(uint32_t edx, uint32_t ecx)
	{
		sEdx = edx;
		sEcx = ecx;
		sCalls = 0;
		cpuSetCpuidLeaf1ForTest(fakeLeaf1);
		cpuResetDetectionForTest();
	}
	~Fake()
	{
		cpuSetCpuidLeaf1ForTest(nullptr);
		cpuResetDetectionForTest();
	}
};

const uint32_t kSSE = 1u << 25, kSSE2 = 1u << 26, kSSE3 = 1u << 0, kSSE41 = 1u << 19;

} // namespace

TEST(SimdFeatures, BitsOfLeaf1)
{
	struct Case {
		uint32_t edx, ecx;
		int sse, sse2, sse3, sse41;
	} cases[] = {
		{kSSE | kSSE2, kSSE3 | kSSE41, 1, 1, 1, 1},
		{kSSE, 0, 1, 0, 0, 0},
		{0, kSSE41, 0, 0, 0, 1},
		{~0u & ~(kSSE | kSSE2), ~0u & ~(kSSE3 | kSSE41), 0, 0, 0, 0},
	};
	for (const Case &c : cases) {
		Fake f(c.edx, c.ecx);
		EXPECT_EQ(cpuHasSSE(), c.sse);
		EXPECT_EQ(cpuHasSSE2(), c.sse2);
		EXPECT_EQ(cpuHasSSE3(), c.sse3);
		EXPECT_EQ(cpuHasSSE41(), c.sse41);
	}
}

TEST(SimdFeatures, SseCachedOthersAskedEachCall)
{
	Fake f(kSSE | kSSE2, kSSE3);
	EXPECT_EQ(cpuHasSSE(), 1);
	EXPECT_EQ(sCalls, 2); // detection: one CPUID per flag
	sEdx = 0;
	sEcx = 0;
	EXPECT_EQ(cpuHasSSE(), 1);
	EXPECT_EQ(cpuHasSSE2(), 1);
	EXPECT_EQ(sCalls, 2);
	EXPECT_EQ(cpuHasSSE3(), 0); // asked again
	EXPECT_EQ(sCalls, 3);
	sEcx = kSSE3;
	EXPECT_EQ(cpuHasSSE3(), 1);
}

TEST(SimdFeatures, NoSSE2Rules)
{
	{
		// Given before any query: SSE2 stays off, SSE still reports the bit.
		Fake f(kSSE | kSSE2, 0);
		noSSE2(1);
		EXPECT_EQ(cpuHasSSE2(), 0);
		EXPECT_EQ(cpuHasSSE(), 1);
		EXPECT_EQ(cpuHasSSE2(), 0);
		noSSE2(0); // nothing turns it back on
		EXPECT_EQ(cpuHasSSE2(), 0);
	}
	{
		Fake f(kSSE | kSSE2, 0);
		noSSE2(0);
		EXPECT_EQ(cpuHasSSE2(), 1);
		noSSE2(7);
		EXPECT_EQ(cpuHasSSE2(), 0);
	}
	{
		Fake f(kSSE, 0);
		noSSE2(1);
		EXPECT_EQ(cpuHasSSE2(), 0);
	}
	{
		Fake f(kSSE, 0);
		noSSE2(0);
		EXPECT_EQ(cpuHasSSE2(), 0);
	}
}

TEST(SimdFeatures, TheProcessorRunningTheTests)
{
	// Built with -msse2: the processor has both.
	EXPECT_EQ(cpuHasSSE(), 1);
	EXPECT_EQ(cpuHasSSE2(), 1);
	int s3 = cpuHasSSE3(), s41 = cpuHasSSE41();
	EXPECT_TRUE(s3 == 0 || s3 == 1);
	EXPECT_TRUE(s41 == 0 || s41 == 1);
}
