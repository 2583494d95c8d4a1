// Key comparators over every key kind: order, nulls, case, signed bytes.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include "ReferenceSystem.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_startup.h" // step 0 first: past it the reference tables ask overridable functions
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparserkeycompare.h"
#include "tokenstore.h"

namespace {

// One field for each way a key can be stored. buf holds its characters inside the struct, while
// str and file hold pointers, so string comparisons must go through the column's storage kind and
// not read the field directly.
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

// Numbering starts at 1 because row 0 of the table describes the struct itself. The order must
// follow the rows exactly, as these values are used as column indexes.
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
	// The dictionary registered here is named by the reference columns of both struct kinds in
	// this file, so it must exist before any test sets a reference.
	void SetUp() override
	{
		Earray_InitSystem();
		RefSystem_RegisterDictionary("KeyCmpDict", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// The comparators are held only to the sign of their result, so it is reduced to -1, 0 or 1 before
// being compared with an expected value.
int sign(int v) { return (v > 0) - (v < 0); }

// The comparator receives the address of each element pointer, as it would when sorting an array
// of pointers. Passing a or b directly would make it read the struct's first bytes as a pointer.
int cmpElems(int column, KeyRec *a, KeyRec *b)
{
	ParserCompareContext ctx = {parse_KeyRec, column};
	ParserCompareFieldFunction f = ParserGetCompareFunction(parse_KeyRec, column);
	return sign(f(&ctx, &a, &b));
}

// The two arguments differ in kind: the first is the address of the 64-bit value, the second the
// address of an element pointer. Use it only for columns that have an integer search function; the
// 8-bit and 16-bit ones have none, and the null would be called.
int cmpInt(int column, int64_t v, KeyRec *b)
{
	ParserCompareContext ctx = {parse_KeyRec, column};
	ParserCompareFieldFunction f = ParserGetCompareIntKeyFunction(parse_KeyRec, column);
	return sign(f(&ctx, &v, &b));
}

// The caller passes the comparator, so the string and the reference versions can share this
// helper. The search key is the address of the text pointer, which may itself be null.
int cmpText(ParserCompareFieldFunction f, int column, const char *text, KeyRec *b)
{
	ParserCompareContext ctx = {parse_KeyRec, column};
	return sign(f(&ctx, &text, &b));
}

} // namespace

TEST(KeyCompare, TextOrderFoldsCaseAndTakesBytesAsSigned)
{
	// Letters fold to lower case, which shows in the order against punctuation: "Z" becomes 122
	// and sorts after "[" at 91, where upper-case folding would leave it at 90, before it. Bytes
	// from 0x80 up are negative, so 0xe9 is -23 and sorts before "a" at 97.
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
		EXPECT_EQ(sign(ParserCompareKeyTexts(c.a, c.b)), c.want)
			<< (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
		// Swapping the arguments must turn the sign round, since sorting and searching both rely
		// on a consistent order. Equal pairs give 0 either way.
		EXPECT_EQ(sign(ParserCompareKeyTexts(c.b, c.a)), -c.want);
	}
	const char *same = "Same";
	EXPECT_EQ(ParserCompareKeyTexts(same, same), 0);
}

// Narrow integer columns can be compared element to element but can't be searched by value or by
// text. A float column and the column index -1 have no comparator of any kind, so a caller must
// test the result for null before calling it.
TEST(KeyCompare, ChoosesByColumnType)
{
	// clang-format off
	struct { int column; ParserCompareFieldFunction elem, byInt, byText; } cases[] = {
		{ K_U8,   ParserCompareIntKeys,        NULL,                             NULL },
		{ K_I16,  ParserCompareIntKeys,        NULL,                             NULL },
		{ K_I32,  ParserCompareIntKeys,        ParserCompareInt64ToIntKey,       ParserCompareIntKeyText },
		{ K_I64,  ParserCompareIntKeys,        ParserCompareInt64ToInt64Key,     ParserCompareInt64KeyText },
		{ K_BUF,  ParserCompareStringKeys,     ParserCompareInt64ToStringKey,    ParserCompareTextToStringKey },
		{ K_STR,  ParserCompareStringKeys,     ParserCompareInt64ToStringKey,    ParserCompareTextToStringKey },
		{ K_FILE, ParserCompareStringKeys,     ParserCompareInt64ToStringKey,    ParserCompareTextToStringKey },
		{ K_REF,  ParserCompareReferenceKeys,  ParserCompareInt64ToReferenceKey, ParserCompareTextToReferenceKey },
		{ K_F32,  NULL,                        NULL,                             NULL },
		{ -1,     NULL,                        NULL,                             NULL },
	};
	// clang-format on
	for (auto &c : cases) {
		EXPECT_EQ(ParserGetCompareFunction(parse_KeyRec, c.column), c.elem) << c.column;
		EXPECT_EQ(ParserGetCompareIntKeyFunction(parse_KeyRec, c.column), c.byInt) << c.column;
		EXPECT_EQ(ParserGetKeyCompareFunction(parse_KeyRec, c.column), c.byText) << c.column;
	}
}

// The field is widened to 64 bits and the searched value is never narrowed: INT32_MIN - 1 must
// sort before INT32_MIN, while cut to 32 bits it would become INT32_MAX and sort after it.
TEST(KeyCompare, IntegerKeysAsSigned64BitValues)
{
	KeyRec a = {}, b = {};
	a.u8 = 255, b.u8 = 1; // unsigned byte: 255 is the larger
	a.i16 = -2, b.i16 = 3;
	// These extremes rule out comparing by subtraction. In 32 bits INT32_MIN - INT32_MAX wraps to
	// 1, which would claim that the smaller key is the larger.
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
	KeyRec a = {}, b = {};
	// The inline buffer has 8 bytes including the terminator, so test texts for it may have at
	// most 7 characters. The two spellings differ only in case and must compare equal.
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
	// A null search text, an empty one and a null field all stand for the same key in string
	// columns.
	EXPECT_EQ(cmpText(ParserCompareTextToStringKey, K_STR, NULL, &b), 0);
	EXPECT_EQ(cmpText(ParserCompareTextToStringKey, K_STR, "", &b), 0);

	// Integers are searched as their decimal text.
	a.str = "-42";
	// The order is that of the texts, not of the numbers. 70 sorts after "7" because it is longer
	// with the same start, and by the same rule 10 would sort before "7".
	b.str = "7";
	EXPECT_EQ(cmpInt(K_STR, -42, &a), 0);
	EXPECT_EQ(cmpInt(K_STR, 7, &b), 0);
	EXPECT_EQ(cmpInt(K_STR, 70, &b), 1);
	EXPECT_EQ(cmpInt(K_STR, 6, &b), -1);
	b.str = NULL;
	EXPECT_EQ(cmpInt(K_STR, 0, &b), 1); // "0" after ""
	KeyRec big = {};
	// The lowest 64-bit value has no positive counterpart in the type, so this covers the case
	// where formatting by negating first would overflow. Its text has 20 characters.
	big.str = "-9223372036854775808";
	EXPECT_EQ(cmpInt(K_STR, INT64_MIN, &big), 0);
}

// References compare by the name they refer to, with case folded. Unlike in string columns, null
// and empty text differ here: a null text equals an unset reference, an empty one does not.
TEST(KeyCompare, ReferenceKeysByReferentName)
{
	KeyRec named = {}, other = {}, unset = {}, unset2 = {};
	ASSERT_TRUE(TokenStoreSetRef(parse_KeyRec, K_REF, &named, 0, "Sword", NULL, NULL));
	ASSERT_TRUE(TokenStoreSetRef(parse_KeyRec, K_REF, &other, 0, "axe", NULL, NULL));

	// "Sword" follows "axe" only because case is folded; as raw bytes the capital S, 83, would
	// come before the a, 97.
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
	// Numbers are searched as text here too, so 2 sorts after "12": the first characters decide,
	// and "2" is above "1".
	EXPECT_EQ(cmpInt(K_REF, 2, &numbered), 1);
	EXPECT_EQ(cmpInt(K_REF, -5, &unset), 1); // any value after a null name

	// The records live on the stack, so each reference that was set is cleared before they go out
	// of scope. The unset ones hold nothing to clear.
	TokenStoreClearRef(parse_KeyRec, K_REF, &named, 0, NULL);
	TokenStoreClearRef(parse_KeyRec, K_REF, &other, 0, NULL);
	TokenStoreClearRef(parse_KeyRec, K_REF, &numbered, 0, NULL);
}

// ---------------------------------------------------------------------------
// Key texts over registered tables

namespace {

// The name Seven deliberately has the value 9, so a test can tell a match by name from a match by
// digits: the text "7" must not find it.
StaticDefine gKeyColors[] = {
	{ DEFINE_INT, 0 },
	{ "Red", 1 },
	{ "Seven", 9 },
	{ DEFINE_END, 0 },
};

// The tables for this struct have no leading row for the struct itself, so columns count from 0:
// id is 2, big is 3 and ref is 6. This differs from parse_KeyRec, where the first field is column
// 1.
struct Keyed {
	uint8_t u8;
	int16_t i16;
	int id;
	int64_t big;
	char buf[12];
	const char *name;
	void *ref;
};

// One table per key column; the rows are the same.
#define KEYED_ROWS(k8, k16, kid, kbig, kbuf, kname, kref)                                                          \
	{ "u8",   TOK_U8_X | (k8), offsetof(Keyed, u8), 0, NULL, 0, NULL },                                        \
	{ "i16",  TOK_INT16_X | (k16), offsetof(Keyed, i16), 0, NULL, 0, NULL },                                   \
	{ "id",   TOK_INT_X | (kid), offsetof(Keyed, id), 0, gKeyColors, 0, NULL },                                \
	{ "big",  TOK_INT64_X | (kbig), offsetof(Keyed, big), 0, NULL, 0, NULL },                                  \
	{ "buf",  TOK_STRING_X | (kbuf), offsetof(Keyed, buf), 12, NULL, 0, NULL },                                \
	{ "name", TOK_STRING_X | TOK_INDIRECT | (kname), offsetof(Keyed, name), 0, NULL, 0, NULL },                \
	{ "ref",  TOK_REFERENCE_X | TOK_INDIRECT | (kref), offsetof(Keyed, ref), 0, (void *)"KeyCmpDict", 0, NULL }, \
	{ "", 0, 0, 0, NULL, 0, NULL }

// clang-format off
ParseTable parse_KeyedU8[]   = { KEYED_ROWS(TOK_KEY, 0, 0, 0, 0, 0, 0) };
// The position of TOK_KEY among the arguments selects the row that gets the flag; here the second
// argument marks i16. The other rows stay the same, so differences between the tables come from
// the key alone.
ParseTable parse_KeyedI16[]  = { KEYED_ROWS(0, TOK_KEY, 0, 0, 0, 0, 0) };
ParseTable parse_KeyedId[]   = { KEYED_ROWS(0, 0, TOK_KEY, 0, 0, 0, 0) };
ParseTable parse_KeyedBig[]  = { KEYED_ROWS(0, 0, 0, TOK_KEY, 0, 0, 0) };
ParseTable parse_KeyedBuf[]  = { KEYED_ROWS(0, 0, 0, 0, TOK_KEY, 0, 0) };
ParseTable parse_KeyedName[] = { KEYED_ROWS(0, 0, 0, 0, 0, TOK_KEY, 0) };
ParseTable parse_KeyedRef[]  = { KEYED_ROWS(0, 0, 0, 0, 0, 0, TOK_KEY) };
// Registered like parse_KeyedName, then stripped of its key kind: the key
// goes through the object-path key writers.
ParseTable parse_KeyedOld[]  = { KEYED_ROWS(0, 0, 0, 0, 0, TOK_KEY, 0) };
// With no key flag on any row, this table covers the answers given for a struct that has no key at
// all.
ParseTable parse_Unkeyed[]   = { KEYED_ROWS(0, 0, 0, 0, 0, 0, 0) };
// clang-format on

void registerKeyed()
{
	// Each test that uses these tables calls this function, so a test also works when run alone.
	// The flag makes the later calls do nothing, which keeps the tables from being registered
	// twice in one run.
	static bool done;
	if (done)
		return;
	done = true;
	struct { ParseTable *tpi; const char *name; } tables[] = {
		{parse_KeyedU8, "KeyedU8"}, {parse_KeyedI16, "KeyedI16"}, {parse_KeyedId, "KeyedId"},
		{parse_KeyedBig, "KeyedBig"}, {parse_KeyedBuf, "KeyedBuf"}, {parse_KeyedName, "KeyedName"},
		{parse_KeyedRef, "KeyedRef"}, {parse_KeyedOld, "KeyedOld"}, {parse_Unkeyed, "Unkeyed"},
	};
	for (auto &t : tables)
		ParserSetTableInfo(t.tpi, sizeof(Keyed), t.name, NULL, __FILE__);
	ParserGetTableInfoInternal(parse_KeyedOld)->indexCompareType = 0;
}

std::string keyString(ParseTable *tpi, const Keyed *k, bool escaped, bool enums, bool *ok)
{
	char *out = NULL;
	// The buffer starts with a marker to show that the key text is appended and not written over.
	// When there is no key the result is the marker alone, and the buffer is never null when it is
	// copied into the string.
	estrCopy2(&out, "<");
	*ok = ParserGetKeyString(tpi, k, &out, escaped, enums);
	std::string s = out;
	estrDestroy(&out);
	return s;
}

} // namespace

TEST(KeyText, KeyStringOfEveryKeyKind)
{
	registerKeyed();
	Keyed k = {};
	k.u8 = 255;
	k.i16 = -5;
	k.id = 1;
	k.big = -9000000000LL;
	strcpy(k.buf, "Inside");
	k.name = "tab\there";
	ASSERT_TRUE(TokenStoreSetRef(parse_KeyedRef, 6, &k, 0, "Sword", NULL, NULL));
	// The copies share k's reference field, so the reference is cleared once, through k. The
	// all-zero record separates the key kinds: an id of 0 is a valid key and gives "0", while an
	// empty buffer, a null name and an unset reference give no key.
	Keyed seven = k, plain = k, empty = {};
	seven.id = 9;
	plain.id = 4;

	// clang-format off
	struct { ParseTable *tpi; const Keyed *k; bool escaped, enums; const char *want; bool ok; } cases[] = {
		{ parse_KeyedU8,   &k,     false, false, "<255",          true },
		{ parse_KeyedI16,  &k,     false, false, "<-5",           true },
		{ parse_KeyedId,   &k,     false, true,  "<Red",          true },
		{ parse_KeyedId,   &k,     false, false, "<1",            true },
		{ parse_KeyedId,   &seven, false, true,  "<Seven",        true },
		{ parse_KeyedId,   &plain, false, true,  "<4",            true }, // no name for 4
		{ parse_KeyedId,   &empty, false, false, "<0",            true },
		{ parse_KeyedBig,  &k,     false, false, "<-9000000000",  true },
		{ parse_KeyedBuf,  &k,     false, false, "<Inside",       true },
		{ parse_KeyedName, &k,     true,  false, "<tab\\there",   true },
		{ parse_KeyedRef,  &k,     false, false, "<Sword",        true },
		{ parse_KeyedBuf,  &empty, false, false, "<",             false },
		{ parse_KeyedName, &empty, true,  false, "<",             false },
		{ parse_KeyedRef,  &empty, false, false, "<",             false },
		{ parse_KeyedOld,  &k,     true,  false, "<tab\\there",   true },
		{ parse_KeyedOld,  &empty, true,  false, "<",             false },
		{ parse_KeyedOld,  &empty, false, false, "<",             false },
		{ parse_Unkeyed,   &k,     false, false, "<",             false },
	};
	// clang-format on
	for (auto &c : cases) {
		bool ok;
		// The call must come before the check of ok, because ok has no value until keyString has
		// stored the result in it.
		EXPECT_EQ(keyString(c.tpi, c.k, c.escaped, c.enums, &ok), c.want) << ParserGetTableName(c.tpi);
		EXPECT_EQ(ok, c.ok) << ParserGetTableName(c.tpi);
	}
	TokenStoreClearRef(parse_KeyedRef, 6, &k, 0, NULL);
}

TEST(KeyText, UnescapedKeysNeedingEscapesAreReportedInDevelopmentMode)
{
	registerKeyed();
	if (!isDevelopmentMode())
		GTEST_SKIP() << "reported in development mode only";
	Keyed k = {};
	struct { const char *name; bool reported; } cases[] = {
		{"quo\"te", true}, {"back\\slash", true}, {"line\nfeed", true}, {"tab\tand 'single'", false},
	};
	for (auto &c : cases) {
		k.name = c.name;
		// Both ways of writing the key must return the same text and give the same kind of report,
		// apart from the "(old school) " prefix that one of them puts in front.
		for (ParseTable *tpi : {parse_KeyedName, parse_KeyedOld}) {
			// A new recorder for each round starts the count at zero, so a report from an earlier
			// name can't satisfy or spoil this one.
			HkAssertRecorder rec;
			bool ok;
			EXPECT_EQ(keyString(tpi, &k, false, false, &ok), std::string("<") + c.name); // used as it is
			EXPECT_TRUE(ok);
			ASSERT_EQ(rec.count(), c.reported ? 1 : 0) << c.name;
			if (c.reported) {
				std::string want = std::string(tpi == parse_KeyedOld ? "(old school) " : "") + "Found " + c.name +
					", key for " + ParserGetTableName(tpi) + ". It contains characters that would need to be escaped.";
				// Only the beginning of the message is compared, up to the length of the expected
				// text, so anything that follows it is left open.
				EXPECT_EQ(std::string(rec.last().msg).substr(0, want.size()), want);
			}
		}
	}
	// The escaped object-path writer reports with its own text and escapes.
	k.name = "quo\"te";
	HkAssertRecorder rec;
	bool ok;
	// In this form the double quote becomes a backslash and the letter q, so the written key
	// contains no quote character.
	EXPECT_EQ(keyString(parse_KeyedOld, &k, true, false, &ok), "<quo\\qte");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Escaping quo\"te to act as a key for KeyedOld. It contains characters that would need to be escaped.");
}

TEST(KeyText, StructKeyTextForMessages)
{
	registerKeyed();
	Keyed k = {};
	k.id = 42;
	k.name = "first";
	EXPECT_STREQ(ParserGetStructKeyText(parse_Unkeyed, &k), "unknown");
	EXPECT_STREQ(ParserGetStructKeyText(parse_KeyedId, &k), "42");
	// This call also prepares the next step: the result stays in a buffer that later calls reuse,
	// which is why the empty key afterwards still shows "first". Callers have to use or copy the
	// text before asking for another.
	EXPECT_STREQ(ParserGetStructKeyText(parse_KeyedName, &k), "first");
	// An empty key leaves the buffer as it was.
	Keyed empty = {};
	EXPECT_STREQ(ParserGetStructKeyText(parse_KeyedName, &empty), "first");
	// At most 255 characters.
	std::string longName(300, 'x');
	// k only borrows the characters, so longName has to stay alive and unchanged until the key has
	// been read. Its 300 characters are cut to 255.
	k.name = longName.c_str();
	EXPECT_EQ(strlen(ParserGetStructKeyText(parse_KeyedName, &k)), 255u);
}

// The text is first looked up among the column's names, without regard to case, and otherwise read
// as a number. "Seven" therefore searches for 9 and sorts after the key 1, while "7" is read as
// digits and sorts before 9.
TEST(KeyText, IntegerKeysSearchedByTextTryEnumNamesFirst)
{
	registerKeyed();
	Keyed red = {}, nine = {}, big = {};
	red.id = 1;
	nine.id = 9;
	// This value needs more than 32 bits, so its neighbours ending in 0 and 1 are told apart only
	// if the text is converted at full width.
	big.big = 5000000000LL;
	int id = 2, bigColumn = 3;
	// clang-format off
	struct { ParseTable *tpi; int column; const char *text; const Keyed *k; int want; } cases[] = {
		{ parse_KeyedId,  id,        "Red",        &red,  0 },
		{ parse_KeyedId,  id,        "red",        &red,  0 },
		{ parse_KeyedId,  id,        "1",          &red,  0 },
		{ parse_KeyedId,  id,        "Seven",      &nine, 0 },
		{ parse_KeyedId,  id,        "7",          &nine, -1 },
		{ parse_KeyedId,  id,        "Seven",      &red,  1 },
		{ parse_KeyedId,  id,        "-3",         &red,  -1 },
		{ parse_KeyedId,  id,        NULL,         &red,  -1 },
		{ parse_KeyedId,  id,        "Blue",       &red,  -1 }, // no name, no digits: 0
		{ parse_KeyedBig, bigColumn, "5000000000", &big,  0 },
		{ parse_KeyedBig, bigColumn, "5000000001", &big,  1 },
		{ parse_KeyedBig, bigColumn, "-1",         &big,  -1 },
	};
	// clang-format on
	for (auto &c : cases) {
		// The comparator sees only addresses of keys and elements, so the context has to name the
		// table and the column, and both must match the ones used to pick the function.
		ParserCompareContext ctx = {c.tpi, c.column};
		ParserCompareFieldFunction f = ParserGetKeyCompareFunction(c.tpi, c.column);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(sign(f(&ctx, &c.text, &c.k)), c.want) << (c.text ? c.text : "(null)");
	}
}

TEST(KeyText, IllegalTableReports)
{
	registerKeyed();
	HkAssertRecorder rec;
	// A table is illegal for text only while it has a message, so this first call must stay
	// silent. The count is checked before a message is set.
	ParserReportIllegalTextTable(parse_KeyedU8, "child", parse_KeyedI16); // no reason recorded
	EXPECT_EQ(rec.count(), 0);
	ParserSetTableIllegalTextMessage(parse_KeyedI16, "has a raw pointer");
	ParserReportIllegalTextTable(parse_KeyedU8, "child", parse_KeyedI16);
	ParserReportIllegalTextTable(NULL, NULL, parse_KeyedI16);
	// Setting the message to null removes it again, so the shared table is left as the other tests
	// expect it.
	ParserSetTableIllegalTextMessage(parse_KeyedI16, NULL);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Illegal tpi \"KeyedI16\" (field \"child\" in parent tpi \"KeyedU8\") for text writing. "
								"Error String \"has a raw pointer\"");
	EXPECT_STREQ(rec.at(1).msg, "Illegal tpi \"KeyedI16\" for text writing. Error string: \"has a raw pointer\"");

	EXPECT_STREQ(ParserGetTableNameOrNull(parse_KeyedU8), "KeyedU8");
	EXPECT_EQ(ParserGetTableNameOrNull(NULL), nullptr);
	// This table is never registered, so its name is reported as null. That is the same answer as
	// for a null table.
	static ParseTable unknown[] = {{"x", TOK_INT_X, 0, 0, NULL, 0, NULL}, {"", 0, 0, 0, NULL, 0, NULL}};
	EXPECT_EQ(ParserGetTableNameOrNull(unknown), nullptr);
}

extern int giCurAutoRunStep;

TEST(LoadRecords, EveryLoadCallIsAppended)
{
	registerKeyed();
	// The step is a global of the whole process. It is set before the list is first asked for, and
	// it keeps this value after the test.
	giCurAutoRunStep = 7;
	ParserLoadFilesOccurrenceList *list = ParserGetLoadFilesOccurrences();
	// The list grows for as long as the process runs and may already hold entries, so the test
	// works from the size found here and not from zero.
	int before = eaSize(&list->Occurrences);
	ParserRecordLoadFilesOccurrence("defs/items", "*.item", parse_KeyedId);
	ParserRecordLoadFilesOccurrence(NULL, "*.x", NULL);
	ASSERT_EQ(eaSize(&list->Occurrences), before + 2);
	// Reading these two entries relies on the ASSERT above: with fewer entries the indexes would
	// lie past the end of the array.
	ParserLoadFilesOccurrence *first = list->Occurrences[before], *second = list->Occurrences[before + 1];
	EXPECT_STREQ(first->Dirs, "defs/items");
	EXPECT_STREQ(first->Mask, "*.item");
	// The record holds the name the table was registered under and not the name of its C++
	// variable. A null table, like null directories, stays null in the record.
	EXPECT_STREQ(first->ParseTableName, "KeyedId");
	EXPECT_EQ(first->WasResourceLoader, 0);
	EXPECT_EQ(second->Dirs, nullptr);
	EXPECT_STREQ(second->Mask, "*.x");
	EXPECT_EQ(second->ParseTableName, nullptr);
	// Both tables are registered, named after their structs.
	EXPECT_EQ(ParserFindTableByName("ParserLoadFilesOccurrence"), parse_ParserLoadFilesOccurrence);
	EXPECT_EQ(ParserFindTableByName("ParserLoadFilesOccurrenceList"), parse_ParserLoadFilesOccurrenceList);
	EXPECT_STREQ(ParserGetTableHeaderFile(parse_ParserLoadFilesOccurrence), "textparserUtils");
}
