// Indexed arrays and struct arrays: shared templates, key order and every
// find form over registered tables, push-if-possible, struct copies, sizes,
// merges, column sorts, random keys and struct keys.
#include <algorithm>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "estring.h"

namespace {

struct EArrayTest : testing::Test
{
	void SetUp() override { Earray_InitSystem(); }
};

} // namespace

#include "parsetable.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparserkeycompare.h"

namespace {

struct IdxRec {
	uint8_t u8;
	int id;
	const char *name;
};

// clang-format off
StaticDefine gIdxColors[] = {
	{ DEFINE_INT, 0 },
	{ "Seven", 9 },
	{ "Red", 1 },
	{ DEFINE_END, 0 },
};
ParseTable parse_IdxByU8[] = {
	{ "IdxByU8", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "u8",   TOK_U8_X | TOK_KEY, offsetof(IdxRec, u8), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(IdxRec, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_IdxByInt[] = {
	{ "IdxByInt", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(IdxRec, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(IdxRec, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_IdxByEnum[] = {
	{ "IdxByEnum", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X | TOK_KEY, offsetof(IdxRec, id), 0, gIdxColors, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_IdxByName[] = {
	{ "IdxByName", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(IdxRec), 0, NULL, 0, NULL },
	{ "id",   TOK_INT_X, offsetof(IdxRec, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(IdxRec, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerIdxTables()
{
	static bool done;
	if (done)
		return;
	done = true;
	ParserSetTableInfo(parse_IdxByU8, sizeof(IdxRec), "IdxByU8", NULL, __FILE__);
	ParserSetTableInfo(parse_IdxByInt, sizeof(IdxRec), "IdxByInt", NULL, __FILE__);
	ParserSetTableInfo(parse_IdxByEnum, sizeof(IdxRec), "IdxByEnum", NULL, __FILE__);
	ParserSetTableInfo(parse_IdxByName, sizeof(IdxRec), "IdxByName", NULL, __FILE__);
}

} // namespace

TEST_F(EArrayTest, IndexedTemplatesAreSharedAndNeverWritten)
{
	registerIdxTables();
	IdxRec **a = NULL, **b = NULL;
	EXPECT_EQ(eaIndexedEnable(&a, parse_IdxByInt), 0);
	EXPECT_EQ(eaIndexedEnable(&b, parse_IdxByInt), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_TRUE(eaIsIndexedTemplate(&a));
	EXPECT_EQ(eaSize(&a), 0);
	EXPECT_EQ(eaIndexedGetTable(&a), parse_IdxByInt);

	IdxRec r1 = {0, 5, "five"};
	EXPECT_EQ(eaPush(&a, &r1), 1);
	EXPECT_NE(a, b);
	EXPECT_FALSE(eaIsIndexedTemplate(&a));
	EXPECT_EQ(eaIndexedGetTable(&a), parse_IdxByInt);
	EXPECT_EQ(eaSize(&a), 1);
	EXPECT_EQ(eaSize(&b), 0);
	EXPECT_TRUE(eaIsIndexedTemplate(&b));

	// Growing a template in place would write into the shared block.
	IdxRec **c = NULL;
	eaIndexedEnable(&c, parse_IdxByInt);
	eaSetSize(&c, 1);
	EXPECT_NE(c, b);
	EXPECT_EQ(eaSize(&b), 0);
	EXPECT_EQ(eaIndexedGetTable(&c), parse_IdxByInt);
	eaDestroy(&c);

	// Destroying a template only empties the variable; the next enable
	// finds the same one.
	IdxRec **kept = b;
	eaDestroy(&b);
	EXPECT_EQ(b, nullptr);
	eaIndexedEnable(&b, parse_IdxByInt);
	EXPECT_EQ(b, kept);
	// Disabling detaches.
	EXPECT_EQ(eaIndexedDisable(&b), 1);
	EXPECT_NE(b, kept);
	EXPECT_EQ(eaIndexedGetTable(&b), nullptr);
	eaDestroy(&b);
	eaDestroy(&a);

	// Unregistering frees the template; the next enable makes a new one.
	IdxRec **d = NULL;
	eaIndexedEnable(&d, parse_IdxByName);
	EXPECT_TRUE(eaIsIndexedTemplate(&d));
	eaIndexedTemplateRemove(parse_IdxByName);
	d = NULL;
	eaIndexedEnable(&d, parse_IdxByName);
	EXPECT_TRUE(eaIsIndexedTemplate(&d));
}

TEST_F(EArrayTest, IndexedAddKeepsKeyOrderAndFindsByEveryKeyForm)
{
	registerIdxTables();
	IdxRec recs[] = {{255, 7, "abc"}, {3, -2, "Zed"}, {40, 100, "\xe9t\xe9"}, {0, 9, "b"}};
	IdxRec dup = {3, 7, "ABC"};
	struct {
		ParseTable *tpi;
		int dupAdded;
	} tables[] = {{parse_IdxByU8, 0}, {parse_IdxByInt, 0}, {parse_IdxByName, 0}};
	for (auto &t : tables) {
		IdxRec **a = NULL;
		eaIndexedEnable(&a, t.tpi);
		for (IdxRec &r : recs)
			EXPECT_EQ(eaIndexedAdd(&a, &r), 1);
		EXPECT_EQ(eaIndexedAdd(&a, &dup), t.dupAdded) << t.tpi[0].name; // an equal key is present
		EXPECT_EQ(eaSize(&a), 4);
		for (int i = 1; i < eaSize(&a); i++) {
			IdxRec *x = a[i - 1], *y = a[i];
			if (t.tpi == parse_IdxByU8)
				EXPECT_LT(x->u8, y->u8);
			else if (t.tpi == parse_IdxByInt)
				EXPECT_LT(x->id, y->id);
			else
				EXPECT_LT(ParserCompareKeyTexts(x->name, y->name), 0);
		}
		for (IdxRec &r : recs)
			EXPECT_EQ(eaIndexedFindByStruct(&a, &r), eaFind(&a, &r));
		eaDestroy(&a);
	}

	IdxRec **u = NULL, **n = NULL, **e = NULL, **s = NULL;
	eaIndexedEnable(&u, parse_IdxByU8);
	eaIndexedEnable(&n, parse_IdxByInt);
	eaIndexedEnable(&s, parse_IdxByName);
	for (IdxRec &r : recs) {
		eaPush(&u, &r);
		eaPush(&n, &r);
		eaPush(&s, &r);
	}
	IdxRec red = {0, 1, NULL}, nine = {0, 9, NULL}, seven = {0, 7, NULL};
	eaIndexedEnable(&e, parse_IdxByEnum);
	eaPush(&e, &red);
	eaPush(&e, &nine);
	eaPush(&e, &seven);

	// clang-format off
	struct { IdxRec ***h; bool byInt; int64_t i; const char *text; IdxRec *want; } finds[] = {
		{ &u, true, -1, NULL, &recs[0] },   // the low byte of -1
		{ &u, true, 255, NULL, &recs[0] },
		{ &u, true, 511, NULL, NULL },
		{ &u, false, 0, "40", &recs[2] },
		{ &n, true, -2, NULL, &recs[1] },
		{ &n, true, 0xFFFFFFFELL, NULL, &recs[1] }, // read back as a signed 32-bit value
		{ &n, false, 0, "7", &recs[0] },
		{ &n, false, 0, "x", NULL },
		{ &e, false, 0, "Seven", &nine },   // the enum name before the digits
		{ &e, false, 0, "red", &red },
		{ &e, false, 0, "7", &seven },
		{ &s, false, 0, "ABC", &recs[0] },
		{ &s, false, 0, "zED", &recs[1] },
		{ &s, false, 0, "\xc9T\xe9", NULL }, // only A-Z fold
		{ &s, false, 0, "ab", NULL },
		{ &s, false, 0, NULL, NULL },
	};
	// clang-format on
	for (auto &f : finds) {
		IdxRec *got = f.byInt ? eaIndexedGetUsingInt(f.h, f.i) : eaIndexedGetUsingString(f.h, f.text);
		EXPECT_EQ(got, f.want) << (f.byInt ? "int " : "text ") << f.i << " " << (f.text ? f.text : "(null)");
	}
	EXPECT_EQ(eaIndexedRemoveUsingString(&s, "B"), &recs[3]);
	EXPECT_EQ(eaSize(&s), 3);
	EXPECT_EQ(eaIndexedRemoveUsingString(&s, "B"), nullptr);
	EXPECT_EQ(eaIndexedRemoveUsingInt(&n, 100), &recs[2]);
	EXPECT_EQ(eaIndexedFindUsingInt(&n, 100), -1);
	for (IdxRec ***h : {&u, &n, &e, &s})
		eaDestroy(h);

	IdxRec **empty = NULL;
	EXPECT_EQ(eaIndexedFindUsingInt(&empty, 1), -1);
	eaIndexedEnable(&empty, parse_IdxByInt);
	EXPECT_EQ(eaIndexedFindUsingString(&empty, "1"), -1);
}

TEST_F(EArrayTest, IndexedEnableSortsAndRefusesWhatCannotBeIndexed)
{
	registerIdxTables();
	IdxRec r[] = {{0, 30, NULL}, {0, 10, NULL}, {0, 20, NULL}};
	IdxRec **a = NULL;
	for (IdxRec &x : r)
		eaPush(&a, &x);
	EXPECT_EQ(eaIndexedEnable(&a, parse_IdxByInt), 1);
	ASSERT_EQ(eaSize(&a), 3);
	EXPECT_EQ(a[0], &r[1]);
	EXPECT_EQ(a[2], &r[0]);

	HkAssertRecorder rec;
	eaIndexedSetTable(&a, parse_IdxByU8);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pOldTable == tpi");
	EXPECT_STREQ(rec.last().msg, "Changing indexed EArray to another type is invalid (disable indexed first)");
	EXPECT_EQ(eaIndexedGetTable(&a), parse_IdxByInt);
	eaIndexedDisable(&a);

	static ParseTable noKey[] = {
		{"NoKey", TOK_IGNORE, sizeof(IdxRec), 0, NULL, 0, NULL},
		{"id", TOK_INT_X, offsetof(IdxRec, id), 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	rec.clear();
	eaIndexedSetTable(&a, noKey);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "Invalidly attempted to enable indexing on array");
	EXPECT_EQ(eaIndexedGetTable(&a), nullptr);

	rec.clear();
	EXPECT_EQ(eaIndexedFindUsingInt(&a, 10), -1);
	EXPECT_EQ(eaIndexedAdd(&a, &r[0]), 0);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.at(0).msg, "eaIndexedFind must be called on an Indexed earray");
	EXPECT_STREQ(rec.at(1).msg, "eaIndexedAdd must be called on an Indexed earray");
	eaDestroy(&a);
}

TEST_F(EArrayTest, IndexedPushIfPossibleChecksTheElementsKey)
{
	registerIdxTables();
	IdxRec abc = {0, 7, "abc"}, other = {0, 8, "other"};
	IdxRec **s = NULL, **n = NULL;
	eaIndexedEnable(&s, parse_IdxByName);
	eaIndexedEnable(&n, parse_IdxByInt);
	EXPECT_TRUE(eaIndexedPushUsingStringIfPossible(&s, "ABC", &abc));
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, "abc", &abc)); // present
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, "", &other));
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, NULL, &other));
	EXPECT_TRUE(eaIndexedPushUsingIntIfPossible(&n, 7, &abc));
	EXPECT_FALSE(eaIndexedPushUsingIntIfPossible(&n, 0, &other));
	EXPECT_FALSE(eaIndexedPushUsingIntIfPossible(&n, 7, &other));

	HkAssertRecorder rec;
	EXPECT_FALSE(eaIndexedPushUsingStringIfPossible(&s, "nope", &other));
	EXPECT_FALSE(eaIndexedPushUsingIntIfPossible(&n, 9, &other));
	EXPECT_EQ(eaSize(&s), 1);
	EXPECT_EQ(eaSize(&n), 1);
	ASSERT_EQ(rec.count(), 2);
	const char *stringText = devassertIsAssert() ? "eaIndexedPushUsingStringIfPossible called with non-matching keys other and nope for TPI IdxByName"
		: "devassert: stricmp(pObjKey, key) == 0;eaIndexedPushUsingStringIfPossible called with non-matching keys other and nope for TPI IdxByName";
	const char *intText = devassertIsAssert() ? "eaIndexedPushUsingIntIfPossible called with non-matching keys 8 and 9 for TPI IdxByInt"
		: "devassert: iObjKey == key;eaIndexedPushUsingIntIfPossible called with non-matching keys 8 and 9 for TPI IdxByInt";
	EXPECT_STREQ(rec.at(0).text, stringText);
	EXPECT_STREQ(rec.at(1).text, intText);
	if (devassertIsAssert()) {
		EXPECT_STREQ(rec.at(0).expr, "utils_stricmp(pObjKey, key) == 0");
		EXPECT_STREQ(rec.at(1).expr, "iObjKey == key");
	}
	eaDestroy(&s);
	eaDestroy(&n);
}

// ---------------------------------------------------------------------------
// Struct arrays through the struct parser

#include "textparser.h"
#include "tokenstore.h"

extern int giCurAutoRunStep;

namespace {

struct SRec {
	int id;
	char *name;
	float weight;
};

int gSRecDeInits;
int srecFixup(void *structptr, int eventType, void *extra)
{
	(void)structptr, (void)extra;
	if (eventType == 6)
		gSRecDeInits++;
	return 1;
}

// clang-format off
ParseTable parse_SRec[] = {
	{ "SRec",   TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SRec), (intptr_t)srecFixup, NULL, 0, NULL },
	{ "id",     TOK_INT_X | TOK_KEY, offsetof(SRec, id), 0, NULL, 0, NULL },
	{ "name",   TOK_STRING_X | TOK_INDIRECT, offsetof(SRec, name), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(SRec, weight), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_SRecOther[] = {
	{ "SRecOther", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SRec), 0, NULL, 0, NULL },
	{ "id",        TOK_INT_X | TOK_KEY, offsetof(SRec, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct StructArrayTest : EArrayTest {
	void SetUp() override
	{
		EArrayTest::SetUp();
		giCurAutoRunStep = 7;
		static bool registered;
		if (!registered) {
			registered = true;
			ParserSetTableInfo(parse_SRec, sizeof(SRec), "SRec", srecFixup, __FILE__);
			ParserSetTableInfo(parse_SRecOther, sizeof(SRec), "SRecOther", NULL, __FILE__);
		}
		gSRecDeInits = 0;
	}
};

SRec *mk(int id, const char *name)
{
	SRec *s = (SRec *)StructCreate(parse_SRec);
	s->id = id;
	if (name)
		TokenStoreSetString(parse_SRec, 2, s, 0, name, NULL, NULL, NULL, NULL);
	return s;
}

std::string ids(SRec **a)
{
	std::string out;
	for (int i = 0; i < eaSize(&a); i++) {
		out += i ? " " : "";
		out += a[i] ? std::to_string(a[i]->id) + (a[i]->name ? a[i]->name : "") : "null";
	}
	return out;
}

std::vector<int> gMergedAt;
void onMerged(SRec ***handle, int index, void *user)
{
	(void)handle;
	EXPECT_EQ(user, (void *)&gMergedAt);
	gMergedAt.push_back(index);
}

} // namespace

TEST_F(StructArrayTest, CopyStructsReusesDestinationStructsAndDropsTheRest)
{
	SRec **src = NULL, **dst = NULL;
	eaPush(&src, mk(1, "a"));
	eaPush(&src, mk(2, "b"));
	eaPush(&dst, mk(7, "x"));
	eaPush(&dst, mk(8, "y"));
	eaPush(&dst, mk(9, "z"));
	SRec *first = dst[0], *second = dst[1];
	eaCopyStructs(&src, &dst, parse_SRec);
	EXPECT_EQ(ids(dst), "1a 2b");
	EXPECT_EQ(dst[0], first); // copied into the existing structs
	EXPECT_EQ(dst[1], second);
	EXPECT_NE(dst[0]->name, src[0]->name); // a deep copy
	EXPECT_EQ(gSRecDeInits, 1);           // the third one

	// Null source elements null the destination's; new slots are allocated.
	eaPush(&src, mk(3, "c"));
	StructDestroy(parse_SRec, src[0]);
	eaSet(&src, NULL, 0);
	eaCopyStructs(&src, &dst, parse_SRec);
	EXPECT_EQ(ids(dst), "null 2b 3c");
	EXPECT_EQ(gSRecDeInits, 3);

	// An empty source leaves a null destination alone and empties another.
	SRec **empty = NULL, **none = NULL;
	eaCopyStructs(&empty, &none, parse_SRec);
	EXPECT_EQ(none, nullptr);
	eaCopyStructs(&empty, &dst, parse_SRec);
	EXPECT_EQ(eaSize(&dst), 0);
	EXPECT_EQ(gSRecDeInits, 5);
	eaDestroyStruct(&src, parse_SRec);
	eaDestroyStruct(&dst, parse_SRec);
	EXPECT_EQ(gSRecDeInits, 7);
	EXPECT_EQ(src, nullptr);
}

TEST_F(StructArrayTest, AppendCopiesClearDestroyAndSetSize)
{
	SRec **src = NULL, **dst = NULL;
	eaPush(&src, mk(1, "a"));
	eaPush(&src, NULL);
	eaPush(&src, mk(2, "b"));
	eaPush(&dst, mk(9, "x"));
	eaAppendStructCopies(&dst, &src, parse_SRec);
	EXPECT_EQ(ids(dst), "9x 1a null 2b");
	EXPECT_NE(dst[1], src[0]);
	EXPECT_EQ(ids(src), "1a null 2b");

	eaClearStruct(&dst, parse_SRec);
	EXPECT_EQ(eaSize(&dst), 0);
	EXPECT_NE(dst, nullptr);
	EXPECT_EQ(gSRecDeInits, 3); // the null slot destroys nothing

	struct { int n; int size; int deInits; } steps[] = {{3, 3, 0}, {5, 5, 0}, {2, 2, 3}, {-1, 0, 2}, {0, 0, 0}};
	for (auto &s : steps) {
		gSRecDeInits = 0;
		eaSetSizeStruct(&dst, parse_SRec, s.n);
		EXPECT_EQ(eaSize(&dst), s.size) << s.n;
		EXPECT_EQ(gSRecDeInits, s.deInits) << s.n;
		for (int i = 0; i < eaSize(&dst); i++)
			EXPECT_NE(dst[i], nullptr);
	}

	SRec **indexed = NULL;
	eaIndexedEnable(&indexed, parse_SRec);
	HkAssertRecorder rec;
	eaSetSizeStruct(&indexed, parse_SRec, 2);
	EXPECT_EQ(eaSize(&indexed), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!eaIndexedGetTable_inline(handle)");
	EXPECT_STREQ(rec.last().msg, "eaSetSizeStruct not supported for indexed arrays");
	eaDestroyStruct(&src, parse_SRec);
	eaDestroyStruct(&dst, parse_SRec);
}

TEST_F(StructArrayTest, GetStructGrowsAndEndsOnARepeatedDefaultKey)
{
	SRec **plain = NULL;
	SRec *third = eaGetStruct(&plain, parse_SRec, 2);
	EXPECT_EQ(eaSize(&plain), 3);
	EXPECT_EQ(third, plain[2]);
	EXPECT_EQ(eaGetStruct(&plain, parse_SRec, 0), plain[0]);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(eaGetStruct(&plain, parse_SRec, -4), plain[0]);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "index >= 0");
	}
	EXPECT_EQ(eaSize(&plain), 3);

	// Every new struct has key 0: the second is refused, destroyed, and the
	// element holding key 0 is the answer.
	SRec **indexed = NULL;
	eaIndexedEnable(&indexed, parse_SRec);
	eaPush(&indexed, mk(5, "five"));
	gSRecDeInits = 0;
	SRec *got = eaGetStruct(&indexed, parse_SRec, 4);
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->id, 0);
	EXPECT_EQ(ids(indexed), "0 5five");
	EXPECT_EQ(gSRecDeInits, 1);
	EXPECT_EQ(eaGetStruct(&indexed, parse_SRec, 1), indexed[1]);
	eaDestroyStruct(&plain, parse_SRec);
	eaDestroyStruct(&indexed, parse_SRec);
}

TEST_F(StructArrayTest, IndexedMergeReplacesEqualKeysAndInsertsTheRest)
{
	SRec **dst = NULL, **src = NULL;
	eaIndexedEnable(&dst, parse_SRec);
	eaIndexedEnable(&src, parse_SRec);
	for (auto [id, name] : {std::pair{1, "a"}, {2, "b"}, {3, "c"}})
		eaPush(&dst, mk(id, name));
	SRec *b2 = mk(2, "B"), *d = mk(4, "d");
	eaPush(&src, d);
	eaPush(&src, b2);
	gMergedAt.clear();
	EXPECT_EQ(eaIndexedMerge(&dst, &src, onMerged, &gMergedAt), 4);
	EXPECT_EQ(ids(dst), "1a 2B 3c 4d");
	EXPECT_EQ(dst[1], b2);
	EXPECT_EQ(gMergedAt, (std::vector<int>{1, 3}));
	EXPECT_EQ(eaSize(&src), 0);
	EXPECT_EQ(gSRecDeInits, 1); // the old b

	// Into an empty destination, without a callback; a source before every
	// element.
	SRec **empty = NULL;
	eaIndexedEnable(&empty, parse_SRec);
	eaPush(&src, mk(0, "z"));
	EXPECT_EQ(eaIndexedMerge(&dst, &src, NULL, NULL), 5);
	EXPECT_EQ(ids(dst), "0z 1a 2B 3c 4d");
	eaPush(&src, mk(6, "f"));
	EXPECT_EQ(eaIndexedMerge(&empty, &src, NULL, NULL), 1);

	// Different tables or an unindexed array: nothing.
	SRec **other = NULL, **unindexed = NULL;
	eaIndexedEnable(&other, parse_SRecOther);
	eaPush(&unindexed, mk(8, "h"));
	EXPECT_EQ(eaIndexedMerge(&dst, &other, NULL, NULL), 0);
	EXPECT_EQ(eaIndexedMerge(&dst, &unindexed, NULL, NULL), 0);
	EXPECT_EQ(eaSize(&unindexed), 1);
	eaDestroyStruct(&dst, parse_SRec);
	eaDestroyStruct(&empty, parse_SRec);
	eaDestroyStruct(&unindexed, parse_SRec);
	eaDestroy(&src);
	eaDestroy(&other);
}

TEST_F(StructArrayTest, SortByColumnIsStable)
{
	SRec **a = NULL;
	const char *names[] = {"b", "A", "c", "a", "B", "a"};
	for (int i = 0; i < 6; i++)
		eaPush(&a, mk(i, names[i]));
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 2), 1);
	EXPECT_EQ(ids(a), "1A 3a 5a 0b 4B 2c"); // equal names keep their order
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 1), 1);
	EXPECT_EQ(ids(a), "0b 1A 2c 3a 4B 5a");
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 3), 0); // no comparator for F32
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, 5), 0);
	EXPECT_EQ(eaSortByColumn(&a, parse_SRec, -1), 0);
	EXPECT_EQ(eaSortByColumn(&a, NULL, 1), 0);
	eaDestroyStruct(&a, parse_SRec);
}

// ---------------------------------------------------------------------------
// Bounded random run: random key texts and integers through the finds and
// the push-if-possible call give only the stated results.

#include <deque>

#include "stringutil.h"

namespace {

struct Lcg {
	uint32_t x;
	uint32_t next() { return x = x * 1664525u + 1013904223u; }
	int below(int n) { return (int)((next() >> 8) % (uint32_t)n); }
};

std::string randomKeyText(Lcg &r)
{
	static const char *words[] = {"Seven", "Red", "seven", "abc", "ABC", "-", "+", "0", "007", "4294967295",
		"-2147483648", "9223372036854775807", "99999999999999999999", " 12", "12 ", "0x10"};
	static const char bytes[] = "aAbBzZ09-_ .\x80\xe9\xff\"\\\n";
	if (r.below(3) == 0)
		return words[r.below((int)(sizeof(words) / sizeof(words[0])))];
	std::string s;
	for (int n = r.below(9); n > 0; n--)
		s += bytes[r.below((int)sizeof(bytes) - 1)];
	return s;
}

int64_t randomKeyInt(Lcg &r)
{
	static const int64_t edges[] = {0, 1, -1, 255, 256, -256, 0x7FFF, 0x8000, 0xFFFF, INT32_MAX, INT32_MIN,
		0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, INT64_MAX, INT64_MIN};
	if (r.below(2) == 0)
		return edges[r.below((int)(sizeof(edges) / sizeof(edges[0])))];
	return (int64_t)(((uint64_t)r.next() << 32) | r.next()) >> r.below(64);
}

// The key an INT column holds for a searched value: high values wrap to
// their low 32 bits.
bool intKeyMatches(int key, int64_t value)
{
	if (value >= 0x80000000LL)
		value = (int32_t)(uint32_t)(value & 0xFFFFFFFF);
	return key == value;
}

} // namespace

TEST_F(EArrayTest, RandomKeysGiveOnlyTheStatedResults)
{
	registerIdxTables();
	Lcg r = {20261227};
	std::deque<std::string> names; // element keys point into it: never moved
	std::vector<IdxRec> recs(4000);
	IdxRec **byInt = NULL, **byName = NULL;
	eaIndexedEnable(&byInt, parse_IdxByInt);
	eaIndexedEnable(&byName, parse_IdxByName);
	for (int i = 0; i < 300; i++) {
		names.push_back(randomKeyText(r));
		recs[i].id = (int)randomKeyInt(r);
		recs[i].name = names.back().c_str();
		eaIndexedAdd(&byInt, &recs[i]);
		eaIndexedAdd(&byName, &recs[i]);
	}
	HkAssertRecorder rec;
	int used = 300, pushed = 0, refusedMismatch = 0;
	for (int step = 0; step < 20000; step++) {
		int64_t value = randomKeyInt(r);
		int at = eaIndexedFindUsingInt(&byInt, value);
		int want = -1;
		for (int i = 0; i < eaSize(&byInt); i++)
			if (intKeyMatches(byInt[i]->id, value))
				want = i;
		ASSERT_EQ(at, want) << value;

		std::string text = randomKeyText(r);
		at = eaIndexedFindUsingString(&byName, text.c_str());
		want = -1;
		for (int i = 0; i < eaSize(&byName); i++)
			if (!ParserCompareKeyTexts(text.c_str(), byName[i]->name))
				want = i;
		ASSERT_EQ(at, want) << text;
		at = eaIndexedFindUsingString(&byInt, text.c_str());
		ASSERT_TRUE(at == -1 || (at >= 0 && at < eaSize(&byInt))) << text;

		if (used < (int)recs.size()) {
			// The element's key is the text, or (one in four) another one.
			names.push_back(r.below(4) ? text : randomKeyText(r));
			IdxRec *e = &recs[used];
			e->name = names.back().c_str();
			bool present = eaIndexedFindUsingString(&byName, text.c_str()) >= 0;
			bool matches = utils_stricmp(e->name, text.c_str()) == 0;
			int before = eaSize(&byName);
			int asserts = rec.count();
			bool ok = eaIndexedPushUsingStringIfPossible(&byName, text.c_str(), e);
			bool stated = !text.empty() && !present && matches &&
				eaIndexedFindByStruct(&byName, e) >= 0; // added only when the key is new
			ASSERT_EQ(ok, !text.empty() && !present && matches) << text;
			ASSERT_EQ(eaSize(&byName), before + (ok ? 1 : 0));
			if (ok) {
				ASSERT_TRUE(stated);
				used++, pushed++;
			}
			if (!text.empty() && !present && !matches) {
				ASSERT_EQ(rec.count(), asserts + 1) << text; // the mismatch report
				refusedMismatch++;
			}
		}
	}
	// Still ordered, no key twice.
	for (int i = 1; i < eaSize(&byName); i++)
		ASSERT_LT(ParserCompareKeyTexts(byName[i - 1]->name, byName[i]->name), 0);
	for (int i = 1; i < eaSize(&byInt); i++)
		ASSERT_LT(byInt[i - 1]->id, byInt[i]->id);
	EXPECT_GT(pushed, 100);
	EXPECT_GT(refusedMismatch, 10);
	eaDestroy(&byInt);
	eaDestroy(&byName);
}

// Keys narrower than 64 bits: every probe value, in and out of the column's
// range, found at exactly the element a scan finds (the search compares in
// the key's own width, so the values beyond the width are the edge).
namespace {

struct NarrowRec {
	uint8_t u8;
	int16_t i16;
	int i32;
};

// clang-format off
ParseTable parse_NarrowByU8[] = {
	{ "NarrowByU8", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NarrowRec), 0, NULL, 0, NULL },
	{ "u8", TOK_U8_X | TOK_KEY, offsetof(NarrowRec, u8), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NarrowByI16[] = {
	{ "NarrowByI16", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NarrowRec), 0, NULL, 0, NULL },
	{ "i16", TOK_INT16_X | TOK_KEY, offsetof(NarrowRec, i16), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NarrowByI32[] = {
	{ "NarrowByI32", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NarrowRec), 0, NULL, 0, NULL },
	{ "i32", TOK_INT_X | TOK_KEY, offsetof(NarrowRec, i32), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

TEST_F(EArrayTest, NarrowKeysAreFoundOnlyAtTheirExactValue)
{
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfo(parse_NarrowByU8, sizeof(NarrowRec), "NarrowByU8", NULL, __FILE__);
		ParserSetTableInfo(parse_NarrowByI16, sizeof(NarrowRec), "NarrowByI16", NULL, __FILE__);
		ParserSetTableInfo(parse_NarrowByI32, sizeof(NarrowRec), "NarrowByI32", NULL, __FILE__);
	}
	// Stored keys: the extremes of each width and a spread between them.
	static const int64_t stored[] = {INT32_MIN, INT32_MIN + 1, -70000, -32768, -32767, -300, -1, 0, 1, 2, 127, 128,
		200, 254, 255, 256, 1000, 32766, 32767, 65535, 70000, INT32_MAX - 1, INT32_MAX};
	static const int64_t probes[] = {INT64_MIN, -0x100000001LL, (int64_t)INT32_MIN - 1, INT32_MIN, -70000, -32769,
		-32768, -301, -300, -256, -255, -2, -1, 0, 1, 3, 127, 128, 199, 255, 256, 257, 32767, 32768, 65535, 65536,
		70000, INT32_MAX, 0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, 0x1FFFF0000LL, INT64_MAX};
	struct Column {
		ParseTable *tpi;
		int64_t lo, hi;
		int64_t (*get)(const NarrowRec *);
		int64_t (*wrap)(int64_t); // the value an integer find looks for
	};
	static const Column columns[] = {
		{parse_NarrowByU8, 0, 255, [](const NarrowRec *e) -> int64_t { return e->u8; },
			[](int64_t v) { return v < 0 ? v & 0xFF : v; }},
		{parse_NarrowByI16, -32768, 32767, [](const NarrowRec *e) -> int64_t { return e->i16; },
			[](int64_t v) { return v >= 0x8000 ? (int64_t)(int16_t)(uint16_t)(v & 0xFFFF) : v; }},
		{parse_NarrowByI32, INT32_MIN, INT32_MAX, [](const NarrowRec *e) -> int64_t { return e->i32; },
			[](int64_t v) { return v >= 0x80000000LL ? (int64_t)(int32_t)(uint32_t)(v & 0xFFFFFFFF) : v; }},
	};
	for (const Column &c : columns) {
		SCOPED_TRACE(c.tpi[0].name);
		std::vector<NarrowRec> recs;
		for (int64_t v : stored)
			if (v >= c.lo && v <= c.hi)
				recs.push_back(NarrowRec{(uint8_t)v, (int16_t)v, (int)v});
		// Sizes 1 to all, so the halving ends on every side of a probe.
		for (size_t n = 1; n <= recs.size(); n++) {
			NarrowRec **arr = NULL;
			eaIndexedEnable(&arr, c.tpi);
			for (size_t i = 0; i < n; i++)
				ASSERT_TRUE(eaIndexedAdd(&arr, &recs[i]));
			for (int i = 1; i < eaSize(&arr); i++)
				ASSERT_LT(c.get(arr[i - 1]), c.get(arr[i]));
			for (int64_t v : probes) {
				std::string text = std::to_string((long long)v);
				int64_t parsed = fast_atoi64(text.c_str());
				int wantInt = -1, wantText = -1;
				for (int i = 0; i < eaSize(&arr); i++) {
					if (c.get(arr[i]) == c.wrap(v))
						wantInt = i;
					if (c.get(arr[i]) == parsed)
						wantText = i;
				}
				EXPECT_EQ(eaIndexedFindUsingInt(&arr, v), wantInt) << n << " " << v;
				EXPECT_EQ(eaIndexedFindUsingString(&arr, text.c_str()), wantText) << n << " " << text;
			}
			eaDestroy(&arr);
		}
	}
}

// Large arrays: every find equals a lower bound over the live keys, before
// and after each kind of change (a find in a large array may start from a
// per-thread side index of its keys; these changes keep or move its stamp).
namespace {

struct WideRec {
	int64_t k;
	int i32;
};

// clang-format off
ParseTable parse_WideByI64[] = {
	{ "WideByI64", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(WideRec), 0, NULL, 0, NULL },
	{ "k", TOK_INT64_X | TOK_KEY, offsetof(WideRec, k), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_WideByI32[] = {
	{ "WideByI32", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(WideRec), 0, NULL, 0, NULL },
	{ "i32", TOK_INT_X | TOK_KEY, offsetof(WideRec, i32), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct WideColumn {
	ParseTable *tpi;
	bool wide;
	int64_t key(const WideRec *e) const { return wide ? e->k : e->i32; }
};

// The find's answer from the live array: the first element not below v, if
// its key is v.
int wideExpected(WideRec *const *arr, const WideColumn &c, int64_t v)
{
	int lo = 0, hi = eaSize(&arr);
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		if (c.key(arr[mid]) < v)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < eaSize(&arr) && c.key(arr[lo]) == v ? lo : -1;
}

// Every key, its neighbours and the extremes, twice over so that the finds
// run both before and after any side index is due.
void expectFindsMatch(WideRec *const *arr, const WideColumn &c, const char *step)
{
	SCOPED_TRACE(step);
	int n = eaSize(&arr);
	std::vector<int64_t> probes = {INT64_MIN, INT64_MIN + 1, (int64_t)INT32_MIN - 1, INT32_MIN, -1, 0, 1, INT32_MAX,
		(int64_t)INT32_MAX + 1, INT64_MAX - 1, INT64_MAX};
	for (int i = 0; i < n; i++) {
		int64_t k = c.key(arr[i]);
		probes.push_back(k);
		if (k > INT64_MIN)
			probes.push_back(k - 1);
		if (k < INT64_MAX)
			probes.push_back(k + 1);
	}
	for (int round = 0; round < 2; round++) {
		int bad = 0;
		for (int64_t v : probes) {
			// Narrow columns look up the value as the key's width reads it.
			int64_t want = c.wide || (v >= INT32_MIN && v <= INT32_MAX) ? v : (int64_t)(int32_t)(uint32_t)v;
			int got = eaIndexedFindUsingInt(&arr, v), exp = c.wide || v >= INT32_MIN ? wideExpected(arr, c, want) : -1;
			if (got != exp && bad++ < 5)
				ADD_FAILURE() << "n " << n << " value " << v << " found " << got << " expected " << exp;
		}
		ASSERT_EQ(bad, 0);
	}
}

} // namespace

void registerWideTables()
{
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfo(parse_WideByI64, sizeof(WideRec), "WideByI64", NULL, __FILE__);
		ParserSetTableInfo(parse_WideByI32, sizeof(WideRec), "WideByI32", NULL, __FILE__);
	}
}

TEST_F(EArrayTest, LargeIndexedFindsMatchTheLiveKeysAfterEveryChange)
{
	registerWideTables();
	static const WideColumn columns[] = {{parse_WideByI64, true}, {parse_WideByI32, false}};
	static const int sizes[] = {0, 1, 2, 17, 1023, 1024, 1025, 4097, 100000};
	for (const WideColumn &c : columns) {
		SCOPED_TRACE(c.tpi[0].name);
		for (int n : sizes) {
			SCOPED_TRACE(n);
			// Distinct keys over the whole width, negatives and extremes among them.
			std::vector<WideRec> recs(n + 8);
			uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t)n;
			for (int i = 0; i < n + 8; i++) {
				x = x * 6364136223846793005ull + 1442695040888963407ull;
				int64_t k = (int64_t)(x ^ (x >> 29));
				if (i == 0)
					k = c.wide ? INT64_MIN : INT32_MIN;
				if (i == 1)
					k = c.wide ? INT64_MAX : INT32_MAX;
				recs[i].k = c.wide ? k : 0;
				recs[i].i32 = c.wide ? 0 : (i < 2 ? (int)k : (int)(k >> 32));
			}
			// Equal keys are rare but possible: only the first of them is kept.
			WideRec **arr = NULL;
			{
				std::vector<WideRec *> order;
				for (int i = 0; i < n; i++)
					order.push_back(&recs[i]);
				std::sort(order.begin(), order.end(), [&](WideRec *a, WideRec *b) { return c.key(a) < c.key(b); });
				for (size_t i = 0; i < order.size(); i++)
					if (!i || c.key(order[i - 1]) != c.key(order[i]))
						eaPush(&arr, order[i]);
			}
			eaIndexedEnable(&arr, c.tpi); // 0 for the empty array: the shared template
			ASSERT_EQ(eaIndexedGetTable(&arr), c.tpi);
			expectFindsMatch(arr, c, "built");
			if (eaSize(&arr) < 3) {
				eaDestroy(&arr);
				continue;
			}

			// A remove then an add: the same count and storage, other keys.
			eaRemove(&arr, eaSize(&arr) / 2);
			expectFindsMatch(arr, c, "removed");
			if (wideExpected(arr, c, c.key(&recs[n])) < 0)
				eaIndexedAdd(&arr, &recs[n]);
			expectFindsMatch(arr, c, "removed then added");

			// Keys rewritten in place, the order kept: every key below the
			// middle moves down by one where there is room.
			for (int i = 1; i < eaSize(&arr) / 2; i++) {
				int64_t k = c.key(arr[i]);
				if (c.key(arr[i - 1]) < k - 1) {
					if (c.wide)
						arr[i]->k = k - 1;
					else
						arr[i]->i32 = (int)(k - 1);
				}
			}
			expectFindsMatch(arr, c, "keys rewritten in place");

			// An element replaced by its neighbour: a duplicate key, found at
			// the first of the two.
			int d = eaSize(&arr) / 3 + 1;
			WideRec *kept = arr[d];
			arr[d] = arr[d - 1];
			expectFindsMatch(arr, c, "duplicate");
			arr[d] = kept;

			// Reversed, then sorted again by the enable.
			eaIndexedDisable(&arr);
			std::reverse(arr, arr + eaSize(&arr));
			ASSERT_EQ(eaIndexedEnable(&arr, c.tpi), 1);
			expectFindsMatch(arr, c, "sorted again");

			// Destroyed and built again from other keys: likely the same
			// storage and count.
			int count = eaSize(&arr);
			eaDestroy(&arr);
			for (int i = 0; i < count; i++) {
				WideRec *r = &recs[(i * 7 + 3) % n];
				if (c.wide)
					r->k ^= 0x5555;
				else
					r->i32 ^= 0x5555;
			}
			std::vector<WideRec *> order;
			for (int i = 0; i < n; i++)
				order.push_back(&recs[i]);
			std::sort(order.begin(), order.end(), [&](WideRec *a, WideRec *b) { return c.key(a) < c.key(b); });
			for (size_t i = 0; i < order.size() && (int)eaSize(&arr) < count; i++)
				if (!i || c.key(order[i - 1]) != c.key(order[i]))
					eaPush(&arr, order[i]);
			ASSERT_EQ(eaIndexedEnable(&arr, c.tpi), 1);
			expectFindsMatch(arr, c, "rebuilt");
			eaDestroy(&arr);
		}
	}
}

// The side index of a thread's finds is given back when the thread ends:
// memtrack's books of the indexing module's sites return to where they were,
// while the finds of the threads still running stay right.
#include "AtExit.h"
#include "ThreadManager.h"
#include "hk_memsites.h"

namespace {

// Live tracked blocks booked to the indexing module, every thread's.
int32_t sideIndexBlocks()
{
	return hkLiveBlocksOf("earraystruct.cpp");
}

struct SideIndexArrays {
	WideRec **byI32;
	WideRec **byI64;
};

// Every key and its neighbours, twice (the side index is due after half the
// count of finds): the wrong answers.
int sideIndexMisses(const SideIndexArrays *a)
{
	int bad = 0;
	const WideColumn columns[] = {{parse_WideByI32, false}, {parse_WideByI64, true}};
	WideRec *const *arrays[] = {a->byI32, a->byI64};
	for (int c = 0; c < 2; c++)
		for (int round = 0; round < 2; round++)
			for (int i = 0; i < eaSize(&arrays[c]); i++)
				for (int d = -1; d <= 1; d++) {
					int64_t v = columns[c].key(arrays[c][i]) + d;
					bad += eaIndexedFindUsingInt(&arrays[c], v) != wideExpected(arrays[c], columns[c], v);
				}
	return bad;
}

struct SideIndexWorker {
	const SideIndexArrays *arrays;
	HANDLE go; // the workers find at once
	int misses;
	int32_t blocksBeforeExit; // this module's live blocks once its finds are done
	bool findAtExit;
};

// Finds made by an ending thread after its side index was given back.
thread_local const SideIndexArrays *tFindAtExit;
int gExitMisses;

void findAtThreadExit(void *, uint32_t, void *)
{
	if (tFindAtExit)
		gExitMisses += sideIndexMisses(tFindAtExit);
}

DWORD WINAPI sideIndexWorker(void *arg)
{
	SideIndexWorker *w = (SideIndexWorker *)arg;
	WaitForSingleObject(w->go, INFINITE);
	w->misses = sideIndexMisses(w->arrays);
	w->blocksBeforeExit = sideIndexBlocks();
	if (w->findAtExit)
		tFindAtExit = w->arrays;
	return 0;
}

} // namespace

TEST_F(EArrayTest, LargeIndexedFindsGiveTheirSideIndexBackWhenTheThreadEnds)
{
	registerWideTables();
	tmRegisterMainThread(); // start-up's, once
	const int n = 20000;
	std::vector<WideRec> recs(n);
	SideIndexArrays arrays = {};
	for (int i = 0; i < n; i++) {
		recs[i].k = (int64_t)i * 3 - (int64_t)n * 0x100000000LL;
		recs[i].i32 = i * 5 - n;
		eaPush(&arrays.byI32, &recs[i]);
		eaPush(&arrays.byI64, &recs[i]);
	}
	ASSERT_EQ(eaIndexedEnable(&arrays.byI32, parse_WideByI32), 1);
	ASSERT_EQ(eaIndexedEnable(&arrays.byI64, parse_WideByI64), 1);

	// This thread's own side index first: the workers' ends leave it alone.
	ASSERT_EQ(sideIndexMisses(&arrays), 0);
	const int32_t before = sideIndexBlocks();
	ASSERT_GE(before, 2);
	static bool exitFindsRegistered;
	if (!exitFindsRegistered) // after the module's own exit call, so it runs later on an ending thread
		exitFindsRegistered = atExitRegisterSimple(findAtThreadExit, nullptr);
	ASSERT_TRUE(exitFindsRegistered);

	// Workers through the thread registry, finding at the same time; the last
	// one finds again from a later exit call, which must build nothing.
	const int kWorkers = 3;
	HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
	ASSERT_NE(go, nullptr);
	SideIndexWorker workers[kWorkers] = {};
	ManagedThread *threads[kWorkers] = {};
	for (int i = 0; i < kWorkers; i++) {
		workers[i] = {&arrays, go, -1, 0, i == kWorkers - 1};
		threads[i] = tmCreateThread(sideIndexWorker, &workers[i], 0, -1, "SideIndexWorker");
		ASSERT_NE(threads[i], nullptr);
	}
	gExitMisses = 0;
	SetEvent(go);
	for (int i = 0; i < kWorkers; i++) {
		EXPECT_EQ(WaitForSingleObject(tmGetThreadHandle(threads[i]), INFINITE), WAIT_OBJECT_0);
		tmDestroyThread(threads[i], 1);
	}
	CloseHandle(go);
	for (int i = 0; i < kWorkers; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(workers[i].misses, 0);
		// Its two arrays' levels were built and booked, beside this thread's.
		EXPECT_GE(workers[i].blocksBeforeExit, before + 2);
	}
	EXPECT_EQ(gExitMisses, 0);
	EXPECT_EQ(sideIndexBlocks(), before);

	// This thread's index still answers, and destroying the arrays gives it back.
	EXPECT_EQ(sideIndexMisses(&arrays), 0);
	EXPECT_EQ(sideIndexBlocks(), before);
	eaDestroy(&arrays.byI32);
	eaDestroy(&arrays.byI64);
	EXPECT_EQ(sideIndexBlocks(), before - 2);
}

// ---------------------------------------------------------------------------
// Struct keys

namespace {

struct Coord {
	int x;
	int y;
};
struct ByCoord {
	Coord at;     // embedded key
	Coord *where; // optional key
	int v;
};

// clang-format off
ParseTable parse_Coord[] = {
	{ "Coord", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Coord), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Coord, x), 0, NULL, 0, NULL },
	{ "y", TOK_INT_X | TOK_STRUCTPARAM, offsetof(Coord, y), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_ByCoord[] = {
	{ "ByCoord", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ByCoord), 0, NULL, 0, NULL },
	{ "at",    TOK_STRUCT_X | TOK_KEY, offsetof(ByCoord, at), sizeof(Coord), parse_Coord, 0, NULL },
	{ "where", TOK_STRUCT_X | TOK_INDIRECT, offsetof(ByCoord, where), sizeof(Coord), parse_Coord, 0, NULL },
	{ "v",     TOK_INT_X, offsetof(ByCoord, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_ByCoordPtr[] = {
	{ "ByCoordPtr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ByCoord), 0, NULL, 0, NULL },
	{ "at",    TOK_STRUCT_X, offsetof(ByCoord, at), sizeof(Coord), parse_Coord, 0, NULL },
	{ "where", TOK_STRUCT_X | TOK_INDIRECT | TOK_KEY, offsetof(ByCoord, where), sizeof(Coord), parse_Coord, 0, NULL },
	{ "v",     TOK_INT_X, offsetof(ByCoord, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

void registerCoordTables()
{
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfo(parse_Coord, sizeof(Coord), "Coord", NULL, __FILE__);
		ParserSetTableInfo(parse_ByCoord, sizeof(ByCoord), "ByCoord", NULL, __FILE__);
		ParserSetTableInfo(parse_ByCoordPtr, sizeof(ByCoord), "ByCoordPtr", NULL, __FILE__);
	}
}

TEST_F(EArrayTest, StructKeysOrderByStructCompare)
{
	registerCoordTables();
	EXPECT_EQ(ParserGetTableInfoInternal(parse_ByCoord)->indexCompareType, 8);
	EXPECT_EQ(ParserGetTableInfoInternal(parse_ByCoordPtr)->indexCompareType, 9);
	Coord c[] = {{2, 1}, {1, 5}, {1, 2}, {2, 0}};
	ByCoord recs[4] = {};
	for (int i = 0; i < 4; i++) {
		recs[i].at = c[i];
		recs[i].where = &c[i];
		recs[i].v = i;
	}
	ByCoord unkeyed = {}; // null key pointer: first
	for (ParseTable *tpi : {parse_ByCoord, parse_ByCoordPtr}) {
		ByCoord **a = NULL;
		eaIndexedEnable(&a, tpi);
		for (ByCoord &r : recs)
			EXPECT_EQ(eaIndexedAdd(&a, &r), 1);
		ByCoord same = recs[2];
		EXPECT_EQ(eaIndexedAdd(&a, &same), 0) << tpi[0].name; // an equal key is present
		if (tpi == parse_ByCoordPtr) {
			EXPECT_EQ(eaIndexedAdd(&a, &unkeyed), 1);
		}
		std::string order;
		for (int i = 0; i < eaSize(&a); i++)
			order += std::to_string(a[i]->v == 0 && a[i] == &unkeyed ? -1 : a[i]->v);
		EXPECT_EQ(order, tpi == parse_ByCoord ? "2130" : "-12130") << tpi[0].name;

		ByCoord probe = {};
		Coord key = {2, 0};
		probe.at = key;
		probe.where = &key;
		int at = eaIndexedFindByStruct(&a, &probe);
		ASSERT_GE(at, 0);
		EXPECT_EQ(a[at], &recs[3]);
		key.y = 9;
		probe.at = key;
		EXPECT_EQ(eaIndexedFindByStruct(&a, &probe), -1);

		// The element comparator gives the same order.
		ParserCompareContext ctx = {tpi, ParserGetTableKeyColumn(tpi)};
		ParserCompareFieldFunction cmp = ParserGetCompareFunction(tpi, ctx.column);
		ASSERT_EQ(cmp, ParserCompareStructKeys);
		for (int i = 1; i < eaSize(&a); i++)
			EXPECT_LT(cmp(&ctx, &a[i - 1], &a[i]), 0);
		EXPECT_EQ(cmp(&ctx, &a[1], &a[1]), 0);

		// Finding by integer is refused for struct keys.
		HkAssertRecorder rec;
		EXPECT_EQ(eaIndexedFindUsingInt(&a, 2), -1);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(std::string(rec.last().msg), std::string("Invalid Type for Key ") + ctx.tpi[ctx.column].name +
				" in structure " + tpi[0].name);
		eaDestroy(&a);
	}
}

TEST_F(EArrayTest, StructKeysSearchedByTheirText)
{
	registerCoordTables();
	// As texts "10 0" sorts before "9 0" and "-1 3".
	Coord c[] = {{9, 0}, {10, 0}, {-1, 3}};
	ByCoord recs[3] = {};
	ByCoord **a = NULL;
	eaIndexedEnable(&a, parse_ByCoord);
	for (int i = 0; i < 3; i++) {
		recs[i].at = c[i];
		recs[i].v = i;
		eaIndexedAdd(&a, &recs[i]);
	}
	HkAssertRecorder rec;
	for (ByCoord &r : recs) {
		// The key text finds its own element (the first text search reports
		// once that struct keys are searched as text).
		char *text = NULL;
		ASSERT_TRUE(ParserGetKeyString(parse_ByCoord, &r, &text, false, false));
		ASSERT_GT(estrLength(&text), 0u);
		EXPECT_EQ(eaIndexedGetUsingString(&a, text), &r) << text;
		estrDestroy(&text);
	}
	EXPECT_EQ(eaIndexedFindUsingString(&a, "no such key"), -1);
	EXPECT_EQ(rec.count(), 1);
	eaDestroy(&a);
}
