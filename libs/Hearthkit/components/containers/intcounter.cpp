// Integer histogram and pair.
#include "intcounter.h"

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "memtrack.h"

// Counts occurrences per integer key in an EArray of separately allocated records and picks the
// most frequent ones; it also allocates single integers and integer pairs. Keys are found by
// linear search, so the order a top-n sort leaves behind does not matter to later additions.
int32_t *intAllocZero(void)
{
	return (int32_t *)memTrackCalloc(1, sizeof(int32_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

IntCounter *intCounterAdd(IntCounter ***array, int32_t key, int32_t n)
{
	int size = eaSize(array);
	for (int i = 0; i < size; i++) {
		IntCounter *c = (*array)[i];
		if (c->key == key) {
			c->count += n;
			return c;
		}
	}
	IntCounter *c = (IntCounter *)memTrackCalloc(1, sizeof(IntCounter), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	c->key = key;
	c->count = n;
	// The array holds pointers, so a returned record keeps its address when the array grows or is
	// sorted.
	eaPush(array, c);
	return c;
}

static int byCountDescending(const void *a, const void *b)
{
	// The elements are themselves pointers, so qsort passes pointers to pointers.
	const IntCounter *x = *(IntCounter *const *)a, *y = *(IntCounter *const *)b;
	return x->count > y->count ? -1 : x->count < y->count ? 1 : 0;
}

void intCounterTopN(IntCounter ***array, int n, IntCounter ***out)
{
	int size = eaSize(array);
	if (size > 1)
		qsort(*array, (size_t)size, sizeof(IntCounter *), byCountDescending);
	// Copies let out outlive the histogram; n above size gives just size records.
	for (int i = 0; i < n && i < size; i++) {
		IntCounter *c = (IntCounter *)memTrackMalloc(sizeof(IntCounter), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		*c = *(*array)[i];
		eaPush(out, c);
	}
}

static void freeCounter(void *p)
{
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
}

void intCounterDestroy(IntCounter ***array)
{
	eaDestroyEx(array, freeCounter);
	*array = NULL;
}

IntPair *intPairCreate(IntPair **out, int32_t a, int32_t b)
{
	if (!out)
		return NULL;
	IntPair *p = (IntPair *)memTrackMalloc(sizeof(IntPair), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	p->a = a;
	p->b = b;
	*out = p;
	return p;
}

void intPairDestroy(IntPair **p)
{
	if (!p)
		return;
	memTrackFree(*p, MEMTRACK_BLOCK_ORDINARY);
	*p = NULL;
}
