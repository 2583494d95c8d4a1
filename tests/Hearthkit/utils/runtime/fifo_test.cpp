// FIFOs: order across growth and wrap, removal, empty pops, length history.
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "earray.h"
#include "fifo.h"

namespace {

std::vector<int32_t> drain(IntFifo *f)
{
	std::vector<int32_t> out;
	int32_t v;
	while (intFifoPop(f, &v))
		out.push_back(v);
	return out;
}

TEST(Fifo, IntGrowsKeepingOrderAcrossWrap)
{
	IntFifo *f = intFifoCreate(16);
	EXPECT_EQ(f->capacity, 4);
	// Wrap the stored run: head moves to 2, then fill to 4 and grow at the fifth.
	int32_t v;
	intFifoPush(f, 100);
	intFifoPush(f, 101);
	ASSERT_TRUE(intFifoPop(f, &v));
	ASSERT_TRUE(intFifoPop(f, &v));
	for (int i = 1; i <= 4; i++)
		intFifoPush(f, i);
	EXPECT_EQ(f->capacity, 4);
	EXPECT_EQ(f->head, 2);
	intFifoPush(f, 5);
	EXPECT_EQ(f->capacity, 8);
	EXPECT_EQ(f->head, 0);
	EXPECT_EQ(drain(f), (std::vector<int32_t>{1, 2, 3, 4, 5}));
	intFifoDestroy(&f);
	EXPECT_EQ(f, nullptr);
	intFifoDestroy(&f);
}

TEST(Fifo, StartingCapacityAndEmptyPop)
{
	struct { int asked, slots; } cases[] = {{2, 2}, {4, 4}, {16, 4}, {1, 1}, {0, 1}, {-5, 1}};
	for (const auto &c : cases) {
		IntFifo *f = intFifoCreate(c.asked);
		EXPECT_EQ(f->capacity, c.slots) << c.asked;
		int32_t v = 77;
		EXPECT_FALSE(intFifoPop(f, &v));
		EXPECT_EQ(v, 77);
		// Even a one-slot FIFO grows.
		for (int i = 0; i < 9; i++)
			intFifoPush(f, i);
		EXPECT_EQ(drain(f).size(), 9u) << c.asked;
		intFifoDestroy(&f);
	}
}

TEST(Fifo, RemoveValueAndClear)
{
	IntFifo *f = intFifoCreate(4);
	for (int32_t v : {1, 2, 1, 3})
		intFifoPush(f, v);
	EXPECT_EQ(intFifoRemoveValue(f, 1), 4);
	EXPECT_EQ(drain(f), (std::vector<int32_t>{2, 3}));
	intFifoPush(f, 9);
	intFifoClear(f);
	int32_t v;
	EXPECT_FALSE(intFifoPop(f, &v));
	EXPECT_EQ(f->capacity, 4);
	intFifoDestroy(&f);
}

TEST(Fifo, PointerQueuePeekNullAndLengthHistory)
{
	Earray_InitSystem();
	void *p = (void *)0x1234;
	EXPECT_FALSE(ptrFifoPop(nullptr, &p));
	EXPECT_FALSE(ptrFifoPeek(nullptr, &p));
	EXPECT_EQ(ptrFifoCount(nullptr), 0);
	EXPECT_EQ(ptrFifoGetMax(nullptr, 10), 0.0f);
	EXPECT_EQ(p, (void *)0x1234);

	PtrFifo *f = ptrFifoCreate(16);
	int items[6];
	EXPECT_EQ(ptrFifoGetMax(f, 10), 0.0f);   // no tracker
	ptrFifoTrackMax(f);
	for (int &i : items)
		ptrFifoPush(f, &i);
	EXPECT_EQ(ptrFifoCount(f), 6);
	ASSERT_TRUE(ptrFifoPeek(f, &p));
	EXPECT_EQ(p, &items[0]);
	for (int &i : items) {
		ASSERT_TRUE(ptrFifoPop(f, &p));
		EXPECT_EQ(p, &i);
	}
	EXPECT_FALSE(ptrFifoPeek(f, &p));
	// The longest length within the window is remembered after draining.
	EXPECT_EQ(ptrFifoGetMax(f, 60), 6.0f);
	ptrFifoDestroy(&f);
	EXPECT_EQ(f, nullptr);
}

} // namespace
