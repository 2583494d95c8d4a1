// Pooled array storage: the six pools, the prefix, the four reallocation
// cases and the booking to the caller's site.
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "earraypool.h"
#include "memtrack.h"
#include "threadsafememorypool.h"

namespace {

struct EArrayPoolTest : testing::Test
{
	EArrayAllocHook alloc = nullptr;
	EArrayReallocHook realloc = nullptr;
	EArrayFreeHook free = nullptr;
	// The init call fills in the three hooks, and the tests below allocate through them just as
	// the array code would.
	void SetUp() override { eaPoolInitSystem(EARRAY_HEADER_SIZE, &alloc, &realloc, &free); }
};

// Takes the start of the block, where the array header lies, not the first slot, so stepping back
// over the 8-byte prefix is enough.
const EArrayPoolPrefix *prefixOf(const void *block) { return (const EArrayPoolPrefix *)((const char *)block - 8); }

// An array block as the array code lays it out: header, then n slots.
void fill(void *block, int n)
{
	EArray *ea = (EArray *)block;
	ea->count = n;
	ea->size = n;
	ea->tableandflags = nullptr;
	// The slot values are markers that are never dereferenced; each differs by its index, so a
	// lost or shifted slot shows after a move.
	for (int i = 0; i < n; i++)
		ea->structptrs[i] = (void *)(uintptr_t)(0x1000 + i);
}

TEST_F(EArrayPoolTest, PoolsAndSizeClasses)
{
	// A record is prefix, header and slots: 8 + 12 + 4 * 16 = 84 for pool 0. The slot count
	// doubles per pool up to 512, giving 2068.
	const int records[] = { 84, 148, 276, 532, 1044, 2068 };
	const char *names[] = { "Earrays_le64", "Earrays_le128", "Earrays_le256", "Earrays_le512", "Earrays_le1024", "Earrays_le2048" };
	for (int k = 0; k < 6; k++) {
		EXPECT_EQ(eaPoolRecordSize(k), records[k]);
		ThreadSafeMemoryPool *p = eaPoolGet(k);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(tsmpFindByName(names[k]), p);
		EXPECT_EQ(p->structsPerBlock, 256u);
		// The pool rounds records up to a multiple of 8, so 84 becomes 88.
		EXPECT_EQ(p->structSize, (uint32_t)((records[k] + 7) & ~7));
		EXPECT_EQ((uintptr_t)p & 63, 0u);
		EXPECT_TRUE(p->Flags & TSMP_NO_INTERNAL_EARRAYS);
		EXPECT_STREQ(p->budgetFile, "PooledEarrays");
		EXPECT_EQ(p->budgetLine, records[k]);
	}
	// Sizes here include the header but not the prefix. 76 is 12 + 4 * 16, the last size for pool
	// 0, and 77 already needs pool 1; 6 stands for the heap.
	struct { size_t size; int pool; } rows[] = {
		{ 16, 0 }, { 76, 0 }, { 77, 1 }, { 140, 1 }, { 141, 2 }, { 12 + 4 * 512, 5 }, { 12 + 4 * 513, 6 }, { 100000, 6 },
	};
	for (auto &r : rows)
		EXPECT_EQ(eaPoolNumForSize(r.size), r.pool) << r.size;
	EXPECT_EQ(alloc, eaPooledAlloc);
	EXPECT_EQ(realloc, eaPooledRealloc);
	EXPECT_EQ(free, eaPooledFree);
}

TEST_F(EArrayPoolTest, MovesBetweenPoolsAndHeap)
{
	ThreadSafeMemoryPool *p0 = eaPoolGet(0), *p1 = eaPoolGet(1);
	// Later counts are compared with these starting values, so blocks already live in the pools do
	// not matter.
	const int a0 = p0->allocationCount, a1 = p1->allocationCount;
	void *b = alloc(12 + 4 * 16, 1, __FILE__, __LINE__);
	EXPECT_EQ(prefixOf(b)->iPoolNum, 0);
	EXPECT_EQ(p0->allocationCount, a0 + 1);
	fill(b, 16);
	// Same pool: unchanged block.
	EXPECT_EQ(realloc(b, 12 + 4 * 10, 1, __FILE__, __LINE__), b);
	// 17 elements (capacity 32): pool 1, contents kept.
	void *c = realloc(b, 12 + 4 * 32, 1, __FILE__, __LINE__);
	EXPECT_NE(c, b);
	EXPECT_EQ(prefixOf(c)->iPoolNum, 1);
	// The old record must go back to pool 0 once its contents have moved, or the count would stay
	// one higher.
	EXPECT_EQ(p0->allocationCount, a0);
	EXPECT_EQ(p1->allocationCount, a1 + 1);
	EXPECT_EQ(((EArray *)c)->count, 16);
	for (int i = 0; i < 16; i++)
		ASSERT_EQ(((EArray *)c)->structptrs[i], (void *)(uintptr_t)(0x1000 + i));
	fill(c, 32);
	// Past 512 slots: the tracked heap.
	void *d = realloc(c, 12 + 4 * 1024, 1, __FILE__, __LINE__);
	EXPECT_EQ(prefixOf(d)->iPoolNum, 6);
	EXPECT_EQ(p1->allocationCount, a1);
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(((EArray *)d)->structptrs[i], (void *)(uintptr_t)(0x1000 + i));
	fill(d, 1024);
	d = realloc(d, 12 + 4 * 4096, 1, __FILE__, __LINE__); // heap to heap
	EXPECT_EQ(prefixOf(d)->iPoolNum, 6);
	EXPECT_EQ(((EArray *)d)->structptrs[1023], (void *)(uintptr_t)(0x1000 + 1023));
	// Back to 16 slots: header and the first 16 slots into pool 0.
	void *e = realloc(d, 12 + 4 * 16, 1, __FILE__, __LINE__);
	EXPECT_EQ(prefixOf(e)->iPoolNum, 0);
	// The header is copied as it is, so count still says 1024 although 16 slots remain. Lowering
	// it is left to the caller.
	EXPECT_EQ(((EArray *)e)->count, 1024);
	for (int i = 0; i < 16; i++)
		ASSERT_EQ(((EArray *)e)->structptrs[i], (void *)(uintptr_t)(0x1000 + i));
	free(e, 1);
	EXPECT_EQ(p0->allocationCount, a0);

	void *h = alloc(12 + 4 * 600, 1, __FILE__, __LINE__);
	EXPECT_EQ(prefixOf(h)->iPoolNum, 6);
	free(h, 1);
	free(nullptr, 1);
}

TEST_F(EArrayPoolTest, PooledBlocksBookToTheCallersSite)
{
	const int line = __LINE__ + 1;
	void *b = alloc(12 + 4 * 8, 1, __FILE__, line);
	int site = prefixOf(b)->site;
	EXPECT_STREQ(memTrackSiteFile(site), __FILE__);
	EXPECT_EQ(memTrackSiteLineOf(site), line);
	const int line2 = __LINE__ + 1;
	void *c = realloc(b, 12 + 4 * 100, 1, __FILE__, line2);
	EXPECT_EQ(memTrackSiteLineOf(prefixOf(c)->site), line2);
	free(c, 1);

	HkAssertRecorder rec;
	// Passing bad + 8 makes the first 8 bytes the prefix, with pool number 7, one above the
	// highest valid value of 6. The buffer is on the stack, so both calls have to stop at the
	// check.
	char bad[32] = {};
	bad[0] = 7;
	free(bad + 8, 1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iOldPoolNum >= 0 && iOldPoolNum <= (11 - 6 + 1)");
	EXPECT_EQ(realloc(bad + 8, 64, 1, __FILE__, __LINE__), nullptr);
	EXPECT_STREQ(rec.last().expr, "pOldBlock->iPoolNum >= 0 && pOldBlock->iPoolNum <= (11 - 6 + 1)");
}

} // namespace
