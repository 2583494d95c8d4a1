// Growth of caller-held arrays.
#include "dynarray.h"

#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "timing_profiler.h"

// Reallocates *slot from oldCap to newCap elements and zeroes the new slots;
// false (after the assert) when the block cannot be had.
static bool dynGrow(void **slot, size_t elemSize, uint64_t oldCap, uint64_t newCap, const char *file, int line)
{
	// The product is formed in 64 bits so that it cannot wrap before the limit check. Staying
	// under 2^31 bytes also keeps the new capacity within int32_t. When growth fails, the caller's
	// pointer and capacity are left as they were.
	uint64_t bytes = newCap * elemSize;
	void *p = (bytes <= 0x7fffffffu) ? memTrackRealloc(*slot, (size_t)bytes, MEMTRACK_BLOCK_ORDINARY, file, line) : NULL;
	if (!p) {
		void *base = p;
		assert(base);
		return false;
	}
	memset((char *)p + oldCap * elemSize, 0, (size_t)((newCap - oldCap) * elemSize));
	*slot = p;
	return true;
}

// Growth, and adds of several elements: new slots past the old capacity are
// zeroed by the growth, so only the reused ones are cleared here.
template <typename T>
static void *dynAdd(void **base, int elemSize, T *count, T *capacity, int n,
	const char *file, int line)
{
	// A negative n counts as 0. Working in 64 bits lets the signed and unsigned counters share
	// this code.
	uint64_t cnt = (uint64_t)*count, cap = (uint64_t)*capacity, add = (uint64_t)(n > 0 ? n : 0);
	uint64_t zeroUpTo = cnt + add;
	if (cnt + add > cap) {
		// Doubling keeps repeated single adds cheap, and a larger add gets its own size on top. A
		// full array of 8 grows to 16 for one element and to 21 for five; an empty one starts at 2
		// for one element.
		uint64_t grown = cap ? cap * 2 : add * 2;
		if (add > 1)
			grown += add;
		// This takes effect when the count passed in exceeds the capacity.
		if (grown < cnt + add)
			grown = cnt + add;
		if (!dynGrow(base, (size_t)elemSize, cap, grown, file, line))
			return NULL;
		*capacity = (T)grown;
		// With count 6, capacity 8 and 4 to add, growth to 20 has zeroed slots 8 to 19, which
		// leaves slots 6 and 7 for the memset below.
		zeroUpTo = cap > cnt ? cap : cnt;
	}
	char *first = (char *)*base + cnt * (size_t)elemSize;
	if (zeroUpTo > cnt)
		memset(first, 0, (size_t)((zeroUpTo - cnt) * (size_t)elemSize));
	*count = (T)(cnt + add);
	// Points at the first added element and holds until the array is next reallocated.
	return first;
}

template <typename T>
static void *dynReserve(void **base, int elemSize, T *capacity, uint64_t n, const char *file, int line)
{
	// Grows to exactly n, without slack, and never shrinks. After a failed growth the old block is
	// returned and the capacity is unchanged.
	uint64_t cap = (uint64_t)*capacity;
	if (cap < n) {
		uint64_t want = n ? n : 1;
		if (dynGrow(base, (size_t)elemSize, cap, want, file, line))
			*capacity = (T)want;
	}
	return *base;
}

template <typename T>
static void *dynFit(void **base, int elemSize, T *capacity, uint64_t index, const char *file, int line)
{
	uint64_t cap = (uint64_t)*capacity;
	if (index >= cap) {
		// An array without capacity gets just enough, so index 5 gives 6 slots. Otherwise the
		// index is doubled: index 10 with capacity 8 gives 20. Doubling is enough even for index
		// 1, which gives 2 slots.
		uint64_t want = (cap == 0 || index == 0) ? index + 1 : index * 2;
		if (!dynGrow(base, (size_t)elemSize, cap, want, file, line))
			return NULL;
		*capacity = (T)want;
	}
	return (char *)*base + index * (size_t)elemSize;
}

void *dynArrayAddSmallInternal(void **base, int elemSize, int32_t *count, int32_t *capacity, int n, const char *file, int line)
{
	PERFINFO_AUTO_START("dynArrayAddSmall_dbg");
	void *r = dynAdd(base, elemSize, count, capacity, n, file, line);
	PERFINFO_AUTO_STOP();
	return r;
}

void *dynArrayAddBigInternal(void **base, int elemSize, uint32_t *count, uint32_t *capacity, int n, const char *file, int line)
{
	PERFINFO_AUTO_START("dynArrayAddBig_dbg");
	void *r = dynAdd(base, elemSize, count, capacity, n, file, line);
	PERFINFO_AUTO_STOP();
	return r;
}

void dynArrayAddIntSmallInternal(int32_t **base, int32_t *count, int32_t *capacity, int32_t value, const char *file, int line)
{
	PERFINFO_AUTO_START("dynArrayAddIntSmall");
	int32_t *slot = (int32_t *)dynAdd((void **)base, (int)sizeof(int32_t), count, capacity, 1, file, line);
	// A null slot means that the growth failed; the value is then not stored and the count has not
	// moved.
	if (slot)
		*slot = value;
	PERFINFO_AUTO_STOP();
}

void dynArrayAddIntBigInternal(int32_t **base, uint32_t *count, uint32_t *capacity, int32_t value, const char *file, int line)
{
	PERFINFO_AUTO_START("dynArrayAddIntBig");
	int32_t *slot = (int32_t *)dynAdd((void **)base, (int)sizeof(int32_t), count, capacity, 1, file, line);
	if (slot)
		*slot = value;
	PERFINFO_AUTO_STOP();
}

void *dynArrayReserveSmall_dbg(void **base, int elemSize, int32_t *capacity, int n, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	void *r = dynReserve(base, elemSize, capacity, (uint64_t)(n > 0 ? n : 0), file, line);
	PERFINFO_AUTO_STOP();
	return r;
}

void *dynArrayReserveBig_dbg(void **base, int elemSize, uint32_t *capacity, uint32_t n, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	void *r = dynReserve(base, elemSize, capacity, n, file, line);
	PERFINFO_AUTO_STOP();
	return r;
}

void *dynArrayFitSmall_dbg(void **base, int elemSize, int32_t *capacity, int index, const char *file, int line)
{
	// Tested before the cast, which would turn -1 into an enormous unsigned index.
	if (index < 0) {
		assert(index >= 0);
		return NULL;
	}
	PERFINFO_AUTO_START_FUNC();
	void *r = dynFit(base, elemSize, capacity, (uint64_t)index, file, line);
	PERFINFO_AUTO_STOP();
	return r;
}

void *dynArrayFitBig_dbg(void **base, int elemSize, uint32_t *capacity, uint32_t index, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	void *r = dynFit(base, elemSize, capacity, index, file, line);
	PERFINFO_AUTO_STOP();
	return r;
}
