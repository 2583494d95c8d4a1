// Key comparators over every key kind: order, nulls, case, signed bytes.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include "ReferenceSystem.h"
#include "earray.h"
#include "textparserkeycompare.h"
#include "tokenstore.h"

namespace {

// The member order need not match the table, but the row order in parse_KeyRec fixes the column
// numbers. buf holds its text inside the record, while str, file and ref are pointers whose rows
// carry TOK_INDIRECT.
struct KeyRec {
	uint8_t u8;
	int16_t i16;
	int i32;
	int64_t i64;
	char buf[8];
	const char *str;
	const char *file;
	void *ref;
	float f;
};

// Column numbers are row indexes in parse_KeyRec. Row 0 is the struct's own TOK_IGNORE row, so
// counting starts at 1 and K_BUF is 5; a row inserted in the table shifts these values.
enum { K_U8 = 1, K_I16, K_I32, K_I64, K_BUF, K_STR, K_FILE, K_REF, K_F32 };

// clang-format off
ParseTable parse_KeyRec[] = {
	{ "KeyRec", TOK_IGNORE, sizeof(KeyRec), 0, NULL, 0, NULL },
	{ "u8",   TOK_U8_X, offsetof(KeyRec, u8), 0, NULL, 0, NULL },
	{ "i16",  TOK_INT16_X, offsetof(KeyRec, i16), 0, NULL, 0, NULL },
	{ "i32",  TOK_INT_X, offsetof(KeyRec, i32), 0, NULL, 0, NULL },
	{ "i64",  TOK_INT64_X, offsetof(KeyRec, i64), 0, NULL, 0, NULL },
	{ "buf",  TOK_STRING_X, offsetof(KeyRec, buf), 8, NULL, 0, NULL },
	{ "str",  TOK_STRING_X | TOK_INDIRECT, offsetof(KeyRec, str), 0, NULL, 0, NULL },
	{ "file", TOK_FILENAME_X | TOK_INDIRECT, offsetof(KeyRec, file), 0, NULL, 0, NULL },
	{ "ref",  TOK_REFERENCE_X | TOK_INDIRECT, offsetof(KeyRec, ref), 0, (void *)"KeyCmpDict", 0, NULL },
	{ "f",    TOK_F32_X, offsetof(KeyRec, f), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		// The name has to match the string in the ref row, and the dictionary must exist before
		// ReferenceKeysByReferentName sets its first reference.
		RefSystem_RegisterDictionary("KeyCmpDict", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	}
};
// This initialiser runs before main. googletest takes ownership of the Env and calls SetUp before
// the first test, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Reduces a result to -1, 0 or 1, so the tests do not depend on its size: 32 gives 1 - 0 = 1 and
// -7 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

// The comparator receives the address of a pointer to the record, as a sort over an array of
// pointers would pass it, hence &a and not a.
int cmpElems(int column, KeyRec *a, KeyRec *b)
{
	ParserCompareContext ctx = {parse_KeyRec, column};
	ParserCompareFieldFunction f = ParserGetCompareFunction(parse_KeyRec, column);
	return sign(f(&ctx, &a, &b));
}

// The key is passed as a pointer to a 64-bit value whatever the column's width. The result is the
// key's place relative to the element, so 1 means the key sorts after it. The column must have an
// integer comparator: K_U8, K_I16 and K_F32 yield NULL, which is called here unchecked.
int cmpInt(int column, int64_t v, KeyRec *b)
{
	ParserCompareContext ctx = {parse_KeyRec, column};
	ParserCompareFieldFunction f = ParserGetCompareIntKeyFunction(parse_KeyRec, column);
	return sign(f(&ctx, &v, &b));
}

// The caller chooses the comparator, as string and reference columns use different ones. Passing
// &text lets a null text be a key while the key argument itself stays non-null.
int cmpText(ParserCompareFieldFunction f, int column, const char *text, KeyRec *b)
{
	ParserCompareContext ctx = {parse_KeyRec, column};
	return sign(f(&ctx, &text, &b));
}

} // namespace

TEST(KeyCompare, TextOrderFoldsCaseAndTakesBytesAsSigned)
{
	// The '_' rows fix the direction of folding: '_' is 95, above 'A' (65) but below 'a' (97), so
	// it sorts before "A" only if letters fold to lower case. As a signed byte \xe9 is -23, below
	// 'a'.
	struct {
		const char *a, *b;
		int want;
	} cases[] = {
		{"abc", "ABC", 0},
		{"ABC", "abd", -1},
		{"abc", "ab", 1},
		{"ab", "abc", -1},
		{NULL, "", 0},
		{NULL, NULL, 0},
		{"", "a", -1},
		{NULL, "a", -1},
		{"\x80", "", -1}, // 128 before the NUL
		{"a\xff", "a", -1},
		{"\xe9t", "at", -1},
		{"Z", "[", 1}, // 'z' is above '['
		{"_", "A", -1},
		{"a_", "AB", -1},
	};
	for (auto &c : cases) {
		// A null char pointer must not be streamed into a message, so it is replaced by a word.
		EXPECT_EQ(sign(ParserCompareKeyTexts(c.a, c.b)), c.want)
			<< (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
		// Swapping the arguments must flip the sign, otherwise sorting and searching would
		// disagree about the order.
		EXPECT_EQ(sign(ParserCompareKeyTexts(c.b, c.a)), -c.want);
	}
	const char *same = "Same";
	EXPECT_EQ(ParserCompareKeyTexts(same, same), 0);
}

TEST(KeyCompare, ChoosesByColumnType)
{
	// clang-format off
	struct { int column; ParserCompareFieldFunction elem, byInt; } cases[] = {
		{ K_U8,   ParserCompareIntKeys,        NULL },
		{ K_I16,  ParserCompareIntKeys,        NULL },
		{ K_I32,  ParserCompareIntKeys,        ParserCompareInt64ToIntKey },
		{ K_I64,  ParserCompareIntKeys,        ParserCompareInt64ToInt64Key },
		{ K_BUF,  ParserCompareStringKeys,     ParserCompareInt64ToStringKey },
		{ K_STR,  ParserCompareStringKeys,     ParserCompareInt64ToStringKey },
		{ K_FILE, ParserCompareStringKeys,     ParserCompareInt64ToStringKey },
		{ K_REF,  ParserCompareReferenceKeys,  ParserCompareInt64ToReferenceKey },
		{ K_F32,  NULL,                        NULL },
		{ -1,     NULL,                        NULL },
	};
	// clang-format on
	for (auto &c : cases) {
		// NULL is the answer for a column with no comparator. Small integers can be sorted but not
		// searched by integer, floats neither, and column -1 must be refused without indexing the
		// table.
		EXPECT_EQ(ParserGetCompareFunction(parse_KeyRec, c.column), c.elem) << c.column;
		EXPECT_EQ(ParserGetCompareIntKeyFunction(parse_KeyRec, c.column), c.byInt) << c.column;
	}
}

TEST(KeyCompare, IntegerKeysAsSigned64BitValues)
{
	KeyRec a = {}, b = {};
	a.u8 = 255, b.u8 = 1; // unsigned byte: 255 is the larger
	a.i16 = -2, b.i16 = 3;
	// Extremes catch a comparison done by subtraction: in 32 bits INT32_MIN - INT32_MAX wraps to 1
	// and would order the pair backwards.
	a.i32 = INT32_MIN, b.i32 = INT32_MAX;
	a.i64 = INT64_MIN, b.i64 = 5;
	EXPECT_EQ(cmpElems(K_U8, &a, &b), 1);
	EXPECT_EQ(cmpElems(K_I16, &a, &b), -1);
	EXPECT_EQ(cmpElems(K_I32, &a, &b), -1);
	EXPECT_EQ(cmpElems(K_I64, &a, &b), -1);
	EXPECT_EQ(cmpElems(K_I64, &b, &b), 0);

	// clang-format off
	struct { int column; int64_t value; int want; } cases[] = {
		{ K_I32, INT32_MIN, 0 },  { K_I32, (int64_t)INT32_MIN - 1, -1 }, { K_I32, 0, 1 },
		{ K_I64, INT64_MIN, 0 },  { K_I64, INT64_MAX, 1 },               { K_I64, -1, 1 },
	};
	// clang-format on
	for (auto &c : cases)
		EXPECT_EQ(cmpInt(c.column, c.value, &a), c.want) << c.column << " " << c.value;
}

TEST(KeyCompare, StringKeysInEveryStorage)
{
	// Zeroed records make unset strings null and leave buf terminated; "Alpha" with its NUL takes
	// 6 of the 8 bytes.
	KeyRec a = {}, b = {};
	strcpy(a.buf, "Alpha");
	strcpy(b.buf, "alpha");
	a.str = "beta";
	b.str = NULL; // the empty text
	a.file = "Dir/File.txt";
	b.file = "dir/file.TXT";
	EXPECT_EQ(cmpElems(K_BUF, &a, &b), 0);
	EXPECT_EQ(cmpElems(K_STR, &a, &b), 1);
	EXPECT_EQ(cmpElems(K_STR, &b, &b), 0);
	EXPECT_EQ(cmpElems(K_FILE, &a, &b), 0);

	// clang-format off
	struct { int column; const char *text; int want; } texts[] = {
		{ K_BUF, "ALPHA", 0 }, { K_BUF, "alp", -1 }, { K_BUF, "alphaZ", 1 }, { K_BUF, NULL, -1 },
		{ K_STR, "BETA", 0 },  { K_STR, "\xe2", -1 }, { K_STR, "c", 1 },
	};
	// clang-format on
	for (auto &c : texts)
		EXPECT_EQ(cmpText(ParserCompareTextToStringKey, c.column, c.text, &a), c.want) << c.column;
	// A null key, an empty key and a null field all count as the same text for string columns.
	EXPECT_EQ(cmpText(ParserCompareTextToStringKey, K_STR, NULL, &b), 0);
	EXPECT_EQ(cmpText(ParserCompareTextToStringKey, K_STR, "", &b), 0);

	// Integers are searched as their decimal text.
	a.str = "-42";
	b.str = "7";
	EXPECT_EQ(cmpInt(K_STR, -42, &a), 0);
	EXPECT_EQ(cmpInt(K_STR, 7, &b), 0);
	// The order is that of text, not of numbers: "70" follows "7" because it is longer with the
	// same start, whereas a key of 10 would come before "7".
	EXPECT_EQ(cmpInt(K_STR, 70, &b), 1);
	EXPECT_EQ(cmpInt(K_STR, 6, &b), -1);
	b.str = NULL;
	EXPECT_EQ(cmpInt(K_STR, 0, &b), 1); // "0" after ""
	KeyRec big = {};
	// The longest decimal form, 20 characters plus the NUL, and a value whose magnitude does not
	// fit in a positive int64_t.
	big.str = "-9223372036854775808";
	EXPECT_EQ(cmpInt(K_STR, INT64_MIN, &big), 0);
}

TEST(KeyCompare, ReferenceKeysByReferentName)
{
	KeyRec named = {}, other = {}, unset = {}, unset2 = {};
	// The test adds no referent called Sword to the dictionary; the name given here is enough for
	// the comparison.
	ASSERT_TRUE(TokenStoreSetRef(parse_KeyRec, K_REF, &named, 0, "Sword", NULL, NULL));
	ASSERT_TRUE(TokenStoreSetRef(parse_KeyRec, K_REF, &other, 0, "axe", NULL, NULL));

	// Case folding decides this: 's' (115) is above 'a' (97), but an unfolded 'S' (83) would be
	// below it.
	EXPECT_EQ(cmpElems(K_REF, &named, &other), 1);
	EXPECT_EQ(cmpElems(K_REF, &other, &named), -1);
	EXPECT_EQ(cmpElems(K_REF, &unset, &other), -1); // a null name first
	EXPECT_EQ(cmpElems(K_REF, &other, &unset), 1);
	EXPECT_EQ(cmpElems(K_REF, &unset, &unset2), 0);

	// clang-format off
	struct { const char *text; KeyRec *elem; int want; } cases[] = {
		{ "SWORD", &named, 0 },  { "sw", &named, -1 }, { "t", &named, 1 },
		{ NULL, &named, -1 },    { NULL, &unset, 0 },  { "anything", &unset, -1 }, { "", &unset, -1 },
	};
	// clang-format on
	for (auto &c : cases)
		EXPECT_EQ(cmpText(ParserCompareTextToReferenceKey, K_REF, c.text, c.elem), c.want)
			<< (c.text ? c.text : "(null)");

	KeyRec numbered = {};
	ASSERT_TRUE(TokenStoreSetRef(parse_KeyRec, K_REF, &numbered, 0, "12", NULL, NULL));
	EXPECT_EQ(cmpInt(K_REF, 12, &numbered), 0);
	// Compared as text, "2" follows "12" because '2' is above '1'.
	EXPECT_EQ(cmpInt(K_REF, 2, &numbered), 1);
	EXPECT_EQ(cmpInt(K_REF, -5, &unset), 1); // any value after a null name

	// The records are on the stack and no struct cleanup runs for them, so the references that
	// were set are released by hand.
	TokenStoreClearRef(parse_KeyRec, K_REF, &named, 0, NULL);
	TokenStoreClearRef(parse_KeyRec, K_REF, &other, 0, NULL);
	TokenStoreClearRef(parse_KeyRec, K_REF, &numbered, 0, NULL);
}
