// SimpleSet: sizing, pool and allocator slots, collisions and the refusals.
#include <stdint.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "memorypool.h"
#include "simpleset.h"

namespace {

// Makes the slot simply the value masked by size - 1, so the tests can pick collisions by hand.
uint32_t identityHash(uint32_t v) { return v; }

// Returns NULL when no pool has that name, which the loop in SlotSources allows for.
MemoryPool *poolNamed(const char *name)
{
	for (MemoryPool *p = mpGetPoolList(); p; p = p->next)
		if (!strcmp(mpGetName(p), name))
			return p;
	return NULL;
}

class SimpleSetTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(SimpleSetTest, InsertFindCollisions)
{
	SimpleSet *set = simpleSetCreate();
	ASSERT_NE(set, nullptr);
	EXPECT_EQ(set->size, 0u);
	EXPECT_FALSE(simpleSetInsert(set, 5));   // not initialised: nowhere to store
	EXPECT_EQ(simpleSetFind(set, 5), nullptr);
	ASSERT_TRUE(simpleSetInit(set, 5, identityHash));
	EXPECT_EQ(set->size, 8u);
	EXPECT_TRUE(simpleSetInsert(set, 3));
	EXPECT_FALSE(simpleSetInsert(set, 3));    // present: a collision
	EXPECT_FALSE(simpleSetInsert(set, 11));   // 11 & 7 = 3
	EXPECT_TRUE(simpleSetInsert(set, 12));
	EXPECT_FALSE(simpleSetInsert(set, 0));    // 0 marks a free slot
	EXPECT_EQ(set->count, 2u);
	EXPECT_EQ(set->collisions, 2u);
	// All six inserts count as attempts, including the one before the init and the refused 0; only
	// the second 3 and the 11 count as collisions.
	EXPECT_EQ(set->attempts, 6u);
	// A non-null result does not prove membership: the find goes by slot alone, so a caller has to
	// compare the value in it.
	uint32_t *slot = simpleSetFind(set, 11);  // the slot, taken by 3
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(*slot, 3u);
	EXPECT_EQ(simpleSetFind(set, 6), nullptr);
	simpleSetDestroy(set);
	simpleSetDestroy(NULL);
}

TEST_F(SimpleSetTest, SlotSources)
{
	// Sizes round up to a power of two, with 0 giving one slot. Only arrays of exactly 65536 slots
	// come from the pool, so 65535 is pooled and 65537 is not.
	struct { uint32_t minimum, size; bool pooled; } cases[] = {
		{0, 1, false}, {1, 1, false}, {65535, 65536, true}, {65536, 65536, true}, {65537, 131072, false},
	};
	for (const auto &c : cases) {
		SimpleSet *set = simpleSetCreate();
		ASSERT_TRUE(simpleSetInit(set, c.minimum, identityHash));
		EXPECT_EQ(set->size, c.size) << c.minimum;
		MemoryPool *elements = poolNamed("SimpleSetElement");
		bool inPool = elements && mpContainsAddress(elements, set->slots);
		EXPECT_EQ(inPool, c.pooled) << c.minimum;
		// Zero means free, so slots from either source must start cleared.
		EXPECT_EQ(set->slots[c.size - 1], 0u);
		// The low bits of this value are zero, so it lands in slot 0 for every size, while the
		// high bit keeps it from being the refused 0. In the pooled cases it leaves a mark for the
		// reuse check at the end.
		EXPECT_TRUE(simpleSetInsert(set, (uint32_t)c.size | 0x80000000u));
		simpleSetDestroy(set);
	}
	MemoryPool *records = poolNamed("SimpleSet");
	ASSERT_NE(records, nullptr);
	EXPECT_EQ(mpStructSize(records), sizeof(SimpleSet));
	EXPECT_EQ(records->structCount, 4u);
	MemoryPool *elements = poolNamed("SimpleSetElement");
	ASSERT_NE(elements, nullptr);
	EXPECT_EQ(mpStructSize(elements), 65536u * 4u);
	EXPECT_EQ(elements->structCount, 4u);
	// Every set of the loop has been destroyed, so its pooled array must have gone back.
	EXPECT_EQ(mpGetAllocatedCount(elements), 0);
	// A reused pooled array comes back zero-filled.
	SimpleSet *set = simpleSetCreate();
	ASSERT_TRUE(simpleSetInit(set, 65536, identityHash));
	// Looks in slot 0, where the pooled cases stored this same value; a leftover would be found
	// here.
	EXPECT_EQ(simpleSetFind(set, 65536u | 0x80000000u), nullptr);
	simpleSetDestroy(set);
}

TEST_F(SimpleSetTest, ExtremeMinimumsAreRefused)
{
	HkAssertRecorder rec;
	SimpleSet *set = simpleSetCreate();
	// Above 2^31 the next power of two is 2^32, which does not fit in 32 bits. The refusal leaves
	// the set as if never initialised, so the insert fails too.
	for (uint32_t minimum : {0x80000001u, 0xFFFFFFFFu}) {
		rec.clear();
		EXPECT_FALSE(simpleSetInit(set, minimum, identityHash));
		EXPECT_EQ(set->size, 0u);
		EXPECT_EQ(set->slots, nullptr);
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
		EXPECT_FALSE(simpleSetInsert(set, 9));
	}
	// 2^31 slots (8 GB) cannot be had: refused after one attempt.
	rec.clear();
	EXPECT_FALSE(simpleSetInit(set, 0x80000000u, identityHash));
	EXPECT_EQ(set->slots, nullptr);
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	// A later sound size works.
	EXPECT_TRUE(simpleSetInit(set, 16, identityHash));
	EXPECT_TRUE(simpleSetInsert(set, 9));
	simpleSetDestroy(set);
}

} // namespace
