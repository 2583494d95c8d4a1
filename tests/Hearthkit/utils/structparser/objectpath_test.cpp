// Local object paths: field and index steps into embedded, optional and
// array sub-structs (created on request), keyed elements of indexed arrays,
// the error texts; StructCopyField copies the one field a path names.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "objectpath.h"
#include "structmemory.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

struct PathEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new PathEnv);

struct Gem {
	char *name; // key
	int value;
};
struct Slot {
	int count;
	int weights[3];
};
struct Bag {
	int size;
	Slot main;    // embedded
	Slot *spare;  // optional
	Slot **slots; // EArray of optional slots
	Gem **gems;   // indexed by name
	int *ids;     // EArray of ints
	char *label;
};

// clang-format off
ParseTable parse_Gem[] = {
	{ "Gem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Gem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Gem, name), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Gem, value), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Slot[] = {
	{ "Slot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Slot), 0, NULL, 0, NULL },
	{ "count",   TOK_INT_X, offsetof(Slot, count), 0, NULL, 0, NULL },
	{ "weights", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Slot, weights), 3, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Bag[] = {
	{ "Bag", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Bag), 0, NULL, 0, NULL },
	{ "size",  TOK_INT_X, offsetof(Bag, size), 0, NULL, 0, NULL },
	{ "main",  TOK_STRUCT_X, offsetof(Bag, main), sizeof(Slot), parse_Slot, 0, NULL },
	{ "spare", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Bag, spare), sizeof(Slot), parse_Slot, 0, NULL },
	{ "slots", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, slots), sizeof(Slot), parse_Slot, 0, NULL },
	{ "gems",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Bag, gems), sizeof(Gem), parse_Gem, 0, NULL },
	{ "ids",   TOK_INT_X | TOK_EARRAY, offsetof(Bag, ids), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(Bag, label), 0, NULL, 0, NULL },
	{ "tag",   TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Bag, label), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { BAG_SIZE = 1, BAG_MAIN, BAG_SPARE, BAG_SLOTS, BAG_GEMS, BAG_IDS, BAG_LABEL };
enum { SLOT_COUNT = 1, SLOT_WEIGHTS };

void registerTables()
{
	ParserSetTableInfoEx(parse_Gem, sizeof(Gem), "Gem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Slot, sizeof(Slot), "Slot", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Bag, sizeof(Bag), "Bag", NULL, __FILE__, 0);
}

Gem *gem(const char *name, int value)
{
	Gem *g = (Gem *)StructCreate(parse_Gem);
	StructSetString(&g->name, name);
	g->value = value;
	return g;
}

Bag *makeBag()
{
	Bag *b = (Bag *)StructCreate(parse_Bag);
	b->main.count = 4;
	b->main.weights[2] = 9;
	eaPush(&b->slots, StructCreate(parse_Slot));
	eaPush(&b->slots, StructCreate(parse_Slot));
	b->slots[1]->count = 6;
	eaPush(&b->gems, gem("ruby", 50));
	eaPush(&b->gems, gem("opal", 20));
	ea32Push(&b->ids, 1);
	StructSetString(&b->label, "pack");
	return b;
}

TEST(ObjectPath, ResolvesFieldIndexAndKeySteps)
{
	registerTables();
	Bag *b = makeBag();
	struct {
		const char *path;
		ParseTable *table;
		int column;
		void *structptr;
		int index;
	} cases[] = {
		{".size", parse_Bag, BAG_SIZE, b, -1},
		{" . main . weights[2]", parse_Slot, SLOT_WEIGHTS, &b->main, 2},
		{".slots[1].count", parse_Slot, SLOT_COUNT, b->slots[1], -1},
		{".slots[1]", parse_Bag, BAG_SLOTS, b, 1},
		{".gems[\"opal\"].value", parse_Gem, 2, b->gems[eaIndexedFindUsingString(&b->gems, "opal")], -1},
		{".gems[ruby]", parse_Bag, BAG_GEMS, b, eaIndexedFindUsingString(&b->gems, "ruby")},
		{".tag", parse_Bag, BAG_LABEL, b, -1},
		{".ids[0]", parse_Bag, BAG_IDS, b, 0},
	};
	for (const auto &c : cases) {
		ParseTable *t = NULL;
		int column = -9, index = -9;
		void *s = NULL;
		char *err = NULL;
		ASSERT_EQ(ParserResolvePath(c.path, parse_Bag, b, &t, &column, &s, &index, NULL, &err, NULL, NULL, 0), 1)
			<< c.path << ": " << (err ? err : "");
		EXPECT_EQ(t, c.table) << c.path;
		EXPECT_EQ(column, c.column) << c.path;
		EXPECT_EQ(s, c.structptr) << c.path;
		EXPECT_EQ(index, c.index) << c.path;
		estrDestroy(&err);
	}
	// Without a struct the walk gives the table and column only.
	ParseTable *t = NULL;
	int column = -1, index = 0;
	void *s = b;
	EXPECT_EQ(ParserResolvePath(".slots[4].count", parse_Bag, NULL, &t, &column, &s, &index, NULL, NULL, NULL, NULL, 0),
		1);
	EXPECT_EQ(t, parse_Slot);
	EXPECT_EQ(s, nullptr);
	StructDestroy(parse_Bag, b);
}

TEST(ObjectPath, ErrorTexts)
{
	registerTables();
	Bag *b = makeBag();
	struct {
		const char *path;
		uint32_t flags;
		const char *error;
	} cases[] = {
		{".nothing", 0, "couldn't find field nothing"},
		{".size[0]", 0, "attempted index of single field: .size[0]"},
		{"[0]", 0, "attempted indexing of non-field: [0]"},
		{".ids[0][0]", 0, "attempted to index field twice: .ids[0][0]"},
		{".ids[x]", 0, "expected numeric index but received x"},
		{".ids[5]", 0, "Integer index was outside the range of elements: 5 (1)"},
		{".slots[7].count", 0, "Integer index was outside the range of elements: 7 (2)"},
		{".gems[jade]", 0, "Could not find earray index for key: jade"},
		{".slots[]", 0, "Found an empty earray key"},
		{".slots[1", 0, "failed parsing path .slots[1"},
		{".spare.count", 0, "Attempted to traverse null substruct: .spare.count"},
		{".size.count", 0, "attempted to obtain field of non-struct: .size.count"},
		{".size+", 0, "couldn't parse path .size+"},
		{"Root.size", 0, "failed global textparser table lookup of Root"},
	};
	for (const auto &c : cases) {
		char *err = NULL;
		EXPECT_EQ(ParserResolvePath(c.path, parse_Bag, b, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, c.flags), 0)
			<< c.path;
		EXPECT_STREQ(err ? err : "", c.error) << c.path;
		estrDestroy(&err);
	}
	char *err = NULL;
	EXPECT_EQ(ParserResolvePath(".size", NULL, b, NULL, NULL, NULL, NULL, NULL, &err, NULL, NULL, 0), 0);
	EXPECT_STREQ(err, "usage error: local path specified, but table_in parameter was not provided");
	estrDestroy(&err);
	int index = 0;
	EXPECT_EQ(ParserResolvePath(".ids[5]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, NULL, NULL, NULL,
				  PATHFLAG_ALLOW_OUT_OF_RANGE),
		1);
	EXPECT_EQ(index, -1);
	StructDestroy(parse_Bag, b);
}

TEST(ObjectPath, CreateMakesMissingSubStructs)
{
	registerTables();
	Bag *b = (Bag *)StructCreate(parse_Bag);
	void *s = NULL;
	EXPECT_EQ(
		ParserResolvePath(".spare.count", parse_Bag, b, NULL, NULL, &s, NULL, NULL, NULL, NULL, NULL, PATHFLAG_CREATE),
		1);
	ASSERT_NE(b->spare, nullptr);
	EXPECT_EQ(s, (void *)b->spare);
	EXPECT_EQ(ParserResolvePath(".slots[2].count", parse_Bag, b, NULL, NULL, &s, NULL, NULL, NULL, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	ASSERT_EQ(eaSize(&b->slots), 3);
	EXPECT_EQ(s, (void *)b->slots[2]);
	int index = -1;
	EXPECT_EQ(ParserResolvePath(".gems[jade].value", parse_Bag, b, NULL, NULL, &s, NULL, NULL, NULL, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	ASSERT_EQ(eaSize(&b->gems), 1);
	EXPECT_STREQ(b->gems[0]->name, "jade") << "the key set from the text";
	EXPECT_EQ(s, (void *)b->gems[0]);
	EXPECT_EQ(ParserResolvePath(".gems[jade]", parse_Bag, b, NULL, NULL, NULL, &index, NULL, NULL, NULL, NULL,
				  PATHFLAG_CREATE),
		1);
	EXPECT_EQ(index, 0);
	EXPECT_EQ(eaSize(&b->gems), 1) << "found, not created again";
	StructDestroy(parse_Bag, b);
}

TEST(ObjectPath, StructCopyFieldCopiesOneField)
{
	registerTables();
	Bag *src = makeBag();
	src->spare = (Slot *)StructCreate(parse_Slot);
	src->spare->weights[1] = 3;
	src->size = 11;
	Bag *dst = (Bag *)StructCreate(parse_Bag);
	EXPECT_EQ(StructCopyField(parse_Bag, src, dst, ".spare.weights"), 0);
	ASSERT_NE(dst->spare, nullptr) << "created on the way";
	EXPECT_EQ(dst->spare->weights[1], 3);
	EXPECT_EQ(dst->size, 0) << "nothing else is copied";
	StructCopyField(parse_Bag, src, dst, ".label");
	EXPECT_STREQ(dst->label, "pack");
	EXPECT_NE(dst->label, src->label);
	StructCopyField(parse_Bag, src, dst, ".ids");
	ASSERT_EQ(ea32Size(&dst->ids), 1);

	// A path the source does not resolve copies nothing and reports nothing.
	HkAssertRecorder rec;
	StructCopyField(parse_Bag, src, dst, ".slots[5].count");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(eaSize(&dst->slots), 0);
	// One the destination does not resolve is reported (value arrays do not
	// grow on the way).
	for (int i = 0; i < 3; i++)
		ea32Push(&src->ids, 10 + i);
	StructCopyField(parse_Bag, src, dst, ".ids[3]");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "could not resolve field path for copying"), nullptr) << rec.last().text;
	EXPECT_EQ(ea32Size(&dst->ids), 1) << "nothing copied";
	StructDestroy(parse_Bag, src);
	StructDestroy(parse_Bag, dst);
}

} // namespace
