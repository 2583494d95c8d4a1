// Hardware breakpoints on the calling thread through its debug registers.
#include "hwbreakpoint.h"

#include <windows.h>

#include "superassert.h"
#include "timing.h"

// Any index other than 0, 1 or 2 lands on Dr3, so the public functions check the range before they
// get here.
static DWORD_PTR *debugAddressRegister(CONTEXT *ctx, int breakpoint)
{
	switch (breakpoint) {
	case 0: return (DWORD_PTR *)&ctx->Dr0;
	case 1: return (DWORD_PTR *)&ctx->Dr1;
	case 2: return (DWORD_PTR *)&ctx->Dr2;
	default: return (DWORD_PTR *)&ctx->Dr3;
	}
}

// Local-enable, condition and length bits of one breakpoint in DR7.
static uint32_t controlMask(int breakpoint)
{
	// Used to clear the old settings before new ones are set. For breakpoint 1 it is 0x4 |
	// 0xF00000 = 0x00F00004.
	return (1u << (2 * breakpoint)) | (0xFu << (16 + 4 * breakpoint));
}

// Reads, changes and writes back the registers, so the other three breakpoints keep their
// addresses and control bits. When enable is 0 the control bits stay cleared.
static int writeBreakpoint(int breakpoint, void *address, int enable, int condition)
{
	CONTEXT ctx;
	ZeroMemory(&ctx, sizeof(ctx));
	ctx.ContextFlags = CONTEXT_DEBUG_REGISTERS;
	HANDLE thread = GetCurrentThread();
	if (!GetThreadContext(thread, &ctx))
		return 0;
	uint32_t dr7 = (uint32_t)ctx.Dr7 & ~controlMask(breakpoint);
	if (enable) {
		// A write breakpoint in slot 0 adds 0x1 (enable), 0x10000 (condition 1) and 0xC0000
		// (length 3), so DR7 gains 0xD0001.
		uint32_t length = condition == BreakOnExecute ? 0u : 3u;
		dr7 |= 1u << (2 * breakpoint);
		dr7 |= ((uint32_t)condition & 3u) << (16 + 4 * breakpoint);
		dr7 |= length << (18 + 4 * breakpoint);
	}
	*debugAddressRegister(&ctx, breakpoint) = (DWORD_PTR)address;
	ctx.Dr7 = dr7;
	ctx.ContextFlags = CONTEXT_DEBUG_REGISTERS;
	return SetThreadContext(thread, &ctx) != 0;
}

int setHardwareBreakpoint(int breakpoint, void *address, int condition)
{
	if (!HK_CHECK(breakpoint >= BreakPoint1 && breakpoint <= BreakPoint4,
			"breakpoint >= BreakPoint1 && breakpoint <= BreakPoint4", NULL))
		return 0;
	return writeBreakpoint(breakpoint, address, 1, condition);
}

int clearHardwareBreakpoint(int breakpoint)
{
	if (!HK_CHECK(breakpoint >= BreakPoint1 && breakpoint <= BreakPoint4,
			"breakpoint >= BreakPoint1 && breakpoint <= BreakPoint4", NULL))
		return 0;
	return writeBreakpoint(breakpoint, NULL, 0, 0);
}

// Unlike the set and clear calls, a bad index just returns 0 here without an assertion. Either
// output pointer may be NULL.
int hardwareBreakpointRead(int breakpoint, uintptr_t *address, uint32_t *control)
{
	if (breakpoint < BreakPoint1 || breakpoint > BreakPoint4)
		return 0;
	CONTEXT ctx;
	ZeroMemory(&ctx, sizeof(ctx));
	ctx.ContextFlags = CONTEXT_DEBUG_REGISTERS;
	if (!GetThreadContext(GetCurrentThread(), &ctx))
		return 0;
	if (address)
		*address = (uintptr_t)*debugAddressRegister(&ctx, breakpoint);
	if (control)
		*control = (uint32_t)ctx.Dr7;
	return 1;
}

void testHardwareBreakpoint(void)
{
	// Volatile keeps the compiler from dropping or moving the write below, which is what must
	// trigger the breakpoint.
	volatile char a = 0;
	setHardwareBreakpoint(BreakPoint1, (void *)&a, BreakOnWrite);
	printf_timed("hello world\n");
	printf_timed("hello again\n");
	printf_timed("I wonder...\n");
	printf_timed("where \"a\"...\n");
	a = 1;
	printf_timed("is going to...\n");
	printf_timed("get modified...\n");
	printf_timed("Only if...\n");
	printf_timed("there is some way to tell...\n");
	printf_timed("my life would be be...\n");
	printf_timed("so much easier\n");
	if (a)
		printf_timed("read a\n");
	// A breakpoint left on a dead stack byte would fire on unrelated writes.
	clearHardwareBreakpoint(BreakPoint1);
}
