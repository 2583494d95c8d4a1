/*
 * Exercises the table-driven struct functions on structs whose rows cover the different kinds of
 * ownership and number widths. Tables are registered first, since creation and init take the
 * struct size from that registration and refuse a table without one. The first test fills a struct
 * by hand and checks what de-init frees and what it leaves. The others check the reports for an
 * unregistered table and the byte swapping, including that a second swap restores the values.
 */
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

// Runs once before the tests, so arrays are ready and the step check passes.
struct ParserEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7; // plans are used from step 3 on
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ParserEnv);

// The names here repeat ones used for other layouts in the plan tests; the unnamed namespace keeps
// them apart.
struct Leaf {
	char *text;
};

struct Owner {
	char *owned;       // freed
	const char *pooled; // not the struct's
	const char *unowned;
	char *estr;
	char **texts;      // EArray of owned texts
	Leaf *single;
	Leaf **leaves;
	int *numbers;      // EArray32
	Leaf embedded;
	int plain;
};

// clang-format off
ParseTable parse_Leaf[] = {
	{ "Leaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Leaf), 0, NULL, 0, NULL },
	{ "text", TOK_STRING_X | TOK_INDIRECT, offsetof(Leaf, text), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The token flags, not the C types, tell the library who owns a pointer. pooled and unowned are
// marked as belonging elsewhere, so de-init must leave them; the other pointers are freed through
// their rows.
ParseTable parse_Owner[] = {
	{ "Owner",    TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Owner), 0, NULL, 0, NULL },
	{ "{",        TOK_START, 0, 0, NULL, 0, NULL },
	{ "owned",    TOK_STRING_X | TOK_INDIRECT, offsetof(Owner, owned), 0, NULL, 0, NULL },
	{ "pooled",   TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Owner, pooled), 0, NULL, 0, NULL },
	{ "unowned",  TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(Owner, unowned), 0, NULL, 0, NULL },
	{ "estr",     TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, offsetof(Owner, estr), 0, NULL, 0, NULL },
	{ "texts",    TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Owner, texts), 0, NULL, 0, NULL },
	{ "single",   TOK_STRUCT_X | TOK_INDIRECT, offsetof(Owner, single), 0, parse_Leaf, 0, NULL },
	{ "leaves",   TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Owner, leaves), 0, parse_Leaf, 0, NULL },
	{ "numbers",  TOK_INT_X | TOK_EARRAY, offsetof(Owner, numbers), 0, NULL, 0, NULL },
	{ "embedded", TOK_STRUCT_X, offsetof(Owner, embedded), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "plain",    TOK_INT_X, offsetof(Owner, plain), 0, NULL, 0, NULL },
	{ "}",        TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Leaf *newLeaf(const char *text)
{
	// Needs parse_Leaf to be registered, or StructCreate returns null. The text is a heap copy
	// because the leaf frees it when it is destroyed.
	Leaf *leaf = (Leaf *)StructCreate(parse_Leaf);
	leaf->text = strdup(text);
	return leaf;
}

} // namespace

TEST(TextParser, RegisteredTablesCreateInitAndDestroy)
{
	ParserSetTableInfoEx(parse_Leaf, sizeof(Leaf), "Leaf", NULL, "textparser_test.cpp", 0);
	ParserSetTableInfoEx(parse_Owner, sizeof(Owner), "Owner", NULL, "textparser_test.cpp", 0);
	EXPECT_EQ(ParserGetTableSize(parse_Owner), (int)sizeof(Owner));
	EXPECT_STREQ(ParserGetTableName(parse_Owner), "Owner");

	HkAssertRecorder rec;
	// Used for both pointers the struct doesn't own. It is static memory, so trying to free it
	// would be an error.
	static const char kStatic[] = "static";
	Owner *o = (Owner *)StructCreate(parse_Owner);
	ASSERT_NE(o, nullptr);
	Owner zero = {};
	// No row asks for an allocation on creation, so a new Owner is all zeros.
	EXPECT_EQ(memcmp(o, &zero, sizeof(Owner)), 0);
	o->owned = strdup("owned");
	o->pooled = kStatic;
	o->unowned = kStatic;
	estrCopy2(&o->estr, "estr");
	eaPush(&o->texts, strdup("t1"));
	eaPush(&o->texts, strdup("t2"));
	o->single = newLeaf("single");
	eaPush(&o->leaves, newLeaf("l1"));
	// A null element in the array is allowed; releasing the array has to step over it.
	eaPush(&o->leaves, NULL);
	ea32Push(&o->numbers, 5);
	o->embedded.text = strdup("embedded");
	o->plain = 3;

	// De-init releases what the rows own and clears the pointers it freed.
	StructDeInitVoid(parse_Owner, o);
	EXPECT_EQ(o->owned, nullptr);
	EXPECT_EQ(o->estr, nullptr);
	EXPECT_EQ(o->texts, nullptr);
	EXPECT_EQ(o->single, nullptr);
	EXPECT_EQ(o->leaves, nullptr);
	EXPECT_EQ(o->numbers, nullptr);
	EXPECT_EQ(o->embedded.text, nullptr);
	// Pointers the struct doesn't own are neither freed nor cleared, and plain numbers keep their
	// value too: de-init is not a reset.
	EXPECT_EQ(o->pooled, kStatic);
	EXPECT_EQ(o->unowned, kStatic);
	EXPECT_EQ(o->plain, 3);

	o->owned = strdup("again");
	StructInit(parse_Owner, o); // zero-fills (the caller released first)
	EXPECT_EQ(o->plain, 0);
	o->owned = strdup("again");
	StructDestroy(parse_Owner, o);
	// Destroying a null struct is accepted without a report, as the count below confirms.
	StructDestroy(parse_Owner, NULL);
	EXPECT_EQ(rec.count(), 0);
}

TEST(TextParser, TablesWithoutSizeAreRefused)
{
	// clang-format off
	static ParseTable unsized[] = {
		{ "v", TOK_INT_X, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	// The table has no header row and was not registered, so the size is unknown and nothing can
	// be allocated.
	EXPECT_EQ(StructCreate(unsized), nullptr);
	// At least one report is required and not exactly one, so the text is checked on the first
	// report here and on the last one after StructInit.
	ASSERT_GE(rec.count(), 1);
	EXPECT_NE(strstr(rec.at(0).text, "StructAlloc called on a struct that wasn't initialized with ParserSetTableInfo"),
		nullptr)
		<< rec.at(0).text;
	rec.clear();
	int dummy = 7;
	StructInit(unsized, &dummy);
	ASSERT_GE(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pInfo->size");
	EXPECT_EQ(dummy, 7) << "nothing copied over the caller's memory";
	EXPECT_EQ(ParserGetTableSize(unsized), 0);
	EXPECT_EQ(ParserGetTableName(unsized), nullptr);
	// -1 stands for no key, since 0 would be a valid row number.
	EXPECT_EQ(ParserGetTableKeyColumn(unsized), -1);
}

namespace {

struct SwapSub {
	int32_t v;
};

// One field for each case the swap must tell apart: widths of 1, 2, 4 and 8 bytes, numbers inside
// both kinds of array, and structs held by value, by pointer and not at all.
struct SwapAll {
	int16_t s;
	int32_t i;
	int64_t l;
	float f;
	uint8_t b;
	int32_t *list;  // EArray32
	int32_t fixed[3];
	SwapSub sub;    // embedded
	SwapSub **subs; // EArray
	SwapSub *none;  // absent
};

// clang-format off
ParseTable parse_SwapSub[] = {
	{ "SwapSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SwapSub), 0, NULL, 0, NULL },
	{ "v",       TOK_INT_X, offsetof(SwapSub, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// i and iAlso name the same offset. Swapping both rows would reverse the bytes twice and leave i
// unchanged, so the second name has to be skipped.
ParseTable parse_SwapAll[] = {
	{ "SwapAll", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SwapAll), 0, NULL, 0, NULL },
	{ "{",       TOK_START, 0, 0, NULL, 0, NULL },
	{ "s",       TOK_INT16_X, offsetof(SwapAll, s), 0, NULL, 0, NULL },
	{ "i",       TOK_INT_X, offsetof(SwapAll, i), 0, NULL, 0, NULL },
	{ "iAlso",   TOK_INT_X | TOK_REDUNDANTNAME, offsetof(SwapAll, i), 0, NULL, 0, NULL },
	{ "l",       TOK_INT64_X, offsetof(SwapAll, l), 0, NULL, 0, NULL },
	{ "f",       TOK_F32_X, offsetof(SwapAll, f), 0, NULL, 0, NULL },
	{ "b",       TOK_U8_X, offsetof(SwapAll, b), 0, NULL, 0, NULL },
	{ "list",    TOK_INT_X | TOK_EARRAY, offsetof(SwapAll, list), 0, NULL, 0, NULL },
	{ "fixed",   TOK_INT_X | TOK_FIXED_ARRAY, offsetof(SwapAll, fixed), 3, NULL, 0, NULL },
	{ "sub",     TOK_STRUCT_X, offsetof(SwapAll, sub), sizeof(SwapSub), parse_SwapSub, 0, NULL },
	{ "subs",    TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(SwapAll, subs), 0, parse_SwapSub, 0, NULL },
	{ "none",    TOK_STRUCT_X | TOK_INDIRECT, offsetof(SwapAll, none), 0, parse_SwapSub, 0, NULL },
	{ "}",       TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

uint32_t bits(float f)
{
	// Compares the raw bits, because a swapped float is no longer a meaningful number: 1.0f is
	// 0x3F800000 and becomes 0x0000803F.
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

} // namespace

// Every numeric element is reversed once (the second name of a column is not
// a second swap); bytes, absent structs and the struct's own layout stay.
TEST(TextParser, EndianSwapStructReversesEveryElementOnce)
{
	ParserSetTableInfoEx(parse_SwapSub, sizeof(SwapSub), "SwapSub", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_SwapAll, sizeof(SwapAll), "SwapAll", NULL, __FILE__, 0);
	SwapAll *s = (SwapAll *)StructCreate(parse_SwapAll);
	// The bytes within each of these values differ, so a wrong order or a half-done swap can't
	// look right by chance.
	s->s = 0x0102;
	s->i = 0x01020304;
	s->l = 0x0102030405060708ll;
	float f = 1.0f; // 0x3F800000
	s->f = f;
	s->b = 0xAB;
	ea32Push(&s->list, 0x11223344);
	ea32Push(&s->list, 0x000000FF);
	s->fixed[0] = 1, s->fixed[1] = 2, s->fixed[2] = 0x7F000000;
	s->sub.v = 0x0A0B0C0D;
	SwapSub *one = (SwapSub *)StructCreate(parse_SwapSub), *two = (SwapSub *)StructCreate(parse_SwapSub);
	// -2 is 0xFFFFFFFE, which reversed gives 0xFEFFFFFF; 0x00010000 gives 0x00000100.
	one->v = 0x00010000, two->v = -2;
	eaPush(&s->subs, one);
	eaPush(&s->subs, two);

	EndianSwapStruct(parse_SwapAll, s);
	EXPECT_EQ((uint16_t)s->s, 0x0201u);
	EXPECT_EQ((uint32_t)s->i, 0x04030201u);
	EXPECT_EQ((uint64_t)s->l, 0x0807060504030201ull);
	EXPECT_EQ(bits(s->f), 0x0000803Fu);
	EXPECT_EQ(s->b, 0xAB);
	// The element count belongs to the array and not to the data, so it must still read 2 while
	// the elements are reversed.
	ASSERT_EQ(ea32Size(&s->list), 2);
	EXPECT_EQ((uint32_t)s->list[0], 0x44332211u);
	EXPECT_EQ((uint32_t)s->list[1], 0xFF000000u);
	EXPECT_EQ(s->fixed[0], 0x01000000);
	EXPECT_EQ(s->fixed[1], 0x02000000);
	EXPECT_EQ(s->fixed[2], 0x7F);
	EXPECT_EQ((uint32_t)s->sub.v, 0x0D0C0B0Au);
	ASSERT_EQ(eaSize(&s->subs), 2);
	// The pointers in the array stay as they are and only the structs behind them are swapped. The
	// second swap below depends on this, as it follows the same pointers.
	EXPECT_EQ(s->subs[0], one);
	EXPECT_EQ(one->v, 0x00000100);
	EXPECT_EQ((uint32_t)two->v, 0xFEFFFFFFu);
	EXPECT_EQ(s->none, nullptr);

	// Swapping again gives the struct back.
	EndianSwapStruct(parse_SwapAll, s);
	EXPECT_EQ(s->i, 0x01020304);
	EXPECT_EQ(s->f, f);
	EXPECT_EQ(two->v, -2);
	EXPECT_EQ(s->fixed[2], 0x7F000000);
	EndianSwapStruct(parse_SwapAll, nullptr); // nothing
	// Also releases the number array, the pointer array and the two elements in it.
	StructDestroy(parse_SwapAll, s);
}
