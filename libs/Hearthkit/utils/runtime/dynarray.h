// Growth of a caller-held array: the caller keeps the base pointer, the
// element count and the capacity in its own variables and passes them by
// address. The Small calls take signed 32-bit counts, the Big calls
// unsigned ones; new slots are always zeroed.
#pragma once

#include <stdint.h>
#include <string.h>

#include "timing_profiler.h"

#ifdef __cplusplus
extern "C" {
#endif

// Room for n more elements: when count + n exceeds the capacity it becomes
// twice the old one (twice n from 0), plus n when n is above 1. The n new
// elements are zeroed, count grows by n; returns the first new element.
// The common add (one element into free room, profiler off) runs inline
// below; the rest goes through the workers, which open the zone of the
// public name.
void *dynArrayAddSmallInternal(void **base, int elemSize, int32_t *count, int32_t *capacity, int n, const char *file, int line);
void *dynArrayAddBigInternal(void **base, int elemSize, uint32_t *count, uint32_t *capacity, int n, const char *file, int line);
void dynArrayAddIntSmallInternal(int32_t **base, int32_t *count, int32_t *capacity, int32_t value, const char *file, int line);
void dynArrayAddIntBigInternal(int32_t **base, uint32_t *count, uint32_t *capacity, int32_t value, const char *file, int line);

// Zeroes one element: a single store for the common sizes.
static inline void dynArrayZeroOne(void *slot, int elemSize)
{
	if (elemSize == 4) {
		const uint32_t z = 0;
		memcpy(slot, &z, 4);
	} else if (elemSize == 8) {
		const uint64_t z = 0;
		memcpy(slot, &z, 8);
	} else {
		memset(slot, 0, (size_t)elemSize);
	}
}

inline void *dynArrayAddSmall_dbg(void **base, int elemSize, int32_t *count, int32_t *capacity, int n, const char *file, int line)
{
	const int32_t cnt = *count;
	if (n == 1 && (uint32_t)cnt < (uint32_t)*capacity && !autoTimersPublicState.enabled) {
		void *slot = (char *)*base + (size_t)(uint32_t)cnt * (size_t)elemSize;
		dynArrayZeroOne(slot, elemSize);
		*count = cnt + 1;
		return slot;
	}
	return dynArrayAddSmallInternal(base, elemSize, count, capacity, n, file, line);
}

inline void *dynArrayAddBig_dbg(void **base, int elemSize, uint32_t *count, uint32_t *capacity, int n, const char *file, int line)
{
	const uint32_t cnt = *count;
	if (n == 1 && cnt < *capacity && !autoTimersPublicState.enabled) {
		void *slot = (char *)*base + (size_t)cnt * (size_t)elemSize;
		dynArrayZeroOne(slot, elemSize);
		*count = cnt + 1;
		return slot;
	}
	return dynArrayAddBigInternal(base, elemSize, count, capacity, n, file, line);
}

// Appends one 32-bit element holding value.
inline void dynArrayAddIntSmall(int32_t **base, int32_t *count, int32_t *capacity, int32_t value, const char *file, int line)
{
	const int32_t cnt = *count;
	if ((uint32_t)cnt < (uint32_t)*capacity && !autoTimersPublicState.enabled) {
		(*base)[(uint32_t)cnt] = value;
		*count = cnt + 1;
		return;
	}
	dynArrayAddIntSmallInternal(base, count, capacity, value, file, line);
}

inline void dynArrayAddIntBig(int32_t **base, uint32_t *count, uint32_t *capacity, int32_t value, const char *file, int line)
{
	const uint32_t cnt = *count;
	if (cnt < *capacity && !autoTimersPublicState.enabled) {
		(*base)[cnt] = value;
		*count = cnt + 1;
		return;
	}
	dynArrayAddIntBigInternal(base, count, capacity, value, file, line);
}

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
