// Thread caches of small blocks: what a reused block looks like, what the
// books say around reuse, blocks freed on other threads, giving the cache
// back (trim, thread exit), the limit, and the paths that bypass a cache.
#include <windows.h>
#include <string.h>

#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_threads.h"
#include "memtrack.h"
#include "memtracklog.h"

namespace {

struct MemTrackCache : ::testing::Test {
	int savedFillAlloc, savedFillFree, savedGuards;
	uint32_t savedLimit;
	void SetUp() override
	{
		memTrackInit();
		savedFillAlloc = fill_on_alloc;
		savedFillFree = fill_on_free;
		savedGuards = clear_guardbands;
		savedLimit = memtrack_thread_cache_limit;
		fill_on_alloc = 0;
		fill_on_free = 1;
		clear_guardbands = 1;
		memTrackThreadCacheTrim();
	}
	void TearDown() override
	{
		memTrackThreadCacheTrim();
		fill_on_alloc = savedFillAlloc;
		fill_on_free = savedFillFree;
		clear_guardbands = savedGuards;
		memtrack_thread_cache_limit = savedLimit;
	}
};

// Heap bytes of a main-heap block of size data bytes.
uint32_t heapLen(uint32_t size) { return size + (size < 255 ? 6 : 10); }
uint8_t *heapStart(void *p, uint32_t size) { return (uint8_t *)p - (size < 255 ? 4 : 8); }

int siteOf(void *p)
{
	uint8_t *b = (uint8_t *)p;
	return (b[-3] << 8) | b[-2];
}
int32_t liveCount(int site)
{
	int32_t n = 0;
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s])
			n += memtrack_thread_records[s]->sites[site].count;
	return n;
}
int32_t siteBytes(int site)
{
	int32_t n = 0;
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (memtrack_thread_records[s])
			n += memtrack_thread_records[s]->sites[site].bytes;
	return n;
}

void expectLive(void *p, uint32_t size)
{
	uint8_t *b = (uint8_t *)p;
	if (size < 255) {
		EXPECT_EQ(b[-4], size);
	} else {
		uint32_t s32;
		memcpy(&s32, b - 8, 4);
		EXPECT_EQ(b[-4], 255);
		EXPECT_EQ(s32, size);
	}
	EXPECT_EQ(b[-1], 0xF5);
	EXPECT_EQ(b[size], 0xF5);
	EXPECT_EQ(b[size + 1], 0x9D);
	EXPECT_EQ(memTrackBlockSize(p), size);
}

// Whether the main heap holds a busy entry starting at block.
bool heapBusyAt(const void *block)
{
	HANDLE heap = (HANDLE)memtrack_main_heap;
	PROCESS_HEAP_ENTRY e;
	memset(&e, 0, sizeof(e));
	bool busy = false;
	HeapLock(heap);
	while (HeapWalk(heap, &e)) {
		if (e.lpData == block) {
			busy = (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
			break;
		}
	}
	HeapUnlock(heap);
	return busy;
}

// Two call sites of one file: the block changes site when it is reused.
void *allocAtFirstSite(size_t size) { return memTrackMalloc(size, 1, "cache_test_first.c", 11); }
void *allocAtSecondSite(size_t size) { return memTrackMalloc(size, 1, "cache_test_second.c", 22); }

TEST_F(MemTrackCache, ReusedBlockIsExactAndBookedToItsNewSite)
{
	// Smallest and largest cached lengths on both header forms, and lengths
	// of the shared lists up to the longest.
	for (uint32_t size : {2u, 3u, 40u, 254u, 255u, 300u, 1014u, 1015u, 4000u, 16384u}) {
		SCOPED_TRACE(size);
		uint8_t *p = (uint8_t *)allocAtFirstSite(size);
		int first = siteOf(p);
		int32_t firstLive = liveCount(first), firstBytes = siteBytes(first);
		uint32_t before = memTrackThreadCacheBytes();
		memset(p, 0x5A, size);
		memTrackFree(p, 1);
		EXPECT_EQ(liveCount(first), firstLive - 1);
		EXPECT_EQ(siteBytes(first), firstBytes - (int32_t)size);
		ASSERT_EQ(memTrackThreadCacheBytes(), before + heapLen(size));
		// Released as always: marks, and the fill past the link word (which
		// covers the trailer of a block shorter than 4 bytes).
		EXPECT_EQ(p[-1], 0xCA);
		if (size >= 4) {
			EXPECT_EQ(p[size], 0xCA);
			EXPECT_EQ(p[size + 1], 0xCA);
		}
		for (uint32_t i = 4; i < size; i++)
			ASSERT_EQ(p[i], 0xdd) << i;
		EXPECT_TRUE(heapBusyAt(heapStart(p, size)));

		uint8_t *q = (uint8_t *)allocAtSecondSite(size);
		EXPECT_EQ(q, p);
		EXPECT_EQ(memTrackThreadCacheBytes(), before);
		expectLive(q, size);
		int second = siteOf(q);
		EXPECT_NE(second, first);
		EXPECT_STREQ(memTrackSiteFile(second), "cache_test_second.c");
		EXPECT_EQ(liveCount(first), firstLive - 1);
		int32_t secondLive = liveCount(second), secondBytes = siteBytes(second);
		memTrackFree(q, 1);
		EXPECT_EQ(liveCount(second), secondLive - 1);
		EXPECT_EQ(siteBytes(second), secondBytes - (int32_t)size);
		memTrackThreadCacheTrim();
	}
}

TEST_F(MemTrackCache, ReuseFillsAndZeroesLikeAFreshBlock)
{
	fill_on_alloc = 1;
	uint8_t *p = (uint8_t *)hkMalloc(60);
	memTrackFree(p, 1);
	uint8_t *q = (uint8_t *)hkMalloc(60);
	ASSERT_EQ(q, p);
	for (int i = 0; i < 60; i++)
		ASSERT_EQ(q[i], 0xCD) << i;
	expectLive(q, 60);
	memset(q, 0x77, 60);
	memTrackFree(q, 1);
	uint8_t *z = (uint8_t *)hkCalloc(6, 10);
	ASSERT_EQ(z, p);
	for (int i = 0; i < 60; i++)
		ASSERT_EQ(z[i], 0) << i;
	expectLive(z, 60);
	memTrackFree(z, 1);

	// Without fill_on_free the header copy and marker words stay readable
	// behind the link word.
	fill_on_free = 0;
	uint8_t *c = (uint8_t *)hkMalloc(40);
	uint8_t head[4];
	memcpy(head, c - 4, 4);
	memTrackFree(c, 1);
	EXPECT_EQ(memcmp(c + 4, head, 3), 0);
	EXPECT_EQ(c[7], 0xCA);
	uint32_t w[2];
	memcpy(w, c + 8, 8);
	EXPECT_EQ(w[0], 0xE5EAF00Du);
	EXPECT_EQ(w[1], 0xDEBA7AB1u);
}

TEST_F(MemTrackCache, ReallocOfAReusedBlock)
{
	uint8_t *p = (uint8_t *)hkMalloc(40);
	memTrackFree(p, 1);
	uint8_t *q = (uint8_t *)hkMalloc(40);
	ASSERT_EQ(q, p);
	for (int i = 0; i < 40; i++)
		q[i] = (uint8_t)i;
	int site = siteOf(q);
	int32_t live = liveCount(site);
	// Grows across the long header, shrinks back, each step keeping the data;
	// the block belongs to the site of its last reallocation.
	uint8_t *r = (uint8_t *)hkRealloc(q, 300);
	expectLive(r, 300);
	uint8_t *s = (uint8_t *)memTrackRealloc(r, 20, 1, "cache_test_realloc.c", 33);
	expectLive(s, 20);
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(s[i], i);
	EXPECT_EQ(liveCount(site), live - 1);
	EXPECT_STREQ(memTrackSiteFile(siteOf(s)), "cache_test_realloc.c");
	EXPECT_EQ(siteBytes(siteOf(s)), 20);
	// Freed, it waits under the length of a 20-byte block (its heap block
	// is 2 bytes longer) while the thread has more such blocks out.
	memTrackThreadCacheTrim();
	void *a = hkMalloc(20), *b = hkMalloc(20);
	memTrackFree(s, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), heapLen(20));
	EXPECT_EQ(hkMalloc(20), (void *)s);
	expectLive(s, 20);
	memTrackFree(s, 1);
	memTrackFree(a, 1);
	memTrackFree(b, 1);
}

// A reallocation between cached lengths moves into a cached block of the new
// length, and the old block waits in the cache.
TEST_F(MemTrackCache, ReallocMovesIntoACachedBlock)
{
	struct Case {
		uint32_t from, to;
		uint32_t cachedSize; // a block whose heap length the reallocation asks for
	};
	// Same header; header grows (254 -> 255); header shrinks (the request is
	// 2 bytes longer: the length of a 202-byte block).
	const Case cases[] = {{40, 100, 100}, {254, 255, 255}, {300, 200, 202}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.from);
		uint8_t *target = (uint8_t *)hkMalloc(c.cachedSize);
		uint8_t *p = (uint8_t *)hkMalloc(c.from);
		for (uint32_t i = 0; i < c.from; i++)
			p[i] = (uint8_t)(i * 7);
		memTrackFree(target, 1);
		uint32_t held = memTrackThreadCacheBytes();
		uint8_t *q = (uint8_t *)memTrackRealloc(p, c.to, 1, "cache_test_realloc.c", 44);
		ASSERT_EQ(q, target + (c.cachedSize < 255 ? 4 : 8) - (c.to < 255 ? 4 : 8));
		expectLive(q, c.to);
		for (uint32_t i = 0; i < (c.from < c.to ? c.from : c.to); i++)
			ASSERT_EQ(q[i], (uint8_t)(i * 7)) << i;
		EXPECT_EQ(memTrackThreadCacheBytes(), held - heapLen(c.cachedSize) + heapLen(c.from));
		EXPECT_EQ(p[-1], 0xCA);
		EXPECT_STREQ(memTrackSiteFile(siteOf(q)), "cache_test_realloc.c");
		EXPECT_EQ(siteBytes(siteOf(q)), (int32_t)c.to);
		EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
		memTrackFree(q, 1);
		EXPECT_EQ(siteBytes(siteOf(q)), 0);
		memTrackThreadCacheTrim();
	}
}

// Long lengths share lists: a cached block only ever comes back for its own
// length, whichever lengths meet in one list.
TEST_F(MemTrackCache, SharedListsGiveABlockOnlyToItsOwnLength)
{
	std::vector<uint32_t> sizes;
	for (uint32_t size = 1015; size <= 16384; size += 97)
		sizes.push_back(size);
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		std::vector<uint8_t *> first, second;
		for (uint32_t size : sizes)
			first.push_back((uint8_t *)hkMalloc(size));
		uint32_t before = memTrackThreadCacheBytes();
		for (uint8_t *p : first)
			memTrackFree(p, 1);
		EXPECT_GT(memTrackThreadCacheBytes(), before) << "some long lengths are cached";
		for (uint32_t size : sizes)
			second.push_back((uint8_t *)hkMalloc(size));
		// A block is the heap's entry of exactly its own heap length (the
		// heap may hand a freed address out again for any length).
		size_t reused = 0;
		for (size_t i = 0; i < sizes.size(); i++) {
			EXPECT_EQ(HeapSize((HANDLE)memtrack_main_heap, 0, heapStart(second[i], sizes[i])), (SIZE_T)heapLen(sizes[i]))
				<< sizes[i];
			reused += second[i] == first[i];
			expectLive(second[i], sizes[i]);
			memset(second[i], 0x3C, sizes[i]);
		}
		EXPECT_GT(reused, 0u);
		EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
		for (uint8_t *p : second)
			memTrackFree(p, 1);
		EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
	}
	memTrackThreadCacheTrim();
	EXPECT_EQ(memTrackThreadCacheBytes(), 0u);
}

TEST_F(MemTrackCache, BlocksThatStayOutOfTheCache)
{
	uint32_t before = memTrackThreadCacheBytes();
	// Too short for the link, too long, a special heap, no release marks.
	for (uint32_t size : {0u, 1u, 16385u, 100000u}) {
		memTrackFree(hkMalloc(size), 1);
		EXPECT_EQ(memTrackThreadCacheBytes(), before) << size;
	}
	memTrackFree(memTrackMalloc(40, MEMTRACK_HEAP_PACKET, __FILE__, __LINE__), MEMTRACK_HEAP_PACKET);
	EXPECT_EQ(memTrackThreadCacheBytes(), before);
	clear_guardbands = 0;
	uint8_t *n = (uint8_t *)hkMalloc(40);
	memTrackFree(n, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), before);
	clear_guardbands = 1;

	// While a heap check walks, blocks come from and go to the heap.
	uint8_t *p = (uint8_t *)hkMalloc(40);
	memTrackFree(p, 1);
	uint32_t held = memTrackThreadCacheBytes();
	memtrack_heap_walk = 1;
	uint8_t *q = (uint8_t *)hkMalloc(40);
	EXPECT_EQ(memTrackThreadCacheBytes(), held);
	memTrackFree(q, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), held);
	memtrack_heap_walk = 0;

	// Crash mode: new blocks from the crash heap, old ones left in place.
	uint8_t *old = (uint8_t *)hkMalloc(40);
	held = memTrackThreadCacheBytes();
	memTrackSetCrashMode(1);
	uint8_t *c = (uint8_t *)hkMalloc(40);
	EXPECT_EQ(c[-1], 0xF6);
	memTrackFree(old, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), held);
	EXPECT_EQ(old[-1], 0xDF);
	memTrackFree(c, 1);
	memTrackSetCrashMode(0);
	EXPECT_EQ(memTrackThreadCacheBytes(), held);
}

TEST_F(MemTrackCache, LimitAndTrim)
{
	memtrack_thread_cache_limit = 1000;
	memTrackThreadCacheTrim();
	void *blocks[40];
	for (void *&b : blocks)
		b = hkMalloc(50);
	for (void *b : blocks)
		memTrackFree(b, 1);
	// 17 blocks of 56 heap bytes fit, the rest went back to the heap.
	EXPECT_EQ(memTrackThreadCacheBytes(), 17u * 56u);
	EXPECT_TRUE(heapBusyAt(heapStart(blocks[0], 50)));
	EXPECT_FALSE(heapBusyAt(heapStart(blocks[39], 50)));
	memTrackThreadCacheTrim();
	EXPECT_EQ(memTrackThreadCacheBytes(), 0u);
	for (void *b : blocks)
		ASSERT_FALSE(heapBusyAt(heapStart(b, 50)));
}

// Large lengths: each has a list of its own while it is asked for; a new
// length takes the list claimed longest ago among those with nothing out,
// giving its blocks back; lengths past the large range and blocks past the
// limit go to the heap.
TEST_F(MemTrackCache, LargeLengthsHaveListsOfTheirOwn)
{
	fill_on_free = 0; // megabytes of fill add nothing here
	const uint32_t kLists = 16, base = 300000;
	std::vector<uint8_t *> blocks;
	for (uint32_t i = 0; i < kLists; i++) {
		uint32_t size = base + i * 4096;
		uint8_t *p = (uint8_t *)hkMalloc(size);
		uint32_t before = memTrackThreadCacheBytes();
		memTrackFree(p, 1);
		ASSERT_EQ(memTrackThreadCacheBytes(), before + heapLen(size)) << size;
		EXPECT_TRUE(heapBusyAt(heapStart(p, size)));
		blocks.push_back(p);
	}
	// Asked again: the same block, zeroed for a calloc, live as a fresh one.
	uint32_t size3 = base + 3 * 4096;
	memset(blocks[3] + 8, 0x77, 64);
	uint8_t *again = (uint8_t *)hkCalloc(1, size3);
	EXPECT_EQ(again, blocks[3]);
	expectLive(again, size3);
	for (uint32_t i = 0; i < size3; i++)
		ASSERT_EQ(again[i], 0) << i;
	memTrackFree(again, 1);

	// A new length: the oldest list (length 0) gives its block back.
	uint32_t held = memTrackThreadCacheBytes();
	uint32_t newSize = base + kLists * 4096;
	uint8_t *fresh = (uint8_t *)hkMalloc(newSize);
	EXPECT_EQ(memTrackThreadCacheBytes(), held - heapLen(base));
	EXPECT_FALSE(heapBusyAt(heapStart(blocks[0], base)));
	EXPECT_TRUE(heapBusyAt(heapStart(blocks[1], base + 4096)));

	// A list with a block out is never taken: with `fresh` out, sixteen
	// other new lengths go round the fifteen other lists, and `fresh` is
	// still kept when it is freed.
	for (uint32_t i = 1; i <= kLists; i++) {
		uint32_t size = base + (kLists + i) * 4096;
		memTrackFree(hkMalloc(size), 1);
	}
	memTrackFree(fresh, 1);
	EXPECT_TRUE(heapBusyAt(heapStart(fresh, newSize)));
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
	memTrackThreadCacheTrim();
	EXPECT_EQ(memTrackThreadCacheBytes(), 0u);
	EXPECT_FALSE(heapBusyAt(heapStart(fresh, newSize)));

	// Past the large range, and past the limit: to the heap.
	for (uint32_t size : {200000u, 17u << 20}) {
		memTrackFree(hkMalloc(size), 1);
		uint8_t *p = (uint8_t *)hkMalloc(size);
		memTrackFree(p, 1);
		EXPECT_EQ(memTrackThreadCacheBytes(), 0u) << size;
	}
	memtrack_thread_cache_limit = 1u << 20;
	uint8_t *big = (uint8_t *)hkMalloc(2u << 20);
	memTrackFree(big, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), 0u);
	EXPECT_FALSE(heapBusyAt(heapStart(big, 2u << 20)));
}

// Cached large blocks give way to a smaller block the limit would refuse,
// the list claimed longest ago first and only as many as the block needs; a
// large block over the limit pushes nothing out, and small blocks past the
// limit with no large block left go to the heap.
TEST_F(MemTrackCache, LargeBlocksGiveWayToBlocksTheLimitRefuses)
{
	fill_on_free = 0;
	memtrack_thread_cache_limit = 1u << 20;
	const uint32_t older = 333333, newer = 344444, small = 100;
	uint8_t *a = (uint8_t *)hkMalloc(older);
	uint8_t *b = (uint8_t *)hkMalloc(newer);
	memTrackFree(a, 1);
	memTrackFree(b, 1);
	ASSERT_EQ(memTrackThreadCacheBytes(), heapLen(older) + heapLen(newer));

	// 5000 small blocks need the older list's room only.
	std::vector<void *> blocks(5000);
	for (void *&p : blocks)
		p = hkMalloc(small);
	for (void *p : blocks)
		memTrackFree(p, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), heapLen(newer) + 5000u * heapLen(small));
	EXPECT_FALSE(heapBusyAt(heapStart(a, older)));
	EXPECT_TRUE(heapBusyAt(heapStart(b, newer)));

	// A large block over the limit is refused; the others stay.
	a = (uint8_t *)hkMalloc(older);
	memTrackFree(a, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), heapLen(newer) + 5000u * heapLen(small));
	EXPECT_FALSE(heapBusyAt(heapStart(a, older)));
	EXPECT_TRUE(heapBusyAt(heapStart(b, newer)));

	// 11000 small blocks: the newer list goes too, and what still does not
	// fit goes to the heap.
	blocks.resize(11000);
	for (void *&p : blocks)
		p = hkMalloc(small);
	for (void *p : blocks)
		memTrackFree(p, 1);
	uint32_t fit = (1u << 20) / heapLen(small);
	EXPECT_EQ(memTrackThreadCacheBytes(), fit * heapLen(small));
	EXPECT_FALSE(heapBusyAt(heapStart(b, newer)));
	EXPECT_TRUE(heapBusyAt(heapStart(blocks[0], small)));
	EXPECT_FALSE(heapBusyAt(heapStart(blocks[10999], small)));
	EXPECT_TRUE(memTrackValidateHeap(nullptr, nullptr, nullptr, 0, 1));
}

// A main heap that refuses the first request of one heap length.
uint32_t g_refuseLen;
int g_refused, g_asked;
uint32_t g_cachedAtRetry;
void *refusingAlloc(void *heap, uint32_t flags, size_t bytes)
{
	if (bytes == g_refuseLen) {
		g_asked++;
		if (!g_refused++)
			return nullptr;
		g_cachedAtRetry = memTrackThreadCacheBytes();
	}
	return HeapAlloc(heap, flags, bytes);
}
void *plainReAlloc(void *heap, uint32_t flags, void *p, size_t bytes) { return HeapReAlloc(heap, flags, p, bytes); }
int plainFree(void *heap, uint32_t flags, void *p) { return HeapFree(heap, flags, p); }
size_t plainSize(void *heap, uint32_t flags, const void *p) { return HeapSize(heap, flags, p); }

// A refused main-heap allocation gives the thread's cache back to the heap
// before the next attempt; the refusal is reported and retried as before.
TEST_F(MemTrackCache, ARefusedAllocationGivesTheCacheBack)
{
	static const MemTrackHeapOps ops = {refusingAlloc, plainReAlloc, plainFree, plainSize};
	HkAssertRecorder rec; // the out-of-memory report of the refused attempt
	void *blocks[8];
	for (void *&b : blocks)
		b = hkMalloc(100);
	for (void *b : blocks)
		memTrackFree(b, 1);
	ASSERT_EQ(memTrackThreadCacheBytes(), 8u * heapLen(100));
	g_refuseLen = heapLen(2000), g_refused = g_asked = 0, g_cachedAtRetry = 1;
	memTrackSetHeapOps(&ops);
	void *p = hkMalloc(2000);
	memTrackSetHeapOps(nullptr);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(g_asked, 2);
	EXPECT_EQ(g_cachedAtRetry, 0u);
	EXPECT_EQ(rec.asserts(), 1);
	memTrackFree(p, 1);
}

// Heap checks see cached blocks as untracked busy entries: the callback gets
// the live blocks only, and the heap is sound.
struct Walk {
	void *live, *cached;
	int sawLive, sawCached;
};
void walkBlock(void *user, void *data, size_t, const char *, int, int, void *)
{
	Walk *w = (Walk *)user;
	w->sawLive += data == w->live;
	w->sawCached += data == w->cached;
}
TEST_F(MemTrackCache, HeapCheckSkipsCachedBlocks)
{
	static void *first = hkMalloc(16); // a walk skips the first busy entry
	(void)first;
	Walk w = {hkMalloc(48), hkMalloc(48), 0, 0};
	memTrackFree(w.cached, 1);
	ASSERT_TRUE(heapBusyAt(heapStart(w.cached, 48)));
	EXPECT_TRUE(memTrackValidateHeap(nullptr, walkBlock, &w, 0, 1));
	EXPECT_EQ(w.sawLive, 1);
	EXPECT_EQ(w.sawCached, 0);
	memTrackFree(w.live, 1);
}

// Blocks freed on another thread: unbooked there; kept by that thread's cache
// only while it has had as many of that length out itself, and given back to
// the heap when it ends.
struct Handoff {
	void *blocks[2];
	uint32_t heldAfterFirst, heldAfterSecond, heldAfterOwn;
	int32_t liveAfterFree;
	int site;
};
DWORD WINAPI freeElsewhere(void *arg)
{
	Handoff *h = (Handoff *)arg;
	memTrackFree(h->blocks[0], 1);
	h->heldAfterFirst = memTrackThreadCacheBytes();
	void *own = hkMalloc(100);
	memTrackFree(h->blocks[1], 1);
	h->heldAfterSecond = memTrackThreadCacheBytes();
	memTrackFree(own, 1);
	h->heldAfterOwn = memTrackThreadCacheBytes();
	h->liveAfterFree = liveCount(h->site);
	return 0;
}
TEST_F(MemTrackCache, FreedOnAnotherThreadAndGivenBackAtItsExit)
{
	Handoff h = {{allocAtFirstSite(100), allocAtFirstSite(100)}, 0, 0, 0, 0, 0};
	h.site = siteOf(h.blocks[0]);
	int32_t live = liveCount(h.site);
	auto codes = hkRunThreadsOver(1, freeElsewhere, &h);
	bool busy = heapBusyAt(heapStart(h.blocks[1], 100)); // before anything allocates
	ASSERT_EQ(codes[0], 0u);
	EXPECT_EQ(h.heldAfterFirst, 0u);
	EXPECT_EQ(h.heldAfterSecond, heapLen(100));
	EXPECT_EQ(h.heldAfterOwn, heapLen(100));
	EXPECT_EQ(h.liveAfterFree, live - 2);
	EXPECT_EQ(liveCount(h.site), live - 2);
	EXPECT_FALSE(busy);
}

// A length the thread stops asking for keeps no more than its peak.
TEST_F(MemTrackCache, ListsHoldNoMoreThanThePeakOfTheirLength)
{
	void *a[3];
	for (void *&b : a)
		b = hkMalloc(70);
	for (void *b : a)
		memTrackFree(b, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), 3u * heapLen(70));
	// One at a time from now on: the list never grows past three.
	for (int i = 0; i < 10; i++) {
		void *b = hkMalloc(70);
		void *c = hkMalloc(70);
		memTrackFree(b, 1);
		memTrackFree(c, 1);
	}
	EXPECT_EQ(memTrackThreadCacheBytes(), 3u * heapLen(70));
	// After a trim the peak starts again from what is out (nothing).
	memTrackThreadCacheTrim();
	void *b = hkMalloc(70);
	memTrackFree(b, 1);
	EXPECT_EQ(memTrackThreadCacheBytes(), heapLen(70));
}

} // namespace
