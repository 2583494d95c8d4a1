// Process memory figures.
#include "hk_test.h"

#include <windows.h>

#include "osutil.h"
#include "sysutil2.h"

TEST(ProcessMemory, PageFileUsageFollowsCommittedPrivateMemory)
{
	uint64_t before = getProcessPageFileUsage();
	ASSERT_GT(before, 0u);
	const SIZE_T size = 16 << 20;
	void *p = VirtualAlloc(NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	ASSERT_NE(p, nullptr);
	memset(p, 1, size);
	uint64_t during = getProcessPageFileUsage();
	VirtualFree(p, 0, MEM_RELEASE);
	// Half of the 16 MiB is enough, which leaves slack for memory the process gives back between
	// the two readings.
	EXPECT_GE(during, before + size / 2);
}

TEST(ProcessMemory, VirtualMemoryUsageCountsImageRegions)
{
	// The executable and its DLLs are image regions.
	uint64_t images = getVirtualMemoryUsage();
	EXPECT_GT(images, 0u);
	// Private memory does not count.
	void *p = VirtualAlloc(NULL, 64 << 20, MEM_RESERVE, PAGE_NOACCESS);
	ASSERT_NE(p, nullptr);
	// Exact equality works only while no DLL is loaded or unloaded between the two calls.
	EXPECT_EQ(getVirtualMemoryUsage(), images);
	VirtualFree(p, 0, MEM_RELEASE);
}

TEST(ProcessMemory, DebugHeapSwitchIsHarmlessWithoutADebugHeap)
{
	EXPECT_FALSE(heapIsDebugHeap());
	heapDisableDebugFlags(NULL);
	heapDisableDebugFlags(GetProcessHeap());
	void *p = HeapAlloc(GetProcessHeap(), 0, 100);
	EXPECT_NE(p, nullptr);
	HeapFree(GetProcessHeap(), 0, p);
}

TEST(OsVersion, LaterVersionsImplyEarlierOnes)
{
	// "Not A, or B" fails only when the later version is reported without the earlier one.
	EXPECT_TRUE(!osIsWin8OrLater() || osIsWin7OrLater());
	EXPECT_TRUE(!osIsWin7OrLater() || osIsVistaOrLater());
	EXPECT_TRUE(osIsWinNT());
	EXPECT_FALSE(osIsWin9x());
	SYSTEM_INFO si;
	GetNativeSystemInfo(&si);
	// The native call gives the machine's architecture even to a 32-bit process, where
	// GetSystemInfo would describe the emulated one.
	EXPECT_EQ(osIs64Bit(), si.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL);
}
