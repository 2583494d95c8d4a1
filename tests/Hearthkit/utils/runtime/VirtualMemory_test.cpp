// The virtual address space report: the walk's totals against the address
// space, the largest free blocks, the region list and the report texts.
#include "hk_test.h"
#include "hk_startup.h"

#include <string.h>

#include <windows.h>

#include "VirtualMemory.h"

TEST(VirtualMemory, PowersOfTwo)
{
	const struct {
		uint64_t value;
		// Zero counts as a power of two here, so callers that cannot take 0 must test for it
		// themselves. The last two rows try the top bit alone and all bits set.
		int power;
	} cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4096, 1}, {4097, 0}, {1ull << 63, 1}, {~0ull, 0}};
	for (const auto &c : cases)
		EXPECT_EQ(isPowerOfTwo(c.value) != 0, c.power != 0) << c.value;
}

TEST(VirtualMemory, ProtectionNames)
{
	// PAGE_GUARD is a modifier bit on top of a base protection, so it shows up as a prefix to the
	// base name.
	const struct {
		uint32_t protection;
		const char *name;
	} cases[] = {{PAGE_NOACCESS, "PAGE_NOACCESS"}, {PAGE_READONLY, "PAGE_READONLY"},
		{PAGE_READWRITE, "PAGE_READWRITE"}, {PAGE_EXECUTE_READ, "PAGE_EXECUTE_READ"},
		{PAGE_EXECUTE_READWRITE, "PAGE_EXECUTE_READWRITE"}, {PAGE_READWRITE | PAGE_GUARD, "guard|PAGE_READWRITE"}};
	for (const auto &c : cases)
		EXPECT_STREQ(virtualProtectionName(c.protection), c.name) << c.protection;
}

TEST(VirtualMemory, TheWalkAccountsForAReservationAndAFreeHole)
{
	VirtualMemoryStats before;
	virtualMemoryCollect(&before);
	// The totals of the walk cover the user address space.
	EXPECT_GT(before.mappedBytes, 0u);
	EXPECT_GT(before.freeBytes, 0u);
	// Slots 1 to 4 are in ascending order, with the largest free block in slot 4.
	for (int i = 1; i < 4; i++)
		EXPECT_LE(before.largestFree[i], before.largestFree[i + 1]);
	EXPECT_LE(before.largestFree[4], before.freeBytes);

	void *reserved = VirtualAlloc(nullptr, 16 << 20, MEM_RESERVE, PAGE_NOACCESS);
	ASSERT_TRUE(reserved);
	VirtualMemoryStats after;
	virtualMemoryCollect(&after);
	// The process may change other reservations between the two walks, so 1 MB of slack is left:
	// at least 15 of the 16 MB must show up.
	EXPECT_GE(after.reservedBytes, before.reservedBytes + (16u << 20) - (1u << 20));
	VirtualFree(reserved, 0, MEM_RELEASE);

	char *committed = (char *)VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	ASSERT_TRUE(committed);
	// The lookups below use the region list, so the walk has to come after the allocation for the
	// block to be in it.
	virtualMemoryGetStats();
	// An address inside the block, not its start, must find the region too.
	int index = virtualRegionFind((uintptr_t)committed + 100);
	ASSERT_GE(index, 0);
	const VirtualRegion *region = virtualRegionGet(index);
	// A region may reach beyond the block on either side, hence bounds instead of equal addresses.
	EXPECT_LE(region->start, (uintptr_t)committed);
	EXPECT_GT(region->end, (uintptr_t)committed + 100);
	EXPECT_STREQ(region->protection, "PAGE_READWRITE");
	EXPECT_EQ(virtualRegionFind(0), -1);
	VirtualFree(committed, 0, MEM_RELEASE);
}

TEST(VirtualMemory, ReportTexts)
{
	VirtualMemoryStats s;
	// Fields left at zero still print their lines, as "0 bytes" in 0 blocks.
	memset(&s, 0, sizeof(s));
	s.mappedBytes = 2048;
	s.mappedCount = 2;
	s.freeBytes = 1048576;
	s.freeCount = 1;
	s.largestFree[4] = 1048576;
	char text[600];
	virtualMemoryStatsFormat(&s, text, sizeof(text));
	EXPECT_STREQ(text, "  Mapped memory:                2048 (2.00 KB) in 2 blocks\n"
					   "  Unmapped (free) memory:    1048576 (1.00 MB) in 1 blocks\n"
					   "  Free between allocs:             0 (0 bytes) in 0 blocks\n"
					   "  Executable:                      0 (0 bytes) in 0 blocks\n"
					   "  Reserved:                        0 (0 bytes) in 0 blocks\n"
					   "  Largest free:\n"
					   "             0 (0 bytes)\n"
					   "             0 (0 bytes)\n"
					   "             0 (0 bytes)\n"
					   "       1048576 (1.00 MB)\n");
	// This form lists the free blocks from the largest down, the reverse of the plain report.
	virtualMemoryStatsFormatTabbed(&s, text, sizeof(text));
	EXPECT_STREQ(text, "Used\t      2048\t2.00 KB\t2 blocks\n"
					   "Free\t   1048576\t1.00 MB\t1\n"
					   "Wast\t         0\t0 bytes\t0\n"
					   "EXE\t         0\t0 bytes\t0\n"
					   "Resrv\t         0\t0 bytes\t0\n"
					   "Top free\t\t   1048576 1.00 MB\t\t         0 0 bytes\t\t         0 0 bytes\t\t         0 0 bytes\t");
}
