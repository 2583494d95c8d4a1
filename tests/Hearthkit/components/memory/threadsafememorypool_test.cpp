// ThreadSafeMemoryPool: node order, size rule, registry names, refusals,
// compaction outcomes with the grace period, and a multi-thread stress run
// that passes nodes through the lock-free queue.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <set>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "memtrack.h"
#include "threadsafememorypool.h"
#include "threadsafequeue.h"

namespace {

// Drives a fixed-size node allocator and compares its counters, addresses and sentinels with
// numbers worked out by hand. The single-thread tests follow nodes from a fresh chunk through
// free, reuse and growth, then misuse, then compaction, where whole chunks leave the pool. The
// last test shares one pool and one queue between producers, consumers and a compactor, then
// checks from the consumers' private logs that each value arrived once. Pools are registered by
// name and found again by address, so they outlive the test that sets them up.
struct TSMPTest : testing::Test
{
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(TSMPTest, FreshChunkOrderAndCalloc)
{
	static ThreadSafeMemoryPool pool;
	// The 20 bytes asked for round up to 24, the next multiple of 8, so a chunk of 8 nodes spans
	// 192 bytes.
	tsmpInit_dbg(&pool, 8, 20, 0, "tsmpOrder", __FILE__, __LINE__);
	EXPECT_EQ(pool.structSize, 24u);
	EXPECT_EQ(pool.budgetLine, __LINE__ - 2);
	std::vector<char *> got;
	for (int i = 0; i < 8; i++)
		got.push_back((char *)tsmpAlloc(&pool));
	ASSERT_EQ(eaSize(&pool.chunks), 1);
	char *start = (char *)pool.chunks[0];
	EXPECT_EQ((uintptr_t)start % 16, 0u);
	// A fresh chunk is handed out from its high end: got[0] is start + 168 and got[7] is start
	// itself.
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(got[i], start + (7 - i) * 24) << i; // node 0 handed out last
	for (char *g : got) {
		EXPECT_EQ(((TSMPHeader *)g)->sentinel, 0u);
		EXPECT_EQ((uintptr_t)g & 7, 0u);
	}
	EXPECT_EQ(pool.allocationCount, 8);
	EXPECT_EQ(pool.totalStructCount, 8u);
	EXPECT_EQ(tsmpFree(&pool, got[0]), 7);
	EXPECT_EQ(((TSMPHeader *)got[0])->sentinel, 0xfcfcfcfcu);
	// The node just freed is the only free one, so it comes back; clearing covers all 24 bytes,
	// header words included.
	uint8_t *z = (uint8_t *)tsmpCalloc(&pool);
	EXPECT_EQ((char *)z, got[0]);
	for (int i = 0; i < 24; i++)
		ASSERT_EQ(z[i], 0) << i;
	// A ninth node grows by a whole chunk.
	void *more = tsmpAlloc(&pool);
	EXPECT_EQ(eaSize(&pool.chunks), 2);
	EXPECT_EQ(pool.totalStructCount, 16u);
	std::vector<void *> live;
	// The callback captures nothing, so the vector travels through the user argument. Nine visits
	// mean that the seven free nodes of the second chunk are skipped.
	tsmpForEachAllocated(&pool, [](ThreadSafeMemoryPool *, void *n, void *u) { ((std::vector<void *> *)u)->push_back(n); }, &live);
	EXPECT_EQ(live.size(), 9u);
	EXPECT_EQ(live[0], (char *)pool.chunks[1] + 7 * 24); // last chunk first
	tsmpFixup(&pool, 9);
	EXPECT_EQ(pool.TotalBytes, 16u * 24);
	EXPECT_EQ(pool.UsedBytes, 9u * 24);
	EXPECT_EQ(pool.FreeBytes, 7u * 24);
	tsmpFree(&pool, more);
	for (char *g : got)
		tsmpFree(&pool, g);
	EXPECT_EQ(pool.allocationCount, 0);
}

TEST_F(TSMPTest, SizeRuleAndAlignmentRefusals)
{
	// The node size is the request rounded up to a multiple of the alignment, or of 8 when the
	// alignment is 0: 9 becomes 16, 24 at alignment 16 becomes 32, and 100 at alignment 64 becomes
	// 128.
	struct { uint32_t size; int align; uint32_t node; } rows[] = {
		{ 1, 0, 8 }, { 8, 0, 8 }, { 9, 0, 16 }, { 24, 16, 32 }, { 24, 8, 24 }, { 100, 64, 128 },
	};
	for (auto &r : rows) {
		ThreadSafeMemoryPool *p = (ThreadSafeMemoryPool *)memTrackAlignedCalloc(64, 64, __FILE__, __LINE__);
		tsmpInit(p, 4, r.size, r.align, "tsmpSize", __FILE__);
		EXPECT_EQ(p->structSize, r.node) << r.size << "/" << r.align;
		EXPECT_EQ(p->Alignment, r.align);
		EXPECT_EQ(p->budgetLine, 100005);
		void *n = tsmpAlloc(p);
		EXPECT_EQ((uintptr_t)n % (r.align ? r.align : 8), 0u);
		tsmpFree(p, n);
	}
	// 12 is large enough but no power of two, and 4 is a power of two below 8, so each value
	// breaks one half of the condition.
	for (int bad : { 12, 4 }) {
		HkAssertRecorder rec;
		static ThreadSafeMemoryPool p[2];
		tsmpInit(&p[bad == 4], 4, 24, bad, "tsmpBadAlign", __FILE__);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "isPower2(iAlignment) && iAlignment >= 8");
		EXPECT_STREQ(rec.last().msg, "Alignment for TSMP must be power of 2 >= 8");
		EXPECT_EQ(p[bad == 4].structSize % 8, 0u);
	}
	static ThreadSafeMemoryPool byBytes;
	// The byte budget is divided by the rounded node size, not by the 20 requested: 1000 / 24 is
	// 41.7, so 42 nodes, where 20 would have given 50.
	tsmpInitByBytes(&byBytes, 1000, 20, 0, "tsmpByBytes", __FILE__);
	EXPECT_EQ(byBytes.structsPerBlock, 42u); // ceil(1000 / 24)
}

TEST_F(TSMPTest, RegistryNamesAndRepeatedInit)
{
	static ThreadSafeMemoryPool a, b, c;
	// The first pool keeps the bare name; each later one with the same name gets a suffix counted
	// from 0, so the third pool ends in _1.
	tsmpInit(&a, 4, 16, 0, "tsmpSameName", __FILE__);
	tsmpInit(&b, 4, 16, 0, "tsmpSameName", __FILE__);
	tsmpInit(&c, 4, 16, 0, "tsmpSameName", __FILE__);
	EXPECT_EQ(tsmpFindByName("tsmpSameName"), &a);
	EXPECT_EQ(tsmpFindByName("tsmpSameName_0"), &b);
	EXPECT_EQ(tsmpFindByName("tsmpSameName_1"), &c);
	EXPECT_EQ(tsmpFindByName("tsmpSameName_2"), nullptr);
	// A second init of the same pool changes neither size, count nor name, and adds no registry
	// entry for the new name.
	tsmpInit(&a, 99, 200, 0, "tsmpOther", __FILE__);
	EXPECT_EQ(a.structSize, 16u);
	EXPECT_EQ(a.structsPerBlock, 4u);
	EXPECT_STREQ(a.Name, "tsmpSameName");
	EXPECT_EQ(tsmpFindByName("tsmpOther"), nullptr);
	EXPECT_EQ(tsmpChunkBlockType(), 10);
}

TEST_F(TSMPTest, DoubleFreeAndWriteAfterFree)
{
	static ThreadSafeMemoryPool pool;
	tsmpInit(&pool, 4, 16, 0, "tsmpRefuse", __FILE__);
	char *a = (char *)tsmpAlloc(&pool);
	char *b = (char *)tsmpAlloc(&pool);
	tsmpFree(&pool, a);
	HkAssertRecorder rec;
	// The refused free returns the unchanged count: b is still live, so the answer is 1 and not 0.
	EXPECT_EQ(tsmpFree(&pool, a), 1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "((TSMPHeader*)data)->sentinel != 0xFCFCFCFC");
	EXPECT_STREQ(rec.last().msg, "Freeing memory which has already been freed");
	EXPECT_EQ(pool.allocationCount, 1);
	// The node entered the list once: two allocations give two nodes.
	char *x = (char *)tsmpAlloc(&pool);
	char *y = (char *)tsmpAlloc(&pool);
	// Had the second free linked the node again, both allocations could have returned it.
	EXPECT_NE(x, y);
	EXPECT_EQ(rec.asserts(), 1);
	tsmpFree(&pool, x);
	((TSMPHeader *)x)->sentinel = 0x12345678; // modified after free
	// Damage to a free node comes to light when it is handed out again. The assert reports it, and
	// the allocation still succeeds with that same node.
	char *z = (char *)tsmpAlloc(&pool);
	EXPECT_EQ(z, x);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "((TSMPHeader*)data)->sentinel == 0xFCFCFCFC");
	EXPECT_STREQ(rec.last().msg, "Memory was modified after it was freed");
	tsmpFree(&pool, z);
	tsmpFree(&pool, y);
	tsmpFree(&pool, b);
}

TEST_F(TSMPTest, CompactionOutcomes)
{
	static ThreadSafeMemoryPool pool;
	tsmpInit(&pool, 4, 16, 0, "tsmpCompact", __FILE__);
	// One chunk: nothing.
	void *n0 = tsmpAlloc(&pool);
	tsmpFree(&pool, n0);
	tsmpCompact(&pool);
	EXPECT_EQ(eaSize(&pool.chunks), 1);
	EXPECT_EQ(pool.totalStructCount, 4u);

	// Three chunks, no free node: nothing.
	std::vector<void *> v;
	for (int i = 0; i < 12; i++)
		v.push_back(tsmpAlloc(&pool));
	ASSERT_EQ(eaSize(&pool.chunks), 3);
	tsmpCompact(&pool);
	EXPECT_EQ(eaSize(&pool.chunks), 3);
	EXPECT_EQ(pool.totalStructCount, 12u);

	// Free one whole chunk and one node of another: that chunk goes.
	std::vector<void *> chunks(pool.chunks, pool.chunks + 3);
	std::sort(chunks.begin(), chunks.end());
	char *mid = (char *)chunks[1];
	int retiredBefore = tsmpRetiredChunkCount();
	// A chunk is 4 nodes of 16 bytes, hence the 64. Only addresses are compared, so this also
	// works on nodes whose chunk has been retired.
	auto inMid = [&](void *n) { return (char *)n >= mid && (char *)n < mid + 64; };
	void *other = nullptr;
	for (void *n : v) {
		if (inMid(n))
			tsmpFree(&pool, n);
		else if (!other)
			other = n;
	}
	tsmpFree(&pool, other);
	// Five nodes are free. Four fill the middle chunk, which can go; the fifth shares its chunk
	// with three live nodes, so that chunk stays. The total falls from 12 to 8.
	tsmpCompact(&pool);
	EXPECT_EQ(eaSize(&pool.chunks), 2);
	EXPECT_EQ(eaFind(&pool.chunks, (void *)mid), -1);
	EXPECT_EQ(pool.totalStructCount, 8u);
	EXPECT_EQ(tsmpRetiredChunkCount(), retiredBefore + 1); // kept mapped for now
	EXPECT_FALSE(pool.Flags & TSMP_COMPACTING);

	// Every chunk wholly free: exactly one survives, the last in address order.
	for (void *n : v)
		if (!inMid(n) && n != other)
			tsmpFree(&pool, n);
	// The loop skips the five nodes already freed, since freeing one twice would assert, and
	// returns the remaining seven.
	EXPECT_EQ(pool.allocationCount, 0);
	void *hi = std::max(pool.chunks[0], pool.chunks[1]);
	tsmpCompact(&pool);
	ASSERT_EQ(eaSize(&pool.chunks), 1);
	EXPECT_EQ(pool.chunks[0], hi);
	EXPECT_EQ(pool.totalStructCount, 4u);
	// The survivor's nodes are all back on the list.
	std::set<void *> four;
	for (int i = 0; i < 4; i++)
		four.insert(tsmpAlloc(&pool));
	EXPECT_EQ(four.size(), 4u);
	EXPECT_EQ(eaSize(&pool.chunks), 1);
	for (void *n : four) {
		EXPECT_GE((char *)n, (char *)hi);
		tsmpFree(&pool, n);
	}
	tsmpFreeRetiredChunks(1);
	EXPECT_EQ(tsmpRetiredChunkCount(), 0);

	// A pool that records no chunks is never compacted.
	static ThreadSafeMemoryPool bare;
	// The flag is set before init, so it already holds when the first chunk is made. Three nodes
	// from chunks of two take two chunks, which gives the count of 4.
	tsmpSetNoInternalEArrays(&bare, 1);
	tsmpInit(&bare, 2, 16, 0, "tsmpBare", __FILE__);
	void *b1 = tsmpAlloc(&bare), *b2 = tsmpAlloc(&bare), *b3 = tsmpAlloc(&bare);
	EXPECT_EQ(bare.chunks, nullptr);
	EXPECT_EQ(bare.totalStructCount, 4u);
	tsmpFree(&bare, b1);
	tsmpFree(&bare, b2);
	tsmpFree(&bare, b3);
	tsmpCompact(&bare);
	EXPECT_EQ(bare.totalStructCount, 4u);
}

// ---------------------------------------------------------------------------
// Stress: producers take nodes from a pool, write (producer, sequence) and
// pass them through the queue; consumers check and free them, while a
// compactor keeps compacting the pool.

struct StressNode {
	uint32_t link;   // list word
	uint32_t sentinel;
	// The producer writes only these last two fields and leaves the first 8 bytes to the pool,
	// which keeps its link and sentinel there.
	uint32_t producer;
	uint32_t seq;
};

constexpr int kProducers = 4;
constexpr int kConsumers = 4;
constexpr uint32_t kPerProducer = 250000; // a million values in all

struct StressShared {
	ThreadSafeMemoryPool pool;
	XLFQueue *queue;
	volatile LONG producersLeft;
	volatile LONG stopCompactor;
	volatile LONG fullCount;
};

struct StressArgs {
	StressShared *shared;
	int index;
	std::vector<uint64_t> *seen; // consumer: (producer << 32) | seq, in order taken
};

DWORD WINAPI stressProducer(void *p)
{
	StressArgs *a = (StressArgs *)p;
	for (uint32_t i = 0; i < kPerProducer; i++) {
		StressNode *n = (StressNode *)tsmpAlloc(&a->shared->pool);
		n->producer = (uint32_t)a->index;
		n->seq = i;
		// A full queue is retried, so no sequence number is dropped; Sleep(0) gives up the time
		// slice to let a consumer make room.
		while (XLFQueueAdd(a->shared->queue, n) == XLFQUEUE_FULL) {
			InterlockedIncrement(&a->shared->fullCount);
			Sleep(0);
		}
	}
	InterlockedDecrement(&a->shared->producersLeft);
	return 0;
}

DWORD WINAPI stressConsumer(void *p)
{
	StressArgs *a = (StressArgs *)p;
	for (;;) {
		void *v = nullptr;
		if (XLFQueueRemove(a->shared->queue, &v) == XLFQUEUE_OK) {
			StressNode *n = (StressNode *)v;
			// The fields are read before the free, because afterwards another thread may take and
			// overwrite the node.
			a->seen->push_back(((uint64_t)n->producer << 32) | n->seq);
			tsmpFree(&a->shared->pool, n);
		} else if (a->shared->producersLeft == 0 && XLFQueueIsEmpty(a->shared->queue)) {
			// The producer count is tested before the queue. Once it is 0 nothing more can be
			// added, so an empty queue means the end; in the opposite order a last value could
			// slip in between the two tests and be left behind.
			return 0;
		} else {
			Sleep(0);
		}
	}
}

DWORD WINAPI stressCompactor(void *p)
{
	StressShared *s = (StressShared *)p;
	while (!s->stopCompactor) {
		tsmpCompact(&s->pool);
		Sleep(1);
	}
	return 0;
}

TEST_F(TSMPTest, StressQueueAndPoolManyThreads)
{
	static StressShared s;
	tsmpInit(&s.pool, 64, sizeof(StressNode), 0, "tsmpStress", __FILE__);
	XLFQueueCreationInfo info = { 0, 256, nullptr, nullptr };
	XLFQueueCreate(&info, &s.queue);
	ASSERT_NE(s.queue, nullptr);
	// Consumers start first, and with the count still 0 one could find the queue empty and quit at
	// once.
	s.producersLeft = kProducers;

	std::vector<uint64_t> seen[kConsumers];
	for (auto &v : seen)
		v.reserve(kPerProducer * kProducers);
	StressArgs args[kProducers + kConsumers];
	HANDLE threads[kProducers + kConsumers];
	for (int i = 0; i < kConsumers; i++) {
		args[i] = { &s, i, &seen[i] };
		threads[i] = CreateThread(nullptr, 0, stressConsumer, &args[i], 0, nullptr);
	}
	for (int i = 0; i < kProducers; i++) {
		args[kConsumers + i] = { &s, i, nullptr };
		threads[kConsumers + i] = CreateThread(nullptr, 0, stressProducer, &args[kConsumers + i], 0, nullptr);
	}
	HANDLE compactor = CreateThread(nullptr, 0, stressCompactor, &s, 0, nullptr);
	for (HANDLE h : threads)
		ASSERT_NE(h, nullptr);
	// A generous bound so that a lost value cannot hang the run.
	DWORD w = WaitForMultipleObjects(kProducers + kConsumers, threads, TRUE, 300000);
	s.stopCompactor = 1;
	WaitForSingleObject(compactor, 60000);
	ASSERT_EQ(w, WAIT_OBJECT_0) << "threads did not finish";
	for (HANDLE h : threads)
		CloseHandle(h);
	CloseHandle(compactor);

	// Nothing lost or duplicated; each consumer saw every producer in order.
	std::vector<uint8_t> got((size_t)kProducers * kPerProducer, 0);
	size_t total = 0;
	for (int c = 0; c < kConsumers; c++) {
		uint32_t last[kProducers];
		for (auto &l : last)
			l = 0xFFFFFFFFu;
		for (uint64_t v : seen[c]) {
			uint32_t prod = (uint32_t)(v >> 32), seq = (uint32_t)v;
			ASSERT_LT(prod, (uint32_t)kProducers);
			ASSERT_LT(seq, kPerProducer);
			// Numbers may skip, because other consumers take the ones between, but they must rise:
			// 5, 9, 12 passes and 9, 5 fails.
			ASSERT_TRUE(last[prod] == 0xFFFFFFFFu || seq > last[prod]) << "order broken for producer " << prod;
			last[prod] = seq;
			ASSERT_EQ(got[(size_t)prod * kPerProducer + seq]++, 0) << "duplicate " << prod << ":" << seq;
		}
		total += seen[c].size();
	}
	// With duplicates ruled out above, a full total means that no value was lost.
	EXPECT_EQ(total, (size_t)kProducers * kPerProducer);
	EXPECT_EQ(s.pool.allocationCount, 0);
	EXPECT_TRUE(XLFQueueIsEmpty(s.queue));
	XLFQueueDestroy(s.queue);
}

} // namespace
