// GWTCmdQueue: block figures and the heap spill, padding at the ring end,
// the one free block, skipping locked and rejected entries, giving blocks
// back after the slowest reader, dispatch and the empty payload.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "GWTCmdQueue.h"

namespace {

class GWTCmdQueueTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
	void TearDown() override { gwtCmdQueueDeinit(&q); }
	GWTCmdQueue q;
	volatile uint32_t counter = 0;

	// Reserves (not blocking), fills with a byte pattern plus the end
	// marker as the worker thread does, and commits.
	GWTQueuedCmd *put(int type, uint32_t n)
	{
		GWTQueuedCmd *c = gwtCmdQueueReserve(&q, type, n + 4, 0, (int)n);
		if (!c)
			return nullptr;
		uint8_t *d = gwtCmdQueueWriteData(c);
		memset(d, (int)(type & 0xff), n);
		uint32_t m = GWT_CMD_END_MARKER;
		memcpy(d + n, &m, 4);
		gwtCmdQueueCommit(&q);
		return c;
	}
	int index(GWTQueuedCmd *c) { return gwtCmdQueueIndexOf(&q, c); }
};

TEST_F(GWTCmdQueueTest, BlocksPerEntryAndTheHeapAboveHalfTheRing)
{
	// A ring of 8 blocks: half is 192 bytes; an entry of b stored bytes
	// spills when b + 48 > 192.
	struct Case { uint32_t bytes; int blocks; bool heap; } cases[] = {
		{4, 2, false}, {48, 2, false}, {49, 3, false}, {96, 3, false}, {97, 4, false},
		{144, 4, false}, {145, 1, true}, {1000, 1, true},
	};
	for (const Case &c : cases) {
		gwtCmdQueueInit(&q, 8, 1, &counter);
		GWTQueuedCmd *e = gwtCmdQueueReserve(&q, 5, c.bytes, 0, 7);
		ASSERT_NE(e, nullptr) << c.bytes;
		EXPECT_EQ(e->numBlocks, c.blocks) << c.bytes;
		EXPECT_EQ(e->heapPayload != nullptr, c.heap) << c.bytes;
		EXPECT_EQ(e->size, c.bytes) << c.bytes;
		EXPECT_EQ(e->payloadSize, 7) << c.bytes;
		EXPECT_EQ(e->flags, (uint32_t)GWT_CMD_NEEDS_PROCESSING);
		EXPECT_EQ(q.pendingWriteIndex, c.blocks) << c.bytes;
		EXPECT_EQ(q.writeIndex, 0) << "invisible until committed";
		gwtCmdQueueDeinit(&q); // frees the uncommitted heap payload
	}
}

TEST_F(GWTCmdQueueTest, OneBlockAlwaysStaysFree)
{
	gwtCmdQueueInit(&q, 8, 1, &counter);
	// Seven one-block heap entries fit (8 - 1), the eighth does not.
	for (int i = 0; i < 7; i++)
		ASSERT_NE(put(5, 500), nullptr) << i;
	EXPECT_EQ(put(5, 500), nullptr);
	EXPECT_EQ(q.writeIndex, 7);
	// Taking and releasing one entry gives its block back on the next get.
	GWTQueuedCmd *c = gwtCmdQueueGet(0, &q, nullptr);
	ASSERT_NE(c, nullptr);
	gwtCmdQueueDispatch(c, nullptr, [](void *, int, void *, GWTThreadContext *) {}, nullptr, nullptr);
	gwtCmdQueueRelease(&q, c);
	EXPECT_EQ(put(5, 500), nullptr) << "not given back before a reader's cleanup";
	GWTQueuedCmd *d = gwtCmdQueueGet(0, &q, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(q.readIndex, 1);
	gwtCmdQueueUnlock(d);
	EXPECT_NE(put(5, 500), nullptr);
}

TEST_F(GWTCmdQueueTest, AnEntryThatDoesNotFitBeforeTheEndPadsAndStartsAtBlockZero)
{
	gwtCmdQueueInit(&q, 8, 1, &counter);
	// Two 3-block entries at 0 and 3, taken and given back.
	put(5, 60);
	put(5, 60);
	for (int i = 0; i < 2; i++) {
		GWTQueuedCmd *c = gwtCmdQueueGet(0, &q, nullptr);
		ASSERT_NE(c, nullptr);
		gwtCmdQueueRelease(&q, c);
	}
	EXPECT_EQ(gwtCmdQueueGet(0, &q, nullptr), nullptr);
	EXPECT_EQ(q.readIndex, 6);
	// A 3-block entry at 6 does not fit in the 2 blocks left at the end.
	GWTQueuedCmd *e = put(6, 60);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(index(e), 0);
	EXPECT_EQ(q.queue[6].type, WT_CMD_PAD);
	EXPECT_EQ(q.queue[6].numBlocks, 2);
	EXPECT_EQ(q.queue[6].flags, (uint32_t)GWT_CMD_NEEDS_PROCESSING);
	EXPECT_EQ(q.writeIndex, 3);
	EXPECT_LT(q.queue[6].seq, e->seq);
	// Readers see the pad first, then (after the wrap) the entry.
	GWTQueuedCmd *pad = gwtCmdQueueGet(0, &q, nullptr);
	ASSERT_EQ(pad, &q.queue[6]);
	gwtCmdQueueDispatch(pad, nullptr, nullptr, nullptr, nullptr); // nothing to run
	gwtCmdQueueRelease(&q, pad);
	GWTQueuedCmd *next = gwtCmdQueueGet(0, &q, nullptr);
	EXPECT_EQ(next, e);
	EXPECT_EQ(q.readIndex, 0);
	gwtCmdQueueRelease(&q, next);
}

int rejectType6(GWTQueuedCmd *c)
{
	return c->type != 6;
}

TEST_F(GWTCmdQueueTest, ReadersSkipLockedAndRejectedEntriesWhichStayPending)
{
	gwtCmdQueueInit(&q, 16, 2, &counter);
	GWTQueuedCmd *a = put(5, 8);
	GWTQueuedCmd *b = put(6, 8);
	GWTQueuedCmd *c = put(7, 8);
	// Reader 0 takes a; reader 1 skips it (locked) and the rejected b.
	EXPECT_EQ(gwtCmdQueueGet(0, &q, nullptr), a);
	EXPECT_EQ(gwtCmdQueueGet(1, &q, rejectType6), c);
	EXPECT_EQ(gwtCmdQueueGet(1, &q, rejectType6), nullptr) << "c is locked, b rejected";
	gwtCmdQueueRelease(&q, c);
	gwtCmdQueueRelease(&q, a);
	// b is still pending: the scan start stops at it, and a is given back.
	EXPECT_EQ(gwtCmdQueueGet(0, &q, nullptr), b);
	EXPECT_EQ(q.scanStart, index(b));
	EXPECT_EQ(q.readIndex, index(b));
	gwtCmdQueueRelease(&q, b);
	EXPECT_EQ(gwtCmdQueueGet(0, &q, nullptr), nullptr);
	EXPECT_EQ(gwtCmdQueueGet(1, &q, nullptr), nullptr);
	EXPECT_TRUE(gwtCmdQueueIsEmpty(&q));
}

// Reader 2's filter runs in the middle of its scan: it leaves entry 0
// pending and, at entry 1, lets reader 0 finish entry 0 and look again.
GWTCmdQueue *gSlowQ;
int gReadDuringScan = -1, gScanStartDuringScan = -1;

int slowScanFilter(GWTQueuedCmd *c)
{
	int idx = gwtCmdQueueIndexOf(gSlowQ, c);
	if (idx == 0)
		return 0;
	if (idx == 2) {
		GWTQueuedCmd *a = gwtCmdQueueGet(0, gSlowQ, nullptr);
		EXPECT_EQ(gwtCmdQueueIndexOf(gSlowQ, a), 0);
		gwtCmdQueueRelease(gSlowQ, a);
		GWTQueuedCmd *next = gwtCmdQueueGet(0, gSlowQ, nullptr);
		EXPECT_EQ(gwtCmdQueueIndexOf(gSlowQ, next), 4) << "entry 2 is ours";
		gwtCmdQueueUnlock(next);
		gReadDuringScan = gSlowQ->readIndex;
		gScanStartDuringScan = gSlowQ->scanStart;
	}
	return 1;
}

TEST_F(GWTCmdQueueTest, BlocksAreGivenBackOnlyAfterTheSlowestScanningReader)
{
	gwtCmdQueueInit(&q, 16, 3, &counter);
	gSlowQ = &q;
	for (int i = 0; i < 4; i++)
		put(5, 8); // 2 blocks each
	GWTQueuedCmd *b = gwtCmdQueueGet(2, &q, slowScanFilter);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(index(b), 2);
	EXPECT_EQ(gScanStartDuringScan, 2) << "entry 0 was processed and passed";
	EXPECT_EQ(gReadDuringScan, 0) << "but reader 2 was still scanning from block 0";
	EXPECT_EQ(q.queue[0].numBlocks, 2);
	// Between scans reader 2 holds nothing back; its taken entry stays.
	GWTQueuedCmd *c = gwtCmdQueueGet(0, &q, nullptr);
	EXPECT_EQ(q.readIndex, 2);
	EXPECT_EQ(q.queue[0].numBlocks, 0);
	gwtCmdQueueRelease(&q, c);
	gwtCmdQueueRelease(&q, b);
	// Reader 1 never reads: the other readers empty the ring alone.
	for (GWTQueuedCmd *e; (e = gwtCmdQueueGet(0, &q, nullptr)) != nullptr;)
		gwtCmdQueueRelease(&q, e);
	EXPECT_TRUE(gwtCmdQueueIsEmpty(&q));
	EXPECT_EQ(q.readIndex, 8);
}

struct Got {
	int calls = 0;
	void *payload = (void *)1;
	int type = 0;
	uint8_t first = 0;
};

void recordCmd(void *user, void *payload, GWTThreadContext *)
{
	Got *g = (Got *)user;
	g->calls++;
	g->payload = payload;
	g->first = payload ? *(uint8_t *)payload : 0;
}

void recordDefault(void *user, int type, void *payload, GWTThreadContext *)
{
	Got *g = (Got *)user;
	g->type = type;
	g->payload = payload;
}

void functionCmd(void *args, GWTThreadContext *)
{
	int *p;
	memcpy(&p, args, sizeof(p));
	(*p)++;
}

TEST_F(GWTCmdQueueTest, DispatchByTypeNullPayloadHeapPayloadFunctionAndUnhandled)
{
	gwtCmdQueueInit(&q, 32, 1, &counter);
	void **handlers = nullptr;
	eaSetSize(&handlers, 6);
	handlers[5] = (void *)recordCmd;
	Got g;
	// An empty payload reaches the handler as null.
	GWTQueuedCmd *c = put(5, 0);
	gwtCmdQueueDispatch(c, handlers, nullptr, &g, nullptr);
	EXPECT_EQ(g.calls, 1);
	EXPECT_EQ(g.payload, nullptr);
	// A heap payload reaches the handler and is freed after it.
	c = put(5, 1000);
	ASSERT_NE(c->heapPayload, nullptr);
	gwtCmdQueueDispatch(c, handlers, nullptr, &g, nullptr);
	EXPECT_EQ(g.calls, 2);
	EXPECT_EQ(g.first, 5);
	EXPECT_EQ(c->heapPayload, nullptr);
	// Types without a handler (beyond the table too) go to the default.
	c = put(9, 4);
	gwtCmdQueueDispatch(c, handlers, recordDefault, &g, nullptr);
	EXPECT_EQ(g.type, 9);
	EXPECT_EQ(g.payload, (void *)(c + 1));
	// A function command: pointer, then its argument bytes.
	int hits = 0;
	int *hp = &hits;
	GWTQueuedCmd *f = gwtCmdQueueReserve(&q, WT_CMD_FUNCTION, sizeof(void *) * 2 + 4, 0, sizeof(void *) * 2);
	ASSERT_NE(f, nullptr);
	GWTFunctionCmd fn = functionCmd;
	memcpy(gwtCmdQueueWriteData(f), &fn, sizeof(fn));
	memcpy(gwtCmdQueueWriteData(f) + sizeof(fn), &hp, sizeof(hp));
	gwtCmdQueueCommit(&q);
	gwtCmdQueueDispatch(f, handlers, nullptr, &g, nullptr);
	EXPECT_EQ(hits, 1);
	{
		HkAssertRecorder rec;
		c = put(4, 8);
		gwtCmdQueueDispatch(c, handlers, nullptr, &g, nullptr);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "Unhandled command passed to worker thread!");
		EXPECT_EQ(gwtLastUnhandledCmd.type, 4);
	}
	eaDestroy(&handlers);
}

TEST_F(GWTCmdQueueTest, SequenceNumbersComeFromTheSharedCounter)
{
	GWTCmdQueue other;
	gwtCmdQueueInit(&q, 8, 1, &counter);
	gwtCmdQueueInit(&other, 8, 1, &counter);
	GWTQueuedCmd *a = put(5, 4);
	GWTQueuedCmd *b = gwtCmdQueueReserve(&other, 5, 8, 0, 4);
	gwtCmdQueueCommit(&other);
	GWTQueuedCmd *c = put(5, 4);
	EXPECT_EQ(a->seq, 1u);
	EXPECT_EQ(b->seq, 2u);
	EXPECT_EQ(c->seq, 3u);
	gwtCmdQueueDeinit(&other);
}

// Two readers and a writer for a few seconds: every entry is taken exactly
// once and the ring keeps handing blocks back.
struct Stress {
	GWTCmdQueue *q;
	volatile LONG *seen;
	volatile LONG done;
	int reader;
};

DWORD WINAPI stressReader(void *arg)
{
	Stress *s = (Stress *)arg;
	for (;;) {
		GWTQueuedCmd *c = gwtCmdQueueGet(s->reader, s->q, nullptr);
		if (!c) {
			if (s->done && gwtCmdQueueIsEmpty(s->q))
				return 0;
			SwitchToThread();
			continue;
		}
		if (c->type >= WT_CMD_USER_START) {
			uint32_t id;
			memcpy(&id, gwtCmdQueueData(c), 4);
			InterlockedIncrement(&s->seen[id]);
		}
		gwtCmdQueueDispatch(c, nullptr, [](void *, int, void *, GWTThreadContext *) {}, nullptr, nullptr);
		gwtCmdQueueRelease(s->q, c);
	}
}

TEST_F(GWTCmdQueueTest, ConcurrentReadersTakeEveryEntryOnce)
{
	const int n = 200000;
	gwtCmdQueueInit(&q, 32, 3, &counter);
	std::vector<LONG> seen(n, 0);
	Stress s[3];
	HANDLE th[3];
	for (int r = 0; r < 3; r++) {
		s[r] = {&q, seen.data(), 0, r};
		th[r] = CreateThread(nullptr, 0, stressReader, &s[r], 0, nullptr);
	}
	for (uint32_t i = 0; i < (uint32_t)n; i++) {
		uint32_t bytes = 8 + (i % 7) * 120; // 2 to 17 blocks; the largest spill
		GWTQueuedCmd *c = gwtCmdQueueReserve(&q, 5, bytes, 1, (int)bytes);
		memcpy(gwtCmdQueueWriteData(c), &i, 4);
		gwtCmdQueueCommit(&q);
	}
	for (int r = 0; r < 3; r++)
		InterlockedExchange(&s[r].done, 1);
	WaitForMultipleObjects(3, th, TRUE, INFINITE);
	for (int r = 0; r < 3; r++)
		CloseHandle(th[r]);
	int wrong = 0;
	for (int i = 0; i < n; i++)
		wrong += seen[(size_t)i] != 1;
	EXPECT_EQ(wrong, 0);
}

} // namespace
