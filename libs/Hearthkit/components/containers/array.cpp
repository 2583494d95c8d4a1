// Array: growable pointer array in its own record; binary heap; pair view.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "array.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "autorun.h"

// Implements a growable pointer array whose record and slot block are separate allocations:
// arrayCreate takes records from one shared pool, while slot blocks come from the tracked heap.
// Pushes, inserts and heap inserts grow the block through arrayPushBack_dbg, so slot addresses
// returned by the scan functions may not survive them. A null element counts toward size, and the
// scan and compact functions treat it as an empty slot. The heap functions work on the same
// storage from slot 1 and rely on its order, so calls that reorder or compact break a heap until
// arrayHeapify runs.
AUTO_MEMBUDGET("EngineMisc");

static MemoryPool *memPoolArray;

// Makes the pool on the first call. arrayDestroy gives the record back to that pool, so it suits
// records made here; a record embedded elsewhere ends with arrayDeinit.
Array *arrayCreate(void)
{
	if (!memPoolArray) {
		// The struct name stands in the file position: chunks book to "Array".
		memPoolArray = createMemoryPoolNamed_dbg("Array", "Array", MEMORYPOOL_STRUCT_LINE);
		initMemoryPool_dbg(memPoolArray, sizeof(Array), 20, "Array", MEMORYPOOL_STRUCT_LINE);
		mpSetMode(memPoolArray, 1);
	}
	if (!HK_CHECK(memPoolArray, "memPoolArray", "Memory pool is not initialized."))
		return nullptr;
	return (Array *)mpAlloc_dbg(memPoolArray, 0, __FILE__, __LINE__);
}

// Overwrites the fields without freeing anything, so the array must not own storage yet. With
// capacity 0 the storage stays null and the first push allocates it.
void arrayInit_dbg(Array *array, int capacity, const char *file, int line)
{
	array->size = 0;
	array->capacity = capacity;
	array->storage = nullptr;
	if (capacity <= 0)
		return;
	array->storage = (void **)memTrackCalloc((size_t)capacity, sizeof(void *), 1, file, line);
	if (!HK_CHECK(array->storage, "array->storage", nullptr))
		array->capacity = 0;
}

// Lowers the count alone: the slots keep their old pointers, the elements are not freed, and the
// block stays for reuse.
void arrayClear(Array *array)
{
	array->size = 0;
}

// Without a destructor the elements themselves are freed, so they must then be tracked heap
// blocks. Null slots are skipped.
void arrayClearEx(Array *array, ArrayDestructor destructor)
{
	if (!array)
		return;
	for (int i = 0; i < array->size; i++) {
		void *e = array->storage[i];
		if (e) {
			if (destructor)
				destructor(e);
			else
				memTrackFree(e, 1);
		}
		array->storage[i] = nullptr;
	}
	array->size = 0;
}

void arrayDeinit(Array *array)
{
	if (array->storage)
		memTrackFree(array->storage, 1);
	array->storage = nullptr;
	array->size = 0;
	array->capacity = 0;
}

void arrayDeinitEx(Array *array, ArrayDestructor destructor)
{
	arrayClearEx(array, destructor);
	arrayDeinit(array);
}

// Frees the slots and the record but not the elements; arrayDestroyEx also disposes of those.
void arrayDestroy(Array *array)
{
	if (!array)
		return;
	arrayDeinit(array);
	mpFree_dbg(memPoolArray, array, __FILE__, __LINE__);
}

void arrayDestroyEx(Array *array, ArrayDestructor destructor)
{
	if (!array)
		return;
	arrayDeinitEx(array, destructor);
	mpFree_dbg(memPoolArray, array, __FILE__, __LINE__);
}

// Never cuts off elements: a capacity below size is raised to size. If the reallocation fails, the
// array keeps its old block and capacity.
void arraySetCapacity_dbg(Array *array, int capacity, const char *file, int line)
{
	if (capacity < array->size)
		capacity = array->size;
	void **s = (void **)memTrackRealloc(array->storage, (size_t)(capacity ? capacity : 1) * sizeof(void *), 1, file, line);
	if (!HK_CHECK(s, "array->storage", nullptr))
		return;
	array->storage = s;
	// Clearing starts at size rather than at the old capacity, so pointers left behind by
	// arrayClear are wiped as well.
	if (capacity > array->size)
		memset(s + array->size, 0, (size_t)(capacity - array->size) * sizeof(void *));
	array->capacity = capacity;
}

int arrayIsFull(const Array *array)
{
	return array->size == array->capacity;
}

// Room for more elements: 4 slots for an array without storage, else twice
// the capacity.
static void arrayGrow(Array *array, const char *file, int line)
{
	if (array->capacity <= 0 || !array->storage) {
		array->storage = (void **)memTrackCalloc(4, sizeof(void *), 1, file, line);
		array->capacity = 4;
		return;
	}
	arraySetCapacity_dbg(array, array->capacity * 2, file, line);
}

void arrayPushBack_dbg(Array *array, void *element, const char *file, int line)
{
	if (array->size >= array->capacity || !array->storage)
		arrayGrow(array, file, line);
	array->storage[array->size++] = element;
}

// Returns the index of the existing or the new element. The search is linear, so filling a large
// array this way takes quadratic time.
int arrayPushUnique_dbg(Array *array, void *element, const char *file, int line)
{
	int i = arrayFind(array, element);
	if (i >= 0)
		return i;
	arrayPushBack_dbg(array, element, file, line);
	return array->size - 1;
}

void arrayAppend_dbg(Array *array, const Array *other, const char *file, int line)
{
	// The count is fixed before pushing so that appending an array to itself ends. The storage is
	// read anew each round because a push may move it.
	const int n = other->size;
	for (int i = 0; i < n; i++)
		arrayPushBack_dbg(array, other->storage[i], file, line);
}

// Reuses the first null slot, so the element may land before older ones; without a null slot it is
// pushed at the end.
void arrayPushIntoEmptySlot(Array *array, void *element)
{
	for (int i = 0; i < array->size; i++)
		if (!array->storage[i]) {
			array->storage[i] = element;
			return;
		}
	arrayPushBack_dbg(array, element, __FILE__, __LINE__);
}

void arrayInsert(Array *array, int index, void *element)
{
	if (!HK_CHECK(array && element, "array && element", nullptr) || !array)
		return;
	const int old = array->size;
	if (!HK_CHECK(index >= 0 && index <= old, "index >= 0 && index <= array->size", nullptr))
		return;
	// Pushing a null first makes room, growing the block if needed, before anything shifts.
	// Inserting at 1 into three elements then moves two pointers, and inserting at index 3 moves
	// none and appends.
	arrayPushBack_dbg(array, nullptr, __FILE__, __LINE__);
	memmove(array->storage + index + 1, array->storage + index, (size_t)(old - index) * sizeof(void *));
	array->storage[index] = element;
}

// The index is checked against capacity, not size, and the block never grows here. Writing at
// index size appends; a replaced element is not freed.
void arraySet(Array *array, int index, void *value)
{
	if (index < 0 || index >= array->capacity) {
		HK_CHECK(0, "0", nullptr);
		return;
	}
	array->storage[index] = value;
	if (index >= array->size)
		array->size++;
}

// Null means an empty array or a stored null, so a caller that stores nulls must check size.
void *arrayPopBack(Array *array)
{
	if (array->size <= 0)
		return nullptr;
	void *e = array->storage[--array->size];
	array->storage[array->size] = nullptr;
	return e;
}

void *arrayGetBack(const Array *array)
{
	return array->size > 0 ? array->storage[array->size - 1] : nullptr;
}

// Keeps the order of the rest by shifting it down. The index is unsigned, so a negative argument
// turns into a huge value and fails the range check.
void *arrayRemove(Array *array, unsigned int i)
{
	if (!HK_CHECK(array, "array", nullptr) || !HK_CHECK(i < (unsigned int)array->size, "i < (unsigned int)array->size", nullptr))
		return nullptr;
	void *e = array->storage[i];
	memmove(array->storage + i, array->storage + i + 1, (size_t)(array->size - 1 - (int)i) * sizeof(void *));
	array->storage[--array->size] = nullptr;
	return e;
}

// Constant time, but the last element takes the place of the removed one, so order is lost.
void *arrayRemoveFast(Array *array, unsigned int i)
{
	if (!HK_CHECK(array, "array", nullptr) || !HK_CHECK(i < (unsigned int)array->size, "i < (unsigned int)array->size", nullptr))
		return nullptr;
	void *e = array->storage[i];
	array->size--;
	array->storage[i] = array->storage[array->size];
	// Must follow the move: when i is the last index, the move copies the slot onto itself and
	// this null does the removal.
	array->storage[array->size] = nullptr;
	return e;
}

int arrayFind(const Array *array, const void *value)
{
	for (int i = 0; i < array->size; i++)
		if (array->storage[i] == value)
			return i;
	return -1;
}

// Returns the index the value had, or -1. After a removal that index holds the former last
// element, or null if the value was last.
int arrayFindAndRemoveFast(Array *array, const void *value)
{
	int i = arrayFind(array, value);
	if (i >= 0)
		arrayRemoveFast(array, (unsigned)i);
	return i;
}

void arrayForEach(Array *array, ArrayForEachFunc func, void *userData)
{
	// Size and storage are read again each round, so elements that func pushes are visited too. If
	// func removes the current element with a shift, the next one is skipped.
	for (int i = 0; i < array->size; i++)
		if (array->storage[i])
			func(array->storage[i], userData);
}

// The first slot after *position (from 0 without one) that is filled
// (wantFilled 1) or empty (0); stores its index in *position; null when none.
static void **arrayScanForward(Array *array, int *position, int wantFilled)
{
	// A scan starts with *position at -1, and passing the last result back continues after it.
	// When nothing is found *position stays unchanged.
	int i = position ? *position + 1 : 0;
	if (i < 0)
		i = 0;
	for (; i < array->size; i++)
		if (!!array->storage[i] == wantFilled) {
			if (position)
				*position = i;
			return &array->storage[i];
		}
	return nullptr;
}

void **arrayFindNextEmpty(Array *array, int *position)
{
	return arrayScanForward(array, position, 0);
}

void **arrayFindNextFilled(Array *array, int *position)
{
	return arrayScanForward(array, position, 1);
}

void **arrayFindPrevFilled(Array *array, int *position)
{
	// A backward scan starts with *position at size; larger values are pulled back to the last
	// element.
	int i = position ? *position - 1 : array->size - 1;
	if (i >= array->size)
		i = array->size - 1;
	for (; i >= 0; i--)
		if (array->storage[i]) {
			if (position)
				*position = i;
			return &array->storage[i];
		}
	return nullptr;
}

// Keeps the order of the filled slots. The write index never passes the read index, so no unread
// slot is overwritten: a, null, b, null becomes a, b with size 2.
void arrayCompact(Array *array)
{
	int w = 0;
	for (int r = 0; r < array->size; r++)
		if (array->storage[r])
			array->storage[w++] = array->storage[r];
	for (int i = w; i < array->size; i++)
		array->storage[i] = nullptr;
	array->size = w;
}

// Fills holes from the end, which moves fewer pointers but loses the order: a, null, b, null, c
// becomes a, c, b with size 3.
void arrayCompactFast(Array *array)
{
	int last = array->size - 1;
	while (last >= 0 && !array->storage[last])
		last--;
	for (int i = 0; i < last; i++) {
		if (!array->storage[i]) {
			array->storage[i] = array->storage[last];
			array->storage[last] = nullptr;
			// Moves last back to a filled slot; it stops at i at the latest, which has just been
			// filled. Thus last + 1 is the new size.
			while (last > i && !array->storage[last])
				last--;
		}
	}
	array->size = last + 1;
}

void arrayReverse(Array *array)
{
	for (int i = 0, j = array->size - 1; i < j; i++, j--) {
		void *t = array->storage[i];
		array->storage[i] = array->storage[j];
		array->storage[j] = t;
	}
}

// Exchanges the contents of the two records, so each block changes owner without any element being
// copied.
void arraySwap(Array *array1, Array *array2)
{
	if (!HK_CHECK(array1 && array2, "array1 && array2", nullptr))
		return;
	Array t = *array1;
	*array1 = *array2;
	*array2 = t;
}

// Destination elements that get overwritten are not freed. A copy function receives both slot
// addresses and must write the destination slot itself.
void arrayCopy_dbg(const Array *source, Array *destination, ArrayCopyFunc copy, const char *file, int line)
{
	if (destination->capacity < source->size) {
		if (destination->size > source->size)
			destination->size = source->size;
		arraySetCapacity_dbg(destination, source->size, file, line);
	}
	for (int i = 0; i < source->size; i++) {
		if (copy)
			copy(&source->storage[i], &destination->storage[i]);
		else
			destination->storage[i] = source->storage[i];
	}
	destination->size = source->size;
}

// ---------------------------------------------------------------------------
// Heap (positions 1 .. size - 1)

static inline void heapStore(Array *a, int i, void *e, ArrayIndexFunc indexFunc)
{
	// Sifting places elements through this function, so indexFunc hears of each new position,
	// which a caller can later give to arrayHeapRemove.
	a->storage[i] = e;
	if (indexFunc)
		indexFunc(e, i);
}

// Moves the element at i up the 1-based heap while its parent compares below
// it.
static void heapSiftUp(Array *a, int i, ArrayCompareFunc compare, ArrayIndexFunc indexFunc)
{
	// The element is held aside while smaller parents drop into the gap, and is stored once at the
	// end. That store also happens without a move, so a new element's position is reported.
	void *e = a->storage[i];
	while (i != 1 && compare(a->storage[i / 2], e) == -1) {
		heapStore(a, i, a->storage[i / 2], indexFunc);
		i /= 2;
	}
	heapStore(a, i, e, indexFunc);
}

// Moves the element at i down the 1-based heap below its larger child.
static void heapSiftDown(Array *a, int i, ArrayCompareFunc compare, ArrayIndexFunc indexFunc)
{
	void *e = a->storage[i];
	// The last used position is size - 1. With size 6, position 2 has children 4 and 5, while
	// position 3 has none because 6 is out of range.
	while (2 * i < a->size) {
		int c = 2 * i;
		if (c + 1 < a->size && compare(a->storage[c], a->storage[c + 1]) == -1)
			c++;
		if (compare(e, a->storage[c]) != -1)
			break;
		heapStore(a, i, a->storage[c], indexFunc);
		i = c;
	}
	heapStore(a, i, e, indexFunc);
}

void arrayHeapInsert(Array *array, void *element, ArrayCompareFunc compare, ArrayIndexFunc indexFunc)
{
	// Slot 0 is filled with a null so that the first element lands at 1, where the i / 2 parent
	// arithmetic starts. Sizes 0 and 1 thus both mean an empty heap.
	if (array->size == 0)
		arrayPushBack_dbg(array, nullptr, __FILE__, __LINE__);
	arrayPushBack_dbg(array, element, __FILE__, __LINE__);
	heapSiftUp(array, array->size - 1, compare, indexFunc);
}

void *arrayHeapRemove(Array *array, int position, ArrayCompareFunc compare, ArrayIndexFunc indexFunc)
{
	if (position < 1 || position >= array->size)
		return nullptr;
	void *result = array->storage[position];
	array->size--;
	void *last = array->storage[array->size];
	array->storage[array->size] = nullptr;
	// Nothing needs refilling when the removed element was the last one.
	if (position < array->size) {
		array->storage[position] = last;
		heapSiftDown(array, position, compare, indexFunc);
		// The former last element may come from another branch and be greater than its new parent.
		// In the heap 100, 20, 90, 10, 15, 80, 85, removing position 4 puts 85 under 20, and it
		// must climb to position 2.
		if (position != 1)
			heapSiftUp(array, position, compare, indexFunc);
	}
	return result;
}

void *arrayHeapPop(Array *array, ArrayCompareFunc compare, ArrayIndexFunc indexFunc)
{
	if (array->size <= 1)
		return nullptr;
	return arrayHeapRemove(array, 1, compare, indexFunc);
}

void arrayHeapify(Array *array, ArrayCompareFunc compare, ArrayIndexFunc indexFunc)
{
	// Runs from the last parents back to the root, so both branches below i are already heaps when
	// i is sifted. Slot 0 is not touched.
	for (int i = array->size / 2; i >= 1; i--)
		heapSiftDown(array, i, compare, indexFunc);
}

// ---------------------------------------------------------------------------
// Pair view

void arrayPairInit(ArrayPair *pair)
{
	memset(pair, 0, sizeof(*pair));
}

// The totals add up the sizes at the time of the call, while arrayPairGet uses the arrays' current
// sizes. The pair must have gone through arrayPairInit first.
void arrayPairAdd(ArrayPair *pair, Array *array)
{
	if (!pair->first)
		pair->first = array;
	else
		pair->second = array;
	pair->size += array->size;
	pair->capacity += array->capacity;
}

void *arrayPairGet(const ArrayPair *pair, int index)
{
	if (index < 0)
		return nullptr;
	if (pair->first) {
		if (index < pair->first->size)
			return pair->first->storage[index];
		// Turns the index into one for the second array: with three elements in the first, index 4
		// reads slot 1 of the second.
		index -= pair->first->size;
	}
	if (pair->second && index < pair->second->size)
		return pair->second->storage[index];
	return nullptr;
}
