/*
 * Exercises a pointer set kept in a table of slots and reached through the address of its handle,
 * because an add may allocate the table or replace it with a new one. The cases follow slot counts
 * at creation, the rebuild as the table fills, the reuse of removed slots and the values that are
 * refused. Two figures are kept apart throughout: uiSize also counts slots whose value was
 * removed, while eSetGetCount counts live values.
 */
#include "hk_test.h"
#include "hk_asserthook.h"

#include <set>
#include <string.h>

#include "eset.h"

static void *P(uintptr_t v) { return (void *)(v * 16); }

TEST(ESet, CreationSizes)
{
	// Slots are the next power of two at or above n, but at least 8: 9 gives 16 and 100 gives 128.
	struct Case {
		uint32_t n, slots;
	} cases[] = {{0, 8}, {5, 8}, {8, 8}, {9, 16}, {100, 128}};
	for (const Case &c : cases) {
		ESet s = nullptr;
		eSetCreate(&s, c.n);
		EXPECT_EQ(eSetGetMaxSize(&s), c.slots);
		EXPECT_EQ(eSetGetCount(&s), 0u);
		eSetDestroy(&s);
		EXPECT_EQ(s, nullptr);
	}
	HkAssertRecorder rec;
	ESet s = nullptr;
	eSetCreate(&s, 0);
	// Kept to show that the refused second create leaves the handle on the existing set.
	ESet keep = s;
	eSetCreate(&s, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!(*handle)");
	EXPECT_STREQ(rec.last().msg, "Tried to create an eSet that is either already created or has a corrupt pointer.");
	EXPECT_EQ(s, keep);
	eSetDestroy(&s);
	eSetDestroy(nullptr);
}

TEST(ESet, FirstAddCreatesAndSeventhRebuilds)
{
	ESet s = nullptr;
	EXPECT_FALSE(eSetFind(&s, P(1)));
	EXPECT_TRUE(eSetAdd(&s, P(1)));
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(eSetGetMaxSize(&s), 8u);
	EXPECT_FALSE(eSetAdd(&s, P(1)));
	EXPECT_EQ(eSetGetCount(&s), 1u);
	for (uintptr_t i = 2; i <= 6; i++)
		EXPECT_TRUE(eSetAdd(&s, P(i)));
	EXPECT_EQ(eSetGetMaxSize(&s), 8u);
	EXPECT_TRUE(eSetAdd(&s, P(7))); // uiSize 7 > 6
	EXPECT_EQ(eSetGetMaxSize(&s), 16u);
	EXPECT_EQ(s->uiSize, 7u);
	for (uintptr_t i = 1; i <= 7; i++)
		EXPECT_TRUE(eSetFind(&s, P(i)));
	std::set<void *> seen;
	for (uint32_t i = 0; i < eSetGetMaxSize(&s); i++) {
		if (void *v = eSetGetValueAtIndex(&s, i)) {
			// insert answers false for a repeat, so a value left in two slots by the rebuild would
			// show here.
			EXPECT_TRUE(seen.insert(v).second);
		}
	}
	EXPECT_EQ(seen.size(), 7u);
	EXPECT_EQ(eSetGetValueAtIndex(&s, 16), nullptr);
	eSetDestroy(&s);
}

TEST(ESet, RemoveReuseAndRebuildAtSameSize)
{
	ESet s = nullptr;
	eSetAdd(&s, P(1));
	eSetAdd(&s, P(2));
	EXPECT_TRUE(eSetRemove(&s, P(1)));
	EXPECT_FALSE(eSetRemove(&s, P(1)));
	// The removed slot still counts, so this stays 2 with one live value left.
	EXPECT_EQ(s->uiSize, 2u);
	EXPECT_TRUE(eSetAdd(&s, P(1))); // reuses its removed slot
	EXPECT_EQ(s->uiSize, 2u);
	EXPECT_EQ(eSetGetCount(&s), 2u);

	// Churn: removed markers fill the table; the rebuild keeps 8 slots.
	eSetClear(&s);
	EXPECT_EQ(eSetGetCount(&s), 0u);
	EXPECT_EQ(s->uiSize, 0u);
	uint32_t rebuilds = 0;
	ESet before = s;
	for (uintptr_t i = 100; i < 140; i++) {
		EXPECT_TRUE(eSetAdd(&s, P(i)));
		EXPECT_TRUE(eSetRemove(&s, P(i)));
		// A rebuild shows as a changed handle. At most one value is live at a time, so the new
		// table needs no more slots.
		if (s != before) {
			rebuilds++;
			before = s;
			EXPECT_EQ(eSetGetMaxSize(&s), 8u);
		}
	}
	EXPECT_GT(rebuilds, 0u);
	EXPECT_EQ(eSetGetCount(&s), 0u);
	eSetDestroy(&s);
	EXPECT_FALSE(eSetRemove(&s, P(1)));
	EXPECT_EQ(eSetGetCount(&s), 0u);
}

TEST(ESet, ManyValuesAndRefusals)
{
	HkAssertRecorder rec;
	ESet s = nullptr;
	for (uintptr_t i = 1; i <= 1000; i++)
		ASSERT_TRUE(eSetAdd(&s, P(i)));
	EXPECT_EQ(eSetGetCount(&s), 1000u);
	// 1000 values would fit in 1024 slots, but the table grows before it is full, as it did at the
	// seventh of 8.
	EXPECT_EQ(eSetGetMaxSize(&s), 2048u);
	for (uintptr_t i = 1; i <= 1000; i++)
		ASSERT_TRUE(eSetFind(&s, P(i)));
	EXPECT_FALSE(eSetFind(&s, P(1001)));
	EXPECT_EQ(rec.count(), 0);
	EXPECT_FALSE(eSetAdd(&s, nullptr));
	EXPECT_STREQ(rec.last().expr, "pSearch != ((void*)(intptr_t)0)");
	EXPECT_FALSE(eSetAdd(&s, (void *)(uintptr_t)0xFFFFFFFEu));
	EXPECT_STREQ(rec.last().expr, "pSearch != ((void*)(__w64 uintptr_t)0xfffffffeU)");
	EXPECT_EQ(eSetGetCount(&s), 1000u);
	eSetDestroy(&s);
}
