// Field-level dispatch: result combination, field forms, EArray compare
// (counts first, raw words), destruction of arrays, memory use of unowned
// columns and run-time offsets.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include "earray.h"
#include "textparser.h"
#include "textparserdispatch.h"

// Checks the layer that picks the single, fixed-array or EArray routine for a column from its type
// bits. Most tests register parse_Lists, fill one or two Lists structs with plain integers or
// pooled texts, and call either the field routine or the EArray routine beneath it. The recurring
// points are how arrays are ordered, what is freed and counted for them, and where they are placed
// in a struct.
extern int giCurAutoRunStep;

namespace {

struct DispatchEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new DispatchEnv);

// Three array columns that differ in how their elements are handled: plain integers, pooled texts
// and an array marked as unowned.
struct Lists {
	int *ints;
	const char **pooled;
	int *unowned;
};

// clang-format off
ParseTable parse_Lists[] = {
	{ "Lists",   TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Lists), 0, NULL, 0, NULL },
	{ "{",       TOK_START, 0, 0, NULL, 0, NULL },
	{ "ints",    TOK_INT_X | TOK_EARRAY, offsetof(Lists, ints), 0, NULL, 0, NULL },
	{ "pooled",  TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY | TOK_POOL_STRING, offsetof(Lists, pooled), 0, NULL, 0, NULL },
	{ "unowned", TOK_INT_X | TOK_EARRAY | TOK_UNOWNED, offsetof(Lists, unowned), 0, NULL, 0, NULL },
	{ "}",       TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { COL_INTS = 2, COL_POOLED, COL_UNOWNED };

// Appends n consecutive numbers to what is already there, creating the array on the first push.
void fill(int **arr, int n, int start)
{
	for (int i = 0; i < n; i++)
		ea32Push(arr, start + i);
}

TEST(TextParserDispatch, ResultCombine)
{
	// Every case equals the smaller of the two results, capped at 1: 3 and 2 give 1, 0 and 1 give
	// 0, and 1 and -1 give -1. A failure therefore survives later successes.
	struct {
		int r, e, want;
	} cases[] = {{1, -1, -1}, {1, 5, 1}, {0, 1, 0}, {1, 1, 1}, {-1, 0, -1}, {3, 2, 1}, {0, -1, -1}};
	for (const auto &c : cases)
		EXPECT_EQ(ParserResultCombine(c.r, c.e), c.want) << c.r << "," << c.e;
}

TEST(TextParserDispatch, FieldForms)
{
	struct {
		uint64_t type;
		int single, fixed, earray;
	} cases[] = {
		{TOK_INT_X, 1, 0, 0},
		{TOK_INT_X | TOK_FIXED_ARRAY, 0, 1, 0},
		{TOK_INT_X | TOK_EARRAY, 0, 0, 1},
		{TOK_INT_X | TOK_EARRAY | TOK_FIXED_ARRAY, 0, 0, 1}, // the EArray form wins here
		{TOK_STRUCT_X | TOK_INDIRECT, 1, 0, 0},
	};
	// Each type must answer yes to exactly one of the three questions, or a column could be sent
	// to two routines or none.
	for (const auto &c : cases) {
		EXPECT_EQ(TokenIsSingleField(c.type), c.single);
		EXPECT_EQ(TokenIsFixedArrayField(c.type), c.fixed);
		EXPECT_EQ(TokenIsEArrayField(c.type), c.earray);
	}
}

TEST(TextParserDispatch, EArrayCompareCountsFirstThenRawWords)
{
	ParserSetTableInfoEx(parse_Lists, sizeof(Lists), "Lists", NULL, "textparserdispatch_test.cpp", 0);
	Lists a = {}, b = {};
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), 0) << "two empty arrays";
	fill(&a.ints, 3, 1);
	fill(&b.ints, 5, 1);
	// Both arrays begin 1, 2, 3, so only the counts differ, and the result is their difference: 3
	// - 5 = -2.
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), -2);
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &b, &a, 0, 0, 0, 0), 2);
	EXPECT_EQ(field_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), -2);
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, NULL, &b, 0, 1, 0, 0), -5) << "absent left struct counts 0";
	// Two more pushes bring the left array to 1 through 5, the same as the right one, so the
	// contents are now compared.
	ea32Push(&a.ints, 4);
	ea32Push(&a.ints, 5);
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), 0) << "equal blocks";

	// Pooled texts compare by pointer: the same pointers are equal.
	static const char *kA = "alpha", *kB = "beta";
	for (const char *p : {kA, kB}) {
		eaPush(&a.pooled, p);
		eaPush(&b.pooled, p);
	}
	EXPECT_EQ(earray_compare(parse_Lists, COL_POOLED, &a, &b, 0, 0, 0, 0), 0);

	const void *wa, *wb;
	int size = 0;
	// Gives direct access to both arrays as raw words, with the element size in bytes; here that
	// is one pointer, 4.
	EXPECT_TRUE(earray_getrawwords(parse_Lists, COL_POOLED, &a, &b, &wa, &wb, &size));
	EXPECT_EQ(size, 4);
	EXPECT_EQ(wa, (const void *)a.pooled);
	ea32Destroy(&a.ints);
	ea32Destroy(&b.ints);
	// Frees only the arrays. The texts are literals and must not be freed.
	eaDestroy(&a.pooled);
	eaDestroy(&b.pooled);
}

TEST(TextParserDispatch, ArrayDestroyAnswersTwoAndFreesTheStorage)
{
	ParserSetTableInfoEx(parse_Lists, sizeof(Lists), "Lists", NULL, "textparserdispatch_test.cpp", 0);
	Lists a = {};
	fill(&a.ints, 4, 0);
	// Going through the field routine must reach the EArray one: it answers 2 and leaves the
	// pointer null.
	EXPECT_EQ(field_destroystruct(parse_Lists, &parse_Lists[COL_INTS], COL_INTS, &a, 0), 2);
	EXPECT_EQ(a.ints, nullptr);
	EXPECT_EQ(earray_destroystruct(parse_Lists, &parse_Lists[COL_INTS], COL_INTS, NULL, 0), 2) << "null struct";
}

TEST(TextParserDispatch, UnownedArraysCountOnlyTheirStorage)
{
	ParserSetTableInfoEx(parse_Lists, sizeof(Lists), "Lists", NULL, "textparserdispatch_test.cpp", 0);
	Lists a = {};
	fill(&a.unowned, 6, 0);
	size_t storage = ea32MemUsage(&a.unowned, true);
	EXPECT_GT(storage, 0u);
	EXPECT_EQ(field_memusage(parse_Lists, COL_UNOWNED, &a, 0, 1), storage);
	// The other two columns are empty and add nothing, so the total for the struct equals the one
	// array.
	EXPECT_EQ(StructGetMemoryUsage_inline(parse_Lists, &a, 1), storage);
	// The array is freed here directly instead of by tearing down the struct.
	ea32Destroy(&a.unowned);
}

TEST(TextParserDispatch, EArrayOffsetsAlignToFour)
{
	// clang-format off
	ParseTable rows[] = {
		{ "list", TOK_INT_X | TOK_EARRAY, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	struct {
		// The offset is the size so far rounded up to a multiple of 4, and the pointer adds 4
		// more: from 5 the column goes to 8 and the size becomes 12, while 8 needs no rounding.
		size_t before, offset, after;
	} cases[] = {{0, 0, 4}, {1, 4, 8}, {5, 8, 12}, {8, 8, 12}};
	for (const auto &c : cases) {
		size_t size = c.before;
		// The same row is used for every case, as each call overwrites its stored offset.
		field_calcoffset(rows, 0, &size);
		EXPECT_EQ(rows[0].storeoffset, c.offset) << c.before;
		EXPECT_EQ(size, c.after) << c.before;
	}
}

} // namespace
