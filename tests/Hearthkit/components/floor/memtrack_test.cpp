// Tracked allocator: block bytes, reallocation, heaps, crash mode, free
// rules, the out-of-memory path through a failing heap, memory utilities.
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include <wine/exception.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "superassert.h"
#include "memtrack.h"

namespace {

// ---------------------------------------------------------------------------
// A heap that records requests, can fail the large ones and can keep freed
// blocks (so their release marks can be read).

// Fixed storage: the heap's own records must not allocate (every C++
// allocation of the program comes through this heap while it is installed).
template <class T, size_t N> struct FixedList {
	// Elements are held by value and the slots from n upward are stale, so readers must stay
	// within size().
	T items[N];
	size_t n = 0;
	void push_back(const T &v)
	{
		// Once N items are stored, further ones are dropped without a signal. A test that needs
		// every request or kept block must stay under 4096 entries or clear the list first.
		if (n < N)
			items[n++] = v;
	}
	// Only the count is reset. Old elements stay in the array until they are overwritten, and
	// nothing they point to is released.
	void clear() { n = 0; }
	size_t size() const { return n; }
	bool empty() const { return n == 0; }
	const T &operator[](size_t i) const { return items[i]; }
	const T *begin() const { return items; }
	const T *end() const { return items + n; }
};

struct TestHeap {
	FixedList<size_t, 4096> requests;  // bytes of every alloc / realloc request
	int failAllocs = 0;            // fail this many large requests (-1: all)
	// 1u << 20 is 1 MiB. Smaller requests get through even while failures are armed, so strings
	// and test messages can still be allocated.
	size_t failFrom = 1u << 20;    // large = at least this many bytes
	int failed = 0;
	// While set, thFree reports success but leaves the memory allocated, and TearDown releases it
	// later.
	bool keepFreed = false;
	FixedList<std::pair<void *, void *>, 4096> kept; // (heap, block)
};
// The heap functions below take no context argument, so they reach the running test's TestHeap
// through this pointer. It is set only between SetUp and TearDown.
TestHeap *g_heap;

bool shouldFail(size_t bytes)
{
	if (bytes < g_heap->failFrom || !g_heap->failAllocs)
		return false;
	// A positive count is used up one failure at a time, while -1 is never decremented and keeps
	// failing. With failAllocs = 3, three large requests fail and the fourth succeeds.
	if (g_heap->failAllocs > 0)
		g_heap->failAllocs--;
	g_heap->failed++;
	return true;
}
void *thAlloc(void *heap, uint32_t flags, size_t bytes)
{
	// Recorded before the decision to fail, so refused requests appear in the list too.
	g_heap->requests.push_back(bytes);
	return shouldFail(bytes) ? nullptr : HeapAlloc(heap, flags, bytes);
}
void *thReAlloc(void *heap, uint32_t flags, void *p, size_t bytes)
{
	g_heap->requests.push_back(bytes);
	// A simulated failure never reaches HeapReAlloc, so the old block stays valid and unchanged,
	// as it does when a real HeapReAlloc fails.
	return shouldFail(bytes) ? nullptr : HeapReAlloc(heap, flags, p, bytes);
}
int thFree(void *heap, uint32_t flags, void *p)
{
	if (g_heap->keepFreed) {
		// The heap handle is stored with the block because blocks can come from different heaps
		// and HeapFree needs the matching one.
		g_heap->kept.push_back({heap, p});
		return 1;
	}
	return HeapFree(heap, flags, p);
}
size_t thSize(void *heap, uint32_t flags, const void *p) { return HeapSize(heap, flags, p); }

// Fixture that routes the tracked allocator through TestHeap and saves the global switches the
// tests change. GoogleTest builds a new fixture for each test, so failure settings and records
// start fresh every time.
struct MemTrack : ::testing::Test {
	TestHeap heap;
	int savedFillAlloc, savedFillFree, savedGuards, savedCallbacks;
	void SetUp() override
	{
		memTrackInit();
		// Must come before memTrackSetHeapOps, because the first request through the new functions
		// dereferences g_heap.
		g_heap = &heap;
		// Static, so the table still exists after SetUp returns.
		static const MemTrackHeapOps ops = {thAlloc, thReAlloc, thFree, thSize};
		memTrackSetHeapOps(&ops);
		savedFillAlloc = fill_on_alloc;
		savedFillFree = fill_on_free;
		savedGuards = clear_guardbands;
		savedCallbacks = allow_free_callback;
		// Common starting point for the tests. Those that look at the release data written into a
		// freed block set this back to 0 themselves.
		fill_on_free = 1;
	}
	void TearDown() override
	{
		// Calls HeapFree directly; going through thFree with keepFreed still set would only add
		// the blocks to the list again.
		for (auto &k : heap.kept)
			HeapFree(k.first, 0, k.second);
		// The test functions are taken out before g_heap becomes null, otherwise a later
		// allocation would run them on a null pointer.
		memTrackSetHeapOps(nullptr);
		fill_on_alloc = savedFillAlloc;
		fill_on_free = savedFillFree;
		clear_guardbands = savedGuards;
		allow_free_callback = savedCallbacks;
		g_heap = nullptr;
	}
};

// The header struct spans the 8 bytes before the data. A block under 255 bytes owns only the last
// four of them, so for such a block only the fields in that half are meaningful.
MemTrackBlockHeader *hdr(void *p) { return (MemTrackBlockHeader *)((uint8_t *)p - 8); }
uint8_t *bytes(void *p) { return (uint8_t *)p; }
// The site index is split over two bytes, high byte first in the calculation: 0xFE and 0x00 give
// 65024.
int siteOf(void *p) { return (hdr(p)->site_hi << 8) | hdr(p)->site_lo; }
// Bookings are kept per thread slot, so the live count of a site is the sum over the slots in use.
// Tests compare differences rather than absolute values, as a site may already have bookings.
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

// Checks the guard bytes of a live block of heap heapNum (0 main).
void expectValid(void *p, uint32_t size, int heapNum)
{
	uint8_t *b = bytes(p);
	// Sizes up to 254 fit in the single byte at b[-4]. From 255 on that byte holds 255 as an
	// escape and the real size sits in the 32 bits at b - 8: a 300-byte block has 255 at b[-4] and
	// 300 at b - 8.
	if (size < 255) {
		EXPECT_EQ(b[-4], size);
	} else {
		EXPECT_EQ(b[-4], 255);
		uint32_t s32;
		memcpy(&s32, b - 8, 4);
		EXPECT_EQ(s32, size);
	}
	// The tag before the data tells the two kinds of block apart: 0xF5 for the main heap, 0xF6 for
	// a numbered heap. The numbered kind also carries two more trailer bytes, the heap number and
	// 0xF6.
	EXPECT_EQ(b[-1], heapNum ? 0xF6 : 0xF5);
	EXPECT_EQ(b[size], 0xF5);
	EXPECT_EQ(b[size + 1], 0x9D);
	if (heapNum) {
		EXPECT_EQ(b[size + 2], heapNum);
		EXPECT_EQ(b[size + 3], 0xF6);
	}
}

// Writes seed, seed + 7, seed + 14 and so on, modulo 256. As 7 is odd, the values repeat only
// after 256 bytes, so data shifted by a few bytes, such as a change of header size, does not
// match.
void fillPattern(void *p, size_t n, uint8_t seed)
{
	for (size_t i = 0; i < n; i++)
		bytes(p)[i] = (uint8_t)(seed + i * 7);
}
// Lower-case digits without leading zeros, to match the addresses in the allocator's messages. The
// loop yields the lowest digit first, so the buffer is read backwards; do-while makes a null
// pointer give "0".
std::string hex(const void *p)
{
	char buf[16];
	int n = 0;
	uintptr_t v = (uintptr_t)p;
	do {
		buf[n++] = "0123456789abcdef"[v & 15];
		v >>= 4;
	} while (v);
	std::string out;
	while (n)
		out += buf[--n];
	return out;
}
// Builds the expected report text. The file part must be the same __FILE__ spelling that the test
// passed to the allocator.
std::string oomText(int line, size_t size)
{
	return "(" + std::string(__FILE__) + ":" + std::to_string(line) + ") failed to allocate " + std::to_string(size) + " bytes";
}

DWORD g_exceptionCode;
// Exception filter: the code must be copied here, while the exception record is available. The
// return value then sends control to the handler block.
LONG CALLBACK recordException(EXCEPTION_POINTERS *ep)
{
	g_exceptionCode = ep->ExceptionRecord->ExceptionCode;
	return EXCEPTION_EXECUTE_HANDLER;
}

bool hasPattern(void *p, size_t n, uint8_t seed)
{
	for (size_t i = 0; i < n; i++)
		if (bytes(p)[i] != (uint8_t)(seed + i * 7))
			return false;
	return true;
}

// ---------------------------------------------------------------------------

TEST_F(MemTrack, HeaderAndTrailerBytesBySizeAndHeap)
{
	// A request is header + data + trailer. 254 bytes in the main heap ask for 4 + 254 + 2 = 260,
	// and 255 bytes for 8 + 255 + 2 = 265. A numbered heap adds 2, so 1000 bytes in heap 16 ask
	// for 8 + 1000 + 4 = 1012.
	struct Case {
		uint32_t size;
		int blockType;
		size_t request;  // heap bytes asked for
		uint32_t offset; // data offset inside the heap block
	} cases[] = {
		{0, 1, 6, 4}, {1, 1, 7, 4}, {16, 1, 22, 4}, {254, 1, 260, 4}, {255, 1, 265, 8}, {300, 1, 310, 8},
		{70000, 1, 70010, 8}, {0, 12, 8, 4}, {254, 12, 262, 4}, {255, 12, 267, 8}, {40, 11, 48, 4},
		{1000, 16, 1012, 8}, {5, 0, 11, 4}, {5, 10, 11, 4},
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "size " << c.size << " type " << c.blockType);
		// Test messages and strings allocate through the same heap, so the list is emptied right
		// before the call whose single request is checked.
		heap.requests.clear();
		int line = __LINE__ + 1;
		void *p = memTrackMalloc(c.size, c.blockType, __FILE__, line);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(heap.requests.size(), 1u);
		EXPECT_EQ(heap.requests[0], c.request);
		// Types 0, 1 and 10 in the table all land in the main heap; only types above 10 have a
		// heap of their own.
		int heapNum = c.blockType > 10 ? c.blockType : 0;
		expectValid(p, c.size, heapNum);
		EXPECT_EQ(siteOf(p), memTrackGetSiteIndex(__FILE__, line));
		EXPECT_EQ(memTrackBlockSize(p), c.size);
		EXPECT_TRUE(memTrackHeapExists(c.blockType));
		int extra = -1;
		void *h = memTrackGetHeap(c.blockType, &extra);
		// The extra figure is the additional trailer space of the heap: 2 bytes for a numbered
		// heap, none for the main one.
		EXPECT_EQ(extra, heapNum ? 2 : 0);
		EXPECT_GE(HeapSize(h, 0, bytes(p) - c.offset), c.request);
		memTrackFree(p, c.blockType);
	}
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ(memTrackHeapName(1), "Main");
	EXPECT_STREQ(memTrackHeapName(12), "PacketHeap");
	EXPECT_STREQ(memTrackHeapName(17), "CrashHeap");
	EXPECT_STREQ(memTrackHeapName(18), "UnknownHeap");
}

TEST_F(MemTrack, HeapWalkFlagTakesTheWalkLock)
{
	CRITICAL_SECTION *lock = (CRITICAL_SECTION *)memtrack_heap_walk_lock;
	// With the flag set, allocate, reallocate and free each run once, so a path that entered the
	// lock without leaving it would show up below.
	memtrack_heap_walk = 1;
	void *p = memTrackMalloc(10, 1, __FILE__, __LINE__);
	p = memTrackRealloc(p, 400, 1, __FILE__, __LINE__);
	memTrackFree(p, 1);
	memtrack_heap_walk = 0;
	// Every entry was left again: another thread can take the lock at once.
	struct Try {
		static DWORD WINAPI main(void *l) { return TryEnterCriticalSection((CRITICAL_SECTION *)l) ? (LeaveCriticalSection((CRITICAL_SECTION *)l), 1) : 0; }
	};
	// A critical section can be entered again by the thread that owns it, so trying it on this
	// thread would succeed even if an entry had been left open. Only a second thread can tell.
	HANDLE t = CreateThread(nullptr, 0, Try::main, lock, 0, nullptr);
	// The exit code is final only after the thread has ended; until then GetExitCodeThread returns
	// STILL_ACTIVE.
	WaitForSingleObject(t, INFINITE);
	DWORD code = 0;
	GetExitCodeThread(t, &code);
	CloseHandle(t);
	EXPECT_EQ(code, 1u);
}

TEST_F(MemTrack, BookingFollowsAllocateAndFree)
{
	int line = __LINE__ + 1;
	void *p = memTrackMalloc(100, 1, __FILE__, line);
	int site = siteOf(p);
	EXPECT_EQ(memTrackSiteFile(site), __FILE__);
	EXPECT_EQ(memTrackSiteLineOf(site), line);
	// The baseline already includes p. That is why q raises it by 1 block and 28 bytes, and
	// freeing both ends at live - 1 and b - 100.
	int32_t live = liveCount(site), b = siteBytes(site);
	void *q = memTrackMalloc(28, 1, __FILE__, line);
	EXPECT_EQ(siteOf(q), site);
	EXPECT_EQ(liveCount(site), live + 1);
	EXPECT_EQ(siteBytes(site), b + 28);
	memTrackFree(q, 1);
	memTrackFree(p, 1);
	EXPECT_EQ(liveCount(site), live - 1);
	EXPECT_EQ(siteBytes(site), b - 100);
}

TEST_F(MemTrack, CallocZeroesAndFillOnAllocMarksNewData)
{
	fill_on_alloc = 1;
	uint8_t *p = (uint8_t *)memTrackMalloc(40, 1, __FILE__, __LINE__);
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(p[i], 0xCD);
	// 10 x 30 gives 300 bytes, which takes the long header. The zeroes must win although
	// fill_on_alloc is still on.
	uint8_t *c = (uint8_t *)memTrackCalloc(10, 30, 1, __FILE__, __LINE__);
	expectValid(c, 300, 0);
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(c[i], 0);
	memTrackFree(p, 1);
	memTrackFree(c, 1);
}

TEST_F(MemTrack, ReallocKeepsDataAcrossSizeForms)
{
	// The pairs cross the points where the layout changes. 254 -> 255 grows the header from 4 to 8
	// bytes, so the data has to move up by 4 within the heap block, and 300 -> 200 moves it back
	// down.
	struct Case {
		uint32_t from, to;
	} cases[] = {{254, 255}, {300, 200}, {10, 300}, {300, 10}, {300, 1}, {300, 17}, {255, 254}, {20, 40},
		{600, 400}, {1, 2}, {100, 20000}};
	// With guards on and fill off, releasing a block writes a header copy into its data, which a
	// reallocation must not let through to the caller. The other two modes check that the result
	// does not depend on those switches.
	int modes[][2] = {{1, 0}, {1, 1}, {0, 0}}; // clear_guardbands, fill_on_free
	HkAssertRecorder rec;
	for (auto &m : modes) {
		clear_guardbands = m[0];
		fill_on_free = m[1];
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " guards " << m[0] << " fill " << m[1]);
			void *p = memTrackMalloc(c.from, 1, __FILE__, __LINE__);
			fillPattern(p, c.from, (uint8_t)c.from);
			int line = __LINE__ + 1;
			void *q = memTrackRealloc(p, c.to, 1, __FILE__, line);
			ASSERT_NE(q, nullptr);
			expectValid(q, c.to, 0);
			// Only the smaller of the two sizes is kept: 300 -> 10 checks 10 bytes, 10 -> 300 also
			// checks 10. The rest of a grown block is unspecified here.
			EXPECT_TRUE(hasPattern(q, c.from < c.to ? c.from : c.to, (uint8_t)c.from));
			EXPECT_EQ(siteOf(q), memTrackGetSiteIndex(__FILE__, line));
			memTrackFree(q, 1);
		}
	}
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(MemTrack, ReallocGrowFillsNewTailAndMovesSite)
{
	fill_on_alloc = 1;
	int lineA = __LINE__ + 1;
	void *p = memTrackMalloc(8, 1, __FILE__, lineA);
	int siteA = siteOf(p);
	// Taken while p is live, so the move to the second site must lower it by exactly one.
	int32_t liveA = liveCount(siteA);
	int lineB = __LINE__ + 1;
	uint8_t *q = (uint8_t *)memTrackRealloc(p, 20, 1, __FILE__, lineB);
	// Growing from 8 to 20 bytes must fill bytes 8 to 19 only; the first eight belong to the
	// caller.
	for (int i = 8; i < 20; i++)
		EXPECT_EQ(q[i], 0xCD);
	EXPECT_EQ(liveCount(siteA), liveA - 1);
	EXPECT_EQ(siteOf(q), memTrackGetSiteIndex(__FILE__, lineB));
	memTrackFree(q, 1);
}

TEST_F(MemTrack, SpecialHeapBlockStaysInItsHeapOnRealloc)
{
	void *p = memTrackMalloc(100, 12, __FILE__, __LINE__);
	fillPattern(p, 100, 3);
	// The type passed is 1, but the block's own heap decides: it stays in heap 12 through growth
	// to the long header and back to the short one. The free at the end also passes 1.
	void *q = memTrackRealloc(p, 400, 1, __FILE__, __LINE__);
	expectValid(q, 400, 12);
	EXPECT_TRUE(hasPattern(q, 100, 3));
	void *r = memTrackRealloc(q, 50, 1, __FILE__, __LINE__);
	expectValid(r, 50, 12);
	EXPECT_TRUE(hasPattern(r, 50, 3));
	// HeapValidate wants the start of the heap block. At 50 bytes the header is the short one, so
	// that is 4 bytes before the data.
	EXPECT_NE(HeapValidate(memTrackGetHeap(12, nullptr), 0, bytes(r) - 4), 0);
	memTrackFree(r, 1);
}

TEST_F(MemTrack, ReallocNullAndZero)
{
	// Only one failure is armed, so a second attempt would succeed. The null result therefore
	// proves that a null block is tried once.
	heap.failAllocs = 1;
	HkAssertRecorder rec;
	EXPECT_EQ(memTrackRealloc(nullptr, 2u << 20, 1, __FILE__, __LINE__), nullptr); // one attempt, no report
	EXPECT_EQ(rec.count(), 0);
	void *p = memTrackRealloc(nullptr, 10, 1, __FILE__, __LINE__);
	expectValid(p, 10, 0);
	int site = siteOf(p);
	int32_t live = liveCount(site);
	// Size 0 frees the block and returns null, which the drop in the live count confirms.
	EXPECT_EQ(memTrackRealloc(p, 0, 1, __FILE__, __LINE__), nullptr);
	EXPECT_EQ(liveCount(site), live - 1);
	memTrackFree(nullptr, 1);
}

TEST_F(MemTrack, AlignedBlocks)
{
	HkAssertRecorder rec;
	for (size_t a : {4u, 8u, 16u, 32u, 64u, 128u}) {
		SCOPED_TRACE(a);
		uint8_t *p = (uint8_t *)memTrackAlignedMalloc(10, a, __FILE__, __LINE__);
		EXPECT_EQ((uintptr_t)p % a, 0u);
		// An aligned pointer has a small header of its own in front: the distance back to the
		// inner block's data, 0xFF, the alignment, and the usual 0xF5 tag.
		EXPECT_EQ(p[-3], 0xFF);
		EXPECT_EQ(p[-2], a);
		EXPECT_EQ(p[-1], 0xF5);
		uint8_t delta = p[-4];
		EXPECT_GE(delta, 4);
		EXPECT_LE(delta, a + 3);
		uint8_t *d = p - delta;
		// The aligned data lies inside an ordinary block of size + alignment + 4 bytes. For 64
		// that is 78; the data starts at most 67 bytes in and ends by 77, so it fits.
		expectValid(d, 10 + a + 4, 0);
		EXPECT_EQ(memTrackBlockSize(p), 10u);
		fillPattern(p, 10, 9);
		// An ordinary reallocation must recognise the aligned form, keep the alignment and report
		// the caller's size, not the inner one.
		uint8_t *q = (uint8_t *)memTrackRealloc(p, 300, 1, __FILE__, __LINE__);
		EXPECT_EQ((uintptr_t)q % a, 0u);
		EXPECT_EQ(q[-2], a);
		EXPECT_TRUE(hasPattern(q, 10, 9));
		EXPECT_EQ(memTrackBlockSize(q), 300u);
		memTrackFree(q, 1);
	}
	uint8_t *z = (uint8_t *)memTrackAlignedCalloc(64, 32, __FILE__, __LINE__);
	for (int i = 0; i < 64; i++)
		EXPECT_EQ(z[i], 0);
	EXPECT_EQ(memTrackRealloc(z, 0, 1, __FILE__, __LINE__), nullptr);
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(MemTrack, ReleaseMarksOfFreedBlocks)
{
	// Without this the freed memory would go back to the heap, and reading the marks below would
	// touch released memory.
	heap.keepFreed = true;
	clear_guardbands = 1;
	fill_on_free = 0;
	// Short block: header copy at heap block start + 8 (= P + 4), words at P + 8.
	uint8_t *p = (uint8_t *)memTrackMalloc(20, 1, __FILE__, __LINE__);
	uint8_t head[4];
	// Saved before the free, as the free changes the guard byte. The copy inside the data then
	// carries 0xCA in place of the old tag, so that byte is checked separately.
	memcpy(head, p - 4, 4);
	memTrackFree(p, 1);
	EXPECT_EQ(p[-1], 0xCA);
	EXPECT_EQ(p[20], 0xCA);
	EXPECT_EQ(p[21], 0xCA);
	EXPECT_EQ(p[4], head[0]);
	EXPECT_EQ(p[5], head[1]);
	EXPECT_EQ(p[6], head[2]);
	EXPECT_EQ(p[7], 0xCA);
	uint32_t w[2];
	memcpy(w, p + 8, 8);
	EXPECT_EQ(w[0], 0xE5EAF00Du);
	EXPECT_EQ(w[1], 0xDEBA7AB1u);

	// Long block: the 8-byte header lands at P.
	uint8_t *l = (uint8_t *)memTrackMalloc(300, 1, __FILE__, __LINE__);
	uint8_t lhead[8];
	memcpy(lhead, l - 8, 8);
	memTrackFree(l, 1);
	// Only seven bytes are compared, because the eighth is the guard byte, which has become 0xCA.
	EXPECT_EQ(memcmp(l, lhead, 7), 0);
	EXPECT_EQ(l[7], 0xCA);
	memcpy(w, l + 8, 8);
	EXPECT_EQ(w[0], 0xE5EAF00Du);
	EXPECT_EQ(w[1], 0xDEBA7AB1u);

	// 16 bytes: marks only.
	uint8_t *s = (uint8_t *)memTrackMalloc(16, 1, __FILE__, __LINE__);
	fillPattern(s, 16, 1);
	memTrackFree(s, 1);
	// The header copy and the two words would reach up to byte 16 of a long block, and a 16-byte
	// block gets none of them. Its data stays as it was and only the guard bytes change.
	EXPECT_TRUE(hasPattern(s, 16, 1));
	EXPECT_EQ(s[16], 0xCA);

	// fill_on_free: data 0xdd instead.
	fill_on_free = 1;
	uint8_t *f = (uint8_t *)memTrackMalloc(40, 1, __FILE__, __LINE__);
	memTrackFree(f, 1);
	for (int i = 0; i < 40; i++)
		EXPECT_EQ(f[i], 0xdd);
	EXPECT_EQ(f[-1], 0xCA);

	// No marks at all.
	clear_guardbands = 0;
	// With clear_guardbands off, a freed block keeps its live tags, so the guard bytes no longer
	// show that it was released.
	uint8_t *n = (uint8_t *)memTrackMalloc(40, 1, __FILE__, __LINE__);
	memTrackFree(n, 1);
	EXPECT_EQ(n[-1], 0xF5);
	EXPECT_EQ(n[40], 0xF5);
}

TEST_F(MemTrack, CrashModeUsesCrashHeapAndLeavesOldBlocks)
{
	clear_guardbands = 1;
	HkAssertRecorder rec;
	uint8_t *old = (uint8_t *)memTrackMalloc(30, 1, __FILE__, __LINE__);
	uint8_t *old2 = (uint8_t *)memTrackMalloc(30, 1, __FILE__, __LINE__);
	fillPattern(old2, 30, 4);
	int site = siteOf(old);
	// From here on, type 1 requests are served by heap 17. TearDown does not switch crash mode
	// off, so the test has to do it itself.
	memTrackSetCrashMode(1);
	EXPECT_TRUE(memTrackIsCrashMode());
	uint8_t *c = (uint8_t *)memTrackMalloc(10, 1, __FILE__, __LINE__);
	expectValid(c, 10, 17);
	int32_t live = liveCount(site);
	// A block from before crash mode is not returned to its heap: it gets 0xDF marks and stays
	// booked. Its bytes can therefore still be read afterwards.
	memTrackFree(old, 1);
	EXPECT_EQ(liveCount(site), live); // still booked
	EXPECT_EQ(old[-1], 0xDF);
	EXPECT_EQ(old[30], 0xDF);
	EXPECT_EQ(old[31], 0xDF);
	// Reallocating an older block copies it into the crash heap and marks the original 0xDA, which
	// tells a moved block from one that was freed (0xDF).
	uint8_t *moved = (uint8_t *)memTrackRealloc(old2, 60, 1, __FILE__, __LINE__);
	EXPECT_NE(moved, old2);
	expectValid(moved, 60, 17);
	EXPECT_TRUE(hasPattern(moved, 30, 4));
	EXPECT_EQ(old2[-1], 0xDA);
	EXPECT_EQ(old2[30], 0xDA);
	EXPECT_EQ(old2[31], 0xDA);
	memTrackFree(c, 1); // a crash-heap block is freed for real
	memTrackSetCrashMode(0);
	EXPECT_FALSE(memTrackIsCrashMode());
	memTrackFree(moved, 1);
	EXPECT_EQ(rec.count(), 0);
	uint8_t *after = (uint8_t *)memTrackMalloc(10, 1, __FILE__, __LINE__);
	expectValid(after, 10, 0);
	memTrackFree(after, 1);
}

TEST_F(MemTrack, FreeDisableAndEnable)
{
	HkAssertRecorder rec;
	void *p = memTrackMalloc(24, 1, __FILE__, __LINE__);
	int key = 0;
	// A key of 0 is filled in with the block's site index; a non-zero key has to match it. The tag
	// becomes 0xF7, that is 0xF5 + 2, and a free stops on it.
	memTrackFreeDisable(p, &key);
	EXPECT_EQ(key, siteOf(p));
	EXPECT_EQ(bytes(p)[-1], 0xF7);
	memTrackFree(p, 1);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.at(0).expr, "0");
	std::string want = "Trying to free unfreeable allocation: 0x" + hex(p) + " (allocated to " + __FILE__ + ":" +
		std::to_string(memTrackSiteLineOf(key)) + " (memtrack_names[" + std::to_string(key) + "]))";
	EXPECT_EQ(rec.at(0).msg, want);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	EXPECT_EQ(bytes(p)[-1], 0xF7); // still protected and allocated
	rec.clear();
	memTrackFreeEnable(p, key + 1);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_NE(strstr(rec.at(0).msg, "Wrong key used to free-enable: 0x"), nullptr);
	rec.clear();
	memTrackFreeEnable(p, key);
	EXPECT_EQ(bytes(p)[-1], 0xF5);
	int wrong = key + 1;
	memTrackFreeDisable(p, &wrong);
	EXPECT_NE(strstr(rec.lastKind(HK_RAISED_FATAL_ASSERT).msg, "Wrong key used to free-disable"), nullptr);
	memTrackFreeEnable(p, key);
	// Drops whatever the two calls before recorded, so the count below belongs to the last call
	// alone.
	rec.clear();
	memTrackFreeEnable(p, key); // not disabled
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "((h)->guardband) == ((0x5D379DF5 + 2) & 255)");
	rec.clear();
	memTrackFree(p, 1);
	EXPECT_EQ(rec.count(), 0);

	void *s = memTrackMalloc(24, 13, __FILE__, __LINE__);
	int k2 = 0;
	// Protection works only on the 0xF5 tag of main-heap blocks. This block has 0xF6, so the call
	// asserts and leaves the tag as it is.
	memTrackFreeDisable(s, &k2); // special-heap block: refused
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "(((h)->guardband) == (0x5D379DF5 & 255))");
	EXPECT_EQ(bytes(s)[-1], 0xF6);
	memTrackFree(s, 13);
}

TEST_F(MemTrack, DamagedBlocksAssert)
{
	HkAssertRecorder rec;
	uint8_t *p = (uint8_t *)memTrackMalloc(12, 1, __FILE__, __LINE__);
	// Byte 12 is the first trailer byte of a 12-byte block, which should hold 0xF5.
	p[12] = 0;
	memTrackFree(p, 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr,
		"(((curr)->guardband) == (0x5D379DF5 & 255)) && (((U32)(curr)->data[size] | ((U32)(curr)->data[size + 1] << 8)) == (0x5D379DF5 & 65535))");
	rec.clear();

	uint8_t *q = (uint8_t *)memTrackMalloc(12, 1, __FILE__, __LINE__);
	// The last argument is the size the caller believes the block has. 13 against the recorded 12
	// raises the assert.
	memTrackFreeInternal(q, 1, 13);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "size == old_size");
	rec.clear();

	uint8_t *s = (uint8_t *)memTrackMalloc(12, 14, __FILE__, __LINE__);
	// For 12 bytes in heap 14 the trailer is s[12] to s[15]: two guard bytes, the heap number and
	// the tag. Damaging the last two raises one assert each.
	s[15] = 0;
	s[14] = 99;
	memTrackFree(s, 14); // bad tag and heap number: left alone
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).expr, "mem->data[size + 3] == (0x5D379DF5 & 0xff) + 1");
	EXPECT_STREQ(rec.at(1).expr,
		"index > VELDANE_FIRST_HEAP && index <= (VELDANE_END_HEAP - 1) && special_heaps[index]");
	// Because the refused free left the block allocated, the trailer can be repaired and the block
	// freed normally.
	s[14] = 14;
	s[15] = 0xF6;
	rec.clear();
	memTrackFree(s, 14);
	EXPECT_EQ(rec.count(), 0);

	// 17 is the last heap number, so 18 asserts and the block then comes from the main heap.
	void *big = memTrackMalloc(5, 18, __FILE__, __LINE__);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "blockType <= (VELDANE_END_HEAP - 1)");
	expectValid(big, 5, 0);
	memTrackFree(big, 1);
}

TEST_F(MemTrack, DoubleFreeIsReportedAndNotPassedToTheHeap)
{
	// Keeps the freed block readable for the second free, and makes a second release visible as
	// another entry in kept.
	heap.keepFreed = true;
	clear_guardbands = 1;
	HkAssertRecorder rec;
	void *p = memTrackMalloc(30, 1, __FILE__, __LINE__);
	memTrackFree(p, 1);
	ASSERT_EQ(heap.kept.size(), 1u);
	memTrackFree(p, 1);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(heap.kept.size(), 1u);
	// Reallocating a freed block is reported as well and gives null, with no further heap call to
	// release it.
	EXPECT_EQ(memTrackRealloc(p, 60, 1, __FILE__, __LINE__), nullptr);
	EXPECT_EQ(rec.count(), 2);
	EXPECT_EQ(heap.kept.size(), 1u);
}

TEST_F(MemTrack, DescribeAndReportBadBlock)
{
	int line = __LINE__ + 1;
	void *p = memTrackMalloc(33, 1, __FILE__, line);
	std::string where = std::string(__FILE__) + ":" + std::to_string(line);
	EXPECT_EQ(memTrackDescribeBlock(p), where + " (33 bytes, allocated)");
	// Byte 33 is the first trailer byte, so changing it alone turns the description from allocated
	// to corrupted. It is restored below so that the final free sees an intact block.
	bytes(p)[33] = 1;
	EXPECT_EQ(memTrackDescribeBlock(p), where + " (33 bytes, free or corrupted)");
	bytes(p)[33] = 0xF5;
	void *s = memTrackMalloc(3, 11, __FILE__, line);
	EXPECT_NE(strstr(memTrackDescribeBlock(s), "free or corrupted"), nullptr);
	memTrackFree(s, 11);

	HkAssertRecorder rec;
	MemTrackBlockHeader fake = {};
	fake.site_hi = 0xFE;
	fake.site_lo = 0x00;
	memTrackReportBadBlock(&fake, (void *)0x1234, "Bad");
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.at(0).msg, "Bad: 0x1234 (allocated to out of bounds pooled name index:0 (memtrack_names[65024]))");
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	memTrackFree(p, 1);
}

// Free callbacks ------------------------------------------------------------

struct CallbackLog {
	int calls = 0;
	void *address = nullptr;
	size_t size = 0;
	const char *file = nullptr;
	int line = 0;
};
CallbackLog g_cb[40];
template <int N>
void freeCb(void *address, size_t size, const char *file, int line)
{
	g_cb[N].calls++;
	g_cb[N].address = address;
	g_cb[N].size = size;
	g_cb[N].file = file;
	g_cb[N].line = line;
}
template <int... N>
void addMany(void *p, std::integer_sequence<int, N...>)
{
	(memTrackAddFreeCallback(p, 1, &freeCb<N + 3>), ...);
}

TEST_F(MemTrack, FreeCallbacks)
{
	// The log is a global and outlives a single test, so old counts are cleared first.
	for (auto &c : g_cb)
		c = CallbackLog();
	allow_free_callback = 1;
	int lineA = __LINE__ + 1;
	void *a1 = memTrackMalloc(10, 1, __FILE__, lineA);
	void *a2 = memTrackMalloc(11, 1, __FILE__, lineA);
	void *b = memTrackMalloc(12, 1, __FILE__, __LINE__);
	memTrackAddFreeCallback(b, 0, &freeCb<0>);  // this block once
	memTrackAddFreeCallback(a1, 1, &freeCb<1>); // site of a1
	memTrackAddFreeCallback(a1, 2, &freeCb<2>); // site and line of a1
	memTrackFree(a1, 1);
	EXPECT_EQ(g_cb[0].calls, 0);
	EXPECT_EQ(g_cb[1].calls, 1);
	EXPECT_EQ(g_cb[2].calls, 1);
	EXPECT_EQ(g_cb[1].address, a1);
	EXPECT_EQ(g_cb[1].size, 10u);
	EXPECT_EQ(g_cb[1].file, __FILE__);
	EXPECT_EQ(g_cb[1].line, lineA);
	memTrackFree(b, 1);
	EXPECT_EQ(g_cb[0].calls, 1);
	EXPECT_EQ(g_cb[0].size, 12u);
	allow_free_callback = 0;
	// a2 comes from the same site as a1, so callback 1 would fire again; with the switch off its
	// count stays at 1.
	memTrackFree(a2, 1);
	EXPECT_EQ(g_cb[1].calls, 1);
	allow_free_callback = 1;
	void *b2 = memTrackMalloc(12, 1, __FILE__, __LINE__);
	memTrackFree(b2, 1); // kind 0 fired already
	EXPECT_EQ(g_cb[0].calls, 1);

	// The table holds 32 distinct callbacks.
	void *c = memTrackMalloc(1, 1, __FILE__, __LINE__);
	// Callbacks 0, 1 and 2 already hold entries, and these 29 add numbers 3 to 31, which fills the
	// table. The next new one must be refused and never called.
	addMany(c, std::make_integer_sequence<int, 29>()); // 3 + 29 = 32
	HkAssertRecorder rec;
	memTrackAddFreeCallback(c, 1, &freeCb<39>);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "index < 32");
	// A known callback needs no free slot even when the table is full. Its kind changes from site
	// to single block, and it still fires just once for c.
	memTrackAddFreeCallback(c, 0, &freeCb<5>); // reuses its entry
	EXPECT_EQ(rec.count(), 1);
	memTrackFree(c, 1);
	EXPECT_EQ(g_cb[39].calls, 0);
	EXPECT_EQ(g_cb[5].calls, 1);
	allow_free_callback = 0;
}

// Hooks ---------------------------------------------------------------------

char g_hookBuf[64];
int g_hookFrees;
void *hookMalloc(size_t, int, const char *, int) { return g_hookBuf; }
void hookFree(void *, int) { g_hookFrees++; }

TEST_F(MemTrack, HooksReplaceTheCore)
{
	// C++ allocations go through the tracked allocator, so while the hooks are in, any string or
	// test message would be given g_hookBuf. The checks therefore wait until the hooks are
	// removed.
	memTrackSetHooks(hookMalloc, nullptr, nullptr, hookFree);
	void *p = memTrackMalloc(10, 1, __FILE__, __LINE__);
	memTrackFree(p, 1);
	memTrackSetHooks(nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(p, g_hookBuf);
	EXPECT_EQ(g_hookFrees, 1);
	EXPECT_TRUE(heap.requests.empty());
}

// Out of memory -------------------------------------------------------------

int g_oomCallbacks;
// Runs once for each failed attempt, so its count must equal the number of reports.
void countOom() { g_oomCallbacks++; }

TEST_F(MemTrack, OutOfMemoryReportsEachFailedAttemptThenRetries)
{
	const size_t big = 3u << 20;
	HkAssertRecorder rec;
	g_oomCallbacks = 0;
	MemTrackOutOfMemoryCallback prev = memTrackSetOutOfMemoryCallback(countOom);
	// Three attempts fail and the fourth succeeds. The caller sees only a valid block, with three
	// reports and three callbacks behind it.
	heap.failAllocs = 3;
	int line = __LINE__ + 1;
	void *p = memTrackMalloc(big, 1, __FILE__, line);
	ASSERT_NE(p, nullptr);
	expectValid(p, big, 0);
	EXPECT_EQ(heap.failed, 3);
	ASSERT_EQ(rec.count(), 3);
	for (int i = 0; i < 3; i++) {
		EXPECT_STREQ(rec.at(i).expr, "0");
		EXPECT_EQ(rec.at(i).msg, oomText(line, big));
		EXPECT_EQ(rec.at(i).line, line);
	}
	EXPECT_EQ(g_oomCallbacks, 3);
	EXPECT_FALSE(memTrackIsCrashMode());
	memTrackFree(p, 1);

	// calloc reports count x size.
	rec.clear();
	heap.failAllocs = 1;
	line = __LINE__ + 1;
	uint8_t *c = (uint8_t *)memTrackCalloc(3, 1u << 20, 1, __FILE__, line);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.at(0).msg, oomText(line, 3u << 20));
	EXPECT_EQ(c[12345], 0);
	memTrackFree(c, 1);

	// A break answer still retries.
	rec.clear();
	rec.setAnswer(0);
	heap.failAllocs = 1;
	void *a = memTrackAlignedMalloc(big, 64, __FILE__, __LINE__);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	EXPECT_EQ((uintptr_t)a % 64, 0u);
	memTrackFree(a, 1);
	rec.setAnswer(1);

	// The single-attempt cores report nothing.
	rec.clear();
	// One failure for each of the two calls. If the first call retried, it would use up both and
	// the second would return a block.
	heap.failAllocs = 2;
	EXPECT_EQ(memTrackAllocInternal(big, 1, 0, __FILE__, __LINE__), nullptr);
	EXPECT_EQ(memTrackCallocInternal(1, big, 1, 1, __FILE__, __LINE__), nullptr);
	EXPECT_EQ(rec.count(), 0);
	memTrackSetOutOfMemoryCallback(prev);
}

TEST_F(MemTrack, ReallocFailureQuietKeepsBlockLoudRetries)
{
	HkAssertRecorder rec;
	fill_on_free = 0; // the release copy is written and must be undone
	clear_guardbands = 1;
	int lineA = __LINE__ + 1;
	void *p = memTrackMalloc(100, 1, __FILE__, lineA);
	fillPattern(p, 100, 6);
	heap.failAllocs = 1;
	int lineB = __LINE__ + 1;
	// In the quiet form a failure returns null at once. The block must then look untouched, with
	// tags, size and data restored, apart from the new booking.
	EXPECT_EQ(memTrackReallocEx(p, 2u << 20, 1, 1, __FILE__, lineB), nullptr);
	EXPECT_EQ(rec.count(), 0);
	expectValid(p, 100, 0);
	EXPECT_TRUE(hasPattern(p, 100, 6));
	EXPECT_EQ(siteOf(p), memTrackGetSiteIndex(__FILE__, lineB)); // booked to the caller

	// The loud form reports both failures and succeeds on the third attempt, still starting from
	// intact data.
	heap.failAllocs = 2;
	void *q = memTrackRealloc(p, 2u << 20, 1, __FILE__, __LINE__);
	EXPECT_EQ(rec.count(), 2);
	expectValid(q, 2u << 20, 0);
	EXPECT_TRUE(hasPattern(q, 100, 6));
	memTrackFree(q, 1);
}

TEST_F(MemTrack, QuietReallocInCrashModeKeepsTheOldBlockIntact)
{
	HkAssertRecorder rec;
	clear_guardbands = 1;
	void *p = memTrackMalloc(40, 1, __FILE__, __LINE__);
	fillPattern(p, 40, 8);
	memTrackSetCrashMode(1);
	heap.failAllocs = -1;
	// 32 MiB as the limit and 40 MiB as the request, so this one fails while smaller ones pass.
	heap.failFrom = 32u << 20; // beyond any emergency region of this test program
	EXPECT_EQ(memTrackReallocEx(p, 40u << 20, 1, 1, __FILE__, __LINE__), nullptr);
	heap.failAllocs = 0;
	// Left before the free, because in crash mode a block from before it is only marked and never
	// released.
	memTrackSetCrashMode(0);
	expectValid(p, 40, 0); // no 0xDA mark: the block did not move
	EXPECT_TRUE(hasPattern(p, 40, 8));
	memTrackFree(p, 1);
	EXPECT_EQ(rec.count(), 0);
}

// Runs in a child: the reserved region stays for the rest of the process and
// would take the failed allocations of the other cases.
TEST_F(MemTrack, EmergencyRegionTakesBlocksWhenTheHeapIsEmpty)
{
	// The parent only starts this same test in a child process and checks for exit code 0; the
	// rest runs in the child.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("MemTrack.EmergencyRegionTakesBlocksWhenTheHeapIsEmpty"), 0u);
		return;
	}
	HkAssertRecorder rec;
	memTrackReserveEmergencyRegion(8u << 20);
	ASSERT_FALSE(memTrackEmergencyInUse());
	heap.failAllocs = -1;
	heap.failFrom = 1u << 20;
	uint8_t *p = (uint8_t *)memTrackAllocInternal(2u << 20, 1, 0, __FILE__, __LINE__);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(memTrackEmergencyInUse());
	expectValid(p, 2u << 20, 0);
	fillPattern(p, 4096, 2);
	// The region holds 8 MiB and 2 are in use, yet a second 2 MiB block is refused: it serves a
	// single block at a time.
	EXPECT_EQ(memTrackAllocInternal(2u << 20, 1, 0, __FILE__, __LINE__), nullptr); // one block only
	// If this call took effect, the growth to 6 MiB below could not stay in place.
	memTrackReserveEmergencyRegion(1u << 20); // ignored while in use

	// Grows in place inside the region.
	uint8_t *q = (uint8_t *)memTrackRealloc(p, 6u << 20, 1, __FILE__, __LINE__);
	EXPECT_EQ(q, p);
	EXPECT_TRUE(hasPattern(q, 4096, 2));
	expectValid(q, 6u << 20, 0);
	// Beyond the region: moves to the heap once it has memory again.
	heap.failAllocs = 0;
	uint8_t *r = (uint8_t *)memTrackRealloc(q, 12u << 20, 1, __FILE__, __LINE__);
	EXPECT_NE(r, q);
	EXPECT_FALSE(memTrackEmergencyInUse());
	EXPECT_TRUE(hasPattern(r, 4096, 2));
	expectValid(r, 12u << 20, 0);

	// A heap block whose reallocation fails moves into the region.
	heap.failAllocs = 1;
	// The one heap attempt fails, and 7 MiB fit into the 8 MiB region, so the data moves there
	// without a report.
	uint8_t *s = (uint8_t *)memTrackRealloc(r, 7u << 20, 1, __FILE__, __LINE__);
	EXPECT_TRUE(memTrackEmergencyInUse());
	EXPECT_TRUE(hasPattern(s, 4096, 2));
	expectValid(s, 7u << 20, 0);
	memTrackFree(s, 1);
	EXPECT_FALSE(memTrackEmergencyInUse());
	EXPECT_EQ(rec.count(), 0);
}

int g_nestedDepth;
void nestedOom()
{
	// Each report runs this callback, whose own allocation fails and causes the next nested
	// report. The limit of 10 ends the recursion if no exception is raised.
	if (g_nestedDepth++ < 10)
		memTrackMalloc(64u << 20, 1, __FILE__, __LINE__);
}

TEST_F(MemTrack, FifthNestedReportRaisesTheException)
{
	// The handler's switch-off lasts for the process: in a child.
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("MemTrack.FifthNestedReportRaisesTheException"), 0u);
		return;
	}
	HkAssertRecorder rec;
	heap.failAllocs = -1;
	g_nestedDepth = 0;
	MemTrackOutOfMemoryCallback prev = memTrackSetOutOfMemoryCallback(nestedOom);
	g_exceptionCode = 0;
	__TRY
	{
		memTrackMalloc(64u << 20, 1, __FILE__, __LINE__); // beyond the emergency region
	}
	__EXCEPT(recordException)
	{
	}
	__ENDTRY
	DWORD code = g_exceptionCode;
	memTrackSetOutOfMemoryCallback(prev);
	// The exception leaves the nested reports without their normal return, so the state is reset
	// before the allocator is used again.
	memTrackTestResetCrashState();
	heap.failAllocs = 0;
	EXPECT_EQ(code, 0xECE00001u);
	EXPECT_EQ(g_nestedDepth, 4); // four callbacks ran; the fifth report raised
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	// Before raising, the allocator switched the crash handler off: it passes
	// every exception on without a report.
	EXPECT_EQ(superassertHandleException(0xC0000005u, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(rec.count(), 0);
	superassertSetInProgress(0);
	EXPECT_FALSE(memTrackIsCrashMode());
	void *p = memTrackMalloc(10, 1, __FILE__, __LINE__);
	expectValid(p, 10, 0);
	memTrackFree(p, 1);
}

TEST_F(MemTrack, OverflowingSizesAreRefused)
{
	HkAssertRecorder rec;
	void *keep = memTrackMalloc(8, 1, __FILE__, __LINE__);
	// The sizes sit at the edge of 32-bit arithmetic: 0xFFFFFFF8 + 8 + 2 wraps to 2, and 0x10000 x
	// 0x10001 wraps to 65536. Without a check, a tiny block would be handed out for a huge
	// request. The made-up source lines give every call a site of its own.
	struct Case {
		const char *what;
		void *(*call)(void *);
		int line;
	} cases[] = {
		{"malloc", [](void *) { return memTrackMalloc(0xFFFFFFF8u, 1, __FILE__, 5001); }, 5001},
		{"malloc core", [](void *) { return memTrackAllocInternal(0xFFFFFFFFu, 1, 0, __FILE__, 5002); }, 5002},
		{"calloc", [](void *) { return memTrackCalloc(0x10000, 0x10001, 1, __FILE__, 5003); }, 5003},
		{"calloc core", [](void *) { return memTrackCallocInternal(0x80000000u, 2, 1, 0, __FILE__, 5004); }, 5004},
		{"aligned", [](void *) { return memTrackAlignedMalloc(0xFFFFFFF0u, 128, __FILE__, 5005); }, 5005},
		{"realloc", [](void *k) { return memTrackRealloc(k, 0xFFFFFFF5u, 1, __FILE__, 5006); }, 5006},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		rec.clear();
		EXPECT_EQ(c.call(keep), nullptr);
		EXPECT_EQ(rec.errors(), 1);
		// The refusal is an error report, not an assert, and there is no retry, as waiting for
		// memory cannot help.
		EXPECT_EQ(rec.asserts(), 0);
		EXPECT_NE(strstr(rec.last().msg, "cannot allocate"), nullptr);
		EXPECT_EQ(liveCount(memTrackGetSiteIndex(__FILE__, c.line)), 0); // no block, however small
	}
	// The refused reallocation was given this block and must leave it whole.
	expectValid(keep, 8, 0);
	memTrackFree(keep, 1);
}

// Settings and small decisions -------------------------------------------------

TEST(MemTrackSettings, ResolveFillOnFree)
{
	// Value 2 means decide from the other inputs: it gives 1 for all zeroes, and 0 for a builder,
	// type 61 or production. Other values pass through, so 5 stays 5.
	struct Case {
		int value, builder, type, production, want;
	} cases[] = {
		{2, 0, 0, 0, 1}, {2, 0, 0, 1, 0}, {2, 1, 0, 0, 0}, {2, 0, 61, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 61, 1, 1},
		{5, 0, 0, 1, 5},
	};
	for (const Case &c : cases)
		EXPECT_EQ(memTrackResolveFillOnFreeFrom(c.value, c.builder, c.type, c.production), c.want)
			<< c.value << c.builder << c.type << c.production;
	// These are the defaults of the running program, so the check relies on the MemTrack fixture
	// having restored the switches after its tests.
	EXPECT_EQ(fill_on_alloc, 0);
	EXPECT_EQ(clear_guardbands, 1);
	EXPECT_EQ(allow_free_callback, 0);
	EXPECT_EQ(workaround_cor15550, -1);
}

TEST(MemTrackSettings, ZoneNamesAndLowFragmentation)
{
	// The first argument picks the operation word, the second the size class. Ranges include the
	// lower bound and exclude the upper: 3 is in [1,4), 4 in [4,8). 1044480 is 1020 x 1024, the
	// start of the next class.
	EXPECT_STREQ(memTrackSizeClassZoneName(0, 0), "malloc [1,4)");
	EXPECT_STREQ(memTrackSizeClassZoneName(0, 3), "malloc [1,4)");
	EXPECT_STREQ(memTrackSizeClassZoneName(1, 4), "calloc [4,8)");
	EXPECT_STREQ(memTrackSizeClassZoneName(2, 20439), "realloc [16K,20440)");
	EXPECT_STREQ(memTrackSizeClassZoneName(3, 20440), "free [20440,32K)");
	EXPECT_STREQ(memTrackSizeClassZoneName(0, 1044479), "malloc [512K,1020K)");
	EXPECT_STREQ(memTrackSizeClassZoneName(0, 1044480), "malloc [1020K,2M)");
	EXPECT_STREQ(memTrackSizeClassZoneName(0, 67108864), "malloc>64M");
	EXPECT_TRUE(memTrackWantLowFragmentation(1, "x.exe", "C:\\GameClient.exe"));
	// The client and server programs are off by default, matched without regard to case. A first
	// argument of 1 or "-enableLFH 1" turns the setting on, and any other program has it on.
	EXPECT_FALSE(memTrackWantLowFragmentation(0, "x.exe", "C:\\bin\\gameclient.EXE"));
	EXPECT_TRUE(memTrackWantLowFragmentation(0, "x.exe -EnableLFH 1", "C:\\GameServerFD.exe"));
	EXPECT_FALSE(memTrackWantLowFragmentation(0, "x.exe -enableLFH 0", "C:\\GameServer.exe"));
	EXPECT_TRUE(memTrackWantLowFragmentation(0, "x.exe", "C:\\tool.exe"));
}

// Memory utilities --------------------------------------------------------------

bool faults(volatile uint8_t *p)
{
	// Volatile, because it is set in the exception handler and read after it; otherwise the
	// compiler could assume it is still false.
	volatile bool hit = false;
	__TRY
	{
		uint8_t v = *p;
		(void)v;
	}
	__EXCEPT_ALL
	{
		hit = true;
	}
	__ENDTRY
	return hit;
}

TEST(MemTrackUtilities, GuardedAllocations)
{
	MemTrackGuardedHeader h = {};
	uint8_t *p = (uint8_t *)memTrackGuardedAlloc(&h, 4096, 1, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((uintptr_t)p % 4096, 0u);
	EXPECT_EQ(h.data, p);
	// The data page lies between two inaccessible pages, so touching one byte before or after it
	// faults at once.
	EXPECT_EQ(h.front_guard, p - 4096);
	EXPECT_EQ(h.front_guard_size, 4096u);
	EXPECT_EQ(h.back_guard, p + 4096);
	EXPECT_EQ(h.back_guard_size, 4096u);
	EXPECT_EQ(p[0], 0);
	p[4095] = 1;
	EXPECT_TRUE(faults(p - 1));
	EXPECT_TRUE(faults(p + 4096));
	EXPECT_FALSE(faults(p + 4095));

	HkAssertRecorder rec;
	// The header still describes a live allocation. Overwriting it would lose that memory, so the
	// call asserts and returns null.
	EXPECT_EQ(memTrackGuardedAlloc(&h, 10, 0, 1), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).expr, "!gam_header->malloc_result");

	memTrackGuardedFree(&h);
	const uint32_t *w = (const uint32_t *)&h;
	// A cleared header is what allows the next allocation to reuse it.
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(w[i], 0u);

	uint8_t *q = (uint8_t *)memTrackGuardedAlloc(&h, 10, 0, 1);
	EXPECT_EQ(h.front_guard_size, 0u);
	// Ten bytes still take a whole page. The guard starts at 4096, so an access between byte 10
	// and the end of the page does not fault.
	EXPECT_EQ(h.back_guard, q + 4096);
	EXPECT_TRUE(faults(q + 4096));
	EXPECT_FALSE(faults(q + 4000));
	memTrackGuardedFree(&h);
	static_assert(sizeof(MemTrackGuardedHeader) == 24, "six words");
}

TEST(MemTrackUtilities, DupAndTimedHeapCalls)
{
	const char text[] = "hearth";
	// sizeof counts the terminator, so 7 bytes are copied and the result is a complete string.
	char *d = (char *)memTrackDup(sizeof(text), text, __FILE__, __LINE__);
	EXPECT_STREQ(d, text);
	expectValid(d, sizeof(text), 0);
	memTrackFree(d, 1);
	void *heap = HeapCreate_timed(0, 0, 0);
	void *p = HeapAlloc_timed(heap, HEAP_ZERO_MEMORY, 10);
	p = HeapReAlloc_timed(heap, 0, p, 100);
	EXPECT_TRUE(HeapFree_timed(heap, 0, p));
	EXPECT_TRUE(HeapDestroy_timed(heap));
	void *c = crtCalloc(4, 4);
	c = crtRealloc(c, 64);
	crtFree(c);
}

} // namespace
