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

// Checks growable arrays whose variable points straight at the first element, with count, capacity
// and, for pointer arrays, a table word stored in the bytes before it. Calls take the address of
// that variable, because growth can move the block and has to write the new address back. The
// early tests use fake pointers and plain values. Later ones attach a parse table, so that
// elements stay ordered by a key column, and then use real structs that the struct parser creates,
// copies and destroys. Tests share the once-registered tables and a few global logs and counters,
// which are reset before they are checked, and an assertion recorder lets a refused call return so
// its result can be examined.
struct EArrayTest : testing::Test
{
	// Runs before each test body, so the array system is initialised again for every test in the
	// process.
	void SetUp() override { Earray_InitSystem(); }
};

// Turns a number into a fake element pointer. The arrays just store and compare such values, so an
// array of them must not reach a call that frees or reads its elements.
void *P(uintptr_t v) { return (void *)v; }

// The 12 bytes before the first element are three 4-byte words: count at 0, size at 4 and
// tableandflags at 8. The array must exist, since nothing here checks for null.
const EArray *hdr(void **a) { return (const EArray *)((const char *)a - 12); }
// Value arrays have no table word, so their header is 8 bytes. The const void parameter lets the
// same helper serve 32-bit and 64-bit elements.
const EArray32 *hdr32(const void *a) { return (const EArray32 *)((const char *)a - 8); }

// Takes the array by value, so &a is the address of a local copy. That is enough for reading, but
// a growing call made here would leave the caller with the old pointer. A null array gives an
// empty vector.
std::vector<uintptr_t> contents(void **a)
{
	std::vector<uintptr_t> v;
	for (int i = 0; i < eaSize(&a); i++)
		v.push_back((uintptr_t)a[i]);
	return v;
}
// Copies the range from a to a plus its size. For a null array the size is 0 and the range is
// empty.
std::vector<int> contents32(int *a)
{
	return std::vector<int>(a, a + ea32Size(&a));
}
std::vector<int64_t> contents64(int64_t *a)
{
	return std::vector<int64_t>(a, a + ea64Size(&a));
}

// Builds a plain array by pushing onto a null variable, so fill(3) holds 100, 101, 102 in a
// capacity of 4, and fill(0) stays null. The caller owns the block and ends it with eaDestroy.
void **fill(int n)
{
	void **a = nullptr;
	for (int i = 0; i < n; i++)
		eaPush(&a, P(100 + i));
	return a;
}

// The handle must be the address of a pointer-to-pointer variable.
static_assert(EAPtrTest<void ***>);
// Elements that are themselves pointers to const are accepted, as are const levels further out in
// the handle type.
static_assert(EAPtrTest<const char ***>);
static_assert(EAPtrTest<int *const *const *>);
// Passing the array itself instead of its address is rejected at compile time. Such a call would
// otherwise treat the first element as the array variable.
static_assert(!EAPtrTest<void **>);
static_assert(!EAPtrTest<int **>);
static_assert(!EAPtrTest<int>);
static_assert(!EAPtrTest<std::nullptr_t>);
// Two pointer levels come off: the handle leads to the array, and the array leads to the element.
static_assert(std::is_same_v<EAElem<const char ***>, const char *>);
// Value arrays accept types by width and kind: float and unsigned fit a 32-bit slot, while a
// pointer is refused even where it is 4 bytes wide.
static_assert(EA32Value<float> && EA32Value<unsigned> && !EA32Value<int64_t> && !EA32Value<void *>);
static_assert(EA64Value<int64_t> && EA64Value<double> && !EA64Value<int>);

// ---------------------------------------------------------------------------
// Layout and growth

TEST_F(EArrayTest, HeaderLayoutAndCreate)
{
	void **a = nullptr;
	eaCreate(&a);
	ASSERT_NE(a, nullptr);
	// Reads the header as raw words instead of through the struct, so a change of field order or
	// width shows up here.
	const int32_t *w = (const int32_t *)((const char *)a - 12);
	EXPECT_EQ(w[0], 0);  // count
	EXPECT_EQ(w[1], 1);  // size
	EXPECT_EQ(w[2], 0);  // tableandflags
	// 12 header bytes plus one reserved 4-byte slot. The flag true counts reserved slots, whether
	// used or not.
	EXPECT_EQ(eaMemUsage(&a, true), 16u);
	EXPECT_EQ(eaPush(&a, P(7)), 0);
	// The slot reserved by eaCreate takes the first push, so no growth happens yet.
	EXPECT_EQ(eaCapacity(&a), 1);
	EXPECT_EQ(eaPush(&a, P(8)), 1);
	// The second push finds count 1 equal to size 1 and grows straight to 4, not to 2.
	EXPECT_EQ(eaCapacity(&a), 4);
	EXPECT_EQ(((const int32_t *)((const char *)a - 12))[0], 2);
	// The parentheses around the name stop a function-like macro from expanding, so this calls the
	// real function.
	EXPECT_EQ((eaSize)((ccEArrayHandle)&a), 2);  // out-of-line reader
	eaDestroy(&a);
	EXPECT_EQ(a, nullptr);

	int *v = nullptr;
	ea32Create(&v);
	EXPECT_EQ(hdr32(v)->count, 0);
	EXPECT_EQ(hdr32(v)->size, 1);
	// 8 header bytes plus one 4-byte slot. The 64-bit array below has the same header and one
	// 8-byte slot, which makes 16.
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
	// eaCreate overwrites the variable, so this copy is what still reaches the first block.
	void **old = a;
	{
		// While the recorder lives, a failed assertion is noted and the call carries on, which
		// lets the test look at the state afterwards.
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
	// Despite the assertion the create went ahead: the variable now names a new empty array, and
	// the two old elements live on in the other block.
	EXPECT_EQ(eaSize(&a), 0);
	eaDestroy(&a);
	// Two separate blocks exist by now, so each needs its own destroy.
	eaDestroy(&old);
}

// capacities[i] is the capacity expected after push i, so the list needs one entry for each push.
// A presetCapacity of 0 means no preset call, and a negative one means a call with 0.
struct GrowthCase { const char *name; int precreate; int presetCapacity; int pushes; std::vector<int> capacities; };

TEST_F(EArrayTest, GrowthSequences)
{
	// A null array starts at 4 slots and doubles when full: pushes 1 to 4 fit, push 5 gives 8 and
	// push 9 gives 16. A single slot grows to 4, while a preset 3 doubles to 6.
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
			// Turns the -1 marker into a real request for 0 slots. That request still leaves one
			// slot, as the expected capacities 1 and 4 show.
			int n = c.presetCapacity < 0 ? 0 : c.presetCapacity;
			eaSetCapacity(&a, n);
			ea32SetCapacity(&v, n);
			ea64SetCapacity(&w, n);
		}
		for (int i = 0; i < c.pushes; i++) {
			EXPECT_EQ(eaPush(&a, P(i + 1)), i);
			EXPECT_EQ(ea32Push(&v, i + 1), i);
			// The shift puts the value above bit 32, so a 64-bit array that cut its elements to 32
			// bits would give back 0.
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
		// With false the used slots are counted. After nine pushes from null this is 12 + 36 = 48
		// bytes, and the next line, counting 16 reserved slots, expects 76.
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
	// Index 4 needs 5 slots, and the capacity becomes the next power of two, 8. The count becomes
	// index + 1, so slots 0 to 3 turn into elements and have to be zeroed.
	eaSet(&a, P(44), 4);
	EXPECT_EQ(eaCapacity(&a), 8);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 0, 0, 0, 0, 44 }));
	// Index 8 needs 9 slots, one more than the 8 present, so the capacity goes to 16.
	eaSet(&a, P(88), 8);
	EXPECT_EQ(eaCapacity(&a), 16);
	EXPECT_EQ(eaSize(&a), 9);
	EXPECT_EQ(eaGet(&a, 5), nullptr);
	eaSet(&a, P(1), 0);  // inside: no growth, count kept
	EXPECT_EQ(eaSize(&a), 9);
	EXPECT_EQ(eaGet(&a, 0), P(1));
	// A negative index is ignored: nothing is written and the count stays 9.
	eaSet(&a, P(2), -1);
	EXPECT_EQ(eaSize(&a), 9);
	eaDestroy(&a);

	// Stale slots past count are zeroed when the count is raised.
	a = fill(6);
	// Lowering the count leaves 102 to 105 in their slots. The set at index 4 takes slots 2 and 3
	// back into the array, where the old values would show if they were not cleared.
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
	// Each array holds 3 elements in 4 slots. Index 3 is therefore a reserved but unused slot, 4
	// lies past the block, and the two limits would overflow index arithmetic such as i + 1.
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
		// A variable that was never created must read as empty, and the failed calls must not
		// create it either. The check for null after the loop covers that.
		EXPECT_EQ(eaGet(&null, i), nullptr);
		EXPECT_EQ(eaRemove(&a, i), nullptr);
		EXPECT_EQ(eaRemoveFast(&a, i), nullptr);
		EXPECT_EQ(eaRemove(&null, i), nullptr);
		EXPECT_EQ(eaRemoveFast(&null, i), nullptr);
		// One index is valid and the other is not. The pair has to be refused as a whole, or
		// element 0 would already have been changed.
		eaSwap(&a, 0, i);
		eaMove(&a, 0, i);
		eaMove(&a, i, 0);
		if (i != 3) {  // inserting at count appends
			EXPECT_EQ(eaInsert(&a, P(1), i, false), 0);
			ea32Insert(&v, 1, i);
			ea64Insert(&w, 1, i);
		}
		EXPECT_EQ(ea32Get(&v, i), 0);
		EXPECT_EQ(ea32Remove(&v, i), 0);
		EXPECT_EQ(ea64Get(&w, i), 0);
		EXPECT_EQ(ea64Remove(&w, i), 0);
		EXPECT_EQ(ea64RemoveFast(&w, i), 0);
		ea32Swap(&v, i, 0);
		ea64Move(&w, i, 0);
		eaRemoveRange(&a, i, 1);
		// Truncating to the count or more, or to a negative number, leaves the array as it is; it
		// neither grows nor empties it.
		eaTruncate(&a, i);
	}
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102 }));
	EXPECT_EQ(contents32(v), (std::vector<int>{ 10, 11, 12 }));
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 10, 11, 12 }));
	EXPECT_EQ(null, nullptr);
	// Pop, find, size, capacity and memory use also treat the null array as empty and report null,
	// -1 or 0.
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
	// The fast form fills the hole with the last element instead of shifting the rest, so 102
	// lands at index 0 and the order is lost.
	EXPECT_EQ(eaRemoveFast(&a, 0), P(100));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101 }));
	// The removed element is the last one here, so there is nothing to move.
	EXPECT_EQ(eaRemoveFast(&a, 1), P(101));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102 }));
	eaDestroy(&a);

	a = fill(4);
	// The plain form shifts the tail down by one and keeps the order.
	EXPECT_EQ(eaRemove(&a, 1), P(101));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 102, 103 }));
	EXPECT_EQ(eaPop(&a), P(103));
	// Returns the index where the element was found. The second call no longer finds it and gives
	// -1.
	EXPECT_EQ(eaFindAndRemove(&a, P(100)), 0);
	EXPECT_EQ(eaFindAndRemove(&a, P(100)), -1);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102 }));
	eaDestroy(&a);

	a = fill(4);
	EXPECT_EQ(eaFindAndRemoveFast(&a, P(100)), 0);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 103, 101, 102 }));
	eaDestroy(&a);

	struct RangeCase { int start, n; std::vector<uintptr_t> left; };
	// A count that runs past the end is cut to what is there, so {1, 10} removes three elements.
	// INT_MAX checks that start + n is not computed in a way that overflows. A start outside the
	// array, or a count of 0 or less, removes nothing.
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
	// From null the accepted steps give [5], [5, 6], [4, 5, 6] and [4, 5, 8, 6]. Valid indices run
	// from 0 to the count, and a result of 0 means the array was left unchanged.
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
	// Both flag values run the same steps from a null array, which the destroy at the end of each
	// round restores.
	for (bool flag : { false, true }) {
		SCOPED_TRACE(flag);
		HkAssertRecorder rec;
		for (const Step &s : steps) {
			EXPECT_EQ(eaInsert(&a, P(s.p), s.index, flag), s.result) << s.p << " at " << s.index;
			// This pair occurs once, as the first step, where a refused insert must not have
			// created the array.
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
	EXPECT_EQ(eaInsertEArray(&a, &src, 1), 1);
	// 4 + 4 slots, although the six elements would be the tighter fit.
	EXPECT_EQ(eaCapacity(&a), 8);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 1, 100, 101, 102, 2, 3 }));
	void **empty = nullptr;
	// An empty source returns 0, the same answer as an index out of range.
	EXPECT_EQ(eaInsertEArray(&a, &empty, 0), 0);
	EXPECT_EQ(eaInsertEArray(&a, &src, -1), 0);
	// The array holds 6 elements, so 6 is the last valid index and 7 is refused.
	EXPECT_EQ(eaInsertEArray(&a, &src, 7), 0);
	EXPECT_EQ(eaInsertEArray(&a, &src, 6), 1);  // at the end
	// 6 + 3 elements no longer fit the 8 slots, so this insert also had to grow the array.
	EXPECT_EQ(eaSize(&a), 9);
	eaDestroy(&a);
	// Into itself: the source is read before the tail moves.
	EXPECT_EQ(eaInsertEArray(&src, &src, 1), 1);
	EXPECT_EQ(contents(src), (std::vector<uintptr_t>{ 100, 100, 101, 102, 101, 102 }));
	eaDestroy(&src);

	int *v = nullptr;
	// The 32-bit insert creates a null array when the index is 0. The 64-bit insert further down
	// does not.
	ea32Insert(&v, 3, 0);
	ea32Insert(&v, 1, 0);
	ea32Insert(&v, 2, 1);
	ea32Insert(&v, 4, 3);
	// The array has 4 elements, so index 5 would leave a gap and the call is ignored.
	ea32Insert(&v, 9, 5);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2, 3, 4 }));
	EXPECT_EQ(ea32Capacity(&v), 4);
	ea32Destroy(&v);

	int64_t *w = nullptr;
	ea64Insert(&w, 5, 0);        // null array: nothing
	EXPECT_EQ(w, nullptr);
	ea64Create(&w);
	ea64Insert(&w, 5, 0);        // capacity 1, count 0: fits
	// Insert on a 64-bit array grows from 1 to 2 and then to 4, whereas a push on a full single
	// slot goes directly to 4.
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
	// A size of 0 empties the array but keeps the block and its capacity for reuse.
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
	// A capacity below the count also drops the elements that no longer fit, so the count falls
	// from 2 to 1.
	eaSetCapacity(&a, 1);
	EXPECT_EQ(eaSize(&a), 1);
	EXPECT_EQ(eaCapacity(&a), 1);
	// One slot remains even for a request of 0, and the variable does not become null.
	eaSetCapacity(&a, 0);
	EXPECT_EQ(eaSize(&a), 0);
	EXPECT_EQ(eaCapacity(&a), 1);
	eaDestroy(&a);

	void **null = nullptr;
	// Asking for size 0 on a null variable allocates nothing, while a size of 3 creates an array
	// with exactly three slots.
	eaSetSize(&null, 0);
	EXPECT_EQ(null, nullptr);
	eaSetSize(&null, 3);
	EXPECT_EQ(eaCapacity(&null), 3);
	EXPECT_EQ(hdr(null)->tableandflags, nullptr);
	eaDestroy(&null);
	// Setting a capacity creates the array too, but without any elements.
	eaSetCapacity(&null, 5);
	EXPECT_EQ(eaSize(&null), 0);
	EXPECT_EQ(eaCapacity(&null), 5);
	eaDestroy(&null);

	a = fill(5);
	// Equal to the count, above it and negative: none of the three changes the array.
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
	// The fast form just raises the count, so the 2 and 3 left in the slots become elements again.
	// It suits callers that overwrite the new slots at once.
	ea32SetSizeFast(&v, 3);  // no zeroing
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2, 3 }));
	ea32SetSize(&v, 1);
	// The ordinary form clears the slots it brings back, so the same two positions now read 0.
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
	// One recorder spans both halves: the negative values must leave it empty, and the huge ones
	// are counted round by round after a clear.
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
		// With a null destructor the elements would go to the default free, and these are fake
		// pointers, so the negative count must be refused before any element is touched.
		eaTruncateEx(&a, n, nullptr);
		eaRemoveRange(&a, 0, n);
		eaReverseRange(&a, n, n);
		eaSet(&a, P(1), n);
		void *arr[2] = { P(1), P(2) };
		// With nothing to add, the result is the current count, which is where the first new
		// element would have gone.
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

	// INT_MAX / 4 + 1 is 2^29, which in 4-byte slots makes 2^31 bytes, too many for a signed
	// 32-bit size. 2^30 such slots make 2^32 bytes, which wraps to 0 in 32 bits.
	const int huge[] = { INT_MAX, INT_MAX / 4 + 1, (1 << 30) };
	for (int n : huge) {
		SCOPED_TRACE(n);
		void **a = fill(3);
		int *v = nullptr;
		int64_t *w = nullptr;
		ea32Push(&v, 1);
		ea64Push(&w, 1);
		// Starts each round at zero, so the ten calls that follow can be counted exactly.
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
		// One assertion for each of the ten calls: three on the pointer array, four on the 32-bit
		// array and three on the 64-bit one.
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
		// The end is cut to the last index, so this reverses the whole array, which is why the
		// contents checked below run from 102 to 100.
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
	// Three header words and four slots, with a canary word directly behind them that changes if
	// anything writes past the last slot.
	struct Buf { uint32_t words[3 + 4]; uint32_t canary; } buf;
	// Fills the buffer with a pattern first, so the zeros checked below must come from the init
	// call.
	memset(&buf, 0xAB, sizeof(buf));
	void **a = nullptr;
	eaInitInBuffer(4, &buf, &a);
	EXPECT_EQ((void *)a, (void *)&buf.words[3]);
	EXPECT_EQ((int32_t)buf.words[0], 0);
	// The sign of size marks storage that belongs to the caller, and its magnitude is the
	// capacity: -4 means four slots that must not be grown or freed.
	EXPECT_EQ((int32_t)buf.words[1], -4);
	EXPECT_EQ(buf.words[2], 0u);
	for (int i = 3; i < 7; i++)
		EXPECT_EQ(buf.words[i], 0u);
	EXPECT_EQ(eaCapacity(&a), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(eaPush(&a, P(i + 1)), i);

	HkAssertRecorder rec;
	// The fifth push would need a larger block. It asserts, returns -1 instead of an index and
	// leaves the four elements in place.
	EXPECT_EQ(eaPush(&a, P(5)), -1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pArray->size >= 0");
	EXPECT_EQ(rec.last().hasMsg, 0);
	EXPECT_EQ((void *)a, (void *)&buf.words[3]);
	EXPECT_EQ(eaSize(&a), 4);
	EXPECT_EQ(eaInsert(&a, P(9), 0, false), 0);
	eaSet(&a, P(9), 4);
	eaSetSize(&a, 6);
	// Lowering the capacity is refused as well, since it too would change the caller's block.
	eaSetCapacity(&a, 2);
	void *more[2] = { P(7), P(8) };
	EXPECT_EQ(eaPushArray(&a, more, 2), -1);
	// One assertion for each refused call so far: push, insert, set, set size, set capacity and
	// push array.
	EXPECT_EQ(rec.asserts(), 6);
	rec.setAnswer(0);  // stop: the break is taken, the storage still stays
	EXPECT_EQ(eaPush(&a, P(6)), -1);
	EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
	// Puts the recorder back to answering that the run should go on, before the calls that are
	// expected to work.
	rec.setAnswer(1);
	rec.clear();
	EXPECT_EQ(buf.canary, 0xABABABABu);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 1, 2, 3, 4 }));
	EXPECT_EQ(eaCapacity(&a), 4);

	// What fits works: set inside, shrink the count, reuse.
	eaSet(&a, P(42), 3);
	// Lowering the count touches no storage, so it is allowed, and the freed slots can be pushed
	// into again.
	eaSetSize(&a, 1);
	eaPush(&a, P(43));
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 1, 43 }));
	EXPECT_EQ(rec.asserts(), 0);
	// Destroying such an array just clears the variable. The buffer stays with the caller, and its
	// header keeps the marker.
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
	// Two header words for a value array, three slots and the canary.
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
	// Push, insert, set and prepend each fail once because the three slots are full. Pushing to
	// the other array grows normally and asserts nothing.
	EXPECT_EQ(rec.asserts(), 4);
	EXPECT_STREQ(rec.last().expr, "pArray->size >= 0");
	EXPECT_EQ(b32.canary, 0xABABABABu);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 1, 2, 3 }));
	ea32Destroy(&v);
	EXPECT_EQ(v, nullptr);
	EXPECT_EQ(b32.words[1], -3);
	ea32Destroy(&other);

	// The alignment puts the 8-byte header at the start and the values right after it with no
	// padding, so the layout matches what the init call writes.
	struct alignas(8) Buf64 { int32_t head[2]; int64_t values[2]; uint32_t canary; } b64;
	memset(&b64, 0xAB, sizeof(b64));
	int64_t *w = nullptr;
	// The 32-bit init call serves 64-bit arrays as well. The check on values[1] shows that it
	// clears whole 8-byte slots and not just 4 bytes for each.
	ea32InitInBuffer(2, &b64, &w);
	EXPECT_EQ((void *)w, (void *)&b64.values[0]);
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
// Logs each element in the order it is destroyed. It frees nothing, because the elements it
// receives are fake pointers.
static void recordDestroy(void *p) { gDestroyed.push_back((uintptr_t)p); }
// Packs three arguments into one number so that a swapped or lost one shows: element 5 with data 2
// and 3 gives 5 + 2000 + 300000 = 302005.
static void recordDestroyData(void *p, void *a, void *b)
{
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
	// Reads past the count on purpose. The block still exists, and the cleared slots hold null, so
	// no pointer to a destroyed element stays behind.
	EXPECT_EQ(a[0], nullptr);
	EXPECT_EQ(a[2], nullptr);

	eaPush(&a, P(1));
	eaPush(&a, P(2));
	eaPush(&a, P(3));
	gDestroyed.clear();
	// Destroys from the top down to the new count, 3 and then 2, and keeps the element at index 0.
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
	// The elements come from the tracked allocator because a null destructor hands them to the
	// tracked free.
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	eaDestroyEx(&things, nullptr);
	EXPECT_EQ(things, nullptr);
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	// NULL can be a plain integer constant, so it may take another path through overloads or
	// templates than nullptr and is tried separately.
	eaDestroyEx(&things, NULL);
	EXPECT_EQ(things, nullptr);
	// The destructor takes the element type itself, so callers need no cast to a void pointer.
	void (*typed)(Thing *) = [](Thing *t) { memTrackFree(t, 1); };
	eaPush(&things, memTrackMalloc(sizeof(Thing), 1, __FILE__, __LINE__));
	eaDestroyEx(&things, typed);
	EXPECT_EQ(things, nullptr);
}

// Returns a value different from its input, so a copied element can be told from one whose pointer
// was merely taken over.
static void *copyPlusOne(const void *p) { return (void *)((uintptr_t)p + 1); }

TEST_F(EArrayTest, CopyForms)
{
	void **src = fill(3);
	void **dst = nullptr;
	eaCopy(&dst, &src);
	EXPECT_EQ(contents(dst), contents(src));
	// The copy gets exactly three slots, though the source has four.
	EXPECT_EQ(eaCapacity(&dst), 3);
	void **empty = nullptr;
	// An empty source empties an existing destination but keeps its block, while a null
	// destination stays null.
	eaCopy(&dst, &empty);
	EXPECT_EQ(eaSize(&dst), 0);
	ASSERT_NE(dst, nullptr);
	void **stillNull = nullptr;
	eaCopy(&stillNull, &empty);
	EXPECT_EQ(stillNull, nullptr);

	eaPush(&dst, P(7));
	gDestroyed.clear();
	// Here the source comes first and the destination second, the reverse of eaCopy. The old
	// element 7 is destroyed before the copies 101 to 103 take its place.
	eaCopyEx(&src, &dst, copyPlusOne, recordDestroy);
	EXPECT_EQ(gDestroyed, (std::vector<uintptr_t>{ 7 }));
	EXPECT_EQ(contents(dst), (std::vector<uintptr_t>{ 101, 102, 103 }));
	// Without a copy function the element pointers are taken over as they are.
	eaCopyEx(&src, &dst, nullptr, recordDestroy);
	EXPECT_EQ(contents(dst), contents(src));
	gDestroyed.clear();
	eaCopyEx(&dst, &dst, copyPlusOne, recordDestroy);  // onto itself: nothing
	EXPECT_TRUE(gDestroyed.empty());
	EXPECT_EQ(contents(dst), contents(src));
	eaDestroy(&dst);

	// Compress: one exact block; from a caller allocator it is left alone.
	void **c = nullptr;
	// Without an allocator the block comes from the normal heap, so eaDestroy can release it.
	eaCompress(&c, &src, nullptr, nullptr);
	EXPECT_EQ(eaCapacity(&c), 3);
	EXPECT_EQ(contents(c), contents(src));
	eaDestroy(&c);
	alignas(8) static char arena[64];
	// The allocator writes the requested size through its user argument and hands out the static
	// arena instead of heap memory.
	EArrayCompressAllocator fromArena = [](void *user, size_t size) -> void * {
		*(size_t *)user = size;
		return arena;
	};
	size_t asked = 0;
	eaCompress(&c, &src, fromArena, &asked);
	// One request covers everything: 12 header bytes and three 4-byte elements. The array itself
	// starts 12 bytes into the arena.
	EXPECT_EQ(asked, 24u);
	EXPECT_EQ((void *)c, (void *)(arena + 12));
	EXPECT_EQ(contents(c), contents(src));
	// Compressing an empty source sets the variable to null and does not free the arena block it
	// named before.
	eaCompress(&c, &empty, fromArena, &asked);
	EXPECT_EQ(c, nullptr);

	// Push whole arrays: exact growth, self append.
	void **d = fill(4);  // capacity 4, full
	// Returns the index of the first added element, which is the old count.
	EXPECT_EQ(eaPushEarray(&d, &src), 4);
	EXPECT_EQ(eaCapacity(&d), 7);
	EXPECT_EQ(eaPushEarray(&d, &empty), 7);
	// Source and destination are the same block. The seven elements must survive the growth that
	// makes room for their copies.
	EXPECT_EQ(eaPushEarray(&d, &d), 7);
	EXPECT_EQ(eaSize(&d), 14);
	EXPECT_EQ(eaGet(&d, 13), P(102));
	void *raw[2] = { P(1), P(2) };
	EXPECT_EQ(eaPushArray(&d, raw, 2), 14);
	// 14 + 2 slots exactly: pushing a whole array does not double the capacity as single pushes
	// do.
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
	// The 64-bit copy creates its destination even for an empty source, unlike the 32-bit copy
	// above.
	ea64Copy(&w, &wnull);
	ASSERT_NE(w, nullptr);  // always created
	EXPECT_EQ(ea64Size(&w), 0);
	ea64Destroy(&w);
	int *vc = nullptr;
	ea32Compress(&vc, &vs, nullptr, nullptr);
	EXPECT_EQ(ea32Capacity(&vc), 2);
	// 8 header bytes plus two 4-byte values, so the compressed block has no spare slot.
	EXPECT_EQ(ea32MemUsage(&vc, true), 16u);
	ea32Destroy(&vc);
	ea32Destroy(&vs);
}

TEST_F(EArrayTest, OrderCalls)
{
	void **a = fill(5);  // 100..104
	// The destination index comes before the source index: the element at 3 moves to 0, and those
	// in between shift up by one.
	eaMove(&a, 0, 3);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 103, 100, 101, 102, 104 }));
	eaMove(&a, 4, 0);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102, 104, 103 }));
	eaSwap(&a, 3, 4);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 100, 101, 102, 103, 104 }));
	// Both ends are inclusive and are cut to the array, so -5 to 2 reverses indices 0 to 2.
	eaReverseRange(&a, -5, 2);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101, 100, 103, 104 }));
	// The upper end 99 is cut to 4, which leaves a swap of the last two elements.
	eaReverseRange(&a, 3, 99);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 102, 101, 100, 104, 103 }));
	eaReverse(&a);
	EXPECT_EQ(contents(a), (std::vector<uintptr_t>{ 103, 104, 100, 101, 102 }));
	EXPECT_EQ(eaFind(&a, P(100)), 2);
	EXPECT_EQ(eaFind_dbg(&a, P(999)), -1);
	// The element is already there, so its index comes back and nothing is added. For 105 below,
	// the result is the index of the new element.
	EXPECT_EQ(eaPushUnique(&a, P(100)), 2);
	EXPECT_EQ(eaSize(&a), 5);
	EXPECT_EQ(eaPushUnique(&a, P(105)), 5);
	int above = 101;
	// The search stops at the first element for which the callback returns non-zero, not zero as
	// in a sort comparator. 103 and 104 give 0, and 100 is below 101, so the answer is 2.
	EXPECT_EQ(eaFindCmp(&a, &above, [](const void *e, const void *v) {
		return (int)((uintptr_t)e < (uintptr_t)*(const int *)v); }), 2);
	// Static, because a lambda passed as a plain function pointer cannot capture a local. It is
	// set to 0 separately, since a static is initialised once.
	static int seen;
	seen = 0;
	// A null element still counts for the walk: five originals and this one would make six, but
	// with 105 pushed and 100 refused the check below settles the exact number.
	eaPush(&a, nullptr);
	eaForEach(&a, [](void *) { seen++; });
	EXPECT_EQ(seen, 6);

	// A shuffle may give any order, so the two contents are compared after sorting; this proves
	// that no element was lost or doubled.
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
		// Each case must raise exactly one assertion, so the ones from the case before are dropped
		// first.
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
	// The flag tells the call that the caller has already picked a position that fits the key
	// order, which lifts the refusal.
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
	// An empty array gives 0 for pop and last, which looks the same as a stored 0. Callers that
	// need the difference must check the size.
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
	// Puts the second array in front of the first. 3 + 2 values give a capacity of exactly 5.
	ea32Prepend(&b, &a);
	EXPECT_EQ(contents32(b), (std::vector<int>{ 1, 2, 3, 4, 5 }));
	EXPECT_EQ(ea32Capacity(&b), 5);
	// Source and destination are the same array, so the values have to be read correctly even
	// though the block grows and its contents shift.
	ea32Prepend(&a, &a);
	EXPECT_EQ(contents32(a), (std::vector<int>{ 1, 2, 1, 2 }));
	int *empty = nullptr;
	ea32Prepend(&empty, &empty);
	EXPECT_EQ(empty, nullptr);
	ea32Prepend(&empty, &a);
	EXPECT_EQ(contents32(empty), (std::vector<int>{ 1, 2, 1, 2 }));
	// Returns 4, the old count. The array then holds 1 2 1 2 followed by 1 2 3 4 5.
	EXPECT_EQ(ea32PushArray(&empty, &b), 4);
	EXPECT_EQ(ea32Size(&empty), 9);
	ea32Append(&empty, &b);
	EXPECT_EQ(ea32Size(&empty), 14);
	EXPECT_EQ(ea32Pop(&empty), 5);
	EXPECT_EQ(ea32Last(&empty), 4);
	// The value 4 is at index 7 and again at 12, after the append and the pop. The first match is
	// returned and nothing is pushed.
	EXPECT_EQ(ea32PushUnique(&empty, 4), 7);
	EXPECT_EQ(ea32Find(&empty, 77), -1);
	ea32Destroy(&empty);

	int *x = nullptr, *y = nullptr;
	ea32Push(&x, 1);
	ea32Push(&x, 2);
	ea32Push(&y, 1);
	ea32Push(&y, 2);
	ea32Push(&y, 0);
	// The common part is equal, so the shorter array orders first.
	EXPECT_LT(ea32Compare(&x, &y), 0);
	EXPECT_GT(ea32Compare(&y, &x), 0);
	ea32Pop(&y);
	EXPECT_EQ(ea32Compare(&x, &y), 0);
	// y is now {1, -1}. Read as unsigned, -1 would be the largest value and the result would have
	// the opposite sign.
	ea32Set(&y, -1, 1);
	EXPECT_GT(ea32Compare(&x, &y), 0);  // signed
	float *f1 = nullptr, *f2 = nullptr;
	ea32Push(&f1, 0.5f);
	ea32Push(&f2, 0.0f);
	EXPECT_GT(eafCompare(&f1, &f2), 0);
	EXPECT_EQ(eafSize(&f1), 1);
	EXPECT_FLOAT_EQ(ea32Get(&f1, 0), 0.5f);
	float nan = std::numeric_limits<float>::quiet_NaN();
	// NaN is neither below nor above another number, so the comparator reports it as equal to 0.5.
	EXPECT_EQ(eafCompareF32(&nan, &f1[0]), 0);
	uint64_t big = ~0ull, small = 1;
	// Read as signed, the large value would be -1 and would order before 1.
	EXPECT_GT(ea64CompareU64(&big, &small), 0);
	ea32Destroy(&f1);
	ea32Destroy(&f2);
	ea32Destroy(&x);
	ea32Destroy(&y);
	ea32Destroy(&a);
	ea32Destroy(&b);

	// Every run of digits becomes a value and everything else separates them. The minus sign is a
	// separator too, so "-4" gives 4.
	ea32PushFromString(&v, "12, 7;x300 -4");
	EXPECT_EQ(contents32(v), (std::vector<int>{ 12, 7, 300, 4 }));
	ea32Reverse(&v);
	// The reversal gives 4, 300, 7, 12, and moving index 3 to index 0 then brings 12 to the front.
	ea32Move(&v, 0, 3);
	EXPECT_EQ(contents32(v), (std::vector<int>{ 12, 4, 300, 7 }));
	ea32Randomize(&v);
	EXPECT_EQ(ea32Size(&v), 4);
	ea32Destroy(&v);
	ea64PushFromString(&w, "id 123456789012345 and 9");
	EXPECT_EQ(contents64(w), (std::vector<int64_t>{ 123456789012345LL, 9 }));
	ea64Push(&w, 5);
	// The array is {123456789012345, 9, 5}, and the last value, 5, takes the freed first place.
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
	const int ins[] = { 5, -3, 9, 5, 0 };
	for (int x : ins)
		ea32SortedInsert(&v, x);
	EXPECT_EQ(contents32(v), (std::vector<int>{ -3, 0, 5, 5, 9 }));
	// The value is already present, so the result is -1, unlike the plain unique push, which
	// returns the existing index.
	EXPECT_EQ(ea32SortedPushUnique(&v, 9), -1);
	EXPECT_EQ(ea32Size(&v), 5);
	// 7 belongs between the second 5 and 9, and the result is the index where it went in.
	EXPECT_EQ(ea32SortedPushUnique(&v, 7), 4);
	EXPECT_EQ(ea32SortedFindAndRemove(&v, 0), 0);
	EXPECT_EQ(ea32SortedFindAndRemove(&v, 1), -1);
	EXPECT_EQ(contents32(v), (std::vector<int>{ -3, 5, 5, 7, 9 }));
	ea32Destroy(&v);
	int *null = nullptr;
	EXPECT_EQ(ea32SortedInsert(&null, 4), 0);
	ea32Destroy(&null);

	// index is the place of the key when found, and otherwise the place where it would have to be
	// inserted. Searching 35 in 10 to 50 gives 3, and a key above all values gives the count.
	struct BsCase { std::vector<unsigned> values; unsigned key; bool found; int index; };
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
		// Starts from a value that no search can return, so the check also proves that the index
		// is written when the key is missing or the array is null.
		int index = -7;
		EXPECT_EQ(ea32BinarySearch(&u, c.key, &index), c.found);
		EXPECT_EQ(index, c.index);
		ea32Destroy(&u);
	}
}

// ---------------------------------------------------------------------------
// Zip strings

std::string zipOf(int *v, bool allowLarge = false)
{
	// The text arrives in an EString owned by this helper. It is copied into the result before
	// being released, and the pointer must start as null.
	char *s = nullptr;
	ea32ToZipString(&v, &s, allowLarge);
	std::string out = s ? s : "<null>";
	estrDestroy(&s);
	return out;
}

TEST_F(EArrayTest, ZipStringRoundTrips)
{
	// 8192 values still pass without the large flag. The 9000 used in the next test do not.
	const int sizes[] = { 0, 1, 3, 100, 8192 };
	for (int n : sizes) {
		SCOPED_TRACE(n);
		int *v = nullptr;
		for (int i = 0; i < n; i++)
			ea32Push(&v, i * 7919 - 3 * (i & 1) * i);
		std::string text = zipOf(v);
		if (n == 0)
			EXPECT_EQ(text, "0");
		else
			EXPECT_EQ(text.substr(0, text.find(' ') + 1), std::to_string(n) + " ");
		int *back = nullptr;
		// Decodes without the large flag, so the round trip holds for every listed size under the
		// stricter limit.
		EXPECT_TRUE(ea32FromZipString(&back, text.c_str(), false));
		EXPECT_EQ(contents32(back), contents32(v));
		ea32Destroy(&back);
		ea32Destroy(&v);
	}

	// The EString the text lands in has its 13-byte header.
	int *v = nullptr;
	ea32Push(&v, 1);
	char *s = nullptr;
	ea32ToZipString(&v, &s, false);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(memcmp(s - 13, "ESTR", 4), 0);
	uint32_t len;
	// The length field starts 5 bytes before the text, an address that need not be aligned for a
	// 4-byte read, so it is copied out byte by byte.
	memcpy(&len, s - 5, 4);
	EXPECT_EQ(len, strlen(s));
	EXPECT_EQ(s[-1], 0);
	ea32Destroy(&v);
	// v is null after the destroy and encodes as an empty array. The existing EString is reused,
	// so there is still one string to release.
	ea32ToZipString(&v, &s, false);  // replaces the text
	EXPECT_STREQ(s, "0");
	estrDestroy(&s);
}

TEST_F(EArrayTest, ZipStringLargeArrays)
{
	int *v = nullptr;
	for (int i = 0; i < 9000; i++)
		ea32Push(&v, i);
	HkAssertRecorder rec;
	std::string text = zipOf(v);
	// Encoding an oversized array reports an error but still produces the full text.
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_NE(strstr(rec.last().text, "ea32ToZipString trying to be applied to an array so big that it will be viewed as untrustworthy when decompressed"), nullptr);
	EXPECT_EQ(text.substr(0, 5), "9000 ");
	int *back = nullptr;
	// The announced count alone is enough to refuse the text, so the destination is not created.
	EXPECT_FALSE(ea32FromZipString(&back, text.c_str(), false));
	EXPECT_EQ(back, nullptr);
	rec.clear();
	// The flag affects the report and not the encoding: both texts are identical.
	EXPECT_EQ(zipOf(v, true), text);
	EXPECT_EQ(rec.errors(), 0);
	EXPECT_TRUE(ea32FromZipString(&back, text.c_str(), true));
	EXPECT_EQ(contents32(back), contents32(v));
	ea32Destroy(&back);
	ea32Destroy(&v);
}

TEST_F(EArrayTest, ZipStringRefusals)
{
	int *three = nullptr, *five = nullptr;
	for (int i = 0; i < 3; i++)
		ea32Push(&three, i + 1);
	for (int i = 0; i < 5; i++)
		ea32Push(&five, i + 1);
	std::string z3 = zipOf(three), z5 = zipOf(five);
	// Cuts off the one-digit count and the blank, leaving the data part to be joined with other
	// counts.
	std::string b3 = z3.substr(2), b5 = z5.substr(2);
	// A sizeAfter of -1 means that the text was refused before the array was created, so the
	// variable stays null. 0 means that an array with no values is expected.
	struct Case { const char *name; std::string text; bool allowLarge; int sizeAfter; };
	const Case cases[] = {
		{ "empty", "", false, -1 },
		{ "count without blank", "3", false, -1 },
		{ "zero with data", "0 abc", false, -1 },
		{ "zero spelled long", "00", false, -1 },
		{ "negative", "-3 " + b3, false, -1 },
		{ "too many untrusted", "9000 " + b3, false, -1 },
		{ "huge count", "2147483647 " + b3, true, -1 },
		{ "count beyond 32-bit", "99999999999 " + b3, true, -1 },
		// A refused stream leaves the array empty.
		{ "not Base64", "3 !!!!", false, 0 },
		{ "Base64 of garbage", "3 QUJDREVGR0g=", false, 0 },
		{ "truncated stream", "3 " + b3.substr(0, b3.size() / 2), false, 0 },
		{ "fewer values than announced", "4 " + b3, false, 0 },
		{ "more values than announced", "4 " + b5, false, 0 },
		// Cut before the Adler-32 trailer, and one character changed (it
		// inflated to {103, 0}): only the end of the stream verifies them.
		{ "cut before the check", "2 eNpjZ4AA", false, 0 },
		{ "one character changed", "2 eNpKZ4AAAABAAAg=", false, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int *v = nullptr;
		EXPECT_FALSE(ea32FromZipString(&v, c.text.c_str(), c.allowLarge));
		if (c.sizeAfter < 0)
			EXPECT_EQ(v, nullptr);
		else
			EXPECT_EQ(ea32Size(&v), c.sizeAfter);
		ea32Destroy(&v);
	}
	int *v = nullptr;
	EXPECT_FALSE(ea32FromZipString(&v, nullptr, false));
	ea32Push(&v, 5);
	// "0" is valid text for an empty array, so the call succeeds and the value already stored is
	// removed.
	EXPECT_TRUE(ea32FromZipString(&v, "0", false));
	EXPECT_EQ(ea32Size(&v), 0);
	ea32Destroy(&v);
	ea32Destroy(&three);
	ea32Destroy(&five);
}

} // namespace

// ---------------------------------------------------------------------------
// Indexed arrays over registered tables

#include "parsetable.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparserkeycompare.h"

namespace {

// One record type serves four tables, each of which can order the same records by a different
// member. The name is borrowed, so whoever fills the record keeps the text alive.
struct IdxRec {
	uint8_t u8;
	int id;
	const char *name;
};

// clang-format off
StaticDefine gIdxColors[] = {
	{ DEFINE_INT, 0 },
	{ "Seven", 9 },
	{ "Red", 1 },
	{ DEFINE_END, 0 },
};
// The first row describes the table itself, and the row marked TOK_KEY supplies the key. Here the
// key is a single byte.
ParseTable parse_IdxByU8[] = {
	{ "IdxByU8", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "u8",   TOK_U8_X | TOK_KEY, offsetof(IdxRec, u8), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(IdxRec, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_IdxByInt[] = {
	{ "IdxByInt", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(IdxRec, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(IdxRec, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The key column refers to the list of names above, in which "Seven" stands for 9. That makes a
// search for the name differ from a search for the digit 7.
ParseTable parse_IdxByEnum[] = {
	{ "IdxByEnum", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(IdxRec, id), 0, gIdxColors, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The key is the second data column here, so code that assumed the first one to be the key would
// fail with this table.
ParseTable parse_IdxByName[] = {
	{ "IdxByName", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X, offsetof(IdxRec, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(IdxRec, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerIdxTables()
{
	// Several tests call this within one process, and the guard lets each table be registered
	// once.
	static bool done;
	if (done)
		return;
	done = true;
	ParserSetTableInfo(parse_IdxByU8, sizeof(IdxRec), "IdxByU8", NULL, __FILE__);
	ParserSetTableInfo(parse_IdxByInt, sizeof(IdxRec), "IdxByInt", NULL, __FILE__);
	ParserSetTableInfo(parse_IdxByEnum, sizeof(IdxRec), "IdxByEnum", NULL, __FILE__);
	ParserSetTableInfo(parse_IdxByName, sizeof(IdxRec), "IdxByName", NULL, __FILE__);
}

} // namespace

TEST_F(EArrayTest, IndexedTemplatesAreSharedAndNeverWritten)
{
	registerIdxTables();
	IdxRec **a = NULL, **b = NULL;
	// An empty variable gets the table's one shared, empty template block instead of its own
	// array, so a and b become equal. The result is 0 here and 1 where real elements are indexed.
	EXPECT_EQ(eaIndexedEnable(&a, parse_IdxByInt), 0);
	EXPECT_EQ(eaIndexedEnable(&b, parse_IdxByInt), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_TRUE(eaIsIndexedTemplate(&a));
	EXPECT_EQ(eaSize(&a), 0);
	EXPECT_EQ(eaIndexedGetTable(&a), parse_IdxByInt);

	IdxRec r1 = {0, 5, "five"};
	// On an indexed array the push goes by key and returns 1 here, where the first push on a plain
	// array returns index 0.
	EXPECT_EQ(eaPush(&a, &r1), 1);
	// The first push gives the variable a block of its own that keeps the table, while b still
	// points to the untouched template.
	EXPECT_NE(a, b);
	EXPECT_FALSE(eaIsIndexedTemplate(&a));
	EXPECT_EQ(eaIndexedGetTable(&a), parse_IdxByInt);
	EXPECT_EQ(eaSize(&a), 1);
	EXPECT_EQ(eaSize(&b), 0);
	EXPECT_TRUE(eaIsIndexedTemplate(&b));

	// Growing a template in place would write into the shared block.
	IdxRec **c = NULL;
	eaIndexedEnable(&c, parse_IdxByInt);
	eaSetSize(&c, 1);
	EXPECT_NE(c, b);
	EXPECT_EQ(eaSize(&b), 0);
	EXPECT_EQ(eaIndexedGetTable(&c), parse_IdxByInt);
	eaDestroy(&c);

	// Destroying a template only empties the variable; the next enable
	// finds the same one.
	IdxRec **kept = b;
	eaDestroy(&b);
	EXPECT_EQ(b, nullptr);
	eaIndexedEnable(&b, parse_IdxByInt);
	EXPECT_EQ(b, kept);
	// Disabling detaches.
	EXPECT_EQ(eaIndexedDisable(&b), 1);
	EXPECT_NE(b, kept);
	EXPECT_EQ(eaIndexedGetTable(&b), nullptr);
	eaDestroy(&b);
	eaDestroy(&a);

	// Unregistering frees the template; the next enable makes a new one.
	IdxRec **d = NULL;
	eaIndexedEnable(&d, parse_IdxByName);
	EXPECT_TRUE(eaIsIndexedTemplate(&d));
	eaIndexedTemplateRemove(parse_IdxByName);
	// The template that d pointed to is gone, so the variable has to be cleared before it is used
	// again.
	d = NULL;
	eaIndexedEnable(&d, parse_IdxByName);
	EXPECT_TRUE(eaIsIndexedTemplate(&d));
}

TEST_F(EArrayTest, IndexedAddKeepsKeyOrderAndFindsByEveryKeyForm)
{
	registerIdxTables();
	// The four records sort differently by each key: by byte b, Zed, the accented name, abc, and
	// by number -2, 7, 9, 100.
	IdxRec recs[] = {{255, 7, "abc"}, {3, -2, "Zed"}, {40, 100, "\xe9t\xe9"}, {0, 9, "b"}};
	// Collides under every table used here: byte 3 with "Zed", number 7 with "abc", and the name
	// "ABC" with "abc", because letter case is ignored.
	IdxRec dup = {3, 7, "ABC"};
	struct {
		ParseTable *tpi;
		int dupAdded;
	} tables[] = {{parse_IdxByU8, 0}, {parse_IdxByInt, 0}, {parse_IdxByName, 0}};
	for (auto &t : tables) {
		IdxRec **a = NULL;
		eaIndexedEnable(&a, t.tpi);
		for (IdxRec &r : recs)
			EXPECT_EQ(eaIndexedAdd(&a, &r), 1);
		EXPECT_EQ(eaIndexedAdd(&a, &dup), t.dupAdded) << t.tpi[0].name; // an equal key is present
		EXPECT_EQ(eaSize(&a), 4);
		// Neighbours must be strictly ascending, which proves both the order and that no key
		// occurs twice.
		for (int i = 1; i < eaSize(&a); i++) {
			IdxRec *x = a[i - 1], *y = a[i];
			if (t.tpi == parse_IdxByU8)
				EXPECT_LT(x->u8, y->u8);
			else if (t.tpi == parse_IdxByInt)
				EXPECT_LT(x->id, y->id);
			else
				EXPECT_LT(ParserCompareKeyTexts(x->name, y->name), 0);
		}
		for (IdxRec &r : recs)
			EXPECT_EQ(eaIndexedFindByStruct(&a, &r), eaFind(&a, &r));
		eaDestroy(&a);
	}

	IdxRec **u = NULL, **n = NULL, **e = NULL, **s = NULL;
	eaIndexedEnable(&u, parse_IdxByU8);
	eaIndexedEnable(&n, parse_IdxByInt);
	eaIndexedEnable(&s, parse_IdxByName);
	for (IdxRec &r : recs) {
		eaPush(&u, &r);
		eaPush(&n, &r);
		eaPush(&s, &r);
	}
	// The number 7 is also the digit text of the key, while the name "Seven" means 9, so both
	// kinds of lookup have a different right answer.
	IdxRec red = {0, 1, NULL}, nine = {0, 9, NULL}, seven = {0, 7, NULL};
	eaIndexedEnable(&e, parse_IdxByEnum);
	eaPush(&e, &red);
	eaPush(&e, &nine);
	eaPush(&e, &seven);

	// clang-format off
	struct { IdxRec ***h; bool byInt; int64_t i; const char *text; IdxRec *want; } finds[] = {
		{ &u, true, -1, NULL, &recs[0] },   // the low byte of -1
		{ &u, true, 255, NULL, &recs[0] },
		{ &u, true, 511, NULL, NULL },
		{ &u, false, 0, "40", &recs[2] },
		{ &n, true, -2, NULL, &recs[1] },
		{ &n, true, 0xFFFFFFFELL, NULL, &recs[1] }, // read back as a signed 32-bit value
		{ &n, false, 0, "7", &recs[0] },
		{ &n, false, 0, "x", NULL },
		{ &e, false, 0, "Seven", &nine },   // the enum name before the digits
		{ &e, false, 0, "red", &red },
		{ &e, false, 0, "7", &seven },
		{ &s, false, 0, "ABC", &recs[0] },
		{ &s, false, 0, "zED", &recs[1] },
		{ &s, false, 0, "\xc9T\xe9", NULL }, // only A-Z fold
		{ &s, false, 0, "ab", NULL },
		{ &s, false, 0, NULL, NULL },
	};
	// clang-format on
	for (auto &f : finds) {
		IdxRec *got = f.byInt ? eaIndexedGetUsingInt(f.h, f.i) : eaIndexedGetUsingString(f.h, f.text);
		EXPECT_EQ(got, f.want) << (f.byInt ? "int " : "text ") << f.i << " " << (f.text ? f.text : "(null)");
	}
	// Matches "b" without regard to case and returns the removed element. The array lets go of it
	// but does not free it; the record is a local of this test.
	EXPECT_EQ(eaIndexedRemoveUsingString(&s, "B"), &recs[3]);
	EXPECT_EQ(eaSize(&s), 3);
	EXPECT_EQ(eaIndexedRemoveUsingString(&s, "B"), nullptr);
	EXPECT_EQ(eaIndexedRemoveUsingInt(&n, 100), &recs[2]);
	EXPECT_EQ(eaIndexedFindUsingInt(&n, 100), -1);
	for (IdxRec ***h : {&u, &n, &e, &s})
		eaDestroy(h);

	IdxRec **empty = NULL;
	EXPECT_EQ(eaIndexedFindUsingInt(&empty, 1), -1);
	eaIndexedEnable(&empty, parse_IdxByInt);
	EXPECT_EQ(eaIndexedFindUsingString(&empty, "1"), -1);
}

TEST_F(EArrayTest, IndexedEnableSortsAndRefusesWhatCannotBeIndexed)
{
	registerIdxTables();
	IdxRec r[] = {{0, 30, NULL}, {0, 10, NULL}, {0, 20, NULL}};
	IdxRec **a = NULL;
	for (IdxRec &x : r)
		eaPush(&a, &x);
	// The elements were pushed as 30, 10, 20 while the array was plain. Enabling sorts them in
	// place by key, so the record with 10 comes first.
	EXPECT_EQ(eaIndexedEnable(&a, parse_IdxByInt), 1);
	ASSERT_EQ(eaSize(&a), 3);
	EXPECT_EQ(a[0], &r[1]);
	EXPECT_EQ(a[2], &r[0]);

	HkAssertRecorder rec;
	// The order of the elements fits the old table only, so a direct change of table is refused
	// and the old one stays. Indexing has to be disabled first.
	eaIndexedSetTable(&a, parse_IdxByU8);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pOldTable == tpi");
	EXPECT_STREQ(rec.last().msg, "Changing indexed EArray to another type is invalid (disable indexed first)");
	EXPECT_EQ(eaIndexedGetTable(&a), parse_IdxByInt);
	eaIndexedDisable(&a);

	// No row is marked as the key, so there is nothing to order by and the array stays unindexed.
	static ParseTable noKey[] = {
		{"NoKey", TOK_IGNORE, sizeof(IdxRec), 0, NULL, 0, NULL},
		{"id", TOK_INT_X, offsetof(IdxRec, id), 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	rec.clear();
	eaIndexedSetTable(&a, noKey);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "Invalidly attempted to enable indexing on array");
	EXPECT_EQ(eaIndexedGetTable(&a), nullptr);

	rec.clear();
	// Both calls rely on the key order, so on a plain array they assert and report not found or
	// not added.
	EXPECT_EQ(eaIndexedFindUsingInt(&a, 10), -1);
	EXPECT_EQ(eaIndexedAdd(&a, &r[0]), 0);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.at(0).msg, "eaIndexedFind must be called on an Indexed earray");
	EXPECT_STREQ(rec.at(1).msg, "eaIndexedAdd must be called on an Indexed earray");
	eaDestroy(&a);
}

TEST_F(EArrayTest, IndexedPushIfPossibleChecksTheElementsKey)
{
	registerIdxTables();
	IdxRec abc = {0, 7, "abc"}, other = {0, 8, "other"};
	IdxRec **s = NULL, **n = NULL;
	eaIndexedEnable(&s, parse_IdxByName);
	eaIndexedEnable(&n, parse_IdxByInt);
	// The caller passes the key beside the element, and the two are compared without regard to
	// case, so "ABC" fits the record named "abc".
	EXPECT_TRUE(eaIndexedPushUsingStringIfPossible(&s, "ABC", &abc));
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, "abc", &abc)); // present
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, "", &other));
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, NULL, &other));
	EXPECT_TRUE(eaIndexedPushUsingIntIfPossible(&n, 7, &abc));
	// A key of 0 is refused like the empty and the null text above, so an element with number 0
	// cannot be added through this call.
	EXPECT_FALSE(eaIndexedPushUsingIntIfPossible(&n, 0, &other));
	EXPECT_FALSE(eaIndexedPushUsingIntIfPossible(&n, 7, &other));

	HkAssertRecorder rec;
	// The key is new but does not belong to the element. Inserting it would place the element by a
	// key that the caller did not mean, so it is refused with a report.
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, "nope", &other));
	EXPECT_FALSE(eaIndexedPushUsingIntIfPossible(&n, 9, &other));
	EXPECT_EQ(eaSize(&s), 1);
	EXPECT_EQ(eaSize(&n), 1);
	ASSERT_EQ(rec.count(), 2);
	// The report depends on how devassert works in this build: as an assertion the text is the
	// message alone, otherwise the expression is put in front of it.
	const char *stringText = devassertIsAssert() ? "eaIndexedPushUsingStringIfPossible called with non-matching keys other and nope for TPI IdxByName"
		: "devassert: stricmp(pObjKey, key) == 0;eaIndexedPushUsingStringIfPossible called with non-matching keys other and nope for TPI IdxByName";
	const char *intText = devassertIsAssert() ? "eaIndexedPushUsingIntIfPossible called with non-matching keys 8 and 9 for TPI IdxByInt"
		: "devassert: iObjKey == key;eaIndexedPushUsingIntIfPossible called with non-matching keys 8 and 9 for TPI IdxByInt";
	EXPECT_STREQ(rec.at(0).text, stringText);
	EXPECT_STREQ(rec.at(1).text, intText);
	if (devassertIsAssert()) {
		EXPECT_STREQ(rec.at(0).expr, "utils_stricmp(pObjKey, key) == 0");
		EXPECT_STREQ(rec.at(1).expr, "iObjKey == key");
	}
	eaDestroy(&s);
	eaDestroy(&n);
}

// ---------------------------------------------------------------------------
// Struct arrays through the struct parser

#include "textparser.h"
#include "tokenstore.h"

extern int giCurAutoRunStep;

namespace {

// The struct owns its name: the parser allocates the text, copies it with the struct and releases
// it again.
struct SRec {
	int id;
	char *name;
	float weight;
};

int gSRecDeInits;
// The struct parser calls this with an event number. Number 6 arrives once for each destroyed
// struct, which lets the tests count destructions. Other events are accepted without effect.
int srecFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr, (void)extra;
	if (eventType == 6)
		gSRecDeInits++;
	return 1;
}

// clang-format off
ParseTable parse_SRec[] = {
	{ "SRec",   TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SRec), (intptr_t)srecFixup, NULL, 0, NULL },
	{ "id",     TOK_INT_X | TOK_KEY, offsetof(SRec, id), 0, NULL, 0, NULL },
	{ "name",   TOK_STRING_X | TOK_INDIRECT, offsetof(SRec, name), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(SRec, weight), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Same struct and same key column as the table above, but a table of its own, so arrays using the
// two must not be merged.
ParseTable parse_SRecOther[] = {
	{ "SRecOther", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SRec), 0, NULL, 0, NULL },
	{ "id",        TOK_INT_X | TOK_KEY, offsetof(SRec, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct StructArrayTest : EArrayTest {
	// Runs the base set-up first, registers the two tables once per process and sets the
	// destruction counter back before each test.
	void SetUp() override
	{
		EArrayTest::SetUp();
		giCurAutoRunStep = 7;
		static bool registered;
		if (!registered) {
			registered = true;
			ParserSetTableInfo(parse_SRec, sizeof(SRec), "SRec", srecFixup, __FILE__);
			ParserSetTableInfo(parse_SRecOther, sizeof(SRec), "SRecOther", NULL, __FILE__);
		}
		gSRecDeInits = 0;
	}
};

// Creates the struct through the parser, so that the parser may destroy it later. The name is
// stored through column 2 of parse_SRec and is a copy; a null name leaves the member unset.
SRec *mk(int id, const char *name)
{
	SRec *s = (SRec *)StructCreate(parse_SRec);
	s->id = id;
	if (name)
		TokenStoreSetString(parse_SRec, 2, s, 0, name, NULL, NULL, NULL, NULL);
	return s;
}

// Writes the array as one line such as "1a null 2b", so order, keys, names and null slots are
// checked with a single comparison.
std::string ids(SRec **a)
{
	std::string out;
	for (int i = 0; i < eaSize(&a); i++) {
		out += i ? " " : "";
		out += a[i] ? std::to_string(a[i]->id) + (a[i]->name ? a[i]->name : "") : "null";
	}
	return out;
}

std::vector<int> gMergedAt;
// Logs where each merged element ended up and checks that the user pointer arrives unchanged.
void onMerged(SRec ***handle, int index, void *user)
{
	(void)handle;
	EXPECT_EQ(user, (void *)&gMergedAt);
	gMergedAt.push_back(index);
}

} // namespace

TEST_F(StructArrayTest, CopyStructsReusesDestinationStructsAndDropsTheRest)
{
	SRec **src = NULL, **dst = NULL;
	eaPush(&src, mk(1, "a"));
	eaPush(&src, mk(2, "b"));
	eaPush(&dst, mk(7, "x"));
	eaPush(&dst, mk(8, "y"));
	eaPush(&dst, mk(9, "z"));
	SRec *first = dst[0], *second = dst[1];
	eaCopyStructs(&src, &dst, parse_SRec);
	EXPECT_EQ(ids(dst), "1a 2b");
	EXPECT_EQ(dst[0], first); // copied into the existing structs
	EXPECT_EQ(dst[1], second);
	EXPECT_NE(dst[0]->name, src[0]->name); // a deep copy
	EXPECT_EQ(gSRecDeInits, 1);           // the third one

	// Null source elements null the destination's; new slots are allocated.
	eaPush(&src, mk(3, "c"));
	// The struct is destroyed before its slot is set to null, since eaSet replaces the pointer
	// without destroying what it pointed to.
	StructDestroy(parse_SRec, src[0]);
	eaSet(&src, NULL, 0);
	eaCopyStructs(&src, &dst, parse_SRec);
	EXPECT_EQ(ids(dst), "null 2b 3c");
	// One from the first copy, one for the source struct destroyed by hand and one for the
	// destination struct whose source is now null.
	EXPECT_EQ(gSRecDeInits, 3);

	// An empty source leaves a null destination alone and empties another.
	SRec **empty = NULL, **none = NULL;
	eaCopyStructs(&empty, &none, parse_SRec);
	EXPECT_EQ(none, nullptr);
	eaCopyStructs(&empty, &dst, parse_SRec);
	EXPECT_EQ(eaSize(&dst), 0);
	EXPECT_EQ(gSRecDeInits, 5);
	eaDestroyStruct(&src, parse_SRec);
	eaDestroyStruct(&dst, parse_SRec);
	// The source still held 2b and 3c. The destination was already empty and adds nothing.
	EXPECT_EQ(gSRecDeInits, 7);
	EXPECT_EQ(src, nullptr);
}

TEST_F(StructArrayTest, AppendCopiesClearDestroyAndSetSize)
{
	SRec **src = NULL, **dst = NULL;
	eaPush(&src, mk(1, "a"));
	eaPush(&src, NULL);
	eaPush(&src, mk(2, "b"));
	eaPush(&dst, mk(9, "x"));
	// The destination comes first here, unlike in eaCopyStructs. The new elements are deep copies,
	// and a null in the source stays a null.
	eaAppendStructCopies(&dst, &src, parse_SRec);
	EXPECT_EQ(ids(dst), "9x 1a null 2b");
	EXPECT_NE(dst[1], src[0]);
	EXPECT_EQ(ids(src), "1a null 2b");

	eaClearStruct(&dst, parse_SRec);
	EXPECT_EQ(eaSize(&dst), 0);
	EXPECT_NE(dst, nullptr);
	EXPECT_EQ(gSRecDeInits, 3); // the null slot destroys nothing

	// Growing fills the new slots with fresh structs, and shrinking destroys the surplus. -1 acts
	// as 0 and destroys the last two, whereas eaSetSize ignores a negative size.
	struct { int n; int size; int deInits; } steps[] = {{3, 3, 0}, {5, 5, 0}, {2, 2, 3}, {-1, 0, 2}, {0, 0, 0}};
	for (auto &s : steps) {
		gSRecDeInits = 0;
		eaSetSizeStruct(&dst, parse_SRec, s.n);
		EXPECT_EQ(eaSize(&dst), s.size) << s.n;
		EXPECT_EQ(gSRecDeInits, s.deInits) << s.n;
		for (int i = 0; i < eaSize(&dst); i++)
			EXPECT_NE(dst[i], nullptr);
	}

	SRec **indexed = NULL;
	eaIndexedEnable(&indexed, parse_SRec);
	HkAssertRecorder rec;
	// New structs would share the same default key, which an indexed array cannot hold twice, so
	// the call is refused and the array stays empty.
	eaSetSizeStruct(&indexed, parse_SRec, 2);
	EXPECT_EQ(eaSize(&indexed), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!eaIndexedGetTable_inline(handle)");
	EXPECT_STREQ(rec.last().msg, "eaSetSizeStruct not supported for indexed arrays");
	eaDestroyStruct(&src, parse_SRec);
	eaDestroyStruct(&dst, parse_SRec);
}

TEST_F(StructArrayTest, GetStructGrowsAndEndsOnARepeatedDefaultKey)
{
	SRec **plain = NULL;
	// Asking for index 2 in an empty array creates three structs, so every slot up to the
	// requested one is filled.
	SRec *third = eaGetStruct(&plain, parse_SRec, 2);
	EXPECT_EQ(eaSize(&plain), 3);
	EXPECT_EQ(third, plain[2]);
	EXPECT_EQ(eaGetStruct(&plain, parse_SRec, 0), plain[0]);
	{
		HkAssertRecorder rec;
		// A negative index is reported and then treated as 0; nothing is added.
		EXPECT_EQ(eaGetStruct(&plain, parse_SRec, -4), plain[0]);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "index >= 0");
	}
	EXPECT_EQ(eaSize(&plain), 3);

	// Every new struct has key 0: the second is refused, destroyed, and the
	// element holding key 0 is the answer.
	SRec **indexed = NULL;
	eaIndexedEnable(&indexed, parse_SRec);
	eaPush(&indexed, mk(5, "five"));
	gSRecDeInits = 0;
	// Index 4 asks for five elements. The first new struct gives [0, 5], the second has key 0
	// again, and the growth stops there instead of looping.
	SRec *got = eaGetStruct(&indexed, parse_SRec, 4);
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->id, 0);
	EXPECT_EQ(ids(indexed), "0 5five");
	EXPECT_EQ(gSRecDeInits, 1);
	EXPECT_EQ(eaGetStruct(&indexed, parse_SRec, 1), indexed[1]);
	eaDestroyStruct(&plain, parse_SRec);
	eaDestroyStruct(&indexed, parse_SRec);
}

TEST_F(StructArrayTest, IndexedMergeReplacesEqualKeysAndInsertsTheRest)
{
	SRec **dst = NULL, **src = NULL;
	eaIndexedEnable(&dst, parse_SRec);
	eaIndexedEnable(&src, parse_SRec);
	for (auto [id, name] : {std::pair{1, "a"}, {2, "b"}, {3, "c"}})
		eaPush(&dst, mk(id, name));
	SRec *b2 = mk(2, "B"), *d = mk(4, "d");
	// Pushed as 4 and then 2, but the source is indexed too, so the merge meets them in key order.
	eaPush(&src, d);
	eaPush(&src, b2);
	gMergedAt.clear();
	// Returns the size of the merged array. The elements are moved, not copied: b2 itself sits in
	// the result and the source ends up empty.
	EXPECT_EQ(eaIndexedMerge(&dst, &src, onMerged, &gMergedAt), 4);
	EXPECT_EQ(ids(dst), "1a 2B 3c 4d");
	EXPECT_EQ(dst[1], b2);
	// 2B replaced the element at index 1 and 4d was inserted at 3, reported in ascending order.
	EXPECT_EQ(gMergedAt, (std::vector<int>{1, 3}));
	EXPECT_EQ(eaSize(&src), 0);
	EXPECT_EQ(gSRecDeInits, 1); // the old b

	// Into an empty destination, without a callback; a source before every
	// element.
	SRec **empty = NULL;
	eaIndexedEnable(&empty, parse_SRec);
	eaPush(&src, mk(0, "z"));
	EXPECT_EQ(eaIndexedMerge(&dst, &src, NULL, NULL), 5);
	EXPECT_EQ(ids(dst), "0z 1a 2B 3c 4d");
	eaPush(&src, mk(6, "f"));
	EXPECT_EQ(eaIndexedMerge(&empty, &src, NULL, NULL), 1);

	// Different tables or an unindexed array: nothing.
	SRec **other = NULL, **unindexed = NULL;
	eaIndexedEnable(&other, parse_SRecOther);
	eaPush(&unindexed, mk(8, "h"));
	// A refused merge returns 0 and takes nothing out of the source, so the caller still owns
	// those elements.
	EXPECT_EQ(eaIndexedMerge(&dst, &other, NULL, NULL), 0);
	EXPECT_EQ(eaIndexedMerge(&dst, &unindexed, NULL, NULL), 0);
	EXPECT_EQ(eaSize(&unindexed), 1);
	eaDestroyStruct(&dst, parse_SRec);
	eaDestroyStruct(&empty, parse_SRec);
	eaDestroyStruct(&unindexed, parse_SRec);
	eaDestroy(&src);
	eaDestroy(&other);
}

TEST_F(StructArrayTest, SortByColumnIsStable)
{
	SRec **a = NULL;
	const char *names[] = {"b", "A", "c", "a", "B", "a"};
	for (int i = 0; i < 6; i++)
		eaPush(&a, mk(i, names[i]));
	// Names are compared without regard to case. A, a, a come first as 1, 3, 5, then b, B as 0, 4,
	// then c.
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 2), 1);
	EXPECT_EQ(ids(a), "1A 3a 5a 0b 4B 2c"); // equal names keep their order
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 1), 1);
	EXPECT_EQ(ids(a), "0b 1A 2c 3a 4B 5a");
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 3), 0); // no comparator for F32
	// The table has columns 0 to 3 before its end row, so 5 is out of range. The result is 0 and
	// the order stays as it was.
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 5), 0);
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, -1), 0);
	EXPECT_EQ(eaSortByColumn(&a, NULL, 1), 0);
	eaDestroyStruct(&a, parse_SRec);
}

// ---------------------------------------------------------------------------
// Bounded random run: random key texts and integers through the finds and
// the push-if-possible call give only the stated results.

#include <deque>

#include "stringutil.h"

namespace {

// A small generator with 32-bit state. The same start value gives the same run, so a failure can
// be repeated.
struct Lcg {
	uint32_t x;
	// The unsigned arithmetic wraps at 32 bits, and the new state is also the result.
	uint32_t next() { return x = x * 1664525u + 1013904223u; }
	// Drops the low 8 bits, which repeat after short periods in a generator of this kind. n must
	// be above 0, and the result lies between 0 and n - 1.
	int below(int n) { return (int)((next() >> 8) % (uint32_t)n); }
};

std::string randomKeyText(Lcg &r)
{
	// Texts near the edges of number parsing: signs alone, leading zeros, blanks, values past 32
	// and 64 bits, and names that differ only in case.
	static const char *words[] = {"Seven", "Red", "seven", "abc", "ABC", "-", "+", "0", "007", "4294967295",
		"-2147483648", "9223372036854775807", "99999999999999999999", " 12", "12 ", "0x10"};
	static const char bytes[] = "aAbBzZ09-_ .\x80\xe9\xff\"\\\n";
	if (r.below(3) == 0)
		return words[r.below((int)(sizeof(words) / sizeof(words[0])))];
	std::string s;
	// Zero to eight bytes, so empty keys occur as well. The final zero of the byte list is left
	// out, which keeps the text free of embedded ends.
	for (int n = r.below(9); n > 0; n--)
		s += bytes[r.below((int)sizeof(bytes) - 1)];
	return s;
}

int64_t randomKeyInt(Lcg &r)
{
	static const int64_t edges[] = {0, 1, -1, 255, 256, -256, 0x7FFF, 0x8000, 0xFFFF, INT32_MAX, INT32_MIN,
		0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, INT64_MAX, INT64_MIN};
	if (r.below(2) == 0)
		return edges[r.below((int)(sizeof(edges) / sizeof(edges[0])))];
	// The shift by 0 to 63 bits spreads the values over all magnitudes. Without it nearly every
	// number would be far outside the 32-bit range.
	return (int64_t)(((uint64_t)r.next() << 32) | r.next()) >> r.below(64);
}

// The key an INT column holds for a searched value: high values wrap to
// their low 32 bits.
bool intKeyMatches(int key, int64_t value)
{
	// 0xFFFFFFFE becomes -2 and 0x100000000 becomes 0. Values below the 32-bit range stay as they
	// are and can match no int key.
	if (value >= 0x80000000LL)
		value = (int32_t)(uint32_t)(value & 0xFFFFFFFF);
	return key == value;
}

} // namespace

TEST_F(EArrayTest, RandomKeysGiveOnlyTheStatedResults)
{
	registerIdxTables();
	Lcg r = {20261227};
	std::deque<std::string> names; // element keys point into it: never moved
	// Sized once, because the arrays keep pointers to these records and a growing vector would
	// move them.
	std::vector<IdxRec> recs(4000);
	IdxRec **byInt = NULL, **byName = NULL;
	eaIndexedEnable(&byInt, parse_IdxByInt);
	eaIndexedEnable(&byName, parse_IdxByName);
	for (int i = 0; i < 300; i++) {
		names.push_back(randomKeyText(r));
		recs[i].id = (int)randomKeyInt(r);
		recs[i].name = names.back().c_str();
		// Random keys repeat, and an add with a key already present is refused, so each array may
		// end up with fewer than 300 elements.
		eaIndexedAdd(&byInt, &recs[i]);
		eaIndexedAdd(&byName, &recs[i]);
	}
	HkAssertRecorder rec;
	int used = 300, pushed = 0, refusedMismatch = 0;
	for (int step = 0; step < 20000; step++) {
		int64_t value = randomKeyInt(r);
		int at = eaIndexedFindUsingInt(&byInt, value);
		// Searches the whole array without using its order and so gives an independent answer.
		// Keys are unique, so at most one element can match.
		int want = -1;
		for (int i = 0; i < eaSize(&byInt); i++)
			if (intKeyMatches(byInt[i]->id, value))
				want = i;
		ASSERT_EQ(at, want) << value;

		std::string text = randomKeyText(r);
		at = eaIndexedFindUsingString(&byName, text.c_str());
		want = -1;
		for (int i = 0; i < eaSize(&byName); i++)
			if (!ParserCompareKeyTexts(text.c_str(), byName[i]->name))
				want = i;
		ASSERT_EQ(at, want) << text;
		at = eaIndexedFindUsingString(&byInt, text.c_str());
		// No expected index is worked out for arbitrary text against a number key. The result just
		// has to be -1 or a valid index.
		ASSERT_TRUE(at == -1 || (at >= 0 && at < eaSize(&byInt))) << text;

		if (used < (int)recs.size()) {
			// The element's key is the text, or (one in four) another one.
			names.push_back(r.below(4) ? text : randomKeyText(r));
			IdxRec *e = &recs[used];
			e->name = names.back().c_str();
			// Both facts are taken before the push, because a successful push would make the key
			// present.
			bool present = eaIndexedFindUsingString(&byName, text.c_str()) >= 0;
			bool matches = utils_stricmp(e->name, text.c_str()) == 0;
			int before = eaSize(&byName);
			int asserts = rec.count();
			bool ok = eaIndexedPushUsingStringIfPossible(&byName, text.c_str(), e);
			bool stated = !text.empty() && !present && matches &&
				eaIndexedFindByStruct(&byName, e) >= 0; // added only when the key is new
			ASSERT_EQ(ok, !text.empty() && !present && matches) << text;
			ASSERT_EQ(eaSize(&byName), before + (ok ? 1 : 0));
			// The record is used up only when the array took it. After a refusal the next step
			// fills the same record with a new name.
			if (ok) {
				ASSERT_TRUE(stated);
				used++, pushed++;
			}
			// A mismatch is reported when the key is neither empty nor already present, so those
			// two refusals are excluded here.
			if (!text.empty() && !present && !matches) {
				ASSERT_EQ(rec.count(), asserts + 1) << text; // the mismatch report
				refusedMismatch++;
			}
		}
	}
	// Still ordered, no key twice.
	for (int i = 1; i < eaSize(&byName); i++)
		ASSERT_LT(ParserCompareKeyTexts(byName[i - 1]->name, byName[i]->name), 0);
	for (int i = 1; i < eaSize(&byInt); i++)
		ASSERT_LT(byInt[i - 1]->id, byInt[i]->id);
	// Guards against a run that proves little: enough pushes and enough mismatches must really
	// have happened.
	EXPECT_GT(pushed, 100);
	EXPECT_GT(refusedMismatch, 10);
	eaDestroy(&byInt);
	eaDestroy(&byName);
}

// ---------------------------------------------------------------------------
// Struct keys

namespace {

struct Coord {
	int x;
	int y;
};
struct ByCoord {
	Coord at;     // embedded key
	Coord *where; // optional key
	int v;
};

// clang-format off
ParseTable parse_Coord[] = {
	{ "Coord", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Coord), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Coord, x), 0, NULL, 0, NULL },
	{ "y", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Coord, y), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The key column is an embedded struct, described by its own table and its size.
ParseTable parse_ByCoord[] = {
	{ "ByCoord", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ByCoord), 0, NULL, 0, NULL },
	{ "at",    TOK_STRUCT_X | TOK_KEY, offsetof(ByCoord, at), sizeof(Coord), parse_Coord, 0, NULL },
	{ "where", TOK_STRUCT_X | TOK_INDIRECT, offsetof(ByCoord, where), sizeof(Coord), parse_Coord, 0, NULL },
	{ "v",     TOK_INT_X, offsetof(ByCoord, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Same struct, but the key is reached through a pointer, which may be null.
ParseTable parse_ByCoordPtr[] = {
	{ "ByCoordPtr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ByCoord), 0, NULL, 0, NULL },
	{ "at",    TOK_STRUCT_X, offsetof(ByCoord, at), sizeof(Coord), parse_Coord, 0, NULL },
	{ "where", TOK_STRUCT_X | TOK_INDIRECT | TOK_KEY, offsetof(ByCoord, where), sizeof(Coord), parse_Coord, 0, NULL },
	{ "v",     TOK_INT_X, offsetof(ByCoord, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

void registerCoordTables()
{
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfo(parse_Coord, sizeof(Coord), "Coord", NULL, __FILE__);
		ParserSetTableInfo(parse_ByCoord, sizeof(ByCoord), "ByCoord", NULL, __FILE__);
		ParserSetTableInfo(parse_ByCoordPtr, sizeof(ByCoord), "ByCoordPtr", NULL, __FILE__);
	}
}

TEST_F(EArrayTest, StructKeysOrderByStructCompare)
{
	registerCoordTables();
	// An embedded struct key and one behind a pointer get different comparison types when the
	// table is registered.
	EXPECT_EQ(ParserGetTableInfoInternal(parse_ByCoord)->indexCompareType, 8);
	EXPECT_EQ(ParserGetTableInfoInternal(parse_ByCoordPtr)->indexCompareType, 9);
	// By x and then y, the order is {1, 2}, {1, 5}, {2, 0}, {2, 1}, which are the elements 2, 1,
	// 3, 0.
	Coord c[] = {{2, 1}, {1, 5}, {1, 2}, {2, 0}};
	ByCoord recs[4] = {};
	for (int i = 0; i < 4; i++) {
		recs[i].at = c[i];
		recs[i].where = &c[i];
		recs[i].v = i;
	}
	ByCoord unkeyed = {}; // null key pointer: first
	for (ParseTable *tpi : {parse_ByCoord, parse_ByCoordPtr}) {
		ByCoord **a = NULL;
		eaIndexedEnable(&a, tpi);
		for (ByCoord &r : recs)
			EXPECT_EQ(eaIndexedAdd(&a, &r), 1);
		// Another object with an equal key. It is refused because the key contents count and not
		// the address of the element.
		ByCoord same = recs[2];
		EXPECT_EQ(eaIndexedAdd(&a, &same), 0) << tpi[0].name; // an equal key is present
		// Only the pointer table sees a difference: with the embedded key this record would simply
		// have the key {0, 0}.
		if (tpi == parse_ByCoordPtr) {
			EXPECT_EQ(eaIndexedAdd(&a, &unkeyed), 1);
		}
		// The record without a key has v of 0, just like the first record, so it is told apart by
		// its address and written as -1.
		std::string order;
		for (int i = 0; i < eaSize(&a); i++)
			order += std::to_string(a[i]->v == 0 && a[i] == &unkeyed ? -1 : a[i]->v);
		EXPECT_EQ(order, tpi == parse_ByCoord ? "2130" : "-12130") << tpi[0].name;

		ByCoord probe = {};
		Coord key = {2, 0};
		probe.at = key;
		// The pointer leads to a local and not to one of the stored keys, so a match shows that
		// the structs behind the pointers are compared.
		probe.where = &key;
		int at = eaIndexedFindByStruct(&a, &probe);
		ASSERT_GE(at, 0);
		EXPECT_EQ(a[at], &recs[3]);
		// The pointer key sees this change at once, while the embedded key is a copy and has to be
		// assigned again.
		key.y = 9;
		probe.at = key;
		EXPECT_EQ(eaIndexedFindByStruct(&a, &probe), -1);

		// The element comparator gives the same order.
		ParserCompareContext ctx = {tpi, ParserGetTableKeyColumn(tpi)};
		ParserCompareFieldFunction cmp = ParserGetCompareFunction(tpi, ctx.column);
		ASSERT_EQ(cmp, ParserCompareStructKeys);
		// The comparator receives the addresses of the array slots, as a sort over the array would
		// pass them, and not the element pointers themselves.
		for (int i = 1; i < eaSize(&a); i++)
			EXPECT_LT(cmp(&ctx, &a[i - 1], &a[i]), 0);
		EXPECT_EQ(cmp(&ctx, &a[1], &a[1]), 0);

		// Finding by integer is refused for struct keys.
		HkAssertRecorder rec;
		// A struct has no single integer to compare with, so the call reports the key column by
		// name and finds nothing.
		EXPECT_EQ(eaIndexedFindUsingInt(&a, 2), -1);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(std::string(rec.last().msg), std::string("Invalid Type for Key ") + ctx.tpi[ctx.column].name +
				" in structure " + tpi[0].name);
		eaDestroy(&a);
	}
}

TEST_F(EArrayTest, StructKeysSearchedByTheirText)
{
	registerCoordTables();
	// As texts "10 0" sorts before "9 0" and "-1 3".
	Coord c[] = {{9, 0}, {10, 0}, {-1, 3}};
	ByCoord recs[3] = {};
	ByCoord **a = NULL;
	eaIndexedEnable(&a, parse_ByCoord);
	for (int i = 0; i < 3; i++) {
		recs[i].at = c[i];
		recs[i].v = i;
		eaIndexedAdd(&a, &recs[i]);
	}
	HkAssertRecorder rec;
	for (ByCoord &r : recs) {
		// The key text finds its own element (the first text search reports
		// once that struct keys are searched as text).
		char *text = NULL;
		// The parser writes the key of the element as an EString, and the same text is then used
		// for the search, so both sides must agree on the format.
		ASSERT_TRUE(ParserGetKeyString(parse_ByCoord, &r, &text, false, false));
		ASSERT_GT(estrLength(&text), 0u);
		EXPECT_EQ(eaIndexedGetUsingString(&a, text), &r) << text;
		estrDestroy(&text);
	}
	EXPECT_EQ(eaIndexedFindUsingString(&a, "no such key"), -1);
	// Four searches ran under the recorder, including the one that found nothing, and they gave
	// one report in total.
	EXPECT_EQ(rec.count(), 1);
	eaDestroy(&a);
}
