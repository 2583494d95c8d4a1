// Hardware breakpoints on the calling thread through its debug registers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The four debug address registers.
typedef enum HardwareBreakpoint {
	BreakPoint1 = 0,
	BreakPoint2 = 1,
	BreakPoint3 = 2,
	BreakPoint4 = 3,
} HardwareBreakpoint;

// The processor's encoding of what triggers a breakpoint.
typedef enum HardwareBreakCondition {
	BreakOnExecute = 0,
	BreakOnWrite = 1,
	BreakOnReadWrite = 3,
} HardwareBreakCondition;

// Reads the calling thread's debug registers, sets address register
// `breakpoint` to address and, in the control register, the local-enable bit
// 2*breakpoint, the length field (bits 18+4*breakpoint, 19+4*breakpoint) to 3
// (four bytes; 0 for an execute breakpoint, which the processor requires)
// and the condition field (bits 16+4*breakpoint, 17+4*breakpoint), then
// writes them back. Asserts on an index outside 0..3. Returns 1 when the
// registers were written.
int setHardwareBreakpoint(int breakpoint, void *address, int condition);
// Clears the same control bits and the address register. Returns 1 when the
// registers were written.
int clearHardwareBreakpoint(int breakpoint);

// The calling thread's debug control register (DR7) and address register
// `breakpoint` as the system reports them; 0 when they cannot be read.
int hardwareBreakpointRead(int breakpoint, uintptr_t *address, uint32_t *control);

// Sets a write breakpoint on a local byte, prints a few lines, writes the
// byte, prints more and, when the byte is set, "read a\n"; clears the
// breakpoint before returning. The write raises a single-step exception
// (EXCEPTION_SINGLE_STEP) after the writing instruction: a debugger stops
// there; without one, a vectored handler must continue it, or it reaches the
// crash handler.
void testHardwareBreakpoint(void);

#ifdef __cplusplus
}
#endif
