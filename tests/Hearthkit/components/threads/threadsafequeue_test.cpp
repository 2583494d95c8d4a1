// XLFQueue: result codes, capacity N - 1, order, size across the wrap,
// caller allocation routines, and a multi-producer multi-consumer run.
#include <windows.h>
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "threadsafequeue.h"

namespace {

XLFQueue *makeQueue(uint32_t n)
{
	XLFQueueCreationInfo info = { 0, n, nullptr, nullptr };
	XLFQueue *q = nullptr;
	EXPECT_EQ(XLFQueueCreate(&info, &q), 0);
	return q;
}

void *V(uintptr_t v) { return (void *)v; }

TEST(XLFQueue, CodesOrderAndCapacity)
{
	EXPECT_EQ((uint32_t)XLFQUEUE_FULL, 0x80310001u);
	EXPECT_EQ((uint32_t)XLFQUEUE_EMPTY, 0x80310002u);
	XLFQueue *q = makeQueue(4);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->maximumLength, 4u);
	EXPECT_TRUE(XLFQueueIsEmpty(q));
	void *out = V(0x99);
	EXPECT_EQ((uint32_t)XLFQueueRemove(q, &out), 0x80310002u);
	EXPECT_EQ(out, V(0x99)); // untouched
	for (uintptr_t i = 1; i <= 3; i++)
		EXPECT_EQ(XLFQueueAdd(q, V(i)), 0);
	EXPECT_EQ((uint32_t)XLFQueueAdd(q, V(4)), 0x80310001u);
	uint32_t n = 0;
	EXPECT_EQ(XLFQueueGetSize(q, &n), 0);
	EXPECT_EQ(n, 3u);
	EXPECT_FALSE(XLFQueueIsEmpty(q));
	for (uintptr_t i = 1; i <= 3; i++) {
		ASSERT_EQ(XLFQueueRemove(q, &out), 0);
		EXPECT_EQ(out, V(i));
	}
	EXPECT_EQ((uint32_t)XLFQueueRemove(q, &out), 0x80310002u);
	EXPECT_TRUE(XLFQueueIsEmpty(q));
	XLFQueueDestroy(q);
	XLFQueueDestroy(nullptr);
}

TEST(XLFQueue, SizeAfterTheIndicesWrapped)
{
	XLFQueue *q = makeQueue(8);
	void *out;
	uint32_t next = 1, expectOut = 1;
	for (int round = 0; round < 7; round++) {
		for (int i = 0; i < 3; i++)
			ASSERT_EQ(XLFQueueAdd(q, V(next++)), 0);
		for (int i = 0; i < 2; i++) {
			ASSERT_EQ(XLFQueueRemove(q, &out), 0);
			EXPECT_EQ(out, V(expectOut++));
		}
		uint32_t n = 0;
		XLFQueueGetSize(q, &n);
		EXPECT_EQ(n, (uint32_t)(round + 1)) << round;
		if (round == 4)
			break;
	}
	EXPECT_EQ(XLFQueueSlotOf(q, q->writeIndex), 15u % 8);
	EXPECT_EQ(XLFQueueSlotOf(q, q->readIndex), 10u % 8);
	XLFQueueDestroy(q);
}

int gAllocCalls, gFreeCalls;
void *gContextSeen = V(1);
void *testAlloc(void *context, size_t bytes)
{
	gAllocCalls++;
	gContextSeen = context;
	EXPECT_EQ(bytes, 20u + 4 * 8);
	alignas(8) static char block[64];
	return block;
}
void testFree(void *context, void *block)
{
	gFreeCalls++;
	EXPECT_EQ(context, nullptr);
	EXPECT_NE(block, nullptr);
}

TEST(XLFQueue, CallerRoutinesAndRefusedLength)
{
	XLFQueueCreationInfo info = { 0xDEAD, 8, testAlloc, testFree };
	XLFQueue *q = nullptr;
	EXPECT_EQ(XLFQueueCreate(&info, &q), 0);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(gAllocCalls, 1);
	EXPECT_EQ(gContextSeen, nullptr);
	EXPECT_TRUE(XLFQueueIsEmpty(q));
	XLFQueueDestroy(q);
	EXPECT_EQ(gFreeCalls, 1);

	HkAssertRecorder rec;
	XLFQueueCreationInfo bad = { 0, 0, nullptr, nullptr };
	XLFQueue *r = (XLFQueue *)V(1);
	XLFQueueCreate(&bad, &r);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pinfo->maximumLength !=0 && pinfo->maximumLength != (DWORD)-1");
	EXPECT_EQ(r, nullptr);
	XLFQueueCreationInfo null = { 0, 4, [](void *, size_t) -> void * { return nullptr; }, nullptr };
	XLFQueueCreate(&null, &r);
	EXPECT_EQ(r, nullptr);
}

// Several producers and consumers on a small ring (it wraps constantly and
// is often full): nothing lost or duplicated, per-producer order kept.
constexpr int kThreads = 4;
constexpr uint32_t kEach = 250000;

struct Shared {
	XLFQueue *q;
	volatile LONG producing;
	uint32_t each = kEach; // values per producer
};
struct Arg {
	Shared *s;
	uint32_t id;
	std::vector<uint32_t> *seen;
};

DWORD WINAPI producer(void *p)
{
	Arg *a = (Arg *)p;
	for (uint32_t i = 0; i < a->s->each; i++) {
		void *v = V(((uintptr_t)a->id << 24) | (i + 1));
		while (XLFQueueAdd(a->s->q, v) != 0)
			Sleep(0);
	}
	InterlockedDecrement(&a->s->producing);
	return 0;
}

DWORD WINAPI consumer(void *p)
{
	Arg *a = (Arg *)p;
	void *v;
	for (;;) {
		if (XLFQueueRemove(a->s->q, &v) == 0)
			a->seen->push_back((uint32_t)(uintptr_t)v);
		else if (!a->s->producing && XLFQueueIsEmpty(a->s->q))
			return 0;
	}
}

// Runs producers x consumers over a ring of n slots and checks that every
// value arrived once and each producer's values in order.
void runProducersConsumers(int producers, int consumers, uint32_t n, uint32_t each)
{
	Shared s = { makeQueue(n), producers, each };
	std::vector<uint32_t> seen[kThreads];
	Arg args[2 * kThreads];
	HANDLE h[2 * kThreads];
	int k = 0;
	for (int i = 0; i < consumers; i++) {
		seen[i].reserve((size_t)each * producers);
		args[k] = { &s, (uint32_t)i, &seen[i] };
		h[k] = CreateThread(nullptr, 0, consumer, &args[k], 0, nullptr);
		k++;
	}
	for (int i = 0; i < producers; i++) {
		args[k] = { &s, (uint32_t)i, nullptr };
		h[k] = CreateThread(nullptr, 0, producer, &args[k], 0, nullptr);
		k++;
	}
	ASSERT_EQ(WaitForMultipleObjects(k, h, TRUE, 300000), WAIT_OBJECT_0) << "threads did not finish";
	for (int i = 0; i < k; i++)
		CloseHandle(h[i]);
	std::vector<uint8_t> got((size_t)producers * each, 0);
	size_t total = 0;
	for (int c = 0; c < consumers; c++) {
		uint32_t last[kThreads] = {};
		for (uint32_t x : seen[c]) {
			uint32_t id = x >> 24, seq = x & 0xFFFFFF;
			ASSERT_LT(id, (uint32_t)producers);
			ASSERT_GT(seq, last[id]) << "order broken for producer " << id;
			last[id] = seq;
			ASSERT_EQ(got[(size_t)id * each + seq - 1]++, 0) << "duplicate";
		}
		total += seen[c].size();
	}
	EXPECT_EQ(total, (size_t)producers * each);
	XLFQueueDestroy(s.q);
}

TEST(XLFQueue, ManyProducersManyConsumers)
{
	runProducersConsumers(kThreads, kThreads, 16, kEach);
}

// Producers waiting for the one reservation in flight, on rings down to a
// single usable slot, against one consumer and against many.
TEST(XLFQueue, ProducerConsumerShapes)
{
	struct Shape {
		int producers, consumers;
		uint32_t n;
	};
	const Shape shapes[] = { { 4, 1, 4 }, { 1, 4, 2 }, { 4, 4, 2 }, { 2, 3, 1025 } };
	for (const Shape &sh : shapes) {
		SCOPED_TRACE(testing::Message() << sh.producers << " producers, " << sh.consumers << " consumers, " << sh.n << " slots");
		runProducersConsumers(sh.producers, sh.consumers, sh.n, 50000);
	}
}

} // namespace

// Sizes whose byte count wraps are refused (0x40000001 made a 24-byte block
// that the adds wrote past; 0xFFFFFFFE a 12-byte one the create wrote past).
// Runs in a child process: a regression corrupts the heap there.
TEST(XLFQueue, SizesWhoseBytesWrapAreRefused)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("XLFQueue.SizesWhoseBytesWrapAreRefused"), 0u);
		return;
	}
	const uint32_t sizes[] = { 0x40000001u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x3FFFFFFCu };
	for (uint32_t n : sizes) {
		HkAssertRecorder rec;
		XLFQueueCreationInfo info = { 0, n, nullptr, nullptr };
		XLFQueue *q = (XLFQueue *)V(1);
		XLFQueueCreate(&info, &q);
		EXPECT_EQ(q, nullptr) << n;
		ASSERT_EQ(rec.asserts(), 1) << n;
		EXPECT_STREQ(rec.last().expr, "pinfo->maximumLength <= (SIZE_MAX - sizeof(XLFQueue)) / sizeof(void *)");
		if (q) {
			for (int i = 0; i < 8; i++)
				XLFQueueAdd(q, V(i + 1));
			XLFQueueDestroy(q);
		}
	}
}
