// Growth of a caller-held array: the caller keeps the base pointer, the
// element count and the capacity in its own variables and passes them by
// address. The Small calls take signed 32-bit counts, the Big calls
// unsigned ones; new slots are always zeroed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Room for n more elements: when count + n exceeds the capacity it becomes
// twice the old one (twice n from 0), plus n when n is above 1. The n new
// elements are zeroed, count grows by n; returns the first new element.
void *dynArrayAddSmall_dbg(void **base, int elemSize, int32_t *count, int32_t *capacity, int n, const char *file, int line);
void *dynArrayAddBig_dbg(void **base, int elemSize, uint32_t *count, uint32_t *capacity, int n, const char *file, int line);
// Appends one 32-bit element holding value.
void dynArrayAddIntSmall(int32_t **base, int32_t *count, int32_t *capacity, int32_t value, const char *file, int line);
void dynArrayAddIntBig(int32_t **base, uint32_t *count, uint32_t *capacity, int32_t value, const char *file, int line);
// When the capacity is below n, exactly n elements (at least 1); returns the
// base.
void *dynArrayReserveSmall_dbg(void **base, int elemSize, int32_t *capacity, int n, const char *file, int line);
void *dynArrayReserveBig_dbg(void **base, int elemSize, uint32_t *capacity, uint32_t n, const char *file, int line);
// When index is not below the capacity it becomes twice index (index + 1
// when the capacity or index is 0); returns element index.
void *dynArrayFitSmall_dbg(void **base, int elemSize, int32_t *capacity, int index, const char *file, int line);
void *dynArrayFitBig_dbg(void **base, int elemSize, uint32_t *capacity, uint32_t index, const char *file, int line);

#ifdef __cplusplus
}
#endif

#define dynArrayAddSmall(base, elemSize, count, capacity, n) dynArrayAddSmall_dbg((void **)(base), (elemSize), (count), (capacity), (n), __FILE__, __LINE__)
#define dynArrayAddBig(base, elemSize, count, capacity, n) dynArrayAddBig_dbg((void **)(base), (elemSize), (count), (capacity), (n), __FILE__, __LINE__)
#define dynArrayReserveSmall(base, elemSize, capacity, n) dynArrayReserveSmall_dbg((void **)(base), (elemSize), (capacity), (n), __FILE__, __LINE__)
#define dynArrayReserveBig(base, elemSize, capacity, n) dynArrayReserveBig_dbg((void **)(base), (elemSize), (capacity), (n), __FILE__, __LINE__)
#define dynArrayFitSmall(base, elemSize, capacity, index) dynArrayFitSmall_dbg((void **)(base), (elemSize), (capacity), (index), __FILE__, __LINE__)
#define dynArrayFitBig(base, elemSize, capacity, index) dynArrayFitBig_dbg((void **)(base), (elemSize), (capacity), (index), __FILE__, __LINE__)
