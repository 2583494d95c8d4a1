/*
 * Checks the column comparison helpers and the dirty byte lookup against small hand-written
 * tables. Most of the work goes through struct Q and parse_Q: a case changes one or both of two
 * zeroed structs, then a single column is compared. The quick test may answer "may differ" for
 * equal data but must not answer 0 for different data, while the array compare gives an exact
 * signed count. The dirty byte test brings its own struct and registers its table first.
 */
#include "hk_test.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "parsetableinfo.h"
#include "tokenstore.h"
#include "textparserdispatch.h"
#include "tokenstoreloops.h"

namespace {

struct LoopEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Being in an unnamed namespace, this kEnv does not clash with one of the same name in another
// test source.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new LoopEnv);

#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }

struct Q {
	uint8_t u8;
	int16_t i16;
	int i;
	int64_t i64;
	float f;
	int ifix[3];
	float quat[4];
	char buf[8];
	uint32_t bits;
	const char *str;
	const char *file;
	void *ref;
	int *iarr;
	float *farr;
	const char **pooledArr;
	char **plainArr;
	int64_t *i64arr;
	int ts;
	int other;
};

// Row indexes into parse_Q, which has no info row, so they start at 0. A row added or moved there
// needs the same change here.
enum {
	Q_U8, Q_I16, Q_I, Q_I64, Q_F, Q_IFIX, Q_QUAT, Q_BUF, Q_BIT, Q_STR, Q_FILE, Q_REF, Q_IARR, Q_FARR, Q_POOLARR,
	Q_PLAINARR, Q_I64ARR, Q_TS, Q_IGNORE, Q_COMMAND, Q_STRUCTP,
};

// clang-format off
ParseTable parse_Q[] = {
	{ "u8",    TOK_U8_X, offsetof(Q, u8), 0, NULL, 0, NULL },
	{ "i16",   TOK_INT16_X, offsetof(Q, i16), 0, NULL, 0, NULL },
	{ "i",     TOK_INT_X, offsetof(Q, i), 0, NULL, 0, NULL },
	{ "i64",   TOK_INT64_X, offsetof(Q, i64), 0, NULL, 0, NULL },
	{ "f",     TOK_F32_X, offsetof(Q, f), 0, NULL, 0, NULL },
	{ "ifix",  TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Q, ifix), 3, NULL, 0, NULL },
	{ "quat",  TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(Q, quat), 4, NULL, 0, NULL },
	{ "buf",   TOK_STRING_X, offsetof(Q, buf), 8, NULL, 0, NULL },
	{ "bit",   TOK_BIT, offsetof(Q, bits), 4 | (3 << 16), NULL, 0, NULL },
	{ "str",   TOK_STRING_X | TOK_INDIRECT, offsetof(Q, str), 0, NULL, 0, NULL },
	{ "file",  TOK_FILENAME_X | TOK_INDIRECT, offsetof(Q, file), 0, NULL, 0, NULL },
	{ "ref",   TOK_REFERENCE_X | TOK_INDIRECT, offsetof(Q, ref), 0, (void *)"Dict", 0, NULL },
	{ "iarr",  TOK_INT_X | TOK_EARRAY, offsetof(Q, iarr), 0, NULL, 0, NULL },
	{ "farr",  TOK_F32_X | TOK_EARRAY, offsetof(Q, farr), 0, NULL, 0, NULL },
	{ "parr",  TOK_STRING_X | TOK_POOL_STRING | TOK_INDIRECT | TOK_EARRAY, offsetof(Q, pooledArr), 0, NULL, 0, NULL },
	{ "sarr",  TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Q, plainArr), 0, NULL, 0, NULL },
	{ "i64arr", TOK_INT64_X | TOK_EARRAY, offsetof(Q, i64arr), 0, NULL, 0, NULL },
	{ "ts",    TOK_TIMESTAMP_X, offsetof(Q, ts), 0, NULL, 0, NULL },
	{ "ign",   TOK_IGNORE, offsetof(Q, other), 0, NULL, 0, NULL },
	{ "cmd",   TOK_COMMAND, offsetof(Q, other), 0, NULL, 0, NULL },
	{ "sp",    TOK_STRUCT_X | TOK_INDIRECT, offsetof(Q, other), 4, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

void push(int **a, std::initializer_list<int> v)
{
	for (int x : v)
		ea32Push(a, x);
}

} // namespace

// The quick test: 0 only when the column certainly holds the same value.
TEST(TokenStoreLoops, QuickMayDiffer)
{
	Q a = {}, b = {};
	// t1 and t2 hold equal text at different addresses, so calling them the same requires
	// comparing the text.
	char t1[] = "same", t2[] = "same", t3[] = "diff";
	// clang-format off
	struct Case { const char *what; void (*change)(Q &a, Q &b); int column; int differs; };
	// Lambdas stored as plain function pointers cannot capture locals, so the strings reach them
	// through statics, set again on each run.
	static char *s1, *s2, *s3;
	s1 = t1; s2 = t2; s3 = t3;
	// A 1 means "may differ", not "differs". The plain string array holds the same pointer on both
	// sides, and the int64 array and struct pointer are untouched, yet all three expect 1. The
	// float row compares bytes: -0.0 equals 0.0 as a number but has its sign bit set.
	static const Case cases[] = {
		{ "u8", [](Q &, Q &y) { y.u8 = 1; }, Q_U8, 1 },
		{ "i16", [](Q &, Q &y) { y.i16 = -1; }, Q_I16, 1 },
		{ "i64 high word", [](Q &, Q &y) { y.i64 = 1ll << 40; }, Q_I64, 1 },
		{ "f -0.0 vs 0.0 bytes", [](Q &, Q &y) { y.f = -0.0f; }, Q_F, 1 },
		{ "ifix last", [](Q &, Q &y) { y.ifix[2] = 9; }, Q_IFIX, 1 },
		{ "quat", [](Q &, Q &y) { y.quat[3] = 1.0f; }, Q_QUAT, 1 },
		{ "buf after the NUL", [](Q &x, Q &y) { strcpy(x.buf, "ab"); strcpy(y.buf, "ab"); y.buf[5] = 'z'; }, Q_BUF, 0 },
		{ "buf text", [](Q &x, Q &y) { strcpy(x.buf, "ab"); strcpy(y.buf, "ac"); }, Q_BUF, 1 },
		{ "bit other bits", [](Q &, Q &y) { y.bits = 0xFFFFFF8Fu; }, Q_BIT, 0 },
		{ "bit own bits", [](Q &, Q &y) { y.bits = 0x10u; }, Q_BIT, 1 },
		{ "str same text", [](Q &x, Q &y) { x.str = s1; y.str = s2; }, Q_STR, 0 },
		{ "str other text", [](Q &x, Q &y) { x.str = s1; y.str = s3; }, Q_STR, 1 },
		{ "str one null", [](Q &x, Q &) { x.str = s1; }, Q_STR, 1 },
		{ "file same pointer", [](Q &x, Q &y) { x.file = y.file = s3; }, Q_FILE, 0 },
		{ "ref same word", [](Q &x, Q &y) { x.ref = y.ref = (void *)0x1000; }, Q_REF, 0 },
		{ "ref both absent", [](Q &x, Q &y) { x.ref = y.ref = (void *)1; }, Q_REF, 1 },
		{ "ref other word", [](Q &x, Q &) { x.ref = (void *)0x1000; }, Q_REF, 1 },
		{ "iarr equal", [](Q &x, Q &y) { push(&x.iarr, {1, 2}); push(&y.iarr, {1, 2}); }, Q_IARR, 0 },
		{ "iarr element", [](Q &x, Q &y) { push(&x.iarr, {1, 2}); push(&y.iarr, {1, 3}); }, Q_IARR, 1 },
		{ "iarr count", [](Q &x, Q &y) { push(&x.iarr, {1}); push(&y.iarr, {1, 2}); }, Q_IARR, 1 },
		{ "farr both empty", [](Q &, Q &) {}, Q_FARR, 0 },
		{ "pooled array by pointer", [](Q &x, Q &y) { eaPush(&x.pooledArr, s1); eaPush(&y.pooledArr, s1); }, Q_POOLARR, 0 },
		{ "plain string array", [](Q &x, Q &y) { eaPush(&x.plainArr, s1); eaPush(&y.plainArr, s1); }, Q_PLAINARR, 1 },
		{ "int64 array", [](Q &, Q &) {}, Q_I64ARR, 1 },
		{ "timestamp", [](Q &, Q &y) { y.ts = 5; }, Q_TS, 1 },
		{ "ignore", [](Q &, Q &y) { y.other = 5; }, Q_IGNORE, 0 },
		{ "command", [](Q &, Q &y) { y.other = 5; }, Q_COMMAND, 0 },
		{ "struct pointer", [](Q &, Q &) {}, Q_STRUCTP, 1 },
	};
	// clang-format on
	for (const Case &c : cases) {
		// Fresh structs keep one case's changes out of the next; the arrays were destroyed at the
		// end of the previous pass.
		a = Q{};
		b = Q{};
		c.change(a, b);
		// For the bit column, 4 | (3 << 16) selects three bits from bit 4. 0xFFFFFF8F has bits 4
		// to 6 clear, so it matches zero there, while 0x10 sets bit 4 and differs.
		EXPECT_EQ(TokenStoreColumnMayDiffer(parse_Q, c.column, &a, &b) != 0, c.differs != 0) << c.what;
		ea32Destroy(&a.iarr);
		ea32Destroy(&b.iarr);
		// Frees the pointer array only; its elements point at the character arrays on this test's
		// stack.
		eaDestroy(&a.pooledArr);
		eaDestroy(&b.pooledArr);
		eaDestroy(&a.plainArr);
		eaDestroy(&b.plainArr);
	}
	// With one struct missing, the answer must be the cautious one.
	EXPECT_NE(TokenStoreColumnMayDiffer(parse_Q, Q_I, &a, NULL), 0);
}

TEST(TokenStoreLoops, EarrayCompareCounts)
{
	// clang-format off
	static const struct { int left, right, result; } cases[] = {
		{ 3, 5, -2 }, { 2, 5, -3 }, { 5, 2, 3 }, { 0, 0, 0 }, { 4, 4, 0 }, { 0, 1, -1 },
	};
	// clang-format on
	for (const auto &c : cases) {
		// Both sides hold 0, 1, 2 and so on, so their common part is equal and only the counts
		// decide: 3 against 5 gives -2, and 5 against 2 gives 3.
		Q a = {}, b = {};
		for (int i = 0; i < c.left; i++)
			ea32Push(&a.iarr, i);
		for (int i = 0; i < c.right; i++)
			ea32Push(&b.iarr, i);
		EXPECT_EQ(earray_compare(parse_Q, Q_IARR, &a, &b, 0, 0, 0, 0), c.result) << c.left << " " << c.right;
		// The general entry point must give the same number for an array column.
		EXPECT_EQ(field_compare(parse_Q, Q_IARR, &a, &b, 0, 0, 0, 0), c.result);
		ea32Destroy(&a.iarr);
		ea32Destroy(&b.iarr);
	}
	// A null left struct with flag bit 0 counts as empty.
	Q b = {};
	push(&b.iarr, {1, 2});
	// The sixth argument, 1, sets that flag bit. The left side then counts 0 elements against 2,
	// hence -2.
	EXPECT_EQ(earray_compare(parse_Q, Q_IARR, NULL, &b, 0, 1, 0, 0), -2);
	ea32Destroy(&b.iarr);
}

TEST(TokenStoreLoops, DirtyByte)
{
	// The two members get different values below, 1 and 7, so reading the wrong column would show.
	struct D {
		int x;
		uint8_t dirty;
	};
	// clang-format off
	static ParseTable parse_D[] = {
		{ "LoopDirty", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(D), 0, NULL, 0, NULL },
		{ "x",     TOK_INT_X, offsetof(D, x), 0, NULL, 0, NULL },
		{ "dirty", TOK_U8_X | TOK_DIRTY_BIT, offsetof(D, dirty), 0, NULL, 0, NULL },
		END_ROW,
	};
	// clang-format on
	ParserSetTableInfo(parse_D, sizeof(D), "LoopDirty", NULL, __FILE__);
	D d = {1, 7};
	uint8_t v = 0;
	ASSERT_TRUE(ParserGetDirtyByte(parse_D, &d, &v));
	EXPECT_EQ(v, 7);
	// parse_Q has no row marked TOK_DIRTY_BIT, so the lookup reports failure.
	EXPECT_FALSE(ParserGetDirtyByte(parse_Q, &d, &v));
}
