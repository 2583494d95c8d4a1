// EArray, EArray32 and EArray64: layout, growth, ranges, caller storage,
// refusals and the zip-string form.
#include <algorithm>
#include <limits.h>
#include <limits>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "memtrack.h"
#include "estring.h"

namespace {

// Fixture for the tests below. SetUp runs before each test, so no test depends on another having
// initialised the arrays, and repeated initialisation returns at once.
struct EArrayTest : testing::Test
{
	void SetUp() override { Earray_InitSystem(); }
};

// Makes a recognisable pointer value out of a small integer. The address isn't real, so the tests
// compare it or cast it back and must not read through it.
void *P(uintptr_t v) { return (void *)v; }

// Steps back from slot 0 to the header: three 4-byte words (count, size, tableandflags) on this
// 32-bit layout. The array must not be null.
const EArray *hdr(void **a) { return (const EArray *)((const char *)a - 12); }
// Value arrays have a two-word header, 8 bytes, with no table word. The step is the same for
// 32-bit and 64-bit elements, so this also serves int64_t arrays.
const EArray32 *hdr32(const void *a) { return (const EArray32 *)((const char *)a - 8); }

// Copies the elements below count as integers, so whole arrays can be compared with a list. Slots
// between count and capacity are left out, and a null array gives an empty vector.
std::vector<uintptr_t> contents(void **a)
{
	std::vector<uintptr_t> v;
	for (int i = 0; i < eaSize(&a); i++)
		v.push_back((uintptr_t)a[i]);
	return v;
}
std::vector<int> contents32(int *a)
{
	return std::vector<int>(a, a + ea32Size(&a));
}
std::vector<int64_t> contents64(int64_t *a)
{
	return std::vector<int64_t>(a, a + ea64Size(&a));
}

// Builds [100, 101, ...] by single pushes, so capacity follows push growth: fill(3) has capacity 4
// and fill(5) has 8. The result is null for n of 0, and the caller destroys it.
void **fill(int n)
{
	void **a = nullptr;
	for (int i = 0; i < n; i++)
		eaPush(&a, P(100 + i));
	return a;
}

// The handle must be the address of a pointer-to-pointer variable.
static_assert(EAPtrTest<void ***>);
// Const is accepted at the different pointer levels, but the array itself (void **) is rejected,
// so leaving out the & fails at compile time instead of corrupting memory at run time.
static_assert(EAPtrTest<const char ***>);
static_assert(EAPtrTest<int *const *const *>);
static_assert(!EAPtrTest<void **>);
static_assert(!EAPtrTest<int **>);
static_assert(!EAPtrTest<int>);
static_assert(!EAPtrTest<std::nullptr_t>);
static_assert(std::is_same_v<EAElem<const char ***>, const char *>);
// Value types are sorted by width and kind: 4-byte numbers go to EArray32 and 8-byte numbers to
// EArray64. A pointer is refused by EArray32 even though it is 4 bytes wide here.
static_assert(EA32Value<float> && EA32Value<unsigned> && !EA32Value<int64_t> && !EA32Value<void *>);
static_assert(EA64Value<int64_t> && EA64Value<double> && !EA64Value<int>);

// ---------------------------------------------------------------------------
// Layout and growth

TEST_F(EArrayTest, HeaderLayoutAndCreate)
{
	void **a = nullptr;
	eaCreate(&a);
	ASSERT_NE(a, nullptr);
	// Reads the header as raw words, so the check pins the memory layout itself and doesn't rely
	// on the field order declared in EArray.
	const int32_t *w = (const int32_t *)((const char *)a - 12);
	EXPECT_EQ(w[0], 0);  // count
	EXPECT_EQ(w[1], 1);  // size
	EXPECT_EQ(w[2], 0);  // tableandflags
	// With true the whole capacity is counted: a 12-byte header plus one 4-byte slot is 16.
	EXPECT_EQ(eaMemUsage(&a, true), 16u);
	EXPECT_EQ(eaPush(&a, P(7)), 0);
	EXPECT_EQ(eaCapacity(&a), 1);
	EXPECT_EQ(eaPush(&a, P(8)), 1);
	EXPECT_EQ(eaCapacity(&a), 4);
	EXPECT_EQ(((const int32_t *)((const char *)a - 12))[0], 2);
	// The parentheses around the name keep a function-like macro from expanding, so this call
	// reaches the real function.
	EXPECT_EQ((eaSize)((ccEArrayHandle)&a), 2);  // out-of-line reader
	eaDestroy(&a);
	EXPECT_EQ(a, nullptr);

	int *v = nullptr;
	ea32Create(&v);
	EXPECT_EQ(hdr32(v)->count, 0);
	EXPECT_EQ(hdr32(v)->size, 1);
	// An 8-byte header plus one slot: 8 + 4 = 12 here, and 8 + 8 = 16 for the 64-bit array below.
	EXPECT_EQ(ea32MemUsage(&v, true), 12u);
	int64_t *w64 = nullptr;
	ea64Create(&w64);
	EXPECT_EQ(ea64MemUsage(&w64, true), 16u);
	EXPECT_EQ((const char *)w64 - (const char *)hdr32(w64), 8);
	ea32Destroy(&v);
	ea64Destroy(&w64);
	EXPECT_EQ(v, nullptr);
	EXPECT_EQ(w64, nullptr);
}

TEST_F(EArrayTest, CreateOnExistingVariableAsserts)
{
	void **a = fill(2);
	// Keeps the first block reachable. After the assertion eaCreate still goes ahead and
	// overwrites the handle with a new empty array, so both blocks have to be destroyed at the
	// end.
	void **old = a;
	{
		HkAssertRecorder rec;
		eaCreate(&a);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "!(*handle)");
		EXPECT_STREQ(rec.last().msg, "Tried to create an earray that is either already created or has a corrupt pointer.");
		int *v = nullptr;
		ea32Push(&v, 1);
		ea32Create(&v);
		EXPECT_EQ(rec.asserts(), 2);
		EXPECT_STREQ(rec.last().expr, "!(*handle)");
		ea32Destroy(&v);
	}
	EXPECT_EQ(eaSize(&a), 0);
	eaDestroy(&a);
	eaDestroy(&old);
}

// One row drives all three array kinds. capacities[i] is the capacity expected right after push i,
// so the list needs at least as many entries as there are pushes. A presetCapacity of 0 means no
// preset, and a negative one means a preset of 0.
struct GrowthCase { const char *name; int precreate; int presetCapacity; int pushes; std::vector<int> capacities; };

TEST_F(EArrayTest, GrowthSequences)
{
	// A push into a full array doubles the capacity but never to less than 4. From null the first
	// push gives 4, the fifth 8 and the ninth 16; a capacity of 1 goes straight to 4, and 3 goes
	// to 6.
	const GrowthCase cases[] = {
		{ "null", 0, 0, 9, { 4, 4, 4, 4, 8, 8, 8, 8, 16 } },
		// count == |size| triggers growth: the created slot is used first.
		{ "created", 1, 0, 6, { 1, 4, 4, 4, 8, 8 } },
		{ "capacity 3", 0, 3, 4, { 3, 3, 3, 6 } },
		{ "capacity 1 via setCapacity(0)", 0, -1, 2, { 1, 4 } },
	};
	for (const GrowthCase &c : cases) {
		SCOPED_TRACE(c.name);
		void **a = nullptr;
		int *v = nullptr;
		int64_t *w = nullptr;
		if (c.precreate) {
			eaCreate(&a);
			ea32Create(&v);
			ea64Create(&w);
		}
		if (c.presetCapacity) {
			// The -1 row turns into a request for capacity 0, which still allocates one slot. That
			// is why its expected list starts at 1.
			int n = c.presetCapacity < 0 ? 0 : c.presetCapacity;
			eaSetCapacity(&a, n);
			ea32SetCapacity(&v, n);
			ea64SetCapacity(&w, n);
		}
		for (int i = 0; i < c.pushes; i++) {
			EXPECT_EQ(eaPush(&a, P(i + 1)), i);
			EXPECT_EQ(ea32Push(&v, i + 1), i);
			// Shifting by 40 leaves the low 32 bits zero, so an element cut to 32 bits anywhere on
			// the way would read back as 0 and fail.
			EXPECT_EQ(ea64Push(&w, (int64_t)(i + 1) << 40), i);
			EXPECT_EQ(eaCapacity(&a), c.capacities[i]) << "push " << i;
			EXPECT_EQ(ea32Capacity(&v), c.capacities[i]) << "push " << i;
			EXPECT_EQ(ea64Capacity(&w), c.capacities[i]) << "push " << i;
		}
		for (int i = 0; i < c.pushes; i++) {
			EXPECT_EQ(eaGet(&a, i), P(i + 1));
			EXPECT_EQ(ea32Get(&v, i), i + 1);
			EXPECT_EQ(ea64Get(&w, i), (int64_t)(i + 1) << 40);
		}
		// With false only used slots count, with true the full capacity. For the "created" row, 6
		// pushes give 12 + 24 = 36 bytes used and 12 + 32 = 44 bytes allocated.
		EXPECT_EQ(eaMemUsage(&a, false), 12u + 4u * c.pushes);
		EXPECT_EQ(eaMemUsage(&a, true), 12u + 4u * c.capacities.back());
		EXPECT_EQ(ea64MemUsage(&w, false), 8u + 8u * c.pushes);
		eaDestroy(&a);
		ea32Destroy(&v);
		ea64Destroy(&w);
	}
}

TEST_F(EArrayTest, SetGrowsToPowerOfTwoAndZeroFills)
{
	void **a = nullptr;
	// The arguments are value, then index. Index 4 needs five slots, which is rounded up to 8.
	// Later index 8 needs nine and gives 16.
	eaSet(&a, P(44), 4);
	EXPECT_EQ(eaCapacity(&a), 8);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 0, 0, 0, 0, 44 }));
	eaSet(&a, P(88), 8);
	EXPECT_EQ(eaCapacity(&a), 16);
	EXPECT_EQ(eaSize(&a), 9);
	EXPECT_EQ(eaGet(&a, 5), nullptr);
	eaSet(&a, P(1), 0);  // inside: no growth, count kept
	EXPECT_EQ(eaSize(&a), 9);
	EXPECT_EQ(eaGet(&a, 0), P(1));
	// A negative index is ignored: no growth, no write and no change of count.
	eaSet(&a, P(2), -1);
	EXPECT_EQ(eaSize(&a), 9);
	eaDestroy(&a);

	// Stale slots past count are zeroed when the count is raised.
	a = fill(6);
	// Slots 2 and 3 still hold 102 and 103 after the shrink. The next eaSet raises count from 2 to
	// 5 inside the existing capacity of 8, so zeroing only on growth would bring the old pointers
	// back.
	eaSetSize(&a, 2);
	eaSet(&a, P(9), 4);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 0, 0, 9 }));
	eaDestroy(&a);

	int *v = nullptr;
	ea32Set(&v, 5, 4);
	EXPECT_EQ(ea32Capacity(&v), 8);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 0, 0, 0, 0, 5 }));
	ea32Set(&v, 6, 8);
	EXPECT_EQ(ea32Capacity(&v), 16);
	ea32Destroy(&v);
	int64_t *w = nullptr;
	ea64Set(&w, -5, 4);
	EXPECT_EQ(ea64Capacity(&w), 8);
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 0, 0, 0, 0, -5 }));
	ea64Destroy(&w);
}

// ---------------------------------------------------------------------------
// Ranges

TEST_F(EArrayTest, OutOfRangeReadsAndRemovesChangeNothing)
{
	// Bad indices for a count of 3. Index 3 lies inside the capacity of 4 but outside the count, 4
	// is past the block, and the two extremes would expose overflow in index arithmetic.
	const int bad[] = { -1, 3, 4, INT_MIN, INT_MAX };
	void **null = nullptr;
	void **a = fill(3);
	int *v = nullptr;
	int64_t *w = nullptr;
	for (int i = 0; i < 3; i++) {
		ea32Push(&v, 10 + i);
		ea64Push(&w, 10 + i);
	}
	for (int i : bad) {
		SCOPED_TRACE(i);
		EXPECT_EQ(eaGet(&a, i), nullptr);
		EXPECT_EQ(eaGetDirect(&a, i), nullptr);
		EXPECT_EQ(eaGet(&null, i), nullptr);
		EXPECT_EQ(eaRemove(&a, i), nullptr);
		EXPECT_EQ(eaRemoveFast(&a, i), nullptr);
		EXPECT_EQ(eaRemove(&null, i), nullptr);
		EXPECT_EQ(eaRemoveFast(&null, i), nullptr);
		eaSwap(&a, 0, i);
		eaMove(&a, 0, i);
		eaMove(&a, i, 0);
		if (i != 3) {  // inserting at count appends
			EXPECT_EQ(eaInsert(&a, P(1), i, false), 0);
			ea32Insert(&v, 1, i);
			ea64Insert(&w, 1, i);
		}
		// Value arrays answer a bad index with 0, which looks the same as a stored 0. A caller
		// that must tell them apart has to check the size first.
		EXPECT_EQ(ea32Get(&v, i), 0);
		EXPECT_EQ(ea32Remove(&v, i), 0);
		EXPECT_EQ(ea64Get(&w, i), 0);
		EXPECT_EQ(ea64Remove(&w, i), 0);
		EXPECT_EQ(ea64RemoveFast(&w, i), 0);
		ea32Swap(&v, i, 0);
		ea64Move(&w, i, 0);
		eaRemoveRange(&a, i, 1);
		eaTruncate(&a, i);
	}
	// Checked once after all indices have run, so a change made by one of the refused calls above
	// shows up here.
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102 }));
	EXPECT_EQ(contents32(v), (std::vector<int>{ 10, 11, 12 }));
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 10, 11, 12 }));
	EXPECT_EQ(null, nullptr);
	EXPECT_EQ(eaPop(&null), nullptr);
	EXPECT_EQ(eaFind(&null, P(1)), -1);
	EXPECT_EQ(eaSize(&null), 0);
	EXPECT_EQ(eaCapacity(&null), 0);
	EXPECT_EQ(eaMemUsage(&null, true), 0u);
	eaDestroy(&a);
	ea32Destroy(&v);
	ea64Destroy(&w);
}

TEST_F(EArrayTest, RemoveForms)
{
	void **a = fill(3);  // [100, 101, 102]
	// The fast form fills the hole with the last element instead of shifting the tail, so order is
	// lost: 102 moves into slot 0. Removing the last element, as in the next call, moves nothing.
	EXPECT_EQ(eaRemoveFast(&a, 0), P(100));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101 }));
	EXPECT_EQ(eaRemoveFast(&a, 1), P(101));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102 }));
	eaDestroy(&a);

	a = fill(4);
	EXPECT_EQ(eaRemove(&a, 1), P(101));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 102, 103 }));
	EXPECT_EQ(eaPop(&a), P(103));
	// The find-and-remove calls return the index where the pointer was, or -1 when it is absent.
	// The second call proves the first one removed it.
	EXPECT_EQ(eaFindAndRemove(&a, P(100)), 0);
	EXPECT_EQ(eaFindAndRemove(&a, P(100)), -1);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102 }));
	eaDestroy(&a);

	a = fill(4);
	EXPECT_EQ(eaFindAndRemoveFast(&a, P(100)), 0);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 103, 101, 102 }));
	eaDestroy(&a);

	struct RangeCase { int start, n; std::vector<uintptr_t> left; };
	// A range running past the end is clipped, so {1, 10} removes three elements. A start that is
	// negative or equal to count refuses the whole call instead. With INT_MAX, start + n doesn't
	// fit in an int, so the end can't be found by a plain addition.
	const RangeCase ranges[] = {
		{ 1, 10, { 100 } },
		{ 1, 2, { 100, 103 } },
		{ 0, 4, {} },
		{ 3, 1, { 100, 101, 102 } },
		{ 1, 0, { 100, 101, 102, 103 } },
		{ 1, -2, { 100, 101, 102, 103 } },
		{ 1, INT_MAX, { 100 } },
		{ 2, INT_MIN, { 100, 101, 102, 103 } },
		{ -1, 2, { 100, 101, 102, 103 } },
		{ 4, 1, { 100, 101, 102, 103 } },
	};
	for (const RangeCase &r : ranges) {
		SCOPED_TRACE(testing::Message() << r.start << "," << r.n);
		a = fill(4);
		eaRemoveRange(&a, r.start, r.n);
		EXPECT_EQ(contents(a), r.left);
		eaDestroy(&a);
	}
}

TEST_F(EArrayTest, InsertForms)
{
	// The is-indexed flag changes nothing on a plain array, set or clear.
	struct Step { uintptr_t p; int index; int result; };
	// Order matters, since each step works on the result of the one before: null, [5], [5, 6], two
	// refusals, [4, 5, 6], then [4, 5, 8, 6]. A result of 1 means inserted and 0 means refused.
	static const Step steps[] = {
		{ 5, 1, 0 },   // past the end of a null array: stays null
		{ 5, 0, 1 },
		{ 6, 1, 1 },   // at count: appends
		{ 7, 3, 0 },   // count + 1
		{ 7, -1, 0 },
		{ 4, 0, 1 },
		{ 8, 2, 1 },
	};
	void **a = nullptr;
	for (bool flag : { false, true }) {
		SCOPED_TRACE(flag);
		HkAssertRecorder rec;
		for (const Step &s : steps) {
			EXPECT_EQ(eaInsert(&a, P(s.p), s.index, flag), s.result) << s.p << " at " << s.index;
			// Matches the first step alone: a refused insert must not leave an allocated array
			// behind.
			if (s.index == 1 && s.p == 5) {
				EXPECT_EQ(a, nullptr);
			}
		}
		EXPECT_EQ(eaCapacity(&a), 4);
		EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 4, 5, 8, 6 }));
		EXPECT_EQ(rec.asserts(), 0);
		eaDestroy(&a);
	}

	// eaInsertEArray: capacity becomes the sum of both capacities.
	void **src = fill(3);        // capacity 4
	a = nullptr;
	eaPush(&a, P(1));
	eaPush(&a, P(2));            // capacity 4
	eaPush(&a, P(3));
	// Returns 1 for success. Six elements would fit in fewer slots, but the capacities are added:
	// 4 + 4 = 8.
	EXPECT_EQ(eaInsertEArray(&a, &src, 1), 1);
	EXPECT_EQ(eaCapacity(&a), 8);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 1, 100, 101, 102, 2, 3 }));
	void **empty = nullptr;
	EXPECT_EQ(eaInsertEArray(&a, &empty, 0), 0);
	EXPECT_EQ(eaInsertEArray(&a, &src, -1), 0);
	EXPECT_EQ(eaInsertEArray(&a, &src, 7), 0);
	EXPECT_EQ(eaInsertEArray(&a, &src, 6), 1);  // at the end
	EXPECT_EQ(eaSize(&a), 9);
	eaDestroy(&a);
	// Into itself: the source is read before the tail moves.
	EXPECT_EQ(eaInsertEArray(&src, &src, 1), 1);
	EXPECT_EQ(contents(src), (std::vector<uintptr_t>{ 100, 100, 101, 102, 101, 102 }));
	eaDestroy(&src);

	int *v = nullptr;
	ea32Insert(&v, 3, 0);
	ea32Insert(&v, 1, 0);
	ea32Insert(&v, 2, 1);
	ea32Insert(&v, 4, 3);
	// Count is 4, so index 5 is one past the append position and the call is refused.
	ea32Insert(&v, 9, 5);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2, 3, 4 }));
	EXPECT_EQ(ea32Capacity(&v), 4);
	ea32Destroy(&v);

	int64_t *w = nullptr;
	// Unlike eaInsert and ea32Insert, the 64-bit insert doesn't create an array from null. It also
	// grows by plain doubling, 1 to 2 to 4, where a push would jump from 1 to 4.
	ea64Insert(&w, 5, 0);        // null array: nothing
	EXPECT_EQ(w, nullptr);
	ea64Create(&w);
	ea64Insert(&w, 5, 0);        // capacity 1, count 0: fits
	ea64Insert(&w, 4, 0);        // full: doubles to 2
	EXPECT_EQ(ea64Capacity(&w), 2);
	ea64Insert(&w, 6, 2);        // doubles to 4
	EXPECT_EQ(ea64Capacity(&w), 4);
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 4, 5, 6 }));
	ea64Destroy(&w);
}

TEST_F(EArrayTest, SetSizeCapacityAndTruncate)
{
	void **a = fill(5);
	int cap = eaCapacity(&a);
	eaSetSize(&a, 0);
	EXPECT_EQ(eaSize(&a), 0);
	EXPECT_EQ(eaCapacity(&a), cap);
	eaSetSize(&a, 3);  // capacity sufficed: stale slots are still zeroed
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 0, 0, 0 }));
	eaSetSize(&a, 20); // exact growth
	EXPECT_EQ(eaCapacity(&a), 20);
	EXPECT_EQ(eaSize(&a), 20);
	eaSetSize(&a, 2);
	EXPECT_EQ(eaSize(&a), 2);
	EXPECT_EQ(eaCapacity(&a), 20);
	// A capacity below count cuts the count as well, so the elements past it are dropped. A
	// capacity of 0 keeps a one-slot block and doesn't free the array.
	eaSetCapacity(&a, 1);
	EXPECT_EQ(eaSize(&a), 1);
	EXPECT_EQ(eaCapacity(&a), 1);
	eaSetCapacity(&a, 0);
	EXPECT_EQ(eaSize(&a), 0);
	EXPECT_EQ(eaCapacity(&a), 1);
	eaDestroy(&a);

	void **null = nullptr;
	// Size 0 on a null array allocates nothing, while size 3 allocates exactly three slots with no
	// rounding up.
	eaSetSize(&null, 0);
	EXPECT_EQ(null, nullptr);
	eaSetSize(&null, 3);
	EXPECT_EQ(eaCapacity(&null), 3);
	EXPECT_EQ(hdr(null)->tableandflags, nullptr);
	eaDestroy(&null);
	eaSetCapacity(&null, 5);
	EXPECT_EQ(eaSize(&null), 0);
	EXPECT_EQ(eaCapacity(&null), 5);
	eaDestroy(&null);

	a = fill(5);
	// Truncation can only lower the count. An equal, larger or negative size is ignored, so it
	// can't expose stale slots.
	eaTruncate(&a, 5);
	eaTruncate(&a, 7);
	eaTruncate(&a, -1);
	EXPECT_EQ(eaSize(&a), 5);
	eaTruncate(&a, 2);
	EXPECT_EQ(eaSize(&a), 2);
	eaClear(&a);
	EXPECT_EQ(eaSize(&a), 0);
	eaDestroy(&a);

	int *v = nullptr;
	for (int i = 0; i < 5; i++)
		ea32Push(&v, i + 1);
	ea32SetSize(&v, 1);
	// The fast form only moves count, so the old 2 and 3 reappear. Use it only when the new slots
	// are written before they are read; the plain form below gives zeros instead.
	ea32SetSizeFast(&v, 3);  // no zeroing
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2, 3 }));
	ea32SetSize(&v, 1);
	ea32SetSize(&v, 3);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 0, 0 }));
	ea32SetSize(&v, 10);
	EXPECT_EQ(ea32Capacity(&v), 10);
	ea32Clear(&v);
	EXPECT_EQ(ea32Size(&v), 0);
	ea32Destroy(&v);
}

// Negative and huge counts and indices to every call that takes one: no
// change, no write, and an assertion only for capacities that cannot exist.
TEST_F(EArrayTest, NegativeAndHugeCounts)
{
	HkAssertRecorder rec;
	const int negatives[] = { -1, -4, INT_MIN };
	for (int n : negatives) {
		SCOPED_TRACE(n);
		void **a = fill(3);
		int *v = nullptr;
		int64_t *w = nullptr;
		ea32Push(&v, 1);
		ea64Push(&w, 1);
		eaSetCapacity(&a, n);
		eaSetSize(&a, n);
		eaTruncate(&a, n);
		eaTruncateEx(&a, n, nullptr);
		eaRemoveRange(&a, 0, n);
		eaReverseRange(&a, n, n);
		eaSet(&a, P(1), n);
		void *arr[2] = { P(1), P(2) };
		// The return value is the index where the first new element would go. With nothing pushed
		// that is just the current count, 3.
		EXPECT_EQ(eaPushArray(&a, arr, n), 3);
		EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102 }));
		EXPECT_EQ(eaCapacity(&a), 4);
		ea32SetCapacity(&v, n);
		ea32SetSize(&v, n);
		ea32SetSizeFast(&v, n);
		ea32Set(&v, 5, n);
		ea64SetCapacity(&w, n);
		ea64SetSize(&w, n);
		ea64Set(&w, 5, n);
		EXPECT_EQ(contents32(v), (std::vector<int>{ 1 }));
		EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 1 }));
		eaDestroy(&a);
		ea32Destroy(&v);
		ea64Destroy(&w);
	}
	EXPECT_EQ(rec.asserts(), 0);

	// Chosen around byte-size overflow. INT_MAX / 4 + 1 is 536870912, which times 4 bytes is
	// 2147483648, one more than an int holds. 1 << 30 times 4 is 4294967296, which wraps to 0 in
	// 32 bits.
	const int huge[] = { INT_MAX, INT_MAX / 4 + 1, (1 << 30) };
	for (int n : huge) {
		SCOPED_TRACE(n);
		void **a = fill(3);
		int *v = nullptr;
		int64_t *w = nullptr;
		ea32Push(&v, 1);
		ea64Push(&w, 1);
		rec.clear();
		eaSetCapacity(&a, n);
		eaSetSize(&a, n);
		eaSet(&a, P(1), n);
		ea32SetCapacity(&v, n);
		ea32SetSize(&v, n);
		ea32SetSizeFast(&v, n);
		ea32Set(&v, 5, n);
		ea64SetCapacity(&w, n);
		ea64SetSize(&w, n);
		ea64Set(&w, 5, n);
		// One assertion for each call that would have to grow: three on the pointer array, four on
		// the 32-bit one and three on the 64-bit one.
		EXPECT_EQ(rec.asserts(), 10);
		EXPECT_STREQ(rec.last().expr, "n <= EA_MAX_SLOTS");
		EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102 }));
		EXPECT_EQ(eaCapacity(&a), 4);
		EXPECT_EQ(contents32(v), (std::vector<int>{ 1 }));
		EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 1 }));
		// Calls that only read or shrink take huge values quietly.
		rec.clear();
		eaTruncate(&a, n);
		eaRemoveRange(&a, n, n);
		// The end is clipped to the last element, so this reverses the whole array. That is why
		// the expected order below is 102, 101, 100.
		eaReverseRange(&a, 0, n);
		EXPECT_EQ(eaInsert(&a, P(1), n, false), 0);
		EXPECT_EQ(rec.asserts(), 0);
		EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101, 100 }));
		eaDestroy(&a);
		ea32Destroy(&v);
		ea64Destroy(&w);
	}
}

// ---------------------------------------------------------------------------
// Caller storage

TEST_F(EArrayTest, CallerStorageIsNeverGrownOrFreed)
{
	// Three header words, four slots, then a canary directly behind the last slot that catches a
	// write past the end.
	struct Buf { uint32_t words[3 + 4]; uint32_t canary; } buf;
	// A non-zero fill, so that the zeros found below must have been written by eaInitInBuffer.
	memset(&buf, 0xAB, sizeof(buf));
	void **a = nullptr;
	eaInitInBuffer(4, &buf, &a);
	EXPECT_EQ((void *)a, (void *)&buf.words[3]);
	EXPECT_EQ((int32_t)buf.words[0], 0);
	// A negative size marks storage owned by the caller, and its magnitude is the capacity.
	// Growing and freeing both depend on this sign, so code that reads the field directly must
	// allow for it.
	EXPECT_EQ((int32_t)buf.words[1], -4);
	EXPECT_EQ(buf.words[2], 0u);
	for (int i = 3; i < 7; i++)
		EXPECT_EQ(buf.words[i], 0u);
	EXPECT_EQ(eaCapacity(&a), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(eaPush(&a, P(i + 1)), i);

	HkAssertRecorder rec;
	EXPECT_EQ(eaPush(&a, P(5)), -1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pArray->size >= 0");
	EXPECT_EQ(rec.last().hasMsg, 0);
	EXPECT_EQ((void *)a, (void *)&buf.words[3]);
	EXPECT_EQ(eaSize(&a), 4);
	EXPECT_EQ(eaInsert(&a, P(9), 0, false), 0);
	eaSet(&a, P(9), 4);
	eaSetSize(&a, 6);
	// Shrinking is refused too: any change of capacity asserts on caller storage, and the count
	// stays at 4.
	eaSetCapacity(&a, 2);
	void *more[2] = { P(7), P(8) };
	EXPECT_EQ(eaPushArray(&a, more, 2), -1);
	// The push, insert, set, set-size, set-capacity and push-array calls above, one assertion
	// each.
	EXPECT_EQ(rec.asserts(), 6);
	rec.setAnswer(0);  // stop: the break is taken, the storage still stays
	EXPECT_EQ(eaPush(&a, P(6)), -1);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	rec.setAnswer(1);
	rec.clear();
	EXPECT_EQ(buf.canary, 0xABABABABu);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 1, 2, 3, 4 }));
	EXPECT_EQ(eaCapacity(&a), 4);

	// What fits works: set inside, shrink the count, reuse.
	eaSet(&a, P(42), 3);
	eaSetSize(&a, 1);
	eaPush(&a, P(43));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 1, 43 }));
	EXPECT_EQ(rec.asserts(), 0);
	// Destroying an array in caller storage only clears the handle. The memory still belongs to
	// the caller.
	eaDestroy(&a);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ((int32_t)buf.words[1], -4);  // untouched

	// A size of 0 or less writes nothing.
	memset(&buf, 0xCD, sizeof(buf));
	rec.clear();
	eaInitInBuffer(0, &buf, &a);
	eaInitInBuffer(-3, &buf, &a);
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "size > 0");
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(buf.words[0], 0xCDCDCDCDu);
}

TEST_F(EArrayTest, CallerStorageValueArrays)
{
	struct Buf32 { int32_t words[2 + 3]; uint32_t canary; } b32;
	memset(&b32, 0xAB, sizeof(b32));
	int *v = nullptr;
	ea32InitInBuffer(3, &b32, &v);
	EXPECT_EQ((void *)v, (void *)&b32.words[2]);
	EXPECT_EQ(b32.words[0], 0);
	EXPECT_EQ(b32.words[1], -3);
	for (int i = 0; i < 3; i++)
		ea32Push(&v, i + 1);
	HkAssertRecorder rec;
	EXPECT_EQ(ea32Push(&v, 4), -1);
	ea32Insert(&v, 4, 0);
	ea32Set(&v, 4, 3);
	int *other = nullptr;
	ea32Push(&other, 9);
	ea32Prepend(&v, &other);
	// The push, the insert, the set and the prepend each needed a fourth slot. The push into the
	// separate heap array asserts nothing.
	EXPECT_EQ(rec.asserts(), 4);
	EXPECT_STREQ(rec.last().expr, "pArray->size >= 0");
	EXPECT_EQ(b32.canary, 0xABABABABu);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2, 3 }));
	ea32Destroy(&v);
	EXPECT_EQ(v, nullptr);
	EXPECT_EQ(b32.words[1], -3);
	ea32Destroy(&other);

	// The 8-byte header keeps the values 8-byte aligned only if the buffer itself is, hence the
	// alignas.
	struct alignas(8) Buf64 { int32_t head[2]; int64_t values[2]; uint32_t canary; } b64;
	memset(&b64, 0xAB, sizeof(b64));
	int64_t *w = nullptr;
	ea32InitInBuffer(2, &b64, &w);
	EXPECT_EQ((void *)w, (void *)&b64.values[0]);
	// The 32-bit init call is given an int64_t handle here. A zero in the second value shows that
	// it cleared 8 bytes per slot, not 4.
	EXPECT_EQ(b64.values[1], 0);
	ea64Push(&w, 1);
	ea64Push(&w, 2);
	rec.clear();
	EXPECT_EQ(ea64Push(&w, 3), -1);
	ea64Insert(&w, 3, 0);
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_EQ(b64.canary, 0xABABABABu);
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 1, 2 }));
	ea64Destroy(&w);
}

// ---------------------------------------------------------------------------
// Destruction, copies and whole-array calls

static std::vector<uintptr_t> gDestroyed;
// Logs destroyed elements in call order. The log is shared by several tests, so it has to be
// cleared before each check.
static void recordDestroy(void *p) { gDestroyed.push_back((uintptr_t)p); }
static void recordDestroyData(void *p, void *a, void *b)
{
	// Packs all three arguments into one number so that swapped or lost data shows: element 5 with
	// data 2 and 3 gives 5 + 2000 + 300000 = 302005.
	gDestroyed.push_back((uintptr_t)p + (uintptr_t)a * 1000 + (uintptr_t)b * 100000);
}

TEST_F(EArrayTest, ClearExDestroysLastFirstAndSkipsNulls)
{
	void **a = nullptr;
	eaPush(&a, P(1));
	eaPush(&a, nullptr);
	eaPush(&a, P(3));
	gDestroyed.clear();
	eaClearEx(&a, recordDestroy);
	EXPECT_EQ(gDestroyed, (std::vector<uintptr_t>{ 3, 1 }));
	EXPECT_EQ(eaSize(&a), 0);
	// Count is 0 but the block is kept, so the slots can still be read directly. They must be null
	// and not hold destroyed pointers.
	EXPECT_EQ(a[0], nullptr);
	EXPECT_EQ(a[2], nullptr);

	eaPush(&a, P(1));
	eaPush(&a, P(2));
	eaPush(&a, P(3));
	gDestroyed.clear();
	eaTruncateEx(&a, 1, recordDestroy);
	EXPECT_EQ(gDestroyed, (std::vector<uintptr_t>{ 3, 2 }));
	EXPECT_EQ(eaSize(&a), 1);
	eaPush(&a, P(5));
	gDestroyed.clear();
	eaDestroyExWithData(&a, recordDestroyData, P(2), P(3));
	EXPECT_EQ(gDestroyed, (std::vector<uintptr_t>{ 302005, 302001 }));
	EXPECT_EQ(a, nullptr);

	// Typed destructor and the tracked-free fallback.
	struct Thing { int x; };
	Thing **things = nullptr;
	// With a null destructor the elements are released through the tracked heap, so they have to
	// be allocated from it.
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	eaDestroyEx(&things, nullptr);
	EXPECT_EQ(things, nullptr);
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	// NULL may have a different type from nullptr in C++, so both spellings must compile and reach
	// the same fallback.
	eaDestroyEx(&things, NULL);
	EXPECT_EQ(things, nullptr);
	void (*typed)(Thing *) = [](Thing *t) { memTrackFree(t, 1); };
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	eaDestroyEx(&things, typed);
	EXPECT_EQ(things, nullptr);
}

// Stands in for an element copier. Adding one makes a copied element differ from its source, so a
// plain pointer copy can't pass for a call of this function.
static void *copyPlusOne(const void *p) { return (void *)((uintptr_t)p + 1); }

TEST_F(EArrayTest, CopyForms)
{
	void **src = fill(3);
	void **dst = nullptr;
	eaCopy(&dst, &src);
	EXPECT_EQ(contents(dst), contents(src));
	// The copy is sized to the source's count of 3, not to its capacity of 4.
	EXPECT_EQ(eaCapacity(&dst), 3);
	void **empty = nullptr;
	// An empty source empties the destination but keeps its block, whereas a null destination
	// stays null below.
	eaCopy(&dst, &empty);
	EXPECT_EQ(eaSize(&dst), 0);
	ASSERT_NE(dst, nullptr);
	void **stillNull = nullptr;
	eaCopy(&stillNull, &empty);
	EXPECT_EQ(stillNull, nullptr);

	eaPush(&dst, P(7));
	gDestroyed.clear();
	// The source comes first here, while eaCopy takes the destination first. The old element 7 is
	// destroyed and then the copies are stored.
	eaCopyEx(&src, &dst, copyPlusOne, recordDestroy);
	EXPECT_EQ(gDestroyed, (std::vector<uintptr_t>{ 7 }));
	EXPECT_EQ(contents(dst), (std::vector<uintptr_t>{ 101, 102, 103 }));
	// Without a copier the pointers themselves are copied, so both arrays then refer to the same
	// elements.
	eaCopyEx(&src, &dst, nullptr, recordDestroy);
	EXPECT_EQ(contents(dst), contents(src));
	gDestroyed.clear();
	eaCopyEx(&dst, &dst, copyPlusOne, recordDestroy);  // onto itself: nothing
	EXPECT_TRUE(gDestroyed.empty());
	EXPECT_EQ(contents(dst), contents(src));
	eaDestroy(&dst);

	// Compress: one exact block; from a caller allocator it is left alone.
	void **c = nullptr;
	eaCompress(&c, &src, nullptr, nullptr);
	EXPECT_EQ(eaCapacity(&c), 3);
	EXPECT_EQ(contents(c), contents(src));
	eaDestroy(&c);
	alignas(8) static char arena[64];
	EArrayCompressAllocator fromArena = [](void *user, size_t size) -> void * {
		*(size_t *)user = size;
		return arena;
	};
	size_t asked = 0;
	eaCompress(&c, &src, fromArena, &asked);
	// One block holds header and slots: 12 + 3 * 4 = 24. The array pointer therefore lies 12 bytes
	// into the arena.
	EXPECT_EQ(asked, 24u);
	EXPECT_EQ((void *)c, (void *)(arena + 12));
	EXPECT_EQ(contents(c), contents(src));
	eaCompress(&c, &empty, fromArena, &asked);
	EXPECT_EQ(c, nullptr);

	// Push whole arrays: exact growth, self append.
	void **d = fill(4);  // capacity 4, full
	// Returns the index of the first element added. Growth is exact, 4 + 3 = 7, where single
	// pushes would have doubled to 8.
	EXPECT_EQ(eaPushEarray(&d, &src), 4);
	EXPECT_EQ(eaCapacity(&d), 7);
	EXPECT_EQ(eaPushEarray(&d, &empty), 7);
	// Source and destination are the same array, so growth may move the block being read. Index 13
	// must match index 6 of the first half, which is 102.
	EXPECT_EQ(eaPushEarray(&d, &d), 7);
	EXPECT_EQ(eaSize(&d), 14);
	EXPECT_EQ(eaGet(&d, 13), P(102));
	void *raw[2] = { P(1), P(2) };
	EXPECT_EQ(eaPushArray(&d, raw, 2), 14);
	EXPECT_EQ(eaCapacity(&d), 16);
	EXPECT_EQ(eaGet(&d, 15), P(2));
	eaDestroy(&d);
	eaDestroy(&src);

	int *v = nullptr, *vs = nullptr, *vnull = nullptr;
	ea32Copy(&v, &vnull);
	EXPECT_EQ(v, nullptr);  // not created for an empty source
	ea32Push(&vs, 1);
	ea32Push(&vs, 2);
	ea32Copy(&v, &vs);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2 }));
	ea32Copy(&v, &vnull);
	EXPECT_EQ(ea32Size(&v), 0);
	ea32Destroy(&v);
	int64_t *w = nullptr, *wnull = nullptr;
	ea64Copy(&w, &wnull);
	ASSERT_NE(w, nullptr);  // always created
	EXPECT_EQ(ea64Size(&w), 0);
	ea64Destroy(&w);
	int *vc = nullptr;
	ea32Compress(&vc, &vs, nullptr, nullptr);
	EXPECT_EQ(ea32Capacity(&vc), 2);
	EXPECT_EQ(ea32MemUsage(&vc, true), 16u);
	ea32Destroy(&vc);
	ea32Destroy(&vs);
}

TEST_F(EArrayTest, OrderCalls)
{
	void **a = fill(5);  // 100..104
	// The destination index comes first: the element at 3 goes to 0 and those between shift up by
	// one.
	eaMove(&a, 0, 3);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 103, 100, 101, 102, 104 }));
	eaMove(&a, 4, 0);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102, 104, 103 }));
	eaSwap(&a, 3, 4);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102, 103, 104 }));
	// Both ends are inclusive and clamped to the array: -5 to 2 becomes 0 to 2, and 3 to 99 below
	// becomes 3 to 4.
	eaReverseRange(&a, -5, 2);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101, 100, 103, 104 }));
	eaReverseRange(&a, 3, 99);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101, 100, 104, 103 }));
	eaReverse(&a);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 103, 104, 100, 101, 102 }));
	EXPECT_EQ(eaFind(&a, P(100)), 2);
	EXPECT_EQ(eaFind_dbg(&a, P(999)), -1);
	EXPECT_EQ(eaPushUnique(&a, P(100)), 2);
	EXPECT_EQ(eaSize(&a), 5);
	EXPECT_EQ(eaPushUnique(&a, P(105)), 5);
	int above = 101;
	// The callback is a yes/no test, not an ordering: the first non-zero result wins. 103 and 104
	// aren't below 101 and give 0, then 100 gives 1 at index 2.
	EXPECT_EQ(eaFindCmp(&a, &above, [](const void *e, const void *v) {
		return (int)((uintptr_t)e < (uintptr_t)*(const int *)v); }), 2);
	static int seen;
	seen = 0;
	eaPush(&a, nullptr);
	eaForEach(&a, [](void *) { seen++; });
	// Seven slots but six calls, since eaForEach skips the null element.
	EXPECT_EQ(seen, 6);

	// The shuffled order can't be predicted, so both sides are sorted and only the set of elements
	// is compared.
	std::vector<uintptr_t> before = contents(a);
	eaRandomize(&a);
	std::vector<uintptr_t> after = contents(a);
	std::sort(before.begin(), before.end());
	std::sort(after.begin(), after.end());
	EXPECT_EQ(before, after);
	for (int i = 0; i < 20; i++) {
		int r = eaRandomIndex(&a);
		EXPECT_TRUE(r >= 0 && r < eaSize(&a));
		EXPECT_GE(eaFind(&a, eaRandomElement(&a)), 0);
	}
	void **null = nullptr;
	EXPECT_EQ(eaRandomIndex(&null), -1);
	EXPECT_EQ(eaRandomElement(&null), nullptr);
	eaDestroy(&a);

	const char **single = eaSingle("x");
	EXPECT_EQ(eaSize(&single), 1);
	EXPECT_STREQ(eaGet(&single, 0), "x");
	single = eaSingle("y");
	EXPECT_STREQ(single[0], "y");
	HkAssertRecorder rec;
	eaPush(&single, "z");  // static storage is never grown
	EXPECT_EQ(rec.asserts(), 1);
	EXPECT_EQ(eaSize(&single), 1);
}

TEST_F(EArrayTest, IndexedArraysRefuseOrderChanges)
{
	void **a = fill(3);
	// The assertions only ask whether tableandflags is non-null, so the address of a plain int is
	// enough to make the array count as indexed.
	static const int table = 0;
	((EArray *)hdr(a))->tableandflags = &table;
	HkAssertRecorder rec;
	struct Case { const char *msg; void (*run)(void ***); };
	const Case cases[] = {
		{ "eaSet not supported for indexed arrays", [](void ***h) { eaSet(h, P(1), 0); } },
		{ "eaSwap not supported for indexed arrays", [](void ***h) { eaSwap(h, 0, 1); } },
		{ "eaMove not supported for indexed arrays", [](void ***h) { eaMove(h, 0, 1); } },
		{ "eaReverse not supported for indexed arrays", [](void ***h) { eaReverse(h); } },
		{ "eaReverse not supported for indexed arrays", [](void ***h) { eaReverseRange(h, 0, 1); } },
		{ "eaRemoveFast not supported for indexed arrays", [](void ***h) { eaRemoveFast(h, 0); } },
	};
	for (const Case &c : cases) {
		rec.clear();
		c.run(&a);
		ASSERT_EQ(rec.asserts(), 1) << c.msg;
		EXPECT_STREQ(rec.last().expr, "!((void*)(pArray)->tableandflags)");
		EXPECT_STREQ(rec.last().msg, c.msg);
	}
	rec.clear();
	eaInsert(&a, P(1), 0, false);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!((void*)(pArray)->tableandflags) || bIndexed");
	EXPECT_STREQ(rec.last().msg, "eaInsert not supported for indexed arrays, unless you call eaIndexedInsert");
	rec.clear();
	// The flag is the caller's statement that the position respects the index order, and it turns
	// the assertion off.
	eaInsert(&a, P(1), 0, true);
	EXPECT_EQ(rec.asserts(), 0);
	// Out-of-range swaps assert nothing.
	eaSwap(&a, 0, 99);
	EXPECT_EQ(rec.asserts(), 0);
	eaDestroy(&a);
}

// ---------------------------------------------------------------------------
// EArray32 / EArray64 specifics

TEST_F(EArrayTest, ValueArrayCalls)
{
	int *v = nullptr;
	EXPECT_EQ(ea32Pop(&v), 0);
	EXPECT_EQ(ea32Last(&v), 0);
	int64_t *w = nullptr;
	EXPECT_EQ(ea64Pop(&w), 0);
	EXPECT_EQ(ea64Last(&w), 0);
	ea64Create(&w);
	EXPECT_EQ(ea64Pop(&w), 0);

	int *a = nullptr, *b = nullptr;
	ea32Push(&a, 1);
	ea32Push(&a, 2);
	ea32Push(&b, 3);
	ea32Push(&b, 4);
	ea32Push(&b, 5);
	ea32Prepend(&b, &a);
	EXPECT_EQ(contents32(b), (std::vector<int>{ 1, 2, 3, 4, 5 }));
	// Prepending grows to the exact sum, 3 + 2 = 5, even though this array already had capacity 4.
	EXPECT_EQ(ea32Capacity(&b), 5);
	ea32Prepend(&a, &a);
	EXPECT_EQ(contents32(a), (std::vector<int>{ 1, 2, 1, 2 }));
	int *empty = nullptr;
	ea32Prepend(&empty, &empty);
	EXPECT_EQ(empty, nullptr);
	ea32Prepend(&empty, &a);
	EXPECT_EQ(contents32(empty), (std::vector<int>{ 1, 2, 1, 2 }));
	EXPECT_EQ(ea32PushArray(&empty, &b), 4);
	EXPECT_EQ(ea32Size(&empty), 9);
	ea32Append(&empty, &b);
	EXPECT_EQ(ea32Size(&empty), 14);
	EXPECT_EQ(ea32Pop(&empty), 5);
	EXPECT_EQ(ea32Last(&empty), 4);
	// Returns the first match. The array starts 1, 2, 1, 2, 1, 2, 3, 4, so the value 4 is found at
	// index 7 and nothing is added.
	EXPECT_EQ(ea32PushUnique(&empty, 4), 7);
	EXPECT_EQ(ea32Find(&empty, 77), -1);
	ea32Destroy(&empty);

	int *x = nullptr, *y = nullptr;
	ea32Push(&x, 1);
	ea32Push(&x, 2);
	ea32Push(&y, 1);
	ea32Push(&y, 2);
	ea32Push(&y, 0);
	// When one array is a prefix of the other, the shorter one sorts first.
	EXPECT_LT(ea32Compare(&x, &y), 0);
	EXPECT_GT(ea32Compare(&y, &x), 0);
	ea32Pop(&y);
	EXPECT_EQ(ea32Compare(&x, &y), 0);
	// Makes the second array [1, -1]. Compared as unsigned, -1 would be the largest value and the
	// result would flip.
	ea32Set(&y, -1, 1);
	EXPECT_GT(ea32Compare(&x, &y), 0);  // signed
	float *f1 = nullptr, *f2 = nullptr;
	ea32Push(&f1, 0.5f);
	ea32Push(&f2, 0.0f);
	EXPECT_GT(eafCompare(&f1, &f2), 0);
	EXPECT_EQ(eafSize(&f1), 1);
	EXPECT_FLOAT_EQ(ea32Get(&f1, 0), 0.5f);
	float nan = std::numeric_limits<float>::quiet_NaN();
	// NaN is neither less nor greater than 0.5, so the comparison yields 0. Equal here doesn't
	// mean the same value.
	EXPECT_EQ(eafCompareF32(&nan, &f1[0]), 0);
	uint64_t big = ~0ull, small = 1;
	EXPECT_GT(ea64CompareU64(&big, &small), 0);
	ea32Destroy(&f1);
	ea32Destroy(&f2);
	ea32Destroy(&x);
	ea32Destroy(&y);
	ea32Destroy(&a);
	ea32Destroy(&b);

	// Only runs of digits are read and everything else separates them. The minus sign is a
	// separator too, so "-4" gives 4.
	ea32PushFromString(&v, "12, 7;x300 -4");
	EXPECT_EQ(contents32(v), (std::vector<int>{ 12, 7, 300, 4 }));
	ea32Reverse(&v);
	ea32Move(&v, 0, 3);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 12, 4, 300, 7 }));
	ea32Randomize(&v);
	EXPECT_EQ(ea32Size(&v), 4);
	ea32Destroy(&v);
	ea64PushFromString(&w, "id 123456789012345 and 9");
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 123456789012345LL, 9 }));
	ea64Push(&w, 5);
	EXPECT_EQ(ea64RemoveFast(&w, 0), 123456789012345LL);
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 5, 9 }));
	EXPECT_EQ(ea64FindAndRemove(&w, 9), 1);
	EXPECT_EQ(ea64Find(&w, 9), -1);
	EXPECT_EQ(ea64PushUnique(&w, 5), 0);
	ea64Reverse(&w);
	ea64Swap(&w, 0, 0);
	int64_t *single = ea64Single((int64_t)1 << 40);
	EXPECT_EQ(ea64Size(&single), 1);
	EXPECT_EQ(single[0], (int64_t)1 << 40);
	int *s32 = ea32Single(7);
	EXPECT_EQ(ea32Get(&s32, 0), 7);
	ea64Destroy(&w);
}

TEST_F(EArrayTest, SortedValueArrays)
{
	int *v = nullptr;
	// The repeated 5 shows that a sorted insert keeps duplicates, and the -3 shows that the order
	// is signed.
	const int ins[] = { 5, -3, 9, 5, 0 };
	for (int x : ins)
		ea32SortedInsert(&v, x);
	EXPECT_EQ(contents32(v), (std::vector<int>{ -3, 0, 5, 5, 9 }));
	EXPECT_EQ(ea32SortedPushUnique(&v, 9), -1);
	EXPECT_EQ(ea32Size(&v), 5);
	// Returns the index of the new element, or -1 when the value is already there, as for 9 above.
	// In [-3, 0, 5, 5, 9] the 7 lands at index 4.
	EXPECT_EQ(ea32SortedPushUnique(&v, 7), 4);
	EXPECT_EQ(ea32SortedFindAndRemove(&v, 0), 0);
	EXPECT_EQ(ea32SortedFindAndRemove(&v, 1), -1);
	EXPECT_EQ(contents32(v), (std::vector<int>{ -3, 5, 5, 7, 9 }));
	ea32Destroy(&v);
	int *null = nullptr;
	EXPECT_EQ(ea32SortedInsert(&null, 4), 0);
	ea32Destroy(&null);

	struct BsCase { std::vector<unsigned> values; unsigned key; bool found; int index; };
	// On a miss, index is where the key would have to be inserted: 35 falls between 30 and 40,
	// giving 3, and 60 gives 5, the count. The values are pushed as listed, so each row must be in
	// ascending unsigned order.
	const BsCase cases[] = {
		{ {}, 5, false, 0 },
		{ { 10 }, 5, false, 0 },
		{ { 10 }, 10, true, 0 },
		{ { 10 }, 11, false, 1 },
		{ { 10, 20 }, 15, false, 1 },
		{ { 10, 20 }, 20, true, 1 },
		{ { 10, 20, 30, 40, 50 }, 30, true, 2 },
		{ { 10, 20, 30, 40, 50 }, 35, false, 3 },
		{ { 10, 20, 30, 40, 50 }, 11, false, 1 },
		{ { 10, 20, 30, 40, 50 }, 60, false, 5 },
		{ { 1, 2, 0x80000000u, 0xFFFFFFFFu }, 0x90000000u, false, 3 },  // unsigned order
		{ { 1, 2, 0x80000000u, 0xFFFFFFFFu }, 0x80000000u, true, 2 },
	};
	for (const BsCase &c : cases) {
		SCOPED_TRACE(c.key);
		unsigned *u = nullptr;
		for (unsigned x : c.values)
			ea32Push(&u, x);
		// No row expects -7, so a search that returns without writing the index fails, including
		// the one on a null array.
		int index = -7;
		EXPECT_EQ(ea32BinarySearch(&u, c.key, &index), c.found);
		EXPECT_EQ(index, c.index);
		ea32Destroy(&u);
	}
}

} // namespace
