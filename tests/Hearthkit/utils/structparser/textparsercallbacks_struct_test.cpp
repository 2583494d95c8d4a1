// Sub-struct and stash-table routines: array copies of optional structs
// (nulls kept in place), block arrays, stash tables cloned and destroyed,
// shared tables left alone, run-time offsets, the copy-plan checks and the
// check that a tree moved into shared memory points only into it.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "blockearray.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserdispatch.h"
#include "textparsercallbacks.h"
#include "textparserdictionary.h"

// Exercises the struct layer through hand-written parse tables: a test builds a source and a
// destination, runs a copy, destroy, offset or check routine on them, then compares values,
// element addresses and event counts. The first group works on Holder, whose columns differ in how
// the sub-structs are stored. The second uses keyed items with a fixup callback that counts
// creations and destructions, so that reuse can be told from rebuilding. The last moves a tree
// into a shared block, spoils one pointer at a time and matches the exact report. The global
// environment has to run before any of them.
extern int giCurAutoRunStep;

namespace {

struct StructEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Registering during static initialisation lets SetUp run before the first test. The framework
// takes ownership of the environment, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new StructEnv);

struct Item {
	int v;
	int w;
};
// The same Item is held in three ways: through an array of pointers, by value in one contiguous
// block, and through a single pointer that may be null.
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
// The two flags pick the storage: TOK_EARRAY with TOK_INDIRECT is an array of pointers, TOK_EARRAY
// alone a block array, TOK_INDIRECT alone an optional struct. Row 0 describes the struct itself,
// so data columns start at 1, and their order must match the COL_ constants below.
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

// Called at the start of each test that copies or destroys a Holder, so that such a test can run
// alone or in any order.
void registerTables()
{
	ParserSetTableInfoEx(parse_Item, sizeof(Item), "Item", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Holder, sizeof(Holder), "Holder", NULL, __FILE__, 0);
}

// The caller owns the result until it is stored in a Holder, whose de-init then releases it.
Item *item(int v)
{
	Item *it = (Item *)StructCreate(parse_Item);
	it->v = v;
	return it;
}

// The values of an item list, -1 for a null entry.
std::vector<int> values(Item **items)
{
	std::vector<int> out;
	// -1 doubles as the null marker, so real items in the cases need values of zero or more.
	for (int i = 0; i < eaSize(&items); i++)
		out.push_back(items[i] ? items[i]->v : -1);
	return out;
}

TEST(StructSlots, PointerArrayCopyKeepsNullsInPlace)
{
	registerTables();
	struct Case {
		// -1 stands for a null slot here too, which lets the result of values() be compared
		// directly with want.
		std::vector<int> src, dst, want;
		int reused; // index of the destination's first element in the result, -1 none
	} cases[] = {
		{{-1, 2}, {9}, {-1, 2}, 1},        // [null, B] onto [X]: [null, X']
		{{1, -1}, {9}, {1, -1}, 0},        // [A, null] onto [X]: [X', null]
		{{1}, {7, 8, 9}, {1}, 0},          // surplus destination elements go
		{{1, 2, 3}, {}, {1, 2, 3}, -1},    // fresh copies
		{{}, {5}, {}, -1},
	};
	for (const Case &c : cases) {
		// Both holders start zeroed: a null handle counts as an empty array, and the first push
		// creates the storage.
		Holder src = {}, dst = {};
		for (int v : c.src)
			eaPush(&src.items, v < 0 ? NULL : item(v));
		for (int v : c.dst)
			eaPush(&dst.items, v < 0 ? NULL : item(v));
		// Taken before the copy, because afterwards the address is the one way to tell a reused
		// element from a new one with equal values.
		Item *first = eaSize(&dst.items) ? dst.items[0] : NULL;
		struct_earraycopy(parse_Holder, COL_ITEMS, &dst, &src, 0, 0, 0);
		EXPECT_EQ(values(dst.items), c.want);
		if (c.reused >= 0) {
			EXPECT_EQ(dst.items[c.reused], first);
		}
		for (int i = 0; i < eaSize(&src.items); i++) {
			if (src.items[i]) {
				EXPECT_NE(dst.items[i], src.items[i]) << "a copy, not the source's element";
			}
		}
		// Source and destination are torn down separately, so each must own its elements; one
		// shared between them would be released twice.
		StructDeInitVoid(parse_Holder, &src);
		StructDeInitVoid(parse_Holder, &dst);
	}
}

TEST(StructSlots, BlockArrayCopyResizesAndCopiesEveryElement)
{
	registerTables();
	Holder src = {}, dst = {};
	// The handle goes in by address because the call allocates the storage and writes the new
	// pointer back.
	beaSetSizeEx((void **)&src.blocks, sizeof(Item), parse_Item, 3, 0, NULL, NULL, __FILE__, __LINE__);
	for (int i = 0; i < 3; i++)
		src.blocks[i] = {i + 1, 10 * (i + 1)};
	// The destination starts longer than the source, so the copy has to shrink it from 5 elements
	// to 3.
	beaSetSizeEx((void **)&dst.blocks, sizeof(Item), parse_Item, 5, 0, NULL, NULL, __FILE__, __LINE__);
	struct_earraycopy(parse_Holder, COL_BLOCKS, &dst, &src, 0, 0, 0);
	ASSERT_EQ(beaSize((void **)&dst.blocks), 3);
	EXPECT_NE(dst.blocks, src.blocks);
	// The source holds {1,10}, {2,20}, {3,30}. Checking the last element's second field shows that
	// the copy went beyond the first element and the first field.
	EXPECT_EQ(dst.blocks[2].w, 30);
	StructDeInitVoid(parse_Holder, &src);
	StructDeInitVoid(parse_Holder, &dst);
	EXPECT_EQ(src.blocks, nullptr);
}

TEST(StructSlots, StashTablesAreClonedAndDestroyedUnlessShared)
{
	registerTables();
	Holder src = {}, dst = {};
	src.table = stashTableCreateInt(8);
	// The address of src merely serves as a recognisable value. The table does not own it, and the
	// clone must return the same pointer, not a copy of what it points to.
	stashIntAddPointer(src.table, 3, (void *)&src, false);
	{
		HkAssertRecorder rec; // building the plan reports the stash-table note
		// The argument order differs from the column routines: StructCopyVoid takes the source
		// first, while struct_earraycopy and struct_copyfield take the destination first.
		StructCopyVoid(parse_Holder, &src, &dst, 0, 0, 0);
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	}
	ASSERT_NE(dst.table, nullptr);
	EXPECT_NE(dst.table, src.table);
	void *found = NULL;
	EXPECT_TRUE(stashIntFindPointer(dst.table, 3, &found));
	EXPECT_EQ(found, (void *)&src);
	EXPECT_GT(stashtable_memusage(parse_Holder, COL_TABLE, &dst, 0, 1), 0u);
	// The column routine must also clear the field, since the StructDeInitVoid on dst below would
	// otherwise meet a table that is already destroyed.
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
	// The destination is null and the source is not, so the copy has to create a struct of its
	// own.
	struct_copyfield(parse_Holder, &parse_Holder[COL_ONE], COL_ONE, &dst, &src, 0, NULL, NULL, 0, 0);
	ASSERT_NE(dst.one, nullptr);
	EXPECT_NE(dst.one, src.one);
	StructDestroyVoid(parse_Item, src.one);
	// StructDestroyVoid receives the pointer by value and cannot clear the field, so it is reset
	// by hand before the next copy reads it.
	src.one = NULL;
	struct_copyfield(parse_Holder, &parse_Holder[COL_ONE], COL_ONE, &dst, &src, 0, NULL, NULL, 0, 0);
	EXPECT_EQ(dst.one, nullptr) << "an absent source destroys the destination's";
	// A null parent struct is accepted and gives 2, the same result as the table destroy in the
	// test above.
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
	// Traced from a start of 1: emb sits at 1 unaligned and ends at 7; opt rounds up to 8, arr
	// takes 12 and tab 16, four bytes each; emb2 starts at 20 and ends at 23. The 8 given as
	// element size for opt and arr does not count, as only a pointer is stored.
	uint32_t want[] = {1, 8, 12, 16, 20};
	for (int i = 0; i < 5; i++) {
		// size is both input and output: the end of the previous field goes in and the end of this
		// one comes out, so the rows must be visited in order.
		field_calcoffset(rows, i, &size);
		EXPECT_EQ(rows[i].storeoffset, want[i]) << rows[i].name;
	}
	EXPECT_EQ(size, 23u);
}

TEST(StructSlots, CopyPlanQueriesOnlyOptionalStructs)
{
	registerTables();
	HkAssertRecorder rec;
	// The items column is an array of pointers, not an optional struct, so planning a copy for it
	// has to raise the message.
	struct_buildcopyplan(parse_Holder, COL_ITEMS, 0, 0, 0, 0, 0, 0, NULL);
	// Later reports are allowed; only the first one has its text compared.
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.at(0).msg, "The only way a struct can get a queryCopy is if it's an optional struct, hopefully");
}

} // namespace

// ---- indexed STRUCT earraycopy ----------------------------------------------------------------

namespace {

struct KItem {
	int key;
	int v;
};
struct KHolder {
	KItem **items;
};
// Building the arrays raises these counts too, so a test resets them right before the copy it
// measures.
int gKItemInits, gKItemDeInits;
void *gKItemDeInitOf[16]; // the first elements de-initialised since the counts were reset
// Counts events 7 and 6 and lets every event succeed by returning 1. It is named both in the info
// row of parse_KItem and in the registration call.
int kitemFixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	gKItemInits += eventType == 7;
	// The count is raised inside the condition, so the slot is the count minus one: the first
	// de-init lands in slot 0. From the 17th on they are counted but no longer stored.
	if (eventType == 6 && gKItemDeInits++ < 16)
		gKItemDeInitOf[gKItemDeInits - 1] = structptr;
	return 1;
}
// clang-format off
ParseTable parse_KItem[] = {
	{ "KItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(KItem), (intptr_t)kitemFixup, NULL, 0, NULL },
	{ "key", TOK_INT_X | TOK_KEY, offsetof(KItem, key), 0, NULL, 0, NULL },
	{ "v",   TOK_INT_X, offsetof(KItem, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_KHolder[] = {
	{ "KHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(KHolder), 0, NULL, 0, NULL },
	{ "items", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(KHolder, items), sizeof(KItem), parse_KItem, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerKTables()
{
	ParserSetTableInfoEx(parse_KItem, sizeof(KItem), "KItem", kitemFixup, __FILE__, 0);
	ParserSetTableInfoEx(parse_KHolder, sizeof(KHolder), "KHolder", NULL, __FILE__, 0);
}

// Keys given as letters; v = 100 + the key, or the caller's tag.
void fill(KItem ***items, const char *keys, bool indexed, int tag)
{
	// Indexing is switched on before the first push, so each push places its item in key order:
	// "db" ends up as b, d. With no keys the array stays empty but is still indexed.
	if (indexed)
		eaIndexedEnable(items, parse_KItem);
	for (const char *k = keys; *k; k++) {
		KItem *it = (KItem *)StructCreate(parse_KItem);
		it->key = *k;
		// Source and destination use different tags, so v shows where a value came from: for key
		// 'a' (97) it is 197 in the source and 297 in the destination.
		it->v = tag + *k;
		eaPush(items, it);
	}
}

std::string keysOf(KItem **items)
{
	std::string s;
	for (int i = 0; i < eaSize(&items); i++)
		s += items[i] ? (char)items[i]->key : '-';
	return s;
}

} // namespace

TEST(StructSlots, IndexedArrayCopyReusesEverySurvivingElement)
{
	registerKTables();
	struct Case {
		const char *src, *dst, *want;
		// Creations equal the keys found only in the source, destructions those found only in the
		// destination. "aceg" onto "bdf" shares none, giving 4 and 3; "abc" onto itself gives 0
		// and 0.
		int inits, deInits; // structs created and destroyed by the copy
	} cases[] = {
		{"ac", "abd", "ac", 1, 2}, // a reused, c new, b and d destroyed
		{"abc", "abc", "abc", 0, 0},
		{"", "ab", "", 0, 2},
		{"xyz", "", "xyz", 3, 0},
		{"b", "ac", "b", 1, 2},
		{"aceg", "bdf", "aceg", 4, 3},
	};
	for (const Case &c : cases) {
		KHolder src = {}, dst = {};
		fill(&src.items, c.src, true, 100);
		fill(&dst.items, c.dst, true, 200);
		std::vector<KItem *> before;
		for (int i = 0; i < eaSize(&dst.items); i++)
			before.push_back(dst.items[i]);
		gKItemInits = gKItemDeInits = 0;
		struct_earraycopy(parse_KHolder, 1, &dst, &src, 0, 0, 0);
		EXPECT_EQ(keysOf(dst.items), c.want) << c.src << " onto " << c.dst;
		EXPECT_EQ(gKItemInits, c.inits) << c.src << " onto " << c.dst;
		EXPECT_EQ(gKItemDeInits, c.deInits) << c.src << " onto " << c.dst;
		// The index must survive even when the copy leaves the array empty, as in the "" onto "ab"
		// case.
		EXPECT_EQ(eaIndexedGetTable(&dst.items), parse_KItem);
		for (int i = 0; i < eaSize(&dst.items); i++) {
			KItem *d = dst.items[i];
			EXPECT_EQ(d->v, 100 + d->key); // the source's values
			EXPECT_NE(d, src.items[i]);
			for (KItem *b : before) {
				if (b->key == d->key) {
					EXPECT_EQ(d, b) << (char)d->key; // a surviving key keeps its element
				}
			}
		}
		StructDeInitVoid(parse_KHolder, &src);
		StructDeInitVoid(parse_KHolder, &dst);
	}
}

TEST(StructSlots, ArraysWithDifferentIndexesAreRebuilt)
{
	registerKTables();
	struct Case {
		bool srcIndexed, dstIndexed;
	} cases[] = {{true, false}, {false, true}};
	for (const Case &c : cases) {
		KHolder src = {}, dst = {};
		fill(&src.items, "db", c.srcIndexed, 100);
		fill(&dst.items, "xb", c.dstIndexed, 200);
		// A null has no key to sort by, so only the unindexed source gets one.
		if (!c.srcIndexed)
			eaPush(&src.items, NULL);
		// "xb" keeps its push order when unindexed, with b at 1, but is sorted to b, x when
		// indexed, with b at 0.
		KItem *oldB = dst.items[c.dstIndexed ? 0 : 1];
		gKItemInits = gKItemDeInits = 0;
		struct_earraycopy(parse_KHolder, 1, &dst, &src, 0, 0, 0);
		// Every old element destroyed, a fresh copy of each source element
		// (nulls kept when unindexed); the index follows the source.
		EXPECT_EQ(keysOf(dst.items), c.srcIndexed ? "bd" : "db-");
		EXPECT_EQ(eaIndexedGetTable(&dst.items), c.srcIndexed ? parse_KItem : nullptr);
		// Key b is on both sides, so matching by key would have destroyed only x and created only
		// d, 1 and 1. A count of 2 shows that nothing was matched; the null entry creates no
		// struct.
		EXPECT_EQ(gKItemDeInits, 2);
		EXPECT_EQ(gKItemInits, 2);
		// The surviving key's old element went too (its address may come back
		// for a new element, so the check is on the de-init, not on pointers).
		EXPECT_TRUE(std::find(gKItemDeInitOf, gKItemDeInitOf + 2, (void *)oldB) != gKItemDeInitOf + 2);
		StructDeInitVoid(parse_KHolder, &src);
		StructDeInitVoid(parse_KHolder, &dst);
	}
}

// ---- shared-memory check of a tree moved into a block ----------------------------------------

namespace {

struct SLeaf {
	char *name;
	int v;
};
// The members cover the places a pointer can hide from the check: a string, array storage, array
// elements, an optional struct, a string inside an embedded struct, and a table with its keys and
// values.
struct STree {
	char *title;
	SLeaf **leaves;
	SLeaf *opt;
	SLeaf embedded;
	StashTable table;
};
// clang-format off
ParseTable parse_SLeaf[] = {
	{ "SLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SLeaf), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(SLeaf, name), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, offsetof(SLeaf, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_STree[] = {
	{ "STree", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(STree), 0, NULL, 0, NULL },
	{ "title",    TOK_STRING_X | TOK_INDIRECT, offsetof(STree, title), 0, NULL, 0, NULL },
	{ "leaves",   TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(STree, leaves), sizeof(SLeaf), parse_SLeaf, 0, NULL },
	{ "opt",      TOK_STRUCT_X | TOK_INDIRECT, offsetof(STree, opt), sizeof(SLeaf), parse_SLeaf, 0, NULL },
	{ "embedded", TOK_STRUCT_X, offsetof(STree, embedded), sizeof(SLeaf), parse_SLeaf, 0, NULL },
	{ "table",    TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(STree, table), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

SLeaf *sleaf(const char *name, int v)
{
	SLeaf *l = (SLeaf *)StructCreate(parse_SLeaf);
	// The text is copied into struct-owned memory, so passing a literal is fine.
	l->name = StructAllocStringLen(name, strlen(name));
	l->v = v;
	return l;
}

// A three-leaf tree with a table moved into a new block of its own; the
// block stays writable until the caller locks it.
SharedMemoryHandle *treeInBlock(STree *tree)
{
	// The process id keeps the block name apart from other processes, and the counter keeps it
	// apart from earlier blocks of this one; a repeated name would not give the first-caller
	// result needed below.
	static int count;
	std::string name = "SM_check_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count++);
	// The caller passes an uninitialised local, so the members must be set up before anything is
	// pushed or assigned.
	StructInit(parse_STree, tree);
	tree->title = StructAllocStringLen("top", 3);
	for (int i = 0; i < 3; i++)
		eaPush(&tree->leaves, sleaf(i ? "leaf" : "first", i));
	tree->opt = sleaf("opt", 7);
	tree->embedded.name = StructAllocStringLen("inside", 6);
	tree->table = stashTableCreateWithStringKeys(4, StashDefault);
	SharedMemoryHandle *h = NULL;
	// Only the first caller gets a block to fill; any other result is a failure for this helper,
	// reported as null.
	if (sharedMemoryAcquire(&h, name.c_str()) != SMAR_FirstCaller)
		return NULL;
	if (!ParserMoveToShared(h, 0, parse_STree, tree, NULL)) {
		// The lock closes the write phase on the failure path too, so the block is not left open.
		sharedMemoryLock(h);
		return NULL;
	}
	// The moved table keeps its keys by pointer: one that lies in the block.
	stashAddInt(tree->table, tree->title, 1, false);
	return h;
}

// Returns the cell itself, not a copy, so a caller can overwrite its key or value in place. The
// tree's table has one entry, so iteration order does not matter.
StashElement firstCell(StashTable table)
{
	StashTableIterator it;
	StashElement e = NULL;
	stashGetIterator(table, &it);
	stashGetNextElement(&it, &e);
	return e;
}

// The leading and trailing spaces belong to the text, because messages are compared whole. The
// array storage message has no trailing space and is therefore spelled out in its case.
const char kTail[] = " is not pointing to valid shared memory! This will crash when loaded from shared memory. ";

} // namespace

TEST(StructSharedCheck, ATreeInItsBlockPassesAndEachPointerOutsideIsNamed)
{
	ParserSetTableInfoEx(parse_SLeaf, sizeof(SLeaf), "SLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_STree, sizeof(STree), "STree", NULL, __FILE__, 0);
	// Static, so the lambdas can use it without a capture; one with a capture would not convert to
	// the plain function pointer in Case.
	static char privateText[] = "private";
	static SLeaf privateLeaf = { NULL, 9 }; // its own (null) name passes
	struct Case {
		const char *what;
		void (*spoil)(STree *t);
		std::string message; // "" when the tree passes
		// Not a measure of whether something was reported: a stray string gives 0, while a stray
		// struct, array storage, table, key or value is reported and still gives 1. Message and
		// result are therefore checked separately.
		int result;
	};
	const Case cases[] = {
		{ "untouched", [](STree *) {}, "", 1 },
		{ "top string", [](STree *t) { t->title = privateText; },
			std::string("Element title (index 0) in struct STree") + kTail, 0 },
		{ "array element", [](STree *t) { t->leaves[1] = &privateLeaf; },
			std::string("Element leaves (index 1) in struct STree") + kTail, 1 },
		{ "string of an array element", [](STree *t) { t->leaves[2]->name = privateText; },
			std::string("Element name (index 0) in struct SLeaf") + kTail, 0 },
		{ "optional struct", [](STree *t) { t->opt = &privateLeaf; },
			std::string("Element opt (index 0) in struct STree") + kTail, 1 },
		{ "string of the embedded struct", [](STree *t) { t->embedded.name = privateText; },
			std::string("Element name (index 0) in struct SLeaf") + kTail, 0 },
		{ "private array storage",
			[](STree *t) {
				// The new array holds the same block elements, so only its storage lies outside
				// and exactly one report is due.
				SLeaf **copy = NULL;
				for (int i = 0; i < eaSize(&t->leaves); i++)
					eaPush(&copy, t->leaves[i]);
				t->leaves = copy; // leaked on purpose: the elements belong to the block
			},
			"EArray named leaves in struct STree is not pointing to valid shared memory! This will crash when "
			"loaded from shared memory.",
			1 },
		{ "private stash table",
			[](STree *t) { t->table = stashTableCreateWithStringKeys(4, StashDeepCopyKeys_NeverRelease); },
			std::string("StashTable table in struct STree") + kTail, 1 },
		{ "stash key outside", [](STree *t) { firstCell(t->table)->pKey = privateText; },
			std::string("Stash key in Table table in struct STree") + kTail, 1 },
		{ "stash value outside",
			[](STree *t) {
				// The entry was added as an integer, and the untouched case shows that integer
				// values are not checked as pointers. The flag has to be set for the value to be
				// looked at.
				t->table->bPointerValues = 1; // as if it held pointers all along
				firstCell(t->table)->pValue = privateText;
			},
			std::string("Stash value in Table table in struct STree") + kTail, 1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		STree tree;
		// Each case gets a fresh tree and block, so one case's damage cannot show up in the next.
		SharedMemoryHandle *h = treeInBlock(&tree);
		ASSERT_NE(h, nullptr);
		// These checks fix the starting point: the members already point into the block, so the
		// report that follows comes from the spoiled one. The root struct itself stays on the
		// stack.
		ASSERT_TRUE(sharedMemoryIsPointerShared(tree.leaves));
		ASSERT_TRUE(sharedMemoryIsPointerShared(tree.table));
		ASSERT_TRUE(sharedMemoryIsPointerShared(tree.embedded.name)) << "embedded data moved with the tree";
		// Spoiling writes into the block in some cases, so it must come before the lock. It also
		// runs before the recorder exists, which keeps the count to what the check reports.
		c.spoil(&tree);
		HkAssertRecorder rec;
		EXPECT_EQ(StructCheckSharedMemory(parse_STree, &tree), c.result);
		if (c.message.empty()) {
			EXPECT_EQ(rec.count(), 0);
		} else {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(std::string(rec.last().msg), c.message);
		}
		// True only for the case that swapped in a private table; a table inside the block belongs
		// to the block and must not be destroyed here.
		if (tree.table && !sharedMemoryIsPointerShared(tree.table))
			stashTableDestroy(tree.table);
		sharedMemoryLock(h);
	}
	// With no tree there is nothing to follow, and the check passes.
	EXPECT_EQ(StructCheckSharedMemory(parse_STree, NULL), 1);
}
