// Sub-struct and stash-table routines: array copies of optional structs
// (nulls kept in place), block arrays, stash tables cloned and destroyed,
// shared tables left alone, run-time offsets and the copy-plan checks.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "blockearray.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "textparser.h"
#include "textparserdispatch.h"
#include "textparsercallbacks.h"

// Exercises the struct and stash-table column routines on Holder, which has one column of each
// storage form: optional pointers in an EArray, embedded blocks, a stash table and a single
// optional struct. The tests fill a source and a destination, call the column routine or the
// whole-struct copy, then check both contents and pointer identity. Ownership runs through all of
// it: copies must not share structs with the source, because both holders are torn down
// separately. The last two tests look at offset calculation and at a copy-plan request that is
// refused.
extern int giCurAutoRunStep;

namespace {

struct StructEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new StructEnv);

struct Item {
	int v;
	int w;
};
struct Holder {
	Item **items;   // EArray of optional items
	Item *blocks;   // block array of embedded items
	StashTable table;
	Item *one;
};
// clang-format off
ParseTable parse_Item[] = {
	{ "Item", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, offsetof(Item, v), 0, NULL, 0, NULL },
	{ "w", TOK_INT_X, offsetof(Item, w), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The first row describes the struct itself, so the real columns start at 1, and the COL_ values
// must follow this order.
ParseTable parse_Holder[] = {
	{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
	{ "items",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Holder, items), sizeof(Item), parse_Item, 0, NULL },
	{ "blocks", TOK_STRUCT_X | TOK_EARRAY, offsetof(Holder, blocks), sizeof(Item), parse_Item, 0, NULL },
	{ "table",  TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(Holder, table), 0, NULL, 0, NULL },
	{ "one",    TOK_STRUCT_X | TOK_INDIRECT, offsetof(Holder, one), sizeof(Item), parse_Item, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { COL_ITEMS = 1, COL_BLOCKS, COL_TABLE, COL_ONE };

// Gives both tables their size and name. Tests that create, copy or tear down these structs call
// it first; repeating it in each test lets any of them run alone.
void registerTables()
{
	ParserSetTableInfoEx(parse_Item, sizeof(Item), "Item", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", NULL, __FILE__, 0);
}

// The caller owns the result until it is pushed into a holder, whose teardown then frees it.
Item *item(int v)
{
	Item *it = (Item *)StructCreate(parse_Item);
	it->v = v;
	return it;
}

// The values of an item list, -1 for a null entry.
std::vector<int> values(Item **items)
{
	// Reading the list by value keeps the position of nulls visible, so [null, 2] becomes -1, 2.
	std::vector<int> out;
	for (int i = 0; i < eaSize(&items); i++)
		out.push_back(items[i] ? items[i]->v : -1);
	return out;
}

TEST(StructSlots, PointerArrayCopyKeepsNullsInPlace)
{
	registerTables();
	struct Case {
		std::vector<int> src, dst, want;
		// Where the old first element should end up shows that it was reused rather than freed and
		// recreated. For [null, 2] onto [9] it moves to index 1, past the null.
		int reused; // index of the destination's first element in the result, -1 none
	} cases[] = {
		{{-1, 2}, {9}, {-1, 2}, 1},        // [null, B] onto [X]: [null, X']
		{{1, -1}, {9}, {1, -1}, 0},        // [A, null] onto [X]: [X', null]
		{{1}, {7, 8, 9}, {1}, 0},          // surplus destination elements go
		{{1, 2, 3}, {}, {1, 2, 3}, -1},    // fresh copies
		{{}, {5}, {}, -1},
	};
	for (const Case &c : cases) {
		Holder src = {}, dst = {};
		// A negative number in the case stands for a null entry, matching what values() gives
		// back.
		for (int v : c.src)
			eaPush(&src.items, v < 0 ? NULL : item(v));
		for (int v : c.dst)
			eaPush(&dst.items, v < 0 ? NULL : item(v));
		// Taken before the copy, which may move or drop the element. It is compared only by
		// address, so it is fine if the struct is gone by then.
		Item *first = eaSize(&dst.items) ? dst.items[0] : NULL;
		struct_earraycopy(parse_Holder, COL_ITEMS, &dst, &src, 0, 0, 0);
		EXPECT_EQ(values(dst.items), c.want);
		if (c.reused >= 0) {
			EXPECT_EQ(dst.items[c.reused], first);
		}
		for (int i = 0; i < eaSize(&src.items); i++) {
			if (src.items[i]) {
				// A shared element would also be freed twice by the two teardowns below.
				EXPECT_NE(dst.items[i], src.items[i]) << "a copy, not the source's element";
			}
		}
		StructDeInitVoid(parse_Holder, &src);
		StructDeInitVoid(parse_Holder, &dst);
	}
}

TEST(StructSlots, BlockArrayCopyResizesAndCopiesEveryElement)
{
	registerTables();
	Holder src = {}, dst = {};
	beaSetSizeEx((void **)&src.blocks, sizeof(Item), parse_Item, 3, 0, NULL, NULL, __FILE__, __LINE__);
	for (int i = 0; i < 3; i++)
		src.blocks[i] = {i + 1, 10 * (i + 1)};
	// The destination starts with five elements against three in the source, so the copy has to
	// shrink it.
	beaSetSizeEx((void **)&dst.blocks, sizeof(Item), parse_Item, 5, 0, NULL, NULL, __FILE__, __LINE__);
	struct_earraycopy(parse_Holder, COL_BLOCKS, &dst, &src, 0, 0, 0);
	ASSERT_EQ(beaSize((void **)&dst.blocks), 3);
	EXPECT_NE(dst.blocks, src.blocks);
	// The last element's second field is checked, 10 * 3, so a copy of only the first element or
	// the first field would fail.
	EXPECT_EQ(dst.blocks[2].w, 30);
	StructDeInitVoid(parse_Holder, &src);
	StructDeInitVoid(parse_Holder, &dst);
	// Teardown must null the pointer as well as free the blocks.
	EXPECT_EQ(src.blocks, nullptr);
}

TEST(StructSlots, StashTablesAreClonedAndDestroyedUnlessShared)
{
	registerTables();
	Holder src = {}, dst = {};
	src.table = stashTableCreateInt(8);
	// The address of src serves only as a recognisable value under key 3; it is not an owned
	// struct.
	stashIntAddPointer(src.table, 3, (void *)&src, false);
	{
		HkAssertRecorder rec; // building the plan reports the stash-table note
		StructCopyVoid(parse_Holder, &src, &dst, 0, 0, 0);
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	}
	ASSERT_NE(dst.table, nullptr);
	EXPECT_NE(dst.table, src.table);
	void *found = NULL;
	EXPECT_TRUE(stashIntFindPointer(dst.table, 3, &found));
	// The clone has its own table but carries the stored pointer over unchanged.
	EXPECT_EQ(found, (void *)&src);
	EXPECT_GT(stashtable_memusage(parse_Holder, COL_TABLE, &dst, 0, 1), 0u);
	// The answer 2 goes with a nulled field, which is why the teardown of dst below finds no table
	// left to destroy.
	EXPECT_EQ(stashtable_destroystruct(parse_Holder, &parse_Holder[COL_TABLE], COL_TABLE, &dst, 0), 2);
	EXPECT_EQ(dst.table, nullptr);
	StructDeInitVoid(parse_Holder, &src);
	StructDeInitVoid(parse_Holder, &dst);
	EXPECT_EQ(src.table, nullptr);
}

TEST(StructSlots, OptionalStructsCopyAndDestroy)
{
	registerTables();
	Holder src = {}, dst = {};
	src.one = item(4);
	struct_copyfield(parse_Holder, &parse_Holder[COL_ONE], COL_ONE, &dst, &src, 0, NULL, NULL, 0, 0);
	ASSERT_NE(dst.one, nullptr);
	EXPECT_NE(dst.one, src.one);
	// The source is freed and nulled by hand after the first copy, so the second copy sees an
	// absent struct while the destination still owns one.
	StructDestroyVoid(parse_Item, src.one);
	src.one = NULL;
	struct_copyfield(parse_Holder, &parse_Holder[COL_ONE], COL_ONE, &dst, &src, 0, NULL, NULL, 0, 0);
	EXPECT_EQ(dst.one, nullptr) << "an absent source destroys the destination's";
	// A null struct is accepted and still answers 2.
	EXPECT_EQ(struct_destroystruct(parse_Holder, &parse_Holder[COL_ONE], COL_ONE, NULL, 0), 2);
}

TEST(StructSlots, OffsetsEmbeddedUnalignedPointersAlignedToFour)
{
	// clang-format off
	ParseTable rows[] = {
		{ "emb",  TOK_STRUCT_X, 0, 6, parse_Item, 0, NULL },
		{ "opt",  TOK_STRUCT_X | TOK_INDIRECT, 0, 8, parse_Item, 0, NULL },
		{ "arr",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, 0, 8, parse_Item, 0, NULL },
		{ "tab",  TOK_STASHTABLE_X | TOK_INDIRECT, 0, 0, NULL, 0, NULL },
		{ "emb2", TOK_STRUCT_X, 0, 3, parse_Item, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	size_t size = 1;
	// The running size starts at 1. The embedded 6 bytes sit there unaligned and end at 7; the
	// pointer rounds up to 8, and two more follow at 12 and 16, 4 bytes each. The last struct
	// starts at 20 and its 3 bytes end at 23.
	uint32_t want[] = {1, 8, 12, 16, 20};
	for (int i = 0; i < 5; i++) {
		// Each call reads and advances size, so the rows must be visited in order.
		field_calcoffset(rows, i, &size);
		EXPECT_EQ(rows[i].storeoffset, want[i]) << rows[i].name;
	}
	EXPECT_EQ(size, 23u);
}

TEST(StructSlots, CopyPlanQueriesOnlyOptionalStructs)
{
	registerTables();
	HkAssertRecorder rec;
	// The items column is an array of structs, not a single optional one, so asking for a plan on
	// it raises the assertion.
	struct_buildcopyplan(parse_Holder, COL_ITEMS, 0, 0, 0, 0, 0, 0, NULL);
	// Later reports are tolerated; only the first message is fixed.
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).msg, "The only way a struct can get a queryCopy is if it's an optional struct, hopefully");
}

} // namespace
