#include "hk_test.h"

#include <string.h>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

struct ParserEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7; // plans are used from step 3 on
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ParserEnv);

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
	static const char kStatic[] = "static";
	Owner *o = (Owner *)StructCreate(parse_Owner);
	ASSERT_NE(o, nullptr);
	Owner zero = {};
	EXPECT_EQ(memcmp(o, &zero, sizeof(Owner)), 0);
	o->owned = strdup("owned");
	o->pooled = kStatic;
	o->unowned = kStatic;
	estrCopy2(&o->estr, "estr");
	eaPush(&o->texts, strdup("t1"));
	eaPush(&o->texts, strdup("t2"));
	o->single = newLeaf("single");
	eaPush(&o->leaves, newLeaf("l1"));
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
	EXPECT_EQ(o->pooled, kStatic);
	EXPECT_EQ(o->unowned, kStatic);
	EXPECT_EQ(o->plain, 3);

	o->owned = strdup("again");
	StructInit(parse_Owner, o); // zero-fills (the caller released first)
	EXPECT_EQ(o->plain, 0);
	o->owned = strdup("again");
	StructDestroy(parse_Owner, o);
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
	EXPECT_EQ(StructCreate(unsized), nullptr);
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
	EXPECT_EQ(ParserGetTableKeyColumn(unsized), -1);
}
