// Process memory figures.
#include "hk_test.h"

#include <windows.h>

#include "osutil.h"
#include "sysutil2.h"

// Commits 16 MB and expects at least 8 MB of growth. The slack allows for other memory the process
// may give back between the two readings. The second reading has to come before the release.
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
	// Only image regions are summed, so a 64 MB private reservation must leave the figure exactly
	// as it was.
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

// "A implies B" is written as !A || B, so the checks hold on whichever Windows version runs them.
TEST(OsVersion, LaterVersionsImplyEarlierOnes)
{
	EXPECT_TRUE(!osIsWin8OrLater() || osIsWin7OrLater());
	EXPECT_TRUE(!osIsWin7OrLater() || osIsVistaOrLater());
	EXPECT_TRUE(osIsWinNT());
	EXPECT_FALSE(osIsWin9x());
	SYSTEM_INFO si;
	// The native variant is needed: under WOW64, GetSystemInfo would report a 32-bit processor to
	// a 32-bit process.
	GetNativeSystemInfo(&si);
	EXPECT_EQ(osIs64Bit(), si.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL);
}

TEST(ProcessMemory, StatusFiguresAgreeWithTheSystem)
{
	size_t total = 0, avail = 0, virt = 0;
	size_t r = getMemoryStatus(&total, &avail, &virt);
	EXPECT_EQ(r, total);
	EXPECT_GT(total, 0u);
	EXPECT_LE(avail, total);
	EXPECT_GT(virt, 0u);
	// Each output may be null; the total is still returned.
	EXPECT_EQ(getMemoryStatus(NULL, NULL, NULL), total);
	uint64_t total64 = 0, avail64 = 0, virt64 = 0;
	EXPECT_EQ(getMemoryStatusEx(&total64, &avail64, &virt64), total64);
	EXPECT_GE(total64, (uint64_t)total);
	EXPECT_LE(avail64, total64);
	EXPECT_EQ(getPhysicalMemory64(NULL, NULL), total64);
	EXPECT_EQ(getPhysicalMemory(NULL, NULL), total);
	// The top of a 32-bit process's user space: 2 GB, or 3/4 GB with the
	// large-address flag.
	uint64_t top = getUserAddressSpaceSize();
	// The lower bound is 2 GB less 128 KB.
	EXPECT_GE(top, 0x7FFE0000ull);
	EXPECT_LE(top, 0x100000000ull);
	size_t mn = 0, mx = 0;
	uint32_t flags = 99;
	if (getProcessWorkingSetSize(GetCurrentProcess(), &mn, &mx, &flags)) {
		EXPECT_LE(mn, mx);
	}
	printWorkingSetInfo();
}

// Each header word is judged on its own. The flag words are 16 and 17 from version 6.0 on. For
// 0x40000062 the mask leaves 0x00000002, whereas 0x12345678 is not recognised and stays whole.
TEST(ProcessMemory, DebugHeapDecisionOnAFakeHeader)
{
	struct Case {
		int vista;
		uint32_t flags, next;
		uint32_t flagsAfter, nextAfter;
	} cases[] = {
		{0, 0x40001062u, 0x40000060u, 0x40001062u & 0x82FCF09Fu, 0x40000060u}, // before 6.0: word 4, no next word
		{0, 0x40000061u, 0, 0x40000061u & 0x82FCF09Fu, 0},
		{0, 0x12345678u, 0, 0x12345678u, 0},
		{1, 0x40000062u, 0x40000060u, 0x40000062u & 0x82FCF09Fu, 0x40000060u & 0x82FCF09Fu},
		{1, 0x00000002u, 0x40000060u, 0x00000002u, 0x40000060u & 0x82FCF09Fu},
		{1, 0x40000060u, 0x40000061u, 0x40000060u & 0x82FCF09Fu, 0x40000061u},
	};
	for (const Case &c : cases) {
		uint32_t header[32] = {0};
		int at = c.vista ? 16 : 4;
		header[at] = c.flags;
		header[at + 1] = c.next;
		heapClearDebugFlagWords(header, c.vista);
		EXPECT_EQ(header[at], c.flagsAfter);
		EXPECT_EQ(header[at + 1], c.nextAfter);
	}
	// Through the switch, on a fake heap and a debug-heap answer: the
	// header is changed and, on 6.0 or 6.1, the process variable is set.
	osSetVersionForTest(6, 1);
	SetEnvironmentVariableA("_NO_DEBUG_HEAP", NULL);
	uint32_t fake[32] = {0};
	fake[16] = 0x40000062u;
	heapSetIsDebugHeapForTest(1);
	heapDisableDebugFlags(fake);
	// Lifts the forced answer. The last check of this test depends on it.
	heapSetIsDebugHeapForTest(-1);
	EXPECT_EQ(fake[16], 0x40000062u & 0x82FCF09Fu);
	char value[8] = "";
	// The call returns the length without the terminator, so 1 means the text "1" and 0 means the
	// variable does not exist.
	EXPECT_EQ(GetEnvironmentVariableA("_NO_DEBUG_HEAP", value, sizeof(value)), 1u);
	EXPECT_STREQ(value, "1");
	// From 6.2 on the variable is left alone.
	SetEnvironmentVariableA("_NO_DEBUG_HEAP", NULL);
	osSetVersionForTest(6, 2);
	heapSetNoDebugHeapEnvironment();
	EXPECT_EQ(GetEnvironmentVariableA("_NO_DEBUG_HEAP", value, sizeof(value)), 0u);
	osSetVersionForTest(0, 0);
	// Without a debug heap nothing is touched.
	fake[16] = 0x40000062u;
	heapDisableDebugFlags(fake);
	EXPECT_EQ(fake[16], 0x40000062u);
}
