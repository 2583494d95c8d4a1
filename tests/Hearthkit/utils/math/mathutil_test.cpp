// Floating-point control words: save and restore, and the masks reaching
// the units.
#include "hk_test.h"

#include "crtfloat.h"
#include "mathutil.h"

TEST(FpuControl, SaveAndSetThenRestoreLeavesTheWordAsItWas)
{
	uint32_t before = fpuControlGet();
	uint32_t saved = 0;
	// Unmask divide-by-zero and round toward zero.
	uint32_t now = fpuControlSaveAndSet(&saved, (before & ~0x8u) | 0x300, 0x8 | 0x300);
	EXPECT_EQ(saved, before);
	EXPECT_EQ(now & 0x8u, 0u);
	EXPECT_EQ(now & 0x300u, 0x300u);
	EXPECT_EQ(fpuControlGet(), now);
	fpuControlSet(saved, 0x8 | 0x300);
	EXPECT_EQ(fpuControlGet(), before);
}

TEST(FpuControl, MaskEverythingAsTheCallersDo)
{
	uint32_t saved = 0;
	fpuControlSaveAndSet(&saved, 0, FPU_EXCEPTIONS_ALL_MASKED); // unmask all but denormal
	uint32_t unmasked = fpuControlGet();
	EXPECT_EQ(unmasked & 0x1Fu, 0u);
	fpuControlSaveAndSet(&saved, 0xFFFFFFFFu, FPU_EXCEPTIONS_ALL_MASKED);
	EXPECT_EQ(saved & 0x1Fu, 0u);
	EXPECT_EQ(fpuControlGet() & FPU_EXCEPTIONS_ALL_MASKED, FPU_EXCEPTIONS_ALL_MASKED);
	// A division by zero is quiet again.
	volatile double zero = 0.0;
	volatile double r = 1.0 / zero;
	EXPECT_GT(r, 1e300);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	EXPECT_EQ(fpuControlGet() & FPU_CONTROL_MASK_ALL, gDefaultFPControlWord);
}

TEST(FpuControl, PrecisionAndRoundingFieldsRoundTrip)
{
	uint32_t saved;
	const uint32_t words[] = {0x10000, 0x20000, 0x0, 0x100, 0x200, 0x300};
	for (uint32_t w : words) {
		fpuControlSaveAndSet(&saved, w, 0x30300);
		EXPECT_EQ(fpuControlGet() & 0x30300u, w) << w;
		fpuControlSet(saved, 0x30300);
	}
}

TEST(FpuControl, BothUnitsTakeTheWord)
{
	// The x87 unit and the SSE unit (which does the float arithmetic here)
	// both get the rounding and exception fields.
	uint32_t saved = 0;
	fpuControlSaveAndSet(&saved, 0x300 | (FPU_EXCEPTIONS_ALL_MASKED & ~0x8u), 0x300 | FPU_EXCEPTIONS_ALL_MASKED);
	unsigned int x87 = 0, sse = 0;
	__control87_2(0, 0, &x87, &sse);
	EXPECT_EQ(x87 & 0x300u, 0x300u);
	EXPECT_EQ(sse & 0x300u, 0x300u);
	EXPECT_EQ(x87 & 0x8u, 0u);
	EXPECT_EQ(sse & 0x8u, 0u);
	volatile float a = 1.0f, b = 10.0f; // 0.1 rounds up to nearest
	volatile float chopped = a / b; // toward zero: the last bit is not rounded up
	fpuControlSet(saved, 0x300 | FPU_EXCEPTIONS_ALL_MASKED);
	volatile float nearest = a / b;
	EXPECT_LT((float)chopped, (float)nearest);
	__control87_2(0, 0, &x87, &sse);
	EXPECT_EQ(x87 & 0x308u, saved & 0x308u);
	EXPECT_EQ(sse & 0x308u, saved & 0x308u);
}
