// dynArray capacity rules, zeroed slots and the caller's counters.
#include "hk_test.h"

#include <string.h>

#include "dynarray.h"
#include "earray.h"
#include "hk_profilerzones.h"
#include "memtrack.h"
#include "timing_profiler.h"

struct Elem {
	int a;
	char b[6];
};

TEST(DynArray, AddCapacityRulesSmallAndBig)
{
	struct Step {
		int n;
		int count, capacity; // after the call
	};
	// From empty: twice n (plus n when n > 1); later twice the old capacity.
	const Step steps[] = {{1, 1, 2}, {1, 2, 2}, {1, 3, 4}, {3, 6, 11}, {5, 11, 11}, {1, 12, 22}, {0, 12, 22}};
	Elem *base = nullptr;
	int32_t count = 0, capacity = 0;
	Elem *ub = nullptr;
	uint32_t ucount = 0, ucapacity = 0;
	for (const Step &s : steps) {
		Elem *first = (Elem *)dynArrayAddSmall(&base, sizeof(Elem), &count, &capacity, s.n);
		Elem *ufirst = (Elem *)dynArrayAddBig(&ub, sizeof(Elem), &ucount, &ucapacity, s.n);
		EXPECT_EQ(count, s.count);
		EXPECT_EQ(capacity, s.capacity);
		EXPECT_EQ(ucount, (uint32_t)s.count);
		EXPECT_EQ(ucapacity, (uint32_t)s.capacity);
		EXPECT_EQ(first, base + s.count - s.n);
		EXPECT_EQ(ufirst, ub + s.count - s.n);
		// The new elements are zero, earlier ones keep what was written.
		for (int i = s.count - s.n; i < s.count; i++) {
			Elem zero = {};
			EXPECT_EQ(memcmp(&base[i], &zero, sizeof(Elem)), 0) << i;
			base[i].a = i + 100;
		}
	}
	for (int i = 0; i < count; i++)
		EXPECT_EQ(base[i].a, i + 100);
	// Reused slots are zeroed again (a count lowered by the caller).
	count = 1;
	Elem *again = (Elem *)dynArrayAddSmall(&base, sizeof(Elem), &count, &capacity, 2);
	EXPECT_EQ(again, base + 1);
	EXPECT_EQ(base[1].a, 0);
	EXPECT_EQ(base[2].a, 0);
	EXPECT_EQ(base[3].a, 103);
	memTrackFree(base, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(ub, MEMTRACK_BLOCK_ORDINARY);

	// A growing add over reused slots: they and the grown ones are zero.
	int32_t *r = nullptr;
	int32_t rc = 0, rcap = 0;
	for (int i = 0; i < 4; i++)
		dynArrayAddIntSmall(&r, &rc, &rcap, 7, __FILE__, __LINE__);
	ASSERT_EQ(rcap, 4);
	rc = 2;
	int32_t *grown = (int32_t *)dynArrayAddSmall(&r, sizeof(int32_t), &rc, &rcap, 3);
	EXPECT_EQ(grown, r + 2);
	EXPECT_EQ(rc, 5);
	EXPECT_EQ(rcap, 11);
	EXPECT_EQ(r[1], 7);
	for (int i = 2; i < rcap; i++)
		EXPECT_EQ(r[i], 0) << i;
	memTrackFree(r, MEMTRACK_BLOCK_ORDINARY);

	Elem *b3 = nullptr;
	int32_t c3 = 0, cap3 = 0;
	dynArrayAddSmall(&b3, sizeof(Elem), &c3, &cap3, 3);
	EXPECT_EQ(cap3, 9);
	memTrackFree(b3, MEMTRACK_BLOCK_ORDINARY);
}

TEST(DynArray, AddIntAppendsValues)
{
	int32_t *base = nullptr;
	int32_t count = 0, capacity = 0;
	int32_t *ub = nullptr;
	uint32_t ucount = 0, ucapacity = 0;
	for (int i = 0; i < 37; i++) {
		dynArrayAddIntSmall(&base, &count, &capacity, i * 3 - 50, __FILE__, __LINE__);
		dynArrayAddIntBig(&ub, &ucount, &ucapacity, -i, __FILE__, __LINE__);
	}
	ASSERT_EQ(count, 37);
	EXPECT_EQ(capacity, 64);
	EXPECT_EQ(ucapacity, 64u);
	for (int i = 0; i < 37; i++) {
		EXPECT_EQ(base[i], i * 3 - 50);
		EXPECT_EQ(ub[i], -i);
	}
	memTrackFree(base, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(ub, MEMTRACK_BLOCK_ORDINARY);
}

TEST(DynArray, ReserveAndFitCapacities)
{
	struct FitCase {
		int startCapacity, index, capacity;
	};
	// Twice index, or index + 1 from an empty array or for index 0.
	const FitCase fits[] = {{0, 0, 1}, {0, 5, 6}, {4, 5, 10}, {4, 3, 4}, {1, 1, 2}, {10, 10, 20}};
	for (const FitCase &f : fits) {
		int *base = nullptr;
		int32_t capacity = 0;
		if (f.startCapacity) {
			dynArrayReserveSmall(&base, sizeof(int), &capacity, f.startCapacity);
			ASSERT_EQ(capacity, f.startCapacity);
			for (int i = 0; i < capacity; i++)
				base[i] = 7;
		}
		int *slot = (int *)dynArrayFitSmall(&base, sizeof(int), &capacity, f.index);
		EXPECT_EQ(capacity, f.capacity) << f.startCapacity << " " << f.index;
		EXPECT_EQ(slot, base + f.index);
		for (int i = 0; i < capacity; i++)
			EXPECT_EQ(base[i], i < f.startCapacity ? 7 : 0) << i;
		uint32_t ucap = 0;
		int *ub = nullptr;
		if (f.startCapacity)
			dynArrayReserveBig(&ub, sizeof(int), &ucap, (uint32_t)f.startCapacity);
		dynArrayFitBig(&ub, sizeof(int), &ucap, (uint32_t)f.index);
		EXPECT_EQ(ucap, (uint32_t)f.capacity);
		memTrackFree(base, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(ub, MEMTRACK_BLOCK_ORDINARY);
	}

	// Reserve: exactly n, at least 1, never shrinks.
	char *base = nullptr;
	int32_t capacity = 0;
	dynArrayReserveSmall(&base, 1, &capacity, 0);
	EXPECT_EQ(capacity, 0);
	dynArrayReserveSmall(&base, 1, &capacity, 13);
	EXPECT_EQ(capacity, 13);
	for (int i = 0; i < 13; i++)
		EXPECT_EQ(base[i], 0);
	EXPECT_EQ(dynArrayReserveSmall(&base, 1, &capacity, 5), base);
	EXPECT_EQ(capacity, 13);
	memTrackFree(base, MEMTRACK_BLOCK_ORDINARY);
}

// The adds take a short way when there is room; with the profiler on every
// call still runs in the zone named after it, room or not.
TEST(DynArray, AddsEnterTheirZoneWhileProfiling)
{
	Earray_InitSystem();
	autoTimerInit();
	AutoTimerFrameReader *reader = autoTimerFrameReaderAttach(hkIgnoreFrame, nullptr);
	ASSERT_TRUE(reader);
	int32_t *ints = nullptr;
	int32_t count = 0, capacity = 0;
	uint32_t bigCount = 0, bigCapacity = 0;
	int32_t *bigInts = nullptr;
	autoTimerThreadFrameBegin(nullptr);
	for (int i = 0; i < 5; i++) {
		*(int32_t *)dynArrayAddSmall_dbg((void **)&ints, 4, &count, &capacity, 1, __FILE__, __LINE__) = i;
		dynArrayAddIntBig(&bigInts, &bigCount, &bigCapacity, i, __FILE__, __LINE__);
	}
	EXPECT_EQ(hkFrameZoneRuns("dynArrayAddSmall_dbg"), 5u);
	EXPECT_EQ(hkFrameZoneRuns("dynArrayAddIntBig"), 5u);
	autoTimerThreadFrameEnd();
	autoTimerFrameReaderDetach(&reader);
	// Off again: the same values either way.
	for (int i = 5; i < 9; i++) {
		*(int32_t *)dynArrayAddSmall_dbg((void **)&ints, 4, &count, &capacity, 1, __FILE__, __LINE__) = i;
		dynArrayAddIntBig(&bigInts, &bigCount, &bigCapacity, i, __FILE__, __LINE__);
	}
	ASSERT_EQ(count, 9);
	ASSERT_EQ(bigCount, 9u);
	EXPECT_EQ(capacity, 16);
	for (int i = 0; i < 9; i++) {
		EXPECT_EQ(ints[i], i);
		EXPECT_EQ(bigInts[i], i);
	}
	for (int i = 9; i < capacity; i++)
		EXPECT_EQ(ints[i], 0) << i;
	memTrackFree(ints, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(bigInts, MEMTRACK_BLOCK_ORDINARY);
}
