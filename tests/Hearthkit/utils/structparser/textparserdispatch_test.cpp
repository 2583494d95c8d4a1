// Field-level dispatch: result combination, field forms, EArray compare
// (counts first, raw words), destruction of arrays, memory use of unowned
// columns, run-time offsets, the dynamic-operation loops and the types the
// dispatchers call directly.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <math.h>

#include "earray.h"
#include "hk_asserthook.h"
#include "textparser.h"
#include "textparserdispatch.h"

// Set to 7 by DispatchEnv before the first test body runs.
extern int giCurAutoRunStep;

namespace {

// googletest calls SetUp once, ahead of all tests, so the array system is ready before any test
// pushes an element.
struct DispatchEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// The constant exists for its initializer: registration has to happen during static
// initialization, before the tests are run. googletest takes ownership of the object, so nothing
// here may delete it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new DispatchEnv);

// All three members are array handles that start as null and are created by the first push.
// parse_Lists describes them by offset, and the COL_ constants are row indexes into that table, so
// a new or moved row must be matched in the enum.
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

// Appends start, start + 1 and so on, n values in all. It takes the address of the handle because
// a push may create or move the array and must then update the caller's pointer.
void fill(int **arr, int n, int start)
{
	for (int i = 0; i < n; i++)
		ea32Push(arr, start + i);
}

TEST(TextParserDispatch, ResultCombine)
{
	// Each row holds the result so far, the new one and the expected combination. The rows fit the
	// smaller of the two, capped at 1: (0, -1) gives -1, while (3, 2) gives 1 and not 2.
	struct {
		int r, e, want;
	} cases[] = {{1, -1, -1}, {1, 5, 1}, {0, 1, 0}, {1, 1, 1}, {-1, 0, -1}, {3, 2, 1}, {0, -1, -1}};
	for (const auto &c : cases)
		EXPECT_EQ(ParserResultCombine(c.r, c.e), c.want) << c.r << "," << c.e;
}

TEST(TextParserDispatch, FieldForms)
{
	// Exactly one of the three answers is 1 in every row, so a type belongs to one form even when
	// both array flags are set. TOK_INDIRECT alone leaves a field single.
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
	for (const auto &c : cases) {
		EXPECT_EQ(TokenIsSingleField(c.type), c.single);
		EXPECT_EQ(TokenIsFixedArrayField(c.type), c.fixed);
		EXPECT_EQ(TokenIsEArrayField(c.type), c.earray);
	}
}

TEST(TextParserDispatch, EArrayCompareCountsFirstThenRawWords)
{
	// Each test that uses this table registers it itself, so it does not depend on another test
	// having run first.
	ParserSetTableInfoEx(parse_Lists, sizeof(Lists), "Lists", NULL, "textparserdispatch_test.cpp", 0);
	Lists a = {}, b = {};
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), 0) << "two empty arrays";
	fill(&a.ints, 3, 1);
	fill(&b.ints, 5, 1);
	// The arrays agree in their first three elements, so the answer comes from the counts alone: 3
	// - 5 = -2, and 2 with the sides swapped.
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), -2);
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, &b, &a, 0, 0, 0, 0), 2);
	// The general entry point must reach the same array comparison and pass its result through
	// unchanged.
	EXPECT_EQ(field_compare(parse_Lists, COL_INTS, &a, &b, 0, 0, 0, 0), -2);
	EXPECT_EQ(earray_compare(parse_Lists, COL_INTS, NULL, &b, 0, 1, 0, 0), -5) << "absent left struct counts 0";
	// Brings a.ints to 1..5, the same count and contents as b.ints but in a separate block, so
	// equality has to come from the elements.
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
	// The returned pointer is the array's own storage, not a copy, so it is valid only while the
	// array is neither resized nor destroyed. The size of 4 is not the element count, which is 2
	// here.
	EXPECT_TRUE(earray_getrawwords(parse_Lists, COL_POOLED, &a, &b, &wa, &wb, &size));
	EXPECT_EQ(size, 4);
	EXPECT_EQ(wa, (const void *)a.pooled);
	ea32Destroy(&a.ints);
	ea32Destroy(&b.ints);
	// Releases only the arrays of pointers; the texts are string literals and must not be freed.
	eaDestroy(&a.pooled);
	eaDestroy(&b.pooled);
}

TEST(TextParserDispatch, ArrayDestroyAnswersTwoAndFreesTheStorage)
{
	ParserSetTableInfoEx(parse_Lists, sizeof(Lists), "Lists", NULL, "textparserdispatch_test.cpp", 0);
	Lists a = {};
	fill(&a.ints, 4, 0);
	// Also resets the handle to null, which is why this test needs no ea32Destroy of its own.
	EXPECT_EQ(field_destroystruct(parse_Lists, &parse_Lists[COL_INTS], COL_INTS, &a, 0), 2);
	EXPECT_EQ(a.ints, nullptr);
	EXPECT_EQ(earray_destroystruct(parse_Lists, &parse_Lists[COL_INTS], COL_INTS, NULL, 0), 2) << "null struct";
}

TEST(TextParserDispatch, UnownedArraysCountOnlyTheirStorage)
{
	ParserSetTableInfoEx(parse_Lists, sizeof(Lists), "Lists", NULL, "textparserdispatch_test.cpp", 0);
	Lists a = {};
	fill(&a.unowned, 6, 0);
	// The array's own figure serves as the reference for both calls below; the check that it is
	// above zero keeps them from passing as 0 == 0.
	size_t storage = ea32MemUsage(&a.unowned, true);
	EXPECT_GT(storage, 0u);
	EXPECT_EQ(field_memusage(parse_Lists, COL_UNOWNED, &a, 0, 1), storage);
	// The other two arrays are null and add nothing, and the size of the struct itself is not part
	// of the total.
	EXPECT_EQ(StructGetMemoryUsage_inline(parse_Lists, &a, 1), storage);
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
		// The offset is the size so far rounded up to a multiple of 4, and the handle then takes 4
		// bytes: 5 becomes offset 8 and a new size of 12, while 8 is already aligned and stays.
		size_t before, offset, after;
	} cases[] = {{0, 0, 4}, {1, 4, 8}, {5, 8, 12}, {8, 8, 12}};
	for (const auto &c : cases) {
		size_t size = c.before;
		// Reads the running size, stores the offset in the row and advances the size. Because it
		// writes to the table, the test uses a local one.
		field_calcoffset(rows, 0, &size);
		EXPECT_EQ(rows[0].storeoffset, c.offset) << c.before;
		EXPECT_EQ(size, c.after) << c.before;
	}
}

// The lengths matter: vec has exactly three floats, which selects the vector routine, while four
// and quat have the same length but different types. The DYN_ constants must follow the row order
// of parse_Dyn.
struct Dyn {
	float four[4];
	float vec[3];
	int pair[2];
	float quat[4];
	float *list; // EArray32 of floats
	float one;
};

// clang-format off
ParseTable parse_Dyn[] = {
	{ "Dyn",  TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Dyn), 0, NULL, 0, NULL },
	{ "four", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Dyn, four), 4, NULL, 0, NULL },
	{ "vec",  TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Dyn, vec), 3, NULL, 0, NULL },
	{ "pair", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Dyn, pair), 2, NULL, 0, NULL },
	{ "quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(Dyn, quat), 4, NULL, 0, NULL },
	{ "list", TOK_F32_X | TOK_EARRAY, offsetof(Dyn, list), 0, NULL, 0, NULL },
	{ "one",  TOK_F32_X, offsetof(Dyn, one), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { DYN_FOUR = 1, DYN_VEC, DYN_PAIR, DYN_QUAT, DYN_LIST, DYN_ONE };

TEST(TextParserDispatch, FixedArrayDynOpsTakeOneValueOrOnePerElement)
{
	ParserSetTableInfoEx(parse_Dyn, sizeof(Dyn), "Dyn", NULL, "textparserdispatch_test.cpp", 0);
	uint32_t seed = 7;
	Dyn d = {{1, 2, 3, 4}, {1, 1, 1}, {3, -4}, {0, 0, 0, 1}, NULL, 2};
	const float one[] = {10}, each[] = {10, 20, 30, 40};
	// Operation 5 adds: 1 + 10 = 11 and 4 + 10 = 14.
	field_applydynop(parse_Dyn, DYN_FOUR, &d, NULL, 0, 5, one, 1, &seed);
	EXPECT_EQ(d.four[0], 11);
	EXPECT_EQ(d.four[3], 14) << "fewer values than elements: every element gets the first";
	// Works on the sums left by the previous call: 11 + 10 = 21, 12 + 20 = 32 and 14 + 40 = 54.
	field_applydynop(parse_Dyn, DYN_FOUR, &d, NULL, 0, 5, each, 4, &seed);
	EXPECT_EQ(d.four[0], 21);
	EXPECT_EQ(d.four[1], 32);
	EXPECT_EQ(d.four[3], 54) << "element i takes value i";
	const float three[] = {2, 3, 4};
	// Operation 6 multiplies. Three values for two elements still count as one per element, and
	// the third is left over: 3 * 2 = 6 and -4 * 3 = -12.
	field_applydynop(parse_Dyn, DYN_PAIR, &d, NULL, 0, 6, three, 3, &seed);
	EXPECT_EQ(d.pair[0], 6);
	EXPECT_EQ(d.pair[1], -12);
	field_applydynop(parse_Dyn, DYN_ONE, &d, NULL, 0, 6, three, 3, &seed);
	EXPECT_EQ(d.one, 4) << "a single field takes the first value";

	// Copy (4) from another struct, element by element.
	Dyn src = {{9, 8, 7, 6}, {}, {}, {}, NULL, 0};
	field_applydynop(parse_Dyn, DYN_FOUR, &d, &src, 0, 4, NULL, 0, &seed);
	EXPECT_EQ(memcmp(d.four, src.four, sizeof d.four), 0);
}

TEST(TextParserDispatch, ThreeFloatArraysAreOneVectorAndRotationsOneValue)
{
	ParserSetTableInfoEx(parse_Dyn, sizeof(Dyn), "Dyn", NULL, "textparserdispatch_test.cpp", 0);
	// Operation 3 puts the vector on the sphere of the radius around itself:
	// only the three-float routine does that (per float it does nothing).
	uint32_t seed = 12345;
	Dyn d = {{0, 0, 0, 0}, {1, 2, 3}, {}, {0, 0, 0, 1}, NULL, 0};
	const float sphere[] = {360, 180, 5};
	field_applydynop(parse_Dyn, DYN_VEC, &d, NULL, 0, 3, sphere, 3, &seed);
	float dx = d.vec[0] - 1, dy = d.vec[1] - 2, dz = d.vec[2] - 3;
	// The direction depends on the seed, so only the distance from the starting point (1, 2, 3) is
	// checked, with a small tolerance for rounding.
	EXPECT_NEAR(sqrtf(dx * dx + dy * dy + dz * dz), 5.0f, 1e-3f);
	field_applydynop(parse_Dyn, DYN_FOUR, &d, NULL, 0, 3, sphere, 3, &seed);
	EXPECT_EQ(d.four[0], 0) << "four floats are not a vector";
	EXPECT_EQ(d.four[3], 0);

	// A rotation is handled once: one report for adding, not one per float.
	HkAssertRecorder rec;
	const float add[] = {1, 2, 3};
	field_applydynop(parse_Dyn, DYN_QUAT, &d, NULL, 0, 5, add, 3, &seed);
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_EQ(d.quat[3], 1);
}

TEST(TextParserDispatch, EArrayDynOpsCountTheSourceForCopies)
{
	ParserSetTableInfoEx(parse_Dyn, sizeof(Dyn), "Dyn", NULL, "textparserdispatch_test.cpp", 0);
	uint32_t seed = 1;
	Dyn d = {}, src = {};
	// ea32Push stores an int, so the float's bits are copied into one first. Passing the float
	// directly would convert its value, and 1.0f would be stored as the integer 1, which reads
	// back as a tiny float.
	auto push = [](float **list, float f) {
		int w;
		memcpy(&w, &f, 4);
		ea32Push((int **)list, w);
	};
	for (float f : {1.0f, 2.0f})
		push(&d.list, f);
	for (float f : {5.0f, 6.0f, 7.0f})
		push(&src.list, f);
	const float one[] = {1};
	// The single value is added to both elements, turning {1, 2} into {2, 3}.
	field_applydynop(parse_Dyn, DYN_LIST, &d, NULL, 0, 5, one, 1, &seed);
	ASSERT_EQ(ea32Size((int **)&d.list), 2) << "the destination's count";
	EXPECT_EQ(d.list[1], 3);
	// The destination has to grow from two elements to three; looping over its own count would
	// lose the 7.
	field_applydynop(parse_Dyn, DYN_LIST, &d, &src, 0, 4, NULL, 0, &seed);
	ASSERT_EQ(ea32Size((int **)&d.list), 3) << "a copy runs over the source's elements";
	EXPECT_EQ(d.list[0], 5);
	EXPECT_EQ(d.list[2], 7);
	const float each[] = {1, 2, 3};
	// Multiplies element by element: 5 * 1, 6 * 2 and 7 * 3.
	field_applydynop(parse_Dyn, DYN_LIST, &d, NULL, 0, 6, each, 3, &seed);
	EXPECT_EQ(d.list[0], 5);
	EXPECT_EQ(d.list[1], 12);
	EXPECT_EQ(d.list[2], 21);
	ea32Destroy((int **)&d.list);
	ea32Destroy((int **)&src.list);
}

// Each routine a dispatcher calls directly is the one the type's row holds.
TEST(TextParserDispatch, DirectCallsMatchTheTable)
{
	// Counts the compared entries across all slots, so that the final check notices if the lists
	// shrink.
	int checked = 0;
// The slot name is used twice: pasted to pick the TOKEN_DIRECT_ list, and as the member read from
// g_tokentable. The lambda is called on the spot, which gives each slot its own E and list.
#define CHECK_(slot)                                                                                                   \
	[&] {                                                                                                              \
		struct E {                                                                                                     \
			uint32_t code;                                                                                             \
			const void *fn;                                                                                            \
		};                                                                                                             \
		const E list[] = {TOKEN_DIRECT_##slot(ROW_)};                                                                  \
		for (const E &e : list) {                                                                                      \
			EXPECT_EQ((const void *)g_tokentable[e.code].slot, e.fn) << #slot << " of type " << e.code;                \
			checked++;                                                                                                 \
		}                                                                                                              \
	}()
// Turns one list entry into an initializer for E; the trailing comma joins it to the next. It may
// follow CHECK_ because macros expand at the point of use, but it must precede the first CHECK_
// call.
#define ROW_(code, fn) {(uint32_t)(code), (const void *)fn},
	CHECK_(destroystruct);
	CHECK_(parse);
	CHECK_(writehdiff);
	CHECK_(copystruct);
	CHECK_(copyfield);
	CHECK_(textdiffwithnull);
#undef ROW_
#undef CHECK_
	// A lower bound, so adding direct calls does not break the test.
	EXPECT_GE(checked, 30);
}

} // namespace
