// The library's in-place sort of arrays of fixed-size elements under a
// caller's comparison function (a and b are element addresses; only the
// sign of the result is used). Equal elements keep no particular order.
//
// An engineered quicksort: insertion sort below 7 elements, the middle
// element as pivot at 7, median of three above 7 and pseudo-median of nine
// above 40, three-way partitioning that gathers the elements equal to the
// pivot. Elements move by swapping their bytes: in 4-byte words when base
// and size are multiples of 4 (a 4-byte element's pivot is held in a local
// word, outside the array), byte by byte otherwise. Nothing is allocated.
//
// qsortG gives each range a recursion budget (2 * count at the top, one less
// per level): a range of 7 or more elements reached with none left raises
// the assertion "recursion_check>0" (only an inconsistent comparison can get
// there) and is then finished by heap sort. qsortG_s hands a context to the
// comparison and has no budget.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*QSortGCompare)(const void *a, const void *b);
typedef int (*QSortGCompareS)(void *context, const void *a, const void *b);

void qsortG(void *base, uint32_t count, uint32_t size, QSortGCompare compare);
void qsortG_s(void *base, uint32_t count, uint32_t size, QSortGCompareS compare, void *context);

// Stock comparisons (element addresses in, -1, 0 or 1 out unless said).
// qsortG sorts with cmpU32, cmpS32 and cmpF32 on 4-byte elements and with
// cmpU64 on 8-byte elements without calling through the pointer.
int cmpStringPtrNoCase(const void *a, const void *b); // const char * elements, utils_stricmp order (null first)
int cmpU32(const void *a, const void *b);
int cmpS32(const void *a, const void *b);
int cmpF32(const void *a, const void *b);             // a NaN compares equal to everything
int cmpU64(const void *a, const void *b);             // high words decide, then the low words

#ifdef __cplusplus
}

#include <string.h>

#include "superassert.h"

// ---- The sort with the comparison inlined -------------------------------------
// qsortGBy (base, count, size, cmp) is qsortG with cmp(a, b) a callable on
// element addresses, compiled into the caller: the same steps, the same
// budget and the same result as qsortG with that comparison.

namespace qsortg_detail {

enum SwapMode { kBytes, kWords, kOneWord };

template <SwapMode M> inline void swapBlock(char *a, char *b, size_t n)
{
	if (M == kBytes) {
		for (size_t i = 0; i < n; i++) {
			char t = a[i];
			a[i] = b[i];
			b[i] = t;
		}
	} else {
		for (size_t i = 0; i < n; i += 4) {
			uint32_t x, y;
			memcpy(&x, a + i, 4);
			memcpy(&y, b + i, 4);
			memcpy(a + i, &y, 4);
			memcpy(b + i, &x, 4);
		}
	}
}

// Fixed: the element size when the instance serves one size (0: any size).
template <SwapMode M, uint32_t Fixed, bool Budgeted, class Cmp> struct Sorter {
	size_t elemSize;
	Cmp cmp;

	size_t stride() const { return Fixed ? Fixed : elemSize; }

	void swapElem(char *a, char *b)
	{
		if (Fixed && M != kBytes) {
			char t[Fixed ? Fixed : 1];
			memcpy(t, a, Fixed);
			memcpy(a, b, Fixed);
			memcpy(b, t, Fixed);
		} else {
			swapBlock<M == kBytes ? kBytes : kWords>(a, b, stride());
		}
	}

	// Median of three. The budgeted form takes b when it lies between a and
	// c with ties; the context form takes b only on strict order.
	char *med3(char *a, char *b, char *c)
	{
		if (cmp(a, b) < 0) {
			if (Budgeted ? cmp(b, c) <= 0 : cmp(b, c) < 0)
				return b;
			return cmp(a, c) < 0 ? c : a;
		}
		if (Budgeted ? cmp(b, c) >= 0 : cmp(b, c) > 0)
			return b;
		return cmp(a, c) > 0 ? c : a;
	}

	void siftDown(char *a, size_t root, size_t n)
	{
		const size_t es = stride();
		for (;;) {
			size_t child = 2 * root + 1;
			if (child >= n)
				return;
			if (child + 1 < n && cmp(a + child * es, a + (child + 1) * es) < 0)
				child++;
			if (cmp(a + root * es, a + child * es) >= 0)
				return;
			swapElem(a + root * es, a + child * es);
			root = child;
		}
	}

	void heapSort(char *a, size_t n)
	{
		const size_t es = stride();
		for (size_t i = n / 2; i-- > 0;)
			siftDown(a, i, n);
		for (size_t end = n - 1; end > 0; end--) {
			swapElem(a, a + end * es);
			siftDown(a, 0, end);
		}
	}

	// Sorts n elements at a with budget r.
	void sort(char *a, size_t n, uint32_t r)
	{
		const size_t es = stride();
		for (;;) {
			if (n < 7) {
				char *end = a + n * es;
				for (char *pm = a + es; pm < end; pm += es)
					for (char *pl = pm; pl > a && cmp(pl - es, pl) > 0; pl -= es)
						swapElem(pl, pl - es);
				return;
			}
			if (Budgeted && !HK_CHECK(r > 0, "recursion_check>0", NULL)) {
				heapSort(a, n);
				return;
			}
			char *pm = a + (n / 2) * es;
			if (n > 7) {
				char *pl = a;
				char *pn = a + (n - 1) * es;
				if (n > 40) {
					size_t d = (n / 8) * es;
					pl = med3(pl, pl + d, pl + 2 * d);
					pm = med3(pm - d, pm, pm + d);
					pn = med3(pn - 2 * d, pn - d, pn);
				}
				pm = med3(pl, pm, pn);
			}
			uint32_t pivotWord;
			const char *pivot;
			if (M == kOneWord) {
				memcpy(&pivotWord, pm, 4);
				pivot = (const char *)&pivotWord;
			} else {
				swapElem(a, pm);
				pivot = a;
			}

			char *pa = a, *pb = a;
			char *pc = a + (n - 1) * es, *pd = pc;
			for (;;) {
				int res;
				while (pb <= pc && (res = cmp(pb, pivot)) <= 0) {
					if (res == 0) {
						swapElem(pa, pb);
						pa += es;
					}
					pb += es;
				}
				while (pc >= pb && (res = cmp(pc, pivot)) >= 0) {
					if (res == 0) {
						swapElem(pc, pd);
						pd -= es;
					}
					pc -= es;
				}
				if (pb > pc)
					break;
				swapElem(pb, pc);
				pb += es;
				pc -= es;
			}

			char *pn = a + n * es;
			size_t s = (size_t)(pa - a) < (size_t)(pb - pa) ? (size_t)(pa - a) : (size_t)(pb - pa);
			swapBlock<M == kBytes ? kBytes : kWords>(a, pb - s, s);
			s = (size_t)(pd - pc) < (size_t)(pn - pd) - es ? (size_t)(pd - pc) : (size_t)(pn - pd) - es;
			swapBlock<M == kBytes ? kBytes : kWords>(pb, pn - s, s);

			// Both groups get budget r - 1. The smaller one recurses and the
			// larger continues in this frame, so the stack holds at most
			// log2(count) frames whatever the comparison does; the groups are
			// disjoint, so the order in which they are sorted changes nothing.
			size_t before = (size_t)(pb - pa) / es;
			size_t after = (size_t)(pd - pc) / es;
			char *afterStart = pn - after * es;
			r--;
			if (before <= after) {
				if (before > 1)
					sort(a, before, r);
				a = afterStart;
				n = after;
			} else {
				if (after > 1)
					sort(afterStart, after, r);
				n = before;
			}
			if (n <= 1)
				return;
		}
	}
};

template <bool Budgeted, class Cmp> void run(void *base, uint32_t count, uint32_t size, Cmp cmp)
{
	if (count < 2 || !size)
		return;
	uint32_t budget = count > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * count;
	if (((uintptr_t)base | size) & 3) {
		Sorter<kBytes, 0, Budgeted, Cmp> s{size, cmp};
		s.sort((char *)base, count, budget);
	} else if (size == 4) {
		Sorter<kOneWord, 4, Budgeted, Cmp> s{size, cmp};
		s.sort((char *)base, count, budget);
	} else if (size == 8) {
		Sorter<kWords, 8, Budgeted, Cmp> s{size, cmp};
		s.sort((char *)base, count, budget);
	} else if (size == 16) {
		Sorter<kWords, 16, Budgeted, Cmp> s{size, cmp};
		s.sort((char *)base, count, budget);
	} else {
		Sorter<kWords, 0, Budgeted, Cmp> s{size, cmp};
		s.sort((char *)base, count, budget);
	}
}

} // namespace qsortg_detail

template <class Cmp> inline void qsortGBy(void *base, uint32_t count, uint32_t size, Cmp cmp)
{
	qsortg_detail::run<true>(base, count, size, cmp);
}

#endif
