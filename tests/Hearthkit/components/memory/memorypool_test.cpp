// MemoryPool: layout arithmetic, alignment and offset, fill patterns,
// refused frees, reset, compaction on the tick, checks, names.
#include <stdint.h>
#include <string.h>
#include <set>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "hearthkit.h"
#include "memorypool.h"
#include "memtrack.h"

namespace {

// Remembers the pools a test makes, so TearDown destroys them even when a failed ASSERT ends the
// test early. A pool created without make has to be pushed onto the list by the test itself.
struct MemoryPoolTest : testing::Test
{
	// A pool's chunk list is an earray, so the array system is set up before any pool is made.
	void SetUp() override { Earray_InitSystem(); }
	std::vector<MemoryPool *> pools;
	MemoryPool *make(uint32_t size, uint32_t count, const char *name = "TestPool")
	{
		MemoryPool *p = createMemoryPoolNamed(name);
		initMemoryPool(p, size, count);
		pools.push_back(p);
		return p;
	}
	void TearDown() override
	{
		for (MemoryPool *p : pools)
			destroyMemoryPool(p);
	}
};

TEST_F(MemoryPoolTest, LayoutFigures)
{
	MemoryPool *p = make(16, 16);
	// One bit per node in 32-bit words: 16 nodes fit in one word, 4 bytes.
	EXPECT_EQ(p->inUseMapBytes, 4u);
	// 16 nodes of 16 bytes are 256, plus 16 for the chunk header, 4 for the bitmap and 12 more:
	// 288.
	EXPECT_EQ(p->chunkSize, 288u);
	EXPECT_EQ(p->chunkAlignment, 16u);
	EXPECT_EQ(mpGetMode(p), 1);
	void *n = mpAlloc(p);
	ASSERT_EQ(eaSize(&p->chunks), 1);
	MemoryPoolChunk *c = p->chunks[0];
	// Data begins past the header and bitmap (16 + 4 = 20 bytes), rounded up to 16. For a chunk at
	// a multiple of 16 that is offset 32, and 32 + 256 uses the 288 bytes exactly.
	uintptr_t expect = ((uintptr_t)c + 20 + 15) & ~(uintptr_t)15;
	EXPECT_EQ((uintptr_t)c->data, expect);
	EXPECT_EQ((uintptr_t)c->inUseMap, (uintptr_t)c + 16);
	EXPECT_EQ(n, c->data); // free list starts in address order
	EXPECT_EQ(c->freeCount, 15u);
	// The first node owns bit 0 of the first word, so one allocation gives the value 1.
	EXPECT_EQ(c->inUseMap[0], 1u);
	mpFree(p, n);

	// Size 4 becomes 8; 33 nodes need two bitmap words.
	MemoryPool *q = make(4, 33);
	EXPECT_EQ(q->structSize, 8u);
	EXPECT_EQ(q->inUseMapBytes, 8u);
	EXPECT_EQ(q->chunkSize, 33u * 8 + 16 + 8 + 12);
	HkAssertRecorder rec;
	// A pool takes its size and count once. A second init asserts and leaves the old figures
	// standing, as the count of 33 shows.
	initMemoryPool(q, 8, 10);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!pool->structSize && !pool->structCount");
	EXPECT_EQ(q->structCount, 33u);
}

TEST_F(MemoryPoolTest, OffsetAndAlignment)
{
	MemoryPool *p = createMemoryPoolNamed("Offset");
	pools.push_back(p);
	initMemoryPoolOffset(p, 32, 10, 4);
	EXPECT_EQ(p->chunkSize, 10u * 32 + 16 + 4 + 12 + 16);
	for (int i = 0; i < 25; i++) {
		char *n = (char *)mpAlloc(p);
		// The offset moves the aligned spot 4 bytes into the node, so nodes themselves lie at 12
		// modulo 16. The size of 32 keeps that true from node to node, and 25 nodes at 10 per
		// chunk check it over three chunks.
		EXPECT_EQ(((uintptr_t)n + 4) & 15, 0u) << i;
	}
	MemoryPool *a = createMemoryPoolNamed("Align64");
	pools.push_back(a);
	// Set before the init, while the pool has no chunks. Nodes of 64 bytes then all stay on the
	// boundary once the first one does.
	mpSetChunkAlignment(a, 64);
	initMemoryPool(a, 64, 8);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ((uintptr_t)mpAlloc(a) & 63, 0u);
}

TEST_F(MemoryPoolTest, GrowthAndChunkMemory)
{
	MemoryPool *p = make(24, 20);
	std::set<void *> seen;
	for (int i = 0; i < 20; i++)
		seen.insert(mpAlloc(p));
	EXPECT_EQ(eaSize(&p->chunks), 1);
	// Counts node space only, 480 bytes for one chunk, without header or bitmap; the 21st node
	// adds a whole chunk and makes it 960.
	EXPECT_EQ(mpGetAllocatedChunkMemory(p), 20u * 24);
	seen.insert(mpAlloc(p));
	EXPECT_EQ(eaSize(&p->chunks), 2);
	EXPECT_EQ(seen.size(), 21u);
	EXPECT_EQ(mpGetAllocatedCount(p), 21);
	EXPECT_EQ(mpGetAllocatedChunkMemory(p), 2u * 20 * 24);
	// The list is ordered by address, not by when a chunk was added, so an index may shift as the
	// pool grows.
	EXPECT_LT((uintptr_t)p->chunks[0], (uintptr_t)p->chunks[1]);
	EXPECT_EQ(mpStructSize(nullptr), 0u);
	EXPECT_EQ(mpGetAllocatedCount(nullptr), 0);
	EXPECT_EQ(mpGetAllocatedChunkMemory(nullptr), 0u);
	EXPECT_TRUE(mpVerifyFreelist(p));
	EXPECT_TRUE(mpVerifyFreelistFastWhileLocked(p));
	for (void *n : seen)
		EXPECT_EQ(mpGetNodeState(p, n), 1);
	// The states are 1 for a node in use, 2 for a free one and 0 for an address that is not the
	// start of a node, here 4 bytes into one.
	EXPECT_EQ(mpGetNodeState(p, (char *)*seen.begin() + 4), 0);
}

TEST_F(MemoryPoolTest, FillPatterns)
{
	MemoryPool *p = make(32, 4);
	uint8_t *n = (uint8_t *)mpAlloc(p);
	uint8_t *m = (uint8_t *)mpAlloc(p);
	// Mode 1, the default, hands out zeroed nodes.
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(n[i], 0) << i;
	memset(n, 0x11, 32);
	mpFree(p, n);
	// A free node keeps the sentinel in its first word, the link to the next free node in the
	// second and 0xFA from byte 8 on. These offsets go with 4-byte pointers and explain why no
	// node is smaller than 8 bytes.
	EXPECT_EQ(((uint32_t *)n)[0], 0xFBFBFBFBu);
	EXPECT_TRUE(mpIsNodeFree(n));
	EXPECT_EQ(mpGetNodeState(p, n), 2);
	// n and m were the first two nodes, so the list began at the third, 32 bytes after m.
	EXPECT_EQ(((void **)n)[1], (void *)(m + 32)); // in front of the rest of the free list
	for (int i = 8; i < 32; i++)
		ASSERT_EQ(n[i], 0xFA) << i;

	mpSetMode(p, 0);
	uint8_t *k = (uint8_t *)mpAlloc(p);
	EXPECT_EQ(k, n); // last freed first
	EXPECT_EQ(((uint32_t *)k)[0], 0xFBFBFBFBu); // not zeroed in mode 0
	memset(k, 0x22, 32);
	mpFree(p, k);
	// Byte 8 is the first one past sentinel and link; it keeps its 0x22 because mode 0 leaves out
	// the fill.
	EXPECT_EQ(k[8], 0x22);
	EXPECT_EQ(mpGetSentinelValue(), 0xFBFBFBFBu);
}

TEST_F(MemoryPoolTest, RefusedFreesChangeNothing)
{
	MemoryPool *p = make(16, 8);
	MemoryPool *other = make(16, 8, "Other");
	void *a = mpAlloc(p);
	void *b = mpAlloc(p);
	void *foreign = mpAlloc(other);
	mpFree(p, a);
	HkAssertRecorder rec;
	// The bitmap, not the sentinel, decides: the node's bit is already clear, so the free is
	// refused before any counter moves. One node (b) stays in use and 7 of 8 stay free.
	EXPECT_EQ(mpFree(p, a), 1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Freeing a memory pool node which is already freed");
	// The text is the check with its macros expanded, so renaming memory_idx or rewriting the bit
	// test changes it.
	EXPECT_STREQ(rec.last().expr, "(!!((chunk->inUseMap)[(memory_idx) >> 5] & (1 << ((memory_idx) & 31))))");
	EXPECT_EQ(mpGetAllocatedCount(p), 1);
	EXPECT_EQ(p->chunks[0]->freeCount, 7u);

	// Both pools have the same node size, so only the chunk lookup can tell that the node belongs
	// elsewhere.
	mpFree(p, foreign);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "chunk_idx >= 0");
	EXPECT_STREQ(rec.last().msg, "Tried to free memory to a memory pool that doesn't own the memory!");
	EXPECT_EQ(mpGetAllocatedCount(other), 1);

	// Inside a chunk but off a node boundary: refused.
	mpFree(p, (char *)b + 4);
	EXPECT_EQ(rec.asserts(), 3);
	EXPECT_EQ(mpGetAllocatedCount(p), 1);
	EXPECT_EQ(mpGetNodeState(p, b), 1);
	// Null is accepted quietly: the assert count stays at 3.
	EXPECT_EQ(mpFree(p, nullptr), 1);
	EXPECT_EQ(rec.asserts(), 3);
	EXPECT_TRUE(mpVerifyFreelist(p));
}

TEST_F(MemoryPoolTest, FreeAllAndFreeAllocatedMemory)
{
	MemoryPool *p = make(16, 4);
	std::vector<void *> v;
	for (int i = 0; i < 10; i++)
		v.push_back(mpAlloc(p));
	ASSERT_EQ(eaSize(&p->chunks), 3);
	// Empties the pool but keeps its three chunks (10 nodes at 4 each). The free list is rebuilt
	// from the start, so the next node is the first of chunk 0.
	mpFreeAll(p);
	EXPECT_EQ(mpGetAllocatedCount(p), 0);
	EXPECT_EQ(eaSize(&p->chunks), 3);
	EXPECT_EQ(mpAlloc(p), p->chunks[0]->data);
	EXPECT_TRUE(mpVerifyFreelist(p));

	// Gives the chunks back as well but keeps the node size and count, so the pool can allocate
	// again without another init.
	mpFreeAllocatedMemory(p);
	EXPECT_EQ(eaSize(&p->chunks), 0);
	EXPECT_EQ(mpGetAllocatedCount(p), 0);
	EXPECT_EQ(p->structSize, 16u);
	EXPECT_NE(mpAlloc(p), nullptr);
	EXPECT_EQ(eaSize(&p->chunks), 1);

	MemoryPool *lazy = initMemoryPoolLazy(nullptr, 12, 5);
	pools.push_back(lazy);
	EXPECT_EQ(lazy->structSize, 12u);
	mpAlloc(lazy);
	// On a pool already set up, the lazy init only frees all nodes; the new figures of 99 are
	// ignored.
	EXPECT_EQ(initMemoryPoolLazy(lazy, 99, 99), lazy);
	EXPECT_EQ(mpGetAllocatedCount(lazy), 0);
	EXPECT_EQ(lazy->structSize, 12u);
}

TEST_F(MemoryPoolTest, CompactionOnTheTick)
{
	mpCompactPools(); // the first tick starts compaction
	ASSERT_TRUE(mpCompactionHasStarted());
	MemoryPool *p = make(16, 4);
	mpSetCompactParams(p, 4, 0.8f);
	std::vector<void *> v;
	for (int i = 0; i < 12; i++)
		v.push_back(mpAlloc(p));
	ASSERT_EQ(eaSize(&p->chunks), 3);
	MemoryPoolChunk *middle = p->chunks[1];
	std::vector<void *> inMiddle;
	// Chunks sort by address, so the order of allocation does not tell which nodes lie in chunk 1;
	// the pool is asked for each node.
	for (void *n : v)
		if (mpFindChunkIndex(p, n) == 1)
			inMiddle.push_back(n);
	ASSERT_EQ(inMiddle.size(), 4u);
	for (int i = 0; i < 3; i++)
		mpFree(p, inMiddle[i]);
	// Fill is now 9/12 = 0.75, already below 0.8, so a low ratio alone does not queue the pool.
	EXPECT_FALSE(p->flags & MP_FLAG_QUEUED);
	mpFree(p, inMiddle[3]); // 4th free: fill 8/12 below 0.8, a chunk is free
	EXPECT_TRUE(p->flags & MP_FLAG_QUEUED);
	EXPECT_TRUE(p->flags & MP_FLAG_CHUNK_FREE);
	EXPECT_TRUE(mpCompactionIsPending());
	// Queued: allocation and free take the lock and still work.
	void *x = mpAlloc(p);
	mpFree(p, x);

	hearthkitOncePerFrame(-1, -1); // the library tick runs the pass
	EXPECT_EQ(eaSize(&p->chunks), 2);
	EXPECT_EQ(eaFind(&p->chunks, middle), -1);
	EXPECT_FALSE(p->flags & (MP_FLAG_QUEUED | MP_FLAG_CHUNK_FREE));
	EXPECT_FALSE(mpCompactionIsPending());
	EXPECT_EQ(mpGetAllocatedCount(p), 8);
	EXPECT_TRUE(mpVerifyFreelist(p));
	void *y = mpAlloc(p);
	EXPECT_NE(mpFindChunkIndex(p, y), -1);
	EXPECT_EQ(eaSize(&p->chunks), 3); // both remaining chunks were full

	// Two chunks are never queued.
	MemoryPool *q = make(16, 4, "TwoChunks");
	mpSetCompactParams(q, 4, 0.8f);
	std::vector<void *> w;
	for (int i = 0; i < 8; i++)
		w.push_back(mpAlloc(q));
	// Fill drops to 0/8 with both chunks empty, and still neither is released.
	for (int i = 0; i < 8; i++)
		mpFree(q, w[i]);
	EXPECT_FALSE(q->flags & MP_FLAG_QUEUED);
	mpCompactPools();
	EXPECT_EQ(eaSize(&q->chunks), 2);

	int limit = 0;
	float ratio = 0;
	// A negative limit is stored as 0. The ratio 0.5 is exact in binary, so plain equality works.
	mpSetCompactParams(q, -3, 0.5f);
	mpGetCompactParams(q, &limit, &ratio);
	EXPECT_EQ(limit, 0);
	EXPECT_EQ(ratio, 0.5f);
}

TEST_F(MemoryPoolTest, ChecksFindCorruption)
{
	MemoryPool *p = make(16, 8);
	void *a = mpAlloc(p);
	void *b = mpAlloc(p);
	mpFree(p, a);
	EXPECT_TRUE(mpVerifyFreelistFastWhileLocked(p));
	((uint32_t *)a)[0] = 0x12345678; // write after free
	// The quick check looks at the sentinel in free nodes, so overwriting the first word is enough
	// to fail it.
	EXPECT_FALSE(mpVerifyFreelistFastWhileLocked(p));
	// Starts at 1 so that the 0 written by the report is visible; the result comes back both ways.
	int ok = 1;
	EXPECT_FALSE(mpVerifyAndReport(p, &ok));
	EXPECT_EQ(ok, 0);
	((uint32_t *)a)[0] = 0xFBFBFBFB;
	EXPECT_TRUE(mpVerifyFreelist(p));
	p->allocationCount = 5; // counters disagree with the bitmaps
	EXPECT_FALSE(mpVerifyFreelistFastWhileLocked(p));
	// Only b is in use, so 1 is the true count; it has to be right again before b is freed and the
	// pool destroyed.
	p->allocationCount = 1;
	EXPECT_TRUE(mpVerifyFreelistFastWhileLocked(p));
	EXPECT_TRUE(mpVerifyFreelist(nullptr));
	mpFree(p, b);
}

TEST_F(MemoryPoolTest, ForEachAndListOrder)
{
	MemoryPool *c = make(8, 4, "charlie");
	MemoryPool *a = make(8, 4, "Alpha");
	MemoryPool *b = make(8, 4, "bravo");
	MemoryPool *b2 = make(8, 4, "BRAVO");
	std::vector<MemoryPool *> order;
	mpForEachMemoryPool([](MemoryPool *p, void *u) { ((std::vector<MemoryPool *> *)u)->push_back(p); }, &order);
	auto pos = [&](MemoryPool *p) { for (size_t i = 0; i < order.size(); i++) if (order[i] == p) return (int)i; return -1; };
	// Names sort without regard to case; by byte value "BRAVO" would come ahead of "bravo".
	// Relative positions are compared because the list can hold other pools too.
	EXPECT_LT(pos(a), pos(b));
	EXPECT_LT(pos(b), pos(b2)); // equal names: the newer goes behind
	EXPECT_LT(pos(b2), pos(c));

	void *n1 = mpAlloc(c);
	void *n2 = mpAlloc(c);
	mpAlloc(c);
	mpFree(c, n2);
	std::vector<void *> seen;
	mpForEachAllocation(c, [](MemoryPool *, void *n, void *u) { ((std::vector<void *> *)u)->push_back(n); }, &seen);
	// Three nodes were allocated and the second freed; the walk skips free nodes.
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], n1);
	EXPECT_STREQ(mpGetName(c), "charlie");
	EXPECT_EQ(mpGetFileLine(c) > 0, true);

	// Never given a size and not on the fixture's list, so it is destroyed here, which also covers
	// a pool without chunks.
	MemoryPool *u = createMemoryPool();
	EXPECT_STREQ(mpGetName(u), "*** UnnamedMemoryPool");
	destroyMemoryPool(u);
	destroyMemoryPool(nullptr);
}

TEST(MemoryPoolNames, HeapNamesAndFillWords)
{
	// The samples sit at the edges: 10 is the last "Main", 11 the first heap with its own name, 17
	// the last, and 18 and -1 fall outside.
	struct { int type; const char *name; } heaps[] = {
		{ 0, "Main" }, { 1, "Main" }, { 10, "Main" }, { 11, "ContainerHeap" }, { 12, "PacketHeap" },
		{ 13, "ChurnHeap" }, { 14, "StructStringHeap" }, { 15, "TSMPHeap" }, { 16, "SubscriptionHeap" },
		{ 17, "CrashHeap" }, { 18, "UnknownHeap" }, { -1, "UnknownHeap" },
	};
	for (auto &h : heaps)
		EXPECT_STREQ(memTrackGetHeapName(h.type), h.name) << h.type;
	// pattern: isMemoryFillPattern, which takes 0xFE only as all four bytes.
	struct { uint32_t v; int fill; bool pattern; } words[] = {
		{ 0, 1, true }, { 0xCDCDCDCD, 1, true }, { 0xFDFDFDFD, 1, true }, { 0xdddddddd, 1, true },
		{ 0xBAADF00D, 1, true }, { 0xFEEEFEEE, 1, true }, { 0xFAFAFAFA, 1, true }, { 0xFBFBFBFB, 1, true },
		{ 0x4BADBEEF, 1, true }, { 0xFE, 1, false }, { 0xFEFE, 1, false }, { 0xFEFEFE, 1, false },
		{ 0xFEFEFEFE, 1, true }, { 0xFEFF, 0, false }, { 0xFE00FE, 0, false }, { 1, 0, false },
		{ 0xFCFCFCFC, 0, false }, { 0xCDCDCDCC, 0, false }, { 0xEFBEAD4B, 0, false },
	};
	// The two functions part only on 0xFE, 0xFEFE and 0xFEFEFE. A run of 0xFE bytes must start at
	// the low byte with only zeros above it, so 0xFEFF and 0xFE00FE fail both.
	for (auto &w : words) {
		EXPECT_EQ(isDebugFillValue(w.v), w.fill) << std::hex << w.v;
		EXPECT_EQ(isMemoryFillPattern(w.v), w.pattern) << std::hex << w.v;
	}
}

// The static-pool convention books chunks to the struct name.
struct PooledThing { int a, b, c; };
// Defines the static pointer memPoolPooledThing, which the MP_ macros below work on.
MP_DEFINE(PooledThing);

TEST_F(MemoryPoolTest, StaticPoolConvention)
{
	// Has to come before the first MP_ALLOC. The pool is not on the fixture's list, so TearDown
	// leaves it alone.
	MP_CREATE(PooledThing, 32);
	PooledThing *t = MP_ALLOC(PooledThing);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->a, 0);
	EXPECT_STREQ(mpGetName(memPoolPooledThing), "PooledThing");
	EXPECT_STREQ(mpGetFileName(memPoolPooledThing), "PooledThing");
	EXPECT_EQ(mpGetFileLine(memPoolPooledThing), 100004);
	MP_FREE(PooledThing, t);
}

} // namespace
