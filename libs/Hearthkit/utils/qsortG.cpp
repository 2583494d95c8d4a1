// qsortG (minimal): heap sort with byte-wise swaps; no allocation.
#include "qsortG.h"

#include <stddef.h>

static void qsgSwap(uint8_t *a, uint8_t *b, uint32_t size)
{
	for (uint32_t i = 0; i < size; i++) {
		uint8_t t = a[i];
		a[i] = b[i];
		b[i] = t;
	}
}

static void qsgSiftDown(uint8_t *base, uint32_t root, uint32_t count, uint32_t size, QSortGCompare compare)
{
	for (;;) {
		uint32_t child = 2 * root + 1;
		if (child >= count)
			return;
		if (child + 1 < count && compare(base + (size_t)child * size, base + (size_t)(child + 1) * size) < 0)
			child++;
		if (compare(base + (size_t)root * size, base + (size_t)child * size) >= 0)
			return;
		qsgSwap(base + (size_t)root * size, base + (size_t)child * size, size);
		root = child;
	}
}

void qsortG(void *base, uint32_t count, uint32_t size, QSortGCompare compare)
{
	if (count < 2 || !size)
		return;
	uint8_t *b = (uint8_t *)base;
	for (uint32_t i = count / 2; i-- > 0;)
		qsgSiftDown(b, i, count, size, compare);
	for (uint32_t end = count - 1; end > 0; end--) {
		qsgSwap(b, b + (size_t)end * size, size);
		qsgSiftDown(b, 0, end, size, compare);
	}
}
