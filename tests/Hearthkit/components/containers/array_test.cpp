// Array: growth, removal, scans, compaction, copies, the heap with position
// callbacks and the pair view.
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <map>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "array.h"
#include "earray.h"
#include "memorypool.h"
#include "memtrack.h"

namespace {

// Exercises the pointer array through small integers disguised as pointers, so contents can be
// compared as plain numbers and are never dereferenced. A stored zero is a null slot, which the
// scans, compaction and heap tests depend on.
void *P(uintptr_t v) { return (void *)v; }

struct ArrayTest : testing::Test
{
	// Runs before each test of this fixture, ahead of any array call.
	void SetUp() override { Earray_InitSystem(); }
};

std::vector<uintptr_t> items(const Array *a)
{
	std::vector<uintptr_t> v;
	for (int i = 0; i < a->size; i++)
		v.push_back((uintptr_t)a->storage[i]);
	return v;
}

TEST_F(ArrayTest, GrowthAndPool)
{
	Array *a = arrayCreate();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->size, 0);
	EXPECT_EQ(a->capacity, 0);
	EXPECT_EQ(a->storage, nullptr);
	arrayPushBack(a, P(1));
	EXPECT_EQ(a->capacity, 4);
	for (uintptr_t i = 2; i <= 5; i++)
		arrayPushBack(a, P(i));
	// The fifth element outgrows the four slots and doubles the capacity; the slots not yet used
	// must read as null.
	EXPECT_EQ(a->capacity, 8);
	for (int i = 5; i < 8; i++)
		EXPECT_EQ(a->storage[i], nullptr);
	EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 1, 2, 3, 4, 5 }));
	// Returns the index of the existing 3; the 9 below is new and gets index 5.
	EXPECT_EQ(arrayPushUnique(a, P(3)), 2);
	EXPECT_EQ(arrayPushUnique(a, P(9)), 5);
	EXPECT_EQ(arrayGetBack(a), P(9));
	EXPECT_EQ(arrayPopBack(a), P(9));
	EXPECT_EQ(a->storage[5], nullptr);

	// Records come from the "Array" pool: 12-byte records, 20 per chunk.
	MemoryPool *pool = nullptr;
	// The lambda captures nothing so that it can be passed as a plain function pointer; the pool
	// found travels back through the user pointer.
	mpForEachMemoryPool([](MemoryPool *p, void *u) { if (!strcmp(mpGetName(p), "Array")) *(MemoryPool **)u = p; }, &pool);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->structSize, 12u);
	EXPECT_EQ(pool->structCount, 20u);
	EXPECT_TRUE(mpContainsAddress(pool, a));
	arrayDestroy(a);
	arrayDestroy(nullptr);
}

TEST_F(ArrayTest, RemoveInsertSetAndScans)
{
	Array a;
	arrayInit(&a, 0);
	EXPECT_EQ(a.storage, nullptr);
	for (uintptr_t i = 1; i <= 4; i++)
		arrayPushBack(&a, P(i));
	EXPECT_EQ(arrayRemoveFast(&a, 3), P(4)); // the last: only shrinks
	EXPECT_EQ(a.storage[3], nullptr);
	// Fast removal puts the last element into the gap, so {1, 2, 3} becomes {3, 2}.
	EXPECT_EQ(arrayRemoveFast(&a, 0), P(1));
	EXPECT_EQ(items(&a), (std::vector<uintptr_t>{ 3, 2 }));
	arrayInsert(&a, 1, P(7));
	arrayInsert(&a, 3, P(8));
	EXPECT_EQ(items(&a), (std::vector<uintptr_t>{ 3, 7, 2, 8 }));
	// Plain removal shifts the rest down and keeps their order, unlike the fast form.
	EXPECT_EQ(arrayRemove(&a, 0), P(3));
	EXPECT_EQ(items(&a), (std::vector<uintptr_t>{ 7, 2, 8 }));
	// Returns the index where 7 was found; the array is then {8, 2}.
	EXPECT_EQ(arrayFindAndRemoveFast(&a, P(7)), 0);
	EXPECT_EQ(arrayFind(&a, P(7)), -1);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(arrayRemove(&a, 5), nullptr);
		EXPECT_STREQ(rec.last().expr, "i < (unsigned int)array->size");
		arraySet(&a, 100, P(1));
		EXPECT_STREQ(rec.last().expr, "0");
		arrayInsert(&a, 0, nullptr);
		EXPECT_STREQ(rec.last().expr, "array && element");
		// One assertion for each of the three refused calls, which leave the array as it was.
		EXPECT_EQ(rec.asserts(), 3);
	}
	arraySet(&a, 1, P(5));
	EXPECT_EQ(a.size, 2);
	arrayClear(&a);
	arrayDeinit(&a);
	EXPECT_EQ(a.capacity, 0);

	// [a, null, b]
	Array s;
	arrayInit(&s, 3);
	arrayPushBack(&s, P(10));
	arrayPushBack(&s, nullptr);
	arrayPushBack(&s, P(30));
	EXPECT_EQ(arrayFindPrevFilled(&s, nullptr), &s.storage[2]);
	int pos = 2;
	// The search starts before the given position: from 2 it skips the null at 1, finds slot 0 and
	// writes 0 back to pos. A null position, as above, starts from the end.
	EXPECT_EQ(arrayFindPrevFilled(&s, &pos), &s.storage[0]);
	EXPECT_EQ(pos, 0);
	pos = 0;
	EXPECT_EQ(arrayFindNextEmpty(&s, &pos), &s.storage[1]);
	EXPECT_EQ(pos, 1);
	EXPECT_EQ(arrayFindNextFilled(&s, &pos), &s.storage[2]);
	EXPECT_EQ(arrayFindNextFilled(&s, &pos), nullptr);
	EXPECT_EQ(arrayFindNextFilled(&s, nullptr), &s.storage[0]);
	// Fills the null in slot 1 instead of appending, so the size stays 3.
	arrayPushIntoEmptySlot(&s, P(20));
	EXPECT_EQ(items(&s), (std::vector<uintptr_t>{ 10, 20, 30 }));
	arrayReverse(&s);
	EXPECT_EQ(items(&s), (std::vector<uintptr_t>{ 30, 20, 10 }));
	arrayDeinit(&s);
}

TEST_F(ArrayTest, CompactCopySwapAndClear)
{
	Array a;
	arrayInit(&a, 2);
	uintptr_t vals[] = { 0, 1, 0, 2, 3, 0, 4, 0 };
	for (uintptr_t v : vals)
		arrayPushBack(&a, P(v));
	Array b;
	arrayInit(&b, 0);
	arrayCopy(&a, &b, nullptr);
	arrayCompact(&a);
	EXPECT_EQ(items(&a), (std::vector<uintptr_t>{ 1, 2, 3, 4 }));
	arrayCompactFast(&b);
	// Each gap takes the last filled element: 4 goes to slot 0, then 3 to slot 2, while 1 and 2
	// stay in place.
	EXPECT_EQ(items(&b), (std::vector<uintptr_t>{ 4, 1, 3, 2 }));
	Array c;
	arrayInit(&c, 0);
	arrayAppend(&c, &a);
	arrayAppend(&c, &b);
	EXPECT_EQ(c.size, 8);
	arraySwap(&a, &c);
	EXPECT_EQ(a.size, 8);
	EXPECT_EQ(c.size, 4);
	arrayDeinit(&a);
	arrayDeinit(&b);
	arrayDeinit(&c);

	// Destructor, or the tracked free when none.
	static int destroyed;
	Array d;
	arrayInit(&d, 4);
	arrayPushBack(&d, P(1));
	arrayPushBack(&d, nullptr);
	arrayPushBack(&d, P(2));
	arrayDeinitEx(&d, [](void *) { destroyed++; });
	// Three slots but two calls: the null slot is passed over.
	EXPECT_EQ(destroyed, 2);
	Array *e = arrayCreate();
	arrayPushBack(e, hkMalloc(10));
	arrayDestroyEx(e, nullptr);
}

std::map<uintptr_t, int> gPositions;
// The larger value ranks higher, so the root is the maximum. Comparing avoids a difference that
// might not fit an int.
int cmpInts(const void *a, const void *b) { return (uintptr_t)a < (uintptr_t)b ? -1 : (uintptr_t)a > (uintptr_t)b ? 1 : 0; }
// Positions are keyed by value, so values in the heap must be distinct.
void recordPosition(void *e, int position) { gPositions[(uintptr_t)e] = position; }

TEST_F(ArrayTest, HeapWithPositions)
{
	Array h;
	arrayInit(&h, 0);
	gPositions.clear();
	EXPECT_EQ(arrayHeapPop(&h, cmpInts, recordPosition), nullptr);
	for (uintptr_t v : { 11, 5, 6, 20, 30 })
		arrayHeapInsert(&h, P(v), cmpInts, recordPosition);
	// Slot 0 stays unused and the root sits in slot 1, which is why five elements give a size of
	// 6.
	EXPECT_EQ(h.storage[0], nullptr);
	EXPECT_EQ(h.storage[1], P(30));
	EXPECT_EQ(h.size, 6);
	for (int i = 1; i < h.size; i++)
		EXPECT_EQ(gPositions[(uintptr_t)h.storage[i]], i);
	std::vector<uintptr_t> order;
	// Pop returns null when the heap is empty, which ends the loop; this works because no element
	// is zero.
	while (void *e = arrayHeapPop(&h, cmpInts, recordPosition)) {
		order.push_back((uintptr_t)e);
		for (int i = 1; i < h.size; i++)
			ASSERT_EQ(gPositions[(uintptr_t)h.storage[i]], i);
	}
	EXPECT_EQ(order, (std::vector<uintptr_t>{ 30, 20, 11, 6, 5 }));

	// Removal in the middle keeps the heap; at the last position only shrinks.
	for (uintptr_t v : { 1, 9, 3, 7, 5, 8, 2 })
		arrayHeapInsert(&h, P(v), cmpInts, recordPosition);
	void *last = h.storage[h.size - 1];
	EXPECT_EQ(arrayHeapRemove(&h, h.size - 1, cmpInts, recordPosition), last);
	// The callback keeps this position current, so an element can be removed without searching for
	// it.
	int p7 = gPositions[7];
	EXPECT_EQ(arrayHeapRemove(&h, p7, cmpInts, recordPosition), P(7));
	order.clear();
	while (void *e = arrayHeapPop(&h, cmpInts, recordPosition))
		order.push_back((uintptr_t)e);
	// Seven inserted, two removed.
	EXPECT_EQ(order.size(), 5u);
	// Read backwards the popped values must ascend, so they came out from largest to smallest.
	EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()));

	// Heapify an arbitrary fill.
	arrayPushBack(&h, nullptr);
	for (uintptr_t v : { 4, 8, 1, 9, 2 })
		arrayPushBack(&h, P(v));
	// arrayPushBack ignores heap order, so the elements must be arranged here before the root can
	// be relied on.
	arrayHeapify(&h, cmpInts, recordPosition);
	EXPECT_EQ(h.storage[1], P(9));
	arrayDeinit(&h);
}

TEST_F(ArrayTest, PairView)
{
	Array a, b;
	arrayInit(&a, 4);
	arrayInit(&b, 2);
	arrayPushBack(&a, P(1));
	arrayPushBack(&a, P(2));
	arrayPushBack(&b, P(3));
	ArrayPair pair;
	arrayPairInit(&pair);
	arrayPairAdd(&pair, &a);
	arrayPairAdd(&pair, &b);
	EXPECT_EQ(pair.size, 3);
	// The pair sums both arrays: sizes 2 + 1 and reserved capacities 4 + 2.
	EXPECT_EQ(pair.capacity, 6);
	EXPECT_EQ(arrayPairGet(&pair, 0), P(1));
	// Index 2 lies past the two elements of the first array and so reads slot 0 of the second.
	EXPECT_EQ(arrayPairGet(&pair, 2), P(3));
	EXPECT_EQ(arrayPairGet(&pair, 3), nullptr);
	arrayDeinit(&a);
	arrayDeinit(&b);
}

} // namespace
