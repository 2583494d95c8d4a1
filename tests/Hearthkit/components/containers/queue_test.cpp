// Pointer queue: growth with a wrapped ring, the limit, search, iteration
// both ways over a full queue, element and slot addresses, the self-test.
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "queue.h"

namespace {

// Checks a ring of pointers by filling it past its wrap point, letting it grow to a limit and
// comparing its content in both directions with expected lists. Small integers cast to pointers
// serve as elements, and the iterator helpers turn them back into vectors of numbers. The
// remaining tests cover null and refused calls, random reordering and the queue's own self-test.
// The earray system is set up before each test.
class QueueTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

// The values are only compared, never dereferenced. V(0) would be null, which qEnqueue refuses, so
// the tests count from 1.
void *V(intptr_t v) { return (void *)v; }

std::vector<intptr_t> forward(Queue q)
{
	std::vector<intptr_t> out;
	QueueIterator it;
	void *e;
	qGetIterator(q, &it);
	while (qGetNextElement(&it, &e))
		out.push_back((intptr_t)e);
	return out;
}

// Only the setup call differs from forward(); the iterator remembers its direction and
// qGetNextElement serves both.
std::vector<intptr_t> backward(Queue q)
{
	std::vector<intptr_t> out;
	QueueIterator it;
	void *e;
	qGetReverseIterator(q, &it);
	while (qGetNextElement(&it, &e))
		out.push_back((intptr_t)e);
	return out;
}

TEST_F(QueueTest, WrappedGrowthKeepsOrderAndTheLimitHolds)
{
	Queue q = createQueue();
	EXPECT_EQ(qGetCapacity(q), 0);
	EXPECT_EQ(qGetElementPtr(q, 0), nullptr); // no slots: no division
	ASSERT_TRUE(qSetMaxSize(q, 6));
	for (int i = 1; i <= 4; i++)
		ASSERT_EQ(qEnqueue(q, V(i)), 1);
	EXPECT_EQ(qGetCapacity(q), 4);
	EXPECT_EQ(qDequeue(q), V(1));
	EXPECT_EQ(qDequeue(q), V(2));
	qEnqueue(q, V(5));
	qEnqueue(q, V(6)); // wrapped: head 2, tail 2, full
	// Full means no free slot at the current capacity of 4; really full also needs the limit of 6
	// to be reached.
	EXPECT_TRUE(qIsFull(q));
	EXPECT_FALSE(qIsReallyFull(q));
	EXPECT_EQ(forward(q), (std::vector<intptr_t>{3, 4, 5, 6}));
	EXPECT_EQ(backward(q), (std::vector<intptr_t>{6, 5, 4, 3}));
	ASSERT_EQ(qEnqueue(q, V(7)), 1); // grows to the limit 6, unwrapped
	EXPECT_EQ(qGetCapacity(q), 6);
	// Growth moved 3, 4, 5, 6 to slots 0 to 3 in queue order, and 7 went to slot 4, so the next
	// write goes to slot 5.
	EXPECT_EQ(q->head, 0);
	EXPECT_EQ(q->tail, 5);
	qEnqueue(q, V(8));
	EXPECT_TRUE(qIsReallyFull(q));
	EXPECT_EQ(qEnqueue(q, V(9)), 0); // the limit holds
	EXPECT_EQ(qGetFreeSpace(q), 0);
	EXPECT_EQ(forward(q), (std::vector<intptr_t>{3, 4, 5, 6, 7, 8}));
	EXPECT_EQ(backward(q), (std::vector<intptr_t>{8, 7, 6, 5, 4, 3}));
	EXPECT_FALSE(qSetMaxSize(q, 4)); // below the capacity
	EXPECT_EQ(qFindIndex(q, V(8)), 5);
	EXPECT_TRUE(qContains(q, V(3)));
	EXPECT_FALSE(qContains(q, V(9)));
	// An element index counts from the head and wraps, while a slot index is a raw position and
	// gives null outside 0 to 5.
	EXPECT_EQ(*qGetElementPtr(q, 7), V(4)); // (0 + 7) mod 6
	EXPECT_EQ(qGetSlotPtr(q, -1), nullptr);
	EXPECT_EQ(qGetSlotPtr(q, 6), nullptr);
	EXPECT_EQ(*qGetSlotPtr(q, 2), V(5));
	EXPECT_EQ(qPeek(q), V(3));
	destroyQueue(q);
}

TEST_F(QueueTest, EmptyNullAndRefusals)
{
	HkAssertRecorder rec;
	EXPECT_EQ(qPeek(nullptr), nullptr);
	EXPECT_EQ(qGetSize(nullptr), 0);
	EXPECT_TRUE(qIsEmpty(nullptr));
	EXPECT_EQ(qEnqueue(nullptr, V(1)), 0);
	EXPECT_STREQ(rec.last().expr, "queue && element");
	Queue q = createQueue();
	// Null is refused; qDequeue returns null for an empty queue, so a stored null could not be
	// told apart from that.
	EXPECT_EQ(qEnqueue(q, nullptr), 0);
	EXPECT_EQ(qDequeue(q), nullptr);
	std::vector<intptr_t> none;
	EXPECT_EQ(forward(q), none);
	EXPECT_EQ(backward(q), none);
	initQueue(q, 3);
	EXPECT_EQ(qGetCapacity(q), 3);
	rec.clear();
	// Storage already exists, so this is reported and the capacity stays 3.
	initQueue(q, 8);
	EXPECT_STREQ(rec.last().expr, "!queue->storage");
	EXPECT_EQ(qGetCapacity(q), 3);
	EXPECT_FALSE(qSetSize(q, 2));
	destroyQueue(q);
	destroyQueue(nullptr);
}

TEST_F(QueueTest, RandomizeKeepsTheElementsAndSelfTestRuns)
{
	Queue q = createQueue();
	for (int i = 1; i <= 20; i++)
		qEnqueue(q, V(i));
	qDequeue(q);
	qEnqueue(q, V(21));
	qRandomize(q);
	std::vector<intptr_t> v = forward(q);
	// The order after qRandomize is not predictable, so only the set of elements is compared: 1
	// was removed and 21 added, leaving 2 to 21.
	std::sort(v.begin(), v.end());
	std::vector<intptr_t> expect;
	for (int i = 2; i <= 21; i++)
		expect.push_back(i);
	EXPECT_EQ(v, expect);
	destroyQueue(q);
	qTest();
}

} // namespace
