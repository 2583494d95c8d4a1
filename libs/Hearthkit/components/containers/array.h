// Array: a growable array of pointers held in a small record of its own with
// a separately allocated slot block. arrayCreate records come from the
// MemoryPool "Array". On top: a 1-based binary heap with position callbacks
// (slot 0 is a placeholder; the greatest element under compare sits at 1),
// and ArrayPair, a read-only view over two arrays.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Array {
	int size;        // elements in use
	int capacity;    // slots in storage
	void **storage;  // owned; null when capacity is 0
} Array;

typedef struct ArrayPair {
	int size;        // total of the added arrays
	int capacity;
	Array *first;
	Array *second;
} ArrayPair;

typedef void (*ArrayDestructor)(void *element);
typedef void (*ArrayForEachFunc)(void *element, void *userData);
typedef void (*ArrayCopyFunc)(void **sourceSlot, void **destinationSlot);
// Must return exactly -1 when a orders before b.
typedef int (*ArrayCompareFunc)(const void *a, const void *b);
typedef void (*ArrayIndexFunc)(void *element, int position);

Array *arrayCreate(void);
void arrayInit_dbg(Array *array, int capacity, const char *file, int line);
#define arrayInit(array, capacity) arrayInit_dbg((array), (capacity), __FILE__, __LINE__)
void arrayClear(Array *array);
void arrayClearEx(Array *array, ArrayDestructor destructor);
void arrayDeinit(Array *array);
void arrayDeinitEx(Array *array, ArrayDestructor destructor);
void arrayDestroy(Array *array);
void arrayDestroyEx(Array *array, ArrayDestructor destructor);
void arraySetCapacity_dbg(Array *array, int capacity, const char *file, int line);
#define arraySetCapacity(array, capacity) arraySetCapacity_dbg((array), (capacity), __FILE__, __LINE__)
int arrayIsFull(const Array *array);
void arrayPushBack_dbg(Array *array, void *element, const char *file, int line);
#define arrayPushBack(array, element) arrayPushBack_dbg((array), (element), __FILE__, __LINE__)
int arrayPushUnique_dbg(Array *array, void *element, const char *file, int line);
#define arrayPushUnique(array, element) arrayPushUnique_dbg((array), (element), __FILE__, __LINE__)
void arrayAppend_dbg(Array *array, const Array *other, const char *file, int line);
#define arrayAppend(array, other) arrayAppend_dbg((array), (other), __FILE__, __LINE__)
void arrayPushIntoEmptySlot(Array *array, void *element);
void arrayInsert(Array *array, int index, void *element);
void arraySet(Array *array, int index, void *value);
void *arrayPopBack(Array *array);
void *arrayGetBack(const Array *array);
void *arrayRemove(Array *array, unsigned int i);
void *arrayRemoveFast(Array *array, unsigned int i);
int arrayFind(const Array *array, const void *value);
int arrayFindAndRemoveFast(Array *array, const void *value);
void arrayForEach(Array *array, ArrayForEachFunc func, void *userData);
void **arrayFindNextEmpty(Array *array, int *position);
void **arrayFindNextFilled(Array *array, int *position);
void **arrayFindPrevFilled(Array *array, int *position);
void arrayCompact(Array *array);
void arrayCompactFast(Array *array);
void arrayReverse(Array *array);
void arraySwap(Array *array1, Array *array2);
void arrayCopy_dbg(const Array *source, Array *destination, ArrayCopyFunc copy, const char *file, int line);
#define arrayCopy(source, destination, copy) arrayCopy_dbg((source), (destination), (copy), __FILE__, __LINE__)

void arrayHeapInsert(Array *array, void *element, ArrayCompareFunc compare, ArrayIndexFunc indexFunc);
void *arrayHeapPop(Array *array, ArrayCompareFunc compare, ArrayIndexFunc indexFunc);
void *arrayHeapRemove(Array *array, int position, ArrayCompareFunc compare, ArrayIndexFunc indexFunc);
void arrayHeapify(Array *array, ArrayCompareFunc compare, ArrayIndexFunc indexFunc);

void arrayPairInit(ArrayPair *pair);
void arrayPairAdd(ArrayPair *pair, Array *array);
void *arrayPairGet(const ArrayPair *pair, int index);

#ifdef __cplusplus
}
#endif
