// ObjectPool: reuse order, reset on return, trimming by size and budget,
// the EString pool.
#include <windows.h>
#include <stdint.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "objectpool.h"
#include "estring.h"
#include "earray.h"
#include "memtrack.h"

namespace {

// size reaches the pool through objSize, resets counts the calls of objFree, and id gives the
// order of creation, so a test can tell which objects a trim destroyed.
struct Obj {
	uint32_t size;
	int resets;
	int id;
};

int g_made, g_destroyed;
std::vector<int> g_destroyedIds;

void *objAlloc(void)
{
	// SetUp zeroes g_made and the increment comes first, so ids start at 1 in each test.
	Obj *o = new Obj{10, 0, ++g_made};
	return o;
}
uint32_t objSize(void *o) { return ((Obj *)o)->size; }
// Returning an object only counts a reset; the memory stays valid until objDestroy, which is why a
// test may still read an object it has given back.
void objFree(void *o) { ((Obj *)o)->resets++; }
void objDestroy(void *o)
{
	g_destroyed++;
	g_destroyedIds.push_back(((Obj *)o)->id);
	delete (Obj *)o;
}

struct ObjectPoolTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		g_made = g_destroyed = 0;
		g_destroyedIds.clear();
	}
};

TEST_F(ObjectPoolTest, MostRecentlyReturnedComesBackFirst)
{
	ObjectPool *pool = ObjectPoolCreate(0, 0, objAlloc, objSize, objFree, objDestroy);
	EXPECT_EQ(ObjectPoolTryAlloc(pool), nullptr);
	Obj *a = (Obj *)ObjectPoolAlloc(pool);
	Obj *b = (Obj *)ObjectPoolAlloc(pool);
	EXPECT_EQ(g_made, 2);
	EXPECT_EQ(ObjectPoolFree(pool, a), 0);
	ObjectPoolFree(pool, b);
	EXPECT_EQ(a->resets, 1);
	EXPECT_EQ(ObjectPoolGetCount(pool), 2);
	EXPECT_EQ(ObjectPoolGetTotalSize(pool), 20u);
	// Last in, first out: b went back after a, so b comes out first. g_made staying at 2 shows
	// that both were reused and not made anew.
	EXPECT_EQ(ObjectPoolAlloc(pool), b);
	EXPECT_EQ(ObjectPoolAlloc(pool), a);
	EXPECT_EQ(g_made, 2);
	EXPECT_EQ(ObjectPoolGetTotalSize(pool), 0u);
	ObjectPoolTrim(pool); // size limit 0: never trims
	// Objects handed out no longer belong to the pool, so the test destroys them itself.
	objDestroy(a);
	objDestroy(b);

	EXPECT_EQ(ObjectPoolGetCount(nullptr), 0);
	EXPECT_EQ(ObjectPoolGetMaxSize(nullptr), 0u);
	EXPECT_EQ(ObjectPoolGetMaxTrimSize(nullptr), 0u);
	ObjectPoolTrim(nullptr);
	HkAssertRecorder rec;
	ObjectPoolCreate(0, 0, objAlloc, objSize, nullptr, objDestroy);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "freeFunction && allocFunction && sizeFunction && destroyFunction");
}

TEST_F(ObjectPoolTest, TrimReleasesOldestWithinTheBudget)
{
	ObjectPool *pool = ObjectPoolCreate(25, 15, objAlloc, objSize, objFree, objDestroy);
	Obj *o[5];
	for (auto &p : o)
		p = (Obj *)ObjectPoolAlloc(pool);
	for (auto &p : o)
		ObjectPoolFree(pool, p); // total 50, ids 1..5 oldest first
	ObjectPoolTrim(pool);        // budget 15: two objects (10, then 20 >= 15)
	EXPECT_EQ(g_destroyedIds, (std::vector<int>{1, 2}));
	EXPECT_EQ(ObjectPoolGetTotalSize(pool), 30u);
	ObjectPoolTrim(pool); // 30 > 25: one more
	EXPECT_EQ(ObjectPoolGetTotalSize(pool), 20u);
	EXPECT_EQ(g_destroyed, 3);
	ObjectPoolTrim(pool); // 20 is within the limit
	EXPECT_EQ(g_destroyed, 3);
	// Ids 1 to 3 are gone; o[3] and o[4] hold ids 4 and 5, and the newest still comes out first.
	EXPECT_EQ(ObjectPoolAlloc(pool), o[4]); // the rest kept their order
	EXPECT_EQ(ObjectPoolAlloc(pool), o[3]);
	ObjectPoolSetMaxSize(pool, 7);
	ObjectPoolSetMaxTrimSize(pool, 0);
	EXPECT_EQ(ObjectPoolGetMaxSize(pool), 7u);
	objDestroy(o[3]);
	objDestroy(o[4]);
}

TEST_F(ObjectPoolTest, EStringPoolTrimsOneAtATimeWithAZeroBudget)
{
	ObjectPool *pool = ObjectPoolCreateEStringPool(100, 0);
	char *s[3];
	for (auto &p : s) {
		p = (char *)ObjectPoolAlloc(pool);
		EXPECT_EQ(estrGetCapacity(&p), 50u);
		estrCopy2(&p, "used");
	}
	for (auto &p : s)
		ObjectPoolFree(pool, p);
	// This read must come before the trim: s[0] went back first, so it is the oldest and the first
	// to be destroyed.
	EXPECT_EQ(estrLength(&s[0]), 0u); // reset on return
	EXPECT_EQ(ObjectPoolGetTotalSize(pool), 150u);
	ObjectPoolTrim(pool);
	EXPECT_EQ(ObjectPoolGetTotalSize(pool), 100u);
	EXPECT_EQ(ObjectPoolGetCount(pool), 2);
	// The budget given as 0 reads back as 1, so a trim stops after one 50-byte string: 150 falls
	// to 100, and 100 is not over the limit of 100.
	EXPECT_EQ(ObjectPoolGetMaxTrimSize(pool), 1u);
	ObjectPoolTrim(pool);
	EXPECT_EQ(ObjectPoolGetCount(pool), 2);
	EXPECT_EQ(ObjectPoolAlloc(pool), s[2]);
	EXPECT_EQ(ObjectPoolAlloc(pool), s[1]);
	estrDestroy(&s[1]);
	estrDestroy(&s[2]);
}

} // namespace
