// The library's in-place sort of arrays of fixed-size elements under a
// caller's comparison function (a and b are element addresses; only the
// sign of the result is used). Equal elements keep no particular order.
//
// minimal: a plain heap sort behind the real signature; the engineered
// quicksort with its recursion budget, qsortG_s and the stock comparison
// functions come later in this module.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*QSortGCompare)(const void *a, const void *b);

void qsortG(void *base, uint32_t count, uint32_t size, QSortGCompare compare);

#ifdef __cplusplus
}
#endif
