// AssociativeCache: claiming, matching, random eviction through the
// callback, string keys by address.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "associativecache.h"
#include "earray.h"

namespace {

// Fills very small caches, so that the choice of a cell can be checked by its address, and watches
// which cells are given up. recordEvict copies key and value out of the cell into gEvicted, which
// SetUp empties; the copy is needed because the cache then reuses that same cell for the new key.
// The tests compare the list after replacing, clearing and destroying.
struct Evicted {
	const void *key;
	void *value;
};
std::vector<Evicted> gEvicted;

void recordEvict(AssociativeCacheCell *cell)
{
	gEvicted.push_back({cell->key, cell->value});
}

class AssociativeCacheTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		gEvicted.clear();
	}
};

TEST_F(AssociativeCacheTest, FullSetEvictsThroughCallback)
{
	AssociativeCache *cache = associativeCacheCreate(1, 4, 1, sizeof(uint32_t), recordEvict);
	EXPECT_EQ(cache->keySize, 4u);
	// Cells keep the address of these keys rather than a copy, so the array has to outlive the
	// cache.
	static const uint32_t keys[6] = {11, 22, 33, 44, 55, 66};
	AssociativeCacheCell *cells[4];
	for (int i = 0; i < 4; i++) {
		EXPECT_FALSE(associativeCacheFindOrAdd(cache, &keys[i], &cells[i]));
		EXPECT_EQ(cells[i]->key, &keys[i]);
		EXPECT_EQ(cells[i]->value, nullptr);
		cells[i]->value = (void *)(intptr_t)(100 + i);
	}
	// The last free cell of the set is used first.
	EXPECT_EQ(cells[0], &cache->cells[3]);
	EXPECT_EQ(cells[3], &cache->cells[0]);
	EXPECT_TRUE(gEvicted.empty());
	// Fixed-size keys match by content, through another address.
	uint32_t copy = 33;
	AssociativeCacheCell *found;
	EXPECT_TRUE(associativeCacheFindOrAdd(cache, &copy, &found));
	EXPECT_EQ(found, cells[2]);

	AssociativeCacheCell *claimed;
	EXPECT_FALSE(associativeCacheFindOrAdd(cache, &keys[4], &claimed));
	ASSERT_EQ(gEvicted.size(), 1u);
	// The replaced cell is chosen at random, so the test finds which key was reported and checks
	// the rest against that index; key 33 at index 2, for example, must come with value 102.
	int victim = -1;
	for (int i = 0; i < 4; i++)
		if (gEvicted[0].key == &keys[i])
			victim = i;
	ASSERT_GE(victim, 0);
	EXPECT_EQ(gEvicted[0].value, (void *)(intptr_t)(100 + victim));
	EXPECT_EQ(claimed, cells[victim]);
	EXPECT_EQ(claimed->key, &keys[4]);
	EXPECT_EQ(claimed->value, (void *)(intptr_t)(100 + victim)); // old value stays
	EXPECT_FALSE(associativeCacheFindOrAdd(cache, &keys[victim], &claimed));

	gEvicted.clear();
	associativeCacheDestroy(cache);
	// Four cells are still occupied, so destroying the cache reports each of them.
	EXPECT_EQ(gEvicted.size(), 4u);
	associativeCacheDestroy(NULL);
}

TEST_F(AssociativeCacheTest, StringKeysMatchByAddress)
{
	AssociativeCache *cache = associativeCacheCreate(4, 2, 0, 99, recordEvict);
	EXPECT_EQ(cache->keySize, 0u);
	char a[] = "Name", b[] = "NAME";
	AssociativeCacheCell *ca, *cb, *again;
	EXPECT_FALSE(associativeCacheFindOrAdd(cache, a, &ca));
	EXPECT_TRUE(associativeCacheFindOrAdd(cache, a, &again));
	EXPECT_EQ(again, ca);
	// Equal text (case-insensitively the same hash) at another address:
	// a second cell of the same set.
	EXPECT_FALSE(associativeCacheFindOrAdd(cache, b, &cb));
	EXPECT_NE(ca, cb);
	// With two cells to a set, the cell index divided by 2 is the set number: cells 4 and 5 both
	// give 2.
	EXPECT_EQ((ca - cache->cells) / 2, (cb - cache->cells) / 2);
	associativeCacheClear(cache);
	EXPECT_EQ(gEvicted.size(), 2u);
	EXPECT_EQ(ca->key, nullptr);
	associativeCacheDestroy(cache);
	// Clearing already emptied the cells, so destroying reports nothing more.
	EXPECT_EQ(gEvicted.size(), 2u);
}

TEST_F(AssociativeCacheTest, CountsThatAreNotPowersOfTwo)
{
	HkAssertRecorder rec;
	AssociativeCache *cache = associativeCacheCreate(3, 0, 1, 4, NULL);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "isPower2(uiNumSets) && isPower2(uiSetSize)");
	ASSERT_NE(cache, nullptr);
	uint32_t keys[64];
	// There are 64 keys for at most three cells, so cells are replaced here with no callback set.
	for (uint32_t i = 0; i < 64; i++) {
		keys[i] = i * 7919u;
		AssociativeCacheCell *cell;
		associativeCacheFindOrAdd(cache, &keys[i], &cell);
		EXPECT_GE(cell, cache->cells);
		EXPECT_LT(cell, cache->cells + 3);
	}
	associativeCacheDestroy(cache);
}

} // namespace
