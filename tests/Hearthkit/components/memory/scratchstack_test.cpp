// Scratch stacks: block sizes, out-of-order reclaim, heap fallback and its
// index bookkeeping, growth and caps, pooled stacks, resize in place, the
// listings and leak reports, the thread stack's end on its own thread.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "scratchstack.h"
#include "estring.h"
#include "earray.h"
#include "memtrack.h"
#include "file.h"
#include "quickprintf.h"

namespace {

// Filled by recordLine as pairs of category and text; the tests see category 0 and category 5
// lines.
std::vector<std::pair<int, std::string>> g_lines;

void recordLine(int category, const char *text)
{
	g_lines.emplace_back(category, text);
}

struct ScratchTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		// Leak reports take another form in production mode, an error in place of an assert, so
		// each test starts with the mode forced off. TearDown passes -1 to end the forcing.
		fileSetForceProductionMode(0);
		g_lines.clear();
		ScratchStackSetPrintHook(recordLine);
	}
	void TearDown() override
	{
		ScratchStackSetPrintHook(nullptr);
		fileSetForceProductionMode(-1);
		// These switches are globals. A test that sets one and fails half way would otherwise
		// change how stacks grow or print in the tests after it.
		ScratchStackPrintResizes = 0;
		ScratchStackDisableResize = 0;
	}
	int countLines(int category, const std::string &part)
	{
		int n = 0;
		for (auto &l : g_lines)
			if (l.first == category && l.second.find(part) != std::string::npos)
				n++;
		return n;
	}
};

// Bytes from the start of the memory to the next free byte. Blocks freed out of order still count,
// because allocPtr has not moved back over them.
uint32_t used(ScratchStack *s) { return (uint32_t)(s->allocPtr - s->mem); }
// The header lies directly in front of the pointer the caller gets, so this works for stack and
// heap blocks alike, but only for a pointer that an allocation returned.
ScratchStackHeader *headerOf(void *p) { return (ScratchStackHeader *)((char *)p - SCRATCH_HEADER_SIZE); }

TEST_F(ScratchTest, BlockSizesRoundToEightBehindTheHeader)
{
	ScratchStack *s = nullptr;
	ScratchStackCreate(&s, 4096, 0, "sizes");
	EXPECT_EQ(s->mem, nullptr); // no memory until the first allocation
	// A block is the request plus 28 bytes, rounded up to a multiple of 8: 5 + 28 = 33 gives 40,
	// 12 + 28 = 40 stays 40, and 13 + 28 = 41 gives 48. A request of 0 still takes a block of 32.
	struct { uint32_t n, block; } cases[] = { {0, 32}, {1, 32}, {4, 32}, {5, 40}, {12, 40}, {13, 48}, {100, 128} };
	for (auto &c : cases) {
		uint32_t before = s->mem ? used(s) : 0;
		void *p = ScratchStackAlloc(&s, c.n, 0, 0);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(used(s) - before, c.block) << c.n;
		// The size reported is what the block can hold, not what was asked for: a request of 5
		// reports 40 - 28 = 12.
		EXPECT_EQ(ScratchStackGetAllocSize(p), c.block - 28);
		ScratchStackHeader *h = headerOf(p);
		EXPECT_EQ(h->startSentinel, 0xCABE);
		EXPECT_EQ(h->sentinel, 0xCAFEBABEu);
		EXPECT_EQ(h->allocSize, c.block);
		EXPECT_STREQ(h->file, __FILE__);
	}
	EXPECT_EQ(s->largestAlloc, 128u);
	ScratchStackDestroy(&s);
	EXPECT_EQ(s, nullptr);
}

TEST_F(ScratchTest, OutOfOrderFreesAreReclaimedWithTheTop)
{
	ScratchStack *s = nullptr;
	ScratchStackCreate(&s, 4096, 0, "order");
	void *x = ScratchStackAlloc(&s, 8, 1, 0);
	void *y = ScratchStackAlloc(&s, 8, 1, 0);
	void *z = ScratchStackAlloc(&s, 8, 1, 0);
	char *yStart = (char *)headerOf(y);
	ScratchStackFree(&s, y);
	// The header of y can still be read after the free, because its bytes remain part of the stack
	// until the blocks above it go.
	EXPECT_EQ(headerOf(y)->flags & SCRATCH_BLOCK_FREED_OUT_OF_ORDER, SCRATCH_BLOCK_FREED_OUT_OF_ORDER);
	// This link from z down to y is what a free of the top can follow to reach blocks already
	// marked as freed.
	EXPECT_EQ(headerOf(z)->prevHeader, headerOf(y));
	EXPECT_EQ(used(s), 3 * 40u); // nothing reclaimed yet

	g_lines.clear();
	ScratchStackListAllocations(s, 0);
	ASSERT_EQ(g_lines.size(), 4u); // x, z and the note (console + log)
	EXPECT_NE(g_lines[0].second.find(" : " __FILE__ "("), std::string::npos);
	EXPECT_EQ(countLines(0, "  Also some allocations deleted out of order (not in this list)!\n"), 1);
	EXPECT_EQ(countLines(5, "  Also some allocations deleted out of order (not in this list)!\n"), 1);
	char xLine[64];
	quick_sprintf(xLine, sizeof(xLine), "  0x%08p : ", x);
	// A rfind from position 0 that returns 0 means the line starts with xLine. The oldest block,
	// x, is thus listed first.
	EXPECT_EQ(g_lines[0].second.rfind(xLine, 0), 0u) << g_lines[0].second;

	ScratchStackFree(&s, z);
	EXPECT_EQ(s->allocPtr, yStart); // y went with z
	ScratchStackFree(&s, x);
	EXPECT_EQ(s->allocPtr, s->mem);

	// Two out of order below the top: both follow it.
	void *a = ScratchStackAlloc(&s, 8, 0, 0);
	void *b = ScratchStackAlloc(&s, 8, 0, 0);
	void *c = ScratchStackAlloc(&s, 8, 0, 0);
	void *d = ScratchStackAlloc(&s, 8, 0, 0);
	ScratchStackFree(&s, c);
	ScratchStackFree(&s, b);
	// Only now does the top move: d, c and b go together, 3 * 40 = 120 bytes, and a, still in use,
	// stops the walk.
	ScratchStackFree(&s, d);
	EXPECT_EQ(s->allocPtr, (char *)headerOf(b));
	ScratchStackFree(&s, a);
	EXPECT_EQ(s->allocPtr, s->mem);
	ScratchStackDestroy(&s);
}

TEST_F(ScratchTest, HeapBlocksKeepTheirIndexWhenOthersLeave)
{
	ScratchStack *s = nullptr;
	// 100 + 28 gives a block of 128, which fits. 200 + 28 = 228 rounds to 232, and 128 + 232 = 360
	// is past 256, so a, b and c go to the heap.
	ScratchStackCreate(&s, 256, 0, "heap");
	void *onStack = ScratchStackAlloc(&s, 100, 0, 1);
	void *a = ScratchStackAlloc(&s, 200, 0, 1);
	void *b = ScratchStackAlloc(&s, 200, 0, 1);
	void *c = ScratchStackAlloc(&s, 200, 0, 1);
	EXPECT_EQ(headerOf(a)->flags & SCRATCH_BLOCK_HEAP, SCRATCH_BLOCK_HEAP);
	ASSERT_EQ(eaSize(&s->heapAllocs), 3);
	EXPECT_EQ(headerOf(c)->heapArrayIndex, 2u);
	EXPECT_EQ(ScratchStackAlloc(&s, 200, 0, 0), nullptr); // no heap allowed
	// Removing b from the middle moves c from slot 2 to slot 1. The index in c's header must
	// change with it, or the later free of c would look in the wrong slot.
	ScratchStackFree(&s, b);
	ASSERT_EQ(eaSize(&s->heapAllocs), 2);
	EXPECT_EQ(s->heapAllocs[1], headerOf(c));
	EXPECT_EQ(headerOf(c)->heapArrayIndex, 1u);
	// Total and peak count what has happened, so freeing b lowers neither.
	EXPECT_EQ(s->totalHeapAllocCount, 3u);
	EXPECT_EQ(s->peakHeapAllocCount, 3u);
	// Four blocks, though only three reached the heap: the request refused for lack of permission
	// counts towards growth as well.
	EXPECT_EQ(s->heapBytesSinceCheck, 4 * 232u);
	ScratchStackFree(&s, a);
	ScratchStackFree(&s, c);
	// The stack can only change its memory while no block is out. With the last one gone, 256
	// doubles to 512 and the byte count that called for growth starts again at 0.
	ScratchStackFree(&s, onStack); // now empty: grows
	EXPECT_EQ(s->size, 512u);
	EXPECT_EQ(s->resizeCount, 1u);
	EXPECT_EQ(s->heapBytesSinceCheck, 0u);
	ScratchStackDestroy(&s);

	// Destroying with heap blocks outstanding frees them.
	ScratchStackCreate(&s, 256, 0, "heap2");
	ScratchStackAlloc(&s, 1000, 0, 1);
	ScratchStackAlloc(&s, 10, 0, 1);
	ScratchStackDestroy(&s);
	EXPECT_EQ(s, nullptr);
}

TEST_F(ScratchTest, GrowthOnlyForSmallHeapBlocksAndUpToTheCap)
{
	ScratchStackPrintResizes = 1;
	ScratchStack *s = nullptr;
	ScratchStackCreate(&s, 262144, 0, "grow");
	// 262000 + 28 rounds to 262032, leaving 112 bytes free, so the next request has to go to the
	// heap.
	void *p = ScratchStackAlloc(&s, 262000, 0, 1);
	void *q = ScratchStackAlloc(&s, 300000, 0, 1); // heap, under 1 MB
	ScratchStackFree(&s, q);
	EXPECT_EQ(s->size, 262144u); // not empty yet
	ScratchStackFree(&s, p);
	EXPECT_EQ(s->size, 524288u);
	EXPECT_NE(s->mem, nullptr); // a new block of the new size at once
	EXPECT_EQ(countLines(0, "ScratchStack(grow): increasing size from 262144 to 524288\n"), 1);

	// Only a block of 1 MB or more went to the heap: no growth.
	ScratchStack *t = nullptr;
	ScratchStackCreate(&t, 262144, 0, "big");
	// The flag is a global, so it is on for this one allocation only. The size printed is the
	// whole block: 1048576 + 28 rounded up to 1048608.
	ScratchStackVerboseDebug = 1;
	void *big = ScratchStackAlloc(&t, 0x100000, 0, 1);
	ScratchStackVerboseDebug = 0;
	EXPECT_EQ(countLines(0, "ScratchStack(big): got large heap allocation for 1048608 bytes\n"), 1);
	ScratchStackFree(&t, big);
	EXPECT_EQ(t->size, 262144u);
	EXPECT_EQ(t->resizeCount, 0u);
	ScratchStackDestroy(&t);

	// Twice the size would pass 64 MB: stays.
	ScratchStack *u = nullptr;
	ScratchStackCreate(&u, 40u << 20, 0, "cap");
	// The block comes to 32 bytes less than 40 MB. The next one needs 232 and goes to the heap,
	// which would call for growth if 80 MB were allowed.
	void *fill = ScratchStackAlloc(&u, (40u << 20) - 64, 0, 1);
	void *over = ScratchStackAlloc(&u, 200, 0, 1);
	ScratchStackFree(&u, over);
	ScratchStackFree(&u, fill);
	EXPECT_EQ(u->size, 40u << 20);
	EXPECT_EQ(u->resizeCount, 0u);
	ScratchStackDestroy(&u);

	ScratchStackDisableResize = 1;
	// s still has the 524288 bytes it grew to above. 600000 goes to the heap and is under 1 MB, so
	// without the switch this free would double the stack.
	void *r = ScratchStackAlloc(&s, 600000, 0, 1);
	ScratchStackFree(&s, r);
	EXPECT_EQ(s->size, 524288u);
	ScratchStackDestroy(&s);
}

TEST_F(ScratchTest, EmptyHandleMakesAPooledStackThatGivesItsMemoryBack)
{
	ScratchStack *s = nullptr;
	// Allocating through a null handle creates the stack and stores it in the handle. The handle's
	// own address becomes part of the name.
	void *p = ScratchStackAlloc(&s, 16, 1, 1);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->flags, (uint32_t)(SSF_NO_RESIZE | SSF_USING_MEMPOOL));
	EXPECT_EQ(s->size, 65536u);
	EXPECT_EQ(s->maxSize, 65536u);
	char name[64];
	quick_sprintf(name, sizeof(name), "Auto: %p", (void *)&s);
	EXPECT_STREQ(s->name, name);
	EXPECT_NE(s->mem, nullptr);
	void *q = ScratchStackAlloc(&s, 100000, 0, 1); // heap; never resizes
	ScratchStackFree(&s, p);
	EXPECT_NE(s->mem, nullptr); // a heap block is still out
	ScratchStackFree(&s, q);
	// The memory goes back only when neither stack nor heap blocks are out. size keeps its value
	// although mem is null, as for a stack that has not allocated yet.
	EXPECT_EQ(s->mem, nullptr);
	EXPECT_EQ(s->allocPtr, nullptr);
	EXPECT_EQ(s->size, 65536u);
	ScratchStackDestroy(&s);

	ScratchStack *large = nullptr;
	ScratchStackCreate(&large, 262144, SSF_NO_RESIZE, "large");
	// The caller passed only SSF_NO_RESIZE; the pool flag was added because of the size. 262144 is
	// a size that gets it, while 100000 below is not and keeps the 64 MB maxSize.
	EXPECT_EQ(large->flags & SSF_USING_MEMPOOL, (uint32_t)SSF_USING_MEMPOOL);
	ScratchStackFree(&large, ScratchStackAlloc(&large, 8, 0, 0));
	EXPECT_EQ(large->mem, nullptr);
	ScratchStackDestroy(&large);

	ScratchStack *other = nullptr;
	ScratchStackCreate(&other, 100000, SSF_NO_RESIZE, "unpooled");
	EXPECT_EQ(other->flags, (uint32_t)SSF_NO_RESIZE);
	EXPECT_EQ(other->maxSize, 67108864u);
	{
		HkAssertRecorder rec;
		// A handle that already holds a stack is refused and left as it was; overwriting it would
		// lose the first stack.
		ScratchStack *kept = other;
		ScratchStackCreate(&other, 4096, 0, "again"); // the handle is taken
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "!*ppstack");
		EXPECT_EQ(other, kept);
	}
	ScratchStackDestroy(&other);
	ScratchStackCompactPools();
}

TEST_F(ScratchTest, ResizeInPlaceOnlyForTheTopStackBlock)
{
	ScratchStack *s = nullptr;
	ScratchStackCreate(&s, 1024, 0, "resize");
	void *low = ScratchStackAlloc(&s, 16, 0, 0);
	void *top = ScratchStackAlloc(&s, 16, 0, 0);
	void *heap = ScratchStackAlloc(&s, 2000, 0, 1);
	char *ptrBefore = s->allocPtr;
	// Growing low would run into top, and heap does not lie on the stack at all. A refusal must
	// leave both the block and allocPtr unchanged, so that the caller can go on using the old
	// block.
	EXPECT_FALSE(ScratchStackResizeInPlace(&s, low, 100));
	EXPECT_FALSE(ScratchStackResizeInPlace(&s, heap, 10));
	EXPECT_EQ(s->allocPtr, ptrBefore);
	EXPECT_EQ(headerOf(low)->allocSize, 48u);
	// 500 + 28 = 528, and with the 48 bytes of low the end is at 576 of 1024. allocPtr moves with
	// the block's end.
	EXPECT_TRUE(ScratchStackResizeInPlace(&s, top, 500));
	EXPECT_EQ(headerOf(top)->allocSize, 528u);
	EXPECT_EQ(s->allocPtr, (char *)headerOf(top) + 528);
	EXPECT_EQ(s->largestAlloc, 2032u);
	EXPECT_TRUE(ScratchStackResizeInPlace(&s, top, 4)); // shrinks
	EXPECT_EQ(headerOf(top)->allocSize, 32u);
	// 1024 + 28 rounds to 1056, more than the whole stack. The block keeps the 32 bytes from the
	// shrink.
	EXPECT_FALSE(ScratchStackResizeInPlace(&s, top, 1024)); // past the block
	EXPECT_EQ(headerOf(top)->allocSize, 32u);
	// Adding 28 to this size passes 32 bits and would wrap to 12, which looks like a small block
	// that fits.
	EXPECT_FALSE(ScratchStackResizeInPlace(&s, top, 0xFFFFFFF0u));
	{
		HkAssertRecorder rec;
		ScratchStack *none = nullptr;
		EXPECT_FALSE(ScratchStackResizeInPlace(&none, top, 8));
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "stack");
	}
	ScratchStackDestroy(&s);
}

TEST_F(ScratchTest, BrokenBlocksAreReportedAndLeftAlone)
{
	HkAssertRecorder rec;
	ScratchStack *s = nullptr;
	ScratchStackCreate(&s, 1024, 0, "broken");
	void *a = ScratchStackAlloc(&s, 16, 0, 0);
	void *b = ScratchStackAlloc(&s, 16, 0, 1);
	char *ptr = s->allocPtr;
	// A header with a wrong sentinel cannot be relied on, so the free asserts and touches nothing.
	// The right value is put back below so that b can be freed at the end.
	headerOf(b)->sentinel = 0x12345678;
	ScratchStackFree(&s, b);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!header || ( header->sentinel == 0xcafebabe && header->startSentinel == 0xcabe )");
	EXPECT_STREQ(rec.last().msg, "scratch stack allocation corrupt");
	EXPECT_EQ(s->allocPtr, ptr);
	headerOf(b)->sentinel = SCRATCH_SENTINEL;

	// a lies under b, so the first free only marks it. The second finds the mark and asserts.
	ScratchStackFree(&s, a);
	ScratchStackFree(&s, a); // twice out of order
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "!(header->flags & (1 << 1))");

	void *h1 = ScratchStackAlloc(&s, 5000, 0, 1);
	// The array holds one heap block, so index 7 is out of range. This is caught before the array
	// is read with it.
	headerOf(h1)->heapArrayIndex = 7;
	ScratchStackFree(&s, h1);
	EXPECT_EQ(rec.asserts(), 3);
	EXPECT_STREQ(rec.last().msg, "When freeing from ScratchStack, found header with invalid heapArrayIndex.");
	void *h2 = ScratchStackAlloc(&s, 5000, 0, 1);
	// h1 sits in slot 0. Index 1 is in range but names the slot of h2, so only comparing the entry
	// with the header finds the error. Both blocks stay in the array.
	headerOf(h1)->heapArrayIndex = 1;
	ScratchStackFree(&s, h1);
	EXPECT_EQ(rec.asserts(), 4);
	EXPECT_STREQ(rec.last().expr, "stack->heapAllocs[index] == header");
	EXPECT_EQ(eaSize(&s->heapAllocs), 2);
	headerOf(h1)->heapArrayIndex = 0;
	ScratchStackFree(&s, h2);
	ScratchStackFree(&s, h1);
	// b is the top, and a below it is already marked, so this one free empties the stack.
	ScratchStackFree(&s, b);
	EXPECT_EQ(s->allocPtr, s->mem);
	EXPECT_EQ(rec.asserts(), 4);

	rec.clear();
	ScratchStack *none = nullptr;
	// The size would wrap once the overhead is added. Even with the heap allowed the result is
	// null, with one error raised.
	EXPECT_EQ(ScratchStackAlloc(&s, 0xFFFFFFF0u, 0, 1), nullptr);
	EXPECT_EQ(rec.errors(), 1);
	(void)none;
	ScratchStackDestroy(&s);
}

TEST_F(ScratchTest, LeaksAreReportedOnceAndEStringsShown)
{
	ScratchStack *s = nullptr;
	ScratchStackCreate(&s, 8192, 0, "leaks");
	void *leak = ScratchStackAlloc(&s, 8, 0, 0);
	// Must stay directly below the allocation, since it works out that line's number from its own.
	// The same holds for the other __LINE__ - 1 uses.
	int leakLine = __LINE__ - 1;
	char *text = (char *)ScratchStackAlloc(&s, 2000, 0, 0);
	char *e = nullptr;
	// The EString is built inside the scratch block, so it has no memory of its own to free, and
	// the block's content can be recognised as text.
	estrBufferCreate(&e, text, 2000);
	estrCopy2(&e, "left behind");
	{
		HkAssertRecorder rec;
		// With 1 as the second argument, each block still out raises a leak report and is flagged
		// in its header, which keeps the second call silent. With 0 the blocks are only listed,
		// flagged or not.
		ScratchStackListAllocations(s, 1);
		ASSERT_EQ(rec.asserts(), 2);
		EXPECT_STREQ(rec.at(0).expr, "0");
		char expect[512];
		quick_sprintf(expect, sizeof(expect), "Scratch stack leak: %s(%d)\n", __FILE__, leakLine);
		EXPECT_STREQ(rec.at(0).msg, expect);
		EXPECT_EQ(headerOf(leak)->flags & SCRATCH_BLOCK_LEAK_REPORTED, SCRATCH_BLOCK_LEAK_REPORTED);
		EXPECT_EQ(countLines(5, " : " __FILE__ "("), 2);
		ScratchStackListAllocations(s, 1); // reported once
		EXPECT_EQ(rec.asserts(), 2);
	}
	fileSetForceProductionMode(1);
	{
		HkAssertRecorder rec;
		ScratchStack *t = nullptr;
		ScratchStackCreate(&t, 1024, 0, "prod");
		ScratchStackAlloc(&t, 8, 0, 0);
		int line = __LINE__ - 1;
		ScratchStackListAllocations(t, 1);
		ASSERT_EQ(rec.errors(), 1);
		char expect[512];
		quick_sprintf(expect, sizeof(expect), "devassert: 0;Scratch stack leak: %s(%d)\n", __FILE__, line);
		EXPECT_STREQ(rec.last().text, expect);
		ScratchStackDestroy(&t);
	}
	fileSetForceProductionMode(0);
	// Listing mode shows the text of a big EString block, quoted.
	g_lines.clear();
	ScratchStackListAllocations(s, 0);
	EXPECT_EQ(countLines(0, "    \"left behind\"\n"), 1);
	EXPECT_EQ(countLines(5, "    \"left behind\"\n"), 1);

	g_lines.clear();
	ScratchStackPrintStats(s);
	ASSERT_EQ(g_lines.size(), 1u);
	EXPECT_EQ(g_lines[0].second.rfind("ScratchStack(leaks) at 0x", 0), 0u);
	// 8 + 28 rounds to 40 and 2000 + 28 to 2032, together 2072.
	EXPECT_NE(g_lines[0].second.find(" : size 8192 (starting 8192), increased 0 times, allocated 2072 (peak 2072), heap 0 (peak 0, total 0), peak bytes on heap since clear 0, largest alloc 2032\n\n"), std::string::npos)
		<< g_lines[0].second;
	g_lines.clear();
	ScratchStackDumpStats();
	EXPECT_GE(countLines(0, "ScratchStack(leaks) at 0x"), 1);
	EXPECT_GE(countLines(0, " total ScratchStacks\n"), 1);
	ScratchStackDestroy(&s);
}

// A thread that leaves one block behind on its own stack.
struct ThreadResult {
	// Filled by the thread and read by the test after it has waited for the thread's end.
	uint32_t outstanding;
	int line;
	ScratchStack *stack;
};

DWORD WINAPI leakyThread(void *arg)
{
	ThreadResult *r = (ThreadResult *)arg;
	void *a = ScratchAlloc(10);
	ScratchAlloc(20);
	r->line = __LINE__ - 1;
	// a lies below the block that leaks, so it is only marked and its 40 bytes still count as
	// outstanding.
	ScratchFree(a);
	r->outstanding = ScratchGetOutstanding();
	// Kept for a null check only. The stack ends with its thread, so this pointer must not be
	// followed afterwards.
	r->stack = *ScratchGetThreadStack(0);
	return 0;
}

TEST_F(ScratchTest, ThreadStackEndsOnItsThreadAndListsItsLeaks)
{
	// Must exist before the thread starts: the leak report is raised while that thread ends, and
	// has to land in this recorder.
	HkAssertRecorder rec;
	ThreadResult r = {};
	HANDLE t = CreateThread(nullptr, 0, leakyThread, &r, 0, nullptr);
	ASSERT_NE(t, nullptr);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(r.outstanding, 88u); // 40 + 48: the freed block lies below the leak
	ASSERT_NE(r.stack, nullptr);
	char expect[512];
	quick_sprintf(expect, sizeof(expect), "Scratch stack leak: %s(%d)\n", __FILE__, r.line);
	EXPECT_EQ(rec.contains(expect), 1);

	// This thread's own stack: the default size, named by the thread id.
	ScratchStack **mine = ScratchGetThreadStack(0);
	char name[32];
	quick_sprintf(name, sizeof(name), "Thread %d", (int)GetCurrentThreadId());
	EXPECT_STREQ((*mine)->name, name);
	EXPECT_EQ((*mine)->size, 262144u);
	void *p = ScratchAlloc(64);
	// 64 + 28 = 92 rounds to 96. At least, not exactly, because other blocks may already be out on
	// this thread's stack.
	EXPECT_GE(ScratchGetOutstanding(), 96u);
	ScratchFree(p);
	ScratchFree(nullptr);
}

} // namespace
