// Which SIMD instruction sets the processor offers, from CPUID leaf 1, and
// the noSSE2 command that forbids the SSE2 paths for the rest of the run.
// SSE and SSE2 are detected once and cached; SSE3 and SSE4.1 are asked of
// the processor on every call.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int cpuHasSSE(void);    // EDX bit 25
int cpuHasSSE2(void);   // EDX bit 26, 0 after noSSE2 1
int cpuHasSSE3(void);   // ECX bit 0
int cpuHasSSE41(void);  // ECX bit 19

// Command (access level 0): detects first, then a non-zero param clears the
// SSE2 answer for good; 0 changes nothing.
void noSSE2(int param);

// Tests: answers CPUID leaf 1 instead of the processor (regs = EAX, EBX,
// ECX, EDX; null restores the processor), and forgets the cached answers.
typedef void (*CpuidLeaf1Fn)(uint32_t regs[4]);
void cpuSetCpuidLeaf1ForTest(CpuidLeaf1Fn fn);
void cpuResetDetectionForTest(void);

#ifdef __cplusplus
}
#endif
