// Processor counts and the hyper-threading test over injected CPUID results
// and affinity masks, and once over the real machine.
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_test.h"
#include "processors.h"

namespace {

// A simulated machine: CPUID answers depend on the processor the process is
// restricted to (the lowest bit of the current affinity mask).
struct FakeMachine {
	const char *vendor = "GenuineIntel";
	uint32_t leaf1Eax = 0x000906EA; // family 6, extended model 9
	bool htBit = true;
	uint32_t logicalPerPackage = 16;
	bool hasLeaf0 = true;
	bool hasLeaf4 = true;
	uint32_t leaf4Eax = (7u << 26) | 1u; // 8 cores, a data cache
	std::vector<uint32_t> apicIds = {0, 1, 2, 3, 4, 5, 6, 7};
	uint32_t processMask = 0xFF;
	uint32_t currentMask = 0xFF;
	bool affinityReadable = true;
	std::vector<uint32_t> setCalls;
	int sleeps = 0;
};

FakeMachine *gMachine;

int fakeCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
	(void)subleaf;
	FakeMachine &m = *gMachine;
	memset(regs, 0, 16);
	if (!m.hasLeaf0)
		return 0;
	switch (leaf) {
	case 0:
		regs[0] = m.hasLeaf4 ? 0xD : 0x2;
		memcpy(&regs[1], m.vendor, 4);
		memcpy(&regs[3], m.vendor + 4, 4);
		memcpy(&regs[2], m.vendor + 8, 4);
		return 1;
	case 1: {
		uint32_t cpu = 0;
		while (cpu < 31 && !(m.currentMask & (1u << cpu)))
			cpu++;
		uint32_t apic = cpu < m.apicIds.size() ? m.apicIds[cpu] : 0;
		regs[0] = m.leaf1Eax;
		regs[1] = (apic << 24) | ((m.logicalPerPackage & 0xFF) << 16);
		regs[3] = m.htBit ? 0x10000000u : 0;
		return 1;
	}
	case 4:
		if (!m.hasLeaf4)
			return 0;
		regs[0] = m.leaf4Eax;
		return 1;
	default:
		return 0;
	}
}

int fakeGetAffinity(uint32_t *processMask, uint32_t *systemMask)
{
	if (!gMachine->affinityReadable) {
		SetLastError(ERROR_ACCESS_DENIED);
		return 0;
	}
	*processMask = gMachine->currentMask;
	*systemMask = 0xFFFF;
	return 1;
}

int fakeSetAffinity(uint32_t mask)
{
	gMachine->setCalls.push_back(mask);
	gMachine->currentMask = mask;
	return 1;
}

void fakeSleep(uint32_t ms)
{
	(void)ms;
	gMachine->sleeps++;
}

struct Processors : testing::Test {
	FakeMachine m;
	void SetUp() override
	{
		gMachine = &m;
		ProcessorOps ops = {fakeCpuid, fakeGetAffinity, fakeSetAffinity, fakeSleep};
		processorsSetOpsForTest(&ops);
	}
	void TearDown() override
	{
		processorsSetOpsForTest(nullptr);
		gMachine = nullptr;
	}
	// Forget the kept results but keep the fake.
	void again()
	{
		ProcessorOps ops = {fakeCpuid, fakeGetAffinity, fakeSetAffinity, fakeSleep};
		processorsSetOpsForTest(&ops);
	}
};

} // namespace

TEST_F(Processors, EightThreadsOnFourCoresHalveTheRealCount)
{
	m.logicalPerPackage = 8;
	m.leaf4Eax = (3u << 26) | 1u; // 4 cores: 2 threads per core, APIC bit 0 numbers the thread
	EXPECT_EQ(cpuInitialApicId(), 0u);
	EXPECT_EQ(cpuLogicalPerPackage(), 8u);
	EXPECT_EQ(cpuCoresPerPackage(), 4u);
	EXPECT_EQ(getNumVirtualCpus(), 8);
	EXPECT_EQ(getNumRealCpus(), 4);
	EXPECT_EQ(HyperThreadingEnabled(), 1);
	// Processor 0 (APIC 0) says nothing; processor 1 (APIC 1) decides; then
	// the original mask comes back.
	EXPECT_EQ(m.setCalls, (std::vector<uint32_t>{0x1, 0x2, 0xFF}));
	EXPECT_EQ(m.currentMask, 0xFFu);
	EXPECT_EQ(m.sleeps, 2);
	// Kept: asking again touches nothing.
	EXPECT_EQ(HyperThreadingEnabled(), 1);
	EXPECT_EQ(getNumRealCpus(), 4);
	EXPECT_EQ(m.setCalls.size(), 3u);
}

TEST_F(Processors, OneProcessorStaysOne)
{
	m.logicalPerPackage = 8;
	m.leaf4Eax = (3u << 26) | 1u;
	m.currentMask = 0x1;
	EXPECT_EQ(getNumVirtualCpus(), 1);
	EXPECT_EQ(getNumRealCpus(), 1);
	// Only processor 0 can be tried; its APIC id has no thread bits.
	EXPECT_EQ(HyperThreadingEnabled(), 0);
	EXPECT_EQ(m.setCalls, (std::vector<uint32_t>{0x1, 0x1}));
}

TEST_F(Processors, SeparateCoresAreNoHyperThreading)
{
	// Two logical per package, no leaf 4 (one core): the thread bit is bit 0,
	// but every processor has an even APIC id.
	m.hasLeaf4 = false;
	m.logicalPerPackage = 2;
	m.apicIds = {0, 2, 4, 6, 8, 10, 12, 14};
	EXPECT_EQ(cpuCoresPerPackage(), 1u);
	EXPECT_EQ(HyperThreadingEnabled(), 0);
	EXPECT_EQ(m.setCalls.size(), 9u); // all eight, then the restore
	EXPECT_EQ(m.setCalls.back(), 0xFFu);
	EXPECT_EQ(getNumRealCpus(), 8);
}

TEST_F(Processors, ThreadBitsFollowTheThreadsPerCore)
{
	// 16 logical on 4 cores: 4 threads per core, APIC bits 0-1 number them.
	m.logicalPerPackage = 16;
	m.leaf4Eax = (3u << 26) | 1u;
	m.apicIds = {0, 4, 8, 12, 16, 20, 24, 2};
	EXPECT_EQ(HyperThreadingEnabled(), 1);
	EXPECT_EQ(m.setCalls, (std::vector<uint32_t>{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF}));
	again();
	m.setCalls.clear();
	m.apicIds = {0, 4, 8, 12, 16, 20, 24, 28}; // bit 2 is a core bit, not a thread bit
	EXPECT_EQ(HyperThreadingEnabled(), 0);
}

TEST_F(Processors, IdentificationWithoutSupport)
{
	struct Case {
		const char *name;
		const char *vendor;
		uint32_t eax;
		bool ht;
		bool leaf0;
		int supported;
	};
	const Case cases[] = {
		{"intel, extended model", "GenuineIntel", 0x000906EA, true, true, 1},
		{"intel, family 15", "GenuineIntel", 0x00000F29, true, true, 1},
		{"intel, extended family only", "GenuineIntel", 0x00100000, true, true, 1},
		{"intel, old family 6", "GenuineIntel", 0x00000686, true, true, 0},
		{"intel, no feature bit", "GenuineIntel", 0x000906EA, false, true, 0},
		{"other vendor", "AuthenticAMD", 0x00A20F10, true, true, 0},
		{"no identification", "GenuineIntel", 0x000906EA, true, false, 0},
	};
	for (const Case &c : cases) {
		m.vendor = c.vendor;
		m.leaf1Eax = c.eax;
		m.htBit = c.ht;
		m.hasLeaf0 = c.leaf0;
		m.setCalls.clear();
		again();
		EXPECT_EQ(cpuSupportsHyperThreading(), c.supported) << c.name;
		if (!c.supported) {
			EXPECT_EQ(cpuInitialApicId(), 255u) << c.name;
			EXPECT_EQ(cpuLogicalPerPackage(), 1u) << c.name;
			EXPECT_EQ(HyperThreadingEnabled(), 0) << c.name;
			EXPECT_TRUE(m.setCalls.empty()) << c.name;
		}
	}
}

TEST_F(Processors, OneLogicalPerPackageDecidesWithoutMoving)
{
	m.logicalPerPackage = 1;
	EXPECT_EQ(HyperThreadingEnabled(), 0);
	EXPECT_TRUE(m.setCalls.empty());
}

TEST_F(Processors, CoresNeedAReportedCache)
{
	m.leaf4Eax = 7u << 26; // cache type 0: no cache reported
	EXPECT_EQ(cpuCoresPerPackage(), 1u);
	m.leaf4Eax = (7u << 26) | 2u;
	EXPECT_EQ(cpuCoresPerPackage(), 8u);
}

TEST_F(Processors, UnreadableAffinityMaskIsNoAndADevelopmentAssertion)
{
	m.affinityReadable = false;
	HkAssertRecorder rec;
	EXPECT_EQ(HyperThreadingEnabled(), 0);
	ASSERT_EQ(rec.count(), 1);
	std::string text = rec.last().text;
	EXPECT_EQ(text.rfind("GetProcessAffinityMask in HyperThreadingEnabled() failed because of: ", 0), 0u) << text;
	EXPECT_GT(text.size(), strlen("GetProcessAffinityMask in HyperThreadingEnabled() failed because of: ")) << text;
	EXPECT_TRUE(m.setCalls.empty());
	EXPECT_EQ(getNumVirtualCpus(), 1);
}

TEST_F(Processors, NumCoresRestrictsToTheFirstProcessors)
{
	EXPECT_EQ(getNumVirtualCpus(), 8);
	setNumCores(3);
	EXPECT_EQ(m.currentMask, 0x7u);
	EXPECT_EQ(getNumVirtualCpus(), 3);
	setNumCores(32);
	EXPECT_EQ(m.currentMask, 0xFFFFFFFFu);
	setNumCores(40);
	EXPECT_EQ(m.currentMask, 0xFFFFFFFFu);
	m.setCalls.clear();
	setNumCores(0);
	setNumCores(-2);
	EXPECT_TRUE(m.setCalls.empty());
}

TEST(ProcessorsReal, TheTestLeavesTheAffinityMaskAsItWas)
{
	processorsSetOpsForTest(nullptr);
	DWORD_PTR before = 0, system = 0;
	ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &before, &system));
	int ht = HyperThreadingEnabled();
	EXPECT_TRUE(ht == 0 || ht == 1);
	DWORD_PTR after = 0;
	ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &after, &system));
	EXPECT_EQ(after, before);
	int bits = 0;
	for (uint32_t v = (uint32_t)before; v; v &= v - 1)
		bits++;
	EXPECT_EQ(getNumVirtualCpus(), bits);
	EXPECT_EQ(getNumRealCpus(), ht && bits > 1 ? bits / 2 : bits);
	if (!cpuSupportsHyperThreading()) {
		EXPECT_EQ(cpuInitialApicId(), 255u);
		EXPECT_EQ(cpuLogicalPerPackage(), 1u);
	}
	EXPECT_GE(cpuCoresPerPackage(), 1u);
}
