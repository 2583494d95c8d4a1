// Hardware breakpoints: the debug register bits read back from the thread's
// context, and whether a write to the watched address traps.
#include <windows.h>

#include <string>

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_test.h"
#include "hwbreakpoint.h"
#include "timing.h"

namespace {

// Written by the exception handler in the middle of a test; volatile makes the test read it afresh
// after each access.
volatile LONG gSingleSteps;
volatile uintptr_t gTrapDr6;

// Takes only single-step exceptions and passes others on. Continuing is enough, because a data
// breakpoint is reported after the access has completed and the write does not repeat.
LONG WINAPI countSingleStep(EXCEPTION_POINTERS *info)
{
	if (info->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP)
		return EXCEPTION_CONTINUE_SEARCH;
	InterlockedIncrement(&gSingleSteps);
	gTrapDr6 = info->ContextRecord->Dr6;
	return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

TEST(HardwareBreakpoint, ControlBitsOfEachSlot)
{
	// Static 32-bit words are aligned to four bytes, which a four-byte breakpoint requires of its
	// address.
	static volatile uint32_t words[4];
	struct Case {
		int index;
		int condition;
		uint32_t bits; // expected DR7 bits of the slot
	};
	// Slot n has its enable bit at 2n, its condition at 16 + 4n and its length at 18 + 4n. For
	// slot 1 with read/write that is bit 2, 3 at bit 20 and length code 3 (four bytes) at bit 22.
	const Case cases[] = {
		{0, BreakOnWrite, (1u << 0) | (1u << 16) | (3u << 18)},
		{1, BreakOnReadWrite, (1u << 2) | (3u << 20) | (3u << 22)},
		{2, BreakOnWrite, (1u << 4) | (1u << 24) | (3u << 26)},
		{3, BreakOnExecute, (1u << 6)}, // execute breakpoints take length 0
	};
	for (const Case &c : cases) {
		ASSERT_EQ(setHardwareBreakpoint(c.index, (void *)&words[c.index], c.condition), 1) << c.index;
		uintptr_t address = 0;
		uint32_t control = 0;
		ASSERT_EQ(hardwareBreakpointRead(c.index, &address, &control), 1);
		// Covers both enable bits of the slot, though only the lower is expected, plus its four
		// condition and length bits. For slot 2 that is 0x30 and 0x0F000000.
		uint32_t slotMask = (3u << (2 * c.index)) | (0xFu << (16 + 4 * c.index));
		EXPECT_EQ(address, (uintptr_t)&words[c.index]) << c.index;
		EXPECT_EQ(control & slotMask, c.bits) << c.index;
		ASSERT_EQ(clearHardwareBreakpoint(c.index), 1);
		ASSERT_EQ(hardwareBreakpointRead(c.index, &address, &control), 1);
		EXPECT_EQ(address, 0u) << c.index;
		EXPECT_EQ(control & slotMask, 0u) << c.index;
	}
}

TEST(HardwareBreakpoint, SlotsAreIndependent)
{
	static volatile uint32_t a, b;
	ASSERT_EQ(setHardwareBreakpoint(0, (void *)&a, BreakOnWrite), 1);
	ASSERT_EQ(setHardwareBreakpoint(2, (void *)&b, BreakOnReadWrite), 1);
	ASSERT_EQ(clearHardwareBreakpoint(0), 1);
	uintptr_t address = 0;
	uint32_t control = 0;
	ASSERT_EQ(hardwareBreakpointRead(2, &address, &control), 1);
	EXPECT_EQ(address, (uintptr_t)&b);
	// The mask takes the enable bits of all four slots but the condition and length of slot 2
	// only. The result 0x0F000010 shows slot 0 gone and slot 2 untouched.
	EXPECT_EQ(control & 0x0F0000FFu, (1u << 4) | (3u << 24) | (3u << 26));
	clearHardwareBreakpoint(2);
}

TEST(HardwareBreakpoint, IndexOutsideTheFourSlotsAsserts)
{
	HkAssertRecorder rec;
	static volatile uint32_t w;
	// The recorder collects the assertion, so the call goes on to return 0 and the test can
	// continue.
	EXPECT_EQ(setHardwareBreakpoint(4, (void *)&w, BreakOnWrite), 0);
	EXPECT_EQ(setHardwareBreakpoint(-1, (void *)&w, BreakOnWrite), 0);
	EXPECT_EQ(clearHardwareBreakpoint(7), 0);
	ASSERT_EQ(rec.count(), 3);
	EXPECT_STREQ(rec.last().expr, "breakpoint >= BreakPoint1 && breakpoint <= BreakPoint4");
}

// Whether the breakpoint really traps depends on the system programming the
// processor's registers; the trap, when it comes, is a single-step exception
// after the write.
TEST(HardwareBreakpoint, WriteToTheWatchedWordTraps)
{
	static volatile uint32_t watched;
	// Installed before the breakpoint is set and removed after it is cleared; a single-step
	// exception with no handler would end the process.
	PVOID handler = AddVectoredExceptionHandler(1, countSingleStep);
	ASSERT_NE(handler, nullptr);
	gSingleSteps = 0;
	ASSERT_EQ(setHardwareBreakpoint(1, (void *)&watched, BreakOnWrite), 1);
	watched = 5;
	// The count is sampled after each step and checked only once breakpoint and handler are gone.
	// It is cumulative, so 1 in all three samples means that only the first write trapped.
	LONG afterWrite = gSingleSteps;
	uint32_t unrelated = watched; // a read does not trap a write breakpoint
	(void)unrelated;
	LONG afterRead = gSingleSteps;
	clearHardwareBreakpoint(1);
	watched = 6;
	LONG afterClear = gSingleSteps;
	RemoveVectoredExceptionHandler(handler);
	RecordProperty("traps", (int)afterWrite);
	if (afterWrite == 0)
		GTEST_SKIP() << "the system keeps the debug registers but does not program the processor with them";
	EXPECT_EQ(afterWrite, 1);
	EXPECT_EQ(gTrapDr6 & 0x2u, 0x2u); // B1: slot 1 fired
	EXPECT_EQ(afterRead, 1);
	EXPECT_EQ(afterClear, 1);
}

TEST(HardwareBreakpoint, TestPrintsItsLinesAndClearsTheBreakpoint)
{
	// The test runs twice: the parent starts this same test as a child and checks its output,
	// while the child does the printing and returns here.
	if (hkInChild()) {
		PVOID handler = AddVectoredExceptionHandler(1, countSingleStep);
		testHardwareBreakpoint();
		// Nonzero start values, so that a read that stores nothing prints "0 0" and not the
		// expected "1 1".
		uintptr_t address = 1;
		uint32_t control = 1;
		hardwareBreakpointRead(0, &address, &control);
		printf_timed("after: %d %d\n", address == 0, (control & 0x000F0003u) == 0);
		RemoveVectoredExceptionHandler(handler);
		return;
	}
	// The name must stay equal to this test's own, or the child would not reach the branch above.
	HkChildOutput r = hkRunChildCapturing("HardwareBreakpoint.TestPrintsItsLinesAndClearsTheBreakpoint", "HK_TEST_CHILD", "1");
	ASSERT_TRUE(r.started);
	EXPECT_EQ(r.code, 0u) << r.out;
	const char *expected = "hello world\nhello again\nI wonder...\nwhere \"a\"...\nis going to...\nget modified...\n"
		"Only if...\nthere is some way to tell...\nmy life would be be...\nso much easier\nread a\nafter: 1 1\n";
	EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}
