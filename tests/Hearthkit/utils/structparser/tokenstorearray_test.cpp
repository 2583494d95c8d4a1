// Array columns per family (removal, destruction, compaction, shared
// storage, local copies) and the MultiVal element accessors.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include "MultiVal.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "sharedmemory.h"
#include "textparser.h"
#include "tokenstorearray.h"

extern int giCurAutoRunStep;

namespace {

// Runs once before the first test in the program, so the array system is set up by the time a test
// pushes its first element.
struct ArrayEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Registration happens while globals are initialised, ahead of the test run. The framework takes
// ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ArrayEnv);

// One member per storage family: 4-byte, 8-byte and pointer arrays, then a MultiVal embedded, in a
// fixed array, in a block array and behind pointers. The COL_ values are row indexes in
// parse_Arrays and start at 2 because the info row and the "{" row come first. Member, row and
// enumerator must stay in step.
struct Arrays {
	int *ints;
	float *floats;
	int64_t *wide;
	void **ptrs;
	MultiVal single;
	MultiVal fixed[2];
	MultiVal *blocks;
	MultiVal **mvptrs;
};

// clang-format off
ParseTable parse_Arrays[] = {
	{ "Arrays", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Arrays), 0, NULL, 0, NULL },
	{ "{",      TOK_START, 0, 0, NULL, 0, NULL },
	{ "ints",   TOK_INT_X | TOK_EARRAY, offsetof(Arrays, ints), 0, NULL, 0, NULL },
	{ "floats", TOK_F32_X | TOK_EARRAY, offsetof(Arrays, floats), 0, NULL, 0, NULL },
	{ "wide",   TOK_INT64_X | TOK_EARRAY, offsetof(Arrays, wide), 0, NULL, 0, NULL },
	{ "ptrs",   TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY | TOK_POOL_STRING, offsetof(Arrays, ptrs), 0, NULL, 0, NULL },
	{ "single", TOK_MULTIVAL_X, offsetof(Arrays, single), 0, NULL, 0, NULL },
	{ "fixed",  TOK_MULTIVAL_X | TOK_FIXED_ARRAY, offsetof(Arrays, fixed), 2, NULL, 0, NULL },
	{ "blocks", TOK_MULTIVAL_X | TOK_EARRAY, offsetof(Arrays, blocks), 0, NULL, 0, NULL },
	{ "mvptrs", TOK_MULTIVAL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Arrays, mvptrs), 0, NULL, 0, NULL },
	{ "}",      TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { COL_INTS = 2, COL_FLOATS, COL_WIDE, COL_PTRS, COL_SINGLE, COL_FIXED, COL_BLOCKS, COL_MVPTRS };

// Restores the earlier mode on every way out, including the early return of a failed ASSERT. The
// initialiser list reads the old mode before the constructor body replaces it.
struct ModeScope {
	SharedMemoryMode prev;
	explicit ModeScope(SharedMemoryMode m) : prev(sharedMemoryGetMode()) { sharedMemorySetMode(m); }
	~ModeScope() { sharedMemorySetMode(prev); }
};

// Allocator callback for TokenStoreCompressEArray. The userData it gets is the shared memory
// handle passed as that call's last argument.
void *sharedAlloc(void *userData, size_t size)
{
	return sharedMemoryAlloc((SharedMemoryHandle *)userData, size);
}

TEST(TokenStoreArray, RemoveKeepsOrderAndRefusesOutOfRange)
{
	// Each test here registers the table itself, so one can run alone under a filter.
	ParserSetTableInfoEx(parse_Arrays, sizeof(Arrays), "Arrays", NULL, "tokenstorearray_test.cpp", 0);
	Arrays a = {};
	for (int v : {10, 11, 12})
		ea32Push(&a.ints, v);
	// The cases share one array, so their order matters. From {10, 11, 12}, index 3 equals the
	// count and is refused, as is -1; removing 0 leaves {11, 12}, then removing 1 leaves {11}.
	struct Case {
		int index;
		int errAfter;
		int count;
	} cases[] = {{3, 0, 3}, {-1, 0, 3}, {0, 1, 2}, {1, 1, 1}};
	for (const Case &c : cases) {
		// Starts at 1 so that a refusal shows as 0 and a success as unchanged.
		int err = 1;
		TokenStoreEArrayRemove(parse_Arrays, COL_INTS, &a, c.index, &err);
		EXPECT_EQ(err, c.errAfter) << c.index;
		EXPECT_EQ(ea32Size(&a.ints), c.count) << c.index;
	}
	// Proves that later elements shift down. Had the last element filled the hole, {12, 11} would
	// have come after the first removal and 12 would be left.
	EXPECT_EQ(a.ints[0], 11);

	int err = -1;
	TokenStoreEArrayRemove(parse_Arrays, COL_INTS, &a, 5, &err);
	EXPECT_EQ(err, -1) << "an invalid flag stays invalid";

	// The checks below compare addresses, not text. These are literals, so removal and destruction
	// on this column must not free the elements.
	const char *p1 = "a", *p2 = "b", *p3 = "c";
	eaPush(&a.ptrs, (void *)p1);
	eaPush(&a.ptrs, (void *)p2);
	eaPush(&a.ptrs, (void *)p3);
	TokenStoreEArrayRemove(parse_Arrays, COL_PTRS, &a, 0, NULL);
	ASSERT_EQ(eaSize(&a.ptrs), 2);
	EXPECT_EQ(a.ptrs[0], p2);
	EXPECT_EQ(a.ptrs[1], p3);

	TokenStoreDestroyEArray(parse_Arrays, COL_INTS, &a);
	TokenStoreDestroyEArray(parse_Arrays, COL_PTRS, &a);
	EXPECT_EQ(a.ints, nullptr);
	EXPECT_EQ(a.ptrs, nullptr);
	TokenStoreDestroyEArray(parse_Arrays, COL_INTS, &a); // null handle: nothing
}

TEST(TokenStoreArray, SizeCapacityAndMemoryPerFamily)
{
	ParserSetTableInfoEx(parse_Arrays, sizeof(Arrays), "Arrays", NULL, "tokenstorearray_test.cpp", 0);
	Arrays a = {};
	// The handle is still null, so setting a size also has to create the array, with zeroed
	// elements.
	TokenStoreSetEArraySize(parse_Arrays, COL_WIDE, &a, 3);
	ASSERT_EQ(ea64Size(&a.wide), 3);
	EXPECT_EQ(a.wide[2], 0);
	TokenStoreSetEArraySize(parse_Arrays, COL_BLOCKS, &a, 2);
	EXPECT_EQ(beaSize((void **)&a.blocks), 2);
	// A grown block element must be a valid empty MultiVal.
	EXPECT_EQ(a.blocks[1].type, MULTI_NONE);
	TokenStoreSetEArrayCapacity(parse_Arrays, COL_PTRS, &a, 10);
	EXPECT_EQ(eaCapacity(&a.ptrs), 10);
	EXPECT_EQ(TokenStoreGetEArrayMemUsage(parse_Arrays, COL_WIDE, &a, 1), ea64MemUsage(&a.wide, true));
	// This column was never given an array, hence zero bytes.
	EXPECT_EQ(TokenStoreGetEArrayMemUsage(parse_Arrays, COL_FLOATS, &a, 1), 0u);
	TokenStoreSetEArraySize(parse_Arrays, COL_WIDE, NULL, 3); // null struct: nothing
	for (int c : {COL_WIDE, COL_BLOCKS, COL_PTRS})
		TokenStoreDestroyEArray(parse_Arrays, c, &a);
	EXPECT_EQ(a.wide, nullptr);
	EXPECT_EQ(a.blocks, nullptr);
}

TEST(TokenStoreArray, CompactCopyIsExactAndNullStaysNull)
{
	ParserSetTableInfoEx(parse_Arrays, sizeof(Arrays), "Arrays", NULL, "tokenstorearray_test.cpp", 0);
	Arrays src = {}, dst = {};
	dst.ints = (int *)0x1234; // the byte copy's leftover: cleared first
	// The source handle is null, so the result must be null too; 0x1234 left in place would later
	// be taken for a real array.
	TokenStoreCompressEArray(parse_Arrays, COL_INTS, &dst, &src, NULL, NULL);
	EXPECT_EQ(dst.ints, nullptr);

	// Room for 16 but only three pushed: a copy that kept the source's capacity would fail the
	// check for 3 below.
	ea32SetCapacity(&src.ints, 16);
	for (int v : {4, 5, 6})
		ea32Push(&src.ints, v);
	TokenStoreCompressEArray(parse_Arrays, COL_INTS, &dst, &src, NULL, NULL);
	ASSERT_EQ(ea32Size(&dst.ints), 3);
	EXPECT_EQ(ea32Capacity(&dst.ints), 3);
	EXPECT_NE(dst.ints, src.ints);
	EXPECT_EQ(dst.ints[2], 6);
	TokenStoreDestroyEArray(parse_Arrays, COL_INTS, &src);
	TokenStoreDestroyEArray(parse_Arrays, COL_INTS, &dst);
}

TEST(TokenStoreArray, SharedStorageIsNeverFreedAndLocalCopiesAreMade)
{
	ParserSetTableInfoEx(parse_Arrays, sizeof(Arrays), "Arrays", NULL, "tokenstorearray_test.cpp", 0);
	// Declared before the handle is acquired, so the mode is restored only after the release at
	// the end.
	ModeScope scope(SMM_ENABLED);
	SharedMemoryHandle *h = NULL;
	// Being first caller matters: it is this test that sizes and fills the block.
	ASSERT_EQ(sharedMemoryAcquire(&h, "tokenstorearray_shared"), SMAR_FirstCaller);
	ASSERT_NE(sharedMemorySetSize(h, 4096), nullptr);

	Arrays src = {};
	for (int v : {1, 2, 3})
		ea32Push(&src.floats, *(float *)&v);
	// Needs more than 32 bits, so a copy that handled only 4 bytes per element would be caught.
	ea64Push(&src.wide, (int64_t)1 << 40);
	ea64Push(&src.wide, 7);
	// Arrays copied into the shared block through the allocator.
	Arrays *inShared = (Arrays *)sharedMemoryAlloc(h, sizeof(Arrays));
	TokenStoreCompressEArray(parse_Arrays, COL_FLOATS, inShared, &src, sharedAlloc, h);
	TokenStoreCompressEArray(parse_Arrays, COL_WIDE, inShared, &src, sharedAlloc, h);
	ASSERT_TRUE(sharedMemoryIsPointerShared(inShared->floats));
	// Three cases: storage in the shared block counts, private storage does not, and a null handle
	// counts as empty.
	EXPECT_TRUE(TokenStoreEArrayIsSharedOrEmpty(parse_Arrays, COL_FLOATS, inShared));
	EXPECT_FALSE(TokenStoreEArrayIsSharedOrEmpty(parse_Arrays, COL_FLOATS, &src));
	EXPECT_TRUE(TokenStoreEArrayIsSharedOrEmpty(parse_Arrays, COL_INTS, &src));

	// A private struct pointing at shared storage gets private copies.
	Arrays local = *inShared;
	// Kept because the next call replaces local.floats; it later shows that the shared array is
	// still intact.
	float *sharedFloats = local.floats;
	TokenStoreMakeLocalEarray(parse_Arrays, COL_FLOATS, &local);
	TokenStoreMakeLocalEarray(parse_Arrays, COL_WIDE, &local);
	EXPECT_FALSE(sharedMemoryIsPointerShared(local.floats));
	EXPECT_EQ(memcmp(local.floats, src.floats, 3 * sizeof(float)), 0);
	ASSERT_EQ(ea64Size(&local.wide), 2);
	EXPECT_EQ(local.wide[0], (int64_t)1 << 40);
	EXPECT_EQ(sharedFloats, inShared->floats);

	// Destroying inside shared memory clears the handle and frees nothing.
	Arrays alias = {};
	alias.floats = sharedFloats;
	TokenStoreDestroyEArray(parse_Arrays, COL_FLOATS, &alias);
	EXPECT_EQ(alias.floats, nullptr);
	TokenStoreDestroyEArray(parse_Arrays, COL_WIDE, inShared);
	EXPECT_EQ(inShared->wide, nullptr);
	// The size is still readable through the old pointer, so clearing alias.floats left the array
	// itself alone.
	EXPECT_EQ(ea32Size(&sharedFloats), 3);

	{
		HkAssertRecorder rec;
		Arrays blockLocal = {};
		// No block array is built here; an address inside the shared block is enough to reach the
		// refusal, which must leave the handle as it was.
		blockLocal.blocks = (MultiVal *)((char *)inShared + sizeof(Arrays));
		TokenStoreMakeLocalEarray(parse_Arrays, COL_BLOCKS, &blockLocal);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "Block arrays not supported for MakeLocalEarray");
		EXPECT_EQ(blockLocal.blocks, (MultiVal *)((char *)inShared + sizeof(Arrays)));
	}
	// Only the private arrays are destroyed. The shared ones belong to the block behind h.
	for (int c : {COL_FLOATS, COL_WIDE}) {
		TokenStoreDestroyEArray(parse_Arrays, c, &src);
		TokenStoreDestroyEArray(parse_Arrays, c, &local);
	}
	// Everything in the block has been written and read by now; inShared and sharedFloats are not
	// used after the release.
	sharedMemoryLock(h);
	sharedMemoryRelease(h);
}

TEST(TokenStoreArray, MultiValElementsPerClass)
{
	ParserSetTableInfoEx(parse_Arrays, sizeof(Arrays), "Arrays", NULL, "tokenstorearray_test.cpp", 0);
	Arrays a = {};
	MultiVal five = {};
	MultiValSetInt(&five, 5);

	// Index 2 is one past the fixed array's two elements, and the block and pointer arrays are
	// still empty, so even index 0 fails there.
	struct Case {
		int column;
		int index;
		bool found;
	} gets[] = {
		{COL_SINGLE, 0, true}, {COL_FIXED, 1, true}, {COL_FIXED, 2, false}, {COL_BLOCKS, 0, false}, {COL_MVPTRS, 0, false},
	};
	for (const Case &c : gets) {
		int err = 1;
		MultiVal *mv = TokenStoreGetMultiVal(parse_Arrays, c.column, &a, c.index, &err);
		EXPECT_EQ(mv != nullptr, c.found) << c.column << "/" << c.index;
		EXPECT_EQ(err, c.found ? 1 : 0) << c.column << "/" << c.index;
	}
	// The result is the element's own address, not a copy, and the error pointer may be null.
	EXPECT_EQ(TokenStoreGetMultiVal(parse_Arrays, COL_FIXED, &a, 1, NULL), &a.fixed[1]);

	// Appending at the count, refusing past it.
	int err = 1;
	MultiVal *added = TokenStoreAllocMultiVal(parse_Arrays, COL_MVPTRS, &a, 0, &err);
	ASSERT_NE(added, nullptr);
	EXPECT_EQ(eaSize(&a.mvptrs), 1);
	EXPECT_EQ(added->type, MULTI_NONE);
	// The count is now 1, so index 2 would leave a gap.
	EXPECT_EQ(TokenStoreAllocMultiVal(parse_Arrays, COL_MVPTRS, &a, 2, &err), nullptr);
	EXPECT_EQ(err, 0);
	EXPECT_NE(TokenStoreAllocMultiVal(parse_Arrays, COL_BLOCKS, &a, 0, NULL), nullptr);
	EXPECT_EQ(beaSize((void **)&a.blocks), 1);

	err = 1;
	TokenStoreSetMultiVal(parse_Arrays, COL_FIXED, &a, 2, &five, NULL, NULL, &err, NULL);
	EXPECT_EQ(err, 0) << "element param of a fixed array";
	// Index 1 equals the count of both arrays, so those two sets append. Index 3 is past the block
	// array's new count of 2 and clears err; the size and value checks below show that the first
	// three sets worked.
	err = 1;
	TokenStoreSetMultiVal(parse_Arrays, COL_BLOCKS, &a, 1, &five, NULL, NULL, &err, NULL);
	TokenStoreSetMultiVal(parse_Arrays, COL_MVPTRS, &a, 1, &five, NULL, NULL, &err, NULL);
	TokenStoreSetMultiVal(parse_Arrays, COL_SINGLE, &a, 0, &five, NULL, NULL, &err, NULL);
	TokenStoreSetMultiVal(parse_Arrays, COL_BLOCKS, &a, 3, &five, NULL, NULL, &err, NULL);
	EXPECT_EQ(err, 0) << "past the count";
	EXPECT_EQ(beaSize((void **)&a.blocks), 2);
	EXPECT_EQ(a.blocks[1].type, MULTI_INT);
	EXPECT_EQ(a.blocks[1].intval, 5);
	ASSERT_EQ(eaSize(&a.mvptrs), 2);
	EXPECT_EQ(a.mvptrs[1]->intval, 5);
	EXPECT_EQ(a.single.intval, 5);

	// A null pointer element gets a MultiVal when set.
	MultiValDestroy(a.mvptrs[0]);
	// The slot stays in the array after its MultiVal is destroyed, so the count is still 2.
	a.mvptrs[0] = NULL;
	TokenStoreSetMultiVal(parse_Arrays, COL_MVPTRS, &a, 0, &five, NULL, NULL, NULL, NULL);
	ASSERT_NE(a.mvptrs[0], nullptr);
	EXPECT_EQ(a.mvptrs[0]->intval, 5);

	TokenStoreResetMultiVal(parse_Arrays, COL_SINGLE, &a, 0, NULL);
	EXPECT_EQ(a.single.type, MULTI_NONE);

	// Elements are destroyed while the handle still reaches them. The block array holds its
	// elements in place and needs no such loop.
	for (int i = 0; i < eaSize(&a.mvptrs); i++)
		MultiValDestroy(a.mvptrs[i]);
	TokenStoreDestroyEArray(parse_Arrays, COL_MVPTRS, &a);
	TokenStoreDestroyEArray(parse_Arrays, COL_BLOCKS, &a);
}

} // namespace
