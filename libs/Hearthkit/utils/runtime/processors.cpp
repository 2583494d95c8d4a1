// Processor counts, the hyper-threading test and processor identification.
#include "processors.h"

#include <windows.h>
#include <string.h>

#include "autorun.h"
#include "error.h"
#include "intrinsics.h"
#include "superassert.h"
#include "timing_profiler.h"

// Holds what the command wrote last, which need not be the count in use: a direct call of
// setNumCores leaves it alone, and it is 0 until something sets it.
int num_cores;

static volatile int sNumVirtualCpus; // 0: not computed yet
static volatile int sNumRealCpus;    // 0: not computed yet
// -1 stands for undecided because 0 is a real answer here; the two counts above can use 0 for that
// since a computed count is at least 1.
static volatile int sHyperThreading = -1;
static ProcessorOps sOps;

static int realCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) { return hkCpuid(leaf, subleaf, regs); }

static int realGetAffinity(uint32_t *processMask, uint32_t *systemMask)
{
	// Windows fills pointer-sized masks; the casts below keep the low 32 bits, so processors
	// numbered 32 and up take no part in the counts or in the test.
	DWORD_PTR p = 0, s = 0;
	if (!GetProcessAffinityMask(GetCurrentProcess(), &p, &s))
		return 0;
	*processMask = (uint32_t)p;
	*systemMask = (uint32_t)s;
	return 1;
}

static int realSetAffinity(uint32_t mask) { return SetProcessAffinityMask(GetCurrentProcess(), (DWORD_PTR)mask) != 0; }

static void realSleep(uint32_t ms) { Sleep(ms); }

static int opCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
	// Chosen per member at the moment of the call, so a test can replace the affinity calls and
	// still run the real CPUID.
	return (sOps.cpuid ? sOps.cpuid : realCpuid)(leaf, subleaf, regs);
}
static int opGetAffinity(uint32_t *processMask, uint32_t *systemMask)
{
	return (sOps.getProcessAffinityMask ? sOps.getProcessAffinityMask : realGetAffinity)(processMask, systemMask);
}
static int opSetAffinity(uint32_t mask)
{
	return (sOps.setProcessAffinityMask ? sOps.setProcessAffinityMask : realSetAffinity)(mask);
}
static void opSleep(uint32_t ms) { (sOps.sleep ? sOps.sleep : realSleep)(ms); }

void processorsSetOpsForTest(const ProcessorOps *ops)
{
	// The members are copied, so the caller's struct need not outlive the call.
	if (ops)
		sOps = *ops;
	else
		memset(&sOps, 0, sizeof(sOps));
	sNumVirtualCpus = 0;
	sNumRealCpus = 0;
	sHyperThreading = -1;
}

// ---- Identification --------------------------------------------------------

#define CPUID_FAMILY_MASK 0x00000F00u
#define CPUID_FAMILY_15 0x00000F00u
#define CPUID_EXT_FAMILY_MODEL_MASK 0x0FFF0000u // extended family 20-27, extended model 16-19
#define CPUID_HT_BIT 0x10000000u               // leaf 1 EDX bit 28

int cpuSupportsHyperThreading(void)
{
	uint32_t r[4];
	if (!opCpuid(0, 0, r))
		return 0;
	char vendor[13];
	memcpy(vendor, &r[1], 4); // EBX, EDX, ECX
	memcpy(vendor + 4, &r[3], 4);
	memcpy(vendor + 8, &r[2], 4);
	vendor[12] = 0;
	if (strcmp(vendor, "GenuineIntel") != 0)
		return 0;
	if (!opCpuid(1, 0, r))
		return 0;
	// Family 6 passes through its extended bits: EAX 0x000906EA has family 0x600, but 0x00090000
	// remains under the extended mask, so the test goes on to the feature bit.
	if ((r[0] & CPUID_FAMILY_MASK) != CPUID_FAMILY_15 && !(r[0] & CPUID_EXT_FAMILY_MODEL_MASK))
		return 0;
	return (r[3] & CPUID_HT_BIT) != 0;
}

uint32_t cpuInitialApicId(void)
{
	uint32_t r[4];
	if (!cpuSupportsHyperThreading() || !opCpuid(1, 0, r))
		return 255;
	return (r[1] >> 24) & 0xFF;
}

uint32_t cpuLogicalPerPackage(void)
{
	uint32_t r[4];
	if (!cpuSupportsHyperThreading() || !opCpuid(1, 0, r))
		return 1;
	return (r[1] >> 16) & 0xFF;
}

uint32_t cpuCoresPerPackage(void)
{
	uint32_t r[4];
	if (!opCpuid(4, 0, r) || !(r[0] & 0x1F)) // cache type 0: no cache reported
		return 1;
	// The field holds the count less one: EAX 0x1C004121 has cache type 1 and 7 in the top six
	// bits, which gives 8.
	return ((r[0] >> 26) & 0x3F) + 1;
}

// ---- Counts ----------------------------------------------------------------

static int decideHyperThreading(void)
{
	uint32_t logical = cpuLogicalPerPackage();
	if (!cpuSupportsHyperThreading() || logical < 2)
		return 0;
	// With 16 logical processors and 8 cores this is 2, so the loop shifts once, the mask becomes
	// 0xFFFFFFFE and ~mask picks APIC id bit 0. With 1 per core ~mask is 0 and no processor can
	// answer yes.
	uint32_t logicalPerCore = logical / cpuCoresPerPackage();
	// The low APIC id bits that number the threads of one core lie outside
	// the mask.
	uint32_t mask = 0xFFFFFFFFu;
	for (uint32_t i = 1; i < logicalPerCore; i *= 2)
		mask <<= 1;

	uint32_t processMask = 0, systemMask = 0;
	if (!opGetAffinity(&processMask, &systemMask)) {
		devassertmsgf(0, "GetProcessAffinityMask in HyperThreadingEnabled() failed because of: %s", lastWinErrorString());
		return 0;
	}
	int yes = 0;
	for (uint32_t bit = 0; bit < 32 && !yes; bit++) {
		// Processors outside the process's own mask are passed over, so the test does not run
		// where the process was not allowed to.
		if (!(processMask & (1u << bit)))
			continue;
		PERFINFO_AUTO_START("SetProcessAffinityMask (cpu 0)");
		opSetAffinity(1u << bit);
		PERFINFO_AUTO_STOP();
		// CPUID answers for the processor that executes it, so the thread gives up its time slice
		// first to let the scheduler move it.
		opSleep(0);
		if (cpuInitialApicId() & ~mask)
			yes = 1;
	}
	PERFINFO_AUTO_START("SetProcessAffinityMask (original)");
	// Reached after a hit as well as after a full pass; without it the whole process would stay
	// bound to the last processor tried.
	opSetAffinity(processMask);
	PERFINFO_AUTO_STOP();
	return yes;
}

int HyperThreadingEnabled(void)
{
	if (sHyperThreading >= 0)
		return sHyperThreading;
	PERFINFO_AUTO_START("HyperThreadingEnabled");
	sHyperThreading = decideHyperThreading();
	PERFINFO_AUTO_STOP();
	return sHyperThreading;
}

int getNumVirtualCpus(void)
{
	if (!sNumVirtualCpus) {
		uint32_t processMask = 0, systemMask = 0;
		int n = 0;
		// Each round clears the lowest set bit: 1011 becomes 1010, 1000 and 0, so n ends at 3.
		if (opGetAffinity(&processMask, &systemMask))
			for (; processMask; processMask &= processMask - 1)
				n++;
		sNumVirtualCpus = n > 0 ? n : 1;
	}
	return sNumVirtualCpus;
}

int getNumRealCpus(void)
{
	if (!sNumRealCpus) {
		int n = getNumVirtualCpus();
		// A single virtual processor skips the test, and with it the affinity changes. An odd
		// count rounds down: 3 gives 1.
		if (n > 1 && HyperThreadingEnabled())
			n /= 2;
		sNumRealCpus = n;
	}
	return sNumRealCpus;
}

void setNumCores(int n)
{
	if (n <= 0)
		return;
	// n = 4 gives mask 0xF. From 32 up the shift would be undefined, so the full mask is used
	// instead.
	opSetAffinity(n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1);
	// The next query counts the bits of the new mask. The hyper-threading decision is kept as it
	// was.
	sNumVirtualCpus = 0;
	sNumRealCpus = 0;
}

// The command records are declared here only: the command parser lies above
// the thread manager, which asks these counts.
typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;

// The variable's change callback.
void numCoresChanged(Cmd *cmd, CmdContext *context)
{
	(void)cmd;
	(void)context;
	setNumCores(num_cores);
}
AUTO_CMD_INT(num_cores, num_cores) ACMD_CALLBACK(numCoresChanged)
	ACMD_COMMENT("Sets the number of cores/CPUs to be used\n") ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
