// BlockEarray: capacities, header checks, table-typed elements through the
// struct calls, scratch blocks, caller allocators.
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "blockearray.h"
#include "scratchstack.h"
#include "earray.h"

namespace {

// Exercises block earrays through a 12-byte element, first as raw bytes with no table and then
// through fake struct calls that count inits, copies and deinits. The handle points at the first
// element and the header sits 16 bytes before it, which is how the tests reach the cookie, block
// size and flags. The fixture installs the fakes and zeroes their counters before each test, so
// the expected figures start from nothing. Later tests corrupt the header to see calls refused,
// then move blocks between scratch, heap and a fixed arena.
struct Item {
	int value;
	int live; // 1 while initialised
	int copies;
};

int g_tableAnchor;
// Stands in for a real parse table. The fakes ignore the argument, so the pointer only has to be
// non-null to select the struct path, and nothing may read a table through it.
struct ParseTable *const kTable = (struct ParseTable *)&g_tableAnchor;
int g_inits, g_deinits, g_copiesMade;

int fakeSize(struct ParseTable *) { return (int)sizeof(Item); }
void fakeInit(struct ParseTable *, void *p, const char *, int)
{
	g_inits++;
	((Item *)p)->live = 1;
	((Item *)p)->value = -1;
}
// Overwrites the whole destination, so live comes from the source, and the copy count is the
// source's plus one, whatever the slot held before.
void fakeCopy(struct ParseTable *, const void *src, void *dest)
{
	g_copiesMade++;
	*(Item *)dest = *(const Item *)src;
	((Item *)dest)->copies++;
}
// Clears live alone and leaves value in place, so a test can still look at a released slot while
// its block exists.
void fakeDeinit(struct ParseTable *, void *p)
{
	g_deinits++;
	((Item *)p)->live = 0;
}
const BeaStructOps kOps = {fakeSize, fakeInit, fakeCopy, fakeDeinit};

struct BeaTest : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		beaSetStructOps(&kOps);
		g_inits = g_deinits = g_copiesMade = 0;
	}
	void TearDown() override { beaSetStructOps(nullptr); }
};

// Passes no flags and no allocator. The result is null when the call is refused, and a later
// growth may move the block, so use the pointer before the next push.
#define PUSH(h, table) ((Item *)beaPushEmptyEx((void **)(h), sizeof(Item), (table), 0, NULL, NULL, __FILE__, __LINE__))

TEST_F(BeaTest, PushDoublesFromTwo)
{
	Item *items = nullptr;
	EXPECT_EQ(beaSize((void **)&items), 0);
	PUSH(&items, nullptr)->value = 1;
	EXPECT_EQ(beaCapacity((void **)&items), 2);
	const BlockEarrayHeader *h = (const BlockEarrayHeader *)((char *)items - 16);
	EXPECT_EQ(h->iCookie, 0xABCD);
	EXPECT_EQ(h->iBlockSize, sizeof(Item));
	PUSH(&items, nullptr)->value = 2;
	// Two elements fill the first capacity of 2, so this push grows the block to 4. The header
	// pointer h taken above must not be used after it.
	Item *third = PUSH(&items, nullptr);
	EXPECT_EQ(third->value, 0); // zero-filled
	third->value = 3;
	EXPECT_EQ(beaCapacity((void **)&items), 4);
	EXPECT_EQ(beaSize((void **)&items), 3);
	EXPECT_EQ(beaBlockSize((void **)&items), (int)sizeof(Item));
	// With 12-byte items this is 16 + 48 = 64 bytes for the whole capacity, against 16 + 36 = 52
	// for the three elements in use.
	EXPECT_EQ(beaMemUsage((void **)&items, 1), 16 + 4 * sizeof(Item));
	EXPECT_EQ(beaMemUsage((void **)&items, 0), 16 + 3 * sizeof(Item));
	EXPECT_EQ(items[0].value, 1);
	EXPECT_EQ(items[2].value, 3);

	// Inserting at 1 turns 1, 2, 3 into 1, 0, 2, 3. The count becomes 4, which still fits the
	// capacity.
	Item *mid = (Item *)beaInsertEmptyEx((void **)&items, sizeof(Item), nullptr, 1, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_EQ(mid, &items[1]);
	EXPECT_EQ(items[1].value, 0);
	EXPECT_EQ(items[2].value, 2);
	EXPECT_EQ(items[3].value, 3);
	beaRemoveEx((void **)&items, sizeof(Item), nullptr, 0);
	EXPECT_EQ(items[0].value, 0);
	EXPECT_EQ(items[2].value, 3);
	// The fast removal does not keep order: the last element fills the hole, so 0, 2, 3 becomes 3,
	// 2.
	beaRemoveFastEx((void **)&items, sizeof(Item), nullptr, 0);
	EXPECT_EQ(items[0].value, 3);
	EXPECT_EQ(beaSize((void **)&items), 2);
	beaSetSizeEx((void **)&items, sizeof(Item), nullptr, 7, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_EQ(beaCapacity((void **)&items), 7); // exactly n
	EXPECT_EQ(items[6].value, 0);
	// A capacity below the count also cuts the count, here from 7 to 3, and the elements at the
	// front survive.
	beaSetCapacityEx((void **)&items, sizeof(Item), nullptr, 3, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_EQ(beaSize((void **)&items), 3);
	EXPECT_EQ(items[0].value, 3);
	beaDestroyEx((void **)&items, sizeof(Item), nullptr);
	EXPECT_EQ(items, nullptr);

	// Size 0 on a null variable allocates nothing.
	beaSetSizeEx((void **)&items, sizeof(Item), nullptr, 0, 0, NULL, NULL, __FILE__, __LINE__);
	beaSetCapacityEx((void **)&items, sizeof(Item), nullptr, 0, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_EQ(items, nullptr);
}

TEST_F(BeaTest, TableTypedElementsAreInitialisedCopiedAndReleased)
{
	Item *items = nullptr;
	for (int i = 0; i < 3; i++)
		PUSH(&items, kTable)->value = i;
	EXPECT_EQ(g_inits, 3 + 2); // three pushes, two kept across the growth to 4
	EXPECT_EQ(g_deinits, 2);   // the old slots of that growth
	g_inits = g_deinits = g_copiesMade = 0;
	// Removing the first of 0, 1, 2 copies the two later elements down one slot each, then
	// deinitialises the vacated last slot. That gives two copies but one deinit.
	beaRemoveEx((void **)&items, sizeof(Item), kTable, 0);
	EXPECT_EQ(beaSize((void **)&items), 2);
	EXPECT_EQ(g_copiesMade, 2);
	EXPECT_EQ(g_deinits, 1);
	EXPECT_EQ(items[0].value, 1);
	EXPECT_EQ(items[1].value, 2);
	EXPECT_EQ(items[0].live, 1);
	// Index 2 is past the count but inside the capacity of 4, so the memory is still there to
	// read.
	EXPECT_EQ(items[2].live, 0); // the third slot was released

	Item *fresh = (Item *)beaInsertEmptyEx((void **)&items, sizeof(Item), kTable, 0, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_EQ(fresh->value, -1); // initialised
	EXPECT_EQ(items[1].value, 1);
	EXPECT_EQ(items[2].value, 2);
	g_inits = 0;
	// Index 3 equals the count, so this appends. The capacity of 4 has room for it; a growth would
	// initialise the moved elements too and spoil the zero expected in g_inits.
	Item *zeroed = (Item *)beaInsertEmptyEx((void **)&items, sizeof(Item), kTable, 3, BEA_FLAG_ZERO_NOT_INIT, NULL, NULL, __FILE__, __LINE__);
	ASSERT_NE(zeroed, nullptr);
	EXPECT_EQ(zeroed->live, 0); // zero-filled, not initialised
	EXPECT_EQ(zeroed->value, 0);
	EXPECT_EQ(g_inits, 0);
	g_deinits = 0;
	// Shrinking from 4 to 2 deinitialises the two dropped elements, and the destroy below accounts
	// for the other two.
	beaSetSizeEx((void **)&items, sizeof(Item), kTable, 2, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_EQ(g_deinits, 2);
	g_deinits = 0;
	beaDestroyEx((void **)&items, sizeof(Item), kTable);
	EXPECT_EQ(g_deinits, 2);
}

TEST_F(BeaTest, HeaderChecksStopEveryCall)
{
	HkAssertRecorder rec;
	Item *items = nullptr;
	PUSH(&items, nullptr);
	BlockEarrayHeader *h = (BlockEarrayHeader *)((char *)items - 16);
	h->iCookie = 0x1234;
	// A refused call returns null and leaves the block where it was, which keeps h valid for
	// restoring the cookie below.
	EXPECT_EQ(PUSH(&items, nullptr), nullptr);
	beaRemoveEx((void **)&items, sizeof(Item), nullptr, 0);
	beaDestroyEx((void **)&items, sizeof(Item), nullptr);
	ASSERT_EQ(rec.asserts(), 3);
	EXPECT_STREQ(rec.at(0).expr, "pHeader->iCookie == 0xabcd");
	EXPECT_STREQ(rec.at(0).msg, "Bad BlockEarray cookie in beaPushEmptyEx");
	EXPECT_STREQ(rec.at(2).msg, "Bad BlockEarray cookie in beaDestroyEx");
	EXPECT_NE(items, nullptr);
	// The remaining checks need a good cookie, or they would stop at the cookie assert instead of
	// their own.
	h->iCookie = BEA_COOKIE;

	rec.clear();
	beaPushEmptyEx((void **)&items, 4, nullptr, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_STREQ(rec.last().msg, "Mismatched BlockEarray blocksize in beaPushEmptyEx... 4 passed in, 12 saved");
	beaPushEmptyEx(nullptr, 4, nullptr, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_STREQ(rec.last().expr, "ppHandle");
	EXPECT_STREQ(rec.last().msg, "NULL pointer passed in as handle pointer to beaPushEmptyEx");
	beaPushEmptyEx((void **)&items, 0, nullptr, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_STREQ(rec.last().msg, "zero blocksize passed in to beaPushEmptyEx");
	// The table's size, 12 from fakeSize, is compared with the size passed in, so a caller with
	// the wrong element type is caught here.
	beaPushEmptyEx((void **)&items, 8, kTable, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_STREQ(rec.last().expr, "ParserGetTableSize(pTPI) == (int)iBlockSize");
	EXPECT_STREQ(rec.last().msg, "In beaPushEmptyEx, mismatch between TPI size (12) and passed in size (8)");
	beaRemoveEx((void **)&items, sizeof(Item), nullptr, 5);
	EXPECT_STREQ(rec.last().msg, "Trying to remove the 5th element from a 1-entry blockEarray");
	// An index equal to the count is a legal append, so with one element 1 would pass and 3 is
	// refused.
	beaInsertEmptyEx((void **)&items, sizeof(Item), nullptr, 3, 0, NULL, NULL, __FILE__, __LINE__);
	EXPECT_STREQ(rec.last().expr, "iIndex <= pHeader->iCount");
	EXPECT_STREQ(rec.last().msg, "Trying to insert a 3th element in a 1 element blockEarray");
	// None of the refused calls above changed the count.
	EXPECT_EQ(beaSize((void **)&items), 1);
	beaDestroyEx((void **)&items, sizeof(Item), nullptr);
}

char g_arena[1024];
int g_arenaCalls;
// Returns the caller's user pointer as the block. Filling the arena with 0x5A first makes
// untouched bytes recognisable, and the call count shows whether a later resize allocated again.
void *arenaAlloc(void *user, size_t size)
{
	g_arenaCalls++;
	memset(g_arena, 0x5A, sizeof(g_arena));
	EXPECT_LE(size, sizeof(g_arena));
	return user;
}

TEST_F(BeaTest, ScratchBlocksAndCallerAllocators)
{
	uint32_t before = ScratchGetOutstanding();
	Item *items = nullptr;
	beaScratchCreate((void **)&items, 4, sizeof(Item));
	EXPECT_EQ(beaCapacity((void **)&items), 4);
	EXPECT_EQ(((BlockEarrayHeader *)((char *)items - 16))->flags, BEA_FLAG_SCRATCH);
	for (int i = 0; i < 5; i++)
		PUSH(&items, nullptr)->value = i; // the fifth moves it to the heap
	EXPECT_EQ(((BlockEarrayHeader *)((char *)items - 16))->flags & BEA_FLAG_SCRATCH, 0);
	EXPECT_EQ(ScratchGetOutstanding(), before); // scratch block released
	EXPECT_EQ(items[4].value, 4);
	beaDestroyEx((void **)&items, sizeof(Item), nullptr);
	// This block is destroyed while still scratch, so the destroy itself has to give the scratch
	// memory back.
	beaScratchCreate((void **)&items, 2, sizeof(Item));
	beaDestroyEx((void **)&items, sizeof(Item), nullptr);
	EXPECT_EQ(ScratchGetOutstanding(), before);

	// A caller allocator with no-zero: its bytes are kept.
	Item *own = nullptr;
	// The block takes 16 + 3 * 12 = 52 bytes of the arena, with the header at its start and the
	// elements 16 bytes in.
	beaSetCapacityEx((void **)&own, sizeof(Item), nullptr, 3, BEA_FLAG_NO_ZERO, arenaAlloc, g_arena, __FILE__, __LINE__);
	EXPECT_EQ(g_arenaCalls, 1);
	EXPECT_EQ((void *)own, (void *)(g_arena + 16));
	beaSetSizeEx((void **)&own, sizeof(Item), nullptr, 2, BEA_FLAG_NO_ZERO, arenaAlloc, g_arena, __FILE__, __LINE__);
	EXPECT_EQ(own[1].value, 0x5A5A5A5A);
	// Capacity 3 already covers this size, so the allocator is not called again and only the newly
	// exposed third element is cleared.
	beaSetSizeEx((void **)&own, sizeof(Item), nullptr, 3, 0, arenaAlloc, g_arena, __FILE__, __LINE__);
	EXPECT_EQ(own[2].value, 0); // zeroed without the flag
	EXPECT_EQ(g_arenaCalls, 1);
}

} // namespace
