// SIMD features (see simdfeatures.h).
#include "simdfeatures.h"

#include "autorun.h"
#include "intrinsics.h"

// Every answer comes from a CPUID leaf 1 query, put to the test function when one is set. The SSE
// and SSE2 bits are cached behind detectPending, while the SSE3 and SSE4.1 calls query afresh each
// time.
static volatile int detectPending = 1;
static volatile int hasSSE;
static volatile int hasSSE2;
static CpuidLeaf1Fn sLeaf1ForTest;

static void cpuidLeaf1(uint32_t regs[4])
{
	if (sLeaf1ForTest) {
		sLeaf1ForTest(regs);
		return;
	}
	// A failed query yields all zeros, so every feature reads as absent.
	if (!hkCpuid(1, 0, regs))
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
}

static int edxBit(int bit)
{
	uint32_t r[4];
	cpuidLeaf1(r);
	return (int)((r[3] >> bit) & 1);
}

static int ecxBit(int bit)
{
	uint32_t r[4];
	cpuidLeaf1(r);
	return (int)((r[2] >> bit) & 1);
}

// Unsynchronised and idempotent: racing threads write the same answers.
static void detect(void)
{
	detectPending = 0;
	hasSSE = edxBit(25);
	hasSSE2 = edxBit(26);
}

int cpuHasSSE(void)
{
	if (detectPending)
		detect();
	return hasSSE;
}

int cpuHasSSE2(void)
{
	if (detectPending)
		detect();
	return hasSSE2;
}

int cpuHasSSE3(void)
{
	return ecxBit(0);
}

int cpuHasSSE41(void)
{
	return ecxBit(19);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
void noSSE2(int param)
{
	// Detection must come first: a later detect() would overwrite the cleared hasSSE2 with the
	// processor's bit.
	if (detectPending)
		detect();
	if (param)
		hasSSE2 = 0;
}

void cpuSetCpuidLeaf1ForTest(CpuidLeaf1Fn fn)
{
	sLeaf1ForTest = fn;
}

void cpuResetDetectionForTest(void)
{
	detectPending = 1;
	hasSSE = 0;
	hasSSE2 = 0;
}
