// Processor counts, the hyper-threading test and processor identification.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True when the processors of the process's affinity mask share cores: the
// process is moved onto each of its processors in turn until one reports an
// initial APIC id with thread bits set; the affinity mask is restored
// afterwards. Decided once and kept.
int HyperThreadingEnabled(void);

// Set bits among the 32 of the process affinity mask (1 when the mask cannot
// be read). Computed once and kept.
int getNumVirtualCpus(void);
// getNumVirtualCpus, halved when HyperThreadingEnabled and above 1. Computed
// once and kept.
int getNumRealCpus(void);

// Settable "num_cores" (access 0): restricts the process to its first n
// processors (affinity mask 2^n - 1); the kept counts are computed anew.
extern int num_cores;
void setNumCores(int n);

// Processor identification through CPUID.
// An Intel processor of family 15 or with a non-zero extended family or
// model that has the hyper-threading feature bit; no CPUID counts as no.
int cpuSupportsHyperThreading(void);
// Bits 24-31 of leaf 1 EBX, or 255 without hyper-threading support.
uint32_t cpuInitialApicId(void);
// Bits 16-23 of leaf 1 EBX, or 1 without hyper-threading support.
uint32_t cpuLogicalPerPackage(void);
// Bits 26-31 of leaf 4 EAX plus 1 when the processor has leaf 4 and reports
// a cache there, else 1.
uint32_t cpuCoresPerPackage(void);

// ---- Test hooks ------------------------------------------------------------
// The processor and process calls the code above makes; null members keep
// the real call. Installing (or null to remove) also forgets every kept
// result.
typedef struct ProcessorOps {
	// CPUID leaf/subleaf into regs (EAX, EBX, ECX, EDX); 0 when there is no
	// such leaf.
	int (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
	int (*getProcessAffinityMask)(uint32_t *processMask, uint32_t *systemMask);
	int (*setProcessAffinityMask)(uint32_t mask);
	void (*sleep)(uint32_t ms);
} ProcessorOps;
void processorsSetOpsForTest(const ProcessorOps *ops);

#ifdef __cplusplus
}
#endif
