// LinearAllocator: limits, first fit, dropped tails, big pieces, alignment,
// the block limit, clearing and zero checks, guard pages.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "linearallocator.h"

namespace {

// The allocator keeps its blocks and free chunks in earrays, so the earray system is set up before
// a test creates one.
struct LinAllocTest : testing::Test
{
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(LinAllocTest, CreateLimits)
{
	// A block size of 100 is raised to 1024. The byte limit becomes a block count, rounded up:
	// 10000 / 4096 gives 3. Zero or a negative limit means practically no limit, 0x7FFFFFFF.
	struct { int block, max, wantBlock, wantMax; } rows[] = {
		{ 100, 0, 1024, 0x7FFFFFFF }, { 4096, 10000, 4096, 3 }, { 4096, 4096, 4096, 1 }, { 2048, -5, 2048, 0x7FFFFFFF },
	};
	for (auto &r : rows) {
		LinearAllocator *la = linAllocCreate(r.block, r.max, 0);
		EXPECT_EQ(la->block_size, r.wantBlock);
		EXPECT_EQ(la->max_blocks, r.wantMax);
		EXPECT_EQ(eaSize(&la->blocks), 0);
		linAllocDestroy(la);
	}
}

TEST_F(LinAllocTest, FirstFitDroppedTailAndBigPieces)
{
	LinearAllocator *la = linAllocCreate(100, 0, 1);
	char *a = (char *)linAlloc(la, 1000, 0, 0);
	EXPECT_EQ(eaSize(&la->blocks), 1);
	EXPECT_EQ(a, la->blocks[0]->data);
	EXPECT_EQ(eaSize(&la->free_chunks), 0); // 24 bytes left: dropped
	// The first block's 24-byte tail is gone from the free list, so even 10 bytes open a second
	// block.
	char *b = (char *)linAlloc(la, 10, 0, 0);
	EXPECT_EQ(eaSize(&la->blocks), 2);
	EXPECT_EQ(b, la->blocks[1]->data);
	char *c = (char *)linAlloc(la, 100, 0, 0);
	EXPECT_EQ(c, b + 10);
	ASSERT_EQ(ea32Size(&la->sizes), 1);
	EXPECT_EQ(la->sizes[0], 1024 - 110);

	// Larger than a 1024-byte block, so the piece is kept in bigAllocs and the block list does not
	// grow. With the only-if-room argument set, the same request is refused.
	char *big = (char *)linAlloc(la, 2000, 0, 0);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(eaSize(&la->bigAllocs), 1);
	for (int i = 0; i < 2000; i++)
		ASSERT_EQ(big[i], 0);
	EXPECT_EQ(linAlloc(la, 2000, 1, 0), nullptr);
	// Dirties both blocks so that the zero check after the clear has something to prove.
	memset(a, 0x55, 1000);
	memset(c, 0x66, 100);
	linAllocClear(la);
	EXPECT_EQ(eaSize(&la->bigAllocs), 0);
	EXPECT_EQ(eaSize(&la->blocks), 2);
	ASSERT_EQ(eaSize(&la->free_chunks), 2);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(la->sizes[i], 1024);
		const char *d = (const char *)la->blocks[i]->data;
		for (int j = 0; j < 1024; j++)
			ASSERT_EQ(d[j], 0) << i << ":" << j;
	}
	// After a clear, first fit starts again at the first block.
	EXPECT_EQ(linAlloc(la, 8, 0, 0), la->blocks[0]->data);
	linAllocVerifyZeroed(la);
	linAllocDestroy(la);
}

TEST_F(LinAllocTest, Align16)
{
	LinearAllocator *la = linAllocCreate(1024, 0, 0);
	char *a = (char *)linAlloc(la, 8, 0, 0);
	EXPECT_EQ((uintptr_t)a & 4095, 0u);
	// From an address at 8 mod 16, 8 bytes of padding plus 20 bytes of data take 28 from the
	// chunk. The next chunk therefore starts at 8 + 28 = 36.
	EXPECT_EQ(linAllocAlignedSize(a + 8, 20), 28);
	char *b = (char *)linAlloc(la, 20, 0, 1); // chunk at 8 mod 16
	EXPECT_EQ(b, a + 16);
	EXPECT_EQ(la->free_chunks[0], a + 36);
	EXPECT_EQ(la->sizes[0], 1024 - 36);
	linAllocDestroy(la);
}

TEST_F(LinAllocTest, BlockLimitWithOnlyIfRoom)
{
	LinearAllocator *la = linAllocCreate(1024, 1024, 0);
	EXPECT_EQ(la->max_blocks, 1);
	EXPECT_NE(linAlloc(la, 900, 1, 0), nullptr);
	// 900 of 1024 bytes are used and 124 remain, so 200 do not fit, and the flag forbids a second
	// block.
	EXPECT_EQ(linAlloc(la, 200, 1, 0), nullptr);
	EXPECT_EQ(eaSize(&la->blocks), 1);
	// Without the flag the allocator goes past its limit instead of failing.
	EXPECT_NE(linAlloc(la, 200, 0, 0), nullptr);
	EXPECT_EQ(eaSize(&la->blocks), 2);
	// Over the limit only the first n - (blocks - limit) chunks are looked at.
	EXPECT_EQ(linAlloc(la, 150, 1, 0), nullptr); // fits only block 1's 824 bytes
	// Two chunks with one block over the limit leave one chunk to look at, and its 124 bytes hold
	// the 50.
	EXPECT_NE(linAlloc(la, 50, 1, 0), nullptr);

	// Shrinking the limit after a clear frees the surplus blocks.
	linAllocClear(la);
	linAllocSetMaxSize(la, 0);
	EXPECT_EQ(la->max_blocks, 0x7FFFFFFF);
	EXPECT_EQ(eaSize(&la->blocks), 2);
	// 1000 bytes round up to one 1024-byte block, so the second block goes together with its chunk
	// and size entries. The three arrays must shrink in step.
	linAllocSetMaxSize(la, 1000);
	EXPECT_EQ(la->max_blocks, 1);
	EXPECT_EQ(eaSize(&la->blocks), 1);
	EXPECT_EQ(eaSize(&la->free_chunks), 1);
	EXPECT_EQ(ea32Size(&la->sizes), 1);
	EXPECT_EQ(linAlloc(la, 10, 0, 0), la->blocks[0]->data);
	linAllocDestroy(la);
	linAllocDestroy(nullptr);
	linAllocClear(nullptr);
}

TEST_F(LinAllocTest, SetMaxSizeMidPassDropsChunksOfFreedBlocks)
{
	LinearAllocator *la = linAllocCreate(1024, 0, 0);
	linAlloc(la, 1000, 0, 0);
	linAlloc(la, 100, 0, 0); // block 1 keeps a free tail
	// Block 1 has 924 bytes left, too few for 1000, so a third block opens. The next 100 bytes
	// come from block 1 again.
	linAlloc(la, 1000, 0, 0);
	linAlloc(la, 100, 0, 0);
	ASSERT_EQ(eaSize(&la->blocks), 3);
	HkAssertRecorder rec;
	linAllocSetMaxSize(la, 1024);
	EXPECT_GE(rec.asserts(), 1); // not right after a clear
	EXPECT_EQ(eaSize(&la->blocks), 1);
	// A chunk left pointing into a freed block would be handed out by a later allocation.
	for (int i = 0; i < eaSize(&la->free_chunks); i++) {
		const char *d = (const char *)la->blocks[0]->data;
		EXPECT_TRUE(la->free_chunks[i] >= d && la->free_chunks[i] < d + 1024);
	}
	linAllocDestroy(la);
}

TEST_F(LinAllocTest, VerifyZeroedFindsWritesPastAPiece)
{
	LinearAllocator *la = linAllocCreate(1024, 0, 1);
	char *a = (char *)linAlloc(la, 16, 0, 0);
	HkAssertRecorder rec;
	linAllocVerifyZeroed(la);
	EXPECT_EQ(rec.asserts(), 0);
	// Past the 16-byte piece but still inside the block, so the write lands in free memory that
	// must be zero.
	a[20] = 1;
	linAllocVerifyZeroed(la);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!c");
	EXPECT_STREQ(rec.last().msg, "Linear allocator memory is corrupted!  Most likely somebody is writing beyond their allocated size");
	LinearAllocator *nz = linAllocCreate(1024, 0, 0);
	linAllocVerifyZeroed(nz);
	EXPECT_STREQ(rec.last().expr, "la && la->zeromem");
	linAllocDestroy(nz);
	linAllocDestroy(la);
}

TEST_F(LinAllocTest, GuardPagesAroundBlocks)
{
	LinearAllocator *la = linAllocCreate(4096, 0, 0);
	char *a = (char *)linAlloc(la, 64, 0, 0);
	MEMORY_BASIC_INFORMATION mbi;
	// The block starts on a page boundary and fills one 4096-byte page, so one byte before it and
	// the first byte after it lie in the neighbouring pages.
	ASSERT_NE(VirtualQuery(a - 1, &mbi, sizeof(mbi)), 0u);
	EXPECT_EQ(mbi.Protect, (DWORD)PAGE_NOACCESS);
	ASSERT_NE(VirtualQuery(a + 4096, &mbi, sizeof(mbi)), 0u);
	EXPECT_EQ(mbi.Protect, (DWORD)PAGE_NOACCESS);
	ASSERT_NE(VirtualQuery(a, &mbi, sizeof(mbi)), 0u);
	EXPECT_EQ(mbi.Protect, (DWORD)PAGE_READWRITE);
	linAllocDestroy(la);
}

} // namespace

namespace {

// The timing command runs its trace and prints the tick count.
TEST(LinAllocCommand, RunsItsTrace)
{
	Earray_InitSystem();
	HkAssertRecorder rec;
	linAllocTest();
	EXPECT_EQ(rec.asserts(), 0);
}

} // namespace
